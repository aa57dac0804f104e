// The bound on how long a stop signal (SIGINT, SIGTERM) may take to end the
// client. The signal asks the window thread to quit through the program's
// own quit; a window thread busy with other work, or a quit that hangs,
// would keep the process running for as long as it lasts. A watcher thread
// therefore ends the process once the bound has passed since the first
// stop signal, whatever the window thread is doing.
#pragma once

#include <chrono>
#include <thread>

namespace program {

// Thread-safe. At most one exists at a time; made before the stop signals'
// handlers are installed, destroyed when the program has ended its run.
class StopDeadline {
public:
    // After a stop signal, a process still running `grace` later ends with
    // _exit(128 + the signal). Every file the client stores is written whole
    // or not at all (a part file renamed over the old one, the history
    // store's write-ahead log), so ending there leaves each file as its last
    // complete write.
    explicit StopDeadline(std::chrono::milliseconds grace);
    // Ends the watcher: no deadline runs after.
    ~StopDeadline();
    StopDeadline(const StopDeadline&) = delete;
    StopDeadline& operator=(const StopDeadline&) = delete;

    // Starts the deadline (the first call only); async-signal-safe, for the
    // stop signals' handler. Nothing when no StopDeadline exists.
    static void Signalled(int signal);

private:
    void Watch(int readEnd);

    std::chrono::milliseconds m_grace;
    int m_pipe[2] = {-1, -1};
    std::thread m_watcher;
};

} // namespace program
