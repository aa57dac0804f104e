// The store's index catch-up as other writers, readers, a full disk, a
// close and a list of bad rows meet it. A file layer between SQLite and the
// disk (the default VFS wrapped) lets the tests fill the disk and hold the
// catch-up's reads, told from the store's other threads by its priority.
#include "platform/history_store.h"

#include "history_index_catch_up.h"
#include "history_layout.h"
#include "history_text_index.h"
#include "store_sql.h"
#include "platform/text.h"
#include "testsupport/mixed_text.h"
#include "testsupport/read_gate.h"
#include "testsupport/waits.h"
#include "testsupport/sqlite_file_layer.h"

#include <sqlite3.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace catchup_tests {

// A guard against a wait that never ends, not a measure.
constexpr auto kGuard = std::chrono::seconds(60);
constexpr int kGuardMs = 60000;

std::string storePath(const char* name)
{
    std::string path = std::string(std::getenv("OVIK_HOME")) + "/catchup-" + name + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
    std::replace(path.begin() + static_cast<std::ptrdiff_t>(std::strlen(std::getenv("OVIK_HOME"))), path.end(), '/',
                 '_');
    for (const char* suffix : {"", "-wal", "-shm", ".lock"})
        std::remove((path + suffix).c_str());
    return path;
}

// True on the thread of the store's index catch-up that reads, the only
// one it runs below the usual priority.
bool onCatchUpThread()
{
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())) >
           ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
}

// The default file layer with a full disk and a gate on the catch-up's
// reads that the tests switch on and off.
class FileLayer : public testsupport::SqliteFileLayer {
public:
    static FileLayer& get()
    {
        static FileLayer* const layer = new FileLayer;
        return *layer;
    }

    // Every write fails as on a full disk while set.
    void setFull(bool full)
    {
        std::lock_guard lock(m_mutex);
        m_full = full;
        m_fullWriteLocks = 0;
    }
    // Waits until the catch-up took the write lock `count` times since
    // the disk filled (each a step's write that then fails); false when
    // the guard passed first.
    bool waitFullWriteLocks(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kGuard, [&] { return m_fullWriteLocks >= count; });
    }
    // Waits until `done` holds, asking again at each write that reached
    // the disk and each lock let go; false when the guard passed first.
    bool waitAfterWrites(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        {
            std::lock_guard lock(m_mutex);
            m_asker = std::this_thread::get_id(); // the asking's own reads are no news
        }
        for (;;) {
            uint64_t seen = 0;
            {
                std::lock_guard lock(m_mutex);
                seen = m_events;
            }
            if (done())
                return true;
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait_until(lock, deadline, [&] { return m_events != seen; })) {
                lock.unlock();
                return done();
            }
        }
    }

    // The disk fills as the `count`th write transaction from now ends.
    void fillAfter(int count)
    {
        std::lock_guard lock(m_mutex);
        m_fillAfter = count;
    }
    // The most bytes one write transaction wrote to the log since the
    // last call.
    int64_t takeLargestTransaction()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_largestTransaction, 0);
    }

    // The reads of the catch-up's reader in the store's file at `offset`
    // or past it come to the gate (the pages of a body written last).
    void gateFrom(sqlite3_int64 offset)
    {
        std::lock_guard lock(m_mutex);
        m_gateFrom = offset;
    }
    testsupport::ReadGate gate;

    // The nice values of the threads that read the file since the last call.
    std::vector<int> takeReadNices()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_readNices, {});
    }
    // Waits until a thread below `nice` (a higher nice value) has read the
    // file; false when the guard passed first.
    bool waitReadBelow(int nice)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kGuard, [&] {
            return std::any_of(m_readNices.begin(), m_readNices.end(), [&](int n) { return n > nice; });
        });
    }

