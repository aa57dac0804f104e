/*
 * Runs CHistoryReader against real files in scratch folders: a history.db written through the
 * `history` class, and the org.xml, root.xml and userset.ini that supply names and groups. A view
 * is read by SetFilter, OpenQuery with a record offset, ReadNext until it returns null, then
 * CloseQuery. Count and ExportText use that same current filter, while Remove works from the
 * filter passed to it. The fixtures build their folders anew for each test, so deletes and
 * rewritten files do not carry over. The last tests cover a damaged page met while paging, and a
 * record that the client has not yet indexed.
 */
#include "history/history_reader.h"
#include "history/log_file.h"
#include "history/msg_parser.h"

#include "damage_page.h"
#include "test_support.h"

#include <csignal>
#include <fstream>
#include <set>

#include <sys/resource.h>

using namespace historytest;

namespace {

constexpr int64_t kDay = 86400;

// Adds no byte order mark. Tests that want one put FF FE in front themselves.
std::string Utf16File(const std::wstring& text) { return platform::ToUtf16LE(text); }

// Gives each test its own folder and filled store. Readers are local to the test bodies, so they
// are gone before TearDown deletes the files under them.
class HistoryReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = MakeScratch();
        m_data = m_root / "data";
        fs::create_directories(m_data);
        // Must come before Fill, which counts most record times back from it. The tests build
        // their age limits from the same value, so a slow run does not move a record across a
        // limit.
        m_now = std::time(nullptr);
        Fill();
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Ends in a slash because file names are appended to it directly, as Fill does with
    // history.db.
    std::wstring DataFolder() const { return platform::UTF82W(m_data.string()) + L"/"; }

    static his_feild_st Record(const wchar_t* type, int64_t time, const std::wstring& from, const std::wstring& to,
                               const std::wstring& content)
    {
        return MakeHistoryRecord(type, time, from, to, content);
    }

    // Every kind of record the client writes.
    void Fill()
    {
        // The tests rely on exact numbers: 25 messages with p1, 2 with p2, 1 with p3, 2 rooms, 4
        // room messages and 2 system messages. A record added here changes the counts expected
        // further down.
        std::vector<his_feild_st> records;
        const int64_t t0 = m_now - 5 * kDay;
        // Even numbers are sent by "me" and odd ones by p1, one second apart, so the order by time
        // is also the order by number.
        for (int i = 0; i < 25; ++i) {
            const bool mine = i % 2 == 0;
            records.push_back(Record(L"single", t0 + i, mine ? L"me" : L"p1", mine ? L"p1" : L"me",
                                     TextBody(L"msg " + std::to_wstring(i))));
        }
        records.push_back(Record(L"single", t0 + 100, L"me", L"p2", TextBody(L"请看合同草稿")));
        records.push_back(Record(L"single", t0 + 101, L"p2", L"me", TextBody(L"好的")));
        // The fixed time lets the export test spell out the date as text. The emoji has no GBK
        // form and the line feed has to become CR LF, which the same test checks.
        records.push_back(Record(L"single", 1700000000, L"p3", L"me", TextBody(L"你好😀\nzweite Zeile")));

        his_feild_st room = Record(L"room", m_now - 2 * kDay, L"p1", L"me;p1;p2;", L"");
        room.id = 501;
        room.subject = L"周会";
        records.push_back(room);
        // This room and its one message are 40 days old, so they fall outside the 30-day limits
        // that room 501 passes.
        room = Record(L"room", m_now - 40 * kDay, L"p2", L"me;p2;", L"");
        room.id = 502;
        room.subject = L"旧会";
        records.push_back(room);
        for (int i = 0; i < 3; ++i) {
            // A room message names its room twice, as text in the recipient and as a number in id.
            his_feild_st m = Record(L"multi", m_now - 2 * kDay + 10 + i, i == 1 ? L"me" : L"p2", L"501",
                                    TextBody(L"room msg " + std::to_wstring(i)));
            m.id = 501;
            records.push_back(m);
        }
        his_feild_st old = Record(L"multi", m_now - 40 * kDay + 5, L"p2", L"502", TextBody(L"old room msg"));
        old.id = 502;
        records.push_back(old);

        his_feild_st sys = Record(L"system", m_now - kDay, L"admin", L"me",
                                  L"<historymessage><body>今晚维护</body></historymessage>");
        sys.subject = L"通知";
        records.push_back(sys);
        sys = Record(L"system", m_now - 60 * kDay, L"admin", L"me", L"<historymessage><body>旧通知</body></historymessage>");
        sys.subject = L"旧";
        records.push_back(sys);

        history store;
        // A failed ASSERT returns from Fill alone, but GoogleTest then skips the test body because
        // SetUp has recorded a fatal failure.
        ASSERT_TRUE(store.open(DataFolder() + L"history.db"));
        ASSERT_TRUE(store.write_batch(records.data(), records.size()));
        store.close();
    }

