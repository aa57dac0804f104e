// The main window's search box against the scripted IM server: the friend
// search 400 ms after the last key, ending it, Enter on a single result,
// Escape, and the organisation search on Enter; the contact cards beside
// their rows, the organisation's counts and collapsing, the toasts of
// friends signing in, the tray and the window's docking and sizing.
#include "signed_in_fixture.h"

#include "mainwnd/about_dlg.h"
#include "mainwnd/main_search.h"
#include "mainwnd/ovikim_dlg.h"
#include "mainwnd/toasts.h"
#include "mainwnd/tray_dock.h"

#include "../client_app/app_support.h"

#include "cards/card_cache.h"
#include "cards/popup_card.h"
#include "controls/busy_progress.h"
#include "dialog/manager_dialog.h"
#include "friendlist/friend_list_logic.h"
#include "friendlist/friend_search_dlg.h"
#include "imtest/sample_org.h"
#include "message/im_config.h"
#include "module/state_manager.h"
#include "msgflow/msg_cache.h"
#include "orgview/org_search.h"
#include "orgview/recent_talk_panel.h"
#include "orgview/user_orga_ctrl.h"
#include "trayext/varn.h"
#include "utility/login_record.h"
#include "utility/user_set.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

using namespace mwtest;
using imtest::SampleId;
using imtest::SampleOrganisation;
using imtest::ScriptedServer;

namespace {

// Fixture that joins the real main window to a scripted server holding the sample organisation.
// Tests begin with Created() or SignedIn(), then advance the clock and call the timer methods
// themselves, so that no test waits for real search or hover delays. What comes over the
// connection arrives in its own time and is awaited with PumpUntil.
class MainSearchTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // A failed assertion in the base's SetUp returns only from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure())
            return;
        std::string error;
        ASSERT_TRUE(org.Load(SampleOrganisation::DefaultFolder(), &error)) << error;
        org.Install(server);
        // The port comes from the running server and must be written before a test makes its
        // window, since the client finds the server through it.
        WriteImset(server.port());
    }

    // The window made and shown, not signed in.
    COvikIMDlg& Created()
    {
        // The fixture keeps only a plain pointer to the window and does not delete it.
        window = &CreateMainWindow();
        window->Window().show();
        Pump();
        return *window;
    }
    // The window signed in as alice, on the friend page (with the
    // organisation parsed unless `organisation` is false).
    COvikIMDlg& SignedIn(bool organisation = true)
    {
        window = &CreateMainWindow();
        SignInAsAlice(*window, {}, organisation);
        // The search panel gets the test's clock only after the sign-in. From here on a wait
        // passes by clock.advance() followed by OnSearchTimer().
        window->Search()->SetClock(clock);
        // Every request for a chat is recorded, also those that fail. The returned pointer only
        // says whether a chat window was had: non-null for yes, null for no.
        window->Search()->openChat = [this](const std::wstring& uid) -> void* {
            opened.push_back(uid);
            return chatAvailable ? this : nullptr;
        };
        return *window;
    }
    static std::vector<std::wstring> ResultUids(COvikIMDlg& w)
    {
        std::vector<std::wstring> uids;
        // Group headings are rows as well and are left out, so the size of the result is the
        // number of matches.
        for (const auto& row : w.FriendSearchList()->Rows())
            if (!row.group)
                uids.push_back(row.uid);
        return uids;
    }

    // The program's contact card, as the start-up makes it.
    CPopupCard& InstallCard(COvikIMDlg& w)
    {
        // The card's requests are answered here and never reach the server. Each one gets the same
        // id, and sending reports the length of the text as its result.
        CPopupCardLogic::Peer peer;
        peer.nextId = [] { return 1; };
        peer.registerResult = [](int, platform::ResultHandler, platform::ResultOwner*) { return 0; };
        peer.send = [](const std::wstring& text) { return static_cast<int>(text.size()); };
        peer.buildRequest = [](const std::wstring& uid, int) { return uid; };
        auto card = std::make_unique<CPopupCard>(
            platform::UTF82W((m_folder / "card.xml").string()),
            []() -> std::optional<CardSettings> { return CardSettings{kAlice}; }, peer);
        card->anchor = &w.Window();
        // The pictures are drawn here instead of loaded, grey for offline and blue for the other
        // two.
        for (QImage* picture : {&card->maleImage, &card->femaleImage, &card->offlineImage}) {
            *picture = QImage(48, 48, QImage::Format_RGB32);
            picture->fill(picture == &card->offlineImage ? QColor(180, 180, 180) : QColor(120, 160, 220));
        }
        // The reference is taken before the pointer is moved. Moving the unique_ptr hands over
        // ownership but leaves the card at its address, so the reference holds as long as the
        // window keeps this card.
        CPopupCard& made = *card;
        w.SetCard(std::move(card));
        return made;
    }
    // Rests the pointer on a friend row for the card's delay.
    void HoverFriend(CFrindListCtrl& list, const std::wstring& uid)
    {
        // The list must have been given the test's clock with SetClock, or advancing it has no
        // effect on the hover delay. The assertion leaves only this helper; the test that called
        // it goes on.
        const QRect row = list.RowRect(uid);
        ASSERT_FALSE(row.isEmpty()) << platform::W2UTF8(uid);
        QTest::mouseMove(&list, row.center());
        // The hovered rectangle is read only after the first move, because it is that move which
        // makes the row the hovered one.
        const QPoint icon = list.HoveredRowRect().center();
        QTest::mouseMove(&list, icon);
        QTest::mouseMove(&list, icon + QPoint(1, 0));
        clock.advance(kHoverCardDelayMs);
        list.OnHoverTick(icon + QPoint(1, 0));
        Pump();
    }
    static void ExpandFriends(CFrindListCtrl& list)
    {
        // Groups are looked up by their text, while friends are looked up by uid. A group without
        // a rectangle cannot be clicked and stays closed.
        for (const auto& row : list.Rows())
            if (row.group && !row.expanded && !list.RowRect(row.text).isEmpty())
                QTest::mouseClick(&list, Qt::LeftButton, {}, list.RowRect(row.text).center());
    }
    static void ClickOrgRow(CUserOrgaCtrl& tree, const std::wstring& text)
    {
        const QRect row = tree.RowRect(text);
        ASSERT_FALSE(row.isEmpty()) << platform::W2UTF8(text);
        // The click toggles the row, so callers that need it open check Expanded() first unless
        // they know it to be closed. It lands 120 pixels from the left whatever the row's level.
        QTest::mouseClick(&tree, Qt::LeftButton, {}, QPoint(120, row.center().y()));
    }
    // A row that is not in the list counts as not expanded, so a false result alone does not prove
    // that the row exists.
    static bool Expanded(CUserOrgaCtrl& tree, const std::wstring& text)
    {
        for (const auto& row : tree.Rows())
            if (row.text == text)
                return row.expanded;
        return false;
    }
    // One presence as the server pushes it ("presence"), or as an item of a
    // list ("user").
    static std::string PresenceOf(const std::string& uid, const std::string& name, const std::string& status,
                                  const std::string& element = "presence")
    {
        // The text is joined without any escaping, so the arguments must not contain characters
        // that have a meaning in XML.
        return "<" + element + " from=\"" + uid + "\" awaytime=\"0\"><status>" + status +
               "</status><mood/><avatar/><vcard><name>" + name + "</name><gender>0</gender></vcard></" + element + ">";
    }
    // Returns -1 for a uid without an entry, which keeps it apart from 0 for offline. The tests
    // below rely on 1 for available and 3 for away. If there are several entries, the first one is
    // read.
    static int FriendStatus(const std::wstring& uid)
    {
        std::vector<UserEntry> entries;
        CUserApp::Existing()->GetUser()->GetFriendListMgr()->GetUserEntries(uid, entries);
        return entries.empty() ? -1 : entries.front().status.load();
    }
    // Toasts are kept under the friend's uid. No toast, another kind of window or a toast without
    // its front end all give an empty text.
    static std::wstring ToastText(const std::wstring& key)
    {
        auto* toast = dynamic_cast<CPopWindow*>(GetAppDialogManager()->Find(DLG_POPWND, key));
        return toast && toast->FrontEnd() ? toast->FrontEnd()->Element(L"Sta_TipContent")->GetText() : L"";
    }

    SampleOrganisation org;
    ScriptedServer server;
    // One clock serves the search and, in the card tests, the lists as well, so an advance moves
    // all of them together.
    platform::ManualClock clock;
    COvikIMDlg* window = nullptr;
    std::vector<std::wstring> opened;
    // False means that a chat is asked for and not had, which is the state each test starts with.
    bool chatAvailable = false;
};

