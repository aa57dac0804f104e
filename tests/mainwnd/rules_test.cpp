// The main window's plain rules: search timing, card placement, the key
// filter, the toast timeline and slots, docking and sliding.
#include "mainwnd/main_window_rules.h"

#include <gtest/gtest.h>

using namespace mainwnd;

// The clock moves only when told to, so the 400 ms wait can be checked to the millisecond. With
// "a" typed at 0 and "ab" at 300, the tick at 699 finds 399 ms gone and returns nothing; the tick
// at 700 returns "ab".
TEST(SearchTimingTest, TwoLettersRunOneSearchAfterTheLastAndTheSameTextNone)
{
    platform::ManualClock clock;
    FriendSearchTiming timing(clock);
    timing.OnTextChanged();             // "a"
    clock.advance(300);
    EXPECT_EQ(timing.Tick(L"a"), std::nullopt);
    timing.OnTextChanged();             // "ab"
    clock.advance(399);
    EXPECT_EQ(timing.Tick(L"ab"), std::nullopt) << "399 ms after the last key";
    clock.advance(1);
    EXPECT_EQ(timing.Tick(L"ab"), std::optional<std::wstring>(L"ab"));
    EXPECT_FALSE(timing.Pending());
    EXPECT_EQ(timing.Tick(L"ab"), std::nullopt) << "one search only";
    // The last searched text is remembered, so a wait that ends with the same text returns
    // nothing. End() forgets that text, which is why "ab" is searched again further down.
    timing.OnTextChanged();             // "ab" typed again
    clock.advance(400);
    EXPECT_EQ(timing.Tick(L"ab"), std::nullopt) << "the same text runs none";
    timing.End();
    timing.OnTextChanged();
    clock.advance(400);
    EXPECT_EQ(timing.Tick(L"ab"), std::optional<std::wstring>(L"ab")) << "after the search ended it runs again";
    timing.OnTextChanged();
    clock.advance(400);
    EXPECT_EQ(timing.Tick(L""), std::nullopt) << "an empty box runs none";
}

// Flush cuts a running wait short. It returns the text only if a wait is running and the text
// differs from the one last searched, and it ends the wait so that a later Tick finds nothing to
// do.
TEST(SearchTimingTest, EnterBeforeTheWaitEndsSearchesAtOnceAndOnce)
{
    platform::ManualClock clock;
    FriendSearchTiming timing(clock);
    EXPECT_EQ(timing.Flush(L"bob"), std::nullopt) << "no wait runs: nothing to search";
    timing.OnTextChanged();
    clock.advance(50);
    EXPECT_EQ(timing.Flush(L"bob"), std::optional<std::wstring>(L"bob"));
    EXPECT_FALSE(timing.Pending());
    clock.advance(400);
    EXPECT_EQ(timing.Tick(L"bob"), std::nullopt) << "the timer's tick does not search again";
    // A wait does run this time, so the empty answer comes from the remembered text "bob" and not
    // from a missing wait.
    timing.OnTextChanged();
    EXPECT_EQ(timing.Flush(L"bob"), std::nullopt) << "the text already searched";
}

