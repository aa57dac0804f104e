// The session end to end over loopback against the scripted IM server:
// frames cut across reads, bad headers, dispatch by root element and id,
// sending, keep-alive and connection loss.
#include "session_support.h"

#include "imtest/scripted_server.h"
#include "module/request.h"
#include "platform/result_registry.h"
#include "testsupport/waits.h"

#include <atomic>
#include <cerrno>
#include <climits>

#include <poll.h>
#include <sys/socket.h>

using namespace sessiontest;
using imtest::Expect;
using imtest::ScriptedServer;

namespace {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        platform::UnRegAllResult();
        ASSERT_EQ(host.m_socket.Start(), 0);
        ASSERT_TRUE(host.m_socket.ConnectServer(L"127.0.0.1", server.port()));
        ASSERT_TRUE(host.connected.waitFor(1));
        ASSERT_TRUE(server.waitForClient());
    }
    void TearDown() override { platform::UnRegAllResult(); }

    CC2SSession& session() { return *host.m_socket.session(); }
    bool waitBuffered(size_t n) { return PumpUntil([&] { return session().Buffered() == n; }); }

    ScriptedServer server;
    TestHost host;
    Recorder replies;
};

TEST_F(SessionTest, FramesCutAcrossReadsReachTheirHandlersInOrder)
{
    RegIQResult(201, Recording(replies, "iq"));
    RegIQResult(202, Recording(replies, "iq"));
    RegIQResult(203, Recording(replies, "iq"));

    // Two frames in one write.
    ASSERT_TRUE(server.sendMerged({"<iq type=\"ok\" id=\"201\"/>", "<iq type=\"ok\" id=\"202\"/>"}));
    ASSERT_TRUE(replies.waitFor(2));

    // One frame over three reads: nothing is dispatched before the last part.
    const std::string frame = BuildFrame("<iq type=\"ok\" id=\"203\"><item name=\"一二三\"/></iq>");
    const auto parts = ScriptedServer::Split(frame, 3);
    ASSERT_EQ(parts.size(), 3u);
    ASSERT_TRUE(server.sendRaw(parts[0]));
    ASSERT_TRUE(waitBuffered(parts[0].size()));
    ASSERT_TRUE(server.sendRaw(parts[1]));
    ASSERT_TRUE(waitBuffered(parts[0].size() + parts[1].size()));
    EXPECT_EQ(replies.size(), 2u);
    ASSERT_TRUE(server.sendRaw(parts[2]));
    ASSERT_TRUE(replies.waitFor(3));
    EXPECT_EQ(replies.items(), (std::vector<std::string>{"iq:201", "iq:202", "iq:203"}));
}

// A reply of megabytes (the statuses of a large organisation) with small
// frames right behind it in the same write: the socket is read past its
// per-event bound over several events, and every frame reaches its handler
// whole and in order.
TEST_F(SessionTest, AFrameOfMegabytesAndTheFramesBehindItArriveWholeAndInOrder)
{
    std::string big = "<iq type=\"ok\" id=\"211\">";
    constexpr int kUsers = 50000;   // about 3 MB
    for (int i = 0; i < kUsers; ++i)
        big += "<user uid=\"u" + std::to_string(i) + "@example.org\" realname=\"王伟\" status=\"available\"/>";
    big += "</iq>";
    ASSERT_GT(big.size(), 2u * 1024 * 1024);
    std::atomic<int> users{0};
    std::string last;
    RegIQResult(211, [&](CXmlDocument& doc) {
        int n = 0;
        for (const pugi::xml_node user : doc.Root().children("user")) {
            ++n;
            last = user.attribute("uid").value();
        }
        users = n;
        replies.add("iq:211");
        return true;
    });
    RegIQResult(212, Recording(replies, "iq"));
    RegIQResult(213, Recording(replies, "iq"));
    ASSERT_TRUE(server.sendMerged({big, "<iq type=\"ok\" id=\"212\"/>", "<iq type=\"ok\" id=\"213\"/>"}));
    ASSERT_TRUE(replies.waitFor(3));
    EXPECT_EQ(replies.items(), (std::vector<std::string>{"iq:211", "iq:212", "iq:213"}));
    EXPECT_EQ(users.load(), kUsers);
    EXPECT_EQ(last, "u" + std::to_string(kUsers - 1) + "@example.org");
}

