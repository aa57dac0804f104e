// The engine's pieces on their own: stream framing, the mapped file store,
// the resume record and the request window.
#include "support.h"

#include "filestore.h"
#include "ftbreakinfo.h"
#include "parsestream.h"
#include "requestchunk.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using namespace ferrintest;
using namespace ferrin;

namespace {

// The length field is taken from the header as given, not from the payload, so a test can declare
// a length and leave the bytes out.
std::string packet(const StreamHeader& h, const std::string& payload = {})
{
    uint8_t head[kHeaderSize];
    encodeHeader(h, head);
    return std::string(reinterpret_cast<char*>(head), kHeaderSize) + payload;
}

// --- framing ------------------------------------------------------------------

TEST(StreamFramer, CutsAnySplitOfTheStreamIntoTheSamePackets)
{
    // Header fields run number, type, file id, length, offset. A framer that believed the
    // refusal's 999 would swallow the two packets after it, and their types would be missing from
    // the result.
    std::string stream = packet({0, send_ready, 1, 0, 0}) + packet({3, file_data, 1, 5, 10}, "hello")
        + packet({0, recv_refuse, 2, 999, 0})  // 24 bytes whatever its length says
        + packet({0, 6, 2, 0, 0}) + packet({4, file_data, 1, 0, 0});
    const std::vector<uint32_t> expectedTypes = {send_ready, file_data, recv_refuse, 6, file_data};
    // The stream is 125 bytes: five 24-byte headers and "hello". Step 1 cuts at each byte, 7 cuts
    // inside headers, 24 separates the data header from its payload, 29 puts the start of one
    // header behind a whole packet, and the last feeds all five packets at once.
    for (size_t step : {size_t(1), size_t(7), size_t(24), size_t(29), stream.size()}) {
        SCOPED_TRACE(step);
        StreamFramer f;
        std::vector<uint32_t> types;
        std::string payloads;
        for (size_t pos = 0; pos < stream.size(); pos += step) {
            // The last piece may be shorter than the step: with step 7, seventeen pieces cover 119
            // bytes and 6 remain.
            f.feed(reinterpret_cast<const uint8_t*>(stream.data()) + pos, std::min(step, stream.size() - pos));
            StreamHeader h;
            const uint8_t* payload;
            // One feed can complete several packets or none, so the framer is drained until it
            // stops answering Complete.
            while (f.next(h, payload) == StreamFramer::Complete) {
                types.push_back(h.type);
                // The pointer decides, not the length: the refusal declares 999 bytes but carries
                // none, and appending by length would read memory that isn't there.
                if (payload)
                    payloads.append(reinterpret_cast<const char*>(payload), h.length);
            }
        }
        EXPECT_EQ(types, expectedTypes);
        EXPECT_EQ(payloads, "hello");
        // Nothing may stay behind, since leftover bytes would be taken for the start of the next
        // header.
        EXPECT_EQ(f.buffered(), 0u);
    }
}

// Only the header is fed, so the verdict must come from the declared length alone. Waiting for the
// payload first would make the receiver buffer whatever size a peer announces.
TEST(StreamFramer, OversizeDataIsAnErrorBeforeItsPayloadArrives)
{
    StreamFramer f;
    std::string head = packet({1, file_data, 9, kChunkSize + 1, 0});
    f.feed(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    StreamHeader h;
    const uint8_t* payload;
    EXPECT_EQ(f.next(h, payload), StreamFramer::Error);
    EXPECT_EQ(h.fileId, 9u) << "the refused packet's header, for the log and the refusal";
    EXPECT_EQ(h.length, kChunkSize + 1);

    // A fresh framer tests the other side of the limit: kChunkSize + 1 is refused, while
    // kChunkSize merely waits for its payload.
    StreamFramer g;
    std::string exact = packet({1, file_data, 1, kChunkSize, 0});
    g.feed(reinterpret_cast<const uint8_t*>(exact.data()), exact.size());
    EXPECT_EQ(g.next(h, payload), StreamFramer::NeedMore) << "a full chunk is allowed";
}

// --- file store ----------------------------------------------------------------

TEST(FileStore, WritesAreCutAtTheDeclaredSizeAndCrossViews)
{
    fs::path dir = testFolder();
    // The size reaches three chunks past the first view, so a write starting 100 bytes before the
    // view's end stays inside the file and must continue in a second view.
    const int64_t size = FileStore::kViewWindow + 3 * kChunkSize;  // sparse; costs no disk
    FileStore store;
    int h = store.Open((dir / "w").c_str(), FileStore::ModeWrite, size);
    ASSERT_NE(h, -1);
    std::string chunk = patternBytes(kChunkSize, 1);
    struct Case {
        const char* what;
        int64_t offset;
        int32_t length;
        int expected;
    };
    // The expected result is the part of the write that lies inside the file: 10 bytes at size -
    // 10, and 0 from the size onwards. A bad offset also gives 0, not a negative code, so callers
    // must compare the result with the length they asked for.
    const Case cases[] = {
        {"inside the first view", 0, int32_t(kChunkSize), int(kChunkSize)},
        {"crossing the end of the view", FileStore::kViewWindow - 100, int32_t(kChunkSize), int(kChunkSize)},
        {"ending exactly at the size", size - kChunkSize, int32_t(kChunkSize), int(kChunkSize)},
        {"passing the end", size - 10, int32_t(kChunkSize), 10},
        {"at the size", size, 1, 0},
        {"beyond the size", size + 5, 1, 0},
        {"negative offset", -1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(store.Write(h, c.offset, c.length, chunk.data()), c.expected);
    }
    store.Close(h);
    // The writes past the end must not have grown the file.
    EXPECT_EQ(fs::file_size(dir / "w"), uint64_t(size));

    // For reading, a size of 0 is accepted although the file isn't empty; the short read at the
    // end below shows that the real size is used.
    int r = store.Open((dir / "w").c_str(), FileStore::ModeRead, 0);
    ASSERT_NE(r, -1);
    std::string back(kChunkSize, '\0');
    ASSERT_EQ(store.Read(r, FileStore::kViewWindow - 100, int32_t(kChunkSize), back.data()), int(kChunkSize));
    EXPECT_TRUE(back == chunk);
    EXPECT_EQ(store.Read(r, size - 10, int32_t(kChunkSize), back.data()), 10) << "the last chunk is short";
    // The "passing the end" case ran after "ending exactly at the size" and overwrote the file's
    // last 10 bytes with the start of the pattern, hence substr(0, 10) and not the chunk's tail.
    EXPECT_EQ(back.substr(0, 10), chunk.substr(0, 10));
    store.Close(r);
}

// An empty file can't be mapped, so a size of 0 is refused for writing. Handles that were never
// opened transfer 0 bytes.
TEST(FileStore, RefusesWhatCannotBeMapped)
{
    fs::path dir = testFolder();
    FileStore store;
    EXPECT_EQ(store.Open((dir / "empty").c_str(), FileStore::ModeWrite, 0), -1);
    EXPECT_EQ(store.Open((dir / "missing").c_str(), FileStore::ModeRead, 10), -1);
    EXPECT_NE(store.LastError(), 0);
    char byte = 0;
    EXPECT_EQ(store.Write(-1, 0, 1, &byte), 0);
    EXPECT_EQ(store.Read(12345, 0, 1, &byte), 0);
}

// Touching a mapped page that lies wholly beyond the end of its file raises SIGBUS, which would
// kill the process. The file is cut to 100 bytes after Open, so the size known at that moment no
// longer protects a read at kChunkSize.
TEST(FileStore, ReadOfAFileThatShrankFailsInsteadOfCrashing)
{
    fs::path dir = testFolder();
    writeFile(dir / "f", patternBytes(3 * kChunkSize, 2));
    FileStore store;
    int r = store.Open((dir / "f").c_str(), FileStore::ModeRead, 0);
    ASSERT_NE(r, -1);
    fs::resize_file(dir / "f", 100);
    std::string back(kChunkSize, '\0');
    EXPECT_EQ(store.Read(r, kChunkSize, int32_t(kChunkSize), back.data()), 0);
    store.Close(r);
}

// --- resume record ---------------------------------------------------------------

TEST(FtBreakInfo, TwoAttemptsAddUpAndLoadKeepsTheirChunks)
{
    fs::path dir = testFolder();
    std::string target = (dir / "a.txt").string(), temp = target + ".3";
    const int64_t size = 30 * int64_t(kChunkSize);
    writeFile(temp, "");
    fs::resize_file(temp, size);
    {
        FtBreakInfo first(3, size, target, temp);
        // Load returns 1 when there is no record to take up and 0 when one was loaded.
        EXPECT_EQ(first.Load(), 1);
        for (int i = 0; i < 12; ++i)
            first.Record({3, int32_t(kChunkSize), i * int64_t(kChunkSize)});
        EXPECT_EQ(first.Flush(), 0);  // ten were flushed by Record, two now
    }
    {
        FtBreakInfo second(3, size, target, temp);
        // Loading comes before recording: the second attempt's flush must write the twelve chunks
        // it found together with its own.
        ASSERT_EQ(second.Load(), 0);
        EXPECT_EQ(second.loadedBytes(), 12 * int64_t(kChunkSize));
        // Chunk 20 leaves a gap after chunks 0 to 11, so the record has to keep single chunks, not
        // just a length reached; chunk 15 is later reported as not held.
        second.Record({3, int32_t(kChunkSize), 20 * int64_t(kChunkSize)});
        EXPECT_EQ(second.Flush(), 0);
    }
    FtBreakInfo third(3, size, target, temp);
    ASSERT_EQ(third.Load(), 0);
    EXPECT_EQ(third.loaded().chunkCount, 13u);
    EXPECT_EQ(third.loadedBytes(), 13 * int64_t(kChunkSize));
    EXPECT_TRUE(third.hasLoadedChunk(20 * int64_t(kChunkSize)));
    EXPECT_FALSE(third.hasLoadedChunk(15 * int64_t(kChunkSize)));
    third.Delete();
    EXPECT_FALSE(fs::exists(third.fileName()));
    EXPECT_EQ(third.Flush(), 1) << "no flush after the record was cleared";
}

// A resume taken up from an earlier version's record (unsigned id in both
// names) writes its records under this version's name, naming the earlier
// temporary file, and the next load goes on from there; the earlier record
// is neither rewritten nor deleted. An earlier record naming this version's
// temporary file, or holding no chunk, is not taken up.
TEST(FtBreakInfo, AnEarlierVersionsUnsignedRecordIsReadAndNeverWritten)
{
    fs::path dir = testFolder();
    // With the top bit set, the two spellings of the id differ: 2147483653 unsigned, and
    // 2147483653 - 4294967296 = -2147483643 as a signed 32-bit int.
    constexpr uint32_t id = 0x80000005u;
    const std::string target = (dir / "u.txt").string(), temp = target + ".-2147483643",
                      earlierTemp = target + ".2147483653";
    const int64_t size = 4 * int64_t(kChunkSize);
    const std::string earlierName = unsignedBreakPointFileName(id, target);
    EXPECT_EQ(earlierName, breakPointFolder() + "u.txt.2147483653.ovikftbp");
    // Builds a consistent record, its header's count and byte total matching the chunk records
    // that follow, so a refusal can't be blamed on a damaged file.
    auto earlier = [&](const std::string& namedTemp, uint32_t count) {
        std::string bytes = encodeBreakHeader({id, count, count * int64_t(kChunkSize), target, namedTemp, {}});
        for (uint32_t i = 0; i < count; ++i)
            bytes += encodeBreakRecord({id, int32_t(kChunkSize), i * int64_t(kChunkSize)});
        return bytes;
    };
    writeFile(earlierTemp, std::string(size_t(size), 'e'));
    for (const auto& [what, bytes] : {std::pair{"names this version's temporary file", earlier(temp, 1)},
                                      std::pair{"holds no chunk", earlier(earlierTemp, 0)}}) {
        SCOPED_TRACE(what);
        writeFile(earlierName, bytes);
        writeFile(temp, std::string(size_t(size), 't'));
        FtBreakInfo info(id, size, target, temp);
        EXPECT_EQ(info.Load(), 1);
        EXPECT_EQ(info.tempPath(), temp);
        // Removed so that in the resume below only the earlier temporary file exists.
        fs::remove(temp);
    }

    const std::string before = earlier(earlierTemp, 1);
    writeFile(earlierName, before);
    {
        FtBreakInfo info(id, size, target, temp);
        ASSERT_EQ(info.Load(), 0);
        EXPECT_EQ(info.tempPath(), earlierTemp);
        // Chunk 1 joins chunk 0 from the earlier record, which makes the two chunks expected from
        // the next load.
        info.Record({id, int32_t(kChunkSize), int64_t(kChunkSize)});
        ASSERT_EQ(info.Flush(), 0);
        EXPECT_EQ(info.fileName(), breakPointFileName(id, target));
    }
    // Both records now exist. The earlier one holds a single chunk, so two loaded chunks prove
    // that this version's record was chosen.
    FtBreakInfo again(id, size, target, temp);
    ASSERT_EQ(again.Load(), 0);
    EXPECT_EQ(again.loadedBytes(), 2 * int64_t(kChunkSize)) << "this version's record holds both attempts";
    EXPECT_EQ(again.tempPath(), earlierTemp);
    again.Delete();
    EXPECT_FALSE(fs::exists(again.fileName()));
    EXPECT_EQ(readFile(earlierName), before);
    // Delete leaves the earlier record alone, so the test has to remove it by hand.
    fs::remove(earlierName);
    fs::remove(earlierTemp);
}

// A flush that cannot be written whole (here a file-size limit stands for a
// full disk) fails and leaves the previous record as it was, still valid.
TEST(FtBreakInfo, AFlushThatDoesNotFitLeavesThePreviousRecord)
{
    fs::path dir = testFolder();
    std::string target = (dir / "b.txt").string(), temp = target + ".4";
    const int64_t size = 200 * int64_t(kChunkSize);
    writeFile(temp, "");
    fs::resize_file(temp, size);
    FtBreakInfo info(4, size, target, temp);
    info.Load();
    info.Record({4, int32_t(kChunkSize), 0});
    ASSERT_EQ(info.Flush(), 0);
    const std::string before = readFile(info.fileName());
    // The limit applies to a whole process, and a lowered hard limit can't normally be raised
    // again, so it is set in a child. The child's records stay in its own copy of info.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // There is room for the header and five records, while the complete record would need a
        // hundred: the one already flushed and the 99 added below. With SIGXFSZ ignored, the write
        // past the limit fails with an error and doesn't kill the child.
        rlimit limit {kBreakHeaderSize + 5 * kBreakRecordSize, kBreakHeaderSize + 5 * kBreakRecordSize};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Record also flushes by itself along the way, so several writes may hit the limit before
        // the final Flush. The child exits with 0 when that Flush reports failure, and _exit keeps
        // it from running the parent's exit handlers.
        for (int i = 1; i < 100; ++i)
            info.Record({4, int32_t(kChunkSize), i * int64_t(kChunkSize)});
        ::_exit(info.Flush() == 1 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a failed flush was reported as written";
    EXPECT_EQ(readFile(info.fileName()), before);
    FtBreakInfo again(4, size, target, temp);
    ASSERT_EQ(again.Load(), 0);
    EXPECT_EQ(again.loaded().chunkCount, 1u);
    again.Delete();
}

// The folder must already exist when its name is returned. Both slash and backslash end a
// directory part, even mixed in one path, and the folder name brings its own final separator.
TEST(FtBreakInfo, RecordFolderIsPrivateAndNamedAfterTheBaseName)
{
    std::string folder = breakPointFolder();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(breakPointFileName(5, "/home/u/dir/a.txt"), folder + "a.txt.5.ovikftbp");
    EXPECT_EQ(breakPointFileName(5, "C:\\dir/x\\b.txt"), folder + "b.txt.5.ovikftbp");
    EXPECT_EQ(breakPointFileName(6, "plain"), folder + "plain.6.ovikftbp");
    // The id is written as the caller's signed int, as the temporary file's name is.
    EXPECT_EQ(breakPointFileName(uint32_t(-5), "/d/a.txt"), folder + "a.txt.-5.ovikftbp");
}

// The two queries differ: IsBreakPointResume needs a record with chunks and the temporary file,
// while GetBreakPointResumeInfo answers from the record alone.
TEST(FtBreakInfo, ResumeQueries)
{
    fs::path dir = testFolder();
    std::string target = (dir / "q.bin").string(), temp = target + ".8";
    auto write = [&](uint32_t count, int64_t bytes, std::string records) {
        writeFile(breakPointFileName(8, target), encodeBreakHeader({8, count, bytes, target, temp, {}}) + records);
    };
    CFerrin f;
    char buf[1024];
    int64_t held = 0;

    write(0, 0, "");
    EXPECT_FALSE(f.IsBreakPointResume(8, target.c_str())) << "a record without chunks holds nothing";
    EXPECT_EQ(f.GetBreakPointResumeInfo(8, target.c_str(), buf, sizeof buf, &held), 1);

    write(1, 500, encodeBreakRecord({8, 500, 0}));
    EXPECT_FALSE(f.IsBreakPointResume(8, target.c_str())) << "the temporary file is gone";
    ASSERT_EQ(f.GetBreakPointResumeInfo(8, target.c_str(), buf, sizeof buf, &held), 0);
    EXPECT_EQ(held, 500);
    EXPECT_EQ(std::string(buf), target);

    writeFile(temp, std::string(500, 'x'));
    EXPECT_TRUE(f.IsBreakPointResume(8, target.c_str()));

    // The buffer is exactly as long as the path, one byte too short. The call must fail without
    // touching it, yet still report the held bytes; held is reset first to show that this call set
    // it.
    std::string exact(target.size(), '#');
    held = 0;
    EXPECT_EQ(f.GetBreakPointResumeInfo(8, target.c_str(), exact.data(), unsigned(target.size()), &held), 1)
        << "no room for the final zero";
    EXPECT_EQ(exact, std::string(target.size(), '#'));
    EXPECT_EQ(held, 500);

    // A negative id names the temporary file with its sign ("q.bin.-8").
    const std::string negTemp = target + ".-8";
    writeFile(breakPointFileName(uint32_t(-8), target),
              encodeBreakHeader({uint32_t(-8), 1, 500, target, negTemp, {}}) + encodeBreakRecord({uint32_t(-8), 500, 0}));
    writeFile(negTemp, std::string(500, 'x'));
    EXPECT_TRUE(f.IsBreakPointResume(-8, target.c_str()));
}

// --- request window -----------------------------------------------------------------

TEST(ChunkWindow, AnswersMustMatchAnOutstandingRequestOnce)
{
    // An answer has to agree with a request in number, file, length and offset. The mismatched
    // ones leave request 4 outstanding, so after one good answer a single slot is free and
    // Withdraw drops the other nine. With the window empty, the result is -6 and no longer -1.
    ChunkWindow w;
    for (uint32_t no = 0; no < uint32_t(kWindowSlots); ++no)
        ASSERT_EQ(w.Add({no, 1, kChunkSize, no * int64_t(kChunkSize), 0}, 0), 0);
    EXPECT_EQ(w.Add({99, 1, kChunkSize, 0, 0}, 0), -5) << "ten slots";
    EXPECT_EQ(w.Answer({3, file_data, 1, kChunkSize, 3 * int64_t(kChunkSize)}, 0), 0);
    EXPECT_EQ(w.Answer({3, file_data, 1, kChunkSize, 3 * int64_t(kChunkSize)}, 0), -1) << "counted once";
    EXPECT_EQ(w.Answer({4, file_data, 2, kChunkSize, 4 * int64_t(kChunkSize)}, 0), -1) << "another file";
    EXPECT_EQ(w.Answer({4, file_data, 1, 10, 4 * int64_t(kChunkSize)}, 0), -1) << "another length";
    EXPECT_EQ(w.freeSlots(), 1);
    EXPECT_EQ(w.Withdraw(1), 9);
    EXPECT_EQ(w.freeSlots(), kWindowSlots);
    EXPECT_EQ(w.Answer({4, file_data, 1, kChunkSize, 4 * int64_t(kChunkSize)}, 0), -6);
}

// The time-out belongs to the window, not to each request: file 1's answer at 4000 also keeps file
// 2 waiting. At 8999 only 4999 have passed; at 9000 the full 5000 have, and the limit is
// inclusive. Counted from the requests at 1000, expiry would have come at 6000.
TEST(ChunkWindow, RequestsExpireOnlyWhenNoAnswerCameForTheWholeTimeOut)
{
    ChunkWindow w;
    ASSERT_EQ(w.Add({1, 1, kChunkSize, 0, 0}, 1000), 0);
    ASSERT_EQ(w.Add({2, 2, kChunkSize, 0, 0}, 1000), 0);
    ASSERT_EQ(w.Add({3, 2, kChunkSize, kChunkSize, 0}, 1000), 0);
    EXPECT_TRUE(w.Expire(5000, 5000).empty());
    EXPECT_EQ(w.Answer({1, file_data, 1, kChunkSize, 0}, 4000), 0);  // progress restarts the time-out
    EXPECT_TRUE(w.Expire(8999, 5000).empty());
    // File 2 has two requests outstanding but is named once, and file 1, already answered, not at
    // all. Expiring also frees the slots.
    EXPECT_EQ(w.Expire(9000, 5000), std::vector<uint32_t>{2});
    EXPECT_EQ(w.freeSlots(), kWindowSlots);
    EXPECT_TRUE(w.Expire(100000, 5000).empty()) << "an empty window never expires";
}

} // namespace
