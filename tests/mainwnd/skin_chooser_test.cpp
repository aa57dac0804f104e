// The skin chooser: opened under the skin button by the main window's 2042
// (a second request only activates it), its buttons change the current skin
// of every pooled window and store the index in global.xml; the current skin
// changes nothing and writes nothing.
#include "mainwnd_fixture.h"

#include "dialog/manager_dialog.h"
#include "mainwnd/ovikim_dlg.h"
#include "mainwnd/skin_chooser.h"
#include "utility/login_record.h"

#include <QFile>

using namespace mwtest;

namespace {

// A pooled window that remembers the background it was told to show.
class RecordingPooled : public COvikIMDialogBase {
public:
    RecordingPooled() : COvikIMDialogBase(DLG_REMIND) {}
    // Takes the background at creation as well, so a window made after a skin change starts with
    // the current skin without waiting for a later refresh.
    int OnCreated() override { return RefreshSkin(); }
    int RefreshSkin() override
    {
        // Reads the current skin at each call; with no skin resources set, the name becomes empty.
        CSkinRes* res = GetAppSkinRes();
        background = res ? res->GetBackgroundName(res->GetCurrentSkin()) : L"";
        return 0;
    }
    std::wstring background;
};

class SkinChooserTest : public SkinFolderTest {
protected:
    // The base fixture comes first. The manager is then made the application's, and both dialog
    // classes are registered before a test asks for a window. The login record names alice, the
    // account under which the chosen skin is later looked up.
    void SetUp() override
    {
        SkinFolderTest::SetUp();
        SetAppDialogManager(&manager);
        CDlgColor::Register(manager);
        manager.SetWindowClass(DLG_REMIND, []() -> COvikIMDialogBase* { return new RecordingPooled; });
        ASSERT_TRUE(CreateLoginUserRecord());
        GetLoginUserRecord()->account = L"alice";
    }
    void TearDown() override
    {
        // The pooled windows go while the manager is still the application's and the base fixture
        // still stands; only then is the pointer cleared, since the manager is a member of this
        // fixture.
        manager.DestroyAll();
        SetAppDialogManager(nullptr);
        SkinFolderTest::TearDown();
    }
    // Finds the chooser under its fixed key or creates it, so repeated calls give one window. The
    // lock spans both steps, so that no other holder of it can come between the search and the
    // creation. The result is null if the window found is not a CDlgColor.
    CDlgColor* Chooser()
    {
        std::lock_guard lock(manager.Lock());
        COvikIMDialogBase* found = manager.Find(DLG_COLOR, kSkinChooserKey);
        if (!found)
            found = manager.GetOrCreate(DLG_COLOR, kSkinChooserKey);
        return dynamic_cast<CDlgColor*>(found);
    }
    // Tells only that the file exists, so it can show a first write but not a second one.
    bool GlobalWritten() const { return QFile::exists(dir.filePath("global.xml")); }

    CManagerDialog manager;
};

} // namespace

TEST_F(SkinChooserTest, ThirdPureButtonMakesSkin203EverywhereAndStoresIt)
{
    auto* open = dynamic_cast<RecordingPooled*>(manager.GetOrCreate(DLG_REMIND, L"a"));
    ASSERT_TRUE(open);
    CDlgColor* chooser = Chooser();
    ASSERT_TRUE(chooser);
    chooser->show();
    Pump();
    SaveScreenshot(*chooser, "skin_chooser");
    // A second request finds the same chooser.
    EXPECT_EQ(Chooser(), chooser);
    EXPECT_EQ(manager.GetCount(DLG_COLOR), 1);

    ClickElement(*chooser->FrontEnd(), L"ColorPureSkn3");
    Pump();
    EXPECT_EQ(resources.GetCurrentSkin(), 203);
    EXPECT_EQ(resources.GetPreviousSkin(), SKIN_INDEX_DEFAULT);
    EXPECT_EQ(open->background, L"logback_p3");
    EXPECT_EQ(manager.GetCount(DLG_COLOR), 0);   // closed after the choice
    // Stored with the account in global.xml.
    ASSERT_TRUE(GlobalWritten());
    // Clears the index held in memory, so the 203 expected below has to come from loading the
    // record.
    GetLoginUserRecord()->skinIndex = 0;
    const LoginUserRecord* stored = LoadGlobalUserRecord(L"alice");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->skinIndex, 203);

    // A window opened later shows the new background.
    auto* later = dynamic_cast<RecordingPooled*>(manager.GetOrCreate(DLG_REMIND, L"b"));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->background, L"logback_p3");
}

