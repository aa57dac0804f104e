/*
 * Decides what the main window's context menus show and carries out the commands picked in them. A
 * menu message first takes a snapshot of the settings and the sign-in state, and plain functions
 * turn that snapshot into entry states for a skin menu or into the items of a Qt menu. A picked
 * command comes back to the window as a posted message, and the handlers registered at the end
 * pass it to the view it concerns: the organisation tree, the friend list, search results or the
 * recent contacts. That view is chosen when the command is handled, not when the menu opens. The
 * settings are shared, so they are read here under a shared lock.
 */
#include "mainwnd/main_menus.h"

#include "chat/history_launcher.h"
#include "mainwnd/main_search.h"
#include "mainwnd/main_targets.h"

#include "app/user_app.h"
#include "directory/friend_list.h"
#include "directory/org_manager.h"
#include "directory/user_store.h"
#include "event/client_log.h"
#include "message/im_config.h"
#include "friendlist/friend_search_dlg.h"
#include "friendlist/frind_list_ctrl.h"
#include "mainwnd/ovikim_dlg.h"
#include "module/state_manager.h"
#include "orgview/org_search.h"
#include "orgview/recent_talk_panel.h"
#include "orgview/user_orga_ctrl.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"
#include "utility/user_set.h"

#include <QCursor>
#include <QMenu>

#include <algorithm>
#include <shared_mutex>

