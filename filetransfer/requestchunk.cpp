#include "requestchunk.h"

#include "sender.h"
#include "session.h"

#include "filetransfer/ferrin.h"

#include <pthread.h>

#include <set>

namespace ferrin {

namespace {
const char* kSource = "RequestChunk";
constexpr auto kPollPause = std::chrono::milliseconds(100);
}

ChunkWindow::ChunkWindow() = default;

int ChunkWindow::Add(const ChunkRequest& request, int64_t nowMs)
{
    std::lock_guard lock(m_mutex);
    if (m_free <= 0)
        return -5;
    if (m_requests.empty())
        m_lastActivityMs = nowMs;
    m_requests[request.requestNo] = request;
    --m_free;
    return 0;
}

void ChunkWindow::waitForSlot(std::chrono::milliseconds timeout)
{
    m_slots.acquire(timeout);
}

void ChunkWindow::wake()
{
    m_slots.release();
}

void ChunkWindow::freeSlotsLocked(int count)
{
    m_free += count;
    // The request thread is woken once several slots are free (or the
    // window is empty), not for every answer: it then asks for them all in
    // one write, instead of one wake-up and one send per chunk. With most of
    // the window still outstanding the peer never runs out of requests.
    if (m_free >= kRefillSlots || m_requests.empty())
        m_slots.release();  // a full count only means a waiter will look again
}

int ChunkWindow::Answer(const StreamHeader& answer, int64_t nowMs)
{
    std::lock_guard lock(m_mutex);
    if (m_requests.empty())
        return -6;
    auto it = m_requests.find(answer.requestNo);
    if (it == m_requests.end() || it->second.fileId != answer.fileId || it->second.offset != answer.offset
        || it->second.length != answer.length)
        return -1;
    m_requests.erase(it);
    m_lastActivityMs = nowMs;
    freeSlotsLocked(1);
    return 0;
}

int ChunkWindow::Withdraw(uint32_t fileId)
{
    std::lock_guard lock(m_mutex);
    int removed = 0;
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (it->second.fileId == fileId) {
            it = m_requests.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    freeSlotsLocked(removed);
    return removed;
}

std::vector<uint32_t> ChunkWindow::Expire(int64_t nowMs, int64_t timeoutMs)
{
    std::lock_guard lock(m_mutex);
    std::vector<uint32_t> files;
    if (m_requests.empty() || nowMs - m_lastActivityMs < timeoutMs)
        return files;
    std::set<uint32_t> ids;
    for (const auto& [no, r] : m_requests)
        ids.insert(r.fileId);
    freeSlotsLocked(int(m_requests.size()));
    m_requests.clear();
    return {ids.begin(), ids.end()};
}

int ChunkWindow::freeSlots() const
{
    std::lock_guard lock(m_mutex);
    return m_free;
}

int ChunkWindow::outstanding(uint32_t fileId) const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& [no, r] : m_requests)
        n += r.fileId == fileId;
    return n;
}

RequestChunk::RequestChunk(CFTSession& session) : m_session(session) {}

RequestChunk::~RequestChunk()
{
    Stop();
}

void RequestChunk::Start()
{
    if (m_started)
        return;
    m_stop = false;
    try {
        m_thread = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "ferrin-request");
            run();
        });
        m_started = true;
    } catch (const std::system_error&) {
        FT_LOG(kSource, 3, 1, "request thread not started");
    }
}

void RequestChunk::Stop()
{
    if (!m_started)
        return;
    m_stop = true;
    m_wake.set();
    m_session.window().wake();
    m_thread.join();
    m_started = false;
}

// Loads the entry's resume record and tells the peer how much is already here.
void RequestChunk::takeUp(Current& current)
{
    FileEntry& e = *current.entry;
    // The log line alone; no "%d : %s \n" note (id, path) for a debugger.
    FT_LOG(kSource, 3, 0, "开始处理请求 : %s", e.targetPath.c_str());
    std::lock_guard lock(e.io);
    if (!e.breakInfo)
        e.breakInfo = std::make_unique<FtBreakInfo>(e.fileId, e.size, e.targetPath, e.tempPath);
    if (e.breakInfo->Load() == 0) {
        // The record may name an earlier version's temporary file.
        e.tempPath = e.breakInfo->tempPath();
        int64_t held = e.breakInfo->loadedBytes();
        e.received += held;
        FT_LOG(kSource, 3, 0, "断点续传 FileID = %u,pre_recevice_size = %lld", e.fileId, (long long)held);
        // Files above kMaxFileSize are refused by Save, so the count fits.
        m_session.sender().EnqueueHeader({0, resume_offset, e.fileId, uint32_t(held), 0});
    }
}

