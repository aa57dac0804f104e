// The add-contact decisions without a screen: the single-address check, the
// address list of the add dialog, its submit, the group choices, filing an
// accepted friend, answers to own requests, the request layout and the
// stanzas.
#include "addcontact_fixture.h"

#include "addcontact/contact_rules.h"
#include "addcontact/contact_stanzas.h"
#include "platform/text.h"

#include <gtest/gtest.h>

using namespace actest;

namespace {

// One address and what the check should say about it. The text in what is printed when the case
// fails, as the loop has no other way to tell its cases apart.
struct SingleCase {
    const char* what;
    std::wstring address;
    bool chosen;
    std::wstring message; // empty: passes
    // The usual caption, so a case names one only where it differs.
    std::wstring caption = kContactNoticeCaption;
};

// The cases follow the order of the checks: empty, at-sign, friend list, own account, directory.
// Three spaces pass the first check and fail the second, so nothing is trimmed here. 'ME@corp'
// shows that the own account is compared with its case and that the directory has the last word.
// The chosen flag changes just the closing words, from typing again to choosing again.
TEST(CheckSingleAddress, ChecksInOrderAndStopsAtTheFirstFailure)
{
    ContactWorld world;
    const SingleCase cases[] = {
        {"empty, typed", L"", false, L"您要添加的联系人不能为空, 请重新输入！"},
        {"empty, chosen", L"", true, L"您要添加的联系人不能为空, 请重新选择！"},
        {"spaces only are not empty; no at-sign", L"   ", false, L"您输入的联系人地址'   '不是合法地址, 请重新输入！"},
        {"spaces only, chosen", L"   ", true, L"您输入的联系人地址'   '不是合法地址, 请重新选择！"},
        {"a friend in any group, before the self check", L"carol@corp", false,
         L"联系人'carol@corp'已经在好友列表中, 请重新输入！"},
        {"self", kMe, false, L"您不能添加自己为好友, 请重新输入！"},
        {"self in another case passes the self check, then is unknown", L"ME@corp", false, L"此联系人不存在！", L""},
        {"unknown to the directory", L"nobody@corp", true, L"此联系人不存在！", L""},
        {"a known stranger passes", L"dave@corp", false, L""},
    };
    for (const SingleCase& c : cases) {
        const auto refusal = CheckSingleAddress(c.address, c.chosen, world.Context());
        if (c.message.empty()) {
            EXPECT_FALSE(refusal) << c.what;
            continue;
        }
        // ASSERT and not EXPECT, because the next two lines read through the result.
        ASSERT_TRUE(refusal) << c.what;
        EXPECT_EQ(refusal->text, c.message) << c.what;
        EXPECT_EQ(refusal->caption, c.caption) << c.what;
    }
}

// One text for the address field with the group chosen beside it. The addresses are compared when
// no message is expected, so refused cases leave them empty.
struct ListCase {
    const char* what;
    std::wstring group;
    std::wstring text;
    std::vector<std::wstring> addresses;
    std::wstring message;
};

// The text is trimmed of spaces and stars at its ends, split at ';' with empty parts dropped, and
// then checked part by part. ' ** ' is empty after the trimming, while ';;' has no part left and
// is judged as a whole, which is why the message quotes it. One bad part refuses the whole list.
// Only the chosen group matters, so carol@corp passes although she is listed elsewhere.
TEST(ValidateAddresses, SplitsTrimsAndChecksEachPart)
{
    ContactWorld world;
    const ListCase cases[] = {
        {"two separators between, one at the end", L"同学", L"dave@corp;;erin@corp;", {L"dave@corp", L"erin@corp"}, L""},
        {"spaces and stars around the whole text go", L"同学", L" * dave@corp*  ", {L"dave@corp"}, L""},
        {"spaces around a separator stay in the parts", L"同学", L"dave@corp ; erin@corp",
         {L"dave@corp ", L" erin@corp"}, L""},
        {"the same address twice is kept twice", L"同学", L"dave@corp;dave@corp", {L"dave@corp", L"dave@corp"}, L""},
        {"separators only are one part", L"同学", L";;", {}, L"您输入的联系人地址';;'不是合法地址, 请重新输入！"},
        {"empty after trimming", L"同学", L" ** ", {}, L"您要添加的联系人不能为空, 请重新输入！"},
        {"a part without at-sign", L"同学", L"dave@corp;erin", {}, L"您输入的联系人地址'erin'不是合法地址, 请重新输入！"},
        {"already in the chosen group", L"同学", L"bob@corp", {}, L"联系人'bob@corp'已经在组'同学'中, 请重新输入！"},
        {"in another group only: allowed", L"同学", L"carol@corp", {L"carol@corp"}, L""},
        {"a group the friend list lacks holds nobody", L"新组", L"bob@corp", {L"bob@corp"}, L""},
        {"the own account among several stops everything", L"同学", L"dave@corp;me@corp;erin@corp", {},
         L"您不能添加自己为好友, 请重新输入！"},
        {"no directory check here", L"同学", L"ghost@corp", {L"ghost@corp"}, L""},
    };
    for (const ListCase& c : cases) {
        const AddressList list = ValidateAddresses(c.group, c.text, world.Context());
        if (c.message.empty()) {
            EXPECT_FALSE(list.refusal) << c.what;
            EXPECT_EQ(list.addresses, c.addresses) << c.what;
        } else {
            ASSERT_TRUE(list.refusal) << c.what;
            EXPECT_EQ(list.refusal->text, c.message) << c.what;
        }
    }
}

TEST(SubmitAddContact, SendsOneSubscribePerAddressAndRecordsEachAsPending)
{
    ContactWorld world;
    StanzaLog log;
    CPendingContactRequests pending;
    // The fields are the mode, the group, the address text and the message. A placeholder the user
    // hasn't touched is no message, so the stanza carries an empty text element.
    SubmitInput input{2, L"同学", L"dave@corp;;erin@corp;", kMessagePlaceholder};
    const SubmitResult result = SubmitAddContact(input, world.Context(), log.Sender(), &pending);
    EXPECT_TRUE(result.ok);
    ASSERT_EQ(log.sent.size(), 2u);
    EXPECT_EQ(log.sent[0], L"<presence to=\"dave@corp\" type=\"subscribe\" from=\"me@corp\"><item><uid>me@corp</uid>"
                           L"<group>同学</group><text/></item></presence>");
    // The first thirty characters end right after 'type=', which is enough to see that the second
    // stanza goes to the second address.
    EXPECT_EQ(log.sent[1].substr(0, 30), L"<presence to=\"erin@corp\" type=");
    EXPECT_EQ(pending.Find(L"dave@corp"), std::optional<std::wstring>(L"同学"));
    EXPECT_EQ(pending.Find(L"erin@corp"), std::optional<std::wstring>(L"同学"));
}

TEST(SubmitAddContact, RefusalsAndFailedSends)
{
    ContactWorld world;
    {
        StanzaLog log;
        // Group and address are both wrong here, so the result tells which check comes first. The
        // focus tells the dialog which field to return to. The null pointer shows that a submit
        // works without a place to record requests.
        SubmitInput input{0, kChooseGroupEntry, L"no-at-sign", L"hi"};
        const SubmitResult result = SubmitAddContact(input, world.Context(), log.Sender(), nullptr);
        ASSERT_TRUE(result.refusal) << "the group message comes first";
        EXPECT_EQ(result.refusal->text, kChooseGroupMessage);
        EXPECT_EQ(result.focus, SubmitResult::Focus::Group);
        EXPECT_TRUE(log.sent.empty());
    }
    {
        StanzaLog log;
        // dave@corp is valid and stands first, yet nothing is sent for him. The whole list is
        // checked before the first stanza goes out, so a refusal leaves no half-done submit.
        SubmitInput input{1, L"联系人", L"dave@corp;me@corp", L"hi"};
        const SubmitResult result = SubmitAddContact(input, world.Context(), log.Sender(), nullptr);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.focus, SubmitResult::Focus::Address);
        EXPECT_TRUE(log.sent.empty()) << "nothing for the addresses before the own one either";
    }
    {
        StanzaLog log;
        // Lets one stanza through and makes the next one fail. dave@corp is sent and recorded,
        // erin@corp is neither, and the result says one sent but not ok. A request is thus
        // recorded per address as its stanza goes out, not for the list as a whole.
        log.failAfter = 1;
        CPendingContactRequests pending;
        SubmitInput input{1, L"联系人", L"dave@corp;erin@corp", L"你好"};
        const SubmitResult result = SubmitAddContact(input, world.Context(), log.Sender(), &pending);
        EXPECT_FALSE(result.ok) << "a failed send is no success";
        EXPECT_EQ(result.sent, 1);
        EXPECT_EQ(log.sent.size(), 1u);
        EXPECT_NE(log.sent[0].find(L"<text>你好</text>"), std::wstring::npos);
        EXPECT_TRUE(pending.Contains(L"dave@corp"));
        EXPECT_FALSE(pending.Contains(L"erin@corp")) << "what did not go out is not pending";
    }
}

