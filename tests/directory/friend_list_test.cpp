// The friend-list model: loading the roster, group order and ids, filing,
// presence with its messages to the views, avatars, and logout.
#include "directory/friend_list.h"
#include "message/records.h"

#include "window_recorder.h"

#include <gtest/gtest.h>

#include <thread>

using dirtest::RecordingWindow;

namespace {

// The document comes back already loaded and owned by the caller; in LoadList(*Doc(...)) it lives
// until that call returns.
std::unique_ptr<CXmlDocument> Doc(const char* xml)
{
    auto doc = std::make_unique<CXmlDocument>(xml);
    doc->Load();
    return doc;
}

// Ids follow the order of the groups kept: 同学 is "1", 联系人 is "2" and 黑名单 is "3". The tests below
// use these ids directly. bob appears three times, in two groups, to cover both a friend with two
// entries and a repeat within one group.
const char kRoster[] =
    "<iq type=\"ok\" id=\"2\" method=\"roster\">"
    "<group name=\"同学\" pos=\"9\"><item uid=\"bob\" name=\"阿明\" realname=\"李明\"/><item uid=\"amy\" name=\"Amy\"/></group>"
    "<group name=\"联系人\" pos=\"1\"><item uid=\"bob\" name=\"明\"/></group>"
    "<group name=\"黑名单\" type=\"sys\" pos=\"5\"><item uid=\"spam\"/></group>"
    "<group name=\"最近联系人\"><item uid=\"recent\"/></group>"
    "<group name=\"\"><item uid=\"nameless\"/></group>"
    "<group name=\"同学\"><item uid=\"cat\"/><item uid=\"bob\" name=\"again\"/></group>"
    "</iq>";

std::vector<std::wstring> Names(const std::vector<GroupInfo*>& groups)
{
    std::vector<std::wstring> out;
    for (const GroupInfo* g : groups)
        out.push_back(g->name);
    return out;
}

// The bits in present say which fields the record carries. The status bit is set here in every
// case, so a record without a status has to be built by hand, as the mood row below does.
PresenceRecord Presence(const std::wstring& from, const std::wstring& status, uint32_t more = 0)
{
    PresenceRecord record;
    record.from = from;
    record.status = status;
    record.present = PresenceRecord::kStatus | more;
    return record;
}

class FriendListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::App();
        // The id counter is static and so shared by all models in the process. Starting from 0
        // gives the first group loaded the id "1", whichever tests ran before.
        CFrindListMgr::SetGroupIdCounter(0);
        ASSERT_TRUE(model.LoadList(*Doc(kRoster)));
        model.AddViewWindow(view.handle());
        // The same window is registered a second time: the presence tests expect one copy of each
        // message, so a repeated registration must not double them.
        model.AddViewWindow(view.handle());
    }
    // Declared before the model so that it is destroyed after it, and the handle the model holds
    // stays valid for the model's whole life.
    RecordingWindow view;
    CFrindListMgr model;
};

} // namespace

TEST_F(FriendListTest, LoadsTheRosterInDisplayOrder)
{
    std::vector<GroupInfo*> groups;
    model.GetGroupsInOrder(groups);
    EXPECT_EQ(Names(groups), (std::vector<std::wstring>{L"同学", L"黑名单", L"联系人"}))
        << "ordinary (1), system (5), default (268435444); recent contacts and nameless groups skipped";
    // The roster's pos of 9 is not kept for an ordinary group, which is numbered from 1, nor is
    // the 1 given for 联系人. The system group keeps its 5.
    EXPECT_EQ(groups[0]->pos, 1);
    EXPECT_EQ(groups[1]->pos, 5);
    EXPECT_EQ(groups[1]->system, 1);
    EXPECT_EQ(groups[2]->pos, kDefaultGroupPos);
    std::vector<UserEntry*> recent;
    EXPECT_EQ(model.GetUserEntries(L"recent", recent), 0);

    // A group named twice files its items into the first; a uid already there is skipped.
    std::vector<UserEntry*> classmates;
    model.GetGroupUsers(L"同学", classmates);
    // bob, amy and cat: the later 同学 element adds cat, while its second bob is dropped and leaves
    // the first one's names as they were.
    ASSERT_EQ(classmates.size(), 3u);
    // This lookup takes the group's id, whereas GetGroupUsers, MaxOrder and IsInGroup take its
    // name.
    const UserEntry* bob = model.FindUserInGroup(L"bob", groups[0]->id);
    EXPECT_EQ(bob->nickname, L"阿明");
    EXPECT_EQ(bob->realName, L"李明");
    EXPECT_EQ(bob->order, 0);
    // bob has 0, amy 1 and cat 2, so the numbering runs on across both 同学 elements.
    EXPECT_EQ(model.FindUserInGroup(L"cat", groups[0]->id)->order, 2);
    EXPECT_EQ(model.FindUserInGroup(L"spam", groups[1]->id)->order, 0) << "no order in the system group";
    EXPECT_EQ(model.MaxOrder(L"同学"), 2);
    // -1 for an unknown group stays distinct from 0, the order of a group's first entry.
    EXPECT_EQ(model.MaxOrder(L"nope"), -1);

    // A friend filed in two groups: two entries, in group id order.
    std::vector<UserEntry*> entries;
    EXPECT_EQ(model.GetUserEntries(L"bob", entries), 2);
    EXPECT_EQ(entries[0]->groupId, L"1");
    EXPECT_EQ(entries[1]->groupId, L"2");
    // This overload fills in copies of the entries, where the one above gives pointers into the
    // model.
    std::vector<UserEntry> copies;
    EXPECT_EQ(model.GetUserEntries(L"bob", copies), 2u);
    EXPECT_EQ(copies[1].nickname, L"明");

    EXPECT_TRUE(model.IsInGroup(L"bob", L"联系人"));
    EXPECT_FALSE(model.IsInGroup(L"amy", L"联系人"));
    // An unknown group name answers true, so a true result does not prove that the group exists.
    EXPECT_TRUE(model.IsInGroup(L"amy", L"no such group"));
    EXPECT_FALSE(model.AddGroup(GroupInfo{[] { GroupInfo g; g.name = L"同学"; return g; }()}));
}