    // Zero or empty leaves a field unrestricted. The time is a lower bound, `from` is the contact,
    // and content is the text searched for. The id names the room for "multi" and the record
    // itself for "single".
    static his_feild_st Filter(const wchar_t* type, int64_t time = 0, const std::wstring& from = {},
                               const std::wstring& content = {}, int64_t id = 0)
    {
        his_feild_st f;
        f.type = type;
        f.time = time;
        f.from = from;
        f.content = content;
        f.id = id;
        return f;
    }

    // Every record of a page, read through the parser as the view reads it.
    std::vector<MsgRecord> Page(CHistoryReader& reader, const his_feild_st& filter, int offset, int max = 20)
    {
        reader.SetFilter(filter);
        std::vector<MsgRecord> page;
        // A query that did not open yields an empty page, so callers that need to tell failure
        // from no records call OpenQuery themselves.
        if (!reader.OpenQuery(offset))
            return page;
        CHistoryMsgParser parser;
        while (static_cast<int>(page.size()) < max) {
            // The record stays the reader's, so it is turned into a MsgRecord before the next
            // call.
            const his_feild_st* r = reader.ReadNext();
            if (!r)
                break;
            page.push_back(parser.ToRecord(*r));
        }
        reader.CloseQuery();
        return page;
    }

    // Room records have no items, so the first one cannot be taken unchecked.
    static std::wstring FirstText(const MsgRecord& r) { return r.items.empty() ? L"" : r.items[0].text; }

    fs::path m_root;
    fs::path m_data;
    int64_t m_now = 0;
};

TEST_F(HistoryReaderTest, ContactConversationPagesInBothDirections)
{
    // The second argument is the application folder. The store's tests need nothing from it, so a
    // path that does not exist will do.
    CHistoryReader reader(DataFolder(), L"/nonexistent");
    reader.SetFilter(Filter(L"single", 0, L"p1"));
    // The contact filter takes both directions: 13 messages sent to p1 and 12 received from p1.
    EXPECT_EQ(reader.Count(), 25);

    // The offset counts records, not pages: skipping 20 of 25 leaves msg 20 to msg 24. The first
    // of them is even and so comes from "me".
    std::vector<MsgRecord> page = Page(reader, Filter(L"single", 0, L"p1"), 20);
    ASSERT_EQ(page.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(FirstText(page[i]), L"msg " + std::to_wstring(20 + i));
    EXPECT_EQ(page[0].from, L"me");
    EXPECT_EQ(page[1].from, L"p1");

    page = Page(reader, Filter(L"single", 0, L"p1"), 0);
    ASSERT_EQ(page.size(), 20u);
    EXPECT_EQ(FirstText(page[0]), L"msg 0");
    // An offset equal to the count is past the last record and gives an empty page.
    EXPECT_TRUE(Page(reader, Filter(L"single", 0, L"p1"), 25).empty());

    // The current filter never carries an upper bound, room or creator.
    his_feild_st f = Filter(L"single", 0, L"p1");
    f.ct = m_now;
    f.cid = 3;
    f.cr = L"x";
    reader.SetFilter(f);
    // An upper bound works in a delete, where it travels in the filter given to Remove.
    EXPECT_EQ(reader.Filter().ct, 0);
    EXPECT_EQ(reader.Filter().cid, 0);
    EXPECT_EQ(reader.Filter().cr, L"");
    EXPECT_EQ(reader.Filter().from, L"p1");
}

TEST_F(HistoryReaderTest, PeersRoomsAndSystemMessages)
{
    CHistoryReader reader(DataFolder(), L"/nonexistent");
    // The result holds the other side of one-to-one messages, sent or received. The user's own id,
    // the room's participant list and the system sender "admin" stay out.
    EXPECT_EQ(reader.CollectPeers(L"me"), (std::set<std::wstring>{L"p1", L"p2", L"p3"}));

    // Group conversations younger than 30 days, then all of them.
    reader.SetFilter(Filter(L"room", m_now - 30 * kDay));
    EXPECT_EQ(reader.Count(), 1);
    std::vector<MsgRecord> rooms = Page(reader, Filter(L"room", m_now - 30 * kDay), 0);
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0].id, 501);
    EXPECT_EQ(rooms[0].subject, L"周会");
    EXPECT_EQ(rooms[0].from, L"p1");
    EXPECT_EQ(rooms[0].to, L"me;p1;p2;");
    // A room record was written with an empty body. What it has to show is in the subject and the
    // participant list.
    EXPECT_TRUE(rooms[0].items.empty());
    EXPECT_EQ(Page(reader, Filter(L"room"), 0).size(), 2u);

    // The messages of one group conversation.
    std::vector<MsgRecord> messages = Page(reader, Filter(L"multi", 0, {}, {}, 501), 0);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(FirstText(messages[0]), L"room msg 0");
    EXPECT_EQ(messages[1].from, L"me");
    // The room number of a message arrives in cid, whereas for a room record, as above, it is in
    // id.
    EXPECT_EQ(messages[2].cid, 501);

    std::vector<MsgRecord> system = Page(reader, Filter(L"system", m_now - 7 * kDay), 0);
    ASSERT_EQ(system.size(), 1u);
    EXPECT_EQ(system[0].subject, L"通知");
    EXPECT_EQ(FirstText(system[0]), L"今晚维护");
    EXPECT_EQ(Page(reader, Filter(L"system"), 0).size(), 2u);
}

