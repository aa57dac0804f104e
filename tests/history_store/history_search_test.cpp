// Keyword searches and conversation pages against a plain scan of the same
// records, and the opening of a file of the earlier layout.
#include "platform/history_store.h"

#include "history_text_index.h"
#include "store_sql.h"
#include "platform/text.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A store file of the running test's own: tests run side by side in
// separate processes and must not share one.
std::string testPath(const char* name)
{
    std::string path = std::string(std::getenv("OVIK_HOME")) + "/search-" + name + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
    std::replace(path.begin() + static_cast<std::ptrdiff_t>(std::strlen(std::getenv("OVIK_HOME"))), path.end(), '/', '_');
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
    return path;
}

// ASCII letters folded to lower case, as the store compares them.
std::wstring folded(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = c - L'A' + L'a';
    return text;
}

// Bodies of mixed CJK and Latin text in one or more runs, with the markup a
// client writes (fonts, pictures), built from a fixed seed.
std::vector<his_feild_st> corpus(size_t count)
{
    const wchar_t* const pieces[] = {L"下午", L"开会", L"报告", L"a", L"Hello", L"WORLD", L"ok", L"50%",
                                     L"off_sale", L"项目A组", L"C++", L"\"quoted\"", L"x", L"开", L"会议室", L"de"};
    std::mt19937 rng(11);
    std::vector<his_feild_st> out;
    for (size_t i = 0; i < count; ++i) {
        std::wstring body = L"<historymessage><title/><body facename=\"宋体\" color=\"255\">";
        const int words = 1 + static_cast<int>(rng() % 6);
        for (int w = 0; w < words; ++w) {
            body += pieces[rng() % std::size(pieces)];
            if (rng() % 3 == 0)
                body += L' ';
        }
        if (rng() % 4 == 0) // a second run of text after a picture
            body += L"<img src=\"face/12.gif\" alt=\"hello\"/>" + std::wstring(pieces[rng() % std::size(pieces)]);
        if (rng() % 5 == 0)
            body += L" &amp; &lt;ok&gt;";
        body += L"</body></historymessage>";
        const wchar_t* kinds[] = {L"single", L"single", L"multi", L"system"};
        const std::wstring peer = L"peer" + std::to_wstring(rng() % 7);
        const bool sent = rng() % 2;
        his_feild_st r = MakeHistoryRecord(kinds[rng() % 4], 1000 + static_cast<int64_t>(rng() % 500),
                                           sent ? L"me" : peer, sent ? peer : L"me", body, 0);
        if (r.type == L"multi")
            r.id = 1 + static_cast<int64_t>(rng() % 3);
        out.push_back(r);
    }
    return out;
}

struct Found {
    std::vector<std::wstring> bodies; // in the order read
    int count = 0;
};

Found read(history& store, const his_feild_st& filter, int offset)
{
    Found found;
    found.count = store.count_query(filter);
    auto handle = store.open_query(filter, offset);
    EXPECT_NE(handle, 0) << store.last_error();
    while (const his_feild_st* r = store.read_query(handle))
        found.bodies.push_back(std::to_wstring(r->time) + L"|" + r->content);
    store.close_query(handle);
    return found;
}

// A body's searchable text, folded; worked out once per body, as the scan
// runs over the same records for every keyword and filter.
const std::wstring& foldedText(const std::wstring& content)
{
    static std::unordered_map<std::wstring, std::wstring> known;
    auto [at, fresh] = known.try_emplace(content);
    if (fresh)
        at->second = folded(SearchableText(content));
    return at->second;
}

// The plain scan: every record in time order (then order of writing) that
// passes the filter, its text searched character by character.
Found scan(const std::vector<his_feild_st>& records, const his_feild_st& filter, int offset)
{
    const std::wstring keyword = folded(filter.content);
    std::vector<std::pair<size_t, const his_feild_st*>> hits;
    for (size_t i = 0; i < records.size(); ++i) {
        const his_feild_st& r = records[i];
        if (!filter.type.empty() && r.type != filter.type)
            continue;
        if (filter.time != 0 && r.time < filter.time)
            continue;
        if (filter.ct != 0 && r.time > filter.ct)
            continue;
        if (!filter.from.empty() && r.from != filter.from && r.to != filter.from)
            continue;
        if (!keyword.empty() && foldedText(r.content).find(keyword) == std::wstring::npos)
            continue;
        hits.emplace_back(i, &r);
    }
    std::stable_sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.second->time < b.second->time; });
    Found found;
    found.count = static_cast<int>(hits.size());
    for (size_t i = static_cast<size_t>(offset); i < hits.size(); ++i)
        found.bodies.push_back(std::to_wstring(hits[i].second->time) + L"|" + hits[i].second->content);
    return found;
}

class HistorySearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        records = corpus(600);
        ASSERT_TRUE(store.open(platform::UTF82W(testPath("equivalence")))) << store.last_error();
        ASSERT_TRUE(store.write_batch(records.data(), records.size())) << store.last_error();
    }
    std::vector<his_feild_st> records;
    history store;
};

} // namespace

TEST_F(HistorySearch, KeywordsOfEveryLengthFindWhatAPlainScanFinds)
{
    const wchar_t* const keywords[] = {
        L"开",        // one CJK character, common
        L"议",        // one CJK character, rarer
        L"a",         // one Latin letter, in most records
        L"A",         // the same, upper case
        L"开会",      // two CJK characters
        L"下午开",    // three, across two words
        L"会议室",    // three, a word
        L"项目a组",   // mixed, other case
        L"HELLO",     // five Latin letters, other case
        L"hellowo",   // across two words written together
        L"%",         // LIKE's own characters are plain
        L"_",
        L"f_s",
        L"\"",        // quotes of the index's query language
        L"\"quo",
        L"c++",
        L"&",         // a character reference, decoded
        L"<ok>",
        L"face",      // markup never matches
        L"facename",
        L"gif",
        L"宋体",
        L"x开",
        L"z",         // nowhere
        L"紫罗兰计划",
        L" ",
    };
    const int64_t total = static_cast<int64_t>(records.size());
    for (const wchar_t* keyword : keywords) {
        his_feild_st only;
        only.content = keyword;
        his_feild_st kind = only;
        kind.type = L"single";
        his_feild_st window = only;
        window.time = 1100;
        window.ct = 1300;
        his_feild_st peer = only;
        peer.type = L"single";
        peer.from = L"peer3";
        for (const his_feild_st& filter : {only, kind, window, peer}) {
            const Found all = scan(records, filter, 0);
            for (int offset : {0, all.count / 2, std::max(0, all.count - 20)}) {
                const Found expected = scan(records, filter, offset);
                const Found got = read(store, filter, offset);
                EXPECT_EQ(got.count, expected.count) << platform::W2UTF8(keyword) << " type " << platform::W2UTF8(filter.type);
                EXPECT_EQ(got.bodies, expected.bodies)
                    << platform::W2UTF8(keyword) << " type " << platform::W2UTF8(filter.type) << " from "
                    << platform::W2UTF8(filter.from) << " offset " << offset << " of " << total;
            }
        }
    }
}

