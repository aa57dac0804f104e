// The main window: creation and start-up over a fresh application
// singleton, its icons and account list, the command-line start, Alt+F4,
// teardown with messages still queued, and a sign-in against the scripted
// IM server that fills the main view.
#include "signed_in_fixture.h"

#include "mainwnd/main_login.h"
#include "mainwnd/ovikim_dlg.h"

#include "../client_app/app_support.h"

#include "friendlist/frind_list_ctrl.h"
#include "imtest/sample_org.h"
#include "message/records.h"
#include "orgview/user_orga_ctrl.h"
#include "trayext/varn.h"
#include "utility/login_record.h"

#include <QComboBox>
#include <QTest>

using namespace mwtest;
using imtest::SampleOrganisation;
using imtest::ScriptedServer;

namespace {

// Runs the real main window inside a prepared program folder and checks it through its widgets,
// skin elements and controller. MakeWindow puts two recorders into the window before creation:
// sign-in starts go to `logins` and reach the real sign-in only when `startForReal` is set, and
// ends of the run are counted in `runsEnded`. Whatever start-up reads, such as saved accounts,
// icon files or the server's port, has to be in place before MakeWindow. Tests then click, type or
// post, call Pump so that queued messages are handled, and look at the result.
class MainWindowTest : public ProgramFolderTest {
protected:
    // The singleton and the window, created as the start-up does.
    COvikIMDlg& MakeWindow(mainwnd::StartupRequest request = {},
                           std::function<void(COvikIMDlg&)> beforeCreate = {})
    {
        // The recorders go in through this callback and not after the return, because a
        // command-line sign-in has already been started by the time MakeWindow returns.
        return CreateMainWindow(request, [&](COvikIMDlg& window) {
            // The init-capture copies the present startLogin before the assignment replaces it.
            // Reading the seam inside the lambda instead would make the recorder call itself
            // without end.
            window.seams().startLogin = [this, start = window.seams().startLogin](
                                            COvikIMDlg& w, const std::wstring& account, const std::wstring& password,
                                            int status) {
                // One string holds the whole call, so account alice, password alice-pw and status
                // 1 give "alice/alice-pw/1".
                logins.push_back(platform::W2UTF8(account) + "/" + platform::W2UTF8(password) + "/" +
                                 std::to_string(status));
                // The flag is read at each call, so a test may set it at any time before the
                // sign-in. With false nothing is started and no server is needed.
                return startForReal ? start(w, account, password, status) : false;
            };
            window.login().services().endRun = [this] { ++runsEnded; };
            if (beforeCreate)
                beforeCreate(window);
        });
    }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper, not
    // the calling test. Each call with a new account adds one to the saved list.
    static void SaveAccount(const std::wstring& account)
    {
        // The record is reached through a shared pointer and keeps its contents between calls.
        // Resetting it first stops fields of the previous account from being saved with the next.
        LoginUserRecord* record = GetLoginUserRecord();
        *record = LoginUserRecord{};
        record->account = account;
        ASSERT_TRUE(SaveGlobalUserRecord());
    }
    // Gives the texts in list order, including the closing entry for another account, so two saved
    // accounts yield three items.
    static std::vector<std::wstring> AccountItems(COvikIMDlg& window)
    {
        std::vector<std::wstring> items;
        ISkinElement* combo = window.FrontEnd()->Element(L"ComEmail");
        for (int i = 0; i < combo->GetCount(); ++i)
            items.push_back(combo->GetItemText(i));
        return items;
    }

