// The plain rules of the main window's search box, contact card, key
// filter, toasts and edge docking: geometry and timing without a screen,
// used by the window and tested on their own.
#pragma once

#include "common/window_place.h"
#include "platform/sync.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mainwnd {

using Rect = windowplace::Box;

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// ---- search box ----

constexpr uintptr_t kSearchTimer = 14;
constexpr uint32_t kSearchDelayMs = 400;

// When the friend search runs: each change of the text restarts the wait;
// the first tick after the wait runs the search once for a text that
// differs from the one searched last.
class FriendSearchTiming {
public:
    explicit FriendSearchTiming(const platform::Clock& clock) : m_clock(&clock) {}
    void SetClock(const platform::Clock& clock) { m_clock = &clock; }
    void OnTextChanged();
    // The text to search now, or none (not due yet, empty, already searched).
    std::optional<std::wstring> Tick(const std::wstring& boxText);
    // The text to search at once, the wait cut short (Enter pressed before
    // the wait ended): none when no wait runs or as Tick.
    std::optional<std::wstring> Flush(const std::wstring& boxText);
    // Whether the wait still runs (the window timer is then needed).
    bool Pending() const { return m_due.has_value(); }
    // The search ended: the next text is searched even when it is the last one.
    void End();
    const std::wstring& LastText() const { return m_last; }

private:
    const platform::Clock* m_clock;
    std::optional<int64_t> m_due;
    std::wstring m_last;
};

// ---- key filter ----

enum class KeyName { Enter, Escape, Down, Other };
enum class KeyPlace { SearchBox, UnlockEdit, SignatureEdit, Other };

struct KeyContext {
    KeyName key = KeyName::Other;
    KeyPlace place = KeyPlace::Other;
    bool locked = false;
    bool lockHotKey = false;        // the lock hot key with Alt held
    int page = 0;
    bool boxHasText = false;
    bool friendViewVisible = false; // results or friend list
    bool friendResultsVisible = false;
    bool orgViewVisible = false;    // tree visible or org results showing
    bool orgResultsShowing = false;
};

enum class KeyAction {
    None,
    OpenLockPassword,   // as a click on the lock view's "StaLock"
    ConfirmUnlock,      // as a click on "BtnCipherTure"
    OpenOnlyResult,
    StartOrgSearch,
    CommitSignature,
    FocusOrgResults,
    FocusFriendResults,
};

struct KeyDecision {
    // The hot key's action runs before the key's own one.
    bool hotKeyOpensLock = false;
    KeyAction action = KeyAction::None;
    bool consumed = false;
};

KeyDecision DecideKey(const KeyContext& context);

// ---- toasts ----

constexpr int kToastWidth = 201;
constexpr int kToastHeight = 116;
constexpr int kToastPitch = 116;
constexpr int kToastStep = 4;
constexpr int kToastHoldTicks = 150;
constexpr int kToastSlots = 6;
constexpr uintptr_t kToastTimer = 2;
constexpr uint32_t kToastTickMs = 20;

// A toast's rise, hold and fall, one timer tick at a time.
struct ToastTimeline {
    int height = 0;
    int hold = 0;
    // One tick; false when the toast has sunk (it is then finished).
    bool Tick();
};

// The toast's rectangle for its slot and height: its bottom 5 pixels below
// the slot's base line.
Rect ToastRect(int slot, int height, int workRight, int workBottom);

// The six screen slots shared by all toasts (UI thread only).
class ToastSlots {
public:
    // The lowest free slot, taken; -1 when all are taken.
    int Take();
    // Frees a taken slot; false for a slot that is not taken (freed twice).
    bool Free(int slot);
    bool Taken(int slot) const { return slot >= 0 && slot < kToastSlots && m_taken[size_t(slot)]; }
    int Count() const;

private:
    std::array<bool, kToastSlots> m_taken{};
};

// ---- edge docking ----

enum DockState { kUndocked = 0, kDockTop = 1, kDockRight = 2, kDockLeft = 3 };

// What the drag of the window does to the proposed rectangle.
struct DockDrag {
    int state = kUndocked;
    Point lastPointer;      // the pointer at the previous move while docked
    int savedWidth = 0, savedHeight = 0;
    int dockBottom = 0;     // the dock span's bottom (left and right docks)
    // Changes `rect` (the proposed rectangle) and the state; true when the
    // window must be moved at once to `rect`'s top-left (an undock).
    bool OnMoving(Rect& rect, Point pointer, int screenWidth);
};

// The positions of a slide of a docked window, one per step (20 steps),
// the last one final. Left and right slides out end with a 5-pixel strip.
constexpr int kSlideSteps = 20;
constexpr uint32_t kSlideStepMs = 5;
std::vector<Point> SlidePositions(int state, bool hide, const Rect& window, int screenWidth);

// Whether a docked window reaches outside the screen (it then slides in).
bool OutsideWorkArea(const Rect& window, int screenWidth, int workAreaHeight);

// A resized window docked at the right or left edge stands from y = 1 down
// to the dock span's bottom, keeping its left and width; other states keep
// what the resize gave.
std::optional<Rect> SideDockLayout(int state, const Rect& window, int dockBottom);

// The busy indicator's strip over the organisation tree: the tree's top 30
// pixels (less when the tree is lower).
constexpr int kBusyStripHeight = 30;
Rect BusyStrip(const Rect& tree);

} // namespace mainwnd
