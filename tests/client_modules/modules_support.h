// Pieces the module tests share: a Qt event loop to run windows and the
// socket layer on, a client session connected to the scripted IM server,
// and a stand-in dialog window that records the messages it receives.
#pragma once

#include "module/client_host.h"
#include "module/request.h"
#include "module/session.h"
#include "platform/result_registry.h"
#include "platform/winmsg.h"
#include "imtest/scripted_server.h"

#include "testsupport/event_loop.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <functional>
#include <string>
#include <vector>

namespace modtest {

using namespace std::chrono_literals;

using testsupport::App;
using testsupport::PumpUntil;

// Runs what is queued now (posted calls that are already due).
inline void Drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Stands in for the application singleton with a real session.
class SessionHost : public IClientHost {
public:
    SessionHost() { SetClientHost(this); }
    ~SessionHost() override
    {
        m_socket.Shutdown();
        SetClientHost(nullptr);
    }
    CEventSocket* GetEventSocket() override { return &m_socket; }
    int OnServerConnected() override
    {
        m_connected = true;
        return 0;
    }
    CEventSocket m_socket;
    bool m_connected = false;
};

// A scripted server with a client session connected to it.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        platform::UnRegAllResult();
        ASSERT_EQ(m_host.m_socket.Start(), 0);
        ASSERT_TRUE(m_host.m_socket.ConnectServer(L"127.0.0.1", m_server.port()));
        ASSERT_TRUE(PumpUntil([&] { return m_host.m_connected; }));
    }
    void TearDown() override { platform::UnRegAllResult(); }

    // The next stanza the client sent that matches; the event loop runs
    // meanwhile, since replies are handled on this thread.
    imtest::Stanza Expect(const imtest::Expect& expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (std::optional<imtest::Stanza> stanza = m_server.expect(expected, 10ms))
                return *stanza;
        }
        ADD_FAILURE() << "no stanza came";
        return {};
    }

    // Waits until every stanza the server sent so far has been handled and
    // the work its handler queued for this thread has run: the client reads
    // stanzas in order, so a marker stanza sent last is handled last.
    void Sync()
    {
        const int id = NextPacketId();
        auto done = std::make_shared<std::atomic<bool>>(false);
        ASSERT_EQ(RegIQResult(id, [done](CXmlDocument&) {
            done->store(true);
            return true;
        }), 0);
        ASSERT_TRUE(m_server.send("<iq type=\"ok\" id=\"" + std::to_string(id) + "\"/>"));
        ASSERT_TRUE(PumpUntil([&] { return done->load(); }));
        Drain();
    }

    imtest::ScriptedServer m_server;
    SessionHost m_host;
};

// A received window message.
struct Received {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

// A dialog window that records messages; what it keeps of each is up to the
// test's hook, which runs inside the window procedure.
class RecordingWindow : public platform::CWindowBase {
public:
    RecordingWindow() { CreateWindowHandle(); }
    ~RecordingWindow() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        received.push_back({message, wParam, lParam});
        if (hook)
            hook(message, wParam, lParam);
        return 0;
    }
    platform::WindowHandle handle() const { return GetSafeHwnd(); }
    std::vector<Received> received;
    std::function<void(uint32_t, uintptr_t, intptr_t)> hook;
};

} // namespace modtest
