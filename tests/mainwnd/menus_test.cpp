// The contact menus' decisions: which entries each menu shows and enables
// for the sign-in, the settings and the rights; the plain friend menu and
// its copy and move numbering; where friend actions go; the history
// manager's argument vector.
#include "mainwnd/main_menus.h"

#include "directory/user_store.h"
#include "friendlist/frind_list_ctrl.h"
#include "mainwnd/dui_main.h"

#include <gtest/gtest.h>
#include "testsupport/client_log_capture.h"

#include "event/client_log.h"
#include "platform/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace mainmenu;

namespace {

// The last state given to a position (later entries override earlier ones).
std::optional<EntryState> At(const std::vector<EntryState>& states, int position)
{
    std::optional<EntryState> out;
    for (const EntryState& s : states)
        if (s.position == position)
            out = s;
    return out;
}

MenuContext Full()
{
    MenuContext ctx;
    ctx.signedIn = ctx.hasSettings = ctx.enableMail = ctx.enableFile = ctx.enableSms = ctx.showCard = true;
    ctx.allowSms = ctx.allowSystemMessage = true;
    return ctx;
}

const PlainItem* Find(const std::vector<PlainItem>& items, const std::wstring& text)
{
    for (const PlainItem& item : items) {
        if (item.text == text)
            return &item;
        if (const PlainItem* inner = Find(item.children, text))
            return inner;
    }
    return nullptr;
}

const PlainItem* FindCommand(const std::vector<PlainItem>& items, int command)
{
    for (const PlainItem& item : items) {
        if (!item.submenu && item.command == command)
            return &item;
        if (const PlainItem* inner = FindCommand(item.children, command))
            return inner;
    }
    return nullptr;
}

} // namespace

TEST(MainMenusTest, SignedOutSwitchesTheOrganisationMenusOffAndHidesThePlainMenu)
{
    MenuContext out = Full();
    out.signedIn = false;
    const auto group = OrgGroupMenuStates(out, true, 4);
    for (int position : {0, 1, 2, 3, 5}) {
        ASSERT_TRUE(At(group, position)) << position;
        EXPECT_FALSE(At(group, position)->enabled) << position;
    }
    const auto user = OrgUserMenuStates(out, false, false);
    for (int position : {0, 1, 2, 3, 5, 7, 8})
        EXPECT_FALSE(At(user, position)->enabled) << position;
    const auto friends = FriendGroupMenuStates(out, true);
    for (int position : {0, 1, 2, 4, 5, 7})
        EXPECT_FALSE(At(friends, position)->enabled) << position;
    EXPECT_TRUE(FriendUserMenu(out, {}).empty());
    // Without settings the plain menu does not show either.
    MenuContext noSettings = Full();
    noSettings.hasSettings = false;
    EXPECT_TRUE(FriendUserMenu(noSettings, {}).empty());
}

TEST(MainMenusTest, SmsIsGreyWithoutTheRightAndHiddenWithoutSms)
{
    MenuContext ctx = Full();
    ctx.allowSms = false;
    EXPECT_EQ(At(OrgGroupMenuStates(ctx, true, 1), 3), (EntryState{3, true, false}));
    EXPECT_EQ(At(OrgUserMenuStates(ctx, false, false), 3), (EntryState{3, true, false}));
    EXPECT_EQ(At(FriendGroupMenuStates(ctx, true), 2), (EntryState{2, true, false}));
    const auto menu = FriendUserMenu(ctx, {});
    const PlainItem* sms = FindCommand(menu, kCmdFriendSms);
    ASSERT_TRUE(sms);
    EXPECT_FALSE(sms->enabled);

    ctx.enableSms = false;
    EXPECT_FALSE(At(OrgGroupMenuStates(ctx, true, 1), 3)->visible);
    EXPECT_FALSE(At(FriendGroupMenuStates(ctx, true), 2)->visible);
    EXPECT_FALSE(FindCommand(FriendUserMenu(ctx, {}), kCmdFriendSms));
}

