// The group-chat window on the offscreen platform: its front end's clicks
// and notice strip sizing, the history toggle's geometry, the notices of a
// lost connection, the notice strip, and the window with members and with
// its history pane (screenshots).
#include "grouphist_fixture.h"

#include "chat/show_history_ui.h"
#include "groupchat/mul_chat_ui.h"

#include "controls/member_lists.h"
#include "message/records.h"
#include "notify/ui_notify.h"
#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

namespace {

// A window that keeps the messages the front end posts to it.
class RecordingHost : public QWidget, public platform::CWindowBase {
public:
    // Keeps arrival order and filters nothing, so a stray message shows up in the list as well as
    // the expected one.
    intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t lParam) override
    {
        messages.push_back(message);
        // The face message carries a heap-allocated NotifyPoint in lParam and the receiver owns
        // it. Without this delete each face click would leak one.
        if (message == WM_MULCHAT_FACE)
            delete reinterpret_cast<NotifyPoint*>(lParam);
        return 0;
    }
    std::vector<uint32_t> messages;
};

// Static readers shared by the tests below. They turn the window's views into plain text and reach
// the front end's rectangles by element name, so layout is checked in numbers and not by comparing
// pictures.
class GroupChatTest : public GroupHistTest {
protected:
    static int ScreenWidth() { return QGuiApplication::primaryScreen()->availableGeometry().width(); }
    static std::wstring ViewText(CMulChatDialog& window)
    {
        return window.HistoryView()->toPlainText().toStdWString();
    }
    static std::wstring StripText(CMulChatDialog& window)
    {
        return window.NoticeStrip()->toPlainText().toStdWString();
    }
    // Counts occurrences, resuming one character after each hit, so overlapping matches count too:
    // "aa" occurs twice in "aaa". The part must not be empty, as an empty string is found at each
    // position.
    static int Count(const std::wstring& text, const std::wstring& part)
    {
        int count = 0;
        for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }
    // The name must be an element of the front end: the lookup's result is dereferenced without a
    // check.
    static ISkinRect& Rect(CMulChatDlgUI& ui, const wchar_t* name) { return *ui.Element(name)->GetRect(); }
};

// Puts the front end on a bare recording host in place of the real dialog, so a click ends as a
// recorded number and no window logic acts on it.
TEST_F(GroupChatTest, EveryButtonPostsItsMessage)
{
    RecordingHost host;
    host.resize(600, 492);
    // Init takes the native handle, so it has to be created first. The front end is declared after
    // the host and is therefore destroyed before it.
    const platform::WindowHandle handle = host.CreateWindowHandle();
    CMulChatDlgUI ui;
    ASSERT_EQ(ui.Init(&host, handle), 1);
    host.show();
    PumpEvents();
    struct Row {
        const wchar_t* element;
        uint32_t message;
    };
    // The numbers are written out and not taken from the message constants, so renumbering a
    // message fails here. Both close buttons expect 3527.
    const Row rows[] = {
        {L"BtnChatsMin", 3525},   {L"CbkChatsMax", 3526},      {L"BtnChatsClose", 3527},  {L"BtnChatsHotClose", 3527},
        {L"BtnChatsFind", 3528},  {L"BtnChatsFile", 3529},     {L"BtnChatSet", 3531},     {L"BtnChatsFont", 3532},
        {L"BtnChatsFace", 3533},  {L"BtnChatsOpen", 3534},     {L"BtnChatsSnap", 3535},   {L"BtnChatVote", 3536},
        {L"BtnChatsRecord", 3537}, {L"BtnChatsHotSend", 3539}, {L"BtnChatsDown", 3540},   {L"BtnChatsEmail", 3549},
    };
    for (const Row& row : rows) {
        // Drops what showing the window or the previous click left behind. The comparison below is
        // with a whole one-element list, so a click that posts nothing, or posts twice, fails.
        host.messages.clear();
        Click(ui, row.element);
        PumpEvents();
        EXPECT_EQ(host.messages, std::vector<uint32_t>{row.message}) << QString::fromWCharArray(row.element).toStdString();
    }
    EXPECT_FALSE(ui.GetHndNormalChat()->IsVisible()) << "the hosts wait for the window's views";
    EXPECT_FALSE(ui.GetHndInterface()->IsVisible());
}

