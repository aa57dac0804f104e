// Unread chat messages not shown yet: those of a hidden chat window the user
// has not seen, which shows them when it is first shown, and those of
// senders whose hidden window the pool took back to make room, kept until a
// window of the same account and sender is handed out again. The one place
// for them in the whole client, however many peers send: bounded in
// messages per sender and in bytes overall, bodies kept as UTF-8 (a quarter
// of wide text); what goes past is taken from the holder holding the most,
// oldest first (the history store keeps every message). Rooms not yet shown
// hold theirs here too (below).
#pragma once

#include "message/records.h"

#include <cstddef>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace chat {

// ---- Rooms: what a room window not yet shown holds ---------------------------
// A room's received messages and the lines of its events, in the order they
// came, each with the moment it came; held for a room window until it is
// first shown, in the same store and under the same bound as chats.
struct HeldRoomEntry {
    enum class Kind { Message, Line, Notice };
    Kind kind = Kind::Message;
    RoomMessageRecord record; // Message: the record; Line, Notice: its text in body
    int pictureId = 0;        // Notice: the picture before it
    std::time_t arrived = 0;
};
// ---- End of rooms -------------------------------------------------------------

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

    // ---- Rooms ----------------------------------------------------------------
    // Rooms count in Bytes() with the chats. Past the bound, the oldest entry
    // of whichever holder (a chat sender or a room) holds the most bytes goes
    // first, so no room or sender can empty another's; a room counts what
    // it lost, and its window says so (the history store has the messages).
    static constexpr size_t kMaxPerRoom = 1000;
    void HoldRoom(const std::wstring& account, const std::wstring& room, HeldRoomEntry entry);
    // The room's oldest entry, forgotten here; false when none is held.
    bool TakeRoomFirst(const std::wstring& account, const std::wstring& room, HeldRoomEntry& entry);
    // How many entries of the room were left out since the last call, and forgets the count.
    size_t TakeRoomDropped(const std::wstring& account, const std::wstring& room);
    // Entries held for the room, and whether any were left out.
    size_t RoomCount(const std::wstring& account, const std::wstring& room) const;
    bool RoomHolds(const std::wstring& account, const std::wstring& room) const;
    // Forgets the room's entries and its count of left-out ones.
    void ForgetRoom(const std::wstring& account, const std::wstring& room);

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

    // One room's entries, bodies as UTF-8 like the chats'.
    struct RoomCompact {
        HeldRoomEntry entry;
        std::string body;
    };
    struct HeldRoom {
        std::deque<RoomCompact> entries;
        size_t bytes = 0;
        size_t dropped = 0;
    };
    static size_t SizeOf(const RoomCompact& held);
    // Drops one entry from the largest holder; false when nothing is held.
    bool DropFromLargest();
    void DropRoomFirst(HeldRoom& room);
    std::map<std::wstring, HeldRoom> m_rooms; // key: account + '\n' + room
    // ---- End of rooms ---------------------------------------------------------

    static size_t SizeOf(const Compact& held);
    void Add(const std::wstring& account, const std::wstring& sender, std::vector<Compact> records);
    void Erase(std::map<std::wstring, Held>::iterator it);

    std::map<std::wstring, Held> m_held;     // key: account + '\n' + sender
    std::list<const std::wstring*> m_order;  // keys of m_held, longest held first
    size_t m_bytes = 0;
};

// The program's one store.
CHeldMessages& HeldMessages();

} // namespace chat
