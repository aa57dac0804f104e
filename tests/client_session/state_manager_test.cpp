// The presence state machine: the request table, the presence stanza and its
// reply, and the completion of a sign-in.
#include "session_support.h"

#include "imtest/scripted_server.h"
#include "module/request.h"
#include "module/state_manager.h"

#include <atomic>

using namespace sessiontest;
using imtest::Expect;

namespace {

// Global because RecordState is a plain function with no object to write to. The mutex is needed
// since a state change, and with it the callback, can come from the parse thread.
std::vector<int> g_callbacks;
std::mutex g_callbackMutex;

// Reads the state from inside the callback. The machine must have stored the new state before it
// calls, and must not hold a lock that CurrentState would wait for.
void RecordState(StateManager* machine)
{
    std::lock_guard lock(g_callbackMutex);
    g_callbacks.push_back(machine->CurrentState());
}

// Returns a copy made under the lock, so the caller can compare it while other threads go on
// recording.
std::vector<int> Callbacks()
{
    std::lock_guard lock(g_callbackMutex);
    return g_callbacks;
}

class StateMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reply handlers are registered for the whole process. Those left by an earlier test are
        // dropped here, so that a reply cannot reach a machine that no longer exists.
        platform::UnRegAllResult();
        {
            std::lock_guard lock(g_callbackMutex);
            g_callbacks.clear();
        }
        machine.SetChangeCallback(&RecordState);
        machine.SetLoginInfo(L"alice", L"alice-pw", L"", false);
    }
    void TearDown() override { platform::UnRegAllResult(); }

    // The presence reply the server would send for the last request.
    bool ReplyToLastPresence()
    {
        // Looks the handler up by the newest packet id, so this works only while the presence
        // request is the last one to have taken an id. The handler runs on the calling thread,
        // with no server involved.
        auto handler = GetPresenceFunc(CurrentPacketId());
        if (!handler)
            return false;
        CXmlDocument reply(std::string_view("<presence type=\"ok\"/>"));
        reply.Load();
        return handler(reply);
    }

    // Brings the machine online with `presence` the way a completed sign-in does.
    void SignIn(int presence)
    {
        // A failed ASSERT leaves this helper but not the test that called it, which then goes on
        // with a machine that is not online.
        ASSERT_TRUE(machine.ChangeState(presence));
        machine.CompleteLogin();
        ASSERT_EQ(machine.CurrentState(), presence);
        std::lock_guard lock(g_callbackMutex);
        // Drops the callbacks of the sign-in itself, so a test sees just the changes it makes
        // afterwards.
        g_callbacks.clear();
    }

    // Declared before the machine, so the host exists when the machine is built and outlives it.
    TestHost host;
    StateManager machine;
};

TEST_F(StateMachineTest, SignInFromDisconnectedGoesThroughConnecting)
{
    EXPECT_EQ(machine.CurrentState(), STATE_DISCONNECTED);
    EXPECT_TRUE(machine.ChangeState(STATE_AVAILABLE));
    EXPECT_EQ(machine.CurrentState(), STATE_CONNECTING);
    EXPECT_EQ(Callbacks(), (std::vector<int>{STATE_CONNECTING}));
    // The host records the account and the presence asked for: 1 goes with available, and a later
    // test sees 3 for away.
    EXPECT_EQ(host.logins.items(), (std::vector<std::string>{"alice:1"}));
    // A second request while connecting is refused, and leaves no trace:
    // the sign-in completes with the presence it was started for.
    EXPECT_FALSE(machine.ChangeState(STATE_AVAILABLE));
    EXPECT_FALSE(machine.ChangeState(STATE_DND));
    // Had the refused request been stored, the sign-in would complete as dnd instead of available.
    EXPECT_EQ(machine.RequestedState(), STATE_AVAILABLE);
    // The login sequence completes the change.
    machine.CompleteLogin();
    EXPECT_EQ(machine.CurrentState(), STATE_AVAILABLE);
    // The full history has two entries, so the refused requests notified nobody.
    EXPECT_EQ(Callbacks(), (std::vector<int>{STATE_CONNECTING, STATE_AVAILABLE}));
}

