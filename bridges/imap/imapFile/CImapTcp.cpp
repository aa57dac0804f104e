/*
 * Opens an IPv4 connection, sends on the caller's thread and passes received bytes to a callback
 * on a thread of its own. Connect starts that thread and Close joins it; m_closing tells the
 * receive loop whether the end of the stream was asked for. The callbacks are set before the loop
 * gets past its first lock and cleared only after the join, so the loop calls them without holding
 * m_mutex.
 */
#include "imapFile/CImapTcp.h"

#include "imapFile/ImapLog.h"

#include "platform/socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vortel {

CImapTcp::~CImapTcp()
{
    Close();
}

bool CImapTcp::Connect(const std::string& address, uint16_t port, std::chrono::milliseconds timeout,
                       ReceiveFn onReceive, ClosedFn onClosed)
{
    // The earlier receive thread must be joined first: assigning to a std::thread that is still
    // joinable terminates the process.
    Close();
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        VORTEL_LOG(VORTEL_TCP_FILE, 0, 1, "connect error. errorCode = %d", EINVAL);
        return false;
    }
    platform::UniqueFd fd = platform::ConnectTcp(address, port, timeout);
    if (!fd.valid()) {
        VORTEL_LOG(VORTEL_TCP_FILE, 0, 1, "connect error. errorCode = %d", errno);
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_fd = fd.release();
    m_closing = false;
    m_onReceive = std::move(onReceive);
    m_onClosed = std::move(onClosed);
    m_thread = std::thread([this, fd = m_fd] { ReceiveLoop(fd); });
    m_receiveId = m_thread.get_id();
    return true;
}

bool CImapTcp::Send(std::string_view bytes)
{
    int fd;
    {
        // The lock covers only the reading of the descriptor, so a send that blocks does not keep
        // Close or Abort waiting for the mutex.
        std::lock_guard lock(m_mutex);
        fd = m_closing ? -1 : m_fd;
    }
    if (fd < 0) {
        VORTEL_LOG(VORTEL_TCP_FILE, 1, 1, "sock.error");
        return false;
    }
    // MSG_NOSIGNAL: a server that has gone away must not raise SIGPIPE in the host.
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            VORTEL_LOG(VORTEL_TCP_FILE, 1, 1, "sock.error");
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool CImapTcp::Close()
{
    std::thread thread;
    int fd;
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            return false;
        m_closing = true;
        fd = m_fd;
        // Moved out so that the join below runs without the mutex; ReceiveLoop needs it to read
        // m_closing, and joining under the lock would deadlock.
        thread = std::move(m_thread);
    }
    // Shutting down wakes the receive thread's recv; the descriptor is closed
    // only after that thread has ended, so no other file can take its number
    // while it still reads.
    ::shutdown(fd, SHUT_RDWR);
    if (thread.joinable())
        thread.join();
    std::lock_guard lock(m_mutex);
    ::close(fd);
    m_fd = -1;
    m_receiveId.store({});
    m_onReceive = nullptr;
    m_onClosed = nullptr;
    return true;
}

void CImapTcp::Abort()
{
    std::lock_guard lock(m_mutex);
    // m_closing stays false, which is what lets ReceiveLoop call m_onClosed; the descriptor
    // remains for Close to release.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

bool CImapTcp::IsConnected() const
{
    std::lock_guard lock(m_mutex);
    return m_fd >= 0 && !m_closing;
}

void CImapTcp::ReceiveLoop(int fd)
{
    {
        std::lock_guard lock(m_mutex); // Connect has finished setting up
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        m_onReceive(buffer, static_cast<size_t>(n));
    }
    bool closing;
    {
        // Copied out so that m_onClosed runs unlocked and may itself call IsConnected or Abort,
        // which take this mutex.
        std::lock_guard lock(m_mutex);
        closing = m_closing;
    }
    if (!closing && m_onClosed)
        m_onClosed();
}

} // namespace vortel
