#include "controls/control_support.h"

#include "platform/folders.h"

#include <QWidget>
#include <QWindow>

uint32_t LinkClickedMessage()
{
    static const uint32_t message = platform::RegisterWindowMessage(std::wstring_view(L"WM_LINK_CLICKED"));
    return message;
}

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
    QWindow* handle = window->window()->windowHandle();
    return handle && handle->startSystemMove();
}

QString ProgramResourcePath(int id, const char* extension)
{
    return QString::fromStdWString(platform::GetAppPath()) + QStringLiteral("res/") + QString::number(id) +
           QLatin1Char('.') + QLatin1String(extension);
}
