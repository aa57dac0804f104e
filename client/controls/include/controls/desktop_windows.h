// The windows of the whole desktop that stay on top, as the window manager
// reports them (X11, the extended window manager hints): other users'
// clients and other programs as well as this one. UI thread.
#pragma once

#include <QRect>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace windowplace {

struct DesktopWindow {
    uint32_t id = 0;   // the native window
    QRect frame;       // with the window manager's frame, screen pixels
};

// The shown windows that stay on top on the current desktop, bottom to top;
// empty where the window system does not tell (no X11, no such window
// manager).
std::vector<DesktopWindow> WindowsOnTopOfDesktop();
// The same, asked of the X server on the connection (the application's own
// above). Any client of that server may have set what is read, so every
// value is taken as no larger than the server's coordinates allow.
std::vector<DesktopWindow> WindowsOnTopOfDesktop(xcb_connection_t* connection);

} // namespace windowplace
