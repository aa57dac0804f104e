/*
 * Tests for loading, changing and saving ini files, and for the warnings shown when that fails.
 * The fixture replaces the warning display with a hook that records each warning, and gives every
 * test an empty folder to write real files into. Most tests write a file, load it into a fresh ini
 * object, then check three things together: the return value, what is left in the folder and what
 * was recorded. A missing file fails without a warning, while a damaged one is renamed and
 * reported, so the return value alone does not tell the two apart.
 */
#include "common/ini_helper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// Catches the warnings the helper would show, and a private folder.
class IniHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The three lists grow together, so within a test that clears none of them the same index
        // means the same warning.
        SetIniWarningHook([this](const std::wstring& caption, const std::wstring& text, IniWarningKind kind) {
            m_captions.push_back(caption);
            m_warnings.push_back(text);
            m_kinds.push_back(kind);
        });
        // The process id keeps test processes that run at the same time apart. An id can come
        // round again, so leftovers under that name are removed before the folder is made.
        m_dir = fs::temp_directory_path() / ("ovik-ini-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture and must be gone before the fixture is.
        SetIniWarningHook(nullptr);
        fs::remove_all(m_dir);
    }
    std::wstring path(const char* name) const { return platform::UTF82W((m_dir / name).string()); }
    // A file that cannot be opened gives an empty string, the same as an empty file, so check for
    // existence separately where that matters.
    static std::string read(const std::wstring& file)
    {
        std::ifstream in(platform::W2UTF8(file));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path m_dir;
    std::vector<std::wstring> m_captions;
    std::vector<std::wstring> m_warnings;
    std::vector<IniWarningKind> m_kinds;
};

TEST_F(IniHelperTest, RoundTripKeepsUnknownKeysAndMatchesNamesWithoutCase)
{
    const std::wstring file = path("userset.ini");
    {
        // The inner block destroys the stream, which writes the text out, before LoadIni opens the
        // file.
        std::ofstream out(platform::W2UTF8(file));
        out << "[Other]\nkeep=me\n\n[Main]\nName=old\nExtra=1\n";
    }
    IniPtr ini = CreateIni();
    ASSERT_TRUE(ini);
    ASSERT_TRUE(LoadIni(file, ini.get()));
    EXPECT_STREQ(ini->GetValue("main", "NAME", ""), "old");
    EXPECT_TRUE(SetIniValue(ini.get(), L"\u65B0\u503C", L"name", L"MAIN"));
    EXPECT_TRUE(SetIniValue(ini.get(), L"line one\nline two", L"notes", L"Main"));
    EXPECT_TRUE(SaveIni(file, ini.get()));
    DestroyIni(ini);
    EXPECT_FALSE(ini);

    IniPtr again = CreateIni();
    ASSERT_TRUE(LoadIni(file, again.get()));
    EXPECT_EQ(platform::UTF82W(again->GetValue("Main", "Name", "")), L"\u65B0\u503C");
    EXPECT_STREQ(again->GetValue("Main", "notes", ""), "line one\nline two");
    EXPECT_STREQ(again->GetValue("Other", "keep", ""), "me");
    EXPECT_STREQ(again->GetValue("Main", "Extra", ""), "1");
    const std::string text = read(file);
    // The spaces around the equals sign come from saving, as the file was written with "Name=old".
    // Finding "Name = " thus shows that the line was rewritten and that the "name" passed to
    // SetIniValue did not replace the spelling.
    EXPECT_NE(text.find("Name = "), std::string::npos) << "the key keeps the file's spelling:\n" << text;
    EXPECT_LT(text.find("[Other]"), text.find("[Main]")) << "sections keep their order";
    EXPECT_TRUE(m_warnings.empty());
}

