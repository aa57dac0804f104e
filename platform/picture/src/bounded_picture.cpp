#include "platform/bounded_picture.h"

#include "platform/picture_header.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string_view>

namespace platform {
namespace {

static_assert(kCountedPictureFrames >= kMaxAnimationFrames, "an animation's frames are counted as far as it keeps them");

std::atomic<int64_t> g_decodedPixels{0};
thread_local int64_t t_decodedPixels = 0;

int64_t PixelsOf(QSize size) { return int64_t(size.width()) * size.height(); }

void CountDecoded(QSize size)
{
    g_decodedPixels.fetch_add(PixelsOf(size), std::memory_order_relaxed);
    t_decodedPixels += PixelsOf(size);
}

// Qt's allocation limit is in whole MiB.
int AllocationLimitMiB(int64_t bytes) { return static_cast<int>(std::max<int64_t>(1, (bytes + (1 << 20) - 1) >> 20)); }

// The bytes the decodes of the process hold, taken before a decoder starts
// and given back once its image is reduced. A decode on a worker waits
// until its share is there: each is at most a decode's share, so it never
// waits on more than the others in flight. The application's own thread
// never waits on a worker (its window would not answer): its decodes, one
// at a time, hold one share of their own.
class DecodeMemory {
public:
    void Take(int64_t bytes, bool uiThread)
    {
        std::unique_lock lock(m_mutex);
        if (uiThread) {
            m_uiHeld += bytes;
            return;
        }
        m_freed.wait(lock, [&] { return m_held + bytes <= kProcessPictureDecodeBytes; });
        m_held += bytes;
        m_peak = std::max(m_peak, m_held);
    }
    void Give(int64_t bytes, bool uiThread)
    {
        {
            std::lock_guard lock(m_mutex);
            (uiThread ? m_uiHeld : m_held) -= bytes;
        }
        m_freed.notify_all();
    }
    int64_t Peak()
    {
        std::lock_guard lock(m_mutex);
        return m_peak;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    int64_t m_held = 0;
    int64_t m_uiHeld = 0;
    int64_t m_peak = 0;
};

DecodeMemory& ProcessDecodeMemory()
{
    static DecodeMemory memory;
    return memory;
}

// A decode's share of the process's, held while it lives.
class DecodeShare {
public:
    explicit DecodeShare(int64_t bytes)
        : m_bytes(bytes),
          m_uiThread(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
    {
        ProcessDecodeMemory().Take(m_bytes, m_uiThread);
    }
    ~DecodeShare() { ProcessDecodeMemory().Give(m_bytes, m_uiThread); }
    DecodeShare(const DecodeShare&) = delete;
    DecodeShare& operator=(const DecodeShare&) = delete;

private:
    int64_t m_bytes;
    bool m_uiThread;
};

// The picture reduced to fit `box`: by dropping pixels down to twice the
// size it ends at, then smoothly, which looks as a smooth reduction all the
// way does at a small part of its cost. A picture of a colour table (or of
// one bit) is given true colour before the smooth step: blended pixels
// forced back into its table come out dithered, in colours near theirs.
QImage Reduced(const QImage& image, QSize box)
{
    const QSize target = image.size().scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QImage reduced = image;
    if (reduced.width() > 2 * target.width() && reduced.height() > 2 * target.height())
        reduced = reduced.scaled(target * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (reduced.colorCount() > 0 || reduced.depth() < 8)
        reduced = reduced.convertToFormat(reduced.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                     : QImage::Format_RGB32);
    return reduced.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

PictureLimits ShownPictureLimits() { return PictureLimits{QSize(kShownPictureSide, kShownPictureSide)}; }
PictureLimits AvatarPictureLimits() { return PictureLimits{QSize(kAvatarPictureSide, kAvatarPictureSide)}; }

PictureLimits AvatarPictureLimits(QSize shownAt)
{
    PictureLimits limits = AvatarPictureLimits();
    if (!shownAt.isEmpty())
        limits.fitIn = limits.fitIn.boundedTo(shownAt);
    return limits;
}

bool PictureBudget::Take(int64_t pixels)
{
    if (pixels < 0 || pixels > m_left)
        return false;
    m_left -= pixels;
    return true;
}

void PictureBudget::Give(int64_t pixels)
{
    if (pixels > 0)
        m_left = std::min(m_total, m_left + pixels);
}

PictureBudget& ClientPictureBudget()
{
    static PictureBudget budget(kClientPicturePixels);
    return budget;
}

QSize BoundedPictureSize(QSize source, const PictureLimits& limits)
{
    if (source.width() <= 0 || source.height() <= 0 || source.width() > kPictureMaxSide
        || source.height() > kPictureMaxSide || PixelsOf(source) > limits.maxSourcePixels)
        return {};
    const QSize& box = limits.fitIn;
    if (box.isEmpty() || (source.width() <= box.width() && source.height() <= box.height()))
        return source;
    const QSize fitted = source.scaled(box, Qt::KeepAspectRatio);
    // A picture a thousand times wider than high keeps one row.
    return QSize(std::clamp(fitted.width(), 1, box.width()), std::clamp(fitted.height(), 1, box.height()));
}

int64_t PictureDecodeBytes(const PictureHeader& header, QSize target)
{
    const int64_t width = header.size.width(), height = header.size.height();
    // Rows the decoder works through and its tables, generously.
    const int64_t working = width * 256 + (int64_t(1) << 20);
    // The reduced copy and the step on the way to it.
    const int64_t reduced = (PixelsOf(target) + 4 * PixelsOf(target)) * 4;
    switch (header.kind) {
    case PictureKind::Jpeg: {
        // Decoded straight to a fraction (an eighth up to the whole) just
        // larger than the box, then reduced; its coefficients for the
        // whole picture when it decodes in several passes, whatever the
        // fraction.
        const int64_t scaled = target == header.size
                                   ? PixelsOf(target)
                                   : (target.width() + width / 8 + 1) * (target.height() + height / 8 + 1);
        return scaled * 4 + reduced + header.wholePictureBytes + working;
    }
    case PictureKind::Png:
    case PictureKind::Gif:
    case PictureKind::Bmp:
        // Read whole at its own size, then reduced.
        return width * height * header.pixelBytes + (target == header.size ? 0 : reduced) + working;
    case PictureKind::None:
        break;
    }
    return 0;
}

int64_t PeakPictureDecodeBytes() { return ProcessDecodeMemory().Peak(); }

QSize PictureHeaderSize(const QString& path) { return ReadPictureHeader(path).size; }

QSize PictureHeaderSize(const QByteArray& data, const char*)
{
    return ReadPictureHeader(std::string_view(data.constData(), static_cast<size_t>(data.size()))).size;
}

int64_t PictureCost(const QString& path, const PictureLimits& limits, int64_t animationPixels)
{
    const PictureHeader header = ReadPictureHeader(path);
    const QSize shown = BoundedPictureSize(header.size, limits);
    if (!header.IsPicture() || !shown.isValid())
        return -1;
    // An animation's frames are shown at their own size, each at most the
    // header's.
    if (header.IsAnimated())
        return std::min(PixelsOf(header.size) * header.frames, animationPixels);
    return PixelsOf(shown);
}

namespace {

// A picture's bytes as its decoder gets them, with its header read.
class Source {
public:
    // The bytes stay the caller's: they must outlive the source.
    explicit Source(const QByteArray& data)
        : m_header(ReadPictureHeader(std::string_view(data.constData(), static_cast<size_t>(data.size())))),
          m_bytes(WithoutText(m_header.kind, data)),
          m_whole(m_header.kind != PictureKind::Bmp
                  || ReadPictureExtent(std::string_view(data.constData(), static_cast<size_t>(data.size()))))
    {
    }

    const PictureHeader& Header() const { return m_header; }
    // Whether its decoder has what it needs: a BMP whose rows are not all
    // in its bytes would be made up by its decoder.
    bool Whole() const { return m_whole; }

    // A reader of the picture's own kind only: bytes that another reader
    // would take as its own are not handed to it.
    QImageReader& Reader()
    {
        if (!m_reader) {
            m_buffer.setBuffer(&m_bytes);
            m_buffer.open(QIODevice::ReadOnly);
            m_reader = std::make_unique<QImageReader>(&m_buffer, PictureFormatName(m_header.kind));
            m_reader->setAutoDetectImageFormat(false);
        }
        return *m_reader;
    }

private:
    // What reaches the decoder: no text it would read and keep.
    static QByteArray WithoutText(PictureKind kind, const QByteArray& data)
    {
        switch (kind) {
        case PictureKind::Png:
            return PngWithoutTextChunks(data);
        case PictureKind::Jpeg:
            return JpegWithoutTextSegments(data);
        default:
            return data;
        }
    }

    PictureHeader m_header;
    QByteArray m_bytes;
    bool m_whole;
    QBuffer m_buffer;
    std::unique_ptr<QImageReader> m_reader;
};

// The file's bytes, mapped while they are decoded (read whole when the file
// cannot be mapped), handed to `decode`.
template <typename Result, typename Decode>
Result WithFileBytes(const QString& path, Decode decode)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return Result();
    if (uchar* mapped = file.map(0, file.size())) {
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), file.size());
        Result result = decode(bytes);
        file.unmap(mapped);
        return result;
    }
    return decode(file.readAll());
}

QImage ReadBounded(Source& source, const PictureLimits& limits, PictureBudget* budget, PictureTurn turn)
{
    if (!source.Header().IsPicture() || !source.Whole())
        return {};
    const QSize size = source.Header().size;
    const QSize target = BoundedPictureSize(size, limits);
    if (!target.isValid())
        return {};
    const int64_t decodeBytes = PictureDecodeBytes(source.Header(), target);
    if (decodeBytes > kPictureDecodeBytes)
        return {};
    if (budget && !budget->Take(PixelsOf(target)))
        return {};
    const DecodeShare share(decodeBytes);
    QImageReader& reader = source.Reader();
    reader.setAutoTransform(turn == PictureTurn::AsTaken);
    // JPEG decodes straight to a fraction of its size. Other decoders that
    // offer to scale while reading (PNG's) do it pixel by pixel, thirty
    // times slower than reading the picture whole and reducing it: those
    // are read whole, within the source bound, and reduced at once.
    if (target != size && source.Header().kind == PictureKind::Jpeg)
        reader.setScaledSize(target);
    // Qt's allocation limit is one for the whole process: every decode sets
    // the same, what any one decode may hold.
    reader.setAllocationLimit(AllocationLimitMiB(kPictureDecodeBytes));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Also a decoder whose header lied about the size gives no more than
    // was allowed for.
    if (image.width() > target.width() || image.height() > target.height())
        image = Reduced(image, target);
    CountDecoded(image.size());
    return image;
}

BoundedAnimation ReadBoundedFrames(Source& source, const PictureLimits& limits, int64_t maxPixels)
{
    BoundedAnimation animation;
    const QSize target = BoundedPictureSize(source.Header().size, limits);
    if (!source.Header().IsPicture() || !source.Whole() || !target.isValid())
        return animation;
    // Each frame is decoded at the size the header gives, within the source
    // bound, then reduced; only the reduced frames are kept.
    const int64_t decodeBytes = PictureDecodeBytes(source.Header(), target);
    if (decodeBytes > kPictureDecodeBytes)
        return animation;
    const DecodeShare share(decodeBytes);
    QImageReader& reader = source.Reader();
    if (target != source.Header().size && source.Header().kind == PictureKind::Jpeg)
        reader.setScaledSize(target);
    reader.setAllocationLimit(AllocationLimitMiB(kPictureDecodeBytes));
    int64_t left = maxPixels;
    while (static_cast<int>(animation.frames.size()) < kMaxAnimationFrames && PixelsOf(target) <= left
           && (animation.frames.empty() || reader.canRead())) {
        QImage frame = reader.read();
        if (frame.isNull())
            break;
        if (frame.width() > target.width() || frame.height() > target.height())
            frame = Reduced(frame, target);
        CountDecoded(frame.size());
        left -= PixelsOf(frame.size());
        animation.frames.push_back(std::move(frame));
    }
    return animation;
}

} // namespace

QImage ReadBoundedPicture(const QString& path, const PictureLimits& limits, PictureBudget* budget, PictureTurn turn)
{
    return WithFileBytes<QImage>(path, [&](const QByteArray& bytes) {
        Source source(bytes);
        return ReadBounded(source, limits, budget, turn);
    });
}

QImage ReadBoundedPicture(const QByteArray& data, const char*, const PictureLimits& limits, PictureBudget* budget)
{
    Source source(data);
    return ReadBounded(source, limits, budget, PictureTurn::AsStored);
}

BoundedAnimation ReadBoundedAnimation(const QString& path, const PictureLimits& limits, int64_t maxPixels)
{
    return WithFileBytes<BoundedAnimation>(path, [&](const QByteArray& bytes) {
        Source source(bytes);
        return ReadBoundedFrames(source, limits, maxPixels);
    });
}

BoundedAnimation ReadBoundedAnimation(const QByteArray& data, const PictureLimits& limits, int64_t maxPixels)
{
    Source source(data);
    return ReadBoundedFrames(source, limits, maxPixels);
}

int64_t DecodedPicturePixels() { return g_decodedPixels.load(std::memory_order_relaxed); }
int64_t DecodedPicturePixelsOnThisThread() { return t_decodedPixels; }

} // namespace platform
