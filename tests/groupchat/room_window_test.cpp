// The group-chat window's room work on the offscreen platform: room events
// fill the member list and the conversation view, invitations and drops
// follow the moderator's rights, sending and receiving write the room's
// history, the send-mode and mail menus. Screenshots of a room after each
// kind of event and of the mail menu.
#include "../grouphist/grouphist_fixture.h"
#include "../chat/font_dialog_driver.h"

#include "groupchat/mul_chat_ui.h"

#include "controls/member_lists.h"
#include "faces/face_panel.h"
#include "message/records.h"
#include "msgflow/chat_packets.h"
#include "conversation/conversation_views.h"
#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "platform/history_store.h"
#include "platform/text.h"
#include "richedit/rules.h"
#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"
#include "skinres/skin_res.h"
#include "ui/element_pictures.h"
#include "utility/user_set.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "testsupport/qt_app.h"
#include "testsupport/text_clicks.h"

#include <functional>
#include <map>

namespace {

// Stands in for the application around a room window. Lookups are answered from plain members that
// a test can change midway, and outgoing requests (invite picker, chats, web mail, mail) are
// appended to vectors instead of opening anything, so a test checks both what was asked for and
// how often.
class FakeGroupEnvironment : public IGroupChatEnvironment {
public:
    // Hands out the manager held by this object, or null once a test clears hasRooms; the pointer
    // stays valid as long as the fixture's group member lives.
    CMulChatMsgMgr* RoomManager() override { return hasRooms ? &rooms : nullptr; }
    bool Online() override { return online; }
    // The user of these tests is alice, so an event about alice concerns the window's own user
    // while one about bob or carol concerns somebody else.
    std::wstring OwnId() override { return L"alice"; }
    std::wstring DisplayName(const std::wstring& uid, int kind) override
    {
        // Only kind 1 is turned into a display name. Other kinds, and ids that the map does not
        // hold, come back as the uid itself, so a name such as "Bob" in the view shows that the
        // window asked for kind 1.
        if (kind != 1)
            return uid;
        auto it = names.find(uid);
        return it == names.end() ? uid : it->second;
    }
    // The uid is ignored: all members share one path. That lets a test give three rows the same
    // file and count how often it is decoded.
    std::wstring MemberPicture(const std::wstring&) override { return picture; }
    // The default path names a file that does not exist, which leaves the rows on the skin's
    // default picture unless a test supplies a real one.
    std::wstring picture = L"/nonexistent/picture.png";
    groupchat::DropCandidate LookUpDropped(const std::wstring& uid) override
    {
        // An id that no test has registered yields a value-initialised candidate, so a test has to
        // fill the dropped map before it sends the drop.
        auto it = dropped.find(uid);
        return it == dropped.end() ? groupchat::DropCandidate{} : it->second;
    }
    bool OpenInvitePicker(CMulChatDialog&, const std::vector<std::wstring>& preselected) override
    {
        // Keeps the preselected ids of each call as an entry of its own, so the size of the vector
        // is the number of times the picker was asked for.
        pickers.push_back(preselected);
        return true;
    }
    void OpenChatWith(const std::wstring& uid) override { chats.push_back(uid); }
    void OpenWebMail(const std::wstring& own, const std::wstring& room) override { webmail.push_back(own + L"|" + room); }
    void OpenMail(QWidget*, const std::wstring& recipients, const std::wstring* body) override
    {
        mails.push_back({recipients, body ? *body : L"<none>"});
    }