TEST_F(SessionTest, InvalidHeadersDropTheBufferAndTheStreamCarriesOn)
{
    struct Row {
        const char* what;
        uint32_t headerLength, bodyLength, version;
    };
    const Row rows[] = {
        {"version 5", 12, 10, 5},
        {"header length 16", 16, 10, 6},
        {"body above the cap", 12, static_cast<uint32_t>(kMaxFrameBodyLength + 1), 6},
        {"body length that wraps 32 bits", 12, 0xFFFFFFF8u, 6},
    };
    int id = 300;
    uint64_t refused = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RegIQResult(++id, Recording(replies, "lost"));
        // The bad header, and a valid frame behind it in the same write: both go.
        FrameHeader bad;
        bad.headerLength = row.headerLength;
        bad.bodyLength = row.bodyLength;
        bad.version = row.version;
        std::string bytes(kFrameHeaderLength, '\0');
        bad.Encode(bytes.data());
        bytes += BuildFrame("<iq type=\"ok\" id=\"" + std::to_string(id) + "\"/>");
        ASSERT_TRUE(server.sendRaw(bytes));
        ++refused;
        ASSERT_TRUE(PumpUntil([&] { return session().InvalidHeaders() == refused && session().Buffered() == 0; }));
        // A frame after that is read from a fresh header.
        RegIQResult(++id, Recording(replies, "kept"));
        ASSERT_TRUE(server.send("<iq type=\"ok\" id=\"" + std::to_string(id) + "\"/>"));
        ASSERT_TRUE(replies.waitFor(replies.size() + 1));
        EXPECT_EQ(replies.items().back(), "kept:" + std::to_string(id));
    }
    for (const std::string& item : replies.items())
        EXPECT_EQ(item.rfind("kept:", 0), 0u) << item;
    EXPECT_TRUE(host.m_socket.socket()->GetState() == SS_CONNECTED);
}

TEST_F(SessionTest, AReplyReachesItsHandlerExactlyOnce)
{
    RegIQResult(7, Recording(replies, "iq"));
    RegIQResult(8, Recording(replies, "iq"));
    ASSERT_TRUE(server.send("<iq type=\"ok\" id=\"7\"/>"));
    ASSERT_TRUE(server.send("<iq type=\"ok\" id=\"7\"/>"));
    // A later reply proves the second 7 was read (frames are dispatched in order).
    ASSERT_TRUE(server.send("<iq type=\"ok\" id=\"8\"/>"));
    ASSERT_TRUE(replies.waitFor(2));
    EXPECT_EQ(replies.items(), (std::vector<std::string>{"iq:7", "iq:8"}));
    EXPECT_FALSE(GetIQFunc(7));
}

