// Encoded-word decoding, text conversion, envelopes and the two notices.
#include "imapFile/CCodeConvert.h"
#include "imapFile/ImapNotice.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

using namespace vortel;

namespace {

// UTF-8 of the texts the table uses.
const std::string kNiHao = "\xE4\xBD\xA0\xE5\xA5\xBD";                      // 你好
// Four characters of three UTF-8 bytes each. The GB2312 rows carry the same text as eight bytes in
// Base64, so they prove a real charset conversion and not just a Base64 decode.
const std::string kMailTest = "\xE9\x82\xAE\xE4\xBB\xB6\xE6\xB5\x8B\xE8\xAF\x95"; // 邮件测试
// Two bytes per character, and not valid UTF-8: 0xC4 announces one continuation byte, but 0xE3
// lies outside 0x80 to 0xBF. That makes it usable for the row where raw bytes without any charset
// label have to be recognised as GBK.
const std::string kGbkNiHao = "\xC4\xE3\xBA\xC3";                             // 你好 in GBK

// Wraps the envelope in a FETCH response so that the tests use the real reader instead of building
// ImapValue trees by hand. The value is returned by copy because r ends with this call. When
// parsing fails, a default ImapValue comes back, which ParseEnvelope refuses, so the caller stops
// as well.
ImapValue EnvelopeOf(const std::string& fetchData)
{
    ImapResponse r;
    EXPECT_TRUE(ParseImapResponse("* 1 FETCH (ENVELOPE " + fetchData + ")", r)) << fetchData;
    const ImapValue* env = FindFetchItem(r, "ENVELOPE");
    return env ? *env : ImapValue{};
}

} // namespace

