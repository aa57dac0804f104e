// The friend view's group operations (wired to CFriendGroupOps) and the
// actions of the main window's contact and group menus.
#include "friendlist/frind_list_ctrl.h"

#include "friendlist/group_option_dlg.h"
#include "dialog/manager_dialog.h"
#include "msgflow/context.h"
#include "utility/user_set.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace {

// Carries out the friend list's group changes and the actions of its context menus. Group changes
// are forwarded to the CFriendGroupOps object built in SetGroupOpsPeer, which reaches back through
// the IFriendGroupView methods to read entered names, ask questions and change rows; until it
// exists those requests do nothing. A new group name travels as an edit id: the dialog or edit
// holding the text is in place first, then WM_GROUP_NAME_ENTERED goes to the view's own window,
// and EnteredName supplies the text for the request. The menu actions start from the selected row
// and end in a service callback, a composer window or a message to the main window.
constexpr uint32_t kWmCommand = 0x0111;
constexpr uintptr_t kChatSendFileCommand = 1501;
} // namespace

// ---- Plain decisions ------------------------------------------------------------------

bool UsesBuiltInMailComposer(const std::wstring& sendMailType)
{
    // An empty type counts as built-in, so SendMail opens the composer when nobody is signed in,
    // since it passes an empty text then.
    return sendMailType.empty() || sendMailType == L"1124";
}

FriendGroupChatDecision DecideFriendGroupChat(bool allowMucInvite, int groupTotal, size_t onlineCount,
                                              std::optional<int> limit)
{
    // The permission check must stay first: StartGroupChatWithSelectedGroup calls without a
    // selected group when the right is missing, passing a total of 0, and would otherwise get the
    // empty-group text.
    if (!allowMucInvite)
        return {FriendGroupChatDecision::Kind::Notice, L"您没有发起多人会话的权限", L"消息管理器"};
    // This looks at the whole membership, not at who is online. A group of 5 with nobody online
    // passes here and ends as Start.
    if (groupTotal == 0)
        return {FriendGroupChatDecision::Kind::Notice, L"该组没有用户可以发送消息", L"提示"};
    // A missing limit becomes 0, which refuses even one online member. With a limit of 5, 5 online
    // members may start and 6 get the notice. The comparison clamps a negative limit to 0 because
    // its cast to size_t would give a huge number that refuses nobody.
    const int most = limit.value_or(0);
    // The limit is followed by "人", the wording of the organisation tree and
    // the user picker for the same limit, not by the romanised "ren".
    if (onlineCount > 0 && onlineCount > static_cast<size_t>(std::max(most, 0)))
        return {FriendGroupChatDecision::Kind::Notice, L"多人会话人数最多支持" + std::to_wstring(most) + L"人",
                L"消息管理器"};
    // The empty braces give Kind::Start with empty texts, from the member's default initialiser.
    return {};
}

// The id is the base plus the group's position in the full list, so skipped groups leave gaps.
// With base 10101 and the groups A, a system group and B, the entries are 10101 for A and 10103
// for B. OnContactMenuCommand turns the id back into an index into the model's ordered list, so
// both sides must count the same list in the same order.
std::vector<std::pair<int, std::wstring>> GroupMenuEntries(const std::vector<GroupInfo*>& groupsInOrder, int base)
{
    std::vector<std::pair<int, std::wstring>> out;
    for (size_t n = 0; n < groupsInOrder.size(); ++n) {
        const GroupInfo* group = groupsInOrder[n];
        if (group && !group->system && !group->name.empty())
            out.emplace_back(base + static_cast<int>(n), group->name);
    }
    return out;
}

