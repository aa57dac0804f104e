// Webmail single sign-on: the signed links, the encodings, and the token
// request against a real HTTP server on loopback.
#include "modules/webmail_sso.h"

#include "event/client_log.h"
#include "modules_support.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

using namespace modtest;

namespace {

// The fixed clock of these tests. Expected links and digest inputs spell it out as 1700000000, so
// a change here must be repeated in those strings.
constexpr int32_t T = 1700000000;
constexpr uint32_t kResultMessage = platform::WM_USER + 77;

// Baseline that tests copy and then change one field of. The version "v4" selects the legacy
// links, and port 80 is left out of the addresses built from it.
WebMailSettings Settings()
{
    WebMailSettings s;
    s.mailVersion = L"v4";
    s.webmailHost = L"mail.example.org";
    s.webmailPort = L"80";
    s.snsHost = L"sns.example.org";
    s.snsKey = L"snskey";
    s.weiboHost = L"auth.example.org";
    s.weiboKey = L"wbkey";
    s.oaHost = L"oa.example.org";
    s.mailLoginSecret = L"K";
    s.mailLoginApiSecret = L"api-secret";
    s.mailLoginAuthKey = L"auth key";
    return s;
}

// Records the URLs handed to the browser, from any thread.
struct Browser {
    bool open(const std::string& url)
    {
        std::lock_guard lock(mutex);
        urls.push_back(url);
        return true;
    }
    // Gives a copy taken under the lock, so a test can walk the list while another thread may
    // still be adding to it.
    std::vector<std::string> opened()
    {
        std::lock_guard lock(mutex);
        return urls;
    }
    // The returned function keeps a pointer to this object, so the Browser must outlive the
    // CWebMailSso that holds it. The tests declare it first, or keep it in the fixture.
    CWebMailSso::Opener opener()
    {
        return [this](const std::string& url) { return open(url); };
    }
    std::mutex mutex;
    std::vector<std::string> urls;
};

TEST(WebMailSso, DigestAndEncodings)
{
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // Only letters and digits pass unchanged. Space and tab both become a plus, and even the dash,
    // dot and underscore are escaped, with upper-case hex digits.
    EXPECT_EQ(UrlEncode("a b@c-d.e_f\tZ9"), "a+b%40c%2Dd%2Ee%5Ff+Z9");
    // Escaping works on bytes, so one character of three UTF-8 bytes gives three escapes.
    EXPECT_EQ(UrlEncode("\xe4\xb8\xad"), "%E4%B8%AD");
    // The links that carry values as they are keep an ordinary address but
    // cannot be given extra parameters.
    EXPECT_EQ(UrlQueryValue("john.doe-1_x@example.org"), "john.doe-1_x@example.org");
    // Here a space becomes %20 and not a plus, and a real plus becomes %2B.
    EXPECT_EQ(UrlQueryValue("a&b=c d#e%f+g"), "a%26b%3Dc%20d%23e%25f%2Bg");
    // The split is at the first at sign; later ones stay in the domain.
    EXPECT_EQ(GetMailLocalPart("a@b@c"), "a");
    EXPECT_EQ(GetMailDomainPart("a@b@c"), "b@c");
    EXPECT_EQ(GetMailLocalPart("nobody"), "");
    EXPECT_EQ(GetMailDomainPart("nobody"), "");
}

TEST(WebMailSso, LegacyLinks)
{
    CWebMailSso sso(Settings());
    // The digest covers secret, local part, domain and time run together without the at sign: K,
    // L, D and 1700000000 give KLD1700000000.
    const std::string base = "http://mail.example.org/cgi-bin/login?userid=L@D&timestamp=1700000000&authid=" +
                             Md5Hex("KLD1700000000");
    struct Row {
        const char* what;
        std::wstring recipients;
        std::string ending;
    };
    // The recipients choose the jump target. Compose needs an at sign with something after it; any
    // other non-empty text leads to the inbox, and empty text adds no target.
    const Row rows[] = {
        {"no recipients", L"", ""},
        {"recipients without an at sign", L"bob", "&jumpto=/cgi-bin/readmail?folder=Inbox"},
        {"at sign as the last character", L"bob@", "&jumpto=/cgi-bin/readmail?folder=Inbox"},
        {"an address", L"bob@example.org;", "&jumpto=/cgi-bin/compose?"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(sso.LegacyUrl(L"L@D", row.recipients, false, T), base + row.ending) << row.what;
    EXPECT_EQ(sso.LegacyUrl(L"L@D", L"", true, T), base + "&jumpto=/cgi-bin/storage_explorer");

    WebMailSettings other = Settings();
    other.webmailPort = L"8080";
    CWebMailSso withPort(other);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Any port other than the default must show up after the host.
    EXPECT_EQ(withPort.LegacyUrl(L"L@D", L"", false, T).rfind("http://mail.example.org:8080/cgi-bin/login?", 0), 0u);
    // Without an at sign both parts are empty.
    EXPECT_NE(sso.LegacyUrl(L"plain", L"", false, T).find("userid=@&timestamp="), std::string::npos);
    // A value cannot smuggle in a parameter of its own.
    EXPECT_NE(sso.LegacyUrl(L"x&jumpto=evil@D", L"", false, T).find("userid=x%26jumpto%3Devil@D&"), std::string::npos);
}

TEST(WebMailSso, PersonalSpaceAuthorisationAndTokenLinks)
{
    CWebMailSso sso(Settings());
    // This digest hashes the whole account, at sign included, unlike the legacy and authorisation
    // links, which join the two parts without it.
    EXPECT_EQ(sso.SnsLoginUrl(L"L@D", T), "http://sns.example.org/login_sso.php?action=login&userid=L@D&authid=" +
                                              Md5Hex("snskeyL@D1700000000") + "&timestamp=1700000000");
    // The contact keeps only its local part and takes the domain of the signed-in account:
    // bob@elsewhere becomes bob@D.
    EXPECT_EQ(sso.SnsInterfaceUrl(L"L@D", L"bob@elsewhere", T),
              "http://sns.example.org/interface/interface.php?userid=L@D&authid=" + Md5Hex("snskeyL@D1700000000") +
                  "&timestamp=1700000000&to_user_email=bob@D");
    EXPECT_EQ(sso.AuthorizeUrl(L"L@D", T), "http://auth.example.org/api/authorize/sso?userid=L@D&timestamp=1700000000&authid=" +
                                               Md5Hex("wbkeyLD1700000000"));
    // Without an at sign the whole account is both parts of the digest.
    EXPECT_NE(sso.AuthorizeUrl(L"plain", T).find("authid=" + Md5Hex("wbkeyplainplain1700000000")), std::string::npos);
    // The signature is an MD5 over the hex MD5 of the API secret followed by key, time, account
    // and token. It is taken over the raw values, "tok en", while the link carries the encoded
    // "tok+en".
    EXPECT_EQ(sso.TokenLoginUrl(L"L@D", "tok en", T),
              "http://mail.example.org/api/sso/login?auth_type=auth&auth_key=auth+key&auth_timestamp=1700000000"
              "&auth_token=tok+en&auth_signature=" +
                  Md5Hex(Md5Hex("api-secret") + "auth key" + "1700000000" + "L@D" + "tok en") + "&email=L%40D");

    // With no key there is nothing to sign with, so the link shrinks to the bare host.
    WebMailSettings noKey = Settings();
    noKey.snsKey.clear();
    CWebMailSso bare(noKey);
    EXPECT_EQ(bare.SnsLoginUrl(L"L@D", T), "http://sns.example.org");
}

TEST(WebMailSso, OperationsOpenTheirLinks)
{
    Browser browser;
    // The injected clock returns T, which lets the opened links be compared with ones built
    // directly for the same second.
    CWebMailSso sso(Settings(), browser.opener(), [] { return int64_t{T}; });
    const std::wstring recipients = L"bob@example.org";
    EXPECT_EQ(sso.OpenWebMail(L"L@D", &recipients), 0);
    EXPECT_EQ(sso.OpenWebMailStorage(L"L@D"), 0);
    EXPECT_EQ(sso.OpenMailLoginPage(L"L@D"), 0);
    EXPECT_EQ(sso.OpenServerWebPage(), 0);
    EXPECT_EQ(sso.OpenAuthorizeSso(L"L@D"), 0);
    // Compares order as well as content: each of the five calls must have opened exactly one link.
    EXPECT_EQ(browser.opened(),
              (std::vector<std::string>{sso.LegacyUrl(L"L@D", recipients, false, T), sso.LegacyUrl(L"L@D", L"", true, T),
                                        sso.SnsLoginUrl(L"L@D", T), "http://oa.example.org", sso.AuthorizeUrl(L"L@D", T)}));
    EXPECT_EQ(sso.GetSnsInterfaceUrl(L"L@D", L"bob"), platform::UTF82W(sso.SnsInterfaceUrl(L"L@D", L"bob", T)));
    EXPECT_EQ(browser.opened().size(), 5u) << "the contact page's link is only built";

    // Storage exists only for the legacy generation; other versions use the token.
    WebMailSettings tokenGeneration = Settings();
    // The legacy version is matched exactly, so a capital V, a longer text and an empty one all
    // count as the token generation.
    for (const wchar_t* version : {L"V4", L"v4x", L""}) {
        tokenGeneration.mailVersion = version;
        sso.SetSettings(tokenGeneration);
        // The call still reports 0 here although it opens nothing; the count after the loop proves
        // that no link was added.
        EXPECT_EQ(sso.OpenWebMailStorage(L"L@D"), 0);
        EXPECT_EQ(sso.OpenWebMail(L"", nullptr), -1) << "token generation without an account";
    }
    EXPECT_EQ(browser.opened().size(), 5u);
}

TEST(WebMailSso, PublicDomainSignsInToThePersonalSpaceAsItsVipDomain)
{
    const std::string file = ::testing::TempDir() + "webmail-vip-settings.ini";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // settings are reloaded.
    std::ofstream(file) << "[webmail]\npublic_mail_domain=public.example\nvip_mail_domain=vip.example\n";
    ::setenv("OVIK_SETTINGS", file.c_str(), 1);
    platform::ReloadSettings();
    CWebMailSso sso(Settings());
    // The links are built while the test file is in force and checked only after the old settings
    // are back, so later tests do not see these domains.
    const std::string login = sso.SnsLoginUrl(L"L@public.example", T);
    const std::string contact = sso.SnsInterfaceUrl(L"L@public.example", L"bob@x", T);
    const std::string other = sso.SnsLoginUrl(L"L@Public.example", T);
    ::unsetenv("OVIK_SETTINGS");
    platform::ReloadSettings();
    EXPECT_NE(login.find("userid=L@vip.example&authid=" + Md5Hex("snskeyL@vip.example1700000000")), std::string::npos);
    EXPECT_NE(contact.find("&to_user_email=bob@vip.example"), std::string::npos);
    EXPECT_NE(other.find("userid=L@Public.example&"), std::string::npos) << "the domain must match exactly";
}

// The token endpoint: a Python HTTP server on a free loopback port.
class TokenServer {
public:
    // Starts the script and blocks until it prints its first line. If that fails, the port stays
    // 0, which the fixture's SetUp turns into a failure.
    TokenServer()
    {
        const std::string command = "/usr/bin/python3 " + std::string(TOKEN_SERVER_SCRIPT);
        m_pipe = ::popen(command.c_str(), "r");
        if (!m_pipe)
            return;
        std::string first = readLine();
        int port = 0;
        // Both numbers must be read for the port to count: "PORT 45123 812" gives port 45123 and
        // process 812.
        if (std::sscanf(first.c_str(), "PORT %d %d", &port, &m_pid) == 2)
            m_port = static_cast<uint16_t>(port);
    }
    // The signal must come before pclose, which waits for the child to end and would hang on a
    // server still running. The check on the id matters because kill with 0 signals the whole
    // process group.
    ~TokenServer()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
        if (m_pipe)
            ::pclose(m_pipe);
    }
    uint16_t port() const { return m_port; }
    // The next request the server received.
    QJsonObject nextRequest() { return QJsonDocument::fromJson(QByteArray::fromStdString(readLine())).object(); }

private:
    // Blocks until a full line arrives. A line longer than the buffer is joined from several
    // reads; at the end of the output the result is partial or empty, which nextRequest turns into
    // an empty object.
    std::string readLine()
    {
        std::string line;
        char buffer[4096];
        while (m_pipe && std::fgets(buffer, sizeof buffer, m_pipe)) {
            line += buffer;
            if (!line.empty() && line.back() == '\n')
                break;
        }
        return line;
    }
    FILE* m_pipe = nullptr;
    int m_pid = 0;
    uint16_t m_port = 0;
};

class WebMailTokenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // A fatal failure in SetUp keeps the test body from running, so no test waits on a server
        // that is not there.
        ASSERT_NE(m_server.port(), 0) << "the token server did not start";
        m_settings = Settings();
        // Any version but "v4" takes the token route.
        m_settings.mailVersion = L"v5";
        m_settings.webmailHost = L"127.0.0.1";
        // The message's first parameter carries the outcome: 0 when the link was opened, 1 when
        // there was no token.
        m_window.hook = [this](uint32_t message, uintptr_t wParam, intptr_t) {
            if (message == kResultMessage)
                m_results.push_back(static_cast<int>(wParam));
        };
    }