namespace {

// Bodies made of a few pieces that overlap, so that a longer keyword's
// three-character pieces often stand in a record apart, or in the wrong
// order, or in another record's kind, without the keyword itself: only the
// places of the pieces tell those records from the ones that hold it.
std::vector<his_feild_st> nearMisses(size_t count, uint32_t seed)
{
    const wchar_t* const pieces[] = {L"mee", L"eet", L"meet", L"t", L"ING", L" ", L"e", L"会议", L"议室",
                                     L"会议室", L"开", L"室开会", L"&amp;", L"<img src=\"meet.png\"/>"};
    std::mt19937 rng(seed);
    std::vector<his_feild_st> out;
    for (size_t i = 0; i < count; ++i) {
        std::wstring body = L"<body>";
        const int words = 1 + static_cast<int>(rng() % 12);
        for (int w = 0; w < words; ++w)
            body += pieces[rng() % std::size(pieces)];
        body += L"</body>";
        const wchar_t* kinds[] = {L"single", L"single", L"multi", L"system"};
        const std::wstring peer = L"peer" + std::to_wstring(rng() % 5);
        const bool sent = rng() % 2;
        his_feild_st r = MakeHistoryRecord(kinds[rng() % 4], 1000 + static_cast<int64_t>(rng() % 500),
                                           sent ? L"me" : peer, sent ? peer : L"me", body, 0);
        if (r.type == L"multi")
            r.id = 1 + static_cast<int64_t>(rng() % 3);
        out.push_back(r);
    }
    return out;
}

// Keywords of one to eight characters, Latin (in either case) and CJK, many
// of them with pieces that the records above hold apart.
const wchar_t* const kEveryLength[] = {
    L"e",        L"会",        L"ee",       L"会议",      L"eet",       L"议室开",     L"meet",  L"MEET",
    L"eete",     L"会议室开",  L"室开会议",  L"议室议室",  L"meeti",     L"t&mee",      L"会议室开会", L"meeting",
    L"meetmeet", L"eetmeet",   L"meet ING",  L"会议室会议室", L"室开会会议室", L"开会议室开会议", L"etmee", L"ingmeet",
    L"会议室议室开会", L"meetmeetmeet", L"tmee", L"会会议室",
};

// The count and the page of 20 from the offset, as the history manager reads them.
Found page(history& store, const his_feild_st& filter, int offset)
{
    Found found;
    found.count = store.count_query(filter);
    auto handle = store.open_query(filter, offset);
    EXPECT_NE(handle, 0) << store.last_error();
    while (found.bodies.size() < 20)
        if (const his_feild_st* r = store.read_query(handle))
            found.bodies.push_back(std::to_wstring(r->time) + L"|" + r->content);
        else
            break;
    store.close_query(handle);
    return found;
}

// Counts and pages of every filter for every keyword against the plain
// scan, at the first, a middle and the last page.
void expectLikeAPlainScan(history& store, const std::vector<his_feild_st>& records)
{
    for (const wchar_t* keyword : kEveryLength) {
        his_feild_st only;
        only.content = keyword;
        std::vector<his_feild_st> filters = {only};
        for (const wchar_t* kind : {L"single", L"multi", L"system"}) {
            his_feild_st typed = only;
            typed.type = kind;
            filters.push_back(typed);
            typed.time = 1150;
            typed.ct = 1350;
            filters.push_back(typed);
        }
        his_feild_st peer = only;
        peer.type = L"single";
        peer.from = L"peer3";
        filters.push_back(peer);
        peer.time = 1250;
        filters.push_back(peer);
        for (const his_feild_st& filter : filters) {
            const Found all = scan(records, filter, 0);
            for (int offset : {0, all.count / 2, std::max(0, all.count - 20)}) {
                Found expected;
                expected.count = all.count;
                const auto from = all.bodies.begin() + offset;
                expected.bodies.assign(from, from + std::min(20, all.count - offset));
                const Found got = page(store, filter, offset);
                EXPECT_EQ(got.count, expected.count)
                    << platform::W2UTF8(keyword) << " type " << platform::W2UTF8(filter.type) << " from "
                    << platform::W2UTF8(filter.from) << " time " << filter.time;
                EXPECT_EQ(got.bodies, expected.bodies)
                    << platform::W2UTF8(keyword) << " type " << platform::W2UTF8(filter.type) << " from "
                    << platform::W2UTF8(filter.from) << " time " << filter.time << " offset " << offset;
            }
        }
    }
}

} // namespace

// A store whose piece index was made with it: every keyword, kind, span and
// contact is counted and paged as the plain scan does, also after some
// records went.
TEST(HistoryLongKeywords, CountsAndPagesOfEveryLengthAreThoseOfAPlainScan)
{
    std::vector<his_feild_st> records = nearMisses(1500, 5);
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(testPath("long")))) << store.last_error();
    // One by one and in a batch, so that the index is made of several
    // segments.
    for (size_t i = 0; i < 40; ++i)
        ASSERT_TRUE(store.write(records[i])) << store.last_error();
    ASSERT_TRUE(store.write_batch(records.data() + 40, records.size() - 40)) << store.last_error();
    expectLikeAPlainScan(store, records);

    his_feild_st span;
    span.string = L"DEL_TIMESPAN";
    span.time = 1200;
    span.ct = 1299;
    ASSERT_GT(store.remove(span), 0);
    std::erase_if(records, [](const his_feild_st& r) { return r.time >= 1200 && r.time <= 1299; });
    expectLikeAPlainScan(store, records);
}

// A keyword of hundreds of characters is looked for by more pieces than a
// short one; it is counted and paged where it stands whole, and not where
// one of its characters differs or a space splits it, in every kind or one.
TEST(HistoryLongKeywords, AKeywordOfHundredsOfCharactersIsFoundOnlyWhereItStandsWhole)
{
    std::wstring whole;
    for (int i = 0; whole.size() < 400; ++i)
        whole += (i % 3 ? L"会议室" : L"meet") + std::to_wstring(i);
    std::wstring changed = whole, split = whole;
    changed[200] = L'X';
    split.insert(199, L" ");
    std::vector<his_feild_st> records;
    const wchar_t* const kinds[] = {L"single", L"multi", L"system"};
    for (int i = 0; i < 240; ++i) {
        const std::wstring& text = i % 3 == 0 ? whole : i % 3 == 1 ? changed : split;
        records.push_back(MakeHistoryRecord(kinds[i / 3 % std::size(kinds)], 1000 + i, L"me",
                                            L"peer" + std::to_wstring(i % 4), L"<body>ab" + text + L"cd</body>", 0));
    }
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(testPath("hundreds")))) << store.last_error();
    ASSERT_TRUE(store.write_batch(records.data(), records.size())) << store.last_error();
    // Each record is told by its time, the text before its body.
    auto times = [](const Found& found) {
        std::vector<std::wstring> out;
        for (const std::wstring& body : found.bodies)
            out.push_back(body.substr(0, body.find(L'|')));
        return out;
    };
    for (const std::wstring& keyword : {whole, whole.substr(150, 100), L"b" + whole.substr(0, 298)}) {
        for (const wchar_t* type : {L"", L"multi"}) {
            his_feild_st filter;
            filter.content = keyword;
            filter.type = type;
            const Found expected = scan(records, filter, 0);
            ASSERT_GT(expected.count, 20);
            const Found got = page(store, filter, 0);
            EXPECT_EQ(got.count, expected.count) << keyword.size() << " characters, type " << platform::W2UTF8(type);
            std::vector<std::wstring> first = times(expected);
            first.resize(20);
            EXPECT_EQ(times(got), first) << keyword.size() << " characters, type " << platform::W2UTF8(type);
        }
    }
}

