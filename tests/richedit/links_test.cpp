// Links of the rich edit, clicked with the mouse.
#include "richedit/vis_rich_edit.h"

#include "edit_support.h"

#include <QString>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

using namespace richedit;
using namespace richtest;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using Sent = RecordingWindow::Sent;
namespace fs = std::filesystem;

namespace {

// Paths and expected texts are built as UTF-8 std::string, while the control's interface takes
// wide strings, so the tests convert here.
std::wstring W(const std::string& s) { return platform::UTF82W(s); }

// Each test drives a read-only edit with real mouse clicks and checks what comes out: messages to
// the parent window land in m_parent.sent_, opened addresses in m_opened, and texts shown to the
// user in m_messages. m_parent.answer sets what the parent replies, which for some link kinds
// decides whether the links stay active.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // Click works in viewport coordinates and does not scroll, so the text of a test must fit
        // into this area.
        m_edit.resize(500, 300);
        m_edit.SetParentWindow(m_parent.GetSafeHwnd());
        m_edit.SetReadOnlyMode();
        m_edit.SetUrlOpener([this](const std::string& url) {
            m_opened.push_back(url);
            return true;
        });
        m_edit.SetMessageShower([this](const QString& text) { m_messages.push_back(text.toStdWString()); });
        m_edit.show();
    }

    // A real click in the middle of the character at `position`.
    void Click(int position, Qt::MouseButton button = Qt::LeftButton)
    {
        // The caret rectangles before and after the character bound it, and their midpoint is the
        // place to click. Both carets must lie on the same line, and position + 1 must exist in
        // the document. For position 1 the click lands between carets 1 and 2.
        QTextCursor cursor(m_edit.document());
        cursor.setPosition(position);
        const QRect before = m_edit.cursorRect(cursor);
        cursor.setPosition(position + 1);
        const QRect after = m_edit.cursorRect(cursor);
        QTest::mouseClick(m_edit.viewport(), button, {}, QPoint((before.left() + after.left()) / 2, before.center().y()));
    }

    // The index counts only links that still have a record. Once a group is disabled its links
    // leave the list, so the next link appended can be number 0 again.
    int StartOf(size_t link) const { return m_edit.Links().at(link).start; }

    AppFirst m_app; // before any widget member
    TempDir m_dir;
    // Declared before m_edit, so that the edit, which was given this window's handle, is destroyed
    // first.
    RecordingWindow m_parent;
    CVisRichEditCtrl m_edit;
    std::vector<std::string> m_opened;
    std::vector<std::wstring> m_messages;
};

} // namespace

