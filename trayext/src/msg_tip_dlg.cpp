/*
 * Draws a frameless tip window with a child list of rows, and turns mouse events into calls on the
 * TipListModel both widgets share. ShowAt refills the model, lays the window out, shows it and
 * starts a timer; a cursor that has moved by a tick hides the window, unless a mouse move on the
 * window itself has stopped the timer first. From then on the leave events decide when it hides.
 * The list handles hovering and clicks on rows, but has the dialog remove or open one, since the
 * window must then be hidden or laid out again.
 */
#include "msg_tip_dlg.h"

#include "trayext/varn.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

const TipListStyle& DefaultTipListStyle()
{
    static const TipListStyle style;
    return style;
}

namespace {

// The size is set in pixels, not points, so the text keeps to the fixed pixel offsets of the rows
// whatever the screen's resolution.
QFont TipFont()
{
    QFont font(QString::fromUtf8(DefaultTipListStyle().fontFamily));
    font.setPixelSize(DefaultTipListStyle().fontPixels);
    return font;
}

} // namespace

CMsgTipListBox::CMsgTipListBox(CMsgTipDlg& dialog, TipListModel& model)
    : QWidget(&dialog)
    , m_dialog(dialog)
    , m_model(model)
{
    // Without tracking, Qt sends moves only while a button is held, and the hover colours would
    // not follow the mouse.
    setMouseTracking(true);
}

// Measured from the right edge: in a list 210 wide the mark starts at x = 192, 7 pixels below the
// top of its row.
QRect CMsgTipListBox::CloseMarkRect(int row) const
{
    const TipListStyle& s = DefaultTipListStyle();
    return QRect(width() - s.markRightGap, row * TipListModel::kRowHeight + s.markTop, s.markSize, s.markSize);
}

int CMsgTipListBox::RowAt(const QPoint& pos) const
{
    int row = pos.y() / TipListModel::kRowHeight;
    // The sign is tested on y itself, because integer division rounds towards zero and a y of -1
    // would pass as row 0.
    if (pos.y() < 0 || row >= static_cast<int>(m_model.Rows().size()))
        return -1;
    return row;
}

void CMsgTipListBox::paintEvent(QPaintEvent*)
{
    const TipListStyle& s = DefaultTipListStyle();
    QPainter p(this);
    p.setFont(TipFont());
    const auto& rows = m_model.Rows();
    // The cursor is read afresh for the mark's colour; m_overMark only decides when to repaint.
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const QRect rowRect(0, i * TipListModel::kRowHeight, width(), TipListModel::kRowHeight);
        QColor back = i == m_selected ? s.selectedRow
                      : i == m_model.HoveredRow() ? s.hoveredRow
                                                  : palette().color(QPalette::Base);
        p.fillRect(rowRect, back);
        QIcon icon = clientext::IconFromHandle(rows[static_cast<size_t>(i)].icon);
        if (!icon.isNull())
            icon.paint(&p, QRect(s.iconLeft, rowRect.top() + s.iconTop, s.iconSize, s.iconSize));
        p.setPen(palette().color(QPalette::Text));
        // In a list 210 wide the text gets 156 pixels from x = 34, and so ends before the close
        // mark at 192.
        p.drawText(QRect(s.textLeft, rowRect.top() + s.textTop, width() - s.textRightGap - s.textLeft,
                         s.textBottom - s.textTop),
                   Qt::AlignLeft | Qt::AlignTop, QString::fromStdWString(rows[static_cast<size_t>(i)].tipstr));
        const QRect mark = CloseMarkRect(i);
        p.setPen(QPen(mark.contains(mouse) ? s.closeMarkHover : s.closeMark, s.markPen));
        p.drawLine(mark.topLeft(), mark.bottomRight());
        p.drawLine(mark.topRight(), mark.bottomLeft());
    }
}

void CMsgTipListBox::mouseMoveEvent(QMouseEvent* event)
{
    const int row = RowAt(event->position().toPoint());
    bool repaint = false;
    if (row != m_model.HoveredRow()) {
        m_model.SetHoveredRow(row);
        // A change of hovered row alone asks for a repaint only when there are at least two rows;
        // entering or leaving a close mark does so with one row too.
        repaint = m_model.Rows().size() > 1;
    }
    const bool overMark = row >= 0 && CloseMarkRect(row).contains(event->position().toPoint());
    if (overMark != m_overMark) {
        m_overMark = overMark;
        repaint = true;
    }
    if (repaint)
        update();
}

