// The contact menus and the commands through the real main window against
// the scripted IM server: a copy, a move and a delete chosen from the friend
// menu reach the server; a group chat started from an organisation group's
// menu reaches it too; the friend search survives a page switch; the close
// question's "don't ask" makes later closes hide silently; the broadcast
// button and the organisation group's broadcast open the composer.
#include "signed_in_fixture.h"

#include "mainwnd/close_question.h"
#include "mainwnd/main_commands.h"
#include "mainwnd/main_search.h"
#include "mainwnd/main_targets.h"
#include "mainwnd/main_wiring.h"
#include "mainwnd/ovikim_dlg.h"

#include "../client_app/app_support.h"

#include "app/app_parts.h"
#include "contacts/select_user_dlg.h"
#include "mail/send_mail_dlg.h"
#include "controls/edits.h"
#include "mail/smtp_mail_dlg.h"
#include "mainwnd/about_dlg.h"
#include "richedit/html_edit.h"
#include "settings/setting_dialog.h"
#include "dialog/manager_dialog.h"
#include "friendlist/friend_search_dlg.h"
#include "friendlist/frind_list_ctrl.h"
#include "imtest/sample_org.h"
#include "orgview/org_search.h"
#include "orgview/recent_talk_panel.h"
#include "platform/text.h"
#include "orgview/user_orga_ctrl.h"
#include "richedit/vis_rich_edit.h"
#include "sysmsg/check_box_list_dlg.h"
#include "utility/login_record.h"
#include "utility/user_set.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QPointer>
#include <QLabel>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fstream>

using namespace mwtest;
using imtest::Expect;
using imtest::SampleId;
using imtest::SampleOrganisation;
using imtest::ScriptedServer;

