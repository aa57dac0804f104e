// The file dialogs the program opens, each kind from a window of its own
// (a file to open, files to open, a file to save, a folder to choose): Qt's
// dialog in Chinese, its column heads and dates too, opened in the user's
// folder or the one last chosen, never the program's folder it runs in.
#include "signed_in_fixture.h"
#include "testsupport/qt_app.h"

#include "chat/chat_ui.h"
#include "controls/file_dialogs.h"
#include "faces/face_manager.h"
#include "settings/setting_dialog.h"
#include "settings/setting_impl.h"
#include "settings/setting_page_widgets.h"
#include "mainwnd/ovikim_dlg.h"

#include <QAbstractProxyModel>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QLocale>
#include <QTemporaryDir>
#include <QTreeView>
#include <QHeaderView>

#include <filesystem>

using namespace mwtest;

namespace {

class FileDialogsTest : public SignedInTest {
protected:
    // What a file dialog showed when it opened.
    struct Seen {
        bool shown = false;
        QString title;
        QString folder;
        QStringList heads;
        QString date;     // the date column's text of `dated`
        QString typeText; // the type column's text of `dated`
        // The columns of the detail list whose part in sight is narrower
        // than their texts or their head (cut, "2026/1… 07:45"), with the
        // width each needs.
        QStringList cut;
    };
    // Runs `act`, which opens a file dialog; reads the dialog once its list
    // shows `dated` (a path inside the folder it opens in, when that is
    // `expectedFolder`), then chooses `choose` (or cancels without one).
    Seen OpenedBy(const std::function<void()>& act, const QString& dated, const QString& choose = QString())
    {
        m_modalWatch.stop();
        Seen seen;
        QTimer look;
        // The row is there: the list's columns are measured at the next
        // look, once the list has laid itself out for it.
        bool measure = false;
        QObject::connect(&look, &QTimer::timeout, &look, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            auto* proxy = qobject_cast<QAbstractProxyModel*>(dialog->proxyModel());
            auto* files = proxy ? qobject_cast<QFileSystemModel*>(proxy->sourceModel()) : nullptr;
            seen.shown = true;
            seen.title = dialog->windowTitle();
            seen.folder = dialog->directory().absolutePath();
            if (files && seen.folder == QFileInfo(dated).absolutePath()) {
                // The list is read by a worker of the model: looked at again
                // until the row and its columns are there.
                const QModelIndex row = proxy->mapFromSource(files->index(dated));
                if (!row.isValid() || proxy->data(row.siblingAtColumn(2)).toString().isEmpty())
                    return;
                seen.date = proxy->data(row.siblingAtColumn(3)).toString();
                seen.typeText = proxy->data(row.siblingAtColumn(2)).toString();
                if (!measure) {
                    measure = true;
                    return;
                }
                static int shots = 0;
                dialog->grab().save(testsupport::ArtefactDir() + QStringLiteral("/file_dialog_%1.png").arg(++shots));
                if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
                    const QAbstractItemView& rows = *list;
                    for (int column = 1; column < 4; ++column) {
                        const int needs =
                            std::max(rows.sizeHintForColumn(column), list->header()->sectionSizeHint(column));
                        const QHeaderView& head = *list->header();
                        // In sight unless scrolled to: inside the list's viewport.
                        const int inSight =
                            std::min(head.sectionSize(column),
                                     list->viewport()->width() - head.sectionViewportPosition(column));
                        if (inSight < needs)
                            seen.cut << QStringLiteral("%1 (%2 of %3 px)")
                                            .arg(proxy->headerData(column, Qt::Horizontal).toString())
                                            .arg(inSight)
                                            .arg(needs);
                    }
                }
            }
            for (int column = 0; column < 4; ++column)
                seen.heads << (proxy ? proxy : dialog->proxyModel())->headerData(column, Qt::Horizontal).toString();
            look.stop();
            if (choose.isEmpty()) {
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            } else {
                dialog->selectFile(choose);
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            }
        });
        look.start(5);
        act();
        PumpUntil([&] { return seen.shown && !look.isActive(); });
        look.stop();
        Pump();
        m_modalWatch.start(50);
        return seen;
    }

    static QString ChineseDate(const QString& path)
    {
        return QLocale(QLocale::Chinese, QLocale::China).toString(QFileInfo(path).lastModified(), QLocale::ShortFormat);
    }
    static void ExpectChinese(const Seen& seen, const char* what)
    {
        EXPECT_EQ(seen.heads, (QStringList{QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("类型"),
                                           QStringLiteral("修改日期")}))
            << what << ": " << seen.heads.join(u',').toStdString();
        for (const QString& english : {QStringLiteral("Jan"), QStringLiteral("Dec"), QStringLiteral("AM"),
                                       QStringLiteral("PM"), QStringLiteral("Folder")}) {
            EXPECT_FALSE(seen.date.contains(english)) << what << ": " << seen.date.toStdString();
            EXPECT_FALSE(seen.typeText.contains(english)) << what << ": " << seen.typeText.toStdString();
        }
    }
};

