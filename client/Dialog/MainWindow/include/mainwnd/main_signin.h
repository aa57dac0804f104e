// The sign-in decisions of the main window, without any widget: the
// client's start arguments, the login link's server, the checks before a
// sign-in, the login event table, the error boxes of failed logins and lost
// connections, what a login error does to the state and the lock, the saved
// account's record in the login view and the main panel's button bar.
// UI thread (the argument parser: the program's start).
#pragma once

#include <chrono>

#include "app/client_start.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mainwnd {

// ---- the client's start arguments ----
struct StartArguments {
    std::wstring account;                   // --login ACCOUNT (the password comes on standard input)
    int status = 0;                         // --status N
    bool notray = false;                    // the last argument is "notray"
    std::optional<ClientLoginLink> link;    // the last argument is a login link
};
struct ParsedArguments {
    bool ok = false;
    std::string error;   // one line for the user when not ok
    StartArguments arguments;
};
// argv without the program. A second plain word after the account (the old
// "user password" form) is refused: a password on the command line is
// readable by every local user in the process list.
ParsedArguments ParseStartArguments(const std::vector<std::string>& args);
inline constexpr char kPasswordArgumentRefused[] =
    "a password is not taken from the command line; use --login ACCOUNT and give the password on standard input";

// ---- the login link's server ----
struct LinkServer {
    bool useLinkServer = false;   // the link's host and port are used for this sign-in
    bool refused = false;         // the link named a server that is not allowed: tell the user
};
// A link's host and port are used only when they name the configured server
// or one in the allow-list (entries "host" or "host:port", separated by ",",
// ";" or blanks). An empty host in the link keeps the configured server.
LinkServer ResolveLinkServer(const ClientLoginLink& link, const std::wstring& configuredHost,
                             const std::wstring& configuredPort, const std::wstring& allowList);
inline constexpr wchar_t kLinkServerRefused[] = L"登录链接指定的服务器不在允许列表中，已使用设置的服务器登录";

// ---- before a sign-in ----
// Trimmed of white space at both ends and in small letters.
std::wstring NormaliseAccount(const std::wstring& account);
// The box text when the input cannot sign in; empty when it can.
std::wstring LoginInputProblem(const std::wstring& account, const std::wstring& password);
inline constexpr wchar_t kNoAccountText[] = L"请输入电子邮件地址";
inline constexpr wchar_t kNoPasswordText[] = L"请输入密码";
inline constexpr wchar_t kPromptCaption[] = L"提示";
// The relay of the tray extension could not be reached: said in the login view.
// How long a sign-in waits for the background service it has just started
// to serve the relay.
inline constexpr std::chrono::milliseconds kServiceStartBound{10000};
inline constexpr wchar_t kRelayUnreachableText[] = L"无法连接本机消息服务，请稍后重试";
// The status a sign-in asks for: the message's, else the login view's, else available.
int SignInStatus(int requested, int loginViewStatus);

// ---- the login event table (sub ids 2000-2099) ----
class LoginEventTable {
public:
    using Handler = std::function<intptr_t(uint32_t subId, intptr_t value)>;
    void Clear();
    void Set(uint32_t subId, Handler handler);
    // 1 for a sub id outside 2000-2099 or an empty slot; else the handler's result.
    intptr_t Dispatch(uint32_t subId, intptr_t value) const;

private:
    Handler m_slots[100];
};

// ---- login errors ----
struct LoginErrorBox {
    bool shown = false;           // false: only the debugger line
    std::wstring text;
    std::wstring caption;
    bool systemModalWarning = false;
    bool clearsWasOnline = false; // another sign-in took the account: no re-login
};
LoginErrorBox LoginErrorFor(int code);

constexpr int kReloginTimer = 10;
constexpr int kReloginPeriodMs = 30000;

// ---- the saved account in the login view ----
struct SavedAccount {
    std::wstring password;
    bool savePassword = false;
    bool autoLogin = false;
};
struct AccountSelection {
    std::wstring accountEdit;
    std::wstring passwordEdit;
    bool showDelete = false;
    bool savePasswordBox = false;
    bool autoLoginBox = false;
    bool startSignIn = false;   // post 2025 with 0
    int result = 0;
};
AccountSelection SelectAccountFor(const std::wstring& name, const std::optional<SavedAccount>& record);

// ---- the main panel's buttons ----
struct ButtonBarSettings {
    bool allowMucInvite = false;
    bool enableSns = false;
    bool enableWebstoreSso = false;
    bool allowSystemMessage = false;
    bool enableWeibo = false;
    bool enableOa = false;
};
// The button names, in the order they are placed in a row.
std::vector<std::wstring> ButtonBar(const ButtonBarSettings& settings);

} // namespace mainwnd
