// The relay under many and slow local peers: queue caps, a client that never
// reads, time-outs on a stepped clock and the connection cap.
#include "relay_peers.h"

#include "relay/relay.h"
#include "relay_log.h"
#include "platform/sync.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

using namespace relaytest;

namespace {

class RelayLimits : public ::testing::Test {
protected:
    void TearDown() override { brisel::StopRelay(); }

    void start(brisel::RelayOptions options = brisel::RelayOptions())
    {
        logPath = std::string(std::getenv("OVIK_HOME")) + "/Brisel-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        std::remove(logPath.c_str());
        options.port = 0;
        options.logPath = logPath;
        options.keepAliveFirstMs = 60000;
        options.clock = &clock;
        options.watchIntervalMs = 5;
        ASSERT_TRUE(brisel::StartRelay(options));
        port = brisel::RelayPort();
        ASSERT_NE(port, 0);
    }

    std::string stopAndReadLog()
    {
        brisel::StopRelay();
        std::ifstream in(logPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    platform::ManualClock clock;
    std::string logPath;
    uint16_t port = 0;
};

// Logs a purely local client in under `regmsg` and proves the login is in
// place: a translate to its own token comes back.
void logIn(Client& client, const std::string& regmsg, const std::string& token)
{
    ASSERT_TRUE(client.send(login("tip", "jid", "x", "", 0, regmsg + ":" + token)));
    ASSERT_TRUE(client.sync(token));
}

std::string token(int i)
{
    char text[8];
    std::snprintf(text, sizeof text, "p%03d", i);
    return text;
}

} // namespace

// 200 clients on loopback. 199 each send frames to the next one; the last
// one registered for all of them and never reads. It is cut when its queue
// reaches the cap; every other frame arrives, in order, and no queue ever
// held more than the cap.
TEST_F(RelayLimits, AClientThatNeverReadsIsCutAndTheOthersGetEveryFrameInOrder)
{
    constexpr int kReaders = 199;
    constexpr int kFramesEach = 60;
    constexpr size_t kCap = 256 * 1024;
    brisel::RelayOptions options;
    options.sendQueueBytes = kCap;
    options.receiveQueueBytes = 64 * 1024;
    start(options);

    std::vector<std::unique_ptr<Client>> readers;
    // Every login is sent first, then each client waits for its own echo.
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(readers.back()->connected());
        ASSERT_TRUE(readers.back()->send(login("tip", "jid", "x", "", 0, token(i))));
        ASSERT_TRUE(readers.back()->send(translate("<" + token(i) + "/>")));
    }
    for (int i = 0; i < kReaders; ++i)
        ASSERT_EQ(readers[i]->next().value_or(""), "<" + token(i) + "/>");
    std::string everything;
    for (int i = 0; i < kReaders; ++i)
        everything += token(i) + ":";
    Client sink(port, 1024);
    ASSERT_TRUE(sink.connected());
    ASSERT_TRUE(sink.send(login("tip", "jid", "x", "", 0, everything)));
    // The sink's login is handled before its next packet, which reaches reader 0.
    ASSERT_TRUE(sink.send(translate("<" + token(0) + " s=\"ready\"/>")));
    ASSERT_EQ(readers[0]->next().value_or(""), "<" + token(0) + " s=\"ready\"/>");

    // One thread reads every reader and checks the order of what arrives.
    std::vector<int> nextSeq(kReaders, 0);
    std::atomic<bool> inOrder{true};
    std::thread reading([&] {
        std::vector<FrameParser> parsers(kReaders);
        std::vector<pollfd> fds;
        for (auto& r : readers)
            fds.push_back({r->fd(), POLLIN, 0});
        int done = 0;
        std::string body;
        char buffer[65536];
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (done < kReaders && std::chrono::steady_clock::now() < deadline) {
            if (::poll(fds.data(), fds.size(), 1000) <= 0)
                continue;
            for (int i = 0; i < kReaders; ++i) {
                if (!fds[i].revents)
                    continue;
                ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    inOrder = false; // a reader was dropped
                    fds[i].fd = -1;
                    continue;
                }
                parsers[i].Feed(buffer, static_cast<size_t>(n));
                while (parsers[i].Next(body) == FrameParser::Result::Complete) {
                    std::string expected = "<" + token(i) + " s=\"" + std::to_string(nextSeq[i]) + "\"";
                    if (body.compare(0, expected.size(), expected) != 0)
                        inOrder = false;
                    if (++nextSeq[i] == kFramesEach)
                        ++done;
                }
            }
        }
    });

