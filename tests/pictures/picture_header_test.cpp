// What a picture from outside is, read from its header without decoding or
// inflating anything, and the decode that follows: pictures as Qt writes
// them and as a peer may forge them, the formats taken and those refused,
// and a PNG of compressed text that is decoded without its text.
#include "blank_png.h"
#include "largest_allocation.h"

#include "platform/bounded_picture.h"
#include "platform/picture_header.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

using platform::PictureKind;

QByteArray Written(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    return writer.write(image) ? bytes : QByteArray();
}

platform::PictureHeader HeaderOf(const QByteArray& bytes)
{
    return platform::ReadPictureHeader(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

QImage Picture(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(Qt::darkCyan);
    return image;
}

QByteArray AsBytes(const std::string& bytes) { return QByteArray::fromStdString(bytes); }

TEST(PictureHeader, TheKindSizeAndFramesOfAPictureAreReadFromItsHeader)
{
    QByteArray topDownBmp = Written(Picture(7, 5), "bmp");
    ASSERT_GE(topDownBmp.size(), 26);
    // Rows stored top down: the height is negative.
    const int32_t negative = -5;
    std::memcpy(topDownBmp.data() + 22, &negative, 4);
    QByteArray lateJpegSize = Written(Picture(30, 20), "jpeg");
    lateJpegSize.insert(2, QByteArray("\xff\xfe\x00\x06" "note" "\xff\xff", 10)); // a comment and fill bytes

    struct Case {
        const char* what;
        QByteArray bytes;
        PictureKind kind;
        QSize size;
        int frames;
    } cases[] = {
        {"a PNG", Written(Picture(33, 17), "png"), PictureKind::Png, {33, 17}, 1},
        {"a PNG of a colour table", Written(Picture(9, 4, QImage::Format_Indexed8), "png"), PictureKind::Png, {9, 4}, 1},
        {"a JPEG", Written(Picture(640, 480), "jpeg"), PictureKind::Jpeg, {640, 480}, 1},
        {"a JPEG with its size after a comment", lateJpegSize, PictureKind::Jpeg, {30, 20}, 1},
        {"a BMP", Written(Picture(7, 5), "bmp"), PictureKind::Bmp, {7, 5}, 1},
        {"a BMP stored top down", topDownBmp, PictureKind::Bmp, {7, 5}, 1},
        {"a still GIF", AsBytes(picturetest::BlankGif(40, 30, 1)), PictureKind::Gif, {40, 30}, 1},
        {"an animated GIF", AsBytes(picturetest::BlankGif(40, 30, 3)), PictureKind::Gif, {40, 30}, 3},
        {"frames counted as far as an animation keeps them", AsBytes(picturetest::BlankGif(1, 1, 5000)),
         PictureKind::Gif, {1, 1}, platform::kCountedPictureFrames},
        {"a PNG of compressed text", AsBytes(picturetest::TextPng(64, 64, 3, 1 << 20)), PictureKind::Png, {64, 64}, 1},
        {"a PNG cut after its header", AsBytes(picturetest::BlankPng(12, 13)).left(40), PictureKind::Png, {12, 13}, 1},
        {"a PNG stating no width", AsBytes(picturetest::BlankPng(0, 13)), PictureKind::None, {}, 0},
        {"a JPEG without a frame", QByteArray("\xff\xd8\xff\xd9", 4), PictureKind::None, {}, 0},
        {"text", QByteArray("GIF89 is no picture"), PictureKind::None, {}, 0},
        {"nothing", QByteArray(), PictureKind::None, {}, 0},
        // Formats Qt reads but a peer's picture may not be: they are never
        // handed to a decoder.
        {"a TIFF", Written(Picture(8, 8), "tiff"), PictureKind::None, {}, 0},
        {"a WebP", Written(Picture(8, 8), "webp"), PictureKind::None, {}, 0},
        {"an icon", Written(Picture(16, 16), "ico"), PictureKind::None, {}, 0},
        {"an XPM", Written(Picture(8, 8), "xpm"), PictureKind::None, {}, 0},
        {"a PPM", Written(Picture(8, 8), "ppm"), PictureKind::None, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.isEmpty() && c.kind != PictureKind::None);
        const platform::PictureHeader header = HeaderOf(c.bytes);
        EXPECT_EQ(header.kind, c.kind);
        EXPECT_EQ(header.size, c.size);
        EXPECT_EQ(header.frames, c.frames);
        // The decode goes by the same header: what it names decodes to
        // its size, and what is no picture here decodes to nothing.
        if (c.kind != PictureKind::None && c.bytes.size() > 40) {
            EXPECT_EQ(platform::ReadBoundedPicture(c.bytes, nullptr, platform::PictureLimits{}).size(), c.size);
        } else if (c.kind == PictureKind::None) {
            EXPECT_TRUE(platform::ReadBoundedPicture(c.bytes, nullptr, platform::PictureLimits{}).isNull());
        }
    }
}

TEST(PictureHeader, AFilesHeaderIsReadFromTheFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("animation"));
    const std::string gif = picturetest::BlankGif(20, 10, 4);
    FILE* out = std::fopen(path.toLocal8Bit().constData(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(gif.data(), 1, gif.size(), out);
    std::fclose(out);
    const platform::PictureHeader header = platform::ReadPictureHeader(path);
    EXPECT_EQ(header.kind, PictureKind::Gif);
    EXPECT_EQ(header.size, QSize(20, 10));
    EXPECT_EQ(header.frames, 4);
    EXPECT_EQ(platform::ReadBoundedAnimation(path, platform::ShownPictureLimits(), platform::kAnimationPicturePixels)
                  .frames.size(),
              4u);
    EXPECT_FALSE(platform::ReadPictureHeader(folder.filePath(QStringLiteral("missing"))).IsPicture());
}

// Each text chunk inflates to 7.5 MiB (a decoder takes up to about that
// much from one chunk); the file holds a few kilobytes of each.
constexpr size_t kTextBytes = size_t(15) << 19;

TEST(PictureHeader, APngOfCompressedTextIsReadAndDecodedWithoutItsText)
{
    const QByteArray png = AsBytes(picturetest::TextPng(64, 64, 3, kTextBytes));
    ASSERT_LT(png.size(), 64 * 1024);

    const QByteArray kept = platform::PngWithoutTextChunks(png);
    EXPECT_LT(kept.size(), 1024) << "only the picture's own chunks are kept";
    EXPECT_EQ(HeaderOf(kept).size, QSize(64, 64));
    const QByteArray plain = AsBytes(picturetest::BlankPng(8, 8));
    EXPECT_EQ(platform::PngWithoutTextChunks(plain).constData(), plain.constData()) << "nothing to leave out, no copy";

    // As a file, as avatars are read.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("avatar"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(png), png.size());
    file.close();

    picturetest::LargestAllocation largest;
    EXPECT_EQ(platform::PictureHeaderSize(png), QSize(64, 64));
    EXPECT_EQ(platform::PictureHeaderSize(path), QSize(64, 64));
    const QImage still = platform::ReadBoundedPicture(png, "png", platform::ShownPictureLimits());
    const QImage avatar = platform::ReadBoundedPicture(path, platform::AvatarPictureLimits());
    const platform::BoundedAnimation frames =
        platform::ReadBoundedAnimation(png, platform::ShownPictureLimits(), platform::kAnimationPicturePixels);
    ASSERT_EQ(still.size(), QSize(64, 64));
    ASSERT_EQ(frames.frames.size(), 1u);
    // The decoder never saw the text: it keeps what it reads of it with
    // the image, and inflating it takes a block of its size.
    EXPECT_TRUE(still.textKeys().isEmpty());
    EXPECT_EQ(avatar.size(), QSize(64, 64));
    EXPECT_TRUE(avatar.textKeys().isEmpty());
    EXPECT_TRUE(frames.frames.front().textKeys().isEmpty());
    if (picturetest::LargestAllocation::Available()) {
        EXPECT_LT(largest.Bytes(), kTextBytes / 4);
    } else {
        std::printf("allocations not seen in this build\n");
    }
}

} // namespace
