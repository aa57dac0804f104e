// The main-window front end over the real skin engine and the built form:
// its event tables row by row with real clicks, its command tables, and the
// failures the window relies on.
#include "mainwnd_fixture.h"

#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QTest>

#include <algorithm>

using namespace mwtest;

namespace {

using Row = CDUIMain::ClickRow;
using Action = CDUIMain::ClickAction;

// Drives a CDUIMain through clicks on its form and checks what reaches the recording owner window.
// A message the front end sends is in the record as soon as the click returns; a posted one
// appears after Pump(). So an assertion placed before Pump() checks what the click did directly,
// and moving it past the Pump() would weaken the test.
class FrontEndEventsTest : public FrontEndTest {
protected:
    // Shows the view that holds the element, and the element itself (some
    // are hidden until the window shows them).
    void Reveal(const wchar_t* name)
    {
        // Held as a wstring so that std::find compares the text of the names, not the addresses of
        // the literals.
        const std::wstring element = name;
        static const std::vector<std::wstring> lockElements{L"StaLock", L"BtnCipherTure", L"BtnCipherFalse"};
        static const std::vector<std::wstring> loginElements{L"BtnLogin", L"BtnNone", L"BtnState", L"CbkSavePass",
                                                             L"BtnDeleteAccount", L"CbkAutoLogin"};
        if (std::find(lockElements.begin(), lockElements.end(), element) != lockElements.end()) {
            // The lock view is entered from the main view. StaLock is on its first half, while the
            // two cipher buttons are on the password half, which has to be turned up separately.
            ui->ShowMainFrame();
            ui->SetLocked(true);
            if (element != L"StaLock")
                ui->LockView()->ShowPassword(true);
        } else if (std::find(loginElements.begin(), loginElements.end(), element) != loginElements.end()) {
            // BtnNone cancels a sign-in, so it needs the signing-in state on top of the login
            // view.
            ui->ShowLogin();
            if (element == L"BtnNone")
                ui->ShowSigningIn();
        } else if (element != L"BtnMin" && element != L"CbkMax" && element != L"BtnClose" && element != L"BtnChg") {
            // The four window buttons named in the condition are clicked in whichever view is up;
            // a name in neither list is taken to belong to the main view.
            ui->ShowMainFrame();
        }
        ui->Element(element)->SetVisible(true, -1, 0);
        // Switching views may itself post messages. They are delivered first and then cleared, so
        // the record a test reads afterwards starts with its own click; clearing before the Pump()
        // would let them in late.
        Pump();
        owner->Clear();
    }
};

TEST_F(FrontEndEventsTest, InitShowsTheLoginViewAndHidesTheOthersAndTheSystemMessageButton)
{
    EXPECT_TRUE(Visible(L"UifLogin"));
    EXPECT_FALSE(Visible(L"UifList"));
    EXPECT_FALSE(Visible(L"UifChage"));
    EXPECT_FALSE(Visible(L"BtnMainSysMsg"));
    EXPECT_EQ(ui->GetLoginStatus(), 1) << "the status button starts on 联机";
}

// Every row whose action is a plain post: a real click posts its message
// with its values, and nothing else reaches the window.
TEST_F(FrontEndEventsTest, EachPostingElementPostsItsMessage)
{
    // Walking the front end's own table means a new posting row is tested without a change here,
    // provided Reveal() can bring its element up. Rows with another action have tests of their own
    // below.
    for (const Row& row : CDUIMain::ClickTable()) {
        if (row.action != Action::Post)
            continue;
        SCOPED_TRACE(QString::fromWCharArray(row.element).toStdString());
        Reveal(row.element);
        ClickElement(*ui, row.element);
        Pump();
        const auto received = owner->Received();
        // The exact count is what shows that nothing else was posted, and it also guards the index
        // into the record below.
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].message, row.message);
        EXPECT_EQ(received[0].wParam, row.wParam);
        EXPECT_EQ(received[0].lParam, row.lParam);
    }
}

