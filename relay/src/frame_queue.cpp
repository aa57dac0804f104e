/*
 * Collects bytes in whatever pieces they arrive and finds frame boundaries only on removal, by
 * decoding the header at the front of the libevent buffer. A consumer alternates WaitForData with
 * PopFrame or PopFrames until no frame comes back; that last, fruitless look is what clears
 * m_dataEvent and lets the next wait sleep. Removals made while the queue lives go through
 * removed(), which lowers the shared account and wakes a producer held in WaitForRoom. Wake ends
 * both waits for good, while Close drops the bytes and refuses later pushes; neither does the
 * other's work.
 */
#include "frame_queue.h"

#include "common/frame.h"

#include <event2/buffer.h>

#include <stdexcept>

namespace brisel {

void QueueAccount::Add(size_t bytes, size_t queueSize)
{
    size_t now = m_queued.fetch_add(bytes) + bytes;
    size_t seen = m_peak.load();
    // A failed exchange reloads `seen`, so the loop ends once this total is stored or another
    // thread has stored one at least as high.
    while (now > seen && !m_peak.compare_exchange_weak(seen, now)) {
    }
    seen = m_largest.load();
    while (queueSize > seen && !m_largest.compare_exchange_weak(seen, queueSize)) {
    }
}

void QueueAccount::Remove(size_t bytes) { m_queued.fetch_sub(bytes); }

FrameQueue::FrameQueue(QueueAccount* account, size_t limit)
    : m_buffer(evbuffer_new())
    , m_account(account)
    , m_limit(limit)
{
    if (!m_buffer)
        throw std::bad_alloc();
}

FrameQueue::~FrameQueue()
{
    // Bytes never taken are still counted, so they are given back here; the account must outlive
    // its queues.
    if (m_account)
        m_account->Remove(evbuffer_get_length(m_buffer));
    evbuffer_free(m_buffer);
}

// Call with m_mutex held, after the bytes have left the buffer: the woken producer measures the
// length again.
void FrameQueue::removed(size_t bytes)
{
    if (m_account)
        m_account->Remove(bytes);
    if (m_roomWaiter)
        m_roomCv.notify_one();
}

int FrameQueue::Push(std::string_view bytes)
{
    bool wake = false;
    int result = PushQuiet(bytes, wake);
    // The consumer sleeps only while the event is clear: wake it only then.
    if (wake)
        m_cv.notify_one();
    return result;
}

int FrameQueue::PushQuiet(std::string_view bytes, bool& wakeOwed)
{
    if (bytes.empty())
        return 1;
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return kClosed;
    size_t have = evbuffer_get_length(m_buffer);
    // All or nothing, so a refused push leaves no piece of a frame behind. With a limit of 100 and
    // 60 queued, 40 more are taken and 41 refused.
    if (m_limit != 0 && have != 0 && have + bytes.size() > m_limit)
        return kFull;
    if (evbuffer_add(m_buffer, bytes.data(), bytes.size()) != 0)
        return -1;
    // Counted before the lock is released, so no consumer can subtract these bytes before they
    // were added.
    if (m_account)
        m_account->Add(bytes.size(), have + bytes.size());
    // Set but never cleared here, so one flag can serve a row of pushes. If Notify is then
    // skipped, later pushes find the event set and ask for no wake-up, and the consumer sleeps on.
    if (!m_dataEvent)
        wakeOwed = true;
    m_dataEvent = true;
    return 0;
}

void FrameQueue::Notify() { m_cv.notify_one(); }

// Call with m_mutex held. The header is copied, not removed, so a frame still arriving can be
// examined again after the next push.
FrameQueue::Pop FrameQueue::frontFrame(size_t& needed, bool discardBad)
{
    size_t have = evbuffer_get_length(m_buffer);
    if (have < kFrameHeaderLength) {
        m_dataEvent = false;
        return Pop::NeedMore;
    }
    unsigned char raw[kFrameHeaderLength];
    evbuffer_copyout(m_buffer, raw, sizeof raw);
    FrameHeader header = FrameHeader::Decode(raw);
    if (header.headerLength != kFrameHeaderLength || header.version != kFrameHeaderVersion) {
        // The event stays set here, so the next WaitForData returns at once and the bad header
        // gets reported.
        if (!discardBad)
            return Pop::BadHeader;
        evbuffer_drain(m_buffer, have);
        removed(have);
        m_dataEvent = false;
        return Pop::BadHeader;
    }
    if (header.bodyLength > kMaxFrameBodyLength) {
        m_dataEvent = false;
        return Pop::Oversize;
    }
    uint64_t whole = static_cast<uint64_t>(header.bodyLength) + kFrameHeaderLength;
    // A 100-byte body needs 112 bytes queued; at 111 the answer is still NeedMore.
    if (have < whole) {
        m_dataEvent = false;
        return Pop::NeedMore;
    }
    needed = static_cast<size_t>(whole);
    return Pop::Frame;
}

FrameQueue::Pop FrameQueue::PopFrame(std::string& frame)
{
    std::lock_guard lock(m_mutex);
    size_t needed = 0;
    Pop result = frontFrame(needed);
    if (result != Pop::Frame)
        return result;
    frame.resize(needed);
    evbuffer_remove(m_buffer, frame.data(), frame.size());
    removed(needed);
    return Pop::Frame;
}

FrameQueue::Pop FrameQueue::PopFrames(std::string& frames, size_t maxBytes)
{
    std::lock_guard lock(m_mutex);
    // The whole frames at the front are measured by their headers, then
    // taken off with one copy.
    const size_t have = evbuffer_get_length(m_buffer);
    size_t whole = 0;
    bool full = false;
    // Moved from header to header, so finding one costs no walk from the front.
    evbuffer_ptr at;
    const bool walkable = have >= kFrameHeaderLength && evbuffer_ptr_set(m_buffer, &at, 0, EVBUFFER_PTR_SET) == 0;
    // Bytes already in `frames` count towards maxBytes, and frames are never split: with 112-byte
    // frames and maxBytes 100, an empty `frames` receives one whole frame.
    while (walkable && frames.size() + whole < maxBytes) {
        if (have - whole < kFrameHeaderLength)
            break;
        unsigned char raw[kFrameHeaderLength];
        if (at.pos != static_cast<ev_ssize_t>(whole)
            || evbuffer_copyout_from(m_buffer, &at, raw, sizeof raw) != static_cast<ev_ssize_t>(sizeof raw))
            break;
        FrameHeader header = FrameHeader::Decode(raw);
        if (header.headerLength != kFrameHeaderLength || header.version != kFrameHeaderVersion
            || header.bodyLength > kMaxFrameBodyLength)
            break;
        const uint64_t length = static_cast<uint64_t>(header.bodyLength) + kFrameHeaderLength;
        if (have - whole < length)
            break;
        whole += static_cast<size_t>(length);
        full = frames.size() + whole >= maxBytes;
        if (!full && have - whole >= kFrameHeaderLength
            && evbuffer_ptr_set(m_buffer, &at, static_cast<size_t>(length), EVBUFFER_PTR_ADD) != 0)
            break;
    }
    if (whole != 0) {
        const size_t start = frames.size();
        frames.resize(start + whole);
        evbuffer_remove(m_buffer, frames.data() + start, whole);
        removed(whole);
    }
    // What follows (nothing whole, a bad or oversize header) is examined as
    // PopFrame would: reported when no frame was taken, else left for the
    // next call. Either way the data event is cleared when no whole frame
    // remains.
    size_t needed = 0;
    // The event is left set, so the consumer comes back for the rest without a new push.
    if (full)
        return Pop::Frame;
    Pop next = frontFrame(needed, whole == 0);
    return whole != 0 ? Pop::Frame : next;
}

bool FrameQueue::WaitForData()
{
    std::unique_lock lock(m_mutex);
    // Stopping wins over data: after Wake the result is false even with frames queued.
    m_cv.wait(lock, [this] { return m_dataEvent || m_stopped; });
    return !m_stopped;
}

bool FrameQueue::frontIsPartial() const
{
    size_t have = evbuffer_get_length(m_buffer);
    if (have == 0)
        return false;
    if (have < kFrameHeaderLength)
        return true;
    unsigned char raw[kFrameHeaderLength];
    evbuffer_copyout(m_buffer, raw, sizeof raw);
    FrameHeader header = FrameHeader::Decode(raw);
    if (header.headerLength != kFrameHeaderLength || header.version != kFrameHeaderVersion
        || header.bodyLength > kMaxFrameBodyLength)
        return false; // the consumer acts on it at once
    return have < static_cast<uint64_t>(header.bodyLength) + kFrameHeaderLength;
}

bool FrameQueue::WaitForRoom(size_t limit)
{
    std::unique_lock lock(m_mutex);
    m_roomWaiter = true;
    m_roomCv.wait(lock, [&] {
        // A partial front frame must be let in past the limit: the consumer cannot take it yet, so
        // both sides would wait forever.
        return m_stopped || limit == 0 || evbuffer_get_length(m_buffer) < limit || frontIsPartial();
    });
    m_roomWaiter = false;
    return !m_stopped;
}

void FrameQueue::Wake()
{
    {
        // Setting the flag under the lock keeps a waiter from missing it between its check and its
        // sleep.
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_cv.notify_all();
    m_roomCv.notify_all();
}

bool FrameQueue::HoldsPartialFrame() const
{
    std::lock_guard lock(m_mutex);
    return frontIsPartial();
}

void FrameQueue::Close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    size_t have = evbuffer_get_length(m_buffer);
    evbuffer_drain(m_buffer, have);
    removed(have);
}

size_t FrameQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return evbuffer_get_length(m_buffer);
}

} // namespace brisel
