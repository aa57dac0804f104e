// The main window's search box against the scripted IM server: the friend
// search 400 ms after the last key, ending it, Enter on a single result,
// Escape, and the organisation search on Enter.
#include "mainwnd_fixture.h"

#include "mainwnd/main_search.h"
#include "mainwnd/ovikim_dlg.h"
#include "mainwnd/tray_dock.h"

#include "../client_app/app_support.h"

#include "friendlist/friend_search_dlg.h"
#include "imtest/sample_org.h"
#include "module/state_manager.h"
#include "orgview/org_search.h"
#include "orgview/user_orga_ctrl.h"
#include "utility/login_record.h"

#include <QCursor>
#include <QTest>

using namespace mwtest;
using imtest::SampleOrganisation;
using imtest::ScriptedServer;

namespace {

class MainSearchTest : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        mwtest::App();
        apptest::AppFixture::SetUp();
        const QDir built(BuiltSkinDir());
        const QString skin = QString::fromStdString((m_folder / "skin").string());
        QDir().mkpath(skin);
        for (const QString& file : built.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(built.filePath(file), skin + "/" + file));
        std::filesystem::current_path(m_folder);
        ASSERT_EQ(resources.Open(), 0);
        resources.SetCurrentSkin(SKIN_INDEX_DEFAULT);
        SetAppSkinRes(&resources);
        ASSERT_TRUE(CreateLoginUserRecord());
        std::string error;
        ASSERT_TRUE(org.Load(SampleOrganisation::DefaultFolder(), &error)) << error;
        org.Install(server);
        WriteImset(server.port());
    }
    void TearDown() override
    {
        apptest::AppFixture::TearDown();
        Pump();
        SetAppSkinRes(nullptr);
    }

    // The window made and shown, not signed in.
    COvikIMDlg& Created()
    {
        CUserApp::Instance();
        m_window = std::make_unique<COvikIMDlg>();
        window = static_cast<COvikIMDlg*>(m_window.get());
        EXPECT_EQ(window->CreateWnd(), 0);
        window->Window().show();
        Pump();
        return *window;
    }
    // The window signed in as alice, on the friend page.
    COvikIMDlg& SignedIn()
    {
        CUserApp::Instance();
        m_window = std::make_unique<COvikIMDlg>();
        window = static_cast<COvikIMDlg*>(m_window.get());
        CMainWindowCore::Observer observer;
        observer.loginEvent = [this](uint32_t subId, int32_t value) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::to_string(subId) + "/" + std::to_string(value));
        };
        observer.organisationParsed = [this] { m_organisationParsed.fetch_add(1); };
        window->SetObserver(std::move(observer));
        EXPECT_EQ(window->CreateWnd(), 0);
        window->Window().show();
        window->AccountEdit()->setText(QStringLiteral("alice"));
        window->PasswordEdit()->setText(QStringLiteral("alice-pw"));
        ClickElement(*window->FrontEnd(), L"BtnLogin");
        EXPECT_TRUE(waitEvent("2011/0"));
        EXPECT_TRUE(waitOrganisation());
        Pump();
        window->Search()->SetClock(clock);
        window->Search()->openChat = [this](const std::wstring& uid) -> void* {
            opened.push_back(uid);
            return chatAvailable ? this : nullptr;
        };
        return *window;
    }
    static std::vector<std::wstring> ResultUids(COvikIMDlg& w)
    {
        std::vector<std::wstring> uids;
        for (const auto& row : w.FriendSearchList()->Rows())
            if (!row.group)
                uids.push_back(row.uid);
        return uids;
    }

    SampleOrganisation org;
    ScriptedServer server;
    CSkinRes resources;
    corvan::ManualClock clock;
    COvikIMDlg* window = nullptr;
    std::vector<std::wstring> opened;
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
    clock.advance(399);
    w.Search()->OnSearchTimer();
    EXPECT_FALSE(w.FriendSearchList()->isVisible()) << "399 ms after the last key";
    EXPECT_FALSE(w.Search()->SearchIdle()) << "the box is in use";
    clock.advance(1);
    w.Search()->OnSearchTimer();
    EXPECT_TRUE(w.FriendSearchList()->isVisible());
    EXPECT_FALSE(w.FriendList()->isVisible());
    EXPECT_EQ(ResultUids(w), std::vector<std::wstring>{L"carol"});
    EXPECT_EQ(w.Search()->Timing().LastText(), L"ca");
    EXPECT_FALSE(w.FrontEnd()->Element(L"BtnMianFind")->IsVisible());
    EXPECT_TRUE(w.FrontEnd()->Element(L"BtnDel")->IsVisible());

    // Escape is swallowed: the window stays and so does the text.
    QTest::keyClick(box, Qt::Key_Escape);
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
    clock.advance(400);
    w.Search()->OnSearchTimer();
    EXPECT_FALSE(w.FriendSearchList()->isVisible()) << "no search for an empty box";
}