TEST_F(FrontEndEventsTest, LoginButtonPostsTheChosenStatus)
{
    struct Case {
        const wchar_t* text;
        uintptr_t status;
    } cases[] = {{L"联机", 1}, {L"忙碌", 2}, {L"离开", 3}, {L"离线", 0}};
    for (const Case& c : cases) {
        Reveal(L"BtnLogin");
        // The status posted follows from the text on the status button alone: with 离开 on it, the
        // login click posts 3, and with 离线 it posts 0.
        ui->Element(L"BtnState")->SetText(c.text);
        ClickElement(*ui, L"BtnLogin");
        Pump();
        ASSERT_EQ(owner->Numbers(), std::vector<uint32_t>{mainmsg::kLogin});
        EXPECT_EQ(owner->Received()[0].wParam, c.status);
    }
}

TEST_F(FrontEndEventsTest, CheckBoxesPostTheirNewState)
{
    for (const auto& [name, message] : {std::pair{L"CbkSavePass", mainmsg::kSavePassword},
                                        std::pair{L"CbkAutoLogin", mainmsg::kAutoLogin}}) {
        Reveal(name);
        ClickElement(*ui, name);
        Pump();
        ASSERT_EQ(owner->Numbers(), std::vector<uint32_t>{message});
        EXPECT_EQ(owner->Received()[0].wParam, 1u);
        // Without this the first entry would still be the message of the first click, with 1, and
        // the check for 0 after unticking would read the wrong one.
        owner->Clear();
        ClickElement(*ui, name);
        Pump();
        EXPECT_EQ(owner->Received()[0].wParam, 0u);
    }
}

TEST_F(FrontEndEventsTest, CancellingTheSignInShowsTheFormAgainThenPosts)
{
    Reveal(L"BtnNone");
    ClickElement(*ui, L"BtnNone");
    // Checked before Pump(): the form comes back within the click itself, while the cancel message
    // is still waiting in the queue.
    EXPECT_TRUE(Visible(L"UifLoginMain"));
    EXPECT_FALSE(Visible(L"UifNone"));
    Pump();
    EXPECT_EQ(owner->Numbers(), std::vector<uint32_t>{mainmsg::kCancelLogin});
}

TEST_F(FrontEndEventsTest, DeleteAccountIsSentOnlyWhenTheLoginElementsExist)
{
    Reveal(L"BtnDeleteAccount");
    ClickElement(*ui, L"BtnDeleteAccount");
    // Sent: it has arrived before any event is run.
    EXPECT_EQ(owner->Numbers(), std::vector<uint32_t>{mainmsg::kRemoveAccount});
}

TEST_F(FrontEndEventsTest, SkinButtonPostsItsRectangle)
{
    Reveal(L"BtnChg");
    ClickElement(*ui, L"BtnChg");
    Pump();
    const auto received = owner->Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, mainmsg::kSkinChooser);
    // The expected rectangle is read from the element, not written as numbers, so the test holds
    // whatever size the form is laid out at.
    ISkinRect* rect = ui->Element(L"BtnChg")->GetRect();
    EXPECT_EQ(received[0].rect.left, rect->GetLeft());
    EXPECT_EQ(received[0].rect.top, rect->GetTop());
    EXPECT_EQ(received[0].rect.right, rect->GetRight());
    EXPECT_EQ(received[0].rect.bottom, rect->GetBottom());
}

