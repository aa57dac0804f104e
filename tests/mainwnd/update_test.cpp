// The update check and the auxiliary programs: the edition record, the swap
// helper started in the program folder, the updater's argument vector, and
// the update modes with the real worker against a loopback web server that
// offers a newer version with mode "yes", "force" or "no".
#include "mainwnd_fixture.h"

#include "mainwnd/main_update.h"
#include "mainwnd/ovikim_dlg.h"

#include "platform/folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "testsupport/fixtures.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace mwtest;
using mainwnd::MainUpdate;
using testsupport::PythonPeer;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Runs the command-line parsing, the rewriting of version.dat, the program starts and MainUpdate
// itself, each in throwaway folders. Shell scripts take the place of the started programs and
// write down what they received. For MainUpdate, Offer writes the document to be fetched, Make
// builds an object whose questions, warnings and starts land in the fixture's fields, and Requests
// counts the lines logged for fetches. Results come back through the event loop, so a case starts
// a check, pumps until a flag falls or a counter moves, and then reads the fields. Those fields
// outlive each MainUpdate, so a case that builds several clears them or compares with an earlier
// count.
std::string Folder(const TempDir& dir) { return dir.path().string() + "/"; }

// An executable shell script.
void WriteScript(const std::filesystem::path& path, const std::string& body)
{
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // Starting a script that is still open for writing would fail with "text file busy".
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
}

// Waits for a file a started program writes (it runs on its own).
bool WaitForLines(const std::filesystem::path& path, size_t lines)
{
    // Counts line ends instead of testing that the file exists, because the shell's redirection
    // creates it empty before any text arrives. A last line without its newline does not count
    // yet, so the caller never compares half-written text.
    return PumpUntil([&] {
        const std::string text = ReadFile(path);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
    });
}

} // namespace

TEST(MainUpdateEdition, EditionIsReadAfterTheQuotedProgram)
{
    const struct {
        const char* what;
        std::wstring raw;
        // nullopt means that no edition was named. StoreEdition answers false for such a line and
        // writes nothing.
        std::optional<std::wstring> edition;
    } cases[] = {
        {"two blanks, the marker, the word and a blank", L"\"C:\\Program Files\\OvikIM\\OvikIM.exe\"  edition = Pro ",
         L"Pro"},
        {"a program path on this system", L"\"/opt/ovikim/OvikIM\" edition = Standard", L"Standard"},
        {"the marker after other words", L"\"/opt/ovikim/OvikIM\" notray edition = Pro", L"Pro"},
        {"no marker", L"\"/opt/ovikim/OvikIM\" notray", std::nullopt},
        {"the marker without its blanks", L"\"/opt/ovikim/OvikIM\" edition=Pro", std::nullopt},
        {"the marker inside the program path", L"\"/opt/edition = x/OvikIM\"", std::nullopt},
        {"no quoted program", L"OvikIM edition = Pro", std::nullopt},
        {"an empty line", L"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mainwnd::EditionFromCommandLine(c.raw), c.edition) << c.what;
    // The first argument is put in quotes and the others follow bare after a blank. An edition
    // that arrived as one argument therefore comes out in the form EditionFromCommandLine reads,
    // with the marker after the closing quote.
    EXPECT_EQ(mainwnd::RawCommandLine({"/opt/ovikim/OvikIM", "edition = Pro"}), L"\"/opt/ovikim/OvikIM\" edition = Pro");
}

TEST(MainUpdateEdition, EditionGoesIntoVersionDatOfTheProgramFolder)
{
    TempDir dir;
    const std::wstring folder = platform::UTF82W(Folder(dir));
    // Tried before any version.dat exists, so that the file's absence afterwards proves nothing
    // was written.
    EXPECT_FALSE(mainwnd::StoreEdition(L"\"/opt/ovikim/OvikIM\" notray", folder));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "version.dat")) << "nothing named, nothing written";

    // The old file has no blanks around its equals signs, while the checks below look for "vs =
    // Pro" and "build = 12". They hold if the whole file is written anew with blanks; searching
    // for "Old" shows that the value was replaced and not added as a second entry.
    WriteFile(dir.path() / "version.dat", "[IMVersion]\nvs=Old\nbuild=12\n");
    ASSERT_TRUE(mainwnd::StoreEdition(L"\"C:\\OvikIM.exe\"  edition = Pro ", folder));
    const std::string written = ReadFile(dir.path() / "version.dat");
    EXPECT_NE(written.find("vs = Pro"), std::string::npos) << written;
    EXPECT_EQ(written.find("Old"), std::string::npos) << written;
    EXPECT_NE(written.find("build = 12"), std::string::npos) << "other keys stay: " << written;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "version.dat") << "no temporary left behind";
}

