// The concrete owner-drawn buttons of the feature dialogs: text buttons, the
// mail composer's grey text button, buttons drawn from a four-cell image
// strip, the framed picture button and the icon button with an optional
// drop-down mark. Each paints itself with QPainter in its paint event, where
// Windows has its owner draw the button on a device context.
#pragma once

#include "controls/vis_button.h"

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <vector>

// ---- Decisions (no screen needed) ----

// The cell of a strip (0 normal, 1 hot, 2 pressed, 3 disabled) for a state
// word: hot wins over pressed, pressed over disabled.
int ImageStripCell(unsigned state);

// Where a text button draws its caption: one pixel right and down while
// pressed.
QRect TextCaptionRect(const QRect& client, unsigned state);

// One full-width band of the mail button's face: `rows` rows (0: down to
// the bottom) of one colour.
struct FaceBand {
    int rows;
    QRgb colour;
};
const std::vector<FaceBand>& MailButtonFaceBands();

// The icon button's face: where the icon, the caption and the drop-down
// mark go inside the item rectangle.
struct IconButtonLayout {
    QRect face;        // the item rectangle, moved 1 right and down while pressed
    QPoint iconTopLeft;
    QRect caption;
    QPoint markTopLeft;
};
IconButtonLayout LayoutIconButton(const QRect& item, int iconWidth, int iconHeight, bool dropDownMark, bool pressed);

// ---- Widgets (UI thread) ----

// Fixed colours and fonts of the buttons.
struct ButtonStyle {
    QRgb mailOuterFrame = ColorRefRgb(0x707070);
    QRgb mailInnerFrame = ColorRefRgb(0xFFFFFF);
    QFont imageButtonFont = [] {
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(15);
        font.setWeight(QFont::Thin);
        font.setStyleHint(QFont::SansSerif);
        return font;
    }();
    QRgb iconFace = ColorRefRgb(0xEEEEEE);
    QRgb iconHot = ColorRefRgb(0xEEEE00);
    QRgb iconPressed = ColorRefRgb(0xEEFFEE);
    QRgb iconMark = qRgb(0, 0, 0);
};
const ButtonStyle& DefaultButtonStyle();

// A caption on a filled face. The owner sets the colours and the text.
class CTextButton : public CVisButton {
public:
    explicit CTextButton(QWidget* parent = nullptr) : CVisButton(parent) {}

    QColor fillColour = QColor(255, 255, 255);
    QColor textColour = QColor(0, 0, 0);

protected:
    // Paints the face behind the caption; here a plain fill.
    virtual void FillFace(QPainter& dc, const QRect& rect);
    void Draw(QPainter& dc, unsigned state) override;
};

// The mail composer's text button: framed grey ramp.
class CMailTextButton : public CTextButton {
public:
    explicit CMailTextButton(QWidget* parent = nullptr, const ButtonStyle& style = DefaultButtonStyle())
        : CTextButton(parent), m_style(style)
    {
    }

protected:
    void FillFace(QPainter& dc, const QRect& rect) override;

private:
    const ButtonStyle& m_style;
};

// One cell of a horizontal strip of four (normal, hot, pressed, disabled),
// with the caption in the caption colour. The strip stays the owner's;
// the area outside the cell is left undrawn.
class CImageButton : public CVisButton {
public:
    explicit CImageButton(QWidget* parent = nullptr, const ButtonStyle& style = DefaultButtonStyle());

    const QPixmap* bitmap = nullptr;
    int cellWidth = 0;
    int cellHeight = 0;

protected:
    void Draw(QPainter& dc, unsigned state) override;

private:
    QFont m_ownFont;   // used when the button has no parent
};

// A picture in three frame rings; the user's own picture on the personal
// information page.
class CPictelButton : public CVisButton {
public:
    explicit CPictelButton(QWidget* parent = nullptr) : CVisButton(parent) {}

    QColor outerFrameColour = ColorRef(0xAE8360);
    QColor innerFrameColour = ColorRef(0x5A3920);

    // Loads a picture of any format the reader detects. False for an empty
    // path or a file that cannot be decoded (the button is then empty).
    bool LoadImageFile(const QString& path);
    // Loads the program's picture resource `id` (res/<id>.png).
    bool LoadImageResource(int id);
    bool SetImage(const QImage& image);
    const QImage& Image() const { return m_image; }

protected:
    void Draw(QPainter& dc, unsigned state) override;

private:
    QImage m_image;
};

// An icon with a caption and an optional drop-down mark, with its own hover.
class CIconButton : public QAbstractButton {
public:
    explicit CIconButton(QWidget* parent = nullptr, const ButtonStyle& style = DefaultButtonStyle());

    // Takes the icon drawn at iconWidth x iconHeight, and whether to draw the
    // drop-down mark; redraws at once.
    void SetIcon(const QIcon& icon, int iconWidth, int iconHeight, bool dropDownMark);
    bool IsHot() const { return m_hot; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const ButtonStyle& m_style;
    bool m_hot = false;
    QIcon m_icon;
    int m_iconWidth = 0;
    int m_iconHeight = 0;
    bool m_dropDownMark = false;
};
