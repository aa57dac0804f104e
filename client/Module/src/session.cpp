#include "module/session.h"
#include "platform/text_in_flight.h"

#include "common/xml_document.h"
#include "event/app_event.h"
#include "event/client_log.h"
#include "module/client_host.h"
#include "module/request.h"
#include "platform/result_registry.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// How long a closing connection waits for its queued frames to go out.
constexpr std::chrono::milliseconds kShutdownSendLimit{5000};

void Log(int level, int kind, const char* file, int line, const char* text)
{
    platform::Write_LogA(ClientLog(), level, kind, file, line, "%s", text);
}

// The id attribute read the way the C library's text-to-integer conversion
// reads it: leading blanks and a sign accepted, stops at the first
// non-digit, 0 when absent or not a number; clamped to 32 bits. Read here
// by hand, as every received stanza passes through it.
int StanzaId(const pugi::xml_node& root)
{
    const char* p = root.attribute("id").value();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // Once past INT_MAX + 1 the value stops growing: the clamp below decides.
    constexpr long long kBeyond = static_cast<long long>(INT_MAX) + 1;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value <= kBeyond)
            value = value * 10 + (*p - '0');
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    return static_cast<int>(value);
}

void CallHandler(const platform::ResultHandler& handler, CXmlDocument& document)
{
    // A handler's failure must not end the parse thread; later frames are
    // unaffected.
    try {
        handler(document);
    } catch (const std::exception& e) {
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "reply handler failed: %s", e.what());
    } catch (...) {
        Log(1, 1, __FILE__, __LINE__, "reply handler failed");
    }
}

// Ids of replies are request ids, which are never negative; the fixed
// handlers live under negative ids and must not be taken away by a stanza
// that names one of them.
platform::ResultHandler TakeReply(platform::ResultKind kind, int id)
{
    return id < 0 ? platform::ResultHandler{} : platform::TakeResultFunc(kind, id);
}

void ProcessRequestReply(platform::ResultKind kind, const pugi::xml_node& root, CXmlDocument& document, const char* name)
{
    const int id = StanzaId(root);
    platform::ResultHandler handler = TakeReply(kind, id);
    // Reading the id cannot fail once the root is known, so a stanza is never
    // dropped with a bare "iq_Process error" or "ciq_Process error"; one no
    // handler waits for is logged with its id.
    if (!handler) {
        if (std::string_view(name) == "ciq")
            platform::Write_LogA(ClientLog(), 2, 1, __FILE__, __LINE__, "ciq_Process error %d", id);
        else
            platform::Write_LogA(ClientLog(), 2, 1, __FILE__, __LINE__, "iq_Process error %d", id);
        return;
    }
    CallHandler(handler, document);
}

void ProcessWithFallback(platform::ResultKind kind, const pugi::xml_node& root, CXmlDocument& document, int fallbackId)
{
    const int id = StanzaId(root);
    // Ids of replies are never negative (see TakeReply).
    platform::ResultHandler handler = id < 0 ? platform::GetResultFunc(kind, fallbackId)
                                             : platform::TakeResultFuncOr(kind, id, fallbackId);
    if (handler)
        CallHandler(handler, document);
}

void ProcessFixed(platform::ResultKind kind, int id, CXmlDocument& document)
{
    if (platform::ResultHandler handler = platform::GetResultFunc(kind, id))
        CallHandler(handler, document);
}

// Body bytes of the frames being sent, header included. One lock for the
// pool; chunks are reused, so steady sending does not go to the heap.
std::pmr::synchronized_pool_resource& SendPool()
{
    static std::pmr::synchronized_pool_resource pool;
    return pool;
}

void FireConnectionLost(int error)
{
    if (IClientHost* host = GetClientHost())
        if (CAppEvent* events = host->GetAppEvent())
            events->Fire(EVENT_LOGOUT, EVENT_SUB_CONNECTION_LOST, error);
}

} // namespace

// ---- Dispatch ------------------------------------------------------------------

