// Both directories through a sign-in against the scripted IM server: the
// roster and the structure are handed over, org.xml is saved, the three
// directory requests go out as stanzas and their replies reach the window
// that asked, and sign-out resets everything.
#include "app_support.h"

#include "common/frame.h"
#include "imtest/sample_org.h"
#include "module/request.h"
#include "platform/socket.h"
#include "testsupport/waits.h"

using namespace apptest;
using imtest::SampleId;
using imtest::SampleOrganisation;
using imtest::ScriptedServer;

namespace {

// A window that counts the messages it is posted.
class CountingWindow : public platform::CWindowBase {
public:
    CountingWindow() { CreateWindowHandle(); }
    ~CountingWindow() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t) override
    {
        received.push_back(message);
        return 0;
    }
    std::vector<uint32_t> received;
};

class DirectorySignInTest : public AppFixture {
protected:
    void SignIn()
    {
        ASSERT_NO_FATAL_FAILURE(ServeSample(m_org, m_server));
        m_app = MakeApp();
        ASSERT_TRUE(m_window->StartSignIn(SampleId(L"alice"), L"alice-pw", 1));
        ASSERT_TRUE(waitEvent("2007/0")) << ::testing::PrintToString(events());
        ASSERT_TRUE(waitOrganisation());
        m_user = m_app->GetUser();
        ASSERT_NE(m_user, nullptr);
    }
    // The last stanza of method "structure" the server got.
    std::string LastStructureStanza()
    {
        std::string last;
        for (const auto& stanza : m_server.received())
            if (stanza.attr("method") == "structure")
                last = stanza.xml;
        return last;
    }

    // The organisation outlives the server, whose reader threads call into
    // it until the server is gone.
    SampleOrganisation m_org;
    ScriptedServer m_server;
    CUserApp* m_app = nullptr;
    IAppUser* m_user = nullptr;
};

} // namespace

TEST_F(DirectorySignInTest, SignInFillsBothDirectoriesAndSavesOrgXml)
{
    SignIn();
    CUserOrgCtrlManager* org = m_user->GetOrgManager();
    CFrindListMgr* friends = m_user->GetFriendListMgr();

    EXPECT_EQ(org->GetGroupPath(L"3"), L"示例公司\\市场部\\");
    EXPECT_EQ(org->UserCount(), 4);
    EXPECT_EQ(org->store().FindUser(SampleId(L"carol"))->nickname, L"Carol");
    EXPECT_EQ(org->store().FindUser(SampleId(L"bob"))->male, 1);

    std::vector<GroupInfo*> groups;
    friends->GetGroupsInOrder(groups);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->name, L"我的好友");
    EXPECT_EQ(groups[1]->system, 1);
    std::vector<UserEntry*> entries;
    ASSERT_EQ(friends->GetUserEntries(SampleId(L"bob"), entries), 1);
    EXPECT_EQ(entries[0]->nickname, L"阿明");

    // org.xml: the reply's text, UTF-16LE, no byte-order mark.
    CXmlDocument reply(m_org.StructureReply("3"));
    reply.Load();
    EXPECT_EQ(ReadFile(platform::W2UTF8(platform::GetPersonalDir() + L"org.xml")), platform::ToUtf16LE(reply.GetXml()));
}

TEST_F(DirectorySignInTest, RequestsGoOutAsStanzasAndTheirRepliesReachTheAskingWindow)
{
    SignIn();
    CUserOrgCtrlManager* org = m_user->GetOrgManager();
    CountingWindow picker, tree, main;

    const int first = CurrentPacketId() + 1;
    ASSERT_EQ(org->RequestOnlineUsers(picker.GetSafeHwnd()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !picker.received.empty(); })) << LastStructureStanza();
    EXPECT_EQ(LastStructureStanza(), "<iq method=\"structure\" type=\"status\" id=\"" + std::to_string(first) +
                                         "\"><status>online</status></iq>");
    EXPECT_EQ(picker.received, std::vector<uint32_t>{WM_ORG_ONLINE_USERS});
    EXPECT_EQ(org->store().FindUser(SampleId(L"alice"))->status.load(), 1) << "alice is signed in";

    ASSERT_EQ(org->RequestOnlineCounts(tree.GetSafeHwnd(), org->store().FindGroup(L"2")), 0);
    ASSERT_TRUE(PumpUntil([&] { return !tree.received.empty(); }));
    EXPECT_EQ(LastStructureStanza(), "<iq method=\"structure\" type=\"online_count\" id=\"" + std::to_string(first + 1) +
                                         "\"><group id=\"1\"><group id=\"2\"/></group></iq>");
    EXPECT_EQ(tree.received, std::vector<uint32_t>{WM_ORG_COUNTS_APPLIED});
    EXPECT_EQ(org->store().FindGroup(L"2")->group->online.load(), 1);
    EXPECT_EQ(org->store().FindGroup(L"1")->group->online.load(), 1);

    org->store().SetUserStatus(1, SampleId(L"carol")); // stale: the reply says otherwise
    ASSERT_EQ(org->RequestGroupStatus(main.GetSafeHwnd(), {L"3"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return !main.received.empty(); }));
    EXPECT_EQ(LastStructureStanza(), "<iq method=\"structure\" type=\"status\" id=\"" + std::to_string(first + 2) +
                                         "\"><group><item>3</item></group></iq>");
    EXPECT_EQ(main.received, std::vector<uint32_t>{WM_ORG_STATUS_APPLIED});
    EXPECT_EQ(org->store().FindUser(SampleId(L"carol"))->status.load(), 0);
    EXPECT_TRUE(picker.received.size() == 1 && tree.received.size() == 1) << "each reply reached only its window";

    // Sign-out: everyone offline, every count 0, in both directories.
    m_user->GetFriendListMgr()->store().SetUserStatus(2, SampleId(L"bob"));
    m_window->SignOut();
    EXPECT_EQ(org->store().FindUser(SampleId(L"alice"))->status.load(), 0);
    EXPECT_EQ(org->store().FindGroup(L"1")->group->online.load(), 0);
    EXPECT_EQ(org->store().FindGroup(L"2")->group->online.load(), 0);
    EXPECT_FALSE(m_user->GetFriendListMgr()->IsFriendOnline(SampleId(L"bob")));
}