namespace mainmenu {

namespace {

constexpr int kDisabledState = 3;   // a grey skin menu entry
constexpr int kNormalState = 0;

// The SMS entry of every menu: hidden without SMS, grey without the right.
EntryState SmsEntry(const MenuContext& ctx, int position)
{
    // Enabled needs both flags, so an entry hidden by enableSms is also grey and never
    // visible-but-wrong: enableSms true with allowSms false gives a visible grey entry.
    return {position, ctx.enableSms, ctx.enableSms && ctx.allowSms};
}

// Null before the application object exists or while it has no user, so callers test the result
// before they use it.
IAppUser* CurrentUser()
{
    CUserApp* app = CUserApp::Existing();
    return app ? app->GetUser() : nullptr;
}

// Only a state above 0 counts as signed in. A missing application object or state manager counts
// as signed out, as does state 0.
bool SignedIn()
{
    CUserApp* app = CUserApp::Existing();
    return app && app->GetStateManager() && app->GetStateManager()->CurrentState() > 0;
}

// Built anew each time a menu opens, so a change of settings or sign-in shows the next time.
// Without an application object the flags keep their defaults.
MenuContext CurrentContext()
{
    CUserApp* app = CUserApp::Existing();
    return ContextFrom(app ? app->GetUserSet() : nullptr, SignedIn());
}

} // namespace

// Applies the states in list order, so the last state for a position wins. The builders below rely
// on that: they push a general state first and refine it later. With mail switched off, position 1
// first gets {1, true, true} and then {1, false, true}, and ends up hidden. Positions that are not
// in the list keep the state they had.
void ApplyEntryStates(ISkinElement* menu, const std::vector<EntryState>& states)
{
    if (!menu)
        return;
    for (const EntryState& state : states) {
        menu->SetItemVisibleAt(state.position, -1, state.visible);
        // Visibility is set by position, but the grey state needs the element itself; where none
        // is found, only the visibility changes.
        if (ISkinElement* item = menu->FindItem(state.position, -1, 1))
            item->SetState(state.enabled ? kNormalState : kDisabledState);
    }
}

namespace {

void Apply(ISkinElement* menu, const std::vector<EntryState>& states) { ApplyEntryStates(menu, states); }

// Returns null when there is no front end or no menu of that name, which ApplyEntryStates accepts.
// A menu that is found is attached to the form on every call, before its entries are touched.
ISkinElement* MenuOf(COvikIMDlg& window, const wchar_t* name)
{
    CDUIMain* ui = window.FrontEnd();
    ISkinElement* menu = ui ? ui->Element(name) : nullptr;
    if (menu)
        menu->AttachToForm(ui->GetForm());
    return menu;
}

// The organisation action's target: the search results when they show, else
// the tree when it shows.
CUserOrgaCtrl* OrgTarget(COvikIMDlg& window)
{
    if (COrgSearchDlg* search = window.OrgSearch(); search && search->isVisible())
        return &search->resultTree();
    if (CUserOrgaCtrl* tree = window.OrgTree(); tree && tree->isVisible())
        return tree;
    return nullptr;
}

} // namespace

// Fills the menu recursively, one level per submenu. Each action carries its command number as
// data, which ShowFriendUserMenu reads back after the choice.
static QMenu* BuildMenu(QMenu* menu, const std::vector<PlainItem>& items)
{
    for (const PlainItem& item : items) {
        // The submenu test must come before the command test: submenu headings also carry command
        // 0 and would otherwise turn into separators.
        if (item.submenu) {
            BuildMenu(menu->addMenu(QString::fromStdWString(item.text)), item.children);
        } else if (item.command == 0) {
            menu->addSeparator();
        } else {
            QAction* action = menu->addAction(QString::fromStdWString(item.text));
            action->setData(item.command);
            action->setEnabled(item.enabled);
        }
    }
    return menu;
}

void FillMenu(QMenu& menu, const std::vector<PlainItem>& items) { BuildMenu(&menu, items); }

// Copies the needed settings into a plain value, so the menu builders work without the lock or the
// settings object. With null settings only signedIn is filled in and hasSettings is left alone,
// which is how FriendUserMenu can tell the two cases apart.
MenuContext ContextFrom(const CUserSet* settings, bool signedIn)
{
    MenuContext ctx;
    ctx.signedIn = signedIn;
    if (!settings)
        return ctx;
    // Held until the return, so all the flags come from one consistent state of the settings.
    std::shared_lock lock(SettingsMutex());
    ctx.hasSettings = true;
    ctx.enableMail = settings->enable_sendmail;
    ctx.enableFile = settings->enable_sendfile;
    ctx.enableSms = settings->enable_sendsms;
    ctx.showCard = settings->bShowCard;
    ctx.allowSms = settings->HasPermission(L"allow_send_phone_message");
    ctx.allowSystemMessage = settings->HasPermission(L"allow_system_message");
    return ctx;
}

// hasGroup says whether the click named a row, and groupUsers is the number of users in its group,
// or empty when it could not be counted. An empty count and a count of 0 differ: 0 hides positions
// 4 and 5, while an empty count leaves 5 visible and does not touch 4.
std::vector<EntryState> OrgGroupMenuStates(const MenuContext& ctx, bool hasGroup, std::optional<size_t> groupUsers)
{
    // Signed out, the main entries of both organisation menus stay in place
    // but grey: the menu keeps its shape and shows what needs a sign-in.
    std::vector<EntryState> out;
    for (int position : {0, 1, 2, 3, 5})
        out.push_back({position, true, ctx.signedIn});
    // The refinements below set entries to enabled, so they must not run while signed out or they
    // would undo the grey state pushed above.
    if (!ctx.signedIn || !hasGroup)
        return out;
    out.push_back({1, ctx.enableMail, true});
    out.push_back({2, ctx.allowSystemMessage, true});
    out.push_back(SmsEntry(ctx, 3));
    if (groupUsers) {
        const bool any = *groupUsers > 0;
        out.push_back({5, any, true});
        out.push_back({4, any, true});
    }
    return out;
}

// Position 5 goes grey for someone who is already a friend, and position 8 goes grey for the
// user's own row and disappears when cards are switched off. Position 7 depends on the sign-in
// alone.
std::vector<EntryState> OrgUserMenuStates(const MenuContext& ctx, bool alreadyFriend, bool isSelf)
{
    std::vector<EntryState> out;
    for (int position : {0, 1, 2, 3, 5, 7, 8})
        out.push_back({position, true, ctx.signedIn});
    if (!ctx.signedIn)
        return out;
    out.push_back({0, true, true});
    out.push_back({1, ctx.enableMail, true});
    out.push_back({2, ctx.enableFile, true});
    out.push_back(SmsEntry(ctx, 3));
    out.push_back({5, true, !alreadyFriend});
    out.push_back({8, ctx.showCard, !isSelf});
    return out;
}

// Here the SMS entry sits at position 2, not 3 as in the organisation menus. Positions 3 to 7 show
// only when fromList is true.
std::vector<EntryState> FriendGroupMenuStates(const MenuContext& ctx, bool fromList)
{
    std::vector<EntryState> out;
    for (int position : {0, 1, 2})
        out.push_back({position, true, ctx.signedIn});
    // Positions 3 and 6 stay usable while signed out. Signed out with fromList true, 3 and 6 are
    // enabled while 4, 5 and 7 are visible but grey.
    for (int position : {3, 4, 5, 6, 7})
        out.push_back({position, fromList, ctx.signedIn || position == 3 || position == 6});
    if (!ctx.signedIn)
        return out;
    out.push_back({1, ctx.enableMail, true});
    out.push_back(SmsEntry(ctx, 2));
    return out;
}

// Unlike the skin menus, this one leaves out entries whose feature is switched off instead of
// hiding them. The exception is SMS without the right, which stays as a grey item. The result is
// empty when signed out or without settings.
std::vector<PlainItem> FriendUserMenu(const MenuContext& ctx, const std::vector<GroupInfo*>& groupsInOrder)
{
    std::vector<PlainItem> items;
    if (!ctx.signedIn || !ctx.hasSettings)
        return items;
    auto item = [](int command, const wchar_t* text, bool enabled = true) {
        PlainItem out;
        out.command = command;
        out.text = text;
        out.enabled = enabled;
        return out;
    };
    items.push_back(item(kCmdFriendChat, L"发送即时消息"));
    if (ctx.enableMail)
        items.push_back(item(kCmdFriendMail, L"发送电子邮件"));
    if (ctx.enableFile)
        items.push_back(item(kCmdFriendFile, L"发送文件"));
    if (ctx.enableSms)
        items.push_back(item(kCmdFriendSms, L"发送短信", ctx.allowSms));
    // A default item has command 0 and no submenu flag, which BuildMenu turns into a separator.
    items.push_back(PlainItem());
    if (ctx.showCard)
        items.push_back(item(kCmdFriendCard, L"查看电子名片"));
    items.push_back(item(kCmdFriendHistory, L"查看历史记录"));
    items.push_back(PlainItem());
    PlainItem copy = item(0, L"复制联系人"), move = item(0, L"移动联系人"), options = item(0, L"组选项");
    // Without this flag the three headings, all with command 0, would become separators and their
    // children would be lost.
    copy.submenu = move.submenu = options.submenu = true;
    for (const auto& [command, name] : GroupMenuEntries(groupsInOrder, kCopyContactBase)) {
        copy.children.push_back(item(command, name.c_str()));
        // Which number copies and which moves a contact to the group: the
        // debug trail of a menu command that reached the wrong group.
        const std::string narrow = platform::W2UTF8(name);
        // Keeps the group's offset and swaps the base, so the entry at kCopyContactBase + 2 is
        // logged with kMoveContactBase + 2. This holds as long as both lists number the groups in
        // the same way.
        const int moveCommand = command - kCopyContactBase + kMoveContactBase;
        platform::Write_LogA(ClientLog(), 3, 0, __FILE__, __LINE__, "Copy [%d %s]\tMove [%d %s]\n", command,
                             narrow.c_str(), moveCommand, narrow.c_str());
    }
    for (const auto& [command, name] : GroupMenuEntries(groupsInOrder, kMoveContactBase))
        move.children.push_back(item(command, name.c_str()));
    // The list takes copies of both submenus, so their children must be complete by this point; a
    // group added to copy or move afterwards would not appear.
    options.children = {copy, move, item(kCmdFriendDelete, L"删除")};
    items.push_back(options);
    return items;
}

// Translates a menu command into the window message and wParam to post. Message 0 means there is
// nothing to post. Copy and move commands share one message and travel in its wParam, from which
// FriendAction hands them to the list.
std::pair<uint32_t, uintptr_t> FriendMenuMessage(int command)
{
    switch (command) {
    case kCmdFriendChat: return {2115, 0};
    case kCmdFriendMail: return {2104, 0};
    case kCmdFriendFile: return {2105, 0};
    case kCmdFriendSms: return {2106, 0};
    case kCmdFriendCard: return {2098, 0};
    case kCmdFriendHistory: return {2108, 0};
    case kCmdFriendDelete: return {2114, 0};
    default: break;
    }
    // Copy commands run from kCopyContactBase up to 11099 and move commands from kMoveContactBase
    // up to 11999. A number from 11100 to just below kMoveContactBase belongs to neither range and
    // yields {0, 0}, as does 12000 if no case above claims it.
    if (command >= kCopyContactBase && command <= 11999 && !(command >= 11100 && command < kMoveContactBase))
        return {mainmsg::kOtherCommand, static_cast<uintptr_t>(command)};
    return {0, 0};
}

// The order of the tests matters. On page 800 the six listed messages go to the recent panel even
// if search text is present: 2104 there ignores the text. Other messages on that page fall
// through, so 2114 with an empty search box goes to the friend list. 2118 reaches the friend list
// even during a search.
FriendTarget FriendActionTarget(uint32_t message, int page, const std::wstring& searchText)
{
    if (page == 800) {
        switch (message) {
        case 2115: case 2104: case 2105: case 2106: case 2098: case 2108:
            return FriendTarget::RecentPanel;
        default: break;
        }
    }
    // Renaming, deleting and creating groups are the friend list's own.
    if (message == 2118 || message == 2119 || message == 2120)
        return FriendTarget::FriendList;
    return searchText.empty() ? FriendTarget::FriendList : FriendTarget::SearchResults;
}

// The folder, the account and the peer go to the history manager as
// arguments of their own, not inside one quoted command line: no text of
// theirs can change the command, and a folder ending in a separator needs
// no doubling before a closing quote.
std::vector<std::string> HistoryManagerArgs(const std::wstring& personalFolder, const std::wstring& account,
                                            const std::optional<std::wstring>& peer)
{
    std::vector<std::string> args{"-s", platform::W2UTF8(personalFolder), "-u", platform::W2UTF8(account)};
    // An engaged but empty peer still adds -q with an empty argument; only a missing optional
    // leaves the pair out.
    if (peer) {
        args.push_back("-q");
        args.push_back(platform::W2UTF8(*peer));
    }
    args.push_back("-o");
    // For account u1 and peer u2 the list ends in -u u1 -q u2 -o 1; without a peer it ends in -u
    // u1 -o 3.
    args.push_back(peer ? "1" : "3");
    return args;
}

namespace {

// Starts the history manager from the program folder.
void LaunchHistory(const std::optional<std::wstring>& peer)
{
    // The account is needed for the -u argument, so nothing is started when there is none.
    const std::optional<std::wstring> account = mainwnd::SignedInAccount();
    if (!account)
        return;
    // A running history manager is only brought forward.
    if (!LaunchHistoryManager(HistoryManagerArgs(platform::GetPersonalDir(), *account, peer)))
        OVIK_LOG_PV(ClientLog());
}

// wParam carries a pointer to the clicked row's data, or 0. The data is read during this call, so
// the sender must keep it alive until the handler returns.
void ShowOrgGroupMenu(COvikIMDlg& window, uintptr_t wParam)
{
    const MenuContext ctx = CurrentContext();
    auto* data = reinterpret_cast<RosterItemData*>(wParam);
    std::optional<size_t> users;
    IAppUser* user = CurrentUser();
    // The count stays empty unless both the group and the organisation manager are at hand; a row
    // without a group therefore still gets the menu, with position 4 left as it was.
    if (data && data->group && user && user->GetOrgManager()) {
        std::vector<std::wstring> ids;
        user->GetOrgManager()->GetGroupUserIds(-1, data->group->id, ids);
        users = ids.size();
    }
    Apply(MenuOf(window, L"PopupMenuOrcGroup"), OrgGroupMenuStates(ctx, data != nullptr, users));
    // Signed in, a click that names no group pops up nothing.
    if (ctx.signedIn && !data)
        return;
    if (window.FrontEnd())
        window.FrontEnd()->ShowOrgGroupMenu();
}

// wParam points to the clicked row's data and lParam is 1 when that user is already a friend.
// Without row data the menu still opens, treating the row as offline and not the user's own.
void ShowOrgUserMenu(COvikIMDlg& window, uintptr_t wParam, intptr_t lParam)
{
    const MenuContext ctx = CurrentContext();
    auto* data = reinterpret_cast<RosterItemData*>(wParam);
    bool online = false, self = false;
    if (data && data->user) {
        online = data->user->status > 0;
        CUserApp* app = CUserApp::Existing();
        if (CUserSet* settings = app ? app->GetUserSet() : nullptr) {
            // The account is part of the shared settings. The lock ends with this block, before
            // the menu is shown.
            std::shared_lock lock(SettingsMutex());
            self = data->user->uid == settings->account;
        }
    }
    Apply(MenuOf(window, L"PopupMenuOrcItem"), OrgUserMenuStates(ctx, lParam == 1, self));
    if (window.FrontEnd())
        window.FrontEnd()->ShowOrgItemMenu(online ? 1 : 0);
}

// A wParam of 0 means the click came from the list itself and brings in positions 3 to 7.
void ShowFriendGroupMenu(COvikIMDlg& window, uintptr_t wParam)
{
    CDUIMain* ui = window.FrontEnd();
    if (!ui)
        return;
    // One missing entry is enough to log the problem and show no menu at all. The positions tested
    // are those that FriendGroupMenuStates greys while signed out.
    for (int position : {0, 1, 2, 4, 5, 7})
        if (!ui->FindLinkersMenuItem(position)) {
            OVIK_LOG_PV(ClientLog());
            return;
        }
    Apply(MenuOf(window, L"PopupMenuLinkers"), FriendGroupMenuStates(CurrentContext(), wParam == 0));
    // The states must be applied before this call, which shows the menu and returns the picked
    // command. A result of 0 posts nothing.
    const int command = ui->TrackLinkersMenu();
    // The chosen command goes the way of every skin menu command.
    for (const CDUIMain::CommandRow& row : CDUIMain::CommandTable())
        if (row.command == command && command != 0)
            platform::PostMessage(window.GetSafeHwnd(), row.postMessage, row.postWParam, 0);
}

// Opens the Qt menu at the cursor and posts the message for the chosen entry, so the action runs
// from the message queue after this function has returned and the menu is gone.
void ShowFriendUserMenu(COvikIMDlg& window)
{
    const MenuContext ctx = CurrentContext();
    IAppUser* user = CurrentUser();
    if (!ctx.signedIn || !ctx.hasSettings)
        return;
    std::vector<GroupInfo*> groups;
    if (!user || !user->GetFriendListMgr()) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    user->GetFriendListMgr()->GetGroupsInOrder(groups);
    QMenu menu(&window.Window());
    BuildMenu(&menu, FriendUserMenu(ctx, groups));
    // exec runs an event loop of its own, during which the friend list may change. Nothing after
    // it uses the group pointers; only the command number stored in the action is read. Closing
    // the menu without a choice returns null.
    QAction* chosen = menu.exec(QCursor::pos());
    if (!chosen)
        return;
    const auto [message, wParam] = FriendMenuMessage(chosen->data().toInt());
    // Posted rather than sent. Message 0, the result for an unknown command, is dropped here.
    if (message)
        platform::PostMessage(window.GetSafeHwnd(), message, wParam, 0);
}

// The contact card of a row (the card command of the menus): not for the
// own row, not while signed out.
// Shows the card of the entry beside `view` (the main window when null),
// level with the row at `itemTop` and inside the work area.
void ShowCardOf(COvikIMDlg& window, const UserEntry& entry, QWidget* view = nullptr, int itemTop = 0)
{
    if (!SignedIn())
        return;
    CUserApp* app = CUserApp::Existing();
    // The lock covers only these two tests and is released before the card is shown. Without
    // settings the tests are skipped and the card is shown.
    if (CUserSet* settings = app ? app->GetUserSet() : nullptr) {
        std::shared_lock lock(SettingsMutex());
        if (!settings->bShowCard || entry.uid == settings->account)
            return;
    }
    if (CMainSearch* search = window.Search())
        search->ShowCard(entry, view ? view : &window.Window(), std::max(0, itemTop));
    else
        window.Card().ShowUser(entry);
}

// A row holds only the group's name, so the name is first resolved to a group and the user is then
// looked up inside it. If either is gone by now, no card appears.
void ShowFriendCard(COvikIMDlg& window, CFrindListCtrl& view, const CFrindListCtrl::RowInfo& row)
{
    IAppUser* user = CurrentUser();
    CFrindListMgr* friends = user ? user->GetFriendListMgr() : nullptr;
    const GroupInfo* group = friends ? friends->FindGroup(row.groupName) : nullptr;
    if (const UserEntry* entry = group ? friends->FindUserInGroup(row.uid, group->id) : nullptr)
        ShowCardOf(window, *entry, &view, view.RowRect(row.uid).top());
}

// The friend actions (skin commands and the plain menu's) on their view.
intptr_t FriendAction(COvikIMDlg& window, uint32_t message, uintptr_t wParam)
{
    // The page and the search text are read now, so switching the page between the menu and this
    // message changes which view acts.
    const FriendTarget target = FriendActionTarget(message, window.CurrentPage(), window.GetSearchText());
    if (target == FriendTarget::RecentPanel) {
        CRecentTalkDlg* recent = window.RecentPanel();
        if (!recent)
            return 0;
        switch (message) {
        case 2115:
            if (const UserEntry* entry = recent->recentList().GetSelectedEntry())
                OpenChatDialog(entry->uid);
            break;
        case 2104: recent->SendMailToSelected(); break;
        case 2098:
            // Placed beside the recent list like a hovered row's card.
            if (CMainSearch* search = window.Search())
                search->ShowRecentCard();
            break;
        case 2105: platform::SendMessage(recent->recentList().GetSafeHwnd(), WM_RECENT_SEND_FILE, 0, 0); break;
        case 2106: recent->SendSmsToSelected(); break;
        case 2108: recent->ShowHistoryOfSelected(); break;
        default: break;
        }
        return 0;
    }
    // Either view can be missing, in which case the command is dropped.
    CFrindListCtrl* view = target == FriendTarget::FriendList ? window.FriendList() : window.FriendSearchList();
    if (!view)
        return 0;
    switch (message) {
    case 2115: view->OpenChatWithSelected(); break;
    case 2104: view->SendMailToSelected(); break;
    case 2105: view->SendFileToSelected(); break;
    case 2106: view->SendSmsToSelected(); break;
    case 2108: view->ShowHistoryOfSelected(); break;
    case 2098:
        for (const CFrindListCtrl::RowInfo& row : view->Rows())
            if (row.selected && !row.group) {
                ShowFriendCard(window, *view, row);
                break;
            }
        break;
    // The deletion sends one request and changes the model; nothing in it
    // throws but an exhausted heap, which ends the program as anywhere else,
    // so no "FAILED TO OnDeleteUserFromFrdList." box stands after it.
    case 2114: view->OnContactMenuCommand(kCmdFriendDelete); break;
    case 2116: view->StartGroupChatWithSelectedGroup(); break;
    case 2117: view->SendMailToSelectedGroup(); break;
    case 2122: view->SendSmsToSelectedGroup(); break;
    case 2118: view->RenameGroup(); break;
    case 2119: view->DeleteGroup(); break;
    case 2120: view->NewGroup(); break;
    // Only this message has a meaningful wParam: the copy or move number from FriendMenuMessage,
    // which names both the operation and the group.
    case mainmsg::kOtherCommand: view->OnContactMenuCommand(static_cast<int>(wParam)); break;
    default: break;
    }
    return 0;
}

// Runs an organisation command on whichever view shows at this moment. When neither the search
// results nor the tree is visible, the command is dropped.
intptr_t OrgAction(COvikIMDlg& window, uint32_t message)
{
    CUserOrgaCtrl* target = OrgTarget(window);
    if (!target)
        return 0;
    // The rights the actions check are the settings' of now.
    ApplyViewSettings(window);
    switch (message) {
    case 2099: {
        std::wstring uid;
        IAppUser* user = CurrentUser();
        if (!target->GetSelectedUserId(uid) || !user)
            break;
        // The view knows only the selected uid, so the full entry comes from the organisation
        // store; a uid not found there shows no card.
        if (const UserEntry* entry = user->GetOrgManager()->store().FindUser(uid))
            ShowCardOf(window, *entry, target, target->RowRect(uid).top());
        break;
    }
    case 2069: target->SendMailToSelectedGroup(); break;
    case 2070: target->StartGroupChatWithSelectedGroup(); break;
    case 2071: target->AddSelectedGroupAsFriends(); break;
    case 2072: target->SendSysMessageToSelectedGroup(); break;
    case 2073: target->SendSmsToSelectedGroup(); break;
    case 2074: target->OpenChatWithSelected(); break;
    case 2075: target->SendMailToSelected(); break;
    case 2076: target->SendFileToSelected(); break;
    case 2077: target->SendSmsToSelected(); break;
    case 2078: target->AddSelectedAsFriend(); break;
    case 2079: target->ShowHistoryOfSelected(); break;
    default: break;
    }
    return 0;
}

} // namespace

// Connects the menu messages and the command messages with the functions above. Until it has run,
// a posted menu choice has no handler from here.
void InstallMainMenus(COvikIMDlg& window)
{
    // The handlers keep this raw pointer, so none of them may be called once the window is
    // destroyed.
    COvikIMDlg* w = &window;
    window.SetHandler(WM_ORG_GROUP_MENU, [w](uintptr_t wParam, intptr_t) -> intptr_t {
        ShowOrgGroupMenu(*w, wParam);
        return 0;
    });
    window.SetHandler(WM_ORG_USER_MENU, [w](uintptr_t wParam, intptr_t lParam) -> intptr_t {
        ShowOrgUserMenu(*w, wParam, lParam);
        return 0;
    });
    window.SetHandler(WM_FRIEND_GROUP_MENU, [w](uintptr_t wParam, intptr_t) -> intptr_t {
        ShowFriendGroupMenu(*w, wParam);
        return 0;
    });
    window.SetHandler(WM_FRIEND_CONTEXT_MENU, [w](uintptr_t, intptr_t) -> intptr_t {
        ShowFriendUserMenu(*w);
        return 0;
    });
    // The message number is captured by value, giving each handler its own; a capture by reference
    // would dangle once the loop ends.
    for (uint32_t message = 2069; message <= 2079; ++message)
        window.SetHandler(message, [w, message](uintptr_t, intptr_t) { return OrgAction(*w, message); });
    window.SetHandler(2099, [w](uintptr_t, intptr_t) { return OrgAction(*w, 2099); });
    // This list has to match the cases in FriendAction and the messages from FriendMenuMessage: a
    // number added there but not here never reaches its case.
    for (uint32_t message : {2098u, 2104u, 2105u, 2106u, 2108u, 2114u, 2115u, 2116u, 2117u, 2118u, 2119u, 2120u, 2122u,
                             uint32_t(mainmsg::kOtherCommand)})
        window.SetHandler(message,
                          [w, message](uintptr_t wParam, intptr_t) { return FriendAction(*w, message, wParam); });
    // The history manager for one peer (organisation view and friend views).
    auto peerHistory = [](uintptr_t, intptr_t lParam) -> intptr_t {
        // lParam points to the peer's zero-terminated id, which is copied at once. The text must
        // still be valid when the handler runs, so a sender may not post a pointer to a local
        // buffer. A zero lParam starts nothing.
        if (lParam)
            LaunchHistory(std::wstring(reinterpret_cast<const wchar_t*>(lParam)));
        return 0;
    };
    window.SetHandler(WM_ORG_SHOW_HISTORY, peerHistory);
    window.SetHandler(WM_SHOW_HISTORY, peerHistory);
    window.SetHandler(2053, [](uintptr_t, intptr_t) -> intptr_t {
        // No peer, so the history manager gets no -q argument and is started with -o 3.
        LaunchHistory(std::nullopt);
        return 0;
    });
    // 5055 (the notices tab's picture) is the wiring's (CMainWiring::SetNoticeTabState).
}

} // namespace mainmenu
