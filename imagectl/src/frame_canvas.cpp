/*
 * Keeps an animation's pixels in one block of memory that covers only the union of the given
 * rectangles. reset has build turn the rectangles into bands of rows, each with its sorted,
 * separate column runs, then weighs that layout against the plain bounding rectangle and
 * allocates. Drawing, filling, copying and painting go through forEachPiece, which cuts a
 * rectangle into the parts that are kept and hands each over with its band and run, from which the
 * pixel's place in memory follows. Pixels are stored premultiplied, and colours are converted on
 * the way in and out.
 */
#include "frame_canvas.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

namespace pictel {

void FrameCanvas::clear()
{
    m_bands.clear();
    m_runs.clear();
    m_pixels.clear();
    m_bounds = QRect();
}

// Sweeps the rectangles from top to bottom: between two of their top or
// bottom edges the same rectangles cross every row, so those rows keep the
// same runs. The work is the rectangles' rows at most, as is the number of
// runs made.
bool FrameCanvas::build(const std::vector<QRect>& rects)
{
    struct Edge {
        int32_t y;
        bool opens;
        int32_t left;
        int32_t right;
    };
    // Ordered by top, left, width and height, so that equal rectangles become neighbours and are
    // dropped; frames often share one rectangle.
    std::vector<std::tuple<int, int, int, int>> unique;
    for (const QRect& rect : rects)
        if (!rect.isEmpty())
            unique.emplace_back(rect.top(), rect.left(), rect.width(), rect.height());
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    if (unique.empty())
        return false;

    std::vector<Edge> edges;
    edges.reserve(unique.size() * 2);
    for (const auto& [top, left, width, height] : unique) {
        // Right and bottom are exclusive here, which is why they come from width and height:
        // QRect::right() and bottom() are one less.
        edges.push_back({top, true, left, left + width});
        edges.push_back({top + height, false, left, left + width});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y < b.y; });

    // A multiset, because rectangles of different rows can have the same columns. Erasing through
    // find removes one entry and leaves the others open.
    std::multiset<std::pair<int32_t, int32_t>> active;
    std::vector<Run> runs;
    for (size_t i = 0; i < edges.size();) {
        const int32_t y = edges[i].y;
        // All edges of a row are applied before the active spans are looked at, so the order of
        // edges within one row does not matter.
        for (; i < edges.size() && edges[i].y == y; ++i) {
            const std::pair<int32_t, int32_t> span(edges[i].left, edges[i].right);
            if (edges[i].opens)
                active.insert(span);
            else
                active.erase(active.find(span));
        }
        // No active span means a gap between rectangles, which gets no band.
        if (active.empty() || i == edges.size())
            continue;
        runs.clear();
        // The spans come sorted by left edge, so one pass merges those that overlap or touch:
        // [0,10), [10,20) and [30,40) become [0,20) and [30,40).
        for (const auto& [left, right] : active) {
            if (!runs.empty() && left <= runs.back().right)
                runs.back().right = std::max(runs.back().right, right);
            else
                runs.push_back({left, right, 0});
        }
        const int32_t next = edges[i].y;
        // The last band's runs are the tail of m_runs. If they equal the new ones and no gap lies
        // between, the band grows instead of a new one starting: rows 0 to 10 and 10 to 20 of the
        // same columns become one band.
        if (!m_bands.empty() && m_bands.back().bottom == y
            && std::equal(runs.begin(), runs.end(), m_runs.begin() + static_cast<ptrdiff_t>(m_bands.back().firstRun),
                          m_runs.end())) {
            m_bands.back().bottom = next;
            continue;
        }
        Band band;
        band.top = y;
        band.bottom = next;
        band.firstRun = m_runs.size();
        band.runCount = runs.size();
        // Gaps between runs take no memory: runs [0,20) and [30,40) start at columns 0 and 20 of a
        // row of 30 pixels.
        for (Run& run : runs) {
            run.column = band.rowPixels;
            band.rowPixels += run.right - run.left;
        }
        m_runs.insert(m_runs.end(), runs.begin(), runs.end());
        m_bands.push_back(band);
    }

