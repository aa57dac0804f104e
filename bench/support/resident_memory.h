// The benchmark process's own memory, read from /proc/self/status.
#pragma once

#include <cstdio>
#include <string_view>

namespace benchsupport {

// The value of one "<field>: <n> kB" line of /proc/self/status, in KiB; -1
// when it cannot be read.
inline long StatusKiB(const char* field)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    char name[64];
    long kib = -1;
    long value = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "%63[^:]: %ld kB", name, &value) == 2 && std::string_view(name) == field) {
            kib = value;
            break;
        }
    }
    std::fclose(status);
    return kib;
}

// Resident memory now (VmRSS) and at its peak so far (VmHWM), in KiB.
inline long ResidentKiB() { return StatusKiB("VmRSS"); }
inline long PeakResidentKiB() { return StatusKiB("VmHWM"); }

} // namespace benchsupport
