/*
 * Turns contact and group edits into iq requests and keeps the friend list model and the view in
 * step with the outcome. Copies, creations and renames change both at once and are undone on
 * failure; moves and the two kinds of deletion wait for the reply. Send registers a reply handler,
 * sends the packet and puts the operation in m_pending. ReplyArrived runs on the parse thread and
 * queues the result for OnGroupOpResult, which matches it to the pending operation by id.
 * ExpireOverdue has to be called from time to time so that operations without a reply also end in
 * Fail.
 */
#include "directory/friend_group_ops.h"

#include "common/xml_document.h"
#include "event/client_log.h"
#include "module/request.h"
#include "platform/log.h"

#include <algorithm>

namespace {

void GroupLog(int line, const wchar_t* text)
{
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    platform::Write_LogW(ClientLog(), 1, 1, "frindlistCtrl/FrindListCtrl", line, L"%ls", text);
}

std::wstring Quote(const std::wstring& text) { return L"\"" + text + L"\""; }

} // namespace

// An unknown kind gives an empty name, which BuildGroupRequest takes as a reason to build nothing.
const wchar_t* GroupOpTypeName(int kind)
{
    switch (kind) {
    case GroupOpRecord::kCopy: return L"copy";
    case GroupOpRecord::kMove: return L"move";
    case GroupOpRecord::kDeleteUser: return L"delete-user";
    case GroupOpRecord::kCreate: return L"create";
    case GroupOpRecord::kRename: return L"rename";
    case GroupOpRecord::kDeleteGroup: return L"delete-group";
    default: return L"";
    }
}

// An empty result means the kind was unknown or the XML could not be built; Send treats either as
// a failed operation. A rename from "Work" to "Team" gives an iq of type "rename" with the
// children group "Work" and new-group "Team".
std::wstring BuildGroupRequest(const std::wstring& id, const std::wstring& from, const GroupOpRecord& record)
{
    const std::wstring type = GroupOpTypeName(record.kind);
    if (type.empty())
        return {};
    try {
        pugi::xml_document doc;
        XmlNode iq = CreateXmlElement(doc, L"iq");
        SetNodeAttribute(id, iq, L"id");
        SetNodeAttribute(L"group", iq, L"method");
        SetNodeAttribute(from, iq, L"from");
        SetNodeAttribute(type, iq, L"type");
        auto child = [&](const wchar_t* tag, const std::wstring& text) {
            XmlNode node = CreateXmlElement(doc, tag);
            SetNodeText(node, text);
            AppendXmlChild(iq, node);
        };
        switch (record.kind) {
        case GroupOpRecord::kCopy:
        case GroupOpRecord::kMove:
            child(L"uid", record.c);
            child(L"group", record.a);
            child(L"new-group", record.b);
            break;
        case GroupOpRecord::kDeleteUser:
            child(L"uid", record.c);
            child(L"group", record.a);
            break;
        // A new group has no old name, so its name travels in b, though the tag is still group.
        case GroupOpRecord::kCreate: child(L"group", record.b); break;
        case GroupOpRecord::kRename:
            child(L"group", record.a);
            child(L"new-group", record.b);
            break;
        case GroupOpRecord::kDeleteGroup: child(L"group", record.a); break;
        default: break;
        }
        return GetNodeXml(iq);
    } catch (const XmlError&) {
        return {};
    }
}

// Names the contact for contact operations and the group for the others. A rename is reported
// under the old name, which is the one back in the list once Undo has run.
std::wstring GroupOpFailureText(const GroupOpRecord& record)
{
    switch (record.kind) {
    case GroupOpRecord::kCopy: return L"复制好友'" + record.c + L"'失败!";
    case GroupOpRecord::kMove: return L"移动好友'" + record.c + L"'失败!";
    case GroupOpRecord::kDeleteUser: return L"删除好友'" + record.c + L"'失败!";
    case GroupOpRecord::kCreate: return L"创建组'" + record.b + L"'失败!";
    case GroupOpRecord::kRename: return L"重命名组'" + record.a + L"'失败!";
    case GroupOpRecord::kDeleteGroup: return L"删除组'" + record.a + L"'失败";
    default: return {};
    }
}

