// The rich message edit offscreen, driven with real keys and clicks.
#include "richedit/vis_rich_edit.h"

#include "edit_support.h"

#include "richedit/format_files.h"
#include "richedit/picture_viewer.h"

#include "blank_png.h"
#include "common/codec.h"
#include "imagectl/class_table.h"
#include "platform/picture_decode_queue.h"
#include "testsupport/event_loop.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QUrl>

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace richedit;
using namespace richtest;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

std::wstring W(const std::string& s) { return platform::UTF82W(s); }

std::vector<std::wstring> MenuTexts(QMenu* menu)
{
    std::vector<std::wstring> texts;
    for (QAction* action : menu->actions())
        texts.push_back(action->isSeparator() ? L"-" : action->text().toStdWString());
    return texts;
}

int ObjectCount(const std::vector<ContentPiece>& content)
{
    int count = 0;
    for (const ContentPiece& piece : content)
        count += piece.isObject ? 1 : 0;
    return count;
}

class EditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(RegisterPictel());
        m_edit.resize(420, 260);
        m_edit.SetParentWindow(m_parent.GetSafeHwnd());
        m_edit.SetPictureFolder(W(m_dir.str() + "Picture/"));
        m_edit.SetFaceFolder(FaceDir());
        m_edit.SetPictureShower([this](const std::wstring& path) { m_shown.push_back(path); });
        m_edit.SetUrlOpener([this](const std::string& url) {
            m_opened.push_back(url);
            return true;
        });
        m_edit.SetMessageShower([this](const QString& text) { m_messages.push_back(text.toStdWString()); });
        CVisRichEditCtrl::SetSendKeyFlag(0);
        m_edit.show();
        m_edit.setFocus();
    }
    void TearDown() override
    {
        m_edit.EditMenu()->close();
        m_edit.PictureMenu()->close();
        // Zip pictures read by a view are stored in the test's folder by the
        // decode queue's workers: those still at work finish before the
        // folder goes, as they do before the program stops.
        platform::DrainPictureDecodes();
    }

    std::wstring PngFile(const std::string& name, QSize size, QColor colour)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const std::string path = m_dir.str() + name;
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
        return W(path);
    }

    void Select(int from, int to)
    {
        QTextCursor cursor(m_edit.document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        m_edit.setTextCursor(cursor);
    }

    QMenu* RightClick()
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), m_edit.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(m_edit.viewport(), &event);
        for (QMenu* menu : {m_edit.EditMenu(), m_edit.PictureMenu()})
            if (menu->isVisible())
                return menu;
        return nullptr;
    }

    AppFirst m_app; // before any widget member
    TempDir m_dir;
    RecordingWindow m_parent;
    CVisRichEditCtrl m_edit;
    std::vector<std::wstring> m_shown;
    std::vector<std::string> m_opened;
    std::vector<std::wstring> m_messages;
};

} // namespace

TEST_F(EditTest, SendKeyFollowsTheFlag)
{
    struct Row {
        int flag;
        Qt::KeyboardModifiers modifiers;
        bool sends;
    } rows[] = {{0, Qt::NoModifier, true}, {0, Qt::ControlModifier, false}, {1, Qt::NoModifier, false},
                {1, Qt::ControlModifier, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE("flag " + std::to_string(row.flag) + " ctrl " + std::to_string(row.modifiers != Qt::NoModifier));
        m_edit.ClearContent();
        m_parent.sent_.clear();
        CVisRichEditCtrl::SetSendKeyFlag(row.flag);
        QTest::keyClicks(&m_edit, "hi");
        QTest::keyClick(&m_edit, Qt::Key_Return, row.modifiers);
        if (row.sends) {
            ASSERT_EQ(m_parent.sent_.size(), 1u);
            EXPECT_EQ(m_parent.sent_[0].message, kWmCommand);
            EXPECT_EQ(m_parent.sent_[0].wParam, kCmdSend);
            EXPECT_EQ(m_edit.document()->blockCount(), 1);
        } else {
            EXPECT_TRUE(m_parent.sent_.empty());
            EXPECT_EQ(m_edit.document()->blockCount(), 2) << "the line was broken";
        }
    }
}

TEST_F(EditTest, PastePrecedenceThroughCtrlV)
{
    const std::wstring gif = FaceDir() + L"face.gif";
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::green);

    struct Row {
        const char* why;
        bool rich, file, image, text;
        int objects;
        int kind; // of the pasted record; 0: none
        QString text_;
    } rows[] = {
        {"our own format pastes nothing", true, true, true, true, 0, 0, {}},
        {"a file list becomes a picture file", false, true, true, true, 1, kPictureFile, {}},
        {"a bitmap is stored in the picture folder", false, false, true, true, 1, kFolderPicture, {}},
        {"text falls through", false, false, false, true, 0, 0, QStringLiteral("plain")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        m_edit.ClearContent();
        auto* data = new QMimeData;
        if (row.rich)
            data->setData(kRichFormatMimeType, "<OvikRichEditFormat></OvikRichEditFormat>");
        if (row.file)
            data->setUrls({QUrl::fromLocalFile(QString::fromStdWString(gif))});
        if (row.image)
            data->setImageData(image);
        if (row.text)
            data->setText(QStringLiteral("plain"));
        QApplication::clipboard()->setMimeData(data);
        QTest::keyClick(&m_edit, Qt::Key_V, Qt::ControlModifier);
        const std::vector<ContentPiece> content = m_edit.Content();
        EXPECT_EQ(ObjectCount(content), row.objects);
        if (row.kind) {
            ASSERT_EQ(content.size(), 1u);
            ASSERT_TRUE(content[0].record);
            EXPECT_EQ(content[0].record->kind, row.kind);
        }
        if (row.kind == kPictureFile) {
            EXPECT_EQ(content[0].record->path, gif);
        }
        if (row.kind == kFolderPicture) {
            const PictureInfo& record = *content[0].record;
            EXPECT_EQ(record.path, W(m_dir.str() + "Picture/") + record.name);
            EXPECT_GE(record.name.size(), 14u + 1u + 4u) << "stamp, counter, .bmp";
            EXPECT_EQ(record.name.find_first_not_of(L"0123456789"), record.name.size() - 4);
            EXPECT_EQ(record.name.substr(record.name.size() - 4), L".bmp");
            const std::string bytes = ReadFile(platform::W2UTF8(record.path));
            EXPECT_EQ(bytes.substr(0, 2), "BM");
            EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(bytes), "BMP").size(), QSize(30, 20));
        }
        EXPECT_EQ(m_edit.toPlainText().remove(QChar::ObjectReplacementCharacter), row.text_);
    }
}

