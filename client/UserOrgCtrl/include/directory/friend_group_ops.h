// The friend list's group operations on the IM server: copy, move and
// delete a contact, create, rename and delete a group. Each is one "iq" of
// method "group"; copy, create and rename are applied to the model before
// the request goes out (and undone when the server refuses), move and the
// deletes when the server confirms. Requests are matched to their replies
// by id; a request that could not be sent, or whose reply does not come in
// time, is undone and reported at once, so nothing stays pending for ever.
//
// UI thread, except the reply handler, which only reads the reply's type and
// id on the session's parse thread and queues the rest to the UI thread.
#pragma once

#include "directory/friend_list.h"
#include "modules/ui_queue.h"
#include "platform/result_registry.h"
#include "platform/sync.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One change of the friend list.
struct GroupOpRecord {
    enum Kind : int { kCopy = 0, kMove = 1, kDeleteUser = 2, kCreate = 3, kRename = 4, kDeleteGroup = 5 };
    int kind = kCopy;
    std::wstring a;   // copy/move: source group; delete-user, delete-group: the group; rename: old name
    std::wstring b;   // copy/move: target group; create: the new group; rename: new name
    std::wstring c;   // copy, move, delete-user: the contact's uid
};

// One request sent and not yet answered.
struct PendingGroupOp {
    std::wstring id;                      // decimal request id
    std::vector<GroupOpRecord> records;   // one element
    int64_t sentAtMs = 0;
    // Made by the client itself (the default group after loading): a
    // refusal undoes it without telling the user, who asked for nothing.
    bool quiet = false;
};

// A group name being entered (the name dialog of a create, the in-place
// edit of a rename).
struct GroupEditRequest {
    enum Mode : int { kCreate = 0, kRename = 1 };
    std::wstring editId;   // decimal request id
    int mode = kCreate;
    std::wstring oldName;  // rename only
    bool quiet = false;    // see PendingGroupOp::quiet
};

// The stanza of one operation: "iq" with "id", "method" "group", "from" and
// "type" in that order, and the kind's child elements. Empty when the
// record's kind is unknown.
std::wstring BuildGroupRequest(const std::wstring& id, const std::wstring& from, const GroupOpRecord& record);
// The server's kind name ("copy", "move", "delete-user", "create", "rename",
// "delete-group"); empty for another kind.
const wchar_t* GroupOpTypeName(int kind);
// The text of the failure message of a refused (or unanswered) operation.
std::wstring GroupOpFailureText(const GroupOpRecord& record);

inline constexpr wchar_t kGroupOpCaption[] = L"组操作";
inline constexpr wchar_t kGroupOpFailedCaption[] = L"操作失败";
inline constexpr wchar_t kTooManyGroupOps[] = L"您的组操作过于频繁, 请稍候再试!";
inline constexpr wchar_t kGroupExists[] = L"该组已经存在!";
inline constexpr wchar_t kGroupNotRenamable[] = L"该组不可重命名!";
inline constexpr wchar_t kGroupNotDeletable[] = L"该组不可删除!";

// What the operations show and change on the friend view. UI thread.
class IFriendGroupView {
public:
    virtual ~IFriendGroupView() = default;
    // A message box with an OK button; `owned` false for the boxes without
    // an owner window.
    virtual void Notice(const std::wstring& text, const std::wstring& caption, bool owned) = 0;
    // OK / Cancel with Cancel as default; true for OK.
    virtual bool Confirm(const std::wstring& text, const std::wstring& caption) = 0;
    // The name entered for an edit request: the trimmed rename edit, or the
    // name dialog's name.
    virtual std::wstring EnteredName(const GroupEditRequest& request) = 0;
    virtual void AddFriendRow(const std::wstring& group, const std::wstring& uid) = 0;
    virtual void RemoveFriendRow(const std::wstring& group, const std::wstring& uid) = 0;
    virtual void AddGroupRow(const std::wstring& name) = 0;
    // Removes the group's row (with its user rows); the uids those rows showed.
    virtual std::vector<std::wstring> RemoveGroupRow(const std::wstring& name) = 0;
    virtual void RenameGroupRow(const std::wstring& oldName, const std::wstring& newName) = 0;
    // The recent-talk panel refreshes the entry of a friend that left a group (5426).
    virtual void RecentTalkRefresh(const std::wstring& uid) = 0;
    virtual void Repaint() = 0;
};

