// The user store: status moves, lookups in their orders, group maps and
// counts, search, and trees of any depth.
#include "directory/user_store.h"
#include "platform/text.h"

#include "testsupport/small_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace {

GroupInfo Group(const std::wstring& id, const std::wstring& name, int pos = 0)
{
    GroupInfo info;
    info.id = id;
    info.name = name;
    info.pos = pos;
    return info;
}

UserEntry User(const std::wstring& uid, const std::wstring& realName = {})
{
    UserEntry entry;
    entry.uid = uid;
    entry.realName = realName;
    return entry;
}

std::vector<std::wstring> Uids(const std::vector<UserEntry*>& entries)
{
    std::vector<std::wstring> out;
    for (const UserEntry* e : entries)
        out.push_back(e->uid);
    return out;
}

} // namespace

TEST(UserStore, StatusMovesKeepOneEntryInTheMapOfItsStatus)
{
    struct Row {
        const char* what;
        int from;
        int to;
        int result;
        int after;
    };
    const Row rows[] = {
        {"offline to online", 0, 1, 0, 1},
        {"online to busy", 1, 2, 0, 2},
        {"away to offline", 3, 0, 0, 0},
        {"the same status changes nothing", 2, 2, 1, 2},
        {"an unknown status is refused", 1, 7, -1, 1},
        {"a negative status is refused", 0, -1, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CUserStore store;
        store.AddGroup(Group(L"g", L"G"));
        UserEntry* entry = store.AddUser(User(L"u"), L"g");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->status.load(), 0) << "a new entry is offline";
        ASSERT_GE(store.SetEntryStatus(entry, row.from), 0);
        EXPECT_EQ(store.SetUserStatus(row.to, L"u"), row.result);
        EXPECT_EQ(entry->status.load(), row.after);
        for (int mode = 0; mode < 4; ++mode) {
            std::vector<UserEntry*> users;
            store.GetUsers(L"g", mode, users);
            EXPECT_EQ(users.size(), mode == row.after ? 1u : 0u) << "mode " << mode;
        }
        EXPECT_EQ(store.CountOnlineEntries(L"g"), row.after != kStatusOffline ? 1 : 0);
    }
    CUserStore store;
    EXPECT_EQ(store.CountOnlineEntries(L"g"), 0) << "an unknown group";
    EXPECT_EQ(store.SetUserStatus(1, L"nobody"), -1);
    EXPECT_EQ(store.SetUserStatusInGroup(L"nobody", L"g", 1), -1);
}

TEST(UserStore, GetUsersListsStatusesInModeOrderAndUidsByCodeUnit)
{
    CUserStore store;
    store.AddGroup(Group(L"g", L"G"));
    for (const wchar_t* uid : {L"9", L"10", L"b", L"a", L"\U0001F600", L"\uFFFD"})
        store.AddUser(User(uid), L"g");
    store.SetUserStatus(1, L"a");
    store.SetUserStatus(3, L"b");
    std::vector<UserEntry*> all;
    EXPECT_EQ(store.GetUsers(L"g", -1, all), 6);
    // Offline first ("10" before "9", and a surrogate pair before U+FFFD as
    // in UTF-16), then online, then away.
    const std::vector<std::wstring> expected{L"10", L"9", L"\U0001F600", L"\uFFFD", L"a", L"b"};
    EXPECT_EQ(Uids(all), expected);

    std::vector<UserEntry*> none;
    EXPECT_EQ(store.GetUsers(L"g", 4, none), 0);
    EXPECT_EQ(store.GetUsers(L"unknown", 1, none), 0);
    EXPECT_EQ(store.GetUsers(L"unknown", -1, none), 0);
    std::vector<UserEntry*> held{all.front()};
    EXPECT_EQ(store.GetUsers(L"g", 1, held), 2) << "the size includes what the vector held";
}

TEST(UserStore, AddUserRefusesWhatCannotBeFiled)
{
    CUserStore store;
    store.AddGroup(Group(L"g", L"G"));
    EXPECT_NE(store.AddUser(User(L"u", L"Real"), L"g"), nullptr);
    EXPECT_EQ(store.AddUser(User(L"u"), L"g"), nullptr) << "already in the group";
    EXPECT_EQ(store.AddUser(User(L""), L"g"), nullptr) << "no uid";
    EXPECT_EQ(store.AddUser(User(L"v"), L""), nullptr) << "no group id";
    EXPECT_EQ(store.AddUser(User(L"v"), L"unknown"), nullptr) << "unknown group";
    store.SetUserStatus(2, L"u");
    EXPECT_EQ(store.AddUser(User(L"u"), L"g"), nullptr) << "already in the group in another status";
    EXPECT_EQ(store.FindUserInGroup(L"g", L"u")->realName, L"Real");
}

