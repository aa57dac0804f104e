// The main window's contact menus and the routing of their commands to the
// roster view that shows: the organisation menus and the friend group menu
// of the skin, the plain friend menu, and the requests of the views (user
// picker, add contact, broadcast composer, history manager). Which entries a
// menu shows and enables is decided by plain functions (MenuContext in,
// entry states out), so it is tested without a screen. UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class COvikIMDlg;
class ISkinElement;
class QMenu;
class CUserSet;
struct GroupInfo;

namespace mainmenu {

// What the menus depend on: the sign-in, the settings and the rights.
struct MenuContext {
    bool signedIn = false;
    bool hasSettings = false;
    bool enableMail = false;      // enable_sendmail
    bool enableFile = false;      // enable_sendfile
    bool enableSms = false;       // enable_sendsms
    bool showCard = false;        // bShowCard
    bool allowSms = false;        // "allow_send_phone_message"
    bool allowSystemMessage = false;  // "allow_system_message"
};
// The context of the signed-in user (settings may be null).
MenuContext ContextFrom(const CUserSet* settings, bool signedIn);

// One entry of a skin menu by position: shown or hidden, enabled or grey.
// An entry not listed is left as it is.
struct EntryState {
    int position;
    bool visible;
    bool enabled;
    bool operator==(const EntryState&) const = default;
};

// The organisation group menu (4931). `hasGroup` false: only the sign-in
// switch; `groupUsers` nullopt when the organisation model is missing.
std::vector<EntryState> OrgGroupMenuStates(const MenuContext& ctx, bool hasGroup, std::optional<size_t> groupUsers);
// The organisation user menu (4932).
std::vector<EntryState> OrgUserMenuStates(const MenuContext& ctx, bool alreadyFriend, bool isSelf);
// The friend group menu (4937), from the list (true) or the search results.
std::vector<EntryState> FriendGroupMenuStates(const MenuContext& ctx, bool fromList);

// The plain friend menu (4936).
struct PlainItem {
    int command = 0;              // 0 and no submenu: a separator
    std::wstring text;
    bool enabled = true;
    bool submenu = false;
    std::vector<PlainItem> children;
    bool operator==(const PlainItem&) const = default;
};
// Empty when not signed in or without settings.
std::vector<PlainItem> FriendUserMenu(const MenuContext& ctx, const std::vector<GroupInfo*>& groupsInOrder);

// The message the main window posts for a command of the plain friend menu
// (wParam in .second); 0 when the command is not one of its.
std::pair<uint32_t, uintptr_t> FriendMenuMessage(int command);

// Where the friend actions go: the recent panel on page 800 (for the actions
// it carries), the search results when a search text is present, else the
// friend list.
enum class FriendTarget { FriendList, SearchResults, RecentPanel };
FriendTarget FriendActionTarget(uint32_t message, int page, const std::wstring& searchText);

// The history manager's arguments (after the program name): -s folder -u
// account [-q peer] -o 3 (all) or 1 (one peer). Each value is one argument,
// so no quoting or escaping is needed, where Windows formats one command
// line ("Ledra.exe -s " and the quoted values, then " -o 1") and doubles the
// backslash that ends the folder.
std::vector<std::string> HistoryManagerArgs(const std::wstring& personalFolder, const std::wstring& account,
                                            const std::optional<std::wstring>& peer);

// Puts the states on a skin menu whose entries are found by position.
void ApplyEntryStates(ISkinElement* menu, const std::vector<EntryState>& states);
// Fills a plain menu with the items (each action's data is its command).
void FillMenu(QMenu& menu, const std::vector<PlainItem>& items);

// Installs the menus' and the views' message handlers on the window.
void InstallMainMenus(COvikIMDlg& window);

} // namespace mainmenu
