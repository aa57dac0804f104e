#include "relay_link.h"

#include "tip_message.h"

#include "common/xml_document.h"
#include "platform/text.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {
// A relay that neither accepts nor refuses (a firewall dropping the packets)
// would otherwise hold sign-in until the system gives up minutes later.
constexpr std::chrono::milliseconds kConnectTimeout(10000);
} // namespace

RelayLink::RelayLink(std::wstring account, std::wstring password, std::wstring host, int port)
    : m_account(std::move(account))
    , m_password(std::move(password))
    , m_host(std::move(host))
    , m_port(port)
{
}

RelayLink::~RelayLink()
{
    Stop();
}

bool RelayLink::Start()
{
    if (HasThreads())
        return IsConnected();
    std::string host = platform::W2UTF8(m_host);
    if (host.size() > 127)
        host.resize(127);
    // A port outside 1-65535 is no relay's: put into 16 bits it would wrap
    // round to a port nobody named. An empty host names none either (no
    // resolver here reads it as this machine).
    if (m_port <= 0 || m_port > 65535 || host.empty())
        return false;
    m_fd = platform::ConnectTcp(host, static_cast<uint16_t>(m_port), kConnectTimeout);
    if (!m_fd) {
        const int error = errno;
        DebugOutput(("the relay on " + host + ":" + std::to_string(m_port) + " cannot be reached: "
                     + std::strerror(error) + "\n").c_str());
        return false;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_wakeRead.reset(pipeFds[0]);
    m_wakeWrite.reset(pipeFds[1]);
    m_stop = false;
    m_receive = std::thread([this] { ReceiveMain(); });
    m_dispatch = std::thread([this] { DispatchMain(); });
    return true;
}

void RelayLink::Stop()
{
    {
        std::lock_guard lock(m_bufferMutex);
        m_stop = true;
    }
    m_bufferCv.notify_all();
    if (m_wakeWrite) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeWrite.get(), &byte, 1);
    }
    if (m_receive.joinable())
        m_receive.join();
    if (m_dispatch.joinable())
        m_dispatch.join();
}

void RelayLink::ReceiveMain()
{
    char chunk[kReadChunk];
    for (;;) {
        {
            std::lock_guard lock(m_bufferMutex);
            if (m_stop)
                return;
        }
        // Blocks until the relay sends or Stop writes to the wake pipe: a
        // quiet link costs nothing.
        pollfd fds[2] = {{m_fd.get(), POLLIN, 0}, {m_wakeRead.get(), POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready <= 0 || (fds[1].revents & POLLIN))
            continue;
        ssize_t n = ::recv(m_fd.get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            {
                std::lock_guard lock(m_bufferMutex);
                m_parser.Feed(chunk, static_cast<size_t>(n));
                m_data = true;
            }
            m_bufferCv.notify_all();
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // The relay closed the connection: the link stays dead until it is
        // freed. The descriptor stays open (shut down) so that a sender on
        // another thread never writes to a reused number.
        // There is no close event with an error code here: a failed receive
        // (a reset) gives its errno as the code; an orderly close gives no line.
        if (n < 0)
            DebugOutput(("FD_CLOSE error。code = " + std::to_string(errno) + "\n").c_str());
        ::shutdown(m_fd.get(), SHUT_RDWR);
        m_closed = true;
        return;
    }
}

void RelayLink::DispatchMain()
{
    std::unique_lock lock(m_bufferMutex);
    for (;;) {
        m_bufferCv.wait(lock, [this] { return m_stop || m_data; });
        if (m_stop)
            return;
        std::string body;
        switch (m_parser.Next(body)) {
        case FrameParser::Result::Complete:
            if (m_parser.Buffered() == 0)
                m_data = false;
            lock.unlock();
            HandleBody(body);
            lock.lock();
            break;
        case FrameParser::Result::NeedMore:
        case FrameParser::Result::Error: // everything buffered is gone
            m_data = false;
            break;
        }
    }
}

void RelayLink::HandleBody(const std::string& body)
{
    CXmlDocument document{std::string_view(body)};
    document.Load();
    std::wstring root;
    if (document.GetRootNodeName(root) != 0 || root != L"tip")
        return;
    std::lock_guard lock(m_sinkMutex);
    if (m_sink)
        m_sink->OnTipDocument(document);
}

int RelayLink::Send(const char* bytes, size_t length)
{
    if (!m_fd || m_closed)
        return 0;
    std::lock_guard lock(m_sendMutex);
    if (!platform::SendAll(m_fd.get(), bytes, length)) {
        DebugOutput("发送数据失败!\n");
        return 0;
    }
    return static_cast<int>(length);
}

bool RelayLink::SendBody(const std::wstring& body)
{
    std::string frame;
    if (!BuildFrame(platform::W2UTF8(body), frame))
        return false;
    return Send(frame.data(), frame.size()) == static_cast<int>(frame.size()) && !frame.empty();
}

bool RelayLink::SendTipLogin()
{
    return SendBody(BuildTipLogin());
}

bool RelayLink::SendTipAll(bool show)
{
    return SendBody(BuildTranslateBody(show ? L"<tipall method=\"show\" />" : L"<tipall method=\"cancel\" />"));
}

void RelayLink::SetSink(TipSink* sink)
{
    std::lock_guard lock(m_sinkMutex);
    m_sink = sink;
}

TipSink* RelayLink::Sink() const
{
    std::lock_guard lock(m_sinkMutex);
    return m_sink;
}

void RelayLinkSlot::Replace(std::unique_ptr<RelayLink> link)
{
    // The old link is stopped under the lock, so no tip application can be
    // called by it once another thread sees the new one. Tip handling never
    // takes this lock, so the wait for the threads cannot deadlock.
    std::lock_guard lock(m_mutex);
    m_link.reset();
    m_link = std::move(link);
}

bool RelayLinkSlot::Exists() const
{
    std::lock_guard lock(m_mutex);
    return m_link != nullptr;
}

RelayLinkSlot& RelayLinkSlot::Library()
{
    static RelayLinkSlot slot;
    return slot;
}
