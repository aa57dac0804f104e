// The friend view's group editing (rename edit, name dialog), the search
// view and the contact and group actions, under the offscreen platform with
// real clicks and keys. Requests go to a recording peer; replies are fed
// to the handlers the view registered.
#include "friendlist/group_option_dlg.h"
#include "friendlist/friend_search_dlg.h"
#include "friendlist/frind_list_ctrl.h"

#include "common/xml_document.h"
#include "message/records.h"
#include "msgflow/context.h"
#include "module/request.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "testsupport/event_loop.h"
#include "testsupport/message_box_watch.h"
#include "testsupport/qt_app.h"
#include "utility/user_set.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using testsupport::ArtefactDir;
using testsupport::PumpUntil;

// The main window as the views see it.
class MainWindowStub : public platform::CWindowBase {
public:
    MainWindowStub() { CreateWindowHandle(); }
    ~MainWindowStub() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        messages.push_back({message, wParam});
        // The list here and the history string below arrive as raw pointers and are copied while
        // the call runs, so the records stay good after the sender lets its own strings go. A
        // sender must pass a vector of wide strings in wParam for this message, and a
        // null-terminated string in lParam for the history one.
        if (message == WM_START_GROUP_CHAT)
            groupChats.push_back(*reinterpret_cast<const std::vector<std::wstring>*>(wParam));
        if (message == WM_SHOW_HISTORY)
            history.push_back(reinterpret_cast<const wchar_t*>(lParam));
        return 0;
    }
    std::vector<std::pair<uint32_t, uintptr_t>> messages;
    std::vector<std::vector<std::wstring>> groupChats;
    std::vector<std::wstring> history;
};

