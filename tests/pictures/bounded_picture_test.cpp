// The bounded decode every viewer of an outside picture goes through: the
// header's size decides before anything is decoded, a large picture is
// decoded scaled to its box, pictures shown together share a budget; what
// a decoder would hold beside the image (a progressive JPEG's coefficients,
// a 16-bit PNG's wide pixels) is counted from the header and refused past
// a decode's share, and decodes on any number of threads hold no more
// than the process's.
#include "blank_png.h"
#include "largest_allocation.h"

#include "platform/bounded_picture.h"
#include "platform/picture_header.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

using platform::PictureLimits;

QByteArray Bytes(const std::string& text) { return QByteArray::fromStdString(text); }

TEST(BoundedPicture, TheHeadersSizeDecidesWhatAPictureDecodesTo)
{
    struct Case {
        const char* what;
        QSize source;
        PictureLimits limits;
        QSize expected; // invalid: refused
    } cases[] = {
        {"a small picture keeps its size", {400, 300}, platform::ShownPictureLimits(), {400, 300}},
        {"a large one fits the box", {5000, 5000}, platform::ShownPictureLimits(), {800, 800}},
        {"keeping its proportions", {4000, 1000}, platform::ShownPictureLimits(), {800, 200}},
        {"a long strip keeps one row", {16000, 2}, platform::ShownPictureLimits(), {800, 1}},
        {"without a box its own size", {5000, 5000}, PictureLimits{}, {5000, 5000}},
        {"a side past the cap", {platform::kPictureMaxSide + 1, 1}, PictureLimits{}, {}},
        {"more pixels than a decoder may hold", {10000, 10000}, platform::ShownPictureLimits(), {}},
        {"no size", {0, 0}, PictureLimits{}, {}},
        {"a negative size", {-1, 5}, PictureLimits{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::BoundedPictureSize(c.source, c.limits), c.expected);
    }
}

TEST(BoundedPicture, ALargeBlankPictureDecodesScaledAndTheBudgetIsShared)
{
    const QByteArray large = Bytes(picturetest::BlankPng(5000, 5000));
    ASSERT_LT(large.size(), 200 * 1024) << "a hundred megabytes of pixels in a small file";
    EXPECT_EQ(platform::PictureHeaderSize(large), QSize(5000, 5000));

    const int64_t before = platform::DecodedPicturePixels();
    const QImage shown = platform::ReadBoundedPicture(large, "png", platform::ShownPictureLimits());
    EXPECT_EQ(shown.size(), QSize(800, 800));
    EXPECT_EQ(platform::DecodedPicturePixels() - before, 800 * 800) << "only the scaled picture was decoded";

    // Two such pictures in a budget of one million pixels: the second does
    // not fit and is not decoded.
    platform::PictureBudget budget(1000 * 1000);
    EXPECT_FALSE(platform::ReadBoundedPicture(large, "png", platform::ShownPictureLimits(), &budget).isNull());
    const int64_t afterFirst = platform::DecodedPicturePixels();
    EXPECT_TRUE(platform::ReadBoundedPicture(large, "png", platform::ShownPictureLimits(), &budget).isNull());
    EXPECT_EQ(platform::DecodedPicturePixels(), afterFirst);
    EXPECT_EQ(budget.Left(), 1000 * 1000 - 800 * 800);

    // A copy for the user (save as) is the whole picture.
    EXPECT_EQ(platform::ReadBoundedPicture(large, "png", PictureLimits{}).size(), QSize(5000, 5000));

    // What is no picture, or claims more than a decoder may hold, is not decoded.
    const int64_t beforeRefused = platform::DecodedPicturePixels();
    EXPECT_TRUE(platform::ReadBoundedPicture(Bytes("not a picture at all"), nullptr, PictureLimits{}).isNull());
    EXPECT_TRUE(platform::ReadBoundedPicture(Bytes(picturetest::BlankPng(9000, 9000)), "png",
                                             platform::ShownPictureLimits())
                    .isNull());
    EXPECT_EQ(platform::DecodedPicturePixels(), beforeRefused);
}

// A JPEG as Qt writes it, progressive when asked.
QByteArray Jpeg(int width, int height, bool progressive)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? bytes : QByteArray();
}

