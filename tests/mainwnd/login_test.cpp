// The main window's sign-in, presence views and quitting against the
// scripted IM server, with the session installed as the program does: the
// auto-login of a saved account, a typed account trimmed and in small
// letters, the error table (523 ends the re-login, an unknown code shows
// nothing), the organisation switch, a sub id without a handler, the relay
// that cannot be reached, cancelling while connecting, the female tray
// icons, and the close request with and without its question.
#include "signed_in_fixture.h"

#include "mainwnd/close_question.h"
#include "mainwnd/main_login.h"
#include "mainwnd/main_session.h"
#include "mainwnd/ovikim_dlg.h"

#include "../client_app/app_support.h"

#include "app/login.h"
#include "app/user_app.h"
#include "controls/busy_progress.h"
#include "dialog/manager_dialog.h"
#include "imtest/sample_org.h"
#include "message/im_config.h"
#include "module/state_manager.h"
#include "orgview/user_orga_ctrl.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "testsupport/ports.h"
#include "trayext/varn.h"
#include "msgflow/lock_message.h"
#include "utility/imset.h"
#include "utility/login_record.h"
#include "utility/user_set.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <shared_mutex>

using namespace mwtest;
using imtest::Expect;
using imtest::SampleOrganisation;
using imtest::ScriptedServer;

namespace {

class MainLoginTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        std::string error;
        ASSERT_TRUE(org.Load(SampleOrganisation::DefaultFolder(), &error)) << error;
    }
    void TearDown() override
    {
        session.reset();
        ProgramFolderTest::TearDown();
    }

    // The window with the session, as the program makes it, on the server.
    COvikIMDlg& MakeWindow(ScriptedServer& server, mainwnd::StartupRequest request = {},
                           std::function<void(COvikIMDlg&)> beforeCreate = {})
    {
        WriteImset(server.port());
        CUserApp* app = CUserApp::Instance();
        if (CManagerDialog* dialogs = app->GetManagerDialog())
            CTipCloseDialog::Register(*dialogs);
        COvikIMDlg& made = CreateMainWindow(request, [&](COvikIMDlg& w) {
            w.login().services().endRun = [this] { ++runsEnded; };
            if (beforeCreate)
                beforeCreate(w);
        });
        mainwnd::MainSession::Services services;
        services.showError = [this](const mainwnd::LoginErrorBox& box) { shownErrors.push_back(box); };
        services.idle = [] { return int64_t(0); };
        services.replayDelay = [] {};
        session = std::make_unique<mainwnd::MainSession>(made, std::move(services));
        made.Window().show();
        Pump();
        return made;
    }
    COvikIMDlg& window() { return static_cast<COvikIMDlg&>(*m_window); }

    void SignInFromTheLoginView(const char* account, const char* password)
    {
        window().AccountEdit()->setText(QString::fromUtf8(account));
        window().PasswordEdit()->setText(QString::fromUtf8(password));
        ClickElement(*window().FrontEnd(), L"BtnLogin");
    }
    bool SignedIn()
    {
        return waitEvent("2011/0") && PumpUntil([] { return State() == 1; }) && waitOrganisation();
    }
    static int State() { return CUserApp::Existing()->GetStateManager()->CurrentState(); }
    bool Visible(const wchar_t* element) { return window().FrontEnd()->Element(element)->IsVisible(); }
    // Whether the window's timer runs (it is started again as it was).
    bool TimerRuns(uintptr_t id, uint32_t period)
    {
        if (!platform::KillTimer(window().GetSafeHwnd(), id))
            return false;
        platform::SetTimer(window().GetSafeHwnd(), id, period);
        return true;
    }

    // Answers the close question once it shows (its modal run is entered
    // from the message the click posted).
    void AnswerCloseQuestion(std::function<void(CTipCloseDialog&)> act)
    {
        answerer = std::make_unique<QTimer>();
        QTimer* timer = answerer.get();
        QObject::connect(timer, &QTimer::timeout, [timer, act] {
            auto* question = dynamic_cast<CTipCloseDialog*>(QApplication::activeModalWidget());
            if (!question || !question->isVisible())
                return;
            timer->stop();
            act(*question);
        });
        timer->start(5);
    }

    SampleOrganisation org;
    std::unique_ptr<QTimer> answerer;
    std::unique_ptr<mainwnd::MainSession> session;
    std::vector<mainwnd::LoginErrorBox> shownErrors;
    int runsEnded = 0;
};

