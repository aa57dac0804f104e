#include "platform/history_store.h"

#include "damage_page.h"

#include "platform/text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

his_feild_st record(const wchar_t* type, int64_t time, const wchar_t* from, const wchar_t* to,
                    const wchar_t* content, int64_t id = 0)
{
    return MakeHistoryRecord(type, time, from, to, content, id);
}

class HistoryStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = std::string(std::getenv("OVIK_HOME")) + "/history-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
        for (const char* suffix : {"", "-wal", "-shm"})
            std::remove((path + suffix).c_str());
        ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
        std::vector<his_feild_st> records = {
            record(L"single", 100, L"alice", L"bob", L"<body>下午三点开会</body>"),
            record(L"single", 200, L"bob", L"alice", L"<body>收到 OK</body>"),
            record(L"single", 300, L"alice", L"carol", L"<body>50% off_sale</body>"),
            record(L"room", 400, L"alice", L"bob,carol", L"<room/>", 77),
            record(L"multi", 500, L"bob", L"", L"<body>开会地点三楼</body>", 77),
            record(L"system", 600, L"admin", L"", L"<body>系统维护通知</body>"),
        };
        ASSERT_TRUE(store.write_batch(records.data(), records.size()));
    }

    // Every record a filter yields, checking that the count agrees.
    std::vector<his_feild_st> query(const his_feild_st& filter, int offset = 0)
    {
        std::vector<his_feild_st> out;
        auto handle = store.open_query(filter, offset);
        EXPECT_NE(handle, 0) << store.last_error();
        while (const his_feild_st* r = store.read_query(handle))
            out.push_back(*r);
        store.close_query(handle);
        if (offset == 0) {
            EXPECT_EQ(store.count_query(filter), static_cast<int>(out.size()));
        }
        return out;
    }

    std::string path;
    history store;
};

} // namespace

TEST_F(HistoryStore, FiltersSelectWhatReadersRelyOn)
{
    struct Row {
        const char* what;
        his_feild_st filter;
        std::vector<int64_t> times;
    } rows[] = {
        {"everything, in time order", {}, {100, 200, 300, 400, 500, 600}},
        {"one kind", [] { his_feild_st f; f.type = L"single"; return f; }(), {100, 200, 300}},
        {"a peer, both directions", [] { his_feild_st f; f.type = L"single"; f.from = L"bob"; return f; }(), {100, 200}},
        {"time window", [] { his_feild_st f; f.time = 200; f.ct = 400; return f; }(), {200, 300, 400}},
        {"keyword through the index", [] { his_feild_st f; f.content = L"三点开"; return f; }(), {100}},
        {"short keyword", [] { his_feild_st f; f.content = L"开会"; return f; }(), {100, 500}},
        {"LIKE characters are literal", [] { his_feild_st f; f.content = L"%"; return f; }(), {300}},
        {"quotes cannot change the query", [] { his_feild_st f; f.content = L"' OR 1=1 --"; return f; }(), {}},
        {"markup is not searched", [] { his_feild_st f; f.content = L"body"; return f; }(), {}},
        {"messages of one room", [] { his_feild_st f; f.type = L"multi"; f.id = 77; return f; }(), {500}},
        {"a room record by its room id", [] { his_feild_st f; f.type = L"room"; f.id = 77; return f; }(), {400}},
        {"a longer keyword", [] { his_feild_st f; f.content = L"午三点开会"; return f; }(), {100}},
        {"a longer keyword in one room",
         [] { his_feild_st f; f.type = L"multi"; f.id = 77; f.content = L"会地点三楼"; return f; }(), {500}},
        {"a longer keyword in another room",
         [] { his_feild_st f; f.type = L"multi"; f.id = 78; f.content = L"会地点三楼"; return f; }(), {}},
        {"a longer keyword in a kind the store does not know",
         [] { his_feild_st f; f.type = L"other"; f.content = L"午三点开会"; return f; }(), {}},
        {"a longer keyword whose pieces stand in two records",
         [] { his_feild_st f; f.content = L"三点开会地点"; return f; }(), {}},
    };
    for (const auto& row : rows) {
        std::vector<int64_t> times;
        for (const auto& r : query(row.filter))
            times.push_back(r.time);
        EXPECT_EQ(times, row.times) << row.what;
    }
}