namespace {

// Takes the piece index out of a store file, leaving the file as one made
// before that index was: the rest of its schema, its records and their
// text index as they were.
void removePieceIndex(const std::string& path)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    auto exec = [&db](const char* sql) {
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    };
    exec("DROP TRIGGER records_pieces_delete");
    exec("DELETE FROM store_state WHERE name IN ('pieces_top', 'pieces_done')");
    // The index's own table cannot be dropped without its tokenizer: its
    // entry goes from the schema and its tables are dropped as plain ones.
    exec("PRAGMA writable_schema = ON");
    exec("DELETE FROM sqlite_master WHERE name = 'records_pieces'");
    exec("PRAGMA writable_schema = OFF");
    sqlite3_close(db);
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec("DROP TABLE records_pieces_data");
    exec("DROP TABLE records_pieces_idx");
    exec("DROP TABLE records_pieces_config");
    sqlite3_close(db);
}

// How far the piece index's build is: (pieces_done, pieces_top), (-1, -1)
// when the file has none.
std::pair<int64_t, int64_t> pieceBuild(const std::string& path)
{
    sqlite3* db = nullptr;
    std::pair<int64_t, int64_t> out{-1, -1};
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT (SELECT value FROM store_state WHERE name = 'pieces_done'), "
                               "(SELECT value FROM store_state WHERE name = 'pieces_top')",
                               -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
            out = {sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1)};
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

// Waits for the piece index's build to end, a generous bound on a loaded
// machine.
bool waitForPieces(const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto [done, top] = pieceBuild(path);
        if (top >= 0 && done >= top)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

// A file made before the piece index: the open adds an empty one and its
// build fills it in the background, from where a closed store's build
// stopped. Searches answer as the plain scan does all along: while it is
// built, when records are written and removed during the build (on both
// sides of where it stands), and once it is whole.
TEST(HistoryLongKeywords, AnEarlierFileGetsThePieceIndexInTheBackgroundAndAnswersTheSameThroughout)
{
    const std::string path = testPath("pieces");
    std::vector<his_feild_st> records = nearMisses(3000, 9);
    {
        history store;
        ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
        ASSERT_TRUE(store.write_batch(records.data(), records.size())) << store.last_error();
    }
    removePieceIndex(path);
    EXPECT_EQ(pieceBuild(path).second, -1);

    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    EXPECT_EQ(pieceBuild(path).second, 3000);
    // Closed and opened again at once: the build goes on from where it stood.
    store.close();
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    for (const wchar_t* keyword : {L"meet", L"会议室开会", L"meetmeet"}) {
        his_feild_st filter;
        filter.content = keyword;
        EXPECT_EQ(read(store, filter, 0).bodies, scan(records, filter, 0).bodies) << platform::W2UTF8(keyword);
    }
    // Written and removed while the index is built.
    const std::vector<his_feild_st> more = nearMisses(300, 10);
    ASSERT_TRUE(store.write_batch(more.data(), more.size())) << store.last_error();
    records.insert(records.end(), more.begin(), more.end());
    for (const auto& [low, high] : {std::pair<int64_t, int64_t>{1000, 1040}, {1460, 1499}}) {
        his_feild_st span;
        span.string = L"DEL_TIMESPAN";
        span.time = low;
        span.ct = high;
        ASSERT_GT(store.remove(span), 0);
        std::erase_if(records, [low = low, high = high](const his_feild_st& r) { return r.time >= low && r.time <= high; });
    }
    ASSERT_TRUE(waitForPieces(path));
    expectLikeAPlainScan(store, records);

    // Written and removed once it is whole, and opened again.
    const std::vector<his_feild_st> last = nearMisses(200, 11);
    ASSERT_TRUE(store.write_batch(last.data(), last.size())) << store.last_error();
    records.insert(records.end(), last.begin(), last.end());
    his_feild_st span;
    span.string = L"DEL_TIMESPAN";
    span.time = 1300;
    span.ct = 1320;
    ASSERT_GT(store.remove(span), 0);
    std::erase_if(records, [](const his_feild_st& r) { return r.time >= 1300 && r.time <= 1320; });
    store.close();
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    expectLikeAPlainScan(store, records);
}

namespace {

// The CREATE statement of the text index and the file's layout.
std::pair<std::string, int> textIndexOf(const std::string& path)
{
    sqlite3* db = nullptr;
    std::pair<std::string, int> out{"", -1};
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sql, (SELECT user_version FROM pragma_user_version) FROM sqlite_master "
                               "WHERE name = 'records_text'",
                           -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        out = {reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), sqlite3_column_int(stmt, 1)};
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// Gives a store file the text index of layout 3 as that layout made it:
// the pieces of one, two and three characters (tokenizer ovikgram), built
// from its records, merged eight at a time.
void toLayout3(const std::string& path)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_TRUE(RegisterHistoryTextIndex(db));
    for (const char* sql : {
             "DROP TABLE records_text",
             "CREATE VIRTUAL TABLE records_text USING fts5(search_text, content='records_indexed', "
             "content_rowid='skey', tokenize='ovikgram', detail='none', columnsize=0)",
             "INSERT INTO records_text(records_text) VALUES ('rebuild')",
             "INSERT INTO records_text(records_text, rank) VALUES ('automerge', 8)",
             "PRAGMA user_version = 3",
         })
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Removes the records of [low, high] from the store and from `records`.
void removeSpan(history& store, std::vector<his_feild_st>& records, int64_t low, int64_t high)
{
    his_feild_st span;
    span.string = L"DEL_TIMESPAN";
    span.time = low;
    span.ct = high;
    ASSERT_GT(store.remove(span), 0);
    std::erase_if(records, [&](const his_feild_st& r) { return r.time >= low && r.time <= high; });
}

// Keywords of three characters, some of them held by records only apart,
// and two longer ones.
const wchar_t* const kThreeCharacters[] = {L"eet", L"MEE", L"议室开", L"会议室", L"室开会",
                                           L"t&m", L"GMe", L"tme", L"meet", L"会议室开会"};

} // namespace

// A file of layout 3, whose text index holds the pieces of three characters
// too, made before the piece index: the open keeps its text index and its
// layout as they are, and its keywords of every length are found as a plain
// scan finds them at once after the open, while the piece index is built,
// with records written and removed meanwhile, and once it is whole. Both
// indexes then hold exactly what the records give, nothing of a removed one.
TEST(HistoryLayout3, TheTextIndexIsKeptAndKeywordsOfThreeCharactersAreFoundExactlyThroughout)
{
    const std::string path = testPath("layout3");
    std::vector<his_feild_st> records = nearMisses(3000, 12);
    {
        history store;
        ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
        ASSERT_TRUE(store.write_batch(records.data(), records.size())) << store.last_error();
    }
    toLayout3(path);
    removePieceIndex(path);
    const auto kept = textIndexOf(path);
    ASSERT_NE(kept.first.find("tokenize='ovikgram'"), std::string::npos) << kept.first;
    ASSERT_EQ(kept.second, 3);

    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    EXPECT_EQ(textIndexOf(path), kept);
    auto expectThreeCharacters = [&](const char* when) {
        for (const wchar_t* keyword : kThreeCharacters) {
            his_feild_st only;
            only.content = keyword;
            his_feild_st typed = only;
            typed.type = L"multi";
            his_feild_st peer = only;
            peer.type = L"single";
            peer.from = L"peer2";
            for (const his_feild_st& filter : {only, typed, peer}) {
                const Found got = read(store, filter, 0);
                EXPECT_EQ(got.count, scan(records, filter, 0).count) << when << ": " << platform::W2UTF8(keyword);
                EXPECT_EQ(got.bodies, scan(records, filter, 0).bodies) << when << ": " << platform::W2UTF8(keyword);
            }
        }
    };
    expectThreeCharacters("just opened");
    const std::vector<his_feild_st> more = nearMisses(300, 13);
    ASSERT_TRUE(store.write_batch(more.data(), more.size())) << store.last_error();
    records.insert(records.end(), more.begin(), more.end());
    removeSpan(store, records, 1000, 1030);
    removeSpan(store, records, 1470, 1499);
    expectThreeCharacters("written and removed");

    ASSERT_TRUE(waitForPieces(path));
    expectLikeAPlainScan(store, records);
    EXPECT_EQ(IndexesFault(path), "");

    const std::vector<his_feild_st> last = nearMisses(200, 14);
    ASSERT_TRUE(store.write_batch(last.data(), last.size())) << store.last_error();
    records.insert(records.end(), last.begin(), last.end());
    removeSpan(store, records, 1300, 1320);
    store.close();
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    expectLikeAPlainScan(store, records);
    EXPECT_EQ(textIndexOf(path), kept);
    EXPECT_EQ(IndexesFault(path), "");
}

// A new file: its text index holds pieces of one and two characters only,
// its piece index is whole from the start, and after records are written
// and removed both hold exactly what the records give. A piece index the
// store cannot take as whole (its progress lost), under either text index:
// the keywords longer than the text index's pieces are confirmed on the
// records, and every keyword is still found as a plain scan finds it.
TEST(HistoryTextIndexes, BothIndexesHoldWhatTheRecordsGiveAndEitherTextIndexAnswersAloneExactly)
{
    struct Case {
        bool layout3;
        const char* tokenizer;
    } const cases[] = {{false, "tokenize='ovikshort'"}, {true, "tokenize='ovikgram'"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokenizer);
        const std::string path = testPath(c.layout3 ? "alone3" : "alone4");
        std::vector<his_feild_st> records = nearMisses(1500, 15);
        {
            history store;
            ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
            ASSERT_TRUE(store.write_batch(records.data(), records.size())) << store.last_error();
            removeSpan(store, records, 1100, 1140);
        }
        const auto [sql, layout] = textIndexOf(path);
        EXPECT_EQ(layout, 4);
        EXPECT_NE(sql.find("tokenize='ovikshort'"), std::string::npos) << sql;
        EXPECT_EQ(IndexesFault(path), "");
        if (c.layout3)
            toLayout3(path);

        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "DELETE FROM store_state WHERE name IN ('pieces_top', 'pieces_done')", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);

        history store;
        ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
        EXPECT_NE(textIndexOf(path).first.find(c.tokenizer), std::string::npos);
        const std::vector<his_feild_st> more = nearMisses(200, 16);
        ASSERT_TRUE(store.write_batch(more.data(), more.size())) << store.last_error();
        records.insert(records.end(), more.begin(), more.end());
        removeSpan(store, records, 1400, 1420);
        expectLikeAPlainScan(store, records);
        EXPECT_EQ(IndexCheckFault(path, "records_text"), "");
    }
}

