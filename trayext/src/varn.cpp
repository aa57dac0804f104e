/*
 * Wraps a tray icon with a pop-up message window, and a network link, behind two classes. CVarn
 * keeps the account data and owns at most one CVARNTipApp; CreateTipApp makes it, StartTipApp logs
 * it in and StopTipApp deletes it. CVARNTipApp forwards its calls to the parts it owns, and tray
 * mouse messages reach the window through TrayIconNotify. Init has to succeed before StartNet can
 * connect, and the link sits in a RelayLinkSlot outside CVarn, so it can outlast the object.
 */
#include "trayext/varn.h"

#include "mouse_messages.h"
#include "tip_app_parts.h"

#include <QCursor>
#include <QImage>

#include <memory>


CVARNTipApp::CVARNTipApp(platform::WindowHandle owner, IconHandle icon, IconHandle flickerIcon, bool flicker,
                         unsigned long callbackMessage, const wchar_t* tooltip)
    : m_parts(new TipAppParts(owner, icon, flickerIcon, flicker, callbackMessage, tooltip))
{
}

CVARNTipApp::~CVARNTipApp()
{
    delete m_parts;
}

bool CVARNTipApp::AddToSockApp()
{
    return m_parts->core.AddToSockApp();
}

bool CVARNTipApp::Login()
{
    return m_parts->core.Login();
}

int CVARNTipApp::RegDefaultIcon(const wchar_t* name, IconHandle icon)
{
    if (!name)
        return 0;
    return m_parts->core.RegDefaultIcon(name, icon);
}

bool CVARNTipApp::SetBackGround(const QImage* bitmap)
{
    // A copy is kept because the window may not exist yet; TrayIconNotify applies it on creation.
    // Null drops the earlier image. The result is false in either case, so it says nothing about
    // success.
    m_parts->hasBackground = bitmap != nullptr;
    m_parts->background = bitmap ? *bitmap : QImage();
    if (m_parts->window)
        m_parts->window->SetBackground(bitmap);
    return false;
}

int CVARNTipApp::SetTooltipText(const wchar_t* text)
{
    CTrayIcon* tray = m_parts->core.Tray();
    // Without a tray icon the result is 1, as in SetIcon; null text becomes an empty tooltip.
    return tray ? tray->SetTooltipText(text ? text : L"") : 1;
}

int CVARNTipApp::SetIcon(IconHandle icon)
{
    CTrayIcon* tray = m_parts->core.Tray();
    return tray ? tray->SetIcon(icon) : 1;
}

void CVARNTipApp::StartFlick(IconHandle icon)
{
    if (CTrayIcon* tray = m_parts->core.Tray())
        tray->StartFlick(icon);
}

void CVARNTipApp::StopFlick()
{
    if (CTrayIcon* tray = m_parts->core.Tray())
        tray->StopFlick();
}

bool CVARNTipApp::IsFlicking()
{
    CTrayIcon* tray = m_parts->core.Tray();
    return tray && tray->IsFlicking();
}

IconHandle CVARNTipApp::GetOldIcon()
{
    CTrayIcon* tray = m_parts->core.Tray();
    return tray ? tray->GetOldIcon() : 0;
}

IconHandle CVARNTipApp::GetOldFlickerIcon()
{
    CTrayIcon* tray = m_parts->core.Tray();
    return tray ? tray->GetOldFlickerIcon() : 0;
}

const wchar_t* CVARNTipApp::GetToolTipText()
{
    CTrayIcon* tray = m_parts->core.Tray();
    if (!tray)
        return nullptr;
    // The copy keeps the returned pointer valid after this call; the next call overwrites it, and
    // deleting this object frees it.
    m_parts->tooltipCopy = tray->GetToolTipText();
    return m_parts->tooltipCopy.c_str();
}

void CVARNTipApp::ShowTrayIcon(int command)
{
    if (CTrayIcon* tray = m_parts->core.Tray())
        tray->ShowTrayIcon(command);
}

void CVARNTipApp::TrayCreated()
{
    if (CTrayIcon* tray = m_parts->core.Tray())
        tray->TrayCreated();
}

long CVARNTipApp::TrayIconNotify(unsigned int mouseMessage, unsigned int x, long y)
{
    TipAppParts& parts = *m_parts;
    // The window is built on the first notification, whatever the message, and reused afterwards.
    if (!parts.window) {
        parts.window = std::make_unique<CMsgTipDlg>(parts.model, parts.core);
        if (parts.hasBackground)
            parts.window->SetBackground(&parts.background);
        parts.window->hide();
    }
    if (parts.core.Store().Size() == 0)
        return 0;
    if (mouseMessage == kMouseMove) {
        const QPoint cursor = QCursor::pos();
        // With messages stored and the window hidden, a move at (1200, 1060) calls ShowAt(1200,
        // 1060, cursor), then KeepCursor; the next move, with the window visible, calls KeepCursor
        // alone.
        if (!parts.window->isVisible())
            parts.window->ShowAt(static_cast<int>(x), static_cast<int>(y), cursor);
        parts.window->KeepCursor(cursor);
    } else if (mouseMessage == kLButtonDblClk) {
        parts.core.OpenOldest();
    }
    return 0;
}

CVarn::CVarn() = default;

CVarn::~CVarn()
{
    // The relay link is not stopped here: StopNet does that.
    delete m_tipApp;
}

bool CVarn::Init(const wchar_t* account, const wchar_t* password, const wchar_t* host, int port)
{
    // A null argument leaves the values of an earlier Init untouched.
    if (!account || !password || !host)
        return false;
    m_account = account;
    m_password = password;
    m_host = host;
    m_hasStrings = true;
    m_port = port;
    return true;
}

bool CVarn::StartNet()
{
    RelayLinkSlot& slot = RelayLinkSlot::Library();
    slot.Reset();
    auto link = std::make_unique<RelayLink>(m_account, m_password, m_host, m_port);
    // Without a successful Init, && skips Start and the result is false; the link still goes into
    // the slot.
    const bool connected = m_hasStrings && link->Start();
    slot.Replace(std::move(link));
    m_started = true;
    return connected;
}

bool CVarn::StopNet()
{
    RelayLinkSlot::Library().Reset();
    m_started = false;
    return true;
}

CVARNTipApp* CVarn::CreateTipApp(platform::WindowHandle owner, IconHandle icon, IconHandle flickerIcon, bool flicker,
                                 unsigned long callbackMessage, const wchar_t* tooltip)
{
    delete m_tipApp;
    // Cleared before new, so that a throwing constructor cannot leave a dangling pointer for the
    // destructor to delete again.
    m_tipApp = nullptr;
    m_tipApp = new CVARNTipApp(owner, icon, flickerIcon, flicker, callbackMessage, tooltip);
    return m_tipApp;
}

bool CVarn::StartTipApp()
{
    if (m_tipApp && m_tipApp->Login())
        return true;
    // A failed login destroys the object, so the pointer CreateTipApp returned is dead and a retry
    // needs CreateTipApp again.
    delete m_tipApp;
    m_tipApp = nullptr;
    return false;
}

void CVarn::StopTipApp()
{
    delete m_tipApp;
    m_tipApp = nullptr;
}
