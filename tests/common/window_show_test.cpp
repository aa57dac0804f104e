// What happens to a window the moment it is shown: which windows the rule
// places, from where, how they stand, and which stand above with their owner.
#include "common/window_show.h"

#include <gtest/gtest.h>

using windowplace::DecideOnShow;
using windowplace::ShowDecision;
using windowplace::ShownWindow;
using windowplace::Standing;

namespace {

using Kind = ShownWindow::Kind;
using Where = ShowDecision::Where;

// Sets the kind alone; the flags not named keep their defaults, which the rows below read as
// unset. Designated initialisers must follow the order in which the struct declares its members,
// so a row that names a flag out of order does not compile.
ShownWindow Of(Kind kind) { return ShownWindow{.kind = kind}; }

} // namespace

// The rows fix which flag wins when several are set. An owned dialog goes over its owner, but with
// placedBefore or moved set as well it stays where it is, and placedAsBox in turn outranks
// placedBefore. The modal flag leaves the place alone and changes just the standing.
TEST(WindowShowTest, EveryDialogAndBoxIsPlacedFromWhereItBelongs)
{
    struct Case {
        const char* what;
        ShownWindow window;
        Where where;
        // WhenCovered lets a window rise only if no clear place is found, while WithMainWindow
        // also raises one that stands clear, provided the main window is on top. In the SightRule
        // test the same 360 x 190 request lands at (0, 560) under both, with above false for the
        // first and true for the second.
        Standing standing;
    } cases[] = {
        {"a message box", Of(Kind::Box), Where::Box, Standing::WithMainWindow},
        {"a dialog made without a parent, only shown", Of(Kind::Dialog), Where::Centred, Standing::WhenCovered},
        {"a dialog of a window", ShownWindow{.kind = Kind::Dialog, .owned = true}, Where::OverOwner,
         Standing::WhenCovered},
        {"a dialog run until answered", ShownWindow{.kind = Kind::Dialog, .owned = true, .modal = true},
         Where::OverOwner, Standing::WithMainWindow},
        {"a dialog the window placed before it showed it",
         ShownWindow{.kind = Kind::Dialog, .placedBefore = true, .owned = true}, Where::WhereItIs,
         Standing::WhenCovered},
        {"a dialog given a place of its own", ShownWindow{.kind = Kind::Dialog, .moved = true, .owned = true},
         Where::WhereItIs, Standing::WhenCovered},
        {"a box shown again keeps the box's rule",
         ShownWindow{.kind = Kind::Dialog, .placedBefore = true, .placedAsBox = true}, Where::Box,
         Standing::WithMainWindow},
        {"a window placed before", ShownWindow{.kind = Kind::Window, .placedBefore = true}, Where::WhereItIs,
         Standing::WhenCovered},
        {"a window that asks for a place", ShownWindow{.kind = Kind::Window, .asksForPlace = true}, Where::Centred,
         Standing::WhenCovered},
    };
    for (const Case& c : cases) {
        // The decision is made from the flags alone, with no work area or coordinates passed in,
        // so these rows need no screen.
        const ShowDecision decision = DecideOnShow(c.window);
        EXPECT_EQ(decision.where, c.where) << c.what;
        EXPECT_EQ(decision.standing, c.standing) << c.what;
    }
}

// Leave has to win over flags that would place another window: placedBefore gives WhereItIs for an
// ordinary window but not for the main one or a popup, and fillsScreen stops a dialog from being
// centred. A plain window is left alone unless it was placed before or asks for a place.
TEST(WindowShowTest, WindowsThatPlaceThemselvesAreLeftWhereTheyAre)
{
    struct Case {
        const char* what;
        ShownWindow window;
    } cases[] = {
        {"the main window", ShownWindow{.kind = Kind::Window, .main = true, .placedBefore = true}},
        {"a menu or a tip", Of(Kind::Menu)},
        {"a picker dropping down from its window", ShownWindow{.kind = Kind::Popup, .owned = true}},
        {"a picker the rule placed before", ShownWindow{.kind = Kind::Popup, .placedBefore = true}},
        {"a window of the program nobody placed (a toast)", Of(Kind::Window)},
        {"a screenshot filling the screen", ShownWindow{.kind = Kind::Dialog, .fillsScreen = true}},
    };
    // Only the place is compared; no standing is expected of a window that is left alone.
    for (const Case& c : cases)
        EXPECT_EQ(DecideOnShow(c.window).where, Where::Leave) << c.what;
}

