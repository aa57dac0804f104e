// The client's start-up: the background service check, the migration
// program, the skin choice and the run of the main window.
#include "app_support.h"

#include "app/client_start.h"
#include "app/heap_give_back_timer.h"
#include "platform/process.h"
#include "utility/login_record.h"

#include "imtest/sample_org.h"
#include "imtest/scripted_server.h"
#include "testsupport/xvfb.h"
#include "testsupport/zip_bomb.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <sys/stat.h>
#include <poll.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>

#include <csignal>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace apptest;

namespace {

class StartupTest : public AppFixture {
protected:
    // An executable shell script in the program folder.
    void WriteProgram(const std::string& name, const std::string& body)
    {
        const auto path = m_folder / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
    }
};

// Runs `command` under sh and reads its output until `until` appears, the
// program ends or a minute passes; a program still running then gets SIGTERM
// and its remaining output is read to the end. Gives the output and the
// status waitpid reports.
std::pair<std::string, int> RunUntil(const std::string& command, const std::string& until)
{
    int out[2];
    if (::pipe(out) != 0)
        return {"pipe failed", -1};
    const pid_t child = ::fork();
    if (child < 0)
        return {"fork failed", -1};
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ended = false;
    while (output.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0)
            continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
            break;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
    // The stop goes to a program whose window thread waits for events in
    // its loop (seen twice in a row): a start still at work is not told to
    // stop in the middle, where its bound on taking a stop, not its own
    // quit, would end it on a slow machine.
    for (int idle = 0; !ended && idle < 2 && std::chrono::steady_clock::now() < deadline;) {
        std::ifstream wchan("/proc/" + std::to_string(child) + "/wchan");
        std::string waiting;
        std::getline(wchan, waiting);
        idle = waiting.find("poll") != std::string::npos ? idle + 1 : 0;
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                ended = true;
            else
                output.append(buffer, static_cast<size_t>(n));
        }
    }
    if (!ended)
        ::kill(child, SIGTERM);
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = -1;
    ::waitpid(child, &status, 0);
    return {output, status};
}

TEST_F(StartupTest, BackgroundServiceIsFoundStartedOrReported)
{
    // Running: its lock is held.
    EXPECT_TRUE(StartBackgroundService());
    EXPECT_TRUE(boxes().empty());

    // Neither running nor there: the message, and false.
    m_serviceLock->unlock();
    EXPECT_FALSE(StartBackgroundService());
    EXPECT_EQ(boxes(), std::vector<std::string>{"启动应用程序失败,关闭 ovikservice 后重试\n"});

    // There: started, without waiting for it.
    const auto marker = m_folder / "service-started";
    WriteProgram("ovikservice", "touch '" + marker.string() + "'");
    EXPECT_TRUE(StartBackgroundService());
    EXPECT_TRUE(PumpUntil([&] { return std::filesystem::exists(marker); }));
}

// The program itself, alone in a folder with no service beside it and none
// running: it says so in a message box, once on standard error and in its
// log; stopped while the box waits, it ends with 1.
TEST_F(StartupTest, ProgramWithoutItsServiceSaysSoOnceAndEndsWithOne)
{
    const std::filesystem::path folder = m_folder / "alone";
    std::filesystem::create_directories(folder / "home" / "run");
    std::filesystem::copy_file(std::string(std::getenv("OVIK_BIN_DIR")) + "/OvikIM", folder / "OvikIM");
    const std::string command = "cd '" + folder.string() + "' && exec env OVIK_HOME='" + (folder / "home").string() +
                                "' XDG_RUNTIME_DIR='" + (folder / "home" / "run").string() +
                                "' QT_QPA_PLATFORM=offscreen ./OvikIM </dev/null 2>&1";
    // The program says why in a message box that waits for the user; a stop
    // signal then ends the start as closing the box does.
    const std::string text = "启动应用程序失败,关闭 ovikservice 后重试";
    const auto [output, status] = RunUntil(command, text);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const size_t first = output.find(text);
    ASSERT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.find(text, first + 1), std::string::npos) << "said twice:\n" << output;
    std::string logged;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "home"))
        if (entry.is_regular_file() && entry.path().filename().string().rfind("OvikIM", 0) == 0)
            logged += ReadFile(entry.path().string());
    EXPECT_NE(logged.find(text), std::string::npos) << "not in the client's log";
}

