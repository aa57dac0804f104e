// Application events: the registry, and the main window's handler that
// turns every event into a posted window message.
#include "session_support.h"

#include "event/login_event.h"

#include <algorithm>
#include <thread>

using namespace sessiontest;

namespace {

// Register, Remove and Fire share one convention: 0 means done and 1 means there was nothing to do
// or the group was taken. Fire otherwise hands back the handler's own result.
TEST(AppEvent, OneHandlerPerGroup)
{
    CAppEvent events;
    std::vector<std::string> calls;
    auto handler = [&](const char* tag) {
        // The inner lambda copies tag but refers to calls, so calls must outlive the firing. It
        // returns 7, which is neither 0 nor 1, so a 7 from Fire can only be the handler's result
        // passed through.
        return [&calls, tag](uint32_t sub, int32_t value) {
            calls.push_back(std::string(tag) + ":" + std::to_string(sub) + ":" + std::to_string(value));
            return 7;
        };
    };
    EXPECT_EQ(events.Register(EVENT_LOGIN, handler("first")), 0);
    EXPECT_EQ(events.Register(EVENT_LOGIN, handler("second")), 1); // the first stays
    EXPECT_EQ(events.Register(EVENT_QUIT, {}), 0);                  // an empty handler registers nothing
    EXPECT_EQ(events.Fire(EVENT_LOGIN, EVENT_SUB_AUTH_FAILED, 512), 7);
    // An empty handler leaves its group as if never registered, so firing EVENT_QUIT gives the
    // same 1 as EVENT_LOGOUT below; calling an empty std::function would throw.
    EXPECT_EQ(events.Fire(EVENT_QUIT, 2001, 0), 1);
    EXPECT_EQ(events.Fire(EVENT_LOGOUT, 2099, 0), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"first:2002:512"}));

    EXPECT_EQ(events.Remove(EVENT_LOGOUT), 1);
    EXPECT_EQ(events.Remove(EVENT_LOGIN), 0);
    EXPECT_EQ(events.Remove(EVENT_LOGIN), 1);
    EXPECT_EQ(events.Fire(EVENT_LOGIN, 2001, 0), 1);
}

// A window that records the application-event messages it receives.
class EventWindow : public platform::CWindowBase {
public:
    // Each event becomes sub id, slash, value, so sub id 2002 with value 512 is kept as
    // "2002/512". lParam is signed, which lets the value -1 come through as "-1".
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        if (message == WM_APP_EVENT) {
            received.push_back(std::to_string(wParam) + "/" + std::to_string(lParam));
            threads.push_back(std::this_thread::get_id());
        }
        return 0;
    }
    std::vector<std::string> received;
    std::vector<std::thread::id> threads;
};

TEST(LoginEvent, PostsEveryKnownSubIdToTheWindowWhateverTheGroup)
{
    App();
    EventWindow window;
    const platform::WindowHandle handle = window.CreateWindowHandle();
    int historyClosed = 0;
    CLoginEvent login(handle, [&] { ++historyClosed; });
    CAppEvent events;
    for (int group : {EVENT_LOGIN, EVENT_LOGOUT, EVENT_QUIT})
        ASSERT_EQ(events.Register(group, login.Handler()), 0);

    struct Row {
        int group;
        uint32_t sub;
        int32_t value;
        int result;
        bool posted;
    };
    // 1999 and 2100 lie outside the 2000 to 2099 block, but 2000, 2014 and 2098 lie inside it and
    // are refused too, so a plain range check would not pass.
    const Row rows[] = {
        {EVENT_LOGIN, 2001, 0, 0, true},    {EVENT_LOGIN, 2002, 512, 0, true},  {EVENT_LOGIN, 2011, 0, 0, true},
        {EVENT_LOGOUT, 2099, 104, 0, true}, {EVENT_QUIT, 2005, 0, 0, true},     {EVENT_LOGOUT, 2010, 0, 0, true},
        {EVENT_LOGIN, 2013, -1, 0, true},   {EVENT_LOGIN, 2014, 0, 1, false},   {EVENT_LOGIN, 2098, 0, 1, false},
        {EVENT_LOGIN, 2000, 0, 1, false},
        {EVENT_LOGIN, 1999, 0, 1, false},   {EVENT_LOGIN, 2100, 0, 1, false},
    };
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        EXPECT_EQ(events.Fire(row.group, row.sub, row.value), row.result) << row.sub;
        if (row.posted)
            expected.push_back(std::to_string(row.sub) + "/" + std::to_string(row.value));
    }
    // Posted messages reach WindowProc only while this thread pumps. Waiting for at least the
    // expected count lets the next check compare order and content, even if too many arrived.
    ASSERT_TRUE(PumpUntil([&] { return window.received.size() >= expected.size(); }));
    EXPECT_EQ(window.received, expected);
    EXPECT_EQ(historyClosed, 1);
}

TEST(LoginEvent, AfterTheWindowIsGoneEventsAreDroppedButTheHistoryStillCloses)
{
    App();
    int historyClosed = 0;
    platform::WindowHandle handle = 0;
    {
        // The inner scope destroys the window, leaving a handle that no longer names one.
        EventWindow window;
        handle = window.CreateWindowHandle();
    }
    CLoginEvent login(handle, [&] { ++historyClosed; });
    // The result is 0 although no window receives the event, so 0 says the sub id is known, not
    // that it was delivered.
    EXPECT_EQ(login.Dispatch(2001, 0), 0);
    EXPECT_EQ(login.Dispatch(2010, 0), 0);
    EXPECT_EQ(historyClosed, 1);
}

// Events fired from several threads at once all arrive.
TEST(LoginEvent, FiresFromWorkerThreadsArriveOnTheWindowThread)
{
    App();
    EventWindow window;
    CLoginEvent login(window.CreateWindowHandle());
    CAppEvent events;
    events.Register(EVENT_LOGIN, login.Handler());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&events, t] {
            // Thread t sends t * 100 to t * 100 + 24, for example 300 to 324 for the last, so no
            // value repeats and a lost or doubled event shows.
            for (int i = 0; i < 25; ++i)
                events.Fire(EVENT_LOGIN, 2005, t * 100 + i);
        });
    // The workers are joined before any pumping, so Fire must not wait for the window thread, or
    // this would hang.
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(PumpUntil([&] { return window.received.size() == 100; }));
    // Every value arrived once, each on the window's own thread.
    std::vector<std::string> expected;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            expected.push_back("2005/" + std::to_string(t * 100 + i));
    std::vector<std::string> received = window.received;
    // The order between threads is not fixed, so both lists are sorted as text before they are
    // compared.
    std::sort(received.begin(), received.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
    for (std::thread::id id : window.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

} // namespace
