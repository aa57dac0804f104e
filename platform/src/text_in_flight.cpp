/*
 * Keeps a running count of text bytes in flight against a budget. Take adds bytes and returns a
 * move-only ticket; releasing it calls Give, which subtracts them and wakes waiting takers. Stop
 * lets waiters through without room until Resume. One lock guards the counters.
 */
#include "platform/text_in_flight.h"

#include <algorithm>
#include <utility>

namespace platform {

TextTicket::TextTicket(TextTicket&& other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr)), m_bytes(std::exchange(other.m_bytes, 0))
{
}

TextTicket& TextTicket::operator=(TextTicket&& other) noexcept
{
    if (this != &other) {
        // Bytes already held go back first; overwriting them would leave them counted.
        Release();
        m_budget = std::exchange(other.m_budget, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

void TextTicket::Release() noexcept
{
    if (m_budget)
        m_budget->Give(m_bytes);
    m_budget = nullptr;
    m_bytes = 0;
}

TextInFlight& TextInFlight::Client()
{
    // Never destroyed: records still queued at exit give their bytes back
    // after every static has gone.
    static TextInFlight* const budget = new TextInFlight();
    return *budget;
}

TextTicket TextInFlight::Take(size_t bytes, bool mayWait)
{
    if (bytes == 0)
        return {};
    std::unique_lock lock(m_lock);
    // Room is clamped at zero because takers that don't wait can exceed the budget. With budget
    // 100 and 70 in flight, 30 passes and 40 waits; with none in flight even 500 passes.
    if (mayWait && !m_stopped && m_inFlight > 0 && bytes > m_budget - std::min(m_inFlight, m_budget)) {
        ++m_waits;
        m_changed.wait(lock, [&] {
            return m_stopped || m_inFlight == 0 || bytes <= m_budget - std::min(m_inFlight, m_budget);
        });
    }
    m_inFlight += bytes;
    m_peak = std::max(m_peak, m_inFlight);
    return TextTicket(this, bytes);
}

void TextInFlight::Give(size_t bytes) noexcept
{
    {
        std::lock_guard lock(m_lock);
        m_inFlight -= std::min(bytes, m_inFlight);
    }
    // Waiters want different sizes, so each rechecks its own.
    m_changed.notify_all();
}

void TextInFlight::Stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stopped = true;
    }
    m_changed.notify_all();
}

void TextInFlight::Resume()
{
    std::lock_guard lock(m_lock);
    m_stopped = false;
}

size_t TextInFlight::InFlight() const
{
    std::lock_guard lock(m_lock);
    return m_inFlight;
}

size_t TextInFlight::Peak() const
{
    std::lock_guard lock(m_lock);
    return m_peak;
}

size_t TextInFlight::Waits() const
{
    std::lock_guard lock(m_lock);
    return m_waits;
}

void TextInFlight::ResetPeak()
{
    std::lock_guard lock(m_lock);
    // Restarts from bytes still out, not zero.
    m_peak = m_inFlight;
}

} // namespace platform
