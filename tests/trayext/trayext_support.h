// Fixtures of the tray extension's tests: counted icons, a recorded tray, a
// relay started in-process and a plain frame-speaking client of it.
#pragma once

#include "common/frame.h"
#include "platform/socket.h"
#include "relay/relay.h"

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include "testsupport/waits.h"

namespace trayexttest {

using namespace std::chrono_literals;

// The translate envelope as the relay's clients write it.
inline std::string Translate(const std::string& inner)
{
    return "<services method=\"translate\"><body><![CDATA[" + inner + "]]></body></services>";
}

inline std::string LocalLogin(const std::string& regmsg)
{
    return "<services method=\"login\"><type>tip</type><jid>jid</jid><pwd>x</pwd><ip></ip><port>0</port>"
           "<pid>1</pid><loginid>1</loginid><regmsg>" + regmsg + "</regmsg></services>";
}

// A client of the relay (or the far end of a link under test) that speaks
// frames. One thread.
class FrameClient {
public:
    FrameClient() = default;
    explicit FrameClient(uint16_t port) : m_fd(platform::ConnectTcp("127.0.0.1", port, testsupport::kSafetyWait)) {}
    explicit FrameClient(platform::UniqueFd fd) : m_fd(std::move(fd)) {}

    bool connected() const { return m_fd.valid(); }
    bool sendRaw(const std::string& bytes) { return platform::SendAll(m_fd.get(), bytes.data(), bytes.size()); }
    bool send(const std::string& body) { return sendRaw(BuildFrame(body)); }

    std::optional<std::string> next(std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string body;
        for (;;) {
            if (m_parser.Next(body) == FrameParser::Result::Complete)
                return body;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || platform::PollFd(m_fd.get(), POLLIN, left) <= 0)
                return std::nullopt;
            char buf[4096];
            ssize_t n = ::recv(m_fd.get(), buf, sizeof buf, 0);
            if (n <= 0)
                return std::nullopt;
            m_parser.Feed(buf, static_cast<size_t>(n));
        }
    }

    // Logs in locally and waits until the relay has taken the login: a
    // translate to a word only this client registered comes back.
    void login(const std::string& regmsg, const std::string& token)
    {
        ASSERT_TRUE(send(LocalLogin(regmsg + ":" + token)));
        ASSERT_TRUE(send(Translate("<" + token + "/>")));
        auto echo = next();
        ASSERT_TRUE(echo);
        ASSERT_EQ(*echo, "<" + token + "/>");
    }

private:
    platform::UniqueFd m_fd;
    FrameParser m_parser;
};

// The relay in this process on a free port.
class RelayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        brisel::RelayOptions options;
        options.port = 0;
        // One log a test process: the groups of these tests run side by side,
        // and two relays cutting one file would meet.
        options.logPath =
            std::string(std::getenv("OVIK_HOME")) + "/Brisel-trayext-" + std::to_string(::getpid()) + ".txt";
        ASSERT_TRUE(brisel::StartRelay(options));
        port = brisel::RelayPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override { brisel::StopRelay(); }

    uint16_t port = 0;
};

// Waits for a condition that another thread makes true.
class Waiter {
public:
    void notify()
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_cv.notify_all();
    }
    bool waitCount(int n, std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_count >= n; });
    }
    int count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
};

} // namespace trayexttest
