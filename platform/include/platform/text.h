// Text conversions. Wide text is std::wstring (UTF-32 on Linux); narrow text
// is UTF-8, and "ANSI" text is UTF-8.
// Invalid input is never dropped silently: bad sequences become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

std::string W2UTF8(std::wstring_view text);
// W2UTF8 into `out`, reusing its room: a writer that fills the same string
// again and again allocates only when a text outgrows it.
void AssignW2UTF8(std::string& out, std::wstring_view text);
std::wstring UTF82W(std::string_view text);
// UTF82W into `out`, reusing its room: a reader that fills the same string
// again and again allocates only when a text outgrows it.
void AssignUTF82W(std::wstring& out, std::string_view text);
// UTF82W into room the caller holds: `out` has room for text.size() units
// (no text decodes to more units than it has bytes); the units written, no
// terminating 0. For a reader that keeps many texts side by side in one block.
size_t DecodeUTF8Into(std::string_view text, wchar_t* out);
std::string Wide2Ansi(std::wstring_view text);
std::wstring Ansi2Wide(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// `text` as W2UTF8(UTF82W(text)) makes it, without the wide form between:
// well-formed text comes back as it is (not copied), and each bad sequence
// becomes U+FFFD where UTF82W would put one. For a writer that keeps a long
// received text in UTF-8 and must store the same bytes a wide round trip did.
std::string WellFormedUtf8(std::string text);

// UTF-16LE on disk and on the wire (2 bytes per code unit, surrogate pairs
// above U+FFFF); a trailing odd byte is ignored.
std::string ToUtf16LE(std::wstring_view text);
std::wstring FromUtf16LE(std::string_view bytes);
// ToUtf16LE appended to `out`.
void AppendUtf16LE(std::string& out, std::wstring_view text);

// UTF-8 handed over in pieces cut anywhere (a serialiser's output), turned
// into UTF-16LE as it comes: the result equals ToUtf16LE(UTF82W(the pieces
// joined)), bad sequences included, while the text is never held whole as
// UTF-8 or as wide text.
class Utf8ToUtf16LE {
public:
    void Append(std::string_view piece);
    // The UTF-16LE bytes of everything appended; the converter is left empty.
    std::string Finish();

private:
    void Convert(std::string_view utf8);
    std::string m_out;
    std::string m_held;    // a sequence the last piece ended inside
    std::wstring m_wide;   // room reused for each piece
};

// Orders two wide strings as their UTF-16 forms would compare code unit by
// code unit (differs from plain wchar_t order only above U+FFFF). In line:
// ordered sets and maps of a large directory compare on every step.
[[gnu::always_inline]] inline int CompareUtf16(std::wstring_view a, std::wstring_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        // Above U+FFFF a code point becomes a surrogate (0xD800..0xDFFF),
        // which sorts below U+E000..U+FFFF: each maps to the first unit it
        // would have. Of the same lead surrogate, the trail decides, which
        // follows code point order.
        auto key = [](wchar_t w) -> uint32_t {
            const auto c = static_cast<uint32_t>(w);
            return c >= 0x10000 ? 0xD800 + ((c - 0x10000) >> 10) : c;
        };
        const uint32_t ka = key(a[i]), kb = key(b[i]);
        if (ka != kb)
            return ka < kb ? -1 : 1;
        return static_cast<uint32_t>(a[i]) < static_cast<uint32_t>(b[i]) ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}
struct Utf16Less {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return CompareUtf16(a, b) < 0; }
};

// Length in UTF-16 code units.
size_t Utf16Length(std::wstring_view text);

// The text without white space (std::iswspace) at either end.
std::wstring TrimSpaces(std::wstring_view text);

// Charset conversion through iconv (GBK, GB2312, BIG5, ...); false when the
// charset is unknown or the input does not convert.
bool ConvertCharset(std::string_view input, const char* fromCharset, const char* toCharset, std::string& out);

} // namespace platform