private:
    FileLayer()
        : SqliteFileLayer("catchup-layer")
    {
    }

    void BeforeReadAt(bool wal, sqlite3_int64 offset, int /*amount*/) override
    {
        bool gated = false;
        {
            const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
            std::lock_guard lock(m_mutex);
            if (std::find(m_readNices.begin(), m_readNices.end(), nice) == m_readNices.end()) {
                m_readNices.push_back(nice);
                m_changed.notify_all();
            }
            gated = !wal && offset >= m_gateFrom;
        }
        if (gated && onCatchUpThread())
            gate.Hold();
    }

    bool FailWrite(bool wal, int amount) override
    {
        std::lock_guard lock(m_mutex);
        if (wal && m_inWrite)
            m_transactionBytes += amount;
        if (!m_full && std::this_thread::get_id() != m_asker)
            ++m_events;
        m_changed.notify_all();
        return m_full;
    }

    void ShmLocked(int offset, int flags) override
    {
        if (flags & SQLITE_SHM_UNLOCK) {
            // A transaction ended.
            std::lock_guard lock(m_mutex);
            if (offset == 0 && m_inWrite) {
                m_inWrite = false;
                m_largestTransaction = std::max(m_largestTransaction, m_transactionBytes);
                if (m_fillAfter > 0 && --m_fillAfter == 0) {
                    m_full = true;
                    m_fullWriteLocks = 0;
                }
            }
            if (std::this_thread::get_id() != m_asker)
                ++m_events;
            m_changed.notify_all();
            return;
        }
        // The WAL's write lock is its first lock slot; while the disk is
        // full only the catch-up writes.
        if (offset != 0 || flags != (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE))
            return;
        std::lock_guard lock(m_mutex);
        if (m_full)
            ++m_fullWriteLocks;
        m_inWrite = true;
        m_transactionBytes = 0;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_full = false;
    int m_fullWriteLocks = 0;
    int m_fillAfter = 0;             // write transactions until the disk fills; 0: never
    bool m_inWrite = false;          // the write lock is held
    int64_t m_transactionBytes = 0;  // written to the log in the transaction in hand
    int64_t m_largestTransaction = 0;
    uint64_t m_events = 0; // writes that reached the disk, locks let go
    std::thread::id m_asker;   // of waitAfterWrites()
    std::vector<int> m_readNices;
    sqlite3_int64 m_gateFrom = std::numeric_limits<sqlite3_int64>::max();
};

his_feild_st keyword(const std::wstring& text)
{
    his_feild_st filter;
    filter.content = text;
    return filter;
}