// Each row appends three links, two sharing a group and one in another, and clicks the first. With
// a disabling row Links() falls from 3 to 1, otherwise all 3 stay. Kind 5 appears twice because
// its outcome depends on the parent: answer 0 disables the group, answer 1 keeps it.
TEST_F(LinkTest, EachKindSendsItsMessageAndDisablesItsGroup)
{
    WriteFile(m_dir.str() + "f.txt", "file");
    const std::wstring file = W(m_dir.str() + "f.txt");
    struct Row {
        int kind;
        intptr_t answer;
        // The 7 in the first row is record.extra, which of these kinds only kind 1 passes on.
        Sent expected;
        bool groupDisabled;
    } rows[] = {
        {1, 0, {kMsgLinkAction, 7, 0, file, {}}, false},
        {3, 0, {kMsgLinkCancel, 0, 0, file, {}}, true},
        {4, 0, {kMsgLinkAccept, 0, 0, file, {}}, true},
        {5, 0, {kMsgLinkSaveAs, 0, 0, file, {}}, true},
        {5, 1, {kMsgLinkSaveAs, 0, 0, file, {}}, false},
        {6, 0, {kMsgLinkRefuse, 0, 0, file, {}}, true},
        {10, 0, {kMsgLinkSettings, 0, 0, file, {}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("kind " + std::to_string(row.kind) + " answer " + std::to_string(row.answer));
        // ClearContent deletes the target file of a kind 1 link, so the rows after the first must
        // not rely on f.txt still being there; they compare only its path.
        m_edit.ClearContent();
        m_parent.sent_.clear();
        m_parent.answer = row.answer;
        m_edit.AppendText(L"文件 f.txt ");
        LinkRecord record;
        record.kind = row.kind;
        // This value forms the group: 3 for the first two links, 4 for the last.
        record.value = 3;
        record.extra = 7;
        record.target = file;
        m_edit.AppendLinkRecord(L"动作", record);
        record.kind = 6;
        m_edit.AppendLinkRecord(L"拒绝", record); // same group
        record.value = 4;
        m_edit.AppendLinkRecord(L"其他", record); // another group
        EXPECT_EQ(m_edit.toPlainText(), QStringLiteral("文件 f.txt 动作 拒绝 其他 ")) << "one plain blank after each";

        // Taken before the click, because a disabled link is no longer in Links() and its start
        // could not be looked up afterwards. The leading text has 9 characters and each link 2
        // plus a blank, so the starts are 9, 12 and 15.
        const int first = StartOf(0), sameGroup = StartOf(1), other = StartOf(2);
        Click(first + 1);
        ASSERT_EQ(m_parent.sent_.size(), 1u);
        EXPECT_EQ(m_parent.sent_[0], row.expected);
        EXPECT_EQ(m_edit.Links().size(), row.groupDisabled ? 1u : 3u);
        EXPECT_NE(m_edit.IsLinkAt(first), row.groupDisabled);
        EXPECT_NE(m_edit.IsLinkAt(sameGroup + 1), row.groupDisabled) << "the whole group";
        EXPECT_TRUE(m_edit.IsLinkAt(other)) << "the other group stays";
        if (row.groupDisabled) {
            QTextCursor cursor(m_edit.document());
            // charFormat() describes the character before the cursor, so start + 1 reads the
            // link's first character.
            cursor.setPosition(sameGroup + 1);
            EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(84, 84, 84));
            EXPECT_TRUE(cursor.charFormat().fontUnderline());
            // A disabled link does nothing any more.
            m_parent.sent_.clear();
            Click(sameGroup);
            EXPECT_TRUE(m_parent.sent_.empty());
        }
    }
    m_parent.answer = 0;
}

TEST_F(LinkTest, SendAsOfflineFile)
{
    WriteFile(m_dir.str() + "report.txt", "contents");
    LinkRecord record;
    record.kind = 2;
    record.value = 1;
    record.target = W(m_dir.str() + "report.txt");
    record.second = W(m_dir.str());
    m_edit.AppendLinkRecord(L"发送离线文件", record);
    // A parent that could not send it answers 0: the links stay for another try.
    m_parent.answer = 0;
    Click(1);
    ASSERT_EQ(m_parent.sent_.size(), 1u);
    EXPECT_EQ(m_parent.sent_[0].message, kMsgOfflineFile);
    // The message carries the bare file name, although the record holds the full path.
    EXPECT_EQ(m_parent.sent_[0].text, L"report.txt");
    EXPECT_TRUE(IsRichEditFormat(m_parent.sent_[0].text2));
    EXPECT_EQ(m_edit.Links().size(), 1u);
    EXPECT_TRUE(m_edit.IsLinkAt(1));
    // Sent: the links of the file are disabled.
    m_parent.answer = 1;
    Click(1);
    ASSERT_EQ(m_parent.sent_.size(), 2u);
    EXPECT_TRUE(m_edit.Links().empty());
    m_parent.answer = 0;
    // After one refused and one accepted attempt, no archive may be left in the directory.
    for (const auto& entry : fs::directory_iterator(m_dir.path()))
        EXPECT_NE(entry.path().extension(), ".zip");

    // A file that is gone is reported to the user, not sent empty.
    m_parent.sent_.clear();
    record.target = W(m_dir.str() + "gone.txt");
    m_edit.AppendLinkRecord(L"发送离线文件", record);
    // The earlier link was disabled and is out of the list, so index 0 is the one just appended.
    Click(StartOf(0) + 1);
    EXPECT_TRUE(m_parent.sent_.empty());
    // The list is never cleared in this test, so this also shows that the two earlier clicks
    // reported nothing.
    EXPECT_EQ(m_messages, std::vector<std::wstring>{kPackFailedMessage});
}

TEST_F(LinkTest, OpenFileAndFolder)
{
    WriteFile(m_dir.str() + "here.txt", "x");
    m_edit.AppendLink(L"打开文件", 8, 1, W(m_dir.str() + "here.txt"));
    m_edit.AppendLink(L"打开文件", 8, 2, W(m_dir.str() + "gone.txt"));
    m_edit.AppendLink(L"打开文件夹", 9, 3, W(m_dir.str()));
    m_edit.AppendLink(L"位置", 7, 4, L"t");
    // None of these kinds disables its link, so the indexes stay valid from one click to the next.
    Click(StartOf(0));
    Click(StartOf(1));
    Click(StartOf(2));
    Click(StartOf(3));
    EXPECT_EQ(m_opened, (std::vector<std::string>{m_dir.str() + "here.txt", m_dir.str()}));
    EXPECT_EQ(m_messages, std::vector<std::wstring>{L"文件不存在"});
    ASSERT_EQ(m_parent.sent_.size(), 1u);
    EXPECT_EQ(m_parent.sent_[0].message, kMsgLinkPosition);
    // For kind 7 the parent receives the position in the document where the link starts.
    EXPECT_EQ(m_parent.sent_[0].lParam, StartOf(3));
    EXPECT_EQ(m_edit.Links().size(), 4u) << "these kinds leave their links";
}

TEST_F(LinkTest, LinksWithoutRecordOpenOnlyWebAndMailAddresses)
{
    struct Row {
        const wchar_t* text;
        bool opened;
    } rows[] = {
        {L"https://example.org/a?b=1", true}, {L"http://example.org", true}, {L"mailto:someone@example.org", true},
        {L"/etc/passwd", false},              {L"file:///etc/passwd", false}, {L"javascript:alert(1)", false},
        {L"C:\\Windows\\system32\\cmd.exe", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(platform::W2UTF8(row.text));
        m_edit.ClearContent();
        m_opened.clear();
        // The kind 8 given here has no effect without a record; whether the click opens anything
        // depends on the link's text alone.
        m_edit.AppendLink(row.text, 8, 1, L""); // no target: no record
        EXPECT_TRUE(m_edit.Links().empty());
        // The text starts at position 0 after ClearContent, and position 2 lies inside every row's
        // text.
        Click(2);
        EXPECT_EQ(m_opened.size(), row.opened ? 1u : 0u);
        if (row.opened) {
            EXPECT_EQ(m_opened[0], platform::W2UTF8(row.text));
        }
    }
    // Checked once after the loop: nothing clears sent_ in between, so it covers all rows.
    EXPECT_TRUE(m_parent.sent_.empty());
}

// A link takes the look of the text it follows, with its own face, size,
// weight and link colour over it; the blank after it is plain.
TEST_F(LinkTest, ALinkFollowsTheLookOfTheTextBeforeIt)
{
    QTextCharFormat italic;
    italic.setFontItalic(true);
    // Bold is set so that the Normal weight expected of the link proves an override, while italic
    // and strike-out must carry over.
    italic.setFontWeight(QFont::Bold);
    italic.setFontStrikeOut(true);
    QTextCursor end(m_edit.document());
    end.insertText(QStringLiteral("file "), italic);
    m_edit.AppendLink(L"接收", 4, 1, L"/in/a.txt");
    m_edit.AppendLink(L"http://example.com", 0, 0, L"");
    // The cursor goes one past the position because charFormat() looks at the character before it.
    // "file " fills 0 to 4, the first link 5 and 6, its blank 7, and the second link starts at 8.
    const auto formatAt = [this](int position) {
        QTextCursor cursor(m_edit.document());
        cursor.setPosition(position + 1);
        return cursor.charFormat();
    };
    for (int position : {5, 6}) {
        const QTextCharFormat link = formatAt(position);
        EXPECT_TRUE(link.fontItalic());
        EXPECT_TRUE(link.fontStrikeOut());
        EXPECT_EQ(link.fontWeight(), QFont::Normal);
        EXPECT_EQ(link.fontFamilies().toStringList().value(0), QStringLiteral("微软雅黑"));
        EXPECT_TRUE(link.isAnchor());
    }
    const QTextCharFormat blank = formatAt(7);
    EXPECT_FALSE(blank.fontItalic());
    EXPECT_FALSE(blank.isAnchor());
    // The second link follows the plain blank.
    EXPECT_FALSE(formatAt(8).fontItalic());
    EXPECT_TRUE(formatAt(8).isAnchor());
}

TEST_F(LinkTest, OnlyALeftClickActs)
{
    m_edit.AppendLink(L"取消", 3, 1, L"t");
    Click(1, Qt::RightButton);
    // A double click takes a separate event path, so it is tried too, at a point near the top left
    // corner where the text begins.
    QTest::mouseDClick(m_edit.viewport(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_TRUE(m_parent.sent_.empty());
    EXPECT_EQ(m_edit.Links().size(), 1u);
}

TEST_F(LinkTest, ClearContentDropsTheRecords)
{
    WriteFile(m_dir.str() + "temp.bin", "x");
    LinkRecord record;
    record.kind = 1;
    record.value = 1;
    record.target = W(m_dir.str() + "temp.bin");
    // The link is never clicked; clearing the content alone must remove the file.
    m_edit.AppendLinkRecord(L"发送", record);
    m_edit.ClearContent();
    EXPECT_FALSE(fs::exists(m_dir.str() + "temp.bin")) << "kind 1 files are deleted";
    EXPECT_TRUE(m_edit.Links().empty());
    // A new link at the old position runs no old action.
    m_edit.AppendLink(L"新的", 4, 2, L"");
    // With an empty target the new link has no record, and its text is no address, so a message
    // here could only come from the dropped record.
    Click(1);
    EXPECT_TRUE(m_parent.sent_.empty());
}

TEST_F(LinkTest, ALinkAtTheStartOfALineActs)
{
    m_edit.AppendLine(L"report.txt");
    LinkRecord record;
    record.kind = 3;
    record.value = 7;
    record.target = L"/in/report.txt";
    m_edit.AppendLinkRecord(L"取消", record);
    ASSERT_EQ(m_edit.document()->findBlock(StartOf(0)).position(), StartOf(0)) << "the link starts its line";
    // Its first and its last character both act; the line before does not
    // count as part of it.
    EXPECT_FALSE(m_edit.IsLinkAt(StartOf(0) - 1));
    // Kind 3 disables its link with this answer as well as with 0.
    m_parent.answer = 1;
    Click(StartOf(0));
    ASSERT_EQ(m_parent.sent_.size(), 1u);
    EXPECT_EQ(m_parent.sent_[0].message, kMsgLinkCancel);
    EXPECT_EQ(m_parent.sent_[0].text, L"/in/report.txt");
    EXPECT_TRUE(m_edit.Links().empty());
    m_parent.answer = 0;
}

// Addresses of a long paragraph linked in short steps are linked as in one
// step: each whole, the words between them plain, none cut at a step's end.
TEST_F(LinkTest, AddressesOfALongParagraphAreLinkedInSteps)
{
    QString text = QStringLiteral("see ");
    std::vector<std::pair<int, int>> addresses;
    for (int i = 0; i < 400; ++i) {
        const QString address = QStringLiteral("http://example.com/p%1").arg(i);
        // Each pair is a half-open range, start included and end excluded. The first address
        // covers 4 to 25 and the second 34 to 55, so a step ending at 50 would fall inside the
        // second.
        addresses.emplace_back(int(text.size()), int(text.size() + address.size()));
        // Address 200 ends with a full stop and a line break, which gives a second paragraph and a
        // punctuation mark that must stay outside the link.
        text += address + (i == 200 ? QStringLiteral(".\n") : QStringLiteral(", and 中文 "));
    }
    QTextCursor cursor(m_edit.document());
    cursor.insertText(text);
    // characterCount() includes the final paragraph separator, so one less is the end of the text.
    const int end = m_edit.document()->characterCount() - 1;
    int position = 0;
    // Each call returns where the next one has to start. The cap on steps ends the loop if the
    // position stops advancing, and the assertion after it then fails instead of the test hanging.
    for (int steps = 0; position < end && steps < 10000; ++steps)
        position = m_edit.LinkAddresses(position, end, 50);
    ASSERT_EQ(position, end);
    // One flag for each character holds the expected result, so a link too short, too long or
    // missing shows up at its exact position.
    std::vector<bool> linked(size_t(end), false);
    for (const auto& [from, to] : addresses)
        std::fill(linked.begin() + from, linked.begin() + to, true);
    for (int at = 0; at < end; ++at) {
        // A paragraph's end has no format of its own to read this way.
        if (m_edit.document()->characterAt(at) == QChar::ParagraphSeparator)
            continue;
        QTextCursor probe(m_edit.document());
        probe.setPosition(at + 1);
        ASSERT_EQ(probe.charFormat().isAnchor(), bool(linked[size_t(at)])) << "at " << at;
    }
}
