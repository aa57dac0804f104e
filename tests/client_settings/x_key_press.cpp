// Presses and releases a key on an X display through the XTest extension.
#ifdef OVIK_HAVE_XTEST
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>

bool PressKeyOn(const std::string& display)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    KeyCode key = XKeysymToKeycode(x, XK_a);
    bool ok = XTestFakeKeyEvent(x, key, True, 0) && XTestFakeKeyEvent(x, key, False, 0);
    XSync(x, False);
    XCloseDisplay(x);
    return ok;
}
#endif