// Typed text as key presses that carry it (QTest's own helper takes ASCII only).
void TypeText(QWidget* widget, const QString& text)
{
    // Each UTF-16 unit gets its own press and release, so a character outside the basic plane
    // would reach the widget in two halves. Key_unknown leaves the event's text as the thing to
    // insert. sendEvent delivers at once, so the widget has handled all the keys when this
    // returns.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

PresenceRecord Status(const std::wstring& status)
{
    PresenceRecord record;
    record.status = status;
    record.present = PresenceRecord::kStatus;
    return record;
}

// The tests lean on the details of this list: carol is in both 同事 and 联系人, 空组 has no members,
// Bob.Li is the one uid with capitals, and no group is marked as a system group. The pos values
// follow the display order, so 同事 has index 0 and 联系人 index 3. Reordering the groups shifts the
// menu numbers and row indexes checked below.
constexpr char kRoster[] =
    "<iq type=\"ok\" id=\"2\">"
    "<group name=\"同事\" pos=\"1\"><item uid=\"Bob.Li\" name=\"Bob\" realname=\"李博\"/>"
    "<item uid=\"carol\" name=\"Carol\" realname=\"张卡\"/><item uid=\"dave\" name=\"Dave\" realname=\"赵伟\"/></group>"
    "<group name=\"朋友\" pos=\"2\"><item uid=\"erin\" name=\"Erin\" realname=\"艾琳\"/>"
    "<item uid=\"bobby\" name=\"bobby\" realname=\"鲍比\"/></group>"
    "<group name=\"空组\" pos=\"3\"/>"
    "<group name=\"联系人\" pos=\"4\"><item uid=\"carol\" name=\"Carol\" realname=\"张卡\"/></group>"
    "</iq>";

class FriendActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::TestApplication("friendlist_tests");
        CXmlDocument doc{std::string(kRoster)};
        doc.Load();
        ASSERT_TRUE(model.LoadList(doc));
        // carol and erin are now the online friends, since dnd counts as online too. Bob.Li, dave
        // and bobby stay offline, and the search and group chat tests count on that split.
        model.OnPresence(L"carol", Status(L"available"));
        model.OnPresence(L"erin", Status(L"dnd"));
        settings.account = L"alice";
        settings.SetOption({L"allow_muc_invite", L"yes", L""});
        settings.SetOption({L"limit_muc_invite", L"yes", L"1"});
        view = MakeView<CFrindListCtrl>();
    }
    // The hooks given to the views write into vectors declared after the views, and members are
    // destroyed in reverse order. Dropping the views here ends them while those vectors, the model
    // and the settings are still alive.
    void TearDown() override
    {
        view.reset();
        search.reset();
    }

    template <typename View>
    std::unique_ptr<View> MakeView()
    {
        auto made = std::make_unique<View>(&model, FriendListStyle());
        made->SetMainWindow(main.GetSafeHwnd());
        made->SetUserSet(&settings);
        // Starts from the client's own peer and replaces just the sending. Reply handlers still go
        // into the client's registry, which is why ReplyToLast can fetch one by its id.
        GroupOpsPeer peer = GroupOpsPeer::Client();
        peer.send = [this](const std::wstring& text) {
            sent.push_back(text);
            return static_cast<int>(text.size());
        };
        made->SetGroupOpsPeer(peer);
        made->services().notice = [this](const std::wstring& text, const std::wstring& caption) {
            notices.push_back(caption + L"|" + text);
        };
        made->services().confirm = [](const std::wstring&, const std::wstring&) { return true; };
        made->services().makeMailComposer = [this](const std::wstring& recipients) {
            mails.push_back(recipients);
            return std::make_unique<QWidget>();
        };
        made->services().makeSmsComposer = [this](const std::wstring& recipients) {
            sms.push_back(recipients);
            return std::make_unique<QWidget>();
        };
        made->services().openWebMail = [this](const std::wstring& account, const std::wstring& recipients) {
            webmails.push_back(account + L">" + recipients);
        };
        made->services().searchText = [this] { return searchText; };
        made->resize(260, 380);
        made->BuildTree(model.store().Root());
        made->show();
        // Clicks need a window that is really shown. The check is an EXPECT because the fatal form
        // returns without a value, which does not compile in a function that returns the view.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(made.get()));
        return made;
    }

    // The row is found by its text, a group's name or a friend's uid, and clicked at its centre. A
    // text without a row fails here and is named in the message, but the fatal check leaves just
    // this helper: the calling test goes on.
    void Click(CFrindListCtrl& on, const std::wstring& text, Qt::MouseButton button = Qt::LeftButton)
    {
        const QRect rect = on.RowRect(text);
        ASSERT_FALSE(rect.isEmpty()) << platform::W2UTF8(text);
        QTest::mouseClick(&on, button, {}, rect.center());
    }
    // Feeds the reply of the last request sent to the handler registered for it.
    void ReplyToLast(const std::wstring& type)
    {
        // Takes the place of the network: the id is read back from the last stanza, and the
        // handler registered under it is called directly with a childless reply of the given type.
        // The handler may leave its effects to the event loop, so callers wait with PumpUntil
        // before they check notices.
        ASSERT_FALSE(sent.empty());
        CXmlDocument request(sent.back());
        request.Load();
        std::wstring id;
        request.GetRootNodeAttribute(L"id", id);
        // The registry is keyed by number while the stanza carries text. A request without an id
        // would leave the string empty and make stoi throw.
        auto handler = platform::Take_IQ_Func(std::stoi(id));
        ASSERT_TRUE(handler);
        CXmlDocument reply(L"<iq type=\"" + type + L"\" id=\"" + id + L"\"/>");
        reply.Load();
        ASSERT_TRUE(handler(reply));
    }
    std::vector<std::wstring> GroupTexts(const CFrindListCtrl& on) const
    {
        std::vector<std::wstring> out;
        for (const auto& row : on.Rows())
            if (row.group)
                out.push_back(row.text);
        return out;
    }
    std::vector<std::wstring> UsersOf(const CFrindListCtrl& on, const std::wstring& group) const
    {
        std::vector<std::wstring> out;
        for (const auto& row : on.Rows())
            if (!row.group && row.groupName == group)
                out.push_back(row.uid);
        return out;
    }

    MainWindowStub main;
    CFrindListMgr model;
    CUserSet settings;
    std::unique_ptr<CFrindListCtrl> view;
    std::unique_ptr<CFriendSearchDlg> search;
    std::vector<std::wstring> sent, notices, mails, sms, webmails;
    std::wstring searchText;
};

// ---- Group editing ----------------------------------------------------------------------

