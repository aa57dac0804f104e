/*
 * Drives a non-blocking IPv4 socket from the Qt event loop and reports connect, read, write and
 * close as signals. Qt notifiers watch the descriptor, and OnReadable and OnWritable turn their
 * activity into events for OnSocketNotify, which updates the state and emits. Work from other
 * threads, such as a finished name lookup or a send that would block, comes in as a message to a
 * hidden window owned by the socket. A descriptor gets its window and notifiers before connecting,
 * and Close takes all of them down together. A small ICMP prober at the end serves the MTU
 * estimate.
 */
#include "module/notify_socket.h"

#include "event/client_log.h"
#include "platform/socket.h"
#include "platform/sync.h"

#include <QObject>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

sockaddr_in ToSockaddr(uint32_t address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

SocketAddress FromSockaddr(const sockaddr_storage& ss)
{
    // Anything but IPv4 gives an empty address. That includes a zeroed structure the system call
    // left unfilled, since its family is 0.
    if (ss.ss_family != AF_INET)
        return {};
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
    return SocketAddress(ntohl(sa->sin_addr.s_addr), ntohs(sa->sin_port));
}

// Packs two 16-bit values into one message parameter, the error above the event: event 2 with
// error 104 becomes 0x00680002. EventSink::OnMessage splits them again, so an error above 65535
// would lose its upper bits.
intptr_t NotifyParam(int event, int error) { return static_cast<intptr_t>((static_cast<uint32_t>(error & 0xFFFF) << 16) | static_cast<uint32_t>(event & 0xFFFF)); }

} // namespace

// ---- NotifyWindow -------------------------------------------------------------

bool NotifyWindow::Create()
{
    if (GetSafeHwnd()) {
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "Window already exists.");
        return false;
    }
    // The platform's message windows need no class of their own, so there
    // is no "WindowBaseClass" to register (nor "RegisterClassEx failed"), and
    // they have no children to log as "Child window: 0x%0x" when they go.
    return CreateWindowHandle() != 0;
}

void NotifyWindow::Destroy() { DestroyWindowHandle(); }

intptr_t NotifyWindow::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // The result stays 0 unless OnMessage sets it; whether the message was handled is not passed
    // on.
    intptr_t result = 0;
    OnMessage(message, wParam, lParam, result);
    return result;
}

// ---- The socket's notification window -----------------------------------------

class NotifySocket::EventSink : public NotifyWindow {
public:
    explicit EventSink(NotifySocket* parent) : m_parent(parent) {}
    // Not owned. The socket's destructor clears it, which is why every handler below tests it
    // first.
    NotifySocket* m_parent;

protected:
    bool OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override
    {
        result = 0;
        // Cut to 32 bits unsigned so that the shift by 16 yields the error without sign extension.
        const auto word = static_cast<uint32_t>(lParam);
        switch (message) {
        case WM_SOCKET_NOTIFY:
            if (m_parent)
                m_parent->OnSocketNotify(wParam, word & 0xFFFF, static_cast<int>(word >> 16));
            return true;
        case WM_LOOKUP_NOTIFY:
            if (m_parent)
                m_parent->OnLookupNotify(wParam, static_cast<int>(word >> 16));
            return true;
        case WM_SOCKET_ARM_WRITE:
            // The sender put its descriptor in wParam; a request made for another descriptor than
            // the current one is ignored.
            if (m_parent && static_cast<int>(wParam) == m_parent->descriptor())
                m_parent->ArmWrite();
            return true;
        case WM_SOCKET_RESUME_READ:
            if (m_parent && static_cast<int>(wParam) == m_parent->descriptor())
                m_parent->SetReadingPaused(false);
            return true;
        default:
            return false;
        }
    }
};

// A running name lookup; its thread keeps it alive when the socket lets go.
struct NotifySocket::Lookup {
    // Identifies this lookup in WM_LOOKUP_NOTIFY, so that an answer to an earlier lookup is not
    // taken for the current one.
    uintptr_t handle = 0;
    uint16_t port = 0;
    // Written by the lookup thread before it posts its message and read when that message is
    // handled.
    std::atomic<uint32_t> address{0};
    // Set by Close to keep the thread from posting. An answer already past that check is still
    // stopped by the handle comparison in OnLookupNotify.
    std::atomic<bool> cancelled{false};
};

