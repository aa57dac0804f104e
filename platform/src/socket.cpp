/*
 * Opens, accepts and uses TCP and Unix stream sockets, and finds out which user owns the other end
 * of a connection. A name becomes a list of addresses that the connect and listen functions try in
 * turn until one works. New sockets are held in UniqueFd, so an early return or a skipped address
 * closes them. Timed waits go through PollFd, against a deadline fixed at the start. The owner
 * check asks the kernel over netlink first and searches the text tables under /proc/net when that
 * query could not be carried out.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A deadline already passed gives 0, so poll returns at once; a negative number would make it wait
// for ever.
int remainingMs(SteadyClock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

// One end of a TCP connection in a comparable form: IPv4 addresses are kept
// as IPv4-mapped IPv6 so a v4 socket and a dual-stack one match each other.
struct Endpoint {
    // Bytes in network order, as in in6_addr.
    std::array<uint8_t, 16> addr{};
    // Host byte order, so toEndpoint converts with ntohs and the parsed /proc value is used as it
    // is.
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// Builds ::ffff:a.b.c.d: ten zero bytes, two of 0xff, then the four address bytes, which must
// already be in network order.
void mapV4(Endpoint& e, const void* v4)
{
    e.addr.fill(0);
    e.addr[10] = 0xff;
    e.addr[11] = 0xff;
    std::memcpy(e.addr.data() + 12, v4, 4);
}

// Returns false for a family other than IPv4 and IPv6 and then leaves e as it was.
bool toEndpoint(const sockaddr_storage& ss, Endpoint& e)
{
    if (ss.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        mapV4(e, &in->sin_addr);
        e.port = ntohs(in->sin_port);
        return true;
    }
    if (ss.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        // An IPv4-mapped address already has the form mapV4 builds, so it needs no special case.
        std::memcpy(e.addr.data(), &in6->sin6_addr, 16);
        e.port = ntohs(in6->sin6_port);
        return true;
    }
    return false;
}

// Parses "HEX:PORT" of /proc/net/tcp{,6}. The kernel prints the address as
// 32-bit words in the machine's own byte order, so each word is copied back
// as a native integer.
bool parseProcEndpoint(std::string_view text, Endpoint& e)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view hex = text.substr(0, colon);
    std::string_view port = text.substr(colon + 1);
    // 8 digits are one IPv4 word and 32 are four IPv6 words. At most four port digits keep the
    // value within 16 bits, and no piece passed to word is longer than the 8 digits a uint32_t can
    // hold.
    if ((hex.size() != 8 && hex.size() != 32) || port.empty() || port.size() > 4)
        return false;
    auto word = [](std::string_view s, uint32_t& out) {
        out = 0;
        for (char c : s) {
            int v;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else return false;
            out = out << 4 | static_cast<uint32_t>(v);
        }
        return true;
    };
    uint32_t p;
    if (!word(port, p))
        return false;
    e.port = static_cast<uint16_t>(p);
    if (hex.size() == 8) {
        uint32_t w;
        if (!word(hex, w))
            return false;
        mapV4(e, &w);
        return true;
    }
    // The four words stand in address order; only the bytes inside each word follow the machine's
    // order.
    for (size_t i = 0; i < 4; ++i) {
        uint32_t w;
        if (!word(hex.substr(i * 8, 8), w))
            return false;
        std::memcpy(e.addr.data() + i * 4, &w, 4);
    }
    return true;
}

// Streams to the end instead of asking for the size first, because files under /proc report a size
// of 0. A file that cannot be opened gives an empty string.
std::string readWhole(const char* path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool fillUnixAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path must leave room for the closing zero that memset has already put there. An empty
    // path is refused too, since a leading zero byte would mean a Linux abstract name rather than
    // a file.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

} // namespace

// Closes the descriptor held so far before taking the new one, so fd must not be the one already
// held.
void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

// Returns stream addresses with the port filled in, or an empty list on failure. resolverError
// receives a getaddrinfo code, not an errno value, and is written only when both lookups fail.
std::vector<sockaddr_storage> ResolveHost(const std::string& host, uint16_t port, int* resolverError)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    // A null node without AI_PASSIVE means loopback, so an empty host connects to, or listens on,
    // this machine alone.
    int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // AI_ADDRCONFIG refuses loopback names on machines without any
        // configured address; try once more without it.
        hints.ai_flags = 0;
        rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
        if (rc != 0) {
            if (resolverError)
                *resolverError = rc;
            return {};
        }
    }
    // IPv4 addresses are tried before the others; within each group the resolver's order is kept.
    std::vector<sockaddr_storage> v4, v6;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        sockaddr_storage ss{};
        std::memcpy(&ss, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof ss));
        (ai->ai_family == AF_INET ? v4 : v6).push_back(ss);
    }
    ::freeaddrinfo(list);
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

UniqueFd ConnectTcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                    bool nonBlocking)
{
    // The time limit starts inside ConnectResolved, so the name lookup is not counted in it. A
    // failed lookup arrives there as an empty list and ends as EHOSTUNREACH.
    return ConnectResolved(ResolveHost(host, port), timeout, nonBlocking);
}

// Returns the first connection that succeeds. One deadline covers the whole list: with a 5 s
// timeout and a first address that fails after 1 s, the next has 4 s left. A negative timeout
// waits without limit. On failure the result is empty and errno holds the reason of the last
// address tried.
UniqueFd ConnectResolved(const std::vector<sockaddr_storage>& addresses, std::chrono::milliseconds timeout,
                         bool nonBlocking)
{
    if (addresses.empty()) {
        errno = EHOSTUNREACH;
        return {};
    }
    auto deadline = SteadyClock::now() + timeout;
    int lastError = ECONNREFUSED;
    for (const auto& ss : addresses) {
        // Non-blocking from the start, even for a caller who wants a blocking socket, so that
        // connect returns at once and the wait can be bounded by PollFd.
        UniqueFd fd(::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) {
            lastError = errno;
            continue;
        }
        socklen_t len = ss.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        int rc;
        do {
            rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len);
        } while (rc != 0 && errno == EINTR);
        // EINPROGRESS means the attempt has started and is waited for below; other errors move on
        // to the next address.
        if (rc != 0 && errno != EINPROGRESS) {
            lastError = errno;
            continue;
        }
        if (rc != 0) {
            // A negative timeout is passed on as it is, because remainingMs would turn it into 0
            // and end the wait at once.
            int r = PollFd(fd.get(), POLLOUT,
                           timeout.count() < 0 ? timeout : std::chrono::milliseconds(remainingMs(deadline)));
            // The shared deadline is used up, so the remaining addresses are not tried.
            if (r == 0) {
                errno = ETIMEDOUT;
                return {};
            }
            // Being writable only says that the attempt is over. SO_ERROR says how it ended, with
            // 0 for success.
            int soError = 0;
            socklen_t soLen = sizeof soError;
            if (r < 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &soLen) != 0) {
                lastError = errno;
                continue;
            }
            if (soError != 0) {
                lastError = soError;
                continue;
            }
        }
        if (!nonBlocking)
            SetNonBlocking(fd.get(), false);
        return fd;
    }
    errno = lastError;
    return {};
}

// Listens on the first address that works, not on each one the name has. When none does, failure
// names the step at which the last address stopped, or Resolve if the lookup gave no address at
// all.
UniqueFd ListenTcp(const std::string& host, uint16_t port, int backlog, ListenFailure* failure)
{
    // errno tells the caller why, as after a failed connect.
    int lastError = EADDRNOTAVAIL;
    ListenFailure step = ListenFailure::Resolve;
    for (const auto& ss : ResolveHost(host, port)) {
        UniqueFd fd(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) {
            lastError = errno;
            step = ListenFailure::Socket;
            continue;
        }
        // Lets a restarted program bind its port again while old connections on it are still in
        // TIME_WAIT.
        int one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        socklen_t len = ss.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
            lastError = errno;
            step = ListenFailure::Bind;
            continue;
        }
        if (::listen(fd.get(), backlog) != 0) {
            lastError = errno;
            step = ListenFailure::Listen;
            continue;
        }
        if (failure)
            *failure = ListenFailure::None;
        return fd;
    }
    if (failure)
        *failure = step;
    errno = lastError;
    return {};
}

// Accepts one connection. When descriptors run out, the waiting connection would stay queued and
// keep the listener readable, so a poll loop would spin. The spare is given up to make room, the
// connection is accepted and closed, and the spare is opened again.
int AcceptConnection(int listener, UniqueFd& spare)
{
    int fd;
    do {
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // Success, other errors and a shortage without a spare go straight back to the caller, with
    // errno from accept4.
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !spare)
        return fd;
    spare.reset();
    int shed = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (shed >= 0)
        ::close(shed);
    // If this open fails, spare stays empty and the next shortage is reported without shedding a
    // connection.
    spare = OpenSpareDescriptor();
    // The calls above may have changed errno. ENFILE is reported as EMFILE too, so the caller has
    // one value to test after shedding.
    errno = EMFILE;
    return -1;
}

UniqueFd OpenSpareDescriptor() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

// Parses the leading digits, so "4096\n" gives 4096. An unreadable file, a zero or a number too
// large gives SOMAXCONN.
int SystemListenBacklog()
{
    std::string text = readWhole("/proc/sys/net/core/somaxconn");
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // Tested before multiplying: the largest value let through, 100000000, grows to at most
        // 1000000009, which fits an int.
        if (value > 100000000)
            return SOMAXCONN;
        value = value * 10 + (c - '0');
    }
    return value > 0 ? value : SOMAXCONN;
}

// Gives the port in host order, which is how to learn the one the system picked after binding port
// 0. Returns 0 on failure or for a socket that is not IP.
uint16_t LocalPort(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return 0;
    Endpoint e;
    return toEndpoint(ss, e) ? e.port : 0;
}

bool SetNonBlocking(int fd, bool on)
{
    // The current flags are read first because F_SETFL replaces the whole set.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

void SetNoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Returns once everything is handed to the system, even on a non-blocking descriptor. After false,
// part of the data may already be gone, and how much is not reported. A size of 0 succeeds without
// touching fd.
bool SendAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    bool isSocket = true;
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process.
        ssize_t n = isSocket ? ::send(fd, p, size, MSG_NOSIGNAL) : ::write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOTSOCK && isSocket) {
            isSocket = false;   // a pipe or file: plain write
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full buffer is waited out with no time limit, so a peer that stops reading can
            // hold the caller here.
            if (PollFd(fd, POLLOUT, std::chrono::milliseconds(-1)) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool SendAll(int fd, std::string_view data) { return SendAll(fd, data.data(), data.size()); }

// Succeeds only when exactly size bytes have arrived. The timeout covers the whole read: with 1000
// ms and a first piece after 700 ms, 300 ms remain for the rest. On failure data may be partly
// filled.
bool RecvAll(int fd, void* data, size_t size, std::chrono::milliseconds timeout)
{
    auto* p = static_cast<char*>(data);
    const bool forever = timeout.count() < 0;
    auto deadline = SteadyClock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
    bool isSocket = true;
    while (size > 0) {
        int r = PollFd(fd, POLLIN, forever ? std::chrono::milliseconds(-1)
                                           : std::chrono::milliseconds(remainingMs(deadline)));
        if (r == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (r < 0)
            return false;
        // PollFd also returns a positive value for a hang-up or an error; the read then delivers
        // what is left or reports the cause.
        ssize_t n = isSocket ? ::recv(fd, p, size, 0) : ::read(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        // A read of 0 bytes does not set errno, so the caller cannot take a reason from it here.
        if (n == 0)
            return false;   // end of stream
        // Readiness can turn out to be false; the loop waits again with the time that is left.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        if (errno == ENOTSOCK && isSocket) {
            isSocket = false;
            continue;
        }
        return false;
    }
    return true;
}

// Returns the events that occurred, 0 on timeout or -1 on error. The events may be POLLERR,
// POLLHUP or POLLNVAL without having been asked for, so a positive result alone does not mean that
// fd is usable.
int PollFd(int fd, short events, std::chrono::milliseconds timeout)
{
    const bool forever = timeout.count() < 0;
    auto deadline = SteadyClock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
    for (;;) {
        pollfd p{fd, events, 0};
        // The remaining time is worked out anew after each signal: a 1000 ms wait interrupted
        // after 400 ms goes on for 600 ms.
        int r = ::poll(&p, 1, forever ? -1 : remainingMs(deadline));
        if (r > 0)
            return p.revents;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// Gives the peer's address as text and, if port is not null, its port in host order. On failure,
// or for a socket that is not IP, the text is empty and port is left unchanged.
std::string PeerAddress(int fd, uint16_t* port)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        if (port)
            *port = ntohs(in->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            ::inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        if (port)
            *port = ntohs(in6->sin6_port);
    } else {
        return {};
    }
    return text;
}

// Searches the text of a /proc/net/tcp or tcp6 table for the peer's socket and returns its uid, or
// -1 if there is no match. It finds only peers on this machine, whose sockets the table lists.
long FindSocketOwnerUid(std::string_view procNetTcp, const sockaddr_storage& local,
                        const sockaddr_storage& remote)
{
    // The peer's socket is the entry whose own (local) end is our remote end
    // and whose remote end is our local end.
    Endpoint ourLocal, ourRemote;
    if (!toEndpoint(local, ourLocal) || !toEndpoint(remote, ourRemote))
        return -1;

    size_t pos = 0;
    while (pos < procNetTcp.size()) {
        size_t eol = procNetTcp.find('\n', pos);
        std::string_view line = procNetTcp.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        // Moved on before the line is examined, so that each continue below goes to the next line.
        // A last line without a newline is still read.
        pos = eol == std::string_view::npos ? procNetTcp.size() : eol + 1;

        // Columns: sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        std::vector<std::string_view> cols;
        size_t i = 0;
        // Stops after eight columns, as the uid at index 7 is the last one needed.
        while (i < line.size() && cols.size() < 8) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                ++i;
            if (i > start)
                cols.push_back(line.substr(start, i - start));
        }
        if (cols.size() < 8)
            continue;   // the heading or a cut line
        Endpoint entryLocal, entryRemote;
        // The table's heading also ends here, as "local_address" holds no colon.
        if (!parseProcEndpoint(cols[1], entryLocal) || !parseProcEndpoint(cols[2], entryRemote))
            continue;
        // Listening (0A) and TIME_WAIT (06) entries belong to no live peer.
        if (cols[3] == "0A" || cols[3] == "06")
            continue;
        // The ends are crossed: if our socket is port 8080 with peer 40000, the peer's entry has
        // local port 40000 and remote port 8080. Our own entry has them the other way round and is
        // passed over.
        if (!(entryLocal == ourRemote && entryRemote == ourLocal))
            continue;
        std::string_view uid = cols[7];
        // Ten digits hold the largest 32-bit uid, 4294967295. With a 64-bit long, stol cannot
        // throw on text that passes.
        if (uid.empty() || uid.size() > 10 || !std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return -1;
        return std::stol(std::string(uid));
    }
    return -1;
}

// Asks the kernel for the peer's socket by its two ends. Returns the uid, -1 when there is no live
// peer socket here, or -2 when the question could not be answered; PeerUid tries the /proc tables
// only after -2.
long QuerySocketOwnerUid(const sockaddr_storage& local, const sockaddr_storage& remote)
{
    Endpoint ourLocal, ourRemote;
    if (!toEndpoint(local, ourLocal) || !toEndpoint(remote, ourRemote))
        return -1;
    UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl)
        return -2;
    // Netlink expects the request right behind its header, and both go out in one send. Fields not
    // set below stay zero.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST; // one exact socket, not a dump
    query.header.nlmsg_seq = 1;
    // Both ends IPv4 (or IPv4-mapped): the IPv4 lookup also finds a
    // dual-stack peer socket, which the kernel files under its IPv4 ends.
    const bool v4 = IN6_IS_ADDR_V4MAPPED(reinterpret_cast<const in6_addr*>(ourLocal.addr.data()))
                    && IN6_IS_ADDR_V4MAPPED(reinterpret_cast<const in6_addr*>(ourRemote.addr.data()));
    query.request.sdiag_family = v4 ? AF_INET : AF_INET6;
    query.request.sdiag_protocol = IPPROTO_TCP;
    // No state is filtered out here; the state is judged from the reply.
    query.request.idiag_states = ~0u;
    // The peer's socket: its own end is our remote end.
    query.request.id.idiag_sport = htons(ourRemote.port);
    // Ports go into the request in network order, and the addresses already have it.
    query.request.id.idiag_dport = htons(ourLocal.port);
    if (v4) {
        std::memcpy(query.request.id.idiag_src, ourRemote.addr.data() + 12, 4);
        std::memcpy(query.request.id.idiag_dst, ourLocal.addr.data() + 12, 4);
    } else {
        std::memcpy(query.request.id.idiag_src, ourRemote.addr.data(), 16);
        std::memcpy(query.request.id.idiag_dst, ourLocal.addr.data(), 16);
    }
    // The peer's cookie is not known, and this value tells the kernel not to compare it.
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(nl.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof query))
        return -2;
    // The kernel answers at once; the wait is bounded all the same.
    if (PollFd(nl.get(), POLLIN, std::chrono::milliseconds(1000)) <= 0)
        return -2;
    // Aligned because the bytes are read in place as nlmsghdr.
    alignas(nlmsghdr) char reply[8192];
    ssize_t got;
    do {
        got = ::recv(nl.get(), reply, sizeof reply, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return -2;
    // Signed, since NLMSG_NEXT subtracts the padded message length, which can exceed what is left.
    int left = static_cast<int>(got);
    // NLMSG_OK compares the header's unsigned length with the signed count
    // left, after checking that count is at least a header long.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (auto* msg = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(msg, left); msg = NLMSG_NEXT(msg, left)) {
#pragma GCC diagnostic pop
        if (msg->nlmsg_type == NLMSG_ERROR) {
            if (msg->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                return -2;
            // The kernel sends the code negated, so -ENOENT becomes ENOENT here.
            int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(msg))->error;
            // No such socket is an answer; anything else means the
            // system could not look.
            return error == ENOENT ? -1 : -2;
        }
        // The length is checked before the payload is read as inet_diag_msg; other or short
        // messages are skipped.
        if (msg->nlmsg_type != SOCK_DIAG_BY_FAMILY || msg->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(msg));
        // A listener or a closed (time-wait) entry is no live peer.
        constexpr uint8_t kListen = 10, kTimeWait = 6, kNewSynRecv = 12;
        if (found->idiag_state == kListen || found->idiag_state == kTimeWait || found->idiag_state == kNewSynRecv)
            return -1;
        // Both sides are in network order, so they are compared without conversion.
        if (found->id.idiag_sport != query.request.id.idiag_sport
            || found->id.idiag_dport != query.request.id.idiag_dport)
            return -1;
        return static_cast<long>(found->idiag_uid);
    }
    return -2;
}

// Returns the uid of the user at the other end, or -1 if it cannot be found. TCP carries no such
// information, so for it the peer's socket is looked up on this machine.
long PeerUid(int fd)
{
    sockaddr_storage local{}, remote{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return -1;
    // For Unix sockets the kernel recorded the credentials when the connection was made, so no
    // search is needed.
    if (local.ss_family == AF_UNIX) {
        ucred cred{};
        socklen_t credLen = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) != 0)
            return -1;
        return static_cast<long>(cred.uid);
    }
    len = sizeof remote;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) != 0)
        return -1;
    long owner = QuerySocketOwnerUid(local, remote);
    // -1 is an answer and ends the search; only -2 goes on to the tables.
    if (owner != -2)
        return owner;
    // An IPv4 connection made from a dual-stack socket is listed in tcp6, so both tables are
    // searched.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        long uid = FindSocketOwnerUid(readWhole(table), local, remote);
        if (uid >= 0)
            return uid;
    }
    return -1;
}

bool PeerIsSameUser(int fd)
{
    long uid = PeerUid(fd);
    // An unknown owner counts as a different user. The sign is tested first because -1 cast to
    // uid_t would become a valid-looking number.
    return uid >= 0 && static_cast<uid_t>(uid) == ::getuid();
}

// Listens on a socket file that only its owner may open. The file remains when the socket is
// closed, which is why a leftover one has to be recognised on the next start.
UniqueFd ListenUnix(const std::string& path, int backlog)
{
    sockaddr_un addr;
    if (!fillUnixAddress(path, addr))
        return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return {};
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE)
            return {};
        // A socket file left behind by a program that ended is taken over;
        // one that still answers belongs to a running owner and is kept.
        struct stat st{};
        // lstat does not follow a symbolic link, so a link or an ordinary file at this path is
        // never removed. The trial connection is closed at once, and a running owner sees it as a
        // short-lived client.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || ConnectUnix(path)) {
            errno = EADDRINUSE;
            return {};
        }
        ::unlink(path.c_str());
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            return {};
    }
    ::chmod(path.c_str(), 0600);
    // Comes after the chmod: until listen is called connections are refused, so no client gets in
    // under wider permissions.
    if (::listen(fd.get(), backlog) != 0)
        return {};
    return fd;
}

// Also serves ListenUnix as the test for a running owner. An empty result means that the path was
// refused or that the socket could not be made or connected.
UniqueFd ConnectUnix(const std::string& path)
{
    sockaddr_un addr;
    if (!fillUnixAddress(path, addr))
        return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return {};
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return {};
    return fd;
}

} // namespace platform
