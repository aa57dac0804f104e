#include "platform/history_store.h"

#include "platform/atomic_file.h"
#include "platform/text.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

// Keywords shorter than this cannot use the trigram index.
constexpr size_t kTrigram = 3;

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
CREATE INDEX IF NOT EXISTS records_from ON records(from_id);
CREATE INDEX IF NOT EXISTS records_to ON records(to_id);
CREATE INDEX IF NOT EXISTS records_cid ON records(cid, time) WHERE cid != 0;
CREATE INDEX IF NOT EXISTS records_room ON records(room_id) WHERE room_id != 0;
CREATE VIRTUAL TABLE IF NOT EXISTS records_text USING fts5(
    search_text, content='records', content_rowid='id', tokenize='trigram', detail='none');
DROP TRIGGER IF EXISTS records_text_insert;
CREATE TRIGGER IF NOT EXISTS records_text_delete AFTER DELETE ON records BEGIN
    INSERT INTO records_text(records_text, rowid, search_text) VALUES ('delete', old.id, old.search_text);
END;
)sql";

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

// Every three-character piece of a keyword, each a quoted term, joined by
// AND: the index keeps no positions, so it is asked for the pieces alone.
std::string trigramQuery(const std::wstring& keyword)
{
    std::string out;
    for (size_t i = 0; i + kTrigram <= keyword.size(); ++i) {
        std::string piece = utf8(keyword.substr(i, kTrigram));
        if (!out.empty())
            out += " AND ";
        out += '"';
        for (char c : piece) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

Clause whereFor(const his_feild_st& filter)
{
    Clause clause;
    const std::string type = utf8(filter.type);
    // With a peer, a room or a keyword the records are found through that
    // index; the unary "+" keeps the planner from scanning by kind or time.
    const bool narrow = !filter.from.empty() || !filter.content.empty() || (filter.id != 0 && type == "multi");
    const std::string column = narrow ? "+r." : "r.";
    if (!type.empty())
        clause.text(column + "type = ?", type);
    if (filter.time != 0)
        clause.number(column + "time >= ?", filter.time);
    if (filter.ct != 0)
        clause.number(column + "time <= ?", filter.ct);
    if (filter.id != 0) {
        if (type == "multi")
            clause.number("r.cid = ? AND r.cid != 0", filter.id);
        else
            clause.number("(CASE WHEN r.type = 'room' AND r.room_id != 0 THEN r.room_id ELSE r.id END) = ?", filter.id);
    }
    if (!filter.from.empty()) {
        // Two index look-ups rather than one scan for the OR.
        clause.add("r.id IN (SELECT id FROM records WHERE from_id = ? UNION ALL SELECT id FROM records WHERE to_id = ?)");
        clause.texts.push_back(utf8(filter.from));
        clause.kinds.push_back('t');
        clause.texts.push_back(utf8(filter.from));
        clause.kinds.push_back('t');
    }
    if (!filter.content.empty()) {
        const std::string keyword = utf8(filter.content);
        // The index finds the records holding every three-character piece of
        // the keyword; the LIKE then keeps those that hold it whole.
        if (filter.content.size() >= kTrigram)
            clause.text("r.id IN (SELECT rowid FROM records_text WHERE records_text MATCH ?)", trigramQuery(filter.content));
        clause.text("r.search_text LIKE ? ESCAPE '\\'", likePattern(keyword));
    }
    return clause;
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

} // namespace

struct history::Impl {
    int lastCode = SQLITE_OK; // of the last failure
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* index = nullptr; // the text index is fed here, not by a trigger: much faster
    std::map<int, sqlite3_stmt*> queries;
    std::map<int, his_feild_st> current;
    int nextHandle = 1;

    ~Impl() { close(); }

    void close()
    {
        for (auto& [handle, stmt] : queries)
            sqlite3_finalize(stmt);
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
    if (open_file())
        return true;
    if (m_onDamage && last_failure_is_damage())
        return replace_damaged();
    m_impl->close();
    return false;
}

void history::set_damage_handler(damage_handler handler) { m_onDamage = std::move(handler); }

bool history::last_failure_is_damage() const
{
    const int code = m_impl->lastCode & 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

bool history::replace_damaged()
{
    const std::string error = m_error;
    // Moved while still open: closing the last connection would otherwise
    // delete the -wal and -shm files, or fold the log into the damaged file.
    const std::string aside = moveStoreAside(m_path);
    m_impl->close();
    const bool reopened = !aside.empty() && open_file();
    if (!reopened)
        m_impl->close();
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
    char* err = nullptr;
    const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32768; PRAGMA temp_store=MEMORY; PRAGMA wal_autocheckpoint=8192;") + kSchema;
    if (sqlite3_exec(m_impl->db, setup.c_str(), nullptr, nullptr, &err) != SQLITE_OK
        || sqlite3_prepare_v2(m_impl->db,
                              "INSERT INTO records(type, time, num, room_id, from_id, to_id, content, subject, ct, "
                              "cid, cr, search_text) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                              -1, &m_impl->insert, nullptr)
               != SQLITE_OK
        || sqlite3_prepare_v2(m_impl->db, "INSERT INTO records_text(rowid, search_text) VALUES (?, ?)", -1,
                              &m_impl->index, nullptr)
               != SQLITE_OK) {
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
    if (!m_impl->db)
        return 0;
    std::string sql;
    Clause clause = whereFor(filter);
    if (utf8(filter.string) == "sender" && utf8(filter.type) == "single")
        sql = "SELECT COUNT(*) FROM (SELECT 1 FROM records r" + clause.sql +
              " GROUP BY min(r.from_id, r.to_id), max(r.from_id, r.to_id))";
    else
        sql = "SELECT COUNT(*) FROM records r" + clause.sql;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_impl->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        m_error = sqlite3_errmsg(m_impl->db);
        return 0;
    }
    clause.bind(stmt);
    int count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return count;
}

history::query_handle history::open_query(const his_feild_st& filter, int offset)
{
    if (!m_impl->db)
        return 0;
    Clause clause = whereFor(filter);
    std::string sql;
    if (utf8(filter.string) == "sender" && utf8(filter.type) == "single")
        // One record per pair of peers: the latest between them.
        sql = std::string("SELECT ") + kColumns + " FROM records r WHERE r.id IN (SELECT max(r.id) FROM records r" +
              clause.sql + " GROUP BY min(r.from_id, r.to_id), max(r.from_id, r.to_id)) ORDER BY r.time, r.id";
    else
        sql = std::string("SELECT ") + kColumns + " FROM records r" + clause.sql + " ORDER BY r.time, r.id";
    sql += " LIMIT -1 OFFSET ?";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_impl->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        m_error = sqlite3_errmsg(m_impl->db);
        return 0;
    }
    clause.bind(stmt);
    sqlite3_bind_int(stmt, static_cast<int>(clause.kinds.size()) + 1, offset < 0 ? 0 : offset);
    int handle = m_impl->nextHandle++;
    m_impl->queries[handle] = stmt;
    return handle;
}

const his_feild_st* history::read_query(query_handle handle)
{
    auto it = m_impl->queries.find(handle);
    if (it == m_impl->queries.end())
        return nullptr;
    sqlite3_stmt* stmt = it->second;
    if (sqlite3_step(stmt) != SQLITE_ROW)
        return nullptr;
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
    sqlite3_finalize(it->second);
    m_impl->queries.erase(it);
    m_impl->current.erase(handle);
}

int history::remove(const his_feild_st& filter)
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
        m_error = sqlite3_errmsg(m_impl->db);
        return -1;
    }
    clause.bind(stmt);
    int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        m_error = sqlite3_errmsg(m_impl->db);
        return -1;
    }
    return sqlite3_changes(m_impl->db);
}