TEST_F(HistoryStore, RecordsKeepTheirFieldsAndIdentities)
{
    auto all = query({});
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].content, L"<body>下午三点开会</body>");
    EXPECT_NE(all[0].id, all[1].id);
    EXPECT_EQ(all[3].id, 77) << "a room is known by its room id";
    EXPECT_EQ(all[3].ct, 400);
    EXPECT_EQ(all[3].cr, L"alice");
    EXPECT_EQ(all[4].cid, 77) << "a group message belongs to its room";

    // Paging: the same order from an offset.
    auto tail = query({}, 4);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].time, 500);
}

// A reader that shows a part of each body, or needs none, has the bodies
// apart: each read only when asked, as stored, and the record's own, in
// every kind of query, in the order and from the offset the query gives.
TEST_F(HistoryStore, BodiesApartAreEachRecordsOwnAsStored)
{
    // A room is known by its room's id: here the identity of another
    // record, whose body is not the room's.
    const int64_t firstId = query({})[0].id;
    std::vector<his_feild_st> more = {
        record(L"room", 700, L"alice", L"bob", L"<room>own</room>", firstId),
        record(L"single", 800, L"bob", L"alice", L""),
        record(L"single", 900, L"alice", L"bob", (L"<body>" + std::wstring(300000, L'长') + L"</body>").c_str()),
    };
    // A body holding a NUL is written whole.
    more[1].content = std::wstring(L"<body>a") + L'\0' + L"b 中文</body>";
    ASSERT_TRUE(store.write_batch(more.data(), more.size()));

    const auto filter = [](const wchar_t* type, const wchar_t* string, const wchar_t* from, const wchar_t* content) {
        his_feild_st f;
        f.type = type;
        f.string = string;
        f.from = from;
        f.content = content;
        return f;
    };
    struct Row {
        const char* what;
        his_feild_st filter;
        int offset;
    } rows[] = {
        {"everything", {}, 0},
        {"everything from an offset", {}, 3},
        {"a conversation", filter(L"single", L"", L"bob", L""), 0},
        {"a conversation from an offset", filter(L"single", L"", L"bob", L""), 2},
        {"a keyword", filter(L"", L"", L"", L"开会"), 0},
        {"the peer list", filter(L"single", L"sender", L"", L""), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<his_feild_st> whole = query(row.filter, row.offset);
        ASSERT_FALSE(whole.empty());
        const history::query_handle handle = store.open_query(row.filter, row.offset, history::bodies::apart);
        ASSERT_NE(handle, 0) << store.last_error();
        std::string body = "left over";
        EXPECT_FALSE(store.read_body(handle, body)) << "no record read yet";
        EXPECT_TRUE(body.empty());
        for (const his_feild_st& expected : whole) {
            const his_feild_st* r = store.read_query(handle);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->id, expected.id);
            EXPECT_EQ(r->time, expected.time);
            EXPECT_EQ(r->type, expected.type);
            EXPECT_EQ(r->from, expected.from);
            EXPECT_EQ(r->cid, expected.cid);
            EXPECT_TRUE(r->content.empty()) << "the body comes apart";
            ASSERT_TRUE(store.read_body(handle, body)) << store.last_error();
            EXPECT_EQ(body, platform::W2UTF8(expected.content)) << "at " << expected.time;
        }
        EXPECT_EQ(store.read_query(handle), nullptr);
        EXPECT_FALSE(store.read_body(handle, body)) << "past the end";
        store.close_query(handle);
    }
    const std::vector<his_feild_st> all = query({});
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[7].content, more[1].content) << "the NUL and what follows it are kept";
}

TEST_F(HistoryStore, PeersOfOneToOneHistory)
{
    his_feild_st f;
    f.type = L"single";
    f.string = L"sender";
    auto peers = query(f);
    ASSERT_EQ(peers.size(), 2u) << "alice-bob and alice-carol";
    EXPECT_EQ(peers[0].time, 200) << "the latest record of each pair";
}

