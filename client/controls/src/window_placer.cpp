#include "controls/window_placer.h"

#include "common/window_place.h"
#include "controls/desktop_windows.h"
#include "controls/window_position_sync.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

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
// Marks a main window that is watched (once).
constexpr char kWatchedForActivation[] = "ovikWatchedForActivation";
// On a window placed by the rule: how it stands (Standing + 1), so that it
// is placed again when the main window comes back over it.
constexpr char kKeptInSight[] = "ovikKeptInSight";
// On a window placed as a box (PlaceBox).
constexpr char kPlacedAsBox[] = "ovikPlacedAsBox";
// On a window of the program to be placed whenever it is shown.
constexpr char kPlaceWhenShown[] = "ovikPlaceWhenShown";
// On a parentless window: the window it belongs to (SetOwner).
constexpr char kOwner[] = "ovikOwner";
// On a window set above only because its owner stays on top.
constexpr char kAboveWithOwner[] = "ovikAboveWithOwner";
// On a window that stays over its owner on top (ShowDecision::withOwner).
constexpr char kWithOwner[] = "ovikWithOwner";

} // namespace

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

namespace {

Box ToBox(const QRect& r) { return Box{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QRect ToRect(const Box& b) { return QRect(b.left, b.top, b.width(), b.height()); }

// The window's frame as the window manager has it now. The widget's own
// frame geometry keeps the frame extents it read at the window's last move
// or resize: a frame that changes around a window standing still (a resize
// handle added at the bottom once the window's size hints come) is not in
// it. The native window reads the extents again on every change of them.
QRect FrameOf(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    if (window.isWindow() && handle && handle->handle() && window.testAttribute(Qt::WA_WState_Created)) {
        // Margins read before the window manager framed the window may be
        // none or nonsense (negative, from the window's first 1x1 size).
        const QMargins m = handle->frameMargins();
        if (!m.isNull() && m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0) {
            // Where the X server has the window: the place Qt holds may
            // still be the one inside the frame, which it takes from the
            // reparenting, until the window manager's next word.
            QRect frame = handle->frameGeometry();
            int x = 0, y = 0;
            if (controls::ServerPosition(*handle, x, y))
                frame.moveTopLeft(QPoint(x - m.left(), y - m.top()));
            return frame;
        }
    }
    return window.frameGeometry();
}

void KeepShownWindowsInSight();

// On the main window: when it is shown again (from the tray), the windows
// placed while it was hidden are placed again, as it may now cover them.
class MainWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            // Once the show is done, where the main window stands is known.
            QTimer::singleShot(0, this, [] { KeepShownWindowsInSight(); });
        }
        return false;
    }
};

// The main window's frame while the user can see it; empty otherwise.
Box MainFrame(const QWidget& placed)
{
    const QWidget* main = Main();
    if (!main || main == &placed || !main->isVisible() || main->isMinimized())
        return Box{};
    return ToBox(FrameOf(*main));
}

// The rule for the window, in the given work area, with the main window
// (unless the window drops down over it) and every other window that stays
// on top.
SightRule RuleFor(const QWidget& window, const QRect& area, bool withMain = true)
{
    const Box main = withMain ? MainFrame(window) : Box{};
    const bool mainOnTop = !main.empty() && Main()->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    std::vector<Box> onTop;
    for (const QRect& frame : WindowsOnTop(window))
        onTop.push_back(ToBox(frame));
    return SightRule(ToBox(area), main, mainOnTop, std::move(onTop));
}

// Sets the window above the windows on top, or lets it go back among the
// others when it was above only for want of room and now has a clear place.
void Stand(QWidget& window, const SightPlacement& placement, Standing standing)
{
    window.setProperty(kKeptInSight, int(standing) + 1);
    const bool onTop = window.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (placement.above && !onTop) {
        // Above for want of room only until the user turns to the main
        // window; a box stays above.
        window.setProperty(kAboveForWantOfRoom, !placement.clear);
        SetAbove(window, true);
    } else if (placement.clear && !placement.above && window.property(kAboveForWantOfRoom).toBool()) {
        window.setProperty(kAboveForWantOfRoom, false);
        SetAbove(window, false);
    }
    if ((placement.above || !placement.clear) && window.isVisible())
        window.raise();
}

