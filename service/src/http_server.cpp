// The local HTTP login-link server.
#include "service/http_server.h"

#include "service/commands.h"
#include "service/service_log.h"
#include "servicepacket/command_packet.h"

#include "platform/text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <tuple>

namespace ovikservice {
namespace {

constexpr int kRequestTimeoutMs = 5000;
constexpr size_t kMaxNotFoundName = 236;
constexpr size_t kMaxPageBytes = 1 << 20;

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool sendAll(int conn, std::string_view text) { return platform::SendAll(conn, text); }

void WrongRequest(int conn)
{
    for (std::string_view part : {"HTTP/1.0 501 Not Implemented\r\n", "Content-type: text/plain\r\n", "\r\n",
                                  "The command is not yet completed\r\n"}) {
        if (!sendAll(conn, part)) {
            LogA("WrongRequest() 失败\n");
            return;
        }
    }
}

void FileNotFound(std::string_view name, int conn)
{
    std::string body = "Not found:  " + std::string(name.substr(0, kMaxNotFoundName));
    for (std::string_view part : {std::string_view("HTTP/1.0 404 Not Found\r\n"),
                                  std::string_view("Content-type: text/plain\r\n"), std::string_view("\r\n"),
                                  std::string_view(body)}) {
        if (!sendAll(conn, part)) {
            LogA("FileNotFound() 失败\n");
            return;
        }
    }
}

void SimpleAnswer(int conn, const char* status, const char* text)
{
    std::string answer = std::string("HTTP/1.0 ") + status + "\r\nContent-type: text/plain\r\n\r\n" + text + "\r\n";
    sendAll(conn, answer);
}

// After an answer given before the whole request was read: the sending side
// ends and what the peer still sends is read and dropped until it stops (or
// the time is up), so that its unread bytes do not reset the connection
// before the answer reaches it.
void DrainUntil(int conn, std::chrono::steady_clock::time_point deadline)
{
    ::shutdown(conn, SHUT_WR);
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || platform::PollFd(conn, POLLIN, left) <= 0)
            return;
        const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
    }
}

// A carriage return anywhere but at the end of the line (before its line
// feed): some readers end a line there, and would read what follows it as a
// header of its own.
bool HasBareCarriageReturn(std::string_view line)
{
    const size_t cr = line.find('\r');
    return cr != std::string_view::npos && cr + 1 != line.size();
}

} // namespace

bool ParseHttpRequest(std::string_view request, HttpRequest& out)
{
    out = HttpRequest{};
    size_t lineEnd = request.find('\n');
    std::string_view line = request.substr(0, lineEnd);
    // The first two words of the request line only: the words of a request
    // line cut short are never taken from the header lines after it.
    std::string_view words[2];
    size_t count = 0, i = 0;
    while (count < 2 && i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i > start)
            words[count++] = line.substr(start, i - start);
    }
    if (count < 2)
        return false;
    out.method = words[0];
    out.path = words[1];
    if (line.find('\0') != std::string_view::npos || HasBareCarriageReturn(line))
        out.malformed = true;
    // Header lines up to the blank line.
    while (lineEnd != std::string_view::npos) {
        size_t start = lineEnd + 1;
        lineEnd = request.find('\n', start);
        std::string_view header = request.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                                            : lineEnd - start);
        if (trim(header).empty())
            break;
        // A zero byte, a carriage return inside the line, or a line
        // continuing the one before: a browser sends none of them, and a
        // reader that joins or cuts such lines differently from this one
        // would see other headers.
        if (header.find('\0') != std::string_view::npos || header.front() == ' ' || header.front() == '\t' ||
            HasBareCarriageReturn(header))
            out.malformed = true;
        size_t colon = header.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = trim(header.substr(0, colon));
        const std::string_view value = trim(header.substr(colon + 1));
        if (iequals(name, "host")) {
            if (out.hasHost)
                out.duplicateHost = true;
            out.hasHost = true;
            out.host = value;
        }
        for (auto [field, has, headerName] : {std::tuple{&out.origin, &out.hasOrigin, "origin"},
                                              std::tuple{&out.referer, &out.hasReferer, "referer"},
                                              std::tuple{&out.fetchSite, &out.hasFetchSite, "sec-fetch-site"}}) {
            if (!iequals(name, headerName))
                continue;
            if (*has)
                out.duplicateSource = true;
            *has = true;
            *field = value;
        }
    }
    return true;
}

