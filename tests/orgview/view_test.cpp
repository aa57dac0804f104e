// The organisation tree under the offscreen platform, driven with real
// clicks and keys, over the sample organisation's directory.
#include "orgview/user_orga_ctrl.h"
#include "orgview/org_tree_accessible.h"

#include "imtest/sample_org.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "skinres/skin_res.h"

#include "testsupport/qt_app.h"
#include "testsupport/message_box_watch.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

// Qt needs its application object before any widget is made, so SetUp calls this ahead of
// everything else.
QApplication& TestApp() { return testsupport::TestApplication("orgview_tests"); }

using imtest::SampleId;
using testsupport::ArtefactDir;

// The main window as the view sees it: records what it is sent.
class MainWindowStub : public platform::CWindowBase {
public:
    // The view sends to this stub through a window handle, so the handle must exist before SetUp
    // passes it to SetMainWindow.
    MainWindowStub() { CreateWindowHandle(); }
    ~MainWindowStub() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        // Every message is logged, also those without a branch below, so a test can compare the
        // whole sequence and notice a message too many.
        sent.push_back(message);
        if (message == WM_SHOW_HOVER_CARD) {
            const auto* data = reinterpret_cast<const RosterItemData*>(wParam);
            // The uid is copied out while the message is handled, so the test never touches the
            // sender's object later. Null data or a null user leaves cardFor empty, which reads
            // the same as no card at all.
            cardFor = data && data->user ? data->user->uid : L"";
        } else if (message == WM_ORG_ADD_FRIEND) {
            text = reinterpret_cast<const wchar_t*>(lParam);
        } else if (message == WM_ORG_GROUP_CHAT) {
            // wParam carries the address of the sender's vector; the copy keeps the names readable
            // after the send has returned.
            chatMembers = *reinterpret_cast<const std::vector<std::wstring>*>(wParam);
            chatGroup = static_cast<int>(lParam);
        } else if (message == WM_ORG_USER_MENU) {
            menuFlag = static_cast<int>(lParam);
        }
        return 0;
    }
    std::vector<uint32_t> sent;
    std::wstring cardFor, text;
    std::vector<std::wstring> chatMembers;
    int chatGroup = 0;
    // Starts at -1 because 0 is a flag the tests expect, so a menu message that never came cannot
    // pass for one.
    int menuFlag = -1;
};

// Leaving out limit keeps mucInviteLimit unset. With inviting allowed and no limit, the view
// refuses the group chat and names a maximum of 0, as UserAndGroupActions checks.
OrgViewOptions Options(int orderBy, int viewLabel, bool allowMucInvite = false, std::optional<int> limit = {})
{
    OrgViewOptions options;
    options.orderBy = orderBy;
    options.viewLabel = viewLabel;
    options.allowMucInvite = allowMucInvite;
    options.mucInviteLimit = limit;
    return options;
}

