// The main window's sign-in and quitting: the saved accounts of the login
// view, the checks and the steps of a sign-in (personal folders, the tray's
// relay link, the session, the requested presence), the handlers of the
// login events (per-user set-up, the main panel's buttons and tabs), what
// the views show in each presence, cancelling a sign-in, the close request
// with its question and the ordered quit. Made by the window and installed
// on it through its seams and handlers; the decisions are the plain ones of
// main_signin.h and main_presence.h. UI thread.
#pragma once

#include "mainwnd/main_signin.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class COvikIMDlg;

namespace mainwnd {

// Sent by the login view: 1 when the account (2064) or password (2065)
// edit is empty, else 0.
constexpr uint32_t kAccountEditEmpty = 2064;
constexpr uint32_t kPasswordEditEmpty = 2065;

// The login view's line that says why a sign-in did not start.
inline constexpr wchar_t kLoginNoteElement[] = L"StaLoginNote";
// Loopback address and default port of the local relay the tray links to;
// the port is the program setting [relay] port, the one the relay listens on.
inline constexpr wchar_t kRelayHost[] = L"127.0.0.1";
constexpr int kDefaultRelayPort = 11001;
int RelayPort();

// The texts the main view's tabs and the busy indicator get.
inline constexpr wchar_t kContactsTabText[] = L"联系人";
inline constexpr wchar_t kStructureTabText[] = L"组织架构";
inline constexpr wchar_t kRecentTabText[] = L"最近联系人";
inline constexpr wchar_t kNoticesTabText[] = L"公告";
inline constexpr wchar_t kDownloadingText[] = L"数据下载中......";

class MainLogin {
public:
    struct Services {
        // Ends the program's run once the window has closed (default: every
        // event loop of the UI thread ends, status 0).
        std::function<void()> endRun;
        // Runs the close question modally; true when it was confirmed
        // (default: the pooled close question dialog).
        std::function<bool()> askClose;
    };

    explicit MainLogin(COvikIMDlg& window);
    ~MainLogin();
    MainLogin(const MainLogin&) = delete;
    MainLogin& operator=(const MainLogin&) = delete;

    Services& services() { return m_services; }

    // ---- the login view ----
    // The account's record into the edits and the two boxes; an auto-login
    // account posts the sign-in. 0, or 1 when the account has no record.
    int SelectAccount(const std::wstring& name);
    // 0 when the account in the edit was removed from the saved ones, else 1.
    int RemoveAccount();
    // The version gate and the two edits' texts; a box says what is missing.
    bool ValidateLoginInput(const std::wstring& account, const std::wstring& password);
    // The sign-in with the edits' texts and the requested presence (0: the
    // login view's). 0 when it started; 1 when it did not (the login view
    // says why when the relay could not be reached).
    int StartLogin(const std::wstring& account, const std::wstring& password, int status);
    // The login view's note (empty when none shows).
    const std::wstring& LoginNote() const { return m_note; }
    // Shows the text in the login view's note (an empty text hides it); it
    // stays until the next sign-in starts.
    void ShowNote(const std::wstring& text);

    // ---- the login events (2096) ----
    // 1 for sub ids without a handler; else the handler's result.
    intptr_t DispatchLoginEvent(uint32_t subId, intptr_t value);
    int OnLoginOk();
    int OnConfigReceived();
    void RebuildButtonBar();
    int OnStructureReceived();
    int OnCardReceived();

    // ---- presence ----
    // The views' part of a presence change (after the window switched view).
    void ApplyStatus(int state);
    void CancelLogin();
    void SetAllContactsOffline();
    int ShowLoginView();

    // ---- closing ----
    int OnCloseRequest();
    int Quit();

private:
    bool LinkRelay(const std::wstring& account);
    // The skin resources' status and overlay icons, and the overlays into
    // the friend lists.
    void LoadSkinIcons();
    void HideBusy();
    // The login record names the user id the server signed in, and the
    // entry of the form typed goes; true when it changed.
    bool KeepRecordUnderSignedInId();

    COvikIMDlg& m_window;
    Services m_services;
    LoginEventTable m_table;
    std::wstring m_note;
    bool m_quitting = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace mainwnd