    CMulChatMsgMgr rooms;
    bool hasRooms = true;
    bool online = true;
    std::map<std::wstring, std::wstring> names{{L"alice", L"Alice"}, {L"bob", L"Bob"}, {L"carol", L"Carol"}};
    std::map<std::wstring, groupchat::DropCandidate> dropped;
    std::vector<std::vector<std::wstring>> pickers;
    std::vector<std::wstring> chats;
    std::vector<std::wstring> webmail;
    std::vector<std::pair<std::wstring, std::wstring>> mails;
};

// Builds a room event as the window receives it. An empty type is a join, "leave" and "kickout"
// take a member out, and "modify" changes the subject. For a kickout, from is the one who removes
// and to is the one removed.
RoomEventRecord Event(const std::wstring& from, const std::wstring& type, const std::wstring& role = L"",
                      const std::wstring& to = L"")
{
    RoomEventRecord event;
    event.from = from;
    event.to = to;
    event.role = role;
    // Every event made here belongs to room 4711, the room FullRoom opens; the same id comes back
    // as the number 4711 in the history records.
    event.muc = L"4711";
    event.type = type;
    event.subject = L"Quarterly plans";
    return event;
}

// Adds the fake group environment to the history fixture. Tests drive the window through
// OnRoomEvent, button clicks and WindowProc commands, then compare the view, the notice strip, and
// the packets, boxes, sounds and history collected in env.
class RoomWindowTest : public GroupHistTest {
protected:
    void SetUp() override
    {
        GroupHistTest::SetUp();
        // Has to be in place before a test opens a room, since the window obtains names, pictures
        // and the user's own id through it. The base fixture is set up first and taken down last.
        SetGroupChatEnvironment(&group);
    }
    void TearDown() override
    {
        // The windows go first, while the environment they may still call is installed; the pump
        // then lets pending events run out. The pointer is cleared last of the three because group
        // is destroyed with the fixture, and a pointer left behind would outlive it.
        manager.DestroyAll();
        PumpEvents();
        SetGroupChatEnvironment(nullptr);
        // The process-wide face picker goes before the application does.
        faces::ChatFacePickerSlot().reset();
        GroupHistTest::TearDown();
    }
    static std::wstring ViewText(CMulChatDialog& window) { return window.HistoryView()->toPlainText().toStdWString(); }
    static std::wstring StripText(CMulChatDialog& window) { return window.NoticeStrip()->toPlainText().toStdWString(); }
    static void Shot(QWidget& widget, const std::string& name)
    {
        const QString folder = testsupport::ArtefactDir() + "/groupchat";
        QDir().mkpath(folder);
        // Handles the events still waiting, so that the grabbed picture shows the window after the
        // latest change rather than before it.
        PumpEvents();
        EXPECT_TRUE(widget.grab().save(folder + "/" + QString::fromStdString(name) + ".png"));
    }
    // A room moderated by `moderator` with alice, bob and carol in it.
    CMulChatDialog* FullRoom(const std::wstring& moderator)
    {
        CMulChatDialog* window = OpenRoom(L"4711");
        // The moderator's event comes first and is itself a join, so a moderator who is one of the
        // three joins twice. With "alice" four events are sent, yet the room ends up with three
        // rows and three records.
        window->OnRoomEvent(Event(moderator, L"", L"moderator"));
        for (const wchar_t* id : {L"alice", L"bob", L"carol"})
            window->OnRoomEvent(Event(id, L""));
        return window;
    }
    // Closes a menu once it shows (its exec runs a loop of its own),
    // saving its picture first when a name is given.
    void CloseWhenShown(std::function<QMenu*()> menu, const std::string& shot = {})
    {
        // The timer belongs to closer, a fixture member, so one whose menu never shows is deleted
        // with the fixture at the latest.
        auto* timer = new QTimer(&closer);
        QObject::connect(timer, &QTimer::timeout, timer, [menu, shot, timer] {
            QMenu* shown = menu();
            // The menu is looked up anew on every tick because it may not exist yet when the timer
            // starts; until it is visible the timer simply tries again 5 ms later.
            if (!shown || !shown->isVisible())
                return;
            if (!shot.empty())
                Shot(*shown, shot);
            shown->close();
            // Without the stop, the timer would go on and close the same menu again the next time
            // it was opened.
            timer->stop();
        });
        timer->start(5);
    }
    int RoomRecords() const
    {
        // Counts the join and leave kind of record, type "room", and passes over chat messages,
        // which are stored as "multi".
        int count = 0;
        for (const his_feild_st& record : env.history)
            count += record.type == L"room";
        return count;
    }

    // Declared before closer, so it is destroyed after it; a timer still waiting there is gone
    // before the fake environment is.
    FakeGroupEnvironment group;
    QObject closer;
};

// Walks one room through joins, a repeated join, a leave, a removal and a change of subject,
// checking rows, notices and history as it goes. The steps build on each other: the row counts run
// 3, 3, 2, 1.
TEST_F(RoomWindowTest, EventsFillTheListTheViewAndTheHistory)
{
    CMulChatDialog* window = FullRoom(L"alice");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->MemberList()->count(), 3);
    EXPECT_EQ(window->FrontEnd()->TitleText(), L"主题: Quarterly plans");
    EXPECT_EQ(RoomRecords(), 3);
    EXPECT_EQ(env.history.front().from, L"alice");
    EXPECT_EQ(env.history.front().id, 4711);
    const std::wstring text = ViewText(*window);
    EXPECT_NE(text.find(L" Alice 发起多人聊天。"), std::wstring::npos);
    EXPECT_NE(text.find(L" Bob 已被邀请进多人会话。"), std::wstring::npos);
    // The right to remove members follows from alice being both the moderator and the window's own
    // user.
    EXPECT_TRUE(window->MemberList()->mayRemoveMembers);
    // Joining again adds no row, record or notice.
    window->OnRoomEvent(Event(L"bob", L""));
    EXPECT_EQ(window->MemberList()->count(), 3);
    EXPECT_EQ(RoomRecords(), 3);
    Shot(*window, "room_joined");

    window->OnRoomEvent(Event(L"bob", L"leave"));
    EXPECT_EQ(window->MemberList()->count(), 2);
    EXPECT_NE(ViewText(*window).find(L" Bob 已退出该会话。"), std::wstring::npos);
    Shot(*window, "room_member_left");

