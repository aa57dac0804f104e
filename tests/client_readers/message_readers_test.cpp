/*
 * Feeds short XML stanzas to the message, file, group, translate and error readers, then checks
 * the return value, the fields filled in and what a failed read leaves behind. A case parses its
 * text with Stanza, passes the document by reference to an UnPack function and compares the
 * resulting wide strings and numbers. The file readers go through a shared path: Check runs a
 * reader over a table of rows, and Fields flattens the record so that it compares as a single
 * vector. The other tests check named fields directly or loop over a local Row table. Documents
 * and records are local to a test, so the tests need no order.
 */
#include "message/stanza_readers.h"
#include "stanza.h"

#include "platform/text.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Gives the expected text for a time in the machine's own zone, cut to the minute, so the tests
// hold wherever they run. A four-digit year gives 16 characters, such as "2024-01-02 03:04", which
// with the terminator fits well within the 32.
std::wstring LocalMinute(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    wchar_t text[32];
    std::wcsftime(text, 32, L"%Y-%m-%d %H:%M", &local);
    return text;
}

// Three sources are tried in turn: the text of the time child if it has any, then the time
// attribute as seconds since the epoch, then the current clock. Only the last two are formatted;
// the child's text is passed on as it came.
TEST(SysMessageReader, TimeComesFromTheChildTheAttributeOrTheClock)
{
    {
        SCOPED_TRACE("time child as given");
        // The attribute is present here too, so this also shows that a filled child wins over it.
        auto doc = Stanza(R"(<message from="sys" time="0"><subject>S</subject><time>2024-01-02 03:04</time>)"
                          R"(<body>B</body><directpopup>yes</directpopup></message>)");
        FiveStringRecord r;
        ASSERT_TRUE(UnPackSysMessage(*doc, r));
        // The record's slots hold, in order, from, subject, time, body and directpopup.
        EXPECT_EQ(r.s1, L"sys");
        EXPECT_EQ(r.s2, L"S");
        EXPECT_EQ(r.s3, L"2024-01-02 03:04");
        EXPECT_EQ(r.s4, L"B");
        EXPECT_EQ(r.s5, L"yes");
    }
    {
        SCOPED_TRACE("empty child, attribute 0: the epoch in local time");
        // Zero is a real time, not a sign that the attribute is missing. If it were taken as
        // missing, the clock would be used and this comparison would fail.
        auto doc = Stanza(R"(<message from="sys" time="0"><time/></message>)");
        FiveStringRecord r;
        ASSERT_TRUE(UnPackSysMessage(*doc, r));
        EXPECT_EQ(r.s3, LocalMinute(0));
    }
    {
        SCOPED_TRACE("an attribute of seconds");
        auto doc = Stanza(R"(<message time="1700000000"/>)");
        FiveStringRecord r;
        ASSERT_TRUE(UnPackSysMessage(*doc, r));
        EXPECT_EQ(r.s3, LocalMinute(1700000000));
    }
    // Two ways to end up at the clock: no time attribute at all, and a number with more digits
    // than a 64-bit integer can hold.
    for (const char* xml : {"<message from='sys'><body>b</body></message>",
                            "<message time='99999999999999999999999'/>"}) {
        SCOPED_TRACE(std::string("the current time: ") + xml);
        // The minute can roll over while the reader runs, so it is sampled on both sides. A read
        // started at 12:00:59 may give 12:00 or 12:01, and either is accepted.
        const std::wstring before = LocalMinute(std::time(nullptr));
        auto doc = Stanza(xml);
        FiveStringRecord r;
        ASSERT_TRUE(UnPackSysMessage(*doc, r));
        const std::wstring after = LocalMinute(std::time(nullptr));
        EXPECT_TRUE(r.s3 == before || r.s3 == after) << platform::W2UTF8(r.s3);
    }
}

// The root is checked before anything is written, so a caller's record survives a stanza of
// another kind. The preset s1 would show an early write.
TEST(SysMessageReader, NoMessageLeavesTheRecordAlone)
{
    auto doc = Stanza("<iq type='ok'/>");
    FiveStringRecord r;
    r.s1 = L"kept";
    EXPECT_FALSE(UnPackSysMessage(*doc, r));
    EXPECT_EQ(r.s1, L"kept");
}

