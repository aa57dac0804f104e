/*
 * Turns the byte stream of an IMAP server into whole responses and those into typed fields. Bytes
 * go in through ImapReplyParser::Feed, and Next hands out one complete response at a time,
 * literals included. ParseImapResponse then sorts it into continuation, tagged or untagged and,
 * for FETCH, has ParseValues build the tree that FindFetchItem searches. Only the parser object
 * keeps state between calls; after an error it stays failed until Reset.
 */
#include "imapFile/ImapReply.h"

#include <algorithm>
#include <cctype>

namespace vortel {
namespace {

// Deeper nesting than this does not occur in the data the checker asks for;
// the limit keeps hostile input from exhausting the stack.
constexpr int kMaxDepth = 32;

std::string Upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// "{123}" or "{123+}" ends at `close`; the count, when well-formed.
std::optional<uint32_t> LiteralCount(std::string_view text, size_t open, size_t close)
{
    std::string_view digits = text.substr(open + 1, close - open - 1);
    if (!digits.empty() && digits.back() == '+')
        digits.remove_suffix(1);
    return ParseImapNumber(digits);
}

bool IsAtomEnd(char c)
{
    return c == ' ' || c == '(' || c == ')' || c == '"' || c == '{' || c == '\r' || c == '\n';
}

// Appends the values from `pos` on to `out`, calling itself for each list; `pos` is shared, so the
// outer call goes on right after the list's closing parenthesis. (A "b" (C)) gives one List
// holding an Atom, a String and a List. On failure `out` may already hold the values read before
// that point.
bool ParseValues(std::string_view text, size_t& pos, std::vector<ImapValue>& out, int depth, bool inList)
{
    while (pos < text.size()) {
        char c = text[pos];
        if (c == ' ' || c == '\r' || c == '\n') {
            ++pos;
        } else if (c == ')') {
            if (!inList)
                return false;
            ++pos;
            return true;
        } else if (c == '(') {
            if (depth >= kMaxDepth)
                return false;
            ImapValue list;
            list.kind = ImapValue::Kind::List;
            ++pos;
            if (!ParseValues(text, pos, list.items, depth + 1, true))
                return false;
            out.push_back(std::move(list));
        } else if (c == '"') {
            ImapValue value;
            value.kind = ImapValue::Kind::String;
            ++pos;
            for (;;) {
                if (pos >= text.size())
                    return false;
                char ch = text[pos];
                if (ch == '\\') {
                    if (pos + 1 >= text.size())
                        return false;
                    // A backslash makes the next byte ordinary text, so "a\"b" is stored as a"b.
                    value.text.push_back(text[pos + 1]);
                    pos += 2;
                } else if (ch == '"') {
                    ++pos;
                    break;
                } else if (ch == '\r' || ch == '\n') {
                    return false;
                } else {
                    value.text.push_back(ch);
                    ++pos;
                }
            }
            out.push_back(std::move(value));
        } else if (c == '{') {
            size_t close = text.find('}', pos);
            if (close == std::string_view::npos)
                return false;
            auto count = LiteralCount(text, pos, close);
            if (!count)
                return false;
            size_t start = close + 1;
            if (start < text.size() && text[start] == '\r')
                ++start;
            if (start >= text.size() || text[start] != '\n')
                return false;
            ++start;
            // `start` is at most the text's size here, so the subtraction cannot wrap. A literal
            // reaching past the end fails, while {0} gives an empty string.
            if (*count > text.size() - start)
                return false;
            ImapValue value;
            value.kind = ImapValue::Kind::String;
            value.text.assign(text.substr(start, *count));
            pos = start + *count;
            out.push_back(std::move(value));
        } else {
            size_t begin = pos;
            // The branches above took every end character, so at least one byte is consumed here
            // and the outer loop moves on.
            while (pos < text.size() && !IsAtomEnd(text[pos])) {
                if (text[pos] == '[') {
                    // A section such as BODY[HEADER.FIELDS (SUBJECT)] is one atom.
                    size_t close = text.find(']', pos);
                    if (close == std::string_view::npos)
                        return false;
                    pos = close + 1;
                } else {
                    ++pos;
                }
            }
            ImapValue value;
            value.text.assign(text.substr(begin, pos - begin));
            // Only a bare NIL becomes Nil; a quoted "NIL" went through the string branch and stays
            // a String.
            value.kind = EqualsNoCase(value.text, "NIL") ? ImapValue::Kind::Nil : ImapValue::Kind::Atom;
            out.push_back(std::move(value));
        }
    }
    // Running out of text is a proper end at the top level, but inside a list the closing
    // parenthesis is still owed.
    return !inList;
}

// Cuts the first blank-separated word off `text`.
std::string_view TakeWord(std::string_view& text)
{
    size_t blank = text.find(' ');
    std::string_view word = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    return word;
}

// Splits "[UIDNEXT 12] Done" into the code words UIDNEXT and 12 and the text "Done". A bracket
// that is never closed stays part of the text.
void ParseCodeAndText(std::string_view rest, ImapResponse& response)
{
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close != std::string_view::npos) {
            std::string_view inside = rest.substr(1, close - 1);
            while (!inside.empty()) {
                std::string_view word = TakeWord(inside);
                if (!word.empty())
                    response.code.emplace_back(word);
            }
            rest = rest.substr(close + 1);
            if (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
        }
    }
    response.text.assign(rest);
}

bool IsStatusWord(std::string_view word)
{
    return word == "OK" || word == "NO" || word == "BAD" || word == "BYE" || word == "PREAUTH";
}

} // namespace