    window->OnRoomEvent(Event(L"alice", L"kickout", L"", L"carol"));
    EXPECT_EQ(window->MemberList()->count(), 1);
    EXPECT_NE(ViewText(*window).find(L" Carol 已被请出该会话。"), std::wstring::npos);
    // After bob left and carol was removed, alice is the sole row. Index 1 is one past the end and
    // -1 is before the start; both give an empty id instead of failing.
    EXPECT_EQ(window->GetMemberAt(0), L"alice");
    EXPECT_EQ(window->GetMemberAt(1), L"");
    EXPECT_EQ(window->GetMemberAt(-1), L"");

    RoomEventRecord modify = Event(L"alice", L"modify");
    // An empty subject does not leave a bare prefix in the title: the window falls back to its
    // general title.
    modify.subject = L"";
    window->OnRoomEvent(modify);
    EXPECT_EQ(window->FrontEnd()->TitleText(), L"多人会话");
    Shot(*window, "room_member_removed");
}

// Two rooms opened one after the other: the second stands a cascade step
// right of and below the first, as chat windows do, not exactly on it.
TEST_F(RoomWindowTest, RoomsOpenedOneAfterTheOtherCascade)
{
    CMulChatDialog* first = OpenRoom(L"4711");
    CMulChatDialog* second = OpenRoom(L"4712");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The offset is only meaningful if the second window fits. On a screen too small for the step
    // the test stops here instead of reporting a wrong distance.
    ASSERT_TRUE(area.contains(second->frameGeometry())) << "no room to cascade on this screen";
    EXPECT_EQ(second->pos() - first->pos(), QPoint(20, 20));
}

// A member's picture is whatever the member chose: a row keeps it no larger
// than the row shows it, in its colours, however large the file decodes. It
// is decoded elsewhere, once for all the rows that show it; the rows show
// the default picture until it arrives.
TEST_F(RoomWindowTest, RowsKeepOnlyTheirSmallPictures)
{
    // Hides the fixture's own dir. It has to last to the end of the test, because the picture file
    // is read some time after the members have joined.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QColor green(0, 160, 60);
    // 25 million pixels, about 100 MB in memory at four bytes each, so a row that kept the full
    // picture, or a decode at full size, would stand out clearly in the checks below.
    QImage huge(5000, 5000, QImage::Format_RGB32);
    huge.fill(green);
    const QString path = dir.filePath("avatar.png");
    ASSERT_TRUE(huge.save(path, "PNG"));
    // Frees the large image as soon as the file is written; from here on only the file on disk
    // matters.
    huge = QImage();
    group.picture = path.toStdWString();

    // The members join a window that is open already: what any window
    // costs (its skin's pictures, the default member picture among them)
    // is paid before the count starts.
    CMulChatDialog* window = OpenRoom(L"4711");
    ASSERT_NE(window, nullptr);
    const QImage placeholder = resources.GetBitmap(resources.GetImageName(DefaultAvatarImageId(true, true))).toImage();
    // Two counters are noted: one for this thread, which must not move at all, and one for the
    // whole process, which must rise by exactly one small picture.
    const int64_t decodedHere = platform::DecodedPicturePixelsOnThisThread();
    const int64_t decodedInAll = platform::DecodedPicturePixels();
    window->OnRoomEvent(Event(L"alice", L"", L"moderator"));
    for (const wchar_t* id : {L"alice", L"bob", L"carol"})
        window->OnRoomEvent(Event(id, L""));
    CExtListBox* list = window->MemberList();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), decodedHere) << "nothing decoded on the window's thread";
    // The test has pumped no events since the joins, so a picture decoded elsewhere has not been
    // delivered yet and each row must still hold the default one.
    for (int row = 0; row < list->count(); ++row)
        ASSERT_TRUE(list->MemberImage(row) && *list->MemberImage(row) == placeholder) << row;
    // The last row serves as the sign that the picture has arrived; the loop further down then
    // checks all rows, so one left on the default picture would fail there on its colour.
    ASSERT_TRUE(PumpUntil([&] {
        const QImage* kept = list->MemberImage(list->count() - 1);
        return kept && !(*kept == placeholder);
    }));
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), decodedHere) << "nothing decoded on the window's thread";
    // The expected rise is side times side, not 25 million and not three times the small square.
    // The cast comes before the multiplication so that the product is worked out in 64 bits.
    EXPECT_EQ(platform::DecodedPicturePixels() - decodedInAll, int64_t(platform::kAvatarPictureSide) * platform::kAvatarPictureSide)
        << "decoded once, for every row, to the largest an avatar is shown";
    const int side = DefaultMemberListStyle().memberPictureSide;
    for (int row = 0; row < list->count(); ++row) {
        SCOPED_TRACE(row);
        const QImage* kept = list->MemberImage(row);
        ASSERT_NE(kept, nullptr);
        EXPECT_LE(kept->width(), side);
        EXPECT_LE(kept->height(), side);
        // The middle pixel is compared because it lies away from the edges, where scaling or a
        // frame could blend other colours in.
        EXPECT_EQ(kept->pixelColor(kept->width() / 2, kept->height() / 2).rgb(), green.rgb());
    }
}

