/*
 * Holds the users of a directory in memory, sorted into groups, and answers lookups, status
 * changes and text searches. Each group id has a record with its tree nodes and four member maps,
 * one per status; the maps own the entries, while a hash index by uid and a flat search text only
 * point at them. So an entry has to leave the index before it is freed, and adding or removing
 * calls Changed(), as the search text is rebuilt once the generation differs. Store calls take one
 * lock and call one another while holding it, so that lock has to be recursive.
 */
#include "directory/user_store.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <cwctype>
#include <utility>

// The atomic status rules out the default assignment, so the members are copied by hand: a new
// member has to be added here and in the move below. The relaxed status orders nothing else, so
// callers have to keep other threads off the remaining members.
UserEntry& UserEntry::operator=(const UserEntry& other)
{
    if (this == &other)
        return *this;
    uid = other.uid;
    groupId = other.groupId;
    nickname = other.nickname;
    realName = other.realName;
    mood = other.mood;
    avatar = other.avatar;
    status.store(other.status.load(std::memory_order_relaxed), std::memory_order_relaxed);
    male = other.male;
    awayTime = other.awayTime;
    order = other.order;
    return *this;
}

UserEntry& UserEntry::operator=(UserEntry&& other) noexcept
{
    if (this == &other)
        return *this;
    uid = std::move(other.uid);
    groupId = std::move(other.groupId);
    nickname = std::move(other.nickname);
    realName = std::move(other.realName);
    mood = std::move(other.mood);
    avatar = std::move(other.avatar);
    status.store(other.status.load(std::memory_order_relaxed), std::memory_order_relaxed);
    male = other.male;
    awayTime = other.awayTime;
    order = other.order;
    return *this;
}

// ---- UidText, UidArena ----------------------------------------------------------------

UidText& UidText::Assign(std::wstring_view text)
{
    if (text.empty()) {
        Release();
        return *this;
    }
    // Copied before the old text goes: `text` may be a part of it.
    auto* copy = new wchar_t[text.size() + 1];
    std::wmemcpy(copy, text.data(), text.size());
    copy[text.size()] = L'\0';
    Release();
    m_data = copy;
    m_size = static_cast<uint32_t>(text.size());
    m_kind = kOwned;
    return *this;
}

// Moves an owned text over as a pointer and leaves the source empty. The text held before is not
// released on that path, so the caller has to have let it go. An empty source changes nothing.
void UidText::Take(UidText& other) noexcept
{
    if (other.m_kind != kOwned) {
        // A text in a block stays with the entry in the store: the new
        // holder gets a copy.
        if (other.m_kind == kInBlock)
            Assign(other.view());
        return;
    }
    m_data = other.m_data;
    m_size = other.m_size;
    m_kind = kOwned;
    other.m_data = L"";
    other.m_size = 0;
    other.m_kind = kEmpty;
}

// An owned text is deleted; a text in a block only lowers that block's count. m_data then points
// at a literal, so an empty text reads like any other, and kEmpty keeps the literal from being
// deleted.
void UidText::Release() noexcept
{
    if (m_kind == kOwned)
        delete[] m_data;
    else if (m_kind == kInBlock)
        UidArena::Released(m_block);
    m_data = L"";
    m_size = 0;
    m_kind = kEmpty;
    m_block = nullptr;
}

UidArena::~UidArena() { Retire(); }

// Gives up the current block. With no text in it, it is freed here; otherwise the last text to go
// frees it through Released, which does so only once current is false.
void UidArena::Retire() noexcept
{
    if (!m_block)
        return;
    m_block->current = false;
    if (m_block->texts == 0) {
        m_block->~Block();
        std::free(m_block);
    }
    m_block = nullptr;
    m_next = m_end = nullptr;
}

// A current block stays even at a count of 0, since the arena still hands out room from it. A
// retired block with 3 texts goes with the third release.
void UidArena::Released(void* memory) noexcept
{
    auto* block = static_cast<Block*>(memory);
    if (--block->texts == 0 && !block->current) {
        block->~Block();
        std::free(block);
    }
}

// Offers space for the text and its closing 0 without claiming it: until Keep moves m_next, the
// next call may return the same place, so a skipped uid wastes nothing. Null means the text is too
// long for a block and the caller has to store it another way.
wchar_t* UidArena::Room(size_t units)
{
    constexpr size_t kFirst = (sizeof(Block) + sizeof(wchar_t) - 1) / sizeof(wchar_t);
    constexpr size_t kUnits = kBlockBytes / sizeof(wchar_t) - kFirst;
    if (units >= kUnits)
        return nullptr;
    if (static_cast<size_t>(m_end - m_next) < units + 1) {
        Retire();
        void* memory = std::malloc(kBlockBytes);
        if (!memory)
            throw std::bad_alloc();
        m_block = new (memory) Block;
        m_next = static_cast<wchar_t*>(memory) + kFirst;
        m_end = static_cast<wchar_t*>(memory) + kBlockBytes / sizeof(wchar_t);
    }
    return m_next;
}

// units may be less than was asked of Room, as decoded UTF-8 can be shorter than its bytes; m_next
// moves by what was used plus the 0. The count raised here is lowered again when the UidText
// holding the result is released.
KeptUid UidArena::Keep(wchar_t* room, size_t units)
{
    room[units] = L'\0';
    m_next = room + units + 1;
    ++m_block->texts;
    return {room, static_cast<uint32_t>(units), m_block};
}

GroupInfo& GroupInfo::operator=(const GroupInfo& other)
{
    if (this == &other)
        return *this;
    id = other.id;
    name = other.name;
    pos = other.pos;
    userTotal.store(other.userTotal.load(std::memory_order_relaxed), std::memory_order_relaxed);
    online.store(other.online.load(std::memory_order_relaxed), std::memory_order_relaxed);
    system = other.system;
    return *this;
}

int PresenceStatusOf(std::wstring_view name)
{
    if (name == L"available")
        return kStatusOnline;
    if (name == L"dnd")
        return kStatusBusy;
    if (name == L"away")
        return kStatusAway;
    return kStatusOffline;
}

// ---- GroupTree ----------------------------------------------------------------------

namespace {

// The node after `node` in pre-order below `top`, or null at the end.
GroupNode* NextPreOrder(GroupNode* node, const GroupNode* top)
{
    if (node->firstChild)
        return node->firstChild;
    // Without children the walk climbs until some node has a next sibling. It stops at top, so the
    // siblings of top stay out of the walk.
    while (node && node != top) {
        if (node->nextSibling)
            return node->nextSibling;
        node = node->parent;
    }
    return nullptr;
}

void Link(GroupNode* parent, GroupNode* child)
{
    child->parent = parent;
    child->prevSibling = parent->lastChild;
    if (parent->lastChild)
        parent->lastChild->nextSibling = child;
    else
        parent->firstChild = child;
    parent->lastChild = child;
}

void Unlink(GroupNode* node)
{
    GroupNode* parent = node->parent;
    if (node->prevSibling)
        node->prevSibling->nextSibling = node->nextSibling;
    else if (parent)
        parent->firstChild = node->nextSibling;
    if (node->nextSibling)
        node->nextSibling->prevSibling = node->prevSibling;
    else if (parent)
        parent->lastChild = node->prevSibling;
    node->parent = node->prevSibling = node->nextSibling = nullptr;
}

} // namespace

GroupNode* GroupTree::CreateRoot()
{
    Destroy();
    m_root = NewNode();
    return m_root;
}

// A null parent means the root, made on the spot if the tree has none. Children keep the order in
// which they were added. The data stays a plain pointer and is deleted with the node only if
// m_ownsData is set.
GroupNode* GroupTree::AddChild(GroupNode* parent, GroupInfo* data)
{
    if (!parent)
        parent = m_root ? m_root : CreateRoot();
    auto* node = NewNode();
    node->group = data;
    Link(parent, node);
    return node;
}

