/*
 * Lets the user pick a skin from a small pop-up: a click on a swatch is posted as a window
 * message, the window turns it into one skin index, and that choice goes to the resources, the
 * open windows and the login record. A handler on the main window finds or makes the pop-up in the
 * dialog manager and places it under the button that asked. Closing and choosing both end by
 * handing the window back to the pool.
 */
#include "mainwnd/skin_chooser.h"

#include "controls/window_placer.h"
#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "mainwnd/ovikim_dlg.h"
#include "platform/log.h"
#include "skinres/skin_res.h"
#include "utility/login_record.h"

#include <mutex>
#include <string>

// A failed check logs "p = v" with its source by __FILE__, this file's path in
// the tree, where a Windows build names ".\Dialog\DlgColor" and
// ".\UI\DlgColorUI".

int32_t CDlgColorUI::OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t)
{
    DUIDlgColorNotify* notify = GetNotify();
    if (code != SKIN_EVENT_CLICK || !param || !notify)
        return 0;
    if (IsElement(param, L"ColorBtnClose")) {
        notify->Post(WM_SKIN_CLOSE, 0, 0);
        return 0;
    }
    for (int n = 1; n <= 15; ++n)
        if (IsElement(param, L"ColorMainSkn" + std::to_wstring(n))) {
            notify->Post(WM_SKIN_MAIN, static_cast<uintptr_t>(n), 0);
            return 0;
        }
    // These also count from 1, so only the message tells ColorPureSkn3 from ColorMainSkn3.
    for (int n = 1; n <= 10; ++n)
        if (IsElement(param, L"ColorPureSkn" + std::to_wstring(n))) {
            notify->Post(WM_SKIN_PURE, static_cast<uintptr_t>(n), 0);
            return 0;
        }
    return 0;
}

void ShowSkin(int index, CSkinRes& resources, CManagerDialog& manager)
{
    resources.SelectSkin(index);
    resources.ApplyImage(resources.GetBackgroundName(resources.GetPreviousSkin()));
    manager.RefreshAll();
}

// Returns 0 once the skin is shown, even if there is no login record or saving it fails; 1 means
// that nothing was changed.
int ApplySkinChoice(int index, CSkinRes* resources, CManagerDialog* manager)
{
    if (!resources || !manager) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    if (index == resources->GetCurrentSkin()) {
        // The skin is current already: nothing changes.
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    ShowSkin(index, *resources, *manager);
    if (LoginUserRecord* record = GetLoginUserRecord()) {
        // An index below 1 is stored as 1, though ShowSkin was given it unchanged; 203 is stored
        // as 203.
        record->skinIndex = index < 1 ? 1 : index;
        if (!SaveGlobalUserRecord())
            OVIK_LOG_PV(ClientLog());
    }
    return 0;
}

CDlgColor::CDlgColor() : COvikIMDialogBase(DLG_COLOR) {}

CDlgColor::~CDlgColor()
{
    // The front end before the window it sits on.
    m_ui.reset();
    DestroyWindowHandle();
}

void CDlgColor::Register(CManagerDialog& manager)
{
    manager.SetWindowClass(DLG_COLOR, []() -> COvikIMDialogBase* { return new CDlgColor; });
}

int CDlgColor::CreateWnd()
{
    // A borderless tool window that stays above the main window.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    resize(182, 164);
    const platform::WindowHandle handle = CreateWindowHandle();
    if (!handle) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    // A front end from an earlier call is kept and initialised again, not replaced.
    if (!m_ui)
        m_ui = std::make_unique<CDlgColorUI>();
    if (!m_ui->Init(this, handle)) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    return 0;
}

int CDlgColor::RefreshSkin()
{
    if (!m_ui) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    return m_ui->RefreshBackground(L"UIFColor");
}

int CDlgColor::Release()
{
    // The window handle and the front end stay until the destructor.
    hide();
    return 0;
}

int CDlgColor::Notify(int code, int value)
{
    if (code == NOTIFY_SHOW_WINDOW)
        setVisible(value != 0);
    return 0;
}

intptr_t CDlgColor::WindowProc(uint32_t message, uintptr_t wParam, intptr_t)
{
    switch (message) {
    case WM_SKIN_CLOSE:
        ReturnToPool();
        return 0;
    case WM_SKIN_MAIN:
    case WM_SKIN_PURE: {
        // Both kinds share one index range, the pure ones 200 higher: WM_SKIN_PURE with 3 gives
        // 203, WM_SKIN_MAIN with 3 stays 3.
        const int index = static_cast<int>(wParam) + (message == WM_SKIN_PURE ? 200 : 0);
        ApplySkinChoice(index, GetAppSkinRes(), GetAppDialogManager());
        // The pool deletes this window: nothing of it is touched after.
        ReturnToPool();
        return 0;
    }
    default:
        return 0;
    }
}

void InstallSkinChooser(COvikIMDlg& window)
{
    COvikIMDlg* w = &window;
    window.SetHandler(mainmsg::kSkinChooser, [w](uintptr_t wParam, intptr_t) -> intptr_t {
        // The message hands over ownership: the rectangle is freed on every return, so the sender
        // must not use it afterwards.
        std::unique_ptr<NotifyRect> rect(reinterpret_cast<NotifyRect*>(wParam));
        if (!rect) {
            OVIK_LOG_PV(ClientLog());
            return 1;
        }
        CManagerDialog* manager = GetAppDialogManager();
        if (!manager) {
            OVIK_LOG_PV(ClientLog());
            return 1;
        }
        COvikIMDialogBase* found = nullptr;
        {
            // One lock spans lookup and creation, so no other holder of it can add a chooser under
            // this key in between.
            std::lock_guard lock(manager->Lock());
            found = manager->Find(DLG_COLOR, kSkinChooserKey);
            if (!found)
                found = manager->GetOrCreate(DLG_COLOR, kSkinChooserKey);
        }
        // The cast gives null both for no window and for one of another type, so one check covers
        // both.
        auto* chooser = dynamic_cast<CDlgColor*>(found);
        if (!chooser) {
            OVIK_LOG_PV(ClientLog());
            return 1;
        }
        // Right edge on the button's right edge, top on its bottom.
        const QPoint corner = w->Window().mapToGlobal(QPoint(rect->right, rect->bottom));
        // The frame counts towards the width: with the button's right edge at 900, a width of 182
        // and 8 of frame, the left edge is 900 - 190 = 710.
        const QSize frame = chooser->size().grownBy(windowplace::FrameAllowance(*chooser));
        windowplace::PlaceDropDown(*chooser, QRect(QPoint(corner.x() - frame.width(), corner.y()), frame));
        chooser->show();
        chooser->raise();
        chooser->activateWindow();
        return 0;
    });
}