    // The key doubles as a switch for the server's behaviour: tests pass "error", "big", "noblank"
    // or "slow" to get a failing reply. Handing out a unique_ptr lets a test choose when the
    // object is destroyed.
    std::unique_ptr<CWebMailSso> Sso(const std::wstring& authKey,
                                     std::chrono::milliseconds timeout = testsupport::kSafetyWait)
    {
        m_settings.mailLoginAuthKey = authKey;
        auto sso = std::make_unique<CWebMailSso>(m_settings, m_browser.opener(), [] { return int64_t{T}; });
        // Sends the token request to the test server's port; the address written in the request
        // itself still carries no port.
        sso->SetTokenEndpoint(m_server.port(), timeout);
        sso->SetResultWindow(m_window.handle(), kResultMessage);
        return sso;
    }
    bool WaitForResult() { return PumpUntil([&] { return !m_results.empty(); }); }

    TokenServer m_server;
    WebMailSettings m_settings;
    Browser m_browser;
    RecordingWindow m_window;
    std::vector<int> m_results;
};

TEST_F(WebMailTokenTest, TokenIsFetchedInTheBackgroundAndItsLinkOpened)
{
    // The secrets must not reach the log.
    const std::string logBase = ::testing::TempDir() + "webmail-sso-log";
    // The search at the end covers the whole file, so lines left by an earlier run must go first.
    std::filesystem::remove(logBase + ".log");
    platform::LogHandle log = platform::CreateLogA(logBase);
    SetClientLog(log);

    auto sso = Sso(L"key-1");
    EXPECT_EQ(sso->OpenWebMail(L"L@D", nullptr), 0);
    // Blocks without pumping messages, which works because the request runs on another thread.
    const QJsonObject request = m_server.nextRequest();
    ASSERT_TRUE(WaitForResult());
    EXPECT_EQ(m_results, std::vector<int>{0});

    EXPECT_EQ(request["line"].toString().toStdString(), "POST http://127.0.0.1/api/service/auth/get_token HTTP/1.0");
    std::vector<std::string> headers;
    for (const QJsonValue& header : request["headers"].toArray())
        headers.push_back(header.toArray()[0].toString().toStdString() + ": " +
                          header.toArray()[1].toString().toStdString());
    // This signature covers only secret, key and time, since no token exists yet. The key is
    // hashed as "key-1" but sent as key%2D1.
    const std::string body = "auth_key=key%2D1&auth_timestamp=1700000000&auth_signature=" +
                             Md5Hex(Md5Hex("api-secret") + "key-1" + "1700000000") + "&email=L%40D";
    EXPECT_EQ(headers, (std::vector<std::string>{"User-Agent: PEAR-SOAP 0.10.1-beta", "Host: 127.0.0.1",
                                                 "Content-Type: application/x-www-form-urlencoded",
                                                 "Content-Length: " + std::to_string(body.size())}));
    EXPECT_EQ(request["body"].toString().toStdString(), body);

    // The token ends at the reply's zero byte.
    ASSERT_EQ(m_browser.opened().size(), 1u);
    EXPECT_EQ(m_browser.opened()[0], sso->TokenLoginUrl(L"L@D", "tok en+1", T));
    EXPECT_NE(m_browser.opened()[0].find("&auth_token=tok+en%2B1&"), std::string::npos);

    // The log is detached before its handle is closed, and closed before the file is read back.
    SetClientLog(0);
    platform::CloseLog(log);
    std::ifstream in(logBase + ".log");
    std::stringstream text;
    text << in.rdbuf();
    // The parameter name is searched for too: it would reveal a logged link or body whose encoded
    // values no longer match the plain secrets.
    for (const char* secret : {"key-1", "api-secret", "tok en", "auth_signature"})
        EXPECT_EQ(text.str().find(secret), std::string::npos) << secret;
}

