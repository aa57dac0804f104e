// The application singleton's own operations: the log's life across
// sign-ins, the connect request it posts, and the handler registrations.
#include "app_support.h"

#include "event/client_log.h"
#include "module/request.h"
#include "module/session.h"
#include "utility/user_set.h"

using namespace apptest;

namespace {

// A window that keeps the connect requests it is sent.
class ConnectRecorder : public platform::CWindowBase {
public:
    // The message carries a heap-allocated request in `lParam`, and the receiver owns it. The
    // unique_ptr frees it after a copy is kept, so a test can read the copy at any later time.
    // Other messages are ignored.
    intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t lParam) override
    {
        if (message == WM_CONNECT_SERVER) {
            std::unique_ptr<ConnectServerRequest> request(reinterpret_cast<ConnectServerRequest*>(lParam));
            requests.push_back(*request);
        }
        return 0;
    }
    std::vector<ConnectServerRequest> requests;
};

TEST_F(AppFixture, EachSignInHasALogOfItsOwnAndANewSession)
{
    CUserApp* app = CUserApp::Instance();
    ASSERT_EQ(app->Init(), 0);
    const platform::LogHandle first = ClientLog();
    EXPECT_NE(first, 0);
    // The pointer is held across Uninit() and the second Init(); the checks below rely on the same
    // object staying alive while its session stops and starts.
    CEventSocket* socket = app->GetEventSocket();
    ASSERT_NE(socket, nullptr);
    EXPECT_TRUE(socket->session()->IsStarted());
    EXPECT_EQ(app->Uninit(), 0);
    EXPECT_EQ(ClientLog(), 0);
    EXPECT_FALSE(socket->session()->IsStarted());

    ASSERT_EQ(app->Init(), 0);
    EXPECT_NE(ClientLog(), 0);
    EXPECT_EQ(app->GetEventSocket(), socket) << "the session owner is kept";
    EXPECT_TRUE(socket->session()->IsStarted());
    app->Uninit();
}

TEST_F(AppFixture, LoginPostsTheServerFromTheSettings)
{
    struct Row {
        const char* port;
        int expected;
    };
    // Leading blanks and trailing text around a number are accepted. No digits, an empty value and
    // 70000, which is above the highest port 65535, all give 0, and the request is still posted.
    for (const Row& row : {Row{"5222", 5222}, Row{" 5222 (im)", 5222}, Row{"abc", 0}, Row{"", 0}, Row{"70000", 0}}) {
        SCOPED_TRACE(row.port);
        std::ofstream(m_folder / "imset.ini") << "[IMSET]\nimserver=im.example.org\nimserverport=" << row.port << "\n";
        CUserApp* app = CUserApp::Instance();
        ConnectRecorder window;
        app->SetMainWindow(window.CreateWindowHandle());
        ASSERT_EQ(app->Login(L"alice", L"alice-pw", 1, L"", false), 0);
        // Login() has returned by now, but the request arrives through the event loop, so the loop
        // has to run before the window sees it.
        ASSERT_TRUE(PumpUntil([&] { return !window.requests.empty(); }));
        EXPECT_EQ(window.requests.front().host, L"im.example.org");
        EXPECT_EQ(window.requests.front().port, row.expected);
        EXPECT_EQ(app->GetUserSet()->account, L"alice");
        // The window is local to the loop body, so the application must let go of its handle
        // before it is destroyed.
        app->SetMainWindow(0);
        CUserApp::Release();
    }
}

TEST_F(AppFixture, LoginNeedsItsTexts)
{
    CUserApp* app = CUserApp::Instance();
    ConnectRecorder window;
    app->SetMainWindow(window.CreateWindowHandle());
    // An empty password is refused with 1, and no user set is created.
    EXPECT_EQ(app->Login(L"alice", L"", 1, L"", false), 1);
    EXPECT_EQ(app->GetUserSet(), nullptr);
    // Gives a wrongly posted request the chance to arrive; without this the emptiness check would
    // pass whatever Login() did.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.requests.empty()) << "nothing is posted";
    app->SetMainWindow(0);
}

TEST_F(AppFixture, MessageHandlersGoUnderTheirFixedIds)
{
    CUserApp* app = CUserApp::Instance();
    // Empty functions are tried first, while nothing is registered, so the lookup after them shows
    // that a refused handler leaves no entry behind.
    EXPECT_EQ(app->RegisterMessageHandler({}), 1);
    EXPECT_EQ(app->RegisterGroupMessageHandler({}), 1);
    EXPECT_FALSE(GetMessageFunc(ID_DEFAULT_MESSAGE));
    EXPECT_EQ(app->RegisterMessageHandler([](CXmlDocument&) { return true; }), 0);
    EXPECT_EQ(app->RegisterGroupMessageHandler([](CXmlDocument&) { return true; }), 0);
    EXPECT_TRUE(GetMessageFunc(ID_DEFAULT_MESSAGE));
    EXPECT_TRUE(GetCMessageFunc());
}

} // namespace
