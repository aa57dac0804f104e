// Two engines over a connected socket (a socket pair and real loopback TCP):
// whole transfers, cancel and refuse, resume, and failures on either side.
#include "support.h"

#include "ftbreakinfo.h"

#include "platform/sync.h"

using namespace ferrintest;
using ferrin::kChunkSize;

namespace {

// Two engines joined by one connection, each reporting to its own sink. The names sender and
// receiver only describe the usual roles: either engine can both offer and save files, and some
// tests use the pair in both directions.
struct Engines {
    explicit Engines(Transport t)
    {
        auto [a, b] = connectedPair(t);
        EXPECT_EQ(sender.Start(a, &senderSink), 0);
        EXPECT_EQ(receiver.Start(b, &receiverSink), 0);
    }
    ~Engines()
    {
        // Both sessions are stopped while the sinks still exist. Tests that want to see no errors
        // check that before leaving the scope, because ending one side can look like a lost
        // connection to the other.
        sender.Stop();
        receiver.Stop();
    }
    // Keep the sinks declared before the engines. Members are destroyed in reverse order, so the
    // engines, which were handed pointers to the sinks, are gone first.
    Sink senderSink, receiverSink;
    CFerrin sender, receiver;
};

// Runs each of its tests once per transport. The folder is made anew for each run, and its name
// contains the transport, so the two variants don't share files.
class TransferTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override { m_dir = testFolder(); }
    // Size and seed fully determine the content, so a test can regenerate the expected bytes with
    // patternBytes instead of reading the source again.
    fs::path source(const std::string& name, size_t size, uint32_t seed)
    {
        fs::path p = m_dir / ("src-" + name);
        writeFile(p, patternBytes(size, seed));
        return p;
    }
    // Only builds the path and creates nothing. The same name gives the same path within a test,
    // so tests call it again later to find the received file.
    fs::path target(const std::string& name) { return m_dir / (testName() + "-dst-" + name); }
    fs::path m_dir;
};

// The result becomes part of the test's name, where gtest accepts only letters, digits and
// underscores. Through testName it also ends up in folder and target names.
std::string transportName(const ::testing::TestParamInfo<Transport>& info)
{
    return info.param == Transport::Tcp ? "Tcp" : "SocketPair";
}

// All sizes go through one session one after another, with ids 1 to 5, so a size that left the
// engines in a bad state would also break the ones after it.
TEST_P(TransferTest, FilesOfEdgeSizesArriveWhole)
{
    struct Case {
        const char* what;
        size_t size;
    };
    const Case cases[] = {
        {"empty file completes without any request", 0},
        {"one byte", 1},
        {"exactly one chunk", kChunkSize},
        {"one chunk and one byte", kChunkSize + 1},
        {"several chunks with a short last one", 3 * kChunkSize + 17},
    };
    Engines e(GetParam());
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path src = source(std::to_string(id), c.size, id);
        fs::path dst = target(std::to_string(id));
        // Save comes before Add so that the receiver already knows the id and target when the
        // sender's announcement arrives. The other transfers here keep the same order.
        ASSERT_EQ(e.receiver.Save(id, int64_t(c.size), dst.c_str()), 0);
        ASSERT_EQ(e.sender.Add(id, int64_t(c.size), src.c_str()), 0);
        // The last chunk's progress events follow the completion.
        ASSERT_TRUE(e.receiverSink.waitFor([&] {
            // The predicate runs under the sink's lock, so it may touch the maps directly. For the
            // empty file no data event arrives, and written[id] is created as 0, which equals the
            // size.
            return e.receiverSink.complete[id] == 1 && e.receiverSink.written[id] == int64_t(c.size);
        }));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
        EXPECT_TRUE(readFile(dst) == readFile(src));
        // The receiver collects data in a file named after the target plus a dot and the id, and
        // keeps a resume record beside it. A completed transfer must leave neither behind.
        EXPECT_FALSE(fs::exists(dst.string() + "." + std::to_string(id)));
        EXPECT_FALSE(fs::exists(ferrin::breakPointFileName(id, dst.string())));
        e.receiverSink.locked([&] {
            EXPECT_EQ(e.receiverSink.received[id], int64_t(c.size));
            EXPECT_EQ(e.receiverSink.written[id], int64_t(c.size));
            // Rounds up to whole chunks: 0 bytes give 0 chunks, 1 byte and exactly one chunk give
            // 1, one byte more gives 2, and three chunks plus 17 bytes give 4.
            EXPECT_EQ(e.receiverSink.chunks[id], int((c.size + kChunkSize - 1) / kChunkSize));
        });
        // The sender reports from its own threads, so the receiver's completion doesn't prove that
        // the sender's last progress event has been delivered. It needs a wait of its own.
        ASSERT_TRUE(e.senderSink.waitFor([&] { return e.senderSink.sent[id] == int64_t(c.size); }));
        ++id;
    }
    // The sink ORs the second argument of the progress events into zeros, so a result of 0 means
    // that each of them carried 0.
    e.receiverSink.locked([&] { EXPECT_EQ(e.receiverSink.zeros, 0); });
    e.receiverSink.locked([&] { EXPECT_TRUE(e.receiverSink.errors.empty()); });
    e.senderSink.locked([&] { EXPECT_TRUE(e.senderSink.errors.empty()); });
}

TEST_P(TransferTest, SeveralFilesShareTheWindowInBothDirections)
{
    Engines e(GetParam());
    // Three files of five chunks each need more requests than the ten slots.
    std::vector<std::pair<fs::path, fs::path>> files;
    for (int id = 1; id <= 3; ++id) {
        // Each file is three bytes short of five full chunks, so its last chunk is a short one.
        // File id sits at index id - 1, which the Add loop below relies on.
        files.emplace_back(source(std::to_string(id), 5 * kChunkSize - 3, id), target(std::to_string(id)));
        ASSERT_EQ(e.receiver.Save(id, 5 * kChunkSize - 3, files.back().second.c_str()), 0);
    }
    // One file the other way at the same time, on the same connection.
    fs::path back = source("back", 2 * kChunkSize + 5, 99);
    ASSERT_EQ(e.sender.Save(9, 2 * kChunkSize + 5, target("back").c_str()), 0);
    for (int id = 1; id <= 3; ++id)
        ASSERT_EQ(e.sender.Add(id, 5 * kChunkSize - 3, files[id - 1].first.c_str()), 0);
    ASSERT_EQ(e.receiver.Add(9, 2 * kChunkSize + 5, back.c_str()), 0);

    // Completion alone is enough before comparing contents: the file must be whole and in its
    // place when OnRecvComplete is called, even if progress events still follow.
    ASSERT_TRUE(e.receiverSink.waitFor([&] {
        return e.receiverSink.complete[1] && e.receiverSink.complete[2] && e.receiverSink.complete[3];
    }));
    ASSERT_TRUE(e.senderSink.waitFor([&] { return e.senderSink.complete[9] == 1; }));
    for (auto& [src, dst] : files)
        EXPECT_TRUE(readFile(dst) == readFile(src));
    EXPECT_TRUE(readFile(target("back")) == readFile(back));
}

