// Incoming messages end to end: the scripted server pushes stanzas over a
// real session; the pending index, the dispatcher and the main window's
// delivery put each record into the right stand-in window or count it.
#include "msgflow_support.h"

#include <sqlite3.h>

#include <algorithm>

using namespace msgtest;

namespace {

class DispatchTest : public ::testing::Test {
protected:
    void push(const std::string& stanza) { ASSERT_TRUE(host.server.send(stanza)); }
    static std::string Chat(const std::string& from, const std::string& body, const std::string& extra = "")
    {
        return "<message from=\"" + from + "\" type=\"chat\"" + extra + "><body color=\"255\" height=\"-12\" "
               "facename=\"Sans\">" + body + "</body></message>";
    }

    TestContext context;
    TipWindow tip{context};
    SessionHost host{context};
};

// A chat too large to be held for the end of its burst is written to the
// history as soon as it is taken in. The store is held up here by another
// connection's write (the history manager deleting, say): the chat still
// reaches its window at once, and its record is written whole once the
// store is free again.
TEST_F(DispatchTest, ALargeChatReachesItsWindowWhileItsHistoryWriteWaits)
{
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(context.storePath.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // More wide text than a burst holds back (8 MiB).
    const std::string body = "large " + std::string(2200000, 'x') + " end";
    push(Chat("carol", body));
    const bool shown = PumpUntil([&] {
        TestWindow* carol = context.Window(DLG_CHAT, L"carol");
        return carol && carol->posted.size() >= 1;
    });
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_TRUE(shown);
    // A body this long travels as the UTF-8 it came in.
    EXPECT_EQ(context.Window(DLG_CHAT, L"carol")->posted.items()[0], "3169/0/utf8 " + std::to_string(body.size()));

    his_feild_st filter;
    filter.type = L"single";
    filter.from = L"carol";
    // Waits for the reader's write, which the free store now lets through.
    const auto rows = ReadHistory(context.store, filter, 1);
    ASSERT_EQ(rows.size(), 1u) << "the record is written once the store is free";
    EXPECT_NE(rows[0].find(">" + body + "</body>"), std::string::npos);
}

TEST_F(DispatchTest, UnseenChatsAreParsedAtOnceCountedAndWrittenToHistory)
{
    push(Chat("carol", "one"));
    push(Chat("dave", "two"));
    push(Chat("carol", "three"));
    ASSERT_TRUE(PumpUntil([&] {
        TestWindow* carol = context.Window(DLG_CHAT, L"carol");
        return carol && carol->posted.size() >= 2 && context.cache->GetUnreadCount(L"carol") == 2 &&
               context.cache->GetUnreadCount(L"dave") == 1;
    }));
    TestWindow* carol = context.Window(DLG_CHAT, L"carol");
    EXPECT_EQ(carol->posted.items(), (std::vector<std::string>{"3169/0/one", "3169/0/three"}));
    EXPECT_EQ(context.Window(DLG_CHAT, L"dave")->posted.items(), (std::vector<std::string>{"3169/0/two"}));
    // The second message of carol moved her behind dave.
    EXPECT_EQ(context.cache->GetPendingSenders(), (std::vector<std::wstring>{L"dave", L"carol"}));
    // The front of the list and its length read without the whole list.
    EXPECT_EQ(context.cache->GetPendingSenders(1), std::vector<std::wstring>{L"dave"});
    EXPECT_EQ(context.cache->GetPendingSenders(5), (std::vector<std::wstring>{L"dave", L"carol"}));
    EXPECT_TRUE(context.cache->GetPendingSenders(0).empty());
    EXPECT_EQ(context.cache->PendingCount(), 2u);
    // The main window was asked to prepare each sender's window first (once:
    // a window held back already needs nothing); its handler reads the index
    // back meanwhile, which works because the intake holds no lock across
    // that send.
    const auto mainLines = context.main->posted.items();
    EXPECT_EQ(std::count(mainLines.begin(), mainLines.end(), "6579/2/carol"), 1);
    // Nothing went the UI-thread road, and nobody showed a window.
    EXPECT_EQ(tip.window.posted.size(), 0u);
    EXPECT_EQ(carol->calls.items(), std::vector<std::string>{"key:carol"});
    // Sounds and the recent-contacts notice, once per message.
    EXPECT_EQ(context.sounds.items(), (std::vector<std::string>{"msg.wav", "msg.wav", "msg.wav"}));
    ASSERT_TRUE(context.recent->posted.waitFor(3));
    EXPECT_EQ(context.recent->posted.items()[0].rfind("5425/0/carol", 0), 0u);

    his_feild_st filter;
    filter.type = L"single";
    filter.from = L"carol";
    const auto rows = ReadHistory(context.store, filter, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].substr(0, rows[0].find("|<")), "single|carol|alice|");
    EXPECT_NE(rows[0].find("<historymessage><title/><body color=\"255\" height=\"-12\""), std::string::npos);
    EXPECT_NE(rows[0].find("facename=\"Sans\""), std::string::npos);
    EXPECT_NE(rows[0].find(">one</body></historymessage>"), std::string::npos);
}

TEST_F(DispatchTest, AnUnseenSenderIsCountedBeforeItsWindowIsMadeOrGetsTheRecord)
{
    // The chat pool gives away a window whose sender is not pending before
    // one whose sender is, and keeps the unread records of a pending sender's
    // window for the next one. So by the time the window is prepared, and
    // again when the record reaches it, the sender must already be counted.
    Log seen; // what the windows found in the index
    const auto prepare = context.main->handler;
    context.main->handler = [&](uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        if (message != WM_PREPARE_WINDOW || wParam != DLG_CHAT)
            return prepare(message, wParam, lParam);
        const std::wstring sender = reinterpret_cast<const wchar_t*>(lParam);
        seen.add("prepare " + U8(sender) + ":" + std::to_string(context.cache->GetUnreadCount(sender)));
        const intptr_t result = prepare(message, wParam, lParam);
        if (TestWindow* window = context.Window(DLG_CHAT, sender); window && !window->handler)
            window->handler = [&, sender](uint32_t posted, uintptr_t, intptr_t record) -> intptr_t {
                if (posted == WM_CHAT_MESSAGE)
                    seen.add("record " + U8(sender) + ":" + (context.cache->IsPending(sender) ? "pending" : "not pending"));
                FreePostedRecord(posted, 0, record);
                return 0;
            };
        return result;
    };
    push(Chat("erin", "one"));
    push(Chat("frank", "two"));
    push(Chat("erin", "three"));
    // erin's window, prepared and held back for her first message, is not
    // prepared again for her second.
    ASSERT_TRUE(seen.waitFor(5));
    // A later sender's window may be prepared before an earlier record
    // arrives (a send overtakes posts): only what each found counts.
    std::vector<std::string> found = seen.items();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"prepare erin:1", "prepare frank:1", "record erin:pending",
                                               "record erin:pending", "record frank:pending"}));
}

