/*
 * Checks the Base64, DES, saved password, MD5 and CRC-32 functions against fixed answers, and DES
 * and CRC-32 also against slow bit-by-bit references written here. A saved password passes through
 * several layers: its UTF-16 bytes are padded with zeros to whole blocks, enciphered under a key
 * taken from the settings and written as Base64, so a fault in a lower layer shows up in the
 * password tests too. Random inputs come from fixed seeds, so a failure can be repeated. The test
 * that changes the key alters process-wide state and has to restore it before any other test
 * relies on the default key.
 */
#include "common/codec.h"

#include "platform/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Writes two digits per byte, high half first, so that a failed comparison prints readable text.
std::string hex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Reads pairs of digits and drops an odd last one: "13345" gives 0x13 and 0x34. Comparing i + 1
// with the size also keeps empty text from underflowing. std::stoi throws on a pair that does not
// start with a hex digit.
std::vector<uint8_t> unhex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// ---- Base64 -----------------------------------------------------------------

TEST(Base64, EncodesAndDecodesTheStandardVectors)
{
    // The rows cover groups of one, two and three bytes. The last one reaches the two
    // non-alphanumeric characters: fb ff bf splits into the six-bit values 62, 63, 62, 63, which
    // are written +/+/.
    struct Row {
        std::string bytes;
        std::wstring text;
    } rows[] = {
        {"", L""},           {"f", L"Zg=="},          {"fo", L"Zm8="},
        {"foo", L"Zm9v"},    {"foob", L"Zm9vYg=="},   {"fooba", L"Zm9vYmE="},
        {"foobar", L"Zm9vYmFy"}, {std::string("\xfb\xff\xbf", 3), L"+/+/"},
    };
    for (const auto& row : rows) {
        wchar_t out[32];
        // The filler makes a missing terminator visible, because the comparison below would then
        // run on into # characters.
        std::fill(std::begin(out), std::end(out), L'#');
        EXPECT_EQ(Base64Encode(out, 32, row.bytes.data(), row.bytes.size()), row.text.size()) << row.bytes;
        EXPECT_EQ(std::wstring(out), row.text) << "terminator follows the text";

        uint8_t decoded[32];
        // Filled with a non-zero value so that the zero byte after the data must come from the
        // decoder. It is not part of the returned count.
        std::fill(std::begin(decoded), std::end(decoded), 0xAA);
        const size_t n = Base64Decode(decoded, sizeof decoded, row.text.data(), row.text.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), n), row.bytes);
        EXPECT_EQ(decoded[n], 0) << "a zero byte follows the data";
    }
}

TEST(Base64, DecodesTextNoWriterProducesWithoutHarm)
{
    // A character carries six bits. Two left over hold 12 bits and give one byte, three hold 18
    // and give two, and a single one holds less than a byte and gives nothing.
    struct Row {
        const char* what;
        std::wstring text;
        std::string bytes;
    } rows[] = {
        {"line breaks and spaces are skipped", L"Zm9v\r\nYm Fy", "foobar"},
        {"characters outside the alphabet are skipped", L"Zm\u00e99v!\u4e2d", "foo"},
        {"unpadded last group of 2", L"Zm9vYg", "foob"},
        {"unpadded last group of 3", L"Zm9vYmE", "fooba"},
        {"a lone last character gives nothing", L"Zm9vY", "foo"},
        {"the first = ends the data", L"Zg==Zm8=", "f"},
        {"only padding", L"====", ""},
        {"nothing in the alphabet", L"!!!!", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Base64DecodeString(row.text), row.bytes) << row.what;
        const std::string narrow(row.text.begin(), row.text.end()); // wide chars truncate: still outside
        // The narrow overload is tried only on rows of plain ASCII, where narrowing keeps every
        // character as it is.
        if (row.text.find_first_of(L"\u00e9\u4e2d") == std::wstring::npos) {
            EXPECT_EQ(Base64DecodeString(std::string_view(narrow)), row.bytes) << row.what << " (narrow)";
        }
    }
}

