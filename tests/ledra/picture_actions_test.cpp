// The picture actions of the history manager's message view, through its
// main window as the program builds it and with real clicks: a double click
// on a picture opens its file with the desktop's program (the desktop's
// opener is a stand-in on PATH that writes down what it was given); the
// view's menu offers "Menu_SaveAs" only over a picture, asks for a name with
// the filters of the picture's format, and copies the file when the name's
// format is the picture's and converts it otherwise, on a worker; a save
// that fails is told.
#include "testsupport/qt_app.h"
#include "blank_png.h"
#include "ledra_support.h"
#include "main_window.h"
#include "pictel_loader.h"

#include "platform/bounded_picture.h"
#include "platform/folders.h"
#include "platform/picture_decode_queue.h"
#include "richedit/picture_objects.h"
#include "testsupport/event_loop.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>

#include <functional>
#include <memory>
#include <sstream>

using namespace ledratest;

// Named: the test programs are built as one unit, beside the other files'
// helpers.
namespace pictureactions {

std::string PictureBytes(QSize size, QColor colour, const char* format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes.toStdString();
}

std::vector<std::string> Lines(const fs::path& file)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadBytes(file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A class table of the test's own while it lives (the faces' control is
// registered in it).
struct OwnClassTable {
    explicit OwnClassTable(const fs::path& file) { ::setenv("OVIK_CLASS_TABLE", file.c_str(), 1); }
    ~OwnClassTable() { ::unsetenv("OVIK_CLASS_TABLE"); }
};

// The desktop's opener replaced, while it lives, by a script first on PATH
// that appends its argument to a file.
class DesktopOpener {
public:
    explicit DesktopOpener(const fs::path& folder) : m_log(folder / "opened.txt")
    {
        fs::create_directories(folder);
        const fs::path script = folder / "xdg-open";
        WriteBytes(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_log.string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        ::setenv("PATH", (folder.string() + ":" + m_oldPath).c_str(), 1);
    }
    ~DesktopOpener() { ::setenv("PATH", m_oldPath.c_str(), 1); }

    // Waits until the opener has been given `count` files; what it was given.
    std::vector<std::string> WaitFor(size_t count) const
    {
        EXPECT_TRUE(testsupport::PumpUntil([&] { return Lines(m_log).size() >= count; }));
        return Lines(m_log);
    }

private:
    fs::path m_log;
    std::string m_oldPath;
};

constexpr int kHeight = 40;   // every picture and the face: one line's height

class PictureActionsTest : public LedraFixture {
protected:
    void SetUp() override
    {
        testsupport::TestApplication("ledra_tests");
        LedraFixture::SetUp();
        ASSERT_TRUE(platform::CreateIMDirsBy(DataFolder()));
        m_table = std::make_unique<OwnClassTable>(m_root / "classes.ini");
        const char* bin = std::getenv("OVIK_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        ASSERT_TRUE(m_pictel.LoadAndRegister(platform::UTF82W(bin) + L"/libPictel.so"));
        fs::create_directories(m_app / "face");
        WriteBytes(m_app / "face" / "3.gif", picturetest::BlankGif(kHeight, kHeight, 2));

        m_png = PictureBytes(QSize(60, kHeight), Qt::red, "PNG");
        m_jpeg = PictureBytes(QSize(50, kHeight), Qt::blue, "JPG");
        m_gif = picturetest::BlankGif(kHeight, kHeight, 2);
        // Kept in the history as a peer sent them: zipped in the body.
        const auto packed = [this](const char* name, const std::string& bytes) {
            return RichObject{L"3", {{L"Data", PackedPicture(m_root, {{name, bytes}})}}, L""};
        };
        Write({Record(L"single", m_now - kDay, L"u3", L"me",
                      TextBody(RichText({{L"0", {}, L"看图"},
                                         packed("a.png", m_png),
                                         {L"1", {{L"sysfaceindex", L"9003"}}, L""},
                                         packed("b.jpg", m_jpeg),
                                         packed("c.gif", m_gif)})))});
        m_window = std::make_unique<CMainWnd>(HistoryOptions{DataFolder(), L"me", L"u3", L""}, AppFolder());
        ASSERT_EQ(m_window->Init(), ConversationTree::kOk);
        m_window->show();
        ASSERT_EQ(m_window->Pictures()->Count(), 4u) << "three pictures and a face";
        ASSERT_TRUE(testsupport::PumpUntil([this] {
            for (int i : {kPng, kJpeg, kGif})
                if (CPictureObjects::IsWaiting(Object(i)))
                    return false;
            return true;
        }));
    }
    void TearDown() override
    {
        m_window.reset();
        platform::DrainPictureDecodes();
        LedraFixture::TearDown();
    }

    // The objects by their insertion order in the entry.
    static constexpr int kPng = 0, kFace = 1, kJpeg = 2, kGif = 3;

    const CPictureObjects::Object& Object(int insertion) const
    {
        return *m_window->Pictures()->ObjectByInsertion(insertion);
    }

    // The middle of an object in the view's viewport, from the caret's
    // place before it: every object stands on a line of its height.
    QPoint MiddleOf(int insertion) const
    {
        QTextDocument* doc = m_window->View()->document();
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
                if (CPictureObjects::InsertionIndexOf(it.fragment().charFormat()) == insertion) {
                    QTextCursor cursor(doc);
                    cursor.setPosition(it.fragment().position());
                    const QRect caret = m_window->View()->cursorRect(cursor);
                    const QSize size = m_window->Pictures()->SizeOf(Object(insertion));
                    return QPoint(caret.left() + size.width() / 2, caret.top() + size.height() / 2);
                }
        ADD_FAILURE() << "no object " << insertion;
        return {};
    }

    // A point on the entry's text "看图".
    QPoint OnText() const
    {
        QTextDocument* doc = m_window->View()->document();
        QTextCursor cursor = doc->find(QStringLiteral("看图"));
        cursor.setPosition(cursor.selectionStart() + 1);
        return m_window->View()->cursorRect(cursor).center();
    }

    std::string StoredFile(int insertion) const { return platform::W2UTF8(Object(insertion).tag.path); }

    // Opens the view's menu at `point`; `act` gets it and may pick an item.
    void ViewMenuAt(QPoint point, const std::function<void(QMenu&)>& act)
    {
        bool shown = false;
        Poller poller([&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); menu && !shown) {
                shown = true;
                act(*menu);
                if (menu->isVisible())
                    menu->close();
            }
        });
        QWidget* viewport = m_window->View()->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, viewport->mapToGlobal(point));
        QApplication::sendEvent(viewport, &event);
        EXPECT_TRUE(shown);
    }

    static QAction* SaveItem(QMenu& menu)
    {
        for (QAction* action : menu.actions())
            if (action->objectName() == QStringLiteral("Menu_SaveAs"))
                return action;
        return nullptr;
    }

    // What the save dialog offered, when it showed.
    struct Offered {
        QString title;
        QString name;
        QStringList filters;
    };
    // "Menu_SaveAs" over the object, and `typed` typed into the dialog.
    Offered SaveAs(int insertion, const QString& typed)
    {
        Offered offered;
        Poller poller([&] {
            auto* dialog = VisibleTopLevel<QFileDialog>(QStringLiteral("SavePictureDialog"));
            if (!dialog || !offered.title.isEmpty())
                return;
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name)
                return;
            offered = {dialog->windowTitle(), name->text(), dialog->nameFilters()};
            name->setText(typed);
            QTest::keyClick(name, Qt::Key_Return);
        });
        ViewMenuAt(MiddleOf(insertion), [](QMenu& menu) {
            QAction* save = SaveItem(menu);
            ASSERT_NE(save, nullptr);
            QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(save).center());
        });
        return offered;
    }

    std::unique_ptr<OwnClassTable> m_table;
    PictelLibrary m_pictel;
    std::unique_ptr<CMainWnd> m_window;
    std::string m_png, m_jpeg, m_gif;
};

