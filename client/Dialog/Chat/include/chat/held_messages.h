// Unread chat messages of senders whose hidden chat window the pool took
// back to make room: kept here until a window of the same account and sender
// is handed out again, which shows them. Bounded in messages per sender and
// in bytes overall; what goes past is dropped oldest first (the history
// store keeps every message).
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
    static constexpr size_t kMaxBytes = 16u * 1024u * 1024u;

    // Adds records after those already held for the key.
    void Hold(const std::wstring& account, const std::wstring& sender, std::vector<ChatMessageRecord> records);
    // The records held for the key, oldest first, and forgets them.
    std::vector<ChatMessageRecord> Take(const std::wstring& account, const std::wstring& sender);
    size_t Bytes() const { return m_bytes; }
    size_t Senders() const { return m_held.size(); }
    void Clear();

private:
    // One sender's records, oldest first, and its place in m_order. Thousands
    // of senders may be held at once, so each costs one map node, one vector
    // and one list node pointing at the map's own key, no copies of it.
    struct Held {
        std::vector<ChatMessageRecord> records;
        std::list<const std::wstring*>::iterator order;
    };

    static size_t SizeOf(const ChatMessageRecord& record);
    void Erase(std::map<std::wstring, Held>::iterator it);
    void DropOldest();

    std::map<std::wstring, Held> m_held;     // key: account + '\n' + sender
    std::list<const std::wstring*> m_order;  // keys of m_held, longest held first
    size_t m_bytes = 0;
};

// The program's one store.
CHeldMessages& HeldMessages();

} // namespace chat