TEST_F(MainSearchTest, TypingSearchesOnceAfterTheLastKeyAndDeletingEndsIt)
{
    COvikIMDlg& w = SignedIn();
    ASSERT_NE(w.FriendSearchList(), nullptr);
    QLineEdit* box = w.SearchEdit();
    QTest::keyClick(box, Qt::Key_C);
    clock.advance(100);
    QTest::keyClick(box, Qt::Key_A);
    // "c" was typed at 0 and "a" at 100, so this is 499 on the clock and one millisecond short of
    // the wait counted from the second key.
    clock.advance(399);
    w.Search()->OnSearchTimer();
    EXPECT_FALSE(w.FriendSearchList()->isVisible()) << "399 ms after the last key";
    EXPECT_FALSE(w.Search()->SearchIdle()) << "the box is in use";
    clock.advance(1);
    w.Search()->OnSearchTimer();
    EXPECT_TRUE(w.FriendSearchList()->isVisible());
    EXPECT_FALSE(w.FriendList()->isVisible());
    EXPECT_EQ(ResultUids(w), std::vector<std::wstring>{SampleId(L"carol")});
    EXPECT_EQ(w.Search()->Timing().LastText(), L"ca");
    EXPECT_FALSE(w.FrontEnd()->Element(L"BtnMianFind")->IsVisible());
    EXPECT_TRUE(w.FrontEnd()->Element(L"BtnDel")->IsVisible());

    // Escape is swallowed: the window stays and so does the text.
    QTest::keyClick(box, Qt::Key_Escape);
    // The key goes to the window too, since a dialog may close on Escape whichever of its widgets
    // has the focus.
    QTest::keyClick(&w.Window(), Qt::Key_Escape);
    Pump();
    EXPECT_TRUE(w.Window().isVisible());
    EXPECT_EQ(box->text(), QStringLiteral("ca"));

    // Deleting the letters ends the search and shows the whole list.
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_FALSE(w.FriendSearchList()->isVisible());
    EXPECT_TRUE(w.FriendList()->isVisible());
    EXPECT_TRUE(w.Search()->Timing().LastText().empty());
    EXPECT_TRUE(w.FrontEnd()->Element(L"BtnMianFind")->IsVisible());
    // The deleting keys are text changes as well. A full wait after them must not bring the result
    // list back.
    clock.advance(400);
    w.Search()->OnSearchTimer();
    EXPECT_FALSE(w.FriendSearchList()->isVisible()) << "no search for an empty box";
}

