#include "relay_server.h"

#include "relay_log.h"

#include "common/frame.h"
#include "common/xml_document.h"
#include "platform/socket.h"
#include "platform/text.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

namespace brisel {
namespace {

std::string utf8(const std::wstring& text) { return platform::W2UTF8(text); }
std::wstring wide(std::string_view text) { return platform::UTF82W(text); }

std::string frameOf(const std::wstring& body) { return BuildFrame(utf8(body)); }

std::string bodyOf(const std::string& frame)
{
    return frame.size() > kFrameHeaderLength ? frame.substr(kFrameHeaderLength) : std::string();
}

// Packets up to this size are parsed in a document kept by the thread; a
// larger one is parsed in its own, so no thread holds on to its memory.
constexpr size_t kReusedDocumentBytes = 64 * 1024;

std::wstring rootName(std::string_view body)
{
    CXmlDocument doc{body};
    doc.Load();
    return wide(doc.Root().name());
}

} // namespace

std::wstring SessionKey(const ClientLoginInfo& login) { return login.ip + L":" + login.port + L":" + login.jid; }

std::vector<std::wstring> SplitText(const std::wstring& text, const std::wstring& delimiters)
{
    std::vector<std::wstring> tokens;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(delimiters, pos);
        if (start == std::wstring::npos)
            break;
        size_t end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        pos = end;
    }
    return tokens;
}

// ---- flows ------------------------------------------------------------------

CMsgFlow::CMsgFlow(CSockMgr& mgr, int sock, bool serverSide)
    : m_mgr(mgr)
    , m_sock(sock)
    , m_serverSide(serverSide)
    , m_serial(mgr.NextSerial())
    , m_lastReceiveMs(mgr.clock().nowMs())
    // Outgoing: the down queue of a client, the up queue of a server.
    , m_up(&mgr.account(), serverSide ? mgr.options().sendQueueBytes : 0)
    , m_down(&mgr.account(), serverSide ? 0 : mgr.options().sendQueueBytes)
    , m_in(serverSide ? m_down : m_up)
    , m_out(serverSide ? m_up : m_down)
    , m_receiveLimit(mgr.options().receiveQueueBytes)
{
}

CMsgFlow::~CMsgFlow()
{
    if (m_sock >= 0)
        ::close(m_sock);
}

void CMsgFlow::StartWork()
{
    std::lock_guard lock(m_lifeMutex);
    if (!m_stopped)
        startThreads();
}

void CMsgFlow::StopWork()
{
    std::lock_guard lock(m_lifeMutex);
    if (m_stopped)
        return;
    m_stopped = true;
    stopThreads();
}

namespace {

// Each thread of a flow names itself in the log as it starts, so the log's
// lines can be told apart by thread.
unsigned ThreadId() { return static_cast<unsigned>(::gettid()); }

// A client's failed receive names the error and the connection it ends.
void LogClientReceiveError(int error, int sock)
{
    WriteLog("CClientMsgFlow::RecvThread->recv() error code = %u,sock  = %u,准备停止此客户端流！\n",
             static_cast<unsigned>(error), static_cast<unsigned>(sock));
}

} // namespace

// A server connection's threads (a client's flow starts its own).
void CMsgFlow::startThreads()
{
    m_recvThread = std::thread([this] {
        WriteLog("启动ServerMsgFlow 接受线程 tid = 0x%x.\n", ThreadId());
        RecvLoop();
    });
    m_upThread = std::thread([this] {
        WriteLog("启动ServerMsgFlow 上行数据线程 tid = 0x%x.\n", ThreadId());
        UpLoop();
    });
    m_downThread = std::thread([this] {
        WriteLog("启动ServerMsgFlow 下行数据线程 tid = 0x%x.\n", ThreadId());
        DownLoop();
        m_downEnded.set();
    });
}