namespace {

// alice's friend list in display order: a named group, the system group and
// a second named group.
constexpr char kRosters[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<rosters>
  <roster uid="alice@example.org">
    <group name="我的好友" pos="1">
      <item uid="bob@example.org" name="阿明" realname="李明"/>
      <item uid="carol@example.org" name="Carol" realname="张晓燕"/>
    </group>
    <group name="黑名单" type="sys" pos="2"/>
    <group name="同事" pos="3">
      <item uid="dave@example.org" name="Dave" realname="赵大伟"/>
    </group>
  </roster>
</rosters>
)";

// The rights a group chat needs, added to the sample's configuration.
constexpr char kGroupChatRights[] =
    "<item enable=\"yes\"><name>allow_muc_invite</name><limit></limit></item>"
    "<item enable=\"yes\"><name>limit_muc_invite</name><limit>10</limit></item>";

// Closes every popup menu that is still open (after a failed choice).
void CloseMenus()
{
    // Closing a submenu can leave its parent open, so the active popup is asked for again until
    // none remains.
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
}

// In the next popup menu: opens the submenus titled `path` one after the
// other with the keys, keeps the commands of the last one in `seen` (and its
// picture as `picture` with the menus above it), and chooses `command` there.
void ChooseInNextMenu(std::vector<QString> path, int command, std::vector<int>* seen = nullptr,
                      std::string picture = {})
{
    // The lambda runs after this function has returned, so it holds copies of its arguments.
    // `seen` is a plain pointer, and its vector must live until the menu has been answered. Arm
    // this before the click that opens the menu.
    QTimer::singleShot(0, [path, command, seen, picture] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            ADD_FAILURE() << "no menu";
            return;
        }
        // Each title moves one level down; an empty path stays in the first menu. A title that is
        // not found records a failure and closes everything, so that the code waiting on the menu
        // can go on.
        for (const QString& title : path) {
            QMenu* sub = nullptr;
            for (QAction* action : menu->actions())
                if (action->text() == title)
                    for (QMenu* child : menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
                        if (child->menuAction() == action) {
                            // The entry must be the active one, because the right arrow key below
                            // opens the submenu of the active entry.
                            menu->setActiveAction(action);
                            sub = child;
                        }
            if (!sub) {
                ADD_FAILURE() << "no submenu " << title.toStdString();
                CloseMenus();
                return;
            }
            QTest::keyClick(menu, Qt::Key_Right);
            menu = sub;
        }
        if (!picture.empty()) {
            // The open menus side by side, as the user sees them.
            std::vector<QMenu*> open;
            // Open menus are top-level windows, so the parents and the submenu are all found here.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<QMenu*>(widget); shown && shown->isVisible())
                    open.push_back(shown);
            // The picture covers the rectangle around all open menus. With one menu at (40,40)
            // sized 100x200 and another at (140,60) sized 120x80, the area is 220x200 from
            // (40,40), and the second menu is drawn at (100,20).
            QRect area;
            for (QMenu* shown : open)
                area = area.united(shown->geometry());
            QPixmap all(area.size());
            all.fill(Qt::white);
            QPainter painter(&all);
            for (QMenu* shown : open)
                painter.drawPixmap(shown->geometry().topLeft() - area.topLeft(), shown->grab());
            // Painting has to end before the pixmap is saved, while the painter still exists.
            painter.end();
            const QString folder = testsupport::ArtefactDir() + "/mainwnd";
            QDir().mkpath(folder);
            EXPECT_TRUE(all.save(folder + "/" + QString::fromStdString(picture) + ".png"));
        }
        // The commands are kept in menu order without separators, so a test can compare the whole
        // list, not just the entry it chooses.
        if (seen)
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    seen->push_back(action->data().toInt());
        for (QAction* action : menu->actions())
            if (action->data().toInt() == command) {
                // Choosing with the Return key goes through the menu's own handling, as a user's
                // choice would, instead of triggering the action directly.
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        // An unknown command fails the test and closes the menus, otherwise the menu's loop would
        // keep the test waiting.
        ADD_FAILURE() << "no command " << command;
        CloseMenus();
    });
}

// Runs the real main window against a scripted server in the same process. SetUp prepares the
// organisation and the server's rules, SignIn builds and signs in the window, and the helpers
// click through it and wait for stanzas to arrive. TearDown closes the windows while the server
// and the organisation still exist, as both are members and go only with the fixture.
class MenusServerTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        // The sample organisation with alice's friend list of three groups.
        const std::filesystem::path sample = m_folder / "sample";
        std::filesystem::create_directories(sample);
        // Accounts and structure come from the sample unchanged; only the friend list is replaced,
        // so that the tests know its groups and their order.
        for (const char* file : {"accounts.xml", "structure.xml"})
            std::filesystem::copy_file(std::filesystem::path(SampleOrganisation::DefaultFolder()) / file, sample / file);
        std::ofstream(sample / "rosters.xml") << kRosters;
        std::string error;
        ASSERT_TRUE(org.Load(sample.string(), &error)) << error;
        // Rules before the sample's: the first that matches answers.
        server.on(Expect::Root("iq").Method("imset"), [this](ScriptedServer& s, const imtest::Stanza& stanza) {
            // The group chat rights go directly behind the opening tag. The tag has 12 characters,
            // so if it is found at 100 the text is inserted at 112. A reply without the tag is
            // sent as it is.
            std::string reply = org.ConfigReply(stanza.id());
            const size_t at = reply.find("<permission>");
            if (at != std::string::npos)
                reply.insert(at + std::string("<permission>").size(), kGroupChatRights);
            s.send(reply, stanza.connection);
        });
        // One rule acknowledges every group operation, whatever its type; the tests look at the
        // received stanzas to tell copy, move and delete apart.
        server.answer(Expect::Root("iq").Method("group"), {"<iq type=\"ok\" id=\"{id}\"/>"});
        // The room name given here is the one the invitation must carry later in the group chat
        // test.
        server.answer(Expect::Root("ciq").Attr("method", "muc"), {"<ciq type=\"ok\" id=\"{id}\" muc=\"room42\"/>"});
        org.Install(server);
        // Written last, when the rules are in place, with the port of this test's own server.
        WriteImset(server.port());
    }
    void TearDown() override
    {
        CloseWindows();
        ProgramFolderTest::TearDown();
    }

    // The window as the program makes it (commands with the program's
    // services), signed in as alice on the friend page.
    COvikIMDlg& SignIn()
    {
        // The commands and window registrations are installed before signing in, so they are ready
        // for whatever the sign-in brings. The dialog manager is optional here and is skipped when
        // there is none.
        COvikIMDlg& window = CreateMainWindow();
        maincmd::InstallMainCommands(window, maincmd::ProgramCommandServices(window));
        if (CManagerDialog* manager = GetAppDialogManager()) {
            mainwnd::RegisterWiredWindows(*manager);
            CTipCloseDialog::Register(*manager);
        }
        SignInAsAlice(window);
        return window;
    }
    static void Tab(COvikIMDlg& window, int page)
    {
        // The page number is also the item's number in the tab element: 100 is the friend page,
        // 200 the organisation and 800 the recent page. The pump lets the switch finish before the
        // caller looks at the lists.
        CDUIMain& ui = *window.FrontEnd();
        QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(page)), Qt::LeftButton);
        Pump();
    }
    // Right-clicks the friend's row, expanding its group first.
    static void RightClickFriend(CFrindListCtrl& list, const std::wstring& uid, const std::wstring& group)
    {
        // A row inside a closed group has an empty rectangle. The group is clicked only then,
        // since a click on an open group would close it. Callers queue the menu choice first,
        // because the right click below opens the menu.
        if (list.RowRect(uid).isEmpty())
            QTest::mouseClick(&list, Qt::LeftButton, {}, list.RowRect(group).center());
        ASSERT_FALSE(list.RowRect(uid).isEmpty());
        QTest::mouseClick(&list, Qt::RightButton, {}, list.RowRect(uid).center());
    }
    // A right click as the desktop delivers it: the press, then the context menu request.
    static void ContextMenu(QWidget& view, QPoint at)
    {
        QTest::mouseClick(&view, Qt::RightButton, {}, at);
        // The request carries the point both in the view's own coordinates and in screen
        // coordinates, and is delivered synchronously by sendEvent.
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, view.mapToGlobal(at));
        QApplication::sendEvent(&view, &request);
    }
    bool WaitCount(const Expect& expected, size_t count)
    {
        // The count must match exactly and covers everything received since the server started. If
        // more stanzas than expected have arrived, the wait runs out and returns false.
        return PumpUntil([&] { return server.count(expected) == count; });
    }
    static std::vector<std::wstring> GroupsOf(const std::wstring& uid)
    {
        // Reads the client's own friend list, not the server's, so it shows whether an
        // acknowledged operation was also applied locally. The result follows the fixed order of
        // the names below; a group that does not exist is skipped.
        CFrindListMgr* friends = CUserApp::Existing()->GetUser()->GetFriendListMgr();
        std::vector<std::wstring> groups;
        for (const wchar_t* name : {L"我的好友", L"同事"})
            if (const GroupInfo* group = friends->FindGroup(name); group && friends->FindUserInGroup(uid, group->id))
                groups.push_back(name);
        return groups;
    }
    template <typename T>
    static std::vector<T*> AllTopLevel()
    {
        // Hidden windows are left out, so a dialog that was closed but not yet deleted is not
        // counted.
        std::vector<T*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = dynamic_cast<T*>(widget); window && window->isVisible())
                found.push_back(window);
        return found;
    }
    template <typename T>
    static T* TopLevel()
    {
        // Returns the first visible match, and the order of top-level widgets is not fixed. Use
        // AllTopLevel where several windows of the type can be open.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<T*>(widget); found && found->isVisible())
                return found;
        return nullptr;
    }

    // The organisation outlives the server whose threads call it.
    SampleOrganisation org;
    // Members are destroyed in reverse order, so the server must stay declared below the
    // organisation.
    ScriptedServer server;
};

