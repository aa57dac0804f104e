// The login client against scripted servers that stop answering: every step
// of the sign-in and the pings after it wait a bounded time on an injected
// clock, and a lapse ends the session with status 0; a silent switchboard
// frees its contact without losing the texts waiting for it. A login with
// no server, or with a Passport address without TLS, fails at once.
#include "msn_client.h"
#include "msn_peers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

using namespace quasel;
using namespace msntest;

namespace {

class Statuses {
public:
    static void onEvent(void* owner, int event, const char*, int value)
    {
        auto* self = static_cast<Statuses*>(owner);
        if (event != 0)
            return;
        std::lock_guard lock(self->m_mutex);
        self->m_codes.push_back(value);
        self->m_cv.notify_all();
    }
    std::vector<int> codes()
    {
        std::lock_guard lock(m_mutex);
        return m_codes;
    }
    bool waitFor(int code)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kWait, [&] {
            return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<int> m_codes;
};

class MsnClientTimeouts : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_caFile = std::filesystem::temp_directory_path() / ("msn-client-" + std::to_string(::getpid()) + ".pem");
        ASSERT_TRUE(m_certificate.writePem(m_caFile.string()));
        m_settings.passportCaFile = m_caFile.string();
        m_http.setReply("HTTP/1.1 200 OK\r\nAuthentication-Info: Passport1.4 da-status=success,from-PP='t=T',"
                        "ru=http://x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        m_settings.notificationHost = "127.0.0.1";
        m_settings.notificationPort = m_server.port();
        m_settings.clientId = "PROD0038W!61ZTF9";
        m_settings.clientCode = "VT6PX?UQTM4WM%YR";
        m_settings.passportUrls[2] = "https://127.0.0.1:" + std::to_string(m_http.port()) + "/login2.srf?lc=1033";
        m_settings.messengerSite = "http://messenger.msn.com";
        freshClient();
    }
    void TearDown() override
    {
        m_client.reset();
        std::filesystem::remove(m_caFile);
    }

    void freshClient()
    {
        m_client.reset();
        m_statuses = std::make_unique<Statuses>();
        m_client = CMsnLoginClient::Create(m_settings, m_clock, m_timing);
        m_client->SetEventFunction(m_statuses.get(), &Statuses::onEvent);
    }

    // Signs in as far as `answered` steps go (0: VER unanswered, 1: CVR, 2:
    // USR TWN I, 3: the ticket, 4: signed in) and returns the connection.
    std::unique_ptr<PeerConnection> signInUpTo(int answered)
    {
        m_client->SetLogin("alice@example.com", "pw", "127.0.0.1", m_server.port());
        m_client->StartLogin();
        auto conn = m_server.accept();
        if (!conn)
            return nullptr;
        const std::vector<std::pair<std::string, std::string>> steps = {
            {"VER 2 MSNP9 MSNP8 CVR0", "VER 2 MSNP9 MSNP8 CVR0\r\n"},
            {"CVR 3 0x0409 winnt 5.1 i386 MSNMSGR 6.0.0602 MSMSGS alice@example.com", "CVR 3 6.0.0602 6.0.0602\r\n"},
            {"USR 4 TWN I alice@example.com", "USR 4 TWN S lc=1033,id=507\r\n"},
            {"USR 5 TWN S t=T", "USR 5 OK alice@example.com Alice 1 0\r\n"},
            {"SYN 6 0", ""},
        };
        for (int i = 0; i <= answered && i < static_cast<int>(steps.size()); ++i) {
            EXPECT_EQ(conn->readLine().value_or("<nothing>"), steps[static_cast<size_t>(i)].first) << "step " << i;
            if (i < answered)
                conn->send(steps[static_cast<size_t>(i)].second);
        }
        return conn;
    }

    // The reply time-out passes: one step short nothing happens, at its end
    // the connection is cut and status 0 is the last status.
    void expectCutOffAtTheTimeout(PeerConnection& conn, const std::string& what)
    {
        const std::vector<int> before = m_statuses->codes();
        m_clock.advance(m_timing.reply.count() - 1);
        m_client->CheckTimeouts();
        EXPECT_EQ(m_statuses->codes(), before) << what << ": nothing before the time-out";
        m_clock.advance(1);
        m_client->CheckTimeouts();
        std::vector<int> after = before;
        after.push_back(0);
        EXPECT_EQ(m_statuses->codes(), after) << what;
        std::optional<std::string> line;
        do
            line = conn.readLine();
        while (line && *line == "PNG");
        EXPECT_FALSE(line) << what << ": the connection is closed";
        EXPECT_EQ(m_client->SendPing(), -2) << what << ": signed out";
        m_client->CheckTimeouts();
        EXPECT_EQ(m_statuses->codes(), after) << what << ": reported once";
    }

    platform::ManualClock m_clock;
    MsnTiming m_timing;
    PeerServer m_server;
    TestCertificate m_certificate;
    std::filesystem::path m_caFile;
    HttpEndpoint m_http{m_certificate.serverContext()};
    MsnSettings m_settings;
    std::unique_ptr<Statuses> m_statuses;
    std::shared_ptr<CMsnLoginClient> m_client;
};

} // namespace

TEST_F(MsnClientTimeouts, EveryStepOfTheSignInWaitsABoundedTime)
{
    const char* steps[] = {"no reply to VER", "no reply to CVR", "no reply to USR TWN I", "no reply to the ticket"};
    for (int answered = 0; answered < 4; ++answered) {
        freshClient();
        auto conn = signInUpTo(answered);
        ASSERT_TRUE(conn) << steps[answered];
        expectCutOffAtTheTimeout(*conn, steps[answered]);
        EXPECT_EQ(m_statuses->codes().front(), 1) << steps[answered];
    }
}

