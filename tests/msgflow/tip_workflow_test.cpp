// The tip steps: which messages play which sound, when an auto-reply goes
// out and what it carries, and the pending index's own bookkeeping.
#include "msgflow_support.h"

#include "message/stanza_readers.h"
#include "module/state_manager.h"

using namespace msgtest;

namespace {

// Parses the stanza text and hands the item the root's from and type beside the document, the
// three things the steps below work on. The document is a local that dies on return, so the item
// each caller gets has to stand without it.
MsgTipItem Item(const std::wstring& xml)
{
    CXmlDocument source(xml);
    source.Load();
    std::wstring from, type;
    source.GetRootNodeAttribute(L"from", from);
    source.GetRootNodeAttribute(L"type", type);
    return MsgTipItem(source, from, type);
}

// Each row is one stanza under one setting of the three switches. The rows show that the nudge
// needs both its own switch and the shake flag, that chat follows the message flag, and that of
// the file stanzas only the offer is heard.
TEST(TipWorkflow, SoundsByKindAndSwitch)
{
    TestContext context;
    struct Row {
        const char* what;
        const wchar_t* stanza;
        bool nudgeTip;
        int msgFlag;
        int shakeFlag;
        const char* sound; // empty: none
    };
    const Row rows[] = {
        {"chat plays the message sound", L"<message from=\"b\" type=\"chat\"><body>x</body></message>", true, 1, 1, "msg.wav"},
        {"chat with the message sound off", L"<message from=\"b\" type=\"chat\"><body>x</body></message>", true, 0, 1, ""},
        {"system message", L"<message from=\"b\" type=\"sys\"><body>x</body></message>", true, 1, 1, "msg.wav"},
        {"file offer", L"<message from=\"b\" type=\"file\"><file type=\"send\"/></message>", true, 1, 1, "msg.wav"},
        {"file result", L"<message from=\"b\" type=\"file\"><file type=\"result\"/></message>", true, 1, 1, ""},
        {"file cancel", L"<message from=\"b\" type=\"file\"><file type=\"cancel\"/></message>", true, 1, 1, ""},
        {"file data", L"<message from=\"b\" type=\"file\"><file type=\"data\"/></message>", true, 1, 1, ""},
        {"nudge", L"<message from=\"b\" type=\"event\"><x method=\"nudge\"/></message>", true, 1, 1, "shake.wav"},
        {"nudge not accepted", L"<message from=\"b\" type=\"event\"><x method=\"nudge\"/></message>", false, 1, 1, ""},
        {"nudge with shake sound off", L"<message from=\"b\" type=\"event\"><x method=\"nudge\"/></message>", true, 1, 0, ""},
        {"typing", L"<message from=\"b\" type=\"event\"><x method=\"typing\"/></message>", true, 1, 1, ""},
        {"mail notice", L"<message type=\"email\" method=\"new\"/>", true, 1, 1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // One context serves all the rows, so the log is emptied first; otherwise a sound from an
        // earlier row would be compared with this one's.
        context.sounds.clear();
        context.settings.bNodgeTip = row.nudgeTip;
        context.soundFlags[SOUND_MSG] = row.msgFlag;
        context.soundFlags[SOUND_SHAKE] = row.shakeFlag;
        // The step's return value tells whether a sound was played. The first character decides
        // what is expected: "msg.wav" gives true, an empty string starts with its terminator and
        // gives false.
        EXPECT_EQ(MsgTipWorkFlow::PlaySoundStep(Item(row.stanza)), *row.sound != 0);
        EXPECT_EQ(context.sounds.items(), *row.sound ? std::vector<std::string>{row.sound} : std::vector<std::string>{});
    }
}

// Ten types go through the step and six notices come out. All the stanzas carry the same sender,
// so it is the number of notices that shows some types were passed over.
TEST(TipWorkflow, RecentContactsHearOfConversationTypesOnly)
{
    TestContext context;
    for (const wchar_t* type : {L"chat", L"file", L"voice", L"video", L"remotedesk", L"wboard", L"event", L"sys",
                                L"email", L"udpfile"}) {
        MsgTipWorkFlow::RecentTalkStep(Item(L"<message from=\"bob\" type=\"" + std::wstring(type) + L"\"/>"));
    }
    // Told in turn on the windows' thread.
    ASSERT_TRUE(context.recent->posted.waitFor(6));
    const auto lines = context.recent->posted.items();
    // An assertion rather than an expectation, because the next check reads the first element and
    // must not run on an empty list.
    ASSERT_EQ(lines.size(), 6u);
    const std::string prefix = "5425/0/bob";
    EXPECT_EQ(lines[0], prefix); // the wParam text; the time travels in lParam
}

// The panel is told the moment of the talk whole, also past 2038, when a
// time cut to 32 bits would turn negative and put the talk last.
TEST(TipWorkflow, RecentContactsAreToldTheTimeWhole)
{
    // Declared before the context because the handler stored there keeps a reference to it: locals
    // are destroyed in reverse order, so the log outlives the handler.
    Log told; // each time the panel was told, in order
    TestContext context;
    context.recent->handler = [&told](uint32_t message, uintptr_t, intptr_t lParam) -> intptr_t {
        if (message == WM_RECENT_TALK)
            told.add(std::to_string(static_cast<int64_t>(lParam)));
        return 0;
    };
    // The first time fits a signed 32-bit value, whose largest is 2147483647. Cut to 32 bits,
    // 2200000000 would become -2094967296 and 5000000000 would become 705032704, so the last one
    // also catches a cut that keeps the sign positive.
    const std::vector<std::time_t> times = {1700000000, 2200000000, 5000000000};
    std::vector<std::string> expected;
    for (const std::time_t now : times) {
        context.now = now;
        MsgTipWorkFlow::RecentTalkStep(Item(L"<message from=\"bob\" type=\"chat\"/>"));
        expected.push_back(std::to_string(int64_t(now)));
        // Waiting in each round keeps context.now unchanged until the notice has arrived, so no
        // notice can carry the time of the next round.
        ASSERT_TRUE(told.waitFor(expected.size()));
    }
    EXPECT_EQ(told.items(), expected);
}

// Gives the auto-reply tests a user who is away and a session to a scripted server. The host is
// built from the context, so it has to be declared after it, and it is destroyed first.
class AutoReplyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // bob is a friend, while dirk and olga are known through the directory only. The first
        // number is the peer's presence as the rows below use it: olga with 0 counts as offline
        // and gets no answer.
        context.friends[L"bob"] = ContactInfo{1, L""};
        context.directory[L"dirk"] = ContactInfo{3, L""};
        context.directory[L"olga"] = ContactInfo{0, L""};
        context.presence = STATE_AWAY;
    }
    TestContext context;
    SessionHost host{context};
};