// Runs three operations in a row on one friend list, where each depends on the state the previous
// one left. Every step waits twice: for the stanza at the server, then for the change in the
// client's own list.
TEST_F(MenusServerTest, CopyMoveAndDeleteChosenFromTheFriendMenuReachTheServer)
{
    COvikIMDlg& window = SignIn();
    CFrindListCtrl* list = window.FriendList();
    ASSERT_TRUE(list && list->isVisible());
    const Expect group = Expect::Root("iq").Method("group");
    // The friend menus' operations; the client's own creation of the
    // default group after the roster is not one of them.
    const auto menuOps = [&] {
        // Built anew from everything received on each call, so the positions stay stable: the copy
        // is 0, the move 1 and the delete 2.
        std::vector<imtest::Stanza> ops;
        for (const auto& stanza : server.received())
            if (group.Matches(stanza) && stanza.attr("type") != "create")
                ops.push_back(stanza);
        return ops;
    };
    const auto waitOps = [&](size_t count) { return PumpUntil([&] { return menuOps().size() == count; }); };

    // The copy submenu skips the system group but keeps its number.
    std::vector<int> copies;
    // The command is a base plus the group's position: 10103 copies to the third group, 同事. The
    // system group at position 2 is skipped without renumbering, so 10102 is absent from the list.
    ChooseInNextMenu({QStringLiteral("组选项"), QStringLiteral("复制联系人")}, 10103, &copies, "menu_friend_user_copy");
    RightClickFriend(*list, SampleId(L"bob"), L"我的好友");
    // 10104: the default group the client made after the roster.
    EXPECT_EQ(copies, (std::vector<int>{10101, 10103, 10104}));
    ASSERT_TRUE(waitOps(1));
    std::vector<imtest::Stanza> ops = menuOps();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].attr("type"), "copy");
    EXPECT_EQ(ops[0].text("uid"), SampleId("bob"));
    EXPECT_EQ(ops[0].text("group"), "我的好友");
    EXPECT_EQ(ops[0].text("new-group"), "同事");
    // A copy leaves the friend in the old group too, so two groups are expected.
    ASSERT_TRUE(PumpUntil([&] { return GroupsOf(SampleId(L"bob")).size() == 2; }));

    // 11103 is the move to the same third group; unlike the copy, it must leave carol in the new
    // group only.
    ChooseInNextMenu({QStringLiteral("组选项"), QStringLiteral("移动联系人")}, 11103);
    RightClickFriend(*list, SampleId(L"carol"), L"我的好友");
    ASSERT_TRUE(waitOps(2));
    ASSERT_TRUE(PumpUntil([&] { return GroupsOf(SampleId(L"carol")) == std::vector<std::wstring>{L"同事"}; }));

    // Deleting applies to the group named in the stanza. Thanks to the copy above, bob is still in
    // 同事 afterwards, which tells removal from one group apart from removal everywhere.
    ChooseInNextMenu({QStringLiteral("组选项")}, kCmdFriendDelete);
    RightClickFriend(*list, SampleId(L"bob"), L"我的好友");
    ASSERT_TRUE(waitOps(3));
    ASSERT_TRUE(PumpUntil([&] { return GroupsOf(SampleId(L"bob")) == std::vector<std::wstring>{L"同事"}; }));

    // The list is read again, because the earlier copy held only the first operation.
    ops = menuOps();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[1].attr("type"), "move");
    EXPECT_EQ(ops[1].text("uid"), SampleId("carol"));
    EXPECT_EQ(ops[1].text("new-group"), "同事");
    EXPECT_EQ(ops[2].attr("type"), "delete-user");
    EXPECT_EQ(ops[2].text("uid"), SampleId("bob"));
    EXPECT_EQ(ops[2].text("group"), "我的好友");
}