    std::vector<std::string> logins;
    bool startForReal = false;
    int runsEnded = 0;
};

TEST_F(MainWindowTest, StartsOnTheLoginViewWithTheSavedAccounts)
{
    SaveAccount(L"bob@example.org");
    SaveAccount(L"alice@example.org");
    std::vector<std::wstring> saved;
    // The expected order is taken from the loaded list, so the test does not depend on whether the
    // account saved first or last leads.
    ASSERT_TRUE(LoadGlobalUserList(saved));
    ASSERT_EQ(saved.size(), 2u);
    COvikIMDlg& window = MakeWindow();
    ASSERT_NE(window.FrontEnd(), nullptr);
    EXPECT_EQ(AccountItems(window), (std::vector<std::wstring>{saved[0], saved[1], L"使用其他帐号登录"}));
    EXPECT_EQ(window.AccountEdit()->text().toStdWString(), saved[0]) << "the first is selected";
    EXPECT_EQ(window.PasswordEdit()->maxLength(), 32);
    EXPECT_EQ(window.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window.SignatureEdit()->maxLength(), 50);
    EXPECT_FALSE(window.SignatureEdit()->isEnabled());
    EXPECT_NE(window.TipApp(), nullptr) << "with a tray the tray icon is made";
    EXPECT_EQ(window.FrontEnd()->Element(L"StaCaption")->GetText(), L"");
    EXPECT_TRUE(window.Window().windowFlags() & Qt::Tool) << "no taskbar button";
    EXPECT_TRUE(logins.empty());

    // Choosing the other entry empties the edits.
    auto* combo = qobject_cast<QComboBox*>(ElementWidget(*window.FrontEnd(), window.FrontEnd()->Element(L"ComEmail")));
    ASSERT_NE(combo, nullptr);
    window.Window().show();
    SaveScreenshot(window.Window(), "login_view");
    // Index 1 is the last saved account, so one Down reaches index 2, the other-account entry. The
    // key matters: QComboBox emits activated for a user's choice, but not for setCurrentIndex.
    combo->setCurrentIndex(1);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_TRUE(window.AccountEdit()->text().isEmpty());
}

TEST_F(MainWindowTest, NoSavedAccountListsOnlyTheOtherAccountEntry)
{
    COvikIMDlg& window = MakeWindow();
    EXPECT_EQ(AccountItems(window), std::vector<std::wstring>{L"使用其他帐号登录"});
    EXPECT_TRUE(window.AccountEdit()->text().isEmpty());
}

TEST_F(MainWindowTest, TrayIconsComeFromTheirFilesOrFromTheSkin)
{
    // The file has to be gone before the window exists, so that no icon loaded from it earlier can
    // hide the fallback.
    std::filesystem::remove(m_folder / "skin" / "tray_online.ico");
    COvikIMDlg& window = MakeWindow();
    for (int i = 0; i < mainwnd::kTrayIconCount; ++i) {
        EXPECT_NE(window.Icon(i), 0) << i;
        // Just the removed icon may report a source other than its file; the others must not fall
        // back with it.
        EXPECT_EQ(window.IconFromFile(i), i != mainwnd::kIconOnline) << i;
    }
    // The fallback is the skin's image 20.
    const QIcon icon = clientext::IconFromHandle(window.Icon(mainwnd::kIconOnline));
    // A nonzero handle alone does not prove there is a picture behind it, so the handle is turned
    // into an icon and tested.
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(window.CurrentIcon(), window.Icon(mainwnd::kIconOffline)) << "signed out, with a tray";
}

TEST_F(MainWindowTest, CommandLineSignInWithoutTrayHidesTheWindow)
{
    // The third field, true here, asks for a start without a tray. The fields are given by
    // position, so their order must match the struct's.
    COvikIMDlg& window = MakeWindow({L"alice@example.org", L"alice-pw", true, false});
    ASSERT_EQ(logins, std::vector<std::string>{"alice@example.org/alice-pw/1"});
    EXPECT_EQ(window.AccountEdit()->text(), QStringLiteral("alice@example.org"));
    EXPECT_EQ(window.TipApp(), nullptr) << "notray: no tray icon";
    window.Window().show();
    Pump();
    EXPECT_FALSE(window.Window().isVisible()) << "the window hides itself";
    EXPECT_EQ(window.controller().HiddenPaintsLeft(), 1);
}

TEST_F(MainWindowTest, CommandLineAccountWithoutAtSignIsTakenAsTheLoginViewTakesIt)
{
    COvikIMDlg& window = MakeWindow({L"alice", L"alice-pw", false, false});
    // The account is handed on without a domain being added or the start being refused.
    ASSERT_EQ(logins, std::vector<std::string>{"alice/alice-pw/1"}) << "the sign-in judges it, as a typed one";
    EXPECT_EQ(window.AccountEdit()->text(), QStringLiteral("alice"));
    EXPECT_EQ(window.PasswordEdit()->text(), QStringLiteral("alice-pw"));
    window.Window().show();
    Pump();
    EXPECT_TRUE(window.Window().isVisible()) << "with a tray the window shows";
}

TEST_F(MainWindowTest, AltF4GivesOneCloseRequestThatQuitsOnce)
{
    COvikIMDlg& window = MakeWindow();
    AltF4Filter filter;
    // A filter on the application sees the key before the window it is sent to does.
    QApplication::instance()->installEventFilter(&filter);
    window.Window().show();
    Pump();
    QTest::keyClick(&window.Window(), Qt::Key_F4, Qt::AltModifier);
    // The desktop closes the window on Alt+F4 as well: that close is swallowed.
    EXPECT_FALSE(window.Window().close());
    EXPECT_TRUE(window.Window().isVisible());
    // The close request itself (signed out: the client quits) closes it once.
    Pump();
    QApplication::instance()->removeEventFilter(&filter);
    // A count of 2 would mean that the key and the desktop's close had each led to a quit.
    EXPECT_EQ(runsEnded, 1);
    EXPECT_FALSE(window.Window().isVisible());
    EXPECT_FALSE(AltF4Pressed);
}

TEST_F(MainWindowTest, NothingQueuedReachesADestroyedWindow)
{
    COvikIMDlg& window = MakeWindow();
    // The handle is copied now because `window` is a dangling reference after the reset below.
    const platform::WindowHandle handle = window.GetSafeHwnd();
    auto presence = std::make_unique<PresenceRecord>();
    // The record's ownership moves into the queue, so a message dropped with the window must still
    // free it. No Pump runs before the reset, which keeps this and the following posts waiting.
    platform::PostRecord(handle, WM_USER_SHOW_POPWND, 0, std::move(presence));
    platform::PostMessage(handle, WM_TRAY_NOTIFY, 1024, 512);
    window.FrontEnd()->GetNotify()->PostRect(mainmsg::kSkinChooser, NotifyRect{1, 2, 3, 4});
    window.FrontEnd()->GetNotify()->Post(mainmsg::kPage, 200);
    CXmlDocument stanza(std::wstring(L"<message type=\"chat\" from=\"bob\"><body>x</body></message>"));
    ASSERT_EQ(stanza.Load(), 0);
    window.MsgTip()->OnNode(&stanza);
    m_window.reset();   // the sanitizer build checks what the queue held
    Pump();
    EXPECT_FALSE(platform::IsWindow(handle));
}

TEST_F(MainWindowTest, TraySkinChooserAndUnknownMessagesFreeTheirRecords)
{
    COvikIMDlg& window = MakeWindow();
    // No chooser class is registered here: the request fails, its rectangle freed.
    window.FrontEnd()->GetNotify()->PostRect(mainmsg::kSkinChooser, NotifyRect{1, 2, 3, 4});
    Pump();
    // A chooser request that fails still counts as handled; only a message nobody took would raise
    // this number.
    EXPECT_EQ(window.UnhandledMessages(), 0);
}

TEST_F(MainWindowTest, LaterPartsTakeOverMessagesThroughHandlers)
{
    COvikIMDlg& window = MakeWindow();
    int opened = 0;
    window.SetHandler(mainmsg::kOpenMail, [&](uintptr_t, intptr_t) -> intptr_t { return ++opened; });
    // The main view is brought up without a sign-in, so that its mail button can be clicked.
    window.FrontEnd()->ShowMainFrame();
    window.Window().show();
    Pump();
    ClickElement(*window.FrontEnd(), L"BtnMailBox");
    Pump();
    EXPECT_EQ(opened, 1);
}

TEST_F(MainWindowTest, SignInThroughTheLoginViewFillsTheMainViewAndLockingKeepsIt)
{
    // The organisation outlives the server whose threads call it.
    SampleOrganisation org;
    ScriptedServer server;
    std::string error;
    ASSERT_TRUE(org.Load(SampleOrganisation::DefaultFolder(), &error)) << error;
    org.Install(server);
    // The window finds the scripted server through this setting, so the port is written before the
    // window is made.
    WriteImset(server.port());
    startForReal = true;
    COvikIMDlg& window = MakeWindow();
    window.Window().show();
    Pump();
    window.AccountEdit()->setText(QStringLiteral("alice"));
    window.PasswordEdit()->setText(QStringLiteral("alice-pw"));
    ClickElement(*window.FrontEnd(), L"BtnLogin");
    Pump();
    ASSERT_EQ(logins, std::vector<std::string>{"alice/alice-pw/1"});
    // This is checked before the wait below, which lets the sign-in go on and the main view
    // replace the panel.
    EXPECT_TRUE(window.FrontEnd()->Element(L"UifNone")->IsVisible()) << "the signing-in panel";
    ASSERT_TRUE(waitEvent("2011/0")) << ::testing::PrintToString(events());
    ASSERT_TRUE(waitOrganisation());
    Pump();
    CDUIMain& ui = *window.FrontEnd();
    EXPECT_TRUE(ui.Element(L"UifList")->IsVisible());
    EXPECT_FALSE(ui.Element(L"UifLogin")->IsVisible());
    const std::wstring nameLine = ui.Element(L"BtnUserName")->GetText();
    EXPECT_TRUE(nameLine.ends_with(L" - 联机")) << QString::fromStdWString(nameLine).toStdString();
    ASSERT_NE(window.FriendList(), nullptr);
    int friends = 0;
    // Rows mixes group headings with contacts, so headings add 0 and only contacts are counted.
    for (const auto& row : window.FriendList()->Rows())
        friends += row.group ? 0 : 1;
    EXPECT_EQ(friends, 2);
    EXPECT_EQ(window.CurrentPage(), 100);
    EXPECT_TRUE(window.FriendList()->isVisible());

    // The organisation tab puts the organisation tree in the list's place.
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(200)), Qt::LeftButton);
    Pump();
    EXPECT_EQ(window.CurrentPage(), 200);
    ASSERT_NE(window.OrgTree(), nullptr);
    EXPECT_TRUE(window.OrgTree()->isVisible());
    EXPECT_FALSE(window.FriendList()->isVisible());
    // An empty tree has to end the test here, since the next check reads row 0.
    ASSERT_FALSE(window.OrgTree()->Rows().empty());
    EXPECT_EQ(window.OrgTree()->Rows()[0].text, L"示例公司");
    SaveScreenshot(window.Window(), "main_view");

    // Locked from the status command; a wrong password keeps the lock view,
    // the right one returns to the main view.
    ui.OnStatusCommand(5);
    Pump();
    EXPECT_TRUE(ui.Element(L"UifChage")->IsVisible());
    EXPECT_TRUE(window.controller().Locked());
    EXPECT_EQ(ui.Element(L"LockIMUserName")->GetText().empty(), false);
    SaveScreenshot(window.Window(), "lock_view");
    ClickElement(ui, L"StaLock");
    Pump();
    window.UnlockEdit()->setText(QStringLiteral("wrong"));
    ClickElement(ui, L"BtnCipherTure");
    // No Pump is needed after the click: the password is judged before ClickElement returns.
    EXPECT_TRUE(ui.Element(L"UifChage")->IsVisible());
    EXPECT_TRUE(ui.Element(L"Static1")->IsVisible()) << "the wrong-password notice";
    window.UnlockEdit()->setText(QStringLiteral("alice-pw"));
    ClickElement(ui, L"BtnCipherTure");
    EXPECT_FALSE(ui.Element(L"UifChage")->IsVisible());
    EXPECT_TRUE(ui.Element(L"UifList")->IsVisible());
    EXPECT_FALSE(window.controller().Locked());
    // The window belongs to the fixture and outlives the local server and organisation, so the
    // session is ended while both still exist.
    window.SignOut();
}

} // namespace
