// What happens to a top-level window the moment it is shown: whether the
// program places it by the rule of common/window_place.h, from where, how it
// then stands among the windows on top, and whether it stands above with its
// owner. Decided for every window shown, whoever opens it (the program's
// windows, Qt's dialogs a window opens through Qt's calls). Plain values, no
// screen needed; any thread.
#pragma once

#include "common/window_place.h"

namespace windowplace {

// A top-level window being shown.
struct ShownWindow {
    enum class Kind {
        // A message box or a file dialog: placed as a box (PlaceBox).
        Box,
        // A dialog with a frame the user answers or works in (any QDialog
        // that is not a popup, Qt's font and colour dialogs too).
        Dialog,
        // Any other window with a frame: placed only when the program placed
        // it before (it then stays in sight) or asks for it.
        Window,
        // A frameless window that belongs to another (a picker, a card, a
        // list dropping down): where its owner puts it.
        Popup,
        // Menus and tips, which the window system stacks itself.
        Menu,
    };
    Kind kind = Kind::Window;
    // The main window itself, which places itself.
    bool main = false;
    // Maximised or full screen: it fills the screen as asked.
    bool fillsScreen = false;
    // Placed by the rule before (by the window itself, or when it was shown
    // before): it keeps its place unless a window on top now covers it.
    bool placedBefore = false;
    // ...as a box, over the main window or its owner.
    bool placedAsBox = false;
    // Given a place of its own (moved) before it was shown.
    bool moved = false;
    // The window asks to be placed when shown (a window of the program that
    // is not a dialog).
    bool asksForPlace = false;
    // It belongs to a shown window (the main window too).
    bool owned = false;
    // That window, other than the main window (which the rule keeps it
    // clear of), stays on top.
    bool ownerAbove = false;
    // It blocks input to other windows until answered.
    bool modal = false;
};

struct ShowDecision {
    enum class Where {
        // Left where it is: not placed by the rule.
        Leave,
        // Placed as a box: centred over its owner or the main window.
        Box,
        // Centred over its owner window, then placed.
        OverOwner,
        // Centred on the work area, then placed.
        Centred,
        // Placed from where it stands.
        WhereItIs,
    };
    Where where = Where::Leave;
    Standing standing = Standing::WhenCovered;
    // It stands above other windows because its owner does: its owner
    // would otherwise hide it.
    bool aboveWithOwner = false;
    // It stays over its owner, which stands above the others: only fitted
    // inside the work area, never moved off to a free place away from the
    // owner (the windows on top beside the owner would send it there).
    bool withOwner = false;
};

ShowDecision DecideOnShow(const ShownWindow& window);

} // namespace windowplace
