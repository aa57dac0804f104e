// The main window's session against the scripted IM server: presence from
// the menu with the tray text, automatic away from an injected idle time,
// the lock that a lost connection does not lift, the wrong and the right
// unlock password, and the error box of a lost connection.
#include "signed_in_fixture.h"

#include "mainwnd/main_hotkeys.h"
#include "mainwnd/main_session.h"
#include "mainwnd/ovikim_dlg.h"

#include "../client_app/app_support.h"

#include "app/user_app.h"
#include "imtest/sample_org.h"
#include "message/im_config.h"
#include "module/state_manager.h"
#include "msgflow/lock_message.h"
#include "faces/screenshot_view.h"
#include "controls/hotkey_list.h"
#include "utility/imset.h"
#include "utility/login_record.h"

#include "event/client_log.h"
#include "platform/log.h"

#include <QAbstractButton>
#include <QTest>

#include <fstream>
#include <iterator>
#include <shared_mutex>

using namespace mwtest;
using mainwnd::kEmptySignature;
using imtest::SampleOrganisation;
using imtest::ScriptedServer;

namespace {

class MainSessionTest : public ProgramFolderTest {
protected:
    void TearDown() override
    {
        session.reset();
        ProgramFolderTest::TearDown();
    }

    // The window signed in as alice with the session installed.
    COvikIMDlg& SignedIn(ScriptedServer& server, const char* signingInShot = nullptr)
    {
        WriteImset(server.port());
        COvikIMDlg& window = CreateMainWindow();
        mainwnd::MainSession::Services services;
        services.showError = [this](const mainwnd::LoginErrorBox& box) { errors.push_back(box.text); };
        services.idle = [this] { return idleMs; };
        services.replayDelay = [] {};
        session = std::make_unique<mainwnd::MainSession>(window, std::move(services));
        session->autoAway().SetClock(clock);
        if (beforeLogin)
            beforeLogin(window);
        SignInAsAlice(window, [&] {
            if (signingInShot) {
                Pump();
                EXPECT_TRUE(window.FrontEnd()->Element(L"UifNone")->IsVisible()) << "the signing-in panel";
                SaveScreenshot(window.Window(), signingInShot);
            }
        });
        return window;
    }
    static int State() { return CUserApp::Existing()->GetStateManager()->CurrentState(); }
    bool WaitCurrent(int state)
    {
        return PumpUntil([&] { return State() == state && !states().empty() && states().back() == state; });
    }