TEST(SubmitAddContact, AGroupTheFriendListLacksDoesNotBlockTheRequest)
{
    // With the friend list's answer for an unknown group ("in it"), the
    // request would end in the already-in-group message.
    ContactWorld world;
    // Pins down the premise: asked about a group it doesn't have, the friend list says yes. The
    // submit must therefore find out whether the group exists before it trusts that answer. If the
    // friend list changed its mind, this line would fail and show that the test has lost its
    // point.
    ASSERT_TRUE(world.friends.IsInGroup(L"dave@corp", L"旧组"));
    StanzaLog log;
    SubmitInput input{3, L"旧组", L"dave@corp", L""};
    const SubmitResult result = SubmitAddContact(input, world.Context(), log.Sender(), nullptr);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(log.sent.size(), 1u);
}

TEST(GroupComboEntries, OffersTheDefaultGroupOnceAndNoSystemGroups)
{
    ContactWorld world;
    // The prompt comes first, then the default group, then the user's own. The default group is in
    // the friend list as well but appears once. Without a friend list the first two are still
    // offered.
    EXPECT_EQ(GroupComboEntries(&world.friends), (std::vector<std::wstring>{L"选择一个组", L"联系人", L"同学"}));
    EXPECT_EQ(GroupComboEntries(nullptr), (std::vector<std::wstring>{L"选择一个组", L"联系人"}));
}

