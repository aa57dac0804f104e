#include "platform/winmsg.h"
#include "platform/sync.h"
#include "platform/task.h"
#include "testsupport/waits.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr int kSafetyMs = std::chrono::milliseconds(testsupport::kSafetyWait).count();

// Runs the calling thread's event loop until `done` holds (or the safety
// time-out passes); true when it holds.
bool runUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;   // wakes the wait now and then to look at `done`
    tick.start(20);
    while (!done()) {
        if (clock.elapsed() > kSafetyMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Counts live records so a test sees every posted one freed exactly once.
struct Record {
    static inline std::atomic<int> alive{0};
    explicit Record(int v) : value(v) { ++alive; }
    ~Record() { --alive; }
    int value;
};

struct Seen {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    std::thread::id thread;
};

class TestWindow : public CWindowBase {
public:
    std::function<intptr_t(uint32_t, uintptr_t, intptr_t)> onMessage;

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({message, wParam, lParam, std::this_thread::get_id()});
        }
        return onMessage ? onMessage(message, wParam, lParam) : static_cast<intptr_t>(wParam) * 2;
    }
    std::vector<Seen> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    size_t count(uint32_t message)
    {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        for (const auto& s : m_seen)
            n += s.message == message;
        return n;
    }

private:
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

// A QThread running its event loop, with a way to run code on it.
class WindowThread {
public:
    WindowThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    ~WindowThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    void run(const std::function<void()>& f)
    {
        QMetaObject::invokeMethod(&m_context, f, Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject m_context;
};

void deleteRecord(intptr_t p) { delete reinterpret_cast<Record*>(p); }

} // namespace

TEST(WinMsg, PostedRecordsArriveInOrderOnTheWindowThreadAndBelongToTheReceiver)
{
    TestWindow window;
    std::vector<int> values;
    window.onMessage = [&](uint32_t, uintptr_t, intptr_t lParam) {
        std::unique_ptr<Record> record(reinterpret_cast<Record*>(lParam));   // the receiver's now
        values.push_back(record->value);
        return 0;
    };
    WindowHandle h = window.CreateWindowHandle();
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(IsWindow(h));

    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([h, t] {
            for (int i = 0; i < 50; ++i)
                EXPECT_TRUE(PostRecord(h, WM_USER + 1, 0, std::make_unique<Record>(t * 1000 + i)));
        });
    for (auto& p : posters)
        p.join();
    ASSERT_TRUE(runUntil([&] { return values.size() == 200; }));
    for (const auto& s : window.seen())
        EXPECT_EQ(s.thread, std::this_thread::get_id());
    // Each poster's own messages keep their order.
    std::vector<int> last(4, -1);
    for (int v : values) {
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
    EXPECT_EQ(Record::alive, 0);
}

TEST(WinMsg, RecordForAGoneWindowIsFreedByTheLayer)
{
    ASSERT_EQ(Record::alive, 0);
    WindowHandle h;
    {
        TestWindow window;
        h = window.CreateWindowHandle();
        // Still queued when the window goes: freed with the queue.
        EXPECT_TRUE(PostRecord(h, WM_USER, 0, std::make_unique<Record>(1)));
        EXPECT_TRUE(PostMessage(h, WM_USER, 0, reinterpret_cast<intptr_t>(new Record(2)), deleteRecord));
        EXPECT_EQ(Record::alive, 2);
    }
    EXPECT_EQ(Record::alive, 0);
    EXPECT_FALSE(IsWindow(h));
    // Posted after the window went: refused and freed at once.
    EXPECT_FALSE(PostRecord(h, WM_USER, 0, std::make_unique<Record>(3)));
    EXPECT_EQ(Record::alive, 0);
    EXPECT_FALSE(PostMessage(0, WM_USER, 0, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(Record::alive, 0);
}

TEST(WinMsg, WindowDestroyedInsideItsOwnProcedureDropsTheRest)
{
    TestWindow window;
    WindowHandle h = window.CreateWindowHandle();
    window.onMessage = [&](uint32_t message, uintptr_t, intptr_t) {
        if (message == WM_USER) {
            EXPECT_TRUE(DestroyWindow(h));
        }
        return 0;
    };
    EXPECT_TRUE(PostMessage(h, WM_USER, 0, 0));
    EXPECT_TRUE(PostRecord(h, WM_USER + 5, 0, std::make_unique<Record>(9)));
    ASSERT_TRUE(runUntil([&] { return Record::alive == 0; }));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(window.count(WM_USER + 5), 0u);
    EXPECT_EQ(window.GetSafeHwnd(), 0u);
}

TEST(WinMsg, SendIsDirectOnTheSameThreadAndBlocksAcrossThreads)
{
    TestWindow window;
    WindowHandle h = window.CreateWindowHandle();
    EXPECT_EQ(SendMessage(h, WM_USER, 21, 0), 42);   // ran before returning
    EXPECT_EQ(window.seen().size(), 1u);

    // A window on a worker thread, sent to from here.
    WindowThread worker;
    TestWindow remote;
    WindowHandle r = 0;
    std::thread::id workerId;
    worker.run([&] {
        r = remote.CreateWindowHandle();
        workerId = std::this_thread::get_id();
    });
    EXPECT_EQ(SendMessage(r, WM_USER, 50, 0), 100);
    ASSERT_EQ(remote.seen().size(), 1u);
    EXPECT_EQ(remote.seen()[0].thread, workerId);

    // The sender's record stays the sender's: the receiver reads it in place.
    int onStack = 7;
    remote.onMessage = [](uint32_t, uintptr_t, intptr_t l) { return static_cast<intptr_t>(*reinterpret_cast<int*>(l) + 1); };
    EXPECT_EQ(SendMessage(r, WM_USER, 0, reinterpret_cast<intptr_t>(&onStack)), 8);
    worker.run([&] { remote.DestroyWindowHandle(); });
    EXPECT_EQ(SendMessage(r, WM_USER, 1, 0), 0);   // gone: no wait
}

TEST(WinMsg, ThreadsSendingToEachOtherDoNotDeadlock)
{
    TestWindow local;
    WindowHandle l = local.CreateWindowHandle();
    local.onMessage = [](uint32_t, uintptr_t w, intptr_t) { return static_cast<intptr_t>(w) + 1000; };

    WindowThread worker;
    TestWindow remote;
    WindowHandle r = 0;
    worker.run([&] { r = remote.CreateWindowHandle(); });
    // The remote window answers by sending back to us while we wait for it.
    remote.onMessage = [l](uint32_t, uintptr_t w, intptr_t) { return SendMessage(l, WM_USER, w, 0) + 1; };
    EXPECT_EQ(SendMessage(r, WM_USER, 5, 0), 1006);
    ASSERT_EQ(local.seen().size(), 1u);
    EXPECT_EQ(local.seen()[0].thread, std::this_thread::get_id());
    worker.run([&] { remote.DestroyWindowHandle(); });
}

TEST(WinMsg, SendToAWindowThatGoesAwayMeanwhileReturnsZero)
{
    WindowThread worker;
    TestWindow remote;
    WindowHandle r = 0;
    Event inHandler(true), go(true);
    remote.onMessage = [&](uint32_t message, uintptr_t, intptr_t) {
        if (message == WM_USER) {
            inHandler.set();
            go.wait(std::chrono::milliseconds(kSafetyMs));
            remote.DestroyWindowHandle();   // the send below is still queued
        }
        return 99;
    };
    worker.run([&] { r = remote.CreateWindowHandle(); });
    ASSERT_TRUE(PostMessage(r, WM_USER, 0, 0));
    ASSERT_TRUE(inHandler.wait(std::chrono::milliseconds(kSafetyMs)));
    std::atomic<intptr_t> result{-1};
    std::thread sender([&] { result = SendMessage(r, WM_USER + 1, 0, 0); });
    go.set();
    sender.join();   // returns although the window never ran the message
    EXPECT_EQ(result, 0);
    EXPECT_EQ(remote.count(WM_USER + 1), 0u);
}

TEST(WinMsg, ReleasedSenderMayDeleteTheWindowAtOnce)
{
    // A window procedure ends its window and touches its object no more; the
    // sender it releases deletes the object straight away, while the window's
    // thread is still finishing the destruction. Repeated, so the two threads
    // meet at many points of it.
    WindowThread worker;
    for (int round = 0; round < 200; ++round) {
        auto* remote = new TestWindow;
        WindowHandle r = 0;
        worker.run([&] { r = remote->CreateWindowHandle(); });
        Event inHandler(true), go(true), senderReady(true);
        remote->onMessage = [remote, &inHandler, &go](uint32_t message, uintptr_t, intptr_t) -> intptr_t {
            if (message != WM_USER)
                return 1;
            inHandler.set();
            go.wait(std::chrono::milliseconds(kSafetyMs));
            remote->DestroyWindowHandle();
            return 0;   // the object may be gone by now
        };
        ASSERT_TRUE(PostMessage(r, WM_USER, 0, 0));
        ASSERT_TRUE(inHandler.wait(std::chrono::milliseconds(kSafetyMs)));

        std::atomic<WindowHandle> senderWindow{0};
        std::atomic<intptr_t> result{-1};
        std::thread sender([&, remote] {
            TestWindow mine;
            senderWindow = mine.CreateWindowHandle();
            senderReady.set();
            result = SendMessage(r, WM_USER + 1, 0, 0);
            delete remote;
        });
        ASSERT_TRUE(senderReady.wait(std::chrono::milliseconds(kSafetyMs)));
        // The sender runs this only while it waits in its own send, so that
        // send is queued on the window's thread once this returns.
        EXPECT_EQ(SendMessage(senderWindow, WM_USER, 4, 0), 8);
        go.set();
        sender.join();
        EXPECT_EQ(result, 0);
        worker.run([] {});   // the procedure has returned before its captures go
        EXPECT_FALSE(IsWindow(r));
    }
}

TEST(WinMsg, WindowWhoseThreadEndedRefusesMessagesAndFreesItsQueue)
{
    ASSERT_EQ(Record::alive, 0);
    {
        TestWindow orphan;
        WindowHandle h = 0;
        // A thread that makes a window, gets a record posted, never runs its
        // event loop and ends with the window still there.
        std::thread owner([&] {
            h = orphan.CreateWindowHandle();
            EXPECT_TRUE(PostRecord(h, WM_USER, 0, std::make_unique<Record>(1)));
        });
        owner.join();
        EXPECT_EQ(Record::alive, 1);   // still queued

        EXPECT_EQ(SendMessage(h, WM_USER, 1, 0), 0);   // returns at once
        EXPECT_FALSE(PostRecord(h, WM_USER, 0, std::make_unique<Record>(2)));
        EXPECT_EQ(Record::alive, 1);
    }   // destroyed here, away from its own thread, which is gone
    EXPECT_EQ(Record::alive, 0);
}

TEST(WinMsg, TimersTickByIdUntilKilled)
{
    TestWindow window;
    WindowHandle h = window.CreateWindowHandle();
    EXPECT_EQ(SetTimer(h, 0, 1), 0u);   // id 0 refused
    EXPECT_EQ(SetTimer(h, 7, 1), 7u);
    EXPECT_EQ(SetTimer(h, 8, 1), 8u);
    ASSERT_TRUE(runUntil([&] {
        size_t seven = 0, eight = 0;
        for (const auto& s : window.seen()) {
            seven += s.message == WM_TIMER && s.wParam == 7;
            eight += s.message == WM_TIMER && s.wParam == 8;
        }
        return seven >= 3 && eight >= 3;
    }));
    EXPECT_TRUE(KillTimer(h, 7));
    EXPECT_FALSE(KillTimer(h, 7));

    // Only the window's thread may start its timers.
    std::thread other([h] { EXPECT_EQ(SetTimer(h, 9, 1), 0u); EXPECT_FALSE(KillTimer(h, 8)); });
    other.join();

    window.DestroyWindowHandle();
    EXPECT_FALSE(KillTimer(h, 8));   // went with the window
    EXPECT_EQ(SetTimer(h, 8, 1), 0u);
}

TEST(WinMsg, TimerMayBeKilledFromItsOwnTick)
{
    TestWindow window;
    WindowHandle h = window.CreateWindowHandle();
    int ticks = 0;
    window.onMessage = [&](uint32_t message, uintptr_t id, intptr_t) {
        if (message == WM_TIMER && ++ticks == 2)
            KillTimer(h, id);
        return 0;
    };
    ASSERT_EQ(SetTimer(h, 3, 1), 3u);
    ASSERT_TRUE(runUntil([&] { return ticks >= 2; }));
    EXPECT_FALSE(KillTimer(h, 3));
}

// Posted messages share their thread's turns: once those handled in one
// turn of the event loop took more than the budget on the pacing clock, the
// rest wait for the next turn, oldest first across the thread's windows. A
// window that ends meanwhile frees its waiting records at once.
TEST(WinMsg, SlowPostedMessagesWaitForLaterTurnsInTheirOrder)
{
    struct Case {
        const char* name;
        int64_t costMs;                        // what each handler takes on the clock
        std::vector<int> to;                   // the window (0 or 1) of each post
        int destroyAfterTurn;                  // window 1 ends after this turn (1-based); 0: never
        std::vector<std::vector<int>> turns;   // the posts handled in each turn
    };
    const std::vector<Case> cases = {
        {"fast handlers, all in one turn", 0, {0, 1, 0, 1, 0}, 0, {{0, 1, 2, 3, 4}}},
        {"60 ms handlers, one a turn", 60, {0, 0, 0}, 0, {{0}, {1}, {2}}},
        {"20 ms handlers, until the budget is passed", 20, {0, 1, 1, 0, 1, 0, 0}, 0, {{0, 1, 2}, {3, 4, 5}, {6}}},
        {"a window ends while its posts wait", 60, {0, 1, 0, 1, 1, 0}, 1, {{0}, {2}, {5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Record::alive, 0);
        ManualClock clock;
        SetPostedMessageClock(&clock);
        std::vector<int> handled;
        TestWindow windows[2];
        WindowHandle handles[2];
        for (auto& window : windows) {
            window.onMessage = [&](uint32_t, uintptr_t, intptr_t lParam) {
                std::unique_ptr<Record> record(reinterpret_cast<Record*>(lParam));
                handled.push_back(record->value);
                clock.advance(c.costMs);
                return 0;
            };
        }
        for (int w = 0; w < 2; ++w)
            handles[w] = windows[w].CreateWindowHandle();
        for (size_t i = 0; i < c.to.size(); ++i)
            ASSERT_TRUE(PostRecord(handles[c.to[i]], WM_USER, 0, std::make_unique<Record>(static_cast<int>(i))));

        std::vector<std::vector<int>> turns;
        for (size_t turn = 1; turn <= c.to.size() + 1 && Record::alive > 0; ++turn) {
            const size_t before = handled.size();
            QCoreApplication::sendPostedEvents();   // one turn: Qt's batch of posted events
            turns.emplace_back(handled.begin() + static_cast<std::ptrdiff_t>(before), handled.end());
            if (static_cast<int>(turn) == c.destroyAfterTurn) {
                windows[1].DestroyWindowHandle();
                // Only window 0's waiting records are left.
                int waiting = 0;
                for (size_t i = handled.size(); i < c.to.size(); ++i)
                    waiting += c.to[i] == 0;
                EXPECT_EQ(Record::alive, waiting);
                EXPECT_FALSE(PostRecord(handles[1], WM_USER, 0, std::make_unique<Record>(99)));
            }
        }
        // The last turn hands back nothing further.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(turns, c.turns);
        EXPECT_EQ(Record::alive, 0);
        SetPostedMessageClock(nullptr);
    }
}

// Between two slow posted messages the thread's other sources run: a timer
// ticks before the second is handled.
TEST(WinMsg, ATimerTicksBetweenSlowPostedMessages)
{
    ManualClock clock;
    SetPostedMessageClock(&clock);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(0);
    TestWindow window;
    std::vector<int> ticksSeen;
    window.onMessage = [&](uint32_t, uintptr_t, intptr_t) {
        ticksSeen.push_back(ticks);
        clock.advance(60);
        return 0;
    };
    const WindowHandle h = window.CreateWindowHandle();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(PostMessage(h, WM_USER, 0, 0));
    ASSERT_TRUE(runUntil([&] { return ticksSeen.size() == 3; }));
    EXPECT_LT(ticksSeen[0], ticksSeen[1]);
    EXPECT_LT(ticksSeen[1], ticksSeen[2]);
    SetPostedMessageClock(nullptr);
}

TEST(WinMsg, RegisteredMessageNames)
{
    uint32_t a = RegisterWindowMessage("OvikIM_Show");
    uint32_t b = RegisterWindowMessage(L"OvikIM_Show");
    uint32_t c = RegisterWindowMessage("ovikim_show");
    uint32_t d = RegisterWindowMessage("OvikIM_Other");
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_NE(a, d);
    EXPECT_GE(d, 0xC000u);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    EXPECT_EQ(WM_USER, 0x400u);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A worker inside a send to a window, and the window's thread stopping that
// worker at the same moment, or first detaching the sending task (as the
// session does at sign-out) and then stopping the manager: the stop and the
// detach keep answering sends while they wait, so neither side waits for the
// other for ever.
TEST(WinMsg, StoppingOrDetachingAWorkerThatIsSendingToUsDoesNotDeadlock)
{
    class SendingTask : public ITask {
    public:
        SendingTask(WindowHandle target, platform::Event& started, int again)
            : m_target(target), m_started(started), m_again(again)
        {
        }
        int Run() override
        {
            m_started.set();
            m_result = SendMessage(m_target, WM_USER + 7, 21, 0);
            return m_again;
        }
        void EndTask() override {}
        std::atomic<intptr_t> m_result{0};

    private:
        WindowHandle m_target;
        platform::Event& m_started;
        const int m_again;
    };

    for (const bool detach : {false, true}) {
        SCOPED_TRACE(detach ? "detached, then stopped" : "stopped");
        TestWindow window;
        const WindowHandle handle = window.CreateWindowHandle();
        platform::Event sending(true, false);
        // A detached task would be run again; a stopped one has finished.
        SendingTask task(handle, sending, detach ? 1 : 0);

        TaskManagerHandle manager = CreateTaskManager();
        ASSERT_TRUE(AttachTask(manager, &task));
        ASSERT_TRUE(StartTaskManager(manager));
        ASSERT_TRUE(sending.wait(std::chrono::milliseconds(kSafetyMs)));
        // The worker is in (or about to enter) its send; this thread has not
        // run its event loop since, so only the stop's or the detach's wait
        // can answer the send.
        if (detach) {
            DetachTask(manager, &task);
            EXPECT_EQ(task.m_result.load(), 42) << "the detach returned before the send was answered";
        }
        CloseTaskManager(manager);
        EXPECT_EQ(task.m_result.load(), 42);
        if (detach) {
            EXPECT_GE(window.count(WM_USER + 7), 1u);
        } else {
            EXPECT_EQ(window.count(WM_USER + 7), 1u);
        }
    }
}
