#include "platform/text.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Text, Utf8RoundTripKeepsEveryPlane)
{
    const std::wstring text = L"a\u00e9\u4e2d\U0001F600z";
    EXPECT_EQ(W2UTF8(text), "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z");
    EXPECT_EQ(UTF82W(W2UTF8(text)), text);
}

TEST(Text, BadUtf8BecomesReplacementNotLoss)
{
    struct Row {
        const char* what;
        std::string bytes;
        std::wstring expected;
    } rows[] = {
        {"lone continuation byte", "a\x80z", L"a\ufffdz"},
        {"truncated sequence at end", "ab\xe4\xb8", L"ab\ufffd\ufffd"},
        {"overlong slash", "\xc0\xaf", L"\ufffd\ufffd"},
        {"encoded surrogate", "\xed\xa0\x80", L"\ufffd\ufffd\ufffd"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(UTF82W(row.bytes), row.expected) << row.what;
        EXPECT_FALSE(IsValidUtf8(row.bytes)) << row.what;
    }
}

// The check skips ASCII a block at a time and walks runs of characters above
// it one by one, so each sequence is tried at every offset around a block's
// edge, alone and inside a run of CJK text.
TEST(Text, Utf8CheckJudgesEverySequenceWhereverItStands)
{
    struct Row {
        const char* what;
        std::string bytes;
        bool valid;
    } rows[] = {
        {"two bytes, lowest", "\xc2\x80", true},
        {"two bytes, overlong", "\xc1\xbf", false},
        {"three bytes, lowest after E0", "\xe0\xa0\x80", true},
        {"three bytes, overlong", "\xe0\x9f\xbf", false},
        {"last before the surrogates", "\xed\x9f\xbf", true},
        {"surrogate", "\xed\xa0\x80", false},
        {"CJK", "\xe4\xb8\xad", true},
        {"CJK, bad third byte", "\xe4\xb8\x41", false},
        {"four bytes, lowest", "\xf0\x90\x80\x80", true},
        {"four bytes, overlong", "\xf0\x8f\xbf\xbf", false},
        {"highest code point", "\xf4\x8f\xbf\xbf", true},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"F5 lead", "\xf5\x80\x80\x80", false},
        {"four bytes, bad fourth byte", "\xf0\x9f\x98\x20", false},
        {"lone continuation", "\x80", false},
        {"FF", "\xff", false},
    };
    const std::string cjk = "\xe4\xb8\xad\xe6\x96\x87";
    for (const auto& row : rows) {
        for (size_t offset = 0; offset < 40; ++offset) {
            const std::string ascii(offset, 'a');
            EXPECT_EQ(IsValidUtf8(ascii + row.bytes), row.valid) << row.what << " at " << offset;
            EXPECT_EQ(IsValidUtf8(ascii + row.bytes + "z" + ascii), row.valid) << row.what << " at " << offset;
            EXPECT_EQ(IsValidUtf8(ascii + cjk + row.bytes + cjk + ascii), row.valid) << row.what << " in CJK at " << offset;
        }
        // Cut short at the end of the text.
        if (row.valid && row.bytes.size() > 1) {
            EXPECT_FALSE(IsValidUtf8(std::string(20, 'a') + row.bytes.substr(0, row.bytes.size() - 1))) << row.what;
        }
    }
    EXPECT_TRUE(IsValidUtf8(""));
}

