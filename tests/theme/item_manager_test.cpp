// The item manager's mouse state machine and the messages it sends, driven
// with scripted mouse input against a recording window.
#include <gtest/gtest.h>

#include "items.h"
#include "theme_support.h"

using namespace skeid;
using namespace themetest;

namespace {

// Plays scripted gestures on a CItemMgr holding seven items and compares the messages its window
// recorded, the hot slot and the item states with the expected ones. A script is a list of Step
// values, which Manager::run turns into OnMouse calls or into firing the window's timers. Each
// table row and each test builds its own FakeWindow and Manager, so a hot item or a running timer
// cannot leak into the next. The window is declared first because the manager sends through it.
enum Kind { Move, MoveHeld, Down, Up, Leave, Timer };
// The zero defaults let Leave and Timer stand alone in a script, as run reads no position for
// them.
struct Step {
    Kind kind;
    int x = 0;
    int y = 0;
};

// Items along one row, 20 wide: 0 the contact card button (id 20), 1 a
// button (id 40), 2 close (id 3), 3 minimise (id 1), 4 maximise (id 2),
// 5 a disabled button (id 41) lying over 6, a button (id 42).
constexpr int kCard = 5, kButton = 25, kClose = 45, kMin = 65, kMax = 85, kUnderDisabled = 105;

struct Manager {
    explicit Manager(FakeWindow& window, bool toolTip = true) : mgr(&window, 7)
    {
        add(0, 20, 0, L"查看您的联系人卡片");
        add(1, 40, 20, L"发送邮件");
        add(2, 3, 40, L"");
        add(3, 1, 60, L"");
        add(4, 2, 80, L"");
        // Slot 5 gets the same rectangle as slot 6, so x 105 lies in both and only the disabled
        // state decides which one answers.
        add(5, 41, 100, L"disabled")->state = kDisabled;
        add(6, 42, 100, L"below");
        if (toolTip)
            mgr.CreateToolTip();
    }
    // The item is moved into the manager, so the caller can reach it only through the pointer that
    // put returns.
    CItemBase* add(int slot, int id, int left, const wchar_t* tip)
    {
        auto item = std::make_unique<CItemBase>();
        item->id = id;
        item->rect = ThemeRect{left, 0, left + 20, 20};
        item->tip = tip;
        return mgr.put(slot, std::move(item));
    }
    void run(FakeWindow& window, const std::vector<Step>& steps)
    {
        for (const Step& s : steps) {
            switch (s.kind) {
            case Move: mgr.OnMouse(THEME_WM_MOUSEMOVE, 0, Pos(s.x, s.y), mgr); break;
            // Differs from Move only in the key flag, which is how the manager learns that the
            // button is down.
            case MoveHeld: mgr.OnMouse(THEME_WM_MOUSEMOVE, THEME_MK_LBUTTON, Pos(s.x, s.y), mgr); break;
            case Down: mgr.OnMouse(THEME_WM_LBUTTONDOWN, THEME_MK_LBUTTON, Pos(s.x, s.y), mgr); break;
            case Up: mgr.OnMouse(THEME_WM_LBUTTONUP, 0, Pos(s.x, s.y), mgr); break;
            case Leave: mgr.OnMouse(THEME_WM_MOUSELEAVE, 0, 0, mgr); break;
            // Firing the timers by hand makes the hover delay pass without any waiting.
            case Timer: window.fireTimers(); break;
            }
        }
    }
    CItemMgr mgr;
};

const Sent kHideCard{THEME_WM_HIDECARD, 0, 0};
Sent command(uintptr_t id) { return {THEME_WM_COMMAND, id, 0}; }
Sent sys(uintptr_t sc) { return {THEME_WM_SYSCOMMAND, sc, 0}; }

} // namespace

