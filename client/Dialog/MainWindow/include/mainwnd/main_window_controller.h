// The main window's decisions, without any widget: which view shows, which
// icon stands for the account's presence, what the name line and the
// signature say, which picture stands for the account, how the start-up
// treats its command line, and when a close or a paint is swallowed. The
// window (COvikIMDlg) asks it and does what it answers; the window's other
// pieces (sign-in events, presence, timers, hot keys, search, toasts,
// contact menus) add their decisions here beside these. UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mainwnd {

// Presence states as the state machine gives them.
constexpr int kStateDisconnected = -2;
constexpr int kStateConnecting = -1;
constexpr int kStateOffline = 0;
constexpr int kStateOnline = 1;
constexpr int kStateBusy = 2;
constexpr int kStateAway = 3;

enum class View { Login, SigningIn, Main, Locked };

// The eight icons of the main window, in the order the window keeps them.
enum TrayIcon : int {
    kIconBusy = 0,
    kIconBusyFemale,
    kIconAway,
    kIconAwayFemale,
    kIconOnline,
    kIconOnlineFemale,
    kIconOffline,
    kTrayIconCount,
};

struct TrayIconSource {
    const wchar_t* file;   // relative to the program folder
    int fallbackImage;     // the skin image used when the file cannot be read
};

// The entry below the saved accounts in the login view's account list.
inline constexpr wchar_t kOtherAccountEntry[] = L"使用其他帐号登录";
// The tray tooltip before sign-in.
inline constexpr wchar_t kNotSignedInTip[] = L"未登录";
// The signature line when the user has none.
inline constexpr wchar_t kEmptySignature[] = L"<设置签名，分享心情>";
// Hints of the login edits. The line break is a bare \n: Qt's tooltips break
// there and would show the \r of a Windows line end as a stray glyph.
inline constexpr wchar_t kPasswordHint[] = L"输入您的密码\n该密码与您的邮箱密码是相同的";
inline constexpr wchar_t kAccountHint[] = L"输入您的邮箱账号\n它将作为您的唯一ID使用";
constexpr int kPasswordLimit = 32;
constexpr int kSignatureLimit = 50;
// The skin image of the window icon and of the current tray icon.
constexpr int kWindowIconImage = 40;

// What the command line asks of the start-up.
struct StartupRequest {
    std::wstring account;
    std::wstring password;
    bool notray = false;     // the command line's last word was "notray"
    bool loginLink = false;  // a browser login link (mode 2)
};

// What the account and password edits get before a command-line sign-in.
struct LoginEdits {
    std::wstring account;
    std::wstring password;
};

class MainWindowController {
public:
    MainWindowController();
    virtual ~MainWindowController() = default;

    // ---- start-up ----
    // "notray": every tray call is skipped and the window hides itself on
    // its first two paints.
    void ApplyStartup(const StartupRequest& request);
    bool TrayEnabled() const { return m_trayEnabled; }
    // 2 (login link), 3 (account and password), 0 (neither).
    int CommandLineMode() const;
    const StartupRequest& Startup() const { return m_startup; }
    // Whether the sign-in starting now is the login link's own, with the
    // link's account and credential (the login-link step of the start-up).
    // A sign-in the user starts from the login view with a typed password
    // is an ordinary one, also in a client a link started.
    bool LinkSignIn() const { return m_linkSignIn; }
    void SetLinkSignIn(bool on) { m_linkSignIn = on; }
    // The login link's chat-to contact (set at start), handed out once: its
    // chat opens after the first completed sign-in of the run (empty without
    // a link or contact, and afterwards).
    void SetChatTo(const std::wstring& uid) { m_chatTo = uid; }
    std::wstring TakeChatTo();
    // The login link's timestamp (set at start), given to the presence state
    // machine with every sign-in; empty without a link.
    void SetLinkTimestamp(const std::wstring& timestamp) { m_linkTimestamp = timestamp; }
    const std::wstring& LinkTimestamp() const { return m_linkTimestamp; }
    // The account and password as given: the sign-in judges a command-line
    // account by the rule it applies to the login view's (a bare "alice"
    // names the organisation's alice@<domain> on the server).
    static LoginEdits EditsForCommandLine(const std::wstring& account, const std::wstring& password);
    // The saved accounts followed by the entry for another account.
    static std::vector<std::wstring> AccountListItems(const std::vector<std::wstring>& saved);
    // The account the login view selects first: the first saved one, or none.
    static std::optional<std::wstring> FirstAccount(const std::vector<std::wstring>& saved);

    // A paint of the window: true when the window is to hide instead (the
    // tray is off and the first two paints are not shown).
    bool TakeHiddenPaint();
    int HiddenPaintsLeft() const { return m_hiddenPaints; }

    // ---- views ----
    // The view for the client's state: locked wins; connecting shows the
    // signing-in panel, offline and every presence the main view, the rest
    // (disconnected) the login view.
    View ViewFor(int state, bool locked) const;
    // The view the window shows after a state change, remembered.
    View OnStateChanged(int state);
    View OnLocked(bool locked);
    View CurrentView() const { return m_view; }
    int CurrentState() const { return m_state; }
    bool Locked() const { return m_locked; }

    // ---- name line, signature, pictures, icons ----
    // The word of a state: 0 "离线", 1 "联机", 2 "忙碌", 3 "离开"; empty otherwise.
    static std::wstring StateWord(int state);
    // "<nickname or account> - <state word>"; without a word for the state
    // (connecting or disconnected) the name alone.
    static std::wstring NameLine(const std::wstring& nickname, const std::wstring& account, int state);
    static std::wstring SignatureLine(const std::wstring& mood);
    // The default picture of an account without an avatar file: skin image 0
    // for gender "M" or empty, 1 otherwise.
    static int DefaultAvatarImage(const std::wstring& gender);
    static bool IsFemale(const std::wstring& gender);
    // The tray icon for a presence and gender.
    static TrayIcon TrayIconFor(int state, const std::wstring& gender);
    static const std::array<TrayIconSource, kTrayIconCount>& TrayIconSources();

    // ---- closing ----
    // The close of the window right after Alt+F4 (which already asked the
    // window to close through its own request) is swallowed once.
    bool SwallowClose(bool& altF4Pending) const;

private:
    StartupRequest m_startup;
    bool m_trayEnabled = true;
    bool m_linkSignIn = false;
    std::wstring m_linkTimestamp;
    std::wstring m_chatTo;
    int m_hiddenPaints = 2;
    View m_view = View::Login;
    int m_state = kStateDisconnected;
    bool m_locked = false;
};

} // namespace mainwnd