// Both sides send large files to each other at once: each side's reader
// answers requests with chunks while the other side's chunks arrive, so
// neither may wait on a full socket for the other to read.
TEST_P(TransferTest, LargeFilesBothWaysAtOnceBothArrive)
{
    Engines e(GetParam());
    // 12 full chunks and 7 bytes make 13 requests each way. That is more than the window of ten,
    // so requests and data keep crossing on both directions of the connection.
    const int64_t size = 12 * int64_t(kChunkSize) + 7;
    fs::path there = source("there", size, 3), back = source("back", size, 4);
    ASSERT_EQ(e.receiver.Save(1, size, target("there").c_str()), 0);
    ASSERT_EQ(e.sender.Save(2, size, target("back").c_str()), 0);
    ASSERT_EQ(e.sender.Add(1, size, there.c_str()), 0);
    ASSERT_EQ(e.receiver.Add(2, size, back.c_str()), 0);
    ASSERT_TRUE(e.receiverSink.waitFor([&] { return e.receiverSink.complete[1] == 1; }));
    ASSERT_TRUE(e.senderSink.waitFor([&] { return e.senderSink.complete[2] == 1; }));
    EXPECT_TRUE(readFile(target("there")) == readFile(there));
    EXPECT_TRUE(readFile(target("back")) == readFile(back));
    e.receiverSink.locked([&] { EXPECT_TRUE(e.receiverSink.errors.empty()); });
    e.senderSink.locked([&] { EXPECT_TRUE(e.senderSink.errors.empty()); });
}

TEST_P(TransferTest, SenderCancelStopsTheFileButNotTheSession)
{
    Engines e(GetParam());
    fs::path big = source("1", 8 * kChunkSize, 1), small = source("2", 10, 2);
    ASSERT_EQ(e.receiver.Save(1, 8 * kChunkSize, target("1").c_str()), 0);
    ASSERT_EQ(e.receiver.Save(2, 10, target("2").c_str()), 0);
    ASSERT_EQ(e.sender.Add(1, 8 * kChunkSize, big.c_str()), 0);
    // The cancel may take effect before or after some chunks have gone out, so the checks below
    // don't depend on how much of file 1 arrived, only on its never being completed.
    ASSERT_EQ(e.sender.Cancel(1), 0);
    ASSERT_EQ(e.sender.Add(2, 10, small.c_str()), 0);
    // File 2 is offered after the cancel on the same connection. Its completion shows that the
    // stream is still in step and gives a fixed point at which to look at file 1.
    ASSERT_TRUE(e.receiverSink.waitFor([&] { return e.receiverSink.complete[2] == 1; }));
    // Looks with count instead of the index operator, which would insert a zero entry for id 1 and
    // make the check fail by itself.
    e.receiverSink.locked([&] { EXPECT_EQ(e.receiverSink.complete.count(1), 0u); });
    EXPECT_FALSE(fs::exists(target("1")));
    // With a running session an unknown id gives 0. Without a session Cancel returns 1, as the
    // FerrinObject tests show.
    EXPECT_EQ(e.sender.Cancel(12345), 0) << "an unknown id is no failure";
}

TEST_P(TransferTest, AChunkThatCannotBeReadCancelsTheFileButNotTheSession)
{
    Engines e(GetParam());
    // Offered as three chunks, but the file on disk ends early in the second.
    fs::path shortFile = source("1", kChunkSize + 10, 1), small = source("2", 10, 2);
    // Both sides are told three chunks while the disk holds one chunk and 10 bytes. The chunk at
    // offset 0 can be read, the second yields only 10 bytes, and the third lies wholly past the
    // end.
    ASSERT_EQ(e.receiver.Save(1, 3 * kChunkSize, target("1").c_str()), 0);
    ASSERT_EQ(e.sender.Add(1, 3 * kChunkSize, shortFile.c_str()), 0);
    ASSERT_TRUE(e.senderSink.waitFor([&] { return !e.senderSink.errors.empty(); }));
    // The peer withdrew the file's other requests, so the session goes on.
    ASSERT_EQ(e.receiver.Save(2, 10, target("2").c_str()), 0);
    ASSERT_EQ(e.sender.Add(2, 10, small.c_str()), 0);
    ASSERT_TRUE(e.receiverSink.waitFor([&] { return e.receiverSink.complete[2] == 1; }));
    e.senderSink.locked([&] {
        // Two of the three chunks cannot be read, yet the error must be reported once. Comparing
        // the whole vector also catches a repeated report for the same file.
        EXPECT_EQ(e.senderSink.errors, (std::vector<std::pair<int, int>>{{1, FERRIN_ERR_READ_FAILED}}));
        EXPECT_LE(e.senderSink.sent[1], int64_t(kChunkSize)) << "only what was read is sent";
    });
    e.receiverSink.locked([&] {
        EXPECT_EQ(e.receiverSink.complete.count(1), 0u);
        EXPECT_LE(e.receiverSink.received[1], int64_t(kChunkSize));
    });
    EXPECT_FALSE(fs::exists(target("1")));
    // The source for file 2 was made with size 10 and seed 2, so the same call yields the expected
    // bytes.
    EXPECT_EQ(readFile(target("2")), patternBytes(10, 2));
}