TEST_F(MainLoginTest, ASavedAutoLoginAccountSignsInAtStartAndATypedOneIsTrimmed)
{
    ScriptedServer server;
    org.Install(server);
    {
        // dave (who holds neither group-chat nor system-message rights)
        // signed in before with both boxes set.
        LoginUserRecord* record = GetLoginUserRecord();
        *record = LoginUserRecord{};
        record->account = L"dave@example.org";
        record->password = L"dave-pw";
        record->savePassword = true;
        record->autoLogin = true;
        ASSERT_TRUE(SaveGlobalUserRecord());
        *record = LoginUserRecord{};
    }
    COvikIMDlg& w = MakeWindow(server);
    // No input: the start selected him and posted the sign-in.
    EXPECT_EQ(w.AccountEdit()->text(), QStringLiteral("dave@example.org"));
    ASSERT_TRUE(SignedIn()) << ::testing::PrintToString(events());
    EXPECT_EQ(w.FrontEnd()->GetSavePassword(), 1);
    EXPECT_EQ(w.FrontEnd()->GetAutoLogin(), 1);
    EXPECT_GE(m_relay.connections(), 1u) << "the tray's relay link (its password is empty, never null)";
    EXPECT_TRUE(w.login().LoginNote().empty());
    // The main view of a complete sign-in: tab texts, the organisation tab
    // (the sample server switches the structure on), the button row.
    CDUIMain& ui = *w.FrontEnd();
    ISkinElement* tabs = ui.Element(L"TabLeft");
    EXPECT_EQ(tabs->GetItem(100)->GetText(), mainwnd::kContactsTabText);
    EXPECT_EQ(tabs->GetItem(200)->GetText(), mainwnd::kStructureTabText);
    EXPECT_EQ(tabs->GetItem(800)->GetText(), mainwnd::kRecentTabText);
    EXPECT_TRUE(tabs->GetItem(200)->IsVisible());
    for (int hidden : {400, 500, 600, 700})
        EXPECT_FALSE(tabs->GetItem(hidden)->IsVisible()) << hidden;
    EXPECT_FALSE(w.BusyIndicator().isVisible()) << "gone once the organisation arrived";
    // Without muc or system-message rights: settings and vote follow the menu button.
    EXPECT_FALSE(Visible(L"BtnMainGroup"));
    EXPECT_FALSE(Visible(L"BtnMainSysMsg"));
    EXPECT_EQ(ui.Element(L"BtnMainSet")->GetRect()->GetLeft(), 34);
    EXPECT_EQ(ui.Element(L"BtnMainVote")->GetRect()->GetLeft(), 62);
    {
        std::shared_lock lock(SettingsMutex());
        EXPECT_EQ(w.Window().windowTitle().toStdWString(), CUserApp::Existing()->GetIMSet()->domain);
    }
    EXPECT_FALSE(w.Window().windowTitle().isEmpty());
    SaveScreenshot(w.Window(), "main_view_signed_in");

}

TEST_F(MainLoginTest, ATypedAccountSignsInTrimmedAndInSmallLettersAndIsRemembered)
{
    ScriptedServer server;
    org.Install(server);
    COvikIMDlg& w = MakeWindow(server);
    SignInFromTheLoginView("  ALICE ", "alice-pw");
    ASSERT_TRUE(SignedIn()) << ::testing::PrintToString(events());
    std::vector<std::string> users;
    for (const auto& stanza : server.received())
        if (stanza.root == "iq" && stanza.attr("method") == "auth")
            users.push_back(stanza.text("username"));
    EXPECT_EQ(users, std::vector<std::string>{"alice"});
    // The account is saved for the next start, without its password, under
    // the user id the server signed in.
    EXPECT_EQ(GetLoginUserRecord()->account, kAlice);
    EXPECT_EQ(w.Window().windowTitle().isEmpty(), false);
    std::vector<std::wstring> saved;
    ASSERT_TRUE(LoadGlobalUserList(saved));
    EXPECT_EQ(saved, std::vector<std::wstring>{kAlice});
    std::wstring kept;
    EXPECT_TRUE(ReadSavedPasswordFile(L"alice", kept) != 0 || kept.empty()) << "no saved password without the box";
    EXPECT_EQ(GetLoginUserRecord()->infoPath, platform::GetPersonalDir());
}

