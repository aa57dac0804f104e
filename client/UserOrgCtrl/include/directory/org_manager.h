// The organisation directory: every department with its sub-departments and
// members and their presence. The login sequence hands over the structure
// reply; it is saved as org.xml in the personal folder and parsed into the
// store by a task on the manager's own task manager, which tells the
// notify window with 5875 when it is done. Afterwards presence pushes, the
// online-members, online-count and department-status requests keep it
// current, and the views query it.
//
// Threads: LoadOrgDocument and the reply handlers run on the session's parse
// thread, the parse on the task manager's thread, everything else on the UI
// thread. The store is locked; the request handlers carry the window that
// asked, so no shared table is touched.
#pragma once

#include "common/xml_document.h"
#include "directory/user_store.h"
#include "platform/result_registry.h"
#include "platform/task.h"
#include "platform/winmsg.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct PresenceRecord;

constexpr uint32_t WM_ORG_PARSED = 5875;          // 0x16F3: the parse ended
constexpr uint32_t WM_ORG_STATUS_APPLIED = 5876;  // 0x16F4: member statuses applied
constexpr uint32_t WM_ORG_COUNTS_APPLIED = 5877;  // 0x16F5: online counts applied
constexpr uint32_t WM_ORG_ONLINE_USERS = 2067;    // 0x813: online members applied

// The three request stanzas: one iq with "method", "type", "id" in that order.
// Empty when the id is empty.
std::optional<std::wstring> GetOnlineUserPack(const std::wstring& id);
// `path`: group ids from the top-level group down to the asked group.
std::optional<std::wstring> GetOnlineNumPack(const std::wstring& id, const std::vector<std::wstring>& path);
std::optional<std::wstring> GetUpdateOrgInfoPack(const std::wstring& id, const std::vector<std::wstring>& groupIds);

class CUserOrgCtrlManager;

// Parses one organisation document into a manager's store, then posts 5875
// to the notify window. Owns its document, and the bytes the document was
// parsed in (see CXmlDocument::TakeTree); frees itself when it ends.
class CPraseUserOrgTask : public platform::ITask {
public:
    CPraseUserOrgTask(std::unique_ptr<pugi::xml_document> document, CUserOrgCtrlManager* manager,
                      std::string documentBytes = {});
    int Run() override;
    void EndTask() override;

private:
    std::string m_documentBytes;   // declared first: outlives the document
    std::unique_ptr<pugi::xml_document> m_document;
    CUserOrgCtrlManager* m_manager;
};

class CUserOrgCtrlManager {
public:
    // Makes the store and starts the task manager.
    CUserOrgCtrlManager();
    virtual ~CUserOrgCtrlManager();
    CUserOrgCtrlManager(const CUserOrgCtrlManager&) = delete;
    CUserOrgCtrlManager& operator=(const CUserOrgCtrlManager&) = delete;

    CUserStore& store() { return *m_store; }
    const CUserStore& store() const { return *m_store; }
    void SetNotifyWindow(platform::WindowHandle window) { m_notifyWindow.store(window); }
    platform::WindowHandle NotifyWindow() const { return m_notifyWindow.load(); }
    // user elements with a uid read by the last parse.
    int UserCount() const { return m_userCount.load(); }

    // Writes the reply as org.xml (UTF-16LE, no byte-order mark, written
    // whole or not at all) and queues its parse. False when the task manager
    // is closed or refuses the task; a file that cannot be written is logged
    // and the parse still runs. The task takes the reply's tree without a
    // copy: the reply is left empty.
    bool LoadOrgDocument(CXmlDocument& reply);
    // The parse itself (the task's body); callable directly in tests and
    // benchmarks. Iterative, breadth first: any depth is safe.
    bool ParseDocument(const pugi::xml_document& document);
    // Stops and closes the task manager once the parse is done (the main
    // window on 5875). Later loads are refused.
    void CloseTaskManager();

