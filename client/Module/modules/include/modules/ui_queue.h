// Queued calls onto the thread that made the queue: reply handlers, which
// run on the session's parse thread, hand their parsed results over to the
// UI thread through one of these, so the modules' state is only ever
// touched on the UI thread and needs no lock.
#pragma once

#include "platform/winmsg.h"

#include <functional>

// Make, destroy and Attach on the UI thread; Post from any thread.
class UiQueue : private platform::CWindowBase {
public:
    UiQueue() = default;
    ~UiQueue() override;

    // Binds the queue to the calling thread (which runs a Qt event loop).
    void Attach();
    // Queues a call; false (the call dropped unrun) when the queue is gone
    // or was never attached. Calls still queued when the queue is destroyed
    // are dropped unrun.
    bool Post(std::function<void()> call) const;

private:
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
};
