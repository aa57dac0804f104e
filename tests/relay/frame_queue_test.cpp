// Taking several frames off a relay queue at once: what is taken, what stays
// and what the next call reports.
#include "frame_queue.h"

#include "common/frame.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Pop = brisel::FrameQueue::Pop;

// Lays out three 32-bit words, lowest byte first, 12 bytes in all: header(12, 3, 5) starts 0C 00
// 00 00 03 00 00 00. Only the low 32 bits of bodyLength are written.
std::string header(uint32_t headerLength, uint64_t bodyLength, uint32_t version)
{
    std::string bytes;
    for (uint64_t word : {uint64_t{headerLength}, bodyLength, uint64_t{version}}) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((word >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// The body length matches "abc" and the header length equals that of kOversize, so the version 5
// is what makes this header bad.
const std::string kBad = header(12, 3, 5) + "abc";
const std::string kOversize = header(12, kMaxFrameBodyLength + 1, 6);

// The bodies of frames laid back to back.
std::vector<std::string> bodies(const std::string& frames)
{
    // Expects whole frames only: Decode reads a full header at each step without a bounds check.
    std::vector<std::string> out;
    for (size_t at = 0; at < frames.size();) {
        FrameHeader h = FrameHeader::Decode(frames.data() + at);
        out.push_back(frames.substr(at + kFrameHeaderLength, h.bodyLength));
        at += kFrameHeaderLength + h.bodyLength;
    }
    return out;
}

// One expected PopFrames call: what it returns and the bodies it hands over.
struct Call {
    Pop result;
    std::vector<std::string> bodies;
};

} // namespace

TEST(FrameQueue, PopFramesTakesTheWholeFramesAndLeavesTheRestToTheNextCall)
{
    const std::string a = BuildFrame("<a/>"), b = BuildFrame("<b/>"), c = BuildFrame("<c/>");
    struct Row {
        const char* what;
        std::string queued;
        // Checked after a frame is taken, not before: with a.size() + 1 the first frame stays
        // below the limit, the second passes it and is still taken, and the third waits.
        size_t maxBytes;
        std::vector<Call> calls;
        size_t left; // bytes queued after the calls
    } rows[] = {
        {"whole frames, then the start of one", a + b + c.substr(0, 14), 1u << 20,
         {{Pop::Frame, {"<a/>", "<b/>"}}, {Pop::NeedMore, {}}}, 14},
        {"a bad header after a frame is reported by the next call, which discards the rest", a + kBad + b, 1u << 20,
         {{Pop::Frame, {"<a/>"}}, {Pop::BadHeader, {}}, {Pop::NeedMore, {}}}, 0},
        {"an oversize header after a frame is reported by the next call and stays", a + kOversize, 1u << 20,
         {{Pop::Frame, {"<a/>"}}, {Pop::Oversize, {}}, {Pop::Oversize, {}}}, kOversize.size()},
        {"a bad header first discards everything", kBad + a, 1u << 20, {{Pop::BadHeader, {}}, {Pop::NeedMore, {}}}, 0},
        {"the frame that reaches the limit is the last one taken", a + b + c, a.size() + 1,
         {{Pop::Frame, {"<a/>", "<b/>"}}, {Pop::Frame, {"<c/>"}}, {Pop::NeedMore, {}}}, 0},
        {"nothing whole yet", a.substr(0, 5), 1u << 20, {{Pop::NeedMore, {}}}, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        brisel::FrameQueue queue;
        ASSERT_EQ(queue.Push(row.queued), 0);
        for (const Call& call : row.calls) {
            // Fresh for each call, so frames from an earlier call cannot hide a missing one.
            std::string taken;
            EXPECT_EQ(queue.PopFrames(taken, row.maxBytes), call.result);
            EXPECT_EQ(bodies(taken), call.bodies);
        }
        EXPECT_EQ(queue.size(), row.left);
    }
}
