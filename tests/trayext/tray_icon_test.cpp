/*
 * Tests CTrayIcon against a backend that writes what is shown into a TrayRecord. Time comes from a
 * manual clock, and in most tests the flicker is stepped by calling Tick, so the phases are exact.
 * The last tests start the real flicker thread and wait for it. Throughout, the wanted state, such
 * as icon, tooltip and flicker, is kept apart from what is on screen, so it survives a tray that
 * is absent or restarted.
 */
#include "fakes.h"
#include "tray_icon.h"

#include "testsupport/waits.h"

#include <chrono>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

using namespace trayexttest;

namespace {

// Distinct values, so the record tells which icon is up. In the record 0 is an empty flicker phase
// and -1 means that there is no icon in the tray; add 1 is an add with N, add 3 one with A.
constexpr IconHandle N = 1, F = 2, A = 3, B = 4;

struct Tray {
    explicit Tray(bool flick = false, IconHandle flicker = F, bool added = true, bool window = true,
                  const std::wstring& tip = L"tip")
    {
        // Must be set before the icon is made, because the constructor already tries to add it to
        // the tray.
        record.addResult = added;
        tray = std::make_unique<CTrayIcon>(window ? std::make_unique<FakeBackend>(record) : nullptr, N, flicker,
                                           flick, tip, clock, false);
    }
    // Steps the flicker by one half-second phase.
    IconHandle phase()
    {
        // The clock moves first, since Tick compares it with the time of the last toggle.
        clock.advance(CTrayIcon::kToggleMs);
        tray->Tick();
        return shown();
    }
    IconHandle shown()
    {
        // The backend may write the record from the flicker thread, so reads take its mutex.
        std::lock_guard lock(record.mutex);
        return record.icon;
    }
    TrayRecord record;
    platform::ManualClock clock;
    // Declared last and so destroyed first, while the record and the clock it uses are still
    // alive.
    std::unique_ptr<CTrayIcon> tray;
};

// Starting the flicker does not change the picture at once: the normal icon stays until the first
// half second is over. Only then does A appear, followed by an empty phase.
TEST(TrayIcon, FlickerAlternatesTheFlickerIconAndNoIconEveryHalfSecond)
{
    Tray t;
    EXPECT_EQ(t.shown(), N);
    t.tray->StartFlick(A);
    EXPECT_TRUE(t.tray->IsFlicking());
    t.clock.advance(CTrayIcon::kToggleMs - 1);
    t.tray->Tick();
    EXPECT_EQ(t.shown(), N) << "not yet half a second";
    EXPECT_EQ(t.phase(), A);
    EXPECT_EQ(t.phase(), 0);
    EXPECT_EQ(t.phase(), A);
    t.tray->StopFlick();
    EXPECT_FALSE(t.tray->IsFlicking());
    EXPECT_EQ(t.shown(), N) << "the normal icon comes back";
    EXPECT_EQ(t.phase(), N) << "no flicker after StopFlick";
}

TEST(TrayIcon, FlickerCases)
{
    {
        SCOPED_TRACE("SetIcon while flickering shows nothing now; after StopFlick the new icon shows");
        Tray t;
        t.tray->StartFlick(A);
        t.phase();
        // The new icon is taken into both stored icons, but A stays on screen until StopFlick puts
        // the stored one up.
        t.tray->SetIcon(B);
        EXPECT_EQ(t.shown(), A);
        EXPECT_EQ(t.tray->GetOldIcon(), B);
        EXPECT_EQ(t.tray->GetOldFlickerIcon(), B);
        t.tray->StopFlick();
        EXPECT_EQ(t.shown(), B);
    }
    {
        SCOPED_TRACE("StopFlick with no flicker running only clears the flag");
        Tray t;
        // An unchanged number of calls proves that the backend was not touched, not even to draw
        // the same icon again.
        const size_t calls = t.record.calls.size();
        t.tray->StopFlick();
        EXPECT_EQ(t.record.calls.size(), calls);
        EXPECT_FALSE(t.tray->IsFlicking());
    }
    {
        SCOPED_TRACE("StartFlick(null) after StartFlick(A) flickers with A");
        Tray t;
        t.tray->StartFlick(A);
        t.tray->StopFlick();
        // 0 means no new flicker icon: the one from the earlier StartFlick is kept, even across a
        // StopFlick.
        t.tray->StartFlick(0);
        EXPECT_EQ(t.phase(), A);
    }
    {
        SCOPED_TRACE("constructed flickering: the given flicker icon at once");
        Tray t(true, F);
        EXPECT_TRUE(t.tray->IsFlicking());
        EXPECT_EQ(t.phase(), F);
    }
    {
        SCOPED_TRACE("a second StartFlick while running changes only the icon");
        Tray t;
        t.tray->StartFlick(A);
        t.tray->StartFlick(B);
        EXPECT_EQ(t.phase(), B);
    }
}

// ShowTrayIcon takes Win32 show codes: 0 hides and 5 shows. 7 is ignored, so the icon stays
// hidden, and repeating a state makes no second delete or add.
TEST(TrayIcon, ShowHideAndTooltip)
{
    Tray t;
    t.tray->ShowTrayIcon(0);
    t.tray->ShowTrayIcon(0);
    EXPECT_EQ(std::count(t.record.calls.begin(), t.record.calls.end(), "delete"), 1);
    EXPECT_EQ(t.shown(), -1);
    t.tray->ShowTrayIcon(7);
    EXPECT_EQ(t.shown(), -1);
    t.tray->ShowTrayIcon(5);
    EXPECT_EQ(t.shown(), N);
    const size_t adds = std::count(t.record.calls.begin(), t.record.calls.end(), "add 1");
    t.tray->ShowTrayIcon(5);
    EXPECT_EQ(std::count(t.record.calls.begin(), t.record.calls.end(), "add 1"), adds) << "shown already";

    // Of 70 characters the tray gets the first 64, while GetToolTipText still returns all 70.
    const std::wstring seventy(70, L'字');
    EXPECT_EQ(t.tray->SetTooltipText(seventy), 1);
    EXPECT_EQ(t.record.tooltip, seventy.substr(0, 64));
    EXPECT_EQ(t.tray->GetToolTipText(), seventy);
}

// Covers two ways to have no icon: the backend refuses the add, or there is no backend because
// there is no window. In both the setters still store their values, and SetTooltipText still
// reports 1.
TEST(TrayIcon, WithoutAnIconOnScreenNothingIsShownButStateIsKept)
{
    for (bool window : {false, true}) {
        Tray t(false, F, /*added*/ false, window);
        EXPECT_FALSE(t.tray->IsAdded());
        t.tray->SetIcon(A);
        EXPECT_EQ(t.shown(), -1);
        EXPECT_EQ(t.tray->GetOldIcon(), A) << "kept for a tray that comes later";
        t.tray->StartFlick(B);
        t.phase();
        EXPECT_TRUE(t.tray->IsFlicking());
        t.tray->ShowTrayIcon(5);
        EXPECT_EQ(t.shown(), -1);
        EXPECT_EQ(t.tray->SetTooltipText(L"x"), 1);
    }
}

// A tray that appears after the icon was made, or one started again, gets
// the icon as it looks at that moment.
TEST(TrayIcon, ANewTrayGetsTheIconAsItLooksNow)
{
    {
        SCOPED_TRACE("no tray at start: the state changed meanwhile shows once one comes");
        Tray t(false, F, /*added*/ false);
        t.tray->SetIcon(A);
        t.tray->SetTooltipText(L"联机");
        EXPECT_EQ(t.shown(), -1);
        // From here on the tray would accept an add, but nothing happens until TrayCreated makes
        // the icon try again.
        t.record.addResult = true;
        t.tray->TrayCreated();
        EXPECT_TRUE(t.tray->IsAdded());
        EXPECT_EQ(t.shown(), A);
        EXPECT_EQ(t.record.tooltip, L"联机");
        t.tray->SetIcon(B);
        EXPECT_EQ(t.shown(), B) << "changes reach the new tray";
    }
    {
        SCOPED_TRACE("a tray started again while the icon flickers: it comes back flickering");
        Tray t;
        t.tray->StartFlick(A);
        EXPECT_EQ(t.phase(), A);
        EXPECT_EQ(t.phase(), 0);
        // The restart falls into the empty phase. The new tray is still given A rather than
        // nothing, and the alternation carries on from there: A in the next phase, then empty.
        t.tray->TrayCreated();
        EXPECT_EQ(t.record.calls.back(), "add 3");
        EXPECT_EQ(t.shown(), A);
        EXPECT_EQ(t.phase(), A);
        EXPECT_EQ(t.phase(), 0);
        t.tray->StopFlick();
        EXPECT_EQ(t.shown(), N);
    }
    {
        SCOPED_TRACE("an icon the client hid stays hidden until shown, then in the new tray");
        Tray t;
        t.tray->ShowTrayIcon(0);
        // Being hidden by the client outranks a new tray, so TrayCreated must not call the backend
        // at all.
        const size_t calls = t.record.calls.size();
        t.tray->TrayCreated();
        EXPECT_EQ(t.record.calls.size(), calls);
        EXPECT_EQ(t.shown(), -1);
        t.tray->ShowTrayIcon(5);
        EXPECT_EQ(t.shown(), N);
    }
    {
        SCOPED_TRACE("still no tray: nothing shown, and the next one is tried again");
        Tray t(false, F, /*added*/ false);
        t.tray->TrayCreated();
        EXPECT_FALSE(t.tray->IsAdded());
        // The failed attempt before must not have switched off later ones.
        t.record.addResult = true;
        t.tray->TrayCreated();
        EXPECT_TRUE(t.tray->IsAdded());
        EXPECT_EQ(t.shown(), N);
    }
    {
        SCOPED_TRACE("no owner window: never an icon");
        Tray t(false, F, true, /*window*/ false);
        t.tray->TrayCreated();
        EXPECT_FALSE(t.tray->IsAdded());
    }
}

// The flicker thread sleeps until the next toggle is due instead of
// looking every few milliseconds: a flickering icon wakes the process twice
// a second.
TEST(TrayIcon, TheFlickerThreadSleepsUntilTheNextToggle)
{
    Tray t;
    t.tray->StartFlick(A);
    // Traced with a phase of 500 ms: after 200 the wait is 300, at 499 it is 1, and at 500 it
    // would be 0 but is held at 1. The pass at 500 shows A and starts a new phase. 1200 ms later
    // the toggle is 700 overdue, yet the pass toggles just once, to no icon, and again waits a
    // full 500. Phases are counted from the pass that toggled, so lost time is not made up.
    const struct {
        int64_t advance; // clock step before the look
        bool tick;       // a flicker pass after the step
        int64_t wait;
        IconHandle shown;
    } steps[] = {
        {0, false, CTrayIcon::kToggleMs, N},
        {200, false, CTrayIcon::kToggleMs - 200, N},
        {299, true, 1, N},                     // not due yet: the pass changes nothing
        {1, false, 1, N},                      // due now: no sleep of nothing
        {0, true, CTrayIcon::kToggleMs, A},    // toggled: a whole phase
        {CTrayIcon::kToggleMs + 700, false, 1, A}, // late (a busy machine): at once
        {0, true, CTrayIcon::kToggleMs, 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        t.clock.advance(steps[i].advance);
        if (steps[i].tick)
            t.tray->Tick();
        EXPECT_EQ(t.tray->FlickerWaitMs(), steps[i].wait);
        EXPECT_EQ(t.shown(), steps[i].shown);
    }
    // A clock set back never makes the sleep longer than a phase.
    t.clock.set(0);
    // The clock now lies before the last toggle, so the elapsed time is negative and the plain
    // difference would exceed a phase.
    EXPECT_EQ(t.tray->FlickerWaitMs(), CTrayIcon::kToggleMs);
}

// The thread itself toggles once the clock reaches the next phase.
TEST(TrayIcon, TheFlickerThreadTogglesWhenThePhaseIsDue)
{
    TrayRecord record;
    platform::ManualClock clock;
    auto tray = std::make_unique<CTrayIcon>(std::make_unique<FakeBackend>(record), N, F, false, L"t", clock, true);
    tray->StartFlick(A);
    const auto shown = [&record] {
        std::lock_guard lock(record.mutex);
        return record.icon;
    };
    // The clock is advanced again after the previous icon has been seen. Two steps before the
    // thread woke would count as one late toggle, and an icon would be missed.
    for (IconHandle expected : {A, IconHandle(0), A}) {
        clock.advance(CTrayIcon::kToggleMs);
        // The deadline uses real time, because the manual clock stands still while the thread is
        // awaited.
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
        while (shown() != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(shown(), expected);
    }
    tray->StopFlick();
    // Read without waiting: the normal icon must be back by the time StopFlick returns.
    EXPECT_EQ(shown(), N);
}

TEST(TrayIcon, FlickerThreadRunsAndStops)
{
    TrayRecord record;
    platform::ManualClock clock;
    auto tray = std::make_unique<CTrayIcon>(std::make_unique<FakeBackend>(record), N, F, false, L"t", clock, true);
    tray->StartFlick(A);
    EXPECT_TRUE(tray->FlickerRunning());
    // Makes a toggle due just before the stop, so the thread may be about to draw. Whichever comes
    // first, the thread must have ended and N must be showing when StopFlick returns.
    clock.advance(CTrayIcon::kToggleMs);
    tray->StopFlick();
    EXPECT_FALSE(tray->FlickerRunning());
    {
        // Scoped so that the mutex is free again when tray.reset() makes the backend write its
        // delete.
        std::lock_guard lock(record.mutex);
        EXPECT_EQ(record.icon, N);
    }
    tray.reset();
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.calls.back(), "delete");
}

} // namespace