GroupOpsPeer GroupOpsPeer::Client()
{
    GroupOpsPeer peer;
    peer.nextId = [] { return NextPacketId(); };
    // Send reads 0 from this call as success and anything else as failure. The owner groups the
    // handlers so that the destructor can drop them together.
    peer.registerResult = [](int id, platform::ResultHandler handler, platform::ResultOwner* owner) {
        return RegIQResult(id, std::move(handler), owner);
    };
    peer.unregister = [](int id) { platform::UnReg_IQ_Result(id); };
    peer.send = [](const std::wstring& text) { return SendPacket(text); };
    return peer;
}

CFriendGroupOps::CFriendGroupOps(CFrindListMgr& model, IFriendGroupView& view, std::wstring account,
                                 GroupOpsPeer peer, const platform::Clock& clock)
    : m_model(model), m_view(view), m_account(std::move(account)), m_peer(std::move(peer)), m_clock(clock)
{
    // Attached before a request can be made, so ReplyArrived has a queue to post to.
    m_ui.Attach();
}

// The registered handlers capture this, so none may run once the members start to go.
CFriendGroupOps::~CFriendGroupOps()
{
    // Handlers first (waiting for one under way), then the queue drops
    // what they queued.
    m_replies.dropAll();
}

// The id is plain decimal text because Send and ExpireOverdue turn it back into a number with
// stoi: 42 becomes "42" and then 42 again.
std::wstring CFriendGroupOps::NewId() { return std::to_wstring(m_peer.nextId()); }

// ---- Contacts ------------------------------------------------------------------------

void CFriendGroupOps::CopyContact(const std::wstring& source, const std::wstring& target, const std::wstring& uid,
                                  const GroupInfo* targetGroup, const UserEntry* entry)
{
    if (!targetGroup || !entry)
        return;
    // Checked before anything changes. Undo removes the contact from the target group, so letting
    // a duplicate through could cost an entry that was there before the copy.
    if (m_model.store().FindUserInGroup(targetGroup->id, uid)) {
        m_view.Notice(L"复制人已经存在.", L"复制", false);
        return;
    }
    // The model copies from the group the entry is filed in now, found by id; if that group is
    // gone, nothing is changed or sent.
    const GroupNode* current = m_model.store().FindGroup(entry->groupId);
    if (!current || !current->group)
        return;
    const std::wstring currentName = current->group->name;
    // The model comes first, because the new row needs an entry to point at.
    m_model.CopyUser(currentName, target, uid);
    m_view.AddFriendRow(target, uid);
    PendingGroupOp op;
    op.id = NewId();
    op.records.push_back(GroupOpRecord{GroupOpRecord::kCopy, source, target, uid});
    Send(std::move(op));
}

void CFriendGroupOps::MoveContact(const std::wstring& source, const std::wstring& target, const std::wstring& uid,
                                  const GroupInfo* targetGroup, const UserEntry* entry)
{
    if (!targetGroup || !entry)
        return;
    if (m_model.store().FindUserInGroup(targetGroup->id, uid)) {
        m_view.Notice(L"移动人已经存在.", L"移动", false);
        return;
    }
    // Checks just that the contact's group still exists. Model and view stay as they are until the
    // reply, when OnGroupOpResult makes the move.
    const GroupNode* current = m_model.store().FindGroup(entry->groupId);
    if (!current || !current->group)
        return;
    PendingGroupOp op;
    op.id = NewId();
    op.records.push_back(GroupOpRecord{GroupOpRecord::kMove, source, target, uid});
    Send(std::move(op));
}

