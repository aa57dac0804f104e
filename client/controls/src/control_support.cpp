/*
 * Gives the Qt controls services in the style of window messages: finding the window that takes
 * their notifications, moving or showing a window by a numeric command, swallowing Enter and
 * building resource paths. A control passes itself to ParentWindow and sends or posts its message
 * to the handle that comes back. Apart from the registered message number, nothing is kept between
 * calls.
 */
#include "controls/control_support.h"

#include "platform/folders.h"

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

uint32_t LinkClickedMessage()
{
    static const uint32_t message = platform::RegisterWindowMessage(std::wstring_view(L"WM_LINK_CLICKED"));
    return message;
}

// The search starts at the parent, so a control that is itself a window never gets its own handle.
// Ancestors without a live handle are passed over; 0 means none was found or control was null.
platform::WindowHandle ParentWindow(const QWidget* control)
{
    for (const QWidget* w = control ? control->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* window = dynamic_cast<const platform::CWindowBase*>(w); window && window->GetSafeHwnd())
            return window->GetSafeHwnd();
    }
    return 0;
}

bool DefaultSysCommand(QWidget* window, uintptr_t command)
{
    if (!window || command != ctl::SC_DRAGMOVE)
        return false;
    // The system move works on the top-level window, whose QWindow is null until the native window
    // exists; the result is then false.
    QWindow* handle = window->window()->windowHandle();
    return handle && handle->startSystemMove();
}

namespace {

class EnterDropper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void DropEnterKeys(QWidget* root)
{
    if (!root)
        return;
    auto* dropper = new EnterDropper(root);
    root->installEventFilter(dropper);
    // The list is taken once: widgets added under root later still receive Enter. The shared
    // filter belongs to root and goes with it.
    for (QWidget* child : root->findChildren<QWidget*>())
        child->installEventFilter(dropper);
}

void ApplyShowCommand(QWidget* window, int command)
{
    if (!window)
        return;
    switch (command) {
    case 0:   // hide
        window->hide();
        break;
    case 1:   // normal
    case 9:   // restore
        window->showNormal();
        break;
    case 2:   // minimised
    case 6:   // minimise
    case 7:   // minimised, not activated
        window->showMinimized();
        break;
    case 3:   // maximised
        window->showMaximized();
        break;
    case 4:   // shown, not activated
    case 5:   // shown
    case 8:   // shown as it was
        window->show();
        break;
    default:
        break;
    }
}

QString ProgramResourcePath(int id, const char* extension)
{
    return QString::fromStdWString(platform::GetAppPath()) + QStringLiteral("res/") + QString::number(id) +
           QLatin1Char('.') + QLatin1String(extension);
}
