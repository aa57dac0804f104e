// The friend-list view under the offscreen platform, driven with real
// clicks, keys and wheel turns, with the sample organisation's roster.
#include "friendlist/frind_list_ctrl.h"

#include "avatars/avatar_pictures.h"
#include "friendlist/friend_list_accessible.h"

#include "imtest/sample_org.h"
#include "message/records.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "skinres/skin_res.h"

#include "testsupport/event_loop.h"

#include "testsupport/qt_app.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using imtest::SampleId;

namespace QTest {
// A wheel turn at a position (Qt has no helper for it).
inline void wheelEvent(QWidget* widget, QPoint position, int delta)
{
    // Only the angle delta is filled in; the pixel delta stays null. A negative delta is a turn
    // towards the user. sendEvent returns after the widget has handled the event, so the event can
    // live on the stack.
    QWheelEvent event(position, widget->mapToGlobal(position), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &event);
}
} // namespace QTest

namespace {

QApplication& TestApp() { return testsupport::TestApplication("friendlist_tests"); }

using testsupport::ArtefactDir;

// The main window as the view sees it: records what it is sent.
class MainWindowStub : public platform::CWindowBase {
public:
    MainWindowStub() { CreateWindowHandle(); }
    ~MainWindowStub() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        // Every message is kept, in order and with repeats, so a test can compare the whole list
        // and notice an unwanted extra one. Tests clear it before the step they look at.
        sent.push_back(message);
        if (message == WM_SHOW_HOVER_CARD) {
            // Both parameters carry pointers, so the uid and the kind are copied here, during the
            // call. A record without a user leaves cardFor empty; lParam has to point at a
            // terminated string.
            const auto* data = reinterpret_cast<const RosterItemData*>(wParam);
            cardFor = data && data->user ? data->user->uid : L"";
            cardKind = reinterpret_cast<const wchar_t*>(lParam);
        }
        return 0;
    }
    std::vector<uint32_t> sent;
    std::wstring cardFor, cardKind;
};

PresenceRecord Presence(const std::wstring& from, const std::wstring& status, const std::wstring& mood = {})
{
    PresenceRecord record;
    record.from = from;
    record.status = status;
    record.mood = mood;
    // The mask says which fields the record carries. An empty mood leaves kMood out, so the record
    // reads as having no mood rather than an empty one.
    record.present = PresenceRecord::kStatus | (mood.empty() ? 0u : PresenceRecord::kMood);
    return record;
}