// Each test gets a fresh directory parsed from the sample reply and a shown view on top of it.
// What the view does comes out in three places: server requests in requests, other service calls
// in actions, and window messages in main.
class OrgViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        imtest::SampleOrganisation org;
        ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder()));
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(org.StructureReply().c_str()));
        // The hook runs between loading and parsing, so a derived fixture's extra departments
        // reach the directory just as the rest of the reply does.
        Shape(doc);
        ASSERT_TRUE(directory.ParseDocument(doc));
        // Only bob and carol get a status here; alice and dave keep what parsing gave them. Later
        // tests depend on this mix: bob alone is invited from his department, and carol sorts
        // ahead of dave.
        directory.store().SetUserStatus(kStatusOnline, SampleId(L"bob"));
        directory.store().SetUserStatus(3, SampleId(L"carol"));

        const char* bin = std::getenv("OVIK_BIN_DIR");
        platform::SetAppPath(platform::UTF82W(bin ? bin : ".") + L"/");
        skin = std::make_unique<CSkinRes>();
        // Open returns 0 on success; otherwise the default style is used, so tests of behaviour do
        // not depend on the skin. Screenshot does, since it asserts that the skin's icons are not
        // null.
        OrgTreeStyle style = skin->Open() == 0 ? OrgTreeStyle::FromSkin(*skin) : OrgTreeStyle();
        RegisterOrgTreeAccessibility();   // before the view is shown, as the program does
        view = std::make_unique<CUserOrgaCtrl>(&directory, false, style);
        view->SetMainWindow(main.GetSafeHwnd());
        // Time moves only when a test advances this clock, so the hover delay can be tested
        // without waiting.
        view->SetClock(clock);
        // The reference reaches the view's own table, so each assignment below replaces a service
        // inside the view. This must come before the first click, or a request would go to the
        // real service.
        auto& s = view->services();
        // The log line also records which window is to get the reply. Counts belong to the view
        // itself, and any other handle shows up as "to ?" in the comparison.
        s.requestOnlineCounts = [this](platform::WindowHandle w, const GroupNode* node) {
            requests.push_back(L"counts " + node->group->id + (w == view->GetSafeHwnd() ? L" to view" : L" to ?"));
            return 0;
        };
        // The status replies go to the main window, not to the view. Several ids are joined into
        // one line, so 2 and 3 give "status 2 3 to main".
        s.requestGroupStatus = [this](platform::WindowHandle w, const std::vector<std::wstring>& ids) {
            std::wstring line = L"status";
            for (const auto& id : ids)
                line += L" " + id;
            requests.push_back(line + (w == main.GetSafeHwnd() ? L" to main" : L" to ?"));
            return 0;
        };
        s.openChat = [this](const std::wstring& uid) { actions.push_back(L"chat " + uid); };
        s.openMail = [this](const std::wstring& to) { actions.push_back(L"mail " + to); };
        s.openSms = [this](const std::wstring& to) { actions.push_back(L"sms " + to); };
        s.notice = [this](const std::wstring& text, const std::wstring& caption) {
            actions.push_back(L"notice " + caption + L": " + text);
        };
        s.startDrag = [this](const std::wstring& uid) { actions.push_back(L"drag " + uid); };
        // Bob is the only friend, yet the group-wide add in UserAndGroupActions still names him
        // beside alice.
        s.isFriend = [](const std::wstring& uid) { return uid == SampleId(L"bob"); };
        OrgViewOptions options;
        options.viewLabel = 1;
        options.orderBy = 1;
        view->SetOptions(options);
        view->resize(260, 300);
        ASSERT_EQ(view->BuildTree(directory.store().Root()), 1);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // Members die in reverse order of declaration, so without this reset requests and actions
    // would be gone while the view, whose services write to them, was still alive.
    void TearDown() override { view.reset(); }
    // Changes the organisation's structure reply before it is read.
    virtual void Shape(pugi::xml_document&) {}

    // Rows lists folded rows too, so this shows what is in the tree, not what is on the screen. A
    // freshly built, folded tree already gives three texts.
    std::vector<std::wstring> Texts() const
    {
        std::vector<std::wstring> out;
        for (const auto& row : view->Rows())
            out.push_back(row.text);
        return out;
    }
    // A folded row has no valid rectangle, so its parents must be opened before it is clicked.
    QPoint CentreOf(const std::wstring& text) const { return view->RowRect(text).center(); }
    void Click(const std::wstring& text, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(view.get(), button, {}, CentreOf(text));
    }
    // The company goes first because its departments have no place on the view until it is open.
    // Clicks toggle, so call this once on a folded tree: it leaves seven rows and six lines in
    // requests.
    void OpenAll()
    {
        Click(L"示例公司");
        Click(L"研发部");
        Click(L"市场部");
    }

    CUserOrgCtrlManager directory;
    MainWindowStub main;
    platform::ManualClock clock;
    std::unique_ptr<CSkinRes> skin;
    std::unique_ptr<CUserOrgaCtrl> view;
    std::vector<std::wstring> requests, actions;
};

TEST_F(OrgViewTest, BuildsTheDepartmentsOnlyAndOpeningInsertsUsersOnceWithTheRequestsInOrder)
{
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"示例公司", L"研发部", L"市场部"}));
    EXPECT_EQ(view->ItemCount(), 3);
    Click(L"示例公司");
    Click(L"研发部");
    EXPECT_EQ(requests, (std::vector<std::wstring>{L"counts 1 to view", L"status 1 to main", L"counts 2 to view",
                                                   L"status 2 to main"}));
    // The users are inserted below their own department and above the next one, which puts alice
    // at index 2 and bob at 3. Other tests rely on these indexes.
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"示例公司", L"研发部", L"王小丽", L"李明", L"市场部"}));
    Click(L"研发部"); // closes
    EXPECT_FALSE(view->RowRect(L"王小丽").isValid());
    Click(L"研发部"); // opens again: asks again, inserts nothing
    EXPECT_EQ(view->ItemCount(), 5);
    // Three openings with two requests each make six; the click that closed the department added
    // none.
    EXPECT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests.back(), L"status 2 to main");

    requests.clear();
    Click(L"研发部", Qt::RightButton);
    // Only the status request widens to the next department; the counts are still asked for the
    // pressed one alone.
    EXPECT_EQ(requests, (std::vector<std::wstring>{L"counts 2 to view", L"status 2 3 to main"}))
        << "a right press adds the following departments";
}

