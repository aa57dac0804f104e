/*
 * Drives HeapGiveBack with fake hooks, so idle time and unused room are set by the test. Tick
 * starts the work and Wait blocks until it has ended, so results are read only after Wait.
 */
#include "utility/heap_give_back.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// The fields are atomic because the hooks may run outside the calling thread.
struct FakeHeap {
    std::atomic<int64_t> idle{0};
    std::atomic<size_t> unused{0};
    std::atomic<int> givenBack{0};
    // The hooks capture this, so the FakeHeap must outlive the HeapGiveBack that uses them.
    HeapGiveBack::Hooks Hooks()
    {
        return {[this] { return idle.load(); }, [this] { return unused.load(); }, [this] { ++givenBack; }};
    }
};

} // namespace

// The room goes back only once the user has been away long enough and only
// when much of it lies unused.
TEST(HeapGiveBackTest, GivesBackOnlyWhileTheUserIsAwayAndMuchLiesUnused)
{
    struct Case {
        int64_t idle;
        size_t unused;
        bool started;
        int givenBack;
    };
    // Tick answers for the idle time alone. One byte short of kUnusedBytes it still returns true,
    // but nothing is given back.
    const Case cases[] = {
        {0, HeapGiveBack::kUnusedBytes * 4, false, 0},
        {HeapGiveBack::kIdleMilliseconds - 1, HeapGiveBack::kUnusedBytes * 4, false, 0},
        {HeapGiveBack::kIdleMilliseconds, HeapGiveBack::kUnusedBytes - 1, true, 0},
        {HeapGiveBack::kIdleMilliseconds, HeapGiveBack::kUnusedBytes, true, 1},
        {HeapGiveBack::kIdleMilliseconds * 60, HeapGiveBack::kUnusedBytes * 4, true, 1},
    };
    for (const Case& c : cases) {
        FakeHeap heap;
        heap.idle = c.idle;
        heap.unused = c.unused;
        HeapGiveBack giveBack(heap.Hooks());
        EXPECT_EQ(giveBack.Tick(), c.started) << "idle " << c.idle << ", unused " << c.unused;
        giveBack.Wait();
        EXPECT_EQ(heap.givenBack.load(), c.givenBack) << "idle " << c.idle << ", unused " << c.unused;
    }
}

// A tick while a give-back is under way starts no second one; once it has
// ended the next tick may start another.
TEST(HeapGiveBackTest, OneGiveBackAtATime)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, release = false;
    int calls = 0;
    HeapGiveBack::Hooks hooks;
    hooks.idleMilliseconds = [] { return HeapGiveBack::kIdleMilliseconds; };
    hooks.unusedBytes = [] { return HeapGiveBack::kUnusedBytes; };
    // Blocks until released, which holds the first give-back open.
    hooks.giveBack = [&] {
        std::unique_lock lock(mutex);
        ++calls;
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        inside = false;
    };
    HeapGiveBack giveBack(hooks);
    ASSERT_TRUE(giveBack.Tick());
    {
        // Waiting until the hook is inside guarantees that the next Tick overlaps it.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    EXPECT_FALSE(giveBack.Tick()) << "one is under way";
    {
        std::lock_guard lock(mutex);
        // release stays true, so the second give-back runs straight through.
        release = true;
    }
    changed.notify_all();
    giveBack.Wait();
    EXPECT_TRUE(giveBack.Tick());
    giveBack.Wait();
    EXPECT_EQ(calls, 2);
}
