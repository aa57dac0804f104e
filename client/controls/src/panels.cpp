/*
 * Implements several custom Qt controls and the bitmap helpers they need: a dialog that refreshes
 * menu items and passes drags to its parent, a bar of pressable items, a combo box showing each
 * face in its own font, a toolbar with icons cut from one image strip, and a plain or framed text
 * label. The controls do not depend on one another. For the toolbar, a strip is read, its mask
 * colour is taken from a corner pixel, and the cut cells are kept so they can be handed out again
 * when actions are added.
 */
#include "controls/panels.h"

#include "controls/paint_manager.h"

#include <QAbstractItemView>
#include <QActionEvent>
#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QStylePainter>

#include <algorithm>

int FontComboDropWidth(int scrollBarWidth, int widestSample, int widestName)
{
    return scrollBarWidth + widestSample + widestName + 35;
}

// Takes the first pixel as stored in the file. QImage puts the top row at 0 whatever the file's
// order, so for a bottom-up bitmap that pixel is found in the last row.
QRgb BitmapMaskColour(const QImage& image, bool bottomUp)
{
    if (image.isNull())
        return 0;
    return image.pixel(0, bottomUp ? image.height() - 1 : 0);
}

bool IsBottomUpBitmap(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // 26 bytes reach just to the end of the height field, at offsets 22 to 25. A file that is
    // shorter or has no BM mark counts as not bottom-up.
    const QByteArray head = file.read(26);
    if (head.size() < 26 || !head.startsWith("BM"))
        return false;
    // BITMAPINFOHEADER's height at offset 22: negative for top-down rows.
    const auto byte = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(head[i])); };
    // The bytes are little-endian and go through uint8_t so that values above 127 are not
    // sign-extended. F0 FF FF FF, for instance, gives -16, a top-down bitmap.
    const auto height = static_cast<int32_t>(byte(22) | (byte(23) << 8) | (byte(24) << 16) | (byte(25) << 24));
    return height > 0;
}

std::vector<QPixmap> CutToolbarImages(const QImage& strip, QRgb mask)
{
    std::vector<QPixmap> images;
    // Leftover columns are dropped: a strip 70 wide gives 4 cells and ignores the last 6 columns.
    // Under 16 wide, the result is empty.
    const int count = strip.width() / 16;
    for (int i = 0; i < count; ++i) {
        // The conversion guarantees 32-bit pixels with alpha, which both the QRgb access below and
        // the transparent result depend on.
        QImage cell = strip.copy(i * 16, 0, 16, strip.height()).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < cell.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(cell.scanLine(y));
            // Alpha is left out of the comparison, so only the colour has to match the mask; a
            // match becomes fully transparent.
            for (int x = 0; x < cell.width(); ++x)
                if ((line[x] & 0xFFFFFF) == (mask & 0xFFFFFF))
                    line[x] = 0;
        }
        images.push_back(QPixmap::fromImage(cell));
    }
    return images;
}

// For a client area at 0,0 of 100 by 20 the edges are -11, -6, 99 and 26, giving a rectangle 110
// wide and 32 high.
QRect ColorStaticOuterRect(const QRect& client)
{
    // Windows edges: left/top inclusive, right/bottom exclusive.
    const int left = client.left() - 11, top = client.top() - 6;
    const int right = client.left() + client.width() - 1, bottom = client.top() + client.height() + 6;
    return QRect(left, top, right - left, bottom - top);
}

// ---- CVisChildDialog ----

void CVisChildDialog::InitMenuPopup(QMenu* menu)
{
    // Offers each command in the menu to UpdateCommand, which may change or even remove items.
    // That is why the action list is read afresh at every step instead of being held in a
    // variable.
    if (!menu)
        return;
    const auto commandOf = [](QAction* action) { return action->data().isValid() ? action->data().toInt() : 0; };
    int index = 0;
    while (index < menu->actions().size()) {
        QAction* action = menu->actions().at(index);
        if (action->isSeparator()) {
            ++index;
            continue;
        }
        CommandUpdate update;
        update.action = action;
        // A submenu has no command of its own here, so it is represented by the command of its
        // first item. It is passed over when it is empty or that command is 0 or -1.
        if (QMenu* sub = action->menu()) {
            if (sub->actions().isEmpty()) {
                ++index;
                continue;
            }
            update.id = commandOf(sub->actions().first());
            update.opensSubmenu = true;
            if (update.id == 0 || update.id == -1) {
                ++index;
                continue;
            }
        } else {
            update.id = commandOf(action);
            if (update.id == 0) {   // an action without a command, like a separator
                ++index;
                continue;
            }
        }
        const qsizetype before = menu->actions().size();
        const bool handled = UpdateCommand(update);
        // After a removal the next item has slid into this index, so it must not be advanced
        // blindly: if item 0 goes, the old item 1 is now at 0. The action pointer may be dead by
        // now and is not used on this path.
        if (menu->actions().size() != before) {
            // Items went: go on after those sharing this command.
            while (index < menu->actions().size() && commandOf(menu->actions().at(index)) == update.id)
                ++index;
            continue;
        }
        // The return value matters only for submenus; an unhandled plain item keeps the state it
        // had.
        if (update.opensSubmenu && !handled)
            action->setEnabled(false);
        ++index;
    }
}

