// Pieces the client application tests share: a Qt event loop to run the
// windows and the socket layer on, a fake command port standing for the
// background service, and a fixture that gives every test a fresh program
// folder, a fresh application singleton and a main window whose observer
// records what it was told.
#pragma once

#include "app/main_window.h"
#include "app/sso_login.h"
#include "app/user_app.h"
#include "imtest/sample_org.h"
#include "imtest/scripted_server.h"
#include "platform/folders.h"
#include "platform/result_registry.h"
#include "platform/settings.h"
#include "platform/single_instance.h"
#include "platform/socket.h"
#include "platform/text.h"

#include "testsupport/event_loop.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

using namespace std::chrono_literals;

using testsupport::App;
using testsupport::PumpUntil;

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A loopback listener standing for the service's command port: it keeps
// every connection, collects the 516-byte packets each one sends, and can
// push bytes back on a connection.
class FakeCommandPort {
public:
    struct Packet {
        int connection;
        int16_t type;
        uint16_t length;
        std::string text;
    };

    FakeCommandPort() : m_listener(platform::ListenTcp("127.0.0.1", 0))
    {
        m_port = platform::LocalPort(m_listener.get());
        m_thread = std::thread([this] { acceptLoop(); });
    }
    ~FakeCommandPort()
    {
        m_stop.store(true);
        ::shutdown(m_listener.get(), SHUT_RDWR);
        {
            std::lock_guard lock(m_mutex);
            for (int fd : m_fds)
                ::shutdown(fd, SHUT_RDWR);
        }
        m_thread.join();
        for (auto& reader : m_readers)
            reader.join();
        for (int fd : m_fds)
            ::close(fd);
    }
    uint16_t port() const { return m_port; }

    bool waitPackets(size_t count, std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_packets.size() >= count; });
    }
    bool waitClosed(int connection, std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_closed.count(connection) > 0; });
    }
    std::vector<Packet> packets() const
    {
        std::lock_guard lock(m_mutex);
        return m_packets;
    }
    bool push(int connection, std::string_view bytes)
    {
        std::lock_guard lock(m_mutex);
        if (connection < 0 || connection >= static_cast<int>(m_fds.size()))
            return false;
        return platform::SendAll(m_fds[static_cast<size_t>(connection)], bytes);
    }
    // Stops answering: new connections are refused from now on.
    void closeListener() { ::shutdown(m_listener.get(), SHUT_RDWR); }

private:
    void acceptLoop()
    {
        while (!m_stop.load()) {
            const int fd = ::accept(m_listener.get(), nullptr, nullptr);
            if (fd < 0)
                return;
            std::lock_guard lock(m_mutex);
            const int connection = static_cast<int>(m_fds.size());
            m_fds.push_back(fd);
            m_readers.emplace_back([this, fd, connection] { readLoop(fd, connection); });
        }
    }
    void readLoop(int fd, int connection)
    {
        std::string buffer;
        char chunk[1024];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<size_t>(n));
            while (buffer.size() >= SERVICE_PACKET_SIZE) {
                Packet packet;
                packet.connection = connection;
                packet.type = static_cast<int16_t>(static_cast<uint8_t>(buffer[0]) | static_cast<uint8_t>(buffer[1]) << 8);
                packet.length = static_cast<uint16_t>(static_cast<uint8_t>(buffer[2]) | static_cast<uint8_t>(buffer[3]) << 8);
                packet.text = std::string(buffer.c_str() + 4);
                buffer.erase(0, SERVICE_PACKET_SIZE);
                std::lock_guard lock(m_mutex);
                m_packets.push_back(std::move(packet));
                m_cv.notify_all();
            }
        }
        std::lock_guard lock(m_mutex);
        m_closed.insert(connection);
        m_cv.notify_all();
    }

    platform::UniqueFd m_listener;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_readers;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<int> m_fds;
    std::vector<Packet> m_packets;
    std::set<int> m_closed;
};

// The local relay as the tray's link sees it: a loopback listener that takes
// every connection and keeps it open until the end (what is sent to it is
// left unread). Its port goes into the program settings ([relay] port).
class FakeRelay {
public:
    FakeRelay() : m_listener(platform::ListenTcp("127.0.0.1", 0))
    {
        m_port = platform::LocalPort(m_listener.get());
        m_thread = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                std::lock_guard lock(m_mutex);
                m_fds.push_back(fd);
            }
        });
    }
    ~FakeRelay()
    {
        ::shutdown(m_listener.get(), SHUT_RDWR);
        m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
    }
    uint16_t port() const { return m_port; }
    size_t connections() const
    {
        std::lock_guard lock(m_mutex);
        return m_fds.size();
    }

private:
    platform::UniqueFd m_listener;
    uint16_t m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<int> m_fds;
};

// A program folder in folder for a real OvikIM process: the client copied
// from the build, a stand-in service that exits at once, a home with its
// runtime folder and the shipped resources. The skin is the caller's.
inline void MakeClientProgramFolder(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "home" / "run");
    std::filesystem::permissions(folder / "home" / "run", std::filesystem::perms::owner_all);
    const std::string bin = std::getenv("OVIK_BIN_DIR");
    std::filesystem::copy_file(bin + "/OvikIM", folder / "OvikIM");
    std::ofstream(folder / "ovikservice") << "#!/bin/sh\nexit 0\n";
    ::chmod((folder / "ovikservice").c_str(), 0700);
    std::filesystem::create_directory_symlink(bin + "/res", folder / "res");
}