TEST_F(FriendListTest, GroupIdsWrapAfterTwoThousandOneHundredMillion)
{
    // The counter holds the last id given out: 2099999999 yields 2100000000, and the next id
    // starts over at 1, not 0.
    CFrindListMgr::SetGroupIdCounter(2099999999);
    EXPECT_EQ(CFrindListMgr::NextGroupId(), L"2100000000");
    EXPECT_EQ(CFrindListMgr::NextGroupId(), L"1");
    EXPECT_EQ(CFrindListMgr::NextGroupId(), L"2");
}

TEST_F(FriendListTest, NewGroupsAreOrderedAfterTheLastOrdinaryGroup)
{
    GroupInfo info;
    info.name = L"新组";
    ASSERT_TRUE(model.AddGroup(info));
    // 同学 holds position 1, so the new group gets 2; the 5 of the system group and the default
    // group's large position do not count.
    EXPECT_EQ(model.FindGroup(L"新组")->pos, 2);
    ASSERT_TRUE(model.RenameGroup(L"新组", L"改名"));
    EXPECT_EQ(model.FindGroup(L"新组"), nullptr);
    std::vector<GroupInfo*> groups;
    model.GetGroupsInOrder(groups);
    // The renamed group keeps its position 2 and so its place after 同学.
    EXPECT_EQ(Names(groups), (std::vector<std::wstring>{L"同学", L"改名", L"黑名单", L"联系人"}));
    EXPECT_FALSE(model.RenameGroup(L"nope", L"x"));
}