// An answer counts only against a recorded request, and it uses that record up. The group comes
// from the record too, so what the other side sends can't choose where the friend is filed.
TEST(ContactAnswer, BothCountsOnlyForARequestedTargetIntoTheRecordedGroup)
{
    ContactWorld world;
    CPendingContactRequests pending;
    // Nobody was asked: an offered group in the stanza changes nothing.
    AnswerOutcome stranger = ApplyContactAnswer({true, L"dave@corp"}, pending, &world.friends, L"戴夫");
    EXPECT_EQ(stranger.kind, AnswerOutcome::Kind::Ignored);
    std::vector<UserEntry> entries;
    // The friend list itself is asked, so an ignored answer that had still filed the friend would
    // be caught.
    EXPECT_EQ(world.friends.GetUserEntries(L"dave@corp", entries), 0u);

    pending.Add(L"dave@corp", L"同学");
    AnswerOutcome asked = ApplyContactAnswer({true, L"dave@corp"}, pending, &world.friends, L"戴夫");
    EXPECT_EQ(asked.kind, AnswerOutcome::Kind::Accepted);
    EXPECT_EQ(asked.notice, L"dave@corp接受了您的好友请求");
    ASSERT_TRUE(asked.filed);
    EXPECT_EQ(asked.filed->group, L"同学");
    EXPECT_TRUE(asked.filed->added);
    ASSERT_EQ(world.friends.GetUserEntries(L"dave@corp", entries), 1u);
    // The name passed along with the answer ends up in the new entry.
    EXPECT_EQ(entries[0].realName, L"戴夫");
    EXPECT_FALSE(pending.Contains(L"dave@corp"));

    // A second "both" for the same target finds nothing pending any more.
    EXPECT_EQ(ApplyContactAnswer({true, L"dave@corp"}, pending, &world.friends, L"").kind,
              AnswerOutcome::Kind::Ignored);

    pending.Add(L"erin@corp", L"同学");
    // A refusal uses up the record just as an acceptance does, so a later acceptance from the same
    // uid would be ignored.
    AnswerOutcome refused = ApplyContactAnswer({false, L"erin@corp"}, pending, &world.friends, L"");
    EXPECT_EQ(refused.kind, AnswerOutcome::Kind::Refused);
    EXPECT_EQ(refused.notice, L"erin@corp拒绝了您的好友请求");
    EXPECT_FALSE(pending.Contains(L"erin@corp"));
}