// Written a few records per commit, the text index is made of many small
// segments that it merges as they gather; its answers stay those of the
// plain scan. A file whose index lacks the merge setting (one made before
// it) gets it at open and answers the same.
TEST(HistoryIndexMerging, ManySmallCommitsMergedAnswerAsAPlainScan)
{
    const std::string path = testPath("merging");
    const std::vector<his_feild_st> records = corpus(600);
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    for (size_t i = 0; i < records.size(); i += 5)
        ASSERT_TRUE(store.write_batch(&records[i], 5)) << store.last_error();
    store.close();

    auto mergeSetting = [&path] {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        int64_t value = -1;
        if (sqlite3_prepare_v2(db, "SELECT v FROM records_text_config WHERE k = 'automerge'", -1, &stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return value;
    };
    EXPECT_EQ(mergeSetting(), 8);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM records_text_config WHERE k = 'automerge'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(mergeSetting(), -1);

    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    for (const wchar_t* keyword : {L"开", L"a", L"开会", L"会议室", L"hellowo", L"<ok>", L"facename", L"z"}) {
        his_feild_st only;
        only.content = keyword;
        his_feild_st peer = only;
        peer.type = L"single";
        peer.from = L"peer3";
        for (const his_feild_st& filter : {only, peer}) {
            const Found expected = scan(records, filter, 0);
            const Found got = read(store, filter, 0);
            EXPECT_EQ(got.count, expected.count) << platform::W2UTF8(keyword) << " from " << platform::W2UTF8(filter.from);
            EXPECT_EQ(got.bodies, expected.bodies) << platform::W2UTF8(keyword) << " from " << platform::W2UTF8(filter.from);
        }
    }
    store.close();
    EXPECT_EQ(mergeSetting(), 8);
}

TEST_F(HistorySearch, ConversationPagesAreThoseOfAPlainScan)
{
    for (const wchar_t* peerId : {L"peer0", L"peer6", L"me", L"nobody"}) {
        his_feild_st filter;
        filter.type = L"single";
        filter.from = peerId;
        his_feild_st window = filter;
        window.time = 1200;
        his_feild_st anyKind;
        anyKind.from = peerId;
        for (const his_feild_st& f : {filter, window, anyKind}) {
            const int count = scan(records, f, 0).count;
            for (int offset : {0, count / 2, std::max(0, count - 20), count + 5}) {
                const Found got = read(store, f, offset);
                const Found expected = scan(records, f, std::min(offset, count));
                EXPECT_EQ(got.count, expected.count) << platform::W2UTF8(peerId);
                EXPECT_EQ(got.bodies, expected.bodies) << platform::W2UTF8(peerId) << " offset " << offset;
            }
        }
    }
}

TEST_F(HistorySearch, RemovedRecordsLeaveTheIndex)
{
    his_feild_st keyword;
    keyword.content = L"开";
    const int before = store.count_query(keyword);
    his_feild_st span;
    span.string = L"DEL_TIMESPAN";
    span.time = 1000;
    span.ct = 1249;
    ASSERT_GT(store.remove(span), 0);
    std::vector<his_feild_st> left;
    for (const his_feild_st& r : records)
        if (r.time > 1249)
            left.push_back(r);
    EXPECT_LT(store.count_query(keyword), before);
    for (const wchar_t* k : {L"开", L"a", L"会议室", L"hello"}) {
        keyword.content = k;
        const Found got = read(store, keyword, 0);
        const Found expected = scan(left, keyword, 0);
        EXPECT_EQ(got.count, expected.count) << platform::W2UTF8(k);
        EXPECT_EQ(got.bodies, expected.bodies) << platform::W2UTF8(k);
    }
}

// The index entries a write adds are the ones a removal takes away, for
// every kind and for parties holding the characters that separate the
// parties in the index: written one by one and in a batch, found while
// there, found nowhere once removed.
TEST(HistoryIndexEntries, WritesAndRemovalsOfEveryKindAndPartyMatch)
{
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(testPath("entries")))) << store.last_error();
    const std::wstring parties[] = {L"plain", L"a\x1e" L"b", L"c\x1f" L"d", L"\x1e"};
    const wchar_t* const kinds[] = {L"single", L"multi", L"room", L"system", L"notice"};
    std::vector<his_feild_st> records;
    int64_t time = 2000;
    for (const wchar_t* kind : kinds)
        for (const std::wstring& party : parties) {
            ++time;
            records.push_back(MakeHistoryRecord(kind, time, party, L"me", L"<body>开会 Hello " + party + L"</body>",
                                                std::wstring(kind) == L"room" ? time : 0));
        }
    const size_t half = records.size() / 2;
    for (size_t i = 0; i < half; ++i)
        ASSERT_TRUE(store.write(records[i])) << store.last_error();
    ASSERT_TRUE(store.write_batch(records.data() + half, records.size() - half)) << store.last_error();

    his_feild_st keyword;
    keyword.content = L"开会";
    EXPECT_EQ(store.count_query(keyword), static_cast<int>(records.size()));
    for (const wchar_t* kind : kinds) {
        his_feild_st typed = keyword;
        typed.type = kind;
        EXPECT_EQ(store.count_query(typed), static_cast<int>(std::size(parties))) << platform::W2UTF8(kind);
    }
    his_feild_st withPeer = keyword;
    withPeer.type = L"single";
    withPeer.from = L"a\x1e" L"b";
    EXPECT_EQ(store.count_query(withPeer), 1);

    his_feild_st span;
    span.string = L"DEL_TIMESPAN";
    span.time = 2000;
    span.ct = time;
    ASSERT_EQ(store.remove(span), static_cast<int>(records.size()));
    for (const wchar_t* word : {L"开会", L"hello", L"开", L"b", L"me"}) {
        keyword.content = word;
        EXPECT_EQ(store.count_query(keyword), 0) << platform::W2UTF8(word);
        for (const wchar_t* kind : kinds) {
            his_feild_st typed = keyword;
            typed.type = kind;
            EXPECT_EQ(store.count_query(typed), 0) << platform::W2UTF8(word) << " " << platform::W2UTF8(kind);
        }
    }
}

