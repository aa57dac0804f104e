#include "common/window_place.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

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
    const SightPlacement placed = SightRule(area, main, true, {}).Place(wanted);
    return {placed.rect, placed.clear};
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
    const SightPlacement placed = SightRule(area, main, mainOnTop, {}).PlaceBox(owner, width, height);
    return {placed.rect, placed.above};
}

SightRule::SightRule(const Box& area, const Box& main, bool mainOnTop, std::vector<Box> onTop)
    : m_area(area), m_main(main), m_mainOnTop(mainOnTop && !main.empty()), m_onTop(std::move(onTop))
{
}

bool SightRule::Free(const Box& frame, bool withMain) const
{
    if (withMain && Overlap(frame, m_main))
        return false;
    return std::none_of(m_onTop.begin(), m_onTop.end(), [&](const Box& top) { return Overlap(frame, top); });
}

bool SightRule::CoveredFromAbove(const Box& frame) const
{
    return (m_mainOnTop && Overlap(frame, m_main)) || !Free(frame, false);
}

bool SightRule::NearestFree(const Box& fitted, bool withMain, Box& found) const
{
    const int width = fitted.width();
    const int height = fitted.height();
    // A free place, slid left and then up until it meets a window or the
    // area's edge, stays free: the edges of the windows and of the area
    // (and the wanted place itself) are the only coordinates to try.
    std::vector<int> xs{fitted.left};
    std::vector<int> ys{fitted.top};
    auto around = [&](const Box& window) {
        xs.insert(xs.end(), {window.right, window.left - width});
        ys.insert(ys.end(), {window.bottom, window.top - height});
    };
    if (withMain && !m_main.empty())
        around(m_main);
    for (const Box& top : m_onTop)
        around(top);
    if (!m_area.empty()) {
        xs.insert(xs.end(), {m_area.left, m_area.right - width});
        ys.insert(ys.end(), {m_area.top, m_area.bottom - height});
    }
    // Places that keep one of the wanted coordinates come first: of two
    // equally near, the one straight beside a window wins.
    std::vector<std::pair<int, int>> candidates;
    for (int x : xs)
        candidates.emplace_back(x, fitted.top);
    for (int y : ys)
        candidates.emplace_back(fitted.left, y);
    for (int x : xs)
        for (int y : ys)
            candidates.emplace_back(x, y);
    std::optional<Box> best;
    int bestDistance = 0;
    for (const auto& [x, y] : candidates) {
        const Box placed = FitInside(Box{x, y, x + width, y + height}, m_area);
        if (placed.width() != width || placed.height() != height || !Free(placed, withMain))
            continue;
        const int distance = std::abs(placed.left - fitted.left) + std::abs(placed.top - fitted.top);
        if (!best || distance < bestDistance) {
            best = placed;
            bestDistance = distance;
        }
    }
    if (best)
        found = *best;
    return best.has_value();
}

SightPlacement SightRule::Place(const Box& wanted, Standing standing) const
{
    const Box fitted = FitInside(wanted, m_area);
    SightPlacement placed{fitted, true, false};
    if (!Free(fitted, true)) {
        Box found;
        if (NearestFree(fitted, true, found)) {
            placed.rect = found;
        } else {
            placed.clear = false;
            // Over a main window that does not stay on top, a newer window
            // shows whole all the same.
            if (!m_mainOnTop && NearestFree(fitted, false, found))
                placed.rect = found;
            placed.above = CoveredFromAbove(placed.rect);
        }
    }
    if (standing == Standing::WithMainWindow && m_mainOnTop)
        placed.above = true;
    return placed;
}

SightPlacement SightRule::PlaceBox(const Box& owner, int width, int height) const
{
    // A box of the main window's own stands over it: the window manager keeps
    // a window above the one it belongs to, and there it is where the user
    // looks. Only another window on top (another user's client) makes it
    // move, to the nearest place that one leaves free, over the main window
    // or not; above them all when there is none.
    if (!m_main.empty() && owner == m_main) {
        SightPlacement placed{FitInside(CentredOver(m_main, m_area, width, height), m_area), true, m_mainOnTop};
        if (Box found; !Free(placed.rect, false)) {
            if (NearestFree(placed.rect, false, found))
                placed.rect = found;
            else
                placed = {placed.rect, false, true};
        }
        return placed;
    }
    SightPlacement placed = Place(CentredOver(owner.empty() ? m_main : owner, m_area, width, height),
                                  Standing::WithMainWindow);
    placed.above = placed.above || !placed.clear;
    return placed;
}

} // namespace windowplace
