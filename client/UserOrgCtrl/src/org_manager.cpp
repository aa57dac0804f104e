#include "directory/org_manager.h"

#include "xml_attr.h"

#include "event/client_log.h"
#include "message/records.h"
#include "module/request.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"

#include <cwchar>
#include <deque>
#include <span>

namespace {

void Log(int line, const wchar_t* text)
{
    platform::Write_LogW(ClientLog(), 1, 1, "UserOrgCtrl/UserOrgCtrlManager", line, L"%ls", text);
}

using directory_xml::Attr;

// The attributes of a member element that the directory keeps, read in one
// pass over them rather than one search per name; as with such searches, the
// first of two attributes of one name counts and an absent one reads as "".
struct MemberAttributes {
    explicit MemberAttributes(const pugi::xml_node& user)
    {
        // Every attribute has a name: only the null attribute after the last
        // reads as "", so the name is looked at before asking whether it is
        // null (each question is a call into the library). Once all four are
        // read, later attributes change nothing and are not visited.
        int found = 0;
        for (pugi::xml_attribute attribute = user.first_attribute(); found < 4; attribute = attribute.next_attribute()) {
            const char* name = attribute.name();
            if (!*name) {
                if (!attribute)
                    break;
                continue;
            }
            const char** slot = nullptr;
            switch (name[0]) {
            case 'u': slot = NameIs(name, "uid") ? &uid : nullptr; break;
            case 'n':
                slot = NameIs(name, "name") ? &this->name : NameIs(name, "nickname") ? &nickname : nullptr;
                break;
            case 'g': slot = NameIs(name, "gender") ? &gender : nullptr; break;
            default: break;
            }
            if (slot && !*slot) {
                *slot = attribute.value();
                ++found;
            }
        }
        for (const char** read : {&uid, &this->name, &nickname, &gender})
            if (!*read)
                *read = "";
    }
    const char* uid = nullptr;
    const char* name = nullptr;
    const char* nickname = nullptr;
    const char* gender = nullptr;
};

// An element of this name (what a search of children by name finds).
template <size_t N>
bool IsElement(const pugi::xml_node& node, const char (&name)[N])
{
    return NameIs(node.name(), name);
}

// Leading decimal digits as the C runtime reads them; 0 when none.
int DecimalValue(const std::wstring& text) { return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10)); }

} // namespace


// ---- Request stanzas -------------------------------------------------------------------

namespace {

XmlNode RequestRoot(pugi::xml_document& doc, const wchar_t* type, const std::wstring& id)
{
    XmlNode iq = CreateXmlElement(doc, L"iq");
    SetNodeAttribute(L"structure", iq, L"method");
    SetNodeAttribute(type, iq, L"type");
    SetNodeAttribute(id, iq, L"id");
    return iq;
}

} // namespace

std::optional<std::wstring> GetOnlineUserPack(const std::wstring& id)
{
    if (id.empty())
        return std::nullopt;
    try {
        pugi::xml_document doc;
        XmlNode iq = RequestRoot(doc, L"status", id);
        XmlNode status = CreateXmlElement(doc, L"status");
        SetNodeText(status, L"online");
        AppendXmlChild(iq, status);
        return GetNodeXml(iq);
    } catch (const XmlError&) {
        return std::nullopt;
    }
}

std::optional<std::wstring> GetOnlineNumPack(const std::wstring& id, const std::vector<std::wstring>& path)
{
    if (id.empty())
        return std::nullopt;
    try {
        pugi::xml_document doc;
        XmlNode iq = RequestRoot(doc, L"online_count", id);
        XmlNode parent = iq;
        for (const std::wstring& groupId : path) {
            XmlNode group = CreateXmlElement(doc, L"group");
            SetNodeAttribute(groupId, group, L"id");
            AppendXmlChild(parent, group);
            parent = group;
        }
        return GetNodeXml(iq);
    } catch (const XmlError&) {
        return std::nullopt;
    }
}

std::optional<std::wstring> GetUpdateOrgInfoPack(const std::wstring& id, const std::vector<std::wstring>& groupIds)
{
    if (id.empty())
        return std::nullopt;
    try {
        pugi::xml_document doc;
        XmlNode iq = RequestRoot(doc, L"status", id);
        XmlNode group = CreateXmlElement(doc, L"group");
        AppendXmlChild(iq, group);
        for (const std::wstring& groupId : groupIds) {
            XmlNode item = CreateXmlElement(doc, L"item");
            SetNodeText(item, groupId);
            AppendXmlChild(group, item);
        }
        return GetNodeXml(iq);
    } catch (const XmlError&) {
        return std::nullopt;
    }
}

