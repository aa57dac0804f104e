/*
 * Serves a line-based command protocol on a Unix stream socket, feeding pushes into an
 * organisation object. Open checks the folder, binds the socket and starts one thread; that thread
 * runs Serve, which cuts each client's bytes into lines, passes them to Execute and writes back
 * "ok" or "error ...". The client list lives on that thread alone, and the destructor ends it
 * through a pipe. Pushes therefore run on the socket's thread, not on the one that called Open.
 */
#include "imtest/control_socket.h"

#include "imtest/sample_org.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace imtest {

namespace {

bool Fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// Loops because send may take only part of the line. MSG_NOSIGNAL turns a vanished reader into an
// error instead of a SIGPIPE that would end the process; on an error the rest of the reply is
// dropped.
void WriteLine(int fd, const std::string& text)
{
    const std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR)
            return;
        if (n > 0)
            done += static_cast<size_t>(n);
    }
}

} // namespace

ControlSocket::~ControlSocket()
{
    if (m_wakeWrite >= 0)
        (void)!::write(m_wakeWrite, "x", 1);
    // Joined before the descriptors are closed, since Serve polls them until it returns.
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_listener, m_wakeRead, m_wakeWrite})
        if (fd >= 0)
            ::close(fd);
    // m_listener is set here only if bind succeeded, so a failed Open does not remove a path it
    // never bound.
    if (m_listener >= 0)
        ::unlink(m_path.c_str());
}

bool ControlSocket::Open(const std::string& path, std::string* error)
{
    sockaddr_un address{};
    // The path must leave room for a terminating zero, which the zeroed address supplies after the
    // memcpy.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return Fail(error, "control socket path empty or too long");
    const size_t slash = path.rfind('/');
    // "a.sock" gives ".", "/a.sock" gives "/", "/run/x/a.sock" gives "/run/x". mkdir makes just
    // this last level; its parents must exist.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail(error, folder + ": " + std::strerror(errno));
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a folder is refused too.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Fail(error, folder + ": not a folder");
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return Fail(error, folder + ": must belong to this user and be closed to others (mode 0700)");
    // A socket left by an earlier run is replaced; anything else is kept.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            return Fail(error, path + ": exists and is no socket");
        ::unlink(path.c_str());
    }
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return Fail(error, std::string("socket: ") + std::strerror(errno));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(m_listener, static_cast<int>(kMaxClients)) != 0) {
        // The text is taken before close, which may change errno.
        const std::string why = path + ": " + std::strerror(errno);
        ::close(m_listener);
        m_listener = -1;
        return Fail(error, why);
    }
    m_path = path;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return Fail(error, std::string("pipe: ") + std::strerror(errno));
    m_wakeRead = pipeFds[0];
    m_wakeWrite = pipeFds[1];
    // Started last, when the descriptors Serve reads are all set.
    m_thread = std::thread([this] { Serve(); });
    return true;
}

std::string ControlSocket::Execute(const std::string& line)
{
    const size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    if (command != "push")
        return "error unknown command";
    // For "push 42 <a b='c'/>" uidStart is 5 and uidEnd 7: the uid is "42" and the rest, spaces
    // included, is the XML. A bare "push" or a second space after it gets the usage error.
    const size_t uidStart = space == std::string::npos ? line.size() : space + 1;
    const size_t uidEnd = line.find(' ', uidStart);
    if (uidEnd == std::string::npos || uidEnd == uidStart)
        return "error usage: push <uid> <xml>";
    std::string why;
    if (!m_organisation.Push(line.substr(uidStart, uidEnd - uidStart), line.substr(uidEnd + 1), &why))
        return "error " + why;
    return "ok";
}

void ControlSocket::Serve()
{
    struct Client {
        int fd;
        std::string buffer;
    };
    std::vector<Client> clients;
    for (;;) {
        std::vector<pollfd> fds{{m_wakeRead, POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The wake byte is never read; any event on the pipe ends the loop.
        if (fds[0].revents)
            break;
        std::vector<bool> drop(clients.size(), false);
        for (size_t i = 0; i < clients.size(); ++i) {
            // The first two slots are the pipe and the listener, so client i is at i + 2. This
            // holds because clients are removed and added only after this loop.
            if (!fds[i + 2].revents)
                continue;
            char chunk[65536];
            const ssize_t n = ::recv(clients[i].fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                drop[i] = n == 0 || errno != EINTR;
                continue;
            }
            std::string& buffer = clients[i].buffer;
            buffer.append(chunk, static_cast<size_t>(n));
            // One read may hold several lines or part of one: "push 1 <a/>\npush 2" runs the first
            // and keeps "push 2" for later bytes.
            for (size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.size() > kMaxLine) {
                    // Emptied so that the size check after the loop does not send the error twice.
                    buffer.clear();
                    WriteLine(clients[i].fd, "error line too long");
                    drop[i] = true;
                    break;
                }
                if (!line.empty())
                    WriteLine(clients[i].fd, Execute(line));
            }
            // Bounds a line whose newline has not come yet, so the buffer cannot grow without end.
            if (buffer.size() > kMaxLine) {
                WriteLine(clients[i].fd, "error line too long");
                drop[i] = true;
            }
        }
        // Goes backwards so that an erase leaves the indices still to be visited matching drop.
        for (size_t i = clients.size(); i-- > 0;)
            if (drop[i]) {
                ::close(clients[i].fd);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            }
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && clients.size() < kMaxClients) {
                // A client that stops reading cannot hold the socket's thread.
                timeval timeout{2, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
                clients.push_back({fd, {}});
            }
            else if (fd >= 0) {
                WriteLine(fd, "error too many connections");
                ::close(fd);
            }
        }
    }
    for (const Client& c : clients)
        ::close(c.fd);
}

} // namespace imtest