bool IsLoopbackHost(std::string_view host)
{
    std::string_view name = host, port;
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        name = host.substr(0, close + 1);
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
            if (port.empty())
                return false;
        }
    } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (port.empty())
            return false;
    }
    if (port.size() > 5)
        return false;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    if (iequals(name, "localhost") || iequals(name, "localhost.") || name == "[::1]")
        return true;
    // Dotted IPv4 with a first part of 127.
    int parts = 0;
    size_t at = 0;
    while (at <= name.size() && parts < 5) {
        size_t dot = name.find('.', at);
        std::string_view part = name.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
        unsigned value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || ec != std::errc() || end != part.data() + part.size() || value > 255)
            return false;
        if (parts == 0 && value != 127)
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        at = dot + 1;
    }
    return parts == 4;
}

bool IsLoginLink(std::string_view path)
{
    size_t at = path.find("autologin");
    if (at == std::string_view::npos)
        return false;
    if (at + 10 < path.size() && path[at + 10] == '0')
        return true;
    for (std::string_view key : {"host", "port", "uid", "authid", "timestamp"})
        if (path.find(key) == std::string_view::npos)
            return false;
    return true;
}

std::string UrlHost(std::string_view url)
{
    // Only what a browser puts there: "http" or "https", "://", a host with
    // an optional port, then a path, query or fragment; all of it printable
    // ASCII without blanks or backslashes (a browser reads a backslash as a
    // slash, and never sends user information).
    for (char c : url)
        if (c <= 0x20 || c >= 0x7f || c == '\\')
            return {};
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos || !(iequals(url.substr(0, scheme), "http") ||
                                              iequals(url.substr(0, scheme), "https")))
        return {};
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return {};
    std::string_view name = authority, port;
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        if (close == std::string_view::npos)
            return {};
        port = name.substr(close + 1);
        name = name.substr(0, close + 1);
    } else if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
        port = name.substr(colon);
        name = name.substr(0, colon);
    }
    if (!port.empty()) {
        if (port.front() != ':' || port.size() > 6)
            return {};
        for (char c : port.substr(1))
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return {};
    }
    std::string host(name);
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

bool FromLinkServerSite(const HttpRequest& request, const CIMSet& settings)
{
    if (request.duplicateSource)
        return false;
    auto fromServer = [&](const std::string& url) {
        const std::string host = UrlHost(url);
        return !host.empty() &&
               IsLinkServerHost(platform::UTF82W(host), settings.imserver, settings.link_servers);
    };
    if (request.hasOrigin && !fromServer(request.origin))
        return false;
    if (request.hasReferer && !fromServer(request.referer))
        return false;
    if (request.hasOrigin || request.hasReferer || !request.hasFetchSite)
        return true;
    return iequals(request.fetchSite, "none") || iequals(request.fetchSite, "same-origin");
}

// Making the socket and connecting are one step here, so either failure is
// logged as a failed connect, with no line of its own for the socket
// ("CHttpResponse::SendInfoToWinService socket error\n"); the connect
// waits at most five seconds.
bool CHttpResponse::SendInfoToService(std::string_view path, uint16_t commandPort)
{
    platform::UniqueFd sock = platform::ConnectTcp("127.0.0.1", commandPort, std::chrono::milliseconds(5000));
    if (!sock) {
        LogA("CHttpResponse::SendInfoToWinService connect error\n");
        return false;
    }
    std::string packet = EncodeCommandPacket(kOpenImCommand, path.empty() ? path : path.substr(1));
    if (!platform::SendAll(sock.get(), packet)) {
        LogA("CHttpResponse::SendInfoToWinService send error\n");
        return false;
    }
    return true;
}

CSimpleHttpServer::CSimpleHttpServer(std::string pageFolder, uint16_t commandPort)
    : m_pageFolder(std::move(pageFolder)), m_commandPort(commandPort)
{
}

CSimpleHttpServer::~CSimpleHttpServer() { Stop(); }

