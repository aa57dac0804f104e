#include "controls/window_placer.h"

#include "common/window_place.h"

#include <QApplication>
#include <QEvent>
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

// Marks a window set above the others only because no place beside the main
// window was free.
constexpr char kAboveForWantOfRoom[] = "ovikAboveForWantOfRoom";
// Marks a main window whose activation is watched (once).
constexpr char kWatchedForActivation[] = "ovikWatchedForActivation";

// Whether the window stands above others, told to the native window as well,
// without hiding the window (as setting the widget's flag would: that also
// ends the loop of a box being run by exec()).
void SetAbove(QWidget& window, bool above)
{
    Qt::WindowFlags flags = window.windowFlags();
    if (flags.testFlag(Qt::WindowStaysOnTopHint) == above)
        return;
    flags.setFlag(Qt::WindowStaysOnTopHint, above);
    window.overrideWindowFlags(flags);
    if (QWindow* handle = window.windowHandle())
        handle->setFlags(flags);
}

// On the main window: once the user turns to it (it becomes the active
// window), a window set above it for want of room goes back among the
// others, so that it no longer hides the main window's controls.
class MainActivation : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::WindowActivate)
            return false;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->property(kAboveForWantOfRoom).toBool()) {
                window->setProperty(kAboveForWantOfRoom, false);
                SetAbove(*window, false);
            }
        return false;
    }
};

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

void SetMainWindow(QWidget* window)
{
    Main() = window;
    if (window && !window->property(kWatchedForActivation).toBool()) {
        window->setProperty(kWatchedForActivation, true);
        window->installEventFilter(new MainActivation(window));
    }
}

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
    // A window being shown is visible before the window manager has framed
    // it: its margins are then still empty.
    if (const QWindow* handle = window.windowHandle(); handle && window.isVisible() && !handle->frameMargins().isNull())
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
        // stay on top itself; only until the user turns to the main window.
        const QWidget* main = Main();
        if (main && main->windowFlags().testFlag(Qt::WindowStaysOnTopHint) &&
            !window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            window.setProperty(kAboveForWantOfRoom, true);
            SetAbove(window, true);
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

QRect PlaceBox(QWidget& box)
{
    QWidget* main = Main();
    const bool mainShown = main && main != &box && main->isVisible() && !main->isMinimized();
    QWidget* owner = box.parentWidget() ? box.parentWidget()->window() : nullptr;
    if (!owner && mainShown) {
        owner = main;
        // Owned by the main window for the window manager, which keeps a
        // window above the one it belongs to. Only a shown main window: a
        // minimised one would take the box with it.
        if (QWindow* handle = box.windowHandle(); handle && !handle->transientParent())
            handle->setTransientParent(main->windowHandle());
    }
    const QSize size = box.size().grownBy(FrameAllowance(box));
    const Box ownerFrame = owner && owner->isVisible() && !owner->isMinimized() ? ToBox(owner->frameGeometry()) : Box{};
    const QPoint centre = ownerFrame.empty() ? box.geometry().center() : owner->frameGeometry().center();
    const QRect area = AvailableAreaAt(box, centre);
    const bool mainOnTop = mainShown && main->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    const BoxPlacement placed =
        windowplace::PlaceBox(ToBox(area), MainFrame(box), mainOnTop, ownerFrame, size.width(), size.height());
    const QRect frame = ToRect(placed.rect);
    if (frame.size() != size)
        box.resize(frame.marginsRemoved(FrameAllowance(box)).size());
    box.move(frame.topLeft());
    if (placed.above)
        SetAbove(box, true);
    if (box.isVisible())
        box.raise();
    return frame;
}

void StandAboveWithMainWindow(QWidget& window)
{
    const QWidget* main = Main();
    if (main && main != &window && main->isVisible() && main->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        SetAbove(window, true);
}

} // namespace windowplace