GroupNode* GroupTree::AddUserChild(GroupNode* parent, UserEntry* data)
{
    if (!parent)
        parent = m_root ? m_root : CreateRoot();
    auto* node = NewNode();
    node->kind = GroupNode::kUser;
    node->user = data;
    Link(parent, node);
    return node;
}

GroupNode* GroupTree::FindFrom(const std::function<bool(const GroupNode&)>& accept, GroupNode* start) const
{
    GroupNode* top = start ? start : m_root;
    for (GroupNode* node = top; node; node = NextPreOrder(node, top))
        if (accept(*node))
            return node;
    return nullptr;
}

// Matches are appended and the result is the whole size of out: with 2 nodes already in it and 3
// matches the call returns 5.
int GroupTree::CollectMatches(const std::function<bool(const GroupNode&)>& accept, std::vector<GroupNode*>& out,
                              GroupNode* start) const
{
    GroupNode* top = start ? start : m_root;
    for (GroupNode* node = top; node; node = NextPreOrder(node, top))
        if (accept(*node))
            out.push_back(node);
    return static_cast<int>(out.size());
}

int GroupTree::CountKind(const GroupNode* node, int kind) const
{
    if (!node || !node->firstChild)
        return 0;
    int count = 0;
    auto* top = const_cast<GroupNode*>(node);
    for (GroupNode* n = node->firstChild; n; n = NextPreOrder(n, top))
        if (kind == -1 || n->kind == kind)
            ++count;
    return count;
}

void GroupTree::FreeSubtree(GroupNode* node)
{
    // Children before their parent, without recursion: descend to a leaf,
    // free it, and go on with its next sibling or parent.
    GroupNode* current = node;
    while (current) {
        while (current->firstChild)
            current = current->firstChild;
        // The next node is fixed before current is freed. current is its parent's first child,
        // since the descent takes first children and each freed one is replaced by its sibling, so
        // moving firstChild detaches it. A parent with leaves a and b is freed in the order a, b,
        // parent.
        GroupNode* next = current == node ? nullptr : (current->nextSibling ? current->nextSibling : current->parent);
        if (current->parent && current != node) {
            current->parent->firstChild = current->nextSibling;
            if (!current->nextSibling)
                current->parent->lastChild = nullptr;
        }
        // A tree of search results borrows its groups from the store, so it has to be one without
        // ownership, or they would be deleted twice. User entries are not freed here in either
        // case.
        if (m_ownsData)
            delete current->group;
        current->~GroupNode();
        m_nodes.Deallocate(current, sizeof(GroupNode));
        current = next;
    }
}

// The node has to belong to this tree, as its memory returns to this tree's pool. Removing the
// root empties the tree, and m_root is null until a root is made again.
void GroupTree::RemoveNode(GroupNode* node)
{
    if (!node)
        return;
    if (node == m_root) {
        Destroy();
        return;
    }
    Unlink(node);
    FreeSubtree(node);
}

void GroupTree::Destroy()
{
    if (!m_root)
        return;
    GroupNode* root = m_root;
    m_root = nullptr;
    FreeSubtree(root);
    m_nodes.Release();
}

GroupNode* GroupTree::NewNode() { return new (m_nodes.Allocate(sizeof(GroupNode))) GroupNode; }

// ---- NodePool -----------------------------------------------------------------------

NodePool::~NodePool() = default;

// Frees the chunks without running destructors, so the objects in them have to be destroyed first.
// m_blockSize stays, and later blocks have the same size.
void NodePool::Release()
{
    m_chunks.clear();
    m_free = nullptr;
    m_next = m_end = nullptr;
    m_chunkBlocks = kFirstChunkBlocks;
}

void NodePool::FreeChunk::operator()(void* chunk) const noexcept { std::free(chunk); }

// Chunks double until one more doubling would pass kLargestChunk: with a limit of 64 KB, 16 KB is
// followed by 32 and 64, and then by 64 each time. Fresh memory stays poisoned for the address
// checker until Allocate hands out the block.
void NodePool::AddChunk()
{
    const size_t bytes = m_chunkBlocks * m_blockSize;
    void* chunk = std::malloc(bytes);
    if (!chunk)
        throw std::bad_alloc();
    if (bytes * 2 <= kLargestChunk)
        m_chunkBlocks *= 2;
    m_chunks.emplace_back(chunk);
    m_next = static_cast<char*>(chunk);
    m_end = m_next + bytes;
    ASAN_POISON_MEMORY_REGION(m_next, bytes);
}

// The first request fixes the block size of the pool. Any other rounded size goes to operator new,
// and Deallocate tells the two apart by size alone, so it has to be given the same byte count as
// Allocate.
void* NodePool::Allocate(size_t bytes)
{
    const size_t size = Rounded(bytes);
    if (m_blockSize == 0)
        m_blockSize = size;
    if (size != m_blockSize)
        return ::operator new(bytes);
    if (FreeBlock* block = m_free) {
        ASAN_UNPOISON_MEMORY_REGION(block, m_blockSize);
        m_free = block->next;
        return block;
    }
    // Equality is enough, as a chunk is a whole number of blocks.
    if (m_next == m_end)
        AddChunk();
    void* block = m_next;
    m_next += m_blockSize;
    ASAN_UNPOISON_MEMORY_REGION(block, m_blockSize);
    return block;
}

void NodePool::Deallocate(void* block, size_t bytes)
{
    if (Rounded(bytes) != m_blockSize) {
        ::operator delete(block);
        return;
    }
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = m_free;
    m_free = freed;
    // A freed member reads as freed to the address checker, as a heap
    // block would; the link stays readable for the pool.
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(block) + sizeof(FreeBlock), m_blockSize - sizeof(FreeBlock));
}

// ---- CUserStore ---------------------------------------------------------------------

namespace {

// Index search order of SetUserStatus by the new status.
const int kSearchOrder[5][4] = {
    {0, 1, 2, 3}, // 0
    {1, 2, 3, 0}, // 1
    {2, 1, 3, 0}, // 2
    {3, 1, 2, 0}, // 3
    {0, 1, 2, 3}, // other
};

bool ValidStatus(int status) { return status >= 0 && status <= 3; }

bool Contains(std::wstring_view haystack, std::wstring_view needle)
{
    return haystack.find(needle) != std::wstring_view::npos;
}

} // namespace

CUserStore::CUserStore() { m_tree.CreateRoot(); }

// The index goes first because its records point into the entries, which die with m_groups.
CUserStore::~CUserStore()
{
    std::lock_guard lock(m_lock);
    m_byUid.Release();
    m_groups.clear();
    m_tree.Destroy();
}

GroupRecord* CUserStore::RecordOf(const std::wstring& groupId) const
{
    const auto it = m_groups.find(groupId);
    return it == m_groups.end() ? nullptr : const_cast<GroupRecord*>(&it->second);
}

GroupMembers* CUserStore::MembersOf(const std::wstring& groupId) const
{
    GroupRecord* record = RecordOf(groupId);
    return record && record->members ? &*record->members : nullptr;
}

GroupNode* CUserStore::FirstNode(const GroupRecord& record, const std::wstring& groupId) const
{
    if (record.nodes.empty())
        return nullptr;
    if (record.nodes.size() == 1)
        return record.nodes.front();
    // An id with several nodes: the first in pre-order.
    return m_tree.FindFrom(
        [&](const GroupNode& n) { return n.kind == GroupNode::kGroup && n.group && n.group->id == groupId; });
}

// The order has to match CompareUtf16 as Earlier uses it for group ids; otherwise FindUserByWalk
// and FindUser could choose different entries of one user.
std::vector<std::wstring> CUserStore::SortedGroupIds() const
{
    std::vector<std::wstring> ids;
    ids.reserve(m_groups.size());
    for (const auto& [id, record] : m_groups)
        if (record.members)
            ids.push_back(id);
    std::sort(ids.begin(), ids.end(), Utf16ViewLess{});
    return ids;
}

