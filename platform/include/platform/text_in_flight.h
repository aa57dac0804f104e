// The whole-process budget of peer text on its way from the session's thread
// to the windows' thread. A record carrying a body a peer sent takes its
// bytes here before it is posted and gives them back when it is destroyed,
// handled or dropped, by whatever window. While the budget is taken the
// posting thread (the session's reader) waits, so the socket is not read
// meanwhile and the peer is held back by TCP, not by this process's memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace platform {

class TextInFlight;

// The bytes one record holds of the budget; given back when it is destroyed.
// A copy holds nothing (only the record that was posted counts), a move
// hands the bytes on.
class TextTicket {
public:
    TextTicket() = default;
    TextTicket(const TextTicket&) noexcept {}
    TextTicket& operator=(const TextTicket& other) noexcept
    {
        if (this != &other)
            Release();
        return *this;
    }
    TextTicket(TextTicket&& other) noexcept;
    TextTicket& operator=(TextTicket&& other) noexcept;
    ~TextTicket() { Release(); }

    size_t Bytes() const { return m_bytes; }
    bool Empty() const { return m_budget == nullptr; }

private:
    friend class TextInFlight;
    TextTicket(TextInFlight* budget, size_t bytes) : m_budget(budget), m_bytes(bytes) {}
    void Release() noexcept;

    TextInFlight* m_budget = nullptr;
    size_t m_bytes = 0;
};

class TextInFlight {
public:
    static constexpr size_t kBudget = size_t{64} << 20;

    explicit TextInFlight(size_t budget = kBudget) : m_budget(budget) {}
    TextInFlight(const TextInFlight&) = delete;
    TextInFlight& operator=(const TextInFlight&) = delete;

    // The one budget of the client.
    static TextInFlight& Client();

    // Takes `bytes`. With `mayWait`, waits while they do not fit beside what
    // is in flight; a record larger than the whole budget passes once
    // nothing else is in flight. Never waits without `mayWait` (the windows'
    // own thread must not: it is what gives bytes back) nor while stopped.
    TextTicket Take(size_t bytes, bool mayWait);

    // Ends every wait under way and lets later takes pass at once, until
    // Resume: the session calls it before it waits for its reader to end.
    void Stop();
    void Resume();

    // Probes: bytes in flight now, the most ever in flight, waits begun.
    size_t InFlight() const;
    size_t Peak() const;
    size_t Waits() const;
    void ResetPeak();

private:
    friend class TextTicket;
    void Give(size_t bytes) noexcept;

    const size_t m_budget;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_inFlight = 0;
    size_t m_peak = 0;
    size_t m_waits = 0;
    bool m_stopped = false;
};

} // namespace platform