// The sample organisation with a department that has neither departments
// nor users under it.
class OrgViewEmptyGroupTest : public OrgViewTest {
protected:
    void Shape(pugi::xml_document& doc) override
    {
        // In pugixml a missing child yields an empty node, and appending to it does nothing. A
        // reply of another form would therefore show up as a missing row in the test, not as a
        // crash here.
        pugi::xml_node empty = doc.child("iq").child("structure").child("group").append_child("group");
        empty.append_attribute("id") = "9";
        empty.append_attribute("name") = "法务部";
        empty.append_attribute("pos") = "3";
    }
    bool Expanded(const std::wstring& text) const
    {
        for (const auto& row : view->Rows())
            if (row.text == text)
                return row.expanded;
        // Returning false alone would satisfy the EXPECT_FALSE checks, so a missing row has to
        // fail on its own.
        ADD_FAILURE() << "no row " << platform::W2UTF8(text);
        return false;
    }
};

// A click on an empty department asks for its counts and status as on any
// closed one, and its mark stays the closed (right) chevron: there is
// nothing to open. Each further click asks again; a department with rows
// under it still opens and closes.
TEST_F(OrgViewEmptyGroupTest, AnEmptyGroupClickedKeepsTheClosedMark)
{
    Click(L"示例公司");
    ASSERT_TRUE(view->RowRect(L"法务部").isValid());
    // Opening the company has logged its own pair of requests, which would upset the count below.
    requests.clear();
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        Click(L"法务部");
        EXPECT_FALSE(Expanded(L"法务部"));
        // Two lines per click: 2 after the first and 4 after the second, so the second click is
        // not taken as a silent close.
        EXPECT_EQ(requests.size(), size_t(2 * click));
        EXPECT_EQ(requests.back(), L"status 9 to main");
    }
    view->setFocus();
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_FALSE(Expanded(L"法务部")) << "Enter on it";
    Click(L"研发部");
    EXPECT_TRUE(Expanded(L"研发部"));
    Click(L"研发部");
    EXPECT_FALSE(Expanded(L"研发部"));
}

// A screen reader (and the end-to-end run) reads the painted tree: one child
// per row, named by the row's text, at the row's place on the screen, hidden
// while its department is folded.
TEST_F(OrgViewTest, RowsAreAccessibleChildrenNamedByTheirTextAtTheirPlace)
{
    // Qt's accessibility cache owns this interface, so the test must not delete it.
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_NE(tree, nullptr);
    // An ASSERT in a lambda leaves only the lambda, so the test goes on to the next state after a
    // mismatch. The when text tells which state failed.
    const auto check = [&](const char* when) {
        std::vector<QAccessibleInterface*> children;
        // Children of other roles are skipped, so they cannot shift the pairing of children with
        // rows by index.
        for (int i = 0; i < tree->childCount(); ++i)
            if (QAccessibleInterface* child = tree->child(i); child && child->role() == QAccessible::TreeItem)
                children.push_back(child);
        const auto rows = view->Rows();
        ASSERT_EQ(children.size(), rows.size()) << when;
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(testing::Message() << when << ", row " << i);
            EXPECT_EQ(children[i]->text(QAccessible::Name).toStdWString(), rows[i].text);
            // A folded row is given an empty rectangle, and its child must then report itself
            // invisible; no place is compared for it.
            const QRect local = rows[i].visible ? view->RowRect(rows[i].text) : QRect();
            EXPECT_EQ(children[i]->state().invisible, local.isEmpty());
            if (!local.isEmpty()) {
                // Accessible rectangles are in screen coordinates, so the corner is mapped from
                // the view while the size stays as it is.
                EXPECT_EQ(children[i]->rect(), QRect(view->mapToGlobal(local.topLeft()), local.size()));
            }
        }
    };
    check("folded");
    OpenAll();
    check("opened");
    Click(L"研发部"); // folds its members away
    check("one department folded");
    const auto rows = view->Rows();
    // Folding must keep the row in the list and only hide it; had it been removed, the check above
    // would have passed without testing a hidden child.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.text == L"王小丽" && !r.visible; }));
}

