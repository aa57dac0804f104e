// Thin POSIX socket helpers: an owned descriptor, connect with time-out,
// send-all, poll, name lookup, loopback listeners and the same-user check
// that every local service applies to its peers.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Owns one file descriptor; closes it on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Resolves a host name or literal address (IPv4 first). Empty on failure;
// then `resolverError`, when given, gets the resolver's code (for
// gai_strerror).
std::vector<sockaddr_storage> ResolveHost(const std::string& host, uint16_t port, int* resolverError = nullptr);

// Connects a TCP socket; the returned descriptor is blocking unless
// `nonBlocking`. Invalid on failure or time-out (errno tells which).
UniqueFd ConnectTcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                    bool nonBlocking = false);
// The same to addresses already resolved, tried in order within one time-out.
UniqueFd ConnectResolved(const std::vector<sockaddr_storage>& addresses, std::chrono::milliseconds timeout,
                         bool nonBlocking = false);

// The step at which ListenTcp failed on its last address tried.
enum class ListenFailure { None, Resolve, Socket, Bind, Listen };

// Listens on host:port (port 0 picks a free one); SO_REUSEADDR set. An
// empty host means loopback only; "0.0.0.0" or "::" listen everywhere.
// On failure errno says why and `failure`, when given, at which step.
UniqueFd ListenTcp(const std::string& host, uint16_t port, int backlog = 16, ListenFailure* failure = nullptr);
// The longest accept queue the system grants (net.core.somaxconn, else
// SOMAXCONN): a listener that many local peers reach at once uses it.
int SystemListenBacklog();
// Accepts one connection (close-on-exec, blocking). When the process has no
// descriptor left, `spare` (a descriptor kept open for this, on /dev/null)
// is given up to take the waiting peer and close it at once, so nobody is
// left in the backlog and a poll loop does not spin; -1 then, with errno
// EMFILE. Otherwise as accept4.
int AcceptConnection(int listener, UniqueFd& spare);
UniqueFd OpenSpareDescriptor();

// The port a bound socket listens on; 0 on failure.
uint16_t LocalPort(int fd);

bool SetNonBlocking(int fd, bool on);
void SetNoDelay(int fd);

// Sends every byte (retrying on EINTR and short writes; waits on EAGAIN).
// False when the connection failed.
bool SendAll(int fd, const void* data, size_t size);
bool SendAll(int fd, std::string_view data);

// Reads exactly `size` bytes; false on end of stream, error or time-out.
bool RecvAll(int fd, void* data, size_t size,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

// poll() on one descriptor; the returned revents, 0 on time-out, -1 on error.
int PollFd(int fd, short events, std::chrono::milliseconds timeout);

// Text form "a.b.c.d" of a socket's peer address and its port.
std::string PeerAddress(int fd, uint16_t* port = nullptr);

// The uid that owns the other end of a connected loopback TCP socket, or of
// a Unix socket (SO_PEERCRED). -1 when it cannot be told. A TCP peer is
// looked up with one socket-diagnostics query for the connection's four
// addresses; where the system cannot answer such queries, in
// /proc/net/tcp and tcp6.
long PeerUid(int fd);
// True only when the peer is known to be a process of this same user.
bool PeerIsSameUser(int fd);
// The decision itself, kept apart for tests: the /proc/net/tcp text, the
// connection's two ends, the uid to accept.
long FindSocketOwnerUid(std::string_view procNetTcp, const sockaddr_storage& local,
                        const sockaddr_storage& remote);
// The socket-diagnostics query alone (NETLINK_SOCK_DIAG): the owner of the
// TCP socket whose own end is `remote` and whose other end is `local`.
// -1 when no live socket has those ends; -2 when the query cannot be made.
long QuerySocketOwnerUid(const sockaddr_storage& local, const sockaddr_storage& remote);

// Unix domain sockets (the crash channel and other local channels).
UniqueFd ListenUnix(const std::string& path, int backlog = 8);
UniqueFd ConnectUnix(const std::string& path);

} // namespace platform