TEST(KeyFilterTest, DecisionsByKeyPlaceAndState)
{
    struct Case { KeyContext context; KeyAction action; bool consumed; const char* what; };
    // The contexts are filled by position and many of the fields are flags. A field added in the
    // middle of KeyContext can shift the values after it without an error from the compiler, so
    // new fields are easiest to add at the end.
    KeyContext friendBox{KeyName::Enter, KeyPlace::SearchBox, false, false, 100, true, true, true};
    // The variants start as copies of a working context and change just what the case is about, so
    // a different decision can be traced to that change.
    KeyContext emptyFriendBox = friendBox;
    emptyFriendBox.boxHasText = false;
    KeyContext orgBox{KeyName::Enter, KeyPlace::SearchBox, false, false, 200, true, false, false, true, false};
    KeyContext orgDown = orgBox;
    orgDown.key = KeyName::Down;
    orgDown.orgResultsShowing = true;
    KeyContext orgDownNoResults = orgBox;
    orgDownNoResults.key = KeyName::Down;
    KeyContext friendDown = friendBox;
    friendDown.key = KeyName::Down;
    KeyContext lockedUnlock{KeyName::Enter, KeyPlace::UnlockEdit, true};
    KeyContext lockedElsewhere{KeyName::Enter, KeyPlace::Other, true};
    KeyContext signature{KeyName::Enter, KeyPlace::SignatureEdit};
    KeyContext escape{KeyName::Escape, KeyPlace::Other};
    KeyContext escapeInBox{KeyName::Escape, KeyPlace::SearchBox};
    KeyContext other{KeyName::Other, KeyPlace::SearchBox};
    // The action and the consumed flag are independent. Down moves the focus and still passes on,
    // while Enter in an empty friend search box does nothing and is swallowed.
    const Case cases[] = {
        {friendBox, KeyAction::OpenOnlyResult, true, "Enter in the friend search"},
        {emptyFriendBox, KeyAction::None, true, "Enter in an empty friend search box"},
        {orgBox, KeyAction::StartOrgSearch, true, "Enter on the organisation page"},
        {orgDown, KeyAction::FocusOrgResults, false, "Down into the organisation results"},
        {orgDownNoResults, KeyAction::None, false, "Down without organisation results"},
        {friendDown, KeyAction::FocusFriendResults, false, "Down into the friend results"},
        {lockedUnlock, KeyAction::ConfirmUnlock, true, "Enter in the unlock edit"},
        {lockedElsewhere, KeyAction::OpenLockPassword, true, "Enter elsewhere while locked"},
        {signature, KeyAction::CommitSignature, false, "Enter in the signature edit continues"},
        {escape, KeyAction::None, true, "Escape never closes the window"},
        {escapeInBox, KeyAction::None, true, "Escape in the search box"},
        {other, KeyAction::None, false, "other keys pass"},
    };
    // The checks do not stop at the first failure, so the text of the case is what tells which row
    // of the table went wrong.
    for (const Case& c : cases) {
        const KeyDecision d = DecideKey(c.context);
        EXPECT_EQ(d.action, c.action) << c.what;
        EXPECT_EQ(d.consumed, c.consumed) << c.what;
    }
    KeyContext hotKey{KeyName::Other, KeyPlace::Other, true, true};
    EXPECT_TRUE(DecideKey(hotKey).hotKeyOpensLock);
    hotKey.locked = false;
    EXPECT_FALSE(DecideKey(hotKey).hotKeyOpensLock) << "the hot key opens the password box only while locked";
}

// The timeline is counted in ticks: full height at tick 29, held until tick 178, shrinking from
// 179 and gone at 207. Sinking therefore takes 207 - 178 = 29 ticks, as many as rising. Changing a
// step size or the hold time moves these numbers.
TEST(ToastTimelineTest, RisesHoldsAndSinks)
{
    ToastTimeline toast;
    int fullAt = 0, shrinkFrom = 0, finishedAt = 0, maxHeight = 0;
    // Ticks start at 1 so that 0 can mean "not seen yet" in the variables above. The limit of 400
    // ends the loop even if the toast never finishes.
    for (int tick = 1; tick <= 400 && !finishedAt; ++tick) {
        const int before = toast.height;
        const bool alive = toast.Tick();
        maxHeight = std::max(maxHeight, toast.height);
        if (!fullAt && toast.height == kToastHeight)
            fullAt = tick;
        // Only the first drop is recorded, found by comparing with the height from before the
        // tick.
        if (!shrinkFrom && toast.height < before)
            shrinkFrom = tick;
        if (!alive)
            finishedAt = tick;
    }
    EXPECT_EQ(fullAt, 29);
    EXPECT_EQ(shrinkFrom, 179);
    EXPECT_EQ(finishedAt, 207);
    EXPECT_EQ(maxHeight, kToastHeight);
    EXPECT_EQ(toast.height, 0);
}

