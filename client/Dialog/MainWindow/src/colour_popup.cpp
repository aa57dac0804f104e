/*
 * Shows a popup grid of named colours with an "automatic" button above and a "more colours" button
 * below, and reports to a window by message. Free functions hold the geometry, the hit test and
 * the key steps, so they work without a widget; CColourPopup feeds them its events. Each change of
 * highlight sends WM_COLOUR_PREVIEW, and the popup ends with one WM_COLOUR_CHOICE or
 * WM_COLOUR_CANCEL. m_ended guards that single last message, because both EndSelection and the
 * Close event can send it.
 */
#include "mainwnd/colour_popup.h"

#include <QApplication>
#include <QColorDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolTip>

namespace colourpopup {

namespace {
const QString kAutoText = QStringLiteral("自动");
const QString kMoreText = QStringLiteral("更多颜色...");
constexpr int kEdge = 2;   // the desktop's edge width
const QColor kFrame(59, 101, 146);
const QColor kShadow(160, 160, 160);
const QColor kHighlight(255, 255, 255);

// The lowest byte is red: 0x2068FF gives red 255, green 104 and blue 32.
QColor ToQColor(uint32_t ref) { return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF); }
uint32_t FromQColor(const QColor& c) { return Rgb(c.red(), c.green(), c.blue()); }
} // namespace

const std::array<NamedColour, kCount>& Colours()
{
    // The position in this table is the cell number, counted row by row, and thus what Box, CellAt
    // and Navigate work with; a new order moves the cells on screen.
    static const std::array<NamedColour, kCount> table{{
        {Rgb(0, 0, 0), L"黑色"}, {Rgb(165, 42, 0), L"棕色"}, {Rgb(0, 64, 64), L"橄榄色"},
        {Rgb(0, 85, 0), L"深绿色"}, {Rgb(0, 0, 94), L"深蓝绿色"}, {Rgb(0, 0, 139), L"深蓝色"},
        {Rgb(75, 0, 130), L" 靛蓝色"}, {Rgb(40, 40, 40), L"深灰色"}, {Rgb(139, 0, 0), L"深红色"},
        {Rgb(255, 104, 32), L"橙色"}, {Rgb(139, 139, 0), L"深黄色"}, {Rgb(0, 147, 0), L"绿色"},
        {Rgb(56, 142, 142), L"蓝绿色"}, {Rgb(0, 0, 255), L"蓝色"}, {Rgb(123, 123, 192), L"灰蓝色"},
        {Rgb(102, 102, 102), L"灰色-40"}, {Rgb(255, 0, 0), L"红色"}, {Rgb(255, 173, 91), L"浅橙色"},
        {Rgb(50, 205, 50), L"新绿色"}, {Rgb(60, 179, 113), L"海绿色"}, {Rgb(127, 255, 212), L"水绿色"},
        {Rgb(125, 158, 192), L"浅蓝色"}, {Rgb(128, 0, 128), L"紫色"}, {Rgb(127, 127, 127), L"灰色-50"},
        {Rgb(255, 192, 203), L"粉色"}, {Rgb(255, 215, 0), L"金黄色"}, {Rgb(255, 255, 0), L"黄色"},
        {Rgb(0, 255, 0), L"亮绿色"}, {Rgb(64, 224, 208), L"蓝绿色"}, {Rgb(192, 255, 255), L"天蓝色"},
        {Rgb(72, 0, 72), L"紫红色"}, {Rgb(192, 192, 192), L"浅灰色"}, {Rgb(255, 228, 225), L"玫瑰色"},
        {Rgb(210, 180, 140), L"棕褐色"}, {Rgb(255, 255, 224), L"浅黄色"}, {Rgb(152, 251, 152), L"淡绿色 "},
        {Rgb(175, 238, 238), L"淡蓝绿色"}, {Rgb(104, 131, 139), L"淡蓝色"}, {Rgb(230, 230, 250), L"淡紫色"},
        {Rgb(255, 255, 255), L"白色"},
    }};
    return table;
}

// Must stay the inverse of CellAt. With box 18, margin 2 and no automatic button, cell 0 is at (2,
// 2) and the second row begins at y = 20; the automatic button pushes the grid down by its height
// plus one margin.
QRect Layout::Box(int index) const
{
    const int column = index % kColumns, row = index / kColumns;
    const int top = row * box + margin + (hasAuto ? autoRect.height() + margin : 0);
    return QRect(column * box + margin, top, box, box);
}