// Places again the shown windows the rule placed that the main window or a
// window on top now covers.
void KeepShownWindowsInSight()
{
    const QWidget* main = Main();
    if (!main || !main->isVisible() || main->isMinimized())
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const int standing = window->property(kKeptInSight).toInt();
        if (standing == 0 || window == main || !window->isVisible() || window->isMinimized())
            continue;
        const QRect frame = FrameOf(*window);
        const SightRule rule = RuleFor(*window, AvailableAreaAt(*window, frame.center()));
        if (frame.intersects(FrameOf(*main)) || rule.CoveredFromAbove(ToBox(frame)))
            PlaceWindow(*window, frame, Standing(standing - 1));
    }
}

} // namespace

namespace {

// The top-level widgets that have a window-system window: only these can be
// shown or carry an id. Walks the program's windows, not every widget (as
// QApplication::topLevelWidgets does), which with many pooled windows, each
// full of controls, is what a window's placement paid for.
std::vector<const QWidget*> WidgetWindows()
{
    std::vector<const QWidget*> widgets;
    for (const QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->handle())
            continue;
        const QWidget* widget = QWidget::find(window->winId());
        if (widget && widget->isWindow() && widget->windowHandle() == window)
            widgets.push_back(widget);
    }
    return widgets;
}

} // namespace

std::vector<QRect> WindowsOnTop(const QWidget& placed)
{
    // The windows the placed one belongs to: the window manager keeps it
    // above them.
    std::unordered_set<const QWidget*> owners;
    for (const QWidget* owner = placed.parentWidget(); owner; owner = owner->parentWidget())
        owners.insert(owner->window());
    const QWindow* transientParent = placed.windowHandle() ? placed.windowHandle()->transientParent() : nullptr;
    // Every window of this process is its own, whether or not its widget is
    // found from its id: QWidget::find has been seen to miss the main
    // window while the close question, asked a second time, ran under a
    // window manager, and the main window then counted as another
    // program's window on top, which the question kept clear of.
    std::unordered_set<uint32_t> own;
    for (const QWindow* window : QGuiApplication::topLevelWindows())
        if (window->handle())
            own.insert(uint32_t(window->winId()));
    std::vector<QRect> frames;
    for (const QWidget* window : WidgetWindows()) {
        if (window->internalWinId())
            own.insert(uint32_t(window->internalWinId()));
        if (window == &placed || window == Main() || owners.count(window) ||
            (transientParent && window->windowHandle() == transientParent) || !window->isVisible() ||
            window->isMinimized() || !window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            continue;
        const Qt::WindowType type = window->windowType();
        if (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool)
            frames.push_back(FrameOf(*window));
    }
    // This program's own windows are known above, also without a window
    // manager; the desktop adds every other program's.
    for (const DesktopWindow& window : WindowsOnTopOfDesktop())
        if (!own.count(window.id))
            frames.push_back(window.frame);
    return frames;
}

void SetMainWindow(QWidget* window)
{
    Main() = window;
    if (window && !window->property(kWatchedForActivation).toBool()) {
        window->setProperty(kWatchedForActivation, true);
        window->installEventFilter(new MainWatch(window));
    }
}

QWidget* MainWindow() { return Main(); }

void MainWindowTurnedTo()
{
    const QWidget* main = Main();
    if (!main)
        return;
    const QRect frame = FrameOf(*main);
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->property(kAboveForWantOfRoom).toBool() && FrameOf(*window).intersects(frame)) {
            window->setProperty(kAboveForWantOfRoom, false);
            SetAbove(*window, false);
        }
}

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
    // A window framed before and shown again: the frame it had, until the
    // window manager frames it anew.
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    if (outer != inner && outer.contains(inner))
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                        outer.bottom() - inner.bottom());
    // Before the window manager has framed the window: a caption and thin
    // borders on the other sides.
    const int border = std::max(1, window.style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth));
    return QMargins(border, window.style()->pixelMetric(QStyle::PM_TitleBarHeight) + border, border, border);
}

