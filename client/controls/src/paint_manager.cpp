/*
 * Paints small pixel shapes, gradients, frames and dotted focus outlines using nothing but solid
 * fillRect calls. Shapes are text pictures in a constant table: GetGlyph picks one by number and
 * DrawGlyph copies it to the painter pixel by pixel. GradientBands works out a gradient as a list
 * of coloured bands without touching a painter, and FillGradientRect then fills them. Apart from
 * the one manager object that PaintManager hands out, nothing here outlives a call.
 */
#include "controls/paint_manager.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <array>

namespace {

// In all these pictures a string is one pixel row, top row first; X is painted and any other
// character leaves the background alone.
constexpr const char* kDropDown[] = {"XXXXXXX", "-XXXXX-", "--XXX--", "---X---"};
constexpr const char* kCheck[] = {"-------------X-", "------------XXX", "-----------XXXX", "----------XXXX-",
                                  "---------XXXX--", "---X----XXXX---", "--XXX--XXXX----", "-XXXX-XXXX-----",
                                  "X-XXXXXXX------", "---XXXXX-------", "----XXX--------"};
constexpr const char* kChevronRight[] = {"XX----", "XXX---", "-XXX--", "--XXX-", "---XXX",
                                         "--XXX-", "-XXX--", "XXX---", "XX----"};
constexpr const char* kChevronDown[] = {"XX-----XX", "XXX---XXX", "-XXX-XXX-", "--XXXXX--", "---XXX---", "----X----"};
constexpr const char* kDoubleDown[] = {"X-------X", "XX-----XX", "-XX---XX-", "--XX-XX--", "X--XXX--X",
                                       "XX--X--XX", "-XX---XX-", "--XX-XX--", "---XXX---", "----X----"};
constexpr const char* kDoubleUp[] = {"----X----", "---XXX---", "--XX-XX--", "-XX---XX-", "XX--X--XX",
                                     "X--XXX--X", "--XX-XX--", "-XX---XX-", "XX-----XX", "X-------X"};
constexpr const char* kBoldCross[] = {"XX-----XX", "XXX---XXX", "-XXX-XXX-", "--XXXXX--", "---XXX---",
                                      "--XXXXX--", "-XXX-XXX-", "XXX---XXX", "XX-----XX"};
constexpr const char* kSmallCross[] = {"XX----XX", "XXX--XXX", "-XXXXXX-", "--XXXX--",
                                       "--XXXX--", "-XXXXXX-", "XXX--XXX", "XX----XX"};
constexpr const char* kMinimise[] = {"---------", "---------", "---------", "---------", "---------",
                                     "XXXXXXXXX", "XXXXXXXXX", "---------", "---------"};
constexpr const char* kMaximise[] = {"XXXXXXXXX", "XXXXXXXXX", "X-------X", "X-------X", "X-------X",
                                     "X-------X", "X-------X", "X-------X", "XXXXXXXXX"};
constexpr const char* kRestore[] = {"--XXXXXXX", "--XXXXXXX", "--X-----X", "XXXXXXX-X", "XXXXXXX-X",
                                    "X-----X-X", "X-----XXX", "X-----X--", "XXXXXXX--"};

// The position in this table is the glyph number, and entry 0 is empty. The height must not exceed
// the number of strings, because DrawGlyph trusts it. A new entry also needs a larger array size
// and a higher limit in GetGlyph.
const std::array<Glyph, 12> kGlyphs = {{
    {},
    {7, 4, 2, kDropDown},
    {15, 11, 2, kCheck},
    {6, 9, 2, kChevronRight},
    {9, 6, 2, kChevronDown},
    {9, 10, 2, kDoubleDown},
    {9, 10, 2, kDoubleUp},
    {9, 9, 2, kBoldCross},
    {8, 8, 2, kSmallCross},
    {9, 9, 2, kMinimise},
    {9, 9, 2, kMaximise},
    {9, 9, 2, kRestore},
}};

// Rounded a * b / c for the non-negative values of the band rule.
int mulDiv(int a, int b, int c) { return static_cast<int>((int64_t{a} * b + c / 2) / c); }

} // namespace

