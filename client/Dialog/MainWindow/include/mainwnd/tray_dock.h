// The main window's tray side and edge docking: the tray icon's mouse
// notices (2085: double click opens the oldest waiting sender or the
// window, right click the tray menu, pointer rest the new-message tip), the
// tray menu's status and show choices (2086, 2088), the icon's flicker
// following the unread senders, the icon put into a tray that appears or
// is started again ("TaskbarCreated"), and docking at the top, left or right
// screen edge while the window is dragged, with the slide out of sight and
// back driven by a window timer. Owned by the main window; UI thread.
#pragma once

#include "mainwnd/main_window_rules.h"
#include "mainwnd/tray_return.h"
#include "common/sigslot.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct xcb_connection_t;

class COvikIMDlg;
class IMMsgCacheMgr;

constexpr uint32_t WM_TRAY_STATUS = 2086;
constexpr uint32_t WM_TRAY_SHOW = 2088;
constexpr uintptr_t kHideCheckTimer = 16;
constexpr uintptr_t kSlideTimer = 23;
constexpr uint32_t kTipWatchMs = 1000; // timer 15 (kTrayTipTimer), repeating

// The tray notice's mouse messages.
constexpr intptr_t kTrayMove = 0x200;
constexpr intptr_t kTrayDouble = 0x203;
constexpr intptr_t kTrayRightUp = 0x205;

namespace mainwnd {

// Tells when the desktop's tray changes on X11, from the X events
// themselves: a tray that starts announces itself with a MANAGER client
// message on the root window, and the window of the tray there is now is
// destroyed when it ends. It listens to the structure of the root window
// and of the followed tray window on the given connection, and reads the
// events among the application's native events ("xcb_generic_event_t").
class TrayWatch : public QAbstractNativeEventFilter {
public:
    // selection: the tray selection (_NET_SYSTEM_TRAY_S<screen>);
    // changed runs on the thread that reads the connection's events.
    TrayWatch(xcb_connection_t* connection, uint32_t root, uint32_t selection, std::function<void()> changed);
    ~TrayWatch() override;
    TrayWatch(const TrayWatch&) = delete;
    TrayWatch& operator=(const TrayWatch&) = delete;

    // The tray window there is now (0: none), whose end is a change.
    void Follow(uint32_t owner);
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    xcb_connection_t* m_connection;
    uint32_t m_selection;
    uint32_t m_manager = 0;
    uint32_t m_owner = 0;
    std::function<void()> m_changed;
};

} // namespace mainwnd

class CTrayDock : public QObject, public sigslot::has_slots {
public:
    explicit CTrayDock(COvikIMDlg& window);
    ~CTrayDock() override;

    intptr_t OnTrayNotify(intptr_t mouse);
    intptr_t OnTrayStatus(int status);
    intptr_t OnTrayShow();
    void RefreshTrayFlicker();
    // "TaskbarCreated": a tray appeared or was started again; the icon goes
    // into it as it looks now (with own tray icon only).
    intptr_t OnTaskbarCreated();
    // The registered number of "TaskbarCreated", posted to the main window
    // when a look at the desktop finds a new tray.
    uint32_t TaskbarCreatedMessage() const { return m_taskbarCreated; }
    // Signed in: follows the unread index from now on.
    void OnSignedIn();
    // The unread index changed (on whichever thread stored a message): the
    // flicker is refreshed on the UI thread.
    void OnUnreadChanged();
    // Timer 15, while the new-message tip shows from the tray: the tip hides
    // once the pointer is no longer where it last rested on the icon.
    void OnTipWatch();
    // The tray tooltip the flicker gives back when it stops.
    void SetSavedTooltip(const std::wstring& text) { m_savedTooltip = text; }

    // The window was moved by a drag (the left button held): docking.
    void OnMoved();
    // Starts the slide of a docked window; its steps come from the slide
    // timer (tests call OnSlideStep).
    void SlideDocked(bool hide);
    void OnSlideStep();
    bool Sliding() const { return m_step < m_slide.size(); }
    void EnsureInsideWorkArea();
    // Timer 16: a docked window away from the pointer slides out of sight
    // while the search box is idle.
    void OnHideCheck();
    // The window's size changed: a window docked at a side keeps the dock
    // span's height, and the busy indicator stays over the organisation
    // tree until the organisation has arrived.
    void OnResized();
    // The window was minimised: it goes to the tray (hidden).
    void OnMinimised();

    int DockState() const { return m_drag.state; }
    bool DockingAvailable() const { return m_dockingOn; }
    // The screen rectangle the window docks in (tests set it).
    void SetWorkArea(const QRect& area) { m_area = area; }
    // The screen's available geometry (or the one tests set).
    QRect WorkArea() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    mainwnd::Rect WindowRect() const;
    void MoveWindow(int x, int y);

    COvikIMDlg& m_window;
    mainwnd::DockDrag m_drag;
    std::vector<mainwnd::Point> m_slide;
    size_t m_step = 0;
    bool m_dockingOn = true;
    bool m_moving = false;
    QRect m_area;
    std::wstring m_savedTooltip;
    // Where the pointer last moved over the tray icon.
    QPoint m_lastTrayPoint;
    // The unread index followed (it lives as long as the application).
    IMMsgCacheMgr* m_followed = nullptr;
    // The desktop's tray, looked at when it changed (with own tray icon).
    void LookAtTray();
    // The tray's owner now (0: no tray).
    uint64_t TrayOwner();
    uint32_t m_taskbarCreated = 0;
    uint32_t m_trayAtom = 0;   // _NET_SYSTEM_TRAY_S<screen> on X11, once known
    mainwnd::TrayReturn m_trayReturn{0};
    // On X11, with own tray icon: what tells that the tray changed.
    std::unique_ptr<mainwnd::TrayWatch> m_trayWatch;
};
