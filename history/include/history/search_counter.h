// Counts the records of a filter on a thread of its own, over a connection of
// its own to the history store, so that the window shows a search's first
// page without waiting for a count that can take a second on a large file.
#pragma once

#include "platform/history_store.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// Start and the destructor: the owner's thread. `done` is called on the
// counter's own thread; the owner passes the result to its own thread.
class CSearchCounter {
public:
    // The count of the request that `ticket` names; a request that was
    // given up for a newer one is never reported.
    using Done = std::function<void(uint64_t ticket, int count)>;

    CSearchCounter(std::wstring storePath, Done done);
    // Stops a count that runs and waits for the thread.
    ~CSearchCounter();
    CSearchCounter(const CSearchCounter&) = delete;
    CSearchCounter& operator=(const CSearchCounter&) = delete;

    // Counts the filter's records. Only the newest request is kept: one
    // waiting is replaced, one running stops early and is not reported.
    void Start(uint64_t ticket, const his_feild_st& filter);

private:
    struct Request {
        uint64_t ticket = 0;
        his_feild_st filter;
    };
    void Run();

    const std::wstring m_path;
    const Done m_done;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Request> m_pending; // the one request waiting; guarded by m_mutex
    bool m_stopping = false;          // guarded by m_mutex
    std::thread m_thread;             // started with the first request
};
