// The user picker under the offscreen platform with real clicks and keys:
// the organisation tree of online users, the friend tree, the search, the
// chosen list, the limits and topics, the group modes; and against the
// scripted IM server, the group chat it creates and the invitations.
#include "contacts/select_user_dlg.h"

#include "controls/edits.h"
#include "controls/tree_ctrl_ex.h"
#include "directory/friend_list.h"
#include "directory/org_manager.h"
#include "event/app_event.h"
#include "imtest/scripted_server.h"
#include "message/records.h"
#include "module/client_host.h"
#include "module/session.h"
#include "msgflow/chat_packets.h"
#include "platform/text.h"
#include "richedit/vis_rich_edit.h"
#include "testsupport/event_loop.h"
#include "testsupport/session_host.h"
#include "testsupport/qt_app.h"
#include "utility/user_set.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using imtest::Expect;
using imtest::ScriptedServer;
using testsupport::ArtefactDir;
using testsupport::PumpUntil;

// The organisation that the expected trees, counts and search results below rest on. alice is the
// signed-in account, Bob.Wang's name is stored with a space on each side, and erin sits deep,
// under groups 1, 3, 4 and 5. Group 6 holds nobody but hank, who stays offline, so its whole
// branch has no online user.
constexpr char kStructure[] =
    "<iq type=\"ok\" id=\"3\"><structure>"
    "<group id=\"1\" name=\"公司\" pos=\"1\">"
    "<group id=\"2\" name=\"研发部\" pos=\"1\"><user uid=\"alice\" name=\"王小丽\"/>"
    "<user uid=\"Bob.Wang\" name=\" 王博 \"/><user uid=\"gina\" name=\"吉娜\"/></group>"
    "<group id=\"3\" name=\"市场部\" pos=\"2\"><group id=\"4\" name=\"华南\" pos=\"1\">"
    "<group id=\"5\" name=\"深圳\" pos=\"1\"><user uid=\"erin\" name=\"艾琳\"/></group></group>"
    "<user uid=\"carol\" name=\"张晓燕\"/></group>"
    "<group id=\"6\" name=\"行政部\" pos=\"3\"><group id=\"7\" name=\"后勤\" pos=\"1\"><user uid=\"hank\" name=\"汉克\"/>"
    "</group></group>"
    "</group></structure></iq>";

// The same people under their friend-list names. erin has an empty name, so her row falls back to
// the uid. hank is in both groups and is the sole member of 老同学, so while he is offline that group
// has no online friend to show.
constexpr char kRoster[] =
    "<iq type=\"ok\" id=\"2\">"
    "<group name=\"同事\" pos=\"1\"><item uid=\"Bob.Wang\" name=\"阿博\" realname=\"王博\"/>"
    "<item uid=\"erin\" name=\"\" realname=\"艾琳\"/><item uid=\"gina\" name=\"Gina\" realname=\"吉娜\"/>"
    "<item uid=\"carol\" name=\"Carol\" realname=\"张晓燕\"/><item uid=\"hank\" name=\"Hank\" realname=\"汉克\"/></group>"
    "<group name=\"老同学\" pos=\"2\"><item uid=\"hank\" name=\"Hank\" realname=\"汉克\"/></group>"
    "</iq>";

// Makes a presence that carries nothing but a status: the mask is assigned, not added to, so no
// other field is marked as present.
PresenceRecord Status(const std::wstring& status)
{
    PresenceRecord record;
    record.status = status;
    record.present = PresenceRecord::kStatus;
    return record;
}

// The group-chat window a mode-1 picker invites into.
class RoomStub : public IPickerRoom {
public:
    std::wstring GetTopic() const override { return topic; }
    std::wstring GetRoomId() const override { return L"room7"; }
    // Assigns the list, so anything the caller's vector held before is replaced.
    void GetMemberList(std::vector<std::wstring>& out) const override { out = members; }
    std::wstring topic = L"旧主题";
    std::vector<std::wstring> members{L"alice", L"Bob.Wang"};
};

