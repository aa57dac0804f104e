// Small pieces of the contact card and the feature dialogs: the borderless
// child panel that drags its card, the card's item strip, the font-name
// combo that shows each name in its own font, the toolbar that takes a
// 24-bit bitmap, and the colour static.
#pragma once

#include "controls/control_support.h"

#include <QComboBox>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QToolBar>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class QMenu;
class QAction;

// ---- Decisions (no screen needed) ----

// The font combo's drop-down list width: the scroll bar, the widest sample,
// the widest name and 35 pixels.
int FontComboDropWidth(int scrollBarWidth, int widestSample, int widestName);

// The colour of the first pixel in a bitmap file's pixel memory, the
// toolbar's transparent colour: the bottom-left pixel of a bottom-up BMP
// (the usual kind), the top-left one of anything stored top-down.
QRgb BitmapMaskColour(const QImage& image, bool bottomUp);
// Whether `path` holds a BMP stored bottom-up.
bool IsBottomUpBitmap(const QString& path);
// Cuts a strip into 16-pixel-wide cells of its height, `mask` transparent.
// Empty when the strip is narrower than one cell.
std::vector<QPixmap> CutToolbarImages(const QImage& strip, QRgb mask);

// The colour static's framed outline, in client coordinates: the client
// rectangle widened 11 to the left, 6 up and down and narrowed 1 on the
// right, so that only its right edge falls inside the client area.
QRect ColorStaticOuterRect(const QRect& client);

// ---- Widgets (UI thread) ----

// What a panel's handler does to one menu command before the menu shows.
struct CommandUpdate {
    int id = 0;
    QAction* action = nullptr;
    bool opensSubmenu = false;
};

// The base of the card's borderless child panels: a white background, a
// press on any empty spot drags the whole card, and menu commands updated
// through the panel before a menu shows.
class CVisChildDialog : public QWidget {
public:
    explicit CVisChildDialog(QWidget* parent = nullptr) : QWidget(parent) {}

    // Runs the command update for every item of a menu about to show (call
    // from QMenu::aboutToShow). Commands are the actions' data (int).
    // Separators and actions without a command are skipped; a submenu entry stands for its first item's
    // command and is disabled when the panel has no handler for it; plain
    // items are updated and never disabled. When a handler removes items,
    // the walk continues after the items sharing the current command.
    void InitMenuPopup(QMenu* menu);

protected:
    virtual void PaintBackground(QPainter& dc);
    // True when the panel handles the command; the handler may enable,
    // check, rename or remove the action.
    virtual bool UpdateCommand(CommandUpdate& update);

    void paintEvent(QPaintEvent* event) override;
    // Posts WM_SYSCOMMAND SC_DRAGMOVE to the owner, which moves the card.
    void mousePressEvent(QMouseEvent* event) override;
};

// The card's row of clickable items; the card defines the rest of an item.
struct CardItem {
    QRect rect;        // in the owner's client coordinates
    QString toolTip;
    unsigned state = 0;
};
constexpr unsigned CARD_ITEM_PRESSED = 4;

class CCardItemBar {
public:
    explicit CCardItemBar(QWidget* owner = nullptr) : owner(owner) {}

    std::vector<std::unique_ptr<CardItem>> items;
    QWidget* owner;
    int hotIndex = -1;
    int pressedIndex = -1;

    // Marks the hot item pressed and repaints it; returns 1. Nothing changes
    // while no item is hot.
    int PressHotItem();
};

struct FontComboStyle {
    int fontHeight = 11;    // pixels of each name's preview font
    int itemPadding = 4;    // an item is the font height plus this
    int dropExtra = 35;
};
const FontComboStyle& DefaultFontComboStyle();

// Font names, each drawn in its own font. The drop-down list is as wide as
// the widest name needs.
class CFontPreviewCombo : public QComboBox {
public:
    explicit CFontPreviewCombo(QWidget* parent = nullptr, const FontComboStyle& style = DefaultFontComboStyle());

    QColor textColour;   // the palette's window text

    // Appends a face name with its preview font; a face the system lacks
    // previews in the substitute. Returns the new item's index.
    int AddFont(const QString& face);
    QFont PreviewFont(const QString& face) const;
    int WidestName() const { return m_widestName; }
    int DropDownWidth() const;
    int ItemHeight() const { return m_style.fontHeight + m_style.itemPadding; }

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Delegate;
    friend class Delegate;
    // Draws one item: the selection or background, the name in its font.
    void PaintItem(QPainter& dc, const QRect& rect, const QString& face, bool selected, bool focused) const;

    const FontComboStyle& m_style;
    std::map<QString, QFont> m_fonts;
    int m_widestName = 0;
    int m_widestSample = 0;   // samples are not shown in this style
};

// A toolbar whose button images come from one 24-bit bitmap of 16-pixel
// cells; the k-th button (separators skipped) shows the k-th image.
class CToolBarEx : public QToolBar {
public:
    explicit CToolBarEx(QWidget* parent = nullptr) : QToolBar(parent) {}

    // The program's bitmap resource `id` (res/<id>.bmp).
    bool LoadTrueColorBitmap(int id);
    // False when the file cannot be read or is narrower than one cell.
    bool LoadTrueColorBitmapFile(const QString& path);
    const std::vector<QPixmap>& Images() const { return m_images; }

protected:
    void actionEvent(QActionEvent* event) override;

private:
    void ApplyImages();

    std::vector<QPixmap> m_images;
};

struct ColorStaticStyle {
    QColor gradientBottom = ColorRef(0xE5E5E5);
    QColor gradientTop = ColorRef(0xFFFFFF);
    QColor sideLines = ColorRef(0xA48F79);
    QColor topLine = ColorRef(0xB5A08B);
    QColor bottomLine = ColorRef(0xC8C1BA);
};
const ColorStaticStyle& DefaultColorStaticStyle();

// A text in chosen colours; framed, over a gradient with a drawn border.
class CColorStatic : public QWidget {
public:
    explicit CColorStatic(QWidget* parent = nullptr, const ColorStaticStyle& style = DefaultColorStaticStyle())
        : QWidget(parent), m_style(style)
    {
    }

    QColor fillColour = QColor(255, 255, 255);
    QColor textColour = QColor(0, 0, 0);
    bool framed = false;

    // Shown at the next paint; does not repaint by itself.
    void SetText(const QString& text) { m_text = text; }
    QString Text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ColorStaticStyle& m_style;
    QString m_text;
};