// The decoder widens ASCII a block at a time and takes well-formed
// three-byte sequences on a short path, so each sequence is decoded at every
// offset around a block's edge, alone and between CJK characters, both into
// a new string and into one that already holds a longer text.
TEST(Text, Utf8DecodesEverySequenceWhereverItStands)
{
    struct Row {
        const char* what;
        std::string bytes;
        std::wstring expected;
    } rows[] = {
        {"two bytes", "\xc3\xa9", L"\u00e9"},
        {"three bytes, lowest after E0", "\xe0\xa0\x80", L"\u0800"},
        {"three bytes, overlong", "\xe0\x9f\xbf", L"\ufffd\ufffd\ufffd"},
        {"last before the surrogates", "\xed\x9f\xbf", L"\ud7ff"},
        {"surrogate", "\xed\xa0\x80", L"\ufffd\ufffd\ufffd"},
        {"first after the surrogates", "\xee\x80\x80", L"\ue000"},
        {"CJK", "\xe4\xb8\xad", L"\u4e2d"},
        {"highest of three bytes", "\xef\xbf\xbf", L"\uffff"},
        {"CJK, bad third byte", "\xe4\xb8\x41", L"\ufffd\ufffdA"},
        {"CJK, bad second byte", "\xe4\x41\xad", L"\ufffdA\ufffd"},
        {"four bytes", "\xf0\x9f\x98\x80", L"\U0001F600"},
        {"lone continuation", "\x80", L"\ufffd"},
    };
    const std::string cjk = "\xe4\xb8\xad\xe6\x96\x87";
    const std::wstring cjkWide = L"\u4e2d\u6587";
    for (const auto& row : rows) {
        for (size_t offset = 0; offset < 40; ++offset) {
            const std::string ascii(offset, 'a');
            const std::wstring asciiWide(offset, L'a');
            const std::pair<std::string, std::wstring> texts[] = {
                {ascii + row.bytes, asciiWide + row.expected},
                {ascii + row.bytes + "z" + ascii, asciiWide + row.expected + L"z" + asciiWide},
                {ascii + cjk + row.bytes + cjk + ascii, asciiWide + cjkWide + row.expected + cjkWide + asciiWide},
            };
            for (const auto& [bytes, wide] : texts) {
                EXPECT_EQ(UTF82W(bytes), wide) << row.what << " at " << offset;
                std::wstring into(100, L'x');
                AssignUTF82W(into, bytes);
                EXPECT_EQ(into, wide) << row.what << " at " << offset;
            }
        }
        // Cut short at the end of the text: each byte left is one replacement.
        if (row.bytes.size() > 1 && row.expected.size() == 1) {
            const std::string cut = std::string(20, 'a') + row.bytes.substr(0, row.bytes.size() - 1);
            EXPECT_EQ(UTF82W(cut), std::wstring(20, L'a') + std::wstring(row.bytes.size() - 1, L'\ufffd')) << row.what;
        }
    }
}

// A text kept in UTF-8 is mended to the bytes a wide round trip gives it:
// each sequence at offsets around the checker's blocks, NULs, and random
// bytes, where replacements and good sequences alternate at every length.
TEST(Text, WellFormedUtf8EqualsTheWideRoundTrip)
{
    const std::string sequences[] = {
        "\xc2\x80", "\xc1\xbf", "\xe0\xa0\x80", "\xe0\x9f\xbf", "\xed\x9f\xbf", "\xed\xa0\x80",
        "\xe4\xb8\xad", "\xe4\xb8\x41", "\xe4\x41\xad", "\xf0\x90\x80\x80", "\xf0\x8f\xbf\xbf",
        "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf0\x9f\x98\x20", "\x80",
        "\xff", "\xe4\xb8", std::string("a\0b", 3),
    };
    const std::string cjk = "\xe4\xb8\xad\xe6\x96\x87";
    for (const std::string& bytes : sequences) {
        for (size_t offset = 0; offset < 40; ++offset) {
            const std::string ascii(offset, 'a');
            for (const std::string& text : {ascii + bytes, ascii + cjk + bytes + cjk + ascii, bytes + bytes + ascii}) {
                EXPECT_EQ(WellFormedUtf8(text), W2UTF8(UTF82W(text))) << testing::PrintToString(text);
            }
        }
    }
    uint32_t seed = 12345;
    std::string random(1 << 16, '\0');
    for (char& c : random) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    const std::string expected = W2UTF8(UTF82W(random));
    ASSERT_NE(expected, random);
    EXPECT_EQ(WellFormedUtf8(random), expected);
    EXPECT_EQ(WellFormedUtf8(expected), expected);
    EXPECT_EQ(WellFormedUtf8(""), "");
}