TEST_F(HistoryReaderTest, Search)
{
    CHistoryReader reader(DataFolder(), L"/nonexistent");
    struct Case {
        his_feild_st filter;
        int count;
    };
    // Type, time, contact and text all have to match at once: p2 has the one message with 合同, so
    // the same search under p1 finds nothing. The text "room msg" occurs three times in room 501
    // and once in room 502, and the time limit drops the latter.
    const Case cases[] = {
        {Filter(L"single", 0, {}, L"合同"), 1},
        {Filter(L"single", 0, L"p2", L"合同"), 1},
        {Filter(L"single", 0, L"p1", L"合同"), 0},
        {Filter(L"single", 0, {}, L"msg 1"), 11}, // msg 1, msg 10..19
        {Filter(L"multi", 0, {}, L"room msg"), 4},
        {Filter(L"multi", m_now - 30 * kDay - 1800, {}, L"room msg"), 3},
        {Filter(L"system", 0, {}, L"维护"), 1},
        // Markup is not searched.
        {Filter(L"single", 0, {}, L"historymessage"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::W2UTF8(c.filter.type + L" " + c.filter.content));
        reader.SetFilter(c.filter);
        EXPECT_EQ(reader.Count(), c.count);
        // The maximum of 100 is above the largest expected count, so one page must return as many
        // records as Count reports.
        EXPECT_EQ(static_cast<int>(Page(reader, c.filter, 0, 100).size()), c.count);
    }
}

TEST_F(HistoryReaderTest, Deletes)
{
    CHistoryReader reader(DataFolder(), L"/nonexistent");
    // Replaces the reader's current filter on each call. The deletes below are not affected, since
    // Remove goes by its own argument.
    auto count = [&](const his_feild_st& f) {
        reader.SetFilter(f);
        return reader.Count();
    };

    // One shown record, by its type and id.
    reader.SetFilter(Filter(L"single", 0, L"p1"));
    ASSERT_TRUE(reader.OpenQuery(0));
    // Offset 0 is the oldest message with p1. The id is copied out before CloseQuery, while the
    // record is still valid.
    const int64_t firstId = reader.ReadNext()->id;
    reader.CloseQuery();
    his_feild_st one = Filter(L"single");
    one.id = firstId;
    EXPECT_EQ(reader.Remove(one), 1);
    EXPECT_EQ(count(Filter(L"single", 0, L"p1")), 24);
    // Remove returns the number of records deleted, and a result below 1 tells the caller that
    // nothing was.
    EXPECT_LT(reader.Remove(one), 1) << "a record already gone is a failure";

    // One contact's conversation, up to now.
    his_feild_st contact = Filter(L"single", 0, L"p2");
    contact.ct = m_now;
    // The two are one message in each direction, so naming the contact deletes both sides of the
    // conversation.
    EXPECT_EQ(reader.Remove(contact), 2);
    EXPECT_EQ(count(Filter(L"single", 0, L"p2")), 0);
    EXPECT_EQ(count(Filter(L"single", 0, L"p1")), 24);

    // By kind and age: system messages older than 30 days.
    his_feild_st aged = Filter(L"system");
    aged.ct = m_now - 30 * kDay;
    EXPECT_EQ(reader.Remove(aged), 1);
    EXPECT_EQ(count(Filter(L"system")), 1);

    // Every kind older than 30 days: the old room, its message and the old
    // one-to-one message.
    his_feild_st span;
    // The command goes in `string` and the type stays empty. Three records are old enough: room
    // 502, its message, and p3's message from the fixed time. The 60-day system message would be a
    // fourth, but the delete above has already taken it.
    span.string = L"DEL_TIMESPAN";
    span.ct = m_now - 30 * kDay;
    EXPECT_EQ(reader.Remove(span), 3);
    EXPECT_EQ(count(Filter(L"single", 0, L"p3")), 0);
    EXPECT_EQ(count(Filter(L"room")), 1);
    EXPECT_EQ(count(Filter(L"multi")), 3);

    his_feild_st all;
    all.string = L"DEL_ALL";
    // The exact return value is left open here. What counts is that the four kinds are empty
    // afterwards.
    EXPECT_GE(reader.Remove(all), 1);
    for (const wchar_t* type : {L"single", L"multi", L"room", L"system"})
        EXPECT_EQ(count(Filter(type)), 0) << type;
}

TEST_F(HistoryReaderTest, ExportWritesGbkWithCrLf)
{
    CHistoryReader reader(DataFolder(), L"/nonexistent");
    const fs::path out = m_root / "export.txt";
    auto gbk = [](const std::wstring& text) {
        std::string bytes;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this lambda
        // returns a string.
        EXPECT_TRUE(platform::ConvertCharset(platform::W2UTF8(text), "UTF-8", "GBK", bytes));
        return bytes;
    };

    // A character GBK cannot hold becomes "?" and the rest still follows.
    reader.SetFilter(Filter(L"single", 0, L"p3"));
    ASSERT_TRUE(reader.ExportText(platform::UTF82W(out.string())));
    // The "?" stands outside gbk() because the emoji itself could not be converted there. The
    // record ends with an empty line that separates it from the next.
    EXPECT_EQ(ReadBytes(out), gbk(L"p3   2023-11-14 22:13:20\r\n你好") + "?" +
                                  gbk(L"\r\nzweite Zeile\r\n\r\n"));

    // Group conversations: creator, time, subject and participants only.
    reader.SetFilter(Filter(L"room", m_now - 30 * kDay));
    // The exports go to the same path, so a match also shows that the earlier content was replaced
    // and not added to.
    ASSERT_TRUE(reader.ExportText(platform::UTF82W(out.string())));
    const std::wstring time = CHistoryMsgParser::FormatTime(m_now - 2 * kDay, L"%Y-%m-%d %H:%M:%S");
    EXPECT_EQ(ReadBytes(out), gbk(L"p1   " + time + L"\r\n主题：周会\r\n参与者：\r\nme;p1;p2;\r\n\r\n"));

    reader.SetFilter(Filter(L"system", m_now - 7 * kDay));
    ASSERT_TRUE(reader.ExportText(platform::UTF82W(out.string())));
    const std::wstring sysTime = CHistoryMsgParser::FormatTime(m_now - kDay, L"%Y-%m-%d %H:%M:%S");
    EXPECT_EQ(ReadBytes(out), gbk(L"admin   " + sysTime + L"\r\n主题：通知\r\n今晚维护\r\n\r\n"));

    // The messages of one group conversation.
    reader.SetFilter(Filter(L"multi", 0, {}, {}, 501));
    ASSERT_TRUE(reader.ExportText(platform::UTF82W(out.string())));
    std::wstring expected;
    // Follows the loop in Fill: message 1 is from "me", the others from p2, one second apart.
    for (int i = 0; i < 3; ++i)
        expected += std::wstring(i == 1 ? L"me" : L"p2") + L"   " +
                    CHistoryMsgParser::FormatTime(m_now - 2 * kDay + 10 + i, L"%Y-%m-%d %H:%M:%S") + L"\r\nroom msg " +
                    std::to_wstring(i) + L"\r\n\r\n";
    EXPECT_EQ(ReadBytes(out), gbk(expected));

    // No view chosen: an empty file, and success.
    reader.SetFilter(his_feild_st{});
    ASSERT_TRUE(reader.ExportText(platform::UTF82W(out.string())));
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::file_size(out), 0u);

    // A file that cannot be made is a failure, not a success.
    reader.SetFilter(Filter(L"single", 0, L"p3"));
    EXPECT_FALSE(reader.ExportText(platform::UTF82W((m_root / "missing" / "x.txt").string())));
}