bool CSimpleHttpServer::Start(uint16_t port)
{
    LogA("开始运行WEB服务器....\n");
    // Sockets need no library start-up here, so "StartServer()初始化socket库失败\n"
    // has no place.
    // Login links answer with these two pages; without them a browser gets
    // an empty reply, so say where they belong. The folder ends in "/",
    // where Windows joins "\ovikimsuccess.html" and "\ovikimfaild.html".
    for (const char* page : {"ovikimsuccess.html", "ovikimfaild.html"})
        if (::access((m_pageFolder + page).c_str(), R_OK) != 0)
            LogA("login-link page missing: %s%s\n", m_pageFolder.c_str(), page);
    // The port is open before Start returns, so the service is whole once
    // its start-up is over.
    // The backlog is the system's largest rather than 10, like every other
    // listener of the service: connections a page opens at once wait to be
    // accepted instead of being refused.
    platform::ListenFailure failure = platform::ListenFailure::None;
    platform::UniqueFd listener =
        platform::ListenTcp("127.0.0.1", port, platform::SystemListenBacklog(), &failure);
    if (!listener) {
        const int error = errno;
        // The bind line names the port and the reason, so whoever reads the
        // log knows which program to look for.
        if (failure == platform::ListenFailure::Bind || failure == platform::ListenFailure::Listen)
            LogA("socket bind faild: HTTP port %u: %s\n", static_cast<unsigned>(port), std::strerror(error));
        LogA("StartServer()创建服务器socket失败\n");
        std::fprintf(stderr, "ovikservice: the HTTP port %u cannot be opened: %s\n", static_cast<unsigned>(port),
                     std::strerror(error));
        return false;
    }
    m_port = platform::LocalPort(listener.get());
    if (::pipe2(m_wake, O_CLOEXEC) != 0) {
        m_wake[0] = m_wake[1] = -1;
        LogA("StartServer()创建服务器socket失败\n");
        return false;
    }
    m_run = true;
    m_acceptThread = std::thread([this, l = std::move(listener)]() mutable { StartServer(std::move(l)); });
    return true;
}

void CSimpleHttpServer::Stop()
{
    m_run = false;
    if (m_wake[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], &byte, 1);
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_slots.empty(); });
    }
    for (int& fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void CSimpleHttpServer::StartServer(platform::UniqueFd listener)
{
    // The listener is closed when this thread ends, after the run flag is cleared.
    while (m_run) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno != EINTR)
                LogA("select() 函数错误！\n");
            continue;
        }
        if (fds[1].revents || !m_run)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            LogA("accept() 函数错误！error code = %d\n", errno);
            continue;
        }
        platform::UniqueFd conn(fd);
        if (!platform::PeerIsSameUser(conn.get()))
            continue; // a browser of another user has no business here
        SlotList::iterator slot;
        {
            std::lock_guard lock(m_mutex);
            if (!makeRoom()) {
                LogA("连接数已达上限%d，关闭新连接 sock = %d\n", kMaxConnections, fd);
                continue;
            }
            slot = m_slots.insert(m_slots.end(), Slot{fd});
            ++m_live;
        }
        std::thread([this, c = std::move(conn), slot]() mutable { WorkThread(std::move(c), slot); }).detach();
    }
}

bool CSimpleHttpServer::makeRoom()
{
    if (m_live < kMaxConnections)
        return true;
    // A connection that has not finished its request yet is idle: the
    // oldest of them makes way. Its thread sees its connection end and
    // leaves without an answer.
    for (Slot& slot : m_slots) {
        if (slot.reading && !slot.evicted) {
            slot.evicted = true;
            --m_live;
            ::shutdown(slot.fd, SHUT_RDWR);
            LogA("连接数已满，关闭最早的空闲连接 sock = %d\n", slot.fd);
            return true;
        }
    }
    return false;
}

void CSimpleHttpServer::WorkThread(platform::UniqueFd conn, SlotList::iterator slot)
{
    // Reads up to the end of the headers (the Host header decides whether
    // the request is answered), within a size and time limit.
    std::string request;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    char buffer[1024];
    bool failed = false;
    auto headersEnded = [&] {
        return request.find("\r\n\r\n") != std::string::npos || request.find("\n\n") != std::string::npos;
    };
    while (request.size() < kMaxRequestBytes && !headersEnded()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || platform::PollFd(conn.get(), POLLIN, left) <= 0)
            break;
        ssize_t n = ::recv(conn.get(), buffer, std::min(sizeof buffer, kMaxRequestBytes - request.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            LogA("CSimpleHttpServer::WorkThread() 中 recv() error ,code = %d！\n", errno);
            failed = true;
            break;
        }
        if (n == 0)
            break;
        request.append(buffer, static_cast<size_t>(n));
    }
    bool evicted;
    {
        std::lock_guard lock(m_mutex);
        evicted = slot->evicted;
        slot->reading = false;
    }
    if (!failed && !evicted) {
        if (request.size() >= kMaxRequestBytes && !headersEnded()) {
            // What follows the part read could change what the request
            // says (a second Origin, say): it is refused, not judged by a part.
            LogA("request headers larger than %zu bytes refused\n", kMaxRequestBytes);
            SimpleAnswer(conn.get(), "431 Request Header Fields Too Large", "Request Header Fields Too Large");
            DrainUntil(conn.get(), deadline);
        } else {
            HandleRequest(request, conn.get());
        }
    }
    // The slot goes before the descriptor closes, so nobody shuts down a
    // number that may already be another connection's.
    {
        std::lock_guard lock(m_mutex);
        if (!slot->evicted)
            --m_live;
        m_slots.erase(slot);
        if (m_slots.empty())
            m_idle.notify_all();
    }
    conn.reset();
}

