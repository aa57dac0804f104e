#include "chat/held_messages.h"

#include "event/client_log.h"
#include "platform/log.h"

#include <algorithm>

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
    const std::wstring key = KeyOf(account, sender);
    std::deque<ChatMessageRecord>& held = m_held[key];
    if (held.empty()) {
        m_order.remove(key);
        m_order.push_back(key);
    }
    for (ChatMessageRecord& record : records) {
        m_bytes += SizeOf(record);
        held.push_back(std::move(record));
        if (held.size() > kMaxPerSender) {
            m_bytes -= SizeOf(held.front());
            held.pop_front();
        }
    }
    while (m_bytes > kMaxBytes && !m_order.empty())
        DropOldest();
}

void CHeldMessages::DropOldest()
{
    const std::wstring key = m_order.front();
    m_order.pop_front();
    auto it = m_held.find(key);
    if (it == m_held.end())
        return;
    platform::Write_LogW(ClientLog(), 2, 0, __FILE__, __LINE__, L"held unread messages dropped: %zu",
                       it->second.size());
    for (const ChatMessageRecord& record : it->second)
        m_bytes -= SizeOf(record);
    m_held.erase(it);
}

std::vector<ChatMessageRecord> CHeldMessages::Take(const std::wstring& account, const std::wstring& sender)
{
    const std::wstring key = KeyOf(account, sender);
    auto it = m_held.find(key);
    if (it == m_held.end())
        return {};
    std::vector<ChatMessageRecord> records(std::make_move_iterator(it->second.begin()),
                                           std::make_move_iterator(it->second.end()));
    for (const ChatMessageRecord& record : records)
        m_bytes -= SizeOf(record);
    m_held.erase(it);
    m_order.remove(key);
    return records;
}

void CHeldMessages::Clear()
{
    m_held.clear();
    m_order.clear();
    m_bytes = 0;
}

CHeldMessages& HeldMessages()
{
    static CHeldMessages store;
    return store;
}

} // namespace chat