// A batch is written whole or not at all, its index entries too: a batch
// refused at its last record leaves no entry behind, not even once the next
// batch commits, while a batch of records out of time order (late ones
// first and last) is found whole, in time order.
TEST(HistoryIndexEntries, ARefusedBatchLeavesNoEntryAndALateOneIsFound)
{
    const std::string path = testPath("refused");
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    auto record = [](int64_t time, const std::wstring& text) {
        return MakeHistoryRecord(L"single", time, L"peer1", L"me", L"<body>" + text + L"</body>");
    };
    ASSERT_TRUE(store.write(record(5000, L"earlier"))) << store.last_error();

    // Refused by the file itself, after the batch's first records went in.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    auto exec = [db](const char* sql) { EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; };
    exec("CREATE TRIGGER refuse BEFORE INSERT ON records WHEN new.content LIKE '%refused%' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::vector<his_feild_st> refused = {record(6000, L"紫罗兰 lost"), record(4000, L"紫罗兰 late lost"),
                                               record(6001, L"refused")};
    EXPECT_FALSE(store.write_batch(refused.data(), refused.size()));
    exec("DROP TRIGGER refuse");
    sqlite3_close(db);

    const std::vector<his_feild_st> late = {record(7000, L"紫罗兰 kept"), record(3000, L"紫罗兰 late kept"),
                                            record(7001, L"紫罗兰 kept too"), record(2000, L"紫罗兰 later kept")};
    ASSERT_TRUE(store.write_batch(late.data(), late.size())) << store.last_error();
    for (const wchar_t* word : {L"紫罗兰", L"紫", L"lost", L"kept", L"late"}) {
        his_feild_st keyword;
        keyword.content = word;
        std::vector<his_feild_st> written = late;
        written.push_back(record(5000, L"earlier"));
        const Found expected = scan(written, keyword, 0);
        const Found got = read(store, keyword, 0);
        EXPECT_EQ(got.count, expected.count) << platform::W2UTF8(word);
        EXPECT_EQ(got.bodies, expected.bodies) << platform::W2UTF8(word);
    }
}

// A rich message as the client stores it (its document escaped as the
// body's text) and as a peer may send it (in character data): a keyword
// finds it by the text runs a reader is shown, at every length, and never
// by the markup, the faces or the Base64 data of its pictures.
TEST(HistoryRichBodies, OnlyTheTextShownIsFound)
{
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(testPath("rich")))) << store.last_error();
    const std::wstring rich = L"<OvikRichEditFormat><Object type=\"0\">明天会议室见 ok</Object>"
                              L"<Object type=\"1\" sysfaceindex=\"9013\"/><Object type=\"3\" "
                              L"Data=\"UEsDBBQACAgIAObject\" PicName=\"会议室.png\"/>"
                              L"<Object type=\"0\">带电脑</Object></OvikRichEditFormat>";
    std::wstring escaped;
    for (wchar_t c : rich)
        escaped += c == L'<' ? L"&lt;" : c == L'>' ? L"&gt;" : c == L'"' ? L"&quot;" : std::wstring(1, c);
    const std::wstring head = L"<historymessage type=\"TEXT_MSG\"><title/><body color=\"0\" facename=\"宋体\">";
    const std::wstring tail = L"</body></historymessage>";
    std::vector<his_feild_st> records = {
        MakeHistoryRecord(L"single", 100, L"me", L"bob", head + escaped + tail),
        MakeHistoryRecord(L"single", 200, L"bob", L"me", head + L"<![CDATA[" + rich + L"]]>" + tail),
        MakeHistoryRecord(L"multi", 300, L"bob", L"me", head + L"会议室 type Object" + tail, 5),
    };
    ASSERT_TRUE(store.write_batch(records.data(), records.size())) << store.last_error();
    const struct {
        const wchar_t* keyword;
        int count;
    } cases[] = {
        {L"会", 3},         {L"会议", 3},     {L"会议室", 3},  {L"会议室见", 2}, {L"明天会议室见 ok", 2},
        {L"带电脑", 2},     {L"OK", 2},       {L"object", 1},  {L"type", 1},     {L"UEsD", 0},
        {L"sysfaceindex", 0}, {L"png", 0},    {L"宋体", 0},    {L"OvikRich", 0}, {L"见 ok带", 0},
    };
    for (const auto& row : cases) {
        his_feild_st f;
        f.content = row.keyword;
        const Found found = read(store, f, 0);
        EXPECT_EQ(found.count, row.count) << platform::W2UTF8(row.keyword);
        EXPECT_EQ(static_cast<int>(found.bodies.size()), row.count) << platform::W2UTF8(row.keyword);
    }
}

// Files written by the earlier layouts: 0 with a trigram text index and peer
// indexes without kind and time; 1 with a text index of unmarked pieces keyed
// by identity; 2 keyed in time order, whose stored search text held the
// markup of a rich body stored as escaped text (the tokenizers are the
// store's own; a stand-in serves here, as the index is rebuilt anyway).
// Opening one brings it to this layout once; its records are then found by
// keywords of every length, by kind, contact and time, in time order, and
// by the text a reader is shown only.
class HistoryStoreLayout : public ::testing::TestWithParam<int> {};

