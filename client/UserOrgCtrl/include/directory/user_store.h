// The in-memory directory of users and groups that every contact view and
// dialog stands on: a tree of groups, and per group four member maps (one
// per presence status) from uid to entry. The organisation manager and the
// friend-list model each own one.
//
// Thread-safe: every public operation of CUserStore holds the store's one
// recursive lock. Records are owned by the store; lookups hand out borrowed
// pointers, which only the UI thread may keep and read (entries and groups
// are freed only by DeleteGroup, RemoveUser and the destructor, which the
// owners call on the UI thread). Other threads use the copy-out lookups.
// Entry texts are changed only on the UI thread and under Lock().
#pragma once

#include "platform/text.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// Status numbers shared by the whole directory and the presence names.
enum UserStatus : int32_t { kStatusOffline = 0, kStatusOnline = 1, kStatusBusy = 2, kStatusAway = 3 };

// The presence names: "unavailable" 0, "available" 1, "dnd" 2, "away" 3;
// any other name reads as 0. One function serves the organisation and the
// friend list alike, rather than a table of the names filled in each.
int PresenceStatusOf(std::wstring_view name);

// Text that copies share instead of each holding its own: the entries of
// one group hold its id once between them. A text is never changed in
// place, only replaced, so a copy on another thread stays whole. One
// pointer wide, null when empty, so an entry pays little for a text most
// entries never get (a mood, a friend's avatar).
class SharedText {
public:
    SharedText() = default;
    SharedText(std::wstring_view text) : m_text(text.empty() ? nullptr : new Block(text)) {}
    SharedText(const std::wstring& text) : SharedText(std::wstring_view(text)) {}
    SharedText(const wchar_t* text) : SharedText(std::wstring_view(text)) {}
    SharedText(const SharedText& other) noexcept : m_text(other.m_text)
    {
        if (m_text)
            m_text->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    // By value: a copy, a move or a new text replaces this one whole.
    SharedText& operator=(SharedText other) noexcept
    {
        std::swap(m_text, other.m_text);
        return *this;
    }
    ~SharedText() { clear(); }

    const std::wstring& str() const { return m_text ? m_text->text : Empty(); }
    operator const std::wstring&() const { return str(); }
    bool empty() const { return !m_text; }
    size_t size() const { return str().size(); }
    const wchar_t* c_str() const { return str().c_str(); }
    void clear() noexcept
    {
        if (m_text && m_text->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete m_text;
        m_text = nullptr;
    }
    // Copies made in a batch (the entries of one group): Hold(n) counts n
    // copies to come with one atomic step instead of one each, HeldCopy()
    // makes one of them without touching the count, and Unhold(k) gives back
    // the k that were not made. The count never falls below the copies that
    // exist, so other threads may make and drop copies meanwhile. This text
    // must stay held until the batch ends.
    void Hold(size_t n) const noexcept
    {
        if (m_text && n)
            m_text->refs.fetch_add(n, std::memory_order_relaxed);
    }
    SharedText HeldCopy() const noexcept
    {
        SharedText copy;
        copy.m_text = m_text;
        return copy;
    }
    void Unhold(size_t n) const noexcept
    {
        if (m_text && n)
            m_text->refs.fetch_sub(n, std::memory_order_acq_rel);
    }
    template <typename Text>
        requires std::is_convertible_v<const Text&, std::wstring_view>
    friend bool operator==(const SharedText& a, const Text& b)
    {
        return std::wstring_view(a.str()) == std::wstring_view(b);
    }
    friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }

private:
    struct Block {
        explicit Block(std::wstring_view text) : text(text) {}
        std::atomic<size_t> refs{1};
        const std::wstring text;
    };
    static const std::wstring& Empty()
    {
        static const std::wstring empty;
        return empty;
    }
    Block* m_text = nullptr;
};

class UidArena;

// A uid text an arena keeps in one of its blocks, counted there, for one
// entry to adopt (UidText::Adopt).
struct KeptUid {
    const wchar_t* data = nullptr;
    uint32_t size = 0;
    void* block = nullptr;
};

// An entry's uid. The entries of an organisation load keep their uids side
// by side in blocks of their store (UidArena) instead of one allocation
// each; any other uid (an entry added alone, a copy, a friend-list entry)
// owns its text. A copy always owns its text, and so does a uid moved out of
// a block, so a text in a block is held only by its entry in the store and
// goes with it. The text is followed by a 0 (c_str()); it is never changed
// in place, only replaced.
class UidText {
public:
    UidText() = default;
    UidText(std::wstring_view text) { Assign(text); }
    UidText(const std::wstring& text) : UidText(std::wstring_view(text)) {}
    UidText(const wchar_t* text) : UidText(std::wstring_view(text)) {}
    UidText(const UidText& other) : UidText(other.view()) {}
    UidText(UidText&& other) noexcept { Take(other); }
    ~UidText() { Release(); }
    UidText& operator=(const UidText& other)
    {
        if (this != &other)
            Assign(other.view());
        return *this;
    }
    UidText& operator=(UidText&& other) noexcept
    {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }
    UidText& operator=(std::wstring_view text) { return Assign(text); }
    UidText& operator=(const std::wstring& text) { return Assign(text); }
    UidText& operator=(const wchar_t* text) { return Assign(text); }

