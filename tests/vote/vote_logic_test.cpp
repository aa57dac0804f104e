// The vote window's decisions without a screen: the deadline of a new vote,
// the new-vote checks, the result bars and the request throttle.
#include "vote/vote_logic.h"
#include "vote/vote_dlg_ui.h"

#include <gtest/gtest.h>

namespace {

// tm_year counts from 1900 and tm_mon from 0, so 9 March 2027 goes in as 127, 2, 9. Noon keeps the
// date well away from clock changes around midnight.
std::time_t LocalNoon(int year, int month, int day)
{
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = 12;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

TEST(VoteDates, DateBoxTextIsReadPartByPart)
{
    struct Row {
        const char* what;
        std::wstring text;
        std::optional<VoteDay> day;
    };
    // The text is cut at its first two dashes and each part gives its leading digits, so "9-1"
    // reads as day 9. Only a missing dash gives no date at all; {0, 0, 0} counts as read and is
    // left for the deadline check to refuse.
    const Row rows[] = {
        {"plain", L"2027-3-9", VoteDay{2027, 3, 9}},
        {"leading zeros and trailing text", L"2027-03-09x", VoteDay{2027, 3, 9}},
        {"parts without digits read as 0", L"abc-x-", VoteDay{0, 0, 0}},
        {"a third dash stays in the day", L"2027-3-9-1", VoteDay{2027, 3, 9}},
        {"no dash at all", L"2027/3/9", std::nullopt},
        {"only one dash", L"2027-3", std::nullopt},
        {"empty", L"", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ParseDateBox(row.text), row.day) << row.what;
    // Month and day are written without leading zeros.
    EXPECT_EQ(FormatDateBox({2027, 1, 5}), L"2027-1-5");
}

TEST(VoteDates, DeadlineBeforeThePicker)
{
    const VoteDay today{2027, 1, 10};
    struct Row {
        const char* what;
        VoteDay day;
        bool accepted;
    };
    // This check takes days 1 to 31 in any month and compares the result with today, so 31
    // February 2027 counts as 3 March and passes. Whether the day exists in its month is
    // DayFitsMonth's question, asked later.
    const Row rows[] = {
        {"today", {2027, 1, 10}, true},
        {"yesterday", {2027, 1, 9}, false},
        {"next year", {2028, 12, 31}, true},
        {"29 February of a year that is not leap, passes here", {2027, 2, 29}, true},
        {"31 February rolls into March, after today", {2027, 2, 31}, true},
        {"month 13", {2027, 13, 1}, false},
        {"day 32", {2027, 1, 32}, false},
        {"day 0", {2027, 1, 0}, false},
        {"before 1900", {1899, 12, 31}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DeadlineAcceptable(row.day, today), row.accepted) << row.what;
}

TEST(VoteDates, DayAgainstItsMonthAfterThePicker)
{
    struct Row {
        VoteDay day;
        bool fits;
    };
    // The leap-year rule needs all its branches: 2024 divides by 4, 2100 divides by 100 but not by
    // 400, and 2000 divides by 400.
    const Row rows[] = {
        {{2100, 2, 29}, false}, // a century not divisible by 400
        {{2000, 2, 29}, true},  // divisible by 400
        {{2024, 2, 29}, true},
        {{2027, 2, 29}, false},
        {{2027, 4, 31}, false},
        {{2027, 4, 30}, true},
        {{2027, 12, 31}, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DayFitsMonth(row.day), row.fits) << row.day.year << "-" << row.day.month << "-" << row.day.day;
}

TEST(VoteDates, DeadlineIsTheLastSecondOfTheDay)
{
    const int64_t seconds = DeadlineSeconds({2027, 3, 9});
    const std::time_t moment = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // Read back as local time, so the expectation holds in whatever time zone the test runs.
    localtime_r(&moment, &parts);
    EXPECT_EQ(parts.tm_year + 1900, 2027);
    EXPECT_EQ(parts.tm_mon + 1, 3);
    EXPECT_EQ(parts.tm_mday, 9);
    // 23:59:59, or 86399 seconds into the day: a vote ending on 9 March stays open for the whole
    // of that day.
    EXPECT_EQ(parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec, 23 * 3600 + 59 * 60 + 59);
    // Past 2038: the deadline needs more than 32 bits.
    EXPECT_GT(DeadlineSeconds({2100, 1, 1}), int64_t(INT32_MAX));
}

TEST(VoteDates, ListDatesAreLocalMonthDayYear)
{
    EXPECT_EQ(FormatVoteDate(std::to_wstring(LocalNoon(2027, 3, 9))), L"03/09/2027");
    // Not a number: time 0, as an unknown vote shows it.
    EXPECT_EQ(FormatVoteDate(L""), FormatVoteDate(L"0"));
    // Compared with the text for "0" and not with a fixed date, because time 0 falls on 31
    // December 1969 or 1 January 1970 depending on the time zone.
    EXPECT_EQ(FormatVoteDate(L"abc"), FormatVoteDate(L"0"));
}

TEST(NewVote, ChecksInTheirOrder)
{
    const VoteDay today{2027, 1, 10};
    NewVoteForm good;
    good.subject = L"午饭";
    // Two filled edits with gaps between them: filled ones are counted wherever they stand.
    good.optionEdits = {L"面", L"", L"饭", L"", L""};
    good.dateBox = L"2027-1-10";
    struct Row {
        const char* what;
        NewVoteForm form;
        std::wstring user;
        NewVoteCheck result;
    };
    // Copies the good form and changes the copy, so a row differs from a valid form only in what
    // it names and `good` stays intact for the next row.
    auto with = [&](auto change) {
        NewVoteForm form = good;
        change(form);
        return form;
    };
    // Several rows break more than one rule to pin the order: subject, then options, then the
    // signed-in user, then the date. The form without a subject also lacks options and a user, yet
    // must report NoSubject.
    const Row rows[] = {
        {"all good", good, L"alice", NewVoteCheck::Ok},
        {"a subject of spaces is a subject", with([](NewVoteForm& f) { f.subject = L"   "; }), L"alice",
         NewVoteCheck::Ok},
        {"no subject comes first", with([](NewVoteForm& f) {
             f.subject.clear();
             f.optionEdits = {};
         }),
         L"", NewVoteCheck::NoSubject},
        {"one option", with([](NewVoteForm& f) { f.optionEdits = {L"", L"", L"x", L"", L""}; }), L"alice",
         NewVoteCheck::TooFewOptions},
        {"nobody signed in, before the date", with([](NewVoteForm& f) { f.dateBox = L"bad"; }), L"",
         NewVoteCheck::NotSignedIn},
        {"no dash in the date", with([](NewVoteForm& f) { f.dateBox = L"20270110"; }), L"alice",
         NewVoteCheck::BadDeadline},
        {"yesterday", with([](NewVoteForm& f) { f.dateBox = L"2027-1-9"; }), L"alice", NewVoteCheck::BadDeadline},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CheckNewVote(row.form, row.user, today), row.result) << row.what;
}

TEST(NewVote, RecordAndRecipients)
{
    NewVoteForm form;
    form.subject = L" 午饭 ";
    form.optionEdits = {L"面", L"", L"饭", L"", L"粥"};
    form.multipleChoice = true;
    // Empty edits are dropped and the rest keep their order, so five edits become three options.
    // The title keeps its outer spaces.
    const VoteRecord vote = BuildNewVote(form, L"alice", {2027, 3, 9});
    EXPECT_EQ(vote.title, L" 午饭 ");
    EXPECT_EQ(vote.owner, L"alice");
    EXPECT_EQ(vote.optionTexts, (std::vector<std::wstring>{L"面", L"饭", L"粥"}));
    EXPECT_EQ(vote.single, 0);
    EXPECT_EQ(vote.expireTime, std::to_wstring(DeadlineSeconds({2027, 3, 9})));
    // A new vote has neither an id nor totals yet.
    EXPECT_TRUE(vote.id.empty());
    EXPECT_TRUE(vote.optionTotals.empty());
    form.multipleChoice = false;
    EXPECT_EQ(BuildNewVote(form, L"alice", {2027, 3, 9}).single, 1);

    // A semicolon follows every name, the last one included.
    EXPECT_EQ(JoinRecipients({L"a", L"b"}), L"a;b;");
    EXPECT_EQ(JoinRecipients({}), L"");
}

TEST(VoteResults, BarsAndPercentages)
{
    struct Row {
        const char* what;
        std::vector<int32_t> counts;
        std::vector<int> bars;
        std::vector<std::wstring> percents;
    };
    // A full bar is 300 wide. With counts 2 and 5 the first bar is 2 * 300 / 7 = 85.7, cut to 85,
    // and its share 28.57 is cut to 28%, so percentages may add up to 99. A total of 0 must give 0
    // and not divide.
    const Row rows[] = {
        {"1 and 3", {1, 3}, {75, 225}, {L"25%", L"75%"}},
        {"thirds truncate", {1, 1, 1}, {100, 100, 100}, {L"33%", L"33%", L"33%"}},
        {"no votes at all", {0, 0}, {0, 0}, {L"0%", L"0%"}},
        {"one takes all", {0, 7}, {0, 300}, {L"0%", L"100%"}},
        {"bars truncate, not round", {2, 5}, {85, 214}, {L"28%", L"71%"}},
    };
    for (const Row& row : rows) {
        VoteRecord vote;
        vote.optionTotals = row.counts;
        vote.optionTexts.resize(row.counts.size());
        const int64_t total = VoteTotal(vote);
        for (size_t i = 0; i < row.counts.size(); ++i) {
            EXPECT_EQ(VoteBarWidth(OptionCount(vote, i), total), row.bars[i]) << row.what << " option " << i;
            EXPECT_EQ(VotePercentText(OptionCount(vote, i), total), row.percents[i]) << row.what << " option " << i;
        }
    }
    // Options without totals count 0.
    VoteRecord partial;
    partial.optionTexts = {L"a", L"b", L"c"};
    // Fewer totals than texts: reading the count of option 2 must not run past the end of the
    // totals.
    partial.optionTotals = {4};
    EXPECT_EQ(VoteTotal(partial), 4);
    EXPECT_EQ(OptionCount(partial, 2), 0);
    EXPECT_EQ(VoteCountText(3), L"3票");
}

TEST(VoteResults, OptionPlacesFollowThePitch)
{
    // Index 1 is the second option. Built from two corner points, a QRect includes both, so the
    // upper line covers rows 81 to 103 and the lower one starts right below at 104. Count and
    // choice button sit 5 below the upper line's top, bar and percentage 5 below the lower one's.
    const OptionPlaces second = VoteOptionPlaces(1);
    EXPECT_EQ(second.upper, QRect(QPoint(3, 81), QPoint(322, 103)));
    EXPECT_EQ(second.lower, QRect(QPoint(3, 104), QPoint(322, 126)));
    EXPECT_EQ(second.barTop, 109);
    EXPECT_EQ(second.count, QPoint(283, 86));
    EXPECT_EQ(second.percent, QPoint(283, 109));
    EXPECT_EQ(second.choice, QRect(12, 86, 14, 12));
}

TEST(VoteResults, ChoiceButtons)
{
    struct Row {
        const char* what;
        bool voting, single;
        int i, options;
        ChoiceKind kind;
    };
    // `i` counts from 0, so 2 of 2 is already past the end. Index 5 of 7 does exist, but only the
    // first five options get a button.
    const Row rows[] = {
        {"single choice, opened from the current list", true, true, 0, 2, ChoiceKind::Radio},
        {"multiple choice", true, false, 1, 2, ChoiceKind::Check},
        {"from the history list", false, true, 0, 2, ChoiceKind::None},
        {"past the last option", true, true, 2, 2, ChoiceKind::None},
        {"a sixth option cannot be chosen", true, false, 5, 7, ChoiceKind::None},
    };
    for (const Row& row : rows)
        EXPECT_EQ(VoteChoiceKind(row.voting, row.single, row.i, row.options), row.kind) << row.what;
}

TEST(VoteThrottle, OneRequestPerThirtySeconds)
{
    VoteRequestThrottle throttle;
    // The first request passes whatever the tick, although 5000 is less than 30000.
    EXPECT_TRUE(throttle.Accept(5000));
    EXPECT_FALSE(throttle.Accept(5000 + 29999));
    EXPECT_EQ(throttle.LastTick(), 5000u) << "a refused request keeps the interval running";
    // Exactly 30000 after the last accepted request is enough. Had the refusal at 34999 restarted
    // the interval, this would fail.
    EXPECT_TRUE(throttle.Accept(5000 + 30000));

    // The 32-bit tick wraps: the difference still counts forward.
    VoteRequestThrottle wrapping;
    EXPECT_TRUE(wrapping.Accept(0xFFFFFF00u));
    // Unsigned subtraction gives 0x100 - 0xFFFFFF00 = 0x200, so 512 ms have passed and the request
    // is refused; comparing the ticks directly would put the second before the first.
    EXPECT_FALSE(wrapping.Accept(0x00000100u));
    EXPECT_TRUE(wrapping.Accept(0xFFFFFF00u + 30000u));
}

TEST(VoteStatus, SummaryAndCounts)
{
    VoteRecord vote;
    vote.title = L"午饭";
    vote.owner = L"bob";
    // The record has no option totals, so the 4 in the summary comes from this field and not from
    // a sum.
    vote.total = 4;
    vote.createTime = std::to_wstring(LocalNoon(2027, 1, 9));
    vote.expireTime = std::to_wstring(LocalNoon(2027, 2, 1));
    EXPECT_EQ(VoteSummaryText(vote),
              L"主题：午饭\r\n发起人：bob\r\n参与人数：4\r\n创建日期：01/09/2027\r\n有效期至：02/01/2027");
    // The colon here is the ASCII one, while the summary above uses the full-width form.
    EXPECT_EQ(CurrentCountText(3), L"当前投票:3个");
    EXPECT_EQ(HistoryCountText(0), L"历史投票:0个");
}

TEST(VoteTabs, GeometryAndVisibility)
{
    EXPECT_EQ(VoteTabGeometry(true).top, 49);
    EXPECT_EQ(VoteTabGeometry(true).bottom, 70);
    EXPECT_EQ(VoteTabGeometry(false).top, 48);
    EXPECT_EQ(VoteTabGeometry(false).bottom, 69);
    // The arguments are the tab, the selected tab and whether the new-vote tab was opened. Only
    // tab 2 depends on the last two: it shows while selected or once opened.
    EXPECT_FALSE(VoteTabShown(2, 1, false));
    EXPECT_TRUE(VoteTabShown(2, 2, false));
    EXPECT_TRUE(VoteTabShown(2, 0, true));
    EXPECT_TRUE(VoteTabShown(0, 2, false));
}

} // namespace
