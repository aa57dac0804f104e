/*
 * Runs functions on the thread that handles this window's messages, by posting each one as a
 * message and calling it from WindowProc; without a window Post refuses with false.
 */
#include "modules/ui_queue.h"

#include <memory>

namespace {
constexpr uint32_t kRunCall = platform::WM_USER + 1;
}

UiQueue::~UiQueue()
{
    DestroyWindowHandle();
}

void UiQueue::Attach()
{
    CreateWindowHandle();
}

bool UiQueue::Post(std::function<void()> call) const
{
    const platform::WindowHandle window = GetSafeHwnd();
    if (!window)
        return false;
    return platform::PostRecord(window, kRunCall, 0, std::make_unique<std::function<void()>>(std::move(call)));
}

intptr_t UiQueue::WindowProc(uint32_t message, uintptr_t, intptr_t lParam)
{
    if (message != kRunCall || !lParam)
        return 0;
    // Takes back ownership, so the function is freed even if it throws.
    std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(lParam));
    if (*call)
        (*call)();
    return 0;
}
