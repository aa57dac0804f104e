// The announcement and SMS decisions without a screen: the read store on
// disk, the pane's insert rule and counts, the viewer's paging, the
// composer's deadline and check order, and the SMS parts, stanza and reply.
#include "proclaim/proclaim_logic.h"
#include "proclaim/proclaim_store.h"
#include "proclaim/sms_logic.h"

#include "common/xml_document.h"
#include "platform/text.h"
#include "testsupport/fixtures.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Turns UTF-8 test data and paths into the wide strings the code under test takes. Malformed bytes
// would come back as U+FFFD instead of failing, so keep the input valid.
std::wstring W(const std::string& text)
{
    return platform::UTF82W(text);
}

// ---- The read store ----

TEST(ProclaimStoreTest, FirstStartWritesAnEmptyStoreAndMarksAreAppended)
{
    TempDir dir;
    const std::filesystem::path file = dir.path() / "ProclaimDB.xml";
    {
        // The inner scope ends this store before the file is read again, so what the second store
        // reports can only have come from disk.
        ProclaimStore store(W(file.string()));
        ASSERT_TRUE(store.Load());
        ASSERT_TRUE(std::filesystem::exists(file)) << "a first start makes the file at once";
        EXPECT_FALSE(store.IsRead(L"p1"));
        EXPECT_TRUE(store.MarkRead(L"p1"));
        // A repeated mark succeeds and is appended again, not folded into the first: Marks() below
        // lists p1 twice.
        EXPECT_TRUE(store.MarkRead(L"p1"));
        // Markup characters and non-ASCII text must survive both writing and parsing, otherwise
        // IsRead would miss this id after a restart.
        EXPECT_TRUE(store.MarkRead(L"标题<&>"));
    }
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.find("<?xml"), std::string::npos) << "no declaration of our own";
    ProclaimStore again(W(file.string()));
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.Marks(), (std::vector<std::wstring>{L"p1", L"p1", L"标题<&>"}));
    EXPECT_TRUE(again.IsRead(L"p1"));
    EXPECT_TRUE(again.IsRead(L"标题<&>"));
    EXPECT_FALSE(again.IsRead(L"P1")) << "ids compare whole and case-sensitive";
    EXPECT_FALSE(again.IsRead(L"p"));
    EXPECT_TRUE(again.KeptAside().empty());
}

TEST(ProclaimStoreTest, ADamagedFileIsKeptAsideNotLost)
{
    // Not XML, and XML of another kind: both are kept for the user.
    for (const std::string& damaged : {std::string("<data><ID>p1</ID><ID>p2"), std::string("<other><ID>p1</ID></other>")}) {
        // A new folder for each damaged text, so the copy kept aside in one round cannot meet the
        // next one's.
        TempDir dir;
        const std::filesystem::path file = dir.path() / "ProclaimDB.xml";
        WriteFile(file, damaged);
        ProclaimStore store(W(file.string()));
        // Load succeeds even though the content was unusable. Only a non-empty KeptAside() tells
        // the caller that the old marks were dropped from the running store.
        ASSERT_TRUE(store.Load());
        ASSERT_FALSE(store.KeptAside().empty()) << damaged;
        EXPECT_EQ(ReadFile(store.KeptAside()), damaged) << "the old marks are still on disk";
        EXPECT_FALSE(store.IsRead(L"p1"));
        EXPECT_TRUE(store.MarkRead(L"p3"));
        // The replacement file must be sound in its own right: the next start finds p3 alone and
        // has nothing to set aside.
        ProclaimStore again(W(file.string()));
        ASSERT_TRUE(again.Load());
        EXPECT_EQ(again.Marks(), std::vector<std::wstring>{L"p3"});
        EXPECT_TRUE(again.KeptAside().empty());
    }
}

TEST(ProclaimStoreTest, AFailedWriteIsReportedAndTheMarkStaysInMemory)
{
    TempDir dir;
    const std::filesystem::path folder = dir.path() / "personal";
    std::filesystem::create_directory(folder);
    ProclaimStore store(W((folder / "ProclaimDB.xml").string()));
    ASSERT_TRUE(store.Load());
    // Removed only after Load has succeeded, so the write inside MarkRead is the step that fails.
    // Its false result means "not saved", not "not marked".
    std::filesystem::remove_all(folder);   // the folder went away under the client
    EXPECT_FALSE(store.MarkRead(L"p1"));
    EXPECT_TRUE(store.IsRead(L"p1"));
}

