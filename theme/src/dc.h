// The drawing context a panel paints through: a QPainter on the host's
// image plus the text state (font, text colour) that panels select before
// drawing labels, as a device context carries it. Bitmaps are copied
// plainly (no blending) and clipped to their source, so a copy that asks for
// more than the bitmap holds leaves the rest of the target as it was.
// UI thread.
#pragma once

#include <cstdint>
#include <string>

#include <QFont>
#include <QImage>
#include <QPainter>

#include "theme/skeid.h"

namespace skeid {

// The largest width or height a panel is drawn at; the host's window sizes
// never come near it, and anything beyond is refused rather than looped over.
constexpr int kMaxSurfaceSide = 32767;
inline bool SaneSize(int64_t width, int64_t height)
{
    return width >= 0 && height >= 0 && width <= kMaxSurfaceSide && height <= kMaxSurfaceSide;
}

// COLORREF (red in the low byte) to a Qt colour.
inline QColor FromColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
// The target's pixel as a COLORREF; 0 outside the image.
uint32_t PixelColorRef(const QImage& image, int x, int y);

// The font labels use unless a panel picks another.
QFont DefaultGuiFont();
// Bold 12-pixel "宋体" of the window titles.
QFont TitleFont();

enum TextFlags {
    kTextLeft = 0,
    kTextHCenter = 1,
    kTextVCenter = 2,
    kTextEllipsis = 4,
};

// Lives for one drawing call. UI thread.
class Dc {
public:
    explicit Dc(QImage& target);
    Dc(const Dc&) = delete;
    Dc& operator=(const Dc&) = delete;

    QImage& image() { return m_image; }
    QPainter& painter() { return m_painter; }

    // Plain copy of w x h from (sx, sy) of `src` to (dx, dy).
    void blit(int dx, int dy, int w, int h, const QImage& src, int sx, int sy);
    // Right and bottom exclusive.
    void fill(int left, int top, int right, int bottom, uint32_t colorRef);
    // A 1-pixel line in a colour, end point excluded; horizontal or vertical.
    void line(int x1, int y1, int x2, int y2, uint32_t colorRef);
    // A picture blended at its own size.
    void drawImage(int x, int y, const QImage& image);

    void setTextColor(uint32_t colorRef) { m_textColor = colorRef; }
    uint32_t textColor() const { return m_textColor; }
    void setFont(const QFont& font) { m_font = font; }
    // Text with its top-left corner at (x, y).
    void textOut(int x, int y, const std::wstring& text);
    void drawText(const ThemeRect& rect, const std::wstring& text, int flags);
    int textWidth(const std::wstring& text) const;

private:
    QImage& m_image;
    QPainter m_painter;
    uint32_t m_textColor = 0;
    QFont m_font;
};

} // namespace skeid