// Each test gets its own model, view and stub main window. Input goes in as Qt events or as model
// changes; results are read back from Rows(), from the messages in main.sent and from the uids in
// chats.
class FriendListViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before any widget is made.
        TestApp();
        testsupport::App();
        imtest::SampleOrganisation org;
        ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder()));
        // alice's roster, with one more group and the default group.
        std::string roster = org.RosterReply("alice");
        // The groups go in before the last five characters, which must be the reply's closing tag
        // for the XML to stay well formed; text after that tag would shift the insertion into the
        // tag itself. Dave is put in both groups on purpose, so one friend has two rows.
        roster.insert(roster.size() - 5, "<group name=\"联系人\" pos=\"3\"><item uid=\"dave@example.org\" name=\"Dave\" realname=\"赵大伟\"/></group>"
                                         "<group name=\"项目组\" pos=\"4\"><item uid=\"dave@example.org\" name=\"Dave\" realname=\"赵大伟\"/>"
                                         "<item uid=\"erin\" name=\"小艾\" realname=\"艾琳\"/></group>");
        CXmlDocument doc(roster);
        doc.Load();
        ASSERT_TRUE(model.LoadList(doc));
        // Bob, carol and erin become online in different ways. Dave gets no presence, which makes
        // him the offline friend of the tests below.
        model.OnPresence(SampleId(L"bob"), Presence(SampleId(L"bob"), L"available", L"在开会，稍后回复"));
        model.OnPresence(SampleId(L"carol"), Presence(SampleId(L"carol"), L"away", L"出差中"));
        model.OnPresence(L"erin", Presence(L"erin", L"dnd"));

        const char* bin = std::getenv("OVIK_BIN_DIR");
        platform::SetAppPath(platform::UTF82W(bin ? bin : ".") + L"/");
        skin = std::make_unique<CSkinRes>();
        // Open() returns 0 on success. Otherwise the default style is used, so a skin that does
        // not open does not fail the set-up.
        FriendListStyle style = skin->Open() == 0 ? FriendListStyle::FromSkin(*skin) : FriendListStyle();
        RegisterFriendListAccessibility();   // before the view is shown, as the program does
        view = std::make_unique<CFrindListCtrl>(&model, style);
        view->SetMainWindow(main.GetSafeHwnd());
        // Hover timing follows this clock instead of real time: a test advances it and then calls
        // OnHoverTick itself with the pointer's position.
        view->SetClock(clock);
        view->SetChatOpener([this](const std::wstring& uid) { chats.push_back(uid); });
        view->resize(260, 420);
        view->BuildTree(model.store().Root());
        view->SortGroupRowsByText();
        // From here on, changes in the model reach the view through its window handle. They arrive
        // as posted messages, so tests pump the event loop before they look at the rows.
        model.AddViewWindow(view->GetSafeHwnd());
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // The view goes first, while everything it refers to is still there. Left to the destructor,
    // members would go in reverse order of declaration, and chats, which the chat opener writes
    // to, would be gone before the view.
    void TearDown() override { view.reset(); }

    std::vector<std::wstring> Texts(bool groups) const
    {
        std::vector<std::wstring> out;
        for (const auto& row : view->Rows())
            if (row.group == groups)
                out.push_back(row.text);
        return out;
    }
    // The text is a group's name or a friend's uid. The row has to be on show: a folded or
    // scrolled-away row has an empty rectangle, whose centre is no place to click.
    QPoint CentreOf(const std::wstring& text) const { return view->RowRect(text).center(); }
    void Click(const std::wstring& text) { QTest::mouseClick(view.get(), Qt::LeftButton, {}, CentreOf(text)); }
    void ExpandAll()
    {
        // Groups already open are skipped, because a click would fold them. RowRect is asked again
        // for each group, since every unfolding pushes the later ones down. A group outside the
        // visible part stays folded, which can happen in a low window.
        for (const auto& row : view->Rows())
            if (row.group && !row.expanded && !view->RowRect(row.text).isEmpty())
                Click(row.text);
    }
    size_t GroupRowsShown() const
    {
        size_t n = 0;
        for (const auto& row : view->Rows())
            n += row.group && !row.rect.isEmpty();
        return n;
    }
    // The condition is true from the start, so this only handles what is already waiting. To wait
    // for work of another thread, or for work queued in several steps, pump on a condition of its
    // own.
    void Settle() { testsupport::PumpUntil([] { return true; }); QCoreApplication::processEvents(); }

    platform::ManualClock clock;
    CFrindListMgr model;
    std::unique_ptr<CSkinRes> skin;
    MainWindowStub main;
    std::unique_ptr<CFrindListCtrl> view;
    std::vector<std::wstring> chats;
};

} // namespace