namespace {

// What a stanza's root element names it.
enum class StanzaKind { Other, Reply, Message, Presence, GroupMessage, GroupReply, Error, Translate };

// Every stanza passes here, so the name is told apart by its first letter
// and then compared whole with the one or two names that begin so.
StanzaKind KindOf(const char* name)
{
    auto is = [name](const char* expected) { return std::strcmp(name, expected) == 0; };
    switch (name[0]) {
    case 'i':
        return is("iq") ? StanzaKind::Reply : StanzaKind::Other;
    case 'm':
        return is("message") ? StanzaKind::Message : StanzaKind::Other;
    case 'p':
        return is("presence") ? StanzaKind::Presence : StanzaKind::Other;
    case 'c':
        if (is("cmessage") || is("cpresence"))
            return StanzaKind::GroupMessage;
        return is("ciq") ? StanzaKind::GroupReply : StanzaKind::Other;
    case 'e':
        return is("error") ? StanzaKind::Error : StanzaKind::Other;
    case 't':
        return is("translate_im") || is("tipall") ? StanzaKind::Translate : StanzaKind::Other;
    default:
        return StanzaKind::Other;
    }
}

// Hands the stanza to the handler its root element and id select. Three
// functions serve the six kinds of stanza: ProcessRequestReply is iq_Process
// and ciq_Process, ProcessWithFallback message_Process and presence_Process,
// ProcessFixed cmessage_Process and error_Process.
void DispatchDocument(CXmlDocument& document)
{
    const pugi::xml_node root = document.Root();
    if (!root)
        return;
    switch (KindOf(root.name())) {
    case StanzaKind::Reply:
        ProcessRequestReply(platform::ResultKind::IQ, root, document, "iq");
        break;
    case StanzaKind::Message:
        ProcessWithFallback(platform::ResultKind::Message, root, document, ID_DEFAULT_MESSAGE);
        break;
    case StanzaKind::Presence:
        ProcessWithFallback(platform::ResultKind::Presence, root, document, ID_USER_PRESENCE);
        break;
    case StanzaKind::GroupMessage:
        ProcessFixed(platform::ResultKind::CMessage, ID_GROUP_MESSAGE, document);
        break;
    case StanzaKind::GroupReply:
        ProcessRequestReply(platform::ResultKind::CIQ, root, document, "ciq");
        break;
    case StanzaKind::Error:
        ProcessFixed(platform::ResultKind::Presence, ID_USER_PRESENCE, document);
        break;
    case StanzaKind::Translate:
        if (IClientHost* host = GetClientHost()) {
            try {
                host->HandleTranslatePacket(document);
            } catch (const std::exception& e) {
                platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "translate handler failed: %s", e.what());
            }
        }
        break;
    case StanzaKind::Other:
        break;
    }
}

// Dispatches the body and hands back its bytes' room for the next frame.
std::string DispatchBody(std::string&& body)
{
    // Bytes that are not UTF-8 are read as the replacement character, as the
    // conversion to text would; the document then holds text only, and the
    // conversion never fails ("转换字符出错" and its dropped frame have no
    // place). Mended in UTF-8: a body of megabytes is not widened for it.
    body = platform::WellFormedUtf8(std::move(body));
    // Loading cannot fail but for a body that is not XML: that one has no
    // root and is dropped without a log line, as every unparsable stanza is,
    // so "加载字符串失败" has no place.
    CXmlDocument document(std::move(body));
    document.LoadInPlace();
    DispatchDocument(document);
    return document.ReleaseBytes();
}

} // namespace

void DispatchFrame(std::string&& body)
{
    DispatchBody(std::move(body));
}

// ---- Frame reader -------------------------------------------------------------

namespace {

thread_local bool t_handlingFrames = false;
// The most room a frame reader keeps between frames: far above a usual stanza.
constexpr size_t kKeptBodyRoom = 64 * 1024;
std::atomic<FrameHandledHandler> g_handled{nullptr};

void FrameHandled(bool drained)
{
    if (const FrameHandledHandler handler = g_handled.load(std::memory_order_acquire))
        handler(drained);
}

// Under the buffer's lock, on the parse thread: the UI thread reads the
// socket again once enough was taken out of a full buffer.
void ResumeReadingIfRoom(ReceiveBuffer& buffer)
{
    if (buffer.readingPaused && buffer.parser.Buffered() + ReceiveBuffer::kResumeRoom <= ReceiveBuffer::kReceiveBound) {
        buffer.readingPaused = false;
        NotifySocket::PostResumeReading(buffer.resumeWindow, buffer.resumeFd);
    }
}

} // namespace