    std::wstring_view view() const { return {m_data, m_size}; }
    operator std::wstring_view() const { return view(); }
    // A copy for the many callers that keep or pass a std::wstring.
    operator std::wstring() const { return str(); }
    std::wstring str() const { return std::wstring(view()); }
    const wchar_t* c_str() const { return m_data; }
    const wchar_t* data() const { return m_data; }
    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }
    size_t length() const { return m_size; }
    void clear() { Release(); }
    // Holds a text the arena kept, in place of its own; only the store's
    // entries adopt (each kept text once).
    void Adopt(KeptUid kept) noexcept
    {
        Release();
        m_data = kept.data;
        m_size = kept.size;
        m_kind = kInBlock;
        m_block = kept.block;
    }
    template <typename Text>
        requires std::is_convertible_v<const Text&, std::wstring_view>
    friend bool operator==(const UidText& a, const Text& b)
    {
        return a.view() == std::wstring_view(b);
    }

private:
    friend class UidArena;
    enum Kind : uint32_t { kEmpty, kOwned, kInBlock };
    UidText& Assign(std::wstring_view text);
    void Take(UidText& other) noexcept;
    void Release() noexcept;
    const wchar_t* m_data = L"";
    uint32_t m_size = 0;
    Kind m_kind = kEmpty;
    void* m_block = nullptr;   // the arena's block of a text in one
};

// Blocks of uid texts for the entries one store makes in a batch. A block
// counts the texts its entries still hold and is freed when the last of
// them goes and the arena has moved on (or is gone), so removing members
// and loading again does not pile blocks up. No lock of its own: the
// store's lock guards it and every text in it.
class UidArena {
public:
    UidArena() = default;
    ~UidArena();
    UidArena(const UidArena&) = delete;
    UidArena& operator=(const UidArena&) = delete;

    // Room for `units` and a 0 at the end of the current block (a new block
    // when it lacks the room); null when a text that long does not fit a block.
    wchar_t* Room(size_t units);
    // Keeps the first `units` of the room Room() gave last, followed by a 0,
    // as the text of one entry, which adopts it. Room not kept is offered
    // again.
    KeptUid Keep(wchar_t* room, size_t units);

private:
    friend class UidText;
    struct Block {
        size_t texts = 0;     // texts of the block still held
        bool current = true;  // the arena still adds to it
    };
    // Small enough for the heap to serve from its own arena and reuse
    // (larger requests are mapped afresh, page by page, every time).
    static constexpr size_t kBlockBytes = size_t(64) << 10;
    static void Released(void* block) noexcept;
    void Retire() noexcept;
    Block* m_block = nullptr;
    wchar_t* m_next = nullptr;   // unused room of the current block
    wchar_t* m_end = nullptr;
};

// One user in one group. Status is read by the UI thread while a reply
// thread moves the entry, so it is atomic; the texts follow the store's rule.
// An entry keeps no picture of its own: nothing in the directory would set
// one, and the views draw a user's picture from `avatar` and `male`.
struct UserEntry {
    UidText uid;
    SharedText groupId;      // shared by the entries of one group
    std::wstring nickname;   // organisation "nickname", friend-list "name", or a presence's vCard name
    std::wstring realName;   // organisation "name", friend-list "realname"
    SharedText mood;         // rarely set: one pointer while empty
    SharedText avatar;       // avatar name of a friend; rarely set elsewhere
    std::atomic<int32_t> status{kStatusOffline};
    uint8_t male = 0;        // 1 male, 0 female or unknown
    int32_t awayTime = 0;
    int32_t order = 0;       // position inside a friend group; 0 elsewhere

    UserEntry() = default;
    UserEntry(const UserEntry& other) { *this = other; }
    UserEntry(UserEntry&& other) noexcept { *this = std::move(other); }
    UserEntry& operator=(const UserEntry& other);
    UserEntry& operator=(UserEntry&& other) noexcept;
};

// One group. The counts are written by reply threads and read by the UI, so
// they are atomic; the texts follow the store's rule.
struct GroupInfo {
    std::wstring id;
    std::wstring name;
    int32_t pos = 0;
    std::atomic<int32_t> userTotal{0};  // entries of this group and all below, kept by AddUser/RemoveUser
    std::atomic<int32_t> online{0};     // online count shown for the group
    int32_t system = 0;                 // 1 for the friend list's system group

    GroupInfo() = default;
    GroupInfo(const GroupInfo& other) { *this = other; }
    GroupInfo& operator=(const GroupInfo& other);
};

// The item data of every row of the friend and organisation trees. The
// records belong to the store, not to the row.
struct RosterItemData {
    enum Flags : uint32_t { kGroup = 1, kUser = 2, kHover = 4, kFreed = 8 };
    uint32_t flags = 0;
    GroupInfo* group = nullptr;   // group rows
    UserEntry* user = nullptr;    // user rows
};

