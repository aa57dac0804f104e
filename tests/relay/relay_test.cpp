#include "relay_peers.h"

#include "relay/relay.h"
#include "relay_log.h"
#include "relay_server.h"
#include "platform/sync.h"
#include "testsupport/ports.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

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
    bool answered = false;
    for (int i = 0; i < 20 && !answered; ++i) {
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

    // A wrong password is refused with 512 and disconnected.
    Client intruder(port);
    ASSERT_TRUE(intruder.send(login("sms2", "alice", "guess", "127.0.0.1", server.port(), "message", "false", "5")));
    auto refused = intruder.next();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("<error>512</error>"), std::string::npos);
    EXPECT_TRUE(intruder.closedWithin());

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

TEST_F(Relay, ServerLossDisconnectsItsClients)
{
    FakeServer server;
    Client a(port);
    ASSERT_TRUE(a.send(login("mail", "alice", "pw", "127.0.0.1", server.port(), "iq")));
    ASSERT_TRUE(server.waitFor("method=\"auth\""));
    server.dropAll();
    EXPECT_TRUE(a.closedWithin());
}

TEST_F(Relay, LoginToAnUnreachableServerIsClosed)
{
    uint16_t dead = testsupport::FreePort();
    Client a(port);
    ASSERT_TRUE(a.send(login("mail", "alice", "pw", "127.0.0.1", dead, "iq")));
    EXPECT_TRUE(a.closedWithin());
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
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<size_t>(in.tellg()), fourMiB);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << std::string(fourMiB - 1, 'c');
    }
    EXPECT_EQ(brisel::TrimLogFile(path), 2);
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

// Lines that show packets: at most 500 a second, the rest counted in a line
// of their own; other lines are always written. Lines gathered by a
// deferral keep their order with the lines written past it.
TEST(RelayLog, PacketLinesBeyondTheBudgetAreCountedNotWritten)
{
    const std::string path = std::string(std::getenv("OVIK_HOME")) + "/budget.txt";
    std::remove(path.c_str());
    platform::ManualClock clock;
    clock.set(10000);
    brisel::OpenRelayLog(path, &clock);
    {
        brisel::LogDeferral deferral;
        for (int i = 0; i < 300; ++i)
            brisel::LogPacket({"pkt "}, "<m n=\"" + std::to_string(i) + "\"/>", "\n");
        deferral.Pause();
        brisel::WriteLog("event while paused\n");
        deferral.Resume();
        for (int i = 300; i < 620; ++i)
            brisel::LogPacket({"pkt "}, "<m n=\"" + std::to_string(i) + "\"/>", "\n");
        brisel::WriteLog("event beyond the budget\n");
    }
    clock.advance(1000);
    brisel::LogText({"pkt next second\n"});
    brisel::CloseRelayLog();

    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::vector<int> packets;
    size_t omitted = 0;
    std::vector<std::string> events;
    size_t packetsBeforePause = 0;
    while (std::getline(in, line)) {
        if (line.find("event while paused") != std::string::npos)
            packetsBeforePause = packets.size();
        if (size_t at = line.find("pkt <m n=\""); at != std::string::npos)
            packets.push_back(std::stoi(line.substr(at + 10)));
        else if (size_t at = line.find("报文日志过多，"); at != std::string::npos)
            omitted += std::stoul(line.substr(at + std::strlen("报文日志过多，")));
        else if (line.find("event") != std::string::npos || line.find("pkt next") != std::string::npos)
            events.push_back(line.substr(line.find(' ') + 1));
    }
    ASSERT_EQ(packets.size(), 500u);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(packets[static_cast<size_t>(i)], i);
    EXPECT_EQ(omitted, 120u);
    EXPECT_EQ(packetsBeforePause, 300u);
    EXPECT_EQ(events, (std::vector<std::string>{"event while paused", "event beyond the budget", "pkt next second"}));
    std::remove(path.c_str());
}
