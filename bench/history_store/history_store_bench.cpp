// The chat-history store against a plain SQLite table holding the same rows
// (no index), both measured in the same run:
//  - writes one by one (one transaction each) and in bursts of 100 (offline
//    messages, a room's backlog), on top of the full store;
//  - keyword searches exactly as the history manager sends them (its four
//    search kinds, each with its default span of a month and with the whole
//    history): the count and the first page of 20, each timed, once warm and
//    once with the page cache dropped and the store reopened, as a user's
//    first search after a restart meets it (the whole page cache where the
//    machine lets us, else the store's file alone; the run says which), the
//    first page then read before the count, as the window shows it before
//    the count comes. Beside each, the same count by a scan of the plain
//    table, in the same run. Every answer is checked against what a reader
//    is shown: the history manager's own parser reads each body, and its
//    text runs are searched in memory; the counts and the first pages must
//    agree;
//  - the open of a store file written by the previous generation of this
//    benchmark, when the cache holds one (a file whose text index holds
//    pieces of three characters, its piece index whole or not): how long
//    the open takes, the counts of a three- and a four-character keyword,
//    how long the piece index's build in the background takes (none when
//    it is whole), and the open once it is whole;
//  - one conversation's page of 20, newest first and in the middle, with
//    the records spread over 1,000 conversations.
// Records span three years, mostly one-to-one, some in rooms, a few system
// notices, a few written out of time order. Bodies are what the client
// writes, made by its own builders: the history body of a sent or received
// message around mixed CJK and Latin text of 10 to 300 characters, and one
// in ten a rich message (its document stored as escaped text) with faces,
// custom faces and pictures whose data is Base64. The keywords include a
// common word of three characters (会议室), longer ones with many hits
// (meet, meeting), a rarer one of four CJK characters and words that stand
// only in markup.
//
// The store and the table are built once per size into
// <build>/history-bench-cache (store and table side by side, kept between
// runs) and copied for each run, so the writes on top never change them.
// --records N (or HISTORY_BENCH_RECORDS) sets the size: the default,
// 1,000,000 (about 2 GB), is the size users reach, built once in some
// minutes; 50,000 finishes within two minutes on two cores but hides what
// only a large file shows.
// --writes-only stops after the write figures.
// --large-chats writes, each into a fresh store, the history record of one
// received chat of 16 MiB of text as the client makes it (Latin text, then
// CJK text), beside the same record written to the plain table, then waits
// for its search index, built apart from the write, and finds it; and stops.
// --keywords a,b searches only those keywords and stops after them (for
// looking into one search).
#include "history/history_browser.h"
#include "history/msg_parser.h"
#include "msgflow/chat_packets.h"
#include "msgflow/msg_cache.h"
#include "platform/history_store.h"
#include "platform/text.h"
#include "richedit/rich_format.h"

#include "outcome.h"
#include "stall_bound.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using benchsupport::Missed;

constexpr size_t kFillBatch = 5000;
constexpr size_t kConversations = 1000;
constexpr size_t kOneByOne = 2000;
constexpr size_t kBurst = 100;
constexpr size_t kBursts = 100;
constexpr int kTries = 5;
// Changes whenever the records made change, so that an older cache is not
// taken for this one, and whenever the store's layout or its text index's
// settings change: a store built by older code keeps the shape of its index,
// which the write figures depend on.
constexpr int kGeneration = 5;

// --writes-only: stop after the write figures (for profiling the writes).
bool writesOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--writes-only") == 0)
            return true;
    return false;
}

// --keywords a,b: the keywords given, else none.
std::vector<std::wstring> chosenKeywords(int argc, char** argv)
{
    std::vector<std::wstring> out;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--keywords") == 0) {
            const std::string list = argv[i + 1];
            for (size_t begin = 0; begin <= list.size();) {
                const size_t end = std::min(list.find(',', begin), list.size());
                if (end > begin)
                    out.push_back(platform::UTF82W(list.substr(begin, end - begin)));
                begin = end + 1;
            }
        }
    return out;
}

bool hasFlag(int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    return false;
}