// ---- NotifySocket --------------------------------------------------------------

NotifySocket::NotifySocket()
    : m_pingFactory([] { return std::make_unique<IcmpPing>(); })
{
}

NotifySocket::~NotifySocket()
{
    Close();
    if (m_sink) {
        // Cleared before the window is destroyed, so a message handled on the way down cannot call
        // into a socket being destructed.
        m_sink->m_parent = nullptr;
        m_sink->Destroy();
    }
}

int NotifySocket::descriptor() const
{
    // The mutex covers only the read. The number returned is a snapshot, and another thread may
    // close the descriptor right afterwards; Send therefore keeps the lock during its system call.
    std::lock_guard lock(m_fdMutex);
    return m_fd;
}

platform::WindowHandle NotifySocket::notifyWindow() const { return m_sinkWindow.load(); }

bool NotifySocket::CreateT()
{
    // Closing first keeps an earlier descriptor from leaking. It must come before the lock below,
    // since Close takes the same mutex.
    Close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    std::lock_guard lock(m_fdMutex);
    m_fd = fd;
    return true;
}

// Gives the current descriptor its window, non-blocking mode and notifiers. Any failure closes the
// socket, so a caller that gets false has nothing left to clean up.
bool NotifySocket::AttachNotifyWindow(bool listening)
{
    // Each socket gets a window of its own (Close destroys it), so nothing
    // posted for an earlier socket reaches this one, even when the system
    // gave this one the earlier descriptor's number.
    if (!m_sink)
        m_sink = std::make_unique<EventSink>(this);
    if (!m_sink->handle() && !m_sink->Create()) {
        m_error = EINVAL;
        Close();
        return false;
    }
    m_sinkWindow = m_sink->handle();
    const int fd = descriptor();
    if (fd < 0 || !platform::SetNonBlocking(fd, true)) {
        m_error = fd < 0 ? EBADF : errno;
        Close();
        return false;
    }
    m_listening = listening;
    m_readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The notifier is also the connection's context object, so deleting it in StopNotifiers ends
    // the connection along with the captured pointer to this socket.
    QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, m_readNotifier.get(),
                     [this](QSocketDescriptor, QSocketNotifier::Type) { OnReadable(); });
    if (!listening) {
        m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        // An idle connected socket is nearly always writable, so an enabled write notifier would
        // fire without end. ConnectResolved and ArmWrite switch it on when there is something to
        // wait for.
        m_writeNotifier->setEnabled(false);
        QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, m_writeNotifier.get(),
                         [this](QSocketDescriptor, QSocketNotifier::Type) { OnWritable(); });
    }
    return true;
}

void NotifySocket::StopNotifiers()
{
    // Deleting a notifier from inside its own activation is safe in Qt 6.
    m_readNotifier.reset();
    m_writeNotifier.reset();
}

// Returns 0 once the connect or the lookup is under way, and -1 if it could not start. The outcome
// arrives later as SignalConnectEvent or SignalCloseEvent. A missing descriptor or window is made
// on the way.
int NotifySocket::Connect(const SocketAddress& address)
{
    if (descriptor() < 0 && !CreateT())
        return -1;
    if (!m_readNotifier && !AttachNotifyWindow(false))
        return -1;
    // A known IP needs no lookup. An address with neither IP nor host name goes the same way and
    // is left to connect to judge.
    if (address.ip() != 0 || address.hostname().empty())
        return ConnectResolved(address);

    platform::Write_LogA(ClientLog(), 3, 0, __FILE__, __LINE__, "async dns lookup (%s)", address.HostText().c_str());
    // Shared by all sockets and starting at 1, so two lookups in the process do not get the same
    // handle.
    static std::atomic<uintptr_t> nextHandle{1};
    auto lookup = std::make_shared<Lookup>();
    lookup->handle = nextHandle.fetch_add(1);
    lookup->port = address.port();
    // Window and name are copied for the thread, which must not touch the socket itself: the
    // socket may be closed or deleted before the name is resolved.
    const platform::WindowHandle window = m_sinkWindow.load();
    const std::string name = address.hostname();
    try {
        std::thread([lookup, window, name] {
            SocketAddress found(name, 0);
            int error = 0;
            found.Resolve(&error);
            // A lookup that succeeds without yielding an address counts as a failure, because 0
            // could not be connected to.
            if (error == 0 && found.ip() == 0)
                error = SOCKET_ERROR_HOST_NOT_FOUND;
            lookup->address = found.ip();
            if (!lookup->cancelled)
                platform::PostMessage(window, WM_LOOKUP_NOTIFY, lookup->handle, NotifyParam(0, error));
        }).detach();
    } catch (const std::system_error& e) {
        // The lookup runs on a thread of its own: a thread that cannot start
        // takes the place of Winsock refusing the request, which logged
        // "WSAAsyncGetHostByName error: %d".
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "async lookup error: %d", e.code().value());
        m_error = e.code().value();
        Close();
        return -1;
    }
    // An unconnected socket polls as hung up; nothing is watched until the
    // connect starts.
    m_readNotifier->setEnabled(false);
    m_lookup = std::move(lookup);
    m_address = address;
    m_state = SS_CONNECTING;
    return 0;
}

