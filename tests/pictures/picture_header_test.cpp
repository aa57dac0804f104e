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
#include <optional>
#include <string_view>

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
    QByteArray noScreenGif = AsBytes(picturetest::BlankGif(40, 30, 1));
    noScreenGif.replace(6, 4, QByteArray(4, '\0'));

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
        // A GIF's size is its screen's, whatever its images state.
        {"a GIF whose screen states no size", noScreenGif, PictureKind::None, {}, 0},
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

// The walk a header stops early goes on to the picture's last structure:
// pictures as encoders write them end where their bytes end, whatever
// follows them is past their end, and one cut short has a header but no
// end.
TEST(PictureHeader, APictureIsWalkedToItsEnd)
{
    QByteArray lateJpegSize = Written(Picture(30, 20), "jpeg");
    lateJpegSize.insert(2, QByteArray("\xff\xfe\x00\x06" "note" "\xff\xff", 10));
    const QByteArray png = AsBytes(picturetest::BlankPng(12, 13));
    QByteArray noScreenGif = AsBytes(picturetest::BlankGif(40, 30, 1));
    noScreenGif.replace(6, 4, QByteArray(4, '\0'));
    // The old header's picture of 3 x 2 with its rows: 12 bytes each.
    QByteArray oldBmp = AsBytes(picturetest::OldHeaderBmpWithoutPixels(3, 2)).left(26) + QByteArray(24, '\x7f');
    oldBmp[2] = char(oldBmp.size());
    struct Case {
        const char* what;
        QByteArray bytes;
        std::optional<platform::PictureExtent> extent; // kind, width, height, frames, end
    } cases[] = {
        {"a PNG", png, platform::PictureExtent{PictureKind::Png, 12, 13, 1, size_t(png.size())}},
        {"a PNG with bytes after its end", png + QByteArray(7, 'x'),
         platform::PictureExtent{PictureKind::Png, 12, 13, 1, size_t(png.size())}},
        {"a PNG cut after its header", png.left(40), std::nullopt},
        {"a JPEG", Written(Picture(64, 48), "jpeg"), platform::PictureExtent{PictureKind::Jpeg, 64, 48, 1, 0}},
        {"a JPEG with its size after a comment", lateJpegSize,
         platform::PictureExtent{PictureKind::Jpeg, 30, 20, 1, 0}},
        {"a JPEG cut in its scan", Written(Picture(64, 48), "jpeg").chopped(2), std::nullopt},
        {"a BMP", Written(Picture(7, 5), "bmp"), platform::PictureExtent{PictureKind::Bmp, 7, 5, 1, 0}},
        {"an animated GIF", AsBytes(picturetest::BlankGif(40, 30, 3)),
         platform::PictureExtent{PictureKind::Gif, 40, 30, 3, 0}},
        {"frames counted as far as an animation keeps them", AsBytes(picturetest::BlankGif(1, 1, 5000)),
         platform::PictureExtent{PictureKind::Gif, 1, 1, platform::kCountedPictureFrames, 0}},
        {"a GIF without its trailer", AsBytes(picturetest::BlankGif(40, 30, 3)).chopped(1), std::nullopt},
        {"a PNG stating no width", AsBytes(picturetest::BlankPng(0, 13)), std::nullopt},
        {"a GIF whose screen states no size", noScreenGif, std::nullopt},
        {"a BMP whose rows are not there", AsBytes(picturetest::OldHeaderBmpWithoutPixels(4096, 4096)),
         std::nullopt},
        {"a BMP cut in its rows", Written(Picture(7, 5), "bmp").chopped(3), std::nullopt},
        {"a BMP of the old header", oldBmp, platform::PictureExtent{PictureKind::Bmp, 3, 2, 1, 0}},
        {"a TIFF", Written(Picture(8, 8), "tiff"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.isEmpty());
        const std::optional<platform::PictureExtent> extent =
            platform::ReadPictureExtent(std::string_view(c.bytes.constData(), size_t(c.bytes.size())));
        ASSERT_EQ(extent.has_value(), c.extent.has_value());
        if (!extent)
            continue;
        EXPECT_EQ(extent->kind, c.extent->kind);
        EXPECT_EQ(extent->width, c.extent->width);
        EXPECT_EQ(extent->height, c.extent->height);
        EXPECT_EQ(extent->frames, c.extent->frames);
        // 0: the picture as written, to its last byte.
        EXPECT_EQ(extent->end, c.extent->end ? c.extent->end : size_t(c.bytes.size()));
    }
    // The decoder takes a BMP as its walk does: one whose rows are not
    // there is not decoded, though its header states a size.
    const QByteArray noRows = AsBytes(picturetest::OldHeaderBmpWithoutPixels(4096, 4096));
    EXPECT_EQ(HeaderOf(noRows).size, QSize(4096, 4096));
    EXPECT_TRUE(platform::ReadBoundedPicture(noRows, nullptr, platform::ShownPictureLimits()).isNull());
    EXPECT_EQ(platform::ReadBoundedPicture(oldBmp, nullptr, platform::ShownPictureLimits()).size(), QSize(3, 2));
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

// A JPEG's segment of `bytes` bytes of `fill` after its marker and length.
QByteArray Segment(unsigned char marker, const QByteArray& data)
{
    return AsBytes(picturetest::JpegSegment(marker, data.toStdString()));
}

// A JPEG carrying 140 comments of 64 KB, more Exif blocks and a colour
// profile in pieces: 9 MB that a decoder would read and keep as text with
// the image. The decoder gets the picture without them: the shown image
// holds no text and is the picture's own, and no block of the text's size
// is allocated.
TEST(PictureHeader, AJpegIsDecodedWithoutItsCommentsAndMetadata)
{
    const QByteArray plain = Written(Picture(1600, 1600), "jpeg");
    ASSERT_FALSE(plain.isEmpty());
    QByteArray segments;
    const QByteArray exif = QByteArray("Exif\0\0", 6) + QByteArray(1000, 'e');
    segments += Segment(0xE1, exif);
    for (int i = 0; i < 140; ++i)
        segments += Segment(0xFE, QByteArray("note: ") + QByteArray(65533 - 6, 'c'));
    for (int i = 0; i < 3; ++i) {
        segments += Segment(0xE1, QByteArray("Exif\0\0", 6) + QByteArray(60000, 'x'));
        segments += Segment(0xE2, QByteArray("ICC_PROFILE\0", 12) + char(i + 1) + char(3) + QByteArray(60000, 'p'));
    }
    QByteArray commented = plain;
    commented.insert(2, segments);
    ASSERT_GT(commented.size(), 9000000);
    const std::string_view whole(commented.constData(), size_t(commented.size()));
    ASSERT_TRUE(platform::ReadPictureExtent(whole).has_value());

    const QByteArray kept = platform::JpegWithoutTextSegments(commented);
    EXPECT_EQ(kept.size(), plain.size() + 4 + exif.size()) << "the picture and its first Exif block";
    EXPECT_EQ(HeaderOf(kept).size, QSize(1600, 1600));
    EXPECT_EQ(platform::JpegWithoutTextSegments(plain).constData(), plain.constData()) << "nothing to leave out, no copy";

    // Text as Qt's own writer puts it, in a picture that is not reduced.
    QImage described = Picture(64, 48);
    described.setText(QStringLiteral("Description"), QString(20000, QLatin1Char('d')));
    const QByteArray describedJpeg = Written(described, "jpeg");
    ASSERT_FALSE(QImage::fromData(describedJpeg, "jpeg").textKeys().isEmpty()) << "Qt reads the text back";

    picturetest::LargestAllocation largest;
    const QImage shown = platform::ReadBoundedPicture(commented, nullptr, platform::ShownPictureLimits());
    const QImage small = platform::ReadBoundedPicture(describedJpeg, nullptr, platform::ShownPictureLimits());
    const platform::BoundedAnimation frames =
        platform::ReadBoundedAnimation(commented, platform::ShownPictureLimits(), platform::kAnimationPicturePixels);
    const size_t largestBlock = largest.Bytes();
    ASSERT_EQ(shown.size(), QSize(800, 800));
    EXPECT_TRUE(shown.textKeys().isEmpty());
    EXPECT_EQ(shown, platform::ReadBoundedPicture(plain, nullptr, platform::ShownPictureLimits()));
    ASSERT_EQ(small.size(), QSize(64, 48));
    EXPECT_TRUE(small.textKeys().isEmpty());
    ASSERT_EQ(frames.frames.size(), 1u);
    EXPECT_TRUE(frames.frames.front().textKeys().isEmpty());
    if (picturetest::LargestAllocation::Available()) {
        EXPECT_LT(largestBlock, size_t(8) << 20) << "a block the size of the text";
    } else {
        std::printf("allocations not seen in this build\n");
    }
}

} // namespace
