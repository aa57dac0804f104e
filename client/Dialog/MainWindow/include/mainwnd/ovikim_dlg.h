// The client's main window: a frameless window whose whole face is the
// skin form "DUIMain" (CDUIMain), with the login edits, the contact lists of
// the main view (friend list, organisation tree, recent contacts), the busy
// indicator, the tray icon of the tray extension and the new-message tip.
// The sign-in side it inherits from CMainWindowCore; what it decides it asks
// of its MainWindowController. The window's other pieces (sign-in, session,
// commands, search, tray and the rest, each in its own file) add their
// message handlers through SetHandler and their decisions to the controller.
// UI thread only.
#pragma once

#include "app/client_start.h"
#include "app/main_window.h"
#include "mainwnd/dui_main.h"
#include "mainwnd/main_window_controller.h"
#include "mainwnd/msg_tip_dlg.h"

#include "common/sigslot.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

class CFrindListCtrl;
class CHintTooltip;
class CFriendSearchDlg;
class CMainSearch;
class CTrayDock;
class CKCBusyProgressCtrl;
class COrgSearchDlg;
class CRecentTalkDlg;
class CUserOrgaCtrl;
class CVarn;
class CVARNTipApp;
class QTimer;
namespace mainwnd {
class CMainWiring;
class MainLogin;
// The signed-in user's state; kStateDisconnected before there is an
// application or a state manager.
int CurrentState();
}

constexpr uint32_t WM_TRAY_NOTIFY = 2085;   // the tray icon's notifications

// Control ids of the window's children.
constexpr int IDC_FRIEND_LIST = 1003;
constexpr int IDC_FRIEND_SEARCH = 1004;
constexpr int IDC_ACCOUNT_EDIT = 1005;
constexpr int IDC_PASSWORD_EDIT = 1006;
constexpr int IDC_SEARCH_EDIT = 1007;
constexpr int IDC_SIGNATURE_EDIT = 1008;
constexpr int IDC_ORG_TREE = 1009;
constexpr int IDC_UNLOCK_EDIT = 1011;

// Alt+F4 on any window of the client goes to the main window first (the
// application's key filter); install one on the application.
class AltF4Filter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class COvikIMDlg;

// The native window: the form fills it.
class CMainWindowWidget : public QWidget {
public:
    explicit CMainWindowWidget(COvikIMDlg& owner);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    COvikIMDlg& m_owner;
    bool m_painted = false;
};

class COvikIMDlg : public CMainWindowCore {
public:
    // A handler of a window message: the result goes back to a sender.
    using Handler = std::function<intptr_t(uintptr_t wParam, intptr_t lParam)>;

    // Steps the window calls that the program may replace or wrap; each
    // has the window's own behaviour by default.
    struct Seams {
        // The account chosen in the login view (2043 and the first saved
        // account at start): its record fills the edits and the check boxes.
        std::function<void(COvikIMDlg&, const std::wstring& account)> selectAccount;
        // The sign-in start with the login view's account, password and
        // status (2025, and the command line's sign-in). False: not started.
        std::function<bool(COvikIMDlg&, const std::wstring& account, const std::wstring& password, int status)>
            startLogin;
        // The unlock check (2040 with 1): 0 accepted, nonzero refused.
        std::function<intptr_t(COvikIMDlg&, const std::wstring& password)> checkUnlock;
        // Before the login handler table is filled: the swap helper and the
        // edition record of the command-line part.
        std::function<void(COvikIMDlg&)> beforeLoginTable;
        // Mode 2 of the command line: the login link.
        std::function<void(COvikIMDlg&)> loginLink;
        // Every message once the window and its core have handled it (the
        // session part follows sign-in events, presence changes and locks).
        std::function<void(COvikIMDlg&, uint32_t message, uintptr_t wParam, intptr_t lParam)> afterMessage;
        // The login event handler table (2096): its result is the message's.
        std::function<intptr_t(COvikIMDlg&, uint32_t subId, intptr_t value)> dispatchLoginEvent;
    };

    explicit COvikIMDlg(mainwnd::StartupRequest startup = {});
    ~COvikIMDlg() override;