// A manager that goes away takes its registrations with it, so a late reply
// reaches nobody.
TEST_F(DirectorySignInTest, ARequestOfAManagerThatIsGoneReachesNobody)
{
    SignIn();
    CountingWindow window;
    int id = 0;
    {
        CUserOrgCtrlManager manager;
        id = CurrentPacketId() + 1;
        ASSERT_EQ(manager.RequestOnlineUsers(window.GetSafeHwnd()), 0);
    }
    // Whenever the reply arrives, no handler is registered under its id.
    EXPECT_FALSE(static_cast<bool>(platform::Get_IQ_Func(id)));
}

// The friend views' hover messages: the card shows a friend while online,
// never the signed-in user, and 59 closes it.
TEST_F(DirectorySignInTest, HoverMessagesShowAndCloseTheContactCard)
{
    SignIn();
    ASSERT_TRUE(waitState(1));
    std::vector<UserEntry*> bob, own;
    m_user->GetFriendListMgr()->GetUserEntries(SampleId(L"bob"), bob);
    ASSERT_FALSE(bob.empty());
    RosterItemData row{RosterItemData::kUser, nullptr, bob.front()};
    const platform::WindowHandle main = m_window->GetSafeHwnd();
    platform::SendMessage(main, 58, reinterpret_cast<uintptr_t>(&row), reinterpret_cast<intptr_t>(L"friendlistitem"));
    EXPECT_TRUE(m_window->Card().IsShown());
    EXPECT_EQ(m_window->Card().ShownUid(), SampleId(L"bob"));
    platform::SendMessage(main, 59, 0, 0);
    EXPECT_FALSE(m_window->Card().IsShown());

    UserEntry self;
    self.uid = SampleId(L"alice");
    RosterItemData ownRow{RosterItemData::kUser, nullptr, &self};
    platform::SendMessage(main, 58, reinterpret_cast<uintptr_t>(&ownRow), reinterpret_cast<intptr_t>(L"friendlistitem"));
    EXPECT_FALSE(m_window->Card().IsShown()) << "never the own account";
}

// A friend who signs in elsewhere: the server's presence push reaches both
// directories through the main window.
TEST_F(DirectorySignInTest, PresencePushReachesBothDirectories)
{
    SignIn();
    auto bob = platform::ConnectTcp("127.0.0.1", m_server.port(), testsupport::kSafetyWait);
    ASSERT_TRUE(platform::SendAll(bob.get(), BuildFrame("<iq method=\"auth\" type=\"set\" id=\"1\"><username>bob</username><password>" +
                                                      SampleOrganisation::EncodePassword("bob-pw") + "</password></iq>")));
    ASSERT_TRUE(platform::SendAll(bob.get(), BuildFrame("<presence id=\"2\"><status>dnd</status></presence>")));
    CUserStore& org = m_user->GetOrgManager()->store();
    CFrindListMgr* friends = m_user->GetFriendListMgr();
    ASSERT_TRUE(PumpUntil([&] {
        std::vector<UserEntry*> entries;
        return org.FindUser(SampleId(L"bob"))->status.load() == 2 && friends->GetUserEntries(SampleId(L"bob"), entries) == 1 &&
               entries[0]->status.load() == 2;
    }));
    std::vector<UserEntry*> entries;
    friends->GetUserEntries(SampleId(L"bob"), entries);
    EXPECT_EQ(entries[0]->nickname, L"阿明") << "the vCard name the push carries";
    EXPECT_EQ(friends->FindGroup(L"我的好友")->online.load(), 1);
}
