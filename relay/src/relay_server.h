// The relay's connections and tables: the listener, the socket manager with
// its flow, login and session tables, the message flows of client and server
// connections, and the translation tables.
#pragma once

#include "frame_queue.h"
#include "relay/relay.h"

#include "platform/socket.h"
#include "platform/sync.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class CXmlDocument;

namespace brisel {

constexpr uint32_t WM_STOP_FLOW = 1124;

// One logged-in client connection, as its login packet named it.
struct ClientLoginInfo {
    std::wstring type;       // "ovikim": IM kind; anything else: common kind
    std::wstring jid;
    std::wstring pwd;        // as the IM server expects it in its auth stanza
    std::wstring ip;         // IM server; empty for a purely local client
    std::wstring port;
    std::wstring regmsg;     // root names separated by ":"
    std::wstring pid;
    std::wstring loginid;
    std::wstring distribute; // "false": connect directly; else ask for the server first
    std::wstring sso;        // complete auth stanza to send instead of ours
};

struct RelaySession {
    std::wstring key;        // ip:port:jid
    int serverSock = -1;
    int clientCount = 0;
    std::wstring pwd;
    std::wstring sso;        // the sso stanza of the login that opened it
};

class CSockMgr;
class LogDeferral;

// One connection and its threads: a server connection has a receive, an up
// and a down thread (and a keep-alive one); a client connection one thread
// that receives and handles its packets, and a down thread only once its
// socket stops taking bytes (see CClientMsgFlow). Its outgoing queue
// (towards its socket) refuses bytes beyond the send cap, which cuts the
// connection; its receive thread stops reading while the incoming queue is
// at the receive cap.
class CMsgFlow {
public:
    CMsgFlow(CSockMgr& mgr, int sock, bool serverSide);
    virtual ~CMsgFlow();
    CMsgFlow(const CMsgFlow&) = delete;
    CMsgFlow& operator=(const CMsgFlow&) = delete;

    void StartWork();
    // Stops and joins the threads. Never from one of this flow's own threads.
    // Two threads may both stop a flow (the manager and a relay that shuts
    // down): the second waits for the first and does nothing more. A flow
    // stopped before it started never starts. What is queued for the peer
    // may leave first, for a second at most; a cut flow sends nothing more.
    void StopWork();
    // The first step of StopWork alone: nothing more is read, and what is
    // queued for the peer starts to leave. Lets many flows drain at once.
    void BeginStop();

    int sock() const { return m_sock; }
    bool serverSide() const { return m_serverSide; }
    // Tells this flow from a later one on the same descriptor number.
    uint64_t serial() const { return m_serial; }
    // Queues bytes for the peer. A full queue cuts the connection (logged);
    // the result is then FrameQueue::kFull.
    int PushOut(std::string_view bytes);
    // Ends the connection at once: nothing more is sent or read, what was
    // queued is dropped, and the manager is asked to stop the flow.
    void Cut();
    bool isCut() const { return m_cut.load(); }

    // When the peer last sent bytes, and whether a frame it began is still
    // incomplete.
    int64_t lastReceiveMs() const { return m_lastReceiveMs.load(); }
    // Not while the flow is handling what it received: it reads no more
    // until then, so the peer's silence is not the peer's.
    bool HoldsPartialFrame() const { return !m_handling.load() && m_in.HoldsPartialFrame(); }

protected:
    virtual void startThreads();
    virtual void stopThreads();
    virtual void RecvLoop() = 0;
    virtual void UpLoop() = 0;
    virtual void DownLoop() = 0;
    // Bytes were queued for the peer by PushOut.
    virtual void OutQueued() {}

    // Reads until the connection ends; bytes go to the incoming queue.
    // Returns when the flow stops or the connection fails (then the manager
    // is asked to stop this flow).
    void receiveInto();
    // Sends whole frames taken from `queue` until the flow stops.
    bool sendFrame(const std::string& frame);