TEST_F(HistoryStore, RemoveByRecordPeerAndSpan)
{
    auto all = query({});
    his_feild_st one;
    one.type = L"single";
    one.id = all[0].id;
    EXPECT_EQ(store.remove(one), 1);

    his_feild_st peer;
    peer.type = L"single";
    peer.from = L"carol";
    EXPECT_EQ(store.remove(peer), 1);

    his_feild_st span;
    span.string = L"DEL_TIMESPAN";
    span.time = 450;
    span.ct = 550;
    EXPECT_EQ(store.remove(span), 1);
    EXPECT_EQ(store.count_query({}), 3);

    his_feild_st keyword;
    keyword.content = L"维护";
    EXPECT_EQ(store.count_query(keyword), 1);

    his_feild_st everything;
    everything.string = L"DEL_ALL";
    EXPECT_EQ(store.remove(everything), 3);
    EXPECT_EQ(store.count_query(keyword), 0) << "the index forgets removed records";
}

TEST_F(HistoryStore, SecondConnectionSeesWritesAsTheyCome)
{
    history reader;
    ASSERT_TRUE(reader.open(platform::UTF82W(path)));
    his_feild_st f;
    f.type = L"system";
    auto handle = reader.open_query(f, 0);
    ASSERT_NE(reader.read_query(handle), nullptr);
    // The writer goes on while the reader's query is open.
    EXPECT_TRUE(store.write(record(L"system", 700, L"admin", L"", L"<body>later</body>")));
    reader.close_query(handle);
    EXPECT_EQ(reader.count_query(f), 2);
}

TEST(HistoryStoreText, SearchableTextDropsMarkupOnly)
{
    struct Row {
        const wchar_t* in;
        const wchar_t* out;
    } rows[] = {
        {L"<body color=\"0\">你好 &amp; bye</body>", L" 你好 & bye "},
        {L"<b a='x>y'>t</b>", L" t "},
        {L"<body><![CDATA[a <b> c]]></body>", L" a <b> c "},
        {L"plain text", L"plain text"},
        {L"<unclosed", L" "},
        {L"<body>&#20320;&#x597D;&#0; &#xD800; &bogus; & x</body>", L" 你好&#0; &#xD800; &bogus; & x "},
        // A rich message: its text runs, not its faces or an offline file's data.
        {L"<body><![CDATA[<OvikRichEditFormat><Object type=\"0\">m05 &lt;face&gt;:</Object>"
         L"<Object type=\"1\" sysfaceindex=\"9001\"/><Object type=\"4\" Data=\"UEsDBBQ\"/></OvikRichEditFormat>]]></body>",
         L" m05 <face>:   "},
        // The same message as the client stores it: escaped text.
        {L"<body>&lt;OvikRichEditFormat&gt;&lt;Object type=&quot;0&quot;&gt;m05 &amp;lt;face&amp;gt;:&lt;/Object&gt;"
         L"&lt;Object type=&quot;1&quot; sysfaceindex=&quot;9001&quot;/&gt;&lt;Object type=&quot;4&quot; "
         L"Data=&quot;UEsDBBQ&quot;/&gt;&lt;/OvikRichEditFormat&gt;</body>",
         L" m05 <face>:   "},
        // A picture's data as element text and text outside the objects are
        // not shown; a "]]>" split over two sections is one body.
        {L"<body><![CDATA[<OvikRichEditFormat><Object type='3' Data='x'>iVBORw0K</Object>stray"
         L"<Object type=\"0\">a]]]]><![CDATA[>b</Object></OvikRichEditFormat>]]></body>",
         L"  a]]>b "},
        // Rich markup inside a text run is shown as text, not opened again.
        {L"<body>&lt;OvikRichEditFormat&gt;&lt;Object type=\"0\"&gt;&amp;lt;OvikRichEditFormat&amp;gt;b"
         L"&lt;/Object&gt;&lt;/OvikRichEditFormat&gt;</body>",
         L" <OvikRichEditFormat>b "},
        // Text that only mentions the format is plain text.
        {L"<body>about OvikRichEditFormat</body>", L" about OvikRichEditFormat "},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SearchableText(row.in), row.out) << platform::W2UTF8(row.in);
        // The store makes the same text from the stored UTF-8 directly.
        EXPECT_EQ(SearchableTextUtf8(platform::W2UTF8(row.in)), platform::W2UTF8(row.out)) << platform::W2UTF8(row.in);
    }
}