    // ---- the pool's operations ----
    // Creation (WM_CREATE) and initialisation (OnInitDialog); 0 on success.
    int CreateWnd() override;
    // Teardown (WM_DESTROY) then the handle.
    int Release() override;
    int RefreshSkin() override;

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // ---- creation, start-up and the own details ----
    int OnCreate();
    int CreateLoginEdits();
    int OnInitDialog();
    // The name line and the signature from the user settings, repainted.
    int ShowOwnInfo();
    // The own name and mood changed (the settings' information-changed
    // signal): shown, and the mood presence sent.
    int RefreshOwnInfo();
    int RefreshOwnAvatar();
    // The mood presence with the own picture, name and gender; -1 without
    // user settings, else 0.
    int SendMoodPresence();
    // Keeps the window above the others, or releases it, in place.
    void SetTopMost(bool on);
    // The user settings' avatar-changed and information-changed signals to
    // RefreshOwnAvatar and RefreshOwnInfo (at each login; once each).
    void ConnectOwnSettings();
    void UpdateNameLine();
    std::wstring GetSearchText() const;
    // Shows the view the controller decides for the state (and lock).
    void ApplyView(mainwnd::View view);
    // The page of a tab: its list window into the main view's host.
    void SwitchPage(int page);
    // The roster windows bound to the signed-in user's directory, made once
    // that exists; filled from it.
    void ShowRoster();
    // The organisation tree filled from the parsed directory.
    void ShowOrganisation();
    // The announcement list reads its senders' names again.
    void RefreshNoticeNames();

    // ---- extension ----
    // The window's other pieces handle their messages here; a handler
    // replaces the window's own handling of that message.
    void SetHandler(uint32_t message, Handler handler) { m_handlers[message] = std::move(handler); }
    // The handler of a message (empty when none), for a part that chains
    // its own work before an earlier part's.
    Handler GetHandler(uint32_t message) const
    {
        auto it = m_handlers.find(message);
        return it == m_handlers.end() ? Handler() : it->second;
    }
    // Window timers are handed out by id, so parts owning different timers
    // each keep their own; an empty function removes the id's handler.
    void SetTimerHandler(uintptr_t id, std::function<void()> handler)
    {
        if (handler)
            m_timerHandlers[id] = std::move(handler);
        else
            m_timerHandlers.erase(id);
    }
    Seams& seams() { return m_seams; }
    mainwnd::MainWindowController& controller() { return m_controller; }
    // The windows of other libraries connected to this one (main_wiring.h).
    mainwnd::CMainWiring& wiring() { return *m_wiring; }
    // The sign-in, the views of each presence and quitting (main_login.h).
    mainwnd::MainLogin& login() { return *m_login; }

    // ---- what the program, the tray and the tests use ----
    QWidget& Window() { return *m_window; }
    CDUIMain* FrontEnd() const { return m_frontEnd.get(); }
    QLineEdit* AccountEdit() const { return m_accountEdit; }
    QLineEdit* PasswordEdit() const { return m_passwordEdit; }
    QLineEdit* SearchEdit() const { return m_searchEdit; }
    // The window's tooltip object: the login edits' hints.
    CHintTooltip* Tooltip() const { return m_tooltip.get(); }
    QLineEdit* UnlockEdit() const { return m_unlockEdit; }
    QLineEdit* SignatureEdit() const { return m_signatureEdit; }
    CFrindListCtrl* FriendList() const { return m_friendList.get(); }
    CFriendSearchDlg* FriendSearchList() const { return m_friendSearch.get(); }
    // The search box and key filter (made with the window's children).
    CMainSearch* Search() const { return m_search.get(); }
    // The tray notices and edge docking.
    CTrayDock* TrayDock() const { return m_trayDock.get(); }
    CUserOrgaCtrl* OrgTree() const { return m_orgTree.get(); }
    COrgSearchDlg* OrgSearch() const { return m_orgSearch.get(); }
    CRecentTalkDlg* RecentPanel() const { return m_recent.get(); }
    CKCBusyProgressCtrl& BusyIndicator() { return *m_busy; }
    // False once the organisation has been parsed (the indicator is done).
    bool BusyIndicatorAlive() const { return m_busyAlive; }
    CMsgTipDlg* MsgTip() const { return m_msgTip.get(); }
    CNotifyTipDlg* NoticeTip() const { return m_noticeTip.get(); }
    // Shows a notice tip, replacing the previous one.
    CNotifyTipDlg* ShowNotice(const std::wstring& text);
    CVARNTipApp* TipApp() const { return m_tipApp; }
    // The tray extension; a tip application made afresh replaces the old one.
    CVarn& Varn() { return *m_varn; }
    void SetTipApp(CVARNTipApp* tipApp) { m_tipApp = tipApp; }
    IconHandle Icon(int which) const { return m_icons[size_t(which)]; }
    IconHandle CurrentIcon() const { return m_currentIcon; }
    // Whether an icon came from its file (false: from the skin image).
    bool IconFromFile(int which) const { return m_iconFromFile[size_t(which)]; }
    int CurrentPage() const { return m_currentPage; }
    const std::wstring& SelectedAccount() const { return m_selectedAccount; }
    void SetSelectedAccount(const std::wstring& account) { m_selectedAccount = account; }
    // Counts of messages the window let go unhandled (for the log and tests).
    int UnhandledMessages() const { return m_unhandled; }