TEST(MainMenusTest, EntriesFollowSettingsRightsAndTheRow)
{
    MenuContext ctx = Full();
    ctx.enableMail = false;
    ctx.allowSystemMessage = false;
    const auto group = OrgGroupMenuStates(ctx, true, 0);
    EXPECT_FALSE(At(group, 1)->visible);
    EXPECT_FALSE(At(group, 2)->visible);
    // An empty group offers no "add all" and no separator before it.
    EXPECT_FALSE(At(group, 5)->visible);
    EXPECT_FALSE(At(group, 4)->visible);
    EXPECT_TRUE(At(OrgGroupMenuStates(ctx, true, 3), 5)->visible);
    // Without the organisation model the entries are left as they are.
    EXPECT_TRUE(At(OrgGroupMenuStates(ctx, true, std::nullopt), 5)->visible);

    // Already a friend: "add" grey; the own row: card grey.
    const auto friendRow = OrgUserMenuStates(Full(), true, false);
    EXPECT_FALSE(At(friendRow, 5)->enabled);
    EXPECT_TRUE(At(friendRow, 8)->enabled);
    const auto self = OrgUserMenuStates(Full(), false, true);
    EXPECT_EQ(At(self, 8), (EntryState{8, true, false}));
    EXPECT_TRUE(At(self, 5)->enabled);

    // The search results' group menu has no group operations.
    const auto search = FriendGroupMenuStates(Full(), false);
    for (int position : {3, 4, 5, 6, 7})
        EXPECT_FALSE(At(search, position)->visible) << position;
    for (int position : {4, 5, 7})
        EXPECT_TRUE(At(FriendGroupMenuStates(Full(), true), position)->visible) << position;
}

TEST(MainMenusTest, CopyAndMoveSubmenusSkipTheSystemGroupButKeepItsNumber)
{
    GroupInfo work, system, family, unnamed;
    work.name = L"同事";
    system.name = L"系统";
    system.system = 1;
    family.name = L"家人";
    const std::vector<GroupInfo*> groups{&work, &system, &family, &unnamed};
    testsupport::ClientLogCapture log("friend_menu_trace", 3);
    ASSERT_TRUE(log.Open());
    const auto items = FriendUserMenu(Full(), groups);
    log.Stop();
    {
        // Each listed group leaves one trace line with both of its numbers.
        const std::string trace = log.Text();
        EXPECT_NE(trace.find("Copy [10101 同事]\tMove [11101 同事]"), std::string::npos) << trace;
        EXPECT_NE(trace.find("Copy [10103 家人]\tMove [11103 家人]"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("系统"), std::string::npos) << trace;
    }
    const PlainItem* copy = Find(items, L"复制联系人");
    const PlainItem* move = Find(items, L"移动联系人");
    ASSERT_TRUE(copy && move);
    ASSERT_EQ(copy->children.size(), 2u);
    EXPECT_EQ(copy->children[0].command, 10101);
    EXPECT_EQ(copy->children[0].text, L"同事");
    EXPECT_EQ(copy->children[1].command, 10103);
    EXPECT_EQ(copy->children[1].text, L"家人");
    ASSERT_EQ(move->children.size(), 2u);
    EXPECT_EQ(move->children[1].command, 11103);
    ASSERT_TRUE(FindCommand(items, kCmdFriendDelete));

    // The plain menu's commands become the friend actions.
    const std::vector<std::pair<int, std::pair<uint32_t, uintptr_t>>> table{
        {3014, {2115, 0}}, {3015, {2104, 0}}, {3016, {2105, 0}}, {3017, {2106, 0}}, {3018, {2098, 0}},
        {3019, {2108, 0}}, {3020, {2114, 0}}, {10103, {2113, 10103}}, {11101, {2113, 11101}}, {42, {0, 0}},
    };
    for (const auto& [command, expected] : table)
        EXPECT_EQ(FriendMenuMessage(command), expected) << command;
}

TEST(MainMenusTest, FriendActionsGoToTheViewThatShows)
{
    EXPECT_EQ(FriendActionTarget(2115, 100, L""), FriendTarget::FriendList);
    EXPECT_EQ(FriendActionTarget(2115, 100, L"bo"), FriendTarget::SearchResults);
    EXPECT_EQ(FriendActionTarget(2113, 100, L"bo"), FriendTarget::SearchResults);
    for (uint32_t message : {2115u, 2104u, 2105u, 2106u, 2098u, 2108u})
        EXPECT_EQ(FriendActionTarget(message, 800, L""), FriendTarget::RecentPanel) << message;
    // Deleting a contact and the group actions are the friend views' on any page.
    EXPECT_EQ(FriendActionTarget(2114, 800, L""), FriendTarget::FriendList);
    EXPECT_EQ(FriendActionTarget(2118, 100, L"bo"), FriendTarget::FriendList);
}

TEST(MainMenusTest, HistoryManagerGetsEachValueAsOneArgument)
{
    // A quote and a blank in the peer id, a folder ending in a separator:
    // each stays one argument, unchanged.
    const auto one = HistoryManagerArgs(L"/home/a b/.ovik/", L"alice", std::wstring(L"bo\" -o 3 \"x"));
    EXPECT_EQ(one, (std::vector<std::string>{"-s", "/home/a b/.ovik/", "-u", "alice", "-q", "bo\" -o 3 \"x", "-o",
                                             "1"}));
    const auto all = HistoryManagerArgs(L"C:\\data\\", L"张三", std::nullopt);
    EXPECT_EQ(all, (std::vector<std::string>{"-s", "C:\\data\\", "-u", "张三", "-o", "3"}));
}
