/*
 * Handles the main window's numbered commands: option menus, the group chat picker, organisation
 * messages and the pages, folders and dialogs that the buttons open. InstallMainCommands registers
 * a handler for each message, and several handlers share one CommandState through a shared
 * pointer, so the picker and the opacity step last between commands. View options run as a
 * pipeline: the settings become a list of OptionItem, the list becomes a QMenu, the chosen command
 * changes the settings, and the resulting OptionChange decides which views are updated. User
 * settings are read under a shared SettingsMutex lock and changed under an exclusive one.
 */
#include "mainwnd/main_commands.h"

#include "mainwnd/about_dlg.h"
#include "mainwnd/main_targets.h"

#include "app/user_app.h"
#include "contacts/select_user_dlg.h"
#include "event/client_log.h"
#include "friendlist/friend_search_dlg.h"
#include "friendlist/frind_list_ctrl.h"
#include "mainwnd/ovikim_dlg.h"
#include "message/im_config.h"
#include "module/request.h"
#include "module/state_manager.h"
#include "directory/org_manager.h"
#include "orgview/org_search.h"
#include "orgview/user_orga_ctrl.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"
#include "utility/login_record.h"
#include "utility/user_set.h"

#include <QCursor>
#include <QFile>
#include <QMenu>
#include <QMessageBox>

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace maincmd {

namespace {

const wchar_t* const kSortTexts[] = {L"按照用户ID排序", L"按照用户真实姓名排序", L"按照用户昵称排序"};
const wchar_t* const kLabelTexts[] = {L"按照用户ID显示", L"按照用户真实姓名显示", L"按照用户昵称显示"};

// Builds a submenu of three exclusive choices, whose commands run from first to first + 2 in the
// order of texts. The parent's own command is left at its default, because BuildMenu recognises a
// submenu by command 0. The texts array must therefore hold at least three entries.
OptionItem Submenu(const wchar_t* text, int first, const wchar_t* const* texts, int value)
{
    OptionItem menu;
    menu.text = text;
    for (int i = 0; i < 3; ++i) {
        OptionItem item;
        item.command = first + i;
        item.text = texts[i];
        // The stored value is the index of the choice: with value 1 the second entry is checked,
        // and a value outside 0 to 2 leaves all three unchecked.
        item.checked = value == i;
        menu.children.push_back(item);
    }
    return menu;
}

OptionItem Item(int command, const wchar_t* text, bool checked)
{
    OptionItem item;
    item.command = command;
    item.text = text;
    item.checked = checked;
    return item;
}

} // namespace

// Chooses the entries by page number: 100 gives the contact options, 200 the organisation options,
// and another page an empty list. It only reads the settings, so the caller must hold the settings
// lock while it runs.
std::vector<OptionItem> ViewOptionsMenu(int page, const CUserSet& s)
{
    std::vector<OptionItem> items;
    if (page == 100) {
        items.push_back(Item(kDetail, L"显示联系人详细信息", s.bDetail));
        items.push_back(Item(kShowOnline, L"显示在线联系人", s.bShowOnline));
        items.push_back(Item(kShowCard, L"显示电子名片", s.bShowCard));
        items.push_back(Submenu(L"排序方式", kFriendSortFirst, kSortTexts, s.frdOrderBy));
        items.push_back(Submenu(L"显示方式", kFriendLabelFirst, kLabelTexts, s.frdViewLabel));
    } else if (page == 200) {
        items.push_back(Item(kShowCard, L"显示电子名片", s.bShowCard));
        items.push_back(Submenu(L"排序方式", kOrgSortFirst, kSortTexts, s.orgOrderBy));
        items.push_back(Submenu(L"显示方式", kOrgLabelFirst, kLabelTexts, s.orgViewLabel));
    }
    return items;
}

// Flips a switch or stores a choice for one menu command and reports what changed, so that
// FollowOption can update just the views concerned. An unknown command changes nothing and gives
// None. The caller must hold the settings lock exclusively.
OptionChange ApplyViewOption(int command, CUserSet& s)
{
    switch (command) {
    case kDetail: s.bDetail = !s.bDetail; return OptionChange::Detail;
    case kShowOnline: s.bShowOnline = !s.bShowOnline; return OptionChange::OnlineOnly;
    case kShowCard: s.bShowCard = !s.bShowCard; return OptionChange::Card;
    default: break;
    }
    // The reverse of the numbering in Submenu: kFriendSortFirst + 2 stores 2, which checks the
    // third entry when the menu is next built. The three ranges of commands below work the same
    // way.
    if (command >= kFriendSortFirst && command < kFriendSortFirst + 3) {
        s.frdOrderBy = command - kFriendSortFirst;
        return OptionChange::FriendSort;
    }
    if (command >= kOrgSortFirst && command < kOrgSortFirst + 3) {
        s.orgOrderBy = command - kOrgSortFirst;
        return OptionChange::OrgSort;
    }
    if (command >= kFriendLabelFirst && command < kFriendLabelFirst + 3) {
        s.frdViewLabel = command - kFriendLabelFirst;
        return OptionChange::FriendLabel;
    }
    if (command >= kOrgLabelFirst && command < kOrgLabelFirst + 3) {
        s.orgViewLabel = command - kOrgLabelFirst;
        return OptionChange::OrgLabel;
    }
    return OptionChange::None;
}

// Finds the id of the group that a path names. A tree's selected group is tried first, since its
// id is exact even where sibling groups share a name; otherwise the path is walked name by name
// from the root. An empty path, a missing user or a name that is not found gives an empty id.
std::wstring GroupIdOfPath(COvikIMDlg& window, const std::wstring& path)
{
    CUserApp* app = CUserApp::Existing();
    IAppUser* user = app ? app->GetUser() : nullptr;
    if (path.empty() || !user)
        return {};
    const CUserOrgCtrlManager* org = user->GetOrgManager();
    COrgSearchDlg* search = window.OrgSearch();
    // The search result tree counts only while the search is visible, and it goes before the
    // organisation tree. The comparison with the path rejects a selection that has nothing to do
    // with this request.
    for (CUserOrgaCtrl* tree : {search && search->isVisible() ? &search->resultTree() : nullptr, window.OrgTree()}) {
        std::wstring id;
        if (tree && tree->GetSelectedGroupId(id) && org->GetGroupPath(id) == path)
            return id;
    }
    // Each name of the path is followed by a backslash.
    std::vector<std::wstring> names;
    // "A\B\" gives the names A and B. "A\B" without the closing backslash is refused as a whole,
    // not matched in part.
    for (size_t start = 0; start < path.size();) {
        const size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            return {};
        names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    // The walk follows raw node pointers owned by the store, so the read lock must last until the
    // id has been copied into the result.
    auto lock = org->store().ReadLock();
    const GroupNode* node = org->store().Root();
    // The search starts among the root's children, so the root's own name is not part of the path.
    // Among siblings of the same name the first one wins, and nodes without a group are passed
    // over.
    for (const std::wstring& name : names) {
        const GroupNode* child = node ? node->firstChild : nullptr;
        while (child && !(child->group && child->group->name == name))
            child = child->nextSibling;
        if (!child)
            return {};
        node = child;
    }
    return node && node->group ? node->group->id : std::wstring();
}

// Returns the path only if the file can be opened for reading, so an empty result tells the caller
// there is no help to show. The folder name is appended directly, so appPath must end with a
// separator.
std::wstring HelpFilePath(const std::wstring& appPath)
{
    // "Help\Help.html" on Windows; the folder separator here is "/".
    const std::wstring path = appPath + L"Help/Help.html";
    QFile file(QString::fromStdWString(path));
    return file.open(QIODevice::ReadOnly) ? path : std::wstring();
}

namespace {

// What the handlers keep between commands. Each handler that needs it holds a shared pointer, so
// it lives until the last of those handlers is gone.
struct CommandState {
    CommandServices services;
    // The current opacity step out of 255; command 2056 replaces it with the next one at each
    // press.
    int transparency = 254;
    std::unique_ptr<SelectUserDlg> picker;
    // The picker is given this vector's address, so the vector must stay in place and unchanged
    // for as long as a picker uses it.
    std::vector<std::wstring> preselected;
};

// Shows the text through the notice service when one is installed, otherwise in a modal message
// box.
void Notice(CommandState& state, const std::wstring& text, const std::wstring& caption)
{
    if (state.services.notice)
        state.services.notice(text, caption);
    else
        QMessageBox::information(nullptr, QString::fromStdWString(caption), QString::fromStdWString(text));
}

// The views follow a changed option.
void FollowOption(COvikIMDlg& window, OptionChange change, const CUserSet& s)
{
    CFrindListCtrl* lists[] = {window.FriendList(), window.FriendSearchList()};
    for (CFrindListCtrl* list : lists) {
        if (!list)
            continue;
        switch (change) {
        case OptionChange::Detail: list->SetAvatarMode(s.bDetail); break;
        case OptionChange::OnlineOnly: list->SetOnlineOnly(s.bShowOnline); break;
        case OptionChange::FriendSort:
            // The new order has to be set before the sort, because SortGroupMembers takes no
            // argument and works from the list's own options.
            list->SetOptions(s.frdOrderBy, s.frdViewLabel);
            list->SortGroupMembers();
            break;
        case OptionChange::FriendLabel: list->SetOptions(s.frdOrderBy, s.frdViewLabel); break;
        // The card switch and the organisation options set nothing in the friend lists; they only
        // cause the repaint below.
        default: break;
        }
        list->update();
    }
    if (change == OptionChange::OrgSort || change == OptionChange::OrgLabel) {
        // The whole set: the group-chat right and the own id stay.
        const OrgViewOptions options = mainmenu::OrgOptionsFrom(s);
        CUserOrgaCtrl* trees[] = {window.OrgTree(), window.OrgSearch() ? &window.OrgSearch()->resultTree() : nullptr};
        for (CUserOrgaCtrl* tree : trees)
            if (tree)
                tree->SetOptions(options);
        // A changed label needs no new order, so the trees are sorted again only when the sort
        // option changed.
        if (change == OptionChange::OrgSort) {
            if (window.OrgTree())
                window.OrgTree()->SortChildren(false);
            if (window.OrgSearch())
                window.OrgSearch()->SortTree();
        }
    }
}

// Turns the items into Qt actions, calling itself for each submenu. Command 0 marks a submenu, so
// a real command must not be 0.
void BuildMenu(QMenu* menu, const std::vector<OptionItem>& items)
{
    for (const OptionItem& item : items) {
        if (item.command == 0) {
            BuildMenu(menu->addMenu(QString::fromStdWString(item.text)), item.children);
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdWString(item.text));
        action->setCheckable(true);
        action->setChecked(item.checked);
        // The command travels with the action, and ShowViewOptions reads it back from the chosen
        // one.
        action->setData(item.command);
    }
}

} // namespace

void FillOptionsMenu(QMenu& menu, const std::vector<OptionItem>& items) { BuildMenu(&menu, items); }

namespace {

// Shows the option menu at the cursor and carries out the choice. The settings lock is taken in
// three short stretches and is never held while the menu is open, because exec runs its own event
// loop and handlers running inside it may need the same lock.
intptr_t ShowViewOptions(COvikIMDlg& window)
{
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    if (!settings) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    std::vector<OptionItem> items;
    {
        std::shared_lock lock(SettingsMutex());
        items = ViewOptionsMenu(window.CurrentPage(), *settings);
    }
    QMenu menu(&window.Window());
    BuildMenu(&menu, items);
    // Null means the menu was closed without a choice, so nothing is changed or saved.
    QAction* chosen = menu.exec(QCursor::pos());
    if (!chosen)
        return 0;
    OptionChange change;
    {
        // The command is applied to the settings as they are now, not to the state the menu was
        // built from, so a switch flips its present value.
        std::unique_lock lock(SettingsMutex());
        change = ApplyViewOption(chosen->data().toInt(), *settings);
    }
    if (change == OptionChange::None)
        return 0;
    settings->Save();
    // The exclusive lock ended with its block above; asking for this shared one while still
    // holding it would block the thread on itself.
    std::shared_lock lock(SettingsMutex());
    FollowOption(window, change, *settings);
    return 0;
}

// The user picker for a group chat (2047 with nothing preselected; 4930 and
// 2092 with the users of a group).
intptr_t OpenPicker(CommandState& state, const std::vector<std::wstring>* users, int group)
{
    // The group-chat button brings back the picker that is open (restored
    // when minimised); a group's users always start a fresh one.
    if (!users && state.picker && state.picker->isVisible()) {
        if (state.picker->isMinimized())
            state.picker->showNormal();
        state.picker->raise();
        state.picker->activateWindow();
        return 1;
    }
    // The old picker goes before preselected is overwritten, since it was built with that vector's
    // address.
    state.picker.reset();
    state.preselected = users ? *users : std::vector<std::wstring>();
    // A window of its own on the desktop: the held pointer is its only owner
    // (a Qt parent would delete it a second time with the main window).
    // A dialog that cannot be allocated throws std::bad_alloc like every
    // allocation of the program; no text of its own ("Create Dialog Fail")
    // is thrown.
    state.picker = std::make_unique<SelectUserDlg>(0, &state.preselected, PickerContextFromApp(), nullptr);
    state.picker->Open();
    state.picker->pendingGroupId = group;
    state.picker->raise();
    state.picker->activateWindow();
    return 1;
}

} // namespace

// Registers the command handlers on the window. The handlers keep a plain pointer to the window,
// so they must not run after it is gone.
void InstallMainCommands(COvikIMDlg& window, CommandServices services)
{
    auto state = std::make_shared<CommandState>();
    state->services = std::move(services);
    // Only the open service gets a default, which is why the handlers for 2052 and 2057 call it
    // untested while the other services are checked before each use.
    if (!state->services.open)
        state->services.open = [](const std::string& path) { return platform::OpenUrl(path); };
    COvikIMDlg* w = &window;
    // Copies the account name under the lock, so callers can use it after the lock is released. No
    // value means there are no user settings yet, which differs from an empty name.
    const auto account = []() -> std::optional<std::wstring> {
        CUserApp* app = CUserApp::Existing();
        CUserSet* settings = app ? app->GetUserSet() : nullptr;
        if (!settings)
            return std::nullopt;
        std::shared_lock lock(SettingsMutex());
        return settings->account;
    };
    // Five messages share one handler; each copy captures its own message number and passes it on,
    // so the service can tell which page is wanted.
    for (uint32_t message : {2033u, 2048u, 2049u, 2100u, 2101u})
        window.SetHandler(message, [state, message, account](uintptr_t, intptr_t) -> intptr_t {
            const auto own = account();
            if (!own) {
                OVIK_LOG_PV(ClientLog());
                return 1;
            }
            if (state->services.openWebPage)
                state->services.openWebPage(message, *own);
            return 0;
        });
    window.SetHandler(2038, [state](uintptr_t wParam, intptr_t) -> intptr_t {
        if (state->services.openSettings)
            state->services.openSettings(wParam ? reinterpret_cast<const wchar_t*>(wParam) : L"");
        return 0;
    });
    window.SetHandler(mainmsg::kGroupChat, [state](uintptr_t, intptr_t) -> intptr_t {
        CUserApp* app = CUserApp::Existing();
        if (!app || !app->GetUser())
            return 0;
        if (CUserSet* settings = app->GetUserSet()) {
            bool allowed;
            {
                // The lock covers just the permission check and ends before Notice, which may open
                // a modal box and wait for the user.
                std::shared_lock lock(SettingsMutex());
                allowed = settings->HasPermission(L"allow_muc_invite");
            }
            if (!allowed) {
                Notice(*state, L"您没有发起多人会话的权限", L"消息管理器");
                return 0;
            }
        }
        return OpenPicker(*state, nullptr, 0);
    });
    // wParam points to the sender's list of users and lParam carries the group number. OpenPicker
    // copies the list, so the sender's vector need only last for the call.
    const auto groupPicker = [state](uintptr_t wParam, intptr_t lParam) -> intptr_t {
        if (!wParam)
            return 0;
        return OpenPicker(*state, reinterpret_cast<const std::vector<std::wstring>*>(wParam),
                          static_cast<int>(lParam));
    };
    window.SetHandler(WM_ORG_GROUP_CHAT, groupPicker);
    window.SetHandler(WM_START_GROUP_CHAT, groupPicker);
    // The broadcast button: the composer for the whole organisation.
    window.SetHandler(2050, [w](uintptr_t, intptr_t) -> intptr_t {
        // An empty string is sent, not a null pointer, because the handler of WM_ORG_SYS_MESSAGE
        // ignores a zero wParam. GroupIdOfPath turns the empty path into an empty group id.
        platform::SendMessage(w->GetSafeHwnd(), WM_ORG_SYS_MESSAGE, reinterpret_cast<uintptr_t>(L""), 0);
        return 0;
    });
    window.SetHandler(WM_ORG_SYS_MESSAGE, [w, state](uintptr_t wParam, intptr_t) -> intptr_t {
        CUserApp* app = CUserApp::Existing();
        if (!wParam || !app || !app->GetUser())
            return 0;
        const std::wstring path = reinterpret_cast<const wchar_t*>(wParam);
        if (state->services.openBroadcast)
            state->services.openBroadcast(path, GroupIdOfPath(*w, path));
        return 1;
    });
    window.SetHandler(2051, [state](uintptr_t, intptr_t) -> intptr_t {
        if (state->services.openVote)
            state->services.openVote();
        return 0;
    });
    window.SetHandler(2052, [state](uintptr_t, intptr_t) -> intptr_t {
        LoginUserRecord* record = GetLoginUserRecord();
        // Without a login record or a stored folder there is nothing to open, so the command
        // answers 1.
        if (!record || record->fileTransPath.empty()) {
            OVIK_LOG_PV(ClientLog());
            return 1;
        }
        state->services.open(platform::W2UTF8(record->fileTransPath));
        return 0;
    });
    window.SetHandler(mainmsg::kAddContact, [state](uintptr_t, intptr_t) -> intptr_t {
        const int current = mainwnd::CurrentState();
        // These three states count as offline here; the user is told so and the add-contact window
        // stays closed.
        if (current == 0 || current == -1 || current == -2) {
            Notice(*state, L"离线状态不能添加好友", L"提示");
            return 1;
        }
        if (state->services.openAddContact)
            state->services.openAddContact();
        return 0;
    });
    window.SetHandler(2056, [w, state](uintptr_t, intptr_t) -> intptr_t {
        state->transparency = NextTransparency(state->transparency);
        // Translucency is the window's opacity, which Qt sets on every
        // platform: there is no SetLayeredWindowAttributes to look up in
        // "user32.dll".
        w->Window().setWindowOpacity(state->transparency / 255.0);
        return 0;
    });
    window.SetHandler(2057, [state](uintptr_t, intptr_t) -> intptr_t {
        const std::wstring help = HelpFilePath(platform::GetAppPath());
        if (help.empty())
            return 1;
        state->services.open(platform::W2UTF8(help));
        return 0;
    });
    window.SetHandler(2058, [state](uintptr_t, intptr_t) -> intptr_t {
        if (state->services.openFeedback)
            state->services.openFeedback();
        return 0;
    });
    window.SetHandler(2059, [w](uintptr_t, intptr_t) -> intptr_t {
        std::wstring version;
        GetClientVersion(version);
        CAboutDlg about(&w->Window());
        about.SetText(L"IM (" + version + L")");
        about.DoModal();
        return 0;
    });
    window.SetHandler(mainmsg::kViewOptions, [w](uintptr_t, intptr_t) { return ShowViewOptions(*w); });
    // Sorts and repaints the organisation tree on request; without a tree it does nothing.
    window.SetHandler(5876, [w](uintptr_t, intptr_t) -> intptr_t {
        if (w->OrgTree()) {
            w->OrgTree()->SortChildren(false);
            w->OrgTree()->update();
        }
        return 0;
    });
    window.SetHandler(2063, [](uintptr_t, intptr_t) -> intptr_t { return 0; });
    window.SetHandler(2067, [](uintptr_t, intptr_t) -> intptr_t { return 1; });
}

} // namespace maincmd