// The box's hover hint "请点击回车进行搜索" belongs to the organisation page,
// whose search runs on Enter.
TEST_F(MainSearchTest, TheEnterHintShowsOnTheOrganisationPageOnly)
{
    COvikIMDlg& w = SignedIn();
    auto* box = dynamic_cast<CSpecialEdit*>(w.SearchEdit());
    ASSERT_NE(box, nullptr);
    // The order goes back and forth so that a hint left over from the organisation page would be
    // noticed. Page 800 is only passed through, to see that the friend page is still right after
    // it.
    for (int page : {200, 100, 200, 800, 100}) {
        w.SwitchPage(page);
        if (page == 800)
            continue;
        EXPECT_EQ(box->HintEnabled(), page == 200) << page;
        EXPECT_EQ(box->toolTip(), page == 200 ? QString::fromWCharArray(kSearchHint) : QString()) << page;
    }
}

// Any change of the account, typed or put in by the program, empties the
// password; an emptied account hides the delete-account button.
TEST_F(MainSearchTest, ChangingTheAccountEmptiesThePassword)
{
    // The window is not signed in here, because the account and password boxes are needed visible.
    COvikIMDlg& w = Created();
    QLineEdit* account = w.AccountEdit();
    QLineEdit* password = w.PasswordEdit();
    ASSERT_TRUE(account && password && account->isVisible());
    password->setText(QStringLiteral("secret"));
    QTest::keyClicks(account, "x");
    EXPECT_TRUE(password->text().isEmpty()) << "typed";
    password->setText(QStringLiteral("secret"));
    // Qt sends textEdited only for the user's typing but textChanged for setText too, so the
    // emptying has to hang on the latter to pass this check.
    account->setText(QStringLiteral("bob@example.org"));
    EXPECT_TRUE(password->text().isEmpty()) << "put in by the program";

    ISkinElement* remove = w.FrontEnd()->Element(L"BtnDeleteAccount");
    ASSERT_NE(remove, nullptr);
    // The button is shown by hand first; otherwise its being hidden at the end would prove
    // nothing.
    remove->SetVisible(true, -1, 0);
    account->selectAll();
    QTest::keyClick(account, Qt::Key_Backspace);
    EXPECT_FALSE(remove->IsVisible());
}

TEST_F(MainSearchTest, AnEmptyBoxClosesWhenItLosesTheFocusAndAClickWhereItStoodOpensIt)
{
    COvikIMDlg& w = SignedIn();
    CDUIMain& ui = *w.FrontEnd();
    QLineEdit* box = w.SearchEdit();
    // Focus events reach a widget only while its window is the active one, and the closing of the
    // box depends on them.
    QApplication::setActiveWindow(&w.Window());
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("c"));
    w.FriendList()->setFocus();
    Pump();
    EXPECT_TRUE(box->isVisible()) << "a box with text stays";
    EXPECT_FALSE(w.Search()->SearchIdle());
    box->setFocus();
    // Deleting the last letter leaves the box open, as it still has the focus. It is the focus
    // moving to the list that closes it.
    QTest::keyClick(box, Qt::Key_Backspace);
    w.FriendList()->setFocus();
    Pump();
    EXPECT_FALSE(box->isVisible());
    EXPECT_TRUE(w.Search()->SearchIdle()) << "a docked window may slide away again";
    EXPECT_TRUE(ui.Element(L"BtnMianFind")->IsVisible());
    EXPECT_TRUE(ui.Element(L"StaSearch")->IsVisible());
    EXPECT_FALSE(ui.Element(L"BtnDel")->IsVisible());
    // A hidden box gets no mouse events, so the click goes to its parent widget, at the place the
    // box had.
    QWidget* place = box->parentWidget();
    QTest::mouseClick(place, Qt::LeftButton, {}, place->rect().center());
    Pump();
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->hasFocus());
    EXPECT_FALSE(w.Search()->SearchIdle());
}

TEST_F(MainSearchTest, EnterOnASingleResultOpensTheChatOnlyWhenOneIsHad)
{
    COvikIMDlg& w = SignedIn();
    QLineEdit* box = w.SearchEdit();
    QTest::keyClicks(box, QStringLiteral("carol"));
    clock.advance(400);
    w.Search()->OnSearchTimer();
    ASSERT_EQ(ResultUids(w), std::vector<std::wstring>{SampleId(L"carol")});
    // No chat window to be had: the box keeps its search.
    QTest::keyClick(box, Qt::Key_Return);
    // The chat was asked for and refused. Only a chat that really opened may clear the search, or
    // the user would lose the text for nothing.
    EXPECT_EQ(opened, std::vector<std::wstring>{SampleId(L"carol")});
    EXPECT_EQ(box->text(), QStringLiteral("carol"));
    EXPECT_TRUE(w.FriendSearchList()->isVisible());
    EXPECT_FALSE(w.Search()->SearchIdle());
    chatAvailable = true;
    QTest::keyClick(box, Qt::Key_Return);
    // The second Enter asks for the same friend again, so the list now holds two requests.
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(box->text().isEmpty()) << "the box closes after the chat opened";
    EXPECT_FALSE(box->isVisible());
    EXPECT_TRUE(w.FriendList()->isVisible());
    EXPECT_FALSE(w.FriendSearchList()->isVisible());
    EXPECT_TRUE(w.Search()->SearchIdle());
    // Two matches: Enter opens nothing.
    opened.clear();
    QTest::keyClicks(box, QStringLiteral("o"));
    clock.advance(400);
    w.Search()->OnSearchTimer();
    // This makes sure that the letter matches more than one friend; with a single match the check
    // below would test the wrong case.
    ASSERT_GT(ResultUids(w).size(), 1u);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(opened.empty());
}