void CVisChildDialog::PaintBackground(QPainter& dc)
{
    dc.fillRect(rect(), Qt::white);
}

bool CVisChildDialog::UpdateCommand(CommandUpdate&)
{
    // With this default, InitMenuPopup leaves plain items alone but disables the submenus it asks
    // about.
    return false;
}

void CVisChildDialog::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    PaintBackground(dc);
}

void CVisChildDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A left press anywhere in the dialog is turned into a drag command for the parent window;
        // accepting the event keeps it from travelling on to parent widgets.
        platform::PostMessage(ParentWindow(this), ctl::WM_SYSCOMMAND, ctl::SC_DRAGMOVE, 0);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// ---- CCardItemBar ----

int CCardItemBar::PressHotItem()
{
    // The result is 1 whether or not an item was pressed, so callers have to look at pressedIndex
    // or the item's state.
    if (hotIndex < 0 || static_cast<size_t>(hotIndex) >= items.size())
        return 1;
    CardItem& item = *items[static_cast<size_t>(hotIndex)];
    item.state |= CARD_ITEM_PRESSED;
    if (owner)
        owner->update(item.rect);
    pressedIndex = hotIndex;
    return 1;
}

// ---- CFontPreviewCombo ----

const FontComboStyle& DefaultFontComboStyle()
{
    static const FontComboStyle style;
    return style;
}

class CFontPreviewCombo::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(CFontPreviewCombo* combo) : QStyledItemDelegate(combo), m_combo(combo) {}

    void paint(QPainter* dc, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Popup rows use the same PaintItem as the closed field, which keeps the two looking
        // alike.
        m_combo->PaintItem(*dc, option.rect, index.data().toString(), option.state & QStyle::State_Selected,
                           option.state & QStyle::State_HasFocus);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), m_combo->ItemHeight());
    }

private:
    CFontPreviewCombo* m_combo;
};

CFontPreviewCombo::CFontPreviewCombo(QWidget* parent, const FontComboStyle& style) : QComboBox(parent), m_style(style)
{
    textColour = palette().color(QPalette::WindowText);
    setItemDelegate(new Delegate(this));
}

int CFontPreviewCombo::AddFont(const QString& face)
{
    addItem(face);
    QFont preview(face);
    preview.setPixelSize(m_style.fontHeight);
    preview.setWeight(QFont::Normal);
    // Fonts are keyed by face, so adding a face twice makes two rows that share one font.
    m_fonts[face] = preview;
    // Names are measured in the application font, not the preview font, and the maximum only
    // grows.
    m_widestName = std::max(m_widestName, QFontMetrics(QApplication::font()).horizontalAdvance(face));
    return count() - 1;
}

QFont CFontPreviewCombo::PreviewFont(const QString& face) const
{
    const auto it = m_fonts.find(face);
    return it != m_fonts.end() ? it->second : font();
}

int CFontPreviewCombo::DropDownWidth() const
{
    return FontComboDropWidth(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this), m_widestSample,
                              m_widestName);
}

void CFontPreviewCombo::showPopup()
{
    // The width has to be set before the base class opens the list.
    view()->setMinimumWidth(DropDownWidth());
    QComboBox::showPopup();
}