TEST(MainUpdatePrograms, SwapHelperRunsInTheProgramFolderOnlyWhenANewUpdaterWaits)
{
    TempDir program;
    TempDir elsewhere;
    const auto ran = program.path() / "swap-ran";
    // The script leaves two lines, its current folder and its number of arguments, which is why
    // the wait below asks for 2.
    WriteScript(program.path() / "Hollin", "pwd > '" + ran.string() + "'; printf '%s\\n' \"$#\" >> '" + ran.string() + "'");
    // A new updater in the current folder does not count: the program
    // folder is where the swap happens.
    const auto previous = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is set back once the script has
    // reported.
    std::filesystem::current_path(elsewhere.path());
    WriteFile(elsewhere.path() / "Ravlin", "new updater");
    // The helper script is already in the program folder, so the missing new updater is the one
    // reason left for false.
    EXPECT_FALSE(mainwnd::StartSwapHelper(Folder(program)));

    WriteFile(program.path() / "Ravlin", "new updater");
    EXPECT_TRUE(mainwnd::StartSwapHelper(Folder(program)));
    ASSERT_TRUE(WaitForLines(ran, 2));
    std::filesystem::current_path(previous);
    // A process sees its current folder with symbolic links resolved. The expected path is
    // resolved as well, or the two would differ wherever the temporary folder lies behind a link.
    EXPECT_EQ(ReadFile(ran), std::filesystem::canonical(program.path()).string() + "\n0\n")
        << "started in the program folder without arguments";

    // The script did not touch the waiting updater, which is still there: false now comes from the
    // missing helper alone.
    std::filesystem::remove(program.path() / "Hollin");
    EXPECT_FALSE(mainwnd::StartSwapHelper(Folder(program))) << "a missing swap program is no success";
}

TEST(MainUpdatePrograms, UpdaterGetsOneArgumentPerOption)
{
    TempDir program;
    // A shell would split this host at its blanks and run what follows the semicolon. Coming back
    // whole as one element of args, it shows that the value is passed on as plain text.
    WriteFile(program.path() / "imset.ini", "[IMSET]\nIMSERVER=im.example.org; rm -rf ~\nHTTPD_PORT=8080\n");
    const std::string dir = Folder(program);
    // The folder already ends in a slash and names are joined straight onto it, as in dir +
    // "update".
    const mainwnd::ProgramLaunch launch = mainwnd::UpdaterLaunch(dir, "OvikIM", "3.0.2.7265");
    EXPECT_EQ(launch.program, dir + "update");
    EXPECT_EQ(launch.args, (std::vector<std::string>{"--host=im.example.org; rm -rf ~", "--port=8080",
                                                     "--sdest=" + dir + "downloadpkg/", "--cpath=" + dir,
                                                     "--cname=OvikIM", "--version=3.0.2.7265"}));
    // Long values are cut at 128 characters.
    WriteFile(program.path() / "imset.ini", "[IMSET]\nIMSERVER=" + std::string(300, 'h') + "\n");
    const auto cut = mainwnd::UpdaterLaunch(dir, "OvikIM", "1");
    // The limit applies to the value and not to the option: 300 characters become 128, and with
    // the 7 of "--host=" the argument is 135 long.
    EXPECT_EQ(cut.args[0], "--host=" + std::string(128, 'h'));
    // A key missing from the file still yields its option, with an empty value, so the arguments
    // after it keep their positions.
    EXPECT_EQ(cut.args[1], "--port=");

    // The real start: the program folder's updater receives exactly these.
    WriteFile(program.path() / "imset.ini", "[IMSET]\nIMSERVER=im.example.org\nHTTPD_PORT=8080\n");
    const auto args = program.path() / "update-args";
    // The quoted "$@" keeps each argument whole, and each is appended as one line, so six lines
    // mean that all six arguments have been written.
    WriteScript(program.path() / "update", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + args.string() + "'; done");
    // StartUpdater takes no folder and works from this process-wide path. It is emptied again
    // before the first assertion, so a failure cannot leave later cases pointing at a deleted
    // folder.
    platform::SetAppPath(platform::UTF82W(dir));
    const pid_t pid = mainwnd::StartUpdater();
    platform::SetAppPath(L"");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForLines(args, 6));
    // The --cname value is the running executable's file name, which here is the test program's,
    // so it is worked out and not written as a constant.
    const std::string name = std::filesystem::path(platform::CurrentExecutablePath()).filename().string();
    EXPECT_EQ(ReadFile(args), "--host=im.example.org\n--port=8080\n--sdest=" + dir + "downloadpkg/\n--cpath=" + dir +
                                  "\n--cname=" + name + "\n--version=3.0.2.7265\n");
}