void CMsgFlow::BeginStop()
{
    if (m_stopping.exchange(true))
        return;
    // The down thread first sends what is already queued (a refusal or a
    // preemption notice must reach the client before the connection ends),
    // within a bounded time so a peer that stops reading cannot hold us: a
    // send begun later gives up after the send time-out, and one already
    // waiting is ended by shutting the connection down (in stopThreads).
    timeval limit{1, 0};
    ::setsockopt(m_sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    m_down.Wake();
}

// A thread that never started is not joined rather than reported, so
// "CMsgFlow::StopWork() 执行线程句柄错误\n" has no place.
void CMsgFlow::stopThreads()
{
    WriteLog("\n开始停止流管理器->sock= %d.\n", m_sock);
    BeginStop();
    if (m_cut || !m_downThread.joinable() || !m_downEnded.wait(std::chrono::milliseconds(1000)))
        ::shutdown(m_sock, SHUT_RDWR);
    if (m_downThread.joinable())
        m_downThread.join();
    // Ends a blocked receive at once; the peer sees the connection close.
    ::shutdown(m_sock, SHUT_RDWR);
    m_up.Wake();
    for (std::thread* t : {&m_recvThread, &m_upThread}) {
        if (t->joinable())
            t->join();
    }
    WriteLog("\n停止流管理器成功->sock= %d.\n", m_sock);
}

int CMsgFlow::PushOut(std::string_view bytes)
{
    int result = m_out.Push(bytes);
    if (result == FrameQueue::kFull) {
        WriteLog(m_serverSide ? "发送队列已满(上限%zu字节)，断开服务器 sock_s = %d\n"
                              : "发送队列已满(上限%zu字节)，断开客户端 sock_c = %d\n",
                 m_mgr.options().sendQueueBytes, m_sock);
        m_mgr.account().CountCut();
        Cut();
    } else if (result == 0) {
        OutQueued();
    }
    return result;
}

void CMsgFlow::Cut()
{
    if (m_cut.exchange(true))
        return;
    // The descriptor stays open until the flow is destroyed, so shutting it
    // down here never touches another connection.
    ::shutdown(m_sock, SHUT_RDWR);
    m_out.Close();
    m_mgr.PostStop(*this);
}

// The receive thread sleeps in recv rather than polling select every 100
// microseconds: a stop shuts the socket down, which ends the receive at once,
// so an idle connection costs no processor time and there is no select to
// fail ("客户端select() 函数错误！\n" and "服务器select() 函数错误！\n" have no
// place).
void CMsgFlow::receiveInto()
{
    // A receive takes up to 64 KiB rather than 2 KiB, so a busy peer's
    // frames arrive in few calls. Left uninitialised: an idle connection
    // touches none of its pages.
    constexpr size_t kReceiveBytes = 64 * 1024;
    std::unique_ptr<char[]> buffer(new char[kReceiveBytes]);
    while (!m_stopping) {
        // What the peer sends waits in its socket while the queue is full.
        if (!m_in.WaitForRoom(m_receiveLimit))
            return;
        ssize_t n = ::recv(m_sock, buffer.get(), kReceiveBytes, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            if (n < 0 && m_serverSide)
                WriteLog("CServerMsgFlow::RecvThread->recv() error ,code = %d！\n", errno);
            else if (n < 0)
                LogClientReceiveError(errno, m_sock);
            if (!m_stopping)
                m_mgr.PostStop(*this);
            return;
        }
        if (n < 0)
            continue;
        m_lastReceiveMs = m_mgr.clock().nowMs();
        m_in.Push(std::string_view(buffer.get(), static_cast<size_t>(n)));
    }
}

bool CMsgFlow::sendFrame(const std::string& frame)
{
    // Blocking socket: send waits for room, except while stopping, when the
    // send time-out set by StopWork ends the wait with EAGAIN.
    size_t sent = 0;
    while (sent < frame.size()) {
        ssize_t n = ::send(m_sock, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

CClientMsgFlow::CClientMsgFlow(CSockMgr& mgr, int sock)
    : CMsgFlow(mgr, sock, false)
    , m_startedMs(mgr.clock().nowMs())
{
}

void CClientMsgFlow::startThreads()
{
    // The receive thread also routes what it receives (there is no up thread
    // for a client, so no "启动ClientMsgFlow上行数据线程:tid = 0x%x.\n" line):
    // every frame of a receive is handled before the next read, so what a
    // client sends just before it closes is routed before the close stops
    // its flow.
    m_recvThread = std::thread([this] {
        WriteLog("启动ClientMsgFlow 接受线程:tid = 0x%x.\n", ThreadId());
        RecvLoop();
    });
}

void CClientMsgFlow::stopThreads()
{
    WriteLog("\n开始停止流管理器->sock= %d.\n", m_sock);
    BeginStop();
    bool senderRunning = false;
    {
        std::lock_guard lock(m_sendMutex);
        m_senderFrozen = true;
        senderRunning = m_senderRunning.load();
        // Without a down thread, what is queued leaves here, within a
        // second: each send gives up after the send time-out BeginStop set.
        if (!senderRunning && !m_cut && !m_sendFailed) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            std::string batch;
            while (std::chrono::steady_clock::now() < end) {
                batch.clear();
                if (m_down.PopFrames(batch, 64 * 1024) != FrameQueue::Pop::Frame || !sendFrame(batch))
                    break;
            }
        }
    }
    if (m_cut || !senderRunning || !m_downEnded.wait(std::chrono::milliseconds(1000)))
        ::shutdown(m_sock, SHUT_RDWR);
    if (m_downThread.joinable())
        m_downThread.join();
    // Ends a blocked receive at once; the peer sees the connection close.
    ::shutdown(m_sock, SHUT_RDWR);
    m_up.Wake();
    if (m_recvThread.joinable())
        m_recvThread.join();
    WriteLog("\n停止流管理器成功->sock= %d.\n", m_sock);
}

// What the receive thread keeps from one packet to the next.
struct CClientMsgFlow::PacketState {
    // The whole frames taken off the incoming queue together, and where the
    // next one starts.
    std::string frames;
    size_t next = 0;
    CXmlDocument packetDoc;
    // The lines logged for a run of frames reach the log together, and
    // before any of the frames leaves (so it outlives `run`).
    LogDeferral log;
    // The frames for receivers gather over a run of frames and the
    // receivers are woken once for it rather than per frame, at the latest
    // before this thread reads again.
    DownRun run;
    size_t sinceWake = 0;

    explicit PacketState(CSockMgr& mgr) : run(mgr, &log) {}

    // The log lines written so far go first, so a line about a frame that
    // leaves for its receiver never precedes the line about its arrival;
    // the lines of what left on waking follow.
    void WakeAll()
    {
        log.Commit();
        run.WakeAll();
        sinceWake = 0;
        log.Commit();
    }
};

void CClientMsgFlow::RecvLoop()
{
    // A receive takes up to 64 KiB rather than 2 KiB: every receive costs a
    // routing pass (log lines handed on, receivers woken), so a client's
    // burst is routed in few passes. Left uninitialised: an idle connection
    // touches none of its pages.
    constexpr size_t kReceiveBytes = 64 * 1024;
    std::unique_ptr<char[]> buffer(new char[kReceiveBytes]);
    PacketState state(m_mgr);
    while (!m_stopping) {
        ssize_t n = ::recv(m_sock, buffer.get(), kReceiveBytes, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            if (n < 0)
                LogClientReceiveError(errno, m_sock);
            if (!m_stopping)
                m_mgr.PostStop(*this);
            return;
        }
        if (n < 0)
            continue;
        m_lastReceiveMs = m_mgr.clock().nowMs();
        m_up.Push(std::string_view(buffer.get(), static_cast<size_t>(n)));
        m_handling = true;
        const bool go = HandleFrames(state);
        m_handling = false;
        // A run that held one huge frame does not keep its memory.
        if (state.frames.capacity() > 4 * kReceiveBytes)
            state.frames = std::string();
        if (!go)
            return;
    }
}

bool CClientMsgFlow::HandleFrames(PacketState& state)
{
    // Receivers are woken when the run ends (the queue holds no whole frame
    // more), or after this many frames of a long run.
    constexpr size_t kWakeEvery = 1024;
    // The incoming queue holds one receive and the start of a frame still
    // arriving: every whole frame is taken off under one lock.
    constexpr size_t kTakeAll = SIZE_MAX;
    // Names the sender in log lines; only a packet other than a translate
    // (a login) changes it, after which it is read again.
    std::string label = m_mgr.LoginLabel(m_sock);
    for (;;) {
        FrameQueue::Pop result = FrameQueue::Pop::Frame;
        if (state.next >= state.frames.size()) {
            state.frames.clear();
            state.next = 0;
            result = m_up.PopFrames(state.frames, kTakeAll);
        }
        if (result == FrameQueue::Pop::BadHeader)
            WriteLog("报文头与期望值有异!\n");
        if (result != FrameQueue::Pop::Frame || ++state.sinceWake >= kWakeEvery)
            state.WakeAll();
        if (result == FrameQueue::Pop::Oversize) {
            WriteLog("报文过长，断开客户端 sock_c = %d\n", m_sock);
            m_mgr.PostStop(*this);
            return false;
        }
        if (result != FrameQueue::Pop::Frame)
            return true;
        const FrameHeader header = FrameHeader::Decode(state.frames.data() + state.next);
        const std::string_view frame =
            std::string_view(state.frames).substr(state.next, kFrameHeaderLength + header.bodyLength);
        state.next += frame.size();
        std::string_view body = frame.substr(kFrameHeaderLength);
        if (!label.empty())
            LogPacket({"client -> service ", label, " \n "}, body, "\n");
        else
            LogPacket({"client -> service："}, body, "\n");
        std::string_view translateBody;
        if (PlainTranslateBody(body, translateBody)) {
            m_mgr.DoTranslate(m_sock, translateBody, &state.run);
            continue;
        }
        // Other packets may take long (a login may connect to a server):
        // what was queued for other clients and logged leaves first, and
        // what they log is written as it comes.
        state.WakeAll();
        state.log.Pause();
        // One document serves every packet of this connection, so a
        // packet costs no set-up of its own; a large one gets its own.
        std::unique_ptr<CXmlDocument> large;
        CXmlDocument& doc =
            body.size() <= kReusedDocumentBytes ? state.packetDoc : *(large = std::make_unique<CXmlDocument>());
        doc.SetSourceUtf8(body);
        doc.Load();
        if (std::strcmp(doc.Root().name(), "services") == 0)
            m_mgr.HandleServices(m_sock, doc, &state.run);
        else
            m_mgr.RelayToServer(m_sock, frame);
        state.log.Resume();
        label = m_mgr.LoginLabel(m_sock);
    }
}

namespace {

constexpr size_t kDownBatchBytes = 64 * 1024;

// Logs the frames of one batch as they leave for a client.
void LogDownBatch(const std::string& label, const std::string& batch)
{
    thread_local std::vector<std::string_view> bodies;
    bodies.clear();
    for (size_t at = 0; at < batch.size();) {
        FrameHeader header = FrameHeader::Decode(batch.data() + at);
        bodies.push_back(std::string_view(batch).substr(at + kFrameHeaderLength, header.bodyLength));
        at += kFrameHeaderLength + header.bodyLength;
    }
    if (!label.empty())
        LogPackets({"service -> client ", label, " \n "}, bodies, "\n\n");
    else
        LogPackets({"service  -> client  : "}, bodies, "\n");
}

} // namespace

bool CClientMsgFlow::SendQueuedNow(const std::string& label)
{
    std::string batch;
    for (;;) {
        batch.clear();
        if (m_down.PopFrames(batch, kDownBatchBytes) != FrameQueue::Pop::Frame)
            return true;
        LogDownBatch(label, batch);
        size_t sent = 0;
        while (sent < batch.size()) {
            ssize_t n = ::send(m_sock, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            else {
                WriteLog("sock %d发送数据失败,发送线程退出。。\n", m_sock);
                m_sendFailed = true;
                return false;
            }
        }
        m_sentDirect += sent;
        if (sent < batch.size()) {
            m_unsent.assign(batch, sent, std::string::npos);
            return false;
        }
    }
}

void CClientMsgFlow::Flush()
{
    if (m_senderRunning.load()) {
        m_down.Notify();
        return;
    }
    // Taken before the send lock: the manager's lock is never waited for
    // while the send lock is held.
    const std::string label = m_mgr.LoginLabel(m_sock);
    std::lock_guard lock(m_sendMutex);
    if (m_senderRunning.load()) {
        m_down.Notify();
        return;
    }
    if (m_sendFailed || m_cut)
        return;
    const bool allSent = SendQueuedNow(label);
    if (m_sendFailed || (allSent && m_sentDirect < kDirectSendBytes))
        return;
    // The socket is full, or the client is sent a stream (which its own
    // thread then sends while the producers go on): the down thread sends
    // from now on, waiting for room. Once stopping, the stop sends what it
    // can instead.
    if (m_senderFrozen || m_stopping)
        return;
    m_senderRunning = true;
    m_downThread = std::thread([this] {
        WriteLog("启动ClientMsgFlow下行数据线程:tid = 0x%x.\n\n", ThreadId());
        DownLoop();
        m_downEnded.set();
    });
}

void CClientMsgFlow::DownLoop()
{
    std::string batch;
    {
        std::lock_guard lock(m_sendMutex);
        batch.swap(m_unsent);
    }
    if (!batch.empty() && !sendFrame(batch)) {
        WriteLog("sock %d发送数据失败,发送线程退出。。\n", m_sock);
        return;
    }
    for (;;) {
        bool running = m_down.WaitForData();
        // Frames waiting together leave in one write, taken off the queue
        // under one lock and logged under one lock.
        std::string label = m_mgr.LoginLabel(m_sock);
        for (;;) {
            batch.clear();
            if (m_down.PopFrames(batch, kDownBatchBytes) != FrameQueue::Pop::Frame)
                break;
            LogDownBatch(label, batch);
            if (!sendFrame(batch)) {
                WriteLog("sock %d发送数据失败,发送线程退出。。\n", m_sock);
                return;
            }
        }
        // A batch that held one huge frame does not keep its memory.
        if (batch.capacity() > 4 * kDownBatchBytes)
            batch = std::string();
        if (!running)
            return;
    }
}

bool CClientMsgFlow::PushDownQuiet(std::string_view bytes)
{
    bool wakeOwed = false;
    if (m_down.PushQuiet(bytes, wakeOwed) == FrameQueue::kFull) {
        WriteLog("发送队列已满(上限%zu字节)，断开客户端 sock_c = %d\n", m_mgr.options().sendQueueBytes, m_sock);
        m_mgr.account().CountCut();
        Cut();
    }
    return wakeOwed;
}

bool DownRun::Queue(int sock, std::string_view frame)
{
    auto [at, added] = m_index.try_emplace(sock, m_entries.size());
    if (added) {
        auto flow = m_mgr.ClientFlow(sock);
        if (!flow) {
            m_index.erase(at);
            return false;
        }
        std::string bytes;
        if (!m_spare.empty()) {
            bytes = std::move(m_spare.back());
            m_spare.pop_back();
        }
        m_entries.push_back({std::move(flow), std::move(bytes), false});
    }
    Entry& entry = m_entries[at->second];
    const size_t cap = m_mgr.options().sendQueueBytes == 0 ? kPushBytes
                                                             : std::min(kPushBytes, m_mgr.options().sendQueueBytes);
    // What is pushed before the run ends leaves at once, so a long run
    // never piles up pushes on a queue towards its cap while the client
    // keeps up.
    auto pushNow = [this](Entry& full) {
        pushOut(full);
        if (full.wakeOwed) {
            full.wakeOwed = false;
            full.flow->NotifyDown();
        }
    };
    if (!entry.bytes.empty() && entry.bytes.size() + frame.size() > cap)
        pushNow(entry);
    entry.bytes.append(frame);
    m_bytes += frame.size();
    if (entry.bytes.size() >= cap)
        pushNow(entry);
    if (m_bytes >= kRunBytes)
        WakeAll();
    return true;
}

void DownRun::pushOut(Entry& entry)
{
    if (m_log)
        m_log->Commit();
    if (entry.flow->PushDownQuiet(entry.bytes))
        entry.wakeOwed = true;
    m_bytes -= entry.bytes.size();
    entry.bytes.clear();
}

void DownRun::WakeAll()
{
    for (Entry& entry : m_entries) {
        if (!entry.bytes.empty())
            pushOut(entry);
        if (entry.wakeOwed)
            entry.flow->NotifyDown();
        if (m_spare.size() < kSpareBuffers && entry.bytes.capacity() <= 2 * kPushBytes)
            m_spare.push_back(std::move(entry.bytes));
    }
    m_entries.clear();
    m_index.clear();
}

void CClientMsgFlow::SendPreempt()
{
    PushOut(frameOf(L"<error>523</error>"));
    WriteLog("发送抢占登陆消息包，sock_c = %d\n", m_sock);
}

CServerMsgFlow::~CServerMsgFlow()
{
    {
        std::lock_guard lock(m_keepAliveMutex);
        m_keepAliveStop = true;
    }
    m_keepAliveCv.notify_all();
    if (m_keepAliveThread.joinable())
        m_keepAliveThread.join();
}

void CServerMsgFlow::startThreads()
{
    CMsgFlow::startThreads();
    m_keepAliveThread = std::thread([this] { KeepAliveLoop(); });
}

void CServerMsgFlow::stopThreads()
{
    CMsgFlow::stopThreads();
    {
        std::lock_guard lock(m_keepAliveMutex);
        m_keepAliveStop = true;
    }
    m_keepAliveCv.notify_all();
    if (m_keepAliveThread.joinable())
        m_keepAliveThread.join();
}

// The keep-alive is not echoed to a debugger (there is none to write to
// here); the log shows it as it leaves, as "service -> server".
void CServerMsgFlow::KeepAliveLoop()
{
    const std::string frame = frameOf(L"<iq method=\"keepalive\" />");
    auto wait = std::chrono::milliseconds(m_mgr.options().keepAliveFirstMs);
    std::unique_lock lock(m_keepAliveMutex);
    while (!m_keepAliveCv.wait_for(lock, wait, [this] { return m_keepAliveStop; })) {
        PushOut(frame);
        wait = std::chrono::milliseconds(m_mgr.options().keepAlivePeriodMs);
    }
}

void CServerMsgFlow::RecvLoop() { receiveInto(); }

void CServerMsgFlow::UpLoop()
{
    std::string frame;
    while (m_up.WaitForData()) {
        while (m_up.PopFrame(frame) == FrameQueue::Pop::Frame) {
            LogPacket({"service -> server : "}, std::string_view(frame).substr(kFrameHeaderLength), "\n");
            if (!sendFrame(frame))
                return;
        }
    }
}

void CServerMsgFlow::DownLoop()
{
    std::string frame;
    while (m_down.WaitForData()) {
        for (;;) {
            FrameQueue::Pop result = m_down.PopFrame(frame);
            if (result == FrameQueue::Pop::BadHeader)
                WriteLog("报文头与期望值有异!\n");
            if (result == FrameQueue::Pop::Oversize) {
                WriteLog("报文过长，断开服务器 sock_s = %d\n", m_sock);
                m_mgr.PostStop(*this);
                return;
            }
            if (result != FrameQueue::Pop::Frame)
                break;
            std::string body = bodyOf(frame);
            LogPacket({"server  -> service : "}, body, "\n");
            m_mgr.RouteFromServer(*this, frame, rootName(body));
        }
    }
}

void CServerMsgFlow::RegisterTypes(const std::wstring& regmsg, int clientSock)
{
    std::lock_guard lock(m_typesMutex);
    for (const auto& token : SplitText(regmsg, L":"))
        m_types[token].insert(clientSock);
}

void CServerMsgFlow::UnregisterSock(int clientSock)
{
    std::lock_guard lock(m_typesMutex);
    for (auto& [type, socks] : m_types)
        socks.erase(clientSock);
}

bool CServerMsgFlow::SocksFor(const std::wstring& type, std::set<int>& out) const
{
    std::lock_guard lock(m_typesMutex);
    auto it = m_types.find(type);
    if (it == m_types.end())
        return false;
    out = it->second;
    return true;
}

std::set<int> CServerMsgFlow::CollectSocks() const
{
    std::lock_guard lock(m_typesMutex);
    std::set<int> all;
    for (const auto& [type, socks] : m_types)
        all.insert(socks.begin(), socks.end());
    return all;
}

// ---- translation tables -----------------------------------------------------

std::atomic<uint64_t> CTranslationMgr::s_generation{1};

void CTranslationMgr::AddSockType(const std::wstring& type, int sock)
{
    std::lock_guard lock(m_mutex);
    s_generation.fetch_add(1);
    m_types[type].insert(sock);
}

void CTranslationMgr::RegSockMsg(int sock, const std::wstring& regmsg)
{
    std::lock_guard lock(m_mutex);
    s_generation.fetch_add(1);
    if (m_interest.count(sock))
        WriteLog("CTranslationMgr::RegSockMsg() 类型已经注册，见鬼了！\n");
    m_interest[sock] = regmsg;
    WriteLog("sock_c = %d 注册消息类型：%s.\n", sock, utf8(regmsg).c_str());
}

void CTranslationMgr::RemoveSock(int sock)
{
    std::lock_guard lock(m_mutex);
    s_generation.fetch_add(1);
    for (auto& [type, socks] : m_types)
        socks.erase(sock);
    m_interest.erase(sock);
}

std::vector<int> CTranslationMgr::Recipients(const std::wstring& root) const
{
    std::vector<int> out;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [type, socks] : m_types) {
            for (int sock : socks) {
                auto it = m_interest.find(sock);
                if (it != m_interest.end() && it->second.find(root) != std::wstring::npos)
                    out.push_back(sock);
            }
        }
    }
    // A socket registered under several types is still one recipient.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// ---- socket manager -----------------------------------------------------------

CSockMgr::CSockMgr(const RelayOptions& options)
    : m_options(options)
    , m_clock(options.clock ? *options.clock : platform::Clock::system())
{
    std::promise<unsigned> started;
    std::future<unsigned> tid = started.get_future();
    m_managerThread = std::thread([this, &started] {
        started.set_value(ThreadId());
        ManagerLoop();
    });
    m_managerTid = tid.get();
}

CSockMgr::~CSockMgr() { Shutdown(); }

// A stop request carries the flow's serial beside the server flag, so a
// late request never stops a newer connection that got the same descriptor.
void CSockMgr::ManagerLoop()
{
    while (auto msg = m_stopQueue.get()) {
        if (msg->message != WM_STOP_FLOW)
            continue;
        int sock = static_cast<int>(msg->lParam);
        uint64_t serial = static_cast<uint64_t>(msg->wParam) >> 1;
        if (msg->wParam & 1)
            StopServer(sock, serial);
        else
            StopClientFlow(sock, serial);
    }
}

void CSockMgr::PostStop(int sock, bool server)
{
    auto flow = Flow(sock);
    if (flow && flow->serverSide() == server)
        PostStop(*flow);
}

void CSockMgr::PostStop(const CMsgFlow& flow)
{
    uintptr_t word = static_cast<uintptr_t>(flow.serial() << 1) | (flow.serverSide() ? 1u : 0u);
    m_stopQueue.post({WM_STOP_FLOW, word, flow.sock()});
}

void CSockMgr::Shutdown()
{
    std::vector<int> servers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [key, session] : m_sessions)
            servers.push_back(session.serverSock);
    }
    for (int sock : servers)
        StopServer(sock);
    m_stopQueue.close();
    if (m_managerThread.joinable())
        m_managerThread.join();
    // Whatever is still connected goes too: nothing outlives the relay.
    std::map<int, std::shared_ptr<CMsgFlow>> flows;
    {
        std::lock_guard lock(m_mutex);
        flows.swap(m_flows);
        m_logins.clear();
        m_labels.clear();
        m_sessions.clear();
        m_clientCount = 0;
    }
    for (auto& [sock, flow] : flows)
        flow->BeginStop();
    for (auto& [sock, flow] : flows) {
        m_translation.RemoveSock(sock);
        flow->StopWork();
    }
}

bool CSockMgr::AddClientFlow(int sock)
{
    if (sock < 0)
        return false;
    auto flow = std::make_shared<CClientMsgFlow>(*this, sock);
    {
        std::lock_guard lock(m_mutex);
        m_flows[sock] = flow;
        ++m_clientCount;
    }
    WriteLog("\n\n\n启动ClientFlow . sock_c = %d\n", sock);
    flow->StartWork();
    return true;
}

void CSockMgr::CheckTimeouts()
{
    const int64_t now = m_clock.nowMs();
    std::vector<std::pair<std::shared_ptr<CMsgFlow>, bool>> late; // flow, true: no login
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [sock, flow] : m_flows) {
            if (flow->serverSide() || flow->isCut())
                continue;
            auto* client = static_cast<CClientMsgFlow*>(flow.get());
            if (!client->loggedIn() && now - client->startedMs() >= m_options.loginTimeoutMs)
                late.emplace_back(flow, true);
            else if (now - client->lastReceiveMs() >= m_options.partialFrameTimeoutMs && client->HoldsPartialFrame())
                late.emplace_back(flow, false);
        }
    }
    for (const auto& [flow, noLogin] : late) {
        WriteLog(noLogin ? "客户端未在%d毫秒内登录，断开 sock_c = %d\n" : "客户端报文不完整且%d毫秒无数据，断开 sock_c = %d\n",
                 noLogin ? m_options.loginTimeoutMs : m_options.partialFrameTimeoutMs, flow->sock());
        flow->Cut();
    }
}

