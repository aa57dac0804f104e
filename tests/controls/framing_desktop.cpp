#include "framing_desktop.h"

#include "testsupport/xvfb.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace framingdesktop {
namespace {

constexpr char kOpenbox[] = "/usr/bin/openbox";

// Starts a program with the given environment; -1 when it could not start.
pid_t SpawnOnDisplay(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// This program's environment with the display and Qt's platform set.
std::vector<std::string> EnvironmentFor(const std::string& display)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    // On xcb, Qt's accessibility bridge starts the D-Bus thread of its
    // session bus, which Qt can leave behind when the process ends: the
    // leak checker's suppression names Qt's function, so the checker takes
    // whole stacks through Qt's libraries (which keep no frame pointers).
    for (std::string& entry : env)
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
            entry += ":fast_unwind_on_malloc=0";
    return env;
}

// Openbox takes the display (and says so with the root's
// _NET_SUPPORTING_WM_CHECK) before it has read its configuration, theme and
// menus; a window mapped meanwhile has its map request read during that
// start, and openbox frames it only when some later event reaches it: a
// program that shows one window and waits would wait without end. Openbox
// runs its --startup command once it has started and goes on to its event
// loop; the command writes to a FIFO this side reads.
class StartedWord {
public:
    StartedWord()
    {
        char folder[] = "/tmp/framing-desktop-XXXXXX";
        if (!mkdtemp(folder))
            return;
        m_folder = folder;
        m_fifo = m_folder + "/started";
        // Held open for reading until the end: the command's open for
        // writing never blocks, however late it comes.
        if (mkfifo(m_fifo.c_str(), 0600) == 0)
            m_fd = open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~StartedWord()
    {
        if (m_fd >= 0)
            close(m_fd);
        if (!m_fifo.empty())
            unlink(m_fifo.c_str());
        if (!m_folder.empty())
            rmdir(m_folder.c_str());
    }
    StartedWord(const StartedWord&) = delete;
    StartedWord& operator=(const StartedWord&) = delete;

    bool ready() const { return m_fd >= 0; }
    // The command openbox runs once started: it writes to the FIFO.
    std::string command() const { return "/bin/sh -c 'echo started > " + m_fifo + "'"; }
    // Waits until the command has written; false if it has not within the
    // safety bound.
    bool wait() const
    {
        pollfd ready{m_fd, POLLIN, 0};
        // No writer has opened the FIFO yet: poll reports nothing until the
        // command writes.
        for (;;) {
            const int n = poll(&ready, 1, 30000);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            char buffer[16];
            if (read(m_fd, buffer, sizeof buffer) > 0)
                return true;
            // Woken without data (a writer that closed at once): not the word.
            if (ready.revents & POLLHUP)
                return false;
        }
    }

private:
    std::string m_folder;
    std::string m_fifo;
    int m_fd = -1;
};

} // namespace

void RunOnFramingDesktop(const char* testCase, const char* screen)
{
    if (::access(kOpenbox, X_OK) != 0)
        GTEST_SKIP() << "no openbox";
    testsupport::PrivateDisplay display(screen);
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb";
    const std::vector<std::string> env = EnvironmentFor(display.name());
    StartedWord started;
    ASSERT_TRUE(started.ready()) << "no FIFO for openbox's word";
    const pid_t openbox = SpawnOnDisplay({kOpenbox, "--startup", started.command()}, env);
    ASSERT_GT(openbox, 0);
    // The program runs once openbox has started and handles every window
    // mapped.
    const bool managed = started.wait();
    pid_t child = -1;
    if (managed)
        child = SpawnOnDisplay(
            {"/proc/self/exe", "--gtest_also_run_disabled_tests", std::string("--gtest_filter=") + testCase}, env);
    int status = -1;
    if (child > 0)
        waitpid(child, &status, 0);
    kill(openbox, SIGTERM);
    waitpid(openbox, nullptr, 0);
    ASSERT_TRUE(managed) << "openbox did not say it had started on " << display.name();
    ASSERT_GT(child, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run on the display failed (its output above)";
}

} // namespace framingdesktop