// Builds the layout from the top down, with height as the running bottom edge, then shifts the
// window to fit the screen. Long button texts widen the popup but not the cells.
Layout MakeLayout(QPoint at, int margin, int textWidth, int textHeight, bool hasAuto, bool hasMore, QRect screen,
                  int parentHeight)
{
    Layout l;
    l.margin = margin;
    l.box = 18;
    // The swatch inside a cell is box - 2 * margin - 2 wide and must not drop below 5. Margin 2
    // leaves 12; margin 6 would leave 4, so the box grows to 19, which gives 5.
    if (l.box - 2 * margin - 2 < 5)
        l.box = 2 * margin + 7;
    l.hasAuto = hasAuto;
    l.hasMore = hasMore;
    const int w = textWidth + 2 * margin;
    // With text 16 high and margin 2 the button height is 26 and autoRect runs from y = 2 to 29,
    // 28 high; the grid then starts at 32.
    const int buttonHeight = textHeight + 4 * margin + 2;
    int width = 2 * margin + kColumns * l.box;
    int height = kRows * l.box + 2 * margin;
    if (hasAuto) {
        width = std::max(width, w);
        // Right/bottom exclusive, as the desktop's rectangles.
        l.autoRect = QRect(QPoint(margin, margin), QPoint(width - margin - 1, buttonHeight + 2 * margin - 1));
        height += l.autoRect.height() + 2 * margin;
    }
    if (hasMore) {
        width = std::max(width, w);
        l.moreRect = QRect(QPoint(margin, height), QPoint(width - margin - 1, height + margin + buttonHeight - 1));
        height += l.moreRect.height() + 2 * margin;
    }
    // The "automatic" rectangle spans the final width.
    if (hasAuto)
        l.autoRect.setRight(width - margin - 1);
    QRect window(at, QSize(width, height));
    if (!screen.isEmpty()) {
        // On a screen 1920 wide at 0, a popup 148 wide opened at x = 1850 ends at 1997, past 1919,
        // and moves left by 78 to 1772. The left edge is checked after this, so it wins when the
        // popup is wider than the screen.
        if (window.right() > screen.right())
            window.moveLeft(window.left() - (window.right() - screen.right()));
        if (window.left() < 0)
            window.moveLeft(0);
        // At the bottom the popup flips up by its own height plus parentHeight: opened at y = 1000
        // with height 200 and parentHeight 30, it goes to 770 on a screen 1080 high.
        if (window.bottom() > screen.bottom())
            window.moveTop(window.top() - (height + parentHeight));
    }
    l.window = window;
    return l;
}

int CellAt(const Layout& l, QPoint point)
{
    // The point less the margin is what the button rectangles and the grid
    // are tested with.
    int x = point.x() - l.margin, y = point.y() - l.margin;
    if (l.hasMore && l.moreRect.contains(QPoint(x, y)))
        return kMore;
    if (l.hasAuto && l.autoRect.contains(QPoint(x, y)))
        return kAuto;
    if (l.hasAuto)
        y -= l.autoRect.height() + l.margin;
    // Needed before the division, which rounds towards zero: -5 / 18 is 0 and would count as the
    // first row or column.
    if (x < 0 || y < 0)
        return kNone;
    const int row = y / l.box, column = x / l.box;
    const int index = row * kColumns + column;
    // The column test keeps a point right of the grid from running on into the next row's index;
    // the last test rejects empty places after the final colour.
    if (row < kRows && column < kColumns && index < kCount)
        return index;
    return kNone;
}

int InitialCell(uint32_t initial, bool hasAuto, bool hasMore)
{
    if (initial == kAutomatic && hasAuto)
        return kAuto;
    for (int i = 0; i < kCount; ++i)
        if (Colours()[size_t(i)].colour == initial)
            return i;
    // A colour that the table lacks marks the "more colours" button when there is one.
    return hasMore ? kMore : kNone;
}