TEST(Base64, NeverWritesPastTheBuffer)
{
    const std::wstring text = L"Zm9vYmFyYmF6"; // "foobarbaz"
    for (size_t capacity = 0; capacity <= 12; ++capacity) {
        // Exactly `capacity` bytes on the heap, so an overrun is caught.
        auto out = std::make_unique<uint8_t[]>(capacity);
        // A heap array of zero bytes still has a non-null address, so the null case has to be
        // passed explicitly.
        const size_t n = Base64Decode(capacity ? out.get() : nullptr, capacity, text.data(), text.size());
        // One byte is kept for the terminator: a capacity of 5 yields 4 bytes, and from 10 on all
        // 9 fit. Zero is handled apart because 0 - 1 would wrap to a huge size.
        const size_t expected = capacity == 0 ? 0 : std::min<size_t>(capacity - 1, 9);
        EXPECT_EQ(n, expected) << capacity;
        if (capacity) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out.get()), n), std::string("foobarbaz").substr(0, n));
            EXPECT_EQ(out[n], 0);
        }
    }
    wchar_t small[8];
    // The encoder refuses as a whole when the text and its terminator do not fit, while the
    // decoder cuts the data short.
    EXPECT_EQ(Base64Encode(small, 8, "foobar", 6), 0u) << "8 characters need room for 9";
    EXPECT_EQ(small[0], L'\0');
    // Exactly enough room: four characters and the terminator.
    EXPECT_EQ(Base64Encode(small, 5, "foo", 3), 4u);
}

TEST(Base64, EveryByteValueAndLengthRoundTrips)
{
    std::mt19937 random(7);
    for (size_t length = 0; length < 300; ++length) {
        std::string bytes(length, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(random());
        const std::wstring text = Base64EncodeString(bytes);
        // The length function does not count the terminator: 299 bytes make 100 groups, so 400
        // characters.
        EXPECT_EQ(text.size(), Base64EncodedLength(length));
        // Long output must stay on one line; at these lengths the text grows to 400 characters.
        EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos);
        EXPECT_EQ(Base64DecodeString(text), bytes) << length;
    }
}

// ---- DES --------------------------------------------------------------------
//
// An independent, deliberately literal implementation of the cipher: every
// block is an array of 64 single bits and every table is applied position by
// position. With `variant` off it is plain FIPS 46 DES, which checks these
// tables against the published test vector; with it on it is our variant.

