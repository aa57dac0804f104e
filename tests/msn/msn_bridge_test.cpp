// The bridge end to end through its C exports, against scripted
// notification and switchboard servers and Passport endpoints on loopback.
#include "msn_peers.h"

#include "quasel/quasel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

using namespace msntest;

namespace {

// The bridge has to copy this text unchanged to the end of the Authorization header, so the
// escapes in ru= stay as they are. SignsInThroughRedirectAndPassport searches the request for it,
// followed by one blank and the line end.
const std::string kChallenge = "lc=1033,id=507,tw=40,fs=1,ru=http%3A%2F%2Fmessenger%2Emsn%2Ecom,ct=1062764229,kpp=1";

// The ticket travels only in the from-PP field of the header, between single quotes, and the body
// is empty. okReply("") therefore yields from-PP='', which PassportFailuresFailTheLogin uses as a
// 200 reply whose ticket is present but empty.
std::string okReply(const std::string& ticket)
{
    return "HTTP/1.1 200 OK\r\nAuthentication-Info: Passport1.4 da-status=success,tname=MSPAuth,from-PP='" + ticket +
           "',ru=http://messenger.msn.com\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Servers that live for the whole test program: the settings that point the
// bridge at them are read once per process.
struct Servers : ::testing::Environment {
    // Only this certificate is written out and named by PassportCaFile. The other one is never
    // exported, so the bridge has no setting that vouches for it.
    TestCertificate trusted;
    TestCertificate untrusted;
    // The settings name only ns. The bridge learns the address of ns2 from an XFR line, and that
    // of sb from an XFR or RNG line.
    std::unique_ptr<PeerServer> ns, ns2, sb;
    // In this order they stand behind PassportUrl2, PassportUrl1 and PassportUrl0. The tests reach
    // the first with example.com accounts, the second with an msn.com account and the third with a
    // hotmail.com account. The one called http speaks TLS too, with the trusted certificate.
    std::unique_ptr<HttpEndpoint> http, httpsTrusted, httpsUntrusted;
    std::filesystem::path dir;

    void SetUp() override
    {
        ns = std::make_unique<PeerServer>();
        ns2 = std::make_unique<PeerServer>();
        sb = std::make_unique<PeerServer>();
        http = std::make_unique<HttpEndpoint>(trusted.serverContext());
        httpsTrusted = std::make_unique<HttpEndpoint>(trusted.serverContext());
        httpsUntrusted = std::make_unique<HttpEndpoint>(untrusted.serverContext());
        // The process id keeps two runs of the program on one machine out of each other's files,
        // since TearDown removes the whole directory.
        dir = std::filesystem::temp_directory_path() / ("msn-bridge-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "html");
        trusted.writePem((dir / "trusted.pem").string());
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the template before a bridge can read it. The contact list test looks for the filled-in
        // page beside it, as MainPage_0.htm.
        std::ofstream(dir / "html" / "MainPage.htm") << "<p>_VAR_Email _VAR_Nick</p>_VAR_Users";
        auto url = [](const char* scheme, uint16_t port) {
            return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/login2.srf?lc=1033";
        };
        // Written only after the servers exist, because their port numbers go into the file. It is
        // closed before the environment variable points to it, so a bridge never finds it half
        // written.
        std::ofstream settings(dir / "settings.ini");
        settings << "[MSN]\n"
                 << "NotificationHost=127.0.0.1\n"
                 << "NotificationPort=" << ns->port() << "\n"
                 << "PassportUrl0=" << url("https", httpsUntrusted->port()) << "\n"
                 << "PassportUrl1=" << url("https", httpsTrusted->port()) << "\n"
                 << "PassportUrl2=" << url("https", http->port()) << "\n"
                 << "PassportCaFile=" << (dir / "trusted.pem").string() << "\n"
                 << "HtmlFolder=" << (dir / "html").string() << "\n";
        settings.close();
        ::setenv("OVIK_SETTINGS", (dir / "settings.ini").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

// Runs during static initialization, so the environment is registered before the tests start.
// googletest owns the object and deletes it; this pointer is only for access and is usable by
// tests because SetUp of the environment comes before the first of them.
Servers* g_servers = static_cast<Servers*>(::testing::AddGlobalTestEnvironment(new Servers));

// One callback invocation. Equality compares all three fields, so waiting for a text event also
// checks the length that the bridge reported with it.
struct Recorded {
    int event;
    std::string text;
    int value;
    bool operator==(const Recorded&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Recorded& r)
{
    // CR LF shown as "|" so that a failure prints on one line.
    std::string text;
    for (char c : r.text)
        if (c != '\r')
            text += c == '\n' ? '|' : c;
    return out << "{" << r.event << ", \"" << text << "\", " << r.value << "}";
}

// The default text is the marker that Recorder::callback stores for a null pointer. A status sent
// with an empty string instead of null would therefore not compare equal.
Recorded status(int code, std::string text = "<null>")
{
    return {MSN_EVENT_STATUS, text, code};
}
Recorded textEvent(int event, const std::string& text)
{
    return {event, text, static_cast<int>(text.size())};
}

// Collects the bridge's events; the callback may come from any thread.
class Recorder {
public:
    // The event is stored and announced before anything can throw, so waitFor sees even the event
    // that triggers throwOn. The lock is released before the hook runs, because a hook may call
    // the bridge, and a callback made from inside that call would lock the same mutex again.
    static void callback(void* user, int event, const char* text, int value)
    {
        auto* self = static_cast<Recorder*>(user);
        {
            std::lock_guard lock(self->m_mutex);
            self->m_events.push_back({event, text ? text : "<null>", value});
        }
        self->m_cv.notify_all();
        if (event == self->throwOn)
            throw std::runtime_error("host failure");
        if (self->hook)
            self->hook(event); // last: it may end the test's interest in this object
    }
    // Returns a copy, so callers can walk through the events without the lock while the bridge
    // keeps adding to the original.
    std::vector<Recorded> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    // Searches the whole recording, not just what arrives after the call, and removes nothing. An
    // event that came earlier satisfies it at once, so a test that expects the same event a second
    // time must call clear() in between. Returns false once kWait has passed.
    bool waitFor(const Recorded& wanted)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, kWait, [&] {
            return std::find(m_events.begin(), m_events.end(), wanted) != m_events.end();
        });
    }
    // Events 0 only.
    std::vector<int> statuses()
    {
        std::vector<int> out;
        for (const Recorded& r : events())
            if (r.event == MSN_EVENT_STATUS)
                out.push_back(r.value);
        return out;
    }
    // Atomic because the test thread sets it while the bridge's thread may be reading it; -1
    // stands for no event. The hook has no such protection, hence the rule below that it is set
    // first.
    std::atomic<int> throwOn{-1};
    // Runs inside the callback, on the bridge's thread; set before the events come.
    std::function<void(int event)> hook;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Recorded> m_events;
};

// The next line that is not a keep-alive ping.
std::string next(PeerConnection& c)
{
    for (;;) {
        std::optional<std::string> line = c.readLine();
        // A read without a line becomes a visible word instead of an empty optional, so a failed
        // comparison prints it. ABrokenNotificationServerSignsTheAccountOut also uses "<nothing>"
        // as the expected result.
        if (!line)
            return "<nothing>";
        if (*line != "PNG")
            return *line;
    }
}

// Returns the second word, the transaction id: "XFR 8 SB" gives "8". When there is just one word
// the second extraction fails and leaves the first in place, so "<nothing>" comes back unchanged
// and the following comparison fails with a readable text.
std::string idOf(const std::string& line)
{
    std::istringstream words(line);
    std::string word;
    words >> word >> word;
    return word;
}

// Each test gets its own bridge handle and recorder, while the servers are shared by the whole
// program. What a test changes on a server, such as a reply or a stopped listener, stays until
// something sets it again.
class MsnBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_handle = QUASEL_C_Ini();
        ASSERT_NE(m_handle, nullptr);
        QUASEL_C_SetMsnCallBack(m_handle, &m_recorder, &Recorder::callback);
    }
    // The bridge holds the address of m_recorder, so it is released here, before the members are
    // destroyed. The handle is null when a test has already released it from inside the callback,
    // and the export accepts that.
    void TearDown() override { QUASEL_C_Release(m_handle); }

    Servers& servers() { return *g_servers; }

    // Runs the handshake up to the Passport challenge; returns the
    // connection and the transaction id of the USR TWN I line.
    std::unique_ptr<PeerConnection> handshake(const std::string& account, const std::string& password, int& id,
                                              bool redirect = false)
    {
        QUASEL_C_LogIn(m_handle, account.c_str(), password.c_str());
        auto conn = servers().ns->accept();
        // The ASSERT macros work only in functions returning void, so a missing connection is
        // passed back as null and the caller asserts on it.
        if (!conn)
            return nullptr;
        // The id must be 2 on entry, as every login starts counting there. Without a redirect the
        // lines are VER 2, CVR 3, USR 4 and id ends at 4. With one, XFR answers USR 4 and the
        // second server sees VER 5, CVR 6, USR 7, so id ends at 7: the count goes on across
        // servers.
        for (int round = 0; round < (redirect ? 2 : 1); ++round) {
            EXPECT_EQ(next(*conn), "VER " + std::to_string(id) + " MSNP9 MSNP8 CVR0");
            conn->send("VER " + std::to_string(id) + " MSNP9 MSNP8 CVR0\r\n");
            EXPECT_EQ(next(*conn),
                      "CVR " + std::to_string(id + 1) + " 0x0409 winnt 5.1 i386 MSNMSGR 6.0.0602 MSMSGS " + account);
            conn->send("CVR " + std::to_string(id + 1) + " 6.0.0602 6.0.0602 6.0.0602 http://a http://b\r\n");
            EXPECT_EQ(next(*conn), "USR " + std::to_string(id + 2) + " TWN I " + account);
            id += 2;
            if (redirect && round == 0) {
                conn->send("XFR " + std::to_string(id) + " NS 127.0.0.1:" + std::to_string(servers().ns2->port()) +
                           " 0 127.0.0.1:1863\r\n");
                conn = servers().ns2->accept();
                if (!conn)
                    return nullptr;
                id += 1;
            }
        }
        return conn;
    }

    // A whole sign-in; the contacts are sent as LST lines after SYN.
    std::unique_ptr<PeerConnection> signIn(const std::vector<std::string>& contacts = {}, bool redirect = false)
    {
        // Set before the login starts, because the bridge fetches the ticket as soon as it
        // receives the USR TWN S line. An earlier test may have left a failing reply on this
        // endpoint.
        servers().http->setReply(okReply("t=TICKET&p=PROF"));
        int id = 2;
        auto conn = handshake("alice@example.com", "p@ss word", id, redirect);
        if (!conn)
            return nullptr;
        conn->send("USR " + std::to_string(id) + " TWN S " + kChallenge + "\r\n");
        EXPECT_EQ(next(*conn), "USR " + std::to_string(id + 1) + " TWN S t=TICKET&p=PROF");
        conn->send("USR " + std::to_string(id + 1) + " OK alice@example.com Alice%20A 1 0\r\n");
        EXPECT_EQ(next(*conn), "SYN " + std::to_string(id + 2) + " 0");
        // The name is expected exactly as the server sent it, still percent-encoded. Once this
        // event is in, the SYN line has been read but not answered, and that is the state in which
        // a caller without contacts gets the connection.
        EXPECT_TRUE(m_recorder.waitFor(status(MSN_STATUS_ONLINE, "Alice%20A")));
        if (!contacts.empty()) {
            std::string list = "SYN " + std::to_string(id + 2) + " 12 " + std::to_string(contacts.size()) + " 0\r\n";
            for (const std::string& c : contacts)
                list += "LST " + c + " " + c.substr(0, c.find('@')) + " 11 0\r\n";
            conn->send(list);
            // The CHG line that answers the list is consumed here, so the first line a test reads
            // afterwards is the result of its own action.
            EXPECT_EQ(next(*conn).substr(0, 4), "CHG ");
            EXPECT_TRUE(m_recorder.waitFor(status(MSN_STATUS_LIST_DONE)));
        }
        return conn;
    }

    MsnBridge* m_handle = nullptr;
    Recorder m_recorder;
};

TEST_F(MsnBridgeTest, SignsInThroughRedirectAndPassport)
{
    // The endpoint keeps its requests for the whole program, so only the difference from this
    // count belongs to the test.
    const size_t before = servers().http->requests().size();
    auto conn = signIn({}, /*redirect=*/true);
    ASSERT_TRUE(conn);
    // Status 2 comes from the redirect; a plain sign-in reports 1, 3, 4.
    EXPECT_EQ(m_recorder.statuses(), (std::vector<int>{1, 2, 3, 4}));

    ASSERT_EQ(servers().http->requests().size(), before + 1);
    const std::string request = servers().http->requests().back();
    EXPECT_NE(request.find("GET /login2.srf?lc=1033 HTTP/1.1\r\n"), std::string::npos);
    // Account and password are percent-encoded, so "p@ss word" appears as "p%40ss%20word". The
    // challenge follows as received.
    EXPECT_NE(request.find("Authorization: Passport1.4 OrgVerb=GET,OrgURL=http%3A%2F%2Fmessenger%2Emsn%2Ecom,"
                           "sign-in=alice%40example.com,pwd=p%40ss%20word, " +
                           kChallenge + " \r\n"),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("User-Agent: 7My Session\r\n"), std::string::npos);

    // The rest of the usual sequence, with a pong and a challenge in one read.
    conn->send("SYN 9 12 0 0\r\n");
    EXPECT_EQ(next(*conn), "CHG 10 NLN 268435492");
    conn->send("CHG 10 NLN 0\r\n");
    EXPECT_EQ(next(*conn), "BLP 11 BL");
    conn->send("BLP 11 BL\r\n");
    // Read with readLine, because next() would skip the very ping that is expected here.
    EXPECT_EQ(conn->readLine().value_or(""), "PNG");
    conn->send("QNG 50\r\nCHL 0 15570131571988941333\r\n");
    EXPECT_EQ(next(*conn), "QRY 13 PROD0038W!61ZTF9 32");
    // The last number of the QRY line is the payload length. The digest is read by count, since no
    // line end follows it and a line read would run into the next command.
    EXPECT_EQ(conn->readBytes(32).value_or(""), "ca90e6a7c94a14aae7b3ae0f6018433e");
    // The keep-alive pings once signed in.
    EXPECT_EQ(conn->readLine().value_or(""), "PNG");
    // A challenge line without its challenge is answered all the same, with
    // the digest of the client code alone.
    conn->send("CHL 0\r\n");
    EXPECT_EQ(next(*conn), "QRY 14 PROD0038W!61ZTF9 32");
    EXPECT_EQ(conn->readBytes(32).value_or(""), "1d29a611a1b751a49bbdc4778961a491");

    // A new login goes to the configured server again and reports its own
    // statuses, not those of the redirect before it.
    m_recorder.clear();
    // With the configured server refusing connections, the login can only fail with 11 if it
    // really goes there; ns2 is still listening and would have accepted it. The statuses are
    // compared without waiting, so they must be reported before LogIn returns.
    servers().ns->stopListening();
    QUASEL_C_LogIn(m_handle, "alice@example.com", "pw");
    servers().ns->listenAgain();
    EXPECT_EQ(m_recorder.statuses(), (std::vector<int>{1, 0, 11}));
}

TEST_F(MsnBridgeTest, RefusesBadAccountsBeforeConnecting)
{
    struct Case {
        const char* what;
        std::string account;
        std::string password;
    };
    const std::vector<Case> cases = {
        {"no @", "nobody", "pw"},
        {"a blank in the account", "a b@example.com", "pw"},
        {"a line break in the account", "a@example.com\r\nOUT", "pw"},
        {"a line break in the password", "a@example.com", "pw\r\nX: y"},
    };
    for (const Case& c : cases) {
        m_recorder.clear();
        QUASEL_C_LogIn(m_handle, c.account.c_str(), c.password.c_str());
        // Compared right after the call, without waiting: the refusal has to arrive before LogIn
        // returns, and as the only event. The zero timeout below then just checks that no
        // connection is pending.
        EXPECT_EQ(m_recorder.events(), (std::vector<Recorded>{status(MSN_STATUS_BAD_ACCOUNT)})) << c.what;
        EXPECT_EQ(servers().ns->accept(std::chrono::milliseconds(0)), nullptr) << c.what;
    }
}

TEST_F(MsnBridgeTest, ReportsFailedConnections)
{
    servers().ns->stopListening();
    QUASEL_C_LogIn(m_handle, "alice@example.com", "pw");
    servers().ns->listenAgain();
    EXPECT_EQ(m_recorder.statuses(), (std::vector<int>{1, 0, 11}));

    // A redirect to a server that is not there.
    m_recorder.clear();
    // Opening a server and stopping it again yields a port number that was just in use and where
    // nobody listens now, so the connection is refused.
    PeerServer gone;
    uint16_t gonePort = gone.port();
    gone.stopListening();
    QUASEL_C_LogIn(m_handle, "alice@example.com", "pw");
    auto conn = servers().ns->accept();
    ASSERT_TRUE(conn);
    EXPECT_EQ(next(*conn), "VER 2 MSNP9 MSNP8 CVR0");
    conn->send("XFR 2 NS 127.0.0.1:" + std::to_string(gonePort) + " 0 127.0.0.1:1863\r\n");
    EXPECT_TRUE(m_recorder.waitFor(status(MSN_STATUS_REDIRECT_FAILED)));
    // A failed redirect ends in 0, 12, where a failed first connection ends in 0, 11. The 2 shows
    // that the redirect was announced before it was tried.
    EXPECT_EQ(m_recorder.statuses(), (std::vector<int>{1, 2, 0, 12}));

    // A redirect that names no server fails the same way, at once.
    QUASEL_C_LogOut(m_handle);
    // Cleared after the logout, so that whatever the logout reports is not counted with the next
    // login.
    m_recorder.clear();
    QUASEL_C_LogIn(m_handle, "alice@example.com", "pw");
    conn = servers().ns->accept();
    ASSERT_TRUE(conn);
    EXPECT_EQ(next(*conn), "VER 2 MSNP9 MSNP8 CVR0");
    conn->send("XFR 2 NS\r\n");
    EXPECT_TRUE(m_recorder.waitFor(status(MSN_STATUS_REDIRECT_FAILED)));
    EXPECT_EQ(m_recorder.statuses(), (std::vector<int>{1, 2, 0, 12}));
}

TEST_F(MsnBridgeTest, PassportFailuresFailTheLogin)
{
    struct Case {
        const char* what;
        std::string reply;
        std::vector<int> statuses;
    };
    // Replies other than 200 add status 13 before the final 0. A 200 reply without a usable ticket
    // goes from 3 straight to 0.
    const std::vector<Case> cases = {
        {"wrong password", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", {1, 3, 13, 0}},
        {"a redirect is not followed",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         {1, 3, 13, 0}},
        {"200 without a ticket", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", {1, 3, 0}},
        {"200 with an empty ticket", okReply(""), {1, 3, 0}},
    };
    for (const Case& c : cases) {
        m_recorder.clear();
        servers().http->setReply(c.reply);
        size_t before = servers().http->requests().size();
        int id = 2;
        auto conn = handshake("bob@example.com", "pw", id);
        ASSERT_TRUE(conn) << c.what;
        conn->send("USR " + std::to_string(id) + " TWN S " + kChallenge + "\r\n");
        EXPECT_TRUE(m_recorder.waitFor(status(MSN_STATUS_FAILED))) << c.what;
        // The 0 just waited for is the last status in each list, so the sequence can be compared
        // as soon as it has arrived.
        EXPECT_EQ(m_recorder.statuses(), c.statuses) << c.what;
        EXPECT_EQ(servers().http->requests().size(), before + 1) << c.what;
        // No ticket went out: the next command the client sends is the
        // answer to a challenge, with the next transaction id.
        conn->send("CHL 0 1\r\n");
        // After a failed ticket the notification connection stays open and still answers. With id
        // at 4 the challenge is answered as QRY 5; a USR line with a ticket would have taken the 5
        // and come first.
        EXPECT_EQ(next(*conn), "QRY " + std::to_string(id + 1) + " PROD0038W!61ZTF9 32") << c.what;
        QUASEL_C_LogOut(m_handle);
    }
}

TEST_F(MsnBridgeTest, PassportChecksCertificates)
{
    // A certificate nobody vouches for is refused...
    servers().httpsUntrusted->setReply(okReply("t=UNTRUSTED"));
    int id = 2;
    auto conn = handshake("carol@hotmail.com", "pw", id);
    ASSERT_TRUE(conn);
    conn->send("USR 4 TWN S " + kChallenge + "\r\n");
    EXPECT_TRUE(m_recorder.waitFor(status(MSN_STATUS_FAILED)));
    EXPECT_EQ(m_recorder.statuses(), (std::vector<int>{1, 3, 0}));
    conn->send("CHL 0 1\r\n");
    EXPECT_EQ(next(*conn), "QRY 5 PROD0038W!61ZTF9 32");
    QUASEL_C_LogOut(m_handle);

    // ...and one the settings trust explicitly is accepted.
    m_recorder.clear();
    const size_t before = servers().httpsTrusted->requests().size();
    servers().httpsTrusted->setReply(okReply("t=TRUSTED"));
    id = 2;
    conn = handshake("dave@msn.com", "pw", id);
    ASSERT_TRUE(conn);
    conn->send("USR 4 TWN S " + kChallenge + "\r\n");
    EXPECT_EQ(next(*conn), "USR 5 TWN S t=TRUSTED");
    EXPECT_EQ(servers().httpsTrusted->requests().size(), before + 1);
}

TEST_F(MsnBridgeTest, FollowsTheContactListAndPresence)
{
    auto conn = signIn();
    ASSERT_TRUE(conn);
    m_recorder.clear();
    // Lines cut at odd places across writes.
    const std::string list = "SYN 6 12 3 1\r\nLSG 0 Friends 0\r\nLST bob@example.com Bob 11 0\r\n"
                             "LST carl@example.com Carl 4 0\r\nLST dan@example.com Dan 3 7\r\n";
    // The SYN line takes 14 bytes, so the first write ends right after "LSG". The second ends at
    // byte 57, after the "11" in Bob's line. The bridge has to keep an unfinished line until the
    // rest arrives.
    conn->send(list.substr(0, 17));
    conn->send(list.substr(17, 40));
    conn->send(list.substr(57));
    EXPECT_EQ(next(*conn), "CHG 7 NLN 268435492");
    ASSERT_TRUE(m_recorder.waitFor(status(MSN_STATUS_LIST_DONE)));
    // The SYN line announces three contacts, so the first two each end with a loading status and
    // the third with the done status. Carl counts although he is not reported. Dan's group 7 was
    // never listed, so he gets the fallback group name.
    EXPECT_EQ(m_recorder.events(),
              (std::vector<Recorded>{
                  textEvent(MSN_EVENT_GROUP, "Friends"),
                  textEvent(MSN_EVENT_CONTACT, "bob@example.com\r\nBob\r\nHDN\r\nFriends"),
                  status(MSN_STATUS_LIST_LOADING),
                  status(MSN_STATUS_LIST_LOADING), // lists 4: stored, not reported
                  textEvent(MSN_EVENT_CONTACT, "dan@example.com\r\nDan\r\nHDN\r\n其他联系人"),
                  status(MSN_STATUS_LIST_DONE),
              }));

    m_recorder.clear();
    // ILN carries a transaction id before the state, NLN has the state directly. BOB is matched
    // without regard to case and reported in the spelling of the list, while zed, who is not on
    // it, produces no event.
    conn->send("ILN 8 NLN BOB@example.com Bobby 0\r\nNLN AWY carl@example.com Carl 0\r\n"
               "NLN NLN zed@example.com Zed 0\r\nFLN dan@example.com\r\n");
    ASSERT_TRUE(m_recorder.waitFor(textEvent(MSN_EVENT_OFFLINE, "dan@example.com")));
    EXPECT_EQ(m_recorder.events(), (std::vector<Recorded>{
                                       status(MSN_STATUS_LIST_DONE),
                                       textEvent(MSN_EVENT_INITIAL_PRESENCE, "bob@example.com\r\nBobby\r\nNLN"),
                                       textEvent(MSN_EVENT_PRESENCE, "carl@example.com\r\nCarl\r\nAWY"),
                                       textEvent(MSN_EVENT_OFFLINE, "dan@example.com"),
                                   }));

    // Own presence and name; repeats send nothing.
    QUASEL_C_ChangeState(m_handle, MSN_STATE_AWAY);
    EXPECT_EQ(next(*conn), "CHG 8 AWY 4107");
    QUASEL_C_ChangeState(m_handle, MSN_STATE_AWAY);
    // A number outside the known states goes out as NLN. The ids 8 and 9 follow each other, which
    // shows that the repeated AWAY sent nothing.
    QUASEL_C_ChangeState(m_handle, 7);
    EXPECT_EQ(next(*conn), "CHG 9 NLN 4107");
    QUASEL_C_RenameMyName(m_handle, "Al <Smith>");
    EXPECT_EQ(next(*conn), "REA 10 alice@example.com Al%20%3CSmith%3E");
    QUASEL_C_RenameMyName(m_handle, "Al <Smith>");
    QUASEL_C_ChangeState(m_handle, MSN_STATE_BUSY);
    EXPECT_EQ(next(*conn), "CHG 11 BSY 4107");

    // The server's confirmation rewrites the contact page.
    conn->send("LST eve@example.com <b>Eve</b> 11 0\r\nREA 10 13 alice@example.com Al%20%3CSmith%3E\r\n"
               "FLN bob@example.com\r\n");
    // The FLN line is last in the same write, and lines are handled in order. Its event therefore
    // tells that the REA before it has been processed and the page can be read.
    ASSERT_TRUE(m_recorder.waitFor(textEvent(MSN_EVENT_OFFLINE, "bob@example.com")));
    std::ifstream page(servers().dir / "html" / "MainPage_0.htm");
    std::stringstream text;
    text << page.rdbuf();
    EXPECT_EQ(text.str().substr(0, 41), "<p>alice@example.com Al%20%3CSmith%3E</p>");
    // UserNo is the position in the contact list, counted from 0: Bob, Carl, Dan, then Eve as 3.
    // Names from the server are escaped, so Eve's markup shows up as text. Bob still has the NLN
    // picture, because his FLN came after the REA that wrote the page.
    EXPECT_NE(text.str().find("UserNo=3\">&lt;b&gt;Eve&lt;/b&gt;(eve@example.com)</a><br>\n<img"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("src=\"NLN.jpg\" ><a href=\"http://localhost/OpenUser.asp?UserNo=0\">Bobby(bob@"),
              std::string::npos);

    // A name with a line break goes out encoded, as one REA line.
    QUASEL_C_RenameMyName(m_handle, "x\r\nOUT");
    EXPECT_EQ(next(*conn), "REA 12 alice@example.com x%0D%0AOUT");
}

TEST_F(MsnBridgeTest, AStrangersAddIsLeftToTheHost)
{
    auto conn = signIn({"bob@example.com"});
    ASSERT_TRUE(conn);
    conn->send("ADD 0 RL 14 carol@example.com Carol%20C\r\n");
    ASSERT_TRUE(m_recorder.waitFor(textEvent(MSN_EVENT_ADD_REQUEST, "carol@example.com\r\nCarol%20C")));
    // Nothing went out by itself: the next line is the host's own command.
    QUASEL_C_AnswerAddRequest(m_handle, "zed@example.com", 1); // no such request
    // This command acts as a marker. If the unrequested answer before it had sent an ADD, that
    // line would be read first and the comparison with CHG would fail.
    QUASEL_C_ChangeState(m_handle, MSN_STATE_BUSY);
    std::string change = next(*conn);
    EXPECT_EQ(change.substr(0, 4), "CHG ");
    int id = std::atoi(idOf(change).c_str());

    // The request is found without regard to case, and the commands use the spelling from the
    // server's ADD line. Accepting takes two steps: AL at once, and FL only after the server has
    // confirmed the AL.
    QUASEL_C_AnswerAddRequest(m_handle, "Carol@example.com", 1);
    EXPECT_EQ(next(*conn), "ADD " + std::to_string(id + 1) + " AL carol@example.com carol@example.com");
    conn->send("ADD " + std::to_string(id + 1) + " AL 15 carol@example.com carol@example.com\r\n");
    EXPECT_EQ(next(*conn), "ADD " + std::to_string(id + 2) + " FL carol@example.com carol@example.com 0");
    // Answered once only.
    QUASEL_C_AnswerAddRequest(m_handle, "carol@example.com", 1);

    conn->send("ADD 0 RL 16 mallory@example.com M\r\n");
    ASSERT_TRUE(m_recorder.waitFor(textEvent(MSN_EVENT_ADD_REQUEST, "mallory@example.com\r\nM")));
    QUASEL_C_AnswerAddRequest(m_handle, "mallory@example.com", 0);
    // The id + 3 directly after the FL line's id + 2 also proves that the second answer for Carol
    // sent nothing. A refusal needs only this one BL command.
    EXPECT_EQ(next(*conn), "ADD " + std::to_string(id + 3) + " BL mallory@example.com mallory@example.com");
}

// Runs the outgoing switchboard handshake for one contact.
std::unique_ptr<PeerConnection> openSwitchboard(PeerServer& sb, const std::string& cookie, const std::string& contact)
{
    auto conn = sb.accept();
    if (!conn)
        return nullptr;
    // Each switchboard connection counts its own ids from 1. USR and CAL take 1 and 2 here, so the
    // first text sent after this handshake is MSG 3.
    EXPECT_EQ(next(*conn), "USR 1 alice@example.com " + cookie);
    conn->send("USR 1 OK alice@example.com Alice\r\n");
    EXPECT_EQ(next(*conn), "CAL 2 " + contact);
    return conn;
}

// Reads one MSG the client sent; returns its text after the MIME header.
std::string readMessage(PeerConnection& conn, int id)
{
    std::string line = next(conn);
    std::string prefix = "MSG " + std::to_string(id) + " A ";
    EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
    // The length covers the MIME header and the text together, in bytes. Reading exactly that many
    // leaves the connection at the start of the next command.
    size_t length = std::strtoul(line.c_str() + prefix.size(), nullptr, 10);
    std::string payload = conn.readBytes(length).value_or("");
    EXPECT_NE(payload.find("\r\nContent-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
    size_t blank = payload.find("\r\n\r\n");
    return blank == std::string::npos ? "<no header>" : payload.substr(blank + 4);
}

TEST_F(MsnBridgeTest, SendsChatTextsThroughSwitchboards)
{
    auto ns = signIn({"bob@example.com", "carl@example.com"});
    ASSERT_TRUE(ns);
    const std::string sbAddress = "127.0.0.1:" + std::to_string(servers().sb->port());

    QUASEL_C_SendMsg(m_handle, "BOB@Example.com", "hello");
    // Both requests are left open at the same time, and each id is kept so that the replies can be
    // given in the opposite order.
    std::string bobRequest = next(*ns);
    QUASEL_C_SendMsg(m_handle, "carl@example.com", "hi carl");
    std::string carlRequest = next(*ns);
    EXPECT_EQ(bobRequest, "XFR " + idOf(bobRequest) + " SB");
    EXPECT_EQ(carlRequest, "XFR " + idOf(carlRequest) + " SB");
    // Bob's switchboard is still being requested, so this text has to wait behind "hello" and is
    // later sent on the same connection.
    QUASEL_C_SendMsg(m_handle, "bob@example.com", "second\r\nline");
    QUASEL_C_SendMsg(m_handle, "nobody@example.com", "lost");

    // Replies are matched by transaction id, whatever their order.
    ns->send("XFR " + idOf(carlRequest) + " SB " + sbAddress + " CKI carlcookie\r\n");
    auto carl = openSwitchboard(*servers().sb, "carlcookie", "carl@example.com");
    ASSERT_TRUE(carl);
    ns->send("XFR " + idOf(bobRequest) + " SB " + sbAddress + " CKI bobcookie\r\n");
    auto bob = openSwitchboard(*servers().sb, "bobcookie", "bob@example.com");
    ASSERT_TRUE(bob);

    // Both waiting texts go out in order once Bob joins, and only once.
    bob->send("CAL 2 RINGING 11752013\r\nJOI bob@example.com Bob\r\n");
    EXPECT_EQ(readMessage(*bob, 3), "hello");
    EXPECT_EQ(readMessage(*bob, 4), "second\r\nline");
    bob->send("JOI bob@example.com Bob\r\n");
    QUASEL_C_SendMsg(m_handle, "bob@example.com", "third");
    // Ids 3 and 4 went to the two waiting texts. Had the second JOI sent them again, MSG 5 would
    // carry "hello" instead of "third".
    EXPECT_EQ(readMessage(*bob, 5), "third");

    carl->send("JOI carl@example.com Carl\r\n");
    EXPECT_EQ(readMessage(*carl, 3), "hi carl");

    // After BYE the next text asks for a new switchboard.
    bob->send("BYE bob@example.com\r\n");
    EXPECT_FALSE(bob->readLine()); // the bridge closes the session
    QUASEL_C_SendMsg(m_handle, "bob@example.com", "again");
    std::string again = next(*ns);
    EXPECT_EQ(again, "XFR " + idOf(again) + " SB");
}

TEST_F(MsnBridgeTest, AFailedSwitchboardConnectFreesTheContact)
{
    auto ns = signIn({"bob@example.com"});
    ASSERT_TRUE(ns);
    PeerServer gone;
    uint16_t gonePort = gone.port();
    gone.stopListening();
    QUASEL_C_SendMsg(m_handle, "bob@example.com", "hello");
    std::string request = next(*ns);
    ns->send("XFR " + idOf(request) + " SB 127.0.0.1:" + std::to_string(gonePort) + " CKI c\r\n");
    // An error to an unknown request changes nothing; the ping answer
    // shows that the XFR reply was handled.
    ns->send("913 999\r\nCHL 0 1\r\n");
    EXPECT_EQ(next(*ns).substr(0, 4), "QRY ");
    // Left unread, these bytes would be glued to the front of the next XFR line.
    ns->readBytes(32); // the digest has no line end
    QUASEL_C_SendMsg(m_handle, "bob@example.com", "hello again");
    std::string retry = next(*ns);
    EXPECT_EQ(retry, "XFR " + idOf(retry) + " SB");
    ns->send("XFR " + idOf(retry) + " SB 127.0.0.1:" + std::to_string(servers().sb->port()) + " CKI c2\r\n");
    auto bob = openSwitchboard(*servers().sb, "c2", "bob@example.com");
    ASSERT_TRUE(bob);
    bob->send("JOI bob@example.com Bob\r\n");
    // The first text outlives the failed connection: it stays queued and goes out on the new
    // switchboard ahead of the later one.
    EXPECT_EQ(readMessage(*bob, 3), "hello");
    EXPECT_EQ(readMessage(*bob, 4), "hello again");
}

TEST_F(MsnBridgeTest, ReceivesChatTextsAndTypingNotices)
{
    auto ns = signIn({"bob@example.com", "dan@example.com"});
    ASSERT_TRUE(ns);
    const std::string sbAddress = "127.0.0.1:" + std::to_string(servers().sb->port());
    // An invitation from a stranger is ignored; Dan's is answered.
    ns->send("RNG 111 " + sbAddress + " CKI zedcookie zed@example.com Zed\r\n");
    ns->send("RNG 222 " + sbAddress + " CKI dancookie DAN@example.com Dan\r\n");
    auto dan = servers().sb->accept();
    ASSERT_TRUE(dan);
    // The stranger's invitation was sent first, so answering it would have made this first
    // connection show zedcookie and 111.
    EXPECT_EQ(next(*dan), "ANS 1 alice@example.com dancookie 222");
    dan->send("IRO 1 1 1 dan@example.com Dan\r\nANS 1 OK\r\n");

    auto message = [](const std::string& mime, const std::string& body) {
        std::string payload = "MIME-Version: 1.0\r\nContent-Type: " + mime + "\r\n\r\n" + body;
        // The announced size is that of the whole payload, header and body. The first body
        // contains a line starting with MSG, which the bridge must take as text because it lies
        // within that size.
        return "MSG dan@example.com Dan " + std::to_string(payload.size()) + "\r\n" + payload;
    };
    std::string stream = message("text/plain; charset=UTF-8", "hello\r\nMSG QNG inside") +
                         "MSG dan@example.com Dan 0\r\n" + // no payload: nothing to report
                         message("text/x-msmsgscontrol\r\nTypingUser: dan@example.com", "\r\n") +
                         message("text/plain; charset=UTF-8", "Typing is fun \xE4\xBD\xA0");
    // Cut inside a header line, inside the first body and inside the second command.
    dan->send(stream.substr(0, 20));
    // The first command line has 28 bytes and its payload 83. The cuts fall at byte 20, before the
    // name; at byte 80, within the Content-Type line of the payload; and at byte 155, within the
    // account of the third command, which starts at 138.
    dan->send(stream.substr(20, 60));
    dan->send(stream.substr(80, 75));
    dan->send(stream.substr(155));
    const Recorded third = textEvent(MSN_EVENT_MESSAGE, "dan@example.com\r\nTyping is fun \xE4\xBD\xA0");
    ASSERT_TRUE(m_recorder.waitFor(third));
    std::vector<Recorded> messages;
    for (const Recorded& r : m_recorder.events())
        if (r.event == MSN_EVENT_MESSAGE)
            messages.push_back(r);
    // A typing notice is recognized by its content type and reported with the fixed text
    // "Typing...". A plain message that merely begins with the word Typing arrives unchanged.
    EXPECT_EQ(messages, (std::vector<Recorded>{
                            textEvent(MSN_EVENT_MESSAGE, "dan@example.com\r\nhello\r\nMSG QNG inside"),
                            textEvent(MSN_EVENT_MESSAGE, "dan@example.com\r\nTyping..."),
                            third,
                        }));

    // The invited session carries texts the other way too.
    QUASEL_C_SendMsg(m_handle, "dan@example.com", "hi dan");
    // Answering an invitation uses only id 1 and needs no CAL, so the first text here is number 2
    // and not 3.
    EXPECT_EQ(readMessage(*dan, 2), "hi dan");
}

TEST_F(MsnBridgeTest, SurvivesAThrowingCallbackAndIsSilentAfterLogOut)
{
    auto ns = signIn({"bob@example.com"});
    ASSERT_TRUE(ns);
    // The NLN line makes the callback throw. The FLN in the same write must still be reported, so
    // the exception may end neither the connection nor the handling of data already received.
    m_recorder.throwOn = MSN_EVENT_PRESENCE;
    ns->send("NLN AWY bob@example.com Bob 0\r\nFLN bob@example.com\r\n");
    EXPECT_TRUE(m_recorder.waitFor(textEvent(MSN_EVENT_OFFLINE, "bob@example.com")));

    QUASEL_C_LogOut(m_handle);
    EXPECT_EQ(next(*ns), "OUT ");
    size_t count = m_recorder.events().size();
    ns->send("NLN NLN bob@example.com Bob 0\r\n");
    // The missing line also serves as the waiting point: after it, the number of events is
    // compared to show that the NLN sent after the logout was not reported.
    EXPECT_FALSE(ns->readLine()); // the bridge has closed the connection
    EXPECT_EQ(m_recorder.events().size(), count);

    // The handle can sign in again.
    m_recorder.clear();
    ns = signIn();
    EXPECT_TRUE(ns);
}

TEST_F(MsnBridgeTest, TheHostMaySignOutOrReleaseFromInsideTheCallback)
{
    // The logout runs on the bridge's own thread while it is working through a write that holds
    // two lines. The FLN is already there by then and must be dropped.
    m_recorder.hook = [this](int event) {
        if (event == MSN_EVENT_PRESENCE)
            QUASEL_C_LogOut(m_handle);
    };
    auto ns = signIn({"bob@example.com"});
    ASSERT_TRUE(ns);
    ns->send("NLN AWY bob@example.com Bob 0\r\nFLN bob@example.com\r\n");
    EXPECT_EQ(next(*ns), "OUT ");
    EXPECT_FALSE(ns->readLine());
    for (const Recorded& r : m_recorder.events())
        EXPECT_NE(r.event, MSN_EVENT_OFFLINE); // dropped after the logout

    // Released while a switchboard session is open.
    MsnBridge* handle = m_handle;
    m_handle = QUASEL_C_Ini();
    QUASEL_C_SetMsnCallBack(m_handle, &m_recorder, &Recorder::callback);
    // Both bridges share one recorder, so the old one is released before the recording is cleared
    // and the hook replaced.
    QUASEL_C_Release(handle);
    m_recorder.clear();
    std::atomic<bool> released{false};
    m_recorder.hook = [this, &released](int event) {
        if (event == MSN_EVENT_MESSAGE) {
            // The exchange sets the member to null before the release begins, so TearDown passes
            // null and the bridge is not released twice.
            QUASEL_C_Release(std::exchange(m_handle, nullptr));
            released = true;
        }
    };
    ns = signIn({"bob@example.com"});
    ASSERT_TRUE(ns);
    ns->send("RNG 5 127.0.0.1:" + std::to_string(servers().sb->port()) + " CKI k bob@example.com Bob\r\n");
    auto bob = servers().sb->accept();
    ASSERT_TRUE(bob);
    EXPECT_EQ(next(*bob), "ANS 1 alice@example.com k 5");
    // The payload is 4 bytes, an empty header line pair with no text. Unlike a payload of length 0
    // it still raises a message event, and that event runs the hook.
    bob->send("IRO 1 1 1 bob@example.com Bob\r\nMSG bob@example.com Bob 4\r\n\r\n\r\n");
    EXPECT_EQ(next(*ns), "OUT ");
    EXPECT_FALSE(bob->readLine()); // the session is closed with the bridge
    EXPECT_FALSE(ns->readLine());
    // The hook writes to a local variable of this test, so the test must not return before that
    // has happened.
    while (!released) // the callback ends just after its last step
        std::this_thread::yield();
}

// A notification server that breaks the stream or hangs up mid-reply leaves
// the host at status 0, whether it happens while connecting or signed in.
TEST_F(MsnBridgeTest, ABrokenNotificationServerSignsTheAccountOut)
{
    struct Case {
        const char* what;
        bool signedIn;     // broken after sign-in, else after the VER line
        std::string bytes; // what the server sends
        bool close;        // then hangs up
    };
    // Both limits are hit from either side of the login: 9000 bytes are too long for a line with
    // or without an end, and the MSG is refused for its announced size alone, as no payload is
    // ever sent.
    const std::vector<Case> cases = {
        {"a line without end, longer than any command, while connecting", false, std::string(9000, 'x'), false},
        {"a close in the middle of the VER reply", false, "VER 2 MSN", true},
        {"a close before any reply", false, "", true},
        {"an oversized MSG", true, "MSG Hotmail Hotmail 100000\r\n", false},
        {"an over-long line when signed in", true, "LST " + std::string(9000, 'a') + "\r\n", false},
        {"a close in the middle of the list", true, "SYN 6 12 3 1\r\nLSG 0 Friends 0\r\nLST bob@exa", true},
    };
    for (const Case& c : cases) {
        m_recorder.clear();
        std::unique_ptr<PeerConnection> conn;
        if (c.signedIn) {
            // Without contacts the SYN 6 line is still unanswered, so the broken list in the last
            // case is the first reply to it.
            conn = signIn();
        } else {
            QUASEL_C_LogIn(m_handle, "alice@example.com", "pw");
            conn = servers().ns->accept();
            if (conn) {
                EXPECT_EQ(next(*conn), "VER 2 MSNP9 MSNP8 CVR0") << c.what;
            }
        }
        ASSERT_TRUE(conn) << c.what;
        conn->send(c.bytes);
        if (c.close)
            conn->close();
        EXPECT_TRUE(m_recorder.waitFor(status(MSN_STATUS_FAILED))) << c.what;
        // While connecting, a lost server gives 1, 0 without the 11 of a refused connection,
        // because the connection had been made.
        const std::vector<int> expected = c.signedIn ? std::vector<int>{1, 3, 4, 0} : std::vector<int>{1, 0};
        EXPECT_EQ(m_recorder.statuses(), expected) << c.what;
        // When the peer has closed its own end there is nothing left to read from, so only the
        // other cases check that the bridge hangs up.
        if (!c.close) {
            EXPECT_EQ(next(*conn), "<nothing>") << c.what << ": the bridge closed the connection";
        }
        QUASEL_C_LogOut(m_handle);
    }
    // The handle signs in again afterwards.
    m_recorder.clear();
    EXPECT_TRUE(signIn());
}

TEST_F(MsnBridgeTest, MalformedUtf8InGroupsAndAccountsIsRepaired)
{
    auto conn = signIn();
    ASSERT_TRUE(conn);
    m_recorder.clear();
    const std::string mark = "\xEF\xBF\xBD"; // U+FFFD
    conn->send("SYN 6 12 1 1\r\nLSG 0 Fr\xFFiends 0\r\nLST b\xFF@example.com B\xFF 11 0\r\n");
    ASSERT_TRUE(m_recorder.waitFor(status(MSN_STATUS_LIST_DONE)));
    // Each invalid byte becomes one replacement character of 3 bytes. The account grows from 14 to
    // 16 bytes, and textEvent expects the reported length to be that of the repaired text.
    const std::string account = "b" + mark + "@example.com";
    EXPECT_EQ(m_recorder.events(), (std::vector<Recorded>{
                                       textEvent(MSN_EVENT_GROUP, "Fr" + mark + "iends"),
                                       textEvent(MSN_EVENT_CONTACT, account + "\r\nB" + mark + "\r\nHDN\r\nFr" + mark +
                                                                        "iends"),
                                       status(MSN_STATUS_LIST_DONE),
                                   }));
    // The presence events name the contact as the contact event did.
    conn->send("NLN AWY b\xFF@example.com B 0\r\nFLN b\xFF@example.com\r\n");
    // The raw account in the NLN and FLN lines must be repaired in the same way before the lookup,
    // or it would not match the stored contact and no event would come.
    ASSERT_TRUE(m_recorder.waitFor(textEvent(MSN_EVENT_OFFLINE, account)));
    EXPECT_TRUE(m_recorder.waitFor(textEvent(MSN_EVENT_PRESENCE, account + "\r\nB\r\nAWY")));
}

TEST_F(MsnBridgeTest, NullHandleAndNullTextsAreHarmless)
{
    QUASEL_C_LogIn(nullptr, "a@b.c", "p");
    QUASEL_C_SendMsg(nullptr, "a@b.c", "t");
    QUASEL_C_ChangeState(nullptr, 1);
    QUASEL_C_RenameMyName(nullptr, "n");
    QUASEL_C_SetMsnCallBack(nullptr, nullptr, nullptr);
    QUASEL_C_AnswerAddRequest(nullptr, "a", 1);
    QUASEL_C_LogOut(nullptr);
    QUASEL_C_Release(nullptr);
    QUASEL_C_LogIn(m_handle, nullptr, nullptr);
    // Null account and password count as a bad account and are reported like one, before LogIn
    // returns.
    EXPECT_EQ(m_recorder.statuses(), (std::vector<int>{MSN_STATUS_BAD_ACCOUNT}));
    const size_t before = m_recorder.events().size();
    // A message with no account or text on a signed-out bridge goes nowhere
    // and tells the host nothing.
    QUASEL_C_SendMsg(m_handle, nullptr, nullptr);
    QUASEL_C_SendMsg(m_handle, "bob@example.com", nullptr);
    EXPECT_EQ(m_recorder.events().size(), before);
    EXPECT_EQ(m_recorder.statuses(), (std::vector<int>{MSN_STATUS_BAD_ACCOUNT}));
}

} // namespace