void CMsgTipListBox::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // With no hovered row the first row's mark is tested. Marks go before rows because a mark lies
    // inside its row, and the click would otherwise open the tip.
    int row = m_model.HoveredRow() >= 0 ? m_model.HoveredRow() : 0;
    if (CloseMarkRect(row).contains(pos)) {
        m_dialog.RemoveRow(row);
        return;
    }
    const int clicked = RowAt(pos);
    if (clicked < 0)
        return;
    m_selected = clicked;
    update();
    m_dialog.OpenRow(clicked);
    m_selected = -1;
}

void CMsgTipListBox::leaveEvent(QEvent*)
{
    m_overMark = false;
    m_dialog.ListLeft();
}

// Model and core are held by reference and must outlive the window, whose destructor still calls
// the model. The list is a child widget, so Qt deletes it.
CMsgTipDlg::CMsgTipDlg(TipListModel& model, TipAppCore& core)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_model(model)
    , m_core(core)
    , m_list(new CMsgTipListBox(*this, model))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMouseTracking(true);
    // The link rectangles are measured with font(), so it has to be the font paintEvent draws
    // with.
    setFont(TipFont());
    // The width set here lasts, as Layout reads it back from width(); the height is replaced by
    // the first Layout.
    resize(DefaultTipListStyle().width, TipListModel::kExtraHeight);
    // The cursor is watched by a timer of the window's own thread rather
    // than a thread of its own: widgets may only be hidden on that thread,
    // and a second that passes with the cursor still is simply another tick.
    m_watcher.setInterval(DefaultTipListStyle().watcherMs);
    QObject::connect(&m_watcher, &QTimer::timeout, this, [this] { WatchTick(QCursor::pos()); });
}

CMsgTipDlg::~CMsgTipDlg()
{
    m_model.FreeRows();
}

void CMsgTipDlg::ShowAt(int x, int y, const QPoint& cursor)
{
    m_anchor = QPoint(x, y);
    // Refill comes before Layout, which takes the window's height and the list's from the model's
    // rows.
    m_model.Refill();
    Layout();
    show();
    m_tracking = false;
    m_cursor = cursor;
    m_watcher.start();
}

void CMsgTipDlg::WatchTick(const QPoint& cursor)
{
    if (cursor == m_cursor)
        return;
    m_watcher.stop();
    hide();
}

void CMsgTipDlg::Layout()
{
    const int rows = std::min(m_model.RowCount(), TipListModel::kMaxRows);
    const int h = m_model.WindowHeight();
    const int w = width();
    QScreen* screen = QGuiApplication::screenAt(m_anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect work = screen->availableGeometry();
        // QRect's right() and bottom() name the last pixel inside, so one is added for an
        // exclusive edge: a work area 1920 wide from 0 gives 1919 + 1 = 1920.
        const TipRect placed = TipListModel::Place({work.left(), work.top(), work.right() + 1, work.bottom() + 1},
                                                   screen->geometry().height(), m_anchor.x(), m_anchor.y(), w, h);
        setGeometry(placed.left, placed.top, placed.width(), placed.height());
    } else {
        resize(w, h);
    }
    raise();
    // For a window 213 wide the list is 210 wide, one pixel in from the left; the kLinkArea below
    // it stays free for the two links.
    m_list->setGeometry(1, h - TipListModel::kLinkArea - rows * TipListModel::kRowHeight, w - 3,
                        rows * TipListModel::kRowHeight);
    // The mask cuts the corners to the frame's rounding. It depends on the height, so it is built
    // anew whenever the number of rows may have changed.
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, w, h), DefaultTipListStyle().corner, DefaultTipListStyle().corner);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    update();
}

void CMsgTipDlg::SetBackground(const QImage* image)
{
    // Null leaves a null image, which makes paintEvent fall back to the solid colour; an image
    // smaller than the window is repeated as a brush pattern.
    m_background = image ? *image : QImage();
    update();
}

