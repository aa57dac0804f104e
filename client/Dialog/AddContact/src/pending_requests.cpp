/*
 * Remembers which group was chosen for each contact request still awaiting an answer. Every method
 * holds m_mutex for its whole run, and results are returned as copies or moved out, so no
 * reference into the list escapes the lock.
 */
#include "addcontact/pending_requests.h"

#include <algorithm>

void CPendingContactRequests::Add(const std::wstring& target, const std::wstring& group)
{
    std::lock_guard lock(m_mutex);
    // Removing the old entry first keeps one per target and moves a repeated request to the newest
    // end. It also frees a slot, so repeating a request does not evict another one; otherwise a
    // full list loses its oldest.
    m_entries.remove_if([&](const Entry& e) { return e.target == target; });
    if (m_entries.size() >= kMaxRequests)
        m_entries.pop_front();
    m_entries.push_back({target, group});
}

std::optional<std::wstring> CPendingContactRequests::Take(const std::wstring& target)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.target == target; });
    if (it == m_entries.end())
        return std::nullopt;
    // Moved out before erase destroys the entry.
    std::wstring group = std::move(it->group);
    m_entries.erase(it);
    return group;
}

std::optional<std::wstring> CPendingContactRequests::Find(const std::wstring& target) const
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.target == target; });
    if (it == m_entries.end())
        return std::nullopt;
    return it->group;
}

size_t CPendingContactRequests::Count() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void CPendingContactRequests::Clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}
