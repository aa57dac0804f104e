#include "common/window_place.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace windowplace {
namespace {

// The farthest any edge may lie from the origin, in either direction. The
// rectangles come from the window system, where another program may state
// any size; held within this reach, a width, a sum of two edges or the
// distance between two places is an int without overflow, and no screen
// comes near it.
constexpr int kReach = 1 << 28;

int Within(int value) { return std::clamp(value, -kReach, kReach); }

Box Bounded(const Box& box) { return Box{Within(box.left), Within(box.top), Within(box.right), Within(box.bottom)}; }

// A coordinate to try, and the first of the gathered ones that gives it.
struct Coordinate {
    int64_t value;
    int64_t first;
};
using Coordinates = std::vector<Coordinate>;

// The gathered coordinates, each moved into [low, high] unless `inside` is
// empty (no area known), once each, in increasing order.
Coordinates Distinct(const std::vector<int64_t>& gathered, const Box& inside, int64_t low, int64_t high)
{
    Coordinates distinct;
    distinct.reserve(gathered.size());
    for (size_t i = 0; i < gathered.size(); ++i)
        distinct.push_back({inside.empty() ? gathered[i] : std::clamp(gathered[i], low, high), int64_t(i)});
    std::sort(distinct.begin(), distinct.end(), [](const Coordinate& a, const Coordinate& b) {
        return a.value != b.value ? a.value < b.value : a.first < b.first;
    });
    distinct.erase(std::unique(distinct.begin(), distinct.end(),
                               [](const Coordinate& a, const Coordinate& b) { return a.value == b.value; }),
                   distinct.end());
    return distinct;
}

} // namespace

