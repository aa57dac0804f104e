#include "sysmsg/remind.h"
#include "controls/control_support.h"
#include "controls/window_placer.h"

#include "sysmsg/sysmsg_ui.h"

#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "platform/log.h"
#include "skinres/skin_res.h"
#include "ui/return_to_pool.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QScreen>

#include <atomic>

// A failed check of the reminder or of the reminder creation logs "p = v"
// with its source by __FILE__, this file's path in the tree, where a Windows
// build names "DlgRemind" and "DlgRemindCreation".

namespace {

// Puts the current skin background on the form's "UIFFront". 0 done; 1
// (logged) without a front end or element.
template <class FrontEnd>
int RefreshFront(FrontEnd* frontEnd)
{
    if (!frontEnd) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    CSkinRes* resources = GetAppSkinRes();
    ISkinElement* front = frontEnd->GetUIFFront();
    if (!resources || !front) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    resources->SetControlImage(resources->GetBackgroundName(resources->GetCurrentSkin()), front);
    return 0;
}

} // namespace

CRemindWindowBase::CRemindWindowBase(int type, const wchar_t* releaseLine, const wchar_t* recycleLine)
    : COvikIMDialogBase(type), m_releaseLine(releaseLine), m_recycleLine(recycleLine)
{
}

bool CRemindWindowBase::MakeWindow()
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    if (!CreateWindowHandle()) {
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    return true;
}

void CRemindWindowBase::CentreOnScreen()
{
    windowplace::PlaceCentred(*this);
}

// The release and recycle lines ("CRemind::Release\r\n" and the others)
// are lines of the client log: nothing here catches a debugger's output.
int CRemindWindowBase::Release()
{
    platform::Write_LogW(ClientLog(), 3, 3, __FILE__, __LINE__, L"%ls", m_releaseLine);
    hide();
    DestroyWindowHandle();
    return 0;
}

int CRemindWindowBase::Notify(int code, int value)
{
    if (code != NOTIFY_SHOW_WINDOW)
        return 0;
    // The value is a show command of the window layer's numbering.
    ApplyShowCommand(this, value);
    return 0;
}

int CRemindWindowBase::OnRecycle()
{
    platform::Write_LogW(ClientLog(), 3, 3, __FILE__, __LINE__, L"%ls", m_recycleLine);
    return 0;
}

int CRemindWindowBase::ReturnToPool() { return GiveBackToPool(GetType()); }

void CRemindWindowBase::ReturnToPoolLater() { ui::ReturnToPoolLater(this); }

void CRemindWindowBase::closeEvent(QCloseEvent* event)
{
    event->ignore();
    ReturnToPoolLater();
}

// ---- The popup ----------------------------------------------------------------

CRemind::CRemind() : CRemindWindowBase(DLG_REMIND, L"CRemind::Release\r\n", L"CRemind::OnRecycle\r\n") {}
CRemind::~CRemind() { m_frontEnd.reset(); }

void CRemind::Register(CManagerDialog& manager)
{
    manager.SetWindowClass(DLG_REMIND, []() -> COvikIMDialogBase* { return new CRemind; });
}

int CRemind::RefreshSkin() { return RefreshFront(m_frontEnd.get()); }

int CRemind::CreateWnd()
{
    if (!MakeWindow())
        return 0;
    if (!m_frontEnd)
        m_frontEnd = std::make_unique<CRemindUI>();
    if (!m_frontEnd->Init(this, GetSafeHwnd())) {
        // A popup without its form is of no use: the pool drops it.
        OVIK_LOG_PV(ClientLog());
        m_frontEnd.reset();
        return 0;
    }
    CentreOnScreen();
    return 1;
}

intptr_t CRemind::WindowProc(uint32_t message, uintptr_t, intptr_t)
{
    switch (message) {
    case WM_REMIND_CLOSE:
        ReturnToPoolLater();
        return 0;
    case WM_REMIND_CREATE:
        OpenNewRemindEditor(&m_lastEditorKey);
        return 0;
    default:
        return 0;
    }
}

// ---- The editor ---------------------------------------------------------------

CRemindCreation::CRemindCreation()
    : CRemindWindowBase(DLG_REMIND_CREATION, L"CRemindCreation::Release\r\n", L"CRemindCreation::OnRecycle\r\n")
{
}
CRemindCreation::~CRemindCreation() { m_frontEnd.reset(); }

void CRemindCreation::Register(CManagerDialog& manager)
{
    manager.SetWindowClass(DLG_REMIND_CREATION, []() -> COvikIMDialogBase* { return new CRemindCreation; });
}

int CRemindCreation::RefreshSkin() { return RefreshFront(m_frontEnd.get()); }

int CRemindCreation::CreateWnd()
{
    if (!MakeWindow())
        return 0;
    if (!m_frontEnd)
        m_frontEnd = std::make_unique<CRemindCreationUI>();
    if (!m_frontEnd->Init(this, GetSafeHwnd())) {
        OVIK_LOG_PV(ClientLog());
        m_frontEnd.reset();
        return 0;
    }
    auto place = [this](QWidget* control, const wchar_t* element) {
        control->show();
        if (ISkinElement* host = FindUIControl(element, m_frontEnd.get()))
            host->Attach(control);
        else
            OVIK_LOG_PV(ClientLog());
    };
    m_title = new QLineEdit(this);
    m_place = new QLineEdit(this);
    m_content = new QLineEdit(this);
    m_date = new QDateEdit(QDate::currentDate(), this);
    // Qt's date editor shows the locale's short date, as the system's date
    // picker does.
    m_date->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    m_date->setCalendarPopup(true);
    m_time = new QTimeEdit(QTime::currentTime(), this);
    m_time->setDisplayFormat(QStringLiteral("HH:mm"));
    place(m_title, L"HwdCanledarDetailTitle");
    place(m_place, L"HwdCanledarDetailPlace");
    place(m_content, L"HwdCanledarDetailContent");
    place(m_date, L"Canledar_HwdSpeDate");
    place(m_time, L"Canledar_HwdSpeTime");
    CentreOnScreen();
    return 1;
}

intptr_t CRemindCreation::WindowProc(uint32_t message, uintptr_t, intptr_t)
{
    // WM_REMIND_CREATION_SAVE is not handled: nothing stores a reminder yet.
    if (message == WM_REMIND_CREATION_CLOSE)
        ReturnToPoolLater();
    return 0;
}

CRemindCreation* OpenNewRemindEditor(std::wstring* keyOut)
{
    static std::atomic<unsigned> counter{0};
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager) {
        OVIK_LOG_PV(ClientLog());
        return nullptr;
    }
    const std::wstring key = L"remind creation " + std::to_wstring(++counter);
    auto* editor = dynamic_cast<CRemindCreation*>(manager->GetOrCreate(DLG_REMIND_CREATION, key));
    if (!editor) {
        OVIK_LOG_PV(ClientLog());
        return nullptr;
    }
    if (keyOut)
        *keyOut = key;
    editor->show();
    return editor;
}
