#include "msn_tcp.h"

#include "platform/socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace quasel {

namespace {

constexpr std::chrono::milliseconds kConnectTimeout(15000);
// A server that stops reading for this long is treated as gone, so that a
// send never blocks the bridge for good.
constexpr std::chrono::milliseconds kSendTimeout(30000);

bool sendWithTimeout(int fd, std::string_view data)
{
    auto deadline = std::chrono::steady_clock::now() + kSendTimeout;
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            int events = platform::PollFd(fd, POLLOUT, left);
            if (events <= 0 || (events & (POLLERR | POLLHUP | POLLNVAL)))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

// State the receive thread shares with the owner, so that a thread the owner
// detached never touches the owner.
struct CMsnTcp::Shared {
    std::mutex sendMutex;           // keeps whole sends from interleaving
    ReceiveFunction receive;        // set before the thread starts, then only read by it
    platform::UniqueFd fd;            // set once by Connect, closed with the last reference
    std::atomic<bool> open{false};
    std::atomic<bool> stopped{false};
    std::atomic<int> rawFd{-1};     // for Close, which takes no lock
};

namespace {
// True on every receive thread: stopping a connection there must not wait
// for another receive thread, which may be waiting for this one.
thread_local bool t_onReceiveThread = false;
} // namespace

CMsnTcp::CMsnTcp() : m_shared(std::make_shared<Shared>()) {}

CMsnTcp::~CMsnTcp()
{
    Stop();
}

bool CMsnTcp::Connect(const std::string& host, uint16_t port, ReceiveFunction receive)
{
    if (m_shared->fd.valid())
        return false; // one connection per object
    // An empty host names no server (the resolver would take it for this
    // machine's own address).
    if (host.empty())
        return false;
    platform::UniqueFd fd = platform::ConnectTcp(host, port, kConnectTimeout);
    if (!fd.valid())
        return false;
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    platform::SetNoDelay(fd.get());
    m_shared->receive = std::move(receive);
    {
        std::lock_guard lock(m_shared->sendMutex);
        m_shared->fd = std::move(fd);
        m_shared->rawFd = m_shared->fd.get();
        m_shared->open = true;
    }
    m_thread = std::thread(&CMsnTcp::receiveLoop, m_shared);
    return true;
}

void CMsnTcp::receiveLoop(std::shared_ptr<Shared> shared)
{
    t_onReceiveThread = true;
    // Reads of at most 2047 bytes; the readers keep lines across reads.
    char buffer[2048];
    const int fd = shared->fd.get();
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || shared->stopped)
            break;
        try {
            shared->receive(buffer, static_cast<int>(n));
        } catch (...) {
            // A failing handler must not end the connection.
        }
    }
    shared->open = false;
    ::shutdown(fd, SHUT_RDWR);
    if (!shared->stopped) {
        try {
            shared->receive(nullptr, -1);
        } catch (...) {
        }
    }
}

bool CMsnTcp::Send(std::string_view data)
{
    std::lock_guard lock(m_shared->sendMutex);
    if (!m_shared->open)
        return false;
    if (!sendWithTimeout(m_shared->fd.get(), data)) {
        m_shared->open = false;
        ::shutdown(m_shared->fd.get(), SHUT_RDWR);
        return false;
    }
    return true;
}

void CMsnTcp::Close()
{
    // Without the send lock, so that it also ends a send that is stuck.
    m_shared->open = false;
    int fd = m_shared->rawFd;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void CMsnTcp::Stop()
{
    m_shared->stopped = true;
    Close();
    if (m_thread.joinable()) {
        // A receive thread (this connection's own or another's) lets the
        // thread end by itself once its current call returns.
        if (t_onReceiveThread)
            m_thread.detach();
        else
            m_thread.join();
    }
}

bool CMsnTcp::IsConnected() const
{
    return m_shared->open;
}

} // namespace quasel
