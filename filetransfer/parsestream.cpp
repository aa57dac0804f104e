#include "parsestream.h"

#include "filelist.h"
#include "requestchunk.h"
#include "sender.h"
#include "session.h"

#include "filetransfer/ferrin.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ferrin {

namespace {
const char* kSource = "ParseStream";
}

uint8_t* StreamFramer::writeSpace(size_t want)
{
    if (m_buffer.size() - m_tail < want) {
        if (m_head > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_head, m_tail - m_head);
            m_tail -= m_head;
            m_head = 0;
        }
        if (m_buffer.size() - m_tail < want)
            m_buffer.resize(m_tail + want);
    }
    return m_buffer.data() + m_tail;
}

void StreamFramer::commit(size_t bytes)
{
    m_tail += bytes;
}

void StreamFramer::feed(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    std::memcpy(writeSpace(size), data, size);
    commit(size);
}

StreamFramer::Result StreamFramer::next(StreamHeader& header, const uint8_t*& payload)
{
    m_head += m_consumeNext;
    m_consumeNext = 0;
    if (m_head == m_tail)
        m_head = m_tail = 0;
    if (m_tail - m_head < kHeaderSize)
        return NeedMore;
    StreamHeader h = decodeHeader(m_buffer.data() + m_head);
    // Only file_data carries a payload; every other packet is 24 bytes,
    // whatever its length field says.
    size_t size = kHeaderSize;
    if (h.type == file_data) {
        if (h.length > kChunkSize) {
            header = h;
            return Error;
        }
        size += h.length;
    }
    if (m_tail - m_head < size)
        return NeedMore;
    header = h;
    payload = h.type == file_data ? m_buffer.data() + m_head + kHeaderSize : nullptr;
    m_consumeNext = size;
    return Complete;
}

bool StreamFramer::partialData(StreamHeader& header, const uint8_t*& bytes, size_t& available) const
{
    if (m_consumeNext != 0 || m_tail - m_head < kHeaderSize)
        return false;
    StreamHeader h = decodeHeader(m_buffer.data() + m_head);
    size_t have = m_tail - m_head - kHeaderSize;
    if (h.type != file_data || h.length > kChunkSize || have >= h.length)
        return false;
    header = h;
    bytes = m_buffer.data() + m_head + kHeaderSize;
    available = have;
    return true;
}

CParseStream::CParseStream(CFTSession& session) : m_session(session) {}

CParseStream::~CParseStream()
{
    Stop();
}

void CParseStream::Start()
{
    std::lock_guard lock(m_startMutex);
    if (m_started || m_fedByHand)
        return;
    // Marked before the thread exists: the thread may deliver its first
    // packet before this call returns, and whoever sees that packet must
    // also see the parser started.
    m_started = true;
    try {
        m_thread = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "ferrin-parse");
            run();
        });
    } catch (const std::system_error&) {
        m_started = false;
        FT_LOG(kSource, 3, 1, "parser thread not started");
    }
}

void CParseStream::Stop()
{
    m_stop = true;
    // Under the start lock, so a Start on the watcher's thread is either
    // wholly before (its thread is joined) or finds nothing more to do. The
    // parser thread itself never takes this lock.
    std::lock_guard lock(m_startMutex);
    if (m_started) {
        if (m_thread.joinable())
            m_thread.join();
        m_started = false;
    }
}

void CParseStream::run()
{
    int fd = m_session.socket();
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (p.revents & POLLNVAL)) {
            // A failed poll ends the session as a lost connection, which is
            // reported, rather than with a "socket 出错\r\n" note for a debugger.
            if (!m_stop)
                m_session.fail(0, FERRIN_ERR_CONNECTION_LOST);
            break;
        }
        if (ready == 0)
            continue;
        uint8_t* space = nullptr;
        size_t want = 0;
        receiveSpace(space, want);
        ssize_t n = ::recv(fd, space, want, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // The reader polls the socket itself; a connection that closes or
        // fails is logged and reported as lost, never left unnoticed.
        if (n <= 0) {
            if (!m_stop) {
                FT_LOG(kSource, 3, 1, "connection lost (%s)", n == 0 ? "closed by peer" : std::strerror(errno));
                m_session.fail(0, FERRIN_ERR_CONNECTION_LOST);
            }
            break;
        }
        if (!received(size_t(n)))
            break;
    }
}

void CParseStream::receiveSpace(uint8_t*& space, size_t& want)
{
    if (m_direct.active) {
        space = m_direct.chunk.data() + m_direct.got;
        want = m_direct.header.length - m_direct.got;
    } else {
        space = m_framer.writeSpace(kReadSize);
        want = kReadSize;
    }
}