// ---- Pane, viewer and composer decisions ----

TEST(ProclaimLogicTest, ANewEntryGoesOnTopOnlyWhenItsTimeTextIsGreater)
{
    // Stands for the time text of the entry now on top; a null pointer means the list is empty. In
    // text order the first differing character decides, so "9" beats "1700000000" although it is
    // the smaller number.
    const std::wstring first = L"1700000000";
    EXPECT_FALSE(ProclaimGoesOnTop(L"1800000000", nullptr)) << "an empty list appends";
    EXPECT_TRUE(ProclaimGoesOnTop(L"1700000001", &first));
    EXPECT_FALSE(ProclaimGoesOnTop(L"1700000000", &first)) << "equal goes to the end";
    EXPECT_FALSE(ProclaimGoesOnTop(L"1699999999", &first));
    // Compared as text, not as numbers.
    EXPECT_TRUE(ProclaimGoesOnTop(L"9", &first));
    EXPECT_EQ(ProclaimCountText(2, 5), L"2条未读/共5条公告");
}

TEST(ProclaimLogicTest, PageButtonsAndTargets)
{
    // The second argument here is the last index, so 3 means four entries. ProclaimPageTarget
    // below takes the number of entries instead: from index 1 of 2, a step of +1 gives 2, which is
    // outside 0..1 and yields no target.
    EXPECT_FALSE(ProclaimPageButtons(0, 3).previous);
    EXPECT_TRUE(ProclaimPageButtons(0, 3).next);
    EXPECT_TRUE(ProclaimPageButtons(3, 3).previous);
    EXPECT_FALSE(ProclaimPageButtons(3, 3).next);
    // After deletes the last index stays: next is enabled on the bottom entry
    // but has nowhere to go.
    EXPECT_TRUE(ProclaimPageButtons(1, 3).next);
    EXPECT_FALSE(ProclaimPageTarget(1, 2, +1).has_value());
    EXPECT_EQ(ProclaimPageTarget(0, 2, +1), 1);
    EXPECT_EQ(ProclaimPageTarget(1, 2, -1), 0);
    EXPECT_FALSE(ProclaimPageTarget(0, 2, -1).has_value());
    // With no current entry there is no target, even though -1 + 1 would give the valid index 0.
    // The current index has to be checked as well as the result.
    EXPECT_FALSE(ProclaimPageTarget(-1, 2, +1).has_value());
}

TEST(ProclaimLogicTest, TheDeadlineIsTheEndOfTheChosenLocalDay)
{
    // The clock is read once and passed on, so the chosen day and the "now" it is judged against
    // cannot fall on different sides of midnight.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    const std::wstring text = ProclaimDeadlineText(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, now);
    ASSERT_FALSE(text.empty()) << "today is accepted";
    const std::time_t deadline = static_cast<std::time_t>(std::stoll(text));
    std::tm end{};
    localtime_r(&deadline, &end);
    EXPECT_EQ(end.tm_mday, today.tm_mday);
    EXPECT_EQ(end.tm_hour, 23);
    EXPECT_EQ(end.tm_min, 59);
    EXPECT_EQ(end.tm_sec, 59);
    // The deadline itself is passed as the current time to pin the boundary: equal is accepted,
    // one second later gives an empty text.
    EXPECT_EQ(ProclaimDeadlineText(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, deadline), text)
        << "the very second is still valid";
    EXPECT_TRUE(ProclaimDeadlineText(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, deadline + 1).empty());

    // On the first of a month tm_mday becomes 0, which mktime turns into the last day of the month
    // before. Noon keeps a clock change from moving the date, and tm_isdst = -1 lets mktime work
    // out daylight saving for that day.
    std::tm yesterday = today;
    yesterday.tm_mday -= 1;
    yesterday.tm_hour = 12;
    yesterday.tm_isdst = -1;
    std::mktime(&yesterday);
    EXPECT_TRUE(ProclaimDeadlineText(yesterday.tm_year + 1900, yesterday.tm_mon + 1, yesterday.tm_mday, now).empty());
    // mktime alone would roll 30 February 2030 over to 2 March, so an impossible date has to be
    // refused, not normalised.
    EXPECT_TRUE(ProclaimDeadlineText(2030, 2, 30, now).empty()) << "no such day";
    // Past 2038 the value does not wrap.
    const std::wstring far = ProclaimDeadlineText(2040, 6, 1, now);
    ASSERT_FALSE(far.empty());
    EXPECT_GT(std::stoll(far), 2147483647LL);
}