TEST_F(PictureActionsTest, ADoubleClickOpensThePictureWithTheDesktopsProgram)
{
    const DesktopOpener opener(m_root / "desktop");
    QWidget* viewport = m_window->View()->viewport();
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, MiddleOf(kPng));
    EXPECT_EQ(opener.WaitFor(1), std::vector<std::string>{StoredFile(kPng)});
    // A face, the text and the margin beside the pictures open nothing.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, MiddleOf(kFace));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, OnText());
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(viewport->width() - 2, MiddleOf(kGif).y()));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, MiddleOf(kJpeg));
    EXPECT_EQ(opener.WaitFor(2), (std::vector<std::string>{StoredFile(kPng), StoredFile(kJpeg)}));
}

TEST_F(PictureActionsTest, SaveAsIsOfferedOnlyOverAPicture)
{
    const struct Row {
        const char* what;
        QPoint point;
        bool enabled;
    } rows[] = {
        {"a picture", MiddleOf(kPng), true},
        {"an animated picture", MiddleOf(kGif), true},
        {"a face", MiddleOf(kFace), false},
        {"the text", OnText(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ViewMenuAt(row.point, [&](QMenu& menu) {
            QAction* save = SaveItem(menu);
            ASSERT_NE(save, nullptr);
            EXPECT_EQ(save->isEnabled(), row.enabled);
        });
    }
}

// Copied byte for byte when the chosen name's format is the picture's,
// converted otherwise, on a worker: the window's thread decodes nothing.
TEST_F(PictureActionsTest, SaveAsCopiesOrConvertsByTheChosenName)
{
    const QString jpg = QStringLiteral("图像文件(*.jpg)");
    const QString bmp = QStringLiteral("图像文件(*.bmp)");
    const struct Row {
        const char* what;
        int picture;
        const char* typed;
        const char* saved;   // the file that must appear
        QStringList filters;
        const char* magic;   // the saved file's first bytes; empty: a copy of the picture
        QSize size;          // what it decodes to
    } rows[] = {
        {"PNG as PNG", kPng, "copy.png", "copy.png", {QStringLiteral("图像文件(*.png)")}, "", {60, kHeight}},
        {"PNG without an extension", kPng, "plain", "plain.png", {QStringLiteral("图像文件(*.png)")}, "", {60, kHeight}},
        {"JPEG as JPEG", kJpeg, "same.JPEG", "same.JPEG", {jpg, bmp}, "", {50, kHeight}},
        {"JPEG as BMP", kJpeg, "photo.bmp", "photo.bmp", {jpg, bmp}, "BM", {50, kHeight}},
        {"GIF as GIF", kGif, "anim.gif", "anim.gif", {QStringLiteral("图像文件(*.gif)"), jpg, bmp}, "", {kHeight, kHeight}},
        {"GIF as JPEG", kGif, "still.jpg", "still.jpg", {QStringLiteral("图像文件(*.gif)"), jpg, bmp}, "\xFF\xD8",
         {kHeight, kHeight}},
        {"PNG as BMP, typed", kPng, "typed.bmp", "typed.bmp", {QStringLiteral("图像文件(*.png)")}, "BM", {60, kHeight}},
    };
    const int64_t decodedHere = platform::DecodedPicturePixelsOnThisThread();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path target = m_root / row.saved;
        const Offered offered = SaveAs(row.picture, QString::fromStdString((m_root / row.typed).string()));
        EXPECT_EQ(offered.title, QStringLiteral("保存图片"));
        EXPECT_EQ(offered.name, QStringLiteral("未命名"));
        EXPECT_EQ(offered.filters, row.filters);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return fs::exists(target); }));
        const std::string bytes = ReadBytes(target);
        if (std::string(row.magic).empty())
            EXPECT_EQ(bytes, ReadBytes(StoredFile(row.picture))) << "byte for byte";
        else
            EXPECT_EQ(bytes.substr(0, std::string(row.magic).size()), row.magic);
        EXPECT_EQ(QImage(QString::fromStdString(target.string())).size(), row.size);
    }
    EXPECT_EQ(platform::DecodedPicturePixelsOnThisThread(), decodedHere) << "a picture decoded on the window's thread";
    EXPECT_EQ(VisibleTopLevel<QMessageBox>(QStringLiteral("SavePictureFailed")), nullptr);
}

TEST_F(PictureActionsTest, ASaveThatFailsIsTold)
{
    const struct Row {
        const char* what;
        int picture;
        const char* typed;
        const char* told;
    } rows[] = {
        {"copied into a missing folder", kPng, "missing/copy.png", "无法写入"},
        {"converted into a missing folder", kJpeg, "missing/photo.bmp", "无法写入"},
        {"a format nothing is written in", kPng, "picture.tiff", "不能保存为"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QString told;
        Poller poller([&] {
            if (auto* box = VisibleTopLevel<QMessageBox>(QStringLiteral("SavePictureFailed")); box && told.isEmpty()) {
                told = box->text();
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            }
        });
        const fs::path target = m_root / row.typed;
        SaveAs(row.picture, QString::fromStdString(target.string()));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !told.isEmpty(); }));
        EXPECT_TRUE(told.contains(QStringLiteral("图片保存失败"))) << told.toStdString();
        EXPECT_TRUE(told.contains(QString::fromUtf8(row.told))) << told.toStdString();
        EXPECT_FALSE(fs::exists(target));
    }
}

} // namespace pictureactions
