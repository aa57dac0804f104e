// A gate that a test's SQLite file layer puts before the reads of the
// threads it chooses: while it is shut, each such read waits until the
// test lets it through or opens the gate again. The test waits for a read
// to be held (the event that the thread is where the test wants it), never
// for a time; the bound on each wait only keeps a broken program from
// hanging the test.
#pragma once

#include "testsupport/waits.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace testsupport {

class ReadGate {
public:
    // From now on each read brought to Hold() waits.
    void Shut()
    {
        std::lock_guard lock(m_mutex);
        m_shut = true;
        m_held = m_passes = 0;
    }
    // Every read goes through, those waiting included.
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_shut = false;
        m_changed.notify_all();
    }
    // Called by the layer before a read of a chosen thread: while the gate
    // is shut, waits until this read is let through or the gate opens.
    void Hold()
    {
        std::unique_lock lock(m_mutex);
        if (!m_shut)
            return;
        const uint64_t ticket = ++m_held;
        m_changed.notify_all();
        m_changed.wait_for(lock, kSafetyWait, [&] { return !m_shut || m_passes >= ticket; });
    }
    // True once `count` reads came to the gate since it was shut; false
    // when the bound passed first.
    bool WaitHeld(uint64_t count = 1)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kSafetyWait, [&] { return m_held >= count; });
    }
    // Lets one read through once one waits, or gives up when `over` holds
    // (Poke() has it looked at again); true when a read went through.
    bool PassOne(const std::function<bool()>& over)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, kSafetyWait, [&] { return m_held > m_passes || over(); }) || over())
            return false;
        ++m_passes;
        m_changed.notify_all();
        return true;
    }
    // Wakes PassOne() to look at its `over` again.
    void Poke()
    {
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_shut = false;
    uint64_t m_held = 0;   // reads that came to the gate since it was shut
    uint64_t m_passes = 0; // of those, the ones let through one by one
};

} // namespace testsupport