TEST(ToastTimelineTest, SlotsStackAndAreReused)
{
    // The rectangle holds edges, not sizes. The bottom is 728 + 5 = 733, the top is 733 - 116 =
    // 617, and the left is 201 pixels in from the right edge at 1366. A lower toast keeps the
    // bottom and moves the top: 733 - 8 = 725.
    EXPECT_EQ(ToastRect(0, 116, 1366, 728), (Rect{1165, 617, 1366, 733})) << "bottom 5 pixels below the base line";
    // Each slot lies 116 pixels above the one before, so slot 2 has its top at 385.
    EXPECT_EQ(ToastRect(2, 116, 1366, 728).top, 728 - 232 - 116 + 5);
    EXPECT_EQ(ToastRect(0, 8, 1366, 728), (Rect{1165, 725, 1366, 733})) << "grows upwards";
    ToastSlots slots;
    EXPECT_EQ(slots.Take(), 0);
    EXPECT_EQ(slots.Take(), 1);
    EXPECT_EQ(slots.Take(), 2);
    // Take hands out the lowest free slot. With 0, 1 and 2 taken and 0 freed, the next calls give
    // 0 and then 3. Freeing a slot that is not taken, or a negative number, returns false and
    // changes nothing.
    EXPECT_TRUE(slots.Free(0));
    EXPECT_FALSE(slots.Free(0)) << "a slot is freed once";
    EXPECT_FALSE(slots.Free(-1));
    EXPECT_EQ(slots.Take(), 0);
    EXPECT_EQ(slots.Take(), 3);
    EXPECT_EQ(slots.Take(), 4);
    EXPECT_EQ(slots.Take(), 5);
    EXPECT_EQ(slots.Take(), -1) << "six at most";
    EXPECT_EQ(slots.Count(), 6);
}

TEST(DockingTest, TopDockAndTheThreePixelUndock)
{
    DockDrag drag;
    // The saved size is what the window gets back when it undocks, so it has to be set before the
    // first move.
    drag.savedWidth = 280;
    drag.savedHeight = 600;
    drag.lastPointer = {500, 300};
    Rect rect{300, -20, 580, 580};
    // OnMoving corrects the proposed rectangle in place. Its result tells whether this move
    // undocked the window, so docking itself returns false.
    EXPECT_FALSE(drag.OnMoving(rect, {500, 280}, 1366));
    EXPECT_EQ(drag.state, kDockTop);
    EXPECT_EQ(rect, (Rect{300, 0, 580, 600}));
    EXPECT_EQ(drag.lastPointer, (Point{500, 300})) << "the docking move leaves the last pointer";
    // Two pixels down holds it; three undock at y = 1 with the saved height.
    rect = {300, 2, 580, 602};
    EXPECT_FALSE(drag.OnMoving(rect, {500, 302}, 1366));
    EXPECT_EQ(rect, (Rect{300, 0, 580, 600}));
    rect = {300, 3, 580, 603};
    // The undocked window does not take the proposed top of 3. It is put at y = 1, and its bottom
    // follows from the saved height: 1 + 600 = 601.
    EXPECT_TRUE(drag.OnMoving(rect, {500, 305}, 1366));
    EXPECT_EQ(drag.state, kUndocked);
    EXPECT_EQ(rect, (Rect{300, 1, 580, 601}));
}

// Where a window passes the top and a side at once, the side decides the state. The second case
// passes the right edge by 1380 - 1366 = 14 pixels, so it moves from 1100 to 1086 and its top goes
// from -5 to 0. In the third case touching 1366 exactly is enough to dock, and the height on
// screen stays as proposed.
TEST(DockingTest, CornersDockAtTheSideEdges)
{
    struct Case { Rect proposed; int state; Rect expected; };
    const Case cases[] = {
        {{-10, -10, 270, 590}, kDockLeft, {0, 0, 280, 600}},
        {{1100, -5, 1380, 595}, kDockRight, {1086, 0, 1366, 600}},
        {{1090, 50, 1366, 650}, kDockRight, {1090, 50, 1366, 650}},
        {{100, 50, 380, 650}, kUndocked, {100, 50, 380, 650}},
    };
    for (const Case& c : cases) {
        // A new drag for each case keeps the state and the last pointer of one case out of the
        // next.
        DockDrag drag;
        Rect rect = c.proposed;
        drag.OnMoving(rect, {}, 1366);
        EXPECT_EQ(drag.state, c.state);
        EXPECT_EQ(rect, c.expected);
    }
    DockDrag left;
    left.state = kDockLeft;
    left.savedWidth = 280;
    left.savedHeight = 600;
    // The docked window is 700 high here, so the result shows that undocking goes back to the
    // saved 600 and moves one pixel off both edges.
    Rect rect{0, 0, 280, 700};
    EXPECT_TRUE(left.OnMoving(rect, {3, 0}, 1366));
    EXPECT_EQ(rect, (Rect{1, 1, 281, 601}));
}

