// Key presses on an X display through the XTest extension, kept apart from
// the tests because the X headers define names that clash with Qt's.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string>
#include <vector>

// Presses the keys in order and releases them in reverse; false when the
// display cannot be opened or a key has no key code.
bool PressKeysOn(const std::string& display, const std::vector<unsigned long>& keysyms)
{
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return false;
    std::vector<KeyCode> codes;
    for (unsigned long sym : keysyms) {
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        if (code == 0) {
            XCloseDisplay(dpy);
            return false;
        }
        codes.push_back(code);
    }
    for (KeyCode code : codes)
        XTestFakeKeyEvent(dpy, code, True, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(dpy, *it, False, 0);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}