// Members without a picture of their own show the skin's default picture of
// an online contact, as the chat window and the contact lists do, not a
// grey one.
TEST_F(RoomWindowTest, MembersWithoutAPictureShowTheOnlineDefault)
{
    CMulChatDialog* window = FullRoom(L"alice");
    ASSERT_NE(window, nullptr);
    CExtListBox* list = window->MemberList();
    ASSERT_EQ(list->count(), 3);
    const QImage online = resources.GetBitmap(resources.GetImageName(DefaultAvatarImageId(true, true))).toImage();
    ASSERT_FALSE(online.isNull());
    // Compared as the list draws them: at the size of the row's picture.
    auto drawn = [](const QImage& picture) {
        return picture.scaled(23, 23, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32);
    };
    for (int row = 0; row < list->count(); ++row) {
        SCOPED_TRACE(row);
        const QImage* picture = list->MemberImage(row);
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(drawn(*picture) == drawn(online)) << "not the online default picture";
    }
    Shot(*list, "room_member_pictures");
}

// The moderator here is bob, so the kickout aimed at alice hits the window's own user. The window
// stays open and readable but refuses to send, and a later join event for alice lifts that again.
TEST_F(RoomWindowTest, TheUserRemovedCannotSendUntilBack)
{
    CMulChatDialog* window = FullRoom(L"bob");
    window->OnRoomEvent(Event(L"bob", L"kickout", L"", L"alice"));
    EXPECT_EQ(window->State(), groupchat::kRemoved);
    EXPECT_NE(ViewText(*window).find(L" 您已经被请出该会话。"), std::wstring::npos);
    Shot(*window, "room_user_removed");
    window->InputBox()->setPlainText(QStringLiteral("still here"));
    Click(*window->FrontEnd(), L"BtnChatsHotSend");
    PumpEvents();
    EXPECT_EQ(StripText(*window), L" 您已经被请出该会话！");
    // The typed text must survive the refusal, so the user does not lose it; no packet may have
    // left either.
    EXPECT_EQ(window->InputBox()->toPlainText(), QStringLiteral("still here"));
    EXPECT_TRUE(env.packets.empty());
    window->OnRoomEvent(Event(L"alice", L""));
    EXPECT_EQ(window->State(), groupchat::kInRoom);
}

// Runs the same invitations twice, first with bob as moderator and then with alice, so the
// difference in outcome comes from the moderator's right alone.
TEST_F(RoomWindowTest, OnlyTheModeratorInvitesByButtonOrDrop)
{
    CMulChatDialog* window = FullRoom(L"bob");
    Click(*window->FrontEnd(), L"BtnChatsFind");
    PumpEvents();
    EXPECT_TRUE(group.pickers.empty());
    EXPECT_EQ(StripText(*window), L" 您没有发起人权限邀请用户！");
    QMimeData dropped;
    dropped.setText(QStringLiteral("dave"));
    group.dropped[L"dave"] = {true, true, 1, true};
    // The drag info points at dropped rather than holding a copy, so the later setText calls
    // change what the next drop carries without building a new info.
    nsCtrlWnd::CDropDragInfo info{&dropped, 0, {}, 0};
    // Both messages answer 1 even though alice may not invite: the drop is taken and then comes to
    // nothing, without a message box.
    EXPECT_EQ(window->WindowProc(nsCtrlWnd::kMsgDragOver, reinterpret_cast<uintptr_t>(&info), 0), 1);
    EXPECT_EQ(window->WindowProc(nsCtrlWnd::kMsgDrop, reinterpret_cast<uintptr_t>(&info), 0), 1);
    EXPECT_TRUE(env.boxes.empty());

    // bob leaves; alice is named moderator by a later event.
    window->OnRoomEvent(Event(L"bob", L"leave"));
    // alice is in the room already, so this join adds no row; what it brings is the moderator
    // role.
    window->OnRoomEvent(Event(L"alice", L"", L"moderator"));
    Click(*window->FrontEnd(), L"BtnChatsFind");
    PumpEvents();
    // One picker in all: the earlier click and the drop of dave, both made without the right,
    // opened none.
    ASSERT_EQ(group.pickers.size(), 1u);
    // The preselected members are the others still in the room. alice is left out as the user, and
    // bob has gone, which leaves carol.
    EXPECT_EQ(group.pickers[0], std::vector<std::wstring>{L"carol"});

    // Offline friend: strip; offline stranger: message box.
    group.dropped[L"erin"] = {true, true, 0, false};
    // The two entries differ in their second field alone, and that decides whether the refusal
    // appears in the window's strip or in a message box.
    group.dropped[L"fred"] = {true, false, 0, false};
    dropped.setText(QStringLiteral("erin"));
    window->WindowProc(nsCtrlWnd::kMsgDrop, reinterpret_cast<uintptr_t>(&info), 0);
    EXPECT_NE(StripText(*window).find(L" 多人会话仅支持在线用户！"), std::wstring::npos);
    dropped.setText(QStringLiteral("fred"));
    window->WindowProc(nsCtrlWnd::kMsgDrop, reinterpret_cast<uintptr_t>(&info), 0);
    // Exactly one box: fred's drop raised it, and erin's, refused in the strip, added none.
    EXPECT_EQ(env.boxes, std::vector<std::wstring>{L" 多人会话仅支持在线用户！"});

    // The member list's "send a message" entry opens a chat with that member.
    window->WindowProc(WM_MEMBER_OPEN_CHAT, 1, 0);
    EXPECT_EQ(group.chats, std::vector<std::wstring>{L"carol"});
}