TEST_F(FriendActionsTest, TheRenameEditSitsOnTheGroupRowAndEnterSendsOneRename)
{
    Click(*view, L"朋友");
    view->RenameGroup();
    QLineEdit* edit = view->RenameEdit();
    ASSERT_TRUE(edit);
    ASSERT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->text(), QStringLiteral(" 朋友"));
    EXPECT_EQ(edit->geometry().top(), view->RowRect(L"朋友").top());
    EXPECT_GE(edit->width(), 100);
    ASSERT_TRUE(view->grab().toImage().save(ArtefactDir() + "/friend_group_rename.png"));

    edit->setFocus();
    edit->selectAll();
    TypeText(edit, QStringLiteral("  好友 "));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(edit->isVisible());
    // Enter hides the edit, and hiding also takes its focus away. Running the event loop before
    // counting brings out a second rename, should the lost focus cause one.
    QApplication::processEvents();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(L"type=\"rename\""), std::wstring::npos);
    EXPECT_NE(sent[0].find(L"<group>朋友</group><new-group>好友</new-group>"), std::wstring::npos);
    EXPECT_TRUE(model.FindGroup(L"好友"));
    EXPECT_EQ(GroupTexts(*view)[1], L"好友");

    // A refused rename puts the old name back on the row and in the model.
    ReplyToLast(L"error");
    ASSERT_TRUE(PumpUntil([&] { return !notices.empty(); }));
    EXPECT_EQ(notices.back(), L"操作失败|重命名组'朋友'失败!");
    EXPECT_EQ(GroupTexts(*view)[1], L"朋友");
    EXPECT_TRUE(model.FindGroup(L"朋友"));
}

TEST_F(FriendActionsTest, EscapeInTheRenameEditSendsNothingAndTheNextRenameStillCommits)
{
    Click(*view, L"朋友");
    view->RenameGroup();
    QLineEdit* edit = view->RenameEdit();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("x"));
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(edit->isVisible());
    QApplication::processEvents();
    EXPECT_TRUE(sent.empty());

    view->RenameGroup();
    // The pointer from the first rename is used again, so the view has to keep one edit and show
    // it anew. State left over from Escape would make this second commit vanish.
    edit->setFocus();
    edit->selectAll();
    TypeText(edit, QStringLiteral("伙伴"));
    // A click on the view ends the rename as Enter does.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, view->RowRect(L"同事").center());
    QApplication::processEvents();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(L"<new-group>伙伴</new-group>"), std::wstring::npos);
}

TEST_F(FriendActionsTest, NewGroupAsksForTheNameAndCreatesItsRowBeforeTheReply)
{
    view->NewGroup();
    ASSERT_EQ(model.FindGroup(L"新同学"), nullptr);
    // The dialog is found by the id of its edit request, which is a packet id. Nothing has been
    // sent yet, so that id is still the current one.
    CGroupOptionDlg* dialog = view->NameDialog(std::to_wstring(CurrentPacketId()));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("新建组"));
    TypeText(dialog->Edit(), QStringLiteral(" 新同学 "));
    QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return !sent.empty(); }));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_NE(sent[0].find(L"type=\"create\"><group>新同学</group>"), std::wstring::npos);
    EXPECT_EQ(GroupTexts(*view).back(), L"新同学");
    ReplyToLast(L"error");
    ASSERT_TRUE(PumpUntil([&] { return !notices.empty(); }));
    EXPECT_EQ(GroupTexts(*view).back(), L"联系人");
    EXPECT_FALSE(model.FindGroup(L"新同学"));
}

TEST_F(FriendActionsTest, CreateGroupSendsAtOnceWithoutShowingADialog)
{
    view->CreateGroup(L"默认");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(L"<group>默认</group>"), std::wstring::npos);
    // The edit request takes one packet id and the stanza the next. With the edit at 5 the stanza
    // is 6, so CurrentPacketId() - 1 leads back to 5 and its dialog. The dialog exists but stays
    // hidden, as the name is already known.
    EXPECT_FALSE(view->NameDialog(std::to_wstring(CurrentPacketId() - 1))->isVisible());
}

