/*
 * Tests for frames, a 12-byte header followed by a body, and for the parser that cuts a byte
 * stream back into bodies. Good input is made through BuildFrame, while bad headers are encoded
 * directly from whatever numbers a test wants. The parser tests follow one pattern: Feed adds
 * bytes, then Next is asked until it stops returning Complete, since one feed may finish several
 * frames or none. Some tests also watch how much room the parser's buffer takes and when it gives
 * it back.
 */
#include "common/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Goes round BuildFrame, so a test can claim a wrong header length, version or body length, or
// send a header with no body behind it.
std::string header(uint32_t headerLength, uint32_t bodyLength, uint32_t version)
{
    std::string bytes(kFrameHeaderLength, '\0');
    FrameHeader{headerLength, bodyLength, version}.Encode(bytes.data());
    return bytes;
}

std::string frame(const std::string& body)
{
    return BuildFrame(body);
}

// Feeds each piece in turn and, after each, takes frames out until the
// parser asks for more; the events are written as "<body>" for a frame,
// "more" and "error".
std::vector<std::string> run(FrameParser& parser, const std::vector<std::string>& feeds)
{
    std::vector<std::string> events;
    for (const std::string& piece : feeds) {
        parser.Feed(piece);
        for (;;) {
            // Next has to overwrite this: for an empty frame, a parser that left the string alone
            // would log "<stale>" instead of "<>".
            std::string body = "stale";
            FrameParser::Result result = parser.Next(body);
            if (result == FrameParser::Result::Complete) {
                events.push_back("<" + body + ">");
                continue;
            }
            // An error ends the round just as "more" does, without a Clear, so the next piece
            // shows how the parser recovers by itself.
            events.push_back(result == FrameParser::Result::NeedMore ? "more" : "error");
            break;
        }
    }
    return events;
}

struct FrameCase {
    const char* what;
    std::vector<std::string> feeds;
    std::vector<std::string> events;
};