TEST_F(IniHelperTest, FailuresWarnWithTheirSubject)
{
    IniPtr ini = CreateIni();
    EXPECT_FALSE(LoadIni(path("missing.ini"), ini.get()));
    EXPECT_TRUE(m_warnings.empty()) << "a missing file is no warning";

    // A failed open of the missing file can leave its reason in errno, and a warning adds that
    // reason when there is one. Cleared here, the first warnings are expected as bare text.
    errno = 0;
    EXPECT_FALSE(LoadIni(L"", ini.get()));
    EXPECT_FALSE(LoadIni(path("x.ini"), nullptr));
    EXPECT_FALSE(SaveIni(L"", ini.get()));
    EXPECT_FALSE(SaveIni(path("x.ini"), nullptr));
    EXPECT_FALSE(SetIniValue(nullptr, L"v", L"k", L"s"));
    // A folder that does not exist fails for root as well, which a read-only folder would not.
    const std::wstring unwritable = path("no-such-folder/imset.ini");
    EXPECT_FALSE(SaveIni(unwritable, ini.get()));

    // Has to be an ASSERT, since the lines below index up to 5.
    ASSERT_EQ(m_warnings.size(), 6u);
    EXPECT_EQ(m_warnings[0], L"filepath was NULL");
    EXPECT_EQ(m_warnings[1], L"ini init failed");
    EXPECT_EQ(m_warnings[2], L"filepath was NULL");
    EXPECT_EQ(m_warnings[3], L"ini was NULL, save failed");
    EXPECT_EQ(m_warnings[4], L"set config failed");
    EXPECT_EQ(m_warnings[5], unwritable + L": No such file or directory");
    for (const std::wstring& caption : m_captions)
        EXPECT_EQ(caption, L"OvikIM");
}

TEST_F(IniHelperTest, ShowIniErrorAddsTheSystemReasonOnlyWhenThereIsOne)
{
    errno = 0;
    ShowIniError(L"subject");
    errno = EACCES;
    ShowIniError(L"subject");
    // The limit of 1024 holds for the whole message, so 2000 characters are cut whether or not a
    // system reason would follow.
    ShowIniError(std::wstring(2000, L'x'));
    ASSERT_EQ(m_warnings.size(), 3u);
    EXPECT_EQ(m_warnings[0], L"subject");
    EXPECT_EQ(m_warnings[1], L"subject: Permission denied");
    EXPECT_EQ(m_warnings[2].size(), 1024u);
}

// Text that a crash, random bytes or a write broken off left is damaged: it
// is moved aside, reads as no file, and the user is told the settings were
// reset. Hand-written files that merely lack a last line break are not.
TEST_F(IniHelperTest, DamagedFilesAreMovedAsideAndReadAsMissing)
{
    struct Case {
        const char* what;
        std::string text;
        bool damaged;
    };
    // The rows come in near pairs that mark the border. "imserverpo" at the end has no equals sign
    // and is damage, "imserver=a" at the end is not; "[Oth" is damage, "[Other]" is not. Bytes
    // that are not UTF-8 do not suffice, as the GBK row loads, but a UTF-8 character cut off at
    // the end does. Texts with zeros need an explicit length, or the string would stop at the
    // first one.
    const Case cases[] = {
        {"zeros a crash left", std::string("[IMSET]\nimserver=a\n\0\0\0\0", 24), true},
        {"random bytes", "\x8f\x01\xfe\x13\x90garbage\x02", true},
        {"random bytes with zeros", std::string("\x8f\x01\x00\x13=\x90\n", 7), true},
        {"last line cut short", "[IMSET]\nimserver=a\nimserverpo", true},
        {"character cut in two", "[IMSET]\nname=\xe4\xbd", true},
        {"section header cut", "[IMSET]\nimserver=a\n[Oth", true},
        {"complete without a last line break", "[IMSET]\nimserver=a", false},
        {"ends in a section", "[IMSET]\nimserver=a\n[Other]", false},
        {"ends in a comment", "[IMSET]\nimserver=a\n; note", false},
        {"Windows line breaks", "[IMSET]\r\nimserver=a\r\n", false},
        {"tabs and Chinese", "[IMSET]\nname=\t\xe4\xbd\xa0\n", false},
        {"control characters in a value", "[IMSET]\nimserver=a\nmood=\x01\x1b[1m\n", false},
        {"an older file in GBK", "[IMSET]\nimserver=a\ndomain=\xc0\xfd\xd7\xd3\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_warnings.clear();
        m_kinds.clear();
        // Files moved aside by an earlier row would be counted again below, so each row starts
        // with an empty folder.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        const std::wstring file = path("imset.ini");
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the load. Binary mode keeps line breaks as given.
        std::ofstream(platform::W2UTF8(file), std::ios::binary) << c.text;
        IniPtr ini = CreateIni();
        const bool loaded = LoadIni(file, ini.get());
        EXPECT_EQ(loaded, !c.damaged);
        EXPECT_EQ(fs::exists(platform::W2UTF8(file)), !c.damaged);
        size_t aside = 0;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            if (entry.path().filename().string().rfind("imset.ini.damaged-", 0) == 0) {
                ++aside;
                EXPECT_EQ(read(platform::UTF82W(entry.path().string())), c.text);
            }
        }
        EXPECT_EQ(aside, c.damaged ? 1u : 0u);
        if (loaded && !c.text.empty()) {
            // For the row with Windows line breaks this also shows that the carriage return is not
            // part of the value.
            EXPECT_STREQ(ini->GetValue("IMSET", "imserver", ""), c.text.find("imserver") != std::string::npos ? "a" : "");
        }
        // Told once, after the load, naming the file and where it was kept.
        ASSERT_EQ(m_warnings.size(), c.damaged ? 1u : 0u);
        if (c.damaged) {
            EXPECT_EQ(m_kinds[0], IniWarningKind::Reset);
            // The captions are not cleared between rows, so only the last one belongs to this row.
            EXPECT_EQ(m_captions.back(), kIniWarningCaption);
            EXPECT_NE(m_warnings[0].find(file), std::wstring::npos) << platform::W2UTF8(m_warnings[0]);
            EXPECT_NE(m_warnings[0].find(L"imset.ini.damaged-"), std::wstring::npos);
        }
    }
}

