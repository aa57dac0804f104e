/*
 * Lets the user cut a picture out of a frozen copy of the primary screen. The hot key's Run grabs
 * the screen and shows it full size in a modal viewer. Mouse events there first draw one
 * rectangle, then move or resize it through the tracker. A double click crops the frozen image,
 * puts the crop on the clipboard, writes a BMP file and emits the saved signal with its path. A
 * process-wide flag, held for the viewer's lifetime, keeps a second capture from starting
 * meanwhile.
 */
#include "faces/screenshot_view.h"

#include "qt_rect.h"

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "platform/text.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <atomic>
#include <sys/stat.h>

namespace faces {

namespace {

// Set by the viewer's constructor and cleared by its destructor, so it follows the viewer's
// lifetime and not the length of Run.
std::atomic<int> g_captureRunning{0};

IntPoint ToPoint(const QPointF& p) { return {p.toPoint().x(), p.toPoint().y()}; }

class DisplayScreenSource : public ScreenSource {
public:
    bool Available() const override
    {
        // Under Wayland, Qt cannot grab the contents of other programs' windows, so a capture is
        // refused there. The prefix test also matches platform names such as "wayland-egl".
        return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland")) &&
               QGuiApplication::primaryScreen() != nullptr;
    }
    // The frozen screen is Qt's grab of the primary screen: there is no desktop
    // device context to copy it from.
    QImage Grab() override
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen != nullptr ? screen->grabWindow(0).toImage() : QImage();
    }
};

// The capture and tracker cursors are Qt's shapes (cross; size and move
// arrows): the program carries no cursor pictures of its own.
class CaptureCursor {
public:
    static Qt::CursorShape Shape() { return Qt::CrossCursor; }
};

} // namespace

std::unique_ptr<ScreenSource> MakeDisplayScreenSource() { return std::make_unique<DisplayScreenSource>(); }

bool IsCaptureRunning() { return g_captureRunning.load() != 0; }

// ---- Tracker -----------------------------------------------------------------------

CDrawHitRect::CDrawHitRect()
{
    // A stored setting of zero or less would leave handles with no area to draw, so it falls back
    // to 4. The smallest size follows from the handle: 4 gives 8 by 8. That limit is passed only
    // to tracking; the first drawn rectangle may be smaller.
    handleSize = platform::GetSettingInt("windows", "oleinplaceborderwidth", 4);
    if (handleSize <= 0) {
        handleSize = 4;
    }
    minWidth = minHeight = 2 * handleSize;
}

void CDrawHitRect::Draw(QPainter& painter) const
{
    // While being drawn, the rectangle may have its corners swapped, so a normalised copy is used
    // and the member stays as it is.
    const IntRect r = NormaliseRect(rect);
    painter.save();
    painter.setPen(QPen(borderColour, 1, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(r.left - 1, r.top - 1), QPoint(r.right, r.bottom)));
    if (!r.IsEmpty()) {
        // drawText takes a baseline, so the font's ascent is added to place the top of the size
        // text 18 pixels above the rectangle.
        painter.drawText(QPoint(r.left, r.top - 18 + painter.fontMetrics().ascent()),
                         QStringLiteral("%1, %2").arg(r.Width()).arg(r.Height()));
    }
    // Bit h of the mask decides whether handle h is drawn.
    const unsigned mask = HandleMask(r, handleSize);
    for (int h = 0; h < 8; ++h) {
        if ((mask & (1u << h)) != 0) {
            painter.fillRect(ToQRect(HandleRect(r, handleSize, h)), borderColour);
        }
    }
    painter.restore();
}

Qt::CursorShape CDrawHitRect::CursorFor(int handle) const
{
    // Handles 0 to 3 are corners: 0 and 2 share the diagonal from top left to bottom right, 1 and
    // 3 the other. Handles 4 and 6 move a horizontal edge, 5 and 7 a vertical one.
    switch (handle) {
    case 0: case 2: return Qt::SizeFDiagCursor;
    case 1: case 3: return Qt::SizeBDiagCursor;
    case 4: case 6: return Qt::SizeVerCursor;
    case 5: case 7: return Qt::SizeHorCursor;
    case kHandleInside: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
    }
}