// Follows the whole path from the tree's group menu through the picker to the server: the room is
// requested first, then the invitation names the room that the server's answer gave.
TEST_F(MenusServerTest, GroupChatStartedFromAnOrganisationGroupReachesTheServer)
{
    COvikIMDlg& window = SignIn();
    // The server announces bob as available, and the wait below holds the test until the client's
    // store has a status above 0 for him. Without it the picker could open before he counts as
    // present.
    org.SetPresence(server, "bob", "available");
    Tab(window, 200);
    CUserOrgaCtrl* tree = window.OrgTree();
    ASSERT_TRUE(tree && tree->isVisible());
    QTest::mouseClick(tree, Qt::LeftButton, {}, tree->RowRect(L"示例公司").center());
    // Opening a node takes effect through the event loop, so a child is clicked only once its row
    // has a rectangle.
    ASSERT_TRUE(PumpUntil([&] { return !tree->RowRect(L"研发部").isEmpty(); }));
    QTest::mouseClick(tree, Qt::LeftButton, {}, tree->RowRect(L"研发部").center());
    ASSERT_TRUE(PumpUntil([&] {
        const UserEntry* bob = CUserApp::Existing()->GetUser()->GetOrgManager()->store().FindUser(SampleId(L"bob"));
        return bob && bob->status.load() > 0;
    }));

    std::vector<std::wstring> notices;
    // The tree's notices are collected instead of shown, so they cannot block the test, and they
    // are printed if the picker fails to open.
    tree->services().notice = [&](const std::wstring& text, const std::wstring&) { notices.push_back(text); };
    // The group menu's "group chat" (skin command 63).
    ChooseFromNextMenu(63);
    ContextMenu(*tree, tree->RowRect(L"研发部").center());
    SelectUserDlg* picker = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (picker = TopLevel<SelectUserDlg>()) != nullptr; }))
        << ::testing::PrintToString(notices);
    // Being visible does not mean that the selection is filled in, so the test waits for bob among
    // the chosen accounts before pressing OK.
    ASSERT_TRUE(PumpUntil([&] {
        const auto chosen = picker->ChosenUids();
        return std::find(chosen.begin(), chosen.end(), SampleId(L"bob")) != chosen.end();
    }));
    picker->TopicEdit()->setPlainText(QStringLiteral("周会"));
    QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitCount(Expect::Root("ciq").Attr("method", "muc"), 1));
    ASSERT_TRUE(WaitCount(Expect::Root("ciq").Attr("type", "invite"), 1));
    // Other traffic is in the list as well, so each check picks out its own stanza. The two counts
    // above make sure that both kinds are present and that the loop cannot pass without checking
    // them.
    for (const auto& stanza : server.received()) {
        if (stanza.attr("method") == "muc") {
            EXPECT_EQ(stanza.attr("subject"), "周会");
        }
        if (stanza.root == "ciq" && stanza.attr("type") == "invite") {
            EXPECT_EQ(stanza.attr("muc"), "room42");
            EXPECT_NE(stanza.xml.find("bob"), std::string::npos) << stanza.xml;
        }
    }
}