// ---- Parse task --------------------------------------------------------------------------

CPraseUserOrgTask::CPraseUserOrgTask(std::unique_ptr<pugi::xml_document> document, CUserOrgCtrlManager* manager,
                                     std::string documentBytes)
    : m_documentBytes(std::move(documentBytes)), m_document(std::move(document)), m_manager(manager)
{
}

int CPraseUserOrgTask::Run()
{
    // 0 in every case, also without a document or after a failed parse: a
    // task that returns 1 is run again, and a parse is done once.
    if (!m_document || !m_manager)
        return 0;
    const bool parsed = m_manager->ParseDocument(*m_document);
    if (!parsed)
        Log(__LINE__, L"the organisation document has no structure");
    // Told in every case, so the window closes the task manager either way.
    platform::PostMessage(m_manager->NotifyWindow(), WM_ORG_PARSED, 0, 0);
    m_document.reset();
    std::string().swap(m_documentBytes);
    return 0;
}

void CPraseUserOrgTask::EndTask()
{
    ITask::EndTask();
    delete this;
}

// ---- Manager ---------------------------------------------------------------------------

CUserOrgCtrlManager::CUserOrgCtrlManager() : m_store(std::make_unique<CUserStore>())
{
    const platform::TaskManagerHandle manager = platform::CreateTaskManager();
    platform::StartTaskManager(manager);
    m_taskManager.store(manager);
}

CUserOrgCtrlManager::~CUserOrgCtrlManager()
{
    m_replies.dropAll();
    CloseTaskManager();
}

void CUserOrgCtrlManager::CloseTaskManager()
{
    if (const platform::TaskManagerHandle manager = m_taskManager.exchange(0)) {
        platform::StopTaskManager(manager);
        platform::CloseTaskManager(manager);
    }
}

bool CUserOrgCtrlManager::LoadOrgDocument(CXmlDocument& reply)
{
    const std::string path = platform::W2UTF8(platform::GetPersonalDir() + L"org.xml");
    // Written from the tree as UTF-16LE directly: the document of a large
    // organisation is never copied whole as UTF-8 or wide text. A file that
    // cannot be written is left as it was, unlogged, and the parse goes on.
    platform::WriteFileAtomically(path, GetNodeXmlUtf16LE(reply.Document()), {}, nullptr);
    auto document = std::make_unique<pugi::xml_document>();
    std::string bytes = reply.TakeTree(*document);
    const platform::TaskManagerHandle manager = m_taskManager.load();
    auto* task = new CPraseUserOrgTask(std::move(document), this, std::move(bytes));
    task->SetTaskPriority(1);
    if (!manager || !platform::AttachTask(manager, task)) {
        delete task;
        return false;
    }
    return true;
}

bool CUserOrgCtrlManager::ParseDocument(const pugi::xml_document& document)
{
    m_userCount.store(0);
    const pugi::xml_node structure = document.document_element().child("structure");
    if (std::string_view(document.document_element().name()) != "iq" || !structure)
        return false;
    // One pass over the document: the departments breadth first through an
    // explicit queue (any depth is safe), level by level, looking at each
    // department's children once: sub-departments join the queue, and the
    // members are added as soon as their department's are read, while their
    // texts are still in the cache. A member without a uid ends the member
    // list of its department. The members of all departments are one load of
    // the store (see CUserStore::MemberLoad).
    std::vector<CUserStore::MemberText> members;   // one department's
    std::vector<std::pair<pugi::xml_node, GroupNode*>> queue;
    for (pugi::xml_node group = structure.first_child(); group; group = group.next_sibling())
        if (IsElement(group, "group"))
            queue.emplace_back(group, nullptr);
    // A member already in its department is counted as read all the same.
    int users = 0;
    CUserStore::MemberLoad load(*m_store);
    for (size_t next = 0; next < queue.size(); ++next) {
        const auto [element, parent] = queue[next];
        GroupInfo info;
        info.id = Attr(element, "id");
        info.name = Attr(element, "name");
        if (info.id.empty() || info.name.empty())
            continue; // dropped with everything below it
        info.pos = DecimalValue(Attr(element, "pos"));
        GroupNode* node = m_store->AddNewGroup(info, parent);
        if (!node)
            continue; // a known id: dropped with everything below it
        members.clear();
        bool listEnded = false;
        for (pugi::xml_node child = element.first_child();; child = child.next_sibling()) {
            // As with attributes: only nodes without a name (texts, and the
            // null node after the last) need the question.
            const char* const kind = child.name();
            if (!*kind) {
                if (!child)
                    break;
                continue;
            }
            if (NameIs(kind, "group")) {
                queue.emplace_back(child, node);
            } else if (NameIs(kind, "user") && !listEnded) {
                const MemberAttributes read(child);
                if (!*read.uid) {
                    listEnded = true;
                    continue;
                }
                const bool male = *read.gender && !NameIs(read.gender, "F");
                members.push_back({read.uid, read.name, read.nickname, uint8_t(male ? 1 : 0)});
            }
        }
        if (!members.empty()) {
            load.Add(info.id, members);
            users += static_cast<int>(members.size());
        }
    }
    load.Finish();
    m_userCount.store(users);
    // Presence that came before the structure, then the counts of every
    // department, before the tree is built from them.
    std::lock_guard lock(m_statusMutex);
    for (const auto& [uid, status] : m_heldStatuses)
        m_store->SetUserStatus(status, uid);
    m_heldStatuses.clear();
    {
        auto storeLock = m_store->Lock();
        for (const auto& [uid, mood] : m_heldMoods)
            if (UserEntry* entry = m_store->FindUser(uid))
                entry->mood = mood;
    }
    m_heldMoods.clear();
    CountOnline();
    m_structureParsed = true;
    return true;
}