void CDrawHitRect::BeginTrack(int handle, IntPoint point)
{
    m_handle = handle;
    m_origin = point;
    // Each step of the drag is computed from this start rectangle and origin, not from the
    // previous step, so steps don't add up errors and a cancelled drag can restore it.
    m_start = NormaliseRect(rect);
    rect = m_start;
    m_moved = false;
}

bool CDrawHitRect::TrackTo(IntPoint point)
{
    // The second press of a double click starts a drag that never moves.
    if (!IsTracking() || (point == m_origin && !m_moved)) {
        return false;
    }
    // Once the drag has moved, a return to the origin is computed too, so the rectangle can go
    // back to where it began.
    const IntRect next = TrackRect(m_start, m_handle, m_origin, point, minWidth, minHeight);
    if (next == rect) {
        return false;
    }
    rect = next;
    m_moved = true;
    return true;
}

// True only when a kept drag ended on a different rectangle. Dragging away and back again gives
// false, as does a cancelled or unmoved drag, which also restores the start.
bool CDrawHitRect::EndTrack(bool keep)
{
    if (!IsTracking()) {
        return false;
    }
    m_handle = kHandleOutside;
    if (!keep || !m_moved) {
        rect = m_start;
        return false;
    }
    return !(rect == m_start);
}

// ---- Viewer ------------------------------------------------------------------------

CScreenShotViewDlg::CScreenShotViewDlg(const QImage& screen, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_screen(screen)
{
    g_captureRunning = 1;
    setObjectName(QStringLiteral("ScreenShotView"));
    setMouseTracking(true);
    // Qt doesn't erase the background before painting, so paintEvent must cover the widget with
    // the screen image each time. That also wipes the previous outline.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(CaptureCursor::Shape());
    // Qt's tool tip with its own delay and colours stands for a tip control
    // of set delay and width. A full-screen frameless viewer shows no icon,
    // so none is set.
    setToolTip(QStringLiteral("屏幕截图"));
    setGeometry(0, 0, m_screen.width(), m_screen.height());
    m_pictureFolder = platform::W2UTF8(platform::GetPictureDir());
    m_clock = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        return local;
    };
}

CScreenShotViewDlg::~CScreenShotViewDlg() { g_captureRunning = 0; }

void CScreenShotViewDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(QPoint(0, 0), m_screen);
    if (m_hasRect) {
        m_tracker.Draw(p);
    }
}

void CScreenShotViewDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const IntPoint pt = ToPoint(event->position());
    // Without a rectangle every press counts as outside and starts one. Once it exists, a press
    // outside it is ignored, so a viewer only ever has one rectangle.
    const int hit = m_hasRect ? m_tracker.HitTest(pt) : kHandleOutside;
    if (hit == kHandleOutside) {
        if (m_hasRect) {
            return;
        }
        m_drawStart = pt;
        m_tracker.rect = {pt.x, pt.y, pt.x + 4, pt.y + 4};
        m_drawing = true;
        m_hasRect = true;
        update();
        return;
    }
    m_moving = true;
    m_tracker.BeginTrack(hit, pt);
    update();
}

void CScreenShotViewDlg::mouseMoveEvent(QMouseEvent* event)
{
    const IntPoint pt = ToPoint(event->position());
    if (m_drawing) {
        // Dragging up or left gives swapped corners: from (100, 100) to (50, 60) the rectangle is
        // 104, 104, 50, 60. Normalising turns that into 50, 60, 104, 104 for drawing and cropping.
        m_tracker.rect = {m_drawStart.x + 4, m_drawStart.y + 4, pt.x, pt.y};
        update();
        return;
    }
    if (m_tracker.IsTracking()) {
        if (m_tracker.TrackTo(pt)) {
            update();
        }
        return;
    }
    if (m_hasRect && m_showHelp) {
        setToolTip(QStringLiteral("双击左键截取图像\r\n点击右键或ESC退出"));
    }
    setCursor(m_hasRect ? (m_tracker.HitTest(pt) >= 0 ? m_tracker.CursorFor(m_tracker.HitTest(pt))
                                                       : CaptureCursor::Shape())
                        : CaptureCursor::Shape());
}

void CScreenShotViewDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // During a drag the right button only undoes that drag; otherwise it closes the viewer
        // without a picture.
        if (m_tracker.IsTracking()) {
            m_tracker.EndTrack(false);
            m_moving = false;
            update();
            return;
        }
        reject();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (m_tracker.IsTracking()) {
        // The release point may differ from the last reported move, so it is applied before the
        // drag ends.
        m_tracker.TrackTo(ToPoint(event->position()));
        m_tracker.EndTrack(true);
    }
    m_drawing = false;
    m_moving = false;
    m_showHelp = true;
    update();
}

void CScreenShotViewDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_tracker.IsTracking()) {
        m_tracker.EndTrack(false);
        m_moving = false;
        update();
        return;
    }
    // With no drag under way, Escape reaches QDialog, which rejects the dialog.
    QDialog::keyPressEvent(event);
}

void CScreenShotViewDlg::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The click's position isn't tested, and the viewer closes whether or not a file was written.
    // The result reaches the caller through the saved signal.
    TakePicture();
    done(0);
}

std::wstring CScreenShotViewDlg::TakePicture()
{
    const auto part = CaptureRect(NormaliseRect(m_tracker.rect), m_screen.width(), m_screen.height());
    if (!m_hasRect || !part) {
        return {};
    }
    // The crop comes from the frozen image and not from the widget, so the outline, handles and
    // size text never appear in it.
    const QImage picture = m_screen.copy(ToQRect(*part));
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setImage(picture);
    }
    if (m_pictureFolder.empty()) {
        return {};
    }
    // Qt's BMP writer makes the file's headers, so no BITMAPINFO of our own is
    // built from the screen's depth; the picture is always written with 24 bits
    // a pixel, which every viewer reads and which drops the grab's alpha byte.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP")) {
        return {};
    }
    // tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1. The counter
    // tells apart captures taken within the same second.
    const std::tm t = m_clock();
    std::string path;
    for (int counter = 0; counter < 1000; ++counter) {
        path = m_pictureFolder + CaptureFileName(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                                                 t.tm_sec, counter);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            break;
        }
    }
    // A file that could not be written gives no saved signal: its receiver
    // inserts the picture at that path into the chat, which would show a
    // picture that is not there. The capture stays on the clipboard to paste.
    if (!platform::WriteFileAtomically(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) {
        return {};
    }
    const std::wstring widePath = platform::UTF82W(path);
    // The slot runs at once, inside the double click, while the viewer is still open.
    saved.emit(widePath);
    return widePath;
}

bool ScreenShotHotKey::Run(QWidget* parent, const std::function<void(const std::wstring&)>& onSaved,
                           const std::function<void()>& refused)
{
    if (IsCaptureRunning()) {
        return false;
    }
    if (!m_source.Available()) {
        // The refusal is reported once per hot key object; later tries just return false.
        if (!m_toldRefused && refused) {
            m_toldRefused = true;
            refused();
        }
        return false;
    }
    const QImage screen = m_source.Grab();
    if (screen.isNull()) {
        return false;
    }
    // Declared before the viewer, so it is destroyed after it and outlives the signal connected to
    // it.
    struct Receiver : sigslot::has_slots {
        std::function<void(const std::wstring&)> callback;
        void OnSaved(const std::wstring& path)
        {
            if (callback) {
                callback(path);
            }
        }
    } receiver;
    receiver.callback = onSaved;
    CScreenShotViewDlg viewer(screen, parent);
    viewer.saved.connect(&receiver, &Receiver::OnSaved);
    viewer.showFullScreen();
    viewer.exec();
    // True means the viewer was shown, even if the user cancelled.
    return true;
}

} // namespace faces