    std::unique_ptr<mainwnd::MainSession> session;
    std::vector<std::wstring> errors;
    int64_t idleMs = 0;
    // The time since the sign-in also bounds the idle time.
    platform::ManualClock clock;
    // More parts installed on the window before it signs in.
    std::function<void(COvikIMDlg&)> beforeLogin;
};

TEST_F(MainSessionTest, PresenceFromTheMenuAndAutomaticAway)
{
    SampleOrganisation org;
    ScriptedServer server;
    std::string error;
    ASSERT_TRUE(org.Load(SampleOrganisation::DefaultFolder(), &error)) << error;
    org.Install(server);
    COvikIMDlg& window = SignedIn(server, "login_signing_in");
    CDUIMain& ui = *window.FrontEnd();
    ASSERT_EQ(State(), 1);
    SaveScreenshot(window.Window(), "presence_online");

    const struct {
        int choice;
        int state;
        const wchar_t* word;
        const char* shot;
    } menu[] = {{44, 2, L" - 忙碌", "presence_busy"}, {45, 3, L" - 离开", "presence_away"},
                {43, 1, L" - 联机", "presence_online_again"}, {41, 0, L" - 离线", "presence_offline"}};
    // Chosen from the main menu as a click does: "away" also turns automatic
    // away off (and "available" on), so the window's once-a-second tick,
    // with the user at the keyboard, must leave the chosen state alone.
    for (const auto& m : menu) {
        ui.OnMainMenuCommand(m.choice);
        ASSERT_TRUE(WaitCurrent(m.state)) << m.choice;
        session->OnTimer(mainwnd::kTimerAutoAway);
        EXPECT_EQ(CUserApp::Existing()->GetStateManager()->RequestedState(), m.state) << m.choice;
        Pump();
        EXPECT_TRUE(ui.Element(L"BtnUserName")->GetText().ends_with(m.word)) << m.choice;
        EXPECT_EQ(session->TrayText(), m.state == 0 ? std::wstring(L"离线") : kAlice) << m.choice;
        EXPECT_TRUE(ui.Element(L"UifList")->IsVisible()) << "offline keeps the main view";
        SaveScreenshot(window.Window(), m.shot);
    }
    // From offline the menu's "available" opens the session again.
    ui.OnMainMenuCommand(43);
    ASSERT_TRUE(WaitCurrent(1));
    EXPECT_TRUE(session->WasOnline());

    // Signatures: a text, then an empty one (the placeholder shows, the
    // empty mood is still sent), then the unchanged placeholder (nothing).
    const auto moodPresences = [&] {
        std::vector<std::string> found;
        for (const auto& stanza : server.received())
            // The mood presence has no status (the state machine's have one).
            if (stanza.xml.starts_with("<presence") && stanza.xml.find("<mood") != std::string::npos &&
                stanza.xml.find("<status") == std::string::npos)
                found.push_back(stanza.xml);
        return found;
    };
    const struct {
        const char* typed;
        const wchar_t* shown;
        const char* mood;   // null: nothing sent
    } signatures[] = {{"晴天", L"晴天", "<mood>晴天</mood>"}, {"", kEmptySignature, "<mood/>"},
                      {"<设置签名，分享心情>", kEmptySignature, nullptr}};
    for (const auto& sig : signatures) {
        const size_t before = moodPresences().size();
        window.WindowProc(mainmsg::kSignatureEditor, 0, 5);
        ASSERT_TRUE(window.SignatureEdit()->isVisible());
        window.SignatureEdit()->setText(QString::fromUtf8(sig.typed));
        window.WindowProc(mainmsg::kSignatureEditor, 0, 0);
        EXPECT_FALSE(window.SignatureEdit()->isVisible());
        EXPECT_EQ(ui.GetSignature(), sig.shown) << sig.typed;
        if (sig.mood) {
            ASSERT_TRUE(PumpUntil([&] { return moodPresences().size() == before + 1; })) << sig.typed;
            const std::string sent = moodPresences().back();
            EXPECT_NE(sent.find(sig.mood), std::string::npos) << sent;
            EXPECT_EQ(sent.find("type="), std::string::npos) << sent;
            EXPECT_NE(sent.find("<vcard><name>"), std::string::npos) << sent;
        } else {
            Pump();
            EXPECT_EQ(moodPresences().size(), before) << "the placeholder sends nothing";
        }
    }

    // Idle time 300 s: the auto-away tick moves to away once the input is
    // older, and back on the next tick after input.
    {
        std::unique_lock lock(SettingsMutex());
        CUserApp::Existing()->GetIMSet()->idletime = L"300";
    }
    clock.advance(3'600'000);
    idleMs = 299'000;
    session->OnTimer(mainwnd::kTimerAutoAway);
    Pump();
    EXPECT_EQ(State(), 1);
    idleMs = 360'000;
    session->OnTimer(mainwnd::kTimerAutoAway);
    ASSERT_TRUE(WaitCurrent(3));
    idleMs = 200;
    session->OnTimer(mainwnd::kTimerAutoAway);
    ASSERT_TRUE(WaitCurrent(1));
    // Away chosen by hand turns the switch off: input does not undo it.
    ui.OnStatusCommand(3);
    ASSERT_TRUE(WaitCurrent(3));
    session->OnTimer(mainwnd::kTimerAutoAway);
    Pump();
    EXPECT_EQ(State(), 3);
    window.SignOut();
}

TEST_F(MainSessionTest, ALostConnectionKeepsTheClientLockedUntilTheRightPassword)
{
    SampleOrganisation org;
    ScriptedServer server;
    std::string error;
    ASSERT_TRUE(org.Load(SampleOrganisation::DefaultFolder(), &error)) << error;
    org.Install(server);
    COvikIMDlg& window = SignedIn(server);
    CDUIMain& ui = *window.FrontEnd();
    // Locked while the organisation page shows.
    ISkinElement* tabs = ui.Element(L"TabLeft");
    QTest::mouseClick(ElementWidget(ui, tabs->GetItem(200)), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return window.CurrentPage() == 200; }));
    ui.OnStatusCommand(5);
    Pump();
    ASSERT_TRUE(ui.Element(L"UifChage")->IsVisible());
    EXPECT_TRUE(CUserApp::Existing()->m_locked.load());
    EXPECT_EQ(session->TrayText(), L"已锁定");
    ASSERT_NE(session->LockBuffer(), nullptr);

    // The network goes (an orderly close: code 0, outside the error table,
    // so no box): the state falls, the lock stays, and the log says so.
    const int level = platform::GetLevel();
    platform::SetLevel(3);
    const std::string logPath = platform::LogFilePath(ClientLog());
    server.drop();
    ASSERT_TRUE(PumpUntil([&] { return State() <= 0; }));
    Pump();
    platform::SetLevel(level);
    EXPECT_EQ(events().back(), "2099/0");
    {
        std::ifstream in(logPath);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find("OnHandleNetError wp=2099 lp=0"), std::string::npos) << logPath;
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(ui.Element(L"UifChage")->IsVisible()) << "a lost connection must not open a locked client";
    EXPECT_FALSE(ui.Element(L"UifLogin")->IsVisible());
    EXPECT_FALSE(ui.Element(L"UifList")->IsVisible());
    EXPECT_TRUE(window.controller().Locked());
    EXPECT_TRUE(CUserApp::Existing()->m_locked.load());

    ClickElement(ui, L"StaLock");
    Pump();
    window.UnlockEdit()->setText(QStringLiteral("wrong"));
    ClickElement(ui, L"BtnCipherTure");
    Pump();
    EXPECT_TRUE(ui.Element(L"UifChage")->IsVisible());
    EXPECT_TRUE(ui.Element(L"Static1")->IsVisible()) << "the wrong-password note";
    EXPECT_TRUE(CUserApp::Existing()->m_locked.load());
    SaveScreenshot(window.Window(), "lock_wrong_password");
    // Asking for the password box again (Enter outside the box) takes the
    // note away.
    QTest::keyClick(&window.Window(), Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return !ui.Element(L"Static1")->IsVisible(); })) << "the note stays after a new prompt";
    EXPECT_TRUE(window.UnlockEdit()->isVisible());

    window.UnlockEdit()->setText(QStringLiteral("alice-pw"));
    ClickElement(ui, L"BtnCipherTure");
    Pump();
    EXPECT_FALSE(ui.Element(L"UifChage")->IsVisible());
    EXPECT_FALSE(window.controller().Locked());
    EXPECT_FALSE(CUserApp::Existing()->m_locked.load());
    // The client opens on its first tab, the contacts.
    EXPECT_EQ(window.CurrentPage(), 100);
    auto* first = qobject_cast<QAbstractButton*>(ElementWidget(ui, tabs->GetItem(100)));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isChecked());
    EXPECT_TRUE(window.FriendList()->isVisible());
    session->LockBuffer()->WaitIdle();
    window.SignOut();
}