void CUserOrgCtrlManager::CountOnline()
{
    auto lock = m_store->ReadLock();
    // Breadth first, then from the deepest up: each department adds its
    // own members who are not offline to what its sub-departments hold.
    std::vector<GroupNode*> order;
    if (GroupNode* root = m_store->Root())
        for (GroupNode* n = root->firstChild; n; n = n->nextSibling)
            order.push_back(n);
    for (size_t i = 0; i < order.size(); ++i)
        for (GroupNode* c = order[i]->firstChild; c; c = c->nextSibling)
            order.push_back(c);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        CountOnline(*it);
}

void CUserOrgCtrlManager::ApplyStatus(int status, const std::wstring& uid)
{
    if (uid.empty())
        return;
    std::lock_guard lock(m_statusMutex);
    if (!m_structureParsed) {
        // The newest status of a user counts; a flood of unknown users
        // beyond the bound is dropped.
        if (m_heldStatuses.size() < kMaxHeldStatuses || m_heldStatuses.count(uid))
            m_heldStatuses[uid] = status;
        return;
    }
    UserEntry* moved = nullptr;
    int before = kStatusOffline;
    if (m_store->SetUserStatus(status, uid, moved, before) != 0 || !moved)
        return;
    if ((status != kStatusOffline) == (before != kStatusOffline))
        return;
    // Counted again from the statuses along the path rather than moved by
    // one: a count the server sent (when a department was opened) may
    // already hold this user.
    auto storeLock = m_store->ReadLock();
    for (GroupNode* node = m_store->FindGroup(moved->groupId); node && node->parent; node = node->parent)
        CountOnline(node);
}

void CUserOrgCtrlManager::ApplyMood(const std::wstring& mood, const std::wstring& uid)
{
    if (uid.empty())
        return;
    std::lock_guard lock(m_statusMutex);
    if (!m_structureParsed) {
        if (m_heldMoods.size() < kMaxHeldStatuses || m_heldMoods.count(uid))
            m_heldMoods[uid] = mood;
        return;
    }
    auto storeLock = m_store->Lock();
    if (UserEntry* entry = m_store->FindUser(uid))
        entry->mood = mood;
}

void CUserOrgCtrlManager::CountOnline(GroupNode* node)
{
    if (!node->group)
        return;
    int count = m_store->CountOnlineEntries(node->group->id);
    for (GroupNode* c = node->firstChild; c; c = c->nextSibling)
        if (c->group)
            count += c->group->online.load();
    node->group->online.store(count);
}

size_t CUserOrgCtrlManager::HeldStatuses() const
{
    std::lock_guard lock(m_statusMutex);
    return m_heldStatuses.size();
}

GroupNode* CUserOrgCtrlManager::GetFirstChildGroup(const GroupNode* node) const
{
    std::vector<GroupNode*> children;
    return m_store->GetChildGroups(children, node) > 0 ? children.front() : nullptr;
}

int CUserOrgCtrlManager::GetGroupUsers(std::vector<UserEntry*>& out, const std::wstring& groupId, int mode) const
{
    if (groupId.empty())
        return 0;
    if (mode == 99) {
        for (int status = 1; status < 4; ++status)
            m_store->GetUsers(groupId, status, out);
        return static_cast<int>(out.size());
    }
    if (mode < -1 || mode > 3)
        return static_cast<int>(out.size());
    m_store->GetUsers(groupId, mode, out);
    return static_cast<int>(out.size());
}