TEST_F(EditTest, PastedBitmapsInOneSecondKeepTheirOwnFiles)
{
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue(4, 4, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    for (const QImage& image : {red, blue}) {
        auto* data = new QMimeData;
        data->setImageData(image);
        m_edit.PasteFrom(data);
        delete data;
    }
    const std::vector<ContentPiece> content = m_edit.Content();
    ASSERT_EQ(content.size(), 2u);
    EXPECT_NE(content[0].record->path, content[1].record->path);
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(ReadFile(platform::W2UTF8(content[0].record->path))), "BMP")
                  .pixelColor(0, 0),
              QColor(Qt::red));
}

TEST_F(EditTest, ReadOnlyMenusAndKeys)
{
    m_edit.AppendText(L"some text");
    m_edit.InsertAnimatedImage(PictureInfo(FaceDir() + L"face.gif", 9001, kSystemFace, L""), FaceDir() + L"face.gif");

    // Nothing selected: the edit menu with Cut and Copy disabled.
    Select(2, 2);
    QMenu* menu = RightClick();
    ASSERT_EQ(menu, m_edit.EditMenu());
    for (QAction* action : menu->actions()) {
        const uint32_t command = action->data().toUInt();
        if (command == kCmdCut || command == kCmdCopy) {
            EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        }
    }
    EXPECT_EQ(MenuTexts(menu), (std::vector<std::wstring>{L"撤销(&U)", L"-", L"剪切(&T)", L"复制(&C)", L"粘贴(&P)", L"-",
                                                          L"全选(&A)"}));
    menu->close();
    // Only the picture selected: the picture menu.
    Select(9, 10);
    menu = RightClick();
    ASSERT_EQ(menu, m_edit.PictureMenu());
    EXPECT_EQ(MenuTexts(menu), (std::vector<std::wstring>{L"另存为"}));
    menu->close();
    // Text and picture: the edit menu, Copy enabled.
    Select(5, 10);
    menu = RightClick();
    ASSERT_EQ(menu, m_edit.EditMenu());
    menu->close();

    m_edit.SetReadOnlyMode();
    EXPECT_EQ(MenuTexts(m_edit.EditMenu()), (std::vector<std::wstring>{L"复制(&C)", L"全选(&A)"}));
    auto* data = new QMimeData;
    data->setText(QStringLiteral("pasted"));
    QApplication::clipboard()->setMimeData(data);
    const QString before = m_edit.toPlainText();
    Select(10, 10);
    QTest::keyClick(&m_edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&m_edit, Qt::Key_Backspace);
    QTest::keyClick(&m_edit, Qt::Key_Delete);
    m_edit.ExecuteCommand(kCmdPaste);
    EXPECT_EQ(m_edit.toPlainText(), before);
    EXPECT_EQ(ObjectCount(m_edit.Content()), 1);
}

TEST_F(EditTest, DeletedPicturesComeBackWithTheirRecordsOnUndo)
{
    const std::wstring photo = PngFile("photo.png", QSize(16, 12), Qt::blue);
    QTest::keyClicks(&m_edit, "ab");
    m_edit.InsertAnimatedImage(PictureInfo(photo, 0, kPictureFile, L"photo.png"), photo);
    m_edit.AppendText(L"cd");
    m_edit.document()->clearUndoRedoStacks();
    ASSERT_EQ(ObjectCount(m_edit.Content()), 1);

    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete}) {
        SCOPED_TRACE(key == Qt::Key_Backspace ? "Backspace" : "Delete");
        Select(key == Qt::Key_Backspace ? 3 : 2, key == Qt::Key_Backspace ? 3 : 2);
        QTest::keyClick(&m_edit, key);
        EXPECT_EQ(ObjectCount(m_edit.Content()), 0);
        EXPECT_EQ(m_edit.toPlainText(), QStringLiteral("abcd"));
        QTest::keyClick(&m_edit, Qt::Key_Z, Qt::ControlModifier);
        const std::vector<ContentPiece> content = m_edit.Content();
        ASSERT_EQ(ObjectCount(content), 1);
        ASSERT_TRUE(content[1].record) << "the record came back with the picture";
        EXPECT_EQ(*content[1].record, PictureInfo(photo, 0, kPictureFile, L"photo.png"));
        const WriteResult written = m_edit.GetContentXml(W(m_dir.str()), W(m_dir.str()), 0);
        ASSERT_EQ(written.status, WriteStatus::Body);
        EXPECT_NE(written.text.find(L"PicName=\"photo.png\""), std::wstring::npos);
    }
    // Typing over a selection with the picture removes it the same way.
    Select(1, 4);
    QTest::keyClicks(&m_edit, "X");
    EXPECT_EQ(m_edit.toPlainText(), QStringLiteral("aXd"));
    // Clearing ends the records: undo has nothing to bring back.
    m_edit.ClearContent();
    QTest::keyClick(&m_edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(ObjectCount(m_edit.Content()), 0);
    EXPECT_EQ(m_edit.Pictures().Count(), 0u);
}

// The first animated picture of a view is found by the number its control
// asks with: a control left with its own number (-1) would ask for no
// object and never play in the view.
TEST_F(EditTest, TheFirstAnimatedPictureAsksForItsOwnPlace)
{
    class AskingEdit : public CVisRichEditCtrl {
    public:
        intptr_t SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override
        {
            if (message != pictel::kMsgObjectPosition || !wParam)
                return CVisRichEditCtrl::SendMessage(message, wParam, lParam);
            const int32_t asked = *reinterpret_cast<int32_t*>(wParam);
            const intptr_t result = CVisRichEditCtrl::SendMessage(message, wParam, lParam);
            answers.push_back({asked, *reinterpret_cast<int32_t*>(wParam)});
            return result;
        }
        std::vector<std::pair<int32_t, int32_t>> answers;   // {number asked, line}
    };
    AskingEdit edit;
    edit.resize(420, 260);
    edit.SetFaceFolder(FaceDir());
    edit.show();
    edit.AppendText(L"hello\n");
    ASSERT_TRUE(edit.InsertAnimatedImage(std::nullopt, FaceDir() + L"tall.gif"));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !edit.answers.empty(); }));
    EXPECT_EQ(edit.answers.front().first, 0);
    EXPECT_EQ(edit.answers.front().second, 1) << "the picture's line";
}