TEST_F(MainLoginTest, ALoginLinkSignsInOverTheRelayWithoutKeepingItsCredential)
{
    ScriptedServer server;
    org.Install(server);
    mainwnd::StartupRequest request;
    request.loginLink = true;
    // The program's link step: the link's account and credential, then the sign-in.
    MakeWindow(server, request, [](COvikIMDlg& w) {
        w.seams().loginLink = [](COvikIMDlg& window) {
            window.AccountEdit()->setText(QStringLiteral("alice"));
            window.PasswordEdit()->setText(QStringLiteral("link-credential"));
            window.seams().startLogin(window, L"alice", L"link-credential", 1);
        };
    });
    // The tray's relay link takes no password, so the link's sign-in goes on
    // to the server (whose link sign-in the core does not speak yet).
    EXPECT_GE(m_relay.connections(), 1u);
    ASSERT_TRUE(waitEvent("2002/" + std::to_string(LOGIN_ERROR_NOT_SENT))) << ::testing::PrintToString(events());
    EXPECT_TRUE(GetLoginUserRecord()->password.empty()) << "a link's credential is not kept for saving";
    EXPECT_EQ(GetLoginUserRecord()->account, L"alice");
}

TEST_F(MainLoginTest, TheErrorTableBoxesAndTheRelogin)
{
    struct Row {
        int code;
        const wchar_t* text;   // null: no box
    };
    const Row rows[] = {
        {100, L"服务器连接失败，请手动设置登录服务器：\r\n联机->设置->连接设置"},
        {101, L"网络错误 101"}, {103, L"网络错误 103"}, {104, L"网络错误 104"},
        {501, L"UID无效"}, {511, L"用户名或是密码无效"}, {512, L"验证用户失败"}, {513, L"验证用户失败"},
        {518, L"该用户不存在"}, {520, L"服务器错误"}, {525, L"没有登录权限"}, {777, nullptr},
    };
    ScriptedServer server;
    int refuseWith = 0;
    std::mutex codeMutex;
    server.on(Expect::Root("iq").Method("auth"), [&](ScriptedServer& s, const imtest::Stanza& stanza) {
        std::lock_guard lock(codeMutex);
        s.send("<iq method=\"auth\" type=\"error\" id=\"" + stanza.id() + "\"><error>" + std::to_string(refuseWith) +
               "</error></iq>");
    });
    COvikIMDlg& w = MakeWindow(server);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        {
            std::lock_guard lock(codeMutex);
            refuseWith = row.code;
        }
        shownErrors.clear();
        clearRecords();
        SignInFromTheLoginView("alice", "alice-pw");
        ASSERT_TRUE(waitEvent("2002/" + std::to_string(row.code))) << ::testing::PrintToString(events());
        ASSERT_TRUE(PumpUntil([] { return State() == -2; }));
        Pump();
        if (row.text) {
            ASSERT_EQ(shownErrors.size(), 1u);
            EXPECT_EQ(shownErrors[0].text, row.text);
            EXPECT_EQ(shownErrors[0].caption, L"提示");
            EXPECT_FALSE(shownErrors[0].systemModalWarning);
        } else {
            EXPECT_TRUE(shownErrors.empty()) << "an unknown code shows nothing";
        }
        EXPECT_TRUE(TimerRuns(mainwnd::kTimerRelogin, mainwnd::kReloginPeriodMs));
        EXPECT_TRUE(Visible(L"UifLoginMain")) << "the login view is back";
        EXPECT_TRUE(w.AccountEdit()->isVisible());
    }
    // Never online: timer 10 does not sign in again.
    const size_t auths = server.count(Expect::Root("iq").Method("auth"));
    session->OnTimer(mainwnd::kTimerRelogin);
    Pump();
    EXPECT_EQ(server.count(Expect::Root("iq").Method("auth")), auths);
}