TEST_F(GroupChatTest, SignatureLinesSizeTheStrip)
{
    CMulChatDialog* window = OpenRoom(L"1207");
    ASSERT_NE(window, nullptr);
    CMulChatDlgUI& ui = *window->FrontEnd();
    // Taken while the strip is collapsed. The heights and gaps below are measured from this fixed
    // top edge.
    const int top = Rect(ui, L"HndChatSign").GetTop();

    EXPECT_FALSE(ui.SetSignatureLines(0)) << "an empty strip is collapsed already";
    EXPECT_EQ(Rect(ui, L"HndChatSign").GetHeight(), 0);
    EXPECT_EQ(Rect(ui, L"HndInterface").GetTop(), top) << "collapsed: no 5-pixel gap";

    // The return value tells whether the layout changed. One line gives a strip of 20 pixels plus
    // the gap of 5, so the interface area moves from top to top + 25.
    EXPECT_TRUE(ui.SetSignatureLines(1));
    EXPECT_EQ(Rect(ui, L"HndChatSign").GetHeight(), 20);
    EXPECT_EQ(Rect(ui, L"HndInterface").GetTop(), top + 25);
    EXPECT_FALSE(ui.SetSignatureLines(1)) << "the same count again changes nothing";
    EXPECT_EQ(Rect(ui, L"HndInterface").GetTop(), top + 25);

    // Three lines give 34 pixels, the same height the notice test below finds for two, so the
    // third line adds none.
    EXPECT_TRUE(ui.SetSignatureLines(3));
    EXPECT_EQ(Rect(ui, L"HndChatSign").GetHeight(), 34);
    EXPECT_TRUE(ui.SetSignatureLines(0));
    EXPECT_EQ(Rect(ui, L"HndInterface").GetTop(), top);
}

// Follows one window through four widths: opened with history, forced below the minimum, closed
// again, and as wide as the screen. Each step starts from the width the previous one left.
TEST_F(GroupChatTest, TheHistoryToggleWidensTheWindowAndGivesTheListBack)
{
    // With 20 records to a page, 25 make two pages, and the last, which opens first, holds the
    // remaining 5.
    FillRoom(1207, 25);
    CMulChatDialog* window = OpenRoom(L"1207");
    ASSERT_NE(window, nullptr);
    window->MemberList()->AddMember(QStringLiteral("Bob"), false);
    const int width = window->width();
    EXPECT_TRUE(window->MemberList()->isVisible());

    Click(*window->FrontEnd(), L"BtnChatsRecord");
    PumpEvents();
    ASSERT_TRUE(window->HistoryShown());
    // The page is read apart from the window thread, so the page and record counts below mean
    // nothing until loading has ended.
    ASSERT_TRUE(PumpUntil([&] { return !window->HistoryPane()->PageLoading(); })) << "the page was not shown";
    EXPECT_EQ(window->width(), width + 191);
    EXPECT_FALSE(window->MemberList()->isVisible());
    EXPECT_TRUE(window->HistoryPane()->isVisible());
    EXPECT_EQ(window->HistoryPane()->Kind(), 2);
    EXPECT_EQ(window->HistoryPane()->Pages(), 2) << "the room's records, found by its id";
    EXPECT_EQ(window->HistoryPane()->ShownRecords(), 5);
    // The right column starts 338 pixels from the right edge with history and 147 without. The
    // difference is the 191 the window grew by, so the conversation frame keeps its own width. The
    // pane fills W - 337 to W - 1, which is 336 pixels.
    const int W = window->width();
    EXPECT_EQ(Rect(*window->FrontEnd(), L"UIFChatLeftFrame").GetRight(), W - 338);
    EXPECT_EQ(Rect(*window->FrontEnd(), L"UifHotPic").GetLeft(), W - 338);
    EXPECT_EQ(window->HistoryPane()->mapTo(window, QPoint(0, 0)).x(), W - 337);
    EXPECT_EQ(window->HistoryPane()->mapTo(window, QPoint(0, 0)).x() + window->HistoryPane()->width(), W - 1);

    // Narrower than 731 while the history shows: widened back.
    window->resize(640, window->height());
    PumpEvents();
    EXPECT_EQ(window->width(), 731);

    // The pane's own close button is the toggle too.
    Click(*window->HistoryPane()->FrontEnd(), L"BtnCloseHistory");
    PumpEvents();
    EXPECT_FALSE(window->HistoryShown());
    // Closing takes the same 191 off the current width, not off the width before opening: 731 -
    // 191 = 540.
    EXPECT_EQ(window->width(), 731 - 191);
    EXPECT_TRUE(window->MemberList()->isVisible());
    EXPECT_EQ(Rect(*window->FrontEnd(), L"UifHotPic").GetLeft(), window->width() - 147);
    EXPECT_EQ(window->MemberList()->mapTo(window, QPoint(0, 0)).x(), window->width() - 146);

    // A screen-wide window does not grow.
    window->resize(ScreenWidth(), window->height());
    PumpEvents();
    // The next check has a meaning only if the resize really reached the full screen width.
    ASSERT_EQ(window->width(), ScreenWidth());
    Click(*window->FrontEnd(), L"BtnChatsRecord");
    PumpEvents();
    EXPECT_EQ(window->width(), ScreenWidth());
}