std::shared_ptr<CServerMsgFlow> CSockMgr::AddServerFlow(int sock)
{
    if (sock < 0)
        return nullptr;
    auto flow = std::make_shared<CServerMsgFlow>(*this, sock);
    {
        std::lock_guard lock(m_mutex);
        m_flows[sock] = flow;
    }
    WriteLog("\n\n\n启动ServerFlow . sock_s = %d\n", sock);
    flow->StartWork();
    return flow;
}

std::shared_ptr<CMsgFlow> CSockMgr::Flow(int sock) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_flows.find(sock);
    return it == m_flows.end() ? nullptr : it->second;
}

std::shared_ptr<CClientMsgFlow> CSockMgr::ClientFlow(int sock) const
{
    return std::dynamic_pointer_cast<CClientMsgFlow>(Flow(sock));
}

std::shared_ptr<CServerMsgFlow> CSockMgr::ServerFlow(int sock) const
{
    return std::dynamic_pointer_cast<CServerMsgFlow>(Flow(sock));
}

bool CSockMgr::Login(int sock, ClientLoginInfo& out) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_logins.find(sock);
    if (it == m_logins.end())
        return false;
    out = it->second;
    return true;
}

std::string CSockMgr::LoginLabel(int sock) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_labels.find(sock);
    return it == m_labels.end() ? std::string() : it->second;
}

