// The main window's handler of application events: every event becomes
// window message 2028 posted to the window (wParam the sub id, lParam the
// value), so events raised on worker threads reach the window on its own
// thread. The group id plays no part.
#pragma once

#include "event/app_event.h"
#include "platform/winmsg.h"

#include <array>
#include <functional>

constexpr uint32_t WM_APP_EVENT = 2028; // 0x7EC

// Constructed on the UI thread; Dispatch may be called from any thread.
class CLoginEvent {
public:
    // `closeHistory` closes the application's history store; it runs for sub
    // id 2010 before the message is posted (none: nothing to close).
    explicit CLoginEvent(platform::WindowHandle window, std::function<void()> closeHistory = {});

    // Slot subId - 2000 with (subId, value); 1 when the slot is empty or the
    // sub id lies outside 2000..2099.
    int Dispatch(uint32_t subId, int32_t value);

    // The handler to register with CAppEvent for a group.
    AppEventHandler Handler();

private:
    int PostToWindow(uint32_t subId, int32_t value);
    int CloseHistoryAndPost(uint32_t subId, int32_t value);

    platform::WindowHandle m_window;
    std::function<void()> m_closeHistory;
    std::array<AppEventHandler, 100> m_slots;
};