// Stacking is answered apart from placing: a popup is left where it is and still rises with an
// owner on top. A menu and the main window stay false even with owned and ownerAbove both set.
TEST(WindowShowTest, AWindowOfAWindowOnTopStandsAboveWithIt)
{
    struct Case {
        const char* what;
        ShownWindow window;
        bool above;
    } cases[] = {
        {"the face picker of a chat on top", ShownWindow{.kind = Kind::Popup, .owned = true, .ownerAbove = true},
         true},
        {"the face picker of a chat among the others", ShownWindow{.kind = Kind::Popup, .owned = true}, false},
        {"a dialog of a room on top",
         ShownWindow{.kind = Kind::Dialog, .owned = true, .ownerAbove = true, .modal = true}, true},
        {"a box of a chat on top", ShownWindow{.kind = Kind::Box, .owned = true, .ownerAbove = true}, true},
        {"a menu, which the window system stacks",
         ShownWindow{.kind = Kind::Menu, .owned = true, .ownerAbove = true}, false},
        {"the main window", ShownWindow{.kind = Kind::Window, .main = true, .owned = true, .ownerAbove = true},
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideOnShow(c.window).aboveWithOwner, c.above) << c.what;
}

// Over an owner on top, the windows on top beside it would send a dialog to
// a free place far from it: the dialog stays over its owner instead, only
// fitted inside the work area.
TEST(WindowShowTest, DialogsOfAWindowOnTopStayOverIt)
{
    struct Case {
        const char* what;
        ShownWindow window;
        Where where;
        // True needs an owner above and a window that the rule places. The popup in the last row
        // has such an owner but places itself, so this is false although aboveWithOwner is true
        // for the same flags.
        bool withOwner;
    } cases[] = {
        {"the composer's link dialog", ShownWindow{.kind = Kind::Dialog, .owned = true, .ownerAbove = true, .modal = true},
         Where::OverOwner, true},
        {"a dialog the settings moved before showing it",
         ShownWindow{.kind = Kind::Dialog, .moved = true, .owned = true, .ownerAbove = true}, Where::WhereItIs, true},
        {"a box of a window on top", ShownWindow{.kind = Kind::Box, .owned = true, .ownerAbove = true}, Where::Box,
         true},
        // The main window on top is not an owner above: the rule keeps its
        // dialogs clear of it, as those of a window among the others.
        {"a dialog of the main window or of a window among the others",
         ShownWindow{.kind = Kind::Dialog, .owned = true}, Where::OverOwner, false},
        {"a modal dialog of a window among the others", ShownWindow{.kind = Kind::Dialog, .owned = true, .modal = true},
         Where::OverOwner, false},
        {"a box of nobody", Of(Kind::Box), Where::Box, false},
        {"a picker of a window on top places itself",
         ShownWindow{.kind = Kind::Popup, .owned = true, .ownerAbove = true}, Where::Leave, false},
    };
    for (const Case& c : cases) {
        const ShowDecision decision = DecideOnShow(c.window);
        // An owner on top does not change the place: the modal dialog gives OverOwner with
        // ownerAbove set or not, and only withOwner tells the two rows apart.
        EXPECT_EQ(decision.where, c.where) << c.what;
        EXPECT_EQ(decision.withOwner, c.withOwner) << c.what;
    }
}