// Adjacent words have to be joined as bytes before the charset conversion. In the split row the
// first word ends with E4 BD and the second brings A0; converting each word alone would give
// replacement characters instead of one character. Input that doesn't form a complete, known word
// passes through unchanged.
TEST(EncodedWords, DecodeToUtf8)
{
    // The expected text of the bad UTF-8 row is two adjacent literals because b is a hex digit:
    // written in one piece, the escape \xBD would swallow it.
    struct Row {
        const char* what;
        std::string input;
        std::string expected;
    } rows[] = {
        {"GBK, Base64", "=?gbk?B?xOO6ww==?=", kNiHao},
        {"GB2312, Base64", "=?gb2312?B?08q8/rLiytQ=?=", kMailTest},
        {"GB2312 named in capitals", "=?GB2312?b?08q8/rLiytQ=?=", kMailTest},
        {"UTF-8, Base64", "=?utf-8?B?5L2g5aW9?=", kNiHao},
        {"UTF-8 named in capitals", "=?UTF-8?B?5L2g5aW9?=", kNiHao},
        {"UTF-8, quoted-printable", "=?utf-8?Q?=E4=BD=A0=E5=A5=BD?=", kNiHao},
        {"GBK, quoted-printable", "=?gbk?q?=C4=E3=BA=C3?=", kNiHao},
        {"Q encoding: underscore is a blank", "=?us-ascii?Q?a_b=3Dc?=", "a b=c"},
        {"charset with a language", "=?utf-8*zh?B?5L2g5aW9?=", kNiHao},
        {"two words in a row lose the blank between them", "=?utf-8?B?5L2g?= =?utf-8?B?5aW9?=", kNiHao},
        {"a character split across two words", "=?utf-8?Q?=E4=BD?= =?utf-8?Q?=A0?=", "\xE4\xBD\xA0"},
        {"text around a word is kept", "Re: =?gbk?B?xOO6ww==?= (2)", "Re: " + kNiHao + " (2)"},
        {"plain ASCII unchanged", "Weekly report (draft)", "Weekly report (draft)"},
        {"raw GBK bytes become UTF-8", kGbkNiHao, kNiHao},
        {"raw UTF-8 stays", kNiHao, kNiHao},
        {"a word without its closing stays as text", "=?utf-8?B?5L2g5aW9", "=?utf-8?B?5L2g5aW9"},
        {"an unknown encoding letter stays as text", "=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
        {"Latin-1 through iconv", "=?iso-8859-1?Q?caf=E9?=", "caf\xC3\xA9"},
        {"bad UTF-8 inside a word becomes U+FFFD", "=?utf-8?Q?a=FFb?=", "a\xEF\xBF\xBD" "b"},
        {"empty", "", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DecodeMimeWords(row.input), row.expected) << row.what;
}

TEST(CodeConvert, Base64)
{
    // Each group of four characters gives three bytes: 5L2g is E4 BD A0 and 5aW9 is E5 A5 BD.
    EXPECT_EQ(CCodeConvert::Base64Decode("5L2g5aW9"), kNiHao);
    EXPECT_EQ(CCodeConvert::Base64Decode("YQ=="), "a");
    EXPECT_EQ(CCodeConvert::Base64Decode("YWI="), "ab");
    EXPECT_EQ(CCodeConvert::Base64Decode(""), "");
    EXPECT_EQ(CCodeConvert::Base64Decode("5L2g\r\n5aW9"), kNiHao) << "line breaks are skipped";
    // Two characters carry 12 bits: the first 8 are the letter a, and the 4 left over are dropped,
    // just as with the padded form above.
    EXPECT_EQ(CCodeConvert::Base64Decode("YQ"), "a") << "missing fill";
}

// Despite the name, the expected output is UTF-8 again, with each byte that can't be decoded
// replaced by its own U+FFFD. E4 BD at the end therefore gives two marks, not one. The NUL row
// passes its length of 5 explicitly, since a std::string built from the bare literal would already
// stop at the NUL.
TEST(CodeConvert, Utf8ToAnsiNeverReadsPastTheEnd)
{
    struct Row {
        const char* what;
        std::string input;
        std::string expected;
    } rows[] = {
        {"ASCII", "hello", "hello"},
        {"three-byte characters", kNiHao, kNiHao},
        {"two- and four-byte characters", "\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
        {"lead byte at the very end", "ab\xE4", "ab\xEF\xBF\xBD"},
        {"lead byte with one follower at the end", "ab\xE4\xBD", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"stray continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
        {"text ends at NUL", std::string("ab\0cd", 5), "ab"},
    };
    for (const auto& row : rows) {
        // A copy of exactly the given length, so that ASan sees any read beyond it.
        std::vector<char> exact(row.input.begin(), row.input.end());
        // A vector holds no closing NUL, unlike std::string, so a decoder that relied on a
        // terminator would leave the buffer here.
        EXPECT_EQ(CCodeConvert::Utf8ToAnsi(exact.data(), exact.size()), row.expected) << row.what;
    }
}

// The time loses its zone and is empty when the date has no clock time. The sender is the personal
// name, or the mailbox name if that is NIL or empty. In the literal row, {12} counts 8 bytes for
// say "hi", 2 for CR LF and 2 for yo. In the control character row, 0x01 and 0x1F arrive encoded,
// so they can only be blanked after decoding; 0x7F is kept.
TEST(Envelope, FieldsAreTakenFromTheStructure)
{
    struct Row {
        const char* what;
        std::string envelope;
        std::string time;
        std::string subject;
        std::string from;
    } rows[] = {
        {"date without zone, GB2312 subject, personal name",
         "(\"Mon, 1 Dec 2008 09:05:07 +0800\" \"=?gb2312?B?08q8/rLiytQ=?=\" ((\"Li\" NIL \"li\" \"example.com\")) "
         "NIL NIL NIL NIL NIL NIL \"<1@x>\")",
         "Mon, 1 Dec 2008 09:05:07", kMailTest, "Li"},
        {"subject with parentheses keeps subject and sender",
         "(\"Tue, 2 Dec 2008 10:00:00 +0000\" \"Meeting (Friday) moved\" ((\"Ann (HR)\" NIL \"ann\" \"x.org\")) "
         "NIL NIL NIL NIL NIL NIL NIL)",
         "Tue, 2 Dec 2008 10:00:00", "Meeting (Friday) moved", "Ann (HR)"},
        {"NIL personal name gives the mailbox name",
         "(\"Wed, 3 Dec 2008 11:22:33 -0500\" \"hi\" ((NIL NIL \"bob\" \"example.com\")) NIL NIL NIL NIL NIL NIL NIL)",
         "Wed, 3 Dec 2008 11:22:33", "hi", "bob"},
        {"empty personal name gives the mailbox name too",
         "(\"Wed, 3 Dec 2008 11:22:33 -0500\" \"hi\" ((\"\" NIL \"bob\" \"example.com\")) NIL NIL NIL NIL NIL NIL NIL)",
         "Wed, 3 Dec 2008 11:22:33", "hi", "bob"},
        {"subject as a literal with a quote and a line break",
         "(\"Thu, 4 Dec 2008 08:00:00 +0800\" {12}\r\nsay \"hi\"\r\nyo ((\"=?gbk?B?wO4=?=\" NIL \"l\" \"x\")) NIL NIL "
         "NIL NIL NIL NIL NIL)",
         "Thu, 4 Dec 2008 08:00:00", "say \"hi\"\r\nyo", "\xE6\x9D\x8E"},
        {"control characters but tab, CR and LF become blanks",
         "(NIL \"a\tb=?utf-8?Q?=01=1F=7F?=c\" NIL NIL NIL NIL NIL NIL NIL NIL)", "", "a\tb  \x7F" "c", ""},
        {"NIL date, subject and sender", "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)", "", "", ""},
        {"date without a time", "(\"4 Dec 2008\" \"s\" NIL NIL NIL NIL NIL NIL NIL NIL)", "", "s", ""},
    };
    for (const auto& row : rows) {
        // A new object for each row, so that a field left unset can't pass with the value of the
        // row before.
        ImapMailInfo info;
        ASSERT_TRUE(ParseEnvelope(EnvelopeOf(row.envelope), info)) << row.what;
        EXPECT_EQ(info.time, row.time) << row.what;
        EXPECT_EQ(info.subject, row.subject) << row.what;
        EXPECT_EQ(info.from, row.from) << row.what;
    }
    ImapMailInfo info;
    EXPECT_FALSE(ParseEnvelope(ImapValue{}, info)) << "an atom is no envelope";
}

// The limit of 259 is no multiple of 3, so a plain byte cut would keep the first byte of the 87th
// character and leave invalid UTF-8 at the end.
TEST(Envelope, LongFieldsAreCutAtACharacterBoundary)
{
    std::string subject;
    for (int i = 0; i < 100; ++i)
        subject += kNiHao; // 600 bytes
    ImapValue env = EnvelopeOf("(NIL \"" + subject + "\" NIL NIL NIL NIL NIL NIL NIL NIL)");
    ImapMailInfo info;
    ASSERT_TRUE(ParseEnvelope(env, info));
    EXPECT_EQ(info.subject.size(), 258u); // 86 characters of 3 bytes fit in 259
    EXPECT_EQ(info.subject, subject.substr(0, 258));
}

// Elements without a value are still written, as empty pairs. Here time comes before subject, the
// reverse of the mail notice, and the comparison covers the whole text, so order and indentation
// count too.
TEST(Notices, CountNoticeText)
{
    EXPECT_EQ(BuildCountNotice(0),
              "<message type=\"mail_ddr\" to=\"mailcheck@localhost\">\n"
              "    <num>0</num>\n"
              "    <name></name>\n"
              "    <body></body>\n"
              "    <time></time>\n"
              "    <subject></subject>\n"
              "</message>\n");
}

TEST(Notices, MailNoticeOrderAndEscaping)
{
    ImapMailInfo info;
    // Holds an ampersand next to angle brackets to check the order of escaping: handling the
    // ampersand last would turn &lt; into &amp;lt;.
    info.from = "A & B <ab@x>";
    info.subject = kNiHao + " \"1\" it's";
    info.time = "Mon, 1 Dec 2008 09:05:07";
    EXPECT_EQ(BuildMailNotice(info, 7),
              "<message type=\"mail_ddr\" to=\"mailcheck@localhost\">\n"
              "    <num>7</num>\n"
              "    <name>A &amp; B &lt;ab@x&gt;</name>\n"
              "    <body></body>\n"
              "    <subject>" + kNiHao + " &quot;1&quot; it&apos;s</subject>\n"
              "    <time>Mon, 1 Dec 2008 09:05:07</time>\n"
              "</message>\n");

    // Tab, CR and LF are written as character references, so a reader gets
    // them back instead of normalised blanks.
    info.from = "tab\there";
    // An XML reader turns a raw CR LF into a single LF, so the CR survives only as a character
    // reference.
    info.subject = "two\r\nlines";
    const std::string notice = BuildMailNotice(info, 1);
    EXPECT_NE(notice.find("<name>tab&#x09;here</name>"), std::string::npos) << notice;
    EXPECT_NE(notice.find("<subject>two&#x0D;&#x0A;lines</subject>"), std::string::npos) << notice;
    tinyxml2::XMLDocument doc;
    // Must be an ASSERT, because the lines below dereference the root element, which a failed
    // parse may not provide. Reading the notice back shows that the escapes are valid XML and
    // restore the original text.
    ASSERT_EQ(doc.Parse(notice.c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_STREQ(doc.RootElement()->FirstChildElement("subject")->GetText(), "two\r\nlines");
    EXPECT_STREQ(doc.RootElement()->FirstChildElement("name")->GetText(), "tab\there");
}
