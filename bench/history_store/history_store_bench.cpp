// The chat-history store at a million records against a plain SQLite table
// holding the same rows (no index, searched by a table scan), both measured
// in the same run:
//  - writes one by one (one transaction each) and in bursts of 100 (offline
//    messages, a room's backlog), on top of the full store;
//  - keyword searches (the count and the first page of 20, in time order):
//    two CJK characters, one Latin letter, and five characters;
//  - one conversation's page of 20, newest first and in the middle, with
//    the records spread over 1,000 conversations.
// Bodies are mixed CJK and Latin text of 10 to 300 characters, some with
// pictures, in the markup the client writes, from a fixed seed. Each timed
// figure is the best of several tries; the worst is printed beside it.
// HISTORY_BENCH_RECORDS sets the number of records (default 1,000,000).
#include "platform/history_store.h"
#include "platform/text.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kFillBatch = 5000;
constexpr size_t kConversations = 1000;
constexpr size_t kOneByOne = 2000;
constexpr size_t kBurst = 100;
constexpr size_t kBursts = 100;
constexpr int kTries = 5;

size_t recordCount()
{
    const char* n = std::getenv("HISTORY_BENCH_RECORDS");
    return n ? std::strtoul(n, nullptr, 10) : 1000000;
}

const wchar_t* const kCjk[] = {L"下午", L"开会", L"报告", L"项目", L"客户", L"需求", L"测试", L"发布", L"周末",
                               L"加班", L"午饭", L"合同", L"邮件", L"文档", L"方案", L"预算", L"我们", L"今天",
                               L"明天", L"已经", L"没有", L"可以", L"时间", L"问题", L"一下", L"看看", L"谢谢",
                               L"好的", L"收到", L"服务器", L"数据库", L"会议室", L"负责人", L"的", L"了", L"是",
                               L"在", L"吗", L"，", L"。", L"？", L"！"};
const wchar_t* const kLatin[] = {L"hello", L"thanks", L"review", L"deploy", L"budget", L"lunch", L"OK", L"meeting",
                                 L"PDF", L"v2.3", L"bug", L"release", L"Excel", L"QA", L"ticket", L"#1024",
                                 L"http://intra.example.org/wiki", L"Friday", L"ASAP", L"CPU"};

// Text of 10 to 300 characters, most of them short as chat lines are.
std::wstring text(std::mt19937& rng)
{
    std::uniform_real_distribution<double> unit(0, 1);
    const double u = unit(rng);
    const size_t length = 10 + static_cast<size_t>(290 * u * u * u);
    std::wstring out;
    while (out.size() < length) {
        if (rng() % 4 == 0) {
            out += kLatin[rng() % std::size(kLatin)];
            out += L' ';
        } else {
            out += kCjk[rng() % std::size(kCjk)];
        }
    }
    out.resize(length);
    return out;
}

std::wstring body(std::mt19937& rng, size_t i)
{
    std::wstring content = L"<historymessage><title/><body height=\"-12\" width=\"0\" weight=\"400\" italic=\"false\" "
                           L"charset=\"134\" facename=\"宋体\" color=\"0\">";
    std::wstring t = text(rng);
    // One record in 100000 carries the words the long search looks for.
    if (i % 100000 == 4242)
        t += L"紫罗兰计划";
    // One in ten holds a picture between two runs of text.
    if (rng() % 10 == 0) {
        const size_t cut = rng() % (t.size() + 1);
        t.insert(cut, L"<img src=\"face/" + std::to_wstring(rng() % 96) + L".gif\" width=\"24\" height=\"24\"/>");
    }
    return content + t + L"</body></historymessage>";
}