    CSockMgr& m_mgr;
    int m_sock;
    const bool m_serverSide;
    const uint64_t m_serial;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_cut{false};
    std::atomic<int64_t> m_lastReceiveMs;
    std::atomic<bool> m_handling{false};
    std::mutex m_lifeMutex; // serialises starting and stopping
    bool m_stopped = false;
    FrameQueue m_up;
    FrameQueue m_down;
    FrameQueue& m_in;  // what the receive thread fills
    FrameQueue& m_out; // what leaves on the socket
    size_t m_receiveLimit;
    platform::Event m_downEnded{true};
    std::thread m_recvThread;
    std::thread m_upThread;
    std::thread m_downThread;
};

// A local client's connection. One thread receives and handles its packets
// in turn (the incoming queue never holds more than one receive and a frame
// still arriving). What is queued for the client leaves from the thread that
// queued it, without waiting (MSG_DONTWAIT), for as long as the socket takes
// it and until the client has been sent kDirectSendBytes; then the flow's
// down thread starts and sends from then on, waiting for the socket as
// needed. A client that logs in and is sent little costs one thread and no
// hand-over between threads; one that is sent a stream gets a thread that
// sends it while the producers go on.
class CClientMsgFlow : public CMsgFlow {
public:
    CClientMsgFlow(CSockMgr& mgr, int sock);
    // Queues without sending; true when the caller owes it a NotifyDown.
    bool PushDownQuiet(std::string_view bytes);
    // Sends what is queued (or wakes the down thread).
    void NotifyDown() { Flush(); }
    void SendPreempt();
    int serverSock() const { return m_serverSock.load(); }
    void setServerSock(int sock) { m_serverSock.store(sock); }

    // A login packet arrived; until then the login time-out runs from the
    // connection's start.
    void MarkLoggedIn() { m_loggedIn.store(true); }
    bool loggedIn() const { return m_loggedIn.load(); }
    int64_t startedMs() const { return m_startedMs; }

protected:
    void startThreads() override;
    void stopThreads() override;
    void RecvLoop() override;
    void UpLoop() override {}
    void DownLoop() override;
    void OutQueued() override { Flush(); }

private:
    struct PacketState;
    // Handles the whole frames queued; false when the flow is to stop.
    bool HandleFrames(PacketState& state);
    void Flush();
    // Sends what the queue holds without waiting; false when the socket
    // took less (the rest is in m_unsent) or failed.
    bool SendQueuedNow(const std::string& label);

    std::atomic<int> m_serverSock{-1};
    std::atomic<bool> m_loggedIn{false};
    int64_t m_startedMs;
    // Held while bytes are taken off the down queue and sent without the
    // down thread, and while that thread is started.
    std::mutex m_sendMutex;
    std::atomic<bool> m_senderRunning{false};
    bool m_senderFrozen = false; // stopping: no down thread starts any more
    bool m_sendFailed = false;
    static constexpr size_t kDirectSendBytes = 64 * 1024;
    size_t m_sentDirect = 0;
    std::string m_unsent; // what the socket did not take, for the down thread
};

// The frames one producer thread queues for local clients over a run of
// packets. Each client's frames gather here and go onto its down queue
// together, one lock for many frames instead of one per frame: when they
// reach the most one push may add (16 KiB, or the send cap when smaller;
// a frame larger than that goes alone, as it would unbatched; that client
// is woken at once), when the run holds kRunBytes in all, and on WakeAll,
// which then wakes the receivers. Holds each client's flow until then.
// The lines the thread has logged so far go to the log first (`log`, when
// given), so a frame's line of arrival never follows its line of departure.
// One thread.
class DownRun {
public:
    explicit DownRun(CSockMgr& mgr, LogDeferral* log = nullptr) : m_mgr(mgr), m_log(log) {}
    DownRun(const DownRun&) = delete;
    DownRun& operator=(const DownRun&) = delete;
    ~DownRun() { WakeAll(); }

    // Queues a frame for the client on `sock`; false when it has no flow.
    bool Queue(int sock, std::string_view frame);
    void WakeAll();

private:
    struct Entry {
        std::shared_ptr<CClientMsgFlow> flow;
        std::string bytes;
        bool wakeOwed = false;
    };
    void pushOut(Entry& entry);

