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

FrameQueue::Pop FrameQueue::PopFrame(std::string& frame)
{
    std::lock_guard lock(m_mutex);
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
    uint64_t needed = static_cast<uint64_t>(header.bodyLength) + kFrameHeaderLength;
    if (have < needed) {
        m_dataEvent = false;
        return Pop::NeedMore;
    }
    frame.resize(static_cast<size_t>(needed));
    evbuffer_remove(m_buffer, frame.data(), frame.size());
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
