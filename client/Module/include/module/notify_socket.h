// The client's asynchronous socket layer. A NotifySocket owns one socket and
// a hidden notification window on the thread that made it; readiness of the
// socket (readable, writable, connected, closed) is watched on that thread's
// Qt event loop and raised as four signals, and an asynchronous host-name
// lookup reports back to the same window. The session connects its stream
// sink to the signals.
#pragma once

#include "common/sigslot.h"
#include "module/socket_address.h"
#include "platform/winmsg.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QSocketNotifier;

// Window messages of the layer (the notification window's own messages).
constexpr uint32_t WM_SOCKET_NOTIFY = platform::WM_USER + 50; // 1074: wParam fd, lParam event | error << 16
constexpr uint32_t WM_LOOKUP_NOTIFY = platform::WM_USER + 51; // 1075: wParam lookup handle, lParam error << 16
constexpr uint32_t WM_SOCKET_ARM_WRITE = platform::WM_USER + 52; // a send would block: report the next writability
constexpr uint32_t WM_SOCKET_RESUME_READ = platform::WM_USER + 53; // wParam fd: watch for readable data again

// Network events carried in the low word of WM_SOCKET_NOTIFY.
enum SocketEvent : uint16_t { SE_READ = 1, SE_WRITE = 2, SE_ACCEPT = 8, SE_CONNECT = 16, SE_CLOSE = 32 };

// Error codes are errno values. A host name that does not resolve reports this one.
constexpr int SOCKET_ERROR_HOST_NOT_FOUND = 11001;

enum SocketState { SS_CLOSED = 0, SS_CONNECTING = 1, SS_CONNECTED = 2 };

enum SocketOption { OPT_DONTFRAGMENT = 0, OPT_RCVBUF = 1, OPT_SNDBUF = 2, OPT_NODELAY = 3 };

// Every socket operation.
class Socket {
public:
    virtual ~Socket() = default;
    virtual SocketAddress GetLocalAddress() const = 0;
    virtual SocketAddress GetRemoteAddress() const = 0;
    virtual int Bind(const SocketAddress& address) = 0;
    virtual int Connect(const SocketAddress& address) = 0;
    virtual int Send(const void* data, size_t count) = 0;
    virtual int SendTo(const void* data, size_t count, const SocketAddress& address) = 0;
    virtual int Recv(void* buffer, size_t size) = 0;
    virtual int RecvFrom(void* buffer, size_t size, SocketAddress* from) = 0;
    virtual int Listen(int backlog) = 0;
    virtual Socket* Accept(SocketAddress* from) = 0;
    virtual int Close() = 0;
    virtual int GetError() const = 0;
    virtual void SetError(int error) = 0;
    virtual int GetState() const = 0;
    virtual int EstimateMTU(uint16_t* mtu) = 0;
    virtual int GetOption(int option, int* value) = 0;
    virtual int SetOption(int option, int value) = 0;
};

// A socket that raises its events as signals (on its own thread).
class AsyncSocket : public Socket {
public:
    sigslot::signal1<AsyncSocket*> SignalReadEvent;
    sigslot::signal1<AsyncSocket*> SignalWriteEvent;
    sigslot::signal1<AsyncSocket*> SignalConnectEvent;
    sigslot::signal2<AsyncSocket*, int> SignalCloseEvent;
};

// A hidden window that handles its messages in OnMessage. Owning thread only.
class NotifyWindow : public platform::CWindowBase {
public:
    // True when the window exists afterwards; false when it existed already.
    bool Create();
    void Destroy();
    platform::WindowHandle handle() const { return GetSafeHwnd(); }

protected:
    // True when the message was handled; `result` is then the answer.
    virtual bool OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) = 0;

private:
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
};

