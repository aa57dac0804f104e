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
    while (m_bytes > kMaxBytes && DropFromLargest()) {
    }
}

void CHeldMessages::Erase(std::map<std::wstring, Held>::iterator it)
{
    for (const Compact& record : it->second.records)
        m_bytes -= SizeOf(record);
    m_order.erase(it->second.order);
    m_held.erase(it);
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
    m_rooms.clear();
    m_bytes = 0;
}

// ---- Rooms ------------------------------------------------------------------------

size_t CHeldMessages::SizeOf(const RoomCompact& held)
{
    const RoomMessageRecord& record = held.entry.record;
    return sizeof(RoomCompact) + held.body.size()
           + (record.from.size() + record.to.size() + record.type.size() + record.time.size()) * sizeof(wchar_t);
}

void CHeldMessages::HoldRoom(const std::wstring& account, const std::wstring& room, HeldRoomEntry entry)
{
    RoomCompact compact;
    compact.body = platform::W2UTF8(entry.record.body);
    entry.record.body = std::wstring();
    compact.entry = std::move(entry);
    HeldRoom& held = m_rooms[KeyOf(account, room)];
    const size_t size = SizeOf(compact);
    held.entries.push_back(std::move(compact));
    held.bytes += size;
    m_bytes += size;
    if (held.entries.size() > kMaxPerRoom)
        DropRoomFirst(held);
    while (m_bytes > kMaxBytes && DropFromLargest()) {
    }
}

void CHeldMessages::DropRoomFirst(HeldRoom& room)
{
    const size_t size = SizeOf(room.entries.front());
    room.entries.pop_front();
    room.bytes -= size;
    m_bytes -= size;
    ++room.dropped;
}

bool CHeldMessages::DropFromLargest()
{
    HeldRoom* largestRoom = nullptr;
    size_t roomBytes = 0;
    for (auto& [key, room] : m_rooms) {
        roomBytes += room.bytes;
        if (!room.entries.empty() && (!largestRoom || room.bytes > largestRoom->bytes))
            largestRoom = &room;
    }
    // No chat sender can hold more than all chats together: the largest
    // room is the largest holder then, without counting each sender.
    const size_t chatBytes = m_bytes - roomBytes;
    if (largestRoom && largestRoom->bytes >= chatBytes) {
        DropRoomFirst(*largestRoom);
        platform::Write_LogW(ClientLog(), 2, 0, __FILE__, __LINE__, L"held room entry dropped: %zu left out",
                             largestRoom->dropped);
        return true;
    }
    // Of senders holding as much, the one held longest.
    auto largestChat = m_held.end();
    size_t largestChatBytes = 0;
    for (const std::wstring* key : m_order) {
        const auto it = m_held.find(*key);
        size_t bytes = 0;
        for (const Compact& record : it->second.records)
            bytes += SizeOf(record);
        if (largestChat == m_held.end() || bytes > largestChatBytes) {
            largestChat = it;
            largestChatBytes = bytes;
        }
    }
    if (largestChat == m_held.end() || (largestRoom && largestRoom->bytes >= largestChatBytes)) {
        if (!largestRoom)
            return false;
        DropRoomFirst(*largestRoom);
        platform::Write_LogW(ClientLog(), 2, 0, __FILE__, __LINE__, L"held room entry dropped: %zu left out",
                             largestRoom->dropped);
        return true;
    }
    // The sender holding the most loses its oldest message.
    std::vector<Compact>& records = largestChat->second.records;
    m_bytes -= SizeOf(records.front());
    records.erase(records.begin());
    platform::Write_LogW(ClientLog(), 2, 0, __FILE__, __LINE__, L"held unread message dropped");
    if (records.empty())
        Erase(largestChat);
    return true;
}

bool CHeldMessages::TakeRoomFirst(const std::wstring& account, const std::wstring& room, HeldRoomEntry& entry)
{
    auto it = m_rooms.find(KeyOf(account, room));
    if (it == m_rooms.end() || it->second.entries.empty())
        return false;
    HeldRoom& held = it->second;
    RoomCompact& first = held.entries.front();
    const size_t size = SizeOf(first);
    entry = std::move(first.entry);
    entry.record.body = platform::UTF82W(first.body);
    held.entries.pop_front();
    held.bytes -= size;
    m_bytes -= size;
    if (held.entries.empty() && held.dropped == 0)
        m_rooms.erase(it);
    return true;
}

size_t CHeldMessages::TakeRoomDropped(const std::wstring& account, const std::wstring& room)
{
    auto it = m_rooms.find(KeyOf(account, room));
    if (it == m_rooms.end())
        return 0;
    const size_t dropped = it->second.dropped;
    it->second.dropped = 0;
    if (it->second.entries.empty())
        m_rooms.erase(it);
    return dropped;
}

size_t CHeldMessages::RoomCount(const std::wstring& account, const std::wstring& room) const
{
    const auto it = m_rooms.find(KeyOf(account, room));
    return it == m_rooms.end() ? 0 : it->second.entries.size();
}

bool CHeldMessages::RoomHolds(const std::wstring& account, const std::wstring& room) const
{
    const auto it = m_rooms.find(KeyOf(account, room));
    return it != m_rooms.end() && (!it->second.entries.empty() || it->second.dropped > 0);
}

void CHeldMessages::ForgetRoom(const std::wstring& account, const std::wstring& room)
{
    auto it = m_rooms.find(KeyOf(account, room));
    if (it == m_rooms.end())
        return;
    m_bytes -= it->second.bytes;
    m_rooms.erase(it);
}

// ---- End of rooms -------------------------------------------------------------

CHeldMessages& HeldMessages()
{
    static CHeldMessages store;
    return store;
}

} // namespace chat