// Blocks of one size carved from chunks of many, for the member sets of
// one store and the nodes of a group tree: a load of 100,000 members (or a
// search matching them all) takes a few hundred chunks instead of 100,000
// allocations, and a freed block is kept for the next one. A
// request of another size goes to the heap. The chunks are freed with the
// pool, so every set that draws on it must go first. No lock of its own:
// the store's lock guards it.
class NodePool {
public:
    NodePool() = default;
    ~NodePool();
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    void* Allocate(size_t bytes);
    void Deallocate(void* block, size_t bytes);
    // Frees every chunk at once; every block must have been given back.
    void Release();

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    struct FreeChunk {
        void operator()(void* chunk) const noexcept;
    };
    // Chunks double from a few blocks (a friend list holds few members) up
    // to about kLargestChunk bytes, which the heap serves from its own
    // arena (larger requests are mapped afresh, page by page, every time).
    static constexpr size_t kFirstChunkBlocks = 16;
    static constexpr size_t kLargestChunk = size_t(64) << 10;
    static size_t Rounded(size_t bytes) { return (bytes + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1); }
    void AddChunk();
    size_t m_blockSize = 0;    // set by the first request
    size_t m_chunkBlocks = kFirstChunkBlocks;
    FreeBlock* m_free = nullptr;
    char* m_next = nullptr;    // unused room of the newest chunk
    char* m_end = nullptr;
    std::vector<std::unique_ptr<void, FreeChunk>> m_chunks;
};

// A node of a GroupTree. Children keep insertion order.
struct GroupNode {
    enum Kind : int32_t { kGroup = 0, kUser = 1 };
    int32_t kind = kGroup;
    GroupInfo* group = nullptr;    // kind 0; null for a root
    UserEntry* user = nullptr;     // kind 1 (search-result trees only)
    GroupNode* parent = nullptr;
    GroupNode* prevSibling = nullptr;
    GroupNode* nextSibling = nullptr;
    GroupNode* firstChild = nullptr;
    GroupNode* lastChild = nullptr;  // for appending in constant time
};

// A tree of GroupNodes. The store's tree owns its GroupInfo records; a
// search-result tree borrows the store's records. Every walk is iterative,
// so a tree of any depth never exhausts the stack. Not locked: the owner locks.
// Finding a group by id (FindGroup) and by name (FindGroupsByName) are the
// tree's and the store's own operations rather than callbacks set before
// each search, and whether a tree frees its records is fixed by whose they
// are; no lock of its own is kept, since none would ever be taken.
class GroupTree {
public:
    explicit GroupTree(bool ownsData) : m_ownsData(ownsData) {}
    ~GroupTree() { Destroy(); }
    GroupTree(const GroupTree&) = delete;
    GroupTree& operator=(const GroupTree&) = delete;

    GroupNode* root() const { return m_root; }
    // Makes a root (no data), replacing and freeing any earlier tree.
    GroupNode* CreateRoot();
    // Appends a new group node (or a user node) as the last child of `parent`
    // (of the root when null; a root is made when there is none).
    GroupNode* AddChild(GroupNode* parent, GroupInfo* data);
    GroupNode* AddUserChild(GroupNode* parent, UserEntry* data);
    // Pre-order from `start` (the root when null): the first node the
    // predicate accepts, or null.
    GroupNode* FindFrom(const std::function<bool(const GroupNode&)>& accept, GroupNode* start = nullptr) const;
    // Pre-order: every node the predicate accepts, appended; the vector's size.
    int CollectMatches(const std::function<bool(const GroupNode&)>& accept, std::vector<GroupNode*>& out,
                       GroupNode* start = nullptr) const;
    // Nodes below `node` (not itself) of `kind`, or all of them for -1.
    int CountKind(const GroupNode* node, int kind) const;
    // Unlinks the node and frees it with its whole subtree.
    void RemoveNode(GroupNode* node);
    // Frees the whole tree; root() becomes null.
    void Destroy();

private:
    void FreeSubtree(GroupNode* node);   // the node and everything below it
    GroupNode* NewNode();
    bool m_ownsData;
    GroupNode* m_root = nullptr;
    // The nodes' room: a search's tree of 100,000 users is made and freed
    // in chunks; the chunks go when the whole tree does.
    NodePool m_nodes;
};

// UTF-16 code-unit order over any text form (a prefix first).
struct Utf16ViewLess {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const { return platform::CompareUtf16(a, b) < 0; }
};

// A set's allocator over a store's NodePool. Sets of one store compare equal,
// so a node extracted from one goes into another.
template <typename T>
struct PoolAllocator {
    using value_type = T;
    NodePool* pool;