size_t recordCount(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--records") == 0)
            return std::strtoul(argv[i + 1], nullptr, 10);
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

// Makes the records as the client makes them: the text a user typed goes
// through the rich-text writer (faces and pictures become a document, plain
// text stays text) and then into the history body of a sent or a received
// message.
class RecordMaker {
public:
    explicit RecordMaker(const std::filesystem::path& folder) : m_folder(folder)
    {
        std::filesystem::create_directories(folder / "zip");
        std::mt19937 bytes(3);
        for (int k = 0; k < 4; ++k) {
            // Small pictures: what matters is that their data is Base64 in
            // the body, as a picture's is.
            const auto path = folder / ("picture" + std::to_string(k) + ".png");
            std::ofstream out(path, std::ios::binary);
            for (int b = 0; b < 600 + 400 * k; ++b)
                out.put(static_cast<char>(bytes() % 7 == 0 ? bytes() : 'x'));
            m_pictures.push_back(path.wstring());
        }
        m_font.height = -12;
        m_font.weight = 400;
        m_font.charset = 134;
        m_font.SetFaceName(L"宋体");
    }

    his_feild_st make(std::mt19937& rng, size_t i)
    {
        his_feild_st r;
        const unsigned kind = rng() % 20;
        r.time = kFirstTime + static_cast<int64_t>(i) * kSpacing;
        if (rng() % 50 == 0) // delivered late: offline messages
            r.time -= static_cast<int64_t>(rng() % 86400);
        const std::wstring peer = L"user" + std::to_wstring(rng() % kConversations) + L"@example.org";
        bool sent = false;
        if (kind < 14) {
            r.type = L"single";
            sent = rng() % 2;
            r.from = sent ? L"me@example.org" : peer;
            r.to = sent ? peer : L"me@example.org";
        } else if (kind < 18) {
            r.type = L"multi";
            r.id = 1 + static_cast<int64_t>(rng() % 200); // the room
            sent = rng() % 4 == 0;
            r.from = sent ? L"me@example.org" : peer;
            r.to = L"me@example.org";
        } else {
            r.type = L"system";
            r.from = L"admin@example.org";
            r.to = L"me@example.org";
        }
        std::wstring typed = text(rng);
        // One record in 100000 carries the words the long search looks for.
        if (i % 100000 == 4242)
            typed += L"紫罗兰计划";
        std::wstring message = typed;
        if (r.type != L"system" && rng() % 10 == 0)
            message = rich(rng, typed);
        const uint32_t color = static_cast<uint32_t>(rng() % 3) * 0x0000FF;
        if (r.type == L"system")
            r.content = ReceivedHistoryBody(message, nullptr, 0);
        else if (sent)
            r.content = CChatMsgMgr().GetTextHistoryXml(message, m_font, color);
        else
            r.content = ReceivedHistoryBody(message, &m_font, color);
        return r;
    }

private:
    // A rich message: the text cut in two around a face, a custom face or a
    // picture, sometimes a second object at the end.
    std::wstring rich(std::mt19937& rng, const std::wstring& typed)
    {
        using richedit::ContentPiece;
        using richedit::PictureInfo;
        auto object = [&]() {
            switch (rng() % 3) {
            case 0:
                return ContentPiece::Object(PictureInfo(L"", richedit::kFirstSystemFace + static_cast<int>(rng() % 96),
                                                        richedit::kSystemFace, L""));
            case 1:
                return ContentPiece::Object(
                    PictureInfo(m_pictures[rng() % m_pictures.size()], 0, richedit::kCustomFace, L""));
            default: {
                const std::wstring& path = m_pictures[rng() % m_pictures.size()];
                return ContentPiece::Object(PictureInfo(path, 0, richedit::kPictureFile, L"截图.png"));
            }
            }
        };
        const size_t cut = rng() % (typed.size() + 1);
        std::vector<ContentPiece> content = {ContentPiece::Text(typed.substr(0, cut)), object(),
                                             ContentPiece::Text(typed.substr(cut))};
        if (rng() % 3 == 0)
            content.push_back(object());
        const std::wstring zip = (m_folder / "zip").wstring();
        const richedit::WriteResult written = richedit::WriteRichContent(content, zip, zip, 0);
        return written.status == richedit::WriteStatus::Body ? written.text : typed;
    }

    static constexpr int64_t kFirstTime = 1600000000;
    static constexpr int64_t kSpacing = 95; // a million records over three years

    std::filesystem::path m_folder;
    std::vector<std::wstring> m_pictures;
    FontRecord m_font;
};

// What a reader of the record is shown as text, as the history manager's
// parser reads the body: its text items in order, each face, picture or
// file a blank; ASCII folded as searches compare.
std::string shownText(const CHistoryMsgParser& parser, const his_feild_st& record)
{
    MsgRecord shown;
    shown.type = record.type;
    parser.ParseBody(shown, record.content);
    std::wstring out;
    for (const BodyItem& item : shown.items) {
        const bool placeholder = item.kind != L"0" || item.text == kSystemFaceText ||
                                 item.text == kCustomFaceText || item.text == kPictureText;
        out += placeholder ? std::wstring(L" ") : item.text;
    }
    for (wchar_t& c : out)
        if (c >= L'A' && c <= L'Z')
            c = c - L'A' + L'a';
    return platform::W2UTF8(out);
}

uint64_t contentHash(const std::wstring& content) { return std::hash<std::wstring>()(content); }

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

// The baseline: one table of the same rows with what a reader is shown
// beside each body, no index. It also keeps, for the checks, the shown text
// and a hash of each body.
class PlainTable {
public:
    explicit PlainTable(const std::string& path)
    {
        sqlite3_open(path.c_str(), &m_db);
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                           "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, type TEXT, time INTEGER, "
                           "from_id TEXT, to_id TEXT, cid INTEGER, content TEXT, shown TEXT, hash INTEGER)",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(m_db,
                           "INSERT INTO t(type, time, from_id, to_id, cid, content, shown, hash) VALUES (?,?,?,?,?,?,?,?)",
                           -1, &m_insert, nullptr);
    }
    ~PlainTable()
    {
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }
    void write(const his_feild_st* records, const std::string* shown, size_t count)
    {
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        for (size_t k = 0; k < count; ++k) {
            const his_feild_st& r = records[k];
            sqlite3_reset(m_insert);
            sqlite3_bind_text(m_insert, 1, platform::W2UTF8(r.type).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(m_insert, 2, r.time);
            sqlite3_bind_text(m_insert, 3, platform::W2UTF8(r.from).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(m_insert, 4, platform::W2UTF8(r.to).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(m_insert, 5, r.type == L"multi" ? r.id : 0);
            sqlite3_bind_text(m_insert, 6, platform::W2UTF8(r.content).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(m_insert, 7, shown[k].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(m_insert, 8, static_cast<int64_t>(contentHash(r.content)));
            sqlite3_step(m_insert);
        }
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3* db() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
};

// One record as the checks know it, in the order written.
struct Known {
    std::string type, from, to, shown;
    int64_t time = 0;
    uint64_t hash = 0;
};

std::vector<Known> loadKnown(sqlite3* db)
{
    std::vector<Known> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, time, from_id, to_id, shown, hash FROM t ORDER BY id", -1, &s, nullptr);
    auto text = [&](int column) {
        const unsigned char* t = sqlite3_column_text(s, column);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    while (sqlite3_step(s) == SQLITE_ROW)
        out.push_back(Known{text(0), text(2), text(3), text(4), sqlite3_column_int64(s, 1),
                            static_cast<uint64_t>(sqlite3_column_int64(s, 5))});
    sqlite3_finalize(s);
    return out;
}

// What a search should give, from what readers are shown: the count and the
// first page of 20 in time order (then order of writing), as (time, body hash).
std::pair<int, std::vector<std::pair<int64_t, uint64_t>>> expected(const std::vector<Known>& known,
                                                                   const his_feild_st& filter)
{
    std::wstring keyword = filter.content;
    for (wchar_t& c : keyword)
        if (c >= L'A' && c <= L'Z')
            c = c - L'A' + L'a';
    const std::string word = platform::W2UTF8(keyword), type = platform::W2UTF8(filter.type),
                      from = platform::W2UTF8(filter.from);
    std::vector<const Known*> hits;
    for (const Known& k : known) {
        if ((!type.empty() && k.type != type) || (filter.time != 0 && k.time < filter.time) ||
            (filter.ct != 0 && k.time > filter.ct) || (!from.empty() && k.from != from && k.to != from) ||
            k.shown.find(word) == std::string::npos)
            continue;
        hits.push_back(&k);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Known* a, const Known* b) { return a->time < b->time; });
    std::vector<std::pair<int64_t, uint64_t>> page;
    for (size_t i = 0; i < hits.size() && i < 20; ++i)
        page.emplace_back(hits[i]->time, hits[i]->hash);
    return {static_cast<int>(hits.size()), page};
}

// Drops the page cache as a restart of the machine leaves it: the whole of
// it where we may (/proc/sys/vm/drop_caches), else the file alone
// (posix_fadvise), its dirty pages written first either way. True when the
// whole cache went.
bool dropFromCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0)
        ::fdatasync(fd);
    bool whole = false;
    if (FILE* drop = std::fopen("/proc/sys/vm/drop_caches", "w")) {
        whole = std::fputs("1", drop) >= 0;
        whole = std::fclose(drop) == 0 && whole;
    }
    if (!whole && fd >= 0)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (fd >= 0)
        ::close(fd);
    return whole;
}

// The count of a search by a scan of the plain table: what readers are
// shown, searched by LIKE on every row that passes the other conditions.
int plainCount(sqlite3* db, const his_feild_st& filter)
{
    std::string sql = "SELECT count(*) FROM t WHERE shown LIKE ?1 ESCAPE '\\'";
    if (!filter.type.empty())
        sql += " AND type = ?2";
    if (filter.time != 0)
        sql += " AND time >= ?3";
    if (filter.ct != 0)
        sql += " AND time <= ?4";
    if (!filter.from.empty())
        sql += " AND (from_id = ?5 OR to_id = ?5)";
    std::wstring keyword = filter.content;
    for (wchar_t& c : keyword)
        if (c >= L'A' && c <= L'Z')
            c = c - L'A' + L'a';
    std::string pattern = "%";
    for (char c : platform::W2UTF8(keyword)) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    sqlite3_stmt* s = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(s, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, platform::W2UTF8(filter.type).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 3, filter.time);
        sqlite3_bind_int64(s, 4, filter.ct);
        sqlite3_bind_text(s, 5, platform::W2UTF8(filter.from).c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW)
            count = sqlite3_column_int(s, 0);
    }
    sqlite3_finalize(s);
    return count;
}

// True once the store's piece index holds every record of the file.
bool piecesWhole(const std::string& path)
{
    sqlite3* db = nullptr;
    bool whole = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT (SELECT value FROM store_state WHERE name = 'pieces_done') >= "
                               "(SELECT value FROM store_state WHERE name = 'pieces_top')",
                               -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            whole = sqlite3_column_int(s, 0) == 1;
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return whole;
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


// The first page of 20 from `offset` as (time, body hash).
std::vector<std::pair<int64_t, uint64_t>> readPage(history& store, const his_feild_st& filter, int offset)
{
    std::vector<std::pair<int64_t, uint64_t>> out;
    auto handle = store.open_query(filter, offset);
    while (out.size() < 20)
        if (const his_feild_st* r = store.read_query(handle))
            out.emplace_back(r->time, contentHash(r->content));
        else
            break;
    store.close_query(handle);
    return out;
}

bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

} // namespace

// One received chat's record of 16 MiB of text, written into a fresh store
// and into the plain table, fastest of three; a missed goal when the store
// takes more than a second.
int writeLargeChats()
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("history-large-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Body {
        const char* what;
        std::wstring sentence;
    };
    const Body bodies[] = {{"Latin", L"Please bring the Q3 report and the budget sheet. "},
                           {"CJK", L"下午三点开会，请带上季度报告和预算表。"}};
    constexpr size_t kBytes = (16u << 20) - 4096;
    constexpr double kGoalMs = 1000;
    bool failed = false;
    for (const Body& body : bodies) {
        // As many sentences as fill the UTF-8 size a frame carries.
        const size_t sentences = kBytes / platform::W2UTF8(body.sentence).size();
        std::wstring text;
        text.reserve(sentences * body.sentence.size());
        for (size_t i = 0; i < sentences; ++i)
            text += body.sentence;
        FontRecord font;
        font.SetFaceName(L"微软雅黑");
        font.height = -12;
        font.weight = 400;
        // The body as the client's writer sends plain text: one text run.
        const std::wstring rich = L"<OvikRichEditFormat><Object type=\"0\">" + text + L"</Object></OvikRichEditFormat>";
        his_feild_st record = MakeHistoryRecord(L"single", 1700000000, L"carol", L"alice",
                                                ReceivedHistoryBody(rich, &font, 0));
        double storeMs = 1e18, plainMs = 1e18, indexMs = 1e18;
        for (int run = 0; run < 3; ++run) {
            std::error_code ignored;
            const fs::path storePath = dir / ("store" + std::to_string(run) + ".db");
            history store;
            if (!store.open(platform::UTF82W(storePath.string()))) {
                std::fprintf(stderr, "cannot open the store: %s\n", store.last_error().c_str());
                return 1;
            }
            auto start = std::chrono::steady_clock::now();
            failed = !store.write(record) || failed;
            storeMs = std::min(storeMs, msSince(start));
            // Its search index, built apart from the write; then found.
            constexpr int kIndexLimitMs = 600000;
            failed = !store.wait_indexed(kIndexLimitMs) || failed;
            indexMs = std::min(indexMs, msSince(start));
            his_feild_st keyword;
            keyword.content = body.sentence.substr(0, 8);
            failed = store.count_query(keyword) != 1 || failed;
            PlainTable plain((dir / ("plain" + std::to_string(run) + ".db")).string());
            const std::string shown = platform::W2UTF8(text);
            start = std::chrono::steady_clock::now();
            plain.write(&record, &shown, 1);
            plainMs = std::min(plainMs, msSince(start));
        }
        std::printf("one received chat of 16 MiB of %s text (%zu characters): written to the history store in %.0f "
                    "ms; baseline, the plain table: %.0f ms (goal < %.0f ms%s); in the search indexes, built apart, "
                    "%.0f ms after the write began\n",
                    body.what, text.size(), storeMs, plainMs, kGoalMs, Missed(storeMs >= kGoalMs) ? ", missed" : "",
                    indexMs);
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (failed)
        benchsupport::NoFigure("a large chat's record was not written or not found once indexed");
    return benchsupport::ExitCode();
}

// How long the store's index catch-up may take to index what the writes left
// to it (it works at low priority beside whatever the machine runs).
constexpr int kIndexCatchUpLimitMs = 600000;

int main(int argc, char** argv)
{
    if (hasFlag(argc, argv, "--large-chats"))
        return writeLargeChats();
    const size_t count = recordCount(argc, argv);
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path cache = fs::canonical("/proc/self/exe").parent_path().parent_path() / "history-bench-cache";
    fs::create_directories(cache);
    const std::string tag = std::to_string(count) + "-g" + std::to_string(kGeneration);
    const fs::path cachedStore = cache / ("store-" + tag + ".db"), cachedPlain = cache / ("plain-" + tag + ".db");
    RecordMaker maker(cache / "pictures");
    CHistoryMsgParser parser;
    parser.SetPictures(false);

    if (!fs::exists(cachedStore) || !fs::exists(cachedPlain)) {
        // Built under other names and renamed once whole, so an interrupted
        // build is never taken for a cache.
        const fs::path buildingStore = cache / ("building-store-" + tag + ".db");
        const fs::path buildingPlain = cache / ("building-plain-" + tag + ".db");
        for (const fs::path& p : {buildingStore, buildingPlain})
            for (const char* suffix : {"", "-wal", "-shm"})
                fs::remove(p.string() + suffix, ignored);
        std::printf("building the cached store of %zu records in %s\n", count, cache.c_str());
        std::fflush(stdout);
        double fillMs = 0, plainFillMs = 0;
        {
            history store;
            if (!store.open(platform::UTF82W(buildingStore.string()))) {
                std::fprintf(stderr, "cannot open the store: %s\n", store.last_error().c_str());
                return 1;
            }
            PlainTable plain(buildingPlain.string());
            std::mt19937 rng(7);
            std::vector<his_feild_st> batch;
            std::vector<std::string> shown;
            for (size_t i = 0; i < count; i += kFillBatch) {
                batch.clear();
                shown.clear();
                for (size_t k = i; k < std::min(count, i + kFillBatch); ++k) {
                    batch.push_back(maker.make(rng, k));
                    shown.push_back(shownText(parser, batch.back()));
                }
                auto start = std::chrono::steady_clock::now();
                store.write_batch(batch.data(), batch.size());
                fillMs += msSince(start);
                start = std::chrono::steady_clock::now();
                plain.write(batch.data(), shown.data(), batch.size());
                plainFillMs += msSince(start);
            }
        }
        std::printf("  fill in batches of %zu: %.0f records/s (plain table: %.0f records/s)\n", kFillBatch,
                    count / (fillMs / 1000), count / (plainFillMs / 1000));
        // The cache is kept with its search indexes whole: what a batch left
        // to the store's catch-up is indexed before the file is kept.
        {
            history store;
            if (!store.open(platform::UTF82W(buildingStore.string())) || !store.wait_indexed(kIndexCatchUpLimitMs)) {
                std::fprintf(stderr, "the store's search indexes did not catch up with the fill\n");
                return 1;
            }
        }
        fs::rename(buildingPlain, cachedPlain);
        fs::rename(buildingStore, cachedStore);
        fs::remove(buildingStore.string() + ".lock", ignored);
    }

    // A folder of this run's own for the copies, so two runs never share
    // or remove each other's files.
    std::string pattern = (cache / "run-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string storePath = dir + "/history.db";
    if (!copyFile(cachedStore, storePath) || !copyFile(cachedPlain, dir + "/plain.db")) {
        std::fprintf(stderr, "cannot copy the cache\n");
        return 1;
    }

    history store;
    if (!store.open(platform::UTF82W(storePath))) {
        std::fprintf(stderr, "cannot open the store: %s\n", store.last_error().c_str());
        return 1;
    }
    PlainTable plain(dir + "/plain.db");
    std::vector<Known> known = loadKnown(plain.db());

    // Writes on top of the full store, alternating the two sides in slices
    // so that both see the same state of the machine.
    std::mt19937 rng(8);
    const size_t extra = kOneByOne + kBurst * kBursts;
    std::vector<his_feild_st> records;
    std::vector<std::string> shown;
    for (size_t k = 0; k < extra; ++k) {
        records.push_back(maker.make(rng, count + k));
        shown.push_back(shownText(parser, records.back()));
    }
    double oneMs = 0, plainOneMs = 0, burstMs = 0, plainBurstMs = 0;
    size_t next = 0;
    for (size_t slice = 0; slice < 10; ++slice) {
        const size_t n = kOneByOne / 10;
        auto start = std::chrono::steady_clock::now();
        for (size_t k = 0; k < n; ++k)
            store.write(records[next + k]);
        oneMs += msSince(start);
        start = std::chrono::steady_clock::now();
        for (size_t k = 0; k < n; ++k)
            plain.write(&records[next + k], &shown[next + k], 1);
        plainOneMs += msSince(start);
        next += n;
    }
    for (size_t slice = 0; slice < 10; ++slice) {
        const size_t bursts = kBursts / 10;
        auto start = std::chrono::steady_clock::now();
        for (size_t b = 0; b < bursts; ++b)
            store.write_batch(&records[next + b * kBurst], kBurst);
        burstMs += msSince(start);
        start = std::chrono::steady_clock::now();
        for (size_t b = 0; b < bursts; ++b)
            plain.write(&records[next + b * kBurst], &shown[next + b * kBurst], kBurst);
        plainBurstMs += msSince(start);
        next += bursts * kBurst;
    }
    for (size_t k = 0; k < extra; ++k)
        known.push_back(Known{platform::W2UTF8(records[k].type), platform::W2UTF8(records[k].from),
                              platform::W2UTF8(records[k].to), shown[k], records[k].time,
                              contentHash(records[k].content)});
    const size_t total = count + extra;

    std::printf("history store, %zu records over %zu conversations\n", total, kConversations);
    const double one = kOneByOne / (oneMs / 1000), plainOne = kOneByOne / (plainOneMs / 1000);
    const double burst = kBurst * kBursts / (burstMs / 1000), plainBurst = kBurst * kBursts / (plainBurstMs / 1000);
    std::printf("  one-by-one writes: %.0f records/s (plain table: %.0f records/s; %.2f of it)\n", one, plainOne,
                one / plainOne);
    std::printf("  bursts of %zu: %.0f records/s (plain table: %.0f records/s; %.2f of it, goal 0.10%s)\n", kBurst,
                burst, plainBurst, burst / plainBurst, Missed(!(burst / plainBurst >= 0.10)) ? ", missed" : "");

    // Searches count what is indexed: the records a burst left to the
    // store's catch-up are waited for first, and the wait is a figure too.
    {
        const auto start = std::chrono::steady_clock::now();
        if (!store.wait_indexed(kIndexCatchUpLimitMs)) {
            std::fprintf(stderr, "the store's search indexes did not catch up with the writes\n");
            return 1;
        }
        std::printf("  search indexes whole %.0f ms after the last write\n", msSince(start));
    }

    if (writesOnly(argc, argv)) {
        store.close();
        fs::remove_all(dir, ignored);
        return benchsupport::ExitCode();
    }

    // Keyword searches as the history manager sends them: its request for
    // a choice of the search window, the first page, which the window shows
    // at once, and the count, which fills its pager in when it comes.
    const int64_t now = (count > 0 ? known[count - 1].time : 0) + 60;
    const std::wstring contact = L"user42@example.org";
    bool allEqual = true;
    double worstWarm = 0, worstCold = 0, worstWarmPage = 0, worstColdPage = 0;
    std::string worstWarmWhat, worstColdWhat, worstWarmPageWhat, worstColdPageWhat;
    // Remembers the slowest figure seen and the search it belongs to.
    auto keepWorst = [](double figure, double& worst, std::string& worstWhat, const std::string& what) {
        if (figure > worst) {
            worst = figure;
            worstWhat = what;
        }
    };
    // Where the machine does not let us drop the whole page cache, the cold
    // figures keep only the store's file out of it.
    store.close();
    const bool wholeCacheDropped = dropFromCache(storePath);
    if (!store.open(platform::UTF82W(storePath)))
        return 1;
    std::printf("  searches as the history manager sends them (count, then the first page of 20; goal under 50 ms "
                "warm, 200 ms cold; cold: %s dropped; baseline: the count by a scan of the plain table, warm):\n",
                wholeCacheDropped ? "the whole page cache (/proc/sys/vm/drop_caches)"
                                  : "the store's file from the page cache (posix_fadvise DONTNEED)");
    double worstCount = 0, worstColdCount = 0;
    std::string worstCountWhat, worstColdCountWhat;
    const std::vector<std::wstring> chosen = chosenKeywords(argc, argv);
    std::vector<std::wstring> keywords = chosen;
    if (keywords.empty())
        keywords = {L"开会", L"e", L"ok", L"的", L"会议室", L"meet", L"项目报告", L"紫罗兰计划", L"meeting", L"type"};
    for (const std::wstring& word : keywords) {
        const wchar_t* keyword = word.c_str();
        // The baseline, once per keyword (a scan costs the same for every
        // kind and span): the plain table read once into the cache, then
        // timed warm.
        {
            bool roomMode = false;
            const his_feild_st filter =
                MakeSearchFilter(SearchChoice{kSearchKinds[1], kSearchRanges[3], keyword}, contact, now, roomMode);
            plainCount(plain.db(), filter);
            const auto plainStart = std::chrono::steady_clock::now();
            const int plainHits = plainCount(plain.db(), filter);
            const double plainMs = msSince(plainStart);
            const int storeHits = store.count_query(filter);
            allEqual = allEqual && plainHits == storeHits;
            std::printf("    \"%s\", baseline: the plain table's count of %s %s by a scan, %.1f ms, %d hits%s\n",
                        platform::W2UTF8(keyword).c_str(), platform::W2UTF8(kSearchKinds[1]).c_str(),
                        platform::W2UTF8(kSearchRanges[3]).c_str(), plainMs, plainHits,
                        plainHits == storeHits ? "" : ", DIFFERENT from the store");
        }
        for (const wchar_t* kind : kSearchKinds) {
            for (const wchar_t* range : {kSearchRanges[0], kSearchRanges[3]}) {
                bool roomMode = false;
                const his_feild_st filter = MakeSearchFilter(SearchChoice{kind, range, keyword}, contact, now, roomMode);
                int hits = 0;
                std::vector<std::pair<int64_t, uint64_t>> first;
                Timing countTime, pageTime, both;
                for (int t = 0; t < kTries; ++t) {
                    auto start = std::chrono::steady_clock::now();
                    hits = store.count_query(filter);
                    const double c = msSince(start);
                    start = std::chrono::steady_clock::now();
                    first = readPage(store, filter, 0);
                    const double p = msSince(start);
                    countTime.add(c);
                    pageTime.add(p);
                    both.add(c + p);
                }
                // Cold: the file leaves the page cache and the store is
                // opened again, so neither cache holds a page of it. The
                // first page is read first, as the window shows it before
                // the count.
                store.close();
                dropFromCache(storePath);
                if (!store.open(platform::UTF82W(storePath)))
                    return 1;
                auto coldStart = std::chrono::steady_clock::now();
                readPage(store, filter, 0);
                const double coldPage = msSince(coldStart);
                coldStart = std::chrono::steady_clock::now();
                store.count_query(filter);
                const double coldCount = msSince(coldStart);
                const double cold = coldCount + coldPage;
                const auto [wantHits, wantPage] = expected(known, filter);
                const bool equal = wantHits == hits && wantPage == first;
                allEqual = allEqual && equal;
                const std::string what = platform::W2UTF8(std::wstring(kind) + L" " + range + L" \"" + keyword + L"\"");
                std::printf("    %s: %.2f ms (count %.2f, page %.2f; worst %.2f), cold %.1f ms (page %.1f, then count "
                            "%.1f), %d hits, page of %zu (shown text: %d hits%s)\n",
                            what.c_str(), both.median, countTime.median, pageTime.median, both.worst, cold, coldPage,
                            coldCount, hits, first.size(), wantHits, equal ? "" : ", DIFFERENT");
                keepWorst(countTime.median, worstCount, worstCountWhat, what);
                keepWorst(coldCount, worstColdCount, worstColdCountWhat, what);
                keepWorst(pageTime.median, worstWarmPage, worstWarmPageWhat, what);
                keepWorst(coldPage, worstColdPage, worstColdPageWhat, what);
                keepWorst(both.median, worstWarm, worstWarmWhat, what);
                keepWorst(cold, worstCold, worstColdWhat, what);
            }
        }
    }
    // Under 50 ms warm and 200 ms cold.
    const auto searchMissed = [](double warm, double cold) { return Missed(!(warm < 50 && cold < 200)) ? ", missed" : ""; };
    std::printf("  search, slowest warm: %.2f ms (%s); slowest cold: %.1f ms (%s); goal under 50 ms warm, 200 ms "
                "cold%s; answers %s what readers are shown\n",
                worstWarm, worstWarmWhat.c_str(), worstCold, worstColdWhat.c_str(), searchMissed(worstWarm, worstCold),
                allEqual ? "equal" : "DIFFER FROM");
    std::printf("  first page shown (the window shows it before the count), slowest warm: %.2f ms (%s); slowest cold: "
                "%.1f ms (%s); goal under 50 ms warm, 200 ms cold%s\n",
                worstWarmPage, worstWarmPageWhat.c_str(), worstColdPage, worstColdPageWhat.c_str(),
                searchMissed(worstWarmPage, worstColdPage));
    std::printf("  page count (the pager's \"页/…页\"), slowest warm: %.2f ms (%s); slowest cold: %.1f ms (%s); goal "
                "under 50 ms warm, 200 ms cold%s\n",
                worstCount, worstCountWhat.c_str(), worstColdCount, worstColdCountWhat.c_str(),
                searchMissed(worstCount, worstColdCount));

    if (!chosen.empty()) {
        store.close();
        fs::remove_all(dir, ignored);
        return allEqual ? benchsupport::ExitCode() : 1;
    }

    // One conversation's pages: the newest and one in the middle.
    his_feild_st peer;
    peer.type = L"single";
    peer.from = L"user42@example.org";
    int conversation = 0, newest = 0, middle = 0;
    const Timing newestPage = timed([&] { newest = page(store, peer, -1, &conversation); });
    const Timing middlePage = timed([&] { middle = page(store, peer, conversation / 2); });
    std::printf("  conversation of %d records: newest page of %d %.2f ms (worst %.2f), page of %d in the middle "
                "%.2f ms (worst %.2f); goal under 5 ms%s\n",
                conversation, newest, newestPage.median, newestPage.worst, middle, middlePage.median, middlePage.worst,
                Missed(!(newestPage.median < 5 && middlePage.median < 5)) ? ", missed" : "");
    store.close();

    // A file of the previous generation, when the cache holds one: its open,
    // the search of a three- and a four-character keyword while the piece
    // index is built in the background (if it is not whole), the build, and
    // the open after.
    const fs::path earlierStore = cache / ("store-" + std::to_string(count) + "-g" + std::to_string(kGeneration - 1) + ".db");
    if (fs::exists(earlierStore)) {
        const std::string earlierPath = dir + "/earlier.db";
        if (!copyFile(earlierStore, earlierPath)) {
            std::fprintf(stderr, "cannot copy the earlier store\n");
            return 1;
        }
        const std::vector<Known> earlierKnown(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(count));
        bool roomMode = false;
        const his_feild_st meet =
            MakeSearchFilter(SearchChoice{kSearchKinds[1], kSearchRanges[3], L"meet"}, contact, now, roomMode);
        const int wantMeet = expected(earlierKnown, meet).first;
        const his_feild_st room =
            MakeSearchFilter(SearchChoice{kSearchKinds[1], kSearchRanges[3], L"会议室"}, contact, now, roomMode);
        const int wantRoom = expected(earlierKnown, room).first;
        dropFromCache(earlierPath);
        history earlier;
        auto start = std::chrono::steady_clock::now();
        if (!earlier.open(platform::UTF82W(earlierPath)))
            return 1;
        const double openMs = msSince(start);
        start = std::chrono::steady_clock::now();
        const int during = earlier.count_query(meet);
        const double duringMs = msSince(start);
        start = std::chrono::steady_clock::now();
        const int roomDuring = earlier.count_query(room);
        const double roomDuringMs = msSince(start);
        start = std::chrono::steady_clock::now();
        // The index is built by the store's own threads: their work is
        // progress, however long it takes.
        bool whole = false;
        benchsupport::StallBound bound;
        while (!(whole = piecesWhole(earlierPath)) && !bound.Stalled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            bound.Note(benchsupport::OtherThreadsCpuTicks());
        }
        if (!whole)
            benchsupport::NoFigure("the earlier file's piece index was not built: " + bound.Describe());
        const double buildMs = msSince(start) + duringMs + roomDuringMs;
        earlier.close();
        dropFromCache(earlierPath);
        start = std::chrono::steady_clock::now();
        if (!earlier.open(platform::UTF82W(earlierPath)))
            return 1;
        const double reopenMs = msSince(start);
        start = std::chrono::steady_clock::now();
        const int after = earlier.count_query(meet);
        const double afterMs = msSince(start);
        start = std::chrono::steady_clock::now();
        const int roomAfter = earlier.count_query(room);
        const double roomAfterMs = msSince(start);
        earlier.close();
        const bool earlierEqual =
            during == wantMeet && after == wantMeet && roomDuring == wantRoom && roomAfter == wantRoom;
        allEqual = allEqual && earlierEqual;
        std::printf("  a file of the previous generation (%zu records), cold: open %.1f ms; count of \"meet\" while the "
                    "piece index is built %.1f ms (%d hits), of \"会议室\" %.1f ms (%d hits); index built in the "
                    "background in %.1f s; open once built %.1f ms, the counts then %.1f ms (%d hits) and %.1f ms "
                    "(%d hits); shown text: %d and %d hits%s\n",
                    count, openMs, duringMs, during, roomDuringMs, roomDuring, buildMs / 1000, reopenMs, afterMs,
                    after, roomAfterMs, roomAfter, wantMeet, wantRoom, earlierEqual ? "" : ", DIFFERENT");
    }
    fs::remove_all(dir, ignored);
    if (!allEqual)
        std::fprintf(stderr, "the store's answers differ from what readers are shown\n");
    return allEqual ? benchsupport::ExitCode() : 1;
}