TEST_P(HistoryStoreLayout, EarlierFileIsMigratedInPlaceOnce)
{
    const int layout = GetParam();
    const std::string path = testPath(("layout" + std::to_string(layout)).c_str());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string records = R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE records(
    id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL DEFAULT '', time INTEGER NOT NULL DEFAULT 0,
    num INTEGER NOT NULL DEFAULT 0, room_id INTEGER NOT NULL DEFAULT 0, from_id TEXT NOT NULL DEFAULT '',
    to_id TEXT NOT NULL DEFAULT '', content TEXT NOT NULL DEFAULT '', subject TEXT NOT NULL DEFAULT '',
    ct INTEGER NOT NULL DEFAULT 0, cid INTEGER NOT NULL DEFAULT 0, cr TEXT NOT NULL DEFAULT '',
    search_text TEXT NOT NULL DEFAULT '');
CREATE INDEX records_type_time ON records(type, time);
CREATE INDEX records_cid ON records(cid, time) WHERE cid != 0;
CREATE INDEX records_room ON records(room_id) WHERE room_id != 0;
)sql";
    const std::string layout0 = R"sql(
CREATE INDEX records_from ON records(from_id);
CREATE INDEX records_to ON records(to_id);
CREATE VIRTUAL TABLE records_text USING fts5(
    search_text, content='records', content_rowid='id', tokenize='trigram', detail='none');
)sql";
    const std::string layout1 = R"sql(
CREATE INDEX records_time ON records(time);
CREATE INDEX records_from_time ON records(from_id, type, time);
CREATE INDEX records_to_time ON records(to_id, type, time);
CREATE VIRTUAL TABLE records_text USING fts5(
    search_text, content='records', content_rowid='id', tokenize='unicode61', detail='none', columnsize=0);
PRAGMA user_version = 1;
)sql";
    const std::string layout2 = R"sql(
ALTER TABLE records ADD COLUMN skey INTEGER NOT NULL DEFAULT 0;
CREATE INDEX records_time ON records(time);
CREATE INDEX records_from_time ON records(from_id, type, time);
CREATE INDEX records_to_time ON records(to_id, type, time);
CREATE VIEW records_indexed AS SELECT skey, search_text FROM records;
CREATE VIRTUAL TABLE records_text USING fts5(
    search_text, content='records_indexed', content_rowid='skey', tokenize='unicode61', detail='none', columnsize=0);
PRAGMA user_version = 2;
)sql";
    const std::string keys = R"sql(
UPDATE records SET skey = (time << 20) + id;
CREATE UNIQUE INDEX records_skey ON records(skey);
)sql";
    // Written out of time order, as offline messages arrive.
    const std::string rows = R"sql(
CREATE TRIGGER records_text_delete AFTER DELETE ON records BEGIN
    INSERT INTO records_text(records_text, rowid, search_text) VALUES ('delete', old.id, old.search_text);
END;
INSERT INTO records(type, time, from_id, to_id, content, search_text) VALUES
    ('single', 300, 'bob', 'me', '<body>会议室见</body>', ' 会议室见 '),
    ('single', 100, 'alice', 'me', '<body>下午三点开会</body>', ' 下午三点开会 '),
    ('single', 200, 'me', 'alice', '<body>OK, Room 5</body>', ' OK, Room 5 '),
    ('system', 200, 'admin', 'me', '<body>开会通知</body>', ' 开会通知 '),
    ('single', 100, 'me', 'bob', '<body>开会?</body>', ' 开会? '),
    ('single', 250, 'carol', 'me', '<historymessage><title/><body color="0">&lt;OvikRichEditFormat&gt;&lt;Object '
        || 'type=&quot;0&quot;&gt;周报&lt;/Object&gt;&lt;Object type=&quot;3&quot; Data=&quot;UEsDBA&quot; '
        || 'PicName=&quot;a.png&quot;/&gt;&lt;/OvikRichEditFormat&gt;</body></historymessage>',
     '  <OvikRichEditFormat><Object type="0">周报</Object><Object type="3" Data="UEsDBA" PicName="a.png"/>'
        || '</OvikRichEditFormat>  ');