TEST_F(StateMachineTest, SignInThatCannotStartStaysConnecting)
{
    host.loginResult = 1;
    // A false result does not mean that nothing changed: the machine is already connecting when
    // the login fails to start, and it stays there until it is told to disconnect.
    EXPECT_FALSE(machine.ChangeState(STATE_AWAY));
    EXPECT_EQ(machine.CurrentState(), STATE_CONNECTING);
    // Giving up: the only way back to disconnected.
    EXPECT_TRUE(machine.ChangeState(STATE_DISCONNECTED));
    EXPECT_EQ(machine.CurrentState(), STATE_DISCONNECTED);
}

TEST_F(StateMachineTest, RequestTable)
{
    struct Row {
        const char* what;
        int from;      // reached by SignIn (online), or -2
        int requested;
        bool taken;
        int after;
    };
    const Row rows[] = {
        {"same state", STATE_AVAILABLE, STATE_AVAILABLE, false, STATE_AVAILABLE},
        {"offline while online", STATE_DND, STATE_OFFLINE, true, STATE_OFFLINE},
        {"disconnected while online", STATE_AVAILABLE, STATE_DISCONNECTED, false, STATE_AVAILABLE},
        {"presence above 3 while online", STATE_AVAILABLE, 4, false, STATE_AVAILABLE},
        {"connecting is never asked for", STATE_AVAILABLE, STATE_CONNECTING, false, STATE_AVAILABLE},
        {"below -2", STATE_DISCONNECTED, -3, false, STATE_DISCONNECTED},
        {"offline while disconnected", STATE_DISCONNECTED, STATE_OFFLINE, false, STATE_DISCONNECTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new machine for each row keeps the result of one request from becoming the start of
        // the next.
        StateManager fresh;
        fresh.SetLoginInfo(L"alice", L"pw", L"", false);
        if (row.from != STATE_DISCONNECTED) {
            ASSERT_TRUE(fresh.ChangeState(row.from));
            fresh.CompleteLogin();
        }
        EXPECT_EQ(fresh.ChangeState(row.requested), row.taken);
        // Read straight after the call. Going offline takes effect at once, without a server
        // reply, while a change between online presences would still show the old state here.
        EXPECT_EQ(fresh.CurrentState(), row.after);
    }
}

TEST_F(StateMachineTest, OfflineThenBackOnlineSignsInAgain)
{
    SignIn(STATE_AVAILABLE);
    EXPECT_TRUE(machine.ChangeState(STATE_OFFLINE));
    EXPECT_EQ(machine.CurrentState(), STATE_OFFLINE);
    EXPECT_EQ(Callbacks(), (std::vector<int>{STATE_OFFLINE}));
    EXPECT_FALSE(machine.ChangeState(STATE_OFFLINE));
    EXPECT_TRUE(machine.ChangeState(STATE_AWAY));
    EXPECT_EQ(machine.CurrentState(), STATE_OFFLINE); // until the sign-in completes
    // Coming back from offline starts a new login rather than sending a presence stanza. Unlike a
    // sign-in from disconnected, it does not show the connecting state meanwhile.
    EXPECT_EQ(host.logins.items().back(), "alice:3");
}

TEST_F(StateMachineTest, PresenceChangeBecomesCurrentWhenTheServerAnswers)
{
    SignIn(STATE_AVAILABLE);
    EXPECT_TRUE(machine.ChangeState(STATE_DND));
    EXPECT_EQ(machine.CurrentState(), STATE_AVAILABLE);
    // Sending the stanza changes nothing visible; state and callback both wait for the reply.
    EXPECT_TRUE(Callbacks().empty());
    ASSERT_TRUE(ReplyToLastPresence());
    EXPECT_EQ(machine.CurrentState(), STATE_DND);
    EXPECT_EQ(Callbacks(), (std::vector<int>{STATE_DND}));
}

TEST_F(StateMachineTest, LoginTextsAreCutTo255Characters)
{
    machine.SetLoginInfo(L"bob", std::wstring(300, L'p'), std::wstring(10, L't'), true);
    // The password is cut from 300 to 255 characters without an error, while shorter texts are
    // kept whole.
    EXPECT_EQ(machine.Password().size(), 255u);
    EXPECT_EQ(machine.Account(), L"bob");
    EXPECT_EQ(machine.ThirdText(), std::wstring(10, L't'));
    EXPECT_TRUE(machine.LoginLink());
}

TEST(PresencePacket, CarriesTheIdAndTheStatusName)
{
    EXPECT_EQ(BuildPresencePacket(7, L"dnd"), L"<presence id=\"7\"><status>dnd</status></presence>");
    EXPECT_EQ(PresenceName(STATE_OFFLINE), L"unavailable");
    EXPECT_EQ(PresenceName(STATE_AVAILABLE), L"available");
    EXPECT_EQ(PresenceName(STATE_AWAY), L"away");
    // A number outside the presences gives an empty name instead of a failure.
    EXPECT_EQ(PresenceName(4), L"");
}

// The state is written by the parse thread (replies, sign-in completion)
// while the UI thread asks for changes; every read sees a whole state.
TEST_F(StateMachineTest, ParseThreadAndUiThreadChangeTheStateTogether)
{
    SignIn(STATE_AVAILABLE);
    std::atomic<bool> stop{false};
    std::thread parse([&] {
        while (!stop)
            machine.OnHandleStateChange();
    });
    for (int i = 0; i < 200; ++i) {
        // The result is not checked, because it depends on how far the other thread has got: a
        // request for the state just reached is refused.
        machine.ChangeState(i % 2 ? STATE_DND : STATE_AWAY);
        // Read once into a local, so the three comparisons judge the same value. The check is an
        // EXPECT, since leaving the test early with the thread unjoined would end the process.
        const int s = machine.CurrentState();
        EXPECT_TRUE(s == STATE_AVAILABLE || s == STATE_DND || s == STATE_AWAY) << s;
    }
    stop = true;
    parse.join();
}

// Over the wire: the dnd stanza reaches the server, its answer completes the change.
TEST(StateMachineSession, PresenceStanzaAndItsReplyOverLoopback)
{
    App();
    platform::UnRegAllResult();
    imtest::ScriptedServer server;
    // Handlers are found by packet id, so the answer has to carry the id of the stanza it replies
    // to. It is set up before the client connects.
    server.answer(Expect::Root("presence"), {"<presence type=\"ok\" id=\"{id}\"/>"});
    TestHost host;
    ASSERT_EQ(host.m_socket.Start(), 0);
    ASSERT_TRUE(host.m_socket.ConnectServer(L"127.0.0.1", server.port()));
    ASSERT_TRUE(host.connected.waitFor(1));

    StateManager machine;
    machine.SetLoginInfo(L"alice", L"pw", L"", false);
    ASSERT_TRUE(machine.ChangeState(STATE_AVAILABLE));
    // Completes the sign-in by hand, so the test needs no login exchange with the server.
    machine.CompleteLogin();
    ASSERT_TRUE(machine.ChangeState(STATE_DND));
    // The reply arrives from the socket, so the change has to be waited for rather than checked at
    // once.
    ASSERT_TRUE(PumpUntil([&] { return machine.CurrentState() == STATE_DND; }));
    auto sent = server.received();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().text("status"), "dnd");
    EXPECT_EQ(sent.back().id(), std::to_string(CurrentPacketId()));
    // A handler left registered would outlive the local machine.
    platform::UnRegAllResult();
}

} // namespace
