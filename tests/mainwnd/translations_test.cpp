// Qt's own dialogs speak the program's language once the translations are in.
#include "mainwnd_fixture.h"

#include "controls/qt_translations.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTemporaryDir>

#include <iostream>

namespace {

TEST(QtTranslations, QtsOwnTextsAreChinese)
{
    mwtest::App();
    QTemporaryDir empty;
    EXPECT_FALSE(qttext::InstallQtTranslations(empty.path())) << "a folder without translations";
    EXPECT_EQ(QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text(),
              QStringLiteral("Cancel"));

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
    chooser.setDirectory(folder.path());
    auto* model = chooser.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const QModelIndex root = model->index(folder.path());
    ASSERT_TRUE(mwtest::PumpUntil([&] { return model->rowCount(root) == 2; }));
    const QModelIndex sub = model->index(folder.filePath(QStringLiteral("sub")));
    const QModelIndex notes = model->index(folder.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(mwtest::PumpUntil([&] { return !model->data(notes.siblingAtColumn(2)).toString().isEmpty(); }));
    for (int column = 0; column < 4; ++column)
        std::cerr << column << " [" << model->headerData(column, Qt::Horizontal).toString().toStdString() << "] ["
                  << model->data(sub.siblingAtColumn(column)).toString().toStdString() << "] ["
                  << model->data(notes.siblingAtColumn(column)).toString().toStdString() << "]\n";
}

} // namespace
