#include "relay_peers.h"

#include "relay/relay.h"
#include "relay_log.h"
#include "relay_server.h"
#include "testsupport/ports.h"
#include "testsupport/waits.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace relaytest;

namespace {

class Relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        logPath = std::string(std::getenv("OVIK_HOME")) + "/Brisel-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        std::remove(logPath.c_str());
        brisel::RelayOptions options;
        options.port = 0;
        options.logPath = logPath;
        options.keepAliveFirstMs = 20;
        options.keepAlivePeriodMs = 50;
        options.preemptDelayMs = 10;
        options.queryTimeoutMs = 2000;
        ASSERT_TRUE(brisel::StartRelay(options));
        port = brisel::RelayPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override { brisel::StopRelay(); }

    std::string logText()
    {
        std::ifstream in(logPath);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string logPath;
    uint16_t port = 0;
};

// Logs a purely local client in and waits until the relay has handled the
// login: a translate to a token only this client registered comes back.
void localLogin(Client& client, const std::string& type, const std::string& regmsg, const std::string& token)
{
    ASSERT_TRUE(client.send(login(type, "jid", "x", "", 0, regmsg + ":" + token)));
    ASSERT_TRUE(client.send(translate("<" + token + "/>")));
    auto echo = client.next();
    ASSERT_TRUE(echo);
    ASSERT_EQ(*echo, "<" + token + "/>");
}

} // namespace

TEST_F(Relay, TipClientsExchangeTranslateMessagesByInterest)
{
    Client tip(port), tipall(port), both(port);
    // A purely local login gets no reply at all.
    ASSERT_TRUE(tip.send(login("tip", "jid", "x", "", 0, "tip")));
    EXPECT_FALSE(tip.next(100ms));
    localLogin(tip, "tip", "tip", "zqa");
    localLogin(tipall, "tip", "tipall", "zqb");
    localLogin(both, "tip", "tip:tipall", "zqc");

    ASSERT_TRUE(tip.send(translate("<tipall method=\"show\"/>")));
    auto a = tipall.next();
    auto b = both.next();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, "<tipall method=\"show\"/>");
    EXPECT_EQ(*b, *a);
    EXPECT_FALSE(tip.next(100ms)) << "\"tip\" does not contain \"tipall\"";

    // The sender receives its own message when its interest matches.
    ASSERT_TRUE(both.send(translate("<tip method=\"add\"/>")));
    EXPECT_TRUE(tip.next());
    EXPECT_TRUE(both.next());
    EXPECT_TRUE(tipall.next()) << "\"tipall\" contains \"tip\"";
}

TEST_F(Relay, TranslateReachesEachSocketOnceAfterRelogin)
{
    Client c(port), sender(port);
    localLogin(c, "tip", "tip", "zqa");
    // A second login on the same connection under another type.
    localLogin(c, "other", "tip", "zqa");
    localLogin(sender, "tip", "none", "zqb");
    ASSERT_TRUE(sender.send(translate("<tip method=\"add\"/>")));
    EXPECT_TRUE(c.next());
    EXPECT_FALSE(c.next(150ms)) << "delivered twice";
}

// A sender's messages follow the logins and departures of the clients
// interested in them from one message to the next.
TEST_F(Relay, TranslateFollowsLoginsAndDeparturesBetweenMessages)
{
    Client sender(port);
    auto a = std::make_unique<Client>(port);
    localLogin(sender, "tip", "none", "zqs");
    localLogin(*a, "tip", "zqm", "zqa");
    ASSERT_TRUE(sender.send(translate("<zqm n=\"1\"/>")));
    EXPECT_EQ(a->next().value_or(""), "<zqm n=\"1\"/>");

    Client b(port);
    localLogin(b, "tip", "zqm", "zqb");
    ASSERT_TRUE(sender.send(translate("<zqm n=\"2\"/>")));
    EXPECT_EQ(a->next().value_or(""), "<zqm n=\"2\"/>");
    EXPECT_EQ(b.next().value_or(""), "<zqm n=\"2\"/>") << "a client that logged in after the first message";

    a.reset();
    ASSERT_TRUE(sender.send(translate("<zqm n=\"3\"/>")));
    EXPECT_EQ(b.next().value_or(""), "<zqm n=\"3\"/>");
    ASSERT_TRUE(sender.sync("zqs"));
}

