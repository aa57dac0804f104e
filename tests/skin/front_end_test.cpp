// The front-end base: Init's checks and order, events turned into messages
// for the owner window, the element cache, the notifier's lifetime and its
// posted records, and the shared element functions.
#include "support.h"

#include "platform/folders.h"
#include "skinres/skin_res.h"
#include "ui/skin_front_end.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Drives a small front end through real widgets. A mouse click on a form element reaches OnEvent,
// which posts through the notifier, and the owner window records the message once the event loop
// runs. The fixture supplies the skin folder, resources, owner and host that Init needs, so a test
// can spoil one of them at a time. The two counters, shared by the tests and zeroed in SetUp, show
// when notifiers are made and deleted.
int g_notifiersAlive = 0;
int g_notifiersDeleted = 0;

// The counters move only in the constructor and destructor; the destructor overrides a virtual
// one, so a deletion through a CUIBaseNotify pointer is counted too.
class CountingNotify : public CUIBaseNotify {
public:
    explicit CountingNotify(platform::WindowHandle owner) : CUIBaseNotify(owner) { ++g_notifiersAlive; }
    ~CountingNotify() override
    {
        --g_notifiersAlive;
        ++g_notifiersDeleted;
    }
};

// WindowProc decides by the id alone how to read the parameters, so these four must stay distinct.
constexpr uint32_t MSG_CLOSE = 5094;
constexpr uint32_t MSG_SAVE_PASS = 2044;
constexpr uint32_t MSG_STATE_POINT = 3138;
constexpr uint32_t MSG_RECT = 2042;

// A front end in the way the windows' front ends are written.
class SampleUI : public CSkinFrontEndT<CountingNotify> {
public:
    explicit SampleUI(std::wstring form = L"DUISample") : CSkinFrontEndT(std::move(form)) {}

    // The param of a click is the element's pointer as an integer. It is compared by name, the
    // first match posts, and the result is 0 whether or not anything matched.
    int32_t OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t) override
    {
        if (code != SKIN_EVENT_CLICK)
            return 0;
        if (IsElement(param, L"BtnClose"))
            GetNotify()->Post(MSG_CLOSE);
        else if (IsElement(param, L"CbkSavePass"))
            GetNotify()->Post(MSG_SAVE_PASS, Element(L"CbkSavePass")->GetCheck());
        else if (IsElement(param, L"BtnState"))
            GetNotify()->PostPoint(MSG_STATE_POINT, 0, 12, 34);
        else if (IsElement(param, L"PicAvatar")) {
            ISkinRect* rect = Element(L"PicAvatar")->GetRect();
            GetNotify()->PostRect(MSG_RECT, {rect->GetLeft(), rect->GetTop(), rect->GetRight(), rect->GetBottom()});
        }
        return 0;
    }

    // What InitView answers: 1 lets Init succeed, 0 makes it fail.
    int viewResult = 1;
    // Shows whether Init got as far as InitView.
    int viewCalls = 0;

protected:
    int InitView() override
    {
        ++viewCalls;
        return viewResult;
    }
};

// The owner window: records what arrives and frees the records it owns.
class OwnerWindow : public platform::CWindowBase {
public:
    struct Message {
        uint32_t id;
        uintptr_t wParam;
        NotifyPoint point;
        NotifyRect rect;
    };
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        Message m{message, wParam, {}, {}};
        if (message == MSG_STATE_POINT) {
            // A point record arrives in lParam. The unique_ptr takes it over and frees it at the
            // end of this branch, so its values are copied out first.
            std::unique_ptr<NotifyPoint> point(reinterpret_cast<NotifyPoint*>(lParam));
            m.point = *point;
        } else if (message == MSG_RECT) {
            // A rectangle record arrives in wParam instead. The wParam kept in the message is then
            // the address of a freed record, so tests read the rect and never follow it.
            std::unique_ptr<NotifyRect> rect(reinterpret_cast<NotifyRect*>(wParam));
            m.rect = *rect;
        }
        received.push_back(m);
        return 0;
    }
    std::vector<Message> received;
};

class FrontEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        g_notifiersAlive = g_notifiersDeleted = 0;
        // The program folder is shared by the whole process, so TearDown has to put it back for
        // later tests.
        before = platform::GetAppPath();
        // A program folder whose skin is the sample forms.
        const QString skin = dir.filePath("skin");
        QDir().mkpath(skin);
        ASSERT_TRUE(QFile::copy(QString::fromStdWString(SampleFormFile()), skin + "/OvikIm.dui"));
        ASSERT_TRUE(QFile::copy(QString::fromStdWString(BuiltSkinDir() + L"BlueIce.skn"), skin + "/BlueIce.skn"));
        // Open takes no path, so the folder must be filled and set before it is called.
        platform::SetAppPath(dir.path().toStdWString() + L"/");
        ASSERT_EQ(resources.Open(), 0);
        SetAppSkinRes(&resources);
        owner.CreateWindowHandle();
        host.resize(360, 320);
    }
    void TearDown() override
    {
        // The resources are a member and die after TearDown; the shared pointer must not outlive
        // them.
        SetAppSkinRes(nullptr);
        platform::SetAppPath(before);
    }

    // The host is shown and events are run first, so that the click lands on laid-out widgets. The
    // element's rectangle is in form coordinates: 332 to 352 by 4 to 24 gives the centre (342,
    // 14). childAt finds the widget there, and mapFrom turns the point into that widget's own
    // coordinates. Needs a front end whose Init succeeded and an element that exists.
    void Click(SampleUI& ui, const wchar_t* name)
    {
        host.show();
        PumpEvents();
        ISkinRect* rect = ui.Element(name)->GetRect();
        const QPoint centre((rect->GetLeft() + rect->GetRight()) / 2, (rect->GetTop() + rect->GetBottom()) / 2);
        QWidget* root = ui.GetForm()->GetWidget();
        QWidget* target = root->childAt(centre);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, centre));
    }

    // Members are built in the order they are declared and before SetUp runs. A QWidget needs the
    // application object, so the call in SetUp alone would come too late for the host.
    struct AppFirst {
        AppFirst() { TestApp(); }
    } appFirst;   // before the widgets below
    QTemporaryDir dir;
    std::wstring before;
    CSkinRes resources;
    OwnerWindow owner;
    // Declared last and so destroyed first: the forms inside it go while the resources are still
    // there.
    QWidget host;
};