INSERT INTO records_text(records_text) VALUES ('rebuild');
)sql";
    const std::string& layoutSql = layout == 0 ? layout0 : layout == 1 ? layout1 : layout2;
    ASSERT_EQ(sqlite3_exec(db, (records + layoutSql + rows + (layout == 2 ? keys : "")).c_str(), nullptr, nullptr,
                           nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);

    auto schemaOf = [&] {
        sqlite3* check = nullptr;
        sqlite3_open(path.c_str(), &check);
        std::string schema;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(check, "SELECT name || ':' || ifnull(sql, '') FROM sqlite_master ORDER BY name", -1, &stmt,
                           nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            schema += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) + std::string("\n");
        sqlite3_finalize(stmt);
        sqlite3_prepare_v2(check, "PRAGMA user_version", -1, &stmt, nullptr);
        sqlite3_step(stmt);
        schema += "version " + std::to_string(sqlite3_column_int(stmt, 0));
        sqlite3_finalize(stmt);
        sqlite3_close(check);
        return schema;
    };

    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    struct Row {
        const wchar_t* keyword;
        const wchar_t* type;
        const wchar_t* contact;
        int64_t from;
        std::vector<int64_t> times; // in the order read
    } cases[] = {
        {L"开", L"", L"", 0, {100, 100, 200}},
        {L"会", L"", L"", 0, {100, 100, 200, 300}},
        {L"会", L"single", L"", 0, {100, 100, 300}},
        {L"会", L"single", L"", 150, {300}},
        {L"开会", L"single", L"bob", 0, {100}},
        {L"开会", L"system", L"", 0, {200}},
        {L"o", L"", L"", 0, {200}},
        {L"ok", L"single", L"alice", 0, {200}},
        {L"会议室", L"", L"", 0, {300}},
        {L"三点开会", L"single", L"", 0, {100}},
        {L"room 5", L"", L"", 0, {200}},
        {L"x", L"", L"", 0, {}},
        {L"周报", L"", L"", 0, {250}},
        {L"周", L"single", L"carol", 0, {250}},
        {L"object", L"", L"", 0, {}},
        {L"type", L"", L"", 0, {}},
        {L"UEsDBA", L"", L"", 0, {}},
        {L"png", L"", L"", 0, {}},
    };
    for (const Row& row : cases) {
        his_feild_st f;
        f.content = row.keyword;
        f.type = row.type;
        f.from = row.contact;
        f.time = row.from;
        const Found found = read(store, f, 0);
        std::vector<int64_t> times;
        for (const std::wstring& body : found.bodies)
            times.push_back(std::stoll(body.substr(0, body.find(L'|'))));
        EXPECT_EQ(found.count, static_cast<int>(row.times.size())) << platform::W2UTF8(row.keyword);
        EXPECT_EQ(times, row.times) << platform::W2UTF8(row.keyword);
    }
    his_feild_st peer;
    peer.type = L"single";
    peer.from = L"alice";
    EXPECT_EQ(store.count_query(peer), 2);
    store.close();

    const std::string migrated = schemaOf();
    EXPECT_EQ(migrated.find("trigram"), std::string::npos) << migrated;
    EXPECT_EQ(migrated.find("unicode61"), std::string::npos) << migrated;
    EXPECT_EQ(migrated.find("records_from:"), std::string::npos) << migrated;
    EXPECT_NE(migrated.find("records_from_time:"), std::string::npos) << migrated;
    EXPECT_NE(migrated.find("version 4"), std::string::npos) << migrated;
    EXPECT_NE(migrated.find("tokenize='ovikshort'"), std::string::npos) << migrated;

    // Opened again: nothing left to do, and what was written stays found;
    // a record removed leaves the index.
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    EXPECT_EQ(schemaOf(), migrated);
    ASSERT_TRUE(store.write(MakeHistoryRecord(L"single", 400, L"me", L"bob", L"<body>开会了</body>")));
    his_feild_st span;
    span.string = L"DEL_TIMESPAN";
    span.time = 300;
    span.ct = 300;
    EXPECT_EQ(store.remove(span), 1);
    for (const auto& row : {std::pair{L"开会", 4}, {L"会", 4}, {L"会议室", 0}, {L"三点开会", 1}, {L"开会了", 1}}) {
        his_feild_st f;
        f.content = row.first;
        EXPECT_EQ(store.count_query(f), row.second) << platform::W2UTF8(row.first);
    }
    // The piece index, filled by its build after the open, ends up holding
    // every record's pieces; the counts are the same from it.
    ASSERT_TRUE(waitForPieces(path));
    for (const auto& row : {std::pair{L"会议室", 0}, {L"三点开会", 1}, {L"开会了", 1}}) {
        his_feild_st f;
        f.content = row.first;
        EXPECT_EQ(store.count_query(f), row.second) << platform::W2UTF8(row.first);
    }
    EXPECT_EQ(IndexesFault(path), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, HistoryStoreLayout, ::testing::Values(0, 1, 2));

// A count over many records can be given up from outside: the check is
// asked while the count runs, a "yes" ends it with nothing counted, and the
// store counts as before once the check says "no" or is taken away.
TEST(HistoryCancelCheck, ALongCountStopsWhenAskedAndTheStoreGoesOn)
{
    std::vector<his_feild_st> records;
    for (int i = 0; i < 3000; ++i)
        records.push_back(MakeHistoryRecord(L"single", 1000 + i, L"a", L"b",
                                            L"<body>明天在会议室开会 " + std::to_wstring(i) + L"</body>"));
    const std::wstring path = platform::UTF82W(testPath("cancel"));
    history store;
    ASSERT_TRUE(store.open(path)) << store.last_error();
    ASSERT_TRUE(store.write_batch(records.data(), records.size())) << store.last_error();
    his_feild_st filter;
    filter.type = L"single";
    filter.content = L"在会议室开会"; // longer than the index's pieces: every candidate is read
    int asked = 0;
    store.set_cancel_check([&] { return ++asked > 0; });
    EXPECT_EQ(store.count_query(filter), 0);
    EXPECT_GT(asked, 0);
    store.set_cancel_check([] { return false; });
    EXPECT_EQ(store.count_query(filter), 3000);
    store.set_cancel_check({});
    EXPECT_EQ(store.count_query(filter), 3000);
    // The check stays with the store across a reopen.
    bool cancel = false;
    store.set_cancel_check([&] { return cancel; });
    store.close();
    ASSERT_TRUE(store.open(path)) << store.last_error();
    cancel = true;
    EXPECT_EQ(store.count_query(filter), 0);
}

namespace {

// nearMisses with a NUL put into most bodies, at a place of their text: a
// received body may hold one, and the store keeps all of it.
std::vector<his_feild_st> withNuls(std::vector<his_feild_st> records, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (his_feild_st& r : records) {
        if (rng() % 4 == 0)
            continue;
        const size_t text = std::wstring_view(L"<body>").size();
        const size_t end = r.content.size() - std::wstring_view(L"</body>").size();
        r.content.insert(text + rng() % (end - text + 1), 1 + rng() % 2, L'\0');
    }
    return records;
}

} // namespace

// Bodies holding a NUL come back whole, and a keyword on either side of
// the NUL is counted and paged as the plain scan of the whole bodies does:
// with the piece index, on a file made before it while its build runs, and
// once the build is done.
TEST(HistoryNulBodies, ABodyIsKeptWholeAndSearchedOnBothSidesOfItsNul)
{
    const std::string path = testPath("nul");
    const std::vector<his_feild_st> records = withNuls(nearMisses(1500, 21), 22);
    {
        history store;
        ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
        ASSERT_TRUE(store.write(records[0])) << store.last_error();
        ASSERT_TRUE(store.write_batch(records.data() + 1, records.size() - 1)) << store.last_error();
        expectLikeAPlainScan(store, records);
    }
    removePieceIndex(path);
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    expectLikeAPlainScan(store, records);
    ASSERT_TRUE(waitForPieces(path));
    expectLikeAPlainScan(store, records);
}

// A keyword that holds a NUL, or that is longer than a search takes, is
// refused with a reason instead of being cut or failing inside a query; one
// of the longest length taken is searched.
TEST(HistoryNulBodies, KeywordsASearchCannotTakeAreRefusedWithTheReason)
{
    std::vector<his_feild_st> records = withNuls(nearMisses(300, 23), 24);
    records.push_back(MakeHistoryRecord(L"single", 1200, L"me", L"peer1",
                                        L"<body>x" + std::wstring(kMaxHistoryKeyword, L'e') + L"x</body>"));
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(testPath("refused")))) << store.last_error();
    ASSERT_TRUE(store.write_batch(records.data(), records.size())) << store.last_error();
    const struct {
        std::wstring keyword;
        KeywordFault fault;
        const char* reason;
    } cases[] = {
        {std::wstring(L"mee\0t", 5), KeywordFault::kHoldsNul, "NUL"},
        {std::wstring(1, L'\0'), KeywordFault::kHoldsNul, "NUL"},
        {std::wstring(L"\0会议室", 4), KeywordFault::kHoldsNul, "NUL"},
        {std::wstring(kMaxHistoryKeyword + 1, L'e'), KeywordFault::kTooLong, "longer than 1000"},
        {std::wstring(kMaxHistoryKeyword, L'e'), KeywordFault::kNone, ""},
        {L"meet", KeywordFault::kNone, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::W2UTF8(c.keyword.substr(0, 8)) + " of " + std::to_string(c.keyword.size()));
        EXPECT_EQ(CheckHistoryKeyword(c.keyword), c.fault);
        for (const wchar_t* kind : {L"", L"single"}) {
            his_feild_st filter;
            filter.type = kind;
            filter.content = c.keyword;
            if (c.fault == KeywordFault::kNone) {
                const Found all = scan(records, filter, 0);
                EXPECT_GT(all.count, 0);
                EXPECT_EQ(page(store, filter, 0).count, all.count);
                continue;
            }
            EXPECT_EQ(store.count_query(filter), 0);
            EXPECT_NE(store.last_error().find(c.reason), std::string::npos) << store.last_error();
            EXPECT_EQ(store.open_query(filter, 0), 0);
            EXPECT_NE(store.last_error().find(c.reason), std::string::npos) << store.last_error();
        }
    }
    // A refused keyword leaves the store as it was for the next search.
    his_feild_st meet;
    meet.content = L"meet";
    EXPECT_EQ(page(store, meet, 0).bodies, [&] {
        Found all = scan(records, meet, 0);
        all.bodies.resize(std::min<size_t>(20, all.bodies.size()));
        return all.bodies;
    }());
}

