/*
 * Scans text byte by byte with ASCII rules and no locale, so bytes of multi-byte UTF-8 characters
 * are never taken for letters, blanks or separators. Token and SplitAddress take input apart,
 * IsPlainToken and HasLineBreak check values before they enter a line, and the encoders build a
 * new string. CCodeConvert leaves valid UTF-8 as it is and sends only malformed text through wide
 * characters and back.
 */
#include "msn_text.h"

#include "common/codec.h"
#include "platform/text.h"

#include <array>
#include <cstring>

namespace quasel {

// The result views the caller's line and must not outlive it. Runs of blanks count as one
// separator: index 1 of "MSG  a b" is "a".
std::string_view Token(std::string_view line, size_t index)
{
    size_t pos = 0;
    for (size_t i = 0;; ++i) {
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        if (pos >= line.size())
            return {};
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos)
            end = line.size();
        if (i == index)
            return line.substr(pos, end - pos);
        pos = end;
    }
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        // Folds only A-Z, so accented letters must match byte for byte.
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string UrlEncode(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned, so that the shift below gives an index of 0 to 15; a negative char would index
        // outside hex.
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // The byte 0xE9 becomes "%E9", a blank "%20".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string HtmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each input character is replaced once, so the "&" of an inserted entity is not escaped
        // again; text that is already escaped would be.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

bool IsPlainToken(std::string_view text)
{
    if (text.empty())
        return false;
    for (char ch : text) {
        // As a signed char, bytes from 0x80 up would be negative and fail the blank test;
        // unsigned, UTF-8 text passes.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c == 0x7F)
            return false;
    }
    return true;
}

bool HasLineBreak(std::string_view text)
{
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void SplitAddress(std::string_view address, std::string& host, uint16_t& port)
{
    // Without a colon the whole address becomes the host: "ab:80" splits at 2, while "a:80" does
    // not split.
    size_t colon = address.size() > 2 ? address.find(':', 2) : std::string_view::npos;
    host.assign(address.substr(0, colon));
    port = 0;
    if (colon == std::string_view::npos)
        return;
    // Read as a decimal number: leading blanks, a sign, then the digits up
    // to the first other character. A value outside 1..65535 gives no port.
    std::string_view digits = address.substr(colon + 1);
    size_t i = 0;
    while (i < digits.size() && (digits[i] == ' ' || (digits[i] >= '\t' && digits[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-'))
        negative = digits[i++] == '-';
    unsigned value = 0;
    bool any = false;
    for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
        any = true;
        value = value * 10 + static_cast<unsigned>(digits[i] - '0');
        // Checked after each digit, so value never exceeds 655359 and cannot wrap round; returning
        // here leaves port at 0.
        if (value > 65535)
            return;
    }
    if (any && !negative)
        port = static_cast<uint16_t>(value);
}

std::string Md5Hex(std::string_view bytes)
{
    // The :: in the call below selects the global function, which this function's own name would
    // otherwise hide.
    char hex[33];
    ::Md5Hex(bytes.data(), bytes.size(), hex);
    return std::string(hex, 32);
}

std::string CCodeConvert::Utf8ToAnsi(std::string_view text) const
{
    // Stop at an embedded NUL as the host reads NUL-terminated text.
    text = text.substr(0, text.find('\0'));
    if (platform::IsValidUtf8(text))
        return std::string(text);
    return platform::W2UTF8(platform::UTF82W(text));
}

// Works in place and, unlike Utf8ToAnsi, does not cut the text at a NUL first.
void CCodeConvert::AnsiToUtf8(std::string& text) const
{
    if (!platform::IsValidUtf8(text))
        text = platform::W2UTF8(platform::UTF82W(text));
}

} // namespace quasel