bool HandlingFrames() { return t_handlingFrames; }

void SetFrameHandledHandler(FrameHandledHandler handler)
{
    g_handled.store(handler, std::memory_order_release);
}

CParseRecvStr::CParseRecvStr(std::shared_ptr<ReceiveBuffer> buffer)
    : m_buffer(std::move(buffer))
{
}

int CParseRecvStr::Run()
{
    // The buffer is only used before the frame is dispatched, where nothing
    // can end this task (a handler may, and the buffer may then go with it),
    // so no reference of its own is taken for each frame.
    ReceiveBuffer* const buffer = m_buffer.get();
    if (!buffer)
        return 0;
    bool more = false;
    {
        std::unique_lock lock(buffer->lock);
        FrameParser& parser = buffer->parser;
        const size_t n = parser.Buffered();
        if (n == 0)
            return 1;
        if (n < kFrameHeaderLength) {
            // A partial read is normal: this line and the one of an
            // incomplete frame below are debug lines (level 3), not errors.
            Log(3, 2, __FILE__, __LINE__, "缓冲区有效数据长度小于报文头长度，不进行解析");
            return 1;
        }
        switch (parser.Next(m_body)) {
        case FrameParser::Result::NeedMore:
            // Both counts fit an int: the buffer and a valid frame are
            // bounded far below 2 GiB.
            platform::Write_LogW(ClientLog(), 3, 2, __FILE__, __LINE__, L"数据不完整 %d < %d", static_cast<int>(n),
                               static_cast<int>(parser.Needed()));
            return 1;
        case FrameParser::Result::Error: {
            // Every buffered byte is gone; the next bytes start a new header.
            ResumeReadingIfRoom(*buffer);
            const FrameHeader& bad = parser.LastBadHeader();
            ++buffer->invalidHeaders;
            platform::Write_LogA(ClientLog(), 1, 2, __FILE__, __LINE__,
                               "invalid frame header: version %u, header length %u, body length %u (at most %llu), %zu bytes dropped",
                               bad.version, bad.headerLength, bad.bodyLength,
                               static_cast<unsigned long long>(kMaxFrameBodyLength), n);
            return 1;
        }
        case FrameParser::Result::Complete:
            more = parser.Buffered() >= kFrameHeaderLength;
            ResumeReadingIfRoom(*buffer);
            break;
        }
    }
    // Outside the lock: decoding and handlers may take their time.
    t_handlingFrames = true;
    m_body = DispatchBody(std::move(m_body));
    t_handlingFrames = false;
    // The room is kept for the next frame, unless a large frame took it.
    if (m_body.capacity() > kKeptBodyRoom)
        std::string().swap(m_body);
    m_body.clear();
    FrameHandled(!more);
    if (more)
        Wake();
    return 1;
}

void CParseRecvStr::EndTask()
{
    // The session owns this task; only the buffer is let go. Work put off
    // for frames handled so far is done now.
    FrameHandled(true);
    platform::ITask::EndTask();
    m_buffer.reset();
}

// ---- Frame writer -------------------------------------------------------------

CSendTask::CSendTask(NotifySocket* socket)
    : m_socket(socket)
{
}

CSendTask::~CSendTask()
{
    if (m_frame)
        SendPool().deallocate(m_frame, m_size, 1);
}

bool CSendTask::Fill(const char* bytes, size_t length)
{
    if (!bytes || length == 0 || bytes[0] == '\0' || length > kMaxFrameBodyLength)
        return false;
    m_size = kFrameHeaderLength + length;
    m_frame = static_cast<char*>(SendPool().allocate(m_size, 1));
    FrameHeader header;
    header.bodyLength = static_cast<uint32_t>(length);
    header.Encode(m_frame);
    std::memcpy(m_frame + kFrameHeaderLength, bytes, length);
    return true;
}

