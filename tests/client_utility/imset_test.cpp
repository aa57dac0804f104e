/*
 * Checks how CIMSet loads and saves imset.ini, including what is left on disk when a save is
 * killed, runs out of room or meets a damaged file. The fixture points the program folder at a
 * private directory, and the tests compare raw file text with the fields in memory. Warnings are
 * collected through a hook, so a test can require one or require none. The tests for kills and
 * full disks save in a forked child, which keeps signals and limits out of the test process.
 */
#include "utility/imset.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <random>
#include <new>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/ini_helper.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace {

// Lets a test make the allocation of an INI document fail.
bool g_failNothrowNew = false;

} // namespace

// Replaces the nothrow form of new for the whole test program, which is why it stands outside the
// unnamed namespace. While the flag is set, every such request fails; plain new doesn't look at
// the flag.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_failNothrowNew)
        return nullptr;
    // Plain new reports failure by throwing. An exception leaving this noexcept function would end
    // the program, so it is turned into a null pointer.
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

namespace fs = std::filesystem;

// Points the program folder at a private folder for each test.
class IMSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart. Removing the folder
        // first clears what an earlier run with the same id may have left.
        m_dir = fs::temp_directory_path() / ("ovik-imset-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_savedAppPath = platform::GetAppPath();
        platform::SetAppPath(platform::UTF82W(m_dir.string() + "/"));
        // The hook captures this, so TearDown has to remove it before the fixture is destroyed.
        SetIniWarningHook(
            [this](const std::wstring&, const std::wstring& text, IniWarningKind) { m_warnings.push_back(text); });
    }
    void TearDown() override
    {
        SetIniWarningHook(nullptr);
        platform::SetAppPath(m_savedAppPath);
        fs::remove_all(m_dir);
    }
    void write(const std::string& text) const
    {
        std::ofstream out(m_dir / "imset.ini");
        out << text;
    }
    std::string read() const
    {
        std::ifstream in(m_dir / "imset.ini");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Lists the 23 settings, secrets included, so that a test can count the empty ones. A new
    // setting has to be added here, and the expected count changes with it.
    static std::vector<std::wstring> fields(const CIMSet& s)
    {
        return {s.imserver,      s.imserverport,  s.ftserver_host, s.ftserver_port, s.domain,     s.mailversion,
                s.smtp_host,     s.smtp_port,     s.imap_host,     s.imap_port,     s.webmail_host, s.webmail_port,
                s.logoname,      s.idletime,      s.wbserver_host, s.wbserver_port, s.httpd_port, s.sns_host,
                s.sns_key,       s.weibo_host,    s.weibo_key,     s.oa_host,       s.oa_key};
    }

    fs::path m_dir;
    std::wstring m_savedAppPath;
    std::vector<std::wstring> m_warnings;
};

TEST_F(IMSetTest, LoadReadsKeysInAnyLetterCaseAndEmptiesAbsentOnes)
{
    write("[imset]\nIMSERVER=im.example.org\nImServerPort = 5222\nsns_key=old-secret\n");
    CIMSet set;
    // The file has no domain key, so this old value must be gone after the load.
    set.domain = L"stale";
    set.Load();
    EXPECT_EQ(set.imserver, L"im.example.org");
    EXPECT_EQ(set.imserverport, L"5222");
    EXPECT_EQ(set.sns_key, L"old-secret") << "a secret left in an old file is still read";
    std::vector<std::wstring> all = fields(set);
    int empty = 0;
    for (const std::wstring& f : all)
        empty += f.empty();
    // 23 fields less the three named in the file leaves 20.
    EXPECT_EQ(empty, 20) << "every other field reads as empty";
}

TEST_F(IMSetTest, MissingOrEmptyFileLeavesFieldsAlone)
{
    CIMSet set;
    // Without any content to read, Load doesn't empty the fields, unlike a file whose section
    // merely lacks some keys. Neither case counts as worth a warning.
    set.imserver = L"kept";
    set.Load();
    EXPECT_EQ(set.imserver, L"kept");
    write("");
    set.Load();
    EXPECT_EQ(set.imserver, L"kept");
    EXPECT_TRUE(m_warnings.empty());
}

