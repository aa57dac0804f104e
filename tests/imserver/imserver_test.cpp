// The sample server at the protocol level: frame clients stand for signed-in
// desktop clients and send the stanzas the client sends.
#include "imtest/control_socket.h"
#include "imtest/frame_client.h"
#include "imtest/sample_org.h"
#include "testsupport/fixtures.h"

#include "platform/socket.h"
#include "testsupport/waits.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>

using namespace std::chrono_literals;
using imtest::ControlSocket;
using imtest::Expect;
using imtest::FrameClient;
using imtest::SampleOrganisation;
using imtest::ScriptedServer;
using imtest::Stanza;

namespace {

class ImServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(organisation.Load(SampleOrganisation::DefaultFolder(), &error)) << error;
        organisation.Install(server);
    }
    // A client signed in and present, with the replies of its sign-in read.
    std::unique_ptr<FrameClient> SignIn(const std::string& uid)
    {
        auto client = std::make_unique<FrameClient>(server.port());
        EXPECT_EQ(client->auth(uid, uid + "-pw").attr("type"), "ok") << uid;
        EXPECT_EQ(client->request("<presence id=\"90\"><status>available</status></presence>", "90").root,
                  "presence");
        return client;
    }
    static std::string Search(const std::string& id, const std::string& condition,
                       const std::string& limit)
    {
        return "<iq method=\"user\" type=\"find\" id=\"" + id + "\" from=\"alice@example.org\"><condition>" +
               condition + "<status>all</status><order-by>uid</order-by></condition>" +
               (limit.empty() ? "" : "<limit>" + limit + "</limit>") + "</iq>";
    }
    static std::vector<std::string> Items(const Stanza& reply)
    {
        std::vector<std::string> uids;
        pugi::xml_document doc;
        doc.load_string(reply.xml.c_str());
        for (pugi::xml_node item : doc.document_element().child("result").children("item"))
            uids.push_back(item.attribute("uid").value());
        return uids;
    }
    static std::string Total(const Stanza& reply)
    {
        pugi::xml_document doc;
        doc.load_string(reply.xml.c_str());
        return doc.document_element().child("result").attribute("total").value();
    }

    SampleOrganisation organisation;
    ScriptedServer server;
};

TEST_F(ImServerTest, SignInCodesAndIds)
{
    struct Row {
        const char* what;
        const char* account;
        const char* password;
        const char* type;
        const char* error;
    };
    const Row rows[] = {
        {"the mail address", "alice@example.org", "alice-pw", "ok", ""},
        {"the local part", "alice", "alice-pw", "ok", ""},
        {"a bad password: the code the sign-in window explains", "alice@example.org", "wrong", "error", "511"},
        {"an unknown account", "nobody@example.org", "x", "error", "518"},
    };
    for (const Row& row : rows) {
        FrameClient client(server.port());
        Stanza reply = client.auth(row.account, row.password);
        EXPECT_EQ(reply.attr("type"), row.type) << row.what;
        EXPECT_EQ(reply.text("error"), row.error) << row.what;
    }
    // The ids the server uses are the addresses the client signs in with.
    FrameClient alice(server.port());
    alice.auth("alice@example.org", "alice-pw");
    Stanza card = alice.request("<iq type=\"get\" to=\"alice@example.org\" method=\"vcard\" id=\"7\"/>", "7");
    EXPECT_EQ(card.text("vcard/uid"), "alice@example.org");
    EXPECT_EQ(card.text("vcard/gender"), "F");
}

TEST_F(ImServerTest, ConfigurationCarriesTheAccountsRightsAndTheFileRelay)
{
    organisation.SetFileRelay("127.0.0.1", 4321);
    auto rights = [&](const std::string& uid) {
        FrameClient client(server.port());
        client.auth(uid, uid + "-pw");
        Stanza reply = client.request("<iq method=\"imset\" type=\"get\" id=\"5\"></iq>", "5");
        pugi::xml_document doc;
        doc.load_string(reply.xml.c_str());
        std::set<std::string> granted;
        for (pugi::xml_node item : doc.document_element().child("permission").children("item"))
            if (std::string_view(item.attribute("enable").value()) == "yes")
                granted.insert(item.child_value("name"));
        EXPECT_EQ(std::string(doc.document_element().child("ftserver").child_value("port")), "4321");
        return granted;
    };
    const std::set<std::string> alice = rights("alice");
    const std::set<std::string> dave = rights("dave");
    for (const char* right : {"allow_muc_invite", "allow_send_offline_file", "allow_system_message",
                              "allow_send_proclaim", "allow_alldepartment_vote"}) {
        EXPECT_TRUE(alice.count(right)) << right;
        EXPECT_FALSE(dave.count(right)) << right;
    }
}