size_t CSockMgr::flowCount() const
{
    std::lock_guard lock(m_mutex);
    return m_flows.size();
}

size_t CSockMgr::sessionCount() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

size_t CSockMgr::clientCount() const
{
    std::lock_guard lock(m_mutex);
    return m_clientCount;
}

void CSockMgr::StopClientFlow(int clientSock, uint64_t serial)
{
    std::shared_ptr<CMsgFlow> flow;
    std::shared_ptr<CServerMsgFlow> serverToStop;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_flows.find(clientSock);
        if (it == m_flows.end())
            return;
        auto client = std::dynamic_pointer_cast<CClientMsgFlow>(it->second);
        if (!client || (serial != 0 && client->serial() != serial))
            return;
        flow = it->second;
        m_flows.erase(it);
        --m_clientCount;
        m_translation.RemoveSock(clientSock);
        WriteLog("停止客户端流 sock_c = %d\n", clientSock);

        auto login = m_logins.find(clientSock);
        if (client->serverSock() != -1 && login != m_logins.end() && !login->second.ip.empty()) {
            auto session = m_sessions.find(SessionKey(login->second));
            if (session == m_sessions.end()) {
                WriteLog("停止客户端流时，没有对应的服务器流(可能是连接服务器时失败).\n");
            } else if (--session->second.clientCount <= 0) {
                serverToStop = std::dynamic_pointer_cast<CServerMsgFlow>(
                    m_flows.count(session->second.serverSock) ? m_flows[session->second.serverSock] : nullptr);
                if (serverToStop)
                    m_flows.erase(session->second.serverSock);
                m_sessions.erase(session);
            } else if (auto server = m_flows.find(session->second.serverSock); server != m_flows.end()) {
                if (auto s = std::dynamic_pointer_cast<CServerMsgFlow>(server->second))
                    s->UnregisterSock(clientSock);
            }
        }
        if (login != m_logins.end())
            m_logins.erase(login);
        m_labels.erase(clientSock);
    }
    // Threads are joined outside the lock: they take it themselves. The
    // client's flow is stopped before its session's server flow is named.
    flow->StopWork();
    if (serverToStop) {
        WriteLog("停止服务器端流 sock_s = %d\n", serverToStop->sock());
        serverToStop->StopWork();
    }
}

