// The local message relay (libBrisel.so): a loopback listener to which local
// helper programs log in to exchange XML messages ("translate") with each
// other; a client of the IM kind gets its frames relayed to and from an IM
// server connection that the relay opens on its behalf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#define BRISEL_EXPORT __attribute__((visibility("default")))

namespace platform {
class Clock;
}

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
    int maxConnections = 1024;          // local clients at once; more are closed at once
    size_t sendQueueBytes = 8u << 20;   // what may wait for one connection to read; beyond, it is cut
    size_t receiveQueueBytes = 1u << 20; // what may wait to be handled; beyond, reading pauses
    int loginTimeoutMs = 5000;          // from connect to the login packet
    int partialFrameTimeoutMs = 15000;  // silence in the middle of a frame (one keep-alive period)
    int watchIntervalMs = 500;          // how often the time-outs are checked
    platform::Clock* clock = nullptr;     // measures the time-outs; null: the system clock
};

// The options the exported start function uses: the defaults, with the port,
// the connection cap and the queue caps from the "relay" section of the
// program settings (port, max_connections, send_queue_bytes,
// receive_queue_bytes).
BRISEL_EXPORT RelayOptions DefaultRelayOptions();

// Starts the relay in the background. False when it is already running or
// the listener cannot be made (then nothing runs; the reason is logged).
BRISEL_EXPORT bool StartRelay(const RelayOptions& options);
// The port the running relay listens on; 0 when it is not running.
BRISEL_EXPORT uint16_t RelayPort();
// Stops accepting, stops every session and every client, waits for the threads.
BRISEL_EXPORT void StopRelay();

// The relay's own count of the bytes its connections' queues hold.
struct RelayQueueStats {
    size_t queued = 0;       // now, all queues together
    size_t peak = 0;         // the most held at once since the start
    size_t largestQueue = 0; // the most one queue has held
    size_t clients = 0;      // local client connections now
    size_t fullQueueCuts = 0; // frames refused by a full outgoing queue, each ending its connection
};
// All zero when the relay is not running.
BRISEL_EXPORT RelayQueueStats GetRelayQueueStats();

} // namespace brisel

extern "C" {
// Starts the relay on a thread of its own and returns at once; the result
// carries no meaning.
BRISEL_EXPORT bool StartServiceMsgFlowServer();
BRISEL_EXPORT bool StopServiceMsgFlowServer();
}