TEST_F(ImServerTest, SearchAnswersInPages)
{
    organisation.Generate(70);   // 74 members with the fixture's four
    auto alice = SignIn("alice");
    std::vector<std::string> seen;
    const std::pair<const char*, size_t> pages[] = {{"0,30", 30}, {"30,30", 30}, {"60,30", 14}, {"90,30", 0}};
    int id = 300;
    for (const auto& [limit, rows] : pages) {
        const std::string requestId = std::to_string(++id);
        Stanza reply = alice->request(Search(requestId, "", limit), requestId);
        ASSERT_EQ(reply.attr("type"), "ok") << limit;
        EXPECT_EQ(Total(reply), "74") << limit;
        const std::vector<std::string> uids = Items(reply);
        EXPECT_EQ(uids.size(), rows) << limit;
        seen.insert(seen.end(), uids.begin(), uids.end());
    }
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "ordered by uid across pages";
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 74u) << "every member once";

    struct Row {
        const char* what;
        const char* condition;
        const char* total;
        const char* first;
    };
    const Row rows[] = {
        {"full name", "<realname>王小丽</realname>", "1", "alice@example.org"},
        {"part of an account", "<uid>carol</uid>", "1", "carol@example.org"},
        {"gender and department", "<department>市场部</department><gender>M</gender>", "1", "dave@example.org"},
        {"a field nobody keeps", "<favor>chess</favor>", "0", ""},
    };
    for (const Row& row : rows) {
        const std::string requestId = std::to_string(++id);
        Stanza reply = alice->request(Search(requestId, row.condition, "0,30"), requestId);
        EXPECT_EQ(Total(reply), row.total) << row.what;
        const std::vector<std::string> uids = Items(reply);
        EXPECT_EQ(uids.empty() ? "" : uids.front(), row.first) << row.what;
    }
    // Online only: alice alone is signed in and present.
    Stanza online = alice->request(
        "<iq method=\"user\" type=\"find\" id=\"399\" from=\"alice@example.org\"><condition><status>online</status>"
        "<order-by>uid</order-by></condition><limit>0,30</limit></iq>",
        "399");
    EXPECT_EQ(Items(online), std::vector<std::string>{"alice@example.org"});
    EXPECT_EQ(alice->request(Search("398", "", "-1,30"), "398").attr("type"), "error");
}

TEST_F(ImServerTest, FriendGroupChangesAreKept)
{
    auto alice = SignIn("alice");
    auto op = [&](const std::string& type, const std::string& children) {
        static int id = 500;
        const std::string requestId = std::to_string(++id);
        return alice
            ->request("<iq id=\"" + requestId + "\" method=\"group\" from=\"alice@example.org\" type=\"" + type +
                          "\">" + children + "</iq>",
                      requestId)
            .attr("type");
    };
    struct Row {
        const char* what;
        const char* type;
        const char* children;
        const char* answer;
    };
    const Row rows[] = {
        {"a new group", "create", "<group>同学</group>", "ok"},
        {"the same group again", "create", "<group>同学</group>", "error"},
        {"bob moved into it", "move", "<uid>bob@example.org</uid><group>我的好友</group><new-group>同学</new-group>", "ok"},
        {"carol copied into it", "copy", "<uid>carol@example.org</uid><group>我的好友</group><new-group>同学</new-group>", "ok"},
        {"a contact who is not in the group", "move", "<uid>dave@example.org</uid><group>我的好友</group><new-group>同学</new-group>", "error"},
        {"carol deleted from the first group", "delete-user", "<uid>carol@example.org</uid><group>我的好友</group>", "ok"},
        {"the group renamed", "rename", "<group>同学</group><new-group>老同学</new-group>", "ok"},
        {"the system group cannot be renamed", "rename", "<group>黑名单</group><new-group>x</new-group>", "error"},
        {"an empty group deleted", "create", "<group>临时</group>", "ok"},
        {"", "delete-group", "<group>临时</group>", "ok"},
        {"an unknown kind", "merge", "<group>老同学</group>", "error"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(op(row.type, row.children), row.answer) << row.what << " " << row.type;
    // The next roster request sees the changes.
    Stanza roster = alice->request("<iq method=\"roster\" type=\"get\" id=\"2\"/>", "2");
    pugi::xml_document doc;
    doc.load_string(roster.xml.c_str());
    std::vector<std::string> groups;
    for (pugi::xml_node g : doc.document_element().children("group")) {
        std::string text = g.attribute("name").value();
        for (pugi::xml_node i : g.children("item"))
            text += " " + std::string(i.attribute("uid").value());
        groups.push_back(text);
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"我的好友", "黑名单", "老同学 bob@example.org carol@example.org"}));
}

