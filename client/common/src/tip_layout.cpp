/*
 * Places a tip against the work area's edge on the taskbar's side, centred on the anchor along
 * that edge. The side is worked out from the work area and the screen height alone.
 */
#include "common/tip_layout.h"

namespace tiplayout {

Side TaskbarSide(const TipRect& work, int screenHeight)
{
    if (work.left > 0)
        return Side::Left;
    if (work.top > 0)
        return Side::Top;
    if (work.bottom < screenHeight)
        return Side::Bottom;
    // Right is what remains, so a work area filling the whole screen also gives it.
    return Side::Right;
}

TipRect Place(const TipRect& work, int screenHeight, int anchorX, int anchorY, int width, int height)
{
    TipRect r;
    const Side side = TaskbarSide(work, screenHeight);
    switch (side) {
    case Side::Bottom:
    case Side::Top:
        if (side == Side::Bottom) {
            r.bottom = work.bottom;
            r.top = r.bottom - height;
        } else {
            r.top = work.top;
            r.bottom = r.top + height;
        }
        // With work.right 1920, anchorX 1900 and width 200, the right edge is held at 1920 instead
        // of 2000, and left becomes 1720.
        r.right = std::min(work.right, anchorX + width / 2);
        r.left = r.right - width;
        break;
    case Side::Left:
    case Side::Right:
        r.bottom = std::min(work.bottom, anchorY + height / 2);
        r.top = r.bottom - height;
        if (side == Side::Left) {
            r.left = work.left;
            r.right = r.left + width;
        } else {
            r.right = work.right;
            r.left = r.right - width;
        }
        break;
    }
    return r;
}

} // namespace tiplayout