namespace ref {

// Entries are bit positions counted from 1: the first entry, 58, puts input bit 58 in first place.
// permute() takes off the 1.
const int IP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22,
                    14, 6,  64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Undoes IP. There bit 58 goes to place 1, and here entry 58 is 1, which brings it back.
const int IPINV[64] = {40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
                       62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
                       51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};
// Widens 32 bits to 48. Each group of six borrows one bit from either neighbour, so 4 and 5 end
// the first group and also start the second.
const int E[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
                   16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const int P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                   2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6, 22, 11, 4, 25};
// Keeps 56 of the 64 key bits and leaves out every eighth position. With the lowest bit read
// first, as in the variant, that position is the top bit of a key byte; in plain DES it is the
// lowest bit.
const int PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                     35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                     46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Picks 48 of the 56 bits. The first 24 entries are at most 28 and so come from the first half,
// the others from the second.
const int PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                     41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so after the last round both 28-bit halves are back where they started.
const int SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Indexed by box, row and column. A row has sixteen entries from 0 to 15, so every lookup gives
// four bits.
const int S[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

using Bits = std::vector<int>;

// Both orders go through the bytes from first to last and differ only inside a byte: 0x01 sets
// bits[0] when the lowest bit comes first and bits[7] otherwise.
Bits toBits(const uint8_t* bytes, bool lsbFirst)
{
    Bits bits(64);
    for (int k = 0; k < 64; ++k)
        bits[k] = lsbFirst ? (bytes[k / 8] >> (k % 8)) & 1 : (bytes[k / 8] >> (7 - k % 8)) & 1;
    return bits;
}

// The inverse of toBits() when called with the same bit order. The bytes are cleared first because
// the loop below only ever sets bits.
void fromBits(const Bits& bits, uint8_t* bytes, bool lsbFirst)
{
    for (int i = 0; i < 8; ++i)
        bytes[i] = 0;
    for (int k = 0; k < 64; ++k) {
        if (bits[k])
            bytes[k / 8] |= lsbFirst ? 1 << (k % 8) : 1 << (7 - k % 8);
    }
}

// The result has n bits whatever the input length, so one routine serves for reordering, widening
// and dropping bits. No table entry may exceed the size of the input.
Bits permute(const int* table, int n, const Bits& in)
{
    Bits out(n);
    for (int i = 0; i < n; ++i)
        out[i] = in[table[i] - 1];
    return out;
}

// The length of a decides; b must be at least as long.
Bits xorBits(const Bits& a, const Bits& b)
{
    Bits out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] ^ b[i];
    return out;
}

// The round function: widen, mix in the subkey, replace each six bits by four, reorder. The outer
// two bits choose the row and the inner four the column: 101101 in the first box means row 3,
// column 6, which holds 1. Plain DES appends that as 0001, the variant as 1000, because it emits
// the lowest bit first.
Bits f(const Bits& x, const Bits& k, bool variant)
{
    const Bits e = xorBits(permute(E, 48, x), k);
    Bits out;
    for (int i = 0; i < 8; ++i) {
        const int* b = &e[6 * i];
        const int value = S[i][2 * b[0] + b[5]][8 * b[1] + 4 * b[2] + 2 * b[3] + b[4]];
        for (int j = 0; j < 4; ++j)
            out.push_back(variant ? (value >> j) & 1 : (value >> (3 - j)) & 1);
    }
    return permute(P, 32, out);
}

// Works on one block. All sixteen subkeys are made first, since decryption needs them from last to
// first. The input is fully read before the output is written.
void crypt(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], bool decrypt, bool variant)
{
    const Bits cd = permute(PC1, 56, toBits(key, variant));
    Bits c(cd.begin(), cd.begin() + 28), d(cd.begin() + 28, cd.end());
    std::vector<Bits> subkeys;
    for (int round = 0; round < 16; ++round) {
        // The halves are rotated in place, so the shifts add up from round to round and each
        // subkey depends on all earlier ones. The rounds cannot be computed out of order.
        std::rotate(c.begin(), c.begin() + SHIFTS[round], c.end());
        std::rotate(d.begin(), d.begin() + SHIFTS[round], d.end());
        Bits joined = c;
        joined.insert(joined.end(), d.begin(), d.end());
        subkeys.push_back(permute(PC2, 48, joined));
    }
    const Bits x = permute(IP, 64, toBits(in, variant));
    Bits l(x.begin(), x.begin() + 32), r(x.begin() + 32, x.end());
    // In plain DES the same loop serves both directions; only the order of the subkeys changes.
    // That works because the halves are exchanged before the final permutation.
    if (!variant) {
        for (int i = 0; i < 16; ++i) {
            const Bits& k = subkeys[decrypt ? 15 - i : i];
            Bits next = xorBits(l, f(r, k, false));
            l = r;
            r = next;
        }
        Bits joined = r; // FIPS 46 exchanges the halves
        joined.insert(joined.end(), l.begin(), l.end());
        fromBits(permute(IPINV, 64, joined), out, false);
        return;
    }
    // The variant does not exchange the halves at the end, so decryption cannot reuse the
    // encryption loop and has to undo the rounds one by one.
    if (!decrypt) {
        for (int round = 1; round <= 16; ++round) {
            Bits newR = xorBits(l, f(r, subkeys[round - 1], true));
            l = r;
            r = newR;
        }
    } else {
        for (int round = 16; round >= 1; --round) {
            // An encryption round moves the old right half to the left and puts the old left half,
            // mixed with f, on the right. So l is the old right half, and mixing f(l) into r again
            // gives back the old left half.
            Bits newL = xorBits(r, f(l, subkeys[round - 1], true));
            r = l;
            l = newL;
        }
    }
    // Left half first here, unlike the plain branch. With the halves the other way round, the
    // result would no longer match the known answers below.
    Bits joined = l;
    joined.insert(joined.end(), r.begin(), r.end());
    fromBits(permute(IPINV, 64, joined), out, true);
}

} // namespace ref

// Four ASCII characters as little-endian UTF-16, which is why every second byte is zero.
const uint8_t kDefaultKey[8] = {'q', 0, 'z', 0, 'v', 0, 'a', 0};

// Validates the shared tables and the round structure in plain mode before the reference is used
// to judge the variant. A mistyped table entry should show up here first.
TEST(Des, ReferenceTablesGiveTheFipsTestVector)
{
    const auto key = unhex("133457799bbcdff1");
    const auto plain = unhex("0123456789abcdef");
    uint8_t out[8], back[8];
    ref::crypt(key.data(), plain.data(), out, false, false);
    EXPECT_EQ(hex(out, 8), "85e813540f0ab405");
    ref::crypt(key.data(), out, back, true, false);
    EXPECT_EQ(hex(back, 8), "0123456789abcdef");
}

