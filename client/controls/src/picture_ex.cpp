// The animated picture control.
#include "controls/picture_ex.h"

#include "gif_splitter.h"
#include "platform/bounded_picture.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>

#include <limits>

uint32_t FrameWaitMs(uint32_t delay)
{
    if (delay < 5)
        return 100;
    return delay * 10u;   // 32-bit on purpose: all ones waits 0xFFFFFFF6 ms
}

QRgb GifBackgroundColour(const std::string& data)
{
    if (data.size() < 13 || data.compare(0, 3, "GIF") != 0)
        return qRgb(255, 255, 255);
    const auto packed = static_cast<unsigned char>(data[10]);
    if (!(packed & 0x80))
        return qRgb(255, 255, 255);
    const size_t tableBytes = 3u << ((packed & 7) + 1);
    const size_t index = static_cast<unsigned char>(data[11]);
    // The index comes from the file: it must name an entry of the table, and
    // the table must be in the data.
    if (index * 3 + 3 > tableBytes || 13 + index * 3 + 3 > data.size())
        return qRgb(255, 255, 255);
    const auto* entry = reinterpret_cast<const unsigned char*>(data.data() + 13 + index * 3);
    return qRgb(entry[0], entry[1], entry[2]);
}

QRect PicturePlacement(QSize picture, QSize client)
{
    const int w = picture.width(), h = picture.height(), cw = client.width(), ch = client.height();
    if (w <= 0 || h <= 0)
        return {};
    if (w < cw && h < ch)
        return QRect((cw - w) / 2, (ch - h) / 2, w, h);
    if (h < w) {
        const int dw = cw - 2;
        const int dh = static_cast<int>(static_cast<int64_t>(cw) * h / w);
        return QRect(1, (ch - dh) / 2, dw, dh);
    }
    const int dh = ch - 2;
    const int dw = static_cast<int>(static_cast<int64_t>(w) * ch / h);
    return QRect((cw - dw) / 2, 1, dw, dh);
}

// Decoded from a header checked first: a still picture scaled to the box a
// received picture is shown in, an animation's frame at its own size.
static QImage Decode(const std::string& bytes, const platform::PictureLimits& limits)
{
    QImage image = platform::ReadBoundedPicture(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())), nullptr, limits);
    return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool PictureExPlayer::MakeMemory(int width, int height)
{
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxPixels)
        return false;
    m_memory = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    if (m_memory.isNull())
        return false;
    m_memory.fill(Qt::white);
    m_ready = true;
    return true;
}

void PictureExPlayer::Unload()
{
    Stop();
    m_single = QImage();
    m_frames.clear();
    m_memory = QImage();
    m_saved = QImage();
    m_ready = false;
    m_isGif = false;
    m_current = 0;
    background = Qt::white;
}

bool PictureExPlayer::LoadData(const std::string& data)
{
    Unload();
    if (data.empty() || static_cast<int64_t>(data.size()) > kMaxFileBytes)
        return false;
    if (data.compare(0, 3, "GIF") != 0) {
        m_single = Decode(data, platform::ShownPictureLimits());
        if (m_single.isNull())
            return false;
        if (!MakeMemory(m_single.width(), m_single.height())) {
            m_single = QImage();
            return false;
        }
        return true;
    }
    pictel::GifSplitter splitter{std::string_view(data)};
    if (!splitter.headerValid())
        return false;
    m_isGif = true;
    background = QColor::fromRgb(GifBackgroundColour(data));
    const int width = splitter.width(), height = splitter.height();
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxPixels)
        return false;
    const size_t count = splitter.countFrames();
    if (count == 0)
        return false;
    if (count == 1) {
        m_single = Decode(data, platform::PictureLimits{});
    } else {
        // The frames kept, each its own rectangle, share one budget of
        // pixels: the frames past it are left out, so a peer's face costs
        // at most that whatever its frame count and size.
        platform::PictureBudget budget(platform::kMessagePicturePixels);
        for (pictel::GifFrameData& cut : splitter.allFrames()) {
            if (!budget.Take(int64_t(cut.width) * cut.height))
                break;
            QImage whole = Decode(cut.gif, platform::PictureLimits{});
            if (whole.isNull())
                continue;   // a frame that does not decode is skipped
            PictureFrame frame;
            frame.left = cut.left;
            frame.top = cut.top;
            frame.delay = static_cast<uint32_t>(cut.delay);
            frame.disposal = cut.disposal;
            // The decoder places the frame on the whole logical screen; keep
            // the frame's own rectangle of it.
            const QRect own(cut.left, cut.top, cut.width, cut.height);
            frame.image = whole.size() == QSize(width, height) ? whole.copy(own) : whole;
            m_frames.push_back(std::move(frame));
        }
        if (m_frames.size() == 1) {
            // Only one frame decoded: it shows as a still picture, rather
            // than nothing, since it is a picture of the file all the same.
            m_single = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
            m_single.fill(Qt::transparent);
            QPainter p(&m_single);
            p.drawImage(QPoint(m_frames[0].left, m_frames[0].top), m_frames[0].image);
            p.end();
            m_frames.clear();
        }
    }
    if (m_frames.empty() && m_single.isNull())
        return false;
    if (!MakeMemory(width, height)) {
        Unload();
        return false;
    }
    return true;
}