// One stanza with nearly everything set. The unknown element and the extra attribute must be
// skipped without disturbing their neighbours, and the entities in the body must arrive as plain
// angle brackets.
TEST(ChatMessageReader, ReadsTextsFontColourAndFlags)
{
    auto doc = Stanza(R"(<message type="chat" from="u1" time="2024-5-6 7:08:09" flag="offline">)"
                      R"(<directpopup>no</directpopup><subject>Hi</subject>)"
                      R"(<body height="-12" width="0" escp="900" ort="900" weight="700" italic="true" underline="false")"
                      R"( strikeout="true" charset="134" facename="Noto Sans" color="255" extra="x">hello &lt;you&gt;</body>)"
                      R"(<unknown/></message>)");
    ChatMessageRecord r;
    ASSERT_TRUE(UnPackChatMessage(*doc, r));
    EXPECT_EQ(r.from, L"u1");
    EXPECT_EQ(r.time, L"2024-5-6 7:08:09");
    EXPECT_EQ(r.directpopup, L"no");
    EXPECT_EQ(r.body, L"hello <you>");
    EXPECT_EQ(r.subject, L"Hi");
    EXPECT_EQ(r.font.height, -12);
    // Two attributes have shorter names than their fields: escp fills escapement and ort fills
    // orientation.
    EXPECT_EQ(r.font.escapement, 900);
    EXPECT_EQ(r.font.orientation, 900);
    EXPECT_EQ(r.font.weight, 700);
    EXPECT_EQ(r.font.italic, 1);
    EXPECT_EQ(r.font.underline, 0);
    EXPECT_EQ(r.font.strikeout, 1);
    EXPECT_EQ(r.font.charset, 134);
    EXPECT_EQ(r.font.FaceName(), L"Noto Sans");
    // The body carries no quality attribute, so the field stays at 0.
    EXPECT_EQ(r.font.quality, 0);
    EXPECT_EQ(r.color, 255u);
    // The flag attribute holds a single word, so at most one of these two becomes 1.
    EXPECT_EQ(r.offline, 1u);
    EXPECT_EQ(r.autoreply, 0u);
}

// Asked to, the reader keeps a body of at least so many bytes as the UTF-8
// it came in (character data and a CDATA section alike, entities
// resolved), and reads a shorter one as text.
TEST(ChatMessageReader, KeepsALongBodyAsItsUtf8)
{
    // The third argument of the reader is the threshold in bytes. A body goes either to body or to
    // utf8Body, and the other one stays empty; the last row has no text, so both are empty.
    struct Row {
        const char* body;
        // The length counts after entities are resolved: two Chinese characters at 3 bytes each, a
        // space and "<3>" make 6 + 1 + 3 = 10. A threshold of 10 therefore keeps the UTF-8, while
        // 11 turns the same body into text.
        size_t utf8From;
        const wchar_t* text;
        const char* utf8;
    } rows[] = {
        {"下午 &lt;3&gt;", 10, L"", "下午 <3>"},
        {"下午 &lt;3&gt;", 11, L"下午 <3>", ""},
        {"<![CDATA[<Object>一</Object>]]>", 4, L"", "<Object>一</Object>"},
        {"", 0, L"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        auto doc = Stanza(std::string("<message type=\"chat\" from=\"u1\"><body>") + row.body + "</body></message>");
        ChatMessageRecord r;
        ASSERT_TRUE(UnPackChatMessage(*doc, r, row.utf8From));
        EXPECT_EQ(r.body, row.text);
        EXPECT_EQ(r.utf8Body, row.utf8);
        // The choice made for the body does not affect the other fields.
        EXPECT_EQ(r.from, L"u1");
    }
}

// Words are compared whole, with case and without trimming: "OFFLINE" and "offline " set neither
// flag, and "True" or " true" leaves italic at 0. The flag sits on the message and italic on the
// body, so a row can vary both at once.
TEST(ChatMessageReader, ExactWordsOnly)
{
    struct Row {
        const char* flag;
        const char* italic;
        uint32_t offline, autoreply;
        uint8_t italicBit;
    } rows[] = {
        {"offline", "true", 1, 0, 1},
        {"OFFLINE", "True", 0, 0, 0},
        {"autoreply", "TRUE", 0, 1, 0},
        {"", "", 0, 0, 0},
        {"offline ", " true", 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.flag) + "/" + row.italic);
        auto doc = Stanza(std::string("<message from='u' flag='") + row.flag + "'><body italic='" + row.italic
                          + "'>b</body></message>");
        ChatMessageRecord r;
        ASSERT_TRUE(UnPackChatMessage(*doc, r));
        EXPECT_EQ(r.offline, row.offline);
        EXPECT_EQ(r.autoreply, row.autoreply);
        EXPECT_EQ(r.font.italic, row.italicBit);
    }
}

