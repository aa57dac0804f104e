#include "mainwnd/toasts.h"

#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "msgflow/context.h"
#include "platform/log.h"

#include <QGuiApplication>
#include <QScreen>

using namespace mainwnd;

mainwnd::ToastSlots& ToastSlotTable()
{
    static mainwnd::ToastSlots slots;
    return slots;
}

// ---- front end ----

int CPopWindowUI::SetText(const std::wstring& text)
{
    ISkinElement* content = Element(L"Sta_TipContent");
    if (!content)
        return 1;
    content->SetText(text);
    return 0;
}

int32_t CPopWindowUI::OnEvent(ISkinForm*, int32_t code, intptr_t param, intptr_t)
{
    if (code != SKIN_EVENT_CLICK || param == 0)
        return 0;
    if (!GetNotify()) {
        OVIK_LOG_PV(ClientLog());
        return 0;
    }
    if (IsElement(param, L"PopBtnClose"))
        GetNotify()->Post(WM_POPWND_CLOSE);
    else if (IsElement(param, L"Sta_TipContent"))
        GetNotify()->Post(WM_POPWND_CLICK);
    return 0;
}

// ---- window ----

// A Qt tool window, frameless and on top, that never takes the focus: the
// window system's own pop-up window with the same traits.
CPopWindow::CPopWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      COvikIMDialogBase(DLG_POPWND)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("OvikToast"));
    setFixedWidth(kToastWidth);
}

CPopWindow::~CPopWindow()
{
    FreeSlot();
    m_frontEnd.reset();
    DestroyWindowHandle();
}

void CPopWindow::Register(CManagerDialog& manager)
{
    manager.SetWindowClass(DLG_POPWND, []() -> COvikIMDialogBase* { return new CPopWindow(); });
}

int CPopWindow::CreateWnd()
{
    if (!CreateWindowHandle()) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    if (m_workRight == 0 && m_workBottom == 0) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            m_workRight = area.x() + area.width();
            m_workBottom = area.y() + area.height();
        }
    }
    if (!m_frontEnd) {
        m_frontEnd = std::make_unique<CPopWindowUI>();
        if (!m_frontEnd->Init(this, GetSafeHwnd())) {
            // A toast without its face would rise as a blank box: it is
            // dropped before it shows.
            m_frontEnd.reset();
            OVIK_LOG_PV(ClientLog());
            return 1;
        }
    }
    m_slot = ToastSlotTable().Take();
    // With every slot taken the toast would stand below the screen.
    return m_slot >= 0 ? 0 : 1;
}

int CPopWindow::Activate()
{
    if (m_frontEnd)
        m_frontEnd->SetText(GetKey());
    return 0;
}

int CPopWindow::OnCreated() { return RefreshSkin(); }

int CPopWindow::RefreshSkin()
{
    if (!m_frontEnd || m_frontEnd->RefreshBackground(L"UIFPopWnd") != 0) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    return 0;
}

// "CPopWindow::Release" and "CPopWindow::OnRecycle" (like "~PopWndParam")
// are lines of the client log: nothing here catches a debugger's output.
int CPopWindow::Release()
{
    platform::Write_LogA(ClientLog(), 3, 0, __FILE__, __LINE__, "CPopWindow::Release");
    platform::KillTimer(GetSafeHwnd(), kToastTimer);
    FreeSlot();
    hide();
    DestroyWindowHandle();
    return 0;
}

int CPopWindow::OnRecycle()
{
    platform::Write_LogA(ClientLog(), 3, 0, __FILE__, __LINE__, "CPopWindow::OnRecycle");
    m_timeline = {};
    m_started = false;
    m_stopped = true;
    return 0;
}

int CPopWindow::Notify(int code, int value)
{
    if (code == NOTIFY_SHOW_WINDOW)
        setVisible(value != 0);
    return 0;
}

void CPopWindow::Start(const std::wstring& key, std::unique_ptr<PopWndParam> param)
{
    if (m_started)
        return;
    m_keyText = key;
    m_param = std::move(param);
    m_started = true;
    if (m_param && m_frontEnd)
        m_frontEnd->SetText(m_param->text);
    m_stopped = false;
    platform::SetTimer(GetSafeHwnd(), kToastTimer, kToastTickMs);
}

void CPopWindow::OnTick()
{
    if (m_stopped)
        return;
    if (m_timeline.Tick()) {
        const Rect rect = ToastRect(m_slot, m_timeline.height, m_workRight, m_workBottom);
        setGeometry(rect.left, rect.top, rect.width(), rect.height());
        setFixedHeight(rect.height());
        if (!isVisible())
            show();
        return;
    }
    platform::KillTimer(GetSafeHwnd(), kToastTimer);
    hide();
    Finish();
}

void CPopWindow::FreeSlot()
{
    if (m_slot >= 0)
        ToastSlotTable().Free(m_slot);
    m_slot = -1;
}

int CPopWindow::Finish()
{
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    m_stopped = true;
    FreeSlot();
    // By identity: another toast may show under the same key. The pool
    // deletes this window here.
    manager->Recycle(this, DLG_POPWND);
    return 0;
}

intptr_t CPopWindow::WindowProc(uint32_t message, uintptr_t wParam, intptr_t)
{
    switch (message) {
    case platform::WM_TIMER:
        if (wParam == kToastTimer)
            OnTick();
        return 0;
    case WM_POPWND_CLOSE:
        hide();
        platform::KillTimer(GetSafeHwnd(), kToastTimer);
        return Finish();
    case WM_POPWND_CLICK:
        // A request may come without a click action: the click then does
        // nothing rather than calling an empty callable, which throws.
        if (m_param && m_param->onClick)
            m_param->onClick(m_keyText.c_str());
        return 0;
    default:
        return 0;
    }
}

void OpenChatFromToast(const wchar_t* uid)
{
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager || !uid)
        return;
    COvikIMDialogBase* window = nullptr;
    {
        std::lock_guard lock(manager->Lock());
        window = manager->Find(DLG_CHAT, uid);
        if (!window)
            window = manager->GetOrCreate(DLG_CHAT, uid);
    }
    if (auto* widget = dynamic_cast<QWidget*>(window)) {
        widget->showNormal();
        widget->raise();
        widget->activateWindow();
    }
}
