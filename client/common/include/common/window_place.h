// Where a window the program opens goes: inside the screen's available area
// and clear of the main window, which may stay on top and would otherwise
// hide part of it. Plain values, no screen needed; any thread.
#pragma once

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
// way.
Placement Place(const Box& area, const Box& main, const Box& wanted);

// The rectangle of the given size centred over the anchor (the area's
// centre when the anchor is empty).
Box CentredOver(const Box& anchor, const Box& area, int width, int height);

struct BoxPlacement {
    Box rect;
    // The box stands above other windows.
    bool above = false;
};

// Where a box goes (a message the user must read or answer): a box the
// main window owns is centred over it, inside the area; any other is
// centred over its owner, or over the main window when it has none, or on
// the area without either, then placed as Place does. It stands above other windows
// when it could not keep clear of the main window, and whenever the main
// window stays on top: a window on top, the main window or another
// program's, would otherwise hide it.
BoxPlacement PlaceBox(const Box& area, const Box& main, bool mainOnTop, const Box& owner, int width, int height);

} // namespace windowplace