TEST_F(WebMailTokenTest, NoTokenOpensNothing)
{
    struct Row {
        const char* what;
        std::wstring authKey;
        bool reachesServer;
    };
    const Row rows[] = {
        {"an error status", L"error", true},
        {"a reply longer than a token reply may be", L"big", true},
        {"a reply without a blank line after its headers", L"noblank", true},
        {"no auth key", L"", false},
    };
    for (const Row& row : rows) {
        // A result left from the previous row would end the wait at once.
        m_results.clear();
        auto sso = Sso(row.authKey);
        EXPECT_EQ(sso->OpenWebMail(L"L@D", nullptr), 0) << row.what;
        // Without a key no request is sent, so reading here would block for a line that never
        // comes.
        if (row.reachesServer) {
            EXPECT_FALSE(m_server.nextRequest().isEmpty()) << row.what;
        }
        ASSERT_TRUE(WaitForResult()) << row.what;
        EXPECT_EQ(m_results, std::vector<int>{1}) << row.what;
        EXPECT_TRUE(m_browser.opened().empty()) << row.what;
    }
}

TEST_F(WebMailTokenTest, ASilentServerTimesOut)
{
    auto sso = Sso(L"slow", 300ms);
    EXPECT_EQ(sso->OpenWebMail(L"L@D", nullptr), 0);
    // The answer comes through the window, once the request has given up.
    EXPECT_TRUE(m_results.empty()) << "the caller does not wait for the network";
    ASSERT_TRUE(WaitForResult());
    EXPECT_EQ(m_results, std::vector<int>{1});
    EXPECT_TRUE(m_browser.opened().empty());
}

TEST_F(WebMailTokenTest, DestroyingTheOwnerWaitsForARunningRequest)
{
    auto sso = Sso(L"slow", 300ms);
    EXPECT_EQ(sso->OpenWebMail(L"L@D", nullptr), 0);
    // Destruction has to wait for the request, because its thread may still use the opener and the
    // browser behind it. The short timeout bounds that wait.
    sso.reset();
    EXPECT_TRUE(m_browser.opened().empty());
}

TEST_F(WebMailTokenTest, BlockingRequestGivesTheToken)
{
    auto sso = Sso(L"key-2");
    // Called directly, the request returns the token itself, cut at the zero byte; an empty string
    // means there is none.
    EXPECT_EQ(sso->RequestMailToken(L"L@D", L"key-2", L"api-secret", L"127.0.0.1"), "tok en+1");
    EXPECT_EQ(sso->RequestMailToken(L"L@D", L"key-2", L"", L"127.0.0.1"), "") << "no API secret, no request";
}

} // namespace
