// global.xml, the login record and the saved-password files.
#include "utility/login_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/codec.h"
#include "settings_fixture.h"

using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

class LoginRecordTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // Starts each test with a fresh login record. There is one for the process, which the
        // load, save and get functions share, so values from an earlier test would otherwise show
        // through.
        ASSERT_TRUE(CreateLoginUserRecord());
    }
    fs::path globalXml() const { return app / "global.xml"; }
    void writeGlobal(const std::string& users) { WriteFile(globalXml(), "<ovikim>" + users + "</ovikim>"); }
    std::string global() const { return ReadFile(globalXml()); }
    // Asks the code under test for the path, so these tests follow its naming. The names
    // themselves are checked in a test of their own.
    fs::path passwordFile(const std::wstring& account) const
    {
        return platform::W2UTF8(SavedPasswordFilePath(account));
    }
    static unsigned mode(const fs::path& path)
    {
        struct stat info {};
        // Keeps the permission bits and drops the file type. A missing file gives 0, which fails a
        // comparison with 0600 or 0700 just as wrong permissions do.
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
    }
};

} // namespace

TEST_F(LoginRecordTest, AccountListPutsTheNewestFirst)
{
    struct Case {
        const char* what;
        std::string users;
        std::vector<std::wstring> expected;
    };
    // The list is not fully sorted: an entry newer than the current first goes to the front, and
    // others are appended. In the first case A starts the list, B with 300 goes before it, and C
    // with 200 is not newer than B and lands at the end, behind the older A.
    const Case cases[] = {
        {"A 100, B 300, C 200 lists B, A, C",
         R"(<user name="A" lasttime="100"/><user name="B" lasttime="300"/><user name="C" lasttime="200"/>)",
         {L"B", L"A", L"C"}},
        {"lasttime 0 or absent is appended, never first",
         R"(<user name="A" lasttime="0"/><user name="B"/><user name="C" lasttime="5"/>)", {L"C", L"A", L"B"}},
        {"entries without a name are skipped", R"(<user name="" lasttime="9"/><user name="A" lasttime="1"/>)",
         {L"A"}},
        {"names outside ASCII come back whole", R"(<user name="张三😀" lasttime="1"/>)", {L"张三😀"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeGlobal(c.users);
        // Starts empty for each case, so the names of the case before cannot mix in.
        std::vector<std::wstring> list;
        EXPECT_TRUE(LoadGlobalUserList(list));
        EXPECT_EQ(list, c.expected);
    }
    fs::remove(globalXml());
    std::vector<std::wstring> list;
    // A missing file is reported as false, not as an empty list with success.
    EXPECT_FALSE(LoadGlobalUserList(list));
    WriteFile(globalXml(), "<ovikim><user name=");
    EXPECT_FALSE(LoadGlobalUserList(list)) << "a damaged file lists nobody";
}

TEST_F(LoginRecordTest, EntryFieldsLoadAsDocumented)
{
    // Three entries that separate empty elements from absent ones: the first has STATUS and
    // UserSkinIndex without text, the second has them filled, the third lacks them.
    writeGlobal(R"(<user name="a" save_pass="0" AutoLogin="1"><infopath>/p</infopath><STATUS></STATUS><UserSkinIndex></UserSkinIndex></user>)"
                R"(<user name="b" save_pass="0"><STATUS>离开</STATUS><UserSkinIndex>7</UserSkinIndex></user>)"
                R"(<user name="c"/>)");
    LoginUserRecord* r = LoadGlobalUserRecord(L"a");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->loaded, 1);
    EXPECT_EQ(r->account, L"a");
    EXPECT_TRUE(r->autoLogin);
    EXPECT_FALSE(r->savePassword);
    EXPECT_EQ(r->infoPath, L"/p");
    // An element that is present but empty gets the default, here for the status and below for the
    // skin, 15.
    EXPECT_EQ(r->status, L"联机");
    EXPECT_EQ(r->skinIndex, 15);

    r = LoadGlobalUserRecord(L"b");
    EXPECT_EQ(r->status, L"离开");
    EXPECT_EQ(r->skinIndex, 7);
    EXPECT_FALSE(r->autoLogin);
    EXPECT_EQ(r->infoPath, L"") << "the record is zeroed before loading another account";

    r = LoadGlobalUserRecord(L"c");
    // With the element absent there is no default: the text stays empty and the skin is 0.
    EXPECT_EQ(r->status, L"");
    EXPECT_EQ(r->skinIndex, 0);

    r = LoadGlobalUserRecord(L"A");
    ASSERT_NE(r, nullptr);
    // An unknown account gives a record with loaded at 0, while a missing file gives a null
    // pointer. Callers have to check both.
    EXPECT_EQ(r->loaded, 0) << "account names match case-sensitively";
    EXPECT_EQ(r->account, L"");

    fs::remove(globalXml());
    EXPECT_EQ(LoadGlobalUserRecord(L"a"), nullptr);
}

TEST_F(LoginRecordTest, SaveAndLoadRoundTripWithPassword)
{
    // Save takes no arguments: it writes whatever this shared record holds, so the test fills it
    // in place.
    LoginUserRecord* r = GetLoginUserRecord();
    r->account = L"张三😀";
    r->password = L"pässwörd😀";
    r->status = L"忙碌";
    r->infoPath = L"/home/张三/info";
    r->fileTransPath = L"/home/张三/files";
    r->skinIndex = 203;
    r->savePassword = true;
    r->autoLogin = true;
    ASSERT_TRUE(SaveGlobalUserRecord());

    std::string xml = global();
    // Compares the beginning of the file and stops before the value of lasttime, which differs
    // from run to run.
    EXPECT_EQ(xml.rfind("<ovikim><user name=\"张三😀\" lasttime=\"", 0), 0u) << xml;
    EXPECT_NE(xml.find("save_pass=\"1\" AutoLogin=\"1\"><name>张三😀</name>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("pässwörd"), std::string::npos) << "the password never lands in global.xml";
    // Owner access only, for the file and for its folder in the next line.
    EXPECT_EQ(mode(passwordFile(L"张三😀")), 0600u);
    EXPECT_EQ(mode(passwordFile(L"张三😀").parent_path()), 0700u);
    // The file holds the encrypted text as UTF-16LE, with nothing around it.
    EXPECT_EQ(platform::FromUtf16LE(ReadFile(passwordFile(L"张三😀"))), EncryptSavedPassword(L"pässwörd😀"));

    // Replaces the filled record, so the values checked below must come from the files and not
    // from memory.
    ASSERT_TRUE(CreateLoginUserRecord());
    r = LoadGlobalUserRecord(L"张三😀");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->password, L"pässwörd😀");
    EXPECT_EQ(r->status, L"忙碌");
    EXPECT_EQ(r->infoPath, L"/home/张三/info");
    EXPECT_EQ(r->fileTransPath, L"/home/张三/files");
    EXPECT_EQ(r->skinIndex, 203);
    EXPECT_TRUE(r->savePassword);
    EXPECT_TRUE(r->autoLogin);
}

TEST_F(LoginRecordTest, OldPasswordInTheFileMovesToThePasswordFile)
{
    std::wstring saved = EncryptSavedPassword(L"secret");
    // An entry in the old form, with the encrypted password inside global.xml. Loading it is
    // enough to move the password; no save is called.
    writeGlobal(R"(<user name="old" save_pass="1"><name>old</name><pwd>)" + platform::W2UTF8(saved) + "</pwd></user>");
    LoginUserRecord* r = LoadGlobalUserRecord(L"old");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->password, L"secret");
    // The encrypted text is moved as it stands, so it matches what was in the element.
    EXPECT_EQ(platform::FromUtf16LE(ReadFile(passwordFile(L"old"))), saved);
    EXPECT_EQ(mode(passwordFile(L"old")), 0600u);
    EXPECT_EQ(global().find("<pwd>"), std::string::npos) << global();
    // Just the password element is taken out; the rest of the entry survives the rewrite.
    EXPECT_NE(global().find("<name>old</name>"), std::string::npos);
}

TEST_F(LoginRecordTest, OldPasswordStaysInTheFileWhenThePasswordFileCannotBeWritten)
{
    const std::string saved = platform::W2UTF8(EncryptSavedPassword(L"secret"));
    writeGlobal(R"(<user name="old" save_pass="1"><name>old</name><pwd>)" + saved + "</pwd></user>");
    // A folder where the password file should be: the write fails.
    fs::create_directories(passwordFile(L"old") / "in-the-way");
    LoginUserRecord* r = LoadGlobalUserRecord(L"old");
    ASSERT_NE(r, nullptr);
    // The element may be dropped only after the password file has been written. In the other
    // order, a failed write would lose the password.
    EXPECT_NE(global().find("<pwd>" + saved + "</pwd>"), std::string::npos) << "the only copy was dropped:\n" << global();
    EXPECT_EQ(r->password, L"secret") << "the copy kept signs in";

    // A new password saved while the file still cannot be written replaces
    // the kept copy: the next load signs in with it, not the old one.
    r->password = L"newer";
    // The save succeeds although the password file cannot be written, because the password went
    // into global.xml instead.
    ASSERT_TRUE(SaveGlobalUserRecord());
    const std::string newer = platform::W2UTF8(EncryptSavedPassword(L"newer"));
    EXPECT_NE(global().find("<pwd>" + newer + "</pwd>"), std::string::npos) << global();
    // Without a new record the next load could pass on the password still held in memory.
    ASSERT_TRUE(CreateLoginUserRecord());
    r = LoadGlobalUserRecord(L"old");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->password, L"newer");

    // Once the password file can be written, it holds the password and the
    // copy leaves global.xml, so it can never be moved over a newer file.
    fs::remove_all(passwordFile(L"old"));
    r->password = L"newest";
    ASSERT_TRUE(SaveGlobalUserRecord());
    // If the copy stayed, a later load would move it into the password file, and an old password
    // would replace the current one.
    EXPECT_EQ(global().find("<pwd>"), std::string::npos) << global();
    ASSERT_TRUE(CreateLoginUserRecord());
    r = LoadGlobalUserRecord(L"old");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->password, L"newest");
}

