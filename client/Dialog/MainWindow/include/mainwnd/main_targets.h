// What the main window's buttons, menus and roster views open: the mail
// composer holder shared by the organisation views and the recent panel,
// the views' services (chat, file, mail, SMS, webmail, search text) and
// options from the user settings, and the program's command services
// (webmail pages, settings by page word, vote window, feedback, add
// contact, the system-broadcast composer). UI thread.
#pragma once

#include "mainwnd/main_commands.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class COvikIMDlg;
class CSendMailDlg;
class CUserSet;
struct OrgViewOptions;

// One modeless mail composer: the built-in one when the user's mail type
// asks for it ("1124"), else the webmail page. A new request reuses the
// open composer; a closed one is replaced.
class CMailDlgHolder {
public:
    CMailDlgHolder();
    ~CMailDlgHolder();
    CMailDlgHolder(const CMailDlgHolder&) = delete;
    CMailDlgHolder& operator=(const CMailDlgHolder&) = delete;

    // 1 without the application or its settings; else 0 (the composer or the
    // webmail page was opened, or the composer could not be made).
    int OpenMail(const std::wstring& recipients);
    // The built-in composer with a body (HTML): 1 without settings, for
    // webmail users, or when no composer can be made; else 0.
    int OpenMailWithText(const std::wstring& recipients, const std::wstring& text);
    // The held composer (null when none).
    CSendMailDlg* Composer() const { return m_composer.get(); }
    // A new composer for `recipients`, shown and active; the held one, if
    // any, goes first. Null when none can be made.
    CSendMailDlg* ShowNewComposer(const std::wstring& recipients);

    // How the composer is made and the webmail page opened; the program's
    // by default, replaced by tests.
    std::function<std::unique_ptr<CSendMailDlg>(const std::wstring& recipients)> makeComposer;
    std::function<void(const std::wstring& account, const std::wstring& recipients)> openWebMail;

private:
    // The held composer, made anew when missing or closed, shown and
    // active; null when it cannot be made.
    CSendMailDlg* ShowComposer(const std::wstring& recipients);

    std::unique_ptr<CSendMailDlg> m_composer;
};

class CWebMailSso;
class COvikIMDlg;
enum class MailAction;

namespace mainwnd {

// What the hover card's mail link opens: a composer of the card's own, made
// anew for each click (the one it opened before goes with it), or the
// webmail page of the signed-in account, its inbox when the address is the
// account's own, else a new mail to the address. The composer lives as long
// as the returned function.
std::function<void(MailAction action, const std::wstring& address)> CardMailOpener();

// The signed-in account, read under the settings lock; nothing (logged)
// before the settings exist.
std::optional<std::wstring> SignedInAccount();

// The webmail page of the signed-in user's mail server for `account`
// (recipients null or empty: the inbox). One sign-on object serves the
// program, so a token request it started runs on after the call returns.
void OpenProgramWebMail(const std::wstring& account, const std::wstring* recipients);
// The program's one webmail sign-on object with the settings of now; null
// (logged) before the settings exist. UI thread.
CWebMailSso* ProgramWebMail();
// What the main window shows when a webmail token request failed.
inline constexpr const wchar_t* kWebMailTokenFailed = L"获取Mail Token 失败";
// Failed token requests are said on the window's notice tip.
void SayWebMailFailures(COvikIMDlg& window);

} // namespace mainwnd

namespace mainmenu {

// The organisation views' options from the user settings: sort and label,
// the group-chat right and its limit, the own id.
OrgViewOptions OrgOptionsFrom(const CUserSet& settings);
// Puts the settings' options on the friend lists and the organisation trees.
void ApplyViewSettings(COvikIMDlg& window);
// Connects the roster views (friend list and its search results, the
// organisation tree and search results, the recent panel) to the windows
// their actions open, and applies the options. Called whenever the views
// are (re)made.
void WireViews(COvikIMDlg& window);

} // namespace mainmenu

namespace maincmd {

// The program's services for InstallMainCommands.
CommandServices ProgramCommandServices(COvikIMDlg& window);

} // namespace maincmd
