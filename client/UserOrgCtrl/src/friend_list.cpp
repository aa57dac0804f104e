/*
 * Keeps the friend list as named groups of user entries in a CUserStore, filled from an "iq" reply
 * and then updated by presence records. A reply is first read into a detached Roster and then
 * applied on the UI thread, where unknown groups and users are added and known ones stay as they
 * are. Callers name groups by their text; FindGroup turns that into the id under which the store
 * files the members. Methods that change entries hold the store lock and call each other while
 * holding it, so that lock has to be re-entrant. Changes of presence are collected under the lock
 * and posted to the registered view windows after its release.
 */
#include "directory/friend_list.h"

#include "xml_attr.h"

#include "message/records.h"
#include "platform/text.h"

#include <algorithm>
#include <cwchar>

namespace {

// Shared by all managers of the process, and atomic because NextGroupId may run on several threads
// at once. From 0 the first id handed out is "1".
std::atomic<int> g_groupIdCounter{0};

using directory_xml::Attr;

// Tells every view of presence changes (wParam 1 online, 0 offline), then
// asks them to repaint. Called outside the store lock.
void TellViews(const std::vector<platform::WindowHandle>& views,
               const std::vector<std::pair<uintptr_t, FriendChange>>& changes, bool repaint)
{
    // Each view gets its own copy of the record, since every post hands over a unique_ptr. All the
    // changes are posted before the first repaint request.
    for (const auto& [wParam, change] : changes)
        for (platform::WindowHandle view : views)
            platform::PostRecord(view, WM_FRIEND_PRESENCE, wParam, std::make_unique<FriendChange>(change));
    if (repaint)
        for (platform::WindowHandle view : views)
            platform::PostMessage(view, WM_FRIEND_REPAINT, 0, 0);
}

} // namespace

// Plain copies of the texts in a reply, with no pointer into the XML tree, so the data can outlive
// the document while it waits for the UI thread.
struct CFrindListMgr::Roster {
    struct Item {
        std::wstring uid, name, realname;
    };
    struct Group {
        std::wstring name;
        int32_t pos = 0;
        bool system = false;
        std::vector<Item> items;
    };
    std::vector<Group> groups;
};

// The value counts as already used: after 41 the next id is "42".
void CFrindListMgr::SetGroupIdCounter(int value) { g_groupIdCounter.store(value); }

std::wstring CFrindListMgr::NextGroupId()
{
    int current = g_groupIdCounter.load();
    int next = 0;
    // A failed exchange reloads current, so next is worked out again from the newest value and two
    // threads can't take the same step. The counter goes from 2100000000 back to 1, which keeps it
    // within int and never yields 0.
    do {
        next = current >= 2100000000 ? 1 : current + 1;
    } while (!g_groupIdCounter.compare_exchange_weak(current, next));
    return std::to_wstring(next);
}

// Construct this on the UI thread: the id of the constructing thread is the one OnUiThread later
// compares against.
CFrindListMgr::CFrindListMgr() : m_store(std::make_unique<CUserStore>()), m_uiThread(std::this_thread::get_id())
{
    m_ui.Attach();
}

CFrindListMgr::~CFrindListMgr() = default;

void CFrindListMgr::OnUiThread(std::function<void()> call)
{
    // Runs the call in place when already on the UI thread, and also on the current thread when
    // posting fails, so that the work isn't lost. The function is not moved into Post because this
    // fallback still needs it.
    if (std::this_thread::get_id() == m_uiThread || !m_ui.Post(call))
        call();
}

// Returns false only when the root is not "iq". True means the reply was read; the store may be
// filled later, when the posted call runs.
bool CFrindListMgr::LoadList(CXmlDocument& reply)
{
    const pugi::xml_node iq = reply.Root();
    if (std::string_view(iq.name()) != "iq")
        return false;
    // Shared rather than unique because the lambda goes into a std::function, which must be
    // copyable.
    auto roster = std::make_shared<Roster>();
    for (pugi::xml_node group : iq.children("group")) {
        Roster::Group g;
        g.name = Attr(group, "name");
        g.system = std::string_view(group.attribute("type").value()) == "sys";
        // Text without leading digits gives 0, and GetGroupsInOrder puts such groups ahead of
        // those with positive positions.
        g.pos = static_cast<int32_t>(std::wcstol(Attr(group, "pos").c_str(), nullptr, 10));
        // Skipping the group here drops its items as well.
        if (g.name.empty() || g.name == kRecentGroupName)
            continue;
        for (pugi::xml_node item : group.children("item"))
            g.items.push_back({Attr(item, "uid"), Attr(item, "name"), Attr(item, "realname")});
        roster->groups.push_back(std::move(g));
    }
    OnUiThread([this, roster] { ApplyRoster(*roster); });
    return true;
}