// Numbers are read leniently: leading spaces and a sign are accepted, reading stops at the first
// character that is no digit, and text without digits gives 0. Values beyond 32 bits stop at the
// nearest limit, so 99999999999 becomes 2147483647.
TEST(ChatMessageReader, NumbersFromLeadingDigits)
{
    struct Row {
        const char* text;
        // The lowest value is written as -2147483647 - 1 in the table, because 2147483648 alone
        // does not fit a 32-bit int and the minus is applied only afterwards.
        int32_t value;
    } rows[] = {{"12px", 12}, {"  -7", -7}, {"+5", 5}, {"abc", 0}, {"", 0},
                {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto doc = Stanza(std::string("<message><body height='") + row.text + "'/></message>");
        ChatMessageRecord r;
        ASSERT_TRUE(UnPackChatMessage(*doc, r));
        EXPECT_EQ(r.font.height, row.value);
    }
    // A charset is one byte; a colour is the 32-bit pattern of the number.
    auto doc = Stanza("<message><body charset='300' color='-1'/></message>");
    ChatMessageRecord r;
    ASSERT_TRUE(UnPackChatMessage(*doc, r));
    // 300 - 256 = 44: the charset wraps around, unlike the height above, which stops at its limit.
    EXPECT_EQ(r.font.charset, 44);
    EXPECT_EQ(r.color, 0xFFFFFFFFu);
}

// A name may have up to 31 characters, followed by the null that ends it. Longer names are cut
// without failing the read.
TEST(ChatMessageReader, ALongFaceNameIsCutToFitItsField)
{
    const std::string longName(40, 'F');
    auto doc = Stanza("<message><body facename='" + longName + "'/></message>");
    ChatMessageRecord r;
    ASSERT_TRUE(UnPackChatMessage(*doc, r));
    EXPECT_EQ(r.font.FaceName(), std::wstring(31, L'F'));
    // The last element has to remain null even when the name is cut, or the text would have no end
    // inside the array.
    EXPECT_EQ(r.font.faceName.back(), L'\0');

    // Exactly 31 characters fit uncut. The same record is used again, so this also shows the new
    // name replacing the old one.
    auto exact = Stanza("<message><body facename='" + std::string(31, 'G') + "'/></message>");
    ASSERT_TRUE(UnPackChatMessage(*exact, r));
    EXPECT_EQ(r.font.FaceName(), std::wstring(31, L'G'));

    // Characters, not bytes, are counted.
    std::string wide;
    // Each of the 35 characters takes 3 bytes, 105 in all. Cutting at 31 bytes would leave 10
    // characters and a broken eleventh; cutting after conversion to wide characters leaves 31
    // whole ones.
    for (int i = 0; i < 35; ++i)
        wide += "\xe5\xae\x8b"; // 宋
    auto cjk = Stanza("<message><body facename='" + wide + "'/></message>");
    ASSERT_TRUE(UnPackChatMessage(*cjk, r));
    EXPECT_EQ(r.font.FaceName(), std::wstring(31, L'宋'));
}

// A missing body makes the read fail, yet what was found elsewhere in the stanza is still stored.
// A caller that gets false must not assume that the record is unchanged.
TEST(ChatMessageReader, NoBodyFailsAfterTheTexts)
{
    auto doc = Stanza("<message from='u1' time='t' flag='autoreply'><subject>S</subject><directpopup>d</directpopup></message>");
    ChatMessageRecord r;
    // This must be gone afterwards: the body is emptied even though the stanza has none.
    r.body = L"old";
    EXPECT_FALSE(UnPackChatMessage(*doc, r));
    EXPECT_EQ(r.from, L"u1");
    EXPECT_EQ(r.time, L"t");
    EXPECT_EQ(r.autoreply, 1u);
    EXPECT_EQ(r.directpopup, L"d");
    EXPECT_EQ(r.body, L"");
    EXPECT_EQ(r.subject, L"S");
}

// The sender is read before x is looked up, so a stanza without x fails with from already filled
// and method empty.
TEST(EventReader, ReadsTheMethodOfX)
{
    auto doc = Stanza("<message type='event' from='u1'><x method='nudge'/></message>");
    ChatEventRecord r;
    ASSERT_TRUE(UnPackEventMessage(*doc, r));
    EXPECT_EQ(r.from, L"u1");
    EXPECT_EQ(r.method, L"nudge");

    auto noX = Stanza("<message from='u2'/>");
    ChatEventRecord partial;
    EXPECT_FALSE(UnPackEventMessage(*noX, partial));
    EXPECT_EQ(partial.from, L"u2");
    EXPECT_EQ(partial.method, L"");
}

// One case for Check. The fields are compared whether or not the read succeeds, so a failing row
// lists what a partial read leaves behind, with empty strings for the rest.
struct FileRow {
    const char* what;
    const char* xml;
    bool ok;
    std::vector<std::wstring> fields;
};

// The overloads turn a record into a list whose order is the one the rows below must use. Check
// picks the overload by record type, so a new record type needs its own.
std::vector<std::wstring> Fields(const FiveStringRecord& r) { return {r.s1, r.s2, r.s3, r.s4, r.s5}; }
std::vector<std::wstring> Fields(const FourStringRecord& r) { return {r.s1, r.s2, r.s3, r.s4}; }
std::vector<std::wstring> Fields(const SevenStringRecord& r) { return {r.s1, r.s2, r.s3, r.s4, r.s5, r.s6, r.s7}; }
std::vector<std::wstring> Fields(const FileResultRecord& r) { return {r.from, r.id, r.hash, r.result, r.type, r.text}; }
std::vector<std::wstring> Fields(const StunResponseRecord& r)
{
    return {r.from, r.style, r.eIP, r.ePort, r.lIP, r.lPort, r.nNatType, r.unique};
}

// Runs one reader over its rows. The record is new for each row, so nothing carries over, and
// EXPECT lets the later rows run after a failure.
template <class Record>
void Check(bool (*reader)(CXmlDocument&, Record&), const std::vector<FileRow>& rows)
{
    for (const FileRow& row : rows) {
        SCOPED_TRACE(row.what);
        auto doc = Stanza(row.xml);
        Record r;
        EXPECT_EQ(reader(*doc, r), row.ok);
        EXPECT_EQ(Fields(r), row.fields);
    }
}

TEST(FileReaders, DataAndDataResult)
{
    // The stanza is read from the outside in, message, then file, then data, and the read stops at
    // the first level that is missing. The rows show the fields emptying from the right
    // accordingly. The data's text is handed on undecoded.
    Check<FiveStringRecord>(UnPackFileData, {
        {"valid", "<message from='u1'><file type='data' hash='h1'><data id='7' hash='dh'>QUJD</data></file></message>", true,
         {L"u1", L"h1", L"7", L"dh", L"QUJD"}},
        {"no data: from and file hash", "<message from='u1'><file hash='h1'/></message>", false, {L"u1", L"h1", L"", L"", L""}},
        {"no file: from only", "<message from='u1'/>", false, {L"u1", L"", L"", L"", L""}},
        {"no message", "<iq/>", false, {L"", L"", L"", L"", L""}},
    });
    Check<FourStringRecord>(UnPackFileDataResult, {
        {"valid", "<message from='u1'><file hash='h'><data id='3' result='ok'/></file></message>", true, {L"u1", L"h", L"3", L"ok"}},
        {"no data", "<message from='u1'><file hash='h'/></message>", false, {L"u1", L"h", L"", L""}},
    });
}

TEST(FileReaders, OfferAndResult)
{
    // The slots are from, id, hash, file name and size. The name is the text of the file element
    // including that of nested elements, which is why an id child ends up in it: "f1" + "name"
    // gives "f1name". Missing attributes are read as empty; a missing file element fails.
    Check<FiveStringRecord>(UnPackFileSend, {
        {"valid", "<message from='u1'><file type='send' id='f1' hash='h' size='1024'>report.pdf</file><x/></message>", true,
         {L"u1", L"f1", L"h", L"report.pdf", L"1024"}},
        {"no size", "<message from='u1'><file id='f1'>a</file></message>", true, {L"u1", L"f1", L"", L"a", L""}},
        {"id as a child element is no id", "<message from='u1'><file><id>f1</id>name</file></message>", true,
         {L"u1", L"", L"", L"f1name", L""}},
        {"no file", "<message from='u1'/>", false, {L"u1", L"", L"", L"", L""}},
    });
    // The type decides about the text: exactly "ok" drops it, while "cancel" and even "OK" keep
    // it. The result attribute has no say in this, as the first row shows with "refuse".
    Check<FileResultRecord>(UnPackFileResult, {
        {"ok drops the text", "<message from='u1'><file id='f' hash='h' result='refuse' type='ok'>why</file></message>", true,
         {L"u1", L"f", L"h", L"refuse", L"ok", L""}},
        {"cancel keeps the text", "<message from='u1'><file id='f' hash='h' result='' type='cancel'>why</file></message>", true,
         {L"u1", L"f", L"h", L"", L"cancel", L"why"}},
        {"OK is not ok", "<message from='u1'><file type='OK'>t</file></message>", true, {L"u1", L"", L"", L"", L"OK", L"t"}},
        {"no file", "<message from='u1'/>", false, {L"u1", L"", L"", L"", L"", L""}},
    });
}

TEST(FileReaders, UdpStun)
{
    // Addresses, ports and the nNatType value stay text, with no conversion or check.
    Check<SevenStringRecord>(UnPackUdpFileStunInfo, {
        {"valid", "<message from='u1'><udpfile type='stuninfor' eIP='1.2.3.4' ePort='5' lIP='10.0.0.1' lPort='6' nNatType='2' unique='q'/></message>",
         true, {L"u1", L"1.2.3.4", L"5", L"10.0.0.1", L"6", L"2", L"q"}},
        {"no udpfile", "<message from='u1'><file/></message>", false, {L"u1", L"", L"", L"", L"", L"", L""}},
    });
    // The same fields as above with style added after from. With the wrong root not even from is
    // read, whereas a missing udpfile above still leaves it filled.
    Check<StunResponseRecord>(UnPackUdpFileStunResponse, {
        {"valid", "<message from='u1'><udpfile style='s' eIP='a' ePort='b' lIP='c' lPort='d' nNatType='e' unique='f'/></message>",
         true, {L"u1", L"s", L"a", L"b", L"c", L"d", L"e", L"f"}},
        {"wrong root", "<cmessage from='u1'><udpfile style='s'/></cmessage>", false, {L"", L"", L"", L"", L"", L"", L"", L""}},
    });
}

// Room stanzas have their own roots, cmessage and cpresence, but the body of a room message
// carries font and colour in the same attributes as a chat body.
TEST(GroupReaders, MessageAndPresence)
{
    auto doc = Stanza(R"(<cmessage from="u1" to="room9" type="groupchat" time="12:00">)"
                      R"(<body facename="Sans" weight="400" color="16711680" italic="true">hi all</body></cmessage>)");
    RoomMessageRecord m;
    ASSERT_TRUE(UnPackGroupMessage(*doc, m));
    EXPECT_EQ(m.from, L"u1");
    EXPECT_EQ(m.to, L"room9");
    EXPECT_EQ(m.type, L"groupchat");
    EXPECT_EQ(m.time, L"12:00");
    EXPECT_EQ(m.body, L"hi all");
    EXPECT_EQ(m.font.FaceName(), L"Sans");
    EXPECT_EQ(m.font.weight, 400);
    EXPECT_EQ(m.font.italic, 1);
    EXPECT_EQ(m.color, 16711680u);

    // As with chat messages, the attributes of the root are stored before the missing body makes
    // the read fail.
    auto noBody = Stanza("<cmessage from='u1' to='r'/>");
    RoomMessageRecord partial;
    EXPECT_FALSE(UnPackGroupMessage(*noBody, partial));
    EXPECT_EQ(partial.to, L"r");

    // Name, status and mood come from child elements, the rest from attributes. That includes
    // subject, which is a child element in the message stanzas above.
    auto presence = Stanza(R"(<cpresence from="u1" to="u2" role="moderator" muc="room9" type="modify" subject="topic">)"
                           R"(<name>Li</name><status>online</status><mood>ok</mood><extra/></cpresence>)");
    RoomEventRecord e;
    ASSERT_TRUE(UnPackGroupPresence(*presence, e));
    EXPECT_EQ(e.from, L"u1");
    EXPECT_EQ(e.to, L"u2");
    EXPECT_EQ(e.role, L"moderator");
    EXPECT_EQ(e.muc, L"room9");
    EXPECT_EQ(e.type, L"modify");
    EXPECT_EQ(e.name, L"Li");
    EXPECT_EQ(e.status, L"online");
    EXPECT_EQ(e.mood, L"ok");
    EXPECT_EQ(e.subject, L"topic");

    auto wrong = Stanza("<cmessage from='u1'/>");
    RoomEventRecord untouched;
    EXPECT_FALSE(UnPackGroupPresence(*wrong, untouched));
    EXPECT_EQ(untouched.from, L"");
}

// The four values are the texts of child elements, and pid stays text too. With another root the
// outputs are not touched, so the values of an earlier read remain.
TEST(TranslateReader, ReadsTheFourChildren)
{
    auto doc = Stanza("<translate_im><method>tip_show_wnd</method><pid>42</pid><type>t</type><jid>u1</jid></translate_im>");
    std::wstring method, pid, type, jid;
    ASSERT_TRUE(UnPackTranslateIm(*doc, method, pid, type, jid));
    EXPECT_EQ(method, L"tip_show_wnd");
    EXPECT_EQ(pid, L"42");
    EXPECT_EQ(type, L"t");
    EXPECT_EQ(jid, L"u1");

    auto wrong = Stanza("<tipall><method>show</method></tipall>");
    method = L"kept";
    EXPECT_FALSE(UnPackTranslateIm(*wrong, method, pid, type, jid));
    EXPECT_EQ(method, L"kept");
}

TEST(ErrorReaders, CodesAreWrittenOnlyWhenGiven)
{
    // The result and the code are separate answers. UnPackErrorCode returns 1 when there is no iq
    // and 0 otherwise, even for an iq that is no error; UnPackStanzaError returns 0 in its three
    // rows, found or not. Only a changed code tells that an error was given.
    struct Row {
        const char* what;
        const char* xml;
        int (*reader)(CXmlDocument&, int32_t&);
        int result;
        int32_t code;
    } rows[] = {
        {"iq error 512", "<iq type='error' id='5'><error>512</error></iq>", UnPackErrorCode, 0, 512},
        {"iq error without a code", "<iq type='error'/>", UnPackErrorCode, 0, -1},
        {"iq of another type", "<iq type='result'><error>512</error></iq>", UnPackErrorCode, 0, -1},
        {"Error is not error", "<iq type='Error'><error>512</error></iq>", UnPackErrorCode, 0, -1},
        {"code not a number", "<iq type='error'><error>oops</error></iq>", UnPackErrorCode, 0, 0},
        {"no iq", "<presence/>", UnPackErrorCode, 1, -1},
        {"stanza error 523", "<error>523</error>", UnPackStanzaError, 0, 523},
        {"no error element", "<presence/>", UnPackStanzaError, 0, -1},
        {"unparsed document", "", UnPackStanzaError, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto doc = Stanza(row.xml);
        // Stands for "not written", as no stanza in the table carries it. An error element without
        // digits does count as given and writes 0, as the "oops" row shows.
        int32_t code = -1;
        EXPECT_EQ(row.reader(*doc, code), row.result);
        EXPECT_EQ(code, row.code);
    }
}

// A message the server refused names the receiver and the code; anything
// else is no refusal.
TEST(ErrorReaders, MessageRefusalsGiveTheReceiverAndTheCode)
{
    // Only a message whose type is exactly "error" is read as a refusal. Receiver and code are
    // both optional: a missing one leaves an empty string or -1, and the read still succeeds.
    struct Row {
        const char* what;
        const char* xml;
        bool read;
        std::wstring to;
        int32_t code;
    } rows[] = {
        {"held messages full", "<message type='error' to='bob@x'><error>507</error></message>", true, L"bob@x", 507},
        {"too large, with an id", "<message type='error' id='4' to='bob@x'><error>413</error></message>", true,
         L"bob@x", 413},
        {"no code", "<message type='error' to='bob@x'/>", true, L"bob@x", -1},
        {"no receiver", "<message type='error'><error>413</error></message>", true, L"", 413},
        {"a chat message", "<message type='chat' to='bob@x'><error>413</error></message>", false, L"", -1},
        {"Error is not error", "<message type='Error' to='bob@x'/>", false, L"", -1},
        {"an iq refusal", "<iq type='error' to='bob@x'><error>413</error></iq>", false, L"", -1},
        {"unparsed document", "", false, L"", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto doc = Stanza(row.xml);
        // Nothing here presets the code, so the -1 in the rows is what a caller finds without any
        // preparation of its own.
        MessageErrorRecord record;
        EXPECT_EQ(UnPackMessageError(*doc, record), row.read);
        EXPECT_EQ(record.to, row.to);
        EXPECT_EQ(record.code, row.code);
    }
}

} // namespace
