// The main window's skin front end: the form "DUIMain" with its three views
// (login, main and lock), the handling of every event of the form, the
// command tables behind the status, main and context menus, and the
// operations the main window calls to switch views and fill them. The front
// end decides nothing about the client's state: it turns the user's actions
// into messages for the main window (posted, or sent where an answer or a
// short-lived payload is involved) and does what the window asks.
// UI thread only.
#pragma once

#include "ui/element_pictures.h"

#include "ui/skin_front_end.h"

#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

class CSkinRes;

// Messages of the main-window front end to the main window (wParam, lParam).
namespace mainmsg {
constexpr uint32_t kLogin = 2025;            // status 0-3 from the login view's status text
constexpr uint32_t kCancelLogin = 2026;
constexpr uint32_t kOpenMail = 2033;
constexpr uint32_t kClose = 2034;
constexpr uint32_t kMaximise = 2035;
constexpr uint32_t kMinimise = 2036;
constexpr uint32_t kStatusChoice = 2037;     // the menu command (0: dismissed)
constexpr uint32_t kSettings = 2038;
constexpr uint32_t kLock = 2039;
constexpr uint32_t kUnlock = 2040;           // sent; 1 check the password, 0 hide the box; 0 = accepted
constexpr uint32_t kPage = 2041;             // the tab item id
constexpr uint32_t kSkinChooser = 2042;      // NotifyRect* in wParam, freed by the receiver
constexpr uint32_t kSelectAccount = 2043;    // sent; const wchar_t* account text, valid during the call
constexpr uint32_t kSavePassword = 2044;     // check state
constexpr uint32_t kAutoLogin = 2045;        // check state
constexpr uint32_t kRemoveAccount = 2046;    // sent
constexpr uint32_t kGroupChat = 2047;
constexpr uint32_t kQuit = 2054;
constexpr uint32_t kAddContact = 2055;
constexpr uint32_t kViewOptions = 2062;
constexpr uint32_t kSignatureEditor = 2066;  // sent; lParam 5 start editing, 0 finish
constexpr uint32_t kUnlockPrompt = 2068;     // (0, 5): the lock view shows its password box
constexpr uint32_t kTrayStatus = 2086;       // tray menu: 1 online, 2 busy, 3 away, 0 offline
constexpr uint32_t kTraySignIn = 2087;       // tray menu "登录": the sign-in with the login view's presence
constexpr uint32_t kTrayShow = 2088;         // tray menu "打开主面板": the main window shown (tray_dock.h)
constexpr uint32_t kSearch = 2089;           // 1 start a search, 0 clear it
constexpr uint32_t kAutoAway = 2094;         // sent; 1 on, 0 off
constexpr uint32_t kOtherCommand = 2113;     // (command, 0) of a context menu
} // namespace mainmsg

// LoadElementPicture, ElementThumbnail and SetDefaultAvatarImage: ui/element_pictures.h.

// One view of the form: the form and engine of the front end and a cache of
// the elements it looked up (only found ones are kept, so a missing element
// is looked up again next time).
class UIView {
public:
    UIView(ISkinForm* form, ISkinEngine* engine, const wchar_t* sourceName);
    virtual ~UIView() = default;
    UIView(const UIView&) = delete;
    UIView& operator=(const UIView&) = delete;

    ISkinElement* Element(const std::wstring& name);
    // Shows or hides the named element; 1 (logged) when it is missing.
    int Show(const std::wstring& name, bool visible);

protected:
    ISkinForm* m_form;
    ISkinEngine* m_engine;
    const wchar_t* m_source;
    std::map<std::wstring, ISkinElement*> m_cache;
};

// A panel of the login view with the elements inside it.
class UILoginPanel : public UIView {
public:
    using UIView::UIView;
};

// The login view, root "UifLogin": the sign-in form ("UifLoginMain"), the
// account block ("UifUserNameBlock") and the signing-in panel ("UifNone").
class UILogin : public UIView {
public:
    UILogin(ISkinForm* form, ISkinEngine* engine);

    // The sign-in form: "UifNone" hidden; "UifLoginMain", "UifUserNameBlock"
    // and "UifLogin" shown. 0, or 1 when an element is missing.
    int ShowForm();
    // While signing in: the form and the account block hidden, "UifNone" shown.
    int ShowSigningIn();

    UILoginPanel& MainPanel() { return *m_main; }
    UILoginPanel& UserNameBlock() { return *m_userName; }
    UILoginPanel& NonePanel() { return *m_none; }

private:
    std::unique_ptr<UILoginPanel> m_main;
    std::unique_ptr<UILoginPanel> m_userName;
    std::unique_ptr<UILoginPanel> m_none;
};

// The main view, root "UifList".
class UIMainFrame : public UIView {
public:
    UIMainFrame(ISkinForm* form, ISkinEngine* engine);
};

// The lock view, root "UifChage": "UifLock" first, "UifCipher" asks for
// the password.
class UILockFrame : public UIView {
public:
    UILockFrame(ISkinForm* form, ISkinEngine* engine);
    int ShowPassword(bool show);
    int ShowLockPanel();
};

class CDUIMain : public CSkinFrontEndT<CDUIMainNotify> {
public:
    CDUIMain();
    ~CDUIMain() override;

    // Opens "DUIMain" on `host` for the main window `owner`; 1 on success,
    // 0 (logged) on failure. After it the login view shows, the others not.
    int Init(QWidget* host, platform::WindowHandle owner);