TEST_F(ImServerTest, ContactRequestIsRelayedAndTheAnswerComesBack)
{
    auto alice = SignIn("alice");
    auto dave = SignIn("dave");
    // An answer nobody asked for goes nowhere.
    alice->send("<presence to=\"dave@example.org\" type=\"both\" from=\"alice@example.org\"><item><uid>"
                "alice@example.org</uid><group>x</group></item></presence>");
    // Connections are read on their own threads: the round trip makes sure
    // the unasked answer was handled before dave asks.
    alice->request("<iq type=\"get\" to=\"dave@example.org\" method=\"vcard\" id=\"9\"/>", "9");
    dave->send("<presence to=\"alice@example.org\" type=\"subscribe\" from=\"someone-else\"><item><uid>"
               "dave@example.org</uid><group>同事</group><text>我是大伟</text></item></presence>");
    Stanza request = alice->expect(Expect::Root("presence").Attr("type", "subscribe"));
    EXPECT_EQ(request.attr("from"), "dave@example.org") << "the sender is who signed in";
    EXPECT_EQ(request.text("item/text"), "我是大伟");
    alice->send("<presence to=\"dave@example.org\" type=\"both\" from=\"alice@example.org\">"
                "<item><uid>alice@example.org</uid><group>我的好友</group></item>"
                "<item><uid>dave@example.org</uid><group>同事</group></item></presence>");
    Stanza answer = dave->expect(Expect::Root("presence").Attr("type", "both"));
    EXPECT_EQ(answer.attr("from"), "alice@example.org");
    EXPECT_EQ(answer.text("item/group"), "我的好友") << "the unasked answer never reached dave";
    auto has = [&](const std::string& owner, const std::string& group, const std::string& uid) {
        for (const imtest::RosterGroup& g : organisation.roster(owner))
            if (g.name == group)
                for (const auto& item : g.items)
                    if (item.uid == uid)
                        return true;
        return false;
    };
    EXPECT_TRUE(has("alice", "我的好友", "dave@example.org"));
    EXPECT_TRUE(has("dave", "同事", "alice@example.org"));
    EXPECT_FALSE(has("dave", "x", "alice@example.org"));
}

TEST_F(ImServerTest, VCardChangeIsPushedToOthers)
{
    auto alice = SignIn("alice");
    auto bob = SignIn("bob");
    alice->send("<iq type=\"set\" method=\"vcard\"><name>丽丽</name><gender>F</gender></iq>");
    Stanza push = bob->expect(Expect::Root("presence").Attr("from", "alice@example.org"));
    EXPECT_EQ(push.text("vcard/name"), "丽丽");
    // Someone else's business card is not changed. (Each change is asked
    // with an id and its answer awaited: the two connections are served
    // apart, so only the answer says the change is made.)
    EXPECT_EQ(bob->request("<iq type=\"set\" to=\"alice@example.org\" method=\"vcard\" id=\"6\"><realname>x</realname></iq>",
                           "6")
                  .attr("type"),
              "error");
    EXPECT_EQ(alice->request("<iq type=\"set\" to=\"alice@example.org\" method=\"vcard\" id=\"7\"><department>研发部</department>"
                             "<realname>王丽</realname><name>丽丽</name><duty>架构师</duty><email>alice@example.org</email>"
                             "<telephone>1</telephone><mobilephone>2</mobilephone></iq>",
                             "7")
                  .attr("type"),
              "ok");
    Stanza card = bob->request("<iq type=\"get\" to=\"alice@example.org\" method=\"vcard\" id=\"8\"/>", "8");
    EXPECT_EQ(card.text("vcard/realname"), "王丽");
    EXPECT_EQ(card.text("vcard/duty"), "架构师");
}

