#include "controls/window_placer.h"

#include "common/window_place.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace windowplace {
namespace {

QPointer<QWidget>& Main()
{
    static QPointer<QWidget> main;
    return main;
}

Box ToBox(const QRect& r) { return Box{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QRect ToRect(const Box& b) { return QRect(b.left, b.top, b.width(), b.height()); }

// The main window's frame while the user can see it; empty otherwise.
Box MainFrame(const QWidget& placed)
{
    const QWidget* main = Main();
    if (!main || main == &placed || !main->isVisible() || main->isMinimized())
        return Box{};
    return ToBox(main->frameGeometry());
}

} // namespace

void SetMainWindow(QWidget* window) { Main() = window; }

QWidget* MainWindow() { return Main(); }

QRect AvailableAreaAt(const QWidget& window, const QPoint& point)
{
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins FrameAllowance(const QWidget& window)
{
    if (window.windowFlags().testFlag(Qt::FramelessWindowHint))
        return QMargins();
    if (const QWindow* handle = window.windowHandle(); handle && window.isVisible())
        return handle->frameMargins();
    // Before the window manager has framed the window: a caption and thin
    // borders on the other sides.
    const int border = std::max(1, window.style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth));
    return QMargins(border, window.style()->pixelMetric(QStyle::PM_TitleBarHeight) + border, border, border);
}

QRect PlaceWindow(QWidget& window, const QRect& wantedFrame)
{
    const QRect area = AvailableAreaAt(window, wantedFrame.center());
    const Placement placement = Place(ToBox(area), MainFrame(window), ToBox(wantedFrame));
    const QRect frame = ToRect(placement.rect);
    if (frame.size() != wantedFrame.size())
        window.resize(frame.marginsRemoved(FrameAllowance(window)).size());
    // move() places the frame's top left corner.
    window.move(frame.topLeft());
    if (!placement.clear) {
        // Nowhere beside the main window: above it, as the main window may
        // stay on top itself.
        const QWidget* main = Main();
        if (main && main->windowFlags().testFlag(Qt::WindowStaysOnTopHint) &&
            !window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            const bool visible = window.isVisible();
            window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
            window.move(frame.topLeft());
            if (visible)
                window.show();
        }
        if (window.isVisible())
            window.raise();
    }
    return frame;
}

QRect PlaceCentred(QWidget& window)
{
    QRect frame(QPoint(0, 0), window.size().grownBy(FrameAllowance(window)));
    const QWidget* main = Main();
    const QRect area = AvailableAreaAt(window, main ? main->frameGeometry().center() : window.geometry().center());
    if (area.isValid())
        frame.moveCenter(area.center());
    return PlaceWindow(window, frame);
}

QRect PlaceOver(QWidget& window, const QWidget* owner)
{
    if (!owner || !owner->isVisible())
        return PlaceCentred(window);
    QRect frame(QPoint(0, 0), window.size().grownBy(FrameAllowance(window)));
    frame.moveCenter(owner->window()->frameGeometry().center());
    return PlaceWindow(window, frame);
}

QRect PlaceBeside(QWidget& window, const QWidget* owner)
{
    if (!owner || !owner->isVisible())
        return PlaceCentred(window);
    const QRect ownerFrame = owner->window()->frameGeometry();
    QRect over(QPoint(0, 0), window.size().grownBy(FrameAllowance(window)));
    over.moveCenter(ownerFrame.center());
    // The owner stands where the rule would keep a main window clear of.
    const Placement beside = Place(ToBox(AvailableAreaAt(window, ownerFrame.center())), ToBox(ownerFrame), ToBox(over));
    return PlaceWindow(window, beside.clear ? ToRect(beside.rect) : over);
}

QRect PlaceWhereItIs(QWidget& window)
{
    const QRect frame(window.pos(), window.size().grownBy(FrameAllowance(window)));
    return PlaceWindow(window, frame);
}

} // namespace windowplace