void CSimpleHttpServer::HandleRequest(std::string_view request, int conn)
{
    if (request.empty()) {
        LogA("待解析request no string\n");
        return;
    }
    HttpRequest parsed;
    if (!ParseHttpRequest(request, parsed)) {
        LogA("解析request :%.*s错误.......\n", static_cast<int>(std::min<size_t>(request.size(), 256)),
             request.data());
        FileNotFound("", conn);
        return;
    }
    if (parsed.malformed) {
        LogA("request refused: a zero byte, a bare carriage return or a folded line in its head\n");
        SimpleAnswer(conn, "400 Bad Request", "Bad Request");
        return;
    }
    if (!parsed.hasHost || parsed.duplicateHost || !IsLoopbackHost(parsed.host)) {
        SimpleAnswer(conn, "403 Forbidden", "Forbidden");
        return;
    }
    if (parsed.path.size() > kMaxRequestPath) {
        SimpleAnswer(conn, "414 Request-URI Too Long", "Request-URI Too Long");
        return;
    }
    if (IsLoginLink(parsed.path)) {
        LogA("接受到ovik专用请求.......\n");
        const CIMSet settings = ReadLinkSettings(m_pageFolder);
        if (!FromLinkServerSite(parsed, settings)) {
            LogA("login link refused: sent by a page of another site\n");
            SimpleAnswer(conn, "403 Forbidden", "Forbidden");
            return;
        }
        if (!LinkServerAccepted(std::string_view(parsed.path).substr(1), settings)) {
            LogA("login link refused: its server is neither the configured one nor in link_servers\n");
            SendFile("ovikimfaild.html", conn);
            return;
        }
        bool delivered = CHttpResponse::SendInfoToService(parsed.path, m_commandPort);
        SendFile(delivered ? "ovikimsuccess.html" : "ovikimfaild.html", conn);
        return;
    }
    if (parsed.method == "GET") {
        // Only the two result pages are handed out. No other path is read
        // from disk: any program on this machine, or a page in the user's
        // browser, could otherwise read every file the user can.
        if (parsed.path == "/ovikimsuccess.html" || parsed.path == "/ovikimfaild.html")
            SendFile(parsed.path.c_str() + 1, conn);
        else
            FileNotFound(parsed.path, conn);
        return;
    }
    WrongRequest(conn);
}

// The page is read as a text file: a CR LF pair becomes LF and the text ends
// at a Ctrl-Z byte. It goes out behind a status line and its headers:
// browsers no longer show a bare answer without a status line, so the user
// would otherwise see an error instead of the page. The page is read whole
// for its length header, at most 1 MiB of it (the installed pages are a few
// KiB), so a file put in its place cannot take the service's memory.
void CSimpleHttpServer::SendFile(const char* name, int conn)
{
    std::ifstream in(m_pageFolder + name, std::ios::binary);
    if (!in)
        return; // a missing page: the connection is closed with no answer
    std::string raw;
    char buffer[1024];
    while (raw.size() < kMaxPageBytes && in.read(buffer, sizeof buffer).gcount() > 0)
        raw.append(buffer, static_cast<size_t>(in.gcount()));
    raw = raw.substr(0, raw.find('\x1a'));
    std::string page;
    page.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
        if (raw[i] != '\r' || i + 1 == raw.size() || raw[i + 1] != '\n')
            page += raw[i];
    std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                       std::to_string(page.size()) + "\r\n\r\n";
    if (!sendAll(conn, head) || !sendAll(conn, page))
        LogA("SendFile() 出现错误\n");
}

} // namespace ovikservice
