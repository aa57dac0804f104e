/*
 * Lets one process ask another of the same user to show itself, over a local stream socket. Start
 * takes the lock first, then replaces the socket file and listens; the Qt notifier runs OnReadable
 * for a connection that waits. SendShowRequest is the other end: it connects, sends one fixed text
 * and closes without waiting for an answer. Both ends derive the path from ShowRequestSocketPath,
 * so they meet only when they see the same runtime folder and user id.
 */
#include "show_request.h"

#include "platform/single_instance.h"

#include <QSocketNotifier>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kLockName[] = "OvikHistoryManager";
constexpr char kShowRequest[] = "3037\n";

bool MakeAddress(sockaddr_un& address)
{
    const std::string path = ShowRequestSocketPath();
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path needs room for its closing NUL too: with the 108 bytes Linux gives sun_path, 107
    // characters fit and 108 are refused rather than cut to another path.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

std::string ShowRequestSocketPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? runtime : "/tmp";
    return folder + "/ovik-ledra-" + std::to_string(::getuid()) + ".sock";
}

bool SendShowRequest()
{
    sockaddr_un address;
    if (!MakeAddress(address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // MSG_NOSIGNAL makes a peer that has closed give an error here instead of a SIGPIPE that would
    // end the process.
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::send(fd, kShowRequest, sizeof kShowRequest - 1, MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(sizeof kShowRequest - 1);
    ::close(fd);
    return sent;
}

CShowRequestServer::CShowRequestServer() = default;

CShowRequestServer::~CShowRequestServer()
{
    // The notifier goes before its descriptor is closed, so that Qt does not watch a closed one. A
    // copy that did not get to listen has m_fd at -1 and leaves the running copy's socket file
    // alone. The lock is a member, released only after this body, so no successor can bind the
    // path before the unlink.
    delete m_notifier;
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(ShowRequestSocketPath().c_str());
    }
}

bool CShowRequestServer::Start(std::function<void()> onShow)
{
    m_lock = std::make_unique<platform::SingleInstanceLock>(kLockName);
    if (!m_lock->tryLock())
        return false;
    sockaddr_un address;
    if (!MakeAddress(address))
        return false;
    // Holding the lock means any socket file left behind is stale.
    ::unlink(address.sun_path);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return false;
    // Only the own user may connect: the file is made without group and
    // other access.
    const mode_t old = ::umask(077);
    const bool bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(old);
    if (!bound || ::listen(m_fd, 4) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_onShow = std::move(onShow);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    return true;
}

void CShowRequestServer::OnReadable()
{
    // The listening socket does not block, so a client that is already gone gives an error instead
    // of holding up the UI thread.
    const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    // Checked for the sender being this user as well; the request carries
    // nothing else, so a short blocking read with a time-out is enough.
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool sameUser = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    timeval timeout{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Up to 7 bytes are read where the request has 5, so a longer text shows by its length and is
    // refused.
    char buffer[8] = {};
    const ssize_t got = ::recv(client, buffer, sizeof buffer - 1, 0);
    ::close(client);
    if (sameUser && got == static_cast<ssize_t>(sizeof kShowRequest - 1) &&
        std::memcmp(buffer, kShowRequest, sizeof kShowRequest - 1) == 0 && m_onShow)
        m_onShow();
}
