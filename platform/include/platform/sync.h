// Synchronisation pieces the programs need and C++ lacks: an event
// with manual or automatic reset, a counting semaphore with time-out, a
// per-thread message queue, and a clock that tests can drive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace platform {

// Thread-safe.
class Event {
public:
    explicit Event(bool manualReset = false, bool initiallySet = false);
    void set();
    void reset();
    // True when the event was set within the time-out (a negative time-out
    // waits forever); an auto-reset event is reset by a successful wait.
    bool wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
    bool isSet() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_manual;
    bool m_set;
};

// Thread-safe.
class Semaphore {
public:
    explicit Semaphore(long initial, long maximum);
    bool release(long count = 1);   // false when it would pass the maximum
    bool acquire(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    long m_count;
    long m_max;
};

// A queue of messages for one consumer thread. Thread-safe.
struct ThreadMessage {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

class MessageQueue {
public:
    void post(const ThreadMessage& msg);
    // The next message, or nullopt on time-out or after close().
    std::optional<ThreadMessage> get(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
    void close();
    bool closed() const;
    size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<ThreadMessage> m_queue;
    bool m_closed = false;
};

// Milliseconds since an arbitrary start. Code that times things asks a Clock,
// so tests can step time instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() const = 0;
    static Clock& system();
};

// A clock that moves only when told to. Thread-safe.
class ManualClock : public Clock {
public:
    int64_t nowMs() const override;
    void advance(int64_t ms);
    void set(int64_t ms);

private:
    mutable std::mutex m_mutex;
    int64_t m_now = 0;
};

} // namespace platform