TEST_F(IMSetTest, SaveCreatesTheFileWithEveryKeyButTheSecrets)
{
    CIMSet set;
    set.imserver = L"10.0.0.1";
    set.domain = L"\u4F8B\u5B50";
    set.sns_key = L"s3cret-sns";
    set.weibo_key = L"s3cret-weibo";
    set.oa_key = L"s3cret-oa";
    ASSERT_TRUE(set.Save());
    const std::string text = read();
    // These are the 20 settings that aren't secrets; unset ones are written too. The leading
    // newline and the following " =" make the search match a whole key at the start of a line.
    for (const char* key : {"imserver", "imserverport", "ftserver_host", "ftserver_port", "smtp_host", "smtp_port",
                            "imap_host", "imap_port", "webmail_host", "webmail_port", "wbserver_host",
                            "wbserver_port", "httpd_port", "sns_host", "weibo_host", "oa_host", "domain",
                            "mailversion", "logoname", "idletime"})
        EXPECT_NE(text.find(std::string("\n") + key + " ="), std::string::npos) << key << " missing in\n" << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    // Not even an empty secret key may appear in the file.
    EXPECT_EQ(text.find("_key"), std::string::npos) << text;

    CIMSet back;
    back.Load();
    EXPECT_EQ(back.imserver, L"10.0.0.1");
    EXPECT_EQ(back.domain, L"\u4F8B\u5B50");
    EXPECT_EQ(back.sns_key, L"");
    EXPECT_EQ(set.sns_key, L"s3cret-sns") << "memory keeps the secret";
}

TEST_F(IMSetTest, SaveKeepsWhatItDoesNotKnowAndDropsOldSecrets)
{
    write("[Proxy]\nhost=p\n\n[IMSET]\nIMSERVER=old\nweibo_key=leaked\ncustom=1\n");
    CIMSet set;
    set.Load();
    EXPECT_EQ(set.weibo_key, L"leaked");
    set.imserver = L"new";
    ASSERT_TRUE(set.Save());
    const std::string text = read();
    EXPECT_NE(text.find("[Proxy]"), std::string::npos) << text;
    // The file was written as host=p, so the spaces show that Save writes out the whole document
    // again, foreign sections included.
    EXPECT_NE(text.find("host = p"), std::string::npos) << text;
    EXPECT_NE(text.find("custom = 1"), std::string::npos) << text;
    EXPECT_NE(text.find("IMSERVER = new"), std::string::npos) << "existing key keeps its place and spelling:\n" << text;
    EXPECT_LT(text.find("IMSERVER"), text.find("custom")) << text;
    EXPECT_EQ(text.find("leaked"), std::string::npos) << text;
}

TEST_F(IMSetTest, SaveToAnUnwritableFolderFailsAndWarns)
{
    // The folder named missing is never created, and Save doesn't create it either.
    platform::SetAppPath(platform::UTF82W(m_dir.string() + "/missing/"));
    CIMSet set;
    set.imserver = L"x";
    EXPECT_FALSE(set.Save());
    ASSERT_EQ(m_warnings.size(), 1u);
    EXPECT_NE(m_warnings[0].find(L"imset.ini"), std::wstring::npos);
    EXPECT_EQ(set.imserver, L"x");
}

TEST_F(IMSetTest, SaveStopsWhenNoIniDocumentCanBeMade)
{
    CIMSet set;
    set.imserver = L"x";
    // The flag is raised only around Save and lowered before the first expectation, so that other
    // code in the program isn't hit by the failure.
    g_failNothrowNew = true;
    const bool saved = set.Save();
    g_failNothrowNew = false;
    EXPECT_FALSE(saved);
    ASSERT_EQ(m_warnings.size(), 1u);
    EXPECT_EQ(m_warnings[0].rfind(L"ini init failed", 0), 0u) << "warning starts with the subject";
    EXPECT_FALSE(fs::exists(m_dir / "imset.ini"));
}

} // namespace

namespace {

// The settings a child process saves, told apart by the server it names; the
// values are long so a save takes many blocks of the disk.
CIMSet Settings(char fill, size_t length)
{
    CIMSet set;
    set.imserver = std::wstring(length, static_cast<wchar_t>(fill));
    set.imserverport = std::wstring(1, static_cast<wchar_t>(fill));
    set.domain = std::wstring(length / 2, static_cast<wchar_t>(fill));
    return set;
}

// Names everything in the folder except imset.ini, which exposes temporary files and copies moved
// aside.
std::vector<std::string> Leftovers(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "imset.ini")
            found.push_back(entry.path().filename().string());
    return found;
}

} // namespace