// FindUser of a uid filed in several groups: the entry whose status comes
// first in mode order, then whose group id sorts first; the uid index must
// give exactly what walking the status indexes gives.
TEST(UserStore, FindUserByIndexEqualsTheWalk)
{
    CUserStore store;
    for (const wchar_t* id : {L"9", L"10", L"a", L"b"})
        store.AddGroup(Group(id, std::wstring(L"group ") + id));
    for (const wchar_t* id : {L"9", L"10", L"a"})
        store.AddUser(User(L"u"), id);
    EXPECT_EQ(store.FindUser(L"u")->groupId, L"10") << "all offline: the smallest group id";
    store.SetUserStatusInGroup(L"u", L"10", 1);
    EXPECT_EQ(store.FindUser(L"u")->groupId, L"9") << "offline comes first in mode order";
    EXPECT_EQ(store.FindUser(L"u"), store.FindUserByWalk(L"u"));

    // Random fixtures: statuses and filings moved about, answers compared.
    std::mt19937 random(7);
    const std::vector<std::wstring> groups{L"9", L"10", L"a", L"b"};
    for (int round = 0; round < 400; ++round) {
        const std::wstring uid = L"user" + std::to_wstring(random() % 5);
        const std::wstring& group = groups[random() % groups.size()];
        switch (random() % 4) {
        case 0: store.AddUser(User(uid), group); break;
        case 1: store.RemoveUser(group, uid); break;
        case 2: store.SetUserStatus(static_cast<int>(random() % 4), uid); break;
        case 3: store.SetUserStatusInGroup(uid, group, static_cast<int>(random() % 4)); break;
        }
        for (int u = 0; u < 5; ++u) {
            const std::wstring id = L"user" + std::to_wstring(u);
            ASSERT_EQ(store.FindUser(id), store.FindUserByWalk(id)) << "round " << round;
        }
    }
    UserEntry copy;
    EXPECT_FALSE(store.FindUser(L"nobody", copy));
}

// Many uids through the index's growth, with removals that empty slots in
// the middle of crowded runs: every uid's answer still equals the walk's.
TEST(UserStore, UidIndexAgreesWithTheWalkThroughGrowthAndRemovals)
{
    CUserStore store;
    const std::vector<std::wstring> groups{L"1", L"2", L"3"};
    for (const std::wstring& g : groups)
        store.AddGroup(Group(g, L"G" + g));
    std::mt19937 random(11);
    constexpr int kUids = 600;
    auto uidOf = [](int n) { return L"m" + std::to_wstring(n) + L"@example.org"; };
    for (int round = 0; round < 6000; ++round) {
        const std::wstring uid = uidOf(static_cast<int>(random() % kUids));
        const std::wstring& group = groups[random() % groups.size()];
        if (random() % 3 == 0)
            store.RemoveUser(group, uid);
        else
            store.AddUser(User(uid), group);
    }
    size_t entries = 0;
    for (int n = 0; n < kUids; ++n) {
        const std::wstring uid = uidOf(n);
        ASSERT_EQ(store.FindUser(uid), store.FindUserByWalk(uid)) << "uid " << n;
        std::vector<UserEntry*> all;
        entries += static_cast<size_t>(store.GetEntriesOf(uid, all));
    }
    EXPECT_EQ(entries, store.EntryCount());
    // Everything removed: nothing is found any more.
    for (int n = 0; n < kUids; ++n)
        for (const std::wstring& g : groups)
            store.RemoveUser(g, uidOf(n));
    for (int n = 0; n < kUids; ++n)
        ASSERT_EQ(store.FindUser(uidOf(n)), nullptr) << "uid " << n;
}

// Batches around the distance the lookups fetch ahead (none, fewer, exactly
// that many, more), with uids present twice and uids never added: each
// batch answer equals a single lookup's, in order, and an index cleared for
// reuse answers nothing until it is filled again.
TEST(UserStore, UidIndexBatchesAnswerAsSingleLookups)
{
    std::vector<std::unique_ptr<UserEntry>> owned;
    auto entry = [&](const std::wstring& uid) {
        owned.push_back(std::make_unique<UserEntry>(User(uid)));
        return owned.back().get();
    };
    for (const size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{40}, size_t{3000}}) {
        UidIndex index;
        for (int fill = 0; fill < 2; ++fill) {
            index.Clear();
            std::vector<UserEntry*> added;
            for (size_t n = 0; n < size; ++n)
                added.push_back(entry(L"b" + std::to_wstring(n) + L"@example.org"));
            // Every third uid a second time, as a second department holds it.
            for (size_t n = 0; n < size; n += 3)
                added.push_back(entry(L"b" + std::to_wstring(n) + L"@example.org"));
            index.AddEach(added);
            std::vector<std::wstring> asked;
            for (size_t n = 0; n < size + 20; ++n)
                asked.push_back(L"b" + std::to_wstring(n % 2 ? n : size + n) + L"@example.org");
            std::vector<std::string> askedBytes;
            for (const std::wstring& uid : asked)
                askedBytes.push_back(platform::W2UTF8(uid));
            size_t told = 0;
            index.FindEachUtf8(
                asked.size(), [&](size_t i) { return askedBytes[i].c_str(); },
                [&](size_t i, const UidEntries* entries) {
                    ASSERT_EQ(i, told++) << "size " << size;
                    EXPECT_EQ(entries, index.Find(asked[i])) << "size " << size << ", uid " << i;
                    const bool known = i % 2 == 1 && i < size;
                    ASSERT_EQ(entries != nullptr, known) << "size " << size << ", uid " << i;
                    if (!known)
                        return;
                    EXPECT_EQ(entries->Last()->uid, asked[i]);
                    if (i % 3 == 0) {
                        EXPECT_EQ(entries->Last(), added[size + i / 3]) << "the entry added last stands for its uid";
                    }
                });
            EXPECT_EQ(told, asked.size());
        }
        index.Clear();
        for (size_t n = 0; n < size; ++n)
            ASSERT_EQ(index.Find(L"b" + std::to_wstring(n) + L"@example.org"), nullptr) << "size " << size;
    }
}

