#include "platform/history_store.h"

#include "platform/atomic_file.h"
#include "platform/text.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <mutex>
#include <thread>
#include <new>
#include <map>
#include <string>
#include <vector>

namespace {

// The text index holds every two-character piece of a record's searchable
// text, and its last character alone (ASCII letters folded to lower case, as
// LIKE compares them). A two-character keyword is one index term; a single
// character is every term beginning with it (a prefix query); both give
// exactly the records holding the keyword. A longer keyword is found through
// the two-character pieces covering it, and a LIKE confirms it whole. About
// one term per character keeps writes fast. ASCII letters and digits are
// also terms of their own: a prefix query over the many pieces beginning
// with one of them would be slow.
constexpr size_t kGram = 2;
const char* const kTokenizer = "ovikgram";

// Layout versions (user_version): 0 the earlier layout with a trigram text
// index and peer indexes without kind and time; 1 this one.
constexpr int kLayout = 1;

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
    search_text TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS records_type_time ON records(type, time);
CREATE INDEX IF NOT EXISTS records_time ON records(time);
CREATE INDEX IF NOT EXISTS records_from_time ON records(from_id, type, time);
CREATE INDEX IF NOT EXISTS records_to_time ON records(to_id, type, time);
CREATE INDEX IF NOT EXISTS records_cid ON records(cid, time) WHERE cid != 0;
CREATE INDEX IF NOT EXISTS records_room ON records(room_id) WHERE room_id != 0;
CREATE VIRTUAL TABLE IF NOT EXISTS records_text USING fts5(
    search_text, content='records', content_rowid='id', tokenize='ovikgram', detail='none', columnsize=0);
DROP TRIGGER IF EXISTS records_text_insert;
CREATE TRIGGER IF NOT EXISTS records_text_delete AFTER DELETE ON records BEGIN
    INSERT INTO records_text(records_text, rowid, search_text) VALUES ('delete', old.id, old.search_text);
END;
)sql";

// From the earlier layout: its text index is rebuilt with the new pieces and
// its peer indexes give way to ones that also hold kind and time.
const char* const kMigrateFromTrigram = R"sql(
DROP TABLE IF EXISTS records_text;
DROP INDEX IF EXISTS records_from;
DROP INDEX IF EXISTS records_to;
)sql";

// ---- The text index's tokenizer ----------------------------------------------

