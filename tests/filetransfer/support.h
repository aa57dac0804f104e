// Shared pieces of the engine's tests: a sink that records every event and
// lets a test wait for one, connected socket pairs of both kinds, a scripted
// raw peer that speaks the stream by hand, and file helpers.
#pragma once

#include "engine.h"
#include "filetransfer/ferrin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace ferrintest {

constexpr auto kSafety = std::chrono::seconds(60);  // only a safety net

class Sink : public IFileTransEvent {
public:
    int OnDataSent(int id, int64_t zero, int64_t bytes) override { return note([&] { sent[id] += bytes; zeros |= zero; }); }
    int OnDataReceived(int id, int64_t zero, int64_t bytes) override
    {
        note([&] { received[id] += bytes; ++chunks[id]; zeros |= zero; });
        std::unique_lock lock(m_mutex);
        if (gate) {
            ++gateWaiting;
            m_cv.notify_all();
            m_cv.wait(lock, [&] { return !gate; });
        }
        return 0;
    }
    int OnDataWritten(int id, int64_t zero, int64_t bytes) override { return note([&] { written[id] += bytes; zeros |= zero; }); }
    int OnRecvComplete(int id) override { return note([&] { ++complete[id]; }); }
    int OnTransferError(int id, int code) override { return note([&] { errors.emplace_back(id, code); }); }
    int OnResumeOffset(int id, int64_t bytes) override { return note([&] { resume[id] = bytes; }); }
    int OnOpenFileFailed(int id, int code) override { return note([&] { openFailed.emplace_back(id, code); }); }

    // Waits until pred (called under the sink's lock) holds.
    bool waitFor(const std::function<bool()>& pred)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kSafety, pred);
    }
    template <typename F> auto locked(F f)
    {
        std::lock_guard lock(m_mutex);
        return f();
    }
    // While closed, OnDataReceived holds the parser thread until opened again.
    void closeGate() { std::lock_guard lock(m_mutex); gate = true; }
    void openGate() { std::lock_guard lock(m_mutex); gate = false; m_cv.notify_all(); }

    std::map<int, int64_t> sent, received, written, resume;
    std::map<int, int> chunks, complete;
    std::vector<std::pair<int, int>> errors, openFailed;
    int64_t zeros = 0;
    bool gate = false;
    int gateWaiting = 0;

private:
    template <typename F> int note(F f)
    {
        std::lock_guard lock(m_mutex);
        f();
        m_cv.notify_all();
        return 0;
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

enum class Transport { SocketPair, Tcp };

inline std::pair<int, int> connectedPair(Transport t)
{
    if (t == Transport::SocketPair) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        return {sv[0], sv[1]};
    }
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {client, server};
}

// The running test's name, usable in file names. Resume records of all
// tests share one folder and are named after the target's base name, so
// targets carry this to keep tests that run in parallel apart.
inline std::string testName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name;
}

// A fresh folder per test below the test home.
inline fs::path testFolder()
{
    const char* home = std::getenv("OVIK_HOME");
    std::string name = testName();
    fs::path dir = fs::path(home ? home : "/tmp") / "ferrin-tests" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline std::string patternBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    std::mt19937 rng(seed);
    for (auto& c : bytes)
        c = char(rng());
    return bytes;
}

inline void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the engine's log file got after `mark` bytes (all of it when the
// file rolled over meanwhile).
inline std::string logAfter(const std::string& log, size_t mark)
{
    const std::string all = readFile(log);
    return all.size() >= mark ? all.substr(mark) : all;
}

// One end of a connection spoken by hand.
class RawPeer {
public:
    explicit RawPeer(int fd) : m_fd(fd) {}
    ~RawPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // False when the engine closed the connection before taking it all
    // (it may refuse a packet from its header alone).
    bool send(const ferrin::StreamHeader& h, const std::string& payload = {})
    {
        uint8_t head[ferrin::kHeaderSize];
        ferrin::encodeHeader(h, head);
        std::string bytes(reinterpret_cast<char*>(head), sizeof head);
        bytes += payload;
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    // The next packet the engine sent; false on end of stream or time-out.
    bool receive(ferrin::StreamHeader& h, std::string* payload = nullptr)
    {
        std::string head;
        if (!readExactly(ferrin::kHeaderSize, head))
            return false;
        h = ferrin::decodeHeader(reinterpret_cast<const uint8_t*>(head.data()));
        std::string body;
        if (h.type == ferrin::file_data && !readExactly(h.length, body))
            return false;
        if (payload)
            *payload = body;
        return true;
    }
    // Reads until the engine closes its end; true when it did.
    bool seesEnd()
    {
        ferrin::StreamHeader h;
        while (receive(h)) {
        }
        return m_eof;
    }
    void close()
    {
        ::close(m_fd);
        m_fd = -1;
    }

private:
    bool readExactly(size_t n, std::string& out)
    {
        out.clear();
        while (out.size() < n) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(std::chrono::milliseconds(kSafety).count())) <= 0)
                return false;
            char buf[65536];
            ssize_t got = ::recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) {
                m_eof = true;
                return false;
            }
            out.append(buf, size_t(got));
        }
        return true;
    }
    int m_fd;
    bool m_eof = false;
};

} // namespace ferrintest
