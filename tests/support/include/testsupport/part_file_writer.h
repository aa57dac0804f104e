#pragma once
// A writer of a part file that the tests' own process cannot see by its
// process id, and a process id that no process has any more: what the
// part-file sweep must tell apart from a leftover of a killed writer.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {

// A process id that no process has any more.
inline pid_t DeadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Waits up to a minute for one byte from `fd`; 0 when none came.
inline char AwaitByte(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    char byte = 0;
    if (::poll(&ready, 1, 60000) != 1 || ::read(fd, &byte, 1) != 1)
        return 0;
    return byte;
}

// A writer elsewhere, as this process sees one of another pid namespace or
// another machine sharing the folder: its part file of `target` bears a
// number (`pid`) no process here has, and it holds the part file locked as
// every writer does until it puts it in the target's place.
class WriterElsewhere {
public:
    WriterElsewhere(const std::filesystem::path& target, pid_t pid, const std::string& content)
        : m_part(target.string() + ".ovtmp." + std::to_string(pid) + ".1"), m_target(target.string())
    {
        int ready[2];
        int go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            return;
        // Only calls a forked child of a threaded program may make.
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(m_part.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            const bool held = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 &&
                              ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
            char byte = held ? 'r' : 'x';
            if (::write(ready[1], &byte, 1) != 1 || !held || ::read(go[0], &byte, 1) != 1)
                ::_exit(2);
            ::_exit(::rename(m_part.c_str(), m_target.c_str()) == 0 ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(go[0]);
        m_go = go[1];
        m_running = AwaitByte(ready[0]) == 'r';
        ::close(ready[0]);
    }
    ~WriterElsewhere()
    {
        if (m_go >= 0) {
            ::close(m_go);
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    WriterElsewhere(const WriterElsewhere&) = delete;
    WriterElsewhere& operator=(const WriterElsewhere&) = delete;

    bool running() const { return m_running; }
    const std::string& part() const { return m_part; }
    // Puts the part file in the target's place; true when that worked.
    bool commit()
    {
        int status = -1;
        const bool told = ::write(m_go, "g", 1) == 1 && ::waitpid(m_pid, &status, 0) == m_pid;
        ::close(m_go);
        m_go = -1;
        return told && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string m_part;
    std::string m_target;
    pid_t m_pid = -1;
    int m_go = -1;
    bool m_running = false;
};

} // namespace testsupport