TEST_F(MainSearchTest, EnterOnASingleResultOpensTheChatOnlyWhenOneIsHad)
{
    COvikIMDlg& w = SignedIn();
    QLineEdit* box = w.SearchEdit();
    QTest::keyClicks(box, QStringLiteral("carol"));
    clock.advance(400);
    w.Search()->OnSearchTimer();
    ASSERT_EQ(ResultUids(w), std::vector<std::wstring>{L"carol"});
    // No chat window to be had: the box keeps its search.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(opened, std::vector<std::wstring>{L"carol"});
    EXPECT_EQ(box->text(), QStringLiteral("carol"));
    EXPECT_TRUE(w.FriendSearchList()->isVisible());
    EXPECT_FALSE(w.Search()->SearchIdle());
    chatAvailable = true;
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(box->text().isEmpty()) << "the box closes after the chat opened";
    EXPECT_TRUE(w.FriendList()->isVisible());
    EXPECT_FALSE(w.FriendSearchList()->isVisible());
    EXPECT_TRUE(w.Search()->SearchIdle());
    // Two matches: Enter opens nothing.
    opened.clear();
    QTest::keyClicks(box, QStringLiteral("o"));
    clock.advance(400);
    w.Search()->OnSearchTimer();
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
    clock.advance(1000);
    w.Search()->OnSearchTimer();
    EXPECT_FALSE(w.OrgSearch()->isVisible()) << "the organisation search waits for Enter";
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(w.OrgSearch()->isVisible());
    EXPECT_TRUE(w.OrgSearch()->searchActive);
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
    EXPECT_FALSE(w.OrgSearch()->searchActive);
    EXPECT_TRUE(w.OrgTree()->isVisible());
}

TEST_F(MainSearchTest, DocksAtTheTopUndocksByThreePixelsAndSlidesLeavingAStrip)
{
    COvikIMDlg& w = Created();
    CTrayDock& dock = *w.TrayDock();
    ASSERT_TRUE(dock.DockingAvailable());
    dock.SetWorkArea(QRect(0, 0, 1366, 728));
    QWidget& main = w.Window();
    const int height = main.height();
    const int width = main.width();
    main.move(300, 100);
    dock.OnMoved();
    Pump();
    QCursor::setPos(500, 80);
    main.move(300, -20);
    dock.OnMoved();
    Pump();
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
    while (dock.Sliding()) {
        dock.OnSlideStep();
        ++steps;
    }
    EXPECT_EQ(steps, 20);
    EXPECT_EQ(main.y(), 5 - height);
    EXPECT_EQ(dock.DockState(), 1) << "the slide does not undock";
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
    EXPECT_EQ(main.x() + width, 5);
}

TEST_F(MainSearchTest, TrayStatusChoicesSendPresenceAndOfflineWhileLockedShowsTheWindow)
{
    COvikIMDlg& w = SignedIn();
    StateManager* state = CUserApp::Instance()->GetStateManager();
    EXPECT_EQ(w.WindowProc(WM_TRAY_STATUS, 2, 0), 1);
    EXPECT_TRUE(PumpUntil([&] { return state->CurrentState() == 2; })) << state->CurrentState();
    w.FrontEnd()->OnStatusCommand(5);
    Pump();
    ASSERT_TRUE(w.controller().Locked());
    w.Window().hide();
    EXPECT_EQ(w.WindowProc(WM_TRAY_STATUS, 0, 0), 1);
    EXPECT_TRUE(PumpUntil([&] { return w.Window().isVisible(); })) << "the lock view instead of going offline";
    EXPECT_TRUE(w.controller().Locked());
    EXPECT_GT(state->CurrentState(), 0) << "still signed in";
}

} // namespace