// The text the store makes from UTF-8 is the wide one's, encoded, for any
// body: random mixes of markup, references of every width, characters of
// one to four bytes and bad bytes (mended as the wide reading mends them).
TEST(HistoryStoreText, TheUtf8SearchableTextIsTheWideOnesEncoded)
{
    const std::vector<std::string> parts = {
        "<body>", "</body>", "<![CDATA[", "]]>", "<OvikRichEditFormat>", "</OvikRichEditFormat>",
        "<Object type=\"0\">", "<Object type='1' Data='x'/>", "</Object>", "&lt;", "&gt;", "&amp;", "&quot;",
        "&apos;", "&#20320;", "&#x1F600;", "&#xD800;", "&#x110000;", "&#0;", "&bogus;", "&", "<", ">", "\"", "'",
        " ", "\t", "\r\n", "a", "Zz9", "中文", "😀", "é", "\xff", "\xc3", "\xe4\xb8", "\xed\xa0\x80", "\xf4\x90\x80\x80",
        std::string(1, '\0')};
    std::mt19937 random(20261217);
    for (int round = 0; round < 3000; ++round) {
        std::string body;
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i)
            body += parts[random() % parts.size()];
        EXPECT_EQ(SearchableTextUtf8(body), platform::W2UTF8(SearchableText(platform::UTF82W(body))))
            << "round " << round;
    }
    // Bodies of many pieces of the walk (each step looks at a bounded piece
    // of the text, in characters for the wide text, in bytes for UTF-8): a
    // cut falls inside references, sections, tags and bad sequences.
    for (int round = 0; round < 20; ++round) {
        std::string body;
        while (body.size() < 150000)
            body += parts[random() % parts.size()];
        EXPECT_EQ(SearchableTextUtf8(body), platform::W2UTF8(SearchableText(platform::UTF82W(body))))
            << "long round " << round;
    }
    // An element after an element is the same text wherever the cuts fall:
    // the text of a unit repeated past many pieces is the unit's repeated.
    const std::vector<std::string> inner = {"&lt;", "&amp;", "&#20320;", "&#x1F600;", "&bogus;", "&", ">", " ",
                                            "a", "中文", "😀", "\xff", "\xc3", "\xe4\xb8", "\xed\xa0\x80", "]]>"};
    for (int round = 0; round < 20; ++round) {
        std::string unit = "<p>";
        const int count = 1 + static_cast<int>(random() % 30);
        for (int i = 0; i < count; ++i)
            unit += inner[random() % inner.size()];
        unit += "</p>";
        std::string body, expected;
        const std::string once = SearchableTextUtf8(unit);
        while (body.size() < 150000) {
            body += unit;
            expected += once;
        }
        EXPECT_EQ(SearchableTextUtf8(body), expected) << "unit " << unit;
    }
}

TEST(HistoryStoreErrors, ClosedStoreAnswersNothing)
{
    history store;
    EXPECT_FALSE(store.open(L"/nonexistent-folder/history.db"));
    EXPECT_FALSE(store.write(his_feild_st{}));
    EXPECT_EQ(store.open_query({}, 0), 0);
    EXPECT_EQ(store.read_query(1), nullptr);
    EXPECT_EQ(store.count_query({}), 0);
    EXPECT_EQ(store.remove({}), -1);
}

