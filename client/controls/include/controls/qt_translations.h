// Qt's own texts (file chooser, message-box buttons, edit menus) in the
// language of the client and the history manager, Chinese, from the
// translations the system's Qt ships. Both programs load them here.
#pragma once

#include <QString>

class QFileDialog;

namespace qttext {

// Installs Qt's Simplified Chinese translations on the running application
// and makes Chinese the default locale (its dates, file types) (once; later
// calls change nothing). `folder` is where the .qm files lie;
// empty: Qt's own translations folder. False when none could be loaded,
// which leaves Qt's texts in English.
bool InstallQtTranslations(const QString& folder = QString());

// Has the file dialog's list say in Chinese what Qt's catalogue leaves in
// English or in the desktop's language: a folder's type, a small file's
// size and every file's date, and its column heads as the desktop's file
// lists name them. Call on a dialog of Qt's own (not native).
void UseChineseFileColumns(QFileDialog& dialog);

} // namespace qttext