TEST_F(EditTest, InsertionIndexesNeverRepeatAfterDeletions)
{
    const std::wstring tall = FaceDir() + L"tall.gif";
    const std::wstring shortGif = FaceDir() + L"short.gif";
    ASSERT_TRUE(m_edit.InsertAnimatedImage(std::nullopt, tall));      // index 0
    ASSERT_TRUE(m_edit.InsertAnimatedImage(std::nullopt, shortGif));  // index 1
    Select(1, 1);
    QTest::keyClick(&m_edit, Qt::Key_Backspace); // the first picture goes
    ASSERT_TRUE(m_edit.InsertAnimatedImage(std::nullopt, tall));      // index 2, not 1 again

    // Asking as the control does: each index finds its own object.
    int32_t line = 1;
    pictel::Rect32 rect;
    EXPECT_EQ(m_edit.SendMessage(pictel::kMsgObjectPosition, reinterpret_cast<uintptr_t>(&line),
                                 reinterpret_cast<intptr_t>(&rect)),
              0);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(rect.right, -1);
    EXPECT_EQ(rect.bottom, -1);
    const std::optional<CVisRichEditCtrl::ObjectPlace> second = m_edit.ObjectPlaceOf(1);
    const std::optional<CVisRichEditCtrl::ObjectPlace> third = m_edit.ObjectPlaceOf(2);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(rect.left, second->rect.left());
    EXPECT_LT(second->rect.left(), third->rect.left()) << "index 1 is the first object now, index 2 after it";
    EXPECT_EQ(second->rect.size(), QSize(20, 20));
    EXPECT_EQ(third->rect.size(), QSize(20, 40));

    // The deleted object is on no line, so its animation never repaints.
    line = 0;
    m_edit.SendMessage(pictel::kMsgObjectPosition, reinterpret_cast<uintptr_t>(&line), reinterpret_cast<intptr_t>(&rect));
    EXPECT_EQ(line, -1);
}

TEST_F(EditTest, ObjectsOfOneLineAlignAtTheirBottom)
{
    m_edit.AppendText(L"x");
    ASSERT_TRUE(m_edit.InsertAnimatedImage(std::nullopt, FaceDir() + L"tall.gif"));
    ASSERT_TRUE(m_edit.InsertAnimatedImage(std::nullopt, FaceDir() + L"short.gif"));
    m_edit.AppendText(L"\nnext line");
    int32_t tallLine = 0, shortLine = 1;
    pictel::Rect32 tallRect, shortRect;
    m_edit.SendMessage(pictel::kMsgObjectPosition, reinterpret_cast<uintptr_t>(&tallLine),
                       reinterpret_cast<intptr_t>(&tallRect));
    m_edit.SendMessage(pictel::kMsgObjectPosition, reinterpret_cast<uintptr_t>(&shortLine),
                       reinterpret_cast<intptr_t>(&shortRect));
    EXPECT_EQ(tallLine, 0);
    EXPECT_EQ(shortLine, 0);
    EXPECT_EQ(shortRect.top - tallRect.top, 20) << "the shorter one starts lower by the difference of heights";
    EXPECT_EQ(shortRect.left - tallRect.left, 20);

    int32_t lines[4] = {-5, -5, -5, -5};
    EXPECT_EQ(m_edit.SendMessage(pictel::kMsgVisibleLines, reinterpret_cast<uintptr_t>(lines), 0), 1);
    EXPECT_EQ(lines[1], 0);
    EXPECT_EQ(lines[3], 1) << "both lines fit";
    EXPECT_EQ(lines[0], -5) << "only the second and fourth fields are written";
}

// The places the animations ask for at each frame, asked after every step of
// a conversation the way the controls ask (so the edit keeps and extends what
// it learnt), against a fresh edit that took the same steps at once and is
// asked only then: appends, a paragraph deleted and brought back by undo,
// text put in front, a narrower window, a larger font, a fixed wrap width, a
// wider margin, a long run shown part by part, and messages appended as one
// edit.
TEST_F(EditTest, PicturePlacesFollowEveryKindOfChange)
{
    using Step = std::function<void(CVisRichEditCtrl&)>;
    const auto append = [](int from, int count) {
        return [from, count](CVisRichEditCtrl& edit) {
            for (int i = from; i < from + count; ++i) {
                edit.AppendText(L"message " + std::to_wstring(i) + L": please bring the quarterly report "
                                + std::wstring(static_cast<size_t>(i % 4) * 12, L'x') + L" ");
                edit.InsertAnimatedImage(std::nullopt, FaceDir() + (i % 2 ? L"tall.gif" : L"short.gif"));
                edit.AppendText(L"\n");
            }
        };
    };
    const auto removeParagraph = [](int number) {
        return [number](CVisRichEditCtrl& edit) {
            QTextCursor cursor(edit.document()->findBlockByNumber(number));
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        };
    };
    const struct {
        const char* name;
        Step step;
    } steps[] = {
        {"thirty messages", append(0, 30)},
        {"a paragraph in the middle deleted", removeParagraph(12)},
        {"the deletion undone", [](CVisRichEditCtrl& edit) { edit.undo(); }},
        {"another paragraph deleted", removeParagraph(3)},
        {"text with a line break put in front", [](CVisRichEditCtrl& edit) {
             QTextCursor(edit.document()).insertText(QStringLiteral("first\nsecond "));
         }},
        {"more messages", append(30, 5)},
        {"a narrower window", [](CVisRichEditCtrl& edit) { edit.resize(260, 260); }},
        {"a larger font", [](CVisRichEditCtrl& edit) {
             QFont font = edit.font();
             font.setPointSize(font.pointSize() + 5);
             edit.setFont(font);
         }},
        // Relayouts that resize nothing: only the layout's update tells them.
        {"a fixed wrap width", [](CVisRichEditCtrl& edit) {
             edit.setLineWrapMode(QTextEdit::FixedPixelWidth);
             edit.setLineWrapColumnOrWidth(300);
         }},
        {"a wider document margin", [](CVisRichEditCtrl& edit) { edit.document()->setDocumentMargin(12); }},
        {"a long run shown part by part, then a message", [&](CVisRichEditCtrl& edit) {
             edit.InsertMessageXml(std::wstring(6 * CVisRichEditCtrl::kPartChars, L'字'), QTextCharFormat(), L"", L"",
                                   {});
             ASSERT_TRUE(testsupport::PumpUntil([&] { return !edit.HasDeferredText(); }, std::chrono::minutes(1)));
             append(35, 1)(edit);
         }},
        {"a message after all", append(36, 2)},
        {"messages appended as one edit", [&](CVisRichEditCtrl& edit) {
             edit.BeginAppendEdit();
             append(38, 3)(edit);
             const int last = static_cast<int>(edit.Pictures().Count()) - 1;
             EXPECT_FALSE(edit.ObjectPlaceOf(last)) << "on no line until the edit ends";
             EXPECT_EQ(edit.VisibleLines(), std::make_pair(0, -1));
             edit.EndAppendEdit();
             EXPECT_TRUE(edit.ObjectPlaceOf(last));
         }},
    };

    // Every object's line and place seen from the bottom, and the visible
    // lines there and half-way down.
    const auto ask = [](CVisRichEditCtrl& edit) {
        // Asked once the layout has caught up with a relayout (it lays out
        // a long text in steps) and the scroll bar has its new range, as the
        // frames after a change ask.
        edit.document()->documentLayout()->documentSize();
        QCoreApplication::processEvents();
        QScrollBar* bar = edit.verticalScrollBar();
        bar->setValue(bar->maximum());
        std::vector<std::array<int, 3>> places;
        for (int index = 0; index < static_cast<int>(edit.Pictures().Count()) + 1; ++index) {
            int32_t line = index;
            pictel::Rect32 rect;
            edit.SendMessage(pictel::kMsgObjectPosition, reinterpret_cast<uintptr_t>(&line),
                             reinterpret_cast<intptr_t>(&rect));
            places.push_back({line, rect.left, rect.top});
        }
        int32_t lines[4] = {};
        edit.SendMessage(pictel::kMsgVisibleLines, reinterpret_cast<uintptr_t>(lines), 0);
        places.push_back({lines[1], lines[3], bar->value()});
        bar->setValue(bar->maximum() / 2);
        edit.SendMessage(pictel::kMsgVisibleLines, reinterpret_cast<uintptr_t>(lines), 0);
        places.push_back({lines[1], lines[3], bar->value()});
        return places;
    };

    for (size_t done = 0; done < std::size(steps); ++done) {
        SCOPED_TRACE(steps[done].name);
        steps[done].step(m_edit);
        const std::vector<std::array<int, 3>> kept = ask(m_edit);
        // Scrolled to its end, the view shows the text's last line.
        EXPECT_EQ(kept[kept.size() - 2][1], static_cast<int>(m_edit.LineLengths().size()) - 1);

        CVisRichEditCtrl fresh;
        fresh.resize(420, 260);
        fresh.show();
        for (size_t i = 0; i <= done; ++i)
            steps[i].step(fresh);
        ASSERT_EQ(fresh.toPlainText(), m_edit.toPlainText());
        const std::vector<std::array<int, 3>> counted = ask(fresh);
        EXPECT_EQ(kept, counted);
        // The text is long enough that some objects lie outside the viewport.
        EXPECT_GT(counted.back()[0], 0);
    }
}

