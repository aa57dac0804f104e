/*
 * Device-context style calls are turned into QPainter work on one borrowed image. Colours come in
 * as COLORREF values and are converted at the moment of drawing. The font and text colour are
 * plain fields until textOut or drawText hands them to the painter, so selecting them paints
 * nothing. Empty rectangles, null images and empty strings are dropped before the painter sees
 * them.
 */
#include "dc.h"

#include <QFontMetrics>
#include <QGuiApplication>

namespace skeid {

uint32_t PixelColorRef(const QImage& image, int x, int y)
{
    if (image.isNull() || !image.valid(x, y))
        return 0;
    // QRgb keeps red in the high colour byte, so the channels are repacked and alpha is dropped:
    // 0xFF0886C3 becomes 0x00C38608.
    const QRgb p = image.pixel(x, y);
    return uint32_t(qRed(p)) | (uint32_t(qGreen(p)) << 8) | (uint32_t(qBlue(p)) << 16);
}

QFont DefaultGuiFont()
{
    QFont font;
    font.setPixelSize(12);
    return font;
}

QFont TitleFont()
{
    QFont font(QString::fromWCharArray(L"宋体"));
    font.setPixelSize(12);
    font.setWeight(QFont::Bold);
    return font;
}

// The painter stays open on `target` for the whole life of the Dc, so the image must outlive it.
Dc::Dc(QImage& target) : m_image(target), m_painter(&target), m_font(DefaultGuiFont())
{
}

void Dc::blit(int dx, int dy, int w, int h, const QImage& src, int sx, int sy)
{
    if (src.isNull() || w <= 0 || h <= 0)
        return;
    // Clip the source rectangle to the bitmap and move the target with it.
    QRect source(sx, sy, w, h);
    // With sx = -2 and w = 10 on a bitmap 5 pixels wide, columns 0 to 4 remain and the target
    // moves to dx + 2, so the pixels land where an unclipped copy would have put them.
    const QRect clipped = source.intersected(src.rect());
    if (clipped.isEmpty())
        return;
    const QPoint target(dx + clipped.x() - sx, dy + clipped.y() - sy);
    const QPainter::CompositionMode old = m_painter.compositionMode();
    // Source mode overwrites the target, alpha included. The old mode is put back because fills,
    // pictures and text share this painter.
    m_painter.setCompositionMode(QPainter::CompositionMode_Source);
    m_painter.drawImage(target, src, clipped);
    m_painter.setCompositionMode(old);
}

void Dc::fill(int left, int top, int right, int bottom, uint32_t colorRef)
{
    if (right <= left || bottom <= top)
        return;
    m_painter.fillRect(QRect(left, top, right - left, bottom - top), FromColorRef(colorRef));
}

void Dc::line(int x1, int y1, int x2, int y2, uint32_t colorRef)
{
    // The start pixel is painted and the end pixel is not, in either direction. From (5, 10) up to
    // (5, 4) the fill covers rows 5 to 10. Equal points paint nothing.
    if (x1 == x2) {
        if (y2 >= y1)
            fill(x1, y1, x1 + 1, y2, colorRef);
        else
            fill(x1, y2 + 1, x1 + 1, y1 + 1, colorRef);
    } else if (y1 == y2) {
        if (x2 >= x1)
            fill(x1, y1, x2, y1 + 1, colorRef);
        else
            fill(x2 + 1, y1, x1 + 1, y1 + 1, colorRef);
    } else {
        m_painter.setPen(FromColorRef(colorRef));
        m_painter.drawLine(x1, y1, x2, y2);
    }
}

void Dc::drawImage(int x, int y, const QImage& image)
{
    if (!image.isNull())
        m_painter.drawImage(QPoint(x, y), image);
}

void Dc::textOut(int x, int y, const std::wstring& text)
{
    if (text.empty())
        return;
    m_painter.setFont(m_font);
    m_painter.setPen(FromColorRef(m_textColor));
    const QFontMetrics metrics(m_font);
    // Qt places text by its baseline, so the ascent is added to make y the top of the text.
    m_painter.drawText(QPoint(x, y + metrics.ascent()), QString::fromStdWString(text));
}

void Dc::drawText(const ThemeRect& rect, const std::wstring& text, int flags)
{
    if (text.empty() || rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    m_painter.setFont(m_font);
    m_painter.setPen(FromColorRef(m_textColor));
    const QRect box(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    QString value = QString::fromStdWString(text);
    if (flags & kTextEllipsis)
        value = QFontMetrics(m_font).elidedText(value, Qt::ElideRight, box.width());
    int align = Qt::TextSingleLine;
    align |= (flags & kTextHCenter) ? Qt::AlignHCenter : Qt::AlignLeft;
    align |= (flags & kTextVCenter) ? Qt::AlignVCenter : Qt::AlignTop;
    // The clip must not outlast this label, so it is set between save and restore.
    m_painter.save();
    m_painter.setClipRect(box);
    m_painter.drawText(box, align, value);
    m_painter.restore();
}

int Dc::textWidth(const std::wstring& text) const
{
    return QFontMetrics(m_font).horizontalAdvance(QString::fromStdWString(text));
}

} // namespace skeid