// A password kept in global.xml (its password file cannot be written) is
// read under the password file's bounds: a forged one too long to be a
// saved password is refused, however it is spread.
TEST_F(LoginRecordTest, KeptPasswordInTheFileIsBounded)
{
    // A character takes two bytes here, so 64 of them make 128 bytes, the most a saved password
    // may have. One more makes 130 and is refused.
    const std::string fits = platform::W2UTF8(EncryptSavedPassword(std::wstring(64, L'p')));
    const struct {
        const char* what;
        std::string pwd;
        std::wstring password;
    } rows[] = {
        {"64 characters fill the 128 bytes exactly", fits, std::wstring(64, L'p')},
        {"the same between blanks", " " + fits + "\n", std::wstring(64, L'p')},
        {"65 characters are more than a saved password can be",
         platform::W2UTF8(EncryptSavedPassword(std::wstring(65, L'p'))), L""},
        {"a million characters, mostly blanks", std::string(1 << 20, ' ') + fits, L""},
        {"a million Base64 characters", std::string(1 << 20, 'A'), L""},
    };
    // A folder where the password file should be: the write fails.
    fs::create_directories(passwordFile(L"old") / "in-the-way");
    // The fourth row ends in a valid password, yet the 1048576 blanks before it get it refused:
    // the length of the raw text counts, not just what is left after trimming. A few blanks around
    // it are accepted.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        writeGlobal(R"(<user name="old" save_pass="1"><name>old</name><pwd>)" + row.pwd + "</pwd></user>");
        ASSERT_TRUE(CreateLoginUserRecord());
        LoginUserRecord* r = LoadGlobalUserRecord(L"old");
        // A refused password does not fail the load: the record comes back with an empty password.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->password, row.password);
    }
}