    static constexpr size_t kPushBytes = 16 * 1024;
    static constexpr size_t kRunBytes = 256 * 1024;
    CSockMgr& m_mgr;
    LogDeferral* m_log;
    std::vector<Entry> m_entries;
    std::unordered_map<int, size_t> m_index; // socket -> entry
    size_t m_bytes = 0;                      // gathered, not yet pushed
    // Emptied buffers of earlier runs, so a run does not grow new ones.
    static constexpr size_t kSpareBuffers = 8;
    std::vector<std::string> m_spare;
};

class CServerMsgFlow : public CMsgFlow {
public:
    CServerMsgFlow(CSockMgr& mgr, int sock) : CMsgFlow(mgr, sock, true) {}
    ~CServerMsgFlow() override;

    void RegisterTypes(const std::wstring& regmsg, int clientSock);
    void UnregisterSock(int clientSock);
    std::set<int> CollectSocks() const;
    // The clients registered for one message type; false when nobody did.
    bool SocksFor(const std::wstring& type, std::set<int>& out) const;

protected:
    void startThreads() override;
    void stopThreads() override;
    void RecvLoop() override;
    void UpLoop() override;
    void DownLoop() override;

private:
    void KeepAliveLoop();

    mutable std::mutex m_typesMutex;
    std::map<std::wstring, std::set<int>> m_types;
    std::mutex m_keepAliveMutex;
    std::condition_variable m_keepAliveCv;
    bool m_keepAliveStop = false;
    std::thread m_keepAliveThread;
};

// Which local client wants which translate messages. Thread-safe.
class CTranslationMgr {
public:
    void AddSockType(const std::wstring& type, int sock);
    void RegSockMsg(int sock, const std::wstring& regmsg);
    void RemoveSock(int sock);
    // The sockets that should receive a message with root `root`, each once.
    // Ascending.
    std::vector<int> Recipients(const std::wstring& root) const;
    // Changes with every change of the tables (of any relay of the process,
    // so a value never comes back): what Recipients gave stays true while
    // this does. Never 0.
    static uint64_t generation() { return s_generation.load(); }

private:
    static std::atomic<uint64_t> s_generation;
    mutable std::mutex m_mutex;
    std::map<std::wstring, std::set<int>> m_types;
    std::map<int, std::wstring> m_interest;
};

// The process-wide tables and the socket-manager thread. Thread-safe.
class CSockMgr {
public:
    explicit CSockMgr(const RelayOptions& options);
    ~CSockMgr();

    const RelayOptions& options() const { return m_options; }
    platform::Clock& clock() const { return m_clock; }
    // The system's id of the thread that runs the stop requests; known once
    // the constructor has returned.
    unsigned managerThreadId() const { return m_managerTid; }
    QueueAccount& account() { return m_account; }
    uint64_t NextSerial() { return ++m_serial; }

    bool AddClientFlow(int sock);
    std::shared_ptr<CServerMsgFlow> AddServerFlow(int sock);
    // A serial other than 0 stops the flow only when it is still the one
    // on that descriptor.
    void StopClientFlow(int clientSock, uint64_t serial = 0);
    void StopServer(int serverSock, uint64_t serial = 0);
    void RemoveServerFlow(int serverSock);
    // Asks the manager thread to stop the flow now on that descriptor.
    void PostStop(int sock, bool server);
    void PostStop(const CMsgFlow& flow);
    // Cuts the clients that sent no login within the login time-out, and
    // those silent for the partial-frame time-out in the middle of a frame.
    void CheckTimeouts();
    // Stops every session's clients, then the manager thread and every flow.
    void Shutdown();

    std::shared_ptr<CMsgFlow> Flow(int sock) const;
    std::shared_ptr<CClientMsgFlow> ClientFlow(int sock) const;
    std::shared_ptr<CServerMsgFlow> ServerFlow(int sock) const;
    bool Login(int sock, ClientLoginInfo& out) const;
    std::string LoginLabel(int sock) const; // "type jid" for log lines, or empty

