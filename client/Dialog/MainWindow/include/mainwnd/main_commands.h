// The main window's commands that open other windows and programs (webmail
// pages, settings, group chat, votes, the received-files folder, help,
// feedback, about, add contact), the panel transparency, and the roster's
// view options menu. The options menu and what each of its commands
// changes are plain functions over the user settings. UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class COvikIMDlg;
class CUserSet;
class QMenu;

namespace maincmd {

// The view options' menu commands.
constexpr int kDetail = 1552, kShowOnline = 1553, kShowCard = 1554;
constexpr int kFriendSortFirst = 1557, kOrgSortFirst = 1560, kFriendLabelFirst = 1563, kOrgLabelFirst = 1566;

struct OptionItem {
    int command = 0;          // 0: a submenu
    std::wstring text;
    bool checked = false;
    std::vector<OptionItem> children;
    bool operator==(const OptionItem&) const = default;
};
// The options menu for a page (100 friends, 200 organisation, others empty),
// with the settings' values checked.
std::vector<OptionItem> ViewOptionsMenu(int page, const CUserSet& settings);

// What a view option command changed, so the views can follow.
enum class OptionChange { None, Detail, OnlineOnly, Card, FriendSort, OrgSort, FriendLabel, OrgLabel };
// Applies the command to the settings (the caller saves them).
OptionChange ApplyViewOption(int command, CUserSet& settings);

// Fills a plain menu with the options (checkable; data the command).
void FillOptionsMenu(QMenu& menu, const std::vector<OptionItem>& items);

// Panel transparency: 254 and 200 in turn.
constexpr int NextTransparency(int level) { return level == 254 ? 200 : 254; }

// What the commands reach outside the window's library; the program sets
// them. An empty one does nothing.
struct CommandServices {
    // The web pages: 2033 inbox, 2048 mail login, 2049 storage, 2100 office
    // page, 2101 authorisation (the message number, the account).
    std::function<void(uint32_t message, const std::wstring& account)> openWebPage;
    // The settings dialog at a page word ("set_history",
    // "set_file_transport_addr" or empty).
    std::function<void(const std::wstring& page)> openSettings;
    std::function<void()> openVote;
    std::function<void()> openFeedback;
    // The add-contact wizard (when signed in).
    std::function<void()> openAddContact;
    // The system-broadcast composer for a department (its path and id;
    // both empty: the whole organisation).
    std::function<void(const std::wstring& groupPath, const std::wstring& groupId)> openBroadcast;
    // A message box (text, caption); tests answer it.
    std::function<void(const std::wstring& text, const std::wstring& caption)> notice;
    // Opens a file or folder with the desktop (platform::OpenUrl by default).
    std::function<bool(const std::string& path)> open;
};

// The id of the department a broadcast path names: the selected group of
// the organisation view that sent it when its path matches, else the first
// group whose names from the top level down make the path; empty when none.
std::wstring GroupIdOfPath(COvikIMDlg& window, const std::wstring& path);

// The help file under the program folder, when it can be read.
std::wstring HelpFilePath(const std::wstring& appPath);

// Installs the commands' handlers on the window.
void InstallMainCommands(COvikIMDlg& window, CommandServices services);

} // namespace maincmd