TEST_F(SessionTest, UnsolicitedStanzasGoToTheFixedHandlers)
{
    Recorder defaults;
    RegMessageResult(ID_DEFAULT_MESSAGE, Recording(defaults, "message"));
    RegPresenceResult(ID_USER_PRESENCE, Recording(defaults, "presence"));
    RegCMessageResult(Recording(defaults, "group"));
    RegMessageResult(401, Recording(defaults, "reply"));
    RegCIQResult(402, Recording(defaults, "ciq"));
    RegMessageResult(403, Recording(defaults, "reply"));
    RegMessageResult(INT_MAX, Recording(defaults, "largest"));

    struct Row {
        const char* body;
        const char* expected; // empty: dropped
    };
    const Row rows[] = {
        {"<message from=\"bob\" type=\"chat\"><body>hi</body></message>", "message:"},
        {"<message from=\"bob\" type=\"chat\" id=\"0\"><body>again</body></message>", "message:0"},
        {"<message id=\"401\" type=\"ok\"/>", "reply:401"},
        {"<message id=\"401\" type=\"chat\"/>", "message:401"},
        {"<message id=\"-3\" type=\"chat\"/>", "message:-3"},
        // The id is read as the C library reads a number: blanks and a sign
        // before it, anything after it, and clamped to 32 bits.
        {"<message id=\" +403th\" type=\"ok\"/>", "reply: +403th"},
        {"<message id=\"99999999999999999999999\"/>", "largest:99999999999999999999999"},
        {"<message id=\"-99999999999999999999999\"/>", "message:-99999999999999999999999"},
        {"<message id=\"x403\"/>", "message:x403"},
        {"<presence id=\"999\"><user from=\"bob\"/></presence>", "presence:999"},
        {"<presence id=\"-1\"/>", "presence:-1"},
        {"<cpresence id=\"55\" room=\"1\"/>", "group:55"},
        {"<cmessage room=\"1\"><body>x</body></cmessage>", "group:"},
        {"<error><code>503</code></error>", "presence:"},
        {"<ciq type=\"ok\" id=\"402\"/>", "ciq:402"},
        {"<IQ type=\"ok\" id=\"401\"/>", ""},
        // Names are matched whole, not by how they begin.
        {"<messages id=\"401\" type=\"ok\"/>", ""},
        {"<presences id=\"999\"/>", ""},
        {"<cmessages room=\"1\"/>", ""},
        {"<ciqx type=\"ok\" id=\"402\"/>", ""},
        {"<errors/>", ""},
        {"<i/>", ""},
        {"<unknown/>", ""},
        {"not xml at all", ""},
        {"<iq id=\"1\"", ""},
    };
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        ASSERT_TRUE(server.send(row.body));
        if (*row.expected)
            expected.push_back(row.expected);
    }
    // A final default message marks the end of the rows.
    ASSERT_TRUE(server.send("<message id=\"end\"/>"));
    expected.push_back("message:end");
    ASSERT_TRUE(defaults.waitFor(expected.size()));
    EXPECT_EQ(defaults.items(), expected);
    // The fixed handlers stay registered, even after stanzas that named their ids.
    EXPECT_TRUE(GetMessageFunc(ID_DEFAULT_MESSAGE));
    EXPECT_TRUE(GetPresenceFunc(ID_USER_PRESENCE));
    EXPECT_TRUE(GetCMessageFunc());
}

TEST_F(SessionTest, HandlersRunOnTheParseThreadAndTranslateGoesToTheHost)
{
    std::thread::id handlerThread;
    RegIQResult(501, [&](CXmlDocument&) {
        handlerThread = std::this_thread::get_id();
        replies.add("501");
        return true;
    });
    ASSERT_TRUE(server.send("<translate_im method=\"tip_show_wnd\"/>"));
    ASSERT_TRUE(server.send("<tipall method=\"show\"/>"));
    ASSERT_TRUE(server.send("<iq type=\"ok\" id=\"501\"/>"));
    ASSERT_TRUE(replies.waitFor(1));
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    ASSERT_TRUE(host.translated.waitFor(2));
    EXPECT_EQ(host.translated.items(), (std::vector<std::string>{"translate_im", "tipall"}));
}

TEST_F(SessionTest, AHandlerThatThrowsDoesNotStopTheReader)
{
    RegIQResult(701, [](CXmlDocument& doc) -> bool {
        GetSubNode(doc.Root(), L"missing").attribute("x"); // an empty node: fine
        throw XmlError("reader failed");
    });
    RegIQResult(702, Recording(replies, "iq"));
    ASSERT_TRUE(server.sendSplit("<iq type=\"ok\" id=\"701\"/>", 2));
    ASSERT_TRUE(server.send("<iq type=\"ok\" id=\"702\"/>"));
    ASSERT_TRUE(replies.waitFor(1));
    EXPECT_EQ(replies.items().front(), "iq:702");
}