// Owns the managers and the settings, while the context merely points at them. A test can
// therefore change a setting first and make its picker afterwards. Each picker is a local of a
// test body and is destroyed before these members, which keeps the pointers valid for its whole
// life.
class PickerTest : public ::testing::Test {
protected:
    // Leaves alice, Bob.Wang and erin present and everybody else offline. The organisation store
    // and the friend list are told separately, because each keeps its own presence; alice is not
    // on the roster, so the friend list hears of the other two alone.
    void SetUp() override
    {
        testsupport::TestApplication("contacts_tests");
        pugi::xml_document structure;
        ASSERT_TRUE(structure.load_string(kStructure));
        ASSERT_TRUE(org.ParseDocument(structure));
        org.CloseTaskManager();
        for (const wchar_t* uid : {L"alice", L"Bob.Wang"})
            org.store().SetUserStatus(kStatusOnline, uid);
        // Busy still counts as online, and so does away in the friend list: erin is expected in
        // both trees.
        org.store().SetUserStatus(kStatusBusy, L"erin");
        CXmlDocument roster{std::string(kRoster)};
        roster.Load();
        ASSERT_TRUE(friends.LoadList(roster));
        friends.OnPresence(L"Bob.Wang", Status(L"available"));
        friends.OnPresence(L"erin", Status(L"away"));
        // The picker leaves the account itself out. alice is online in the store, yet no tree,
        // count or search result below includes her.
        settings.account = L"alice";
        settings.enable_struct = true;
        // Allows two people in a group chat. The server tests choose three to run into this limit.
        settings.SetOption({L"limit_muc_invite", L"yes", L"2"});
        context.org = &org;
        context.friends = &friends;
        context.settings = &settings;
        // Records which window asked and delivers nobody, so the picker stays in its loading state
        // until a test calls Arrive.
        context.requestOnlineUsers = [this](platform::WindowHandle window) {
            requests.push_back(window);
            return 0;
        };
        // Joins caption and text into one string, such as 提示|多人会话人数最多支持2人, so that one comparison
        // covers both and the size of the list shows how often the user was told.
        context.notice = [this](const std::wstring& text, const std::wstring& caption) {
            notices.push_back(caption + L"|" + text);
        };
        // Reads the flag at the moment of the question, so a test can answer No and then Yes to
        // the same picker.
        context.askYesNo = [this](const std::wstring&, const std::wstring&) { return yes; };
    }

    // Shows a picker in the way its mode needs: the group modes are initialised and shown, the
    // others go through Open, which also loads their data. The preselected users are passed on as
    // a pointer, so callers keep the vector in a local that lives as long as the picker.
    std::unique_ptr<SelectUserDlg> Make(int mode, const std::vector<std::wstring>* preselected = nullptr)
    {
        auto picker = std::make_unique<SelectUserDlg>(mode, preselected, context);
        if (IsGroupMode(mode)) {
            picker->Initialise();
            picker->show();
        } else {
            picker->Open();
        }
        // Real clicks need a window that is on the screen. This is an EXPECT because an ASSERT
        // returns without a value, which does not compile in a function that returns the picker.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
        return picker;
    }
    // The online users arrive.
    void Arrive(SelectUserDlg& picker) { platform::SendMessage(picker.GetSafeHwnd(), WM_PICKER_ONLINE_USERS, 0, 0); }

