#include "platform/atomic_file.h"
#include "testsupport/part_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <random>
#include <sched.h>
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

// A write of a file first removes what a killed writer of that same file left
// beside it, and nothing else: not another file's part file, not the user's
// files so named, not through a link, and not the part file of a writer still
// running, wherever it runs.
TEST_F(AtomicFileTest, AWriteRemovesOnlyWhatAKilledWriterOfTheSameFileLeft)
{
    const std::string dead = std::to_string(testsupport::DeadPid());
    // A writer of the same file killed half-way, its lock gone with it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        platform::AtomicFileWriter writer;
        if (writer.Open((folder / "weekly.txt").string()) && writer.Write("half") && ::write(ready[1], "r", 1) == 1)
            ::pause();
        ::_exit(1);
    }
    ::close(ready[1]);
    const char started = testsupport::AwaitByte(ready[0]);
    ::close(ready[0]);
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    ASSERT_EQ(started, 'r');
    ASSERT_EQ(entries(), 1u);
    const std::string killedPart = fs::directory_iterator(folder)->path().filename().string();

    struct Row {
        const char* what;
        std::string name;
        bool removed;
    } rows[] = {
        {"a killed writer's part file of the same file", killedPart, true},
        {"one an earlier build left, which held no lock", "weekly.txt.ovtmp." + dead + ".0", true},
        {"another file's part file", "carol.txt.ovtmp." + dead + ".0", false},
        {"the user's file so named", "notes.ovtmp.2024.12", false},
        {"the user's file so named after another file", "report.doc.ovtmp." + dead + ".3", false},
        {"a part file's part file", "weekly.txt.ovtmp." + dead + ".ovtmp." + dead + ".1", false},
        {"a link so named", "weekly.txt.ovtmp." + dead + ".4", false},
        {"a second name of the user's file", "weekly.txt.ovtmp." + dead + ".5", false},
        {"one of a writer running here", "weekly.txt.ovtmp.1.0", false},   // pid 1 always runs
    };
    for (const Row& row : rows)
        if (row.name != killedPart)
            std::ofstream(folder / row.name) << "user's";
    fs::remove(folder / rows[6].name);
    fs::create_symlink(folder / "notes.ovtmp.2024.12", folder / rows[6].name);
    fs::remove(folder / rows[7].name);
    std::ofstream(folder / "diary.txt") << "user's";
    fs::create_hard_link(folder / "diary.txt", folder / rows[7].name);
    testsupport::WriterElsewhere elsewhere(folder / "weekly.txt", testsupport::DeadPid(), "from elsewhere");
    ASSERT_TRUE(elsewhere.running());

    platform::AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open((folder / "weekly.txt").string()));
    for (const Row& row : rows)
        EXPECT_EQ(fs::exists(fs::symlink_status(folder / row.name)), !row.removed) << row.what;
    EXPECT_TRUE(fs::exists(elsewhere.part())) << "a writer elsewhere lost its part file";
    EXPECT_EQ(read(folder / "notes.ovtmp.2024.12"), "user's");
    EXPECT_EQ(read(folder / "diary.txt"), "user's");
    ASSERT_TRUE(writer.Write("new"));
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(read(folder / "weekly.txt"), "new");
    EXPECT_TRUE(elsewhere.commit());
    EXPECT_EQ(read(folder / "weekly.txt"), "from elsewhere");
}

// The lowest process number above `after` that no process here has.
pid_t freeNumber(pid_t after = 1)
{
    pid_t number = after + 1;
    while (::kill(number, 0) == 0 || errno != ESRCH)
        ++number;
    return number;
}

// What a process of startInPidNamespace ends with when no pid namespace can be
// made here (not privileged).
constexpr int kNoNamespace = 4;

