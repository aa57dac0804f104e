// Unread chat messages not shown yet: those of a hidden chat window the user
// has not seen, which shows them when it is first shown, and those of
// senders whose hidden window the pool took back to make room, kept until a
// window of the same account and sender is handed out again. The one place
// for them in the whole client, however many peers send: bounded in
// messages per sender and, with every other holder of unseen peer content,
// by one byte budget for the whole client (bodies kept as UTF-8, a quarter
// of wide text). What passes the budget is taken from the sender that holds
// the most, oldest first, so no sender can push out another's smaller share;
// what was left out of a sender's messages is noted for its window to say
// (the history store keeps every message).
#pragma once

#include "message/records.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace chat {

class CHeldBudget;

// One kind of holder of unseen peer content under the budget below: it
// counts against the budget it is given (none: a budget of the default
// bound of its own) from its making to its end.
class CHeldHolder {
public:
    virtual ~CHeldHolder();
    CHeldHolder(const CHeldHolder&) = delete;
    CHeldHolder& operator=(const CHeldHolder&) = delete;
    // The bytes the holder's largest share holds (0: nothing to give up).
    virtual size_t LargestShare() const = 0;
    // Gives up the oldest of that share, releasing its bytes from the
    // budget; at least one byte when LargestShare() was above 0.
    virtual void ShedLargest() = 0;

protected:
    explicit CHeldHolder(CHeldBudget* budget);

private:
    // Made before m_budget, which may refer to it.
    std::unique_ptr<CHeldBudget> m_ownBudget;

protected:
    CHeldBudget& m_budget;
};

// The byte budget all holders of unseen peer content count against, for the
// whole client. When the total passes the bound, the share that holds the
// most, of whichever holder, gives up its oldest until the total fits.
// UI thread only.
class CHeldBudget {
public:
    // Room for four of the largest messages a frame can carry.
    static constexpr size_t kMaxBytes = 64u * 1024u * 1024u;

    explicit CHeldBudget(size_t maxBytes = kMaxBytes) : m_max(maxBytes) {}
    CHeldBudget(const CHeldBudget&) = delete;
    CHeldBudget& operator=(const CHeldBudget&) = delete;

    void Attach(CHeldHolder& holder) { m_holders.insert(&holder); }
    void Detach(CHeldHolder& holder) { m_holders.erase(&holder); }
    void Charge(size_t bytes) { m_bytes += bytes; }
    void Release(size_t bytes) { m_bytes -= bytes < m_bytes ? bytes : m_bytes; }
    // Brings the total within the bound, the largest share first.
    void Settle();
    size_t Bytes() const { return m_bytes; }
    size_t Max() const { return m_max; }

private:
    size_t m_max;
    size_t m_bytes = 0;
    std::set<CHeldHolder*> m_holders;
};

// The program's one budget.
CHeldBudget& HeldBudget();

// UI thread only.
class CHeldMessages : public CHeldHolder {
public:
    static constexpr size_t kMaxPerSender = 200;
    static constexpr size_t kMaxBytes = CHeldBudget::kMaxBytes;

    // What the store left out of one sender's messages before those it
    // still holds: how many, their UTF-8 bytes and when the first and last
    // of them arrived (seconds since the epoch, 0: not known).
    struct LeftOut {
        size_t messages = 0;
        size_t bytes = 0;
        int64_t firstArrived = 0;
        int64_t lastArrived = 0;
    };
    // The oldest records held for a sender, and what was left out before them.
    struct Batch {
        LeftOut leftOut;
        std::vector<ChatMessageRecord> records;
        // Per record: its body as UTF-8 where it was handed on so (the
        // record's own body is then empty), else empty.
        std::vector<std::string> utf8Bodies;
    };

    // Counts against `budget` (null: a budget of the default bound of its own).
    explicit CHeldMessages(CHeldBudget* budget = nullptr);
    ~CHeldMessages() override;

    // Adds records after those already held for the key (a record's body
    // that came as UTF-8 is kept as it is).
    void Hold(const std::wstring& account, const std::wstring& sender, std::vector<ChatMessageRecord> records);
    // The same for one record, copied: its body only as UTF-8 (`utf8Body`
    // when not empty, as it came, else the record's own narrowed);
    // `arrived`, when not 0, instead of the record's own.
    void HoldCopy(const std::wstring& account, const std::wstring& sender, const ChatMessageRecord& record,
                  int64_t arrived = 0, std::string utf8Body = {});
    // The records held for the key, oldest first, and forgets them and what
    // was left out.
    std::vector<ChatMessageRecord> Take(const std::wstring& account, const std::wstring& sender);
    // The oldest records held for the key, at least one and no more than
    // about `maxBodyBytes` of UTF-8 bodies after the first, with what was
    // left out before them; the rest stays held.
    // Bodies of at least `utf8From` bytes stay UTF-8, in the batch's
    // utf8Bodies: a body of megabytes is not converted at once.
    Batch TakeSome(const std::wstring& account, const std::wstring& sender, size_t maxBodyBytes,
                   size_t utf8From = static_cast<size_t>(-1));
    // How many records are held for the key.
    size_t Count(const std::wstring& account, const std::wstring& sender) const;
    // Whether anything, records or a note of what was left out, waits for the key.
    bool Waiting(const std::wstring& account, const std::wstring& sender) const;
    // What this store holds, counted as the budget counts it.
    size_t Bytes() const { return m_bytes; }
    size_t Senders() const { return m_held.size(); }
    void Clear();

