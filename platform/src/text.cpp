#include "platform/text.h"

#include <iconv.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <cwctype>
#include <vector>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing it; false for a bad sequence
// (then `i` moves one byte on).
bool decodeUtf8(std::string_view s, size_t& i, char32_t& out)
{
    unsigned char b = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t c = 0;
    if (b < 0x80) {
        out = b;
        ++i;
        return true;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        c = b & 0x07;
    } else {
        ++i;
        return false;
    }
    if (i + len > s.size()) {
        ++i;
        return false;
    }
    for (int k = 1; k < len; ++k) {
        unsigned char cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += len;
    out = c;
    return true;
}

} // namespace

std::string W2UTF8(std::wstring_view text)
{
    std::string out;
    AssignW2UTF8(out, text);
    return out;
}

void AssignW2UTF8(std::string& out, std::wstring_view text)
{
    // ASCII (names, ids, markup) is narrowed in one pass over room of its
    // exact size; the rest is encoded from the first character above it on.
    size_t ascii = 0;
    while (ascii < text.size() && static_cast<uint32_t>(text[ascii]) < 0x80)
        ++ascii;
    out.resize(ascii);
    for (size_t i = 0; i < ascii; ++i)
        out[i] = static_cast<char>(text[i]);
    if (ascii == text.size())
        return;
    // The rest is measured first and then written into room of its exact
    // size: a body of megabytes of CJK text is encoded without a length
    // check and a possible growth at every byte.
    const std::wstring_view rest = text.substr(ascii);
    size_t bytes = 0;
    for (wchar_t w : rest) {
        const auto c = static_cast<char32_t>(w);
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : (c < 0x10000 || c > 0x10FFFF) ? 3 : 4;
    }
    out.resize(ascii + bytes);
    char* at = out.data() + ascii;
    for (wchar_t w : rest) {
        auto c = static_cast<char32_t>(w);
        if (c < 0x80) {
            *at++ = static_cast<char>(c);
            continue;
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = kReplacement;
        if (c < 0x800) {
            *at++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *at++ = static_cast<char>(0xE0 | (c >> 12));
            *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *at++ = static_cast<char>(0xF0 | (c >> 18));
            *at++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *at++ = static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

// Decodes `text` to `out`, which has room for text.size() units (no text
// decodes to more units than it has bytes); the units written. ASCII (most
// ids, names and markup) is widened without the decoder.
size_t decodeInto(std::string_view text, wchar_t* out)
{
    wchar_t* at = out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time while they last.
        for (; size - i >= 8; i += 8, at += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            for (int k = 0; k < 8; ++k)
                at[k] = static_cast<wchar_t>(bytes[i + k]);
        }
        if (i == size)
            break;
        const unsigned char b = bytes[i];
        if (b < 0x80) {
            *at++ = static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        // A well-formed three-byte sequence (all of CJK) is decoded here;
        // anything else goes through the general decoder, which judges it.
        if ((b & 0xF0) == 0xE0 && size - i >= 3 && (bytes[i + 1] & 0xC0) == 0x80 && (bytes[i + 2] & 0xC0) == 0x80) {
            const char32_t c = (char32_t(b & 0x0F) << 12) | (char32_t(bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
            if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
                *at++ = static_cast<wchar_t>(c);
                i += 3;
                continue;
            }
        }
        char32_t c;
        if (!decodeUtf8(text, i, c))
            c = kReplacement;
        *at++ = static_cast<wchar_t>(c);
    }
    return static_cast<size_t>(at - out);
}

} // namespace

std::wstring UTF82W(std::string_view text)
{
    // A short text (a name, an id) is decoded on the stack first, so that
    // the result takes exactly its room: a name of a few CJK characters
    // then fits in the string itself instead of a block three times its size.
    constexpr size_t kShort = 64;
    if (text.size() <= kShort) {
        wchar_t units[kShort];
        return std::wstring(units, decodeInto(text, units));
    }
    std::wstring out(text.size(), L'\0');
    out.resize(decodeInto(text, out.data()));
    return out;
}

size_t DecodeUTF8Into(std::string_view text, wchar_t* out) { return decodeInto(text, out); }

void AssignUTF82W(std::wstring& out, std::string_view text)
{
    // A short text (a name, an id, an attribute value) is decoded on the
    // stack and copied in with one assignment, which reuses the string's
    // room where it has enough and otherwise takes exactly the decoded size.
    constexpr size_t kShort = 64;
    if (text.size() <= kShort) {
        wchar_t units[kShort];
        out.assign(units, decodeInto(text, units));
        return;
    }
    // No text decodes to more units than it has bytes: a long one is
    // decoded straight into room of its byte count.
    out.resize(text.size());
    out.resize(decodeInto(text, out.data()));
}

std::string Wide2Ansi(std::wstring_view text) { return W2UTF8(text); }
std::wstring Ansi2Wide(std::string_view text) { return UTF82W(text); }

namespace {

// Well-formed UTF-8 from `p` on, one character after the other; ASCII goes
// eight bytes at a time.
bool validUtf8From(const unsigned char* p, const unsigned char* const end)
{
    for (;;) {
        for (; end - p >= 8; p += 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            word &= 0x8080808080808080ull;
            if (word != 0) {
                p += __builtin_ctzll(word) / 8;
                break;
            }
        }
        while (p < end && *p < 0x80)
            ++p;
        if (p == end)
            return true;
        // A run of characters above ASCII.
        do {
            const unsigned char c = *p;
            size_t length;
            unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
            if (c >= 0xC2 && c <= 0xDF) {
                length = 2;
            } else if (c >= 0xE0 && c <= 0xEF) {
                length = 3;
                if (c == 0xE0)
                    low = 0xA0; // no overlong form
                else if (c == 0xED)
                    high = 0x9F; // no surrogate
            } else if (c >= 0xF0 && c <= 0xF4) {
                length = 4;
                if (c == 0xF0)
                    low = 0x90; // no overlong form
                else if (c == 0xF4)
                    high = 0x8F; // nothing above U+10FFFF
            } else {
                return false;
            }
            if (static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high)
                return false;
            if (length > 2 && (p[2] & 0xC0) != 0x80)
                return false;
            if (length > 3 && (p[3] & 0xC0) != 0x80)
                return false;
            p += length;
        } while (p < end && *p >= 0x80);
    }
}

// The second byte after a lead byte E0, ED, F0 or F4 at `q`, whose bounds
// are narrower than those of other continuation bytes.
bool secondByteInBounds(const unsigned char* q, const unsigned char* end)
{
    if (end - q < 2)
        return false;
    const unsigned char second = q[1];
    return *q == 0xE0   ? second >= 0xA0
           : *q == 0xED ? second <= 0x9F
           : *q == 0xF0 ? second >= 0x90
                        : second <= 0x8F;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define OVIK_TEXT_AVX2 1
__attribute__((target("avx2"))) inline uint32_t mask(__m256i bytes)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

// The block check of IsValidUtf8 below, 32 bytes at a time, on processors
// that have AVX2 (the build does not assume it). Moves `p` past the blocks
// judged and leaves in `owed` what the last of them still asks of the next.
__attribute__((target("avx2"))) bool validUtf8BlocksAvx2(const unsigned char*& p, const unsigned char* end,
                                                          unsigned& owed)
{
    const __m256i contBelow = _mm256_set1_epi8(-64);
    const __m256i c1 = _mm256_set1_epi8(-63);
    const __m256i df = _mm256_set1_epi8(-33);
    const __m256i ef = _mm256_set1_epi8(-17);
    const __m256i f4 = _mm256_set1_epi8(-12);
    for (; end - p >= 32; p += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const uint32_t high = mask(v);
        if (high == 0) {
            if (owed != 0)
                return false;
            continue;
        }
        const uint32_t cont = mask(_mm256_cmpgt_epi8(contBelow, v));
        const uint32_t lead = mask(_mm256_cmpgt_epi8(v, c1)) & high;
        const uint32_t lead3 = mask(_mm256_cmpgt_epi8(v, df)) & high;
        const uint32_t lead4 = mask(_mm256_cmpgt_epi8(v, ef)) & high;
        const uint32_t beyond = mask(_mm256_cmpgt_epi8(v, f4)) & high;
        if (beyond != 0 || (high & ~cont & ~lead) != 0)
            return false;
        const uint64_t need = owed | uint64_t{lead} << 1 | uint64_t{lead3} << 2 | uint64_t{lead4} << 3;
        if (static_cast<uint32_t>(need) != cont)
            return false;
        owed = static_cast<unsigned>(need >> 32);
        if (lead3 != 0) {
            const __m256i narrow = _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xE0))),
                                _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xED)))),
                _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xF0))),
                                _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xF4)))));
            for (uint32_t at = mask(narrow); at != 0; at &= at - 1) {
                if (!secondByteInBounds(p + __builtin_ctz(at), end))
                    return false;
            }
        }
    }
    return true;
}
#endif

} // namespace