namespace {

// Whether the window has a native window the window manager has not framed
// yet: its margins are then still empty.
bool AwaitsFrame(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    return handle && window.testAttribute(Qt::WA_WState_Created) &&
           !window.windowFlags().testFlag(Qt::FramelessWindowHint) && handle->frameMargins().isNull();
}

// Moves the window so that its frame's top left corner stands at the point.
// A window not created yet keeps the place as its frame's, and the window
// manager is asked to put the frame there. A created window is placed by its
// client area: where its frame's margins put it, or, while the window
// manager has not framed it yet, where their estimate does (it then frames
// the window around where it stands) or at the point itself when the window
// manager puts the frame where asked. QWidget::move would take the offset
// from the widget's own copy of the margins, which keeps those of an earlier
// frame until the new ones are read, and so put a window shown again off by
// a frame's caption.
void MoveFrameTo(QWidget& window, const QPoint& frameTopLeft)
{
    const QWindow* handle = window.windowHandle();
    if (!handle || !window.testAttribute(Qt::WA_WState_Created)) {
        window.move(frameTopLeft);
        return;
    }
    QMargins margins = handle->frameMargins();
    if (margins.isNull() || margins.left() < 0 || margins.top() < 0)
        margins = controls::FramePutWhereAsked(*handle) ? QMargins() : FrameAllowance(window);
    // Only moved: a window never sized by the program is still sized to
    // its contents when first shown.
    const bool sized = window.testAttribute(Qt::WA_Resized);
    window.setGeometry(QRect(frameTopLeft + QPoint(margins.left(), margins.top()), window.size()));
    window.setAttribute(Qt::WA_Resized, sized);
}

// Gives the window the frame a placement decided (resized when the frame
// differs from the one wanted) and the standing that goes with it.
QRect Apply(QWidget& window, const QRect& wantedFrame, const SightPlacement& placement, Standing standing)
{
    const QRect frame = ToRect(placement.rect);
    if (frame.size() != wantedFrame.size())
        window.resize(frame.marginsRemoved(FrameAllowance(window)).size());
    MoveFrameTo(window, frame.topLeft());
    Stand(window, placement, standing);
    return frame;
}

} // namespace

QRect PlaceWindow(QWidget& window, const QRect& wantedFrame, Standing standing)
{
    const QRect area = AvailableAreaAt(window, wantedFrame.center());
    return Apply(window, wantedFrame, RuleFor(window, area).Place(ToBox(wantedFrame), standing), standing);
}

QRect PlaceCascaded(QWidget& window, const QRect& wantedFrame, int kind, int step, Standing standing)
{
    // The windows of each kind placed so, the latest last; UI thread.
    static std::map<int, std::vector<QPointer<QWidget>>> placed;
    std::vector<QPointer<QWidget>>& windows = placed[kind];
    std::erase_if(windows, [&window](const QPointer<QWidget>& w) { return w.isNull() || w == &window; });
    std::optional<Box> last;
    for (auto it = windows.rbegin(); it != windows.rend() && !last; ++it)
        if ((*it)->isVisible() && !(*it)->isMinimized())
            last = ToBox(FrameOf(**it));
    windows.emplace_back(&window);
    const QRect area = AvailableAreaAt(window, wantedFrame.center());
    return Apply(window, wantedFrame, Cascade(RuleFor(window, area), ToBox(wantedFrame), last, step, standing),
                 standing);
}

QRect PlaceDecided(QWidget& window, const QRect& frame, bool above)
{
    MoveFrameTo(window, frame.topLeft());
    SetAbove(window, above);
    if (above && window.isVisible())
        window.raise();
    return frame;
}

QRect PlaceDropDown(QWidget& window, const QRect& wantedFrame)
{
    const QRect area = AvailableAreaAt(window, wantedFrame.center());
    const SightPlacement placement = RuleFor(window, area, false).Place(ToBox(wantedFrame));
    MoveFrameTo(window, ToRect(placement.rect).topLeft());
    Stand(window, placement, Standing::WhenCovered);
    return ToRect(placement.rect);
}

QRect PlaceCentred(QWidget& window, Standing standing)
{
    QRect frame(QPoint(0, 0), window.size().grownBy(FrameAllowance(window)));
    const QWidget* main = Main();
    const QRect area = AvailableAreaAt(window, main ? FrameOf(*main).center() : window.geometry().center());
    if (area.isValid())
        frame.moveCenter(area.center());
    return PlaceWindow(window, frame, standing);
}

QRect PlaceOver(QWidget& window, const QWidget* owner, Standing standing)
{
    if (!owner || !owner->isVisible())
        return PlaceCentred(window, standing);
    QRect frame(QPoint(0, 0), window.size().grownBy(FrameAllowance(window)));
    frame.moveCenter(FrameOf(*owner->window()).center());
    return PlaceWindow(window, frame, standing);
}