void SendFileThroughChatWindow(const std::wstring& uid)
{
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager || uid.empty())
        return;
    // The pool is searched for a window already in use for this uid before another is acquired, so
    // an open chat is reused. Each lock covers just its pool call and is released before the
    // window is shown, raised or posted to.
    COvikIMDialogBase* window = nullptr;
    {
        std::lock_guard lock(manager->Lock());
        if (CDialogPool* pool = manager->GetPool(DLG_CHAT))
            window = pool->FindUsed(uid);
    }
    if (!window) {
        std::lock_guard lock(manager->Lock());
        if (CDialogPool* pool = manager->GetPool(DLG_CHAT))
            window = pool->Acquire(uid);
    }
    if (!window)
        return;
    // The pool hands out the dialog base type, so the widget and message-window sides are reached
    // by separate casts. Clearing only the minimised bit keeps a maximised window maximised.
    if (auto* widget = dynamic_cast<QWidget*>(window)) {
        widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
        widget->show();
        widget->activateWindow();
    }
    // Posted: the file chooser opens once the menu that asked for it has
    // closed, instead of inside its handler.
    if (auto* target = dynamic_cast<platform::CWindowBase*>(window))
        platform::PostMessage(target->GetSafeHwnd(), kWmCommand, kChatSendFileCommand, 0);
}

// ---- Wiring -----------------------------------------------------------------------------

void CFrindListCtrl::SetUserSet(const CUserSet* settings)
{
    // Only the pointer is kept, so the settings must outlive their use here. This may be called
    // before or after SetGroupOpsPeer: an existing operations object is told the account now, a
    // later one reads it from m_settings when it is built.
    m_settings = settings;
    if (m_groupOps)
        m_groupOps->SetAccount(settings ? settings->account : std::wstring());
}

void CFrindListCtrl::SetGroupOpsPeer(GroupOpsPeer peer)
{
    // The old operations object is destroyed before its peer is replaced. The member takes a copy
    // first because the parameter itself is moved into the new object below.
    m_groupOps.reset();
    m_groupOpsPeer = peer;
    // Without a model m_groupOps stays null, and the group methods test for that before they use
    // it.
    if (m_model)
    {
        m_groupOps = std::make_unique<CFriendGroupOps>(*m_model, static_cast<IFriendGroupView&>(*this),
                                                       m_settings ? m_settings->account : std::wstring(),
                                                       std::move(peer), *m_clock);
        // Starting a running QTimer restarts its interval, so the check lets a second request
        // leave the current interval undisturbed.
        m_groupOps->onAwaiting = [this] {
            if (!m_groupOpTimer.isActive())
                m_groupOpTimer.start();
        };
    }
}

void CFrindListCtrl::Notify(const std::wstring& text, const std::wstring& caption)
{
    // Calling an empty std::function throws, so a view without a notice service drops the message
    // instead.
    if (m_services.notice)
        m_services.notice(text, caption);
}

const UserEntry* CFrindListCtrl::SelectedUser() const
{
    // A user index of -1 means that the group row itself is selected. SelectedUser and
    // SelectedGroup test opposite cases, so at most one of them returns an entry for a given
    // selection.
    if (!m_hasSelection || m_selected.user < 0)
        return nullptr;
    const RosterItemData* data = DataOf(m_selected);
    return data ? data->user : nullptr;
}

const GroupInfo* CFrindListCtrl::SelectedGroup() const
{
    if (!m_hasSelection || m_selected.user >= 0)
        return nullptr;
    const RosterItemData* data = DataOf(m_selected);
    return data ? data->group : nullptr;
}

const GroupInfo* CFrindListCtrl::GroupOfRow(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_groups.size()))
        return nullptr;
    return m_groups[static_cast<size_t>(row)].data->group;
}

void CFrindListCtrl::DeleteAllRows()
{
    // The user rows go while their group rows still exist, and the group data is flagged before
    // clear() destroys it through its unique_ptr.
    DeleteUserItems();
    for (GroupRow& group : m_groups)
        group.data->flags = RosterItemData::kFreed;
    m_groups.clear();
    // Rows added after this are no longer held in text order until SortGroupRowsByText is called
    // again. The selection and the first visible row are indices into the rows just removed, so
    // they are reset as well.
    m_groupRowsSorted = false;
    m_hasSelection = false;
    m_first = 0;
    UpdateScrollBar();
    update();
}

void CFrindListCtrl::ExpandAllRows()
{
    for (GroupRow& group : m_groups)
        group.expanded = true;
    // Expanding changes which visible index belongs to which row, so the old scroll position would
    // point at a different row.
    m_first = 0;
    UpdateScrollBar();
    update();
}

// ---- Group operations -------------------------------------------------------------------

