/*
 * Converts bytes to and from Base64 text, encrypts with a DES variant in separate 8-byte blocks,
 * and computes MD5 digests and running CRC-32 values. Saved passwords go through the first two:
 * UTF-16LE text is padded, encrypted under a key read from the settings and written as Base64, and
 * decryption takes the steps backwards. Both Base64Decode overloads share one template, and DES
 * works from lookup tables built once and then only read. MD5 comes from libcrypto and CRC-32 from
 * zlib. A running CRC value stays with its caller between calls.
 */
#include "common/codec.h"

#include "platform/settings.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include <openssl/evp.h>
#include <zlib.h>

namespace {

// ---- Base64 ----------------------------------------------------------------

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, -1 for "=", -2 for anything else.
constexpr std::array<int8_t, 128> makeDecodeTable()
{
    std::array<int8_t, 128> table{};
    // Zero is the value of 'A', so entries outside the alphabet need a mark of their own before
    // the alphabet is filled in.
    for (auto& v : table)
        v = -2;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    table['='] = -1;
    return table;
}
constexpr auto kDecode = makeDecodeTable();

// Collects 6-bit values and writes three bytes per four of them. Characters outside the alphabet
// (line breaks, spaces) are skipped, and the first "=" ends the text, so anything after it is
// ignored. Output that does not fit is cut, not refused: "TWFu" into a capacity of 3 gives "Ma"
// and the terminator, and returns 2. Null text gives an empty result.
template <class Char>
size_t decodeBase64(uint8_t* out, size_t capacity, const Char* text, size_t count)
{
    if (!out || capacity == 0)
        return 0;
    const size_t limit = capacity - 1; // the terminator always fits
    size_t written = 0;
    uint32_t group = 0;
    int have = 0; // 6-bit values collected in `group`
    bool full = false;
    auto put = [&](uint8_t byte) {
        if (written < limit)
            out[written++] = byte;
        else
            full = true;
    };
    for (size_t i = 0; text && i < count && !full; ++i) {
        // Made unsigned first: a negative char would otherwise pass the test below and index
        // before the table.
        const auto c = static_cast<std::make_unsigned_t<Char>>(text[i]);
        const int value = c < 128 ? kDecode[c] : -2;
        if (value == -2)
            continue;
        if (value == -1)
            break;
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++have == 4) {
            put(static_cast<uint8_t>(group >> 16));
            put(static_cast<uint8_t>(group >> 8));
            put(static_cast<uint8_t>(group));
            group = 0;
            have = 0;
        }
    }
    // A single leftover value holds only 6 bits, less than a byte, and is dropped. For "TWE="
    // three values (19, 22, 4) make 18 bits; shifting by 10 gives 77 'M' and by 2 gives 97 'a',
    // the two lowest bits being filler.
    if (!full) {
        // A partial last group: 2 values carry one byte, 3 carry two.
        if (have == 2) {
            put(static_cast<uint8_t>(group >> 4));
        } else if (have == 3) {
            put(static_cast<uint8_t>(group >> 10));
            put(static_cast<uint8_t>(group >> 2));
        }
    }
    out[written] = 0;
    return written;
}

// ---- DES variant ------------------------------------------------------------
//
// A 64-bit block is held in a uint64_t loaded little-endian, so bit k of the
// block's bit sequence is simply bit k of the integer. Every table position p
// (1-based) therefore names integer bit p - 1.

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of kIP: kIP takes position 58 first, and the 58th entry here is 1. Changing one
// without the other breaks decryption.
constexpr uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Widens 32 bits to 48 by using the edge bits of each group of four twice, so that each S-box gets
// six bits.
constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Positions 8, 16 and so on to 64 are absent, so bit 7 of each key byte has no effect on the
// subkeys.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Positions 1 to 28 pick from the c half of the key and 29 to 56 from the d half, as
// makeKeySchedule joins them.
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Left rotation of both key halves before each round's subkey is taken; the sixteen add up to 28,
// one full turn.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of sixteen, read as row * 16 + column.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6,  12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0,  15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// A bit permutation applied a byte at a time: one lookup per input byte.
template <int InBytes>
struct BytePermutation {
    // table[b][v] holds the output bits that input byte b contributes when its value is v.
    uint64_t table[InBytes][256] = {};

