// Messages after the sign-in reach the messaging layer through the
// application singleton.
// The messaging layer and the dialog manager both name three pool types; the
// dialog manager's names are moved aside while its headers are read.
#include "msgflow/msg_cache.h"
#include "platform/history_store.h"
#define DLG_CHAT DIALOG_POOL_CHAT
#define DLG_MULCHAT DIALOG_POOL_MULCHAT
#define DLG_SYSMESSAGE DIALOG_POOL_SYSMESSAGE
#include "app_support.h"
#undef DLG_CHAT
#undef DLG_MULCHAT
#undef DLG_SYSMESSAGE

#include "imtest/sample_org.h"

using namespace apptest;
using imtest::SampleOrganisation;
using imtest::ScriptedServer;

namespace {

// A chat message after the sign-in reaches the messaging layer through the
// singleton: counted as pending and written to the history store.
TEST_F(AppFixture, ChatMessageAfterSignInIsCountedAndKept)
{
    // The organisation outlives the server that calls into it.
    SampleOrganisation organisation;
    ScriptedServer server;
    ASSERT_TRUE(organisation.Load(SampleOrganisation::DefaultFolder()));
    organisation.Install(server);
    WriteImset(server.port());
    CUserApp* app = MakeApp();
    ASSERT_TRUE(m_window->StartSignIn(L"alice", L"alice-pw", 1));
    ASSERT_TRUE(waitEvent("2011/0"));
    ASSERT_TRUE(server.send("<message from=\"carol\" to=\"alice\" type=\"chat\"><body color=\"255\" height=\"-12\" "
                            "facename=\"Sans\">你好</body></message>"));
    ASSERT_TRUE(PumpUntil([&] { return app->GetMsgCacheMgr()->GetUnreadCount(L"carol") == 1; }));
    EXPECT_EQ(app->GetMsgCacheMgr()->GetPendingSenders(), std::vector<std::wstring>{L"carol"});
    his_feild_st filter;
    filter.type = L"single";
    filter.from = L"carol";
    ASSERT_TRUE(PumpUntil([&] { return app->GetHistory()->count_query(filter) == 1; }));
}

} // namespace

namespace {

// The user's named signals reach the main window as messages whose records
// it owns (the leak check at exit would catch one that is dropped).
TEST_F(AppFixture, PresenceAndSubscriptionReachTheMainWindow)
{
    SampleOrganisation organisation;
    ASSERT_TRUE(organisation.Load(SampleOrganisation::DefaultFolder()));
    ScriptedServer server;
    organisation.Install(server);
    WriteImset(server.port());
    MakeApp();
    std::vector<uint32_t> received;
    CMainWindowCore::Observer observer;
    observer.userEvent = [&](uint32_t message) { received.push_back(message); };
    m_window->SetObserver(std::move(observer));
    ASSERT_TRUE(m_window->StartSignIn(L"alice", L"alice-pw", 1));
    ASSERT_TRUE(PumpUntil([&] { return m_window && CUserApp::Existing()->GetStateManager()->CurrentState() == 1; }));
    received.clear();
    ASSERT_TRUE(server.send("<presence from=\"bob\"><status>away</status></presence>"));
    ASSERT_TRUE(server.send("<presence type=\"subscribe\" from=\"dave\"/>"));
    ASSERT_TRUE(PumpUntil([&] {
        return std::count(received.begin(), received.end(), WM_USER_SHOW_POPWND) == 1 &&
               std::count(received.begin(), received.end(), WM_USER_ADD_RET) == 1;
    }));
}

} // namespace