TEST_F(ImServerTest, ChatMessagesForAnOfflineUserArriveWhenTheyComeOnline)
{
    auto alice = SignIn("alice");
    // Before bob ever signs in, and after he went offline: both are held
    // (a typing notice is not: it goes to a connection at once or nowhere).
    alice->send("<message type=\"chat\" to=\"bob@example.org\" flag=\"offline\"><body>one</body></message>");
    auto bob = SignIn("bob");
    EXPECT_EQ(bob->expect(Expect::Root("message").Attr("type", "chat")).text("body"), "one");
    bob->send("<presence><status>unavailable</status></presence>");
    alice->expect(Expect::Root("presence").Attr("from", "bob@example.org"));
    alice->send("<message type=\"event\" to=\"bob@example.org\"><composing/></message>");
    alice->send("<message type=\"chat\" to=\"bob@example.org\" flag=\"offline\"><body>two</body></message>");
    bob->send("<presence id=\"91\"><status>available</status></presence>");
    Stanza held = bob->expect(Expect::Root("message").Attr("type", "chat"));
    EXPECT_EQ(held.attr("from"), "alice@example.org");
    EXPECT_EQ(held.text("body"), "two");
}

TEST_F(ImServerTest, SystemMessagesSmsAndMail)
{
    auto alice = SignIn("alice");
    auto carol = SignIn("carol");
    Stanza unread = alice->expect(Expect::Root("message").Attr("method", "unread"));
    EXPECT_EQ(unread.text("count"), "3") << "the unread count after sign-in";
    alice->send("<message to=\"online-user\" type=\"sys\" id=\"40\"><group></group><time>2024-01-02 10:00</time>"
                "<directpopup>yes</directpopup><subject>停电</subject><body>今晚停电</body></message>");
    Stanza sys = carol->expect(Expect::Root("message").Attr("type", "sys"));
    EXPECT_EQ(sys.attr("from"), "alice@example.org");
    EXPECT_EQ(sys.text("directpopup"), "yes");
    EXPECT_EQ(sys.text("subject"), "停电");
    // The sender gets her own message too.
    EXPECT_EQ(alice->expect(Expect::Root("message").Attr("type", "sys")).text("subject"), "停电");
    // Carol may not send system messages: alice hears nothing from her
    // before the chat message that follows.
    carol->send("<message to=\"all-user\" type=\"sys\" id=\"41\"><group/><subject>x</subject><body>x</body></message>");
    carol->send("<message to=\"alice@example.org\" type=\"chat\"><body>after</body></message>");
    Stanza next = alice->expect(Expect::Root("message"));
    EXPECT_EQ(next.attr("type"), "chat");

    Stanza sms = alice->request("<message to=\"bob@example.org;dave@example.org;nobody\" type=\"sms\" id=\"42\">"
                                "<sender>小丽</sender><content>开会</content></message>",
                                "42");
    pugi::xml_document doc;
    doc.load_string(sms.xml.c_str());
    std::vector<std::string> results;
    for (pugi::xml_node r : doc.document_element().children("receiver"))
        results.push_back(std::string(r.child_value()) + "=" + r.attribute("result").value());
    EXPECT_EQ(results, (std::vector<std::string>{"bob@example.org=ok", "dave@example.org=error", "nobody=error"}));
    EXPECT_EQ(carol->request("<message to=\"bob@example.org\" type=\"sms\" id=\"43\"><sender/><content>x</content>"
                             "</message>",
                             "43")
                  .attr("type"),
              "error");

    ASSERT_TRUE(organisation.NotifyNewMail("alice", "boss@example.org", "周报", "请交周报"));
    Stanza mail = alice->expect(Expect::Root("message").Attr("method", "new"));
    EXPECT_EQ(mail.attr("from"), "boss@example.org");
    EXPECT_EQ(alice->expect(Expect::Root("message").Attr("method", "unread")).text("count"), "4");
}