namespace {

// The loopback web server of the update check, offering `version` with `mode`.
class MainUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        server = std::make_unique<PythonPeer>(std::string(OVIK_SOURCE_DIR) + "/tests/client_settings/update_server.py",
                                              std::vector<std::string>{dir.path().string()});
        port = server->port();
    }
    void Offer(const std::string& mode, const std::string& version = "3.0.2.7300")
    {
        // Each call overwrites the same file, so one running server can give a different answer to
        // every check in a case.
        WriteFile(dir.path() / "im/update.xml", "<?xml version=\"1.0\"?><update><OvikIM-Client><list mode=\"" + mode +
                                                    "\"><item><version>" + version + "</version><url>http://dl/x.zip"
                                                    "</url></item></list></OvikIM-Client></update>");
    }
    std::unique_ptr<MainUpdate> Make()
    {
        MainUpdate::Services services;
        // The callbacks hold the fixture's address, so a MainUpdate must not outlive the fixture;
        // the cases keep theirs in local variables. The one answer field serves both the question
        // and the warning.
        services.ask = [this](const std::wstring& text, const std::wstring& caption) {
            asked.push_back(caption + L"|" + text);
            return answer;
        };
        services.warn = [this](const std::wstring& text, const std::wstring& caption) {
            warned.push_back(caption + L"|" + text);
            return answer;
        };
        // Counts the start and reports success without running a program.
        services.startUpdater = [this] {
            ++started;
            return true;
        };
        services.host = L"127.0.0.1";
        // After server.reset() the pointer is null and the remembered port is used, which nothing
        // serves any more.
        services.port = server ? server->port() : port;
        return std::make_unique<MainUpdate>(std::move(services));
    }
    size_t Requests() const
    {
        // The log grows through the whole case, so callers compare two counts and do not rely on
        // an absolute one.
        const std::string log = ReadFile(dir.path() / "requests.log");
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    }
    TempDir dir;
    std::unique_ptr<PythonPeer> server;
    std::vector<std::wstring> asked, warned;
    bool answer = true;
    int started = 0;
    uint16_t port = 0;   // the server's, still known once it is stopped
};

} // namespace

TEST_F(MainUpdateTest, ModesDecideBetweenAskingStartingAndNothing)
{
    const struct {
        const char* mode;
        bool answer;
        size_t asks;
        int starts;
    } cases[] = {
        {"yes", true, 1, 1},   // asked, Yes starts the update
        {"yes", false, 1, 0},  // asked, No leaves it
        {"force", true, 0, 1}, // started without asking
        {"no", true, 0, 0},    // never started
        {"later", true, 0, 0}, // an unknown mode is "no"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Offer(c.mode);
        asked.clear();
        started = 0;
        answer = c.answer;
        // A new object for each row, so that no check or prompt of the row before is still running
        // in it.
        auto update = Make();
        ASSERT_TRUE(update->CheckForUpdate());
        // Called before the event loop has run, so the first check cannot have delivered its
        // result yet.
        EXPECT_FALSE(update->CheckForUpdate()) << "one check at a time";
        // The result arrives on this thread through the event loop.
        ASSERT_TRUE(PumpUntil([&] { return !update->PromptRunning(); }));
        // The word is kept as it was sent. "later" stays "later", although it acts like "no".
        EXPECT_EQ(update->Modes().Mode(), platform::UTF82W(c.mode));
        EXPECT_EQ(asked.size(), c.asks);
        if (c.asks) {
            EXPECT_EQ(asked[0], std::wstring(mainwnd::kUpdateAskCaption) + L"|" + mainwnd::kUpdateAskText);
        }
        EXPECT_EQ(started, c.starts);
        EXPECT_TRUE(warned.empty());
        EXPECT_EQ(update->Modes().Timer17Checks(), std::string(c.mode) == "force");
    }

    // No newer version: nothing asked or started, the mode unchanged.
    Offer("force", "3.0.2.7265");
    asked.clear();
    started = 0;
    auto update = Make();
    const size_t before = Requests();
    ASSERT_TRUE(update->CheckForUpdate());
    ASSERT_TRUE(PumpUntil([&] { return !update->PromptRunning(); }));
    // The extra request proves that the check took place, so the silence comes from comparing the
    // versions.
    EXPECT_EQ(Requests(), before + 1);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(started, 0);
    EXPECT_EQ(update->Modes().Mode(), L"force");
}

