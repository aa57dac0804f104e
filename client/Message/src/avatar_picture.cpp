#include "message/avatar_picture.h"

#include "message/user.h"
#include "platform/folders.h"
#include "platform/text.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <mutex>
#include <random>

namespace {

std::atomic<unsigned> g_pictureCounter{0};

unsigned PseudoRandom()
{
    static std::mutex mutex;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard lock(mutex);
    return engine() % 32768;
}

// The format the avatar file is written in: the picture's own when Qt can
// write it and the avatar cache and other clients read it (JPEG, PNG, BMP);
// PNG otherwise. A GIF becomes PNG, as Qt has no GIF writer; a format the
// cache does not take (TIFF, WebP, ...) would be refused there and by peers.
const char* AvatarFileFormat(const char* format)
{
    const QByteArray own = QByteArray(format ? format : "").toLower();
    if (own == "jpeg" || own == "jpg")
        return "JPEG";
    if (own == "bmp")
        return "BMP";
    return "PNG";
}

} // namespace

size_t UncompressedPictureSize(const QImage& picture)
{
    // Pictures of more than 8 bits a pixel count as 24-bit pixels, as they
    // are stored (an alpha channel apart): a JPEG or an opaque picture that
    // Qt holds at 32 bits a pixel is not resampled sooner for that.
    const size_t depth = picture.depth() <= 8 ? static_cast<size_t>(picture.depth()) : 24;
    const size_t width = static_cast<size_t>(picture.width());
    const size_t height = static_cast<size_t>(picture.height());
    const size_t palette = depth <= 8 ? (size_t{1} << depth) * 4 : 0;
    const size_t stride = (width * depth + 31) / 32 * 4;
    return 40 + palette + stride * height;
}

std::wstring SaveAvatarPicture(const QImage& picture, const char* format)
{
    if (picture.isNull())
        return {};
    QImage image = picture;
    if (UncompressedPictureSize(picture) > kAvatarPictureLimit) {
        image = picture.scaled(kAvatarSide, kAvatarSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (image.isNull())
            return {};
    }
    const std::wstring folder = platform::GetAvatarDir();
    platform::MakeDirs(platform::W2UTF8(folder));
    const std::wstring path =
        folder + std::to_wstring(PseudoRandom()) + std::to_wstring(g_pictureCounter.fetch_add(1) + 1);
    if (!image.save(QString::fromStdWString(path), AvatarFileFormat(format)))
        return {};
    return path;
}

int SetUserAvatarPicture(CUser& user, std::wstring& avatarId, const std::wstring& account, const QImage& picture,
                         const char* format)
{
    avatarId.clear();
    const std::wstring saved = SaveAvatarPicture(picture, format);
    if (saved.empty())
        return 1;
    return user.SetUserAvatar(avatarId, account, saved);
}
