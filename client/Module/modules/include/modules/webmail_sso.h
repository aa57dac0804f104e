// Single sign-on into the organisation's web services: the webmail inbox,
// compose page and file storage, the personal-space (SNS) pages, the
// authorisation page and the office web page, opened in the user's browser
// already signed in. The signed links carry the user's mail address, a time
// stamp and an MD5 signature made with a key the server configuration
// delivered at sign-in; the token generation of webmail first fetches a
// token with an HTTP POST to the webmail host.
//
// Values put into a URL are percent-encoded where they could otherwise change
// the URL's structure; an ordinary mail address stays as it is. URLs go to
// the desktop's handler as one argument. The keys, secrets, the token and
// the request text never reach a log.
#pragma once

#include "platform/winmsg.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CIMSet;
class CUserSet;

// What the operations read of the server and per-user settings.
struct WebMailSettings {
    std::wstring mailVersion;
    std::wstring webmailHost;
    std::wstring webmailPort;
    std::wstring snsHost;
    std::wstring snsKey;
    std::wstring weiboHost; // the authorisation host
    std::wstring weiboKey;
    std::wstring oaHost;
    std::wstring mailLoginSecret;
    std::wstring mailLoginApiSecret;
    std::wstring mailLoginAuthKey;

    static WebMailSettings From(const CIMSet& imset, const CUserSet& userSet);
};

// ---- Pieces of the signed links (any thread) ---------------------------------

std::string GetMailLocalPart(const std::string& account);  // before the first "@"; empty without one
std::string GetMailDomainPart(const std::string& account); // after the first "@"; empty without one
// Form encoding: letters and digits stay, white space becomes "+", every
// other byte "%XX" (upper-case hexadecimal).
std::string UrlEncode(const std::string& text);
// Query-value encoding for the links that carry values as they are: the
// unreserved characters, "@" and ":" stay, everything else becomes "%XX", so
// an ordinary address is unchanged but "&", "=", "#", "%" or white space in a
// value cannot add or cut parameters.
std::string UrlQueryValue(const std::string& text);
// 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& text);

// The body and whole request text of the token POST.
std::string BuildTokenRequestBody(const std::string& authKey, const std::string& apiSecret,
                                  const std::string& account, int32_t timestamp);
std::string BuildTokenRequest(const std::string& host, const std::string& body);
// The token of a whole reply: the text after the first blank line up to the
// first zero byte; empty when there is no blank line or the reply is longer
// than kMaxTokenReply bytes.
std::string TokenFromReply(const std::string& reply);
inline constexpr size_t kMaxTokenReply = 1023;

// UI thread, except that the token generation's request runs on a worker
// thread of its own and reports through a posted message.
class CWebMailSso {
public:
    // Starts the desktop's handler with the URL; true when it started.
    using Opener = std::function<bool(const std::string& url)>;
    // Seconds since 1970-01-01 UTC.
    using TimeSource = std::function<int64_t()>;

    explicit CWebMailSso(WebMailSettings settings = {}, Opener opener = {}, TimeSource now = {});
    // Waits for token requests still running (each is bounded by the time-out).
    ~CWebMailSso();
    CWebMailSso(const CWebMailSso&) = delete;
    CWebMailSso& operator=(const CWebMailSso&) = delete;

    void SetSettings(WebMailSettings settings) { m_settings = std::move(settings); }
    // Where the token generation posts its outcome: wParam 0 opened, 1 no
    // token (nothing opened); lParam 0.
    void SetResultWindow(platform::WindowHandle window, uint32_t message)
    {
        m_resultWindow = window;
        m_resultMessage = message;
    }
    // The token request's port (80 but in tests) and its whole time-out.
    void SetTokenEndpoint(uint16_t port, std::chrono::milliseconds timeout)
    {
        m_tokenPort = port;
        m_tokenTimeout = timeout;
    }

    // Webmail by the generation the mail version selects ("v4": the legacy
    // signed link; anything else: the token generation, started in the
    // background). 0 normally; -1 when the token generation has no account.
    int OpenWebMail(const std::wstring& account, const std::wstring* recipients);
    // The webmail file storage; only for mail version "v4". Always 0.
    int OpenWebMailStorage(const std::wstring& account);
    // The personal-space login page. Always 0.
    int OpenMailLoginPage(const std::wstring& account);
    // The office web page. 0 (1 is kept for a failed conversion, which UTF-8
    // cannot have).
    int OpenServerWebPage();
    // The authorisation page. 0.
    int OpenAuthorizeSso(const std::wstring& account);
    // The signed URL of a contact's personal-space page; opens nothing.
    std::wstring GetSnsInterfaceUrl(const std::wstring& account, const std::wstring& contactId) const;
    void OpenUrlWithBrowser(const std::string& url) const;

    // The URLs themselves (for the operations above and for tests).
 // The legacy generation (webmail and its file storage) is LegacyUrl opened
 // through OpenUrlWithBrowser; its time stamp is timestamp(), seconds since
 // 1970 in the low 32 bits.
    std::string LegacyUrl(const std::wstring& account, const std::wstring& recipients, bool storage,
                          int32_t timestamp) const;
    std::string TokenLoginUrl(const std::wstring& account, const std::string& token, int32_t timestamp) const;
    std::string SnsLoginUrl(const std::wstring& account, int32_t timestamp) const;
    std::string SnsInterfaceUrl(const std::wstring& account, const std::wstring& contactId, int32_t timestamp) const;
    std::string AuthorizeUrl(const std::wstring& account, int32_t timestamp) const;

    // Blocking token request to the webmail host; the token or empty text.
    // Any thread.
    std::string RequestMailToken(const std::wstring& account, const std::wstring& authKey,
                                 const std::wstring& apiSecret, const std::wstring& host) const;

    // Waits until no token request is running (for tests and shutdown).
    void WaitForRequests();

private:
    int OpenWebMailByToken(const std::wstring& account);
    int32_t timestamp() const;
    void reapFinished();

    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    WebMailSettings m_settings;
    Opener m_opener;
    TimeSource m_now;
    platform::WindowHandle m_resultWindow = 0;
    uint32_t m_resultMessage = 0;
    uint16_t m_tokenPort = 80;
    // The token server's whole answer is awaited at most this long (and read
    // up to kMaxTokenReply bytes): a server that never answers must not keep
    // a worker, and the mail the user asked for, waiting for ever.
    std::chrono::milliseconds m_tokenTimeout{15000};
    std::list<Worker> m_workers;
};
