// A thread of its own that works on one request at a time, where only the
// newest request counts: one asked for while another waits replaces it,
// and the one in hand is told to stop (Stopped), so that the newest is
// started soon and nothing of an older one is handed on. For readers that
// fetch what a window asks for last (a page, a count) off its thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace platform {

// Post, Cancel and the destructor: the owner's thread. Stopped:
// thread-safe. Jobs and `atEnd` run on the worker's thread.
class LatestRequestWorker {
public:
    using Job = std::function<void()>;
    // `name`: the thread's (at most 15 bytes), for a look at the process's
    // threads. `atEnd` runs on the thread as it ends: what the jobs opened
    // there is closed there.
    explicit LatestRequestWorker(std::string name, std::function<void()> atEnd = {});
    // Drops the job that waits, stops the one in hand and waits for the
    // thread.
    ~LatestRequestWorker();
    LatestRequestWorker(const LatestRequestWorker&) = delete;
    LatestRequestWorker& operator=(const LatestRequestWorker&) = delete;

    // Replaces the job that waits, and stops the one in hand. The thread
    // starts with the first job.
    void Post(Job job);
    // Drops the job that waits and stops the one in hand.
    void Cancel();
    // The job in hand is no longer wanted (a newer one was posted, Cancel
    // was called, or the worker is ending): it stops early and hands on
    // nothing. Jobs ask it between their steps, and long calls through a
    // cancel check.
    bool Stopped() const { return m_ending.load() || m_inHand.load() != m_latest.load(); }

private:
    void Run();

    const std::string m_name;
    const std::function<void()> m_atEnd;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // The job that waits, with its number; guarded by m_mutex.
    std::optional<std::pair<uint64_t, Job>> m_next;
    uint64_t m_posted = 0;               // guarded by m_mutex
    std::atomic<uint64_t> m_latest{0};   // the number of the latest Post or Cancel
    std::atomic<uint64_t> m_inHand{0};   // the number of the job in hand
    std::atomic<bool> m_ending{false};
    std::thread m_thread;
};

} // namespace platform
