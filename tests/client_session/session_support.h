// Pieces the client-session tests share: a Qt event loop to run the socket
// layer on, a host standing in for the application singleton, and a
// thread-safe recorder that tests wait on.
#pragma once

#include "common/xml_document.h"
#include "event/app_event.h"
#include "module/client_host.h"
#include "module/session.h"
#include "platform/result_registry.h"
#include "platform/socket.h"
#include "platform/text.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sessiontest {

using namespace std::chrono_literals;

inline QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "client_session_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done` holds; false after the time-out (a
// safety net only: every wait is for something that is about to happen).
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s)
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

// Things that happened on other threads, in order. Waiting runs the event
// loop and looks again, so nothing is notified from the other thread.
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
    // Waits (running the event loop) until at least `count` items are there.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = 5s)
    {
        return PumpUntil([&] { return size() >= count; }, timeout);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_items;
};

// A handler that records the stanza's root and id, and the thread it ran on.
inline corvan::ResultHandler Recording(Recorder& recorder, const std::string& tag)
{
    return [&recorder, tag](CXmlDocument& doc) {
        std::wstring id;
        doc.GetRootNodeAttribute(L"id", id);
        recorder.add(tag + ":" + std::string(id.begin(), id.end()));
        return true;
    };
}

// Stands in for the application singleton.
class TestHost : public IClientHost {
public:
    TestHost()
    {
        m_events.Register(EVENT_LOGIN, [this](uint32_t sub, int32_t value) { return record(EVENT_LOGIN, sub, value); });
        m_events.Register(EVENT_LOGOUT, [this](uint32_t sub, int32_t value) { return record(EVENT_LOGOUT, sub, value); });
        SetClientHost(this);
    }
    ~TestHost() override
    {
        m_socket.Shutdown();
        SetClientHost(nullptr);
    }

    CEventSocket* GetEventSocket() override { return m_hasSocket ? &m_socket : nullptr; }
    CAppEvent* GetAppEvent() override { return &m_events; }
    int OnServerConnected() override
    {
        connected.add("connected");
        return 0;
    }
    int Login(const std::wstring& account, const std::wstring&, int presence, const std::wstring&, bool) override
    {
        logins.add(std::string(account.begin(), account.end()) + ":" + std::to_string(presence));
        return loginResult;
    }
    void HandleTranslatePacket(CXmlDocument& doc) override
    {
        std::wstring name;
        doc.GetRootNodeName(name);
        translated.add(std::string(name.begin(), name.end()));
    }

    int record(int group, uint32_t sub, int32_t value)
    {
        events.add(std::to_string(group) + "/" + std::to_string(sub) + "/" + std::to_string(value));
        return 0;
    }

    CEventSocket m_socket;
    CAppEvent m_events;
    bool m_hasSocket = true;
    int loginResult = 0;
    Recorder connected, logins, translated, events;
};

} // namespace sessiontest