// Left and Right walk one ring: the cells in order, then "more", then "automatic", then cell 0
// again, leaving out a button that is not there. Right from the last cell, 39, gives kMore. kAuto
// and kMore are tested before current < 0, which is left for no highlight.
int Navigate(int current, int key, bool hasAuto, bool hasMore)
{
    const int last = kCount - 1;
    switch (key) {
    case Qt::Key_Right:
        if (current == kAuto)
            return 0;
        if (current == kMore)
            return hasAuto ? kAuto : 0;
        if (current < 0)
            return 0;
        if (current < last)
            return current + 1;
        return hasMore ? kMore : hasAuto ? kAuto : 0;
    case Qt::Key_Left:
        if (current == kAuto)
            return hasMore ? kMore : last;
        if (current == kMore)
            return last;
        if (current > 0)
            return current - 1;
        return hasAuto ? kAuto : hasMore ? kMore : last;
    case Qt::Key_Down:
        if (current == kMore)
            return hasAuto ? kAuto : 0;
        if (current == kAuto || current < 0)
            return 0;
        if (current + kColumns <= last)
            return current + kColumns;
        return hasMore ? kMore : hasAuto ? kAuto : 0;
    case Qt::Key_Up:
        if (current == kAuto)
            return hasMore ? kMore : last;
        if (current == kMore)
            return last;
        if (current >= kColumns)
            return current - kColumns;
        if (current < 0)
            return last;
        return hasAuto ? kAuto : hasMore ? kMore : last;
    default:
        return current;
    }
}

CColourPopup::CColourPopup(QPoint at, uint32_t initial, QWidget* parent, platform::WindowHandle notify)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_notify(notify), m_initial(initial), m_current(initial)
{
    // Closing deletes the object, so it must be created with new and not be used by its creator
    // after the final message.
    setAttribute(Qt::WA_DeleteOnClose);
    setMouseTracking(true);
    QFont font = QApplication::font("QMenu");
    setFont(font);
    const QFontMetrics metrics(font);
    const int textWidth = std::max(metrics.horizontalAdvance(kAutoText), metrics.horizontalAdvance(kMoreText));
    const int textHeight = metrics.height();
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    m_layout = MakeLayout(at, kEdge, textWidth, textHeight, true, true, screen ? screen->geometry() : QRect(),
                          parent ? parent->window()->height() : 0);
    setGeometry(m_layout.window);
    m_chosen = InitialCell(initial, m_layout.hasAuto, m_layout.hasMore);
    // "More colours" is Qt's own colour dialog (there is no system colour
    // chooser to ask), started at the current colour.
    runColourDialog = [this](uint32_t start, uint32_t& chosen) {
        // kAutomatic is a marker and not a colour, so the dialog starts at black for it.
        const QColor colour = QColorDialog::getColor(ToQColor(start == kAutomatic ? 0 : start), this, QString(),
                                                     QColorDialog::DontUseNativeDialog);
        if (!colour.isValid())
            return false;
        chosen = FromQColor(colour);
        return true;
    };
    // Qt lets only a visible widget grab the mouse, so show comes first. The grab brings presses
    // outside the popup here, where they cancel it.
    show();
    grabMouse();
    setFocus();
}

void CColourPopup::ChangeHighlight(int index)
{
    if (index > kCount)
        index = kMore;
    m_highlight = index;
    if (index >= 0)
        m_current = Colours()[size_t(index)].colour;
    else if (index == kAuto)
        m_current = kAutomatic;
    update();
    // Over "more colours" no new colour is known yet, so the preview goes back to the initial one;
    // m_current keeps its value.
    const uint32_t preview = index == kMore ? m_initial : m_current;
    platform::SendMessage(m_notify, WM_COLOUR_PREVIEW, preview, 0);
}

void CColourPopup::EndSelection(uint32_t message)
{
    if (m_ended)
        return;
    // Released before the colour dialog opens, which needs the mouse for itself.
    releaseMouse();
    if (message == WM_COLOUR_CANCEL) {
        m_current = m_initial;
    } else if (m_highlight == kMore) {
        // While this is set, a Close event sends no cancel: the result is still being chosen.
        m_inDialog = true;
        uint32_t chosen = 0;
        if (runColourDialog && runColourDialog(m_initial, chosen)) {
            m_current = chosen;
        } else {
            message = WM_COLOUR_CANCEL;
            m_current = m_initial;
        }
        m_inDialog = false;
    }
    // Set before the message and close(), whose Close event would otherwise send a second,
    // cancelling message from event().
    m_ended = true;
    platform::SendMessage(m_notify, message, m_current, 0);
    close();
}

void CColourPopup::Cancel() { EndSelection(WM_COLOUR_CANCEL); }

void CColourPopup::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const int cell = rect().contains(point) ? CellAt(m_layout, point) : kNone;
    if (cell != kNone && cell != m_highlight) {
        ChangeHighlight(cell);
        if (cell >= 0)
            QToolTip::showText(event->globalPosition().toPoint(),
                               QString::fromWCharArray(Colours()[size_t(cell)].name), this);
    }
}