    // Offsets wait until the sweep is over, since a band's height can still grow during it. After
    // a band of 10 rows of 30 pixels the next one starts at 300.
    int64_t offset = 0;
    int32_t left = m_runs.front().left, right = m_runs.front().right;
    for (Band& band : m_bands) {
        band.offset = offset;
        offset += int64_t(band.bottom - band.top) * band.rowPixels;
        left = std::min(left, m_runs[band.firstRun].left);
        right = std::max(right, m_runs[band.firstRun + band.runCount - 1].right);
    }
    m_bounds = QRect(left, m_bands.front().top, right - left, m_bands.back().bottom - m_bands.front().top);
    return true;
}

// The canvas is emptied first, as build appends to what is there. On failure it is left empty. The
// run limit is the budget divided by kRunCost but at least 1, so a small budget still admits a
// single rectangle.
bool FrameCanvas::reset(const std::vector<QRect>& rects, QRgb colour, int64_t budget)
{
    clear();
    if (!build(rects))
        return false;
    auto kept = [this] {
        int64_t pixels = 0;
        for (const Band& band : m_bands)
            pixels += int64_t(band.bottom - band.top) * band.rowPixels;
        return pixels;
    };
    const int64_t box = int64_t(m_bounds.width()) * m_bounds.height();
    // In a box of 100 x 100, 20 runs holding 5000 pixels weigh 5000 + 20480 = 25480 against 10000
    // + 1024 = 11024, so the box is kept. Two 10 x 10 corners weigh only 200 + 2048 = 2248 and
    // stay a union.
    if (box <= budget && box + kRunCost < kept() + kRunCost * static_cast<int64_t>(m_runs.size())) {
        // Copied because clear() resets m_bounds.
        const QRect bounds = m_bounds;
        clear();
        build({bounds});
    }
    // The runs are bounded as the pixels are: a picture whose union is cut
    // into more runs than that, and whose bounding rectangle is over the
    // budget as well, is not shown.
    if (kept() > budget || static_cast<int64_t>(m_runs.size()) > std::max<int64_t>(budget / kRunCost, 1)) {
        clear();
        return false;
    }
    return allocate(colour);
}

// Needs the bands of a successful build. The last band's offset plus its own pixels is the total.
bool FrameCanvas::allocate(QRgb colour)
{
    const Band& last = m_bands.back();
    if (!m_pixels.assign(static_cast<size_t>(last.offset + int64_t(last.bottom - last.top) * last.rowPixels),
                         qPremultiply(colour))) {
        clear();
        return false;
    }
    return true;
}

// Visits the kept parts of `rect` from top to bottom and left to right. Bands and runs are sorted
// and do not overlap, so binary search finds the first of each and no pixel is visited twice.
template <typename Visit> void FrameCanvas::forEachPiece(const QRect& rect, Visit&& visit) const
{
    if (rect.isEmpty())
        return;
    const int32_t top = rect.top(), bottom = rect.top() + rect.height();
    const int32_t left = rect.left(), right = rect.left() + rect.width();
    auto band = std::upper_bound(m_bands.begin(), m_bands.end(), top,
                                 [](int32_t y, const Band& b) { return y < b.bottom; });
    for (; band != m_bands.end() && band->top < bottom; ++band) {
        const auto first = m_runs.begin() + static_cast<ptrdiff_t>(band->firstRun);
        const auto last = first + static_cast<ptrdiff_t>(band->runCount);
        auto run = std::upper_bound(first, last, left, [](int32_t x, const Run& r) { return x < r.right; });
        for (; run != last && run->left < right; ++run) {
            // QRect's two-point constructor takes an inclusive bottom right corner, hence the - 1.
            const QRect piece(QPoint(std::max(left, run->left), std::max(top, band->top)),
                              QPoint(std::min(right, run->right) - 1, std::min(bottom, band->bottom) - 1));
            visit(*band, *run, piece);
        }
    }
}

