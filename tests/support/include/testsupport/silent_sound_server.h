// A stand-in for a desktop sound server that has stopped answering, as a
// stuck PulseAudio or PipeWire service does: it listens on a Unix socket
// (PULSE_SERVER=unix:<path>), accepts every connection, reads what the
// client sends and never answers. A client that reaches for it waits until
// its sound driver gives up and hangs up, or until HangUp. The server counts
// the connections and the hang-ups of its clients; tests order events by
// them ("stored while the sound connection was still held").
#pragma once

#include "testsupport/waits.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class SilentSoundServer {
public:
    explicit SilentSoundServer(const std::string& path)
    {
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        if (m_socket < 0 || path.size() >= sizeof where.sun_path)
            return;
        std::copy(path.begin(), path.end(), where.sun_path);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(m_socket, 128) != 0)
            return;
        m_listening = true;
        m_thread = std::thread([this] { serve(); });
    }
    ~SilentSoundServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_open)
            ::close(fd);
        if (m_socket >= 0)
            ::close(m_socket);
    }
    SilentSoundServer(const SilentSoundServer&) = delete;
    SilentSoundServer& operator=(const SilentSoundServer&) = delete;

    bool Listening() const { return m_listening; }
    // Connections accepted so far.
    int Connections() const
    {
        std::lock_guard lock(m_mutex);
        return m_accepted;
    }
    // Connections the client closed (its driver gave up waiting).
    int HungUpByClient() const
    {
        std::lock_guard lock(m_mutex);
        return m_clientHangUps;
    }
    // Until `count` connections were accepted; false after kSafetyWait.
    bool WaitConnections(int count) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kSafetyWait, [&] { return m_accepted >= count; });
    }
    // Closes every open connection: the clients waiting on them are let go.
    void HangUp() { m_hangUp = true; }

private:
    void serve()
    {
        while (!m_stop) {
            if (m_hangUp.exchange(false)) {
                for (int fd : m_open)
                    ::close(fd);
                m_open.clear();
            }
            std::vector<pollfd> ready{{m_socket, POLLIN, 0}};
            for (int fd : m_open)
                ready.push_back({fd, POLLIN, 0});
            if (::poll(ready.data(), ready.size(), 20) <= 0)
                continue;
            if (ready[0].revents & POLLIN) {
                const int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) {
                    m_open.push_back(connection);
                    std::lock_guard lock(m_mutex);
                    ++m_accepted;
                    m_changed.notify_all();
                }
            }
            for (size_t i = 1; i < ready.size(); ++i) {
                if (!(ready[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char bytes[4096];
                const ssize_t got = ::recv(ready[i].fd, bytes, sizeof bytes, MSG_DONTWAIT);
                if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR)))
                    continue; // read and left unanswered
                ::close(ready[i].fd);
                std::erase(m_open, ready[i].fd);
                std::lock_guard lock(m_mutex);
                ++m_clientHangUps;
                m_changed.notify_all();
            }
        }
    }

    int m_socket = -1;
    bool m_listening = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hangUp{false};
    std::vector<int> m_open; // the server thread's
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_accepted = 0;
    int m_clientHangUps = 0;
    std::thread m_thread;
};

} // namespace testsupport