int CSendTask::Run()
{
    if (!m_frame)
        return 0;
    // Header and body in one write: a failed write never leaves a body
    // without its header, and this one line serves where a failed header
    // logged "发送头失败 %d".
    if (SendAll(m_socket, m_frame, m_size) < 0)
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "Send Failed [%d]", m_socket ? m_socket->GetError() : -1);
    return 0;
}

void CSendTask::EndTask()
{
    platform::ITask::EndTask();
    delete this;
}

int SendAll(NotifySocket* socket, const char* bytes, size_t count)
{
    if (!socket) {
        Log(1, 1, __FILE__, __LINE__, "pC2SSocke is null");
        return -1;
    }
    size_t sent = 0;
    int error = 0;
    while (sent < count) {
        const int n = socket->Send(bytes + sent, count - sent, error);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
            // Wait for room instead of sleeping a fixed time; retried without limit.
            socket->WaitWritable(100);
            continue;
        }
        FireConnectionLost(error);
        return -1;
    }
    return static_cast<int>(count);
}

// ---- Keep-alive ----------------------------------------------------------------

CKeepLive::CKeepLive(const platform::Clock* clock, Sender sender)
    : m_clock(clock ? clock : &platform::Clock::system())
    , m_sender(sender ? std::move(sender) : Sender([](std::wstring_view text) { return SendPacket(text); }))
    , m_last(Now())
{
}

uint32_t CKeepLive::Now() const { return static_cast<uint32_t>(m_clock->nowMs()); }

std::optional<std::chrono::milliseconds> CKeepLive::RunAgainWithin() const
{
    const uint32_t elapsed = Now() - m_last.load();
    // Due once more than the interval has passed: one millisecond after it.
    return std::chrono::milliseconds(elapsed > kIntervalMs ? 0 : kIntervalMs - elapsed + 1);
}

int CKeepLive::Run()
{
    const uint32_t now = Now();
    if (static_cast<uint32_t>(now - m_last.load()) > kIntervalMs) {
        m_last.store(now);
        m_sender(L"<iq method=\"keepalive\" />");
    }
    return 1;
}

// ---- Session -------------------------------------------------------------------

CC2SSession::CC2SSession(NotifySocket* socket)
    : m_socket(socket)
{
}

CC2SSession::~CC2SSession()
{
    Stop();
    Close();
}

size_t CC2SSession::Buffered() const
{
    std::shared_ptr<ReceiveBuffer> buffer = m_buffer;
    if (!buffer)
        return 0;
    std::lock_guard lock(buffer->lock);
    return buffer->parser.Buffered();
}

size_t CC2SSession::MostBuffered() const
{
    std::shared_ptr<ReceiveBuffer> buffer = m_buffer;
    if (!buffer)
        return 0;
    std::lock_guard lock(buffer->lock);
    return buffer->mostBuffered;
}

bool CC2SSession::ReadingPaused() const
{
    std::shared_ptr<ReceiveBuffer> buffer = m_buffer;
    if (!buffer)
        return false;
    std::lock_guard lock(buffer->lock);
    return buffer->readingPaused;
}

size_t CC2SSession::ReceiveRoom() const
{
    std::shared_ptr<ReceiveBuffer> buffer = m_buffer;
    if (!buffer)
        return 0;
    std::lock_guard lock(buffer->lock);
    const size_t held = buffer->parser.Buffered();
    return held < ReceiveBuffer::kReceiveBound ? ReceiveBuffer::kReceiveBound - held : 0;
}

bool CC2SSession::PauseReadingIfFull()
{
    std::shared_ptr<ReceiveBuffer> buffer = m_buffer;
    if (!buffer || !m_socket)
        return false;
    {
        std::lock_guard lock(buffer->lock);
        if (buffer->parser.Buffered() < ReceiveBuffer::kReceiveBound)
            return false; // the reader took some out meanwhile
        buffer->readingPaused = true;
        buffer->resumeWindow = m_socket->notifyWindow();
        buffer->resumeFd = m_socket->descriptor();
    }
    // The reader's request to go on is a message to this thread, so it is
    // handled after this.
    m_socket->SetReadingPaused(true);
    platform::WakeTaskManager(m_parseManager);
    return true;
}

