// The sign-in end to end: the main window's sign-in start, the singleton,
// the session and the login sequence against the scripted IM server.
#include "utility/imset.h"
#include "app_support.h"

#include "app/login.h"
#include "event/client_log.h"
#include "history/history_reader.h"
#include "imtest/sample_org.h"
#include "module/request.h"
#include "module/state_manager.h"
#include "msgflow/context.h"
#include "platform/history_store.h"
#include "platform/log.h"
#include "utility/user_set.h"

#include <fstream>
#include <functional>
#include <iterator>

using namespace apptest;
using imtest::Expect;
using imtest::SampleId;
using imtest::SampleOrganisation;
using imtest::ScriptedServer;

namespace {

// Fixture for the tests that run a whole sign-in. Each of them makes its own ScriptedServer as a
// local and passes it to InstallSample, while the organisation behind the replies is a member.
// Locals go at the end of the test body, so the server is gone before m_org is, an order to keep
// when a test is changed.
class LoginTest : public AppFixture {
protected:
    void InstallSample(ScriptedServer& server) { ServeSample(m_org, server); }

    // Events are recorded as "sub id/value", with value 0 for a step that worked; a refused auth
    // shows as "2002/512" instead. The list is compared as a whole, so a missing, extra or swapped
    // event fails the test.
    const std::vector<std::string> kFullChain{"2001/0", "2003/0", "2005/0", "2011/0", "2007/0"};
    SampleOrganisation m_org;
};

// ReadFile returns raw bytes, so the roster has to be decoded before the tests can search it with
// wide strings. The byte-order mark is not looked at here; the full-chain test checks the raw
// bytes for it.
std::wstring ReadRosterFile()
{
    const std::string bytes = ReadFile(platform::W2UTF8(RosterFilePath()));
    return platform::FromUtf16LE(bytes);
}

// Follows one sign-in from three sides: the events raised, the stanzas the server received, and
// what is left on disk and in the models afterwards. The waits come before the comparisons because
// the replies arrive after StartSignIn has returned.
TEST_F(LoginTest, FullChainRaisesEveryEventInOrderAndSavesWhatItGot)
{
    ScriptedServer server;
    InstallSample(server);
    CUserApp* app = MakeApp();
    // Signed in with the mail address, as a user would: the client's own id
    // is then the one the server uses.
    ASSERT_TRUE(m_window->StartSignIn(SampleId(L"alice"), L"alice-pw", 1));
    // "2007/0" is the last entry of kFullChain, so once it has been seen the recorded list can be
    // compared in full.
    ASSERT_TRUE(waitEvent("2007/0")) << ::testing::PrintToString(events());
    EXPECT_EQ(events(), kFullChain);
    ASSERT_TRUE(waitState(1));
    EXPECT_EQ(states().front(), -1) << "the sign-in is reported as connecting first";
    EXPECT_EQ(app->GetStateManager()->CurrentState(), 1);

    // What the server was sent, in order of the chain.
    std::vector<imtest::Stanza> sent;
    // Keepalives depend on timing and may fall between any two steps. Leaving them out keeps the
    // positions used below fixed.
    for (const auto& stanza : server.received())
        if (stanza.attr("method") != "keepalive")
            sent.push_back(stanza);
    // Has to be an ASSERT: the lines below index sent[0] to sent[5] and would read past the end of
    // a shorter list.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].attr("method"), "auth");
    // Tests the position and not just the presence: method must be the first attribute written in
    // the auth stanza.
    EXPECT_EQ(sent[0].attributes.front().first, "method");
    EXPECT_EQ(sent[0].text("username"), SampleId("alice"));
    EXPECT_EQ(sent[0].text("password"), SampleOrganisation::EncodePassword("alice-pw"));
    EXPECT_EQ(sent[1].attr("method"), "imset");
    EXPECT_EQ(sent[2].attr("method"), "roster");
    EXPECT_EQ(sent[2].id(), "2");
    EXPECT_EQ(sent[3].attr("method"), "vcard");
    EXPECT_EQ(sent[3].attr("to"), SampleId("alice"));
    EXPECT_EQ(sent[4].root, "presence");
    EXPECT_EQ(sent[4].text("status"), "available");
    EXPECT_EQ(sent[4].text("vcard/name"), m_org.account("alice")->name);
    EXPECT_EQ(sent[5].attr("method"), "structure");
    // The structure request has a fixed id: GetStructurePack takes no argument and writes 3
    // itself, as the LoginStanzas test shows.
    EXPECT_EQ(sent[5].id(), "3");
    EXPECT_TRUE(sent[5].hasAttr("cache"));
    EXPECT_EQ(m_org.signedIn().count(SampleId("alice")), 1u);

    // list.xml: the roster reply as UTF-16LE without a byte-order mark.
    const std::string raw = ReadFile(platform::W2UTF8(RosterFilePath()));
    // Without this guard an empty file would pass the next check, since an empty string also
    // differs from the mark.
    ASSERT_GE(raw.size(), 2u);
    EXPECT_NE(raw.substr(0, 2), std::string("\xFF\xFE"));
    const std::wstring roster = ReadRosterFile();
    // rfind with start position 0 can match at the very beginning and nowhere else, so this is a
    // "starts with" test. The same idiom is used for event prefixes and for the service link's
    // text.
    EXPECT_EQ(roster.rfind(L"<iq", 0), 0u);
    EXPECT_NE(roster.find(L"uid=\"" + SampleId(L"bob") + L"\""), std::wstring::npos);

    // The user's models and settings were filled.
    IAppUser* user = app->GetUser();
    ASSERT_NE(user, nullptr);
    std::vector<UserEntry> entries;
    EXPECT_EQ(user->GetFriendListMgr()->GetUserEntries(SampleId(L"bob"), entries), 1u);
    ASSERT_TRUE(waitOrganisation());
    UserEntry dave;
    EXPECT_TRUE(user->GetOrgManager()->store().FindUser(SampleId(L"dave"), dave));
    EXPECT_EQ(app->GetUserSet()->nickname, platform::UTF82W(m_org.account("alice")->name));
    ASSERT_NE(user->GetLogin(), nullptr);
    EXPECT_NE(user->GetLogin()->GetKeepLive(), nullptr);

    // The service link registered on its kept connection.
    ASSERT_TRUE(m_commandPort.waitPackets(1));
    const auto packet = m_commandPort.packets().front();
    EXPECT_EQ(packet.type, SERVICE_CMD_REGISTER);
    // Client and test share one process, so getpid() here gives the same number the client put
    // into its registration. The id in front is the server's form of the account.
    EXPECT_EQ(packet.text, SampleId("alice") + " 127.0.0.1 3.0.2.7265 " + std::to_string(::getpid()));
    EXPECT_EQ(packet.length, packet.text.size() + 1);

    // The pushed configuration was read whole and saved.
    const std::string imset = ReadFile(platform::W2UTF8(CIMSet::FilePath()));
    EXPECT_NE(imset.find("示例公司"), std::string::npos) << imset;
    EXPECT_NE(imset.find("smtp_host"), std::string::npos) << imset;
}

// The organisation a sign-in saves as org.xml is what the history manager
// reads: departments with their members and everyone's name.
TEST_F(LoginTest, SavedOrganisationOpensInTheHistoryManager)
{
    ScriptedServer server;
    InstallSample(server);
    MakeApp();
    // Typed as the bare local part, yet the lookups below use SampleId: the saved file has to hold
    // the server's ids whatever was typed.
    ASSERT_TRUE(m_window->StartSignIn(L"alice", L"alice-pw", 1));
    ASSERT_TRUE(waitEvent("2007/0")) << ::testing::PrintToString(events());

    const std::string raw = ReadFile(platform::W2UTF8(platform::GetPersonalDir() + L"org.xml"));
    ASSERT_GE(raw.size(), 2u);
    // The length 2 must be given. Built from the literal alone, the string would end at the zero
    // byte and hold just "<". In UTF-16LE that character is the two bytes 3C 00, so a mark in
    // front or a UTF-8 file would both fail here.
    EXPECT_EQ(raw.substr(0, 2), std::string("<\0", 2)) << "UTF-16LE without a byte-order mark";

    CHistoryReader reader(platform::GetPersonalDir());
    const std::set<std::wstring> research{SampleId(L"alice"), SampleId(L"bob")},
        sales{SampleId(L"carol"), SampleId(L"dave")};
    ASSERT_NE(reader.FindGroup(L"2"), nullptr);
    EXPECT_EQ(*reader.FindGroup(L"2"), research);
    ASSERT_NE(reader.FindGroup(L"3"), nullptr);
    EXPECT_EQ(*reader.FindGroup(L"3"), sales);
    ASSERT_NE(reader.FindGroup(L"1"), nullptr);
    // Department 1 is found but has no members of its own. Alice and bob belong to department 2
    // and are not counted for a department above it, so an empty set is right here and differs
    // from the null of an unknown id.
    EXPECT_TRUE(reader.FindGroup(L"1")->empty());
    EXPECT_EQ(reader.GetDisplayName(SampleId(L"alice")), L"王小丽");
    EXPECT_EQ(reader.GetDisplayName(SampleId(L"dave")), L"赵大伟");
    ASSERT_NE(reader.FindContact(SampleId(L"carol")), nullptr);
    EXPECT_EQ(reader.FindContact(SampleId(L"carol"))->nickname, L"Carol");
}

// Refusals end the sign-in with the step's event and the server's code; the
// roster reply is saved to list.xml even when it is a refusal.
TEST_F(LoginTest, RefusalEndsTheChainWithTheServersCode)
{
    struct Row {
        const char* what;
        const char* method;
        std::vector<std::string> events;
        bool rosterSaved;
    };
    const Row rows[] = {
        {"auth refused", "auth", {"2002/512"}, false},
        {"roster refused", "roster", {"2001/0", "2003/0", "2006/512"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Removes a list.xml left by an earlier run, so that the file read further down can only
        // come from this row. Removing a file that does not exist is no error.
        std::filesystem::remove(platform::W2UTF8(RosterFilePath()));
        {
            ScriptedServer server;
            // Just the row's method is refused; the other steps still get the sample's answers.
            // That is how the roster row gets through "2001/0" and "2003/0" before it ends with
            // "2006/512".
            server.answer(Expect::Root("iq").Method(row.method),
                          {std::string("<iq type=\"error\" method=\"") + row.method +
                           "\" id=\"{id}\"><error>512</error></iq>"});
            InstallSample(server);
            MakeApp();
            ASSERT_TRUE(m_window->StartSignIn(L"alice", L"alice-pw", 1));
            const std::string last = row.events.back();
            ASSERT_TRUE(waitEvent(last)) << ::testing::PrintToString(events());
            ASSERT_TRUE(waitState(-2)) << "a refused sign-in ends disconnected";
            EXPECT_EQ(events(), row.events);
            // The chain ends at the refusal: the own card is never asked for.
            EXPECT_EQ(server.count(Expect::Root("iq").Method("vcard")), 0u);
            if (row.rosterSaved) {
                const std::wstring roster = ReadRosterFile();
                EXPECT_NE(roster.find(L"type=\"error\""), std::wstring::npos);
                EXPECT_NE(roster.find(L"512"), std::wstring::npos);
            }
            // Takes the client down while the server still exists: sign out, destroy the window,
            // release the singleton, then drop the reply handlers. The server follows at the end
            // of the block, and the next row starts with a new client.
            m_window->SignOut();
            m_window.reset();
            CUserApp::Release();
            platform::UnRegAllResult();
        }
        // Done after the block, when client and server are both gone, so nothing from this row
        // ends up in the next row's records.
        clearRecords();
    }
}

TEST_F(LoginTest, LostConnectionTakesASignedInClientOffline)
{
    ScriptedServer server;
    InstallSample(server);
    CUserApp* app = MakeApp();
    ASSERT_TRUE(m_window->StartSignIn(L"alice", L"alice-pw", 1));
    // Waits for the own card's step and state 1, not for the whole chain: the client counts as
    // signed in before the structure has been confirmed.
    ASSERT_TRUE(waitEvent("2011/0"));
    ASSERT_TRUE(waitState(1));
    server.drop();
    ASSERT_TRUE(PumpUntil([&] {
        // The value behind 2099 is left open, so the events are searched by prefix instead of with
        // waitEvent, which is given a complete "id/value" string.
        for (const auto& e : events())
            if (e.rfind("2099/", 0) == 0)
                return true;
        return false;
    })) << ::testing::PrintToString(events());
    // A lost connection ends in state 0, as a sign-out does. State -2 is what a sign-in that
    // failed ends in.
    ASSERT_TRUE(waitState(0));
    EXPECT_EQ(app->GetStateManager()->CurrentState(), 0);
}

TEST_F(LoginTest, SecondSignInReusesTheSingletonsObjects)
{
    ScriptedServer server;
    InstallSample(server);
    CUserApp* app = MakeApp();
    ASSERT_TRUE(m_window->StartSignIn(L"alice", L"alice-pw", 1));
    ASSERT_TRUE(waitEvent("2007/0"));
    // The register packet must be in before signing out. The checks below rely on packet 0 being
    // the registration and packet 1 the unregistration.
    ASSERT_TRUE(m_commandPort.waitPackets(1));
    IAppUser* user = app->GetUser();
    CUserSet* settings = app->GetUserSet();
    CLogin* login = user->GetLogin();
    CSsoLogin* link = login->GetSsoLogin();
    history* store = app->GetHistory();
    CMulChatMsgMgr* mulChat = app->GetMulChatMsgMgr();
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(store->is_open());

    m_window->SignOut();
    // Signing out closes the store but keeps the object, which is why the pointer taken earlier
    // may still be used here and is compared again after the second sign-in.
    EXPECT_FALSE(store->is_open());
    // Unregistered on a connection of its own; the kept one was closed.
    ASSERT_TRUE(m_commandPort.waitPackets(2));
    const auto unregister = m_commandPort.packets()[1];
    EXPECT_EQ(unregister.type, SERVICE_CMD_UNREGISTER);
    EXPECT_NE(unregister.connection, m_commandPort.packets()[0].connection);
    EXPECT_TRUE(m_commandPort.waitClosed(m_commandPort.packets()[0].connection));
    EXPECT_EQ(app->GetStateManager()->CurrentState(), 0);

    // Without clearing, the first sign-in's "2007/0" would satisfy the next wait at once, and the
    // list would hold both chains.
    clearRecords();
    ASSERT_TRUE(m_window->StartSignIn(L"alice", L"alice-pw", 2));
    ASSERT_TRUE(waitEvent("2007/0")) << ::testing::PrintToString(events());
    EXPECT_EQ(events(), kFullChain);
    ASSERT_TRUE(waitState(2));
    EXPECT_EQ(app->GetUser(), user);
    EXPECT_EQ(app->GetUserSet(), settings);
    EXPECT_EQ(user->GetLogin(), login);
    EXPECT_EQ(login->GetSsoLogin(), link);
    EXPECT_EQ(app->GetHistory(), store);
    EXPECT_EQ(app->GetMulChatMsgMgr(), mulChat);
    EXPECT_TRUE(store->is_open());
    EXPECT_EQ(server.count(Expect::Root("iq").Method("auth")), 2u);
    // The second presence announced "dnd".
    const auto presences = server.received();
    std::string lastStatus;
    // Each match overwrites the one before, so the last presence with a status wins. The server
    // has seen both sign-ins: state 1 announced "available" and state 2 "dnd".
    for (const auto& stanza : presences)
        if (stanza.root == "presence" && !stanza.text("status").empty())
            lastStatus = stanza.text("status");
    EXPECT_EQ(lastStatus, "dnd");
    ASSERT_TRUE(m_commandPort.waitPackets(3));
    EXPECT_EQ(m_commandPort.packets()[2].type, SERVICE_CMD_REGISTER);
}

// The sample server signs "alice" in as alice@example.org: whatever form of
// the account was typed, the client is the server's user id everywhere.
TEST_F(LoginTest, TheLocalPartSignsInAsTheServersUserId)
{
    ScriptedServer server;
    InstallSample(server);
    CUserApp* app = MakeApp();
    const std::wstring uid = SampleId(L"alice");
    ASSERT_TRUE(m_window->StartSignIn(L"alice", L"alice-pw", 1));
    ASSERT_TRUE(waitEvent("2007/0")) << ::testing::PrintToString(events());
    EXPECT_EQ(events(), kFullChain);
    // The auth goes out as typed; every request after the configuration
    // names the user id, and the own card is asked for once.
    EXPECT_EQ(server.count(Expect::Root("iq").Method("auth")), 1u);
    EXPECT_EQ(server.count(Expect::Root("iq").Method("vcard").Attr("to", "alice")), 0u);
    EXPECT_EQ(server.count(Expect::Root("iq").Method("vcard").Attr("to", platform::W2UTF8(uid))), 1u);

    // One personal folder, the user id's; the one the typed name made is gone.
    EXPECT_EQ(platform::GetPersonalDir(), platform::PersonalDirFor(uid));
    EXPECT_FALSE(std::filesystem::exists(platform::W2UTF8(platform::PersonalDirFor(L"alice"))));
    EXPECT_TRUE(std::filesystem::exists(platform::W2UTF8(RosterFilePath())));
    EXPECT_TRUE(app->GetHistory()->is_open());
    // The own id of every check and of the history's own lines.
    EXPECT_EQ(app->GetUserSet()->account, uid);
    EXPECT_EQ(app->GetUser()->Account(), uid);
    EXPECT_EQ(app->GetStateManager()->Account(), uid);
    EXPECT_EQ(MsgFlowContext().Account(), uid);
    ASSERT_TRUE(m_commandPort.waitPackets(1));
    // The space belongs to the prefix: it makes the user id the whole first word of the text, so a
    // longer name that merely begins with it would not match.
    EXPECT_EQ(m_commandPort.packets().front().text.rfind(platform::W2UTF8(uid) + " ", 0), 0u);
}

// What an earlier sign-in kept under the typed name (history, settings) is
// the user id's from then on, and signing in with the full id finds it.
TEST_F(LoginTest, AFolderKeptUnderTheTypedNameBecomesTheUserIdsFolder)
{
    const std::wstring uid = SampleId(L"alice");
    const std::string typedFolder = platform::W2UTF8(platform::PersonalDirFor(L"alice"));
    std::filesystem::create_directories(typedFolder);
    {
        // The store is closed and destroyed before the client starts, so the test holds no open
        // database in the folder that the sign-in is about to replace.
        history store;
        ASSERT_TRUE(store.open(platform::UTF82W(typedFolder) + L"history.db"));
        ASSERT_TRUE(store.write(MakeHistoryRecord(L"single", 1700000000, L"alice", SampleId(L"bob"), L"kept line")));
        store.close();
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // Its section bears the typed name, yet the mood must be found later under the user id.
    std::ofstream(typedFolder + "userset.ini") << "[alice]\nmood=kept mood\n";

    const auto countKept = [](history& store) {
        his_feild_st filter;
        filter.content = L"kept line";
        return store.count_query(filter);
    };
    ScriptedServer server;
    InstallSample(server);
    CUserApp* app = MakeApp();
    ASSERT_TRUE(m_window->StartSignIn(L"alice", L"alice-pw", 1));
    ASSERT_TRUE(waitEvent("2007/0")) << ::testing::PrintToString(events());
    EXPECT_EQ(platform::GetPersonalDir(), platform::PersonalDirFor(uid));
    EXPECT_FALSE(std::filesystem::exists(typedFolder));
    EXPECT_EQ(countKept(*app->GetHistory()), 1);
    EXPECT_EQ(app->GetUserSet()->mood, L"kept mood");
    // The presence went out with the kept mood.
    bool moodSent = false;
    // |= keeps a hit once found, so a presence without the mood, before or after, does not undo
    // it.
    for (const auto& stanza : server.received())
        moodSent |= stanza.root == "presence" && stanza.text("mood") == "kept mood";
    EXPECT_TRUE(moodSent);

    m_window->SignOut();
    clearRecords();
    ASSERT_TRUE(m_window->StartSignIn(uid, L"alice-pw", 1));
    ASSERT_TRUE(waitEvent("2007/0")) << ::testing::PrintToString(events());
    EXPECT_EQ(platform::GetPersonalDir(), platform::PersonalDirFor(uid));
    // Still exactly one: the second sign-in, with the full id, neither loses the kept line nor
    // brings it in again.
    EXPECT_EQ(countKept(*app->GetHistory()), 1);
    EXPECT_EQ(app->GetUserSet()->mood, L"kept mood");
    EXPECT_EQ(app->GetUserSet()->account, uid);
}

// Requests that cannot go out end the sign-in with a failure event instead of
// leaving it "connecting" forever.
TEST_F(LoginTest, AuthThatCannotGoOutEndsWithAFailureEvent)
{
    struct Row {
        const char* what;
        std::wstring password;
        bool loginLink;
        std::string event;
        std::vector<std::string> boxes;
        const char* said; // on standard error
    };
    const Row rows[] = {
        {"password beyond single bytes", L"密码abc", false, "2002/" + std::to_string(LOGIN_ERROR_PASSWORD_CHARS), {},
         "the password holds a character above U+00FF"},
        {"browser login link", L"alice-pw", true, "2002/" + std::to_string(LOGIN_ERROR_NOT_SENT), {"NOT IMPLEMENTED!!!!"},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            ScriptedServer server;
            InstallSample(server);
            MakeApp();
            ::testing::internal::CaptureStderr();
            // Both results are stored first and asserted after the capture has ended. A failing
            // ASSERT leaves the test at once, and standard error would otherwise stay captured.
            const bool started = m_window->StartSignIn(L"alice", row.password, 1, L"", row.loginLink);
            const bool raised = waitEvent(row.event);
            const std::string said = ::testing::internal::GetCapturedStderr();
            ASSERT_TRUE(started);
            ASSERT_TRUE(raised) << ::testing::PrintToString(events());
            // An empty expected text is found at position 0, so the login-link row asks nothing of
            // standard error.
            EXPECT_NE(said.find(row.said), std::string::npos) << said;
            ASSERT_TRUE(waitState(-2));
            EXPECT_EQ(events(), std::vector<std::string>{row.event});
            EXPECT_EQ(server.count(Expect::Root("iq").Method("auth")), 0u);
            EXPECT_EQ(boxes(), row.boxes);
            m_window->SignOut();
            m_window.reset();
            CUserApp::Release();
            platform::UnRegAllResult();
        }
        clearRecords();
    }
}

TEST(LoginPassword, EncodedAsSingleBytesOrRefused)
{
    struct Row {
        std::wstring password;
        // No value means the password is refused, which is different from an encoded text that
        // happens to be empty.
        std::optional<std::wstring> encoded;
    };
    // Each character becomes one byte and the bytes become Base64. U+00FF U+0001 gives FF 01, in
    // groups of six bits 63, 48 and 4, which is "/wE=". One character above U+00FF refuses the
    // whole password, even after valid ones such as "ab".
    const Row rows[] = {
        {L"alice-pw", L"YWxpY2UtcHc="},
        {L"\u00E9", L"6Q=="},              // é is the byte 0xE9, not its UTF-8 form
        {L"\u00FF\u0001", L"/wE="},
        {L"\u0100", std::nullopt},         // the first character a byte cannot hold
        {L"ab\u4E2D", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(platform::W2UTF8(row.password));
        EXPECT_EQ(EncodeLoginPassword(row.password), row.encoded);
    }
}

TEST(LoginStanzas, BuildersEscapeAndKeepTheirShape)
{
    // The password is passed in already encoded, so escaping shows in the user name here and, for
    // a quote inside an attribute, in the vcard request below.
    const auto auth = GetLoginPack(101, L"a<b", L"cGFzcw==");
    ASSERT_TRUE(auth);
    EXPECT_EQ(*auth, L"<iq method=\"auth\" id=\"101\"><username>a&lt;b</username><password>cGFzcw==</password></iq>");
    EXPECT_EQ(BuildVCardRequest(L"x\"y", 7), L"<iq type=\"get\" to=\"x&quot;y\" method=\"vcard\" id=\"7\"/>");
    const auto presence = GetStatePack(9, 3, L"m", L"md5", L"nick", L"1");
    ASSERT_TRUE(presence);
    EXPECT_EQ(*presence, L"<presence id=\"9\"><status>away</status><mood>m</mood><avatar>md5</avatar>"
                         L"<vcard><name>nick</name><gender>1</gender></vcard></presence>");
    EXPECT_EQ(*GetStructurePack(), L"<iq method=\"structure\" type=\"get\" id=\"3\" cache=\"\"/>");
}

// The window's sign-in registers its three event groups; a group that
// another part took already is said in the client log, once per group.
TEST_F(AppFixture, EventGroupsTakenAlreadyAreLoggedAtSignIn)
{
    uint16_t closedPort = 0;
    {
        // Port 0 lets the system choose a free port. The listener closes at the end of the block,
        // which leaves a port number that nobody listens on.
        platform::UniqueFd listener = platform::ListenTcp("127.0.0.1", 0);
        closedPort = platform::LocalPort(listener.get());
    }
    WriteImset(closedPort);
    CUserApp* app = MakeApp();
    ASSERT_EQ(app->Init(), 0);
    for (int group : {EVENT_LOGIN, EVENT_LOGOUT, EVENT_QUIT})
        ASSERT_EQ(app->RegisterEvent(group, [](uint32_t, int32_t) { return 0; }), 0);
    const std::string logPath = platform::LogFilePath(ClientLog());
    ASSERT_FALSE(logPath.empty());
    // True although all three registrations fail: a group already taken is logged and does not
    // stop the sign-in. The log is read right after the call, with no wait, so the lines must be
    // written before it returns.
    EXPECT_TRUE(m_window->StartSignIn(L"alice", L"alice-pw", 1));
    std::ifstream in(logPath);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* line : {"注册EVENT_LOGIN失败", "注册EVENT_LOGOUT失败", "注册EVENT_QUIT失败"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// A sign-in step whose request cannot be sent (the session has no
// connection) leaves its own line in the client log.
TEST_F(AppFixture, StepsThatCannotGoOutLeaveTheirLineInTheLog)
{
    CUserApp* app = CUserApp::Instance();
    ASSERT_EQ(app->Init(), 0);
    ASSERT_EQ(SendPacket(L"<iq/>"), -1) << "the session has no connection";
    const std::string logPath = platform::LogFilePath(ClientLog());
    ASSERT_FALSE(logPath.empty());
    // Opens the file anew on each call, so lines appended since the last look are seen.
    const auto readLog = [&] {
        std::ifstream in(logPath);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    CLogin login;
    CXmlDocument authOk(std::wstring_view(L"<iq type=\"ok\"/>"));
    authOk.Load();
    struct Row {
        const char* line;
        std::function<void()> step;
    };
    const Row rows[] = {
        {"发送登录包失败", [&] { EXPECT_EQ(login.Login(L"alice", L"alice-pw", 1, false), 1); }},
        {"发送ConfigPack失败", [&] { login.OnLoginResult(authOk); }},
        {"发送strUserRosterPack失败", [&] { login.ContinueSignIn(L"<iq type=\"ok\"/>"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        // The line must be absent before the step runs; otherwise finding it afterwards would not
        // show that this step wrote it.
        EXPECT_EQ(readLog().find(row.line), std::string::npos);
        row.step();
        EXPECT_NE(readLog().find(row.line), std::string::npos) << readLog();
    }
}

TEST_F(AppFixture, RegisteringAnEventTwiceReportsFailure)
{
    CUserApp* app = MakeApp();
    ASSERT_EQ(app->Init(), 0);
    int calls = 0;
    EXPECT_EQ(app->RegisterEvent(4242, [&](uint32_t, int32_t) { return ++calls; }), 0);
    EXPECT_EQ(app->RegisterEvent(4242, [](uint32_t, int32_t) { return 100; }), 1);
    // The two handlers can be told apart by their results: the first raises calls from 0 to 1 and
    // returns 1, the second would return 100.
    EXPECT_EQ(app->GetAppEvent()->Fire(4242, 1, 0), 1) << "the first handler stays";
    app->Uninit();
}

} // namespace


namespace {

// A sign-in that cannot start, or whose server does not answer, ends
// disconnected, so the next sign-in is taken.
TEST_F(AppFixture, SignInThatGoesNowhereEndsDisconnected)
{
    uint16_t closedPort = 0;
    {
        platform::UniqueFd listener = platform::ListenTcp("127.0.0.1", 0);
        closedPort = platform::LocalPort(listener.get());
    }
    struct Row {
        const char* what;
        std::wstring password;
        bool started;
    };
    const Row rows[] = {
        {"no password", L"", false},
        {"nobody listens", L"alice-pw", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteImset(closedPort);
        CUserApp* app = MakeApp();
        EXPECT_EQ(m_window->StartSignIn(L"alice", row.password, 1), row.started);
        // Both rows must reach -2, including the empty password, where StartSignIn itself returns
        // false and no connection is needed to fail.
        ASSERT_TRUE(waitState(-2)) << ::testing::PrintToString(states());
        EXPECT_EQ(app->GetStateManager()->CurrentState(), -2);
        m_window->SignOut();
        m_window.reset();
        CUserApp::Release();
        clearRecords();
    }
}

} // namespace

namespace {

TEST_F(AppFixture, AuthThatCannotBeSentEndsWithAFailureEvent)
{
    CUserApp* app = CUserApp::Instance();
    ASSERT_EQ(app->Init(), 0);
    app->Uninit(); // the session is stopped: nothing can be sent
    std::vector<std::string> raised;
    // Registered after Uninit, and before Login, because the failure event is raised inside that
    // call: raised is checked right after it, without any wait.
    ASSERT_EQ(app->RegisterEvent(EVENT_LOGIN, [&](uint32_t subId, int32_t value) {
        raised.push_back(std::to_string(subId) + "/" + std::to_string(value));
        return 0;
    }), 0);
    CLogin login;
    EXPECT_EQ(SendPacket(L"<iq/>"), -1);
    EXPECT_EQ(login.Login(L"alice", L"alice-pw", 1, false), 1);
    EXPECT_EQ(raised, std::vector<std::string>{"2002/" + std::to_string(LOGIN_ERROR_NOT_SENT)});
    // The plain SendPacket check has to stay ahead of Login, so that the current packet id is
    // still the one the failed auth request took.
    EXPECT_FALSE(GetIQFunc(CurrentPacketId())) << "the handler of the unsent request is gone";
}

} // namespace