TEST_F(ImServerTest, AnnouncementsAndVotes)
{
    auto alice = SignIn("alice");
    auto carol = SignIn("carol");
    // Announcements: alice publishes to the research department; carol (in
    // marketing) does not see it, bob's department does.
    ASSERT_EQ(alice->request("<iq method=\"proclamation\" type=\"set\" to=\"2;\" id=\"60\"><expire-time>2999-01-01"
                             "</expire-time><subject>周会</subject><body>周五开会</body></iq>",
                             "60")
                  .attr("type"),
              "ok");
    auto list = [](FrameClient& client, const std::string& method, const std::string& id) {
        Stanza reply = client.request("<iq method=\"" + method + "\" type=\"list\" id=\"" + id + "\"/>", id);
        pugi::xml_document doc;
        doc.load_string(reply.xml.c_str());
        std::vector<std::string> ids;
        for (pugi::xml_node n : doc.document_element().child("list").children())
            ids.push_back(n.child_value());
        return ids;
    };
    const std::vector<std::string> announcements = list(*alice, "proclamation", "61");
    ASSERT_EQ(announcements.size(), 1u);
    EXPECT_TRUE(list(*carol, "proclamation", "62").empty());
    Stanza detail = alice->request("<iq method=\"proclamation\" type=\"get\" id=\"63\"><proclamation><id>" +
                                       announcements[0] + "</id></proclamation></iq>",
                                   "63");
    EXPECT_EQ(detail.text("proclamation/subject"), "周会");
    EXPECT_EQ(detail.text("proclamation/sender"), "alice@example.org");
    EXPECT_EQ(carol->request("<iq method=\"proclamation\" type=\"set\" id=\"64\"><subject>x</subject></iq>", "64")
                  .attr("type"),
              "error")
        << "carol may not publish";

    // Votes: alice asks everyone; carol votes once.
    Stanza created = alice->request(
        "<iq method=\"vote\" type=\"set\" to=\"\" id=\"70\"><vote type=\"single\" expire-time=\"2999-01-01\" "
        "title=\"午餐\"><option id=\"0\">面</option><option id=\"1\">饭</option></vote></iq>",
        "70");
    ASSERT_EQ(created.attr("type"), "ok");
    pugi::xml_document doc;
    doc.load_string(created.xml.c_str());
    const std::string vote = doc.document_element().child("vote").attribute("id").value();
    EXPECT_EQ(list(*carol, "vote", "71"), std::vector<std::string>{vote});
    const std::string ballot = "<iq method=\"vote\" type=\"vote\" id=\"{id}\"><vote id=\"" + vote +
                               "\"><option id=\"1\"/></vote></iq>";
    EXPECT_EQ(carol->request(imtest::WithId(ballot, "72"), "72").attr("type"), "ok");
    Stanza again = carol->request(imtest::WithId(ballot, "73"), "73");
    EXPECT_EQ(again.text("error"), "460") << "a second ballot is refused as already cast";
    Stanza result = alice->request("<iq method=\"vote\" type=\"get\" id=\"74\"><vote id=\"" + vote + "\"/></iq>", "74");
    doc.load_string(result.xml.c_str());
    const pugi::xml_node node = doc.document_element().child("vote");
    EXPECT_EQ(std::string(node.attribute("total").value()), "1");
    EXPECT_EQ(std::string(node.attribute("option").value()), "single");
    EXPECT_EQ(std::string(node.find_child_by_attribute("option", "id", "1").attribute("total").value()), "1");
    EXPECT_EQ(carol->request("<iq method=\"vote\" type=\"del\" id=\"75\"><vote id=\"" + vote + "\"/></iq>", "75")
                  .attr("type"),
              "error")
        << "only the owner deletes";
    EXPECT_EQ(alice->request("<iq method=\"vote\" type=\"del\" id=\"76\"><vote id=\"" + vote + "\"/></iq>", "76")
                  .attr("type"),
              "ok");
}

