#include "modules/sys_msg_store.h"

int CSysMsgStore::Add(const std::wstring& sender, const std::wstring& subject, const std::wstring& body,
                      const std::wstring& time, bool popup)
{
    auto record = std::make_unique<SysMsgPageRecord>();
    record->sender = sender;
    record->subject = subject;
    record->body = body;
    record->time = time;
    record->popup = popup;
    record->key = std::to_wstring(m_records.size());
    const std::wstring key = record->key;
    m_records.emplace(key, std::move(record));
    const int count = Count();
    if (popup)
        m_current = count - 1;
    return count;
}

const SysMsgPageRecord* CSysMsgStore::find(int index) const
{
    auto it = m_records.find(std::to_wstring(index));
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
    m_current = 0;
}
