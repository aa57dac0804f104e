// The chat-history store: one SQLite file per account (history.db) that the
// client writes and the history manager reads, possibly at the same time
// from two processes (WAL mode). Records are kept in time order; a keyword
// of any length is looked up in indexes of the bodies' pieces of one and
// two characters and of three characters with their places, marked with the
// record's kind and keyed in time order, which also hold each record's
// parties; a conversation is paged through indexes on its peer, kind and
// time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// One record, and the filter of every query. As a filter, an empty text or a
// zero number does not restrict.
struct his_feild_st {
    std::wstring type;    // "single", "multi", "room", "system"
    std::wstring string;  // filter only: "sender", "DEL_ALL", "DEL_TIMESPAN"
    int64_t time = 0;     // seconds since 1970; as a filter, the lower bound
    int32_t int_ = 0;
    int64_t id = 0;       // the record's identity (a room record: the room's id)
    std::wstring from;    // sender; as a filter with "single": either side
    std::wstring to;
    std::wstring content; // the record body; as a filter, a keyword its text (markup aside) contains
    std::wstring subject;
    int64_t ct = 0;       // room creation time; as a filter, the upper time bound
    int64_t cid = 0;      // the room a "multi" record belongs to
    std::wstring cr;      // that room's creator
    // A writer's body already in UTF-8 (well-formed), stored as it is in
    // place of `content`: a body of megabytes is then never widened. Reads
    // and filters use `content` only.
    std::string contentUtf8;
};

// A record of a kind, time, sender, receiver and body (and id, for rooms).
his_feild_st MakeHistoryRecord(std::wstring type, int64_t time, std::wstring from, std::wstring to,
                               std::wstring content, int64_t id = 0);

// The text of a record body that keyword searches look at: the body with
// its markup removed and character references decoded.
std::wstring SearchableText(const std::wstring& content);
// The same of a body in UTF-8, in UTF-8 (bad sequences mended as UTF82W
// mends them), with no wide copy between: W2UTF8(SearchableText(UTF82W(x))).
std::string SearchableTextUtf8(std::string_view content);

// The longest keyword a search takes, in characters: each character adds to
// a search's work, and nobody looks for a message by more of its text.
inline constexpr size_t kMaxHistoryKeyword = 1000;

// Why a search cannot look for a keyword. A NUL cannot stand in the text
// index's queries, so a keyword holding one is refused rather than cut.
enum class KeywordFault { kNone, kHoldsNul, kTooLong };
KeywordFault CheckHistoryKeyword(const std::wstring& keyword);

// What the user is told when a damaged history.db was found: set aside with
// a fresh store in its place (`keptAside`), or not replaceable. The client
// and the history manager say the same.
std::wstring DamagedHistoryNotice(bool keptAside);

// Not thread-safe: one object per thread (the client and the history pane
// each open their own).
class history {
public:
    using query_handle = int;

    history();
    ~history();
    history(const history&) = delete;
    history& operator=(const history&) = delete;

    // Opens or creates the store; the folder must exist. False on failure.
    bool open(const std::wstring& path);

    // A writer's answer to a damaged file. With a handler set, a store whose
    // file turns out damaged ("not a database" or "malformed") at open, at
    // any read or write, or by the quick check that open() starts on a
    // thread of its own, is closed, moved aside with its -wal and -shm files
    // as "<file>.damaged-<time>" (the -wal and -shm names follow that name,
    // so the copy still opens with them) and created afresh at the same
    // path. The records of the damaged file that can still be read are
    // copied into the fresh store with their identities; the write, count
    // or query that met the damage then goes on there, and so do the open
    // queries. The check's outcome is acted on at the next call after it
    // ends. The handler hears of each such damage once, on the calling
    // thread: where the file went (empty when no fresh store could be made,
    // which leaves the store closed) and SQLite's text.
    // Without a handler (readers such as the history manager) the call just
    // fails.
    using damage_handler = std::function<void(const std::string& aside, const std::string& error)>;
    void set_damage_handler(damage_handler handler);
    // Whether this object adds to the search indexes the records a writer
    // left out of them (large bodies; see write_batch), from its next open
    // on; by default it does. A reader that writes no records (the history
    // manager) leaves them to the writer, which adds them while it runs and
    // after its next open: such a record is found once that is done.
    void set_index_catch_up(bool on);
    void close();
    bool is_open() const;
    // Waits for the check open() started and acts on what it found; true
    // when a store is open afterwards. Callers never need to: the next call
    // after the check ends does the same.
    bool finish_check();

