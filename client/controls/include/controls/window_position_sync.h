// Keeps what Qt holds of a top-level window's place in step with the X
// server. A window moved while hidden and shown again under a reparenting
// window manager stands at the place asked for, but Qt takes the place of
// the window inside its new frame (0,0) from the reparenting and keeps it:
// whatever is mapped through the window (the places the accessibility layer
// reports for its controls, mapToGlobal, popups placed from it) is then off
// by the window's place. UI thread.
#pragma once

#include <Qt>

class QWidget;
class QWindow;

namespace controls {

// Watches every top-level window of the application the window manager
// frames (FramedByWindowManager) from now on: after it is shown or moved, the place Qt holds is compared with the X server's
// and, where Qt holds the place the window has inside its frame (taken from
// the reparenting) while the server has it elsewhere, Qt is told the X
// server's. Any other difference is a move under way and is left to end.
// Nothing is done on other platforms than xcb.
void InstallWindowPositionSync();
bool WindowPositionSyncInstalled();

// Whether the window is one the window manager takes in, frames and places:
// a window, dialog or tool window of the program's own standing on the
// desktop. Only such windows are kept in step with the X server and placed
// by the placer. Left alone are windows that bypass the window manager (the
// tray icon, which the tray reparents into a slot of its own panel and
// places there), popups, menus and tool tips, which stand where the program
// or the window system puts them, and windows embedded in another window
// (a native child, a foreign window). Also for a widget not yet shown.
bool FramedByWindowManager(Qt::WindowFlags flags);
bool FramedByWindowManager(const QWindow& window);
bool FramedByWindowManager(const QWidget& window);

// The place of the window's top-left corner on the X server's screen; false
// when it cannot be had (not on xcb, no native window).
bool ServerPosition(const QWindow& window, int& x, int& y);

// Whether the window manager puts the window's frame, not its client area,
// where the window is asked to go: its size hints give a gravity other than
// static, as Qt gives a window that had a place before its native window
// was made. Qt turns a request for the client area into one for the frame
// only with margins it knows, which a window not framed yet has not. False
// off xcb.
bool FramePutWhereAsked(const QWindow& window);

} // namespace controls
