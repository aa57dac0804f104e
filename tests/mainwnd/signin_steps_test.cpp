// What a sign-in through the program's own assembly does beside the session:
// the skin's status and overlay icons, the desktop's autostart entry, a
// login link's own sign-in and the chat it asks for, the stress-test
// program beside the client and the personal folder the login record names;
// the prompt for an empty login field, which starts no sign-in; and the
// notice of a missing service.
#include "signed_in_fixture.h"

#include "mainwnd/main_signin.h"

#include "app/login.h"
#include "app/user_app.h"
#include "module/state_manager.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/setting_pages.h"
#include "testsupport/fixtures.h"
#include "testsupport/message_box_watch.h"

#include <QIcon>
#include <QImage>
#include <QMessageBox>

#include <algorithm>
#include <csignal>
#include <fstream>

#include <sys/stat.h>

using namespace mwtest;

namespace {

class SignInStepsTest : public SignedInTest {
protected:
    // The server and its organisation, as SignIn has them, without signing in.
    void StartServer()
    {
        ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), nullptr));
        org.Install(server);
        WriteImset(server.port());
    }
    // A shell script named `name` in the program folder.
    void WriteProgram(const std::string& name, const std::string& body)
    {
        const auto path = m_folder / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
    }
    // alice's settings file as an earlier run left it, with the autostart
    // switch as given.
    static void SaveAliceSettings(bool autoRun)
    {
        ASSERT_TRUE(platform::CreateIMDirs(kAlice));
        CUserSet saved;
        saved.account = kAlice;
        saved.bAutoRun = autoRun;
        ASSERT_TRUE(saved.Save());
    }
};

TEST_F(SignInStepsTest, SignInLoadsTheSkinsIconsAndHandsTheOverlaysToTheFriendList)
{
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(resources.GetStatusIcon(i).isNull()) << "nothing loaded before a sign-in: " << i;
    ASSERT_TRUE(resources.GetBusyOverlayIcon().isNull());
    COvikIMDlg& window = SignIn();

    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(resources.GetStatusIcon(i).isNull()) << i;
    ASSERT_FALSE(resources.GetBusyOverlayIcon().isNull());
    ASSERT_FALSE(resources.GetAwayOverlayIcon().isNull());
    CFrindListCtrl* friends = window.FriendList();
    ASSERT_NE(friends, nullptr);
    // What the list draws over a busy or away contact's picture is the
    // skin's overlay, at 12 x 12.
    EXPECT_EQ(friends->busyOverlay().toImage(), resources.GetBusyOverlayIcon().pixmap(12, 12).toImage());
    EXPECT_EQ(friends->awayOverlay().toImage(), resources.GetAwayOverlayIcon().pixmap(12, 12).toImage());
    EXPECT_NE(friends->busyOverlay().toImage(), friends->awayOverlay().toImage());
}