bool CParseStream::received(size_t n)
{
    if (m_direct.active) {
        // The payload goes into the file as it arrives, while the bytes
        // recv() just put into the chunk buffer are still in the cache, the
        // way a plain copy writes what each read gives it.
        constexpr size_t kWriteAtLeast = 131072;
        const StreamHeader h = m_direct.header;
        m_direct.got += n;
        const bool whole = m_direct.got >= h.length;
        if (!m_direct.dropping && (whole || m_direct.got - m_direct.written >= kWriteAtLeast)) {
            switch (writeData(h, m_direct.written, m_direct.got - m_direct.written,
                              m_direct.chunk.data() + m_direct.written, m_direct.target)) {
            case DataStart::Write: m_direct.written = m_direct.got; break;
            case DataStart::Failed:
                reportFailure(h, m_direct.target);
                m_direct.dropping = true;  // the rest of the payload is read and dropped
                break;
            default: m_direct.dropping = true; break;
            }
        }
        if (!whole)
            return true;
        m_direct.active = false;
        DataTarget t = std::move(m_direct.target);
        if (!m_direct.dropping)
            endData(h, t);
        return true;
    }
    m_framer.commit(n);
    StreamHeader header;
    const uint8_t* payload = nullptr;
    StreamFramer::Result r = StreamFramer::NeedMore;
    bool ok = true;
    while (ok && !m_stop && (r = m_framer.next(header, payload)) == StreamFramer::Complete)
        ok = dispatch(header, payload);
    if (ok && !m_stop && r == StreamFramer::Error) {
        FT_LOG(kSource, 3, 1, "oversize data packet FileID = %u,length = %u", header.fileId, header.length);
        ok = false;
    }
    if (ok && !m_stop && r == StreamFramer::NeedMore)
        ok = tryDirect(header);
    if (!ok) {
        endForBadPacket(header);
        return false;
    }
    return true;
}

bool CParseStream::receiveBytes(const uint8_t* data, size_t size)
{
    {
        std::lock_guard lock(m_startMutex);
        if (m_started)
            return false;
        m_fedByHand = true;
    }
    while (size > 0) {
        uint8_t* space = nullptr;
        size_t want = 0;
        receiveSpace(space, want);
        const size_t n = std::min(want, size);
        std::memcpy(space, data, n);
        data += n;
        size -= n;
        if (!received(n))
            return false;
    }
    return true;
}

// A large payload still on its way is received into a buffer of its own
// rather than through the receive buffer, and its request is answered at
// once so the next one goes out meanwhile.
bool CParseStream::tryDirect(StreamHeader& h)
{
    constexpr size_t kDirectMinimum = 65536;
    const uint8_t* bytes = nullptr;
    size_t available = 0;
    if (!m_framer.partialData(h, bytes, available) || h.length - available < kDirectMinimum)
        return true;
    DataTarget t;
    switch (beginData(h, t)) {
    case DataStart::Error:
        return false;
    case DataStart::Failed:
        reportFailure(h, t);
        return true;  // the entry is refused now: the buffered path drops the packet
    case DataStart::Drop:
        return true;
    case DataStart::Write:
        break;
    }
    m_direct.target = std::move(t);
    m_direct.chunk.resize(h.length);
    std::memcpy(m_direct.chunk.data(), bytes, available);
    m_framer.discard();
    m_direct.active = true;
    m_direct.header = h;
    m_direct.got = available;
    m_direct.written = 0;
    m_direct.dropping = false;
    return true;
}

// Data for a file this side does not receive, a data packet larger than a
// chunk and a chunk request of no length, beyond a chunk or at a negative
// offset end the session (a data packet's file is refused first): a peer
// that sends them is out of step with the stream, and an oversize length
// would have the receive buffer grow without bound. A request for an
// unknown file is only dropped.
void CParseStream::endForBadPacket(const StreamHeader& h)
{
    // How long the refusal may take to leave before the connection closes.
    constexpr int kDrainMs = 2000;
    if (h.type == file_data) {
        if (FileEntryPtr e = m_session.recvList().Find(h.fileId)) {
            std::lock_guard lock(e->io);
            e->closeFile();
            if (!e->has(file_refuse))
                m_session.refuseLocked(*e);
        } else {
            m_session.sender().EnqueueHeader({0, recv_refuse, h.fileId, 0, 0});
        }
        m_session.sender().drain(kDrainMs);
    }
    m_session.fail(int(h.fileId), FERRIN_ERR_BAD_PACKET);
}

