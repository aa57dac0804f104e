// The back buffer of an animation: pixels kept only where its frames draw,
// on the union of their rectangles, so that a few small frames far apart on a
// large screen cost their own pixels and not the area between them.
// Owner thread only.
#pragma once

#include "mapped_pixels.h"

#include <QImage>
#include <QPainter>
#include <QRect>

#include <cstdint>
#include <vector>

namespace pictel {

class FrameCanvas {
public:
    // What one run of kept pixels is taken to cost, in pixels, when weighing
    // a fragmented union against its bounding rectangle: each run is one
    // more painter call, which costs about as much as copying a thousand
    // pixels, for every draw, disposal and paint that crosses it.
    static constexpr int64_t kRunCost = 1024;

    // Keeps the union of `rects` (or their bounding rectangle, where the
    // union is cut into so many runs that the rectangle costs less), every
    // pixel `colour`. False, and empty, where that costs more than `budget`.
    bool reset(const std::vector<QRect>& rects, QRgb colour, int64_t budget);
    void clear();

    bool isNull() const { return m_pixels.empty(); }
    // The smallest rectangle holding every kept pixel.
    QRect bounds() const { return m_bounds; }
    int64_t pixelCount() const { return static_cast<int64_t>(m_pixels.size()); }
    size_t runCount() const { return m_runs.size(); }
    // The pixels and runs held, weighed as the budget counts them.
    int64_t cost() const { return pixelCount() + kRunCost * static_cast<int64_t>(runCount()); }
    // Whether every pixel of `rect` is kept.
    bool contains(const QRect& rect) const;
    bool contains(int x, int y) const { return contains(QRect(x, y, 1, 1)); }
    // The kept pixel at (x, y), not premultiplied (as QImage::pixel); 0 for
    // one not kept.
    QRgb pixel(int x, int y) const;

    // These touch only the kept pixels of their rectangle.
    void fill(QRgb colour);
    void fillRect(const QRect& rect, QRgb colour);
    void drawImage(const QPoint& at, const QImage& image, QPainter::CompositionMode mode);
    // The pixels of `rect`, transparent where not kept.
    QImage copy(const QRect& rect) const;
    // Paints the kept pixels of `area` with `painter`, (0, 0) of the canvas at `origin`.
    void paint(QPainter& painter, const QRect& area, const QPoint& origin) const;

private:
    // Rows [top, bottom) that keep the same runs; a row's pixels lie
    // together, run after run, and the band's rows one after another.
    struct Band {
        int32_t top = 0;
        int32_t bottom = 0;
        int32_t rowPixels = 0;
        int64_t offset = 0;
        size_t firstRun = 0;
        size_t runCount = 0;
    };
    // Columns [left, right) of a band; `column` is where they start in a row
    // of the band's pixels.
    struct Run {
        int32_t left = 0;
        int32_t right = 0;
        int32_t column = 0;
        bool operator==(const Run& other) const { return left == other.left && right == other.right; }
    };

    bool build(const std::vector<QRect>& rects);
    bool allocate(QRgb colour);
    template <typename Visit> void forEachPiece(const QRect& rect, Visit&& visit) const;
    // The piece's pixels as an image sharing the canvas's memory.
    QImage view(const Band& band, const Run& run, const QRect& piece);
    QImage view(const Band& band, const Run& run, const QRect& piece) const;
    int64_t at(const Band& band, const Run& run, int x, int y) const
    {
        return band.offset + int64_t(y - band.top) * band.rowPixels + run.column + (x - run.left);
    }

    std::vector<Band> m_bands;
    std::vector<Run> m_runs;
    MappedPixels m_pixels; // premultiplied ARGB, a mapping of its own
    QRect m_bounds;
};

} // namespace pictel
