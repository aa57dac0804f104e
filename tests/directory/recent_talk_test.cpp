// The recent-contact list: order, ties, moves, and its file.
#include "directory/recent_talk.h"

#include "testsupport/fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "platform/text.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Checks a list of peers kept newest first and the XML file it is stored in. The helper reduces a
// list to its ids in order, so one comparison covers order, duplicates and length together. The
// first two tests work in memory on insertion, removal and time parsing. The file tests each take
// their own temporary directory and either save and load a list or load hand-written XML, so they
// share no state.
std::vector<std::wstring> Uids(const CRecentTalkList& list)
{
    std::vector<std::wstring> out;
    for (const auto& n : list.nodes())
        out.push_back(n.uid);
    return out;
}

TEST(RecentTalkList, InsertKeepsNewestFirstAndTiesPutTheLatestFirst)
{
    struct Step {
        const wchar_t* uid;
        int64_t time;
        int position;
        std::vector<std::wstring> after;
    };
    // The rows run in order against one list, so each expected result builds on the rows before
    // it. Inserting e at 100 into c 200, b 200, a 100, d 50 passes only the strictly newer c and
    // b, which gives position 2.
    const Step steps[] = {
        {L"a", 100, 0, {L"a"}},
        {L"b", 200, 0, {L"b", L"a"}},                 // newer goes first
        {L"c", 200, 0, {L"c", L"b", L"a"}},           // a tie with the first goes first
        {L"d", 50, 3, {L"c", L"b", L"a", L"d"}},      // oldest goes last
        {L"e", 100, 2, {L"c", L"b", L"e", L"a", L"d"}}, // a tie in the middle goes before the equal one
        {L"a", 300, 0, {L"a", L"c", L"b", L"e", L"d"}}, // re-inserting moves, one node per peer
        {L"A", 10, 5, {L"a", L"c", L"b", L"e", L"d", L"A"}}, // ids are case-sensitive
    };
    CRecentTalkList list;
    for (const auto& s : steps) {
        // Copying wide units into a narrow string one by one works here because these ids are
        // plain ASCII.
        SCOPED_TRACE(testing::Message() << "insert " << std::string(s.uid, s.uid + wcslen(s.uid)) << " at " << s.time);
        EXPECT_EQ(list.InsertRecentNode(s.uid, s.time), s.position);
        EXPECT_EQ(Uids(list), s.after);
    }
    ASSERT_NE(list.FindRecentNode(L"a"), nullptr);
    // The time is 300 rather than the first 100, so inserting a known id again replaces its time
    // as well as its place.
    EXPECT_EQ(list.FindRecentNode(L"a")->time, 300);
    EXPECT_EQ(list.FindRecentNode(L"x"), nullptr);
    EXPECT_TRUE(list.RemoveRecentNode(L"c"));
    EXPECT_FALSE(list.RemoveRecentNode(L"c"));
    EXPECT_EQ(Uids(list), (std::vector<std::wstring>{L"a", L"b", L"e", L"d", L"A"}));
}

