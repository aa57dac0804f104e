// The drawing foundation of the control library: one-bit glyphs drawn pixel
// by pixel in any colour, the vertical two-colour gradient, and the
// one-pixel frames that owner-drawn faces are built from.
#pragma once

#include <QColor>
#include <QRect>

#include <vector>

class QPainter;

// A one-bit picture: `rows` holds `height` strings of `width` characters,
// top row first; 'X' is a set pixel, anything else a clear one.
struct Glyph {
    int width = 0;
    int height = 0;
    int kind = 2;
    const char* const* rows = nullptr;
};

// The eleven glyphs every control may draw.
enum GlyphId {
    GLYPH_DROPDOWN = 1,        // 7 x 4 down-pointing triangle
    GLYPH_CHECK = 2,           // 15 x 11 check mark
    GLYPH_CHEVRON_RIGHT = 3,   // 6 x 9
    GLYPH_CHEVRON_DOWN = 4,    // 9 x 6
    GLYPH_DOUBLE_DOWN = 5,     // 9 x 10
    GLYPH_DOUBLE_UP = 6,       // 9 x 10
    GLYPH_BOLD_CROSS = 7,      // 9 x 9
    GLYPH_SMALL_CROSS = 8,     // 8 x 8
    GLYPH_MINIMISE = 9,        // 9 x 9
    GLYPH_MAXIMISE = 10,       // 9 x 9
    GLYPH_RESTORE = 11,        // 9 x 9
};

// The glyph of an id 1..11; an empty glyph for any other value.
const Glyph& GetGlyph(int id);

// Draws glyphs. One instance serves the whole process (PaintManager()).
// UI thread.
class CVisPaintManager {
public:
    virtual ~CVisPaintManager() = default;
    // Sets the glyph's set pixels with their top-left at (x, y); a glyph of
    // zero width or height draws nothing.
    virtual void DrawGlyph(QPainter& dc, int x, int y, const Glyph& glyph, const QColor& colour);
};

CVisPaintManager& PaintManager();

// One solid band of a gradient: rows [top, bottom).
struct GradientBand {
    int top = 0;
    int bottom = 0;
    QColor colour;
};

// The bands FillGradientRect paints over the rows [top, bottom): from the
// bottom up, band 0 in `bottomColour` and the top band nearest `topColour`,
// at most 256 of them; on a display of 8 bits or fewer each band is at
// least about 4 rows high. Empty when there is nothing to fill.
std::vector<GradientBand> GradientBands(int top, int bottom, const QColor& bottomColour, const QColor& topColour,
                                        int displayDepth);

// Fills `rect` with the vertical gradient; the display depth is the
// painter's device's.
void FillGradientRect(QPainter& dc, const QRect& rect, const QColor& bottomColour, const QColor& topColour);

// A one-pixel frame on the edges of `rect` (inside it).
void FrameRect(QPainter& dc, const QRect& rect, const QColor& colour);

// A dotted focus rectangle on the edges of `rect`, every other pixel set.
void DrawFocusRect(QPainter& dc, const QRect& rect, const QColor& colour = QColor(0, 0, 0));