void CSockMgr::StopServer(int serverSock, uint64_t serial)
{
    WriteLog("CSockMgr::StopServer sock_s = %d\n", serverSock);
    auto server = ServerFlow(serverSock);
    if (!server || (serial != 0 && server->serial() != serial))
        return;
    // A stop goes only to the collected clients that still have a flow: a
    // client already gone never stops again, so were stops sent to it too the
    // last live one's leaving might never come and the server flow would stay
    // for ever. With no live client the server flow is stopped here at once.
    std::set<int> clients = server->CollectSocks();
    bool anyAttached = false;
    for (int sock : clients) {
        if (ClientFlow(sock)) {
            anyAttached = true;
            PostStop(sock, false);
        }
    }
    if (!anyAttached) {
        RemoveServerFlow(serverSock);
        server->StopWork();
    }
}

void CSockMgr::RemoveServerFlow(int serverSock)
{
    std::lock_guard lock(m_mutex);
    m_flows.erase(serverSock);
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (it->second.serverSock == serverSock) {
            m_sessions.erase(it);
            break;
        }
    }
}

// ---- packets from clients -------------------------------------------------------

namespace {

// The text content of an element: every text and CDATA node inside it, at
// any depth, in document order, as UTF-8. The relay keeps its packets' text
// in UTF-8 from receipt to log and send, so it reads the document directly
// here and needs no wide conversions (whose failure would lose a line). The
// walk follows sibling and parent links rather than recursing, so a deeply
// nested packet costs no stack.
std::string childText(pugi::xml_node element)
{
    std::string text;
    pugi::xml_node node = element.first_child();
    while (node) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            text += node.value();
        if (node.type() == pugi::node_element && node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != element && !node.next_sibling())
            node = node.parent();
        if (!node || node == element)
            break;
        node = node.next_sibling();
    }
    return text;
}