    // Looks through all levels and gives the first item whose whole text matches, or null. A
    // friend group must therefore be asked for with its count, as 同事(2), and a user by the name as
    // the tree shows it.
    static QTreeWidgetItem* Find(QTreeWidget* tree, const QString& text)
    {
        const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.front();
    }
    // A real click on a tree item (Ctrl adds to the selection).
    static void ClickItem(QTreeWidget* tree, QTreeWidgetItem* item, Qt::KeyboardModifiers keys = {})
    {
        // A failure here ends this helper and not the calling test, which goes on with the
        // selection it had before.
        ASSERT_TRUE(item);
        // An item outside the visible part has a rectangle outside the viewport, and the click
        // would miss it.
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, keys, tree->visualItemRect(item).center());
    }
    // The tree's items as "text" lines, indented two spaces a level.
    static std::vector<std::string> Shape(QTreeWidget* tree)
    {
        // The indent comes on top of the item's own text. A search result stored as " 王博 " at
        // depth 1 gives two spaces of indent and one of its own, so the expected line starts with
        // three spaces.
        std::vector<std::string> out;
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + item->text(0).toStdString());
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            walk(tree->topLevelItem(i), 0);
        return out;
    }
    // Key presses that carry their text (QTest's helper takes ASCII only).
    static void TypeSearch(SelectUserDlg& picker, const char* text)
    {
        CSearchEdit* box = picker.SearchBox();
        // The inner edit does not exist until the box is clicked, so the first search creates it
        // and later ones reuse it. Text already in it stays: tests clear it before they type
        // something else.
        if (!box->InnerEdit())
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(20, box->height() / 2));
        ASSERT_TRUE(box->InnerEdit());
        // Sends one key press for each UTF-16 unit, so the search runs through every prefix as it
        // does for a typing user. A character outside the basic plane would arrive as two halves.
        for (const QChar c : QString::fromUtf8(text)) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(box->InnerEdit(), &press);
        }
    }

    CUserOrgCtrlManager org;
    CFrindListMgr friends;
    CUserSet settings;
    PickerContext context;
    std::vector<platform::WindowHandle> requests;
    std::vector<std::wstring> notices;
    bool yes = true;
};

TEST_F(PickerTest, TheOrganisationTreeHoldsOnlineUsersOnlyWithCountsCarriedUp)
{
    // Opening asks for the online users once and names the picker's own window as the receiver,
    // because the arrival comes back as a message to that handle.
    auto picker = Make(kPickGroupChat);
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("邀请"));
    EXPECT_EQ(requests, std::vector<platform::WindowHandle>{picker->GetSafeHwnd()});
    EXPECT_TRUE(picker->LoadingShown());
    EXPECT_EQ(picker->TopicEdit()->toPlainText(), QStringLiteral("请在这里输入会话主题"));
    Arrive(*picker);
    EXPECT_FALSE(picker->LoadingShown());
    // alice is missing as the account itself, gina and carol as offline users, and 行政部 because its
    // branch holds no online user. 华南 and 深圳 stay, since they lead to erin. The tree trims the
    // spaces around 王博, while search results keep them.
    EXPECT_EQ(Shape(picker->MainTree()),
              (std::vector<std::string>{"公司", "  研发部", "    王博", "  市场部", "    华南", "      深圳", "        艾琳"}));
    // Counts include all levels below: Bob.Wang from 研发部 and erin from 深圳 make 2. erin is also the
    // 1 of 市场部, two levels above her own group.
    EXPECT_EQ(SelectUserDlg::DataOf(Find(picker->MainTree(), QStringLiteral("公司")))->onlineCount, 2);
    EXPECT_EQ(SelectUserDlg::DataOf(Find(picker->MainTree(), QStringLiteral("市场部")))->onlineCount, 1);
    EXPECT_EQ(picker->OnlineUserIds(), (std::vector<std::wstring>{L"Bob.Wang", L"erin"}));

    // A group adds every user of its branch once; again adds nothing.
    ClickItem(picker->MainTree(), Find(picker->MainTree(), QStringLiteral("公司")));
    // Adding the company collects Bob.Wang and erin in tree order. 市场部 afterwards offers erin
    // again, and the chosen list must stay at two.
    QTest::mouseClick(picker->AddButton(), Qt::LeftButton);
    EXPECT_EQ(picker->ChosenUids(), (std::vector<std::wstring>{L"Bob.Wang", L"erin"}));
    ClickItem(picker->MainTree(), Find(picker->MainTree(), QStringLiteral("市场部")));
    QTest::mouseClick(picker->AddButton(), Qt::LeftButton);
    EXPECT_EQ(picker->ChosenUids().size(), 2u);
    // A user already chosen cannot be added again.
    ClickItem(picker->MainTree(), Find(picker->MainTree(), QStringLiteral("王博")));
    // The button is switched off by the selection itself, before any click could add a duplicate.
    EXPECT_FALSE(picker->AddButton()->isEnabled());
    ASSERT_TRUE(picker->grab().toImage().save(ArtefactDir() + "/user_picker_mode0.png"));
    // A second arrival changes nothing.
    Arrive(*picker);
    // The arrival message may come more than once; the tree must not get a second company root.
    EXPECT_EQ(picker->MainTree()->topLevelItemCount(), 1);
}