TEST(RecentTalkList, ParseTimeReadsLikeADecimalPrefixClampedTo64Bits)
{
    struct Row {
        const wchar_t* text;
        int64_t value;
    };
    // Leading blanks and a sign are accepted and reading stops at the first non-digit, so "  42x"
    // gives 42. Text with no digits gives 0, and twenty nines clamp to the limit on their side of
    // zero.
    const Row rows[] = {
        {L"", 0},
        {L"abc", 0},
        {L"  42x", 42},
        {L"-17", -17},
        {L"+5", 5},
        {L"4102444800", 4102444800LL}, // 2100-01-01: past 2038
        {L"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {L"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {L"99999999999999999999", std::numeric_limits<int64_t>::max()},
        {L"-99999999999999999999", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CRecentTalkList::ParseTime(r.text), r.value) << std::string(r.text, r.text + wcslen(r.text));
}

TEST(RecentTalkFile, WritesTheFormatAndReadsBackLongIdsAndLateTimes)
{
    TempDir dir;
    const std::string path = RecentTalkFilePath(platform::UTF82W(dir.str()));
    // Nothing is put between directory and file name, so the directory text must already end in a
    // separator.
    EXPECT_EQ(path, dir.str() + "URC.xml");

    const std::wstring longUid(80, L'u');
    CRecentTalkList list;
    // The three go in out of time order, yet the file must list them as 4102444800, 1700000000,
    // -5.
    list.InsertRecentNode(L"张三", 1700000000);
    list.InsertRecentNode(longUid, 4102444800LL);
    list.InsertRecentNode(L"a&b", -5);
    ASSERT_TRUE(list.SaveRecentTalk(path));
    // The comparison is byte for byte: ids are written as UTF-8, the ampersand is escaped, and
    // there is no XML declaration or line break.
    EXPECT_EQ(ReadFile(path), "<recent_talk><Item time=\"4102444800\">" + std::string(80, 'u')
                                  + "</Item><Item time=\"1700000000\">\xE5\xBC\xA0\xE4\xB8\x89</Item>"
                                    "<Item time=\"-5\">a&amp;b</Item></recent_talk>");

    CRecentTalkList back;
    // Loading replaces the contents instead of merging, so this entry must vanish and the size be
    // 3, not 4.
    back.InsertRecentNode(L"stale", 1);
    back.LoadRecentTalk(path);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back.nodes()[0].uid, longUid);
    EXPECT_EQ(back.nodes()[0].time, 4102444800LL);
    EXPECT_EQ(back.nodes()[1].uid, L"张三");
    EXPECT_EQ(back.nodes()[2].time, -5);
}

TEST(RecentTalkFile, ReadsInTimeOrderAndTheLaterOfTwoEqualIdsWins)
{
    TempDir dir;
    const auto path = dir.path() / "URC.xml";
    // The second x is both later in the file and newer, and it replaces the first. The item
    // without a time sorts behind 20.
    WriteFile(path, "<recent_talk><Item>notime</Item><Item time=\"10\">x</Item>"
                    "<Item time=\"30\">y</Item><Item time=\"20\">x</Item></recent_talk>");
    CRecentTalkList list;
    list.LoadRecentTalk(path.string());
    EXPECT_EQ(Uids(list), (std::vector<std::wstring>{L"y", L"x", L"notime"}));
    EXPECT_EQ(list.FindRecentNode(L"x")->time, 20);
}

TEST(RecentTalkFile, BadFilesEmptyOrKeepTheList)
{
    TempDir dir;
    const auto path = dir.path() / "URC.xml";
    CRecentTalkList list;
    list.InsertRecentNode(L"kept", 1);

    list.LoadRecentTalk((dir.path() / "missing.xml").string());
    EXPECT_EQ(list.size(), 1u) << "a missing file changes nothing";
    WriteFile(path, "");
    list.LoadRecentTalk(path.string());
    EXPECT_EQ(list.size(), 1u) << "an empty file changes nothing";

    // The root element is never closed, so parsing fails, which is treated differently from the
    // empty file above.
    WriteFile(path, "<recent_talk><Item time=\"1\">x</Item>");
    list.LoadRecentTalk(path.string());
    EXPECT_TRUE(list.empty()) << "text that is not XML empties the list";
    EXPECT_FALSE(std::filesystem::exists(path)) << "and the damaged file is moved aside";

    // The previous load emptied the list, so it needs an entry again for the next emptiness check
    // to prove anything.
    list.InsertRecentNode(L"kept", 1);
    WriteFile(path, "<other><Item time=\"1\">x</Item></other>");
    list.LoadRecentTalk(path.string());
    EXPECT_TRUE(list.empty()) << "a file without the root empties the list";
}

TEST(RecentTalkFile, AnEmptyListOrPathWritesNothing)
{
    TempDir dir;
    const auto path = dir.path() / "URC.xml";
    // Existing content makes an unwanted write visible: saving the empty list reports success but
    // must leave this text as it is.
    WriteFile(path, "<recent_talk><Item time=\"1\">x</Item></recent_talk>");
    CRecentTalkList list;
    EXPECT_TRUE(list.SaveRecentTalk(path.string()));
    EXPECT_EQ(ReadFile(path), "<recent_talk><Item time=\"1\">x</Item></recent_talk>");
    // With an entry present, the empty path alone is what makes the next save write nothing.
    list.InsertRecentNode(L"y", 2);
    EXPECT_TRUE(list.SaveRecentTalk(""));
    // Saving does not create missing parent directories, so it reports failure here.
    EXPECT_FALSE(list.SaveRecentTalk((dir.path() / "no" / "such" / "URC.xml").string()));
}

} // namespace