void readLogin(pugi::xml_node root, ClientLoginInfo& login)
{
    auto field = [&root](const char* name) { return wide(childText(root.child(name))); };
    login.type = field("type");
    login.jid = field("jid");
    login.pwd = field("pwd");
    login.ip = field("ip");
    login.port = field("port");
    login.pid = field("pid");
    login.loginid = field("loginid");
    login.regmsg = field("regmsg");
    login.distribute = field("distribute");
    login.sso = field("sso");
}

} // namespace

bool PlainTranslateBody(std::string_view packet, std::string_view& body)
{
    constexpr std::string_view head = "<services method=\"translate\"><body><![CDATA[";
    constexpr std::string_view tail = "]]></body></services>";
    if (packet.size() < head.size() + tail.size() || packet.substr(0, head.size()) != head
        || packet.substr(packet.size() - tail.size()) != tail)
        return false;
    body = packet.substr(head.size(), packet.size() - head.size() - tail.size());
    // The parser would end the section at an inner "]]>", turn "\r" line ends
    // into "\n" and stop at a NUL byte: such a body takes the parser's way.
    return body.find("]]>") == std::string_view::npos && body.find('\r') == std::string_view::npos
           && body.find('\0') == std::string_view::npos;
}

namespace {

bool isNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Reads an ASCII name at `at`; empty when there is none.
std::string_view readName(std::string_view text, size_t& at)
{
    const size_t start = at;
    if (at < text.size() && isNameStart(static_cast<unsigned char>(text[at]))) {
        ++at;
        while (at < text.size() && isNameChar(static_cast<unsigned char>(text[at])))
            ++at;
    }
    return text.substr(start, at - start);
}

// How the serialisation treats each byte of text: written back as it is
// (0), escaped or changed by parsing (1), or the lead byte of a UTF-8
// sequence of 2, 3 or 4 bytes.
struct VerbatimTable {
    unsigned char kind[256];
    constexpr VerbatimTable() : kind()
    {
        for (int c = 0; c < 256; ++c) {
            if (c < 0x20 || c == 0x7F || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' || (c >= 0x80 && c < 0xC2)
                || c > 0xF4)
                kind[c] = 1;
            else if (c >= 0xC2 && c <= 0xDF)
                kind[c] = 2;
            else if (c >= 0xE0 && c <= 0xEF)
                kind[c] = 3;
            else if (c >= 0xF0)
                kind[c] = 4;
        }
    }
};
constexpr VerbatimTable kVerbatim;

// Skips text that the serialisation writes back as it is: printable ASCII
// other than the characters it escapes or that escapes stand for, and whole
// UTF-8 sequences, up to `stop` or the end. False at anything else.
bool skipVerbatim(std::string_view text, size_t& at, char stop)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    while (at < size && text[at] != stop) {
        const unsigned char c = bytes[at];
        const unsigned char kind = kVerbatim.kind[c];
        if (kind == 0) {
            ++at;
            continue;
        }
        if (kind == 1 || at + kind > size)
            return false;
        // A whole, shortest-form UTF-8 sequence of a scalar value.
        const unsigned char second = bytes[at + 1];
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90)
            || (c == 0xF4 && second > 0x8F))
            return false;
        for (size_t i = 1; i < kind; ++i) {
            if ((bytes[at + i] & 0xC0) != 0x80)
                return false;
        }
        at += kind;
    }
    return true;
}

} // namespace

