// The receiving side's scheduler: asks the peer for every file it receives
// in 1 MiB chunks, with at most 10 requests outstanding per session (the
// ChunkWindow), and gives up on requests that get no answer in time.
#pragma once

#include "engine.h"
#include "filelist.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ferrin {

class CFTSession;

struct ChunkRequest {
    uint32_t requestNo = 0;
    uint32_t fileId = 0;
    uint32_t length = 0;
    int64_t offset = 0;
    int64_t sentMs = 0;
};

// The outstanding requests of a session. Thread-safe.
class ChunkWindow {
public:
    ChunkWindow();
    // 0 stored, -5 when every slot is taken.
    int Add(const ChunkRequest& request, int64_t nowMs);
    // Waits until a slot may have become free or the time-out passed.
    void waitForSlot(std::chrono::milliseconds timeout);
    void wake();
    // Matches a file_data header against the outstanding requests: 0 when a
    // request with this number, file, offset and length was outstanding (it
    // is removed and its slot freed), -6 when none is outstanding, -1 when
    // the answer matches none.
    int Answer(const StreamHeader& answer, int64_t nowMs);
    // Drops every request of the file; returns how many.
    int Withdraw(uint32_t fileId);
    // When no answer arrived for timeoutMs while requests were outstanding,
    // drops them all and returns their files (each once).
    std::vector<uint32_t> Expire(int64_t nowMs, int64_t timeoutMs);
    int freeSlots() const;
    int outstanding(uint32_t fileId) const;

private:
    void freeSlotsLocked(int count);

    mutable std::mutex m_mutex;
    std::unordered_map<uint32_t, ChunkRequest> m_requests;
    int m_free = kWindowSlots;
    int64_t m_lastActivityMs = 0;
    platform::Semaphore m_slots{0, kWindowSlots};
};

// The request thread of a session. Its members are called by the caller's
// thread (Start, Stop, wake) and the parser thread (wake).
class RequestChunk {
public:
    explicit RequestChunk(CFTSession& session);
    ~RequestChunk();
    void Start();
    void Stop();
    // Something the thread waits for may have changed (a Save, send_ready, a cancel).
    void wake() { m_wake.set(); }
    bool started() const { return m_started; }

private:
    struct Current {
        FileEntryPtr entry;
        int64_t offset = 0;
        int64_t requested = 0;  // requests sent for it in this attempt
    };
    void run();
    void takeUp(Current& current);
    void checkTimeouts();

    CFTSession& m_session;
    std::thread m_thread;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stop{false};
    uint32_t m_counter = 0;  // request numbers; never reset
    platform::Event m_wake;
};

} // namespace ferrin
