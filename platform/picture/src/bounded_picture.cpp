#include "platform/bounded_picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <atomic>

namespace platform {
namespace {

std::atomic<int64_t> g_decodedPixels{0};
thread_local int64_t t_decodedPixels = 0;

int64_t PixelsOf(QSize size) { return int64_t(size.width()) * size.height(); }

void CountDecoded(QSize size)
{
    g_decodedPixels.fetch_add(PixelsOf(size), std::memory_order_relaxed);
    t_decodedPixels += PixelsOf(size);
}

// Qt's allocation limit is in whole MiB of 4-byte pixels.
int AllocationLimitMiB(int64_t pixels) { return static_cast<int>(std::max<int64_t>(1, (pixels * 4 + (1 << 20) - 1) >> 20)); }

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

QSize PictureHeaderSize(const QString& path)
{
    QImageReader reader(path);
    return reader.size();
}

QSize PictureHeaderSize(const QByteArray& data, const char* format)
{
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    return reader.size();
}

int64_t PictureCost(const QString& path, const PictureLimits& limits, int64_t animationPixels)
{
    QImageReader reader(path);
    return PictureCost(reader, limits, animationPixels);
}

int64_t PictureCost(QImageReader& reader, const PictureLimits& limits, int64_t animationPixels)
{
    const QSize source = reader.size();
    const QSize shown = BoundedPictureSize(source, limits);
    if (!shown.isValid())
        return -1;
    // An animation's frames are shown at their own size, each at most the
    // header's.
    if (IsAnimatedPicture(reader))
        return std::min(PixelsOf(source) * reader.imageCount(), animationPixels);
    return PixelsOf(shown);
}

bool IsAnimatedPicture(QImageReader& reader) { return reader.supportsAnimation() && reader.imageCount() > 1; }

QImage ReadBoundedPicture(QImageReader& reader, const PictureLimits& limits, PictureBudget* budget)
{
    const QSize source = reader.size();
    const QSize target = BoundedPictureSize(source, limits);
    if (!target.isValid())
        return {};
    if (budget && !budget->Take(PixelsOf(target)))
        return {};
    // JPEG decodes straight to a fraction of its size. Other decoders that
    // offer to scale while reading (PNG's) do it pixel by pixel, thirty
    // times slower than reading the picture whole and reducing it: those
    // are read whole, within the source bound, and reduced at once.
    const QByteArray format = reader.format();
    if (target != source && (format == "jpeg" || format == "jpg"))
        reader.setScaledSize(target);
    reader.setAllocationLimit(AllocationLimitMiB(std::max(limits.maxSourcePixels, PixelsOf(target))));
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

BoundedAnimation ReadBoundedAnimation(QImageReader& reader, const PictureLimits& limits, int64_t maxPixels)
{
    BoundedAnimation animation;
    const QSize target = BoundedPictureSize(reader.size(), limits);
    if (!target.isValid())
        return animation;
    // Each frame is decoded at the size the header gives, within the source
    // bound, then reduced; only the reduced frames are kept.
    reader.setAllocationLimit(AllocationLimitMiB(std::max(limits.maxSourcePixels, PixelsOf(target))));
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

QImage ReadBoundedPicture(const QString& path, const PictureLimits& limits, PictureBudget* budget)
{
    QImageReader reader(path);
    return ReadBoundedPicture(reader, limits, budget);
}

QImage ReadBoundedPicture(const QByteArray& data, const char* format, const PictureLimits& limits,
                          PictureBudget* budget)
{
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    return ReadBoundedPicture(reader, limits, budget);
}

int64_t DecodedPicturePixels() { return g_decodedPixels.load(std::memory_order_relaxed); }
int64_t DecodedPicturePixelsOnThisThread() { return t_decodedPixels; }

} // namespace platform
