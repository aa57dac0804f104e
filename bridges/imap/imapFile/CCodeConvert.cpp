/*
 * Turns the bytes of mail text into UTF-8, which is what "Ansi" in the method names amounts to
 * here. Base64Decode and QDecode undo the transfer encoding and yield bytes still in their
 * original charset; CharsetToAnsi converts such bytes by a declared charset, and RawToAnsi handles
 * bytes without one. GB18030 is the fallback for both. Converted text ends at its first NUL, and
 * no state is kept between calls.
 */
#include "imapFile/CCodeConvert.h"

#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace vortel {
namespace {

// Returns -1 outside the standard alphabet, which includes the '-' and '_' of the URL variant.
int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<unsigned char>(std::toupper(c));
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A charset name as it may go to iconv_open: letters, digits and the few
// punctuation marks charset names use, nothing that selects iconv options.
bool IsPlainCharsetName(std::string_view name)
{
    if (name.empty() || name.size() > 40)
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
    });
}

// GB18030 extends GBK and GB2312, so one decoder serves them all.
std::string FromGbk(std::string_view bytes)
{
    std::string out;
    // //IGNORE drops the bytes that do not convert and carries on with the rest.
    platform::ConvertCharset(bytes, "GB18030", "UTF-8//IGNORE", out);
    return CCodeConvert::Utf8ToAnsi(out.data(), out.size());
}

} // namespace

// Null gives an empty string whatever the length. Malformed input goes through wide text and back
// instead of being returned as it came.
std::string CCodeConvert::Utf8ToAnsi(const char* text, size_t length)
{
    if (!text)
        return {};
    std::string_view input(text, length);
    size_t nul = input.find('\0');
    if (nul != std::string_view::npos)
        input = input.substr(0, nul);
    if (platform::IsValidUtf8(input))
        return std::string(input);
    return platform::W2UTF8(platform::UTF82W(input));
}

std::string CCodeConvert::Base64Decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : text) {
        if (c == '=')
            break;
        int v = Base64Value(c);
        if (v < 0)
            continue;
        // Old bits need no clearing: count is at most 12 here, and the mask below picks out the
        // finished byte. For "TWFu", T (19) and W (22) make 1238; shifted right by 4 that is 77,
        // 'M'. Bits left over at the end are dropped.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::string CCodeConvert::QDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // In the Q encoding of headers an underscore stands for a space; a real one arrives as
        // =5F.
        if (c == '_') {
            out.push_back(' ');
        } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            // "=E4" gives 14 * 16 + 4 = 228. An '=' without two hex digits after it is copied
            // unchanged.
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string CCodeConvert::CharsetToAnsi(std::string_view bytes, std::string_view charset)
{
    // RFC 2231 lets a language follow the charset after "*".
    std::string name = Lower(charset.substr(0, charset.find('*')));
    if (name == "utf-8" || name == "utf8" || name == "us-ascii")
        return Utf8ToAnsi(bytes.data(), bytes.size());
    if (name == "gbk" || name == "gb2312" || name == "gb18030" || name == "cp936" || name == "x-gbk")
        return FromGbk(bytes);
    if (IsPlainCharsetName(name)) {
        std::string out;
        // A partial conversion is kept. With no output at all, the empty probe below tells a known
        // charset, which yields an empty string, from an unknown one, which falls back to GB18030.
        if (platform::ConvertCharset(bytes, name.c_str(), "UTF-8//IGNORE", out) || !out.empty())
            return Utf8ToAnsi(out.data(), out.size());
        std::string probe;
        if (platform::ConvertCharset("", name.c_str(), "UTF-8", probe))
            return Utf8ToAnsi(out.data(), out.size()); // a known charset whose bytes did not convert
    }
    return FromGbk(bytes);
}

std::string CCodeConvert::RawToAnsi(std::string_view bytes)
{
    size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos)
        bytes = bytes.substr(0, nul);
    // UTF-8 is tried first because its strict byte patterns rarely occur by chance in GBK text.
    if (platform::IsValidUtf8(bytes))
        return std::string(bytes);
    return FromGbk(bytes);
}

} // namespace vortel