// Runs over every received stanza. With SSE2 sixteen bytes are judged at
// once: each lead byte asks for its continuation bytes at the positions after
// it, and those must be exactly the block's continuation bytes (a demand that
// reaches into the next block is carried over). Only the second byte after
// E0, ED, F0 and F4 has narrower bounds; it is checked on its own.
bool IsValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
#ifdef __SSE2__
    // Bytes compared as signed: 0x80..0xBF are -128..-65, C2 is -62, E0 -32,
    // F0 -16, F5 -11.
    const __m128i contBelow = _mm_set1_epi8(-64);
    const __m128i c1 = _mm_set1_epi8(-63);
    const __m128i df = _mm_set1_epi8(-33);
    const __m128i ef = _mm_set1_epi8(-17);
    const __m128i f4 = _mm_set1_epi8(-12);
    unsigned owed = 0; // bit i: byte i of this block must be a continuation byte
#ifdef OVIK_TEXT_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && !validUtf8BlocksAvx2(p, end, owed))
        return false;
#endif
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (high == 0) {
            if (owed != 0)
                return false;
            continue;
        }
        const auto cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, contBelow)));
        const unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, c1))) & high; // C2 and up
        const unsigned lead3 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, df))) & high; // E0 and up
        const unsigned lead4 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, ef))) & high; // F0 and up
        const unsigned beyond = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, f4))) & high; // F5 and up
        // C0 and C1 are neither continuation nor lead bytes.
        if (beyond != 0 || (high & ~cont & ~lead) != 0)
            return false;
        const unsigned need = owed | lead << 1 | lead3 << 2 | lead4 << 3;
        if ((need & 0xFFFF) != cont)
            return false;
        owed = need >> 16;
        if (lead3 != 0) {
            const __m128i narrow = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0))),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED)))),
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xF0))),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xF4)))));
            for (auto at = static_cast<unsigned>(_mm_movemask_epi8(narrow)); at != 0; at &= at - 1) {
                if (!secondByteInBounds(p + __builtin_ctz(at), end))
                    return false;
            }
        }
    }
    // A character still open at the last whole block is checked again from
    // its lead byte with the rest.
    if (owed != 0) {
        do
            --p;
        while ((*p & 0xC0) == 0x80);
    }
