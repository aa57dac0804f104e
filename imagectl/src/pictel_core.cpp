#include "pictel_core.h"

#include "mapped_pixels.h"

#include "platform/bounded_picture.h"
#include "platform/text.h"

#include <QHash>
#include <QObject>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace pictel {
namespace {

// Files larger than this are not pictures a chat shows; refuse them before
// reading them whole.
constexpr std::streamoff kMaxFileBytes = 64ll << 20;

// Repeating Qt timers on the thread that arms them.
class QtTimerService : public ITimerService {
public:
    uint32_t SetTimer(uint32_t id, int periodMs, std::function<void(uint32_t)> callback) override
    {
        if (id != 0) {
            auto it = m_timers.find(id);
            if (it != m_timers.end()) {
                it->second->start(periodMs);
                return id;
            }
        }
        uint32_t newId = id != 0 ? id : m_nextId++;
        auto timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [newId, callback]() { callback(newId); });
        timer->start(periodMs);
        m_timers[newId] = std::move(timer);
        return newId;
    }

    void KillTimer(uint32_t id) override { m_timers.erase(id); }

private:
    std::map<uint32_t, std::unique_ptr<QTimer>> m_timers;
    uint32_t m_nextId = 1;
};

ITimerService* g_timerService = nullptr;

std::mutex& timerTableLock()
{
    static std::mutex lock;
    return lock;
}

std::map<uint32_t, CPictelCore*>& timerTable()
{
    static std::map<uint32_t, CPictelCore*> table;
    return table;
}

// A decoder must not allocate from an unchecked header: the header's size
// is held to `limits` before anything is decoded. A still picture is decoded
// scaled to the box a conversation shows it in (the file itself stays as it
// came); an animation's frames are decoded at their own size, bounded by the
// decode work, and scaled by the caller.
QImage decode(const std::string& bytes, const platform::PictureLimits& limits)
{
    return platform::ReadBoundedPicture(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                        nullptr, limits);
}

