// The local message relay (libBrisel.so): a loopback listener to which local
// helper programs log in to exchange XML messages ("translate") with each
// other; a client of the IM kind gets its frames relayed to and from an IM
// server connection that the relay opens on its behalf.
#pragma once

#include <cstdint>
#include <string>

#define BRISEL_EXPORT __attribute__((visibility("default")))

namespace brisel {

struct RelayOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 11001;              // 0 picks a free port (tests)
    std::string logPath;                // empty: "Brisel.txt" beside the host program
    int keepAliveFirstMs = 1000;        // first keep-alive on a server connection
    int keepAlivePeriodMs = 15000;      // then one per period
    int preemptDelayMs = 400;           // between the 523 notice and the eviction
    int queryTimeoutMs = 15000;         // imserver address query
    bool requireSameUser = true;        // refuse local peers of other users
};

// The options the exported start function uses: the defaults, with the port
// from the "relay" section of the program settings.
BRISEL_EXPORT RelayOptions DefaultRelayOptions();

// Starts the relay in the background. False when it is already running or
// the listener cannot be made (then nothing runs; the reason is logged).
BRISEL_EXPORT bool StartRelay(const RelayOptions& options);
// The port the running relay listens on; 0 when it is not running.
BRISEL_EXPORT uint16_t RelayPort();
// Stops accepting, stops every session and every client, waits for the threads.
BRISEL_EXPORT void StopRelay();

} // namespace brisel

extern "C" {
// Starts the relay on a thread of its own and returns at once; the result
// carries no meaning.
BRISEL_EXPORT bool StartServiceMsgFlowServer();
BRISEL_EXPORT bool StopServiceMsgFlowServer();
}
