// Sign-in, connection and the tray menu of the client as the program puts it
// together: a refused server is said in the login view; a sign-in from the
// command line waits for the background service it started before it gives
// up on the local relay; the display's idle time before the sign-in does not
// turn the fresh sign-in away; a dropped connection draws the friends
// offline at once; a connection cut on the way shows its box above the
// main window and signs in again while the box is still open; the tray
// menu's entries do what they say; a message box is wide enough for its
// title.
#include "signed_in_fixture.h"

#include "mainwnd/dui_main.h"
#include "mainwnd/main_login.h"
#include "mainwnd/main_session.h"
#include "mainwnd/main_timers.h"
#include "mainwnd/ovikim_dlg.h"
#include "mainwnd/tray_dock.h"
#include "program/message_box_fit.h"

#include "../client_app/app_support.h"

#include "app/user_app.h"
#include "directory/friend_list.h"
#include "friendlist/frind_list_ctrl.h"
#include "module/state_manager.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/winmsg.h"
#include "testsupport/ports.h"
#include "testsupport/waits.h"
#include "utility/imset.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <csignal>
#include <fstream>
#include <thread>

using namespace mwtest;

namespace {

int State()
{
    CUserApp* app = CUserApp::Existing();
    return app ? app->GetStateManager()->CurrentState() : -2;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

class ConnectionTest : public SignedInTest {
protected:
    void TearDown() override
    {
        // Only a stand-in that keeps running is ended (by its own id).
        if (ServiceStarted() > 0 && m_serviceKeepsRunning)
            ::kill(m_servicePid.load(), SIGKILL);
        SignedInTest::TearDown();
    }

    // The client assembled as `OvikIM --login alice` makes it: the sign-in
    // starts while the main window is created.
    COvikIMDlg& AssembleSigningIn()
    {
        EXPECT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), nullptr));
        org.Install(server);
        WriteImset(server.port());
        CUserApp::Instance();
        program::ProgramOptions options;
        options.printEvents = false;
        options.account = kAlice;
        options.password = L"alice-pw";
        m_assembly = std::make_unique<program::ClientAssembly>(std::move(options));
        COvikIMDlg* raw = m_assembly->MakeMainWindow();
        m_window.reset(raw);
        raw->AddObserver(RecordingObserver());
        EXPECT_EQ(raw->CreateWnd(), 0);
        m_assembly->Assemble(*raw);
        return *raw;
    }

    // A stand-in for the background service program in the program folder:
    // it says its process id through a FIFO, then runs the given shell
    // line. `started` runs on a thread of its own once it has said it.
    void InstallServiceProgram(const std::string& line, std::function<void()> started = {})
    {
        const std::filesystem::path program = m_folder / "ovikservice";
        const std::string fifo = (m_folder / "service.fifo").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::ofstream(program) << "#!/bin/sh\necho $$ > '" << fifo << "'\n" << line << "\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        // The service is not running: the client starts it.
        m_serviceLock->unlock();
        m_serviceSide = std::thread([this, fifo, started = std::move(started)] {
            // Opened for writing too, so that the reader sees no end of file
            // before the stand-in has written.
            platform::UniqueFd in(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
            std::string text;
            while (in && text.find('\n') == std::string::npos &&
                   platform::PollFd(in.get(), POLLIN, testsupport::kSafetyWait) > 0) {
                char buffer[32];
                const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
                if (n <= 0)
                    break;
                text.append(buffer, static_cast<size_t>(n));
            }
            if (text.find('\n') != std::string::npos) {
                m_servicePid.store(std::stoi(text));
                if (started)
                    started();
            }
            m_serviceSideDone.store(true);
        });
    }
    // The stand-in's process id once it has said it (0 when it did not);
    // the client runs meanwhile (its sign-in starts the service).
    pid_t ServiceStarted()
    {
        if (m_serviceSide.joinable()) {
            PumpUntil([this] { return m_serviceSideDone.load(); });
            m_serviceSide.join();
        }
        return m_servicePid.load();
    }

    std::thread m_serviceSide;
    std::atomic<pid_t> m_servicePid{0};
    std::atomic<bool> m_serviceSideDone{false};
    bool m_serviceKeepsRunning = false;
    std::vector<platform::UniqueFd> m_relayConnections;

    mainwnd::MainSession& session() { return *m_assembly->Session(); }
};

