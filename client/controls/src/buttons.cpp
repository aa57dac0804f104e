/*
 * Paints the program's push buttons: plain and banded text buttons, buttons cut from a strip of
 * pictures, a framed picture button and an icon button with an optional drop-down mark. The Draw
 * methods receive a state word and paint the whole face from it, while CIconButton handles its own
 * paint event and hover flag. The choice of strip cell, the caption shift and the icon layout are
 * free functions that work from their arguments alone, without a widget.
 */
#include "controls/buttons.h"

#include "controls/paint_manager.h"

#include <QImageReader>
#include <QPainter>

// The strip holds normal, hot, pressed and disabled from left to right. Bits are tested rather
// than the whole word because focus may be added: pressed with focus is 9 and still gives cell 2.
int ImageStripCell(unsigned state)
{
    if (state & VISBTN_HOT)
        return 1;
    if (state & VISBTN_PRESSED)
        return 2;
    if (state & VISBTN_DISABLED)
        return 3;
    return 0;
}

QRect TextCaptionRect(const QRect& client, unsigned state)
{
    return (state & VISBTN_PRESSED) ? client.translated(1, 1) : client;
}

// Bands from top to bottom. The eight with a row count take 12 rows; the last has 0, which
// FillFace reads as all the rows that remain, so it has to stay last.
const std::vector<FaceBand>& MailButtonFaceBands()
{
    static const std::vector<FaceBand> bands = {
        {1, ColorRefRgb(0xEFEFEF)}, {2, ColorRefRgb(0xEDEDED)}, {2, ColorRefRgb(0xECECEC)},
        {1, ColorRefRgb(0xEBEBEB)}, {1, ColorRefRgb(0xEBEBEB)}, {1, ColorRefRgb(0xE3E3E3)},
        {1, ColorRefRgb(0xDDDDDD)}, {3, ColorRefRgb(0xDBDBDB)}, {0, ColorRefRgb(0xD8D8D8)},
    };
    return bands;
}

// Places icon, caption and mark within the item. For an item of 60 by 20 at the origin with a
// 16-pixel icon, not pressed, the icon stands at (6, 2), the caption runs from x 16 to 59 and the
// mark stands at (49, 8). Pressed, the face moves by (1, 1) and the icon stands at (8, 3).
IconButtonLayout LayoutIconButton(const QRect& item, int iconWidth, int iconHeight, bool dropDownMark, bool pressed)
{
    IconButtonLayout layout;
    QRect r = pressed ? item.translated(1, 1) : item;
    layout.face = r;
    // Windows rectangles: right and bottom are exclusive.
    const int left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
    int iconLeft = left;
    if (iconWidth == 32)
        iconLeft += 2;
    else if (iconWidth == 16)
        iconLeft += 6;
    // While pressed the icon moves one more pixel to the right; its top stays
    // the one centred in the already moved face.
    const int iconTop = top + (bottom - iconHeight - top) / 2;
    if (pressed)
        ++iconLeft;
    layout.iconTopLeft = QPoint(iconLeft, iconTop);
    // With a drop-down mark the caption starts 4 pixels further left.
    const int captionLeft = left + (dropDownMark ? iconWidth - 4 : iconWidth);
    // QRect takes its bottom-right point as inclusive, so the exclusive edges are reduced by one.
    layout.caption = QRect(QPoint(captionLeft, top), QPoint(right - 1, bottom - 1));
    layout.markTopLeft = QPoint(right - 11, top + ((bottom - top - 4) >> 1));
    return layout;
}

const ButtonStyle& DefaultButtonStyle()
{
    static const ButtonStyle style;
    return style;
}

void CTextButton::FillFace(QPainter& dc, const QRect& rect)
{
    dc.fillRect(rect, fillColour);
}