uint64_t CC2SSession::InvalidHeaders() const
{
    std::shared_ptr<ReceiveBuffer> buffer = m_buffer;
    return buffer ? buffer->invalidHeaders.load() : 0;
}

int CC2SSession::Start()
{
    platform::TextInFlight::Client().Resume();
    // Making the buffer throws rather than fails, so "创建evBuffer为失败" has
    // no place.
    if (!m_buffer)
        m_buffer = std::make_shared<ReceiveBuffer>();

    // Parse queue.
    bool ok = true;
    if (!m_parseManager) {
        m_parseManager = platform::CreateTaskManager();
        if (!m_parseManager) {
            Log(1, 1, __FILE__, __LINE__, "创建解析队列的句柄为空");
            ok = false;
        }
    }
    if (ok && !platform::IsStartTaskManager(m_parseManager) && !platform::StartTaskManager(m_parseManager)) {
        Log(1, 1, __FILE__, __LINE__, "启动解析队列管理器失败");
        ok = false;
    }
    if (ok && !m_parseTask) {
        m_parseTask = std::make_unique<CParseRecvStr>(m_buffer);
        if (!platform::AttachTask(m_parseManager, m_parseTask.get())) {
            Log(1, 1, __FILE__, __LINE__, "将任务附加进消息解析队列中失败");
            ok = false;
        } else {
            // Addresses are 64 bits wide here, so "%08x" takes the ll they need.
            platform::Write_LogA(ClientLog(), 3, 0, __FILE__, __LINE__,
                               "将任务附加进消息解析队列中成功 pTask = 0x%08llx TaskID = %d",
                               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m_parseTask.get())),
                               m_parseTask->TaskID());
        }
    }
    if (!ok) {
        if (m_parseTask && m_parseManager)
            platform::DetachTask(m_parseManager, m_parseTask.get());
        m_parseTask.reset();
        if (m_parseManager) {
            platform::StopTaskManager(m_parseManager);
            platform::CloseTaskManager(m_parseManager);
            m_parseManager = 0;
        }
        Log(1, 1, __FILE__, __LINE__, "创建ParaseTask为失败");
        Stop();
        Close();
        return 1;
    }

    // Output queue.
    if (!m_outputManager) {
        m_outputManager = platform::CreateTaskManager();
        if (!m_outputManager) {
            Log(1, 1, __FILE__, __LINE__, "创建Output队列的句柄为空");
            ok = false;
        }
    }
    if (ok && !platform::IsStartTaskManager(m_outputManager)) {
        if (!platform::StartTaskManager(m_outputManager)) {
            Log(1, 1, __FILE__, __LINE__, "启动Output队列管理器失败");
            platform::StopTaskManager(m_outputManager);
            platform::CloseTaskManager(m_outputManager);
            m_outputManager = 0;
            ok = false;
        } else {
            platform::Write_LogA(ClientLog(), 3, 0, __FILE__, __LINE__, "启动Output队列管理器成功[0x%08llx]",
                               static_cast<unsigned long long>(m_outputManager.load()));
        }
    }
    if (!ok) {
        Log(1, 1, __FILE__, __LINE__, "创建OutputTask为失败");
        Stop();
        Close();
        return 1;
    }
    m_started = true;
    return 0;
}