// Once the main window has sorted the group rows by their texts, a group
// made later takes the place the next sign-in's sort gives it.
TEST_F(FriendListViewTest, SortedGroupRowsStaySortedAsGroupsAreMade)
{
    CFrindListCtrl fresh(&model, FriendListStyle());
    fresh.BuildTree(model.store().Root());
    fresh.SortGroupRowsByText();
    const auto groups = [&fresh] {
        std::vector<std::wstring> names;
        for (const auto& row : fresh.Rows())
            if (row.group)
                names.push_back(row.text);
        return names;
    };
    const std::vector<std::wstring> sorted = groups();
    // The expected order agrees with the character codes: 我 is U+6211, 联 U+8054, 项 U+9879 and 黑
    // U+9ED1. The new group's 新 is U+65B0, which puts it second, at index 1.
    ASSERT_EQ(sorted, (std::vector<std::wstring>{L"我的好友", L"联系人", L"项目组", L"黑名单"}));
    GroupInfo info;
    info.name = L"新组甲";
    // The model has to know the group before the view is asked to show it; for an unknown name the
    // view's AddGroup returns -1. This second view was not registered with the model, so the test
    // calls it directly.
    model.AddGroup(info);
    EXPECT_EQ(fresh.AddGroup(L"新组甲"), 1);
    EXPECT_EQ(groups(), (std::vector<std::wstring>{L"我的好友", L"新组甲", L"联系人", L"项目组", L"黑名单"}));
}

TEST_F(FriendListViewTest, BuildsGroupsWithTheDefaultGroupLastUntilSorted)
{
    CFrindListCtrl fresh(&model, FriendListStyle());
    fresh.BuildTree(model.store().Root());
    std::vector<std::wstring> groups;
    for (const auto& row : fresh.Rows())
        if (row.group)
            groups.push_back(row.text);
    // By position alone 联系人 (pos 3) would stand before 项目组 (pos 4). It comes last because it is
    // the default group.
    EXPECT_EQ(groups, (std::vector<std::wstring>{L"我的好友", L"黑名单", L"项目组", L"联系人"}));
    GroupInfo info;
    info.name = L"新组";
    model.AddGroup(info);
    fresh.AddGroup(L"新组");
    EXPECT_EQ(fresh.Rows().back().text, L"新组") << "a later group goes to the end";
    EXPECT_EQ(fresh.AddGroup(L"no such group"), -1);
    EXPECT_EQ(fresh.BuildTree(nullptr), 1) << "rows exist: only the users are rebuilt";
    // A view without rows that is given no root has nothing to build and returns 0, unlike the
    // filled view above, which returns 1 for the same call.
    CFrindListCtrl empty(&model, FriendListStyle());
    EXPECT_EQ(empty.BuildTree(nullptr), 0);
}

TEST_F(FriendListViewTest, ClicksExpandSelectAndKeysMove)
{
    // Rows() also lists the friends of folded groups, with an empty rectangle. The rectangle
    // therefore decides what counts as shown.
    const auto users = [&] {
        std::vector<std::wstring> out;
        for (const auto& row : view->Rows())
            if (!row.group && !row.rect.isEmpty())
                out.push_back(row.uid);
        return out;
    };
    EXPECT_TRUE(users().empty()) << "groups start collapsed";
    Click(L"我的好友");
    EXPECT_EQ(users(), (std::vector<std::wstring>{SampleId(L"bob"), SampleId(L"carol")})) << "online friends by uid";
    EXPECT_EQ(view->RowRect(SampleId(L"bob")).height(), 24);
    Click(SampleId(L"bob"));
    // Gives the first selected row, a group by its text and a friend by uid, or an empty string
    // when nothing is selected.
    auto selected = [&] {
        for (const auto& row : view->Rows())
            if (row.selected)
                return row.group ? row.text : row.uid;
        return std::wstring();
    };
    EXPECT_EQ(selected(), SampleId(L"bob"));

    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_EQ(selected(), SampleId(L"carol"));
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(chats, std::vector<std::wstring>{SampleId(L"carol")});
    // Up goes from carol to bob and then to the group row above him, so the keys stop at group
    // rows as well as at friends.
    QTest::keyClick(view.get(), Qt::Key_Up);
    QTest::keyClick(view.get(), Qt::Key_Up);
    EXPECT_EQ(selected(), L"我的好友");
    QTest::keyClick(view.get(), Qt::Key_A);
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_EQ(selected(), L"我的好友") << "other keys do nothing";
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_TRUE(users().empty()) << "Enter on a group folds it";

    Click(L"项目组");
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, CentreOf(L"erin"));
    EXPECT_EQ(chats.back(), L"erin");

    QTest::mouseClick(view.get(), Qt::RightButton, {}, CentreOf(SampleId(L"dave")));
    QTest::mouseClick(view.get(), Qt::RightButton, {}, CentreOf(L"项目组"));
    // Comparing the whole list also shows that the clicks, keys and double click before sent the
    // main window nothing.
    EXPECT_EQ(main.sent, (std::vector<uint32_t>{WM_FRIEND_CONTEXT_MENU, WM_FRIEND_GROUP_MENU}));
}