// Uids given as UTF-8 bytes, as a reply holds them, find what their wide
// text finds: ASCII uids of every length a hash reads in different steps
// (none, one, two, three units past a whole four), uids beyond ASCII, and
// uids the index lacks, among them those one unit shorter or longer than a
// known one, or equal to one but for a unit outside ASCII.
TEST(UserStore, UidIndexFindsUtf8UidsAsItsWideOnes)
{
    const std::vector<std::string> known{"", "a", "ab", "abc", "abcd", "abcde", "abcdef", "abcdefg",
                                         "abcdefgh", "u000001@example.org", "张三@例子.cn", "é", "z\x7f"};
    std::vector<std::unique_ptr<UserEntry>> owned;
    std::vector<UserEntry*> added;
    for (const std::string& uid : known) {
        owned.push_back(std::make_unique<UserEntry>(User(platform::UTF82W(uid))));
        added.push_back(owned.back().get());
    }
    UidIndex index;
    index.AddEach(added);
    std::vector<std::string> asked = known;
    for (const char* unknown : {"abcdefghi", "abcdefgH", "u000001@example.or", "u000001@example.orgx", "張三@例子.cn",
                                "e", "\xc3\xa9x", "b"})
        asked.push_back(unknown);
    size_t told = 0;
    index.FindEachUtf8(
        asked.size(), [&](size_t i) { return asked[i].c_str(); },
        [&](size_t i, const UidEntries* entries) {
            ASSERT_EQ(i, told++);
            SCOPED_TRACE(asked[i]);
            EXPECT_EQ(entries, index.Find(platform::UTF82W(asked[i])));
            if (i < known.size()) {
                ASSERT_NE(entries, nullptr);
                EXPECT_EQ(entries->Last(), added[i]);
            } else {
                EXPECT_EQ(entries, nullptr);
            }
        });
    EXPECT_EQ(told, asked.size());
}

// A batch of status changes moves exactly the entries it names, each into
// the member map of its new status, in order (a later change of the same
// entry wins), passes over null entries, and counts only real moves; the
// entries it does not name keep their status.
TEST(UserStore, StatusBatchesMoveExactlyTheNamedEntries)
{
    CUserStore store;
    store.AddGroup(Group(L"g", L"G"));
    store.AddGroup(Group(L"h", L"H"));
    UserEntry* a = store.AddUser(User(L"a"), L"g");
    UserEntry* b = store.AddUser(User(L"b"), L"g");
    UserEntry* c = store.AddUser(User(L"c"), L"h");
    UserEntry* d = store.AddUser(User(L"d"), L"h");
    ASSERT_TRUE(a && b && c && d);
    ASSERT_EQ(store.SetEntryStatus(d, kStatusAway), 0);
    const CUserStore::EntryStatus changes[] = {
        {a, kStatusOnline}, {nullptr, kStatusBusy}, {b, kStatusAway}, {b, kStatusBusy},
        {c, kStatusOffline}, {a, 9},
    };
    EXPECT_EQ(store.SetEntryStatuses(changes), 3) << "a and b moved, b twice; c already so; 9 refused";
    EXPECT_EQ(a->status.load(), kStatusOnline);
    EXPECT_EQ(b->status.load(), kStatusBusy);
    EXPECT_EQ(c->status.load(), kStatusOffline);
    EXPECT_EQ(d->status.load(), kStatusAway) << "not named";
    for (const auto& [group, mode, uids] : std::vector<std::tuple<std::wstring, int, std::vector<std::wstring>>>{
             {L"g", kStatusOffline, {}}, {L"g", kStatusOnline, {L"a"}}, {L"g", kStatusBusy, {L"b"}},
             {L"g", kStatusAway, {}}, {L"h", kStatusOffline, {L"c"}}, {L"h", kStatusAway, {L"d"}}}) {
        std::vector<UserEntry*> users;
        store.GetUsers(group, mode, users);
        EXPECT_EQ(Uids(users), uids) << "group " << platform::W2UTF8(group) << ", mode " << mode;
    }
    EXPECT_EQ(store.SetEntryStatuses({}), 0);
}

