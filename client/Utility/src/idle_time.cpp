/*
 * Asks the X screen saver extension for the user's idle time in milliseconds, answering -1 when it
 * cannot be known; the display connection is opened on first success, kept for later calls and
 * guarded by a mutex.
 */
#include "utility/idle_time.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_mutex;
Display* g_display = nullptr;

} // namespace

int32_t GetIdleMilliseconds()
{
    std::lock_guard lock(g_mutex);
    if (!g_display) {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name)
            return -1;
        g_display = XOpenDisplay(name);
        if (!g_display)
            return -1;
    }
    int eventBase = 0, errorBase = 0;
    if (!XScreenSaverQueryExtension(g_display, &eventBase, &errorBase))
        return -1;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return -1;
    int32_t idle = -1;
    // The count is an unsigned long, so it is capped before narrowing.
    if (XScreenSaverQueryInfo(g_display, DefaultRootWindow(g_display), info))
        idle = static_cast<int32_t>(std::min<unsigned long>(info->idle, INT32_MAX));
    XFree(info);
    return idle;
}
