#include "platform/sync.h"

namespace platform {
namespace {

// Waits on `cv` until `ready` holds; a negative time-out waits forever.
template <typename Pred>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
             std::chrono::milliseconds timeout, Pred ready)
{
    if (timeout.count() < 0) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, timeout, ready);
}

} // namespace

Event::Event(bool manualReset, bool initiallySet) : m_manual(manualReset), m_set(initiallySet) {}

void Event::set()
{
    // Notified under the lock: a waiter that wakes may destroy the event at
    // once (a stack event that says "done"), so set() must not touch it after
    // the lock is released.
    std::lock_guard lock(m_mutex);
    m_set = true;
    // A manual event releases every waiter; an automatic one only one.
    if (m_manual)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void Event::reset()
{
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool Event::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!waitFor(m_cv, lock, timeout, [this] { return m_set; }))
        return false;
    if (!m_manual)
        m_set = false;
    return true;
}

bool Event::isSet() const
{
    std::lock_guard lock(m_mutex);
    return m_set;
}

Semaphore::Semaphore(long initial, long maximum) : m_count(initial), m_max(maximum) {}

bool Semaphore::release(long count)
{
    std::lock_guard lock(m_mutex);   // notified under the lock, as in Event::set
    if (count <= 0 || m_count > m_max - count)
        return false;
    m_count += count;
    m_cv.notify_all();
    return true;
}

bool Semaphore::acquire(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!waitFor(m_cv, lock, timeout, [this] { return m_count > 0; }))
        return false;
    --m_count;
    return true;
}

void MessageQueue::post(const ThreadMessage& msg)
{
    std::lock_guard lock(m_mutex);   // notified under the lock, as in Event::set
    if (m_closed)
        return;
    m_queue.push_back(msg);
    m_cv.notify_one();
}

std::optional<ThreadMessage> MessageQueue::get(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!waitFor(m_cv, lock, timeout, [this] { return m_closed || !m_queue.empty(); }))
        return std::nullopt;
    if (m_closed || m_queue.empty())
        return std::nullopt;
    ThreadMessage msg = m_queue.front();
    m_queue.pop_front();
    return msg;
}

void MessageQueue::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_queue.clear();
    m_cv.notify_all();
}

bool MessageQueue::closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

size_t MessageQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

namespace {
class SystemClock final : public Clock {
public:
    int64_t nowMs() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};
} // namespace

Clock& Clock::system()
{
    // Never destroyed: a thread still running at exit (a timer's or a
    // flicker's) may read it after the static destructors have begun.
    static SystemClock* const clock = new SystemClock;
    return *clock;
}

int64_t ManualClock::nowMs() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualClock::advance(int64_t ms)
{
    std::lock_guard lock(m_mutex);
    m_now += ms;
}

void ManualClock::set(int64_t ms)
{
    std::lock_guard lock(m_mutex);
    m_now = ms;
}

} // namespace platform
