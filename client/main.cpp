// OvikIM, the client program.
//   OvikIM [--login ACCOUNT [--status N]] [ovikim://interface/login?...] [notray]
// With --login the password is read as one line from standard input (never
// from the command line, where other users could see it) and the client
// signs in at once; it prints every login event and presence change, and
// signs out and ends on SIGINT or SIGTERM (within 2 s, cut short when its
// quit takes longer) or when it is told to quit.
#include "program/client_program.h"
#include "program/stop_deadline.h"

#include "platform/text.h"
#include "utility/heap_give_back.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

std::atomic<bool> g_stop{false};
// The signal handler's byte wakes the UI thread through this pipe.
int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int signal)
{
    program::StopDeadline::Signalled(signal);
    const int saved = errno;
    g_stop.store(true);
    if (g_stopPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(g_stopPipe[1], &byte, 1);
    }
    errno = saved;
}

} // namespace

int main(int argc, char** argv)
{
    HeapGiveBack::LimitArenas();
    // Event lines reach a script that watches them as they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    program::ProgramOptions options;
    if (!program::ParseProgramOptions(argc, argv, options))
        return 2;
    if (!options.account.empty()) {
        std::string line;
        std::getline(std::cin, line);
        options.password = platform::UTF82W(line);
        line.assign(line.size(), '\0');
    }
    // A stop signal ends the client within two seconds whatever its window
    // thread is doing: its own quit when the thread answers in time, which
    // then has half a minute for its teardown.
    const program::StopDeadline deadline(std::chrono::milliseconds(1500), std::chrono::seconds(30));
    QApplication application(argc, argv);
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_stopPipe[0] = g_stopPipe[1] = -1;
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    // A stop signal quits the running client through its own quit. Before
    // the client runs (a message box of the start waiting for its answer),
    // it ends every loop of the start; the request stays until the client's
    // loop takes it, in case the start goes on: until then it is tried again
    // every 100 ms. Nothing runs on a timer before a signal came.
    program::ClientAssembly* running = nullptr;
    QTimer stopPoll;
    stopPoll.setInterval(100);
    const auto takeStop = [&running, &stopPoll] {
        if (!g_stop.load())
            return;
        program::StopDeadline::Answered();
        if (running) {
            g_stop.store(false);
            stopPoll.stop();
            running->Quit();
        } else {
            stopPoll.start();
            QCoreApplication::exit(1);
        }
    };
    QObject::connect(&stopPoll, &QTimer::timeout, takeStop);
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (g_stopPipe[0] >= 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [takeStop] {
            char bytes[16];
            while (::read(g_stopPipe[0], bytes, sizeof bytes) > 0) {
            }
            takeStop();
        });
    } else {
        stopPoll.start(); // no pipe: look for a signal every 100 ms
    }
    return program::RunClient(std::move(options), [&running](program::ClientAssembly& assembly) {
        running = &assembly;
        QApplication::exec();
        running = nullptr;
    });
}
