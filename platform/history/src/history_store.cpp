#include "platform/history_store.h"

#include "history_index_catch_up.h"
#include "history_layout.h"
#include "history_text_index.h"
#include "platform/atomic_file.h"
#include "platform/text.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <thread>
#include <utility>
#include <new>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace historyfile;

namespace {

// The text index holds, for every record, each piece of one and two
// characters of its searchable text, marked with the record's kind, and the
// identities of its two parties. A keyword of one or two characters is one
// index term, counted and paged from the index alone. The kind marks let a
// search of one kind read that kind's records alone, and the party terms let
// a search of one contact intersect two lists inside the index. ASCII
// letters are folded to lower case, as the check on a record folds them.
//
// A second index, the piece index, holds the marked three-character pieces
// and the parties, each piece with its place in the text. A keyword of three
// characters is one of its terms. A longer one is there exactly when a few
// of the keyword's pieces that cover all of it stand in the keyword's own
// places relative to each other, which the index's lists of places answer
// by themselves, so every keyword is counted and paged without reading a
// record.
//
// A file of layout 3 keeps its text index as it was made, with the pieces
// of three characters too (tokenizer ovikgram): a keyword of three
// characters is looked up there, as before. Such a file made before the
// piece index gets one, filled in the background in small steps
// (PieceIndexBuild); until it is whole, a longer keyword is looked up as the
// AND of its pieces in the text index and a check of the text confirms it on
// each record holding all of them. Which pieces a file's text index holds is
// read from the tokenizer its CREATE statement names.
//
// The index's row key is the record's place in time order, not its identity:
// (time << kKeyShift) plus a sequence among the records of the same second.
// A time span is then a range of keys, and a page in time order is read off
// the index in its own order, so a search counts and pages without reading a
// record it does not show. The keys, marks and term helpers the store and
// its index catch-up share are in history_layout.h.

// Layout versions (user_version): 0 a trigram text index and peer indexes
// without kind and time; 1 a text index of unmarked pieces keyed by the
// record's identity; 2 a text index of pieces up to two characters that
// held the markup of rich bodies stored as escaped text; 3 one whose
// searchable text is computed from the body (searchable_text()) rather
// than stored beside it, with a text index of pieces up to three characters
// and a piece index that may still be built; 4 this one, whose text index
// holds pieces of one and two characters under a tokenizer of its own name
// (an earlier program cannot open its text index, rather than miss the
// three-character pieces in it). A file of layout 3 is kept as it is: dropping its text index's
// three-character pieces would mean building that index anew, which the
// open would wait for, and the piece index first being whole.
constexpr int kLayout = 4;
constexpr int kKeptLayout = 3;

// What the text index reads of a record: its kind's mark, its sender, its
// receiver and its searchable text, split by control characters that never
// stand in an identity (they are removed from one). Given once here, for the
// index's rebuild and for every insert and delete.
const char* const kIndexedView = R"sql(
CREATE VIEW IF NOT EXISTS records_indexed AS SELECT skey,
    CASE type WHEN 'single' THEN char(1) WHEN 'multi' THEN char(2) WHEN 'room' THEN char(3)
              WHEN 'system' THEN char(4) ELSE char(5) END
    || replace(replace(from_id, char(30), ''), char(31), '') || char(30)
    || replace(replace(to_id, char(30), ''), char(31), '') || char(31) || searchable_text(content) AS search_text
  FROM records WHERE NOT EXISTS (SELECT 1 FROM index_parts p WHERE p.skey = records.skey)
UNION ALL SELECT part, text FROM index_parts;
)sql";


const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS records(
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    type    TEXT    NOT NULL DEFAULT '',
    time    INTEGER NOT NULL DEFAULT 0,
    num     INTEGER NOT NULL DEFAULT 0,
    room_id INTEGER NOT NULL DEFAULT 0,
    from_id TEXT    NOT NULL DEFAULT '',
    to_id   TEXT    NOT NULL DEFAULT '',
    content TEXT    NOT NULL DEFAULT '',
    subject TEXT    NOT NULL DEFAULT '',
    ct      INTEGER NOT NULL DEFAULT 0,
    cid     INTEGER NOT NULL DEFAULT 0,
    cr      TEXT    NOT NULL DEFAULT '',
    skey    INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS records_type_time ON records(type, time);
CREATE INDEX IF NOT EXISTS records_time ON records(time);
CREATE INDEX IF NOT EXISTS records_from_time ON records(from_id, type, time);
CREATE INDEX IF NOT EXISTS records_to_time ON records(to_id, type, time);
CREATE INDEX IF NOT EXISTS records_cid ON records(cid, time) WHERE cid != 0;
CREATE INDEX IF NOT EXISTS records_room ON records(room_id) WHERE room_id != 0;
CREATE UNIQUE INDEX IF NOT EXISTS records_skey ON records(skey);
CREATE VIRTUAL TABLE IF NOT EXISTS records_text USING fts5(
    search_text, content='records_indexed', content_rowid='skey', tokenize='ovikshort', detail='none', columnsize=0);
CREATE TABLE IF NOT EXISTS store_state(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS index_pending(id INTEGER PRIMARY KEY, bytes INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS index_parts(part INTEGER PRIMARY KEY, skey INTEGER NOT NULL, text TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS index_parts_skey ON index_parts(skey);
CREATE TRIGGER IF NOT EXISTS records_text_delete BEFORE DELETE ON records
WHEN NOT EXISTS (SELECT 1 FROM index_pending WHERE id = old.id)
BEGIN
    INSERT INTO records_text(records_text, rowid, search_text)
        SELECT 'delete', skey, search_text FROM records_indexed WHERE skey = old.skey;
END;
CREATE TRIGGER IF NOT EXISTS records_pending_delete AFTER DELETE ON records BEGIN
    DELETE FROM index_pending WHERE id = old.id;
END;
)sql";

// Records waiting in index_pending are in neither index yet (see
// IndexCatchUp): their removal takes nothing out of them. A file whose
// triggers were made before that table is given these in their place.
const char* const kDropOldTriggers = R"sql(
DROP TRIGGER IF EXISTS records_text_delete;
DROP TRIGGER IF EXISTS records_pieces_delete;
)sql";

// The piece index, over the same view as the text index. Records up to
// identity 'pieces_top' (those of a file made before it) are added to it by
// its build, which has reached 'pieces_done'; every later record is added as
// it is written. Only what it holds is taken out of it when a record goes.
const char* const kPieceSchema = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS records_pieces USING fts5(
    search_text, content='records_indexed', content_rowid='skey', tokenize='ovikpiece', detail='full', columnsize=0);
CREATE TRIGGER IF NOT EXISTS records_pieces_delete BEFORE DELETE ON records
WHEN (old.id > (SELECT value FROM store_state WHERE name = 'pieces_top')
      OR old.id <= (SELECT value FROM store_state WHERE name = 'pieces_done'))
  AND NOT EXISTS (SELECT 1 FROM index_pending WHERE id = old.id)
BEGIN
    INSERT INTO records_pieces(records_pieces, rowid, search_text)
        SELECT 'delete', skey, search_text FROM records_indexed WHERE skey = old.skey;
END;
-- A record indexed in pieces takes every piece written out of both indexes,
-- also while the rest still waits on index_pending; the pieces' rows go
-- after the record, so that until then the view gives no row of its own
-- for the other delete triggers to take out.
CREATE TRIGGER IF NOT EXISTS records_parts_delete BEFORE DELETE ON records
WHEN EXISTS (SELECT 1 FROM index_parts WHERE skey = old.skey)
BEGIN
    INSERT INTO records_text(records_text, rowid, search_text)
        SELECT 'delete', part, text FROM index_parts WHERE skey = old.skey;
    INSERT INTO records_pieces(records_pieces, rowid, search_text)
        SELECT 'delete', part, text FROM index_parts WHERE skey = old.skey;
END;
CREATE TRIGGER IF NOT EXISTS records_parts_forget AFTER DELETE ON records BEGIN
    DELETE FROM index_parts WHERE skey = old.skey;
END;
)sql";

// Given when the piece index is made: what its build has to add.
const char* const kPieceState = R"sql(
INSERT OR REPLACE INTO store_state(name, value) VALUES ('pieces_top', (SELECT coalesce(max(id), 0) FROM records));
INSERT OR REPLACE INTO store_state(name, value) VALUES ('pieces_done', 0);
)sql";
// From layout 0: its peer indexes give way to ones that also hold kind and
// time. From 0 and 1: the records get their time keys. From layouts 0 to 2
// the text index, its view and its trigger go (and a piece index, which
// those layouts never had); the text index is then built anew from the
// bodies, and the piece index by its build, as for a file of layout 3.
const char* const kDropLayout0 = R"sql(
DROP INDEX IF EXISTS records_from;
DROP INDEX IF EXISTS records_to;
)sql";
const char* const kDropTextIndex = R"sql(
DROP TABLE IF EXISTS records_text;
DROP TRIGGER IF EXISTS records_text_delete;
DROP TRIGGER IF EXISTS records_text_insert;
DROP VIEW IF EXISTS records_indexed;
DROP TABLE IF EXISTS records_pieces;
DROP TRIGGER IF EXISTS records_pieces_delete;
)sql";
const char* const kAddKeys = "ALTER TABLE records ADD COLUMN skey INTEGER NOT NULL DEFAULT 0;";

// Every commit adds its records' pieces to the text index as one small
// segment, and the index merges the segments of a level into one of the
// next as they gather, rewriting each piece once per level it passes: most
// of what a burst of records writes is that merging. Merged eight at a time
// instead of SQLite's four, a piece passes a third fewer levels (log 8
// against log 4 of the index's size), at the cost of a few more segments
// for a search to look into. A setting of the index, not of its contents:
// the answers are the same.
constexpr int kTextIndexMerge = 8;


// ---- The text index's tokenizer ----------------------------------------------


void foldAscii(char* begin, char* end)
{
    for (char* c = begin; c < end; ++c)
        if (*c >= 'A' && *c <= 'Z')
            *c = static_cast<char>(*c - 'A' + 'a');
}

// The pieces of a document already given, for an index that keeps no
// places: a piece of at most eight bytes (two characters of the text index)
// as those bytes in one word, which no piece's bytes leave zero (a NUL
// stands as 0xFF). Open addressing, grown at half full; cleared per document.
class PieceSet {
public:
    // True when `key` was not in the set (it is now).
    bool insert(uint64_t key)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        const size_t mask = m_slots.size() - 1;
        for (size_t at = spread(key) & mask;; at = (at + 1) & mask) {
            if (m_slots[at] == key)
                return false;
            if (m_slots[at] == 0) {
                m_slots[at] = key;
                ++m_used;
                return true;
            }
        }
    }
    void clear()
    {
        // A large document's room is given back rather than kept for the next.
        if (m_slots.size() > kKeptSlots)
            std::vector<uint64_t>().swap(m_slots);
        else
            std::fill(m_slots.begin(), m_slots.end(), 0);
        m_used = 0;
    }

private:
    static constexpr size_t kKeptSlots = 1 << 14;
    static size_t spread(uint64_t key) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20); }
    void grow()
    {
        std::vector<uint64_t> old(std::max<size_t>(m_slots.size() * 2, 1024), 0);
        old.swap(m_slots);
        m_used = 0;
        for (uint64_t key : old)
            if (key != 0)
                insert(key);
    }
    std::vector<uint64_t> m_slots;
    size_t m_used = 0;
};

struct GramTokenizer {
    std::string term;
    PieceSet given;
    // Set by whoever wants the connection's write to stop (the index
    // catch-up yielding to a writer); null on a connection that never stops.
    const std::atomic<bool>* stop = nullptr;
};

int gramCreate(void* context, const char**, int, Fts5Tokenizer** out)
{
    auto* tokenizer = new (std::nothrow) GramTokenizer;
    if (tokenizer)
        tokenizer->stop = static_cast<const std::atomic<bool>*>(context);
    *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer);
    return *out ? SQLITE_OK : SQLITE_NOMEM;
}

void gramDelete(Fts5Tokenizer* tokenizer) { delete reinterpret_cast<GramTokenizer*>(tokenizer); }