// Every copy of a password the user no longer saves goes: the password file
// and an older copy kept in global.xml (there while the password file could
// not be written).
TEST_F(LoginRecordTest, SavingWithoutThePasswordForgetsIt)
{
    const std::string old = platform::W2UTF8(EncryptSavedPassword(L"old-pw"));
    writeGlobal(R"(<user name="u" save_pass="1"><name>u</name><MSNCT>x</MSNCT><MSNPWD>y</MSNPWD><pwd>)" + old +
                R"(</pwd><infopath>/kept</infopath></user>)");
    // Blocks the password file during the load, so that the old copy stays in global.xml. The
    // obstacle is then removed and a password file written, which leaves two copies for the save
    // to delete.
    fs::create_directories(passwordFile(L"u") / "in-the-way");
    LoginUserRecord* r = LoadGlobalUserRecord(L"u");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->password, L"old-pw");
    fs::remove_all(passwordFile(L"u"));
    ASSERT_EQ(WriteSavedPasswordFile(EncryptSavedPassword(L"pw"), L"u"), 0);
    r->savePassword = false;
    // With savePassword off, this one call has to clear both places.
    ASSERT_TRUE(SaveGlobalUserRecord());
    std::string xml = global();
    // Looks for the empty form of two of the elements as well, so emptying them instead of
    // removing them would fail.
    for (const char* gone : {"<name>", "<name/>", "MSNCT", "MSNPWD", "<pwd>", "<pwd/>"})
        EXPECT_EQ(xml.find(gone), std::string::npos) << gone << " in " << xml;
    EXPECT_NE(xml.find("save_pass=\"0\""), std::string::npos);
    EXPECT_NE(xml.find("<infopath>/kept</infopath>"), std::string::npos) << "an empty folder keeps the file's text";
    EXPECT_FALSE(fs::exists(passwordFile(L"u")));
    // Loads from the files alone, to show that no copy is left that could bring the password back.
    ASSERT_TRUE(CreateLoginUserRecord());
    r = LoadGlobalUserRecord(L"u");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->password, L"");
    EXPECT_FALSE(r->savePassword);
}