TEST_F(MsnClientTimeouts, UnansweredPingsEndASignedInSession)
{
    auto conn = signInUpTo(4);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(m_statuses->waitFor(4));

    // A ping the server answers keeps the session however long it lasts.
    ASSERT_EQ(m_client->SendPing(), 0);
    EXPECT_EQ(conn->readLine().value_or(""), "PNG");
    conn->send("QNG 50\r\nCHL 0 1\r\n");
    EXPECT_EQ(conn->readLine().value_or("").substr(0, 4), "QRY "); // the pong was read before it
    conn->readBytes(32);
    m_clock.advance(m_timing.reply.count() * 2);
    m_client->CheckTimeouts();
    EXPECT_EQ(m_statuses->codes(), (std::vector<int>{1, 3, 4}));

    // Pings the server leaves unanswered end it.
    ASSERT_EQ(m_client->SendPing(), 0);
    ASSERT_EQ(m_client->SendPing(), 0);
    expectCutOffAtTheTimeout(*conn, "unanswered pings");
}

TEST_F(MsnClientTimeouts, ASilentSwitchboardFreesItsContactAndKeepsItsTexts)
{
    PeerServer switchboards;
    const std::string address = "127.0.0.1:" + std::to_string(switchboards.port());
    auto ns = signInUpTo(4);
    ASSERT_TRUE(ns);
    ns->send("SYN 6 12 1 0\r\nLST bob@example.com Bob 11 0\r\n");
    ASSERT_TRUE(m_statuses->waitFor(6));
    EXPECT_EQ(ns->readLine().value_or(""), "CHG 7 NLN 268435492");

    // The notification server never answers the first request; the second
    // text waits for the same one.
    ASSERT_TRUE(m_client->SendToContact("bob@example.com", "one"));
    EXPECT_EQ(ns->readLine().value_or(""), "XFR 8 SB");
    ASSERT_TRUE(m_client->SendToContact("bob@example.com", "two"));
    m_clock.advance(m_timing.reply.count() - 1);
    m_client->CheckTimeouts();
    ASSERT_TRUE(m_client->SendToContact("bob@example.com", "three"));
    m_clock.advance(1);
    m_client->CheckTimeouts();

    // The next text asks again; this switchboard takes the login and then
    // says nothing.
    ASSERT_TRUE(m_client->SendToContact("bob@example.com", "four"));
    EXPECT_EQ(ns->readLine().value_or(""), "XFR 9 SB");
    ns->send("XFR 9 SB " + address + " CKI c1\r\n");
    auto silent = switchboards.accept();
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->readLine().value_or(""), "USR 1 alice@example.com c1");
    m_clock.advance(m_timing.reply.count());
    m_client->CheckTimeouts();
    EXPECT_FALSE(silent->readLine()) << "the silent switchboard is closed";

    // A working one gets every text, in order.
    ASSERT_TRUE(m_client->SendToContact("bob@example.com", "five"));
    EXPECT_EQ(ns->readLine().value_or(""), "XFR 10 SB");
    ns->send("XFR 10 SB " + address + " CKI c2\r\n");
    auto sb = switchboards.accept();
    ASSERT_TRUE(sb);
    // The contact's switchboard transaction ids go on from the silent session.
    EXPECT_EQ(sb->readLine().value_or(""), "USR 2 alice@example.com c2");
    sb->send("USR 2 OK alice@example.com Alice\r\n");
    EXPECT_EQ(sb->readLine().value_or(""), "CAL 3 bob@example.com");
    sb->send("JOI bob@example.com Bob\r\n");
    for (const char* text : {"one", "two", "three", "four", "five"}) {
        std::string line = sb->readLine().value_or("");
        ASSERT_EQ(line.substr(0, 4), "MSG ") << text;
        std::string payload = sb->readBytes(std::stoul(line.substr(line.rfind(' ') + 1))).value_or("");
        EXPECT_EQ(payload.substr(payload.find("\r\n\r\n") + 4), text);
    }
    EXPECT_EQ(m_statuses->codes(), (std::vector<int>{1, 3, 4, 6})) << "the account stays signed in";
}

// Failures that need no waiting: no server to connect to, and a Passport
// address that would send the password without TLS.
TEST_F(MsnClientTimeouts, LoginsThatCannotBeMadeSafelyFailAtOnce)
{
    // No notification server configured: the login fails as a failed
    // connection would, and no connection is made anywhere.
    m_client->SetLogin("alice@example.com", "pw", "", m_server.port());
    m_client->StartLogin();
    EXPECT_EQ(m_statuses->codes(), (std::vector<int>{1, 0, 11}));
    EXPECT_EQ(m_server.accept(std::chrono::milliseconds(0)), nullptr);

    // A plain http Passport address is never asked.
    HttpEndpoint plain;
    plain.setReply("HTTP/1.1 200 OK\r\nAuthentication-Info: Passport1.4 da-status=success,from-PP='t=T',"
                   "ru=http://x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    m_settings.passportUrls[2] = "http://127.0.0.1:" + std::to_string(plain.port()) + "/login2.srf?lc=1033";
    freshClient();
    auto conn = signInUpTo(2);
    ASSERT_TRUE(conn);
    conn->send("USR 4 TWN S lc=1033,id=507\r\n");
    ASSERT_TRUE(m_statuses->waitFor(0));
    EXPECT_EQ(m_statuses->codes(), (std::vector<int>{1, 3, 0}));
    EXPECT_TRUE(plain.requests().empty());
}