// A document is records_indexed's text: a kind mark, the sender up to
// char(30), the receiver up to char(31), then the searchable text. It gives
// a party term for each side and, for each character of the text, the
// marked pieces of `shortest` up to `longest` characters starting there
// (the text index takes one and two, that of layout 3 one to three, the
// piece index only three, one term per place). A query term is taken whole;
// its text (not a party's identity) is folded. With `once` (an index that
// keeps no places) a piece is given only the first time it stands in the
// document: the index would hold it once all the same, and a long body
// repeats its pieces many times over.
int tokenizePieces(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
                   int (*token)(void*, int, const char*, int, int, int), size_t shortest, size_t longest,
                   bool once = false)
{
    auto& t = *reinterpret_cast<GramTokenizer*>(tokenizer);
    if (flags & FTS5_TOKENIZE_QUERY) {
        if (size <= 0)
            return SQLITE_OK;
        t.term.assign(text, static_cast<size_t>(size));
        if (t.term[0] != kParty)
            foldAscii(t.term.data(), t.term.data() + t.term.size());
        return token(context, 0, t.term.data(), size, 0, size);
    }
    if (size <= 0)
        return SQLITE_OK;
    const char mark = text[0] >= kSingle && text[0] <= kOtherKind ? text[0] : char(kOtherKind);
    int at = 1;
    // The two parties.
    for (char end : {'\x1e', '\x1f'}) {
        int stop = at;
        while (stop < size && text[stop] != end)
            ++stop;
        if (stop > at) {
            t.term.assign(1, kParty);
            t.term.append(text + at, static_cast<size_t>(stop - at));
            if (int rc = token(context, 0, t.term.data(), static_cast<int>(t.term.size()), at, stop); rc != SQLITE_OK)
                return rc;
        }
        at = std::min(stop + 1, size);
    }
    // The start of the character after the one at `from` (or `size`).
    const auto nextStart = [&](int from) {
        if (from >= size)
            return size;
        int next = from + static_cast<int>(utf8Length(static_cast<unsigned char>(text[from])));
        // Continuation bytes that are not there end the character early.
        for (int k = from + 1; k < next; ++k)
            if (k >= size || (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80)
                return k;
        return next;
    };
    // The starts of the character at hand and of the kGram after it, moved
    // along the text: however long a body is, nothing grows with it.
    int starts[kGram + 1];
    starts[0] = at;
    // A NUL in a body stands in its pieces as 0xFF, a byte no query term
    // holds (keywords are UTF-8 and hold no NUL): the index's table of
    // terms ends a term at a NUL, so one may not stand inside a term, and
    // the piece keeps its place for the pieces after it.
    // A piece is made in place: the mark and at most kGram characters of at
    // most four bytes each.
    char piece[1 + 4 * kGram];
    piece[0] = mark;
    for (size_t k = 1; k <= kGram; ++k)
        starts[k] = nextStart(starts[k - 1]);
    // A body of megabytes takes a while: one asked to stop gives up within
    // a few thousand characters rather than at its end.
    constexpr unsigned kStopCheck = 4096;
    unsigned sinceCheck = 0;
    while (starts[0] < size) {
        if (t.stop && ++sinceCheck == kStopCheck) {
            sinceCheck = 0;
            if (t.stop->load(std::memory_order_relaxed))
                return SQLITE_INTERRUPT;
        }
        const int begin = starts[0];
        for (size_t n = shortest; n <= longest && starts[n - 1] < size; ++n) {
            const int end = starts[n];
            const auto length = static_cast<size_t>(end - begin);
            for (size_t b = 0; b < length; ++b) {
                char c = text[begin + static_cast<int>(b)];
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
                else if (c == '\0')
                    c = '\xff';
                piece[1 + b] = c;
            }
            if (once && length <= sizeof(uint64_t)) {
                uint64_t key = 0;
                std::memcpy(&key, piece + 1, length);
                if (!t.given.insert(key))
                    continue;
            }
            if (int rc = token(context, 0, piece, static_cast<int>(1 + length), begin, end); rc != SQLITE_OK)
                return rc;
        }
        for (size_t k = 0; k < kGram; ++k)
            starts[k] = starts[k + 1];
        starts[kGram] = nextStart(starts[kGram - 1]);
    }
    return SQLITE_OK;
}

int shortTokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
                  int (*token)(void*, int, const char*, int, int, int))
{
    auto& t = *reinterpret_cast<GramTokenizer*>(tokenizer);
    const bool once = (flags & FTS5_TOKENIZE_DOCUMENT) != 0;
    const int rc = tokenizePieces(tokenizer, context, flags, text, size, token, 1, kShortGram, once);
    if (once)
        t.given.clear();
    return rc;
}

int gramTokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
                 int (*token)(void*, int, const char*, int, int, int))
{
    return tokenizePieces(tokenizer, context, flags, text, size, token, 1, kGram);
}

int pieceTokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
                  int (*token)(void*, int, const char*, int, int, int))
{
    return tokenizePieces(tokenizer, context, flags, text, size, token, kGram, kGram);
}


// searchable_text(content): SearchableText of a body, for the text index's
// view and for confirming a long keyword on a record. On a connection
// registered with a give-up flag, it fails (SQLITE_INTERRUPT) soon after
// the flag is set.
void searchableTextFunction(sqlite3_context* context, int, sqlite3_value** values)
{
    const unsigned char* text = sqlite3_value_text(values[0]);
    if (!text) {
        sqlite3_result_text(context, "", 0, SQLITE_STATIC);
        return;
    }
    const std::string_view body(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(values[0])));
    GiveUpCheck check(static_cast<const std::atomic<bool>*>(sqlite3_user_data(context)));
    std::string out;
    try {
        out = searchableTextUtf8(body, check);
    } catch (const TextGivenUp&) {
        sqlite3_result_error_code(context, SQLITE_INTERRUPT);
        return;
    }
    sqlite3_result_text(context, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// The three-character pieces of a keyword of three characters or more
// that its piece-index search looks for: every third from the first, and
// the last, the fewest that cover every character (seven characters: the
// pieces at 0, 3 and 4). Each piece a search names is a list the index
// reads whole, so naming fewer reads less; found in the keyword's own
// places relative to each other, the pieces of a cover hold every
// character of it.
int coverSize(size_t length) { return static_cast<int>((length - kGram + kGram - 1) / kGram) + 1; }
int coverPlace(size_t length, int piece)
{
    return static_cast<int>(std::min(kGram * static_cast<size_t>(piece), length - kGram));
}

// pieces_in_place(records_pieces, groups, length): true when the row holds,
// in one of `groups` runs of phrases of the piece-index query, each run the
// cover of a keyword of `length` characters (run g being phrases g*n ..
// g*n+n-1 for a cover of n pieces), every piece of the run in its place in
// the keyword relative to the first. Since the pieces of a cover hold every
// character of the keyword, those are exactly the rows that hold the
// keyword. Each run is the same keyword in another kind; the phrases after
// the runs (a party) are not looked at.
void piecesInPlaceFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
                           sqlite3_value** values)
{
    // Where one piece is in its walk through its places in the row.
    struct Walk {
        Fts5PhraseIter iter;
        int column, place, offset;
    };
    // Room for the pieces of a keyword of 48 characters; a longer one
    // takes its room from the heap, once per row.
    constexpr int kPiecesAtHand = 16;
    const int groups = count == 2 ? sqlite3_value_int(values[0]) : 0;
    const int64_t length = count == 2 ? sqlite3_value_int64(values[1]) : 0;
    const int pieces = length > int64_t(kGram) && length < (int64_t(1) << 30) ? coverSize(size_t(length)) : 0;
    if (groups < 1 || pieces < 1 || groups > api->xPhraseCount(fts) / pieces) {
        sqlite3_result_error(context, "pieces_in_place: the groups and places do not fit the query", -1);
        return;
    }
    Walk atHand[kPiecesAtHand];
    std::vector<Walk> more;
    Walk* walk = atHand;
    if (pieces > kPiecesAtHand) {
        more.resize(static_cast<size_t>(pieces));
        walk = more.data();
    }
    for (int i = 0; i < pieces; ++i)
        walk[i].offset = coverPlace(size_t(length), i);
    for (int g = 0; g < groups; ++g) {
        bool present = true;
        for (int i = 0; i < pieces && present; ++i) {
            Walk& w = walk[i];
            if (int rc = api->xPhraseFirst(fts, g * pieces + i, &w.iter, &w.column, &w.place); rc != SQLITE_OK) {
                sqlite3_result_error_code(context, rc);
                return;
            }
            present = w.column >= 0;
        }
        if (!present)
            continue; // another kind's run: this row holds none of it
        // Every candidate start comes from the first piece's places, in
        // order; each other piece's places are walked forward to the start
        // plus its offset, never back, as the offsets grow and so do the
        // candidates.
        Walk& first = walk[0];
        for (; first.column >= 0; api->xPhraseNext(fts, &first.iter, &first.column, &first.place)) {
            const int start = first.place - first.offset;
            int i = 1;
            bool exhausted = false; // a piece has no place left at or after its own for this start
            for (; i < pieces; ++i) {
                Walk& w = walk[i];
                const int want = start + w.offset;
                while (w.column >= 0 && (w.column < first.column || (w.column == first.column && w.place < want)))
                    api->xPhraseNext(fts, &w.iter, &w.column, &w.place);
                exhausted = w.column < 0;
                if (exhausted || w.column != first.column || w.place != want)
                    break;
            }
            if (i == pieces) {
                sqlite3_result_int(context, 1);
                return;
            }
            if (exhausted)
                break; // nor for any later start
        }
    }
    sqlite3_result_int(context, 0);
}

} // namespace

bool RegisterHistoryTextIndex(sqlite3* db, const std::atomic<bool>* stop, const std::atomic<bool>* giveUp)
{
    if (sqlite3_create_function_v2(db, "searchable_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   const_cast<std::atomic<bool>*>(giveUp), searchableTextFunction, nullptr, nullptr,
                                   nullptr) != SQLITE_OK)
        return false;
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (!api)
        return false;
    static fts5_tokenizer shortPieces = {gramCreate, gramDelete, shortTokenize};
    static fts5_tokenizer tokenizer = {gramCreate, gramDelete, gramTokenize};
    static fts5_tokenizer pieces = {gramCreate, gramDelete, pieceTokenize};
    void* context = const_cast<std::atomic<bool>*>(stop);
    return api->xCreateTokenizer(api, kShortTokenizer, context, &shortPieces, nullptr) == SQLITE_OK &&
           api->xCreateTokenizer(api, kTokenizer, context, &tokenizer, nullptr) == SQLITE_OK &&
           api->xCreateTokenizer(api, kPieceTokenizer, context, &pieces, nullptr) == SQLITE_OK &&
           api->xCreateFunction(api, "pieces_in_place", nullptr, piecesInPlaceFunction, nullptr) == SQLITE_OK;
}

namespace {

// The page cache of a connection (KiB), and while it reads bodies apart.
constexpr int kUsualCacheKiB = 32768;
constexpr int kApartCacheKiB = 1024;

// One record by its identity, as a query reads it: whole, or with its body
// apart, where the body is no column (a step computes every column it
// selects, and would load a body of megabytes whole). The identity a reader
// sees: a room record is known by its room's id.
const char* const kRow =
    "SELECT r.type, r.time, r.num, CASE WHEN r.type = 'room' AND r.room_id != 0 THEN r.room_id ELSE r.id END, "
    "r.from_id, r.to_id, r.content, r.subject, r.ct, r.cid, r.cr FROM records r WHERE r.id = ?";
const char* const kRowApart =
    "SELECT r.type, r.time, r.num, CASE WHEN r.type = 'room' AND r.room_id != 0 THEN r.room_id ELSE r.id END, "
    "r.from_id, r.to_id, '', r.subject, r.ct, r.cid, r.cr FROM records r WHERE r.id = ?";

std::string utf8(const std::wstring& text) { return platform::W2UTF8(text); }


std::wstring columnText(sqlite3_stmt* stmt, int column) { return platform::UTF82W(columnBytes(stmt, column)); }

// A WHERE clause with its parameters, bound by position.
struct Clause {
    std::string sql;
    std::vector<std::string> texts;
    std::vector<int64_t> numbers;
    std::vector<char> kinds; // 't' text, 'n' number, in order

    void text(const std::string& condition, std::string value)
    {
        add(condition);
        texts.push_back(std::move(value));
        kinds.push_back('t');
    }
    void number(const std::string& condition, int64_t value)
    {
        add(condition);
        numbers.push_back(value);
        kinds.push_back('n');
    }
    void add(const std::string& condition) { sql += (sql.empty() ? " WHERE " : " AND ") + condition; }

    void bind(sqlite3_stmt* stmt) const
    {
        size_t t = 0, n = 0;
        for (size_t i = 0; i < kinds.size(); ++i) {
            int index = static_cast<int>(i) + 1;
            if (kinds[i] == 't') {
                const std::string& value = texts[t++];
                sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(stmt, index, numbers[n++]);
            }
        }
    }
};

// A record's searchable text holds the keyword, ASCII letters folded as
// the index folds them. LIKE would stop at a NUL in the text; instr and
// lower compare the whole.
const char* const kHoldsKeyword = "instr(lower(searchable_text(r.content)), ?) > 0";

std::string foldedKeyword(const std::wstring& keyword)
{
    std::string out = utf8(keyword);
    foldAscii(out.data(), out.data() + out.size());
    return out;
}

} // namespace

