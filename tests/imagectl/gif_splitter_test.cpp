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
