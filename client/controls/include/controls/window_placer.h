// Puts the windows the program opens where the user sees them: inside the
// available area of their screen and clear of the main window (the rule of
// common/window_place.h), or above the main window when no such place
// exists. The main window registers itself. UI thread.
#pragma once

#include <QRect>

class QWidget;

namespace windowplace {

// The main window placed windows keep clear of; null forgets it. Kept as a
// guarded pointer, so a destroyed main window is never used.
void SetMainWindow(QWidget* window);
QWidget* MainWindow();

// The available area of the screen that holds `point` (the window's own
// screen, or the primary one, when no screen does); empty without screens.
QRect AvailableAreaAt(const QWidget& window, const QPoint& point);

// The frame the window manager adds around the top-level window: the real
// one once the window is framed, else an estimate (none for a frameless
// window).
QMargins FrameAllowance(const QWidget& window);

// Moves the top-level window so that its frame, wanted at `wantedFrame`
// (screen coordinates), lies where the rule puts it; resizes it when the
// frame is larger than the available area. Returns the frame rectangle.
QRect PlaceWindow(QWidget& window, const QRect& wantedFrame);
// The window's frame centred on the available area of its screen, then
// placed as above.
QRect PlaceCentred(QWidget& window);
// The window's frame centred over the owner's frame (on the screen without
// an owner), then placed as above.
QRect PlaceOver(QWidget& window, const QWidget* owner);
// The window's frame beside the owner's, on the nearest side where it fits
// the owner's screen, so the owner's contents stay in sight; centred over
// the owner when no side has room (on the screen without an owner). Then
// placed as above.
QRect PlaceBeside(QWidget& window, const QWidget* owner);
// The window placed from where it stands now.
QRect PlaceWhereItIs(QWidget& window);

// A box (a message box, a question, a notice): centred over its owner (the
// window of its parent, else the main window), inside the available area
// and clear of the main window, and above other windows when the rule of
// common/window_place.h says so (PlaceBox). A box without a parent is
// owned by the shown main window for the window manager, which then keeps
// it above the main window. Works on a box not yet mapped (from its show
// event) as on a shown one, without hiding it. Returns the frame rectangle.
QRect PlaceBox(QWidget& box);

// A window that reports what just happened and is read at once (a send's
// result): above other windows while the main window stays on top, as a
// box is, so that no window on top hides it. Placed by the caller.
void StandAboveWithMainWindow(QWidget& window);

} // namespace windowplace