TEST_P(TransferTest, ReceiverRefuseKeepsTheResumeRecordAndAResumeAsksOnlyForTheRest)
{
    const int64_t size = 5 * kChunkSize + 7;
    fs::path src = source("1", size_t(size), 1), dst = target("1");
    // The log is shared with other tests and keeps growing, so its current size is remembered and
    // only what follows is searched. An empty path counts as a log of 0 bytes.
    const std::string log = platform::LogFilePath(ferrin::logHandle());
    const size_t mark = log.empty() ? 0 : readFile(log).size();
    {
        Engines e(GetParam());
        // The gate must be closed before the file is offered, otherwise chunks could pass before
        // the test gets to refuse.
        e.receiverSink.closeGate();
        ASSERT_EQ(e.receiver.Save(1, size, dst.c_str()), 0);
        ASSERT_EQ(e.sender.Add(1, size, src.c_str()), 0);
        // The parser thread is held inside the first chunk's event: refuse now.
        ASSERT_TRUE(e.receiverSink.waitFor([&] { return e.receiverSink.gateWaiting == 1; }));
        // The sink counts a chunk before it blocks at the gate, and the blocked parser can't
        // handle another one. The refuse therefore lands after exactly one chunk, which makes the
        // amounts checked below exact.
        ASSERT_EQ(e.receiver.Cancel(1), 0);
        e.receiverSink.openGate();
        // A second file proves the session goes on and orders after the refuse.
        fs::path other = source("2", 3, 2);
        ASSERT_EQ(e.receiver.Save(2, 3, target("2").c_str()), 0);
        ASSERT_EQ(e.sender.Add(2, 3, other.c_str()), 0);
        ASSERT_TRUE(e.receiverSink.waitFor([&] { return e.receiverSink.complete[2] == 1; }));
        e.receiverSink.locked([&] {
            EXPECT_EQ(e.receiverSink.complete.count(1), 0u);
            EXPECT_EQ(e.receiverSink.received[1], int64_t(kChunkSize));
        });
    }
    // This engine is never started. Resume queries work from the record on disk and need no
    // session.
    CFerrin query;
    EXPECT_TRUE(query.IsBreakPointResume(1, dst.c_str()));
    int64_t held = 0;
    char stored[1024];
    ASSERT_EQ(query.GetBreakPointResumeInfo(1, dst.c_str(), stored, sizeof stored, &held), 0);
    // One chunk was taken in before the refuse, so the record holds 1048576 bytes, and the stored
    // name is the full target path.
    EXPECT_EQ(held, int64_t(kChunkSize));
    EXPECT_EQ(std::string(stored), dst.string());

    Engines again(GetParam());
    ASSERT_EQ(again.receiver.Save(1, size, dst.c_str()), 0);
    ASSERT_EQ(again.sender.Add(1, size, src.c_str()), 0);
    ASSERT_TRUE(again.receiverSink.waitFor([&] {
        // Only the rest may travel: 5 chunks and 7 bytes less the one already held leaves 4 chunks
        // and 7 bytes, 4194311 bytes in all.
        return again.receiverSink.complete[1] == 1 && again.receiverSink.written[1] == size - int64_t(kChunkSize);
    }));
    EXPECT_TRUE(readFile(dst) == readFile(src));
    again.receiverSink.locked([&] { EXPECT_EQ(again.receiverSink.received[1], size - int64_t(kChunkSize)); });
    // The sender learns how much the receiver already has through OnResumeOffset, so the resumed
    // amount can be checked on both sides.
    ASSERT_TRUE(again.senderSink.waitFor([&] { return again.senderSink.resume.count(1) == 1; }));
    again.senderSink.locked([&] { EXPECT_EQ(again.senderSink.resume[1], int64_t(kChunkSize)); });
    EXPECT_FALSE(query.IsBreakPointResume(1, dst.c_str()));

    // Both ends logged the refuse and the resume.
    const std::string lines = logAfter(platform::LogFilePath(ferrin::logHandle()), mark);
    // The texts are the peer refusing the file and the resume as each end logs it. They must match
    // byte for byte, including the two different spellings before the size. 1048576 is the one
    // chunk already held.
    for (const std::string line : {"对方拒绝文件 FileID = 1", "断点续传 FileID = 1,pre_recevice_size = 1048576",
                                   "断点续传 FileID = 1,pre_recved_size = 1048576"})
        EXPECT_NE(lines.find(line), std::string::npos) << line;
}

// A record holding chunks 0 and 2 of a three-chunk file, written beside a
// temporary file whose chunk 1 is garbage: only chunk 1 may be asked for.
TEST_P(TransferTest, ResumeAsksOnlyForMissingChunks)
{
    const int64_t size = 3 * kChunkSize;
    std::string content = patternBytes(size_t(size), 5);
    fs::path src = m_dir / "src", dst = target("7");
    writeFile(src, content);
    std::string temp = content;
    // Overwrites the bytes from 1048576 up to 2097152, which is chunk 1. If the engine wrongly
    // took that chunk as present, the x characters would show up in the finished file.
    std::fill(temp.begin() + kChunkSize, temp.begin() + 2 * kChunkSize, 'x');
    writeFile(dst.string() + ".7", temp);
    // The header must agree with the records that follow: id 7, two records, two chunks of bytes,
    // the target path and the temporary file's path.
    ferrin::BreakPointData header{7, 2, 2 * int64_t(kChunkSize), dst.string(), dst.string() + ".7", {}};
    // Each record gives id, length and offset. Offsets 0 and 2097152 cover chunks 0 and 2, leaving
    // a gap in the middle, so the missing part is not simply the tail.
    std::string record = ferrin::encodeBreakHeader(header) + ferrin::encodeBreakRecord({7, int32_t(kChunkSize), 0})
        + ferrin::encodeBreakRecord({7, int32_t(kChunkSize), 2 * int64_t(kChunkSize)});
    writeFile(ferrin::breakPointFileName(7, dst.string()), record);

    Engines e(GetParam());
    ASSERT_EQ(e.receiver.Save(7, size, dst.c_str()), 0);
    ASSERT_EQ(e.sender.Add(7, size, src.c_str()), 0);
    // A chunk count of exactly 1 shows that neither chunk 0 nor chunk 2 was fetched again. With
    // more chunks the wait would run into the time-out and fail.
    ASSERT_TRUE(e.receiverSink.waitFor([&] { return e.receiverSink.complete[7] == 1 && e.receiverSink.chunks[7] == 1; }));
    EXPECT_TRUE(readFile(dst) == content);
    ASSERT_TRUE(e.senderSink.waitFor([&] { return e.senderSink.resume.count(7) == 1; }));
    // The value reported is the sum of the bytes held, not the position of the first gap: it is
    // 2097152 although the chunk at 1048576 is missing.
    e.senderSink.locked([&] { EXPECT_EQ(e.senderSink.resume[7], 2 * int64_t(kChunkSize)); });
}