TEST_F(MainLoginTest, AnotherSignInOfTheAccountEndsTheReloginThoughTimer10Runs)
{
    ScriptedServer server;
    org.Install(server);
    MakeWindow(server);
    SignInFromTheLoginView("alice", "alice-pw");
    ASSERT_TRUE(SignedIn());
    ASSERT_TRUE(session->WasOnline());
    // The server says the account signed in elsewhere.
    server.send("<error><error>523</error></error>");
    ASSERT_TRUE(waitEvent("2009/523")) << ::testing::PrintToString(events());
    ASSERT_TRUE(PumpUntil([] { return State() == 0; }));
    Pump();
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].text, L"此帐号在另一处登陆");
    EXPECT_EQ(shownErrors[0].caption, L"OvikIM");
    EXPECT_TRUE(shownErrors[0].systemModalWarning);
    EXPECT_FALSE(session->WasOnline());
    EXPECT_TRUE(TimerRuns(mainwnd::kTimerRelogin, mainwnd::kReloginPeriodMs));
    const size_t auths = server.count(Expect::Root("iq").Method("auth"));
    session->OnTimer(mainwnd::kTimerRelogin);
    Pump();
    EXPECT_EQ(State(), 0) << "no automatic re-login";
    EXPECT_EQ(server.count(Expect::Root("iq").Method("auth")), auths);
    EXPECT_TRUE(Visible(L"UifList")) << "offline keeps the main view";
}

TEST_F(MainLoginTest, StructureSwitchedOffHidesTheOrganisationTab)
{
    ScriptedServer server;
    // The configuration with the structure off, before the sample's rules.
    server.on(Expect::Root("iq").Method("imset"), [&](ScriptedServer& s, const imtest::Stanza& stanza) {
        std::string reply = org.ConfigReply(stanza.id());
        const std::string on = "<enabled_structure>yes</enabled_structure>";
        if (const size_t at = reply.find(on); at != std::string::npos)
            reply.replace(at, on.size(), "<enabled_structure>no</enabled_structure>");
        s.send(reply, stanza.connection);
    });
    org.Install(server);
    COvikIMDlg& w = MakeWindow(server);
    SignInFromTheLoginView("alice", "alice-pw");
    ASSERT_TRUE(waitEvent("2011/0")) << ::testing::PrintToString(events());
    ASSERT_TRUE(PumpUntil([] { return State() == 1; }));
    Pump();
    EXPECT_FALSE(w.FrontEnd()->Element(L"TabLeft")->GetItem(200)->IsVisible());
    EXPECT_FALSE(w.BusyIndicator().isVisible());
    EXPECT_EQ(server.count(Expect::Root("iq").Method("structure")), 0u);
    EXPECT_TRUE(Visible(L"UifList"));
}

TEST_F(MainLoginTest, TheBusyIndicatorShowsUntilTheOrganisationArrives)
{
    ScriptedServer server;
    // The structure is held back until the test sends it.
    std::string structureId;
    std::mutex idMutex;
    server.on(Expect::Root("iq").Method("structure"), [&](ScriptedServer&, const imtest::Stanza& stanza) {
        std::lock_guard lock(idMutex);
        if (structureId.empty())
            structureId = stanza.id();
    });
    org.Install(server);
    COvikIMDlg& w = MakeWindow(server);
    SignInFromTheLoginView("alice", "alice-pw");
    ASSERT_TRUE(waitEvent("2011/0")) << ::testing::PrintToString(events());
    Pump();
    // It sits in the organisation tree, so it shows with the tree's page.
    CKCBusyProgressCtrl& busy = w.BusyIndicator();
    ASSERT_NE(w.OrgTree(), nullptr);
    EXPECT_EQ(busy.parentWidget(), static_cast<QWidget*>(w.OrgTree()));
    EXPECT_EQ(busy.caption, mainwnd::kDownloadingText);
    EXPECT_FALSE(busy.isVisible()) << "the friends' page shows";
    CDUIMain& ui = *w.FrontEnd();
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(200)), Qt::LeftButton);
    Pump();
    EXPECT_TRUE(busy.isVisible());
    EXPECT_EQ(busy.geometry().topLeft(), QPoint(1, 0));
    SaveScreenshot(w.Window(), "main_view_downloading");
    std::string id;
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard lock(idMutex);
        id = structureId;
        return !id.empty();
    }));
    server.send(org.StructureReply(id));
    ASSERT_TRUE(waitOrganisation());
    Pump();
    EXPECT_FALSE(busy.isVisible());
}

