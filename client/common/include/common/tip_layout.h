// Where a pending-message tip list goes: beside the taskbar, found from the
// work area, at most five rows of 24 pixels plus 48 for its title and links.
// Shared by the tray extension's tip list and the client's new-message tip.
// Plain values, any thread.
#pragma once

#include <algorithm>

struct TipRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const TipRect&) const = default;
};

namespace tiplayout {

constexpr int kMaxRows = 5;
constexpr int kRowHeight = 24;
constexpr int kExtraHeight = 48;

// The window's height for `rows` rows (more than five show five).
inline int WindowHeight(int rows) { return std::clamp(rows, 0, kMaxRows) * kRowHeight + kExtraHeight; }

enum class Side { Left, Top, Bottom, Right };
// The taskbar's side from the work area: a work area that starts right of 0
// leaves the taskbar left, below 0 at the top, one that ends above the
// screen's height at the bottom; otherwise right (or hidden).
Side TaskbarSide(const TipRect& work, int screenHeight);
// The window of this size against the taskbar's edge of the work area,
// centred on the anchor (the pointer over the tray icon) but never past the
// work area's far edge. Divisions truncate.
TipRect Place(const TipRect& work, int screenHeight, int anchorX, int anchorY, int width, int height);

} // namespace tiplayout
