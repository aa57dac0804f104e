#include "common/window_place.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace windowplace {

bool Overlap(const Box& a, const Box& b)
{
    if (a.empty() || b.empty())
        return false;
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

Box FitInside(const Box& window, const Box& area)
{
    if (area.empty())
        return window;
    const int width = std::min(window.width(), area.width());
    const int height = std::min(window.height(), area.height());
    const int left = std::clamp(window.left, area.left, area.right - width);
    const int top = std::clamp(window.top, area.top, area.bottom - height);
    return Box{left, top, left + width, top + height};
}

Placement Place(const Box& area, const Box& main, const Box& wanted)
{
    const Box fitted = FitInside(wanted, area);
    if (!Overlap(fitted, main))
        return {fitted, true};
    const int width = fitted.width();
    const int height = fitted.height();
    // Beside each side of the main window, keeping the other coordinate.
    const Box beside[] = {
        {main.right, fitted.top, main.right + width, fitted.bottom},
        {main.left - width, fitted.top, main.left, fitted.bottom},
        {fitted.left, main.bottom, fitted.right, main.bottom + height},
        {fitted.left, main.top - height, fitted.right, main.top},
    };
    std::optional<Box> best;
    int bestDistance = 0;
    for (const Box& candidate : beside) {
        const Box placed = FitInside(candidate, area);
        if (Overlap(placed, main) || placed.width() != width || placed.height() != height)
            continue;
        const int distance = std::abs(placed.left - fitted.left) + std::abs(placed.top - fitted.top);
        if (!best || distance < bestDistance) {
            best = placed;
            bestDistance = distance;
        }
    }
    if (best)
        return {*best, true};
    return {fitted, false};
}

Box CentredOver(const Box& anchor, const Box& area, int width, int height)
{
    const Box& around = anchor.empty() ? area : anchor;
    const int left = around.left + (around.width() - width) / 2;
    const int top = around.top + (around.height() - height) / 2;
    return Box{left, top, left + width, top + height};
}

BoxPlacement PlaceBox(const Box& area, const Box& main, bool mainOnTop, const Box& owner, int width, int height)
{
    // A box of the main window's own stands over it: the window manager keeps
    // a window above the one it belongs to, and there it is where the user
    // looks, covered by another program's window only where that window
    // covers the main window too. Beside it, it could fall under the windows
    // of other programs (another user's client that stays on top).
    if (!main.empty() && owner == main)
        return {FitInside(CentredOver(main, area, width, height), area), mainOnTop};
    const Box wanted = CentredOver(owner.empty() ? main : owner, area, width, height);
    const Placement placed = Place(area, main, wanted);
    return {placed.rect, !placed.clear || (mainOnTop && !main.empty())};
}

} // namespace windowplace