void CFrindListCtrl::CopyContact(const std::wstring& source, const std::wstring& target, const std::wstring& uid,
                                 const GroupInfo* targetGroup, const UserEntry* entry)
{
    if (m_groupOps)
        m_groupOps->CopyContact(source, target, uid, targetGroup, entry);
}

void CFrindListCtrl::MoveContact(const std::wstring& source, const std::wstring& target, const std::wstring& uid,
                                 const GroupInfo* targetGroup, const UserEntry* entry)
{
    if (m_groupOps)
        m_groupOps->MoveContact(source, target, uid, targetGroup, entry);
}

void CFrindListCtrl::DeleteContact(const std::wstring& uid, const std::wstring& group)
{
    if (m_groupOps)
        m_groupOps->DeleteContact(uid, group);
}

CGroupOptionDlg* CFrindListCtrl::NameDialog(const std::wstring& editId) const
{
    auto it = m_nameDialogs.find(editId);
    return it == m_nameDialogs.end() ? nullptr : it->second.get();
}

void CFrindListCtrl::NewGroup()
{
    if (!m_groupOps)
        return;
    // The edit id ties together the pending request, the dialog stored under it and the message
    // that reports the name.
    const std::wstring editId = m_groupOps->NewEditRequest(GroupEditRequest::kCreate);
    auto dialog = std::make_unique<CGroupOptionDlg>(this);
    dialog->setWindowTitle(QStringLiteral("新建组"));
    dialog->requestId = editId;
    dialog->notifyWindow = GetSafeHwnd();
    CGroupOptionDlg* shown = dialog.get();
    // The map owns the dialog although the view is also its Qt parent. The map is destroyed with
    // the view's members, before the QWidget base deletes its remaining children, so the dialog is
    // deleted once. The raw pointer was taken beforehand because the move empties the local one.
    m_nameDialogs[editId] = std::move(dialog);
    // show() returns at once. The name comes later, when the dialog's OK posts its message to
    // notifyWindow.
    shown->show();
}

void CFrindListCtrl::CreateGroup(const std::wstring& name)
{
    if (!m_groupOps)
        return;
    const std::wstring editId = m_groupOps->NewEditRequest(GroupEditRequest::kCreate);
    // A dialog that is never shown carries the name, as for a typed one.
    auto dialog = std::make_unique<CGroupOptionDlg>(this);
    dialog->requestId = editId;
    dialog->notifyWindow = GetSafeHwnd();
    dialog->name = name;
    // The dialog has to be in the map before the message goes out, because EnteredName looks it up
    // there by edit id.
    m_nameDialogs[editId] = std::move(dialog);
    platform::SendMessage(GetSafeHwnd(), WM_GROUP_NAME_ENTERED, 0, reinterpret_cast<intptr_t>(editId.c_str()));
}

bool CFrindListCtrl::EnsureDefaultGroup()
{
    // An existing default group is left alone, so calling this again after another roster load
    // creates nothing more.
    if (!m_model || !m_groupOps || m_model->FindGroup(kDefaultGroupName))
        return false;
    // As CreateGroup, but a refusal takes the group away without a box.
    const std::wstring editId = m_groupOps->NewEditRequest(GroupEditRequest::kCreate, {}, true);
    auto dialog = std::make_unique<CGroupOptionDlg>(this);
    dialog->requestId = editId;
    dialog->notifyWindow = GetSafeHwnd();
    dialog->name = kDefaultGroupName;
    m_nameDialogs[editId] = std::move(dialog);
    platform::SendMessage(GetSafeHwnd(), WM_GROUP_NAME_ENTERED, 0, reinterpret_cast<intptr_t>(editId.c_str()));
    // The message was sent, not posted, so its handling is over by now. Looking in the model again
    // tells whether the group was really added.
    return m_model->FindGroup(kDefaultGroupName) != nullptr;
}