TEST_F(FriendListViewTest, AvatarModeRowsAndLabels)
{
    view->SetAvatarMode(true);
    ExpandAll();
    EXPECT_EQ(view->RowRect(SampleId(L"bob")).height(), 64);
    EXPECT_EQ(view->RowRect(L"我的好友").height(), 24);
    // Five friend rows, because dave counts once in each of his two groups: 96 + 320 = 416. That
    // just fits the view's height of 420, so ExpandAll could reach every group.
    EXPECT_EQ(view->ContentHeightNow(), 4 * 24 + 5 * 64);
    view->SetOptions(1, 2);
    // Offline dave sorts after online erin in 项目组.
    std::vector<std::wstring> project;
    for (const auto& row : view->Rows())
        if (!row.group && row.groupName == L"项目组")
            project.push_back(row.uid);
    EXPECT_EQ(project, (std::vector<std::wstring>{L"erin", SampleId(L"dave")}));
}

TEST_F(FriendListViewTest, OverlaysAreDrawnOverBusyAndAwayPicturesOnlyWhenGiven)
{
    view->SetAvatarMode(true);
    ExpandAll();
    const QColor mark(255, 0, 255);
    // Pixels of the mark colour in a contact's row as drawn now.
    const auto marked = [&](const std::wstring& uid) {
        // The grab covers this row only, so image coordinates start at the row's corner and marks
        // in other rows are not counted.
        const QRect row = view->RowRect(uid);
        EXPECT_FALSE(row.isEmpty()) << platform::W2UTF8(uid);
        const QImage image = view->grab(row).toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == mark ? 1 : 0;
        return count;
    };
    struct Row {
        std::wstring uid;
        const char* what;
        int withOverlays;
    };
    const Row rows[] = {
        {SampleId(L"carol"), "away", 12 * 12},
        {L"erin", "busy", 12 * 12},
        {SampleId(L"bob"), "available: no overlay", 0},
    };
    // A skin without the images (null icons) leaves the pictures bare.
    view->SetOverlayIcons(QIcon(), QIcon());
    for (const Row& row : rows)
        EXPECT_EQ(marked(row.uid), 0) << row.what;
    // The 16 by 16 source must come out as 12 * 12 = 144 marked pixels, so the count checks the
    // drawn size too. Being one flat colour, it can be counted by exact comparison.
    QPixmap square(16, 16);
    square.fill(mark);
    // Both states get the same picture, so the test shows that an overlay is drawn or absent, not
    // which of the two was chosen.
    view->SetOverlayIcons(QIcon(square), QIcon(square));
    for (const Row& row : rows)
        EXPECT_EQ(marked(row.uid), row.withOverlays) << row.what;
}