// A fresh program folder with an imset.ini naming the IM server, the
// service's lock held (so the client believes the service runs), the
// service's command port moved to a fake one, a fresh singleton and a main
// window that records its events and presence changes.
class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        m_cwd = std::filesystem::current_path();
        // A folder no other test has: one named after the process could be
        // left behind by an earlier process that had the same id and was
        // stopped before its tear-down, and its files then stand in the way.
        std::string pattern = (std::filesystem::temp_directory_path() / "client_app_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        std::filesystem::create_directories(m_folder / "home" / "run");
        std::filesystem::permissions(m_folder / "home" / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        // A home of its own, so tests running in parallel share no personal
        // folder and no lock.
        if (const char* home = std::getenv("OVIK_HOME"))
            m_oldHome = home;
        ::setenv("OVIK_HOME", (m_folder / "home").c_str(), 1);
        m_serviceLock = std::make_unique<platform::SingleInstanceLock>("ovikservice");
        platform::SetAppPath(platform::UTF82W(m_folder.string()));
        m_settings = (m_folder / "settings.ini").string();
        ::setenv("OVIK_SETTINGS", m_settings.c_str(), 1);
        WriteSettings();
        m_serviceLock->tryLock();
        SetMessageBoxHandler([this](const std::wstring& text, const std::wstring&, MessageBoxIcon, MessageBoxButtons) {
            std::lock_guard lock(m_mutex);
            m_boxes.push_back(platform::W2UTF8(text));
        });
    }

    void TearDown() override
    {
        if (m_window) {
            m_window->SignOut();
            m_window.reset();
        }
        CUserApp::Release();
        platform::UnRegAllResult();
        SetMessageBoxHandler({});
        m_serviceLock.reset();
        ::unsetenv("OVIK_SETTINGS");
        if (m_oldHome.empty())
            ::unsetenv("OVIK_HOME");
        else
            ::setenv("OVIK_HOME", m_oldHome.c_str(), 1);
        platform::ReloadSettings();
        platform::SetAppPath(L"");
        std::error_code ignored;
        std::filesystem::current_path(m_cwd, ignored);
        std::filesystem::remove_all(m_folder, ignored);
    }

    void WriteSettings()
    {
        std::ofstream(m_settings) << "[service]\ncommand_port=" << m_commandPort.port() << "\n[relay]\nport="
                                  << m_relay.port() << "\n";
        platform::ReloadSettings();
    }

    void WriteImset(uint16_t port, const std::string& host = "127.0.0.1")
    {
        std::ofstream(m_folder / "imset.ini") << "[IMSET]\nimserver=" << host << "\nimserverport=" << port << "\n";
    }

    // `server` serves the sample organisation, loaded into `organisation`,
    // and imset.ini names it. The organisation must outlive the server,
    // whose reader threads call into it.
    void ServeSample(imtest::SampleOrganisation& organisation, imtest::ScriptedServer& server)
    {
        std::string error;
        ASSERT_TRUE(organisation.Load(imtest::SampleOrganisation::DefaultFolder(), &error)) << error;
        organisation.Install(server);
        WriteImset(server.port());
    }

    // The singleton (reading imset.ini) and the main window.
    CUserApp* MakeApp()
    {
        CUserApp* app = CUserApp::Instance();
        m_window = std::make_unique<CMainWindowCore>();
        EXPECT_EQ(m_window->CreateWnd(), 0);
        m_window->AddObserver(RecordingObserver());
        return app;
    }

    // Signs alice in from the main window MakeApp made, against the server
    // imset.ini names, and waits until the sign-in is through (2011/0).
    void StartSignInAndWait()
    {
        ASSERT_TRUE(m_window->StartSignIn(L"alice", L"alice-pw", 1));
        ASSERT_TRUE(waitEvent("2011/0")) << ::testing::PrintToString(events());
    }

    // An observer that records a main window's events, presence changes,
    // service pushes and organisation parses for the accessors below.
    CMainWindowCore::Observer RecordingObserver()
    {
        CMainWindowCore::Observer observer;
        observer.loginEvent = [this](uint32_t subId, int32_t value) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::to_string(subId) + "/" + std::to_string(value));
        };
        observer.stateChanged = [this](int state) {
            std::lock_guard lock(m_mutex);
            m_states.push_back(state);
        };
        observer.servicePush = [this](const std::wstring& uid, bool known) {
            std::lock_guard lock(m_mutex);
            m_pushes.push_back(platform::W2UTF8(uid) + (known ? ":known" : ":unknown"));
        };
        observer.organisationParsed = [this] { m_organisationParsed.fetch_add(1); };
        return observer;
    }

    std::vector<std::string> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<int> states() const
    {
        std::lock_guard lock(m_mutex);
        return m_states;
    }
    std::vector<std::string> pushes() const
    {
        std::lock_guard lock(m_mutex);
        return m_pushes;
    }
    std::vector<std::string> boxes() const
    {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }
    bool hasEvent(const std::string& event) const
    {
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    bool waitEvent(const std::string& event, std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        return PumpUntil([&] { return hasEvent(event); }, timeout);
    }
    bool waitState(int state, std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        return PumpUntil(
            [&] {
                const auto all = states();
                return std::find(all.begin(), all.end(), state) != all.end();
            },
            timeout);
    }
    void clearRecords()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
        m_states.clear();
        m_boxes.clear();
    }

    // True once the organisation's parse has been reported (5875).
    bool waitOrganisation(std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        return PumpUntil([&] { return m_organisationParsed.load() > 0; }, timeout);
    }

    std::atomic<int> m_organisationParsed{0};
    std::filesystem::path m_cwd;
    std::filesystem::path m_folder;
    std::string m_settings;
    FakeCommandPort m_commandPort;
    FakeRelay m_relay;
    std::string m_oldHome;
    std::unique_ptr<platform::SingleInstanceLock> m_serviceLock;
    std::unique_ptr<CMainWindowCore> m_window;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<int> m_states;
    std::vector<std::string> m_pushes;
    std::vector<std::string> m_boxes;
};

} // namespace apptest
