// A session's own machinery: the socket watcher that starts the reader, the
// direct receive of large payloads, the send queue's failure and its order
// when a header is sent at once, and the engine's log.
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

// A receive fed by hand: one file of a chunk and a bit, one request for a
// chunk at `offset` outstanding.
struct HandFedReceive {
    static constexpr uint32_t kId = 7;
    static constexpr uint32_t kRequest = 5;
    explicit HandFedReceive(int64_t at = 0)
        : pair(connectedPair(Transport::SocketPair)), session(pair.first), peer(pair.second), offset(at)
    {
        session.setSink(&sink);
        entry->fileId = kId;
        entry->size = int64_t(kChunkSize) + 10;
        entry->targetPath = (testFolder() / "target").string();
        entry->tempPath = entry->targetPath + ".7";
        fs::remove(entry->tempPath);  // each case starts with no bytes on disk
        entry->state |= file_ready;
        session.recvList().Insert(entry);
        // Made now: a request stamped at the clock's zero has long timed
        // out, and the session's request thread withdraws it whenever it
        // looks (on a loaded machine, before the chunk has arrived).
        session.window().Add({kRequest, kId, kChunkSize, offset, 0}, ferrin::clock().nowMs());
    }
    ~HandFedReceive() { session.Stop(); }
    // The chunk's packet followed by a resume_offset packet, whose event shows
    // that the stream's framing held after the chunk.
    std::string stream() const
    {
        uint8_t head[kHeaderSize];
        encodeHeader({kRequest, file_data, kId, kChunkSize, offset}, head);
        std::string bytes(reinterpret_cast<const char*>(head), kHeaderSize);
        bytes += payload;
        encodeHeader({0, resume_offset, 9, 1, 0}, head);
        return bytes + std::string(reinterpret_cast<const char*>(head), kHeaderSize);
    }
    bool feed(const std::string& bytes, size_t from, size_t count)
    {
        return session.parser().receiveBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + from, count);
    }

    std::pair<int, int> pair;
    Sink sink;
    CFTSession session;
    RawPeer peer;
    int64_t offset;
    FileEntryPtr entry = std::make_shared<FileEntry>();
    std::string payload = patternBytes(kChunkSize, 11);
};

// A large payload goes into the file piece by piece as its bytes arrive;
// however the reads cut it, and wherever in the file the chunk starts (its
// pieces end on boundaries of the file, not of the chunk), every byte must
// land at its own offset.
TEST(DirectReceive, ChunkArrivesWholeHoweverTheReadsCutIt)
{
    struct Case {
        const char* what;
        std::vector<size_t> cuts;  // sizes of the reads; the rest comes in one
    };
    const Case cases[] = {
        {"all at once", {}},
        {"header alone, then the payload", {kHeaderSize}},
        {"header and a few bytes, then small reads", {kHeaderSize + 3, 1000, 4096, 70000}},
        {"reads that straddle the write pieces", {kHeaderSize + 100, 131071, 2, 131072, 262145, 1}},
        {"everything but the last byte", {kHeaderSize + kChunkSize - 1}},
    };
    for (const int64_t offset : {int64_t(0), int64_t(10)})
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ", chunk at " << offset);
        HandFedReceive r(offset);
        const std::string bytes = r.stream();
        size_t at = 0;
        for (size_t cut : c.cuts) {
            ASSERT_TRUE(r.feed(bytes, at, cut));
            at += cut;
        }
        ASSERT_TRUE(r.feed(bytes, at, bytes.size() - at));
        r.sink.locked([&] {
            EXPECT_EQ(r.sink.received[HandFedReceive::kId], int64_t(kChunkSize));
            EXPECT_EQ(r.sink.resume.count(9), 1u) << "the packet after the chunk was read";
        });
        EXPECT_TRUE(readFile(r.entry->tempPath).substr(size_t(offset), kChunkSize) == r.payload);
    }
}

// A file refused while a chunk's payload is still arriving: the rest of the
// payload is read and dropped, the chunk is neither reported nor counted,
// and the packets after it are read as before.
TEST(DirectReceive, RefusalWhileThePayloadArrivesDropsTheRest)
{
    HandFedReceive r;
    const std::string bytes = r.stream();
    const size_t first = kHeaderSize + 300000;  // past the first write piece
    ASSERT_TRUE(r.feed(bytes, 0, first));
    {
        std::lock_guard lock(r.entry->io);
        r.session.refuseLocked(*r.entry);
    }
    ASSERT_TRUE(r.feed(bytes, first, bytes.size() - first));
    StreamHeader h;
    ASSERT_TRUE(r.peer.receive(h));
    EXPECT_EQ(h.type, uint32_t(recv_refuse));
    r.sink.locked([&] {
        EXPECT_EQ(r.sink.received.count(HandFedReceive::kId), 0u);
        EXPECT_EQ(r.sink.resume.count(9), 1u);
        EXPECT_TRUE(r.sink.errors.empty());
    });
    std::lock_guard lock(r.entry->io);
    EXPECT_EQ(r.entry->received, 0);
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

TEST(Sender, AHeaderSentAtOnceWaitsItsTurnWhenTheSocketIsFull)
{
    auto [a, b] = connectedPair(Transport::SocketPair);
    Sink sink;
    CFTSession session(a);
    session.setSink(&sink);
    // The peer reads nothing yet: whole headers fill the socket.
    uint32_t filled = 0;
    for (;;) {
        uint8_t head[kHeaderSize];
        encodeHeader({filled, send_ready, 7, 0, 0}, head);
        ssize_t n = ::send(a, head, sizeof head, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ASSERT_EQ(n, ssize_t(sizeof head));
        ++filled;
    }
    // None is lost nor cut in, however the socket's room comes back.
    const StreamHeader two[] = {{1001, request_data, 9, 100, 0}, {1002, request_data, 9, 100, 100}};
    EXPECT_EQ(session.sender().SendHeadersNow(two), 0);
    const StreamHeader one[] = {{1003, request_data, 9, 100, 200}};
    EXPECT_EQ(session.sender().SendHeadersNow(one), 0);
    RawPeer peer(b);
    StreamHeader h;
    for (uint32_t i = 0; i < filled; ++i) {
        ASSERT_TRUE(peer.receive(h)) << i;
        ASSERT_EQ(h.requestNo, i);
        ASSERT_EQ(h.type, send_ready);
    }
    for (uint32_t no : {1001u, 1002u, 1003u}) {
        ASSERT_TRUE(peer.receive(h));
        EXPECT_EQ(h.requestNo, no);
        EXPECT_EQ(h.type, request_data);
        EXPECT_EQ(h.offset, (no - 1001) * 100);
    }
    session.Stop();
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