MemberMap* CUserStore::Members(int status, const std::wstring& groupId) const
{
    if (!ValidStatus(status))
        return nullptr;
    GroupMembers* members = MembersOf(groupId);
    return members ? &members->byStatus[status] : nullptr;
}

GroupNode* CUserStore::AddGroup(const GroupInfo& info, GroupNode* parent) { return AddGroupNode(info, parent, false); }

// Returns null when the id already has a node. AddGroup gives such an id a second node, and both
// share one record and its members.
GroupNode* CUserStore::AddNewGroup(const GroupInfo& info, GroupNode* parent) { return AddGroupNode(info, parent, true); }

GroupNode* CUserStore::AddGroupNode(const GroupInfo& info, GroupNode* parent, bool onlyNew)
{
    std::lock_guard lock(m_lock);
    Changed();
    if (!m_tree.root())
        return nullptr; // a cleared store takes no groups
    // A group without an id is never found by its id: it gets its node and
    // nothing under an id.
    if (info.id.empty())
        return m_tree.AddChild(parent, new GroupInfo(info));
    GroupRecord& record = m_groups[info.id];
    if (onlyNew && !record.nodes.empty())
        return nullptr;
    // Only a group with a name gets member maps. Without them AddUser and the batch calls add
    // nothing to it, and CountUsers counts it as -1; a later node of the same id that has a name
    // brings the maps.
    if (!info.name.empty() && !record.members)
        record.members.emplace(m_memberPool);
    GroupNode* node = m_tree.AddChild(parent, new GroupInfo(info));
    record.nodes.push_back(node);
    return node;
}

GroupNode* CUserStore::FindGroup(const std::wstring& id) const
{
    std::lock_guard lock(m_lock);
    const GroupRecord* record = id.empty() ? nullptr : RecordOf(id);
    return record ? FirstNode(*record, id) : nullptr;
}

GroupNode* CUserStore::Root() const
{
    std::lock_guard lock(m_lock);
    return m_tree.root();
}

int CUserStore::GetGroupIds(std::vector<std::wstring>& ids) const
{
    std::lock_guard lock(m_lock);
    std::vector<std::wstring> sorted = SortedGroupIds();
    ids.insert(ids.end(), std::make_move_iterator(sorted.begin()), std::make_move_iterator(sorted.end()));
    // Moving the strings out leaves sorted with its size, so this is the number of ids added, not
    // the size of ids.
    return static_cast<int>(sorted.size());
}

int CUserStore::GetChildGroups(std::vector<GroupNode*>& out, const GroupNode* node) const
{
    std::lock_guard lock(m_lock);
    if (!node || !node->firstChild)
        return 0;
    for (GroupNode* child = node->firstChild; child; child = child->nextSibling)
        out.push_back(child);
    return static_cast<int>(out.size());
}

int CUserStore::FindGroupsByName(const std::wstring& text, std::vector<GroupNode*>& out) const
{
    std::lock_guard lock(m_lock);
    return m_tree.CollectMatches(
        [&](const GroupNode& n) { return n.kind == GroupNode::kGroup && n.group && Contains(n.group->name, text); }, out);
}

void CUserStore::DeleteGroup(const std::wstring& id)
{
    std::lock_guard lock(m_lock);
    Changed();
    // The group and every group below it lose their entries and maps, so no
    // entry outlives the node of its group.
    std::vector<std::wstring> ids{id};
    GroupNode* top = FindGroup(id);
    if (top)
        for (GroupNode* node = top->firstChild; node; node = NextPreOrder(node, top))
            if (node->kind == GroupNode::kGroup && node->group)
                ids.push_back(node->group->id);
    for (const std::wstring& groupId : ids) {
        GroupRecord* record = RecordOf(groupId);
        if (!record || !record->members)
            continue;
        for (const MemberMap& map : record->members->byStatus)
            for (const MemberMap::Slot& slot : map.items) {
                // This comes before the maps are reset: Remove reads the entry's uid, and an index
                // record may use that very text as its key.
                RemoveFromIndex(&slot.entry);
                --m_entryCount;
            }
        record->members.reset();
    }
    if (top) {
        for (GroupNode* node = top; node; node = NextPreOrder(node, top)) {
            if (!node->group)
                continue;
            auto it = m_groups.find(node->group->id);
            if (it == m_groups.end())
                continue;
            // Each node leaves its record before RemoveNode frees it. The record itself stays
            // while another node elsewhere in the tree has the same id.
            std::erase(it->second.nodes, node);
            if (it->second.nodes.empty() && !it->second.members)
                m_groups.erase(it);
        }
        m_tree.RemoveNode(top);
    }
}

// Returns -1 for an unknown id. A group with 3 users above one with 2 and one without maps gives 3
// + 2 - 1 = 4.
int CUserStore::CountUsers(const std::wstring& id) const
{
    std::lock_guard lock(m_lock);
    GroupNode* top = FindGroup(id);
    if (!top)
        return -1;
    // Each group's own count, where a group without an offline map counts
    // -1 (its children's sum minus 1), summed over the subtree.
    int total = 0;
    for (GroupNode* node = top; node; node = NextPreOrder(node, top)) {
        if (node->kind != GroupNode::kGroup || !node->group)
            continue;
        if (!Members(kStatusOffline, node->group->id)) {
            total -= 1;
            continue;
        }
        for (int status = 0; status < 4; ++status)
            if (MemberMap* members = Members(status, node->group->id))
                total += static_cast<int>(members->size());
    }
    return total;
}

// Counts statuses 1 to 3 and passes on only the difference: with 5 entries and 3 shown,
// AdjustGroupOnline gets 2 and also renews the groups above. Equal numbers leave those groups
// untouched.
int CUserStore::RefreshGroupOnline(const std::wstring& id)
{
    std::lock_guard lock(m_lock);
    GroupNode* node = FindGroup(id);
    if (!node)
        return -1;
    int count = 0;
    for (int status = 1; status < 4; ++status)
        if (MemberMap* members = Members(status, id))
            count += static_cast<int>(members->size());
    const int shown = node->group->online.load();
    if (count != shown)
        AdjustGroupOnline(node, count - shown);
    return count;
}

// Adds to the group's own counter, then recomputes each group above as the sum of its direct
// children, nearest first because each level reads the one below. Siblings at 3 and 4 with a delta
// of 2 on the first give their parent 9. The root has no parent and is left out.
void CUserStore::AdjustGroupOnline(GroupNode* node, int delta)
{
    std::lock_guard lock(m_lock);
    if (!node || !node->group)
        return;
    node->group->online.fetch_add(delta);
    for (GroupNode* up = node->parent; up && up->parent; up = up->parent) {
        int sum = 0;
        for (GroupNode* child = up->firstChild; child; child = child->nextSibling)
            if (child->group)
                sum += child->group->online.load();
        if (up->group)
            up->group->online.store(sum);
    }
}

bool CUserStore::SetGroupOnline(const std::wstring& id, int online)
{
    std::lock_guard lock(m_lock);
    GroupNode* node = FindGroup(id);
    if (!node)
        return false;
    node->group->online.store(online);
    return true;
}

void CUserStore::AddToTotals(GroupNode* node, int delta)
{
    // Nothing to add: no walk up a chain that may be very deep.
    if (delta == 0)
        return;
    // Stops before the root, which keeps its total. A null node, as from a failed FindGroup, adds
    // nothing.
    for (; node && node->parent; node = node->parent)
        if (node->group)
            node->group->userTotal.fetch_add(delta);
}

// New entries start in the offline map, so a user the group already has under any status is ruled
// out first. Null stands for that case, for an empty uid or group id and for a group without maps.
// Only uid and realName are taken from the source.
UserEntry* CUserStore::AddUser(const UserEntry& source, const std::wstring& groupId)
{
    std::lock_guard lock(m_lock);
    Changed();
    if (source.uid.empty() || groupId.empty())
        return nullptr;
    MemberMap* offline = Members(kStatusOffline, groupId);
    if (!offline || FindUserInGroup(groupId, source.uid))
        return nullptr;
    UserEntry* raw = &offline->items.emplace(source.uid.view(), SharedText(groupId), 0).first->entry;
    raw->realName = source.realName;
    AddToIndex(raw);
    ++m_entryCount;
    AddToTotals(FindGroup(groupId), 1);
    return raw;
}