// A write that fails half-way (here the file-size limit standing in for a
// full disk) leaves the file the user chose as it was, and nothing beside it.
TEST_F(HistoryReaderTest, AnExportThatCannotBeWrittenWholeLeavesTheOldFileAlone)
{
    CHistoryReader reader(DataFolder(), L"/nonexistent");
    const fs::path out = m_root / "kept.txt";
    const std::string old = "an earlier export, long enough to be cut short";
    {
        // The unnamed stream is destroyed at the end of the statement, so the old text is on disk
        // before the export starts.
        std::ofstream(out, std::ios::binary) << old;
    }
    reader.SetFilter(Filter(L"multi", 0, {}, {}, 501));   // three messages, well over 16 bytes

    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error that ExportText can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Lowers the soft limit alone. The hard limit stays, so the old value can be set again without
    // special rights.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit has been lifted, because the limit holds for
    // every file this process writes, including a test report.
    const bool written = reader.ExportText(platform::UTF82W(out.string()));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadBytes(out), old);
    size_t files = 0;
    // rfind with position 0 tests for a prefix, so a temporary file named after kept.txt would be
    // counted too. The kept file itself is the one expected.
    for (const auto& entry : fs::directory_iterator(m_root))
        files += entry.path().filename().string().rfind("kept.txt", 0) == 0 ? 1 : 0;
    EXPECT_EQ(files, 1u) << "no part-written file is left beside it";

    // Without the limit the same export replaces it whole.
    ASSERT_TRUE(reader.ExportText(platform::UTF82W(out.string())));
    EXPECT_NE(ReadBytes(out), old);
    EXPECT_GT(fs::file_size(out), 16u);
}