const Glyph& GetGlyph(int id)
{
    // Unknown numbers, negatives included, give the empty entry, for which DrawGlyph paints
    // nothing.
    return id >= 1 && id <= 11 ? kGlyphs[static_cast<size_t>(id)] : kGlyphs[0];
}

void CVisPaintManager::DrawGlyph(QPainter& dc, int x, int y, const Glyph& glyph, const QColor& colour)
{
    if (glyph.width <= 0 || glyph.height <= 0 || !glyph.rows)
        return;
    for (int row = 0; row < glyph.height; ++row) {
        const char* pixels = glyph.rows[row];
        // Testing for the terminating zero ends a row that is shorter than the stated width.
        for (int column = 0; column < glyph.width && pixels[column]; ++column) {
            if (pixels[column] == 'X')
                dc.fillRect(x + column, y + row, 1, 1, colour);
        }
    }
}

CVisPaintManager& PaintManager()
{
    static CVisPaintManager manager;
    return manager;
}

// Cuts the rows from top up to, but not including, bottom into touching bands, listed from the
// bottom upwards. For 0 to 100 at depth 8, n is 25 and the bands are 99-100, 95-99 and so on,
// ending with 0-7.
std::vector<GradientBand> GradientBands(int top, int bottom, const QColor& bottomColour, const QColor& topColour,
                                        int displayDepth)
{
    std::vector<GradientBand> bands;
    if (top >= bottom)
        return bands;
    const int h = bottom - top;
    int n = std::min(h, 256);
    // Up to 8 bits of depth, bands thinner than 4 rows are avoided by using a quarter of the
    // height as the count. A height under 4 then gives n = 0 and no bands.
    if (displayDepth <= 8 && h / n < 4)
        n = h / 4;
    if (n == 0)
        return bands;
    // The weights start at pure bottomColour and stop one step short of topColour: from 0 to 255
    // with n = 10, the last value is 229.
    const auto mix = [n](int a, int b, int i) {
        return static_cast<int>((static_cast<unsigned>(a) * static_cast<unsigned>(n - i) +
                                 static_cast<unsigned>(b) * static_cast<unsigned>(i)) /
                                static_cast<unsigned>(n));
    };
    int previousTop = bottom;
    for (int i = 0; i < n; ++i) {
        // The last band is stretched to top because the rounded step stops short: with h = 100 and
        // n = 25 it would leave three rows bare.
        const int bandTop = i == n - 1 ? top : bottom - mulDiv(i, h, n) - 1;
        if (bandTop >= previousTop)
            break;
        bands.push_back({bandTop, previousTop,
                         QColor(mix(bottomColour.red(), topColour.red(), i),
                                mix(bottomColour.green(), topColour.green(), i),
                                mix(bottomColour.blue(), topColour.blue(), i))});
        previousTop = bandTop;
    }
    return bands;
}

void FillGradientRect(QPainter& dc, const QRect& rect, const QColor& bottomColour, const QColor& topColour)
{
    if (rect.width() <= 0)
        return;
    const int depth = dc.device() ? dc.device()->depth() : 32;
    // The bottom edge must be exclusive here, so it is top plus height; QRect::bottom() is one
    // less.
    for (const GradientBand& band :
         GradientBands(rect.top(), rect.top() + rect.height(), bottomColour, topColour, depth))
        dc.fillRect(QRect(rect.left(), band.top, rect.width(), band.bottom - band.top), band.colour);
}

void FrameRect(QPainter& dc, const QRect& rect, const QColor& colour)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    // QRect's right() and bottom() name the last pixels inside, so all four lines stay within the
    // rectangle.
    dc.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), colour);
    dc.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), colour);
    dc.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), colour);
    dc.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), colour);
}

void DrawFocusRect(QPainter& dc, const QRect& rect, const QColor& colour)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    // Dots fall on every second pixel counted from the top left corner. With an even width this
    // loop misses the right-hand corner, which the vertical loop then fills.
    for (int x = rect.left(); x <= rect.right(); x += 2) {
        dc.fillRect(x, rect.top(), 1, 1, colour);
        dc.fillRect(x, rect.bottom(), 1, 1, colour);
    }
    for (int y = rect.top(); y <= rect.bottom(); y += 2) {
        dc.fillRect(rect.left(), y, 1, 1, colour);
        dc.fillRect(rect.right(), y, 1, 1, colour);
    }
}
