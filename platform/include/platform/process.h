// Process helpers: start programs with an argument vector (never a shell),
// wait for them, and find or end running programs by executable path.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SpawnOptions {
    std::string workingDir;               // empty: inherit
    std::vector<std::string> extraEnv;    // "NAME=value" added to the environment
    bool detach = false;                  // new session, not waited for by us
    bool quiet = false;                   // standard output and error to /dev/null
};

// Starts `program` (a path, or a name looked up in PATH) with `args` (not
// including argv[0]). Returns the process id, or -1 when it could not start.
// The child gets only standard input, output and error of our descriptors.
pid_t SpawnProcess(const std::string& program, const std::vector<std::string>& args,
                   const SpawnOptions& options = {});

// Waits for a child; the exit code, 128+signal when killed, or nullopt on
// time-out (the child keeps running). A negative timeout waits forever.
// -1 when `pid` is not a child of ours that can still be waited for.
std::optional<int> WaitProcess(pid_t pid, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

// Opens a URL or file with the desktop's handler (xdg-open, one argument).
bool OpenUrl(const std::string& url);

// A process of the table whose program could not be read (another user's,
// say): its position in the table and the error.
struct UnreadableProcess {
    int index = 0;
    int error = 0;
};

// The running processes whose executable is `path` (compared after resolving
// links), or whose executable file name equals `path` when it has no "/".
// nullopt when the process list cannot be read. Processes whose program
// cannot be read are skipped and, when `unreadable` is given, listed there;
// kernel threads and ended processes have no program and are not listed.
std::optional<std::vector<pid_t>> FindProcessesByPath(const std::string& path,
                                                      std::vector<UnreadableProcess>* unreadable = nullptr);
// The same over another process table laid out like /proc (for tests).
std::optional<std::vector<pid_t>> FindProcessesIn(const std::string& procRoot, const std::string& path,
                                                  std::vector<UnreadableProcess>* unreadable = nullptr);

// A process that could not be ended, and the error of the signal that failed
// (0 when it was signalled but still ran after SIGKILL).
struct UnendedProcess {
    pid_t pid = 0;
    int error = 0;
};

// Ends the processes (SIGTERM, then SIGKILL to those still running after
// `grace`) and returns the ones that could not be ended; never this one.
std::vector<UnendedProcess> TerminateProcesses(const std::vector<pid_t>& pids,
                                               std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

// Ends every such process (SIGTERM, then SIGKILL after `grace`). False when
// the list cannot be read or a process could not be ended.
bool TerminateProcessesByPath(const std::string& path,
                              std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

bool IsProcessAlive(pid_t pid);

// The path of the running executable and of its folder (ending with "/").
std::string CurrentExecutablePath();
std::string CurrentExecutableDir();

} // namespace platform
