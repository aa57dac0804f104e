// ovik-imserver: the sample organisation on a loopback port, for running the
// client by hand and for end-to-end scripts.
//   ovik-imserver [--port N] [--sample FOLDER]
// Prints "listening on 127.0.0.1:PORT" and runs until SIGINT or SIGTERM.
#include "imtest/sample_org.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>


int main(int argc, char** argv)
{
    uint16_t port = 0;
    std::string folder = imtest::SampleOrganisation::DefaultFolder();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = static_cast<uint16_t>(std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--sample") == 0 && i + 1 < argc) {
            folder = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--sample FOLDER]\n", argv[0]);
            return 2;
        }
    }
    imtest::SampleOrganisation organisation;
    std::string error;
    if (!organisation.Load(folder, &error)) {
        std::fprintf(stderr, "ovik-imserver: %s\n", error.c_str());
        return 1;
    }
    // Blocked before any thread starts, so every thread inherits the mask
    // and the main thread alone takes the stop signal.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    imtest::ScriptedServer server(port);
    if (server.port() == 0) {
        std::fprintf(stderr, "ovik-imserver: cannot listen on port %u\n", port);
        return 1;
    }
    organisation.Install(server);
    std::printf("listening on 127.0.0.1:%u (%zu accounts of %s)\n", server.port(), organisation.accounts().size(),
                organisation.domain().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