TEST_F(HistoryReaderTest, ExportShowsPicturesAsPlaceholders)
{
    const std::wstring data = PackedPicture(m_root, {{"p.bmp", "BMxyz"}});
    // One message of three pieces: plain text, a system face and a packed picture. The export has
    // to keep their order and put a fixed word in place of the last two.
    his_feild_st rich = Record(L"single", 1700000000, L"p9", L"me",
                               TextBody(RichText({{L"0", {}, L"看"}, {L"1", {{L"sysfaceindex", L"9001"}}, L""},
                                                  {L"3", {{L"Data", data}}, L""}})));
    {
        // Adds to the store that Fill has already written. The block closes it before the reader
        // opens the same file.
        history store;
        ASSERT_TRUE(store.open(DataFolder() + L"history.db"));
        ASSERT_TRUE(store.write(rich));
    }
    CHistoryReader reader(DataFolder(), L"/nonexistent");
    reader.SetFilter(Filter(L"single", 0, L"p9"));
    const fs::path out = m_root / "rich.txt";
    ASSERT_TRUE(reader.ExportText(platform::UTF82W(out.string())));
    std::string expected;
    ASSERT_TRUE(platform::ConvertCharset(platform::W2UTF8(L"p9   2023-11-14 22:13:20\r\n看[系统表情][图片]\r\n\r\n"),
                                       "UTF-8", "GBK", expected));
    EXPECT_EQ(ReadBytes(out), expected);
    // Exporting must not unpack the picture into the data folder as a side effect.
    EXPECT_FALSE(fs::exists(m_data / "Picture"));
}

TEST_F(HistoryReaderTest, StoreThatCannotOpenGivesEmptyViews)
{
    // The folder "nowhere" is never created, so the store cannot open. The calls below must still
    // return their ordinary empty or failure values.
    CHistoryReader reader(platform::UTF82W((m_root / "nowhere").string()) + L"/", L"/nonexistent");
    reader.SetFilter(Filter(L"single", 0, L"p1"));
    EXPECT_EQ(reader.Count(), 0);
    EXPECT_FALSE(reader.OpenQuery(0));
    EXPECT_EQ(reader.ReadNext(), nullptr);
    EXPECT_TRUE(reader.CollectPeers(L"me").empty());
    EXPECT_LT(reader.Remove(Filter(L"single", 0, L"p1")), 1);
    const fs::path out = m_root / "never.txt";
    // Unlike the export without a chosen view, which succeeds with an empty file, this one fails
    // and creates nothing.
    EXPECT_FALSE(reader.ExportText(platform::UTF82W(out.string())));
    EXPECT_FALSE(fs::exists(out));
}

// Gives each test an empty data folder and an empty skin folder. The fixture is stored as UTF-8
// and kept decoded, so that a test can write it out in the encoding it wants to check.
class OrgFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = MakeScratch();
        fs::create_directories(m_root / "data");
        fs::create_directories(m_root / "app" / "skin" / "history_skin");
        m_fixture = platform::UTF82W(ReadBytes(fs::path(OVIK_SOURCE_DIR) / "tests/history/fixtures/org.xml"));
        ASSERT_FALSE(m_fixture.empty());
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::wstring Data() const { return platform::UTF82W((m_root / "data").string()) + L"/"; }
    std::wstring App() const { return platform::UTF82W((m_root / "app").string()) + L"/"; }

    fs::path m_root;
    std::wstring m_fixture;
};