// Presence: 5225 (wParam 1 online, 0 offline) for each entry that crossed
// between offline and not offline, then one 5226; to each view once.
TEST_F(FriendListTest, PresenceTellsTheViewsWhatChanged)
{
    struct Row {
        const char* what;
        PresenceRecord record;
        std::vector<uint32_t> messages;
        std::vector<uintptr_t> online;
    };
    // The rows run in order on one model, and each starts from the state the last one left: the
    // second needs bob away, the third needs him available. bob has two entries, so each crossing
    // sends two 5225 messages.
    const Row rows[] = {
        {"offline to away", Presence(L"bob", L"away"), {5225, 5225, 5226}, {1, 1}},
        {"away to available", Presence(L"bob", L"available"), {5226}, {}},
        {"an unknown name counts as offline", Presence(L"bob", L"sleeping"), {5225, 5225, 5226}, {0, 0}},
        {"not a friend", Presence(L"stranger", L"available"), {}, {}},
        {"mood only", [] { PresenceRecord r; r.from = L"amy"; r.mood = L"hi"; r.present = PresenceRecord::kMood; return r; }(), {5226}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        view.received.clear();
        // The result is 1 even for a stranger, so it does not tell whether a friend was found;
        // only the messages do.
        EXPECT_EQ(model.OnPresence(row.record.from, row.record), 1);
        view.drain();
        EXPECT_EQ(view.messages(), row.messages);
        std::vector<uintptr_t> online;
        for (const auto& r : view.received)
            if (r.message == WM_FRIEND_PRESENCE) {
                online.push_back(r.wParam);
                EXPECT_EQ(r.uid, row.record.from);
            }
        EXPECT_EQ(online, row.online);
    }
    EXPECT_EQ(model.FindUserInGroup(L"amy", L"1")->mood, L"hi");
}

TEST_F(FriendListTest, PresenceUpdatesNamesGenderAwayTimeAndCounts)
{
    PresenceRecord record = Presence(L"bob", L"away", PresenceRecord::kVcardName | PresenceRecord::kVcardGender);
    record.vcard.s1 = L"新名字";
    record.vcard.s5 = L"M";
    record.awaytime = 42;
    model.OnPresence(L"bob", record);
    std::vector<UserEntry*> entries;
    model.GetUserEntries(L"bob", entries);
    for (const UserEntry* e : entries) {
        EXPECT_EQ(e->nickname, L"新名字");
        EXPECT_EQ(e->male, 1);
        EXPECT_EQ(e->awayTime, 42);
        // Away counts as online, and bob adds one to the count of each group he is filed in.
        EXPECT_EQ(model.store().FindGroup(e->groupId)->group->online.load(), 1);
    }
    EXPECT_TRUE(model.IsFriendOnline(L"bob"));

    // Logout or a lost connection: everyone offline, every count 0, and the
    // views told of each entry that was online (bob in both of his groups),
    // as a presence would tell them.
    view.drain();
    // The messages from the presence above are drained and dropped first, so that what follows
    // comes from SetAllOffline alone.
    view.received.clear();
    model.SetAllOffline();
    view.drain();
    std::vector<std::wstring> offline;
    for (const auto& r : view.received)
        if (r.message == WM_FRIEND_PRESENCE) {
            EXPECT_EQ(r.wParam, 0u);
            offline.push_back(r.uid);
        }
    EXPECT_EQ(offline, (std::vector<std::wstring>{L"bob", L"bob"}));
    EXPECT_EQ(view.messages().back(), WM_FRIEND_REPAINT);
    // Nobody left online: nothing more to tell.
    view.received.clear();
    model.SetAllOffline();
    view.drain();
    EXPECT_TRUE(view.received.empty());
    EXPECT_FALSE(model.IsFriendOnline(L"bob"));
    EXPECT_EQ(model.store().FindGroup(L"1")->group->online.load(), 0);
}

// 5225 names the friend by uid and group: an entry removed before the
// message is handled is simply not found, never read after it was freed.
TEST_F(FriendListTest, PresenceMessageSurvivesTheEntrysRemoval)
{
    // The view is not drained yet, so the message is still waiting when the entry is removed
    // below.
    model.OnPresence(L"amy", Presence(L"amy", L"available"));
    ASSERT_TRUE(model.RemoveUser(L"同学", L"amy"));
    view.drain();
    ASSERT_FALSE(view.received.empty());
    const dirtest::Received& change = view.received.front();
    EXPECT_EQ(change.message, WM_FRIEND_PRESENCE);
    EXPECT_EQ(change.uid, L"amy");
    EXPECT_EQ(change.groupId, L"1");
    EXPECT_EQ(model.FindUserInGroup(change.uid, change.groupId), nullptr);
    // Removing an entry that was online also takes it out of its group's count.
    EXPECT_EQ(model.store().FindGroup(L"1")->group->online.load(), 0);
}

TEST_F(FriendListTest, CopyAndMoveCarryTheEntry)
{
    model.OnPresence(L"amy", Presence(L"amy", L"dnd"));
    // Mind the argument orders: CopyUser takes source group, target group, uid, while MoveUser
    // below takes target group, uid, source group.
    ASSERT_TRUE(model.CopyUser(L"同学", L"联系人", L"amy"));
    const UserEntry* copy = model.FindUserInGroup(L"amy", L"2");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->status.load(), 2);
    EXPECT_EQ(copy->nickname, L"Amy");
    // The copy arrives with its status, so the target group's online count must rise with it.
    EXPECT_EQ(model.store().FindGroup(L"2")->group->online.load(), 1);
    EXPECT_TRUE(model.MoveUser(L"黑名单", L"cat", L"同学"));
    EXPECT_EQ(model.FindUserInGroup(L"cat", L"1"), nullptr);
    EXPECT_NE(model.FindUserInGroup(L"cat", L"3"), nullptr);
    EXPECT_FALSE(model.CopyUser(L"同学", L"nope", L"amy"));
    EXPECT_FALSE(model.RemoveUser(L"nope", L"amy"));
}

// The roster and avatar replies arrive on the session's parse thread; the
// model applies them on its own thread, so a view painting meanwhile never
// reads a text being replaced.
TEST(FriendListThreads, RepliesFromAnotherThreadApplyOnTheModelsThread)
{
    testsupport::App();
    CFrindListMgr model;
    std::thread reply([&] {
        model.LoadList(*Doc(kRoster));
        // The avatar is sent after the roster and must be applied after it, since bob has no entry
        // until the roster is in.
        model.UpdateUserAvatar(L"bob", L"d41d8cd98f00b204e9800998ecf8427e");
    });
    // This thread is the one that applies the changes, and it is blocked here. Both calls must
    // therefore return without waiting for it, or the join would never end.
    reply.join();
    std::vector<UserEntry*> entries;
    EXPECT_EQ(model.GetUserEntries(L"bob", entries), 0) << "nothing changed before the model's thread ran";
    ASSERT_TRUE(testsupport::PumpUntil([&] {
        entries.clear();
        // The count is tested first, so entries[0] is read only once both entries exist. The
        // length of 32 is that of the avatar text sent above, so the wait ends when the second
        // change is in too.
        return model.GetUserEntries(L"bob", entries) == 2 && entries[0]->avatar.size() == 32;
    }));
    // One avatar update reaches both of bob's entries, not just the first.
    EXPECT_EQ(entries[1]->avatar, L"d41d8cd98f00b204e9800998ecf8427e");
}