TEST(ProclaimLogicTest, TheComposerChecksInItsOrder)
{
    // The longest accepted subject and one character more. Each row below gets past the checks of
    // the rows before it, so the 61-character subject without a deadline reports the deadline
    // first, and its length only once a deadline is present.
    const std::wstring s60(60, L'题'), s61(61, L'题');
    struct Case {
        std::wstring subject, body, deadline, groups;
        ProclaimFault fault;
    } cases[] = {
        {L"", L"body", L"", L"", ProclaimFault::MissingSubjectOrBody},
        {L"subject", L"", L"", L"", ProclaimFault::MissingSubjectOrBody},
        {s61, L"body", L"", L"", ProclaimFault::BadDeadline},
        {s61, L"body", L"1", L"", ProclaimFault::SubjectTooLong},
        {s60, L"body", L"1", L"", ProclaimFault::NoGroups},
        {s60, L"body", L"1", L"研发部;", ProclaimFault::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckProclaim(c.subject, c.body, c.deadline, c.groups), c.fault) << c.subject.size();
    EXPECT_STREQ(ProclaimFaultText(ProclaimFault::NoGroups), L"请选择发送组！");
    EXPECT_STREQ(ProclaimFaultCaption(ProclaimFault::MissingSubjectOrBody), L"发送公告");
    EXPECT_STREQ(ProclaimFaultCaption(ProclaimFault::BadDeadline), L"提示");
}

// ---- SMS ----

TEST(SmsLogicTest, PartsOfTwoHundredCharacters)
{
    // Lengths round up to whole parts, but an empty text still counts as one part. For 1024
    // characters, five full parts take 1000 and the sixth holds the remaining 24.
    struct Case {
        size_t length, parts, lastLength;
    } cases[] = {{0, 1, 0}, {199, 1, 199}, {200, 1, 200}, {201, 2, 1}, {1024, 6, 24}};
    for (const Case& c : cases) {
        const std::wstring text(c.length, L'短');
        EXPECT_EQ(SmsPartCount(c.length), c.parts) << c.length;
        const std::vector<std::wstring> parts = SplitSmsText(text);
        // Must stop the test on a mismatch, because back() on an empty vector is undefined.
        ASSERT_EQ(parts.size(), c.parts) << c.length;
        EXPECT_EQ(parts.back().size(), c.lastLength) << c.length;
    }
    EXPECT_EQ(SmsCountText(201), L"短信内容（字数：[201] 拆分条数：[2]）");
}

TEST(SmsLogicTest, ReceiversLoseOnlyTheirOuterSeparators)
{
    // Only semicolons at the two ends go. An empty name between two receivers stays, and so do
    // spaces, which also shield a semicolon standing inside them.
    EXPECT_EQ(TrimReceivers(L";;alice;bob;;"), L"alice;bob");
    EXPECT_EQ(TrimReceivers(L"alice;;bob"), L"alice;;bob");
    EXPECT_EQ(TrimReceivers(L";;;"), L"");
    EXPECT_EQ(TrimReceivers(L" alice; "), L" alice; ");
}

TEST(SmsLogicTest, TheStanzaEscapesItsTexts)
{
    EXPECT_EQ(GetPhoneMsgPack(L"", L"a<b & c>", L"107", L"alice;bob"),
              L"<message to=\"alice;bob\" type=\"sms\" id=\"107\"><sender/>"
              L"<content>a&lt;b &amp; c&gt;</content></message>");
    // The receivers go into a double-quoted attribute, where a raw quote would end the value
    // early. Parsing the stanza back checks the meaning without fixing which escape is used.
    const std::wstring pack = GetPhoneMsgPack(L"\"签名\"", L"x", L"1", L"a\"b");
    CXmlDocument doc(pack);
    doc.Load();
    EXPECT_EQ(GetNodeAttribute(doc.Root(), L"to"), L"a\"b");
    EXPECT_EQ(GetSubNodeText(doc.Root(), L"sender"), L"\"签名\"");
}

// An unreadable reply is recorded as a failure and gives an empty list, so a caller must assert
// the size before it indexes the rows.
std::vector<SmsResult> Reply(const std::string& xml)
{
    CXmlDocument doc(xml);
    doc.Load();
    std::optional<std::vector<SmsResult>> rows = ReadSmsReply(doc);
    EXPECT_TRUE(rows.has_value()) << xml;
    return rows.value_or(std::vector<SmsResult>{});
}

TEST(SmsLogicTest, OnlyOkIsSuccessAndTheFirstResultOfAReceiverCounts)
{
    // Five receiver elements make four rows, in order of first appearance. The later error for
    // alice does not replace her earlier ok, unlike in SmsSendResults::Merge, where a failure
    // wins.
    const std::vector<SmsResult> rows =
        Reply("<message type=\"sms\" id=\"5\"><receiver result=\"ok\">alice</receiver>"
              "<receiver result=\"error\">bob</receiver><receiver>carol</receiver>"
              "<receiver result=\"queued\">dave</receiver><receiver result=\"error\">alice</receiver></message>");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].receiver, L"alice");
    EXPECT_TRUE(rows[0].ok) << "the first result of a receiver listed twice is kept";
    EXPECT_FALSE(rows[1].ok);
    EXPECT_FALSE(rows[2].ok) << "a missing result is no success";
    EXPECT_FALSE(rows[3].ok) << "an unknown result is no success";

    // An error reply becomes a single row for the pseudo receiver "all", with general set to tell
    // it from a real name.
    const std::vector<SmsResult> error = Reply("<message type=\"error\" id=\"5\"><error>503</error></message>");
    ASSERT_EQ(error.size(), 1u);
    EXPECT_EQ(error[0].receiver, L"all");
    EXPECT_TRUE(error[0].general);
    EXPECT_FALSE(error[0].ok);

    // A different root element and a text that does not parse both give no value, which keeps them
    // apart from a reply that reports failures.
    CXmlDocument notMessage("<iq type=\"ok\"/>");
    notMessage.Load();
    EXPECT_FALSE(ReadSmsReply(notMessage).has_value());
    CXmlDocument garbage("<message");
    garbage.Load();
    EXPECT_FALSE(ReadSmsReply(garbage).has_value());
}