TEST_F(Relay, FramesSplitAndMergedArriveWhole)
{
    Client rx(port), tx(port);
    localLogin(rx, "tip", "tip", "zqa");
    localLogin(tx, "tip", "none", "zqb");
    std::string big(5000, 'a');
    std::string one = frame(translate("<tip v=\"1\">" + big + "</tip>"));
    std::string two = frame(translate("<tip v=\"2\"/>"));
    // One frame over three writes, then two frames in one write.
    ASSERT_TRUE(tx.sendRaw(one.substr(0, 5)));
    ASSERT_TRUE(tx.sendRaw(one.substr(5, 3000)));
    ASSERT_TRUE(tx.sendRaw(one.substr(3005) + two));
    auto first = rx.next();
    auto second = rx.next();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->find(big), std::string::npos);
    EXPECT_EQ(*second, "<tip v=\"2\"/>");
}

TEST_F(Relay, BadAndOversizeHeaders)
{
    Client rx(port), tx(port);
    localLogin(rx, "tip", "tip", "zqa");
    localLogin(tx, "tip", "ping", "zqb");

    // A wrong version discards whatever is queued with it; the connection
    // carries on with the bytes that come later.
    std::string bad(12, '\0');
    bad[0] = 12;
    bad[8] = 5;
    ASSERT_TRUE(tx.sendRaw(bad + frame(translate("<tip v=\"lost\"/>"))));
    // A ping that came in the same read as the bad header is lost with it,
    // so ping again until one is answered.
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(tx.send(translate("<ping/>")));
        answered = tx.next(200ms).has_value();
    }
    ASSERT_TRUE(answered);
    ASSERT_TRUE(tx.send(translate("<tip v=\"after\"/>")));
    auto after = rx.next();
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, "<tip v=\"after\"/>");

    // A body above the cap ends the connection instead of buffering it.
    std::string huge(12, '\0');
    huge[0] = 12;
    uint32_t length = static_cast<uint32_t>(kMaxFrameBodyLength + 1);
    std::memcpy(&huge[4], &length, 4);
    huge[8] = 6;
    ASSERT_TRUE(tx.sendRaw(huge));
    EXPECT_TRUE(tx.closedWithin());
}

TEST_F(Relay, CommonLoginsShareASessionOnlyWithItsPassword)
{
    FakeServer server;
    Client first(port);
    ASSERT_TRUE(first.send(login("mail", "alice", "secret", "127.0.0.1", server.port(), "iq:message")));
    auto auth = server.waitFor("method=\"auth\"");
    ASSERT_TRUE(auth);
    EXPECT_NE(auth->find("<username>alice</username><password>secret</password>"), std::string::npos);

    // Same account, same password: attached, told ok, no new connection.
    Client second(port);
    ASSERT_TRUE(second.send(login("sms", "alice", "secret", "127.0.0.1", server.port(), "message", "false", "9")));
    auto ok = second.next();
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "<iq method=\"auth\" type=\"ok\" id=\"9\" from=\"\"></iq>");
    EXPECT_EQ(server.connections(), 1u);

    // A wrong password is refused with 512 and disconnected; a frame it
    // sends right behind its login never reaches the account's connection.
    Client intruder(port);
    ASSERT_TRUE(intruder.sendRaw(frame(login("sms2", "alice", "guess", "127.0.0.1", server.port(), "message", "false", "5"))
                                 + frame("<message to=\"bob\">leak</message>")));
    auto refused = intruder.next();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("<error>512</error>"), std::string::npos);
    EXPECT_TRUE(intruder.closedWithin());
    // The session's connection takes frames in order: once a later one is
    // there, the intruder's would have been too.
    ASSERT_TRUE(second.send("<message to=\"bob\">after</message>"));
    ASSERT_TRUE(server.waitFor("after"));
    EXPECT_EQ(server.count("leak"), 0u);

    // Server frames go to the clients that registered their root name.
    ASSERT_TRUE(server.push("<message from=\"bob\">hi</message>"));
    EXPECT_EQ(first.next().value_or(""), "<message from=\"bob\">hi</message>");
    EXPECT_EQ(second.next().value_or(""), "<message from=\"bob\">hi</message>");
    ASSERT_TRUE(server.push("<iq type=\"x\"/>"));
    EXPECT_TRUE(first.next());
    EXPECT_FALSE(second.next(150ms)) << "second did not register iq";

    // Client frames other than services go up to the server unchanged.
    ASSERT_TRUE(second.send("<message to=\"bob\">yo</message>"));
    EXPECT_TRUE(server.waitFor("<message to=\"bob\">yo</message>"));
}

