// The main window's delivery functions and the direct calls the dispatcher
// makes into open windows, without a session.
#include "msgflow_support.h"

#include "msgflow/node_intake.h"
#include "platform/text.h"

#include <thread>

using namespace msgtest;

namespace {

template <typename T>
intptr_t Raw(T* record)
{
    return reinterpret_cast<intptr_t>(record);
}

TEST(Delivery, EachKindReachesItsWindowAndIsFreed)
{
    TestContext context;
    TestWindow* paned = context.AddWindow(DLG_CHAT, L"pane");
    paned->filePane = true;

    auto chat = new ChatMessageRecord;
    chat->from = L"a";
    chat->body = L"text";
    auto nudge = new ChatEventRecord{L"b", L"nudge"};
    auto data = new FiveStringRecord{L"c", L"", L"", L"", L""};
    auto dataResult = new FourStringRecord{L"d", L"", L"", L""};
    auto offer = new FiveStringRecord{L"e", L"f1", L"", L"a.txt", L"10"};
    auto answer = new FileResultRecord{L"pane", L"f1", L"", L"ok", L"result", L""};
    auto stun = new SevenStringRecord{L"pane", L"", L"", L"10.0.0.9", L"", L"", L""};
    auto stunResponse = new StunResponseRecord{L"g", L"", L"", L"", L"", L"", L"", L""};
    auto roomEvent = new RoomEventRecord{L"h", L"", L"", L"5", L"join", L"", L"", L"", L""};

    struct Row {
        uint32_t message;
        uintptr_t kind;
        intptr_t record;
        int type;
        const wchar_t* key;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {WM_MSG_TO_MAIN, KIND_CHAT_MESSAGE, Raw(chat), DLG_CHAT, L"a", {"key:a", "recv:text", "show"}},
        {WM_MSG_TO_MAIN, KIND_CHAT_EVENT, Raw(nudge), DLG_CHAT, L"b", {"key:b", "event:nudge", "show"}},
        {WM_MSG_TO_MAIN, KIND_FILE_DATA, Raw(data), DLG_CHAT, L"c", {"key:c", "show"}},
        {WM_MSG_TO_MAIN, KIND_FILE_DATA_RESULT, Raw(dataResult), DLG_CHAT, L"d", {"key:d", "show"}},
        {WM_MSG_TO_MAIN, KIND_FILE_SEND, Raw(offer), DLG_CHAT, L"e", {"key:e", "offer:a.txt", "show"}},
        {WM_MSG_TO_MAIN, KIND_FILE_RESULT, Raw(answer), DLG_CHAT, L"pane", {"key:pane", "answer:ok", "show"}},
        {WM_MSG_TO_MAIN, KIND_STUN_INFO, Raw(stun), DLG_CHAT, L"pane", {"key:pane", "connect:10.0.0.9", "show"}},
        {WM_MSG_TO_MAIN, KIND_STUN_RESPONSE, Raw(stunResponse), DLG_CHAT, L"g", {"key:g", "show"}},
        {WM_ROOM_TO_MAIN, KIND_ROOM_EVENT, Raw(roomEvent), DLG_MULCHAT, L"5", {"key:5", "room:join", "show"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        TestWindow* window = context.Window(row.type, row.key);
        const size_t before = window ? window->calls.size() : 0;
        EXPECT_EQ(DeliverToWindow(row.message, row.kind, row.record), 0);
        window = context.Window(row.type, row.key);
        ASSERT_NE(window, nullptr);
        auto calls = window->calls.items();
        calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
        EXPECT_EQ(calls, row.calls);
        window->visible = false;
    }

    // A system message goes on to the viewer, which the delivery makes.
    auto sys = new FiveStringRecord{L"admin", L"s", L"", L"body", L""};
    EXPECT_EQ(DeliverToWindow(WM_SYSMSG_TO_MAIN, 0, Raw(sys)), 0);
    TestWindow* viewer = context.Window(DLG_SYSMESSAGE, kSysMessageKey);
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(viewer->posted.waitFor(1));
    EXPECT_EQ(viewer->posted.items()[0], "4525/0/body");
    // An unknown kind is freed and reported.
    EXPECT_EQ(DeliverToWindow(WM_MSG_TO_MAIN, 99, 0), 1);
}

TEST(Delivery, ANudgeNobodyAcceptsOpensNothingAndLockedWindowsStayHidden)
{
    TestContext context;
    context.settings.bNodgeTip = false;
    EXPECT_EQ(DeliverChatEvent(std::make_unique<ChatEventRecord>(ChatEventRecord{L"b", L"nudge"})), 1);
    EXPECT_EQ(context.Window(DLG_CHAT, L"b"), nullptr);
    // Typing still reaches a window.
    EXPECT_EQ(DeliverChatEvent(std::make_unique<ChatEventRecord>(ChatEventRecord{L"b", L"typing"})), 0);

    context.locked = true;
    auto chat = std::make_unique<ChatMessageRecord>();
    chat->from = L"c";
    EXPECT_EQ(DeliverChatMessage(std::move(chat)), 0);
    EXPECT_FALSE(context.Window(DLG_CHAT, L"c")->visible.load());

    // The dispatcher's calls in turn: stun information for an open window
    // reaches it on the window thread after what came before it and shows
    // it, unless locked; whether the window has its file pane yet is for
    // the window's own thread to see (an offer queued just before may be
    // what makes it).
    TestWindow* pane = context.AddWindow(DLG_CHAT, L"p");
    CXmlDocument stun(L"<message from=\"p\" type=\"udpfile\"><udpfile type=\"stuninfor\" lIP=\"1.2.3.4\"/></message>");
    stun.Load();
    EXPECT_TRUE(context.parser->ParseByType(stun));
    ASSERT_TRUE(PumpUntil([&] { return pane->calls.size() >= 1; }));
    EXPECT_EQ(pane->calls.items(), (std::vector<std::string>{"connect:1.2.3.4"}));
    pane->calls.clear();
    pane->filePane = true;
    EXPECT_TRUE(context.parser->ParseByType(stun));
    ASSERT_TRUE(PumpUntil([&] { return pane->calls.size() >= 1; }));
    EXPECT_EQ(pane->calls.items(), (std::vector<std::string>{"connect:1.2.3.4"}));
    context.locked = false;
    EXPECT_TRUE(context.parser->ParseByType(stun));
    ASSERT_TRUE(PumpUntil([&] { return pane->calls.size() >= 3; }));
    EXPECT_EQ(pane->calls.items(), (std::vector<std::string>{"connect:1.2.3.4", "connect:1.2.3.4", "show"}));
}

// A chat of a sender counted unread that reaches the main window's
// deliverer (his window was taken back by the pool meanwhile, or never
// made) goes into his window held back; the window is not shown uninvited.
TEST(Delivery, APendingSendersChatIsHeldBackNotShown)
{
    TestContext context;
    context.cache->Store(L"q");
    auto chat = std::make_unique<ChatMessageRecord>();
    chat->from = L"q";
    chat->body = L"held";
    EXPECT_EQ(DeliverChatMessage(std::move(chat)), 0);
    TestWindow* window = context.Window(DLG_CHAT, L"q");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->calls.items(), (std::vector<std::string>{"key:q", "recv:held"}));
    EXPECT_FALSE(window->visible.load());
    EXPECT_EQ(window->ShowState(), -1);
}

// A stored stanza handed back on the thread that received it is parsed
// there: the window thread is given the record alone, a long body as the
// UTF-8 it came in, a short one as text; a system message opens the system
// messages on the window thread in its turn, before its record.
TEST(Delivery, AStoredStanzaIsParsedWhereItIsHandedBack)
{
    TestContext context;
    TestWindow* bob = context.AddWindow(DLG_CHAT, L"bob", /*visible=*/true);
    TestWindow* viewer = context.AddWindow(DLG_SYSMESSAGE, kSysMessageKey, /*visible=*/true);
    const std::string longText(kUtf8BodyBytes + 1, 'x');
    auto load = [](const std::string& xml) {
        auto document = std::make_unique<CXmlDocument>(platform::UTF82W(xml));
        document->Load();
        return document;
    };
    auto big = load("<message from=\"bob\" type=\"chat\"><body>" + longText + "</body></message>");
    auto small = load("<message from=\"bob\" type=\"chat\"><body>hi</body></message>");
    auto sys = load("<message from=\"admin\" type=\"sys\"><subject>s</subject><body>notice</body></message>");
    std::thread reader([&] {
        ParseStoredNode(*big, context.cache.get(), context.parser.get());
        ParseStoredNode(*small, context.cache.get(), context.parser.get());
        ParseStoredNode(*sys, context.cache.get(), context.parser.get());
        ParseStoredNode(*small, context.cache.get(), nullptr); // signed out: dropped
    });
    reader.join();
    // All of it waits, parsed, before the window thread has run at all.
    EXPECT_EQ(context.parser->Batch().Waiting(), 4u);
    EXPECT_EQ(bob->posted.size(), 0u);
    ASSERT_TRUE(bob->posted.waitFor(2));
    EXPECT_EQ(bob->posted.items(),
              (std::vector<std::string>{"3169/0/utf8 " + std::to_string(longText.size()), "3169/0/hi"}));
    ASSERT_TRUE(viewer->posted.waitFor(1));
    EXPECT_EQ(viewer->calls.items(), std::vector<std::string>{"next"});
    EXPECT_EQ(viewer->posted.items(), std::vector<std::string>{"4525/0/notice"});
}

TEST(Delivery, WithoutADialogManagerNothingIsFound)
{
    IMsgFlowContext empty;
    SetMsgFlowContext(&empty);
    EXPECT_EQ(FindChatWindow(L"a"), nullptr);
    EXPECT_EQ(GetOrCreateSysMessageWindow(), nullptr);
    EXPECT_EQ(DeliverChatMessage(std::make_unique<ChatMessageRecord>()), 1);
    EXPECT_EQ(ShowWindowUnlessLocked(nullptr), 1);
    CMessage parser(0);
    EXPECT_FALSE(parser.OnMessagePacket(nullptr));
    EXPECT_FALSE(parser.OnGroupPacket(nullptr));
    parser.OnNode(nullptr);
    SetMsgFlowContext(nullptr);
}

} // namespace