int CUserOrgCtrlManager::GetGroupUserIds(int mode, const std::wstring& groupId, std::vector<std::wstring>& out) const
{
    std::vector<std::wstring> groups;
    if (groupId.empty())
        m_store->GetGroupIds(groups);
    else
        groups.push_back(groupId);
    auto lock = m_store->ReadLock();
    for (const std::wstring& id : groups) {
        std::vector<UserEntry*> users;
        GetGroupUsers(users, id, mode);
        for (const UserEntry* user : users)
            out.emplace_back(user->uid);
    }
    return static_cast<int>(out.size());
}

int CUserOrgCtrlManager::GetSubtreeUserIds(std::vector<std::wstring>& out, const std::wstring& groupId, int mode) const
{
    auto lock = m_store->ReadLock();
    GroupNode* top = m_store->FindGroup(groupId);
    if (!top)
        return static_cast<int>(out.size());
    // The group's own users; then from its first child, for each node its
    // own users, its next siblings' subtrees, then its children.
    auto append = [&](const GroupNode* node) {
        if (!node->group)
            return;
        std::vector<UserEntry*> users;
        GetGroupUsers(users, node->group->id, mode);
        for (const UserEntry* user : users)
            out.emplace_back(user->uid);
    };
    append(top);
    std::vector<GroupNode*> stack;
    if (top->firstChild)
        stack.push_back(top->firstChild);
    while (!stack.empty()) {
        GroupNode* node = stack.back();
        stack.pop_back();
        append(node);
        if (node->firstChild)
            stack.push_back(node->firstChild);
        if (node->nextSibling)
            stack.push_back(node->nextSibling);
    }
    return static_cast<int>(out.size());
}

bool CUserOrgCtrlManager::GetUserGroupInfo(const std::wstring& uid, std::wstring& name, std::wstring& groupId,
                                           std::wstring& groupName) const
{
    if (uid.empty())
        return false;
    auto lock = m_store->ReadLock();
    const UserEntry* user = m_store->FindUser(uid);
    if (!user)
        return false;
    const GroupNode* group = m_store->FindGroup(user->groupId);
    if (!group || !group->group)
        return false;
    name = user->realName;
    groupId = group->group->id;
    groupName = group->group->name;
    return true;
}

bool CUserOrgCtrlManager::IsUserInGroupTree(const std::wstring& uid, const std::wstring& groupId) const
{
    if (uid.empty() || groupId.empty())
        return false;
    auto lock = m_store->ReadLock();
    const UserEntry* user = m_store->FindUser(uid);
    if (!user)
        return false;
    for (const GroupNode* node = m_store->FindGroup(user->groupId); node && node->parent; node = node->parent)
        if (node->group && node->group->id == groupId)
            return true;
    return false;
}

std::wstring CUserOrgCtrlManager::GetGroupPath(const std::wstring& groupId) const
{
    auto lock = m_store->ReadLock();
    std::wstring path;
    for (const GroupNode* node = m_store->FindGroup(groupId); node && node->parent; node = node->parent)
        if (node->group)
            path.insert(0, node->group->name + L"\\");
    return path;
}

int CUserOrgCtrlManager::CollectFollowingGroups(const std::wstring& groupId, std::vector<GroupInfo*>& out) const
{
    auto lock = m_store->ReadLock();
    const GroupNode* start = m_store->FindGroup(groupId);
    if (!start)
        return static_cast<int>(out.size());
    // Depth first, for each node its next sibling before its first child.
    std::vector<GroupNode*> stack;
    if (start->firstChild)
        stack.push_back(start->firstChild);
    if (start->nextSibling)
        stack.push_back(start->nextSibling);
    while (!stack.empty()) {
        GroupNode* node = stack.back();
        stack.pop_back();
        if (node->group)
            out.push_back(node->group);
        if (node->firstChild)
            stack.push_back(node->firstChild);
        if (node->nextSibling)
            stack.push_back(node->nextSibling);
    }
    return static_cast<int>(out.size());
}

void CUserOrgCtrlManager::ApplyPresence(const PresenceRecord& record, platform::WindowHandle window)
{
    if (record.from.empty())
        return;
    const int status = (record.present & PresenceRecord::kStatus) ? PresenceStatusOf(record.status) : kStatusOffline;
    ApplyStatus(status, record.from);
    if (record.present & PresenceRecord::kMood)
        ApplyMood(record.mood, record.from);
    platform::PostMessage(window, WM_ORG_STATUS_APPLIED, 0, 0);
}

