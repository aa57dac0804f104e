// Unread chat messages not shown yet: those of a hidden chat window the user
// has not seen, which shows them when it is first shown, and those of
// senders whose hidden window the pool took back to make room, kept until a
// window of the same account and sender is handed out again. The one place
// for them in the whole client, however many peers send: bounded in
// messages per sender and in bytes overall, bodies kept as UTF-8 (a quarter
// of wide text); what goes past is dropped oldest first (the history store
// keeps every message).
#pragma once

#include "message/records.h"

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace chat {

// UI thread only.
class CHeldMessages {
public:
    static constexpr size_t kMaxPerSender = 200;
    // Room for four of the largest messages a frame can carry.
    static constexpr size_t kMaxBytes = 64u * 1024u * 1024u;

    // Adds records after those already held for the key.
    void Hold(const std::wstring& account, const std::wstring& sender, std::vector<ChatMessageRecord> records);
    // The same for one record, copied: its body only as UTF-8.
    void HoldCopy(const std::wstring& account, const std::wstring& sender, const ChatMessageRecord& record);
    // The records held for the key, oldest first, and forgets them.
    std::vector<ChatMessageRecord> Take(const std::wstring& account, const std::wstring& sender);
    // How many records are held for the key.
    size_t Count(const std::wstring& account, const std::wstring& sender) const;
    size_t Bytes() const { return m_bytes; }
    size_t Senders() const { return m_held.size(); }
    void Clear();

private:
    // One sender's records, oldest first, and its place in m_order. Thousands
    // of senders may be held at once, so each costs one map node, one vector
    // and one list node pointing at the map's own key, no copies of it.
    // A record whose body is kept as UTF-8 in `body` (its own is empty).
    struct Compact {
        ChatMessageRecord record;
        std::string body;
    };
    struct Held {
        std::vector<Compact> records;
        std::list<const std::wstring*>::iterator order;
    };

    static size_t SizeOf(const Compact& held);
    void Add(const std::wstring& account, const std::wstring& sender, std::vector<Compact> records);
    void Erase(std::map<std::wstring, Held>::iterator it);
    void DropOldest();

    std::map<std::wstring, Held> m_held;     // key: account + '\n' + sender
    std::list<const std::wstring*> m_order;  // keys of m_held, longest held first
    size_t m_bytes = 0;
};

// The program's one store.
CHeldMessages& HeldMessages();

} // namespace chat