TEST_F(ConnectionTest, ARefusedServerIsSaidInTheLoginView)
{
    // Nothing listens where imset.ini points.
    WriteImset(testsupport::FreePort());
    COvikIMDlg& window = AssembleClient();
    window.Window().show();
    Pump();
    window.AccountEdit()->setText(QString::fromStdWString(kAlice));
    window.PasswordEdit()->setText(QStringLiteral("alice-pw"));
    ClickElement(*window.FrontEnd(), L"BtnLogin");
    ASSERT_TRUE(waitEvent("2099/111")) << ::testing::PrintToString(events());
    ASSERT_TRUE(PumpUntil([] { return State() == -2; }));
    Pump();
    CDUIMain& ui = *window.FrontEnd();
    EXPECT_TRUE(ui.Element(L"UifLoginMain")->IsVisible());
    ISkinElement* note = ui.Element(mainwnd::kLoginNoteElement);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->IsVisible());
    EXPECT_EQ(note->GetText(), L"其他错误 [111]");
    SaveScreenshot(window.Window(), "login_server_refused");

    // The next sign-in starts without the old word.
    WriteImset(server.port());
    ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), nullptr));
    org.Install(server);
    {
        std::unique_lock lock(SettingsMutex());
        CUserApp::Existing()->GetIMSet()->Load();
    }
    ClickElement(ui, L"BtnLogin");
    EXPECT_TRUE(waitEvent("2011/0")) << ::testing::PrintToString(events());
    EXPECT_TRUE(window.login().LoginNote().empty());
    EXPECT_FALSE(note->IsVisible());
}

TEST_F(ConnectionTest, ACommandLineSignInWaitsForTheServiceItStarted)
{
    // The relay's port is taken but refuses until the "service" listens on
    // it, which it does only once the client has started the service.
    platform::UniqueFd relay(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(relay.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const uint16_t relayPort = platform::LocalPort(relay.get());
    std::ofstream(m_settings) << "[service]\ncommand_port=" << m_commandPort.port() << "\n[relay]\nport=" << relayPort
                              << "\n";
    platform::ReloadSettings();
    std::atomic<int> accepted{0};
    std::thread relaySide;
    m_serviceKeepsRunning = true;
    InstallServiceProgram("exec sleep 600", [&] {
        // Only the started service's relay listens, and only from now on.
        ::listen(relay.get(), 4);
        relaySide = std::thread([&] {
            for (;;) {
                const int fd = ::accept4(relay.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                accepted.fetch_add(1);
                m_relayConnections.emplace_back(fd);
            }
        });
    });
    COvikIMDlg& window = AssembleSigningIn();
    EXPECT_GT(ServiceStarted(), 0) << "the sign-in starts the service";
    const bool signedIn = waitEvent("2011/0");
    ::shutdown(relay.get(), SHUT_RDWR);
    if (relaySide.joinable())
        relaySide.join();
    ASSERT_TRUE(signedIn) << ::testing::PrintToString(events()) << window.login().LoginNote().size();
    EXPECT_GE(accepted.load(), 1) << "the tray linked to the relay of the started service";
    EXPECT_TRUE(window.login().LoginNote().empty());
}

// `OvikIM --login alice`: the bare name the login view takes signs in from
// the command line too, and the account keeps one entry in global.xml,
// under the user id the server signed in, whichever form earlier starts
// remembered.
TEST_F(ConnectionTest, ABareAccountOnTheCommandLineSignsInAndKeepsOneEntry)
{
    // The user id's entry has a received-files folder of its own.
    const std::wstring received = platform::UTF82W((m_folder / "received").string()) + L"/";
    LoginUserRecord* record = GetLoginUserRecord();
    for (const std::wstring& account : {kAlice, std::wstring(L"alice")}) {
        *record = LoginUserRecord{};
        record->account = account;
        if (account == kAlice)
            record->fileTransPath = received;
        ASSERT_TRUE(SaveGlobalUserRecord());
    }
    *record = LoginUserRecord{};
    EXPECT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), nullptr));
    org.Install(server);
    WriteImset(server.port());
    program::ProgramOptions options;
    options.account = L"alice";
    options.password = L"alice-pw";
    AssembleClient(std::move(options));
    ASSERT_TRUE(waitEvent("2011/0")) << ::testing::PrintToString(events());
    ASSERT_TRUE(PumpUntil([] { return State() == 1; }));
    std::vector<std::wstring> saved;
    EXPECT_TRUE(PumpUntil([&] { return LoadGlobalUserList(saved) && saved == std::vector<std::wstring>{kAlice}; }))
        << ::testing::PrintToString(saved);
    EXPECT_EQ(GetLoginUserRecord()->account, kAlice);
    EXPECT_EQ(GetLoginUserRecord()->fileTransPath, received) << "the entry's own folder stays";
    EXPECT_EQ(LoadGlobalUserRecord(kAlice)->fileTransPath, received);
}

