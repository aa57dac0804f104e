// ovik-imserver: the sample organisation on a loopback port, for running the
// client by hand and for end-to-end scripts, with a file-transfer relay node
// beside it.
//   ovik-imserver [--port N] [--sample FOLDER] [--users N] [--control PATH] [--enable SWITCH]...
// --enable turns on a panel switch of the configuration reply
// (enabled_mail_sso, enabled_sendsms, ...) that is off by default.
// Prints "listening on 127.0.0.1:PORT (...)" and then "file relay on
// 127.0.0.1:PORT" and runs until SIGINT or SIGTERM.
#include "imtest/control_socket.h"
#include "imtest/sample_org.h"
#include "testsupport/relay_node.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>

namespace {

// A whole decimal number within [low, high]; false otherwise.
bool ParseNumber(const char* text, long low, long high, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

int Usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--port N] [--sample FOLDER] [--users N] [--control PATH] [--enable SWITCH]...\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    long port = 0, users = -1;
    std::string folder = imtest::SampleOrganisation::DefaultFolder();
    std::string control;
    std::vector<std::string> switches;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--port") == 0 && hasValue) {
            if (!ParseNumber(argv[++i], 0, 65535, port))
                return Usage(argv[0]);
        } else if (std::strcmp(argv[i], "--sample") == 0 && hasValue) {
            folder = argv[++i];
        } else if (std::strcmp(argv[i], "--users") == 0 && hasValue) {
            if (!ParseNumber(argv[++i], 0, 1000000, users))
                return Usage(argv[0]);
        } else if (std::strcmp(argv[i], "--control") == 0 && hasValue) {
            control = argv[++i];
        } else if (std::strcmp(argv[i], "--enable") == 0 && hasValue) {
            switches.emplace_back(argv[++i]);
        } else {
            return Usage(argv[0]);
        }
    }
    imtest::SampleOrganisation organisation;
    std::string error;
    if (!organisation.Load(folder, &error)) {
        std::fprintf(stderr, "ovik-imserver: %s\n", error.c_str());
        return 1;
    }
    if (users >= 0)
        organisation.Generate(static_cast<int>(users));
    for (const std::string& name : switches) {
        if (!organisation.SetPanelSwitch(name, true)) {
            std::fprintf(stderr, "ovik-imserver: no panel switch %s\n", name.c_str());
            return Usage(argv[0]);
        }
    }
    // Blocked before any thread starts, so every thread inherits the mask
    // and the main thread alone takes the stop signal.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    testsupport::RelayNode relay;
    if (relay.port() != 0)
        organisation.SetFileRelay("127.0.0.1", relay.port());
    imtest::ScriptedServer server(static_cast<uint16_t>(port));
    if (server.port() == 0) {
        std::fprintf(stderr, "ovik-imserver: cannot listen on port %ld\n", port);
        return 1;
    }
    organisation.Install(server);
    std::unique_ptr<imtest::ControlSocket> controlSocket;
    if (!control.empty()) {
        controlSocket = std::make_unique<imtest::ControlSocket>(organisation);
        if (!controlSocket->Open(control, &error)) {
            std::fprintf(stderr, "ovik-imserver: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("listening on 127.0.0.1:%u (%zu accounts of %s, %zu in the organisation)\n", server.port(),
                organisation.accounts().size(), organisation.domain().c_str(), organisation.memberCount());
    if (relay.port() != 0)
        std::printf("file relay on 127.0.0.1:%u\n", relay.port());
    if (controlSocket)
        std::printf("control socket %s\n", control.c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
