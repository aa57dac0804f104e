// What the history manager sets up on its application before any window
// shows, and how its main window is shown. It is a program of its own
// beside the client, opened at the user's request, so its windows follow
// the client's rules: Qt's own texts in Chinese from the same translations,
// Qt's own file dialogs (which it can place), and every window placed by
// the client's placer, clear of every window on top (another program's, a
// client's main window or chat) where there is room and above them where
// there is none. UI thread.
#pragma once

#include "controls/window_placer.h"

class QWidget;

namespace ledra {

// Installs the above on the running application for as long as it lives.
class AppSetup {
public:
    AppSetup();
    ~AppSetup();
    AppSetup(const AppSetup&) = delete;
    AppSetup& operator=(const AppSetup&) = delete;

private:
    windowplace::PlaceOnShowFilter m_placer;
};

// Shows the main window, placed by the rule from where it was put.
void ShowMainWindow(QWidget& window);

} // namespace ledra
