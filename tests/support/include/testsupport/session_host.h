// Stands in for the application singleton in tests that sign a real session
// in to the scripted server: it owns the session's socket and the event
// table, and records that the connection came up.
#pragma once

#include "event/app_event.h"
#include "module/client_host.h"
#include "module/session.h"

#include <atomic>
#include <string>

namespace testsupport {

class SessionHost : public IClientHost {
public:
    SessionHost() { SetClientHost(this); }
    ~SessionHost() override
    {
        m_socket.Shutdown();
        SetClientHost(nullptr);
    }
    CEventSocket* GetEventSocket() override { return &m_socket; }
    CAppEvent* GetAppEvent() override { return &m_events; }
    int OnServerConnected() override
    {
        connected = true;
        return 0;
    }
    int Login(const std::wstring&, const std::wstring&, int, const std::wstring&, bool) override { return 0; }
    void HandleTranslatePacket(CXmlDocument&) override {}

    CEventSocket m_socket;
    CAppEvent m_events;
    std::atomic<bool> connected{false};
};

} // namespace testsupport
