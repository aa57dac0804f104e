// The own picture chooser's list: what it lists, what it refuses, and what
// OK stores and deletes in the own picture folder.
#include "testsupport/qt_app.h"
#include "cards/head_pictures.h"

#include "testsupport/fixtures.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Covers the own picture chooser twice: first its list object alone, then the dialog driven by
// clicks and keys. A list test fills a temporary folder, calls Open, changes the list through
// Select, Add and Remove, and looks at the folder again after Commit, the step that stores and
// deletes files. The built-in pictures come from a function handed to the list or dialog; a dialog
// made without one shows the compiled-in set. Dialog tests replace the path chooser and the
// message box with lambdas, so a click on browse runs to its end without a modal window.
QImage Builtin(int index)
{
    QImage image(20, 20, QImage::Format_RGB32);
    // The eleven indexes 0 to 10 give hues 0 to 300, inside the 0 to 359 that fromHsv accepts. An
    // index of 12 would give 360 and an invalid colour.
    image.fill(QColor::fromHsv(index * 30, 200, 220));
    return image;
}

// A picture with detail, so a resample from a smaller copy would differ.
QImage Pattern(int w, int h)
{
    // Neighbouring pixels differ strongly: (1,1) is (37, 53, 0) and (2,1) is (74, 53, 33), since 2
    // ^ 1 is 3 and 3 * 11 is 33. A flat colour would survive every resample unchanged and could
    // not tell one scaling path from another.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 37) % 256, (y * 53) % 256, ((x ^ y) * 11) % 256));
    return image;
}

class HeadPicturesTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the folders are made anew each
    // time. They must exist beforehand, because QImage::save and QFile::open do not create missing
    // directories.
    void SetUp() override
    {
        m_folder = QString::fromStdString(m_dir.path().string()) + "/heads";
        m_source = QString::fromStdString(m_dir.path().string()) + "/source";
        QDir().mkpath(m_folder);
        QDir().mkpath(m_source);
    }
    testsupport::TempDir m_dir;
    QString m_folder, m_source;
};

TEST_F(HeadPicturesTest, ListsBuiltInsThenDecodableFolderFilesButNotThumbsDb)
{
    ASSERT_TRUE(Pattern(30, 30).save(m_folder + "/a.png"));
    // The format is named because the suffix does not tell QImage what to write. This file and the
    // next differ in case alone, so the test needs a file system that keeps the two names apart.
    ASSERT_TRUE(Pattern(30, 30).save(m_folder + "/THUMBS.DB", "PNG"));  // other case: tried as a picture
    ASSERT_TRUE(Pattern(30, 30).save(m_folder + "/Thumbs.db", "PNG"));
    QFile junk(m_folder + "/notes.txt");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    CHeadPictureList list(m_folder, Builtin);
    list.Open();
    // 11 built-ins plus THUMBS.DB and a.png make 13. The valid picture named Thumbs.db is left out
    // by its name, and notes.txt because it does not decode. Folder files start at index 11, with
    // upper-case T sorted before lower-case a.
    ASSERT_EQ(list.Entries().size(), 13u);
    EXPECT_EQ(list.Entries()[0].name, QStringLiteral("学娃"));
    EXPECT_EQ(list.Entries()[10].name, QStringLiteral("鱼"));
    EXPECT_EQ(list.Entries()[11].name, QStringLiteral("THUMBS.DB"));
    EXPECT_EQ(list.Entries()[12].name, QStringLiteral("a.png"));
    EXPECT_EQ(list.Selected(), 0);
}