TEST_F(PickerTest, AFailedLoadIsShownWhileNoOnlineUserArrived)
{
    auto picker = Make(kPickGroupChat);
    // Sent in place of the arrival message, so the picker still has no list and keeps its loading
    // text, now with the failure in it.
    platform::SendMessage(picker->GetSafeHwnd(), WM_PICKER_LOAD_FAILED, 0, 0);
    EXPECT_TRUE(picker->LoadingShown());
    EXPECT_NE(picker->LoadingTextEdit()->toPlainText().indexOf(QStringLiteral("失败")), -1);
    // Searching waits for the list.
    TypeSearch(*picker, "bob");
    // Typing reaches the box but does not switch to the result tree, because there are no online
    // users to search yet.
    EXPECT_FALSE(picker->SearchMode());
}

TEST_F(PickerTest, AGroupChatOfAnOrganisationGroupStartsWithItsOnlineUsersChosen)
{
    auto picker = Make(kPickGroupChat);
    // Has to be set between opening and arrival, because the arrival is what turns the group into
    // chosen users. Group 3 gives erin by way of groups 4 and 5; carol belongs to it directly but
    // is offline.
    picker->pendingGroupId = 3;
    Arrive(*picker);
    EXPECT_EQ(picker->ChosenUids(), std::vector<std::wstring>{L"erin"});
    // Back to 0 once used, so the group is not waiting for a second arrival.
    EXPECT_EQ(picker->pendingGroupId, 0);
}

TEST_F(PickerTest, FriendGroupsShowTheirOnlineFriendsWithTheCountAndNoEmptyGroups)
{
    // Has to come before Make. Without the organisation the picker asks for no online users, hides
    // that tab and starts with the friends, whose presence is already known, so no Arrive is
    // needed.
    settings.enable_struct = false;
    auto picker = Make(kPickGroupChat);
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(picker->OrgRadio()->isVisible());
    EXPECT_TRUE(picker->FriendRadio()->isChecked());
    // The count covers online friends, not members: 同事 has five entries, of which Bob.Wang and
    // erin are online. hank's second group, 老同学, disappears.
    EXPECT_EQ(Shape(picker->MainTree()), (std::vector<std::string>{"同事(2)", "  阿博", "  erin"}));
    // A friend group adds its children; the chosen rows show friend-list names.
    ClickItem(picker->MainTree(), Find(picker->MainTree(), QStringLiteral("同事(2)")));
    QTest::mouseClick(picker->AddButton(), Qt::LeftButton);
    // The group heading stands for its two children, and its own row is not added as a user.
    EXPECT_EQ(picker->ChosenUids(), (std::vector<std::wstring>{L"Bob.Wang", L"erin"}));
    EXPECT_EQ(picker->ChosenList()->topLevelItem(0)->text(0), QStringLiteral("阿博"));

    // The tree that is already open is not what gets checked here: closing and opening again
    // builds it anew from the changed presence.
    friends.OnPresence(L"Bob.Wang", Status(L"unavailable"));
    friends.OnPresence(L"erin", Status(L"unavailable"));
    picker->reject();
    picker->Open();
    EXPECT_TRUE(picker->NoOnlineUsers());
    EXPECT_EQ(Shape(picker->MainTree()), std::vector<std::string>{"当前没有在线用户"});
    // The line about nobody being online is an ordinary tree item that can be clicked, so the
    // picker must recognise that it stands for no user.
    ClickItem(picker->MainTree(), picker->MainTree()->topLevelItem(0));
    EXPECT_FALSE(picker->AddButton()->isEnabled());
}

