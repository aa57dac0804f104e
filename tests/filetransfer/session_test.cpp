// A session's own machinery: the socket watcher that starts the reader, the
// send queue's failure, and the engine's log.
#include "support.h"

#include "session.h"

#include "platform/folders.h"
#include "platform/text.h"

using namespace ferrintest;
using namespace ferrin;

namespace {

TEST(SocketWatcher, StartsTheReaderOnlyWhenDataArrivesAndForgetsStoppedSessions)
{
    // A stopped session whose socket never became readable must leave the
    // watcher, or its closed descriptor would stay in every later poll.
    for (int i = 0; i < 3; ++i) {
        auto [a, b] = connectedPair(Transport::SocketPair);
        CFTSession idle(a);
        idle.Stop();
        ::close(b);
    }
    auto [a, b] = connectedPair(Transport::SocketPair);
    Sink sink;
    CFTSession session(a);
    session.setSink(&sink);
    EXPECT_FALSE(session.parser().started());
    RawPeer peer(b);
    peer.send({0, resume_offset, 3, 4096, 0});
    ASSERT_TRUE(sink.waitFor([&] { return sink.resume.count(3) == 1; }));
    sink.locked([&] { EXPECT_EQ(sink.resume[3], 4096); });
    EXPECT_TRUE(session.parser().started());
    session.Stop();
}

TEST(SocketWatcher, ResumeCountIsReadAsASigned32BitNumber)
{
    auto [a, b] = connectedPair(Transport::SocketPair);
    Sink sink;
    CFTSession session(a);
    session.setSink(&sink);
    RawPeer peer(b);
    peer.send({0, resume_offset, 1, 0x80000000u, 0});
    ASSERT_TRUE(sink.waitFor([&] { return sink.resume.count(1) == 1; }));
    sink.locked([&] { EXPECT_EQ(sink.resume[1], -2147483648LL); });
    session.Stop();
}

// A session fed through receiveBytes() (tests, fuzzing) has one reader: the
// hang-up its own failure causes must not start the parser thread beside it,
// and a session whose thread reads already refuses bytes by hand.
TEST(SocketWatcher, BytesFedByHandKeepTheParserThreadOff)
{
    auto [a, b] = connectedPair(Transport::SocketPair);
    Sink sink;
    CFTSession session(a);
    session.setSink(&sink);
    uint8_t oversize[kHeaderSize];
    encodeHeader({0, file_data, 7, uint32_t(kChunkSize) + 1, 0}, oversize);
    EXPECT_FALSE(session.parser().receiveBytes(oversize, sizeof oversize)) << "a bad packet ends the session";
    ASSERT_TRUE(sink.waitFor([&] { return !sink.errors.empty(); }));
    // The socket is shut down now and reads as a hang-up: this is what the
    // watcher does when it sees one.
    session.parser().Start();
    EXPECT_FALSE(session.parser().started());
    session.Stop();
    ::close(b);

    auto [c, d] = connectedPair(Transport::SocketPair);
    CFTSession reading(c);
    reading.setSink(&sink);
    RawPeer peer(d);
    peer.send({0, resume_offset, 1, 0, 0});
    ASSERT_TRUE(sink.waitFor([&] { return sink.resume.count(1) == 1; }));
    ASSERT_TRUE(reading.parser().started());
    const uint8_t byte = 0;
    EXPECT_FALSE(reading.parser().receiveBytes(&byte, 1)) << "the parser thread reads this session";
    reading.Stop();
}

TEST(Sender, AFailedSendEndsTheSessionAndRefusesLaterPackets)
{
    auto [a, b] = connectedPair(Transport::SocketPair);
    Sink sink;
    CFTSession session(a);
    session.setSink(&sink);
    ::shutdown(a, SHUT_WR);  // every send on the session's socket now fails
    OutPacket data{{1, file_data, 5, 100, 0}, Payload(100)};
    std::memset(data.payload.data(), 'd', 100);
    EXPECT_EQ(session.sender().Enqueue(std::move(data)), 0);
    ASSERT_TRUE(sink.waitFor([&] { return !sink.errors.empty(); }));
    sink.locked([&] { EXPECT_EQ(sink.errors[0], std::make_pair(0, int(FERRIN_ERR_SEND_FAILED))); });
    sink.locked([&] { EXPECT_TRUE(sink.sent.empty()) << "nothing was sent whole"; });
    EXPECT_EQ(session.sender().EnqueueHeader({0, send_ready, 5, 0, 0}), 1);
    session.Stop();
    ::close(b);
}

TEST(FerrinLog, FirstStartOpensTheEngineLogInTheLogFolder)
{
    auto [a, b] = connectedPair(Transport::SocketPair);
    Sink sink;
    CFerrin f;
    ASSERT_EQ(f.Start(a, &sink), 0);
    ASSERT_NE(logHandle(), 0);
    EXPECT_EQ(platform::LogFilePath(logHandle()), platform::W2UTF8(platform::GetIMLogDir()) + "Ferrin.log");
    f.Stop();
    ::close(b);
}

} // namespace