// Messages appended as one edit lay their paragraphs out in the direction
// the text itself gives, whatever text is appended to them later.
TEST_F(EditTest, AppendedParagraphsRunInTheDirectionOfTheirText)
{
    const QString texts[] = {
        QStringLiteral("bob  12:30"), QStringLiteral("שלום, מה נשמע?"), QStringLiteral("12:30 - مرحبا"),
        QStringLiteral("下午三点开会"), QStringLiteral("42 ..."),
    };
    m_edit.BeginAppendEdit();
    QTextCursor append(m_edit.document());
    for (const QString& text : texts) {
        append.movePosition(QTextCursor::End);
        append.insertText(text);
        append.insertBlock();
    }
    m_edit.EndAppendEdit();
    // The paragraph without a strong character yet takes its direction from
    // what comes after.
    QTextCursor end(m_edit.document());
    end.movePosition(QTextCursor::End);
    end.movePosition(QTextCursor::PreviousBlock);
    end.movePosition(QTextCursor::EndOfBlock);
    end.insertText(QStringLiteral(" שלום"));

    std::vector<std::pair<QString, Qt::LayoutDirection>> shown, plain;
    QTextDocument reference;
    reference.setPlainText(m_edit.toPlainText());
    for (QTextBlock block = m_edit.document()->begin(); block.isValid(); block = block.next())
        shown.emplace_back(block.text(), block.textDirection());
    for (QTextBlock block = reference.begin(); block.isValid(); block = block.next())
        plain.emplace_back(block.text(), block.textDirection());
    EXPECT_EQ(shown, plain);
    EXPECT_EQ(m_edit.document()->findBlockByNumber(1).textDirection(), Qt::RightToLeft);
    EXPECT_EQ(m_edit.document()->findBlockByNumber(4).textDirection(), Qt::RightToLeft);
}

TEST_F(EditTest, DoubleClickShowsThePictureInTheViewer)
{
    const std::wstring photo = PngFile("big.png", QSize(40, 30), Qt::darkCyan);
    m_edit.AppendText(L"look ");
    ASSERT_TRUE(m_edit.InsertBitmap(QImage(QString::fromStdWString(photo)), PictureInfo(photo, 0, kPictureFile, L""),
                                    photo));
    const std::optional<CVisRichEditCtrl::ObjectPlace> place = m_edit.ObjectPlaceOf(0);
    ASSERT_TRUE(place);
    Select(1, 1);
    QTest::mouseDClick(m_edit.viewport(), Qt::LeftButton, {}, place->rect.center());
    EXPECT_EQ(m_shown, std::vector<std::wstring>{photo});
    // Outside every picture: nothing shown, and no word selected.
    QTest::mouseDClick(m_edit.viewport(), Qt::LeftButton, {}, QPoint(place->rect.left() - 15, place->rect.center().y()));
    EXPECT_EQ(m_shown.size(), 1u);
    EXPECT_FALSE(m_edit.textCursor().hasSelection());
}

// The copy or conversion runs on a worker of the picture decode queue: the
// file is there once it has run, and the window's thread decoded nothing.
TEST_F(EditTest, SaveAsCopiesGifsAndConvertsOthers)
{
    const std::wstring gif = FaceDir() + L"face.gif";
    const std::wstring png = PngFile("p.png", QSize(8, 8), Qt::red);
    const int64_t decodedHere = platform::DecodedPicturePixelsOnThisThread();
    m_edit.InsertAnimatedImage(PictureInfo(gif, 0, kPictureFile, L""), gif);
    m_edit.InsertAnimatedImage(PictureInfo(png, 0, kPictureFile, L""), png);
    struct Row {
        int at;
        std::string chosen;
        std::string magic;
        QString suffix;
    } rows[] = {
        {0, "copy.gif", "GIF89a", "gif"},
        {1, "photo.jpg", "\xFF\xD8", "jpg"},
        {1, "photo.bmp", "BM", "jpg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chosen);
        QString asked;
        const std::string target = m_dir.str() + row.chosen;
        m_edit.SetSaveNameChooser([&](const QString& suffix, const QString&) {
            asked = suffix;
            return QString::fromStdString(target);
        });
        Select(row.at, row.at + 1);
        m_edit.ExecuteCommand(kCmdSaveAs);
        EXPECT_EQ(asked, row.suffix);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return fs::exists(target); }));
        const std::string bytes = ReadFile(target);
        EXPECT_EQ(bytes.substr(0, row.magic.size()), row.magic);
        if (row.at == 0) {
            EXPECT_EQ(bytes, ReadFile(platform::W2UTF8(gif))) << "byte for byte";
        }
    }
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), decodedHere) << "a picture decoded on the window's thread";
    EXPECT_TRUE(m_messages.empty());
    // The selected picture's path goes to the parent on command 101.
    Select(1, 2);
    m_edit.ExecuteCommand(kCmdSendPicturePath);
    ASSERT_EQ(m_parent.sent_.size(), 1u);
    EXPECT_EQ(m_parent.sent_[0].message, kMsgSelectedPicture);
    EXPECT_EQ(m_parent.sent_[0].text, png);
}