TEST_F(FrontEndEventsTest, LockViewTurnsToThePasswordAndBack)
{
    Reveal(L"StaLock");
    ClickElement(*ui, L"StaLock");
    // The view turns during the click, and the prompt message follows by post.
    EXPECT_TRUE(Visible(L"UifCipher"));
    EXPECT_FALSE(Visible(L"UifLock"));
    Pump();
    ASSERT_EQ(owner->Numbers(), std::vector<uint32_t>{mainmsg::kUnlockPrompt});
    EXPECT_EQ(owner->Received()[0].lParam, 5);

    owner->Clear();
    ClickElement(*ui, L"BtnCipherFalse");
    // No Pump() comes before this check, because the unlock message is sent, not posted. Backing
    // out sends 0, where the confirm button sends 1.
    ASSERT_EQ(owner->Numbers(), std::vector<uint32_t>{mainmsg::kUnlock});
    EXPECT_EQ(owner->Received()[0].wParam, 0u);
    EXPECT_TRUE(Visible(L"UifLock"));
    EXPECT_FALSE(Visible(L"UifCipher"));
}

TEST_F(FrontEndEventsTest, AWrongUnlockPasswordKeepsTheLockViewAndARightOneReturnsToTheMainView)
{
    Reveal(L"BtnCipherTure");
    // The owner's answer to the sent message decides what the click does next, so it must be set
    // before the click. 1 keeps the lock view, 0 opens the main view.
    owner->answers[mainmsg::kUnlock] = 1;   // refused
    ClickElement(*ui, L"BtnCipherTure");
    ASSERT_EQ(owner->Numbers(), std::vector<uint32_t>{mainmsg::kUnlock});
    EXPECT_EQ(owner->Received()[0].wParam, 1u);
    EXPECT_TRUE(Visible(L"UifChage"));
    EXPECT_FALSE(Visible(L"UifList"));

    owner->answers[mainmsg::kUnlock] = 0;   // accepted
    // No second Reveal() is needed: the refused password left the button in place to be clicked
    // again.
    ClickElement(*ui, L"BtnCipherTure");
    EXPECT_FALSE(Visible(L"UifChage"));
    EXPECT_TRUE(Visible(L"UifList"));
    EXPECT_FALSE(Visible(L"UifLogin"));
}

TEST_F(FrontEndEventsTest, ADismissedStatusMenuPostsZero)
{
    Reveal(L"BtnState");
    // The choice is arranged before the click because the click is what opens the menu. 0 stands
    // for a menu closed without a choice, and it is still posted as a status choice.
    ChooseFromNextMenu(0);
    ClickElement(*ui, L"BtnState");
    Pump();
    ASSERT_EQ(owner->Numbers(), std::vector<uint32_t>{mainmsg::kStatusChoice});
    EXPECT_EQ(owner->Received()[0].wParam, 0u);
    EXPECT_EQ(ui->GetLoginStatus(), 1) << "the chosen status is unchanged";
}

TEST_F(FrontEndEventsTest, StatusMenuChoiceSetsTheTextAndPostsTheCommand)
{
    Reveal(L"BtnState");
    // Command 13 puts 离开 on the button, which GetLoginStatus() then reads as 3; the window
    // receives the command 13, not the status 3.
    ChooseFromNextMenu(13);
    ClickElement(*ui, L"BtnState");
    Pump();
    EXPECT_EQ(ui->Element(L"BtnState")->GetText(), L"离开");
    EXPECT_EQ(ui->GetLoginStatus(), 3);
    // "away" turns the automatic away off first.
    ASSERT_EQ(owner->Numbers(), (std::vector<uint32_t>{mainmsg::kAutoAway, mainmsg::kStatusChoice}));
    EXPECT_EQ(owner->Received()[0].wParam, 0u);
    EXPECT_EQ(owner->Received()[1].wParam, 13u);
}

TEST_F(FrontEndEventsTest, MainMenuRoutesStatusAndOtherCommands)
{
    Reveal(L"BtnMainMeun");
    // Choice 59 reaches the window as a message number of its own, 2059, and not as a status
    // choice.
    ChooseFromNextMenu(59);
    ClickElement(*ui, L"BtnMainMeun");
    Pump();
    EXPECT_EQ(owner->Numbers(), std::vector<uint32_t>{2059u});
    owner->Clear();
    ChooseFromNextMenu(0);
    ClickElement(*ui, L"BtnMainMeun");
    Pump();
    EXPECT_TRUE(owner->Numbers().empty()) << "a dismissed main menu does nothing";
}