bool CanonicalXmlRoot(std::string_view xml, std::string_view& root)
{
    // Deeper documents are rare enough to take the parser's way.
    constexpr size_t kMaxDepth = 16;
    constexpr size_t kMaxAttributes = 32;
    // Kept as plain positions, so nothing is set up for depths not reached.
    struct Span {
        size_t at, size;
    };
    Span open[kMaxDepth]; // the elements not yet closed
    bool filled[kMaxDepth]; // whether each has content yet
    size_t depth = 0;
    size_t at = 0;
    bool rootDone = false;
    while (at < xml.size()) {
        if (rootDone)
            return false; // anything after the root
        if (xml[at] != '<') {
            // Text inside an element, not blank (the parser drops blank
            // text between elements), ending at a tag.
            if (depth == 0)
                return false;
            const size_t start = at;
            if (!skipVerbatim(xml, at, '<') || at == xml.size())
                return false;
            if (xml.substr(start, at - start).find_first_not_of(' ') == std::string_view::npos)
                return false;
            filled[depth - 1] = true;
            continue;
        }
        ++at;
        if (at < xml.size() && xml[at] == '/') {
            // An end tag, exactly "</name>", closing a non-empty element
            // (an empty one is written "<name/>").
            ++at;
            std::string_view name = readName(xml, at);
            if (depth == 0 || name != xml.substr(open[depth - 1].at, open[depth - 1].size) || !filled[depth - 1]
                || at >= xml.size() || xml[at] != '>')
                return false;
            ++at;
            if (--depth == 0)
                rootDone = true;
            continue;
        }
        std::string_view name = readName(xml, at);
        if (name.empty() || depth == kMaxDepth)
            return false;
        if (depth > 0)
            filled[depth - 1] = true;
        // Attributes, each written ' name="value"', no name twice.
        Span attributes[kMaxAttributes];
        size_t count = 0;
        while (at < xml.size() && xml[at] == ' ') {
            ++at;
            std::string_view attribute = readName(xml, at);
            if (attribute.empty() || count == kMaxAttributes || at + 1 >= xml.size() || xml[at] != '='
                || xml[at + 1] != '"')
                return false;
            for (size_t i = 0; i < count; ++i) {
                if (xml.substr(attributes[i].at, attributes[i].size) == attribute)
                    return false;
            }
            attributes[count++] = {static_cast<size_t>(attribute.data() - xml.data()), attribute.size()};
            at += 2;
            if (!skipVerbatim(xml, at, '"') || at == xml.size())
                return false;
            ++at;
        }
        if (xml.compare(at, 2, "/>") == 0) {
            at += 2;
            if (depth == 0) {
                root = name;
                rootDone = true;
            }
            continue;
        }
        if (at >= xml.size() || xml[at] != '>')
            return false;
        ++at;
        if (depth == 0)
            root = name;
        filled[depth] = false;
        open[depth++] = {static_cast<size_t>(name.data() - xml.data()), name.size()};
    }
    return rootDone;
}

// A services packet is read by these two functions of the socket manager
// rather than by a parser object made per packet; its log line keeps the
// parser's name (CClientMsgParser::PaseMsg) so old logs read alike.
bool ParseServices(const CXmlDocument& doc, std::string& method, ClientLoginInfo& login, std::string& translateBody)
{
    pugi::xml_node root = doc.Root();
    if (!root)
        return false;
    method = root.attribute("method").value();
    if (method == "login")
        readLogin(root, login);
    else if (method == "translate")
        translateBody = childText(root.child("body"));
    return true;
}

void CSockMgr::HandleServices(int clientSock, const CXmlDocument& doc, DownRun* run)
{
    std::string method, translateBody;
    ClientLoginInfo login;
    if (!ParseServices(doc, method, login, translateBody))
        return;
    if (method == "login")
        DoLogin(clientSock, std::move(login));
    else if (method == "translate")
        DoTranslate(clientSock, translateBody, run);
    else
        WriteLog("CClientMsgParser::PaseMsg()->未知的方法： type = %s\n", method.c_str());
}

