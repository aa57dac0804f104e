// The bound on how long a stop signal (SIGINT, SIGTERM) may take to end the
// client. The signal asks the window thread to quit through the program's
// own quit; a window thread busy with other work would keep the process
// running for as long as that work lasts. A watcher thread therefore ends
// the process once the bound has passed since the first stop signal and the
// window thread has not taken the request. Once it has, the client's own
// teardown runs under a longer bound: it is short, but a sanitised build on
// a loaded machine may take seconds, and only a teardown that hangs should be
// cut short.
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
    // Once the window thread has taken the request (Answered), the bound
    // becomes `teardown` from then on.
    StopDeadline(std::chrono::milliseconds grace, std::chrono::milliseconds teardown);
    // Ends the watcher: no deadline runs after.
    ~StopDeadline();
    StopDeadline(const StopDeadline&) = delete;
    StopDeadline& operator=(const StopDeadline&) = delete;

    // Starts the deadline (the first call only); async-signal-safe, for the
    // stop signals' handler. Nothing when no StopDeadline exists.
    static void Signalled(int signal);
    // The window thread has taken the stop request and ends the client's
    // run: the deadline moves to the teardown's bound. Thread-safe.
    static void Answered();

private:
    void Watch(int readEnd);

    std::chrono::milliseconds m_grace;
    std::chrono::milliseconds m_teardown;
    int m_pipe[2] = {-1, -1};
    std::thread m_watcher;
};

} // namespace program