// An empty file is a file without settings where that may be (imset.ini),
// and damage where the program always writes settings into it.
TEST_F(IniHelperTest, AnEmptyFileIsDamagedOnlyWhereItCannotBeEmpty)
{
    for (const IniEmptyFile empty : {IniEmptyFile::Allowed, IniEmptyFile::Damaged}) {
        const bool damaged = empty == IniEmptyFile::Damaged;
        SCOPED_TRACE(damaged ? "may not be empty" : "may be empty");
        m_warnings.clear();
        m_kinds.clear();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        const std::wstring file = path("userset.ini");
        std::ofstream(platform::W2UTF8(file), std::ios::binary).flush();
        IniPtr ini = CreateIni();
        EXPECT_EQ(LoadIni(file, ini.get(), empty), !damaged);
        EXPECT_EQ(fs::exists(platform::W2UTF8(file)), !damaged);
        ASSERT_EQ(m_warnings.size(), damaged ? 1u : 0u);
        if (damaged) {
            EXPECT_EQ(m_kinds[0], IniWarningKind::Reset);
            EXPECT_NE(m_warnings[0].find(file), std::wstring::npos) << platform::W2UTF8(m_warnings[0]);
        }
        // A file with settings is read either way.
        std::ofstream(platform::W2UTF8(file), std::ios::binary) << "[alice]\nmood=x\n";
        // In the damaged round the empty file has been moved away, so the line above creates a new
        // one under the same name. The same ini object is used again after the failed load.
        EXPECT_TRUE(LoadIni(file, ini.get(), empty));
        EXPECT_STREQ(ini->GetValue("alice", "mood", ""), "x");
    }
}

// A damaged file that cannot be moved aside (its folder is read-only) is
// found by every load; the user is told once.
TEST_F(IniHelperTest, ADamagedFileThatStaysIsToldOnce)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write into a read-only folder";
    const std::wstring file = path("stuck.ini");
    std::ofstream(platform::W2UTF8(file), std::ios::binary) << std::string("[A]\nb=1\n\0\0", 10);
    // Renaming a file needs write permission on its folder. Read and search permission stay, so
    // each load can still open the file and find the damage.
    fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec);
    for (int i = 0; i < 3; ++i) {
        // A new object each time: what remembers that the user was told must outlive a single ini.
        IniPtr ini = CreateIni();
        EXPECT_FALSE(LoadIni(file, ini.get()));
    }
    // Without write permission TearDown could not delete the file in the folder.
    fs::permissions(m_dir, fs::perms::owner_all);
    ASSERT_EQ(m_warnings.size(), 1u);
    EXPECT_EQ(m_kinds[0], IniWarningKind::Reset);
}

} // namespace