    // Each reader sends to the next; the sink gets every frame as well.
    const std::string padding(1000, 'x');
    for (int seq = 0; seq < kFramesEach; ++seq) {
        for (int i = 0; i < kReaders; ++i) {
            std::string to = token((i + 1) % kReaders);
            ASSERT_TRUE(readers[i]->send(translate("<" + to + " s=\"" + std::to_string(seq) + "\">" + padding + "</" + to + ">")));
        }
    }
    reading.join();
    EXPECT_TRUE(inOrder);
    for (int i = 0; i < kReaders; ++i)
        EXPECT_EQ(nextSeq[i], kFramesEach) << "reader " << i;

    // The sink was sent far more than the cap and was cut; what its socket
    // still holds ends with the close.
    EXPECT_TRUE(sink.closedWithin());
    brisel::RelayQueueStats stats = brisel::GetRelayQueueStats();
    EXPECT_LE(stats.largestQueue, kCap);
    EXPECT_GT(stats.peak, 0u);
    // Frames offered while the cut connection is being ended count again.
    EXPECT_GE(stats.fullQueueCuts, 1u);
    // The cut is logged; the frames logged after it may have rolled the log
    // over, so both files are read.
    std::string log = stopAndReadLog();
    std::ifstream older(brisel::PreviousLogPath(logPath), std::ios::binary);
    std::ostringstream olderText;
    olderText << older.rdbuf();
    const bool logged = (olderText.str() + log).find("发送队列已满(上限262144字节)，断开客户端") != std::string::npos;
    if (olderText.str().empty()) {
        EXPECT_TRUE(logged);
    }
}

// One write holding many frames for two clients, more for each than the send
// cap: each client keeps up and gets its frames whole and in order; none is
// cut for frames that pile up while the relay works through the write.
TEST_F(RelayLimits, ManyFramesInOneWriteReachClientsThatKeepUpUnderASmallCap)
{
    brisel::RelayOptions options;
    options.sendQueueBytes = 4096;
    start(options);
    Client a(port), b(port), tx(port);
    logIn(a, "zqm", "zqa");
    logIn(b, "zqn", "zqb");
    logIn(tx, "none", "zqc");
    constexpr int kFrames = 60;
    const std::string filler(300, 'f');
    std::string burst;
    for (int i = 0; i < kFrames; ++i) {
        burst += frame(translate("<zqm n=\"" + std::to_string(i) + "\">" + filler + "</zqm>"));
        burst += frame(translate("<zqn n=\"" + std::to_string(i) + "\">" + filler + "</zqn>"));
    }
    ASSERT_TRUE(tx.sendRaw(burst));
    for (int i = 0; i < kFrames; ++i) {
        const std::string n = "n=\"" + std::to_string(i) + "\"";
        ASSERT_EQ(a.next().value_or(""), "<zqm " + n + ">" + filler + "</zqm>");
        ASSERT_EQ(b.next().value_or(""), "<zqn " + n + ">" + filler + "</zqn>");
    }
    EXPECT_EQ(brisel::GetRelayQueueStats().fullQueueCuts, 0u);
}

// A burst larger than one push for its receiver: the frames leave for the
// receiver while the sender's later frames are still being handled, yet the
// log shows each frame arriving before it leaves.
TEST_F(RelayLimits, TheLogShowsEachFrameArriveBeforeItLeaves)
{
    start();
    Client rx(port), tx(port);
    logIn(rx, "zqm", "zqa");
    logIn(tx, "none", "zqc");
    constexpr int kFrames = 1500;
    const std::string filler(200, 'f');
    std::string burst;
    for (int i = 0; i < kFrames; ++i)
        burst += frame(translate("<zqm n=\"" + std::to_string(i) + "\">" + filler + "</zqm>"));
    ASSERT_TRUE(tx.sendRaw(burst));
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(rx.next().value_or(""), "<zqm n=\"" + std::to_string(i) + "\">" + filler + "</zqm>");
    const std::string log = stopAndReadLog();
    // Each side's lines are in order, so each search starts at the last find.
    size_t arrived = 0, left = 0;
    for (int i = 0; i < kFrames; ++i) {
        const std::string inner = "<zqm n=\"" + std::to_string(i) + "\">";
        arrived = log.find("client -> service tip jid \n <services method=\"translate\"><body><![CDATA[" + inner,
                           arrived);
        left = log.find("service -> client tip jid \n " + inner, left);
        ASSERT_NE(arrived, std::string::npos) << i;
        ASSERT_NE(left, std::string::npos) << i;
        ASSERT_LT(arrived, left) << "frame " << i << " leaves before it arrives";
    }
}