TEST_F(FrontEndEventsTest, PressesOpenOrCloseTheSignatureEditor)
{
    ui->ShowMainFrame();
    Pump();
    owner->Clear();
    ClickElement(*ui, L"BtnPersonalSign");
    ClickElement(*ui, L"BtnUserName");
    std::vector<intptr_t> presses;
    // The clicks may record other messages too, so just the editor's are collected. A press on the
    // signature gives 5, a press elsewhere gives 0.
    for (const auto& m : owner->all)
        if (m.message == mainmsg::kSignatureEditor)
            presses.push_back(m.lParam);
    EXPECT_EQ(presses, (std::vector<intptr_t>{5, 0}));
}

TEST_F(FrontEndEventsTest, ChoosingAnAccountSendsItsText)
{
    ui->AddAccount(L"alice@example.org");
    ui->AddAccount(L"bob@example.org");
    auto* combo = qobject_cast<QComboBox*>(ElementWidget(*ui, ui->Element(L"ComEmail")));
    ASSERT_NE(combo, nullptr);
    combo->setFocus();
    // Setting the index from code sends nothing, as the single message below proves; the key press
    // then moves from alice at 0 to bob at 1.
    combo->setCurrentIndex(0);
    QTest::keyClick(combo, Qt::Key_Down);   // activates the next item
    ASSERT_EQ(owner->Numbers(), std::vector<uint32_t>{mainmsg::kSelectAccount});
    EXPECT_EQ(owner->Received()[0].text, L"bob@example.org");
}

TEST_F(FrontEndEventsTest, TabsShowTheFriendBarOnlyForFriendsAndOrganisation)
{
    ui->ShowMainFrame();
    Pump();
    ISkinElement* tabs = ui->Element(L"TabLeft");
    // The order alternates tabs without and with the bar, so from the second click on the bar has
    // to change each time and a handler that left it alone would fail.
    for (const auto& [id, bar] : {std::pair{300, false}, std::pair{100, true}, std::pair{800, false},
                                  std::pair{200, true}}) {
        owner->Clear();
        QWidget* item = ElementWidget(*ui, tabs->GetItem(id));
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(item, Qt::LeftButton);
        EXPECT_EQ(Visible(L"UifFriend"), bar) << id;
        Pump();
        ASSERT_EQ(owner->Numbers(), std::vector<uint32_t>{mainmsg::kPage}) << id;
        EXPECT_EQ(owner->Received()[0].wParam, uintptr_t(id));
    }
}

TEST_F(FrontEndEventsTest, MenuCommandsSendAndPostAsTheTableSays)
{
    for (const CDUIMain::CommandRow& row : CDUIMain::CommandTable()) {
        owner->Clear();
        ui->OnEvent(ui->GetForm(), SKIN_EVENT_MENU_COMMAND, row.command, 0);
        Pump();
        std::vector<uint32_t> expected;
        // A row whose sendMessage is 0 just posts. Otherwise the sent message arrives first, so
        // front() is the sent one and back() the posted one.
        if (row.sendMessage)
            expected.push_back(row.sendMessage);
        expected.push_back(row.postMessage);
        ASSERT_EQ(owner->Numbers(), expected) << row.command;
        EXPECT_EQ(owner->Received().back().wParam, row.postWParam) << row.command;
        if (row.sendMessage) {
            EXPECT_EQ(owner->Received().front().wParam, row.sendWParam) << row.command;
        }
    }
    owner->Clear();
    // A command without a row in the table is passed on as kOtherCommand with its number, here 77,
    // in wParam.
    ui->OnEvent(ui->GetForm(), SKIN_EVENT_MENU_COMMAND, 77, 0);
    Pump();
    ASSERT_EQ(owner->Numbers(), std::vector<uint32_t>{mainmsg::kOtherCommand});
    EXPECT_EQ(owner->Received()[0].wParam, 77u);
}