TEST_F(SessionTest, BytesThatAreNotUtf8ReachTheHandlerAsReplacementCharacters)
{
    struct Row {
        const char* what;
        std::string bytes;
        bool replaced;
    };
    const Row rows[] = {
        {"stray byte", "a\xFF" "b", true},
        {"overlong slash", "a\xC0\xAF" "b", true},
        {"surrogate", "a\xED\xA0\x80" "b", true},
        {"above U+10FFFF", "a\xF4\x90\x80\x80" "b", true},
        {"cut short", "a\xE4\xB8" "b", true},
        {"Chinese", "a\xE4\xB8\xAD" "b", false},
        {"outside the basic plane", "a\xF0\x9F\x98\x80" "b", false},
        {"long ASCII run", std::string(40, 'x'), false},
    };
    int id = 600;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::wstring expected = platform::UTF82W(row.bytes);
        RegIQResult(++id, [&](CXmlDocument& doc) {
            std::wstring value;
            doc.GetSubNodeAttribute(L"item", L"name", value);
            replies.add(value == expected ? (value.find(L'\uFFFD') != std::wstring::npos ? "replaced" : "kept") : "other");
            return true;
        });
        ASSERT_TRUE(server.send("<iq type=\"ok\" id=\"" + std::to_string(id) + "\"><item name=\"" + row.bytes + "\"/></iq>"));
        ASSERT_TRUE(replies.waitFor(replies.size() + 1));
        EXPECT_EQ(replies.items().back(), row.replaced ? "replaced" : "kept");
    }
}

TEST_F(SessionTest, SendingFramesStanzasWholeAndRefusesEmptyOnes)
{
    EXPECT_EQ(host.m_socket.Send("", 0), -1);
    EXPECT_EQ(host.m_socket.Send("\0abc", 4), -1);
    EXPECT_EQ(host.m_socket.Send(nullptr, 5), -1);

    // Longer than the converter's stack buffer: still one whole frame.
    std::wstring big = L"<message to=\"bob\" type=\"chat\"><body>";
    while (big.size() < 6000)
        big += L"长文本";
    big += L"</body></message>";
    const std::string bigUtf8 = platform::W2UTF8(big);
    EXPECT_EQ(SendPacket(big), static_cast<int>(bigUtf8.size()));
    auto received = server.expect(Expect::Root("message"));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->xml, bigUtf8);

    // Around the 4095 bytes converted on the stack, with characters of every
    // width (a four-byte one last, crossing the limit): each arrives as it was.
    for (size_t size : {4094u, 4095u, 4096u, 4097u}) {
        const std::wstring head = L"<presence id=\"" + std::to_wstring(size) + L"\"><status>";
        const std::wstring tail = L"\U0001F600</status></presence>";
        std::wstring text = head;
        const std::wstring widths = L"a\u00e9\u957f\U0001F600";
        const size_t fixed = platform::W2UTF8(tail).size();
        for (size_t i = 0; platform::W2UTF8(text).size() + fixed + 8 < size; ++i)
            text += widths[i % widths.size()];
        while (platform::W2UTF8(text).size() + fixed < size)
            text += L'x';
        text += tail;
        const std::string utf8 = platform::W2UTF8(text);
        ASSERT_EQ(utf8.size(), size);
        EXPECT_EQ(SendPacket(text), static_cast<int>(size));
        auto arrived = server.expect(Expect::Root("presence").Id(std::to_string(size)));
        ASSERT_TRUE(arrived) << size;
        EXPECT_EQ(arrived->xml, utf8);
    }

    // A text with a lone surrogate is refused, not sent altered.
    std::wstring broken = L"<message><body>x</body></message>";
    broken[16] = static_cast<wchar_t>(0xD800);
    EXPECT_EQ(SendPacket(broken), -1);

    // A request: its handler is registered before it goes out, and its reply reaches it.
    const int id = NextPacketId();
    RegIQResult(id, Recording(replies, "vcard"));
    EXPECT_GT(SendPacket(L"<iq type=\"get\" to=\"bob\" method=\"vcard\" id=\"" + std::to_wstring(id) + L"\"/>"), 0);
    auto request = server.expect(Expect::Root("iq").Method("vcard"));
    ASSERT_TRUE(request);
    server.reply(*request, "<iq type=\"ok\" id=\"{id}\" method=\"vcard\"/>");
    ASSERT_TRUE(replies.waitFor(1));
    EXPECT_EQ(replies.items().front(), "vcard:" + std::to_string(id));
    EXPECT_EQ(server.count(Expect::Root("message")), 1u);
}

