// The chat-history store at a million records: how fast records are written,
// how long a keyword search and a conversation page take, against a plain
// SQLite table holding the same rows and searched by a table scan.
#include "ratio_reporter.h"

#include "platform/history_store.h"
#include "platform/text.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kBatch = 5000;

size_t recordCount()
{
    const char* n = std::getenv("HISTORY_BENCH_RECORDS");
    return n ? std::strtoul(n, nullptr, 10) : 1000000;
}

const wchar_t* const kWords[] = {L"下午", L"开会", L"报告", L"项目", L"客户", L"需求", L"测试", L"发布",
                                 L"周末", L"加班", L"午饭", L"合同", L"邮件", L"文档", L"方案", L"预算",
                                 L"hello", L"thanks", L"review", L"deploy", L"budget", L"lunch", L"ok", L"meeting"};

std::wstring body(std::mt19937& rng, size_t i)
{
    std::wstring text;
    int words = 4 + static_cast<int>(rng() % 12);
    for (int w = 0; w < words; ++w) {
        text += kWords[rng() % std::size(kWords)];
        text += L' ';
    }
    // One record in 100000 carries the word the search looks for.
    if (i % 100000 == 4242)
        text += L"紫罗兰计划";
    return L"<body height=\"-12\" facename=\"宋体\" color=\"0\">" + text + L"</body>";
}

his_feild_st makeRecord(std::mt19937& rng, size_t i)
{
    his_feild_st r;
    r.type = L"single";
    r.time = 1700000000 + static_cast<int64_t>(i);
    r.from = L"user" + std::to_wstring(rng() % 200);
    r.to = L"user" + std::to_wstring(rng() % 200);
    r.content = body(rng, i);
    return r;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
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
    const std::string storePath = dir + "/history.db";
    const std::string plainPath = dir + "/plain.db";

    // Both sides get the same rows.
    std::mt19937 rng(7);
    std::vector<his_feild_st> records;
    records.reserve(count);
    for (size_t i = 0; i < count; ++i)
        records.push_back(makeRecord(rng, i));

    history store;
    if (!store.open(corvan::UTF82W(storePath))) {
        std::fprintf(stderr, "cannot open the store: %s\n", store.last_error().c_str());
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; i += kBatch)
        store.write_batch(records.data() + i, std::min(kBatch, count - i));
    double writeMs = msSince(start);

    sqlite3* plain = nullptr;
    sqlite3_open(plainPath.c_str(), &plain);
    sqlite3_exec(plain, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                        "CREATE TABLE t(id INTEGER PRIMARY KEY, type TEXT, time INTEGER, from_id TEXT, to_id TEXT, content TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(plain, "INSERT INTO t(type, time, from_id, to_id, content) VALUES (?,?,?,?,?)", -1, &insert,
                       nullptr);
    start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; i += kBatch) {
        sqlite3_exec(plain, "BEGIN", nullptr, nullptr, nullptr);
        for (size_t k = i; k < std::min(count, i + kBatch); ++k) {
            const his_feild_st& r = records[k];
            sqlite3_reset(insert);
            sqlite3_bind_text(insert, 1, "single", -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 2, r.time);
            sqlite3_bind_text(insert, 3, corvan::W2UTF8(r.from).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, corvan::W2UTF8(r.to).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, corvan::W2UTF8(r.content).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
        }
        sqlite3_exec(plain, "COMMIT", nullptr, nullptr, nullptr);
    }
    double plainWriteMs = msSince(start);
    sqlite3_finalize(insert);

    // Keyword search: count the matches, then read the first page of them.
    his_feild_st search;
    search.content = L"紫罗兰计划";
    start = std::chrono::steady_clock::now();
    int hits = store.count_query(search);
    auto handle = store.open_query(search, 0);
    int read = 0;
    while (read < 20 && store.read_query(handle))
        ++read;
    store.close_query(handle);
    double searchMs = msSince(start);

    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(plain, "SELECT COUNT(*) FROM t WHERE instr(content, ?) > 0", -1, &scan, nullptr);
    sqlite3_bind_text(scan, 1, "紫罗兰计划", -1, SQLITE_STATIC);
    start = std::chrono::steady_clock::now();
    sqlite3_step(scan);
    int scanHits = sqlite3_column_int(scan, 0);
    double scanMs = msSince(start);
    sqlite3_finalize(scan);

    // One page of a conversation in the middle of the history.
    his_feild_st peer;
    peer.type = L"single";
    peer.from = L"user42";
    start = std::chrono::steady_clock::now();
    int total = store.count_query(peer);
    handle = store.open_query(peer, total / 2);
    int page = 0;
    while (page < 20 && store.read_query(handle))
        ++page;
    store.close_query(handle);
    double pageMs = msSince(start);
    sqlite3_close(plain);

    std::printf("history store, %zu records\n", count);
    std::printf("  write: %.0f records/s (plain table: %.0f records/s; goal 50000)\n", count / (writeMs / 1000),
                count / (plainWriteMs / 1000));
    std::printf("  keyword search: %.1f ms for %d hits (plain table scan: %.1f ms for %d; goal under 50 ms)\n",
                searchMs, hits, scanMs, scanHits);
    std::printf("  conversation page of %d from %d records: %.1f ms\n", page, total, pageMs);
    std::printf("history store/plain scan search time ratio: %.3f\n", searchMs / scanMs);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
