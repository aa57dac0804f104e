// How a history store file is laid out, for the two parts of the store that
// read and write it on connections of their own: the store itself
// (history_store.cpp) and the indexing it leaves for later
// (history_index_catch_up.cpp). The text index's terms, the records' keys in
// time order, the identities of the pieces of a large record, and the making
// of a record's index text.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace historyfile {

// The longest pieces of the piece index.
constexpr size_t kGram = 3;
// The longest pieces of the text index of this layout.
constexpr size_t kShortGram = 2;
constexpr int kKeyShift = 20;
constexpr int64_t kMaxKeyTime = (int64_t(1) << 42) - 1;
// The text index's tokenizer: pieces of one and two characters; that of
// layout 3, still read and written in files of that layout: one to three.
inline const char* const kShortTokenizer = "ovikshort";
inline const char* const kTokenizer = "ovikgram";
inline const char* const kPieceTokenizer = "ovikpiece";

// The first byte of a term: the kind of the record it comes from, or a party.
enum Mark : char { kSingle = 1, kMulti = 2, kRoom = 3, kSystem = 4, kOtherKind = 5, kParty = 6 };
constexpr char kKinds[] = {kSingle, kMulti, kRoom, kSystem, kOtherKind};

// A record whose searchable text is larger than one piece (see
// IndexCatchUp) is in the indexes as pieces, each an index row of its own
// under an identity from kFirstPart up, above every record's key, so that a
// span of keys never meets one. index_parts keeps each piece's text (what
// the view gives for that row) and its record's key.
constexpr int64_t kFirstPart = int64_t(1) << 62;

// A record's key: (time << kKeyShift) plus a sequence among the records of
// the same second; the first and the last key of a second.
inline int64_t keyTime(int64_t time) { return std::clamp<int64_t>(time, 0, kMaxKeyTime); }
inline int64_t firstKey(int64_t time) { return keyTime(time) << kKeyShift; }
inline int64_t lastKey(int64_t time) { return firstKey(time) + ((int64_t(1) << kKeyShift) - 1); }

// Byte length of the UTF-8 sequence starting with `lead` (1 for stray bytes).
inline size_t utf8Length(unsigned char lead)
{
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// A text column whole, a NUL inside it included.
inline std::string_view columnBytes(sqlite3_stmt* stmt, int column)
{
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string_view();
}
inline std::string columnUtf8(sqlite3_stmt* stmt, int column) { return std::string(columnBytes(stmt, column)); }

// The file is not a store or is damaged.
inline bool isDamage(int code)
{
    code &= 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// An index query's term: the mark, then the text, quoted.
std::string quotedTerm(char mark, const std::string& text);

// Thrown out of the making of a searchable text once its connection is
// closing; the SQL function that asked for it catches it.
struct TextGivenUp {};

// Counts the characters a searchable text was made of so far and, with a
// flag, gives up (throws TextGivenUp) within a few ten thousand characters
// of its being set: a body of megabytes takes seconds on a slow machine,
// and a close must not wait for it.
class GiveUpCheck {
public:
    explicit GiveUpCheck(const std::atomic<bool>* flag) : m_flag(flag) {}
    void handled(size_t characters)
    {
        m_handled += characters;
        if (!m_flag)
            return;
        m_since += characters + 1;
        if (m_since < kEvery)
            return;
        m_since = 0;
        if (m_flag->load(std::memory_order_relaxed))
            throw TextGivenUp{};
    }
    static constexpr size_t kEvery = 32768;
    // The characters counted so far: how much work the making took.
    size_t handledTotal() const { return m_handled; }

private:
    const std::atomic<bool>* m_flag;
    size_t m_since = 0;
    size_t m_handled = 0;
};

// The searchable text of a body, in UTF-8. Every step of its making (a
// look for the next piece of markup, a copy, the mending of bad sequences)
// goes a bounded piece at a time through `check`, so a close never waits
// for the whole of a large body.
std::string searchableTextUtf8(std::string_view content, GiveUpCheck& check);

// The bytes a record's body is read by at a time.
constexpr int kBodyPiece = 1 << 20;

// Reads the body (column content) of the record `id` into `out`, a piece of
// kBodyPiece bytes at a time, straight into room taken once and filled
// piece by piece: no step touches more than one piece of it, and `stop`
// (when given) is looked at before each. A value stored as a number (or
// none) is read as its text. SQLITE_OK, or why it was not read:
// SQLITE_INTERRUPT once `stop` was set, SQLITE_NOMEM, or SQLite's code;
// `out` is then empty.
int readBody(sqlite3* db, int64_t id, std::string& out, const std::atomic<bool>* stop);

// Appends what records_indexed gives for a record: its kind's mark, its
// parties without the separators, then its searchable text (which throws
// TextGivenUp once `check` says so).
void appendIndexText(const std::string& type, const std::string& from, const std::string& to,
                     std::string_view content, std::string& out, GiveUpCheck& check);

} // namespace historyfile