// Signed in, a group menu request that names no group pops up nothing.
TEST_F(MenusServerTest, AGroupMenuRequestWithoutAGroupPopsUpNothing)
{
    COvikIMDlg& window = SignIn();
    Tab(window, 200);
    bool popped = false;
    // If a menu did open, this would run in its loop, note it and close it, so the test would fail
    // instead of hanging. Otherwise it runs in the Pump below and finds nothing.
    QTimer::singleShot(0, [&popped] {
        if (QApplication::activePopupWidget()) {
            popped = true;
            CloseMenus();
        }
    });
    window.WindowProc(WM_ORG_GROUP_MENU, 0, 0);
    Pump();
    EXPECT_FALSE(popped);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// Pressing the button twice must lead to one picker. The topic typed before the second press is
// the evidence that the window was kept and not built again.
TEST_F(MenusServerTest, TheGroupChatButtonBringsBackThePickerThatIsOpen)
{
    COvikIMDlg& window = SignIn();
    window.WindowProc(mainmsg::kGroupChat, 0, 0);
    // This pointer turns null when the dialog is deleted, so a replaced picker is noticed without
    // touching freed memory.
    QPointer<SelectUserDlg> picker;
    ASSERT_TRUE(PumpUntil([&] { return (picker = TopLevel<SelectUserDlg>()) != nullptr; }));
    picker->TopicEdit()->setPlainText(QStringLiteral("周会"));
    // Minimising shows that the second press brings the window back, not merely that it leaves it
    // alone.
    picker->showMinimized();
    Pump();
    // A second press finds the picker with what the user began in it.
    window.WindowProc(mainmsg::kGroupChat, 0, 0);
    Pump();
    ASSERT_FALSE(picker.isNull()) << "the open picker was replaced";
    EXPECT_EQ(TopLevel<SelectUserDlg>(), picker.data());
    EXPECT_FALSE(picker->isMinimized());
    EXPECT_EQ(picker->TopicEdit()->toPlainText(), QStringLiteral("周会"));
    picker->close();
}

TEST_F(MenusServerTest, FriendsThenOrganisationThenFriendsRestoresTheFriendSearch)
{
    COvikIMDlg& window = SignIn();
    // The search waits for typing to pause. A clock moved by hand and a direct call of the timer
    // handler make the result independent of real time.
    platform::ManualClock clock;
    window.Search()->SetClock(clock);
    QTest::keyClicks(window.SearchEdit(), QStringLiteral("car"));
    clock.advance(1000);
    window.Search()->OnSearchTimer();
    ASSERT_TRUE(window.FriendSearchList()->isVisible());
    Tab(window, 200);
    // Only the visible list changes with the page; the search text has to survive for the way
    // back, where the results must show instead of the full friend list.
    EXPECT_FALSE(window.FriendSearchList()->isVisible());
    EXPECT_TRUE(window.OrgTree()->isVisible());
    Tab(window, 100);
    EXPECT_EQ(window.SearchEdit()->text(), QStringLiteral("car"));
    EXPECT_TRUE(window.FriendSearchList()->isVisible());
    EXPECT_FALSE(window.FriendList()->isVisible());
    std::vector<std::wstring> found;
    // Group headings are rows too and are skipped, which leaves the accounts that were found.
    for (const auto& row : window.FriendSearchList()->Rows())
        if (!row.group)
            found.push_back(row.uid);
    EXPECT_EQ(found, std::vector<std::wstring>{SampleId(L"carol")});
    // With the search text present the friend actions work on the results.
    CUserApp::Existing()->GetUserSet()->bShowCard = true;
    ChooseInNextMenu({}, kCmdFriendCard);
    // The result row is already visible, so the group name is not used for a click here.
    RightClickFriend(*window.FriendSearchList(), SampleId(L"carol"), L"我的好友");
    ASSERT_TRUE(PumpUntil([&] { return window.Card().IsShown(); }));
    EXPECT_EQ(window.Card().ShownUid(), SampleId(L"carol"));
}

TEST_F(MenusServerTest, DontAskMakesLaterClosesHideSilently)
{
    COvikIMDlg& window = SignIn();
    CUserSet* settings = CUserApp::Existing()->GetUserSet();
    // Sets the starting point explicitly: the question is wanted and hiding is not yet the stored
    // choice, so both flags have to change for the test to pass.
    settings->bShowTipClose = true;
    settings->bCloseSetMin = false;
    // The question: hide, don't ask again, OK.
    QTimer::singleShot(0, [] {
        // The question runs its own loop inside the close call, so it is answered from a timer. An
        // ASSERT here leaves only the lambda, not the test.
        CTipCloseDialog* question = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return (question = TopLevel<CTipCloseDialog>()) != nullptr; }));
        ClickElement(*question->FrontEnd(), L"Radio_TipCloseMin");
        ClickElement(*question->FrontEnd(), L"CheckBtnTipClose_unshow");
        ClickElement(*question->FrontEnd(), L"BtnTipClose_OK");
    });
    // The results are checked directly afterwards without pumping, so the call must return only
    // once the question has been answered.
    window.WindowProc(mainmsg::kClose, 0, 0);
    EXPECT_FALSE(window.Window().isVisible());
    EXPECT_TRUE(settings->bCloseSetMin);
    EXPECT_FALSE(settings->bShowTipClose);
    // Saved: the settings file holds the answer.
    CUserSet reread;
    reread.account = settings->account;
    // A second object loads the file, so values that were changed only in memory would not pass.
    ASSERT_TRUE(reread.Load(settings->account));
    EXPECT_TRUE(reread.bCloseSetMin);
    EXPECT_FALSE(reread.bShowTipClose);

    // The next close hides at once: no question is shown.
    window.Window().show();
    Pump();
    bool asked = false;
    // An unexpected question is noted and closed, so that it fails the test instead of blocking
    // the close call.
    QTimer::singleShot(0, [&asked] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            asked = true;
            modal->close();
        }
    });
    window.WindowProc(mainmsg::kClose, 0, 0);
    Pump();
    EXPECT_FALSE(asked);
    EXPECT_FALSE(window.Window().isVisible());
}

