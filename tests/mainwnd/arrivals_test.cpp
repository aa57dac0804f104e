// Everything that arrives is shown: the client as the program assembles it,
// signed in as alice, with other users signing in as frame clients and
// sending real stanzas through the scripted server. Messages for an open
// or minimised chat window, typing notices and nudges, messages with "pop
// up messages" ticked and mail counts all come through the pending index's
// node signal; unread messages count and make the tray flicker, also again
// after the lock; the service's chat request opens the chat; the recent
// contacts keep the peer on disk; the organisation tree counts the users
// who signed in before alice.
#include "signed_in_fixture.h"
#include "testsupport/event_loop.h"

#include "mainwnd/main_session.h"
#include "mainwnd/msg_tip_dlg.h"
#include "mainwnd/tray_dock.h"

#include "app/user_app.h"
#include "chat/chat_logic.h"
#include "chat/held_messages.h"
#include "chat/chat_ui.h"
#include "directory/recent_talk.h"
#include "msgflow/context.h"
#include "msgflow/msg_cache.h"
#include "orgview/recent_talk_panel.h"
#include "orgview/user_orga_ctrl.h"
#include "platform/folders.h"
#include "platform/history_store.h"
#include "platform/text.h"
#include "richedit/vis_rich_edit.h"
#include "trayext/varn.h"

#include <QCursor>

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARRIVALS_HEAP_FROM_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ARRIVALS_HEAP_FROM_SANITIZER 1
#endif
#ifdef ARRIVALS_HEAP_FROM_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

using namespace mwtest;
using imtest::SampleId;