// A request's reply time is looked at only while one awaits its reply: an
// idle list runs no timer. A reply ends the watch, and so does the undo of a
// request whose reply never came.
TEST_F(FriendActionsTest, TheReplyTimeIsWatchedOnlyWhileARequestAwaitsItsReply)
{
    platform::ManualClock clock;
    clock.set(1000);
    view->SetClock(clock);
    GroupOpsPeer peer = GroupOpsPeer::Client();
    peer.send = [this](const std::wstring& text) {
        sent.push_back(text);
        return static_cast<int>(text.size());
    };
    view->SetGroupOpsPeer(peer);
    QTimer* watch = view->findChild<QTimer*>(QStringLiteral("groupOpTimer"), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(watch);
    EXPECT_FALSE(watch->isActive()) << "nothing awaits a reply";

    view->CreateGroup(L"新组一");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(watch->isActive());
    ReplyToLast(L"ok");
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !watch->isActive(); }));

    view->CreateGroup(L"新组二");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(watch->isActive());
    // Reaching the limit exactly is enough. The real timer still has to fire and read the advanced
    // clock, hence the pump, and both effects are awaited: the failure notice and the timer's
    // stop.
    clock.advance(CFriendGroupOps::kReplyTimeoutMs);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !notices.empty() && !watch->isActive(); }));
}

// ---- Search view ------------------------------------------------------------------------

TEST_F(FriendActionsTest, SearchLowersATrimmedQueryShowsOfflineFriendsAndIgnoresPresence)
{
    search = MakeView<CFriendSearchDlg>();
    search->SetOnlineOnly(true);
    ASSERT_EQ(search->Search(L"  BOB \t"), 1);
    // The lowered query matches only small letters: "Bob.Li" is missed, "bobby" (offline) found.
    EXPECT_EQ(GroupTexts(*search), std::vector<std::wstring>{L"朋友"});
    EXPECT_EQ(UsersOf(*search, L"朋友"), std::vector<std::wstring>{L"bobby"});
    // The count is online over total among the results, so bobby offline gives (0/1). After the
    // presence change below it reads (1/1): the figure follows the model although the rows stay as
    // they are.
    EXPECT_EQ(search->CountResultGroup(L"朋友"), L"(0/1)");
    EXPECT_EQ(search->FirstVisible(), 0);
    EXPECT_TRUE(search->Rows()[0].expanded);

    // Someone coming online between searches changes no rows.
    model.AddViewWindow(search->GetSafeHwnd());
    model.OnPresence(L"bobby", Status(L"available"));
    QApplication::processEvents();
    EXPECT_EQ(UsersOf(*search, L"朋友"), std::vector<std::wstring>{L"bobby"});
    EXPECT_EQ(search->CountResultGroup(L"朋友"), L"(1/1)");

    // A friend in two groups shows under both.
    search->Search(L"carol");
    EXPECT_EQ(GroupTexts(*search), (std::vector<std::wstring>{L"同事", L"联系人"}));
    ASSERT_TRUE(search->grab().toImage().save(ArtefactDir() + "/friend_search.png"));

    // Right-clicking a result asks for the menu as the search view.
    search->Search(L"e");
    Click(*search, L"erin", Qt::RightButton);
    ASSERT_FALSE(main.messages.empty());
    EXPECT_EQ(main.messages.back(), (std::pair<uint32_t, uintptr_t>{WM_FRIEND_CONTEXT_MENU, 1}));

    search->Search(L"nobody");
    EXPECT_TRUE(search->Rows().empty());
    // A search without a match leaves no root at all rather than an empty one, so code that walks
    // the result must test for null. The picture taken next runs the painting in that state.
    EXPECT_FALSE(search->result().root());
    ASSERT_TRUE(search->grab().toImage().save(ArtefactDir() + "/friend_search_empty.png"));
}

TEST(CompareGroupNameTest, OrdersByCodeUnitsAndRefusesNodesWithoutAName)
{
    GroupInfo named;
    named.name = L"b";
    GroupInfo unnamed;
    GroupNode group{GroupNode::kGroup, &named};
    GroupNode nameless{GroupNode::kGroup, &unnamed};
    GroupNode user{GroupNode::kUser};
    // The result is the sign of the name against the node: "a" gives -1 and "c" gives 1. Where
    // wchar_t has 16 bits the emoji is a surrogate pair whose first unit, 0xD83D, is above "b" at
    // 0x62, so it sorts after. With 32 bits 0x1F600 does so as well.
    EXPECT_EQ(CompareGroupName(L"b", &group), 0);
    EXPECT_EQ(CompareGroupName(L"a", &group), -1);
    EXPECT_EQ(CompareGroupName(L"c", &group), 1);
    EXPECT_EQ(CompareGroupName(L"\U0001F600", &group), 1);
    // A missing node, a group without a name and a user node give -1, so none of them can pass as
    // equal to the name looked for. The null pointer has to be caught before the node is read.
    for (const GroupNode* node : std::vector<const GroupNode*>{nullptr, &nameless, &user})
        EXPECT_EQ(CompareGroupName(L"b", node), -1);
}

