/*
 * Holds the pending tips under one mutex: a key list gives the order of arrival, and two maps give
 * each key its record and its icon. Add, RemoveLocked and Clear change all three together, so
 * between calls a key is in each of them or in none. An icon entry notes whether the store owns
 * the handle, and only owned icons are destroyed. Readers get copies of keys and records, but an
 * owned icon's handle is good only until its tip is removed.
 */
#include "tip_store.h"

#include <algorithm>

TipStore::~TipStore()
{
    Clear();
}

TipStore::IconEntry TipStore::ResolveIcon(const TipRecord& record) const
{
    if (record.iconType == L"bmpfile") {
        // A file that cannot be loaded falls through to the default icon below.
        if (IconHandle icon = m_iconOps.LoadBitmapFile(record.iconInfo))
            return {icon, true};
        DebugOutput("从文件加载bmp失败!\n");
    } else if (record.iconType == L"icon") {
        // A handle of 0 means "no picture"; it takes no default either.
        IconHandle handle = ParseIconHandle(record.iconInfo);
        if (handle == 0)
            return {};
        // The sender's handle stays the sender's; the store keeps and later destroys a copy. A
        // failed copy leaves the tip without a picture and takes no default.
        IconHandle copy = m_iconOps.Copy(handle);
        return {copy, copy != 0};
    }
    auto it = m_defaults.find(record.defaultIcon);
    return {it == m_defaults.end() ? 0 : it->second, false};
}

// The caller must hold m_mutex, which cannot be locked twice by one thread. An unknown key is
// harmless. `key` must not refer into m_keys, whose elements std::remove moves.
void TipStore::RemoveLocked(const std::wstring& key)
{
    m_keys.erase(std::remove(m_keys.begin(), m_keys.end(), key), m_keys.end());
    m_records.erase(key);
    auto it = m_icons.find(key);
    if (it != m_icons.end()) {
        if (it->second.owned && it->second.icon)
            m_iconOps.Destroy(it->second.icon);
        m_icons.erase(it);
    }
}

void TipStore::Add(const TipRecord& record)
{
    std::lock_guard lock(m_mutex);
    // Removing first frees the old icon and keeps the key single: with A, B pending, adding A
    // again gives B, A.
    RemoveLocked(record.key);
    m_keys.push_back(record.key);
    m_records[record.key] = record;
    m_icons[record.key] = ResolveIcon(record);
}

void TipStore::Remove(const std::wstring& key)
{
    std::lock_guard lock(m_mutex);
    RemoveLocked(key);
}

std::wstring TipStore::Oldest() const
{
    std::lock_guard lock(m_mutex);
    return m_keys.empty() ? std::wstring() : m_keys.front();
}

IconHandle TipStore::IconOf(const std::wstring& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_icons.find(key);
    return it == m_icons.end() ? 0 : it->second.icon;
}

std::optional<TipRecord> TipStore::RecordOf(const std::wstring& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_records.find(key);
    if (it == m_records.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::pair<std::wstring, IconHandle>> TipStore::TextAndIcon(const std::wstring& key) const
{
    std::lock_guard lock(m_mutex);
    // Both lookups share one lock, so the text and the icon belong to the same version of the tip.
    auto record = m_records.find(key);
    auto icon = m_icons.find(key);
    if (record == m_records.end() || icon == m_icons.end())
        return std::nullopt;
    return std::make_pair(record->second.tipstr, icon->second.icon);
}

std::vector<std::wstring> TipStore::Keys() const
{
    std::lock_guard lock(m_mutex);
    // A key in this copy may be gone by the time it is used; lookups by key then return nothing or
    // 0.
    return m_keys;
}

size_t TipStore::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_keys.size();
}

// The default icons stay: they are the client's, registered once at start,
// and a store emptied by "ignore all" or "show all" must still give later
// tips their default icon.
void TipStore::Clear()
{
    // Owned icons are destroyed while their entries still exist, since the store notes the handles
    // nowhere else. A second call finds empty maps and does nothing.
    std::lock_guard lock(m_mutex);
    for (auto& [key, entry] : m_icons)
        if (entry.owned && entry.icon)
            m_iconOps.Destroy(entry.icon);
    m_icons.clear();
    m_records.clear();
    m_keys.clear();
}

bool TipStore::RegisterDefault(const std::wstring& name, IconHandle icon)
{
    std::lock_guard lock(m_mutex);
    // emplace keeps the first icon registered under a name; a later one is refused and not stored.
    return m_defaults.emplace(name, icon).second;
}