void CTextButton::Draw(QPainter& dc, unsigned state)
{
    const QRect client = rect();
    FillFace(dc, client);
    // A disabled button's caption is greyed, so that it does not look
    // clickable (the icon button greys its icon and caption alike).
    dc.setPen((state & VISBTN_DISABLED) ? palette().color(QPalette::Disabled, QPalette::ButtonText) : textColour);
    dc.setFont(font());
    dc.drawText(TextCaptionRect(client, state), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void CMailTextButton::FillFace(QPainter& dc, const QRect& rect)
{
    // Two nested frames come first, each taking one pixel per side, and the bands fill what is
    // left. A button 22 high leaves 18 rows: 12 for the fixed bands and 6 for the last.
    QRect r = rect;
    FrameRect(dc, r, QColor::fromRgb(m_style.mailOuterFrame));
    r.adjust(1, 1, -1, -1);
    FrameRect(dc, r, QColor::fromRgb(m_style.mailInnerFrame));
    r.adjust(1, 1, -1, -1);
    int y = r.top();
    const int end = r.top() + r.height();
    for (const FaceBand& band : MailButtonFaceBands()) {
        if (y >= end)
            break;
        // A band is cut at the lower edge, so on a low button it can't paint over the frame.
        const int rows = band.rows ? std::min(band.rows, end - y) : end - y;
        dc.fillRect(QRect(r.left(), y, r.width(), rows), QColor::fromRgb(band.colour));
        y += rows;
    }
}

CImageButton::CImageButton(QWidget* parent, const ButtonStyle& style)
    : CVisButton(parent), m_ownFont(style.imageButtonFont)
{
}

// Builds the face off screen, the strip cell first and the caption over it, then copies it to the
// button. Without a bitmap or a cell size nothing is painted, not even the caption.
void CImageButton::Draw(QPainter& dc, unsigned state)
{
    if (!bitmap || bitmap->isNull() || cellWidth <= 0 || cellHeight <= 0)
        return;
    QPixmap picture(size());
    picture.fill(Qt::transparent);
    {
        // The inner block ends this painter before the picture is drawn from.
        QPainter off(&picture);
        // Cells lie side by side, so with cells 80 wide the pressed one starts at x 160.
        off.drawPixmap(0, 0, *bitmap, cellWidth * ImageStripCell(state), 0, cellWidth, cellHeight);
        if (!text().isEmpty()) {
            off.setFont(parentWidget() ? parentWidget()->font() : m_ownFont);
            off.setPen(captionColour);
            off.drawText(QRect(QPoint(0, 0), size()), Qt::AlignCenter | Qt::TextSingleLine, text());
        }
    }
    // The copy has the size of one cell, while the caption is centred in the whole button; on a
    // button larger than the cell, what lies beyond the cell is not drawn.
    dc.drawPixmap(0, 0, picture, 0, 0, cellWidth, cellHeight);
}

// An empty path leaves the present picture alone, but a file that can't be read clears it.
bool CPictelButton::LoadImageFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    m_image = QImage();
    QImageReader reader(path);
    reader.setAutoDetectImageFormat(true);
    QImage image = reader.read();
    if (image.isNull()) {
        update();
        return false;
    }
    m_image = std::move(image);
    update();
    return true;
}

bool CPictelButton::LoadImageResource(int id)
{
    // The build ships the program's pictures as PNG files in "res/", not as
    // BMP resources inside the program, so the PNG file is what is read.
    QImageReader reader(ProgramResourcePath(id, "png"));
    QImage image = reader.read();
    // Unlike LoadImageFile, a failed read keeps the picture shown before.
    if (image.isNull())
        return false;
    m_image = std::move(image);
    update();
    return true;
}

// A null image is accepted and leaves just the frames.
bool CPictelButton::SetImage(const QImage& image)
{
    m_image = image;
    update();
    return true;
}

// The state is ignored, so the button looks the same pressed, hot or disabled. Three one-pixel
// frames take 6 pixels from each dimension: a button of 46 by 46 shows its picture in 40 by 40.
void CPictelButton::Draw(QPainter& dc, unsigned)
{
    QRect r = rect();
    FrameRect(dc, r, outerFrameColour);
    r.adjust(1, 1, -1, -1);
    FrameRect(dc, r, innerFrameColour);
    r.adjust(1, 1, -1, -1);
    FrameRect(dc, r, innerFrameColour);
    r.adjust(1, 1, -1, -1);
    // The picture is stretched to the space left, without keeping its proportions. A button 6
    // pixels or less in width or height has no such space.
    if (!m_image.isNull() && r.isValid()) {
        dc.setRenderHint(QPainter::SmoothPixmapTransform);
        dc.drawImage(r, m_image);
    }
}

CIconButton::CIconButton(QWidget* parent, const ButtonStyle& style) : QAbstractButton(parent), m_style(style) {}

void CIconButton::SetIcon(const QIcon& icon, int iconWidth, int iconHeight, bool dropDownMark)
{
    m_icon = icon;
    m_iconWidth = iconWidth;
    m_iconHeight = iconHeight;
    m_dropDownMark = dropDownMark;
    repaint();
}

void CIconButton::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    const bool pressed = isDown();
    // These fills are opaque, so the last one drawn wins: pressed over hot over the plain face.
    dc.fillRect(rect(), QColor::fromRgb(m_style.iconFace));
    if (m_hot)
        dc.fillRect(rect(), QColor::fromRgb(m_style.iconHot));
    if (pressed)
        dc.fillRect(rect(), QColor::fromRgb(m_style.iconPressed));
    const bool hasIcon = !m_icon.isNull();
    const IconButtonLayout layout =
        LayoutIconButton(rect(), hasIcon ? m_iconWidth : 0, m_iconHeight, m_dropDownMark, pressed);
    if (hasIcon)
        m_icon.paint(&dc, QRect(layout.iconTopLeft, QSize(m_iconWidth, m_iconHeight)), Qt::AlignCenter,
                     isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // The widget's palette follows its enabled state, which greys the caption of a disabled
    // button.
    dc.setPen(palette().color(QPalette::ButtonText));
    dc.setFont(font());
    dc.drawText(hasIcon ? layout.caption : layout.face, Qt::AlignCenter | Qt::TextSingleLine, text());
    if (m_dropDownMark)
        PaintManager().DrawGlyph(dc, layout.markTopLeft.x(), layout.markTopLeft.y(), GetGlyph(GLYPH_DROPDOWN),
                                 QColor::fromRgb(m_style.iconMark));
}

// Hot as the mouse enters, without the 30 ms hover wait, as CVisButton.
void CIconButton::enterEvent(QEnterEvent* event)
{
    if (!m_hot) {
        m_hot = true;
        update();
    }
    QAbstractButton::enterEvent(event);
}

void CIconButton::leaveEvent(QEvent* event)
{
    m_hot = false;
    update();
    QAbstractButton::leaveEvent(event);
}
