// The room's decisions without a screen: the events' effect on members,
// moderator, records and notices; who may invite and what a drop does; the
// mail body; the checks of a file offered to a room.
#include "groupchat/room_roster.h"

#include "chat/chat_links.h"
#include "message/records.h"

#include <gtest/gtest.h>

using namespace groupchat;

namespace {

// Builds an event for room 4711. An empty type is a join, and the role comes before the target id,
// so a kickout has to pass an empty role to reach it.
RoomEventRecord Event(const std::wstring& from, const std::wstring& type, const std::wstring& role = L"",
                      const std::wstring& to = L"", const std::wstring& subject = L"")
{
    RoomEventRecord event;
    event.from = from;
    event.to = to;
    event.role = role;
    event.muc = L"4711";
    event.type = type;
    event.subject = subject;
    return event;
}

} // namespace

TEST(RoomRoster, ModeratorsFirstJoinWritesTheStartOnceAndOthersAreInvited)
{
    CRoomRoster roster;
    // The second argument of Apply is the user's own id, which decides whether an event concerns
    // the user or someone else.
    EventSteps first = roster.Apply(Event(L"alice", L"", L"moderator", L"", L"plans"), L"alice");
    ASSERT_TRUE(first.record);
    EXPECT_EQ(first.record->from, L"alice");
    EXPECT_EQ(first.record->subject, L"plans");
    EXPECT_EQ(first.record->number, 4711);
    ASSERT_TRUE(first.notice);
    EXPECT_EQ(first.notice->kind, NoticeKind::Started);
    EXPECT_TRUE(first.setModeratorFlag);
    EXPECT_TRUE(first.joinedIsModerator);

    // The same member joining again adds nothing.
    EventSteps again = roster.Apply(Event(L"alice", L"", L"moderator", L"", L"plans"), L"alice");
    // Members are unique: a repeated join yields no record, notice or new row, so a resent event
    // cannot write the start twice.
    EXPECT_FALSE(again.record);
    EXPECT_FALSE(again.notice);
    EXPECT_FALSE(again.joined);

    EventSteps bob = roster.Apply(Event(L"bob", L"", L"participant", L"", L"plans"), L"alice");
    ASSERT_TRUE(bob.record);
    // An invited member's record leaves the sender empty and names the member as target, unlike
    // the start record, which names the moderator as sender.
    EXPECT_EQ(bob.record->from, L"");
    EXPECT_EQ(bob.record->to, L"bob");
    EXPECT_EQ(bob.notice->kind, NoticeKind::Invited);
    EXPECT_EQ(roster.Members(), (std::vector<std::wstring>{L"alice", L"bob"}));
    EXPECT_EQ(roster.Title(), L"主题: plans");
}

TEST(RoomRoster, ALateModeratorRoleOnlyChangesNoticesOfLaterMembers)
{
    CRoomRoster roster;
    // With no moderator known yet, a join still counts as an invitation.
    EXPECT_EQ(roster.Apply(Event(L"bob", L""), L"carol").notice->kind, NoticeKind::Invited);
    // bob is named moderator on a later event: he is listed already, nothing new.
    EventSteps named = roster.Apply(Event(L"bob", L"", L"moderator"), L"carol");
    EXPECT_FALSE(named.notice);
    // The role is taken over even though bob is already listed, so the check for repeated members
    // must not skip it. The right to invite follows at once.
    EXPECT_EQ(roster.Moderator(), L"bob");
    EXPECT_EQ(roster.Apply(Event(L"carol", L""), L"carol").notice->kind, NoticeKind::Invited);
    EXPECT_FALSE(roster.MayInvite(L"carol"));
    EXPECT_TRUE(roster.MayInvite(L"bob"));
}

TEST(RoomRoster, TheModeratorLeavingLeavesNobodyAbleToInvite)
{
    CRoomRoster roster;
    roster.Apply(Event(L"alice", L"", L"moderator"), L"bob");
    roster.Apply(Event(L"bob", L""), L"bob");
    EventSteps left = roster.Apply(Event(L"alice", L"leave"), L"bob");
    ASSERT_TRUE(left.notice);
    EXPECT_EQ(left.notice->kind, NoticeKind::Left);
    // The row is the position held before removal: alice joined first, so it is 0 and bob moves up
    // into it.
    EXPECT_EQ(left.removedRow, 0);
    EXPECT_EQ(roster.Members(), std::vector<std::wstring>{L"bob"});
    // The departed moderator's id is kept, not handed on to a remaining member, which is why bob
    // may not invite.
    EXPECT_EQ(roster.Moderator(), L"alice");
    EXPECT_FALSE(roster.MayInvite(L"bob"));
    // A departure of someone not listed changes nothing.
    EXPECT_FALSE(roster.Apply(Event(L"zed", L"leave"), L"bob").notice);
}