TEST_F(Relay, DuplicateCommonLoginIsPreempted)
{
    FakeServer server;
    Client a(port), b(port);
    ASSERT_TRUE(a.send(login("mail", "alice", "pw", "127.0.0.1", server.port(), "iq")));
    ASSERT_TRUE(server.waitFor("method=\"auth\""));
    Client c(port);
    ASSERT_TRUE(c.send(login("mail", "alice", "pw", "127.0.0.1", server.port(), "iq", "false", "8")));
    EXPECT_TRUE(c.next()); // its ok reply
    auto notice = a.next();
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, "<error>523</error>");
    EXPECT_TRUE(a.closedWithin());
}

TEST_F(Relay, ImLoginTakesOverTheSessionAndKeepsCommonClients)
{
    FakeServer server;
    Client im1(port);
    ASSERT_TRUE(im1.send(login("ovikim", "alice", "pw", "127.0.0.1", server.port(), "iq:message", "")));
    ASSERT_TRUE(server.waitFor("type = \"imserver\"")) << "distribute empty asks for the server first";
    ASSERT_TRUE(server.waitFor("method=\"auth\""));
    Client mail(port);
    ASSERT_TRUE(mail.send(login("mail", "alice", "pw", "127.0.0.1", server.port(), "message")));
    ASSERT_TRUE(mail.next()); // ok

    Client im2(port);
    ASSERT_TRUE(im2.send(login("ovikim", "alice", "pw", "127.0.0.1", server.port(), "iq:message", "false")));
    EXPECT_EQ(im1.next().value_or(""), "<error>523</error>");
    EXPECT_TRUE(im1.closedWithin());
    ASSERT_TRUE(server.waitCount("method=\"auth\"", 2)) << "the new connection authenticates";
    // The mail client now rides on the new connection.
    ASSERT_TRUE(server.push("<message>new</message>"));
    EXPECT_EQ(mail.next().value_or(""), "<message>new</message>");
    EXPECT_EQ(im2.next().value_or(""), "<message>new</message>");
}

TEST_F(Relay, KeepAliveGoesToTheServer)
{
    FakeServer server;
    Client a(port);
    ASSERT_TRUE(a.send(login("mail", "alice", "pw", "127.0.0.1", server.port(), "iq")));
    ASSERT_TRUE(server.waitFor("<iq method=\"keepalive\" />"));
}