TEST_F(FriendListViewTest, HoverOpensTheCardAfterASecondOnTheRow)
{
    Click(L"我的好友");
    main.sent.clear();
    const QRect bob = view->RowRect(SampleId(L"bob"));
    const QPoint onIcon(bob.left() + 25, bob.center().y());
    QTest::mouseMove(view.get(), onIcon);
    // Further moves within the row send nothing, but they set the place where the pointer rests.
    // The tick below has to name that same point, or no card opens.
    QTest::mouseMove(view.get(), onIcon + QPoint(1, 0));
    QTest::mouseMove(view.get(), onIcon + QPoint(1, 0));
    EXPECT_EQ(main.sent, std::vector<uint32_t>{WM_HIDE_HOVER_CARD}) << "a new row closes the card";
    EXPECT_TRUE(view->Rows()[1].hovered);
    clock.advance(kHoverCardDelayMs);
    view->OnHoverTick(onIcon + QPoint(1, 0));
    ASSERT_EQ(main.sent.back(), WM_SHOW_HOVER_CARD);
    EXPECT_EQ(main.cardFor, SampleId(L"bob"));
    EXPECT_EQ(main.cardKind, L"friendlistitem");

    // A rest on the name, away from the status picture, opens it too.
    const QPoint onName(bob.center().x() + 40, bob.center().y());
    QTest::mouseMove(view.get(), onName);
    QTest::mouseMove(view.get(), onName);
    clock.advance(kHoverCardDelayMs);
    view->OnHoverTick(onName);
    EXPECT_EQ(main.sent.back(), WM_SHOW_HOVER_CARD) << "rest on the name";
    // Down into the empty part of the list below the last row: it goes.
    main.sent.clear();
    // Four groups and two friends fill 6 * 24 = 144 of the 420 pixels, so a point two pixels above
    // the bottom edge lies on no row.
    QTest::mouseMove(view.get(), QPoint(bob.center().x(), view->height() - 2));
    EXPECT_EQ(main.sent, std::vector<uint32_t>{WM_HIDE_HOVER_CARD}) << "the empty part of the list";

    QTest::mouseMove(view.get(), view->RowRect(SampleId(L"carol")).center());
    EXPECT_EQ(main.sent.back(), WM_HIDE_HOVER_CARD) << "another row";
    main.sent.clear();
    QTest::mouseMove(view.get(), CentreOf(L"黑名单"));
    EXPECT_EQ(main.sent, std::vector<uint32_t>{WM_HIDE_HOVER_CARD}) << "a group row";
    main.sent.clear();
    // The event is sent straight to the view, so its handler has run by the time the messages are
    // compared.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view.get(), &leave);
    EXPECT_EQ(main.sent, std::vector<uint32_t>{WM_HIDE_HOVER_CARD}) << "leaving the control";

    // One move that arrives on a row, then a rest where it arrived: the card.
    QTest::mouseMove(view.get(), onIcon);
    clock.advance(kHoverCardDelayMs);
    view->OnHoverTick(onIcon);
    ASSERT_EQ(main.sent.back(), WM_SHOW_HOVER_CARD) << "resting where the pointer arrived";
    EXPECT_EQ(main.cardFor, SampleId(L"bob"));
}

TEST_F(FriendListViewTest, AComposerOpenedFromTheRowsMenuTakesTheCardAwayAndItStaysAway)
{
    // Plain widgets stand in for the composer windows; the test needs only that some window is
    // made.
    view->services().makeMailComposer = [](const std::wstring&) { return std::make_unique<QWidget>(); };
    view->services().makeSmsComposer = [](const std::wstring&) { return std::make_unique<QWidget>(); };
    Click(L"我的好友");
    const QRect bob = view->RowRect(SampleId(L"bob"));
    const QPoint rest(bob.left() + 26, bob.center().y());
    struct Row {
        const char* what;
        int command;
    } rows[] = {{"发送短信", kCmdFriendSms}, {"发送电子邮件", kCmdFriendMail}};
    for (const Row& row : rows) {
        // bob's row chosen, his card up beside it, the pointer resting there.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, rest);
        // In the second round the pointer has never left bob's row and his card was already shown
        // for the last rest. Stepping one pixel aside and back starts a new wait.
        QTest::mouseMove(view.get(), rest + QPoint(1, 0));
        QTest::mouseMove(view.get(), rest);
        QTest::mouseMove(view.get(), rest);
        clock.advance(kHoverCardDelayMs);
        view->OnHoverTick(rest);
        ASSERT_EQ(main.sent.back(), WM_SHOW_HOVER_CARD) << row.what;
        main.sent.clear();

        ASSERT_TRUE(view->OnContactMenuCommand(row.command)) << row.what;
        EXPECT_EQ(main.sent, std::vector<uint32_t>{WM_HIDE_HOVER_CARD}) << row.what << ": the card goes";
        // The pointer still rests on the row: the card does not come back
        // over the new window.
        clock.advance(kHoverCardDelayMs);
        view->OnHoverTick(rest);
        // The list was not cleared after the command, so finding the same single message means
        // that the tick sent nothing at all.
        EXPECT_EQ(main.sent, std::vector<uint32_t>{WM_HIDE_HOVER_CARD}) << row.what << ": the card stays away";
        main.sent.clear();
    }
}