// The member pool through several chunks (each twice the last): every block
// is aligned, no two overlap (each keeps the bytes written into it while all
// are live), a freed block is handed out again before new room is taken,
// and a request of another size is served apart without touching the pool's
// blocks.
TEST(UserStore, NodePoolBlocksStayApartAndFreedOnesReturn)
{
    constexpr size_t kBlock = 200;   // about a member node
    constexpr int kBlocks = 3000;
    NodePool pool;
    std::vector<unsigned char*> blocks;
    for (int n = 0; n < kBlocks; ++n) {
        auto* block = static_cast<unsigned char*>(pool.Allocate(kBlock));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u) << "block " << n;
        std::memset(block, n & 0xff, kBlock);
        blocks.push_back(block);
    }
    void* other = pool.Allocate(3 * kBlock);
    std::memset(other, 0xee, 3 * kBlock);
    for (int n = 0; n < kBlocks; ++n)
        for (size_t k = 0; k < kBlock; ++k)
            ASSERT_EQ(blocks[size_t(n)][k], n & 0xff) << "block " << n << " was overwritten at " << k;
    pool.Deallocate(other, 3 * kBlock);

    std::set<void*> freed;
    for (int n = 0; n < kBlocks; n += 3) {
        pool.Deallocate(blocks[size_t(n)], kBlock);
        freed.insert(blocks[size_t(n)]);
    }
    for (size_t n = 0; n < freed.size(); ++n) {
        void* again = pool.Allocate(kBlock);
        EXPECT_EQ(freed.count(again), 1u) << "a new block while freed ones wait";
        std::memset(again, 0x5a, kBlock);
    }
    for (int n = 1; n < kBlocks; n += 3)
        ASSERT_EQ(blocks[size_t(n)][kBlock - 1], n & 0xff) << "a live block was handed out again";
}

// Members from a reply's UTF-8 texts keep their uids side by side in the
// store's blocks: each decodes as UTF82W decodes it (a surrogate-plane
// character, a bad byte, a uid longer than a block), a uid already in the
// group or an empty one makes no entry and its room goes to the next, and
// the uids stay whole while members around them are removed and others
// fill new room. Copies and uids moved out hold their own texts, so they
// outlive the store, and a move leaves the stored uid (the set's key) as it
// was.
TEST(UserStore, MembersFromAReplyKeepExactUidsThroughRemovalsCopiesAndMoves)
{
    UserEntry copied;
    UidText movedOut;
    {
        CUserStore store;
        store.AddGroup(Group(L"1", L"One"));
        store.AddGroup(Group(L"2", L"Two"));
        const std::vector<std::string> uids{"a@x", "b\xF0\x9F\x98\x80@x", "c\xE4\xB8\xAD@x", "d\xFF@x",
                                            std::string(70000, 'l'), "e@x"};
        std::vector<CUserStore::MemberText> members;
        for (const std::string& uid : uids)
            members.push_back({uid, "\xE5\x90\x8D", "nick", 1});
        members.push_back({"a@x", "again", "", 0});
        members.push_back({"", "no uid", "", 0});
        members.push_back({"f@x", "after the refused", "", 0});
        EXPECT_EQ(store.AddMembers(L"1", members), static_cast<int>(uids.size()) + 1);
        for (const std::string& uid : uids) {
            const std::wstring wide = platform::UTF82W(uid);
            const UserEntry* entry = store.FindUserInGroup(L"1", wide);
            ASSERT_NE(entry, nullptr) << uid.substr(0, 16);
            EXPECT_EQ(entry->uid, wide);
            EXPECT_EQ(std::wcslen(entry->uid.c_str()), wide.size()) << "followed by a 0";
            EXPECT_EQ(entry->realName, L"\u540D");
            EXPECT_EQ(entry->nickname, L"nick");
            EXPECT_EQ(entry->male, 1);
        }
        EXPECT_EQ(store.FindUserInGroup(L"1", L"a@x")->realName, L"\u540D") << "the first a@x stays";
        EXPECT_EQ(store.FindUser(L"f@x")->uid, L"f@x");

        // Several blocks' worth, every other one removed, then loaded again.
        auto uidOf = [](int n) { return "member" + std::to_string(n) + "@example.org"; };
        constexpr int kMembers = 9000;
        std::vector<std::string> texts;
        for (int n = 0; n < kMembers; ++n)
            texts.push_back(uidOf(n));
        auto load = [&](int first, int step) {
            std::vector<CUserStore::MemberText> batch;
            for (int n = first; n < kMembers; n += step)
                batch.push_back({texts[size_t(n)], "", "", 0});
            return store.AddMembers(L"2", batch);
        };
        EXPECT_EQ(load(0, 1), kMembers);
        for (int n = 1; n < kMembers; n += 2)
            store.RemoveUser(L"2", platform::UTF82W(texts[size_t(n)]));
        EXPECT_EQ(load(1, 2), kMembers / 2);
        for (int round = 0; round < 3; ++round) {
            for (int n = 0; n < kMembers; n += 2)
                store.RemoveUser(L"2", platform::UTF82W(texts[size_t(n)]));
            EXPECT_EQ(load(0, 2), kMembers / 2) << "round " << round;
        }
        std::vector<UserEntry*> all;
        store.GetUsers(L"2", -1, all);
        ASSERT_EQ(all.size(), size_t(kMembers));
        for (int n = 0; n < kMembers; ++n) {
            const UserEntry* entry = store.FindUser(platform::UTF82W(texts[size_t(n)]));
            ASSERT_NE(entry, nullptr) << n;
            ASSERT_EQ(entry->uid, platform::UTF82W(texts[size_t(n)]));
        }

        copied = *store.FindUser(L"a@x");
        UserEntry* stored = store.FindUser(L"e@x");
        movedOut = std::move(stored->uid);
        EXPECT_EQ(stored->uid, L"e@x");
        EXPECT_EQ(store.FindUser(L"e@x"), stored);
    }
    EXPECT_EQ(copied.uid, L"a@x");
    EXPECT_EQ(movedOut, L"e@x");
}

