// The session side of the main window: the presence menu and the requests
// of the timers, the error boxes of failed logins and lost connections with
// the 30-second re-login, automatic away, the update timer, the tray's
// status text and the lock with its message buffer. Installed on a window
// through its handlers and seams; its decisions are the plain ones of
// main_signin.h, main_presence.h and main_timers.h. UI thread.
#pragma once

#include "mainwnd/main_signin.h"
#include "mainwnd/main_timers.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class COvikIMDlg;
class CLockMessage;
class QMessageBox;

namespace mainwnd {

class MainSession {
public:
    struct Services {
        // Shows a login error (default: a message box owned by the main
        // window, opened without waiting for it; see ShowErrorBox).
        std::function<void(const LoginErrorBox&)> showError;
        // Milliseconds since the last input (default: GetIdleMilliseconds).
        AutoAway::IdleSource idle;
        // The update check of timer 17 (default: none).
        std::function<void()> checkUpdate;
        // The update modes that check keeps (default: the session's own).
        UpdateModes* updateModes = nullptr;
        // The wait before the lock buffer replays (tests shorten it).
        std::function<void()> replayDelay;
    };

    MainSession(COvikIMDlg& window, Services services);
    ~MainSession();
    MainSession(const MainSession&) = delete;
    MainSession& operator=(const MainSession&) = delete;

    // The presence request of the menu, the timers and the front end.
    bool RequestStatus(int target);
    // One expiry of a window timer.
    void OnTimer(int id);
    // A login error or lost connection (2002, 2004, 2009 with a code, 2099).
    // The re-login timer starts before the box opens, and the box does not
    // hold up the event loop: the client signs in again whether or not the
    // user has seen it.
    void ShowLoginError(int code);
    // The open login-error box, if any.
    QMessageBox* ErrorBox() const;

    // 2066: lParam 5 starts editing the signature, anything else commits it.
    void EditSignature(intptr_t lParam);
    // The edit's text as the new mood; the mood presence's result, or -1
    // when nothing was stored or sent.
    int CommitSignatureEdit();
    int SendMoodPresence();

    AutoAway& autoAway() { return m_autoAway; }
    UpdateModes& updateModes() { return *m_modes; }
    bool WasOnline() const { return m_wasOnline; }
    const std::wstring& TrayText() const { return m_trayText; }
    CLockMessage* LockBuffer() const { return m_lockBuffer.get(); }

private:
    void After(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void OnLoginEvent(uint32_t subId, intptr_t value);
    void ApplyTray(int state);
    void ShowErrorBox(const LoginErrorBox& box);
    intptr_t CheckUnlock(const std::wstring& typed);

    COvikIMDlg& m_window;
    Services m_services;
    AutoAway m_autoAway;
    UpdateModes m_update;
    UpdateModes* m_modes = &m_update;
    bool m_wasOnline = false;
    std::wstring m_trayText;
    std::unique_ptr<CLockMessage> m_lockBuffer;
    QPointer<QMessageBox> m_errorBox;
    std::function<void(COvikIMDlg&, uint32_t, uintptr_t, intptr_t)> m_earlierAfter;
    std::function<intptr_t(COvikIMDlg&, const std::wstring&)> m_earlierUnlock;
};

} // namespace mainwnd