bool CParseStream::dispatch(const StreamHeader& h, const uint8_t* payload)
{
    switch (h.type) {
    case request_data: return onRequest(h);
    case file_data: return onData(h, payload);
    case send_cancel: onSendCancel(h); return true;
    case recv_refuse: onRefuse(h); return true;
    case send_ready: onReady(h); return true;
    case resume_offset: onResume(h); return true;
    case finish_data: onFinish(h); return true;
    default: return true;  // no handler: consumed and ignored
    }
}

// The side that sends: answer a chunk request from the file.
bool CParseStream::onRequest(const StreamHeader& h)
{
    if (h.length == 0 || h.length > kChunkSize || h.offset < 0) {
        FT_LOG(kSource, 3, 1, "bad request FileID = %u,length = %u", h.fileId, h.length);
        return false;
    }
    FileEntryPtr e = m_session.sendList().Find(h.fileId);
    if (!e)
        return true;
    // The chunk itself is read by the send thread when the packet goes out.
    OutPacket packet{{h.requestNo, file_data, h.fileId, h.length, h.offset}, {}, e};
    int failure = 0;  // 1 open failed, 2 the range is not in the file
    {
        std::lock_guard lock(e->io);
        if (e->has(file_cancel | file_refuse | file_closed)) {
            e->closeFile();
            return true;
        }
        if (e->handle == -1) {
            e->handle = e->store.Open(e->targetPath.c_str(), FileStore::ModeRead, e->size);
            if (e->handle == -1) {
                FT_LOG(kSource, 3, 1, "文件打开失败 FileID = %u,errorcode = %d", h.fileId, e->store.LastError());
                failure = 1;
            } else {
                e->state |= file_readopened;
            }
        }
        if (!failure && h.offset + int64_t(h.length) > e->size) {
            FT_LOG(kSource, 3, 1, "request beyond the file FileID = %u,offset = %lld", h.fileId, (long long)h.offset);
            failure = 2;
        }
        if (failure) {
            e->closeFile();
            e->state |= file_cancel;
        }
    }
    // Queued once the file's lock is let go: the send thread takes that
    // lock to read a chunk, and a full queue waits for the send thread.
    // The peer waits for an answer to every request; cancelling the file
    // lets it withdraw them and keep its resume record.
    if (failure)
        m_session.sender().EnqueueHeader({0, send_cancel, h.fileId, 0, 0});
    if (failure == 1)
        m_session.raiseOpenFailed(int(h.fileId), 1);
    else if (failure == 2)
        m_session.raiseError(int(h.fileId), FERRIN_ERR_READ_FAILED);
    else
        m_session.sender().Enqueue(std::move(packet));
    return true;
}

// The side that receives: write a chunk, finish the file when all is in.
bool CParseStream::onData(const StreamHeader& h, const uint8_t* payload)
{
    DataTarget t;
    switch (beginData(h, t)) {
    case DataStart::Error:
        return false;
    case DataStart::Failed:
        reportFailure(h, t);
        return true;
    case DataStart::Drop:
        return true;
    case DataStart::Write:
        break;
    }
    switch (writeData(h, 0, h.length, payload, t)) {
    case DataStart::Failed:
        reportFailure(h, t);
        return true;
    case DataStart::Drop:
        return true;
    default:
        break;
    }
    endData(h, t);
    return true;
}

CParseStream::DataStart CParseStream::beginData(const StreamHeader& h, DataTarget& t)
{
    t.entry = m_session.recvList().Find(h.fileId);
    if (!t.entry) {
        FT_LOG(kSource, 3, 1, "data for unknown FileID = %u", h.fileId);
        return DataStart::Error;
    }
    FileEntry& e = *t.entry;
    std::lock_guard lock(e.io);
    if (e.has(file_cancel | file_refuse | file_closed)) {
        e.closeFile();
        FT_LOG(kSource, 3, 0, "发送方可能已经取消了文件发送 FileID = %u", h.fileId);
        return DataStart::Drop;
    }
    // Each chunk must answer an outstanding request, once.
    if (m_session.window().Answer(h, clock().nowMs()) != 0) {
        FT_LOG(kSource, 3, 1, "data without request FileID = %u,requestNo = %u,offset = %lld,length = %u",
               h.fileId, h.requestNo, (long long)h.offset, h.length);
        return DataStart::Error;
    }
    if (e.handle == -1) {
        e.handle = e.store.Open(e.tempPath.c_str(), FileStore::ModeWrite, e.size);
        if (e.handle == -1) {
            FT_LOG(kSource, 3, 1, "打开文件失败 FileID = %u,errorcode = %d", h.fileId, e.store.LastError());
            m_session.refuseLocked(e);
            t.outcome = int(CFTSession::Outcome::OpenFailed);
            return DataStart::Failed;
        }
        e.state |= file_writeopened;
    }
    return DataStart::Write;
}

