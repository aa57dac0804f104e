/*
 * Drives the face manager window with real mouse clicks and checks the grid, the messages, the
 * files on disk and the saved index. The fixture swaps the manager's message, file choice and
 * modal dialog hooks for lambdas that record or answer from its own members, so no test waits for
 * a user. A test fills the face folder, opens the manager, sets the answer it wants and clicks a
 * button. It then loads a fresh FaceIndex from the folder, to see what was written and not what
 * the window remembers.
 */
#include "faces/face_manager.h"
#include "faces/face_package.h"

#include "widgets_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace faces;
using namespace controlstest;
using namespace faces_test;

namespace {

QPoint Centre(const IntRect& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

// One message the manager wanted to show. The caption is kept too, since failures of different
// kinds are told apart by it.
struct Message {
    QString text;
    QString caption;
};

// Both folder strings are joined to file names directly, so they have to end in a separator.
class FaceManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = CleanFaceFolder();
        scratch = MakeTempFolder();
        // The hooks are global to the process, so they are copied here before being replaced and
        // put back in TearDown.
        saved = FaceManagerInterface();
        FaceManagerUi& ui = FaceManagerInterface();
        ui.message = [this](QWidget*, const QString& text, const QString& caption) {
            messages.push_back({text, caption});
        };
        // The lambdas read the members when a button is clicked, so a test may set its path or
        // pictures after opening the manager.
        ui.chooseExportPath = [this](QWidget*) { return exportPath; };
        ui.chooseImportPath = [this](QWidget*) { return importPath; };
        ui.choosePictures = [this](QWidget*) { return chosen; };
        // Stands in for a blocking dialog loop: the dialog is shown, its two buttons are clicked
        // at once and the result is returned. The cast is unchecked, so only CDlgAddCustomFace may
        // come through this hook.
        ui.runModal = [](QDialog* dialog) {
            auto* add = static_cast<CDlgAddCustomFace*>(dialog);
            add->show();
            QTest::mouseClick(add->BrowseButton(), Qt::LeftButton);
            QTest::mouseClick(add->OkButton(), Qt::LeftButton);
            return add->result() == QDialog::Accepted;
        };
    }
    void TearDown() override
    {
        // The manager goes first, while the hooks it was used with are still in place. Three of
        // them hold a pointer to this fixture and must not outlive it, so the saved ones return
        // next.
        FaceManagerSlot().reset();
        FaceManagerInterface() = saved;
    }

    // Faces a test wants in the grid from the start are made before this call. The slot keeps the
    // manager, so callers must not delete the pointer. EXPECT is used because ASSERT cannot return
    // from a function with a result.
    CDlgFaceManager* Open()
    {
        CDlgFaceManager* manager = OpenFaceManager();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(manager));
        return manager;
    }

    std::string folder;
    std::string scratch;
    FaceManagerUi saved;
    std::vector<Message> messages;
    QString exportPath;
    QString importPath;
    QStringList chosen;
};

} // namespace

TEST_F(FaceManager, SelectingEnablesDeleteAndExportNeedsASelection)
{
    MakeFaces(folder, 12);
    CDlgFaceManager* manager = Open();
    CFaceView* grid = manager->Grid();
    EXPECT_EQ(grid->Count(), 12);
    EXPECT_FALSE(manager->DeleteButton()->isEnabled());

    // A usable path is set before the first click, so the file's absence shows that the missing
    // selection stopped the export, not a missing path.
    exportPath = QString::fromStdString(scratch + "out.expf");
    QTest::mouseClick(manager->Button(1228), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("当前没有选择任何自定义表情"));
    EXPECT_FALSE(Exists(scratch + "out.expf"));

    QTest::mouseClick(grid, Qt::LeftButton, {}, Centre(grid->CellRect(3)));
    EXPECT_TRUE(manager->DeleteButton()->isEnabled());
    QTest::mouseClick(manager->Button(1228), Qt::LeftButton);
    EXPECT_EQ(messages.back().text, QStringLiteral("表情已经成功导出。"));
    EXPECT_EQ(ReadFile(scratch + "out.expf").substr(0, 9), "expf 1.0 ");
    manager->grab().save(ArtifactPath(QStringLiteral("face_manager.png")));
}

