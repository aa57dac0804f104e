// Whether something on this machine listens on a TCP port, read from the
// kernel's socket tables (nothing is bound or connected to find out). Tests
// wait for it before they let a peer connect to a port that code under test
// opens on a worker thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace testsupport {

inline bool IsListening(uint16_t port)
{
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // header
        while (std::getline(in, line)) {
            // "  sl  local_address rem_address   st ..." with hex "addr:port" and state 0A = listen.
            char local[64] = {0}, remote[64] = {0};
            unsigned state = 0;
            if (std::sscanf(line.c_str(), "%*d: %63s %63s %x", local, remote, &state) != 3 || state != 0x0A)
                continue;
            std::string address(local);
            size_t colon = address.rfind(':');
            if (colon != std::string::npos && std::stoul(address.substr(colon + 1), nullptr, 16) == port)
                return true;
        }
    }
    return false;
}

} // namespace testsupport