    // Positions must lie in 1 to 8 * InBytes, and outBits may be at most 64. For kIP's first
    // entry, 58, src is 57: byte 7, bit 1, so output bit 0 is set in table[7][v] for each v with
    // bit 1 set. A position listed twice, as in kE, feeds two output bits.
    BytePermutation(const uint8_t* positions, int outBits)
    {
        for (int i = 0; i < outBits; ++i) {
            const int src = positions[i] - 1;
            for (int v = 0; v < 256; ++v) {
                if ((v >> (src % 8)) & 1)
                    table[src / 8][v] |= uint64_t{1} << i;
            }
        }
    }
    // Each output bit depends on one input bit alone, so the bytes can be looked up apart and
    // ORed. Input bits above InBytes bytes are ignored.
    uint64_t operator()(uint64_t x) const
    {
        uint64_t r = 0;
        for (int b = 0; b < InBytes; ++b)
            r |= table[b][(x >> (8 * b)) & 0xFF];
        return r;
    }
};

// Immutable after construction; built once on first use.
struct DesTables {
    BytePermutation<8> ip{kIP, 64};
    BytePermutation<8> fp{kFP, 64};
    BytePermutation<4> e{kE, 48};
    BytePermutation<8> pc1{kPC1, 56};
    BytePermutation<7> pc2{kPC2, 48};
    // S-box i looked up at a 6-bit group and passed through P, so that f is
    // eight lookups ORed together.
    uint32_t sp[8][64];

    DesTables()
    {
        // Needed only while sp is filled, since its effect is then part of every sp entry.
        const BytePermutation<4> p{kP, 32};
        for (int box = 0; box < 8; ++box) {
            for (int v = 0; v < 64; ++v) {
                // Bit j of v is b(j+1) of the group.
                const int b1 = v & 1, b2 = (v >> 1) & 1, b3 = (v >> 2) & 1;
                const int b4 = (v >> 3) & 1, b5 = (v >> 4) & 1, b6 = (v >> 5) & 1;
                // The outer two bits choose the row and the inner four the column, with b1 and b2
                // the heavier ends. For box 0 and v = 1, only b1 is set: row 2, column 0, entry 4.
                // That is bit 2 (position 3), which kP lists at index 22, so sp[0][1] is 1 << 22.
                const int row = 2 * b1 + b6;
                const int col = 8 * b2 + 4 * b3 + 2 * b4 + b5;
                // The S-box value goes in with its lowest bit first, in line with the
                // little-endian bit numbering. Together with that numbering it makes the result
                // differ from standard DES, so a stock DES routine cannot stand in for this one.
                const uint64_t out = uint64_t{kS[box][row * 16 + col]} << (4 * box);
                sp[box][v] = static_cast<uint32_t>(p(out));
            }
        }
    }
};

// The language guarantees that a local static is built once even when threads arrive together;
// afterwards the tables are only read, so no lock is needed.
const DesTables& desTables()
{
    static const DesTables tables;
    return tables;
}

// One 48-bit subkey per round, in encryption order; decryption walks the same array from the end.
struct KeySchedule {
    uint64_t subkeys[16];
};