TEST_F(HeadPicturesTest, AnAddedPictureIsStoredAsA360ResampleOfTheOriginal)
{
    const QImage original = Pattern(50, 50);
    ASSERT_TRUE(original.save(m_source + "/face.png"));
    // Opening for writing and closing at once leaves a file of zero bytes, which has its own
    // result, apart from a file that is not there.
    QFile empty(m_source + "/empty.png");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();

    CHeadPictureList list(m_folder, Builtin);
    list.Open();
    EXPECT_EQ(list.Add(m_source + "/empty.png"), CHeadPictureList::AddResult::EmptyFile);
    EXPECT_EQ(list.Add(m_source + "/missing.png"), CHeadPictureList::AddResult::Unreadable);
    // The path has 211 characters and names no existing file. PathTooLong rather than Unreadable
    // shows that the length is judged before the file is tried.
    EXPECT_EQ(list.Add("/" + QString(210, QLatin1Char('x'))), CHeadPictureList::AddResult::PathTooLong);
    ASSERT_EQ(list.Add(m_source + "/face.png"), CHeadPictureList::AddResult::Added);
    // The three refused adds left no entry behind, so the new picture takes the first index after
    // the built-ins, 11, and becomes the selection.
    EXPECT_EQ(list.Selected(), 11);

    const std::optional<QImage> chosen = list.Commit();
    ASSERT_TRUE(chosen);
    QImageReader reader(m_folder + "/face.png");
    EXPECT_EQ(reader.format(), QByteArray("png"));
    const QImage stored = reader.read();
    ASSERT_EQ(stored.size(), QSize(360, 360));
    // PNG is lossless, so the stored pixels can be compared exactly. Both sides are converted to
    // one format first, because QImage also compares unequal when only the pixel formats differ.
    const QImage expected = original.scaled(360, 360, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_EQ(stored.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));
    // A resample of a 100 x 100 preview would not match.
    const QImage viaPreview = original.scaled(100, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .scaled(360, 360, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_NE(stored.convertToFormat(QImage::Format_RGB32), viaPreview.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(chosen->size(), QSize(360, 360));  // decoded afresh from the stored file
}

TEST_F(HeadPicturesTest, RemovingSelectsTheNeighbourAndOkDeletesOnlyWhatWasRemoved)
{
    ASSERT_TRUE(Pattern(30, 30).save(m_folder + "/a.png"));
    ASSERT_TRUE(Pattern(30, 30).save(m_folder + "/b.png"));
    ASSERT_TRUE(Pattern(40, 40).save(m_source + "/c.png"));
    CHeadPictureList list(m_folder, Builtin);
    list.Open();
    // Index 3 lies among the built-ins (0 to 10), which cannot be removed; below, -1 stands for no
    // selection.
    list.Select(3);
    EXPECT_EQ(list.Remove(), CHeadPictureList::RemoveResult::BuiltIn);
    list.Select(-1);
    EXPECT_EQ(list.Remove(), CHeadPictureList::RemoveResult::NothingSelected);
    // Added then removed before OK: nothing is stored for it.
    ASSERT_EQ(list.Add(m_source + "/c.png"), CHeadPictureList::AddResult::Added);
    // a.png is 11, b.png 12 and the added c.png 13. Removing 13 leaves no entry after it, so the
    // selection falls back to 12.
    EXPECT_EQ(list.Remove(), CHeadPictureList::RemoveResult::Removed);
    EXPECT_EQ(list.Selected(), 12);  // the last entry went: the one before
    list.Select(11);
    // With a.png gone from 11, b.png moves up from 12 into its place and is selected, so it is
    // also the picture that Commit returns.
    EXPECT_EQ(list.Remove(), CHeadPictureList::RemoveResult::Removed);
    EXPECT_EQ(list.Entries()[list.Selected()].name, QStringLiteral("b.png"));
    const auto chosen = list.Commit();
    ASSERT_TRUE(chosen);
    EXPECT_FALSE(QFile::exists(m_folder + "/a.png"));
    EXPECT_TRUE(QFile::exists(m_folder + "/b.png"));
    EXPECT_FALSE(QFile::exists(m_folder + "/c.png"));

    // Cancel (no Commit) changes nothing in the folder.
    CHeadPictureList cancelled(m_folder, Builtin);
    // The first list's Commit deleted a.png, so the new list finds b.png alone in the folder, at
    // index 11.
    cancelled.Open();
    cancelled.Select(11);
    EXPECT_EQ(cancelled.Remove(), CHeadPictureList::RemoveResult::Removed);
    EXPECT_TRUE(QFile::exists(m_folder + "/b.png"));
}

} // namespace

#include "cards/head_picture_dialog.h"
#include "controls/picture_controls.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <tuple>
#include <vector>

namespace {

// The eleven built-in pictures are compiled in: each decodes, and no two
// are the same picture.
TEST(HeadPictures, TheBuiltInPicturesAreCompiledIn)
{
    std::vector<QImage> pictures;
    for (int i = 0; i < kBuiltInPictureCount; ++i) {
        pictures.push_back(BuiltInHeadPicture(i));
        ASSERT_FALSE(pictures.back().isNull()) << BuiltInPictureName(i).toStdString();
        EXPECT_EQ(pictures.back().size(), QSize(120, 120));
        // Compares the new picture with each earlier one, so a pair is tested once: 0 + 1 + ... +
        // 10 = 55 comparisons for eleven pictures.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(pictures[static_cast<size_t>(j)], pictures.back()) << i << " " << j;
    }
    // Valid indexes run from 0 to the count less one. The first index past the end and a negative
    // one both give a null image instead of reading outside the set.
    EXPECT_TRUE(BuiltInHeadPicture(kBuiltInPictureCount).isNull());
    EXPECT_TRUE(BuiltInHeadPicture(-1).isNull());
}

TEST_F(HeadPicturesTest, TheChooserAddsPreviewsAndStoresThePictureByClicks)
{
    // Qt needs a QApplication before the first widget is constructed, so this comes before the
    // dialog.
    testsupport::TestApplication("cards_tests");
    // The picture is not square on purpose: the stored one is stretched by 5.625 across and 7.5
    // down to fill 360 x 360, not cropped or padded.
    const QImage original = Pattern(64, 48);
    ASSERT_TRUE(original.save(m_source + "/me.png"));
    CShowHeadPicDialog dialog(m_folder);  // the compiled-in pictures
    dialog.choosePath = [&] { return m_source + "/me.png"; };
    std::vector<QString> messages;
    dialog.showMessage = [&](QMessageBox::Icon, const QString&, const QString& text) { messages.push_back(text); };
    dialog.show();
    // Key presses and the grab below need a window that is really shown, so the test stops here if
    // it never appears.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.list->count(), kBuiltInPictureCount);
    EXPECT_EQ(dialog.list->currentRow(), 0);
    // The keys walk the built-in pictures; the preview follows.
    dialog.list->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(dialog.list, Qt::Key_Down);
    EXPECT_EQ(dialog.list->currentRow(), 3);
    ASSERT_TRUE(dialog.grab().save(testsupport::ArtefactDir() + "/picture_chooser_builtin.png"));
    QTest::mouseClick(dialog.browse, Qt::LeftButton);
    EXPECT_EQ(dialog.list->count(), kBuiltInPictureCount + 1);
    EXPECT_EQ(dialog.list->currentRow(), kBuiltInPictureCount);
    ASSERT_TRUE(dialog.grab().save(testsupport::ArtefactDir() + "/picture_chooser.png"));
    QTest::mouseClick(dialog.ok, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_TRUE(dialog.PictureChosen());
    const QImage stored(m_folder + "/me.png");
    const QImage expected = original.scaled(360, 360, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_EQ(stored.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(messages.empty());

    // Cancel answers accepted with nothing chosen.
    CShowHeadPicDialog again(m_folder, Builtin);
    again.show();
    QTest::mouseClick(again.cancel, Qt::LeftButton);
    // The result code is the same after OK and Cancel. A caller has to ask PictureChosen to know
    // whether there is a new picture.
    EXPECT_EQ(again.result(), QDialog::Accepted);
    EXPECT_FALSE(again.PictureChosen());
}

// What 浏览(B)... refuses is told with its own caption and icon: an empty file
// is a failed add and warns, a path too long is a hint.
TEST_F(HeadPicturesTest, TheChooserWarnsOfAnEmptyFileAndHintsAtATooLongPath)
{
    testsupport::TestApplication("cards_tests");
    QFile empty(m_source + "/empty.png");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    struct Case {
        QString path;
        QMessageBox::Icon icon;
        QString caption, text;
    };
    const Case cases[] = {
        {m_source + "/empty.png", QMessageBox::Warning, QStringLiteral("添加失败"),
         QStringLiteral("图片格式错误，请重新选择。")},
        {"/" + QString(210, QLatin1Char('x')), QMessageBox::Information, QStringLiteral("提示"),
         QStringLiteral(" 文件名超长！请重新选择。")},
    };
    // Each case gets its own dialog, so the message list holds what this one click caused. The
    // lambdas capture c and messages by reference, which holds because the clicks happen within
    // the same pass of the loop.
    for (const Case& c : cases) {
        CShowHeadPicDialog dialog(m_folder, Builtin);
        dialog.choosePath = [&] { return c.path; };
        std::vector<std::tuple<QMessageBox::Icon, QString, QString>> messages;
        dialog.showMessage = [&](QMessageBox::Icon icon, const QString& caption, const QString& text) {
            messages.emplace_back(icon, caption, text);
        };
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseClick(dialog.browse, Qt::LeftButton);
        ASSERT_EQ(messages.size(), 1u) << c.text.toStdString();
        EXPECT_EQ(std::get<0>(messages[0]), c.icon) << c.text.toStdString();
        EXPECT_EQ(std::get<1>(messages[0]), c.caption);
        EXPECT_EQ(std::get<2>(messages[0]), c.text);
        // A refused file adds no row: the count is still that of the built-ins.
        EXPECT_EQ(dialog.list->count(), kBuiltInPictureCount);
    }
}

} // namespace