// Signing in with no IM server configured says why, where the file is
// looked for, instead of only going from "connecting" to "disconnected".
TEST_F(StartupTest, SignInWithoutAConfiguredServerSaysWhy)
{
    const std::filesystem::path folder = m_folder / "noserver";
    std::filesystem::create_directories(folder / "home" / "run");
    std::filesystem::permissions(folder / "home" / "run", std::filesystem::perms::owner_all);
    std::filesystem::copy_file(std::string(std::getenv("OVIK_BIN_DIR")) + "/OvikIM", folder / "OvikIM");
    // A stand-in service that starts and ends at once, and the skin files.
    std::ofstream(folder / "ovikservice") << "#!/bin/sh\nexit 0\n";
    ::chmod((folder / "ovikservice").c_str(), 0700);
    for (const char* shipped : {"skin", "res"})
        std::filesystem::create_directory_symlink(std::string(std::getenv("OVIK_BIN_DIR")) + "/" + shipped,
                                                  folder / shipped);
    // The password comes from a file, so that the shell becomes the program
    // (a pipe would leave the program in a child of the shell).
    std::ofstream(folder / "password") << "secret\n";
    const std::string command = "cd '" + folder.string() + "' && exec env OVIK_HOME='" + (folder / "home").string() +
                                "' XDG_RUNTIME_DIR='" + (folder / "home" / "run").string() +
                                "' QT_QPA_PLATFORM=offscreen ./OvikIM --login alice@example.org 'edition = Pro' "
                                "<password 2>&1";
    // The program stays after the sign-in has ended (until it is told to
    // end); read until it is disconnected, then end it.
    const std::string output = RunUntil(command, "presence -2").first;
    EXPECT_NE(output.find("no IM server is configured"), std::string::npos) << output;
    EXPECT_NE(output.find((folder / "imset.ini").string()), std::string::npos) << output;
    EXPECT_NE(output.find("presence -2 (disconnected)"), std::string::npos) << output;
    // The edition word of the command line is recorded in the program folder.
    EXPECT_NE(ReadFile((folder / "version.dat").string()).find("vs = Pro"), std::string::npos);
}