TEST_F(LoginRecordTest, RemoveTakesEveryEntryOfTheAccount)
{
    // The account has two entries with another between them, so stopping at the first match would
    // fail. The capital X is a different account.
    writeGlobal(R"(<user name="x" lasttime="1"/><user name="y" lasttime="2"/><user name="x" lasttime="3"/><user name="X"/>)");
    ASSERT_EQ(WriteSavedPasswordFile(EncryptSavedPassword(L"pw"), L"x"), 0);
    EXPECT_TRUE(RemoveGlobalUserRecord(L"x"));
    // Compares the whole file: the remaining entries keep their order and attributes.
    EXPECT_EQ(global(), R"(<ovikim><user name="y" lasttime="2"/><user name="X"/></ovikim>)");
    // Removing the entry and deleting the saved password are separate steps. A caller who wants
    // both gone has to call DeleteSavedPasswordFile too.
    EXPECT_TRUE(fs::exists(passwordFile(L"x"))) << "the password file is not touched";
}

// Each damaged file goes aside under a name of its own: a second damage
// never overwrites the first copy.
TEST_F(LoginRecordTest, DamagedFileIsKeptAsideNotLost)
{
    struct Case {
        const char* what;
        std::string content;
    };
    // The last content begins with a zero byte, so its length of 11 is given explicitly; without
    // it the string would end up empty.
    const Case cases[] = {
        {"cut short", "<ovikim><user name=\"a\" lasttime=\"1\"><infopath>/x</inf"},
        {"another root element", "<accounts><user name=\"a\" lasttime=\"1\"/></accounts>"},
        {"not XML at all", std::string("\x00\xff\xfe garbage", 11)},
    };
    std::vector<std::string> written;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(globalXml(), c.content);
        written.push_back(c.content);
        LoginUserRecord* r = GetLoginUserRecord();
        r->account = L"b";
        // The save succeeds on a damaged file by starting a new one, which then lists this account
        // alone.
        ASSERT_TRUE(SaveGlobalUserRecord());
        std::vector<std::wstring> list;
        ASSERT_TRUE(LoadGlobalUserList(list));
        EXPECT_EQ(list, std::vector<std::wstring>{L"b"});
    }
    // Folder entries come in no fixed order, so both lists are sorted before comparing. Equal
    // lists mean that all three contents were kept, byte for byte, in separate files.
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(app))
        if (entry.path().filename().string().rfind("global.xml.damaged-", 0) == 0)
            aside.push_back(ReadFile(entry.path()));
    std::sort(aside.begin(), aside.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(aside, written);
}

// What a save killed half-way left (this version's temporaries and the
// "<file>.tmp<pid>" of earlier ones) is gone once the files are read again;
// a temporary of a writer that still runs, and a file that only looks like
// a temporary, stay.
TEST_F(LoginRecordTest, LeftoversOfAKilledSaveAreRemovedAtTheNextRead)
{
    writeGlobal("<user name=\"a\" lasttime=\"1\" save_pass=\"1\"/>");
    WriteSavedPasswordFile(EncryptSavedPassword(L"pw"), L"a");
    const fs::path passwords = passwordFile(L"a").parent_path();
    const std::string dead = "999999999"; // above any pid the system hands out
    // The parent process is running and is not this one, so its id stands for another writer still
    // at work.
    const std::string alive = std::to_string(::getppid());
    // Both forms of temporary name for both files, all with the id of a process that does not
    // exist.
    const fs::path gone[] = {
        app / ("global.xml.tmp" + dead),
        app / ("global.xml.ovtmp." + dead + ".3"),
        passwordFile(L"a").string() + ".tmp" + dead,
        passwordFile(L"a").string() + ".ovtmp." + dead + ".0",
    };
    // The second name is also what the password file of an account called "b.tmp999999999" would
    // be, so deleting it by its ending could destroy a saved password.
    const fs::path kept[] = {
        app / ("global.xml.tmp" + alive),
        passwords / ("ovikim_private_key_pwd#b.tmp" + dead), // the account "b.tmp999999999" has no file
    };
    for (const fs::path& file : gone)
        WriteFile(file, "half");
    for (const fs::path& file : kept)
        WriteFile(file, "half");
    std::vector<std::wstring> list;
    // Two reads are made because there are two files: the list reads global.xml, and loading the
    // record also reads the password file of the account.
    ASSERT_TRUE(LoadGlobalUserList(list));
    ASSERT_NE(LoadGlobalUserRecord(L"a"), nullptr);
    // The real password file is intact after the clean-up around it.
    EXPECT_EQ(GetLoginUserRecord()->password, L"pw");
    for (const fs::path& file : gone)
        EXPECT_FALSE(fs::exists(file)) << file;
    for (const fs::path& file : kept)
        EXPECT_TRUE(fs::exists(file)) << file;
}

