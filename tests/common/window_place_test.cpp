// The placement rule of the windows the program opens: inside the available
// area, clear of the main window when any place allows it.
#include "common/window_place.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

using windowplace::Box;
using windowplace::FitInside;
using windowplace::Place;

namespace {

Box At(int left, int top, int width, int height) { return Box{left, top, left + width, top + height}; }

// A 1280 x 800 screen with a 40-pixel panel at the bottom.
const Box kArea{0, 0, 1280, 760};

} // namespace

TEST(WindowPlaceTest, FitInsideMovesAndCutsToTheArea)
{
    struct Case {
        const char* what;
        Box window;
        Box fitted;
    } cases[] = {
        {"inside stays", At(100, 100, 300, 150), At(100, 100, 300, 150)},
        {"under the panel moves up", At(900, 700, 300, 150), At(900, 610, 300, 150)},
        {"past the right edge moves left", At(1200, 100, 300, 150), At(980, 100, 300, 150)},
        {"above the top moves down", At(10, -30, 300, 150), At(10, 0, 300, 150)},
        {"taller than the area is cut to it", At(340, 40, 600, 800), At(340, 0, 600, 760)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitInside(c.window, kArea), c.fitted) << c.what;
    EXPECT_EQ(FitInside(At(5, 5, 10, 10), Box{}), At(5, 5, 10, 10)) << "no screen: unchanged";
}

TEST(WindowPlaceTest, WindowsKeepClearOfTheMainWindow)
{
    // The main window at its login-view place, low on the left.
    const Box loginView = At(10, 200, 262, 560);
    struct Case {
        const char* what;
        Box main;
        Box wanted;
        Box placed;
    } cases[] = {
        {"clear already: left where it is", loginView, At(370, 134, 540, 492), At(370, 134, 540, 492)},
        {"left edge under the main window: moved right of it", loginView, At(212, 134, 540, 492),
         At(272, 134, 540, 492)},
        {"centred on the main window: beside it, the nearer side", At(600, 100, 262, 560), At(461, 134, 540, 492),
         At(60, 134, 540, 492)},
        {"no room on either side: below it", At(500, 0, 262, 300), At(400, 100, 500, 300), At(400, 300, 500, 300)},
        {"no main window shown: only fitted", Box{}, At(-40, 700, 300, 150), At(0, 610, 300, 150)},
    };
    for (const Case& c : cases) {
        const windowplace::Placement placement = Place(kArea, c.main, c.wanted);
        EXPECT_EQ(placement.rect, c.placed) << c.what;
        EXPECT_TRUE(placement.clear) << c.what;
        EXPECT_FALSE(windowplace::Overlap(placement.rect, c.main)) << c.what;
    }
}

TEST(WindowPlaceTest, AWindowWithNoPlaceBesideTheMainWindowIsOnlyFitted)
{
    // The main window fills the middle of a small screen: nothing of this
    // size fits on any side of it.
    const Box area{0, 0, 800, 600};
    const windowplace::Placement placement = Place(area, At(200, 100, 400, 400), At(100, 50, 600, 700));
    EXPECT_FALSE(placement.clear);
    EXPECT_EQ(placement.rect, At(100, 0, 600, 600)) << "inside the area all the same";
}

TEST(WindowPlaceTest, ABoxStandsOverItsOwnerClearOfTheMainWindowAndAboveWhenItStaysOnTop)
{
    // 1280 x 800 with a 24-pixel panel: a work area of 1280 x 776.
    const Box area{0, 0, 1280, 776};
    struct Case {
        const char* what;
        Box main;
        bool mainOnTop;
        Box owner;
        Box placed;
        bool above;
    } cases[] = {
        // The box centred on the screen would lie under the main window at
        // the top of the screen's middle: it goes beside it.
        {"no owner: over the main window, beside it", At(539, 0, 262, 560), true, Box{}, At(801, 230, 204, 100), true},
        {"no owner, main window not on top", At(539, 0, 262, 560), false, Box{}, At(801, 230, 204, 100), false},
        {"over its owner, clear already", At(0, 0, 262, 560), true, At(600, 300, 400, 300), At(698, 400, 204, 100), true},
        {"no main window shown: centred on the area", Box{}, true, Box{}, At(538, 338, 204, 100), false},
        {"owner below the work area: pulled inside", Box{}, false, At(900, 700, 400, 300), At(998, 676, 204, 100),
         false},
    };
    for (const Case& c : cases) {
        const windowplace::BoxPlacement placed = windowplace::PlaceBox(area, c.main, c.mainOnTop, c.owner, 204, 100);
        EXPECT_EQ(placed.rect, c.placed) << c.what;
        EXPECT_EQ(placed.above, c.above) << c.what;
        EXPECT_FALSE(windowplace::Overlap(placed.rect, c.main)) << c.what;
    }
    // A box the main window owns stays over it, where no other program's
    // window lies unless it covers the main window too; above with it.
    const Box main = At(238, 443, 217, 457);
    const windowplace::BoxPlacement own = windowplace::PlaceBox(area, main, true, main, 204, 100);
    EXPECT_EQ(own.rect, At(244, 621, 204, 100));
    EXPECT_TRUE(own.above);
    const windowplace::BoxPlacement low = windowplace::PlaceBox(area, At(0, 700, 262, 560), false, At(0, 700, 262, 560), 204, 100);
    EXPECT_EQ(low.rect, At(29, 676, 204, 100)) << "inside the area";
    EXPECT_FALSE(low.above);
    // Nowhere clear of a main window that fills the area: above it all the same.
    const windowplace::BoxPlacement covered = windowplace::PlaceBox(area, area, false, Box{}, 204, 100);
    EXPECT_TRUE(covered.above);
    EXPECT_EQ(windowplace::FitInside(covered.rect, area), covered.rect);
}

TEST(WindowPlaceTest, AWindowToSeeKeepsClearOfEveryWindowOnTopOrStandsAboveThem)
{
    // 1280 x 800 with a 24-pixel panel; four users' clients stay on top side
    // by side along the top, as on a shared desktop.
    const Box area{0, 0, 1280, 776};
    const Box own = At(0, 0, 262, 560);
    const std::vector<Box> others{At(270, 0, 262, 560), At(540, 0, 262, 560), At(1018, 0, 262, 560)};
    const Box request = At(0, 0, 360, 190);
    using windowplace::Standing;
    struct Case {
        const char* what;
        Box area;
        Box main;
        bool mainOnTop;
        std::vector<Box> onTop;
        Box wanted;
        Standing standing;
        Box placed;
        bool clear;
        bool above;
    } cases[] = {
        {"nothing on top there: where it is wanted", area, Box{}, false, {At(540, 0, 262, 560)}, request,
         Standing::WhenCovered, request, true, false},
        {"under the clients: below them, the nearest free place", area, own, true, others, request,
         Standing::WhenCovered, At(0, 560, 360, 190), true, false},
        {"a client in the gap: between two others", area, Box{}, false, {At(0, 0, 400, 776), At(800, 0, 480, 776)},
         At(100, 100, 360, 190), Standing::WhenCovered, At(400, 100, 360, 190), true, false},
        {"past the work area's corner: pulled inside", area, Box{}, false, {}, At(1100, 700, 360, 190),
         Standing::WhenCovered, At(920, 586, 360, 190), true, false},
        {"a panel at the top: below it", Box{0, 24, 1280, 800}, Box{}, false, {}, request, Standing::WhenCovered,
         At(0, 24, 360, 190), true, false},
        {"free only at the work area's edge", area, Box{}, false, {At(0, 0, 900, 776)}, At(100, 100, 360, 190),
         Standing::WhenCovered, At(900, 100, 360, 190), true, false},
        {"nowhere free: where wanted, above them", area, Box{}, false, {area}, request, Standing::WhenCovered,
         request, false, true},
        {"own main window in the way, not on top: over it, not above", area, At(0, 0, 262, 776), false,
         {At(262, 0, 1018, 776)}, At(0, 0, 200, 100), Standing::WhenCovered, At(0, 0, 200, 100), false, false},
        {"own main window in the way and on top: above it", area, At(0, 0, 262, 776), true,
         {At(262, 0, 1018, 776)}, At(0, 0, 200, 100), Standing::WhenCovered, At(0, 0, 200, 100), false, true},
        {"a question beside a main window on top: clear and above", area, own, true, others, request,
         Standing::WithMainWindow, At(0, 560, 360, 190), true, true},
        {"a question, main window not on top: clear, not above", area, own, false, others, request,
         Standing::WithMainWindow, At(0, 560, 360, 190), true, false},
    };
    for (const Case& c : cases) {
        const windowplace::SightRule rule(c.area, c.main, c.mainOnTop, c.onTop);
        const windowplace::SightPlacement placed = rule.Place(c.wanted, c.standing);
        EXPECT_EQ(placed.rect, c.placed) << c.what;
        EXPECT_EQ(placed.clear, c.clear) << c.what;
        EXPECT_EQ(placed.above, c.above) << c.what;
        EXPECT_EQ(FitInside(placed.rect, c.area), placed.rect) << c.what << ": inside the work area";
        if (placed.clear) {
            EXPECT_FALSE(windowplace::Overlap(placed.rect, c.main)) << c.what;
            for (const Box& top : c.onTop)
                EXPECT_FALSE(windowplace::Overlap(placed.rect, top)) << c.what;
        }
        EXPECT_EQ(rule.CoveredFromAbove(placed.rect), !placed.clear && placed.above) << c.what;
    }
}

TEST(WindowPlaceTest, ABoxOverTheMainWindowMovesOffAnotherClientCoveringItOrStandsAbove)
{
    const Box area{0, 0, 1280, 776};
    const Box main = At(0, 0, 262, 560);
    struct Case {
        const char* what;
        std::vector<Box> onTop;
        Box placed;
        bool above;
    } cases[] = {
        {"nothing on top over it: centred over its main window", {At(800, 0, 262, 560)}, At(29, 230, 204, 100),
         false},
        {"a client over the main window's middle: over the part it leaves free", {At(100, 200, 262, 560)},
         At(29, 100, 204, 100), false},
        {"a client over the whole area: centred, above it", {area}, At(29, 230, 204, 100), true},
    };
    for (const Case& c : cases) {
        const windowplace::SightPlacement box = windowplace::SightRule(area, main, false, c.onTop).PlaceBox(main, 204, 100);
        EXPECT_EQ(box.rect, c.placed) << c.what;
        EXPECT_EQ(box.above, c.above) << c.what;
    }
    EXPECT_TRUE(windowplace::SightRule(area, main, true, {}).PlaceBox(main, 204, 100).above)
        << "with its main window on top";
    // Clients side by side along the screen's top, on top: a box wider
    // than its main window stays over it, above the client beside, not
    // below the main window where it reads as nobody's.
    const windowplace::SightPlacement wide =
        windowplace::SightRule(area, main, true, {At(262, 0, 262, 560), At(524, 0, 262, 560)}).PlaceBox(main, 300, 150);
    EXPECT_EQ(wide.rect, At(0, 205, 300, 150));
    EXPECT_TRUE(wide.above);
}

// Another program may state any frame for its window on top (the window
// system passes on what it is told): edges at the ends of the int range are
// held, never overflow, and the rule still keeps clear of what lies on the
// screen.
TEST(WindowPlaceTest, FramesReachingTheEndsOfTheIntRangeArePlacedAround)
{
    const Box area{0, 0, 1280, 776};
    const Box everything{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    struct Case {
        const char* what;
        Box main;
        std::vector<Box> onTop;
        Box wanted;
        Box placed;
        bool clear;
    } cases[] = {
        {"a window on top stretching to the largest edge: left of it", Box{}, {Box{600, 0, INT_MAX, INT_MAX}},
         At(700, 100, 300, 200), At(300, 100, 300, 200), true},
        {"a window on top over the whole range: where wanted, above it", Box{}, {everything}, At(100, 100, 300, 200),
         At(100, 100, 300, 200), false},
        {"a sliver at the smallest edge and a window in the way: beside the window", Box{},
         {Box{INT_MIN, INT_MIN, INT_MIN + 10, INT_MIN + 10}, At(0, 0, 400, 400)}, At(100, 100, 200, 100),
         At(400, 100, 200, 100), true},
        {"a main window stretching to the smallest edge: right of it", Box{INT_MIN, 0, 300, INT_MAX}, {},
         At(100, 100, 200, 100), At(300, 100, 200, 100), true},
        {"a wanted frame over the whole range: cut to the work area", Box{}, {}, everything, area, true},
    };
    for (const Case& c : cases) {
        const windowplace::SightRule rule(area, c.main, false, c.onTop);
        const windowplace::SightPlacement placed = rule.Place(c.wanted);
        EXPECT_EQ(placed.rect, c.placed) << c.what;
        EXPECT_EQ(placed.clear, c.clear) << c.what;
        EXPECT_EQ(placed.above, !c.clear) << c.what;
    }
    EXPECT_EQ(FitInside(everything, area), area);
    EXPECT_EQ(windowplace::CentredOver(everything, area, INT_MAX, 100).height(), 100);
    // A box of any size over an owner of any frame stands inside the area.
    const windowplace::SightRule rule(area, Box{}, false, {});
    EXPECT_EQ(rule.PlaceBox(everything, 204, 100).rect, At(0, 0, 204, 100)) << "over the owner's middle, pulled inside";
    EXPECT_EQ(rule.PlaceBox(At(100, 100, 400, 300), INT_MAX, INT_MAX).rect, area);
    EXPECT_EQ(rule.PlaceBox(everything, INT_MIN, INT_MIN).rect.empty(), true);
}

// Windows of a kind opened one after the other: a step right of and below
// the last one shown while the rule keeps it there; at the top of a new
// diagonal a step right of the last one's when the area's edge takes it
// off; back at the start past the last diagonal. A desktop of clients side
// by side: their main windows on top across the top of a 1280x776 work
// area leave a strip 284 px down, as tall as a chat window, where a step
// down finds no room.
TEST(WindowPlaceTest, WindowsOpenedOneAfterTheOtherCascade)
{
    using windowplace::Cascade;
    using windowplace::SightRule;
    const Box area{0, 0, 1280, 776};
    const Box start{370, 142, 910, 634}; // 540x492 centred
    const SightRule free(area, Box{}, false, {});
    const SightRule under(area, Box{0, 0, 340, 284}, true, {Box{340, 0, 1280, 284}});
    struct Case {
        const char* name;
        const SightRule& rule;
        std::optional<Box> last;
        Box expected;
    };
    const Case cases[] = {
        {"the first of a run stands at the start", free, std::nullopt, start},
        {"the next a step right and down", free, start, Box{390, 162, 930, 654}},
        {"also from a last one the user moved", free, Box{10, 10, 550, 502}, Box{30, 30, 570, 522}},
        {"at the bottom edge: a new diagonal, a step right of the first one's top", free, Box{510, 282, 1050, 774},
         Box{390, 142, 930, 634}},
        {"down a later diagonal", free, Box{430, 162, 970, 654}, Box{450, 182, 990, 674}},
        {"at the right edge: the top of a new diagonal", free, Box{740, 162, 1280, 654}, Box{740, 142, 1280, 634}},
        {"in the corner: a new diagonal", free, Box{740, 284, 1280, 776}, Box{618, 142, 1158, 634}},
        {"past the last diagonal: back to the start", free, Box{740, 142, 1280, 634}, start},
        {"below the windows on top: the start is the strip", under, std::nullopt, Box{370, 284, 910, 776}},
        {"in the strip: a step right", under, Box{370, 284, 910, 776}, Box{390, 284, 930, 776}},
        {"at the strip's end: back to its start", under, Box{740, 284, 1280, 776}, Box{370, 284, 910, 776}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Box placed = Cascade(c.rule, start, c.last, 20).rect;
        EXPECT_EQ(placed, c.expected) << placed.left << "," << placed.top;
    }
    // A run of 41 on the free area: each on a place of its own, down
    // diagonals of 8 (142 to 282) that start a step right of each other.
    std::vector<Box> run;
    for (int i = 0; i < 41; ++i)
        run.push_back(Cascade(free, start, run.empty() ? std::nullopt : std::optional<Box>(run.back()), 20).rect);
    for (size_t i = 0; i < run.size(); ++i) {
        const int diagonal = int(i) / 8, down = int(i) % 8;
        const Box expected = At(370 + 20 * (diagonal + down), 142 + 20 * down, 540, 492);
        EXPECT_EQ(run[i], expected) << "window " << i << " at " << run[i].left << "," << run[i].top;
    }

}