#endif
    return validUtf8From(p, end);
}

std::string WellFormedUtf8(std::string text)
{
    if (IsValidUtf8(text))
        return text;
    // Runs of good sequences are copied whole; each bad one is replaced as
    // the decoder judges it (one U+FFFD per byte it steps over).
    static constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    size_t run = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        char32_t c;
        if (decodeUtf8(text, i, c))
            continue;
        out.append(text, run, at - run);
        out.append(kReplacementUtf8);
        run = i;
    }
    out.append(text, run, text.size() - run);
    return out;
}

std::string ToUtf16LE(std::wstring_view text)
{
    std::string out;
    AppendUtf16LE(out, text);
    return out;
}

void AppendUtf16LE(std::string& out, std::wstring_view text)
{
    out.reserve(out.size() + text.size() * 2);
    auto unit = [&out](uint16_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (wchar_t w : text) {
        char32_t c = static_cast<char32_t>(w);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = kReplacement;
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(static_cast<uint16_t>(0xD800 | (c >> 10)));
            unit(static_cast<uint16_t>(0xDC00 | (c & 0x3FF)));
        } else {
            unit(static_cast<uint16_t>(c));
        }
    }
}

void Utf8ToUtf16LE::Append(std::string_view piece)
{
    std::string_view bytes = piece;
    if (!m_held.empty()) {
        m_held.append(piece);
        bytes = m_held;
    }
    // The decoder moves on by a whole sequence or, at a bad byte, by one, and
    // no sequence runs over a byte that is not a continuation byte: cut in
    // front of such a byte, the two sides decode as the whole text would.
    // Only a lead byte among the last three may start a sequence the next
    // piece finishes; it is held back until then.
    size_t cut = bytes.size();
    for (size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
        const auto b = static_cast<unsigned char>(bytes[bytes.size() - k]);
        if ((b & 0xC0) != 0x80) {
            if (b >= 0xC0)
                cut = bytes.size() - k;
            break;
        }
    }
    Convert(bytes.substr(0, cut));
    std::string held(bytes.substr(cut));
    m_held = std::move(held);
}