TEST_F(DispatchTest, SeenMessagesAndEventsGoThroughTheUiThread)
{
    TestWindow* bob = context.AddWindow(DLG_CHAT, L"bob", /*visible=*/true);
    bob->filePane = true;
    push(Chat("bob", "hello"));
    push("<message from=\"bob\" type=\"file\"><file id=\"f1\" type=\"send\" hash=\"\" size=\"10\">a.txt</file></message>");
    push("<message from=\"frank\" type=\"file\"><file id=\"f2\" type=\"cancel\" result=\"cancel\">x</file></message>");
    push("<message from=\"erin\" type=\"event\"><x method=\"typing\"/></message>");
    push("<message from=\"dave\" type=\"event\"><x method=\"nudge\"/></message>");
    push("<message from=\"bob\" type=\"udpfile\"><udpfile type=\"stunrespons\" lIP=\"10.0.0.2\"/></message>");
    push("<message from=\"gina\" type=\"voice\"/>");

    ASSERT_TRUE(bob->posted.waitFor(2));
    EXPECT_EQ(bob->posted.items(), (std::vector<std::string>{"3169/0/hello", "3172/5/a.txt"}));
    ASSERT_TRUE(PumpUntil([&] {
        TestWindow* dave = context.Window(DLG_CHAT, L"dave");
        return dave && dave->calls.size() >= 3 && context.Window(DLG_CHAT, L"frank");
    }));
    // Through the main window: the nudge and the cancel open their windows.
    EXPECT_EQ(context.Window(DLG_CHAT, L"dave")->calls.items(),
              (std::vector<std::string>{"key:dave", "event:nudge", "show"}));
    // A typing notice never opens a window.
    EXPECT_EQ(context.Window(DLG_CHAT, L"erin"), nullptr);
    // None of these is counted; the stun response only showed bob's window.
    EXPECT_TRUE(context.cache->GetPendingSenders().empty());
    EXPECT_EQ(context.cache->GetUnreadCount(L"frank"), -1);
    ASSERT_TRUE(bob->calls.waitFor(1));
    EXPECT_EQ(bob->calls.items()[0], "show");
    // A file offer plays the message sound, the nudge the shake sound; the rest none.
    EXPECT_EQ(context.sounds.items(), (std::vector<std::string>{"msg.wav", "msg.wav", "shake.wav"}));
}

TEST_F(DispatchTest, WithPopupMessagesChatsAreNeverCounted)
{
    context.settings.bPopupMsg = true;
    push(Chat("carol", "pop"));
    ASSERT_TRUE(PumpUntil([&] { return context.Window(DLG_CHAT, L"carol") != nullptr; }));
    EXPECT_EQ(context.cache->GetUnreadCount(L"carol"), -1);
    EXPECT_EQ(tip.window.posted.size(), 1u);
    EXPECT_EQ(context.mainHandled.items(), (std::vector<std::string>{"deliver:0"}));
}

