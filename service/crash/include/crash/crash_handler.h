// The client's crash handler. Installed once per process: it registers with
// the service's crash channel (when the service answers) and catches the
// fatal signals. On a crash it writes a minimal dump (signal, address, stack
// addresses and the memory map) and sends it over the channel; without a
// channel it writes the dump file into the dump folder itself. Then the
// signal takes its default course.
//
// Install and uninstall from one thread at a time; the handler itself only
// uses memory and descriptors prepared at install and async-signal-safe calls.
#pragma once

#include "crash/crash_channel.h"

#include <string>
#include <vector>

namespace ovikcrash {

struct CrashHandlerOptions {
    std::string dumpFolder;   // made 0700 when missing
    std::string channelPath;  // the service's Unix socket; empty: no channel
    std::vector<CustomInfoEntry> info;
};

// False when a handler is installed already or the dump folder cannot be made.
bool InstallCrashHandler(const CrashHandlerOptions& options);
// Puts the previous signal actions back and closes the channel.
void UninstallCrashHandler();
// True when the installed handler registered with the crash channel.
bool CrashHandlerConnected();

} // namespace ovikcrash