TEST_F(FrontEndTest, InitRefusesWhatItCannotWorkWith)
{
    // A handle that was once valid, unlike the plain 0 in the table.
    OwnerWindow gone;
    const platform::WindowHandle goneHandle = gone.CreateWindowHandle();
    gone.DestroyWindowHandle();
    // Never opened, so it has no engine to give.
    CSkinRes closed;

    struct Case {
        const char* what;
        QWidget* host;
        platform::WindowHandle owner;
        CSkinRes* resources;
        std::wstring form;
        // Pins the order of Init's checks: host and owner are tested before the notifier is made,
        // resources and form after it.
        bool notifierMade;
    } cases[] = {
        {"no host widget", nullptr, owner.GetSafeHwnd(), &resources, L"DUISample", false},
        {"no owner window", &host, 0, &resources, L"DUISample", false},
        {"owner window destroyed", &host, goneHandle, &resources, L"DUISample", false},
        {"no skin resources", &host, owner.GetSafeHwnd(), nullptr, L"DUISample", true},
        {"skin resources without engine", &host, owner.GetSafeHwnd(), &closed, L"DUISample", true},
        {"form not in the skin", &host, owner.GetSafeHwnd(), &resources, L"DUINoSuchForm", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_notifiersDeleted = 0;
        SetAppSkinRes(c.resources);
        {
            // The inner block ends the front end before the deletions are counted, which shows
            // that a failed Init still leaves its notifier to be deleted once.
            SampleUI ui(c.form);
            EXPECT_EQ(ui.Init(c.host, c.owner), 0);
            EXPECT_EQ(ui.GetForm(), nullptr);
            EXPECT_EQ(ui.viewCalls, 0);
            EXPECT_EQ(ui.GetNotify() != nullptr, c.notifierMade);
        }
        EXPECT_EQ(g_notifiersDeleted, c.notifierMade ? 1 : 0);
    }
}

TEST_F(FrontEndTest, FailedSetUpFailsInit)
{
    SampleUI ui;
    ui.viewResult = 0;
    EXPECT_EQ(ui.Init(&host, owner.GetSafeHwnd()), 0);
    EXPECT_EQ(ui.viewCalls, 1);
}

TEST_F(FrontEndTest, EventsBecomeMessagesToTheOwner)
{
    SampleUI ui;
    ASSERT_EQ(ui.Init(&host, owner.GetSafeHwnd()), 1);
    EXPECT_EQ(ui.GetEngine(), resources.GetEngine());

    Click(ui, L"BtnClose");
    Click(ui, L"CbkSavePass");
    Click(ui, L"BtnState");
    Click(ui, L"PicAvatar");
    // Posted messages arrive only while events run, in the order they were posted.
    ASSERT_TRUE(PumpUntil([&] { return owner.received.size() == 4; }));
    EXPECT_EQ(owner.received[0].id, MSG_CLOSE);
    EXPECT_EQ(owner.received[1].id, MSG_SAVE_PASS);
    // The box starts unchecked and changes state before its click event is raised, so the handler
    // already reads 1.
    EXPECT_EQ(owner.received[1].wParam, 1u);
    EXPECT_EQ(owner.received[2].id, MSG_STATE_POINT);
    EXPECT_EQ(owner.received[2].point.x, 12);
    EXPECT_EQ(owner.received[2].point.y, 34);
    EXPECT_EQ(owner.received[3].id, MSG_RECT);
    EXPECT_EQ(owner.received[3].rect.left, 8);
    EXPECT_EQ(owner.received[3].rect.bottom, 80);

    // An event for nothing, or for an element of another form, posts nothing.
    QWidget otherHost;
    ISkinForm* other = resources.GetEngine()->OpenForm(L"DUIOther", &otherHost);
    // This element has the same name as one in the front end's form but is another object, so a
    // comparison by name alone would wrongly post.
    const auto foreign = reinterpret_cast<intptr_t>(other->FindChild(L"BtnClose"));
    EXPECT_EQ(ui.OnEvent(other, SKIN_EVENT_CLICK, foreign, 0), 0);
    EXPECT_EQ(ui.OnEvent(ui.GetForm(), SKIN_EVENT_CLICK, 0, 0), 0);
    EXPECT_FALSE(ui.IsElement(0, L"BtnClose"));
    // Gives a wrongly posted message the chance to arrive before the count is checked.
    PumpEvents();
    EXPECT_EQ(owner.received.size(), 4u);
}

TEST_F(FrontEndTest, ElementsAreCachedAndMissingOnesAskedForAgain)
{
    SampleUI ui;
    EXPECT_EQ(ui.Element(L"BtnClose"), nullptr);   // no form yet
    ASSERT_EQ(ui.Init(&host, owner.GetSafeHwnd()), 1);
    ISkinElement* close = ui.Element(L"BtnClose");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(ui.Element(L"BtnClose"), close);
    EXPECT_EQ(ui.Element(L"BtnMissing"), nullptr);
    // Asked twice, because a failed lookup must give null again the second time.
    EXPECT_EQ(ui.Element(L"BtnMissing"), nullptr);
}

TEST_F(FrontEndTest, NotifierGoesOnceWithItsFrontEnd)
{
    {
        SampleUI ui;
        ASSERT_EQ(ui.Init(&host, owner.GetSafeHwnd()), 1);
        // A second Init keeps the notifier it has.
        CountingNotify* first = ui.GetNotify();
        // Declared after the front end, so this host and its form go first when the block ends.
        QWidget second;
        ASSERT_EQ(ui.Init(&second, owner.GetSafeHwnd()), 1);
        EXPECT_EQ(ui.GetNotify(), first);
        EXPECT_EQ(g_notifiersAlive, 1);
    }
    EXPECT_EQ(g_notifiersAlive, 0);
    EXPECT_EQ(g_notifiersDeleted, 1);
}

TEST_F(FrontEndTest, FormAndFrontEndMayGoInEitherOrder)
{
    // The front end first: the form, still on screen, raises nothing to it.
    auto ui = std::make_unique<SampleUI>();
    ASSERT_EQ(ui->Init(&host, owner.GetSafeHwnd()), 1);
    ISkinForm* form = ui->GetForm();
    // The element belongs to the form, which lives in the host, so the pointer stays good after
    // the front end is deleted.
    ISkinElement* close = ui->Element(L"BtnClose");
    ui.reset();
    host.show();
    PumpEvents();
    // The centre is worked out by hand here because Click needs a living front end.
    const ISkinRect* rect = close->GetRect();
    const QPoint centre((rect->GetLeft() + rect->GetRight()) / 2, (rect->GetTop() + rect->GetBottom()) / 2);
    QWidget* target = form->GetWidget()->childAt(centre);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(form->GetWidget(), centre));
    PumpEvents();
    EXPECT_TRUE(owner.received.empty());

    // The host first: the front end is deleted afterwards without touching
    // the form.
    auto window = std::make_unique<QWidget>();
    auto second = std::make_unique<SampleUI>();
    ASSERT_EQ(second->Init(window.get(), owner.GetSafeHwnd()), 1);
    window.reset();
    second.reset();
}