// Open addressing with linear probing: the search starts at the home slot of the hash and steps
// on, wrapping by a mask, which needs a power-of-two table. A slot of 0 is free and ends the
// search; a quarter of the slots stays free, so one is met. The tag in a slot spares a look at the
// record for many other hashes. The result points into m_records and holds only until the index
// changes.
const UidEntries* UidIndex::Find(std::wstring_view uid, size_t hash) const
{
    if (m_slots.empty())
        return nullptr;
    for (size_t i = Home(hash);; i = (i + 1) & (m_slots.size() - 1)) {
        const uint64_t slot = m_slots[i];
        if (!slot)
            return nullptr;
        if (TagMatches(slot, hash)) {
            const Record& record = m_records[RecordOf(slot)];
            if (record.hash == hash && Holds(record, uid))
                return &record.entries;
        }
    }
}

// An ASCII key is compared byte by byte with the stored characters, without being widened first.
// That needs key.hash to equal what HashOf gives for the same text. Other keys are looked up by
// their wide form.
const UidEntries* UidIndex::Find(const Utf8Key& key) const
{
    if (!key.ascii)
        return Find(key.wide, key.hash);
    if (m_slots.empty())
        return nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(key.bytes);
    for (size_t i = Home(key.hash);; i = (i + 1) & (m_slots.size() - 1)) {
        const uint64_t slot = m_slots[i];
        if (!slot)
            return nullptr;
        if (!TagMatches(slot, key.hash))
            continue;
        const Record& record = m_records[RecordOf(slot)];
        if (record.hash != key.hash)
            continue;
        // Unit by unit, four to a step: a key that ends sooner differs at
        // its 0, so no unit past it is read.
        const wchar_t* k = record.key;
        size_t at = 0;
        // A key of 7 bytes takes one step of four and three single ones; then k[7] has to be 0, so
        // a stored uid of 8 characters with the same start is refused. The tests in a step have to
        // run left to right, as the first difference ends the reading.
        for (; at + 4 <= key.size; at += 4)
            if (k[at] != bytes[at] || k[at + 1] != bytes[at + 1] || k[at + 2] != bytes[at + 2] ||
                k[at + 3] != bytes[at + 3])
                break;
        while (at < key.size && k[at] == static_cast<wchar_t>(bytes[at]))
            ++at;
        if (at == key.size && k[at] == L'\0')
            return &record.entries;
    }
}

// Keeps the table at most three quarters full: 12 records fit 16 slots, 13 need 32. With the room
// made up front, Add does not grow the table during a batch, so the slots fetched ahead stay the
// right ones.
void UidIndex::MakeRoom(size_t count)
{
    // Records grow geometrically, as one department after another is added.
    const size_t needed = m_records.size() + count;
    size_t slots = std::max<size_t>(16, m_slots.size());
    while (needed * 4 > slots * 3)
        slots *= 2;
    if (slots > m_slots.size())
        Grow(slots);
    if (needed > m_records.capacity())
        m_records.reserve(std::max(needed, m_records.capacity() * 2));
}

void UidIndex::AddEach(const std::vector<UserEntry*>& entries)
{
    MakeRoom(entries.size());
    // A ring of hashes computed kAhead entries early, so that a home slot is on its way into the
    // cache when Add gets to it.
    size_t hashes[kAhead];
    auto load = [&](size_t i) {
        hashes[i % kAhead] = HashOf(entries[i]->uid);
        FetchSlot(hashes[i % kAhead]);
    };
    for (size_t i = 0; i < entries.size() && i < kAhead; ++i)
        load(i);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Add has to come before the next load, because entry i + kAhead uses the same ring place
        // as entry i.
        Add(entries[i], entries[i]->uid, hashes[i % kAhead]);
        if (i + kAhead < entries.size())
            load(i + kAhead);
    }
}

void UidIndex::AddEach(std::span<const Pending> pending)
{
    MakeRoom(pending.size());
    for (size_t i = 0; i < pending.size() && i < kAhead; ++i)
        FetchSlot(pending[i].hash);
    for (size_t i = 0; i < pending.size(); ++i) {
        if (i + kAhead < pending.size())
            FetchSlot(pending[i + kAhead].hash);
        Add(pending[i].entry, std::wstring_view(pending[i].uid, pending[i].size), pending[i].hash);
    }
}

// Adds to the record of a known uid or makes a new one. The record keeps a pointer to the uid's
// characters, not a copy, so they have to end in 0 and belong to the entry stored as entries.one.
// Only the second entry of a uid brings a vector.
void UidIndex::Add(UserEntry* entry, std::wstring_view uid, size_t hash)
{
    if ((m_records.size() + 1) * 4 > m_slots.size() * 3)
        Grow(std::max<size_t>(16, m_slots.size() * 2));
    size_t i = Home(hash);
    for (;; i = (i + 1) & (m_slots.size() - 1)) {
        const uint64_t slot = m_slots[i];
        if (!slot)
            break;
        if (!TagMatches(slot, hash))
            continue;
        Record& record = m_records[RecordOf(slot)];
        if (record.hash == hash && Holds(record, uid)) {
            if (!record.entries.more)
                record.entries.more = std::make_unique<std::vector<UserEntry*>>();
            record.entries.more->push_back(entry);
            return;
        }
    }
    // SlotOf has to give a value other than 0 even for record 0, since 0 marks a free slot.
    m_slots[i] = SlotOf(hash, m_records.size());
    Record& record = m_records.emplace_back();
    record.hash = hash;
    record.key = uid.data();
    record.entries.one = entry;
}

// The record has to be in the table, as the loop has no other end.
size_t UidIndex::SlotOfRecord(size_t record) const
{
    const size_t mask = m_slots.size() - 1;
    for (size_t i = Home(m_records[record].hash);; i = (i + 1) & mask)
        if (m_slots[i] && RecordOf(m_slots[i]) == record)
            return i;
}

// Has to run while the entry still has its uid. An entry that is not in the index changes nothing.
void UidIndex::Remove(UserEntry* entry)
{
    if (m_slots.empty())
        return;
    const size_t mask = m_slots.size() - 1;
    const size_t hash = HashOf(entry->uid);
    size_t i = Home(hash);
    for (;; i = (i + 1) & mask) {
        const uint64_t slot = m_slots[i];
        if (!slot)
            return;
        if (TagMatches(slot, hash) && m_records[RecordOf(slot)].hash == hash &&
            Holds(m_records[RecordOf(slot)], entry->uid))
            break;
    }
    const size_t place = RecordOf(m_slots[i]);
    UidEntries& entries = m_records[place].entries;
    if (entries.one != entry) {
        if (entries.more)
            std::erase(*entries.more, entry);
        return;
    }
    if (entries.more && !entries.more->empty()) {
        // The uid stays (the next entry holds the same text), so the record does.
        entries.one = entries.more->back();
        entries.more->pop_back();
        // The old key lay in the entry being removed, so the record switches to the text of the
        // entry that took its place.
        m_records[place].key = entries.one->uid.c_str();
        return;
    }
    // Backward shift: each later slot of the probe run that may move into
    // the hole does, so no search ever stops short at a gap.
    m_slots[i] = 0;
    // With the hole at 5, a slot at 6 whose home is 5 moves down and the hole becomes 6; one at 7
    // with home 7 then stays. Across the end, with the hole at 15 and next at 1, a slot with home
    // 15 moves and one with home 0 stays.
    for (size_t hole = i, next = (i + 1) & mask; m_slots[next]; next = (next + 1) & mask) {
        const size_t home = Home(m_records[RecordOf(m_slots[next])].hash);
        // The slot at `next` may fill the hole when its home does not lie
        // in the cyclic range (hole, next].
        const bool homeAfterHole = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (homeAfterHole)
            continue;
        m_slots[hole] = m_slots[next];
        m_slots[next] = 0;
        hole = next;
    }
    // The last record fills the freed place, so the records stay dense.
    const size_t last = m_records.size() - 1;
    if (place != last) {
        // The slot is looked up while it still names the last record; its number is rewritten
        // after the move.
        const size_t lastSlot = SlotOfRecord(last);
        m_records[place] = std::move(m_records[last]);
        m_slots[lastSlot] = SlotOf(m_records[place].hash, place);
    }
    m_records.pop_back();
}