TEST_F(RoomWindowTest, SendingEchoesAndRecordsSortedMembers)
{
    CMulChatDialog* window = FullRoom(L"alice");
    // Throws away the three join records, so the size checks below count messages only.
    env.history.clear();
    QTest::keyClicks(window->InputBox(), QStringLiteral("hello room"));
    Click(*window->FrontEnd(), L"BtnChatsHotSend");
    PumpEvents();
    ASSERT_EQ(env.packets.size(), 1u);
    EXPECT_NE(env.packets[0].find(L"4711"), std::wstring::npos);
    EXPECT_NE(env.packets[0].find(L"hello room"), std::wstring::npos);
    EXPECT_TRUE(window->InputBox()->toPlainText().isEmpty());
    EXPECT_NE(ViewText(*window).find(L"Alice  "), std::wstring::npos);
    ASSERT_EQ(env.history.size(), 1u);
    EXPECT_EQ(env.history[0].type, L"multi");
    // The record lists all members including the sender, joined by semicolons with none at the
    // end; the mail recipients are built differently, without the user and with a closing
    // semicolon.
    EXPECT_EQ(env.history[0].to, L"alice;bob;carol");
    EXPECT_EQ(env.history[0].id, 4711);

    // A refused send keeps the input and writes nothing.
    env.sendResult = -1;
    QTest::keyClicks(window->InputBox(), QStringLiteral("again"));
    EXPECT_EQ(window->SendInput(), 1);
    EXPECT_EQ(window->InputBox()->toPlainText(), QStringLiteral("again"));
    EXPECT_EQ(env.history.size(), 1u);
    // An empty input sends nothing.
    env.sendResult = 100;
    window->InputBox()->ClearContent();
    window->InputBox()->setPlainText(QString());
    // The answer is 1 for an empty input just as for a refused send, so it cannot tell the two
    // apart. The packet count does: two, from the first message and the refused one.
    EXPECT_EQ(window->SendInput(), 1);
    EXPECT_EQ(env.packets.size(), 2u);
}

TEST_F(RoomWindowTest, ReceivedMessagesOwnCopyNudgeAndEmptyBody)
{
    CMulChatDialog* window = FullRoom(L"alice");
    env.history.clear();
    // Clears what the joins may have left behind, so that the sounds below come from received
    // messages alone.
    env.sounds.clear();
    RoomMessageRecord message;
    message.from = L"bob";
    message.to = L"4711";
    message.time = L"1000000";
    message.body = L"hi all";
    EXPECT_TRUE(window->ShowRecvMessage(message));
    EXPECT_NE(ViewText(*window).find(L"Bob  "), std::wstring::npos);
    EXPECT_NE(ViewText(*window).find(L"hi all"), std::wstring::npos);
    EXPECT_EQ(env.sounds, std::vector<SoundEvent>{SOUND_MULTI});
    // The reader stored it as it came: the window writes no history of what it receives.
    EXPECT_TRUE(env.history.empty());

    message.from = L"alice"; // the server's copy of the user's own message
    EXPECT_TRUE(window->ShowRecvMessage(message));
    // Still one sound, the one for bob's message: the user's own copy is accepted but makes no
    // noise.
    EXPECT_EQ(env.sounds.size(), 1u);

    message.from = L"carol";
    // The type decides here, not the body: the record still carries "hi all", and the view gets a
    // line saying that carol sent a nudge.
    message.type = L"nudge";
    EXPECT_TRUE(window->ShowRecvMessage(message));
    EXPECT_NE(ViewText(*window).find(L"Carol发送了一个闪屏振动"), std::wstring::npos);

    message.type.clear();
    message.body.clear();
    // With neither type nor body there is nothing to show. The call still reports true, and
    // comparing the whole text catches even a lone name or time line.
    const std::wstring before = ViewText(*window);
    EXPECT_TRUE(window->ShowRecvMessage(message));
    EXPECT_EQ(ViewText(*window), before);
    EXPECT_TRUE(env.history.empty());
}