TEST_F(FrontEndEventsTest, ACommandOfAShownMenuReachesTheWindow)
{
    // The taskbar menu is shown at the cursor; its choice comes as an event.
    ASSERT_EQ(ui->ShowTaskbarMenu(), 0);
    // Unlike the button menus, this one is already up when the choice is made. The choice has to
    // arrive as an event before its handler can post kQuit, hence two rounds of Pump().
    ChooseFromNextMenu(540);
    Pump();
    Pump();
    EXPECT_EQ(owner->Numbers(), std::vector<uint32_t>{mainmsg::kQuit});
}

TEST_F(FrontEndEventsTest, StatusCommands)
{
    struct Case {
        int command;
        std::vector<uint32_t> messages;   // in arrival order
        const wchar_t* stateText;         // the login view's status text after it
    } cases[] = {
        {1, {mainmsg::kAutoAway, mainmsg::kStatusChoice}, L"联机"},
        {12, {mainmsg::kStatusChoice}, L"忙碌"},
        {3, {mainmsg::kAutoAway, mainmsg::kStatusChoice}, L"离开"},
        {43, {mainmsg::kAutoAway, mainmsg::kStatusChoice}, L"离开"},
        {45, {mainmsg::kAutoAway, mainmsg::kStatusChoice}, L"离开"},
        {6, {mainmsg::kSettings, mainmsg::kStatusChoice}, L"离开"},
        {55, {mainmsg::kSettings, mainmsg::kStatusChoice}, L"离开"},
        {41, {mainmsg::kStatusChoice}, L"离开"},
        {0, {mainmsg::kStatusChoice}, L"离开"},
        {60, {mainmsg::kStatusChoice}, L"离开"},
    };
    for (const Case& c : cases) {
        // This resets the messages but not the button's text, which carries over from case to
        // case. Command 0 changes no text, so its expected 离开 is left by the cases before it;
        // reordering the cases changes what they should expect.
        owner->Clear();
        EXPECT_EQ(ui->OnStatusCommand(c.command), 0);
        Pump();
        EXPECT_EQ(owner->Numbers(), c.messages) << c.command;
        EXPECT_EQ(owner->Received().back().wParam, uintptr_t(c.command));
        EXPECT_EQ(ui->Element(L"BtnState")->GetText(), c.stateText) << c.command;
    }
}

TEST_F(FrontEndEventsTest, LockCommandLocksThenPosts)
{
    ui->ShowMainFrame();
    owner->Clear();
    ui->OnStatusCommand(5);
    // The view is locked before the call returns; kLock and then kStatusChoice arrive afterwards.
    EXPECT_TRUE(Visible(L"UifChage"));
    EXPECT_TRUE(Visible(L"UifLock"));
    EXPECT_FALSE(Visible(L"UifList"));
    Pump();
    EXPECT_EQ(owner->Numbers(), (std::vector<uint32_t>{mainmsg::kLock, mainmsg::kStatusChoice}));
}

TEST_F(FrontEndEventsTest, MainMenuCommands)
{
    for (const CDUIMain::MainMenuRow& row : CDUIMain::MainMenuTable()) {
        owner->Clear();
        ui->OnMainMenuCommand(row.command);
        Pump();
        EXPECT_EQ(owner->Numbers(), std::vector<uint32_t>{row.message}) << row.command;
    }
    // Here 0 posts nothing, whereas OnStatusCommand(0) posts a status choice of 0.
    for (int ignored : {0, 42, 50, 53, 56, 60}) {
        owner->Clear();
        ui->OnMainMenuCommand(ignored);
        Pump();
        EXPECT_TRUE(owner->Numbers().empty()) << ignored;
    }
    owner->Clear();
    // 44 is a status command inside the main menu, so it ends as a status choice.
    ui->OnMainMenuCommand(44);
    Pump();
    EXPECT_EQ(owner->Numbers(), std::vector<uint32_t>{mainmsg::kStatusChoice});
}