    int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) override;
    // The status menus' and the main menu's status commands. 0; 1 (logged)
    // when the engine, the main view or the notifier is missing.
    int OnStatusCommand(int command);
    int OnMainMenuCommand(int command);

    // ---- The event tables, as data ----
    enum class ClickAction {
        Post,            // post `message` (wParam, lParam)
        PostLoginStatus, // post `message` with GetLoginStatus()
        ShowLoginForm,   // the login form, then post `message`
        StatusMenu,      // TrackPopup `menu` under the button, then OnStatusCommand
        MainMenu,        // TrackPopup `menu` under the button, then OnMainMenuCommand
        PostCheck,       // post `message` with the element's check state
        RemoveAccount,   // send `message` when the three login elements exist
        PostRect,        // post `message` with the element's rectangle
        UnlockPrompt,    // the lock view's password box, then post `message` (0, 5)
        UnlockConfirm,   // send `message` (1, 0); 0 back: unlocked
        UnlockCancel,    // send `message` (0, 0), then the lock panel
    };
    struct ClickRow {
        const wchar_t* element;
        ClickAction action;
        uint32_t message;
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
        const wchar_t* menu = nullptr;
    };
    static std::span<const ClickRow> ClickTable();

    // Commands of the menus shown with ShowPopup (event 5152): a message sent
    // first (0: none), then the one posted. Commands not listed post 2113.
    struct CommandRow {
        int command;
        uint32_t sendMessage;
        uintptr_t sendWParam;
        uint32_t postMessage;
        uintptr_t postWParam;
    };
    static std::span<const CommandRow> CommandTable();
    // The main menu's commands other than its status ones: the message posted.
    struct MainMenuRow {
        int command;
        uint32_t message;
    };
    static std::span<const MainMenuRow> MainMenuTable();

    // ---- View switching (0 done, 1 a view or element missing) ----
    int ShowLogin();
    int ShowSigningIn();
    int ShowMainFrame();
    int SetLocked(bool locked);
    int ShowFriendBar(bool show);
    int ShowSearchButtons(int flag);

    // ---- Native windows into hosts ----
    int AttachMainList(QWidget* window);
    int DetachMainList(QWidget* window);
    int AttachAccountEdit(QWidget* window);
    int AttachPasswordEdit(QWidget* window);
    int AttachSearchEdit(QWidget* window);
    int AttachLockPasswordEdit(QWidget* window);
    int AttachSignatureEdit(QWidget* window);

    // ---- Texts, pictures, states ----
    int SetCaption(const std::wstring& text);
    int SetUserName(const std::wstring& text);
    int SetSignature(const std::wstring& text);
    std::wstring GetSignature();
    int SetStateImage(int status);
    // "联机" 1, "忙碌" 2, "离开" 3, anything else 0.
    int GetLoginStatus();
    int SetLoginStatusText(int status);
    int SetAvatarBitmap(const QPixmap& bitmap);
    int LoadAvatar(const std::wstring& path);
    // "99+" above 99, "(0)" below 0, else the number.
    int SetMailCount(int count);
    int SetNoticeTabImage(int state);
    int HideTab(int hide, int id);
    int SelectFirstTab();
    int SetTabText(int id, const std::wstring& text);
    int SetSavePassword(int state);
    int GetSavePassword();
    int SetAutoLogin(int state);
    int GetAutoLogin();
    // Appends the account to "ComEmail" with the next number from 100 up.
    int AddAccount(const std::wstring& name);
    // Removes the first item whose text equals the name exactly.
    int RemoveAccountItem(const std::wstring& name);
    int SetLockUserName(const std::wstring& text);
    int SetLockKeyText(const std::wstring& text);
    // "LogMain" with the picture, or the default picture (online, male
    // unless `female`). False (logged) when "LogMain" is missing.
    bool SetLockAvatar(const std::wstring& path, bool female);

    // ---- Menus ----
    ISkinElement* GetOrgItemMenu();
    ISkinElement* GetOrgGroupMenu();
    ISkinElement* GetTaskbarMenu();
    ISkinElement* FindOrgGroupMenuItem(int n);
    ISkinElement* FindLinkersMenuItem(int n);
    int ShowOrgGroupMenu();
    int ShowTaskbarMenu();
    int ShowOrgItemMenu(int online);
    int TrackLinkersMenu();

    UILogin* LoginView() const { return m_login.get(); }
    UIMainFrame* MainView() const { return m_main.get(); }
    UILockFrame* LockView() const { return m_lock.get(); }
    QWidget* Host() const { return m_host; }
    // The data the next AddAccount gives its item.
    static intptr_t NextAccountData();

protected:
    int InitView() override;

private:
    bool Matches(intptr_t param, const wchar_t* name);
    void OnClick(intptr_t param);
    void OnCommand(int command);
    int TrackMenuUnder(const wchar_t* button, const wchar_t* menu);
    ISkinElement* Menu(const wchar_t* name);
    ISkinElement* MainElement(const wchar_t* name);
    ISkinElement* LoginElement(const wchar_t* name);
    ISkinElement* LockElement(const wchar_t* name);
    int Attach(UIView* view, const wchar_t* host, QWidget* window);
    int SetText(UIView* view, const wchar_t* name, const std::wstring& text);
    int ShowPopupAtCursor(ISkinElement* menu);

    std::unique_ptr<UILogin> m_login;
    std::unique_ptr<UIMainFrame> m_main;
    std::unique_ptr<UILockFrame> m_lock;
    QPointer<QWidget> m_host;
};