namespace {

// The bytes the process's heap hands out now (the sanitizer keeps the count
// in a sanitized build, where the allocator is its own).
size_t HeapInUse()
{
#ifdef ARRIVALS_HEAP_FROM_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

class ArrivalsTest : public SignedInTest {
protected:
    static std::string ChatFrom(const std::string& text)
    {
        return "<message to=\"alice\" type=\"chat\"><body>" + text + "</body></message>";
    }
    static std::string EventFrom(const std::string& method)
    {
        return "<message to=\"alice\" type=\"event\"><x method=\"" + method + "\"/></message>";
    }
    static int Occurrences(const CChatDialog& chat, const QString& text)
    {
        return chat.HistoryView()->toPlainText().count(text);
    }
    static IMMsgCacheMgr& Index() { return *CUserApp::Existing()->GetMsgCacheMgr(); }
    // The label of the organisation tree's department (its counts included).
    static std::wstring DepartmentLabel(COvikIMDlg& window, const std::wstring& groupId)
    {
        for (const auto& row : window.OrgTree()->Rows())
            if (row.group && row.groupId == groupId)
                return row.label;
        return L"(no such department)";
    }
};

TEST_F(ArrivalsTest, MessagesForAnOpenOrMinimisedChatWindowAreShownThereOnce)
{
    SignIn();
    auto bob = Other("bob");
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(chat->isVisible());

    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"visible", [] {}},
        {"minimised", [chat] { chat->showMinimized(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        Pump();
        const std::string text = std::string("for the ") + c.name + " window";
        ASSERT_TRUE(bob->send(ChatFrom(text)));
        ASSERT_TRUE(PumpUntil([&] { return Occurrences(*chat, QString::fromStdString(text)) > 0; }));
        Pump();
        EXPECT_EQ(Occurrences(*chat, QString::fromStdString(text)), 1);
        EXPECT_EQ(Chat(SampleId(L"bob")), chat) << "no second window";
        EXPECT_EQ(Index().GetUnreadCount(SampleId(L"bob")), -1) << "a message the user sees is not counted";
    }
}

TEST_F(ArrivalsTest, TypingNoticesAndNudgesReachTheOpenWindow)
{
    SignIn();
    auto bob = Other("bob");
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    ASSERT_EQ(chat->Typing().Step(), 0);

    // bob's title is his friend-list name before, while and after he types.
    EXPECT_EQ(chat->FrontEnd()->TitleText(), L"阿明");
    ASSERT_TRUE(bob->send(EventFrom("typing")));
    ASSERT_TRUE(PumpUntil([&] { return chat->Typing().Step() > 0; }));
    EXPECT_TRUE(chat->FrontEnd()->TitleText().starts_with(L"阿明  输入中")) << platform::W2UTF8(chat->FrontEnd()->TitleText());
    ASSERT_TRUE(PumpUntil([&] { return chat->Typing().Step() == 0; }));
    EXPECT_EQ(chat->FrontEnd()->TitleText(), L"阿明");
    EXPECT_EQ(chat->windowTitle().toStdWString(), L"阿明");

    ASSERT_TRUE(bob->send(EventFrom("nudge")));
    ASSERT_TRUE(PumpUntil([&] { return Occurrences(*chat, QString::fromStdWString(chat::kNoticeNudgeReceived)) == 1; }));
}

// dave is no friend of alice's: his window is titled with his id, also once
// his presence (with his directory name) arrives.
TEST_F(ArrivalsTest, AStrangersTitleStaysHisIdAsHisPresenceArrives)
{
    SignIn();
    CChatDialog* chat = OpenChat(SampleId(L"dave"));
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->windowTitle().toStdWString(), SampleId(L"dave"));
    auto dave = Other("dave");
    ASSERT_TRUE(PumpUntil([] {
        UserEntry entry;
        return CUserApp::Existing()->GetUser()->GetOrgManager()->store().FindUser(SampleId(L"dave"), entry) &&
               entry.status.load() == 1;
    }));
    Pump();
    EXPECT_EQ(chat->FrontEnd()->TitleText(), SampleId(L"dave"));
    EXPECT_EQ(chat->windowTitle().toStdWString(), SampleId(L"dave"));
}

TEST_F(ArrivalsTest, WithPopUpMessagesTickedAMessageOpensItsWindow)
{
    SignIn();
    {
        std::unique_lock lock(SettingsMutex());
        Settings().bPopupMsg = true;
    }
    auto bob = Other("bob");
    ASSERT_EQ(Chat(SampleId(L"bob")), nullptr);
    ASSERT_TRUE(bob->send(ChatFrom("pops up")));
    ASSERT_TRUE(PumpUntil([&] {
        CChatDialog* chat = Chat(SampleId(L"bob"));
        return chat && chat->isVisible() && Occurrences(*chat, QStringLiteral("pops up")) == 1;
    }));
    EXPECT_EQ(Index().GetUnreadCount(SampleId(L"bob")), -1);
    EXPECT_TRUE(Index().GetPendingSenders().empty());
}

TEST_F(ArrivalsTest, UnreadMessagesCountAndFlickerAlsoAfterTheLock)
{
    COvikIMDlg& window = SignIn();
    CVARNTipApp* tray = window.TipApp();
    ASSERT_NE(tray, nullptr);
    // The mail counter follows the server's unread-mail notice (sent while
    // alice is the server's latest client).
    ASSERT_TRUE(server.send("<message to=\"alice@example.org\" type=\"email\" method=\"unread\"><count>150</count></message>"));
    ASSERT_TRUE(PumpUntil([] {
        std::shared_lock lock(SettingsMutex());
        return Settings().unreadEmail == 150;
    }));
    auto bob = Other("bob");

    // No window open: the message waits in a hidden window and counts.
    ASSERT_TRUE(bob->send(ChatFrom("first")));
    ASSERT_TRUE(PumpUntil([&] { return Index().GetUnreadCount(SampleId(L"bob")) == 1; }));
    ASSERT_TRUE(bob->send(ChatFrom("second")));
    ASSERT_TRUE(PumpUntil([&] { return Index().GetUnreadCount(SampleId(L"bob")) == 2; }));
    EXPECT_EQ(Index().GetPendingSenders(), std::vector<std::wstring>{SampleId(L"bob")});
    ASSERT_NE(Chat(SampleId(L"bob")), nullptr);
    EXPECT_FALSE(Chat(SampleId(L"bob"))->isVisible());
    ASSERT_TRUE(PumpUntil([&] { return tray->IsFlicking(); }));

    // Locked, nothing is announced; unlocked, the waiting sender is again.
    CDUIMain& ui = *window.FrontEnd();
    ui.OnStatusCommand(5);
    Pump();
    ASSERT_TRUE(window.controller().Locked());
    EXPECT_FALSE(tray->IsFlicking());
    ClickElement(ui, L"StaLock");
    Pump();
    window.UnlockEdit()->setText(QStringLiteral("alice-pw"));
    ClickElement(ui, L"BtnCipherTure");
    ASSERT_TRUE(PumpUntil([&] { return !window.controller().Locked() && tray->IsFlicking(); }));

    // The new-message tip, opened from the tray, goes once the pointer has
    // left the icon (timer 15).
    CMsgTipDlg* tip = window.MsgTip();
    ASSERT_NE(tip, nullptr);
    window.WindowProc(WM_TRAY_NOTIFY, 0, kTrayMove);
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->Rows(), 1);
    QCursor::setPos(QCursor::pos() + QPoint(40, 40));
    ASSERT_TRUE(PumpUntil([&] { return !tip->isVisible(); }));
}

TEST_F(ArrivalsTest, AChatRequestOfTheBackgroundServiceOpensTheChat)
{
    SignIn();
    auto bob = Other("bob");
    ASSERT_TRUE(m_commandPort.waitPackets(1));
    int link = -1;
    for (const auto& packet : m_commandPort.packets())
        if (packet.type == SERVICE_CMD_REGISTER)
            link = packet.connection;
    ASSERT_GE(link, 0) << "the client registered with the service";

    // An id nobody knows opens nothing; a colleague's opens the chat. One
    // receive is one push: the second waits until the first has arrived.
    ASSERT_TRUE(m_commandPort.push(link, "nobody"));
    ASSERT_TRUE(PumpUntil([&] { return !pushes().empty(); }));
    EXPECT_EQ(pushes(), std::vector<std::string>{"nobody:unknown"});
    ASSERT_TRUE(m_commandPort.push(link, SampleId("bob")));
    ASSERT_TRUE(PumpUntil([] { return Chat(SampleId(L"bob")) && Chat(SampleId(L"bob"))->isVisible(); }));
    EXPECT_EQ(Chat(L"nobody"), nullptr);
}

TEST_F(ArrivalsTest, TheRecentContactsKeepThePeerOnDisk)
{
    COvikIMDlg& window = SignIn();
    CRecentTalkDlg* recent = window.RecentPanel();
    ASSERT_NE(recent, nullptr);
    ASSERT_EQ(recent->nodes().FindRecentNode(SampleId(L"bob")), nullptr);
    auto bob = Other("bob");
    ASSERT_TRUE(bob->send(ChatFrom("remember me")));
    ASSERT_TRUE(PumpUntil([&] { return recent->nodes().FindRecentNode(SampleId(L"bob")) != nullptr; }));
    EXPECT_GE(recent->recentList().FindEntry(SampleId(L"bob")), 0);
    // The list is written within a second of the change.
    const auto saved = [] {
        std::ifstream file(RecentTalkFilePath(platform::GetPersonalDir()), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    EXPECT_TRUE(PumpUntil([&] { return saved().find(SampleId("bob")) != std::string::npos; })) << saved();
}

// A later start reads the recent contacts of the earlier one: each is
// listed once, newest first.
TEST_F(ArrivalsTest, TheRecentContactsOfAnEarlierRunAreListedOnce)
{
    const std::string folder = platform::W2UTF8(platform::PersonalDirFor(kAlice));
    ASSERT_TRUE(platform::MakeDirs(folder, true));
    std::ofstream(RecentTalkFilePath(platform::PersonalDirFor(kAlice)), std::ios::binary)
        << "<recent_talk><Item time=\"200\">" << SampleId("carol") << "</Item><Item time=\"100\">"
        << SampleId("bob") << "</Item></recent_talk>";
    COvikIMDlg& window = SignIn();
    CRecentTalkDlg* recent = window.RecentPanel();
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->recentList().Uids(), (std::vector<std::wstring>{SampleId(L"carol"), SampleId(L"bob")}));

    // A conversation moves its peer to the top, still once.
    auto bob = Other("bob");
    ASSERT_TRUE(bob->send(ChatFrom("again")));
    ASSERT_TRUE(PumpUntil([&] { return recent->recentList().FindEntry(SampleId(L"bob")) == 0; }));
    EXPECT_EQ(recent->recentList().Uids(), (std::vector<std::wstring>{SampleId(L"bob"), SampleId(L"carol")}));
}

TEST_F(ArrivalsTest, DepartmentCountsAreRightBeforeAnyDepartmentIsOpened)
{
    // carol (市场部) and bob (研发部) are signed in before alice.
    ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), nullptr));
    org.Install(server);
    WriteImset(server.port());
    auto carol = Other("carol");
    auto bob = Other("bob");
    COvikIMDlg& window = AssembleClient();
    SignInAsAlice(window);
    ASSERT_NE(window.OrgTree(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return DepartmentLabel(window, L"3") == L"市场部 (1/2)"; }))
        << platform::W2UTF8(DepartmentLabel(window, L"3"));
    // bob and alice herself, who is signed in though no department was opened.
    ASSERT_TRUE(PumpUntil([&] { return DepartmentLabel(window, L"2") == L"研发部 (2/2)"; }))
        << platform::W2UTF8(DepartmentLabel(window, L"2"));
    EXPECT_EQ(DepartmentLabel(window, L"1"), L"示例公司 (3/4)");

    // Later presence keeps them right.
    auto dave = Other("dave");
    ASSERT_TRUE(PumpUntil([&] { return DepartmentLabel(window, L"3") == L"市场部 (2/2)"; }));
    EXPECT_EQ(DepartmentLabel(window, L"1"), L"示例公司 (4/4)");
    carol.reset();
    ASSERT_TRUE(PumpUntil([&] { return DepartmentLabel(window, L"3") == L"市场部 (1/2)"; }));
    EXPECT_EQ(DepartmentLabel(window, L"1"), L"示例公司 (3/4)");

    // Away, chosen as the status menu does, alice still counts.
    StateManager& state = *CUserApp::Existing()->GetStateManager();
    window.FrontEnd()->OnStatusCommand(3);
    ASSERT_TRUE(PumpUntil([&] { return state.CurrentState() == STATE_AWAY; }));
    Pump();
    EXPECT_EQ(DepartmentLabel(window, L"2"), L"研发部 (2/2)");
}

