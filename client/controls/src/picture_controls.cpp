/*
 * Draws four small Qt widgets: a two-tone separator line, a list whose rows show a picture beside
 * a name, a preview stretched to a fixed size, and an underlined text button. Geometry and colour
 * choices sit in free functions that work on plain values, and the paint code calls them. The list
 * keeps only the address of a row's picture in the item, and its delegate reads that address back
 * on painting, so the image must outlive the row. The button finds its background on the first
 * paint and then reuses it.
 */
#include "controls/picture_controls.h"

#include "controls/paint_manager.h"

#include "event/client_log.h"

#include <QPainter>
#include <QStyledItemDelegate>

// For a height of 2 at top 0 this gives row 0, with the light line on row 1; height / 2 would give
// rows 1 and 2, the second outside.
int SeparatorLineRow(int top, int height)
{
    // Centred on (height - 1) / 2 rather than height / 2, so that on an even
    // height the light line below the dark one stays inside the control.
    return top + (height - 1) / 2;
}

// QRect built from two points includes both corners, so the picture covers x 2 to 39, 38 pixels.
// The selection runs from the picture to the end of the name: a textWidth of 60 ends it at x 99.
// The left edges are fixed numbers and ignore item.left().
ListEntryLayout LayoutListEntry(const QRect& item, int textWidth)
{
    ListEntryLayout layout;
    layout.picture = QRect(QPoint(2, item.top()), QPoint(39, item.bottom()));
    layout.text = QRect(QPoint(40, item.top()), item.bottomRight());
    layout.selection = QRect(QPoint(2, item.top()), QPoint(40 + textWidth - 1, item.bottom()));
    return layout;
}

// Disabled is tested first, so a disabled button stays grey even under the mouse.
QColor HyperButtonTextColour(bool disabled, bool hover)
{
    if (disabled)
        return QColor(137, 137, 137);
    return hover ? QColor(255, 0, 0) : QColor(0, 73, 148);
}

// The function-local static lives until the program ends, so callers may keep the reference.
const PictureControlStyle& DefaultPictureControlStyle()
{
    static const PictureControlStyle style;
    return style;
}

// ---- CSeparater ----

void CSeparater::Draw(QPainter& dc)
{
    const QRect client = rect();
    dc.fillRect(client, m_style.separatorFace);
    const int y = SeparatorLineRow(client.top(), client.height());
    dc.fillRect(QRect(client.left(), y, client.width(), 1), m_style.separatorShadow);
    dc.fillRect(QRect(client.left(), y + 1, client.width(), 1), m_style.separatorLight);
}

void CSeparater::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    Draw(dc);
}

// ---- CListBoxEx ----

namespace {
// AddEntry writes the picture's address under this role; paint and EntryPicture must read the same
// one.
constexpr int kPictureRole = Qt::UserRole + 1;
}

class CListBoxEx::Delegate : public QStyledItemDelegate {
public:
    Delegate(const PictureControlStyle& style, QObject* parent) : QStyledItemDelegate(parent), m_style(style) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), m_style.listRowHeight);
    }

    void paint(QPainter* dc, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // An item without the role yields 0, hence a null pointer, which is logged and leaves the
        // row undrawn.
        const auto* picture = reinterpret_cast<const QImage*>(index.data(kPictureRole).value<quintptr>());
        if (!dc || !picture) {
            platform::Write_LogW(ClientLog(), 1, 1, "SkinRes/ListBoxEx", __LINE__, L"p = v");
            return;
        }
        if (picture->isNull())
            return;
        const QString name = index.data(Qt::DisplayRole).toString();
        const QFontMetrics metrics(option.font);
        const ListEntryLayout layout = LayoutListEntry(option.rect, metrics.horizontalAdvance(name));
        // The view uses one painter for its rows, so the font, pen and hint set here must be
        // undone by restore.
        dc->save();
        dc->fillRect(option.rect, Qt::white);
        if (option.state & QStyle::State_Selected) {
            dc->fillRect(layout.selection, m_style.listSelection);
            DrawFocusRect(*dc, layout.selection);
        }
        dc->setRenderHint(QPainter::SmoothPixmapTransform);
        dc->drawImage(layout.picture, *picture);
        dc->setFont(option.font);
        dc->setPen(Qt::black);
        dc->drawText(layout.text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(name, Qt::ElideRight, layout.text.width()));
        dc->restore();
    }

private:
    const PictureControlStyle& m_style;
};

CListBoxEx::CListBoxEx(QWidget* parent, const PictureControlStyle& style) : QListWidget(parent), m_style(style)
{
    setItemDelegate(new Delegate(m_style, this));
    setUniformItemSizes(true);
}

int CListBoxEx::AddEntry(const QString& name, const QImage* picture)
{
    auto* item = new QListWidgetItem(name, this);
    item->setData(kPictureRole, QVariant::fromValue(reinterpret_cast<quintptr>(picture)));
    return row(item);
}

const QImage* CListBoxEx::EntryPicture(const QListWidgetItem* item)
{
    return item ? reinterpret_cast<const QImage*>(item->data(kPictureRole).value<quintptr>()) : nullptr;
}

// ---- CShowHeadStatic ----

void CShowHeadStatic::paintEvent(QPaintEvent*)
{
    if (!picture || picture->isNull())
        return;
    // The scaled image replaces the one the pointer refers to, so its owner sees the change too.
    // Later paints find the size equal and skip the scaling.
    if (picture->size() != m_style.previewSize)
        *picture = picture->scaled(m_style.previewSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter dc(this);
    dc.drawImage(QPoint(0, 0), *picture);
}

// ---- CHyperButton ----

CHyperButton::CHyperButton(QWidget* parent) : QAbstractButton(parent) {}

void CHyperButton::ResolveBackground()
{
    // Set before any return, so the search runs once whichever way it ends.
    backgroundResolved = true;
    if (backgroundGiven)
        return;
    // The colour behind the button's centre: the nearest ancestor that
    // paints that spot, rendered without its children.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        // One transparent pixel is enough of a probe: an ancestor counts only if it leaves the
        // pixel fully opaque, otherwise the search moves on to its parent.
        QImage spot(1, 1, QImage::Format_ARGB32_Premultiplied);
        spot.fill(Qt::transparent);
        const QPoint centre = mapTo(w, rect().center());
        w->render(&spot, QPoint(), QRegion(QRect(centre, QSize(1, 1))), QWidget::DrawWindowBackground);
        if (qAlpha(spot.pixel(0, 0)) == 255) {
            backgroundColour = QColor::fromRgb(spot.pixel(0, 0));
            return;
        }
    }
    backgroundColour = palette().color(QPalette::Window);
}

void CHyperButton::paintEvent(QPaintEvent*)
{
    if (!backgroundResolved)
        ResolveBackground();
    QPainter dc(this);
    dc.fillRect(rect(), backgroundColour);
    QFont underlined = font();
    underlined.setUnderline(true);
    dc.setFont(underlined);
    dc.setPen(HyperButtonTextColour(!isEnabled(), hover));
    dc.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void CHyperButton::enterEvent(QEnterEvent* event)
{
    setCursor(handCursor ? Qt::PointingHandCursor : Qt::ArrowCursor);
    hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CHyperButton::leaveEvent(QEvent* event)
{
    hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}
