// Logins of local clients: purely local clients, common-kind clients that
// share an account's server connection, and IM-kind clients that take it over.
#include "relay_log.h"
#include "relay_server.h"

#include "common/frame.h"
#include "common/xml_document.h"
#include "platform/decimal.h"
#include "platform/socket.h"
#include "platform/text.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace brisel {
namespace {

// A port is the decimal value of its text, read as the C library's strtol
// reads it: leading blanks, an optional sign, then digits up to the first
// other character (" 8000", "+8000" and "8000x" are all 8000; text without
// digits is 0). A value beyond a long stays at the long's limit.
long portValue(const std::wstring& text)
{
    constexpr long kLimit = std::numeric_limits<long>::max();
    return static_cast<long>(std::clamp<long long>(platform::LeadingDecimal(text).value_or(0), -kLimit, kLimit));
}

} // namespace

bool CSockMgr::MayShareSession(const ClientLoginInfo& login, const RelaySession& session) const
{
    // Joining a signed-in session takes that session's credentials: the same
    // password, or the same single-sign-on stanza that opened it.
    if (!session.sso.empty() && login.sso == session.sso)
        return true;
    return !login.pwd.empty() && login.pwd == session.pwd;
}

bool CSockMgr::IMlogin(int clientSock, const ClientLoginInfo& login)
{
    const std::wstring key = SessionKey(login);
    RelaySession session;
    bool exists = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(key);
        if (it != m_sessions.end()) {
            session = it->second;
            exists = true;
        }
    }
    std::wstring ip, port;
    if (!exists) {
        if (!GetServerAddr(login, ip, port))
            return false;
        int serverSock = CreateSerSock(ip, port);
        if (serverSock < 0 || !OpenSession(clientSock, login, serverSock))
            return false;
        SendAuth(login, serverSock);
        return true;
    }
    if (!MayShareSession(login, session)) {
        SendAuthReply(clientSock, login, false);
        PostStop(clientSock, false);
        return false;
    }
    if (!GetServerAddr(login, ip, port))
        return false;
    int serverSock = CreateSerSock(ip, port);
    if (serverSock < 0)
        return false;
    std::vector<int> moved;
    if (!DealReloginOldSrvFlow(session.serverSock, login, moved)) {
        WriteLog("IMlogin 停止已登陆客户端失败\n");
        ::close(serverSock);
        return false;
    }
    MoveSessionClients(clientSock, login, serverSock, moved);
    SendAuth(login, serverSock);
    return true;
}

bool CSockMgr::CommonLogin(int clientSock, const ClientLoginInfo& login)
{
    const std::wstring key = SessionKey(login);
    RelaySession session;
    bool exists = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(key);
        if (it != m_sessions.end()) {
            session = it->second;
            exists = true;
        }
    }
    if (!exists) {
        std::wstring ip, port;
        if (!GetServerAddr(login, ip, port))
            return false;
        int serverSock = CreateSerSock(ip, port);
        if (serverSock < 0) {
            WriteLog("CommonLogin 登录服务器失败\n");
            return false;
        }
        if (!OpenSession(clientSock, login, serverSock))
            return false;
        SendAuth(login, serverSock);
        return true;
    }
    if (!MayShareSession(login, session)) {
        SendAuthReply(clientSock, login, false);
        PostStop(clientSock, false);
        return false;
    }
    AttachSession(clientSock, login, key);
    return true;
}

void CSockMgr::AttachSession(int clientSock, const ClientLoginInfo& login, const std::wstring& key)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(key);
        if (it == m_sessions.end())
            return;
        it->second.clientCount += 1;
        auto server = ServerFlow(it->second.serverSock);
        if (server)
            server->RegisterTypes(login.regmsg, clientSock);
        WriteLog("注册服务器消息类型sock_c%d -> sock_s%d注册消息:%s\n", clientSock, it->second.serverSock,
                 platform::W2UTF8(login.regmsg).c_str());
        if (auto client = ClientFlow(clientSock))
            client->setServerSock(it->second.serverSock);
    }
    SendAuthReply(clientSock, login, true);
    FindDuplicateLogin(clientSock, login);
}

void CSockMgr::FindDuplicateLogin(int clientSock, const ClientLoginInfo& login)
{
    int duplicate = -1;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [sock, other] : m_logins) {
            if (sock != clientSock && other.type == login.type && other.jid == login.jid && other.ip == login.ip
                && other.port == login.port) {
                duplicate = sock;
                break;
            }
        }
    }
    if (duplicate != -1 && ClientFlow(duplicate))
        Evict(duplicate);
}

