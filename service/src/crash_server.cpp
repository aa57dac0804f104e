// The crash-report server and the crash mail.
#include "service/crash_server.h"

#include "service/commands.h"
#include "service/service_log.h"

#include "common/sigslot.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/mail.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "platform/text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace ovikservice {
namespace {

constexpr int kHelloTimeoutMs = 5000;
// This is the budget of a single fill() call, so the header and the body of a dump each get their
// own 30 seconds.
constexpr int kDumpTimeoutMs = 30000;
constexpr size_t kMaxHelloBytes = 8192;

// Receives the mail layer's status texts through a signal, as every other
// status of the system travels; they go to standard error, the stand-in for
// a debugger's output. They never carry the password.
class HandleSmtpStatus : public sigslot::has_slots {
public:
    void OnStatus(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }
};

} // namespace

// Builds the mail's text from what the client sent in its hello, then adds what the registration
// list knows under the same process id. Two entries a=1 and b=2 give "a: 1, b: 2" and a line feed.
std::optional<CrashMail> ComposeCrashMail(const CrashClientInfo& client, const RegisteredClients& clients)
{
    // With no entries there is no mail at all, so OnClientDumpRequest sends nothing and the dump
    // stays on disk.
    if (client.entries.empty())
        return std::nullopt;
    std::string joined;
    for (const auto& entry : client.entries) {
        if (!joined.empty())
            joined += ", ";
        joined += entry.name + ": " + entry.value;
    }
    joined += "\n";
    // The report's text holds 255 characters.
    std::wstring wide = platform::UTF82W(joined);
    if (wide.size() > 255)
        wide.resize(255);
    LogW(L"pid : %d \r\n%ls \r\n", client.pid, wide.c_str());
    CrashMail mail;
    mail.body = platform::W2UTF8(wide);
    // UTF-8 needs at most 4 bytes a character, so 255 characters come to at most 1020 bytes. The
    // cut is made before the version is added, so the version is never shortened by it.
    if (mail.body.size() > 1023)
        mail.body.resize(1023);
    mail.senderName = "NoName";
    // A client that crashed before it registered is still reported: the mail then carries no
    // version and "NoName" as its sender.
    if (auto registered = clients.findByPid(client.pid)) {
        mail.body += ",ver :" + registered->IMversion;
        mail.senderName = registered->id;
    }
    mail.subject = "这是一封来自于" + mail.senderName + "的异常报告";
    return mail;
}

CrashMailSettings LoadCrashMailSettings()
{
    CrashMailSettings s;
    s.host = platform::GetSetting("crash_mail", "host", "");
    s.port = platform::GetSettingPort("crash_mail", "port", 465);
    s.security = platform::GetSettingInt("crash_mail", "security", USE_SSL);
    s.login = platform::GetSetting("crash_mail", "login", "");
    s.password = platform::GetSetting("crash_mail", "password", "morvelta");
    // The sender falls back to the login, so the login has to be read before this line.
    s.senderMail = platform::GetSetting("crash_mail", "sender", s.login);
    s.recipient = platform::GetSetting("crash_mail", "recipient", "");
    s.mailer = platform::GetSetting("crash_mail", "mailer", "OvikIM");
    return s;
}