// The button and the tree's menu must share one composer. Comparing the pointers shows that the
// second request gave the open window a new target and did not open another.
TEST_F(MenusServerTest, BroadcastButtonAndGroupMenuOpenTheComposer)
{
    COvikIMDlg& window = SignIn();
    window.WindowProc(2050, 0, 0);
    // Looked up without waiting, so the composer has to be visible by the time the message
    // returns.
    CCheckBoxListDlg* composer = TopLevel<CCheckBoxListDlg>();
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->TargetPath(), L"");
    // The organisation tree's group broadcast reuses it with the department.
    Tab(window, 200);
    CUserOrgaCtrl* tree = window.OrgTree();
    QTest::mouseClick(tree, Qt::LeftButton, {}, tree->RowRect(L"示例公司").center());
    ASSERT_TRUE(PumpUntil([&] { return !tree->RowRect(L"市场部").isEmpty(); }));
    QTest::mouseClick(tree, Qt::LeftButton, {}, tree->RowRect(L"市场部").center());
    tree->SendSysMessageToSelectedGroup();
    EXPECT_EQ(TopLevel<CCheckBoxListDlg>(), composer);
    // The target is the chain of department names from the root, each followed by a backslash.
    // GroupIdOfPath turns such a path back into the department's number, here 3 for 市场部.
    EXPECT_EQ(composer->TargetPath(), L"示例公司\\市场部\\");
    EXPECT_EQ(maincmd::GroupIdOfPath(window, L"示例公司\\市场部\\"), L"3");
    // A path alone finds its department; an unknown one none.
    EXPECT_EQ(maincmd::GroupIdOfPath(window, L"示例公司\\研发部\\"), L"2");
    EXPECT_EQ(maincmd::GroupIdOfPath(window, L"示例公司\\财务部\\"), L"");
    EXPECT_EQ(maincmd::GroupIdOfPath(window, L"示例公司"), L"");
    SaveScreenshot(*composer, "broadcast_composer");
}

