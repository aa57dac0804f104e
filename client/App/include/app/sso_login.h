// The client's link to the background service over its loopback command
// port: after a successful auth the client registers (packet type 5) on a
// connection it keeps open, the service pushes user ids on it when a browser
// login link asks for a chat, and at sign-out the client unregisters (type 6)
// on a connection of its own.
#pragma once

#include "platform/winmsg.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

constexpr uint32_t WM_SERVICE_PUSH = 2123; // 0x84B: lParam a std::wstring with the pushed user id

constexpr int16_t SERVICE_CMD_REGISTER = 5;
constexpr int16_t SERVICE_CMD_UNREGISTER = 6;
constexpr size_t SERVICE_PACKET_SIZE = 516;
constexpr size_t SERVICE_PACKET_TEXT = 512;
constexpr size_t SERVICE_PUSH_BUFFER = 260; // wide characters of the text posted with 2123

// The 516-byte command packet: little-endian type, length of the text plus
// its terminator, the text zero-filled to 512 bytes (cut to 511 bytes).
std::string BuildServiceCommandPacket(int16_t type, std::string_view text);

// "account imserver version pid", each text cut to 255 bytes; false when the
// server host or the account is empty or the settings are missing.
bool BuildRegisterText(std::string& out);
// The same from given texts (for tests and for BuildRegisterText).
bool FormatRegisterText(const std::wstring& account, const std::wstring& host, long pid, std::string& out);

// The service's command port: the "service" setting command_port, 8900.
uint16_t ServiceCommandPort();
// A blocking TCP connection to 127.0.0.1 on the command port; -1 on failure.
int ConnectServicePort();

// Parse thread (Register, after the auth reply) and UI thread (Unregister at
// sign-out), never both at once; the receive thread only reads the socket.
class CSsoLogin {
public:
    // Where pushed texts go; by default posted as WM_SERVICE_PUSH to the
    // application's main window.
    using PushHandler = std::function<void(const std::wstring& uid)>;

    CSsoLogin() = default;
    ~CSsoLogin();
    CSsoLogin(const CSsoLogin&) = delete;
    CSsoLogin& operator=(const CSsoLogin&) = delete;

    // Registration on the kept connection, then the receive thread. True when
    // the packet went out and the thread started.
    bool Register();
    // The unregister packet on a connection of its own; the kept connection
    // is closed and the receive thread ended. True when the packet went out.
    bool Unregister();
    bool SendCommand(int16_t type);

    bool IsConnected() const { return m_socket.load() >= 0; }
    void SetPushHandler(PushHandler handler);

private:
    void StopReceiver();
    void ServiceReceiveThread(int socket);
    void Deliver(const std::string& text);

    std::atomic<int> m_socket{-1};
    // Keeps the receive thread going; one per link rather than one for the
    // process, so a second link (tests) cannot stop the first.
    std::atomic<bool> m_running{false};
    std::thread m_receiver;
    std::mutex m_handlerMutex;
    PushHandler m_pushHandler;
};
