// The bounded decode every viewer of an outside picture goes through: the
// header's size decides before anything is decoded, a large picture is
// decoded scaled to its box, pictures shown together share a budget.
#include "blank_png.h"

#include "platform/bounded_picture.h"

#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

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

} // namespace