his_feild_st makeRecord(std::mt19937& rng, size_t i)
{
    his_feild_st r;
    r.type = L"single";
    r.time = 1700000000 + static_cast<int64_t>(i);
    const std::wstring peer = L"user" + std::to_wstring(rng() % kConversations) + L"@example.org";
    const bool sent = rng() % 2;
    r.from = sent ? L"me@example.org" : peer;
    r.to = sent ? peer : L"me@example.org";
    r.content = body(rng, i);
    return r;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Best and worst of several tries, in milliseconds.
struct Timing {
    double best = 1e300, worst = 0;
    void add(double ms)
    {
        best = std::min(best, ms);
        worst = std::max(worst, ms);
    }
};

Timing timed(const std::function<void()>& work)
{
    Timing t;
    for (int i = 0; i < kTries; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        t.add(msSince(start));
    }
    return t;
}

class PlainTable {
public:
    explicit PlainTable(const std::string& path)
    {
        sqlite3_open(path.c_str(), &m_db);
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                           "CREATE TABLE t(id INTEGER PRIMARY KEY, type TEXT, time INTEGER, from_id TEXT, "
                           "to_id TEXT, content TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(m_db, "INSERT INTO t(type, time, from_id, to_id, content) VALUES (?,?,?,?,?)", -1,
                           &m_insert, nullptr);
    }
    ~PlainTable()
    {
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }
    void write(const his_feild_st* records, size_t count)
    {
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        for (size_t k = 0; k < count; ++k) {
            const his_feild_st& r = records[k];
            sqlite3_reset(m_insert);
            sqlite3_bind_text(m_insert, 1, "single", -1, SQLITE_STATIC);
            sqlite3_bind_int64(m_insert, 2, r.time);
            sqlite3_bind_text(m_insert, 3, corvan::W2UTF8(r.from).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(m_insert, 4, corvan::W2UTF8(r.to).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(m_insert, 5, corvan::W2UTF8(r.content).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(m_insert);
        }
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // The count of records holding the keyword and the first 20 of them.
    int search(const std::string& keyword)
    {
        int hits = 0;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT COUNT(*) FROM t WHERE instr(content, ?) > 0", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, keyword.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW)
            hits = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        sqlite3_prepare_v2(m_db, "SELECT * FROM t WHERE instr(content, ?) > 0 ORDER BY id LIMIT 20", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, keyword.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) {
        }
        sqlite3_finalize(s);
        return hits;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
};

// Count, then read one page of 20 from offset (-1: the newest page).
int page(history& store, const his_feild_st& filter, int offset, int* total = nullptr)
{
    const int count = store.count_query(filter);
    if (total)
        *total = count;
    if (offset < 0)
        offset = std::max(0, count - 20);
    auto handle = store.open_query(filter, offset);
    int read = 0;
    while (read < 20 && store.read_query(handle))
        ++read;
    store.close_query(handle);
    return read;
}

} // namespace

int main()
{
    const size_t count = recordCount();
    // A fresh folder of this run's own, so two runs never share or remove
    // each other's files.
    std::string pattern = (std::filesystem::temp_directory_path() / "ovik-history-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;

    // Both sides get the same rows: the fill, then those written one by one
    // and in bursts.
    std::mt19937 rng(7);
    const size_t extra = kOneByOne + kBurst * kBursts;
    std::vector<his_feild_st> records;
    records.reserve(count + extra);
    for (size_t i = 0; i < count + extra; ++i)
        records.push_back(makeRecord(rng, i));

    history store;
    if (!store.open(corvan::UTF82W(dir + "/history.db"))) {
        std::fprintf(stderr, "cannot open the store: %s\n", store.last_error().c_str());
        return 1;
    }
    PlainTable plain(dir + "/plain.db");
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; i += kFillBatch)
        store.write_batch(records.data() + i, std::min(kFillBatch, count - i));
    const double fillMs = msSince(start);
    start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; i += kFillBatch)
        plain.write(records.data() + i, std::min(kFillBatch, count - i));
    const double plainFillMs = msSince(start);

    // Writes on top of the full store, alternating the two sides in slices
    // so that both see the same state of the machine.
    double oneMs = 0, plainOneMs = 0, burstMs = 0, plainBurstMs = 0;
    const his_feild_st* next = records.data() + count;
    for (size_t slice = 0; slice < 10; ++slice) {
        const size_t n = kOneByOne / 10;
        start = std::chrono::steady_clock::now();
        for (size_t k = 0; k < n; ++k)
            store.write(next[k]);
        oneMs += msSince(start);
        start = std::chrono::steady_clock::now();
        for (size_t k = 0; k < n; ++k)
            plain.write(next + k, 1);
        plainOneMs += msSince(start);
        next += n;
    }
    for (size_t slice = 0; slice < 10; ++slice) {
        const size_t bursts = kBursts / 10;
        start = std::chrono::steady_clock::now();
        for (size_t b = 0; b < bursts; ++b)
            store.write_batch(next + b * kBurst, kBurst);
        burstMs += msSince(start);
        start = std::chrono::steady_clock::now();
        for (size_t b = 0; b < bursts; ++b)
            plain.write(next + b * kBurst, kBurst);
        plainBurstMs += msSince(start);
        next += bursts * kBurst;
    }
    const size_t total = count + extra;

    std::printf("history store, %zu records over %zu conversations\n", total, kConversations);
    std::printf("  fill in batches of %zu: %.0f records/s (plain table: %.0f records/s)\n", kFillBatch,
                count / (fillMs / 1000), count / (plainFillMs / 1000));
    const double one = kOneByOne / (oneMs / 1000), plainOne = kOneByOne / (plainOneMs / 1000);
    const double burst = kBurst * kBursts / (burstMs / 1000), plainBurst = kBurst * kBursts / (plainBurstMs / 1000);
    std::printf("  one-by-one writes: %.0f records/s (plain table: %.0f records/s; %.2f of it)\n", one, plainOne,
                one / plainOne);
    std::printf("  bursts of %zu: %.0f records/s (plain table: %.0f records/s; %.2f of it, goal 0.10)\n", kBurst,
                burst, plainBurst, burst / plainBurst);

    // Keyword searches: the count and the first page, against the scan.
    struct Search {
        const char* what;
        const wchar_t* keyword;
    } searches[] = {
        {"two CJK characters", L"开会"},
        {"one Latin letter", L"e"},
        {"five characters", L"紫罗兰计划"},
    };
    for (const Search& s : searches) {
        his_feild_st filter;
        filter.content = s.keyword;
        int hits = 0, read = 0, scanHits = 0;
        const Timing indexed = timed([&] { read = page(store, filter, 0, &hits); });
        const std::string keyword = corvan::W2UTF8(s.keyword);
        const Timing scanned = timed([&] { scanHits = plain.search(keyword); });
        std::printf("  search, %s (\"%s\"): %.2f ms (worst %.2f) for %d hits and a page of %d "
                    "(plain table scan: %.1f ms, worst %.1f, %d hits)\n",
                    s.what, keyword.c_str(), indexed.best, indexed.worst, hits, read, scanned.best, scanned.worst,
                    scanHits);
    }

    // One conversation's pages: the newest and one in the middle.
    his_feild_st peer;
    peer.type = L"single";
    peer.from = L"user42@example.org";
    int conversation = 0, newest = 0, middle = 0;
    const Timing newestPage = timed([&] { newest = page(store, peer, -1, &conversation); });
    const Timing middlePage = timed([&] { middle = page(store, peer, conversation / 2); });
    std::printf("  conversation of %d records: newest page of %d %.2f ms (worst %.2f), page of %d in the middle "
                "%.2f ms (worst %.2f); goal under 5 ms\n",
                conversation, newest, newestPage.best, newestPage.worst, middle, middlePage.best, middlePage.worst);
    store.close();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