void CSockMgr::DoLogin(int clientSock, ClientLoginInfo login)
{
    if (auto client = ClientFlow(clientSock))
        client->MarkLoggedIn();
    // The host-name lookup resolves names and whole dotted addresses. The
    // C library would also read shorthand such as "1.2.3" or "127.1" as an
    // address (1.2.0.3, 127.0.0.1); such text is no host name and stays as
    // it is, so a short ip keeps a client purely local.
    const std::string host = utf8(login.ip);
    in_addr probe{};
    const bool shorthand =
        ::inet_pton(AF_INET, host.c_str(), &probe) != 1 && ::inet_aton(host.c_str(), &probe) != 0;
    if (!login.ip.empty() && !shorthand) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* result = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0 && result) {
            char text[INET_ADDRSTRLEN];
            auto* addr = reinterpret_cast<sockaddr_in*>(result->ai_addr);
            if (::inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text))
                login.ip = wide(text);
            ::freeaddrinfo(result);
        }
    }
    {
        std::lock_guard lock(m_mutex);
        WriteLog("AddClinetInfo() : jid = %s,ip = %s,port =%s,loginid = %s,sock = %d\n\n", utf8(login.jid).c_str(),
                 utf8(login.ip).c_str(), utf8(login.port).c_str(), utf8(login.loginid).c_str(), clientSock);
        auto old = m_logins.find(clientSock);
        if (old != m_logins.end())
            WriteLog("未清除已关闭的socket对应的client信息: jid = %s,ip = %s,port =%s,sock = %d\n",
                     utf8(old->second.jid).c_str(), utf8(old->second.ip).c_str(), utf8(old->second.port).c_str(),
                     clientSock);
        m_logins[clientSock] = login;
        m_labels[clientSock] = utf8(login.type) + " " + utf8(login.jid);
    }
    m_translation.AddSockType(login.type, clientSock);
    m_translation.RegSockMsg(clientSock, login.regmsg);

    bool ok = true;
    if (login.type == L"ovikim")
        ok = IMlogin(clientSock, login);
    else if (login.ip.size() >= 7)
        ok = CommonLogin(clientSock, login);
    if (!ok) {
        PostStop(clientSock, false);
        WriteLog("%s sock_c = %d 登录服务器(%s:%s)失败，此客户端被积极关闭\n", utf8(login.type).c_str(), clientSock,
                 utf8(login.ip).c_str(), utf8(login.port).c_str());
    }
}

// Translate: the forwarding of CTranslationMgr::Forward, done here with the
// recipients the translation tables give (CTranslationMgr::Recipients), so
// that the frame is built once and the tables' lock is not held while it is
// queued for each recipient.
void CSockMgr::DoTranslate(int clientSock, std::string_view bodyText, DownRun* run)
{
    char sockText[16];
    auto sockEnd = std::to_chars(sockText, sockText + sizeof sockText, clientSock).ptr;
    LogPacket({"client sock", std::string_view(sockText, static_cast<size_t>(sockEnd - sockText)), " 请求 转发消息"},
              bodyText, "\n");
    // The message is parsed and written out again, so what the recipients
    // get is well-formed. A message already in the form writing gives is
    // sent as it came: parsing and writing would give the same bytes. The
    // document and the frame are kept by the thread for the next message,
    // unless this one is large.
    thread_local CXmlDocument reusedDoc;
    thread_local std::string reusedFrame;
    std::string ownFrame;
    std::unique_ptr<CXmlDocument> large;
    std::string_view rootName;
    std::string_view text = bodyText;
    std::string written;
    if (!CanonicalXmlRoot(bodyText, rootName)) {
        CXmlDocument& doc =
            bodyText.size() <= kReusedDocumentBytes ? reusedDoc : *(large = std::make_unique<CXmlDocument>());
        doc.SetSourceUtf8(bodyText);
        doc.Load();
        pugi::xml_node root = doc.Root();
        if (!root)
            return;
        rootName = root.name();
        written = GetNodeXmlA(doc.Document());
        text = written;
    }
    if (text.empty())
        return;
    std::string& frame = text.size() <= kReusedDocumentBytes ? reusedFrame : ownFrame;
    if (!BuildFrame(text, frame))
        frame.clear(); // too long to frame: nothing is sent
    // The recipients of the root name this thread forwarded last, kept
    // while the translation tables stay as they were.
    struct Recipients {
        uint64_t generation = 0;
        std::string root;
        std::vector<int> socks;
    };
    thread_local Recipients recipients;
    const uint64_t generation = m_translation.generation();
    if (recipients.generation != generation || recipients.root != rootName) {
        recipients.socks = m_translation.Recipients(wide(rootName));
        recipients.root = rootName;
        recipients.generation = generation;
    }
    for (int sock : recipients.socks) {
        bool queued = false;
        if (run) {
            queued = run->Queue(sock, frame);
        } else if (auto flow = ClientFlow(sock)) {
            flow->PushOut(frame);
            queued = true;
        }
        if (queued) {
            char sockText[16];
            auto sockEnd = std::to_chars(sockText, sockText + sizeof sockText, sock).ptr;
            LogText({"转发数据至sock_c = ", std::string_view(sockText, static_cast<size_t>(sockEnd - sockText)), "\n"});
        }
    }
}

// A frame goes to the server connection the client was attached to (the
// server socket its flow records), not to whatever session its login's key
// names: a login refused with 512 keeps its record until its stop comes, and
// must not send into the account's signed-in connection meanwhile.
void CSockMgr::RelayToServer(int clientSock, std::string_view frame)
{
    auto client = ClientFlow(clientSock);
    if (!client || client->serverSock() == -1)
        return;
    if (auto server = ServerFlow(client->serverSock()))
        server->PushOut(frame);
}

void CSockMgr::RouteFromServer(CServerMsgFlow& flow, const std::string& frame, const std::wstring& root)
{
    std::set<int> targets;
    if (!flow.SocksFor(root, targets)) {
        WriteLog("ServerMsgFlow未知消息类型,type = %s\n", utf8(root).c_str());
        return;
    }
    for (int sock : targets) {
        if (auto client = ClientFlow(sock))
            client->PushOut(frame);
    }
}

} // namespace brisel