TEST_F(GroupChatTest, ANetworkErrorShowsOneNoticeUntilTheNextRoomEvent)
{
    CMulChatDialog* window = OpenRoom(L"1207");
    ASSERT_NE(window, nullptr);
    // The same loss is reported twice on purpose: the second report must add no further line to
    // the conversation.
    manager.NotifyAll(NOTIFY_NET_ERROR, 1);
    manager.NotifyAll(NOTIFY_NET_ERROR, 1);
    EXPECT_EQ(Count(ViewText(*window), L"您已经离开该会话。"), 1);
    EXPECT_FALSE(window->Joined());

    auto event = std::make_unique<RoomEventRecord>();
    event->muc = L"1207";
    event->from = L"bob";
    event->type = L"join";
    // The record's ownership passes to the message, and the window handles it only when events are
    // pumped. Hence the wait for Joined before the next network error is sent.
    ASSERT_TRUE(platform::PostRecord(window->Handle(), WM_ROOM_EVENT, 0, std::move(event)));
    PumpUntil([&] { return window->Joined(); });
    manager.NotifyAll(NOTIFY_NET_ERROR, 1);
    EXPECT_EQ(Count(ViewText(*window), L"您已经离开该会话。"), 2) << "re-armed by the room event";
}

// The connection lost, the room says the user left it and lists the others
// only, also in its member list; invited again, the user is listed again.
TEST_F(GroupChatTest, AfterANetworkErrorTheRoomListsNoOne)
{
    CMulChatDialog* window = OpenRoom(L"1208");
    ASSERT_NE(window, nullptr);
    // Posts a room event for one person and pumps until the roster lists them, so the calls below
    // take effect in the order written. ASSERT_TRUE returns from the lambda, which must therefore
    // return void.
    auto join = [&](const wchar_t* who, const wchar_t* role) {
        auto event = std::make_unique<RoomEventRecord>();
        event->muc = L"1208";
        event->from = who;
        event->role = role;
        ASSERT_TRUE(platform::PostRecord(window->Handle(), WM_ROOM_EVENT, 0, std::move(event)));
        PumpUntil([&] { return window->Roster().IndexOf(who) >= 0; });
    };
    join(L"bob", L"moderator");
    join(L"alice", L"");
    join(L"carol", L"");
    ASSERT_EQ(window->Roster().Members(), (std::vector<std::wstring>{L"bob", L"alice", L"carol"}));
    ASSERT_EQ(window->MemberList()->count(), 3);

    manager.NotifyAll(NOTIFY_NET_ERROR, 1);
    EXPECT_EQ(Count(ViewText(*window), L"您已经离开该会话。"), 1);
    // Out of the room, the user cannot learn who else leaves it (the others
    // lost theirs too, or leave unseen): it lists no one.
    EXPECT_TRUE(window->Roster().Members().empty());
    EXPECT_EQ(window->MemberList()->count(), 0);
    // Asking for a row that no longer exists yields an empty id.
    EXPECT_EQ(window->GetMemberAt(0), L"");

    // Only two of the three come back. If the earlier roster had merely been hidden, carol would
    // reappear here and the counts would be 3.
    join(L"bob", L"moderator");
    join(L"alice", L"");
    EXPECT_EQ(window->Roster().Members(), (std::vector<std::wstring>{L"bob", L"alice"}));
    ASSERT_EQ(window->MemberList()->count(), 2);
    EXPECT_EQ(window->GetMemberAt(1), L"alice") << "the rows and the members stay together";
    EXPECT_EQ(window->MemberList()->item(1)->text(), QStringLiteral("alice"));
}