// Only adds: a known group keeps its position, a user already in the group is left alone, and
// nothing missing from the roster is removed.
void CFrindListMgr::ApplyRoster(const Roster& roster)
{
    for (const Roster::Group& g : roster.groups) {
        if (!FindGroup(g.name)) {
            GroupInfo info;
            info.name = g.name;
            info.pos = g.pos;
            info.system = g.system ? 1 : 0;
            AddGroup(info);
        }
        for (const Roster::Item& item : g.items) {
            UserEntry source;
            source.uid = item.uid;
            source.nickname = item.name;
            source.realName = item.realname;
            AddUser(source, g.name);
        }
    }
}

// The store supplies candidates and the exact comparison here decides; the first match wins. The
// result points into the store, so hold the store lock while using it.
GroupInfo* CFrindListMgr::FindGroup(const std::wstring& name) const
{
    std::vector<GroupNode*> matches;
    m_store->FindGroupsByName(name, matches);
    for (GroupNode* node : matches)
        if (node->group && node->group->name == name)
            return node->group;
    return nullptr;
}

bool CFrindListMgr::AddGroup(const GroupInfo& source)
{
    auto lock = m_store->Lock();
    if (FindGroup(source.name))
        return false;
    GroupInfo info;
    info.name = source.name;
    info.pos = source.pos;
    info.system = source.system;
    // Only system groups keep the position they came with. The first ordinary group gets 0 + 1 = 1
    // and the next one 2, whatever the reply said; the default group has its fixed place.
    if (!info.system)
        info.pos = info.name == kDefaultGroupName ? kDefaultGroupPos : NextGroupPos() + 1;
    info.id = NextGroupId();
    return m_store->AddGroup(info, nullptr) != nullptr;
}

bool CFrindListMgr::RenameGroup(const std::wstring& oldName, const std::wstring& newName)
{
    auto lock = m_store->Lock();
    GroupInfo* group = FindGroup(oldName);
    if (!group)
        return false;
    // Members are looked up by group id, which stays the same, so they remain in the renamed
    // group.
    group->name = newName;
    return true;
}

void CFrindListMgr::GetGroupsInOrder(std::vector<GroupInfo*>& out) const
{
    out.clear();
    auto lock = m_store->Lock();
    std::vector<std::wstring> ids;
    m_store->GetGroupIds(ids);
    std::vector<GroupInfo*> groups;
    for (const std::wstring& id : ids)
        if (GroupNode* node = m_store->FindGroup(id); node && node->group)
            groups.push_back(node->group);
    // Groups at 0 go in first, in store order. Each other group is then inserted before the first
    // one with a larger position, so equal positions keep their store order: 3, 0, 1, 3 becomes 0,
    // 1, 3, 3.
    for (GroupInfo* group : groups)
        if (group->pos == 0)
            out.push_back(group);
    for (GroupInfo* group : groups) {
        if (group->pos == 0)
            continue;
        auto at = std::find_if(out.begin(), out.end(), [&](const GroupInfo* g) { return g->pos > group->pos; });
        out.insert(at, group);
    }
}

// Returns the largest position in use, not the next free one; AddGroup adds the 1. Only ordinary
// groups directly below the root count: positions 1 and 4 give 4, and no such group gives 0.
int CFrindListMgr::NextGroupPos() const
{
    auto lock = m_store->Lock();
    int largest = -1000;
    std::vector<GroupNode*> children;
    m_store->GetChildGroups(children, m_store->Root());
    for (const GroupNode* node : children)
        if (node->group && !node->group->system && node->group->name != kDefaultGroupName)
            largest = std::max(largest, node->group->pos);
    return largest < 0 ? 0 : largest;
}

GroupNode* CFrindListMgr::GetFirstChildGroup(const GroupNode* node) const
{
    std::vector<GroupNode*> children;
    return m_store->GetChildGroups(children, node) > 0 ? children.front() : nullptr;
}

// Does not clear the output; an unknown group name adds nothing to it.
void CFrindListMgr::GetGroupUsers(const std::wstring& groupName, std::vector<UserEntry*>& out) const
{
    auto lock = m_store->Lock();
    if (const GroupInfo* group = FindGroup(groupName))
        m_store->GetUsers(group->id, -1, out);
}