QRect PlaceBeside(QWidget& window, const QWidget* owner, Standing standing)
{
    if (!owner || !owner->isVisible())
        return PlaceCentred(window, standing);
    const QRect ownerFrame = FrameOf(*owner->window());
    QRect over(QPoint(0, 0), window.size().grownBy(FrameAllowance(window)));
    over.moveCenter(ownerFrame.center());
    // The owner stands where the rule would keep a main window clear of.
    const Placement beside = Place(ToBox(AvailableAreaAt(window, ownerFrame.center())), ToBox(ownerFrame), ToBox(over));
    return PlaceWindow(window, beside.clear ? ToRect(beside.rect) : over, standing);
}

QRect PlaceWhereItIs(QWidget& window, Standing standing)
{
    const QRect frame(window.pos(), window.size().grownBy(FrameAllowance(window)));
    return PlaceWindow(window, frame, standing);
}

namespace {

// Where the box goes by the rule for boxes, with the frame it has now.
SightPlacement DecideBox(const QWidget& box)
{
    const QWidget* main = Main();
    const bool mainShown = main && main != &box && main->isVisible() && !main->isMinimized();
    const QWidget* owner = box.parentWidget() ? box.parentWidget()->window() : nullptr;
    if (!owner && mainShown)
        owner = main;
    const QSize size = box.size().grownBy(FrameAllowance(box));
    const Box ownerFrame = owner && owner->isVisible() && !owner->isMinimized() ? ToBox(FrameOf(*owner)) : Box{};
    const QPoint centre = ownerFrame.empty() ? box.geometry().center() : FrameOf(*owner).center();
    return RuleFor(box, AvailableAreaAt(box, centre)).PlaceBox(ownerFrame, size.width(), size.height());
}

} // namespace

QRect PlaceBox(QWidget& box)
{
    QWidget* main = Main();
    const bool mainShown = main && main != &box && main->isVisible() && !main->isMinimized();
    if (!box.parentWidget() && mainShown) {
        // Owned by the main window for the window manager, which keeps a
        // window above the one it belongs to. Only a shown main window: a
        // minimised one would take the box with it.
        if (QWindow* handle = box.windowHandle(); handle && !handle->transientParent())
            handle->setTransientParent(main->windowHandle());
    }
    const QSize size = box.size().grownBy(FrameAllowance(box));
    const SightPlacement placed = DecideBox(box);
    const QRect frame = ToRect(placed.rect);
    if (frame.size() != size)
        box.resize(frame.marginsRemoved(FrameAllowance(box)).size());
    MoveFrameTo(box, frame.topLeft());
    // A box stays above once set so: it is answered, not worked beside.
    box.setProperty(kKeptInSight, int(Standing::WithMainWindow) + 1);
    box.setProperty(kPlacedAsBox, true);
    if (placed.above)
        SetAbove(box, true);
    if (box.isVisible())
        box.raise();
    return frame;
}

namespace {

// The shown window the window belongs to: its parent's, else the one set
// for it, else the one it is transient for; null without one.
QWidget* OwnerOf(const QWidget& window)
{
    QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    // One set by SetOwner counts while it is still a window of the program.
    if (const auto* set = static_cast<const QObject*>(window.property(kOwner).value<void*>()); !owner && set)
        for (QWidget* candidate : QApplication::topLevelWidgets())
            if (candidate == set)
                owner = candidate;
    if (!owner && window.windowHandle())
        if (const QWindow* parent = window.windowHandle()->transientParent())
            for (QWidget* candidate : QApplication::topLevelWidgets())
                if (candidate->windowHandle() == parent)
                    owner = candidate;
    return owner && owner->isVisible() && !owner->isMinimized() ? owner : nullptr;
}

// Puts the window's frame, wanted at `wantedFrame`, inside the work area and
// nowhere else: it stays with its owner, which stands above the others, and
// stands above with it. It is not kept clear of the windows on top, so it
// is no longer one the rule keeps in sight.
QRect PlaceWithOwner(QWidget& window, const QRect& wantedFrame)
{
    const QRect area = AvailableAreaAt(window, wantedFrame.center());
    const QRect frame = ToRect(FitInside(ToBox(wantedFrame), ToBox(area)));
    if (frame.size() != wantedFrame.size())
        window.resize(frame.marginsRemoved(FrameAllowance(window)).size());
    MoveFrameTo(window, frame.topLeft());
    window.setProperty(kWithOwner, true);
    window.setProperty(kKeptInSight, QVariant());
    window.setProperty(kAboveForWantOfRoom, false);
    if (window.isVisible())
        window.raise();
    return frame;
}

// The window's frame where the decision wants it before it is fitted: over
// its owner, or where it stands.
QRect WantedWithOwner(const QWidget& window, const ShowDecision& decision)
{
    QRect frame(window.pos(), window.size().grownBy(FrameAllowance(window)));
    if (decision.where == ShowDecision::Where::WhereItIs)
        return frame;
    if (const QWidget* owner = OwnerOf(window))
        frame.moveCenter(FrameOf(*owner).center());
    return frame;
}

} // namespace

