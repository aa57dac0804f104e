/*
 * Turns stored history records into display records and checks the result: header fields,
 * formatted times, font and a list of body items. Record content is either built by the shared
 * helpers or written out as XML by hand, then passed through the parser under the settings the
 * test has made. Pictures take two steps. Parsing leaves the packed data in the item, and a
 * separate store step unpacks it into the picture folder, so tests look at the disk between or
 * after the two. Expected times rely on the time zone fixed while the scratch folder is made.
 */
#include "history/msg_parser.h"
#include "richedit/packed_picture.h"

#include "test_support.h"
#include "testsupport/blank_bmp.h"

#include <set>

using namespace historytest;
using testsupport::BlankBmp;

namespace {

class MsgParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to run before any time is formatted, since it also switches the process to UTC.
        m_root = MakeScratch();
        // Named here but not created, so a test can tell from its existence whether a picture has
        // been stored.
        m_pictures = m_root / "data" / "Picture";
        m_parser.SetFaceFolder(L"/app/face/");
        // The folders are given with a trailing slash because file names are appended directly, as
        // in "/app/face/" plus "3.gif".
        m_parser.SetPictureFolder(platform::UTF82W(m_pictures.string()) + L"/");
        m_parser.SetPictures(true);
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Leaves every record field but type and content at its default. The shared parser is used as
    // it stands, so a change of settings must come before the call.
    MsgRecord Parse(const std::wstring& type, const std::wstring& content)
    {
        his_feild_st record;
        record.type = type;
        record.content = content;
        return m_parser.ToRecord(record);
    }

    // Lists paths relative to the folder, subfolders included as entries of their own. The set
    // makes the result independent of directory order. A missing folder throws.
    std::set<std::string> FilesUnder(const fs::path& folder)
    {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            names.insert(fs::relative(entry.path(), folder).string());
        return names;
    }

    fs::path m_root;
    fs::path m_pictures;
    CHistoryMsgParser m_parser;
};

TEST_F(MsgParserTest, RecordFieldsAndTimesAreCopied)
{
    his_feild_st record;
    record.type = L"multi";
    record.id = 77;
    record.cid = 12;
    record.subject = L"周会";
    record.from = L"u1";
    record.to = L"u2;u3;";
    record.cr = L"u9";
    record.time = 1700000000;
    record.ct = 1600000000;
    record.content = TextBody(L"hi");
    const MsgRecord msg = m_parser.ToRecord(record);
    EXPECT_EQ(msg.id, 77);
    EXPECT_EQ(msg.cid, 12);
    EXPECT_EQ(msg.type, L"multi");
    EXPECT_EQ(msg.subject, L"周会");
    EXPECT_EQ(msg.from, L"u1");
    EXPECT_EQ(msg.to, L"u2;u3;");
    EXPECT_EQ(msg.cr, L"u9");
    // 1700000000 is 19675 whole days plus 80000 seconds, and 80000 seconds is 22:13:20. In another
    // time zone this text would differ.
    EXPECT_EQ(msg.time, L"2023-11-14 22:13:20");
    EXPECT_EQ(msg.ct, L"2020-09-13 12:26:40");
    ASSERT_EQ(msg.items.size(), 1u);
    EXPECT_EQ(msg.items[0].text, L"hi");

    // Zero is formatted as a real time, not taken as "no time".
    EXPECT_EQ(CHistoryMsgParser::FormatTime(0, L"%Y-%m-%d %H:%M:%S"), L"1970-01-01 00:00:00");
    // A time localtime cannot convert gives an empty text.
    EXPECT_EQ(CHistoryMsgParser::FormatTime(INT64_MAX, L"%Y"), L"");
}

TEST_F(MsgParserTest, PlainTextBodyKeepsTextAndFont)
{
    // Markup characters, quotes and a newline must survive being written to XML and read back. The
    // colour differs from the helper's default, so it proves the passed value arrives; the other
    // font values come from SampleFont.
    const MsgRecord msg = Parse(L"single", TextBody(L"a < b & \"c\"\nzwei", 0x00123456));
    ASSERT_EQ(msg.items.size(), 1u);
    EXPECT_EQ(msg.items[0].kind, L"0");
    EXPECT_EQ(msg.items[0].text, L"a < b & \"c\"\nzwei");
    EXPECT_EQ(msg.font.color, 0x00123456u);
    EXPECT_EQ(msg.font.height, -16);
    EXPECT_EQ(msg.font.width, 3);
    EXPECT_EQ(msg.font.escapement, 4);
    EXPECT_EQ(msg.font.orientation, 5);
    EXPECT_EQ(msg.font.weight, 700);
    EXPECT_EQ(msg.font.italic, 1);
    EXPECT_EQ(msg.font.underline, 0);
    EXPECT_EQ(msg.font.strikeout, 1);
    EXPECT_EQ(msg.font.charset, 134);
    EXPECT_EQ(msg.font.FaceName(), L"宋体");
}

