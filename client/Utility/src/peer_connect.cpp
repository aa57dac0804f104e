/*
 * Opens TCP connections between two peers by dialling the peer, by listening for it, or by
 * dialling a node and exchanging a handshake with it. Each of these ways ends in exactly one call
 * of complete(), which passes on the socket or -1, and the Start functions run them on detached
 * threads that hold their own copy of the request. Blocking waits go through poll, so time-outs
 * and a listen's cancel can end them. The worker utility at the end is separate: a created worker
 * stays parked in a shared table until StartWorkerThread takes it out and releases it.
 */
#include "utility/peer_connect.h"

#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace peer {
namespace {

constexpr int32_t kFirstListenPort = 13567;
constexpr int32_t kLastListenPort = 50000;

std::atomic<int32_t> g_listenPort{kFirstListenPort};

// Ownership of the socket passes to the completion here. Without a completion nobody could close
// it, so it is closed at once.
void complete(const PeerConnectRequest& request, int socket)
{
    if (request.completion)
        request.completion(request.owner, socket);
    else if (socket >= 0)
        ::close(socket);
}

// An error or hang-up counts as ready too, so the caller's next socket call meets the failure at
// once instead of waiting out the time-out. False means the time ran out or poll failed.
bool waitFor(int socket, short events, int timeoutMs)
{
    pollfd pfd{socket, events, 0};
    for (;;) {
        int r = ::poll(&pfd, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 && (pfd.revents & (events | POLLERR | POLLHUP));
    }
}

// The request is taken by value and moved into the thread, so the caller may change or drop its
// own while the routine runs.
void runDetached(int (*routine)(const PeerConnectRequest&), PeerConnectRequest request)
{
    std::thread([routine, request = std::move(request)] { routine(request); }).detach();
}

} // namespace

// Steps the shared counter and returns the new value, wrapping at the end of the range: from 13567
// comes 13568, from 50000 comes 13567. A failed exchange reloads `current`, so two threads calling
// together get different ports.
int32_t NextListenPort()
{
    int32_t current = g_listenPort.load();
    int32_t next;
    do {
        next = current + 1 > kLastListenPort ? kFirstListenPort : current + 1;
    } while (!g_listenPort.compare_exchange_weak(current, next));
    return next;
}

// The value set is the port taken as last handed out: after 20000 the next call gives 20001.
void SetListenPortCounter(int32_t value) { g_listenPort.store(value); }

// When no eventfd can be had the descriptor stays negative, and the listen loop falls back to
// looking at the flag.
ListenCancel::ListenCancel() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ListenCancel::~ListenCancel()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ListenCancel::Cancel()
{
    // The flag is set before the descriptor is written, so a listener woken by the write finds it
    // set. The count written is not read back here or in the listen loop, so the descriptor stays
    // readable for later polls.
    if (m_cancelled.exchange(true))
        return;
    if (m_fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_fd, &one, sizeof one);
    }
}

bool ListenCancel::Cancelled() const
{
    return m_cancelled.load();
}

