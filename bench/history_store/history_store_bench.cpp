// The chat-history store at a million records against a plain SQLite table
// holding the same rows (no index, searched by a table scan), both measured
// in the same run:
//  - writes one by one (one transaction each) and in bursts of 100 (offline
//    messages, a room's backlog), on top of the full store;
//  - keyword searches exactly as the history manager sends them (its four
//    search kinds, each with its default span of a month and with the whole
//    history): the count and the first page of 20, once warm and once with
//    the store's file dropped from the page cache and the store reopened.
//    The plain scan compares the same text the store searches (markup
//    removed); the two counts must agree;
//  - one conversation's page of 20, newest first and in the middle, with
//    the records spread over 1,000 conversations.
// Records span three years, mostly one-to-one, some in rooms, a few system
// notices, a few written out of time order. Bodies are mixed CJK and Latin
// text of 10 to 300 characters, some with pictures, in the markup the client
// writes, from a fixed seed. A warm figure is the median of five tries; the
// worst is printed beside it. HISTORY_BENCH_RECORDS sets the number of
// records (default 1,000,000).
#include "history/history_browser.h"
#include "platform/history_store.h"
#include "platform/text.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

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

constexpr int64_t kFirstTime = 1600000000;
constexpr int64_t kSpacing = 95; // a million records over three years

