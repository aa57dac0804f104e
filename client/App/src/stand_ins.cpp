/*
 * Turns two XML documents into in-memory contact data and answers lookups on it. LoadList rebuilds
 * the grouped friend list from the roster, while LoadOrgDocument saves the organisation tree to
 * org.xml and flattens its users into a map keyed by uid. Each container sits behind its own
 * mutex, and lookups hand out copies, so a caller's entry does not follow later changes.
 */
#include "app/stand_ins.h"

#include "event/client_log.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/text.h"

#include <pugixml.hpp>


namespace {

std::wstring Wide(const char* utf8) { return corvan::UTF82W(utf8 ? utf8 : ""); }

// Every `user` element below `node`, depth first.
void CollectUsers(const pugi::xml_node& node, std::map<std::wstring, UserEntry>& users)
{
    // The recursion runs for every child, including a user element itself, so users nested at any
    // depth are found. emplace keeps the first entry for a repeated uid: if "a1" appears under two
    // departments, the one met first in document order stays.
    for (pugi::xml_node child : node.children()) {
        if (std::string_view(child.name()) == "user") {
            UserEntry entry;
            entry.uid = Wide(child.attribute("uid").value());
            entry.name = Wide(child.attribute("name").value());
            if (!entry.uid.empty())
                users.emplace(entry.uid, std::move(entry));
        }
        CollectUsers(child, users);
    }
}

} // namespace

void CFrindListMgr::LoadList(CXmlDocument& roster)
{
    std::vector<std::pair<std::wstring, std::vector<UserEntry>>> groups;
    for (pugi::xml_node group : roster.Root().children("group")) {
        std::wstring name = Wide(group.attribute("name").value());
        // Unnamed groups and the recent-contacts group are dropped with their items, so AddUser
        // cannot find them either.
        if (name.empty() || name == L"最近联系人")
            continue;
        std::vector<UserEntry> items;
        for (pugi::xml_node item : group.children("item")) {
            UserEntry entry;
            entry.uid = Wide(item.attribute("uid").value());
            entry.name = Wide(item.attribute("name").value());
            entry.realname = Wide(item.attribute("realname").value());
            items.push_back(std::move(entry));
        }
        groups.emplace_back(std::move(name), std::move(items));
    }
    // The lock is taken only once parsing is done, so other threads see either the old list or the
    // new one, never a partly filled one.
    std::lock_guard lock(m_mutex);
    m_groups = std::move(groups);
}

// Appends to entries without clearing it and returns only this call's matches. A contact filed in
// two groups yields two entries, in group order.
size_t CFrindListMgr::GetUserEntries(const std::wstring& uid, std::vector<UserEntry>& entries) const
{
    std::lock_guard lock(m_mutex);
    size_t found = 0;
    for (const auto& group : m_groups)
        for (const UserEntry& entry : group.second)
            if (entry.uid == uid) {
                entries.push_back(entry);
                ++found;
            }
    return found;
}

bool CFrindListMgr::UpdateUserAvatar(const std::wstring& uid, const std::wstring& avatar)
{
    std::lock_guard lock(m_mutex);
    for (auto& group : m_groups)
        for (UserEntry& entry : group.second)
            if (entry.uid == uid && entry.avatar != avatar)
                entry.avatar = avatar;
    return true;
}

bool CFrindListMgr::AddUser(const UserEntry& entry, const std::wstring& groupName)
{
    std::lock_guard lock(m_mutex);
    for (auto& group : m_groups) {
        if (group.first != groupName)
            continue;
        // Duplicates are checked within the named group only; a uid already there counts as
        // success and its stored entry stays unchanged. An unknown group is not created and gives
        // false.
        for (const UserEntry& existing : group.second)
            if (existing.uid == entry.uid)
                return true;
        group.second.push_back(entry);
        return true;
    }
    return false;
}

std::vector<std::wstring> CFrindListMgr::GroupNames() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::wstring> names;
    for (const auto& group : m_groups)
        names.push_back(group.first);
    return names;
}

bool CUserStore::FindUser(const std::wstring& uid, UserEntry& entry) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_users.find(uid);
    if (it == m_users.end())
        return false;
    entry = it->second;
    return true;
}

void CUserStore::Replace(std::map<std::wstring, UserEntry> users)
{
    std::lock_guard lock(m_mutex);
    m_users = std::move(users);
}

size_t CUserStore::size() const
{
    std::lock_guard lock(m_mutex);
    return m_users.size();
}

bool CUserOrgCtrlManager::LoadOrgDocument(CXmlDocument& structure)
{
    const std::string path = corvan::W2UTF8(corvan::GetPersonalDir()) + "org.xml";
    // The reply as UTF-16LE without a byte-order mark: the history manager reads it so.
    const bool written = corvan::WriteFileAtomically(path, corvan::ToUtf16LE(structure.GetXml()));
    if (!written)
        corvan::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "org.xml cannot be written");
    // The directory is replaced even when the file could not be written; the return value reports
    // the write alone.
    std::map<std::wstring, UserEntry> users;
    CollectUsers(structure.Root(), users);
    m_store.Replace(std::move(users));
    return written;
}
