#include "sender.h"

#include "filelist.h"
#include "session.h"

#include "filetransfer/ferrin.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace ferrin {

namespace {
const char* kSource = "sender";
}

std::unique_ptr<uint8_t[]> PayloadPool::take()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_free.empty()) {
            std::unique_ptr<uint8_t[]> bytes = std::move(m_free.back());
            m_free.pop_back();
            return bytes;
        }
    }
    return std::make_unique_for_overwrite<uint8_t[]>(kChunkSize);
}

void PayloadPool::give(std::unique_ptr<uint8_t[]> bytes)
{
    std::lock_guard lock(m_mutex);
    if (m_free.size() < kKept)
        m_free.push_back(std::move(bytes));
}

Payload::Payload(size_t size, PayloadPool* pool) : m_size(size)
{
    if (pool && size == kChunkSize) {
        m_pool = pool;
        m_bytes = pool->take();
    } else {
        m_bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
    }
}

Payload::~Payload() { release(); }

Payload::Payload(Payload&& other) noexcept
    : m_bytes(std::move(other.m_bytes)), m_size(std::exchange(other.m_size, 0)),
      m_pool(std::exchange(other.m_pool, nullptr))
{
}

Payload& Payload::operator=(Payload&& other) noexcept
{
    if (this != &other) {
        release();
        m_bytes = std::move(other.m_bytes);
        m_size = std::exchange(other.m_size, 0);
        m_pool = std::exchange(other.m_pool, nullptr);
    }
    return *this;
}

void Payload::release()
{
    if (m_pool && m_bytes)
        m_pool->give(std::move(m_bytes));
    m_bytes.reset();
    m_pool = nullptr;
    m_size = 0;
}

Sender::Sender(CFTSession& session) : m_session(session) {}

Sender::~Sender()
{
    Stop();
}

int Sender::Enqueue(OutPacket packet)
{
    std::unique_lock lock(m_mutex);
    if (m_stop || m_failed)
        return 1;
    if (!m_started) {
        try {
            m_thread = std::thread([this] {
                ::pthread_setname_np(::pthread_self(), "ferrin-send");
                run();
            });
        } catch (const std::system_error&) {
            FT_LOG(kSource, 1, 1, "send thread not started");
            return 1;
        }
        m_started = true;
    }
    size_t bytes = packet.payload.size();
    auto hasRoom = [&] {
        return m_stop || m_failed
            || (m_queue.size() < kMaxPackets && (m_queue.empty() || m_queuedBytes + bytes <= kMaxPayloadBytes));
    };
    if (!hasRoom()) {
        // The log line alone; no "发送队列满!\r\n" note for a debugger.
        FT_LOG(kSource, 3, 0, "发送队列满");
        m_room.wait(lock, hasRoom);
    }
    if (m_stop || m_failed)
        return 1;
    m_queuedBytes += bytes;
    m_queue.push_back(std::move(packet));
    lock.unlock();
    m_ready.release();
    return 0;
}

int Sender::EnqueueHeader(const StreamHeader& header)
{
    return Enqueue(OutPacket{header, {}});
}

int Sender::SendHeadersNow(std::span<const StreamHeader> headers)
{
    if (headers.empty())
        return 0;
    bool socketFree;
    {
        std::lock_guard lock(m_mutex);
        if (m_stop || m_failed)
            return 1;
        // Behind queued packets, the headers must wait their turn.
        socketFree = m_queue.empty() && !m_sending;
        m_sending = m_sending || socketFree;
    }
    auto enqueueAll = [&](size_t from) {
        int result = 0;
        for (size_t i = from; i < headers.size() && result == 0; ++i)
            result = EnqueueHeader(headers[i]);
        return result;
    };
    if (!socketFree)
        return enqueueAll(0);
    // Requests go out together in one write: the window refills several at
    // a time (see ChunkWindow), and each send costs the socket's work for
    // the whole segment whatever it carries.
    std::vector<uint8_t> bytes(headers.size() * kHeaderSize);
    for (size_t i = 0; i < headers.size(); ++i)
        encodeHeader(headers[i], bytes.data() + i * kHeaderSize);
    ssize_t n;
    do
        n = ::send(m_session.socket(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n == ssize_t(bytes.size())) {
        releaseSocket();
        return 0;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The socket is full: the send thread waits for room instead.
        releaseSocket();
        return enqueueAll(0);
    }
    if (n <= 0) {
        FT_LOG(kSource, 3, 1, "send head failed. code = %d", errno);
        releaseSocket();
        failSending();
        return 1;
    }
    // The rest of a header the socket took part of must follow before
    // anything else does; whole headers still to go wait in the queue.
    const size_t done = size_t(n);
    const size_t whole = (done + kHeaderSize - 1) / kHeaderSize;
    iovec rest{bytes.data(), whole * kHeaderSize};
    const bool sent = sendBuffers({&rest, 1}, done, rest.iov_len, clock().nowMs() + requestTimeoutMs());
    releaseSocket();
    if (!sent) {
        failSending();
        return 1;
    }
    return enqueueAll(whole);
}

void Sender::releaseSocket()
{
    {
        std::lock_guard lock(m_mutex);
        m_sending = false;
    }
    m_room.notify_all();
}

void Sender::failSending()
{
    // The peer cannot find the next packet boundary after a partial packet,
    // so the session cannot go on.
    {
        std::lock_guard lock(m_mutex);
        m_failed = true;
        m_queue.clear();
        m_queuedBytes = 0;
    }
    m_room.notify_all();
    if (!m_stop)
        m_session.fail(0, FERRIN_ERR_SEND_FAILED);
}

void Sender::beginStop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_room.notify_all();
}

