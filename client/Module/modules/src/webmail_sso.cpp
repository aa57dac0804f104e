/*
 * Builds signed login links for webmail and related web services and hands them to an opener that
 * starts the browser. Each link carries a timestamp and an MD5 digest over a configured key, the
 * account and that timestamp, so the text digested and the text placed in the link must agree.
 * With mail version "v4" the link is built and opened on the calling thread. Otherwise a worker
 * thread first asks the mail server for a token, opens a link signed with it and posts the outcome
 * to a window. The workers are kept in a list that is thinned before each new request and joined
 * in full on destruction.
 */
#include "modules/webmail_sso.h"

#include "common/codec.h"
#include "event/client_log.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "utility/http_update.h"
#include "utility/imset.h"
#include "utility/user_set.h"

#include <cctype>
#include <cstring>
#include <ctime>

namespace {

using platform::W2UTF8;

const char kHex[] = "0123456789ABCDEF";

// The high four bits pick the first digit and the low four the second: 0x2F gives "%2F".
std::string percent(unsigned char byte)
{
    return std::string{'%', kHex[byte >> 4], kHex[byte & 0x0F]};
}

// The service provider's public mail domain and its VIP domain: a user of
// the public domain signs in to the personal space under the VIP one. Both
// are settings; with either empty no mapping takes place.
std::string vipMapped(const std::string& domain)
{
    const std::string publicDomain = platform::GetSetting("webmail", "public_mail_domain", "");
    const std::string vipDomain = platform::GetSetting("webmail", "vip_mail_domain", "");
    // The comparison is exact and case-sensitive, so a domain written in another case passes
    // through unmapped.
    if (!publicDomain.empty() && !vipDomain.empty() && domain == publicDomain)
        return vipDomain;
    return domain;
}

// Makes one blocking exchange with the token service: build the signed body, connect, send, read
// the reply, cut out the token. Each failure on the way returns an empty string, which is the
// caller's only sign of it.
std::string requestToken(uint16_t port, std::chrono::milliseconds timeout, const std::wstring& account,
                         const std::wstring& authKey, const std::wstring& apiSecret, const std::wstring& host,
                         int32_t timestamp)
{
    // Without both secrets no valid signature can be made, so the request ends here before any
    // connection is tried.
    if (authKey.empty() || apiSecret.empty())
        return {};
    const std::string body = BuildTokenRequestBody(W2UTF8(authKey), W2UTF8(apiSecret), W2UTF8(account), timestamp);
    const std::string request = BuildTokenRequest(W2UTF8(host), body);
    CHttpSocket socket;
    socket.SetTimeout(timeout);
    if (socket.Connect(host, port) != 0) {
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "connect failed: strHost = %s", W2UTF8(host).c_str());
        return {};
    }
    if (socket.Send(request.data(), static_cast<int>(request.size())) < 0) {
        // The request carries the signed key: only the host is logged, never
        // the request ("send : strHttp = %s").
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "send failed: strHost = %s", W2UTF8(host).c_str());
        socket.Close();
        return {};
    }
    const std::vector<char> reply = socket.RecvResponse();
    socket.Close();
    if (reply.empty()) {
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "RecvHttp is empty");
        return {};
    }
    return TokenFromReply(std::string(reply.begin(), reply.end()));
}

} // namespace

// Copies the values out of both sources, so the links built later do not depend on those objects
// staying alive or unchanged.
WebMailSettings WebMailSettings::From(const CIMSet& imset, const CUserSet& userSet)
{
    WebMailSettings settings;
    settings.mailVersion = imset.mailversion;
    settings.webmailHost = imset.webmail_host;
    settings.webmailPort = imset.webmail_port;
    settings.snsHost = imset.sns_host;
    settings.snsKey = imset.sns_key;
    settings.weiboHost = imset.weibo_host;
    settings.weiboKey = imset.weibo_key;
    settings.oaHost = imset.oa_host;
    settings.mailLoginSecret = userSet.mailLoginSecret;
    settings.mailLoginApiSecret = userSet.mailLoginApiSecret;
    settings.mailLoginAuthKey = userSet.mailLoginAuthKey;
    return settings;
}

