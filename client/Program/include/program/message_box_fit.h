// Message boxes and file dialogs, which the windows open through Qt's own
// calls, placed where the user sees them. A message box sizes itself to its
// text alone, so a short text under a longer caption ("发送系统消息") left
// the window system too little title bar and it cut the caption: the
// filter, installed on the application, first widens every message box to
// hold its title beside the title bar's buttons. Then, once a window being
// shown has sized itself, it places it as windowplace::DecideOnShow says:
// a box or file dialog by the program's rule for boxes (PlaceBox), every
// other dialog (the program's, Qt's font and colour dialogs) and every window
// the program placed before or asks to be placed by the rule for windows,
// inside the work area, clear of the main window and of the windows on top
// or above them; a window of a window that stays on top stands above too.
// The program asks for Qt's own file dialogs, which it can place, rather
// than the desktop's. UI thread.
#pragma once

#include "controls/window_placer.h"

class QGridLayout;
class QMessageBox;

namespace program {

class MessageBoxTitleFit : public windowplace::PlaceOnShowFilter {
public:
    // The width a box needs for its title: the title's text in the title
    // bar's font plus the room the window system keeps for its buttons.
    static int WidthForTitle(const QMessageBox& box);

protected:
    void BeforeSizing(QWidget& window) override;

private:
    static void FitTitle(QMessageBox& box, QGridLayout& grid);
};

} // namespace program