void CFrindListCtrl::RenameGroup()
{
    const GroupInfo* group = SelectedGroup();
    if (!group || !m_groupOps)
        return;
    // An empty result means that the rename was not begun, and no edit is shown.
    const std::optional<std::wstring> editId = m_groupOps->BeginRename(*group);
    if (!editId)
        return;
    m_renameEditId = *editId;
    // A rename starts with no focus loss left to absorb.
    m_renameAbsorb = false;
    // The group's row index is not its position on screen, since expanded groups above it add
    // child rows. The loop finds the visible index whose Ref is this group row and takes its label
    // rectangle.
    const int row = FindGroupRow(group->name);
    QRect label;
    const std::vector<Ref> rows = VisibleRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == Ref{row, -1})
            label = LabelRect(rows[i], RowRectOf(static_cast<int>(i)));
    // The edit is made once and reused by later renames. It is a child of the view, which deletes
    // it, and its event filter is installed only here so that a key or focus loss is handled once.
    if (!m_renameEdit) {
        m_renameEdit = new QLineEdit(this);
        m_renameEdit->setObjectName(QStringLiteral("edit_%1").arg(kRenameEditId));
        m_renameEdit->setFrame(true);
        m_renameEdit->setValidator(MakeCodePointLimit(kRenameEditLimit, m_renameEdit));
        m_renameEdit->installEventFilter(this);
    }
    // The edit is 10 pixels wider than the text but never under 100: a name of 60 pixels gives
    // 100, one of 120 pixels gives 130.
    const int textWidth = QFontMetrics(m_style.font).horizontalAdvance(QString::fromStdWString(group->name));
    const int width = std::max(textWidth + 10, 100);
    m_renameEdit->setGeometry(label.left(), label.top(), width, label.height());
    // The leading space is for display only; EnteredName trims it off again.
    m_renameEdit->setText(QString::fromStdWString(L" " + group->name));
    m_renameEdit->show();
    m_renameEdit->setFocus();
    // The whole text ends up selected, so typing replaces the old name.
    m_renameEdit->selectAll();
    m_renameEdit->home(true);
    m_renameEdit->end(true);
}

void CFrindListCtrl::DeleteGroup()
{
    if (const GroupInfo* group = SelectedGroup(); group && m_groupOps)
        m_groupOps->DeleteGroup(*group);
}

bool CFrindListCtrl::eventFilter(QObject* watched, QEvent* event)
{
    // Only the rename edit's events are handled here; anything else, including events before the
    // edit exists, takes the base class's path.
    if (watched != m_renameEdit || !m_renameEdit)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter commits through the same path as a focus loss. Returning true consumes the key, so
        // neither the edit nor the view sees it.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OnRenameKillFocus();
            m_renameEdit->hide();
            return true;
        }
        if (key == Qt::Key_Escape) {
            // Hiding the edit makes it lose the focus, which would commit the name. The flag is
            // set first so that this focus loss is swallowed and the group keeps its name.
            m_renameAbsorb = true;
            m_renameEdit->hide();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // The event is not consumed: it goes on to the edit, which needs it for its own focus
        // handling.
        OnRenameKillFocus();
    }
    return QWidget::eventFilter(watched, event);
}

void CFrindListCtrl::OnRenameKillFocus()
{
    if (!m_renameEdit)
        return;
    // Hiding can itself cause a focus loss and enter this method again, which is why the flag is
    // read only afterwards. If the inner call commits, it leaves the flag set, and the outer call
    // then finds it, clears it and returns without a second commit.
    m_renameEdit->hide();
    if (m_renameAbsorb) {
        m_renameAbsorb = false;
        return;
    }
    // Set before the commit: a message box it shows takes the focus, and
    // that focus loss must not commit a second time.
    m_renameAbsorb = true;
    // The message carries the address of this copy, which stays valid for the whole call even if
    // handling it begins another rename and changes m_renameEditId.
    const std::wstring editId = m_renameEditId;
    platform::SendMessage(GetSafeHwnd(), WM_GROUP_NAME_ENTERED, 0, reinterpret_cast<intptr_t>(editId.c_str()));
}

// ---- IFriendGroupView ---------------------------------------------------------------------

void CFrindListCtrl::Notice(const std::wstring& text, const std::wstring& caption, bool owned)
{
    // The flag holds only for this one box. It goes back to true because other callers use Notify
    // directly without setting it.
    m_noticeOwned = owned;
    Notify(text, caption);
    m_noticeOwned = true;
}

bool CFrindListCtrl::Confirm(const std::wstring& text, const std::wstring& caption)
{
    // With no confirm service the answer is no, so a question that cannot be asked counts as
    // declined.
    return m_services.confirm && m_services.confirm(text, caption);
}