// Opens mail and card windows from three places: the friend list, the organisation tree and the
// recent list. Composers stay open and are counted, while the card is closed after the first two
// uses so that each wait sees a newly shown one.
TEST_F(MenusServerTest, MailAndCardOfTheFriendAndOrganisationMenusReachTheirWindows)
{
    COvikIMDlg& window = SignIn();
    CUserSet* settings = CUserApp::Existing()->GetUserSet();
    // With this value mail opens in the program's composer; the holder test below shows "2"
    // leading to webmail instead.
    settings->sendMailType = L"1124";
    settings->bShowCard = true;
    CFrindListCtrl* list = window.FriendList();

    ChooseInNextMenu({}, kCmdFriendMail);
    RightClickFriend(*list, SampleId(L"bob"), L"我的好友");
    ASSERT_TRUE(PumpUntil([&] { return AllTopLevel<CSendMailDlg>().size() == 1; }));
    EXPECT_TRUE(AllTopLevel<CSendMailDlg>()[0]->toEdit->text().contains(QStringLiteral("bob")));

    ChooseInNextMenu({}, kCmdFriendCard);
    RightClickFriend(*list, SampleId(L"carol"), L"我的好友");
    ASSERT_TRUE(PumpUntil([&] { return window.Card().IsShown(); }));
    EXPECT_EQ(window.Card().ShownUid(), SampleId(L"carol"));
    window.Card().Close();

    // The organisation user menu: mail (skin command 67) through the shared
    // composer holder, and the card (74).
    Tab(window, 200);
    CUserOrgaCtrl* tree = window.OrgTree();
    QTest::mouseClick(tree, Qt::LeftButton, {}, tree->RowRect(L"示例公司").center());
    ASSERT_TRUE(PumpUntil([&] { return !tree->RowRect(L"市场部").isEmpty(); }));
    QTest::mouseClick(tree, Qt::LeftButton, {}, tree->RowRect(L"市场部").center());
    ASSERT_TRUE(PumpUntil([&] { return !tree->RowRect(L"赵大伟").isEmpty(); }));
    ChooseFromNextMenu(67);
    ContextMenu(*tree, tree->RowRect(L"赵大伟").center());
    // The composer opened from the friend list is still there, so the one from the tree makes two.
    // The order of the windows is not fixed, so all are searched for dave's address.
    ASSERT_TRUE(PumpUntil([&] { return AllTopLevel<CSendMailDlg>().size() == 2; }));
    bool toDave = false;
    for (CSendMailDlg* composer : AllTopLevel<CSendMailDlg>())
        toDave = toDave || composer->toEdit->text().contains(QStringLiteral("dave"));
    EXPECT_TRUE(toDave);
    ChooseFromNextMenu(74);
    ContextMenu(*tree, tree->RowRect(L"赵大伟").center());
    ASSERT_TRUE(PumpUntil([&] { return window.Card().IsShown(); }));
    EXPECT_EQ(window.Card().ShownUid(), SampleId(L"dave"));
    window.Card().Close();

    // On the recent page the plain menu's card goes to the recent panel's row.
    CRecentList& recent = window.RecentPanel()->recentList();
    ASSERT_EQ(recent.AddEntry(SampleId(L"carol"), 0), 0);
    Tab(window, 800);
    ASSERT_TRUE(recent.isVisible());
    // Makes sure that the point really lies on the first row, as the right click below uses the
    // same coordinates.
    ASSERT_EQ(recent.ItemFromPoint(QPoint(60, 10)), 0);
    ChooseInNextMenu({}, kCmdFriendCard);
    QTest::mouseClick(&recent, Qt::RightButton, {}, QPoint(60, 10));
    ASSERT_TRUE(PumpUntil([&] { return window.Card().IsShown(); }));
    EXPECT_EQ(window.Card().ShownUid(), SampleId(L"carol"));
}

