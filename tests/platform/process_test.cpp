#include "platform/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A private copy of /bin/sleep, so finding and ending "by path" can only
// ever touch the processes this test started.
class ProcessFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("OVIK_HOME");
        fs::path dir = fs::path(home ? home : "/tmp") / ("proc-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // The file name is unique too: tests running side by side look
        // processes up by it.
        m_sleeperName = "sleeper-" + std::to_string(::getpid());
        m_sleeper = (dir / m_sleeperName).string();
        fs::copy_file("/bin/sleep", m_sleeper, fs::copy_options::overwrite_existing);
        fs::permissions(m_sleeper, fs::perms::owner_all);
    }
    void TearDown() override
    {
        platform::TerminateProcessesByPath(m_sleeper, 100ms);
        fs::remove_all(fs::path(m_sleeper).parent_path());
    }
    std::string m_sleeper;
    std::string m_sleeperName;
};

} // namespace

TEST(Process, ExitCodesAndSignals)
{
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int expected;
    };
    const Row rows[] = {
        {"plain success", {"-c", "exit 0"}, 0},
        {"exit code is passed on", {"-c", "exit 7"}, 7},
        {"killed by a signal gives 128+signal", {"-c", "kill -9 $$"}, 128 + 9},
        // Arguments travel as a vector: no shell ever sees the text.
        {"argument with shell characters stays one argument", {"-c", "test \"$0\" = 'a; exit 3'", "a; exit 3"}, 0},
    };
    for (const auto& row : rows) {
        pid_t pid = platform::SpawnProcess("/bin/sh", row.args);
        ASSERT_GT(pid, 0) << row.what;
        EXPECT_EQ(platform::WaitProcess(pid, 10s), row.expected) << row.what;
    }
}

TEST(Process, ProgramLookedUpInPathAndMissingProgramFails)
{
    pid_t pid = platform::SpawnProcess("true", {});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::WaitProcess(pid), 0);
    EXPECT_EQ(platform::SpawnProcess("/nonexistent/program", {}), -1);
}

TEST(Process, ChildInheritsOnlyTheStandardStreams)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);   // no close-on-exec
    std::string probe = "test ! -e /proc/self/fd/" + std::to_string(fds[0]) + " && test ! -e /proc/self/fd/"
        + std::to_string(fds[1]) + " && test -e /proc/self/fd/2";
    pid_t pid = platform::SpawnProcess("/bin/sh", {"-c", probe});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::WaitProcess(pid, 10s), 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Process, WorkingDirAndExtraEnvironment)
{
    pid_t pid = platform::SpawnProcess("/bin/sh", {"-c", "test \"$(pwd)\" = / && test \"$OVIK_X\" = 42"},
                                     {.workingDir = "/", .extraEnv = {"OVIK_X=42"}});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::WaitProcess(pid, 10s), 0);
}

TEST_F(ProcessFixture, WaitTimesOutThenFindAndTerminateByPath)
{
    pid_t pid = platform::SpawnProcess(m_sleeper, {"60"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::WaitProcess(pid, 0ms), std::nullopt);
    EXPECT_TRUE(platform::IsProcessAlive(pid));

    auto found = platform::FindProcessesByPath(m_sleeper);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::vector<pid_t>{pid});

    // A path through a symbolic link names the same program.
    std::string link = m_sleeper + "-link";
    ASSERT_EQ(::symlink(m_sleeper.c_str(), link.c_str()), 0);
    found = platform::FindProcessesByPath(link);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::vector<pid_t>{pid});

    // A bare file name matches the executable's name.
    found = platform::FindProcessesByPath(m_sleeperName);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::vector<pid_t>{pid});

    EXPECT_TRUE(platform::TerminateProcessesByPath(m_sleeper, 5s));
    EXPECT_FALSE(platform::IsProcessAlive(pid));   // ended, not yet reaped
    EXPECT_EQ(platform::WaitProcess(pid, 10s), 128 + SIGTERM);
    found = platform::FindProcessesByPath(m_sleeper);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
}

TEST_F(ProcessFixture, ProgramReplacedOnDiskIsStillFound)
{
    pid_t pid = platform::SpawnProcess(m_sleeper, {"60"});
    ASSERT_GT(pid, 0);
    // Wait until the child runs the program (the exec has happened).
    for (int i = 0; i < 1000; ++i) {
        auto f = platform::FindProcessesByPath(m_sleeper);
        if (f && !f->empty())
            break;
        std::this_thread::yield();
    }
    fs::remove(m_sleeper);   // the kernel now shows "<path> (deleted)"
    auto found = platform::FindProcessesByPath(m_sleeper);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::vector<pid_t>{pid});
    EXPECT_TRUE(platform::TerminateProcessesByPath(m_sleeper, 5s));
    EXPECT_EQ(platform::WaitProcess(pid, 10s), 128 + SIGTERM);
}

TEST_F(ProcessFixture, ProcessIgnoringTerminateIsKilledAfterTheGrace)
{
    // The shell ignores SIGTERM and hands that on to the program it becomes.
    pid_t pid = platform::SpawnProcess("/bin/sh", {"-c", "trap '' TERM; exec \"$0\" 60", m_sleeper});
    ASSERT_GT(pid, 0);
    bool running = false;
    for (int i = 0; i < 100000 && !running; ++i) {
        auto f = platform::FindProcessesByPath(m_sleeper);
        running = f && !f->empty();
        if (!running)
            std::this_thread::yield();
    }
    ASSERT_TRUE(running);
    EXPECT_TRUE(platform::TerminateProcessesByPath(m_sleeper, 50ms));
    EXPECT_EQ(platform::WaitProcess(pid, 10s), 128 + SIGKILL);
}

TEST_F(ProcessFixture, FindInAFakeProcessTable)
{
    // Entries as the kernel shows them: a running program, one replaced on
    // disk, another program, and entries that are not processes.
    fs::path proc = fs::path(m_sleeper).parent_path() / "proc";
    auto entry = [&](const std::string& name, const std::string& exe) {
        fs::create_directories(proc / name);
        fs::create_symlink(exe, proc / name / "exe");
    };
    entry("100", m_sleeper);
    entry("200", m_sleeper + " (deleted)");
    entry("300", "/bin/true");
    entry("self", m_sleeper);
    entry("12x", m_sleeper);
    fs::create_directories(proc / "400");   // a kernel thread: no exe link

    auto found = platform::FindProcessesIn(proc.string(), m_sleeper);
    ASSERT_TRUE(found);
    std::sort(found->begin(), found->end());
    EXPECT_EQ(*found, (std::vector<pid_t>{100, 200}));

    found = platform::FindProcessesIn(proc.string(), "true");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::vector<pid_t>{300});

    // An unreadable process table is an error, not "nothing running".
    EXPECT_FALSE(platform::FindProcessesIn((proc / "missing").string(), m_sleeper));
}

TEST(Process, OpenUrlRefusesOptionLikeText)
{
    EXPECT_FALSE(platform::OpenUrl("--help"));
    EXPECT_FALSE(platform::OpenUrl(""));
}

TEST(Process, CurrentExecutable)
{
    std::string dir = platform::CurrentExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(platform::CurrentExecutablePath().rfind(dir, 0), 0u);
}