// ICMP echo over an unprivileged ICMP datagram socket, for the MTU estimate.
// Invalid where the system does not permit such sockets. One thread.
class IcmpPing {
public:
    enum Result { PING_FAIL = 0, PING_TOO_LARGE = 1, PING_TIMEOUT = 2, PING_SUCCESS = 3 };
    IcmpPing();
    virtual ~IcmpPing();
    virtual bool IsValid() const { return m_fd >= 0; }
    // One echo of `size` data bytes with "don't fragment" set.
    virtual Result Ping(uint32_t address, uint32_t size);

protected:
    explicit IcmpPing(bool open);

private:
    int m_fd = -1;
    std::vector<uint8_t> m_data;
    std::vector<uint8_t> m_reply;
};

// Owning thread (which must run a Qt event loop) for everything except Send
// and GetError, which the session's output thread calls as well.
// The socket, its notification window and the ICMP echo are named for what
// they do (NotifySocket, NotifyWindow, IcmpPing), not for a platform.
class NotifySocket : public AsyncSocket {
public:
    NotifySocket();
    ~NotifySocket() override;

    // Closes any earlier socket and makes a new TCP socket.
    bool CreateT();

    SocketAddress GetLocalAddress() const override;
    SocketAddress GetRemoteAddress() const override;
    int Bind(const SocketAddress& address) override;
    // 0 when the connect is under way (its outcome arrives as the connect
    // or the close signal), -1 when it failed at once.
    int Connect(const SocketAddress& address) override;
    int Send(const void* data, size_t count) override;
    // The same, with this call's own error code (0 on success); thread-safe.
    int Send(const void* data, size_t count, int& error);
    int SendTo(const void* data, size_t count, const SocketAddress& address) override;
    int Recv(void* buffer, size_t size) override;
    int RecvFrom(void* buffer, size_t size, SocketAddress* from) override;
    int Listen(int backlog) override;
    Socket* Accept(SocketAddress* from) override;
    int Close() override;
    int GetError() const override { return m_error.load(); }
    void SetError(int error) override { m_error.store(error); }
    int GetState() const override { return m_state.load(); }
    int EstimateMTU(uint16_t* mtu) override;
    int GetOption(int option, int* value) override;
    int SetOption(int option, int value) override;

    // Waits (at most `timeout` ms) until the socket can take more bytes; for
    // a sender that got "would block". Thread-safe.
    void WaitWritable(int timeoutMs);

    // Stops or starts watching the socket for readable data (owning thread).
    // While paused no read event is raised and the peer is held back by TCP;
    // when reading starts again, data already waiting raises a read event at
    // once (readiness is level-triggered). Closing the socket clears it.
    void SetReadingPaused(bool paused);
    bool ReadingPaused() const { return m_readPaused; }
    // Asks the owning thread to start reading again; any thread. Ignored
    // when the socket was closed meanwhile.
    static void PostResumeReading(platform::WindowHandle window, int fd);

    // The descriptor, -1 for none.
    int descriptor() const;
    platform::WindowHandle notifyWindow() const;

    // Tests replace how the MTU estimate makes its pinger.
    void SetPingFactory(std::function<std::unique_ptr<IcmpPing>()> factory) { m_pingFactory = std::move(factory); }

    // Entry points of the notification window.
    void OnSocketNotify(uintptr_t fd, int event, int error);
    void OnLookupNotify(uintptr_t handle, int error);

private:
    class EventSink;
    struct Lookup;

    bool AttachNotifyWindow(bool listening);
    int ConnectResolved(const SocketAddress& address);
    void OnReadable();
    void OnWritable();
    void ArmWrite();
    void StopNotifiers();
    void EmitClose(int error);

    mutable std::mutex m_fdMutex; // the descriptor against Send on another thread
    int m_fd = -1;
    std::atomic<int> m_error{0};
    std::atomic<int> m_state{SS_CLOSED};
    SocketAddress m_address;
    int64_t m_connectTime = 0;
    bool m_closing = false;
    int m_closeError = 0;
    bool m_listening = false;
    bool m_connectPending = false;
    bool m_readPaused = false;
    std::unique_ptr<EventSink> m_sink;
    // The sink's window, for posting from the output thread's Send.
    std::atomic<platform::WindowHandle> m_sinkWindow{0};
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::shared_ptr<Lookup> m_lookup;
    std::function<std::unique_ptr<IcmpPing>()> m_pingFactory;
};