    explicit PoolAllocator(NodePool* owner) noexcept : pool(owner) {}
    template <typename U>
    PoolAllocator(const PoolAllocator<U>& other) noexcept : pool(other.pool)
    {
    }
    T* allocate(size_t n)
    {
        if (n == 1)
            return static_cast<T*>(pool->Allocate(sizeof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (n == 1)
            pool->Deallocate(p, sizeof(T));
        else
            std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    friend bool operator==(const PoolAllocator& a, const PoolAllocator<U>& b) noexcept
    {
        return a.pool == b.pool;
    }
};

// The members of one group with one status, in UTF-16 uid order. Each
// entry lives in its own set node, drawn from the store's pool, and moving
// it to another status's set (extract, insert) keeps its address.
// The entry's uid is the key: it never changes while the entry is stored.
// No lock of its own: the owner's lock guards it.
struct MemberMap {
    struct Slot {
        // A new offline entry of the group with a uid of its own.
        Slot(std::wstring_view uid, SharedText groupId, uint8_t male)
        {
            entry.uid = uid;
            entry.groupId = std::move(groupId);
            entry.male = male;
        }
        // A new offline entry of the group whose uid is kept in the store's arena.
        Slot(KeptUid uid, SharedText groupId, uint8_t male)
        {
            entry.uid.Adopt(uid);
            entry.groupId = std::move(groupId);
            entry.male = male;
        }
        mutable UserEntry entry;   // all but the uid may change in place
    };
    struct Less {
        using is_transparent = void;
        static std::wstring_view UidOf(const Slot& slot) { return slot.entry.uid; }
        static std::wstring_view UidOf(std::wstring_view uid) { return uid; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            return platform::CompareUtf16(UidOf(a), UidOf(b)) < 0;
        }
    };
    explicit MemberMap(NodePool& pool) : items(Less{}, PoolAllocator<Slot>(&pool)) {}
    std::set<Slot, Less, PoolAllocator<Slot>> items;

    UserEntry* Find(std::wstring_view uid) const
    {
        auto it = items.find(uid);
        return it == items.end() ? nullptr : &it->entry;
    }
    size_t size() const { return items.size(); }
};
// The members of one group, one map per status (offline, online, busy,
// away), kept together so that one probe of the group's id finds all four.
struct GroupMembers {
    explicit GroupMembers(NodePool& pool) : byStatus{MemberMap(pool), MemberMap(pool), MemberMap(pool), MemberMap(pool)} {}
    MemberMap byStatus[4];
};

// What a store keeps under one group id: its tree nodes and its members.
struct GroupRecord {
    std::vector<GroupNode*> nodes;          // in the order they were added
    std::optional<GroupMembers> members;    // made with the first node of the id that had a name
};

// The entries of one uid: most uids have one, held without a vector.
struct UidEntries {
    UserEntry* one = nullptr;
    std::unique_ptr<std::vector<UserEntry*>> more;
    template <typename F>
    void ForEach(F f) const
    {
        if (one)
            f(one);
        if (more)
            for (UserEntry* entry : *more)
                f(entry);
    }
    // The entry added last, while none was removed.
    UserEntry* Last() const { return more && !more->empty() ? more->back() : one; }
};

// uid → the entries added under it (the key is the first entry's uid). An
// open-addressing table (linear probing, a power of two of slots, at most
// three quarters full) of 8-byte slots over a dense array of the uids: 100,000
// users fill it without an allocation per uid, the slots of 100,000 uids
// take 2 MB, and a lookup touches one or two adjacent slots and then its one
// record instead of a chain of nodes. Not locked: the owner locks.
class UidIndex {
public:
    const UidEntries* Find(std::wstring_view uid) const { return Find(uid, HashOf(uid)); }
    // Looks up `count` uids in order, as a document holds them: uid(i)
    // gives the i-th uid, 0-terminated UTF-8; found(i, entries) is told its
    // entries (null when unknown). An ASCII uid (as ids are) is hashed and
    // compared as it stands, without being widened first; any other is
    // decoded. The slots and records of the uids a few places ahead are
    // fetched into the cache while the current one is compared, so a large
    // batch does not wait on memory once per uid.
    template <typename Uid, typename Found>
    void FindEachUtf8(size_t count, Uid uid, Found found) const;
    void Add(UserEntry* entry) { Add(entry, entry->uid, HashOf(entry->uid)); }
    // Add for many entries in order, with the same fetching ahead.
    void AddEach(const std::vector<UserEntry*>& entries);
    // An entry to add with its uid's text and hash, taken while the entry
    // is made: adding a large batch later then reads neither the entries
    // nor their texts again, only the index.
    struct Pending {
        UserEntry* entry = nullptr;
        const wchar_t* uid = nullptr;   // the entry's uid.c_str()
        uint32_t size = 0;
        size_t hash = 0;
    };
    static Pending PendingOf(UserEntry* entry)
    {
        return {entry, entry->uid.c_str(), static_cast<uint32_t>(entry->uid.size()), HashOf(entry->uid)};
    }
    void AddEach(std::span<const Pending> pending);
    void Remove(UserEntry* entry);
    // The uids held.
    size_t Size() const { return m_records.size(); }
    void Reserve(size_t count);
    // Forgets every uid. The room stays, so an owner that fills the index
    // again and again (a search's matches) does not fault its pages in again.
    void Clear();
    // Forgets every uid and frees the room.
    void Release();

private:
    struct Record {
        size_t hash = 0;
        const wchar_t* key = nullptr;   // entries.one's uid
        UidEntries entries;
    };
    // A slot: 0 empty, else the hash's upper 32 bits above the record's
    // place + 1, so a probe compares texts only when those bits agree.
    static uint64_t SlotOf(size_t hash, size_t record)
    {
        return (uint64_t(hash) >> 32 << 32) | uint64_t(record + 1);
    }
    static size_t RecordOf(uint64_t slot) { return size_t(slot & 0xffffffffu) - 1; }
    static bool TagMatches(uint64_t slot, size_t hash) { return (slot >> 32) == (uint64_t(hash) >> 32); }
    bool Holds(const Record& record, std::wstring_view uid) const
    {
        return std::wmemcmp(record.key, uid.data(), uid.size()) == 0 && record.key[uid.size()] == L'\0';
    }
    size_t Home(size_t hash) const { return hash & (m_slots.size() - 1); }
    // Computed in line: a large load hashes every uid. Two lanes take 8
    // bytes each in turn, so the multiplications of a long uid overlap; each
    // step is one-to-one, so uids of one length that differ in one place
    // never collide. The lanes and the length are then mixed (the 64-bit
    // finaliser of MurmurHash3), so that the low bits (the home slot) and the
    // high bits (the tag) both depend on every unit.
    static size_t HashOf(std::wstring_view uid)
    {
        constexpr uint64_t kA = 0x9E3779B97F4A7C15ull, kB = 0xC2B2AE3D27D4EB4Full;
        const auto* p = reinterpret_cast<const unsigned char*>(uid.data());
        size_t bytes = uid.size() * sizeof(wchar_t);
        uint64_t a = 0x243F6A8885A308D3ull, b = 0x13198A2E03707344ull;
        for (; bytes >= 16; p += 16, bytes -= 16) {
            uint64_t w0, w1;
            std::memcpy(&w0, p, 8);
            std::memcpy(&w1, p + 8, 8);
            a = (a ^ w0) * kA;
            b = (b ^ w1) * kB;
        }
        if (bytes >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            a = (a ^ w) * kB;
            p += 8;
            bytes -= 8;
        }
        if (bytes >= 4) {
            uint32_t w;
            std::memcpy(&w, p, 4);
            b = (b ^ w) * kA;
            p += 4;
            bytes -= 4;
        }
        for (; bytes > 0; ++p, --bytes)
            b = (b ^ *p) * kA;
        return Mixed(a, b, uid.size());
    }
    const UidEntries* Find(std::wstring_view uid, size_t hash) const;
    // A UTF-8 uid made ready for a lookup: its hash, and its bytes when
    // they are ASCII, else its decoded text.
    struct Utf8Key {
        const char* bytes = nullptr;
        size_t size = 0;
        bool ascii = true;
        size_t hash = 0;
        std::wstring wide;   // a uid beyond ASCII, decoded
    };
    static void PrepareUtf8(Utf8Key& key, const char* text)
    {
        // One pass finds the end, notes any byte beyond ASCII and hashes
        // the text as HashOf hashes it widened: a wide unit of an ASCII
        // byte is that byte and three zero bytes, so each 8-byte word
        // HashOf reads is two bytes of the text, one in each half. A text
        // beyond ASCII is then decoded and hashed anew.
        static_assert(sizeof(wchar_t) == 4 && std::endian::native == std::endian::little,
                      "the words are those of 4-byte little-endian wide units");
        constexpr uint64_t kA = 0x9E3779B97F4A7C15ull, kB = 0xC2B2AE3D27D4EB4Full;
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        uint64_t a = 0x243F6A8885A308D3ull, b = 0x13198A2E03707344ull;
        unsigned high = 0;
        size_t size = 0;
        for (;;) {
            const uint64_t c0 = p[size];
            if (!c0)
                break;
            const uint64_t c1 = p[size + 1];
            if (!c1) {
                high |= c0;
                b = (b ^ c0) * kA;
                size += 1;
                break;
            }
            const uint64_t c2 = p[size + 2];
            if (!c2) {
                high |= c0 | c1;
                a = (a ^ (c0 | c1 << 32)) * kB;
                size += 2;
                break;
            }
            const uint64_t c3 = p[size + 3];
            if (!c3) {
                high |= c0 | c1 | c2;
                a = (a ^ (c0 | c1 << 32)) * kB;
                b = (b ^ c2) * kA;
                size += 3;
                break;
            }
            high |= c0 | c1 | c2 | c3;
            a = (a ^ (c0 | c1 << 32)) * kA;
            b = (b ^ (c2 | c3 << 32)) * kB;
            size += 4;
        }
        key.bytes = text;
        key.size = size;
        key.ascii = high < 0x80;
        if (key.ascii) {
            key.hash = Mixed(a, b, size);
        } else {
            platform::AssignUTF82W(key.wide, std::string_view(text, size));
            key.hash = HashOf(key.wide);
        }
    }
    const UidEntries* Find(const Utf8Key& key) const;
    // The lanes and the length mixed into a hash (see HashOf).
    static size_t Mixed(uint64_t a, uint64_t b, size_t size)
    {
        constexpr uint64_t kA = 0x9E3779B97F4A7C15ull;
        uint64_t h = a ^ ((b << 31) | (b >> 33)) ^ (uint64_t(size) * kA);
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        return static_cast<size_t>(h);
    }
    // `uid`: the entry's uid, whose text a new record keeps as its key.
    void Add(UserEntry* entry, std::wstring_view uid, size_t hash);
    // Room for `count` more uids, so that no slot fetched ahead moves.
    void MakeRoom(size_t count);
    // Cache hints for a lookup to come: its home slot, then the record that
    // slot points at (read once the slot is at hand).
    void FetchSlot(size_t hash) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[Home(hash)]);
    }
    void FetchRecord(size_t hash) const
    {
        if (m_slots.empty())
            return;
        if (const uint64_t slot = m_slots[Home(hash)]; slot && RecordOf(slot) < m_records.size())
            __builtin_prefetch(&m_records[RecordOf(slot)]);
    }
    // Last, once the record is at hand: its key's text, compared next, and
    // the status of its entry, which a caller of a lookup reads next.
    void FetchTargets(size_t hash) const
    {
        if (m_slots.empty())
            return;
        const uint64_t slot = m_slots[Home(hash)];
        if (!slot || RecordOf(slot) >= m_records.size())
            return;
        const Record& record = m_records[RecordOf(slot)];
        if (record.hash != hash)
            return;
        __builtin_prefetch(record.key);
        __builtin_prefetch(&record.entries.one->status);
    }
    static constexpr size_t kAhead = 16;   // uids fetched ahead; a power of two
    // The slot that points at `record`.
    size_t SlotOfRecord(size_t record) const;
    void Grow(size_t slots);
    std::vector<uint64_t> m_slots;
    std::vector<Record> m_records;
};

template <typename Uid, typename Found>
void UidIndex::FindEachUtf8(size_t count, Uid uid, Found found) const
{
    // A ring of the next kAhead uids: each is read and its slot fetched
    // kAhead places ahead of its lookup, its record half-way there, and
    // what the record points at a quarter of the way.
    Utf8Key keys[kAhead];
    auto load = [&](size_t i) {
        Utf8Key& key = keys[i % kAhead];
        PrepareUtf8(key, uid(i));
        FetchSlot(key.hash);
    };
    for (size_t i = 0; i < count && i < kAhead; ++i)
        load(i);
    for (size_t i = 0; i < count; ++i) {
        if (i + kAhead / 2 < count)
            FetchRecord(keys[(i + kAhead / 2) % kAhead].hash);
        if (i + kAhead / 4 < count)
            FetchTargets(keys[(i + kAhead / 4) % kAhead].hash);
        found(i, Find(keys[i % kAhead]));
        if (i + kAhead < count)
            load(i + kAhead);
    }
}

class CUserStore {
public:
    CUserStore();
    ~CUserStore();
    CUserStore(const CUserStore&) = delete;
    CUserStore& operator=(const CUserStore&) = delete;

