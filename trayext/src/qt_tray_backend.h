// The tray icon on screen: a QSystemTrayIcon on the UI thread. Calls from
// other threads (the flicker, the relay link's dispatch) only record the
// wanted state; the UI thread applies the latest one, so the last change
// wins whatever thread made it.
#pragma once

#include "tray_icon.h"

#include "platform/winmsg.h"

#include <QObject>
#include <QPointer>

#include <mutex>
#include <vector>

class QSystemTrayIcon;

// The mouse messages the owner receives for one activation of the tray icon
// (a QSystemTrayIcon::ActivationReason).
std::vector<uint32_t> TrayMouseMessages(int reason);

// Made and destroyed on the UI thread; Add/Modify/Delete from any thread.
class QtTrayBackend : public TrayBackend {
public:
    QtTrayBackend(platform::WindowHandle owner, uint32_t callbackMessage);
    ~QtTrayBackend() override;

    // False where the desktop has no tray (or no GUI application runs).
    bool Add(IconHandle icon, const std::wstring& tooltip) override;
    bool Modify(IconHandle icon, const std::wstring& tooltip) override;
    void Delete() override;

    // The tray icon while shown; for tests.
    QSystemTrayIcon* TrayIcon() const { return m_tray; }
    // Applies the wanted state now (UI thread).
    void Apply();

private:
    void Schedule();

    platform::WindowHandle m_owner;
    uint32_t m_callbackMessage;
    QObject* m_context; // lives on the UI thread; queued applies die with it
    QSystemTrayIcon* m_tray = nullptr;

    std::mutex m_mutex;
    bool m_visible = false;
    IconHandle m_icon = 0;
    std::wstring m_tooltip;
    bool m_pending = false;
    uint64_t m_added = 0;       // Add calls made
    uint64_t m_appliedAdd = 0;  // the last of them the tray icon shows (UI thread)
};