void CFontPreviewCombo::PaintItem(QPainter& dc, const QRect& rect, const QString& face, bool selected,
                                  bool focused) const
{
    // The focus rectangle comes first and the item's fill then covers it:
    // the selection colour alone marks the item.
    if (focused)
        DrawFocusRect(dc, rect);
    dc.save();
    if (selected) {
        dc.fillRect(rect, palette().color(QPalette::Highlight));
        dc.setPen(palette().color(QPalette::HighlightedText));
    } else {
        dc.fillRect(rect, palette().color(QPalette::Base));
        dc.setPen(textColour);
    }
    const QFont preview = PreviewFont(face);
    dc.setFont(preview);
    const int textHeight = QFontMetrics(preview).height();
    // Centres the line by hand: a 14-pixel text in a 20-pixel row starts 3 pixels down. Text
    // taller than the row sticks out at both ends.
    dc.drawText(QRect(rect.left(), rect.top() + (rect.height() - textHeight) / 2, rect.width(), textHeight),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, face);
    dc.restore();
}

void CFontPreviewCombo::paintEvent(QPaintEvent*)
{
    QStylePainter dc(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The style gets no text to draw, because PaintItem writes the name in its own font
    // afterwards.
    option.currentText.clear();
    dc.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0)
        return;
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    PaintItem(dc, field, currentText(), false, false);
}

// ---- CToolBarEx ----

bool CToolBarEx::LoadTrueColorBitmap(int id)
{
    return LoadTrueColorBitmapFile(ProgramResourcePath(id, "bmp"));
}

bool CToolBarEx::LoadTrueColorBitmapFile(const QString& path)
{
    QImageReader reader(path);
    const QImage strip = reader.read();
    if (strip.isNull())
        return false;
    // Nothing is stored until both reading and cutting have succeeded, so a failed load leaves the
    // current icons in place.
    std::vector<QPixmap> images = CutToolbarImages(strip, BitmapMaskColour(strip, IsBottomUpBitmap(path)));
    if (images.empty())
        return false;
    m_images = std::move(images);
    setIconSize(QSize(16, strip.height()));
    ApplyImages();
    return true;
}

void CToolBarEx::ApplyImages()
{
    // Separators use up no image: for A, separator, B the images are 0 and 1. Actions beyond the
    // last image keep the icon they have.
    size_t next = 0;
    for (QAction* action : actions()) {
        if (action->isSeparator())
            continue;
        if (next < m_images.size())
            action->setIcon(QIcon(m_images[next]));
        ++next;
    }
}

void CToolBarEx::actionEvent(QActionEvent* event)
{
    QToolBar::actionEvent(event);
    // An action inserted in the middle shifts the images of those after it, so all are dealt out
    // again. The type test is essential: setIcon raises a change event that comes back here and
    // would otherwise recurse without end.
    if (event->type() == QEvent::ActionAdded && !m_images.empty())
        ApplyImages();
}

// ---- CColorStatic ----

const ColorStaticStyle& DefaultColorStaticStyle()
{
    static const ColorStaticStyle style;
    return style;
}

void CColorStatic::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    // The label takes its parent's font when it has one, so a font set on the label itself has no
    // effect there.
    dc.setFont(parentWidget() ? parentWidget()->font() : font());
    if (!framed) {
        dc.fillRect(rect(), fillColour);
        dc.setPen(textColour);
        dc.drawText(rect(), Qt::AlignHCenter | Qt::AlignTop, m_text);
        return;
    }
    // The gradient spans the larger outer rectangle, so the widget shows only the part inside its
    // own bounds; Qt clips the rest.
    const QRect outer = ColorStaticOuterRect(rect());
    FillGradientRect(dc, outer, m_style.gradientBottom, m_style.gradientTop);
    dc.setPen(textColour);
    dc.drawText(rect(), Qt::AlignLeft | Qt::AlignTop, m_text);
    // Windows edges of the outline: right and bottom exclusive.
    const int left = outer.left(), top = outer.top();
    // These edges lie one past the outer rectangle, so for a client 100 wide the right line falls
    // on column 99, its last column.
    const int right = outer.left() + outer.width(), bottom = outer.top() + outer.height();
    dc.fillRect(QRect(left, top, 1, bottom + 1 - top), m_style.sideLines);
    dc.fillRect(QRect(right, top, 1, bottom + 1 - top), m_style.sideLines);
    dc.fillRect(QRect(left, top, right - left, 1), m_style.topLine);
    // Runs from left + 1 to right - 2, staying clear of the side lines, which already reach down
    // into this row.
    dc.fillRect(QRect(left + 1, bottom, right - 1 - (left + 1), 1), m_style.bottomLine);
}