TEST_F(MsgParserTest, BodyTypesSelectItemKinds)
{
    const std::wstring file = CChatMsgMgr().GetFileHistoryXml(L"/home/u/files/report.pdf");
    MsgRecord msg = Parse(L"single", file);
    ASSERT_EQ(msg.items.size(), 1u);
    EXPECT_EQ(msg.items[0].kind, L"4");
    EXPECT_EQ(msg.items[0].text, L"/home/u/files/report.pdf");

    // No type attribute reads as text; an unknown type is kept but hidden.
    msg = Parse(L"single", L"<historymessage><body color=\"255\" facename=\"x\">plain</body></historymessage>");
    ASSERT_EQ(msg.items.size(), 1u);
    EXPECT_EQ(msg.items[0].kind, L"0");
    EXPECT_EQ(msg.font.color, 255u);
    // An attribute the body lacks reads as zero.
    EXPECT_EQ(msg.font.weight, 0);
    msg = Parse(L"single", L"<historymessage type=\"VOICE_MSG\"><body>v</body></historymessage>");
    ASSERT_EQ(msg.items.size(), 1u);
    EXPECT_EQ(msg.items[0].kind, L"");

    // A group conversation record has no body items.
    const MsgRecord room = Parse(L"room", TextBody(L"x"));
    EXPECT_TRUE(room.items.empty());
    // The body names 宋体, yet the record shows another face: for this type the font is not taken
    // from the body.
    EXPECT_EQ(room.font.FaceName(), L"微软雅黑");
    EXPECT_TRUE(Parse(L"", TextBody(L"x")).items.empty());
}

TEST_F(MsgParserTest, LongFaceNameIsCut)
{
    // Written by hand so that the overlong name reaches the parser itself. Of its 40 characters 31
    // are kept.
    const std::wstring body = L"<historymessage type=\"TEXT_MSG\"><body facename=\"" + std::wstring(40, L'F') +
                              L"\">t</body></historymessage>";
    const MsgRecord msg = Parse(L"single", body);
    EXPECT_EQ(msg.font.FaceName(), std::wstring(31, L'F'));
}

// What the view makes of a packed picture item, off its thread: the stored
// file's path, or empty when nothing was stored.
std::wstring Store(const BodyItem& item)
{
    // A new share for each call, so one stored picture passes nothing to the next through it.
    richedit::MessageDiskShare share;
    const richedit::StoredPicture stored = richedit::StorePackedPicture({item.data, L"", item.text}, L"", share);
    return stored.outcome == richedit::StoredPicture::Stored ? stored.path : std::wstring();
}

TEST_F(MsgParserTest, RichBodyWithPicturesOnAndOff)
{
    const std::string bitmap = BlankBmp(4, 3, 'p');
    const std::wstring data = PackedPicture(m_root, {{"shot.bmp", bitmap}});
    // One object for each case, in the order of the items checked below. Even an object of unknown
    // type yields an item, so the indexes stay aligned.
    const std::wstring rich = RichText({
        {L"0", {}, L"hello "},
        {L"1", {{L"sysfaceindex", L"9003"}}, L""},
        {L"2", {{L"Data", L"x"}}, L""},
        {L"3", {{L"Data", data}}, L""},
        {L"6", {{L"Data", L""}}, L""},
        {L"9", {}, L"ignored"},
    });
    const std::wstring body = TextBody(rich);

    MsgRecord msg = Parse(L"multi", body);
    ASSERT_EQ(msg.items.size(), 6u);
    EXPECT_EQ(msg.items[0].kind, L"0");
    EXPECT_EQ(msg.items[0].text, L"hello ");
    EXPECT_EQ(msg.items[1].kind, L"1");
    // The face file number is the index minus 9000: 9003 gives 3.gif.
    EXPECT_EQ(msg.items[1].text, L"/app/face/3.gif");
    EXPECT_EQ(msg.items[2].kind, L"0");
    EXPECT_EQ(msg.items[2].text, L"[自定义表情]");
    // The picture is left packed: reading a page unpacks and writes nothing.
    EXPECT_EQ(msg.items[3].kind, L"3");
    EXPECT_EQ(msg.items[3].data, data);
    // Must come before Store, which creates the folder.
    EXPECT_FALSE(fs::exists(m_pictures));
    // The name is the digest of the unpacked bytes; the entry name "shot.bmp" plays no part.
    const std::wstring expected =
        platform::UTF82W(m_pictures.string()) + L"/" + GetMd5String(bitmap) + L".bmp";
    EXPECT_EQ(Store(msg.items[3]), expected);
    EXPECT_EQ(ReadBytes(platform::W2UTF8(expected)), bitmap);
    EXPECT_EQ(msg.items[4].kind, L"0");
    // A picture object with empty data turns into a text item, so there is nothing to store for
    // it.
    EXPECT_EQ(msg.items[4].text, L"[丢失图片]");
    EXPECT_EQ(msg.items[5].kind, L"0");
    EXPECT_EQ(msg.items[5].text, L"");
    EXPECT_EQ(msg.font.FaceName(), L"宋体");

    m_parser.SetPictures(false);
    // Clears what Store wrote above; otherwise the last check could not show that this second
    // parse writes nothing.
    fs::remove_all(m_pictures);
    msg = Parse(L"single", body);
    ASSERT_EQ(msg.items.size(), 6u);
    EXPECT_EQ(msg.items[1].text, L"[系统表情]");
    EXPECT_EQ(msg.items[1].kind, L"0");
    EXPECT_EQ(msg.items[3].text, L"[图片]");
    EXPECT_EQ(msg.items[3].kind, L"0");
    // With pictures off the empty data no longer matters: the text is the general placeholder, not
    // the one for a lost picture.
    EXPECT_EQ(msg.items[4].text, L"[图片]");
    EXPECT_FALSE(fs::exists(m_pictures)) << "pictures off writes nothing";
}

