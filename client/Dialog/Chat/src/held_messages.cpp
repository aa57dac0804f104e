#include "chat/held_messages.h"

#include "chat/chat_logic.h"

#include "event/client_log.h"
#include "platform/log.h"
#include "platform/text.h"

#include <algorithm>
#include <cwchar>
#include <iterator>

namespace chat {

namespace {

std::wstring KeyOf(const std::wstring& account, const std::wstring& sender) { return account + L"\n" + sender; }

// The level of the line that counts what was left out: the client's default
// log keeps it when the count reaches a power of two, so a flood that leaves
// out thousands writes a handful of lines, and the others are kept only when
// the log is made more verbose.
int LeftOutLogLevel(size_t count) { return count != 0 && (count & (count - 1)) == 0 ? 1 : 2; }

} // namespace

// ---- The budget ---------------------------------------------------------------------------

void CHeldBudget::Settle()
{
    while (m_bytes > m_max) {
        CHeldHolder* largest = nullptr;
        size_t most = 0;
        for (CHeldHolder* holder : m_holders) {
            const size_t share = holder->LargestShare();
            if (share > most) {
                most = share;
                largest = holder;
            }
        }
        if (!largest)
            return; // what is charged is held by nobody who can give it up
        largest->ShedLargest();
    }
}

CHeldHolder::CHeldHolder(CHeldBudget* budget)
    : m_ownBudget(budget ? nullptr : std::make_unique<CHeldBudget>()), m_budget(budget ? *budget : *m_ownBudget)
{
    m_budget.Attach(*this);
}

CHeldHolder::~CHeldHolder() { m_budget.Detach(*this); }

CHeldBudget& HeldBudget()
{
    static CHeldBudget budget;
    return budget;
}

// ---- The store ----------------------------------------------------------------------------

CHeldMessages::CHeldMessages(CHeldBudget* budget) : CHeldHolder(budget) {}

CHeldMessages::~CHeldMessages() { Clear(); }

size_t CHeldMessages::SizeOf(const Compact& held)
{
    const ChatMessageRecord& record = held.record;
    return sizeof(Compact) + held.body.capacity()
           + (record.from.capacity() + record.time.capacity() + record.subject.capacity()
              + record.directpopup.capacity())
                 * sizeof(wchar_t);
}

size_t CHeldMessages::SenderCost(const std::wstring& key)
{
    // The map node with its key, the by-size index node, allocator overhead.
    return sizeof(Map::value_type) + key.capacity() * sizeof(wchar_t) + 128;
}

void CHeldMessages::Hold(const std::wstring& account, const std::wstring& sender, std::vector<ChatMessageRecord> records)
{
    std::vector<Compact> compact(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        compact[i].body = records[i].utf8Body.empty() ? platform::W2UTF8(records[i].body)
                                                       : std::move(records[i].utf8Body);
        records[i].utf8Body = std::string();
        records[i].body = std::wstring();
        // Held, its text counts against this store's budget: its share of
        // the text on its way to the windows goes back, so the reader may
        // go on.
        records[i].inFlight = platform::TextTicket();
        compact[i].record = std::move(records[i]);
    }
    Add(account, sender, std::move(compact));
}

void CHeldMessages::HoldCopy(const std::wstring& account, const std::wstring& sender, const ChatMessageRecord& record,
                            int64_t arrived, std::string utf8Body)
{
    std::vector<Compact> compact(1);
    if (!utf8Body.empty())
        compact[0].body = std::move(utf8Body);
    else if (!record.utf8Body.empty())
        compact[0].body = record.utf8Body;
    else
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
    copy.arrived = arrived != 0 ? arrived : record.arrived;
    Add(account, sender, std::move(compact));
}

void CHeldMessages::Add(const std::wstring& account, const std::wstring& sender, std::vector<Compact> records)
{
    if (records.empty())
        return;
    auto [it, added] = m_held.try_emplace(KeyOf(account, sender));
    Held& held = it->second;
    size_t bytes = added ? SenderCost(it->first) : held.bytes;
    for (const Compact& record : records)
        bytes += SizeOf(record);
    if (held.records.empty()) {
        held.records = std::move(records);
    } else {
        held.records.reserve(held.records.size() + records.size());
        std::move(records.begin(), records.end(), std::back_inserter(held.records));
    }
    if (added) {
        held.bytes = 0;
        m_bySize.emplace(0, &it->first);
    }
    Resize(it, bytes);
    while (held.records.size() > kMaxPerSender)
        LeaveOutOldest(it);
    m_budget.Settle();
}

void CHeldMessages::Resize(Map::iterator it, size_t bytes)
{
    Held& held = it->second;
    m_bySize.erase({held.bytes, &it->first});
    m_bytes -= held.bytes;
    m_budget.Release(held.bytes);
    held.bytes = bytes;
    m_bySize.emplace(held.bytes, &it->first);
    m_bytes += held.bytes;
    m_budget.Charge(held.bytes);
}

void CHeldMessages::LeaveOutOldest(Map::iterator it)
{
    Held& held = it->second;
    if (held.records.empty())
        return;
    const Compact& oldest = held.records.front();
    LeftOut& note = held.leftOut;
    if (note.messages == 0)
        note.firstArrived = oldest.record.arrived;
    ++note.messages;
    note.bytes += oldest.body.size();
    note.lastArrived = oldest.record.arrived;
    const size_t bytes = held.bytes - SizeOf(oldest);
    held.records.erase(held.records.begin());
    if (held.records.empty())
        held.records = std::vector<Compact>(); // its capacity goes too
    Resize(it, bytes);
    const size_t tab = it->first.find(L'\n');
    platform::Write_LogW(ClientLog(), LeftOutLogLevel(note.messages), 0, __FILE__, __LINE__,
                         L"held unread message of %ls left out (%zu bytes); %zu left out in all",
                         it->first.substr(tab == std::wstring::npos ? 0 : tab + 1).c_str(), note.bytes,
                         note.messages);
}

void CHeldMessages::Erase(Map::iterator it)
{
    m_bySize.erase({it->second.bytes, &it->first});
    m_bytes -= it->second.bytes;
    m_budget.Release(it->second.bytes);
    m_held.erase(it);
}

size_t CHeldMessages::LargestShare() const { return m_bySize.empty() ? 0 : m_bySize.rbegin()->first; }

void CHeldMessages::ShedLargest()
{
    if (m_bySize.empty())
        return;
    auto it = m_held.find(*m_bySize.rbegin()->second);
    if (!it->second.records.empty()) {
        LeaveOutOldest(it);
        return;
    }
    // Only the note of what was left out is left, and it is the largest
    // share: the sender goes, its note with it.
    platform::Write_LogW(ClientLog(), 1, 0, __FILE__, __LINE__,
                         L"note of %zu held unread messages left out dropped", it->second.leftOut.messages);
    Erase(it);
}

std::vector<ChatMessageRecord> CHeldMessages::Take(const std::wstring& account, const std::wstring& sender)
{
    return TakeSome(account, sender, static_cast<size_t>(-1)).records;
}

CHeldMessages::Batch CHeldMessages::TakeSome(const std::wstring& account, const std::wstring& sender,
                                             size_t maxBodyBytes, size_t utf8From)
{
    Batch batch;
    auto it = m_held.find(KeyOf(account, sender));
    if (it == m_held.end())
        return batch;
    Held& held = it->second;
    batch.leftOut = std::exchange(held.leftOut, LeftOut{});
    size_t taken = 0;
    size_t body = 0;
    size_t bytes = held.bytes;
    while (taken < held.records.size() && (taken == 0 || body + held.records[taken].body.size() <= maxBodyBytes)) {
        Compact& next = held.records[taken];
        body += next.body.size();
        bytes -= SizeOf(next);
        if (next.body.size() >= utf8From) {
            batch.utf8Bodies.push_back(std::move(next.body));
        } else {
            next.record.body = platform::UTF82W(next.body);
            batch.utf8Bodies.emplace_back();
        }
        next.body = std::string();
        batch.records.push_back(std::move(next.record));
        ++taken;
    }
    if (taken == held.records.size()) {
        Erase(it);
    } else {
        held.records.erase(held.records.begin(), held.records.begin() + static_cast<std::ptrdiff_t>(taken));
        Resize(it, bytes);
    }
    return batch;
}

size_t CHeldMessages::Count(const std::wstring& account, const std::wstring& sender) const
{
    const auto it = m_held.find(KeyOf(account, sender));
    return it == m_held.end() ? 0 : it->second.records.size();
}

bool CHeldMessages::Waiting(const std::wstring& account, const std::wstring& sender) const
{
    return m_held.count(KeyOf(account, sender)) != 0;
}

void CHeldMessages::Clear()
{
    m_budget.Release(m_bytes);
    m_bySize.clear();
    m_held.clear();
    m_bytes = 0;
}

std::wstring LeftOutNotice(const CHeldMessages::LeftOut& leftOut, std::time_t now)
{
    wchar_t size[32];
    if (leftOut.bytes < 1024 * 1024)
        std::swprintf(size, 32, L"%zu KB", (leftOut.bytes + 1023) / 1024);
    else
        std::swprintf(size, 32, L"%.1f MB", static_cast<double>(leftOut.bytes) / (1024.0 * 1024.0));
    std::wstring text = L" 暂存的未读消息过多，有 " + std::to_wstring(leftOut.messages) + L" 条消息（共 " + size;
    if (leftOut.firstArrived != 0) {
        text += L"，" + FormatMessageTime(static_cast<std::time_t>(leftOut.firstArrived), now);
        if (leftOut.lastArrived != leftOut.firstArrived)
            text += L" 至 " + FormatMessageTime(static_cast<std::time_t>(leftOut.lastArrived), now);
        text += L" 收到";
    }
    return text + L"）未在此显示，可在历史记录中查看。";
}

CHeldMessages& HeldMessages()
{
    static CHeldMessages store(&HeldBudget());
    return store;
}

// ---- Rooms ------------------------------------------------------------------------

CHeldRoomMessages::CHeldRoomMessages(CHeldBudget* budget) : CHeldHolder(budget) {}

CHeldRoomMessages::~CHeldRoomMessages() { Clear(); }

size_t CHeldRoomMessages::SizeOf(const Compact& held)
{
    const RoomMessageRecord& record = held.entry.record;
    return sizeof(Compact) + held.body.size()
           + (record.from.size() + record.to.size() + record.type.size() + record.time.size()) * sizeof(wchar_t);
}

void CHeldRoomMessages::Hold(const std::wstring& account, const std::wstring& room, HeldRoomEntry entry)
{
    Compact compact;
    compact.body = platform::W2UTF8(entry.record.body);
    entry.record.body = std::wstring();
    // As a held chat's: its share of the text in flight goes back.
    entry.record.inFlight = platform::TextTicket();
    compact.entry = std::move(entry);
    Room& held = m_rooms[account + L"\n" + room];
    const size_t size = SizeOf(compact);
    held.entries.push_back(std::move(compact));
    held.bytes += size;
    m_bytes += size;
    m_budget.Charge(size);
    if (held.entries.size() > kMaxPerRoom)
        DropFirst(held);
    m_budget.Settle();
}

void CHeldRoomMessages::DropFirst(Room& room)
{
    const size_t size = SizeOf(room.entries.front());
    room.entries.pop_front();
    room.bytes -= size;
    m_bytes -= size;
    m_budget.Release(size);
    ++room.leftOut;
}

size_t CHeldRoomMessages::LargestShare() const
{
    size_t most = 0;
    for (const auto& [key, room] : m_rooms)
        if (!room.entries.empty())
            most = std::max(most, room.bytes);
    return most;
}

void CHeldRoomMessages::ShedLargest()
{
    Room* largest = nullptr;
    for (auto& [key, room] : m_rooms)
        if (!room.entries.empty() && (!largest || room.bytes > largest->bytes))
            largest = &room;
    if (!largest)
        return;
    DropFirst(*largest);
    platform::Write_LogW(ClientLog(), LeftOutLogLevel(largest->leftOut), 0, __FILE__, __LINE__,
                         L"held room entry left out: %zu so far", largest->leftOut);
}

bool CHeldRoomMessages::TakeFirst(const std::wstring& account, const std::wstring& room, HeldRoomEntry& entry,
                                  size_t utf8From)
{
    auto it = m_rooms.find(account + L"\n" + room);
    if (it == m_rooms.end() || it->second.entries.empty())
        return false;
    Room& held = it->second;
    Compact& first = held.entries.front();
    const size_t size = SizeOf(first);
    entry = std::move(first.entry);
    entry.utf8Body.clear();
    if (entry.kind == HeldRoomEntry::Kind::Message && first.body.size() >= utf8From)
        entry.utf8Body = std::move(first.body);
    else
        entry.record.body = platform::UTF82W(first.body);
    held.entries.pop_front();
    held.bytes -= size;
    m_bytes -= size;
    m_budget.Release(size);
    if (held.entries.empty() && held.leftOut == 0)
        m_rooms.erase(it);
    return true;
}

size_t CHeldRoomMessages::TakeLeftOut(const std::wstring& account, const std::wstring& room)
{
    auto it = m_rooms.find(account + L"\n" + room);
    if (it == m_rooms.end())
        return 0;
    const size_t leftOut = it->second.leftOut;
    it->second.leftOut = 0;
    if (it->second.entries.empty())
        m_rooms.erase(it);
    return leftOut;
}

size_t CHeldRoomMessages::Count(const std::wstring& account, const std::wstring& room) const
{
    const auto it = m_rooms.find(account + L"\n" + room);
    return it == m_rooms.end() ? 0 : it->second.entries.size();
}

bool CHeldRoomMessages::Waiting(const std::wstring& account, const std::wstring& room) const
{
    const auto it = m_rooms.find(account + L"\n" + room);
    return it != m_rooms.end() && (!it->second.entries.empty() || it->second.leftOut > 0);
}

void CHeldRoomMessages::Forget(const std::wstring& account, const std::wstring& room)
{
    auto it = m_rooms.find(account + L"\n" + room);
    if (it == m_rooms.end())
        return;
    m_bytes -= it->second.bytes;
    m_budget.Release(it->second.bytes);
    m_rooms.erase(it);
}

void CHeldRoomMessages::Clear()
{
    m_budget.Release(m_bytes);
    m_bytes = 0;
    m_rooms.clear();
}

CHeldRoomMessages& HeldRoomMessages()
{
    static CHeldRoomMessages store(&HeldBudget());
    return store;
}

// ---- End of rooms -------------------------------------------------------------

} // namespace chat