    // The window's close (WM_CLOSE): swallowed once right after Alt+F4.
    bool OnClose();
    // A paint: false when the window hides instead (no tray: the first two).
    bool OnPaintShown();

private:
    friend class CMainSearch;
    // The receiver of the user settings' signals (which may be emitted on
    // the session's thread).
    class OwnSettingsSlots : public sigslot::has_slots {
    public:
        explicit OwnSettingsSlots(COvikIMDlg& owner) : m_owner(owner) {}
        void OnAvatarChanged();
        void OnInfoChanged();

    private:
        COvikIMDlg& m_owner;
    };

    void LoadIcons();
    void DestroyIcons();
    void OnDestroy();
    void ApplyCommandLine();
    // The first place of the window from the program settings, when given.
    void PlaceFromSettings();
    void FillAccountList();
    QWidget* PageWindow(int page) const;
    intptr_t OnFrontEndMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled);

    mainwnd::MainWindowController m_controller;
    Seams m_seams;
    std::map<uint32_t, Handler> m_handlers;
    std::map<uintptr_t, std::function<void()>> m_timerHandlers;
    std::unique_ptr<CMainWindowWidget> m_window;
    std::unique_ptr<CDUIMain> m_frontEnd;
    bool m_created = false;

    // Children, in the order the window makes them.
    std::unique_ptr<CHintTooltip> m_tooltip;
    QPointer<QLineEdit> m_passwordEdit;
    QPointer<QLineEdit> m_accountEdit;
    QPointer<QLineEdit> m_searchEdit;
    QPointer<QLineEdit> m_unlockEdit;
    QPointer<QLineEdit> m_signatureEdit;
    std::unique_ptr<CFrindListCtrl> m_friendList;
    std::unique_ptr<CFriendSearchDlg> m_friendSearch;
    std::unique_ptr<CUserOrgaCtrl> m_orgTree;
    std::unique_ptr<COrgSearchDlg> m_orgSearch;
    std::unique_ptr<CRecentTalkDlg> m_recent;
    std::unique_ptr<CKCBusyProgressCtrl> m_busy;
    bool m_busyAlive = true;
    std::unique_ptr<CMsgTipDlg> m_msgTip;
    std::unique_ptr<CNotifyTipDlg> m_noticeTip;
    QPointer<QWidget> m_shownList;

    std::unique_ptr<CVarn> m_varn;
    CVARNTipApp* m_tipApp = nullptr;
    std::array<IconHandle, mainwnd::kTrayIconCount> m_icons{};
    std::array<bool, mainwnd::kTrayIconCount> m_iconFromFile{};
    IconHandle m_windowIcon = 0;    // skin image 40, owned
    IconHandle m_currentIcon = 0;   // one of the icons above, not owned

    bool m_autoAway = true;
    int m_currentPage = 0;
    std::wstring m_selectedAccount;
    std::wstring m_updateMode = L"force";
    std::wstring m_friendSearchText;
    std::wstring m_orgSearchText;
    int m_unhandled = 0;
    std::unique_ptr<mainwnd::CMainWiring> m_wiring;
    std::unique_ptr<CMainSearch> m_search;
    std::unique_ptr<CTrayDock> m_trayDock;
    std::unique_ptr<mainwnd::MainLogin> m_login;
    std::unique_ptr<OwnSettingsSlots> m_ownSlots;
};