ShownWindow DescribeShown(const QWidget& window)
{
    using Kind = ShownWindow::Kind;
    ShownWindow shown;
    const Qt::WindowType type = window.windowType();
    const bool frameless = window.windowFlags().testFlag(Qt::FramelessWindowHint);
    if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool)
        shown.kind = Kind::Menu;
    else if (qobject_cast<const QMessageBox*>(&window) || qobject_cast<const QFileDialog*>(&window))
        shown.kind = Kind::Box;
    else if (type == Qt::Tool && frameless)
        shown.kind = Kind::Popup;
    else if (qobject_cast<const QDialog*>(&window))
        shown.kind = Kind::Dialog;
    else
        shown.kind = Kind::Window;
    shown.main = &window == Main();
    shown.fillsScreen = (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
    shown.placedBefore = window.property(kKeptInSight).toInt() != 0;
    shown.placedAsBox = window.property(kPlacedAsBox).toBool();
    shown.moved = window.testAttribute(Qt::WA_Moved);
    shown.asksForPlace = window.property(kPlaceWhenShown).toBool();
    const QWidget* owner = OwnerOf(window);
    shown.owned = owner != nullptr;
    shown.ownerAbove = owner && owner != Main() && owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    shown.modal = window.isModal();
    return shown;
}

void PlaceShown(QWidget& window, const ShowDecision& decision)
{
    using Where = ShowDecision::Where;
    if (!decision.aboveWithOwner && window.property(kAboveWithOwner).toBool()) {
        window.setProperty(kAboveWithOwner, false);
        SetAbove(window, false);
    }
    window.setProperty(kWithOwner, decision.withOwner && decision.where != Where::Leave);
    if (decision.withOwner && decision.where != Where::Leave) {
        PlaceWithOwner(window, WantedWithOwner(window, decision));
        if (!window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            window.setProperty(kAboveWithOwner, true);
            SetAbove(window, true);
        }
        return;
    }
    // A window placed before to wait for an answer keeps standing so.
    const Standing standing = window.property(kKeptInSight).toInt() == int(Standing::WithMainWindow) + 1
                                  ? Standing::WithMainWindow
                                  : decision.standing;
    switch (decision.where) {
    case Where::Leave: break;
    case Where::Box: PlaceBox(window); break;
    case Where::OverOwner: PlaceOver(window, OwnerOf(window), standing); break;
    case Where::Centred: PlaceCentred(window, standing); break;
    case Where::WhereItIs: PlaceWhereItIs(window, standing); break;
    }
    if (decision.aboveWithOwner && !window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        window.setProperty(kAboveWithOwner, true);
        SetAbove(window, true);
    }
}

void PlaceWhenShown(QWidget& window) { window.setProperty(kPlaceWhenShown, true); }

void SetOwner(QWidget& window, QWidget* owner)
{
    window.setProperty(kOwner, QVariant::fromValue(static_cast<void*>(static_cast<QObject*>(owner))));
}

namespace {

// Whether a pointer button is held down: a move or resize of a window then
// is the user dragging its frame, which the window manager, not the
// program, sees.
bool PointerButtonHeld()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection))
        return QGuiApplication::mouseButtons() != Qt::NoButton;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    if (!reply)
        return false;
    constexpr uint16_t kButtons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3;
    const bool held = (reply->mask & kButtons) != 0;
    std::free(reply);
    return held;
}

