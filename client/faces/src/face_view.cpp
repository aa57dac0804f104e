#include "faces/face_view.h"

#include "qt_rect.h"

#include "controls/control_support.h"
#include "platform/bounded_picture.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace faces {

namespace {


const QString kHeader = QStringLiteral("自定义表情");
const QString kPrevious = QStringLiteral("上一页");
const QString kNext = QStringLiteral("下一页");

QColor LinkColour(bool hot) { return hot ? ColorRef(0x734B17) : ColorRef(0x8E8275); }

// The links are written in the desktop's default font, the header in the
// owner's (which the grid inherits).
QFont LinkFont() { return QApplication::font(); }

} // namespace

CFaceView::CFaceView(QWidget* parent) : QWidget(parent)
{
    // A Qt widget that paints its grid itself; "IM_FaceView", a registered
    // window class on Windows, is its object name.
    setObjectName(QStringLiteral("IM_FaceView"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CFaceView::~CFaceView() { Clear(); }

int CFaceView::AddFace(const QString& path)
{
    QImage picture = platform::ReadBoundedPicture(path, platform::ShownPictureLimits());
    if (picture.isNull()) {
        return -1;
    }
    m_items.push_back({path, std::move(picture), {}, false});
    return Count() - 1;
}

int CFaceView::InsertFace(int position, const QString& path)
{
    QImage picture = platform::ReadBoundedPicture(path, platform::ShownPictureLimits());
    if (picture.isNull()) {
        return -1;
    }
    // A position past the end appends: the array never holds gaps without a
    // picture.
    position = std::clamp(position, 0, Count());
    m_items.insert(m_items.begin() + position, Item{path, std::move(picture), {}, false});
    return 0;
}

int CFaceView::FirstSelected()
{
    m_scan = 0;
    return NextSelected();
}

int CFaceView::NextSelected()
{
    for (; m_scan < Count(); ++m_scan) {
        if (m_items[static_cast<size_t>(m_scan)].selected) {
            return m_scan++;
        }
    }
    return -1;
}

void CFaceView::RemoveFace(int position)
{
    if (position >= 0 && position < Count()) {
        m_items.erase(m_items.begin() + position);
    }
}

void CFaceView::Clear()
{
    m_items.clear();
    m_buffer = QImage();
}

QString CFaceView::FacePath(int position) const
{
    return position >= 0 && position < Count() ? m_items[static_cast<size_t>(position)].path : QString();
}

bool CFaceView::IsSelected(int position) const
{
    return position >= 0 && position < Count() && m_items[static_cast<size_t>(position)].selected;
}

IntRect CFaceView::CellRect(int position) const
{
    return position >= 0 && position < Count() ? m_items[static_cast<size_t>(position)].rect : IntRect{};
}

IntRect CFaceView::PictureRect(int position) const
{
    if (position < 0 || position >= Count()) {
        return {};
    }
    const Item& item = m_items[static_cast<size_t>(position)];
    return FitGridPicture(item.picture.width(), item.picture.height(), item.rect);
}

void CFaceView::Refresh()
{
    m_buffer = QImage();
    const int pages = PageCount();
    if (m_page > 0 && m_page >= pages) {
        --m_page;
    }
    Layout();
    DrawPage();
}

void CFaceView::Layout()
{
    const int firstTop = QFontMetrics(font()).height() + 8;
    const auto cells = FaceGridLayout(Count(), width(), height(), firstTop);
    for (size_t i = 0; i < m_items.size() && i < cells.size(); ++i) {
        m_items[i].rect = cells[i];
    }
    const int t = QFontMetrics(LinkFont()).horizontalAdvance(kPrevious);
    m_previousLink = GridPreviousLinkRect(width(), height(), t);
    m_nextLink = GridNextLinkRect(width(), height(), t);
    // The buffer shows on screen without its last 4 rows, so the links sit
    // above them, as high as the font needs.
    const int linkHeight = std::max(16, QFontMetrics(LinkFont()).height());
    for (IntRect* link : {&m_previousLink, &m_nextLink}) {
        link->bottom -= 4;
        link->top = link->bottom - linkHeight;
    }
}

void CFaceView::DrawLinks(QImage& target) const
{
    QPainter p(&target);
    p.setFont(LinkFont());
    p.setPen(LinkColour(m_hoverLink == 1));
    p.drawText(ToQRect(m_previousLink), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, kPrevious);
    p.setPen(LinkColour(m_hoverLink == 2));
    p.drawText(ToQRect(m_nextLink), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, kNext);
}

void CFaceView::DrawPage()
{
    if (width() <= 0 || height() <= 0) {
        return;
    }
    if (m_buffer.size() != size()) {
        m_buffer = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        Layout();
    }
    // The page lies on the desktop's menu colour.
    m_buffer.fill(QApplication::palette("QMenu").color(QPalette::Window));
    {
        QPainter p(&m_buffer);
        p.setFont(font());
        p.setPen(ColorRef(0x333333));
        p.drawText(QPoint(1, 3 + QFontMetrics(font()).ascent()), kHeader);
    }
    DrawLinks(m_buffer);
    const int size = PageSize();
    if (Count() > 0 && size > 0 && m_page < PageCount()) {
        QPainter p(&m_buffer);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const int end = std::min(Count(), m_page * size + size);
        for (int i = m_page * size; i < end; ++i) {
            const Item& item = m_items[static_cast<size_t>(i)];
            const IntRect& r = item.rect;
            // The square frame: as wide as the cell. Frames follow each face's
            // state at every drawing, so a face that loses its selection shows
            // the plain frame again rather than a white one.
            p.setPen(item.selected ? ColorRef(0xC56A31) : ColorRef(0xE2EFF1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRect(QPoint(r.left + 2, r.top + 2), QPoint(r.right - 3, r.top + kGridCellWidth - 3)));
            if (item.selected) {
                p.drawRect(QRect(QPoint(r.left + 1, r.top + 1), QPoint(r.right - 2, r.top + kGridCellWidth - 2)));
            }
            p.drawImage(ToQRect(PictureRect(i)), item.picture);
        }
    }
    update();
    Notify(AnySelected());
}

bool CFaceView::AnySelected() const
{
    return std::any_of(m_items.begin(), m_items.end(), [](const Item& i) { return i.selected; });
}

// A page drawing reports whether any face is selected, on any page, so the
// owner's buttons stay right for the selection it will act on.
void CFaceView::Notify(bool selected)
{
    platform::SendMessage(ParentWindow(this), WM_FACEVIEW_SELECTION, selected ? 1 : 0, 0);
}

void CFaceView::paintEvent(QPaintEvent*)
{
    if (m_buffer.isNull()) {
        DrawPage();
    }
    DrawLinks(m_buffer);
    QPainter p(this);
    p.setPen(ColorRef(0xBD9E7B));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(Qt::white);
    p.drawRect(rect().adjusted(1, 1, -2, -2));
    p.drawImage(QPoint(2, 2), m_buffer, QRect(0, 0, width() - 4, height() - 4));
}

void CFaceView::mouseMoveEvent(QMouseEvent* event)
{
    const IntPoint pt{event->position().toPoint().x(), event->position().toPoint().y()};
    const int hover = m_previousLink.Contains(pt) ? 1 : m_nextLink.Contains(pt) ? 2 : 0;
    if (hover != m_hoverLink) {
        m_hoverLink = hover;
        update();
    }
}

// A pointer that left the grid is over neither link: the lit one goes back
// to its plain colour rather than staying lit until the pointer returns.
void CFaceView::leaveEvent(QEvent*)
{
    if (m_hoverLink != 0) {
        m_hoverLink = 0;
        update();
    }
}

void CFaceView::resizeEvent(QResizeEvent*)
{
    m_buffer = QImage();
    Layout();
}

void CFaceView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const IntPoint pt{event->position().toPoint().x(), event->position().toPoint().y()};
    if (m_previousLink.Contains(pt)) {
        if (m_page > 0) {
            --m_page;
            DrawPage();
        }
        return;
    }
    if (m_nextLink.Contains(pt)) {
        if (m_page + 1 < PageCount()) {
            ++m_page;
            DrawPage();
        }
        return;
    }
    const int size = PageSize();
    const int end = std::min(Count(), m_page * size + size);
    int hit = -1;
    for (int i = m_page * size; i < end; ++i) {
        m_items[static_cast<size_t>(i)].selected = false;
        if (hit < 0 && m_items[static_cast<size_t>(i)].rect.Contains(pt)) {
            hit = i;
        }
    }
    if (hit >= 0) {
        m_items[static_cast<size_t>(hit)].selected = true;
    }
    m_buffer = QImage();
    DrawPage();
}

// The grid takes double clicks as their own kind of input, and it has no use
// for them: the second click of a double click is not a press, so a quick
// double click on a link turns one page, as it selects one face.
void CFaceView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

} // namespace faces
