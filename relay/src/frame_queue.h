// A frame queue of a relay connection: received or queued bytes in a libevent
// buffer, taken off one whole frame at a time. One producer may append while
// one consumer waits; both sides lock. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

struct evbuffer;

namespace brisel {

// The bytes held by every queue of one relay: how many now, the most held
// at once, and the most one queue has held. Thread-safe.
class QueueAccount {
public:
    void Add(size_t bytes, size_t queueSize);
    void Remove(size_t bytes);

    size_t queued() const { return m_queued.load(); }
    size_t peak() const { return m_peak.load(); }
    size_t largestQueue() const { return m_largest.load(); }
    // A connection ended because its outgoing queue was full.
    void CountCut() { m_cuts.fetch_add(1); }
    size_t cuts() const { return m_cuts.load(); }

private:
    std::atomic<size_t> m_cuts{0};
    std::atomic<size_t> m_queued{0};
    std::atomic<size_t> m_peak{0};
    std::atomic<size_t> m_largest{0};
};

class FrameQueue {
public:
    enum class Pop { Frame, NeedMore, BadHeader, Oversize };
    // Push results besides 0 (queued), 1 (nothing to queue) and -1 (the
    // buffer cannot grow).
    static constexpr int kFull = -2;   // the bytes would take the queue past its limit
    static constexpr int kClosed = -3; // the queue was closed

    // `limit`: the most bytes Push lets the queue hold (0: no limit); one
    // push into an empty queue is taken whatever its size, so a frame
    // larger than the limit still passes a reader that keeps up.
    explicit FrameQueue(QueueAccount* account = nullptr, size_t limit = 0);
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Appends bytes and wakes the consumer: 0, 1, -1, kFull or kClosed.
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
    // any were taken; otherwise what PopFrame would have returned. A bad
    // header met after some frames stays queued, so the next call reports
    // it (and discards the rest) as PopFrame would.
    Pop PopFrames(std::string& frames, size_t maxBytes);

    // Waits until bytes were appended since the last PopFrame that found no
    // whole frame, or until Wake; false when woken for stopping.
    bool WaitForData();
    // The producer's side of a bounded intake: waits while the queue holds
    // `limit` bytes or more and its consumer has something to take (a frame
    // still arriving is let in whole, as far as the frame cap allows). False
    // when woken for stopping.
    bool WaitForRoom(size_t limit);
    void Wake();

    // True when bytes are queued but the front frame is not yet whole.
    bool HoldsPartialFrame() const;
    // Discards what is queued and refuses every later push.
    void Close();

    size_t size() const;

private:
    // Examines the front of the queue; `needed` is the whole frame's length.
    // A bad header is discarded with everything queued only when asked.
    Pop frontFrame(size_t& needed, bool discardBad = true);
    bool frontIsPartial() const;
    void removed(size_t bytes);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::condition_variable m_roomCv;
    evbuffer* m_buffer;
    QueueAccount* m_account;
    size_t m_limit;
    bool m_dataEvent = false;
    bool m_stopped = false;
    bool m_closed = false;
    bool m_roomWaiter = false;
};

} // namespace brisel
