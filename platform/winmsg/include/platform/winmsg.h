// Window messages on the Qt event loop: the cross-window traffic of the
// desktop client keeps its message numbers and meanings.
//
// A window is any object deriving from CWindowBase. CreateWindowHandle binds
// it to a hidden QObject on the calling thread, which must run a Qt event
// loop (the main thread, or a QThread running exec()); from then on the
// window has a handle that any thread may hold and check (IsWindow) long
// after the window is gone. Handles are never reused.
//
// Posting (PostMessage) queues the message to the window's thread and
// returns at once. Sending (SendMessage) calls the window procedure directly
// on the window's own thread; from another thread it waits for the window's
// thread to run it. While it waits, the sending thread itself runs messages
// sent to its own windows, so two threads sending to each other do not
// deadlock; when the target window or its thread goes away meanwhile, the
// send returns 0. Never hold a lock across a send to another thread.
//
// Ownership: a record passed by pointer in lParam of a posted message belongs
// to the receiver once the message is delivered. Pass a RecordDeleter with
// it: when the message cannot be delivered (the window is gone when posting,
// or is destroyed while the message is still queued) the layer calls the
// deleter with lParam, so nothing leaks. After PostMessage the caller never
// touches the record again, whatever the result. A record passed by send
// stays the sender's; the receiver must not keep it.
//
// Pacing: Qt hands a thread every event posted before a batch in one turn
// of its event loop, so a run of posted messages with slow handlers would
// keep timers, painting and input waiting for all of them. Once the posted
// messages a thread handled in one turn have taken more than
// kPostedTurnBudgetMs, every further posted message waits for the next
// turn; those put off keep the order they were posted in, across all
// windows of the thread, and a window destroyed meanwhile gets none of
// them (their records go to their deleters). Each turn handles at least
// one. Sent messages are not paced.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

class Clock;

using WindowHandle = std::uintptr_t;   // 0: no window

constexpr uint32_t WM_TIMER = 0x0113;   // wParam: the timer id
constexpr uint32_t WM_USER = 0x0400;

// Frees an undelivered record; given the message's lParam.
using RecordDeleter = void (*)(intptr_t lParam);

struct WindowRecord;

// Base of every window. Create, destroy and SetTimer/KillTimer on the window's
// own thread; the handle may be used from any thread.
class CWindowBase {
public:
    CWindowBase();
    virtual ~CWindowBase();   // destroys the window when it still exists
    CWindowBase(const CWindowBase&) = delete;
    CWindowBase& operator=(const CWindowBase&) = delete;

    // Makes this object a window of the calling thread; its handle, or the
    // existing one when it is a window already.
    WindowHandle CreateWindowHandle();
    // Ends the window: its timers stop, queued posted records are freed
    // through their deleters, waiting senders get 0. Safe inside WindowProc.
    // From the moment the waiting senders are released the layer no longer
    // touches this object, so a released sender may destroy it once the
    // window procedure does not touch it either.
    void DestroyWindowHandle();
    WindowHandle GetSafeHwnd() const { return m_handle.load(); }

    // Handles one message; the result goes back to a sender.
    virtual intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

private:
    std::atomic<WindowHandle> m_handle{0};
    std::shared_ptr<WindowRecord> m_record;   // set and taken under the window table's lock
};

// Thread-safe unless noted.
bool IsWindow(WindowHandle window);

// Queues a message to the window's thread. False when the window is gone
// (the deleter, if any, has then been called with lParam).
bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                 RecordDeleter deleter = nullptr);

// Posts an owned record: the receiver takes it back with
// std::unique_ptr<T>(reinterpret_cast<T*>(lParam)).
template <typename T>
bool PostRecord(WindowHandle window, uint32_t message, uintptr_t wParam, std::unique_ptr<T> record)
{
    return PostMessage(window, message, wParam, reinterpret_cast<intptr_t>(record.release()),
                       [](intptr_t p) { delete reinterpret_cast<T*>(p); });
}

// The window procedure's result, or 0 when the window is gone or goes away
// before its thread could run the message.
intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Window's thread only. Starts (or restarts) timer `id` of the window, which
// then receives WM_TIMER with wParam = id every `elapseMs` milliseconds.
// Returns `id`, or 0 when refused (id 0, no such window, another thread).
uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t elapseMs);
// Window's thread only. False when there was no such timer.
bool KillTimer(WindowHandle window, uintptr_t id);

// Window's thread only. Destroys the window behind a handle.
bool DestroyWindow(WindowHandle window);

// What the posted messages of one thread may take of a turn of its event
// loop before the rest wait for the next turn.
constexpr int64_t kPostedTurnBudgetMs = 50;

// The clock the pacing reads; nullptr restores the system clock. For tests:
// set it while no window thread is handling posted messages; the clock must
// outlive its use.
void SetPostedMessageClock(const Clock* clock);

// A message number for a name, the same for the same name (letters compared
// without case) for the life of the process, in 0xC000..0xFFFF. 0 when the
// name is empty or every number is taken.
uint32_t RegisterWindowMessage(std::wstring_view name);
uint32_t RegisterWindowMessage(std::string_view name);   // UTF-8

} // namespace platform