his_feild_st makeRecord(std::mt19937& rng, size_t i)
{
    his_feild_st r;
    const unsigned kind = rng() % 20;
    r.time = kFirstTime + static_cast<int64_t>(i) * kSpacing;
    if (rng() % 50 == 0) // delivered late: offline messages
        r.time -= static_cast<int64_t>(rng() % 86400);
    const std::wstring peer = L"user" + std::to_wstring(rng() % kConversations) + L"@example.org";
    if (kind < 14) {
        r.type = L"single";
        const bool sent = rng() % 2;
        r.from = sent ? L"me@example.org" : peer;
        r.to = sent ? peer : L"me@example.org";
    } else if (kind < 18) {
        r.type = L"multi";
        r.id = 1 + static_cast<int64_t>(rng() % 200); // the room
        r.from = peer;
        r.to = L"me@example.org";
    } else {
        r.type = L"system";
        r.from = L"admin@example.org";
        r.to = L"me@example.org";
    }
    r.content = body(rng, i);
    return r;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Median and worst of several tries, in milliseconds.
struct Timing {
    std::vector<double> all;
    double best = 1e300, worst = 0, median = 0;
    void add(double ms)
    {
        all.push_back(ms);
        best = std::min(best, ms);
        worst = std::max(worst, ms);
        std::vector<double> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        median = sorted[sorted.size() / 2];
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
                           "to_id TEXT, content TEXT, search_text TEXT)",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(m_db,
                           "INSERT INTO t(type, time, from_id, to_id, content, search_text) VALUES (?,?,?,?,?,?)", -1,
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
            sqlite3_bind_text(m_insert, 1, platform::W2UTF8(r.type).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(m_insert, 2, r.time);
            sqlite3_bind_text(m_insert, 3, platform::W2UTF8(r.from).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(m_insert, 4, platform::W2UTF8(r.to).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(m_insert, 5, platform::W2UTF8(r.content).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(m_insert, 6, platform::W2UTF8(SearchableText(r.content)).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(m_insert);
        }
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // The count of records passing the filter and the first 20 of them in
    // time order, by a scan that compares the text without markup (ASCII
    // case folded, as the store compares it).
    int search(const his_feild_st& filter)
    {
        std::string where = " WHERE instr(lower(search_text), lower(?1)) > 0";
        if (!filter.type.empty())
            where += " AND type = ?2";
        if (filter.time != 0)
            where += " AND time >= ?3";
        if (!filter.from.empty())
            where += " AND (from_id = ?4 OR to_id = ?4)";
        int hits = 0;
        for (const std::string& sql : {"SELECT count(*) FROM t" + where, "SELECT * FROM t" + where + " ORDER BY time, id LIMIT 20"}) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr);
            sqlite3_bind_text(s, 1, platform::W2UTF8(filter.content).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, platform::W2UTF8(filter.type).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(s, 3, filter.time);
            sqlite3_bind_text(s, 4, platform::W2UTF8(filter.from).c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(s) == SQLITE_ROW)
                if (hits == 0 && sql[7] == 'c')
                    hits = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
        }
        return hits;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
};

// Drops a file from the page cache (its dirty pages written first).
void dropFromCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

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
    if (!store.open(platform::UTF82W(dir + "/history.db"))) {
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

    // Keyword searches as the history manager sends them: its request for
    // a choice of the search window, then the count and the first page, as
    // its pager asks them.
    const int64_t now = records[count - 1].time + 60;
    const std::wstring contact = L"user42@example.org";
    const std::string storePath = dir + "/history.db";
    bool allEqual = true;
    double worstWarm = 0, worstCold = 0;
    std::string worstWarmWhat, worstColdWhat;
    std::printf("  searches as the history manager sends them (count and first page of 20; goal under 50 ms):\n");
    for (const wchar_t* keyword : {L"开会", L"e", L"的", L"紫罗兰计划"}) {
        for (const wchar_t* kind : kSearchKinds) {
            for (const wchar_t* range : {kSearchRanges[0], kSearchRanges[3]}) {
                bool roomMode = false;
                const his_feild_st filter = MakeSearchFilter(SearchChoice{kind, range, keyword}, contact, now, roomMode);
                int hits = 0, read = 0;
                const Timing warm = timed([&] { read = page(store, filter, 0, &hits); });
                // Cold: the file leaves the page cache and the store is
                // opened again, so neither cache holds a page of it.
                store.close();
                dropFromCache(storePath);
                if (!store.open(platform::UTF82W(storePath)))
                    return 1;
                auto coldStart = std::chrono::steady_clock::now();
                page(store, filter, 0);
                const double cold = msSince(coldStart);
                auto scanStart = std::chrono::steady_clock::now();
                const int scanHits = plain.search(filter);
                const double scanMs = msSince(scanStart);
                allEqual = allEqual && scanHits == hits;
                const std::string what = platform::W2UTF8(std::wstring(kind) + L" " + range + L" \"" + keyword + L"\"");
                std::printf("    %s: %.2f ms (worst %.2f), %.1f ms cold, %d hits, page of %d "
                            "(plain scan %.0f ms, %d hits%s)\n",
                            what.c_str(), warm.median, warm.worst, cold, hits, read, scanMs, scanHits,
                            scanHits == hits ? "" : ", DIFFERENT");
                if (warm.median > worstWarm) {
                    worstWarm = warm.median;
                    worstWarmWhat = what;
                }
                if (cold > worstCold) {
                    worstCold = cold;
                    worstColdWhat = what;
                }
            }
        }
    }
    std::printf("  search, slowest warm: %.2f ms (%s); slowest cold: %.1f ms (%s); goal under 50 ms; "
                "answers %s the plain scan's\n",
                worstWarm, worstWarmWhat.c_str(), worstCold, worstColdWhat.c_str(), allEqual ? "equal" : "DIFFER FROM");

    // One conversation's pages: the newest and one in the middle.
    his_feild_st peer;
    peer.type = L"single";
    peer.from = L"user42@example.org";
    int conversation = 0, newest = 0, middle = 0;
    const Timing newestPage = timed([&] { newest = page(store, peer, -1, &conversation); });
    const Timing middlePage = timed([&] { middle = page(store, peer, conversation / 2); });
    std::printf("  conversation of %d records: newest page of %d %.2f ms (worst %.2f), page of %d in the middle "
                "%.2f ms (worst %.2f); goal under 5 ms\n",
                conversation, newest, newestPage.median, newestPage.worst, middle, middlePage.median, middlePage.worst);
    store.close();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