TEST_F(PickerTest, SearchInSmallLettersFindsCapitalsAndClearingBringsTheTreeBack)
{
    auto picker = Make(kPickGroupChat);
    Arrive(*picker);
    // Moves the tree off its top where it is tall enough to scroll, so that the check for 0 after
    // the search means something.
    picker->MainTree()->verticalScrollBar()->setValue(picker->MainTree()->verticalScrollBar()->maximum());
    TypeSearch(*picker, "bob");
    // Typed letters switch the view by themselves. The uid Bob.Wang matches bob because case is
    // ignored.
    EXPECT_TRUE(picker->SearchMode());
    EXPECT_TRUE(picker->SearchTree()->isVisible());
    // A result shows the organisation name as it is stored.
    EXPECT_EQ(Shape(picker->SearchTree()), (std::vector<std::string>{"好友搜索结果(1)", "   王博 "}));
    // gina is offline: not found.
    picker->SearchBox()->InnerEdit()->clear();
    TypeSearch(*picker, "gina");
    // The heading stays with a count of 0. With no results below it, it has nothing to add, so the
    // button is off.
    EXPECT_EQ(Shape(picker->SearchTree()), std::vector<std::string>{"好友搜索结果(0)"});
    ClickItem(picker->SearchTree(), picker->SearchTree()->topLevelItem(0));
    EXPECT_FALSE(picker->AddButton()->isEnabled());

    picker->SearchBox()->InnerEdit()->clear();
    // Of the online users the letter e finds erin alone; alice has one too but is the account
    // itself. The click goes to the heading, which adds all results below it, here one.
    TypeSearch(*picker, "e");
    ClickItem(picker->SearchTree(), picker->SearchTree()->topLevelItem(0));
    QTest::mouseClick(picker->AddButton(), Qt::LeftButton);
    EXPECT_EQ(picker->ChosenUids(), std::vector<std::wstring>{L"erin"});

    // Emptying the box is enough to leave the search: the main tree returns, scrolled to its top.
    picker->SearchBox()->InnerEdit()->clear();
    EXPECT_FALSE(picker->SearchMode());
    EXPECT_TRUE(picker->MainTree()->isVisible());
    EXPECT_FALSE(picker->SearchTree()->isVisible());
    EXPECT_EQ(picker->MainTree()->verticalScrollBar()->value(), 0);

    // The friends tab searches the online friends, each once.
    QTest::mouseClick(picker->FriendRadio(), Qt::LeftButton);
    EXPECT_EQ(picker->CurrentTab(), 2);
    // 阿 occurs in the friend-list name 阿博 and not in 王博, so the match comes from the friend name
    // while the row still shows the organisation name.
    TypeSearch(*picker, "阿");
    EXPECT_EQ(Shape(picker->SearchTree()), (std::vector<std::string>{"好友搜索结果(1)", "   王博 "}));
}

TEST_F(PickerTest, PreselectedUsersAppearInReverseOrderAndRemoveEmptiesTheList)
{
    const std::vector<std::wstring> preselected{L"Bob.Wang", L"erin", L"gina"};
    auto picker = Make(kPickGroupChat, &preselected);
    // Each preselected user goes in at the top, so the last one given ends up first. gina is
    // offline and is still taken over: presence is not checked for this list.
    EXPECT_EQ(picker->ChosenUids(), (std::vector<std::wstring>{L"gina", L"erin", L"Bob.Wang"}));
    QTreeWidget* list = picker->ChosenList();
    ClickItem(list, list->topLevelItem(0));
    // Rows 0 and 2 are gina and Bob.Wang. Both must go in one click although removing the first
    // shifts the rows after it, which leaves erin.
    ClickItem(list, list->topLevelItem(2), Qt::ControlModifier);
    EXPECT_TRUE(picker->RemoveButton()->isEnabled());
    QTest::mouseClick(picker->RemoveButton(), Qt::LeftButton);
    EXPECT_EQ(picker->ChosenUids(), std::vector<std::wstring>{L"erin"});
    ClickItem(list, list->topLevelItem(0));
    QTest::mouseClick(picker->RemoveButton(), Qt::LeftButton);
    // An empty chosen list leaves nothing to confirm.
    EXPECT_FALSE(picker->OkButton()->isEnabled());
}