TEST_F(OrgViewTest, LabelsSortingAndTheCountsShown)
{
    OpenAll();
    const auto rows = view->Rows();
    // One company, two departments and four users.
    ASSERT_EQ(rows.size(), 7u);
    // The label ends in online/total. The online number is read from the store and the total is
    // the department's two users; text, used to find rows, stays the bare name.
    EXPECT_EQ(rows[1].label, L"研发部 (" + std::to_wstring(directory.store().FindGroup(L"2")->group->online.load()) + L"/2)");
    view->SetOptions(Options(1, 3));
    EXPECT_EQ(view->Rows()[2].label, L"") << "a label mode beyond 2 shows no text";

    // Online first, then by real name; a stable sort keeps equal rows in place.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, CentreOf(L"市场部"));
    // The first click folded the department and this one opens it again, leaving it selected for
    // SortChildren.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, CentreOf(L"市场部")); // opened again, selected
    view->SortChildren(false);
    std::vector<std::wstring> market;
    for (const auto& row : view->Rows())
        if (row.depth == 2 && (row.uid == SampleId(L"carol") || row.uid == SampleId(L"dave")))
            market.push_back(row.uid);
    // Carol has a status from SetUp and dave has none, so she comes first.
    EXPECT_EQ(market, (std::vector<std::wstring>{SampleId(L"carol"), SampleId(L"dave")}));
    // Swapping the two statuses must swap the rows. If the name or the earlier order decided,
    // carol would stay on top.
    directory.store().SetUserStatus(kStatusOffline, SampleId(L"carol"));
    directory.store().SetUserStatus(kStatusOnline, SampleId(L"dave"));
    view->SortChildren(false);
    market.clear();
    for (const auto& row : view->Rows())
        if (row.uid == SampleId(L"carol") || row.uid == SampleId(L"dave"))
            market.push_back(row.uid);
    EXPECT_EQ(market, (std::vector<std::wstring>{SampleId(L"dave"), SampleId(L"carol")}));
}

TEST_F(OrgViewTest, KeysMoveOverVisibleRowsOnlyAndEnterOpens)
{
    Click(L"示例公司");
    requests.clear();
    // The click left the company selected, so one step down reaches the first department.
    QTest::keyClick(view.get(), Qt::Key_Down);
    std::wstring id;
    ASSERT_TRUE(view->GetSelectedGroupId(id));
    EXPECT_EQ(id, L"2");
    for (auto key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End, Qt::Key_PageDown, Qt::Key_A})
        QTest::keyClick(view.get(), key);
    ASSERT_TRUE(view->GetSelectedGroupId(id));
    EXPECT_EQ(id, L"2") << "other keys do nothing";
    QTest::keyClick(view.get(), Qt::Key_Return);
    // Enter on a closed department sends the same pair, in the same order, as a click does.
    EXPECT_EQ(requests, (std::vector<std::wstring>{L"counts 2 to view", L"status 2 to main"}));
    // Opening has just inserted the users, so the next visible row is now alice and no longer the
    // other department.
    QTest::keyClick(view.get(), Qt::Key_Down);
    std::wstring uid;
    ASSERT_TRUE(view->GetSelectedUserId(uid));
    EXPECT_EQ(uid, SampleId(L"alice"));
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(actions, (std::vector<std::wstring>{L"chat alice@example.org"}));
    // From alice the presses reach bob and then department 3. That one is still folded, so the
    // third press has no row to go to.
    QTest::keyClick(view.get(), Qt::Key_Down);
    QTest::keyClick(view.get(), Qt::Key_Down);
    QTest::keyClick(view.get(), Qt::Key_Down);
    ASSERT_TRUE(view->GetSelectedGroupId(id));
    EXPECT_EQ(id, L"3") << "the last visible row stays selected";
}