// The line step is the band's whole row, not the piece's width, so the image skips the pixels of
// neighbouring runs. It owns nothing and must not outlive the current m_pixels.
QImage FrameCanvas::view(const Band& band, const Run& run, const QRect& piece)
{
    return QImage(reinterpret_cast<uchar*>(m_pixels.data() + at(band, run, piece.left(), piece.top())),
                  piece.width(), piece.height(), qsizetype(band.rowPixels) * 4, QImage::Format_ARGB32_Premultiplied);
}

QImage FrameCanvas::view(const Band& band, const Run& run, const QRect& piece) const
{
    return QImage(reinterpret_cast<const uchar*>(m_pixels.data() + at(band, run, piece.left(), piece.top())),
                  piece.width(), piece.height(), qsizetype(band.rowPixels) * 4, QImage::Format_ARGB32_Premultiplied);
}

// Comparing areas is enough because the pieces are disjoint: 60 of 100 pixels covered means part
// of the rectangle is not kept. An empty rectangle is not contained.
bool FrameCanvas::contains(const QRect& rect) const
{
    int64_t covered = 0;
    forEachPiece(rect, [&covered](const Band&, const Run&, const QRect& piece) {
        covered += int64_t(piece.width()) * piece.height();
    });
    return !rect.isEmpty() && covered == int64_t(rect.width()) * rect.height();
}

QRgb FrameCanvas::pixel(int x, int y) const
{
    QRgb value = 0;
    forEachPiece(QRect(x, y, 1, 1), [&](const Band& band, const Run& run, const QRect&) {
        value = qUnpremultiply(m_pixels.data()[at(band, run, x, y)]);
    });
    return value;
}

void FrameCanvas::fill(QRgb colour) { std::fill_n(m_pixels.data(), m_pixels.size(), qPremultiply(colour)); }

// Overwrites without blending, one row at a time, since rows of a piece are apart in memory.
void FrameCanvas::fillRect(const QRect& rect, QRgb colour)
{
    const QRgb value = qPremultiply(colour);
    forEachPiece(rect, [&](const Band& band, const Run& run, const QRect& piece) {
        for (int y = piece.top(); y <= piece.bottom(); ++y)
            std::fill_n(m_pixels.data() + at(band, run, piece.left(), y), piece.width(), value);
    });
}

void FrameCanvas::drawImage(const QPoint& at, const QImage& image, QPainter::CompositionMode mode)
{
    forEachPiece(QRect(at, image.size()), [&](const Band& band, const Run& run, const QRect& piece) {
        QImage target = view(band, run, piece);
        // Declared after `target` so that it is destroyed first, as a painter must end before its
        // device goes.
        QPainter painter(&target);
        painter.setCompositionMode(mode);
        // The view starts at the piece's corner, so only the source is shifted: with the image at
        // (5,5), a piece at (8,5) reads from (3,0).
        painter.drawImage(QPoint(0, 0), image, piece.translated(-at));
    });
}

QImage FrameCanvas::copy(const QRect& rect) const
{
    QImage out(rect.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    // A new QImage is uninitialised, and the pieces need not cover it.
    out.fill(0);
    forEachPiece(rect, [&](const Band& band, const Run& run, const QRect& piece) {
        for (int y = piece.top(); y <= piece.bottom(); ++y)
            std::memcpy(out.scanLine(y - rect.top()) + (piece.left() - rect.left()) * 4,
                        m_pixels.data() + at(band, run, piece.left(), y), size_t(piece.width()) * 4);
    });
    return out;
}

void FrameCanvas::paint(QPainter& painter, const QRect& area, const QPoint& origin) const
{
    forEachPiece(area, [&](const Band& band, const Run& run, const QRect& piece) {
        // Canvas point (x, y) lands on `origin` + (x, y). Places not kept are left as the
        // painter's device has them.
        painter.drawImage(origin + piece.topLeft(), view(band, run, piece));
    });
}

} // namespace pictel
