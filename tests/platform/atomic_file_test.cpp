#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("atomic-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {})); }

    fs::path folder;
};

// Synced or not (an unsynced file takes the old one's place another way),
// the file holds exactly the last content, and nothing is left beside it.
TEST_F(AtomicFileTest, ReplacesWholeKeepsModeAndLeavesNoTemporary)
{
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "synced" : "not synced");
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string path = (folder / "imset.ini").string();
        platform::AtomicWriteOptions options{0600};
        options.sync = sync;
        ASSERT_TRUE(platform::WriteFileAtomically(path, "first", options));
        EXPECT_EQ(read(path), "first");
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // Without a mode the replaced file's mode is kept.
        options.mode = -1;
        ASSERT_TRUE(platform::WriteFileAtomically(path, std::string(100000, 'x'), options));
        EXPECT_EQ(read(path), std::string(100000, 'x'));
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(platform::WriteFileAtomically(path, "third", options));
        EXPECT_EQ(read(path), "third");
        EXPECT_EQ(entries(), 1u);
        // What stands in the file's place and is no regular file is replaced
        // as a whole, never swapped aside.
        const std::string link = (folder / "link.ini").string();
        fs::create_symlink(path, link);
        ASSERT_TRUE(platform::WriteFileAtomically(link, "own", options));
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(read(link), "own");
        EXPECT_EQ(read(path), "third");
        const fs::path inside = folder / "folder";
        fs::create_directories(inside);
        EXPECT_FALSE(platform::WriteFileAtomically(inside.string(), "x", options));
        EXPECT_TRUE(fs::is_directory(inside));
        EXPECT_EQ(entries(), 3u);
    }
}

TEST_F(AtomicFileTest, ANewFileFollowsTheUmaskAnExplicitModeIsExact)
{
    struct Row {
        mode_t umask;
        int mode;        // the option; -1: none
        mode_t expected;
    } rows[] = {
        {077, -1, 0600}, {027, -1, 0640}, {022, -1, 0644}, {002, -1, 0664},
        {000, 0600, 0600}, {077, 0640, 0640},
    };
    for (const Row& row : rows) {
        const std::string path = (folder / ("f" + std::to_string(row.umask) + "-" + std::to_string(row.mode))).string();
        const mode_t old = ::umask(row.umask);
        const bool written = platform::WriteFileAtomically(path, "x", platform::AtomicWriteOptions{row.mode});
        ::umask(old);
        ASSERT_TRUE(written);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.expected) << "umask " << std::oct << row.umask << " mode " << row.mode;
    }
    // A replaced file keeps the mode it has, whatever the umask.
    const std::string kept = (folder / "kept").string();
    ASSERT_TRUE(platform::WriteFileAtomically(kept, "a", {0640}));
    const mode_t old = ::umask(077);
    EXPECT_TRUE(platform::WriteFileAtomically(kept, "b"));
    ::umask(old);
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms(0640));
}

TEST_F(AtomicFileTest, FailuresAreReportedAndLeaveTheOldFile)
{
    std::string error;
    EXPECT_FALSE(platform::WriteFileAtomically((folder / "missing" / "a.xml").string(), "x", {}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(platform::WriteFileAtomically((folder / "").string() + "/", "x"));
    // A disk that fills up half-way: a file-size limit makes the write fail as
    // ENOSPC would; the old content stays and nothing is left beside it.
    const std::string path = (folder / "list.xml").string();
    ASSERT_TRUE(platform::WriteFileAtomically(path, "old"));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(platform::WriteFileAtomically(path, std::string(1 << 16, 'x')) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a failed write was reported as success";
    EXPECT_EQ(read(path), "old");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, TemporaryNamesAreRecognisedAndStaleOnesRemoved)
{
    struct Case { const char* name; bool temporary; } cases[] = {
        {"global.xml.ovtmp.123.0", true}, {"a.ovtmp.1.22", true},     {"global.xml", false},
        {".ovtmp.1.2", false},            {"a.ovtmp.12", false},      {"a.ovtmp.x.1", false},
        {"a.ovtmp.1.", false},            {"a.ovtmp..1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::IsAtomicTemporaryName(c.name), c.temporary) << c.name;

    // One left by a process that no longer runs, one of a running writer.
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    std::ofstream(folder / ("global.xml.ovtmp." + std::to_string(child) + ".0")) << "half";
    std::ofstream(folder / ("global.xml.ovtmp." + std::to_string(::getpid()) + ".7")) << "mine";
    std::ofstream(folder / ("VoteDB.xml.ovtmp." + std::to_string(child) + ".1")) << "half";
    EXPECT_EQ(platform::RemoveStaleTemporaries(folder.string(), "global.xml"), 1);
    EXPECT_EQ(platform::RemoveStaleTemporaries(folder.string()), 1);
    EXPECT_EQ(entries(), 1u);
}

// A write to a folder first clears what killed writers left there, of any
// file; a temporary of a writer still running stays.
TEST_F(AtomicFileTest, AWriteRemovesWhatKilledWritersLeftInItsFolder)
{
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const fs::path stale = folder / ("carol.txt.ovtmp." + std::to_string(child) + ".0");
    const fs::path running = folder / "notes.txt.ovtmp.1.0";   // pid 1 always runs
    std::ofstream(stale) << "half";
    std::ofstream(running) << "being written";
    platform::AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open((folder / "weekly.txt").string()));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running));
    ASSERT_TRUE(writer.Write("new"));
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(read((folder / "weekly.txt").string()), "new");
}

TEST_F(AtomicFileTest, DamagedCopiesNeverOverwriteEachOther)
{
    const fs::path path = folder / "userset.ini";
    std::ofstream(path) << "one";
    const std::string first = platform::KeepDamagedAside(path.string());
    std::ofstream(path) << "two";
    const std::string second = platform::KeepDamagedAside(path.string());
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(read(first), "one");
    EXPECT_EQ(read(second), "two");
    EXPECT_FALSE(fs::exists(path));
}

// A writer killed at random moments leaves either the old or the new content,
// never a mix, an empty file or a missing one.
// Synced or not, a writer killed at any point leaves the old or the new content.
TEST_F(AtomicFileTest, KilledWriterLeavesOldOrNewContent)
{
    const std::string path = (folder / "settings.ini").string();
    const std::string a(64 * 1024, 'a');
    const std::string b(96 * 1024, 'b');
    ASSERT_TRUE(platform::WriteFileAtomically(path, a));
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        platform::AtomicWriteOptions options;
        options.sync = round % 2 == 0;
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned i = 0;; ++i)
                platform::WriteFileAtomically(path, i % 2 ? a : b, options);
        }
        ::usleep(200 + random() % 3000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string content = read(path);
        EXPECT_TRUE(content == a || content == b) << "round " << round << " size " << content.size();
        platform::RemoveStaleTemporaries(folder.string(), "settings.ini");
    }
    EXPECT_EQ(entries(), 1u);
}

} // namespace