// An earlier version named the record and the temporary file of an id of
// 2^31 or more with the unsigned id: with no record under the signed name,
// that record is found, the receive goes on in its temporary file asking
// only for the missing chunk, and the earlier record is left where it is.
TEST_P(TransferTest, AnEarlierVersionsRecordOfAnUnsignedIdIsTakenUpAndLeftInPlace)
{
    // As an unsigned 32-bit number -7 is 4294967296 - 7 = 4294967289, the suffix used for the
    // earlier temporary file below. The signed name would end in -7.
    constexpr int id = -7;
    const int64_t size = 3 * kChunkSize;
    std::string content = patternBytes(size_t(size), 9);
    fs::path src = m_dir / "src-unsigned", dst = target("unsigned");
    writeFile(src, content);
    const std::string earlierTemp = dst.string() + ".4294967289";
    const std::string earlierRecord = ferrin::unsignedBreakPointFileName(uint32_t(id), dst.string());
    // If both naming functions gave the same name, the record would be found the ordinary way and
    // the test would prove nothing.
    ASSERT_NE(earlierRecord, ferrin::breakPointFileName(uint32_t(id), dst.string()));
    std::string temp = content;
    std::fill(temp.begin() + kChunkSize, temp.begin() + 2 * kChunkSize, 'x');
    writeFile(earlierTemp, temp);
    // The record points at the temporary file with the unsigned suffix, so the receive has to go
    // on in that file and must not start one under the signed name.
    ferrin::BreakPointData header{uint32_t(id), 2, 2 * int64_t(kChunkSize), dst.string(), earlierTemp, {}};
    writeFile(earlierRecord, ferrin::encodeBreakHeader(header) +
                                 ferrin::encodeBreakRecord({uint32_t(id), int32_t(kChunkSize), 0}) +
                                 ferrin::encodeBreakRecord({uint32_t(id), int32_t(kChunkSize), 2 * int64_t(kChunkSize)}));

    // The query must find the earlier record too, before any session has touched it.
    CFerrin query;
    EXPECT_TRUE(query.IsBreakPointResume(id, dst.c_str()));
    int64_t held = 0;
    char stored[1024];
    ASSERT_EQ(query.GetBreakPointResumeInfo(id, dst.c_str(), stored, sizeof stored, &held), 0);
    EXPECT_EQ(held, 2 * int64_t(kChunkSize));

    Engines e(GetParam());
    ASSERT_EQ(e.receiver.Save(id, size, dst.c_str()), 0);
    ASSERT_EQ(e.sender.Add(id, size, src.c_str()), 0);
    ASSERT_TRUE(e.receiverSink.waitFor([&] { return e.receiverSink.complete[id] == 1 && e.receiverSink.chunks[id] == 1; }));
    EXPECT_TRUE(readFile(dst) == content);
    ASSERT_TRUE(e.senderSink.waitFor([&] { return e.senderSink.resume.count(id) == 1; }));
    e.senderSink.locked([&] { EXPECT_EQ(e.senderSink.resume[id], 2 * int64_t(kChunkSize)); });
    EXPECT_FALSE(fs::exists(earlierTemp)) << "the earlier temporary file was moved into place";
    EXPECT_FALSE(fs::exists(dst.string() + ".-7"));
    EXPECT_FALSE(fs::exists(ferrin::breakPointFileName(uint32_t(id), dst.string())));
    EXPECT_TRUE(fs::exists(earlierRecord)) << "a file an earlier version wrote is not deleted";
    // The earlier record is still on disk, but its temporary file has become the target, so there
    // is nothing left to resume and the query must say so.
    EXPECT_FALSE(query.IsBreakPointResume(id, dst.c_str()));
}

// A record that cannot be trusted is ignored: every chunk is asked for again
// and the garbage in the temporary file is overwritten.
TEST_P(TransferTest, UntrustworthyResumeRecordIsIgnored)
{
    // Two chunks and 9 bytes make three chunks, the last of only 9 bytes. The cases below are
    // built around these limits.
    const int64_t size = 2 * kChunkSize + 9;
    constexpr uint32_t id = 4;
    fs::path dst = target("4");
    std::string tempPath = dst.string() + ".4";
    // Builds a header whose count, byte sum and target can be falsified one at a time. The id and
    // the temporary file's path stay correct.
    auto header = [&](uint32_t count, int64_t bytes, std::string targetPath) {
        return ferrin::encodeBreakHeader({id, count, bytes, targetPath, tempPath, {}});
    };
    // Takes the offset first and the length second, while the encoded record wants id, length,
    // offset. Mind the order when adding cases.
    auto rec = [&](int64_t offset, int32_t length, uint32_t fileId = 4) {
        return ferrin::encodeBreakRecord({fileId, length, offset});
    };
    struct Case {
        const char* what;
        std::string record;
        bool keepTemp;
    };
    // From the count case on, each record has one thing wrong and is otherwise consistent, so each
    // case reaches its own check. For example, offset 100 is no multiple of the chunk size while
    // count and sum are right, and offset 3145728 lies past the file's 2097161 bytes.
    const Case cases[] = {
        {"random bytes", patternBytes(700, 3), true},
        {"header cut short", header(1, kChunkSize, dst.string()).substr(0, 500), true},
        {"count disagrees with the records", header(2, kChunkSize, dst.string()) + rec(0, kChunkSize), true},
        {"byte sum disagrees with the records", header(1, 5, dst.string()) + rec(0, kChunkSize), true},
        {"record of another target", header(1, kChunkSize, "/elsewhere/dst") + rec(0, kChunkSize), true},
        {"chunk off the grid", header(1, kChunkSize, dst.string()) + rec(100, kChunkSize), true},
        {"chunk past the end of the file", header(1, 9, dst.string()) + rec(3 * int64_t(kChunkSize), 9), true},
        {"record of another id", header(1, kChunkSize, dst.string()) + rec(0, kChunkSize, 5), true},
        {"temporary file gone", header(1, kChunkSize, dst.string()) + rec(0, kChunkSize), false},
    };
    fs::path src = source("4", size_t(size), 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before left a finished file here, and a receive doesn't replace an existing
        // target, so it has to go first.
        fs::remove(dst);
        fs::remove(tempPath);
        // The temporary file has the full size and holds only x characters. A chunk wrongly
        // believed present would leave them in the result, where the comparison with the source
        // finds them.
        if (c.keepTemp)
            writeFile(tempPath, std::string(size_t(size), 'x'));
        writeFile(ferrin::breakPointFileName(id, dst.string()), c.record);
        Engines e(GetParam());
        ASSERT_EQ(e.receiver.Save(id, size, dst.c_str()), 0);
        ASSERT_EQ(e.sender.Add(id, size, src.c_str()), 0);
        ASSERT_TRUE(e.receiverSink.waitFor([&] {
            // Receiving the whole size means that each chunk was asked for again. A record trusted
            // even in part would leave the total short.
            return e.receiverSink.complete[id] == 1 && e.receiverSink.received[id] == size;
        }));
        EXPECT_TRUE(readFile(dst) == readFile(src));
        e.senderSink.locked([&] { EXPECT_EQ(e.senderSink.resume.count(id), 0u); });
        EXPECT_FALSE(fs::exists(ferrin::breakPointFileName(id, dst.string())));
    }
}