std::wstring CFrindListCtrl::EnteredName(const GroupEditRequest& request)
{
    // A rename reads the shared edit as it is now and trims it, so " abc" gives "abc". A creation
    // reads the name stored in the dialog of its own edit id; an unknown id gives an empty name.
    if (request.mode == GroupEditRequest::kRename)
        return m_renameEdit ? TrimGroupName(m_renameEdit->text().toStdWString()) : std::wstring();
    const CGroupOptionDlg* dialog = NameDialog(request.editId);
    return dialog ? dialog->name : std::wstring();
}

void CFrindListCtrl::AddFriendRow(const std::wstring& group, const std::wstring& uid) { AddOneFriend(group, uid); }

void CFrindListCtrl::RemoveFriendRow(const std::wstring& group, const std::wstring& uid)
{
    // The request names the group, but RemoveUserItem wants its id, which is taken from the row's
    // model group. An unknown name removes nothing.
    const int row = FindGroupRow(group);
    if (row >= 0)
        RemoveUserItem(uid, m_groups[static_cast<size_t>(row)].data->group->id);
}

void CFrindListCtrl::AddGroupRow(const std::wstring& name) { AddGroup(name); }

// Removes the row with its child rows and returns the uids those rows showed, collected before the
// erase destroys the row data. An unknown name gives an empty list.
std::vector<std::wstring> CFrindListCtrl::RemoveGroupRow(const std::wstring& name)
{
    std::vector<std::wstring> uids;
    const int row = FindGroupRow(name);
    if (row < 0)
        return uids;
    GroupRow& group = m_groups[static_cast<size_t>(row)];
    for (UserRow& user : group.users) {
        if (user.data->user)
            uids.push_back(user.data->user->uid);
        // The hover logic knows a row by the address of its data. It must drop that address before
        // the erase frees it, since a later row could be allocated at the same place.
        m_hover.Forget(reinterpret_cast<uintptr_t>(user.data.get()));
    }
    // The selection is an index and has to follow the erase. When row 2 goes, a selection in group
    // 2 is dropped, one in group 4 becomes 3 and one in group 1 stays.
    if (m_hasSelection) {
        if (m_selected.group == row)
            m_hasSelection = false;
        else if (m_selected.group > row)
            --m_selected.group;
    }
    m_groups.erase(m_groups.begin() + row);
    // Fewer rows can leave the scroll position past the end, so it is clamped before the scroll
    // bar is updated from it.
    ClampFirst();
    UpdateScrollBar();
    update();
    return uids;
}

void CFrindListCtrl::RenameGroupRow(const std::wstring& oldName, const std::wstring& newName)
{
    // The model has the new name already; the row still shows the old one.
    for (GroupRow& group : m_groups)
        if (group.text == oldName) {
            group.text = newName;
            break;
        }
    // A renamed group moves to the place its new name has in text order.
    if (m_groupRowsSorted)
        OrderGroupRowsByText();
    update();
}

// The uid is passed by address and the message is sent, so the text has to stay valid only for the
// duration of the call. Without a registered panel nothing happens.
void CFrindListCtrl::RecentTalkRefresh(const std::wstring& uid)
{
    // The recent-talk panel the main window registered with the client.
    if (const platform::WindowHandle recent = MsgFlowContext().RecentTalkWindow())
        platform::SendMessage(recent, 5426, reinterpret_cast<uintptr_t>(uid.c_str()), 0);
}

// ---- Actions ----------------------------------------------------------------------------

void CFrindListCtrl::OpenChatWithSelected()
{
    if (const UserEntry* user = SelectedUser(); user && m_openChat)
        m_openChat(user->uid);
}

void CFrindListCtrl::OpenComposer(std::unique_ptr<QWidget>& slot,
                                  const std::function<std::unique_ptr<QWidget>(const std::wstring&)>& make,
                                  const std::wstring& recipients)
{
    slot.reset(); // the view keeps one composer of each kind
    // A composer that cannot be allocated throws std::bad_alloc, where
    // Windows throws the text "Create Dialog Fail".
    if (!make)
        return;
    // The row's card would stand beside the new window until the pointer
    // moves again, and its timer would bring it back: both go.
    m_hoverTimer.stop();
    m_hover.WindowOpened();
    SendToMain(WM_HIDE_HOVER_CARD, 0, 0);
    std::unique_ptr<QWidget> composer = make(recipients);
    // The earlier composer is already gone at this point, so a failed creation leaves the slot
    // empty rather than holding the old window.
    if (!composer)
        return;
    composer->show();
    composer->activateWindow();
    slot = std::move(composer);
}

