// The message format without a screen: writer, parser, both readers, the
// file helpers and what peers may send.
#include "richedit/format_files.h"
#include "richedit/rich_format.h"

#include "history/msg_parser.h"

#include "common/codec.h"
#include "common/history_body.h"
#include "common/xml_document.h"
#include "platform/picture_header.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/zip.h"
#include "testsupport/blank_bmp.h"
#include "testsupport/fixtures.h"
#include "testsupport/settings_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>

using namespace richedit;
using testsupport::BlankBmp;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

std::wstring W(const std::string& s) { return platform::UTF82W(s); }

// Does the second half of receiving a picture. Reading a body yields a step that still holds the
// packed archive, and the file appears on disk only through this call. The share is new on every
// call, so what one call counts against it does not carry over to the next.
StoredPicture Store(const InsertStep& step)
{
    MessageDiskShare share;
    return StorePackedPicture(step.packed, L"", share);
}

// Base64 of an archive holding `bytes` under `entry`.
std::wstring ZipBase64(const std::string& entry, const std::string& bytes)
{
    // The archive needs a real file because WriteZip writes to a path. The return expression reads
    // and encodes that file before dir goes out of scope, so the caller gets a string that depends
    // on nothing on disk.
    TempDir dir;
    const fs::path archive = dir.path() / "a.zip";
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // helper returns a string.
    EXPECT_TRUE(platform::WriteZip(archive.string(), {{entry, bytes}}));
    return Base64EncodeString(ReadFile(archive));
}

// Reduces steps to their kinds, so a whole reading can be compared with an expected sequence in
// one check that covers both order and count.
std::vector<InsertStep::Kind> Kinds(const std::vector<InsertStep>& steps)
{
    std::vector<InsertStep::Kind> kinds;
    for (const InsertStep& step : steps)
        kinds.push_back(step.kind);
    return kinds;
}

// Gives each test a scratch folder of its own with an empty picture folder and an empty
// received-files folder below it. Tests that count or list files rely on starting from these two
// empty folders.
class FormatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trailing slash is part of the value: the tests join folder and name by plain
        // concatenation, and the same strings are handed to the writer and the readers.
        m_pictures = m_dir.str() + "Picture/";
        m_received = m_dir.str() + "MyIMFiles/";
        fs::create_directories(m_pictures);
        fs::create_directories(m_received);
        // This folder is never created here. The face tests compare the path built from it, such
        // as /app/face/1.gif, and do not open the file.
        m_folders.faceFolder = L"/app/face/";
        m_folders.pictureFolder = W(m_pictures);
        m_folders.receivedFolder = W(m_received);
    }

    // Puts a file into the picture folder and returns its wide path, ready for a PictureInfo. The
    // bytes need not form a real picture when a test only packs and reads them, as with
    // "BM-photo".
    std::wstring Picture(const std::string& name, const std::string& bytes)
    {
        WriteFile(m_pictures + name, bytes);
        return W(m_pictures + name);
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    TempDir m_dir;
    std::string m_pictures;
    std::string m_received;
    ReaderFolders m_folders;
};

} // namespace

// Both folders are empty strings and the limit is 0, which is enough here because texts and system
// faces pack no file. The face's path "/f/3.gif" does not reach the output; its number 9003 is
// what is written.
TEST(RichFormatText, WritesTheDocumentByteForByte)
{
    const WriteResult result =
        WriteRichContent({ContentPiece::Text(L"Hello "), ContentPiece::Object(PictureInfo(L"/f/3.gif", 9003, 1, L"")),
                          ContentPiece::Text(L" bye")},
                         L"", L"", 0);
    ASSERT_EQ(result.status, WriteStatus::Body);
    EXPECT_EQ(result.text, L"<OvikRichEditFormat><Object type=\"0\">Hello </Object><Object type=\"1\" "
                           L"sysfaceindex=\"9003\"/><Object type=\"0\"> bye</Object></OvikRichEditFormat>");
}

