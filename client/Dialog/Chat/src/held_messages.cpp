#include "chat/held_messages.h"

#include "event/client_log.h"
#include "platform/log.h"
#include "platform/text.h"

#include <algorithm>
#include <iterator>

namespace chat {

namespace {

std::wstring KeyOf(const std::wstring& account, const std::wstring& sender) { return account + L"\n" + sender; }

} // namespace

size_t CHeldMessages::SizeOf(const Compact& held)
{
    const ChatMessageRecord& record = held.record;
    return sizeof(Compact) + held.body.size()
           + (record.from.size() + record.time.size() + record.subject.size() + record.directpopup.size())
                 * sizeof(wchar_t);
}

void CHeldMessages::Hold(const std::wstring& account, const std::wstring& sender, std::vector<ChatMessageRecord> records)
{
    std::vector<Compact> compact(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        compact[i].body = platform::W2UTF8(records[i].body);
        records[i].body = std::wstring();
        compact[i].record = std::move(records[i]);
    }
    Add(account, sender, std::move(compact));
}

void CHeldMessages::HoldCopy(const std::wstring& account, const std::wstring& sender, const ChatMessageRecord& record)
{
    std::vector<Compact> compact(1);
    compact[0].body = platform::W2UTF8(record.body);
    ChatMessageRecord& copy = compact[0].record;
    copy.from = record.from;
    copy.time = record.time;
    copy.directpopup = record.directpopup;
    copy.font = record.font;
    copy.color = record.color;
    copy.subject = record.subject;
    copy.offline = record.offline;
    copy.autoreply = record.autoreply;
    Add(account, sender, std::move(compact));
}

void CHeldMessages::Add(const std::wstring& account, const std::wstring& sender, std::vector<Compact> records)
{
    if (records.empty())
        return;
    auto [it, added] = m_held.try_emplace(KeyOf(account, sender));
    Held& held = it->second;
    if (added)
        held.order = m_order.insert(m_order.end(), &it->first);
    for (const Compact& record : records)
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
    for (const Compact& record : it->second.records)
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
    std::vector<ChatMessageRecord> records;
    records.reserve(it->second.records.size());
    for (Compact& held : it->second.records) {
        m_bytes -= SizeOf(held);
        held.record.body = platform::UTF82W(held.body);
        records.push_back(std::move(held.record));
    }
    it->second.records.clear();
    Erase(it);
    return records;
}

size_t CHeldMessages::Count(const std::wstring& account, const std::wstring& sender) const
{
    const auto it = m_held.find(KeyOf(account, sender));
    return it == m_held.end() ? 0 : it->second.records.size();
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