TEST_F(OrgViewTest, DragStartsOnlyWhenThePointerStayedAndTheButtonIsDown)
{
    OpenAll();
    const QPoint alice = CentreOf(L"王小丽");
    // Pressed and released before the check: no drag.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, alice);
    // The check is called directly instead of waiting for it, so the test decides what the pointer
    // has done by then.
    view->OnDragCheck();
    // Pressed, then moved: no drag.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, alice);
    // Three pixels keep the pointer on the same row, yet that is enough to call the drag off.
    QTest::mouseMove(view.get(), alice + QPoint(3, 0));
    view->OnDragCheck();
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, alice + QPoint(3, 0));
    EXPECT_TRUE(actions.empty());
    // Pressed and held still: the uid (not the label) is dragged.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, alice);
    view->OnDragCheck();
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, alice);
    EXPECT_EQ(actions, (std::vector<std::wstring>{L"drag alice@example.org"}));
}

TEST_F(OrgViewTest, HoverMarksTheUserAndTheCardWaitsForTheIcon)
{
    OpenAll();
    const QRect alice = view->RowRect(L"王小丽");
    const QPoint onLabel(alice.left() + 120, alice.center().y());
    QTest::mouseMove(view.get(), onLabel);
    EXPECT_TRUE(view->Rows()[2].hovered);
    EXPECT_EQ(main.sent.back(), WM_HIDE_HOVER_CARD);
    // Every move on a user arms the card; it shows only on the icon.
    QTest::mouseMove(view.get(), onLabel + QPoint(1, 0));
    // Advancing by exactly the delay is enough for the card to be due, so only the pointer's place
    // can hold it back here.
    clock.advance(kHoverCardDelayMs);
    view->OnHoverTick(onLabel + QPoint(1, 0));
    EXPECT_TRUE(main.cardFor.empty()) << "resting on the label shows no card";
    // With the label of a depth 2 row at 22 + 2 * 16 = 54 and a 16 pixel icon starting 20 pixels
    // before it, the icon covers 34 to 49, and 42 is in its middle.
    const QPoint onIcon(22 + 2 * 16 - 12, alice.center().y());
    QTest::mouseMove(view.get(), onIcon);
    clock.advance(kHoverCardDelayMs);
    view->OnHoverTick(onIcon);
    EXPECT_EQ(main.cardFor, SampleId(L"alice"));
    // Over a department the mark goes and the card closes.
    main.sent.clear();
    QTest::mouseMove(view.get(), CentreOf(L"研发部"));
    EXPECT_FALSE(view->Rows()[2].hovered);
    // The log was cleared before the move, so this also proves that just one message was sent.
    EXPECT_EQ(main.sent, (std::vector<uint32_t>{WM_HIDE_HOVER_CARD}));
}

TEST_F(OrgViewTest, AComposerOpenedFromTheRowsMenuTakesTheCardAwayAndItStaysAway)
{
    OpenAll();
    const QRect alice = view->RowRect(L"王小丽");
    const QPoint onIcon(22 + 2 * 16 - 12, alice.center().y());
    struct Row {
        const char* what;
        uint32_t command;
    } rows[] = {{"发送短信", kCmdSms}, {"发送邮件", kCmdMail}};
    for (const Row& row : rows) {
        // alice's row chosen, her card up, the pointer resting on her icon.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, onIcon);
        // On the second pass the pointer already rests on the icon; stepping aside and back gives
        // real moves that arm the card again.
        QTest::mouseMove(view.get(), onIcon + QPoint(1, 0));
        QTest::mouseMove(view.get(), onIcon);
        clock.advance(kHoverCardDelayMs);
        view->OnHoverTick(onIcon);
        // Without a card on show, the checks that it goes and stays away would prove nothing, so
        // the test stops here.
        ASSERT_EQ(main.sent.back(), WM_SHOW_HOVER_CARD) << row.what;
        main.sent.clear();

        platform::SendMessage(view->GetSafeHwnd(), 0x0111, row.command, 0);
        EXPECT_EQ(main.sent, (std::vector<uint32_t>{WM_HIDE_HOVER_CARD})) << row.what << ": the card goes";
        // Another full delay passes with the pointer still on the icon. The log is not cleared in
        // between, so a card shown again would appear as a second entry.
        clock.advance(kHoverCardDelayMs);
        view->OnHoverTick(onIcon);
        EXPECT_EQ(main.sent, (std::vector<uint32_t>{WM_HIDE_HOVER_CARD})) << row.what << ": the card stays away";
        main.sent.clear();
    }
}