namespace {

// Shared by the single-friend and the group command. The composer step comes in as a callback
// because OpenComposer is private to the view and each view owns its composer slot. The callback
// runs before this returns, so a lambda capturing the view is not kept.
void SendMail(const CUserSet* settings, FriendViewServices& services, const std::wstring& recipients,
              const std::function<void(const std::wstring&)>& openComposer)
{
    if (!UsesBuiltInMailComposer(settings ? settings->sendMailType : std::wstring())) {
        if (services.openWebMail)
            services.openWebMail(settings ? settings->account : std::wstring(), recipients);
        return;
    }
    openComposer(recipients);
}
} // namespace

void CFrindListCtrl::SendMailToSelected()
{
    const UserEntry* user = SelectedUser();
    if (!user)
        return;
    SendMail(m_settings, m_services, MailRecipients({user->uid}), [this](const std::wstring& recipients) {
        OpenComposer(m_mailComposer, m_services.makeMailComposer, recipients);
    });
}

void CFrindListCtrl::SendFileToSelected()
{
    if (const UserEntry* user = SelectedUser(); user && m_services.sendFile)
        m_services.sendFile(user->uid);
}

void CFrindListCtrl::SendSmsToSelected()
{
    // Text messages have no counterpart to the webmail choice; they go straight to the composer.
    if (const UserEntry* user = SelectedUser())
        OpenComposer(m_smsComposer, m_services.makeSmsComposer, MailRecipients({user->uid}));
}

void CFrindListCtrl::ShowHistoryOfSelected()
{
    if (const UserEntry* user = SelectedUser()) {
        // The message carries the address of this local copy, so the receiver does not depend on
        // the roster entry staying in place while it works.
        const std::wstring uid = user->uid;
        SendToMain(WM_SHOW_HISTORY, 0, reinterpret_cast<intptr_t>(uid.c_str()));
    }
}

bool CFrindListCtrl::OnContactMenuCommand(int command)
{
    const UserEntry* user = SelectedUser();
    if (!user || !m_model)
        return false;
    // The source group is the text of the friend's parent row.
    const std::wstring uid = user->uid;
    // A selected friend guarantees a valid group index here. The uid and the source name are
    // copied because the commands below may remove or change the row they came from.
    const std::wstring source = m_groups[static_cast<size_t>(m_selected.group)].text;
    switch (command) {
    case kCmdFriendChat: OpenChatWithSelected(); return true;
    case kCmdFriendMail: SendMailToSelected(); return true;
    case kCmdFriendFile: SendFileToSelected(); return true;
    case kCmdFriendSms: SendSmsToSelected(); return true;
    case kCmdFriendHistory: ShowHistoryOfSelected(); return true;
    case kCmdFriendDelete: DeleteContact(uid, source); return true;
    default: break;
    }
    // Ids 10101 to 11100 mean copy and 11101 to 12100 mean move, which leaves room for 1000 groups
    // in each range. Id 11103 is a move with index 2, the third group in display order.
    const bool copy = command >= kCopyContactBase && command < kMoveContactBase;
    const bool move = command >= kMoveContactBase && command < kMoveContactBase + 1000;
    if (!copy && !move)
        return false;
    std::vector<GroupInfo*> groups;
    m_model->GetGroupsInOrder(groups);
    const size_t n = static_cast<size_t>(command - (copy ? kCopyContactBase : kMoveContactBase));
    // The list may have become shorter since the menu was built, so an index past its end is
    // refused.
    if (n >= groups.size())
        return false;
    GroupInfo* target = groups[n];
    const std::wstring targetName = target->name;
    if (copy)
        CopyContact(source, targetName, uid, target, user);
    else
        MoveContact(source, targetName, uid, target, user);
    return true;
}