TEST_F(PickerTest, GroupModesOfferOrganisationGroupsOnlyWithTheRight)
{
    // Without the vote right the picker still opens, but with an empty tree and no way to press
    // OK. Search and topic belong to choosing users and are off in this mode.
    auto without = Make(kPickVoteGroups);
    EXPECT_EQ(without->windowTitle(), QStringLiteral("选择组"));
    EXPECT_EQ(without->MainTree()->topLevelItemCount(), 0);
    EXPECT_FALSE(without->OkButton()->isEnabled());
    EXPECT_FALSE(without->SearchBox()->isEnabled());
    EXPECT_FALSE(without->TopicEdit()->isVisible());
    without.reset();

    // Grants the right before the next picker is made, since the tree is filled while the picker
    // initialises.
    settings.SetOption({L"allow_alldepartment_vote", L"yes", L""});
    auto picker = Make(kPickVoteGroups);
    // Groups are shown whether or not anyone in them is online, so 行政部 and 后勤 appear here though
    // the user tree leaves them out.
    EXPECT_EQ(Shape(picker->MainTree()), (std::vector<std::string>{"公司", "  研发部", "  市场部", "    华南",
                                                                     "      深圳", "  行政部", "    后勤"}));
    ClickItem(picker->MainTree(), Find(picker->MainTree(), QStringLiteral("研发部")));
    ClickItem(picker->MainTree(), Find(picker->MainTree(), QStringLiteral("行政部")), Qt::ControlModifier);
    QTest::mouseClick(picker->AddButton(), Qt::LeftButton);
    // 研发部 is already chosen, so the second click on Add must not make a third row.
    ClickItem(picker->MainTree(), Find(picker->MainTree(), QStringLiteral("研发部")));
    QTest::mouseClick(picker->AddButton(), Qt::LeftButton);
    EXPECT_EQ(picker->ChosenList()->topLevelItemCount(), 2);
    EXPECT_TRUE(picker->OkButton()->isEnabled());
    ASSERT_TRUE(picker->grab().toImage().save(ArtefactDir() + "/user_picker_mode2.png"));
    QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
    EXPECT_EQ(picker->result(), QDialog::Accepted);
    // Ids and names are two lists in the same order: entry 0 is group 2 with 研发部, entry 1 is group
    // 6 with 行政部. Both are read after OK has accepted the dialog.
    EXPECT_EQ(picker->chosenGroupIds, (std::vector<std::wstring>{L"2", L"6"}));
    EXPECT_EQ(picker->chosenGroupNames, (std::vector<std::wstring>{L"研发部", L"行政部"}));

    // The announcement mode asks for its own right.
    auto proclaim = Make(kPickProclaimGroups);
    // The vote right granted above does not open the tree in this mode.
    EXPECT_EQ(proclaim->MainTree()->topLevelItemCount(), 0);
}

// Runs outside the fixture, so no session has filled the managers. The three pointers are null,
// and the picking function must answer with nullopt instead of using them.
TEST(PickerContext, WithoutASignedInUserTheContextIsEmptyAndTheGroupModesEndCancelled)
{
    const PickerContext context = PickerContextFromApp();
    EXPECT_EQ(context.org, nullptr);
    EXPECT_EQ(context.friends, nullptr);
    EXPECT_EQ(context.settings, nullptr);
    EXPECT_EQ(PickOrganisationGroups(kPickGroupChat, context), std::nullopt);
}

TEST(PickerLogic, LimitsNamesAndInvitations)
{
    // The limit itself is still allowed: 2 of 2 passes and 3 of 2 is refused. A missing limit
    // counts as 0, so even one person is too many.
    EXPECT_EQ(GroupChatLimitRefusal(2, 2), std::nullopt);
    EXPECT_EQ(GroupChatLimitRefusal(3, 2), std::optional<std::wstring>(L"多人会话人数最多支持2人"));
    EXPECT_EQ(GroupChatLimitRefusal(1, std::nullopt), std::optional<std::wstring>(L"多人会话人数最多支持0人"));
    EXPECT_EQ(FriendGroupLabel(L"同事", 2), L"同事(2)");
    // The search text comes first, then the organisation name, the uid and the friend name. One
    // hit in any of the three is enough: bob is found in the uid, 阿 in the friend name, and zed
    // nowhere.
    EXPECT_TRUE(PickerMatches(L"bob", L"王博", L"Bob.Wang", L"阿博"));
    EXPECT_TRUE(PickerMatches(L"阿", L"王博", L"x", L"阿博"));
    EXPECT_FALSE(PickerMatches(L"zed", L"王博", L"Bob.Wang", L"阿博"));
    // Drops those who are already members and keeps the others in their order.
    EXPECT_EQ(UsersToInvite({L"a", L"b", L"c"}, {L"b"}), (std::vector<std::wstring>{L"a", L"c"}));
}