void CFriendGroupOps::DeleteContact(const std::wstring& uid, const std::wstring& group)
{
    // Nothing is removed yet: row and entry go when the server accepts, so a failure leaves
    // nothing to undo.
    PendingGroupOp op;
    op.id = NewId();
    op.records.push_back(GroupOpRecord{GroupOpRecord::kDeleteUser, group, L"", uid});
    Send(std::move(op));
}

// ---- Groups --------------------------------------------------------------------------

std::wstring CFriendGroupOps::NewEditRequest(int mode, const std::wstring& oldName, bool quiet)
{
    GroupEditRequest request;
    request.mode = mode;
    request.oldName = oldName;
    request.quiet = quiet;
    // Edit ids come from the same counter as packet ids. The caller hands this one back to
    // OnGroupNameEntered, which looks it up in m_pendingEdits.
    request.editId = NewId();
    m_editRequests.push_back(request);
    m_pendingEdits.push_back(request);
    return request.editId;
}

std::optional<std::wstring> CFriendGroupOps::BeginRename(const GroupInfo& group)
{
    if (group.name == kDefaultGroupName || group.system) {
        m_view.Notice(kGroupNotRenamable, kGroupOpCaption, true);
        return std::nullopt;
    }
    return NewEditRequest(GroupEditRequest::kRename, group.name);
}

// Finishes an edit begun by NewEditRequest. The early returns leave the edit pending, so the same
// id can be used again with another name.
void CFriendGroupOps::OnGroupNameEntered(const std::wstring& editId)
{
    if (m_pending.size() > kMaxPendingOps) {
        m_view.Notice(kTooManyGroupOps, kGroupOpCaption, true);
        return;
    }
    auto it = std::find_if(m_pendingEdits.begin(), m_pendingEdits.end(),
                           [&](const GroupEditRequest& r) { return r.editId == editId; });
    if (it == m_pendingEdits.end())
        return;
    // A copy, since the quiet flag is still read after the edit has been erased from the list.
    const GroupEditRequest request = *it;
    const std::wstring name = m_view.EnteredName(request);
    if (name.empty() || name == request.oldName)
        return;
    // Replies and Undo find groups by name, so two groups must not share one.
    if (m_model.FindGroup(name)) {
        m_view.Notice(kGroupExists, kGroupOpCaption, true);
        return;
    }
    GroupOpRecord record;
    if (request.mode == GroupEditRequest::kRename) {
        if (!m_model.RenameGroup(request.oldName, name))
            return; // the group went meanwhile
        m_view.RenameGroupRow(request.oldName, name);
        m_view.Repaint();
        // Both names are kept so that Undo can swap them: after "Work" to "Team" it renames "Team"
        // to "Work".
        record = GroupOpRecord{GroupOpRecord::kRename, request.oldName, name, L""};
    } else {
        GroupInfo info;
        info.name = name;
        m_model.AddGroup(info);
        m_view.AddGroupRow(name);
        m_view.Repaint();
        record = GroupOpRecord{GroupOpRecord::kCreate, L"", name, L""};
    }
    m_pendingEdits.erase(std::find_if(m_pendingEdits.begin(), m_pendingEdits.end(),
                                      [&](const GroupEditRequest& r) { return r.editId == editId; }));
    PendingGroupOp op;
    op.id = NewId();
    op.records.push_back(record);
    op.quiet = request.quiet;
    Send(std::move(op));
    m_view.Repaint();
}