TEST_F(MainLoginTest, ASubIdWithoutHandlerAnswersOne)
{
    ScriptedServer server;
    COvikIMDlg& w = MakeWindow(server);
    EXPECT_EQ(w.WindowProc(WM_APP_EVENT_LOCAL, 2050, 0), 1);
    EXPECT_EQ(w.WindowProc(WM_APP_EVENT_LOCAL, 2150, 0), 1);
    EXPECT_EQ(w.WindowProc(WM_APP_EVENT_LOCAL, EVENT_SUB_HISTORY_CLOSED, 0), 0);
    EXPECT_EQ(State(), -2);
    EXPECT_TRUE(Visible(L"UifLoginMain"));
}

TEST_F(MainLoginTest, AnUnreachableRelayIsToldInTheLoginView)
{
    ScriptedServer server;
    org.Install(server);
    // Nothing listens on the relay's port.
    std::ofstream(m_settings) << "[service]\ncommand_port=" << m_commandPort.port()
                              << "\n[relay]\nport=" << testsupport::FreePort() << "\n";
    platform::ReloadSettings();
    COvikIMDlg& w = MakeWindow(server);
    ASSERT_TRUE(w.controller().TrayEnabled());
    SignInFromTheLoginView("alice", "alice-pw");
    Pump();
    EXPECT_EQ(w.login().LoginNote(), mainwnd::kRelayUnreachableText);
    ISkinElement* note = w.FrontEnd()->Element(mainwnd::kLoginNoteElement);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->IsVisible());
    EXPECT_EQ(note->GetText(), mainwnd::kRelayUnreachableText);
    EXPECT_TRUE(Visible(L"UifLoginMain"));
    EXPECT_FALSE(Visible(L"UifNone"));
    EXPECT_EQ(State(), -2);
    EXPECT_TRUE(states().empty()) << "no sign-in without the relay";
    EXPECT_FALSE(server.isConnected());
    SaveScreenshot(w.Window(), "login_relay_unreachable");

    // Once it listens, the next attempt signs in and the note goes.
    WriteSettings();
    SignInFromTheLoginView("alice", "alice-pw");
    ASSERT_TRUE(SignedIn());
    EXPECT_TRUE(w.login().LoginNote().empty());
    EXPECT_FALSE(note->IsVisible());
}

TEST_F(MainLoginTest, AvailableWhileDisconnectedSignsInAndOfflineWhileConnectingCancels)
{
    // A server that never answers the sign-in keeps the client connecting.
    ScriptedServer silent;
    COvikIMDlg& w = MakeWindow(silent);
    w.AccountEdit()->setText(QStringLiteral("alice"));
    w.PasswordEdit()->setText(QStringLiteral("alice-pw"));
    w.WindowProc(mainmsg::kStatusChoice, 43, 0);
    ASSERT_TRUE(PumpUntil([] { return State() == -1; }));
    ASSERT_TRUE(PumpUntil([&] { return silent.isConnected(); }));
    Pump();
    EXPECT_TRUE(Visible(L"UifNone")) << "the signing-in panel";
    EXPECT_FALSE(w.AccountEdit()->isVisible());
    EXPECT_FALSE(w.PasswordEdit()->isVisible());
    SaveScreenshot(w.Window(), "login_connecting");

    w.WindowProc(mainmsg::kStatusChoice, 41, 0);
    ASSERT_TRUE(PumpUntil([] { return State() == -2; }));
    // The sign-in's connection is given up.
    EXPECT_TRUE(PumpUntil([&] { return !silent.isConnected(); }));
    Pump();
    EXPECT_TRUE(Visible(L"UifLoginMain"));
    EXPECT_FALSE(Visible(L"UifNone"));
    EXPECT_TRUE(w.AccountEdit()->isVisible());
    EXPECT_TRUE(w.PasswordEdit()->isVisible());

    // With a server that answers, "available" from the menu signs in fully.
    ScriptedServer server;
    org.Install(server);
    WriteImset(server.port());
    {
        std::unique_lock lock(SettingsMutex());
        CUserApp::Existing()->GetIMSet()->imserverport = std::to_wstring(server.port());
    }
    clearRecords();
    w.WindowProc(mainmsg::kStatusChoice, 1, 0);
    ASSERT_TRUE(SignedIn()) << ::testing::PrintToString(events());
    EXPECT_EQ(states().back(), 1);
}

