/*
 * Ends the process by force when a shutdown begun by a signal takes too long. The constructor
 * opens a pipe and starts a watcher thread; Signalled and Answered each send it one byte, and
 * Watch turns those bytes into a deadline. The first signal starts the grace period, and an answer
 * replaces what is left of it with the teardown period. Destroying the object before the deadline
 * stops the watcher and lets the process go on.
 */
#include "program/stop_deadline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace program {

namespace {

// The write end of the live deadline's pipe, for the signal handler.
std::atomic<int> g_deadlineFd{-1};

// Written by the destructor: the watcher ends.
constexpr unsigned char kEnd = 0;
// Written by Answered(); a signal's byte is below it.
constexpr unsigned char kAnswered = 255;

} // namespace

StopDeadline::StopDeadline(std::chrono::milliseconds grace, std::chrono::milliseconds teardown)
    : m_grace(grace), m_teardown(teardown)
{
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "OvikIM: no pipe for the stop deadline: %s\n", std::strerror(errno));
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    m_watcher = std::thread([this, readEnd = m_pipe[0]] { Watch(readEnd); });
    // Published last: until this store, Signalled and Answered find -1 and do nothing.
    g_deadlineFd.store(m_pipe[1]);
}

StopDeadline::~StopDeadline()
{
    g_deadlineFd.store(-1);
    if (m_pipe[1] < 0)
        return;
    const unsigned char end = kEnd;
    // The pipe holds a few bytes at most: a write never finds it full.
    [[maybe_unused]] ssize_t n = ::write(m_pipe[1], &end, 1);
    // The watcher polls and reads the other end, so it must be gone before either descriptor is
    // closed.
    m_watcher.join();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void StopDeadline::Signalled(int signal)
{
    const int fd = g_deadlineFd.load();
    if (fd < 0)
        return;
    // A handler can interrupt code that is about to read errno, which the write may change.
    const int saved = errno;
    // Signal 15 travels as 15; zero, negatives and anything from 255 up become 254, so no signal
    // reads as kEnd or kAnswered.
    const auto byte = static_cast<unsigned char>(signal > 0 && signal < kAnswered ? signal : kAnswered - 1);
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    errno = saved;
}

void StopDeadline::Answered()
{
    const int fd = g_deadlineFd.load();
    if (fd < 0)
        return;
    const unsigned char byte = kAnswered;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
}

void StopDeadline::Watch(int readEnd)
{
    using Clock = std::chrono::steady_clock;
    bool armed = false;
    bool answered = false;
    int signal = 0;
    Clock::time_point deadline;
    for (;;) {
        int timeout = -1;
        if (armed) {
            // Rounded up: 0.4 ms left waits 1 ms, where a timeout of 0 would make the loop spin
            // until the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = static_cast<int>(std::max<long long>(0, left));
        }
        pollfd wait{readEnd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0 && armed && Clock::now() >= deadline) {
            // A local buffer and plain write need no stdio lock that a stuck thread may hold, and
            // _exit runs no destructors or exit handlers. Signal 15 ends with status 143.
            char line[160];
            const int length = std::snprintf(
                line, sizeof line, "OvikIM: still running %lld ms after signal %d%s; ending the process\n",
                static_cast<long long>((answered ? m_teardown : m_grace).count()), signal,
                answered ? " was taken" : "");
            if (length > 0) {
                [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line, static_cast<size_t>(length));
            }
            ::_exit(128 + signal);
        }
        unsigned char bytes[16];
        // Empties the pipe; being non-blocking, it ends the loop with an error instead of holding
        // the watcher past its deadline.
        for (ssize_t count; (count = ::read(readEnd, bytes, sizeof bytes)) > 0;) {
            for (ssize_t i = 0; i < count; ++i) {
                if (bytes[i] == kEnd)
                    return;
                if (bytes[i] == kAnswered) {
                    // An answer counts once and only after a signal, so repeated answers cannot
                    // extend the teardown.
                    if (armed && !answered) {
                        answered = true;
                        deadline = Clock::now() + m_teardown;
                    }
                    continue;
                }
                // Later signals change neither the deadline nor the number reported.
                if (!armed) {
                    armed = true;
                    signal = bytes[i];
                    deadline = Clock::now() + m_grace;
                }
            }
        }
    }
}

} // namespace program