TEST_F(ArrivalsTest, TheAssemblyLeavesNoHookEmpty)
{
    SignIn();
    const std::vector<std::string> empty = m_assembly->EmptyHooks();
    EXPECT_TRUE(empty.empty()) << ::testing::PrintToString(empty);
}

// One chat message of nearly the largest frame, of plain text, to the open
// window: once it is shown (its beginning and the line saying how much was
// left out) and stored, the client holds a small multiple of its bytes (the
// store's bounded page cache), not copy after copy of it (wide texts,
// tokenizer buffers kept for the next record).
TEST_F(ArrivalsTest, ALargeMessageCostsASmallMultipleOfItsText)
{
    SignIn();
    auto bob = Other("bob");
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    Pump();
    const size_t before = HeapInUse();
    size_t bytes = 0;
    {
        std::string frame = ChatFrom("");
        const std::string sentence = "Please bring the Q3 report and the budget sheet. ";
        const size_t room = (16u << 20) - 4096 - frame.size();
        std::string text = "THE-START ";
        text.reserve(room);
        while (text.size() + sentence.size() < room)
            text += sentence;
        frame = ChatFrom(text);
        bytes = frame.size();
        text = std::string();
        ASSERT_TRUE(bob->send(frame));
    }
    // The one message of 16 MiB is read, parsed and laid out under the
    // sanitizers: on a busy machine that alone may take longer than the
    // usual safety net.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            return Occurrences(*chat, QStringLiteral("THE-START")) == 1 &&
                   Occurrences(*chat, QStringLiteral("导出聊天记录可得全文")) == 1;
        },
        std::chrono::minutes(5)));
    // The window shows the text before the reader has stored it: until then
    // the reader still holds the stanza and the record it writes, a copy in
    // flight that is freed once the frame is handled. The reader writes the
    // record only after it let go of the frame (when its frames are
    // handled), so its stored record is the moment to measure; the flush
    // then waits out that write, which holds the record until it is over.
    his_feild_st stored;
    stored.type = L"single";
    stored.from = SampleId(L"bob");
    const auto storedRecords = [&] {
        history* store = MsgFlowContext().GetHistory();
        return store ? store->count_query(stored) : -1;
    };
    ASSERT_TRUE(testsupport::PumpUntil([&] { return storedRecords() == 1; }, std::chrono::minutes(5)));
    FlushHistoryWrites();
    // The store adds the body to its search indexes on a thread of its own
    // after the write; that step's working room is given back when it ends,
    // so the heap is measured once it has.
    ASSERT_TRUE(MsgFlowContext().GetHistory()->wait_indexed(5 * 60 * 1000));
    Pump();
    const size_t after = HeapInUse();
    const size_t grown = after > before ? after - before : 0;
    // The server keeps a copy of what bob sent; the rest is the client's.
    EXPECT_LT(grown, 10 * bytes) << "a message of " << bytes / 1000000.0 << " MB grew the heap by "
                                 << grown / 1000000.0 << " MB";
}

