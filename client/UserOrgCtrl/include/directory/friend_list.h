// The user's friend list (the roster): contact groups and the friends filed
// in them, with presence, mood, names and avatar names, in a CUserStore of
// its own. Views registered with AddViewWindow are told of changes with 5225
// (a friend came online, went offline, or was added) and 5226 (repaint).
//
// Threads: the model is made on the UI thread and changes only there.
// LoadList and UpdateUserAvatar may be called on the session's parse thread:
// they read their input there and apply it on the UI thread (through a queue
// bound to the thread that made the model), so the views never paint an
// entry whose texts are being replaced. Copy-out lookups work on any thread.
#pragma once

#include "common/xml_document.h"
#include "directory/user_store.h"
#include "modules/ui_queue.h"
#include "platform/winmsg.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct PresenceRecord;

constexpr uint32_t WM_FRIEND_PRESENCE = 5225; // 0x1469: lParam a FriendChange; wParam 1 online, 0 offline, 2 added
constexpr uint32_t WM_FRIEND_REPAINT = 5226;  // 0x146A

// What 5225 carries: the entry is looked up when the message is handled, so
// a removal before delivery leaves nothing dangling. The receiver owns it.
struct FriendChange {
    std::wstring uid;
    std::wstring groupId;
};

inline constexpr wchar_t kDefaultGroupName[] = L"联系人";
inline constexpr wchar_t kRecentGroupName[] = L"最近联系人";
constexpr int32_t kDefaultGroupPos = 268435444; // 0x0FFFFFF4: the default group is placed last

class CFrindListMgr {
public:
    CFrindListMgr();
    virtual ~CFrindListMgr();
    CFrindListMgr(const CFrindListMgr&) = delete;
    CFrindListMgr& operator=(const CFrindListMgr&) = delete;

    CUserStore& store() { return *m_store; }
    const CUserStore& store() const { return *m_store; }

    // Reads the roster reply's groups and items and files them (applied at
    // once on the UI thread, else queued to it). False when the reply has no
    // iq element.
    bool LoadList(CXmlDocument& reply);

    // ---- Groups (UI thread) ----
    GroupInfo* FindGroup(const std::wstring& name) const;
    // False when a group of that name exists. A non-system group's position
    // is replaced: the default group last, others after the last one.
    bool AddGroup(const GroupInfo& info);
    bool RenameGroup(const std::wstring& oldName, const std::wstring& newName);
    // Groups with a negative pos, then pos 0 in id order, then ascending pos
    // (equal positions in id order).
    void GetGroupsInOrder(std::vector<GroupInfo*>& out) const;
    int NextGroupPos() const;
    GroupNode* GetFirstChildGroup(const GroupNode* node) const;
    void GetGroupUsers(const std::wstring& groupName, std::vector<UserEntry*>& out) const;

    // ---- Friends (UI thread unless said) ----
    bool AddUser(const UserEntry& source, const std::wstring& groupName);
    bool CopyUser(const std::wstring& fromGroup, const std::wstring& toGroup, const std::wstring& uid);
    bool MoveUser(const std::wstring& toGroup, const std::wstring& uid, const std::wstring& fromGroup);
    bool RemoveUser(const std::wstring& groupName, const std::wstring& uid);
    // The uid's entry of every group holding it, in group id order.
    int GetUserEntries(const std::wstring& uid, std::vector<UserEntry*>& out) const;
    // The same as copies; any thread. Whether the signed-in user has a uid as
    // a friend is this count above 0, asked by callers that hold the user:
    // this library does not reach the application object.
    size_t GetUserEntries(const std::wstring& uid, std::vector<UserEntry>& out) const;
    UserEntry* FindUserInGroup(const std::wstring& uid, const std::wstring& groupId) const;
    // True for an unknown group or a group holding the uid.
    bool IsInGroup(const std::wstring& uid, const std::wstring& groupName) const;
    bool IsFriendOnline(const std::wstring& uid) const;
    // Largest order of the group's entries; -1 for an unknown or empty group.
    int MaxOrder(const std::wstring& groupName) const;
    // Every entry of the uid shows this avatar name (applied on the UI thread).
    bool UpdateUserAvatar(const std::wstring& uid, const std::wstring& avatar);

    // ---- Presence and views (UI thread) ----
    int OnPresence(const std::wstring& uid, const PresenceRecord& record);
    void AddViewWindow(platform::WindowHandle window);
    const std::vector<platform::WindowHandle>& ViewWindows() const { return m_viewWindows; }
    // Logout or a lost connection: every entry offline, every group's count
    // 0; the views get 5225 (wParam 0) for each entry that was online, then
    // one 5226.
    void SetAllOffline();

    // The process-wide group id counter (for tests of its wrap).
    static void SetGroupIdCounter(int value);
    static std::wstring NextGroupId();

private:
    struct Roster;
    void ApplyRoster(const Roster& roster);
    void ApplyAvatar(const std::wstring& uid, const std::wstring& avatar);
    // Runs `call` now on the UI thread, else queues it there.
    void OnUiThread(std::function<void()> call);
    void RecountOnline(GroupNode* node);

    std::unique_ptr<CUserStore> m_store;
    std::vector<platform::WindowHandle> m_viewWindows;
    std::thread::id m_uiThread;
    // Last: calls still queued are dropped unrun before anything else goes.
    UiQueue m_ui;
};