bool PictureExPlayer::Draw()
{
    if (!m_ready)
        return false;
    if (Animated()) {
        // A Draw while playing restarts the one player.
        Stop();
        m_playing = true;
        background = Qt::white;
        Dispose(m_frames[m_current]);   // what a stop left pending
        ShowFrame();
        return false;
    }
    if (m_single.isNull())
        return false;
    QPainter p(&m_memory);
    p.drawImage(QRect(0, 0, m_memory.width(), m_memory.height()), m_single);
    return true;
}

void PictureExPlayer::Stop() { m_playing = false; }

void PictureExPlayer::ShowFrame()
{
    const PictureFrame& frame = m_frames[m_current];
    const QRect area(frame.left, frame.top, frame.image.width(), frame.image.height());
    if (frame.disposal == 3)
        m_saved = m_memory.copy(area);
    QPainter p(&m_memory);
    p.drawImage(area.topLeft(), frame.image);
    m_due = m_clock.nowMs() + FrameWaitMs(frame.delay);
}

void PictureExPlayer::Dispose(const PictureFrame& frame)
{
    const QRect area(frame.left, frame.top, frame.image.width(), frame.image.height());
    if (frame.disposal == 2) {
        QPainter p(&m_memory);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(area, background);
    } else if (frame.disposal == 3 && !m_saved.isNull()) {
        QPainter p(&m_memory);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(area.topLeft(), m_saved);
        m_saved = QImage();
    }
}

bool PictureExPlayer::Tick()
{
    bool changed = false;
    // At most one pass over the frames per tick, so a long pause catches up
    // without spinning.
    for (size_t step = 0; m_playing && step < m_frames.size() && m_clock.nowMs() >= m_due; ++step) {
        const int64_t due = m_due;
        Dispose(m_frames[m_current]);
        if (++m_current >= static_cast<int>(m_frames.size())) {
            m_current = 0;
            m_memory.fill(background);
        }
        ShowFrame();
        m_due = due + FrameWaitMs(m_frames[m_current].delay);
        changed = true;
    }
    return changed;
}

int64_t PictureExPlayer::MsUntilNext() const
{
    if (!m_playing)
        return -1;
    return std::max<int64_t>(0, m_due - m_clock.nowMs());
}

CPictureEx::CPictureEx(QWidget* parent, const platform::Clock& clock) : QWidget(parent), m_player(clock)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
}

CPictureEx::~CPictureEx() { Stop(); }

bool CPictureEx::Load(const QString& path)
{
    // A file that cannot be opened or read whole loads nothing and leaves
    // what was loaded before as it is. Linux opens deny no writers, so a
    // file cut short by one meanwhile is refused as a short read.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > PictureExPlayer::kMaxFileBytes)
        return false;
    const QByteArray bytes = file.readAll();
    if (bytes.size() != file.size() || file.error() != QFileDevice::NoError)
        return false;
    m_timer.stop();
    return m_player.LoadData(bytes.toStdString());
}

bool CPictureEx::Draw()
{
    const bool still = m_player.Draw();
    if (still)
        update();
    else if (m_player.Playing()) {
        update();
        Schedule();
    }
    return still;
}

void CPictureEx::Stop()
{
    m_player.Stop();
    m_timer.stop();
}

void CPictureEx::Tick()
{
    if (m_player.Tick())
        update();
    Schedule();
}

void CPictureEx::Schedule()
{
    const int64_t wait = m_player.MsUntilNext();
    if (wait < 0) {
        m_timer.stop();
        return;
    }
    m_timer.start(static_cast<int>(std::min<int64_t>(wait, std::numeric_limits<int>::max())));
}

void CPictureEx::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    dc.fillRect(rect(), Qt::white);
    const QImage& memory = m_player.Memory();
    if (m_player.Ready() && !memory.isNull()) {
        const QRect to = PicturePlacement(memory.size(), size());
        dc.setRenderHint(QPainter::SmoothPixmapTransform, to.size() != memory.size());
        dc.drawImage(to, memory);
    }
    dc.setPen(Qt::black);
    dc.drawRect(rect().adjusted(0, 0, -1, -1));
}