    // Writes one record (a file another process holds locked is waited
    // for, up to five minutes). For "room" records the given id is the room's id;
    // for "multi" records the given id is the room's id and lands in cid; any
    // other record gets an identity of its own.
    bool write(const his_feild_st& record);
    // Writes many records in one transaction (much faster than one by one).
    // A record is stored and read back at once; a large one (a body of
    // more than 64 KiB, or what a batch brings past 1 MiB) is added to the
    // search indexes by a thread of the store after the write, in the
    // background, and a search finds it from then on.
    bool write_batch(const his_feild_st* records, size_t count);
    // True while some record is not yet in the search indexes. Records left
    // when the program ended are added after the next open.
    bool index_pending();
    // Waits until the records written are in the search indexes, adding
    // them on the calling thread meanwhile (at its own priority, not the
    // catch-up thread's); true when nothing is left to add. It gives up
    // once `limitMs` have passed without a step that added something, so
    // a slow machine that still makes progress is waited for. An object set
    // to leave them to the writer adds and waits for nothing.
    bool wait_indexed(int limitMs);

    // A keyword that CheckHistoryKeyword refuses matches nothing, and
    // last_error() says why; callers refuse it before they ask.
    int count_query(const his_feild_st& filter);
    // A check asked now and then while a statement runs: when it answers
    // true the count or read stops early, as if it had failed (a count gives
    // 0). It is asked on the thread of the call, so it can see a flag that
    // another thread sets to make a long count of this object give up.
    void set_cancel_check(std::function<bool()> cancelled);
    // How a query gives the records' bodies: in `content` (wide), or
    // apart, where `content` stays empty and read_body gives the body of
    // the record read last as stored, only when asked: a body may hold
    // megabytes, which a reader that shows a part of it, or needs only the
    // parties, never holds whole or in wide form.
    enum class bodies { wide, apart };
    // Records matching the filter in the order they are shown, starting at
    // the 0-based offset. 0 when the query cannot be made. Records are read
    // one at a time: the query's order and offset are worked out on the
    // records' identities alone.
    query_handle open_query(const his_feild_st& filter, int offset, bodies mode = bodies::wide);
    // The next record, or null at the end; valid until the next call.
    const his_feild_st* read_query(query_handle handle);
    // The body (UTF-8, as stored) of the record read_query gave last on the
    // handle, into `body`; false (and `body` empty) when there is none or
    // it cannot be read.
    bool read_body(query_handle handle, std::string& body);
    void close_query(query_handle handle);
    // Removes matching records ("DEL_ALL": everything; "DEL_TIMESPAN": every
    // kind between time and ct). The number removed, -1 on failure.
    int remove(const his_feild_st& filter);

    // The last SQLite error text, for the log.
    const std::string& last_error() const { return m_error; }

private:
    struct CallLock;
    // False, with m_error saying why, when the filter's keyword is refused.
    bool keyword_allowed(const his_feild_st& filter);
    bool open_file();
    // Moves this connection to the store another connection has put in
    // place of a damaged file, with its open queries; nobody is told.
    void follow();
    // Records as they are stored, made before the write lock is taken.
    struct StoredRecords;
    bool write_records(const StoredRecords& records);
    // Moves the damaged file aside, opens a fresh one, carries over what can
    // be read and reopens the open queries; tells the handler.
    bool replace_damaged();
    bool last_failure_is_damage() const;
    // Keeps SQLite's error of the last failure.
    void note_failure();
    // After a failure: replaces a damaged store when a handler is set; true
    // when the caller may try again on the fresh store.
    bool recover();
    // Acts on the outcome of the open's check once it is there (or, with
    // `wait`, once it ends); false when a damaged store could not be replaced.
    bool take_check(bool wait);
    bool count_once(const his_feild_st& filter, int& count);
    bool step_count(const std::string& sql, const std::function<void(struct sqlite3_stmt*)>& bind, int& count);
    int remove_once(const his_feild_st& filter);
    struct sqlite3_stmt* prepare_query(const his_feild_st& filter, int offset);
    // Gives the connection the cancel check, or takes it away.
    void installCancelCheck();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_error;
    std::string m_path;
    damage_handler m_onDamage;
    std::function<bool()> m_cancelled;
};