TEST(RoomRoster, KickoutOfTheUserBlocksSendingUntilInvitedBack)
{
    CRoomRoster roster;
    roster.Apply(Event(L"alice", L"", L"moderator"), L"bob");
    roster.Apply(Event(L"bob", L""), L"bob");
    // In a kickout the sender is the one who removes and the target is the one removed. The target
    // equals the user's own id here, hence the notice for oneself.
    EventSteps kicked = roster.Apply(Event(L"alice", L"kickout", L"", L"bob"), L"bob");
    EXPECT_EQ(kicked.notice->kind, NoticeKind::KickedSelf);
    EXPECT_EQ(roster.State(), kRemoved);
    EXPECT_EQ(SendRefusal(roster.State()), L" 您已经被请出该会话！");
    EXPECT_EQ(NoticeText(NoticeKind::KickedSelf, L""), L" 您已经被请出该会话。");
    // The user's own join event lifts the block: the state returns to kInRoom and the steps ask
    // for the input to be enabled again.
    EventSteps back = roster.Apply(Event(L"bob", L""), L"bob");
    EXPECT_TRUE(back.reenableInput);
    EXPECT_EQ(roster.State(), kInRoom);
}

TEST(RoomRoster, MemberAtOutsideTheListIsEmptyAndIdsJoinSorted)
{
    CRoomRoster roster;
    for (const wchar_t* id : {L"carol", L"alice", L"bob"})
        roster.Apply(Event(id, L""), L"alice");
    // Three members make rows 0 to 2 valid, so -1 and 3 test both edges. Rows keep the join order
    // (carol, alice, bob), while the joined ids are sorted and have no trailing separator.
    EXPECT_EQ(roster.MemberAt(-1), L"");
    EXPECT_EQ(roster.MemberAt(3), L"");
    EXPECT_EQ(roster.MemberAt(2), L"bob");
    EXPECT_EQ(roster.JoinMemberIds(), L"alice;bob;carol");
    EXPECT_EQ(CRoomRoster().JoinMemberIds(), L"");
    EXPECT_EQ(CRoomRoster().Title(), L"多人会话");
}

TEST(RoomRoster, TheRoomNumberIsTheEventsLeadingDecimalValue)
{
    // A leading space or sign is accepted and reading stops at the first non-digit, so
    // "4711@rooms" gives 4711. Text without leading digits gives 0, and so does 99999999999, which
    // exceeds the 32-bit maximum of 2147483647 and is neither clamped nor wrapped.
    const struct {
        const wchar_t* muc;
        int32_t number;
    } rows[] = {
        {L"4711", 4711}, {L" 4711", 4711}, {L"+4711", 4711}, {L"4711@rooms", 4711}, {L"-12", -12},
        {L"", 0},        {L"x1", 0},       {L"99999999999", 0},
    };
    for (const auto& row : rows) {
        // A fresh roster for each row is needed: in a shared one alice would already be listed
        // after the first row, and no record would come back.
        CRoomRoster roster;
        RoomEventRecord event = Event(L"alice", L"", L"moderator");
        event.muc = row.muc;
        const EventSteps steps = roster.Apply(event, L"alice");
        EXPECT_EQ(roster.Number(), row.number) << row.muc;
        ASSERT_TRUE(steps.record);
        EXPECT_EQ(steps.record->number, row.number);
    }
}