namespace {

// A chat of half a megabyte as the client stores it (far past what a write
// indexes itself), `marker` near its end.
std::wstring largeBody(const std::wstring& marker)
{
    std::wstring body = L"<historymessage><title/><body facename=\"宋体\" color=\"255\">";
    const std::wstring line = L"下午三点开会，请带上季度报告。meeting notes ";
    while (body.size() < (size_t(1) << 18))
        body += line;
    return body + marker + L" 完</body></historymessage>";
}

his_feild_st keywordOf(const std::wstring& keyword, const std::wstring& from = L"")
{
    his_feild_st filter;
    filter.content = keyword;
    filter.from = from;
    return filter;
}

constexpr int kIndexWaitMs = 120000; // a guard against a catch-up that never ends, not a measure

} // namespace

// A write hands the index of a large body to the store's catch-up: the
// record is stored and read whole at once, with what came beside it, and a
// search finds every piece of it once the catch-up reports it done; a record
// removed while its index waits leaves the indexes sound.
TEST(HistoryIndexCatchUp, ALargeBodyIsStoredAtOnceAndFoundOnceItsIndexHasCaughtUp)
{
    const std::string path = testPath("catchup");
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    const std::wstring big = largeBody(L"独角兽Unicorn42");
    const std::vector<his_feild_st> batch = {
        MakeHistoryRecord(L"single", 2000, L"carol", L"me", big),
        MakeHistoryRecord(L"single", 2001, L"bob", L"me", L"<body>right behind</body>"),
    };
    ASSERT_TRUE(store.write_batch(batch.data(), batch.size())) << store.last_error();
    // Indexing the large body takes far longer than this look.
    EXPECT_TRUE(store.index_pending()) << "the writer waited for the large body's index";

    for (const auto& [peer, expected] : {std::pair{L"carol", big}, std::pair{L"bob", batch[1].content}}) {
        his_feild_st conversation;
        conversation.type = L"single";
        conversation.from = peer;
        const history::query_handle q = store.open_query(conversation, 0, history::bodies::apart);
        ASSERT_NE(store.read_query(q), nullptr) << platform::W2UTF8(peer);
        std::string body;
        EXPECT_TRUE(store.read_body(q, body));
        EXPECT_EQ(body, platform::W2UTF8(expected));
        store.close_query(q);
    }
    EXPECT_EQ(store.count_query(keywordOf(L"right behind")), 1) << "a short chat is indexed as it is written";

    ASSERT_TRUE(store.wait_indexed(kIndexWaitMs));
    EXPECT_FALSE(store.index_pending());
    const struct {
        std::wstring keyword, from;
        int count;
    } cases[] = {
        {L"独角", L"", 1},          // the text index
        {L"角兽U", L"", 1},         // three characters: the piece index
        {L"独角兽unicorn42", L"", 1}, // a long keyword, its pieces in place, folded
        {L"UNICORN42", L"carol", 1},
        {L"UNICORN42", L"bob", 0},
        {L"开会", L"", 1},
        {L"right behind", L"", 1},
        {L"兽Unicorn43", L"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store.count_query(keywordOf(c.keyword, c.from)), c.count) << platform::W2UTF8(c.keyword);
    EXPECT_EQ(IndexesFault(path), "");

    // Removed before (or while) its index is built: nothing of it stays.
    const his_feild_st gone = MakeHistoryRecord(L"single", 3000, L"dave", L"me", largeBody(L"凤凰Phoenix7"));
    ASSERT_TRUE(store.write(gone));
    his_feild_st span;
    span.string = L"DEL_TIMESPAN";
    span.time = 3000;
    span.ct = 3000;
    EXPECT_EQ(store.remove(span), 1);
    ASSERT_TRUE(store.wait_indexed(kIndexWaitMs));
    EXPECT_EQ(store.count_query(keywordOf(L"凤凰Phoenix7")), 0);
    EXPECT_EQ(store.count_query(keywordOf(L"独角兽unicorn42")), 1);
    EXPECT_EQ(IndexesFault(path), "");
}

// Closing the store stops its catch-up (the step in hand is given back
// whole); the records it had not added yet are taken up after the next open,
// from the list the store keeps, so none stays unfound.
TEST(HistoryIndexCatchUp, RecordsLeftOutWhenTheStoreClosesAreAddedAfterTheNextOpen)
{
    const std::string path = testPath("catchup");
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    const std::wstring markers[] = {L"甲乙丙alpha1", L"丁戊己beta2", L"庚辛壬gamma3"};
    int64_t time = 5000;
    for (const std::wstring& marker : markers) {
        const his_feild_st record = MakeHistoryRecord(L"single", time++, L"carol", L"me", largeBody(marker));
        ASSERT_TRUE(store.write(record)) << store.last_error();
    }
    store.close();

    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    ASSERT_TRUE(store.wait_indexed(kIndexWaitMs));
    for (const std::wstring& marker : markers)
        EXPECT_EQ(store.count_query(keywordOf(marker)), 1) << platform::W2UTF8(marker);
    EXPECT_EQ(IndexesFault(path), "");
}

// A connection closing while it makes the searchable text of a body of
// megabytes (the index catch-up reads them apart) must not wait for the
// text's end: searchable_text() fails once the connection's give-up flag is
// set, and gives the text itself while it is not.
TEST(HistoryIndexCatchUp, TheSearchableTextOfALargeBodyGivesUpWhenItsConnectionCloses)
{
    std::wstring plain(300000, L'文');
    std::wstring tags;
    for (int i = 0; i < 30000; ++i)
        tags += L"<p>ab&amp;c</p>";
    std::wstring rich = L"<![CDATA[<OvikRichEditFormat>";
    for (int i = 0; i < 30000; ++i)
        rich += L"<Object type=\"0\">text" + std::to_wstring(i) + L"</Object><Object type=\"1\" data=\"x\"/>";
    rich += L"</OvikRichEditFormat>]]>";
    const struct {
        const char* name;
        const std::wstring& body;
    } bodies[] = {{"one long run", plain}, {"many tags", tags}, {"a rich body", rich}};

    std::atomic<bool> giveUp{false};
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_TRUE(RegisterHistoryTextIndex(db, nullptr, &giveUp));
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT searchable_text(?1)", -1, &stmt, nullptr), SQLITE_OK);
    for (const auto& body : bodies) {
        const std::string utf8 = platform::W2UTF8(body.body);
        for (const bool closing : {false, true}) {
            giveUp = closing;
            sqlite3_reset(stmt);
            sqlite3_bind_text(stmt, 1, utf8.data(), static_cast<int>(utf8.size()), SQLITE_STATIC);
            const int rc = sqlite3_step(stmt);
            if (closing) {
                EXPECT_EQ(rc, SQLITE_INTERRUPT) << body.name;
            } else {
                ASSERT_EQ(rc, SQLITE_ROW) << body.name;
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                EXPECT_EQ(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 0))),
                          platform::W2UTF8(SearchableText(body.body)))
                    << body.name;
            }
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
