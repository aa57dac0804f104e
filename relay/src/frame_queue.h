// A frame queue of a relay connection: received or queued bytes in a libevent
// buffer, taken off one whole frame at a time. One producer may append while
// one consumer waits; both sides lock. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

struct evbuffer;

namespace brisel {

class FrameQueue {
public:
    enum class Pop { Frame, NeedMore, BadHeader, Oversize };

    FrameQueue();
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Appends bytes and wakes the consumer. 1 when there is nothing to append,
    // -1 when the buffer cannot grow, else 0.
    int Push(std::string_view bytes);
    // The same without waking the consumer: `wakeOwed` is set when the
    // caller must call Notify later (a producer that queues many frames in a
    // row wakes the consumer once, not once per frame).
    int PushQuiet(std::string_view bytes, bool& wakeOwed);
    void Notify();

    // Takes one whole frame (header and body) off the front. A header that is
    // not {12, n, 6} discards everything queued (BadHeader); one announcing a
    // body above the frame cap leaves the queue as it is (Oversize): the
    // connection is to be dropped.
    Pop PopFrame(std::string& frame);
    // Takes as many whole frames as are queued, under one lock, appended to
    // `frames` back to back until it holds at least `maxBytes`. Frame when
    // any were taken; otherwise what PopFrame would have returned (a bad
    // header met after some frames discards the rest just the same).
    Pop PopFrames(std::string& frames, size_t maxBytes);

    // Waits until bytes were appended since the last PopFrame that found no
    // whole frame, or until Wake; false when woken for stopping.
    bool WaitForData();
    void Wake();

    size_t size() const;

private:
    // Examines the front of the queue; `needed` is the whole frame's length.
    Pop frontFrame(size_t& needed);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    evbuffer* m_buffer;
    bool m_dataEvent = false;
    bool m_stopped = false;
};

} // namespace brisel