TEST(FrameParserTest, SplitAndMergedInput)
{
    const std::string a = "<iq type=\"ok\" id=\"7\"/>";
    const std::string b = "<presence from=\"u1\"/>";
    const std::string fa = frame(a), fb = frame(b);
    // Frame a is 12 + 22 = 34 bytes, so cuts at 5 and 15 fall inside the header and three bytes
    // into the body. A length word of 0xFFFFFFFF plus 12 would wrap to 11 in 32 bits and make the
    // 12 bytes at hand look like a whole frame; that row guards the size arithmetic.
    const FrameCase cases[] = {
        {"one frame in one feed", {fa}, {"<" + a + ">", "more"}},
        {"one frame over three feeds, split inside the header and the body",
         {fa.substr(0, 5), fa.substr(5, 10), fa.substr(15)},
         {"more", "more", "<" + a + ">", "more"}},
        {"two frames in one feed", {fa + fb}, {"<" + a + ">", "<" + b + ">", "more"}},
        {"a frame and a half, then the rest", {fa + fb.substr(0, 14), fb.substr(14)},
         {"<" + a + ">", "more", "<" + b + ">", "more"}},
        {"empty body", {frame("") + fa}, {"<>", "<" + a + ">", "more"}},
        {"header length other than 12 is invalid", {header(13, 1, 6) + "x"}, {"error"}},
        {"version other than 6 drops the good frame behind it, a later one gets through",
         {header(12, 1, 5) + "x" + fa, fb}, {"error", "<" + b + ">", "more"}},
        {"an invalid header is found before its body arrives", {header(12, 100, 7)}, {"error"}},
        {"a body beyond the cap is an invalid header",
         {header(12, static_cast<uint32_t>(kMaxFrameBodyLength) + 1, 6)}, {"error"}},
        {"the largest length word neither wraps nor waits", {header(12, 0xFFFFFFFFu, 6)}, {"error"}},
        {"a body of exactly the cap is waited for", {header(12, static_cast<uint32_t>(kMaxFrameBodyLength), 6)},
         {"more"}},
        {"after an error the stream starts afresh", {header(0, 0, 0), fa}, {"error", "<" + a + ">", "more"}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        FrameParser parser;
        EXPECT_EQ(run(parser, c.feeds), c.events);
    }
}

TEST(FrameParserTest, ByteByByteFeeding)
{
    // The empty body is complete on the last byte of its header, with no body byte to set it off.
    // 5000 is 0x1388, so its length takes two bytes of the length word.
    const std::vector<std::string> bodies = {"<a/>", "", std::string(5000, 'x')};
    std::string stream;
    for (const std::string& body : bodies)
        stream += frame(body);
    FrameParser parser;
    std::vector<std::string> got;
    for (char c : stream) {
        parser.Feed(&c, 1);
        std::string body;
        while (parser.Next(body) == FrameParser::Result::Complete)
            got.push_back(body);
    }
    EXPECT_EQ(got, bodies);
    EXPECT_EQ(parser.Buffered(), 0u);
}

TEST(FrameParserTest, ReportsWhatTheFrontFrameNeeds)
{
    FrameParser parser;
    const std::string f = frame("<message/>");
    parser.Feed(f.substr(0, 8));
    EXPECT_EQ(parser.Needed(), 0u) << "no header yet";
    // Now the header and two body bytes are in. Needed counts the whole frame, 12 + 10 = 22, not
    // the 8 bytes still to come.
    parser.Feed(f.substr(8, 6));
    EXPECT_EQ(parser.Buffered(), 14u);
    EXPECT_EQ(parser.Needed(), 22u);

    // If Clear kept the old bytes, the message frame at the front would be filled up and Next
    // would return Complete. Header length 11 instead of 12 shows which header was reported.
    parser.Feed(header(12, 3, 9));
    parser.Clear();
    parser.Feed(header(11, 3, 9));
    std::string body;
    EXPECT_EQ(parser.Next(body), FrameParser::Result::Error);
    EXPECT_EQ(parser.LastBadHeader().headerLength, 11u);
    EXPECT_EQ(parser.LastBadHeader().version, 9u);
    EXPECT_EQ(parser.Buffered(), 0u);
}

// A large frame's room goes once it is taken out; a small frame's stays for
// the next one, and a large frame still buffering keeps what it needs.
TEST(FrameParserTest, GivesBackTheRoomOfALargeFrameOnceTaken)
{
    FrameParser parser;
    const std::string big = frame(std::string(4 * FrameParser::kKeptRoom, 'x'));
    parser.Feed(big.substr(0, big.size() / 2));
    std::string body;
    ASSERT_EQ(parser.Next(body), FrameParser::Result::NeedMore);
    // The tail brings five bytes of the next frame, so the buffer is not empty once the large body
    // is taken out.
    parser.Feed(big.substr(big.size() / 2) + frame("<a/>").substr(0, 5));
    ASSERT_EQ(parser.Next(body), FrameParser::Result::Complete);
    EXPECT_EQ(body.size(), 4 * FrameParser::kKeptRoom);
    EXPECT_GE(parser.Room(), big.size()) << "a partial frame behind it keeps the buffer";
    parser.Feed(frame("<a/>").substr(5));
    ASSERT_EQ(parser.Next(body), FrameParser::Result::Complete);
    EXPECT_EQ(body, "<a/>");
    EXPECT_LE(parser.Room(), FrameParser::kKeptRoom) << "emptied: the large frame's room is gone";

    parser.Feed(frame(std::string(1000, 'y')));
    ASSERT_EQ(parser.Next(body), FrameParser::Result::Complete);
    const size_t room = parser.Room();
    EXPECT_GT(room, 0u) << "a small frame's room stays for the next";
    parser.Feed(frame("<b/>"));
    ASSERT_EQ(parser.Next(body), FrameParser::Result::Complete);
    EXPECT_EQ(parser.Room(), room);
}

// A large frame read in pieces takes its whole room once its header is in,
// not a buffer doubled and copied piece by piece; a header claiming more than
// the caller allows takes nothing.
TEST(FrameParserTest, ALargeFrameTakesItsRoomOnceItsHeaderIsIn)
{
    FrameParser parser;
    std::string text(3 * 1024 * 1024, 'x');
    // Among nothing but x's, swapped pieces would go unnoticed; these marks do not line up with
    // the 64 KiB pieces.
    for (size_t i = 0; i < text.size(); i += 4093)
        text[i] = static_cast<char>('a' + i % 26);
    const std::string big = frame(text);
    parser.Feed(big.substr(0, 5));
    EXPECT_LT(parser.Room(), big.size()) << "no header yet";
    parser.Feed(big.substr(5, 64 * 1024 - 5));
    const size_t room = parser.Room();
    EXPECT_GE(room, big.size());
    std::string body;
    // The frame is 48 pieces of 64 KiB and 12 bytes more, so the last turn feeds just those 12 and
    // the frame is complete only after the loop.
    for (size_t at = 64 * 1024; at < big.size(); at += 64 * 1024) {
        ASSERT_EQ(parser.Next(body), FrameParser::Result::NeedMore);
        parser.Feed(big.substr(at, 64 * 1024));
        EXPECT_EQ(parser.Room(), room) << "the buffer grew again at " << at;
    }
    ASSERT_EQ(parser.Next(body), FrameParser::Result::Complete);
    EXPECT_TRUE(body == text);
    EXPECT_LE(parser.Room(), FrameParser::kKeptRoom);
    EXPECT_EQ(parser.Buffered(), 0u);

    parser.Feed(frame("<a/>"));
    ASSERT_EQ(parser.Next(body), FrameParser::Result::Complete);
    EXPECT_EQ(body, "<a/>");

    FrameParser capped(1000);
    // The header claims 2000 bytes against a cap of 1000, and is refused with only 88 body bytes
    // in.
    capped.Feed(frame(std::string(2000, 'z')).substr(0, 100));
    EXPECT_LT(capped.Room(), 1000u);
    EXPECT_EQ(capped.Next(body), FrameParser::Result::Error);
}

TEST(FrameParserTest, SmallerCapOfTheCaller)
{
    FrameParser parser(10);
    parser.Feed(frame(std::string(10, 'a')) + frame(std::string(11, 'b')));
    std::string body;
    EXPECT_EQ(parser.Next(body), FrameParser::Result::Complete);
    EXPECT_EQ(parser.Next(body), FrameParser::Result::Error);
}

TEST(FrameTest, HeaderIsThreeLittleEndianWords)
{
    const std::string f = frame("abc");
    // The explicit length is needed because the zeros in the header would otherwise end the string
    // after one byte.
    EXPECT_EQ(f, std::string("\x0c\0\0\0\x03\0\0\0\x06\0\0\0abc", 15));

    FrameHeader h = FrameHeader::Decode("\x0c\0\0\0\x04\x03\x02\x01\x06\0\0\0");
    EXPECT_EQ(h.bodyLength, 0x01020304u);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_TRUE((FrameHeader{12, 0, 6}.IsValid()));
    EXPECT_FALSE((FrameHeader{12, 0, 5}.IsValid()));

    std::string out = "untouched";
    EXPECT_FALSE(BuildFrame(std::string(kMaxFrameBodyLength + 1, 'x'), out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(BuildFrame(std::string(kMaxFrameBodyLength, 'x'), out));
    EXPECT_EQ(out.size(), kFrameHeaderLength + kMaxFrameBodyLength);
}

} // namespace