    // The store-wide lock (recursive), for owners that change entry texts.
    // Taking it retires the search index, since the holder may change them.
    std::unique_lock<std::recursive_mutex> Lock() const
    {
        std::unique_lock lock(m_lock);
        ++m_generation;
        return lock;
    }
    // The same lock for owners that only read several values together.
    std::unique_lock<std::recursive_mutex> ReadLock() const { return std::unique_lock(m_lock); }

    // ---- Groups ----
    // Adds a node of kind 0 under `parent` (the root when null) with a copy
    // of `info`; a new id with a name also gets its four member maps. An id
    // already known gets a second node but no second set of maps.
    GroupNode* AddGroup(const GroupInfo& info, GroupNode* parent = nullptr);
    // AddGroup for an id that has no node yet; null, and nothing added,
    // when it has one (one probe of the id instead of FindGroup, then AddGroup).
    GroupNode* AddNewGroup(const GroupInfo& info, GroupNode* parent = nullptr);
    // The first node in pre-order with this id; null when none.
    GroupNode* FindGroup(const std::wstring& id) const;
    GroupNode* Root() const;
    // Known group ids in UTF-16 order; their number.
    int GetGroupIds(std::vector<std::wstring>& ids) const;
    int GetChildGroups(std::vector<GroupNode*>& out, const GroupNode* node) const;
    // Pre-order: every group whose name contains `text`; the vector's size.
    int FindGroupsByName(const std::wstring& text, std::vector<GroupNode*>& out) const;
    // Frees the entries and member maps of the group and of every group below
    // it, forgets their ids and removes the group's node with its subtree.
    void DeleteGroup(const std::wstring& id);
    // Users of the group and all below, counted from the member maps; a group
    // without member maps gives the children's sum minus 1. -1 for a group
    // the tree does not know.
    int CountUsers(const std::wstring& id) const;
    // Counts the group's own users with status 1 to 3 and, when that differs
    // from its online count, adjusts the count along the path; the count.
    // -1 for an unknown group.
    int RefreshGroupOnline(const std::wstring& id);
    // Adds `delta` to the node's online count; each ancestor below the root
    // becomes the sum of its children's counts.
    void AdjustGroupOnline(GroupNode* node, int delta);
    // Sets a group's online count (server counts, logout); false when unknown.
    bool SetGroupOnline(const std::wstring& id, int online);

