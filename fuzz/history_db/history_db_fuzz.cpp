// history.db as a whole file, as the client opens it: the store opens the
// file (bringing an earlier layout to the current one), runs its quick check
// and, where the file is damaged, moves it aside, carries over what can
// still be read and goes on in a fresh file. Whatever the file holds, the
// store then either is open and takes, finds and removes records, or says
// it could not open; it never crashes. A reader without a damage handler
// (the history manager) meets the same file first.
//
// The first byte picks what the rest is:
//   0  the file's bytes;
//   1  changes to a store of a few records: each three bytes are an offset
//      (two bytes, little-endian, counted from the end of the file's first
//      page and wrapped to the file) and the byte put there;
//   2  the same over a store of the first layout, which is migrated.
//
// Each input opens the file three times, and most inputs are files the store
// moves aside for a fresh one: the run works in memory wherever it can, so
// that it explores instead of waiting. Its files live in /dev/shm when that
// is there, and SQLite keeps its pages and small allocations in buffers of
// this program's own, instead of fresh, checked heap blocks for each page
// of each connection (SQLite itself is not instrumented; what it hands the
// store still comes from the checked heap).
#include "../fuzz_check.h"
#include "../run_folder.h"
#include "platform/history_store.h"
#include "platform/text.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t kFirstPage = 100; // the database header stays readable more often

// Before SQLite's first use in the process; a process that used it already
// keeps its own set-up.
void KeepSqliteMemoryAtHome()
{
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK)
        return;
    constexpr int kPageBytes = 4096; // the store's page size; larger pages come from the heap
    constexpr int kPages = 4096;
    const int slot = kPageBytes + header;
    // Left uninitialised: only the pages SQLite touches are ever mapped.
    static const std::unique_ptr<char[]> pages(new char[size_t(slot) * kPages]);
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, pages.get(), slot, kPages);
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 1200, 500);
}

#ifdef OVIK_FUZZ_MAX_LEN
// The fuzzing program only (not the corpus runner of the tests): freed
// blocks wait in a quarantine of 64 MiB, not 256, before they are used
// again, so a block used soon after it was freed is still caught, while the
// run no longer spends most of its time faulting in fresh memory for the
// blocks SQLite allocates on every open.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }
#endif

// The temporary folder in memory when the system has one.
fs::path WorkBase()
{
    std::error_code ignored;
    const fs::path shm = "/dev/shm";
    if (fs::is_directory(shm, ignored) && ::access(shm.c_str(), W_OK | X_OK) == 0)
        return shm;
    return fs::temp_directory_path();
}

void Clean(const fs::path& folder)
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        fs::remove_all(entry.path(), ignored);
}

// A store of a few records of every kind, closed, as bytes.
std::string MadeStore(const fs::path& file, bool firstLayout)
{
    {
        history store;
        Require(store.open(platform::UTF82W(file.string())));
        std::vector<his_feild_st> records = {
            MakeHistoryRecord(L"single", 1700000000, L"alice", L"bob", L"<font>hello &amp; bye</font>"),
            MakeHistoryRecord(L"single", 1700000100, L"bob", L"alice", L"你好"),
            MakeHistoryRecord(L"room", 1700000200, L"alice", L"room1", L"room text", 77),
            MakeHistoryRecord(L"multi", 1700000300, L"carol", L"alice;bob", L"group text", 77),
            MakeHistoryRecord(L"system", 1700000400, L"admin", L"alice", L"notice"),
        };
        Require(store.write_batch(records.data(), records.size()));
        store.close();
    }
    if (firstLayout) {
        sqlite3* db = nullptr;
        Require(sqlite3_open(file.string().c_str(), &db) == SQLITE_OK);
        Require(sqlite3_exec(db, "PRAGMA user_version = 1; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr,
                             nullptr) == SQLITE_OK);
        sqlite3_close(db);
    }
    for (const char* side : {"-wal", "-shm"})
        fs::remove(file.string() + side);
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fresh store's bytes of each kind, made once per run.
const std::string& Made(const fs::path& folder, bool firstLayout)
{
    static std::string stores[2];
    std::string& made = stores[firstLayout ? 1 : 0];
    if (made.empty())
        made = MadeStore(folder / (firstLayout ? "first.db" : "current.db"), firstLayout);
    return made;
}

void Write(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// What every caller does with an open store; nothing here may crash, and a
// record written to an open store is found again.
void Use(history& store, bool writer)
{
    his_feild_st all;
    const int before = store.count_query(all);
    if (history::query_handle query = store.open_query(all, 0)) {
        for (int i = 0; i < 64 && store.read_query(query); ++i) {
        }
        store.close_query(query);
    }
    his_feild_st keyword;
    keyword.content = L"hello";
    store.count_query(keyword);
    if (!writer)
        return;
    const his_feild_st record = MakeHistoryRecord(L"single", 1800000000, L"fuzz", L"peer", L"fuzzed record");
    if (store.write(record) && before >= 0) {
        his_feild_st mine;
        mine.type = L"single";
        mine.from = L"fuzz";
        Require(store.count_query(mine) >= 1);
    }
    his_feild_st span;
    span.string = L"DEL_TIMESPAN";
    span.time = 1700000050;
    span.ct = 1700000250;
    store.remove(span);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const bool memory = (KeepSqliteMemoryAtHome(), true);
    (void)memory;
    static const fs::path folder = fuzzsupport::RunFolder("history-db-fuzz", WorkBase());
    static const fs::path work = [] {
        fs::create_directories(folder / "made");
        fs::create_directories(folder / "store");
        return folder / "store";
    }();

    std::string bytes;
    const uint8_t mode = data[0] % 3;
    if (mode == 0) {
        bytes.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    } else {
        bytes = Made(folder / "made", mode == 2);
        const size_t span = bytes.size() > kFirstPage ? bytes.size() - kFirstPage : 1;
        for (size_t i = 1; i + 3 <= size; i += 3) {
            const size_t offset = kFirstPage + (size_t(data[i]) | size_t(data[i + 1]) << 8) % span;
            if (offset < bytes.size())
                bytes[offset] = char(data[i + 2]);
        }
    }
    const fs::path file = work / "history.db";
    Write(file, bytes);
    const std::wstring path = platform::UTF82W(file.string());

    {
        history reader;
        if (reader.open(path))
            Use(reader, false);
        reader.close();
    }
    {
        history store;
        int damages = 0;
        std::string aside;
        store.set_damage_handler([&](const std::string& where, const std::string&) {
            ++damages;
            aside = where;
        });
        if (store.open(path) || damages > 0) {
            store.finish_check();
            if (store.is_open())
                Use(store, true);
        }
        // Every damage found moved the file aside to a copy beside it.
        if (damages > 0 && !aside.empty())
            Require(fs::path(aside).parent_path() == work);
        store.close();
    }
    Clean(work);
    return 0;
}