// Suits a known final number, giving the records that room at once, where MakeRoom doubles for
// batches still to come. The table does not shrink.
void UidIndex::Reserve(size_t count)
{
    size_t slots = 16;
    while (count * 4 > slots * 3)
        slots *= 2;
    if (slots > m_slots.size())
        Grow(slots);
    m_records.reserve(count);
}

// Refills the table from the hashes kept in the records, so no uid is read. Records hold distinct
// uids, hence no comparison: the first free slot will do. slots has to be a power of two above the
// number of records.
void UidIndex::Grow(size_t slots)
{
    m_slots.assign(slots, 0);
    const size_t mask = slots - 1;
    for (size_t r = 0; r < m_records.size(); ++r) {
        size_t i = Home(m_records[r].hash);
        while (m_slots[i])
            i = (i + 1) & mask;
        m_slots[i] = SlotOf(m_records[r].hash, r);
    }
}

void UidIndex::Clear()
{
    std::fill(m_slots.begin(), m_slots.end(), 0);
    m_records.clear();
}

// Clear keeps the memory for the next filling; the swaps here give it back.
void UidIndex::Release()
{
    std::vector<uint64_t>().swap(m_slots);
    std::vector<Record>().swap(m_records);
}

// Puts each new uid into the offline map and lists its entry in made. The caller indexes the list
// afterwards, so until then FindUser does not see these entries. Empty uids, uids the group has in
// any status and repeats inside the batch are skipped; a group without maps adds 0. made may
// already hold entries of other groups, so the count is taken as a difference. m_lock has to be
// held.
template <typename Sources, typename RoomFor, typename UidOf, typename Fill>
int CUserStore::AddBatch(const std::wstring& groupId, Sources& sources, RoomFor roomFor, UidOf uidOf, Fill fill,
                         std::vector<UidIndex::Pending>& made)
{
    Changed();
    GroupRecord* record = groupId.empty() ? nullptr : RecordOf(groupId);
    if (!record || !record->members)
        return 0;
    GroupMembers* group = &*record->members;
    MemberMap* const maps[4] = {&group->byStatus[0], &group->byStatus[1], &group->byStatus[2], &group->byStatus[3]};
    const size_t before = made.size();
    // One copy of the id for all of them, counted once for the batch.
    const SharedText sharedId(groupId);
    struct Holds {
        const SharedText& text;
        size_t held, made = 0;
        ~Holds() { text.Unhold(held - made); }
        SharedText Copy()
        {
            ++made;
            return text.HeldCopy();
        }
    } holds{sharedId, sources.size()};
    // All references to the id are taken in one step. With 10 sources and 7 entries made, the
    // destructor of holds gives back 3, also when an exception ends the loop.
    sharedId.Hold(sources.size());
    auto& offline = maps[kStatusOffline]->items;
    std::wstring own;   // a uid too long for the arena's blocks
    for (auto& source : sources) {
        // The uid goes straight into the arena's room; kept only when the
        // entry is made.
        wchar_t* room = m_uids.Room(roomFor(source));
        std::wstring_view uid = uidOf(source, room);
        if (!room) {
            own.assign(uid);
            uid = own;
        }
        if (uid.empty())
            continue;
        // Members usually come in uid order: a uid after the offline map's
        // last is not in it and goes at its end without a search.
        const bool last = offline.empty() || offline.key_comp()(*offline.rbegin(), uid);
        // If the offline map ends with 105, then 107 needs no search there while 103 is looked up.
        // The other three maps are asked either way, as a uid may be in only one map of its group.
        bool present = !last && offline.count(uid) > 0;
        for (int status = 1; status < 4 && !present; ++status)
            present = !maps[status]->items.empty() && maps[status]->Find(uid);
        if (present)
            continue;
        // The entry is built in the set's node: no allocation of its own.
        auto place = [&](auto&& key) {
            return last ? offline.emplace_hint(offline.end(), key, holds.Copy(), source.male)
                        : offline.emplace(key, holds.Copy(), source.male).first;
        };
        // The room is claimed only now that the uid is known to be new. Without room the entry has
        // to make its own copy, as the next long uid overwrites own.
        const auto placed = room ? place(m_uids.Keep(room, uid.size())) : place(uid);
        fill(source, placed->entry);
        made.push_back(UidIndex::PendingOf(&placed->entry));
    }
    const size_t count = made.size() - before;
    m_entryCount += count;
    AddToTotals(FirstNode(*record, groupId), static_cast<int>(count));
    return static_cast<int>(count);
}

// Names are moved out of a source only when its entry is made; a skipped source keeps them. Of the
// other fields only uid and male are used.
int CUserStore::AddUsers(const std::wstring& groupId, std::vector<UserEntry>& sources)
{
    std::lock_guard lock(m_lock);
    std::vector<UidIndex::Pending> made;   // indexed together at the end, as a batch
    made.reserve(sources.size());
    const int count = AddBatch(
        groupId, sources, [](const UserEntry& source) { return source.uid.size(); },
        [](const UserEntry& source, wchar_t* room) {
            if (!room)
                return source.uid.view();
            std::wmemcpy(room, source.uid.data(), source.uid.size());
            return std::wstring_view(room, source.uid.size());
        },
        [](UserEntry& source, UserEntry& entry) {
            entry.realName = std::move(source.realName);
            entry.nickname = std::move(source.nickname);
        },
        made);
    m_byUid.AddEach(made);
    return count;
}

int CUserStore::AddMembers(const std::wstring& groupId, std::span<const MemberText> members)
{
    std::lock_guard lock(m_lock);
    std::vector<UidIndex::Pending> made;   // indexed together at the end, as a batch
    made.reserve(members.size());
    const int count = AddMemberTexts(groupId, members, made);
    m_byUid.AddEach(made);
    return count;
}

// The store stays locked from here until Finish or destruction, so other threads wait for the
// whole load. m_made points at the new entries, so none of them may be removed before the load
// ends.
CUserStore::MemberLoad::MemberLoad(CUserStore& store) : m_store(store), m_lock(store.m_lock) {}

// Indexes what was added when Finish was not reached, for example because an exception ended the
// load. After Finish the lock is no longer owned and nothing is left to do. The catch is needed
// because an exception leaving a destructor ends the program.
CUserStore::MemberLoad::~MemberLoad()
{
    if (!m_lock.owns_lock())
        return;
    try {
        m_store.m_byUid.AddEach(m_made);
    } catch (const std::bad_alloc&) {
        // The entries left out are still found by their groups; the index
        // only misses them, and never points at a freed entry.
    }
}

void CUserStore::MemberLoad::Finish()
{
    if (!m_lock.owns_lock())
        return;
    // m_entryCount already includes the new entries, so the table grows at most once for old and
    // new together.
    m_store.m_byUid.Reserve(m_store.m_entryCount);
    m_store.m_byUid.AddEach(m_made);
    std::vector<UidIndex::Pending>().swap(m_made);
    m_lock.unlock();
}

int CUserStore::MemberLoad::Add(const std::wstring& groupId, std::span<const MemberText> members)
{
    return m_store.AddMemberTexts(groupId, members, m_made);
}