namespace {

// A store file damaged the two ways a disk or a crash damages one: random
// bytes throughout, or garbage over its middle.
void FillStore(const std::string& path, int records)
{
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    std::vector<his_feild_st> batch;
    for (int i = 0; i < records; ++i)
        batch.push_back(MakeHistoryRecord(L"single", 1000 + i, L"peer" + std::to_wstring(i % 50), L"alice",
                                          L"<body>message number " + std::to_wstring(i) + L" " +
                                              std::wstring(150, L'x') + L"</body>"));
    ASSERT_TRUE(store.write_batch(batch.data(), batch.size())) << store.last_error();
}

void Damage(const std::string& path, bool whole)
{
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    const long from = whole ? 0 : size / 16;
    const long to = whole ? size : size * 15 / 16;
    std::fseek(file, from, SEEK_SET);
    uint32_t state = 12345;
    for (long i = from; i < to; ++i) {
        state = state * 1103515245u + 12345u;
        std::fputc(static_cast<int>(state >> 24), file);
    }
    std::fclose(file);
}

std::vector<std::string> AsideFiles(const std::string& path)
{
    std::vector<std::string> found;
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const std::string name = path.substr(folder.size());
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(name + ".damaged-", 0) == 0)
            found.push_back(file.substr(name.size()));
    }
    std::sort(found.begin(), found.end());
    return found;
}

class DamagedStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::string(std::getenv("OVIK_HOME")) + "/damaged-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        path = folder + "history.db";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string folder;
    std::string path;
};

} // namespace

// A reader without a damage handler only fails; a writer with one gets the
// damaged file moved aside, a fresh store, and its records written there.
TEST_F(DamagedStore, RandomBytesAreSetAsideAtOpenOnlyForAWriter)
{
    FillStore(path, 10);
    Damage(path, true);
    history reader;
    EXPECT_FALSE(reader.open(platform::UTF82W(path)));
    EXPECT_TRUE(AsideFiles(path).empty());
    reader.close();
    std::ofstream(path + "-wal", std::ios::binary) << "not a log";

    history writer;
    std::vector<std::string> told;
    writer.set_damage_handler([&](const std::string& aside, const std::string& error) {
        told.push_back(aside);
        EXPECT_FALSE(error.empty());
    });
    ASSERT_TRUE(writer.open(platform::UTF82W(path))) << writer.last_error();
    ASSERT_EQ(told.size(), 1u);
    const std::vector<std::string> aside = AsideFiles(path);
    ASSERT_EQ(aside.size(), 3u) << "the file with its -shm and -wal, under one name";
    EXPECT_EQ(folder + "history.db" + aside[0], told[0]);
    EXPECT_EQ(aside[1], aside[0] + "-shm");
    EXPECT_EQ(aside[2], aside[0] + "-wal");
    std::ifstream wal(told[0] + "-wal");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(wal), {}), "not a log");
    ASSERT_TRUE(writer.write(MakeHistoryRecord(L"single", 1, L"bob", L"alice", L"<body>after</body>")));
    his_feild_st all;
    EXPECT_EQ(writer.count_query(all), 1);
    EXPECT_EQ(told.size(), 1u);
}

// Garbage over the middle of a store is found when a damaged page is first
// read: at the open's layout check or at the first write, which then lands
// in the fresh store either way.
TEST_F(DamagedStore, GarbageInTheMiddleIsSetAsideAtTheFirstWrite)
{
    FillStore(path, 3000);
    Damage(path, false);
    history writer;
    std::vector<std::string> told;
    writer.set_damage_handler([&](const std::string& aside, const std::string&) { told.push_back(aside); });
    ASSERT_TRUE(writer.open(platform::UTF82W(path))) << writer.last_error();
    EXPECT_LE(told.size(), 1u);
    ASSERT_TRUE(writer.write(MakeHistoryRecord(L"single", 1, L"bob", L"alice", L"<body>after</body>")));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].empty());
    // What could still be read came along; most of the file was garbage.
    his_feild_st all;
    const int kept = writer.count_query(all);
    EXPECT_GE(kept, 1);
    EXPECT_LT(kept, 1500);
    ASSERT_TRUE(writer.write(MakeHistoryRecord(L"single", 2, L"bob", L"alice", L"<body>more</body>")));
    EXPECT_EQ(writer.count_query(all), kept + 1);
    EXPECT_EQ(told.size(), 1u) << "told once";
}