// A web address in a room's message is a link a click opens; the words
// after it and a "file:" address stay plain.
TEST_F(RoomWindowTest, AddressesInAMessageOpenOnAClick)
{
    CMulChatDialog* window = FullRoom(L"alice");
    CVisRichEditCtrl& view = *window->HistoryView();
    std::vector<std::string> opened;
    // Replaces the opening of a browser with a list. Returning true tells the view that the
    // address was dealt with.
    view.SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    RoomMessageRecord message;
    message.from = L"bob";
    message.to = L"4711";
    message.time = L"1000000";
    message.body = L"see https://example.com/room?id=7 then file:///etc/passwd";
    EXPECT_TRUE(window->ShowRecvMessage(message));
    PumpEvents();
    // Clicks the web address, a plain word and the file address in turn. One entry in opened then
    // proves that the last two did nothing, and its text shows that the query "?id=7" belongs to
    // the link.
    for (const char* text : {"example.com/room", "then", "etc/passwd"})
        ASSERT_NO_FATAL_FAILURE(testsupport::ClickText(view, QString::fromUtf8(text)));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/room?id=7"});
}

TEST_F(RoomWindowTest, SendModeTickFollowsTheSetting)
{
    CMulChatDialog* window = FullRoom(L"alice");
    env.settings.bCtrlEnter = true;
    // The command writes the setting itself, not just the tick in the menu: Ctrl+Enter was on
    // before and is off after.
    window->WindowProc(kMulCmdEnterSends, 0, 0);
    EXPECT_FALSE(env.settings.bCtrlEnter);
    env.settings.bCtrlEnter = true; // changed elsewhere (settings window)
    // Opening the menu applies the setting again; the tick is on Ctrl+Enter.
    Click(*window->FrontEnd(), L"BtnChatsDown");
    // Must be armed before the events are pumped: the menu runs a loop of its own, and with
    // nothing to close it the test would never get past PumpEvents.
    CloseWhenShown([window] { return window->SendModeMenu(); });
    PumpEvents();
    ASSERT_NE(window->SendModeMenu(), nullptr);
    const QList<QAction*> actions = window->SendModeMenu()->actions();
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isChecked());
}

TEST_F(RoomWindowTest, MailGoesToTheOthersWithTheConversationAsText)
{
    CMulChatDialog* window = FullRoom(L"alice");
    // This value sends the click straight to web mail with the user and room ids, and no mail menu
    // is made. The other value, set below, makes the same button show the menu.
    env.settings.sendMailType = L"1125";
    Click(*window->FrontEnd(), L"BtnChatsEmail");
    PumpEvents();
    EXPECT_EQ(group.webmail, std::vector<std::wstring>{L"alice|4711"});
    EXPECT_EQ(window->MailMenu(), nullptr);

    env.settings.sendMailType = L"1124";
    RoomMessageRecord message;
    message.from = L"bob";
    message.time = L"1000000";
    // Holds characters with a meaning in HTML, so that the mail body shows whether the text was
    // escaped: it must come out as "&lt;b&gt;&amp;x".
    message.body = L"<b>&x";
    window->ShowRecvMessage(message);
    // A BMP picture in the history goes into the mail as a JPEG copy in the
    // user's temporary folder, made off the window's thread.
    QImage image(6, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString bmp = dir.path() + "/shot.bmp";
    ASSERT_TRUE(image.save(bmp, "BMP"));
    ASSERT_TRUE(window->HistoryView()->InsertBitmap(
        image, richedit::PictureInfo(bmp.toStdWString(), 0, richedit::kFolderPicture, L"shot.bmp"), bmp.toStdWString()));
    // Set up ahead of the click, for the menu keeps control until it is closed; its picture is
    // saved on the way.
    CloseWhenShown([window] { return window->MailMenu(); }, "room_mail_menu");
    Click(*window->FrontEnd(), L"BtnChatsEmail");
    PumpEvents();
    ASSERT_NE(window->MailMenu(), nullptr);
    window->WindowProc(kMulCmdMailMembers, 0, 0);
    window->WindowProc(kMulCmdMailConversation, 0, 0);
    // Waiting is needed because the second mail can go out only once the picture's copy has been
    // made on another thread.
    ASSERT_TRUE(PumpUntil([&] { return group.mails.size() == 2u; }));
    EXPECT_EQ(group.mails[0].first, L"bob;carol;");
    EXPECT_EQ(group.mails[0].second, L"<none>");
    EXPECT_EQ(group.mails[1].first, L"bob;carol;");
    EXPECT_NE(group.mails[1].second.find(L"&lt;b&gt;&amp;x"), std::wstring::npos);
    EXPECT_EQ(group.mails[1].second.find(L"<b>"), std::wstring::npos);
    const std::wstring copies = L"<IMG  src=\"file://" + platform::GetTempDir();
    EXPECT_NE(group.mails[1].second.find(copies), std::wstring::npos) << platform::W2UTF8(group.mails[1].second);
    // The mail must name the copy only; the path of the original BMP may not appear in it
    // anywhere.
    EXPECT_EQ(group.mails[1].second.find(bmp.toStdWString()), std::wstring::npos);
    // The tick marks the command used last, here the conversation, and the first entry loses its
    // own.
    EXPECT_TRUE(window->MailMenu()->actions()[1]->isChecked());
    EXPECT_FALSE(window->MailMenu()->actions()[0]->isChecked());
}

} // namespace