    // Handles one services packet of a client (login, translate).
    // Frames for other clients may gather in `run`.
    void HandleServices(int clientSock, const CXmlDocument& doc, DownRun* run = nullptr);
    // Sends a translate message's body to every client that registered its
    // root name.
    void DoTranslate(int clientSock, std::string_view bodyText, DownRun* run = nullptr);
    // Relays a client's non-services frame to its session's server.
    void RelayToServer(int clientSock, std::string_view frame);
    // Routes a server's frame to the clients that registered its root name.
    void RouteFromServer(CServerMsgFlow& flow, const std::string& frame, const std::wstring& root);

    size_t flowCount() const;
    size_t sessionCount() const;
    size_t clientCount() const;

private:
    void ManagerLoop();
    void DoLogin(int clientSock, ClientLoginInfo login);
    bool IMlogin(int clientSock, const ClientLoginInfo& login);
    bool CommonLogin(int clientSock, const ClientLoginInfo& login);
    bool MayShareSession(const ClientLoginInfo& login, const RelaySession& session) const;
    void AttachSession(int clientSock, const ClientLoginInfo& login, const std::wstring& key);
    bool OpenSession(int clientSock, const ClientLoginInfo& login, int serverSock);
    bool DealReloginOldSrvFlow(int oldServerSock, const ClientLoginInfo& login, std::vector<int>& moved);
    void MoveSessionClients(int clientSock, const ClientLoginInfo& login, int serverSock,
                            const std::vector<int>& moved);
    void FindDuplicateLogin(int clientSock, const ClientLoginInfo& login);
    void Evict(int clientSock);
    bool GetServerAddr(const ClientLoginInfo& login, std::wstring& ip, std::wstring& port);
    bool QueryImServer(const ClientLoginInfo& login, std::wstring& ip, std::wstring& port);
    int CreateSerSock(const std::wstring& ip, const std::wstring& port);
    // Connects to a server by name or address; each failure is logged.
    platform::UniqueFd ConnectServer(const std::wstring& host, long port, std::chrono::milliseconds timeout);
    void SendAuth(const ClientLoginInfo& login, int serverSock);
    void SendAuthReply(int clientSock, const ClientLoginInfo& login, bool ok);
    void pointClientsAt(const ClientLoginInfo& login, int serverSock);

    RelayOptions m_options;
    platform::Clock& m_clock;
    QueueAccount m_account; // outlives every flow's queues
    std::atomic<uint64_t> m_serial{0};
    mutable std::recursive_mutex m_mutex; // flows, logins, sessions
    size_t m_clientCount = 0;
    std::map<int, std::shared_ptr<CMsgFlow>> m_flows;
    std::map<int, ClientLoginInfo> m_logins;
    std::map<int, std::string> m_labels; // "type jid" of each login, for log lines
    std::map<std::wstring, RelaySession> m_sessions;
    CTranslationMgr m_translation;
    platform::MessageQueue m_stopQueue;
    std::thread m_managerThread;
    unsigned m_managerTid = 0;
};

std::wstring SessionKey(const ClientLoginInfo& login);
// Reads a services packet: its method and, for a login, the login fields,
// for a translate, the body text. False when the body has no root.
bool ParseServices(const CXmlDocument& doc, std::string& method, ClientLoginInfo& login,
                   std::string& translateBody);
// The body of a translate packet in the form clients write it, a services
// element holding the message as one CDATA section, read without a parser:
// the same text ParseServices would give. False for any other packet.
bool PlainTranslateBody(std::string_view packet, std::string_view& body);
// True when `xml` is one element in the very form the document's
// serialisation writes (no declaration, nothing around the root, one space
// before each attribute, double quotes, "<a/>" for an empty element, no
// character that parsing would change or writing would escape), so parsing
// and writing it again would give the same bytes; `root` is then its name.
// False for anything it is not sure of (deep nesting, non-ASCII names,
// entities, comments, CDATA, control characters, malformed UTF-8): such text
// takes the parser's way.
bool CanonicalXmlRoot(std::string_view xml, std::string_view& root);
// Splits at any of `delimiters`; no empty tokens.
std::vector<std::wstring> SplitText(const std::wstring& text, const std::wstring& delimiters);

} // namespace brisel