// A skin image package whose images are each within their cap but far too
// large in all: the program refuses it before unpacking anything, says so,
// and starts on its built-in images (it then quits cleanly when told to).
TEST_F(StartupTest, ProgramRefusesAnOversizedSkinPackageAndStartsOnTheBuiltInSkin)
{
    const std::filesystem::path folder = m_folder / "bigskin";
    MakeClientProgramFolder(folder);
    std::filesystem::create_directories(folder / "skin");
    const std::string bin = std::getenv("OVIK_BIN_DIR");
    std::filesystem::create_symlink(bin + "/skin/OvikIm.dui", folder / "skin" / "OvikIm.dui");
    // 192 images declared at 16 MiB each: about 3 GB in all. (Only the
    // declared sizes matter to the check; the package holds a byte each.)
    std::vector<testsupport::BombEntry> images;
    for (int i = 0; i < 192; ++i)
        images.push_back({"image" + std::to_string(i) + ".png", 1, 16u << 20});
    testsupport::WriteZipBomb((folder / "skin" / "BlueIce.skn").string(), images);

    const std::string command = "cd '" + folder.string() + "' && exec env OVIK_HOME='" + (folder / "home").string() +
                                "' XDG_RUNTIME_DIR='" + (folder / "home" / "run").string() +
                                "' QT_QPA_PLATFORM=offscreen ./OvikIM </dev/null 2>&1";
    const auto [output, status] = RunUntil(command, "已改用内置皮肤");
    EXPECT_NE(output.find((folder / "skin" / "BlueIce.skn").string() + ": 界面皮肤图片包过大"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("the skin files cannot be opened"), std::string::npos) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the start went on and quit when told to\n" << output;
}

// The client signed in on an X display of its own; the display is killed
// under it. The client ends with 0 and the sanitizers have nothing to say:
// its teardown runs in the order of a quit, not from the static destructors.
TEST_F(StartupTest, ProgramEndsCleanlyWhenItsDisplayGoesAway)
{
    auto display = std::make_unique<testsupport::PrivateDisplay>();
    if (display->name().empty())
        GTEST_SKIP() << "no Xvfb here";
    // The organisation outlives the server, whose threads call into it.
    imtest::SampleOrganisation org;
    imtest::ScriptedServer server;
    std::string error;
    ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), &error)) << error;
    org.Install(server);

    const std::filesystem::path folder = m_folder / "display";
    MakeClientProgramFolder(folder);
    const std::string bin = std::getenv("OVIK_BIN_DIR");
    std::filesystem::create_directory_symlink(bin + "/skin", folder / "skin");
    std::ofstream(folder / "imset.ini") << "[IMSET]\nimserver=127.0.0.1\nimserverport=" << server.port() << "\n";
    std::ofstream(folder / "password") << "alice-pw\n";

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string command = "cd '" + folder.string() + "' && exec env OVIK_HOME='" + (folder / "home").string() +
                                "' XDG_RUNTIME_DIR='" + (folder / "home" / "run").string() + "' DISPLAY='" +
                                display->name() + "' QT_QPA_PLATFORM=xcb ./OvikIM --login alice@example.org notray <password 2>&1";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string output;
    // Reads until `until` is in the output or the program closes it.
    auto readUntil = [&](const std::string& until) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        char buffer[4096];
        while ((until.empty() || output.find(until) == std::string::npos) &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd ready{out[0], POLLIN, 0};
            if (::poll(&ready, 1, 1000) <= 0)
                continue;
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                return false;
            output.append(buffer, static_cast<size_t>(n));
        }
        return until.empty() || output.find(until) != std::string::npos;
    };
    const bool signedIn = readUntil("sign-in complete");
    EXPECT_TRUE(signedIn) << output;
    display.reset(); // the X server ends
    EXPECT_FALSE(readUntil("")) << "the program closed its output";
    ::close(out[0]);
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        ::poll(nullptr, 0, 10);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the program still ran after the display went away";
    }
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    for (const char* report : {"runtime error", "AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer"})
        EXPECT_EQ(output.find(report), std::string::npos) << output;
}

TEST_F(StartupTest, UpgradeProgramGetsSeparateArgumentsAndReportsItsCode)
{
    EXPECT_EQ(RunUpgradeProgram(L"/a/application.db", L"/a/history.db", L"alice"), -1) << "no program";

    const auto argsFile = m_folder / "args";
    WriteProgram("upgrade", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + argsFile.string() + "'; done\nexit 3");
    // An account with blanks, quotes and shell characters stays one argument.
    EXPECT_EQ(RunUpgradeProgram(L"/a b/application.db", L"/a b/history.db", L"al \"ice\"; rm -rf x"), 3);
    EXPECT_EQ(ReadFile(argsFile.string()),
              "-s\n/a b/application.db\n-d\n/a b/history.db\n-u\nal \"ice\"; rm -rf x\n");
}

TEST_F(StartupTest, SkinOfTheLastAccountOrTheDefault)
{
    ASSERT_TRUE(CreateLoginUserRecord());
    std::filesystem::remove(platform::W2UTF8(GlobalXmlPath()));
    EXPECT_EQ(CClientStartup::ChooseSkinIndex(), kDefaultSkinIndex);
    EXPECT_EQ(GetLoginUserRecord()->skinIndex, kDefaultSkinIndex);

    struct Row {
        int stored;
        int chosen;
    };
    for (const Row row : {Row{0, kDefaultSkinIndex}, Row{7, 7}}) {
        SCOPED_TRACE(row.stored);
        ASSERT_TRUE(CreateLoginUserRecord());
        LoginUserRecord* record = GetLoginUserRecord();
        record->account = L"carol";
        record->skinIndex = row.stored;
        ASSERT_TRUE(SaveGlobalUserRecord());
        ASSERT_TRUE(CreateLoginUserRecord());
        EXPECT_EQ(CClientStartup::ChooseSkinIndex(), row.chosen);
    }
}