// Tells a client that another login took its place, lets the notice leave,
// then stops it at once on this thread.
void CSockMgr::Evict(int clientSock)
{
    auto flow = ClientFlow(clientSock);
    if (!flow)
        return;
    flow->SendPreempt();
    std::this_thread::sleep_for(std::chrono::milliseconds(m_options.preemptDelayMs));
    StopClientFlow(clientSock);
}

bool CSockMgr::OpenSession(int clientSock, const ClientLoginInfo& login, int serverSock)
{
    auto server = AddServerFlow(serverSock);
    if (!server) {
        ::close(serverSock);
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        const std::wstring key = SessionKey(login);
        if (!m_sessions.count(key))
            m_sessions[key] = RelaySession{key, serverSock, 1, login.pwd, login.sso};
        server->RegisterTypes(login.regmsg, clientSock);
        WriteLog("注册服务器消息类型sock_c%d -> sock_s%d注册消息:%s\n", clientSock, serverSock,
                 platform::W2UTF8(login.regmsg).c_str());
    }
    pointClientsAt(login, serverSock);
    return true;
}

void CSockMgr::pointClientsAt(const ClientLoginInfo& login, int serverSock)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [sock, other] : m_logins) {
        if (other.jid == login.jid && other.ip == login.ip && other.port == login.port) {
            if (auto client = ClientFlow(sock))
                client->setServerSock(serverSock);
        }
    }
}

bool CSockMgr::DealReloginOldSrvFlow(int oldServerSock, const ClientLoginInfo& login, std::vector<int>& moved)
{
    auto oldServer = ServerFlow(oldServerSock);
    if (!oldServer)
        return false;
    int oldImClient = -1;
    moved.clear();
    {
        std::lock_guard lock(m_mutex);
        auto session = m_sessions.find(SessionKey(login));
        for (int sock : oldServer->CollectSocks()) {
            auto other = m_logins.find(sock);
            if (other != m_logins.end() && other->second.type == L"ovikim") {
                oldImClient = sock;
                continue;
            }
            oldServer->UnregisterSock(sock);
            if (session != m_sessions.end())
                session->second.clientCount -= 1;
            moved.push_back(sock);
        }
        // The moved clients no longer belong to the old connection.
        for (int sock : moved) {
            if (auto client = ClientFlow(sock))
                client->setServerSock(-1);
        }
    }
    if (oldImClient != -1) {
        Evict(oldImClient);
        WriteLog("DealReloginOldSrvFlow 抢占登录，通过停止客户端停止服务器流\n");
    } else {
        StopServer(oldServerSock);
        WriteLog("DealReloginOldSrvFlow 抢占登录，直接停止服务器流\n");
    }
    // Whatever remains of the old connection goes now.
    if (ServerFlow(oldServerSock)) {
        RemoveServerFlow(oldServerSock);
        oldServer->StopWork();
    }
    {
        std::lock_guard lock(m_mutex);
        m_sessions.erase(SessionKey(login));
    }
    return true;
}

void CSockMgr::MoveSessionClients(int clientSock, const ClientLoginInfo& login, int serverSock,
                                  const std::vector<int>& moved)
{
    OpenSession(clientSock, login, serverSock);
    auto server = ServerFlow(serverSock);
    {
        std::lock_guard lock(m_mutex);
        auto session = m_sessions.find(SessionKey(login));
        for (int sock : moved) {
            auto other = m_logins.find(sock);
            if (server && other != m_logins.end())
                server->RegisterTypes(other->second.regmsg, sock);
            if (session != m_sessions.end())
                session->second.clientCount += 1;
        }
    }
    pointClientsAt(login, serverSock);
}

