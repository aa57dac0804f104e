// A private X server (Xvfb) for tests that need a real display: it picks its
// own display number (so parallel tests never share one) and is ended by its
// process id when the fixture goes away. name() is empty where Xvfb is not
// installed or did not start; such tests skip.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class PrivateDisplay {
public:
    // `screen`: the screen's width x height x depth, as Xvfb takes it.
    explicit PrivateDisplay(const std::string& screen = "320x240x24")
    {
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The read end is closed before the write end moves to fd 3: when the
        // read end is fd 3 itself, closing it afterwards would close the
        // server's only way to say its display number.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        // -noreset: the server would otherwise reset when its last client
        // leaves, turning away a client that connects meanwhile.
        std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                                         "-screen", "0", screen};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The server writes its display number and a newline once it listens.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (rc == 0 && number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
            char buffer[16];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (!number.empty())
            m_name = ":" + number.substr(0, number.find('\n'));
    }
    ~PrivateDisplay()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // The display's name (":N"); empty when there is none.
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

} // namespace testsupport
