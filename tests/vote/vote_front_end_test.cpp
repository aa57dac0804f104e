// The vote window's skin front end: the tab strip after Init and after each
// tab, and the clicks and tab events it turns into window messages.
#include "vote_fixture.h"

#include "testsupport/qt_app.h"

using namespace votetest;

namespace {

// What a test compares of a tab: the selected one sits at 49 to 70, the others one pixel higher at
// 48 to 69.
struct TabState {
    bool visible;
    int top;
    int bottom;
    bool operator==(const TabState&) const = default;
};

// A missing element gives edges of -1, which tells it apart from a hidden one: that keeps its real
// position, as TButtonNewRight does with top 48.
TabState StateOf(CVoteDlgUI& ui, const wchar_t* name)
{
    ISkinElement* element = ui.Element(name);
    if (!element)
        return {false, -1, -1};
    ISkinRect* rect = element->GetRect();
    return {element->IsVisible(), rect->GetTop(), rect->GetBottom()};
}

std::wstring StatusText(CVoteDlgUI& ui)
{
    ISkinElement* status = ui.Element(L"VoteSta2");
    return status ? status->GetText() : L"<none>";
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class VoteFrontEndTest : public VoteWindowTest {};

TEST_F(VoteFrontEndTest, AfterInitThreeTabsWithTheCurrentOneSelected)
{
    // Empty lists are enough here, since the strip and panels are checked rather than their
    // contents.
    CVoteDialog* window = OpenAndList({}, {});
    ASSERT_NE(window, nullptr);
    CVoteDlgUI& ui = *window->FrontEnd();
    EXPECT_EQ(StateOf(ui, L"TButtonCurr"), (TabState{true, 49, 70}));
    EXPECT_EQ(StateOf(ui, L"TButtonOld"), (TabState{true, 48, 69}));
    EXPECT_FALSE(StateOf(ui, L"TButtonNewRight").visible);
    EXPECT_EQ(StateOf(ui, L"TButtonNewRight").top, 48);
    EXPECT_TRUE(StateOf(ui, L"TButtonNewLeft").visible);
    EXPECT_EQ(window->VisiblePanel(), kVoteCurrentPanel);
    EXPECT_TRUE(ui.Host(kVoteCurrentPanel)->IsVisible());
    EXPECT_FALSE(ui.Host(kVoteHistoryPanel)->IsVisible());
    EXPECT_EQ(window->RefreshSkin(), 0) << "the form's background takes the current skin";

    // A tab number outside 0-2 changes nothing.
    const std::vector<TabState> before{StateOf(ui, L"TButtonOld"), StateOf(ui, L"TButtonCurr"),
                                       StateOf(ui, L"TButtonNewRight")};
    // 1 is the return value for a refused number. The tabs are compared with the picture taken
    // before, so a half-done switch, such as the old tab released and no new one pressed, would
    // show.
    EXPECT_EQ(ui.SelectTab(5), 1);
    EXPECT_EQ((std::vector<TabState>{StateOf(ui, L"TButtonOld"), StateOf(ui, L"TButtonCurr"),
                                     StateOf(ui, L"TButtonNewRight")}),
              before);
    EXPECT_EQ(ui.SelectTab(-1), 1);
    EXPECT_EQ(StateOf(ui, L"TButtonCurr"), before[1]);
}

TEST_F(VoteFrontEndTest, TheNewVoteTabAppearsOnceOpened)
{
    CVoteDialog* window = OpenAndList({}, {});
    ASSERT_NE(window, nullptr);
    CVoteDlgUI& ui = *window->FrontEnd();

    // Selected directly, the new-vote tab shows only while it is selected.
    ui.SelectTab(2);
    EXPECT_EQ(StateOf(ui, L"TButtonNewRight"), (TabState{true, 49, 70}));
    // SelectTab(2) alone does not count as opening the tab, so it vanishes as soon as another one
    // is selected.
    ui.SelectTab(1);
    EXPECT_FALSE(StateOf(ui, L"TButtonNewRight").visible);

    // The new-vote button opens it for good and shows the form.
    Click(ui, L"TButtonNewLeft");
    EXPECT_TRUE(ui.NewVoteTabOpened());
    EXPECT_EQ(window->VisiblePanel(), kVoteCreatePanel);
    EXPECT_EQ(window->ShownList(), 2);
    // The form is not a list, so the status line has no count to show.
    EXPECT_EQ(StatusText(ui), L"");
    EXPECT_EQ(StateOf(ui, L"TButtonNewRight"), (TabState{true, 49, 70}));
    Click(ui, L"TButtonOld");
    EXPECT_EQ(window->VisiblePanel(), kVoteHistoryPanel);
    EXPECT_EQ(StateOf(ui, L"TButtonOld"), (TabState{true, 49, 70}));
    // Still visible though not selected, in contrast to the SelectTab case above: the button has
    // marked the tab as opened.
    EXPECT_EQ(StateOf(ui, L"TButtonNewRight"), (TabState{true, 48, 69}));
    Click(ui, L"TButtonNewRight");
    EXPECT_EQ(window->VisiblePanel(), kVoteCreatePanel);

    // Cancel on the form goes back to the current votes; the new-vote tab,
    // once opened, stays in the strip, no longer pressed.
    ClickButton(window->CreatePanel()->CancelButton());
    EXPECT_TRUE(ui.NewVoteTabOpened());
    EXPECT_EQ(StateOf(ui, L"TButtonNewRight"), (TabState{true, 48, 69}));
    EXPECT_EQ(StateOf(ui, L"TButtonCurr"), (TabState{true, 49, 70}));
    EXPECT_EQ(window->VisiblePanel(), kVoteCurrentPanel);
}

TEST_F(VoteFrontEndTest, TabsShowTheirListWithItsCount)
{
    // The list reply carries only ids, so titles and totals are stored under the same ids
    // beforehand. The deadlines lie one day either side of TestNow and agree with the expired
    // marks in the reply.
    WriteStore(StoredVote("v1", "午饭", "alice", TestNow() + 86400, {1, 3}) +
               StoredVote("e1", "团建", "carol", TestNow() - 86400, {1, 1, 1}) +
               StoredVote("e2", "年会", "carol", TestNow() - 86400, {0, 2}));
    CVoteDialog* window = OpenAndList({"v1"}, {"e1", "e2"});
    ASSERT_NE(window, nullptr);
    CVoteDlgUI& ui = *window->FrontEnd();
    Click(ui, L"TButtonOld");
    // Lists are numbered by their place in the strip: 0 history, 1 current, 2 the new-vote form.
    EXPECT_EQ(window->ShownList(), 0);
    EXPECT_EQ(StatusText(ui), L"历史投票:2个");
    Click(ui, L"TButtonCurr");
    EXPECT_EQ(window->ShownList(), 1);
    EXPECT_EQ(StatusText(ui), L"当前投票:1个");
}

TEST_F(VoteFrontEndTest, TabEventsPostTheirViews)
{
    CVoteDialog* window = OpenAndList({}, {});
    ASSERT_NE(window, nullptr);
    struct Row {
        intptr_t tab;
        int panel;
    };
    // Tab ids 1, 2 and 3 are current, history and the form; others nothing.
    const Row rows[] = {{2, kVoteHistoryPanel}, {9, kVoteHistoryPanel}, {3, kVoteCreatePanel}, {1, kVoteCurrentPanel}};
    for (const Row& row : rows) {
        window->FrontEnd()->OnEvent(nullptr, SKIN_EVENT_TAB_CHANGED, row.tab, 0);
        // The event only posts a message; the panel changes once the queue has been drained.
        modtest::Drain();
        EXPECT_EQ(window->VisiblePanel(), row.panel) << "tab id " << row.tab;
    }
}

TEST_F(VoteFrontEndTest, MinimiseButton)
{
    CVoteDialog* window = OpenAndList({}, {});
    ASSERT_NE(window, nullptr);
    Click(*window->FrontEnd(), L"VoteBtnMin");
    EXPECT_TRUE(window->isMinimized());
}

} // namespace