// Byte length of the UTF-8 sequence starting with `lead` (1 for stray bytes).
size_t utf8Length(unsigned char lead)
{
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

bool isAsciiWordCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

struct GramTokenizer {
    std::string folded;
    std::vector<int> starts; // byte offset of each character, and the end
};

int gramCreate(void*, const char**, int, Fts5Tokenizer** out)
{
    *out = reinterpret_cast<Fts5Tokenizer*>(new (std::nothrow) GramTokenizer);
    return *out ? SQLITE_OK : SQLITE_NOMEM;
}

void gramDelete(Fts5Tokenizer* tokenizer) { delete reinterpret_cast<GramTokenizer*>(tokenizer); }

// A document gives every two-character piece, its last character and every
// ASCII letter and digit; a query
// term is taken whole (the store only asks for terms of one or two
// characters).
int gramTokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
                 int (*token)(void*, int, const char*, int, int, int))
{
    auto& t = *reinterpret_cast<GramTokenizer*>(tokenizer);
    t.folded.assign(text, static_cast<size_t>(size));
    for (char& c : t.folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (flags & FTS5_TOKENIZE_QUERY)
        return size > 0 ? token(context, 0, t.folded.data(), size, 0, size) : SQLITE_OK;
    t.starts.clear();
    for (int at = 0; at < size;) {
        t.starts.push_back(at);
        size_t length = utf8Length(static_cast<unsigned char>(t.folded[static_cast<size_t>(at)]));
        int next = at + static_cast<int>(length);
        // Continuation bytes that are not there end the character early.
        for (int k = at + 1; k < next; ++k)
            if (k >= size || (static_cast<unsigned char>(t.folded[static_cast<size_t>(k)]) & 0xC0) != 0x80) {
                next = k;
                break;
            }
        at = next;
    }
    const size_t characters = t.starts.size();
    t.starts.push_back(size);
    for (size_t i = 0; i < characters; ++i) {
        int begin = t.starts[i], end = t.starts[std::min(i + kGram, characters)];
        int rc = token(context, 0, t.folded.data() + begin, end - begin, begin, end);
        if (rc == SQLITE_OK && i + 1 < characters && isAsciiWordCharacter(t.folded[static_cast<size_t>(begin)]))
            rc = token(context, 0, t.folded.data() + begin, 1, begin, begin + 1);
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

bool registerTokenizer(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (!api)
        return false;
    static fts5_tokenizer tokenizer = {gramCreate, gramDelete, gramTokenize};
    return api->xCreateTokenizer(api, kTokenizer, nullptr, &tokenizer, nullptr) == SQLITE_OK;
}

// The identity a reader sees: a room record is known by its room's id.
const char* const kColumns =
    "r.type, r.time, r.num, CASE WHEN r.type = 'room' AND r.room_id != 0 THEN r.room_id ELSE r.id END, "
    "r.from_id, r.to_id, r.content, r.subject, r.ct, r.cid, r.cr";

std::string utf8(const std::wstring& text) { return corvan::W2UTF8(text); }

std::wstring columnText(sqlite3_stmt* stmt, int column)
{
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text ? corvan::UTF82W(reinterpret_cast<const char*>(text)) : std::wstring();
}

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
            if (kinds[i] == 't')
                sqlite3_bind_text(stmt, index, texts[t++].c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_int64(stmt, index, numbers[n++]);
        }
    }
};

// Escapes a keyword for LIKE with "\" as the escape character.
std::string likePattern(const std::string& keyword)
{
    std::string out = "%";
    for (char c : keyword) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

std::string quotedTerm(const std::wstring& piece)
{
    std::string out = "\"";
    for (char c : utf8(piece)) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

// The text-index query of a keyword: one character is a prefix of terms, two
// are one term, more the AND of two-character pieces covering the keyword
// (the index keeps no positions, so a LIKE must then confirm the whole).
std::string matchQuery(const std::wstring& keyword)
{
    if (keyword.size() == 1) {
        const wchar_t c = keyword[0];
        const bool word = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
        return word ? quotedTerm(keyword) : quotedTerm(keyword) + " *";
    }
    if (keyword.size() <= kGram)
        return quotedTerm(keyword);
    std::string out;
    for (size_t i = 0;; i += kGram) {
        if (i + kGram > keyword.size())
            i = keyword.size() - kGram;
        if (!out.empty())
            out += " AND ";
        out += quotedTerm(keyword.substr(i, kGram));
        if (i + kGram == keyword.size())
            break;
    }
    return out;
}

// True when the text index alone says exactly which records hold the keyword.
bool indexIsExact(const std::wstring& keyword) { return keyword.size() <= kGram; }

// How a keyword filter finds its records.
enum class Keyword {
    Index, // through the text index (and a LIKE when the index is not exact)
    Scan,  // by a LIKE on each record the other conditions give
};

// The conditions of a filter on the records aliased r. The peer's condition
// is left out when the caller asks the peer indexes itself.
Clause whereFor(const his_feild_st& filter, Keyword keyword = Keyword::Index, bool withPeer = true)
{
    Clause clause;
    const std::string type = utf8(filter.type);
    const bool room = filter.id != 0 && type == "multi";
    const bool textIndex = !filter.content.empty() && keyword == Keyword::Index;
    // With a peer, a room or the text index the records are found through
    // that index; the unary "+" keeps the planner from scanning by kind or time.
    const bool narrow = (withPeer && !filter.from.empty()) || textIndex || room;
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
    if (!filter.content.empty()) {
        if (textIndex)
            clause.text("r.id IN (SELECT rowid FROM records_text WHERE records_text MATCH ?)", matchQuery(filter.content));
        if (!textIndex || !indexIsExact(filter.content))
            clause.text("r.search_text LIKE ? ESCAPE '\\'", likePattern(utf8(filter.content)));
    }
    return clause;
}

// The (id, time) of one peer's records, either side, that pass the other
// conditions: two look-ups in the peer indexes, which hold kind and time, so
// a conversation is counted and paged without reading its records.
Clause peerSource(const his_feild_st& filter)
{
    const Clause rest = whereFor(filter, Keyword::Scan, /*withPeer=*/false);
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

// A filter served through the peer indexes.
bool isConversation(const his_feild_st& filter) { return !filter.from.empty() && !isPeerList(filter); }

// A keyword filter served through the text index or a walk in time order.
bool isKeywordSearch(const his_feild_st& filter)
{
    return !filter.content.empty() && filter.from.empty() && !(filter.id != 0 && utf8(filter.type) == "multi") &&
           !isPeerList(filter);
}

// A keyword and nothing else: the text index counts it alone when exact.
bool keywordOnly(const his_feild_st& filter)
{
    return filter.type.empty() && filter.time == 0 && filter.ct == 0 && filter.id == 0 && filter.from.empty();
}

} // namespace

// What a keyword search looks at: the text of a record body without its
// markup (the same font attributes stand in every body; indexing them would
// make every search find every record and the index slow to build).
std::wstring SearchableText(const std::wstring& content)
{
    std::wstring out;
    out.reserve(content.size());
    size_t i = 0;
    while (i < content.size()) {
        wchar_t c = content[i];
        if (c == L'<') {
            if (content.compare(i, 9, L"<![CDATA[") == 0) {
                size_t end = content.find(L"]]>", i + 9);
                size_t stop = end == std::wstring::npos ? content.size() : end;
                out.append(content, i + 9, stop - (i + 9));
                i = end == std::wstring::npos ? content.size() : end + 3;
                continue;
            }
            // Skip the tag, minding quoted attribute values.
            wchar_t quote = 0;
            ++i;
            while (i < content.size() && (quote || content[i] != L'>')) {
                if (quote && content[i] == quote)
                    quote = 0;
                else if (!quote && (content[i] == L'"' || content[i] == L'\''))
                    quote = content[i];
                ++i;
            }
            ++i;
            out += L' ';
            continue;
        }
        if (c == L'&') {
            static const std::pair<const wchar_t*, wchar_t> entities[] = {
                {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&amp;", L'&'}, {L"&quot;", L'"'}, {L"&apos;", L'\''}};
            bool matched = false;
            for (const auto& [name, value] : entities) {
                size_t length = std::wcslen(name);
                if (content.compare(i, length, name) == 0) {
                    out += value;
                    i += length;
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        out += c;
        ++i;
    }
    return out;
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
    const std::string aside = corvan::KeepDamagedAside(path);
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

bool isDamage(int code)
{
    code &= 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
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

// Copies the records of a damaged store that can still be read into a fresh
// one, keeping their identities. Records are read in identity order; where a
// damaged page stops the walk, the walk goes on past it at the lowest
// identity from which the records read again (found by doubling steps, then
// halving). The number of records copied.
int64_t salvageRecords(const std::string& aside, sqlite3* fresh, sqlite3_stmt* index)
{
    sqlite3* old = openAside(aside);
    if (!old)
        return 0;
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* insert = nullptr;
    int64_t copied = 0;
    if (sqlite3_prepare_v2(old,
                           "SELECT id, type, time, num, room_id, from_id, to_id, content, subject, ct, cid, cr "
                           "FROM records WHERE id > ? ORDER BY id",
                           -1, &read, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(fresh,
                           "INSERT OR IGNORE INTO records(id, type, time, num, room_id, from_id, to_id, content, "
                           "subject, ct, cid, cr, search_text) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &insert, nullptr) != SQLITE_OK ||
        sqlite3_exec(fresh, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_finalize(read);
        sqlite3_finalize(insert);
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
            after = sqlite3_column_int64(read, 0);
            const char* content = reinterpret_cast<const char*>(sqlite3_column_text(read, 7));
            const std::string searchText =
                corvan::W2UTF8(SearchableText(content ? corvan::UTF82W(content) : std::wstring()));
            sqlite3_reset(insert);
            for (int column = 0; column < 12; ++column)
                sqlite3_bind_value(insert, column + 1, sqlite3_column_value(read, column));
            sqlite3_bind_text(insert, 13, searchText.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) {
                ok = false;
                break;
            }
            if (sqlite3_changes(fresh) == 0)
                continue;
            sqlite3_reset(index);
            sqlite3_bind_int64(index, 1, after);
            sqlite3_bind_text(index, 2, searchText.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(index) != SQLITE_DONE) {
                ok = false;
                break;
            }
            ++copied;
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
    sqlite3_finalize(insert);
    sqlite3_close(old);
    if (!ok || sqlite3_exec(fresh, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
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
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* index = nullptr; // the text index is fed here, not by a trigger: much faster
    // An open query keeps its filter and place, so that it goes on in a
    // fresh store when the file it was reading turns out damaged.
    struct Query {
        sqlite3_stmt* stmt = nullptr;
        his_feild_st filter;
        int offset = 0;
        int returned = 0;
    };
    std::map<int, Query> queries;
    std::unique_ptr<StoreCheck> check; // of the file opened last, while it runs or is unread
    std::map<int, his_feild_st> current;
    int nextHandle = 1;
    // The text index's record count for the last keyword counted, which
    // chooses how its pages are read (a stale figure only costs speed).
    std::wstring countedKeyword;
    int64_t keywordHits = -1;

    ~Impl() { close(); }

    int64_t single(const char* sql)
    {
        sqlite3_stmt* stmt = nullptr;
        int64_t value = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return value;
    }

    // Brings the file to this layout in one transaction: a new file gets it
    // whole; a file of the earlier layout gets its text index rebuilt and
    // its new indexes built, once.
    bool migrate(char** err)
    {
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, err) != SQLITE_OK)
            return false;
        const int64_t layout = single("PRAGMA user_version");
        const bool hadRecords = single("SELECT count(*) FROM sqlite_master WHERE name = 'records'") > 0;
        bool ok = true;
        if (layout < kLayout) {
            const bool rebuild = hadRecords;
            ok = (!rebuild || sqlite3_exec(db, kMigrateFromTrigram, nullptr, nullptr, err) == SQLITE_OK) &&
                 sqlite3_exec(db, kSchema, nullptr, nullptr, err) == SQLITE_OK &&
                 (!rebuild || sqlite3_exec(db, "INSERT INTO records_text(records_text) VALUES ('rebuild')", nullptr,
                                           nullptr, err) == SQLITE_OK) &&
                 sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(kLayout)).c_str(), nullptr, nullptr,
                              err) == SQLITE_OK;
        } else {
            ok = sqlite3_exec(db, kSchema, nullptr, nullptr, err) == SQLITE_OK;
        }
        if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, err) != SQLITE_OK) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        return true;
    }

    // Records whose text holds the keyword as the text index sees it
    // (exact up to two characters, a superset beyond).
    int64_t indexHits(const std::wstring& keyword)
    {
        sqlite3_stmt* stmt = nullptr;
        int64_t value = 0;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM records_text WHERE records_text MATCH ?", -1, &stmt,
                               nullptr) == SQLITE_OK) {
            const std::string query = matchQuery(keyword);
            sqlite3_bind_text(stmt, 1, query.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW)
                value = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
        countedKeyword = keyword;
        keywordHits = value;
        return value;
    }

    int64_t rowsEstimate() { return std::max<int64_t>(1, single("SELECT max(id) FROM records")); }

    void close()
    {
        check.reset();
        for (auto& [handle, query] : queries)
            sqlite3_finalize(query.stmt);
        queries.clear();
        current.clear();
        if (insert)
            sqlite3_finalize(insert);
        insert = nullptr;
        if (index)
            sqlite3_finalize(index);
        index = nullptr;
        if (db)
            sqlite3_close(db);
        db = nullptr;
    }
};

history::history()
    : m_impl(std::make_unique<Impl>())
{
}

history::~history() = default;

bool history::open(const std::wstring& path)
{
    close();
    m_path = utf8(path);
    if (open_file()) {
        // Damage away from the pages the open reads is found by a check
        // that runs beside the writer; its outcome is acted on at the
        // writer's next call after it ends.
        if (m_onDamage)
            m_impl->check = std::make_unique<StoreCheck>(m_path);
        return true;
    }
    if (m_onDamage && last_failure_is_damage())
        return replace_damaged();
    m_impl->close();
    return false;
}

void history::set_damage_handler(damage_handler handler) { m_onDamage = std::move(handler); }

bool history::last_failure_is_damage() const { return isDamage(m_impl->lastCode); }

void history::note_failure()
{
    m_error = sqlite3_errmsg(m_impl->db);
    m_impl->lastCode = sqlite3_errcode(m_impl->db);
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
    if (damage.empty() || !m_onDamage || !m_impl->db)
        return true;
    m_error = damage;
    m_impl->lastCode = SQLITE_CORRUPT;
    return replace_damaged();
}

bool history::finish_check() { return take_check(true) && m_impl->db; }

bool history::replace_damaged()
{
    const std::string error = m_error;
    std::vector<std::pair<int, Impl::Query>> open;
    for (const auto& [handle, query] : m_impl->queries)
        open.emplace_back(handle, Impl::Query{nullptr, query.filter, query.offset + query.returned, 0});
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
        salvageRecords(aside, m_impl->db, m_impl->index);
        for (auto& [handle, query] : open) {
            query.stmt = prepare_query(query.filter, query.offset);
            if (query.stmt)
                m_impl->queries[handle] = std::move(query);
        }
    }
    if (m_onDamage)
        m_onDamage(reopened ? aside : std::string(), error);
    return reopened;
}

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
    if (!registerTokenizer(m_impl->db)) {
        m_error = "the text index's tokenizer cannot be registered";
        m_impl->close();
        return false;
    }
    char* err = nullptr;
    bool ok = sqlite3_exec(m_impl->db,
                           "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32768; "
                           "PRAGMA temp_store=MEMORY; PRAGMA wal_autocheckpoint=8192;",
                           nullptr, nullptr, &err) == SQLITE_OK &&
              m_impl->migrate(&err) &&
              sqlite3_prepare_v2(m_impl->db,
                                 "INSERT INTO records(type, time, num, room_id, from_id, to_id, content, subject, ct, "
                                 "cid, cr, search_text) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                                 -1, &m_impl->insert, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(m_impl->db, "INSERT INTO records_text(rowid, search_text) VALUES (?, ?)", -1,
                                 &m_impl->index, nullptr) == SQLITE_OK;
    if (!ok) {
        m_error = err ? err : sqlite3_errmsg(m_impl->db);
        m_impl->lastCode = sqlite3_errcode(m_impl->db);
        sqlite3_free(err);
        return false;
    }
    return true;
}

void history::close() { m_impl->close(); }

bool history::is_open() const { return m_impl->db != nullptr; }

bool history::write_batch(const his_feild_st* records, size_t count)
{
    take_check(false);
    if (!m_impl->db)
        return false;
    if (write_records(records, count))
        return true;
    // A damaged store is replaced and the records go to the fresh one.
    if (!m_onDamage || !last_failure_is_damage() || !replace_damaged())
        return false;
    return write_records(records, count);
}

bool history::write_records(const his_feild_st* records, size_t count)
{
    bool ok = sqlite3_exec(m_impl->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (size_t i = 0; ok && i < count; ++i) {
        const his_feild_st& r = records[i];
        const std::string type = utf8(r.type);
        int64_t roomId = 0, cid = r.cid, ct = r.ct;
        std::string cr = utf8(r.cr);
        if (type == "room") {
            roomId = r.id;
            if (ct == 0)
                ct = r.time;
            if (cr.empty())
                cr = utf8(r.from);
        } else if (type == "multi" && r.id != 0 && cid == 0) {
            cid = r.id;
        }
        sqlite3_stmt* s = m_impl->insert;
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, r.time);
        sqlite3_bind_int64(s, 3, r.int_);
        sqlite3_bind_int64(s, 4, roomId);
        sqlite3_bind_text(s, 5, utf8(r.from).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 6, utf8(r.to).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 7, utf8(r.content).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 8, utf8(r.subject).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 9, ct);
        sqlite3_bind_int64(s, 10, cid);
        sqlite3_bind_text(s, 11, cr.c_str(), -1, SQLITE_TRANSIENT);
        const std::string searchText = utf8(SearchableText(r.content));
        sqlite3_bind_text(s, 12, searchText.c_str(), -1, SQLITE_STATIC);
        ok = sqlite3_step(s) == SQLITE_DONE;
        if (ok) {
            sqlite3_stmt* x = m_impl->index;
            sqlite3_reset(x);
            sqlite3_bind_int64(x, 1, sqlite3_last_insert_rowid(m_impl->db));
            sqlite3_bind_text(x, 2, searchText.c_str(), -1, SQLITE_STATIC);
            ok = sqlite3_step(x) == SQLITE_DONE;
        }
    }
    if (!ok) {
        m_error = sqlite3_errmsg(m_impl->db);
        m_impl->lastCode = sqlite3_errcode(m_impl->db);
        sqlite3_exec(m_impl->db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    if (sqlite3_exec(m_impl->db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        m_error = sqlite3_errmsg(m_impl->db);
        m_impl->lastCode = sqlite3_errcode(m_impl->db);
        sqlite3_exec(m_impl->db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

bool history::write(const his_feild_st& record) { return write_batch(&record, 1); }

int history::count_query(const his_feild_st& filter)
{
    take_check(false);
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
        // The text index counts the keyword's records in one pass over its
        // list; with further conditions that list is joined to the records
        // while it is short, else the records the other conditions give are
        // scanned (the cheaper of the two).
        const int64_t hits = m_impl->indexHits(filter.content);
        if (keywordOnly(filter) && indexIsExact(filter.content)) {
            count = static_cast<int>(hits);
            return true;
        }
        const bool joined = hits * 3 <= m_impl->rowsEstimate();
        clause = whereFor(filter, joined ? Keyword::Index : Keyword::Scan);
        sql = "SELECT COUNT(*) FROM records r" + clause.sql;
    } else {
        clause = whereFor(filter);
        sql = "SELECT COUNT(*) FROM records r" + clause.sql;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_impl->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        note_failure();
        return false;
    }
    clause.bind(stmt);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        count = sqlite3_column_int(stmt, 0);
    else
        note_failure();
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW;
}

history::query_handle history::open_query(const his_feild_st& filter, int offset)
{
    take_check(false);
    if (!m_impl->db)
        return 0;
    if (offset < 0)
        offset = 0;
    sqlite3_stmt* stmt = prepare_query(filter, offset);
    if (!stmt && recover())
        stmt = prepare_query(filter, offset);
    if (!stmt)
        return 0;
    int handle = m_impl->nextHandle++;
    m_impl->queries[handle] = Impl::Query{stmt, filter, offset, 0};
    return handle;
}

sqlite3_stmt* history::prepare_query(const his_feild_st& filter, int offset)
{
    Clause clause;
    std::string sql;
    if (isPeerList(filter)) {
        // One record per pair of peers: the latest between them.
        clause = whereFor(filter);
        sql = std::string("SELECT ") + kColumns + " FROM records r WHERE r.id IN (SELECT max(r.id) FROM records r" +
              clause.sql + " GROUP BY min(r.from_id, r.to_id), max(r.from_id, r.to_id)) ORDER BY r.time, r.id";
    } else if (isConversation(filter)) {
        // The page is chosen among (time, id) pairs of the peer indexes;
        // only its own records are read.
        clause = peerSource(filter);
        sql = std::string("SELECT ") + kColumns + " FROM records r WHERE r.id IN (SELECT id FROM (" + clause.sql +
              ") ORDER BY time, id LIMIT -1 OFFSET ?) ORDER BY r.time, r.id";
    } else if (isKeywordSearch(filter)) {
        // A keyword in many records: walking the records in time order and
        // keeping those that hold it reaches the page after a few rows. A
        // rarer one: its records come from the text index and are sorted.
        const int64_t hits = m_impl->countedKeyword == filter.content && m_impl->keywordHits >= 0
                                 ? m_impl->keywordHits
                                 : m_impl->indexHits(filter.content);
        const int64_t rows = m_impl->rowsEstimate();
        const bool walk = hits > 0 && (static_cast<int64_t>(offset) + 64) * rows < hits * hits;
        clause = whereFor(filter, walk ? Keyword::Scan : Keyword::Index);
        const char* order = !walk ? "" : filter.type.empty() ? " INDEXED BY records_time" : " INDEXED BY records_type_time";
        sql = std::string("SELECT ") + kColumns + " FROM records r" + order + clause.sql + " ORDER BY r.time, r.id";
    } else {
        clause = whereFor(filter);
        sql = std::string("SELECT ") + kColumns + " FROM records r" + clause.sql + " ORDER BY r.time, r.id";
    }
    if (!isConversation(filter))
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
    take_check(false);
    auto it = m_impl->queries.find(handle);
    if (it == m_impl->queries.end())
        return nullptr;
    int rc = sqlite3_step(it->second.stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        note_failure();
        // A damaged page: the store is replaced and the query goes on there.
        if (!recover())
            return nullptr;
        it = m_impl->queries.find(handle);
        if (it == m_impl->queries.end())
            return nullptr;
        rc = sqlite3_step(it->second.stmt);
    }
    if (rc != SQLITE_ROW)
        return nullptr;
    ++it->second.returned;
    sqlite3_stmt* stmt = it->second.stmt;
    his_feild_st& r = m_impl->current[handle];
    r = his_feild_st{};
    r.type = columnText(stmt, 0);
    r.time = sqlite3_column_int64(stmt, 1);
    r.int_ = sqlite3_column_int(stmt, 2);
    r.id = sqlite3_column_int64(stmt, 3);
    r.from = columnText(stmt, 4);
    r.to = columnText(stmt, 5);
    r.content = columnText(stmt, 6);
    r.subject = columnText(stmt, 7);
    r.ct = sqlite3_column_int64(stmt, 8);
    r.cid = sqlite3_column_int64(stmt, 9);
    r.cr = columnText(stmt, 10);
    return &r;
}

void history::close_query(query_handle handle)
{
    auto it = m_impl->queries.find(handle);
    if (it == m_impl->queries.end())
        return;
    sqlite3_finalize(it->second.stmt);
    m_impl->queries.erase(it);
    m_impl->current.erase(handle);
}

int history::remove(const his_feild_st& filter)
{
    take_check(false);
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