// ---- Actions ----------------------------------------------------------------------------

TEST_F(FriendActionsTest, MailGoesToTheComposerOrWebmailByTheMailType)
{
    Click(*view, L"同事");
    view->SendMailToSelectedGroup();
    EXPECT_EQ(mails, std::vector<std::wstring>{L"Bob.Li;dave;carol"});
    QWidget* first = view->MailComposer();
    ASSERT_TRUE(first);
    // QPointer turns null when its widget is destroyed. The check follows the second mail with no
    // turn of the event loop between, so the old composer must be deleted inside that call. Hiding
    // it or deferring the deletion would fail.
    QPointer<QWidget> watched(first);
    // A second mail replaces the first composer.
    Click(*view, L"carol");
    view->SendMailToSelected();
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(mails.back(), L"carol");
    Click(*view, L"同事");

    struct Row {
        const wchar_t* type;
        bool webmail;
    } rows[] = {{L"1124", false}, {L"", false}, {L"1125", true}, {L"webmail", true}};
    for (const Row& row : rows) {
        mails.clear();
        webmails.clear();
        settings.sendMailType = row.type;
        view->SendMailToSelectedGroup();
        EXPECT_EQ(webmails.size(), row.webmail ? 1u : 0u) << platform::W2UTF8(row.type);
        EXPECT_EQ(mails.size(), row.webmail ? 0u : 1u);
        if (row.webmail) {
            EXPECT_EQ(webmails[0], L"alice>Bob.Li;dave;carol");
        }
    }
}

TEST_F(FriendActionsTest, GroupMailAndSmsWhileASearchIsShownGoToTheMembersShown)
{
    search = MakeView<CFriendSearchDlg>();
    search->Search(L"a");   // carol and dave of 同事 (Bob.Li has no small "a")
    searchText = L"a";
    Click(*search, L"同事");
    search->SendMailToSelectedGroup();
    search->SendSmsToSelectedGroup();
    // The matched members come in result order, carol then dave. Mail to the whole group lists
    // dave before carol, so the two strings differ in order as well as in members.
    EXPECT_EQ(mails, std::vector<std::wstring>{L"carol;dave"});
    EXPECT_EQ(sms, std::vector<std::wstring>{L"carol;dave"});

    searchText.clear();
    Click(*view, L"空组");
    view->SendMailToSelectedGroup();
    view->SendSmsToSelectedGroup();
    EXPECT_EQ(notices, (std::vector<std::wstring>{L"提示|该组没有用户可以发送邮件", L"提示|该组没有用户可以发送短信"}));
}

