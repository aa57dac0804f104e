// The reminder windows through their pools and skins: the editor's front end
// with real clicks, new editors from the popup, closing, a form that cannot be
// opened, and a skin change reaching every open window.
#include "sysmsg_fixture.h"

#include "sysmsg/remind.h"
#include "sysmsg/sysmsg_ui.h"

#include <QDateTimeEdit>
#include <QLineEdit>
#include <QTest>

namespace {

// Stands in for a window and records the messages its front end posts.
class Recorder : public platform::CWindowBase {
public:
    // Posted messages arrive here only while events are pumped, so tests wait for received to grow
    // before they read it.
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        received.push_back({message, wParam, lParam});
        return 0;
    }
    struct Message {
        uint32_t id;
        uintptr_t wParam;
        intptr_t lParam;
    };
    std::vector<Message> received;
};

// An element that does not exist counts as hidden. A false result alone therefore does not prove
// that the name is right; the editor test sees each panel shown at some point too.
bool Shown(CSkinFrontEnd& frontEnd, const wchar_t* name)
{
    ISkinElement* element = FindUIControl(name, &frontEnd);
    return element && element->IsVisible();
}

class RemindTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        CRemind::Register(manager);
        CRemindCreation::Register(manager);
    }
    // Gives null when the pool makes no window or one of another type, so callers check it first.
    // The window is shown here explicitly.
    CRemind* Popup()
    {
        auto* popup = dynamic_cast<CRemind*>(manager.GetOrCreate(DLG_REMIND, L"remind"));
        if (popup)
            popup->show();
        return popup;
    }
};

TEST_F(RemindTest, EditorFrontEndTogglesPanelsAndSavesTheWeekdayCount)
{
    // Declared before the front end, so it is destroyed after it and its handle stays valid as the
    // target of posted messages for as long as the front end lives.
    Recorder owner;
    const platform::WindowHandle handle = owner.CreateWindowHandle();
    QWidget host;
    host.resize(360, 300);
    CRemindCreationUI ui;
    ASSERT_EQ(ui.Init(&host, handle), 1);
    host.show();
    PumpEvents();
    EXPECT_FALSE(Shown(ui, L"UIFEveryWeek"));
    EXPECT_TRUE(Shown(ui, L"UIFSpecialTime"));

    Click(ui, L"CheckRemindAtTime");
    EXPECT_TRUE(Shown(ui, L"UIFEveryWeek"));
    EXPECT_FALSE(Shown(ui, L"UIFSpecialTime"));
    // Three days are ticked while the week panel is open. Closing the panel afterwards must not
    // lose them, which the first save checks.
    for (const wchar_t* day : {L"CheckRemindMonday", L"CheckRemindWednesday", L"CheckRemindSunday"})
        Click(ui, day);
    Click(ui, L"CheckRemindAtTime");
    EXPECT_FALSE(Shown(ui, L"UIFEveryWeek"));
    EXPECT_TRUE(Shown(ui, L"UIFSpecialTime"));

    Click(ui, L"BtnNewRemindSave");
    ASSERT_TRUE(PumpUntil([&] { return owner.received.size() == 1; }));
    EXPECT_EQ(owner.received[0].id, WM_REMIND_CREATION_SAVE);
    EXPECT_EQ(owner.received[0].wParam, 0u);
    // Monday, Wednesday and Sunday make 3, although the weekly switch is off; wParam carries the
    // switch as 0 and the count is sent regardless.
    EXPECT_EQ(owner.received[0].lParam, 3);

    // Switching on again and adding Tuesday turns the kept 3 into 4, and wParam into 1. With the
    // earlier save this makes three messages, the close being last.
    Click(ui, L"CheckRemindAtTime");
    Click(ui, L"CheckRemindTuesday");
    Click(ui, L"BtnNewRemindSave");
    Click(ui, L"CanledarBtnClose");
    ASSERT_TRUE(PumpUntil([&] { return owner.received.size() == 3; }));
    EXPECT_EQ(owner.received[1].wParam, 1u);
    EXPECT_EQ(owner.received[1].lParam, 4);
    EXPECT_EQ(owner.received[2].id, WM_REMIND_CREATION_CLOSE);
}

TEST_F(RemindTest, PopupOpensEditorsWithKeysOfTheirOwnAndClosingReleasesThem)
{
    CRemind* popup = Popup();
    ASSERT_NE(popup, nullptr);
    SaveScreenshot(*popup, "remind_popup");

    Click(*popup->FrontEnd(), L"BtnCreate");
    ASSERT_TRUE(PumpUntil([&] { return manager.GetCount(DLG_REMIND_CREATION) == 1; }));
    // Read before the next click, because the popup remembers just the key of its latest editor.
    const std::wstring firstKey = popup->LastEditorKey();
    Click(*popup->FrontEnd(), L"BtnCreate");
    ASSERT_TRUE(PumpUntil([&] { return manager.GetCount(DLG_REMIND_CREATION) == 2; }));
    const std::wstring secondKey = popup->LastEditorKey();
    EXPECT_NE(firstKey, secondKey);

    auto* first = dynamic_cast<CRemindCreation*>(manager.Find(DLG_REMIND_CREATION, firstKey));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    first->TitleEdit()->setText(QStringLiteral("周会"));
    SaveScreenshot(*first, "remind_editor");
    // Title, place and content boxes and the two pickers stand in the form;
    // the time shows hours and minutes.
    for (QWidget* control : std::initializer_list<QWidget*>{first->TitleEdit(), first->PlaceEdit(), first->ContentEdit(),
                                                             first->DatePicker(), first->TimePicker()})
        EXPECT_TRUE(control->isVisible());
    EXPECT_EQ(first->TimePicker()->displayFormat(), QStringLiteral("HH:mm"));

    // The pointer first must not be used after this click, as the pool gives the window up.
    Click(*first->FrontEnd(), L"CanledarBtnClose");
    ASSERT_TRUE(PumpUntil([&] { return manager.GetCount(DLG_REMIND_CREATION) == 1; }));
    EXPECT_EQ(manager.Find(DLG_REMIND_CREATION, firstKey), nullptr);

    // The pool keeps no idle editor: the next one starts empty.
    Click(*popup->FrontEnd(), L"BtnCreate");
    // Two again: the second editor is still open and the third has joined it. The closed one held
    // a title, so an empty title here shows that its content was not carried over.
    ASSERT_TRUE(PumpUntil([&] { return manager.GetCount(DLG_REMIND_CREATION) == 2; }));
    auto* third = dynamic_cast<CRemindCreation*>(manager.Find(DLG_REMIND_CREATION, popup->LastEditorKey()));
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(third->TitleEdit()->text().isEmpty());

    Click(*popup->FrontEnd(), L"CanledarBtnClose");
    ASSERT_TRUE(PumpUntil([&] { return manager.GetCount(DLG_REMIND) == 0; }));
}