TEST_F(MsgParserTest, SamePictureIsStoredOnce)
{
    // Both archives hold these bytes under different names and extensions, so they share one
    // digest and one .bmp file.
    const std::string bytes = BlankBmp(4, 400, 'q');
    const std::wstring a = PackedPicture(m_root, {{"a.png", bytes}});
    const std::wstring b = PackedPicture(m_root, {{"other-name.jpg", bytes}});
    const MsgRecord msg = Parse(L"single", TextBody(RichText({{L"3", {{L"Data", a}}, L""}, {L"6", {{L"Data", b}}, L""}})));
    ASSERT_EQ(msg.items.size(), 2u);
    EXPECT_EQ(msg.items[1].kind, L"6");
    EXPECT_EQ(Store(msg.items[0]), Store(msg.items[1]));
    // Two failed stores would also compare equal as empty paths; the listing proves that one file
    // was really written.
    EXPECT_EQ(FilesUnder(m_pictures), std::set<std::string>{platform::W2UTF8(GetMd5String(bytes)) + ".bmp"});
}

TEST_F(MsgParserTest, HostilePictureDataStaysInsideThePictureFolder)
{
    const std::string bytes = BlankBmp(4, 2, 'e');
    struct Hostile {
        const char* label;
        std::wstring data;
        // Whether Store should return a path. Rows that do all hold the same bytes, so they all
        // end at one file name.
        bool stored;
    };
    const Hostile cases[] = {
        {"parent parts", PackedPicture(m_root, {{"../../escape.bmp", bytes}}), true},
        {"absolute name", PackedPicture(m_root, {{"/tmp/ovik-history-abs.bmp", bytes}}), true},
        {"directory first", PackedPicture(m_root, {{"sub/", ""}, {"sub/../../x.bmp", bytes}}), true},
        {"empty entry", PackedPicture(m_root, {{"empty.bmp", ""}}), false},
        {"not a zip", Base64EncodeString(std::string("just some bytes")), false},
        {"not base64", L"!!!!", false},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.label);
        const MsgRecord msg = Parse(L"single", TextBody(RichText({{L"3", {{L"Data", c.data}}, L""}})));
        ASSERT_EQ(msg.items.size(), 1u);
        // Data that cannot be unpacked still parses as a picture, because decoding is left to
        // Store.
        EXPECT_EQ(msg.items[0].kind, L"3");
        EXPECT_EQ(Store(msg.items[0]),
                  c.stored ? platform::UTF82W(m_pictures.string()) + L"/" + GetMd5String(bytes) + L".bmp" : L"");
    }
    EXPECT_FALSE(fs::exists("/tmp/ovik-history-abs.bmp"));
    // Joined to the picture folder data/Picture, "../../escape.bmp" would land here; one level
    // less would land in data.
    EXPECT_FALSE(fs::exists(m_root / "escape.bmp"));
    EXPECT_FALSE(fs::exists(m_root / "data" / "escape.bmp"));
    // Only the one picture, under its digest: no archive, no passing file.
    EXPECT_EQ(FilesUnder(m_root / "data"),
              (std::set<std::string>{"Picture", "Picture/" + platform::W2UTF8(GetMd5String(bytes)) + ".bmp"}));

    // A face number goes into the name as a number only.
    const MsgRecord face =
        Parse(L"single", TextBody(RichText({{L"1", {{L"sysfaceindex", L"../../etc/passwd"}}, L""}})));
    ASSERT_EQ(face.items.size(), 1u);
    // Text that is no number counts as 0, and 0 minus 9000 gives -9000, so nothing of the
    // attribute's text reaches the path.
    EXPECT_EQ(face.items[0].text, L"/app/face/-9000.gif");
}

