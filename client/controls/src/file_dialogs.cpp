#include "controls/file_dialogs.h"

#include "controls/qt_translations.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QStandardPaths>
#include <QTreeView>

namespace filedialog {

namespace {

// The folder last chosen in a dialog of this process; UI thread.
QString& LastFolder()
{
    static QString folder;
    return folder;
}

QString ExistingFolder(const QString& folder) { return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString(); }

// A dialog of the kind, set up by Prepare.
void SetUp(QFileDialog& dialog, const QString& title, const QString& filter, QFileDialog::FileMode mode,
           QFileDialog::AcceptMode accept)
{
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    dialog.setAcceptMode(accept);
    dialog.setFileMode(mode);
    if (!filter.isEmpty())
        dialog.setNameFilter(filter);
}

} // namespace

QString StartFolder()
{
    if (const QString last = ExistingFolder(LastFolder()); !last.isEmpty())
        return last;
    const QString documents = ExistingFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    return documents.isEmpty() ? QDir::homePath() : documents;
}

void RememberChoice(const QString& chosen)
{
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    LastFolder() = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

void Prepare(QFileDialog& dialog, const QString& proposed)
{
    // Qt's own dialog, whatever the application says: a desktop's dialog
    // opens where its program puts it and speaks the desktop's language.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The dialog's labels and buttons; installed once for the process.
    qttext::InstallQtTranslations();
    qttext::UseChineseFileColumns(dialog);
    // Qt gives the size, type and date columns widths measured on English
    // samples ("10/29/81 02:02PM", "mp3Folder"), and the name column a
    // width that pushes the date out of sight: the Chinese dates and types
    // were cut. Each of those three is as wide as its texts and its head
    // instead, measured on the rows the list holds (at most the header's
    // precision, a thousand) again whenever they change, and the name
    // column takes the width left, so that all four stand in sight. Set
    // after the dialog restored the header Qt saved from the last one.
    if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* head = list->header();
        head->setStretchLastSection(false);
        head->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < head->count(); ++column)
            head->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // Only a folder the caller names counts: a bare name would be looked
    // up in the process's working folder, the program's own.
    const bool path = QDir::isAbsolutePath(proposed);
    const QFileInfo given(proposed);
    QString folder;
    QString name;
    if (path && given.isDir()) {
        folder = given.absoluteFilePath();
    } else if (!proposed.isEmpty()) {
        name = given.fileName();
        if (path && given.absoluteDir().exists())
            folder = given.absolutePath();
    }
    dialog.setDirectory(folder.isEmpty() ? StartFolder() : folder);
    if (!name.isEmpty())
        dialog.selectFile(name);
}

QStringList Run(QFileDialog& dialog)
{
    if (dialog.exec() != QDialog::Accepted)
        return {};
    QStringList chosen = dialog.selectedFiles();
    chosen.removeAll(QString());
    if (!chosen.isEmpty())
        RememberChoice(chosen.constFirst());
    return chosen;
}

QString OpenFile(QWidget* parent, const QString& title, const QString& filter)
{
    QFileDialog dialog(parent);
    SetUp(dialog, title, filter, QFileDialog::ExistingFile, QFileDialog::AcceptOpen);
    Prepare(dialog);
    return Run(dialog).value(0);
}

QStringList OpenFiles(QWidget* parent, const QString& title, const QString& filter)
{
    QFileDialog dialog(parent);
    SetUp(dialog, title, filter, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen);
    Prepare(dialog);
    return Run(dialog);
}

QString SaveFile(QWidget* parent, const QString& title, const QString& filter, const QString& proposed,
                 const QString& defaultSuffix)
{
    QFileDialog dialog(parent);
    SetUp(dialog, title, filter, QFileDialog::AnyFile, QFileDialog::AcceptSave);
    if (!defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(defaultSuffix);
    Prepare(dialog, proposed);
    return Run(dialog).value(0);
}

QString ChooseFolder(QWidget* parent, const QString& title, const QString& start)
{
    QFileDialog dialog(parent);
    SetUp(dialog, title, QString(), QFileDialog::Directory, QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    Prepare(dialog, ExistingFolder(start));
    return Run(dialog).value(0);
}

} // namespace filedialog
