#include "history_index_catch_up.h"

#include "history_layout.h"
#include "history_text_index.h"
#include "platform/history_store.h"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace historyfile;

namespace {

// Called by a close once it told its catch-up to stop; a test's only.
std::atomic<void (*)()> g_stopSeen{nullptr};
// Called after each whole walk of the key index that maps keys out of their
// second's span; a test's only.
std::atomic<void (*)()> g_keysWalked{nullptr};

// The writes of this process that take a store's write lock (records
// written or removed): while one is on its way, the index catch-up of every
// store of the process stops the step it is in (given back whole) and
// starts no other, so a writer waits for none of its work. The writer waits
// for the step's end here rather than in SQLite's busy wait, whose time-out
// would fail the write when the catch-up's thread, of low priority, is slow
// to get the processor on a busy machine.
class WriterTurns {
public:
    static WriterTurns& get()
    {
        // Never destroyed: a store closed at exit may still ask for it.
        static WriterTurns* const turns = new WriterTurns;
        return *turns;
    }
    void enter()
    {
        std::unique_lock lock(m_mutex);
        ++m_writers;
        for (std::atomic<bool>* stop : m_stops)
            if (std::find(m_firm.begin(), m_firm.end(), stop) == m_firm.end())
                stop->store(true, std::memory_order_relaxed);
        // The step in hand stops within a few thousand characters of its
        // text, or at the end of its current statement; a step that never
        // ends is not waited for past the time a call waits for the lock.
        m_idle.wait_for(lock, std::chrono::seconds(30), [this] { return m_inStep.empty(); });
    }
    void leave()
    {
        std::lock_guard lock(m_mutex);
        if (--m_writers == 0)
            m_idle.notify_all();
    }
    void add(std::atomic<bool>* stop)
    {
        std::lock_guard lock(m_mutex);
        m_stops.push_back(stop);
    }
    void remove(std::atomic<bool>* stop)
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_stops, stop);
        std::erase(m_inStep, stop);
        std::erase(m_firm, stop);
    }
    // The step begun by awaitTurn() has ended (committed or rolled back).
    void stepEnded(std::atomic<bool>* stop)
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_inStep, stop);
        std::erase(m_firm, stop);
        m_idle.notify_all();
    }
    // Stops the step in hand for good (its catch-up is closing): set under
    // the same lock under which awaitTurn() looks at `quit` and clears it.
    void halt(std::atomic<bool>* stop)
    {
        std::lock_guard lock(m_mutex);
        stop->store(true, std::memory_order_relaxed);
        m_idle.notify_all();
    }
    // Waits until no writer is on its way (or `quit` says so), then clears
    // `stop` for the step about to start; false when `quit` ended the wait.
    // A `firm` step is not stopped by writers: they wait for its end.
    template <typename Quit>
    bool awaitTurn(std::atomic<bool>* stop, Quit quit, bool firm)
    {
        std::unique_lock lock(m_mutex);
        // The last writer's leave() or the catch-up's halt() ends the wait.
        m_idle.wait(lock, [&] { return m_writers == 0 || quit(); });
        if (quit())
            return false;
        stop->store(false, std::memory_order_relaxed);
        m_inStep.push_back(stop);
        if (firm)
            m_firm.push_back(stop);
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_writers = 0;
    std::vector<std::atomic<bool>*> m_stops;
    std::vector<std::atomic<bool>*> m_inStep; // catch-ups in a step
    std::vector<std::atomic<bool>*> m_firm;   // of those, the ones writers wait for
};

} // namespace

WriterTurn::WriterTurn() { WriterTurns::get().enter(); }
WriterTurn::~WriterTurn() { WriterTurns::get().leave(); }

class PieceIndexBuild::Run {
public:
    explicit Run(const std::string& path)
    {
        m_thread = std::thread([this, path] { run(path); });
    }
    ~Run()
    {
        m_giveUp = true;
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            if (m_db)
                sqlite3_interrupt(m_db);
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

private:
    static constexpr int kStepRecords = 1000;
    static constexpr auto kLeastPause = std::chrono::milliseconds(100);
    static constexpr int kMaxFailures = 20;

    enum class Step { More, Done, Failed, Damaged };

    void run(const std::string& path)
    {
        sqlite3* db = nullptr;
        struct stat opened {};
        bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  ::stat(path.c_str(), &opened) == 0 && RegisterHistoryTextIndex(db, nullptr, &m_giveUp);
        {
            std::lock_guard lock(m_mutex);
            m_db = db;
            if (m_stopped && db)
                sqlite3_interrupt(db);
        }
        const int lockFd = ok ? ::open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC) : -1;
        if (ok && lockFd >= 0) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
            int failures = 0;
            while (!stopped()) {
                Step step = Step::Failed;
                const auto started = std::chrono::steady_clock::now();
                // A replacement of a damaged file holds the lock alone; the
                // step then waits for the next turn.
                if (::flock(lockFd, LOCK_SH | LOCK_NB) == 0) {
                    struct stat now {};
                    if (::stat(path.c_str(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
                        ::flock(lockFd, LOCK_UN);
                        break;
                    }
                    step = once(db);
                    ::flock(lockFd, LOCK_UN);
                }
                if (step == Step::Done || step == Step::Damaged ||
                    (step == Step::Failed && ++failures >= kMaxFailures))
                    break;
                if (step == Step::More)
                    failures = 0;
                const auto pause = std::max<std::chrono::steady_clock::duration>(
                    kLeastPause, std::chrono::steady_clock::now() - started);
                std::unique_lock lock(m_mutex);
                m_wake.wait_for(lock, pause, [this] { return m_stopped; });
            }
        }
        if (lockFd >= 0)
            ::close(lockFd);
        {
            std::lock_guard lock(m_mutex);
            m_db = nullptr;
        }
        sqlite3_close(db);
    }

    bool stopped()
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }

    // Adds the next records up to pieces_top, at most kStepRecords of them.
    static Step once(sqlite3* db)
    {
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return isDamage(sqlite3_errcode(db)) ? Step::Damaged : Step::Failed;
        auto value = [db](const char* sql, int64_t bound, int64_t& out) {
            sqlite3_stmt* stmt = nullptr;
            bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK;
            if (ok && sqlite3_bind_parameter_count(stmt) > 0)
                sqlite3_bind_int64(stmt, 1, bound);
            ok = ok && sqlite3_step(stmt) == SQLITE_ROW;
            if (ok)
                out = sqlite3_column_type(stmt, 0) == SQLITE_NULL ? -1 : sqlite3_column_int64(stmt, 0);
            sqlite3_finalize(stmt);
            return ok;
        };
        int64_t done = 0, top = 0, last = -1;
        bool ok = value("SELECT value FROM store_state WHERE name = 'pieces_done'", 0, done) &&
                  value("SELECT value FROM store_state WHERE name = 'pieces_top'", 0, top);
        if (ok && done >= top) {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            return Step::Done;
        }
        // The identity of the step's last record; identities may have gaps.
        ok = ok && value(("SELECT max(id) FROM (SELECT id FROM records WHERE id > ?1 AND id <= " +
                          std::to_string(top) + " ORDER BY id LIMIT " + std::to_string(kStepRecords) + ")")
                             .c_str(),
                         done, last);
        const int64_t reached = last < 0 ? top : last;
        sqlite3_stmt* stmt = nullptr;
        // One statement for the step, in key order: the index writes the
        // step's entries as one segment.
        ok = ok && sqlite3_prepare_v2(db,
                                      "INSERT INTO records_pieces(rowid, search_text) SELECT skey, search_text "
                                      "FROM records_indexed WHERE skey IN (SELECT skey FROM records "
                                      "WHERE id > ?1 AND id <= ?2) ORDER BY skey",
                                      -1, &stmt, nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_bind_int64(stmt, 1, done);
            sqlite3_bind_int64(stmt, 2, reached);
            ok = sqlite3_step(stmt) == SQLITE_DONE;
        }
        sqlite3_finalize(stmt);
        stmt = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "UPDATE store_state SET value = ?1 WHERE name = 'pieces_done'", -1, &stmt,
                                      nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_bind_int64(stmt, 1, reached);
            ok = sqlite3_step(stmt) == SQLITE_DONE;
        }
        sqlite3_finalize(stmt);
        if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            // The failure's code stays for the caller; the rollback's would hide it.
            const int code = sqlite3_errcode(db);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return isDamage(code) ? Step::Damaged : Step::Failed;
        }
        return reached >= top ? Step::Done : Step::More;
    }

    std::thread m_thread;
    std::mutex m_mutex; // guards m_db and m_stopped
    std::condition_variable m_wake;
    sqlite3* m_db = nullptr;
    bool m_stopped = false;
    std::atomic<bool> m_giveUp{false}; // the step's texts stop being made: the build is closing
};

PieceIndexBuild::PieceIndexBuild(const std::string& path)
    : m_run(std::make_unique<Run>(path))
{
}
PieceIndexBuild::~PieceIndexBuild() = default;

class IndexCatchUp::Run {
public:
    explicit Run(const std::string& path)
        : m_path(path)
    {
        WriterTurns::get().add(&m_stop);
        m_thread = std::thread([this] { run(); });
    }
    ~Run()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_closing = true;
        m_readStop = true;
        WriterTurns::get().halt(&m_stop);
        {
            // A read of a page or a statement in hand ends at once.
            std::lock_guard lock(m_dbMutex);
            if (m_db)
                sqlite3_interrupt(m_db);
        }
        m_wake.notify_all();
        if (void (*const stopped)() = g_stopSeen.load(std::memory_order_acquire))
            stopped();
        if (m_thread.joinable())
            m_thread.join();
        WriterTurns::get().remove(&m_stop);
        if (m_lockFd >= 0)
            ::close(m_lockFd);
        std::lock_guard lock(m_dbMutex);
        sqlite3_close(m_db);
        m_db = nullptr;
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // More records were left out: look at the list again.
    void wake()
    {
        {
            std::lock_guard lock(m_mutex);
            m_more = true;
            m_caughtUp = false;
        }
        m_wake.notify_all();
    }