// Starts the connect for a numeric address. On a non-blocking socket EINPROGRESS is the usual
// answer and means the outcome is still to come; any other error closes the socket at once.
int NotifySocket::ConnectResolved(const SocketAddress& address)
{
    const sockaddr_in sa = ToSockaddr(address.ip(), address.port());
    m_connectTime = platform::Clock::system().nowMs();
    const int rc = ::connect(descriptor(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (rc != 0 && errno != EINPROGRESS) {
        m_error = errno;
        Close();
        return -1;
    }
    // Done at once or not, the connect event comes from the event loop, as
    // it would for a connect still under way.
    m_state = rc == 0 ? SS_CONNECTED : SS_CONNECTING;
    // While this is set, either notifier leads to OnWritable, and whichever fires first reports
    // the outcome and clears the flag.
    m_connectPending = true;
    if (m_readNotifier)
        m_readNotifier->setEnabled(true);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(true);
    m_address = address;
    return 0;
}

void NotifySocket::OnReadable()
{
    // The descriptor may have been closed since the notifier fired.
    const int fd = descriptor();
    if (fd < 0)
        return;
    if (m_listening) {
        OnSocketNotify(static_cast<uintptr_t>(fd), SE_ACCEPT, 0);
        return;
    }
    if (m_connectPending) {
        OnWritable();
        return;
    }
    // Readable can mean data, the peer's orderly end or an error. Peeking at one byte tells them
    // apart and leaves the data for Recv: a positive count is data, 0 is the end, and a negative
    // one is an error unless it only says to try again.
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        OnSocketNotify(static_cast<uintptr_t>(fd), SE_READ, 0);
    else if (n == 0)
        OnSocketNotify(static_cast<uintptr_t>(fd), SE_CLOSE, 0);
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        OnSocketNotify(static_cast<uintptr_t>(fd), SE_CLOSE, errno);
}

void NotifySocket::OnWritable()
{
    const int fd = descriptor();
    if (fd < 0)
        return;
    // Writability is reported once, as an edge: after the connect and after
    // a send that would have blocked.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (m_connectPending) {
        // SO_ERROR holds the outcome of a non-blocking connect. A refused one gives ECONNREFUSED,
        // 111 on Linux, which goes out as SE_CONNECT with error 111 and ends in SS_CLOSED and
        // EmitClose(111); 0 means connected.
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        // Cleared before the event goes out, since a handler may close the socket or start another
        // connect, which sets the flag anew.
        m_connectPending = false;
        OnSocketNotify(static_cast<uintptr_t>(fd), SE_CONNECT, soError);
        return;
    }
    OnSocketNotify(static_cast<uintptr_t>(fd), SE_WRITE, 0);
}

// Asks for a single SE_WRITE; OnWritable switches the notifier off again when it fires.
void NotifySocket::ArmWrite()
{
    if (m_writeNotifier && m_state == SS_CONNECTED)
        m_writeNotifier->setEnabled(true);
}

// Pausing leaves incoming data in the kernel's buffer, and once that is full TCP holds the peer
// back. The peer's close is seen through the same notifier, so it too goes unnoticed while paused.
void NotifySocket::SetReadingPaused(bool paused)
{
    if (m_readPaused == paused)
        return;
    m_readPaused = paused;
    // Only a connected socket's watch is switched: before that the read
    // notifier also reports the connect's outcome.
    if (m_readNotifier && !m_listening && !m_connectPending && m_state == SS_CONNECTED)
        m_readNotifier->setEnabled(!paused);
}

// Works from the window and descriptor alone, so the caller needs no access to the socket's state.
// The message handler compares the descriptor before it resumes reading.
void NotifySocket::PostResumeReading(platform::WindowHandle window, int fd)
{
    if (window && fd >= 0)
        platform::PostMessage(window, WM_SOCKET_RESUME_READ, static_cast<uintptr_t>(fd), 0);
}

void NotifySocket::EmitClose(int error)
{
    // Must come before the signal: a socket whose peer has gone stays readable, and the notifier
    // would report the same end again and again. The descriptor itself stays open until Close.
    StopNotifiers();
    SignalCloseEvent.emit(this, error);
}

void NotifySocket::OnSocketNotify(uintptr_t fd, int event, int error)
{
    if (static_cast<int>(fd) != descriptor() || descriptor() < 0)
        return; // a notification of a socket closed since
    // Stored before any signal goes out, so that handlers can read the error of the event they are
    // handling.
    m_error = error;
    switch (event) {
    case SE_READ:
    case SE_ACCEPT:
        if (error == 0)
            SignalReadEvent.emit(this);
        else
            EmitClose(error);
        break;
    case SE_WRITE:
        if (error == 0)
            SignalWriteEvent.emit(this);
        else
            EmitClose(error);
        break;
    case SE_CONNECT:
        if (error == 0) {
            m_state = SS_CONNECTED;
            SignalConnectEvent.emit(this);
        } else {
            m_state = SS_CLOSED;
            EmitClose(error);
        }
        break;
    case SE_CLOSE: {
        // A close must not overtake data still waiting. If 10 bytes are waiting and Recv takes 4,
        // Recv posts SE_CLOSE again, the peek here still finds 6 and the flag is set once more.
        // When the rest has been read the peek finds nothing and the close is emitted.
        m_closing = true;
        m_closeError = error;
        char byte;
        if (::recv(static_cast<int>(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
            break; // reported once the waiting data has been read (see Recv)
        m_closing = false;
        m_state = SS_CLOSED;
        EmitClose(error);
        break;
    }
    default:
        break;
    }
}

void NotifySocket::OnLookupNotify(uintptr_t handle, int error)
{
    // Only the answer to the running lookup counts; Close drops the lookup, and a new Connect has
    // another handle.
    if (!m_lookup || m_lookup->handle != handle)
        return;
    const uint32_t address = error == 0 ? m_lookup->address.load() : 0;
    platform::Write_LogA(ClientLog(), 3, 0, __FILE__, __LINE__, "(%s,%d)", SocketAddress::IPToString(address).c_str(), error);
    if (error != 0) {
        Close();
    } else {
        SocketAddress resolved(address, m_lookup->port);
        resolved.SetPort(m_lookup->port);
        error = ConnectResolved(resolved);
    }
    if (error != 0) {
        // Set after the calls above because Close writes m_error as well.
        m_error = error;
        m_lookup.reset();
        EmitClose(error);
    } else {
        m_lookup.reset();
    }
}

int NotifySocket::Send(const void* data, size_t count)
{
    int error = 0;
    return Send(data, count, error);
}

int NotifySocket::Send(const void* data, size_t count, int& error)
{
    // Held from the check through the system call. Otherwise another thread could close the
    // descriptor in between, and the system could give its number to something else that would
    // then receive the data.
    std::unique_lock lock(m_fdMutex);
    if (m_fd < 0) {
        error = ENOTCONN;
        m_error = error;
        return -1;
    }
    // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a SIGPIPE, which would
    // end the process by default. The count returned may be less than asked for, and the caller
    // has to send the rest.
    const ssize_t n = ::send(m_fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    error = n < 0 ? errno : 0;
    m_error = error;
    // A Qt notifier may only be switched on its own thread, so the request to watch for
    // writability travels as a message and SE_WRITE follows once there is room.
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))
        if (const platform::WindowHandle window = m_sinkWindow.load())
            platform::PostMessage(window, WM_SOCKET_ARM_WRITE, static_cast<uintptr_t>(m_fd), 0);
    return n < 0 ? -1 : static_cast<int>(n);
}

void NotifySocket::WaitWritable(int timeoutMs)
{
    // Waits on a snapshot of the descriptor without holding the mutex, so Send and Close are not
    // blocked meanwhile. The outcome is not returned; the caller learns it by sending again.
    const int fd = descriptor();
    if (fd >= 0)
        platform::PollFd(fd, POLLOUT, std::chrono::milliseconds(timeoutMs));
}

// Unlike Send, a full buffer here is only returned as an error, and no SE_WRITE is requested.
int NotifySocket::SendTo(const void* data, size_t count, const SocketAddress& address)
{
    std::lock_guard lock(m_fdMutex);
    const sockaddr_in sa = ToSockaddr(address.ip(), address.port());
    const ssize_t n = ::sendto(m_fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    m_error = n < 0 ? errno : 0;
    return n < 0 ? -1 : static_cast<int>(n);
}

// Returns the bytes read, 0 at the peer's orderly end, or -1 with the reason in m_error, which
// includes EAGAIN when nothing is waiting.
int NotifySocket::Recv(void* buffer, size_t size)
{
    const int fd = descriptor();
    const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    m_error = n < 0 ? errno : 0;
    if (m_closing && n <= static_cast<ssize_t>(size)) {
        // The close that arrived with data waiting is now reported again.
        m_closing = false;
        if (const platform::WindowHandle window = m_sinkWindow.load())
            platform::PostMessage(window, WM_SOCKET_NOTIFY, static_cast<uintptr_t>(fd), NotifyParam(SE_CLOSE, m_closeError));
    }
    return n < 0 ? -1 : static_cast<int>(n);
}

int NotifySocket::RecvFrom(void* buffer, size_t size, SocketAddress* from)
{
    const int fd = descriptor();
    // Zeroed so that a receive which supplies no sender address leaves family 0, which
    // FromSockaddr turns into an empty address.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const ssize_t n = ::recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), &len);
    m_error = n < 0 ? errno : 0;
    if (n >= 0 && from)
        *from = FromSockaddr(ss);
    if (m_closing && n <= static_cast<ssize_t>(size)) {
        m_closing = false;
        if (const platform::WindowHandle window = m_sinkWindow.load())
            platform::PostMessage(window, WM_SOCKET_NOTIFY, static_cast<uintptr_t>(fd), NotifyParam(SE_CLOSE, m_closeError));
    }
    return n < 0 ? -1 : static_cast<int>(n);
}

// Returns the socket to its initial state and emits no signal. It can be called repeatedly;
// without a descriptor the result is 0.
int NotifySocket::Close()
{
    int result = 0;
    // The notifiers go before the descriptor, so that Qt does not watch a number that is closed or
    // already reused.
    StopNotifiers();
    {
        std::lock_guard lock(m_fdMutex);
        if (m_fd >= 0) {
            result = ::close(m_fd);
            m_error = result < 0 ? errno : 0;
            m_fd = -1;
        }
    }
    m_closing = false;
    m_closeError = 0;
    m_connectPending = false;
    m_listening = false;
    m_readPaused = false;
    if (m_lookup) {
        // The thread has its own shared pointer, so letting go here is fine while it is still
        // resolving.
        m_lookup->cancelled = true;
        m_lookup.reset();
    }
    // The window goes with the socket, and with it whatever is still posted
    // to it: a close brought back by Recv, a send's request to watch for
    // writability. The sink object stays for the next socket's window; a
    // window may be destroyed from inside its own message, which is where a
    // close handler closes the socket.
    m_sinkWindow = 0;
    if (m_sink)
        m_sink->Destroy();
    m_address.Clear();
    m_state = SS_CLOSED;
    return result;
}

int NotifySocket::Bind(const SocketAddress& address)
{
    const int fd = descriptor();
    if (fd < 0)
        return -1;
    const sockaddr_in sa = ToSockaddr(address.ip(), address.port());
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    m_error = rc < 0 ? errno : 0;
    return rc < 0 ? -1 : 0;
}

// Attaching with true creates only a read notifier, whose activity OnReadable reports as
// SE_ACCEPT. The listening state is shown as SS_CONNECTING.
int NotifySocket::Listen(int backlog)
{
    const int fd = descriptor();
    const int rc = ::listen(fd, backlog);
    m_error = rc < 0 ? errno : 0;
    if (!AttachNotifyWindow(true))
        return -1;
    if (rc == 0)
        m_state = SS_CONNECTING;
    return rc < 0 ? -1 : 0;
}

Socket* NotifySocket::Accept(SocketAddress* from)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // The new descriptor is close-on-exec but still blocking; AttachNotifyWindow makes it
    // non-blocking.
    const int fd = ::accept4(descriptor(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    m_error = fd < 0 ? errno : 0;
    if (fd < 0)
        return nullptr;
    if (from)
        *from = FromSockaddr(ss);
    auto accepted = std::make_unique<NotifySocket>();
    {
        std::lock_guard lock(accepted->m_fdMutex);
        accepted->m_fd = fd;
    }
    accepted->m_state = SS_CONNECTED;
    // On failure the attach has already closed the descriptor, and the unique pointer frees the
    // object.
    if (!accepted->AttachNotifyWindow(false))
        return nullptr;
    // The caller owns the returned socket.
    return accepted.release();
}

SocketAddress NotifySocket::GetLocalAddress() const
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int fd = descriptor();
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        platform::Write_LogA(ClientLog(), 2, 1, __FILE__, __LINE__, "GetLocalAddress: unable to get local addr, socket = %d", fd);
        return {};
    }
    return FromSockaddr(ss);
}

SocketAddress NotifySocket::GetRemoteAddress() const
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(descriptor(), reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return {};
    return FromSockaddr(ss);
}

namespace {

// Translates an option into the level and name the system calls take; false means the option is
// unknown and the outputs are untouched.
bool MapOption(int option, int& level, int& name)
{
    switch (option) {
    case OPT_DONTFRAGMENT: level = IPPROTO_IP; name = IP_MTU_DISCOVER; return true;
    case OPT_RCVBUF: level = SOL_SOCKET; name = SO_RCVBUF; return true;
    case OPT_SNDBUF: level = SOL_SOCKET; name = SO_SNDBUF; return true;
    case OPT_NODELAY: level = IPPROTO_TCP; name = TCP_NODELAY; return true;
    default: return false;
    }
}

} // namespace

int NotifySocket::GetOption(int option, int* value)
{
    int level = 0, name = 0;
    if (!value || !MapOption(option, level, name))
        return -1;
    socklen_t len = sizeof *value;
    const int rc = ::getsockopt(descriptor(), level, name, value, &len);
    m_error = rc < 0 ? errno : 0;
    // The system reports a discovery mode rather than a flag: IP_PMTUDISC_DO reads as 1 and every
    // other mode as 0. SetOption does the reverse.
    if (rc == 0 && option == OPT_DONTFRAGMENT)
        *value = *value == IP_PMTUDISC_DO ? 1 : 0;
    return rc < 0 ? -1 : 0;
}

int NotifySocket::SetOption(int option, int value)
{
    int level = 0, name = 0;
    if (!MapOption(option, level, name))
        return -1;
    if (option == OPT_DONTFRAGMENT)
        value = value ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    const int rc = ::setsockopt(descriptor(), level, name, &value, sizeof value);
    m_error = rc < 0 ? errno : 0;
    return rc < 0 ? -1 : 0;
}

// Probes the connected peer with ever smaller packets and takes the first size that can be sent.
// With a link MTU of 1500, the sizes down to 2002 are refused as too large and 1492 is the answer.
// Its probe is 1492 - 28 = 1464 bytes, to which Ping adds 8 and the IP layer 20.
int NotifySocket::EstimateMTU(uint16_t* mtu)
{
    // Packet-size plateaus after RFC 1191, ending with 0.
    static const uint16_t kPlateaus[] = {65535, 32000, 17914, 8166, 4352, 2002, 1492, 1006, 508, 296, 68, 0};
    const SocketAddress remote = GetRemoteAddress();
    if (remote.ip() == 0) {
        m_error = ENOTCONN;
        return -1;
    }
    std::unique_ptr<IcmpPing> ping = m_pingFactory();
    if (!ping || !ping->IsValid()) {
        m_error = EINVAL;
        return -1;
    }
    for (int level = 0; kPlateaus[level + 1] != 0; ++level) {
        // 20 bytes of IP header and 8 of ICMP header.
        switch (ping->Ping(remote.ip(), kPlateaus[level] - 28u)) {
        case IcmpPing::PING_FAIL:
            m_error = EINVAL;
            return -1;
        case IcmpPing::PING_TOO_LARGE:
            continue;
        // A timeout counts like a success: the packet went out, so its size was acceptable, and no
        // reply is needed.
        default:
            if (mtu)
                *mtu = kPlateaus[level];
            return 0;
        }
    }
    return 0;
}

// ---- IcmpPing ----------------------------------------------------------------------

IcmpPing::IcmpPing()
    : IcmpPing(true)
{
}

IcmpPing::IcmpPing(bool open)
{
    if (!open)
        return;
    // Needs the user's group in net.ipv4.ping_group_range; invalid otherwise.
    // An ICMP datagram socket takes the place of "icmp.dll": there is no
    // library to load, so no "LoadLibrary error: %d" or
    // "GetProcAddress(ICMP_*) error: %d"; a socket that cannot be made is
    // logged as the handle that cannot be opened.
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd < 0) {
        platform::Write_LogA(ClientLog(), 2, 1, __FILE__, __LINE__, "IcmpCreateFile error: %d", errno);
        return;
    }
    const int ttl = 1;
    // Forbids fragmentation, so an oversized packet fails with EMSGSIZE instead of being split.
    // Ping depends on this to recognise PING_TOO_LARGE.
    const int pmtu = IP_PMTUDISC_DO;
    ::setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    ::setsockopt(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
}

IcmpPing::~IcmpPing()
{
    if (m_fd >= 0 && ::close(m_fd) != 0)
        platform::Write_LogA(ClientLog(), 2, 1, __FILE__, __LINE__, "IcmpCloseHandle error: %d", errno);
}

IcmpPing::Result IcmpPing::Ping(uint32_t address, uint32_t size)
{
    if (m_fd < 0)
        return PING_FAIL;
    // The buffers only grow and are kept between calls, so a descending series of sizes allocates
    // just once.
    if (m_data.size() < size + 8)
        m_data.assign(size + 8, 'z');
    if (m_reply.size() < 28 + std::max<size_t>(size, 8))
        m_reply.resize(28 + std::max<size_t>(size, 8));
    icmphdr header{};
    // The other fields stay 0; for an ICMP datagram socket Linux fills in the identifier and the
    // checksum.
    header.type = ICMP_ECHO;
    std::memcpy(m_data.data(), &header, sizeof header);
    const sockaddr_in sa = ToSockaddr(address, 0);
    const ssize_t n = ::sendto(m_fd, m_data.data(), size + 8, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n < 0) {
        if (errno == EMSGSIZE)
            return PING_TOO_LARGE;
        platform::Write_LogA(ClientLog(), 2, 1, __FILE__, __LINE__, "IcmpSendEcho(%s,%d,%d)",
                           SocketAddress::IPToString(address).c_str(), static_cast<int>(size), errno);
        return PING_FAIL;
    }
    // A wait of 0 ms only picks up what has already arrived, so a probe does not hold up the
    // caller and PING_TIMEOUT is a common result.
    if (platform::PollFd(m_fd, POLLIN, std::chrono::milliseconds(0)) <= 0)
        return PING_TIMEOUT;
    // A report that the packet was too big for the path can surface here as a pending EMSGSIZE,
    // after the send itself succeeded.
    if (::recv(m_fd, m_reply.data(), m_reply.size(), MSG_DONTWAIT) < 0)
        return errno == EMSGSIZE ? PING_TOO_LARGE : PING_TIMEOUT;
    return PING_SUCCESS;
}