TEST_F(FileDialogsTest, EveryKindOpensInTheUsersFolderInChinese)
{
    COvikIMDlg& window = SignIn();
    const QString program = QDir::currentPath();
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    const QString picture = pictures.filePath(QStringLiteral("photo.png"));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(picture));
    // A picture whose type reads longer ("Windows BMP 图像") than the
    // samples Qt sizes the type column by.
    ASSERT_TRUE(image.save(pictures.filePath(QStringLiteral("scan.bmp"))));
    const QString sub = pictures.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));
    auto bob = Other("bob");
    CChatDialog* chat = OpenChat(imtest::SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);

    // A file to open: bob's chat window's picture button. The first dialog
    // opens in the user's folder (or the one last chosen), not the
    // program's; the picture chosen there makes its folder the next
    // dialog's.
    const QString start = filedialog::StartFolder();
    EXPECT_NE(QDir(start).absolutePath(), QDir(program).absolutePath());
    Seen open = OpenedBy([&] { ClickElement(*chat->FrontEnd(), L"BtnChatOpen"); }, picture, picture);
    ASSERT_TRUE(open.shown) << "the picture button opened no file dialog";
    EXPECT_EQ(open.folder, QDir(start).absolutePath()) << "not the program's folder " << program.toStdString();
    EXPECT_EQ(open.title, QStringLiteral("选择图片"));
    EXPECT_EQ(filedialog::StartFolder(), QDir(pictures.path()).absolutePath()) << "the folder last chosen";

    struct Row {
        const char* kind;
        std::function<void()> open;
        QString dated; // a row the dialog lists
    };
    const std::vector<Row> rows = {
        {"a file to open (the picture button again)", [&] { ClickElement(*chat->FrontEnd(), L"BtnChatOpen"); },
         picture},
        {"files to open (the face manager's pictures)", [&] { faces::FaceManagerInterface().choosePictures(chat); },
         picture},
        {"a file to save (the face manager's export)",
         [&] { faces::FaceManagerInterface().chooseExportPath(chat); }, sub},
        {"a folder to choose (the received files' folder in the settings)",
         [&] {
             ClickElement(*window.FrontEnd(), L"BtnMainSet");
             CCSettingDialogDlg* settings = nullptr;
             ASSERT_TRUE(PumpUntil([&] {
                 for (QWidget* top : QApplication::topLevelWidgets())
                     if (auto* found = dynamic_cast<CCSettingDialogDlg*>(top); found && found->isVisible())
                         settings = found;
                 return settings != nullptr;
             }));
             // The folders page, chosen in the dialog's list.
             for (int row = 0; row < settings->PageList()->count() && !settings->Page(SettingsPageKind::Folders);
                  ++row) {
                 settings->PageList()->setCurrentRow(row);
                 Pump();
             }
             auto* folders = dynamic_cast<CMyFolderDlg*>(settings->Page(SettingsPageKind::Folders));
             ASSERT_NE(folders, nullptr);
             ASSERT_TRUE(folders->changeReceived->isEnabled());
             // It starts where the folder in the box stands when that
             // exists: here one that does not, so the folder last chosen.
             folders->received->setText(QStringLiteral("/nonexistent/received/"));
             QTest::mouseClick(folders->changeReceived, Qt::LeftButton);
             settings->close();
         },
         sub},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        const Seen seen = OpenedBy(row.open, row.dated);
        ASSERT_TRUE(seen.shown) << "no file dialog opened";
        EXPECT_EQ(seen.folder, QDir(pictures.path()).absolutePath()) << "not the folder last chosen";
        ExpectChinese(seen, row.kind);
        EXPECT_EQ(seen.date, ChineseDate(row.dated));
        EXPECT_TRUE(seen.cut.isEmpty()) << "columns narrower than their texts: " << seen.cut.join(u',').toStdString();
        if (row.dated == sub) {
            EXPECT_EQ(seen.typeText, QStringLiteral("文件夹"));
        }
    }
}

} // namespace
