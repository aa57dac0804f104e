// The client's notification-area icon: shown, changed, hidden, and made to
// flicker (the on phase shows the flicker icon, the off phase no icon, each
// for half a second).
#pragma once

#include "tip_message.h"

#include "platform/sync.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// What the icon looks like on screen. Any thread may call it; an
// implementation that owns a real tray hands the work to its own thread.
class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    // Puts the icon into the tray; one shown already is made anew (a tray
    // that was started again holds no icon of ours). False without a tray.
    virtual bool Add(IconHandle icon, const std::wstring& tooltip) = 0;
    virtual bool Modify(IconHandle icon, const std::wstring& tooltip) = 0;
    virtual void Delete() = 0;
};

// Thread-safe: the UI thread, the relay link's dispatch thread and the
// flicker thread call it.
class CTrayIcon {
public:
    static constexpr size_t kTooltipChars = 64;
    static constexpr int64_t kToggleMs = 500;

    // `backend` null: the owner is no window and no icon is shown. With
    // `flickerThread` false nothing calls Tick by itself (tests do).
    CTrayIcon(std::unique_ptr<TrayBackend> backend, IconHandle normalIcon, IconHandle flickerIcon, bool flicker,
              const std::wstring& tooltip, platform::Clock& clock = platform::Clock::system(),
              bool flickerThread = true);
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    int SetTooltipText(const std::wstring& text);
    int SetIcon(IconHandle icon);
    void StartFlick(IconHandle icon);
    void StopFlick();
    bool IsFlicking() const;
    IconHandle GetOldIcon() const;
    IconHandle GetOldFlickerIcon() const;
    std::wstring GetToolTipText() const;
    // 5 shows the icon again after 0 hid it; other values do nothing.
    void ShowTrayIcon(int command);
    // A tray appeared after the icon was made, or the one there was started
    // again (a panel restart), and holds no icon of ours: the icon is put
    // into it anew as it looks now (the icon, or the flicker's, and the
    // tooltip). One hidden by ShowTrayIcon(0) stays hidden until shown.
    void TrayCreated();

    // One pass of the flicker loop: toggles when half a second has passed.
    void Tick();
    // How long the flicker thread sleeps before its next pass: until the
    // next toggle is due (at least 1 ms, at most a whole phase), so that a
    // flickering icon wakes the process twice a second and no more.
    int64_t FlickerWaitMs() const;

    bool IsAdded() const;
    bool IsRemoved() const;
    bool FlickerRunning() const;

private:
    void ThreadMain();
    int64_t WaitLocked() const;
    std::wstring TipLocked() const { return m_tooltip.substr(0, kTooltipChars); }

    std::unique_ptr<TrayBackend> m_backend;
    platform::Clock& m_clock;
    const bool m_useThread;

    std::mutex m_control; // serialises StartFlick and StopFlick
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    IconHandle m_normalIcon = 0;
    IconHandle m_currentFlickerIcon = 0;
    IconHandle m_flickerIcon = 0;
    bool m_flickering = false;
    std::wstring m_tooltip;
    bool m_stop = true; // false while the flicker runs
    int64_t m_lastToggle = 0;
    bool m_added = false;
    bool m_removed = false;
    // The flicker's phase is this tray's own: one tray lives at a time, and
    // a tray made again after the panel restarts begins in the on phase.
    bool m_toggleOn = true;
    std::thread m_thread;
};
