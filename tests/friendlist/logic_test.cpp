// The friend-list view's decisions, without a screen.
#include "friendlist/friend_list_logic.h"

#include <gtest/gtest.h>

namespace {

// data.user points at the entry inside the same object. Keep a Fixture where it was built and
// alive for as long as its data is in use, since a copied one would still point at the entry of
// its source.
struct Fixture {
    UserEntry entry;
    RosterItemData data;
    Fixture(const std::wstring& uid, int status, const std::wstring& realName = {}, const std::wstring& nickname = {})
    {
        entry.uid = uid;
        entry.status.store(status);
        entry.realName = realName;
        entry.nickname = nickname;
        data.flags = RosterItemData::kUser;
        data.user = &entry;
    }
};

struct GroupFixture {
    GroupInfo info;
    RosterItemData data;
    explicit GroupFixture(int pos)
    {
        info.pos = pos;
        data.flags = RosterItemData::kGroup;
        data.group = &info;
    }
};

} // namespace

// Each row checks two results for the same pair. CompareRosterItems gives the raw comparison,
// RosterOrder the one fit for sorting: they agree on clear cases, but RosterOrder answers 0 for a
// missing record, for equal real names and for an unknown option, where the raw result is 1 or -1.
TEST(FriendListLogic, CompareFollowsTheDisplayOrder)
{
    Fixture zoeOnline(L"zoe", 1), amyOffline(L"amy", 0), bobOnline(L"Bob", 2), annOnline(L"ann", 3);
    Fixture noReal(L"x", 1), withReal(L"a", 1, L"Zhang"), sameA(L"p", 1, L"same", L"Nick"), sameB(L"q", 1, L"SAME");
    GroupFixture first(1), second(2), alsoFirst(1);
    struct Row {
        const char* what;
        const RosterItemData* a;
        const RosterItemData* b;
        int orderBy;
        int compare;
        int order;
    };
    // The fixtures are picked so that a wrong rule shows. Amy precedes Zoe by uid, so only her
    // status 0 can put her behind. Compared with case, 'B' (66) would come before 'a' (97) and
    // turn the Bob and ann row round. Under option 2, sameB has no nickname and comes before
    // "Nick"; falling back to its uid "q" would place it after.
    const Row rows[] = {
        {"a missing record", nullptr, &zoeOnline.data, 0, -1, 0},
        {"groups by pos", &second.data, &first.data, 0, 1, 1},
        {"groups of equal pos", &first.data, &alsoFirst.data, 0, 0, 0},
        {"a group before a user", &zoeOnline.data, &first.data, 0, 1, 1},
        {"online before offline", &amyOffline.data, &zoeOnline.data, 0, 1, 1},
        {"uids without case", &bobOnline.data, &annOnline.data, 0, 1, 1},
        {"no settings: uids", &annOnline.data, &bobOnline.data, kNoSettings, -1, -1},
        {"a missing real name first", &withReal.data, &noReal.data, 1, 1, 1},
        {"equal real names never compare equal", &sameB.data, &sameA.data, 1, -1, 0},
        {"nicknames", &sameA.data, &sameB.data, 2, 1, 1},
        {"an unknown order option", &annOnline.data, &zoeOnline.data, 3, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(CompareRosterItems(row.a, row.b, row.orderBy), row.compare);
        EXPECT_EQ(RosterOrder(row.a, row.b, row.orderBy), row.order);
    }
}

// Two friends of the same name keep their order; the raw compare (never 0)
// would make an unstable, even invalid, ordering.
TEST(FriendListLogic, SortIsStableForEqualNames)
{
    Fixture a(L"u1", 1, L"王伟"), b(L"u2", 1, L"王伟"), c(L"u3", 0, L"Able"), d(L"u4", 1, L"");
    // The expected order has d first for its empty name, then a and b in input order, then c:
    // "Able" comes before the other names, but c is offline.
    std::vector<RosterItemData*> rows{&a.data, &c.data, &b.data, &d.data};
    SortRosterItems(rows, 1);
    EXPECT_EQ(rows, (std::vector<RosterItemData*>{&d.data, &a.data, &b.data, &c.data}));
    // With b given before a, the result stays b, a. So the input order decides between equal
    // names, not the uids u1 and u2.
    std::vector<RosterItemData*> reversed{&b.data, &a.data};
    SortRosterItems(reversed, 1);
    EXPECT_EQ(reversed, (std::vector<RosterItemData*>{&b.data, &a.data}));
}

TEST(FriendListLogic, LabelsByOption)
{
    // The real name of blank is two spaces and its nickname is empty. Both must give way to the
    // uid, so a name of spaces counts as missing.
    Fixture full(L"uid", 1, L"真名", L"昵称"), blank(L"uid2", 1, L"  ", L"");
    struct Row {
        int option;
        const UserEntry* entry;
        const wchar_t* label;
    };
    const Row rows[] = {
        {0, &full.entry, L"uid"},       {1, &full.entry, L"真名"},  {2, &full.entry, L"昵称"},
        {3, &full.entry, L""},          {1, &blank.entry, L"uid2"}, {2, &blank.entry, L"uid2"},
        {kNoSettings, &full.entry, L"uid"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(GetDisplayLabel(*row.entry, row.option), row.label) << row.option;
}

TEST(FriendListLogic, IconRectsHeightsAndSteps)
{
    // The icon starts 16 pixels left of the given rectangle (36 - 16 = 20) and is centred in its
    // height: 100 + (64 - 48) / 2 = 108 for the large icon, 100 + (24 - 16) / 2 = 104 for the
    // small one, and (23 - 16) / 2 = 3 with the half dropped.
    EXPECT_EQ(GetIconRect(QRect(36, 100, 80, 64), true), QRect(20, 108, 48, 48));
    EXPECT_EQ(GetIconRect(QRect(36, 100, 80, 24), false), QRect(20, 104, 16, 16));
    EXPECT_EQ(GetIconRect(QRect(36, 0, 80, 23), false), QRect(20, 3, 16, 16)) << "halving rounds down";

    // The second group is folded, so its 5 friends add no height. That leaves three group rows and
    // three friend rows: 72 + 72 = 144 in small mode, 72 + 192 = 264 with avatars, where group
    // rows stay at 24.
    const std::vector<FriendRowView> rows{{true, true, 3}, {true, false, 5}, {true, true, 0}};
    EXPECT_EQ(ContentHeight(rows, false), 3 * 24 + 3 * 24);
    EXPECT_EQ(ContentHeight(rows, true), 3 * 24 + 3 * 64);
    const FriendRowView group{true, false, 0}, user{false, false, 0};
    EXPECT_EQ(ScrollStep(nullptr, true), 0);
    EXPECT_EQ(ScrollStep(&group, true), 24);
    EXPECT_EQ(ScrollStep(&user, true), 64);
    EXPECT_EQ(ScrollStep(&user, false), 24);
}

TEST(FriendListLogic, OnlyUser)
{
    struct Row {
        const char* what;
        std::vector<std::vector<std::wstring>> rows;
        int result;
        const wchar_t* uid;
    };
    const Row rows[] = {
        {"no user row", {{}, {}}, 1, L""},
        {"one friend in two groups", {{L"a"}, {L"a"}}, 1, L"a"},
        {"two friends", {{L"a"}, {L"a", L"b"}}, 0, L""},
    };
    for (const Row& row : rows) {
        // Starting from a non-empty value shows that GetOnlyUser clears uid when it has no single
        // friend to name. A result of 1 alone does not promise a uid: lists without users return 1
        // as well.
        std::wstring uid = L"stale";
        EXPECT_EQ(GetOnlyUser(row.rows, uid), row.result) << row.what;
        EXPECT_EQ(uid, row.uid) << row.what;
    }
}

TEST(FriendListLogic, GlyphMasks)
{
    for (const char* row : kExpandedGlyph)
        EXPECT_EQ(std::strlen(row), 9u);
    for (const char* row : kCollapsedGlyph)
        EXPECT_EQ(std::strlen(row), 6u);
    EXPECT_STREQ(kExpandedGlyph[5], "....X....");
    EXPECT_STREQ(kCollapsedGlyph[4], "...XXX");
}

// The card opens after the mouse rested a second on the hovered row's icon,
// with the cursor exactly where the last move left it.
TEST(FriendListLogic, HoverCardTiming)
{
    using Action = FriendHoverLogic::Action;
    // Time moves only through advance(), so the one-second wait is tested to the millisecond
    // without sleeping.
    platform::ManualClock clock;
    FriendHoverLogic hover(clock);
    const QRect icon(20, 0, 16, 24);
    EXPECT_EQ(hover.MouseOverUser(1, QPoint(25, 5)), Action::CloseCard) << "a new row closes the card";
    EXPECT_TRUE(hover.armed()) << "and the wait for its card starts where the pointer arrived";
    clock.advance(999);
    EXPECT_EQ(hover.MouseOverUser(1, QPoint(25, 6)), Action::None);
    EXPECT_TRUE(hover.armed());
    clock.advance(999);
    EXPECT_EQ(hover.Tick(QPoint(25, 6), icon), Action::None) << "the move restarted the wait";
    clock.advance(1);
    EXPECT_EQ(hover.Tick(QPoint(25, 6), icon), Action::ShowCard);

    // Arriving on another row and resting there is enough.
    EXPECT_EQ(hover.MouseOverUser(2, QPoint(25, 30)), Action::CloseCard);
    clock.advance(1000);
    EXPECT_EQ(hover.Tick(QPoint(25, 30), QRect(20, 24, 16, 24)), Action::ShowCard);
    EXPECT_EQ(hover.MouseOverUser(1, QPoint(25, 6)), Action::CloseCard);
    EXPECT_EQ(hover.MouseOverUser(1, QPoint(25, 6)), Action::None);
    clock.advance(999);
    EXPECT_EQ(hover.Tick(QPoint(25, 6), icon), Action::None);
    clock.advance(1);
    EXPECT_EQ(hover.Tick(QPoint(25, 6), icon), Action::ShowCard);
    EXPECT_EQ(hover.Tick(QPoint(25, 6), icon), Action::None) << "once per rest";

    struct Row {
        const char* what;
        QPoint cursor;
    };
    // In the first case the tick reports x 26 while the last move said 25. In the second both say
    // 60, but the icon covers only x 20 to 35.
    for (const Row& row : {Row{"the cursor moved since", QPoint(26, 6)}, Row{"not on the icon", QPoint(60, 6)}}) {
        hover.MouseOverUser(1, row.cursor == QPoint(60, 6) ? QPoint(60, 6) : QPoint(25, 6));
        clock.advance(1000);
        EXPECT_EQ(hover.Tick(row.cursor, icon), Action::None) << row.what;
    }
    EXPECT_EQ(hover.MouseOverGroup(), Action::CloseCard);
    EXPECT_EQ(hover.hovered(), 1u) << "the user row keeps its highlight over a group";
    EXPECT_EQ(hover.MouseLeave(), Action::CloseCard);
    EXPECT_EQ(hover.MouseLeave(), Action::None);
}
