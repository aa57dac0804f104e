// The organisation view's decisions: texts, labels, icons, recipients, the
// group-chat checks and the drag check.
#include "orgview/org_tree_logic.h"

#include <gtest/gtest.h>

namespace {

// Builds an entry from the few fields the checks look at. A call that leaves the rest out gets an
// offline user with male stored as 0, so a row names just what it tests.
UserEntry User(const std::wstring& uid, const std::wstring& realName, const std::wstring& nickname = {},
               int status = kStatusOffline, bool male = false)
{
    UserEntry e;
    e.uid = uid;
    e.realName = realName;
    e.nickname = nickname;
    e.status = status;
    e.male = male ? 1 : 0;
    return e;
}

TEST(OrgTreeLogic, GroupTextsFallBackToTheIdAndShowTheirCounts)
{
    GroupInfo named;
    named.id = L"7";
    named.name = L"研发部";
    named.online = 3;
    named.userTotal = 12;
    // Its name and both counts keep the values a new GroupInfo starts with, which is where the 8
    // and the (0/0) below come from.
    GroupInfo unnamed;
    unnamed.id = L"8";
    EXPECT_EQ(OrgGroupText(named), L"研发部");
    EXPECT_EQ(OrgGroupText(unnamed), L"8");
    EXPECT_EQ(OrgGroupLabel(named), L"研发部 (3/12)");
    EXPECT_EQ(OrgGroupLabel(unnamed), L"8 (0/0)");
}

TEST(OrgTreeLogic, UserLabelsFollowTheLabelMode)
{
    struct Row {
        const char* what;
        UserEntry user;
        int mode;
        std::wstring label;
    };
    // Rows come in pairs where a mode can fall back: once with the text it wants and once without.
    // Blanks around a real name are cut before the check for emptiness, so three spaces fall back
    // to the uid just as an empty name would.
    const Row rows[] = {
        {"mode 0 is the uid", User(L"alice", L"王小丽", L"小丽"), 0, L"alice"},
        {"no settings is the uid", User(L"alice", L"王小丽"), kNoSettings, L"alice"},
        {"mode 1 the trimmed real name", User(L"alice", L"  王小丽 "), 1, L"王小丽"},
        {"mode 1 blank real name gives the uid", User(L"alice", L"   "), 1, L"alice"},
        {"mode 2 the nickname", User(L"alice", L"王小丽", L"小丽"), 2, L"小丽"},
        {"mode 2 no nickname gives the uid", User(L"alice", L"王小丽"), 2, L"alice"},
        {"mode 3 is empty", User(L"alice", L"王小丽", L"小丽"), 3, L""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(OrgUserLabel(r.user, r.mode), r.label) << r.what;
    EXPECT_EQ(OrgUserText(User(L"bob", L"")), L"bob");
    EXPECT_EQ(OrgUserText(User(L"bob", L"李明")), L"李明");
}

TEST(OrgTreeLogic, StatusIconsByGenderAndPresence)
{
    // Icons 0 and 1 are online and offline for male = 0, icons 2 and 3 the same for male = 1.
    // Statuses 1, 2 and 3 share the online icon.
    EXPECT_EQ(OrgStatusIcon(User(L"a", L"", L"", kStatusOffline, false)), 1);
    EXPECT_EQ(OrgStatusIcon(User(L"a", L"", L"", 1, false)), 0);
    EXPECT_EQ(OrgStatusIcon(User(L"a", L"", L"", 2, true)), 2);
    EXPECT_EQ(OrgStatusIcon(User(L"a", L"", L"", 3, false)), 0) << "away counts as online";
    EXPECT_EQ(OrgStatusIcon(User(L"a", L"", L"", kStatusOffline, true)), 3);
}

TEST(OrgTreeLogic, RecipientListsEndDifferently)
{
    // The SMS list puts a semicolon after each uid, the mail list only between two, so a single
    // mail recipient has none.
    EXPECT_EQ(SmsRecipients({L"a", L"b"}), L"a;b;");
    EXPECT_EQ(MailRecipients({L"a", L"b"}), L"a;b");
    EXPECT_EQ(SmsRecipients({}), L"");
    EXPECT_EQ(MailRecipients({L"a"}), L"a");
}

TEST(OrgTreeLogic, GroupChatChecksInOrder)
{
    using K = GroupChatDecision::Kind;
    const std::vector<std::wstring> two{L"a", L"b"};
    struct Row {
        const char* what;
        bool allowed;
        std::wstring id;
        std::vector<std::wstring> uids;
        std::optional<int> limit;
        K kind;
        std::wstring text;
    };
    // Each of the first five rows breaks one condition and meets the others. The limit is
    // inclusive: two uids pass a limit of 2 and fail a limit of 1. Without a configured limit the
    // two uids are measured against 0 and the notice shows that 0.
    const Row rows[] = {
        {"no right", false, L"5", two, 10, K::Notice, L"您没有发起多人会话的权限"},
        {"a group id that is no number", true, L"x", two, 10, K::Nothing, L""},
        {"nobody online", true, L"5", {}, 10, K::Notice, L"该组没有在线用户可以发送消息"},
        {"over the limit", true, L"5", two, 1, K::Notice, L"多人会话人数最多支持1人"},
        {"no limit configured counts as 0", true, L"5", two, std::nullopt, K::Notice, L"多人会话人数最多支持0人"},
        {"at the limit", true, L"5", two, 2, K::Start, L""},
    };
    for (const auto& r : rows) {
        const GroupChatDecision d = DecideGroupChat(r.allowed, r.id, r.uids, r.limit);
        EXPECT_EQ(d.kind, r.kind) << r.what;
        EXPECT_EQ(d.text, r.text) << r.what;
        // The group number matters only when a chat starts, so the other outcomes leave it
        // unchecked.
        if (d.kind == K::Start) {
            EXPECT_EQ(d.groupId, 5);
        }
    }
    // Leading blanks are skipped and reading stops at the first character that is no digit, so "
    // 42abc" is a number, while the "x" above has nothing to read.
    EXPECT_EQ(ParseGroupNumber(L" 42abc"), 42);
    EXPECT_EQ(ParseGroupNumber(L"-3"), -3);
}

TEST(OrgTreeLogic, DragOnlyWithoutMovementOrRelease)
{
    EXPECT_TRUE(ShouldStartDrag(false, {10, 10}, {10, 10}));
    // One pixel in one direction is already enough to refuse the drag.
    EXPECT_FALSE(ShouldStartDrag(false, {10, 10}, {11, 10}));
    EXPECT_FALSE(ShouldStartDrag(true, {10, 10}, {10, 10}));
}

} // namespace