    // ---- Users ----
    // A new offline entry (uid, group id, real name copied) in the group;
    // null for a missing uid or group, an unknown group or a uid already in it.
    UserEntry* AddUser(const UserEntry& source, const std::wstring& groupId);
    // AddUser for many sources of one group under one lock; each new entry
    // also takes the source's nickname and gender. The sources' names are
    // moved into the entries. The number of entries made.
    int AddUsers(const std::wstring& groupId, std::vector<UserEntry>& sources);
    // A member as a structure reply gives it, its texts UTF-8.
    struct MemberText {
        std::string_view uid, realName, nickname;
        uint8_t male = 0;
    };
    // AddUsers for members read from a reply: each text is decoded straight
    // into its entry, the uids into the store's arena. The number made.
    int AddMembers(const std::wstring& groupId, std::span<const MemberText> members);
    // AddMembers for the departments of a whole organisation, one after the
    // other, as one change: the store's lock is held from the first to the
    // last, and the new entries go into the uid index together when the
    // load ends, the index sized once from their number rather than grown
    // department by department. Other threads see the store before or after
    // the load, never an entry the index lacks.
    class MemberLoad {
    public:
        explicit MemberLoad(CUserStore& store);
        // Ends a load that Finish did not end (an exception left it): what
        // was made is indexed as far as memory allows.
        ~MemberLoad();
        MemberLoad(const MemberLoad&) = delete;
        MemberLoad& operator=(const MemberLoad&) = delete;
        // AddMembers, the index left to the end of the load.
        int Add(const std::wstring& groupId, std::span<const MemberText> members);
        // Indexes the entries made and lets the lock go; once.
        void Finish();