// Splits the 56 chosen key bits into two 28-bit halves, rotates both before every round, and picks
// 48 bits of them for the subkey. The rotations accumulate, so the rounds must be made in order.
void makeKeySchedule(const DesTables& t, const uint8_t key[8], KeySchedule& ks)
{
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i)
        k |= uint64_t{key[i]} << (8 * i);
    const uint64_t cd = t.pc1(k);
    constexpr uint32_t mask = (1u << 28) - 1;
    uint32_t c = static_cast<uint32_t>(cd) & mask;
    uint32_t d = static_cast<uint32_t>(cd >> 28) & mask;
    for (int round = 0; round < 16; ++round) {
        // A left rotation of the bit sequence moves bit i + s to bit i.
        const int s = kShifts[round];
        // Bits shifted out at the bottom come back at 28 - s; the mask drops what the left shift
        // pushes past bit 27.
        c = ((c >> s) | (c << (28 - s))) & mask;
        d = ((d >> s) | (d << (28 - s))) & mask;
        ks.subkeys[round] = t.pc2(c | (uint64_t{d} << 28));
    }
}

// The round function: widens the half to 48 bits, mixes in the subkey, and lets each box read its
// own six bits, box 0 the lowest. The boxes' outputs fall on different bits, so OR joins them.
inline uint32_t feistel(const DesTables& t, uint32_t x, uint64_t subkey)
{
    const uint64_t e = t.e(x) ^ subkey;
    uint32_t r = 0;
    for (int box = 0; box < 8; ++box)
        r |= t.sp[box][(e >> (6 * box)) & 0x3F];
    return r;
}

// Runs the sixteen rounds between the initial and final permutations; the first 32 bits of the
// block are the left half.
uint64_t cryptBlock(const DesTables& t, const KeySchedule& ks, uint64_t block, bool decrypt)
{
    const uint64_t x = t.ip(block);
    uint32_t l = static_cast<uint32_t>(x);
    uint32_t r = static_cast<uint32_t>(x >> 32);
    if (!decrypt) {
        for (int round = 0; round < 16; ++round) {
            const uint32_t next = l ^ feistel(t, r, ks.subkeys[round]);
            l = r;
            r = next;
        }
    } else {
        // Undoes the rounds one by one. A round turned (l, r) into (r, l ^ f(r)), so the old r is
        // the present l, and the old l is r ^ f(l). Because the halves are not exchanged at the
        // end, running the encrypting loop with the subkeys reversed would not decrypt.
        for (int round = 15; round >= 0; --round) {
            const uint32_t next = r ^ feistel(t, l, ks.subkeys[round]);
            r = l;
            l = next;
        }
    }
    // No exchange of the halves after the last round.
    return t.fp(l | (uint64_t{r} << 32));
}

// Written through a volatile pointer because a compiler may drop ordinary writes to memory that is
// not read again.
void wipe(void* data, size_t size)
{
    volatile auto* p = static_cast<volatile uint8_t*>(data);
    while (size--)
        *p++ = 0;
}

} // namespace

// ---- Base64 ----------------------------------------------------------------

size_t Base64Encode(wchar_t* out, size_t capacity, const void* data, size_t count)
{
    if (!out || capacity == 0)
        return 0;
    // The bound on count is tested before Base64EncodedLength is called with it. With a count of
    // 0, data may be null and one cell for the terminator is enough.
    if (count > 0 && (!data || count > (SIZE_MAX - 1) / 4 * 3 - 2 || capacity < Base64EncodedLength(count) + 1)) {
        out[0] = 0;
        return 0;
    }
    const auto* in = static_cast<const uint8_t*>(data);
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t g = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
        out[o++] = kAlphabet[(g >> 18) & 63];
        out[o++] = kAlphabet[(g >> 12) & 63];
        out[o++] = kAlphabet[(g >> 6) & 63];
        out[o++] = kAlphabet[g & 63];
    }
    // One byte fills two characters, the missing bits being zero: 0x4D gives 19 and 16, "TQ==".
    if (count - i == 1) {
        const uint32_t g = uint32_t{in[i]} << 16;
        out[o++] = kAlphabet[(g >> 18) & 63];
        out[o++] = kAlphabet[(g >> 12) & 63];
        out[o++] = L'=';
        out[o++] = L'=';
    } else if (count - i == 2) {
        const uint32_t g = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8;
        out[o++] = kAlphabet[(g >> 18) & 63];
        out[o++] = kAlphabet[(g >> 12) & 63];
        out[o++] = kAlphabet[(g >> 6) & 63];
        out[o++] = L'=';
    }
    out[o] = 0;
    return o;
}

