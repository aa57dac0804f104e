#include "chat/held_messages.h"

#include "event/client_log.h"
#include "platform/log.h"

#include <algorithm>
#include <iterator>

namespace chat {

namespace {

std::wstring KeyOf(const std::wstring& account, const std::wstring& sender) { return account + L"\n" + sender; }

} // namespace

size_t CHeldMessages::SizeOf(const ChatMessageRecord& record)
{
    return sizeof(ChatMessageRecord) + (record.from.size() + record.time.size() + record.body.size()
                                        + record.subject.size() + record.directpopup.size()) * sizeof(wchar_t);
}

void CHeldMessages::Hold(const std::wstring& account, const std::wstring& sender, std::vector<ChatMessageRecord> records)
{
    if (records.empty())
        return;
    auto [it, added] = m_held.try_emplace(KeyOf(account, sender));
    Held& held = it->second;
    if (added)
        held.order = m_order.insert(m_order.end(), &it->first);
    for (const ChatMessageRecord& record : records)
        m_bytes += SizeOf(record);
    if (held.records.empty()) {
        held.records = std::move(records);
    } else {
        held.records.reserve(held.records.size() + records.size());
        std::move(records.begin(), records.end(), std::back_inserter(held.records));
    }
    if (held.records.size() > kMaxPerSender) {
        const auto excess = static_cast<std::ptrdiff_t>(held.records.size() - kMaxPerSender);
        for (auto record = held.records.begin(); record != held.records.begin() + excess; ++record)
            m_bytes -= SizeOf(*record);
        held.records.erase(held.records.begin(), held.records.begin() + excess);
    }
    while (m_bytes > kMaxBytes && !m_order.empty())
        DropOldest();
}

void CHeldMessages::Erase(std::map<std::wstring, Held>::iterator it)
{
    for (const ChatMessageRecord& record : it->second.records)
        m_bytes -= SizeOf(record);
    m_order.erase(it->second.order);
    m_held.erase(it);
}

void CHeldMessages::DropOldest()
{
    auto it = m_held.find(*m_order.front());
    platform::Write_LogW(ClientLog(), 2, 0, __FILE__, __LINE__, L"held unread messages dropped: %zu",
                       it->second.records.size());
    Erase(it);
}

std::vector<ChatMessageRecord> CHeldMessages::Take(const std::wstring& account, const std::wstring& sender)
{
    auto it = m_held.find(KeyOf(account, sender));
    if (it == m_held.end())
        return {};
    std::vector<ChatMessageRecord> records = std::move(it->second.records);
    for (const ChatMessageRecord& record : records)
        m_bytes -= SizeOf(record);
    it->second.records.clear();
    Erase(it);
    return records;
}

void CHeldMessages::Clear()
{
    m_order.clear();
    m_held.clear();
    m_bytes = 0;
}

CHeldMessages& HeldMessages()
{
    static CHeldMessages store;
    return store;
}

} // namespace chat