TEST_F(MainSearchTest, OrganisationPageSearchesOnEnterAndTheTextSurvivesPageSwitches)
{
    COvikIMDlg& w = SignedIn();
    CDUIMain& ui = *w.FrontEnd();
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(200)), Qt::LeftButton);
    Pump();
    ASSERT_EQ(w.CurrentPage(), 200);
    QLineEdit* box = w.SearchEdit();
    QTest::keyClicks(box, QStringLiteral("Dave"));
    // This is well past the 400 ms of the friend search, so a timer that ignored the page would
    // have searched by now.
    clock.advance(1000);
    w.Search()->OnSearchTimer();
    EXPECT_FALSE(w.OrgSearch()->isVisible()) << "the organisation search waits for Enter";
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(w.OrgSearch()->isVisible());
    EXPECT_TRUE(w.OrgSearch()->searchActive);
    // The search takes the text in lower case, while the box keeps it as typed: "dave" here and
    // "Dave" when the page is shown again below.
    EXPECT_EQ(w.OrgSearch()->searchText, L"dave") << "as the search takes it";
    EXPECT_FALSE(w.OrgTree()->isVisible());
    // To the friends and back: each page keeps its own text.
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(100)), Qt::LeftButton);
    Pump();
    EXPECT_TRUE(box->text().isEmpty());
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(200)), Qt::LeftButton);
    Pump();
    EXPECT_EQ(box->text(), QStringLiteral("Dave"));
    // The clear button ends the organisation search.
    ClickElement(ui, L"BtnDel");
    Pump();
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_FALSE(box->isVisible()) << "closed: the find button and the hint show";
    EXPECT_TRUE(ui.Element(L"BtnMianFind")->IsVisible());
    EXPECT_FALSE(w.OrgSearch()->searchActive);
    EXPECT_TRUE(w.OrgTree()->isVisible());
}

// Resting the pointer on the open search box shows "请点击回车进行搜索" on
// the organisation page, which searches on Enter, and nothing on the friend
// page, which searches as one types.
TEST_F(MainSearchTest, SearchHintOnlyOnTheOrganisationPage)
{
    COvikIMDlg& w = SignedIn();
    CDUIMain& ui = *w.FrontEnd();
    QLineEdit* box = w.SearchEdit();
    // The tip the box shows for a hover, as Qt asks for it; empty for none.
    auto hoverTip = [&] {
        QToolTip::hideText();
        w.Search()->OpenSearchBox(true);
        Pump();
        const QPoint at = box->rect().center();
        QHelpEvent hover(QEvent::ToolTip, at, box->mapToGlobal(at));
        QCoreApplication::sendEvent(box, &hover);
        const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
        QToolTip::hideText();
        return shown;
    };
    // Each page is visited twice, so the hint has to be both set and taken away again on every
    // change.
    struct Step {
        int tab;
        QString tip;
    } steps[] = {
        {100, {}},
        {200, QString::fromWCharArray(kSearchHint)},
        {100, {}},
        {200, QString::fromWCharArray(kSearchHint)},
    };
    EXPECT_TRUE(hoverTip().isEmpty()) << "the friend page after the login";
    for (const Step& step : steps) {
        QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(step.tab)), Qt::LeftButton);
        Pump();
        ASSERT_EQ(w.CurrentPage(), step.tab);
        EXPECT_EQ(hoverTip(), step.tip) << "page " << step.tab;
    }
}

TEST_F(MainSearchTest, DocksAtTheTopUndocksByThreePixelsAndSlidesLeavingAStrip)
{
    COvikIMDlg& w = Created();
    CTrayDock& dock = *w.TrayDock();
    ASSERT_TRUE(dock.DockingAvailable());
    // A fixed work area makes the positions below independent of the screen the test runs on.
    dock.SetWorkArea(QRect(0, 0, 1366, 728));
    QWidget& main = w.Window();
    const int height = main.height();
    const int width = main.width();
    // The drag has to begin from a free position, so that the next move is the one that docks.
    main.move(300, 100);
    dock.OnMoved();
    Pump();
    // OnMoved takes no arguments, so the pointer has to be in place before the move is reported.
    QCursor::setPos(500, 80);
    main.move(300, -20);
    dock.OnMoved();
    Pump();
    // The dock states used in these tests are 0 for free, 1 for top, 2 for right and 3 for left.
    EXPECT_EQ(dock.DockState(), 1);
    EXPECT_EQ(main.pos(), QPoint(300, 0));
    SaveScreenshot(main, "docked_top");
    // Three pixels down undock it at y = 1 with its saved height.
    QCursor::setPos(500, 83);
    main.move(300, 3);
    dock.OnMoved();
    Pump();
    EXPECT_EQ(dock.DockState(), 0);
    EXPECT_EQ(main.geometry(), QRect(300, 1, width, height));

    // Docked again, it slides out in 20 steps keeping a 5-pixel strip, and
    // back to y = 0 when the pointer touches it.
    main.move(300, -5);
    dock.OnMoved();
    Pump();
    ASSERT_EQ(dock.DockState(), 1);
    dock.SlideDocked(true);
    int steps = 0;
    // The slide is driven by hand, one step per call, and the loop ends when the dock reports that
    // the slide is over. Counting the calls checks the number of steps.
    while (dock.Sliding()) {
        dock.OnSlideStep();
        ++steps;
    }
    EXPECT_EQ(steps, 20);
    // With the top at 5 - height the bottom edge is at 5, which leaves the strip on screen.
    EXPECT_EQ(main.y(), 5 - height);
    EXPECT_EQ(dock.DockState(), 1) << "the slide does not undock";
    // The event is sent directly, as moving the cursor alone need not produce one on every
    // platform. Entering the strip is what starts the slide back.
    QEnterEvent enter(QPointF(5, 2), QPointF(5, 2), QPointF(305, 2));
    QCoreApplication::sendEvent(&main, &enter);
    steps = 0;
    while (dock.Sliding()) {
        dock.OnSlideStep();
        ++steps;
    }
    EXPECT_EQ(steps, 20);
    EXPECT_EQ(main.y(), 0);

    // The top-left corner docks at the left edge; a right slide leaves 5 pixels.
    main.move(300, 200);
    dock.OnMoved();
    // The pointer is taken far from the top and the window moved down, which frees the window
    // before the corner is tried.
    QCursor::setPos(700, 700);
    main.move(300, 250);
    dock.OnMoved();
    Pump();
    EXPECT_EQ(dock.DockState(), 0);
    main.move(-10, -10);
    dock.OnMoved();
    Pump();
    EXPECT_EQ(dock.DockState(), 3);
    EXPECT_EQ(main.pos().x(), 0);
    dock.SlideDocked(true);
    while (dock.Sliding())
        dock.OnSlideStep();
    // On the left the strip is the window's right end: x + width = 5.
    EXPECT_EQ(main.x() + width, 5);
}

