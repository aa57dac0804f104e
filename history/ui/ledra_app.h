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

class QSocketNotifier;
class QString;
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

// Ends the program as its close does on SIGTERM or SIGINT (a desktop's
// log-out, a process manager, Ctrl+C): the handler only writes the signal
// to a pipe that the event loop watches, and the loop then quits, so that
// main() returns and its windows are destroyed on their own thread. An
// export in progress is given up there and its part file removed, leaving
// the user's folder as it was. Installed for as long as it lives; one at a
// time.
class QuitOnSignals {
public:
    QuitOnSignals();
    ~QuitOnSignals();
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

// Shows the main window, placed by the rule from where it was put.
void ShowMainWindow(QWidget& window);

// Tells `text` in a modal box with `caption`, an OK button and no icon
// (the program's boxes carry none), owned by `owner` (may be null).
void Tell(QWidget* owner, const QString& caption, const QString& text);

} // namespace ledra
