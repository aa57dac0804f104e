#include "controls/window_position_sync.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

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
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isTopLevel() || !window->handle() || !window->isExposed())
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
        QWidget* widget = QWidget::find(window.winId());
        // The program asked for a place the server has not reached yet: its
        // move is under way and is not undone here.
        if (widget && widget->geometry().topLeft() != window.position())
            return;
        // The window already stands there: the request changes nothing on
        // the screen, and the window manager's answer to it tells Qt the
        // place.
        if (widget)
            widget->move(server);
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
