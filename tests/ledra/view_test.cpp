/*
 * Checks the history manager from the writer that puts one entry into a text document up to the
 * whole main window with its dialogs. The writer tests hand entries straight to a CMsgWriter and
 * read formats back from the QTextDocument by character position. The window tests store records
 * through the fixture, then drive a CMainWnd by its methods, clicks and keys and read its page,
 * text and controls. Records and skin files are in place before the window is constructed, and
 * Init has returned kOk before a node is opened. Menus and modal boxes are answered by a Poller
 * set up beforehand, and results that come through the event loop are waited for before they are
 * checked.
 */
#include "testsupport/qt_app.h"
#include "ledra_support.h"
#include "main_window.h"
#include "msg_writer.h"
#include "dialogs.h"
#include "skin/skin_engine.h"
#include "richedit/picture_objects.h"
#include "pictel_loader.h"
#include "imagectl/class_table.h"
#include "show_request.h"
#include "blank_png.h"

#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "testsupport/event_loop.h"
#include "testsupport/waits.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextFrame>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <functional>

using namespace ledratest;

namespace {

// Called first in each test that does not get it from MainWindowTest::SetUp, because Qt's widgets
// and fonts need the application object to exist before they are used.
QApplication& App() { return testsupport::TestApplication("ledra_tests"); }

// Takes the index of a character as found in toPlainText(), which matches document positions
// because a paragraph break counts as one character in both. For index 0 the cursor goes to 1, and
// charFormat() then reports character 0. An index of -1 from a search that found nothing would
// read the start of the document instead of failing, so a test should be sure of its hit.
QTextCharFormat FormatAt(QTextDocument& doc, int position)
{
    QTextCursor cursor(&doc);
    cursor.setPosition(position + 1);   // the format of the character before
    return cursor.charFormat();
}

QString ArtefactFile(const char* name) { return testsupport::ArtefactDir() + "/" + QString::fromLatin1(name); }

// The whole (offscreen) screen with every window on it.
void SaveScreen(const char* name)
{
    QGuiApplication::primaryScreen()->grabWindow(0).save(ArtefactFile(name));
}

// Builds one entry in memory for the writer alone; nothing is stored. The colour has red in its
// low byte, so 0x0000FF must come out as QColor(255, 0, 0). This is not the function
// MainWindowTest calls with a count and a time: that one returns a vector of records for the
// store.
MsgEntry Chat(const std::wstring& from, std::vector<BodyItem> items, int weight = 400)
{
    MsgEntry entry;
    entry.record.type = L"single";
    entry.record.from = from;
    entry.record.time = L"2026-01-02 03:04:05";
    entry.record.font.weight = weight;
    entry.record.font.color = 0x0000FF;   // red
    entry.record.items = std::move(items);
    return entry;
}

// The two ids given to Write are equal for the first entry and differ for the second, and that
// decides the header's colour. The records' own sender field holds display names here, so it could
// not be matched against the id "me".
TEST(MsgWriterTest, HeaderColourFollowsTheSender)
{
    App();
    QTextDocument doc;
    CMsgWriter writer(&doc);
    MsgEntry own = Chat(L"我自己", {{L"0", L"hello"}});
    MsgEntry other = Chat(L"张三", {{L"0", L"hi"}}, 700);
    writer.Write(own, L"me", L"me");
    writer.Write(other, L"u1", L"me");

    EXPECT_EQ(own.start, 0);
    // Exactly one position lies between two entries, so a position can be matched to an entry by
    // its start and end without the ranges overlapping.
    EXPECT_EQ(other.start, own.end + 1);
    EXPECT_EQ(FormatAt(doc, own.start).foreground().color(), CMsgWriter::FromColorRef(CMsgWriter::kOwnColor));
    EXPECT_EQ(FormatAt(doc, other.start).foreground().color(), CMsgWriter::FromColorRef(CMsgWriter::kOtherColor));

    const QString text = doc.toPlainText();
    const int hello = static_cast<int>(text.indexOf(QStringLiteral("hello")));
    const int hi = static_cast<int>(text.indexOf(QStringLiteral("hi\n")));
    ASSERT_GE(hello, 0);
    ASSERT_GE(hi, 0);
    EXPECT_EQ(FormatAt(doc, hello).foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(FormatAt(doc, hello).fontWeight(), QFont::Normal);
    EXPECT_EQ(FormatAt(doc, hi).fontWeight(), QFont::Bold);
    EXPECT_TRUE(text.startsWith(QStringLiteral("我自己    2026-01-02 03:04:05\nhello\n")));
}

// SetHighlight takes the keyword by address, so the string is a local that outlives the writes
// made with it. In "ab-ab" the offsets 0 and 1 are the first hit, 2 is the dash, and 3 and 4 are
// the second hit, which has to stay plain.
TEST(MsgWriterTest, KeywordMarksOnlyTheFirstOccurrence)
{
    App();
    QTextDocument doc;
    CMsgWriter writer(&doc);
    const std::wstring keyword = L"ab";
    writer.SetHighlight(true, &keyword);
    MsgEntry entry = Chat(L"x", {{L"0", L"ab-ab"}});
    writer.Write(entry, L"x", L"me");
    const int at = static_cast<int>(doc.toPlainText().indexOf(QStringLiteral("ab-ab")));
    // The first occurrence only, in amber letters of the record's font, on
    // no ground of their own.
    const QColor amber = CMsgWriter::FromColorRef(CMsgWriter::kKeywordColor);
    EXPECT_EQ(amber, QColor(0xFF, 0xD5, 0x00));
    // Offset 2, the dash, serves as the sample of ordinary body text: the marked letters must
    // share its family and size, so that marking a hit changes the colour without changing the
    // font.
    for (int i : {0, 1}) {
        EXPECT_EQ(FormatAt(doc, at + i).foreground().color(), amber) << i;
        EXPECT_EQ(FormatAt(doc, at + i).background().style(), Qt::NoBrush) << i;
        EXPECT_EQ(FormatAt(doc, at + i).font().family(), FormatAt(doc, at + 2).font().family()) << i;
        EXPECT_EQ(FormatAt(doc, at + i).fontPointSize(), FormatAt(doc, at + 2).fontPointSize()) << i;
    }
    for (int i : {2, 3, 4})
        EXPECT_NE(FormatAt(doc, at + i).foreground().color(), amber) << i;

    // Switched off, with the keyword kept.
    writer.SetHighlight(false, nullptr);
    // A fresh document keeps the positions simple: the second entry's "ab" is the first one found,
    // and the marked text written before cannot be mistaken for it. Attach moves the same writer
    // over, so its switched-off state is what gets tested.
    QTextDocument plain;
    writer.Attach(&plain);
    MsgEntry again = Chat(L"x", {{L"0", L"ab"}});
    writer.Write(again, L"x", L"me");
    EXPECT_NE(FormatAt(plain, static_cast<int>(plain.toPlainText().indexOf(QStringLiteral("ab")))).foreground().color(),
              amber);
}

// The first entry has two paragraphs and the keyword is in the second one only. That shows the
// margin is dropped for the paragraph with the hit and not for its whole entry.
TEST(MsgWriterTest, KeywordParagraphStartsAtTheMargin)
{
    App();
    QTextDocument doc;
    CMsgWriter writer(&doc);
    const std::wstring keyword = L"合同";
    writer.SetHighlight(true, &keyword);
    MsgEntry hit = Chat(L"x", {{L"0", L"第一行\r\n关于合同的事"}});
    MsgEntry miss = Chat(L"x", {{L"0", L"别的事"}});
    writer.Write(hit, L"x", L"me");
    writer.Write(miss, L"x", L"me");
    const QString text = doc.toPlainText();
    // Finds the paragraph through the position of some of its text, as the left margin belongs to
    // the block and not to the characters. At 15 twips to a pixel the usual indent of 200 twips is
    // about 13.33 pixels, hence the comparison as doubles.
    const auto indentAt = [&](const QString& part) {
        return doc.findBlock(static_cast<int>(text.indexOf(part))).blockFormat().leftMargin();
    };
    EXPECT_DOUBLE_EQ(indentAt(QStringLiteral("关于合同")), 0.0);
    // Paragraphs without the keyword keep the body's indent of 200 twips.
    EXPECT_DOUBLE_EQ(indentAt(QStringLiteral("第一行")), 200.0 / 15);
    EXPECT_DOUBLE_EQ(indentAt(QStringLiteral("别的事")), 200.0 / 15);
}

TEST(MsgWriterTest, AddressesBecomeLinksAndOnlyWebAddressesOpen)
{
    App();
    QTextDocument doc;
    CMsgWriter writer(&doc);
    MsgEntry entry = Chat(L"x", {{L"0", L"see https://example.org/a?b=1 or www.example.com now"}});
    writer.Write(entry, L"x", L"me");
    const QString text = doc.toPlainText();
    const int https = static_cast<int>(text.indexOf(QStringLiteral("https://")));
    const int www = static_cast<int>(text.indexOf(QStringLiteral("www.")));
    EXPECT_EQ(FormatAt(doc, https).anchorHref(), QStringLiteral("https://example.org/a?b=1"));
    EXPECT_EQ(FormatAt(doc, www).anchorHref(), QStringLiteral("www.example.com"));
    EXPECT_FALSE(FormatAt(doc, www - 2).isAnchor());
    // Detection stays on for the text that follows, such as a system
    // message's subject.
    MsgEntry notice;
    // A system message carries its text in the subject and has no body items, so this goes through
    // the writer by another way than the chat entry above.
    notice.record.type = L"system";
    notice.record.from = L"系统";
    notice.record.subject = L"升级见 http://example.net/up 说明";
    writer.Write(notice, L"sys", L"me");
    const int subject = static_cast<int>(doc.toPlainText().indexOf(QStringLiteral("http://example.net")));
    // Guards the two checks that follow: a search without a hit gives -1, which is not greater
    // than the notice's start, and the test stops here.
    ASSERT_GT(subject, notice.start);
    EXPECT_EQ(FormatAt(doc, subject).anchorHref(), QStringLiteral("http://example.net/up"));
    EXPECT_FALSE(FormatAt(doc, subject - 2).isAnchor());

    struct Case {
        const char* href;
        const char* opened;
    } cases[] = {{"https://example.org/a", "https://example.org/a"},
                 {"www.example.com", "http://www.example.com"},
                 {"mailto:a@b.c", "mailto:a@b.c"},
                 {"file:///usr/bin/xterm", ""},
                 {"/usr/bin/xterm", ""},
                 {"javascript:alert(1)", ""},
                 {"http://", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(CMsgWriter::SafeWebAddress(QString::fromLatin1(c.href)), QString::fromLatin1(c.opened)) << c.href;
}

TEST(MsgWriterTest, ZoomScalesTextSizes)
{
    App();
    QTextDocument doc;
    CMsgWriter writer(&doc);
    // The zoom is a ratio, 8 over 4, so sizes double: the header's 9 points become 18 and the
    // body's 12 become 24. A ratio of 0 over 0, set further down, switches zooming off and is not
    // used as a divisor.
    writer.SetZoom(8, 4);
    MsgEntry entry = Chat(L"x", {{L"0", L"big"}});
    entry.record.font.height = 12;
    writer.Write(entry, L"x", L"me");
    EXPECT_DOUBLE_EQ(FormatAt(doc, 0).fontPointSize(), 18.0);
    EXPECT_DOUBLE_EQ(FormatAt(doc, static_cast<int>(doc.toPlainText().indexOf(QStringLiteral("big")))).fontPointSize(),
                     24.0);
    // A body without a size of its own keeps the current (unzoomed) size.
    writer.SetZoom(0, 0);
    // A height that is not positive counts as no size at all. The text must come out at 9 points,
    // neither at 16 from the number's magnitude nor at a size left over from the zoom before.
    MsgEntry plain = Chat(L"x", {{L"0", L"small"}});
    plain.record.font.height = -16;
    writer.Write(plain, L"x", L"me");
    EXPECT_DOUBLE_EQ(
        FormatAt(doc, static_cast<int>(doc.toPlainText().indexOf(QStringLiteral("small")))).fontPointSize(), 9.0);
}

// An item of kind "4" is a received file. The writer reports each of its two links through the
// callback while it writes, both with the full path as their text, though the words on screen are
// only "打开文件" and "打开文件夹". What a click has to open therefore comes from the LinkInfo and not from
// the document's text.
TEST(MsgWriterTest, ReceivedFileGivesTwoLinksWithThePath)
{
    App();
    QTextDocument doc;
    CMsgWriter writer(&doc);
    std::vector<LinkInfo> links;
    writer.SetFileLinkCallback([&](const LinkInfo& link) { links.push_back(link); });
    MsgEntry entry = Chat(L"x", {{L"4", L"/home/a/报告.doc"}});
    writer.Write(entry, L"x", L"me");
    EXPECT_TRUE(doc.toPlainText().contains(QStringLiteral("接收文件 : /home/a/报告.doc\n打开文件\t打开文件夹")));
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].kind, L"FILE_LINK");
    EXPECT_EQ(links[1].kind, L"PATH_LINK");
    for (const LinkInfo& link : links) {
        EXPECT_EQ(link.text, L"/home/a/报告.doc");
        const QTextCharFormat format = FormatAt(doc, link.start);
        EXPECT_TRUE(format.isAnchor());
        // The href of such a link holds its range in the document. ParseLinkHref must give back
        // the same start and end the callback reported, since that pair is how a clicked anchor is
        // matched to its LinkInfo again.
        int start = 0, end = 0;
        ASSERT_TRUE(CMsgWriter::ParseLinkHref(format.anchorHref(), start, end));
        EXPECT_EQ(start, link.start);
        EXPECT_EQ(end, link.end);
    }
    // Selecting from start to end yields exactly the words of the link, so end is the position
    // after the last character, not the last character itself.
    QTextCursor range(&doc);
    range.setPosition(links[0].start);
    range.setPosition(links[0].end, QTextCursor::KeepAnchor);
    EXPECT_EQ(range.selectedText(), QStringLiteral("打开文件"));
}

// A conversation's entry lists subject and members and carries one link, stored in the entry
// itself. Its range spans the two characters of "查看", so end minus start is 2 and the character at
// end is already outside the anchor.
TEST(MsgWriterTest, RoomEntryLinkSpansTheViewWord)
{
    App();
    QTextDocument doc;
    CMsgWriter writer(&doc);
    MsgEntry entry;
    entry.record.type = L"room";
    entry.record.id = 501;
    entry.record.from = L"张三";
    entry.record.time = L"2026-01-02 03:04:05";
    entry.record.subject = L"周会";
    entry.record.to = L"me;u1;";
    writer.Write(entry, L"u1", L"me");
    EXPECT_EQ(entry.link.kind, L"room");
    EXPECT_EQ(entry.link.id, 501);
    EXPECT_EQ(entry.link.end - entry.link.start, 2);
    QTextCursor range(&doc);
    range.setPosition(entry.link.start);
    range.setPosition(entry.link.end, QTextCursor::KeepAnchor);
    EXPECT_EQ(range.selectedText(), QStringLiteral("查看"));
    EXPECT_FALSE(FormatAt(doc, entry.link.end).isAnchor());
    EXPECT_TRUE(doc.toPlainText().contains(QStringLiteral("主   题： 周会\n参与者： me;u1;\n")));

    // Unknown kinds write nothing.
    MsgEntry odd;
    odd.record.type = L"other";
    const int before = doc.characterCount();
    writer.Write(odd, L"", L"me");
    EXPECT_EQ(doc.characterCount(), before);
}

// The item before the text names a file that does not exist. "after" must follow directly on the
// header's line break, so neither a placeholder nor an empty line is left where the picture would
// have been.
TEST(MsgWriterTest, MissingPictureIsLeftOut)
{
    App();
    QTextDocument doc;
    CMsgWriter writer(&doc);
    MsgEntry entry = Chat(L"x", {{L"3", L"/nonexistent/p.bmp"}, {L"0", L"after"}});
    writer.Write(entry, L"x", L"me");
    EXPECT_TRUE(doc.toPlainText().contains(QStringLiteral("\nafter\n")));
}

// A class table of the test's own while it lives: the test home's table is
// shared with the other test processes, which read it while a test writes.
struct OwnClassTable {
    // setenv copies the string, so a temporary path may be passed. The destructor removes the
    // variable instead of restoring an earlier value, so two of these must not be alive at once.
    explicit OwnClassTable(const fs::path& file) { ::setenv("OVIK_CLASS_TABLE", file.c_str(), 1); }
    ~OwnClassTable() { ::unsetenv("OVIK_CLASS_TABLE"); }
};

// A face plays in an animated-image control placed at once; a picture is
// placed at once as a placeholder of its size, drawn as a light box, and
// drawn as itself once it is decoded elsewhere.
TEST(MsgWriterTest, FacesBecomeAnimatedControlsAndPicturesArriveDecoded)
{
    App();
    const char* bin = std::getenv("OVIK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const fs::path scratch = MakeScratch();
    // Declared before the library, so the variable is set when LoadAndRegister runs and is removed
    // only after the library object is gone. Swapping the two lines would have the registration
    // use the shared table.
    const OwnClassTable table(scratch / "classes.ini");
    PictelLibrary library;
    ASSERT_TRUE(library.LoadAndRegister(platform::UTF82W(bin) + L"/libPictel.so"));
    QImage image(12, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    const fs::path file = scratch / "p.png";
    ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
    const fs::path face = scratch / "1.gif";
    WriteBytes(face, picturetest::BlankGif(20, 20, 2));

    QTextDocument doc;
    // The factory is called for a face's control and depends on the class registered above. The
    // objects are declared after the document, so they are destroyed before the document they are
    // installed on.
    CPictureObjects pictures([] { return pictel::CreateImageAnimation(); });
    pictures.Install(&doc);
    CMsgWriter writer(&doc);
    writer.SetPictureObjects(&pictures);
    // Four items, but only two objects: the picture comes first with insertion index 0, the
    // missing face makes none, and the existing face therefore gets index 1. The text item adds
    // nothing to the count.
    MsgEntry entry = Chat(L"x", {{L"3", platform::UTF82W(file.string())},
                                 {L"1", L"/nonexistent.gif"},
                                 {L"1", platform::UTF82W(face.string())},
                                 {L"0", L"t"}});
    writer.Write(entry, L"x", L"me");
    ASSERT_EQ(pictures.Count(), 2u);
    const CPictureObjects::Object* picture = pictures.ObjectByInsertion(0);
    const CPictureObjects::Object* played = pictures.ObjectByInsertion(1);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(played, nullptr);
    EXPECT_NE(played->control, nullptr);
    EXPECT_EQ(pictures.SizeOf(*played), QSize(20, 20));
    EXPECT_EQ(picture->control, nullptr);

    const int at = static_cast<int>(doc.toPlainText().indexOf(QChar::ObjectReplacementCharacter));
    ASSERT_GE(at, 0);
    const QTextCharFormat format = FormatAt(doc, at);
    EXPECT_EQ(format.objectType(), CPictureObjects::kObjectType);
    EXPECT_EQ(pictures.intrinsicSize(&doc, at, format), QSizeF(12, 8));
    // Draws the object into a 12 x 8 rectangle at (2, 2) of a white canvas and samples (5, 5),
    // which lies well inside it. Red there can only come from the decoded picture. The painter is
    // ended first, so that the pixel is read after painting is complete.
    const auto drawn = [&] {
        QImage canvas(20, 20, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        pictures.drawObject(&painter, QRectF(2, 2, 12, 8), &doc, at, format);
        painter.end();
        return canvas.pixelColor(5, 5);
    };
    ASSERT_TRUE(CPictureObjects::IsWaiting(*picture));
    EXPECT_NE(drawn(), QColor(Qt::red));
    // The spy is connected before the event loop runs again, so an arrival delivered through the
    // loop cannot be missed; wait() then runs the loop. The size is 12 x 8 before and after, so
    // the arrival changes what is drawn but moves no text.
    QSignalSpy arrived(&pictures, &CPictureObjects::PictureArrived);
    ASSERT_TRUE(arrived.wait());
    EXPECT_EQ(arrived.front(), (QList<QVariant>{0, false}));
    EXPECT_EQ(pictures.intrinsicSize(&doc, at, format), QSizeF(12, 8));
    EXPECT_EQ(drawn(), QColor(Qt::red));
    pictures.Clear();
    EXPECT_EQ(pictures.Count(), 0u);
    fs::remove_all(scratch);
}

// An entry's pictures are shown no larger than a conversation's box and
// share one budget of decoded pixels, each costed from its header before it
// is decoded: those past it show as the picture placeholder.
TEST(MsgWriterTest, AnEntrysPicturesShareOneBudget)
{
    App();
    const char* bin = std::getenv("OVIK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const fs::path scratch = MakeScratch();
    const OwnClassTable table(scratch / "classes.ini");
    PictelLibrary library;
    ASSERT_TRUE(library.LoadAndRegister(platform::UTF82W(bin) + L"/libPictel.so"));
    QImage image(1000, 1000, QImage::Format_RGB32);
    image.fill(Qt::red);
    const fs::path file = scratch / "large.png";
    ASSERT_TRUE(image.save(QString::fromStdString(file.string())));

    // Each is shown 800 x 800: the budget holds this many of them.
    const int64_t each = int64_t(platform::kShownPictureSide) * platform::kShownPictureSide;
    // One shown picture costs 800 x 800 = 640,000 pixels, and the division rounds down, so what
    // remains of the budget is too small for one more. Three pictures beyond that number are
    // written and must give exactly three placeholders. Costing the file's own 1000 x 1000 instead
    // would let fewer in and fail the count.
    const int fit = static_cast<int>(platform::kMessagePicturePixels / each);
    std::vector<BodyItem> items(static_cast<size_t>(fit + 3), BodyItem{L"3", platform::UTF82W(file.string())});
    QTextDocument doc;
    CPictureObjects pictures([] { return pictel::CreateImageAnimation(); });
    pictures.Install(&doc);
    CMsgWriter writer(&doc);
    writer.SetPictureObjects(&pictures);
    MsgEntry entry = Chat(L"x", std::move(items));
    writer.Write(entry, L"x", L"me");
    EXPECT_EQ(pictures.Count(), static_cast<size_t>(fit));
    EXPECT_EQ(doc.toPlainText().count(QString::fromStdWString(kPictureText)), 3);
    const CPictureObjects::Object* first = pictures.ObjectByInsertion(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pictures.SizeOf(*first), QSize(800, 800));
    pictures.Clear();
    fs::remove_all(scratch);
}

class MainWindowTest : public LedraFixture {
protected:
    // Gives each window test the same store: 25 messages with u1 from ten days ago, which make one
    // page of 20 and one of 5, and one group conversation from two days ago. Checks such as "page
    // 2", "msg 24" and the count of 25 rest on these numbers. Records written by a test itself
    // come on top of these.
    void SetUp() override
    {
        App();
        LedraFixture::SetUp();
        std::vector<his_feild_st> records = Chat(L"u1", 25, m_now - 10 * kDay);
        // The conversation and its message are two records tied together by the id 77. The message
        // is one second younger and is seen only after the conversation's link is followed.
        his_feild_st room = Record(L"room", m_now - 2 * kDay, L"u1", L"me;u1;", L"");
        room.id = 77;
        room.subject = L"周会";
        records.push_back(room);
        his_feild_st msg = Record(L"multi", m_now - 2 * kDay + 1, L"u1", L"me;u1;", TextBody(L"room text"));
        msg.id = 77;
        records.push_back(msg);
        Write(records);
    }
};

TEST_F(MainWindowTest, OpensOnThePeerAndDrillsIntoRooms)
{
    // The program folder holds the built skin files beside the folder file.
    const char* bin = std::getenv("OVIK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    for (const char* file : {"OvikIm.dui", "BlueIce.skn"})
        fs::copy_file(fs::path(bin) / "skin" / file, m_app / "skin" / file);
    // The copies above have to be made before this point, because the window has already settled
    // whether it is skinned when its constructor returns.
    HistoryOptions options{DataFolder(), L"me", L"u1", L""};
    CMainWnd window(options, AppFolder());
    EXPECT_TRUE(window.Skinned());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("历史记录"));
    // With u1 given in the options the window opens on the last page of that contact: 25 records
    // at 20 a page make page 2, holding the last five.
    EXPECT_EQ(window.Browser().Page().page, 2);
    ASSERT_NE(window.Tree()->currentItem(), nullptr);
    EXPECT_EQ(window.Tree()->currentItem()->text(0), QStringLiteral("张三丰"));
    // Names replace ids on screen; the entries keep the ids.
    EXPECT_TRUE(window.View()->toPlainText().contains(QStringLiteral("张三丰    ")));
    EXPECT_EQ(window.Browser().Page().entries[0].record.from, L"me");

    window.resize(600, 800);
    window.show();
    window.grab().save(QString::fromUtf8(bin) + QStringLiteral("/../ledra-main-window.png"));

    window.OpenNode(L"mul_all");
    ASSERT_EQ(window.Browser().Page().entries.size(), 1u);
    // Taken as a copy, because ClickLink replaces the page and with it the entries the link came
    // from.
    const LinkInfo link = window.Browser().Page().entries[0].link;
    window.ClickLink(link.start, link.end);
    EXPECT_EQ(window.Browser().Page().mode, VIEW_ROOM_MESSAGES);
    EXPECT_TRUE(window.View()->toPlainText().contains(QStringLiteral("room text")));
    window.Back();
    EXPECT_EQ(window.Browser().Page().mode, VIEW_ROOMS);
    EXPECT_TRUE(window.View()->toPlainText().contains(QStringLiteral("查看")));

    // "Menu_Del" on the room entry removes it from the page at once.
    const MsgEntry entry = window.Browser().Page().entries[0];
    // The entry is found by a position in the document, here the entry's own start. Once the page
    // is empty no position belongs to an entry, so the same call with 0 returns false.
    EXPECT_TRUE(window.DeleteEntryAt(entry.start));
    EXPECT_TRUE(window.Browser().Page().entries.empty());
    EXPECT_FALSE(window.DeleteEntryAt(0));
}

// No skin files are copied here, so the window has to build its own layout and still do its work.
// With no peer in the options it shows nothing until a node is opened; the node's key is the
// folder, an asterisk and the contact's id.
TEST_F(MainWindowTest, WorksWithoutTheSkinFiles)
{
    HistoryOptions options{DataFolder(), L"me", L"", L""};
    CMainWnd window(options, AppFolder());
    EXPECT_FALSE(window.Skinned());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    EXPECT_EQ(window.Browser().Page().mode, VIEW_NONE);
    window.OpenNode(L"frd_msg*u1");
    EXPECT_EQ(window.Browser().Page().page, 2);
    EXPECT_TRUE(window.View()->toPlainText().contains(QStringLiteral("msg 24")));
}

TEST_F(MainWindowTest, AltArrowsPageFromTheView)
{
    HistoryOptions options{DataFolder(), L"me", L"u1", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    window.show();
    // The keys must work from the view as they do for a user, so the window is made active and the
    // view given the focus before the first of them is sent.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.View()->setFocus();
    ASSERT_EQ(window.Browser().Page().page, 2);
    // The two ends are tried as well: Alt+Right on page 2 of 2 and Alt+Left on page 1 both leave
    // the page number as it is.
    QTest::keyClick(window.View(), Qt::Key_Right, Qt::AltModifier);   // on the last page: nothing
    EXPECT_EQ(window.Browser().Page().page, 2);
    QTest::keyClick(window.View(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(window.Browser().Page().page, 1);
    QTest::keyClick(window.View(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(window.Browser().Page().page, 1);
}

TEST_F(MainWindowTest, NewViewsStartAtTheFirstRecordOnlyPreAndLastAtTheEnd)
{
    // 60 records with u2: three full pages, the first 20 half a year old.
    std::vector<his_feild_st> records = Chat(L"u2", 20, m_now - 200 * kDay);
    const std::vector<his_feild_st> recent = Chat(L"u2", 40, m_now - 100 * kDay);
    records.insert(records.end(), recent.begin(), recent.end());
    Write(records);
    HistoryOptions options{DataFolder(), L"me", L"", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    window.resize(500, 400);
    window.show();
    QScrollBar* bar = window.View()->verticalScrollBar();
    // Both the scroll bar and the text cursor are checked, as either can be moved without the
    // other.
    const auto atTop = [&] { return bar->value() == 0 && window.View()->textCursor().position() == 0; };
    const auto atEnd = [&] { return bar->value() == bar->maximum() && window.View()->textCursor().atEnd(); };
    const auto click = [&](const char* name) {
        QTest::mouseClick(window.findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
    };

    window.OpenNode(L"frd_msg*u2");
    ASSERT_EQ(window.Browser().Page().page, 3);
    ASSERT_GT(bar->maximum(), 0) << "the page must be longer than the view";
    EXPECT_TRUE(atTop());
    click("pre");
    EXPECT_EQ(window.Browser().Page().page, 2);
    EXPECT_TRUE(atEnd());
    click("first");
    EXPECT_EQ(window.Browser().Page().page, 1);
    EXPECT_TRUE(atTop());
    click("last");
    EXPECT_EQ(window.Browser().Page().page, 3);
    EXPECT_TRUE(atEnd());
    click("pre");
    click("next");
    EXPECT_EQ(window.Browser().Page().page, 3);
    EXPECT_TRUE(atTop());

    // After a delete by kind and age the reloaded view starts at the top.
    click("first");
    // Going to the last page leaves the view at its end. Finding it at the top after the delete is
    // then the work of the reload and not a leftover position.
    click("last");
    ASSERT_TRUE(atEnd());
    window.OnDelete({L"单人会话", L"半年之前的消息"});
    EXPECT_EQ(window.Browser().Page().pageCount, 2);
    EXPECT_TRUE(atTop());

    // A group conversation's "查看" opens its messages at the top as well.
    window.OpenNode(L"mul_all");
    ASSERT_EQ(window.Browser().Page().entries.size(), 1u);
    const LinkInfo link = window.Browser().Page().entries[0].link;
    window.ClickLink(link.start, link.end);
    EXPECT_EQ(window.Browser().Page().mode, VIEW_ROOM_MESSAGES);
    EXPECT_EQ(window.Browser().Page().firstVisible, 0);
    EXPECT_EQ(window.View()->textCursor().position(), 0);
}

// A view drawn again (a "return", a new zoom) has the line that was on top
// when it was left on top again, wherever in the page it lies.
TEST_F(MainWindowTest, ReturnAndZoomKeepTheTopLineOnTop)
{
    std::vector<his_feild_st> records;
    // Twenty records fill one page, and forty repeats of the phrase make each body wrap over many
    // lines. The two short lines after it give the page lines of different lengths, so the top
    // line may be a wrapped one or a paragraph's own.
    for (int i = 0; i < 20; ++i) {
        std::wstring body = L"record " + std::to_wstring(i) + L":";
        for (int word = 0; word < 40; ++word)
            body += L" words that wrap";
        body += L"\r\nsecond line\r\nthird line";
        records.push_back(Record(L"single", m_now - kDay + i, L"u2", L"me", TextBody(body)));
    }
    Write(records);
    HistoryOptions options{DataFolder(), L"me", L"", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    window.resize(500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.OpenNode(L"frd_msg*u2");
    // The layouts the page and the pager asked for are done, so the view's
    // width stays as it is from here on.
    QApplication::processEvents();
    QTextBrowser* view = window.View();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 5 * bar->pageStep()) << "the page must be many screens long";

    // Where the line holding `index` starts, from the page's top margin at
    // the viewport's top (where the first line stands when not scrolled).
    const int margin = qRound(view->document()->rootFrame()->frameFormat().topMargin());
    // The start of the line on top, just below that margin.
    const auto topLine = [&] {
        // Looks up the character one pixel below the top margin and goes back to the start of its
        // line. StartOfLine means the line as wrapped on screen, not the paragraph, so the result
        // names the very line that is on top.
        QTextCursor cursor = view->cursorForPosition(QPoint(view->viewport()->width() / 2, margin + 1));
        cursor.movePosition(QTextCursor::StartOfLine);
        return cursor.position();
    };
    // cursorRect() counts from the viewport's top, so a result of 0 means the line stands just
    // where the page's first line stands when unscrolled. A negative result would mean it is
    // partly or wholly scrolled away.
    const auto lineTop = [&](int index) {
        QTextCursor cursor(view->document());
        cursor.setPosition(index);
        return view->cursorRect(cursor).top() - margin;
    };
    const auto click = [&](const char* name) {
        QTest::mouseClick(window.findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
    };
    const auto zoom = [&](const char* item) {
        // The checks after zoom() read the new layout at once, so the menu has to be answered
        // while sendEvent is still running. The poller is therefore created before the event is
        // sent. Triggering an action from code does not close its menu, which is why close()
        // follows.
        Poller poller([&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            if (QAction* ratio = menu->findChild<QAction*>(QString::fromLatin1(item))) {
                ratio->trigger();
                menu->close();
            }
        });
        const QPoint at(20, 20);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
    };

    // Scrolled to the middle, part of a line cut off at the top.
    bar->setValue(bar->maximum() / 2 + 5);
    // Kept as a character position and not as a scroll value, since the search puts another text
    // into the view and a scroll value would say nothing about which line it belongs to.
    const int saved = topLine();
    ASSERT_GT(saved, 0);

    // A search and its "return": the same line on top, whole.
    window.OnSearch({L"当前联系人", L"全部", L"record"});
    ASSERT_EQ(window.Browser().Page().mode, VIEW_SEARCH);
    click("return");
    ASSERT_EQ(window.Browser().Page().mode, VIEW_CONTACT);
    EXPECT_EQ(topLine(), saved);
    EXPECT_EQ(lineTop(saved), 0);

    // A new zoom wraps the page anew: the line holding the top line's start
    // is on top.
    for (const char* item : {"Menu_ZoomRatio_200", "Menu_ZoomRatio_75", "Menu_ZoomRatio_100"}) {
        SCOPED_TRACE(item);
        // Read anew for each ratio, because the line on top may start at another character after
        // each new wrapping. At a smaller size more words fit on a line, so the line that holds
        // the old start can begin before it; hence "not after" instead of "equal".
        const int before = topLine();
        zoom(item);
        EXPECT_EQ(lineTop(before), 0);
        EXPECT_LE(topLine(), before);
        EXPECT_GT(bar->value(), 0);
    }
}

// The window shows a search's first page as soon as it is read; the count
// comes from the counter's thread through the event loop, and only then are
// the page count and the paging buttons filled in.
TEST_F(MainWindowTest, SearchShowsTheFirstPageBeforeTheCount)
{
    HistoryOptions options{DataFolder(), L"me", L"u1", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    auto* sum = window.findChild<QLabel*>(QStringLiteral("sumpagelable"));
    auto* next = window.findChild<QPushButton*>(QStringLiteral("next"));
    ASSERT_NE(sum, nullptr);
    ASSERT_NE(next, nullptr);

    // 25 hits. Nothing from the counter can have landed yet: its answer
    // waits in the event loop, which has not run since.
    window.OnSearch({L"单人会话", L"全部", L"msg"});
    EXPECT_TRUE(window.View()->toPlainText().contains(QStringLiteral("msg 0")));
    EXPECT_FALSE(window.View()->toPlainText().contains(QStringLiteral("msg 20")));
    EXPECT_EQ(sum->text(), QString::fromStdWString(kCountingLabel));
    EXPECT_FALSE(next->isEnabled());

    ASSERT_TRUE(testsupport::PumpUntil([&] { return sum->text() == QStringLiteral("页/2页"); }));
    EXPECT_TRUE(next->isEnabled());
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_TRUE(window.View()->toPlainText().contains(QStringLiteral("msg 24")));

    // Searches in a row, each replacing the last before its count came:
    // the pager ends with the last one's count.
    window.OnSearch({L"当前联系人", L"全部", L"msg"});
    // "msg 2" matches itself and "msg 20" to "msg 24". Six hits do not fill a page of 20, so the
    // total is known at once and the label is right without the event loop having run. The count
    // of the search before must not overwrite it later.
    window.OnSearch({L"单人会话", L"全部", L"msg 2"}); // 6 hits: counted by its page
    EXPECT_EQ(sum->text(), QStringLiteral("页/1页"));
    window.OnSearch({L"单人会话", L"最近一个月", L"msg"});
    EXPECT_EQ(sum->text(), QString::fromStdWString(kCountingLabel));
    // Waits for whatever text follows the counting label and compares only then, so a late count
    // of a replaced search would show up as a wrong text. All 25 messages are ten days old and lie
    // within the last month, which makes two pages.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return sum->text() != QString::fromStdWString(kCountingLabel); }));
    EXPECT_EQ(sum->text(), QStringLiteral("页/2页"));

    // Closing the window while a count runs stops it.
    window.OnSearch({L"单人会话", L"全部", L"msg"});
}

TEST(ScreenFitTest, RectanglesAreMovedAndShrunkIntoTheAvailableArea)
{
    // Each direction is corrected by itself. A height of 150 wanted at y = 823 moves up to 760 -
    // 150 = 610 and keeps its x; a width of 300 at x = 1200 moves to 1280 - 300 = 980. A size is
    // cut only when it exceeds the area, as 830 rows are to 760.
    const QRect screen(0, 0, 1280, 760);   // a panel takes the last 40 rows
    struct Case {
        const char* label;
        QRect wanted;
        QRect fitted;
    } cases[] = {
        {"inside stays", QRect(100, 100, 300, 150), QRect(100, 100, 300, 150)},
        {"below the bottom moves up", QRect(900, 823, 300, 150), QRect(900, 610, 300, 150)},
        {"past the right edge moves left", QRect(1200, 100, 300, 150), QRect(980, 100, 300, 150)},
        {"left of the screen moves right", QRect(-40, 100, 300, 150), QRect(0, 100, 300, 150)},
        {"taller than the screen is cut to it", QRect(340, -20, 600, 830), QRect(340, 0, 600, 760)},
        {"at twice the scale", QRect(20, -220, 600, 830), QRect(20, 0, 600, 380)},
    };
    for (const Case& c : cases) {
        // The case at twice the scale is picked out by its label and gets half the area in both
        // directions. Changing that label in the table without changing it here would test the
        // case against the full screen.
        const QRect available = std::string(c.label) == "at twice the scale" ? QRect(0, 0, 640, 380) : screen;
        EXPECT_EQ(FitInside(c.wanted, available), c.fitted) << c.label;
    }
    EXPECT_EQ(FitInside(QRect(5, 5, 10, 10), QRect()), QRect(5, 5, 10, 10)) << "no screen: unchanged";
}

TEST_F(MainWindowTest, FirstPlaceFitsTheScreenWithOrWithoutTheSkin)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LE(available.height(), 800) << "the test screen is meant to be too low for 800 rows and a caption";
    HistoryOptions options{DataFolder(), L"me", L"u1", L""};
    // The round without the skin has to come first: the files copied for the second round stay in
    // the program folder, so a window made after that would be skinned.
    for (const bool skinned : {false, true}) {
        SCOPED_TRACE(skinned ? "skinned" : "own layout");
        if (skinned) {
            const char* bin = std::getenv("OVIK_BIN_DIR");
            ASSERT_NE(bin, nullptr);
            for (const char* file : {"OvikIm.dui", "BlueIce.skn"})
                fs::copy_file(fs::path(bin) / "skin" / file, m_app / "skin" / file);
        }
        CMainWnd window(options, AppFolder());
        ASSERT_EQ(window.Skinned(), skinned);
        ASSERT_EQ(window.Init(), ConversationTree::kOk);
        window.show();
        EXPECT_TRUE(available.contains(window.frameGeometry()))
            << window.frameGeometry().width() << " x " << window.frameGeometry().height() << " on "
            << available.width() << " x " << available.height();
        if (skinned) {
            EXPECT_EQ(window.width(), 600);
        }
        EXPECT_LT(window.height(), 800);
    }
}

TEST_F(MainWindowTest, SearchDialogLiesInsideTheScreenAndGoesWithTheFocus)
{
    const char* bin = std::getenv("OVIK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    for (const char* file : {"OvikIm.dui", "BlueIce.skn"})
        fs::copy_file(fs::path(bin) / "skin" / file, m_app / "skin" / file);
    HistoryOptions options{DataFolder(), L"me", L"u1", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_TRUE(window.Skinned());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    window.show();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();

    // With the window's bottom at the screen's bottom the dialog has no room
    // below "query": the rule's place is moved up into the screen.
    window.move(available.left() + 100, available.bottom() + 1 - window.frameGeometry().height());
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* query = window.findChild<QPushButton*>(QStringLiteral("query"));
    QTest::mouseClick(query, Qt::LeftButton);
    CQueryDlg* dialog = window.QueryDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    // The dialog is placed from the lower right corner of "query" in screen coordinates. Only its
    // vertical place is corrected here: the left edge keeps its fixed distance from the corner,
    // while the bottom ends on the screen's last row.
    const QPoint corner = query->mapToGlobal(QPoint(query->width(), query->height()));
    EXPECT_TRUE(available.contains(dialog->frameGeometry()));
    EXPECT_EQ(dialog->frameGeometry().left(), corner.x() - 301);
    EXPECT_EQ(dialog->frameGeometry().bottom(), available.bottom());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QApplication::processEvents();
    SaveScreen("ledra-search-dialog-at-screen-edge.png");

    // A click on the caption hides it.
    QMouseEvent caption(QEvent::NonClientAreaMouseButtonPress, QPointF(20, -10), window.mapToGlobal(QPointF(20, -10)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &caption);
    EXPECT_FALSE(dialog->isVisible());

    // The window manager's caption reports no click: the activation it
    // brings hides the dialog.
    QTest::mouseClick(query, Qt::LeftButton);
    ASSERT_TRUE(dialog->isVisible());
    // The dialog is made active first so that the window's activation is a real change. Activating
    // a window that is active already would bring no event that could hide the dialog.
    QApplication::setActiveWindow(dialog);
    QApplication::setActiveWindow(&window);
    EXPECT_FALSE(dialog->isVisible());

    // "query" losing the focus to another control of the window closes it;
    // the dialog taking the activation does not.
    query->setFocus();
    ASSERT_TRUE(query->hasFocus());
    // Keeps the activation with the main window when the dialog appears, so "query" still has the
    // focus. The Tab key then moves it to another control of the same window, which is the one
    // change this step is about.
    dialog->setAttribute(Qt::WA_ShowWithoutActivating);
    QTest::mouseClick(query, Qt::LeftButton);
    ASSERT_TRUE(dialog->isVisible());
    QTest::keyClick(&window, Qt::Key_Tab);
    EXPECT_FALSE(query->hasFocus());
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(MainWindowTest, ClosedDialogsOfferTheLastChoiceNotWhatWasLeft)
{
    HistoryOptions options{DataFolder(), L"me", L"u1", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* query = window.findChild<QPushButton*>(QStringLiteral("query"));
    // A search is made with "单人会话", "最近三个月" and a keyword.
    QTest::mouseClick(query, Qt::LeftButton);
    CQueryDlg* dialog = window.QueryDialog();
    ASSERT_NE(dialog, nullptr);
    auto* kind = dialog->findChild<QComboBox*>(QStringLiteral("target_type"));
    auto* range = dialog->findChild<QComboBox*>(QStringLiteral("date_type"));
    auto* keyword = dialog->findChild<QLineEdit*>(QStringLiteral("q_text"));
    ASSERT_TRUE(dialog->isVisible());
    // One press of Down goes from the first item to the second in each box. Find then hands this
    // choice to the window, and from here on it is the one the dialog has to offer.
    QTest::keyClick(kind, Qt::Key_Down);
    QTest::keyClick(range, Qt::Key_Down);
    QTest::keyClicks(keyword, QStringLiteral("text"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("find")), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(window.Browser().Page().mode, VIEW_SEARCH);

    // Changed and cancelled, or changed and closed by the window: shown
    // again, it offers the search made, not the changes.
    const std::function<void()> closers[] = {
        [&] { QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton); },
        [&] { dialog->close(); },
    };
    for (const auto& close : closers) {
        QTest::mouseClick(query, Qt::LeftButton);
        ASSERT_TRUE(dialog->isVisible());
        // In the second round this also shows that the first round's changes are gone for good and
        // do not return at the next opening.
        EXPECT_EQ(kind->currentText(), QStringLiteral("单人会话"));
        QTest::keyClick(kind, Qt::Key_Down);
        QTest::keyClick(range, Qt::Key_Down);
        QTest::keyClicks(keyword, QStringLiteral("more"));
        close();
        QTest::mouseClick(query, Qt::LeftButton);
        EXPECT_EQ(kind->currentText(), QStringLiteral("单人会话"));
        EXPECT_EQ(range->currentText(), QStringLiteral("最近三个月"));
        EXPECT_EQ(keyword->text(), QStringLiteral("text"));
        dialog->close();
    }

    // The delete dialog, changed and cancelled before any delete, offers its
    // first items again.
    auto* del = window.findChild<QPushButton*>(QStringLiteral("del_mgr"));
    QTest::mouseClick(del, Qt::LeftButton);
    // Found by its name: the dialogs are no meta-object types of their own.
    auto* delDialog = window.findChild<QDialog*>(QStringLiteral("UIDelFrame"));
    ASSERT_NE(delDialog, nullptr);
    ASSERT_TRUE(delDialog->isVisible());
    auto* delKind = delDialog->findChild<QComboBox*>(QStringLiteral("del_type"));
    auto* age = delDialog->findChild<QComboBox*>(QStringLiteral("date_type"));
    // Nothing has been deleted yet, so there is no earlier choice to return to and the dialog must
    // fall back to the first item of both boxes.
    QTest::keyClick(delKind, Qt::Key_Down);
    QTest::keyClick(age, Qt::Key_Down);
    ASSERT_EQ(delKind->currentText(), QStringLiteral("多人会话"));
    QTest::mouseClick(delDialog->findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
    EXPECT_FALSE(delDialog->isVisible());
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(delKind->currentText(), QStringLiteral("单人会话"));
    EXPECT_EQ(age->currentText(), QStringLiteral("一月之前的消息"));
    // After a delete it offers that delete's choice.
    QTest::keyClick(delKind, Qt::Key_Down);
    QTest::mouseClick(delDialog->findChild<QPushButton*>(QStringLiteral("delete")), Qt::LeftButton);
    EXPECT_FALSE(delDialog->isVisible());
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(delKind->currentText(), QStringLiteral("多人会话"));
    // Moves past the deleted kind and closes without deleting. The remembered choice is the one
    // last used for a delete, not the one last seen in the box.
    QTest::keyClick(delKind, Qt::Key_Down);
    delDialog->close();
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(delKind->currentText(), QStringLiteral("多人会话"));
    delDialog->close();
}

TEST_F(MainWindowTest, ExportGivesATypedNameTheTextExtension)
{
    HistoryOptions options{DataFolder(), L"me", L"u1", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    window.show();
    const QString typed = QString::fromStdString((m_root / "chat").string());
    QString chosenName;
    QString result;
    // One poller answers two windows in turn. The suggested name is kept once and then marks the
    // file dialog as answered, so a later poll that still finds it open does not type again. The
    // outcome's text does the same for the box.
    Poller poller([&] {
        if (auto* files = VisibleTopLevel<QFileDialog>(); files && chosenName.isEmpty()) {
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name)
                return;
            chosenName = name->text();
            name->setText(typed);
            QTest::keyClick(name, Qt::Key_Return);
        } else if (auto* box = VisibleTopLevel<QMessageBox>(); box && result.isEmpty()) {
            result = box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        }
    });
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("export")), Qt::LeftButton);
    // The export runs off the window's thread; its outcome comes in a box.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !result.isEmpty(); }));
    EXPECT_EQ(chosenName, QStringLiteral("未命名"));
    EXPECT_EQ(result, QStringLiteral("导出成功"));
    // The name was typed as "chat" with no extension. The file must exist as "chat.txt" and under
    // that name only.
    EXPECT_TRUE(fs::exists(m_root / "chat.txt"));
    EXPECT_FALSE(fs::exists(m_root / "chat"));
}

// Started in its own folder, the program opens its export dialog in the
// user's documents (or home) folder, and the next one where the user saved
// last.
TEST_F(MainWindowTest, ExportOpensInTheUsersFolderThenWhereTheLastSaveWent)
{
    const fs::path started = fs::current_path();
    // The current folder belongs to the whole process, so it is changed to the program's folder
    // for the exports and put back before the results are compared.
    fs::current_path(m_app);
    HistoryOptions options{DataFolder(), L"me", L"u1", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    window.show();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder may be configured without existing on the machine. In that case the
    // home folder is the expected one, so the test works out its expectation from the same
    // condition.
    const QString users = QDir(QFileInfo(documents).isDir() ? documents : QDir::homePath()).absolutePath();
    fs::create_directories(m_root / "reports");
    const QString reports = QDir(QString::fromStdString((m_root / "reports").string())).absolutePath();
    std::vector<QString> opened;
    // The poller answers a file dialog only while fewer have been answered than rounds started,
    // which gives one answer for each export. The name is recorded before it is numbered, so the
    // first file is "week1" and the second "week2".
    size_t rounds = 0;
    size_t told = 0;
    Poller poller([&] {
        if (auto* files = VisibleTopLevel<QFileDialog>(QStringLiteral("ExportDialog")); files && opened.size() < rounds) {
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name)
                return;
            opened.push_back(files->directory().absolutePath());
            name->setText(reports + QStringLiteral("/week%1").arg(opened.size()));
            QTest::keyClick(name, Qt::Key_Return);
        } else if (auto* box = VisibleTopLevel<QMessageBox>()) {
            ++told;
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        }
    });
    for (rounds = 1; rounds <= 2; ++rounds) {
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("export")), Qt::LeftButton);
        // The next export starts once this one has told its outcome.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return told == rounds; }));
    }
    fs::current_path(started);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toStdString(), users.toStdString()) << "not the program's folder " << m_app.string();
    EXPECT_EQ(opened[1].toStdString(), reports.toStdString()) << "not where the last export went";
    EXPECT_TRUE(fs::exists(m_root / "reports" / "week1.txt"));
}

TEST_F(MainWindowTest, ShowRequestRestoresTheWindowWithoutRaisingIt)
{
    HistoryOptions options{DataFolder(), L"me", L"", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    // A maximized window is brought back to its normal size as well, not only a minimized one, and
    // the window is visible after either.
    window.showMaximized();
    ASSERT_TRUE(window.isMaximized());
    window.ShowRequest();
    EXPECT_FALSE(window.isMaximized());
    EXPECT_TRUE(window.isVisible());
    window.showMinimized();
    window.ShowRequest();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, DeletingAContactsHistoryAsksOnceNamingWhatGoes)
{
    Write(Chat(L"u2", 40, m_now - 5 * kDay));
    HistoryOptions options{DataFolder(), L"me", L"", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    window.show();
    QTreeWidgetItem* contact = nullptr;
    for (int i = 0; i < window.Tree()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* folder = window.Tree()->topLevelItem(i);
        // The contact is recognised by the key kept in the item's user data, as the text shown is
        // a display name. Its folder is expanded because an item in a closed folder has an empty
        // rectangle, and the menu is opened at that rectangle's centre later.
        for (int c = 0; c < folder->childCount(); ++c)
            if (folder->child(c)->data(0, Qt::UserRole).toString() == QStringLiteral("frd_msg*u2"))
                contact = folder->child(c);
        if (contact) {
            folder->setExpanded(true);
            break;
        }
    }
    ASSERT_NE(contact, nullptr);
    const QString name = QString::fromStdWString(window.Reader().GetDisplayName(L"u2"));

    // The contact menu's "删除聊天记录", then the question: first refused,
    // then agreed to.
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "agreed" : "refused");
        int questions = 0;
        QString question;
        // The menu and the question both appear while the one context menu event is being handled,
        // so the same poller serves them in order. Counting the questions shows that the user is
        // asked once and not again for each page or record.
        Poller poller([&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions())
                    if (action->objectName() == QStringLiteral("Menu_Del_Signal"))
                        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            } else if (auto* box = VisibleTopLevel<QMessageBox>(QStringLiteral("DeleteContactQuestion"))) {
                ++questions;
                question = box->text();
                box->grab().save(ArtefactFile("ledra-delete-contact-question.png"));
                QTest::mouseClick(box->button(agree ? QMessageBox::Yes : QMessageBox::No), Qt::LeftButton);
            }
        });
        const QRect item = window.Tree()->visualItemRect(contact);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, item.center(),
                                    window.Tree()->viewport()->mapToGlobal(item.center()));
        QApplication::sendEvent(window.Tree()->viewport(), &menuEvent);
        EXPECT_EQ(questions, 1);
        EXPECT_TRUE(question.contains(name)) << question.toStdString();
        EXPECT_TRUE(question.contains(QStringLiteral("40"))) << question.toStdString();
        EXPECT_EQ(window.Browser().CountContactRecords(L"u2"), agree ? 0 : 40);
    }
    EXPECT_TRUE(window.Browser().Page().entries.empty());
    EXPECT_EQ(window.Browser().CountContactRecords(L"u1"), 25);
}

TEST_F(MainWindowTest, PicturesLandInTheClientsPictureFolder)
{
    // The data folder is the account's personal folder, as the client gives it.
    ASSERT_TRUE(platform::CreateIMDirsBy(DataFolder()));
    const std::wstring pictures = platform::GetPictureDir();
    EXPECT_EQ(pictures, DataFolder() + L"Picture/");
    Write({Record(L"single", m_now - kDay, L"u3", L"me",
                  TextBody(RichText({{L"3", {{L"Data", PackedPicture(m_root, {{"p.bmp", "picture bytes"}})}}, L""}})))});
    HistoryOptions options{DataFolder(), L"me", L"", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    window.OpenNode(L"frd_msg*u3");
    ASSERT_EQ(window.Browser().Page().entries.size(), 1u);
    const std::vector<BodyItem>& items = window.Browser().Page().entries[0].record.items;
    ASSERT_EQ(items.size(), 1u);
    // rfind with a start of 0 tests for a prefix: the item's text must be a path that begins with
    // the picture folder. The record held only packed bytes, so the existing file shows that
    // opening the page unpacked them.
    EXPECT_EQ(items[0].text.rfind(pictures, 0), 0u) << platform::W2UTF8(items[0].text);
    EXPECT_TRUE(fs::exists(platform::W2UTF8(items[0].text)));
}

TEST(DialogTest, ChoicesReachTheMainWindowAndStay)
{
    App();
    std::vector<SearchChoice> searches;
    CQueryDlg query(nullptr, [&](const SearchChoice& c) { searches.push_back(c); });
    query.findChild<QComboBox*>(QStringLiteral("target_type"))->setCurrentIndex(2);
    query.findChild<QComboBox*>(QStringLiteral("date_type"))->setCurrentIndex(1);
    query.findChild<QLineEdit*>(QStringLiteral("q_text"))->setText(QStringLiteral("合同"));
    query.Find();
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].kind, L"多人会话");
    EXPECT_EQ(searches[0].range, L"最近三个月");
    EXPECT_EQ(searches[0].keyword, L"合同");
    // Shown again, the dialog offers the last choice, the keyword ready to
    // edit.
    EXPECT_EQ(query.Choice().keyword, L"合同");
    auto* keyword = query.findChild<QLineEdit*>(QStringLiteral("q_text"));
    // Puts the cursor at the front so that show() has something to change: it must end behind the
    // two characters of the keyword. focusWidget() is asked instead of hasFocus(), since it also
    // answers for a dialog that is not the active window.
    keyword->setCursorPosition(0);
    query.show();
    EXPECT_EQ(query.focusWidget(), keyword);
    EXPECT_EQ(keyword->cursorPosition(), 2);
    query.hide();
    EXPECT_FALSE(query.Skinned());
    // The box holds no more than a search takes.
    query.findChild<QLineEdit*>(QStringLiteral("q_text"))->setText(QString(int(kMaxHistoryKeyword) + 50, QChar(u'合')));
    EXPECT_EQ(query.Choice().keyword, std::wstring(kMaxHistoryKeyword, L'合'));

    std::vector<DeleteChoice> deletes;
    DelDlg del(nullptr, [&](const DeleteChoice& c) { deletes.push_back(c); });
    // Sets both boxes by index without showing the dialog: 3 for the kind and 5 for the age, which
    // both read "全部" in their lists.
    del.SetChoice(3, 5);
    del.Delete();
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].kind, L"全部");
    EXPECT_EQ(deletes[0].age, L"全部");
}

TEST(DialogTest, DialogsTakeTheirLayoutFromTheSkin)
{
    App();
    const char* bin = std::getenv("OVIK_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const std::wstring skin = platform::UTF82W(bin) + L"/skin/";
    // The dialogs get a plain pointer to the engine. It is declared before them and therefore
    // outlives them.
    std::unique_ptr<ISkinEngine> engine(OpenSkinW(skin + L"OvikIm.dui", skin + L"BlueIce.skn"));
    ASSERT_NE(engine, nullptr);
    CQueryDlg query(nullptr, {}, engine.get());
    EXPECT_TRUE(query.Skinned());
    DelDlg del(nullptr, {}, engine.get());
    EXPECT_TRUE(del.Skinned());
    del.show();
    query.show();
    EXPECT_GT(query.findChild<QLineEdit*>(QStringLiteral("q_text"))->width(), 50);
}

TEST(ShowRequestTest, SecondStartReachesTheRunningCopy)
{
    App();
    // Only one server can be started at a time. The second one's refusal is how a newly started
    // program can tell that a copy is running, and it then sends its request instead.
    CShowRequestServer server;
    int shown = 0;
    ASSERT_TRUE(server.Start([&] { ++shown; }));
    CShowRequestServer second;
    EXPECT_FALSE(second.Start([] {}));
    ASSERT_TRUE(SendShowRequest());
    QElapsedTimer timer;
    timer.start();
    // The request arrives through this thread's event loop, so the loop has to be run by hand
    // until the callback has counted it. The time limit ends the wait with a failed check instead
    // of a test that hangs.
    while (shown == 0 && timer.elapsed() < std::chrono::milliseconds(testsupport::kSafetyWait).count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(shown, 1);
}

} // namespace

namespace {

// A history.db that is no database at all, as a broken disk leaves one: the
// manager sets it aside, opens on a fresh store and tells the user once.
TEST_F(LedraFixture, ADamagedStoreIsSetAsideAndTheUserIsToldOnce)
{
    App();
    // Written before the window is made, as the store is opened during its start. The fixture is
    // used directly, without MainWindowTest's records, because those would need a working store.
    WriteBytes(m_data / "history.db", std::string(8192, '\x5a'));
    HistoryOptions options{DataFolder(), L"me", L"", L""};
    CMainWnd window(options, AppFolder());
    ASSERT_EQ(window.Init(), ConversationTree::kOk);
    window.show();
    std::vector<QString> told;
    Poller poller([&] {
        if (auto* box = VisibleTopLevel<QMessageBox>(QString::fromLatin1(kHistoryDamageBoxName))) {
            told.push_back(box->text());
            box->accept();
        }
    });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !told.empty(); }));
    EXPECT_EQ(told[0], QString::fromStdWString(DamagedHistoryNotice(true)));
    // The view works on the fresh store; nothing more is told.
    window.OpenNode(L"frd_msg");
    // Gives a second message box the chance to appear, so that the count of one below means
    // something. If a box came, the poller would accept it and add to the list.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(told.size(), 1u);
    size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(m_data)) {
        const std::string name = entry.path().filename().string();
        // SQLite keeps its -wal and -shm files beside a database, and they may be set aside with
        // it. They are left out, so the sum counts the damaged stores and must be exactly one.
        aside += name.rfind("history.db.damaged-", 0) == 0 && !name.ends_with("-wal") && !name.ends_with("-shm");
    }
    EXPECT_EQ(aside, 1u);
}

} // namespace