int CUserStore::AddMemberTexts(const std::wstring& groupId, std::span<const MemberText> members,
                               std::vector<UidIndex::Pending>& made)
{
    std::wstring wide;   // a uid too long for the arena's blocks
    return AddBatch(
        groupId, members, [](const MemberText& member) { return member.uid.size(); },
        [&](const MemberText& member, wchar_t* room) {
            if (!room) {
                platform::AssignUTF82W(wide, member.uid);
                return std::wstring_view(wide);
            }
            // The room was asked for by the byte count of the uid. UTF-8 does not decode to more
            // characters than it has bytes, so the text fits: a three-byte character fills one
            // place.
            return std::wstring_view(room, platform::DecodeUTF8Into(member.uid, room));
        },
        [](const MemberText& member, UserEntry& entry) {
            platform::AssignUTF82W(entry.realName, member.realName);
            platform::AssignUTF82W(entry.nickname, member.nickname);
        },
        made);
}

void CUserStore::RemoveUser(const std::wstring& groupId, std::wstring_view uid)
{
    std::lock_guard lock(m_lock);
    Changed();
    GroupMembers* group = MembersOf(groupId);
    if (!group)
        return;
    for (MemberMap& map : group->byStatus) {
        MemberMap* members = &map;
        auto it = members->items.find(std::wstring_view(uid));
        if (it == members->items.end())
            continue;
        // The index needs the uid text, which dies with the erase below. A uid is in at most one
        // map of its group, so the first hit ends the search.
        RemoveFromIndex(&it->entry);
        members->items.erase(it);
        --m_entryCount;
        AddToTotals(FindGroup(groupId), -1);
        return;
    }
}

namespace {

// Rank of an entry in an index search that visits the statuses in `order`
// and, inside each, the groups in id order: the smaller the earlier.
bool Earlier(const UserEntry* a, const UserEntry* b, const int order[4])
{
    auto rank = [&](const UserEntry* e) {
        const int status = e->status.load(std::memory_order_relaxed);
        for (int i = 0; i < 4; ++i)
            if (order[i] == status)
                return i;
        return 4;
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb;
    return platform::CompareUtf16(a->groupId.str(), b->groupId.str()) < 0;
}

} // namespace

// A uid has one entry in each group it belongs to, and the earliest by status and group id is
// returned. Status 0 comes first here: an entry with status 0 in group B is preferred to one with
// status 1 in group A.
UserEntry* CUserStore::FindUser(std::wstring_view uid) const
{
    std::lock_guard lock(m_lock);
    const UidEntries* entries = m_byUid.Find(uid);
    if (!entries)
        return nullptr;
    UserEntry* best = entries->one;
    entries->ForEach([&](UserEntry* entry) {
        if (Earlier(entry, best, kSearchOrder[0]))
            best = entry;
    });
    return best;
}

// Does without the index, so it also finds entries that a batch has not indexed yet. MembersOf is
// not null here, as SortedGroupIds lists only groups with maps.
UserEntry* CUserStore::FindUserByWalk(std::wstring_view uid) const
{
    std::lock_guard lock(m_lock);
    // By status, and in each status by group id.
    const std::vector<std::wstring> ids = SortedGroupIds();
    for (int status = 0; status < 4; ++status)
        for (const std::wstring& groupId : ids)
            if (UserEntry* entry = MembersOf(groupId)->byStatus[status].Find(uid))
                return entry;
    return nullptr;
}

// The copy is made under the lock, so it stays usable after the entry is removed, unlike the
// pointer from the other FindUser.
bool CUserStore::FindUser(std::wstring_view uid, UserEntry& copy) const
{
    std::lock_guard lock(m_lock);
    const UserEntry* entry = FindUser(uid);
    if (!entry)
        return false;
    copy = *entry;
    return true;
}

UserEntry* CUserStore::FindUserInGroup(const std::wstring& groupId, std::wstring_view uid) const
{
    std::lock_guard lock(m_lock);
    if (const GroupMembers* members = MembersOf(groupId))
        for (const MemberMap& map : members->byStatus)
            if (UserEntry* entry = map.Find(uid))
                return entry;
    return nullptr;
}

// Only the appended part is sorted, by group id; what out held before keeps its place and counts
// in the result.
int CUserStore::GetEntriesOf(std::wstring_view uid, std::vector<UserEntry*>& out) const
{
    std::lock_guard lock(m_lock);
    const UidEntries* entries = m_byUid.Find(uid);
    if (!entries)
        return static_cast<int>(out.size());
    const size_t first = out.size();
    entries->ForEach([&](UserEntry* entry) { out.push_back(entry); });
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
              [](const UserEntry* a, const UserEntry* b) { return platform::CompareUtf16(a->groupId.str(), b->groupId.str()) < 0; });
    return static_cast<int>(out.size());
}

// Entries come by status and in each by uid. Mode -1 takes all four statuses and returns the whole
// size of out; a single status returns 0 when it is outside 0 to 3 or the group has no maps.
int CUserStore::GetUsers(const std::wstring& groupId, int mode, std::vector<UserEntry*>& out) const
{
    std::lock_guard lock(m_lock);
    auto append = [&](int status) {
        if (MemberMap* members = Members(status, groupId))
            for (const MemberMap::Slot& slot : members->items)
                out.push_back(&slot.entry);
    };
    if (mode == -1) {
        for (int status = 0; status < 4; ++status)
            append(status);
        return static_cast<int>(out.size());
    }
    if (!ValidStatus(mode) || !Members(mode, groupId))
        return 0;
    append(mode);
    return static_cast<int>(out.size());
}

int CUserStore::CountOnlineEntries(const std::wstring& groupId) const
{
    std::lock_guard lock(m_lock);
    const GroupMembers* members = MembersOf(groupId);
    if (!members)
        return 0;
    size_t count = 0;
    for (int status = kStatusOnline; status <= kStatusAway; ++status)
        count += members->byStatus[status].size();
    return static_cast<int>(count);
}

// Returns 0 when the entry moved, 1 when it already had the status and -1 when it cannot move.
// Group counters do not change here; AdjustGroupOnline and RefreshGroupOnline do that. The search
// index keeps no statuses, so Changed() is not needed.
int CUserStore::MoveToStatus(UserEntry* entry, int status)
{
    const int current = entry->status.load();
    if (status == current)
        return 1;
    if (!ValidStatus(current) || !ValidStatus(status))
        return -1;
    GroupMembers* group = MembersOf(entry->groupId);
    if (!group)
        return -1;
    MemberMap* from = &group->byStatus[current];
    MemberMap* to = &group->byStatus[status];
    auto it = from->items.find(std::wstring_view(entry->uid));
    // A copy of an entry has the same uid and group but another address; only the stored object
    // may be moved.
    if (it == from->items.end() || &it->entry != entry)
        return -1;
    // Moving the set's node keeps the entry at its address, so both indexes and the pointers held
    // by callers stay valid. The insert meets no equal uid, because a group has a uid in one map
    // only.
    to->items.insert(from->items.extract(it));
    entry->status.store(status);
    return 0;
}

int CUserStore::SetUserStatus(int status, std::wstring_view uid)
{
    UserEntry* moved = nullptr;
    int before = 0;
    return SetUserStatus(status, uid, moved, before);
}

// moved is set only on result 0; before receives the old status whenever the uid is known.
int CUserStore::SetUserStatus(int status, std::wstring_view uid, UserEntry*& moved, int& before)
{
    std::lock_guard lock(m_lock);
    moved = nullptr;
    const UidEntries* entries = m_byUid.Find(uid);
    if (!entries)
        return -1;
    // Decides which entry of the user changes. For status 1 the row is 1, 2, 3, 0: of entries with
    // 0 and 3, the one with 3 moves. An entry that already has the status ranks first, and the
    // call returns 1. An invalid status takes the last row and fails in MoveToStatus.
    const int(&order)[4] = kSearchOrder[ValidStatus(status) ? status : 4];
    UserEntry* best = entries->one;
    entries->ForEach([&](UserEntry* entry) {
        if (Earlier(entry, best, order))
            best = entry;
    });
    before = best->status.load();
    const int result = MoveToStatus(best, status);
    if (result == 0)
        moved = best;
    return result;
}