    private:
        CUserStore& m_store;
        std::unique_lock<std::recursive_mutex> m_lock;
        std::vector<UidIndex::Pending> m_made;   // in the order made
    };
    void RemoveUser(const std::wstring& groupId, std::wstring_view uid);
    // The entry of the uid whose status comes first in mode order (offline,
    // online, busy, away) and, among those, whose group id sorts first.
    UserEntry* FindUser(std::wstring_view uid) const;
    // The same answer by walking every group of every status index (the
    // reference the uid index must agree with).
    UserEntry* FindUserByWalk(std::wstring_view uid) const;
    // Copy-out form for threads other than the UI thread.
    bool FindUser(std::wstring_view uid, UserEntry& copy) const;
    UserEntry* FindUserInGroup(const std::wstring& groupId, std::wstring_view uid) const;
    // Every entry of the uid, in group id order (any thread may count them;
    // only the UI thread may keep the pointers).
    int GetEntriesOf(std::wstring_view uid, std::vector<UserEntry*>& out) const;
    // Appends the group's entries of one status (mode 0-3), or all four in
    // mode order (-1), uids in UTF-16 order; the vector's size, 0 for an
    // unknown group or mode.
    int GetUsers(const std::wstring& groupId, int mode, std::vector<UserEntry*>& out) const;
    // The group's own entries with status 1 to 3 (what GetUsers gives for
    // those modes), counted without listing them; 0 for an unknown group.
    int CountOnlineEntries(const std::wstring& groupId) const;
    // Moves one entry of the uid to `status`, looking first in the index of
    // the new status; 0 moved, 1 already so, -1 nothing found or bad status.
    int SetUserStatus(int status, std::wstring_view uid);
    // SetUserStatus that also tells which entry it moved and the status that
    // entry had before (only when the result is 0); for an owner that keeps
    // online counts.
    int SetUserStatus(int status, std::wstring_view uid, UserEntry*& moved, int& before);
    int SetEntryStatus(UserEntry* entry, int status);
    // SetEntryStatus for many entries under one lock, in order (a later
    // change of the same entry wins); a null entry is passed over. The
    // number of entries moved.
    struct EntryStatus {
        UserEntry* entry = nullptr;
        int status = kStatusOffline;
    };
    int SetEntryStatuses(std::span<const EntryStatus> changes);
    int SetUserStatusInGroup(std::wstring_view uid, const std::wstring& groupId, int status);
    // Every entry of every group goes offline.
    void SetAllEntriesOffline();
    // Number of entries in the store.
    size_t EntryCount() const;