// ---- Against the scripted server ------------------------------------------------------------

class PickerServerTest : public PickerTest {
protected:
    void SetUp() override
    {
        // The base setup comes first because it fills the context that gets the group-chat manager
        // at the end. The connection must be up on both sides before a test clicks OK, and the
        // room answer is in place before any request for it.
        PickerTest::SetUp();
        ASSERT_EQ(host.m_socket.Start(), 0);
        ASSERT_TRUE(host.m_socket.ConnectServer(L"127.0.0.1", server.port()));
        ASSERT_TRUE(PumpUntil([&] { return host.connected.load(); }));
        ASSERT_TRUE(server.waitForClient());
        server.answer(Expect::Root("ciq").Attr("method", "muc"), {"<ciq type=\"ok\" id=\"{id}\" muc=\"room42\"/>"});
        context.groupChat = &groupChat;
    }

    // Members are destroyed in reverse order: the group-chat manager goes before the session host,
    // and the host before the server it is connected to.
    ScriptedServer server;
    testsupport::SessionHost host;
    CMulChatMsgMgr groupChat;
};

TEST_F(PickerServerTest, TheExactLimitCreatesTheRoomAndInvitesOneMoreIsRefused)
{
    // Preselection puts three users in the list without a check; the limit of 2 is tested when OK
    // is clicked.
    const std::vector<std::wstring> three{L"Bob.Wang", L"erin", L"gina"};
    auto picker = Make(kPickGroupChat, &three);
    picker->TopicEdit()->setPlainText(QStringLiteral("周会"));
    QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
    EXPECT_EQ(notices, std::vector<std::wstring>{L"提示|多人会话人数最多支持2人"});
    // A refusal costs the user nothing: the picker stays open with all three still chosen.
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->ChosenUids().size(), 3u);

    QTreeWidget* list = picker->ChosenList();
    // The top row is gina, the last one preselected. erin and Bob.Wang remain, exactly the limit,
    // and the account's own place is not counted.
    ClickItem(list, list->topLevelItem(0));
    QTest::mouseClick(picker->RemoveButton(), Qt::LeftButton);
    QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
    EXPECT_FALSE(picker->isVisible());
    // The room is confirmed; its invitation follows.
    ASSERT_TRUE(PumpUntil([&] { return server.count(Expect::Root("ciq").Attr("type", "invite")) == 1; }));
    // One request in total shows that the refused click sent none.
    ASSERT_EQ(server.count(Expect::Root("ciq").Attr("method", "muc")), 1u);
    for (const auto& stanza : server.received()) {
        if (stanza.attr("method") == "muc") {
            EXPECT_EQ(stanza.attr("subject"), "周会");
        }
    }
    const auto invite = server.expect(Expect::Root("ciq").Attr("type", "invite"));
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->attr("muc"), "room42");
    // The names follow the chosen list from the top, and each ends with a semicolon, the last one
    // too.
    EXPECT_EQ(invite->attr("to"), "erin;Bob.Wang;");
}