TEST_F(LoginRecordTest, FailedWriteReportsFailureAndLeavesNoTemporaryFile)
{
    platform::SetAppPath(platform::UTF82W((root.path() / "missing" / "folder").string() + "/"));
    LoginUserRecord* r = GetLoginUserRecord();
    r->account = L"a";
    // The folder does not exist and is not created by the save, so the write fails and the caller
    // is told.
    EXPECT_FALSE(SaveGlobalUserRecord());

    // A folder where the file should be: the rename fails, the old content stays.
    platform::SetAppPath(platform::UTF82W(app.string() + "/"));
    fs::create_directories(globalXml() / "inner");
    EXPECT_FALSE(SaveGlobalUserRecord());
    for (const auto& entry : fs::directory_iterator(app))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(LoginRecordTest, PasswordFileNamesStayInTheirFolder)
{
    const fs::path folder = platform::W2UTF8(platform::GetConfigDir());
    struct Case {
        std::wstring account;
        std::string fileName;
    };
    // A slash becomes %2F, so an account name cannot lead out of the folder. The percent sign is
    // encoded too, as %25; otherwise the accounts "a/b" and "a%2Fb" would share a file. Two dots
    // alone need no encoding, since the prefix makes them part of a longer name. Other characters
    // are encoded by their UTF-8 bytes: 张 becomes E5 BC A0.
    const Case cases[] = {
        {L"alice@example.org", "ovikim_private_key_pwd#alice@example.org"},
        {L"../../etc/passwd", "ovikim_private_key_pwd#..%2F..%2Fetc%2Fpasswd"},
        {L"a/b", "ovikim_private_key_pwd#a%2Fb"},
        {L"..", "ovikim_private_key_pwd#.."},
        {L"50%", "ovikim_private_key_pwd#50%25"},
        {L"张", "ovikim_private_key_pwd#%E5%BC%A0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        fs::path path = passwordFile(c.account);
        EXPECT_EQ(path.parent_path(), folder.parent_path());
        EXPECT_EQ(path.filename().string(), c.fileName);
        // Writing and reading back shows that the encoded name works as a real file and leads back
        // to the same account.
        ASSERT_EQ(WriteSavedPasswordFile(EncryptSavedPassword(L"pw"), c.account), 0);
        std::wstring password;
        EXPECT_EQ(ReadSavedPasswordFile(c.account, password), 0);
        EXPECT_EQ(password, L"pw");
    }
}

TEST_F(LoginRecordTest, PasswordLengthLimits)
{
    struct Case {
        const char* what;
        size_t length;
        int result;
    };
    const Case cases[] = {
        {"empty file", 0, 0},
        {"63 characters restore", 63, 0},
        {"64 characters fill the 128 bytes exactly", 64, 0},
        {"65 characters are more than a saved password can be", 65, 1},
        {"a long forged file", 600, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring password(c.length, L'p');
        // Writing accepts every length here, even 600; the limit is applied when the file is read.
        ASSERT_EQ(WriteSavedPasswordFile(EncryptSavedPassword(password), L"u"), 0);
        // Filled beforehand to show that a refused read clears the text, so a caller who ignores
        // the result does not go on with an old password.
        std::wstring read = L"stale";
        EXPECT_EQ(ReadSavedPasswordFile(L"u", read), c.result);
        EXPECT_EQ(read, c.result == 0 ? password : L"");
    }
    std::wstring read;
    EXPECT_EQ(ReadSavedPasswordFile(L"nobody", read), 1);
    // Deleting what is not there counts as success, while reading it in the line above is an
    // error.
    EXPECT_EQ(DeleteSavedPasswordFile(L"nobody"), 0);
}
