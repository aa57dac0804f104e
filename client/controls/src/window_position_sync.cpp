#include "controls/window_position_sync.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace controls {

namespace {

xcb_connection_t* Connection()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

class PositionSync : public QObject {
public:
    explicit PositionSync(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Move && type != QEvent::Expose)
            return false;
        // Only a window the window manager has mapped: while a window is
        // hidden, the server keeps its old place until it is shown, and the
        // place Qt holds is the one asked for.
        // A window the window manager does not frame has no place inside a
        // frame to mend: the tray icon, reparented into the tray, stands at
        // a place inside the tray's slot, which asking for its place on the
        // screen would move out of sight.
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isTopLevel() || !window->handle() || !window->isExposed() ||
            !FramedByWindowManager(*window))
            return false;
        // Looked at once the events of this turn are done: the move that
        // follows a reparenting comes right after its exposure.
        QPointer<QWindow> guarded(window);
        QTimer::singleShot(0, this, [guarded] {
            if (guarded)
                Sync(*guarded);
        });
        return false;
    }

private:
    static void Sync(QWindow& window)
    {
        if (!window.isVisible() || !window.isExposed())
            return;
        int x = 0, y = 0;
        if (!ServerPosition(window, x, y))
            return;
        const QPoint server(x, y);
        if (server == window.position())
            return;
        // Only the place the window has inside its frame, which Qt takes from
        // the reparenting, is mended. Any other difference is a move under
        // way: the window manager's answer to a request of the program's
        // may come after a later request has gone, and asking for the place
        // that answer gave would undo the later request.
        const QMargins margins = window.frameMargins();
        if (window.position() != QPoint(std::max(0, margins.left()), std::max(0, margins.top())))
            return;
        QWidget* widget = QWidget::find(window.winId());
        // The program asked for a place the server has not reached yet: its
        // move is under way and is not undone here.
        if (widget && widget->geometry().topLeft() != window.position())
            return;
        // A window whose frame the window manager puts where asked is asked
        // for its frame's place, which Qt works out only with margins it
        // knows: not before then.
        if (window.frameMargins().isNull() && !window.flags().testFlag(Qt::FramelessWindowHint) &&
            FramePutWhereAsked(window))
            return;
        // The window already stands there: the request changes nothing on
        // the screen, and the window manager's answer to it tells Qt the
        // place. The place is the client area's (QWidget::move would take it
        // for the frame's and put the window lower by its caption).
        if (widget)
            widget->setGeometry(QRect(server, widget->size()));
        else
            window.setPosition(server);
    }
};

QPointer<PositionSync>& Installed()
{
    static QPointer<PositionSync> sync;
    return sync;
}

} // namespace

bool FramedByWindowManager(Qt::WindowFlags flags)
{
    if (flags & (Qt::BypassWindowManagerHint | Qt::X11BypassWindowManagerHint))
        return false;
    switch (Qt::WindowType(int(flags & Qt::WindowType_Mask))) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
    case Qt::SplashScreen:
        return true;
    default:
        // Popups and tool tips (which the window system puts where they are
        // asked for, outside the window manager), the desktop, child and
        // foreign windows.
        return false;
    }
}

namespace {

// A window with a parent stands inside that window. One embedded in a
// window of another program's (as a tray docks an icon) has no parent in
// Qt, which leaves it out of the application's top-level windows once the
// embedder has told it.
bool Embedded(const QWindow& window)
{
    if (window.parent())
        return true;
    return window.handle() && !QGuiApplication::topLevelWindows().contains(const_cast<QWindow*>(&window));
}

} // namespace

bool FramedByWindowManager(const QWindow& window)
{
    return FramedByWindowManager(window.flags()) && !Embedded(window);
}

bool FramedByWindowManager(const QWidget& window)
{
    if (!window.isWindow() || !FramedByWindowManager(window.windowFlags()))
        return false;
    const QWindow* handle = window.windowHandle();
    return !handle || !Embedded(*handle);
}

bool ServerPosition(const QWindow& window, int& x, int& y)
{
    xcb_connection_t* connection = Connection();
    if (!connection || !window.handle())
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> reply(
        xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, static_cast<xcb_window_t>(window.winId()), root, 0, 0),
            nullptr),
        &std::free);
    if (!reply)
        return false;
    x = reply->dst_x;
    y = reply->dst_y;
    return true;
}

bool FramePutWhereAsked(const QWindow& handle)
{
    xcb_connection_t* connection = Connection();
    if (!connection || xcb_connection_has_error(connection))
        return false;
    // WM_NORMAL_HINTS: 18 numbers, the flags first and the gravity last.
    constexpr uint32_t kGravityGiven = 1u << 9;
    constexpr uint32_t kNorthWest = 1;
    constexpr uint32_t kStatic = 10;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, static_cast<xcb_window_t>(handle.winId()), XCB_ATOM_WM_NORMAL_HINTS,
                         XCB_ATOM_WM_SIZE_HINTS, 0, 18),
        nullptr);
    if (!reply)
        return false;
    uint32_t gravity = kStatic;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= int(18 * sizeof(uint32_t))) {
        const auto* hints = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        gravity = (hints[0] & kGravityGiven) ? hints[17] : kNorthWest;
    }
    std::free(reply);
    return gravity != kStatic;
}

void InstallWindowPositionSync()
{
    if (Installed() || !qApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    Installed() = new PositionSync(qApp);
    qApp->installEventFilter(Installed());
}

bool WindowPositionSyncInstalled()
{
    // Off xcb there is nothing to keep in step.
    return Installed() || (qApp && QGuiApplication::platformName() != QLatin1String("xcb"));
}

} // namespace controls