TEST_F(FriendListViewTest, WheelAndScrollSteps)
{
    // Everything fits: a turn towards the user does nothing.
    QTest::wheelEvent(view.get(), QPoint(50, 50), -120);
    EXPECT_EQ(view->FirstVisible(), 0);

    view->SetAvatarMode(true);
    view->resize(260, 300);
    ExpandAll();
    // The scroll checks need content higher than the window. With the groups that have friends
    // unfolded it is 4 * 24 + 5 * 64 = 416 against 300.
    ASSERT_GT(view->ContentHeightNow(), view->height());
    for (int i = 0; i < 3; ++i)
        QTest::wheelEvent(view.get(), QPoint(50, 50), -480); // one line whatever the delta
    EXPECT_EQ(view->FirstVisible(), 3);
    QTest::wheelEvent(view.get(), QPoint(50, 50), 120);
    EXPECT_EQ(view->FirstVisible(), 2);
    // There are nine rows, so thirty steps are sure to run into the stop. The same holds for the
    // way back up.
    for (int i = 0; i < 30; ++i)
        view->ScrollBy(CFrindListCtrl::Scroll::LineDown);
    const int last = view->FirstVisible();
    QTest::wheelEvent(view.get(), QPoint(50, 50), -120);
    EXPECT_EQ(view->FirstVisible(), last) << "the last row is shown whole already";
    for (int i = 0; i < 30; ++i)
        view->ScrollBy(CFrindListCtrl::Scroll::LineUp);
    EXPECT_EQ(view->FirstVisible(), 0);
}

TEST_F(FriendListViewTest, PresenceChangesRowsInOnlineOnlyMode)
{
    view->SetOnlineOnly(true);
    ExpandAll();
    auto shown = [&](const std::wstring& uid) { return !view->RowRect(uid).isEmpty(); };
    EXPECT_TRUE(shown(SampleId(L"bob")));
    EXPECT_FALSE(shown(SampleId(L"dave")));
    model.OnPresence(SampleId(L"bob"), Presence(SampleId(L"bob"), L"unavailable"));
    model.OnPresence(SampleId(L"dave"), Presence(SampleId(L"dave"), L"available"));
    // The presence changes are posted to the view, so its rows follow only once the event loop has
    // run.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !shown(SampleId(L"bob")) && shown(SampleId(L"dave")); }));

    // An accepted request posts 5225 with wParam 2; a friend already shown
    // keeps its one row.
    for (int i = 0; i < 2; ++i)
        platform::PostRecord(view->GetSafeHwnd(), WM_FRIEND_PRESENCE, 2,
                           std::make_unique<FriendChange>(FriendChange{SampleId(L"dave"), model.FindGroup(L"项目组")->id}));
    Settle();
    int daveRows = 0;
    // Dave also has a row in 联系人; only those in 项目组 are counted.
    for (const auto& row : view->Rows())
        daveRows += row.uid == SampleId(L"dave") && row.groupName == L"项目组";
    EXPECT_EQ(daveRows, 1);

    // A group that lost all its rows closes on the next paint.
    model.OnPresence(SampleId(L"carol"), Presence(SampleId(L"carol"), L"unavailable"));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !shown(SampleId(L"carol")); }));
    // grab() paints at once, and the group is folded during that paint, so the rows must be read
    // after it.
    view->grab();
    for (const auto& row : view->Rows()) {
        if (row.text == L"我的好友") {
            EXPECT_FALSE(row.expanded);
        }
    }
}

