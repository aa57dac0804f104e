// Group stanzas held while the client is locked and replayed after unlocking.
#include "msgflow_support.h"

#include "msgflow/lock_message.h"
#include "platform/sync.h"
#include "testsupport/waits.h"

using namespace msgtest;

namespace {

class LockReplayTest : public ::testing::Test {
protected:
    LockReplayTest()
        : buffer(context.parser.get(), [this] {
              // The replay's one-second wait: here until the test lets it go.
              waiting.set();
              go.wait(testsupport::kSafetyWait);
          })
    {
        room = context.AddWindow(DLG_MULCHAT, L"7");
    }
    ~LockReplayTest() override
    {
        go.set();
        buffer.WaitIdle();
    }

    void lock()
    {
        buffer.Lock();
        context.locked = true;
    }
    void unlock()
    {
        context.locked = false;
        ASSERT_EQ(buffer.StartReplay(), 0);
    }
    void push(const std::string& body) { ASSERT_TRUE(host.server.send(body)); }
    static std::string Room(const std::string& body)
    {
        return "<cmessage from=\"bob\" to=\"7\" type=\"muc\"><body>" + body + "</body></cmessage>";
    }

    TestContext context;
    platform::Event waiting;
    platform::Event go;
    CLockMessage buffer;
    // Stopped before the buffer goes: the parse thread emits to it.
    SessionHost host{context};
    TestWindow* room = nullptr;
};

TEST_F(LockReplayTest, HeldGroupStanzasArriveInOrderAfterTheUnlockAndLiveOnesFirst)
{
    lock();
    push(Room("a"));
    push("<cpresence from=\"bob\" muc=\"99\" type=\"leave\"/>");
    push(Room("b"));
    push(Room("c"));
    // One-to-one messages are not held: delivered now, into a hidden window.
    push("<message from=\"carol\" type=\"chat\"><body>while locked</body></message>");
    ASSERT_TRUE(PumpUntil([&] {
        TestWindow* carol = context.Window(DLG_CHAT, L"carol");
        return buffer.Queued() == 4 && carol && carol->posted.size() == 1;
    }));
    EXPECT_EQ(room->posted.size(), 0u);
    const auto carolCalls = context.Window(DLG_CHAT, L"carol")->calls.items();
    EXPECT_EQ(std::count(carolCalls.begin(), carolCalls.end(), "show"), 0);

    unlock();
    ASSERT_TRUE(waiting.wait(testsupport::kSafetyWait));
    // During the wait, group stanzas are delivered at once.
    push(Room("live"));
    ASSERT_TRUE(room->posted.waitFor(1));
    go.set();
    ASSERT_TRUE(room->posted.waitFor(4));
    EXPECT_EQ(room->posted.items(),
              (std::vector<std::string>{"3546/0/live", "3546/0/a", "3546/0/b", "3546/0/c"}));
    // The leave for a room without a window was dropped at replay.
    EXPECT_EQ(context.Window(DLG_MULCHAT, L"99"), nullptr);
}

TEST_F(LockReplayTest, ALockDuringTheReplayLosesNothing)
{
    lock();
    push(Room("first"));
    push(Room("second"));
    ASSERT_TRUE(PumpUntil([&] { return buffer.Queued() == 2; }));
    unlock();
    ASSERT_TRUE(waiting.wait(testsupport::kSafetyWait));
    // The user locks again while the replay still waits.
    lock();
    push(Room("third"));
    ASSERT_TRUE(PumpUntil([&] { return buffer.Queued() == 1; }));
    go.set();
    buffer.WaitIdle();
    // Nothing was shown while locked, and everything is still held, in order.
    QCoreApplication::processEvents();
    EXPECT_EQ(room->posted.size(), 0u);
    EXPECT_EQ(buffer.Queued(), 3u);
    unlock();
    ASSERT_TRUE(waiting.wait(testsupport::kSafetyWait));
    go.set();
    ASSERT_TRUE(room->posted.waitFor(3));
    EXPECT_EQ(room->posted.items(),
              (std::vector<std::string>{"3546/0/first", "3546/0/second", "3546/0/third"}));
}

TEST_F(LockReplayTest, AnEmptyReplayOnlyEndsAndNoParserRefuses)
{
    lock();
    unlock();
    go.set();
    buffer.WaitIdle();
    EXPECT_EQ(buffer.Queued(), 0u);
    CLockMessage orphan(nullptr);
    EXPECT_EQ(orphan.StartReplay(), 1);
}

} // namespace