size_t Base64Decode(uint8_t* out, size_t capacity, const wchar_t* text, size_t count)
{
    return decodeBase64(out, capacity, text, count);
}

size_t Base64Decode(uint8_t* out, size_t capacity, const char* text, size_t count)
{
    return decodeBase64(out, capacity, text, count);
}

std::wstring Base64EncodeString(const void* data, size_t count)
{
    // One cell more than the text for the terminator that Base64Encode writes; the resize cuts it
    // off again, and leaves an empty string when encoding was refused.
    std::wstring text(Base64EncodedLength(count) + 1, L'\0');
    text.resize(Base64Encode(text.data(), text.size(), data, count));
    return text;
}

std::wstring Base64EncodeString(std::string_view bytes) { return Base64EncodeString(bytes.data(), bytes.size()); }

std::string Base64DecodeString(std::wstring_view text)
{
    // Enough for any text: 4k + 3 characters give at most 3k + 2 bytes, plus the terminator. "TWE"
    // gets 3 cells for two bytes and the zero.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    bytes.resize(Base64Decode(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), text.data(), text.size()));
    return bytes;
}

std::string Base64DecodeString(std::string_view text)
{
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    bytes.resize(Base64Decode(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), text.data(), text.size()));
    return bytes;
}

// ---- DES-ECB ----------------------------------------------------------------

int DesEcbCrypt(uint8_t* out, DesDirection direction, const uint8_t* in, size_t length, const uint8_t key[8])
{
    // A length within 7 of SIZE_MAX would wrap around in the rounding below.
    if (!out || !in || !key || length == 0 || length > SIZE_MAX - 7)
        return 0;
    const size_t rounded = (length + 7) / 8 * 8;
    const DesTables& tables = desTables();
    KeySchedule ks;
    makeKeySchedule(tables, key, ks);
    const bool decrypt = direction == DES_DECRYPT;
    for (size_t offset = 0; offset < rounded; offset += 8) {
        // Zeroed for each block so that a short last one is padded: with 10 bytes, the second
        // block takes 2 from in and keeps 6 zeros. Copying before out is written also lets out and
        // in be the same buffer.
        uint8_t block[8] = {};
        std::memcpy(block, in + offset, std::min<size_t>(8, length - offset));
        uint64_t x = 0;
        for (int i = 0; i < 8; ++i)
            x |= uint64_t{block[i]} << (8 * i);
        x = cryptBlock(tables, ks, x, decrypt);
        for (int i = 0; i < 8; ++i)
            out[offset + i] = static_cast<uint8_t>(x >> (8 * i));
        wipe(block, sizeof block);
    }
    wipe(&ks, sizeof ks);
    return decrypt ? 1 : static_cast<int>(std::min<size_t>(rounded, INT32_MAX));
}

// The key is the first 8 bytes of the setting as UTF-16LE, so characters past the fourth code unit
// do not change it, and a shorter setting leaves the rest zero. Passwords saved under one key
// cannot be read back after the setting changes it.
void SavedPasswordKey(uint8_t key[8])
{
    const std::string text = platform::GetSetting("security", "saved_password_key", "qzvabtur");
    const std::string utf16 = platform::ToUtf16LE(platform::UTF82W(text));
    std::memset(key, 0, 8);
    std::memcpy(key, utf16.data(), std::min<size_t>(8, utf16.size()));
}

int DesEcbCrypt(uint8_t* out, DesDirection direction, const uint8_t* in, size_t length)
{
    uint8_t key[8];
    SavedPasswordKey(key);
    const int result = DesEcbCrypt(out, direction, in, length, key);
    wipe(key, sizeof key);
    return result;
}