TEST_F(FriendListViewTest, ScreenshotsOfBothModes)
{
    view->SetOptions(1, 2);
    ExpandAll();
    Click(SampleId(L"carol"));
    QTest::mouseMove(view.get(), CentreOf(L"erin"));
    const QImage small = view->grab().toImage();
    ASSERT_TRUE(small.save(ArtefactDir() + "/friend_list_small.png"));
    view->SetAvatarMode(true);
    view->resize(260, 520);
    const QImage avatars = view->grab().toImage();
    ASSERT_TRUE(avatars.save(ArtefactDir() + "/friend_list_avatars.png"));
    std::printf("screenshots: %s/friend_list_{small,avatars}.png\n", ArtefactDir().toUtf8().constData());
    // The selected and hovered fills are there.
    bool selectedFill = false;
    // One column crosses all the rows, so the fill of carol's selected row has to turn up
    // somewhere in it.
    for (int y = 0; y < small.height(); ++y)
        selectedFill |= small.pixelColor(5, y) == QColor(252, 236, 173);
    EXPECT_TRUE(selectedFill);
}

// Status moves and avatar replies on a reply thread while the view repaints;
// a reply's avatar reaches the entries on the UI thread only (never under a
// paint), and the view then paints the new picture.
TEST_F(FriendListViewTest, RepaintsWhileRepliesArrive)
{
    // A picture in a colour nothing else in the view uses.
    const std::wstring name = L"repaint-test-" + std::to_wstring(QCoreApplication::applicationPid()) + L".png";
    const QString file = QString::fromStdWString(platform::GetAvatarDir() + name);
    const QColor colour(200, 0, 200);
    QImage picture(48, 48, QImage::Format_RGB32);
    picture.fill(colour);
    // PNG keeps colours exactly, which the pixel comparison at the end relies on.
    ASSERT_TRUE(picture.save(file, "PNG"));
    view->SetAvatarMode(true);
    ExpandAll();
    std::atomic<bool> stop{false};
    // The thread changes bob and erin in turn, runs through status 0 to 3 and clears the avatar on
    // every third pass. Do not put an ASSERT between here and join(): it would return from the
    // test, and destroying a thread that is still joinable ends the program.
    std::thread replies([&] {
        int i = 0;
        while (!stop.load()) {
            const std::wstring uid = (i % 2) ? SampleId(L"bob") : L"erin";
            model.store().SetUserStatus(i % 4, uid);
            model.UpdateUserAvatar(uid, (i % 3) ? L"a.png" : L"");
            std::vector<UserEntry> copies;
            model.GetUserEntries(uid, copies);
            ++i;
        }
    });
    for (int i = 0; i < 200; ++i) {
        view->grab();
        QCoreApplication::processEvents();
    }
    // The flood has to be over before the test sets bob's status and avatar, or a late pass could
    // overwrite them.
    stop.store(true);
    replies.join();
    Settle();

    model.store().SetUserStatus(kStatusOnline, SampleId(L"bob"));
    // Joining at once means that the call has finished, yet it ran outside the UI thread.
    std::thread([&] { model.UpdateUserAvatar(SampleId(L"bob"), name); }).join();
    auto avatarOfBob = [&] {
        std::vector<UserEntry> copies;
        model.GetUserEntries(SampleId(L"bob"), copies);
        return copies.empty() ? std::wstring(L"<none>") : copies.front().avatar.str();
    };
    // No events are handled between the join and this line, so an update waiting for the UI thread
    // cannot have been applied yet. Pumping in between would defeat the check.
    EXPECT_NE(avatarOfBob(), name) << "applied on the reply thread, under the view's paint";
    // Behind it in the UI thread's queue may still wait what the flood
    // posted, handed on a turn's budget at a time.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return avatarOfBob() == name; })) << "never reached the entries";
    QRect row;
    for (const auto& info : view->Rows())
        if (info.uid == SampleId(L"bob") && !info.rect.isEmpty() && row.isEmpty())
            row = info.rect;
    ASSERT_FALSE(row.isEmpty());
    // The first paint asks the avatar store for the picture, decoded
    // elsewhere; the row shows it once it has arrived.
    view->grab();
    AvatarPictures* avatars = AvatarPictures::Instance();
    ASSERT_NE(avatars, nullptr);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !avatars->Picture(file).isNull(); }));
    Settle();
    const QImage shown = view->grab().toImage();
    int painted = 0;
    // QRect's bottom() and right() are the last pixels inside the rectangle, hence <=.
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x)
            painted += shown.pixelColor(x, y) == colour;
    // The picture has 48 * 48 = 2304 pixels. Asking for 1600 leaves room for parts that are
    // covered or changed in drawing.
    EXPECT_GE(painted, 40 * 40) << "bob's row shows the new picture";
    QFile::remove(file);
}

