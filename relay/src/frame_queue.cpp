#include "frame_queue.h"

#include "common/frame.h"

#include <event2/buffer.h>

#include <stdexcept>

namespace brisel {

void QueueAccount::Add(size_t bytes, size_t queueSize)
{
    size_t now = m_queued.fetch_add(bytes) + bytes;
    size_t seen = m_peak.load();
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
    if (m_account)
        m_account->Remove(evbuffer_get_length(m_buffer));
    evbuffer_free(m_buffer);
}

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
    if (m_limit != 0 && have != 0 && have + bytes.size() > m_limit)
        return kFull;
    if (evbuffer_add(m_buffer, bytes.data(), bytes.size()) != 0)
        return -1;
    if (m_account)
        m_account->Add(bytes.size(), have + bytes.size());
    if (!m_dataEvent)
        wakeOwed = true;
    m_dataEvent = true;
    return 0;
}

void FrameQueue::Notify() { m_cv.notify_one(); }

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
    bool any = false;
    while (frames.size() < maxBytes) {
        // A bad header after some frames is left for the next call, which
        // reports it: the frames before it are taken as they are.
        size_t needed = 0;
        Pop result = frontFrame(needed, !any);
        if (result != Pop::Frame)
            return any ? Pop::Frame : result;
        size_t at = frames.size();
        frames.resize(at + needed);
        evbuffer_remove(m_buffer, frames.data() + at, needed);
        removed(needed);
        any = true;
    }
    return Pop::Frame;
}

bool FrameQueue::WaitForData()
{
    std::unique_lock lock(m_mutex);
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
        return m_stopped || limit == 0 || evbuffer_get_length(m_buffer) < limit || frontIsPartial();
    });
    m_roomWaiter = false;
    return !m_stopped;
}

void FrameQueue::Wake()
{
    {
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