// Pictures of a few hundred bytes whose decoder would hold hundreds of
// megabytes whatever size they are shown at: a progressive JPEG keeps the
// coefficients of the whole picture (scaling while reading shrinks only its
// output), as does a sequential one whose components come in separate
// scans; a 16-bit PNG is read whole at 8 bytes a pixel, and any picture
// that is not a JPEG is read whole. They are refused
// before their decoder starts; pictures of the same kinds whose decoder
// holds a share are decoded to their box.
TEST(BoundedPicture, WhatADecoderWouldHoldIsCountedBeforeItStarts)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        QSize shown; // invalid: refused
    } cases[] = {
        {"a progressive CMYK JPEG", Bytes(picturetest::HeaderOnlyJpeg(8192, 8192, 4, true)), {}},
        {"a progressive colour JPEG", Bytes(picturetest::HeaderOnlyJpeg(8192, 8192, 3, true)), {}},
        {"a progressive grey JPEG", Bytes(picturetest::HeaderOnlyJpeg(8192, 8192, 1, true)), {}},
        {"a colour JPEG of separate scans", Bytes(picturetest::HeaderOnlyJpeg(8192, 8192, 3, false, false)), {}},
        {"a 16-bit PNG", Bytes(picturetest::BlankPng(5700, 5700, 0, 16)), {}},
        {"an 8-bit PNG read whole at 256 MiB", Bytes(picturetest::BlankPng(8192, 8192)), {}},
        {"a GIF read whole at 244 MiB", Bytes(picturetest::BlankGif(8000, 8000, 1)), {}},
        {"a progressive JPEG of a camera's size", Jpeg(3000, 2000, true), {800, 533}},
        {"a sequential JPEG", Jpeg(3000, 2000, false), {800, 533}},
        {"a smaller 16-bit PNG", Bytes(picturetest::BlankPng(2000, 1000, 0, 16)), {800, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.isEmpty());
        ASSERT_LT(c.bytes.size(), 300 * 1024);
        ASSERT_TRUE(platform::PictureHeaderSize(c.bytes).isValid()) << "a picture by its header";
        picturetest::LargestAllocation largest;
        const QImage shown = platform::ReadBoundedPicture(c.bytes, nullptr, platform::ShownPictureLimits());
        const size_t largestBlock = largest.Bytes();
        EXPECT_EQ(shown.isNull() ? QSize() : shown.size(), c.shown);
        const QImage avatar = platform::ReadBoundedPicture(c.bytes, nullptr, platform::AvatarPictureLimits());
        EXPECT_EQ(avatar.isNull(), !c.shown.isValid());
        if (!c.shown.isValid() && picturetest::LargestAllocation::Available()) {
            EXPECT_LT(largestBlock, size_t(16) << 20) << "the decoder was started";
        }
    }
}

// More decodes at once than the decode queue has workers, each of a
// picture read whole at a hundred megabytes: each waits for its share, all
// are decoded, and together they never held more than the process's share.
TEST(BoundedPicture, DecodesOnManyThreadsHoldNoMoreThanTheProcesssShare)
{
    const QByteArray large = Bytes(picturetest::BlankPng(5000, 5000));
    std::vector<QSize> sizes(2 * platform::kPictureDecodeWorkers + 1);
    std::vector<std::thread> threads;
    for (QSize& size : sizes)
        threads.emplace_back([&large, &size] {
            size = platform::ReadBoundedPicture(large, "png", platform::ShownPictureLimits()).size();
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const QSize& size : sizes)
        EXPECT_EQ(size, QSize(800, 800));
    EXPECT_GT(platform::PeakPictureDecodeBytes(), int64_t(5000) * 5000 * 4);
    EXPECT_LE(platform::PeakPictureDecodeBytes(), platform::kProcessPictureDecodeBytes);
}

} // namespace