void RequestChunk::checkTimeouts()
{
    for (uint32_t id : m_session.window().Expire(clock().nowMs(), requestTimeoutMs())) {
        FT_LOG(kSource, 3, 1, "请求超时 FileID = %u", id);
        if (FileEntryPtr e = m_session.recvList().Find(id)) {
            std::unique_lock lock(e->io);
            m_session.refuseLocked(*e);
        }
        m_session.raiseError(int(id), FERRIN_ERR_REQUEST_TIMEOUT);
    }
}

void RequestChunk::run()
{
    Current current;
    // Requests added to the window and not yet sent: they go out together
    // before the thread waits or turns to anything but the next chunk.
    std::vector<StreamHeader> batch;
    batch.reserve(kWindowSlots);
    bool asking = false;  // the last pass asked for a chunk of the current file
    auto sendBatch = [&] {
        if (batch.empty())
            return;
        if (m_session.sender().SendHeadersNow(batch) != 0) {
            for (const StreamHeader& h : batch)
                m_session.window().Withdraw(h.fileId);  // the session is ending
            current = Current();
        }
        batch.clear();
    };
    while (!m_stop) {
        if (!asking)
            sendBatch();
        asking = false;
        checkTimeouts();
        if (!current.entry) {
            current = Current();
            current.entry = m_session.recvList().TakeNextUnrequested();
            if (!current.entry) {
                m_wake.wait(kPollPause);
                continue;
            }
            takeUp(current);
        }
        FileEntry& e = *current.entry;
        if (e.has(file_cancel | file_refuse | file_closed)) {
            // The log line alone; no "cancel or refuse\r\n" note for a debugger.
            if (current.offset < e.size && e.has(file_cancel | file_refuse))
                FT_LOG(kSource, 3, 0, "在发送的请求的过程中，文件取消/拒绝 FileID = %u", e.fileId);
            // Its requests left the window with the cancel; none goes out.
            std::erase_if(batch, [&](const StreamHeader& h) { return h.fileId == e.fileId; });
            current = Current();
            continue;
        }
        if (!e.has(file_ready)) {
            m_wake.wait(kPollPause);
            continue;
        }
        if (current.offset >= e.size) {
            // Every chunk was asked for. A file with nothing to ask for (empty,
            // or wholly restored from its resume record) is finished here,
            // since no data packet will come to finish it.
            if (current.requested == 0)
                m_session.finishWithoutData(e);
            current = Current();
            continue;
        }
        uint32_t length = chunkLength(e.size, current.offset);
        bool held;
        {
            std::lock_guard lock(e.io);
            held = e.breakInfo && e.breakInfo->hasLoadedChunk(current.offset);
        }
        if (held) {
            current.offset += length;
            asking = true;
            continue;
        }
        ChunkRequest request{m_counter, e.fileId, length, current.offset, clock().nowMs()};
        // Add refuses only when the window is full (-5), so the
        // "添加请求包失败 [%d]" of any other result cannot arise.
        if (m_session.window().Add(request, request.sentMs) != 0) {
            if (!batch.empty()) {
                sendBatch();
                continue;
            }
            // A full window is no failure: no "滑动窗口满\r\n" note for a
            // debugger, the thread waits for a slot.
            m_session.window().waitForSlot(kPollPause);
            continue;
        }
        ++m_counter;
        current.offset += length;
        ++current.requested;
        batch.push_back({request.requestNo, request_data, e.fileId, length, request.offset});
        asking = true;
    }
    if (current.entry && current.offset < current.entry->size)
        FT_LOG(kSource, 3, 0, "在发送的请求的过程中，线程取消 FileID = %u", current.entry->fileId);
    // The thread leaves without a "请求线程退出\r\n" note for a debugger.
}

} // namespace ferrin