// The image scaled to exactly `size`: by dropping pixels down to twice that
// size first, then smoothly, which looks as a smooth reduction all the way
// does at a small part of its cost.
QImage scaledTo(const QImage& image, QSize size)
{
    if (image.size() == size)
        return image;
    QImage reduced = image;
    if (reduced.width() > 2 * size.width() && reduced.height() > 2 * size.height())
        reduced = reduced.scaled(size * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return reduced.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// How many of the frame's rows its pixel data can reach. LZW codes are at
// least (minimum code size + 1) bits wide, and each code gives at most one
// pixel more than the one before it (at most 4096), so the data's length
// bounds the pixels it can decode to; an interlaced frame's first pass puts
// its rows eight apart. A frame claiming more than its data can fill is drawn
// as far as the data reaches: the decoder would otherwise fill every claimed
// pixel, whatever the data holds.
int32_t rowsItsDataCanFill(const GifFrameData& cut)
{
    const std::string& gif = cut.gif;
    const size_t packedAt = cut.descriptor + 9;
    if (packedAt >= gif.size())
        return 0;
    const unsigned char packed = static_cast<unsigned char>(gif[packedAt]);
    const size_t table = (packed & 0x80) ? 3u * (1u << ((packed & 0x07) + 1)) : 0;
    size_t at = packedAt + 1 + table;
    if (at >= gif.size())
        return 0;
    const int codeBits = std::clamp(static_cast<int>(static_cast<unsigned char>(gif[at])), 1, 11) + 1;
    uint64_t dataBytes = 0;
    for (++at; at < gif.size() && gif[at] != 0; at += 1 + static_cast<unsigned char>(gif[at]))
        dataBytes += static_cast<unsigned char>(gif[at]);
    const uint64_t codes = dataBytes * 8 / static_cast<uint64_t>(codeBits);
    constexpr uint64_t kLongest = 4096;
    const uint64_t pixels = codes <= kLongest ? codes * (codes + 1) / 2
                                              : kLongest * (kLongest + 1) / 2 + (codes - kLongest) * kLongest;
    const uint64_t width = static_cast<uint64_t>(cut.width);
    uint64_t rows = (pixels + width - 1) / width;
    if (packed & 0x40)
        rows *= 8;
    return static_cast<int32_t>(std::min<uint64_t>(rows, static_cast<uint64_t>(cut.height)));
}

// The one-frame GIF cut from an animation, with the logical screen shrunk to
// the frame's first `rows` rows and the frame moved to its origin: the
// decoder then allocates and fills those pixels only.
std::string onItsOwnScreen(const GifFrameData& cut, int32_t rows)
{
    std::string gif = cut.gif;
    auto put16 = [&gif](size_t offset, int32_t value) {
        gif[offset] = static_cast<char>(value & 0xFF);
        gif[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
    };
    put16(6, cut.width);
    put16(8, rows);
    put16(cut.descriptor + 1, 0);
    put16(cut.descriptor + 3, 0);
    put16(cut.descriptor + 7, rows);
    return gif;
}

} // namespace

ITimerService& timerService()
{
    if (!g_timerService) {
        static QtTimerService defaultService;
        return defaultService;
    }
    return *g_timerService;
}

void setTimerService(ITimerService* service) { g_timerService = service; }

CPictelCore::CPictelCore() = default;

CPictelCore::~CPictelCore() { Flush(); }

bool CPictelCore::LoadFile(const std::wstring& path)
{
    std::ifstream in(platform::W2UTF8(path), std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    std::streamoff size = in.tellg();
    if (size <= 0 || size > kMaxFileBytes)
        return false;
    in.seekg(0);
    std::string data(static_cast<size_t>(size), '\0');
    if (!in.read(data.data(), size))
        return false;
    return LoadFromMemory(data);
}

// Cuts the frames out and decodes each on its own screen, within the decode
// work, then keeps it at the size shown, within the budget.
void CPictelCore::DecodeFrames(GifSplitter& splitter)
{
    int64_t decodedPixels = 0;
    int64_t keptPixels = 0;
    const QRect screen(0, 0, m_sourceWidth, m_sourceHeight);
    for (auto& cut : splitter.allFrames()) {
        // A frame without pixels, or without an image (plain text),
        // draws nothing.
        if (cut.width == 0 || cut.height == 0 || cut.descriptor == std::string::npos)
            continue;
        // Only the part of the frame's rectangle that lies on the
        // screen is kept, whatever size the frame claims (one larger than
        // the screen too); a frame wholly off the screen shows nothing and
        // is left out. What a frame may cost is bounded by the rows its
        // data can fill and by the decode work below.
        const int32_t rows = rowsItsDataCanFill(cut);
        const QRect placed(cut.left, cut.top, cut.width, rows);
        if (!placed.intersects(screen))
            continue;
        decodedPixels += int64_t(cut.width) * rows;
        const QRect shown = toShown(placed.intersected(screen));
        keptPixels += int64_t(shown.width()) * shown.height();
        if (decodedPixels > kDecodeWorkPixels || keptPixels > m_decodeBudget)
            break; // the frames past the budget are left out
        QImage image = decode(onItsOwnScreen(cut, rows), platform::PictureLimits{});
        if (image.isNull())
            continue; // a frame that does not decode is left out
        const QRect part = placed.intersected(screen).translated(-placed.topLeft()).intersected(image.rect());
        if (part.isEmpty())
            continue;
        const QRect rect = toShown(part.translated(placed.topLeft()));
        QImage picture = MappedCopy(scaledTo(part == image.rect() ? image : image.copy(part), rect.size()));
        image = QImage(); // the frame at the file's size goes at once
        if (picture.isNull())
            continue;
        GifFrame frame;
        frame.width = rect.width();
        frame.height = rect.height();
        frame.left = rect.left();
        frame.top = rect.top();
        frame.delay = cut.delay;
        frame.disposal = cut.disposal;
        frame.picture = std::move(picture);
        m_frames.push_back(std::move(frame));
    }
}

QRect CPictelCore::toShown(const QRect& rect) const
{
    if (m_width == m_sourceWidth && m_height == m_sourceHeight)
        return rect;
    // Edges scale down and out, so frames that meet on the file's screen
    // still meet, and every frame keeps at least one pixel.
    auto down = [](int value, int shown, int source) { return static_cast<int>(int64_t(value) * shown / source); };
    auto up = [](int value, int shown, int source) {
        return static_cast<int>((int64_t(value) * shown + source - 1) / source);
    };
    const int left = down(rect.left(), m_width, m_sourceWidth);
    const int top = down(rect.top(), m_height, m_sourceHeight);
    const int right = std::clamp(up(rect.left() + rect.width(), m_width, m_sourceWidth), left + 1, m_width);
    const int bottom = std::clamp(up(rect.top() + rect.height(), m_height, m_sourceHeight), top + 1, m_height);
    return QRect(left, top, right - left, bottom - top);
}

int64_t CPictelCore::heldBytes() const
{
    int64_t bytes = m_still.sizeInBytes() + m_savedArea.sizeInBytes() + m_backBuffer.pixelCount() * 4;
    for (const GifFrame& frame : m_frames)
        bytes += frame.picture.sizeInBytes();
    return bytes;
}

bool CPictelCore::LoadFromMemory(const std::string& data)
{
    m_isPng = false;
    Flush();
    if (data.empty())
        return false;

    if (data.size() >= 3 && data.compare(0, 3, "GIF") == 0) {
        GifSplitter splitter(data);
        if (!splitter.headerValid())
            return false;
        m_isGif = true;
        m_sourceWidth = splitter.width();
        m_sourceHeight = splitter.height();
        // The logical screen scaled to fit the box it is shown in; it is
        // not decoded, so its own size is bounded by the splitter alone.
        const QSize shown = platform::BoundedPictureSize(
            QSize(m_sourceWidth, m_sourceHeight),
            platform::PictureLimits{QSize(kShownSide, kShownSide), int64_t(m_sourceWidth) * m_sourceHeight});
        if (!shown.isValid()) {
            m_isGif = false;
            return false;
        }
        m_width = shown.width();
        m_height = shown.height();
        size_t count = splitter.countFrames();
        if (count == 0) {
            m_isGif = false;
            return false;
        }
        // Each frame decodes to its own rectangle, a lone frame too, so the
        // work a GIF may cost is bounded by the pixels its frames draw,
        // whatever logical screen the header claims.
        DecodeFrames(splitter);
        if (m_frames.empty())
            return false;
        // The back buffer holds only what the frames draw on, the union of
        // their rectangles: small frames far apart on a large screen cost
        // their own area, not the screen's nor the area between them. It
        // counts against the same budget.
        std::vector<QRect> drawn;
        drawn.reserve(m_frames.size());
        for (const GifFrame& frame : m_frames)
            drawn.push_back(frameRect(frame));
        if (m_frames.size() == 1) {
            // A lone frame is a still picture, also when the frames after it
            // were left out: the back buffer is its size.
            m_still = m_frames.front().picture;
            m_frames.clear();
        }
        if (!CreateBackBuffer(drawn)) {
            Flush();
            return false;
        }
        return true;
    } else if (data.size() >= 4 && data.compare(1, 3, "PNG") == 0) {
        m_still = MappedCopy(decode(data, platform::ShownPictureLimits()));
        if (m_still.isNull())
            return false;
        m_width = m_sourceWidth = m_still.width();
        m_height = m_sourceHeight = m_still.height();
        m_isPng = true;
    } else {
        m_still = MappedCopy(decode(data, platform::ShownPictureLimits()));
        if (m_still.isNull())
            return false;
        m_width = m_sourceWidth = m_still.width();
        m_height = m_sourceHeight = m_still.height();
    }
    return CreateBackBuffer({QRect(0, 0, m_width, m_height)});
}

bool CPictelCore::CreateBackBuffer(const std::vector<QRect>& drawn)
{
    if (m_width <= 0 || m_height <= 0 || m_width > GifSplitter::kMaxSide || m_height > GifSplitter::kMaxSide
        || drawn.empty())
        return false;
    const QRect picture(0, 0, m_width, m_height);
    for (const QRect& rect : drawn)
        if (rect.isEmpty() || !picture.contains(rect))
            return false;
    // A still picture is the one exception to the decode budget: it was
    // decoded whole already and keeps its own size.
    const int64_t budget = m_isGif ? m_decodeBudget : int64_t(m_width) * m_height;
    if (!m_backBuffer.reset(drawn, kBackgroundColour, budget))
        return false;
    m_outside = kBackgroundColour;
    return true;
}

QRgb CPictelCore::pixel(int x, int y) const
{
    if (m_backBuffer.isNull() || !QRect(0, 0, m_width, m_height).contains(x, y))
        return 0;
    if (!m_backBuffer.contains(x, y))
        return m_outside;
    return m_backBuffer.pixel(x, y);
}

QRect CPictelCore::frameRect(const GifFrame& frame) const
{
    return QRect(frame.left, frame.top, frame.width, frame.height);
}

void CPictelCore::clearSavedArea() { m_savedArea = QImage(); }

// Disposal of the frame being left: 2 clears its rectangle to white, 3 puts
// back what it covered.
void CPictelCore::DisposeCurrent()
{
    if (m_currentFrame >= m_frames.size())
        return;
    const GifFrame& frame = m_frames[m_currentFrame];
    if (frame.disposal == 2) {
        m_backBuffer.fillRect(frameRect(frame), QColor(Qt::white).rgba());
    } else if (!m_savedArea.isNull() && frame.disposal == 3) {
        m_backBuffer.drawImage(m_savedAt, m_savedArea, QPainter::CompositionMode_Source);
        clearSavedArea();
    }
}

bool CPictelCore::RenderCurrent()
{
    if (m_currentFrame >= m_frames.size() || m_backBuffer.isNull())
        return false;
    const GifFrame& frame = m_frames[m_currentFrame];
    if (frame.picture.isNull())
        return false;
    m_backBuffer.drawImage(frameRect(frame).topLeft(), frame.picture, QPainter::CompositionMode_SourceOver);
    return true;
}

void CPictelCore::Play()
{
    DisposeCurrent();
    ShowFrame(false);
}

void CPictelCore::ShowFrame(bool advance)
{
    if (m_currentFrame >= m_frames.size() || m_frames[m_currentFrame].picture.isNull())
        return;
    if (advance) {
        DisposeCurrent();
        ++m_currentFrame;
        if (m_currentFrame >= m_frames.size()) {
            m_currentFrame = 0;
            m_backBuffer.fill(QColor(Qt::white).rgba());
            m_outside = QColor(Qt::white).rgba();
        }
    }
    const GifFrame& frame = m_frames[m_currentFrame];
    if (frame.disposal == 3) {
        // The back buffer keeps every pixel of every frame.
        const QRect rect = frameRect(frame);
        m_savedArea = m_backBuffer.copy(rect);
        m_savedAt = rect.topLeft();
    }

    if (m_hostWindow && m_hostWindow->IsWindowVisible()) {
        m_objectLine = m_orderNumber;
        m_hostWindow->SendMessage(kMsgObjectPosition, reinterpret_cast<uintptr_t>(&m_objectLine),
                                  reinterpret_cast<intptr_t>(&m_objectRect));
        m_objectRect.right = m_objectRect.left + m_width;
        m_objectRect.bottom = m_objectRect.top + m_height;
        int32_t lines[4] = {0, 0, 0, 0};
        m_hostWindow->SendMessage(kMsgVisibleLines, reinterpret_cast<uintptr_t>(lines), 0);
        bool rendered = RenderCurrent();
        if (rendered && m_objectLine >= lines[1] && m_objectLine <= lines[3]) {
            IAnimationHost* target = m_owner ? m_owner->ownerHost() : nullptr;
            if (target)
                target->InvalidateRect(m_objectRect);
        }
    } else {
        RenderCurrent();
    }

    if (m_timerId != 0) {
        timerService().SetTimer(m_timerId, kFramePeriodMs, &CPictelCore::TimerProc);
    } else {
        m_timerId = timerService().SetTimer(0, kFramePeriodMs, &CPictelCore::TimerProc);
        if (m_timerId != 0) {
            std::lock_guard lock(timerTableLock());
            timerTable()[m_timerId] = this;
        }
    }
}

void CPictelCore::TimerProc(uint32_t timerId)
{
    std::lock_guard lock(timerTableLock());
    if (timerId == 0)
        return;
    auto& table = timerTable();
    auto it = table.find(timerId);
    if (it == table.end())
        return;
    it->second->ShowFrame(true);
}

size_t CPictelCore::timerTableSize()
{
    std::lock_guard lock(timerTableLock());
    return timerTable().size();
}

bool CPictelCore::DoPlay()
{
    if (m_isGif && m_frames.size() > 1) {
        Play();
        return true;
    }
    if (m_still.isNull() || m_backBuffer.isNull())
        return true; // nothing loaded: nothing to draw
    m_backBuffer.drawImage(m_backBuffer.bounds().topLeft(), m_still, QPainter::CompositionMode_SourceOver);
    return true;
}

bool CPictelCore::DrawBackBuffer(QPainter& painter, const Rect32& bounds) const
{
    if (m_backBuffer.isNull())
        return false;
    int w = bounds.right - bounds.left;
    int h = bounds.bottom - bounds.top;
    if (w <= 0 || h <= 0)
        return false;
    // The top-left w x h of the picture: the outside colour where the
    // frames never draw, the back buffer where they do.
    const QPoint origin(bounds.left, bounds.top);
    const QRect shown = QRect(0, 0, w, h).intersected(QRect(0, 0, m_width, m_height));
    QPainter::CompositionMode old = painter.compositionMode();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (!m_backBuffer.contains(shown))
        painter.fillRect(shown.translated(origin), QColor::fromRgba(m_outside));
    m_backBuffer.paint(painter, shown, origin);
    painter.setCompositionMode(old);
    return true;
}

void CPictelCore::RemoveTimer(IAnimationHost* host)
{
    std::lock_guard lock(timerTableLock());
    auto& table = timerTable();
    for (auto it = table.begin(); it != table.end();) {
        if (it->second->m_hostWindow == host)
            it = table.erase(it);
        else
            ++it;
    }
}

void CPictelCore::Flush()
{
    if (m_timerId != 0) {
        {
            std::lock_guard lock(timerTableLock());
            timerTable().erase(m_timerId);
        }
        timerService().KillTimer(m_timerId);
        m_timerId = 0;
    }
    m_still = QImage();
    m_frames.clear();
    m_backBuffer.clear();
    m_outside = kBackgroundColour;
    clearSavedArea();
    m_isGif = false;
    m_isPng = false;
    m_currentFrame = 0;
}

} // namespace pictel
