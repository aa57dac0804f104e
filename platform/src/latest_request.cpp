/*
 * Runs jobs one at a time on a thread of its own, keeping only the newest one waiting. Post
 * replaces a job not yet begun and starts the thread on first use, while Cancel drops the waiting
 * one. The destructor drops it too, but waits for a job already running.
 */
#include "platform/latest_request.h"

#include <pthread.h>

namespace platform {

LatestRequestWorker::LatestRequestWorker(std::string name, std::function<void()> atEnd)
    : m_name(std::move(name)), m_atEnd(std::move(atEnd))
{
}

LatestRequestWorker::~LatestRequestWorker()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so Run cannot miss it between testing its condition and falling
        // asleep.
        m_ending = true;
        m_next.reset();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void LatestRequestWorker::Post(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_latest = ++m_posted;
        m_next.emplace(m_posted, std::move(job));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
    }
    m_wake.notify_all();
}

void LatestRequestWorker::Cancel()
{
    std::lock_guard lock(m_mutex);
    // Cancel takes a number too, so m_latest no longer equals the m_inHand of a job still running;
    // the job itself is not interrupted.
    m_latest = ++m_posted;
    m_next.reset();
}

void LatestRequestWorker::Run()
{
    // Linux refuses thread names longer than 15 characters plus the NUL.
    if (!m_name.empty())
        ::pthread_setname_np(::pthread_self(), m_name.substr(0, 15).c_str());
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_ending.load() || m_next.has_value(); });
            if (m_ending.load())
                break;
            m_inHand = m_next->first;
            job = std::move(m_next->second);
            m_next.reset();
        }
        // Called without the lock, so Post and Cancel never wait for a job.
        job();
    }
    if (m_atEnd)
        m_atEnd();
}

} // namespace platform