std::string GetMailLocalPart(const std::string& account)
{
    const size_t at = account.find('@');
    return at == std::string::npos ? std::string() : account.substr(0, at);
}

// The text after the first "@", and empty when there is none. A second "@" would stay in the
// domain.
std::string GetMailDomainPart(const std::string& account)
{
    const size_t at = account.find('@');
    return at == std::string::npos ? std::string() : account.substr(at + 1);
}

// Form encoding, stricter than UrlQueryValue: only ASCII letters and digits stay and blanks become
// "+", so "a b@c" turns into "a+b%40c".
std::string UrlEncode(const std::string& text)
{
    std::string out;
    // Three characters per byte is the worst case, so the string never has to grow in the loop.
    out.reserve(text.size() * 3);
    for (unsigned char byte : text) {
        // isalnum follows the C locale in force and may accept bytes from 0x80 up; the second test
        // keeps those percent-encoded whatever the locale.
        if (std::isalnum(byte) && byte < 0x80)
            out += static_cast<char>(byte);
        else if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r')
            out += '+';
        else
            out += percent(byte);
    }
    return out;
}

// A value put into a signed link's query. The characters of a plain mail
// address stay as they are, so the server reads the text it signs; anything
// that would change the link (an "&" or "#" adding a parameter or cutting the
// query, blanks, control and non-ASCII bytes) is percent-encoded instead of
// inserted raw. Text is UTF-8, the platform's encoding.
std::string UrlQueryValue(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char byte : text) {
        // strchr also finds the terminating zero of its list, so a zero byte counts as kept here;
        // the test on the next line sends it to percent-encoding after all.
        const bool keep = (byte < 0x80 && std::isalnum(byte)) || std::strchr("-._~@:", byte) != nullptr;
        if (keep && byte != 0)
            out += static_cast<char>(byte);
        else
            out += percent(byte);
    }
    return out;
}

std::string Md5Hex(const std::string& text)
{
    // 32 digits and the terminator; the terminator is left out of the returned string.
    char out[33];
    ::Md5Hex(text.data(), text.size(), out);
    return std::string(out, 32);
}

// The signature is MD5(MD5(secret) + key + time) over the raw values, while the key and account
// are form-encoded in the body. Signing the encoded text would give another digest as soon as a
// value holds a character that UrlEncode changes.
std::string BuildTokenRequestBody(const std::string& authKey, const std::string& apiSecret,
                                  const std::string& account, int32_t timestamp)
{
    const std::string t = std::to_string(timestamp);
    return "auth_key=" + UrlEncode(authKey) + "&auth_timestamp=" + t +
           "&auth_signature=" + Md5Hex(Md5Hex(apiSecret) + authKey + t) + "&email=" + UrlEncode(account);
}

std::string BuildTokenRequest(const std::string& host, const std::string& body)
{
    // Content-Length counts the body alone; the line break sent after it is not part of the
    // declared length.
    return "POST http://" + host + "/api/service/auth/get_token HTTP/1.0\r\n"
           "User-Agent: PEAR-SOAP 0.10.1-beta\r\n"
           "Host: " + host + "\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n"
           "\r\n" + body + "\r\n";
}

std::string TokenFromReply(const std::string& reply)
{
    // The limit is applied to the whole reply, headers included, before anything is copied out of
    // it.
    if (reply.size() > kMaxTokenReply)
        return {};
    const size_t blank = reply.find("\r\n\r\n");
    if (blank == std::string::npos)
        return {};
    // Skips the four characters of the blank line that ends the headers. What follows is taken as
    // the token without trimming.
    std::string token = reply.substr(blank + 4);
    const size_t zero = token.find('\0');
    if (zero != std::string::npos)
        token.resize(zero);
    return token;
}