// Large messages of plain text (4 MiB each) to nobody's window, from three
// senders: each waits in a hidden window as its text alone, in the client's one store of
// unread messages, with nothing laid out or even put into the window's view
// until the user opens it; opened, the window shows it (its beginning and
// the line saying how much was left out).
TEST_F(ArrivalsTest, ALargeMessageToAHiddenWindowWaitsAsItsTextUntilShown)
{
    SignIn();
    const std::wstring account = Settings().account;
    std::string text;
    {
        const std::string sentence = "Please bring the Q3 report and the budget sheet. ";
        const size_t room = size_t(4) << 20;
        text.reserve(room);
        while (text.size() + sentence.size() < room)
            text += sentence;
    }
    const size_t before = HeapInUse();
    const std::vector<std::string> senders = {"bob", "carol", "dave"};
    std::vector<std::unique_ptr<imtest::FrameClient>> clients;
    for (const std::string& sender : senders) {
        // One at a time: the window's thread takes each before the next is
        // sent, as the server would not take more from this thread's sends.
        clients.push_back(Other(sender));
        ASSERT_TRUE(clients.back()->send(ChatFrom("FROM-" + sender + " " + text)));
        const std::wstring peer = SampleId(platform::UTF82W(sender));
        ASSERT_TRUE(PumpUntil([&] { return chat::HeldMessages().Count(account, peer) == 1; })) << sender;
    }
    const size_t bytes = text.size();
    text = std::string();
    for (const std::string& sender : senders) {
        const std::wstring peer = SampleId(platform::UTF82W(sender));
        CChatDialog* chat = Chat(peer);
        ASSERT_NE(chat, nullptr);
        EXPECT_FALSE(chat->isVisible());
        EXPECT_TRUE(chat->HistoryView()->document()->isEmpty()) << sender;
        EXPECT_FALSE(chat->HistoryView()->HasDeferredText());
    }
    FlushHistoryWrites();
    Pump();
    const size_t after = HeapInUse();
    const size_t grown = after > before ? after - before : 0;
    // Each text is held once, as it came (UTF-8); the server keeps a copy
    // of what each sent, and three more windows and sessions are open.
    // Printed, not asserted: what a window holds is checked above.
    std::printf("three messages of %.1f MB to hidden windows grew the heap by %.1f MB\n", bytes / 1e6, grown / 1e6);

    const std::wstring bob = SampleId(L"bob");
    Index().OpenSender(bob);
    // The held text is laid out over turns of the event loop once the
    // window shows: wait for its end, then check it came once.
    CChatDialog* shown = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        shown = Chat(bob);
        return shown && shown->isVisible() && Occurrences(*shown, QStringLiteral("FROM-bob ")) > 0 &&
               Occurrences(*shown, QStringLiteral("导出聊天记录可得全文")) > 0;
    }));
    EXPECT_EQ(Occurrences(*shown, QStringLiteral("FROM-bob ")), 1);
    EXPECT_EQ(Occurrences(*shown, QStringLiteral("导出聊天记录可得全文")), 1);
    EXPECT_EQ(chat::HeldMessages().Count(account, bob), 0u);
    EXPECT_EQ(chat::HeldMessages().Count(account, SampleId(L"carol")), 1u);
}

} // namespace