platform::UniqueFd CSockMgr::ConnectServer(const std::wstring& host, long port, std::chrono::milliseconds timeout)
{
    // A port no TCP address can carry (below 0, above 65535) is refused in
    // the resolver's own words for a service it cannot take: the resolver
    // itself would wrap 70000 round to 4464 and reach a server nobody named.
    if (port < 0 || port > 65535) {
        WriteLog("getaddrinfo error,code = %d\n", EAI_SERVICE);
        return {};
    }
    // IPv4 stream addresses only, in the resolver's order. A name that does
    // not resolve to one is logged with the resolver's code; no connection
    // is tried. A connect is bounded by `timeout`: a server that never
    // completes it must not hold the logging-in client for ever.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int resolverError =
        ::getaddrinfo(platform::W2UTF8(host).c_str(), std::to_string(port).c_str(), &hints, &list);
    if (resolverError != 0) {
        WriteLog("getaddrinfo error,code = %d\n", resolverError);
        return {};
    }
    std::vector<sockaddr_storage> addresses;
    for (addrinfo* at = list; at; at = at->ai_next) {
        if (at->ai_family != AF_INET || at->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        sockaddr_storage address{};
        std::memcpy(&address, at->ai_addr, at->ai_addrlen);
        addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    platform::UniqueFd sock = platform::ConnectResolved(addresses, timeout);
    if (!sock)
        WriteLog("ConnectedTCP error,code = %d", errno);
    return sock;
}

bool CSockMgr::GetServerAddr(const ClientLoginInfo& login, std::wstring& ip, std::wstring& port)
{
    if (login.distribute == L"false") {
        ip = login.ip;
        port = login.port;
        return true;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (QueryImServer(login, ip, port))
            return true;
    }
    WriteLog("获取服务器ip port failed!!!!!!\n");
    return false;
}

bool CSockMgr::QueryImServer(const ClientLoginInfo& login, std::wstring& ip, std::wstring& port)
{
    auto timeout = std::chrono::milliseconds(m_options.queryTimeoutMs);
    platform::UniqueFd sock = ConnectServer(login.ip, portValue(login.port), timeout);
    if (!sock)
        return false;
    // The query goes in UTF-8, the platform's encoding; the jid is escaped so
    // that it cannot add markup to the query. Header and body are sent in
    // turn, each failure logged as its own.
    std::wstring query = L"<iq method = \"get\" type = \"imserver\" username = \"" + ::XmlEscape(login.jid) + L"\" />";
    std::string frame = BuildFrame(platform::W2UTF8(query));
    if (!platform::SendAll(sock.get(), frame.data(), kFrameHeaderLength)) {
        WriteLog("获取服务器ip port failed in send head pack，error code = %d\n", errno);
        return false;
    }
    if (!platform::SendAll(sock.get(), frame.data() + kFrameHeaderLength, frame.size() - kFrameHeaderLength)) {
        WriteLog("获取服务器ip port failed in send info pack，error code = %d\n", errno);
        return false;
    }
    // The reply is one whole frame: header first, then exactly its body.
    char header[kFrameHeaderLength];
    if (!platform::RecvAll(sock.get(), header, sizeof header, timeout)) {
        WriteLog("获取服务器ip port failed in recv，error code = %d\n", errno);
        return false;
    }
    FrameHeader parsed = FrameHeader::Decode(header);
    if (!parsed.IsValid())
        return false;
    std::string body(parsed.bodyLength, '\0');
    if (!body.empty() && !platform::RecvAll(sock.get(), body.data(), body.size(), timeout)) {
        WriteLog("获取服务器ip port failed in recv，error code = %d\n", errno);
        return false;
    }
    CXmlDocument doc{std::string_view(body)};
    doc.Load();
    std::wstring type;
    doc.GetRootNodeAttribute(L"type", type);
    if (type == L"error")
        return false;
    doc.GetRootNodeAttribute(L"ip", ip);
    doc.GetRootNodeAttribute(L"port", port);
    return true;
}

int CSockMgr::CreateSerSock(const std::wstring& ip, const std::wstring& port)
{
    if (ip.empty()) {
        WriteLog("CreateSerSock 转换ip地址错误\n");
        return -1;
    }
    platform::UniqueFd sock = ConnectServer(ip, portValue(port), std::chrono::milliseconds(m_options.queryTimeoutMs));
    return sock ? sock.release() : -1;
}

// The client's values are escaped into the relay's own stanza: an id, a jid
// or a password holding markup must not change what the server is asked.
// An sso stanza is the client's own and goes as it came.
void CSockMgr::SendAuth(const ClientLoginInfo& login, int serverSock)
{
    std::wstring stanza = !login.sso.empty()
                              ? login.sso
                              : L"<iq method=\"auth\" id=\"" + ::XmlEscape(login.loginid) + L"\"><username>"
                                    + ::XmlEscape(login.jid) + L"</username><password>" + ::XmlEscape(login.pwd)
                                    + L"</password></iq>";
    if (auto server = ServerFlow(serverSock))
        server->PushOut(BuildFrame(platform::W2UTF8(stanza)));
}

void CSockMgr::SendAuthReply(int clientSock, const ClientLoginInfo& login, bool ok)
{
    std::wstring id = ::XmlEscape(login.loginid);
    std::wstring text = ok ? L"<iq method=\"auth\" type=\"ok\" id=\"" + id + L"\" from=\"\"></iq>"
                           : L"<iq method=\"auth\" type=\"error\" id=\"" + id
                                 + L"\" from=\"\"><error>512</error></iq>";
    if (auto client = ClientFlow(clientSock))
        client->PushOut(BuildFrame(platform::W2UTF8(text)));
}

} // namespace brisel