int CUserOrgCtrlManager::SendRequest(const std::optional<std::wstring>& pack, int id, Handler handler,
                                     platform::WindowHandle window, const wchar_t* packFailed,
                                     const wchar_t* regFailed, const wchar_t* sendFailed)
{
    if (!pack) {
        Log(__LINE__, packFailed);
        return 1;
    }
    // The handler carries the window that asked: nothing to remember or prune.
    auto call = [this, handler, window](CXmlDocument& reply) { return (this->*handler)(reply, window); };
    if (RegIQResult(id, call, &m_replies) != 0) {
        Log(__LINE__, regFailed);
        return 1;
    }
    if (SendPacket(*pack) == -1) {
        platform::UnReg_IQ_Result(id);
        Log(__LINE__, sendFailed);
        return 1;
    }
    return 0;
}

int CUserOrgCtrlManager::RequestOnlineUsers(platform::WindowHandle window)
{
    const int id = NextPacketId();
    return SendRequest(GetOnlineUserPack(std::to_wstring(id)), id, &CUserOrgCtrlManager::GetOnlineUserResult, window,
                       L"GetOnlineNumPack() 失败", L"注册GetOnlineUserResult失败", L"组织架构发送更新在线成员信息失败");
}

int CUserOrgCtrlManager::RequestOnlineCounts(platform::WindowHandle window, const GroupNode* node)
{
    std::vector<std::wstring> path;
    {
        auto lock = m_store->ReadLock();
        for (; node && node->parent; node = node->parent)
            if (node->group)
                path.insert(path.begin(), node->group->id);
    }
    const int id = NextPacketId();
    return SendRequest(GetOnlineNumPack(std::to_wstring(id), path), id, &CUserOrgCtrlManager::GetOnlineUserNumResult,
                       window, L"GetOnlineNumPack() 失败", L"注册GetOnlineUserNumResult失败",
                       L"组织架构发送更新在线人数失败");
}

int CUserOrgCtrlManager::RequestGroupStatus(platform::WindowHandle window, const std::vector<std::wstring>& groupIds)
{
    const int id = NextPacketId();
    return SendRequest(GetUpdateOrgInfoPack(std::to_wstring(id), groupIds), id,
                       &CUserOrgCtrlManager::GetUpdateOrgInfoResult, window, L"strLogoutPack 失败",
                       L"注册GetUpdateOrgInfoResult失败", L"发送登录包失败");
}

bool CUserOrgCtrlManager::GetOnlineUserResult(CXmlDocument& reply, platform::WindowHandle window)
{
    const pugi::xml_node iq = reply.Root();
    if (std::string_view(iq.attribute("type").value()) == "error")
        return false;
    // Each user's "uid" and "status"; its "groupid" is not used.
    for (pugi::xml_node user : iq.children("user"))
        ApplyStatus(PresenceStatusOf(Attr(user, "status")), Attr(user, "uid"));
    platform::PostMessage(window, WM_ORG_ONLINE_USERS, 0, 0);
    return true;
}

bool CUserOrgCtrlManager::GetOnlineUserNumResult(CXmlDocument& reply, platform::WindowHandle window)
{
    const pugi::xml_node iq = reply.Root();
    if (std::string_view(iq.attribute("type").value()) != "ok")
        return false;
    std::deque<pugi::xml_node> queue;
    if (pugi::xml_node first = iq.child("group"))
        queue.push_back(first);
    while (!queue.empty()) {
        pugi::xml_node group = queue.front();
        queue.pop_front();
        m_store->SetGroupOnline(Attr(group, "id"), DecimalValue(Attr(group, "online")));
        for (pugi::xml_node child : group.children("group"))
            queue.push_back(child);
    }
    if (window)
        platform::PostMessage(window, WM_ORG_COUNTS_APPLIED, 0, 0);
    return true;
}

bool CUserOrgCtrlManager::GetUpdateOrgInfoResult(CXmlDocument& reply, platform::WindowHandle window)
{
    for (pugi::xml_node user : reply.Root().children("user"))
        ApplyStatus(PresenceStatusOf(Attr(user, "status")), Attr(user, "uid"));
    platform::PostMessage(window, WM_ORG_STATUS_APPLIED, 0, 0);
    return true;
}

void CUserOrgCtrlManager::SetAllOffline()
{
    std::vector<std::wstring> ids;
    m_store->GetGroupIds(ids);
    for (const std::wstring& id : ids)
        m_store->SetGroupOnline(id, 0);
    m_store->SetAllEntriesOffline();
}
