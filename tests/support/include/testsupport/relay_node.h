// A file-transfer relay node for tests: it accepts connections on a loopback
// port, reads each one's pairing request (a 22-byte head whose word at
// offset 16 is the key's length, then the key), and when two connections
// have presented the same key it answers both (status 0 and the key echoed)
// and joins them, copying bytes both ways until either side closes. A test
// can have the next pair broken off after a number of copied bytes, as a
// lost connection would. Everything stops in the destructor; every wait is
// bounded.
#pragma once

#include "testsupport/ports.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class RelayNode {
public:
    RelayNode()
    {
        m_port = FreePort();
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(m_port);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 8) != 0)
            m_port = 0;
        m_accepter = std::thread([this] { AcceptLoop(); });
    }
    ~RelayNode()
    {
        {
            std::lock_guard lock(m_holdMutex);
            m_stop = true;
            m_holdCv.notify_all();
        }
        m_accepter.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        for (std::thread& t : threads)
            t.join();
        ::close(m_listener);
        for (auto& [key, fd] : m_waiting)
            ::close(fd);
    }
    uint16_t port() const { return m_port; }
    // Pairs made so far, and the keys the connections presented.
    int pairs() const { return m_pairs.load(); }
    // The next pair is closed on both sides once this many bytes (both ways
    // together) have been copied; 0: never.
    void CutNextPairAfter(int64_t bytes) { m_cutAfter = bytes; }
    // Pairs broken off so far.
    int cuts() const { return m_cuts.load(); }
    // The next pair stops copying once this many bytes have been copied,
    // until Release (a stalled network); 0: never.
    void HoldNextPairAfter(int64_t bytes) { m_holdAfter = bytes; }
    void Release()
    {
        std::lock_guard lock(m_holdMutex);
        m_released = true;
        m_holdCv.notify_all();
    }
    // Pairs held now.
    int holding() const { return m_holding.load(); }
    std::vector<std::string> keys() const
    {
        std::lock_guard lock(m_mutex);
        return m_keys;
    }

private:
    static bool Wait(int fd, short events, const std::atomic<bool>& stop)
    {
        for (int i = 0; i < 200 && !stop; ++i) {  // at most 10 s
            pollfd p{fd, events, 0};
            int n = ::poll(&p, 1, 50);
            if (n > 0)
                return true;
            if (n < 0)
                return false;
        }
        return false;
    }
    static bool ReadAll(int fd, void* data, size_t count, const std::atomic<bool>& stop)
    {
        auto* p = static_cast<char*>(data);
        while (count > 0) {
            if (!Wait(fd, POLLIN, stop))
                return false;
            ssize_t n = ::recv(fd, p, count, 0);
            if (n <= 0)
                return false;
            p += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }
    static bool WriteAll(int fd, const void* data, size_t count)
    {
        auto* p = static_cast<const char*>(data);
        while (count > 0) {
            ssize_t n = ::send(fd, p, count, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            p += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    void AcceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(m_mutex);
            m_threads.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd)
    {
        unsigned char head[22];
        if (!ReadAll(fd, head, sizeof head, m_stop)) {
            ::close(fd);
            return;
        }
        uint32_t n = head[16] | (head[17] << 8) | (head[18] << 16) | (static_cast<uint32_t>(head[19]) << 24);
        std::string key(n > 4096 ? 0 : n, '\0');
        if (n > 4096 || !ReadAll(fd, key.data(), key.size(), m_stop)) {
            ::close(fd);
            return;
        }
        int partner = -1;
        {
            std::lock_guard lock(m_mutex);
            m_keys.push_back(key);
            auto it = m_waiting.find(key);
            if (it == m_waiting.end()) {
                m_waiting[key] = fd;
                return;  // the second connection with this key does the joining
            }
            partner = it->second;
            m_waiting.erase(it);
        }
        unsigned char reply[12] = {7, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};
        for (int side : {partner, fd})
            if (!WriteAll(side, reply, sizeof reply) || !WriteAll(side, key.data(), key.size())) {
                ::close(partner);
                ::close(fd);
                return;
            }
        ++m_pairs;
        Join(partner, fd);
    }

    // Copies both ways until a side closes or the node stops.
    void Join(int a, int b)
    {
        char buffer[65536];
        int64_t left = m_cutAfter.exchange(0);
        const bool cut = left > 0;
        int64_t holdLeft = m_holdAfter.exchange(0);
        bool hold = holdLeft > 0;
        while (!m_stop) {
            if (hold && holdLeft <= 0) {
                ++m_holding;
                {
                    // Bounded like every other wait of the node.
                    std::unique_lock lock(m_holdMutex);
                    m_holdCv.wait_for(lock, std::chrono::seconds(20), [this] { return m_released || m_stop; });
                }
                --m_holding;
                hold = false;
            }
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            int n = ::poll(p, 2, 50);
            if (n < 0)
                break;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                size_t room = cut ? static_cast<size_t>(std::min<int64_t>(left, sizeof buffer)) : sizeof buffer;
                if (hold)
                    room = std::min(room, static_cast<size_t>(holdLeft));
                ssize_t got = ::recv(p[i].fd, buffer, room, 0);
                closed = got <= 0 || !WriteAll(p[1 - i].fd, buffer, static_cast<size_t>(got));
                if (hold)
                    holdLeft -= got;
                if (!closed && cut && (left -= got) <= 0) {
                    ++m_cuts;
                    closed = true;
                }
            }
            if (closed)
                break;
        }
        ::close(a);
        ::close(b);
    }

    uint16_t m_port = 0;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_pairs{0};
    std::atomic<int64_t> m_cutAfter{0};
    std::atomic<int> m_cuts{0};
    std::atomic<int64_t> m_holdAfter{0};
    bool m_released = false; // under m_holdMutex
    std::mutex m_holdMutex;
    std::condition_variable m_holdCv;
    std::atomic<int> m_holding{0};
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_waiting;
    std::vector<std::string> m_keys;
    std::vector<std::thread> m_threads;
    std::thread m_accepter;
};

} // namespace testsupport