TEST_F(ConnectionTest, AStartedServiceThatEndsIsNotWaitedForAndTheLoginViewSaysSo)
{
    std::ofstream(m_settings) << "[service]\ncommand_port=" << m_commandPort.port()
                              << "\n[relay]\nport=" << testsupport::FreePort() << "\n";
    platform::ReloadSettings();
    InstallServiceProgram("exit 3");
    COvikIMDlg& window = AssembleSigningIn();
    EXPECT_GT(ServiceStarted(), 0);
    Pump();
    EXPECT_EQ(window.login().LoginNote(), mainwnd::kRelayUnreachableText);
    EXPECT_EQ(State(), -2);
    EXPECT_FALSE(server.isConnected());
}

TEST_F(ConnectionTest, IdleTimeBeforeTheSignInDoesNotTurnItAway)
{
    EXPECT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), nullptr));
    org.Install(server);
    WriteImset(server.port());
    COvikIMDlg& window = AssembleClient();
    mainwnd::MainSession* session = m_assembly->Session();
    ASSERT_NE(session, nullptr);
    // The display has been left alone for an hour before the sign-in.
    platform::ManualClock clock;
    clock.set(10'000'000);
    int64_t idleMs = 3'600'000;
    session->autoAway().SetClock(clock);
    session->autoAway().SetIdleSource([&idleMs] { return idleMs; });
    SignInAsAlice(window);
    ASSERT_TRUE(PumpUntil([] { return State() == 1; }));
    {
        std::unique_lock lock(SettingsMutex());
        CUserApp::Existing()->GetIMSet()->idletime = L"300";
    }
    const auto tick = [&] {
        session->OnTimer(mainwnd::kTimerAutoAway);
        Pump();
    };
    tick();
    EXPECT_EQ(State(), 1) << "just signed in";
    clock.advance(299'000);
    tick();
    EXPECT_EQ(State(), 1);
    // Idle for longer than the limit since the sign-in as well: away.
    clock.advance(2'000);
    session->OnTimer(mainwnd::kTimerAutoAway);
    EXPECT_TRUE(PumpUntil([] { return State() == 3; }));
    // Input brings the user back.
    idleMs = 100;
    session->OnTimer(mainwnd::kTimerAutoAway);
    EXPECT_TRUE(PumpUntil([] { return State() == 1; }));
}

TEST_F(ConnectionTest, ADroppedConnectionDrawsTheFriendsOfflineAtOnce)
{
    COvikIMDlg& window = SignIn();
    const int aliceConnection = server.latestConnection();
    auto bob = Other("bob");
    const std::wstring bobId = imtest::SampleId(L"bob");
    IAppUser* user = CUserApp::Existing()->GetUser();
    ASSERT_NE(user, nullptr);
    const auto bobStatus = [&] {
        std::vector<UserEntry> entries;
        user->GetFriendListMgr()->GetUserEntries(bobId, entries);
        return entries.empty() ? -1 : entries.front().status.load();
    };
    ASSERT_TRUE(PumpUntil([&] { return bobStatus() > 0; }));
    CFrindListCtrl* friends = window.FriendList();
    ASSERT_NE(friends, nullptr);
    ASSERT_TRUE(friends->isVisible());
    Pump();
    PaintCounter paints(*friends);

    clearRecords();
    server.drop(aliceConnection);
    // The window has handled the fall of its presence: what it asked to be
    // drawn is drawn once the events queued meanwhile have run.
    ASSERT_TRUE(PumpUntil([&] {
        const std::vector<int> seen = states();
        return std::any_of(seen.begin(), seen.end(), [](int state) { return state <= 0; });
    }));
    Pump();
    EXPECT_EQ(bobStatus(), 0);
    EXPECT_TRUE(friends->isVisible()) << "the main view stays while offline";
    EXPECT_GT(paints.count, 0) << "the friend list is drawn again";
    SaveScreenshot(window.Window(), "offline_after_drop");
}

TEST_F(ConnectionTest, ACutConnectionsBoxStandsAboveTheMainWindowAndTheClientSignsInAgainBehindIt)
{
    COvikIMDlg& window = SignIn();
    // The main window stays on top, in the middle of the top of the work
    // area, where a box centred on the screen would fall under it.
    window.SetTopMost(true);
    QWidget& main = window.Window();
    const QRect area = main.screen()->availableGeometry();
    main.move(area.center().x() - main.frameGeometry().width() / 2, area.top());
    Pump();
    ASSERT_TRUE(session().WasOnline());
    // This test looks at the box itself.
    m_modalWatch.stop();

    // The connection is cut on the way (the client reads a reset). While
    // the box is up, the re-login must already be under way: a box that
    // held it up until the user answered is closed, so the test can say so.
    QPointer<QMessageBox> box;
    bool reloginWhileOpen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!shown || !shown->isVisible() || box)
            return;
        box = shown;
        reloginWhileOpen = platform::KillTimer(window.GetSafeHwnd(), mainwnd::kTimerRelogin);
        if (reloginWhileOpen)
            platform::SetTimer(window.GetSafeHwnd(), mainwnd::kTimerRelogin, mainwnd::kReloginPeriodMs);
        else
            shown->reject();
    });
    watch.start(5);
    clearRecords();
    server.reset(server.latestConnection());
    ASSERT_TRUE(PumpUntil([&] { return !box.isNull(); })) << ::testing::PrintToString(events());
    watch.stop();
    ASSERT_TRUE(reloginWhileOpen) << "the re-login waited for the box";
    EXPECT_EQ(box->text(), QStringLiteral("网络错误 104"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("提示"));
    EXPECT_TRUE(PumpUntil([] { return State() == 0; }));

    // Where the user sees it: owned by the main window, inside the work
    // area, and clear of the main window or above it.
    Pump();
    EXPECT_EQ(box->parentWidget(), &main);
    const QRect frame = box->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_TRUE(!frame.intersects(main.frameGeometry()) || box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        << "a window on top, this main window or another client's, would hide it";
    SaveScreenshot(main, "connection_cut_box");

    // The re-login's time comes with the box still open: the client is back.
    clearRecords();
    session().OnTimer(mainwnd::kTimerRelogin);
    EXPECT_TRUE(waitEvent("2011/0")) << ::testing::PrintToString(events());
    EXPECT_TRUE(PumpUntil([] { return State() == 1; }));
    ASSERT_FALSE(box.isNull());
    EXPECT_TRUE(box->isVisible()) << "the box waits for the user";

    // A second cut while the box is open: one box, with the new error.
    server.reset(server.latestConnection());
    EXPECT_TRUE(PumpUntil([] { return State() == 0; }));
    Pump();
    int shown = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
            ++shown;
    EXPECT_EQ(shown, 1);
    if (QMessageBox* open = session().ErrorBox())
        open->accept();
}

TEST_F(ConnectionTest, TheTrayMenusEntriesDoWhatTheySay)
{
    COvikIMDlg& window = SignIn();
    window.Window().hide();
    Pump();
    // Right click on the tray icon; "打开主面板" is chosen from its menu.
    std::vector<QString> seen;
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        chooser.stop();
        QAction* open = nullptr;
        for (QAction* action : menu->actions()) {
            seen.push_back(action->text());
            if (action->text() == QStringLiteral("打开主面板"))
                open = action;
        }
        if (!open) {
            menu->close();
            return;
        }
        menu->setActiveAction(open);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    chooser.start(5);
    window.WindowProc(WM_TRAY_NOTIFY, 0, kTrayRightUp);
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    EXPECT_TRUE(PumpUntil([&] { return window.Window().isVisible(); })) << ::testing::PrintToString(seen);
    // The entries the menu offers are the ones it carries out: the main
    // panel, the four presences, signing in and quitting.
    const std::vector<QString> entries = {QStringLiteral("打开主面板"), QStringLiteral("联机"), QStringLiteral("忙碌"),
                                          QStringLiteral("离开"),       QStringLiteral("离线"), QStringLiteral("登录"),
                                          QStringLiteral("退出")};
    std::vector<QString> named;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(named), [](const QString& t) { return !t.isEmpty(); });
    EXPECT_EQ(named, entries);
}