void Sender::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        if (!m_started) {
            m_queue.clear();
            return;
        }
    }
    m_room.notify_all();
    m_ready.release();
    m_thread.join();
    std::lock_guard lock(m_mutex);
    m_started = false;
    m_queue.clear();  // packets still queued are not sent
    m_queuedBytes = 0;
}

bool Sender::drain(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    m_room.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return m_stop || m_failed || (m_queue.empty() && !m_sending); });
    return m_queue.empty() && !m_sending && !m_failed;
}

size_t Sender::queued() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

Sender::Chunk Sender::readChunk(OutPacket& packet)
{
    FileEntry& e = *packet.file;
    const StreamHeader h = packet.header;
    std::lock_guard lock(e.io);
    if (e.has(file_cancel | file_refuse | file_closed)) {
        e.closeFile();
        return Chunk::Withdrawn;
    }
    // Never answer with bytes that were not read from the file.
    packet.payload = Payload(h.length, &m_session.payloads());
    if (e.handle != -1 && h.offset + int64_t(h.length) <= e.size
        && e.store.Read(e.handle, h.offset, int32_t(h.length), packet.payload.data()) == int32_t(h.length))
        return Chunk::Ready;
    FT_LOG(kSource, 3, 1, "read failed FileID = %u,offset = %lld,errorcode = %d", h.fileId, (long long)h.offset,
           e.store.LastError());
    e.closeFile();
    e.state |= file_cancel;
    packet = OutPacket{{0, send_cancel, h.fileId, 0, 0}, {}};
    return Chunk::Unreadable;
}

// Header and payload go out in one call where the socket takes them; a
// non-blocking socket is waited on rather than spun on.
bool Sender::sendAll(const OutPacket& packet, size_t done, int64_t deadlineMs)
{
    uint8_t head[kHeaderSize];
    encodeHeader(packet.header, head);
    iovec parts[2] = {{head, kHeaderSize},
                      {const_cast<uint8_t*>(packet.payload.data()), packet.payload.size()}};
    return sendBuffers(parts, done, kHeaderSize, deadlineMs);
}

bool Sender::sendBuffers(std::span<const iovec> parts, size_t done, size_t headBytes, int64_t deadlineMs)
{
    size_t total = 0;
    for (const iovec& part : parts)
        total += part.iov_len;
    while (done < total) {
        // What is left: the rest of the part `done` falls in, and the parts after it.
        iovec iov[4];
        int count = 0;
        size_t skip = done;
        for (const iovec& part : parts) {
            if (skip >= part.iov_len) {
                skip -= part.iov_len;
                continue;
            }
            if (count == int(std::size(iov)))
                break;
            iov[count++] = {static_cast<uint8_t*>(part.iov_base) + skip, part.iov_len - skip};
            skip = 0;
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = size_t(count);
        ssize_t n = ::sendmsg(m_session.socket(), &msg, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (m_stop || (deadlineMs != 0 && clock().nowMs() >= deadlineMs))
                return false;
            pollfd p{m_session.socket(), POLLOUT, 0};
            ::poll(&p, 1, 200);
            continue;
        }
        if (done < headBytes)
            FT_LOG(kSource, 3, 1, "send head failed. code = %d", errno);
        else
            FT_LOG(kSource, 3, 1, "send data failed. code = %d", errno);
        return false;
    }
    return true;
}

void Sender::run()
{
    while (true) {
        // An empty queue waits here without a "队列空，线程挂起 [%d]\r\n" note
        // for a debugger.
        m_ready.acquire();
        OutPacket packet;
        {
            std::unique_lock lock(m_mutex);
            // A header another thread is sending goes out whole first.
            m_room.wait(lock, [&] { return m_stop || !m_sending; });
            if (m_stop)
                break;
            // Taking a packet cannot fail: the thread waits until one is
            // queued, so there is no "OutQueue failed" line to write.
            if (m_queue.empty())
                continue;
            packet = std::move(m_queue.front());
            m_queue.pop_front();
            m_queuedBytes -= packet.payload.size();
            m_sending = true;
        }
        m_room.notify_all();
        const Chunk chunk = packet.file ? readChunk(packet) : Chunk::Ready;
        const bool sent = chunk == Chunk::Withdrawn || sendAll(packet);
        releaseSocket();
        if (!sent) {
            failSending();
            break;
        }
        if (chunk == Chunk::Unreadable)
            m_session.raiseError(int(packet.header.fileId), FERRIN_ERR_READ_FAILED);
        else if (chunk == Chunk::Ready && packet.header.type == file_data)
            m_session.raiseDataSent(int(packet.header.fileId), int64_t(packet.payload.size()));
    }
    FT_LOG(kSource, 1, 0, "数据流发送线程终止");
}

} // namespace ferrin