// A record that cannot be opened and one that opens but cannot be read are
// told apart in the log; either way there is nothing to resume and the file
// arrives whole.
TEST_P(TransferTest, AResumeRecordThatCannotBeReadIsLoggedAsSuch)
{
    struct Case {
        const char* what;
        // Each case has its own id, and so its own record name, which keeps the log lines of the
        // two cases apart.
        uint32_t id;
        bool folderInItsPlace;
        const char* expected;  // the line logged for the record, before its name
        const char* absent;
    };
    const Case cases[] = {
        {"no record", 11, false, "fopen %s failed. reason = No such file or directory", "read file error [%s]"},
        {"a folder in the record's place", 12, true, "read file error [%s]", "fopen %s failed"},
    };
    const int64_t size = kChunkSize + 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path src = source(std::to_string(c.id), size_t(size), c.id), dst = target(std::to_string(c.id));
        const std::string record = ferrin::breakPointFileName(c.id, dst.string());
        // The records' folder outlives a test run, so a record or folder of the same name may
        // still be there. remove_all handles both kinds.
        fs::remove_all(record);
        // On Linux a folder can be opened for reading with fopen, but reading from it fails. That
        // produces the second kind of failure without needing special permissions.
        if (c.folderInItsPlace)
            fs::create_directory(record);
        const std::string log = platform::LogFilePath(ferrin::logHandle());
        const size_t mark = log.empty() ? 0 : readFile(log).size();
        {
            Engines e(GetParam());
            ASSERT_EQ(e.receiver.Save(int(c.id), size, dst.c_str()), 0);
            ASSERT_EQ(e.sender.Add(int(c.id), size, src.c_str()), 0);
            ASSERT_TRUE(e.receiverSink.waitFor([&] { return e.receiverSink.complete[int(c.id)] == 1; }));
            e.senderSink.locked([&] { EXPECT_EQ(e.senderSink.resume.count(int(c.id)), 0u); });
        }
        EXPECT_TRUE(readFile(dst) == readFile(src));
        const std::string lines = logAfter(platform::LogFilePath(ferrin::logHandle()), mark);
        // Puts the record's path in place of the first %s, so that only a line about this very
        // record counts as a match.
        auto withName = [&](const char* format) {
            std::string line = format;
            return line.replace(line.find("%s"), 2, record);
        };
        EXPECT_NE(lines.find(withName(c.expected)), std::string::npos) << lines;
        // The other message must be missing for this record, which proves that the two failures
        // are told apart and not merely both logged.
        EXPECT_EQ(lines.find(withName(c.absent)), std::string::npos) << lines;
        fs::remove_all(record);
    }
}

TEST_P(TransferTest, OpenFailuresAreReportedForEveryFileAndEndTheFile)
{
    Engines e(GetParam());
    // Sending side: files that do not exist.
    for (int id : {1, 2}) {
        ASSERT_EQ(e.receiver.Save(id, 100, target(std::to_string(id)).c_str()), 0);
        ASSERT_EQ(e.sender.Add(id, 100, (m_dir / "missing").c_str()), 0);
    }
    ASSERT_TRUE(e.senderSink.waitFor([&] { return e.senderSink.openFailed.size() == 2; }));
    // The second number tells the side: 1 for a source that could not be opened for sending, 0 for
    // a target that could not be opened for receiving. Both files must be reported, in the order
    // they were added.
    e.senderSink.locked([&] { EXPECT_EQ(e.senderSink.openFailed, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}})); });
    // Receiving side: a folder that does not exist, twice.
    fs::path src = source("3", 100, 3);
    for (int id : {3, 4}) {
        // The folder is missing, but the last part of the path still carries the test's name,
        // because resume records are named after it.
        ASSERT_EQ(e.receiver.Save(id, 100, (m_dir / "no-such-dir" / testName()).c_str()), 0);
        ASSERT_EQ(e.sender.Add(id, 100, src.c_str()), 0);
    }
    ASSERT_TRUE(e.receiverSink.waitFor([&] { return e.receiverSink.openFailed.size() == 2; }));
    e.receiverSink.locked([&] { EXPECT_EQ(e.receiverSink.openFailed, (std::vector<std::pair<int, int>>{{3, 0}, {4, 0}})); });
    // The session still works, so every request was answered or withdrawn.
    fs::path ok = source("5", 2 * kChunkSize, 5);
    ASSERT_EQ(e.receiver.Save(5, 2 * kChunkSize, target("5").c_str()), 0);
    ASSERT_EQ(e.sender.Add(5, 2 * kChunkSize, ok.c_str()), 0);
    ASSERT_TRUE(e.receiverSink.waitFor([&] { return e.receiverSink.complete[5] == 1; }));
    // The size is 1 only because file 5 is the one id that the predicates on this sink look up in
    // complete. Indexing another id would insert an entry and break this check.
    e.receiverSink.locked([&] { EXPECT_EQ(e.receiverSink.complete.size(), 1u); });
}