void ImapReplyParser::Feed(std::string_view bytes)
{
    if (!m_error)
        m_buffer.append(bytes);
}

// Looks for the end of the response that begins at m_start. A line ending in a literal count does
// not end it: "* 1 FETCH (BODY {5}" with its CRLF fills offsets 0 to 20, so m_literalEnd becomes
// 26 and the search resumes behind those five bytes. A call yields at most one response, so the
// caller repeats it until NeedMore.
ImapReplyParser::Status ImapReplyParser::Next(std::string& response)
{
    if (m_error)
        return Status::Error;
    for (;;) {
        if (m_literalEnd != 0) {
            // Literal bytes are stepped over unsearched, because a newline or brace within them is
            // data.
            if (m_buffer.size() < m_literalEnd)
                return Status::NeedMore;
            m_lineStart = m_scan = m_literalEnd;
            m_literalEnd = 0;
        }
        const size_t lineStart = m_lineStart;
        const size_t newline = m_buffer.find('\n', m_scan);
        if (newline == std::string::npos) {
            // Nothing up to here holds a newline, so the next call searches only what Feed has
            // added.
            m_scan = m_buffer.size();
            if (m_buffer.size() - m_start > m_max) {
                m_error = true;
                return Status::Error;
            }
            return Status::NeedMore;
        }
        // The limit is tested here too, for a line that arrived whole and so never met the test
        // above.
        if (newline - m_start > m_max) {
            m_error = true;
            return Status::Error;
        }
        size_t end = newline;
        if (end > lineStart && m_buffer[end - 1] == '\r')
            --end;
        if (end > lineStart && m_buffer[end - 1] == '}') {
            size_t open = m_buffer.rfind('{', end - 1);
            // A brace before this line may belong to an earlier literal and must not be paired
            // with this line's end.
            if (open != std::string::npos && open >= lineStart) {
                if (auto count = LiteralCount(m_buffer, open, end - 1)) {
                    const size_t afterLine = newline + 1;
                    // Refused on the announced size, without waiting for the literal's bytes to
                    // pile up in the buffer.
                    if (*count > m_max || afterLine - m_start + *count > m_max) {
                        m_error = true;
                        return Status::Error;
                    }
                    m_literalEnd = afterLine + *count;
                    continue;
                }
            }
        }
        response.assign(m_buffer, m_start, end - m_start);
        m_start = m_lineStart = m_scan = newline + 1;
        if (m_start == m_buffer.size()) {
            m_buffer.clear();
            m_start = m_lineStart = m_scan = 0;
        } else if (m_start > 65536 && m_start > m_buffer.size() / 2) {
            // Erasing only when the used front is over half the buffer moves fewer bytes than it
            // drops, so small responses in one large chunk do not each shift the rest.
            m_buffer.erase(0, m_start);
            m_start = m_lineStart = m_scan = 0;
        }
        return Status::Complete;
    }
}

