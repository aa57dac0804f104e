// A stand-in for the client in the crash tests: installs the crash handler
// with the service's channel and the given custom information, says whether
// it reached the channel, and aborts when its standard input gets a byte.
#include "crash/crash_handler.h"
#include "servicepacket/command_packet.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    ovikcrash::CrashHandlerOptions options;
    options.dumpFolder = ovikservice::CrashDumpFolder();
    options.channelPath = argc > 1 && std::string(argv[1]) == "nochannel" ? std::string()
                                                                           : ovikservice::CrashChannelPath();
    if (argc > 3)
        options.info = {{"prod", argv[2]}, {"ver", argv[3]}};
    if (!ovikcrash::InstallCrashHandler(options))
        return 2;
    std::printf("connected=%d\n", ovikcrash::CrashHandlerConnected() ? 1 : 0);
    std::fflush(stdout);
    char byte;
    if (::read(0, &byte, 1) != 1)
        return 0;
    std::abort();
}