std::string Utf8ToUtf16LE::Finish()
{
    Convert(m_held);
    m_held.clear();
    std::wstring().swap(m_wide);
    return std::exchange(m_out, {});
}

void Utf8ToUtf16LE::Convert(std::string_view utf8)
{
    if (utf8.empty())
        return;
    AssignUTF82W(m_wide, utf8);
    AppendUtf16LE(m_out, m_wide);
}

std::wstring FromUtf16LE(std::string_view bytes)
{
    std::wstring out;
    out.reserve(bytes.size() / 2);
    size_t n = bytes.size() / 2;
    auto unitAt = [&bytes](size_t k) {
        return static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * k])
                                     | (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
    };
    for (size_t k = 0; k < n; ++k) {
        uint16_t u = unitAt(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
            uint16_t low = unitAt(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++k;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF)
            out += static_cast<wchar_t>(kReplacement);
        else
            out += static_cast<wchar_t>(u);
    }
    return out;
}

size_t Utf16Length(std::wstring_view text)
{
    size_t n = 0;
    for (wchar_t w : text)
        n += static_cast<char32_t>(w) >= 0x10000 ? 2 : 1;
    return n;
}

std::wstring TrimSpaces(std::wstring_view text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::iswspace(static_cast<wint_t>(text[begin])))
        ++begin;
    while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1])))
        --end;
    return std::wstring(text.substr(begin, end - begin));
}

bool ConvertCharset(std::string_view input, const char* fromCharset, const char* toCharset, std::string& out)
{
    out.clear();
    iconv_t cd = iconv_open(toCharset, fromCharset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::vector<char> in(input.begin(), input.end());
    char* inPtr = in.data();
    size_t inLeft = in.size();
    std::vector<char> buf(input.size() * 4 + 16);
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buf.data();
        size_t outLeft = buf.size();
        size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buf.data(), buf.size() - outLeft);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            ok = false;
            break;
        }
    }
    if (ok) {
        char* outPtr = buf.data();
        size_t outLeft = buf.size();
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buf.data(), buf.size() - outLeft);
    }
    iconv_close(cd);
    return ok;
}

} // namespace platform