void CFriendGroupOps::DeleteGroup(const GroupInfo& group)
{
    if (group.name == kDefaultGroupName || group.system) {
        m_view.Notice(kGroupNotDeletable, kGroupOpCaption, true);
        return;
    }
    // Copied out first, because the confirm box and the model changes below come before their last
    // use.
    const std::wstring name = group.name;
    const std::wstring id = group.id;
    // Read once, so the question shown and the decision to copy contacts rest on the same count.
    const int total = group.userTotal.load();
    const std::wstring question =
        total == 0 ? std::wstring(L"您确定要删除该组?")
                   : Quote(name) + L" 分组中的联系人将被移至\r\n" + Quote(kDefaultGroupName) + L" 组中, 确定要删除选定的组吗？";
    if (!m_view.Confirm(question, kGroupOpCaption))
        return;
    // The delete takes its id now, before the copies below take theirs.
    PendingGroupOp op;
    op.id = NewId();
    // The contacts need somewhere to go, so a missing default group is added to model and view
    // before the copying.
    if (!m_model.FindGroup(kDefaultGroupName)) {
        GroupInfo info;
        info.name = kDefaultGroupName;
        m_model.AddGroup(info);
        m_view.AddGroupRow(kDefaultGroupName);
        m_view.Repaint();
    }
    if (total > 0) {
        if (const GroupInfo* fallback = m_model.FindGroup(kDefaultGroupName)) {
            std::vector<UserEntry*> users;
            m_model.GetGroupUsers(name, users);
            // The uids are copied out before the first CopyContact, which changes the model; the
            // entry is then looked up afresh for each uid.
            std::vector<std::wstring> uids;
            for (const UserEntry* user : users)
                uids.emplace_back(user->uid);
            for (const std::wstring& uid : uids) {
                // Skipped here without a word; CopyContact would show a notice for such a contact.
                if (m_model.FindUserInGroup(uid, fallback->id))
                    continue;
                if (const UserEntry* entry = m_model.FindUserInGroup(uid, id))
                    CopyContact(name, kDefaultGroupName, uid, fallback, entry);
            }
        }
    }
    op.records.push_back(GroupOpRecord{GroupOpRecord::kDeleteGroup, name, L"", L""});
    // Sent after the copies although its id is older: with two contacts and a counter at 7, the
    // packets leave as 8, 9, 7. The group stays in the list until its result arrives.
    Send(std::move(op));
    m_view.Repaint();
}

// ---- Sending and replies ---------------------------------------------------------------

void CFriendGroupOps::Send(PendingGroupOp op)
{
    // Shared last step of the operations: each one ends up either in m_pending or in Fail.
    const GroupOpRecord record = op.records.front();
    const std::wstring text = BuildGroupRequest(op.id, m_account, record);
    const int id = std::stoi(op.id);
    // Registered before sending, so that a fast reply finds its handler. An empty text skips the
    // registration altogether.
    if (text.empty() || m_peer.registerResult(id, [this](CXmlDocument& reply) { return ReplyArrived(reply); },
                                              &m_replies) != 0) {
        GroupLog(__LINE__, L"注册__UpdateUserListResult失败");
        // Nothing went out: the operation is undone now instead of waiting
        // for a reply that cannot come.
        Fail(record, op.quiet);
        return;
    }
    if (m_peer.send(text) == -1) {
        GroupLog(__LINE__, L"发送请求UpdateUserListResult失败");
        // The handler goes before Fail runs, so no reply can be taken for an operation already
        // undone.
        m_peer.unregister(id);
        Fail(record, op.quiet);
        return;
    }
    // ReplyArrived just queues its result, so a reply that beats these lines still finds the
    // operation, provided Send runs on the queue's thread.
    op.sentAtMs = m_clock.nowMs();
    m_pending.push_back(std::move(op));
    if (onAwaiting)
        onAwaiting();
}

bool CFriendGroupOps::ReplyArrived(CXmlDocument& reply)
{
    // Parse thread: only the two attributes are read here.
    std::wstring type, id;
    // A reply without a type is not taken; its operation stays pending until ExpireOverdue.
    if (reply.GetRootNodeAttribute(L"type", type) != 0)
        return false;
    reply.GetRootNodeAttribute(L"id", id);
    // Captured by value, since the lambda runs later on another thread and must not touch the
    // reply document.
    m_ui.Post([this, type, id] { OnGroupOpResult(type, id); });
    return true;
}