// Places again, once the window manager has framed it, a window placed
// before then: the estimate of its frame may differ from the frame it got,
// which may then reach off the work area or under a window on top. The
// window manager frames, exposes and moves the window in steps of its own,
// as late as a busy machine lets it, and may change the frame around the
// window where it stands (a resize handle added once the window's size hints
// come): the window is looked at after every move, resize and exposure and
// every change of its frame extents, however late, not for a while or a
// number of times. Once its placement holds with the real frame, a move to
// another place is the user's (a window manager may tell the window of a
// drag only when it ends): the watch then ends, as it does when a move or resize
// comes while a pointer button is held over the frame, when the user
// maximises the window, when it is hidden, and when the window manager keeps
// it off the place asked for twice over or the program has asked again
// eight times (asking more would only fight the window manager).
class FramedWatch : public QObject, public QAbstractNativeEventFilter {
public:
    FramedWatch(QWindow& handle, QWidget& window) : QObject(&handle), m_window(&window)
    {
        setObjectName(QStringLiteral("ovikFramedWatch"));
        handle.installEventFilter(this);
        connect(&handle, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
            if (state == Qt::WindowMaximized || state == Qt::WindowFullScreen)
                Stop();
        });
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr) {
            constexpr char kExtents[] = "_NET_FRAME_EXTENTS";
            xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 1, sizeof kExtents - 1, kExtents), nullptr);
            if (atom) {
                m_extentsAtom = atom->atom;
                std::free(atom);
            }
            if (m_extentsAtom != XCB_ATOM_NONE)
                qApp->installNativeEventFilter(this);
        }
    }
    ~FramedWatch() override
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
        const auto* handle = static_cast<const QWindow*>(parent());
        if (notify->atom == m_extentsAtom && handle && notify->window == handle->winId())
            // The frame changed around the window: looked at once Qt has
            // read the new extents.
            Look();
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Hide) {
            Stop();
            return false;
        }
        if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Expose)
            return false;
        auto* handle = static_cast<QWindow*>(watched);
        if (handle->frameMargins().isNull() || !m_window)
            return false;
        if (type != QEvent::Expose && PointerButtonHeld() &&
            FrameOf(*m_window).adjusted(-kGrip, -kGrip, kGrip, kGrip).contains(QCursor::pos())) {
            // The user drags or resizes the frame: the window stays where
            // the user puts it.
            Stop();
            return false;
        }
        if (type == QEvent::Move && m_held && FrameOf(*m_window).topLeft() != m_heldFrame.topLeft() &&
            FrameOf(*m_window).topLeft() != m_leftFrom) {
            // Moved after its placement held: by the user.
            Stop();
            return false;
        }
        Look();
        return false;
    }