TEST_F(FaceManager, DeleteRemovesTheClickedFaceEvenAfterAPictureFailedToLoad)
{
    // The index holds three entries but the grid only two, so grid position 1 is index entry 2.
    // Deleting by grid position alone would take names[1], the broken file, instead of names[2].
    const auto names = MakeFaces(folder, 3, {1});   // the second is no picture
    CDlgFaceManager* manager = Open();
    CFaceView* grid = manager->Grid();
    ASSERT_EQ(grid->Count(), 2);
    // Grid position 1 shows the third face.
    QTest::mouseClick(grid, Qt::LeftButton, {}, Centre(grid->CellRect(1)));
    QTest::mouseClick(manager->DeleteButton(), Qt::LeftButton);
    EXPECT_EQ(messages.back().text, QStringLiteral("表情删除成功。"));
    EXPECT_TRUE(Exists(folder + names[0]));
    EXPECT_TRUE(Exists(folder + names[1]));
    EXPECT_FALSE(Exists(folder + names[2]));
    FaceIndex index(folder);
    index.Load();
    // The unreadable face keeps its entry: two remain in the index while the grid shows one.
    ASSERT_EQ(index.Entries().size(), 2u);
    EXPECT_EQ(index.Entries()[1].file, names[1]);
    EXPECT_EQ(grid->Count(), 1);
    EXPECT_FALSE(manager->DeleteButton()->isEnabled());
}

TEST_F(FaceManager, CreateAddsTheChosenPicturesToTheGrid)
{
    MakeFaces(folder, 2);
    CDlgFaceManager* manager = Open();
    // The browse click in runModal is answered with this list, and the two new faces join the two
    // made above.
    chosen = {MakePicture(QString::fromStdString(scratch + "one.png"), 30, 30, Qt::cyan),
              MakePicture(QString::fromStdString(scratch + "two.gif.png"), 40, 20, Qt::magenta)};
    QTest::mouseClick(manager->Button(1225), Qt::LeftButton);
    EXPECT_EQ(manager->Grid()->Count(), 4);
    FaceIndex index(folder);
    index.Load();
    ASSERT_EQ(index.Entries().size(), 4u);
    EXPECT_EQ(index.Entries()[3].tip, L"");   // several files: empty tips
    EXPECT_EQ(manager->Grid()->FacePath(3).toStdString(), folder + index.Entries()[3].file);
}

TEST_F(FaceManager, WindowsAndButtonsCarryTheirTexts)
{
    CDlgFaceManager* manager = Open();
    EXPECT_EQ(manager->windowTitle(), QStringLiteral("表情管理"));
    const std::pair<int, const char*> buttons[] = {
        {1, "关闭"}, {1225, "创建表情"}, {1226, "删除"}, {1228, "导出表情"}, {1229, "导入表情"}};
    for (const auto& [id, text] : buttons) {
        // Stops here on an unknown id, since the next line uses the button.
        ASSERT_NE(manager->Button(id), nullptr) << id;
        EXPECT_EQ(manager->Button(id)->text(), QString::fromUtf8(text)) << id;
    }
    EXPECT_FALSE(manager->Button(1226)->isEnabled()) << "nothing selected yet";

    CDlgAddCustomFace dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("添加自定义表情"));
    EXPECT_EQ(dialog.BrowseButton()->text(), QStringLiteral("查找图片"));
    EXPECT_EQ(dialog.OkButton()->text(), QStringLiteral("确定"));
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("2. 为您的表情命名(可选)"))) << labels.join(QLatin1Char('|')).toStdString();
}