// ---- Control socket ----

class ControlClient {
public:
    explicit ControlClient(const std::string& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~ControlClient() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    // Sends the bytes and reads one answer line (empty on time-out or close).
    std::string Command(const std::string& bytes)
    {
        platform::SendAll(m_fd, bytes.data(), bytes.size());
        std::string line;
        char c;
        while (platform::PollFd(m_fd, POLLIN, testsupport::kSafetyWait) > 0 && ::recv(m_fd, &c, 1, 0) == 1 && c != '\n')
            line += c;
        return line;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

TEST_F(ImServerTest, ControlSocketPushesToSignedInUsers)
{
    testsupport::TempDir dir;
    const std::string folder = dir.str() + "control";
    const std::string path = folder + "/socket";
    ControlSocket control(organisation);
    std::string error;
    ASSERT_TRUE(control.Open(path, &error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto bob = SignIn("bob");
    ControlClient client(path);
    ASSERT_TRUE(client.connected());
    struct Row {
        const char* what;
        std::string line;
        const char* answer;
    };
    const Row rows[] = {
        {"a stanza for bob (by his local part)",
         "push bob <message type=\"sys\" from=\"admin\"><subject>通知</subject><body>x</body>"
         "<directpopup>yes</directpopup></message>\n",
         "ok"},
        {"nobody signed in", "push carol <message/>\n", "error not signed in"},
        {"no XML", "push bob not xml\n", "error not one XML element"},
        {"no stanza at all", "push bob\n", "error usage: push <uid> <xml>"},
        {"an unknown command", "kick bob\n", "error unknown command"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(client.Command(row.line), row.answer) << row.what;
    Stanza pushed = bob->expect(Expect::Root("message").Attr("type", "sys"));
    EXPECT_EQ(pushed.text("subject"), "通知");
    // A line over the cap is refused and its connection closed.
    ControlClient flood(path);
    EXPECT_EQ(flood.Command(std::string(ControlSocket::kMaxLine + 10, 'x')), "error line too long");
    EXPECT_EQ(flood.Command("push bob <message/>\n"), "");
}

TEST(ControlSocketFolder, RefusesAFolderOthersMayEnter)
{
    SampleOrganisation organisation;
    testsupport::TempDir dir;
    const std::string folder = dir.str() + "open";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ::chmod(folder.c_str(), 0755);
    ControlSocket control(organisation);
    std::string error;
    EXPECT_FALSE(control.Open(folder + "/socket", &error));
    EXPECT_NE(error.find("0700"), std::string::npos) << error;
}

// ---- Generated organisation ----

TEST(GeneratedOrganisation, SizeDepthAndSameEveryTime)
{
    SampleOrganisation first, second;
    ASSERT_TRUE(first.Load(SampleOrganisation::DefaultFolder()));
    ASSERT_TRUE(second.Load(SampleOrganisation::DefaultFolder()));
    first.Generate(1000);
    second.Generate(1000);
    EXPECT_EQ(first.memberCount(), 1004u);
    EXPECT_EQ(first.accounts().size(), 1004u);
    EXPECT_EQ(first.StructureReply(), second.StructureReply());
    // Departments several levels below the company, members in the deepest.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(first.StructureReply().c_str()));
    int deepest = 0;
    for (pugi::xpath_node user : doc.select_nodes("//user")) {
        int depth = 0;
        for (pugi::xml_node n = user.node().parent(); std::string_view(n.name()) == "group"; n = n.parent())
            ++depth;
        deepest = std::max(deepest, depth);
    }
    EXPECT_GE(deepest, 4);
    const imtest::SampleAccount* member = first.account("u000001");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->uid, "u000001@example.org");
    EXPECT_GT(static_cast<unsigned char>(member->realname[0]), 0x7F) << "a Chinese name";
    EXPECT_TRUE(member->gender == "M" || member->gender == "F");
    // Generated members sign in with their number.
    ScriptedServer server;
    first.Install(server);
    FrameClient client(server.port());
    EXPECT_EQ(client.auth("u000500@example.org", "u000500-pw").attr("type"), "ok");
}

} // namespace