TEST(ThemeItemManager, MouseStatesAndMessages)
{
    struct Row {
        const char* what;
        std::vector<Step> steps;
        std::vector<Sent> sent;
        // A slot index, not an item id; -1 means that no item is hot.
        int hot;
        // 0 is at rest, 1 pressed and 2 under the mouse: the last row presses slot 1 and releases
        // at x 300, which leaves it at 1.
        std::vector<int> states; // of slots 0 to 2
        bool maximised = false;
    };
    // A move onto an item other than the card button is answered with one hide-card notice, and a
    // release on the pressed item adds its command. In the held-button row the move makes nothing
    // hot, so the press has no item to act on and the release only turns slot 1 hot.
    const Row rows[] = {
        {"a click on a button reports its id",
         {{Move, kButton, 5}, {Down, kButton, 5}, {Up, kButton, 5}},
         {kHideCard, command(40)}, 1, {0, 2, 0}},
        {"pressed on one item and released on another reports nothing",
         {{Move, kButton, 5}, {Down, kButton, 5}, {Up, kClose, 5}},
         {kHideCard}, 2, {0, 0, 2}},
        {"moving with the button held changes nothing",
         {{MoveHeld, kButton, 5}, {Down, kButton, 5}, {Up, kButton, 5}},
         {}, 1, {0, 2, 0}},
        {"close, minimise and maximise become system commands",
         {{Move, kClose, 5}, {Down, kClose, 5}, {Up, kClose, 5}, {Move, kMin, 5}, {Down, kMin, 5}, {Up, kMin, 5},
          {Move, kMax, 5}, {Down, kMax, 5}, {Up, kMax, 5}},
         {kHideCard, sys(THEME_SC_CLOSE), kHideCard, sys(THEME_SC_MINIMIZE), kHideCard, sys(THEME_SC_MAXIMIZE)},
         4, {0, 0, 0}},
        {"maximise on a maximised window restores it",
         {{Move, kMax, 5}, {Down, kMax, 5}, {Up, kMax, 5}},
         {kHideCard, sys(THEME_SC_RESTORE)}, 4, {0, 0, 0}, true},
        {"resting on the card button asks for the card once",
         {{Move, kCard, 5}, {Timer}, {Timer}},
         {command(20)}, 0, {2, 0, 0}},
        {"leaving the card button for another item hides the card and stops the timer",
         {{Move, kCard, 5}, {Move, kButton, 5}, {Timer}},
         {kHideCard}, 1, {0, 2, 0}},
        {"leaving the window from the card button hides the card",
         {{Move, kCard, 5}, {Leave}, {Timer}},
         {kHideCard}, -1, {0, 0, 0}},
        {"leaving the window from another item sends nothing more",
         {{Move, kButton, 5}, {Leave}},
         {kHideCard}, -1, {0, 0, 0}},
        {"moving off every item clears the hot item",
         {{Move, kButton, 5}, {Move, 300, 5}},
         {kHideCard}, -1, {0, 0, 0}},
        {"a disabled item lets the mouse through to the item below",
         {{Move, kUnderDisabled, 5}, {Down, kUnderDisabled, 5}, {Up, kUnderDisabled, 5}},
         {kHideCard, command(42)}, 6, {0, 0, 0}},
        {"a button up off every item is not handled",
         {{Move, kButton, 5}, {Down, kButton, 5}, {Up, 300, 5}},
         {kHideCard}, 1, {0, 1, 0}},
    };
    for (const Row& row : rows) {
        FakeWindow window;
        window.m_maximized = row.maximised;
        Manager m(window);
        m.run(window, row.steps);
        EXPECT_EQ(window.sent, row.sent) << row.what;
        EXPECT_EQ(m.mgr.hot(), row.hot) << row.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(m.mgr.item(i)->state, row.states[size_t(i)]) << row.what << " slot " << i;
        EXPECT_EQ(m.mgr.item(5)->state, kDisabled) << row.what;
    }
}

TEST(ThemeItemManager, TooltipFollowsTheHotItem)
{
    FakeWindow window;
    Manager m(window);
    EXPECT_EQ(window.tipMaxWidth, 200) << "long tips wrap at 200 pixels";
    m.run(window, {{Move, kButton, 5}});
    EXPECT_EQ(window.tip, L"发送邮件");
    m.run(window, {{Move, kCard, 5}});
    EXPECT_EQ(window.tip, L"发送邮件") << "the card button keeps the tip and starts the timer instead";
    EXPECT_EQ(window.timers.count(kHoverTimerId), 1u);
    // x 300 is past the last item, which ends at 120, so the tip is cleared and the card timer
    // stopped.
    m.run(window, {{Move, 300, 5}});
    EXPECT_EQ(window.tip, L"");
    EXPECT_TRUE(window.timers.empty());

    ThemeMsg msg{&window, THEME_WM_MOUSEMOVE, 0, Pos(1, 1)};
    EXPECT_EQ(m.mgr.RelayEvent(&msg), 1);
    EXPECT_EQ(window.relayed, 1);
}

TEST(ThemeItemManager, WithoutATooltipClicksStillCount)
{
    FakeWindow window;
    Manager m(window, false);
    // With a tooltip this script would also send command(20) when the timer fires and a hide-card
    // notice on the move to the button.
    m.run(window, {{Move, kCard, 5}, {Timer}, {Move, kButton, 5}, {Down, kButton, 5}, {Up, kButton, 5}});
    EXPECT_EQ(window.sent, (std::vector<Sent>{command(40)})) << "no hide-card notices, no hover timer";
    EXPECT_TRUE(window.timers.empty());
    ThemeMsg msg{&window, THEME_WM_MOUSEMOVE, 0, 0};
    EXPECT_EQ(m.mgr.RelayEvent(&msg), 0);
}

TEST(ThemeItemManager, OutOfRangeSlotsAreIgnored)
{
    FakeWindow window;
    Manager m(window);
    m.mgr.SetItemState(-1, kHot);
    // Slots run from 0 to 6, so 7 is the first one past the end.
    m.mgr.SetItemState(7, kHot);
    m.mgr.SetItemState(5, kHot); // disabled stays disabled
    EXPECT_EQ(window.invalidations, 0);
    EXPECT_EQ(m.mgr.item(5)->state, kDisabled);
    ThemeRect r{1, 2, 3, 4};
    EXPECT_FALSE(m.mgr.GetItemRect(999, r));
    // A failed lookup must leave the caller's rectangle as it was.
    EXPECT_EQ(r.left, 1);
    // The lookup is by id, not slot: id 3 is the close item in slot 2, whose left edge is 40,
    // while slot 3 starts at 60.
    EXPECT_TRUE(m.mgr.GetItemRect(3, r));
    EXPECT_EQ(r.left, 40);
}

TEST(ThemeItemManager, AClosedOwnerIsLeftAlone)
{
    FakeWindow window;
    Manager m(window);
    // Cleared only after the manager is built, so it is OnMouse that has to ask whether the window
    // still exists.
    window.m_exists = false;
    m.run(window, {{Move, kButton, 5}});
    EXPECT_EQ(m.mgr.hot(), -1);
    EXPECT_TRUE(window.sent.empty());
}