// Uses a holder of its own to show both ways of sending. The composer is kept between calls, and
// the mail type is read again on each call, so changing the setting takes effect at once.
TEST_F(MenusServerTest, MailHolderReusesItsComposerAndSendsOthersToWebmail)
{
    SignIn();
    CUserSet* settings = CUserApp::Existing()->GetUserSet();
    settings->sendMailType = L"1124";
    CMailDlgHolder holder;
    std::vector<std::wstring> webmail;
    // Replaces the opening of a web page with a record of the form "account|recipient", so nothing
    // outside the test is started.
    holder.openWebMail = [&](const std::wstring& account, const std::wstring& to) { webmail.push_back(account + L"|" + to); };
    EXPECT_EQ(holder.OpenMailWithText(L"carol", L"<p>会议纪要</p>"), 0);
    CSendMailDlg* composer = holder.Composer();
    ASSERT_TRUE(composer);
    EXPECT_TRUE(composer->isVisible());
    EXPECT_TRUE(composer->editor->toPlainText().contains(QStringLiteral("会议纪要")));
    EXPECT_EQ(holder.OpenMail(L"dave"), 0);
    EXPECT_EQ(holder.Composer(), composer) << "the open composer is reused";
    EXPECT_TRUE(webmail.empty());

    // From here a plain mail goes to the callback and returns 0. Mail with a prepared text returns
    // 1, because it needs the composer.
    settings->sendMailType = L"2";
    EXPECT_EQ(holder.OpenMail(L"dave"), 0);
    EXPECT_EQ(webmail, std::vector<std::wstring>{settings->account + L"|dave"});
    EXPECT_EQ(holder.OpenMailWithText(L"dave", L"x"), 1) << "no composer for webmail users";
}

// Settings are opened by a message and inspected afterwards, while the about and feedback windows
// are modal and have to be read and closed from a timer queued beforehand.
TEST_F(MenusServerTest, SettingsByPageWordAboutAndFeedbackOpenTheirWindows)
{
    COvikIMDlg& window = SignIn();
    // The page is chosen by a word whose address travels in wParam; a literal stays valid however
    // long the receiver keeps the pointer.
    window.WindowProc(mainmsg::kSettings, reinterpret_cast<uintptr_t>(L"set_history"), 0);
    CCSettingDialogDlg* dialog = TopLevel<CCSettingDialogDlg>();
    ASSERT_TRUE(dialog);
    // The current page is a key of the page map, so the test compares the page's title and does
    // not depend on its number.
    EXPECT_EQ(dialog->PageMap().at(dialog->CurrentPage()), L"消息");
    dialog->OnCancel();
    Pump();

    std::wstring about;
    // The version text is copied before the box is accepted. Any other modal window is closed too,
    // so that a wrong one leads to a failed check and not to a hang.
    QTimer::singleShot(0, [&about] {
        if (auto* box = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            about = box->VersionLine()->text().toStdWString();
            box->accept();
        } else if (QWidget* other = QApplication::activeModalWidget()) {
            other->close();
        }
    });
    window.WindowProc(2059, 0, 0);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix.
    EXPECT_EQ(about.rfind(L"IM (", 0), 0u) << platform::W2UTF8(about);
    EXPECT_EQ(about.back(), L')');

    bool feedback = false;
    QTimer::singleShot(0, [&feedback] {
        QWidget* modal = QApplication::activeModalWidget();
        // The cast gives null both for no window and for one of another type, so either leaves the
        // flag false.
        feedback = dynamic_cast<CSmtpMailDlg*>(modal) != nullptr;
        if (modal)
            modal->close();
    });
    window.WindowProc(2058, 0, 0);
    EXPECT_TRUE(feedback);
}

} // namespace