void CFriendGroupOps::OnGroupOpResult(const std::wstring& type, const std::wstring& id)
{
    auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const PendingGroupOp& op) { return op.id == id; });
    // No match means the operation has already ended, for example by timing out while its result
    // was queued.
    if (it == m_pending.end())
        return;
    // Out of the pending list before anything is shown: a message box runs
    // the event loop, which may deliver the next reply.
    const GroupOpRecord record = it->records.front();
    const bool quiet = it->quiet;
    m_pending.erase(it);
    // Any type other than "error" counts as success.
    if (type == L"error") {
        Fail(record, quiet);
        return;
    }
    // The view's rows point at the model's entries: a row goes before its
    // entry is freed.
    switch (record.kind) {
    case GroupOpRecord::kMove:
        m_view.RemoveFriendRow(record.a, record.c);
        // The arguments are target, contact, old group. For a move from "Work" to "Home" the row
        // leaves "Work", the entry changes group, and a new row appears in "Home".
        m_model.MoveUser(record.b, record.c, record.a);
        m_view.AddFriendRow(record.b, record.c);
        break;
    case GroupOpRecord::kDeleteUser:
        m_view.RemoveFriendRow(record.a, record.c);
        m_model.RemoveUser(record.a, record.c);
        m_view.RecentTalkRefresh(record.c);
        break;
    case GroupOpRecord::kDeleteGroup: {
        // RemoveGroupRow hands back the uids affected, whose recent-talk display is then
        // refreshed.
        for (const std::wstring& uid : m_view.RemoveGroupRow(record.a))
            m_view.RecentTalkRefresh(uid);
        m_view.Repaint();
        RemoveGroupFromModel(record.a);
        break;
    }
    default: break; // copy, create, rename were applied when sent
    }
}

void CFriendGroupOps::ExpireOverdue()
{
    const int64_t now = m_clock.nowMs();
    // Collected first and failed afterwards: Fail may show a message box, whose event loop could
    // change m_pending in the middle of the walk.
    std::vector<PendingGroupOp> overdue;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (now - it->sentAtMs >= kReplyTimeoutMs) {
            overdue.push_back(std::move(*it));
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    for (const PendingGroupOp& op : overdue) {
        m_peer.unregister(std::stoi(op.id)); // a late reply finds nothing
        Fail(op.records.front(), op.quiet);
    }
}

void CFriendGroupOps::Fail(const GroupOpRecord& record, bool quiet)
{
    // Undone before the notice, so the lists are already right while the box is open. The quiet
    // flag silences the notice, not the undo.
    Undo(record);
    if (!quiet)
        m_view.Notice(GroupOpFailureText(record), kGroupOpFailedCaption, true);
}

// Reverses what was applied before sending. Moves and deletions need nothing here, because they
// wait for a successful reply.
void CFriendGroupOps::Undo(const GroupOpRecord& record)
{
    switch (record.kind) {
    case GroupOpRecord::kCopy:
        // A refused copy is taken back too: kept, it would show the friend
        // in a group the server does not file it in until the next sign-in.
        m_view.RemoveFriendRow(record.b, record.c);
        m_model.RemoveUser(record.b, record.c);
        m_view.Repaint();
        break;
    case GroupOpRecord::kCreate:
        m_view.RemoveGroupRow(record.b);
        RemoveGroupFromModel(record.b);
        m_view.Repaint();
        break;
    case GroupOpRecord::kRename:
        // The names are swapped to go back; the row follows just when the model accepted the
        // change.
        if (m_model.RenameGroup(record.b, record.a))
            m_view.RenameGroupRow(record.b, record.a);
        m_view.Repaint();
        break;
    default: break; // nothing was applied before the reply
    }
}

void CFriendGroupOps::RemoveGroupFromModel(const std::wstring& name)
{
    if (const GroupInfo* group = m_model.FindGroup(name)) {
        // A copy of the id, because deleting the group ends the object that group points to.
        const std::wstring id = group->id;
        m_model.store().DeleteGroup(id);
    }
}