    // ---- Queries (UI thread) ----
    GroupNode* GetFirstChildGroup(const GroupNode* node) const;
    // Modes 0-3 and -1 as CUserStore::GetUsers; 99 online, busy, then away.
    int GetGroupUsers(std::vector<UserEntry*>& out, const std::wstring& groupId, int mode) const;
    // The uids of GetGroupUsers for one group, or for every known group when
    // the id is empty.
    int GetGroupUserIds(int mode, const std::wstring& groupId, std::vector<std::wstring>& out) const;
    // The group's own users, then those of all its descendants.
    int GetSubtreeUserIds(std::vector<std::wstring>& out, const std::wstring& groupId, int mode) const;
    bool GetUserGroupInfo(const std::wstring& uid, std::wstring& name, std::wstring& groupId,
                          std::wstring& groupName) const;
    bool IsUserInGroupTree(const std::wstring& uid, const std::wstring& groupId) const;
    // Each name from the top level down followed by a backslash; empty when unknown.
    std::wstring GetGroupPath(const std::wstring& groupId) const;
    int CollectFollowingGroups(const std::wstring& groupId, std::vector<GroupInfo*>& out) const;

    // ---- Presence and requests ----
    // Applies a presence push and posts 5876 to `window`.
    void ApplyPresence(const PresenceRecord& record, platform::WindowHandle window);
    // 0 when sent, 1 on failure.
    int RequestOnlineUsers(platform::WindowHandle window);
    int RequestOnlineCounts(platform::WindowHandle window, const GroupNode* node);
    int RequestGroupStatus(platform::WindowHandle window, const std::vector<std::wstring>& groupIds);
    // The reply handlers (parse thread); each tells `window` when applied.
    bool GetOnlineUserResult(CXmlDocument& reply, platform::WindowHandle window);
    bool GetOnlineUserNumResult(CXmlDocument& reply, platform::WindowHandle window);
    bool GetUpdateOrgInfoResult(CXmlDocument& reply, platform::WindowHandle window);
    // Logout: every count 0, every member offline. No window is told.
    void SetAllOffline();
    // Statuses held for users of a structure that has not been parsed yet.
    size_t HeldStatuses() const;
    // At most this many statuses are held before the structure is parsed.
    static constexpr size_t kMaxHeldStatuses = 200000;

private:
    using Handler = bool (CUserOrgCtrlManager::*)(CXmlDocument&, platform::WindowHandle);
    int SendRequest(const std::optional<std::wstring>& pack, int id, Handler handler, platform::WindowHandle window,
                    const wchar_t* packFailed, const wchar_t* regFailed, const wchar_t* sendFailed);
    // A member's new status. Before the structure is parsed it is held and
    // applied with the structure; after, when the member signs in or out,
    // the counts of the member's department and of every department above
    // it are taken again.
    void ApplyStatus(int status, const std::wstring& uid);
    // A member's mood from a presence that carried one, held like a status
    // until the structure is parsed; the contact card shows it for the
    // organisation's rows as the friend list does for its own.
    void ApplyMood(const std::wstring& mood, const std::wstring& uid);
    // Every department's online count from its members' statuses: its own
    // members not offline plus those of every department below it.
    void CountOnline();
    // One department's count from its own members and its sub-departments'
    // counts (store lock held).
    void CountOnline(GroupNode* node);

    std::unique_ptr<CUserStore> m_store;
    std::atomic<platform::WindowHandle> m_notifyWindow{0};
    std::atomic<platform::TaskManagerHandle> m_taskManager{0};
    std::atomic<int> m_userCount{0};
    // Statuses that arrived before the structure (bounded), and whether the
    // structure is in the store; both under m_statusMutex, which is taken
    // before the store's lock.
    mutable std::mutex m_statusMutex;
    std::map<std::wstring, int> m_heldStatuses;
    std::map<std::wstring, std::wstring> m_heldMoods;   // bounded as the statuses
    bool m_structureParsed = false;
    // Last: its handlers go first when the manager is destroyed.
    platform::ResultOwner m_replies;
};