// When the finished file can't be moved to its target, the existing target stays as it was and the
// received data stays in the temporary file with its record, so that a later attempt needs no
// transfer.
TEST_P(TransferTest, TargetThatCannotBeReplacedIsReportedNotCompleted)
{
    Engines e(GetParam());
    fs::path src = source("1", 1000, 1), dst = target("1");
    writeFile(dst, "already here");
    ASSERT_EQ(e.receiver.Save(1, 1000, dst.c_str()), 0);
    ASSERT_EQ(e.sender.Add(1, 1000, src.c_str()), 0);
    ASSERT_TRUE(e.receiverSink.waitFor([&] { return !e.receiverSink.errors.empty(); }));
    e.receiverSink.locked([&] { EXPECT_EQ(e.receiverSink.errors[0], std::make_pair(1, int(FERRIN_ERR_MOVE_FAILED))); });
    e.receiverSink.locked([&] { EXPECT_EQ(e.receiverSink.complete.count(1), 0u); });
    EXPECT_EQ(readFile(dst), "already here");
    // All 1000 bytes have arrived under the temporary name. Only the last step, the move, has
    // failed.
    EXPECT_TRUE(readFile(dst.string() + ".1") == readFile(src));

    // Once the way is clear, a second attempt finds every chunk recorded
    // and only moves the file into place.
    fs::remove(dst);
    Engines again(GetParam());
    ASSERT_EQ(again.receiver.Save(1, 1000, dst.c_str()), 0);
    ASSERT_EQ(again.sender.Add(1, 1000, src.c_str()), 0);
    ASSERT_TRUE(again.receiverSink.waitFor([&] { return again.receiverSink.complete[1] == 1; }));
    EXPECT_TRUE(readFile(dst) == readFile(src));
    // No data event for file 1 means that nothing was sent again. The sender is told that all 1000
    // bytes are already held.
    again.receiverSink.locked([&] { EXPECT_EQ(again.receiverSink.chunks.count(1), 0u); });
    ASSERT_TRUE(again.senderSink.waitFor([&] { return again.senderSink.resume.count(1) == 1; }));
    again.senderSink.locked([&] { EXPECT_EQ(again.senderSink.resume[1], 1000); });
    EXPECT_FALSE(fs::exists(ferrin::breakPointFileName(1, dst.string())));
}

// Runs the suite under the prefix Both, once per transport, with the last part of each test's name
// coming from transportName.
INSTANTIATE_TEST_SUITE_P(Both, TransferTest, ::testing::Values(Transport::SocketPair, Transport::Tcp), transportName);

// --- the object's own life --------------------------------------------------

TEST(FerrinObject, OperationsNeedASessionButResumeQueriesDoNot)
{
    CFerrin f;
    EXPECT_EQ(f.Add(1, 10, "/tmp/x"), 1);
    EXPECT_EQ(f.Save(1, 10, "/tmp/x"), 1);
    EXPECT_EQ(f.Cancel(1), 1);
    EXPECT_FALSE(f.IsStart());
    EXPECT_FALSE(f.IsBreakPointResume(1, "/nowhere/x"));
    // A null path is a valid question with the answer no, not a crash.
    EXPECT_FALSE(f.IsBreakPointResume(1, nullptr));
    int64_t held = -1;
    char buf[16];
    // With no record to read the query returns 1, where a found record gives 0.
    EXPECT_EQ(f.GetBreakPointResumeInfo(1, "/nowhere/x", buf, sizeof buf, &held), 1);
}

TEST(FerrinObject, StartAfterStopRunsAFreshSession)
{
    fs::path dir = testFolder();
    // The sinks stand before the engines so that they are destroyed after them. They serve both
    // rounds, which is why each round uses an id of its own.
    Sink s1, r1;
    CFerrin sender, receiver;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Each round needs a new pair, since the sockets of the first round ended with its
        // session.
        auto [a, b] = connectedPair(Transport::SocketPair);
        ASSERT_EQ(sender.Start(a, &s1), 0);
        ASSERT_EQ(receiver.Start(b, &r1), 0);
        EXPECT_TRUE(sender.IsStart());
        fs::path src = dir / ("src" + std::to_string(round)), dst = dir / (testName() + std::to_string(round));
        writeFile(src, patternBytes(5000, round));
        ASSERT_EQ(receiver.Save(round + 1, 5000, dst.c_str()), 0);
        ASSERT_EQ(sender.Add(round + 1, 5000, src.c_str()), 0);
        ASSERT_TRUE(r1.waitFor([&] { return r1.complete[round + 1] == 1; }));
        EXPECT_TRUE(readFile(dst) == readFile(src));
        sender.Stop();
        receiver.Stop();
        EXPECT_FALSE(sender.IsStart());
        // After Stop the engine answers as it did before its first Start: Add returns 1.
        EXPECT_EQ(sender.Add(9, 1, src.c_str()), 1) << "a stopped session takes no files";
    }
}

TEST(FerrinObject, SecondStartKeepsTheSocketAndReplacesTheSink)
{
    fs::path dir = testFolder();
    Sink first, second, receiverSink;
    CFerrin sender, receiver;
    auto [a, b] = connectedPair(Transport::SocketPair);
    auto [c, d] = connectedPair(Transport::SocketPair);
    ASSERT_EQ(sender.Start(a, &first), 0);
    // The second Start succeeds but takes over only the sink. Socket c never belongs to the
    // engine, so the test closes c and d itself at the end, while it leaves a and b to the
    // engines.
    ASSERT_EQ(sender.Start(c, &second), 0);
    ASSERT_EQ(receiver.Start(b, &receiverSink), 0);
    fs::path src = dir / "src";
    writeFile(src, "abc");
    ASSERT_EQ(receiver.Save(1, 3, (dir / testName()).c_str()), 0);
    ASSERT_EQ(sender.Add(1, 3, src.c_str()), 0);
    // The receiver listens on b, so the three bytes can only arrive if the sender still uses a.
    // That they are reported to second proves the sink was exchanged.
    ASSERT_TRUE(second.waitFor([&] { return second.sent[1] == 3; }));
    first.locked([&] { EXPECT_TRUE(first.sent.empty()); });
    sender.Stop();
    receiver.Stop();
    ::close(c);
    ::close(d);
}

TEST(FerrinObject, FilesTooLargeForTheStreamAreRefused)
{
    Sink s;
    CFerrin f;
    auto [a, b] = connectedPair(Transport::SocketPair);
    ASSERT_EQ(f.Start(a, &s), 0);
    // 1 << 31 is 2147483648, one more than the largest signed 32-bit value, so this is the
    // smallest size that must be refused.
    EXPECT_EQ(f.Add(1, int64_t(1) << 31, "/tmp/big"), 3);
    // The low 32 bits of 5 << 32 are all zero. A size cut to 32 bits before the check would look
    // like an empty file and be accepted. Save answers with 1 where Add answers with 3.
    EXPECT_EQ(f.Save(2, int64_t(5) << 32, "/tmp/big"), 1);
    EXPECT_EQ(f.Add(3, 10, std::string(600, 'a').c_str()), 3) << "path too long for the record";
    s.locked([&] {
        // The list is complete: both oversize files are reported as events, while the overlong
        // path of file 3 is refused by its return value alone.
        EXPECT_EQ(s.errors, (std::vector<std::pair<int, int>>{{1, FERRIN_ERR_FILE_TOO_LARGE},
                                                               {2, FERRIN_ERR_FILE_TOO_LARGE}}));
    });
    f.Stop();
    ::close(b);
}

