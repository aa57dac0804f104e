#include "platform/task.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace platform;

namespace {

constexpr auto kSafety = 30s;   // only ever reached when something is broken

// Records the order in which one-shot tasks ran; each frees itself.
struct Journal {
    std::mutex mutex;
    std::vector<int> ran;
    std::atomic<int> ended{0};
    std::atomic<int> destroyed{0};
    Event allDone{true};
    int expected = 0;
};

class OneShotTask : public ITask {
public:
    OneShotTask(Journal& journal, int n) : m_journal(journal), m_n(n) {}
    ~OneShotTask() override { ++m_journal.destroyed; }
    int Run() override
    {
        std::lock_guard lock(m_journal.mutex);
        m_journal.ran.push_back(m_n);
        return 0;
    }
    void EndTask() override
    {
        ITask::EndTask();
        Journal& journal = m_journal;
        delete this;
        if (++journal.ended == journal.expected)
            journal.allDone.set();
    }

private:
    Journal& m_journal;
    int m_n;
};

// Stays attached; takes work from a counter that the test feeds.
class StayingTask : public ITask {
public:
    int Run() override
    {
        ++m_runs;
        if (m_pending > 0) {
            --m_pending;
            ++m_done;
            if (m_pending > 0)
                Wake();   // more buffered: no need to wait for the idle interval
            if (m_done == m_target)
                m_reached.set();
        }
        return 1;
    }
    std::atomic<int> m_pending{0}, m_done{0}, m_runs{0};
    int m_target = 0;
    Event m_reached{true};
    std::atomic<bool> m_ended{false};
    void EndTask() override { m_ended = true; }
};

} // namespace

TEST(TaskManager, OneShotTasksRunOnceInAttachOrderAndFreeThemselves)
{
    Journal journal;
    journal.expected = 200;
    TaskManagerHandle h = CreateTaskManager();
    ASSERT_NE(h, 0u);
    // Attached before start and while running: the order still holds.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(AttachTask(h, new OneShotTask(journal, i)));
    ASSERT_TRUE(StartTaskManager(h));
    EXPECT_TRUE(IsStartTaskManager(h));
    for (int i = 100; i < 200; ++i)
        ASSERT_TRUE(AttachTask(h, new OneShotTask(journal, i)));
    ASSERT_TRUE(journal.allDone.wait(kSafety));
    std::vector<int> want(200);
    for (int i = 0; i < 200; ++i)
        want[i] = i;
    EXPECT_EQ(journal.ran, want);
    EXPECT_EQ(journal.destroyed, 200);
    CloseTaskManager(h);
}

TEST(TaskManager, StayingTaskIsWokenInsteadOfSpinning)
{
    auto manager = TaskManager::create();
    // An idle interval far beyond the test's run time: any progress below
    // comes from waking, and an idle task is not run over and over.
    manager->setIdleInterval(1h);
    StayingTask task;
    task.m_target = 5;
    ASSERT_TRUE(manager->attach(&task));
    ASSERT_TRUE(manager->start());

    task.m_pending = 5;   // five frames buffered at once
    manager->wake();
    ASSERT_TRUE(task.m_reached.wait(kSafety));
    int runsAfterWork = task.m_runs;
    EXPECT_LE(runsAfterWork, 8);   // a few passes, not a busy loop

    EXPECT_TRUE(manager->detach(&task));
    EXPECT_FALSE(task.m_ended);   // detaching hands the task back un-ended
    EXPECT_FALSE(manager->detach(&task));
    manager->close();
}

// A task that names when it must run again.
class TimedTask : public ITask {
public:
    explicit TimedTask(std::optional<std::chrono::milliseconds> within) : m_within(within) {}
    int Run() override
    {
        ++m_runs;
        m_ran.set();
        return 1;
    }
    std::optional<std::chrono::milliseconds> RunAgainWithin() const override { return m_within; }
    std::optional<std::chrono::milliseconds> m_within;
    std::atomic<int> m_runs{0};
    Event m_ran;
};

// The manager sleeps as long as its most pressing task allows: without
// tasks, or with tasks that all wait for a wake, it waits for the wake alone
// (no time-out); it still runs them on a wake and ends on stop.
TEST(TaskManager, SleepsUntilWokenUnlessATaskIsDue)
{
    auto manager = TaskManager::create();
    manager->setIdleInterval(300ms);
    EXPECT_EQ(manager->idleWait(), ITask::kUntilWoken) << "no tasks";
    TimedTask waiting(ITask::kUntilWoken), due(40s), plain(std::nullopt);
    const struct {
        TimedTask* attach;
        std::chrono::milliseconds sleep;
    } rows[] = {{&waiting, ITask::kUntilWoken}, {&due, 40s}, {&plain, 300ms}};
    for (const auto& row : rows) {
        ASSERT_TRUE(manager->attach(row.attach));
        EXPECT_EQ(manager->idleWait(), row.sleep);
    }
    ASSERT_TRUE(manager->detach(&due));
    ASSERT_TRUE(manager->detach(&plain));
    EXPECT_EQ(manager->idleWait(), ITask::kUntilWoken);

    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(waiting.m_ran.wait(kSafety));
    manager->wake();
    ASSERT_TRUE(waiting.m_ran.wait(kSafety)) << "a wake runs it again";
    manager->stop();
    EXPECT_FALSE(manager->isStarted());
    ASSERT_TRUE(manager->detach(&waiting));
}