bool CFrindListMgr::AddUser(const UserEntry& source, const std::wstring& groupName)
{
    auto lock = m_store->Lock();
    const GroupInfo* group = FindGroup(groupName);
    if (!group)
        return false;
    // Being there already counts as success, and the existing entry is not updated from the
    // source.
    if (m_store->FindUserInGroup(group->id, source.uid))
        return true;
    // The next order number of the group, counted before the entry joins it.
    const int order = group->system ? 0 : MaxOrder(groupName) + 1;
    UserEntry* entry = m_store->AddUser(source, group->id);
    if (!entry)
        return false;
    // Empty texts in the source are skipped, so they don't overwrite what the store put into the
    // new entry.
    if (!source.mood.empty())
        entry->mood = source.mood;
    if (!source.nickname.empty())
        entry->nickname = source.nickname;
    if (!source.avatar.empty())
        entry->avatar = source.avatar;
    if (!source.realName.empty())
        entry->realName = source.realName;
    entry->male = source.male;
    entry->awayTime = source.awayTime;
    entry->order = order;
    m_store->SetUserStatusInGroup(source.uid, group->id, source.status.load());
    return true;
}

bool CFrindListMgr::CopyUser(const std::wstring& fromGroup, const std::wstring& toGroup, const std::wstring& uid)
{
    auto lock = m_store->Lock();
    const GroupInfo* from = FindGroup(fromGroup);
    const GroupInfo* to = FindGroup(toGroup);
    if (!from || !to)
        return false;
    const UserEntry* entry = m_store->FindUserInGroup(from->id, uid);
    if (!entry)
        return false;
    // A copy by value, so AddUser reads from an entry that doesn't depend on the store it is
    // changing. The order number is not carried over; AddUser gives a new one for the target
    // group.
    const UserEntry source = *entry;
    AddUser(source, toGroup);
    m_store->RefreshGroupOnline(to->id);
    return true;
}

bool CFrindListMgr::MoveUser(const std::wstring& toGroup, const std::wstring& uid, const std::wstring& fromGroup)
{
    // The copy has to come first, because it reads the entry that RemoveUser takes away.
    CopyUser(fromGroup, toGroup, uid);
    RemoveUser(fromGroup, uid);
    return true;
}

// False only for an unknown group; a user who was not in it still gives true. The online count is
// refreshed after the removal so that it reflects the remaining members.
bool CFrindListMgr::RemoveUser(const std::wstring& groupName, const std::wstring& uid)
{
    auto lock = m_store->Lock();
    const GroupInfo* group = FindGroup(groupName);
    if (!group)
        return false;
    const std::wstring id = group->id;
    m_store->RemoveUser(id, uid);
    m_store->RefreshGroupOnline(id);
    return true;
}

// Takes no lock itself and returns pointers into the store: the caller holds the lock for as long
// as it uses them, as OnPresence does.
int CFrindListMgr::GetUserEntries(const std::wstring& uid, std::vector<UserEntry*>& out) const
{
    return m_store->GetEntriesOf(uid, out);
}

// Copies the entries under the lock, so the caller can use them after it is released. They are
// appended, and the result counts only those found now, not the whole vector.
size_t CFrindListMgr::GetUserEntries(const std::wstring& uid, std::vector<UserEntry>& out) const
{
    auto lock = m_store->Lock();
    std::vector<UserEntry*> entries;
    m_store->GetEntriesOf(uid, entries);
    for (const UserEntry* entry : entries)
        out.push_back(*entry);
    return entries.size();
}

UserEntry* CFrindListMgr::FindUserInGroup(const std::wstring& uid, const std::wstring& groupId) const
{
    return m_store->FindUserInGroup(groupId, uid);
}

// An unknown group name gives true, not false.
bool CFrindListMgr::IsInGroup(const std::wstring& uid, const std::wstring& groupName) const
{
    auto lock = m_store->Lock();
    const GroupInfo* group = FindGroup(groupName);
    return !group || m_store->FindUserInGroup(group->id, uid) != nullptr;
}

bool CFrindListMgr::IsFriendOnline(const std::wstring& uid) const
{
    auto lock = m_store->Lock();
    std::vector<UserEntry*> entries;
    // Looks at the first entry only; OnPresence sets the same status on every entry of a user. Any
    // status other than offline, away included, counts as online.
    return GetUserEntries(uid, entries) > 0 && entries.front()->status.load() != kStatusOffline;
}