// --- a peer that breaks the protocol ----------------------------------------

class BadPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = testFolder();
        auto [a, b] = connectedPair(Transport::SocketPair);
        // The peer is held by pointer so that a test can swap in a new one. Replacing it closes
        // the old peer's socket.
        m_peer = std::make_unique<RawPeer>(b);
        ASSERT_EQ(m_engine.Start(a, &m_sink), 0);
    }
    // Some tests stop the engine themselves, so Stop has to accept a second call.
    void TearDown() override { m_engine.Stop(); }
    // Save a file, announce it and collect the requests the engine sends.
    std::vector<ferrin::StreamHeader> offer(int id, int64_t size, size_t expectRequests)
    {
        EXPECT_EQ(m_engine.Save(id, size, (m_dir / (testName() + std::to_string(id))).c_str()), 0);
        // The fields are request number, type, file id, length and offset. Sending send_ready by
        // hand plays the sender's part and lets the engine start asking for the file saved above.
        m_peer->send({0, ferrin::send_ready, uint32_t(id), 0, 0});
        std::vector<ferrin::StreamHeader> requests;
        ferrin::StreamHeader h;
        // Packets of other types are read and dropped. It returns as soon as enough requests are
        // there, leaving later packets unread, and with fewer when the stream ends or times out,
        // so callers check the count.
        while (requests.size() < expectRequests && m_peer->receive(h))
            if (h.type == ferrin::request_data)
                requests.push_back(h);
        return requests;
    }
    bool endedWith(int code)
    {
        bool reported = m_sink.waitFor([&] {
            for (auto& [id, c] : m_sink.errors)
                if (c == code)
                    return true;
            return false;
        });
        return reported && m_peer->seesEnd();
    }
    // The session ended with code, and the peer was first told that the
    // file was refused.
    bool refusedThenEnded(uint32_t id, int code)
    {
        // Searches all errors for the code, since it need not be the first or only one reported.
        bool reported = m_sink.waitFor([&] {
            for (auto& [fileId, c] : m_sink.errors)
                if (c == code)
                    return true;
            return false;
        });
        bool refused = false;
        ferrin::StreamHeader h;
        // Reads to the end of the stream, because requests sent earlier may still lie in front of
        // the refusal. The final seesEnd then tells a closed connection from a mere time-out.
        while (m_peer->receive(h))
            refused = refused || (h.type == ferrin::recv_refuse && h.fileId == id);
        return reported && refused && m_peer->seesEnd();
    }
    // Destruction runs from the bottom up: first the peer, then the engine, and the sink last,
    // since the engine holds a pointer to it.
    fs::path m_dir;
    Sink m_sink;
    CFerrin m_engine;
    std::unique_ptr<RawPeer> m_peer;
};

TEST_F(BadPeerTest, OversizePayloadEndsTheSession)
{
    auto requests = offer(1, 3 * kChunkSize, 3);
    ASSERT_EQ(requests.size(), 3u);
    // Only the header: the engine must not wait for 2 MiB to arrive.
    m_peer->send({requests[0].requestNo, ferrin::file_data, 1, 2 * kChunkSize, 0});
    EXPECT_TRUE(refusedThenEnded(1, FERRIN_ERR_BAD_PACKET));
    // The error names the file of the packet.
    m_sink.locked([&] {
        EXPECT_NE(std::find(m_sink.errors.begin(), m_sink.errors.end(), std::make_pair(1, int(FERRIN_ERR_BAD_PACKET))),
                  m_sink.errors.end());
    });
}