// ---- CWebMailSso ------------------------------------------------------------

CWebMailSso::CWebMailSso(WebMailSettings settings, Opener opener, TimeSource now)
    : m_settings(std::move(settings)), m_opener(std::move(opener)), m_now(std::move(now))
{
    // An empty function would throw when called, so a missing opener or clock is replaced here and
    // the other methods can call both unchecked. Passing them in replaces the desktop and the
    // system time.
    if (!m_opener)
        m_opener = [](const std::string& url) { return platform::OpenUrl(url); };
    if (!m_now)
        m_now = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

CWebMailSso::~CWebMailSso()
{
    // Destroying a thread object that is still joinable ends the program, and the workers write to
    // flags held in m_workers, so they must finish first.
    WaitForRequests();
}

// Blocks until each started request is over, which can take as long as its network exchange does.
void CWebMailSso::WaitForRequests()
{
    for (Worker& worker : m_workers)
        if (worker.thread.joinable())
            worker.thread.join();
    m_workers.clear();
}

// Removes the workers whose flag is set. That flag is the last thing a worker writes, so the join
// waits at most for the thread to wind up and does not hold the caller through a network request.
void CWebMailSso::reapFinished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done.load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

int32_t CWebMailSso::timestamp() const
{
    // The low 32 bits as a signed number, as the servers expect.
    return static_cast<int32_t>(static_cast<uint32_t>(m_now()));
}

std::string CWebMailSso::LegacyUrl(const std::wstring& accountWide, const std::wstring& recipientsWide, bool storage,
                                   int32_t t) const
{
    const std::string account = W2UTF8(accountWide);
    const std::string local = GetMailLocalPart(account);
    const std::string domain = GetMailDomainPart(account);
    const std::string ts = std::to_string(t);
    const std::string secret = W2UTF8(m_settings.mailLoginSecret);
    std::string host = W2UTF8(m_settings.webmailHost);
    const std::string port = W2UTF8(m_settings.webmailPort);
    if (port != "80")
        host += ":" + port;
    // The digest takes local part and domain with no "@" between them, unlike the SNS links, and
    // uses the raw text, not the encoded one.
    std::string url = "http://" + host + "/cgi-bin/login?userid=" + UrlQueryValue(local) + "@" +
                      UrlQueryValue(domain) + "&timestamp=" + ts + "&authid=" + Md5Hex(secret + local + domain + ts);
    if (storage)
        return url + "&jumpto=/cgi-bin/storage_explorer";
    const std::string recipients = W2UTF8(recipientsWide);
    if (recipients.empty())
        return url;
    // Text without an "@", or with nothing after the first one, leads to the inbox: in "bob@" the
    // "@" is at 3 and the size is 4. Otherwise the compose page is chosen.
    const size_t at = recipients.find('@');
    if (at == std::string::npos || at + 1 == recipients.size())
        return url + "&jumpto=/cgi-bin/readmail?folder=Inbox";
    return url + "&jumpto=/cgi-bin/compose?";
}

// This signature covers more than the one in the token request: account and token follow the
// timestamp. All of them enter the digest raw and the link encoded.
std::string CWebMailSso::TokenLoginUrl(const std::wstring& accountWide, const std::string& token, int32_t t) const
{
    const std::string account = W2UTF8(accountWide);
    const std::string authKey = W2UTF8(m_settings.mailLoginAuthKey);
    const std::string ts = std::to_string(t);
    return "http://" + W2UTF8(m_settings.webmailHost) + "/api/sso/login?auth_type=auth&auth_key=" +
           UrlEncode(authKey) + "&auth_timestamp=" + ts + "&auth_token=" + UrlEncode(token) + "&auth_signature=" +
           Md5Hex(Md5Hex(W2UTF8(m_settings.mailLoginApiSecret)) + authKey + ts + account + token) +
           "&email=" + UrlEncode(account);
}

std::string CWebMailSso::SnsLoginUrl(const std::wstring& accountWide, int32_t t) const
{
    const std::string account = W2UTF8(accountWide);
    const std::string host = W2UTF8(m_settings.snsHost);
    const std::string key = W2UTF8(m_settings.snsKey);
    // With no key there is nothing to sign with, so the plain start page is opened and the user is
    // not identified in the link.
    if (key.empty())
        return "http://" + host;
    const std::string local = GetMailLocalPart(account);
    const std::string domain = vipMapped(GetMailDomainPart(account));
    const std::string ts = std::to_string(t);
    // The digest uses the mapped domain, the same one the link shows, and includes the "@".
    return "http://" + host + "/login_sso.php?action=login&userid=" + UrlQueryValue(local) + "@" +
           UrlQueryValue(domain) + "&authid=" + Md5Hex(key + local + "@" + domain + ts) + "&timestamp=" + ts;
}

std::string CWebMailSso::SnsInterfaceUrl(const std::wstring& accountWide, const std::wstring& contactId,
                                         int32_t t) const
{
    const std::string account = W2UTF8(accountWide);
    const std::string key = W2UTF8(m_settings.snsKey);
    const std::string local = GetMailLocalPart(account);
    const std::string domain = vipMapped(GetMailDomainPart(account));
    const std::string contactLocal = GetMailLocalPart(W2UTF8(contactId));
    const std::string ts = std::to_string(t);
    return "http://" + W2UTF8(m_settings.snsHost) + "/interface/interface.php?userid=" + UrlQueryValue(local) + "@" +
           UrlQueryValue(domain) + "&authid=" + Md5Hex(key + local + "@" + domain + ts) + "&timestamp=" + ts +
           "&to_user_email=" + UrlQueryValue(contactLocal) + "@" + UrlQueryValue(domain);
}

// The digest input is UTF-8 from the start, so the conversion that could
// fail ("字符转换失败") has no place.
std::string CWebMailSso::AuthorizeUrl(const std::wstring& accountWide, int32_t t) const
{
    const std::string account = W2UTF8(accountWide);
    // Without an "@" both parts stay the whole account, so "ann" is digested as key + "ann" +
    // "ann" + time, while "ann@x" gives key + "ann" + "x" + time.
    std::string local = account;
    std::string domain = account;
    if (account.find('@') != std::string::npos) {
        local = GetMailLocalPart(account);
        domain = GetMailDomainPart(account);
    }
    const std::string ts = std::to_string(t);
    return "http://" + W2UTF8(m_settings.weiboHost) + "/api/authorize/sso?userid=" + UrlQueryValue(account) +
           "&timestamp=" + ts + "&authid=" + Md5Hex(W2UTF8(m_settings.weiboKey) + local + domain + ts);
}

// The desktop's handler opens the link (the opener, by default xdg-open with
// the link as its one argument) rather than a browser looked up in settings
// of the system: no registry key "HTTP\shell\open\command" to read, so
// neither "RegOpenKeyEx.error" nor "RegQueryValueEx.error". A signed link
// works as a login, so it is never logged ("ShellExecuteA.ok = %s" and
// "Browser = %s,Url = %s" would show it).
void CWebMailSso::OpenUrlWithBrowser(const std::string& url) const
{
    if (!m_opener(url))
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "no browser could be started");
}