TEST_F(OrgFileTest, ContactsAndGroups)
{
    WriteBytes(m_root / "data" / "org.xml", "\xFF\xFE" + Utf16File(m_fixture));
    CHistoryReader reader(Data(), App());

    EXPECT_EQ(reader.Contacts().size(), 4u);
    // The later element of a uid gives the names.
    EXPECT_EQ(reader.GetDisplayName(L"u1"), L"张三丰");
    // u2 has no name, as checked below, so another of its fields supplies the text. With none to
    // show, as for u3, or with an unknown uid, the uid itself is returned.
    EXPECT_EQ(reader.GetDisplayName(L"u2"), L"小李");
    EXPECT_EQ(reader.GetDisplayName(L"u3"), L"u3");
    EXPECT_EQ(reader.GetDisplayName(L"u4"), L"王五");
    EXPECT_EQ(reader.GetDisplayName(L"nobody"), L"nobody");
    ASSERT_NE(reader.FindContact(L"u2"), nullptr);
    EXPECT_EQ(reader.FindContact(L"u2")->name, L"");
    EXPECT_EQ(reader.FindContact(L"nobody"), nullptr);

    // Groups hold their own members only; a uid can be in two groups.
    ASSERT_NE(reader.FindGroup(L"10"), nullptr);
    EXPECT_EQ(*reader.FindGroup(L"10"), (std::set<std::wstring>{L"u1", L"u2"}));
    EXPECT_EQ(*reader.FindGroup(L"11"), (std::set<std::wstring>{L"u1", L"u3"}));
    // Group 12 is known but has no members and gives an empty set. An unknown group gives null, so
    // callers must check before dereferencing.
    EXPECT_TRUE(reader.FindGroup(L"12")->empty());
    EXPECT_EQ(*reader.FindGroup(L"20"), (std::set<std::wstring>{L"u4"}));
    EXPECT_EQ(reader.FindGroup(L"99"), nullptr);

    // The cached document stays until released, then is read again.
    CXmlDocument* org = reader.Document(CHistoryReader::kOrgDocument);
    ASSERT_NE(org, nullptr);
    EXPECT_EQ(std::string(org->Root().name()), "iq");
    reader.ReleaseDocument(CHistoryReader::kOrgDocument);
    // With the file gone, a null result shows that the release really dropped the cached document
    // and that the next call went back to disk.
    fs::remove(m_root / "data" / "org.xml");
    EXPECT_EQ(reader.Document(CHistoryReader::kOrgDocument), nullptr);
    EXPECT_EQ(reader.GetDisplayName(L"u4"), L"王五") << "the maps outlive the document";

    // The skin's folder description, also UTF-16LE (here without a mark).
    EXPECT_EQ(reader.Document(CHistoryReader::kRootDocument), nullptr);
    // The failed load just before is not remembered: once the file exists, the same reader finds
    // it.
    WriteBytes(m_root / "app" / "skin" / "history_skin" / "root.xml",
               Utf16File(L"<his_root><type key=\"frd_msg\" name=\"我的好友\"/></his_root>"));
    CXmlDocument* root = reader.Document(CHistoryReader::kRootDocument);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(root->Root().name()), "his_root");
}

// The own lines' label: the organisation's name for the account, else the
// nickname the client keeps in userset.ini, else the account.
TEST_F(OrgFileTest, OwnNameFromTheDirectoryElseTheUsersSettings)
{
    WriteBytes(m_root / "data" / "org.xml", "\xFF\xFE" + Utf16File(m_fixture));
    WriteBytes(m_root / "data" / "userset.ini", "[me@example.org]\nnickname=我自己\n[u4]\nnickname=小五\n[blank]\nnickname=\n");
    CHistoryReader reader(Data(), App());
    EXPECT_EQ(reader.OwnDisplayName(L"u4"), L"王五") << "the directory first";
    EXPECT_EQ(reader.OwnDisplayName(L"me@example.org"), L"我自己");
    EXPECT_EQ(reader.OwnDisplayName(L"blank"), L"blank");
    EXPECT_EQ(reader.OwnDisplayName(L"nobody"), L"nobody");
    // The same reader has already found this nickname. Falling back to the account now shows that
    // the settings are read again and not kept.
    fs::remove(m_root / "data" / "userset.ini");
    EXPECT_EQ(reader.OwnDisplayName(L"me@example.org"), L"me@example.org");
}