TEST_F(MainSearchTest, TrayStatusChoicesSendPresenceAndOfflineWhileLockedShowsTheWindow)
{
    COvikIMDlg& w = SignedIn();
    StateManager* state = CUserApp::Instance()->GetStateManager();
    // Each choice of the tray menu goes out as the user's presence.
    const auto sentStatuses = [&] {
        // Only presences with a status text are collected, in the order in which the server
        // received them.
        std::vector<std::string> found;
        for (const auto& stanza : server.received())
            if (stanza.root == "presence" && !stanza.text("status").empty())
                found.push_back(stanza.text("status"));
        return found;
    };
    // No choice follows itself, so each one is a real change of state. The last is "dnd", which
    // the end of the test uses to see that nothing was sent after it.
    const struct {
        int choice;
        const char* status;
    } choices[] = {{2, "dnd"}, {3, "away"}, {1, "available"}, {2, "dnd"}};
    for (const auto& c : choices) {
        // The count is taken before the command. Waiting for it to grow tells a new presence from
        // an earlier one with the same status, as "dnd" is sent twice.
        const size_t before = sentStatuses().size();
        EXPECT_EQ(w.WindowProc(WM_TRAY_STATUS, uintptr_t(c.choice), 0), 1);
        EXPECT_TRUE(PumpUntil([&] { return state->CurrentState() == c.choice; })) << state->CurrentState();
        ASSERT_TRUE(PumpUntil([&] { return sentStatuses().size() > before; })) << c.status;
        EXPECT_EQ(sentStatuses().back(), c.status);
    }
    w.FrontEnd()->OnStatusCommand(5);
    Pump();
    ASSERT_TRUE(w.controller().Locked());
    // The window is hidden first, so that seeing it again can only come from the command that
    // follows.
    w.Window().hide();
    // Choice 0 asks to go offline. While the window is locked it must lead to the lock view and
    // leave the sign-in and the last presence untouched.
    EXPECT_EQ(w.WindowProc(WM_TRAY_STATUS, 0, 0), 1);
    EXPECT_TRUE(PumpUntil([&] { return w.Window().isVisible(); })) << "the lock view instead of going offline";
    EXPECT_TRUE(w.controller().Locked());
    EXPECT_GT(state->CurrentState(), 0) << "still signed in";
    EXPECT_EQ(sentStatuses().back(), "dnd") << "no offline presence went out";
}

TEST_F(MainSearchTest, CardsStandBesideTheirRowInsideTheWorkAreaAndNoneForTheOwnRow)
{
    COvikIMDlg& w = SignedIn();
    CPopupCard& card = InstallCard(w);
    // With a work area 768 high and a card of 300, the lowest top the card may have is 768 - 300 =
    // 468.
    w.TrayDock()->SetWorkArea(QRect(0, 0, 1366, 768));
    CFrindListCtrl& list = *w.FriendList();
    list.SetClock(clock);
    ExpandFriends(list);
    QWidget& main = w.Window();

    // Low on a 768-pixel work area: the card keeps its 300 pixels on screen.
    main.move(600, 460);
    Pump();
    HoverFriend(list, SampleId(L"bob"));
    ASSERT_TRUE(card.isVisible());
    EXPECT_EQ(card.ShownUid(), SampleId(L"bob"));
    const QPoint low = list.mapToGlobal(QPoint(0, 0));
    // The row must begin below 468. If it were higher, the card would stand level with it and the
    // clamping would not be tested.
    ASSERT_GT(low.y() + list.RowRect(SampleId(L"bob")).top(), 468) << "the row is low enough for the test";
    // The card stands to the left of the list, its 228 pixels ending where the list begins, and is
    // pushed up from the row's height to 468.
    EXPECT_EQ(card.geometry(), QRect(low.x() - 228, 468, 228, 300));
    {
        // The screen around the window and its card, as a user sees them.
        const QRect around = main.geometry().united(card.geometry()).adjusted(-10, -10, 10, 10);
        // The window and the card are separate top-level windows, so each is grabbed by itself and
        // painted at its place relative to the common frame.
        QImage screen(around.size(), QImage::Format_ARGB32);
        screen.fill(QColor(58, 110, 165));
        QPainter painter(&screen);
        painter.drawPixmap(main.geometry().topLeft() - around.topLeft(), main.grab());
        painter.drawPixmap(card.geometry().topLeft() - around.topLeft(), card.grab());
        painter.end();
        const QString folder = testsupport::ArtefactDir() + "/mainwnd";
        QDir().mkpath(folder);
        EXPECT_TRUE(screen.save(folder + "/card_beside_list.png"));
    }

    // The list at the left edge: the card goes to its right, level with the row.
    card.hide();
    // At x = 0 there is no room for 228 pixels on the left, which is what sends the card to the
    // other side. The window is also high enough for the card to keep the row's top.
    main.move(0, 100);
    Pump();
    HoverFriend(list, SampleId(L"carol"));
    ASSERT_TRUE(card.isVisible());
    const QPoint left = list.mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(card.geometry(), QRect(left.x() + list.width(), left.y() + list.RowRect(SampleId(L"carol")).top(), 228, 300));

    // The signed-in user's own row in the organisation tree shows none.
    card.hide();
    CDUIMain& ui = *w.FrontEnd();
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(200)), Qt::LeftButton);
    Pump();
    CUserOrgaCtrl& tree = *w.OrgTree();
    tree.SetClock(clock);
    // A click on an open row would close it, so the company is clicked only if it is still closed.
    if (!Expanded(tree, L"示例公司"))
        ClickOrgRow(tree, L"示例公司");
    ClickOrgRow(tree, L"研发部");
    Pump();
    // The pointer first comes onto the row and then goes to x = 22 + 2 * 16 - 12 = 42, and the
    // tick is given for that point. An empty row rectangle ends only the lambda, not the test.
    const auto hoverOrg = [&](const std::wstring& name) {
        const QRect row = tree.RowRect(name);
        ASSERT_FALSE(row.isEmpty()) << platform::W2UTF8(name);
        const QPoint icon(22 + 2 * 16 - 12, row.center().y());
        QTest::mouseMove(&tree, QPoint(120, row.center().y()));
        QTest::mouseMove(&tree, icon);
        clock.advance(kHoverCardDelayMs);
        tree.OnHoverTick(icon);
        Pump();
    };
    hoverOrg(L"王小丽");
    EXPECT_FALSE(card.isVisible()) << "no card for the own row";
    // The same hover on another row does show a card, so the missing card above is due to the row
    // being the user's own and not to a hover that failed.
    hoverOrg(L"李明");
    EXPECT_TRUE(card.isVisible()) << "a colleague's row shows one";
    EXPECT_EQ(card.ShownUid(), SampleId(L"bob"));
}