TEST_F(StartupTest, MainWindowRunsThroughTheDialogManager)
{
    WriteImset(1);
    CClientStartup startup;
    int runs = 0;
    std::wstring key;
    platform::WindowHandle handle = 0;
    const bool ran = startup.InitInstance([] { return new CMainWindowCore(); },
                                          [&](CMainWindowCore& window) {
                                              ++runs;
                                              key = window.GetKey();
                                              handle = window.GetSafeHwnd();
                                              EXPECT_EQ(CUserApp::Existing()->MainWindow(), handle);
                                          });
    EXPECT_TRUE(ran);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(key, kMainWindowKey);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(CUserApp::Existing()->GetSkinRes()->CurrentSkin(), kDefaultSkinIndex);
    startup.ExitInstance();
    EXPECT_EQ(CUserApp::Existing(), nullptr);
    EXPECT_FALSE(platform::IsWindow(handle));
}

// A service that is not running but can be started: the window runs, and
// the service starts only once the first window has painted, so that its
// start does not compete with the client's own.
// The running client left alone runs no timer of its own that repeats; the
// heap's give-back waits for the user's input or a closed window, and one
// look stands for a whole burst of them.
TEST_F(StartupTest, ARunningClientLeftAloneRunsNoRepeatingTimer)
{
    WriteImset(1);
    CClientStartup startup;
    std::vector<QString> repeating;
    int armedBefore = -1, armedAfterBurst = -1;
    const bool ran = startup.InitInstance([] { return new CMainWindowCore(); },
                                          [&](CMainWindowCore&) {
                                              QCoreApplication::processEvents();
                                              auto active = [] {
                                                  std::vector<QTimer*> timers;
                                                  for (QTimer* timer :
                                                       QCoreApplication::instance()->findChildren<QTimer*>())
                                                      if (timer->isActive())
                                                          timers.push_back(timer);
                                                  return timers;
                                              };
                                              for (QTimer* timer : active())
                                                  if (!timer->isSingleShot())
                                                      repeating.push_back(timer->parent()->metaObject()->className());
                                              armedBefore = int(active().size());
                                              QObject window;
                                              for (QEvent::Type type : {QEvent::KeyRelease, QEvent::Close, QEvent::Close}) {
                                                  QEvent event(type);
                                                  QCoreApplication::sendEvent(&window, &event);
                                              }
                                              const auto after = active();
                                              armedAfterBurst = int(after.size());
                                              for (QTimer* timer : after)
                                                  EXPECT_TRUE(timer->isSingleShot());
                                          });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(repeating.empty()) << repeating.front().toStdString();
    EXPECT_EQ(armedAfterBurst, armedBefore + 1) << "one look for the burst";
    startup.ExitInstance();
}

// The armed look gives the heap back once the user has been away long
// enough, waits the rest while the user is not, and then runs no timer.
TEST(HeapGiveBackTimerTest, TheLookWaitsForTheUserToBeAwayThenGivesBackOnce)
{
    int64_t idle = 0;
    std::atomic<int> givenBack{0};
    HeapGiveBack::Hooks hooks;
    hooks.idleMilliseconds = [&] { return idle; };
    hooks.unusedBytes = [] { return HeapGiveBack::kUnusedBytes; };
    hooks.giveBack = [&] { ++givenBack; };
    {
        HeapGiveBackTimer timer(App(), hooks);
        EXPECT_FALSE(timer.Armed()) << "nothing happened yet";
        QObject window;
        QEvent close(QEvent::Close);
        QCoreApplication::sendEvent(&window, &close);
        EXPECT_TRUE(timer.Armed());

        idle = HeapGiveBack::kIdleMilliseconds / 2;
        timer.Look();
        EXPECT_TRUE(timer.Armed()) << "the user was here: the rest is waited";
        EXPECT_EQ(givenBack.load(), 0);

        idle = HeapGiveBack::kIdleMilliseconds;
        timer.Look();
        EXPECT_FALSE(timer.Armed());
    }
    EXPECT_EQ(givenBack.load(), 1);
}