// Guards against replacing the cipher with a stock DES: that would round-trip well but could not
// read text saved earlier.
TEST(Des, VariantDiffersFromFipsDes)
{
    const auto key = unhex("133457799bbcdff1");
    const auto plain = unhex("0123456789abcdef");
    uint8_t out[8];
    ASSERT_EQ(DesEcbCrypt(out, DES_ENCRYPT, plain.data(), 8, key.data()), 8);
    EXPECT_NE(hex(out, 8), "85e813540f0ab405");
}

TEST(Des, KnownAnswersWithTheSavedPasswordKey)
{
    // Worked through the bit-level description independently of both
    // implementations in this project.
    struct Row {
        const char* plain;
        const char* cipher;
    } rows[] = {
        {"0000000000000000", "2ca0ffca77d88a01"},
        {"0123456789abcdef", "87a4da7ae4b02b2a"},
        {"4142434445464748", "4182c148219014c7"},
        {"ffffffffffffffff", "bd028c12d70305d6"},
    };
    for (const auto& row : rows) {
        const auto plain = unhex(row.plain);
        uint8_t out[8], refOut[8], back[8];
        ASSERT_EQ(DesEcbCrypt(out, DES_ENCRYPT, plain.data(), 8, kDefaultKey), 8);
        EXPECT_EQ(hex(out, 8), row.cipher) << row.plain;
        ref::crypt(kDefaultKey, plain.data(), refOut, false, true);
        EXPECT_EQ(hex(refOut, 8), row.cipher) << "reference, " << row.plain;
        // The two directions report differently: encryption returns the number of bytes written,
        // decryption returns 1 for success. A caller must not take the 1 for a length.
        ASSERT_EQ(DesEcbCrypt(back, DES_DECRYPT, out, 8, kDefaultKey), 1);
        EXPECT_EQ(hex(back, 8), row.plain);
    }
}

TEST(Des, MatchesTheLiteralReferenceOnRandomKeysAndBlocks)
{
    std::mt19937 random(2026);
    for (int i = 0; i < 300; ++i) {
        uint8_t key[8], block[8], fast[8], slow[8];
        for (auto& b : key)
            b = static_cast<uint8_t>(random());
        for (auto& b : block)
            b = static_cast<uint8_t>(random());
        // Odd turns decrypt a block that was never encrypted. This is valid, since any eight bytes
        // are a possible cipher block, and it checks decryption on its own and not just as the
        // inverse of encryption.
        const bool decrypt = i % 2;
        DesEcbCrypt(fast, decrypt ? DES_DECRYPT : DES_ENCRYPT, block, 8, key);
        ref::crypt(key, block, slow, decrypt, true);
        ASSERT_EQ(hex(fast, 8), hex(slow, 8)) << "key " << hex(key, 8) << " block " << hex(block, 8);
    }
}

TEST(Des, LengthsAndResults)
{
    // Encryption returns the length rounded up to whole blocks, so 13 gives 16. With no input both
    // directions return 0, which for decryption is not the success value.
    struct Row {
        const char* what;
        size_t length;
        DesDirection direction;
        int result;
    } rows[] = {
        {"13 bytes encrypt as two blocks", 13, DES_ENCRYPT, 16},
        {"13 bytes decrypt", 13, DES_DECRYPT, 1},
        {"one block", 8, DES_ENCRYPT, 8},
        {"nothing to do", 0, DES_ENCRYPT, 0},
        {"nothing to decrypt", 0, DES_DECRYPT, 0},
    };
    for (const auto& row : rows) {
        // Exactly `length` input bytes: the short last block must not be
        // read past the caller's data.
        auto in = std::make_unique<uint8_t[]>(row.length);
        for (size_t i = 0; i < row.length; ++i)
            in[i] = static_cast<uint8_t>(i + 1);
        // The output must have room for the rounded-up length, so 13 input bytes need all 16 of
        // these.
        uint8_t out[16];
        EXPECT_EQ(DesEcbCrypt(out, row.direction, in.get(), row.length, kDefaultKey), row.result) << row.what;
    }
    uint8_t out[8] = {};
    const uint8_t in[8] = {};
    // A null output or input is answered with 0, the same result as for nothing to do.
    EXPECT_EQ(DesEcbCrypt(nullptr, DES_ENCRYPT, in, 8, kDefaultKey), 0);
    EXPECT_EQ(DesEcbCrypt(out, DES_ENCRYPT, nullptr, 8, kDefaultKey), 0);
}