std::vector<std::wstring> CFrindListCtrl::CollectGroupUsers() const
{
    std::vector<std::wstring> uids;
    // Reads the rows as the view holds them, so friends filtered out of the view are not included.
    // GroupMembersForMessage uses this only during a search and otherwise asks the model.
    if (!m_hasSelection || m_selected.user >= 0 || m_selected.group < 0)
        return uids;
    for (const UserRow& row : m_groups[static_cast<size_t>(m_selected.group)].users)
        if (row.data->user)
            uids.push_back(row.data->user->uid);
    return uids;
}

std::vector<std::wstring> CFrindListCtrl::GroupMembersForMessage() const
{
    const GroupInfo* group = SelectedGroup();
    if (!group)
        return {};
    // While the main window shows a search, what the search shows.
    if (m_services.searchText && !m_services.searchText().empty())
        return CollectGroupUsers();
    // Outside a search the members come from the model's store, so friends without a row in the
    // view still receive the message.
    std::vector<std::wstring> uids;
    if (const GroupInfo* modelGroup = m_model ? m_model->FindGroup(group->name) : nullptr) {
        std::vector<UserEntry*> users;
        m_model->store().GetUsers(modelGroup->id, -1, users);
        for (const UserEntry* user : users)
            uids.push_back(user->uid);
    }
    return uids;
}

void CFrindListCtrl::SendMailToSelectedGroup()
{
    if (!SelectedGroup())
        return;
    const std::vector<std::wstring> uids = GroupMembersForMessage();
    // An empty result gets a notice here, so no composer is opened without recipients.
    if (uids.empty()) {
        Notify(L"该组没有用户可以发送邮件", L"提示");
        return;
    }
    SendMail(m_settings, m_services, MailRecipients(uids), [this](const std::wstring& recipients) {
        OpenComposer(m_mailComposer, m_services.makeMailComposer, recipients);
    });
}

void CFrindListCtrl::SendSmsToSelectedGroup()
{
    if (!SelectedGroup())
        return;
    const std::vector<std::wstring> uids = GroupMembersForMessage();
    if (uids.empty()) {
        Notify(L"该组没有用户可以发送短信", L"提示");
        return;
    }
    OpenComposer(m_smsComposer, m_services.makeSmsComposer, MailRecipients(uids));
}

void CFrindListCtrl::StartGroupChatWithSelectedGroup()
{
    if (!m_settings)
        return; // nobody signed in
    const GroupInfo* group = SelectedGroup();
    const bool allowed = m_settings->HasPermission(L"allow_muc_invite");
    // Without the right the method goes on even if no group is selected, so that the refusal is
    // shown. With the right a group is required, which is what makes the use of group->name below
    // valid.
    if (allowed && !group)
        return;
    // Online members are taken from the model rather than from the rows, so collapsed or filtered
    // rows do not change who is invited.
    std::vector<std::wstring> online;
    if (allowed && m_model)
        if (const GroupInfo* modelGroup = m_model->FindGroup(group->name)) {
            std::vector<UserEntry*> users;
            m_model->store().GetUsers(modelGroup->id, -1, users);
            for (const UserEntry* user : users)
                if (user->status.load() != kStatusOffline)
                    online.push_back(user->uid);
        }
    // A missing limit is handed on as nullopt instead of a number, and DecideFriendGroupChat then
    // counts it as 0.
    int32_t limit = 0;
    const std::optional<int> configured =
        m_settings->GetPermissionLimit(L"limit_muc_invite", limit) ? std::optional<int>(limit) : std::nullopt;
    // The total and the online count are separate inputs. A group of 8 with 4 online and a limit
    // of 3 gets the notice; with a limit of 4 the chat request is sent.
    const FriendGroupChatDecision decision =
        DecideFriendGroupChat(allowed, group ? group->userTotal.load() : 0, online.size(), configured);
    if (decision.kind == FriendGroupChatDecision::Kind::Notice) {
        Notify(decision.text, decision.caption);
        return;
    }
    // Sent: the list stays the view's and is valid during the call. An
    // empty list (nobody online) goes too; the main window decides.
    SendToMain(WM_START_GROUP_CHAT, reinterpret_cast<uintptr_t>(&online), 0);
}