bool Overlap(const Box& a, const Box& b)
{
    if (a.empty() || b.empty())
        return false;
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

Box FitInside(const Box& given, const Box& within)
{
    const Box window = Bounded(given);
    const Box area = Bounded(within);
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

Box CentredOver(const Box& anchor, const Box& area, int wide, int high)
{
    const Box around = Bounded(anchor.empty() ? area : anchor);
    const int width = Within(wide);
    const int height = Within(high);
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
    : m_area(Bounded(area)), m_main(Bounded(main)), m_mainOnTop(mainOnTop && !m_main.empty()), m_onTop(std::move(onTop))
{
    for (Box& top : m_onTop)
        top = Bounded(top);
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
    const int64_t width = fitted.width();
    const int64_t height = fitted.height();
    // A free place, slid left and then up until it meets a window or the
    // area's edge, stays free: the edges of the windows and of the area
    // (and the wanted place itself) are the only coordinates to try.
    std::vector<int64_t> xs{fitted.left};
    std::vector<int64_t> ys{fitted.top};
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
    // The fitted rectangle is no larger than the area, so a place moved
    // inside it keeps its size, and each coordinate is moved on its own.
    const Coordinates columns = Distinct(xs, m_area, m_area.left, m_area.right - width);
    const Coordinates rows = Distinct(ys, m_area, m_area.top, m_area.bottom - height);

    // Of two places equally near, the one tried first wins. Places that keep
    // one of the wanted coordinates are tried first (straight beside a
    // window): those at the wanted height, then those at the wanted
    // column, then every column with every row, each in the order the
    // coordinates were gathered.
    const int64_t columnCount = int64_t(xs.size());
    const int64_t rowCount = int64_t(ys.size());
    auto turn = [&](const Coordinate& column, const Coordinate& row) {
        if (row.value == fitted.top)
            return column.first;
        if (column.value == fitted.left)
            return columnCount + row.first;
        return columnCount + rowCount + column.first * rowCount + row.first;
    };

    // What may cover the place, by left edge.
    std::vector<Box> covering;
    covering.reserve(m_onTop.size() + 1);
    if (withMain && !m_main.empty())
        covering.push_back(m_main);
    for (const Box& top : m_onTop)
        if (!top.empty())
            covering.push_back(top);
    std::sort(covering.begin(), covering.end(), [](const Box& a, const Box& b) { return a.left < b.left; });

    // The rows nearest the wanted one first: once a row lies farther than
    // the best place found, no place in it or after it is nearer.
    std::vector<const Coordinate*> byRowDistance;
    for (const Coordinate& row : rows)
        byRowDistance.push_back(&row);
    std::stable_sort(byRowDistance.begin(), byRowDistance.end(), [&](const Coordinate* a, const Coordinate* b) {
        return std::llabs(a->value - fitted.top) < std::llabs(b->value - fitted.top);
    });

    bool have = false;
    int64_t bestDistance = 0, bestTurn = 0, bestLeft = 0, bestTop = 0;
    std::vector<std::pair<int64_t, int64_t>> blocked;   // left edges a window in the row covers, first to last
    for (const Coordinate* row : byRowDistance) {
        const int64_t top = row->value;
        if (have && std::llabs(top - fitted.top) > bestDistance)
            break;
        // The windows level with a place at this row keep its left edge out
        // of (window.left - width, window.right); overlapping stretches
        // are joined.
        blocked.clear();
        for (const Box& window : covering) {
            if (!(window.top < top + height && top < window.bottom))
                continue;
            const int64_t from = window.left - width + 1, to = window.right - 1;
            if (!blocked.empty() && from <= blocked.back().second + 1)
                blocked.back().second = std::max(blocked.back().second, to);
            else
                blocked.emplace_back(from, to);
        }
        auto stretch = blocked.begin();
        for (const Coordinate& column : columns) {
            while (stretch != blocked.end() && stretch->second < column.value)
                ++stretch;
            if (stretch != blocked.end() && stretch->first <= column.value)
                continue;
            const int64_t distance = std::llabs(column.value - fitted.left) + std::llabs(top - fitted.top);
            const int64_t order = turn(column, *row);
            if (!have || distance < bestDistance || (distance == bestDistance && order < bestTurn)) {
                have = true;
                bestDistance = distance;
                bestTurn = order;
                bestLeft = column.value;
                bestTop = top;
            }
        }
    }
    if (have)
        found = Box{int(bestLeft), int(bestTop), int(bestLeft + width), int(bestTop + height)};
    return have;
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

SightPlacement Cascade(const SightRule& rule, const Box& start, const std::optional<Box>& last, int step,
                       Standing standing)
{
    const SightPlacement first = rule.Place(start, standing);
    if (!last || step <= 0)
        return first;
    const auto at = [&](int64_t left, int64_t top) {
        const int x = int(std::clamp<int64_t>(left, -kReach, kReach));
        const int y = int(std::clamp<int64_t>(top, -kReach, kReach));
        return rule.Place(Box{x, y, x + start.width(), y + start.height()}, standing);
    };
    // On down the diagonal: a step right and a step down, as far as the
    // rule keeps it on the diagonal (the work area's edge or a window on top
    // takes it off).
    const SightPlacement next = at(int64_t(last->left) + step, int64_t(last->top) + step);
    const int64_t right = int64_t(next.rect.left) - last->left;
    const int64_t down = int64_t(next.rect.top) - last->top;
    if (right > 0 && right == down)
        return next;
    // A new diagonal, a step right of the one the last window stands on,
    // from the top the first one starts at; past the last diagonal the
    // area's right edge leaves room for, back at the start.
    const int64_t diagonal = int64_t(last->left) - (int64_t(last->top) - first.rect.top);
    const SightPlacement beside = at(diagonal + step, first.rect.top);
    return beside.rect.left > diagonal ? beside : first;
}

SightPlacement SightRule::PlaceBox(const Box& owner, int width, int height) const
{
    // A box of the main window's own stands over it, wherever the other
    // windows stand: the window manager keeps a window above the one it
    // belongs to, and there it is where the user looks. Another window on
    // top (another user's client) beside or over the main window moves it
    // only within the main window's frame, to the nearest place there that
    // one leaves free; with no such place it stays centred over the main
    // window, above every window on top. A box moved off its main window
    // (below it, beside it) reads as another window's.
    if (!m_main.empty() && Bounded(owner) == m_main) {
        const Box centred = FitInside(CentredOver(m_main, m_area, width, height), m_area);
        SightPlacement placed{centred, true, m_mainOnTop};
        if (Free(centred, false))
            return placed;
        const Box over{std::max(m_main.left, m_area.left), std::max(m_main.top, m_area.top),
                       std::min(m_main.right, m_area.right), std::min(m_main.bottom, m_area.bottom)};
        Box found;
        if (!m_area.empty() && centred.width() <= over.width() && centred.height() <= over.height() &&
            SightRule(over, Box{}, false, m_onTop).NearestFree(centred, false, found))
            return {found, true, m_mainOnTop};
        return {centred, false, true};
    }
    SightPlacement placed = Place(CentredOver(owner.empty() ? m_main : owner, m_area, width, height),
                                  Standing::WithMainWindow);
    placed.above = placed.above || !placed.clear;
    return placed;
}

} // namespace windowplace
