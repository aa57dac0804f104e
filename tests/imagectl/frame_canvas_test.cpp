#include "frame_canvas.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pictel;

namespace {

constexpr QRgb kFill = 0xFFF0F0F0;
// A pixel far from the others, so that the union is cheaper than its
// bounding rectangle and is what the canvas keeps.
const QRect kFarPixel(4000, 4000, 1, 1);
const QRect kArea(0, 0, 48, 48); // where the shapes below lie

// An image whose every pixel differs, with a transparent diagonal.
QImage pattern(const QSize& size, int seed)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, x == y ? 0u : qRgb((x * 7 + seed * 31) & 0xFF, (y * 13 + seed) & 0xFF, seed & 0xFF));
    return image;
}

} // namespace

// The canvas against a whole image of the same area: every operation gives
// the same pixels where the canvas keeps them, it keeps exactly the union of
// its rectangles, and painting it shows the same.
TEST(FrameCanvas, KeepsTheUnionAndActsOnItAsAWholeImageWould)
{
    pictel::test::ensureApp();
    struct Row {
        const char* what;
        std::vector<QRect> rects;
    } rows[] = {
        {"one rectangle", {QRect(3, 4, 10, 6)}},
        {"overlapping", {QRect(0, 0, 20, 10), QRect(10, 5, 20, 20)}},
        {"side by side", {QRect(0, 0, 10, 10), QRect(10, 0, 10, 10), QRect(0, 10, 20, 3)}},
        {"nested and repeated", {QRect(0, 0, 30, 30), QRect(5, 5, 4, 4), QRect(5, 5, 4, 4)}},
        {"a cross", {QRect(20, 0, 2, 40), QRect(0, 20, 40, 2)}},
        {"a comb", {QRect(0, 0, 40, 2), QRect(0, 2, 2, 30), QRect(10, 2, 2, 30), QRect(20, 2, 2, 30),
                    QRect(30, 2, 2, 30)}},
        {"a staircase", {QRect(0, 0, 8, 8), QRect(6, 6, 8, 8), QRect(12, 12, 8, 8), QRect(18, 18, 8, 8)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<QRect> rects = row.rects;
        rects.push_back(kFarPixel);
        FrameCanvas canvas;
        ASSERT_TRUE(canvas.reset(rects, kFill, int64_t(1) << 26));

        QImage reference(kArea.size(), QImage::Format_ARGB32_Premultiplied);
        reference.fill(kFill);
        std::vector<bool> inUnion(size_t(kArea.width() * kArea.height()), false);
        int64_t unionPixels = 1;
        for (const QRect& rect : row.rects)
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    if (!inUnion[size_t(y * kArea.width() + x)]) {
                        inUnion[size_t(y * kArea.width() + x)] = true;
                        ++unionPixels;
                    }
        EXPECT_EQ(canvas.pixelCount(), unionPixels);

        // Each rectangle drawn over, the first cleared, the last saved and
        // put back after the second is drawn again over it.
        int seed = 1;
        for (const QRect& rect : row.rects) {
            const QImage image = pattern(rect.size(), seed++);
            canvas.drawImage(rect.topLeft(), image, QPainter::CompositionMode_SourceOver);
            QPainter(&reference).drawImage(rect.topLeft(), image);
        }
        canvas.fillRect(row.rects.front(), 0xFFFFFFFF);
        QPainter(&reference).fillRect(row.rects.front(), Qt::white);
        const QRect last = row.rects.back();
        const QImage saved = canvas.copy(last);
        EXPECT_EQ(saved, reference.copy(last));
        if (row.rects.size() > 1) {
            const QRect second = row.rects[1];
            const QImage image = pattern(second.size(), 99);
            canvas.drawImage(second.topLeft(), image, QPainter::CompositionMode_SourceOver);
            QPainter(&reference).drawImage(second.topLeft(), image);
        }
        canvas.drawImage(last.topLeft(), saved, QPainter::CompositionMode_Source);
        {
            QPainter painter(&reference);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(last.topLeft(), saved);
        }

        QImage painted(kArea.size(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(0xFF000000);
        {
            QPainter painter(&painted);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            canvas.paint(painter, kArea.adjusted(0, 0, 100, 100), QPoint(0, 0));
        }
        int mismatches = 0;
        for (int y = 0; y < kArea.height(); ++y)
            for (int x = 0; x < kArea.width(); ++x) {
                const bool kept = inUnion[size_t(y * kArea.width() + x)];
                if (canvas.contains(x, y) != kept
                    || (kept && (canvas.pixel(x, y) != reference.pixel(x, y)
                                 || painted.pixel(x, y) != reference.pixel(x, y)))
                    || (!kept && painted.pixel(x, y) != 0xFF000000u))
                    ++mismatches;
            }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(canvas.pixel(kFarPixel.left(), kFarPixel.top()), kFill);
        EXPECT_TRUE(canvas.contains(row.rects.front()));
        EXPECT_FALSE(canvas.contains(QRect(0, 0, 4001, 4001)));
        QRect all = kFarPixel;
        for (const QRect& rect : row.rects)
            all |= rect;
        EXPECT_EQ(canvas.bounds(), all);
    }
}

// Where the union is cut into runs that cost more than its bounding
// rectangle, the rectangle is kept; past the budget nothing is.
TEST(FrameCanvas, KeepsTheCheaperOfUnionAndRectangleWithinTheBudget)
{
    struct Row {
        const char* what;
        std::vector<QRect> rects;
        int64_t budget;
        bool kept;
        int64_t pixels;
    } rows[] = {
        {"close together: the rectangle", {QRect(0, 0, 4, 4), QRect(10, 10, 4, 4)}, 1 << 20, true, 14 * 14},
        {"far apart: the union", {QRect(0, 0, 4, 4), QRect(4000, 4000, 4, 4)}, 1 << 26, true, 32},
        {"far apart, rectangle over the budget: the union", {QRect(0, 0, 4, 4), QRect(16000, 12000, 4, 4)},
         1 << 20, true, 32},
        {"exactly the budget", {QRect(0, 0, 8, 8)}, 64, true, 64},
        {"one past the budget", {QRect(0, 0, 8, 8)}, 63, false, 0},
        {"nothing to keep", {QRect()}, 64, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FrameCanvas canvas;
        EXPECT_EQ(canvas.reset(row.rects, kFill, row.budget), row.kept);
        EXPECT_EQ(canvas.pixelCount(), row.pixels);
        EXPECT_EQ(canvas.isNull(), !row.kept);
    }

    // A grid of lines, each its own run in every band the others cut, whose
    // bounding rectangle is over the budget: too many runs to be worth it.
    std::vector<QRect> grid;
    for (int i = 0; i < 300; ++i) {
        grid.push_back(QRect(i * 50, 0, 1, 16000));
        grid.push_back(QRect(0, i * 50, 16000, 1));
    }
    FrameCanvas canvas;
    EXPECT_FALSE(canvas.reset(grid, kFill, int64_t(1) << 26));
}
