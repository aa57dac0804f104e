// The one way the client and the history manager ask the user for a file or
// a folder: Qt's own file dialog (which the placer can place), in Chinese
// (Qt's texts, a folder's type, sizes and dates), opened in the folder last
// chosen in either kind of dialog, else the user's documents or home folder,
// never the program's own folder the process happens to run in. UI thread.
#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace filedialog {

// The folder a dialog opens in when its caller names none: the one last
// chosen in (or of) a dialog while it still exists, else the documents
// folder, else home.
QString StartFolder();
// The folder of the chosen file, or the chosen folder itself, is where the
// next dialog opens.
void RememberChoice(const QString& chosen);

// Sets up a dialog the caller runs itself (a filter of its own to follow):
// Qt's widget, Chinese texts and columns, opened in `proposed`'s folder when
// that is an existing folder, else in StartFolder(), with `proposed`'s file
// name (if any) selected.
void Prepare(QFileDialog& dialog, const QString& proposed = QString());
// Runs a dialog set up by Prepare; the chosen paths (none when cancelled),
// the first of them remembered.
QStringList Run(QFileDialog& dialog);

// The four kinds. `filter` is Qt's filter text (";;" between filters).
// An existing file; empty when cancelled.
QString OpenFile(QWidget* parent, const QString& title, const QString& filter);
// Existing files; none when cancelled.
QStringList OpenFiles(QWidget* parent, const QString& title, const QString& filter);
// A file to write: `proposed` is a name or a path (see Prepare); a name
// typed without an extension takes `defaultSuffix`. Empty when cancelled.
QString SaveFile(QWidget* parent, const QString& title, const QString& filter, const QString& proposed = QString(),
                 const QString& defaultSuffix = QString());
// An existing folder, starting at `start` when that exists; empty when
// cancelled.
QString ChooseFolder(QWidget* parent, const QString& title, const QString& start = QString());

} // namespace filedialog