// Encoding into a string that held a longer text leaves nothing of it
// behind, and gives what a fresh string gets.
TEST(Text, Utf8EncodedIntoUsedRoomEqualsAFreshString)
{
    struct Row {
        const char* what;
        std::wstring text;
        std::string expected;
    } rows[] = {
        {"empty", L"", ""},
        {"ASCII", L"iq", "iq"},
        {"CJK", L"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87"},
        {"ASCII then CJK", L"ab\u4e2d", "ab\xe4\xb8\xad"},
        {"above U+FFFF", L"a\U0001F600", "a\xf0\x9f\x98\x80"},
        {"a lone surrogate", std::wstring(1, wchar_t(0xD800)), "\xef\xbf\xbd"},
        {"beyond U+10FFFF", std::wstring(1, wchar_t(0x110000)) + L"z", "\xef\xbf\xbdz"},
        {"a 0 inside", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {"every length after CJK", L"\u4e2da\u00e9\u4e2d\U0001F600b",
         "\xe4\xb8\xad" "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80" "b"},
        {"a unit with the top bit set", L"\u4e2d" + std::wstring(1, static_cast<wchar_t>(-1)) + L"z",
         "\xe4\xb8\xad\xef\xbf\xbdz"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(W2UTF8(row.text), row.expected) << row.what;
        for (const std::string& before : {std::string(), std::string(300, 'x'), std::string(2, 'y')}) {
            std::string into = before;
            AssignW2UTF8(into, row.text);
            EXPECT_EQ(into, row.expected) << row.what << " over " << before.size() << " bytes";
        }
    }
}

TEST(Text, Utf16LeUsesSurrogatePairs)
{
    const std::wstring text = L"A\U0001F600";
    std::string bytes = ToUtf16LE(text);
    EXPECT_EQ(bytes, std::string("A\0\x3d\xd8\x00\xde", 6));
    EXPECT_EQ(FromUtf16LE(bytes), text);
    EXPECT_EQ(Utf16Length(text), 3u);
}

// Pieces cut at every place, and in three at every pair of places, give the
// bytes the whole text gives, bad and cut-off sequences included.
TEST(Text, Utf8InPiecesBecomesTheUtf16LeOfTheWhole)
{
    const std::string texts[] = {
        "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z",            // one sequence of each length
        "\xe4\xb8\xad\xe6\x96\x87\xe5\x90\x8d",                // CJK only
        "x\xe4\xb8\xe4\xb8\xad\x80\x80\xc0\xaf\xed\xa0\x80y", // cut-off, stray, overlong, surrogate
        "\xf0\x9f\x98\x80\x80\x80\x80\xff\xfe\xf0\x9f",       // continuation run, bytes never valid, cut at end
    };
    for (const std::string& text : texts) {
        const std::string whole = ToUtf16LE(UTF82W(text));
        for (size_t i = 0; i <= text.size(); ++i) {
            for (size_t j = i; j <= text.size(); ++j) {
                Utf8ToUtf16LE converter;
                converter.Append(std::string_view(text).substr(0, i));
                converter.Append(std::string_view(text).substr(i, j - i));
                converter.Append(std::string_view(text).substr(j));
                ASSERT_EQ(converter.Finish(), whole) << "cut at " << i << " and " << j << " of " << text.size();
            }
        }
    }
    Utf8ToUtf16LE reused;
    reused.Append("\xe4\xb8");
    EXPECT_EQ(reused.Finish(), ToUtf16LE(L"\ufffd\ufffd")) << "a sequence never finished";
    reused.Append("ok");
    EXPECT_EQ(reused.Finish(), ToUtf16LE(L"ok")) << "Finish leaves it empty";
}

TEST(Text, CompareOrdersAsUtf16)
{
    // U+1F600 is a surrogate pair in UTF-16 and sorts below U+FF00 there.
    EXPECT_LT(CompareUtf16(L"\U0001F600", L"\uff00"), 0);
    EXPECT_GT(CompareUtf16(L"\uff00", L"\U0001F600"), 0);
    EXPECT_LT(CompareUtf16(L"ab", L"abc"), 0);
    EXPECT_EQ(CompareUtf16(L"abc", L"abc"), 0);
    // The first difference decides wherever it stands, and so does a prefix
    // of any length.
    for (size_t at = 0; at < 10; ++at) {
        const std::wstring common(at, L'\u4e2d');
        EXPECT_LT(CompareUtf16(common + L"\U0001F600" + L"zzz", common + L"\uff00"), 0) << at;
        EXPECT_GT(CompareUtf16(common + L"b", common + L"a" + L"zzzz"), 0) << at;
        EXPECT_LT(CompareUtf16(common, common + L"a"), 0) << at;
        EXPECT_EQ(CompareUtf16(common + L"xyz", common + L"xyz"), 0) << at;
    }
}

TEST(Text, IconvConvertsGbk)
{
    std::string out;
    ASSERT_TRUE(ConvertCharset("\xd6\xd0\xce\xc4", "GBK", "UTF-8", out));
    EXPECT_EQ(out, "\xe4\xb8\xad\xe6\x96\x87");
    EXPECT_FALSE(ConvertCharset("x", "NO-SUCH-CHARSET", "UTF-8", out));
}