void CColourPopup::mousePressEvent(QMouseEvent* event)
{
    // A press outside the popup cancels it.
    if (!rect().contains(event->position().toPoint()))
        Cancel();
}

void CColourPopup::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    if (!rect().contains(point)) {
        Cancel();
        return;
    }
    // The cell under the release is the one chosen.
    const int cell = CellAt(m_layout, point);
    // EndSelection goes by m_highlight, so a release with no move before it must set the highlight
    // first.
    if (cell != kNone && cell != m_highlight)
        ChangeHighlight(cell);
    // A release on no cell at all (the popup's frame, or the release of the
    // press that opened it) chooses nothing: the popup stays open.
    if (m_highlight == kNone)
        return;
    EndSelection(WM_COLOUR_CHOICE);
}

void CColourPopup::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        ChangeHighlight(Navigate(m_highlight, event->key(), m_layout.hasAuto, m_layout.hasMore));
        return;
    case Qt::Key_Escape:
        // The colour goes back; the popup stays open.
        m_current = m_initial;
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool CColourPopup::event(QEvent* event)
{
    // A popup that closes for any other reason (another window activated)
    // still tells its parent.
    if (event->type() == QEvent::Close && !m_ended && !m_inDialog) {
        m_ended = true;
        releaseMouse();
        m_current = m_initial;
        platform::SendMessage(m_notify, WM_COLOUR_CANCEL, m_current, 0);
    }
    return QWidget::event(event);
}

// Cells are painted in true colour: the desktop has no palette devices, so
// no logical palette of the 40 colours is made or realised.
void CColourPopup::DrawCell(QPainter& painter, const QRect& cell, bool highlighted, bool chosen)
{
    // The highlight wins when a cell is also the chosen one; a cell that is neither gets no edge.
    if (highlighted) {
        // Raised inner edge.
        painter.setPen(kHighlight.darker(105));
        painter.setPen(Qt::white);
        painter.drawLine(cell.topLeft(), cell.topRight());
        painter.drawLine(cell.topLeft(), cell.bottomLeft());
        painter.setPen(kShadow);
        painter.drawLine(cell.bottomLeft(), cell.bottomRight());
        painter.drawLine(cell.topRight(), cell.bottomRight());
        painter.setPen(kFrame);
        painter.drawRect(cell.adjusted(0, 0, -1, -1));
    } else if (chosen) {
        // Sunken outer edge.
        painter.setPen(kShadow.darker(130));
        painter.drawLine(cell.topLeft(), cell.topRight());
        painter.drawLine(cell.topLeft(), cell.bottomLeft());
        painter.setPen(Qt::white);
        painter.drawLine(cell.bottomLeft(), cell.bottomRight());
        painter.drawLine(cell.topRight(), cell.bottomRight());
    }
}

void CColourPopup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const int m = m_layout.margin;
    if (m_layout.hasAuto) {
        const QRect r = m_layout.autoRect;
        DrawCell(painter, r, m_highlight == kAuto, m_chosen == kAuto);
        painter.setPen(kShadow);
        painter.drawRect(r.adjusted(2 * m, 2 * m, -2 * m, -2 * m));
        painter.setPen(Qt::black);
        painter.drawText(r, Qt::AlignCenter, kAutoText);
    }
    for (int i = 0; i < kCount; ++i) {
        const QRect cell = m_layout.Box(i);
        DrawCell(painter, cell, m_highlight == i, m_chosen == i);
        const QRect swatch = cell.adjusted(m + 1, m + 1, -(m + 1), -(m + 1));
        painter.setPen(kShadow);
        painter.setBrush(ToQColor(Colours()[size_t(i)].colour));
        painter.drawRect(swatch.adjusted(0, 0, -1, -1));
        // Without this the next highlighted cell and the popup's outer frame would be filled with
        // the swatch colour.
        painter.setBrush(Qt::NoBrush);
    }
    if (m_layout.hasMore) {
        const QRect r = m_layout.moreRect;
        painter.setPen(kShadow);
        painter.drawLine(r.left() + 2 * m, r.top(), r.right() - 2 * m, r.top());
        painter.setPen(kHighlight);
        painter.drawLine(r.left() + 2 * m, r.top() + 1, r.right() - 2 * m, r.top() + 1);
        const QRect button = r.adjusted(0, 2 * m, 0, 0);
        DrawCell(painter, button, m_highlight == kMore, m_chosen == kMore);
        painter.setPen(Qt::black);
        painter.drawText(button, Qt::AlignCenter, kMoreText);
    }
    painter.setPen(kFrame);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace colourpopup
