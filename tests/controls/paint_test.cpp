/*
 * Glyph drawing and gradient fills are checked by painting into small white images in memory and
 * comparing pixels. The painter lives in an inner block, so it has finished with the image before
 * any pixel is read. The rule that splits a height into colour bands is tested first on plain
 * numbers, then through a real fill.
 */
#include "controls_support.h"

#include "controls/paint_manager.h"

#include <QImage>
#include <QPainter>

using namespace controlstest;

namespace {

QImage Canvas(int w, int h)
{
    // A new QImage has undefined contents, so the fill is what gives the "untouched" checks a
    // known colour. In this format pixel() reports full alpha, which lets results compare equal to
    // qRgb() values.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// The glyph as rows of 'X' and '-', read back from the pixels.
std::vector<std::string> Read(const QImage& image, QRect area, QRgb set)
{
    std::vector<std::string> rows;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        std::string row;
        for (int x = area.left(); x <= area.right(); ++x)
            row += image.pixel(x, y) == set ? 'X' : '-';
        rows.push_back(row);
    }
    return rows;
}

TEST(PaintManager, DrawsEveryGlyphPixelForPixelAtItsOffset)
{
    for (int id = 1; id <= 11; ++id) {
        const Glyph& glyph = GetGlyph(id);
        // An unknown id gives a glyph of width 0, so the test stops here before it reads any rows.
        ASSERT_GT(glyph.width, 0) << id;
        // With the offset (3, 2), the 6 extra pixels leave a margin of 3 left and right, 2 above
        // and 4 below, so paint spilling over any side is counted.
        QImage image = Canvas(glyph.width + 6, glyph.height + 6);
        {
            QPainter dc(&image);
            PaintManager().DrawGlyph(dc, 3, 2, glyph, QColor(10, 20, 30));
        }
        const auto rows = Read(image, QRect(3, 2, glyph.width, glyph.height), qRgb(10, 20, 30));
        for (int r = 0; r < glyph.height; ++r)
            EXPECT_EQ(rows[static_cast<size_t>(r)], std::string(glyph.rows[r])) << "glyph " << id << " row " << r;
        // Nothing outside the glyph's rectangle.
        int outside = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (!QRect(3, 2, glyph.width, glyph.height).contains(x, y) && image.pixel(x, y) != qRgb(255, 255, 255))
                    ++outside;
        EXPECT_EQ(outside, 0) << id;
    }
    EXPECT_EQ(GetGlyph(1).width, 7);
    EXPECT_EQ(GetGlyph(1).height, 4);
    EXPECT_EQ(GetGlyph(2).width, 15);
    EXPECT_EQ(GetGlyph(7).height, 9);
    EXPECT_EQ(GetGlyph(0).width, 0) << "unknown ids give the empty glyph";
}

TEST(PaintManager, ZeroSizeGlyphDrawsNothing)
{
    // Both rows hold ink while one dimension is 0, so code that trusted only the other dimension
    // would leave marks.
    static const char* const rows[] = {"XXX", "XXX"};
    for (Glyph glyph : {Glyph{0, 2, 2, rows}, Glyph{3, 0, 2, rows}}) {
        QImage image = Canvas(8, 8);
        {
            QPainter dc(&image);
            PaintManager().DrawGlyph(dc, 1, 1, glyph, Qt::black);
        }
        EXPECT_EQ(image, Canvas(8, 8));
    }
}

TEST(Gradient, BandRuleOnTrueColourAndEightBitDisplays)
{
    struct Row {
        const char* what;
        int height;
        int depth;
        size_t bands;
        int firstBandRows;
    } rows[] = {
        {"10 px, true colour: a band per row", 10, 32, 10, 1},
        {"10 px, 8 bits: bands of at least 4 rows", 10, 8, 2, 1},
        {"3 px, 8 bits: no band at all", 3, 8, 0, 0},
        {"300 px: at most 256 bands", 300, 24, 256, 1},
        {"1 px", 1, 32, 1, 1},
        {"0 px", 0, 32, 0, 0},
    };
    for (const Row& row : rows) {
        // The top is 5 instead of 0, so a position mistaken for a height shows up: 10 px must run
        // from 5 to 15.
        const auto bands = GradientBands(5, 5 + row.height, QColor(0, 0, 0), QColor(200, 100, 50), row.depth);
        ASSERT_EQ(bands.size(), row.bands) << row.what;
        if (bands.empty())
            continue;
        EXPECT_EQ(bands.front().bottom, 5 + row.height) << row.what;
        EXPECT_EQ(bands.front().bottom - bands.front().top, row.firstBandRows) << row.what;
        EXPECT_EQ(bands.back().top, 5) << row.what << ": the last band reaches the top";
        EXPECT_EQ(bands.front().colour, QColor(0, 0, 0)) << row.what << ": band 0 has the bottom colour";
        // Bands run from the bottom up and their bottom is exclusive. Together with the checks of
        // both ends, this proves there is no gap and no overlap.
        for (size_t i = 1; i < bands.size(); ++i)
            EXPECT_EQ(bands[i].bottom, bands[i - 1].top) << row.what << ": bands touch";
    }
    // 8 bits, 10 px: band 1 is the mix half-way, covering the other 9 rows.
    const auto bands = GradientBands(0, 10, QColor(0, 0, 0), QColor(200, 100, 50), 8);
    EXPECT_EQ(bands[1].colour, QColor(100, 50, 25));
    EXPECT_EQ(bands[1].bottom - bands[1].top, 9);
}

TEST(Gradient, FillsOnlyTheRectangleFromBottomColourUp)
{
    QImage image = Canvas(6, 14);
    {
        QPainter dc(&image);
        // The rectangle covers x 1 to 4 and y 2 to 11. Ten rows give ten bands, so the top row is
        // band 9 and gets 250 * 9 / 10 = 225; the full top colour is not reached.
        FillGradientRect(dc, QRect(1, 2, 4, 10), QColor(0, 0, 0), QColor(250, 250, 250));
        FillGradientRect(dc, QRect(0, 0, 0, 5), Qt::red, Qt::red);   // empty: nothing
    }
    EXPECT_EQ(image.pixel(1, 11), qRgb(0, 0, 0)) << "bottom row in the bottom colour";
    EXPECT_EQ(image.pixel(4, 2), qRgb(225, 225, 225)) << "top row: 9/10 of the way";
    EXPECT_EQ(image.pixel(0, 5), qRgb(255, 255, 255)) << "left of the rectangle untouched";
    EXPECT_EQ(image.pixel(1, 12), qRgb(255, 255, 255)) << "below untouched";
    EXPECT_EQ(image.pixel(1, 1), qRgb(255, 255, 255)) << "above untouched";
}

} // namespace
