// Gives the heap's unused room back to the system once the user has left
// the program alone for a while. A search of a large directory or a burst of
// messages leaves tens of megabytes free inside the heap once the work is
// done, which the process would otherwise keep. Handing them back is not
// free (the pages are faulted in again when the heap grows, and the heap is
// locked while it is walked), so it is done only while the user is away and
// only when much lies unused, on a thread of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

class HeapGiveBack {
public:
    struct Hooks {
        std::function<int64_t()> idleMilliseconds;   // since the user's last input
        std::function<size_t()> unusedBytes;         // free room the heap holds
        std::function<void()> giveBack;              // hands that room back
    };
    static constexpr int64_t kIdleMilliseconds = 10000;
    static constexpr size_t kUnusedBytes = size_t(16) << 20;

    // The process's own heap and the display's idle time.
    HeapGiveBack();
    explicit HeapGiveBack(Hooks hooks);
    // Waits for a give-back under way.
    ~HeapGiveBack();
    HeapGiveBack(const HeapGiveBack&) = delete;
    HeapGiveBack& operator=(const HeapGiveBack&) = delete;

    // Called on the owner's thread after work that may have left much room
    // unused. When the user has been away kIdleMilliseconds and no
    // give-back is under way, one starts on a thread of its own: it reads
    // the heap's unused room there and hands it back when it is
    // kUnusedBytes or more. True when one started.
    bool Tick();
    // How long until the user will have been away kIdleMilliseconds, if
    // nothing is done meanwhile (0: away long enough now).
    int64_t UntilAway() const;
    // Until a give-back under way has ended.
    void Wait();

    // Keeps the process's heap to two arenas, the main thread's and one
    // the other threads share, instead of one per thread that ever
    // contended: each arena keeps room of its own that the others cannot
    // use, which after a large search left tens of megabytes held apart.
    // Called first thing in main, before any thread starts.
    static void LimitArenas();

private:
    Hooks m_hooks;
    std::thread m_worker;
    std::atomic<bool> m_running{false};
};