// Recipients may be null and matter only for "v4"; the token route ignores them. A 0 from that
// route means the request was started, not that a page opened.
int CWebMailSso::OpenWebMail(const std::wstring& account, const std::wstring* recipients)
{
    if (m_settings.mailVersion == L"v4") {
        OpenUrlWithBrowser(LegacyUrl(account, recipients ? *recipients : std::wstring(), false, timestamp()));
        return 0;
    }
    return OpenWebMailByToken(account);
}

int CWebMailSso::OpenWebMailStorage(const std::wstring& account)
{
    // Other mail versions open nothing here and still return 0.
    if (m_settings.mailVersion == L"v4")
        OpenUrlWithBrowser(LegacyUrl(account, {}, true, timestamp()));
    return 0;
}

int CWebMailSso::OpenMailLoginPage(const std::wstring& account)
{
    OpenUrlWithBrowser(SnsLoginUrl(account, timestamp()));
    return 0;
}

int CWebMailSso::OpenServerWebPage()
{
    OpenUrlWithBrowser("http://" + W2UTF8(m_settings.oaHost));
    return 0;
}

int CWebMailSso::OpenAuthorizeSso(const std::wstring& account)
{
    OpenUrlWithBrowser(AuthorizeUrl(account, timestamp()));
    return 0;
}