TEST(SmsLogicTest, ASendsPartsMergeAndAFailureInAnyPartStays)
{
    // Merge is called once for each part's results. A receiver is ok only if every part that names
    // it was ok, so alice's false then true stays false, and new names are added at the end.
    SmsSendResults send;
    send.Merge({{L"alice", false, false}, {L"bob", true, false}});
    send.Merge({{L"alice", true, false}, {L"bob", true, false}, {L"carol", true, false}});
    send.Merge({{L"all", false, true}});
    ASSERT_EQ(send.Rows().size(), 4u);
    EXPECT_FALSE(send.Rows()[0].ok) << "alice failed in the first part";
    EXPECT_TRUE(send.Rows()[1].ok);
    EXPECT_EQ(send.Rows()[2].receiver, L"carol");
    EXPECT_TRUE(send.Rows()[3].general);
}

TEST(SmsLogicTest, StatusTexts)
{
    // The hint about a missing phone number needs three things together: a failed row for a real
    // receiver, true as the second argument, and an empty number. If one is absent, the plain
    // failure text is used.
    const SmsResult ok{L"a", true, false}, failed{L"b", false, false}, all{L"all", false, true};
    EXPECT_STREQ(SmsStatusText(ok, true, L""), L"短信成功放入发送列表");
    EXPECT_STREQ(SmsStatusText(failed, true, L""), L"短信放入发送列表失败，该用户没有设置手机号码");
    EXPECT_STREQ(SmsStatusText(failed, true, L"13800000000"), L"短信放入发送列表失败");
    EXPECT_STREQ(SmsStatusText(failed, false, L""), L"短信放入发送列表失败");
    EXPECT_STREQ(SmsStatusText(all, true, L""), L"短信放入发送列表失败") << "an error reply names no receiver";
}

} // namespace
