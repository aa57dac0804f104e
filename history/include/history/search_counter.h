// Counts the records of a filter on a thread of its own, over a connection of
// its own to the history store, so that the window shows a search's first
// page without waiting for a count that can take a second on a large file.
#pragma once

#include "platform/history_store.h"
#include "platform/latest_request.h"

#include <cstdint>
#include <functional>
#include <string>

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
    int Count(const his_feild_st& filter);

    const std::wstring m_path;
    const Done m_done;
    // The counter's thread only. It has no damage handler: the reader of
    // the window's thread sets a damaged file aside, and this connection
    // follows it to the fresh one.
    history m_store;
    // Last: its thread ends before what it uses goes.
    platform::LatestRequestWorker m_worker;
};