    // Does the catch-up's steps on the calling thread, at its priority,
    // until the list is found empty, the catch-up cannot go on (the file
    // was set aside or is damaged) or `quiet` passes without a step that
    // added something; true when the list was found empty. A failed step
    // is tried again after the pause the catch-up's thread would take.
    bool catchUpHere(std::chrono::milliseconds quiet)
    {
        // While a caller does the steps, the thread's read in hand, at low
        // priority, gives its step back within a piece of a body, and the
        // thread starts no other: the caller never waits for a thread that
        // a busy machine gives little time.
        {
            std::lock_guard lock(m_mutex);
            ++m_callers;
        }
        m_readStop = true;
        struct Leave {
            Run& run;
            ~Leave()
            {
                {
                    std::lock_guard lock(run.m_mutex);
                    if (--run.m_callers == 0)
                        run.m_readStop = run.m_closing.load();
                }
                run.m_wake.notify_all();
            }
        } leave{*this};
        auto deadline = std::chrono::steady_clock::now() + quiet;
        for (;;) {
            std::unique_lock stepLock(m_stepMutex, std::defer_lock);
            // The step the thread is in gives way first.
            while (!stepLock.try_lock_for(std::chrono::milliseconds(50)))
                if (std::chrono::steady_clock::now() >= deadline)
                    return false;
            // The caller's own reads go to their end.
            m_readStop = m_closing.load();
            const Step step = stepOnce(false);
            m_readStop = true;
            stepLock.unlock();
            if (step == Step::Done)
                return true;
            if (step == Step::More)
                deadline = std::chrono::steady_clock::now() + quiet;
            if (step == Step::Ended || std::chrono::steady_clock::now() >= deadline)
                return false;
            if (step == Step::Failed) {
                std::unique_lock lock(m_mutex);
                m_wake.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + pause()),
                                  [this] { return m_quit; });
            }
        }
    }