TEST(FileFriend, AGroupGoneSinceGoesToTheDefaultGroup)
{
    ContactWorld world;
    // The group was recorded when the request was made and may have been deleted before the
    // answer. The friend is then filed in the default group, and the result names the group really
    // used and not the one asked for.
    const auto filed = FileFriend(world.friends, L"dave@corp", L"戴夫", L"已删除的组");
    ASSERT_TRUE(filed);
    EXPECT_EQ(filed->group, L"联系人");
    EXPECT_TRUE(world.friends.FindUserInGroup(L"dave@corp", filed->groupId));
    // Already listed: nothing new.
    const auto again = FileFriend(world.friends, L"carol@corp", L"", L"联系人");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->added);
    // No default group at all: it is made.
    CFrindListMgr empty;
    const auto made = FileFriend(empty, L"dave@corp", L"", L"x");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->group, L"联系人");
    EXPECT_TRUE(empty.FindGroup(L"联系人"));
}

// A friend just added shows at once as the organisation knows them: by
// nickname and with the status they have now, not as a bare uid, offline,
// until their next presence. Both ways in: the own request answered, and a
// request accepted.
TEST(FileFriend, TheOrganisationsEntryGivesTheNewFriendItsNameAndPresentStatus)
{
    ContactWorld world;
    // Stands for the organisation's directory, which has its own groups and entries apart from the
    // friend list. Both people are set online before they are filed, since filing copies the state
    // of that moment.
    CUserStore organisation;
    GroupInfo department;
    department.id = L"d1";
    department.name = L"研发部";
    organisation.AddGroup(department);
    // The organisation knows its people by their real names.
    for (const auto& [uid, name] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"dave@corp", L"大卫"}, {L"erin@corp", L"艾琳"}}) {
        UserEntry known;
        known.uid = uid;
        known.realName = name;
        organisation.AddUser(known, L"d1");
        organisation.SetUserStatus(kStatusOnline, uid);
    }
    // The name 大卫 stands only in the organisation's entry, so finding it in the friend list shows
    // where it came from. It fills the nickname as well, although the organisation's entry was
    // given just a real name.
    const auto filed = FileFriend(world.friends, L"dave@corp", L"", L"联系人", &organisation);
    ASSERT_TRUE(filed && filed->added);
    const UserEntry* entry = world.friends.FindUserInGroup(L"dave@corp", filed->groupId);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->nickname, L"大卫");
    EXPECT_EQ(entry->realName, L"大卫");
    // The status is an atomic, hence the load. 1 is what being online looks like in the entry.
    EXPECT_EQ(entry->status.load(), 1);

    CPendingContactRequests pending;
    pending.Add(L"erin@corp", L"联系人");
    // The second way in: the organisation is passed through the answer to the filing, so an
    // accepted request gives the same name and status as filing directly.
    const AnswerOutcome asked = ApplyContactAnswer({true, L"erin@corp"}, pending, &world.friends, L"", &organisation);
    ASSERT_TRUE(asked.filed);
    const UserEntry* erin = world.friends.FindUserInGroup(L"erin@corp", asked.filed->groupId);
    ASSERT_NE(erin, nullptr);
    EXPECT_EQ(erin->nickname, L"艾琳");
    EXPECT_EQ(erin->status.load(), 1);
}