int CC2SSession::Stop()
{
    m_started = false;
    // A socket that stopped reading for a full buffer reads again (what it
    // reads for a stopped session is dropped).
    if (std::shared_ptr<ReceiveBuffer> buffer = m_buffer) {
        bool paused = false;
        {
            std::lock_guard lock(buffer->lock);
            paused = std::exchange(buffer->readingPaused, false);
        }
        if (paused && m_socket)
            m_socket->SetReadingPaused(false);
    }
    // The reader may be waiting for the windows to take the peer text in
    // flight; the caller (the windows' thread, at sign-out and shutdown)
    // is about to wait for the reader, so the wait ends here.
    platform::TextInFlight::Client().Stop();
    if (m_outputManager)
        platform::StopTaskManager(m_outputManager);
    else
        Log(3, 1, __FILE__, __LINE__, "StopOutput队列的句柄为空");
    if (m_parseManager) {
        // Detaching waits for a run under way, so the buffer is no longer in use.
        if (m_parseTask && !platform::DetachTask(m_parseManager, m_parseTask.get()))
            Log(1, 1, __FILE__, __LINE__, "将任务从解析队列分离失败");
        m_parseTask.reset();
        platform::StopTaskManager(m_parseManager);
    } else {
        Log(3, 1, __FILE__, __LINE__, "接收队列的句柄为空");
    }
    return 1;
}

void CC2SSession::Close()
{
    if (m_outputManager) {
        // Send tasks still queued end (and free themselves) unsent.
        platform::CloseTaskManager(m_outputManager);
        m_outputManager = 0;
    } else {
        Log(3, 1, __FILE__, __LINE__, "OutputTask队列的句柄为空");
    }
    if (m_parseManager) {
        platform::CloseTaskManager(m_parseManager);
        m_parseManager = 0;
    } else {
        Log(3, 1, __FILE__, __LINE__, "ParseTask队列的句柄为空");
    }
    m_parseTask.reset();
    m_buffer.reset();
}

int CC2SSession::AddReceivedData(const char* bytes, size_t count)
{
    std::shared_ptr<ReceiveBuffer> buffer = m_buffer;
    if (!buffer)
        return -1;
    {
        std::lock_guard lock(buffer->lock);
        buffer->parser.Feed(bytes, count);
        buffer->mostBuffered = std::max(buffer->mostBuffered, buffer->parser.Buffered());
    }
    platform::WakeTaskManager(m_parseManager);
    return 0;
}

// ---- Stream sink ---------------------------------------------------------------

void StreamSink::Attach(AsyncSocket* socket)
{
    socket->SignalReadEvent.disconnect_all();
    socket->SignalWriteEvent.disconnect_all();
    socket->SignalConnectEvent.disconnect_all();
    socket->SignalCloseEvent.disconnect_all();
    socket->SignalReadEvent.connect(this, &StreamSink::OnReadEvent);
    socket->SignalWriteEvent.connect(this, &StreamSink::OnWriteEvent);
    socket->SignalConnectEvent.connect(this, &StreamSink::OnConnectEvent);
    socket->SignalCloseEvent.connect(this, &StreamSink::OnCloseEvent);
}

void StreamSink::Detach(AsyncSocket* socket)
{
    socket->SignalReadEvent.disconnect(this);
    socket->SignalWriteEvent.disconnect(this);
    socket->SignalConnectEvent.disconnect(this);
    socket->SignalCloseEvent.disconnect(this);
}

void StreamSink::OnConnectEvent(AsyncSocket*)
{
    if (IClientHost* host = GetClientHost())
        if (host->OnServerConnected() != 0)
            Log(1, 1, __FILE__, __LINE__, "login error");
}

void StreamSink::OnReadEvent(AsyncSocket* socket)
{
    // What the socket holds is read in pieces of 64 KiB until it would
    // block, up to 1 MiB per read event: a reply of megabytes (the statuses
    // of a large organisation) then costs a few turns of the event loop and
    // wakes of the parse thread instead of one of each per 4 KB, and other
    // events still get their turn between two such reads.
    // No more is read than the receive buffer has room for; when it is
    // full, reading stops until the frame reader has taken some out.
    constexpr size_t kPerEvent = ReceiveBuffer::kResumeRoom;
    char buffer[64 * 1024];
    for (size_t taken = 0; taken < kPerEvent;) {
        CC2SSession* session = m_owner ? m_owner->session() : nullptr;
        const bool started = session && session->IsStarted();
        size_t want = sizeof buffer;
        if (started) {
            want = std::min(want, session->ReceiveRoom());
            if (want == 0) {
                // Not paused when the reader made room meanwhile: the next
                // read event reads it.
                session->PauseReadingIfFull();
                return;
            }
        }
        const int n = socket->Recv(buffer, want);
        if (n <= 0)
            return; // would block, or the end of the stream, which the close event reports
        if (started)
            session->AddReceivedData(buffer, static_cast<size_t>(n));
        taken += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < want)
            return; // drained
    }
}