int CUserStore::SetEntryStatus(UserEntry* entry, int status)
{
    std::lock_guard lock(m_lock);
    return entry ? MoveToStatus(entry, status) : -1;
}

int CUserStore::SetEntryStatuses(std::span<const EntryStatus> changes)
{
    std::lock_guard lock(m_lock);
    int moved = 0;
    for (const EntryStatus& change : changes)
        if (change.entry && MoveToStatus(change.entry, change.status) == 0)
            ++moved;
    return moved;
}

int CUserStore::SetUserStatusInGroup(std::wstring_view uid, const std::wstring& groupId, int status)
{
    std::lock_guard lock(m_lock);
    UserEntry* entry = FindUserInGroup(groupId, uid);
    return entry ? MoveToStatus(entry, status) : -1;
}

// Each step takes the first node out of its map, so the loop ends when the map is empty, and
// entries keep their addresses. The online counters of the groups are not changed here.
void CUserStore::SetAllEntriesOffline()
{
    std::lock_guard lock(m_lock);
    for (auto& [groupId, record] : m_groups) {
        if (!record.members)
            continue;
        GroupMembers& group = *record.members;
        for (int status = 1; status < 4; ++status) {
            MemberMap& members = group.byStatus[status];
            while (!members.items.empty()) {
                auto node = members.items.extract(members.items.begin());
                node.value().entry.status.store(kStatusOffline);
                group.byStatus[kStatusOffline].items.insert(std::move(node));
            }
        }
    }
}

size_t CUserStore::EntryCount() const
{
    std::lock_guard lock(m_lock);
    return m_entryCount;
}

// found maps a uid to its entry visited last. Groups are visited after those below them, so an
// entry in an upper group replaces one of the same uid beneath it. No match still returns 0 and
// leaves result without a root; -1 stands for a null text.
int CUserStore::SearchByWalk(GroupTree& result, std::map<std::wstring, UserEntry*>& found, const wchar_t* text) const
{
    if (!text)
        return -1;
    std::lock_guard lock(m_lock);
    std::wstring key(text);
    for (wchar_t& c : key)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    result.Destroy();
    GroupNode* storeRoot = m_tree.root();
    if (!storeRoot)
        return 0;
    // Post-order over the store's tree with an explicit stack: each group's
    // result node is made on the way down, its own matches are added after
    // its children, and a result node without any match is removed.
    struct Frame {
        GroupNode* node;
        GroupNode* resultNode;
        GroupNode* nextChild;
        int count;
    };
    std::vector<Frame> stack;
    GroupNode* resultRoot = result.CreateRoot();
    stack.push_back({storeRoot, resultRoot, storeRoot->firstChild, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.nextChild) {
            GroupNode* child = top.nextChild;
            // Advanced before the push below, which may move the stack's memory and leave top
            // dangling.
            top.nextChild = child->nextSibling;
            if (child->kind != GroupNode::kGroup)
                continue;
            GroupNode* resultChild = result.AddChild(top.resultNode, child->group);
            stack.push_back({child, resultChild, child->firstChild, 0});
            continue;
        }
        Frame done = top;
        stack.pop_back();
        if (done.node->group) {
            std::vector<UserEntry*> users;
            GetUsers(done.node->group->id, -1, users);
            for (auto it = users.rbegin(); it != users.rend(); ++it) {
                UserEntry* entry = *it;
                if (Contains(entry->uid, key) || (!entry->realName.empty() && Contains(entry->realName, key)) ||
                    (!entry->nickname.empty() && Contains(entry->nickname, key))) {
                    result.AddUserChild(done.resultNode, entry);
                    found[entry->uid.str()] = entry;
                    ++done.count;
                }
            }
        }
        // Counts are passed up, so a group without matches of its own stays when a group below it
        // has some.
        if (!stack.empty())
            stack.back().count += done.count;
        if (done.count <= 0)
            result.RemoveNode(done.resultNode); // the root: the whole result tree goes
    }
    return 0;
}

// Flattens the store into arrays, so a search scans one long text rather than each entry. nodes
// are in pre-order, a parent before its children; entries are in post-order, so a group's own
// entries lie together from first to last. The index serves until m_generation changes; a moved
// status does not matter, as entries are ordered by uid alone. m_lock has to be held.
CUserStore::SearchIndex& CUserStore::CurrentSearchIndex() const
{
    if (m_search.generation == m_generation)
        return m_search;
    // The walk of SearchByWalk, recording instead of matching.
    SearchIndex index;
    index.generation = m_generation;
    index.entries.reserve(m_entryCount);
    index.textStart.reserve(m_entryCount + 1);
    struct Frame {
        int node;
        GroupNode* nextChild;
    };
    std::vector<Frame> stack;
    std::vector<UserEntry*> users;
    if (GroupNode* root = m_tree.root()) {
        index.nodes.push_back({root, -1, 0, 0});
        stack.push_back({0, root->firstChild});
    }
    const auto utf16Less = [](const UserEntry* a, const UserEntry* b) {
        return platform::CompareUtf16(a->uid, b->uid) < 0;
    };
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.nextChild) {
            GroupNode* child = top.nextChild;
            top.nextChild = child->nextSibling;
            if (child->kind != GroupNode::kGroup)
                continue;
            const int parent = top.node;
            index.nodes.push_back({child, parent, 0, 0});
            stack.push_back({static_cast<int>(index.nodes.size()) - 1, child->firstChild});
            continue;
        }
        const int doneIndex = top.node;
        SearchIndex::Node& done = index.nodes[static_cast<size_t>(doneIndex)];
        stack.pop_back();
        done.first = static_cast<uint32_t>(index.entries.size());
        if (done.node->group) {
            // The four member maps, each in uid order, merged into one uid
            // order whatever the statuses.
            users.clear();
            for (int status = 0; status < 4; ++status) {
                const size_t middle = users.size();
                if (MemberMap* members = Members(status, done.node->group->id))
                    for (const MemberMap::Slot& slot : members->items)
                        users.push_back(&slot.entry);
                std::inplace_merge(users.begin(), users.begin() + static_cast<std::ptrdiff_t>(middle), users.end(),
                                   utf16Less);
            }
            for (auto it = users.rbegin(); it != users.rend(); ++it) {
                UserEntry* entry = *it;
                index.entries.push_back(entry);
                index.nodeOf.push_back(static_cast<uint32_t>(doneIndex));
                index.textStart.push_back(static_cast<uint32_t>(index.text.size()));
                // Each text is closed with a 0: uid 7, real name ann and an empty nickname take 7
                // characters, so the next entry starts 7 later.
                for (const std::wstring_view part :
                     {entry->uid.view(), std::wstring_view(entry->realName), std::wstring_view(entry->nickname)}) {
                    index.text += part;
                    index.text += L'\0';
                }
            }
        }
        done.last = static_cast<uint32_t>(index.entries.size());
    }
    // One extra start at the end, so that textStart[entry + 1] exists for the last entry too.
    index.textStart.push_back(static_cast<uint32_t>(index.text.size()));
    // Replaced only when complete: an exception before this leaves the old index with its old
    // generation.
    m_search = std::move(index);
    return m_search;
}

namespace {

// An entry's uid as the index holds it: its text up to the first 0.
std::wstring_view IndexedUid(const std::wstring& text, uint32_t start)
{
    return std::wstring_view(text.data() + start);
}

} // namespace