TEST_F(OrgFileTest, UnreadableFilesLeaveEmptyOrPartMaps)
{
    // Not UTF-16LE: nothing is understood.
    WriteBytes(m_root / "data" / "org.xml", platform::W2UTF8(m_fixture));
    {
        CHistoryReader reader(Data(), App());
        EXPECT_TRUE(reader.Contacts().empty());
        EXPECT_TRUE(reader.Groups().empty());
        EXPECT_EQ(reader.GetDisplayName(L"u1"), L"u1");
    }
    // Not well formed, and a wrong root element.
    for (const std::wstring& text : {m_fixture.substr(0, m_fixture.size() / 2), std::wstring(L"<other><structure/></other>")}) {
        // Written without a mark, which the reader accepts for valid files, so it is the content
        // and not the encoding that is refused.
        WriteBytes(m_root / "data" / "org.xml", Utf16File(text));
        CHistoryReader reader(Data(), App());
        EXPECT_TRUE(reader.Contacts().empty());
    }
    fs::remove(m_root / "data" / "org.xml");
    CHistoryReader reader(Data(), App());
    EXPECT_TRUE(reader.Contacts().empty());
    EXPECT_EQ(reader.Document(CHistoryReader::kOrgDocument), nullptr);
}

// Nested groups are read parent first at any depth a real file has; a file
// nested far deeper than any real one is refused whole, never walked.
TEST_F(OrgFileTest, DeeplyNestedGroups)
{
    // Opens the groups one inside the other, each with one user, and closes them at the end, so
    // group i contains group i + 1. The uids repeat as u0, u1, u2, while the names keep counting.
    auto nested = [](int groups) {
        std::wstring xml = L"<iq><structure>";
        for (int i = 0; i < groups; ++i)
            xml += L"<group id=\"" + std::to_wstring(i) + L"\"><user uid=\"u" + std::to_wstring(i % 3) + L"\" name=\"n"
                   + std::to_wstring(i) + L"\"/>";
        for (int i = 0; i < groups; ++i)
            xml += L"</group>";
        return xml + L"</structure></iq>";
    };
    // With the three levels beside the groups, the depth comes to one less than kXmlMaxDepth.
    const int readable = kXmlMaxDepth - 4; // iq, structure, the groups, a user
    WriteBytes(m_root / "data" / "org.xml", Utf16File(nested(readable)));
    {
        CHistoryReader reader(Data(), App());
        EXPECT_EQ(reader.Groups().size(), static_cast<size_t>(readable));
        ASSERT_NE(reader.FindGroup(std::to_wstring(readable - 1)), nullptr);
        EXPECT_EQ(*reader.FindGroup(std::to_wstring(readable - 1)), std::set<std::wstring>{L"u" + std::to_wstring((readable - 1) % 3)});
        // The deepest entry of a uid gives its names.
        EXPECT_EQ(reader.GetDisplayName(L"u0"), L"n" + std::to_wstring((readable - 1) / 3 * 3));
    }
    std::wstring deep = L"<iq><structure><group id=\"0\"><user uid=\"u0\"/>";
    for (int i = 0; i < 100000; ++i)
        deep += L"<group>";
    // Runs once more than the loop above, to close the outer group 0 as well. The file is thus
    // well formed, and its depth alone is the reason to refuse it.
    for (int i = 0; i <= 100000; ++i)
        deep += L"</group>";
    WriteBytes(m_root / "data" / "org.xml", Utf16File(deep + L"</structure></iq>"));
    CHistoryReader reader(Data(), App());
    EXPECT_TRUE(reader.Groups().empty());
    EXPECT_TRUE(reader.Contacts().empty());
    EXPECT_EQ(reader.Document(CHistoryReader::kOrgDocument), nullptr);
}

} // namespace

