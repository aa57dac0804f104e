/*
 * Runs CLogFile on real files in a scratch folder and checks the bytes and permission bits left on
 * disk. Constructing the log trims an existing file; Write then appends encoded, length-limited
 * lines that pass the level limit. Each test makes its own folder and removes it as its last step.
 */
#include "history/log_file.h"

#include "test_support.h"

#include "platform/text.h"

#include <sys/stat.h>

using namespace historytest;

namespace {

TEST(LogFileTest, StartTrimsToTheLastHalfMegabyte)
{
    const fs::path scratch = MakeScratch();
    struct Case {
        size_t size;
        size_t kept;
    } cases[] = {{600 * 1024, CLogFile::kKeepBytes}, {100 * 1024, 100 * 1024}, {CLogFile::kKeepBytes, CLogFile::kKeepBytes}};
    for (const Case& c : cases) {
        const fs::path path = scratch / "history.log";
        std::string bytes(c.size, 'a');
        // A cycling alphabet makes position visible, so keeping the wrong stretch of the file
        // fails the comparison with the tail.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>('a' + i % 26);
        WriteBytes(path, bytes);
        CLogFile log(platform::UTF82W(path.string()), 6);
        const std::string after = ReadBytes(path);
        EXPECT_EQ(after.size(), c.kept);
        EXPECT_EQ(after, bytes.substr(bytes.size() - c.kept));
        EXPECT_FALSE(fs::exists(path.string() + ".ovik"));
    }
    fs::remove_all(scratch);
}

TEST(LogFileTest, LinesAreGbkCutAndFilteredByLevel)
{
    const fs::path scratch = MakeScratch();
    const fs::path path = scratch / "x.log";
    CLogFile log(platform::UTF82W(path.string()), 6);
    // Construction alone creates no file; the first accepted line does.
    EXPECT_FALSE(fs::exists(path));
    log.Write(6, L"删除 %ls %d", L"ok", 7);
    log.Write(7, L"hidden");
    // The cut counts only the text: CR LF still follows the kMaxLineChars characters kept of these
    // 3000.
    log.Write(6, L"%ls", std::wstring(3000, L'x').c_str());
    std::string gbk;
    ASSERT_TRUE(platform::ConvertCharset("删除 ok 7", "UTF-8", "GBK", gbk));
    EXPECT_EQ(ReadBytes(path), gbk + "\r\n" + std::string(CLogFile::kMaxLineChars, 'x') + "\r\n");
    fs::remove_all(scratch);
}

TEST(LogFileTest, FilesAreTheUsersOnlyAfterATrimAndWhenNew)
{
    const fs::path scratch = MakeScratch();
    // Under 022 a file created with the usual 0666 would come out 0644, so 0600 must come from the
    // log itself. The mask is process-wide and is restored below.
    const mode_t oldMask = ::umask(022);
    auto modeOf = [](const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()); };
    const fs::path trimmed = scratch / "trimmed.log";
    // Ten bytes over the limit is enough to force a trim.
    WriteBytes(trimmed, std::string(CLogFile::kKeepBytes + 10, 'a'));
    fs::permissions(trimmed, fs::perms(0644));
    const fs::path fresh = scratch / "fresh.log";
    {
        CLogFile log(platform::UTF82W(trimmed.string()), 6);
        EXPECT_EQ(fs::file_size(trimmed), CLogFile::kKeepBytes);
        EXPECT_EQ(modeOf(trimmed), 0600u);
        CLogFile other(platform::UTF82W(fresh.string()), 6);
        other.Write(6, L"one line");
        EXPECT_EQ(modeOf(fresh), 0600u);
    }
    ::umask(oldMask);
    fs::remove_all(scratch);
}

} // namespace
