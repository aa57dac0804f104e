#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// A descriptor that becomes readable when the process ends; lets us wait for
// a process with a time-out without polling in a loop. -1 on old kernels.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::string envName(const std::string& entry)
{
    auto eq = entry.find('=');
    return eq == std::string::npos ? entry : entry.substr(0, eq);
}

// The current environment with `extra` entries replacing those of the same name.
std::vector<std::string> buildEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& x : extra)
            if (envName(x) == envName(entry))
                replaced = true;
        if (!replaced)
            env.push_back(std::move(entry));
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The executable a /proc entry runs, with the kernel's " (deleted)" mark
// removed (a program replaced on disk while it runs still counts as itself).
// The program a process runs; empty with errno set when it cannot be read
// (ENOENT for a kernel thread or a process that ended).
std::string procExe(const std::string& pidDir)
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink((pidDir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n == 0)
        errno = ENOENT;
    if (n <= 0)
        return {};
    std::string exe(buf, static_cast<size_t>(n));
    static const std::string kDeleted = " (deleted)";
    if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        exe.resize(exe.size() - kDeleted.size());
    return exe;
}

std::string baseName(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isZombie(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    // "pid (comm) S ..."; comm may hold spaces and parentheses, so look after the last ')'.
    const char* close = std::strrchr(buf, ')');
    return close && close[1] == ' ' && close[2] == 'Z';
}

// Waits until every process in `pids` has ended or `timeout` passed; the
// ones still running are returned.
std::vector<pid_t> waitForEnd(const std::vector<pid_t>& pids, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<pid_t> left;
    for (pid_t pid : pids) {
        int pfd = openPidFd(pid);
        if (pfd >= 0) {
            for (;;) {
                auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd p{pfd, POLLIN, 0};
                int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, remaining.count())));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    left.push_back(pid);
                break;
            }
            ::close(pfd);
            continue;
        }
        if (errno == ESRCH)
            continue;
        // No pidfd support: check now and then until the deadline.
        while (IsProcessAlive(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (IsProcessAlive(pid))
            left.push_back(pid);
    }
    return left;
}

} // namespace

pid_t SpawnProcess(const std::string& program, const std::vector<std::string>& args,
                   const SpawnOptions& options)
{
    if (program.empty())
        return -1;

    std::vector<std::string> argStore;
    argStore.reserve(args.size() + 1);
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore = buildEnvironment(options.extraEnv);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    if (options.quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (!options.workingDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
    // Only the standard streams pass to the child: an inherited listening
    // socket or lock file would otherwise outlive us in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The child starts with default signal handling and an empty mask, whatever
    // this process changed for itself.
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.detach)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    int rc = program.find('/') == std::string::npos
        ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data())
        : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());

    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }

    if (options.detach) {
        // Nobody waits for a detached child, so a small thread reaps it to
        // keep it from lingering as a zombie.
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return pid;
}

std::optional<int> WaitProcess(pid_t pid, std::chrono::milliseconds timeout)
{
    int status = 0;
    if (timeout.count() >= 0) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        int pfd = openPidFd(pid);
        for (;;) {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid)
                break;
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                if (pfd >= 0)
                    ::close(pfd);
                return -1;   // not our child, or already reaped
            }
            auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (remaining.count() <= 0) {
                if (pfd >= 0)
                    ::close(pfd);
                return std::nullopt;
            }
            if (pfd >= 0) {
                pollfd p{pfd, POLLIN, 0};
                ::poll(&p, 1, static_cast<int>(remaining.count()));
            } else {
                std::this_thread::sleep_for(std::min(remaining, std::chrono::milliseconds(10)));
            }
        }
        if (pfd >= 0)
            ::close(pfd);
        return exitCodeOf(status);
    }
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid)
            return exitCodeOf(status);
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

bool OpenUrl(const std::string& url)
{
    // A leading "-" would be read by xdg-open as an option.
    if (url.empty() || url.front() == '-')
        return false;
    SpawnOptions options;
    options.detach = true;
    options.quiet = true;
    return SpawnProcess("xdg-open", {url}, options) > 0;
}

std::optional<std::vector<pid_t>> FindProcessesByPath(const std::string& path,
                                                      std::vector<UnreadableProcess>* unreadable)
{
    return FindProcessesIn("/proc", path, unreadable);
}

std::optional<std::vector<pid_t>> FindProcessesIn(const std::string& procRoot, const std::string& path,
                                                  std::vector<UnreadableProcess>* unreadable)
{
    if (path.empty())
        return std::vector<pid_t>{};
    const bool byName = path.find('/') == std::string::npos;
    std::string target = path;
    if (!byName) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved))
            target = resolved;
    }

    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<pid_t> found;
    int index = -1;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        ++index;
        std::string exe = procExe(procRoot + "/" + entry->d_name);
        if (exe.empty()) {
            // A kernel thread, a zombie or a process that just ended has no
            // program; someone else's process may not be ours to read.
            if (unreadable && errno != ENOENT)
                unreadable->push_back({index, errno});
            continue;
        }
        if (byName ? baseName(exe) == target : exe == target)
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    return found;
}

std::vector<UnendedProcess> TerminateProcesses(const std::vector<pid_t>& pids, std::chrono::milliseconds grace)
{
    std::vector<UnendedProcess> unended;
    std::vector<pid_t> signalled;
    for (pid_t pid : pids) {
        if (pid == ::getpid())
            continue;   // never end ourselves
        if (::kill(pid, SIGTERM) == 0)
            signalled.push_back(pid);
        else if (errno != ESRCH)
            unended.push_back({pid, errno});
    }
    std::vector<pid_t> stubborn = waitForEnd(signalled, grace);
    std::vector<pid_t> killed;
    for (pid_t pid : stubborn) {
        if (::kill(pid, SIGKILL) == 0)
            killed.push_back(pid);
        else if (errno != ESRCH)
            unended.push_back({pid, errno});
    }
    for (pid_t pid : waitForEnd(killed, std::chrono::milliseconds(2000)))
        unended.push_back({pid, 0});
    return unended;
}

bool TerminateProcessesByPath(const std::string& path, std::chrono::milliseconds grace)
{
    auto pids = FindProcessesByPath(path);
    return pids && TerminateProcesses(*pids, grace).empty();
}

bool IsProcessAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    // An ended child that nobody reaped yet is not running any more.
    return !isZombie(pid);
}

} // namespace platform