TEST_F(FaceManager, AddDialogShowsOneOrSeveralFiles)
{
    // The dialog is filled directly and never run. The test does not create these files; only the
    // texts derived from their paths matter.
    CDlgAddCustomFace dialog;
    dialog.SetChosenFiles({QStringLiteral("/x/smile.gif")});
    EXPECT_EQ(dialog.PathEdit()->text(), QStringLiteral("/x/smile.gif"));
    EXPECT_EQ(dialog.NameEdit()->text(), QStringLiteral("smile"));
    EXPECT_TRUE(dialog.NameEdit()->isEnabled());
    dialog.SetChosenFiles({QStringLiteral("/x/a.gif"), QStringLiteral("/x/b.gif")});
    EXPECT_EQ(dialog.PathEdit()->text(), QStringLiteral("选择了多个文件"));
    EXPECT_EQ(dialog.NameEdit()->text(), QString());
    // One name cannot serve several files, so the field is emptied and locked.
    EXPECT_FALSE(dialog.NameEdit()->isEnabled());
}

// What the manager tells the user when an import or an add cannot go on,
// and when an empty package imports nothing.
TEST_F(FaceManager, ImportAndAddMessages)
{
    MakeFaces(folder, 1);
    CDlgFaceManager* manager = Open();
    struct ImportCase {
        const char* what;
        std::string bytes;
        const char* text;
    };
    const ImportCase imports[] = {
        {"not a package", "GIF89a....", "无法识别的表情文件类型。"},
        {"the header alone", std::string(kFacePackageHeader), "表情文件导入成功。"},
    };
    for (const ImportCase& c : imports) {
        SCOPED_TRACE(c.what);
        importPath = QString::fromStdString(scratch + "case.expf");
        WriteFile(importPath.toStdString(), c.bytes);
        // Cleared for each case, so a size of 1 means that exactly one message came from this
        // click.
        messages.clear();
        QTest::mouseClick(manager->Button(1229), Qt::LeftButton);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(messages[0].caption, QStringLiteral("提示"));
        EXPECT_EQ(manager->Grid()->Count(), 1);
    }

    struct AddCase {
        const char* what;
        QString source;
        const char* text;
        const char* caption;
    };
    // This file exists but has no bytes, while missing.png is never written; the two must give
    // different texts and captions.
    WriteFile(scratch + "empty.png", "");
    const AddCase adds[] = {
        {"an empty picture file", QString::fromStdString(scratch + "empty.png"), "表情文件内容为空。", "添加失败"},
        {"a file that is not there", QString::fromStdString(scratch + "missing.png"),
         "无效的文件名，请检查您的文件名是否过长或该文件不存在。", "表情管理"},
    };
    for (const AddCase& c : adds) {
        SCOPED_TRACE(c.what);
        chosen = {c.source};
        messages.clear();
        QTest::mouseClick(manager->Button(1225), Qt::LeftButton);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(messages[0].caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(manager->Grid()->Count(), 1);
    }
}

TEST_F(FaceManager, ImportStoppedByADuplicateShowsWhatItIndexed)
{
    const auto names = MakeFaces(folder, 1);
    const std::string existing = ReadFile(folder + names[0]);
    const std::string fresh = ReadFile(MakePicture(QString::fromStdString(scratch + "n.png"), 32, 32, Qt::blue).toStdString());
    std::string package(kFacePackageHeader);
    // Each face is written as tip length, tip, picture length, picture. The new picture comes
    // before the duplicate, so it is already indexed when the import stops: 1 + 1 = 2 faces, in
    // the grid and in the saved index.
    for (const std::string& bytes : {fresh, existing}) {
        package += FormatLengthField(2) + "ab" + FormatLengthField(bytes.size()) + bytes;
    }
    importPath = QString::fromStdString(scratch + "in.expf");
    WriteFile(importPath.toStdString(), package);

    CDlgFaceManager* manager = Open();
    QTest::mouseClick(manager->Button(1229), Qt::LeftButton);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, QStringLiteral("该表情已经存在。"));
    EXPECT_EQ(messages.back().caption, QStringLiteral("导入失败"));
    EXPECT_EQ(manager->Grid()->Count(), 2);
    FaceIndex index(folder);
    index.Load();
    ASSERT_EQ(index.Entries().size(), 2u);
    EXPECT_EQ(manager->Grid()->FacePath(1).toStdString(), folder + index.Entries()[1].file);
}