namespace {

TEST_F(RoomWindowTest, FaceButtonTogglesAndPicturePathsAreChecked)
{
    CMulChatDialog* window = FullRoom(L"alice");
    Click(*window->FrontEnd(), L"BtnChatsFace");
    // The picker is waited for rather than expected at once. The second click goes to the same
    // button and has to hide it, which needs it to be showing first.
    ASSERT_TRUE(PumpUntil([&] { return window->FacePickerShown(); }));
    Click(*window->FrontEnd(), L"BtnChatsFace");
    ASSERT_TRUE(PumpUntil([&] { return !window->FacePickerShown(); }));

    // 201 bytes of path are refused; 200 go in.
    const QString base = dir.path() + "/";
    // Pads the path to exactly 201 bytes in UTF-8. With a base of 20 bytes, for example, 181
    // letters are added; each letter is one byte, so length and byte count grow alike.
    env.picture = base + QString(201 - base.toUtf8().size(), QLatin1Char('p'));
    EXPECT_EQ(window->WindowProc(WM_MULCHAT_PICTURE, 0, 0), 1);
    EXPECT_EQ(env.boxes, std::vector<std::wstring>{L" 文件名超长！"});
    EXPECT_EQ(env.bitmapFilters, std::vector<bool>{false}) << "the room's picture dialog offers all pictures only";
}

} // namespace