TEST_F(ConnectionTest, AMessageBoxIsWideEnoughForItsTitle)
{
    AssembleClient();
    // The boxes here are expected: this test closes them itself.
    m_modalWatch.stop();
    // A short text under a longer caption, and a caption shorter than its text.
    const std::pair<QString, QString> boxes[] = {{QStringLiteral("发送系统消息"), QStringLiteral("好")},
                                                 {QStringLiteral("提示"), QStringLiteral("此帐号在另一处登陆")}};
    for (const auto& entry : boxes) {
        // Named copies: a lambda may not capture the names a structured
        // binding introduces under every compiler the project builds with.
        const QString& title = entry.first;
        const QString& text = entry.second;
        int shownWidth = 0, needed = 0, textWidth = 0;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            closer.stop();
            shownWidth = box->width();
            needed = program::MessageBoxTitleFit::WidthForTitle(*box);
            textWidth = box->fontMetrics().horizontalAdvance(text);
            box->accept();
        });
        closer.start(5);
        QMessageBox::information(nullptr, title, text);
        ASSERT_GT(shownWidth, 0) << title.toStdString();
        EXPECT_GE(shownWidth, needed) << title.toStdString();
        EXPECT_GT(shownWidth, textWidth) << title.toStdString();
    }
}

} // namespace