TEST_F(BadPeerTest, DataThatAnswersNoRequestEndsTheSession)
{
    struct Case {
        const char* what;
        std::function<void(RawPeer&, const std::vector<ferrin::StreamHeader>&)> send;
    };
    const std::string chunk(kChunkSize, 'a');
    // Sends a full, well-formed chunk, so only the number, the id or the offset passed in can be
    // at fault.
    auto answer = [&](RawPeer& p, uint32_t no, uint32_t id, int64_t offset) {
        p.send({no, ferrin::file_data, id, kChunkSize, offset}, chunk);
    };
    const Case cases[] = {
        {"unknown request number", [&](RawPeer& p, auto& r) { answer(p, r[0].requestNo + 100, 1, 0); }},
        {"the same chunk twice",
         [&](RawPeer& p, auto& r) {
             answer(p, r[0].requestNo, 1, 0);
             answer(p, r[0].requestNo, 1, 0);
         }},
        {"another offset than asked for", [&](RawPeer& p, auto& r) { answer(p, r[0].requestNo, 1, kChunkSize); }},
        {"a file never saved", [&](RawPeer& p, auto& r) { answer(p, r[0].requestNo, 77, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp has already started a session. Each case ends the previous one and starts the same
        // engine and sink again on a new pair, with the old errors cleared so that they can't
        // satisfy the wait.
        TearDown();
        m_dir = testFolder();  // no resume record of the case before
        m_sink.locked([&] { m_sink.errors.clear(); return 0; });
        auto [a, b] = connectedPair(Transport::SocketPair);
        m_peer = std::make_unique<RawPeer>(b);
        ASSERT_EQ(m_engine.Start(a, &m_sink), 0);
        auto requests = offer(1, 2 * kChunkSize, 2);
        ASSERT_EQ(requests.size(), 2u);
        c.send(*m_peer, requests);
        // The refusal names the file id in the bad packet, even an id that was never saved. The
        // text compared here must stay equal to the label in the table above.
        const uint32_t id = std::string(c.what) == "a file never saved" ? 77 : 1;
        EXPECT_TRUE(refusedThenEnded(id, FERRIN_ERR_BAD_PACKET));
        m_sink.locked([&] { EXPECT_EQ(m_sink.complete.count(1), 0u); });
    }
}

TEST_F(BadPeerTest, PacketsWithoutHandlersAreSkippedWhateverTheirLength)
{
    auto requests = offer(1, 4, 1);
    ASSERT_EQ(requests.size(), 1u);
    // Type 6 claims 500 bytes but none follow. An engine that skipped by the length field would
    // swallow the next headers and the data, and file 1 would never complete.
    m_peer->send({0, 6, 1, 500, 0});
    m_peer->send({0, ferrin::recv_refuse, 1, 1000, 0});  // 24 bytes despite its length
    m_peer->send({requests[0].requestNo, ferrin::file_data, 1, 4, 0}, "wxyz");
    ASSERT_TRUE(m_sink.waitFor([&] { return m_sink.complete[1] == 1; }));
    EXPECT_EQ(readFile(m_dir / (testName() + "1")), "wxyz");
}

TEST_F(BadPeerTest, LostConnectionIsReported)
{
    m_peer->close();
    ASSERT_TRUE(m_sink.waitFor([&] { return !m_sink.errors.empty(); }));
    // Id 0 marks an error of the connection as a whole, as no file was under way.
    m_sink.locked([&] { EXPECT_EQ(m_sink.errors[0], std::make_pair(0, int(FERRIN_ERR_CONNECTION_LOST))); });
}

TEST_F(BadPeerTest, UnansweredRequestsTimeOutAndTheFileIsRefused)
{
    platform::ManualClock clock;
    // The clock is installed before the offer, so the requests get their times from it and nothing
    // can expire until the test advances it.
    ferrin::setClock(&clock);
    ferrin::setRequestTimeoutMs(30000);
    // Twelve chunks exceed the window, so after ten requests the engine must wait for answers, and
    // the peer never gives any.
    auto requests = offer(1, 12 * kChunkSize, 10);
    ASSERT_EQ(requests.size(), 10u) << "the window holds ten requests";
    // Advances by exactly the time-out, so a request must count as expired when the full 30000 ms
    // have passed, not only later.
    clock.advance(30000);
    ASSERT_TRUE(m_sink.waitFor([&] { return !m_sink.errors.empty(); }));
    m_sink.locked([&] { EXPECT_EQ(m_sink.errors[0], std::make_pair(1, int(FERRIN_ERR_REQUEST_TIMEOUT))); });
    ferrin::StreamHeader h;
    // The ten requests have all been read, so the next packet must already be the refusal. An
    // eleventh request here would mean that the window was exceeded.
    ASSERT_TRUE(m_peer->receive(h));
    EXPECT_EQ(h.type, ferrin::recv_refuse);
    EXPECT_EQ(h.fileId, 1u);
    // The freed slots serve the next file at once.
    auto next = offer(2, 3 * kChunkSize, 3);
    EXPECT_EQ(next.size(), 3u);
    // Clock and time-out are set outside the engine object and would carry over to later tests.
    // The clock is also a local variable, so it has to be detached before this function returns.
    ferrin::setClock(nullptr);
    ferrin::setRequestTimeoutMs(60000);
}

// One file's way through both engines, as their log tells it: the files
// given to Add and Save, the request thread taking the file up, the ready
// packet, the state changes and the completion.
TEST(FerrinLog, AWholeTransferIsLogged)
{
    Engines e(Transport::SocketPair);
    const std::string log = platform::LogFilePath(ferrin::logHandle());
    ASSERT_FALSE(log.empty());
    const size_t before = readFile(log).size();
    const fs::path dir = testFolder();
    const fs::path src = dir / "logged.src", dst = dir / "logged.dst";
    writeFile(src, std::string(kChunkSize + 5, 'L'));
    const int64_t size = int64_t(kChunkSize + 5);
    const int id = 4242;
    ASSERT_EQ(e.receiver.Save(id, size, dst.c_str()), 0);
    ASSERT_EQ(e.sender.Add(id, size, src.c_str()), 0);
    ASSERT_TRUE(e.receiverSink.waitFor([&] { return e.receiverSink.complete[id] == 1; }));
    // Read right after the completion event, so the engine must have written these lines before it
    // calls OnRecvComplete.
    const std::string lines = logAfter(log, before);
    // The lines are searched one by one and their order isn't checked. The first two share a form
    // and differ in the path: the target given to Save and the source given to Add, each with size
    // 1048581.
    const std::string expected[] = {
        "FileID = 4242,FileName = " + dst.string() + ",size = " + std::to_string(size),
        "FileID = 4242,FileName = " + src.string() + ",size = " + std::to_string(size),
        "开始处理请求 : " + dst.string(),
        "发送方已经将文件准备 FileID = 4242",
        "FileID = 4242,Modify status = file_ready",
        "文件接收完,关闭文件 close_code = 0",
        "文件接收完 FileID = 4242",
    };
    for (const std::string& line : expected)
        EXPECT_NE(lines.find(line), std::string::npos) << line;
}

// A receive given up while chunks of it were still to be asked for leaves a
// line in the engine's log saying why the requests stopped: the user's
// refuse, or the session's end.
TEST_F(BadPeerTest, RequestsStoppedHalfWayAreLogged)
{
    const std::string log = platform::LogFilePath(ferrin::logHandle());
    ASSERT_FALSE(log.empty());
    const size_t before = readFile(log).size();
    auto logged = [&] { return logAfter(log, before); };

    // Ten of twelve chunks fill the window, so the request thread is held with two still to ask
    // for when the cancel comes. That is the half-way state whose log line is wanted.
    ASSERT_EQ(offer(1, 12 * kChunkSize, 10).size(), 10u);
    ASSERT_EQ(m_engine.Cancel(1), 0);
    // The thread is done with file 1 once it asks for file 2.
    ASSERT_EQ(offer(2, 12 * kChunkSize, 1).size(), 1u);
    EXPECT_NE(logged().find("在发送的请求的过程中，文件取消/拒绝 FileID = 1"), std::string::npos);

    // The log is read as soon as Stop returns, so the request thread must have written its last
    // line by then. File 2 is still waiting for answers at this point.
    m_engine.Stop();
    const std::string lines = logged();
    EXPECT_NE(lines.find("在发送的请求的过程中，线程取消 FileID = 2"), std::string::npos);
    // File 1 was ended by the refuse, so the line for the session's end must not name it as well.
    // Each receive gets the one reason that applied.
    EXPECT_EQ(lines.find("线程取消 FileID = 1"), std::string::npos);
}

} // namespace