// A store holding `body` from carol in a record of its own that a writer
// left out of the indexes and did not add before it ended, as a killed
// client leaves it: the record and its row in the list, nothing indexed.
void leaveOut(const std::string& path, const std::wstring& body, int64_t time)
{
    {
        history store;
        store.set_index_catch_up(false); // of the records left out before
        ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    }
    const std::string text = platform::W2UTF8(body);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO records(type, time, from_id, to_id, content, skey) "
                                 "VALUES ('single', ?1, 'carol', 'me', ?2, (?1 << 20) + 7)",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(stmt, 1, time);
    sqlite3_bind_text(stmt, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    const std::string listed = "INSERT INTO index_pending(id, bytes) VALUES (" +
                               std::to_string(sqlite3_last_insert_rowid(db)) + ", " +
                               std::to_string(text.size()) + ")";
    EXPECT_EQ(sqlite3_exec(db, listed.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

} // namespace catchup_tests

using namespace catchup_tests;

// Whatever the list of records left out holds, the catch-up drains it,
// adds each record to the indexes at most once and leaves both indexes
// sound: a row's size is never trusted (nor added up), a row naming no
// record goes, and a record the indexes hold already is not added again.
TEST(HistoryCatchUpList, AnyRowsAreDrainedAndEachRecordIsIndexedAtMostOnce)
{
    // Each row: the SQL that damages the list of a store holding carol's
    // indexed record "红宝石Ruby1" (identity 1) and a record left out,
    // "蓝宝石Sapphire2" (identity 2).
    const struct {
        const char* name;
        const char* sql;
    } rows[] = {
        {"nothing more", ""},
        {"a row for a record already indexed", "INSERT INTO index_pending(id, bytes) VALUES (1, 100)"},
        {"the largest size, twice",
         "UPDATE index_pending SET bytes = 9223372036854775807; "
         "INSERT INTO index_pending(id, bytes) VALUES (1, 9223372036854775807)"},
        {"a negative size", "INSERT INTO index_pending(id, bytes) VALUES (1, -9223372036854775807)"},
        {"a size of text", "INSERT INTO index_pending(id, bytes) VALUES (1, 'many'); "
                           "UPDATE index_pending SET bytes = x'00ff' WHERE id = 2"},
        {"no size", "INSERT INTO index_pending(id, bytes) VALUES (1, 0)"},
        {"identities no record has", "INSERT INTO index_pending(id, bytes) VALUES (77, 10), (-5, 10), (1000000, 3)"},
        // The next record written takes that identity and is indexed as
        // it is written.
        {"the identity of the next record", "INSERT INTO index_pending(id, bytes) VALUES (3, 5)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = storePath("rows");
        {
            history store;
            ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
            ASSERT_TRUE(store.write(MakeHistoryRecord(L"single", 1000, L"carol", L"me", L"<body>红宝石Ruby1</body>")));
        }
        leaveOut(path, L"<body>蓝宝石Sapphire2</body>", 1001);
        ASSERT_EQ(RunStoreSql(path, row.sql), "");
        history store;
        ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
        ASSERT_TRUE(store.write(MakeHistoryRecord(L"single", 1002, L"carol", L"me", L"<body>绿宝石Emerald3</body>")));
        EXPECT_TRUE(store.wait_indexed(kGuardMs)) << "the list was not drained";
        EXPECT_FALSE(store.index_pending());
        for (const wchar_t* word : {L"红宝石Ruby1", L"蓝宝石Sapphire2", L"绿宝石Emerald3", L"宝石", L"Ruby1"})
            EXPECT_EQ(store.count_query(keyword(word)), std::wstring(word) == L"宝石" ? 3 : 1)
                << platform::W2UTF8(word);
        store.close();
        EXPECT_EQ(IndexesFault(path), "");
    }
}

// A full disk fails every step for as long as it lasts; the catch-up backs
// off and goes on by itself once the disk has room again, with no call of
// the store's to start it.
TEST(HistoryCatchUpFailures, AFullDiskIsWaitedOutAndTheRecordIsIndexedOnceItHasRoom)
{
    FileLayer& layer = FileLayer::get();
    const std::string path = storePath("full");
    // A short body: each try costs the catch-up's thread little.
    leaveOut(path, L"<body>琥珀Amber9</body>", 2000);
    history store;
    layer.setFull(true);
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    // More failed steps in a row than a catch-up that gives up would take.
    const bool failedOften = layer.waitFullWriteLocks(25);
    layer.setFull(false);
    ASSERT_TRUE(failedOften) << "the catch-up stopped trying while the disk was full";
    EXPECT_TRUE(layer.waitAfterWrites([&] { return !store.index_pending(); }))
        << "the catch-up did not go on once the disk had room";
    EXPECT_EQ(store.count_query(keyword(L"琥珀Amber9")), 1);
    store.close();
    EXPECT_EQ(IndexesFault(path), "");
}

// The closes that told their catch-up to stop, seen through the hook the
// catch-up offers tests (SetIndexCatchUpStopSeen).
class CloseStops {
public:
    static CloseStops& get()
    {
        static CloseStops* const stops = new CloseStops;
        return *stops;
    }
    static void seen()
    {
        CloseStops& stops = get();
        std::lock_guard lock(stops.m_mutex);
        ++stops.m_count;
        stops.m_changed.notify_all();
    }
    uint64_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    // True once more than `count` closes told their catch-up to stop;
    // false when the bound passed first.
    bool waitPast(uint64_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, testsupport::kSafetyWait, [&] { return m_count > count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_count = 0;
};

// A close does not wait for the catch-up to read a large body to its end.
// The reader is held at its first read in the second half of the file (the
// pages of the body, written last): the event that it is inside the body.
// It stays held until the close has told it to stop; from then on its
// reads are let through one at a time until the close returns: at most the
// rest of the piece it reads and the next, far fewer than the rest of the
// body. What it left is indexed after the next open, by the wait that
// takes the steps over.
TEST(HistoryCatchUpClose, ACloseInterruptsTheReadOfALargeBody)
{
    FileLayer& layer = FileLayer::get();
    const std::string path = storePath("close");
    constexpr size_t kBodyBytes = size_t(16) << 20;
    leaveOut(path, testsupport::MixedTextBody(kBodyBytes, L"翡翠Jade5"), 3000);
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    ASSERT_GT(file.st_size, sqlite3_int64(kBodyBytes));
    const sqlite3_int64 half = file.st_size / 2;
    // The pages the reader reads at a time, at 4 KiB a page.
    constexpr uint64_t kPiecePages = uint64_t(historyfile::kBodyPiece) / 4096;

    history store;
    layer.gateFrom(half);
    layer.gate.Shut();
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    const bool inBody = layer.gate.WaitHeld();
    const uint64_t stopsBefore = CloseStops::get().count();
    SetIndexCatchUpStopSeen(&CloseStops::seen);
    std::atomic<bool> closed{false};
    auto closing = std::async(std::launch::async, [&] {
        store.close();
        closed = true;
        layer.gate.Poke();
    });
    // No read passes before the close has told the reader to stop, however
    // late the closing thread runs: every read counted comes after it.
    const bool told = CloseStops::get().waitPast(stopsBefore);
    uint64_t readsAfterStop = 0;
    while (told && layer.gate.PassOne([&] { return closed.load(); }))
        ++readsAfterStop;
    layer.gateFrom(std::numeric_limits<sqlite3_int64>::max());
    layer.gate.Open();
    closing.wait();
    SetIndexCatchUpStopSeen(nullptr);
    ASSERT_TRUE(inBody) << "the catch-up never read the body";
    ASSERT_TRUE(told) << "the close never told the catch-up to stop";
    EXPECT_LE(readsAfterStop, 2 * kPiecePages)
        << "the close waited for the body's read: " << uint64_t(file.st_size - half) / 4096 << " pages were left";

    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    ASSERT_TRUE(store.wait_indexed(kGuardMs));
    EXPECT_EQ(store.count_query(keyword(L"翡翠Jade5")), 1);
}

// The making of a body's index text, told to give up, gives up having
// looked at no more than a piece of the body, whatever its size and form:
// the body here is readable only in its first MiB (the rest of its room
// is no memory to read), so a step that copies, mends or looks through
// the whole of it before asking ends the child with a fault.
TEST(HistoryCatchUpClose, TheMakingOfATextGivesUpWithinAPieceOfTheBody)
{
    const struct {
        const char* name;
        std::string head; // the body's start, then 'x' up to the readable end
    } bodies[] = {
        {"plain text", "翡翠Jade5 "},
        {"a tag never ended", "<body a=\""},
        {"a section never ended", "<![CDATA[翡翠"},
        {"a bad sequence", "\xE3\x81<body>"},
        {"a rich body", "<body>&lt;OvikRichEditFormat&gt;&lt;Object type=&quot;0&quot;&gt;"},
    };
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    constexpr size_t kReadable = size_t(1) << 20, kBody = size_t(64) << 20;
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.name);
        EXPECT_EXIT(
            {
                void* room = ::mmap(nullptr, kBody, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (room == MAP_FAILED)
                    std::_Exit(2);
                char* bytes = static_cast<char*>(room);
                std::memset(bytes, 'x', kReadable);
                std::memcpy(bytes, body.head.data(), body.head.size());
                ::mprotect(bytes + (kReadable + page - 1) / page * page, kBody - kReadable, PROT_NONE);
                const std::atomic<bool> closing{true};
                historyfile::GiveUpCheck check(&closing);
                std::string out;
                try {
                    historyfile::appendIndexText("single", "carol", "me", std::string_view(bytes, kBody), out,
                                                 check);
                } catch (const historyfile::TextGivenUp&) {
                    std::_Exit(0);
                }
                std::_Exit(3);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The catch-up reads bodies ten steps of nice below the thread that opened
// the store, whatever that thread's own priority: a client started with
// `nice` still reads its backlog below its own threads (down to the lowest
// priority there is).
TEST(HistoryCatchUpPriority, TheReaderRunsTenStepsBelowItsOpenerWhateverItsPriority)
{
    FileLayer& layer = FileLayer::get();
    for (const int lowered : {0, 5, 12}) {
        SCOPED_TRACE(lowered);
        const std::string path = storePath(("nice" + std::to_string(lowered)).c_str());
        leaveOut(path, testsupport::MixedTextBody(size_t(64) << 10, L"琉璃Glaze4"), 5000);
        int opener = 0;
        std::vector<int> nices;
        bool read = false;
        // A thread of its own: a thread's priority, once lowered, stays so.
        std::thread([&] {
            const auto self = static_cast<id_t>(::gettid());
            ::setpriority(PRIO_PROCESS, self, ::getpriority(PRIO_PROCESS, self) + lowered);
            opener = ::getpriority(PRIO_PROCESS, self);
            if (opener >= 19)
                return; // nothing is below it
            layer.takeReadNices();
            history store;
            ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
            // The catch-up's first read is the event: nothing here waits for
            // a thread of low priority to be given the time for its work.
            read = layer.waitReadBelow(opener);
            nices = layer.takeReadNices();
            store.close();
        }).join();
        if (opener >= 19)
            continue;
        ASSERT_TRUE(read) << "the catch-up read nothing below its opener";
        ASSERT_FALSE(nices.empty());
        EXPECT_EQ(*std::max_element(nices.begin(), nices.end()), std::min(opener + 10, 19))
            << "the opener ran at nice " << opener;
    }
}

// A trickle of writes from another store object of the process (each
// stops the catch-up's step in hand) never keeps a large body out of the
// indexes: the step is let to end after a few such stops. The steps are
// done here by the wait, at this thread's priority.
TEST(HistoryCatchUpWriters, ALargeBodyIsIndexedWhileWritesKeepComing)
{
    const std::string path = storePath("trickle");
    leaveOut(path, testsupport::MixedTextBody(size_t(1) << 20, L"珊瑚Coral8"), 4000);
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    std::atomic<bool> indexed{false};
    std::atomic<int> written{0}, failed{0};
    std::thread writer([&] {
        history other;
        if (!other.open(platform::UTF82W(path))) {
            ++failed;
            return;
        }
        for (int64_t time = 5000; !indexed.load(); ++time) {
            if (!other.write(MakeHistoryRecord(L"single", time, L"dave", L"me", L"<body>又一条</body>")))
                ++failed;
            ++written;
        }
    });
    const bool done = store.wait_indexed(kGuardMs);
    indexed = true;
    writer.join();
    EXPECT_TRUE(done) << "the large body stayed out of the indexes while writes kept coming";
    EXPECT_GT(written.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(store.count_query(keyword(L"珊瑚Coral8")), 1);
}

// Another process indexing a large body never makes a third process's
// open or write fail: opens of a file as it should be take no write lock,
// and a write that meets the lock waits again rather than being dropped.
TEST(HistoryCatchUpProcesses, OpensAndWritesOfOtherProcessesBesideALargeBodysIndexAllSucceed)
{
    const std::string path = storePath("processes");
    {
        history store;
        ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    }
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    auto indexedYet = [&] {
        pollfd p{done[0], POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    };
    auto spawn = [&](const std::function<int()>& work) {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(work());
        return pid;
    };
    // The indexer: writes a large body and adds it to the indexes.
    const pid_t indexer = spawn([&] {
        history store;
        if (!store.open(platform::UTF82W(path)))
            return 10;
        const bool ok = store.write(MakeHistoryRecord(L"single", 6000, L"carol", L"me",
                                                      testsupport::MixedTextBody(size_t(16) << 20, L"玛瑙Agate6"))) &&
                        store.wait_indexed(5 * kGuardMs);
        const char byte = 1;
        return ::write(done[1], &byte, 1) == 1 && ok ? 0 : 11;
    });
    // Short chats, one after another, until the body is indexed.
    const pid_t chatter = spawn([&] {
        history store;
        store.set_index_catch_up(false);
        if (!store.open(platform::UTF82W(path)))
            return 20;
        int64_t time = 7000;
        do {
            if (!store.write(MakeHistoryRecord(L"single", time++, L"dave", L"me", L"<body>短消息</body>")))
                return 21;
        } while (!indexedYet());
        return 0;
    });
    // Opens and a look at the conversation, until the body is indexed.
    const pid_t opener = spawn([&] {
        do {
            history store;
            store.set_index_catch_up(false);
            if (!store.open(platform::UTF82W(path)))
                return 30;
            his_feild_st conversation;
            conversation.type = L"single";
            conversation.from = L"dave";
            store.count_query(conversation);
        } while (!indexedYet());
        return 0;
    });
    for (const auto& [pid, name] : {std::pair{indexer, "the indexer"}, std::pair{chatter, "the chats' writer"},
                                    std::pair{opener, "the opener"}}) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " failed: " << status;
    }
    ::close(done[0]);
    ::close(done[1]);
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(path)));
    EXPECT_EQ(store.count_query(keyword(L"玛瑙Agate6")), 1);
}

namespace catchup_tests {

// Opens the store and ends its catch-up after its first pieces are
// committed, as a close or a kill ends it: the disk is full from the fifth
// write on until the store is closed.
void endAfterFirstPieces(FileLayer& layer, const std::string& path)
{
    layer.fillAfter(4);
    history store;
    const bool opened = store.open(platform::UTF82W(path));
    const std::string error = store.last_error();
    const bool failed = opened && layer.waitFullWriteLocks(1);
    store.close();
    layer.setFull(false);
    ASSERT_TRUE(opened) << error;
    ASSERT_TRUE(failed) << "the catch-up did not meet the full disk";
}

// The texts of the pieces the indexes hold of the record of `key`, in the
// order they were written.
std::vector<std::string> pieceTexts(const std::string& path, int64_t key)
{
    std::vector<std::string> texts;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT text FROM index_parts WHERE skey = ? ORDER BY part", -1, &stmt, nullptr) ==
            SQLITE_OK) {
        sqlite3_bind_int64(stmt, 1, key);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                               static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return texts;
}

int64_t keyOf(int64_t time) { return (time << 20) + 7; } // as leaveOut() gives it

// The records a search pages through, by sender.
std::vector<std::wstring> pageOf(history& store, const his_feild_st& filter)
{
    std::vector<std::wstring> senders;
    const history::query_handle query = store.open_query(filter, 0);
    while (const his_feild_st* record = query ? store.read_query(query) : nullptr)
        senders.push_back(record->from);
    store.close_query(query);
    return senders;
}

std::wstring cycled(const std::wstring& letters, size_t length)
{
    std::wstring out;
    for (size_t i = 0; i < length; ++i)
        out += letters[i % letters.size()];
    return out;
}

} // namespace catchup_tests

// A body far larger than one write transaction should hold goes into the
// indexes in pieces, each committed on its own (counted here in the bytes
// one transaction writes to the log), taken up again after a close where
// the last committed piece ended. The pieces overlap by the longest
// keyword less one character, so a keyword across a cut or inside an
// overlap is found, counted and paged once, with or without a time span;
// the record's removal takes every piece out of both indexes.
TEST(HistoryCatchUpPieces, AHugeBodyGoesInBoundedPiecesAndAKeywordAcrossACutIsFoundOnce)
{
    FileLayer& layer = FileLayer::get();
    const std::string path = storePath("pieces");
    // Where the cuts fall in a text of this length: found from a body of
    // the same length whose text is one letter over and over.
    constexpr size_t kTextBytes = (size_t(5) << 20) / 4;
    const std::wstring filler = L"<body>" + std::wstring(kTextBytes, L'x') + L"</body>";
    leaveOut(path, filler, 9000);
    {
        history store;
        ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
        ASSERT_TRUE(store.wait_indexed(kGuardMs));
    }
    const std::vector<std::string> cuts = pieceTexts(path, keyOf(9000));
    ASSERT_GE(cuts.size(), 4u) << "the body was not indexed in pieces";
    const size_t head = cuts[0].find('\x1f') + 1;
    const std::string text = SearchableTextUtf8(platform::W2UTF8(filler));
    const size_t lead = text.find('x'); // where the body's letters start in the text
    // The end of piece n in the text, and the start of the next.
    auto end = [&](size_t n) {
        size_t at = 0;
        for (size_t i = 0; i < n; ++i)
            at += cuts[i].size() - head - (kMaxHistoryKeyword - 1);
        return at + cuts[n].size() - head;
    };
    ASSERT_EQ(cuts[0].substr(head), text.substr(0, cuts[0].size() - head));
    ASSERT_EQ(cuts[1].substr(head), text.substr(end(0) - (kMaxHistoryKeyword - 1), cuts[1].size() - head));

    // The same length, with keywords placed about the cuts.
    const std::wstring across = L"Straddle7kq";
    const std::wstring inOverlap = L"Overlap5mzq";
    const std::wstring lastInPiece = cycled(L"abcdefghijklmnopqrstuvwyz", kMaxHistoryKeyword);
    const std::wstring firstOfNext = cycled(L"zywvutsrqponmlkjihgfedcba", kMaxHistoryKeyword);
    std::wstring body = filler;
    auto place = [&](const std::wstring& word, size_t at) { body.replace(6 + at - lead, word.size(), word); };
    place(across, end(0) - 5);                               // across the first cut
    place(inOverlap, end(0) - 500);                          // in both of the first two pieces
    place(lastInPiece, end(1) - kMaxHistoryKeyword);         // the last keyword the second piece holds whole
    place(firstOfNext, end(2) - (kMaxHistoryKeyword - 1));   // one past the third's end: in the fourth only
    leaveOut(path, body, 9100);
    // A body as users send it, several pieces long.
    leaveOut(path, testsupport::MixedTextBody(size_t(6) << 20, L"月光石Moonstone3"), 9200);

    layer.takeLargestTransaction();
    ASSERT_NO_FATAL_FAILURE(endAfterFirstPieces(layer, path));
    const size_t before = pieceTexts(path, keyOf(9100)).size();
    ASSERT_GE(before, 1u) << "no piece was committed before the catch-up ended";
    ASSERT_LT(before, cuts.size());

    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    ASSERT_TRUE(store.wait_indexed(kGuardMs));
    // A piece of the mixed text is about 4 MiB of log; the 6 MiB body
    // whole would be about a hundred.
    EXPECT_LT(layer.takeLargestTransaction(), int64_t(16) << 20) << "one transaction held too much of a body";
    EXPECT_EQ(pieceTexts(path, keyOf(9100)).size(), cuts.size()) << "a restart wrote pieces again or left some out";
    EXPECT_GT(pieceTexts(path, keyOf(9200)).size(), 4u);

    for (const std::wstring* word : {&across, &inOverlap, &lastInPiece, &firstOfNext}) {
        SCOPED_TRACE(platform::W2UTF8(word->substr(0, 12)));
        his_feild_st filter = keyword(*word);
        EXPECT_EQ(store.count_query(filter), 1);
        EXPECT_EQ(pageOf(store, filter), std::vector<std::wstring>{L"carol"});
        // A time span that holds the record, and one that does not.
        filter.time = 9050;
        filter.ct = 9150;
        EXPECT_EQ(store.count_query(filter), 1);
        EXPECT_EQ(pageOf(store, filter), std::vector<std::wstring>{L"carol"});
        filter.time = 9150;
        filter.ct = 0;
        EXPECT_EQ(store.count_query(filter), 0);
        // With the sender, and with a kind the index marks.
        filter = keyword(*word);
        filter.from = L"carol";
        filter.type = L"single";
        EXPECT_EQ(store.count_query(filter), 1);
        EXPECT_EQ(pageOf(store, filter), std::vector<std::wstring>{L"carol"});
    }
    // Found in each of the three records, once each, and paged after the
    // records of the offset.
    EXPECT_EQ(store.count_query(keyword(L"xxxx")), 2);
    EXPECT_EQ(store.count_query(keyword(L"月光石Moonstone3")), 1);
    const history::query_handle second = store.open_query(keyword(L"xxx"), 1);
    ASSERT_NE(second, 0);
    const his_feild_st* record = store.read_query(second);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->time, 9100);
    EXPECT_EQ(store.read_query(second), nullptr);
    store.close_query(second);

    his_feild_st carol;
    carol.from = L"carol";
    EXPECT_EQ(store.remove(carol), 3) << store.last_error();
    store.close();
    EXPECT_EQ(IndexesFault(path), "");
    for (int64_t time : {9000, 9100, 9200})
        EXPECT_TRUE(pieceTexts(path, keyOf(time)).empty()) << time;
}

// A record removed while only some of its pieces are in the indexes takes
// those out of both; the rest is never added.
TEST(HistoryCatchUpPieces, ARecordRemovedHalfIndexedLeavesBothIndexesSound)
{
    FileLayer& layer = FileLayer::get();
    const std::string path = storePath("removed");
    leaveOut(path, testsupport::MixedTextBody(size_t(4) << 20, L"黑曜石Obsidian4"), 9300);
    ASSERT_NO_FATAL_FAILURE(endAfterFirstPieces(layer, path));
    ASSERT_GE(pieceTexts(path, keyOf(9300)).size(), 1u) << "no piece was committed before the catch-up ended";
    {
        history store;
        store.set_index_catch_up(false);
        ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
        EXPECT_TRUE(store.index_pending());
        his_feild_st carol;
        carol.from = L"carol";
        EXPECT_EQ(store.remove(carol), 1);
        EXPECT_FALSE(store.index_pending());
    }
    EXPECT_TRUE(pieceTexts(path, keyOf(9300)).empty());
    EXPECT_EQ(IndexesFault(path), "");
    history store;
    ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
    EXPECT_TRUE(store.wait_indexed(kGuardMs));
    EXPECT_EQ(store.count_query(keyword(L"黑曜石Obsidian4")), 0);
    EXPECT_EQ(store.count_query(keyword(L"meeting")), 0);
}

namespace catchup_tests {

std::atomic<int> g_keyWalks{0};
void countKeyWalk() { g_keyWalks.fetch_add(1); }

} // namespace catchup_tests

// A record whose key lies outside its second's span (a second that
// overflowed, keys given anew to an older file) is found by a map of such
// keys made in one walk of the key index, not by a walk per record: the
// catch-up of many such records, over more than one step, walks the index
// once, and records in their span never walk it. Every record is then
// found under its own key.
TEST(HistoryCatchUpKeys, KeysOutsideTheirSecondAreMappedInOneWalkForAllTheirRecords)
{
    constexpr int kRecords = 1500; // more than one step's records
    const struct {
        const char* name;
        int outsideEvery; // every n-th record has its key outside its second; 0: none
        int walks;
    } cases[] = {
        {"every key in its second", 0, 0},
        {"every key outside its second", 1, 1},
        {"every third key outside its second", 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = storePath("keys");
        {
            history store;
            store.set_index_catch_up(false);
            ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
        }
        std::string sql = "BEGIN;";
        for (int i = 0; i < kRecords; ++i) {
            const int64_t time = 5000 + i;
            const bool outside = c.outsideEvery > 0 && i % c.outsideEvery == 0;
            // Outside: a key in a second far after every record's.
            const int64_t key = historyfile::firstKey(outside ? time + 1000000 : time) + 3;
            sql += "INSERT INTO records(id, type, time, from_id, to_id, content, skey) VALUES (" +
                   std::to_string(i + 1) + ", 'single', " + std::to_string(time) + ", 'carol', 'me', " +
                   "'<body>石榴石Garnet n" + std::to_string(i) + "x</body>', " + std::to_string(key) +
                   "); INSERT INTO index_pending(id, bytes) VALUES (" + std::to_string(i + 1) + ", 40);";
        }
        ASSERT_EQ(RunStoreSql(path, sql + "COMMIT;"), "");

        g_keyWalks = 0;
        SetIndexCatchUpKeysWalked(&countKeyWalk);
        {
            history store;
            ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
            EXPECT_TRUE(store.wait_indexed(kGuardMs)) << "the list was not drained";
            EXPECT_EQ(store.count_query(keyword(L"石榴石Garnet")), kRecords);
            for (int i : {0, 1, 2, kRecords / 2, kRecords - 1})
                EXPECT_EQ(store.count_query(keyword(L"n" + std::to_wstring(i) + L"x")), 1) << i;
        }
        SetIndexCatchUpKeysWalked(nullptr);
        EXPECT_EQ(g_keyWalks.load(), c.walks);
        EXPECT_EQ(IndexesFault(path), "");
    }
}

// A body with a bad byte is judged and mended once on its way to the index:
// making its text counts hardly more characters than making the text of the
// same body with a good byte in that place (mending it twice counted each
// of its characters once more).
TEST(HistoryCatchUpText, ABodyWithABadByteIsMendedInOnePass)
{
    const std::string text = platform::W2UTF8(testsupport::MixedTextBody(size_t(1) << 20, L"尖晶石Spinel5"));
    auto handled = [](const std::string& body) {
        historyfile::GiveUpCheck check(nullptr);
        const std::string made = historyfile::searchableTextUtf8(body, check);
        EXPECT_FALSE(made.empty());
        return check.handledTotal();
    };
    for (size_t at : {size_t(6), text.size() / 2, text.size() + 6}) {
        SCOPED_TRACE(at);
        std::string good = "<body>" + text + "</body>", bad = good;
        good.insert(at, "a");
        bad.insert(at, "\xff");
        const size_t once = handled(good), mended = handled(bad);
        EXPECT_GE(mended, once);
        EXPECT_LT(mended - once, good.size() / 4) << "the body was gone through more than once";
    }
}