// A uid assigned a part of itself, or moved into itself, keeps its text.
TEST(UserStore, UidTextTakesPartsOfItself)
{
    UidText uid(L"abc@example.org");
    uid = uid.view().substr(4);
    EXPECT_EQ(uid, L"example.org");
    UidText& same = uid;
    uid = std::move(same);
    EXPECT_EQ(uid, L"example.org");
    uid = L"";
    EXPECT_TRUE(uid.empty());
    EXPECT_EQ(std::wcslen(uid.c_str()), 0u);
}

// A shared text (group ids, moods, avatars) is replaced, never changed in
// place: a copy keeps the text it was made from, whatever later becomes of
// the original, also when copies come and go on several threads at once.
TEST(UserStore, SharedTextCopiesKeepTheirTextWhenTheOriginalIsReplaced)
{
    UserEntry entry;
    entry.mood = L"出差中";
    entry.avatar = std::wstring(L"d41d8cd98f00b204e9800998ecf8427e");
    UserEntry copy = entry;
    entry.mood = L"在开会";
    entry.avatar.clear();
    EXPECT_EQ(copy.mood, L"出差中");
    EXPECT_EQ(copy.avatar, L"d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(entry.mood, L"在开会");
    EXPECT_TRUE(entry.avatar.empty());
    EXPECT_EQ(entry.avatar.c_str(), std::wstring_view(L""));

    SharedText text(L"g1");
    SharedText& same = text;
    text = same;
    EXPECT_EQ(text, L"g1");
    text = std::move(same);
    EXPECT_EQ(text, L"g1");
    SharedText moved = std::move(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(moved, L"g1");
    text = L"";
    EXPECT_TRUE(text.empty()) << "an empty text holds nothing";

    const SharedText shared(L"部门 42");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                SharedText local = shared;
                SharedText other = local;
                local = SharedText(L"x");
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared, L"部门 42");
}

// Members added, moved between statuses and removed at random, so freed
// member blocks are reused under entries that stay: every entry still found
// keeps its own uid, group and name, at the address it was given.
TEST(UserStore, EntriesKeepTheirTextsAndAddressesWhileOthersComeAndGo)
{
    CUserStore store;
    const std::vector<std::wstring> groups{L"1", L"2"};
    for (const std::wstring& g : groups)
        store.AddGroup(Group(g, L"G" + g));
    std::mt19937 random(5);
    auto uidOf = [](int n) { return L"k" + std::to_wstring(n) + L"@example.org"; };
    std::map<std::pair<std::wstring, std::wstring>, UserEntry*> live;   // (group, uid) → entry
    for (int round = 0; round < 4000; ++round) {
        const std::wstring uid = uidOf(static_cast<int>(random() % 300));
        const std::wstring& group = groups[random() % groups.size()];
        const auto key = std::make_pair(group, uid);
        switch (random() % 3) {
        case 0:
            store.RemoveUser(group, uid);
            live.erase(key);
            break;
        case 1:
            if (UserEntry* added = store.AddUser(User(uid, L"name of " + uid), group))
                live[key] = added;
            break;
        default:
            store.SetUserStatusInGroup(uid, group, static_cast<int>(random() % 4));
            break;
        }
    }
    ASSERT_FALSE(live.empty());
    for (const auto& [key, entry] : live) {
        EXPECT_EQ(store.FindUserInGroup(key.first, key.second), entry) << "moved from its place";
        EXPECT_EQ(entry->uid, key.second);
        EXPECT_EQ(entry->groupId, key.first);
        EXPECT_EQ(entry->realName, L"name of " + key.second);
    }
    EXPECT_EQ(live.size(), store.EntryCount());
}

// SetUserStatus looks first in the index of the new status, so a uid in two
// groups moves the entry that already has a status close to the new one.
TEST(UserStore, SetUserStatusSearchesFromTheNewStatus)
{
    CUserStore store;
    store.AddGroup(Group(L"1", L"One"));
    store.AddGroup(Group(L"2", L"Two"));
    UserEntry* one = store.AddUser(User(L"u"), L"1");
    UserEntry* two = store.AddUser(User(L"u"), L"2");
    store.SetEntryStatus(two, 2);
    EXPECT_EQ(store.SetUserStatus(1, L"u"), 0);
    EXPECT_EQ(two->status.load(), 1) << "busy is searched before offline for a move to online";
    EXPECT_EQ(one->status.load(), 0);
    EXPECT_EQ(store.SetUserStatus(0, L"u"), 1) << "offline is searched first for a move to offline";
}

TEST(UserStore, DuplicateGroupIdGetsTwoNodesButOneSetOfMaps)
{
    CUserStore store;
    GroupNode* first = store.AddGroup(Group(L"g", L"First"));
    GroupNode* second = store.AddGroup(Group(L"g", L"Second"), first);
    EXPECT_NE(first, second);
    EXPECT_EQ(store.FindGroup(L"g"), first);
    std::vector<std::wstring> ids;
    EXPECT_EQ(store.GetGroupIds(ids), 1);
    store.AddUser(User(L"u"), L"g");
    EXPECT_EQ(store.EntryCount(), 1u);

    // A group without an id gets its node but is never found by an empty
    // id, so what looks a parent up by an empty id files it at the top.
    GroupNode* unnamed = store.AddGroup(Group(L"", L"Nameless"));
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(store.FindGroup(L""), nullptr);
    EXPECT_NE(store.AddNewGroup(Group(L"", L"Another")), nullptr);
    EXPECT_EQ(store.CountUsers(L""), -1);
    EXPECT_EQ(store.AddUser(User(L"v"), L""), nullptr);
    ids.clear();
    EXPECT_EQ(store.GetGroupIds(ids), 1);
    std::vector<GroupNode*> top;
    EXPECT_EQ(store.GetChildGroups(top, store.Root()), 3);
}

// Group ids are listed in UTF-16 code-unit order (a character beyond the
// BMP before U+FF10, "10" before "2"), only ids with member maps, and a
// deleted subtree takes the maps of every id in it, also of an id that
// keeps a node elsewhere; that node stays findable.
TEST(UserStore, GroupIdsComeInUtf16OrderAndGoWithTheirSubtree)
{
    CUserStore store;
    GroupNode* top = store.AddGroup(Group(L"2", L"Two"));
    store.AddGroup(Group(L"\uFF10", L"Wide zero"), top);
    GroupNode* branch = store.AddGroup(Group(L"10", L"Ten"), top);
    store.AddGroup(Group(L"\U0001F600", L"Face"), branch);
    store.AddGroup(Group(L"nameless", L""), branch);
    GroupNode* elsewhere = store.AddGroup(Group(L"shared", L"Shared"));
    store.AddGroup(Group(L"shared", L"Shared again"), branch);
    store.AddUser(User(L"a"), L"shared");
    store.AddUser(User(L"b"), L"\U0001F600");
    store.AddUser(User(L"c"), L"2");

    std::vector<std::wstring> ids{L"kept"};
    EXPECT_EQ(store.GetGroupIds(ids), 5);
    EXPECT_EQ(ids, (std::vector<std::wstring>{L"kept", L"10", L"2", L"shared", L"\U0001F600", L"\uFF10"}));

    store.DeleteGroup(L"10");
    ids.clear();
    EXPECT_EQ(store.GetGroupIds(ids), 2);
    EXPECT_EQ(ids, (std::vector<std::wstring>{L"2", L"\uFF10"}));
    EXPECT_EQ(store.FindGroup(L"shared"), elsewhere);
    EXPECT_EQ(store.FindGroup(L"\U0001F600"), nullptr);
    EXPECT_EQ(store.FindGroup(L"nameless"), nullptr);
    EXPECT_EQ(store.FindUser(L"a"), nullptr);
    EXPECT_EQ(store.FindUser(L"b"), nullptr);
    EXPECT_EQ(store.FindUserByWalk(L"c"), store.FindUser(L"c"));
    EXPECT_EQ(store.EntryCount(), 1u);
    EXPECT_EQ(store.AddUser(User(L"a"), L"shared"), nullptr) << "the id's maps went with the subtree";
}

TEST(UserStore, CountsFollowTheTree)
{
    CUserStore store;
    GroupNode* top = store.AddGroup(Group(L"top", L"Top"));
    GroupNode* child = store.AddGroup(Group(L"child", L"Child"), top);
    store.AddGroup(Group(L"nameless", L""), top); // no member maps without a name
    store.AddUser(User(L"a"), L"top");
    store.AddUser(User(L"b"), L"child");
    store.AddUser(User(L"c"), L"child");
    EXPECT_EQ(top->group->userTotal.load(), 3);
    EXPECT_EQ(child->group->userTotal.load(), 2);
    EXPECT_EQ(store.CountUsers(L"child"), 2);
    EXPECT_EQ(store.CountUsers(L"nameless"), -1) << "no offline map: the children's sum minus 1";
    EXPECT_EQ(store.CountUsers(L"top"), 3 - 1);
    EXPECT_EQ(store.CountUsers(L"unknown"), -1);

    store.SetUserStatus(1, L"b");
    store.SetUserStatus(3, L"c");
    EXPECT_EQ(store.RefreshGroupOnline(L"child"), 2);
    EXPECT_EQ(child->group->online.load(), 2);
    EXPECT_EQ(top->group->online.load(), 2) << "an ancestor is the sum of its children";
    store.RemoveUser(L"child", L"c");
    EXPECT_EQ(top->group->userTotal.load(), 2);
    EXPECT_EQ(store.RefreshGroupOnline(L"child"), 1);
    EXPECT_EQ(top->group->online.load(), 1);

    store.DeleteGroup(L"child");
    EXPECT_EQ(store.FindGroup(L"child"), nullptr);
    EXPECT_EQ(store.FindUser(L"b"), nullptr);
    EXPECT_EQ(store.EntryCount(), 1u);

    // Its member maps went with it: a lookup by its id finds none, and the
    // id added again starts with empty ones.
    std::vector<UserEntry*> members;
    EXPECT_EQ(store.GetUsers(L"child", -1, members), 0);
    EXPECT_EQ(store.AddUser(User(L"d"), L"child"), nullptr);
    store.AddGroup(Group(L"child", L"Child again"), top);
    EXPECT_EQ(store.CountOnlineEntries(L"child"), 0);
    EXPECT_NE(store.AddUser(User(L"d"), L"child"), nullptr);
    EXPECT_EQ(store.GetUsers(L"child", -1, members), 1);
}

TEST(UserStore, SearchKeepsOnlyBranchesWithMatches)
{
    CUserStore store;
    GroupNode* top = store.AddGroup(Group(L"1", L"Top"));
    store.AddGroup(Group(L"2", L"Empty"), top);
    store.AddGroup(Group(L"3", L"Sales"), top);
    store.AddUser(User(L"zhang", L"张三"), L"3");
    store.AddUser(User(L"li", L"李四"), L"3");
    store.AddUser(User(L"wang", L"王五"), L"1");

    struct Row {
        const char* what;
        const wchar_t* text;
        std::vector<std::wstring> found;
    };
    const Row rows[] = {
        {"a real name", L"张", {L"zhang"}},
        {"upper case is lowered first", L"ZHA", {L"zhang"}},
        {"several departments", L"n", {L"wang", L"zhang"}},
        {"no match leaves no root", L"nobody", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GroupTree result(false);
        std::map<std::wstring, UserEntry*> found;
        EXPECT_EQ(store.Search(result, found, row.text), 0);
        std::vector<std::wstring> uids;
        for (const auto& [uid, entry] : found)
            uids.push_back(uid);
        EXPECT_EQ(uids, row.found);
        if (row.found.empty()) {
            EXPECT_EQ(result.root(), nullptr);
            continue;
        }
        ASSERT_NE(result.root(), nullptr);
        EXPECT_EQ(result.CountKind(result.root(), GroupNode::kUser), static_cast<int>(row.found.size()));
        // The empty department is never part of a result.
        EXPECT_EQ(result.FindFrom([](const GroupNode& n) { return n.group && n.group->id == L"2"; }), nullptr);
    }
    GroupTree result(false);
    std::map<std::wstring, UserEntry*> found;
    EXPECT_EQ(store.Search(result, found, nullptr), -1);
}

// The search reads a flat index that the store rebuilds after changes; its
// answer must equal the walk over the tree and the member maps, result tree
// and uid map alike, after every kind of change, including a text changed
// under Lock() and a group id that has two nodes.
TEST(UserStore, IndexedSearchEqualsTheWalk)
{
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::vector<std::wstring> names = {L"张三", L"李四", L"王五", L"Anna", L"anne", L"", L"bob", L"王伟"};
    CUserStore store;
    std::vector<GroupNode*> nodes{nullptr};
    for (int g = 0; g < 40; ++g) {
        // Every tenth group repeats an earlier id: a second node, no second maps.
        const std::wstring id = g % 10 == 9 ? std::to_wstring(g - 5) : std::to_wstring(g);
        GroupNode* parent = nodes[static_cast<size_t>(pick(static_cast<int>(nodes.size())))];
        nodes.push_back(store.AddGroup(Group(id, L"g" + id), parent));
    }
    // Some uids outside the basic plane, whose UTF-16 order (the member
    // maps') differs from their code-point order (the result map's).
    auto uid = [&] {
        const int n = pick(124);
        const std::wstring odd[] = {L"u\U0001F600@x", L"u\uFF21@x", L"u\U00010400@x", L"u\uE000@x"};
        return n >= 120 ? odd[n - 120] : L"u" + std::to_wstring(n) + L"@x";
    };
    auto addSome = [&](int count) {
        for (int u = 0; u < count; ++u) {
            UserEntry source = User(uid(), names[static_cast<size_t>(pick(8))]);
            source.nickname = names[static_cast<size_t>(pick(8))];
            std::vector<UserEntry> one{source};
            store.AddUsers(std::to_wstring(pick(40)), one);
        }
    };
    addSome(300);
    // The outside-plane uids side by side in one department, in two statuses.
    for (const wchar_t* odd : {L"u\U0001F600@x", L"u\uFF21@x", L"u\U00010400@x", L"u\uE000@x"}) {
        std::vector<UserEntry> one{User(odd, L"Odd")};
        store.AddUsers(L"0", one);
    }
    store.SetUserStatusInGroup(L"u\U0001F600@x", L"0", kStatusOnline);
    store.SetUserStatusInGroup(L"u\uE000@x", L"0", kStatusOnline);

    // A result tree as text: kinds, records and depths in pre-order.
    auto shape = [](const GroupTree& tree) {
        std::vector<std::tuple<int, const void*, int>> out;
        std::vector<std::pair<const GroupNode*, int>> stack;
        if (tree.root())
            stack.emplace_back(tree.root(), 0);
        while (!stack.empty()) {
            const auto [node, depth] = stack.back();
            stack.pop_back();
            out.emplace_back(node->kind, node->kind == GroupNode::kUser ? static_cast<const void*>(node->user)
                                                                        : static_cast<const void*>(node->group),
                             depth);
            std::vector<const GroupNode*> children;
            for (const GroupNode* c = node->firstChild; c; c = c->nextSibling)
                children.push_back(c);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.emplace_back(*it, depth + 1);
        }
        return out;
    };
    const wchar_t* const queries[] = {L"",   L"u1",     L"U1", L"王", L"王伟",    L"ann",
                                      L"@x", L"nobody", L"三", L"4@", L"u\uFF21"};
    auto compareAll = [&](const char* after) {
        SCOPED_TRACE(after);
        for (const wchar_t* q : queries) {
            SCOPED_TRACE(testing::Message() << "query of " << std::wcslen(q) << " characters");
            GroupTree fast(false), walk(false);
            std::map<std::wstring, UserEntry*> fastFound, walkFound;
            ASSERT_EQ(store.Search(fast, fastFound, q), store.SearchByWalk(walk, walkFound, q));
            EXPECT_EQ(shape(fast), shape(walk));
            EXPECT_EQ(fastFound, walkFound);
            // Into a map that already holds entries, as repeated assignment does.
            std::map<std::wstring, UserEntry*> fastMore{{L"u5@x", nullptr}, {L"zz", nullptr}}, walkMore = fastMore;
            store.Search(fast, fastMore, q);
            store.SearchByWalk(walk, walkMore, q);
            EXPECT_EQ(fastMore, walkMore);
        }
    };
    compareAll("first load");
    for (int round = 0; round < 60; ++round)
        store.SetUserStatus(pick(4), uid());
    compareAll("status moves");
    for (int round = 0; round < 60; ++round)
        store.SetUserStatus(pick(4), uid());
    compareAll("more status moves");
    store.SetAllEntriesOffline();
    compareAll("all offline");
    addSome(50);
    for (int round = 0; round < 30; ++round)
        store.RemoveUser(std::to_wstring(pick(40)), uid());
    compareAll("users added and removed");
    {
        auto lock = store.Lock();
        if (UserEntry* entry = store.FindUser(L"u1@x"))
            entry->realName = L"Zed王伟";
        if (UserEntry* entry = store.FindUser(L"u2@x"))
            entry->nickname = L"ANN-lower-ann";
    }
    compareAll("texts changed under the lock");
    store.DeleteGroup(L"3");
    compareAll("a group deleted");
}

// Trees are walked without recursion: a chain of 20,000 nested groups is
// found, counted, searched and freed on a stack that one frame per level
// would overflow.
TEST(UserStore, DeepTreeNeverExhaustsTheStack)
{
    testsupport::RunOnSmallStack([] {
        CUserStore store;
        GroupNode* parent = nullptr;
        constexpr int kDepth = 20000;
        static_assert(kDepth * 16 > testsupport::kSmallStackBytes, "deeper than the stack holds return addresses");
        for (int i = 0; i < kDepth; ++i)
            parent = store.AddGroup(Group(std::to_wstring(i), L"g"), parent);
        store.AddUser(User(L"deep"), std::to_wstring(kDepth - 1));
        EXPECT_EQ(store.FindGroup(std::to_wstring(kDepth - 1)), parent);
        EXPECT_EQ(store.CountUsers(L"0"), 1);
        store.SetUserStatus(1, L"deep");
        EXPECT_EQ(store.RefreshGroupOnline(std::to_wstring(kDepth - 1)), 1);
        GroupTree result(false);
        std::map<std::wstring, UserEntry*> found;
        store.Search(result, found, L"deep");
        EXPECT_EQ(found.size(), 1u);
        store.DeleteGroup(L"1");
        EXPECT_EQ(store.FindUser(L"deep"), nullptr) << "the subtree's nodes are gone";
    });
}
