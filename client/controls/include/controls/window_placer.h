// Puts the windows the program opens where the user sees them, by the rule
// of common/window_place.h (SightRule): inside the available area of their
// screen, clear of the main window and of every window on the desktop that
// stays on top (this program's or another's), or above those windows when
// no such place exists. The main window registers itself; when it is shown
// again (from the tray), the windows placed meanwhile are placed again if
// it covers them. UI thread.
#pragma once

#include "common/window_place.h"
#include "common/window_show.h"

#include <QObject>
#include <QRect>

#include <vector>

class QWidget;

namespace windowplace {

// The main window placed windows keep clear of; null forgets it. Kept as a
// guarded pointer, so a destroyed main window is never used.
void SetMainWindow(QWidget* window);
QWidget* MainWindow();
// The user turns to the main window (clicks it): a window set above it only
// for want of room goes back among the others, so that it no longer hides
// the main window's controls. Only the user's own turn counts: the main
// window also gets the focus back when another window closes, while the
// window just opened must still be seen.
void MainWindowTurnedTo();

// Whether the top-level window stays above others, told to the window
// system as well, without hiding the window: setting the widget's flag hides
// it and shows it again, which loses a place the window system has not yet
// told Qt and ends the loop of a box being run by exec().
void SetAbove(QWidget& window, bool above);

// The available area of the screen that holds `point` (the window's own
// screen, or the primary one, when no screen does); empty without screens.
QRect AvailableAreaAt(const QWidget& window, const QPoint& point);

// The frame the window manager adds around the top-level window: the real
// one once the window is framed, else an estimate (none for a frameless
// window).
QMargins FrameAllowance(const QWidget& window);

// The frames of the shown windows that stay on top, other than `placed`,
// the windows it belongs to and the main window: this program's own and,
// where the window manager tells (X11), every other program's.
std::vector<QRect> WindowsOnTop(const QWidget& placed);

// Moves the top-level window so that its frame, wanted at `wantedFrame`
// (screen coordinates), lies where the rule puts it; resizes it when the
// frame is larger than the available area; sets it above the windows on top
// when the rule says so. Returns the frame rectangle.
QRect PlaceWindow(QWidget& window, const QRect& wantedFrame, Standing standing = Standing::WhenCovered);
// The window's frame centred on the available area of its screen, then
// placed as above.
QRect PlaceCentred(QWidget& window, Standing standing = Standing::WhenCovered);
// The window's frame centred over the owner's frame (on the screen without
// an owner), then placed as above.
QRect PlaceOver(QWidget& window, const QWidget* owner, Standing standing = Standing::WhenCovered);
// The window's frame beside the owner's, on the nearest side where it fits
// the owner's screen, so the owner's contents stay in sight; centred over
// the owner when no side has room (on the screen without an owner). Then
// placed as above.
QRect PlaceBeside(QWidget& window, const QWidget* owner, Standing standing = Standing::WhenCovered);
// A window that drops down from a control of the main window (a chooser):
// where it is wanted, over the main window where it belongs, inside the
// available area and clear of the other windows on top, or above them.
// Keeps its size.
QRect PlaceDropDown(QWidget& window, const QRect& wantedFrame);
// The window, wanted at `wantedFrame`, placed as the next window of its
// kind opened one after the other (windowplace::Cascade): a step right of
// and below the window of the same `kind` placed so last that is still
// shown, or at the top of a new diagonal beside it, else where wanted. Whether a window is new or handed on from one
// peer to the next makes no difference. Returns the frame rectangle.
QRect PlaceCascaded(QWidget& window, const QRect& wantedFrame, int kind, int step,
                    Standing standing = Standing::WhenCovered);
// Moves the top-level window's frame to a place its owner decided by a rule
// of its own (a card beside a row), and sets it above the windows that stay
// on top or lets it go back among the others. Returns the frame rectangle.
QRect PlaceDecided(QWidget& window, const QRect& frame, bool above);
// The window placed from where it stands now.
QRect PlaceWhereItIs(QWidget& window, Standing standing = Standing::WhenCovered);

// A box (a message box, a question, a notice): centred over its owner (the
// window of its parent, else the main window), inside the available area
// and clear of the main window, and above other windows when the rule of
// common/window_place.h says so (PlaceBox). A box without a parent is
// owned by the shown main window for the window manager, which then keeps
// it above the main window. Works on a box not yet mapped (from its show
// event) as on a shown one, without hiding it. Returns the frame rectangle.
QRect PlaceBox(QWidget& box);

// What DecideOnShow needs to know of a top-level window being shown, read
// from its show event before its own show handling runs.
ShownWindow DescribeShown(const QWidget& window);
// Carries out the decision for a window being shown (after its own show
// handling, which gives it its size, and before it is mapped): places it,
// and sets it above with its owner or lets it go back among the others.
void PlaceShown(QWidget& window, const ShowDecision& decision);
// A window of the program that is not a dialog, to be placed by the rule
// whenever it is shown.
void PlaceWhenShown(QWidget& window);
// The window a parentless window belongs to while it shows (a picker shared
// by several windows); null forgets it.
void SetOwner(QWidget& window, QWidget* owner);

// Installed on the application: places every top-level window being shown
// as DecideOnShow says, whoever shows it (the program's windows, the boxes
// and dialogs Qt's calls open), and tells a click on the main window
// (MainWindowTurnedTo). A window that is placed first runs its own
// show handling, which gives it its size, inside the filter; the placement
// follows before the window system maps it. UI thread.
class PlaceOnShowFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Runs on a window about to be sized and placed.
    virtual void BeforeSizing(QWidget& /*window*/) {}

private:
    // The window whose own show handling runs inside the filter.
    QObject* m_showing = nullptr;
};

} // namespace windowplace