private:
    static constexpr int64_t kStepBytes = int64_t(4) << 20;
    // A write transaction adds at most this much searchable text to the
    // indexes (0.1-0.3 s on a busy machine): a larger text goes in pieces,
    // which overlap by the longest keyword less one.
    static constexpr size_t kPieceBytes = size_t(256) << 10;
    static constexpr size_t kPieceOverlap = kMaxHistoryKeyword - 1;
    static constexpr int kStepRecords = 1000;
    // The most keys outside their second's span one walk maps (a few MiB).
    static constexpr size_t kMaxKeys = size_t(1) << 16;
    // After each step: longer than the longest sleep of SQLite's busy wait,
    // so a writer of another process waiting gets the file.
    static constexpr auto kPause = std::chrono::milliseconds(100);
    // The longest pause after failed steps: a record left out while the
    // disk was full is indexed within seconds of its having room again.
    static constexpr auto kLongestPause = std::chrono::seconds(10);
    static constexpr int kQuickFailures = 30;
    // Writers of this process stop a step this many times in a row; the
    // next one they wait for.
    static constexpr int kMaxYields = 3;
    // How far below its starter's priority the reader runs (in nice steps).
    static constexpr int kReaderNice = 10;

    enum class Step { More, Done, Yielded, Failed, Damaged, Ended };

    bool quit()
    {
        std::lock_guard lock(m_mutex);
        return m_quit;
    }

    // The pause after a failed step: the usual one for the first
    // kQuickFailures in a row (a lock held a while elsewhere), then doubled
    // with each failure up to kLongestPause (a full disk).
    std::chrono::milliseconds pause() const
    {
        const int doublings = std::clamp(m_failures - kQuickFailures, 0, 8);
        return std::min<std::chrono::milliseconds>(kPause * (1 << doublings), kLongestPause);
    }

    void run()
    {
        while (!quit()) {
            {
                // A caller doing the steps has them to itself.
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_quit || m_callers == 0; });
                if (m_quit)
                    break;
            }
            Step step = Step::Ended;
            {
                std::lock_guard stepLock(m_stepMutex);
                step = stepOnce(true);
            }
            if (step == Step::Ended)
                break;
            std::unique_lock lock(m_mutex);
            if (step == Step::Done && !m_more) {
                // Nothing left: sleep until more is left out.
                m_wake.wait(lock, [this] { return m_quit || m_more; });
            } else if (step == Step::Failed) {
                m_wake.wait_for(lock, pause(), [this] { return m_quit; });
            } else if (step != Step::Yielded && step != Step::Done) {
                m_wake.wait_for(lock, kPause, [this] { return m_quit; });
            }
        }
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_wake.notify_all();
    }

    // Opens the catch-up's connection and the lock file; false when they
    // cannot be had (tried again at the next step).
    bool connect()
    {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  ::stat(m_path.c_str(), &m_opened) == 0 && RegisterHistoryTextIndex(db, &m_stop, &m_closing);
        const int lockFd = ok ? ::open((m_path + ".lock").c_str(), O_RDWR | O_CLOEXEC) : -1;
        if (!ok || lockFd < 0) {
            sqlite3_close(db);
            return false;
        }
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
        // Between the statements of a step's write, the same stop as in
        // the tokenizer; in a walk of the key index, the read's stop; a
        // close stops its reading too.
        sqlite3_progress_handler(
            db, 1000,
            [](void* self) {
                auto& me = *static_cast<Run*>(self);
                return (me.m_writing && me.m_stop.load()) || (me.m_walking && me.m_readStop.load()) ||
                               me.m_closing.load()
                           ? 1
                           : 0;
            },
            this);
        m_lockFd = lockFd;
        std::lock_guard lock(m_dbMutex);
        m_db = db;
        if (m_closing.load())
            sqlite3_interrupt(db);
        return true;
    }

    // Reads the step's records and makes their texts; in the background
    // on a thread ten steps of nice below the thread that started it (so
    // below the threads that read, store and show messages, whatever the
    // priority the process was started with), joined here. The write that
    // follows holds the store's write lock, which others wait for: it runs
    // at the catch-up's own priority, so a busy machine does not stretch
    // the time the lock is held.
    Step readStep(bool background)
    {
        if (!background)
            return read(m_db);
        Step step = Step::Failed;
        std::thread reader([&] {
            const auto self = static_cast<id_t>(::gettid());
            errno = 0;
            const int inherited = ::getpriority(PRIO_PROCESS, self);
            if (errno == 0)
                ::setpriority(PRIO_PROCESS, self, std::min(inherited + kReaderNice, 19));
            step = read(m_db);
        });
        reader.join();
        return step;
    }

    // One step: the next records' texts read (unless a step that gave way
    // or failed left them), then written; `background` on the catch-up's
    // thread. Called with m_stepMutex held.
    Step stepOnce(bool background)
    {
        if (m_over || m_closing.load())
            return Step::Ended;
        if (!m_db && !connect()) {
            ++m_failures;
            return Step::Failed;
        }
        bool moved = false;
        // Holds the lock file shared, as every call does; false when it
        // cannot be had now or the file is no longer the one opened.
        auto locked = [&] {
            if (::flock(m_lockFd, LOCK_SH | LOCK_NB) != 0)
                return false;
            struct stat now {};
            moved = ::stat(m_path.c_str(), &now) != 0 || now.st_dev != m_opened.st_dev ||
                    now.st_ino != m_opened.st_ino;
            if (moved)
                ::flock(m_lockFd, LOCK_UN);
            return !moved;
        };
        Step step = Step::More;
        if (m_entries.empty() && m_stale.empty()) {
            {
                std::lock_guard lock(m_mutex);
                m_more = false;
            }
            step = Step::Failed;
            if (locked()) {
                step = readStep(background);
                ::flock(m_lockFd, LOCK_UN);
            }
            if (step == Step::Done) {
                std::lock_guard lock(m_mutex);
                if (!m_more)
                    m_caughtUp = true;
                m_wake.notify_all();
            }
        }
        if ((!m_entries.empty() || !m_stale.empty()) && !moved && step != Step::Failed) {
            if (!WriterTurns::get().awaitTurn(&m_stop, [this] { return quit(); }, m_yields >= kMaxYields))
                return Step::Ended;
            step = Step::Failed;
            if (locked()) {
                m_writing = true;
                step = write(m_db);
                m_writing = false;
                ::flock(m_lockFd, LOCK_UN);
            }
            WriterTurns::get().stepEnded(&m_stop);
            m_yields = step == Step::Yielded ? m_yields + 1 : 0;
            // A write drops the entries it committed; a failed one keeps its
            // texts for the next try, each written only while its row still
            // names the same record.
        }
        if (m_closing.load() && step != Step::Done && step != Step::More)
            return Step::Ended;
        if (moved || step == Step::Damaged) {
            m_over = true;
            return Step::Ended;
        }
        if (step == Step::Failed)
            ++m_failures;
        else if (step == Step::More || step == Step::Done)
            m_failures = 0;
        return step;
    }

    // A record's index entry as records_indexed gives it.
    struct Entry {
        int64_t id, key;
        std::string text;
    };

    // Reads the next rows of the list: those naming no record (at most
    // kStepRecords), and the records of the others, at most kStepBytes of
    // bodies (at least one record) and kStepRecords, with their index
    // texts, in key order. A read takes no write lock: making the
    // searchable text of megabytes holds no writer up.
    Step read(sqlite3* db)
    {
        m_entries.clear();
        m_stale.clear();
        if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return ended(db);
        int64_t bytes = 0;
        sqlite3_stmt* stmt = nullptr;
        // Only columns stored before the body are read here: one after it
        // (skey) is reached through every page of the body, at once and
        // without a chance to stop. The key is found in its index (keyOf).
        sqlite3_stmt* key = nullptr;
        sqlite3_stmt* placed = nullptr;
        bool ok = sqlite3_prepare_v2(db,
                                     "SELECT p.id, r.id IS NOT NULL, r.time, r.type, r.from_id, r.to_id "
                                     "FROM index_pending p LEFT JOIN records r ON r.id = p.id ORDER BY p.id",
                                     -1, &stmt, nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v2(db,
                                     "SELECT skey FROM records INDEXED BY records_skey "
                                     "WHERE skey BETWEEN ?2 AND ?3 AND id = ?1",
                                     -1, &key, nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v2(db, "SELECT 1 FROM records INDEXED BY records_skey WHERE skey = ?1 AND id = ?2",
                                     -1, &placed, nullptr) == SQLITE_OK;
        int rc = SQLITE_DONE;
        std::string body;
        while (ok && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const int64_t id = sqlite3_column_int64(stmt, 0);
            if (sqlite3_column_int(stmt, 1) == 0) {
                if (m_stale.size() < size_t(kStepRecords))
                    m_stale.push_back(id);
                continue;
            }
            sqlite3_blob* blob = nullptr;
            int64_t size = 0;
            if (sqlite3_blob_open(db, "main", "records", "content", id, 0, &blob) == SQLITE_OK)
                size = sqlite3_blob_bytes(blob);
            sqlite3_blob_close(blob);
            if (!m_entries.empty() && (bytes + size > kStepBytes || m_entries.size() >= size_t(kStepRecords)))
                break;
            // A piece of the body at a time; the close, or a caller taking the
            // steps over, stops it within one.
            if (historyfile::readBody(db, id, body, &m_readStop) != SQLITE_OK) {
                ok = false;
                break;
            }
            Entry entry{id, 0, {}};
            if (!keyOf(db, key, placed, id, sqlite3_column_int64(stmt, 2), entry.key)) {
                ok = false;
                break;
            }
            GiveUpCheck check(&m_readStop);
            try {
                appendIndexText(columnUtf8(stmt, 3), columnUtf8(stmt, 4), columnUtf8(stmt, 5), body, entry.text,
                                check);
            } catch (const TextGivenUp&) {
                ok = false;
                break;
            }
            m_entries.push_back(std::move(entry));
            bytes += size;
        }
        ok = ok && (rc == SQLITE_ROW || rc == SQLITE_DONE);
        sqlite3_finalize(stmt);
        sqlite3_finalize(key);
        sqlite3_finalize(placed);
        std::string().swap(body);
        // A read stopped for a caller that does the steps gives its step back.
        const Step step = ok ? Step::Done : m_readStop.load() && !m_closing.load() ? Step::Yielded : ended(db);
        sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
        if (!ok) {
            m_entries.clear();
            m_stale.clear();
            return step;
        }
        std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
        return m_entries.empty() && m_stale.empty() ? Step::Done : Step::More;
    }

    // The key of the record `id` written at `time`, in `key`; false when it
    // cannot be had (the read then fails, or gives way when told to stop).
    // It is looked up among the keys of the record's second (`inSpan`),
    // where the writer puts it; a key outside that span (a second that
    // overflowed, keys given anew to an older file) is taken from m_keys,
    // checked in the index (`placed`) since the file may have changed since
    // the map was made. Only a record the map does not hold makes it anew,
    // from this record on: one walk of the key index serves up to kMaxKeys
    // such records, not one walk each.
    bool keyOf(sqlite3* db, sqlite3_stmt* inSpan, sqlite3_stmt* placed, int64_t id, int64_t time, int64_t& key)
    {
        sqlite3_reset(inSpan);
        sqlite3_bind_int64(inSpan, 1, id);
        sqlite3_bind_int64(inSpan, 2, firstKey(time));
        sqlite3_bind_int64(inSpan, 3, lastKey(time));
        int rc = sqlite3_step(inSpan);
        if (rc == SQLITE_ROW)
            key = sqlite3_column_int64(inSpan, 0);
        sqlite3_reset(inSpan);
        if (rc != SQLITE_DONE)
            return rc == SQLITE_ROW;
        for (bool mapped = false;; mapped = true) {
            if (const auto at = m_keys.find(id); at != m_keys.end()) {
                sqlite3_reset(placed);
                sqlite3_bind_int64(placed, 1, at->second);
                sqlite3_bind_int64(placed, 2, id);
                rc = sqlite3_step(placed);
                sqlite3_reset(placed);
                if (rc == SQLITE_ROW) {
                    key = at->second;
                    return true;
                }
                if (rc != SQLITE_DONE)
                    return false;
                m_keys.erase(at);
            }
            if (mapped || !mapKeys(db, id))
                return false;
        }
    }

    // Makes m_keys anew in one walk of the key index: the keys outside
    // their second's span of the listed records from identity `from` on,
    // the kMaxKeys lowest identities of them (the list is read in identity
    // order). The walk is the index's alone (identity and key), each row
    // it keeps joined to the list and to the record's time, stored before
    // its body; a close, or a caller taking the steps over, stops it
    // (through the progress handler) and the map is left empty.
    bool mapKeys(sqlite3* db, int64_t from)
    {
        m_keys.clear();
        sqlite3_stmt* walk = nullptr;
        // CROSS JOIN keeps the index's walk outermost: the list and the
        // record are looked up by identity for each of its rows.
        if (sqlite3_prepare_v2(db,
                               "SELECT k.id, k.skey, r.time FROM records AS k INDEXED BY records_skey "
                               "CROSS JOIN index_pending AS p ON p.id = k.id "
                               "CROSS JOIN records AS r ON r.id = k.id WHERE k.id >= ?1",
                               -1, &walk, nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_int64(walk, 1, from);
        m_walking = true;
        int rc = SQLITE_DONE;
        while ((rc = sqlite3_step(walk)) == SQLITE_ROW) {
            const int64_t id = sqlite3_column_int64(walk, 0);
            const int64_t key = sqlite3_column_int64(walk, 1);
            const int64_t time = sqlite3_column_int64(walk, 2);
            if (key >= firstKey(time) && key <= lastKey(time))
                continue;
            if (m_keys.size() >= kMaxKeys) {
                const auto last = std::prev(m_keys.end());
                if (id >= last->first)
                    continue;
                m_keys.erase(last);
            }
            m_keys.emplace(id, key);
        }
        m_walking = false;
        sqlite3_finalize(walk);
        if (rc != SQLITE_DONE) {
            m_keys.clear();
            return false;
        }
        if (void (*const walked)() = g_keysWalked.load(std::memory_order_acquire))
            walked();
        return true;
    }

    // The query of the first term an index of pieces of `shortest` up to
    // some characters gives of a document: a party's, or else the first
    // piece of its text; empty when it gives none (nothing for an index to
    // hold twice).
    static std::string firstTerm(const std::string& text, size_t shortest)
    {
        if (text.empty())
            return {};
        const char mark = text[0] >= kSingle && text[0] <= kOtherKind ? text[0] : char(kOtherKind);
        size_t at = 1;
        for (char end : {'\x1e', '\x1f'}) {
            const size_t stop = std::min(text.find(end, at), text.size());
            if (stop > at)
                return quotedTerm(kParty, text.substr(at, stop - at));
            at = std::min(stop + 1, text.size());
        }
        size_t past = at;
        for (size_t n = 0; n < shortest; ++n) {
            if (past >= text.size())
                return {};
            past = std::min(text.size(), past + utf8Length(static_cast<unsigned char>(text[past])));
        }
        std::string piece = text.substr(at, past - at);
        for (char& c : piece) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            else if (c == '\0')
                c = '\xff';
        }
        return quotedTerm(mark, piece);
    }

    // True when the index (of pieces from `shortest` characters) holds the
    // record of that key already; false when it does not or cannot say.
    static bool holds(sqlite3_stmt* probe, const Entry& e, size_t shortest, bool& ok)
    {
        const std::string term = firstTerm(e.text, shortest);
        if (term.empty())
            return false;
        sqlite3_reset(probe);
        sqlite3_bind_text(probe, 1, term.data(), static_cast<int>(term.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(probe, 2, e.key);
        const int rc = sqlite3_step(probe);
        ok = ok && (rc == SQLITE_ROW || rc == SQLITE_DONE);
        sqlite3_reset(probe);
        return rc == SQLITE_ROW;
    }

    // Where the text of a document of `text` starts: past its kind's mark
    // and parties, which every piece of it repeats.
    static size_t textStart(const std::string& text)
    {
        const size_t end = text.find('\x1f');
        return end == std::string::npos ? std::min<size_t>(1, text.size()) : end + 1;
    }

    // True when the entry's text is indexed in pieces.
    static bool isSplit(const Entry& e) { return e.text.size() - textStart(e.text) > kPieceBytes; }

    // The bytes [start, end) of the entry's text that its piece `n` holds:
    // about kPieceBytes, cut between characters, each piece beginning
    // kPieceOverlap characters before the end of the one before, so that
    // every keyword (at most that many and one characters) stands whole in
    // some piece. The cuts depend on the text alone: a catch-up that starts
    // again finds them where the last one did. False past the last piece.
    static bool pieceAt(const std::string& text, int64_t n, size_t& start, size_t& end)
    {
        start = textStart(text);
        for (int64_t i = 0;; ++i) {
            end = std::min(start + kPieceBytes, text.size());
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
                --end;
            if (i == n)
                return true;
            if (end == text.size())
                return false;
            size_t next = end;
            for (size_t c = 0; c < kPieceOverlap && next > start + 1; ++c) {
                --next;
                while (next > start + 1 && (static_cast<unsigned char>(text[next]) & 0xc0) == 0x80)
                    --next;
            }
            start = next;
        }
    }

    // Adds the entries read to the indexes and takes them off the list, in
    // one transaction, passing over those no longer listed for the same
    // record (removed, or added by another process meanwhile) and leaving
    // out of an index what it holds already; rows naming no record go.
    // Each index gets them in key order, one row at a time, as the writer
    // gives its own: one segment. The piece index takes only those its
    // build does not add (a file made before it; none when its state is
    // missing, as for the writer). An entry whose text is larger than a
    // piece (and is not left to that build) is written a piece at a time,
    // one transaction each, with the piece's row of index_parts, so the
    // write lock is held for one piece whatever the body's size; the last
    // piece takes the record off the list. The entries written are dropped.
    Step write(sqlite3* db)
    {
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return ended(db);
        sqlite3_stmt* listed = nullptr;
        sqlite3_stmt* text = nullptr;
        sqlite3_stmt* pieces = nullptr;
        sqlite3_stmt* done = nullptr;
        sqlite3_stmt* top = nullptr;
        sqlite3_stmt* stale = nullptr;
        sqlite3_stmt* inText = nullptr;
        sqlite3_stmt* inPieces = nullptr;
        sqlite3_stmt* parts = nullptr;
        sqlite3_stmt* part = nullptr;
        bool ok =
            sqlite3_prepare_v2(db,
                               "SELECT 1 FROM index_pending WHERE id = ?1 AND EXISTS "
                               "(SELECT 1 FROM records INDEXED BY records_skey WHERE skey = ?2 AND id = ?1)",
                               -1, &listed, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "INSERT INTO records_text(rowid, search_text) VALUES (?, ?)", -1, &text,
                               nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "INSERT INTO records_pieces(rowid, search_text) VALUES (?, ?)", -1, &pieces,
                               nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "DELETE FROM index_pending WHERE id = ?", -1, &done, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT value FROM store_state WHERE name = 'pieces_top'", -1, &top, nullptr) ==
                SQLITE_OK &&
            sqlite3_prepare_v2(db,
                               "DELETE FROM index_pending WHERE id = ?1 AND NOT EXISTS "
                               "(SELECT 1 FROM records WHERE id = ?1)",
                               -1, &stale, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT 1 FROM records_text WHERE records_text MATCH ?1 AND rowid = ?2", -1,
                               &inText, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT 1 FROM records_pieces WHERE records_pieces MATCH ?1 AND rowid = ?2", -1,
                               &inPieces, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db,
                               "SELECT count(*), (SELECT coalesce(max(part) + 1, ?2) FROM index_parts) "
                               "FROM index_parts WHERE skey = ?1",
                               -1, &parts, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "INSERT INTO index_parts(part, skey, text) VALUES (?, ?, ?)", -1, &part,
                               nullptr) == SQLITE_OK;
        int64_t piecesTop = std::numeric_limits<int64_t>::max();
        if (ok && sqlite3_step(top) == SQLITE_ROW && sqlite3_column_type(top, 0) == SQLITE_INTEGER)
            piecesTop = sqlite3_column_int64(top, 0);
        auto add = [&](sqlite3_stmt* index, int64_t rowid, const char* data, size_t size) {
            sqlite3_reset(index);
            sqlite3_bind_int64(index, 1, rowid);
            sqlite3_bind_text(index, 2, data, static_cast<int>(size), SQLITE_STATIC);
            ok = ok && sqlite3_step(index) == SQLITE_DONE;
            sqlite3_reset(index);
        };
        auto isListed = [&](const Entry& e) {
            sqlite3_reset(listed);
            sqlite3_bind_int64(listed, 1, e.id);
            sqlite3_bind_int64(listed, 2, e.key);
            const int rc = sqlite3_step(listed);
            ok = ok && (rc == SQLITE_ROW || rc == SQLITE_DONE);
            sqlite3_reset(listed);
            return rc == SQLITE_ROW;
        };
        auto takeOff = [&](int64_t id) {
            sqlite3_reset(done);
            sqlite3_bind_int64(done, 1, id);
            ok = ok && sqlite3_step(done) == SQLITE_DONE;
            sqlite3_reset(done);
        };
        auto split = [&](const Entry& e) { return e.id > piecesTop && isSplit(e); };
        // How many entries this transaction settles.
        size_t settled = 0;
        std::string piece;
        if (ok && !m_entries.empty() && split(m_entries.front())) {
            // The next piece of a record, unless it is no longer listed or
            // the text index holds it whole already.
            const Entry& e = m_entries.front();
            if (isListed(e) && ok) {
                sqlite3_bind_int64(parts, 1, e.key);
                sqlite3_bind_int64(parts, 2, kFirstPart);
                ok = sqlite3_step(parts) == SQLITE_ROW;
                const int64_t written = ok ? sqlite3_column_int64(parts, 0) : 0;
                const int64_t rowid = ok ? std::max<int64_t>(sqlite3_column_int64(parts, 1), kFirstPart) : 0;
                size_t start = 0, end = 0;
                const bool whole = written == 0 && holds(inText, e, 1, ok);
                if (ok && !whole && pieceAt(e.text, written, start, end)) {
                    const size_t head = textStart(e.text);
                    piece.assign(e.text, 0, head);
                    piece.append(e.text, start, end - start);
                    add(text, rowid, piece.data(), piece.size());
                    add(pieces, rowid, piece.data(), piece.size());
                    sqlite3_reset(part);
                    sqlite3_bind_int64(part, 1, rowid);
                    sqlite3_bind_int64(part, 2, e.key);
                    sqlite3_bind_text(part, 3, piece.data(), static_cast<int>(piece.size()), SQLITE_STATIC);
                    ok = ok && sqlite3_step(part) == SQLITE_DONE;
                    if (end == e.text.size())
                        takeOff(e.id);
                    else
                        settled = std::numeric_limits<size_t>::max(); // more pieces to come
                } else if (ok) {
                    takeOff(e.id);
                }
            }
            if (settled == 0)
                settled = 1;
        } else {
            // Each entry up to the next one written in pieces that is
            // still listed, and which indexes lack it.
            struct Still {
                const Entry* entry;
                bool text, pieces;
            };
            std::vector<Still> still;
            size_t bytes = 0;
            for (const Entry& e : m_entries) {
                if (!ok || split(e) || (settled > 0 && bytes + e.text.size() > kPieceBytes))
                    break;
                ++settled;
                bytes += e.text.size();
                if (!isListed(e))
                    continue;
                // The text index's pieces start at one character in every
                // layout; the piece index's at three.
                const bool needsText = !holds(inText, e, 1, ok);
                const bool needsPieces = e.id > piecesTop && !holds(inPieces, e, kGram, ok);
                still.push_back(Still{&e, needsText, needsPieces});
            }
            for (sqlite3_stmt* index : {text, pieces})
                for (const Still& s : still)
                    if (ok && (index == text ? s.text : s.pieces))
                        add(index, s.entry->key, s.entry->text.data(), s.entry->text.size());
            for (const Still& s : still)
                takeOff(s.entry->id);
        }
        for (int64_t id : m_stale) {
            if (!ok)
                break;
            sqlite3_reset(stale);
            sqlite3_bind_int64(stale, 1, id);
            ok = sqlite3_step(stale) == SQLITE_DONE;
        }
        for (sqlite3_stmt* s : {listed, text, pieces, done, top, stale, inText, inPieces, parts, part})
            sqlite3_finalize(s);
        if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            const Step step = ended(db);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return step;
        }
        m_stale.clear();
        if (settled != std::numeric_limits<size_t>::max())
            m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(settled));
        return Step::More;
    }

    // What a failed step means: it gave way to a writer, met damage, or failed.
    Step ended(sqlite3* db)
    {
        const int code = sqlite3_errcode(db) & 0xff;
        if (isDamage(code))
            return Step::Damaged;
        return m_stop.load() && !m_closing.load() ? Step::Yielded : Step::Failed;
    }

    const std::string m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};    // the step in hand gives way
    std::atomic<bool> m_closing{false}; // whatever the catch-up does stops
    // The read in hand stops: the catch-up closes, or a caller does the steps.
    std::atomic<bool> m_readStop{false};
    std::mutex m_dbMutex;               // guards m_db, for the interrupt
    sqlite3* m_db = nullptr;
    // What follows belongs to the step in hand (m_stepMutex).
    std::timed_mutex m_stepMutex;
    int m_lockFd = -1;
    struct stat m_opened {};
    bool m_writing = false;         // in a step's write
    std::atomic<bool> m_walking{false}; // in a walk of the key index (read by the progress handler)
    // Keys outside their second's span, by record identity (keyOf); they
    // are checked in the index at each use, so the map may outlive a step.
    std::map<int64_t, int64_t> m_keys;
    bool m_over = false;            // the file was set aside or is damaged
    int m_failures = 0;             // failed steps in a row
    int m_yields = 0;               // steps in a row stopped by a writer
    std::vector<Entry> m_entries;   // read, not yet written
    std::vector<int64_t> m_stale;   // rows naming no record
    std::mutex m_mutex;             // guards what follows
    std::condition_variable m_wake;
    bool m_quit = false;
    bool m_more = false;     // woken since the last step began
    bool m_caughtUp = false; // the list was found empty since the last wake
    bool m_ended = false;
    int m_callers = 0;       // threads in catchUpHere
};

IndexCatchUp::IndexCatchUp(const std::string& path)
    : m_run(std::make_unique<Run>(path))
{
}
IndexCatchUp::~IndexCatchUp() = default;
void SetIndexCatchUpStopSeen(void (*stopped)()) { g_stopSeen.store(stopped, std::memory_order_release); }
void SetIndexCatchUpKeysWalked(void (*walked)()) { g_keysWalked.store(walked, std::memory_order_release); }
void IndexCatchUp::wake() { m_run->wake(); }
bool IndexCatchUp::catchUpHere(std::chrono::milliseconds quiet) { return m_run->catchUpHere(quiet); }
