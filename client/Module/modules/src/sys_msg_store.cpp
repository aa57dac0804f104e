/*
 * Keeps a bounded run of system messages and a cursor for paging through them. Messages are
 * numbered in order of arrival and stored under that number as decimal text, so the kept ones run
 * without gaps from m_first upwards. Add moves this range on, and Next and Previous move m_current
 * inside it.
 */
#include "modules/sys_msg_store.h"

int CSysMsgStore::Add(const std::wstring& sender, const std::wstring& subject, const std::wstring& body,
                      const std::wstring& time, bool popup)
{
    // With m_first at 3 and five records held (3 to 7), the new one gets 8.
    const int64_t position = m_first + static_cast<int64_t>(m_records.size());
    auto record = std::make_unique<SysMsgPageRecord>();
    record->sender = sender;
    record->subject = subject;
    record->body = body;
    record->time = time;
    record->popup = popup;
    record->key = std::to_wstring(position);
    const std::wstring key = record->key;
    m_records.emplace(key, std::move(record));
    // The server decides how many messages come: past the bound the oldest
    // goes, and a cursor on it moves to the oldest one kept.
    if (m_records.size() > kMaxRecords) {
        m_records.erase(std::to_wstring(m_first));
        ++m_first;
        if (m_current < m_first)
            m_current = m_first;
    }
    if (popup)
        m_current = position;
    return Count();
}

const SysMsgPageRecord* CSysMsgStore::find(int64_t position) const
{
    auto it = m_records.find(std::to_wstring(position));
    return it == m_records.end() ? nullptr : it->second.get();
}

const SysMsgPageRecord* CSysMsgStore::Current() const
{
    return find(m_current);
}

const SysMsgPageRecord* CSysMsgStore::Next()
{
    const SysMsgPageRecord* record = find(m_current + 1);
    if (record)
        ++m_current;
    return record;
}

// At the oldest record the lookup finds nothing, so the cursor stays put and null is returned.
const SysMsgPageRecord* CSysMsgStore::Previous()
{
    const SysMsgPageRecord* record = find(m_current - 1);
    if (record)
        --m_current;
    return record;
}

void CSysMsgStore::Clear()
{
    m_records.clear();
    m_first = 0;
    m_current = 0;
}
