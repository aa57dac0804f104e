// Where a window the program opens goes: inside the screen's available area
// and clear of the main window, which may stay on top and would otherwise
// hide part of it. Plain values, no screen needed; any thread.
#pragma once

#include <optional>
#include <vector>

namespace windowplace {

// A rectangle in screen pixels; right and bottom lie just outside it.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const Box&) const = default;
};

// Whether the two rectangles share a pixel.
bool Overlap(const Box& a, const Box& b);

// The window moved (and cut to the area's size when it is larger) so it lies
// inside the area. An empty area (no screen known) leaves it unchanged.
Box FitInside(const Box& window, const Box& area);

struct Placement {
    Box rect;
    // False when no place inside the area keeps clear of the main window:
    // the window must then stand above the main window.
    bool clear = true;
};

// The wanted rectangle fitted into the area; when it then covers part of the
// main window, the nearest place beside it (right, left, below, above) that
// fits the area and keeps clear. Without such a place: the fitted rectangle,
// not clear. An empty main rectangle (no main window shown) is never in the
// way. SightRule with only a main window that stays on top.
Placement Place(const Box& area, const Box& main, const Box& wanted);

// The rectangle of the given size centred over the anchor (the area's
// centre when the anchor is empty).
Box CentredOver(const Box& anchor, const Box& area, int width, int height);

struct BoxPlacement {
    Box rect;
    // The box stands above other windows.
    bool above = false;
};

// How a placed window stands among the windows that stay on top.
enum class Standing {
    // Above them only when no place inside the area is clear of them.
    WhenCovered,
    // Also above them whenever the main window is shown and stays on top
    // (a box, a question, a report read at once): a window on top raised
    // later must not hide it either.
    WithMainWindow,
};

struct SightPlacement {
    Box rect;
    // Nothing kept clear of (the main window, the windows on top) covers it.
    bool clear = true;
    // It must stand above the windows that stay on top.
    bool above = false;
};

// The rule every window the user must see or answer follows, on a desktop
// where windows may stay on top (the main window, another user's client,
// another program): where it is wanted when nothing there covers it, else
// at the nearest place inside the work area that the main window and every
// window on top leave free, else (nowhere free) above the windows on top.
class SightRule {
public:
    // area: the work area (empty: no screen known); main: the main window's
    // frame while the user can see it (empty otherwise), kept clear of
    // whether it stays on top or not; onTop: the frames of the other
    // windows that stay on top, of this program and of others.
    SightRule(const Box& area, const Box& main, bool mainOnTop, std::vector<Box> onTop);

    SightPlacement Place(const Box& wanted, Standing standing = Standing::WhenCovered) const;
    // A box of the given size centred over its owner (over the main window
    // without one, over the area without either), then placed; one the
    // main window owns stays over it whatever other windows stand on top:
    // moved within the main window's frame off another window on top, else
    // above them all (see PlaceBox). Boxes stand with the main window.
    SightPlacement PlaceBox(const Box& owner, int width, int height) const;
    // Whether a window that stays on top (the main window too, when it
    // does) covers part of the frame.
    bool CoveredFromAbove(const Box& frame) const;

private:
    // The free place of fitted's size inside the area nearest to it, keeping
    // clear of the windows on top and, with withMain, of the main window.
    bool NearestFree(const Box& fitted, bool withMain, Box& found) const;
    bool Free(const Box& frame, bool withMain) const;

    Box m_area;
    Box m_main;
    bool m_mainOnTop = false;
    std::vector<Box> m_onTop;
};

// Where the next of a kind of window opened one after the other goes, so
// that as many as the work area has room for each stand on a place of their
// own, as desktops cascade: `step` pixels right of and below `last` (the
// frame of the window of its kind opened last and still shown) while the
// rule keeps it there, on the same diagonal; once the area's edge or a
// window on top takes it off the diagonal, at the top of a new diagonal
// `step` pixels right of the one `last` stands on, level with the start
// (the diagonals never share a place); once no new diagonal fits left of
// the area's right edge, back at `start`, the kind's own place, placed by
// the rule, where a new run of the cascade begins. Without a `last`: at
// `start`, placed by the rule. Takes `start`'s size.
SightPlacement Cascade(const SightRule& rule, const Box& start, const std::optional<Box>& last, int step,
                       Standing standing = Standing::WhenCovered);

// Where a box goes (a message the user must read or answer): a box the
// main window owns is centred over it, inside the area; any other is
// centred over its owner, or over the main window when it has none, or on
// the area without either, then placed as Place does. It stands above other windows
// when it could not keep clear of the main window, and whenever the main
// window stays on top: a window on top, the main window or another
// program's, would otherwise hide it. SightRule::PlaceBox without other
// windows on top.
BoxPlacement PlaceBox(const Box& area, const Box& main, bool mainOnTop, const Box& owner, int width, int height);

} // namespace windowplace