TEST_F(StartupTest, ServiceStartsOnceTheFirstWindowHasPainted)
{
    WriteImset(1);
    m_serviceLock->unlock();
    const auto marker = m_folder / "service-started";
    WriteProgram("ovikservice", "touch '" + marker.string() + "'");
    CClientStartup startup;
    bool startedBeforePaint = true, startedAfterPaint = false;
    const bool ran = startup.InitInstance([] { return new CMainWindowCore(); },
                                          [&](CMainWindowCore&) {
                                              QCoreApplication::processEvents();
                                              startedBeforePaint = std::filesystem::exists(marker);
                                              QObject window;
                                              QEvent paint(QEvent::Paint);
                                              QCoreApplication::sendEvent(&window, &paint);
                                              startedAfterPaint =
                                                  PumpUntil([&] { return std::filesystem::exists(marker); });
                                          });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(startedBeforePaint);
    EXPECT_TRUE(startedAfterPaint);
    EXPECT_TRUE(boxes().empty());
    startup.ExitInstance();
}

TEST_F(StartupTest, NoServiceNoWindow)
{
    m_serviceLock->unlock();
    CClientStartup startup;
    int runs = 0;
    EXPECT_FALSE(startup.InitInstance([] { return new CMainWindowCore(); }, [&](CMainWindowCore&) { ++runs; }));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(CUserApp::Existing(), nullptr);
    startup.ExitInstance();
}

} // namespace

namespace {

TEST_F(StartupTest, AltF4ReachesTheMainWindowWithItsFlag)
{
    CUserApp* app = MakeApp();
    bool closeAsked = false;
    bool fromAltF4 = false;
    CMainWindowCore::Observer observer;
    observer.closeRequested = [&](bool altF4) {
        closeAsked = true;
        fromAltF4 = altF4;
    };
    m_window->AddObserver(std::move(observer));
    (void)app;

    EXPECT_FALSE(ProcessMessageFilter(WM_SYSKEYDOWN_CODE, VK_F4_CODE, false)) << "F4 without Alt";
    EXPECT_FALSE(ProcessMessageFilter(WM_SYSKEYDOWN_CODE, 0x74, true)) << "Alt+F5";
    EXPECT_FALSE(AltF4Pressed);
    EXPECT_TRUE(ProcessMessageFilter(WM_SYSKEYDOWN_CODE, VK_F4_CODE, true));
    EXPECT_TRUE(AltF4Pressed) << "set before the key is handled";
    ASSERT_TRUE(PumpUntil([&] { return closeAsked; }));
    EXPECT_TRUE(fromAltF4);
    EXPECT_FALSE(AltF4Pressed) << "read and cleared by the main window";
}

} // namespace

namespace {

TEST_F(StartupTest, StressTestProgramGetsSixSeparateArguments)
{
    WriteImset(5222, "im.example.org");
    CUserApp* app = MakeApp();
    EXPECT_FALSE(m_window->StartStressTestProgram()) << "nobody signed in";
    ASSERT_EQ(app->Login(L"al ice;$(x)", L"pw", 1, L"", false), 0);
    EXPECT_FALSE(m_window->StartStressTestProgram()) << "no program";

    const auto argsFile = m_folder / "casmer-args";
    WriteProgram("Casmer", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + argsFile.string() + "'; done");
    ASSERT_TRUE(m_window->StartStressTestProgram());
    // The program runs on its own; wait for its six lines.
    ASSERT_TRUE(PumpUntil([&] {
        const std::string written = ReadFile(argsFile.string());
        return std::count(written.begin(), written.end(), '\n') == 6;
    }));
    EXPECT_EQ(ReadFile(argsFile.string()), "al ice;$(x)\nim.example.org\n5222\n4\n60\n1\n");
    EXPECT_TRUE(m_window->EndStressTest());

    // Ending it ends this window's child only, not another program of the
    // same name.
    WriteProgram("Casmer", "exec sleep 60");
    const pid_t other = platform::SpawnProcess((m_folder / "Casmer").string(), {});
    ASSERT_GT(other, 0);
    ASSERT_TRUE(m_window->StartStressTestProgram());
    const pid_t ours = m_window->StressTestPid();
    ASSERT_GT(ours, 0);
    EXPECT_TRUE(m_window->EndStressTest());
    EXPECT_FALSE(platform::IsProcessAlive(ours));
    EXPECT_TRUE(platform::IsProcessAlive(other));
    ::kill(other, SIGKILL);
    platform::WaitProcess(other);
}

// A stress-test program this client may no longer end (here: the client
// runs as another user for the moment, the program as root) is reported in
// a box and kept, so a later try ends it.
TEST_F(StartupTest, AStressTestThatCannotBeEndedIsReported)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    WriteImset(5222, "im.example.org");
    CUserApp* app = MakeApp();
    ASSERT_EQ(app->Login(L"alice", L"pw", 1, L"", false), 0);
    WriteProgram("Casmer", "exec sleep 60");
    ASSERT_TRUE(m_window->StartStressTestProgram());
    const pid_t pid = m_window->StressTestPid();
    ASSERT_GT(pid, 0);
    clearRecords();

