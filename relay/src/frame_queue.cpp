#include "frame_queue.h"

#include "common/frame.h"

#include <event2/buffer.h>

#include <stdexcept>

namespace brisel {

FrameQueue::FrameQueue()
    : m_buffer(evbuffer_new())
{
    if (!m_buffer)
        throw std::bad_alloc();
}

FrameQueue::~FrameQueue() { evbuffer_free(m_buffer); }

int FrameQueue::Push(std::string_view bytes)
{
    if (bytes.empty())
        return 1;
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        if (evbuffer_add(m_buffer, bytes.data(), bytes.size()) != 0)
            return -1;
        // The consumer sleeps only while the event is clear: wake it only then.
        wake = !m_dataEvent;
        m_dataEvent = true;
    }
    if (wake)
        m_cv.notify_one();
    return 0;
}

int FrameQueue::PushQuiet(std::string_view bytes, bool& wakeOwed)
{
    if (bytes.empty())
        return 1;
    std::lock_guard lock(m_mutex);
    if (evbuffer_add(m_buffer, bytes.data(), bytes.size()) != 0)
        return -1;
    if (!m_dataEvent)
        wakeOwed = true;
    m_dataEvent = true;
    return 0;
}

void FrameQueue::Notify() { m_cv.notify_one(); }

FrameQueue::Pop FrameQueue::frontFrame(size_t& needed)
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
        evbuffer_drain(m_buffer, have);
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
    return Pop::Frame;
}

FrameQueue::Pop FrameQueue::PopFrames(std::string& frames, size_t maxBytes)
{
    std::lock_guard lock(m_mutex);
    bool any = false;
    while (frames.size() < maxBytes) {
        size_t needed = 0;
        Pop result = frontFrame(needed);
        if (result != Pop::Frame)
            return any ? Pop::Frame : result;
        size_t at = frames.size();
        frames.resize(at + needed);
        evbuffer_remove(m_buffer, frames.data() + at, needed);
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

void FrameQueue::Wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_cv.notify_all();
}

size_t FrameQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return evbuffer_get_length(m_buffer);
}

} // namespace brisel