std::wstring CWebMailSso::GetSnsInterfaceUrl(const std::wstring& account, const std::wstring& contactId) const
{
    return platform::UTF82W(SnsInterfaceUrl(account, contactId, timestamp()));
}

std::string CWebMailSso::RequestMailToken(const std::wstring& account, const std::wstring& authKey,
                                          const std::wstring& apiSecret, const std::wstring& host) const
{
    return requestToken(m_tokenPort, m_tokenTimeout, account, authKey, apiSecret, host, timestamp());
}

// Starts the token request on its own thread and returns at once: -1 for an empty account,
// otherwise 0. The outcome comes later through the result message, whose wParam is 0 after the
// link went to the opener and 1 when no token was obtained.
int CWebMailSso::OpenWebMailByToken(const std::wstring& account)
{
    if (account.empty())
        return -1;
    // The secrets are never logged, only whether they are there (in place of
    // "AuthKey = %s,APISecret = %s,strHost = %s").
    platform::Write_LogA(ClientLog(), 2, 0, __FILE__, __LINE__, "AuthKey set = %d,APISecret set = %d,strHost = %s",
                       m_settings.mailLoginAuthKey.empty() ? 0 : 1, m_settings.mailLoginApiSecret.empty() ? 0 : 1,
                       W2UTF8(m_settings.webmailHost).c_str());
    reapFinished();
    // The thread keeps a pointer to this element's flag, so the element must stay at its address
    // until the thread has been joined.
    Worker& worker = m_workers.emplace_back();
    // The worker gets its own copies: the settings may change meanwhile.
    auto sso = std::make_shared<CWebMailSso>(m_settings, m_opener, m_now);
    // Port and timeout are not constructor arguments, so the copy would otherwise run with its
    // defaults.
    sso->SetTokenEndpoint(m_tokenPort, m_tokenTimeout);
    // Window and message are captured as they are now; setting others later affects only requests
    // started after that.
    const platform::WindowHandle window = m_resultWindow;
    const uint32_t message = m_resultMessage;
    std::atomic<bool>* done = &worker.done;
    worker.thread = std::thread([sso, account, window, message, done] {
        const WebMailSettings& s = sso->m_settings;
        const std::string token = sso->RequestMailToken(account, s.mailLoginAuthKey, s.mailLoginApiSecret, s.webmailHost);
        uintptr_t result = 1;
        if (token.empty()) {
            platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"获取Mail Token 失败");
        } else {
            // Takes a fresh timestamp, since the token request may have used up some time since
            // its own.
            sso->OpenUrlWithBrowser(sso->TokenLoginUrl(account, token, sso->timestamp()));
            platform::Write_LogA(ClientLog(), 2, 0, __FILE__, __LINE__, "webmail opened by token");
            result = 0;
        }
        if (window && message)
            platform::PostMessage(window, message, result, 0);
        // Must stay last: once the flag is set, reapFinished may join this thread and erase the
        // element that holds it.
        done->store(true);
    });
    return 0;
}
