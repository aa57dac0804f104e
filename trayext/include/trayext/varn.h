// The tray notification extension (libOvikClientExt.so): the client's tray
// icon with its flicker, the tips of pending messages that a tip client of
// the local relay receives, and the small window that lists them.
//
// The client's main window owns one CVarn: it creates the tip application
// (CreateTipApp) when it is initialised, connects to the relay and logs in
// (Init, StartNet, CVARNTipApp::AddToSockApp, StartTipApp) when sign-in
// starts, and stops both (StopTipApp, StopNet) at exit.
//
// Icons are handles of this library's icon table (CreateIconHandle); a tip
// whose icon_type is "icon" names one of them in decimal, so the client
// registers the icons it announces there. An unknown number shows no icon.
#pragma once

#include "platform/winmsg.h"

#include <cstdint>
#include <string>

#define OVIK_CLIENTEXT_EXPORT __attribute__((visibility("default")))

class QIcon;
class QImage;

using IconHandle = intptr_t; // 0: no icon

namespace clientext {
// Thread-safe. Handles are never reused; 0 is never a handle.
OVIK_CLIENTEXT_EXPORT IconHandle CreateIconHandle(const QIcon& icon);
// A null icon for 0 and for unknown or destroyed handles.
OVIK_CLIENTEXT_EXPORT QIcon IconFromHandle(IconHandle handle);
OVIK_CLIENTEXT_EXPORT void DestroyIconHandle(IconHandle handle);
} // namespace clientext

struct TipAppParts;

// The tip application: tray icon, pending tips and the tip list window.
// UI thread (the thread that runs the Qt event loop).
class OVIK_CLIENTEXT_EXPORT CVARNTipApp {
public:
    // The tray icon is shown at once when `owner` is a window, and flickers
    // at once when `flicker` is set. The tray's notifications are posted to
    // `owner` as `callbackMessage` (wParam 1024, lParam the mouse message).
    CVARNTipApp(platform::WindowHandle owner, IconHandle icon, IconHandle flickerIcon, bool flicker,
                unsigned long callbackMessage, const wchar_t* tooltip);
    ~CVARNTipApp();
    CVARNTipApp(const CVARNTipApp&) = delete;
    CVARNTipApp& operator=(const CVARNTipApp&) = delete;

    // Attaches to the relay link; false when there is none.
    bool AddToSockApp();
    // Logs in to the relay as the tip client.
    bool Login();
    // 1 when newly registered; 0 when an argument is null or the name is
    // registered already.
    int RegDefaultIcon(const wchar_t* name, IconHandle icon);
    // The tip list's background (null: the solid colour); returns false.
    bool SetBackGround(const QImage* bitmap);

    int SetTooltipText(const wchar_t* text);
    int SetIcon(IconHandle icon);
    void StartFlick(IconHandle icon);
    void StopFlick();
    bool IsFlicking();
    IconHandle GetOldIcon();
    IconHandle GetOldFlickerIcon();
    const wchar_t* GetToolTipText();
    // 5 shows the icon again, 0 hides it.
    void ShowTrayIcon(int command);
    // The desktop's tray appeared or was started again ("TaskbarCreated"):
    // the icon goes into it anew as it looks now, flicker and tooltip
    // included. The tip application stays, with its relay link and the
    // tips pending.
    void TrayCreated();

    // The owner hands the tray notification on: 512 (mouse move) shows the
    // tip list at (x, y), 515 (double click) opens the oldest tip. Always 0.
    long TrayIconNotify(unsigned int mouseMessage, unsigned int x, long y);

    TipAppParts* Parts() { return m_parts; }

private:
    TipAppParts* m_parts;
};

// The client's handle on the library. UI thread.
class OVIK_CLIENTEXT_EXPORT CVarn {
public:
    CVarn();
    ~CVarn();
    CVarn(const CVarn&) = delete;
    CVarn& operator=(const CVarn&) = delete;

    // False, and nothing changes, when a string is null. Only host and port
    // are used; account and password are kept, never sent.
    bool Init(const wchar_t* account, const wchar_t* password, const wchar_t* host, int port);
    // Replaces the library's relay link with a new, started one; counts as
    // started even when the connection failed. True when connected.
    bool StartNet();
    bool StopNet();
    bool IsNetStart() const { return m_started; }

    // Replaces the tip application; the CVarn keeps owning it.
    CVARNTipApp* CreateTipApp(platform::WindowHandle owner, IconHandle icon, IconHandle flickerIcon, bool flicker,
                              unsigned long callbackMessage, const wchar_t* tooltip);
    // Logs in; on failure the tip application is freed and false returned.
    bool StartTipApp();
    void StopTipApp();

private:
    CVARNTipApp* m_tipApp = nullptr;
    bool m_hasStrings = false; // Init succeeded once
    std::wstring m_account;
    std::wstring m_password;
    std::wstring m_host;
    int m_port = -1;
    bool m_started = false;
};