// Each thread of a flow names itself in the log as it starts: a client's
// receive thread, its down thread once it is sent more than a few frames'
// worth, and a server connection's receive, up and down threads.
TEST_F(Relay, FlowThreadsNameThemselvesInTheLog)
{
    FakeServer server;
    Client a(port);
    ASSERT_TRUE(a.send(login("mail", "alice", "pw", "127.0.0.1", server.port(), "message")));
    ASSERT_TRUE(server.waitFor("method=\"auth\""));
    // Past what a client flow sends on the thread that received it.
    const std::string big(80 * 1024, 'a');
    ASSERT_TRUE(server.push("<message>" + big + "</message>"));
    ASSERT_TRUE(server.push("<message>after</message>"));
    std::optional<std::string> body;
    while ((body = a.next()) && body->find(big) == std::string::npos) {
    }
    ASSERT_TRUE(body) << "the large message never came";
    EXPECT_EQ(a.next().value_or(""), "<message>after</message>");
    brisel::StopRelay();
    const std::string log = logText();
    for (const char* line : {"启动ClientMsgFlow 接受线程:tid = 0x", "启动ClientMsgFlow下行数据线程:tid = 0x",
                             "启动ServerMsgFlow 接受线程 tid = 0x", "启动ServerMsgFlow 上行数据线程 tid = 0x",
                             "启动ServerMsgFlow 下行数据线程 tid = 0x"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(Relay, ServerLossDisconnectsItsClients)
{
    FakeServer server;
    Client a(port);
    ASSERT_TRUE(a.send(login("mail", "alice", "pw", "127.0.0.1", server.port(), "iq")));
    ASSERT_TRUE(server.waitFor("method=\"auth\""));
    server.dropAll();
    EXPECT_TRUE(a.closedWithin());
}

// A server that cannot be reached closes the login; the log says why: the
// resolver's code for a name that does not resolve to an IPv4 address
// (and no connection is tried), the connect error for an address that refuses.
TEST_F(Relay, LoginToAnUnreachableServerIsClosed)
{
    uint16_t dead = testsupport::FreePort();
    Client a(port);
    ASSERT_TRUE(a.send(login("mail", "alice", "pw", "127.0.0.1", dead, "iq")));
    EXPECT_TRUE(a.closedWithin());
    Client b(port);
    ASSERT_TRUE(b.send(login("mail", "bob", "pw", "no-such-host.invalid", dead, "iq")));
    EXPECT_TRUE(b.closedWithin());
    // Servers are reached over IPv4: an IPv6 address is no address to try.
    Client c(port);
    ASSERT_TRUE(c.send(login("ovikim", "carol", "pw", "::1", dead, "iq")));
    EXPECT_TRUE(c.closedWithin());
    brisel::StopRelay();

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolverError = ::getaddrinfo("no-such-host.invalid", std::to_string(dead).c_str(), &hints, &found);
    ASSERT_NE(resolverError, 0) << "the name resolves on this machine";
    const std::string log = logText();
    EXPECT_NE(log.find("getaddrinfo error,code = " + std::to_string(resolverError) + "\n"), std::string::npos) << log;
    const int noIpv4 = ::getaddrinfo("::1", std::to_string(dead).c_str(), &hints, &found);
    ASSERT_NE(noIpv4, 0);
    EXPECT_NE(log.find("getaddrinfo error,code = " + std::to_string(noIpv4) + "\n"), std::string::npos) << log;
    const std::string refused = "ConnectedTCP error,code = " + std::to_string(ECONNREFUSED);
    const size_t first = log.find(refused);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(refused, first + 1), std::string::npos) << "only the refusing address was tried: " << log;
}

// The port a login names is read as its decimal value: blanks before it, a
// sign and anything after the digits do not matter. A port no address can
// carry is a failed connect, logged with the resolver's code, never a fault of
// the server's address; a port beyond 65535 is not wrapped round.
TEST_F(Relay, LoginPortsAreReadAsDecimalValues)
{
    FakeServer server;
    const std::string p = std::to_string(server.port());
    struct Case {
        std::string port;
        std::string distribute;
        bool signsIn;
    };
    const Case cases[] = {
        {" " + p, "false", true},  {"\t+" + p, "false", true}, {p + "x", "false", true},
        {"+" + p + " 1", "", true}, {"0", "false", false},      {"70000", "false", false},
        {"-" + p, "false", false},  {"port", "false", false},   {"99999999999999999999", "false", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string jid = "user" + std::to_string(n++);
        std::string body = login("mail", jid, "pw", "127.0.0.1", server.port(), "iq", c.distribute);
        const std::string named = "<port>" + p + "</port>";
        body.replace(body.find(named), named.size(), "<port>" + c.port + "</port>");
        Client client(port);
        ASSERT_TRUE(client.send(body));
        if (c.signsIn)
            EXPECT_TRUE(server.waitFor("<username>" + jid + "</username>")) << "port text '" << c.port << "'";
        else
            EXPECT_TRUE(client.closedWithin()) << "port text '" << c.port << "'";
    }
    brisel::StopRelay();
    const std::string log = logText();
    EXPECT_EQ(log.find("CreateSerSock"), std::string::npos) << log;
    EXPECT_NE(log.find("ConnectedTCP error,code = " + std::to_string(ECONNREFUSED)), std::string::npos) << log;
    const std::string service = "getaddrinfo error,code = " + std::to_string(EAI_SERVICE) + "\n";
    size_t refusals = 0;
    for (size_t at = log.find(service); at != std::string::npos; at = log.find(service, at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 3u) << "70000, a negative port and one past a long's range: " << log;
}

// An address reply without a type attribute is an answer all the same.
TEST_F(Relay, AnAddressReplyWithoutATypeIsTaken)
{
    FakeServer server;
    server.replyWithoutType();
    Client a(port);
    ASSERT_TRUE(a.send(login("mail", "alice", "pw", "127.0.0.1", server.port(), "iq", "")));
    ASSERT_TRUE(server.waitFor("type = \"imserver\""));
    EXPECT_TRUE(server.waitFor("<username>alice</username>"));
}

// A common-kind login whose ip has fewer than 7 characters stays purely
// local, port or not: shorthand such as "127.1" is not looked up as an
// address. A name that resolves to a whole dotted address reaches its server.
TEST_F(Relay, AShortIpKeepsACommonLoginLocal)
{
    FakeServer server;
    for (const std::string ip : {"", "127.1", "0"}) {
        Client local(port);
        ASSERT_TRUE(local.send(login("mail", "short" + ip, "pw", ip, server.port(), "sync")));
        EXPECT_TRUE(local.sync()) << "ip '" << ip << "'";
    }
    Client named(port);
    ASSERT_TRUE(named.send(login("mail", "named", "pw", "localhost", server.port(), "iq")));
    EXPECT_TRUE(server.waitFor("<username>named</username>"));
    brisel::StopRelay();
    EXPECT_EQ(server.count("<username>short"), 0u);
    const std::string log = logText();
    const std::string opened = "启动ServerFlow";
    const size_t first = log.find(opened);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(opened, first + 1), std::string::npos) << "only the named login connects: " << log;
}

// A login field is its element's whole text content: text inside nested
// elements and CDATA sections counts, in document order.
TEST_F(Relay, LoginFieldsAreTheirElementsTextContent)
{
    FakeServer server;
    std::string body = login("mail", "JID", "PWD", "127.0.0.1", server.port(), "iq");
    body.replace(body.find("JID"), 3, "al<b>i<i/></b>ce");
    body.replace(body.find("PWD"), 3, "<![CDATA[s&]]>ec<x>r</x>et");
    Client a(port);
    ASSERT_TRUE(a.send(body));
    EXPECT_TRUE(server.waitFor("<username>alice</username><password>s&amp;ecret</password>"));
}

// A relay that could not listen says so, and its stop is still logged.
TEST(RelayStart, ATakenPortIsLoggedAndTheStopStillSaysSo)
{
    platform::UniqueFd taken = platform::ListenTcp("127.0.0.1", 0);
    ASSERT_TRUE(taken);
    const std::string logPath = std::string(std::getenv("OVIK_HOME")) + "/Brisel-taken-port.txt";
    std::remove(logPath.c_str());
    brisel::RelayOptions options;
    options.port = platform::LocalPort(taken.get());
    options.logPath = logPath;
    EXPECT_FALSE(brisel::StartRelay(options));
    brisel::StopRelay();
    std::ifstream in(logPath);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t bindFailed = log.find("CMsgServer::MakeServerSocket bind失败.\n");
    const size_t stopped = log.find("停止IM SERVECES 消息流服务器！\n");
    ASSERT_NE(bindFailed, std::string::npos) << log;
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(bindFailed, stopped);
}

// A client whose connection is reset: the receive fails, and the log names
// the error and the connection it ends, the one the stop names.
TEST_F(Relay, AClientsFailedReceiveIsLoggedWithItsSocket)
{
    auto a = std::make_unique<Client>(port);
    ASSERT_TRUE(a->connected());
    localLogin(*a, "tip", "tip", "zqreset");
    // The log is watched before the reset, so no write of it is missed.
    platform::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    ASSERT_GE(::inotify_add_watch(watch.get(), logPath.c_str(), IN_MODIFY), 0);
    // Closing with a zero linger resets the connection instead of ending it.
    linger reset{1, 0};
    ASSERT_EQ(::setsockopt(a->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    a.reset();
    const std::regex line("CClientMsgFlow::RecvThread->recv\\(\\) error code = ([0-9]+),sock  = ([0-9]+),"
                          "准备停止此客户端流！\n");
    // The receive thread's lines may reach the log before or after the
    // stop's: both are waited for.
    std::string log, code, sock;
    const auto bothLogged = [&] {
        log = logText();
        std::smatch found;
        if (!std::regex_search(log, found, line))
            return false;
        code = found[1].str();
        sock = found[2].str();
        return log.find("开始停止流管理器->sock= " + sock + ".") != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
    while (!bothLogged() && std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (platform::PollFd(watch.get(), POLLIN, left) > 0) {
            char events[4096];
            [[maybe_unused]] ssize_t n = ::read(watch.get(), events, sizeof events);
        }
    }
    ASSERT_FALSE(code.empty()) << log;
    EXPECT_EQ(code, std::to_string(ECONNRESET));
    EXPECT_NE(log.find("开始停止流管理器->sock= " + sock + "."), std::string::npos)
        << "the line names the connection that is stopped: " << log;
}

TEST_F(Relay, SecretsNeverReachTheLogAndValuesAreEscaped)
{
    FakeServer server;
    Client a(port);
    ASSERT_TRUE(a.send(login("mail", "a&lt;b", "TopSecret1", "127.0.0.1", server.port(), "iq")));
    auto auth = server.waitFor("method=\"auth\"");
    ASSERT_TRUE(auth);
    EXPECT_NE(auth->find("<username>a&lt;b</username>"), std::string::npos) << *auth;
    brisel::StopRelay();
    std::string log = logText();
    EXPECT_NE(log.find("client -> service"), std::string::npos);
    EXPECT_EQ(log.find("TopSecret1"), std::string::npos);
}

TEST(RelayLog, RedactionAndSplitting)
{
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"<a><pwd>x</pwd></a>", "<a><pwd>***</pwd></a>"},
        {"<iq><password>p&amp;q</password></iq>", "<iq><password>***</password></iq>"},
        {"<s><sso><iq><password>z</password></iq></sso></s>", "<s><sso>***</sso></s>"},
        {"<a><PWD>x</PWD><pwdx>kept</pwdx></a>", "<a><PWD>***</PWD><pwdx>kept</pwdx></a>"},
        {"<a><pwd/><b>1</b></a>", "<a><pwd/><b>1</b></a>"},
        {"<a><pwd>cut off", "<a><pwd>***"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(brisel::RedactSecrets(row.in), row.out) << row.in;

    EXPECT_EQ(brisel::SplitText(L"iq::message", L":"), (std::vector<std::wstring>{L"iq", L"message"}));
    EXPECT_TRUE(brisel::SplitText(L":::", L":").empty());
}

TEST(RelayLog, TrimKeepsTheLastFourMiB)
{
    std::string path = std::string(std::getenv("OVIK_HOME")) + "/trim.txt";
    const size_t fourMiB = 4u << 20;
    {
        std::ofstream out(path, std::ios::binary);
        std::string chunk(1u << 20, 'a');
        out << chunk << std::string(fourMiB - 1, 'b') << 'z';
    }
    EXPECT_EQ(brisel::TrimLogFile(path), 0);
    {
        std::ifstream in(path, std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, std::string(fourMiB - 1, 'b') + 'z');
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << std::string(fourMiB - 1, 'c');
    }
    EXPECT_EQ(brisel::TrimLogFile(path), 2);
    // The side file is made whether or not the log is cut.
    struct stat st {};
    EXPECT_EQ(::stat((path + ".ovik").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

// A copy that cannot be written whole (here the side file leads to a full
// device) leaves the log as it was, and the unfinished side file goes.
TEST(RelayLog, ATrimThatCannotBeWrittenLeavesTheLogAsItWas)
{
    const std::string path = std::string(std::getenv("OVIK_HOME")) + "/trim-full.txt";
    const std::string side = path + ".ovik";
    const size_t fiveMiB = 5u << 20;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << std::string(fiveMiB, 'a');
    }
    std::remove(side.c_str());
    ASSERT_EQ(::symlink("/dev/full", side.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(brisel::TrimLogFile(path), 1);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(static_cast<size_t>(st.st_size), fiveMiB);
    EXPECT_NE(::lstat(side.c_str(), &st), 0);
}

TEST(RelayLog, RollsOverWhileRunningAndStaysTheUsersOnly)
{
    const std::string path = std::string(std::getenv("OVIK_HOME")) + "/roll.txt";
    const std::string previous = std::string(std::getenv("OVIK_HOME")) + "/roll.1.txt";
    EXPECT_EQ(brisel::PreviousLogPath("/p/Brisel.txt"), "/p/Brisel.1.txt");
    EXPECT_EQ(brisel::PreviousLogPath("/p.d/log"), "/p.d/log.1");
    const size_t fourMiB = 4u << 20;
    auto modeOf = [](const std::string& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
        return st.st_mode & 07777;
    };
    mode_t oldMask = ::umask(022);
    std::remove(previous.c_str());
    // A file an earlier version left readable, over the trim size: the trim
    // at start and the file it leaves are private too.
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << std::string(fourMiB + 100, 'o') << '\n';
    }
    ::chmod(path.c_str(), 0644);
    brisel::OpenRelayLog(path);
    EXPECT_EQ(modeOf(path), 0600u);

    // Some 10 MiB of lines: two roll-overs; the older previous file is replaced.
    const std::string filler(400, 'f');
    const int lines = 25000;
    for (int i = 0; i < lines; ++i)
        brisel::WriteLog("line %d %s\n", i, filler.c_str());
    brisel::CloseRelayLog();
    ::umask(oldMask);

    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(previous), 0600u);
    std::ifstream olderIn(previous, std::ios::binary), currentIn(path, std::ios::binary);
    std::string older((std::istreambuf_iterator<char>(olderIn)), std::istreambuf_iterator<char>());
    std::string current((std::istreambuf_iterator<char>(currentIn)), std::istreambuf_iterator<char>());
    EXPECT_LE(older.size(), fourMiB);
    EXPECT_LE(current.size(), fourMiB);
    EXPECT_GT(older.size() + current.size(), fourMiB);
    // Together they hold whole lines, in order, without a gap, up to the last.
    std::istringstream both(older + current);
    std::string line;
    int expected = -1;
    while (std::getline(both, line)) {
        size_t at = line.find(" line ");
        ASSERT_NE(at, std::string::npos) << line.substr(0, 80);
        int number = std::stoi(line.substr(at + 6));
        if (expected >= 0) {
            ASSERT_EQ(number, expected);
        }
        expected = number + 1;
        EXPECT_EQ(line.size(), at + 6 + std::to_string(number).size() + 1 + filler.size());
    }
    EXPECT_EQ(expected, lines);
    std::remove(path.c_str());
    std::remove(previous.c_str());
}

// What a packet line of the test below holds after its time prefix.
std::string packetLine(int thread, int n, bool secret)
{
    const std::string filler(static_cast<size_t>(n % 200), 'f');
    return "pkt " + std::to_string(thread) + " \n <m t=\"" + std::to_string(thread) + "\" n=\"" + std::to_string(n) +
           "\"><pwd>" + (secret ? "s" + std::to_string(n) : "***") + "</pwd>" + filler + "</m>\n";
}

// True when `text` at `at` starts with a time prefix and its blank.
bool stampAt(const std::string& text, size_t at)
{
    static const char pattern[] = "dddd-dd-dd:dd-dd-dd ";
    if (at + sizeof pattern - 1 > text.size())
        return false;
    for (size_t i = 0; i + 1 < sizeof pattern; ++i) {
        const char c = text[at + i];
        if (pattern[i] == 'd' ? (c < '0' || c > '9') : c != pattern[i])
            return false;
    }
    return true;
}

// Several threads log packet lines at once, some gathering them in a
// deferral, some one line or a few at a time, more than one file holds:
// every line is written, whole, with its secret hidden, each thread's in
// the order it logged them, and each file starts and ends with a whole line.
// A line logged while a deferral pauses comes after the lines gathered
// before and before those gathered after. A line longer than 500 characters
// is cut to 500.
TEST(RelayLog, EveryPacketLineIsWrittenWholeAndInOrder)
{
    const std::string path = std::string(std::getenv("OVIK_HOME")) + "/every.txt";
    const std::string previous = brisel::PreviousLogPath(path);
    std::remove(path.c_str());
    std::remove(previous.c_str());
    brisel::OpenRelayLog(path);
    constexpr int kThreads = 4;
    constexpr int kLines = 9000;
    auto logLines = [](int t) {
        std::unique_ptr<brisel::LogDeferral> deferral;
        if (t < 2)
            deferral = std::make_unique<brisel::LogDeferral>();
        const std::string label = std::to_string(t);
        const size_t group = t % 2 == 0 ? 1 : 3;
        for (int n = 0; n < kLines;) {
            if (t == 0 && n == kLines / 2) {
                deferral->Pause();
                brisel::WriteLog("event while paused\n");
                deferral->Resume();
            }
            std::vector<std::string> packets;
            for (size_t i = 0; i < group && n < kLines; ++i, ++n) {
                std::string line = packetLine(t, n, true);
                packets.push_back(line.substr(line.find('<'), line.size() - 1 - line.find('<')));
            }
            if (packets.size() == 1) {
                brisel::LogPacket({"pkt ", label, " \n "}, packets[0], "\n");
            } else {
                std::vector<std::string_view> views(packets.begin(), packets.end());
                brisel::LogPackets({"pkt ", label, " \n "}, views, "\n");
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(logLines, t);
    for (std::thread& thread : threads)
        thread.join();
    brisel::LogPacket({"long "}, std::string(600, 'x'), "\n");
    brisel::WriteLog("after the long line\n");
    brisel::CloseRelayLog();

    int next[kThreads] = {};
    int beforeEvent = -1;
    bool longLineSeen = false;
    for (const std::string& file : {previous, path}) {
        SCOPED_TRACE(file);
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty());
        EXPECT_LE(text.size(), 4u << 20);
        size_t at = 0;
        while (at < text.size()) {
            ASSERT_TRUE(stampAt(text, at)) << "at byte " << at << ": " << text.substr(at, 60);
            at += 20;
            if (text.compare(at, 4, "pkt ") == 0) {
                const int t = text[at + 4] - '0';
                ASSERT_TRUE(t >= 0 && t < kThreads && next[t] < kLines) << text.substr(at, 60);
                const std::string expected = packetLine(t, next[t], false);
                ASSERT_EQ(text.compare(at, expected.size(), expected), 0)
                    << "expected " << expected << "found " << text.substr(at, expected.size());
                at += expected.size();
                ++next[t];
            } else if (text.compare(at, 19, "event while paused\n") == 0) {
                beforeEvent = next[0];
                at += 19;
            } else if (text.compare(at, 5, "long ") == 0) {
                // The message part is cut to 500 characters, its line break with it.
                ASSERT_EQ(text.compare(at, 500, "long " + std::string(495, 'x')), 0);
                at += 500;
                longLineSeen = true;
            } else {
                const size_t end = text.find('\n', at);
                ASSERT_NE(end, std::string::npos) << text.substr(at, 60);
                at = end + 1; // the log's own lines
            }
        }
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLines) << "thread " << t;
    EXPECT_EQ(beforeEvent, kLines / 2);
    EXPECT_TRUE(longLineSeen);
    std::remove(path.c_str());
    std::remove(previous.c_str());
}

// A log sent to something other than a file of its own (here a pipe; /dev/null
// in a benchmark) gets every line and is never renamed away for a roll-over,
// however much is written.
TEST(RelayLog, ALogThatIsNotARegularFileIsNeverRolledOver)
{
    const std::string path = std::string(std::getenv("OVIK_HOME")) + "/pipe.txt";
    const std::string previous = brisel::PreviousLogPath(path);
    std::remove(path.c_str());
    std::remove(previous.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Reader and writer at once, so neither the trim nor the log waits to open it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string last = "the last line\n";
    std::string received;
    std::thread drain([&] {
        char buf[65536];
        // A generous bound only a lost line reaches.
        while (received.find(last) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return;
            received.append(buf, static_cast<size_t>(n));
        }
    });
    brisel::OpenRelayLog(path);
    const std::string filler(400, 'f');
    const int lines = 12000; // some 5 MiB
    for (int i = 0; i < lines; ++i)
        brisel::WriteLog("line %d %s\n", i, filler.c_str());
    brisel::WriteLog("%s", last.c_str());
    brisel::CloseRelayLog();
    drain.join();
    ::close(fd);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_NE(::stat(previous.c_str(), &st), 0) << "renamed for a roll-over";
    EXPECT_GT(received.size(), 4u << 20);
    EXPECT_NE(received.find("line 11999 "), std::string::npos);
    EXPECT_NE(received.find(last), std::string::npos);
    std::remove(path.c_str());
    std::remove(previous.c_str());
}