TEST(PendingContactRequests, ReplacesPerTargetAndStaysBounded)
{
    CPendingContactRequests pending;
    pending.Add(L"a", L"g1");
    // A second request to the same uid replaces the first, so the count stays at 1 and the later
    // group wins. Take returns the group and removes the record, which leaves the list empty for
    // the loop below.
    pending.Add(L"a", L"g2");
    EXPECT_EQ(pending.Count(), 1u);
    EXPECT_EQ(pending.Take(L"a"), std::optional<std::wstring>(L"g2"));
    EXPECT_FALSE(pending.Take(L"A")) << "uids compare exactly";
    // Five more than the limit are added, so the five oldest, u0 to u4, make room. The newest is
    // u1004, which fits a limit of 1000: 1000 + 5 - 1.
    for (size_t i = 0; i < CPendingContactRequests::kMaxRequests + 5; ++i)
        pending.Add(L"u" + std::to_wstring(i), L"g");
    EXPECT_EQ(pending.Count(), CPendingContactRequests::kMaxRequests);
    EXPECT_FALSE(pending.Contains(L"u0")) << "the oldest went";
    EXPECT_TRUE(pending.Contains(L"u1004"));
}

TEST(RequestLayout, LinesByDivisionAndGrowth)
{
    // The line count is the text width divided by the available width, rounded up, and at least 1.
    // 400 in 200 is exactly two lines, and one pixel more makes three. A width of zero or less is
    // caught before the division.
    struct Case {
        int width, available, lines;
    } cases[] = {{100, 200, 1}, {200, 200, 1}, {201, 200, 2}, {400, 200, 2}, {401, 200, 3},
                 {500, 0, 1} /* no room at all: one line, and no endless count */, {500, -20, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(RequestLineCount(c.width, c.available), c.lines) << c.width << " in " << c.available;
    // The first line is part of the base height, so just the lines after it add to it: three lines
    // of height 15 give 2 x 21 = 42.
    EXPECT_EQ(RequestExtraHeight(1, 15), 0);
    EXPECT_EQ(RequestExtraHeight(3, 15), 2 * (15 + 6));
}

TEST(SearchRowTexts, OnlineGenderAndAge)
{
    SearchResultRow row;
    // The status is compared exactly. The three known forms of being present count as online,
    // while the capitalised 'Available' doesn't match and counts as offline.
    for (const auto& [status, online] : std::vector<std::pair<std::wstring, bool>>{
             {L"available", true}, {L"away", true}, {L"dnd", true}, {L"unavailable", false}, {L"Available", false}}) {
        row.status = status;
        EXPECT_EQ(SearchRowOnline(row), online) << platform::W2UTF8(status);
    }
    // Both the letter codes and the words themselves are understood. A value that is neither gives
    // an empty text and not a guess.
    for (const auto& [code, text] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"F", L"女"}, {L"女", L"女"}, {L"M", L"男"}, {L"男", L"男"}, {L"", L""}, {L"x", L""}}) {
        row.gender = code;
        EXPECT_EQ(SearchRowGender(row), text);
    }
    row.birthday = L"1980-05-06";
    // The caller hands in just the year, so the age is the difference of the years, 2012 - 1980 =
    // 32, whether or not the birthday has passed.
    EXPECT_EQ(SearchRowAge(row, 2012), L"32");
}

} // namespace