    // The saved id stays root, so the test can come back.
    ASSERT_EQ(::setresuid(65534, 65534, 0), 0);
    const bool ended = m_window->EndStressTest();
    ASSERT_EQ(::setresuid(0, 0, 0), 0);
    EXPECT_FALSE(ended);
    EXPECT_EQ(boxes(), std::vector<std::string>{"无法终止指定的进程！"});
    EXPECT_TRUE(platform::IsProcessAlive(pid));
    EXPECT_EQ(m_window->StressTestPid(), pid);

    clearRecords();
    EXPECT_TRUE(m_window->EndStressTest());
    EXPECT_FALSE(platform::IsProcessAlive(pid));
    EXPECT_TRUE(boxes().empty());
}

TEST(StressTestArguments, OnlyDecimalValuesStartTheProgram)
{
    EXPECT_EQ(StressTestArguments("alice", "im", "5222", "10", "60", "1"),
              (std::vector<std::string>{"alice", "im", "5222", "10", "60", "1"}));
    EXPECT_FALSE(StressTestArguments("alice", "im", "5222", "10; reboot", "60", "1"));
    EXPECT_FALSE(StressTestArguments("alice", "im", "5222", "10", "-1", "1"));
    EXPECT_FALSE(StressTestArguments("alice", "im", "5222", "10", "60", ""));
    EXPECT_FALSE(StressTestArguments("alice", "im", "x", "10", "60", "1"));
    EXPECT_FALSE(StressTestArguments("", "im", "5222", "10", "60", "1"));
}

} // namespace

namespace {

TEST(ClientCommandLine, LoginLinkKeysAreRead)
{
    const auto link = ParseClientCommandLine(
        L"ovikim://interface/login?host=10.0.0.5&port=5222&uid=alice&authid=abc=&timestamp=17&autologin=1"
        L"&chattoid=bob&extra=1&broken");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->host, L"10.0.0.5");
    EXPECT_EQ(link->port, L"5222");
    EXPECT_EQ(link->uid, L"alice");
    EXPECT_EQ(link->authid, L"abc=") << "only the first '=' separates";
    EXPECT_EQ(link->timestamp, L"17");
    EXPECT_EQ(link->autologin, L"1");
    EXPECT_EQ(link->chattoid, L"bob");
    EXPECT_FALSE(ParseClientCommandLine(L"notray"));
    EXPECT_TRUE(ParseClientCommandLine(L"interface/login?"));
}

} // namespace

namespace {

// An old database without its new form is migrated first; a failed
// migration abandons the sign-in.
TEST_F(StartupTest, SignInMigratesTheOldDatabaseFirst)
{
    WriteImset(1);
    CUserApp* app = MakeApp();
    ASSERT_TRUE(platform::CreateIMDirs(L"alice"));
    const std::string personal = platform::W2UTF8(platform::GetPersonalDir());
    std::ofstream(personal + "application.db") << "old";
    WriteProgram("upgrade", "exit 1");
    EXPECT_FALSE(m_window->StartSignIn(L"alice", L"alice-pw", 1));
    EXPECT_EQ(app->GetStateManager()->CurrentState(), -2) << "nothing was asked of the state machine";

    WriteProgram("upgrade", "touch \"$4\"");
    EXPECT_TRUE(m_window->StartSignIn(L"alice", L"alice-pw", 1));
    EXPECT_TRUE(std::filesystem::exists(personal + "history.db"));
}

} // namespace