// A save that cannot be made is told, whether the picture cannot be read
// within the bounds or the chosen file cannot be written; nothing is left
// at the chosen name.
TEST_F(EditTest, SaveAsThatFailsIsTold)
{
    const std::wstring png = PngFile("small.png", QSize(8, 8), Qt::blue);
    // A header stating 100 M pixels, past what any picture may decode to,
    // over a few bytes of image data.
    std::string hugeBytes("\x89PNG\r\n\x1a\n", 8);
    picturetest::PutChunk(hugeBytes, "IHDR", std::string("\0\0\x27\x10\0\0\x27\x10\x08\0\0\0\0", 13));
    picturetest::PutChunk(hugeBytes, "IDAT", std::string(16, '\0'));
    picturetest::PutChunk(hugeBytes, "IEND", {});
    const std::string hugePath = m_dir.str() + "huge.png";
    WriteFile(hugePath, hugeBytes);
    ASSERT_EQ(platform::PictureHeaderSize(QString::fromStdString(hugePath)), QSize(10000, 10000));
    const std::wstring huge = W(hugePath);
    const std::wstring gif = FaceDir() + L"face.gif";
    ASSERT_TRUE(m_edit.InsertAnimatedImage(PictureInfo(png, 0, kPictureFile, L""), png));
    // Shown small, as a view shows it; its file is what is saved.
    QImage shown(4, 4, QImage::Format_RGB32);
    shown.fill(Qt::gray);
    ASSERT_TRUE(m_edit.InsertBitmap(shown, PictureInfo(huge, 0, kPictureFile, L""), huge));
    ASSERT_TRUE(m_edit.InsertAnimatedImage(PictureInfo(gif, 0, kPictureFile, L""), gif));
    const struct Row {
        const char* what;
        int at;
        std::string chosen;
        const char* told;
    } rows[] = {
        {"converted into a missing folder", 0, "missing/photo.jpg", "无法写入"},
        {"copied into a missing folder", 2, "missing/copy.gif", "无法写入"},
        {"a picture too large to convert", 1, "huge.bmp", "无法读取"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_messages.clear();
        const std::string target = m_dir.str() + row.chosen;
        m_edit.SetSaveNameChooser([&](const QString&, const QString&) { return QString::fromStdString(target); });
        Select(row.at, row.at + 1);
        m_edit.ExecuteCommand(kCmdSaveAs);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !m_messages.empty(); }));
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_NE(m_messages[0].find(L"图片保存失败"), std::wstring::npos) << platform::W2UTF8(m_messages[0]);
        EXPECT_NE(m_messages[0].find(W(row.told)), std::wstring::npos) << platform::W2UTF8(m_messages[0]);
        EXPECT_FALSE(fs::exists(target));
    }
}

// The viewer a double click opens (the edit's own, not a test's) gets its
// picture decoded on a worker, within the screen, and holds it to the
// client's picture budget until it closes.
TEST(PictureViewerTest, DoubleClickDecodesThePictureOffTheWindowsThread)
{
    App();
    ASSERT_TRUE(RegisterPictel());
    TempDir dir;
    const std::string path = dir.str() + "photo.png";
    QImage photo(300, 200, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    ASSERT_TRUE(photo.save(QString::fromStdString(path)));
    CVisRichEditCtrl edit;
    edit.resize(420, 260);
    edit.show();
    ASSERT_TRUE(edit.InsertAnimatedImage(PictureInfo(W(path), 0, kPictureFile, L""), W(path)));
    const std::optional<CVisRichEditCtrl::ObjectPlace> place = edit.ObjectPlaceOf(0);
    ASSERT_TRUE(place);
    const int64_t decodedHere = platform::DecodedPicturePixelsOnThisThread();
    const int64_t budgetLeft = platform::ClientPictureBudget().Left();

    QTest::mouseDClick(edit.viewport(), Qt::LeftButton, {}, place->rect.center());
    CPictureViewer* viewer = nullptr;
    ASSERT_TRUE(testsupport::PumpUntil([&] {
        viewer = edit.findChild<CPictureViewer*>();
        return viewer && viewer->isVisible();
    }));
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), decodedHere) << "the picture was decoded on the window's thread";
    const QLabel* label = viewer->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pixmap().size(), QSize(300, 200));
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("photo.png"));
    EXPECT_EQ(platform::ClientPictureBudget().Left(), budgetLeft - 300 * 200);
    viewer->close();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !edit.findChild<CPictureViewer*>(); }));
    EXPECT_EQ(platform::ClientPictureBudget().Left(), budgetLeft);

    // A file that is no picture opens nothing.
    WriteFile(dir.str() + "note.png", "not a picture");
    EXPECT_FALSE(CPictureViewer::Show(W(dir.str() + "note.png"), &edit));
}

TEST_F(EditTest, NoPictureBeyondTheTextLimit)
{
    m_edit.SetTextLimit(5);
    m_edit.AppendText(L"abcd");
    EXPECT_TRUE(m_edit.InsertAnimatedImage(std::nullopt, FaceDir() + L"face.gif"));
    EXPECT_FALSE(m_edit.InsertAnimatedImage(std::nullopt, FaceDir() + L"face.gif"));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    EXPECT_FALSE(m_edit.InsertBitmap(image, std::nullopt));
    EXPECT_FALSE(m_edit.InsertAnimatedImage(std::nullopt, W(m_dir.str() + "missing.gif")));
}