// Each row changes one condition for an answer: the own presence, the switch, the chosen text, the
// received flag or the peer. The return values are checked row by row, the stanzas that reached
// the server afterwards.
TEST_F(AutoReplyTest, OnlyBusyOrAwayAnswersOnlinePeersOnce)
{
    struct Row {
        const char* what;
        const wchar_t* from;
        // The text brings its own leading space because it is pasted straight behind the type
        // attribute, giving type="chat" flag="offline" in the stanza.
        const wchar_t* flag; // the received message's flag
        int presence;
        bool autoReply;
        int tip;
        bool sent;
    };
    const Row rows[] = {
        {"away answers a friend", L"bob", L"", STATE_AWAY, true, 0, true},
        {"do not disturb answers", L"bob", L"", STATE_DND, true, 1, true},
        {"available does not", L"bob", L"", STATE_AVAILABLE, true, 0, false},
        {"offline presence does not", L"bob", L"", STATE_OFFLINE, true, 0, false},
        {"switched off", L"bob", L"", STATE_AWAY, false, 0, false},
        {"negative choice", L"bob", L"", STATE_AWAY, true, -1, false},
        {"an auto-reply is never answered", L"bob", L" flag=\"autoreply\"", STATE_AWAY, true, 0, false},
        {"an offline message is never answered", L"bob", L" flag=\"offline\"", STATE_AWAY, true, 0, false},
        {"directory user who is away", L"dirk", L"", STATE_AWAY, true, 0, true},
        {"directory user who is offline", L"olga", L"", STATE_AWAY, true, 0, false},
        {"unknown sender", L"nobody", L"", STATE_AWAY, true, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        context.presence = row.presence;
        context.settings.bAutoReply = row.autoReply;
        context.settings.autoReplyTip = row.tip;
        // The body names a font so that the check on the reply can tell a copied font from a
        // default one.
        const std::wstring stanza = L"<message from=\"" + std::wstring(row.from) + L"\" type=\"chat\"" + row.flag +
                                    L"><body facename=\"Serif\" height=\"-15\">hi</body></message>";
        EXPECT_EQ(MsgTipWorkFlow::AutoReplyStep(Item(stanza)), row.sent);
    }
    // Three replies went out, in order, each marked as an auto-reply (so the
    // peer's reader knows it for one) in the received message's font, colour 0.
    std::vector<imtest::Stanza> replies;
    for (int i = 0; i < 3; ++i) {
        auto reply = host.server.expect(imtest::Expect::Root("message").Attr("type", "chat"));
        ASSERT_TRUE(reply);
        replies.push_back(*reply);
    }
    // The replies belong to the three rows marked as sent: bob with choice 0, bob with choice 1,
    // then dirk with choice 0. The choice is an index into the reply texts, which is why the first
    // two bodies differ.
    EXPECT_EQ(replies[0].attr("to"), "bob");
    EXPECT_EQ(replies[0].attr("flag"), "autoreply");
    EXPECT_EQ(replies[0].text("body"), "[自动回复] busy now");
    EXPECT_EQ(replies[1].text("body"), "[自动回复] back soon");
    EXPECT_EQ(replies[2].attr("to"), "dirk");
    EXPECT_NE(replies[0].xml.find("facename=\"Serif\""), std::string::npos);
    EXPECT_NE(replies[0].xml.find("color=\"0\""), std::string::npos);

    // The peer's reader sees an auto-reply, not an offline message.
    CXmlDocument received(replies[0].xml);
    received.Load();
    ChatMessageRecord record;
    // This closes the circle: what the step wrote is read by the same function that unpacks chat
    // messages. Auto-reply and offline are two values of one flag attribute, so the record must
    // show the first and not the second.
    ASSERT_TRUE(UnPackChatMessage(received, record));
    EXPECT_EQ(record.autoreply, 1u);
    EXPECT_EQ(record.offline, 0u);
}

TEST_F(AutoReplyTest, AChoicePastTheListSendsThePrefixAlone)
{
    // The size of the list is the first index past its end; with two texts, 0 and 1 are valid and
    // this would be 2. Unlike a negative choice, which sends nothing, it still sends a reply.
    context.settings.autoReplyTip = static_cast<int32_t>(context.settings.autoReplyTexts.size());
    ASSERT_TRUE(MsgTipWorkFlow::AutoReplyStep(Item(L"<message from=\"bob\" type=\"chat\"><body>x</body></message>")));
    auto reply = host.server.expect(imtest::Expect::Root("message"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text("body"), "[自动回复] ");
}

// ---- The index's bookkeeping -------------------------------------------------------

TEST(PendingIndex, CountsIconsAndRemoval)
{
    TestContext context;
    IMMsgCacheMgr& cache = *context.cache;
    Log changes;
    struct Listener : sigslot::has_slots {
        Log* log;
        IMMsgCacheMgr* cache;
        void OnChanged()
        {
            // Subscribers read the index back while it holds its lock.
            log->add(std::to_string(cache->GetPendingSenders().size()));
        }
    } listener;
    listener.log = &changes;
    listener.cache = &cache;
    // The listener is declared after the context, so it goes first, and has_slots disconnects it
    // before the cache is destroyed.
    cache.changed.connect(&listener, &Listener::OnChanged);

    context.friends[L"bob"] = ContactInfo{1, L"bob.png"};
    context.friends[L"mia"] = ContactInfo{1, L"missing.png"};
    // A sender never stored has the count -1, not 0, and no icon.
    EXPECT_EQ(cache.GetUnreadCount(L"bob"), -1);
    EXPECT_EQ(cache.GetSenderIcon(L"bob"), 0);

    cache.Store(L"bob");
    cache.Store(L"mia");
    cache.Store(L"bob");
    EXPECT_EQ(cache.GetUnreadCount(L"bob"), 2);
    // Storing a pending sender again moves it to the end: the list went from bob, to bob and mia,
    // to mia and bob.
    EXPECT_EQ(cache.GetPendingSenders(), (std::vector<std::wstring>{L"mia", L"bob"}));
    // bob's avatar icon was made twice; the first one was destroyed when replaced.
    EXPECT_EQ(cache.GetSenderIcon(L"bob"), 5002);
    EXPECT_EQ(context.destroyedIcons.items(), (std::vector<std::string>{"5001"}));
    // An avatar that cannot be loaded gives the default contact icon.
    EXPECT_EQ(cache.GetSenderIcon(L"mia"), 1040);

    // Removing without dropping the count keeps it.
    cache.RemoveSender(L"bob", false);
    EXPECT_EQ(cache.GetUnreadCount(L"bob"), 2);
    // bob has left the list though his count stays, so the two are kept apart and a later store
    // goes on counting from 2.
    EXPECT_EQ(cache.GetPendingSenders(), (std::vector<std::wstring>{L"mia"}));
    cache.RemoveSender(L"mia", true);
    EXPECT_EQ(cache.GetUnreadCount(L"mia"), -1);
    EXPECT_EQ(cache.GetSenderIcon(L"mia"), 1040); // the icon stays

    // This raises bob's kept count to 3 and makes his third icon, 5003, in place of 5002.
    cache.Store(L"bob");
    cache.Store(kSysMessageKey);
    cache.IgnoreAll();
    EXPECT_TRUE(cache.GetPendingSenders().empty());
    EXPECT_EQ(cache.GetUnreadCount(L"bob"), 3);

    // ClearAll keeps the counts and never destroys a default icon.
    context.destroyedIcons.clear();
    // The log was emptied just before because the third store had already destroyed 5002. What
    // remains to be destroyed is 5003; mia's 1040 is a default icon and is left alone.
    cache.ClearAll();
    EXPECT_EQ(context.destroyedIcons.items(), (std::vector<std::string>{"5003"}));
    EXPECT_EQ(cache.GetSenderIcon(L"bob"), 0);
    EXPECT_EQ(cache.GetUnreadCount(kSysMessageKey), 1);
    // Four signals came, from the two removals, IgnoreAll and ClearAll in that order. The first
    // found mia still pending, the others an empty list. The stores sent none, or their sizes
    // would stand in front.
    EXPECT_EQ(changes.items(), (std::vector<std::string>{"1", "0", "0", "0"}));
}

TEST(PendingIndex, OpenSenderBringsTheWindowForward)
{
    TestContext context;
    IMMsgCacheMgr& cache = *context.cache;
    // bob and the system messages get a window each; ghost gets none, which is the third case.
    TestWindow* bob = context.AddWindow(DLG_CHAT, L"bob");
    TestWindow* viewer = context.AddWindow(DLG_SYSMESSAGE, kSysMessageKey);
    cache.Store(L"bob");
    cache.Store(kSysMessageKey);
    cache.Store(L"ghost");
    cache.OpenSender(L"bob");
    cache.OpenSender(kSysMessageKey);
    cache.OpenSender(L"ghost"); // no window: nothing opens, still removed
    EXPECT_EQ(bob->calls.items(), (std::vector<std::string>{"open"}));
    // The system message viewer is asked for its next message and shown, where a chat window is
    // opened.
    EXPECT_EQ(viewer->calls.items(), (std::vector<std::string>{"next"}));
    EXPECT_EQ(viewer->showState.load(), 1);
    EXPECT_TRUE(cache.GetPendingSenders().empty());
    // Opening drops the count as well as the entry, so bob looks like a sender never stored.
    EXPECT_EQ(cache.GetUnreadCount(L"bob"), -1);
}

TEST(PendingIndex, ADocumentThatCannotBeLoadedIsStillClassified)
{
    TestContext context;
    // The start tag is never closed, so loading fails. Kind and sender can then come only from the
    // two arguments passed with the document.
    CXmlDocument broken("<message from=\"bob\" type=\"chat\"");
    broken.Load();
    MsgTipItem item(broken, L"bob", L"chat");
    EXPECT_EQ(item.kind, MSG_CHAT);
    EXPECT_EQ(item.sender, L"bob");
    ChatMessageRecord record;
    // The item still has a document to hand on, and unpacking it reports failure.
    EXPECT_FALSE(UnPackChatMessage(*item.document, record));
    MsgTipItem sys(broken, L"admin", L"sys");
    // For the type sys the given sender is replaced by the shared key, so system messages from any
    // sender fall under one entry.
    EXPECT_EQ(sys.sender, kSysMessageKey);
}

} // namespace