    size_t LargestShare() const override;
    void ShedLargest() override;

private:
    // A record whose body is kept as UTF-8 in `body` (its own is empty).
    struct Compact {
        ChatMessageRecord record;
        std::string body;
    };
    // One sender's records, oldest first. Thousands of senders may be held
    // at once: each costs one map node, one vector and one node of the
    // by-size index, all counted in its bytes.
    struct Held {
        std::vector<Compact> records;
        size_t bytes = 0; // records and the sender's own cost
        LeftOut leftOut;
    };
    using Map = std::map<std::wstring, Held>;

    static size_t SizeOf(const Compact& held);
    static size_t SenderCost(const std::wstring& key);
    void Add(const std::wstring& account, const std::wstring& sender, std::vector<Compact> records);
    // Notes the oldest record of the sender as left out and forgets it.
    void LeaveOutOldest(Map::iterator it);
    void Resize(Map::iterator it, size_t bytes);
    void Erase(Map::iterator it);

    Map m_held;                                                // key: account + '\n' + sender
    std::set<std::pair<size_t, const std::wstring*>> m_bySize; // (bytes, key of m_held)
    size_t m_bytes = 0;
};

// The line a chat window shows where messages were left out: how many, how
// large, when they came and where they are kept.
std::wstring LeftOutNotice(const CHeldMessages::LeftOut& leftOut, std::time_t now);

// The program's one store, under HeldBudget().
CHeldMessages& HeldMessages();

// ---- Rooms: what a room window not yet shown holds ---------------------------
// A room's received messages and the lines of its events, in the order they
// came, each with the moment it came; held for a room window until it is
// first shown, under the same budget as chats (each room one share).
struct HeldRoomEntry {
    enum class Kind { Message, Line, Notice };
    Kind kind = Kind::Message;
    RoomMessageRecord record; // Message: the record; Line, Notice: its text in body
    // Message, as TakeFirst hands it on: the body as UTF-8 instead of the
    // record's own (then empty), when it was that long.
    std::string utf8Body;
    int pictureId = 0;        // Notice: the picture before it
    std::time_t arrived = 0;
};

// UI thread only.
class CHeldRoomMessages : public CHeldHolder {
public:
    // Entries one room may hold, however small.
    static constexpr size_t kMaxPerRoom = 1000;

    // Counts against `budget` (null: a budget of the default bound of its own).
    explicit CHeldRoomMessages(CHeldBudget* budget = nullptr);
    ~CHeldRoomMessages() override;

    void Hold(const std::wstring& account, const std::wstring& room, HeldRoomEntry entry);
    // The room's oldest entry, forgotten here; false when none is held. A
    // message's body of at least `utf8From` bytes stays UTF-8, in the
    // entry's utf8Body: a body of megabytes is not converted at once.
    bool TakeFirst(const std::wstring& account, const std::wstring& room, HeldRoomEntry& entry,
                   size_t utf8From = static_cast<size_t>(-1));
    // How many of the room's entries were left out since the last call; forgets the count.
    size_t TakeLeftOut(const std::wstring& account, const std::wstring& room);
    size_t Count(const std::wstring& account, const std::wstring& room) const;
    // Whether entries or a count of left-out ones wait for the room.
    bool Waiting(const std::wstring& account, const std::wstring& room) const;
    // Forgets the room's entries and its count of left-out ones.
    void Forget(const std::wstring& account, const std::wstring& room);
    size_t Bytes() const { return m_bytes; }
    void Clear();

    size_t LargestShare() const override;
    void ShedLargest() override;

private:
    struct Compact {
        HeldRoomEntry entry;
        std::string body; // the record's body as UTF-8
    };
    struct Room {
        std::deque<Compact> entries;
        size_t bytes = 0;
        size_t leftOut = 0;
    };
    static size_t SizeOf(const Compact& held);
    void DropFirst(Room& room);

    std::map<std::wstring, Room> m_rooms; // key: account + '\n' + room
    size_t m_bytes = 0;
};

// The program's one store of rooms, under HeldBudget().
CHeldRoomMessages& HeldRoomMessages();
// ---- End of rooms -------------------------------------------------------------

} // namespace chat