TEST_F(MainSearchTest, TheRecentPagesCardCommandShowsTheSelectedEntrysCard)
{
    COvikIMDlg& w = SignedIn();
    CPopupCard& card = InstallCard(w);
    w.TrayDock()->SetWorkArea(QRect(0, 0, 1366, 768));
    CRecentTalkDlg& recent = *w.RecentPanel();
    ASSERT_GE(recent.AddOrMoveRecent(SampleId(L"carol"), 100), 0);
    ASSERT_GE(recent.AddOrMoveRecent(SampleId(L"bob"), 200), 0);
    CDUIMain& ui = *w.FrontEnd();
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(800)), Qt::LeftButton);
    Pump();
    ASSERT_EQ(w.CurrentPage(), 800);
    w.Window().move(500, 100);
    Pump();
    CRecentList& list = recent.recentList();
    // Nothing selected: no card.
    w.WindowProc(WM_SHOW_SELECTED_CARD, 0, 0);
    EXPECT_FALSE(card.isVisible());
    // The height is 20 pixels into the second row, so index 1 gets selected. Its uid is read from
    // the list, which keeps the test free of any assumption about the order of the two entries.
    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(120, kRecentRowHeight + 20));
    ASSERT_EQ(list.Selected(), 1);
    const std::wstring uid = list.GetSelectedEntry()->uid;
    w.WindowProc(WM_SHOW_SELECTED_CARD, 0, 0);
    Pump();
    ASSERT_TRUE(card.isVisible());
    EXPECT_EQ(card.ShownUid(), uid);
    const QPoint origin = list.mapToGlobal(QPoint(0, 0));
    // The window stands at x = 500, which leaves room on the left. The card's top is one row
    // height down, level with the second row.
    EXPECT_EQ(card.geometry(), QRect(origin.x() - 228, origin.y() + kRecentRowHeight, 228, 300));

    // Cards switched off in the settings: none.
    card.hide();
    {
        // The settings are changed under their mutex, and the block ends before the command runs.
        // Holding the lock any longer could block a command that reads the settings.
        std::unique_lock lock(SettingsMutex());
        CUserApp::Existing()->GetUserSet()->bShowCard = false;
    }
    w.WindowProc(WM_SHOW_SELECTED_CARD, 0, 0);
    EXPECT_FALSE(card.isVisible());

    // The friend page's card command follows the same switch.
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(100)), Qt::LeftButton);
    Pump();
    ASSERT_EQ(w.CurrentPage(), 100);
    CFrindListCtrl& friends = *w.FriendList();
    ExpandFriends(friends);
    const QRect bobRow = friends.RowRect(SampleId(L"bob"));
    ASSERT_FALSE(bobRow.isEmpty());
    QTest::mouseClick(&friends, Qt::LeftButton, {}, bobRow.center());
    Pump();
    w.WindowProc(WM_SHOW_SELECTED_CARD, 0, 0);
    Pump();
    EXPECT_FALSE(card.isVisible()) << "cards switched off";
    {
        std::unique_lock lock(SettingsMutex());
        CUserApp::Existing()->GetUserSet()->bShowCard = true;
    }
    // The selection has not changed since the check above. The card appearing now shows that only
    // the switch held it back.
    w.WindowProc(WM_SHOW_SELECTED_CARD, 0, 0);
    Pump();
    ASSERT_TRUE(card.isVisible());
    EXPECT_EQ(card.ShownUid(), SampleId(L"bob"));
}