namespace {

std::vector<int64_t> ReadAllTimes(history& store, const his_feild_st& filter)
{
    std::vector<int64_t> times;
    const history::query_handle query = store.open_query(filter, 0);
    while (const his_feild_st* r = store.read_query(query))
        times.push_back(r->time);
    store.close_query(query);
    return times;
}

} // namespace

// One damaged page in the middle of the records: the writer's check at open
// finds it, the file is set aside as it was, every record that can still be
// read is carried over with its identity, and the handler hears of it once.
TEST_F(DamagedStore, AMiddlePageFoundByTheCheckAtOpenKeepsWhatCanBeRead)
{
    const int total = 3000;
    FillStore(path, total);
    DamagePageHolding(path, "message number 1500 ");
    const auto damagedSize = std::filesystem::file_size(path);

    history writer;
    std::vector<std::string> told;
    writer.set_damage_handler([&](const std::string& aside, const std::string& error) {
        told.push_back(aside);
        EXPECT_FALSE(error.empty());
    });
    ASSERT_TRUE(writer.open(platform::UTF82W(path))) << writer.last_error();
    ASSERT_TRUE(writer.finish_check()) << writer.last_error();
    ASSERT_EQ(told.size(), 1u) << "the check found the damaged page";
    ASSERT_FALSE(told[0].empty());
    EXPECT_EQ(std::filesystem::file_size(told[0]), damagedSize) << "the damaged file is kept as it was";

    his_feild_st all;
    const int kept = writer.count_query(all);
    EXPECT_LT(kept, total) << "the records of the damaged page are gone";
    EXPECT_GT(kept, total - 60) << "only they are";
    const std::vector<int64_t> times = ReadAllTimes(writer, all);
    ASSERT_EQ(static_cast<int>(times.size()), kept);
    EXPECT_EQ(times.front(), 1000);
    EXPECT_EQ(times.back(), 1000 + total - 1);
    // Identities survive: a record is found by the id it had.
    his_feild_st last;
    last.id = total;
    const std::vector<int64_t> byId = ReadAllTimes(writer, last);
    EXPECT_EQ(byId, std::vector<int64_t>{1000 + total - 1});
    // A conversation and a keyword read through without an error.
    his_feild_st peer;
    peer.type = L"single";
    peer.from = L"peer7";
    EXPECT_EQ(static_cast<int>(ReadAllTimes(writer, peer).size()), writer.count_query(peer));
    his_feild_st keyword;
    keyword.content = L"number 2999";
    EXPECT_EQ(writer.count_query(keyword), 1);

    ASSERT_TRUE(writer.write(MakeHistoryRecord(L"single", 1, L"bob", L"alice", L"<body>after</body>")));
    EXPECT_EQ(writer.count_query(all), kept + 1);
    EXPECT_EQ(told.size(), 1u) << "told once";
    writer.close();
    history reader;
    ASSERT_TRUE(reader.open(platform::UTF82W(path)));
    EXPECT_EQ(reader.count_query(all), kept + 1) << "the fresh store is what the history manager reads";
}

// A read that meets the damaged page ("malformed") replaces the store like a
// write does, and the query goes on in the fresh store where it stood.
TEST_F(DamagedStore, AReadThatMeetsDamageReplacesTheStoreAndGoesOn)
{
    const int total = 3000;
    FillStore(path, total);
    DamagePageHolding(path, "message number 1500 ");

    history reader;   // without a handler a read only fails
    ASSERT_TRUE(reader.open(platform::UTF82W(path)));
    his_feild_st all;
    EXPECT_LT(static_cast<int>(ReadAllTimes(reader, all).size()), 1501);
    EXPECT_TRUE(AsideFiles(path).empty());
    reader.close();

    history writer;
    ASSERT_TRUE(writer.open(platform::UTF82W(path)));
    std::vector<std::string> told;
    writer.set_damage_handler([&](const std::string& aside, const std::string&) { told.push_back(aside); });
    const std::vector<int64_t> times = ReadAllTimes(writer, all);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].empty());
    const int kept = writer.count_query(all);
    EXPECT_GT(kept, total - 60);
    EXPECT_EQ(static_cast<int>(times.size()), kept) << "every record that survived, each once";
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(told.size(), 1u);
}