// How requests reach the server; the defaults are the client core's
// (NextPacketId, RegIQResult, UnReg_IQ_Result, SendPacket).
struct GroupOpsPeer {
    std::function<int()> nextId;
    std::function<int(int, platform::ResultHandler, platform::ResultOwner*)> registerResult;
    std::function<void(int)> unregister;
    std::function<int(const std::wstring&)> send;   // -1 when not sent
    static GroupOpsPeer Client();
};

class CFriendGroupOps {
public:
    // More pending operations than this refuse further creates and renames.
    static constexpr size_t kMaxPendingOps = 3;
    // A pending operation without a reply after this long is undone.
    static constexpr int64_t kReplyTimeoutMs = 30000;

    // `account`: the signed-in account, the requests' "from".
    CFriendGroupOps(CFrindListMgr& model, IFriendGroupView& view, std::wstring account,
                    GroupOpsPeer peer = GroupOpsPeer::Client(), const platform::Clock& clock = platform::Clock::system());
    ~CFriendGroupOps();
    CFriendGroupOps(const CFriendGroupOps&) = delete;
    CFriendGroupOps& operator=(const CFriendGroupOps&) = delete;

    void SetAccount(std::wstring account) { m_account = std::move(account); }

    // ---- Contacts ----
    void CopyContact(const std::wstring& source, const std::wstring& target, const std::wstring& uid,
                     const GroupInfo* targetGroup, const UserEntry* entry);
    void MoveContact(const std::wstring& source, const std::wstring& target, const std::wstring& uid,
                     const GroupInfo* targetGroup, const UserEntry* entry);
    void DeleteContact(const std::wstring& uid, const std::wstring& group);

    // ---- Groups ----
    // A new edit request (create, or rename of `oldName`); its edit id.
    std::wstring NewEditRequest(int mode, const std::wstring& oldName = {}, bool quiet = false);
    // The rename of a group row: refused with a message for the default
    // group and system groups (nullopt), else the new request's edit id.
    std::optional<std::wstring> BeginRename(const GroupInfo& group);
    // A name was entered for the edit request `editId` (message 4935).
    void OnGroupNameEntered(const std::wstring& editId);
    // Deletes a group after asking; its members not yet in the default group
    // are copied there first, each copy a request of its own.
    void DeleteGroup(const GroupInfo& group);

    // ---- Replies ----
    // The reply of request `id` ("error" fails, any other type succeeds).
    void OnGroupOpResult(const std::wstring& type, const std::wstring& id);
    // Undoes and reports every pending operation older than the time-out.
    void ExpireOverdue();

    const std::vector<PendingGroupOp>& Pending() const { return m_pending; }
    // Called when a request starts to await its reply: ExpireOverdue has
    // something to look at until Pending() is empty again.
    std::function<void()> onAwaiting;
    const std::vector<GroupEditRequest>& PendingEdits() const { return m_pendingEdits; }

private:
    std::wstring NewId();
    // Registers ReplyArrived for the request and sends it. The reply handler
    // has a name of its own: its usual one begins with "__", which C++
    // keeps for the implementation.
    void Send(PendingGroupOp op);
    // Undoes what was applied before the reply (copy, create, rename).
    void Undo(const GroupOpRecord& record);
    // Undoes the operation and, unless it was quiet, tells the user.
    void Fail(const GroupOpRecord& record, bool quiet = false);
    bool ReplyArrived(CXmlDocument& reply);
    void RemoveGroupFromModel(const std::wstring& name);

    CFrindListMgr& m_model;
    IFriendGroupView& m_view;
    std::wstring m_account;
    GroupOpsPeer m_peer;
    const platform::Clock& m_clock;
    std::vector<GroupEditRequest> m_editRequests;   // every request, for the ops' life
    std::vector<GroupEditRequest> m_pendingEdits;   // still waiting for a name
    std::vector<PendingGroupOp> m_pending;
    // Replies reach the UI thread through this queue; the owner below goes
    // first, so no handler runs once the queue is gone.
    UiQueue m_ui;
    platform::ResultOwner m_replies;
};