TEST_F(FrontEndTest, PostedRecordsAreFreedWhenTheOwnerIsGone)
{
    // Run under the leak checker: every path must free the record once.
    auto window = std::make_unique<OwnerWindow>();
    const platform::WindowHandle handle = window->CreateWindowHandle();
    CountingNotify notify(handle);
    // The result is true because the window still exists. Both records are in the queue when it
    // goes, so WindowProc never gets to free them.
    EXPECT_TRUE(notify.PostPoint(MSG_STATE_POINT, 0, 1, 2));   // queued, then the window goes
    EXPECT_TRUE(notify.PostRect(MSG_RECT, {1, 2, 3, 4}));
    window.reset();
    PumpEvents();
    EXPECT_FALSE(notify.PostPoint(MSG_STATE_POINT, 0, 1, 2));  // refused at once
    EXPECT_FALSE(notify.PostRect(MSG_RECT, {1, 2, 3, 4}));
    EXPECT_FALSE(notify.Post(MSG_CLOSE));
    EXPECT_EQ(notify.Send(MSG_CLOSE), 0);
}

TEST_F(FrontEndTest, SharedElementFunctions)
{
    SampleUI ui;
    ASSERT_EQ(ui.Init(&host, owner.GetSafeHwnd()), 1);
    EXPECT_EQ(SetSkinElementText(L"李四", ui.Element(L"StaName")), 0);
    EXPECT_EQ(ui.Element(L"StaName")->GetText(), L"李四");
    // Here 0 means done and 1 means no element; the list function below answers the other way
    // round, 1 for a row that was set.
    EXPECT_EQ(SetSkinElementText(L"x", nullptr), 1);

    ISkinElement* list = ui.Element(L"ListFriends");
    // The current count is the index of the next row, and the flag 1 allows adding it: alice
    // becomes row 0 and bob row 1. Carol is aimed at row 2 with flag 0, so nothing is added and
    // the count stays 2.
    EXPECT_EQ(SetSkinListItemText(GetSkinListCount(list), L"alice", 1, list), 1);
    EXPECT_EQ(SetSkinListItemText(GetSkinListCount(list), L"bob", 1, list), 1);
    EXPECT_EQ(SetSkinListItemText(GetSkinListCount(list), L"carol", 0, list), 0);
    EXPECT_EQ(GetSkinListCount(list), 2);
    EXPECT_EQ(list->GetItemText(1, 0), L"bob");
    EXPECT_EQ(GetSkinListCount(nullptr), 0);
    EXPECT_EQ(SetSkinListItemText(0, L"x", 1, nullptr), 0);
}

TEST_F(FrontEndTest, BackgroundFollowsTheCurrentSkin)
{
    SampleUI ui;
    ASSERT_EQ(ui.Init(&host, owner.GetSafeHwnd()), 1);
    EXPECT_EQ(ui.RefreshBackground(L"UifBackground"), 1);   // skin 0 has no background
    resources.SetCurrentSkin(203);
    EXPECT_EQ(ui.RefreshBackground(L"UifBackground"), 0);
    // The skin still has a background at this point, so only the missing element can cause the 1.
    EXPECT_EQ(ui.RefreshBackground(L"UifMissing"), 1);
}

} // namespace
