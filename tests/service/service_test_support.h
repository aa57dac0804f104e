// Helpers for driving the service from tests: temporary folders, free ports,
// child processes with pipes, command packets and plain socket reads.
#pragma once

#include "servicepacket/command_packet.h"

#include "platform/socket.h"
#include "testsupport/ports.h"
#include "testsupport/waits.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace servicetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The longest any test waits for the other side; a safety net only.
constexpr auto kPatience = testsupport::kSafetyWait;

// Waits until `condition` holds, looking again every few milliseconds, at
// most the patience; whether it held.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds patience = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/oviksvctest.XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp");
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

using testsupport::FreePort;

// Reads until the peer closes or the time runs out.
inline std::string ReadUntilClosed(int fd, std::chrono::milliseconds patience = kPatience)
{
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + patience;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || platform::PollFd(fd, POLLIN, left) <= 0)
            break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// True when the peer closed the connection (and sent nothing more).
// True when the peer ended the connection within the patience: bytes it
// sent before are read past, and a reset (a peer that went with data of
// ours unread) counts as an end too.
inline bool ClosedByPeer(int fd, std::chrono::milliseconds patience = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || platform::PollFd(fd, POLLIN, left) <= 0)
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return true;
        if (n < 0)
            return errno == ECONNRESET;
    }
}

// Reads exactly `size` bytes or what came before the peer closed.
inline std::string ReadSome(int fd, size_t size)
{
    std::string out;
    char buffer[1024];
    while (out.size() < size) {
        if (platform::PollFd(fd, POLLIN, kPatience) <= 0)
            break;
        ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Connects to a loopback port, waiting for a program that is still starting.
inline platform::UniqueFd ConnectWhenUp(uint16_t port)
{
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        platform::UniqueFd fd = platform::ConnectTcp("127.0.0.1", port, 2000ms);
        if (fd || std::chrono::steady_clock::now() > deadline)
            return fd;
        std::this_thread::sleep_for(10ms); // the listener is not there yet
    }
}

// Sends one command packet on a new connection and returns the connection.
inline platform::UniqueFd SendPacket(uint16_t port, int16_t type, const std::string& text)
{
    platform::UniqueFd fd = ConnectWhenUp(port);
    if (fd)
        platform::SendAll(fd.get(), ovikservice::EncodeCommandPacket(type, text));
    return fd;
}

// A child process with its standard input and output on pipes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            bool replaced = false;
            for (const auto& x : extraEnv)
                replaced = replaced || entry.substr(0, entry.find('=')) == x.substr(0, x.find('='));
            if (!replaced)
                env.push_back(entry);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<std::string> args = argv;
        std::vector<char*> rawArgs, rawEnv;
        for (auto& a : args)
            rawArgs.push_back(a.data());
        rawArgs.push_back(nullptr);
        for (auto& e : env)
            rawEnv.push_back(e.data());
        rawEnv.push_back(nullptr);
        int rc = posix_spawn(&m_pid, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " + argv[0]);
    }
    ~Child()
    {
        closeInput();
        if (m_out >= 0)
            ::close(m_out);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }

    // One line of the child's output, without its line break; empty on
    // time-out or end of output.
    std::string readLine(std::chrono::milliseconds patience = kPatience)
    {
        auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || platform::PollFd(m_out, POLLIN, left) <= 0)
                return {};
            char chunk[4096];
            ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    void write(const std::string& bytes) { [[maybe_unused]] ssize_t n = ::write(m_in, bytes.data(), bytes.size()); }
    void closeInput()
    {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }

    // The exit code, 128 + signal when killed, -1 on time-out.
    int wait(std::chrono::milliseconds patience = kPatience)
    {
        // A process descriptor becomes readable when the child ends.
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
        if (pidfd >= 0) {
            int ready = platform::PollFd(pidfd, POLLIN, patience);
            ::close(pidfd);
            if (ready <= 0)
                return -1;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

} // namespace servicetest
