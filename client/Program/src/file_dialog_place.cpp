#include "program/file_dialog_place.h"

#include "controls/window_placer.h"

#include <QEvent>
#include <QFileDialog>

namespace program {

bool FileDialogPlace::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show || watched == m_showing)
        return false;
    auto* dialog = qobject_cast<QFileDialog*>(watched);
    if (!dialog || !dialog->isWindow())
        return false;
    // The dialog's own show handling sizes it (and centres it on its
    // parent); run here, it is followed by the placement, before the
    // window system maps the dialog.
    m_showing = dialog;
    static_cast<QObject*>(dialog)->event(event);
    m_showing = nullptr;
    windowplace::PlaceBox(*dialog);
    return true;
}

} // namespace program