    // ---- Search ----
    // Builds in `result` (a borrowing tree) the part of the group tree that
    // holds users whose uid, real name or nickname contains `text` (lowered
    // A-Z first; stored texts matched as they are), and fills `found` with
    // uid → entry. 0, or -1 for a null text. No match: `result` has no root.
    // Under each node of `result` its groups come first, then its users.
    int Search(GroupTree& result, std::map<std::wstring, UserEntry*>& found, const wchar_t* text) const;
    // The same answer by walking the tree and the member maps (the reference
    // the search index must agree with).
    int SearchByWalk(GroupTree& result, std::map<std::wstring, UserEntry*>& found, const wchar_t* text) const;
    // The same search with the matching entries appended in the order the
    // walk visits them (a uid in several groups appears once per group),
    // for a caller that needs no uid map. `groupsFound`, when given, is
    // called when something matched, once the matches are known and
    // appended and before `result` is built, with the groups `result` will
    // hold in its order (depth first, a group before its children): a
    // caller can ask about them while the tree is made. The store's lock is
    // held during the call.
    using GroupsFound = std::function<void(const std::vector<const GroupInfo*>&)>;
    int Search(GroupTree& result, std::vector<UserEntry*>& matched, const wchar_t* text,
               const GroupsFound& groupsFound = {}) const;

private:
    // What AddUsers and AddMembers share: `uidOf(source, room)` gives the
    // source's uid, written into `room` when that is not null (room for
    // the size `roomFor(source)` gives); `fill(source, entry)` the rest.
    // The entries made are appended to `made` and are not yet in the uid
    // index; the lock is held.
    template <typename Sources, typename RoomFor, typename UidOf, typename Fill>
    int AddBatch(const std::wstring& groupId, Sources& sources, RoomFor roomFor, UidOf uidOf, Fill fill,
                 std::vector<UidIndex::Pending>& made);
    // AddBatch over members read from a reply.
    int AddMemberTexts(const std::wstring& groupId, std::span<const MemberText> members,
                       std::vector<UidIndex::Pending>& made);
    int MoveToStatus(UserEntry* entry, int status);
    // What AddGroup and AddNewGroup share; null when `onlyNew` and the id has a node.
    GroupNode* AddGroupNode(const GroupInfo& info, GroupNode* parent, bool onlyNew);
    void AddToTotals(GroupNode* node, int delta);
    MemberMap* Members(int status, const std::wstring& groupId) const;
    // The group's four member maps; null for an id without them.
    GroupMembers* MembersOf(const std::wstring& groupId) const;
    // The record of the id; null when none.
    GroupRecord* RecordOf(const std::wstring& groupId) const;
    // The first of the record's nodes in pre-order.
    GroupNode* FirstNode(const GroupRecord& record, const std::wstring& groupId) const;
    // The ids that have member maps, in UTF-16 order.
    std::vector<std::wstring> SortedGroupIds() const;

    mutable std::recursive_mutex m_lock;
    NodePool m_memberPool;                            // the member sets' nodes; outlives m_groups
    UidArena m_uids;                                  // the uids of entries added in batches
    // group id → its tree nodes and member maps: finding a group or its
    // members does not walk the tree, adding a group is one insert, and
    // adding a department's members one probe. Ids are put in order only
    // when asked for in order (GetGroupIds), which is rare.
    std::unordered_map<std::wstring, GroupRecord> m_groups;
    GroupTree m_tree{true};
    // uid → its entries, so presence for a large directory does not walk
    // every group; the answers equal the walk's.
    void AddToIndex(UserEntry* entry) { m_byUid.Add(entry); }
    void RemoveFromIndex(UserEntry* entry) { m_byUid.Remove(entry); }
    UidIndex m_byUid;
    size_t m_entryCount = 0;

    // What a search reads, laid out flat so that a search over a large
    // directory scans one text instead of chasing every member map: the
    // group nodes in pre-order; the entries by node in the order the tree
    // walk visits the nodes (post-order), each node's entries by uid,
    // descending; and their uid, real name and nickname, each followed by a
    // 0. Status is read from the entries at search time, so presence changes
    // keep the index; it is rebuilt on the first search after any other
    // change: adding or removing users or groups, and every Lock() (entry
    // texts change under it), move m_generation on.
    struct SearchIndex {
        struct Node {
            GroupNode* node = nullptr;
            int parent = -1;             // index in `nodes`; -1 for the root
            uint32_t first = 0, last = 0; // the node's own entries in `entries`
        };
        uint64_t generation = ~uint64_t{0};
        std::vector<Node> nodes;
        std::vector<UserEntry*> entries;
        std::vector<uint32_t> nodeOf;    // per entry: its node in `nodes`
        std::vector<uint32_t> textStart; // entries.size() + 1 offsets into `text`
        std::wstring text;
        // Made by the first search with many matches: entry indices by uid
        // (the result map's order), entry order among equals; per entry its
        // place there; per place 1 where a new uid starts.
        bool uidOrderMade = false;
        std::vector<uint32_t> byUid;
        std::vector<uint32_t> uidRank;
        std::vector<uint8_t> runStart;
    };
    void Changed() { ++m_generation; }
    SearchIndex& CurrentSearchIndex() const;
    // Builds `result` and the matching entries' places in the index; the
    // index, or null when nothing matched. `found`, when given, is told the
    // matches and the groups with a match at or below them (in pre-order)
    // before `result` is built. The lock is held.
    using MatchesFound = std::function<void(const SearchIndex&, const std::vector<uint32_t>& matches,
                                            const std::vector<const GroupInfo*>& groups)>;
    SearchIndex* SearchResult(GroupTree& result, std::vector<uint32_t>& matches, const wchar_t* text,
                              const MatchesFound& found = {}) const;
    mutable uint64_t m_generation = 0;   // guarded by m_lock
    mutable SearchIndex m_search;        // guarded by m_lock
};