TEST_F(FriendActionsTest, GroupChatChecksTheRightAndTheLimitAndPassesAnEmptyOnlineList)
{
    // The limit is compared with the online members and may be reached but not passed. 同事 has
    // three members with carol online, so 1 against a limit of 1 goes through; in 朋友 erin is
    // online, so 1 against 0 is refused. A group without members is refused, but one whose members
    // are all offline still sends its message, with an empty list.
    struct Row {
        const char* name;
        const wchar_t* group;
        const wchar_t* right;
        const wchar_t* limit;   // null: no limit item
        std::wstring notice;    // empty: 0x82C sent
        std::vector<std::wstring> uids;
    } rows[] = {
        {"no right", L"同事", L"no", L"5", L"消息管理器|您没有发起多人会话的权限", {}},
        {"empty group", L"空组", L"yes", L"5", L"提示|该组没有用户可以发送消息", {}},
        {"within the limit", L"同事", L"yes", L"1", L"", {L"carol"}},
        {"over the limit", L"朋友", L"yes", L"0", L"消息管理器|多人会话人数最多支持0人", {}},
        {"no limit item counts 0", L"朋友", L"yes", nullptr, L"消息管理器|多人会话人数最多支持0人", {}},
        {"nobody online", L"朋友", L"yes", L"5", L"", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // This row has to stay last: it takes the one online member of 朋友 away for good, and the
        // limit rows before it need erin counted.
        if (std::string(row.name) == "nobody online")
            model.OnPresence(L"erin", Status(L"unavailable"));
        // New settings for each row keep a limit set by an earlier row out of the one that tests a
        // missing limit item.
        CUserSet fresh;
        fresh.account = L"alice";
        fresh.SetOption({L"allow_muc_invite", row.right, L""});
        if (row.limit)
            fresh.SetOption({L"limit_muc_invite", L"yes", row.limit});
        view->SetUserSet(&fresh);
        notices.clear();
        main.groupChats.clear();
        Click(*view, row.group);
        view->StartGroupChatWithSelectedGroup();
        if (row.notice.empty()) {
            EXPECT_TRUE(notices.empty());
            ASSERT_EQ(main.groupChats.size(), 1u);
            EXPECT_EQ(main.groupChats[0], row.uids);
        } else {
            EXPECT_EQ(notices, std::vector<std::wstring>{row.notice});
            EXPECT_TRUE(main.groupChats.empty());
        }
        // The view was given the address of fresh, which ends with this round, so it gets the
        // fixture's settings back first.
        view->SetUserSet(&settings);
    }
}

TEST_F(FriendActionsTest, HistoryAndChatActOnTheSelectedFriendOnly)
{
    std::vector<std::wstring> chats;
    view->SetChatOpener([&](const std::wstring& uid) { chats.push_back(uid); });
    view->ShowHistoryOfSelected();
    view->OpenChatWithSelected();
    EXPECT_TRUE(main.history.empty());
    Click(*view, L"同事");
    Click(*view, L"dave");
    view->ShowHistoryOfSelected();
    view->OpenChatWithSelected();
    EXPECT_EQ(main.history, std::vector<std::wstring>{L"dave"});
    EXPECT_EQ(chats, std::vector<std::wstring>{L"dave"});
}

TEST_F(FriendActionsTest, ContactMenuCommandsActOnTheSelectedFriendAndItsParentGroup)
{
    EXPECT_FALSE(view->OnContactMenuCommand(kCmdFriendDelete));   // nothing selected
    Click(*view, L"同事");
    Click(*view, L"dave");
    // Groups in display order: 同事, 朋友, 空组, 联系人; entry n is 10101 + n.
    EXPECT_TRUE(view->OnContactMenuCommand(kCopyContactBase + 1));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(L"type=\"copy\"><uid>dave</uid><group>同事</group><new-group>朋友</new-group>"),
              std::wstring::npos);
    EXPECT_EQ(UsersOf(*view, L"朋友").size(), 3u);
    // Works on dave in 同事 again, because the copy left the selection and the source group alone. A
    // move waits for its reply, so the delete after it still names 同事 as well.
    EXPECT_TRUE(view->OnContactMenuCommand(kMoveContactBase + 2));
    EXPECT_NE(sent[1].find(L"type=\"move\"><uid>dave</uid><group>同事</group><new-group>空组</new-group>"),
              std::wstring::npos);
    EXPECT_TRUE(view->OnContactMenuCommand(kCmdFriendDelete));
    EXPECT_NE(sent[2].find(L"type=\"delete-user\"><uid>dave</uid><group>同事</group>"), std::wstring::npos);
    // Four groups give the offsets 0 to 3, so 9 points past the end and is declined.
    // kCmdFriendCard is declined too, and neither adds a request.
    EXPECT_FALSE(view->OnContactMenuCommand(kCopyContactBase + 9));
    EXPECT_FALSE(view->OnContactMenuCommand(kCmdFriendCard));
    EXPECT_EQ(sent.size(), 3u);
}

