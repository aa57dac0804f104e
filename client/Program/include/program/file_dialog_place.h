// Puts the file dialogs (open, save, choose a folder), which the windows
// open through Qt's own calls, where the user sees them: the filter,
// installed on the application, places every file dialog once it has
// sized itself, by the program's rule for boxes (windowplace::PlaceBox):
// over its owner, inside the work area, clear of the windows on top or
// above them. The program asks for Qt's own dialogs, which it can place,
// rather than the desktop's. UI thread.
#pragma once

#include <QObject>

namespace program {

class FileDialogPlace : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The dialog whose own show handling runs inside the filter.
    QObject* m_showing = nullptr;
};

} // namespace program
