// The client's stop signals end the process within a bound whatever its
// window thread is doing. Each case runs in a child process, its signal
// handler what the client's is: the deadline starts, the main thread is
// asked to quit.
#include "program/stop_deadline.h"

#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::atomic<bool> g_quitAsked{false};

void OnStop(int signal)
{
    program::StopDeadline::Signalled(signal);
    g_quitAsked.store(true);
}

enum class MainThread { NeverAnswers, Quits, QuitsSlowly };

// The child: a deadline of `grace` (then `teardown` once answered), SIGTERM
// handled as above, then a main thread that never answers, or takes the
// request and quits with status 7, at once or after a teardown far longer
// than the grace.
[[noreturn]] void RunChild(int ready, std::chrono::milliseconds grace, std::chrono::milliseconds teardown,
                           MainThread main)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    // Held until the main thread waits for it, so that it is this thread
    // that takes it (the watcher starts with the same mask).
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    {
        const program::StopDeadline deadline(grace, teardown);
        std::signal(SIGTERM, OnStop);
        [[maybe_unused]] ssize_t n = ::write(ready, "r", 1);
        sigset_t none;
        sigemptyset(&none);
        if (main == MainThread::NeverAnswers) {
            // Busy for ever: the signal is taken and nothing quits.
            for (;;)
                ::sigsuspend(&none);
        }
        while (!g_quitAsked.load())
            ::sigsuspend(&none);
        program::StopDeadline::Answered();
        // A teardown ten times the grace: the work a slow one does.
        if (main == MainThread::QuitsSlowly)
            std::this_thread::sleep_for(grace * 10);
    }
    ::_exit(7);
}

} // namespace

TEST(StopDeadlineTest, AStopSignalEndsTheProcessWhateverItsMainThreadDoes)
{
    const struct {
        const char* name;
        MainThread main;
        std::chrono::milliseconds grace;
        std::chrono::milliseconds teardown;
        int status;
    } cases[] = {
        {"a main thread that never answers is cut short", MainThread::NeverAnswers, 100ms, 10min, 128 + SIGTERM},
        // A deadline far off: the process ends as its main thread chose.
        {"a main thread that quits ends the process itself", MainThread::Quits, 10min, 10min, 7},
        {"a main thread that took the request has its teardown's bound", MainThread::QuitsSlowly, 100ms, 10min, 7},
        {"a teardown that hangs is cut short", MainThread::QuitsSlowly, 100ms, 100ms, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            RunChild(ready[1], c.grace, c.teardown, c.main);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(::kill(child, SIGTERM), 0);
        // A bound only against a child that never ends.
        const std::optional<int> status = platform::WaitProcess(child, 2min);
        if (!status) {
            ::kill(child, SIGKILL);
            platform::WaitProcess(child);
        }
        ASSERT_TRUE(status.has_value()) << "the process did not end";
        EXPECT_EQ(*status, c.status);
    }
}