TEST_F(MainLoginTest, AFemaleUserGetsTheFemaleTrayIcons)
{
    ScriptedServer server;
    org.Install(server);
    COvikIMDlg& w = MakeWindow(server);
    SignInFromTheLoginView("alice", "alice-pw");
    ASSERT_TRUE(SignedIn());
    {
        std::unique_lock lock(SettingsMutex());
        CUserApp::Existing()->GetUserSet()->gender = L"F";
    }
    ASSERT_NE(w.TipApp(), nullptr);
    const struct {
        int choice;
        int state;
        mainwnd::TrayIcon icon;
    } rows[] = {{2, 2, mainwnd::kIconBusyFemale}, {3, 3, mainwnd::kIconAwayFemale}, {1, 1, mainwnd::kIconOnlineFemale}};
    // Chosen as the status menu does: "away" turns automatic away off, so
    // the window's tick (the user at the keyboard) leaves it.
    for (const auto& row : rows) {
        w.FrontEnd()->OnStatusCommand(row.choice);
        ASSERT_TRUE(PumpUntil([&] { return !states().empty() && states().back() == row.state; })) << row.choice;
        Pump();
        EXPECT_EQ(w.CurrentIcon(), w.Icon(row.icon)) << row.choice;
        EXPECT_EQ(session->TrayText(), imtest::SampleId(L"alice")) << row.choice; // the id the server confirmed
    }
}

TEST_F(MainLoginTest, CloseHidesOrQuitsAsTheBitsAndTheQuestionSay)
{
    ScriptedServer server;
    org.Install(server);
    COvikIMDlg& w = MakeWindow(server);
    SignInFromTheLoginView("alice", "alice-pw");
    ASSERT_TRUE(SignedIn());
    CUserSet& settings = *CUserApp::Existing()->GetUserSet();
    const auto setBits = [&](bool ask, bool minimise) {
        std::unique_lock lock(SettingsMutex());
        settings.bShowTipClose = ask;
        settings.bCloseSetMin = minimise;
    };

    // No question, the minimise bit: to the tray, still signed in.
    setBits(false, true);
    ClickElement(*w.FrontEnd(), L"BtnClose");
    Pump();
    EXPECT_FALSE(w.Window().isVisible());
    EXPECT_EQ(State(), 1);
    EXPECT_EQ(runsEnded, 0);
    w.Window().show();
    Pump();

    // The question, cancelled: nothing happens.
    setBits(true, false);
    AnswerCloseQuestion([](CTipCloseDialog& question) { ClickElement(*question.FrontEnd(), L"BtnTipClose_Cancel"); });
    ClickElement(*w.FrontEnd(), L"BtnClose");
    ASSERT_TRUE(PumpUntil([&] { return !answerer->isActive(); }));
    Pump();
    EXPECT_TRUE(w.Window().isVisible());
    EXPECT_EQ(State(), 1);
    EXPECT_EQ(runsEnded, 0);

    // The question answered "end the program": unavailable, signed out, the run ends.
    AnswerCloseQuestion([](CTipCloseDialog& question) {
        ClickElement(*question.FrontEnd(), L"Radio_TipClose");
        ClickElement(*question.FrontEnd(), L"BtnTipClose_OK");
    });
    ClickElement(*w.FrontEnd(), L"BtnClose");
    ASSERT_TRUE(PumpUntil([&] { return runsEnded == 1; }));
    Pump();
    EXPECT_EQ(runsEnded, 1);
    EXPECT_FALSE(w.Window().isVisible());
    EXPECT_FALSE(settings.bCloseSetMin);
    EXPECT_LE(State(), 0);
    EXPECT_TRUE(PumpUntil([&] { return !server.isConnected(); })) << "the session ended";
}

TEST_F(MainLoginTest, CloseWhileSignedOutQuitsAtOnce)
{
    ScriptedServer server;
    COvikIMDlg& w = MakeWindow(server);
    AltF4Pressed = true;
    ClickElement(*w.FrontEnd(), L"BtnClose");
    Pump();
    EXPECT_EQ(runsEnded, 1);
    EXPECT_FALSE(w.Window().isVisible());
    EXPECT_FALSE(AltF4Pressed);
}

} // namespace
