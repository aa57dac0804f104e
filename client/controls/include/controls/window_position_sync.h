// Keeps what Qt holds of a top-level window's place in step with the X
// server. A window moved while hidden and shown again under a reparenting
// window manager stands at the place asked for, but Qt takes the place of
// the window inside its new frame (0,0) from the reparenting and keeps it:
// whatever is mapped through the window (the places the accessibility layer
// reports for its controls, mapToGlobal, popups placed from it) is then off
// by the window's place. UI thread.
#pragma once

class QWindow;

namespace controls {

// Watches every top-level window of the application from now on: after it
// is shown or moved, the place Qt holds is compared with the X server's
// and, where they differ and no move of the program's is under way, Qt is
// told the X server's. Nothing is done on other platforms than xcb.
void InstallWindowPositionSync();
bool WindowPositionSyncInstalled();

// The place of the window's top-left corner on the X server's screen; false
// when it cannot be had (not on xcb, no native window).
bool ServerPosition(const QWindow& window, int& x, int& y);

} // namespace controls
