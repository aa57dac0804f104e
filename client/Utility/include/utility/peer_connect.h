// Direct peer connections for file transfers: listening for the peer,
// connecting to the address it sent, or meeting it at the organisation's
// transfer relay node. Each attempt runs on a worker thread of its own and
// ends with exactly one completion call on that thread: a connected socket
// (which then belongs to the caller) or -1.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace peer {

// Window message the file pane posts to itself from the completion:
// wParam = the mode of the attempt, lParam = the socket or -1.
constexpr uint32_t WM_PEER_CONNECT_RESULT = 1205;

enum PeerConnectMode : int32_t { PEER_LISTEN = 1, PEER_DIRECT = 2, PEER_RELAY_NODE = 5 };

constexpr int kListenTimeoutMs = 5000;
// The listen worker's own bound when its owner times the wait itself and
// ends it through a ListenCancel: reached only when the owner never does.
constexpr int kListenSafetyMs = 60000;
constexpr int kDirectTimeoutMs = 3000;
constexpr int kRelayNodeTimeoutMs = 10000;
constexpr size_t kMaxHostChars = 63;
constexpr size_t kMaxKeyChars = 511;

// Ends a listen wait from another thread: the worker closes its listener at
// once and completes with -1. Shared by the owner and the worker, so either
// may go first. Thread-safe; cancelling twice is harmless.
class ListenCancel {
public:
    ListenCancel();
    ~ListenCancel();
    ListenCancel(const ListenCancel&) = delete;
    ListenCancel& operator=(const ListenCancel&) = delete;

    void Cancel();
    bool Cancelled() const;
    // Readable once cancelled (-1 when no descriptor could be made; the
    // worker then checks Cancelled between short waits).
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::atomic<bool> m_cancelled{false};
};

struct PeerConnectRequest {
    void* owner = nullptr; // the file pane
    std::function<void(void* owner, int socket)> completion;
    int32_t mode = 0;
    int32_t timeoutMs = 0;
    std::wstring host;     // at most 63 characters
    int32_t port = 0;
    std::wstring key;      // at most 511 characters (relay node only)
    // Listen mode: the addresses the peer announced (dotted IPv4 text). A
    // connection from anywhere else is closed at once and the wait goes on
    // to the same deadline; with no address nobody is accepted.
    std::vector<std::string> peerAddresses;
    // Listen mode: ends the wait early (the owner's own time-out, or the
    // owner going away). None: only the time-out ends it.
    std::shared_ptr<ListenCancel> cancel;
    // Direct mode: the local address the connection leaves from, the one
    // this side announced to the peer; empty lets the system choose.
    std::string sourceAddress;
};

// The next listening port: 13568, 13569, ... 50000, then 13567 again.
int32_t NextListenPort();
// For tests: where the counter stands.
void SetListenPortCounter(int32_t value);

// Starts the direct-connect worker: fills the request for it (mode 2,
// 3000 ms, host, port) whatever an earlier attempt left there. The worker
// gets a copy: the caller may reuse the request.
void StartPeerConnectThread(const std::wstring& host, int32_t port, PeerConnectRequest& request);
// Starts the relay-node worker: fills the request (mode 5, 10000 ms, host,
// port, key).
void StartPeerHandshakeThread(const std::wstring& host, int32_t port, PeerConnectRequest& request,
                              const std::wstring& key);
// Starts the listen worker for a request the caller filled (mode 1). The
// port is bound when this returns true, so it may be announced at once;
// when it cannot be bound (false) the completion gets -1 and the port must
// not be announced: another program may listen there.
bool StartListenThread(const PeerConnectRequest& request);

// The worker routines, run on the calling thread (the Start functions run
// them on a worker). 0 when a socket was handed to the completion, else -1.
int ListenForPeer(const PeerConnectRequest& request);
int ConnectToPeer(const PeerConnectRequest& request);
int HandshakeWithNode(const PeerConnectRequest& request);

// A connected blocking socket, or -1 (look-up failure, refusal, time-out,
// or a `source` address that cannot be bound).
int ConnectWithTimeout(const std::wstring& host, int32_t port, int timeoutMs, const std::string& source = {});
// A listening socket on every address, or -1.
int OpenListener(int32_t port);

// The relay-node request for a key (at most 511 characters are used): the
// 22-byte head and the key's bytes, sized to the key.
std::string BuildTransferHandshake(const std::wstring& key);

// Send or receive `count` bytes, waiting at most `stepMs` for each step;
// the number of bytes transferred.
size_t SendWithTimeout(const void* data, int socket, size_t count, int stepMs = 3000);
size_t ReceiveWithTimeout(void* buffer, int socket, size_t count, int stepMs = 3000);

// Starts a worker that runs `routine(argument)` and returns only once the
// worker has taken its argument. Thread-safe.
using WorkerRoutine = std::function<int(void* argument)>;
struct WorkerHandle;
WorkerHandle* CreateWorkerThread(WorkerRoutine routine, void* argument);
// False when the handle was not created here, or already started.
bool StartWorkerThread(WorkerHandle* handle);

} // namespace peer