// Returns a connected socket in blocking mode, or -1 with nothing left open. Only the first
// address the resolver gives is tried, and the time-out covers the connect alone.
int ConnectWithTimeout(const std::wstring& host, int32_t port, int timeoutMs, const std::string& source)
{
    if (host.empty() || host.size() > kMaxHostChars || port <= 0 || port > 65535)
        return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(platform::Wide2Ansi(host).c_str(), service.c_str(), &hints, &result) != 0 || !result)
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = false;
    if (fd >= 0 && !source.empty()) {
        // The peer accepts only the address this side announced.
        sockaddr_in local{};
        // The port stays zero, so the system picks a free local one; only the address is fixed.
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1
            || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (::connect(fd, result->ai_addr, result->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS && waitFor(fd, POLLIN | POLLOUT, timeoutMs)) {
            int error = 0;
            socklen_t length = sizeof error;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::freeaddrinfo(result);
    if (!connected) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int OpenListener(int32_t port)
{
    if (port <= 0 || port > 65535)
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // SO_REUSEADDR must come before bind: it lets the port be bound again while old connections on
    // it are still in TIME_WAIT.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 5) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Waits on a listener the caller opened (or -1 when opening failed) for the
// peer, and hands the accepted socket, or -1, to the completion. Only a
// connection from one of the peer's announced addresses is taken; any other
// is closed at once and does not move the deadline, so a stranger can
// neither take the transfer nor keep the wait going.
int AcceptPeer(int listener, const PeerConnectRequest& request)
{
    if (listener < 0) {
        complete(request, -1);
        return -1;
    }
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
    const ListenCancel* cancel = request.cancel.get();
    // Without a cancel descriptor the cancel flag is looked at between
    // short waits.
    const bool polled = cancel && cancel->Fd() < 0;
    int accepted = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeoutMs);
    while (!(cancel && cancel->Cancelled())) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // poll skips a negative descriptor and leaves its revents zero, so one array serves with
        // and without a cancel descriptor.
        pollfd fds[2] = {{listener, POLLIN, 0}, {cancel ? cancel->Fd() : -1, POLLIN, 0}};
        // With 35 ms left and no cancel descriptor the waits are about 20 and then 15 ms, so a
        // cancel is seen within some 20 ms.
        const int wait = polled ? static_cast<int>(std::min<int64_t>(left.count(), 20)) : static_cast<int>(left.count());
        const int r = ::poll(fds, 2, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (fds[0].revents & (POLLERR | POLLNVAL)))
            break;
        if (fds[1].revents != 0 || !(fds[0].revents & POLLIN))
            continue; // cancelled (seen at the top), or a short wait ran out
        // The listener is non-blocking because a connection may vanish between poll and accept4,
        // which would then block past the deadline. The accepted socket is made non-blocking as
        // well and reaches the completion that way.
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // A failed accept (a connection reset before it was taken) keeps
        // the wait going to the deadline: the peer may still come.
        if (fd < 0)
            continue;
        const std::string from = platform::PeerAddress(fd);
        // An empty address list matches nobody, so such a wait ends only by deadline, cancel or a
        // poll error.
        if (from.empty()
            || std::find(request.peerAddresses.begin(), request.peerAddresses.end(), from)
                   == request.peerAddresses.end()) {
            ::close(fd);
            continue;
        }
        accepted = fd;
        break;
    }
    ::close(listener);
    complete(request, accepted);
    return accepted >= 0 ? 0 : -1;
}

} // namespace

// Blocks the calling thread until the wait ends. A port that cannot be opened still reaches the
// completion, as -1.
int ListenForPeer(const PeerConnectRequest& request)
{
    return AcceptPeer(OpenListener(request.port), request);
}

int ConnectToPeer(const PeerConnectRequest& request)
{
    int fd = ConnectWithTimeout(request.host, request.port, request.timeoutMs, request.sourceAddress);
    complete(request, fd);
    return fd >= 0 ? 0 : -1;
}

std::string BuildTransferHandshake(const std::wstring& key)
{
    // The count is taken from the key's characters before conversion. Converted text may need more
    // bytes than that, so it is cut to n bytes.
    const uint32_t n = static_cast<uint32_t>(std::min(key.size(), kMaxKeyChars));
    std::string text = platform::Wide2Ansi(std::wstring_view(key).substr(0, n));
    if (text.size() > n)
        text.resize(n);
    if (auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    std::string packet(22, '\0');
    const uint32_t words[5] = {20, 0, 1, 1, n};
    // The words are written low byte first whatever the host's order: 20 becomes 14 00 00 00 in
    // hex. A key of four ASCII characters gives 22 + 4 = 26 bytes.
    for (int i = 0; i < 5; ++i) {
        for (int b = 0; b < 4; ++b)
            packet[i * 4 + b] = static_cast<char>(words[i] >> (8 * b));
    }
    packet[20] = ' ';
    packet[21] = ' ';
    return packet + text;
}

// The step time bounds each wait, not the whole transfer. The result is the number of bytes sent,
// so anything below `count` means a time-out or an error.
size_t SendWithTimeout(const void* data, int socket, size_t count, int stepMs)
{
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count && waitFor(socket, POLLOUT, stepMs)) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would by default end the process.
        ssize_t n = ::send(socket, p + done, count - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Gathers a reply that arrives in pieces: for 12 bytes, 5 and then 7 make two rounds. A close by
// the other side ends it early with a short count.
size_t ReceiveWithTimeout(void* buffer, int socket, size_t count, int stepMs)
{
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count && waitFor(socket, POLLIN, stepMs)) {
        ssize_t n = ::recv(socket, p + done, count - done, 0);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

int HandshakeWithNode(const PeerConnectRequest& request)
{
    // Descriptor 0 is a connected socket like any other; only -1 fails.
    int fd = request.key.size() <= kMaxKeyChars ? ConnectWithTimeout(request.host, request.port, request.timeoutMs)
                                                : -1;
    if (fd < 0) {
        complete(request, -1);
        return -1;
    }
    const std::string packet = BuildTransferHandshake(request.key);
    unsigned char reply[12];
    // Longer keys were refused above, so this equals the length word in the packet, which the
    // builder would otherwise have capped.
    const size_t n = request.key.size();
    std::string echo(n, '\0');
    bool ok = SendWithTimeout(packet.data(), fd, packet.size()) == packet.size()
              && ReceiveWithTimeout(reply, fd, sizeof reply) == sizeof reply;
    if (ok) {
        // Bytes 4 to 7 hold the status, low byte first; anything but zero fails the handshake.
        uint32_t status = static_cast<uint32_t>(reply[4]) | (static_cast<uint32_t>(reply[5]) << 8)
                          | (static_cast<uint32_t>(reply[6]) << 16) | (static_cast<uint32_t>(reply[7]) << 24);
        // Reading n more bytes takes the echo off the stream, so the completion's first read
        // starts after it. An empty key needs no further read.
        ok = status == 0 && ReceiveWithTimeout(echo.data(), fd, n) == n;
    }
    if (!ok) {
        ::close(fd);
        complete(request, -1);
        return -1;
    }
    complete(request, fd);
    return 0;
}

void StartPeerConnectThread(const std::wstring& host, int32_t port, PeerConnectRequest& request)
{
    // The request may be one a listen attempt filled: every field of this
    // way is set afresh, the time-out too.
    request.mode = PEER_DIRECT;
    request.timeoutMs = kDirectTimeoutMs;
    request.host = host;
    request.port = port;
    runDetached(&ConnectToPeer, request);
}

// The caller's request is changed as well as the thread's copy, and every field must be set before
// runDetached copies it.
void StartPeerHandshakeThread(const std::wstring& host, int32_t port, PeerConnectRequest& request,
                              const std::wstring& key)
{
    request.mode = PEER_RELAY_NODE;
    request.timeoutMs = kRelayNodeTimeoutMs;
    request.host = host;
    request.port = port;
    request.key = key;
    runDetached(&HandshakeWithNode, request);
}

bool StartListenThread(const PeerConnectRequest& request)
{
    PeerConnectRequest copy = request;
    copy.mode = PEER_LISTEN;
    if (copy.timeoutMs <= 0)
        copy.timeoutMs = kListenTimeoutMs;
    // The port is bound before this returns, so the caller may announce it
    // at once: a peer that connects straight away finds the listener.
    const int listener = OpenListener(copy.port);
    // The thread starts even when the port could not be opened, so a caller that gets false still
    // has its completion called with -1.
    std::thread([listener, request = std::move(copy)] { AcceptPeer(listener, request); }).detach();
    return listener >= 0;
}

// ---- worker start-up utility ------------------------------------------------

struct WorkerHandle {
    WorkerRoutine routine;
    void* argument = nullptr;
    platform::Event started{true, false};
    platform::Event go{true, false};
    std::thread thread;
};

namespace {

std::mutex g_workersMutex;
// Owns each worker's record from creation until StartWorkerThread removes it.
std::map<WorkerHandle*, std::unique_ptr<WorkerHandle>> g_workers;

} // namespace

WorkerHandle* CreateWorkerThread(WorkerRoutine routine, void* argument)
{
    auto handle = std::make_unique<WorkerHandle>();
    handle->routine = std::move(routine);
    handle->argument = argument;
    WorkerHandle* raw = handle.get();
    // The worker waits for the go signal before it reads its record, as a
    // thread created suspended would.
    raw->thread = std::thread([raw] {
        raw->go.wait();
        // Routine and argument are copied to the thread's own stack before `started` is set,
        // because StartWorkerThread destroys the record once that wait returns.
        WorkerRoutine routine = raw->routine;
        void* argument = raw->argument;
        raw->started.set();
        routine(argument);
    });
    std::lock_guard lock(g_workersMutex);
    g_workers[raw] = std::move(handle);
    return raw;
}

// The handle is only looked up, not dereferenced, so a second start of the same worker finds no
// entry and returns false. After a successful start the handle is no longer valid.
bool StartWorkerThread(WorkerHandle* handle)
{
    std::unique_ptr<WorkerHandle> record;
    {
        std::lock_guard lock(g_workersMutex);
        auto it = g_workers.find(handle);
        if (it == g_workers.end())
            return false;
        // Taking the record out under the lock leaves one caller as its owner, and the wait below
        // then holds up no other worker's creation or start.
        record = std::move(it->second);
        g_workers.erase(it);
    }
    record->go.set();
    record->started.wait();
    // The thread must be detached before the record goes, since destroying a joinable std::thread
    // terminates the process.
    record->thread.detach();
    return true;
}

} // namespace peer