// The user can put no more than the limit into the edit, and never loses
// what is already there: keys into a full edit are refused, pastes and input
// methods keep what fits at the caret, and a cut paste undoes in one step.
TEST_F(EditTest, TheTextLimitRefusesWhatGoesPastIt)
{
    m_edit.SetTextLimit(10);
    auto placeCaret = [this](int position) { Select(position, position); };

    // Typed into a full edit, at its start: nothing goes in, nothing goes.
    QTest::keyClicks(&m_edit, "0123456789");
    ASSERT_EQ(m_edit.toPlainText(), QStringLiteral("0123456789"));
    placeCaret(0);
    QTest::keyClicks(&m_edit, "ab");
    QTest::keyClick(&m_edit, Qt::Key_Return, Qt::ControlModifier); // a line break
    QTest::keyClick(&m_edit, Qt::Key_Tab);
    EXPECT_EQ(m_edit.toPlainText(), QStringLiteral("0123456789"));
    // Typing over a selection replaces it, up to the limit; deleting makes
    // room again.
    Select(2, 4);
    QTest::keyClicks(&m_edit, "xyz");
    EXPECT_EQ(m_edit.toPlainText(), QStringLiteral("01xy456789"));
    QTest::keyClick(&m_edit, Qt::Key_Backspace);
    QTest::keyClicks(&m_edit, "AB");
    EXPECT_EQ(m_edit.toPlainText(), QStringLiteral("01xA456789"));

    struct Row {
        const char* why;
        QString before;
        int caret;
        QString pasted;
        QString after;
    } rows[] = {
        {"larger than the room, in the middle: its start fits", QStringLiteral("abcdef"), 3, QStringLiteral("VWXYZ"),
         QStringLiteral("abcVWXYdef")},
        {"into an empty edit", {}, 0, QString(40000, QLatin1Char('y')), QString(10, QLatin1Char('y'))},
        {"a CR LF is one line break", QStringLiteral("abcdefgh"), 8, QStringLiteral("\r\nzz"),
         QStringLiteral("abcdefgh\nz")},
        {"half a surrogate pair never goes in", QStringLiteral("abcdefghi"), 9, QStringLiteral("\U0001F600"),
         QStringLiteral("abcdefghi")},
        {"into a full edit: nothing", QStringLiteral("0123456789"), 0, QStringLiteral("q"),
         QStringLiteral("0123456789")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        m_edit.ClearContent();
        QTest::keyClicks(&m_edit, row.before);
        placeCaret(row.caret);
        auto* data = new QMimeData;
        data->setText(row.pasted);
        QApplication::clipboard()->setMimeData(data);
        QTest::keyClick(&m_edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(m_edit.toPlainText(), row.after);
        EXPECT_EQ(m_edit.textCursor().position(), row.caret + (row.after.size() - row.before.size()))
            << "the caret after what went in";
        // The cut paste undoes as one step and leaves the typed text whole.
        if (row.after != row.before) {
            QTest::keyClick(&m_edit, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(m_edit.toPlainText(), row.before);
        }
    }

    // An input method's text, the same.
    m_edit.ClearContent();
    QTest::keyClicks(&m_edit, "abcdefgh");
    placeCaret(4);
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QApplication::sendEvent(&m_edit, &composing);
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("你好吗"));
    QApplication::sendEvent(&m_edit, &committed);
    EXPECT_EQ(m_edit.toPlainText(), QStringLiteral("abcd你好efgh"));
}

// Formatted text from the clipboard keeps how it looks, within the limit,
// and brings nothing the edit does not show: no pictures, links or style
// sheets, and nothing it names is read.
TEST_F(EditTest, FormattedTextPastesWithItsLookAndNothingElse)
{
    const std::wstring photo = PngFile("photo.png", QSize(16, 12), Qt::blue);
    const std::string sheet = m_dir.str() + "page.css";
    WriteFile(sheet, "b { color: #00ff00; font-size: 40pt }");
    // As a browser puts a selection on the clipboard.
    const QString html =
        QStringLiteral("<html><head><link rel=\"stylesheet\" href=\"%1\"></head><body>\n<!--StartFragment-->"
                       "<b>bold</b> <span style=\"color:#ff0000\">red</span> "
                       "<a href=\"http://example.com/\">link</a><img src=\"%2\">"
                       "<img src=\"data:image/png;base64,iVBORw0KGgo=\">"
                       "<p align=\"center\"><i>centred</i></p><!--EndFragment-->\n</body></html>")
            .arg(QUrl::fromLocalFile(QString::fromStdString(sheet)).toString(),
                 QUrl::fromLocalFile(QString::fromStdWString(photo)).toString());
    auto paste = [&] {
        auto* data = new QMimeData;
        data->setHtml(html);
        data->setText(QStringLiteral("bold red link\ncentred"));
        QApplication::clipboard()->setMimeData(data);
        QTest::keyClick(&m_edit, Qt::Key_V, Qt::ControlModifier);
    };
    auto formatAt = [this](int position) {
        QTextCursor cursor(m_edit.document());
        cursor.setPosition(position + 1);
        return cursor.charFormat();
    };

    QTest::keyClicks(&m_edit, ">");
    paste();
    EXPECT_EQ(m_edit.toPlainText(), QStringLiteral(">bold red link\ncentred"));
    EXPECT_EQ(ObjectCount(m_edit.Content()), 0);
    EXPECT_GE(formatAt(1).fontWeight(), QFont::Bold);
    EXPECT_NE(formatAt(1).foreground().color(), QColor(0, 255, 0)) << "the linked style sheet was read";
    EXPECT_NE(formatAt(1).fontPointSize(), 40.0);
    EXPECT_EQ(formatAt(6).foreground().color(), QColor(255, 0, 0));
    EXPECT_FALSE(formatAt(10).isAnchor());
    EXPECT_TRUE(formatAt(10).anchorHref().isEmpty());
    EXPECT_TRUE(formatAt(15).fontItalic());
    EXPECT_EQ(m_edit.document()->lastBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    for (QTextBlock block = m_edit.document()->begin(); block.isValid(); block = block.next())
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
            EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
    EXPECT_EQ(m_edit.Content().size(), 1u);
    EXPECT_EQ(m_edit.Content()[0].text, L">bold red link\ncentred");

    // Within the limit: what fits of it, still formatted.
    m_edit.ClearContent();
    m_edit.SetTextLimit(4);
    QTest::keyClicks(&m_edit, ">");
    paste();
    EXPECT_EQ(m_edit.toPlainText(), QStringLiteral(">bol"));
    EXPECT_GE(formatAt(3).fontWeight(), QFont::Bold);
    QTest::keyClick(&m_edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(m_edit.toPlainText(), QStringLiteral(">"));
}

// Pasted markup costs the window what its text can fill of the box at most:
// markup whose parsing grows with its nesting or its items is pasted as
// its text, and a long markup is parsed only as far as the text that goes
// in, which keeps its look.
TEST_F(EditTest, CostlyPastedMarkupGoesInAsItsText)
{
    // The chat input's limit.
    constexpr int kLimit = 4096;
    const auto repeated = [](const char* piece, int times) { return QString::fromLatin1(piece).repeated(times); };
    struct Row {
        const char* why;
        QString html;
        QString text; // the clipboard's plain text (empty: none)
        QString pasted;
        bool bold = false; // whether the pasted text keeps the markup's bold
    } rows[] = {
        {"10,000 nested blocks", repeated("<div>", 10000) + "deep text" + repeated("</div>", 10000),
         QStringLiteral("deep text"), QStringLiteral("deep text")},
        {"30,000 nested tables",
         repeated("<table><tr><td>", 30000) + "innermost" + repeated("</td></tr></table>", 30000),
         QStringLiteral("innermost"), QStringLiteral("innermost")},
        {"95,410 cells of one table",
         "<table>" + repeated("<tr><td></td><td></td><td></td><td></td><td></td></tr>", 19082) + "<tr><td>end</td></tr></table>",
         QStringLiteral("end"), QStringLiteral("end")},
        {"10,000 items of one list", "<ul>" + repeated("<li></li>", 10000) + "<li>last</li></ul>",
         QStringLiteral("last"), QStringLiteral("last")},
        {"deep markup without plain text: the markup's own",
         repeated("<div>", 10000) + "<b>a &amp; b</b><br>c&#x41;" + repeated("</div>", 10000), {},
         QStringLiteral("a & b\ncA")},
        {"half a million ampersands where no text shows", "<head>" + repeated("&", 500000) + "</head><body>tail</body>",
         QStringLiteral("tail"), QStringLiteral("tail")},
        {"a page of cells, more than fits", "<table>" + repeated("<tr><td>cell</td></tr>", 100000) + "</table>",
         repeated("cell\n", 100000), repeated("cell\n", 1000).left(kLimit)},
        {"300 Ki characters of one comment", "<b>bold</b><!--" + repeated("x", 300 * 1024) + "-->", {},
         QStringLiteral("bold")},
        {"300 Ki characters of one declaration", "<b>bold</b><!DOCTYPE " + repeated("x", 300 * 1024) + ">", {},
         QStringLiteral("bold")},
        {"300 Ki characters of one processing instruction", "<b>bold</b><?xml " + repeated("x", 300 * 1024) + "?>",
         {}, QStringLiteral("bold")},
        // Last, since the caret keeps the bold it pastes.
        {"a short comment before bold text: formatted", "<!-- note --><b>bold</b>", {}, QStringLiteral("bold"), true},
    };
    m_edit.SetTextLimit(kLimit);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        m_edit.ClearContent();
        auto* data = new QMimeData;
        data->setHtml(row.html);
        if (!row.text.isEmpty())
            data->setText(row.text);
        QApplication::clipboard()->setMimeData(data);
        QTest::keyClick(&m_edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(m_edit.toPlainText(), row.pasted);
        // The format before a position is that of the character before it.
        QTextCursor first(m_edit.document());
        first.setPosition(1);
        EXPECT_EQ(first.charFormat().fontWeight() >= QFont::Bold, row.bold);
    }

    // 900 Ki characters of markup, of which only the start fits: what goes
    // in keeps its look, and the parse stops after it (the end of the
    // markup is never reached, so its marker never shows).
    m_edit.ClearContent();
    const QString words = repeated("<b>word</b> <i>more</i> ", 40000) + "<u>marker</u>";
    ASSERT_GT(words.size(), 900 * 1024);
    auto* data = new QMimeData;
    data->setHtml(words);
    data->setText(repeated("word more ", 40000) + "marker");
    QApplication::clipboard()->setMimeData(data);
    QTest::keyClick(&m_edit, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(m_edit.toPlainText(), repeated("word more ", 40000).left(kLimit));
    // The format before a position is that of the character before it.
    QTextCursor at(m_edit.document());
    at.setPosition(kLimit);
    EXPECT_TRUE(at.charFormat().fontItalic()) << "the last character that fits";
    at.setPosition(kLimit - 5);
    EXPECT_GE(at.charFormat().fontWeight(), QFont::Bold);
}

// A selection whose markup links a style sheet goes in with its look (the
// sheet is never read), wherever the link stands; markup the parser shows
// no text of goes in as its text.
TEST_F(EditTest, PastedMarkupWithAStyleSheetLinkKeepsItsText)
{
    const std::string sheet = m_dir.str() + "page.css";
    WriteFile(sheet, "b { color: #00ff00 }");
    const QString link = QStringLiteral("<link rel=\"stylesheet\" type=\"text/css\" href=\"%1\">")
                             .arg(QUrl::fromLocalFile(QString::fromStdString(sheet)).toString());
    struct Row {
        const char* why;
        QString html;
        bool bold; // the first character keeps its weight
    } rows[] = {
        {"in the body, as a browser copies it",
         "<html><body>\n<!--StartFragment-->" + link + "<b>bold</b> plain<!--EndFragment-->\n</body></html>", true},
        {"a fragment without a head", "<meta charset='utf-8'>" + link + "<b>bold</b> plain", true},
        {"one to a remote address", QStringLiteral("<link rel=stylesheet href=http://example.com/a.css><b>bold</b> plain"),
         true},
        {"a title never ended", QStringLiteral("<title>bold plain"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        m_edit.ClearContent();
        auto* data = new QMimeData;
        data->setHtml(row.html);
        data->setText(QStringLiteral("bold plain"));
        QApplication::clipboard()->setMimeData(data);
        QTest::keyClick(&m_edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(m_edit.toPlainText(), QStringLiteral("bold plain"));
        QTextCursor at(m_edit.document());
        at.setPosition(1);
        EXPECT_EQ(at.charFormat().fontWeight() >= QFont::Bold, row.bold);
        EXPECT_NE(at.charFormat().foreground().color(), QColor(0, 255, 0)) << "the linked style sheet was read";
    }
}

TEST_F(EditTest, WrittenBodiesReadBackIdentically)
{
    const std::wstring photo = PngFile("photo.png", QSize(10, 10), Qt::magenta);
    QTest::keyClicks(&m_edit, "Hello ");
    m_edit.InsertAnimatedImage(PictureInfo(FaceDir() + L"face.gif", 9003, kSystemFace, L""), FaceDir() + L"face.gif");
    m_edit.AppendText(L" bye");
    WriteResult written = m_edit.GetContentXml(L"", L"", 0);
    ASSERT_EQ(written.status, WriteStatus::Body);
    EXPECT_EQ(written.text, L"<OvikRichEditFormat><Object type=\"0\">Hello </Object><Object type=\"1\" "
                            L"sysfaceindex=\"9003\"/><Object type=\"0\"> bye</Object></OvikRichEditFormat>");

    m_edit.AppendText(L"\nline two");
    m_edit.InsertAnimatedImage(PictureInfo(photo, 0, kPictureFile, L""), photo);
    written = m_edit.GetContentXml(W(m_dir.str()), W(m_dir.str()), 0);
    ASSERT_EQ(written.status, WriteStatus::Body);

    // The faces the readers make point at "<face folder>/<n - 9000>.gif".
    fs::create_directories(m_dir.str() + "face");
    fs::copy_file(FACE_DIR "/face.gif", m_dir.str() + "face/3.gif");
    for (bool history : {false, true}) {
        SCOPED_TRACE(history ? "history reader" : "message reader");
        CVisRichEditCtrl view;
        view.SetFaceFolder(W(m_dir.str() + "face/"));
        if (history)
            view.InsertHistoryXml(written.text, QTextCharFormat(), {}, W(m_dir.str() + "Picture/"));
        else
            view.InsertMessageXml(written.text, QTextCharFormat(), W(m_dir.str() + "Picture/"), W(m_dir.str()), {});
        const std::vector<ContentPiece> back = view.Content();
        const std::vector<ContentPiece> original = m_edit.Content();
        ASSERT_EQ(back.size(), original.size());
        for (size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].isObject, original[i].isObject);
            EXPECT_EQ(back[i].text, original[i].text);
        }
        EXPECT_EQ(back[1].record->path, W(m_dir.str() + "face/3.gif"));
        EXPECT_EQ(back[3].record->kind, kPictureFile);
    }
}

TEST_F(EditTest, WithoutTheAnimationClassPicturesAreStill)
{
    CVisRichEditCtrl edit(nullptr, [] { return static_cast<pictel::IImageAnimation*>(nullptr); });
    EXPECT_TRUE(edit.InsertAnimatedImage(std::nullopt, FaceDir() + L"face.gif"));
    const CPictureObjects::Object* object = edit.Pictures().ObjectByInsertion(0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->control, nullptr);
    EXPECT_EQ(object->still.size(), QSize(24, 24));
    // A face falls back to its bitmap when even its file cannot be read.
    edit.InsertMessageXml(L"<OvikRichEditFormat><Object type=\"1\" sysfaceindex=\"9077\"/></OvikRichEditFormat>",
                          QTextCharFormat(), L"", L"", [](int face) {
                              QImage image(face == 9077 ? 9 : 1, 9, QImage::Format_RGB32);
                              image.fill(Qt::yellow);
                              return image;
                          });
    const CPictureObjects::Object* face = edit.Pictures().ObjectByInsertion(1);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->still.size(), QSize(9, 9));
}

TEST_F(EditTest, OwnerCommandsActOnTheFocusedEdit)
{
    m_edit.AppendText(L"abc");
    m_edit.setFocus();
    QApplication::setActiveWindow(&m_edit);
    if (QApplication::focusWidget() != &m_edit)
        GTEST_SKIP() << "no focus under this platform";
    EXPECT_TRUE(CVisRichEditCtrl::RouteOwnerCommand(kCmdSelectAll));
    EXPECT_EQ(m_edit.textCursor().selectedText(), QStringLiteral("abc"));
    EXPECT_FALSE(CVisRichEditCtrl::RouteOwnerCommand(4242));
}

TEST_F(EditTest, PictureFilesForMailAndLineLengths)
{
    QImage image(6, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    const std::string bmp = m_dir.str() + "shot.bmp";
    WriteFile(bmp, MakeBmpFile(image));
    m_edit.AppendText(L"ab");
    m_edit.InsertBitmap(image, PictureInfo(W(bmp), 0, kFolderPicture, L"shot.bmp"), W(bmp));
    m_edit.AppendText(L"\nc");
    m_edit.InsertAnimatedImage(std::nullopt, FaceDir() + L"face.gif");
    // The JPEG copy is made on a worker; the files come once it is made.
    const int64_t decodedHere = platform::DecodedPicturePixelsOnThisThread();
    std::optional<std::vector<CVisRichEditCtrl::PictureFile>> collected;
    m_edit.CollectPictureFilesLater(W(m_dir.str() + "tmp-"),
                                    [&](std::vector<CVisRichEditCtrl::PictureFile> files) { collected = std::move(files); });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return collected.has_value(); }));
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), decodedHere) << "a picture decoded on the window's thread";
    const std::vector<CVisRichEditCtrl::PictureFile>& files = *collected;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].position, 2);
    EXPECT_EQ(files[1].position, 5);
    EXPECT_EQ(files[1].path, FaceDir() + L"face.gif");
    EXPECT_NE(files[0].path, W(bmp)) << "a BMP picture goes as a JPEG copy";
    // Named in the folder given by a random number and a counter, without
    // an extension.
    const std::wstring prefix = W(m_dir.str() + "tmp-");
    ASSERT_EQ(files[0].path.substr(0, prefix.size()), prefix);
    const std::wstring name = files[0].path.substr(prefix.size());
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) << platform::W2UTF8(name);
    EXPECT_EQ(ReadFile(platform::W2UTF8(files[0].path)).substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(m_edit.LineLengths(), (std::vector<int>{3, 2}));
}