TEST_F(SessionTest, KeepAliveGoesOutWhenTheClockPassesFifteenSeconds)
{
    platform::ManualClock clock;
    clock.set(1000);
    CKeepLive keepAlive(&clock);
    // Its manager sleeps until the keep-alive is due, not less.
    EXPECT_EQ(keepAlive.RunAgainWithin(), std::chrono::milliseconds(CKeepLive::kIntervalMs + 1));
    ASSERT_EQ(AttachTaskToManager(&keepAlive), 0);
    clock.advance(CKeepLive::kIntervalMs);
    EXPECT_EQ(keepAlive.RunAgainWithin(), std::chrono::milliseconds(1));
    // Exactly 15000 ms is not yet more than the interval; a message sent
    // after the keep-alive had its chance shows none went out.
    platform::WakeTaskManager(session().OutputManager());
    ASSERT_GT(SendPacket(L"<message id=\"marker1\"/>"), 0);
    ASSERT_TRUE(server.expect(Expect::Root("message").Id("marker1")));
    EXPECT_EQ(server.count(Expect::Root("iq").Method("keepalive")), 0u);

    clock.advance(1);
    platform::WakeTaskManager(session().OutputManager());
    auto keep = server.expect(Expect::Root("iq").Method("keepalive"));
    ASSERT_TRUE(keep);
    EXPECT_EQ(keep->xml, "<iq method=\"keepalive\" />");
    EXPECT_EQ(keepAlive.LastTick(), 16001u);
    EXPECT_EQ(keepAlive.RunAgainWithin(), std::chrono::milliseconds(CKeepLive::kIntervalMs + 1));
    ASSERT_TRUE(platform::DetachTask(session().OutputManager(), &keepAlive));
}

TEST_F(SessionTest, ConnectionLossRaisesTheLogoutEventWithItsCode)
{
    server.drop();
    ASSERT_TRUE(host.events.waitFor(1));
    EXPECT_EQ(host.events.items().front(), "1002/2099/0");
    EXPECT_EQ(host.m_socket.socket()->GetState(), SS_CLOSED);
}

// A write that fails raises the logout event with the socket's error.
TEST(SessionSend, AFailedWriteRaisesConnectionLostWithTheError)
{
    App();
    TestHost host;
    platform::UniqueFd listener = platform::ListenTcp("127.0.0.1", 0);
    NotifySocket socket;
    ASSERT_EQ(socket.Connect(SocketAddress("127.0.0.1", platform::LocalPort(listener.get()))), 0);
    ASSERT_GT(platform::PollFd(listener.get(), POLLIN, testsupport::kSafetyWait), 0);
    {
        // The peer resets the connection.
        platform::UniqueFd peer(::accept(listener.get(), nullptr, nullptr));
        ASSERT_TRUE(PumpUntil([&] { return socket.GetState() == SS_CONNECTED; }));
        linger hard{1, 0};
        ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    const std::string frame = BuildFrame("<presence/>");
    int result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i)
        result = SendAll(&socket, frame.data(), frame.size());
    ASSERT_EQ(result, -1);
    ASSERT_EQ(host.events.size(), 1u);
    const std::string event = host.events.items().front();
    EXPECT_TRUE(event == "1002/2099/" + std::to_string(ECONNRESET) || event == "1002/2099/" + std::to_string(EPIPE)) << event;
    EXPECT_EQ(SendAll(nullptr, frame.data(), frame.size()), -1);
}

