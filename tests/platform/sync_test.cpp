/*
 * Checks the primitives that threads wait on, namely an event, a semaphore and a message queue,
 * and the clocks. A wait of 0 ms only asks for the present state, which makes the single-threaded
 * checks exact. The 30 s waits are upper limits that a working wake-up never comes near.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(Sync, AutoResetEventReleasesOneWaitAtATime)
{
    // The first argument selects manual reset and the second the initial state, so this one starts
    // set and the first wait uses it up.
    platform::Event ev(false, true);
    EXPECT_TRUE(ev.wait(0ms));
    EXPECT_FALSE(ev.isSet());
    EXPECT_FALSE(ev.wait(0ms));
    ev.set();
    ev.set();   // setting twice does not count twice
    EXPECT_TRUE(ev.wait(0ms));
    EXPECT_FALSE(ev.wait(0ms));
}

TEST(Sync, ManualResetEventStaysSetUntilReset)
{
    platform::Event ev(true, false);
    EXPECT_FALSE(ev.wait(0ms));
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] { EXPECT_TRUE(ev.wait(30s)); });
    // A waiter may start only after this; the event stays set, so it gets through as well.
    ev.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_TRUE(ev.wait(0ms));
    ev.reset();
    EXPECT_FALSE(ev.wait(0ms));
}

TEST(Sync, SemaphoreRespectsMaximum)
{
    // Starts at 1 with a maximum of 2: one release fits, the next is refused, and two acquires
    // bring it to 0.
    platform::Semaphore sem(1, 2);
    EXPECT_TRUE(sem.release());
    EXPECT_FALSE(sem.release());   // would pass 2
    EXPECT_TRUE(sem.acquire(0ms));
    EXPECT_TRUE(sem.acquire(0ms));
    EXPECT_FALSE(sem.acquire(0ms));
    std::thread t([&] { sem.release(); });
    EXPECT_TRUE(sem.acquire(30s));
    t.join();
}

TEST(Sync, MessageQueueKeepsOrderAcrossThreadsAndCloses)
{
    platform::MessageQueue q;
    EXPECT_FALSE(q.get(0ms));
    std::thread producer([&] {
        for (uint32_t i = 1; i <= 1000; ++i)
            q.post({i, i * 2, static_cast<intptr_t>(i) * 3});
    });
    for (uint32_t i = 1; i <= 1000; ++i) {
        auto m = q.get(30s);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->message, i);
        EXPECT_EQ(m->wParam, i * 2);
    }
    producer.join();

    // The close may come before or after get starts to wait, and get must return empty either way.
    std::thread closer([&] { q.close(); });
    EXPECT_FALSE(q.get());   // close wakes a waiter that waits forever
    closer.join();
    q.post({1, 0, 0});   // ignored after close
    EXPECT_EQ(q.size(), 0u);
    EXPECT_TRUE(q.closed());
}

TEST(Sync, ManualClockMovesOnlyWhenTold)
{
    platform::ManualClock clock;
    EXPECT_EQ(clock.nowMs(), 0);
    clock.advance(1500);
    EXPECT_EQ(clock.nowMs(), 1500);
    clock.set(10);
    EXPECT_EQ(clock.nowMs(), 10);
    int64_t a = platform::Clock::system().nowMs();
    // Both readings may fall in the same millisecond, so equal values are accepted.
    EXPECT_GE(platform::Clock::system().nowMs(), a);
}

TEST(Sync, WokenWaiterMayDestroyTheEventAtOnce)
{
    // The usual "done" signal: the waiter frees the event as soon as it
    // wakes, while set() may still be returning on the other thread.
    for (int i = 0; i < 200; ++i) {
        auto* ev = new platform::Event(false, false);
        std::thread t([ev] { ev->set(); });
        ASSERT_TRUE(ev->wait(30s));
        delete ev;
        // Joined only after the delete, since joining first would let set() finish and leave
        // nothing to check.
        t.join();
    }
}