// Starts `body` in a process of a pid namespace of its own, as a writer in a
// container sharing the folder, with the process number `number` there. The
// process returned ends with what `body` returns.
pid_t startInPidNamespace(pid_t number, const std::function<int()>& body)
{
    const pid_t outer = ::fork();
    if (outer != 0)
        return outer;
    if (::unshare(CLONE_NEWPID) != 0)
        ::_exit(kNoNamespace);
    // The first child is the namespace's process 1; it makes processes until
    // the number comes up, as numbers there are handed out in turn.
    const pid_t init = ::fork();
    if (init != 0) {
        int status = 0;
        ::waitpid(init, &status, 0);
        ::_exit(init > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 3);
    }
    for (;;) {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(::getpid() == number ? body() : 0);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (child < 0 || child >= number)
            ::_exit(child == number && WIFEXITED(status) ? WEXITSTATUS(status) : 3);
    }
}

int resultOf(pid_t process)
{
    int status = 0;
    if (::waitpid(process, &status, 0) != process || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Two writers of the same file in different pid namespaces, as in two
// containers sharing a folder: the write of one leaves the other's part file,
// and both commits succeed.
TEST_F(AtomicFileTest, AWriterInAnotherPidNamespaceKeepsItsPartFile)
{
    const pid_t number = freeNumber();
    const std::string target = (folder / "shared.txt").string();
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t writer = startInPidNamespace(number, [&] {
        platform::AtomicFileWriter out;
        char byte = 0;
        if (!out.Open(target) || !out.Write("from the container") || ::write(ready[1], "r", 1) != 1 ||
            ::read(go[0], &byte, 1) != 1)
            return 2;
        return out.Commit() ? 0 : 1;
    });
    ASSERT_GE(writer, 0);
    ::close(ready[1]);
    ::close(go[0]);
    const char byte = testsupport::AwaitByte(ready[0]);
    ::close(ready[0]);
    if (byte != 'r') {
        ::close(go[1]);
        if (resultOf(writer) == kNoNamespace)
            GTEST_SKIP() << "no pid namespace can be made here";
        FAIL() << "the writer in the other namespace did not start";
    }
    ASSERT_EQ(entries(), 1u);
    const fs::path part = fs::directory_iterator(folder)->path();
    EXPECT_EQ(part.filename().string().rfind("shared.txt.ovtmp." + std::to_string(number) + ".", 0), 0u) << part;
    EXPECT_TRUE(platform::WriteFileAtomically(target, "from here"));
    EXPECT_TRUE(fs::exists(part)) << "the other namespace's writer lost its part file";
    EXPECT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    EXPECT_EQ(resultOf(writer), 0) << "its commit failed";
    EXPECT_EQ(read(target), "from the container");
    EXPECT_EQ(entries(), 1u);
}

// Writers of one file in pid namespaces of their own, each writing it over
// and over while the others sweep: every write succeeds, whatever moment of
// another's write a sweep meets, and nothing is left beside the file. Two of
// them have the same number there, and so the same part file names.
TEST_F(AtomicFileTest, WritersOfOneFileInSeveralPidNamespacesAllSucceed)
{
    const pid_t first = freeNumber();
    const pid_t second = freeNumber(first);
    const pid_t numbers[] = {first, second, freeNumber(second), first};
    const std::string target = (folder / "shared.ini").string();
    std::vector<std::string> contents;
    std::vector<pid_t> writers;
    for (const pid_t number : numbers) {
        contents.push_back(std::string(1000 + contents.size(), static_cast<char>('a' + contents.size())));
        writers.push_back(startInPidNamespace(number, [&target, content = contents.back()] {
            for (int i = 0; i < 150; ++i) {
                platform::AtomicWriteOptions options;
                options.sync = i % 2 == 0;
                if (!platform::WriteFileAtomically(target, content, options))
                    return 1;
            }
            return 0;
        }));
    }
    std::vector<int> results;
    for (const pid_t writer : writers)
        results.push_back(resultOf(writer));
    if (results.front() == kNoNamespace)
        GTEST_SKIP() << "no pid namespace can be made here";
    for (const int result : results)
        EXPECT_EQ(result, 0) << "a write failed";
    EXPECT_NE(std::find(contents.begin(), contents.end(), read(target)), contents.end());
    EXPECT_EQ(entries(), 1u);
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