TEST_F(PickerServerTest, AnInvitationOfCurrentMembersOnlySendsJustTheChangedTopic)
{
    // Bob.Wang is a member of the stub room, so taking the members out of the chosen list leaves
    // nobody to invite.
    RoomStub room;
    context.room = &room;
    const std::vector<std::wstring> members{L"Bob.Wang"};
    auto picker = Make(kPickInvite, &members);
    // In this mode the topic box starts with the room's topic instead of the hint text.
    EXPECT_EQ(picker->TopicEdit()->toPlainText(), QStringLiteral("旧主题"));
    picker->TopicEdit()->setPlainText(QStringLiteral("新主题"));
    QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
    const auto modify = server.expect(Expect::Root("cpresence").Attr("type", "modify"));
    ASSERT_TRUE(modify);
    EXPECT_NE(modify->xml.find("新主题"), std::string::npos);
    // No ciq at all: neither a new room nor an empty invitation.
    EXPECT_EQ(server.count(Expect::Root("ciq")), 0u);

    // An empty topic asks; No keeps the picker open, Yes takes the default topic.
    picker->Open();
    picker->TopicEdit()->clear();
    // The question comes up during the click, so the answer has to be set before it.
    yes = false;
    QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
    EXPECT_TRUE(picker->isVisible());
    yes = true;
    QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
    EXPECT_FALSE(picker->isVisible());
    // The server hands out the next matching stanza, not the first one again, as the different
    // topic in it shows.
    const auto second = server.expect(Expect::Root("cpresence").Attr("type", "modify"));
    ASSERT_TRUE(second);
    EXPECT_NE(second->xml.find("默认主题"), std::string::npos);
}

TEST_F(PickerServerTest, ALongerRoomTopicIsKeptWholeAndTypingIsLimited)
{
    RoomStub room;
    room.topic = L"第三季度华东区销售计划与预算评审会议纪要稿";  // 21 characters
    context.room = &room;
    const std::vector<std::wstring> chosen{L"erin"};
    auto picker = Make(kPickInvite, &chosen);
    // Filling the box from the room must not cut the text, although 21 characters are more than a
    // user can type.
    EXPECT_EQ(picker->TopicEdit()->toPlainText().toStdWString(), room.topic);
    QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
    // erin is not in the stub's member list, so this OK sends an invitation, and with an untouched
    // topic nothing else.
    ASSERT_TRUE(PumpUntil([&] { return server.count(Expect::Root("ciq").Attr("type", "invite")) == 1; }));

    // Typing past the limit adds nothing; once shortened, the limit holds.
    picker->Open();
    QTextEdit* topic = picker->TopicEdit();
    EXPECT_EQ(topic->toPlainText().toStdWString(), room.topic);
    topic->setFocus();
    topic->moveCursor(QTextCursor::End);
    // With 21 characters the text is over the limit of 20: the key is ignored, and the surplus
    // character is not cut off either.
    QTest::keyClicks(topic, QStringLiteral("x"));
    EXPECT_EQ(topic->toPlainText().toStdWString(), room.topic);
    QTest::keyClick(topic, Qt::Key_Backspace);
    QTest::keyClick(topic, Qt::Key_Backspace);
    QTest::keyClicks(topic, QStringLiteral("xy"));
    // Two Backspaces leave 19 characters, x makes 20 and y is refused.
    const std::wstring changed = room.topic.substr(0, 19) + L"x";
    EXPECT_EQ(topic->toPlainText().toStdWString(), changed);
    // A key at the start of the full topic is refused; its end stays.
    topic->moveCursor(QTextCursor::Start);
    // Cutting the text back to 20 after each key would let a and b in and push out the end, so the
    // key itself has to be refused.
    QTest::keyClicks(topic, QStringLiteral("ab"));
    EXPECT_EQ(topic->toPlainText().toStdWString(), changed);
    QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
    // Only this changed topic goes out: the first OK, with the topic as it
    // was, sent none.
    ASSERT_TRUE(PumpUntil([&] { return server.count(Expect::Root("cpresence").Attr("type", "modify")) > 0; }));
    // Counted after the second OK, so a topic change sent by the first one would show up here as
    // 2.
    EXPECT_EQ(server.count(Expect::Root("cpresence").Attr("type", "modify")), 1u);
    const auto modify = server.expect(Expect::Root("cpresence").Attr("type", "modify"));
    ASSERT_TRUE(modify);
    EXPECT_NE(modify->xml.find(platform::W2UTF8(changed)), std::string::npos);
}

} // namespace