// Gives -1 for an empty or unknown group, so that AddUser's + 1 starts numbering at 0; with orders
// 0 and 2 the next is 3.
int CFrindListMgr::MaxOrder(const std::wstring& groupName) const
{
    auto lock = m_store->Lock();
    std::vector<UserEntry*> entries;
    GetGroupUsers(groupName, entries);
    int largest = -1;
    for (const UserEntry* entry : entries)
        largest = std::max(largest, entry->order);
    return largest;
}

bool CFrindListMgr::UpdateUserAvatar(const std::wstring& uid, const std::wstring& avatar)
{
    // Captures copies of both texts, as the call may run after the caller's strings are gone. The
    // result doesn't tell whether the user was found.
    OnUiThread([this, uid, avatar] { ApplyAvatar(uid, avatar); });
    return true;
}

void CFrindListMgr::ApplyAvatar(const std::wstring& uid, const std::wstring& avatar)
{
    auto lock = m_store->Lock();
    std::vector<UserEntry*> entries;
    GetUserEntries(uid, entries);
    for (UserEntry* entry : entries)
        if (entry->avatar != avatar)
            entry->avatar = avatar;
}

void CFrindListMgr::RecountOnline(GroupNode* node)
{
    if (node && node->group)
        m_store->RefreshGroupOnline(node->group->id);
}

// Updates the user's entry in each group, touching only the fields whose bits are set in the
// record. Always returns 1, also for a user who is in no group.
int CFrindListMgr::OnPresence(const std::wstring& uid, const PresenceRecord& record)
{
    std::vector<std::pair<uintptr_t, FriendChange>> changes;
    bool touched = false;
    {
        auto lock = m_store->Lock();
        std::vector<UserEntry*> entries;
        GetUserEntries(uid, entries);
        touched = !entries.empty();
        for (UserEntry* entry : entries) {
            if (record.present & PresenceRecord::kVcardName)
                entry->nickname = record.vcard.s1;
            if (record.present & PresenceRecord::kVcardGender)
                entry->male = record.vcard.s5 == L"M" ? 1 : 0;
            if (record.present & PresenceRecord::kStatus) {
                const int status = PresenceStatusOf(record.status);
                const int old = entry->status.load();
                if (status != old) {
                    m_store->SetUserStatusInGroup(uid, entry->groupId, status);
                    RecountOnline(m_store->FindGroup(entry->groupId));
                    if (record.status == L"away" && record.awaytime >= 1)
                        entry->awayTime = record.awaytime;
                    // Only crossing the offline border is recorded, once per group: offline to
                    // away gives a 1, while online to away gives no record and just the repaint.
                    if (old == kStatusOffline && status != kStatusOffline)
                        changes.push_back({1, FriendChange{uid, entry->groupId}});
                    else if (old != kStatusOffline && status == kStatusOffline)
                        changes.push_back({0, FriendChange{uid, entry->groupId}});
                }
            }
            if (record.present & PresenceRecord::kMood)
                entry->mood = record.mood;
        }
    }
    TellViews(m_viewWindows, changes, touched);
    return 1;
}

void CFrindListMgr::AddViewWindow(platform::WindowHandle window)
{
    // A window registered twice is kept once, otherwise it would get every message twice.
    if (std::find(m_viewWindows.begin(), m_viewWindows.end(), window) == m_viewWindows.end())
        m_viewWindows.push_back(window);
}

void CFrindListMgr::SetAllOffline()
{
    // The views are told as for a presence: a view that shows online friends
    // only drops them, the others re-sort, instead of showing them online
    // after the connection is gone.
    std::vector<std::pair<uintptr_t, FriendChange>> wentOffline;
    {
        auto lock = m_store->Lock();
        std::vector<GroupInfo*> groups;
        GetGroupsInOrder(groups);
        for (const GroupInfo* group : groups) {
            std::vector<UserEntry*> entries;
            m_store->GetUsers(group->id, -1, entries);
            for (UserEntry* entry : entries) {
                // Must be checked before the status is overwritten below, as afterwards nobody can
                // be told apart. A friend in two groups gives two records.
                if (entry->status.load() != kStatusOffline)
                    wentOffline.push_back({0, FriendChange{entry->uid.str(), entry->groupId}});
                m_store->SetEntryStatus(entry, kStatusOffline);
            }
            // Once per group, after all its entries have been set.
            RecountOnline(m_store->FindGroup(group->id));
        }
    }
    TellViews(m_viewWindows, wentOffline, !wentOffline.empty());
}