TEST(RoomDrop, OutcomeTable)
{
    // Both rosters are asked on behalf of alice, who moderates only this one; in the other, bob
    // does.
    CRoomRoster moderated;
    moderated.Apply(Event(L"alice", L"", L"moderator"), L"alice");
    CRoomRoster other;
    other.Apply(Event(L"bob", L"", L"moderator"), L"alice");
    struct Row {
        const CRoomRoster* roster;
        std::wstring uid;
        DropCandidate candidate;
        DropOutcome outcome;
    };
    // An empty id, or a candidate whose first field is false, does nothing. Rights come next. The
    // second field then picks what counts as online: if true, the third must be nonzero (0 gives
    // the notice, 2 invites); if false, the fourth must be true.
    const Row rows[] = {
        {&moderated, L"", {true, true, 1, true}, DropOutcome::Nothing},
        {&moderated, L"x", {false, false, 0, false}, DropOutcome::Nothing},
        {&other, L"x", {true, true, 1, true}, DropOutcome::NoRights},
        {&moderated, L"x", {true, true, 0, true}, DropOutcome::OfflineFriendNotice},
        {&moderated, L"x", {true, false, 0, false}, DropOutcome::OfflineUserBox},
        {&moderated, L"x", {true, true, 2, false}, DropOutcome::Invite},
        {&moderated, L"x", {true, false, 0, true}, DropOutcome::Invite},
    };
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(DecideDrop(rows[i].uid, *rows[i].roster, L"alice", rows[i].candidate), rows[i].outcome) << i;
}

TEST(RoomMail, RecipientsAndEscapedText)
{
    // The user's own id is left out, so a room holding nobody else gives an empty string. Every
    // recipient is followed by a semicolon, the last one included.
    EXPECT_EQ(MailRecipients({L"alice"}, L"alice"), L"");
    EXPECT_EQ(MailRecipients({L"bob", L"alice", L"carol"}, L"alice"), L"bob;carol;");
    EXPECT_EQ(chat::EscapeHtml(L"<b>&x \"q\" 'a'"), L"&lt;b&gt;&amp;x &quot;q&quot; &#39;a&#39;");
}

TEST(RoomFiles, LimitsNamesAndChecks)
{
    // Limits are in megabytes. 0 and 12 are kept, while 13 and -1 fall outside the range and
    // become 3.
    EXPECT_EQ(RoomFileLimit(0), 0);
    EXPECT_EQ(RoomFileLimit(12), 12);
    EXPECT_EQ(RoomFileLimit(13), 3);
    EXPECT_EQ(RoomFileLimit(-1), 3);
    EXPECT_EQ(ShortFileName(L"abcd.txt"), L"abcd.txt");
    // A stem of eight characters is cut to its first four plus "~1" and keeps its extension; a
    // stem of four stays whole.
    EXPECT_EQ(ShortFileName(L"abcdefgh.txt"), L"abcd~1.txt");

    // 3145728 bytes. The limit is inclusive: exactly this size passes and one byte more is
    // refused.
    const uint64_t mb3 = 3ull * 1048576;
    struct Row {
        FileFacts facts;
        int32_t limit;
        bool pass;
        std::wstring notice;
        std::wstring box;
    };
    const std::wstring tooLarge3 = L" 文件大小超过3M, 请重新选择一个。";
    // The facts read: held by another program, readable, folder, size in bytes. A limit of -1 acts
    // as 3, and 0 lets 50 MB through. Folders are tested before emptiness, so a folder of size 0
    // gets the folder notice; an unreadable file of size 0 gets the size box, not the empty
    // notice.
    const Row rows[] = {
        {{false, true, false, mb3}, 3, true, L"", L""},
        {{false, true, false, mb3 + 1}, 3, false, L"", tooLarge3},
        {{false, true, false, mb3 + 1}, -1, false, L"", tooLarge3},
        {{false, true, false, 50ull * 1048576}, 0, true, L"", L""},
        {{false, true, false, 0}, 3, false, L"“abcd~1.txt”为空文件，无法发送，请您重新选择。", L""},
        {{false, true, true, 0}, 3, false, L" 不支持文件夹操作，发送失败。", L""},
        // A locked file is refused before the other tests.
        {{true, false, true, 0}, 3, false, L"“abcd~1.txt”正在被其他程序占用！无法发送该文件。", L""},
        // A file that cannot be read is refused with the limit 0 too.
        {{false, false, false, 0}, 0, false, L"", L" 文件大小超过0M, 请重新选择一个。"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const FileVerdict verdict = CheckFileForSending(L"/tmp/in/abcdefgh.txt", rows[i].facts, rows[i].limit);
        EXPECT_EQ(verdict.pass, rows[i].pass) << i;
        EXPECT_EQ(verdict.notice, rows[i].notice) << i;
        EXPECT_EQ(verdict.messageBox, rows[i].box) << i;
    }
    // The name alone has 201 characters (197 plus ".txt"). The other facts would pass, so the
    // refusal can only come from the length.
    EXPECT_EQ(CheckFileForSending(L"/in/" + std::wstring(197, L'n') + L".txt", {false, true, false, 5}, 3).notice,
              L" 文件名太长，发送失败。");
}