TEST_F(MsgParserTest, UnparsableBodies)
{
    // Not XML at all, a wrong root, and a body without its element.
    for (const std::wstring& content : {std::wstring(L"<historymessage><body>"), std::wstring(L"<other><body>x</body></other>"),
                                       std::wstring(L"<historymessage type=\"TEXT_MSG\"/>"), std::wstring()}) {
        const MsgRecord msg = Parse(L"single", content);
        ASSERT_EQ(msg.items.size(), 1u);
        EXPECT_EQ(msg.items[0].kind, L"0");
        EXPECT_EQ(msg.items[0].text, L"\r\n不能解析的消息\r\n");
    }
    // A rich body whose inner document is broken.
    MsgRecord msg = Parse(L"single", TextBody(L"<OvikRichEditFormat><Object type=\"0\">x</Obj"));
    ASSERT_EQ(msg.items.size(), 1u);
    EXPECT_EQ(msg.items[0].text, L"\r\n不能解析的消息\r\n");

    // A plain message that only mentions the format's name is shown as typed.
    msg = Parse(L"single", TextBody(L"what is OvikRichEditFormat?"));
    ASSERT_EQ(msg.items.size(), 1u);
    EXPECT_EQ(msg.items[0].kind, L"0");
    EXPECT_EQ(msg.items[0].text, L"what is OvikRichEditFormat?");
}

TEST_F(MsgParserTest, SystemBodies)
{
    MsgRecord msg = Parse(L"system", L"<historymessage><body>服务器将于今晚维护</body></historymessage>");
    ASSERT_EQ(msg.items.size(), 1u);
    EXPECT_EQ(msg.items[0].text, L"服务器将于今晚维护");
    EXPECT_EQ(msg.font.FaceName(), L"微软雅黑");
    EXPECT_EQ(msg.font.height, 0);

    // Unlike a chat body, a system notice that is not XML is shown as it came, without the
    // placeholder.
    msg = Parse(L"system", L"raw notice <b");
    ASSERT_EQ(msg.items.size(), 1u);
    EXPECT_EQ(msg.items[0].kind, L"0");
    EXPECT_EQ(msg.items[0].text, L"raw notice <b");
}

} // namespace

// With a limit, a text run keeps its first characters (whole characters,
// whatever their size in UTF-8) and counts the rest, in chats and system
// notices; the export's parser, without one, keeps every character. A
// received file's path is never cut.
TEST_F(MsgParserTest, TextLimitKeepsTheFirstCharactersAndCountsTheRest)
{
    struct Case {
        const char* what;
        std::wstring content;
        // Zero means no limit.
        size_t limit;
        std::wstring kept;
        // Characters cut off, so kept plus left out is the full length: the rich run has 21, of
        // which 5 stay and 16 are counted.
        size_t leftOut;
    };
    const std::wstring latin(70000, L'a');
    // Eleven characters: a limit of 4 leaves out 7. Each takes three bytes in UTF-8, so a limit
    // counted in bytes would cut inside the second one.
    const std::wstring cjk = std::wstring(10, L'字') + L"尾";
    const std::wstring path = L"/home/u/files/" + std::wstring(40, L'p');
    const Case cases[] = {
        {"plain text over the limit", TextBody(latin), 65536, std::wstring(65536, L'a'), 70000 - 65536},
        {"plain text at the limit", TextBody(std::wstring(8, L'b')), 8, std::wstring(8, L'b'), 0},
        {"no limit", TextBody(latin), 0, latin, 0},
        {"CJK cut at a character", TextBody(cjk), 4, L"字字字字", 7},
        {"a rich run", TextBody(RichText({{L"0", {}, L"x" + std::wstring(20, L'中')}})), 5, L"x中中中中", 16},
        {"a received file", CChatMsgMgr().GetFileHistoryXml(path), 4, path, 0},
        {"a system notice", L"system:" + TextBody(std::wstring(9, L'公')), 3, L"公公公", 6},
        {"an unreadable system notice", L"system:" + std::wstring(10, L'<'), 4, L"<<<<", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The parser is shared by all rows, so each sets its own limit before parsing, even when
        // it is zero.
        m_parser.SetTextLimit(c.limit);
        // The prefix is a marker of this table only. It selects the record type, and its 7
        // characters are removed before parsing so they do not count towards the limit.
        const bool system = c.content.rfind(L"system:", 0) == 0;
        const MsgRecord msg = Parse(system ? L"system" : L"single", system ? c.content.substr(7) : c.content);
        ASSERT_EQ(msg.items.size(), 1u);
        EXPECT_EQ(msg.items[0].text, c.kept);
        EXPECT_EQ(msg.items[0].leftOut, c.leftOut);
    }
}
