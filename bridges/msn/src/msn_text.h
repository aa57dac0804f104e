// Small text helpers of the MSN bridge: command tokens, URL and HTML
// escaping, the checks on values that go into command lines, and the
// bridge's code conversion. Thread-safe (no state).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quasel {

// The index-th blank-separated word of a command line; empty when absent.
std::string_view Token(std::string_view line, size_t index);

bool EqualsNoCase(std::string_view a, std::string_view b);

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - _ . ~),
// as the service expects friendly names and Passport credentials.
std::string UrlEncode(std::string_view text);

// Escapes & < > " ' for text put into an HTML page.
std::string HtmlEscape(std::string_view text);

// True for text that may go into a command line or header as it is:
// non-empty and free of blanks and control characters.
bool IsPlainToken(std::string_view text);
// True when the text holds a CR or LF (or NUL), which would end a command line early.
bool HasLineBreak(std::string_view text);

// Splits "host:port" at the first ":" from the third character on (so an
// address never yields an empty host). The port is 0 when absent or invalid.
void SplitAddress(std::string_view address, std::string& host, uint16_t& port);

// MD5 (RFC 1321) of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

// Text conversion between the service's UTF-8 and the host's narrow text.
// The host's narrow text is UTF-8 on this platform, so both directions keep
// the bytes; malformed sequences become U+FFFD so the host never sees them.
class CCodeConvert {
public:
    virtual ~CCodeConvert() = default;
    std::string Utf8ToAnsi(std::string_view text) const;
    void AnsiToUtf8(std::string& text) const;
};

} // namespace quasel