// The JPEG copy for a mail never replaces a file already in the folder,
// such as another client's copy of the same second and count.
TEST_F(EditTest, PictureCopyForMailTakesAFreeName)
{
    QImage image(6, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    const std::string bmp = m_dir.str() + "shot.bmp";
    WriteFile(bmp, MakeBmpFile(image));
    m_edit.InsertBitmap(image, PictureInfo(W(bmp), 0, kFolderPicture, L"shot.bmp"), W(bmp));
    // Every name this process's copy may take in the next seconds, taken.
    const std::string prefix = m_dir.str() + "tmp-";
    std::vector<std::string> theirs;
    const std::time_t now = std::time(nullptr);
    for (std::time_t second = now - 1; second <= now + 2; ++second) {
        std::minstd_rand random(static_cast<std::minstd_rand::result_type>(second));
        const auto number = random();
        for (int count = 1; count <= 64; ++count) {
            theirs.push_back(prefix + std::to_string(number) + std::to_string(count));
            WriteFile(theirs.back(), "theirs");
        }
    }
    std::optional<std::vector<CVisRichEditCtrl::PictureFile>> collected;
    m_edit.CollectPictureFilesLater(W(prefix),
                                    [&](std::vector<CVisRichEditCtrl::PictureFile> files) { collected = std::move(files); });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return collected.has_value(); }));
    ASSERT_EQ(collected->size(), 1u);
    const std::string copy = platform::W2UTF8(collected->front().path);
    EXPECT_EQ(std::count(theirs.begin(), theirs.end(), copy), 0) << copy;
    EXPECT_EQ(ReadFile(copy).substr(0, 2), "\xFF\xD8");
    for (const std::string& path : theirs)
        ASSERT_TRUE(ReadFile(path) == "theirs") << "replaced: " << path;
}
