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

#include "testsupport/event_loop.h"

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

using testsupport::App;
using testsupport::PumpUntil;

// Things that happened on other threads, in order.
using Recorder = testsupport::Recorder;

// A handler that records the stanza's root and id, and the thread it ran on.
inline platform::ResultHandler Recording(Recorder& recorder, const std::string& tag)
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