TEST(DockingTest, SlidesLeaveAFivePixelStripAndComeBackInTwentySteps)
{
    // The way out is 600 - 5 = 595 pixels. The first step is 30, although 595 / 20 is only 29.75,
    // so the end point has to be met exactly instead of by adding up equal steps, which would give
    // 600.
    const auto top = SlidePositions(kDockTop, true, {300, 0, 580, 600}, 1366);
    ASSERT_EQ(top.size(), size_t(kSlideSteps));
    EXPECT_EQ(top[0], (Point{300, -30}));
    EXPECT_EQ(top.back(), (Point{300, 5 - 600}));
    const auto back = SlidePositions(kDockTop, false, {300, -595, 580, 5}, 1366);
    ASSERT_EQ(back.size(), size_t(kSlideSteps));
    EXPECT_EQ(back.back(), (Point{300, 0}));
    // Every left of a right dock and every width keeps a 5-pixel strip,
    // also where the distance is a multiple of 20 or smaller than 20.
    for (int left : {1086, 1100, 1346, 1360, 1361}) {
        // From 1361 the window is already at its strip, and the slide still has to return its full
        // number of positions, because callers count on the size.
        for (int width : {280, 301}) {
            const Rect rect{left, 0, left + width, 600};
            const auto right = SlidePositions(kDockRight, true, rect, 1366);
            ASSERT_EQ(right.size(), size_t(kSlideSteps));
            EXPECT_EQ(1366 - right.back().x, 5) << left << "/" << width;
            const Rect leftRect{-(left - 1100), 0, -(left - 1100) + width, 600};
            const auto leftSlide = SlidePositions(kDockLeft, true, leftRect, 1366);
            EXPECT_EQ(leftSlide.back().x + width, 5) << left << "/" << width;
            const Rect hidden{1361, 0, 1361 + width, 600};
            EXPECT_EQ(SlidePositions(kDockRight, false, hidden, 1366).back().x, 1366 - width);
        }
    }
    EXPECT_TRUE(SlidePositions(kUndocked, true, {0, 0, 10, 10}, 1366).empty());
    // A right edge of 1641 lies beyond 1366 and counts as outside; one that meets 1366 exactly
    // does not.
    EXPECT_TRUE(OutsideWorkArea({1361, 0, 1641, 600}, 1366, 728));
    EXPECT_FALSE(OutsideWorkArea({1086, 0, 1366, 600}, 1366, 728));
}

// Left, right and width stay as they are; only top and bottom are replaced, by 1 and the given
// span. No value means that the window keeps its own size. A span of 0 gives a bottom of 1, so the
// height is 0 and never negative.
TEST(DockingTest, ASideDockKeepsTheDockSpanOnResizeAndTheBusyStripIsThirtyPixels)
{
    const Rect window{1000, 40, 1250, 540};
    EXPECT_EQ(SideDockLayout(kDockRight, window, 727), (Rect{1000, 1, 1250, 727}));
    EXPECT_EQ(SideDockLayout(kDockLeft, window, 727), (Rect{1000, 1, 1250, 727}));
    EXPECT_EQ(SideDockLayout(kDockTop, window, 727), std::nullopt) << "the top dock keeps its size";
    EXPECT_EQ(SideDockLayout(kUndocked, window, 727), std::nullopt);
    EXPECT_EQ(SideDockLayout(kDockLeft, window, 0), (Rect{1000, 1, 1250, 1})) << "no span: no height";

    // The strip runs from the tree's top, 116 + 30 = 146, but ends at the tree's bottom when the
    // tree is lower than that, as with the 14 pixels from 116 to 130.
    EXPECT_EQ(BusyStrip(Rect{0, 116, 260, 600}), (Rect{0, 116, 260, 146}));
    EXPECT_EQ(BusyStrip(Rect{0, 116, 260, 130}), (Rect{0, 116, 260, 130})) << "a low tree";
}
