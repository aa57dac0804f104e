// The IMAP server's side of the wire, without a socket: an incremental
// splitter that turns received bytes into whole responses (literals
// honoured, with a size cap), and a reader that takes one response apart
// into its tag, status, response code and data values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortel {

// Collects bytes until a response is complete: a line ending in CR LF
// (a bare LF is accepted too) whose end is not a literal announcement
// "{n}"; the n bytes of a literal and the rest of its line belong to the
// same response. One thread at a time.
class ImapReplyParser {
public:
    enum class Status { NeedMore, Complete, Error };

    static constexpr size_t kDefaultMaxResponse = 8u << 20;

    explicit ImapReplyParser(size_t maxResponse = kDefaultMaxResponse) : m_max(maxResponse) {}

    void Feed(std::string_view bytes);
    // The next complete response, without its final line end. Error is
    // sticky until Reset(): a response larger than the cap, or a literal
    // announcing more than the cap, can never be completed safely.
    Status Next(std::string& response);
    void Reset();
    size_t Buffered() const { return m_buffer.size() - m_start; }

private:
    std::string m_buffer;
    size_t m_start = 0;     // where the current response begins
    size_t m_lineStart = 0; // where the current line (or its rest after a literal) begins
    size_t m_scan = 0;      // where to look for the next line end
    size_t m_literalEnd = 0; // when non-zero: the current literal ends here
    size_t m_max;
    bool m_error = false;
};

// One IMAP data value: an atom (numbers, flags, keywords), a string (quoted
// or literal), NIL, or a parenthesised list.
struct ImapValue {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Atom;
    std::string text;
    std::vector<ImapValue> items;

    bool isList() const { return kind == Kind::List; }
    bool isNil() const { return kind == Kind::Nil; }
    bool isText() const { return kind == Kind::Atom || kind == Kind::String; }
};

// Reads the values of `text` up to its end. False on malformed input
// (an unterminated string, an unbalanced list, a literal past the end,
// nesting deeper than a sane limit).
bool ParseImapValues(std::string_view text, std::vector<ImapValue>& values);

// Strict unsigned decimal of at most ten digits that fits in 32 bits.
std::optional<uint32_t> ParseImapNumber(std::string_view text);

// One response taken apart.
struct ImapResponse {
    enum class Kind { Tagged, Untagged, Continuation };
    Kind kind = Kind::Untagged;
    std::string tag;           // tagged responses only
    std::string status;        // "OK", "NO", "BAD", "BYE", "PREAUTH" in capitals, or empty
    std::vector<std::string> code; // the words of a [response code], brackets removed
    std::optional<uint32_t> number; // "* n EXISTS" and the like
    std::string keyword;       // EXISTS, RECENT, EXPUNGE, FETCH, SEARCH, CAPABILITY, ... in capitals
    std::vector<ImapValue> data; // FETCH: the one attribute list; SEARCH: the numbers as atoms
    std::string text;          // the rest of the line after status and code
};

// Takes one complete response apart. False when it is not IMAP at all or its
// FETCH data are malformed.
bool ParseImapResponse(std::string_view raw, ImapResponse& response);

// The value that follows the attribute `name` (compared without regard to
// case) in a FETCH attribute list, or null.
const ImapValue* FindFetchItem(const ImapResponse& response, std::string_view name);

// Two ASCII words equal when letter case is ignored (atoms, charset names).
bool EqualsNoCase(std::string_view a, std::string_view b);

} // namespace vortel