// A friend taken out of a group is refreshed in the recent-talk panel the
// client knows of, as the main window registers it.
TEST_F(FriendActionsTest, ADeletedFriendIsRefreshedInTheClientsRecentTalkPanel)
{
    struct RecentPanelStub : platform::CWindowBase {
        RecentPanelStub() { CreateWindowHandle(); }
        ~RecentPanelStub() override { DestroyWindowHandle(); }
        intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t) override
        {
            if (message == 5426 && wParam)
                refreshed.emplace_back(reinterpret_cast<const wchar_t*>(wParam));
            return 0;
        }
        std::vector<std::wstring> refreshed;
    } panel;
    struct Context : IMsgFlowContext {
        platform::WindowHandle recent = 0;
        platform::WindowHandle RecentTalkWindow() override { return recent; }
    } context;
    context.recent = panel.GetSafeHwnd();
    SetMsgFlowContext(&context);
    Click(*view, L"同事");
    Click(*view, L"dave");
    EXPECT_TRUE(view->OnContactMenuCommand(kCmdFriendDelete));
    ReplyToLast(L"ok");
    // The outcome is kept and the global context cleared before the ASSERT. A failing ASSERT
    // returns at once and would leave the global pointer aimed at a local object that is gone.
    const bool refreshed = PumpUntil([&] { return !panel.refreshed.empty(); });
    SetMsgFlowContext(nullptr);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(panel.refreshed, std::vector<std::wstring>{L"dave"});
    const std::vector<std::wstring> left = UsersOf(*view, L"同事");
    EXPECT_EQ(std::count(left.begin(), left.end(), L"dave"), 0);
}

// The view's own boxes (no test hook): plain OK boxes without an icon; the
// refused copy stands alone, the refused rename belongs to the view.
TEST_F(FriendActionsTest, RefusalsArePlainBoxesTheCopyOneWithoutAnOwner)
{
    // Built without MakeView so that the services keep their defaults, which show the real message
    // boxes. The peer still records, so the test can check that nothing was sent.
    CFrindListCtrl plain(&model, FriendListStyle());
    plain.SetMainWindow(main.GetSafeHwnd());
    plain.SetUserSet(&settings);
    GroupOpsPeer peer = GroupOpsPeer::Client();
    peer.send = [this](const std::wstring& text) {
        sent.push_back(text);
        return static_cast<int>(text.size());
    };
    plain.SetGroupOpsPeer(peer);
    plain.resize(260, 380);
    plain.BuildTree(model.store().Root());
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));

    testsupport::MessageBoxWatch boxes;
    const std::vector<testsupport::MessageBoxWatch::Box>& seen = boxes.Seen();

    Click(plain, L"同事");
    Click(plain, L"carol");
    // Groups in display order: 同事, 朋友, 空组, 联系人; carol is in 联系人 already.
    EXPECT_TRUE(plain.OnContactMenuCommand(kCopyContactBase + 3));
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1; }));
    Click(plain, L"联系人");
    plain.RenameGroup();
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
    boxes.Stop();

    EXPECT_EQ(seen[0].title, QStringLiteral("复制"));
    EXPECT_EQ(seen[0].text, QStringLiteral("复制人已经存在."));
    EXPECT_EQ(seen[0].owner, nullptr);
    EXPECT_EQ(seen[1].title, QStringLiteral("组操作"));
    EXPECT_EQ(seen[1].text, QStringLiteral("该组不可重命名!"));
    EXPECT_EQ(seen[1].owner, &plain);
    for (const testsupport::MessageBoxWatch::Box& box : seen) {
        EXPECT_EQ(box.icon, QMessageBox::NoIcon);
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    EXPECT_TRUE(sent.empty());
}

TEST(FriendMenus, CopyAndMoveEntriesSkipSystemAndUnnamedGroupsButKeepTheirNumbers)
{
    GroupInfo a, sys, unnamed, c;
    a.name = L"A";
    sys.name = L"黑名单";
    sys.system = 1;
    c.name = L"C";
    const std::vector<GroupInfo*> groups{&sys, &a, &unnamed, &c};
    // An entry's number is the base plus the group's place in the full list, skipped groups
    // included. A is at 1, so 10101 + 1 = 10102, and C at 3 gives 10104. The gaps let a chosen
    // command be turned back into an index without knowing which groups were left out.
    EXPECT_EQ(GroupMenuEntries(groups, kCopyContactBase),
              (std::vector<std::pair<int, std::wstring>>{{10102, L"A"}, {10104, L"C"}}));
    EXPECT_EQ(GroupMenuEntries(groups, kMoveContactBase).front().first, 11102);
    EXPECT_EQ(MailRecipients({L"a", L"b", L"c"}), L"a;b;c");
    EXPECT_EQ(MailRecipients({}), L"");
}

} // namespace