QRect CMsgTipDlg::IgnoreLinkRect() const
{
    // With an average character width of 6 the link covers x = 4 to 47, since QRect includes both
    // corner points.
    const TipListStyle& s = DefaultTipListStyle();
    const int avg = QFontMetrics(font()).averageCharWidth();
    // Right and bottom edges excluded, as a window rectangle's are.
    return QRect(QPoint(s.linkInset, height() - s.linkHeight), QPoint(s.linkChars * avg - 1, height() - 1));
}

QRect CMsgTipDlg::ShowAllLinkRect() const
{
    const TipListStyle& s = DefaultTipListStyle();
    const int avg = QFontMetrics(font()).averageCharWidth();
    // Mirrors the other link: in a window 213 wide, with characters averaging 6, it covers x = 165
    // to 208.
    return QRect(QPoint(width() - s.linkChars * avg, height() - s.linkHeight),
                 QPoint(width() - s.linkInset - 1, height() - 1));
}

void CMsgTipDlg::paintEvent(QPaintEvent*)
{
    const TipListStyle& s = DefaultTipListStyle();
    QPainter p(this);
    if (!m_background.isNull())
        p.fillRect(rect(), QBrush(m_background));
    else
        p.fillRect(rect(), s.background);
    p.setFont(TipFont());
    p.setPen(m_overIgnore ? s.linkHover : s.link);
    p.drawText(IgnoreLinkRect(), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("忽略消息"));
    p.setPen(m_overShowAll ? s.linkHover : s.link);
    p.drawText(ShowAllLinkRect(), Qt::AlignRight | Qt::AlignVCenter, QString::fromUtf8("全部显示"));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(s.frame, 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel offset centres the one-pixel pen on the pixels, which keeps the straight
    // edges sharp under antialiasing.
    p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), s.corner, s.corner);
}

void CMsgTipDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_tracking) {
        // The mouse reached the window: the cursor watcher is done.
        m_tracking = true;
        m_watcher.stop();
    }
    const QPoint pos = event->position().toPoint();
    const bool overIgnore = IgnoreLinkRect().contains(pos);
    const bool overShowAll = ShowAllLinkRect().contains(pos);
    if (overIgnore != m_overIgnore || overShowAll != m_overShowAll) {
        m_overIgnore = overIgnore;
        m_overShowAll = overShowAll;
        update();
    }
}

void CMsgTipDlg::mousePressEvent(QMouseEvent* event)
{
    ClickAt(event->position().toPoint());
}

void CMsgTipDlg::ClickAt(const QPoint& pos)
{
    if (IgnoreLinkRect().contains(pos)) {
        // The window is hidden before the model acts, so it is off the screen while the tips are
        // handled.
        hide();
        m_model.IgnoreAll();
    } else if (ShowAllLinkRect().contains(pos)) {
        hide();
        m_model.ShowAll();
    } else {
        m_core.RefreshTray();
    }
}

void CMsgTipDlg::leaveEvent(QEvent*)
{
    LeftWindow(QApplication::widgetAt(QCursor::pos()));
}

void CMsgTipDlg::LeftWindow(QWidget* underCursor)
{
    // Cleared even when the mouse went onto the list, so ListLeft can later tell whether the
    // window has had a move since.
    m_tracking = false;
    // Moving onto the own list is no leaving.
    if (underCursor != m_list)
        hide();
}

void CMsgTipDlg::ListLeft()
{
    // Leaving the list for the window's own links is no leaving: the window
    // takes the pointer's next move only after this, so its tracking may
    // still be clear, and hiding then would take the links from under it.
    if (!m_tracking && !underMouse())
        hide();
}

void CMsgTipDlg::RemoveRow(int row)
{
    if (m_model.RemoveRow(row)) {
        hide();
        return;
    }
    // The window is placed again from the anchor kept by ShowAt, so it stays by the tray
    // notification's point as its height changes.
    Layout();
}

void CMsgTipDlg::OpenRow(int row)
{
    if (m_model.OpenRow(row)) {
        hide();
        return;
    }
    Layout();
}
