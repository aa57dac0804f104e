// Text conversions of the mail checker: Base64 and quoted-printable payloads
// of encoded words, and charset conversion to the host's narrow text. Narrow
// ("ANSI") text is UTF-8 on this platform; every result is valid UTF-8.
// Thread-safe (no state).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vortel {

class CCodeConvert {
public:
    virtual ~CCodeConvert() = default;

    // UTF-8 bytes to narrow text: the text up to the first NUL, with every
    // malformed or truncated sequence replaced by U+FFFD (never read past
    // `length`).
    static std::string Utf8ToAnsi(const char* text, size_t length);

    // Standard Base64 (RFC 4648 alphabet, "=" fill). Characters outside the
    // alphabet, such as line breaks, are skipped; decoding stops at the fill.
    static std::string Base64Decode(std::string_view text);

    // The Q encoding of encoded words: "_" is a blank, "=XX" a hex byte; a
    // malformed "=" stays as it is.
    static std::string QDecode(std::string_view text);

    // Bytes in the named charset to narrow text. UTF-8 is checked; the
    // Chinese charsets (gbk, gb2312, gb18030, cp936) are read as GB18030, a
    // superset of them; another charset iconv knows is converted by name,
    // and one it does not know is read as GBK. Unconvertible bytes are
    // dropped rather than failing the whole text.
    static std::string CharsetToAnsi(std::string_view bytes, std::string_view charset);

    // Header bytes that came without an encoded word: kept when they are
    // UTF-8 already, otherwise read as GBK (the charset such servers send raw).
    static std::string RawToAnsi(std::string_view bytes);
};

} // namespace vortel
