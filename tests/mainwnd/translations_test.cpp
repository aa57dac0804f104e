// Qt's own dialogs speak the program's language once the translations are in.
#include "mainwnd_fixture.h"

#include "controls/qt_translations.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QAbstractProxyModel>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTemporaryDir>


namespace {

TEST(QtTranslations, QtsOwnTextsAreChinese)
{
    mwtest::App();
    // Unless a window of the program (its file dialogs) installed them
    // earlier in this process.
    if (QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text() ==
        QStringLiteral("Cancel")) {
        QTemporaryDir empty;
        EXPECT_FALSE(qttext::InstallQtTranslations(empty.path())) << "a folder without translations";
        EXPECT_EQ(QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text(),
                  QStringLiteral("Cancel"));
    }

    ASSERT_TRUE(qttext::InstallQtTranslations());
    EXPECT_TRUE(qttext::InstallQtTranslations()) << "installed once";
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text(), QStringLiteral("保存"));
    // The file chooser's own labels.
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(chooser.labelText(QFileDialog::Reject), QStringLiteral("取消"));

    // Its list's columns, and what they say of a folder and of a file.
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    QFile file(folder.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("notes");
    file.close();
    qttext::UseChineseFileColumns(chooser);
    chooser.setDirectory(folder.path());
    auto* model = qobject_cast<QAbstractProxyModel*>(chooser.proxyModel());
    ASSERT_NE(model, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(model->sourceModel());
    ASSERT_NE(files, nullptr);
    const QModelIndex root = files->index(folder.path());
    ASSERT_TRUE(mwtest::PumpUntil([&] { return files->rowCount(root) == 2; }));
    const QModelIndex sub = model->mapFromSource(files->index(folder.filePath(QStringLiteral("sub"))));
    const QModelIndex notes = model->mapFromSource(files->index(folder.filePath(QStringLiteral("notes.txt"))));
    ASSERT_TRUE(mwtest::PumpUntil([&] { return !model->data(notes.siblingAtColumn(2)).toString().isEmpty(); }));
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("类型"));
    EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("修改日期"));
    EXPECT_EQ(model->data(sub.siblingAtColumn(2)).toString(), QStringLiteral("文件夹"));
    EXPECT_EQ(model->data(notes.siblingAtColumn(2)).toString(), QStringLiteral("纯文本文档"));
    EXPECT_EQ(model->data(notes.siblingAtColumn(1)).toString(), QStringLiteral("5 字节"));
    const QString date = model->data(notes.siblingAtColumn(3)).toString();
    EXPECT_EQ(date, QLocale(QLocale::Chinese, QLocale::China)
                        .toString(QFileInfo(file.fileName()).lastModified(), QLocale::ShortFormat));
    for (const QString& english : {QStringLiteral("Jan"), QStringLiteral("Dec"), QStringLiteral("AM"),
                                   QStringLiteral("PM")})
        EXPECT_FALSE(date.contains(english)) << date.toStdString();
}

} // namespace
