#include "app/sso_login.h"

#include "servicepacket/command_packet.h"

#include "app/user_app.h"
#include "event/client_log.h"
#include "message/im_config.h"
#include "module/request.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "utility/imset.h"
#include "utility/user_set.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <shared_mutex>

namespace {

constexpr size_t kTextPartLimit = 255;

std::string CutBytes(std::string text, size_t limit)
{
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

void Log(int level, const char* file, int line, const char* text)
{
    platform::Write_LogA(ClientLog(), level, 1, file, line, "%s", text);
}

} // namespace

std::string BuildServiceCommandPacket(int16_t type, std::string_view text)
{
    // The one packet layout the service reads too.
    return ovikservice::EncodeCommandPacket(type, text);
}

bool FormatRegisterText(const std::wstring& account, const std::wstring& host, long pid, std::string& out)
{
    if (account.empty() || host.empty())
        return false;
    std::wstring version;
    GetClientVersion(version);
    out = CutBytes(platform::Wide2Ansi(account), kTextPartLimit) + " " + CutBytes(platform::Wide2Ansi(host), kTextPartLimit) +
          " " + CutBytes(platform::Wide2Ansi(version), kTextPartLimit) + " " + std::to_string(pid);
    if (out.size() > SERVICE_PACKET_TEXT - 1)
        out.resize(SERVICE_PACKET_TEXT - 1);
    return true;
}

bool BuildRegisterText(std::string& out)
{
    CUserApp* app = CUserApp::Existing();
    CIMSet* imset = app ? app->GetIMSet() : nullptr;
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    if (!imset || !settings)
        return false;
    std::wstring host, account;
    {
        std::shared_lock lock(SettingsMutex());
        host = imset->imserver;
        account = settings->account;
    }
    // There is no debugger output to echo the text to here.
    return FormatRegisterText(account, host, static_cast<long>(::getpid()), out);
}

// The setting [service] command_port, as the service reads it; 8900 unless
// a site or a test moves it.
uint16_t ServiceCommandPort()
{
    return platform::GetSettingPort("service", "command_port", 8900);
}

// The connect is bounded (2 s): a service that accepts nothing holds the
// sign-in up no longer.
int ConnectServicePort()
{
    platform::UniqueFd fd = platform::ConnectTcp("127.0.0.1", ServiceCommandPort(), std::chrono::milliseconds(2000));
    return fd.release();
}

CSsoLogin::~CSsoLogin() { StopReceiver(); }

void CSsoLogin::SetPushHandler(PushHandler handler)
{
    std::lock_guard lock(m_handlerMutex);
    m_pushHandler = std::move(handler);
}

void CSsoLogin::StopReceiver()
{
    m_running.store(false);
    const int fd = m_socket.exchange(-1);
    // Shutting the socket down wakes the receive thread from its blocked
    // receive; it is closed only after the thread has let go of it.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    if (m_receiver.joinable())
        m_receiver.join();
    if (fd >= 0)
        ::close(fd);
}

bool CSsoLogin::Register()
{
    StopReceiver();
    if (!SendCommand(SERVICE_CMD_REGISTER))
        return false;
    m_running.store(true);
    const int fd = m_socket.load();
    try {
        m_receiver = std::thread([this, fd] { ServiceReceiveThread(fd); });
    } catch (const std::system_error&) {
        m_running.store(false);
        return false;
    }
    return true;
}

bool CSsoLogin::Unregister()
{
    const bool sent = SendCommand(SERVICE_CMD_UNREGISTER);
    StopReceiver();
    return sent;
}

bool CSsoLogin::SendCommand(int16_t type)
{
    std::string text;
    if (!BuildRegisterText(text))
        return false;
    int fd = -1;
    if (type == SERVICE_CMD_REGISTER) {
        fd = m_socket.load();
        if (fd < 0) {
            fd = ConnectServicePort();
            m_socket.store(fd);
        }
    } else {
        fd = ConnectServicePort();
    }
    if (fd < 0) {
        Log(3, __FILE__, __LINE__, "the service's command port does not answer");
        return false;
    }
    const bool sent = platform::SendAll(fd, BuildServiceCommandPacket(type, text));
    if (type != SERVICE_CMD_REGISTER)
        ::close(fd);
    return sent;
}

void CSsoLogin::ServiceReceiveThread(int socket)
{
    // The service writes each chat request as the partner's id alone, with
    // no end mark, in one write that fits this buffer: what one receive
    // delivers is one push, handed on at once.
    char buffer[ovikservice::kPushReceiveSize];
    while (m_running.load()) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (!m_running.load())
                return;
            if (errno == EINTR)
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (n == 0)
            return; // the service closed the link; a new sign-in makes a new one
        const std::string text = ovikservice::DecodeServicePush(std::string_view(buffer, static_cast<size_t>(n)));
        if (!text.empty())
            Deliver(text);
    }
}

void CSsoLogin::Deliver(const std::string& text)
{
    std::wstring uid = platform::Ansi2Wide(text);
    // A 260-byte push fills the 260-character buffer with no room for its
    // terminator: it is cut to 259 characters instead of read past its end.
    if (uid.size() > SERVICE_PUSH_BUFFER - 1)
        uid.resize(SERVICE_PUSH_BUFFER - 1);
    PushHandler handler;
    {
        std::lock_guard lock(m_handlerMutex);
        handler = m_pushHandler;
    }
    if (handler) {
        handler(uid);
        return;
    }
    CUserApp* app = CUserApp::Existing();
    const platform::WindowHandle window = app ? app->MainWindow() : 0;
    platform::PostRecord(window, WM_SERVICE_PUSH, 0, std::make_unique<std::wstring>(std::move(uid)));
}
