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
#include "platform/text.h"

#include <algorithm>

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
    ASSERT_NO_FATAL_FAILURE(ServeSample(organisation, server));
    CUserApp* app = MakeApp();
    ASSERT_NO_FATAL_FAILURE(StartSignInAndWait());
    ASSERT_TRUE(server.send("<message from=\"carol\" to=\"alice\" type=\"chat\"><body color=\"255\" height=\"-12\" "
                            "facename=\"Sans\">你好</body></message>"));
    ASSERT_TRUE(PumpUntil([&] { return app->GetMsgCacheMgr()->GetUnreadCount(L"carol") == 1; }));
    EXPECT_EQ(app->GetMsgCacheMgr()->GetPendingSenders(), std::vector<std::wstring>{L"carol"});
    his_feild_st filter;
    filter.type = L"single";
    filter.from = L"carol";
    ASSERT_TRUE(PumpUntil([&] { return app->GetHistory()->count_query(filter) == 1; }));
}

// A chat body holding the zero character, as a reference or as a byte, is
// counted and kept whole, the character given as U+FFFD.
TEST_F(AppFixture, ChatBodiesHoldingAZeroCharacterAreKeptWhole)
{
    using namespace std::string_literals;
    SampleOrganisation organisation;
    ScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(ServeSample(organisation, server));
    CUserApp* app = MakeApp();
    ASSERT_NO_FATAL_FAILURE(StartSignInAndWait());
    const std::string bodies[] = {"one 前&#0;后", "two 前&#x0;后", "three 前\0后"s};
    for (const std::string& body : bodies)
        ASSERT_TRUE(
            server.send("<message from=\"carol\" to=\"alice\" type=\"chat\"><body>" + body + "</body></message>"));
    ASSERT_TRUE(PumpUntil([&] { return app->GetMsgCacheMgr()->GetUnreadCount(L"carol") == 3; }))
        << app->GetMsgCacheMgr()->GetUnreadCount(L"carol");
    his_feild_st filter;
    filter.type = L"single";
    filter.from = L"carol";
    ASSERT_TRUE(PumpUntil([&] { return app->GetHistory()->count_query(filter) == 3; }));
    std::vector<std::wstring> kept;
    const auto query = app->GetHistory()->open_query(filter, 0);
    ASSERT_NE(query, 0);
    while (const his_feild_st* record = app->GetHistory()->read_query(query))
        kept.push_back(record->content);
    app->GetHistory()->close_query(query);
    for (const wchar_t* body : {L"one 前\uFFFD后", L"two 前\uFFFD后", L"three 前\uFFFD后"})
        EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                                [&](const std::wstring& content) { return content.find(body) != std::wstring::npos; }),
                  1)
            << platform::W2UTF8(body);
}

} // namespace

namespace {

// The user's named signals reach the main window as messages whose records
// it owns (the leak check at exit would catch one that is dropped).
TEST_F(AppFixture, PresenceAndSubscriptionReachTheMainWindow)
{
    SampleOrganisation organisation;
    ScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(ServeSample(organisation, server));
    MakeApp();
    std::vector<uint32_t> received;
    CMainWindowCore::Observer observer;
    observer.userEvent = [&](uint32_t message) { received.push_back(message); };
    m_window->AddObserver(std::move(observer));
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

namespace {

// history.db damaged as a disk or a crash damages it: random bytes
// throughout, or garbage over its middle (a store of many records that
// still opens).
void DamageHistory(const std::string& path, bool whole)
{
    if (!whole) {
        history store;
        ASSERT_TRUE(store.open(platform::UTF82W(path))) << store.last_error();
        std::vector<his_feild_st> batch;
        for (int i = 0; i < 3000; ++i)
            batch.push_back(MakeHistoryRecord(L"single", 1000 + i, L"peer" + std::to_wstring(i % 50), L"alice",
                                              L"<body>old message " + std::to_wstring(i) + std::wstring(150, L'x') +
                                                  L"</body>"));
        ASSERT_TRUE(store.write_batch(batch.data(), batch.size())) << store.last_error();
    } else {
        std::ofstream(path, std::ios::binary) << std::string(40000, 'x');
    }
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(0, std::ios::end);
    const long size = static_cast<long>(file.tellg());
    const long from = whole ? 0 : size / 16;
    const long to = whole ? size : size * 15 / 16;
    file.seekp(from);
    uint32_t state = 777;
    for (long i = from; i < to; ++i) {
        state = state * 1103515245u + 12345u;
        file.put(static_cast<char>(state >> 24));
    }
}

class DamagedHistoryTest : public AppFixture, public ::testing::WithParamInterface<bool> {};

// With a damaged history.db the client notices, sets the file aside, tells
// the window once and goes on keeping the messages that arrive.
TEST_P(DamagedHistoryTest, IsSetAsideAndLaterMessagesAreKept)
{
    const bool whole = GetParam();
    SampleOrganisation organisation;
    ScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(ServeSample(organisation, server));
    // The folder of the user id the server confirms, which the sign-in keeps.
    ASSERT_TRUE(platform::CreateIMDirs(imtest::SampleId(L"alice")));
    const std::string personal = platform::W2UTF8(platform::GetPersonalDir());
    DamageHistory(personal + "history.db", whole);
    CUserApp* app = MakeApp();
    ASSERT_TRUE(m_window->StartSignIn(imtest::SampleId(L"alice"), L"alice-pw", 1));
    ASSERT_TRUE(waitEvent("2011/0"));
    // Random bytes are found at the open; garbage in the middle at the open
    // or at the first write, whichever first reads a damaged page.
    if (whole) {
        EXPECT_TRUE(hasEvent("2013/0"));
    }
    for (const char* text : {"你好", "在吗"})
        ASSERT_TRUE(server.send(std::string("<message from=\"carol\" to=\"alice\" type=\"chat\"><body color=\"255\" "
                                            "height=\"-12\" facename=\"Sans\">") + text + "</body></message>"));
    // Read as the history manager reads: through a connection of its own,
    // as the client's store is replaced on the parse thread.
    his_feild_st filter;
    filter.type = L"single";
    filter.from = L"carol";
    ASSERT_TRUE(PumpUntil([&] {
        history reader;
        return hasEvent("2013/0") && reader.open(platform::UTF82W(personal + "history.db")) &&
               reader.count_query(filter) == 2;
    })) << ::testing::PrintToString(events()) << " count "
        << [&] { history reader; return reader.open(platform::UTF82W(personal + "history.db")) ? reader.count_query(filter) : -1; }();
    ASSERT_NE(app->GetHistory(), nullptr);
    const auto all = events();
    EXPECT_EQ(std::count(all.begin(), all.end(), "2013/0"), 1) << "told once";
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(personal)) {
        const std::string name = entry.path().filename().string();
        aside += name.rfind("history.db.damaged-", 0) == 0 && name.find("-wal") == std::string::npos &&
                 name.find("-shm") == std::string::npos;
    }
    EXPECT_EQ(aside, 1) << "one copy of the store (with its log files, if any)";
}

INSTANTIATE_TEST_SUITE_P(RandomBytesOrGarbageInTheMiddle, DamagedHistoryTest, ::testing::Bool());

} // namespace