std::string historyfile::quotedTerm(char mark, const std::string& text)
{
    std::string out = "\"";
    out += mark;
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

namespace {

// The mark of a kind; kOtherKind also for kinds the store does not know,
// which a search then confirms on the record.
char markOf(const std::string& type)
{
    if (type == "single")
        return kSingle;
    if (type == "multi")
        return kMulti;
    if (type == "room")
        return kRoom;
    if (type == "system")
        return kSystem;
    return kOtherKind;
}

// A party's identity as the index holds it.
std::string partyTerm(const std::wstring& id)
{
    std::string text = utf8(id);
    std::erase_if(text, [](char c) { return c == '\x1e' || c == '\x1f'; });
    return quotedTerm(kParty, text);
}

// True when a text index of pieces up to `longest` characters alone says
// exactly which records hold the keyword.
bool indexIsExact(const std::wstring& keyword, size_t longest) { return keyword.size() <= longest; }

// True when a keyword's cover is all of its pieces (four characters), which
// the index then finds as a phrase, each piece at the place after the one
// before: the phrase costs less than the check of places on each row.
bool coverIsPhrase(const std::wstring& keyword) { return keyword.size() <= kGram + 1; }

// The piece-index query of a keyword of three characters or more among the
// records of one kind: three characters are one term; more, their phrase or
// the AND of their cover's pieces, whose places pieces_in_place then checks
// (see TextSearch).
std::string pieceQuery(char mark, const std::wstring& keyword)
{
    const bool phrase = coverIsPhrase(keyword);
    std::string out;
    for (int i = 0; i < coverSize(keyword.size()); ++i) {
        if (!out.empty())
            out += phrase ? " + " : " AND ";
        out += quotedTerm(mark, utf8(keyword.substr(static_cast<size_t>(coverPlace(keyword.size(), i)), kGram)));
    }
    return out;
}

// The query of a keyword among the records of one kind in a text index of
// pieces up to `longest` characters: up to that many characters are one
// term, more the AND of the longest pieces covering the keyword (the index
// keeps no positions, so a check of the text must then confirm the whole).
std::string keywordQuery(char mark, const std::wstring& keyword, size_t longest)
{
    if (keyword.size() <= longest)
        return quotedTerm(mark, utf8(keyword));
    std::string out;
    for (size_t i = 0;; i += longest) {
        if (i + longest > keyword.size())
            i = keyword.size() - longest;
        if (!out.empty())
            out += " AND ";
        out += quotedTerm(mark, utf8(keyword.substr(i, longest)));
        if (i + longest == keyword.size())
            break;
    }
    return out;
}

// The conditions of a filter on the records aliased r. The peer's condition
// is left out when the caller asks the peer indexes itself; a keyword is
// looked for by a check of each record's text (keyword searches go through the text
// index instead, see TextSearch).
Clause whereFor(const his_feild_st& filter, bool withPeer = true)
{
    Clause clause;
    const std::string type = utf8(filter.type);
    const bool room = filter.id != 0 && type == "multi";
    // With a peer or a room the records are found through that index; the
    // unary "+" keeps the planner from scanning by kind or time.
    const bool narrow = (withPeer && !filter.from.empty()) || room;
    const std::string column = narrow ? "+r." : "r.";
    if (!type.empty())
        clause.text(column + "type = ?", type);
    if (filter.time != 0)
        clause.number(column + "time >= ?", filter.time);
    if (filter.ct != 0)
        clause.number(column + "time <= ?", filter.ct);
    if (filter.id != 0) {
        if (room)
            clause.number("r.cid = ? AND r.cid != 0", filter.id);
        else
            clause.number("(CASE WHEN r.type = 'room' AND r.room_id != 0 THEN r.room_id ELSE r.id END) = ?", filter.id);
    }
    if (withPeer && !filter.from.empty()) {
        // Two index look-ups rather than one scan for the OR.
        clause.add("r.id IN (SELECT id FROM records WHERE from_id = ? UNION ALL SELECT id FROM records WHERE to_id = ?)");
        clause.texts.push_back(utf8(filter.from));
        clause.kinds.push_back('t');
        clause.texts.push_back(utf8(filter.from));
        clause.kinds.push_back('t');
    }
    if (!filter.content.empty())
        clause.text(kHoldsKeyword, foldedKeyword(filter.content));
    return clause;
}

// A keyword search as the indexes answer it: the index it asks (the piece
// index for a keyword longer than the text index's pieces once that index
// is whole, else the text index), the index query (keyword, kind, party) and
// the check of the places of its pieces, the span of keys of the time
// bounds, and what is left to confirm on each record the index gives (a
// longer keyword the text index cannot prove, a kind the store does not
// know, an identity). With nothing left the count and the page come from
// the index alone.
struct TextSearch {
    std::string table = "records_text";
    std::string match;
    std::string placed; // the check of the cover's places, after an AND; empty: none
    int64_t low = 0, high = kFirstPart - 1;
    Clause confirm; // conditions on the record aliased r; empty: none

    // `textLongest`: the longest pieces the file's text index holds.
    TextSearch(const his_feild_st& filter, bool piecesWhole, size_t textLongest)
    {
        const std::string type = utf8(filter.type);
        const bool exact = indexIsExact(filter.content, textLongest);
        const bool pieces = piecesWhole && !exact;
        if (pieces)
            table = "records_pieces";
        auto query = [&](char mark) {
            return pieces ? pieceQuery(mark, filter.content) : keywordQuery(mark, filter.content, textLongest);
        };
        int groups = 1;
        if (type.empty()) {
            for (char mark : kKinds)
                match += std::string(match.empty() ? "(" : " OR (") + query(mark) + ")";
            groups = static_cast<int>(std::size(kKinds));
        } else {
            match = query(markOf(type));
            if (markOf(type) == kOtherKind)
                confirm.text("r.type = ?", type);
        }
        // The query's phrases are numbered in the order they stand: the
        // cover's pieces of each kind in turn, then the party.
        if (pieces && !coverIsPhrase(filter.content))
            placed = " AND pieces_in_place(t." + table + ", " + std::to_string(groups) + ", " +
                     std::to_string(filter.content.size()) + ")";
        if (!filter.from.empty())
            match = "(" + match + ") AND " + partyTerm(filter.from);
        if (filter.time != 0)
            low = firstKey(filter.time);
        if (filter.ct != 0)
            high = lastKey(filter.ct);
        if (filter.id != 0) {
            if (type == "multi")
                confirm.number("r.cid = ? AND r.cid != 0", filter.id);
            else
                confirm.number("(CASE WHEN r.type = 'room' AND r.room_id != 0 THEN r.room_id ELSE r.id END) = ?",
                               filter.id);
        }
        if (!pieces && !exact)
            confirm.text(kHoldsKeyword, foldedKeyword(filter.content));
    }

    // The index's part of a statement on `table` aliased t, its parameters
    // first.
    std::string indexCondition() const { return "t." + table + " MATCH ? AND t.rowid BETWEEN ? AND ?" + placed; }
    // The keys (k) of the records the index gives, each once, for a file
    // that holds records indexed in pieces: the index's own rows, and the
    // record of each piece found, one piece being enough.
    std::string keysWithParts() const
    {
        const std::string match = "t." + table + " MATCH ?1";
        return "SELECT t.rowid AS k FROM " + table + " t WHERE " + match + " AND t.rowid BETWEEN ?2 AND ?3" + placed +
               " UNION SELECT p.skey FROM " + table + " t CROSS JOIN index_parts p ON p.part = t.rowid WHERE " +
               match + " AND t.rowid >= " + std::to_string(kFirstPart) + placed + " AND p.skey BETWEEN ?2 AND ?3";
    }
    // Binds the index's parameters at 1..3, then those of `confirm`.
    void bind(sqlite3_stmt* stmt) const
    {
        sqlite3_bind_text(stmt, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, low);
        sqlite3_bind_int64(stmt, 3, high);
        size_t t = 0, n = 0;
        for (size_t i = 0; i < confirm.kinds.size(); ++i) {
            const int index = static_cast<int>(i) + 4;
            if (confirm.kinds[i] == 't') {
                const std::string& value = confirm.texts[t++];
                sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(stmt, index, confirm.numbers[n++]);
            }
        }
    }
    int parameters() const { return 3 + static_cast<int>(confirm.kinds.size()); }
    // confirm's conditions after an existing WHERE.
    std::string confirmed() const { return confirm.sql.empty() ? std::string() : " AND " + confirm.sql.substr(7); }
};

// The (id, time) of one peer's records, either side, that pass the other
// conditions: two look-ups in the peer indexes, which hold kind and time, so
// a conversation is counted and paged without reading its records.
Clause peerSource(const his_feild_st& filter)
{
    const Clause rest = whereFor(filter, /*withPeer=*/false);
    const std::string more = rest.sql.empty() ? std::string() : " AND " + rest.sql.substr(7); // past " WHERE "
    Clause out;
    out.sql = "SELECT r.id AS id, r.time AS time FROM records r WHERE r.from_id = ?" + more +
              " UNION SELECT r.id, r.time FROM records r WHERE r.to_id = ?" + more;
    for (int side = 0; side < 2; ++side) {
        out.texts.push_back(utf8(filter.from));
        out.kinds.push_back('t');
        out.texts.insert(out.texts.end(), rest.texts.begin(), rest.texts.end());
        out.numbers.insert(out.numbers.end(), rest.numbers.begin(), rest.numbers.end());
        out.kinds.insert(out.kinds.end(), rest.kinds.begin(), rest.kinds.end());
    }
    return out;
}

bool isPeerList(const his_feild_st& filter) { return utf8(filter.string) == "sender" && utf8(filter.type) == "single"; }

// A keyword filter: served by the text index, whatever else it holds.
bool isKeywordSearch(const his_feild_st& filter) { return !filter.content.empty() && !isPeerList(filter); }

// A filter without a keyword served through the peer indexes.
bool isConversation(const his_feild_st& filter)
{
    return !filter.from.empty() && filter.content.empty() && !isPeerList(filter);
}

} // namespace

namespace {

// The markup walk below reads a body as wide text or as UTF-8 alike: every
// character it looks for (markup, references, quotes, blanks) is ASCII, and
// no byte of a multi-byte UTF-8 sequence is, so both forms give the same
// pieces and, encoded, the same text. An ASCII literal in the text's form:
template <class Ch>
std::basic_string<Ch> ascii(std::string_view text)
{
    return std::basic_string<Ch>(text.begin(), text.end());
}

// The code point appended to the text in its form.
void appendCodePoint(std::wstring& out, uint32_t value) { out += static_cast<wchar_t>(value); }
void appendCodePoint(std::string& out, uint32_t value)
{
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

// The text walked in steps: the piece of characters each step of the
// markup walk looks at or copies at most before it asks its GiveUpCheck
// (none: never stopped), so no step takes long whatever a body's size.
constexpr size_t kWalkPiece = GiveUpCheck::kEvery;

void handled(GiveUpCheck* check, size_t characters)
{
    if (check)
        check->handled(characters);
}

// Where `what` first stands in text[from, to) (npos when nowhere), looked
// for a walk's piece at a time.
template <class Ch>
size_t findIn(std::basic_string_view<Ch> text, std::basic_string_view<Ch> what, size_t from, size_t to,
              GiveUpCheck* check)
{
    to = std::min(to, text.size());
    while (from < to && what.size() <= to - from) {
        const size_t stop = std::min(to, from + kWalkPiece);
        // A match starting before `stop` may end past it.
        const size_t end = std::min(to, stop + what.size() - 1);
        const size_t at = text.substr(from, end - from).find(what);
        if (at != std::basic_string_view<Ch>::npos)
            return from + at;
        handled(check, stop - from);
        from = stop;
    }
    return std::basic_string_view<Ch>::npos;
}
template <class Ch>
size_t findIn(std::basic_string_view<Ch> text, Ch what, size_t from, size_t to, GiveUpCheck* check)
{
    return findIn(text, std::basic_string_view<Ch>(&what, 1), from, to, check);
}

// Appends `text`, a walk's piece at a time.
template <class Ch>
void appendIn(std::basic_string<Ch>& out, std::basic_string_view<Ch> text, GiveUpCheck* check)
{
    for (size_t at = 0; at < text.size(); at += kWalkPiece) {
        const std::basic_string_view<Ch> piece = text.substr(at, kWalkPiece);
        handled(check, piece.size());
        out.append(piece);
    }
}

// Decodes the character reference or entity at content[i] ('&') into out;
// the index past it, or i when it is none (the '&' is then text).
template <class Ch>
size_t decodeReference(std::basic_string_view<Ch> content, size_t i, std::basic_string<Ch>& out)
{
    static const std::pair<std::basic_string<Ch>, char> entities[] = {{ascii<Ch>("&lt;"), '<'},
                                                                      {ascii<Ch>("&gt;"), '>'},
                                                                      {ascii<Ch>("&amp;"), '&'},
                                                                      {ascii<Ch>("&quot;"), '"'},
                                                                      {ascii<Ch>("&apos;"), '\''}};
    for (const auto& [name, value] : entities)
        if (content.compare(i, name.size(), name) == 0) {
            out += static_cast<Ch>(value);
            return i + name.size();
        }
    if (i + 2 < content.size() && content[i + 1] == Ch('#')) {
        const bool hex = content[i + 2] == Ch('x') || content[i + 2] == Ch('X');
        size_t at = i + (hex ? 3 : 2);
        uint32_t value = 0;
        size_t digits = 0;
        for (; at < content.size() && digits < 8; ++at, ++digits) {
            const Ch c = content[at];
            uint32_t digit;
            if (c >= Ch('0') && c <= Ch('9'))
                digit = static_cast<uint32_t>(c - Ch('0'));
            else if (hex && c >= Ch('a') && c <= Ch('f'))
                digit = static_cast<uint32_t>(c - Ch('a') + 10);
            else if (hex && c >= Ch('A') && c <= Ch('F'))
                digit = static_cast<uint32_t>(c - Ch('A') + 10);
            else
                break;
            value = value * (hex ? 16 : 10) + digit;
        }
        if (digits > 0 && at < content.size() && content[at] == Ch(';') && value > 0 && value <= 0x10FFFF &&
            (value < 0xD800 || value > 0xDFFF)) {
            appendCodePoint(out, value);
            return at + 1;
        }
    }
    return i;
}

// One piece of markup: a tag, a character-data section or a run of text.
struct Piece {
    enum Kind { Text, Section, Tag } kind = Text;
    size_t begin = 0, end = 0; // of the text, the section's data or the whole tag
};

// The piece starting at content[i].
template <class Ch>
Piece nextPiece(std::basic_string_view<Ch> content, size_t i, GiveUpCheck* check)
{
    constexpr size_t npos = std::basic_string_view<Ch>::npos;
    if (content[i] != Ch('<')) {
        const size_t stop = findIn(content, Ch('<'), i, content.size(), check);
        return {Piece::Text, i, stop == npos ? content.size() : stop};
    }
    static const std::basic_string<Ch> sectionStart = ascii<Ch>("<![CDATA["), sectionEnd = ascii<Ch>("]]>");
    if (content.compare(i, sectionStart.size(), sectionStart) == 0) {
        const size_t stop =
            findIn(content, std::basic_string_view<Ch>(sectionEnd), i + sectionStart.size(), content.size(), check);
        return {Piece::Section, i + sectionStart.size(), stop == npos ? content.size() : stop};
    }
    // A tag, minding quoted attribute values.
    Ch quote = 0;
    size_t at = i + 1;
    while (at < content.size() && (quote || content[at] != Ch('>'))) {
        if (quote && content[at] == quote)
            quote = 0;
        else if (!quote && (content[at] == Ch('"') || content[at] == Ch('\'')))
            quote = content[at];
        ++at;
        if ((at - i) % kWalkPiece == 0)
            handled(check, kWalkPiece);
    }
    return {Piece::Tag, i, std::min(at + 1, content.size())};
}

// Where the piece after `piece` starts.
template <class Ch>
size_t pastPiece(std::basic_string_view<Ch> content, const Piece& piece)
{
    if (piece.kind != Piece::Section)
        return piece.end;
    return std::min(piece.end + 3, content.size());
}

template <class Ch>
void appendDecoded(std::basic_string_view<Ch> content, size_t begin, size_t end, std::basic_string<Ch>& out,
                   GiveUpCheck* check = nullptr)
{
    size_t asked = begin; // where the check was last asked
    for (size_t i = begin; i < end;) {
        if (i - asked >= kWalkPiece) {
            handled(check, i - asked);
            asked = i;
        }
        if (content[i] == Ch('&')) {
            const size_t past = decodeReference(content, i, out);
            if (past != i) {
                i = past;
                continue;
            }
        }
        out += content[i++];
    }
}

// The element name of a tag ("/Object" for an end tag), its first eight
// characters at most: the names looked for are shorter, so a longer one
// is none of them.
template <class Ch>
std::basic_string_view<Ch> tagName(std::basic_string_view<Ch> content, const Piece& tag)
{
    constexpr size_t kLongest = 8;
    const size_t at = tag.begin + 1;
    const size_t last = std::min(tag.end, at + kLongest);
    size_t stop = at;
    while (stop < last && content[stop] != Ch('>') && content[stop] != Ch(' ') && content[stop] != Ch('\t') &&
           content[stop] != Ch('\r') && content[stop] != Ch('\n') && !(content[stop] == Ch('/') && stop > at))
        ++stop;
    return content.substr(at, stop - at);
}

// The value of the first attribute of a start tag, as the rich format's
// readers take an object's type. Only the tag itself is looked at.
template <class Ch>
std::basic_string<Ch> firstAttributeValue(std::basic_string_view<Ch> content, const Piece& tag, GiveUpCheck* check)
{
    constexpr size_t npos = std::basic_string_view<Ch>::npos;
    const size_t equals = findIn(content, Ch('='), tag.begin, tag.end, check);
    if (equals == npos)
        return {};
    size_t at = equals + 1;
    while (at < tag.end && (content[at] == Ch(' ') || content[at] == Ch('\t')))
        ++at;
    if (at >= tag.end || (content[at] != Ch('"') && content[at] != Ch('\'')))
        return {};
    const size_t close = findIn(content, content[at], at + 1, tag.end, check);
    if (close == npos)
        return {};
    std::basic_string<Ch> value;
    appendDecoded(content, at + 1, close, value, check);
    return value;
}

// Whether a body's text is shown as rich text: the history views take it so
// when it holds the format's name and starts, past blanks, with markup.
template <class Ch>
bool isRichText(std::basic_string_view<Ch> text, GiveUpCheck* check)
{
    static const std::basic_string<Ch> blanks = ascii<Ch>(" \t\r\n"), formatName = ascii<Ch>("OvikRichEditFormat");
    size_t first = 0;
    while (first < text.size() && blanks.find(text[first]) != std::basic_string<Ch>::npos) {
        ++first;
        if (first % kWalkPiece == 0)
            handled(check, kWalkPiece);
    }
    return first < text.size() && text[first] == Ch('<') &&
           findIn(text, std::basic_string_view<Ch>(formatName), first, text.size(), check) !=
               std::basic_string_view<Ch>::npos;
}

// What a rich body shows as text: the text runs (objects of type 0). Faces,
// pictures and offline files, with their data, are not text; each stands
// as one blank between the runs around it.
template <class Ch>
std::basic_string<Ch> richVisibleText(std::basic_string_view<Ch> markup, GiveUpCheck& check)
{
    static const std::basic_string<Ch> object = ascii<Ch>("Object"), objectEnd = ascii<Ch>("/Object"),
                                       textType = ascii<Ch>("0");
    std::basic_string<Ch> out;
    // The text shown is never longer than its markup: room taken once
    // is never moved, whole, to a larger one.
    out.reserve(markup.size());
    bool inTextRun = false;
    for (size_t i = 0; i < markup.size();) {
        const Piece piece = nextPiece(markup, i, &check);
        check.handled(std::min(piece.end - piece.begin, kWalkPiece));
        i = pastPiece(markup, piece);
        if (piece.kind == Piece::Tag) {
            const std::basic_string_view<Ch> name = tagName(markup, piece);
            if (name == object) {
                const bool closed = piece.end >= 2 && markup[piece.end - 2] == Ch('/');
                inTextRun = !closed && firstAttributeValue(markup, piece, &check) == textType;
                if (!inTextRun)
                    out += Ch(' ');
            } else if (name == objectEnd) {
                inTextRun = false;
            }
        } else if (inTextRun) {
            if (piece.kind == Piece::Section)
                appendIn(out, markup.substr(piece.begin, piece.end - piece.begin), &check);
            else
                appendDecoded(markup, piece.begin, piece.end, out, &check);
        }
    }
    return out;
}

// Appends the searchable text of `content` to `out`. The text of an element
// is made in `out` itself and replaced there by what it shows when it is a
// rich body. No text is longer than its markup, so the room taken at the
// start is never moved, whole, to a larger one.
template <class Ch>
void appendSearchableText(std::basic_string_view<Ch> content, std::basic_string<Ch>& out, GiveUpCheck& check)
{
    out.reserve(out.size() + content.size());
    size_t element = out.size(); // where the element text since the last tag starts in `out`
    auto flush = [&] {
        const std::basic_string_view<Ch> text = std::basic_string_view<Ch>(out).substr(element);
        if (isRichText(text, &check)) {
            const std::basic_string<Ch> shown = richVisibleText(text, check);
            out.resize(element);
            appendIn(out, std::basic_string_view<Ch>(shown), &check);
        }
    };
    for (size_t i = 0; i < content.size();) {
        const Piece piece = nextPiece(content, i, &check);
        check.handled(std::min(piece.end - piece.begin, kWalkPiece));
        i = pastPiece(content, piece);
        if (piece.kind == Piece::Tag) {
            flush();
            out += Ch(' ');
            element = out.size();
        } else if (piece.kind == Piece::Section) {
            appendIn(out, content.substr(piece.begin, piece.end - piece.begin), &check);
        } else {
            appendDecoded(content, piece.begin, piece.end, out, &check);
        }
    }
    flush();
}

// Where a walk's piece of UTF-8 that starts at `at` ends: before a byte
// that is no continuation byte, where no sequence (good or bad) reaches
// across, or where four continuation bytes in a row stand (none reaches
// across them either).
size_t utf8PieceEnd(std::string_view text, size_t at)
{
    size_t end = std::min(text.size(), at + kWalkPiece);
    for (size_t back = 0; back < 3 && end < text.size() && end > at + 1 &&
                          (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
         ++back)
        --end;
    if (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        end = std::min(text.size(), at + kWalkPiece);
    return end;
}

// `content` as platform::WellFormedUtf8 makes it, judged and mended a walk's
// piece at a time (the pieces cut where no sequence reaches across, so each
// is mended as it is within the whole), in one pass: `content` itself when
// it is well-formed, else `mended`, begun at the first bad piece with what
// came before it. Its room is taken there for the rest and an eighth more
// (each bad byte becomes the three of U+FFFD): a body with up to one bad
// byte in sixteen fits in it, and only one with more grows it.
std::string_view wellFormed(std::string_view content, std::string& mended, GiveUpCheck& check)
{
    bool bad = false;
    for (size_t at = 0, end = 0; at < content.size(); at = end) {
        end = utf8PieceEnd(content, at);
        const std::string_view piece = content.substr(at, end - at);
        check.handled(piece.size());
        const bool valid = platform::IsValidUtf8(piece);
        if (valid && !bad)
            continue;
        if (!bad) {
            bad = true;
            mended.clear();
            mended.reserve(content.size() + (content.size() - at) / 8 + 16);
            mended.append(content.substr(0, at));
        }
        if (valid)
            mended.append(piece);
        else
            mended.append(platform::WellFormedUtf8(std::string(piece)));
    }
    return bad ? std::string_view(mended) : content;
}

} // namespace

// What a keyword search looks at: the text a reader of the record is shown.
// Tags go (each leaves a blank), references are decoded and character data
// is taken as it is; the text of an element (its runs and sections
// together) that is a rich body, stored escaped or as character data, gives
// only its text runs. The font attributes that stand in every body and the
// data of pictures and files are never indexed: they would make every
// search find every record and the index slow to build.
std::wstring SearchableText(const std::wstring& content)
{
    GiveUpCheck never(nullptr);
    std::wstring out;
    appendSearchableText(std::wstring_view(content), out, never);
    return out;
}

std::string SearchableTextUtf8(std::string_view content)
{
    GiveUpCheck never(nullptr);
    return searchableTextUtf8(content, never);
}

namespace {

// The text in UTF-8 without a wide copy between (a wide copy of a body of
// megabytes takes four times its bytes, twice over): the same bytes as
// W2UTF8(SearchableText(UTF82W(content))), bad sequences mended first as the
// wide round trip mends them.
void appendSearchableTextUtf8(std::string_view content, std::string& out, GiveUpCheck& check)
{
    std::string mended;
    appendSearchableText(wellFormed(content, mended, check), out, check);
}

} // namespace

std::string historyfile::searchableTextUtf8(std::string_view content, GiveUpCheck& check)
{
    std::string out;
    appendSearchableTextUtf8(content, out, check);
    return out;
}

int historyfile::readBody(sqlite3* db, int64_t id, std::string& out, const std::atomic<bool>* stop)
{
    out.clear();
    sqlite3_blob* blob = nullptr;
    int rc = sqlite3_blob_open(db, "main", "records", "content", id, 0, &blob);
    if (rc != SQLITE_OK) {
        sqlite3_blob_close(blob);
        // A value that is no text (a number, or none: not written by this
        // store) is short, and read as its text; a text or blob is never
        // read whole here.
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT CAST(content AS TEXT) FROM records WHERE id = ? "
                               "AND typeof(content) NOT IN ('text', 'blob')",
                               -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(stmt, 1, id);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                out.assign(columnBytes(stmt, 0));
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(stmt);
        return rc;
    }
    const int size = sqlite3_blob_bytes(blob);
    try {
        // Room only: no page of it is touched before its piece is read.
        out.reserve(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        rc = SQLITE_NOMEM;
    }
    for (int at = 0; rc == SQLITE_OK && at < size; at += kBodyPiece) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            rc = SQLITE_INTERRUPT;
            break;
        }
        const int piece = std::min(kBodyPiece, size - at);
        out.resize(static_cast<size_t>(at + piece));
        rc = sqlite3_blob_read(blob, out.data() + at, piece, at);
    }
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK)
        out.clear();
    return rc;
}

his_feild_st MakeHistoryRecord(std::wstring type, int64_t time, std::wstring from, std::wstring to,
                               std::wstring content, int64_t id)
{
    his_feild_st r;
    r.type = std::move(type);
    r.time = time;
    r.from = std::move(from);
    r.to = std::move(to);
    r.content = std::move(content);
    r.id = id;
    return r;
}

namespace {

// Moves a damaged store file aside, its -wal and -shm files under the same
// new name; empty (nothing moved) when the file itself cannot be moved.
// Files that cannot follow are removed, so they are never applied to the
// fresh store.
std::string moveStoreAside(const std::string& path)
{
    const std::string aside = platform::KeepDamagedAside(path);
    if (aside.empty())
        return aside;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string from = path + suffix;
        if (::access(from.c_str(), F_OK) == 0 &&
            ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (aside + suffix).c_str(), RENAME_NOREPLACE) != 0)
            ::unlink(from.c_str());
    }
    return aside;
}


// Opens a set-aside store to read what is left in it. Closing it never folds
// its log into it: the damaged file stays as it was found.
sqlite3* openAside(const std::string& aside)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(aside.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_exec(db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    return db;
}

// One record as it is stored.
struct StoredRecord {
    int64_t id = 0; // 0: a new identity
    std::string type;
    int64_t time = 0, num = 0, roomId = 0;
    std::string from, to, content, subject;
    int64_t ct = 0, cid = 0;
    std::string cr;
};

} // namespace

void historyfile::appendIndexText(const std::string& type, const std::string& from, const std::string& to,
                                  std::string_view content, std::string& out, GiveUpCheck& check)
{
    char mark = kOtherKind;
    if (type == "single")
        mark = kSingle;
    else if (type == "multi")
        mark = kMulti;
    else if (type == "room")
        mark = kRoom;
    else if (type == "system")
        mark = kSystem;
    out += mark;
    // The identities were bound up to their first NUL, so they end there.
    auto party = [&out](const std::string& id) {
        for (const char* c = id.c_str(); *c; ++c)
            if (*c != '\x1e' && *c != '\x1f')
                out += *c;
    };
    party(from);
    out += '\x1e';
    party(to);
    out += '\x1f';
    appendSearchableTextUtf8(content, out, check);
}

namespace {

// Adds records with their time keys and index entries, on one connection.
//
// The text index keeps the terms of the current transaction in memory, in
// key order, and writes them out as one segment at commit; a row whose key
// is lower than the one before it makes it write what it holds out first,
// as a segment of its own. Records delivered late have lower keys than those
// written before them, so the index entries of the records added wait here
// and go to the index in key order (flushIndex()), once per batch: a batch
// then adds one segment, not one more for each late record in it.
class RecordWriter {
public:
    bool prepare(sqlite3* db)
    {
        m_db = db;
        return sqlite3_prepare_v2(db,
                                  "INSERT OR IGNORE INTO records(id, type, time, num, room_id, from_id, to_id, "
                                  "content, subject, ct, cid, cr, skey) "
                                  "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                                  -1, &m_insert, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "SELECT max(skey) FROM records WHERE skey BETWEEN ? AND ?", -1, &m_lastKey,
                                  nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "SELECT max(skey) FROM records", -1, &m_topKey, nullptr) == SQLITE_OK &&
               // One row of values, made here as records_indexed makes it: an
               // INSERT ... SELECT would open a statement savepoint, at which
               // the text index writes its pending terms out as a segment of
               // their own, once per record instead of once per transaction.
               sqlite3_prepare_v2(db, "INSERT INTO records_text(rowid, search_text) VALUES (?, ?)", -1, &m_index,
                                  nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "INSERT INTO records_pieces(rowid, search_text) VALUES (?, ?)", -1, &m_pieces,
                                  nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO index_pending(id, bytes) VALUES (?, ?)", -1,
                                  &m_later, nullptr) == SQLITE_OK &&
               readPiecesTop();
    }
    void finalize()
    {
        dropPending();
        for (sqlite3_stmt** s : {&m_insert, &m_lastKey, &m_topKey, &m_index, &m_pieces, &m_later}) {
            sqlite3_finalize(*s);
            *s = nullptr;
        }
        m_db = nullptr;
    }
    ~RecordWriter() { finalize(); }

    // Adds one record inside the caller's transaction; `added` is false when
    // a record of that identity is there already. Its index entry may wait:
    // the caller calls flushIndex() before it commits, and dropPending()
    // when it rolls back. A large body, or one past what a transaction
    // indexes itself, is left to the index catch-up instead (noted in
    // index_pending with the record, in the same transaction): its
    // writer, the message path among them, never waits for the pieces of
    // megabytes of text.
    bool add(const StoredRecord& r, bool& added)
    {
        const int64_t key = keyFor(r.time);
        if (key < 0)
            return false;
        sqlite3_stmt* s = m_insert;
        sqlite3_reset(s);
        if (r.id != 0)
            sqlite3_bind_int64(s, 1, r.id);
        else
            sqlite3_bind_null(s, 1);
        sqlite3_bind_text(s, 2, r.type.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(s, 3, r.time);
        sqlite3_bind_int64(s, 4, r.num);
        sqlite3_bind_int64(s, 5, r.roomId);
        sqlite3_bind_text(s, 6, r.from.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 7, r.to.c_str(), -1, SQLITE_STATIC);
        // A body or subject is kept whole, a NUL inside it included; the
        // identities end at their first NUL, as a filter naming them does.
        sqlite3_bind_text(s, 8, r.content.data(), static_cast<int>(r.content.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 9, r.subject.data(), static_cast<int>(r.subject.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 10, r.ct);
        sqlite3_bind_int64(s, 11, r.cid);
        sqlite3_bind_text(s, 12, r.cr.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(s, 13, key);
        if (sqlite3_step(s) != SQLITE_DONE)
            return false;
        added = sqlite3_changes(m_db) > 0;
        if (!added)
            return true;
        const int64_t id = r.id != 0 ? r.id : sqlite3_last_insert_rowid(m_db);
        const size_t bytes = r.content.size() + r.from.size() + r.to.size();
        if (bytes > kMaxInlineRecord || m_inlineBytes + bytes > kMaxInlineBytes) {
            sqlite3_reset(m_later);
            sqlite3_bind_int64(m_later, 1, id);
            sqlite3_bind_int64(m_later, 2, static_cast<int64_t>(bytes));
            const bool ok = sqlite3_step(m_later) == SQLITE_DONE;
            sqlite3_reset(m_later);
            m_deferred = m_deferred || ok;
            return ok;
        }
        m_inlineBytes += bytes;
        const size_t begin = m_pendingText.size();
        appendIndexedText(r, m_pendingText);
        // A record of a file made before the piece index is left to the
        // index's build, which adds every identity up to pieces_top.
        m_pending.push_back(Pending{key, begin, m_pendingText.size() - begin, id > m_piecesTop});
        // A long walk (a damaged store's records copied in one transaction)
        // does not gather all of its text here.
        return m_pendingText.size() < kMaxPendingText || flushIndex();
    }

    // Gives the indexes the waiting entries, in key order.
    bool flushIndex()
    {
        std::sort(m_pending.begin(), m_pending.end(),
                  [](const Pending& a, const Pending& b) { return a.key < b.key; });
        bool ok = true;
        // Each index gets the batch's entries in key order.
        for (sqlite3_stmt* index : {m_index, m_pieces}) {
            for (const Pending& p : m_pending) {
                if (!ok || (index == m_pieces && !p.pieces))
                    continue;
                sqlite3_reset(index);
                sqlite3_bind_int64(index, 1, p.key);
                sqlite3_bind_text(index, 2, m_pendingText.data() + p.begin, static_cast<int>(p.size), SQLITE_STATIC);
                ok = sqlite3_step(index) == SQLITE_DONE;
            }
            sqlite3_reset(index);
        }
        dropPending();
        return ok;
    }

    // Forgets the waiting entries (their transaction is rolled back).
    void dropPending()
    {
        m_pending.clear();
        m_inlineBytes = 0;
        // A batch's text stays as room for the next one, up to the batch
        // size; what one very large record grew it to is given back.
        if (m_pendingText.capacity() > kMaxPendingText)
            std::string().swap(m_pendingText);
        else
            m_pendingText.clear();
    }

private:
    // The next free key of the record's second: after the last one given
    // in it. A second holding a million records already gets the key after
    // the highest (its place in time order is then approximate).
    int64_t keyFor(int64_t time)
    {
        const int64_t last = single(m_lastKey, firstKey(time), lastKey(time));
        if (last == kNone)
            return -1;
        if (last == kNull)
            return firstKey(time);
        if (last < lastKey(time))
            return last + 1;
        const int64_t top = single(m_topKey, 0, 0);
        return top == kNone ? -1 : top + 1;
    }

    static constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
    static constexpr int64_t kNull = kNone + 1;

    // The one value a statement gives (kNone on failure, kNull for NULL). The
    // statement is reset at once: one left on its row would keep the
    // connection reading an old state of the file, blind to what other
    // connections write after it.
    static int64_t single(sqlite3_stmt* stmt, int64_t first, int64_t second)
    {
        sqlite3_reset(stmt);
        if (sqlite3_bind_parameter_count(stmt) == 2) {
            sqlite3_bind_int64(stmt, 1, first);
            sqlite3_bind_int64(stmt, 2, second);
        }
        int64_t value = kNone;
        if (sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_type(stmt, 0) == SQLITE_NULL ? kNull : sqlite3_column_int64(stmt, 0);
        sqlite3_reset(stmt);
        return value;
    }

public:
    // True when a record was left to the index catch-up since the last
    // call: the caller wakes it once the transaction is committed.
    bool takeDeferred() { return std::exchange(m_deferred, false); }

private:
    static void appendIndexedText(const StoredRecord& r, std::string& out)
    {
        GiveUpCheck never(nullptr);
        appendIndexText(r.type, r.from, r.to, r.content, out, never);
    }

    // An index entry waiting for flushIndex(): the record's key and its
    // text in m_pendingText.
    struct Pending {
        int64_t key;
        size_t begin, size;
        bool pieces; // also for the piece index
    };

    // The highest identity left to the piece index's build. A file whose
    // piece index lacks its state (never written so by this store) never
    // has it whole, so nothing is added to it: its searches confirm.
    bool readPiecesTop()
    {
        sqlite3_stmt* stmt = nullptr;
        const bool ok = sqlite3_prepare_v2(m_db, "SELECT value FROM store_state WHERE name = 'pieces_top'", -1, &stmt,
                                           nullptr) == SQLITE_OK &&
                        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_INTEGER;
        m_piecesTop = ok ? sqlite3_column_int64(stmt, 0) : std::numeric_limits<int64_t>::max();
        sqlite3_finalize(stmt);
        return true;
    }
    static constexpr size_t kMaxPendingText = size_t(8) << 20;
    // A record's body (and parties) of more bytes than this is indexed by
    // the catch-up, and so is every record of a transaction past this many
    // bytes indexed here: what a write costs stays bounded whatever it
    // brings (a chat of a few pages is indexed as it is written).
    static constexpr size_t kMaxInlineRecord = size_t(64) << 10;
    static constexpr size_t kMaxInlineBytes = size_t(1) << 20;
    size_t m_inlineBytes = 0; // indexed here since the last commit or rollback
    bool m_deferred = false;
    std::vector<Pending> m_pending;
    std::string m_pendingText;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_lastKey = nullptr;
    sqlite3_stmt* m_topKey = nullptr;
    sqlite3_stmt* m_index = nullptr;
    sqlite3_stmt* m_pieces = nullptr;
    sqlite3_stmt* m_later = nullptr;
    int64_t m_piecesTop = 0;
};


// Copies the records of a damaged store that can still be read into a fresh
// one, keeping their identities. Records are read in identity order; where a
// damaged page stops the walk, the walk goes on past it at the lowest
// identity from which the records read again (found by doubling steps, then
// halving). The number of records copied.
int64_t salvageRecords(const std::string& aside, sqlite3* fresh, RecordWriter& writer)
{
    sqlite3* old = openAside(aside);
    if (!old)
        return 0;
    sqlite3_stmt* read = nullptr;
    int64_t copied = 0;
    if (sqlite3_prepare_v2(old,
                           "SELECT id, type, time, num, room_id, from_id, to_id, content, subject, ct, cid, cr "
                           "FROM records WHERE id > ? ORDER BY id",
                           -1, &read, nullptr) != SQLITE_OK ||
        sqlite3_exec(fresh, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_finalize(read);
        sqlite3_close(old);
        return 0;
    }
    // The highest identity ever given, to know where the walk ends.
    int64_t top = -1;
    for (const char* sql : {"SELECT seq FROM sqlite_sequence WHERE name = 'records'", "SELECT max(id) FROM records"}) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(old, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            top = std::max<int64_t>(top, sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
    }
    if (top < 0)
        top = int64_t(1) << 40;
    // True when the walk can start after `bound`.
    auto readsFrom = [&](int64_t bound) {
        sqlite3_reset(read);
        sqlite3_bind_int64(read, 1, bound);
        const int rc = sqlite3_step(read);
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    };
    int64_t after = 0;
    int probes = 0;   // bounds the work on a file damaged all over
    bool ok = true;
    while (ok && probes < 4096) {
        sqlite3_reset(read);
        sqlite3_bind_int64(read, 1, after);
        int rc;
        while ((rc = sqlite3_step(read)) == SQLITE_ROW) {
            StoredRecord r;
            r.id = after = sqlite3_column_int64(read, 0);
            r.type = columnUtf8(read, 1);
            r.time = sqlite3_column_int64(read, 2);
            r.num = sqlite3_column_int64(read, 3);
            r.roomId = sqlite3_column_int64(read, 4);
            r.from = columnUtf8(read, 5);
            r.to = columnUtf8(read, 6);
            r.content = columnUtf8(read, 7);
            r.subject = columnUtf8(read, 8);
            r.ct = sqlite3_column_int64(read, 9);
            r.cid = sqlite3_column_int64(read, 10);
            r.cr = columnUtf8(read, 11);
            bool added = false;
            if (!writer.add(r, added)) {
                ok = false;
                break;
            }
            copied += added;
        }
        if (!ok || rc == SQLITE_DONE || !isDamage(rc) || after >= top)
            break;
        int64_t low = after, high = top, step = 1;
        while (low + step < top && probes < 4096) {
            ++probes;
            if (readsFrom(low + step)) {
                high = low + step;
                break;
            }
            step *= 2;
        }
        while (high - low > 1 && probes < 4096) {
            ++probes;
            const int64_t middle = low + (high - low) / 2;
            (readsFrom(middle) ? high : low) = middle;
        }
        after = high;
    }
    sqlite3_finalize(read);
    sqlite3_close(old);
    ok = ok && writer.flushIndex();
    if (!ok || sqlite3_exec(fresh, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        writer.dropPending();
        sqlite3_exec(fresh, "ROLLBACK", nullptr, nullptr, nullptr);
        return 0;
    }
    return copied;
}


// PRAGMA quick_check of a store on a thread of its own, on a connection of
// its own, so that opening a large store costs the opener nothing. Its
// owner reads the outcome once `finished` is set; close() interrupts it.
class StoreCheck {
public:
    explicit StoreCheck(const std::string& path)
    {
        m_thread = std::thread([this, path] { run(path); });
    }
    ~StoreCheck()
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
            if (m_db)
                sqlite3_interrupt(m_db);
        }
        wait();
    }
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    // After finished() (or wait()): the damage found, empty when none.
    const std::string& damage() const { return m_damage; }
    void wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run(const std::string& path)
    {
        sqlite3* db = nullptr;
        const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        {
            std::lock_guard lock(m_mutex);
            m_db = db;
            if (m_cancelled && db)
                sqlite3_interrupt(db);
        }
        if (opened == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* stmt = nullptr;
            int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
            if (rc == SQLITE_OK)
                rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                if (!text || std::string(text) != "ok")
                    m_damage = text ? text : "damaged";
            } else if (isDamage(rc)) {
                m_damage = sqlite3_errmsg(db);
            }
            sqlite3_finalize(stmt);
        }
        {
            std::lock_guard lock(m_mutex);
            m_db = nullptr;
        }
        sqlite3_close(db);
        m_finished.store(true, std::memory_order_release);
    }

    std::thread m_thread;
    std::mutex m_mutex;  // guards m_db and m_cancelled
    sqlite3* m_db = nullptr;
    bool m_cancelled = false;
    std::atomic<bool> m_finished{false};
    std::string m_damage;
};

} // namespace

struct history::Impl {
    int lastCode = SQLITE_OK; // of the last failure
    sqlite3* db = nullptr;
    RecordWriter writer;
    // An open query keeps its filter and place, so that it goes on in a
    // fresh store when the file it was reading turns out damaged.
    // Its statement gives the identities of the records in their order
    // (whose sort then holds no bodies); each record is read by its own
    // statement as it is asked for, so only one body is ever held.
    struct Query {
        sqlite3_stmt* stmt = nullptr;
        his_feild_st filter;
        int offset = 0;
        int returned = 0;
        bool bodiesApart = false;
        sqlite3_stmt* row = nullptr; // the record read last, by identity
        int64_t rowid = 0;           // its identity; 0 before the first
    };
    std::map<int, Query> queries;
    // The page cache's size (KiB) as last set on this connection.
    int cacheKiB = kUsualCacheKiB;
    std::unique_ptr<StoreCheck> check; // of the file opened last, while it runs or is unread
    std::unique_ptr<PieceIndexBuild> build; // of the file opened last, while the piece index is not whole
    std::unique_ptr<IndexCatchUp> catchUp;  // of the file opened last, once records waited for the indexes
    bool catchUpOn = true;                 // see set_index_catch_up()
    bool piecesKnownWhole = false;         // seen whole on this file
    size_t textLongest = kShortGram;       // the longest pieces of this file's text index
    std::map<int, his_feild_st> current;
    int nextHandle = 1;
    // The file this connection has open, to notice when another connection
    // (in this process or another) has set it aside and put a fresh one in
    // its place.
    bool haveIdentity = false;
    dev_t device = 0;
    ino_t inode = 0;
    // "<file>.lock": every call holds it shared, a replacement of a damaged
    // store holds it alone, so no call meets a store half replaced.
    int lockFd = -1;

    ~Impl()
    {
        close();
        closeLock();
    }

    void closeLock()
    {
        if (lockFd >= 0)
            ::close(lockFd);
        lockFd = -1;
    }

    // Takes the lock file in the mode (LOCK_SH, LOCK_EX) or lets it go
    // (LOCK_UN). A holder that keeps it past the time-out is not waited for
    // further: false.
    bool lock(int mode)
    {
        if (lockFd < 0)
            return false;
        if (mode == LOCK_UN)
            return ::flock(lockFd, LOCK_UN) == 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            if (::flock(lockFd, mode | LOCK_NB) == 0)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return false;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void noteIdentity(const std::string& path)
    {
        struct stat info {};
        haveIdentity = ::stat(path.c_str(), &info) == 0;
        device = info.st_dev;
        inode = info.st_ino;
    }

    // True when the file at `path` is no longer the one this connection has
    // open: set aside (nothing there, or another file there).
    bool replacedBehind(const std::string& path) const
    {
        if (!db || !haveIdentity)
            return false;
        struct stat info {};
        return ::stat(path.c_str(), &info) != 0 || info.st_dev != device || info.st_ino != inode;
    }

    // The version a whole-file check stands for: this layout read by this
    // SQLite.
    static int64_t checkVersion() { return int64_t(sqlite3_libversion_number()) * 100 + kLayout; }

    // True when the file was checked whole and found sound at this version.
    bool checkedAlready()
    {
        return single("SELECT value FROM store_state WHERE name = 'checked'") == checkVersion();
    }

    // Notes that the file was checked whole and found sound. A failure only
    // means the next open checks it again.
    void noteChecked()
    {
        const std::string sql =
            "INSERT OR REPLACE INTO store_state(name, value) VALUES ('checked', " + std::to_string(checkVersion()) + ")";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }

    int64_t single(const char* sql)
    {
        sqlite3_stmt* stmt = nullptr;
        int64_t value = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return value;
    }

    // True when the file is in WAL mode already (asked without a lock).
    bool walAlready()
    {
        sqlite3_stmt* stmt = nullptr;
        bool wal = false;
        if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            wal = columnBytes(stmt, 0) == "wal";
        sqlite3_finalize(stmt);
        return wal;
    }

    // True when the file is in WAL mode and holds this layout's (or the
    // kept layout's) whole schema and settings, so that migrate() would
    // change nothing; it is then left unwritten and its text index's
    // pieces are read here. Asked in one read transaction.
    bool layoutIsCurrent()
    {
        if (!walAlready() || sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        // The objects kSchema, kIndexedView and kPieceSchema make.
        const bool whole =
            single("PRAGMA user_version") >= kKeptLayout &&
            single("SELECT count(*) FROM sqlite_master WHERE name IN ('records', 'records_type_time', "
                   "'records_time', 'records_from_time', 'records_to_time', 'records_cid', 'records_room', "
                   "'records_skey', 'records_text', 'store_state', 'index_pending', 'records_text_delete', "
                   "'records_pending_delete', 'records_indexed', 'records_pieces', 'records_pieces_delete', "
                   "'index_parts', 'index_parts_skey', 'records_parts_delete', 'records_parts_forget')") ==
                20 &&
            single("SELECT instr(sql, 'index_parts') > 0 FROM sqlite_master WHERE name = 'records_indexed'") == 1 &&
            single("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'records_text_delete' "
                   "AND instr(sql, 'index_pending') = 0") == 0 &&
            single("SELECT v FROM records_text_config WHERE k = 'automerge'") == kTextIndexMerge &&
            single("SELECT v FROM records_pieces_config WHERE k = 'automerge'") == kTextIndexMerge;
        const int64_t shortPieces =
            whole ? single("SELECT instr(sql, 'tokenize=''ovikshort''') > 0 FROM sqlite_master WHERE name = "
                           "'records_text'")
                  : -1;
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (shortPieces < 0)
            return false;
        textLongest = shortPieces == 1 ? kShortGram : kGram;
        return true;
    }

    // Brings the file to this layout in one transaction: a new file gets it
    // whole; a file of layouts 0 to 2 gets its records' time keys and its
    // text index built anew, once; a file of layout 3 keeps its text index;
    // either gets a piece index if it has none, filled by its build.
    bool migrate(char** err)
    {
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, err) != SQLITE_OK)
            return false;
        const int64_t layout = single("PRAGMA user_version");
        const bool hadRecords = single("SELECT count(*) FROM sqlite_master WHERE name = 'records'") > 0;
        const bool rebuilt = layout < kKeptLayout;
        const bool hadPieces =
            !rebuilt && single("SELECT count(*) FROM sqlite_master WHERE name = 'records_pieces'") > 0;
        bool ok = true;
        if (rebuilt) {
            ok = (!hadRecords || layout >= 1 || sqlite3_exec(db, kDropLayout0, nullptr, nullptr, err) == SQLITE_OK) &&
                 (!hadRecords || sqlite3_exec(db, kDropTextIndex, nullptr, nullptr, err) == SQLITE_OK) &&
                 (!hadRecords || layout >= 2 ||
                  (sqlite3_exec(db, kAddKeys, nullptr, nullptr, err) == SQLITE_OK && assignKeys())) &&
                 sqlite3_exec(db, kSchema, nullptr, nullptr, err) == SQLITE_OK &&
                 sqlite3_exec(db, kIndexedView, nullptr, nullptr, err) == SQLITE_OK &&
                 (!hadRecords || sqlite3_exec(db, "INSERT INTO records_text(records_text) VALUES ('rebuild')", nullptr,
                                              nullptr, err) == SQLITE_OK) &&
                 sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(kLayout)).c_str(), nullptr, nullptr,
                              err) == SQLITE_OK;
        } else {
            // Triggers made before records could wait for their index.
            const bool oldTriggers =
                single("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'records_text_delete' "
                       "AND instr(sql, 'index_pending') = 0") > 0;
            // A view made before records were indexed in pieces.
            const bool oldView =
                single("SELECT count(*) FROM sqlite_master WHERE name = 'records_indexed' "
                       "AND instr(sql, 'index_parts') = 0") > 0;
            ok = (!oldTriggers || sqlite3_exec(db, kDropOldTriggers, nullptr, nullptr, err) == SQLITE_OK) &&
                 (!oldView || sqlite3_exec(db, "DROP VIEW records_indexed", nullptr, nullptr, err) == SQLITE_OK) &&
                 sqlite3_exec(db, kSchema, nullptr, nullptr, err) == SQLITE_OK &&
                 sqlite3_exec(db, kIndexedView, nullptr, nullptr, err) == SQLITE_OK;
        }
        // The piece index is made empty, and a file's records are added to
        // it by its build, not here, so that the open waits for none of it:
        // meanwhile a keyword longer than the text index's pieces is looked
        // up as the AND of those pieces and confirmed on each record. A new
        // file's index is whole from the start (there is nothing to add).
        ok = ok && sqlite3_exec(db, kPieceSchema, nullptr, nullptr, err) == SQLITE_OK &&
             (hadPieces || sqlite3_exec(db, kPieceState, nullptr, nullptr, err) == SQLITE_OK);
        ok = ok && setTextIndexMerge("records_text", err) && setTextIndexMerge("records_pieces", err);
        // Which pieces the text index holds, by the tokenizer it was made
        // with: that of a file of layout 3 holds those of three characters.
        const int64_t shortPieces =
            ok ? single("SELECT instr(sql, 'tokenize=''ovikshort''') > 0 FROM sqlite_master WHERE name = 'records_text'")
               : -1;
        ok = ok && shortPieces >= 0;
        textLongest = shortPieces == 1 ? kShortGram : kGram;
        if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, err) != SQLITE_OK) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        return true;
    }

    // Gives an index its merge setting, once per file: a file made before
    // it had none (and merged four at a time).
    bool setTextIndexMerge(const std::string& table, char** err)
    {
        if (single(("SELECT v FROM " + table + "_config WHERE k = 'automerge'").c_str()) == kTextIndexMerge)
            return true;
        const std::string sql = "INSERT INTO " + table + "(" + table + ", rank) VALUES ('automerge', " +
                                std::to_string(kTextIndexMerge) + ")";
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, err) == SQLITE_OK;
    }

    // True when some record is indexed in pieces (searches then merge
    // each record's pieces into one answer).
    bool hasParts() { return single("SELECT EXISTS (SELECT 1 FROM index_parts)") == 1; }

    // True once the piece index holds every record; it stays so for this
    // file (records written later are added as they are written).
    bool piecesWhole()
    {
        if (!piecesKnownWhole)
            piecesKnownWhole = single("SELECT (SELECT value FROM store_state WHERE name = 'pieces_done') >= "
                                      "(SELECT value FROM store_state WHERE name = 'pieces_top')") == 1;
        return piecesKnownWhole;
    }

    // Gives every record its key in time order (then identity order), as
    // the writer gives them.
    bool assignKeys()
    {
        std::vector<std::pair<int64_t, int64_t>> records; // (id, time)
        sqlite3_stmt* read = nullptr;
        sqlite3_stmt* update = nullptr;
        bool ok = sqlite3_prepare_v2(db, "SELECT id, time FROM records ORDER BY time, id", -1, &read, nullptr) ==
                      SQLITE_OK &&
                  sqlite3_prepare_v2(db, "UPDATE records SET skey = ? WHERE id = ?", -1, &update, nullptr) == SQLITE_OK;
        int rc = SQLITE_DONE;
        while (ok && (rc = sqlite3_step(read)) == SQLITE_ROW)
            records.emplace_back(sqlite3_column_int64(read, 0), sqlite3_column_int64(read, 1));
        ok = ok && rc == SQLITE_DONE;
        int64_t key = -1;
        for (size_t i = 0; ok && i < records.size(); ++i) {
            key = std::max(key + 1, firstKey(records[i].second));
            sqlite3_reset(update);
            sqlite3_bind_int64(update, 1, key);
            sqlite3_bind_int64(update, 2, records[i].first);
            ok = sqlite3_step(update) == SQLITE_DONE;
        }
        sqlite3_finalize(read);
        sqlite3_finalize(update);
        return ok;
    }

    // After a transaction that stored a large record. Its pages wait in the
    // log until a checkpoint copies them to the file, and SQLite has the
    // first connection to commit past the auto-checkpoint's size do it: a
    // short chat of another process would wait a second on a busy machine
    // for a body's megabytes. The writer copies them itself, once, at once:
    // what a reader's older snapshot still holds back (this store's own
    // catch-up reading the body before) is left to the next checkpoint,
    // since waiting for that reader would hold up the message path.
    void checkpointOwnWrite()
    {
        sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }

    // Records were left out of the indexes: the catch-up adds them (a
    // store object set to leave them to the writer starts none).
    void indexLater()
    {
        if (!catchUpOn)
            return;
        if (catchUp)
            catchUp->wake();
        else if (db)
            catchUp = std::make_unique<IndexCatchUp>(sqlite3_db_filename(db, "main"));
    }

    void close()
    {
        check.reset();
        build.reset();
        catchUp.reset();
        piecesKnownWhole = false;
        for (auto& [handle, query] : queries) {
            sqlite3_finalize(query.stmt);
            sqlite3_finalize(query.row);
        }
        queries.clear();
        cacheKiB = kUsualCacheKiB;
        current.clear();
        writer.finalize();
        if (db)
            sqlite3_close(db);
        db = nullptr;
        haveIdentity = false;
    }

    // While a query reads bodies apart, the cache holds few pages: reading
    // a record of megabytes, or a column stored behind its body, passes
    // through every page of it, which would otherwise stay cached beside
    // the body itself.
    void fitCache()
    {
        if (!db)
            return;
        bool apart = false;
        for (const auto& [handle, query] : queries)
            apart = apart || query.bodiesApart;
        const int wanted = apart ? kApartCacheKiB : kUsualCacheKiB;
        if (wanted == cacheKiB)
            return;
        if (sqlite3_exec(db, ("PRAGMA cache_size=-" + std::to_string(wanted)).c_str(), nullptr, nullptr, nullptr) ==
            SQLITE_OK)
            cacheKiB = wanted;
    }
};

// Held for the length of one public call: the lock file shared, and the
// connection moved to the fresh store when another one has replaced the
// file since the last call.
struct history::CallLock {
    explicit CallLock(history& store) : m_store(store)
    {
        m_store.m_impl->lock(LOCK_SH);
        if (m_store.m_impl->replacedBehind(m_store.m_path))
            m_store.follow();
    }
    ~CallLock() { m_store.m_impl->lock(LOCK_UN); }
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

private:
    history& m_store;
};

std::wstring DamagedHistoryNotice(bool keptAside)
{
    if (keptAside)
        return L"聊天记录文件已损坏，已另存为备份（history.db.damaged-…），能读出的记录已转入新的记录文件。";
    return L"聊天记录文件已损坏且无法替换，聊天记录暂时无法保存和查看。";
}

history::history()
    : m_impl(std::make_unique<Impl>())
{
}

history::~history() = default;

bool history::open(const std::wstring& path)
{
    close();
    m_path = utf8(path);
    m_impl->lockFd = ::open((m_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    CallLock lock(*this);
    if (open_file()) {
        // Damage away from the pages the open reads is found by a check
        // that runs beside the writer; its outcome is acted on at the
        // writer's next call after it ends. A file is checked whole once:
        // when it is new to this layout and this SQLite (an earlier file, a
        // file put in place after damage, an update), not at every open.
        // Damage met later at a read or a write is handled where it is met.
        if (m_onDamage && !m_impl->checkedAlready())
            m_impl->check = std::make_unique<StoreCheck>(m_path);
        return true;
    }
    if (m_onDamage && last_failure_is_damage())
        return replace_damaged();
    m_impl->close();
    return false;
}

void history::set_damage_handler(damage_handler handler) { m_onDamage = std::move(handler); }

void history::set_index_catch_up(bool on) { m_impl->catchUpOn = on; }

void history::set_cancel_check(std::function<bool()> cancelled)
{
    m_cancelled = std::move(cancelled);
    installCancelCheck();
}

void history::installCancelCheck()
{
    if (!m_impl->db)
        return;
    // Asked every few thousand steps of SQLite's machine: often enough to
    // stop a count over a large file within milliseconds, rarely enough to
    // cost nothing measurable.
    constexpr int kSteps = 4096;
    if (!m_cancelled) {
        sqlite3_progress_handler(m_impl->db, 0, nullptr, nullptr);
        return;
    }
    sqlite3_progress_handler(
        m_impl->db, kSteps, [](void* self) { return static_cast<history*>(self)->m_cancelled() ? 1 : 0; }, this);
}

bool history::last_failure_is_damage() const { return isDamage(m_impl->lastCode); }

void history::note_failure()
{
    m_error = sqlite3_errmsg(m_impl->db);
    m_impl->lastCode = sqlite3_errcode(m_impl->db);
}

void history::follow()
{
    std::vector<std::pair<int, Impl::Query>> open;
    for (const auto& [handle, query] : m_impl->queries)
        open.emplace_back(handle, Impl::Query{nullptr, query.filter, query.offset + query.returned, 0, query.bodiesApart});
    // The file this connection had is someone else's copy now, and the log
    // name it knows belongs to the fresh store: closing leaves both alone.
    sqlite3_db_config(m_impl->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    m_impl->close();
    if (!open_file()) {
        m_impl->close();
        return;
    }
    for (auto& [handle, query] : open) {
        query.stmt = prepare_query(query.filter, query.offset);
        if (query.stmt)
            m_impl->queries[handle] = std::move(query);
    }
    m_impl->fitCache();
}

bool history::recover()
{
    return m_onDamage && m_impl->db && last_failure_is_damage() && replace_damaged();
}

bool history::take_check(bool wait)
{
    StoreCheck* check = m_impl->check.get();
    if (!check || (!wait && !check->finished()))
        return true;
    check->wait();
    const std::string damage = check->damage();
    m_impl->check.reset();
    if (damage.empty() && m_impl->db)
        m_impl->noteChecked();
    if (damage.empty() || !m_onDamage || !m_impl->db)
        return true;
    m_error = damage;
    m_impl->lastCode = SQLITE_CORRUPT;
    return replace_damaged();
}

bool history::finish_check()
{
    CallLock lock(*this);
    return take_check(true) && m_impl->db;
}

bool history::replace_damaged()
{
    // Alone while the file is replaced; whoever replaced it first did the
    // work and told of it, and this connection only moves to the fresh store.
    struct Downgrade {
        Impl& impl;
        ~Downgrade() { impl.lock(LOCK_SH); }
    } downgrade{*m_impl};
    if (m_impl->lockFd >= 0 && !m_impl->lock(LOCK_EX))
        return false;
    if (m_impl->replacedBehind(m_path)) {
        follow();
        return m_impl->db != nullptr;
    }
    const std::string error = m_error;
    std::vector<std::pair<int, Impl::Query>> open;
    for (const auto& [handle, query] : m_impl->queries)
        open.emplace_back(handle, Impl::Query{nullptr, query.filter, query.offset + query.returned, 0, query.bodiesApart});
    // Moved while still open: closing the last connection would otherwise
    // delete the -wal and -shm files, or fold the log into the damaged file.
    const std::string aside = moveStoreAside(m_path);
    m_impl->close();
    const bool reopened = !aside.empty() && open_file();
    if (!reopened) {
        m_impl->close();
    } else {
        // What can still be read comes along, and the open queries go on
        // where they stood.
        salvageRecords(aside, m_impl->db, m_impl->writer);
        if (m_impl->writer.takeDeferred())
            m_impl->indexLater();
        for (auto& [handle, query] : open) {
            query.stmt = prepare_query(query.filter, query.offset);
            if (query.stmt)
                m_impl->queries[handle] = std::move(query);
        }
        m_impl->fitCache();
    }
    if (m_onDamage)
        m_onDamage(reopened ? aside : std::string(), error);
    return reopened;
}

// How many times a write that found the file locked past the busy wait
// (5 s each) tries again: five minutes, far past any transaction of a
// working program (another's catch-up of a body of tens of megabytes on a
// busy machine takes a minute or so), short of waiting on a stuck one for
// ever.
constexpr int kBusyTries = 60;

// Opens m_path; on failure the connection stays for the caller to close.
bool history::open_file()
{
    m_impl->lastCode = SQLITE_OK;
    if (sqlite3_open_v2(m_path.c_str(), &m_impl->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr)
        != SQLITE_OK) {
        m_error = m_impl->db ? sqlite3_errmsg(m_impl->db) : "cannot open";
        m_impl->lastCode = m_impl->db ? sqlite3_errcode(m_impl->db) : SQLITE_CANTOPEN;
        m_impl->close();
        return false;
    }
    // The client writes while the history manager reads from another process.
    sqlite3_busy_timeout(m_impl->db, 5000);
    installCancelCheck();
    m_impl->noteIdentity(m_path);
    if (!RegisterHistoryTextIndex(m_impl->db)) {
        m_error = "the text index's tokenizer and function cannot be registered";
        m_impl->close();
        return false;
    }
    char* err = nullptr;
    // Only a file that needs a change (a new one, one in another journal
    // mode or of an earlier layout) is written here: the open of a file as
    // it should be takes no write lock, so it never waits for a writer or
    // an index catch-up of another process, nor holds one up.
    bool ok = sqlite3_exec(m_impl->db,
                           ("PRAGMA synchronous=NORMAL; PRAGMA cache_size=-" + std::to_string(kUsualCacheKiB) +
                            "; PRAGMA temp_store=MEMORY; PRAGMA wal_autocheckpoint=8192;")
                               .c_str(),
                           nullptr, nullptr, &err) == SQLITE_OK;
    const bool sound = ok && m_impl->layoutIsCurrent();
    if (ok && !sound) {
        // An index catch-up of this process (another connection's, to this
        // file) gives way to the change.
        WriterTurn turn;
        ok = (m_impl->walAlready() ||
              sqlite3_exec(m_impl->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, &err) == SQLITE_OK) &&
             m_impl->migrate(&err);
    }
    ok = ok && m_impl->writer.prepare(m_impl->db);
    if (!ok) {
        m_error = err ? err : sqlite3_errmsg(m_impl->db);
        m_impl->lastCode = sqlite3_errcode(m_impl->db);
        sqlite3_free(err);
        return false;
    }
    // A new file exists only now.
    m_impl->noteIdentity(m_path);
    if (!m_impl->piecesWhole())
        m_impl->build = std::make_unique<PieceIndexBuild>(m_path);
    // Records left out of the indexes when the program ended before they
    // were added.
    if (m_impl->single("SELECT EXISTS (SELECT 1 FROM index_pending)") == 1)
        m_impl->indexLater();
    return true;
}

void history::close()
{
    m_impl->close();
    m_impl->closeLock();
}

bool history::is_open() const { return m_impl->db != nullptr; }

struct history::StoredRecords {
    std::vector<StoredRecord> list;
};

bool history::write_batch(const his_feild_st* records, size_t count)
{
    // The records are put in their stored form (UTF-8, the room's and
    // group's fields filled in) before the write lock is taken: a body of
    // tens of megabytes is converted while other processes go on writing.
    StoredRecords stored;
    stored.list.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const his_feild_st& in = records[i];
        StoredRecord& r = stored.list.emplace_back();
        r.type = utf8(in.type);
        r.time = in.time;
        r.num = in.int_;
        r.from = utf8(in.from);
        r.to = utf8(in.to);
        r.content = in.contentUtf8.empty() ? utf8(in.content) : in.contentUtf8;
        r.subject = utf8(in.subject);
        r.ct = in.ct;
        r.cid = in.cid;
        r.cr = utf8(in.cr);
        if (r.type == "room") {
            r.roomId = in.id;
            if (r.ct == 0)
                r.ct = in.time;
            if (r.cr.empty())
                r.cr = r.from;
        } else if (r.type == "multi" && in.id != 0 && r.cid == 0) {
            r.cid = in.id;
        }
    }
    CallLock lock(*this);
    take_check(false);
    if (!m_impl->db)
        return false;
    WriterTurn turn;
    // A write lock another process holds past the busy wait (a long
    // transaction of its own) makes the write wait again rather than fail:
    // no record is dropped for it.
    for (int tries = 1;; ++tries) {
        if (write_records(stored))
            return true;
        const int code = m_impl->lastCode & 0xff;
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || tries >= kBusyTries)
            break;
    }
    // A damaged store is replaced and the records go to the fresh one.
    if (!m_onDamage || !last_failure_is_damage() || !replace_damaged())
        return false;
    return write_records(stored);
}

bool history::write_records(const StoredRecords& records)
{
    bool ok = sqlite3_exec(m_impl->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (size_t i = 0; ok && i < records.list.size(); ++i) {
        const StoredRecord& r = records.list[i];
        bool added = false;
        ok = m_impl->writer.add(r, added);
    }
    ok = ok && m_impl->writer.flushIndex();
    if (!ok) {
        m_error = sqlite3_errmsg(m_impl->db);
        m_impl->lastCode = sqlite3_errcode(m_impl->db);
        m_impl->writer.dropPending();
        m_impl->writer.takeDeferred();
        sqlite3_exec(m_impl->db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    if (sqlite3_exec(m_impl->db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        m_error = sqlite3_errmsg(m_impl->db);
        m_impl->lastCode = sqlite3_errcode(m_impl->db);
        sqlite3_exec(m_impl->db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_impl->writer.takeDeferred();
        return false;
    }
    if (m_impl->writer.takeDeferred()) {
        m_impl->checkpointOwnWrite();
        m_impl->indexLater();
    }
    return true;
}

bool history::index_pending()
{
    CallLock lock(*this);
    return m_impl->db && m_impl->single("SELECT EXISTS (SELECT 1 FROM index_pending)") == 1;
}

bool history::wait_indexed(int limitMs)
{
    if (m_impl->catchUp)
        m_impl->catchUp->catchUpHere(std::chrono::milliseconds(limitMs));
    return !index_pending();
}

bool history::write(const his_feild_st& record) { return write_batch(&record, 1); }

KeywordFault CheckHistoryKeyword(const std::wstring& keyword)
{
    if (keyword.find(L'\0') != std::wstring::npos)
        return KeywordFault::kHoldsNul;
    return keyword.size() > kMaxHistoryKeyword ? KeywordFault::kTooLong : KeywordFault::kNone;
}

bool history::keyword_allowed(const his_feild_st& filter)
{
    switch (CheckHistoryKeyword(filter.content)) {
    case KeywordFault::kNone:
        return true;
    case KeywordFault::kHoldsNul:
        m_error = "the keyword holds a NUL character";
        return false;
    case KeywordFault::kTooLong:
        m_error = "the keyword is longer than " + std::to_string(kMaxHistoryKeyword) + " characters";
        return false;
    }
    return false;
}

int history::count_query(const his_feild_st& filter)
{
    CallLock lock(*this);
    take_check(false);
    if (!keyword_allowed(filter))
        return 0;
    int count = 0;
    if (count_once(filter, count) || !recover())
        return count;
    count_once(filter, count);
    return count;
}

bool history::count_once(const his_feild_st& filter, int& count)
{
    count = 0;
    if (!m_impl->db)
        return true;
    std::string sql;
    Clause clause;
    if (isPeerList(filter)) {
        clause = whereFor(filter);
        sql = "SELECT COUNT(*) FROM (SELECT 1 FROM records r" + clause.sql +
              " GROUP BY min(r.from_id, r.to_id), max(r.from_id, r.to_id))";
    } else if (isConversation(filter)) {
        clause = peerSource(filter);
        sql = "SELECT COUNT(*) FROM (" + clause.sql + ")";
    } else if (isKeywordSearch(filter)) {
        // The text index counts in one pass over its lists; the records are
        // read only for what it cannot say itself.
        const TextSearch search(filter, m_impl->piecesWhole(), m_impl->textLongest);
        std::string select;
        if (m_impl->hasParts())
            select = search.confirm.sql.empty()
                         ? "SELECT count(*) FROM (" + search.keysWithParts() + ")"
                         : "SELECT count(*) FROM (" + search.keysWithParts() +
                               ") h CROSS JOIN records r ON r.skey = h.k WHERE 1" + search.confirmed();
        else
            select = search.confirm.sql.empty()
                         ? "SELECT count(*) FROM " + search.table + " t WHERE " + search.indexCondition()
                         : "SELECT count(*) FROM " + search.table + " t CROSS JOIN records r ON r.skey = t.rowid WHERE " +
                               search.indexCondition() + search.confirmed();
        return step_count(select, [&](sqlite3_stmt* stmt) { search.bind(stmt); }, count);
    } else {
        clause = whereFor(filter);
        sql = "SELECT COUNT(*) FROM records r" + clause.sql;
    }
    return step_count(sql, [&](sqlite3_stmt* stmt) { clause.bind(stmt); }, count);
}

bool history::step_count(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind, int& count)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_impl->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        note_failure();
        sqlite3_finalize(stmt);
        return false;
    }
    bind(stmt);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        count = sqlite3_column_int(stmt, 0);
    else
        note_failure();
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW;
}

history::query_handle history::open_query(const his_feild_st& filter, int offset, bodies mode)
{
    CallLock lock(*this);
    take_check(false);
    if (!m_impl->db || !keyword_allowed(filter))
        return 0;
    if (offset < 0)
        offset = 0;
    sqlite3_stmt* stmt = prepare_query(filter, offset);
    if (!stmt && recover())
        stmt = prepare_query(filter, offset);
    if (!stmt)
        return 0;
    int handle = m_impl->nextHandle++;
    m_impl->queries[handle] = Impl::Query{stmt, filter, offset, 0, mode == bodies::apart};
    m_impl->fitCache();
    return handle;
}

sqlite3_stmt* history::prepare_query(const his_feild_st& filter, int offset)
{
    // Every query gives identities only: whatever it sorts or skips holds
    // no record's body, and read_query reads each record on its own.
    Clause clause;
    std::string sql;
    if (isPeerList(filter)) {
        // One record per pair of peers: the latest between them.
        clause = whereFor(filter);
        sql = "SELECT r.id FROM records r WHERE r.id IN (SELECT max(r.id) FROM records r" + clause.sql +
              " GROUP BY min(r.from_id, r.to_id), max(r.from_id, r.to_id)) ORDER BY r.time, r.id";
    } else if (isConversation(filter)) {
        // The page is chosen among (time, id) pairs of the peer indexes.
        clause = peerSource(filter);
        sql = "SELECT id FROM (" + clause.sql + ") ORDER BY time, id";
    } else if (isKeywordSearch(filter)) {
        // The page is read off the text index in its order (time order);
        // with nothing to confirm, the offset is passed there, so only the
        // page's own records are looked at.
        const TextSearch search(filter, m_impl->piecesWhole(), m_impl->textLongest);
        if (m_impl->hasParts() && search.confirm.sql.empty())
            sql = "SELECT r.id FROM (" + search.keysWithParts() +
                  " ORDER BY k LIMIT -1 OFFSET ?) h CROSS JOIN records r ON r.skey = h.k";
        else if (m_impl->hasParts())
            sql = "SELECT r.id FROM (" + search.keysWithParts() +
                  ") h CROSS JOIN records r ON r.skey = h.k WHERE 1" + search.confirmed() +
                  " ORDER BY h.k LIMIT -1 OFFSET ?";
        else if (search.confirm.sql.empty())
            sql = "SELECT r.id FROM (SELECT t.rowid AS k FROM " + search.table + " t WHERE " +
                  search.indexCondition() +
                  " ORDER BY t.rowid LIMIT -1 OFFSET ?) h CROSS JOIN records r ON r.skey = h.k";
        else
            sql = "SELECT r.id FROM " + search.table + " t CROSS JOIN records r ON r.skey = t.rowid WHERE " +
                  search.indexCondition() + search.confirmed() + " ORDER BY t.rowid LIMIT -1 OFFSET ?";
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_impl->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            note_failure();
            sqlite3_finalize(stmt);
            return nullptr;
        }
        search.bind(stmt);
        sqlite3_bind_int(stmt, search.parameters() + 1, offset);
        return stmt;
    } else {
        clause = whereFor(filter);
        sql = "SELECT r.id FROM records r" + clause.sql + " ORDER BY r.time, r.id";
    }
    sql += " LIMIT -1 OFFSET ?";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_impl->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        note_failure();
        sqlite3_finalize(stmt);
        return nullptr;
    }
    clause.bind(stmt);
    sqlite3_bind_int(stmt, static_cast<int>(clause.kinds.size()) + 1, offset);
    return stmt;
}

const his_feild_st* history::read_query(query_handle handle)
{
    CallLock lock(*this);
    take_check(false);
    auto it = m_impl->queries.find(handle);
    if (it == m_impl->queries.end())
        return nullptr;
    // The next identity and its record. A record removed since the
    // identities were listed is passed over; a failure of either step on a
    // damaged page replaces the store (with a handler) and goes on there.
    bool retried = false;
    for (;;) {
        Impl::Query* query = &it->second;
        if (query->row)
            sqlite3_reset(query->row);
        query->rowid = 0;
        int rc = sqlite3_step(query->stmt);
        if (rc == SQLITE_ROW) {
            if (!query->row && sqlite3_prepare_v2(m_impl->db, query->bodiesApart ? kRowApart : kRow, -1, &query->row,
                                                  nullptr) != SQLITE_OK) {
                note_failure();
                sqlite3_finalize(query->row);
                query->row = nullptr;
                rc = SQLITE_ERROR;
            } else {
                query->rowid = sqlite3_column_int64(query->stmt, 0);
                sqlite3_bind_int64(query->row, 1, query->rowid);
                rc = sqlite3_step(query->row);
                if (rc == SQLITE_DONE) {
                    ++query->returned; // its place counts, should the query be reopened
                    continue;
                }
            }
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            note_failure();
            if (retried || !recover())
                return nullptr;
            retried = true;
            it = m_impl->queries.find(handle);
            if (it == m_impl->queries.end())
                return nullptr;
            continue;
        }
        if (rc != SQLITE_ROW) {
            query->rowid = 0;
            return nullptr;
        }
        ++query->returned;
        sqlite3_stmt* stmt = query->row;
        his_feild_st& r = m_impl->current[handle];
        r = his_feild_st{};
        r.type = columnText(stmt, 0);
        r.time = sqlite3_column_int64(stmt, 1);
        r.int_ = sqlite3_column_int(stmt, 2);
        r.id = sqlite3_column_int64(stmt, 3);
        r.from = columnText(stmt, 4);
        r.to = columnText(stmt, 5);
        // The body is read only when asked for: apart, read_body gives it.
        if (!query->bodiesApart)
            r.content = columnText(stmt, 6);
        r.subject = columnText(stmt, 7);
        r.ct = sqlite3_column_int64(stmt, 8);
        r.cid = sqlite3_column_int64(stmt, 9);
        r.cr = columnText(stmt, 10);
        return &r;
    }
}

bool history::read_body(query_handle handle, std::string& body)
{
    body.clear();
    CallLock lock(*this);
    auto it = m_impl->queries.find(handle);
    if (it == m_impl->queries.end() || it->second.rowid == 0 || !m_impl->db)
        return false;
    // Straight into the caller's buffer, a piece at a time: the body is
    // never held twice, nor in the connection's memory.
    const int rc = readBody(m_impl->db, it->second.rowid, body, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_NOMEM)
        note_failure();
    return rc == SQLITE_OK;
}

void history::close_query(query_handle handle)
{
    auto it = m_impl->queries.find(handle);
    if (it == m_impl->queries.end())
        return;
    sqlite3_finalize(it->second.stmt);
    sqlite3_finalize(it->second.row);
    m_impl->queries.erase(it);
    m_impl->current.erase(handle);
    m_impl->fitCache();
}

int history::remove(const his_feild_st& filter)
{
    CallLock lock(*this);
    take_check(false);
    WriterTurn turn;
    const int removed = remove_once(filter);
    return removed >= 0 || !recover() ? removed : remove_once(filter);
}

int history::remove_once(const his_feild_st& filter)
{
    if (!m_impl->db)
        return -1;
    const std::string mode = utf8(filter.string);
    Clause clause;
    if (mode == "DEL_ALL") {
        // everything
    } else if (mode == "DEL_TIMESPAN") {
        if (filter.time != 0)
            clause.number("r.time >= ?", filter.time);
        if (filter.ct != 0)
            clause.number("r.time <= ?", filter.ct);
    } else {
        clause = whereFor(filter);
    }
    std::string sql = "DELETE FROM records WHERE id IN (SELECT r.id FROM records r" + clause.sql + ")";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_impl->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        note_failure();
        sqlite3_finalize(stmt);
        return -1;
    }
    clause.bind(stmt);
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE)
        note_failure();
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        return -1;
    return sqlite3_changes(m_impl->db);
}