TEST_F(MainSearchTest, OrganisationCountsFollowTheSelectionAndCollapsingReachesEveryLevel)
{
    COvikIMDlg& w = SignedIn();
    CDUIMain& ui = *w.FrontEnd();
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(200)), Qt::LeftButton);
    Pump();
    CUserOrgaCtrl& tree = *w.OrgTree();
    std::vector<std::wstring> asked;   // the group of each request, "-" for none
    // The requests are recorded here instead of being sent, so the test sees which group was asked
    // for.
    tree.services().requestOnlineCounts = [&](platform::WindowHandle, const GroupNode* node) {
        asked.push_back(node && node->group ? node->group->id : L"-");
        return 0;
    };
    // Nothing selected: nothing asked, but the totals are counted again.
    CUserStore& store = CUserApp::Existing()->GetUser()->GetOrgManager()->store();
    // Both totals are made wrong on purpose, one too low and one too high, so that the right
    // values can only come from a new count.
    store.FindGroup(L"1")->group->userTotal = 0;
    store.FindGroup(L"3")->group->userTotal = 9;
    w.Search()->RefreshOrgCounts();
    EXPECT_TRUE(asked.empty());
    // The company's total includes the groups below it: 4 is the 2 + 2 of the two departments.
    EXPECT_EQ(store.FindGroup(L"1")->group->userTotal.load(), 4) << "the whole subtree";
    EXPECT_EQ(store.FindGroup(L"2")->group->userTotal.load(), 2);
    EXPECT_EQ(store.FindGroup(L"3")->group->userTotal.load(), 2);

    if (!Expanded(tree, L"示例公司"))
        ClickOrgRow(tree, L"示例公司");
    ClickOrgRow(tree, L"研发部");
    ClickOrgRow(tree, L"市场部");
    Pump();
    ASSERT_TRUE(Expanded(tree, L"研发部"));
    ASSERT_TRUE(Expanded(tree, L"市场部"));
    // A selected group asks for its own counts; a selected user for its group's.
    asked.clear();
    // The last click was on 市场部, so this call asks for group 3. After the click on 李明 the next one
    // asks for group 2, the department the user is in.
    w.Search()->RefreshOrgCounts();
    ClickOrgRow(tree, L"李明");
    w.Search()->RefreshOrgCounts();
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"3", L"2"}));
    // Ending an organisation search refreshes them too.
    QLineEdit* box = w.SearchEdit();
    QTest::keyClicks(box, QStringLiteral("Dave"));
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(w.OrgSearch()->isVisible());
    asked.clear();
    ClickElement(ui, L"BtnDel");
    Pump();
    ASSERT_FALSE(asked.empty());
    // Ending the search may ask more than once, so the number of requests is left open and each is
    // checked for its group.
    for (const std::wstring& group : asked)
        EXPECT_EQ(group, L"2") << "the selected user's department";

    // Collapsing one department leaves its parent open; collapsing the top
    // closes every level below it.
    w.Search()->CollapseOrgItem(tree.FindGroupItem(L"3"));
    EXPECT_FALSE(Expanded(tree, L"市场部"));
    EXPECT_TRUE(Expanded(tree, L"示例公司"));
    EXPECT_TRUE(Expanded(tree, L"研发部"));
    w.Search()->CollapseOrgItem(tree.FindGroupItem(L"1"));
    for (const auto& row : tree.Rows())
        EXPECT_FALSE(row.expanded) << platform::W2UTF8(row.text);
    // Indexes just outside the list, -1 and one past the last row, must be accepted without
    // effect. There is nothing to compare; it is enough that the calls return.
    w.Search()->CollapseOrgItem(-1);
    w.Search()->CollapseOrgItem(tree.ItemCount());
}

TEST_F(MainSearchTest, FriendsSigningInGetToastsAndAPresenceListNone)
{
    COvikIMDlg& w = SignedIn();
    CManagerDialog& manager = *GetAppDialogManager();
    CPopWindow::Register(manager);
    // A toast depends on the change from offline to signed in, so both friends have to start at 0.
    ASSERT_EQ(FriendStatus(SampleId(L"bob")), 0);
    ASSERT_EQ(FriendStatus(SampleId(L"carol")), 0);

    // The list a newcomer gets of who is there: statuses, no toast.
    ASSERT_TRUE(server.send("<presence type=\"list\">" + PresenceOf(SampleId("carol"), "Carol", "available", "user") +
                            "</presence>"));
    ASSERT_TRUE(PumpUntil([] { return FriendStatus(SampleId(L"carol")) == 1; }));
    // The status has arrived by now. The extra round of events gives a toast the chance to appear
    // before none is counted.
    Pump();
    EXPECT_EQ(manager.GetCount(DLG_POPWND), 0);

    // A friend signing in: one toast with the friend's name and id.
    ASSERT_TRUE(server.send(PresenceOf(SampleId("bob"), "阿明", "available")));
    ASSERT_TRUE(PumpUntil([&] { return manager.GetCount(DLG_POPWND) == 1; }));
    EXPECT_EQ(ToastText(SampleId(L"bob")), L"阿明\n<" + SampleId(L"bob") + L">\n刚登录。");
    EXPECT_EQ(FriendStatus(SampleId(L"bob")), 1);
    // Going away while signed in is no signing in.
    ASSERT_TRUE(server.send(PresenceOf(SampleId("bob"), "阿明", "away")));
    ASSERT_TRUE(PumpUntil([] { return FriendStatus(SampleId(L"bob")) == 3; }));
    Pump();
    EXPECT_EQ(manager.GetCount(DLG_POPWND), 1);
    // Signing out and in again: a second toast.
    ASSERT_TRUE(server.send(PresenceOf(SampleId("carol"), "Carol", "unavailable")));
    // Carol has been online since the list, so her next presence counts as signing in only after
    // this change to 0 has arrived.
    ASSERT_TRUE(PumpUntil([] { return FriendStatus(SampleId(L"carol")) == 0; }));
    // Signing in with a status other than available gets a toast too; what matters is that she was
    // offline before.
    ASSERT_TRUE(server.send(PresenceOf(SampleId("carol"), "Carol", "dnd")));
    ASSERT_TRUE(PumpUntil([&] { return manager.GetCount(DLG_POPWND) == 2; }));
    EXPECT_EQ(ToastText(SampleId(L"carol")), L"Carol\n<" + SampleId(L"carol") + L">\n刚登录。");
    w.SignOut();
}