TEST_F(OrgViewTest, UserAndGroupActions)
{
    OpenAll();
    Click(L"王小丽");
    platform::SendMessage(view->GetSafeHwnd(), 0x0111, kCmdMail, 0);
    platform::SendMessage(view->GetSafeHwnd(), 0x0111, kCmdSms, 0);
    platform::SendMessage(view->GetSafeHwnd(), 0x0111, kCmdAddFriend, 0);
    // Adding a friend reaches the main window as a message and not through a service, so it is
    // looked for here and not in actions.
    EXPECT_EQ(main.text, SampleId(L"alice"));
    QContextMenuEvent menu(QContextMenuEvent::Mouse, CentreOf(L"王小丽"), view->mapToGlobal(CentreOf(L"王小丽")));
    QCoreApplication::sendEvent(view.get(), &menu);
    EXPECT_EQ(main.menuFlag, 0);

    Click(L"研发部", Qt::RightButton);
    view->SendSmsToSelectedGroup();
    view->SendMailToSelectedGroup();
    view->AddSelectedGroupAsFriends();
    EXPECT_EQ(main.text, L"alice@example.org;bob@example.org");
    // The same call is made under three settings: no right to invite gives the first notice, the
    // right without a limit gives the second, and a limit of 5 lets the chat through to the main
    // window.
    view->StartGroupChatWithSelectedGroup();
    view->SetOptions(Options(1, 1, true));
    view->StartGroupChatWithSelectedGroup();
    view->SetOptions(Options(1, 1, true, 5));
    view->StartGroupChatWithSelectedGroup();
    // Alice belongs to the department too but is not online, so she is left out.
    EXPECT_EQ(main.chatMembers, (std::vector<std::wstring>{SampleId(L"bob")}));
    EXPECT_EQ(main.chatGroup, 2);
    // The text message list ends in a semicolon while the mail list does not; the exact strings
    // hold both forms.
    EXPECT_EQ(actions, (std::vector<std::wstring>{L"mail alice@example.org", L"sms alice@example.org",
                                                  L"sms alice@example.org;bob@example.org;",
                                                  L"mail alice@example.org;bob@example.org",
                                                  L"notice 消息管理器: 您没有发起多人会话的权限",
                                                  L"notice 消息管理器: 多人会话人数最多支持0人"}));

    Click(L"示例公司", Qt::RightButton);
    actions.clear();
    // With these two offline nobody in the company is online. The right and the limit of 5 still
    // stand, so only the empty list can cause the refusal.
    directory.store().SetUserStatus(kStatusOffline, SampleId(L"bob"));
    directory.store().SetUserStatus(kStatusOffline, SampleId(L"carol"));
    view->StartGroupChatWithSelectedGroup();
    EXPECT_EQ(actions, (std::vector<std::wstring>{L"notice 提示: 该组没有在线用户可以发送消息"}));
}