TEST_F(SignInStepsTest, SignInRemovesTheAutostartEntryWhenTheSettingIsOff)
{
    SaveAliceSettings(false);
    const std::string entry = AutostartFilePath();
    ASSERT_NE(entry.find(std::getenv("OVIK_HOME")), std::string::npos) << "kept below OVIK_HOME: " << entry;
    ASSERT_TRUE(SetAutoRunAt({}, "/old/OvikIM", true, nullptr));
    ASSERT_TRUE(std::filesystem::exists(entry));
    SignIn();
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(SignInStepsTest, SignInWritesTheAutostartEntryWhenTheSettingIsOn)
{
    SaveAliceSettings(true);
    const std::string entry = AutostartFilePath();
    ASSERT_FALSE(std::filesystem::exists(entry));
    SignIn();
    EXPECT_EQ(testsupport::ReadFile(entry), AutostartEntryText(platform::CurrentExecutablePath()));
}

TEST_F(SignInStepsTest, ALoginLinksChatToContactOpensOnceTheUserHasSignedIn)
{
    StartServer();
    const std::wstring bob = imtest::SampleId(L"bob");
    // The service starts the client with a link that names the account but
    // does not sign in itself.
    program::ProgramOptions options;
    options.link = ParseClientCommandLine(L"ovikim://interface/login?uid=" + kAlice +
                                          L"&timestamp=1718000000&autologin=0&chattoid=" + bob);
    ASSERT_TRUE(options.link);
    COvikIMDlg& window = AssembleClient(std::move(options));
    EXPECT_EQ(window.AccountEdit()->text().toStdWString(), kAlice);
    EXPECT_TRUE(window.PasswordEdit()->text().isEmpty());
    EXPECT_EQ(Chat(bob), nullptr);

    // The user types the password: an ordinary sign-in, which completes.
    SignInAsAlice(window);
    CChatDialog* chat = Chat(bob);
    ASSERT_NE(chat, nullptr) << "the chat the link asked for";
    EXPECT_TRUE(chat->isVisible());
    EXPECT_TRUE(window.controller().TakeChatTo().empty()) << "asked for once";
    EXPECT_EQ(CUserApp::Existing()->GetStateManager()->ThirdText(), L"1718000000")
        << "the link's timestamp goes to the presence state machine";
}

// A link that signs in by itself starts the link's own sign-in, also though
// the version check before every sign-in lets it go only after the start-up
// step that read the link has ended: the client says it cannot sign in by a
// link and sends the server nothing, rather than the link's credential as a
// password that the server refuses; nor is that credential kept as the
// account's password. A password the user then types is an ordinary
// sign-in, which completes.
TEST_F(SignInStepsTest, ALinkThatSignsInByItselfStartsTheLinksOwnSignIn)
{
    StartServer();
    m_modalWatch.stop();
    testsupport::MessageBoxWatch boxes;
    program::ProgramOptions options;
    options.link = ParseClientCommandLine(L"ovikim://interface/login?uid=" + kAlice +
                                          L"&authid=link-credential&timestamp=1718000000&autologin=1");
    ASSERT_TRUE(options.link);
    COvikIMDlg& window = AssembleClient(std::move(options));
    const std::string notSent = "2002/" + std::to_string(LOGIN_ERROR_NOT_SENT);
    ASSERT_TRUE(waitEvent(notSent)) << ::testing::PrintToString(events());
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen().empty(); }));
    Pump();
    ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Seen().back().text.toStdString();
    const testsupport::MessageBoxWatch::Box& box = boxes.Seen().front();
    EXPECT_EQ(box.text, QStringLiteral("NOT IMPLEMENTED!!!!"));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(server.count(imtest::Expect::Root("iq").Method("auth")), 0u);
    EXPECT_EQ(window.AccountEdit()->text().toStdWString(), kAlice);
    EXPECT_EQ(CUserApp::Existing()->GetStateManager()->ThirdText(), L"1718000000");
    ASSERT_NE(GetLoginUserRecord(), nullptr);
    EXPECT_TRUE(GetLoginUserRecord()->password.empty()) << "the link's credential is no password to keep";

    SignInAsAlice(window);
    const std::vector<std::string> seen = events();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), notSent), 1) << ::testing::PrintToString(seen);
    EXPECT_EQ(server.count(imtest::Expect::Root("iq").Method("auth")), 1u);
    EXPECT_EQ(boxes.Seen().size(), 1u) << boxes.Seen().back().text.toStdString();
}

TEST_F(SignInStepsTest, TheStressTestProgramRunsWithSixArgumentsUntilTheMainWindowGoes)
{
    const auto argsFile = m_folder / "casmer-args";
    WriteProgram("Casmer", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + argsFile.string() +
                               "'; done\nexec sleep 600");
    COvikIMDlg& window = SignIn();
    ASSERT_TRUE(PumpUntil([&] {
        const std::string written = testsupport::ReadFile(argsFile);
        return std::count(written.begin(), written.end(), '\n') == 6;
    }));
    EXPECT_EQ(testsupport::ReadFile(argsFile), platform::W2UTF8(kAlice) + "\n127.0.0.1\n" +
                                                    std::to_string(server.port()) + "\n4\n60\n1\n");
    const pid_t pid = window.StressTestPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(platform::IsProcessAlive(pid));

    // The main window goes as the program's end takes it.
    m_assembly.reset();
    CloseWindows();
    EXPECT_FALSE(platform::IsProcessAlive(pid));
}