// The history manager meets a damaged page in the middle of history.db while
// paging: the file is set aside once, what can still be read is carried into
// a fresh store, and the reading goes on there without an error.
TEST(HistoryReaderDamage, AMalformedPageIsSetAsideAndTheReadingGoesOn)
{
    const fs::path root = MakeScratch();
    const fs::path data = root / "data";
    fs::create_directories(data);
    const std::string path = (data / "history.db").string();
    const int total = 3000;
    {
        history store;
        ASSERT_TRUE(store.open(platform::UTF82W(path)));
        std::vector<his_feild_st> records;
        // The long filler makes the records spread over many pages, so damage to the one holding
        // message 1500 costs few of them. The times run from 1000 to 3999 without a repeat.
        for (int i = 0; i < total; ++i)
            records.push_back(MakeHistoryRecord(L"single", 1000 + i, i % 2 ? L"me" : L"u1", i % 2 ? L"u1" : L"me",
                                                L"<body>message number " + std::to_wstring(i) + L" " +
                                                    std::wstring(150, L'x') + L"</body>"));
        ASSERT_TRUE(store.write_batch(records.data(), records.size()));
    }
    // The block above has closed the store, so the damage goes into a finished file that no one
    // has open.
    DamagePageHolding(path, "message number 1500 ");
    const fs::path logPath = platform::W2UTF8(HistoryLog().Path());
    std::error_code none;
    // The log may already hold text from earlier runs. Its size is noted so that just the part
    // added from here on is searched.
    const uintmax_t logBefore = fs::exists(logPath) ? fs::file_size(logPath, none) : 0;

    CHistoryReader reader(platform::UTF82W(data.string()) + L"/");
    his_feild_st conversation;
    conversation.type = L"single";
    conversation.from = L"u1";
    reader.SetFilter(conversation);
    ASSERT_TRUE(reader.OpenQuery(0));
    int read = 0;
    int64_t last = 0;
    while (const his_feild_st* record = reader.ReadNext()) {
        // Strictly later, not equal: going on in the fresh store must neither repeat a record nor
        // step back.
        EXPECT_GT(record->time, last) << "each record once, in time order";
        last = record->time;
        ++read;
    }
    reader.CloseQuery();
    EXPECT_GT(read, total - 60) << "only the damaged page's records are gone";
    // Counting runs after the switch and must agree with what was read, so both see the same
    // rescued records.
    EXPECT_EQ(reader.Count(), read);
    // The newest record has the time 1000 + 3000 - 1 = 3999. Reaching it shows that the reading
    // did not stop at the damage.
    EXPECT_EQ(last, 1000 + total - 1);
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(data))
        aside += entry.path().filename().string().rfind("history.db.damaged-", 0) == 0;
    EXPECT_GE(aside, 1) << "the damaged file is kept aside";
    // The program's own log says what was met and where the damaged file went.
    const std::string logged = ReadBytes(logPath).substr(static_cast<size_t>(logBefore));
    EXPECT_NE(logged.find("history store is damaged"), std::string::npos) << logged;
    EXPECT_NE(logged.find("history.db.damaged-"), std::string::npos) << logged;
    fs::remove_all(root);
}

namespace {

// Linux lists one entry in /proc/self/task for each thread of the process.
size_t ThreadsOfThisProcess()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

} // namespace

// The history manager leaves the records the client left out of the search
// indexes (a large message the client received, then ended before it was
// indexed) to the client: its window starts no indexing of its own, so it
// opens as fast and as small as on a store without them. The client adds
// them after its next open, and the manager's search finds them from then on.
TEST_F(HistoryReaderTest, RecordsTheClientLeftOutOfTheSearchIndexesAreLeftToTheClient)
{
    const std::wstring path = DataFolder() + L"history.db";
    std::wstring big = L"<historymessage><body>";
    // Grows the body to at least 4 << 20 = 4194304 characters. The word searched for later is
    // added at the very end and occurs in no other record.
    while (big.size() < (size_t(4) << 20))
        big += L"下午三点开会，请带上季度报告。meeting notes ";
    big += L"珊瑚Coral8</body></historymessage>";
    {
        history client;
        client.set_damage_handler([](const std::string&, const std::string&) {});
        ASSERT_TRUE(client.open(path));
        ASSERT_TRUE(client.finish_check());
        ASSERT_TRUE(client.write(Record(L"single", m_now - 3600, L"p1", L"me", big)));
        // The record is stored but its index is still owed. Leaving the block destroys the client
        // in that state.
        ASSERT_TRUE(client.index_pending()); // the client ends before the index is made
    }

    // Counted after the client is gone and just before the reader opens, so a difference can only
    // come from the reader.
    const size_t threads = ThreadsOfThisProcess();
    {
        CHistoryReader reader(DataFolder(), L"/nonexistent");
        EXPECT_EQ(ThreadsOfThisProcess(), threads) << "the window started indexing the client's records";
        reader.SetFilter(Filter(L"single", 0, {}, L"珊瑚Coral8"));
        // The big message is in the store but not yet found by searching. The next search, for a
        // message from Fill, shows that searching as such works.
        EXPECT_EQ(reader.Count(), 0);
        reader.SetFilter(Filter(L"single", 0, {}, L"合同"));
        EXPECT_EQ(reader.Count(), 1);
    }

    history client;
    ASSERT_TRUE(client.open(path));
    // Still pending after reopening, so the debt is recorded in the store and not just in the
    // memory of the client that ended.
    EXPECT_TRUE(client.index_pending());
    ASSERT_TRUE(client.wait_indexed(120000)); // a guard, not a measure
    client.close();
    // A new reader, opened after the client has finished indexing and closed, now finds the word
    // at the end of the big message.
    CHistoryReader reader(DataFolder(), L"/nonexistent");
    reader.SetFilter(Filter(L"single", 0, {}, L"珊瑚Coral8"));
    EXPECT_EQ(reader.Count(), 1);
}