// The view's own box (no test hook): a plain OK box on the view, no icon.
TEST_F(OrgViewTest, TheGroupChatRefusalIsAPlainBoxOnTheView)
{
    // The fixture's view has its notice service replaced, so a second view with its own services
    // is needed to raise the real box.
    CUserOrgaCtrl plain(&directory, false, OrgTreeStyle());
    plain.SetMainWindow(main.GetSafeHwnd());
    plain.resize(260, 300);
    ASSERT_EQ(plain.BuildTree(directory.store().Root()), 1);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    QTest::mouseClick(&plain, Qt::LeftButton, {}, plain.RowRect(L"示例公司").center());

    // The watch runs from before the call until after it, so a box raised during the call is
    // recorded.
    testsupport::MessageBoxWatch boxes;
    plain.StartGroupChatWithSelectedGroup(); // no right to invite
    boxes.Stop();
    ASSERT_FALSE(boxes.Seen().empty());
    const testsupport::MessageBoxWatch::Box& seen = boxes.Seen()[0];
    EXPECT_EQ(seen.title, QStringLiteral("消息管理器"));
    EXPECT_EQ(seen.text, QStringLiteral("您没有发起多人会话的权限"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(seen.owner, &plain);
}

// The picture of the open tree: the selected and the hovered rows' bands,
// the background elsewhere, each row's text, and a status icon left of each
// person that tells online from away.
TEST_F(OrgViewTest, Screenshot)
{
    OpenAll();
    Click(L"张晓燕");
    QTest::mouseMove(view.get(), CentreOf(L"李明"));
    const QImage shot = view->grab().toImage();
    ASSERT_TRUE(shot.save(ArtefactDir() + "/orgview-sample.png"));

    // The view was painted with the style from SetUp, while colours and offsets are checked
    // against a default one, so the two must agree in these values.
    const OrgTreeStyle style;
    // The texts are the keys, so two rows of the same name would become one; the sample's rows all
    // differ.
    std::map<std::wstring, CUserOrgaCtrl::RowInfo> rows;
    for (const auto& row : view->Rows())
        rows[row.text] = row;
    ASSERT_TRUE(rows[L"张晓燕"].selected);
    ASSERT_TRUE(rows[L"李明"].hovered);
    // Three pixels from the left edge lies before any icon or label, so the pixel shows the row's
    // fill alone.
    auto band = [&](const std::wstring& text) { return shot.pixelColor(3, CentreOf(text).y()); };
    EXPECT_EQ(band(L"张晓燕"), style.selectedFill);
    EXPECT_EQ(band(L"李明"), style.hoverFill);
    EXPECT_EQ(band(L"研发部"), style.background);
    EXPECT_EQ(shot.pixelColor(view->width() - 3, CentreOf(L"研发部").y()), style.background);
    const QRect last = view->RowRect(view->Rows().back().text);
    // Makes sure there is free space under the last row, or the next check would read a row
    // instead of the background.
    ASSERT_LT(last.bottom() + 2, view->height());
    EXPECT_EQ(shot.pixelColor(view->width() / 2, view->height() - 2), style.background) << "below the last row";

    // Dark text in every visible row's label, right of its icon.
    auto labelLeft = [&](const std::wstring& text) { return style.labelLeft + rows[text].depth * style.indent; };
    for (const auto& [text, row] : rows) {
        const QRect place = view->RowRect(text);
        if (place.isEmpty())
            continue;
        // A pixel counts as dark when its strongest channel is below 110, so a strong red such as
        // (200, 0, 0) does not count. Five such pixels are taken as proof of text.
        int dark = 0;
        for (int y = place.top(); y <= place.bottom(); ++y)
            for (int x = labelLeft(text) + 2; x < place.right(); ++x)
                dark += std::max({shot.pixelColor(x, y).red(), shot.pixelColor(x, y).green(),
                                  shot.pixelColor(x, y).blue()}) < 110;
        EXPECT_GE(dark, 5) << platform::W2UTF8(text);
    }
    // Left of each person's label, 20 pixels off, the skin's status icon for
    // the person's gender and presence (female online and offline, male
    // online and offline), over the row's band. Away counts as online.
    const OrgTreeStyle skinned = OrgTreeStyle::FromSkin(*skin);
    const std::map<std::wstring, size_t> icons = {
        {SampleId(L"alice"), 1}, {SampleId(L"bob"), 2}, {SampleId(L"carol"), 0}, {SampleId(L"dave"), 3}};
    int people = 0;
    for (const auto& [text, row] : rows) {
        const QRect place = view->RowRect(text);
        if (row.group || place.isEmpty())
            continue;
        ASSERT_EQ(icons.count(row.uid), 1u) << platform::W2UTF8(row.uid);
        const QPixmap& icon = skinned.statusIcons[icons.at(row.uid)];
        ASSERT_FALSE(icon.isNull());
        QImage expected(16, 16, QImage::Format_ARGB32_Premultiplied);
        // Filling with the row's own colour lets the icon's transparent parts match on selected
        // and hovered rows as well as on plain ones.
        expected.fill(shot.pixelColor(3, place.center().y()));
        // The temporary painter ends with this statement, so the drawing is finished before the
        // pixels are read.
        QPainter(&expected).drawPixmap(expected.rect(), icon);
        // The icon is centred in the row's height: in a 24 pixel row it would start (24 - 16) / 2
        // = 4 pixels below the top.
        const QPoint at(labelLeft(text) - 20, place.top() + (place.height() - 16) / 2);
        int differing = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const QColor want = expected.pixelColor(x, y), got = shot.pixelColor(at + QPoint(x, y));
                // Blending may round differently, so each channel may be off by 2; a difference of
                // 3 in one channel marks the pixel as wrong.
                differing += std::max({std::abs(want.red() - got.red()), std::abs(want.green() - got.green()),
                                       std::abs(want.blue() - got.blue())}) > 2;
            }
        EXPECT_EQ(differing, 0) << platform::W2UTF8(text);
        ++people;
    }
    // Rows without a place are skipped above, so this count keeps a folded or missing person from
    // passing unchecked.
    EXPECT_EQ(people, 4);
}

} // namespace