TEST_F(SignInStepsTest, WithoutTheStressTestProgramTheSignInGoesOn)
{
    COvikIMDlg& window = SignIn();
    EXPECT_EQ(window.StressTestPid(), -1);
    EXPECT_EQ(mainwnd::CurrentState(), mainwnd::kStateOnline);
}

TEST_F(SignInStepsTest, TheHistoryStoreOpensInTheFolderTheSavedRecordNames)
{
    // alice's record, saved by an earlier run with a personal folder she chose.
    const std::wstring chosen = platform::UTF82W((m_folder / "chosen" / "alice").string()) + L"/";
    LoginUserRecord* record = GetLoginUserRecord();
    ASSERT_NE(record, nullptr);
    record->account = kAlice;
    record->infoPath = chosen;
    ASSERT_TRUE(SaveGlobalUserRecord());
    *record = LoginUserRecord{};
    std::wstring none = L"stale";
    ASSERT_TRUE(GetLoginInfoPath(none));
    EXPECT_TRUE(none.empty());

    SignIn();
    std::wstring folder;
    ASSERT_TRUE(GetLoginInfoPath(folder));
    EXPECT_EQ(folder, chosen);
    EXPECT_TRUE(std::filesystem::exists(platform::W2UTF8(chosen + L"history.db")));
}

// An empty account or password field is told in a plain prompt: its text
// under "提示", an OK button and no icon; no sign-in starts.
TEST_F(SignInStepsTest, AnEmptyLoginFieldIsAPromptWithAnOkButtonAndNoIcon)
{
    COvikIMDlg& window = AssembleClient();
    window.Window().show();
    Pump();
    m_modalWatch.stop();
    testsupport::MessageBoxWatch boxes;
    const struct {
        const char* account;
        const char* password;
        const wchar_t* told;
    } cases[] = {{"", "alice-pw", mainwnd::kNoAccountText}, {"alice", "", mainwnd::kNoPasswordText}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        const size_t before = boxes.Seen().size();
        window.AccountEdit()->setText(QString::fromUtf8(c.account));
        window.PasswordEdit()->setText(QString::fromUtf8(c.password));
        ClickElement(*window.FrontEnd(), L"BtnLogin");
        ASSERT_TRUE(PumpUntil([&] { return boxes.Seen().size() > before; }));
        const testsupport::MessageBoxWatch::Box& box = boxes.Seen().back();
        EXPECT_EQ(box.text, QString::fromWCharArray(c.told));
        EXPECT_EQ(box.title, QStringLiteral("提示"));
        EXPECT_EQ(box.icon, QMessageBox::NoIcon);
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    Pump();
    EXPECT_EQ(boxes.Seen().size(), 2u);
    EXPECT_EQ(mainwnd::CurrentState(), mainwnd::kStateDisconnected) << "no sign-in started";
}

// The client's own notice of a service that is neither running nor beside
// the program, as the program shows it: a plain box with OK alone.
TEST_F(SignInStepsTest, AMissingServiceIsToldInAPlainBox)
{
    AssembleClient();
    m_modalWatch.stop();
    testsupport::MessageBoxWatch boxes;
    m_serviceLock->unlock();
    EXPECT_FALSE(StartBackgroundService());
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen().empty(); }));
    Pump();
    ASSERT_EQ(boxes.Seen().size(), 1u);
    const testsupport::MessageBoxWatch::Box& box = boxes.Seen().front();
    EXPECT_EQ(box.text, QStringLiteral("启动应用程序失败,关闭 ovikservice 后重试\n"));
    EXPECT_EQ(box.title, QStringLiteral("OvikIM"));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

} // namespace