// matches has to come in empty and is filled with entry numbers in index order. Null means that
// nothing matched, and result is then left without a root.
CUserStore::SearchIndex* CUserStore::SearchResult(GroupTree& result, std::vector<uint32_t>& matches,
                                                  const wchar_t* text, const MatchesFound& found) const
{
    std::wstring key(text);
    for (wchar_t& c : key)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    result.Destroy();
    SearchIndex& index = CurrentSearchIndex();
    if (index.nodes.empty())
        return nullptr;

    // Which entries match, in index order. The key holds no 0 (it comes
    // from a C string), so a hit never spans two texts, and one scan of the
    // whole text answers "uid, real name or nickname contains the key" for
    // every entry.
    const size_t n = index.entries.size();
    if (key.empty()) {
        matches.resize(n);
        for (uint32_t e = 0; e < n; ++e)
            matches[e] = e;
    } else {
        uint32_t entry = 0;
        // With starts 0, 7 and 12 a hit at 9 belongs to entry 1, and the scan goes on at 12. entry
        // only moves forward, so finding the owners takes one pass over the starts.
        for (size_t pos = index.text.find(key); pos != std::wstring::npos; pos = index.text.find(key, pos)) {
            while (index.textStart[entry + 1] <= pos)
                ++entry;
            matches.push_back(entry);
            pos = index.textStart[entry + 1]; // the entry's other texts need no look
        }
    }

    // Matches per group with everything below it (children follow their
    // parent in pre-order, so a reverse pass sums them up).
    std::vector<int> counts(index.nodes.size(), 0);
    for (uint32_t e : matches)
        ++counts[index.nodeOf[e]];
    // From the end, each sum is complete before it is added to its parent: own counts 0, 1, 2
    // along a chain from the root become 3, 3, 2.
    for (size_t i = index.nodes.size(); i-- > 1;)
        counts[static_cast<size_t>(index.nodes[i].parent)] += counts[i];
    if (counts[0] <= 0)
        return nullptr;
    if (found) {
        // The groups the result tree is about to hold, in its order.
        std::vector<const GroupInfo*> groups;
        for (size_t i = 1; i < index.nodes.size(); ++i)
            if (counts[i] > 0 && index.nodes[i].node->group)
                groups.push_back(index.nodes[i].node->group);
        // Runs with the lock held and before result is built. The callback must not change the
        // store, as the index and the groups point into it and are still used below.
        found(index, matches, groups);
    }

    // The result tree: the groups with matches in tree order, then under each
    // its own matching users after its groups, in the walk's order: by
    // status from away down to offline, each status by uid descending.
    std::vector<GroupNode*> made(index.nodes.size(), nullptr);
    made[0] = result.CreateRoot();
    // A group with matches has matches counted in its parent too, so made[parent] is set by the
    // time the child needs it.
    for (size_t i = 1; i < index.nodes.size(); ++i)
        if (counts[i] > 0)
            made[i] = result.AddChild(made[static_cast<size_t>(index.nodes[i].parent)], index.nodes[i].node->group);
    std::vector<int> statuses;
    for (size_t begin = 0; begin < matches.size();) {
        const uint32_t node = index.nodeOf[matches[begin]];
        size_t end = begin;
        statuses.clear();
        for (; end < matches.size() && index.nodeOf[matches[end]] == node; ++end) {
            // The entries lie apart in memory: the status a few matches
            // ahead is fetched while this one is read.
            if (end + 8 < matches.size())
                __builtin_prefetch(&index.entries[matches[end + 8]]->status);
            statuses.push_back(index.entries[matches[end]]->status.load(std::memory_order_relaxed));
        }
        // Four passes over the statuses read above keep the uid order inside each status, as a
        // stable sort would, without touching the entries again.
        for (int status = 3; status >= 0; --status)
            for (size_t k = begin; k < end; ++k)
                if (statuses[k - begin] == status)
                    result.AddUserChild(made[node], index.entries[matches[k]]);
        begin = end;
    }
    return &index;
}

// matched is filled before groupsFound runs, in index order and after whatever it held. Returns 0
// also when nothing matches, and then groupsFound is not called.
int CUserStore::Search(GroupTree& result, std::vector<UserEntry*>& matched, const wchar_t* text,
                       const GroupsFound& groupsFound) const
{
    if (!text)
        return -1;
    std::lock_guard lock(m_lock);
    std::vector<uint32_t> matches;
    SearchResult(result, matches, text,
                 [&](const SearchIndex& index, const std::vector<uint32_t>& hits,
                     const std::vector<const GroupInfo*>& groups) {
                     matched.reserve(matched.size() + hits.size());
                     for (uint32_t e : hits)
                         matched.push_back(index.entries[e]);
                     if (groupsFound)
                         groupsFound(groups);
                 });
    return 0;
}

int CUserStore::Search(GroupTree& result, std::map<std::wstring, UserEntry*>& found, const wchar_t* text) const
{
    if (!text)
        return -1;
    std::lock_guard lock(m_lock);
    std::vector<uint32_t> matches;
    SearchIndex* const searched = SearchResult(result, matches, text);
    if (!searched)
        return 0;
    SearchIndex& index = *searched;
    const size_t n = index.entries.size();

    // uid → entry, the entry visited last winning as with repeated
    // assignment. One uid appears once per group, so among equal uids the
    // visiting order is the index order, whatever the statuses.
    if (!found.empty()) {
        for (uint32_t e : matches)
            found[index.entries[e]->uid.str()] = index.entries[e];
        return 0;
    }
    // Into an empty map the uids go in order, each placed at the end
    // without a search: the matches sorted by uid (then index order), and of
    // equal uids the last.
    auto uidOf = [&](uint32_t e) { return IndexedUid(index.text, index.textStart[e]); };
    // Few matches are sorted on their own; many use an order of all entries that is made once per
    // index. With 1600 entries, 99 matches are sorted (1584 is below 1600) and 100 take the full
    // order.
    if (matches.size() * 16 < n) {
        std::vector<uint32_t> sorted = matches;
        std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
            // This is the character order of the map's keys, so each new uid really belongs at the
            // end. CompareUtf16 may order differently where wchar_t is wider than 16 bits, and the
            // hint would then miss.
            const int c = uidOf(a).compare(uidOf(b));
            return c != 0 ? c < 0 : a < b;
        });
        for (size_t i = 0; i < sorted.size(); ++i)
            if (i + 1 == sorted.size() || uidOf(sorted[i]) != uidOf(sorted[i + 1]))
                found.emplace_hint(found.end(), index.entries[sorted[i]]->uid, index.entries[sorted[i]]);
        return 0;
    }
    if (!index.uidOrderMade) {
        index.byUid.resize(n);
        for (uint32_t i = 0; i < n; ++i)
            index.byUid[i] = i;
        // Stable, so equal uids stay in index order and the last of a run is the entry visited
        // last.
        std::stable_sort(index.byUid.begin(), index.byUid.end(),
                         [&](uint32_t a, uint32_t b) { return uidOf(a) < uidOf(b); });
        index.uidRank.resize(n);
        index.runStart.resize(n);
        for (uint32_t k = 0; k < n; ++k) {
            // uidRank leads from an entry to its place in uid order. The uids a, b, b, c give
            // runStart 1, 1, 0, 1.
            index.uidRank[index.byUid[k]] = k;
            index.runStart[k] = k == 0 || uidOf(index.byUid[k]) != uidOf(index.byUid[k - 1]);
        }
        index.uidOrderMade = true;
    }
    std::vector<uint8_t> hit(n, 0);
    for (uint32_t e : matches)
        hit[index.uidRank[e]] = 1;
    for (uint32_t k = 0; k < n; ++k) {
        if (!hit[k])
            continue;
        // A later place of the same uid replaces this one.
        bool replaced = false;
        // With both b of a, b, b, c hit, place 1 finds place 2 hit in the same run and is dropped;
        // place 2 stops at the start of c and is kept.
        for (uint32_t next = k + 1; next < n && !index.runStart[next] && !replaced; ++next)
            replaced = hit[next] != 0;
        if (!replaced)
            found.emplace_hint(found.end(), index.entries[index.byUid[k]]->uid, index.entries[index.byUid[k]]);
    }
    return 0;
}