// A login error that ends the session (the account signed in elsewhere)
// shows its box and takes the client offline; the lock view stays over
// everything and only the right password lifts it.
TEST_F(MainSessionTest, LockSurvivesErrorsAndLiftsOnlyWithThePassword)
{
    SampleOrganisation org;
    ScriptedServer server;
    std::string error;
    ASSERT_TRUE(org.Load(SampleOrganisation::DefaultFolder(), &error)) << error;
    org.Install(server);
    COvikIMDlg& window = SignedIn(server);
    CDUIMain& ui = *window.FrontEnd();
    ui.OnStatusCommand(5);
    Pump();
    ASSERT_TRUE(ui.Element(L"UifChage")->IsVisible());
    ASSERT_TRUE(window.controller().Locked());

    server.send("<error><error>523</error></error>");
    ASSERT_TRUE(PumpUntil([&] { return State() == 0; }));
    Pump();
    EXPECT_EQ(errors, std::vector<std::wstring>{L"此帐号在另一处登陆"});
    EXPECT_TRUE(ui.Element(L"UifChage")->IsVisible()) << "a login error must not open a locked client";
    EXPECT_FALSE(ui.Element(L"UifLogin")->IsVisible());
    EXPECT_FALSE(ui.Element(L"UifList")->IsVisible());
    EXPECT_TRUE(window.controller().Locked());
    EXPECT_TRUE(CUserApp::Existing()->m_locked.load());
    EXPECT_EQ(session->TrayText(), L"已锁定");

    ClickElement(ui, L"StaLock");
    Pump();
    for (const char* refused : {"", "alice-pw "}) {
        window.UnlockEdit()->setText(QString::fromUtf8(refused));
        ClickElement(ui, L"BtnCipherTure");
        Pump();
        EXPECT_TRUE(window.controller().Locked()) << "'" << refused << "'";
        EXPECT_TRUE(ui.Element(L"UifChage")->IsVisible()) << "'" << refused << "'";
    }
    window.UnlockEdit()->setText(QStringLiteral("alice-pw"));
    ClickElement(ui, L"BtnCipherTure");
    Pump();
    EXPECT_FALSE(window.controller().Locked());
    EXPECT_FALSE(ui.Element(L"UifChage")->IsVisible());
    EXPECT_FALSE(CUserApp::Existing()->m_locked.load());
    session->LockBuffer()->WaitIdle();
    window.SignOut();
}