TEST(TaskManager, StopKeepsTasksAndCloseEndsThem)
{
    TaskManagerHandle h = CreateTaskManager();
    StayingTask staying;
    ASSERT_TRUE(AttachTask(h, &staying));
    ASSERT_TRUE(StartTaskManager(h));
    StopTaskManager(h);
    EXPECT_FALSE(IsStartTaskManager(h));
    EXPECT_FALSE(staying.m_ended);

    // A one-shot task attached while stopped is ended by close without running.
    Journal journal;
    journal.expected = 1;
    ASSERT_TRUE(AttachTask(h, new OneShotTask(journal, 7)));
    CloseTaskManager(h);
    EXPECT_TRUE(staying.m_ended);
    EXPECT_TRUE(journal.allDone.wait(0ms));
    EXPECT_TRUE(journal.ran.empty());

    // The handle is gone: every call refuses it.
    EXPECT_FALSE(StartTaskManager(h));
    EXPECT_FALSE(AttachTask(h, &staying));
    StopTaskManager(h);
    CloseTaskManager(h);
    EXPECT_FALSE(StartTaskManager(0));
}

TEST(TaskManager, AttachRefusesNullDuplicatesAndTasksOfAnotherManager)
{
    auto a = TaskManager::create();
    auto b = TaskManager::create();
    StayingTask task;
    EXPECT_FALSE(a->attach(nullptr));
    EXPECT_TRUE(a->attach(&task));
    EXPECT_FALSE(a->attach(&task));
    EXPECT_FALSE(b->attach(&task));
    EXPECT_TRUE(a->detach(&task));
    EXPECT_TRUE(b->attach(&task));
    EXPECT_TRUE(b->detach(&task));
}

TEST(TaskManager, StopTaskEndsTheTaskOnTheManagerThread)
{
    auto manager = TaskManager::create();
    manager->setIdleInterval(1h);
    struct Watched : StayingTask {
        void EndTask() override
        {
            m_endThread = std::this_thread::get_id();
            m_endedEvent.set();
        }
        std::thread::id m_endThread;
        Event m_endedEvent{true};
    } task;
    ASSERT_TRUE(manager->attach(&task));
    ASSERT_TRUE(manager->start());
    task.StopTask();   // wakes the manager, which ends the task
    ASSERT_TRUE(task.m_endedEvent.wait(kSafety));
    EXPECT_NE(task.m_endThread, std::this_thread::get_id());
    EXPECT_EQ(manager->taskCount(), 0u);
    manager->close();
}

TEST(TaskManager, DetachWaitsForARunningTask)
{
    auto manager = TaskManager::create();
    struct Blocking : ITask {
        int Run() override
        {
            m_inside.set();
            m_release.wait(kSafety);
            m_finished = true;
            return 1;
        }
        Event m_inside{true}, m_release{true};
        std::atomic<bool> m_finished{false};
    } task;
    ASSERT_TRUE(manager->attach(&task));
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(task.m_inside.wait(kSafety));
    std::atomic<bool> detached{false};
    std::thread t([&] {
        EXPECT_TRUE(manager->detach(&task));
        // Once detach returns, Run is over: the caller may free what it uses.
        EXPECT_TRUE(task.m_finished);
        detached = true;
    });
    EXPECT_FALSE(detached);
    task.m_release.set();
    t.join();
    EXPECT_TRUE(detached);
    manager->close();
}

TEST(TaskManager, FlushWaitsForWhatWasAttachedBeforeIt)
{
    // Every one-shot task attached before the flush has run when it returns,
    // although a staying task (a keep-alive) never leaves the queue.
    Journal journal;
    journal.expected = 50;
    auto manager = TaskManager::create();
    StayingTask staying;
    ASSERT_TRUE(manager->attach(&staying));
    EXPECT_FALSE(manager->flush(kSafety)) << "a manager that is not running cannot flush";
    ASSERT_TRUE(manager->start());
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(manager->attach(new OneShotTask(journal, i)));
    ASSERT_TRUE(manager->flush(kSafety));
    EXPECT_EQ(journal.ended, 50);

    // A task stuck in its run holds the flush up only as long as its limit.
    struct Blocking : ITask {
        int Run() override
        {
            m_release.wait(kSafety);
            return 0;
        }
        Event m_release{true};
    } stuck;
    ASSERT_TRUE(manager->attach(&stuck));
    EXPECT_FALSE(manager->flush(20ms));
    stuck.m_release.set();
    EXPECT_TRUE(manager->flush(kSafety));
    ASSERT_TRUE(manager->detach(&staying));
    manager->close();
}

TEST(TaskManager, TaskMayStopAndCloseItsOwnManager)
{
    TaskManagerHandle h = CreateTaskManager();
    static TaskManagerHandle s_handle;
    s_handle = h;
    struct Closer : ITask {
        int Run() override
        {
            CloseTaskManager(s_handle);   // from the manager's own thread
            return 1;
        }
        void EndTask() override { m_ended.set(); }
        Event m_ended{true};
    } task;
    ASSERT_TRUE(AttachTask(h, &task));
    ASSERT_TRUE(StartTaskManager(h));
    ASSERT_TRUE(task.m_ended.wait(kSafety));
    EXPECT_FALSE(IsStartTaskManager(h));
}

TEST(TaskManager, TaskIdsAreDistinct)
{
    StayingTask a, b;
    EXPECT_NE(a.TaskID(), b.TaskID());
    a.SetTaskPriority(1);
    EXPECT_EQ(a.TaskPriority(), 1);
}