// A client killed while it saves imset.ini leaves the old or the new file,
// never an empty or a torn one; what the kill left beside it goes at the next
// load.
TEST_F(IMSetTest, SaveKilledAtAnyMomentLeavesTheOldOrTheNewFile)
{
    const CIMSet first = Settings('a', 40000);
    const CIMSet second = Settings('b', 70000);
    // The second settings are saved first, only to learn their text. The file then holds the first
    // settings when the rounds begin, so both acceptable contents are known.
    CIMSet(second).Save();
    const std::string secondText = read();
    ASSERT_TRUE(CIMSet(first).Save());
    const std::string firstText = read();
    ASSERT_NE(firstText, secondText);

    // The fixed seed gives the same sequence of random numbers in every run.
    std::mt19937 random(20);
    for (int round = 0; round < 20; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // The child saves the two settings in turn without end and sends one byte after each
            // save. It never returns into the test framework; it is killed, or leaves when the
            // pipe can't be written.
            for (unsigned i = 0;; ++i) {
                CIMSet set = i % 2 ? first : second;
                set.Save();
                const char done = 1;
                if (::write(ready[1], &done, 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(ready[1]);
        // Two saves tell how long one takes; the kill then falls at a random
        // point of the next.
        std::chrono::steady_clock::time_point finished[2];
        for (auto& at : finished) {
            // The 20 second limit turns a stuck child into a failure instead of a test that hangs.
            pollfd wait {ready[0], POLLIN, 0};
            char done = 0;
            ASSERT_EQ(::poll(&wait, 1, 20000), 1) << "the child stopped saving";
            ASSERT_EQ(::read(ready[0], &done, 1), 1);
            at = std::chrono::steady_clock::now();
        }
        const auto oneSave = finished[1] - finished[0];
        // The factor runs from 0 to 0.999 of one save. If a save takes 2 ms and the remainder is
        // 250, the kill comes 0.5 ms after the second report.
        const auto killAt = finished[1] + oneSave * (random() % 1000) / 1000;
        // Spins instead of sleeping, because a sleep can wake up too late to hit a moment within
        // one save.
        while (std::chrono::steady_clock::now() < killAt) {
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);
        const std::string text = read();
        EXPECT_TRUE(text == firstText || text == secondText) << "round " << round << ": " << text.size() << " bytes";
    }
    CIMSet loaded;
    // This load has to come before the folder is checked, because it is what removes the files
    // left by killed saves.
    loaded.Load();
    EXPECT_TRUE(loaded.imserver == first.imserver || loaded.imserver == second.imserver);
    EXPECT_EQ(Leftovers(m_dir), std::vector<std::string>{});
    EXPECT_TRUE(m_warnings.empty());
}

// A save that runs out of disk space half-way is a failure, and the old
// file stays whole.
TEST_F(IMSetTest, SaveToAFullDiskFailsAndKeepsTheOldFile)
{
    ASSERT_TRUE(Settings('a', 10).Save());
    const std::string old = read();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit is set in a child because its hard part can't be raised again without privileges.
    // _exit skips the fixture's cleanup, which would delete the parent's folder. Exit code 0 means
    // that Save reported the failure.
    if (child == 0) {
        // A file-size limit stands for the full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        // 16384 bytes are far too few for a server name of 100000 characters and a domain of
        // 50000.
        rlimit limit {16384, 16384};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(Settings('b', 100000).Save() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a failed save was reported as success";
    EXPECT_EQ(read(), old);
    EXPECT_EQ(Leftovers(m_dir), std::vector<std::string>{});
}

// A damaged imset.ini is moved aside, not read and not overwritten: the
// next save starts a new file, and a later damaged copy gets a name of its
// own.
TEST_F(IMSetTest, ADamagedFileIsKeptAsideAndTheNextSaveStartsAfresh)
{
    // The text before the zeros is 26 bytes long, so a length of 29 keeps three zero bytes at the
    // end. The second text breaks off in the middle of a key, without a closing newline.
    const std::string damaged[] = {std::string("[IMSET]\nimserver=10.0.0.1\n\0\0\0\0", 29),
                                   "[IMSET]\nimserver=10.0.0.1\nimserverp"};
    for (const std::string& text : damaged) {
        // In the second pass this overwrites the good file saved by the first, so each damaged
        // text is met under the normal name.
        write(text);
        CIMSet set;
        set.imserver = L"in memory";
        set.Load();
        EXPECT_EQ(set.imserver, L"in memory") << "nothing is read from a damaged file";
        EXPECT_FALSE(fs::exists(m_dir / "imset.ini"));
        set.imserver = L"10.0.0.2";
        ASSERT_TRUE(set.Save());
        CIMSet back;
        back.Load();
        EXPECT_EQ(back.imserver, L"10.0.0.2");
    }
    std::vector<std::string> aside;
    for (const std::string& name : Leftovers(m_dir)) {
        EXPECT_EQ(name.rfind("imset.ini.damaged-", 0), 0u) << name;
        // Binary mode and the iterator pair read the copy byte for byte, zeros included.
        std::ifstream in(m_dir / name, std::ios::binary);
        aside.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> expected(std::begin(damaged), std::end(damaged));
    // Neither the folder listing nor the added names promise an order, so both lists are sorted
    // before they are compared.
    std::sort(aside.begin(), aside.end());
    std::sort(expected.begin(), expected.end());
    // Finding both texts proves that the second copy didn't replace the first.
    EXPECT_EQ(aside, expected);
}