TEST(SessionConnect, RefusedOrUnresolvableServers)
{
    App();
    TestHost host;
    ASSERT_EQ(host.m_socket.Start(), 0);
    EXPECT_EQ(host.m_socket.Start(), 0); // already started

    // A port nobody listens on: the close event carries the refusal.
    platform::UniqueFd unused = platform::ListenTcp("127.0.0.1", 0);
    const uint16_t port = platform::LocalPort(unused.get());
    unused.reset();
    ASSERT_TRUE(host.m_socket.ConnectServer(L"127.0.0.1", port));
    ASSERT_TRUE(host.events.waitFor(1));
    EXPECT_EQ(host.events.items().front(), "1002/2099/" + std::to_string(ECONNREFUSED));
    EXPECT_EQ(host.connected.size(), 0u);

    EXPECT_FALSE(host.m_socket.ConnectServer(L"no-such-host.invalid", 5222));
    EXPECT_FALSE(host.m_socket.ConnectServer(L"127.0.0.1", 0));
}

TEST(SessionStartStop, WhatWasQueuedGoesOutBeforeTheConnectionCloses)
{
    // A sign-out queues its room leaves and "unavailable", then shuts the
    // connection at once. With the output thread held up (as on a loaded
    // machine) the frames still reach the server before it closes.
    App();
    ScriptedServer server;
    TestHost host;
    ASSERT_EQ(host.m_socket.Start(), 0);
    ASSERT_TRUE(host.m_socket.ConnectServer(L"127.0.0.1", server.port()));
    ASSERT_TRUE(host.connected.waitFor(1));
    ASSERT_TRUE(server.waitForClient());
    struct Holding : platform::ITask {
        int Run() override
        {
            m_inside.set();
            m_release.wait(testsupport::kSafetyWait);
            return 0;
        }
        platform::Event m_inside{true}, m_release{true};
    } holding;
    ASSERT_TRUE(platform::AttachTask(host.m_socket.session()->OutputManager(), &holding));
    ASSERT_TRUE(holding.m_inside.wait(testsupport::kSafetyWait));
    ASSERT_GT(SendPacket(L"<cpresence type=\"leave\" muc=\"7001\"/>"), 0);
    ASSERT_GT(SendPacket(L"<presence id=\"2\"><status>unavailable</status></presence>"), 0);
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        holding.m_release.set();
    });
    host.m_socket.Shutdown();
    releaser.join();
    EXPECT_TRUE(server.expect(Expect::Root("cpresence").Attr("type", "leave")));
    EXPECT_TRUE(server.expect(Expect::Root("presence")));
}

TEST(SessionStartStop, StopsAndStartsAgainForTheNextSignIn)
{
    App();
    ScriptedServer server;
    TestHost host;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(host.m_socket.Start(), 0);
        ASSERT_TRUE(host.m_socket.session()->IsStarted());
        ASSERT_TRUE(host.m_socket.ConnectServer(L"127.0.0.1", server.port()));
        ASSERT_TRUE(host.connected.waitFor(static_cast<size_t>(round + 1)));
        ASSERT_GT(SendPacket(L"<presence id=\"1\"><status>available</status></presence>"), 0);
        ASSERT_TRUE(server.expect(Expect::Root("presence")));
        host.m_socket.Shutdown();
        EXPECT_FALSE(host.m_socket.session()->IsStarted());
        EXPECT_EQ(SendPacket(L"<presence/>"), -1);
        ASSERT_TRUE(server.waitForDisconnect());
    }
    // Shutting down raises no logout event: the sink was detached first.
    EXPECT_EQ(host.events.size(), 0u);
}

} // namespace
