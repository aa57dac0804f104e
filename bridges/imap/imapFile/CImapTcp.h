// The TCP connection to the IMAP server and its receive thread. Connect,
// Close and Send may be called from any thread; Send is serialised by the
// caller (the session's command lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vortel {

class CImapTcp {
public:
    // Runs on the receive thread for every chunk received.
    using ReceiveFn = std::function<void(const char* chunk, size_t length)>;
    // Runs on the receive thread once, when the server closes the connection
    // or receiving fails (not after Close()).
    using ClosedFn = std::function<void()>;

    CImapTcp() = default;
    ~CImapTcp();
    CImapTcp(const CImapTcp&) = delete;
    CImapTcp& operator=(const CImapTcp&) = delete;

    // `address` must be a dotted IPv4 address (no name lookup). Starts the
    // receive thread on success.
    bool Connect(const std::string& address, uint16_t port, std::chrono::milliseconds timeout, ReceiveFn onReceive,
                 ClosedFn onClosed);
    // Sends every byte; false (and "sock.error" logged) without a connection.
    bool Send(std::string_view bytes);
    // Shuts the connection down and waits for the receive thread. Not from
    // the receive thread itself. True when there was a connection.
    bool Close();
    // From the receive thread: stops receiving (the closed callback follows).
    void Abort();
    bool IsConnected() const;
    bool OnReceiveThread() const { return std::this_thread::get_id() == m_receiveId.load(); }

private:
    void ReceiveLoop(int fd);

    mutable std::mutex m_mutex;
    int m_fd = -1;
    bool m_closing = false;
    std::thread m_thread;
    std::atomic<std::thread::id> m_receiveId{};
    ReceiveFn m_onReceive;
    ClosedFn m_onClosed;
};

} // namespace vortel