namespace {

TEST_F(RoomWindowTest, TheFontDialogStartsFromTheInputAndItsWholeChoiceIsSent)
{
    CMulChatDialog* window = FullRoom(L"alice");
    // The input box was made writing in the user's chat font.
    EXPECT_EQ(window->InputFormat().face, env.settings.charFormat.szFaceName);
    EXPECT_EQ(window->InputFormat().heightTwips, env.settings.charFormat.yHeight);
    env.settings.charFormat.crTextColor = 0x123456; // not one of the listed colours
    // Changing the settings alone does not reach the input box, so the format is set there too;
    // otherwise the dialog would start from the old colour.
    window->SetInputFormat(richedit::ToTextCharFormat(UserFont(env.settings)));
    const ChatCharFormat before = env.settings.charFormat;

    // Started from the input box's format; Esc changes nothing.
    struct Start {
        // Filled inside the dialog's callback and checked after it has closed. underline starts as
        // true, so the false expected below must have been read from the dialog.
        QString face, style, size, colour;
        bool underline = true;
    } start;
    bool opened = false;
    // Registered before the click, so that the callback is ready when the dialog opens and can
    // also close it again.
    fonttest::WhenFontDialogOpens(
        [&](CChatFontDialog& dialog) {
            start.face = dialog.faces->currentItem() ? dialog.faces->currentItem()->text() : QString();
            start.style = dialog.styles->currentItem()->text();
            start.size = dialog.sizes->currentItem()->text();
            start.colour = dialog.colours->currentText();
            start.underline = dialog.underline->isChecked();
            QTest::keyClick(&dialog, Qt::Key_Escape);
        },
        opened);
    Click(*window->FrontEnd(), L"BtnChatsFont");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return opened; }));
    EXPECT_EQ(start.face, QString::fromStdWString(before.szFaceName));
    EXPECT_EQ(start.style, QStringLiteral("常规"));
    // Heights are kept in twips, twenty to a point, while the dialog lists points.
    EXPECT_EQ(start.size, QString::number(before.yHeight / 20));
    EXPECT_EQ(start.colour, QStringLiteral("自定义")) << "a colour outside the list is kept";
    EXPECT_FALSE(start.underline);
    EXPECT_EQ(env.settings.charFormat.szFaceName, before.szFaceName);
    EXPECT_EQ(env.settings.charFormat.crTextColor, before.crTextColor);

    // Face, style, size and underline by clicks, the colour by keys, then OK.
    const QString face = QStringLiteral("DejaVu Serif");
    fonttest::WhenFontDialogOpens(
        [&](CChatFontDialog& dialog) {
            if (!fonttest::ClickRow(*dialog.faces, face))
                ADD_FAILURE() << "no face " << face.toStdString();
            EXPECT_TRUE(fonttest::ClickRow(*dialog.styles, QStringLiteral("粗体")));
            EXPECT_TRUE(fonttest::ClickRow(*dialog.sizes, QStringLiteral("12")));
            fonttest::ClickBox(*dialog.underline);
            QTest::keyClick(&dialog, Qt::Key_C, Qt::AltModifier); // 颜色(&C): takes the focus
            EXPECT_EQ(QApplication::focusWidget(), dialog.colours);
            QTest::keyClick(dialog.colours, Qt::Key_Home);
            // Home selects the first colour, so nine steps down land on the tenth; the name is
            // checked next, in case the list's order ever changes.
            for (int step = 0; step < 9; ++step) // the tenth colour, red
                QTest::keyClick(dialog.colours, Qt::Key_Down);
            EXPECT_EQ(dialog.colours->currentText(), QStringLiteral("红色"));
            EXPECT_EQ(dialog.sample->palette().color(QPalette::WindowText), QColor(Qt::red));
            QTest::mouseClick(dialog.buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        },
        opened);
    Click(*window->FrontEnd(), L"BtnChatsFont");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return opened; }));
    // A reference to the live settings, which the dialog's OK has just written, in contrast to the
    // copy taken as before.
    const ChatCharFormat& chosen = env.settings.charFormat;
    EXPECT_EQ(chosen.szFaceName, face.toStdWString());
    // 12 points times 20 twips.
    EXPECT_EQ(chosen.yHeight, 240);
    EXPECT_EQ(chosen.dwEffects, CFE_BOLD | CFE_UNDERLINE);
    // Red sits in the lowest byte of this colour layout, so pure red is 0x0000FF, and the packet
    // below writes the same value in decimal as 255.
    EXPECT_EQ(chosen.crTextColor, 0x0000FFu);
    EXPECT_EQ(window->InputFormat().color, 0x0000FFu) << "the input box writes in it";
    EXPECT_TRUE(window->InputFormat().underline);

    // What is sent next carries the face, size, effects and colour.
    window->InputBox()->setFocus();
    QTest::keyClicks(window->InputBox(), QStringLiteral("styled"));
    Click(*window->FrontEnd(), L"BtnChatsHotSend");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !env.packets.empty(); }));
    // Looks at the newest packet. Bold travels as weight 700 and the underline as a word, so the
    // choice is checked in the form in which it is sent, not as the settings hold it.
    const std::wstring& packet = env.packets.back();
    EXPECT_NE(packet.find(L"styled"), std::wstring::npos);
    EXPECT_NE(packet.find(L"facename=\"DejaVu Serif\""), std::wstring::npos) << platform::W2UTF8(packet);
    EXPECT_NE(packet.find(L"color=\"255\""), std::wstring::npos) << platform::W2UTF8(packet);
    EXPECT_NE(packet.find(L"weight=\"700\""), std::wstring::npos) << platform::W2UTF8(packet);
    EXPECT_NE(packet.find(L"underline=\"true\""), std::wstring::npos) << platform::W2UTF8(packet);
    // The emptied box keeps writing in the chosen format.
    EXPECT_TRUE(window->InputBox()->toPlainText().isEmpty());
    // Emptying a text box can drop its character format, so colour and face are checked again
    // after the send.
    EXPECT_EQ(window->InputFormat().color, 0x0000FFu);
    EXPECT_EQ(window->InputFormat().face, face.toStdWString());
}

} // namespace

namespace {

// Opens the menu on carol twice, before and after alice becomes moderator. It shows that the right
// is picked up by an already open window and its existing list.
TEST_F(RoomWindowTest, AMemberNamedModeratorLaterGetsTheRemovalEntry)
{
    CMulChatDialog* window = FullRoom(L"bob");
    CExtListBox* list = window->MemberList();
    const QPoint carol = list->visualItemRect(list->item(2)).center();
    QTest::mouseClick(list->viewport(), Qt::RightButton, Qt::NoModifier, carol);
    ASSERT_TRUE(list->OpenContextMenu(list->viewport()->mapToGlobal(carol), false));
    // While bob is moderator alice gets a single entry, without removal.
    ASSERT_EQ(list->Menu()->actions().size(), 1);

    // bob leaves; a later event names alice moderator.
    window->OnRoomEvent(Event(L"bob", L"leave"));
    window->OnRoomEvent(Event(L"alice", L"", L"moderator"));
    // The position is worked out again because bob's row is gone: carol has moved from index 2 to
    // index 1, and the old point would miss her.
    const QPoint carolNow = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::RightButton, Qt::NoModifier, carolNow);
    ASSERT_TRUE(list->OpenContextMenu(list->viewport()->mapToGlobal(carolNow), false));
    ASSERT_EQ(list->Menu()->actions().size(), 2);
    // The entry is recognised by the command id stored as its data, with the text checked
    // separately.
    EXPECT_EQ(list->Menu()->actions()[1]->data().toInt(), ID_MEMBER_REMOVE);
    EXPECT_EQ(list->Menu()->actions()[1]->text(), QStringLiteral("从本聊天中移除"));
}

} // namespace
