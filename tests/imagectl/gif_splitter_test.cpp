#include "gif_splitter.h"
#include "support.h"

#include <gtest/gtest.h>

using namespace pictel;
using pictel::test::readFixture;

TEST(GifSplitter, CountsFramesOfEachFixture)
{
    struct Row {
        const char* file;
        size_t frames;
    } rows[] = {
        {"one.gif", 1},         {"three.gif", 3},       {"offset.gif", 2},   {"local_tables.gif", 2},
        {"transparent.gif", 2}, {"dispose3.gif", 3},    {"no_gce.gif", 2},   {"comments.gif", 2},
    };
    for (const auto& row : rows) {
        std::string data = readFixture(row.file);
        ASSERT_FALSE(data.empty()) << row.file;
        GifSplitter splitter(data);
        ASSERT_TRUE(splitter.headerValid()) << row.file;
        EXPECT_EQ(splitter.countFrames(), row.frames) << row.file;
        EXPECT_EQ(splitter.allFrames().size(), row.frames) << row.file;
    }
}

TEST(GifSplitter, OneFrameGifKeepsHeaderOffsetAndRun)
{
    std::string data = readFixture("offset.gif");
    GifSplitter splitter(data);
    auto frames = splitter.allFrames();
    ASSERT_EQ(frames.size(), 2u);
    const auto& second = frames[1];
    EXPECT_EQ(second.left, 10);
    EXPECT_EQ(second.top, 20);
    EXPECT_EQ(second.width, 4);
    EXPECT_EQ(second.height, 4);
    EXPECT_EQ(second.disposal, 2);
    EXPECT_EQ(second.delay, 10);

    // Header and global colour table copied unchanged, so the logical screen stays 32 x 32.
    size_t header = splitter.firstBlockOffset();
    EXPECT_EQ(second.gif.substr(0, header), data.substr(0, header));
    // Then the frame's own blocks, byte for byte, and one trailer.
    size_t start = data.find(second.gif.substr(header, second.gif.size() - header - 1));
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(second.gif.back(), '\x3B');
    // The image descriptor keeps its position on the logical screen.
    size_t descriptor = header + 8;
    ASSERT_EQ(static_cast<unsigned char>(second.gif[descriptor]), 0x2C);
    EXPECT_EQ(static_cast<unsigned char>(second.gif[descriptor + 1]), 10);
    EXPECT_EQ(static_cast<unsigned char>(second.gif[descriptor + 3]), 20);
}

TEST(GifSplitter, ExtensionsBeforeAndInsideAFrame)
{
    std::string data = readFixture("comments.gif");
    GifSplitter splitter(data);
    auto frames = splitter.allFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].gif.find("before"), std::string::npos) << "a comment in front of the GCE is dropped";
    EXPECT_NE(frames[0].gif.find("inside"), std::string::npos) << "a comment after the GCE stays in the frame";

    std::string noGceData = readFixture("no_gce.gif");
    GifSplitter plain(noGceData);
    auto noGce = plain.allFrames();
    ASSERT_EQ(noGce.size(), 2u);
    EXPECT_EQ(noGce[0].delay, -1);
    EXPECT_EQ(noGce[0].disposal, 0);
}

TEST(GifSplitter, BrokenDataNeverReadsPastTheEnd)
{
    std::string three = readFixture("three.gif");
    // Every prefix of a good file: the walk stops where the data stops.
    for (size_t n = 0; n <= three.size(); ++n) {
        std::string prefix = three.substr(0, n);
        GifSplitter splitter(prefix);
        auto frames = splitter.allFrames();
        EXPECT_LE(frames.size(), 3u);
        for (const auto& frame : frames)
            EXPECT_LE(frame.gif.size(), three.size() + 1);
    }

    struct Row {
        const char* what;
        std::string data;
    } refused[] = {
        {"too short", "GIF89a"},
        {"colour table beyond the data", std::string("GIF89a\x04\x00\x04\x00\xF7\x00\x00", 13)},
        {"zero-sized screen", std::string("GIF89a\x00\x00\x04\x00\x00\x00\x00\x3B", 14)},
        {"huge screen", std::string("GIF89a\xFF\xFF\xFF\xFF\x00\x00\x00\x3B", 14)},
    };
    for (const auto& row : refused)
        EXPECT_FALSE(GifSplitter(row.data).headerValid()) << row.what;
}

TEST(GifSplitter, BlockSizesOfMalformedChainsAreFailures)
{
    // A comment whose sub-block claims more bytes than remain.
    std::string data = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13) + std::string("\x21\xFE\x40" "abc");
    GifSplitter splitter(data);
    ASSERT_TRUE(splitter.headerValid());
    EXPECT_EQ(splitter.blockKind(), kBlockComment);
    EXPECT_EQ(splitter.blockSize(), 0);
    EXPECT_FALSE(splitter.nextBlock());
    EXPECT_EQ(splitter.countFrames(), 0u);
}

