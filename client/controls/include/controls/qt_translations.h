// Qt's own texts (file chooser, message-box buttons, edit menus) in the
// language of the client and the history manager, Chinese, from the
// translations the system's Qt ships. Both programs load them here.
#pragma once

#include <QString>

namespace qttext {

// Installs Qt's Simplified Chinese translations on the running application
// (once; later calls change nothing). `folder` is where the .qm files lie;
// empty: Qt's own translations folder. False when none could be loaded,
// which leaves Qt's texts in English.
bool InstallQtTranslations(const QString& folder = QString());

} // namespace qttext