void ImapReplyParser::Reset()
{
    m_buffer.clear();
    m_start = m_lineStart = m_scan = m_literalEnd = 0;
    m_error = false;
}

bool ParseImapValues(std::string_view text, std::vector<ImapValue>& values)
{
    size_t pos = 0;
    return ParseValues(text, pos, values, 0, false);
}

std::optional<uint32_t> ParseImapNumber(std::string_view text)
{
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; 4294967296 passes
    // this test and is refused below.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

bool ParseImapResponse(std::string_view raw, ImapResponse& response)
{
    response = ImapResponse{};
    if (raw.empty())
        return false;
    if (raw.front() == '+') {
        response.kind = ImapResponse::Kind::Continuation;
        // Skips the plus and the byte after it, so "+ idling" gives "idling"; a lone "+" gives an
        // empty text.
        response.text.assign(raw.substr(raw.size() > 1 ? 2 : 1));
        return true;
    }
    std::string_view rest = raw;
    std::string_view tag = TakeWord(rest);
    if (tag.empty() || rest.empty())
        return false;
    if (tag != "*") {
        response.kind = ImapResponse::Kind::Tagged;
        // Any first word other than "*" is taken as a tag; comparing it with the command sent is
        // left to the caller.
        response.tag.assign(tag);
        response.status = Upper(TakeWord(rest));
        ParseCodeAndText(rest, response);
        return true;
    }
    response.kind = ImapResponse::Kind::Untagged;
    std::string_view first = TakeWord(rest);
    // "* 5 EXISTS" gives number 5 and keyword EXISTS; without a leading number the word is a
    // status or a keyword.
    if (auto number = ParseImapNumber(first)) {
        response.number = number;
        response.keyword = Upper(TakeWord(rest));
        if (response.keyword.empty())
            return false;
        if (response.keyword == "FETCH") {
            if (!ParseImapValues(rest, response.data) || response.data.size() != 1 || !response.data[0].isList())
                return false;
        } else {
            response.text.assign(rest);
        }
        return true;
    }
    std::string word = Upper(first);
    if (IsStatusWord(word)) {
        response.status = word;
        ParseCodeAndText(rest, response);
        return true;
    }
    response.keyword = word;
    if (word == "SEARCH") {
        // A search without hits, "* SEARCH", leaves `data` empty and still succeeds.
        while (!rest.empty()) {
            std::string_view item = TakeWord(rest);
            if (item.empty())
                continue;
            if (!ParseImapNumber(item))
                break; // a modifier such as (MODSEQ n) ends the numbers
            ImapValue value;
            value.text.assign(item);
            response.data.push_back(std::move(value));
        }
    } else {
        response.text.assign(rest);
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many bytes from `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::toupper(x) == std::toupper(y);
           });
}

// The result points into `response` and is valid no longer than its data. Names and values
// alternate, so only the even places are compared: a value spelled like a name is not mistaken for
// one, and a last name without a value is not found.
const ImapValue* FindFetchItem(const ImapResponse& response, std::string_view name)
{
    if (response.data.size() != 1 || !response.data[0].isList())
        return nullptr;
    const auto& items = response.data[0].items;
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        if (items[i].kind == ImapValue::Kind::Atom && EqualsNoCase(items[i].text, name))
            return &items[i + 1];
    }
    return nullptr;
}

} // namespace vortel