CParseStream::DataStart CParseStream::writeData(const StreamHeader& h, size_t from, size_t count,
                                                const uint8_t* bytes, DataTarget& t)
{
    FileEntry& e = *t.entry;
    std::lock_guard lock(e.io);
    if (e.has(file_cancel | file_refuse | file_closed)) {
        e.closeFile();
        return DataStart::Drop;  // refused while its payload arrived
    }
    // The whole chunk must land inside the file. One that cannot be written
    // refuses the file, which is reported, rather than leaving a hole that
    // the transfer would count as received.
    if (h.length == 0 || h.offset < 0 || h.offset + int64_t(h.length) > e.size || from + count > h.length
        || e.store.Write(e.handle, h.offset + int64_t(from), int32_t(count), bytes) != int32_t(count)) {
        FT_LOG(kSource, 3, 1, "write failed FileID = %u,offset = %lld,errorcode = %d", h.fileId,
               (long long)(h.offset + int64_t(from)), e.store.LastError());
        m_session.refuseLocked(e);
        t.outcome = int(CFTSession::Outcome::WriteFailed);
        return DataStart::Failed;
    }
    return DataStart::Write;
}

void CParseStream::endData(const StreamHeader& h, DataTarget& t)
{
    FileEntry& e = *t.entry;
    CFTSession::Outcome outcome = CFTSession::Outcome::None;
    {
        std::lock_guard lock(e.io);
        if (e.has(file_cancel | file_refuse | file_closed))
            return;  // refused while its payload arrived
        // Recorded only once the chunk is really in the file: a chunk whose
        // write failed would otherwise be skipped on resume, leaving a hole.
        if (e.breakInfo)
            e.breakInfo->Record({h.fileId, int32_t(h.length), h.offset});
        e.received += h.length;
        if (e.received >= e.size)
            outcome = m_session.completeLocked(e, {h.requestNo, finish_data, h.fileId, h.length, h.offset});
    }
    m_session.raiseOutcome(int(h.fileId), outcome);
    m_session.raiseDataReceived(int(h.fileId), h.length);
    m_session.raiseDataWritten(int(h.fileId), h.length);
}

void CParseStream::reportFailure(const StreamHeader& h, const DataTarget& t)
{
    m_session.raiseOutcome(int(h.fileId), CFTSession::Outcome(t.outcome));
}

void CParseStream::onSendCancel(const StreamHeader& h)
{
    FT_LOG(kSource, 3, 0, "发送方取消文件发送 FileID = %u", h.fileId);
    m_session.window().Withdraw(h.fileId);
    if (FileEntryPtr e = m_session.recvList().Find(h.fileId)) {
        std::lock_guard lock(e->io);
        e->closeFile();
        if (e->breakInfo)
            e->breakInfo->Flush();
    }
    m_session.requests().wake();
}

void CParseStream::onRefuse(const StreamHeader& h)
{
    if (FileEntryPtr e = m_session.sendList().Find(h.fileId)) {
        std::lock_guard lock(e->io);
        e->closeFile();
    }
    FT_LOG(kSource, 3, 0, "对方拒绝文件 FileID = %u", h.fileId);
}

void CParseStream::onReady(const StreamHeader& h)
{
    FT_LOG(kSource, 3, 0, "发送方已经将文件准备 FileID = %u", h.fileId);
    m_session.recvList().SetState(h.fileId, file_ready);
    m_session.requests().wake();
}

void CParseStream::onResume(const StreamHeader& h)
{
    int64_t held = int32_t(h.length);
    FT_LOG(kSource, 3, 0, "断点续传 FileID = %u,pre_recved_size = %lld", h.fileId, (long long)held);
    m_session.raiseResumeOffset(int(h.fileId), held);
}

void CParseStream::onFinish(const StreamHeader& h)
{
    if (FileEntryPtr e = m_session.sendList().Find(h.fileId)) {
        std::lock_guard lock(e->io);
        e->closeFile();
    }
    FT_LOG(kSource, 3, 0, "对方接收文件结束完 FileID = %u", h.fileId);
}

} // namespace ferrin