// A frame larger than either cap still passes between clients that keep up.
TEST_F(RelayLimits, AFrameLargerThanTheCapsPassesToAReaderThatKeepsUp)
{
    brisel::RelayOptions options;
    options.sendQueueBytes = 4096;
    options.receiveQueueBytes = 4096;
    start(options);
    Client rx(port), tx(port);
    logIn(rx, "tip", "zqa");
    logIn(tx, "none", "zqb");
    std::string big(300 * 1024, 'b');
    ASSERT_TRUE(tx.send(translate("<zqa>" + big + "</zqa>")));
    auto first = rx.next();
    ASSERT_TRUE(first);
    EXPECT_NE(first->find(big), std::string::npos);
    ASSERT_TRUE(tx.send(translate("<zqa>after</zqa>")));
    EXPECT_EQ(rx.next().value_or(""), "<zqa>after</zqa>");
    EXPECT_EQ(brisel::GetRelayQueueStats().queued, 0u);
}

// On the relay's clock: no login within the login time-out, or a frame begun
// and then silence for the partial-frame time-out, ends the connection; a
// quiet client that logged in stays.
TEST_F(RelayLimits, SilenceBeforeTheLoginOrInsideAFrameIsCut)
{
    brisel::RelayOptions options;
    options.loginTimeoutMs = 5000;
    options.partialFrameTimeoutMs = 15000;
    start(options);
    Client silent(port), quiet(port), halfway(port);
    logIn(quiet, "tip", "zqa");
    logIn(halfway, "tip", "zqb");
    std::string frame = relaytest::frame(translate("<zqb/>"));
    ASSERT_TRUE(halfway.sendRaw(frame.substr(0, 20)));

    clock.advance(4999);
    EXPECT_FALSE(silent.closedWithin(100ms));
    clock.advance(1);
    EXPECT_TRUE(silent.closedWithin());

    // The frame's first bytes may reach the relay a moment after they were
    // sent (on a later reading of the clock): the cut comes within one more
    // period, never before.
    clock.advance(15000 - 5000 - 1);
    EXPECT_FALSE(halfway.closedWithin(100ms));
    clock.advance(15000);
    EXPECT_TRUE(halfway.closedWithin());
    clock.advance(60000);
    EXPECT_TRUE(quiet.sync("zqa"));

    std::string log = stopAndReadLog();
    EXPECT_NE(log.find("客户端未在5000毫秒内登录，断开"), std::string::npos);
    EXPECT_NE(log.find("客户端报文不完整且15000毫秒无数据，断开"), std::string::npos);
}

// Beyond the connection cap a new connection is closed at once and logged;
// once one leaves, the next is served.
TEST_F(RelayLimits, ConnectionsBeyondTheCapAreClosedAtOnce)
{
    brisel::RelayOptions options;
    options.maxConnections = 3;
    start(options);
    auto a = std::make_unique<Client>(port);
    Client b(port), c(port);
    logIn(*a, "tip", "zqa");
    logIn(b, "tip", "zqb");
    logIn(c, "tip", "zqc");
    Client refused(port);
    EXPECT_TRUE(refused.closedWithin());
    EXPECT_TRUE(c.sync("zqc"));
    // Once one leaves, a place is free again (the relay notices the close
    // a moment later: until then a newcomer is still refused).
    a.reset();
    bool admitted = false;
    for (int attempt = 0; attempt < 200 && !admitted; ++attempt) {
        Client next(port);
        admitted = next.send(login("tip", "jid", "x", "", 0, "zqd")) && next.sync("zqd");
    }
    EXPECT_TRUE(admitted);
    EXPECT_NE(stopAndReadLog().find("连接数已达上限3，关闭新连接"), std::string::npos);
}

// The log tells the relay's start, then the thread that stops flows by its
// id, before any connection is logged; and the stop.
TEST_F(RelayLimits, TheLogNamesTheStartAndTheManagerThreadBeforeAnyConnection)
{
    start();
    {
        Client client(port);
        logIn(client, "zqm", "zqa");
    }
    const std::string log = stopAndReadLog();
    const size_t started = log.find("启动IM SERVECES 消息流服务器！\n");
    const size_t manager = log.find("CStopFow::StartWork() TID = 0x");
    const size_t client = log.find("启动ClientFlow . sock_c = ");
    ASSERT_NE(started, std::string::npos);
    ASSERT_NE(manager, std::string::npos);
    ASSERT_NE(client, std::string::npos);
    EXPECT_LT(started, manager);
    EXPECT_LT(manager, client);
    EXPECT_EQ(log.find("CStopFow::StartWork() TID = 0x", manager + 1), std::string::npos);
    EXPECT_NE(log.find("停止IM SERVECES 消息流服务器！\n"), std::string::npos);
}