TEST_F(DispatchTest, SystemMessagesAndMailNotices)
{
    push("<message from=\"admin\" type=\"sys\"><subject>Notice</subject><body>first</body>"
         "<time>2026-01-02 03:04:05</time></message>");
    ASSERT_TRUE(PumpUntil([&] {
        TestWindow* viewer = context.Window(DLG_SYSMESSAGE, kSysMessageKey);
        return viewer && viewer->posted.size() == 1;
    }));
    TestWindow* viewer = context.Window(DLG_SYSMESSAGE, kSysMessageKey);
    EXPECT_EQ(viewer->posted.items()[0], "4525/0/first");
    EXPECT_EQ(context.cache->GetUnreadCount(kSysMessageKey), 1);
    EXPECT_EQ(context.cache->GetSenderIcon(kSysMessageKey), 1015); // the system-message skin icon

    // A visible viewer: not counted, posted straight to it.
    viewer->visible = true;
    push("<message from=\"admin\" type=\"sys\"><subject>S</subject><body>second</body></message>");
    ASSERT_TRUE(viewer->posted.waitFor(2));
    // Direct pop-up: never counted.
    viewer->visible = false;
    push("<message from=\"admin\" type=\"sys\"><body>third</body><directpopup>yes</directpopup></message>");
    push("<message from=\"mail\" type=\"email\" method=\"new\"><subject>Hi</subject><body>b</body></message>");
    push("<message type=\"email\" method=\"unread\"><count>3</count></message>");
    push("<message type=\"email\" method=\"other\"><count>4</count></message>");
    ASSERT_TRUE(viewer->posted.waitFor(3));
    EXPECT_EQ(viewer->posted.items()[2], "4525/0/third");
    // The pop-up opened the system messages: the waiting one is read too.
    EXPECT_EQ(context.cache->GetUnreadCount(kSysMessageKey), -1);
    ASSERT_TRUE(PumpUntil([&] {
        auto lines = context.main->posted.items();
        return std::count(lines.begin(), lines.end(), "2097/0/3") == 1;
    }));
    auto lines = context.main->posted.items();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "2097/1/Hi"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("2097/0/4", 0) == 0; }), 0);

    his_feild_st filter;
    filter.type = L"system";
    const auto rows = ReadHistory(context.store, filter, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "system|admin|alice|Notice|<historymessage><title/><body>first</body></historymessage>");
    // The stored time is the message's own.
    const int query = context.store.open_query(filter, 0);
    const his_feild_st* first = context.store.read_query(query);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->time, ParseDateTime(L"2026-01-02 03:04:05").value());
    context.store.close_query(query);
}

TEST_F(DispatchTest, GroupStanzasReachTheirRoomsAndUnopenedRoomsAreKept)
{
    TestWindow* room = context.AddWindow(DLG_MULCHAT, L"7");
    push("<cmessage from=\"bob\" to=\"7\" type=\"muc\"><body>in room</body></cmessage>");
    push("<cmessage from=\"bob\" to=\"8\" type=\"muc\"><body>closed room</body></cmessage>");
    push("<cpresence from=\"bob\" muc=\"9\" type=\"leave\"/>");
    push("<cpresence from=\"bob\" muc=\"10\" type=\"join\" subject=\"Plans\"/>");
    push("<cpresence from=\"bob\" muc=\"7\" type=\"join\"/>");
    ASSERT_TRUE(room->posted.waitFor(2));
    EXPECT_EQ(room->posted.items(), (std::vector<std::string>{"3546/0/in room", "3547/0/join"}));
    ASSERT_TRUE(PumpUntil([&] {
        TestWindow* closed = context.Window(DLG_MULCHAT, L"8");
        TestWindow* joined = context.Window(DLG_MULCHAT, L"10");
        return closed && closed->posted.size() == 1 && joined && joined->calls.size() >= 3;
    }));
    // The message for the closed room is not lost: its window holds it, hidden, and the room is pending.
    TestWindow* closed = context.Window(DLG_MULCHAT, L"8");
    EXPECT_EQ(closed->posted.items()[0], "3546/0/closed room");
    EXPECT_FALSE(closed->visible.load());
    EXPECT_EQ(context.cache->GetPendingSenders(), (std::vector<std::wstring>{L"8"}));
    context.cache->OpenSender(L"8");
    EXPECT_EQ(closed->calls.items().back(), "open");
    EXPECT_TRUE(context.cache->GetPendingSenders().empty());
    // A join opens and shows the room; a leave for a closed room is dropped.
    EXPECT_EQ(context.Window(DLG_MULCHAT, L"10")->calls.items(),
              (std::vector<std::string>{"key:10", "room:join", "show"}));
    EXPECT_EQ(context.Window(DLG_MULCHAT, L"9"), nullptr);
    // The room's subject is remembered for the room records of later invitations.
    EXPECT_EQ(context.rooms.RoomSubject(L"10"), L"Plans");
    EXPECT_EQ(context.rooms.RoomSubject(L"7"), L"");
}

} // namespace