// An empty password gives empty text, without any encryption.
std::wstring EncryptSavedPassword(std::wstring_view password)
{
    std::string plain = platform::ToUtf16LE(password);
    if (plain.empty())
        return {};
    // Zero bytes fill the last block: three code units take 6 bytes and grow to 8. Four take
    // exactly 8 and get no padding, so DecryptSavedPassword cannot count on finding a zero.
    plain.resize((plain.size() + 7) / 8 * 8, '\0');
    std::vector<uint8_t> cipher(plain.size());
    DesEcbCrypt(cipher.data(), DES_ENCRYPT, reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    wipe(plain.data(), plain.size());
    return Base64EncodeString(cipher.data(), cipher.size());
}

std::wstring DecryptSavedPassword(std::wstring_view text)
{
    std::string cipher = Base64DecodeString(text);
    if (cipher.empty())
        return {};
    // Rounded up because DesEcbCrypt writes whole blocks even when the decoded text is not a
    // multiple of 8 bytes.
    std::vector<uint8_t> plain((cipher.size() + 7) / 8 * 8, 0);
    DesEcbCrypt(plain.data(), DES_DECRYPT, reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size());
    // The password ends at its first zero UTF-16 code unit; the padding goes.
    size_t end = 0;
    // Both bytes of a unit must be zero, since Latin letters have a zero high byte. For 61 00 62
    // 00 63 00 00 00 it stops at 6; a password that fills its blocks stops at the buffer's end.
    while (end + 1 < plain.size() && (plain[end] != 0 || plain[end + 1] != 0))
        end += 2;
    // Converted before the wipe, because the view reads straight from plain.
    std::wstring password =
        platform::FromUtf16LE(std::string_view(reinterpret_cast<const char*>(plain.data()), end));
    wipe(plain.data(), plain.size());
    return password;
}

// ---- MD5 --------------------------------------------------------------------

namespace {

// The digest from libcrypto; false only when the library cannot give one (no
// memory, or a configuration that leaves MD5 out).
bool md5Of(uint8_t out[16], const void* data, size_t count)
{
    // Null data counts as empty input, whatever count says.
    if (!data)
        count = 0;
    unsigned int size = 0;
    return EVP_Digest(data, count, out, &size, EVP_md5(), nullptr) == 1 && size == 16;
}

} // namespace

// On failure out is sixteen zero bytes, so the caller never reads uninitialised memory.
void Md5Digest(uint8_t out[16], const void* data, size_t count)
{
    if (!md5Of(out, data, count))
        std::memset(out, 0, 16);
}

// Writes 32 lower-case digits, high half of each byte first, and the terminator. An empty string
// means that no digest could be made.
void Md5Hex(const void* data, size_t count, char out[33])
{
    static constexpr char digits[] = "0123456789abcdef";
    uint8_t digest[16];
    if (!md5Of(digest, data, count)) {
        out[0] = 0;
        return;
    }
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0xF];
    }
    out[32] = 0;
}

std::wstring GetMd5String(const void* data, size_t count)
{
    char hex[33];
    Md5Hex(data, count, hex);
    // Measured rather than fixed at 32, so a failed digest becomes an empty string.
    return std::wstring(hex, hex + std::strlen(hex));
}

std::wstring GetMd5String(std::string_view bytes) { return GetMd5String(bytes.data(), bytes.size()); }

// ---- CRC-32 -------------------------------------------------------------------

// zlib's tables are built into the library or made on first use, once.
void InitCrc32Table() { get_crc_table(); }

// Carries crc on over the next piece, so data fed in several calls gives the same value as in one.
// For the usual CRC-32, start with 0xFFFFFFFF and invert the final value.
void UpdateCrc32(long count, const uint8_t* data, uint32_t& crc)
{
    // Leaves crc as it was. Without this test, zlib's answer to a null buffer, its starting value,
    // would reset the running value.
    if (count <= 0 || !data)
        return;
    // zlib inverts the value on entry and on return; inverting around the call
    // leaves the plain table recurrence, whose start and end are the caller's.
    crc = ~static_cast<uint32_t>(crc32_z(~crc, data, static_cast<size_t>(count)));
}
