// One TCP connection to an MSN server with its own receive thread, shared
// by the notification connection and the switchboard connections.
// Thread-safe: Send and Close may be called from any thread; Stop (also
// from the destructor) from any thread, including a receive thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace quasel {

class CMsnTcp {
public:
    // Gets each received chunk; a null chunk with length -1 when the
    // connection has ended. Runs on the receive thread.
    using ReceiveFunction = std::function<void(const char* data, int length)>;

    CMsnTcp();
    ~CMsnTcp();
    CMsnTcp(const CMsnTcp&) = delete;
    CMsnTcp& operator=(const CMsnTcp&) = delete;

    // Connects (blocking, with a time-out) and starts the receive thread.
    // The host may be a name or a dotted address. One connection per object.
    bool Connect(const std::string& host, uint16_t port, ReceiveFunction receive);
    // Sends all bytes; false when not connected or the connection failed
    // (a peer that takes nothing for 30 seconds counts as failed).
    bool Send(std::string_view data);
    // Shuts the socket down both ways; the receive thread then ends and
    // reports -1.
    void Close();
    // Closes and waits for the receive thread to end, however long its
    // current call takes rather than a fixed time, so that no receive call
    // runs after it returns. On a receive thread (of any connection) it
    // does not wait: that thread's current call may still finish.
    void Stop();
    bool IsConnected() const;

private:
    struct Shared;
    static void receiveLoop(std::shared_ptr<Shared> shared);

    const std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace quasel