// Screen readers, and the end-to-end run, read the painted rows as the list's
// accessible children: one per row in tree order, named by its text, at its
// place on the screen, hidden while its group is folded or it is scrolled away.
TEST_F(FriendListViewTest, RowsAreAccessibleChildrenNamedByTheirTextAtTheirPlace)
{
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_NE(list, nullptr);
    const auto items = [&] {
        std::vector<QAccessibleInterface*> out;
        // The list can have children other than rows, so only those with the ListItem role are
        // collected.
        for (int i = 0; i < list->childCount(); ++i)
            if (QAccessibleInterface* child = list->child(i); child && child->role() == QAccessible::ListItem)
                out.push_back(child);
        return out;
    };
    const auto check = [&](const char* when) {
        // Rows and children are fetched anew on each call, since unfolding and adding change them.
        // A failed ASSERT leaves only this lambda, and the test goes on with the next step.
        const auto rows = view->Rows();
        const auto children = items();
        ASSERT_EQ(children.size(), rows.size()) << when;
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(testing::Message() << when << ", row " << i);
            EXPECT_EQ(children[i]->text(QAccessible::Name).toStdWString(), rows[i].text);
            EXPECT_EQ(children[i]->parent(), list);
            // Rows are the last children, after any others. With four rows and one other child,
            // row 0 has index 5 - 4 + 0 = 1.
            EXPECT_EQ(list->indexOfChild(children[i]), list->childCount() - static_cast<int>(rows.size()) + static_cast<int>(i));
            EXPECT_EQ(children[i]->state().invisible, rows[i].rect.isEmpty());
            if (!rows[i].rect.isEmpty()) {
                // Accessible rectangles are in screen coordinates, while the view's rows are in
                // its own. The childAt check then goes the other way, from a point on the screen
                // back to the row.
                const QRect onScreen(view->mapToGlobal(rows[i].rect.topLeft()), rows[i].rect.size());
                EXPECT_EQ(children[i]->rect(), onScreen);
                EXPECT_EQ(list->childAt(onScreen.center().x(), onScreen.center().y()), children[i]);
            }
        }
    };
    check("folded");
    Click(L"我的好友");
    check("after unfolding a group");
    const auto unfolded = items();
    const auto shown = std::count_if(unfolded.begin(), unfolded.end(), [](QAccessibleInterface* i) { return !i->state().invisible; });
    EXPECT_GT(shown, static_cast<long>(GroupRowsShown())) << "the unfolded group's friends are shown";
    model.OnPresence(L"dave", Presence(L"dave", L"available"));
    view->AddOneFriend(L"项目组", L"dave");
    check("after a friend was added");
}