TEST_F(MainSearchTest, DoubleClickOnAFlickeringTrayIconOpensTheOldestSender)
{
    COvikIMDlg& w = SignedIn();
    CVARNTipApp* tip = w.TipApp();
    ASSERT_NE(tip, nullptr);
    IMMsgCacheMgr& cache = *CUserApp::Existing()->GetMsgCacheMgr();
    // Two senders wait, as the message intake leaves them.
    for (const wchar_t* sender : {L"carol", L"bob"}) {
        cache.Store(sender);
        cache.NotifyStored();
    }
    ASSERT_TRUE(PumpUntil([&] { return tip->IsFlicking(); })) << "waiting senders make the icon flicker";
    w.Window().hide();
    EXPECT_EQ(w.WindowProc(WM_TRAY_NOTIFY, 0, kTrayDouble), 0);
    EXPECT_EQ(cache.GetPendingSenders(), std::vector<std::wstring>{L"bob"}) << "the oldest was opened";
    EXPECT_FALSE(w.Window().isVisible()) << "a sender opened: the window stays as it was";
    // Each double click opens one sender. This one takes the last, and the next click comes only
    // after the flicker has stopped, because it is then meant for the window.
    w.WindowProc(WM_TRAY_NOTIFY, 0, kTrayDouble);
    EXPECT_TRUE(cache.GetPendingSenders().empty());
    ASSERT_TRUE(PumpUntil([&] { return !tip->IsFlicking(); })) << "nobody waits: the flicker stops";
    // A steady icon shows the main window.
    w.WindowProc(WM_TRAY_NOTIFY, 0, kTrayDouble);
    EXPECT_TRUE(w.Window().isVisible());
}

TEST_F(MainSearchTest, SizingKeepsASideDockFullHeightAndMinimisingGoesToTheTray)
{
    COvikIMDlg& w = Created();
    CTrayDock& dock = *w.TrayDock();
    dock.SetWorkArea(QRect(0, 0, 1366, 728));
    QWidget& main = w.Window();
    const int width = main.width();
    main.move(300, 200);
    dock.OnMoved();
    QCursor::setPos(700, 300);
    // The right edge is proposed at 1366 + 10, beyond the work area, which docks the window on the
    // right.
    main.move(1366 - width + 10, 200);
    dock.OnMoved();
    Pump();
    ASSERT_EQ(dock.DockState(), 2);
    // A new size: the docked window stands from y = 1 to the dock's bottom.
    main.resize(width + 20, 300);
    Pump();
    // QRect takes a height and not a bottom edge: from y = 1 to 727 makes 726. The requested
    // height of 300 is overruled, while the new width is kept.
    EXPECT_EQ(main.geometry(), QRect(main.x(), 1, width + 20, 727 - 1));
    // Undocked, a resize is the window's own.
    main.move(300, 200);
    QCursor::setPos(600, 300);
    dock.OnMoved();
    main.move(200, 200);
    dock.OnMoved();
    Pump();
    ASSERT_EQ(dock.DockState(), 0);
    main.resize(width, 400);
    Pump();
    EXPECT_EQ(main.size(), QSize(width, 400));

    // Minimised with a tray icon: hidden, and back in its normal state.
    ASSERT_TRUE(w.controller().TrayEnabled());
    main.showMinimized();
    ASSERT_TRUE(PumpUntil([&] { return main.isHidden(); }));
    // The minimised flag has to be gone while the window is hidden, or showing it from the tray
    // would bring it back minimised.
    EXPECT_FALSE(main.windowState() & Qt::WindowMinimized);
    w.WindowProc(WM_TRAY_SHOW, 0, 0);
    EXPECT_TRUE(main.isVisible());
}

TEST_F(MainSearchTest, TheBusyStripCoversTheTreeUntilTheOrganisationArrives)
{
    // The organisation document is held back.
    server.clearRules();
    // SetUp has already installed the organisation's answers, so the rules are cleared and built
    // again. The rule that ignores the request goes in ahead of them, which keeps it from being
    // answered.
    server.ignore(imtest::Expect::Root("iq").Method("structure"));
    org.Install(server);
    // Waiting for the organisation here would fail, since its document is held back.
    COvikIMDlg& w = SignedIn(false);
    CDUIMain& ui = *w.FrontEnd();
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(200)), Qt::LeftButton);
    Pump();
    CUserOrgaCtrl& tree = *w.OrgTree();
    ASSERT_TRUE(tree.isVisible());
    QWidget& main = w.Window();
    // The strip is placed when the window is laid out, so a change of size brings its position up
    // to date with the tree.
    main.resize(main.width(), main.height() + 10);
    Pump();
    CKCBusyProgressCtrl& busy = w.BusyIndicator();
    ASSERT_TRUE(busy.isVisible());
    // The strip is positioned in the window's coordinates and the tree in those of its own parent,
    // so the tree's corner has to be mapped first.
    const QPoint at = tree.mapTo(&main, QPoint(0, 0));
    EXPECT_EQ(busy.geometry(), QRect(at.x(), at.y(), tree.width(), 30));
    EXPECT_EQ(busy.caption, L"数据下载中......");
    SaveScreenshot(main, "organisation_loading");

    // The organisation arrives: the strip goes for good. The client asks
    // for it from its reader thread once the sign-in is complete, so the
    // request reaches the server in its own time.
    std::optional<imtest::Stanza> request;
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& stanza : server.received())
            if (stanza.attr("method") == "structure") {
                // The whole stanza is kept for its id. The reply has to carry that id for the
                // client to match it to its request.
                request = stanza;
                return true;
            }
        return false;
    }));
    ASSERT_TRUE(server.send(org.StructureReply(request->id())));
    ASSERT_TRUE(waitOrganisation());
    Pump();
    EXPECT_FALSE(busy.isVisible());
    // The same kind of resize as before must not bring the strip back now that the organisation is
    // there.
    main.resize(main.width(), main.height() - 10);
    Pump();
    EXPECT_FALSE(busy.isVisible());
}

} // namespace