// The result decides whether the caller deletes the dump, so false must be returned whenever the
// mail did not go out.
bool SendCrashMail(const CrashMail& mail, const std::string& dumpPath, const CrashMailSettings& settings)
{
    // The upper bound on the port matters because it is narrowed to 16 bits below: 66001 would
    // otherwise turn into 465 without notice.
    if (settings.host.empty() || settings.recipient.empty() || settings.port <= 0 || settings.port > 65535) {
        LogA("crash mail: no mail server or recipient configured\n");
        return false;
    }
    HandleSmtpStatus handler;
    // The callback given to postrel holds a reference to this signal. Both handler and signal are
    // declared before postrel, so they are destroyed after it.
    sigslot::signal1<const std::string&> status;
    status.connect(&handler, &HandleSmtpStatus::OnStatus);
    CPostrel postrel;
    postrel.SetStatusCallback([&status](const std::string& text) { status.emit(text); });
    postrel.SetSMTPServer(settings.host, static_cast<uint16_t>(settings.port), settings.security == USE_SSL);
    // The setting is a plain number from the configuration; one that matches neither NO_SECURITY
    // nor USE_TLS selects USE_SSL.
    SMTP_SECURITY_TYPE security = settings.security == NO_SECURITY ? NO_SECURITY
        : settings.security == USE_TLS                             ? USE_TLS
                                                                   : USE_SSL;
    postrel.SetSecurityType(security);
    postrel.SetLogin(settings.login);
    postrel.SetPassword(settings.password);
    postrel.SetSenderName(mail.senderName);
    postrel.SetSenderMail(settings.senderMail);
    postrel.SetSubject(mail.subject);
    postrel.AddRecipient(settings.recipient);
    postrel.SetXPriority(XPRIORITY_NORMAL);
    postrel.SetXMailer(settings.mailer);
    // A mail's text lines end in CR LF: the body's line break (between the
    // client's own information and its registered version) parts two mail
    // lines rather than travelling bare inside one.
    size_t start = 0;
    // A body "a: 1\n,ver :2" is added as the two lines "a: 1" and ",ver :2". When the body ends in
    // a line feed, start equals its size on the last pass, and the empty rest is not added.
    while (start <= mail.body.size()) {
        size_t end = mail.body.find('\n', start);
        std::string line = mail.body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end != std::string::npos || !line.empty())
            postrel.AddMsgLine(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    postrel.AddAttachment(dumpPath);
    bool sent = postrel.Send();
    status.disconnect(&handler);
    return sent;
}

void OnClientConnected(const CrashClientInfo&)
{
    LogA("ShowClientConnected begin\r\n");
    LogA("ShowClientConnected end\r\n");
}

void OnClientExited(const CrashClientInfo&)
{
    LogA("ShowClientExited begin\r\n");
    LogA("ShowClientExited end\r\n");
}

void OnClientDumpRequest(const CrashClientInfo& client, const std::string& dumpPath, const RegisteredClients& clients)
{
    auto mail = ComposeCrashMail(client, clients);
    // A dump that has been mailed is removed: it holds the client's memory,
    // and the report has left. One that could not be mailed stays in the
    // dump folder for whoever looks into the crash.
    if (mail && SendCrashMail(*mail, dumpPath, LoadCrashMailSettings()))
        ::unlink(dumpPath.c_str());
}

CrashServer::CrashServer(std::string channelPath, std::string dumpFolder, DumpCallback onDump)
    : m_channelPath(std::move(channelPath)), m_dumpFolder(std::move(dumpFolder)), m_onDump(std::move(onDump))
{
    // File names are appended directly to the folder, so it has to end in a slash. An empty folder
    // is left alone, as adding one would turn it into the root directory.
    if (!m_dumpFolder.empty() && m_dumpFolder.back() != '/')
        m_dumpFolder += '/';
}

CrashServer::~CrashServer() { Stop(); }

bool CrashServer::Start()
{
    // An object makes one attempt to start. Later calls only report the state, which is false
    // after a failed start and after Stop().
    if (m_started)
        return m_running;
    m_started = true;
    // Dumps hold the client's memory map and stack: the user's eyes only.
    platform::MakeDirs(m_dumpFolder, true);
    platform::RemoveStaleTemporaries(m_dumpFolder);
    LogA("dump存储路径 [%s]\r\n", m_dumpFolder.c_str());
    platform::UniqueFd listener = platform::ListenUnix(m_channelPath);
    if (!listener || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        LogA("Unable to start Crashserver!\n");
    } else {
        // From here the descriptor belongs to m_listener, and Stop() closes it.
        m_listener = listener.release();
        m_running = true;
        m_acceptThread = std::thread([this] { acceptLoop(); });
    }
    LogA("start CrashSever!\r\n");
    return m_running;
}

// The order matters: the accept thread is joined first so that no new worker can appear, then the
// workers are joined, and only then are the descriptors closed that all of them poll. A second
// call returns at once.
void CrashServer::Stop()
{
    if (!m_running)
        return;
    m_running = false;
    char byte = 1;
    // Nobody reads this byte. It stays in the pipe, so the read end remains ready and one write
    // wakes the accept loop and every worker that waits in fill().
    [[maybe_unused]] ssize_t n = ::write(m_wake[1], &byte, 1);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    reapWorkers(true);
    ::close(m_listener);
    ::unlink(m_channelPath.c_str());
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_listener = m_wake[0] = m_wake[1] = -1;
}

// Joins the workers that are done, or all of them when stopping. They are moved to a local list
// under the lock and joined after it is released, because a worker takes the same mutex to number
// its dump and a join under the lock could wait forever.
void CrashServer::reapWorkers(bool all)
{
    std::list<Worker> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            // The successor is taken first, since after the splice the iterator walks the other
            // list. Splicing moves the node itself, so the reference a running worker holds to its
            // entry stays valid.
            auto next = std::next(it);
            if (all || it->done)
                finished.splice(finished.end(), m_workers, it);
            it = next;
        }
    }
    for (auto& worker : finished)
        worker.thread.join();
}

void CrashServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        // The process and user id come from the kernel, not from anything the client wrote.
        // Connections of other users are closed here, and the pid later names the dump and finds
        // the registration.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        // Finished threads are collected when the next client is accepted, or at the latest in
        // Stop().
        reapWorkers(false);
        std::lock_guard lock(m_mutex);
        Worker& worker = m_workers.emplace_back();
        worker.thread = std::thread([this, fd, pid = cred.pid, &worker] {
            serveClient(fd, pid);
            ::close(fd);
            // Set last, after the descriptor is closed, so joining a worker marked done waits only
            // for its thread to return.
            worker.done = true;
        });
    }
}

// Reads until pending holds at least need bytes. False means the time ran out, the peer ended, an
// error occurred or the service is stopping; bytes already received stay in pending. A negative
// timeout waits without limit, otherwise the deadline covers the whole call.
bool CrashServer::fill(int fd, std::string& pending, size_t need, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[16384];
    while (pending.size() < need) {
        int left = timeoutMs < 0 ? -1
                                 : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        deadline - std::chrono::steady_clock::now())
                                                        .count());
        if (timeoutMs >= 0 && left <= 0)
            return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // What a client sent before the service began to stop is still
        // taken: a client that crashed just then is not lost.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (fds[1].revents)
                return false;
            continue;
        }
        // Never asks for more than is missing: with 4 bytes pending and 10 needed it reads at most
        // 6, so the following message stays in the socket.
        ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, need - pending.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

void CrashServer::serveClient(int fd, int pid)
{
    CrashClientInfo client;
    client.pid = pid;
    std::string pending;
    size_t consumed = 0;
    for (;;) {
        ovikcrash::DecodeStatus status = ovikcrash::DecodeHello(pending, client.entries, consumed);
        if (status == ovikcrash::DecodeStatus::Invalid)
            return;
        if (status == ovikcrash::DecodeStatus::Complete)
            break;
        // The hello is small; more than its largest size is not a hello.
        if (pending.size() >= kMaxHelloBytes || !fill(fd, pending, pending.size() + 1, kHelloTimeoutMs))
            return;
    }
    // What follows the hello must start at offset 0, where the dump header is decoded.
    pending.erase(0, consumed);
    OnClientConnected(client);

    for (;;) {
        // Idle until the client crashes or ends.
        if (!fill(fd, pending, 1, -1))
            break;
        uint32_t size = 0;
        // A dump that breaks off or has a bad header ends the connection without OnClientExited,
        // as the start of the next message could no longer be found.
        if (!fill(fd, pending, ovikcrash::kDumpHeaderSize, kDumpTimeoutMs) ||
            ovikcrash::DecodeDumpHeader(pending, size) != ovikcrash::DecodeStatus::Complete)
            return;
        if (!fill(fd, pending, ovikcrash::kDumpHeaderSize + size, kDumpTimeoutMs))
            return;
        std::string path;
        {
            // The counter is shared by all workers, hence the lock. Process 4242 with count 7
            // gives "4242-7.dmp".
            std::lock_guard lock(m_mutex);
            path = m_dumpFolder + std::to_string(pid) + "-" + std::to_string(++m_dumpCount) + ".dmp";
        }
        // A dump waiting to be mailed is never replaced, and one is mailed
        // only whole: a kill or a full disk leaves no part of it.
        const bool written =
            ::access(path.c_str(), F_OK) != 0 &&
            platform::WriteFileAtomically(path, std::string_view(pending).substr(ovikcrash::kDumpHeaderSize, size), {0600});
        // Removed whether or not the file was written, so that the next dump header is again at
        // the front.
        pending.erase(0, ovikcrash::kDumpHeaderSize + size);
        if (!written)
            continue;
        // Runs on this client's own thread without the lock, so a slow mail holds up neither other
        // clients nor the accept loop, though Stop() waits for it.
        if (m_onDump)
            m_onDump(client, path);
    }
    // Reached when the idle wait ends, which is also the case when the service stops while the
    // client lives on.
    OnClientExited(client);
}

} // namespace ovikservice
