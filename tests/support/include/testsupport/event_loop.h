// A Qt event loop for test programs whose code under test posts to windows
// or watches sockets on the loop, and a recorder that other threads write
// to while the test waits by running the loop (so nothing has to be notified
// across threads).
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "testsupport/waits.h"

namespace testsupport {

// The program's one application object, made on first use.
inline QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "ovik-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                 : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done` holds; false after the time-out (a safety
// net only: every wait is for something that is about to happen).
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = kSafetyWait)
{
    App();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Things that happened on other threads, in order. Thread-safe.
class Recorder {
public:
    void add(std::string what)
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(what));
    }
    std::vector<std::string> items() const
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }
    size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_items.clear();
    }
    // Waits, running the event loop, until at least `count` items are there.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = kSafetyWait)
    {
        return PumpUntil([&] { return size() >= count; }, timeout);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_items;
};

} // namespace testsupport
