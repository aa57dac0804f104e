// The utility log: its files are the user's only, the rolled-over one too.
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(Log, FilesAreTheUsersOnlyBeforeAndAfterARollOver)
{
    mode_t oldMask = ::umask(022);   // the usual mask would leave new files 0644
    const fs::path folder = platform::W2UTF8(platform::GetIMLogDir());
    EXPECT_EQ(ModeOf(folder), 0700u);
    const fs::path base = folder / ("mode-" + std::to_string(::getpid()));
    const fs::path current = base.string() + ".log";
    const fs::path previous = base.string() + ".1.log";
    fs::remove(current);
    fs::remove(previous);

    // A file left readable by an earlier version is made private on open.
    std::ofstream(current) << "older line\n";
    fs::permissions(current, fs::perms(0644));
    platform::LogHandle log = platform::CreateLogA(base.string());
    ASSERT_NE(log, 0);
    EXPECT_EQ(ModeOf(current), 0600u);

    // Past the roll-over size the file becomes the previous one and a new
    // one is started.
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 70 && !fs::exists(previous); ++i)
        platform::Write_LogA(log, platform::LOG_ERROR, platform::LOG_INFO, __FILE__, __LINE__, "%s", block.c_str());
    ASSERT_TRUE(fs::exists(previous));
    platform::Write_LogA(log, platform::LOG_ERROR, platform::LOG_INFO, __FILE__, __LINE__, "after the roll-over");
    EXPECT_EQ(ModeOf(current), 0600u);
    EXPECT_EQ(ModeOf(previous), 0600u);
    EXPECT_LT(fs::file_size(current), fs::file_size(previous));
    platform::CloseLog(log);

    // A file opened directly for a log, emptied or appended to.
    const fs::path direct = folder / ("direct-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(direct) << "x";
    fs::permissions(direct, fs::perms(0664));
    for (bool truncate : {false, true}) {
        std::FILE* file = platform::OpenPrivateLogFile(direct.string(), truncate);
        ASSERT_NE(file, nullptr);
        std::fputs("y", file);
        std::fclose(file);
        EXPECT_EQ(ModeOf(direct), 0600u);
    }
    std::ifstream in(direct);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "y");

    fs::remove(current);
    fs::remove(previous);
    fs::remove(direct);
    ::umask(oldMask);
}

} // namespace