// Records the hot keys registered; refuses none.
class RecordingRegistrar : public hotkey::IHotKeyRegistrar {
public:
    bool RegisterHotKey(int id, int vk) override
    {
        calls.push_back("+" + std::to_string(id) + ":" + std::to_string(vk));
        return true;
    }
    void UnregisterHotKey(int id) override { calls.push_back("-" + std::to_string(id)); }
    std::vector<std::string> calls;
};

class NoScreen : public faces::ScreenSource {
public:
    bool Available() const override { return false; }
    QImage Grab() override { return {}; }
};

TEST_F(MainSessionTest, HotKeysFollowTheLoginAndTheLockViewNamesTheUnlockKey)
{
    SampleOrganisation org;
    ScriptedServer server;
    std::string error;
    ASSERT_TRUE(org.Load(SampleOrganisation::DefaultFolder(), &error)) << error;
    org.Install(server);
    RecordingRegistrar registrar;
    NoScreen screen;
    std::unique_ptr<mainwnd::MainHotKeys> hotKeys;
    beforeLogin = [&](COvikIMDlg& w) {
        mainwnd::MainHotKeys::Services services;
        services.registrar = &registrar;
        services.screen = &screen;
        hotKeys = std::make_unique<mainwnd::MainHotKeys>(w, services);
    };
    COvikIMDlg& window = SignedIn(server);
    // The user settings' keys at the login: B, D and X by default.
    EXPECT_EQ(registrar.calls,
              (std::vector<std::string>{"-1001", "+1001:66", "-1002", "+1002:68", "-1003", "+1003:88"}));
    EXPECT_TRUE(hotkey::HotKeyRegistered(1002));

    CDUIMain& ui = *window.FrontEnd();
    ui.OnStatusCommand(5);
    Pump();
    ASSERT_TRUE(window.controller().Locked());
    EXPECT_EQ(ui.Element(L"Stalock_key")->GetText(), L"按组合键Ctrl + Alt + I解锁");
    SaveScreenshot(window.Window(), "lock_unlock_key_hint");
    window.UnlockEdit()->setText(QStringLiteral("alice-pw"));
    ClickElement(ui, L"StaLock");
    Pump();
    window.UnlockEdit()->setText(QStringLiteral("alice-pw"));
    ClickElement(ui, L"BtnCipherTure");
    Pump();
    ASSERT_FALSE(window.controller().Locked());
    session->LockBuffer()->WaitIdle();

    // The connection goes: the keys are given back until the next login.
    registrar.calls.clear();
    server.drop();
    ASSERT_TRUE(PumpUntil([&] { return !registrar.calls.empty(); })) << State();
    EXPECT_EQ(registrar.calls, (std::vector<std::string>{"-1001", "-1002", "-1003"}));
    EXPECT_FALSE(hotkey::HotKeyRegistered(1001));
    window.SignOut();
    hotKeys.reset();
}

} // namespace
