// One TCP connection to an MSN server with its own receive thread, shared
// by the notification connection and the switchboard connections.
// Thread-safe: Send may be called from any thread; Stop may be called from
// any thread, including the receive thread itself (from the receive function).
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
    // Removes the receive function, closes, and waits for the receive thread
    // (unless called on it). No receive call starts after Stop returns.
    void Stop();
    bool IsConnected() const;

private:
    struct Shared;
    static void receiveLoop(std::shared_ptr<Shared> shared);

    const std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace quasel
