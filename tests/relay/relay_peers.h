// Loopback peers for the relay's tests: a local client that speaks frames,
// and a fake IM server that records what reaches it.
#pragma once

#include "common/frame.h"
#include "platform/socket.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "testsupport/waits.h"

namespace relaytest {

using namespace std::chrono_literals;

inline std::string frame(const std::string& body) { return BuildFrame(body); }

// A local client connection to the relay.
class Client {
public:
    explicit Client(uint16_t port)
        : m_fd(platform::ConnectTcp("127.0.0.1", port, testsupport::kSafetyWait))
    {
        if (m_fd)
            platform::SetNoDelay(m_fd.get());
    }
    // With a receive buffer as small as the system allows it, set before
    // connecting: a client that stops reading soon leaves the rest to the relay.
    Client(uint16_t port, int receiveBuffer)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            m_fd.reset();
        else
            platform::SetNoDelay(m_fd.get());
    }
    bool connected() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    bool sendRaw(const std::string& bytes) { return platform::SendAll(m_fd.get(), bytes.data(), bytes.size()); }
    bool send(const std::string& body) { return sendRaw(frame(body)); }

    // The next frame's body, or nullopt on time-out or close.
    std::optional<std::string> next(std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string body;
        for (;;) {
            if (m_parser.Next(body) == FrameParser::Result::Complete)
                return body;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            if (platform::PollFd(m_fd.get(), POLLIN, left) <= 0)
                return std::nullopt;
            char buf[4096];
            ssize_t n = ::recv(m_fd.get(), buf, sizeof buf, 0);
            if (n <= 0) {
                m_closed = true;
                return std::nullopt;
            }
            m_parser.Feed(buf, static_cast<size_t>(n));
        }
    }

    // True when the relay closed the connection within the time-out.
    bool closedWithin(std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_closed && std::chrono::steady_clock::now() < deadline)
            next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        return m_closed;
    }

    // Asks the relay for nothing and waits for nothing: a round trip through
    // a translate to ourselves proves earlier packets were handled.
    bool sync(const std::string& tag = "sync")
    {
        send("<services method=\"translate\"><body><![CDATA[<" + tag + "/>]]></body></services>");
        while (auto body = next()) {
            if (body->find("<" + tag) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    platform::UniqueFd m_fd;
    FrameParser m_parser;
    bool m_closed = false;
};

// A fake IM server: accepts any number of connections, records every frame
// body received, answers the imserver query with its own address, and can
// push frames to the latest connection.
class FakeServer {
public:
    FakeServer()
        : m_listener(platform::ListenTcp("127.0.0.1", 0))
    {
        m_port = platform::LocalPort(m_listener.get());
        m_thread = std::thread([this] { run(); });
    }
    ~FakeServer()
    {
        m_stop = true;
        ::shutdown(m_listener.get(), SHUT_RDWR);
        {
            std::lock_guard lock(m_mutex);
            for (auto& c : m_conns)
                ::shutdown(c.get(), SHUT_RDWR);
        }
        m_thread.join();
        for (auto& t : m_readers)
            t.join();
    }

    uint16_t port() const { return m_port; }

    // Waits for a received body containing `needle`.
    std::optional<std::string> waitFor(const std::string& needle, std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        std::unique_lock lock(m_mutex);
        std::optional<std::string> found;
        m_cv.wait_for(lock, timeout, [&] {
            for (const auto& b : m_bodies)
                if (b.find(needle) != std::string::npos) {
                    found = b;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Waits until `n` received bodies contain `needle`.
    bool waitCount(const std::string& needle, size_t n, std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] {
            size_t found = 0;
            for (const auto& b : m_bodies)
                found += b.find(needle) != std::string::npos;
            return found >= n;
        });
    }
    size_t count(const std::string& needle)
    {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        for (const auto& b : m_bodies)
            n += b.find(needle) != std::string::npos;
        return n;
    }
    size_t connections()
    {
        std::lock_guard lock(m_mutex);
        return m_accepted;
    }
    bool push(const std::string& body)
    {
        std::lock_guard lock(m_mutex);
        if (m_conns.empty())
            return false;
        // To the connection that authenticated last: the session's.
        int fd = m_authFd >= 0 ? m_authFd : m_conns.back().get();
        std::string f = frame(body);
        return platform::SendAll(fd, f.data(), f.size());
    }
    // The address reply names no type (only "error" makes it a refusal).
    void replyWithoutType() { m_typedReply = false; }
    void dropAll()
    {
        std::lock_guard lock(m_mutex);
        for (auto& c : m_conns)
            ::shutdown(c.get(), SHUT_RDWR);
    }

private:
    void run()
    {
        while (!m_stop) {
            int fd = ::accept(m_listener.get(), nullptr, nullptr);
            if (fd < 0)
                return;
            std::lock_guard lock(m_mutex);
            ++m_accepted;
            m_conns.emplace_back(fd);
            m_readers.emplace_back([this, fd] { read(fd); });
        }
    }
    void read(int fd)
    {
        FrameParser parser;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            parser.Feed(buf, static_cast<size_t>(n));
            std::string body;
            while (parser.Next(body) == FrameParser::Result::Complete) {
                if (body.find("type = \"imserver\"") != std::string::npos) {
                    std::string reply = frame(std::string(m_typedReply ? "<iq type=\"result\"" : "<iq") + " ip=\"127.0.0.1\" port=\""
                                              + std::to_string(m_port) + "\"/>");
                    platform::SendAll(fd, reply.data(), reply.size());
                }
                std::lock_guard lock(m_mutex);
                if (body.find("method=\"auth\"") != std::string::npos)
                    m_authFd = fd;
                m_bodies.push_back(body);
                m_cv.notify_all();
            }
        }
    }

    platform::UniqueFd m_listener;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_typedReply{true};
    std::thread m_thread;
    std::vector<std::thread> m_readers;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<platform::UniqueFd> m_conns;
    std::vector<std::string> m_bodies;
    size_t m_accepted = 0;
    int m_authFd = -1;
};

inline std::string login(const std::string& type, const std::string& jid, const std::string& pwd,
                         const std::string& ip, uint16_t port, const std::string& regmsg,
                         const std::string& distribute = "false", const std::string& loginid = "7")
{
    return "<services method=\"login\"><type>" + type + "</type><jid>" + jid + "</jid><pwd>" + pwd + "</pwd><ip>" + ip
           + "</ip><port>" + std::to_string(port) + "</port><pid>1</pid><loginid>" + loginid + "</loginid><regmsg>"
           + regmsg + "</regmsg><distribute>" + distribute + "</distribute><sso></sso></services>";
}

inline std::string translate(const std::string& inner)
{
    return "<services method=\"translate\"><body><![CDATA[" + inner + "]]></body></services>";
}

} // namespace relaytest