TEST_F(FrontEndEventsTest, EventsForOtherElementsOrWithoutOnePostNothing)
{
    // The third argument depends on the event: an element's address for a click or a combo
    // selection, a number for a menu command. The cases are no element, an element without a click
    // action, a button reported as a combo, and an unknown event whose 1 must not be used as an
    // address.
    ui->OnEvent(ui->GetForm(), SKIN_EVENT_CLICK, 0, 0);
    ui->OnEvent(ui->GetForm(), SKIN_EVENT_CLICK, reinterpret_cast<intptr_t>(ui->Element(L"StaCaption")), 0);
    ui->OnEvent(ui->GetForm(), SKIN_EVENT_COMBO_SELECT, reinterpret_cast<intptr_t>(ui->Element(L"BtnLogin")), 0);
    ui->OnEvent(ui->GetForm(), 4242, 1, 0);
    Pump();
    EXPECT_TRUE(owner->Numbers().empty());
}

// A form without "BtnMainSysMsg" is not the main window's: Init fails and no
// event of the form reaches the front end.
class FrontEndWithoutSysMsgTest : public SkinFolderTest {
protected:
    void SetUp() override
    {
        // The form is edited before the base SetUp() runs, so everything set up there already
        // finds the changed name.
        EditForms([](std::string& forms) {
            const std::string name = "name=\"BtnMainSysMsg\"";
            const size_t at = forms.find(name);
            // On a miss this leaves the lambda, since replace() at npos would throw.
            ASSERT_NE(at, std::string::npos);
            forms.replace(at, name.size(), "name=\"BtnSomethingElse\"");
        });
        SkinFolderTest::SetUp();
    }
};

TEST_F(FrontEndWithoutSysMsgTest, InitFailsAndTheFormSendsNothing)
{
    QWidget host;
    RecordingWindow owner;
    CDUIMain ui;
    EXPECT_EQ(ui.Init(&host, owner.GetSafeHwnd()), 0);
    host.show();
    Pump();
    // The form was still built and can be clicked although Init returned 0.
    ClickElement(ui, L"BtnClose");
    Pump();
    EXPECT_TRUE(owner.all.empty());
}

// The login logo is the one in the program folder's skin folder, whatever
// folder the program was started from.
TEST_F(SkinFolderTest, LoginLogoComesFromTheProgramFolder)
{
    // Both folders get a logo of the same name and size, so the colour alone tells which file was
    // loaded.
    const auto saveLogo = [](const QString& folder, Qt::GlobalColor colour) {
        QImage logo(40, 40, QImage::Format_RGB32);
        logo.fill(colour);
        QDir().mkpath(folder + "/skin");
        ASSERT_TRUE(logo.save(folder + "/skin/logo.png"));
    };
    saveLogo(dir.path(), Qt::red);
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    saveLogo(elsewhere.path(), Qt::green);
    // Changed before Init, so a logo looked up relative to the current folder would come out
    // green.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));

    QWidget host;
    RecordingWindow owner;
    CDUIMain ui;
    ASSERT_EQ(ui.Init(&host, owner.GetSafeHwnd()), 1);
    host.show();
    Pump();
    QWidget* picture = ElementWidget(ui, ui.LoginView()->Element(L"StaLoginLogo"));
    ASSERT_NE(picture, nullptr);
    const QImage shown = picture->grab().toImage();
    EXPECT_EQ(QColor(shown.pixel(shown.rect().center())), QColor(Qt::red));
}

TEST_F(SkinFolderTest, InitFailsWithoutAnOwnerWindow)
{
    QWidget host;
    CDUIMain ui;
    EXPECT_EQ(ui.Init(&host, 0), 0);
    // After the failed Init these calls still return, with 1. In Init's own result 1 means
    // success, so the two must not be read alike.
    EXPECT_EQ(ui.ShowLogin(), 1);
    EXPECT_EQ(ui.SetMailCount(3), 1);
}

} // namespace