// The check is on the exact text at both ends, with no trimming and no XML reading. That is why
// <OvikRichEditFormat/> is refused although XML treats it like the empty root that is accepted.
TEST(RichFormatText, DetectsTheFormatOnlyAtBothEnds)
{
    struct Row {
        const wchar_t* text;
        bool rich;
        const char* why;
    } rows[] = {
        {L"<OvikRichEditFormat><Object type=\"0\">a</Object></OvikRichEditFormat>", true, "whole document"},
        {L"<OvikRichEditFormat></OvikRichEditFormat>", true, "empty root"},
        {L" <OvikRichEditFormat></OvikRichEditFormat>", false, "leading blank"},
        {L"<OvikRichEditFormat></OvikRichEditFormat>\r\n", false, "trailing line break"},
        {L"<OvikRichEditFormat/>", false, "empty element form"},
        {L"hello OvikRichEditFormat", false, "plain text naming the format"},
        {L"", false, "empty"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsRichEditFormat(row.text), row.rich) << row.why;
}

// Line breaks of the format ("\r\n", or a lone "\r") become the view's "\n";
// everything between them is kept as it is.
TEST(RichFormatText, LineBreaksReadBackAsTheViewsOwn)
{
    // A "\r" takes a directly following "\n" with it, and a "\n" without one stays. So "\r\r\n"
    // gives two breaks, the lone "\r" and then the pair, and "\r\n\n" gives two as well. The last
    // row states its lengths, 6 and 5, because a plain literal would end at the embedded zero.
    struct Row {
        std::wstring text;
        std::wstring read;
    } rows[] = {
        {L"", L""},
        {L"one line", L"one line"},
        {L"a\r\nb", L"a\nb"},
        {L"a\rb", L"a\nb"},
        {L"a\nb", L"a\nb"},
        {L"\r\n\r\n", L"\n\n"},
        {L"\r\r\n", L"\n\n"},
        {L"\r\n\n", L"\n\n"},
        {L"end\r", L"end\n"},
        {L"\r", L"\n"},
        {std::wstring(L"x\0y\r\nz", 6), std::wstring(L"x\0y\nz", 5)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FromFormatLineBreaks(row.text), row.read) << platform::W2UTF8(row.text);
    // A single pair in the middle of two runs of 1048576 characters: 2097154 characters go in and
    // 2097153 come out, with nothing else moved or lost.
    const std::wstring large = std::wstring(1 << 20, L'w') + L"\r\n" + std::wstring(1 << 20, L'v');
    EXPECT_EQ(FromFormatLineBreaks(large), std::wstring(1 << 20, L'w') + L"\n" + std::wstring(1 << 20, L'v'));
}

// What a conversation view shows of one body: its texts together within
// the bound, cut where it falls and followed by the notice counting every
// character left out; the steps after the cut go, a file written only to
// show one removed.
TEST_F(FormatTest, ABodysTextsAreShownWithinTheBound)
{
    // The kind is left at its default, which the check further down expects to be Text.
    const auto text = [](std::wstring t) {
        InsertStep step;
        step.text = std::move(t);
        return step;
    };
    // A step may carry its text as UTF-8 instead of wide characters. Bounding has to convert what
    // is shown and empty this field, which the loop below checks for every step that remains.
    const auto utf8 = [](std::string t) {
        InsertStep step;
        step.textUtf8 = std::move(t);
        return step;
    };
    const auto face = [] {
        InsertStep step;
        step.kind = InsertStep::SystemFace;
        return step;
    };
    const std::wstring notice = L"\n……（此条消息过长，以下 ";
    // The history pane shows each of these texts whole: the notice names it.
    const std::wstring end = L" 个字未显示，点击“消息记录”可查看全文）";
    const std::wstring exportEnd = L" 个字未显示，导出聊天记录可得全文）";
    // Exactly as long as a text the history pane shows whole. One character more changes which
    // ending the notice gets.
    const std::wstring paneBound(history_body::kShownChars, L'x');
    // All cases use a bound of 6. "abcdefghij" shows 6 characters and counts 4. In the first UTF-8
    // case the bound counts the line break as two characters, so 字, b, the pair, c and d make 6
    // and appear as 5 once the pair is "\n"; e, f, g, the emoji and h are the 5 left out. With
    // "abc", face, "defgh", face, "ijk" the cut falls after "def", leaving out gh and ijk, again
    // 5.
    const struct {
        const char* name;
        std::vector<InsertStep> steps;
        std::vector<std::wstring> shown; // the text steps as shown; L"<face>" for the face
    } cases[] = {
        {"within the bound: as given", {text(L"abcd"), face(), text(L"ef")}, {L"abcd", L"<face>", L"ef"}},
        {"one text over it", {text(L"abcdefghij")}, {L"abcdef" + notice + L"4" + end}},
        {"UTF-8 over it, its line breaks as the view's, the rest counted",
         {utf8("\xe5\xad\x97" "b\r\ncdefg\xf0\x9f\x98\x80" "h")}, {L"字b\ncd" + notice + L"5" + end}},
        {"the second text crosses it: later steps go, their text counted",
         {text(L"abc"), face(), text(L"defgh"), face(), text(L"ijk")},
         {L"abc", L"<face>", L"def" + notice + L"5" + end}},
        {"exactly the bound: whole", {text(L"abc"), text(L"def")}, {L"abc", L"def"}},
        {"a text the pane shows whole at its bound: the notice names the pane",
         {text(paneBound)}, {L"xxxxxx" + notice + std::to_wstring(paneBound.size() - 6) + end}},
        {"a text past the pane's bound, after the cut: the notice names the export",
         {text(L"abcdefg"), face(), text(paneBound + L"y")},
         {L"abcdef" + notice + std::to_wstring(1 + paneBound.size() + 1) + exportEnd}},
        {"UTF-8 past the pane's bound: the export",
         {utf8(std::string(history_body::kShownChars, 'z') + "\xe5\xad\x97")},
         {L"zzzzzz" + notice + std::to_wstring(history_body::kShownChars - 6 + 1) + exportEnd}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because BoundShownText edits the steps in place and the cases are const.
        std::vector<InsertStep> steps = c.steps;
        BoundShownText(steps, 6);
        std::vector<std::wstring> shown;
        for (const InsertStep& step : steps) {
            EXPECT_TRUE(step.textUtf8.empty());
            // Faces carry no text of their own, so a marker stands in for them. This way the
            // comparison also shows whether a face before the cut stayed and one after it went.
            shown.push_back(step.kind == InsertStep::Text ? step.text : L"<face>");
        }
        EXPECT_EQ(shown, c.shown);
    }

    // A picture after the cut is not shown: the file written only to show
    // it goes.
    const std::string written = m_dir.str() + "shown-only.bmp";
    // The file has to exist beforehand, or the last check of this test would pass without anything
    // having been removed.
    WriteFile(written, "BM");
    InsertStep picture;
    picture.kind = InsertStep::StaticPicture;
    picture.path = platform::UTF82W(written);
    // Marks the file as written just for showing. Dropping the step then has to delete the file
    // too, as no later step would be left to do it.
    picture.removeFileAfter = true;
    // The text has 8 characters against a bound of 6, so the cut falls inside the first step and
    // the picture lies behind it.
    std::vector<InsertStep> steps{text(L"abcdefgh"), picture};
    BoundShownText(steps, 6);
    EXPECT_EQ(steps.size(), 1u);
    EXPECT_FALSE(fs::exists(written));
}

// Each row is written once and the same text is given to both readers, because they answer
// differently. For the row with every type, the message reader gives three packed pictures and a
// text and reports the offline file separately. The history reader gives a placeholder text for
// that file and shows the folder picture from disk.
TEST_F(FormatTest, BodiesWrittenReadBackInBothReaders)
{
    const std::wstring gif = Picture("anim.gif", "GIF89a-picture-bytes");
    const std::wstring photo = Picture("photo.bmp", "BM-photo");
    // Lies in the picture folder under the name its record carries. The history reader therefore
    // finds it there and gives a StaticPicture, while the message reader gives a PackedPicture for
    // the same object.
    const std::wstring pasted = Picture("20260102030405.bmp", "BM-pasted");
    // Written to the scratch root and not to the received folder, so the copy stored later is a
    // different file from the one sent.
    WriteFile(m_dir.str() + "doc.txt", "offline file");
    const std::wstring doc = W(m_dir.str() + "doc.txt");

    // The texts are compared with the history reader's steps alone; the two kind lists exist
    // because the readers differ on offline files and folder pictures.
    struct Row {
        const char* why;
        std::vector<ContentPiece> content;
        // The text pieces and object kinds a reader gives back, in order.
        std::vector<std::wstring> texts;
        std::vector<InsertStep::Kind> messageKinds;
        std::vector<InsertStep::Kind> historyKinds;
    };
    // The path "x" plays no part in the result. The readers build the path from the number, 9001
    // giving 1.gif in the face folder.
    const PictureInfo face(L"x", 9001, kSystemFace, L"");
    const std::vector<Row> rows = {
        {"plain text", {ContentPiece::Text(L"just text\nline two")}, {L"just text\nline two"}, {InsertStep::Text}, {InsertStep::Text}},
        {"text, face, text",
         {ContentPiece::Text(L"a"), ContentPiece::Object(face), ContentPiece::Text(L"b")},
         {L"a", L"b"},
         {InsertStep::Text, InsertStep::SystemFace, InsertStep::Text},
         {InsertStep::Text, InsertStep::SystemFace, InsertStep::Text}},
        {"adjacent objects give no empty text",
         {ContentPiece::Object(face), ContentPiece::Object(face)},
         {},
         {InsertStep::SystemFace, InsertStep::SystemFace},
         {InsertStep::SystemFace, InsertStep::SystemFace}},
        {"trailing text and a leading blank",
         {ContentPiece::Text(L" lead"), ContentPiece::Object(face), ContentPiece::Text(L"tail ")},
         {L" lead", L"tail "},
         {InsertStep::Text, InsertStep::SystemFace, InsertStep::Text},
         {InsertStep::Text, InsertStep::SystemFace, InsertStep::Text}},
        {"every type",
         {ContentPiece::Object(PictureInfo(gif, 0, kCustomFace, L"")), ContentPiece::Object(PictureInfo(photo, 0, kPictureFile, L"")),
          ContentPiece::Object(PictureInfo(doc, 0, kOfflineFile, L"doc.txt")),
          ContentPiece::Object(PictureInfo(pasted, 0, kFolderPicture, L"20260102030405.bmp")), ContentPiece::Text(L"end")},
         {L"[离线文件]", L"end"},
         {InsertStep::PackedPicture, InsertStep::PackedPicture, InsertStep::PackedPicture, InsertStep::Text},
         {InsertStep::PackedPicture, InsertStep::PackedPicture, InsertStep::Text, InsertStep::StaticPicture,
          InsertStep::Text}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const WriteResult written = WriteRichContent(row.content, W(m_pictures), W(m_received), 0);
        ASSERT_EQ(written.status, WriteStatus::Body);
        // Declared inside the loop so that a file reported for one row cannot be taken for the
        // next row's. It stays empty for rows without an offline file.
        std::optional<ReceivedFile> received;
        const std::vector<InsertStep> message = ReadMessageBody(written.text, m_folders, &received);
        const std::vector<InsertStep> history = ReadHistoryBody(written.text, m_folders);
        EXPECT_EQ(Kinds(message), row.messageKinds);
        EXPECT_EQ(Kinds(history), row.historyKinds);
        std::vector<std::wstring> texts;
        for (const InsertStep& step : history)
            if (step.kind == InsertStep::Text)
                texts.push_back(step.text);
        EXPECT_EQ(texts, row.texts);
        for (const InsertStep& step : message) {
            if (step.kind == InsertStep::SystemFace) {
                EXPECT_EQ(step.path, L"/app/face/1.gif");
                EXPECT_EQ(step.faceNumber, 9001);
            }
        }
        // Steps marked this way leave the deletion to whoever shows them, so the test does it in
        // place of a view.
        for (const InsertStep& step : history)
            if (step.removeFileAfter)
                fs::remove(platform::W2UTF8(step.path));
        // Reading has merely reported the file. StoreReceivedFile writes it and fills savedPath,
        // which is why the contents are checked after that call.
        if (received) {
            EXPECT_EQ(received->name, L"doc.txt");
            StoreReceivedFile(*received);
            EXPECT_EQ(ReadFile(platform::W2UTF8(received->savedPath)), "offline file");
        }
    }
    // No archive is left behind in either zip folder.
    for (const auto& entry : fs::directory_iterator(m_pictures))
        EXPECT_NE(entry.path().extension(), ".zip") << entry.path();
    for (const auto& entry : fs::directory_iterator(m_received))
        EXPECT_NE(entry.path().extension(), ".zip") << entry.path();
}

// A picture of kind kPictureFile is stored under the MD5 of its bytes, not under the name in its
// record: photo.bmp comes back as the digest followed by .bmp.
TEST_F(FormatTest, ReceivedPicturesAreStoredUnderTheirDigest)
{
    const std::string bytes = BlankBmp(4, 5, 'b');
    const std::wstring photo = Picture("photo.bmp", bytes);
    const WriteResult written =
        WriteRichContent({ContentPiece::Object(PictureInfo(photo, 0, kPictureFile, L"photo.bmp"))}, W(m_pictures), L"", 0);
    const std::vector<InsertStep> steps = ReadMessageBody(written.text, m_folders);
    // Asserted, not expected, because the next lines index the first step and follow its record.
    ASSERT_EQ(steps.size(), 1u);
    ASSERT_EQ(steps[0].kind, InsertStep::PackedPicture);
    ASSERT_TRUE(steps[0].record);
    EXPECT_EQ(steps[0].record->kind, kPictureFile);
    const StoredPicture stored = Store(steps[0]);
    EXPECT_EQ(stored.outcome, StoredPicture::Stored);
    EXPECT_EQ(stored.path, W(m_pictures) + GetMd5String(bytes) + L".bmp");
    EXPECT_EQ(ReadFile(platform::W2UTF8(stored.path)), bytes);
}

// Takes a body from the writer through the history manager's own parser, which gives items with
// the object type as a string instead of steps. Both sides have to agree on the format for the
// four pieces to return as four items in the same order.
TEST_F(FormatTest, WriterBodiesReadBackInTheHistoryManager)
{
    const std::string bytes = BlankBmp(4, 6, 'h');
    const std::wstring photo = Picture("photo.bmp", bytes);
    const WriteResult written = WriteRichContent(
        {ContentPiece::Text(L"see "), ContentPiece::Object(PictureInfo(photo, 0, kPictureFile, L"")),
         ContentPiece::Object(PictureInfo(L"", 9002, kSystemFace, L"")), ContentPiece::Text(L"<&>")},
        W(m_pictures), L"", 0);
    ASSERT_EQ(written.status, WriteStatus::Body);

    CHistoryMsgParser parser;
    parser.SetPictures(true);
    parser.SetFaceFolder(L"/app/face/");
    parser.SetPictureFolder(W(m_dir.str() + "history/"));
    MsgRecord record;
    record.type = L"single";
    // Escaping makes the whole document the text of the body element. Without it the objects would
    // be read as elements of the outer message.
    const std::wstring content =
        L"<historymessage type=\"TEXT_MSG\"><body>" + XmlEscape(written.text) + L"</body></historymessage>";
    parser.ParseBody(record, content);
    ASSERT_EQ(record.items.size(), 4u);
    EXPECT_EQ(record.items[0].kind, L"0");
    EXPECT_EQ(record.items[0].text, L"see ");
    EXPECT_EQ(record.items[1].kind, L"3");
    MessageDiskShare share;
    // The parser hands on the packed data, so the picture has to be stored before its bytes can be
    // compared with the original.
    const StoredPicture stored =
        StorePackedPicture({record.items[1].data, L"", record.items[1].text}, L"", share);
    EXPECT_EQ(ReadFile(platform::W2UTF8(stored.path)), bytes);
    EXPECT_EQ(record.items[2].kind, L"1");
    // The face number 9002 leads to 2.gif in the face folder given to the parser, the same rule
    // the other readers follow.
    EXPECT_EQ(record.items[2].text, L"/app/face/2.gif");
    // These characters were escaped twice, once by the writer and once for the outer message, and
    // have to be undone exactly twice.
    EXPECT_EQ(record.items[3].text, L"<&>");
}

// The limit is in MiB and inclusive: with limit 1, a file of 1048576 bytes passes and one of
// 1048577 is refused. Limit 0 switches the check off.
TEST_F(FormatTest, SizeLimitOfPictures)
{
    const std::wstring exact = Picture("exact.bmp", std::string(1048576, 'x'));
    const std::wstring over = Picture("over.bmp", std::string(1048577, 'x'));
    struct Row {
        const char* why;
        std::wstring path;
        int limit;
        WriteStatus status;
    } rows[] = {
        {"exactly the limit passes", exact, 1, WriteStatus::Body},
        {"one byte more is refused", over, 1, WriteStatus::TooLarge},
        {"limit 0 sends any size", over, 0, WriteStatus::Body},
        {"unreadable size counts as too large", W(m_pictures + "missing.bmp"), 5, WriteStatus::TooLarge},
    };
    for (const Row& row : rows) {
        // The limit has to hold for both kinds, a picture chosen as a file and one from the
        // picture folder, so every row runs once for each.
        for (int kind : {kPictureFile, kFolderPicture}) {
            SCOPED_TRACE(std::string(row.why) + " kind " + std::to_string(kind));
            // The part after the last slash, given as the name of the record.
            const std::wstring name = row.path.substr(row.path.rfind(L'/') + 1);
            const WriteResult result = WriteRichContent(
                {ContentPiece::Text(L"a"), ContentPiece::Object(PictureInfo(row.path, 0, kind, name))}, W(m_pictures), L"",
                row.limit);
            EXPECT_EQ(result.status, row.status);
            // On refusal the text is the message for the user, not a body. The leading "a" is not
            // sent without its picture, and a caller has to look at the status before using the
            // text.
            if (row.status == WriteStatus::TooLarge) {
                EXPECT_EQ(result.text, SizeLimitMessage(row.limit));
            }
        }
    }
    EXPECT_EQ(SizeLimitMessage(5), L" 发送消息中包含的图片大小超过5M, 请重新选择一个。");
}

// Each row breaks the packing at a different point: a source that is missing, or an archive that
// cannot be created because its folder does not exist. In every case the whole body is given up
// instead of going out with an object that has no data.
TEST_F(FormatTest, PackingFailureIsReportedNotSentEmpty)
{
    const std::wstring photo = Picture("photo.bmp", "BM");
    struct Row {
        const char* why;
        PictureInfo record;
        // Passed as both the picture and the received folder, so a row need not care which of the
        // two its kind packs into.
        std::wstring zipFolder;
    } rows[] = {
        {"offline file that is gone", PictureInfo(W(m_dir.str() + "gone.txt"), 0, kOfflineFile, L"gone.txt"), W(m_received)},
        {"picture whose archive cannot be written", PictureInfo(photo, 0, kPictureFile, L""), W(m_dir.str() + "no/such/")},
        {"custom face that is gone", PictureInfo(W(m_dir.str() + "gone.gif"), 0, kCustomFace, L""), W(m_pictures)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const WriteResult result =
            WriteRichContent({ContentPiece::Object(row.record)}, row.zipFolder, row.zipFolder, 0);
        EXPECT_EQ(result.status, WriteStatus::Failed);
        EXPECT_EQ(result.text, kPackFailedMessage);
    }
    // The separate way of sending one offline file has to report the same failure, as it does not
    // go through WriteRichContent here.
    std::wstring name;
    EXPECT_EQ(WriteOfflineFileObject(W(m_dir.str() + "gone.txt"), W(m_received), name).status, WriteStatus::Failed);
}

TEST_F(FormatTest, EmptyAndRecordlessContentSendsNothing)
{
    // No pieces gives Empty and not a body with an empty root, so a caller can tell that there is
    // nothing to send.
    EXPECT_EQ(WriteRichContent({}, L"", L"", 0).status, WriteStatus::Empty);
    // An object without a record writes nothing, so content made up of one alone counts as empty
    // too.
    EXPECT_EQ(WriteRichContent({ContentPiece::Object(std::nullopt)}, L"", L"", 0).status, WriteStatus::Empty);
    // A recordless picture between texts leaves the texts in their places.
    const WriteResult result = WriteRichContent(
        {ContentPiece::Text(L"a"), ContentPiece::Object(std::nullopt), ContentPiece::Text(L"b")}, L"", L"", 0);
    EXPECT_EQ(result.text, L"<OvikRichEditFormat><Object type=\"0\">a</Object><Object type=\"0\">b</Object>"
                           L"</OvikRichEditFormat>");
}

// The same body is read and stored three times. The first copy keeps the name, and later ones get
// a number before the extension: report.txt, report(1).txt, report(2).txt.
TEST_F(FormatTest, OfflineFileObjectAndUniqueNames)
{
    WriteFile(m_dir.str() + "report.txt", "contents");
    std::wstring name;
    // The name is an output: it comes back as the last part of the path, here report.txt.
    const WriteResult result = WriteOfflineFileObject(W(m_dir.str() + "report.txt"), W(m_received), name);
    ASSERT_EQ(result.status, WriteStatus::Body);
    EXPECT_EQ(name, L"report.txt");
    for (const char* expected : {"report.txt", "report(1).txt", "report(2).txt"}) {
        // A new value in each round, so the path checked belongs to this reading and no
        // reservation from the previous round is still held.
        std::optional<ReceivedFile> file;
        ReadMessageBody(result.text, m_folders, &file);
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->savedPath.empty()) << "stored while read";
        StoreReceivedFile(*file);
        EXPECT_EQ(file->savedPath, W(m_received + expected));
        EXPECT_EQ(ReadFile(m_received + expected), "contents");
    }
    std::wstring noExtension = W(m_received + "README");
    // The file has to exist first, because a name is changed only when it is taken.
    WriteFile(m_received + "README", "x");
    // Works on its argument in place. With no extension to step in front of, the number goes at
    // the end.
    MakeUniqueFileName(noExtension);
    EXPECT_EQ(noExtension, W(m_received + "README(1)"));
}

TEST_F(FormatTest, OnlyTheReportedFileIsKeptAndItsPathIsReservedUntilStored)
{
    // Many offline files in one body: reading stores and unpacks none, and
    // only the last (the one reported) is kept to be stored.
    std::wstring body = L"<OvikRichEditFormat>";
    // Twenty objects named f0.txt to f19.txt, each with contents of its own ("file 0" to "file
    // 19"), so the name and the contents both show which one was kept.
    for (int n = 0; n < 20; ++n)
        body += L"<Object type=\"4\" Data=\"" + ZipBase64("x", "file " + std::to_string(n)) + L"\" FileName=\"f" +
                std::to_wstring(n) + L".txt\"/>";
    body += L"</OvikRichEditFormat>";
    // The counter keeps running for the thread, so the value from before the reading is kept and
    // compared instead of expecting zero.
    const int64_t unpacked = ArchivesUnpackedOnThisThread();
    std::optional<ReceivedFile> first;
    ReadMessageBody(body, m_folders, &first);
    EXPECT_EQ(ArchivesUnpackedOnThisThread(), unpacked);
    // The target holds the reserved path. It has to be there for a file that can still be stored.
    ASSERT_TRUE(first && first->target);
    EXPECT_EQ(first->name, L"f19.txt");
    EXPECT_EQ(first->target->Path(), W(m_received + "f19.txt"));
    // A reservation is kept without a file on disk, so reading alone leaves the folder empty.
    EXPECT_TRUE(fs::is_empty(m_received));

    // The same body read again before the first is stored gets another path.
    std::optional<ReceivedFile> second;
    // f19.txt does not exist yet but is reserved by the first reading, so this one has to move on
    // to f19(1).txt. Looking at the disk alone would give both the same path.
    ReadMessageBody(body, m_folders, &second);
    ASSERT_TRUE(second && second->target);
    EXPECT_EQ(second->target->Path(), W(m_received + "f19(1).txt"));
    // Stored in the opposite order to the readings, to show that each file goes to the path it
    // reserved and not to the next free one.
    StoreReceivedFile(*second);
    StoreReceivedFile(*first);
    // Storing ends the reservation; from then on the file itself keeps the name taken.
    EXPECT_EQ(first->target, nullptr);
    EXPECT_EQ(ReadFile(m_received + "f19.txt"), "file 19");
    EXPECT_EQ(ReadFile(m_received + "f19(1).txt"), "file 19");
    // Two files in all: the other nineteen of the body were never written, and no temporary file
    // remains.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_received))
        ++files;
    EXPECT_EQ(files, 2u);

    // A reservation given up without a file frees its name again.
    std::optional<ReceivedFile> dropped;
    ReadMessageBody(body, m_folders, &dropped);
    ASSERT_TRUE(dropped && dropped->target);
    EXPECT_EQ(dropped->target->Path(), W(m_received + "f19(2).txt"));
    // Destroying the value destroys its reservation, with no call needed to give it up.
    dropped.reset();
    std::optional<ReceivedFile> again;
    ReadMessageBody(body, m_folders, &again);
    ASSERT_TRUE(again && again->target);
    // The number 2 comes round again. Had the dropped reservation stayed in force, this would be
    // f19(3).txt.
    EXPECT_EQ(again->target->Path(), W(m_received + "f19(2).txt"));
}

// A time in whole seconds would give two quick calls the same path, and one file would overwrite
// the other. A counter after the time keeps them apart.
TEST(RichFormatFiles, NamesMadeInOneSecondDiffer)
{
    const std::wstring first = MakeTempZipPath(L"/f/");
    const std::wstring second = MakeTempZipPath(L"/f/");
    EXPECT_NE(first, second);
    EXPECT_EQ(first.substr(0, 3), L"/f/");
    EXPECT_EQ(first.substr(first.size() - 4), L".zip");
    // 14 digits of zero-padded time before the counter.
    EXPECT_EQ(first.find_first_not_of(L"0123456789", 3), first.size() - 4);
    // The shortest possible path has 22 characters: the folder's 3, 14 digits of time, at least
    // one digit of the counter and the 4 of ".zip".
    EXPECT_GE(first.size(), 3u + 14u + 1u + 4u);
    EXPECT_NE(MakeTimeStampedPath(L"/p/"), MakeTimeStampedPath(L"/p/"));
}

// A name has to be a single path component. Separators of both styles, "." and "..", an empty name
// and line breaks are refused, while letters outside ASCII are accepted. With pictureOnly set the
// extension has to be that of a picture too, in either case: face.GIF passes and note.txt does
// not.
TEST(RichFormatFiles, ReceivedNamesMustBePlainFileNames)
{
    struct Row {
        const wchar_t* name;
        bool pictureOnly;
        bool accepted;
    } rows[] = {
        {L"../x", false, false},   {L"/etc/x", false, false},   {L"a/b", false, false},   {L"..", false, false},
        {L".", false, false},      {L"", false, false},         {L"a\\b", false, false},  {L"a\nb", false, false},
        {L"..\\..\\x.gif", true, false}, {L"note.txt", false, true}, {L"note.txt", true, false},
        {L"face.GIF", true, true}, {L"photo.jpeg", true, true}, {L"报告.doc", false, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CheckReceivedName(row.name, row.pictureOnly).has_value(), row.accepted)
            << platform::W2UTF8(row.name) << " picture only " << row.pictureOnly;
}

// Every name is tried on an offline file and on a folder picture within the same body, since both
// take their file name from the message.
TEST_F(FormatTest, HostileNamesStoreNothingOutsideTheFolders)
{
    const std::wstring data = ZipBase64("x", "payload");
    for (const wchar_t* name : {L"../x", L"/tmp/x", L"a/b", L"..", L"..\\x"}) {
        SCOPED_TRACE(platform::W2UTF8(name));
        const std::wstring body = L"<OvikRichEditFormat><Object type=\"4\" Data=\"" + data + L"\" FileName=\"" +
                                  XmlEscape(name) + L"\"/><Object type=\"6\" Data=\"" + data + L"\" PicName=\"" +
                                  XmlEscape(name) + L"\"/></OvikRichEditFormat>";
        std::optional<ReceivedFile> file;
        // The picture with a refused name gives no step, and an offline file gives none in this
        // reader, so nothing is left to show.
        EXPECT_TRUE(ReadMessageBody(body, m_folders, &file).empty());
        // The offline file is still reported, but without a target. Storing it then has nowhere to
        // write and leaves savedPath empty.
        ASSERT_TRUE(file);
        EXPECT_EQ(file->target, nullptr);
        StoreReceivedFile(*file);
        EXPECT_TRUE(file->savedPath.empty());
    }
    // Nothing but the two empty folders exists below the scratch folder.
    size_t files = 0;
    // Starts at the scratch folder and not at the two folders below it, because "../x" taken from
    // either of them would land right here.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u);
    // This path lies outside the scratch folder and may belong to something else on the machine,
    // so finding a file there counts only if it holds this test's bytes.
    EXPECT_FALSE(fs::is_regular_file("/tmp/x") && ReadFile("/tmp/x") == "payload");
}

TEST_F(FormatTest, OversizedArchivesAreRefused)
{
    const std::string settings = m_dir.str() + "settings.ini";
    WriteFile(settings, "[RichEdit]\nmax_unpacked_mib=1\n");
    // A named object, so it lasts to the end of the test; an unnamed temporary would be destroyed
    // at the end of its own statement, before the bound is used.
    const testsupport::SettingsFileInUse bounds(settings);
    // Two MiB of zeros pack into a few KiB: a small bomb.
    const std::wstring bomb = ZipBase64("bomb.bmp", std::string(2u << 20, '\0'));
    // Makes sure the test data does what it is for: under 20000 characters of Base64 that unpack
    // to 2097152 bytes. A limit on the packed size would not catch it.
    EXPECT_LT(bomb.size(), 20000u);
    // Exactly the 1 MiB allowed, so the bound is inclusive.
    const std::wstring fits = ZipBase64("fits.bmp", std::string(1u << 20, '\0'));
    // An empty path is how SavePictureData reports that nothing was stored.
    EXPECT_TRUE(SavePictureData(bomb, W(m_pictures)).empty());
    EXPECT_FALSE(SavePictureData(fits, W(m_pictures)).empty());
    std::optional<ReceivedFile> file;
    // The same archive sent as an offline file. Reading does not unpack it, so the refusal comes
    // when it is stored.
    ReadMessageBody(L"<OvikRichEditFormat><Object type=\"4\" Data=\"" + bomb + L"\" FileName=\"big.bin\"/></OvikRichEditFormat>",
                    m_folders, &file);
    ASSERT_TRUE(file);
    StoreReceivedFile(*file);
    EXPECT_TRUE(file->savedPath.empty());
    EXPECT_FALSE(fs::exists(m_received + "big.bin"));
}

// A BMP of the old 12-byte header (sides of 16 bits), larger than what is
// read of a picture before it is unpacked: bounded by the sides its header
// states, it is unpacked and stored.
TEST_F(FormatTest, AnOldHeaderBmpLargerThanTheHeadReadFirstIsStored)
{
    std::string bmp("BM", 2);
    // Appends the low bytes of a value in the byte order of BMP, lowest first: 200 in two bytes
    // becomes C8 00.
    const auto put = [&bmp](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    // 26 is the 14-byte file header plus the 12-byte picture header. 200 pixels of 3 bytes make
    // 600, already a multiple of 4, so the rows need no padding; 150 of them give 90000 bytes and
    // a file of 90026.
    const uint32_t size = 26 + 600 * 150; // 200 x 150 of 24 bits, rows of 600 bytes
    // The header fields in file order: file size, a reserved field, the offset of the pixels, the
    // length of the picture header, width, height, planes and bits per pixel. With the two letters
    // "BM" they fill the 26 bytes exactly.
    for (const auto& [value, bytes] : std::vector<std::pair<uint32_t, int>>{
             {size, 4}, {0, 4}, {26, 4}, {12, 4}, {200, 2}, {150, 2}, {1, 2}, {24, 2}})
        put(value, bytes);
    bmp += std::string(size - 26, '\x40');
    // Guards the purpose of the test: the 90026 bytes have to exceed 65536, or the picture would
    // fit into the part read first.
    ASSERT_GT(bmp.size(), size_t(64) << 10);
    const std::wstring body = L"<OvikRichEditFormat><Object type=\"6\" Data=\"" + ZipBase64("old.bmp", bmp) +
                              L"\" PicName=\"old.bmp\"/></OvikRichEditFormat>";
    const std::vector<InsertStep> steps = ReadMessageBody(body, m_folders);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(Store(steps[0]).path, W(m_pictures + "old.bmp"));
    EXPECT_EQ(ReadFile(m_pictures + "old.bmp"), bmp);
}

// What offline files take on disk, with [RichEdit] max_unpacked_mib=1: a
// file 1 MiB, a peer 4 MiB in this run, the received-files folder 16 MiB of
// what this run stored (what was there before counts for nothing: the user
// puts files there too). A file past any bound is not written.
TEST_F(FormatTest, OfflineFilesAreBoundedPerFilePeerAndFolder)
{
    const std::string settings = m_dir.str() + "settings.ini";
    WriteFile(settings, "[RichEdit]\nmax_unpacked_mib=1\n");
    const testsupport::SettingsFileInUse bounds(settings);
    // At 20 MiB this file alone is over the folder's 16 MiB. If files that were already there
    // counted, the very first store below would fail.
    WriteFile(m_received + "accepted.iso", std::string(size_t(20) << 20, 'a'));
    const std::wstring mebibyte = ZipBase64("f.bin", std::string(size_t(1) << 20, '\0'));
    const std::wstring body = L"<OvikRichEditFormat><Object type=\"4\" Data=\"" + mebibyte +
                              L"\" FileName=\"f.bin\"/></OvikRichEditFormat>";
    // Receives one more copy of the file from a peer and tells whether it was written. Each call
    // reads the body again, because a stored file has used up its reservation.
    const auto store = [&](const std::wstring& peer) {
        std::optional<ReceivedFile> file;
        ReadMessageBody(body, m_folders, &file);
        EXPECT_TRUE(file && file->target);
        // Returns by hand because ASSERT cannot be used in a lambda that returns a value, and the
        // lines below would otherwise access an empty optional.
        if (!file)
            return false;
        // The reader is not told who sent the body, so the peer has to be filled in before storing
        // for the file to be counted against it.
        file->peer = peer;
        StoreReceivedFile(*file);
        // Exactly one of the two has to hold: either there is a path, or the file was refused for
        // a bound. A failure for another reason would show up here.
        EXPECT_NE(file->savedPath.empty(), !file->overBound);
        return !file->savedPath.empty();
    };
    // Four peers of four files each fill the folder's 16 MiB; each fifth
    // file of a peer, and any file of a fifth peer, is refused.
    for (const wchar_t* peer : {L"p1", L"p2", L"p3", L"p4"}) {
        SCOPED_TRACE(platform::W2UTF8(peer));
        // 4 files of 1 MiB reach the peer's bound exactly. After p1 the folder holds 4 MiB of this
        // run, after p4 all 16.
        for (int n = 0; n < 4; ++n)
            EXPECT_TRUE(store(peer));
        EXPECT_FALSE(store(peer));
    }
    // This peer has stored nothing, so it is the folder's bound that refuses it. The same goes for
    // a file with no peer named.
    EXPECT_FALSE(store(L"p5"));
    EXPECT_FALSE(store(L""));
    // A file larger than a file may be is not unpacked.
    std::optional<ReceivedFile> large;
    ReadMessageBody(L"<OvikRichEditFormat><Object type=\"4\" Data=\"" +
                        ZipBase64("g.bin", std::string((size_t(1) << 20) + 1, '\0')) +
                        L"\" FileName=\"g.bin\"/></OvikRichEditFormat>",
                    m_folders, &large);
    ASSERT_TRUE(large);
    large->peer = L"p6";
    StoreReceivedFile(*large);
    EXPECT_TRUE(large->overBound);
    int64_t written = 0;
    for (const auto& entry : fs::directory_iterator(m_received))
        written += static_cast<int64_t>(entry.file_size());
    // The 20 MiB from before plus the 16 stored, 36 MiB in all. Refused files have left no bytes
    // behind.
    EXPECT_EQ(written, (int64_t(20) << 20) + (int64_t(16) << 20));
}

TEST_F(FormatTest, FolderPicturesAreKeptAndRestored)
{
    const std::string restored = BlankBmp(4, 3, 'r');
    const std::wstring data = ZipBase64("p.bmp", restored);
    const std::wstring body = L"<OvikRichEditFormat><Object type=\"6\" Data=\"" + data +
                              L"\" PicName=\"p.bmp\"/></OvikRichEditFormat>";
    // Missing: the history pane shows nothing, the conversation view
    // restores it (off its thread, from the step it is given).
    EXPECT_TRUE(ReadHistoryBody(body, m_folders).empty());
    // The record already names the final path in the picture folder although nothing is there yet;
    // the file appears when the step is stored.
    std::vector<InsertStep> steps = ReadMessageBody(body, m_folders);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, InsertStep::PackedPicture);
    EXPECT_EQ(*steps[0].record, PictureInfo(W(m_pictures + "p.bmp"), 0, kFolderPicture, L"p.bmp"));
    EXPECT_FALSE(fs::exists(m_pictures + "p.bmp"));
    EXPECT_EQ(Store(steps[0]).path, W(m_pictures + "p.bmp"));
    EXPECT_EQ(ReadFile(m_pictures + "p.bmp"), restored);
    // Present: not rewritten.
    WriteFile(m_pictures + "p.bmp", "mine");
    // The path is returned as if the picture had been stored, so the view can show it without
    // knowing that it was already there.
    EXPECT_EQ(Store(ReadMessageBody(body, m_folders).at(0)).path, W(m_pictures + "p.bmp"));
    EXPECT_EQ(ReadFile(m_pictures + "p.bmp"), "mine");
    steps = ReadHistoryBody(body, m_folders);
    ASSERT_EQ(steps.size(), 1u);
    // Read from disk for the history pane, the picture gets the record kind kPictureFile, whereas
    // the message reader gives kFolderPicture for the same object.
    EXPECT_EQ(steps[0].record->kind, kPictureFile);
}

// Unlike the round trips above, these rows expect the same kinds from both readers. A document
// that cannot be parsed gives nothing at all, and text that merely misses the exact beginning is
// shown as plain text.
TEST_F(FormatTest, ReadersOfOddBodies)
{
    struct Row {
        const char* why;
        std::wstring body;
        std::vector<InsertStep::Kind> kinds;
    } rows[] = {
        {"begins like the format but is not XML", L"<OvikRichEditFormat><Object type=\"0\">a</OvikRichEditFormat>", {}},
        {"leading blank is plain text", L" <OvikRichEditFormat></OvikRichEditFormat>", {InsertStep::Text}},
        {"unknown types are skipped",
         L"<OvikRichEditFormat><Object type=\"5\"/><Object type=\"77\"/><Object type=\"0\">x</Object></OvikRichEditFormat>",
         {InsertStep::Text}},
        {"a type read as a decimal value: negative and huge ones are unknown, no digits a text run",
         L"<OvikRichEditFormat><Object type=\"-1\">a</Object><Object type=\"99999999999\">b</Object>"
         L"<Object type=\" +0\">c</Object><Object type=\"x\">d</Object></OvikRichEditFormat>",
         {InsertStep::Text}},
        {"attributes go by position: Data first reads as text",
         L"<OvikRichEditFormat><Object Data=\"UEsD\" type=\"3\" PicName=\"a.bmp\"/></OvikRichEditFormat>",
         {InsertStep::Text}},
        {"face below 9000 names no face",
         L"<OvikRichEditFormat><Object type=\"1\" sysfaceindex=\"12\"/></OvikRichEditFormat>", {}},
        {"whitespace-only text is kept",
         L"<OvikRichEditFormat><Object type=\"0\">  </Object></OvikRichEditFormat>", {InsertStep::Text}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(Kinds(ReadMessageBody(row.body, m_folders)), row.kinds);
        EXPECT_EQ(Kinds(ReadHistoryBody(row.body, m_folders)), row.kinds);
    }
    // Refers to the row about decimal type values by its index, so a row added or removed before
    // it has to be followed here.
    const std::vector<InsertStep> typed = ReadMessageBody(rows[3].body, m_folders);
    ASSERT_EQ(typed.size(), 1u);
    // " +0" reads as 0 and "x" has no digits, so both runs are text, and they come back joined as
    // one step and not as two.
    EXPECT_EQ(typed[0].text, L"cd") << "the runs of unknown types are skipped";
    // Blanks at the start are kept, and both the pair and the lone "\r" become "\n", so the line
    // break rule reaches the text that a reader returns.
    const std::vector<InsertStep> blank =
        ReadHistoryBody(L"<OvikRichEditFormat><Object type=\"0\">  a\r\nb\rc</Object></OvikRichEditFormat>", m_folders);
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(blank[0].text, L"  a\nb\nc");
}

// The body is written with the folder known and read without it. Its two pictures then have
// nowhere to be stored, and both readers leave them out instead of giving steps that could not
// succeed.
TEST_F(FormatTest, PicturesSkippedWithoutAPictureFolder)
{
    const std::wstring photo = Picture("photo.bmp", "BM");
    const WriteResult written = WriteRichContent(
        {ContentPiece::Object(PictureInfo(photo, 0, kPictureFile, L"")), ContentPiece::Object(PictureInfo(photo, 0, kCustomFace, L""))},
        W(m_pictures), L"", 0);
    // A copy, so the other folders stay set and the missing picture folder is the one difference.
    ReaderFolders none = m_folders;
    none.pictureFolder.clear();
    EXPECT_TRUE(ReadMessageBody(written.text, none).empty());
    EXPECT_TRUE(ReadHistoryBody(written.text, none).empty());
}

namespace {

// A PNG of the chunks given after its header, each with its length and a
// checksum (not checked by the walk).
std::string PngOf(uint32_t width, uint32_t height, const std::vector<std::pair<std::string, std::string>>& chunks)
{
    // PNG stores its numbers with the highest byte first, the opposite of the BMP helper above.
    const auto be32 = [](uint32_t value) {
        return std::string{char(value >> 24), char(value >> 16 & 0xFF), char(value >> 8 & 0xFF), char(value & 0xFF)};
    };
    std::string png("\x89PNG\r\n\x1a\n", 8);
    const auto put = [&](const std::string& type, const std::string& data) {
        // The length counts the data alone, not the type or the checksum, so a walk has to step
        // over 12 bytes more than it states.
        png += be32(static_cast<uint32_t>(data.size())) + type + data + be32(0);
    };
    // The literal needs its length of 5 stated, as it would otherwise end at its first zero byte.
    // With the two sides it makes the 13 bytes of this chunk.
    put("IHDR", be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5));
    for (const auto& [type, data] : chunks)
        put(type, data);
    return png;
}

} // namespace

TEST(PictureExtent, PicturesAreWalkedToTheirEnd)
{
    // 59 bytes: 33, then 14 for IDAT with its two bytes, then 12 for IEND. Taking off the last 12
    // therefore removes IEND exactly.
    const std::string png = PngOf(3, 2, {{"IDAT", "xx"}, {"IEND", ""}});
    // A 2 x 1 picture: 13 bytes of header, a colour table of two entries in 6 bytes, an 8-byte
    // control block, two frames of 15 bytes and the ";" that ends a GIF. The walk has to step over
    // the table and the block to count the frames.
    const std::string gif = std::string("GIF89a\x02\x00\x01\x00\x80\x00\x00", 13) + std::string(6, '\0') +
                            std::string("\x21\xf9\x04\x00\x00\x00\x00\x00", 8) +
                            std::string("\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15) +
                            std::string("\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15) + ";";
    // The frame header gives the height before the width, so 00 05 00 07 means 7 wide and 5 high.
    // The scan data contains FF 00 and FF D0, a stuffed byte and a restart marker, which must not
    // be taken for the end; FF D9 is. The literal is split before "ab" because those letters would
    // otherwise continue the hex escape.
    const std::string jpeg = std::string("\xff\xd8\xff\xe0\x00\x04" "ab\xff\xc0\x00\x0b\x08\x00\x05\x00\x07\x01\x01\x11\x00"
                                         "\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x12\xff\x00\x34\xff\xd0\x56\xff\xd9",
                                         40);
    const std::string bmp = BlankBmp(4, 2, 'x');
    // Extent and verdict are stated separately because a picture can be walked to its end and
    // still be refused, as with a long tail or a side of 20000.
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<platform::PictureExtent> extent; // format, width, height, frames, end
        bool bounded;
    };
    // The ends follow from the chunk sizes: the animated PNG has 33 + 20 + 12 = 65 bytes, the one
    // with a side of 20000 has 33 + 12 = 45. A tail is not part of the end, whatever its length.
    // For the BMP with a wrong size field the end comes from the header and the rows. The
    // old-header BMP would need 4096 x 4096 x 3 = 50331648 bytes of rows and has 16.
    const std::vector<Case> cases = {
        {"a PNG", png, platform::PictureExtent{platform::PictureKind::Png, 3, 2, 1, png.size()}, true},
        {"an animated PNG", PngOf(3, 2, {{"acTL", std::string("\x00\x00\x00\x05\x00\x00\x00\x00", 8)}, {"IEND", ""}}),
         platform::PictureExtent{platform::PictureKind::Png, 3, 2, 5, 65}, true},
        {"a PNG with a short tail", png + std::string(100, '\0'), platform::PictureExtent{platform::PictureKind::Png, 3, 2, 1, png.size()},
         true},
        {"a PNG padded past its end", png + std::string(kMaxPictureTailBytes + 1, '\0'),
         platform::PictureExtent{platform::PictureKind::Png, 3, 2, 1, png.size()}, false},
        {"a PNG with no end", png.substr(0, png.size() - 12), std::nullopt, false},
        {"a PNG chunk longer than the file", PngOf(3, 2, {{"IDAT", "xx"}}).substr(0, 40), std::nullopt, false},
        {"a PNG of no size", PngOf(0, 2, {{"IEND", ""}}), std::nullopt, false},
        {"a PNG of a side past the limits", PngOf(20000, 1, {{"IEND", ""}}),
         platform::PictureExtent{platform::PictureKind::Png, 20000, 1, 1, 45}, false},
        {"a GIF of two frames", gif, platform::PictureExtent{platform::PictureKind::Gif, 2, 1, 2, gif.size()}, true},
        {"a GIF with no trailer", gif.substr(0, gif.size() - 1), std::nullopt, false},
        {"a JPEG", jpeg, platform::PictureExtent{platform::PictureKind::Jpeg, 7, 5, 1, jpeg.size()}, true},
        {"a JPEG cut in its data", jpeg.substr(0, 34), std::nullopt, false},
        {"a BMP", bmp, platform::PictureExtent{platform::PictureKind::Bmp, 4, 2, 1, bmp.size()}, true},
        {"a BMP whose size field is wrong", bmp.substr(0, 2) + std::string("\xff\xff\xff\x7f", 4) + bmp.substr(6),
         platform::PictureExtent{platform::PictureKind::Bmp, 4, 2, 1, bmp.size()}, true},
        {"a BMP shorter than its pixels", bmp.substr(0, bmp.size() - 1), std::nullopt, false},
        // The old 12-byte header: 4096 x 4096 of 24 bits, the file size
        // field saying it ends with its 42 bytes.
        {"an old-header BMP whose rows are not there",
         std::string("BM\x2a\0\0\0\0\0\0\0\x1a\0\0\0\x0c\0\0\0\0\x10\0\x10\x01\0\x18\0", 26) + std::string(16, '\0'),
         std::nullopt, false},
        {"no picture", "just some text", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<platform::PictureExtent> extent = platform::ReadPictureExtent(c.bytes);
        // Asserted, so that inside the branch below the expected extent is known to be there as
        // well.
        ASSERT_EQ(extent.has_value(), c.extent.has_value());
        if (extent) {
            EXPECT_EQ(extent->kind, c.extent->kind);
            EXPECT_EQ(extent->width, c.extent->width);
            EXPECT_EQ(extent->height, c.extent->height);
            EXPECT_EQ(extent->frames, c.extent->frames);
            EXPECT_EQ(extent->end, c.extent->end);
        }
        // Stands outside the branch because bytes with no readable extent have to be refused too.
        EXPECT_EQ(IsBoundedPicture(c.bytes), c.bounded);
    }
    // More bytes than the pixels justify: a 3 x 2 picture carrying 2 MiB.
    EXPECT_FALSE(IsBoundedPicture(PngOf(3, 2, {{"tEXt", std::string(size_t(2) << 20, 't')}, {"IEND", ""}})));
}