private:
    // Looks at the window once the event is done, when it stands where the
    // frame put it.
    void Look()
    {
        if (m_lookPending)
            return;
        m_lookPending = true;
        QTimer::singleShot(0, this, [this] {
            m_lookPending = false;
            if (!m_window) {
                Stop();
                return;
            }
            const QWindow* handle = m_window->windowHandle();
            if (!handle || handle->frameMargins().isNull())
                return;
            const QRect before = FrameOf(*m_window);
            const std::optional<QRect> asked = CheckFramed(*m_window);
            if (!asked) {
                m_repeats = 0;
                m_held = handle->isExposed();
                m_heldFrame = FrameOf(*m_window);
                return;
            }
            m_held = false;
            // A move back to where the window stood before this request is
            // the window manager's late answer to an earlier one, not the
            // user's.
            m_leftFrom = before.topLeft();
            m_repeats = *asked == m_lastAsked ? m_repeats + 1 : 0;
            if (m_repeats > 0) {
                // The window manager put the frame off the place asked for
                // by an offset of its own (a border counted twice, its
                // reading of the window's gravity): asked again less it.
                const QPoint off = before.topLeft() - asked->topLeft();
                if (off.manhattanLength() <= kOffsetAllowed)
                    MoveFrameTo(*m_window, asked->topLeft() - off);
            }
            m_lastAsked = *asked;
            if (m_repeats >= kRepeatsAllowed || ++m_placements >= kPlacementsAllowed)
                Stop();
        });
    }

    // Looks at the framed window and places it again where its frame does
    // not hold; returns the frame asked for then, nothing when it holds.
    static std::optional<QRect> CheckFramed(QWidget& window)
    {
        if (window.property(kWithOwner).toBool()) {
            // Over its owner: only kept inside the work area.
            const QRect frame = FrameOf(window);
            if (!window.isVisible() || AvailableAreaAt(window, frame.center()).contains(frame))
                return std::nullopt;
            return PlaceWithOwner(window, frame);
        }
        const int standing = window.property(kKeptInSight).toInt();
        if (standing == 0 || !window.isVisible() || window.isMinimized())
            return std::nullopt;
        const QRect frame = FrameOf(window);
        const QRect area = AvailableAreaAt(window, frame.center());
        const bool onTop = window.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        if (window.property(kPlacedAsBox).toBool()) {
            // A box the rule sets above the windows on top holds over them.
            const bool covered = RuleFor(window, area).CoveredFromAbove(ToBox(frame));
            if (area.contains(frame) && (!covered || (onTop && DecideBox(window).above)))
                return std::nullopt;
            return PlaceBox(window);
        }
        const bool overMain = !MainFrame(window).empty() && frame.intersects(FrameOf(*Main())) && !onTop;
        if (area.contains(frame) && !overMain && !RuleFor(window, area).CoveredFromAbove(ToBox(frame)))
            return std::nullopt;
        return PlaceWindow(window, frame, Standing(standing - 1));
    }

    void Stop()
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
        if (QObject* handle = parent())
            handle->removeEventFilter(this);
        deleteLater();
    }

    // How far outside the frame a pointer still holds its edge.
    static constexpr int kGrip = 8;
    // The same place asked for again after the window manager kept the
    // window elsewhere: once more (its first answer may have crossed the
    // request), then no more.
    static constexpr int kRepeatsAllowed = 2;
    // Placements again at most, whatever the window manager answers: each
    // is the program's own request, so a window manager that keeps moving
    // the window elsewhere is not chased without end.
    static constexpr int kPlacementsAllowed = 8;
    // How far off the place asked for a window manager's own offset puts a
    // frame: a few pixels of border; further is the window manager keeping
    // the window elsewhere.
    static constexpr int kOffsetAllowed = 8;
    QPointer<QWidget> m_window;
    xcb_atom_t m_extentsAtom = XCB_ATOM_NONE;
    // A look is waiting for the event loop.
    bool m_lookPending = false;
    // The placement held with the real frame, the window exposed, at this
    // frame.
    bool m_held = false;
    QRect m_heldFrame;
    QRect m_lastAsked;
    QPoint m_leftFrom{INT_MIN, INT_MIN};
    int m_repeats = 0;
    int m_placements = 0;
};

void WatchUntilFramed(QWidget& window)
{
    QWindow* handle = window.windowHandle();
    if (AwaitsFrame(window) && !handle->findChild<FramedWatch*>(QStringLiteral("ovikFramedWatch"),
                                                                Qt::FindDirectChildrenOnly))
        new FramedWatch(*handle, window);
}

} // namespace

bool PlaceOnShowFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        // A click on the main window: the user turns to it.
        if (const QWidget* main = Main(); main && static_cast<QWidget*>(watched)->window() == main)
            MainWindowTurnedTo();
        return false;
    }
    if (event->type() != QEvent::Show || watched == m_showing || !watched->isWidgetType())
        return false;
    auto* shown = static_cast<QWidget*>(watched);
    // Only windows the window manager frames are placed: the tray icon
    // stands in the tray's slot, menus and tool tips where they are asked.
    if (!controls::FramedByWindowManager(*shown))
        return false;
    // Read before the window's own show handling, which forgets whether it
    // was given a place of its own.
    const ShowDecision decision = DecideOnShow(DescribeShown(*shown));
    if (decision.where == ShowDecision::Where::Leave) {
        PlaceShown(*shown, decision);
        return false;
    }
    BeforeSizing(*shown);
    // The window's own show handling sizes it (a dialog centres itself on
    // its parent or the screen); run here, it is followed by the placement,
    // which needs that size, before the window system maps the window.
    m_showing = shown;
    static_cast<QObject*>(shown)->event(event);
    m_showing = nullptr;
    PlaceShown(*shown, decision);
    WatchUntilFramed(*shown);
    return true;
}

} // namespace windowplace