TEST(Des, ShortLastBlockIsZeroPaddedAndWorksInPlace)
{
    const uint8_t text[13] = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
    // The three bytes after the text stay zero and stand for the padding that the cipher is
    // expected to add by itself.
    uint8_t padded[16] = {};
    std::copy(std::begin(text), std::end(text), padded);
    uint8_t a[16], b[16];
    DesEcbCrypt(a, DES_ENCRYPT, text, 13, kDefaultKey);
    DesEcbCrypt(b, DES_ENCRYPT, padded, 16, kDefaultKey);
    EXPECT_EQ(hex(a, 16), hex(b, 16));
    // Source and destination are the same buffer here, so each block has to be read before it is
    // overwritten.
    EXPECT_EQ(DesEcbCrypt(a, DES_DECRYPT, a, 16, kDefaultKey), 1);
    // The padding comes back as three zero bytes. The cipher does not record the original length,
    // so the caller has to know it or stop at the zeros.
    EXPECT_EQ(hex(a, 16), hex(padded, 16));
}

// ---- Saved passwords ------------------------------------------------------------

TEST(SavedPassword, DefaultKeyIsTheUtf16OfTheFirstFourCharacters)
{
    uint8_t key[8];
    SavedPasswordKey(key);
    EXPECT_EQ(hex(key, 8), hex(kDefaultKey, 8));
}

TEST(SavedPassword, KnownTexts)
{
    // Sizes follow from two bytes per UTF-16 unit: one character is 2 bytes, padded to 8, which
    // Base64 writes as 12 characters. Nine characters are 18 bytes, padded to 24, and give 32
    // characters without any =.
    struct Row {
        std::wstring password;
        std::wstring text;
    } rows[] = {
        {L"", L""},
        {L"a", L"kykqVS54VZc="},
        {L"abcd", L"yysK8VRrddI="},                // 8 bytes: one block, 12 characters
        {L"abcde", L"yysK8VRrddI/1WUXcETM2g=="},   // 10 bytes: two blocks, 24 characters
        {L"Passw0rd!", L"1HoJO7XLgOK75oZ2XIpzbBHbFyTeIwTZ"},
        {L"\u4e2d\u6587\u5bc6\u7801", L"ZruNMyOdJxI="},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(EncryptSavedPassword(row.password), row.text);
        // The zero padding must not turn into extra characters, so a one-character password comes
        // back with length 1.
        EXPECT_EQ(DecryptSavedPassword(row.text), row.password);
    }
}