// The strip has a standing text and, for a while, notices over it. The first notice replaces the
// standing text, a later one goes on a new line, and a repeated one is dropped. When the timer
// fires the standing text returns.
TEST_F(GroupChatTest, NoticesAppendWithinTheirTimeAndTheEarlierTextReturns)
{
    CMulChatDialog* window = OpenRoom(L"1207");
    ASSERT_NE(window, nullptr);
    window->NoticeStrip()->SetFormattedText(L"本周例会");
    window->ShowStatusNotice(L"bob 加入了会话");
    EXPECT_EQ(StripText(*window), L"bob 加入了会话");
    window->ShowStatusNotice(L"carol 加入了会话");
    EXPECT_EQ(StripText(*window), L"bob 加入了会话\ncarol 加入了会话");
    window->ShowStatusNotice(L"carol 加入了会话");
    EXPECT_EQ(StripText(*window), L"bob 加入了会话\ncarol 加入了会话") << "the same text shows once";
    EXPECT_EQ(window->FrontEnd()->GetHndChatSign()->GetRect()->GetHeight(), 34) << "two lines";
    // Hands the window the strip's timer message directly, so the test need not wait for the real
    // interval to pass.
    window->WindowProc(platform::WM_TIMER, groupchat::CRoomNoticeStrip::kTimerId, 0);
    EXPECT_EQ(StripText(*window), L"本周例会");
    // Back from two lines to one: the strip shrinks from 34 to 20 along with the text.
    EXPECT_EQ(window->FrontEnd()->GetHndChatSign()->GetRect()->GetHeight(), 20);
    EXPECT_FALSE(window->Strip().Showing());
}

// Mainly produces two pictures to look at, the window with its member list and with its history
// pane. The few checks make sure that the second is taken with the page loaded.
TEST_F(GroupChatTest, TheWindowWithItsMembersAndWithItsHistory)
{
    FillRoom(1207, 12);
    CMulChatDialog* window = OpenRoom(L"1207");
    ASSERT_NE(window, nullptr);
    window->FrontEnd()->SetTitleText(L"项目组讨论");
    QImage avatar(20, 20, QImage::Format_RGB32);
    for (const char* name : {"Alice", "Bob", "Carol", "Dave"}) {
        // The remainder keeps the hue within the 0 to 359 that fromHsv accepts, and the same name
        // gives the same colour within a run.
        avatar.fill(QColor::fromHsv(qHash(QByteArray(name)) % 360, 120, 220));
        window->MemberList()->AddMember(QString::fromLatin1(name), false);
        window->MemberList()->AddImageFromBitmap(&avatar);
    }
    window->NoticeStrip()->SetFormattedText(L"本周例会：周五下午三点");
    // The text was set on the control itself, so the strip's height is fitted in a separate step.
    window->FitStatusStrip();
    window->ShowNotice(groupchat::kRoomNoticePicture, L" bob 加入了会话。");
    SaveArtefact(*window, "group_chat_members");

    Click(*window->FrontEnd(), L"BtnChatsRecord");
    PumpEvents();
    ASSERT_TRUE(window->HistoryShown());
    ASSERT_TRUE(PumpUntil([&] { return !window->HistoryPane()->PageLoading(); })) << "the page was not shown";
    // Records are numbered from 0, so 11 is the newest of the 12, and they all fit on one page.
    EXPECT_NE(PaneText(*window->HistoryPane()).find(L"room message 11"), std::wstring::npos);
    SaveArtefact(*window, "group_chat_history");
}

} // namespace