TEST_F(MainUpdateTest, TheGateBeforeASignIn)
{
    // The first sign-in is held until the check answers; a newer version
    // warns and refuses the sign-in, OK starts the update.
    Offer("force");
    auto update = Make();
    // Both counters run on through the whole case, and the later steps expect totals: refused ends
    // at 2.
    int proceeded = 0, refused = 0;
    const auto signIn = [&] {
        return update->CheckForcedUpdate([&] { return ++proceeded > 0; }, [&] { ++refused; });
    };
    ASSERT_TRUE(signIn());
    EXPECT_TRUE(update->GateRunning());
    EXPECT_EQ(proceeded, 0) << "not before the check answered";
    ASSERT_TRUE(PumpUntil([&] { return refused == 1; }));
    EXPECT_EQ(proceeded, 0);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0], std::wstring(mainwnd::kUpdateForcedCaption) + L"|" + mainwnd::kUpdateForcedText);
    EXPECT_EQ(started, 1);
    // "force" keeps holding every sign-in; Cancel starts nothing.
    answer = false;
    // Cancel refuses the sign-in just as OK does; the answer decides no more than whether the
    // updater starts.
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(PumpUntil([&] { return refused == 2; }));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(proceeded, 0);

    // After a "yes" or "no" the gate does not ask the server at all.
    for (const char* mode : {"yes", "no"}) {
        SCOPED_TRACE(mode);
        Offer(mode);
        auto fresh = Make();
        // The gate goes by the mode a finished check has stored, so this check must complete
        // first. The answer is still false here, so the question asked for "yes" starts nothing.
        ASSERT_TRUE(fresh->CheckForUpdate());
        ASSERT_TRUE(PumpUntil([&] { return !fresh->PromptRunning(); }));
        ASSERT_EQ(fresh->Modes().Mode(), platform::UTF82W(mode));
        const size_t requests = Requests();
        const int before = proceeded;
        EXPECT_TRUE(fresh->CheckForcedUpdate([&] { return ++proceeded > 0; }, [&] { ++refused; }));
        // No events were pumped since the call, so the sign-in ran inside CheckForcedUpdate
        // itself.
        EXPECT_EQ(proceeded, before + 1) << "the sign-in went on at once";
        EXPECT_FALSE(fresh->GateRunning());
        // Gives a request queued by mistake the chance to go out before the log is counted.
        Pump();
        EXPECT_EQ(Requests(), requests) << "no check was made";
    }

    // No newer version, or no answer at all: the sign-in goes on.
    Offer("force", "3.0.2.7000");
    auto current = Make();
    int before = proceeded;
    ASSERT_TRUE(current->CheckForcedUpdate([&] { return ++proceeded > 0; }, [&] { ++refused; }));
    ASSERT_TRUE(PumpUntil([&] { return proceeded == before + 1; }));
    server.reset();   // nothing answers on its port now
    auto unreachable = Make();
    before = proceeded;
    ASSERT_TRUE(unreachable->CheckForcedUpdate([&] { return ++proceeded > 0; }, [&] { ++refused; }));
    ASSERT_TRUE(PumpUntil([&] { return proceeded == before + 1; }));
    EXPECT_EQ(refused, 2);
}

TEST_F(MainUpdateTest, TheWindowsSignInWaitsForTheGateAndCanBeCancelled)
{
    Offer("force", "3.0.2.7265");   // no newer version
    auto update = Make();
    COvikIMDlg window;
    std::vector<std::wstring> signIns;
    // Set before InstallSignInGate, which places the gate in front and calls this function once
    // the check lets the sign-in through. Set afterwards, it would replace the gate.
    window.seams().startLogin = [&](COvikIMDlg&, const std::wstring& account, const std::wstring& password, int status) {
        signIns.push_back(account + L"/" + password + L"/" + std::to_wstring(status));
        return true;
    };
    update->InstallSignInGate(window);
    // True means that the sign-in was taken on, not that it has begun: the list is still empty on
    // the next line.
    ASSERT_TRUE(window.seams().startLogin(window, L"alice", L"pw", 3));
    EXPECT_TRUE(signIns.empty());
    ASSERT_TRUE(PumpUntil([&] { return !signIns.empty(); }));
    EXPECT_EQ(signIns, std::vector<std::wstring>{L"alice/pw/3"});

    // A sign-in cancelled while the check runs does not start afterwards.
    signIns.clear();
    const size_t before = Requests();
    ASSERT_TRUE(window.seams().startLogin(window, L"bob", L"pw", 1));
    // Sent before any events are pumped, so the cancel is sure to arrive while the gate is
    // waiting.
    window.WindowProc(mainmsg::kCancelLogin, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !update->GateRunning(); }));
    Pump();
    // Shows that the second sign-in was checked as well, so the empty list is due to the cancel
    // and not to a check that was never made.
    EXPECT_GT(Requests(), before);
    EXPECT_TRUE(signIns.empty());
}