void StreamSink::OnWriteEvent(AsyncSocket*) {}

void StreamSink::OnCloseEvent(AsyncSocket*, int error)
{
    FireConnectionLost(error);
}

// ---- Owner ----------------------------------------------------------------------

CEventSocket::CEventSocket() = default;

CEventSocket::~CEventSocket() { Shutdown(); }

int CEventSocket::Start()
{
    if (!m_socket)
        m_socket = std::make_shared<NotifySocket>();
    if (!m_session)
        m_session = std::make_shared<CC2SSession>(m_socket.get());
    if (m_session->IsStarted())
        return 0;
    if (m_session->Start() != 0) {
        Log(1, 1, __FILE__, __LINE__, "启动c2s Session失败");
        return 1;
    }
    return 0;
}

bool CEventSocket::ConnectServer(const std::wstring& host, uint16_t port)
{
    if (!m_sink)
        m_sink = std::make_shared<StreamSink>(this);
    if (!m_socket) {
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    if (host.size() > 1023) {
        Log(1, 1, __FILE__, __LINE__, "ConnentServer error");
        return false;
    }
    SocketAddress address(platform::Wide2Ansi(host), port);
    if (address.ip() == 0 && !address.hostname().empty())
        address.Resolve();
    if (address.ip() == 0 || port == 0)
        return false;
    if (!m_socket->CreateT()) {
        Log(1, 1, __FILE__, __LINE__, "CreateT(SOCK_STREAM) error");
        return false;
    }
    m_sink->Attach(m_socket.get());
    if (m_socket->Connect(address) == -1) {
        Log(1, 1, __FILE__, __LINE__, "connect error");
        return false;
    }
    return true;
}

int CEventSocket::Send(const char* bytes, size_t length)
{
    if (!m_session) {
        Log(1, 1, __FILE__, __LINE__, "C2SSession is null");
        return -1;
    }
    if (!m_socket) {
        Log(1, 1, __FILE__, __LINE__, "m_pC2SSocket is null");
        return -1;
    }
    // A frame for a connection that is not (or no longer) there is not
    // queued: after the server has closed it, as after a refused sign-in,
    // the sign-out's presence has nowhere to go.
    if (m_socket->GetState() != SS_CONNECTED) {
        platform::Write_LogA(ClientLog(), 3, 1, __FILE__, __LINE__, "not connected: %zu bytes not sent", length);
        return -1;
    }
    auto task = std::make_unique<CSendTask>(m_socket.get());
    if (!task->Fill(bytes, length)) {
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "send refused: %zu bytes", length);
        return -1;
    }
    task->SetTaskPriority(1);
    if (!platform::AttachTask(m_session->OutputManager(), task.get())) {
        // Addresses are 64 bits wide here, so "%08x" takes the ll they need.
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "附件任务失败 0x%08llx",
                           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(task.get())));
        return -1;
    }
    task.release(); // the manager ends it, and it frees itself
    return static_cast<int>(length);
}

void CEventSocket::Shutdown()
{
    // What was queued before the shutdown (the room leaves and the
    // "unavailable" of a sign-out) goes out before the connection closes;
    // a server that stopped reading holds the quit up for a bounded time.
    if (m_socket && m_session && m_session->IsStarted() && m_socket->GetState() == SS_CONNECTED &&
        !platform::FlushTaskManager(m_session->OutputManager(), kShutdownSendLimit))
        Log(3, 1, __FILE__, __LINE__, "queued frames not all sent before the connection closed");
    if (m_socket) {
        if (m_sink)
            m_sink->Detach(m_socket.get());
        m_socket->Close();
    }
    if (m_session) {
        m_session->Stop();
        m_session->Close();
    }
}
