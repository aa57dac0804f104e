// OvikIM, the client program.
//   OvikIM [--login ACCOUNT [--status N]] [ovikim://interface/login?...] [notray]
// With --login the password is read as one line from standard input (never
// from the command line, where other users could see it) and the client
// signs in at once; it prints every login event and presence change, and
// signs out and ends on SIGINT or SIGTERM or when it is told to quit.
#include "program/client_program.h"

#include "platform/text.h"
#include "utility/heap_give_back.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

std::atomic<bool> g_stop{false};

void OnStopSignal(int) { g_stop.store(true); }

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
    QApplication application(argc, argv);
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    // A stop signal quits the running client through its own quit. Before
    // the client runs (a message box of the start waiting for its answer),
    // it ends every loop of the start; the request stays until the client's
    // loop takes it, in case the start goes on.
    program::ClientAssembly* running = nullptr;
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, [&running] {
        if (!g_stop.load())
            return;
        if (running) {
            g_stop.store(false);
            running->Quit();
        } else {
            QCoreApplication::exit(1);
        }
    });
    stopPoll.start(100);
    return program::RunClient(std::move(options), [&running](program::ClientAssembly& assembly) {
        running = &assembly;
        QApplication::exec();
        running = nullptr;
    });
}