TEST(SavedPassword, LongAndUnusualPasswordsComeBack)
{
    // The first three rows lie around a size of 128 bytes: 63 characters take 126 bytes and are
    // padded, 64 fill it exactly, and 200 take 400. The last row needs a surrogate pair, so its
    // three characters become four units, or 8 bytes.
    struct Row {
        const char* what;
        std::wstring password;
    } rows[] = {
        {"63 characters pad to 128 bytes", std::wstring(63, L'x')},
        {"64 characters: 128 bytes, no padding", std::wstring(64, L'y')},
        {"200 characters decode past 128 bytes", std::wstring(200, L'z')},
        {"a character above U+FFFF", L"p\U0001F600w"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DecryptSavedPassword(EncryptSavedPassword(row.password)), row.password) << row.what;
}

TEST(SavedPassword, DamagedTextGivesSomethingHarmless)
{
    // Not a multiple of 8 bytes, not Base64 at all, and a long random text:
    // at most as many characters as the deciphered bytes hold, every one a
    // valid character (no lone surrogate halves reach the caller).
    auto valid = [](const std::wstring& text) {
        for (wchar_t c : text)
            if ((c >= 0xD800 && c <= 0xDFFF) || static_cast<uint32_t>(c) > 0x10FFFF)
                return false;
        return true;
    };
    const std::wstring shortText = DecryptSavedPassword(L"QUJD");
    // The text decodes to 3 bytes. Padded to one block of 8 they can hold no more than four UTF-16
    // units.
    EXPECT_LE(shortText.size(), 4u);
    EXPECT_TRUE(valid(shortText));
    EXPECT_EQ(DecryptSavedPassword(L"!!!!"), L"");
    const std::wstring longText = DecryptSavedPassword(std::wstring(5000, L'A'));
    // 5000 characters decode to 3750 bytes, which round up to 469 blocks or 3752 bytes, hence at
    // most 1876 characters.
    EXPECT_LE(longText.size(), 3752u / 2);
    EXPECT_TRUE(valid(longText));
}

TEST(SavedPassword, KeyComesFromTheSettings)
{
    // The process id keeps test processes that run at the same time from writing to the same file.
    const auto file = std::filesystem::temp_directory_path() / ("codec_settings_" + std::to_string(getpid()) + ".ini");
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the settings are read again.
    std::ofstream(file) << "[security]\nsaved_password_key=another\n";
    setenv("OVIK_SETTINGS", file.c_str(), 1);
    platform::ReloadSettings();
    uint8_t key[8];
    SavedPasswordKey(key);
    const std::wstring text = EncryptSavedPassword(L"abcd");
    const std::wstring back = DecryptSavedPassword(text);
    // The results are collected first and the default is restored before the checks, so a failing
    // check cannot leave the other key in force. The variable has to be cleared before the reload,
    // or the reload would pick up the same file again.
    unsetenv("OVIK_SETTINGS");
    platform::ReloadSettings();
    std::filesystem::remove(file);

    // Only the first four characters of the longer setting are used. The explicit length of 8 is
    // needed because the expected bytes contain zeros.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 8), std::string("a\0n\0o\0t\0", 8));
    EXPECT_NE(text, L"yysK8VRrddI=");
    EXPECT_EQ(back, L"abcd");
    EXPECT_EQ(EncryptSavedPassword(L"abcd"), L"yysK8VRrddI=") << "default again";
}

TEST(SavedPassword, CallsMayOverlap)
{
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed, and the main thread reads the
    // counts only after joining all of them.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &bad] {
            // Every thread uses a different password, so a buffer shared between calls would show
            // up as another thread's text.
            const std::wstring password = L"user" + std::to_wstring(t);
            for (int i = 0; i < 200; ++i) {
                if (DecryptSavedPassword(EncryptSavedPassword(password)) != password)
                    ++bad[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
}

// ---- MD5 and CRC-32 ---------------------------------------------------------------

TEST(Md5, Rfc1321VectorsAndBlockBoundaries)
{
    // The padding takes one marker byte and eight length bytes: 55 + 9 = 64 still fits one block,
    // 56 + 9 = 65 does not. With 64 bytes the data fills a block and the padding needs another,
    // and 120 + 9 = 129 runs just into a third.
    struct Row {
        std::string text;
        const char* digest;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"}, // length fits the first block
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"}, // length needs a second block
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
    };
    for (const auto& row : rows) {
        // 32 digits and the terminator. The # filler exposes a terminator that was not written.
        char out[33];
        std::fill(std::begin(out), std::end(out), '#');
        Md5Hex(row.text.data(), row.text.size(), out);
        EXPECT_EQ(std::string(out), row.digest) << row.text.size();
        EXPECT_EQ(GetMd5String(row.text), std::wstring(row.digest, row.digest + 32));
    }
}

TEST(Md5, RawDigestLongInputAndMissingData)
{
    // The RFC 1321 digest of a million "a"s, well past any internal buffer.
    const std::string million(1000000, 'a');
    // The raw form gives 16 bytes in digest order, so printing them one after another must give
    // the same text as Md5Hex.
    uint8_t digest[16];
    Md5Digest(digest, million.data(), million.size());
    EXPECT_EQ(hex(digest, 16), "7707d6ae4e027c70eea2a935c2296f21");

    // Missing data is the empty input.
    Md5Digest(digest, nullptr, 0);
    EXPECT_EQ(hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
    char out[33];
    Md5Hex(nullptr, 0, out);
    EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(GetMd5String(nullptr, 0), L"d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Crc32, StandardCheckValueAndIncrementalFeeding)
{
    InitCrc32Table();
    const std::string text = "123456789";
    // The standard CRC-32 starts from all ones and inverts the final value. Both steps are left to
    // the caller, which is why the check below compares ~crc.
    uint32_t crc = 0xFFFFFFFF;
    UpdateCrc32(static_cast<long>(text.size()), reinterpret_cast<const uint8_t*>(text.data()), crc);
    EXPECT_EQ(~crc, 0xCBF43926u);

    // The same nine bytes in pieces of 4 and 5, with an empty and a negative count in between. The
    // running value is all the state carried between calls, so the result must equal the single
    // call.
    uint32_t split = 0xFFFFFFFF;
    UpdateCrc32(4, reinterpret_cast<const uint8_t*>(text.data()), split);
    UpdateCrc32(0, reinterpret_cast<const uint8_t*>(text.data()), split);
    UpdateCrc32(-3, reinterpret_cast<const uint8_t*>(text.data()), split);
    UpdateCrc32(5, reinterpret_cast<const uint8_t*>(text.data()) + 4, split);
    EXPECT_EQ(split, crc) << "counts of 0 or less leave the value as it was";
}

// The plain table recurrence, one bit at a time: what UpdateCrc32 must equal
// from any starting value.
uint32_t bitwiseCrc(uint32_t crc, const std::vector<uint8_t>& data)
{
    // Each byte is mixed into the low eight bits and then shifted out bit by bit, the constant
    // being mixed in whenever a 1 leaves. Nothing is inverted at the start or the end, so the
    // value returned can be fed in again with further data.
    for (uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc;
}

TEST(Crc32, AnyStartingValueWithoutInversions)
{
    // The caller owns the start and the final inversion, so a start other
    // than all ones must not be inverted on the way in or out.
    const std::string text = "123456789";
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    // The middle row is the standard case before its final inversion. A version that inverts
    // inside would fail the rows that start from other values.
    struct Row {
        uint32_t start;
        uint32_t after;
    } rows[] = {{0x00000000u, 0x2dfd2d88u}, {0xFFFFFFFFu, ~0xCBF43926u}, {0x12345678u, 0xe7fd94d5u}};
    for (const auto& row : rows) {
        uint32_t crc = row.start;
        UpdateCrc32(static_cast<long>(bytes.size()), bytes.data(), crc);
        EXPECT_EQ(crc, row.after) << std::hex << row.start;
        EXPECT_EQ(crc, bitwiseCrc(row.start, bytes));
    }
    uint32_t untouched = 0x12345678u;
    // A null pointer with a positive count must leave the value alone and not read from it.
    UpdateCrc32(9, nullptr, untouched);
    EXPECT_EQ(untouched, 0x12345678u);
}

TEST(Crc32, LargeInputFedInPiecesMatchesWholeAndKnownValue)
{
    // 1 MiB of zero bytes has the standard CRC-32 0xa738ea1c.
    const std::vector<uint8_t> zeros(1 << 20, 0);
    uint32_t crc = 0xFFFFFFFFu;
    UpdateCrc32(static_cast<long>(zeros.size()), zeros.data(), crc);
    EXPECT_EQ(~crc, 0xa738ea1cu);

    // 3 MiB of varied bytes, more than the 2 MiB the file pane feeds at once,
    // whole and in uneven pieces against the bit-by-bit reference.
    std::mt19937 random(7);
    std::vector<uint8_t> data(3 << 20);
    for (auto& b : data)
        b = static_cast<uint8_t>(random());
    uint32_t whole = 0xFFFFFFFFu;
    UpdateCrc32(static_cast<long>(data.size()), data.data(), whole);
    EXPECT_EQ(whole, bitwiseCrc(0xFFFFFFFFu, data));

    uint32_t pieces = 0xFFFFFFFFu;
    size_t at = 0;
    // The pieces grow as 1, 4, 13, 40 and so on, so they start at offsets 0, 1, 5, 18, 58. That
    // covers uneven lengths and starting points, which matters if the routine takes several bytes
    // at a time.
    for (size_t piece = 1; at < data.size(); piece = piece * 3 + 1) {
        // The last piece is cut to what remains, so the sum of the pieces is exactly the size of
        // the data.
        const size_t n = std::min(piece, data.size() - at);
        UpdateCrc32(static_cast<long>(n), data.data() + at, pieces);
        at += n;
    }
    EXPECT_EQ(pieces, whole);
}

} // namespace