TEST_F(SkinChooserTest, CurrentSkinChangesNothingButCloses)
{
    // Sets the skin directly instead of through the chooser, so a global.xml found later could
    // only come from the click on the button for skin 5.
    resources.SetCurrentSkin(5);
    CDlgColor* chooser = Chooser();
    ASSERT_TRUE(chooser);
    chooser->show();
    Pump();
    ClickElement(*chooser->FrontEnd(), L"ColorMainSkn5");
    Pump();
    EXPECT_EQ(resources.GetCurrentSkin(), 5);
    EXPECT_FALSE(GlobalWritten());
    EXPECT_EQ(manager.GetCount(DLG_COLOR), 0);
    // A result of 1 means nothing was applied: 5 is already current, and 6 would be a change but
    // has no manager to reach the windows through. An applied choice gives 0.
    EXPECT_EQ(ApplySkinChoice(5, &resources, &manager), 1);
    EXPECT_EQ(ApplySkinChoice(6, &resources, nullptr), 1);
}

TEST_F(SkinChooserTest, CloseButtonClosesWithoutAChange)
{
    CDlgColor* chooser = Chooser();
    ASSERT_TRUE(chooser);
    chooser->show();
    Pump();
    ClickElement(*chooser->FrontEnd(), L"ColorBtnClose");
    Pump();
    EXPECT_EQ(resources.GetCurrentSkin(), SKIN_INDEX_DEFAULT);
    EXPECT_EQ(manager.GetCount(DLG_COLOR), 0);
    EXPECT_FALSE(GlobalWritten());
}

TEST_F(SkinChooserTest, MainWindowInTwoSkins)
{
    QWidget host;
    host.resize(280, 560);
    host.show();
    RecordingWindow owner;
    CDUIMain ui;
    ASSERT_EQ(ui.Init(&host, owner.GetSafeHwnd()), 1);
    ui.ShowMainFrame();
    ASSERT_EQ(ui.RefreshBackground(L"UifBackground"), 0);
    Pump();
    SaveScreenshot(host, "main_window_skin_default");
    ASSERT_EQ(ApplySkinChoice(7, &resources, &manager), 0);
    // The host is not one of the manager's pooled windows, so its background is refreshed here by
    // hand after the skin changes.
    ASSERT_EQ(ui.RefreshBackground(L"UifBackground"), 0);
    Pump();
    SaveScreenshot(host, "main_window_skin_7");
}

TEST_F(SkinChooserTest, TheSkinButtonPlacesTheChooserBelowItAndASecondRequestOnlyActivatesIt)
{
    COvikIMDlg window;
    window.Window().move(100, 80);
    window.Window().show();
    Pump();
    // The button's rectangle in the window; the handler frees it.
    EXPECT_EQ(window.WindowProc(mainmsg::kSkinChooser, reinterpret_cast<uintptr_t>(new NotifyRect{150, 20, 200, 44}), 0), 0);
    auto* chooser = dynamic_cast<CDlgColor*>(manager.Find(DLG_COLOR, kSkinChooserKey));
    ASSERT_TRUE(chooser);
    EXPECT_TRUE(chooser->isVisible());
    // The rectangle is left 150, top 20, right 200, bottom 44, so (200, 44) is the button's lower
    // right corner. A chooser of width w must therefore start w pixels left of that point on the
    // screen.
    const QPoint corner = window.Window().mapToGlobal(QPoint(200, 44));
    EXPECT_EQ(chooser->x() + chooser->width(), corner.x()) << "right edge on the button's right edge";
    EXPECT_EQ(chooser->y(), corner.y()) << "top on the button's bottom";

    // Needs a new rectangle, as the first one was freed by the handler.
    EXPECT_EQ(window.WindowProc(mainmsg::kSkinChooser, reinterpret_cast<uintptr_t>(new NotifyRect{150, 20, 200, 44}), 0), 0);
    EXPECT_EQ(manager.GetCount(DLG_COLOR), 1);
    EXPECT_EQ(manager.Find(DLG_COLOR, kSkinChooserKey), chooser);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_EQ(window.WindowProc(mainmsg::kSkinChooser, 0, 0), 1) << "no rectangle";
    // Removes the chooser while the main window still lives; TearDown runs only after this local
    // window is gone.
    manager.DestroyAll();
}