TEST_F(RemindTest, SkinChangeReachesEveryOpenReminderWindow)
{
    CRemind* popup = Popup();
    ASSERT_NE(popup, nullptr);
    CRemindCreation* first = OpenNewRemindEditor();
    CRemindCreation* second = OpenNewRemindEditor();
    ASSERT_TRUE(first && second);
    PumpEvents();
    const QWidget* windows[] = {popup, first, second};
    std::vector<QImage> before;
    // Taken before the skin changes, for comparison by index later. grab() is not a const member,
    // hence the cast.
    for (const QWidget* window : windows)
        before.push_back(const_cast<QWidget*>(window)->grab().toImage());

    // The skin has to be selected before RefreshAll, which carries the new one to the open
    // windows.
    resources.SelectSkin(3);
    manager.RefreshAll();
    PumpEvents();
    for (size_t i = 0; i < std::size(windows); ++i) {
        const QImage after = const_cast<QWidget*>(windows[i])->grab().toImage();
        // The title band shows the skin background.
        EXPECT_NE(after.pixel(40, 3), before[i].pixel(40, 3)) << i;
    }
}

// A skin that has neither reminder form.
class RemindNoFormTest : public RemindTest {
protected:
    // The forms are replaced before the base set-up runs, so the windows registered there find
    // this skin from the start.
    void SetUp() override
    {
        UseForms(R"(<?xml version="1.0" encoding="utf-8"?>
<skin><form name="DUIOther" width="100" height="100"><layout name="UIFFront" rect="0,0,0,0"/></form></skin>)");
        RemindTest::SetUp();
    }
};

// Creation answers 1 when the window was made and 0 when it was not; the
// pool hands out the made ones only.
TEST_F(RemindTest, CreationAnswersOneWhenTheWindowIsMade)
{
    // Built directly and not through the pool, so the test calls CreateWnd and Release itself.
    CRemind popup;
    EXPECT_EQ(popup.CreateWnd(), 1);
    CRemindCreation editor;
    EXPECT_EQ(editor.CreateWnd(), 1);
    EXPECT_NE(editor.TitleEdit(), nullptr);
    // The pool's show request carries a show command: each is followed,
    // other notices are ignored.
    struct ShowCase {
        int command;
        bool visible;
        Qt::WindowStates state;
    };
    // The order matters, as each row starts from the state the last one left. Command 0 hides a
    // visible window, 3 brings it back maximized, and 1 must then take the maximized state off
    // again.
    const ShowCase shows[] = {
        {5, true, Qt::WindowNoState},  {0, false, Qt::WindowNoState}, {3, true, Qt::WindowMaximized},
        {1, true, Qt::WindowNoState},  {9, true, Qt::WindowNoState},  {4, true, Qt::WindowNoState},
    };
    for (const ShowCase& c : shows) {
        SCOPED_TRACE(c.command);
        editor.Notify(NOTIFY_SHOW_WINDOW, c.command);
        EXPECT_EQ(editor.isVisible(), c.visible);
        // Only the maximized bit is compared, since the window system may set others, such as the
        // active one.
        EXPECT_EQ(editor.windowState() & Qt::WindowMaximized, c.state & Qt::WindowMaximized);
    }
    // The last row left the editor visible. Taken for a show request, the value 0 would hide it,
    // so staying visible proves that the notice was ignored.
    editor.Notify(NOTIFY_SHOW_WINDOW + 1, 0);
    EXPECT_TRUE(editor.isVisible());
    popup.Release();
    editor.Release();
}

TEST_F(RemindNoFormTest, AWindowWhoseFrontEndFailsIsNotHandedOut)
{
    {
        CRemind popup;
        EXPECT_EQ(popup.CreateWnd(), 0);
        CRemindCreation editor;
        EXPECT_EQ(editor.CreateWnd(), 0);
        // Release is called even though creation failed, in the same way as for a window that was
        // made.
        popup.Release();
        editor.Release();
    }
    EXPECT_EQ(manager.GetOrCreate(DLG_REMIND, L"remind"), nullptr);
    // The failed window must not stay in the pool either, or a later lookup could hand it out.
    EXPECT_EQ(manager.GetCount(DLG_REMIND), 0);
    EXPECT_EQ(OpenNewRemindEditor(), nullptr);
    EXPECT_EQ(manager.GetCount(DLG_REMIND_CREATION), 0);
}

} // namespace