// Two stores of one file, as the client's writer and a history window hold
// it: the window's read meets the damaged page and replaces the file; the
// writer moves to the fresh store at its next call without a word, so its
// record lands where both read it, and the damage is told once.
TEST_F(DamagedStore, TheFirstStoreToMeetDamageReplacesItAndTheOtherFollows)
{
    const int total = 3000;
    FillStore(path, total);
    history writer;
    std::vector<std::string> writerTold;
    writer.set_damage_handler([&](const std::string& aside, const std::string&) { writerTold.push_back(aside); });
    ASSERT_TRUE(writer.open(platform::UTF82W(path)));
    ASSERT_TRUE(writer.finish_check()) << "the file was sound when the writer opened it";
    DamagePageHolding(path, "message number 1500 ");

    history window;
    std::vector<std::string> windowTold;
    window.set_damage_handler([&](const std::string& aside, const std::string&) { windowTold.push_back(aside); });
    ASSERT_TRUE(window.open(platform::UTF82W(path)));
    his_feild_st all;
    const std::vector<int64_t> times = ReadAllTimes(window, all);
    ASSERT_EQ(windowTold.size(), 1u);
    ASSERT_FALSE(windowTold[0].empty());
    EXPECT_EQ(AsideFiles(path).size(), 3u) << "set aside once, with its -shm and -wal";
    const int kept = window.count_query(all);
    EXPECT_GT(kept, total - 60);
    EXPECT_EQ(static_cast<int>(times.size()), kept);

    ASSERT_TRUE(writer.write(MakeHistoryRecord(L"single", 1, L"bob", L"alice", L"<body>after</body>")));
    EXPECT_EQ(writer.count_query(all), kept + 1);
    EXPECT_EQ(window.count_query(all), kept + 1) << "the writer's record is in the store the window reads";
    ASSERT_TRUE(writer.finish_check());
    EXPECT_TRUE(writerTold.empty()) << "the writer only followed";
    EXPECT_EQ(windowTold.size(), 1u);
    EXPECT_EQ(AsideFiles(path).size(), 3u);
}

// A whole-file check costs a read of the whole file, so a sound file is
// checked once at its version, not at every open: damage that appears
// later is met where a read or a write meets it, and a file of another
// version (an update of the store or of SQLite) is checked again.
TEST_F(DamagedStore, ASoundFileIsCheckedOncePerVersion)
{
    const int total = 3000;
    FillStore(path, total);
    {
        history writer;
        std::vector<std::string> told;
        writer.set_damage_handler([&](const std::string& aside, const std::string&) { told.push_back(aside); });
        ASSERT_TRUE(writer.open(platform::UTF82W(path)));
        ASSERT_TRUE(writer.finish_check());
        EXPECT_TRUE(told.empty());
    }
    DamagePageHolding(path, "message number 1500 ");

    std::vector<std::string> told;
    {
        history writer;
        writer.set_damage_handler([&](const std::string& aside, const std::string&) { told.push_back(aside); });
        ASSERT_TRUE(writer.open(platform::UTF82W(path)));
        ASSERT_TRUE(writer.finish_check());
        EXPECT_TRUE(told.empty()) << "checked at the earlier open already";
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "UPDATE store_state SET value = value - 1 WHERE name = 'checked'", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_close(db);
    }
    history writer;
    writer.set_damage_handler([&](const std::string& aside, const std::string&) { told.push_back(aside); });
    ASSERT_TRUE(writer.open(platform::UTF82W(path)));
    ASSERT_TRUE(writer.finish_check());
    ASSERT_EQ(told.size(), 1u) << "a file checked at another version is checked again";
    EXPECT_FALSE(told[0].empty());
    his_feild_st all;
    EXPECT_GT(writer.count_query(all), total - 60);
}