namespace {

// A 32 x 32 screen with a two-colour global table (6 bytes), then:
// application extension (19 bytes), comment "before" (10), graphic control
// extension (8: disposal bits 2-4 all set with the bits around them, delay
// 0x1234), comment "abc" (7), image at (10, 20) of 4 x 3 with a four-colour
// local table (11 + 12 + 4 = 27), plain text extension (19), trailer.
std::string handBuiltGif()
{
    std::string gif("GIF89a" "\x20\x00\x20\x00\x80\x00\x00" "\x00\x00\x00\xFF\xFF\xFF", 19);
    gif += std::string("\x21\xFF\x0B" "NETSCAPE2.0" "\x03\x01\x00\x00\x00", 19);
    gif += std::string("\x21\xFE\x06" "before" "\x00", 10);
    gif += std::string("\x21\xF9\x04\xFF\x34\x12\x00\x00", 8);
    gif += std::string("\x21\xFE\x03" "abc" "\x00", 7);
    gif += std::string("\x2C\x0A\x00\x14\x00\x04\x00\x03\x00\x81", 10) + std::string(12, '\x7F')
           + std::string("\x02\x02\x4C\x01\x00", 5);
    gif += std::string("\x21\x01\x0C", 3) + std::string(12, '\x01') + std::string("\x02" "hi" "\x00", 4);
    gif += '\x3B';
    return gif;
}

} // namespace

// Each block kind is told by its first bytes and sized by its fixed head
// plus its sub-block chain; a frame is cut from the header, its graphic
// control extension through its image, and a trailer.
TEST(GifSplitter, HandBuiltBlocksAreToldSizedAndCutByteForByte)
{
    const std::string data = handBuiltGif();
    GifSplitter splitter(data);
    ASSERT_TRUE(splitter.headerValid());
    EXPECT_EQ(splitter.globalColourTableSize(), 6u);
    EXPECT_EQ(splitter.firstBlockOffset(), 19u);
    const struct {
        size_t at;
        GifBlockKind kind;
        int64_t size;
    } blocks[] = {
        {19, kBlockApplication, 19}, {38, kBlockComment, 10}, {48, kBlockGraphicControl, 8},
        {56, kBlockComment, 7},      {63, kBlockImage, 27},   {90, kBlockPlainText, 19},
        {109, kBlockTrailer, 1},
    };
    for (const auto& block : blocks) {
        EXPECT_EQ(splitter.blockKindAt(block.at), block.kind) << block.at;
        EXPECT_EQ(splitter.blockSizeAt(block.at), block.size) << block.at;
    }
    ASSERT_EQ(data.size(), 110u);

    const std::string unknown = data.substr(0, 19) + std::string("\x21\x99\x00", 3);
    EXPECT_EQ(GifSplitter(unknown).blockKindAt(19), kBlockUnknown) << "an unlisted label";
    EXPECT_EQ(GifSplitter(unknown).blockSizeAt(19), -1);
    const std::string bang = data.substr(0, 19) + "!";
    EXPECT_EQ(GifSplitter(bang).blockKindAt(19), kBlockUnknown) << "a label past the end";
    // A chain whose last length byte reaches the end exactly, with no room
    // for its terminator.
    const std::string open = data.substr(0, 19) + std::string("\x21\xFE\x02" "ab", 5);
    EXPECT_EQ(GifSplitter(open).blockSizeAt(19), 0);

    // The version text is not looked at.
    std::string version = data;
    version.replace(3, 3, "zz!");
    EXPECT_TRUE(GifSplitter(version).headerValid());

    EXPECT_EQ(splitter.countFrames(), 2u);
    const auto frames = splitter.allFrames();
    ASSERT_EQ(frames.size(), 2u);
    const GifFrameData& image = frames[0];
    EXPECT_EQ(image.delay, 0x1234);
    EXPECT_EQ(image.disposal, 7);
    EXPECT_EQ(image.left, 10);
    EXPECT_EQ(image.top, 20);
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.gif, data.substr(0, 19) + data.substr(48, 8 + 7 + 27) + "\x3B");
    EXPECT_EQ(image.descriptor, 19u + 15u);

    // A plain text frame: no graphic control extension, and the place of
    // the frame before it.
    const GifFrameData& text = frames[1];
    EXPECT_EQ(text.delay, -1);
    EXPECT_EQ(text.disposal, 0);
    EXPECT_EQ(text.left, 10);
    EXPECT_EQ(text.top, 20);
    EXPECT_EQ(text.width, 4);
    EXPECT_EQ(text.height, 3);
    EXPECT_EQ(text.descriptor, std::string::npos);
    EXPECT_EQ(text.gif, data.substr(0, 19) + data.substr(90, 19) + "\x3B");

    // A plain text frame first has the place (0, 0, 0, 0).
    const std::string textFirst = data.substr(0, 19) + data.substr(90);
    GifSplitter first(textFirst);
    const auto firstFrames = first.allFrames();
    ASSERT_EQ(firstFrames.size(), 1u);
    EXPECT_EQ(firstFrames[0].left, 0);
    EXPECT_EQ(firstFrames[0].top, 0);
    EXPECT_EQ(firstFrames[0].width, 0);
    EXPECT_EQ(firstFrames[0].height, 0);
}
