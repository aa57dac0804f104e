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

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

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
        organisation.SetClock([this] { return now.load(); });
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

    // Every stanza up to the answer to a round trip on the client's own
    // connection: the server handles one connection's stanzas in order, so
    // whatever it wrote to that connection before the answer has come.
    static std::vector<Stanza> Until(FrameClient& client, const std::string& id)
    {
        client.send("<iq type=\"get\" method=\"vcard\" id=\"" + id + "\"/>");
        std::vector<Stanza> seen;
        for (Stanza s = client.expect(Expect::Any()); !s.root.empty(); s = client.expect(Expect::Any())) {
            if (s.id() == id)
                return seen;
            seen.push_back(std::move(s));
        }
        ADD_FAILURE() << "no answer to the round trip " << id;
        return seen;
    }
    // The subjects of the system messages among them, in order.
    static std::vector<std::string> SystemSubjects(const std::vector<Stanza>& stanzas)
    {
        std::vector<std::string> subjects;
        for (const Stanza& s : stanzas)
            if (s.root == "message" && s.attr("type") == "sys")
                subjects.push_back(s.text("subject"));
        return subjects;
    }

    // The server's clock: seconds since 1970, stepped by the tests.
    std::atomic<std::time_t> now{1800000000};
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

// The panel switches start as the sample's defaults (mail sign-on and SMS
// off, the card's mail address and numbers shown); a switch turned on goes
// out as "yes", an unknown name is refused.
TEST_F(ImServerTest, PanelSwitchesCanBeTurnedOn)
{
    auto panel = [&] {
        FrameClient client(server.port());
        client.auth("alice", "alice-pw");
        Stanza reply = client.request("<iq method=\"imset\" type=\"get\" id=\"5\"></iq>", "5");
        pugi::xml_document doc;
        doc.load_string(reply.xml.c_str());
        std::map<std::string, std::string> switches;
        for (pugi::xml_node item : doc.document_element().child("panel").children())
            switches[item.name()] = item.child_value();
        return switches;
    };
    std::map<std::string, std::string> before = panel();
    EXPECT_EQ(before["enabled_mail_sso"], "no");
    EXPECT_EQ(before["enabled_sendsms"], "no");
    EXPECT_EQ(before["enabled_sendfile"], "yes");
    // Every member has a mail address and numbers: the card shows them all.
    for (const char* shown : {"enabled_show_mail_addr", "enabled_show_tel", "enabled_show_pho"})
        EXPECT_EQ(before[shown], "yes") << shown;

    EXPECT_TRUE(organisation.SetPanelSwitch("enabled_mail_sso", true));
    EXPECT_TRUE(organisation.SetPanelSwitch("enabled_sendsms", true));
    EXPECT_TRUE(organisation.SetPanelSwitch("enabled_sendfile", false));
    EXPECT_FALSE(organisation.SetPanelSwitch("enabled_teleport", true));
    std::map<std::string, std::string> after = panel();
    EXPECT_EQ(after["enabled_mail_sso"], "yes");
    EXPECT_EQ(after["enabled_sendsms"], "yes");
    EXPECT_EQ(after["enabled_sendfile"], "no");
    EXPECT_EQ(after.count("enabled_teleport"), 0u);
    before.erase("enabled_mail_sso"), before.erase("enabled_sendsms"), before.erase("enabled_sendfile");
    after.erase("enabled_mail_sso"), after.erase("enabled_sendsms"), after.erase("enabled_sendfile");
    EXPECT_EQ(before, after) << "the other switches stay as they were";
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

// bob is signed in twice; when one of his sessions ends, by signing out or
// by a cut connection, while the other stays, he stays online for everyone
// and his messages reach the session that stays. When that one signs out
// too, he is offline.
TEST_F(ImServerTest, AnAccountStaysOnlineWhileOneOfItsSessionsDoes)
{
    const std::string bobId = organisation.account("bob")->uid;
    struct Case {
        const char* name;
        bool signsOut; // else the connection is cut
    };
    for (const Case& c : {Case{"the second session signs out", true}, Case{"the second connection is cut", false}}) {
        SCOPED_TRACE(c.name);
        auto alice = SignIn("alice");
        auto bob = SignIn("bob");
        auto second = SignIn("bob");
        ASSERT_EQ(organisation.ConnectionsOf(bobId).size(), 2u);
        if (c.signsOut) {
            EXPECT_EQ(second->request("<presence id=\"92\"><status>unavailable</status></presence>", "92").root,
                      "presence");
        }
        second->close();
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
        while (organisation.ConnectionsOf(bobId).size() != 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(organisation.ConnectionsOf(bobId).size(), 1u);

        EXPECT_EQ(organisation.signedIn().count(bobId), 1u) << "bob is shown offline";
        alice->send("<message type=\"chat\" to=\"" + bobId + "\"><body>still there?</body></message>");
        EXPECT_EQ(bob->expect(Expect::Root("message").Attr("type", "chat")).text("body"), "still there?")
            << "the message was held for a later sign-in";
        for (const Stanza& s : Until(*alice, "93"))
            EXPECT_FALSE(s.root == "presence" && s.attr("from") == bobId && s.text("status") == "unavailable")
                << "alice was told bob went offline";

        EXPECT_EQ(bob->request("<presence id=\"94\"><status>unavailable</status></presence>", "94").root, "presence");
        Stanza gone = alice->expect(Expect::Root("presence").Attr("from", bobId));
        EXPECT_EQ(gone.text("status"), "unavailable");
        EXPECT_EQ(organisation.signedIn().count(bobId), 0u);

        // The next case starts without a connection of bob's: a signed-out
        // session is still a connection until the server has seen it close.
        bob->close();
        const auto closed = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
        while (!organisation.ConnectionsOf(bobId).empty() && std::chrono::steady_clock::now() < closed)
            std::this_thread::yield();
        ASSERT_TRUE(organisation.ConnectionsOf(bobId).empty());
    }
}

// alice's connection is cut while she is in a room with carol: carol's room
// hears that alice left, and the room no longer counts her (carol's
// messages go to the members who stay). A member whose other session stays
// is still in the room.
TEST_F(ImServerTest, AMemberWhoseLastSessionEndsLeavesItsRooms)
{
    const std::string aliceId = organisation.account("alice")->uid;
    const std::string carolId = organisation.account("carol")->uid;
    const std::string bobId = organisation.account("bob")->uid;
    auto alice = SignIn("alice");
    auto carol = SignIn("carol");
    auto bob = SignIn("bob");
    auto bobAgain = SignIn("bob");
    const Stanza created = alice->request("<ciq method=\"muc\" type=\"set\" id=\"70\" subject=\"午饭\"/>", "70");
    const std::string room = created.attr("muc");
    ASSERT_FALSE(room.empty());
    alice->send("<ciq to=\"" + carolId + ";" + bobId + "\" type=\"invite\" muc=\"" + room + "\" id=\"71\"/>");
    carol->expect(Expect::Root("cpresence").Attr("from", carolId));
    bob->expect(Expect::Root("cpresence").Attr("from", bobId));

    bobAgain->close();
    alice->close();
    const Stanza left = carol->expect(Expect::Root("cpresence").Attr("type", "leave"));
    EXPECT_EQ(left.attr("from"), aliceId) << "only alice left: bob is still signed in";
    EXPECT_EQ(left.attr("muc"), room);
    EXPECT_EQ(bob->expect(Expect::Root("cpresence").Attr("type", "leave")).attr("from"), aliceId);

    // Signed in again, alice is not in the room: its messages are not hers.
    alice = SignIn("alice");
    carol->send("<cmessage to=\"" + room + "\" type=\"muc\"><body>还在吗</body></cmessage>");
    EXPECT_EQ(bob->expect(Expect::Root("cmessage")).attr("from"), carolId);
    for (const Stanza& s : Until(*alice, "72"))
        EXPECT_NE(s.root, "cmessage") << "a room alice left still sends her its messages";
}

TEST_F(ImServerTest, SystemMessagesReachTheirAudienceAndAreAnswered)
{
    auto alice = SignIn("alice");   // research (2), may send to everyone and to departments
    auto bob = SignIn("bob");       // research (2)
    auto carol = SignIn("carol");   // marketing (3), may not send
    // dave (marketing) is offline throughout and signs in at the end.
    struct Row {
        const char* subject;   // says what the row checks
        const char* to;
        const char* group;
        const char* answer;    // the type of the answer to the sender
        const char* error;
    };
    const Row rows[] = {
        {"online users of the whole organisation", "online-user", "all-group", "ok", ""},
        {"all users of the whole organisation", "all-user", "all-group", "ok", ""},
        {"all users without a group", "all-user", "", "ok", ""},
        {"online users of marketing", "online-user", "3", "ok", ""},
        {"all users of research", "all-user", "2", "ok", ""},
        {"all users of the company and below", "all-user", "1", "ok", ""},
        {"an unknown department", "all-user", "99", "error", "404"},
    };
    int id = 40;
    for (const Row& row : rows) {
        const std::string requestId = std::to_string(++id);
        Stanza answer = alice->request("<message to=\"" + std::string(row.to) + "\" type=\"sys\" id=\"" + requestId +
                                           "\"><group>" + row.group + "</group><time>2024-01-02 10:00</time>"
                                           "<directpopup>yes</directpopup><subject>" + row.subject +
                                           "</subject><body>x</body></message>",
                                       requestId);
        EXPECT_EQ(answer.root, "message") << row.subject;
        EXPECT_EQ(answer.attr("type"), row.answer) << row.subject;
        EXPECT_EQ(answer.text("error"), row.error) << row.subject;
    }
    Stanza refused = carol->request("<message to=\"all-user\" type=\"sys\" id=\"49\"><group>all-group</group>"
                                    "<subject>carol may not</subject><body>x</body></message>",
                                    "49");
    EXPECT_EQ(refused.attr("type"), "error");
    EXPECT_EQ(refused.text("error"), "525");

    using Subjects = std::vector<std::string>;
    const std::vector<Stanza> toBob = Until(*bob, "80");
    EXPECT_EQ(SystemSubjects(toBob),
              (Subjects{rows[0].subject, rows[1].subject, rows[2].subject, rows[4].subject, rows[5].subject}));
    EXPECT_EQ(SystemSubjects(Until(*carol, "81")),
              (Subjects{rows[0].subject, rows[1].subject, rows[2].subject, rows[3].subject, rows[5].subject}));
    // The sender gets her own messages too, without the request's id.
    const std::vector<Stanza> toAlice = Until(*alice, "82");
    EXPECT_EQ(SystemSubjects(toAlice), SystemSubjects(toBob));
    for (const Stanza& s : toBob) {
        if (s.attr("type") != "sys")
            continue;
        EXPECT_EQ(s.attr("from"), "alice@example.org");
        EXPECT_FALSE(s.hasAttr("id"));
        EXPECT_EQ(s.text("directpopup"), "yes");
    }
    // Dave was offline: what went to all users of his organisation reaches
    // him when he comes online, once.
    auto dave = SignIn("dave");
    EXPECT_EQ(SystemSubjects(Until(*dave, "83")), (Subjects{rows[1].subject, rows[2].subject, rows[5].subject}));
    dave->close();
    dave = SignIn("dave");
    EXPECT_TRUE(SystemSubjects(Until(*dave, "84")).empty());
}

TEST_F(ImServerTest, SmsAndMail)
{
    auto alice = SignIn("alice");
    auto carol = SignIn("carol");
    Stanza unread = alice->expect(Expect::Root("message").Attr("method", "unread"));
    EXPECT_EQ(unread.text("count"), "3") << "the unread count after sign-in";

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

// Expiry times come as decimal seconds since 1970 (UTC); publishing and
// creation times go out in the same form.
TEST_F(ImServerTest, AnnouncementsAndVotes)
{
    auto alice = SignIn("alice");
    auto carol = SignIn("carol");
    const std::time_t start = now.load();
    auto list = [](FrameClient& client, const std::string& method, const std::string& id) {
        Stanza reply = client.request("<iq method=\"" + method + "\" type=\"list\" id=\"" + id + "\"/>", id);
        pugi::xml_document doc;
        doc.load_string(reply.xml.c_str());
        std::vector<std::string> ids;
        for (pugi::xml_node n : doc.document_element().child("list").children())
            ids.push_back(std::string(n.child_value()) + n.attribute("is-expire").value());
        return ids;
    };
    auto publish = [&](const std::string& id, const std::string& to, const std::string& expires,
                       const std::string& subject) {
        Stanza reply = alice->request("<iq method=\"proclamation\" type=\"set\" to=\"" + to + "\" id=\"" + id +
                                          "\"><expire-time>" + expires + "</expire-time><subject>" + subject +
                                          "</subject><body>周五开会</body></iq>",
                                      id);
        EXPECT_EQ(reply.attr("type"), "ok") << subject;
        return reply.text("proclamation/id");
    };
    // Announcements: listed while their expiry time is later than now.
    struct Row {
        const char* what;
        std::string expires;
        bool listed;
    };
    const Row rows[] = {
        {"an hour from now", std::to_string(start + 3600), true},
        {"one second from now", std::to_string(start + 1), true},
        {"this very second", std::to_string(start), false},
        {"yesterday", std::to_string(start - 86400), false},
        {"no digits", "soon", false},
    };
    std::vector<std::string> listed;
    int id = 60;
    for (const Row& row : rows) {
        const std::string number = publish(std::to_string(++id), "", row.expires, row.what);
        if (row.listed)
            listed.push_back(number);
    }
    EXPECT_EQ(list(*alice, "proclamation", "70"), listed);
    now += 1;
    EXPECT_EQ(list(*alice, "proclamation", "71"), std::vector<std::string>{listed[0]}) << "one second later";

    // To research only: carol (marketing) does not see it.
    const std::string research = publish("72", "2;", std::to_string(start + 7200), "周会");
    EXPECT_EQ(list(*carol, "proclamation", "73"), std::vector<std::string>{listed[0]});
    Stanza detail = alice->request("<iq method=\"proclamation\" type=\"get\" id=\"74\"><proclamation><id>" +
                                       research + "</id></proclamation></iq>",
                                   "74");
    EXPECT_EQ(detail.text("proclamation/subject"), "周会");
    EXPECT_EQ(detail.text("proclamation/sender"), "alice@example.org");
    EXPECT_EQ(detail.text("proclamation/time"), std::to_string(start + 1)) << "published now, in seconds";
    EXPECT_EQ(detail.text("proclamation/expire-time"), std::to_string(start + 7200));
    EXPECT_EQ(carol->request("<iq method=\"proclamation\" type=\"set\" id=\"75\"><subject>x</subject></iq>", "75")
                  .attr("type"),
              "error")
        << "carol may not publish";

    // Votes: open for a minute; carol votes once; after the minute the
    // vote is listed as expired and refuses ballots.
    Stanza created = alice->request(
        "<iq method=\"vote\" type=\"set\" to=\"\" id=\"80\"><vote type=\"single\" expire-time=\"" +
            std::to_string(start + 61) + "\" title=\"午餐\"><option id=\"0\">面</option><option id=\"1\">饭</option></vote></iq>",
        "80");
    ASSERT_EQ(created.attr("type"), "ok");
    pugi::xml_document doc;
    doc.load_string(created.xml.c_str());
    const std::string vote = doc.document_element().child("vote").attribute("id").value();
    EXPECT_EQ(list(*carol, "vote", "81"), std::vector<std::string>{vote + "n"});
    const std::string ballot = "<iq method=\"vote\" type=\"vote\" id=\"{id}\"><vote id=\"" + vote +
                               "\"><option id=\"1\"/></vote></iq>";
    EXPECT_EQ(carol->request(imtest::WithId(ballot, "82"), "82").attr("type"), "ok");
    Stanza again = carol->request(imtest::WithId(ballot, "83"), "83");
    EXPECT_EQ(again.text("error"), "460") << "a second ballot is refused as already cast";
    Stanza result = alice->request("<iq method=\"vote\" type=\"get\" id=\"84\"><vote id=\"" + vote + "\"/></iq>", "84");
    doc.load_string(result.xml.c_str());
    const pugi::xml_node node = doc.document_element().child("vote");
    EXPECT_EQ(std::string(node.attribute("create-time").value()), std::to_string(start + 1));
    EXPECT_EQ(std::string(node.attribute("expire-time").value()), std::to_string(start + 61));
    EXPECT_EQ(std::string(node.attribute("total").value()), "1");
    EXPECT_EQ(std::string(node.attribute("option").value()), "single");
    EXPECT_EQ(std::string(node.find_child_by_attribute("option", "id", "1").attribute("total").value()), "1");
    now = start + 61;
    EXPECT_EQ(list(*carol, "vote", "85"), std::vector<std::string>{vote + "y"});
    EXPECT_EQ(alice->request(imtest::WithId(ballot, "86"), "86").text("error"), "525") << "a ballot on an expired vote";
    EXPECT_EQ(carol->request("<iq method=\"vote\" type=\"del\" id=\"87\"><vote id=\"" + vote + "\"/></iq>", "87")
                  .attr("type"),
              "error")
        << "only the owner deletes";
    EXPECT_EQ(alice->request("<iq method=\"vote\" type=\"del\" id=\"88\"><vote id=\"" + vote + "\"/></iq>", "88")
                  .attr("type"),
              "ok");
}

// The picture a user set and the mood a user just chose are what the others
// and a later sign-in are told.
TEST_F(ImServerTest, AvatarAndMoodAreTheOnesLastSet)
{
    auto alice = SignIn("alice");
    auto bob = SignIn("bob");
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    ASSERT_EQ(alice->request("<iq type=\"set\" method=\"avatar\" id=\"20\"><md5>" + md5 +
                                 "</md5><data>aGVsbG8=</data></iq>",
                             "20")
                  .attr("type"),
              "ok");
    // The presence a client sends at sign-in carries status, mood, avatar
    // and the short vCard; the avatar's own presence carries the avatar only.
    alice->send("<presence id=\"21\"><status>away</status><mood>新的心情</mood><avatar>" + md5 +
                "</avatar><vcard><name>小丽</name><gender>F</gender></vcard></presence>");
    Stanza told = bob->expect(Expect::Root("presence").Attr("from", "alice@example.org"));
    EXPECT_EQ(told.text("mood"), "新的心情");
    EXPECT_EQ(told.text("status"), "away");
    alice->send("<presence><avatar>" + md5 + "</avatar></presence>");
    told = bob->expect(Expect::Root("presence").Attr("from", "alice@example.org"));
    EXPECT_EQ(told.text("mood"), "新的心情") << "a presence without a mood keeps it";
    EXPECT_EQ(told.text("avatar"), md5);
    EXPECT_EQ(told.text("status"), "away");
    alice->send("<presence id=\"22\"><status>available</status><mood/></presence>");
    EXPECT_EQ(bob->expect(Expect::Root("presence").Attr("from", "alice@example.org")).text("mood"), "")
        << "an empty mood clears it";

    // Signed in again: the own vCard names the picture, and the newcomer's
    // list carries the others' moods.
    alice->close();
    auto again = std::make_unique<FrameClient>(server.port());
    ASSERT_EQ(again->auth("alice", "alice-pw").attr("type"), "ok");
    Stanza card = again->request("<iq type=\"get\" method=\"vcard\" id=\"23\"/>", "23");
    EXPECT_EQ(card.text("vcard/avatar/md5"), md5);
    Stanza other = again->request("<iq type=\"get\" to=\"bob@example.org\" method=\"vcard\" id=\"24\"/>", "24");
    EXPECT_EQ(other.text("vcard/avatar/md5"), "") << "bob set none";
    ASSERT_EQ(bob->request("<presence id=\"25\"><status>dnd</status><mood>开会中</mood><avatar/></presence>", "25").root,
              "presence");
    ASSERT_EQ(again->request("<presence id=\"26\"><status>available</status></presence>", "26").root, "presence");
    Stanza present = again->expect(Expect::Root("presence").Attr("type", "list"));
    pugi::xml_document doc;
    doc.load_string(present.xml.c_str());
    EXPECT_EQ(std::string(doc.document_element().find_child_by_attribute("user", "from", "bob@example.org").child_value("mood")),
              "开会中");
}

// A message that fits in a frame as sent but not once the server adds its
// sender is answered with an error instead of vanishing; one that still
// fits is delivered, to an online receiver or to an offline one later.
// Refusals are the server's: an error message a client sends reaches nobody,
// whoever it names, while its chat messages still do.
TEST_F(ImServerTest, AClientsErrorMessageIsPassedToNobody)
{
    auto alice = SignIn("alice");
    auto bob = SignIn("bob");
    for (const char* to : {"bob@example.org", "alice@example.org", ""}) {
        SCOPED_TRACE(to);
        ASSERT_TRUE(alice->send(std::string("<message type=\"error\" to=\"") + to +
                                "\"><error>507</error></message>"));
    }
    ASSERT_TRUE(alice->send("<message type=\"chat\" to=\"bob@example.org\"><body>after</body></message>"));
    for (const Stanza& s : Until(*alice, "40"))
        EXPECT_NE(s.attr("type"), "error") << s.xml;
    // alice's stanzas are taken in order: whatever reached bob of hers came
    // before her chat message.
    std::vector<std::string> types;
    for (Stanza s = bob->expect(Expect::Any()); !s.root.empty(); s = bob->expect(Expect::Any())) {
        if (s.root != "message")
            continue;
        types.push_back(s.attr("type"));
        if (types.back() == "chat")
            break;
    }
    EXPECT_EQ(types, std::vector<std::string>{"chat"});
}

TEST_F(ImServerTest, OversizeMessagesAreRefusedNotDropped)
{
    auto alice = SignIn("alice");
    auto bob = SignIn("bob");
    const std::string head = "<message to=\"bob@example.org\" type=\"chat\"><body><![CDATA[";
    const std::string tail = "]]></body></message>";
    const std::string from = " from=\"alice@example.org\"";
    auto message = [&](size_t relayedSize) {
        return head + std::string(relayedSize - head.size() - tail.size() - from.size(), 'x') + tail;
    };
    // Just fits: delivered.
    ASSERT_TRUE(alice->send(message(kMaxFrameBodyLength)));
    Stanza delivered = bob->expect(Expect::Root("message").Attr("type", "chat"), 30s);
    EXPECT_EQ(delivered.xml.size(), kMaxFrameBodyLength);
    EXPECT_EQ(delivered.attr("from"), "alice@example.org");
    // One byte more: the sender hears why, the receiver nothing.
    ASSERT_TRUE(alice->send(message(kMaxFrameBodyLength + 1)));
    Stanza refused = alice->expect(Expect::Root("message").Attr("type", "error"), 30s);
    EXPECT_EQ(refused.text("error"), "413");
    EXPECT_EQ(refused.attr("to"), "bob@example.org");
    for (const Stanza& s : Until(*bob, "30"))
        EXPECT_NE(s.attr("type"), "chat");
    // Bob offline: the same one is refused at once rather than held.
    bob->close();
    ASSERT_TRUE(server.waitForDisconnect(10s, 2));
    ASSERT_TRUE(alice->send(message(kMaxFrameBodyLength + 1)));
    EXPECT_EQ(alice->expect(Expect::Root("message").Attr("type", "error"), 30s).text("error"), "413");
}

// The held messages of a receiver who is not online are bounded by count and
// by bytes; a message that does not fit is refused to its sender with its
// own code, and those held already all reach the receiver when it signs in.
TEST_F(ImServerTest, AFullOfflineStoreRefusesNewMessagesAndKeepsTheHeldOnes)
{
    struct Row {
        const char* what;
        size_t count;
        size_t bodySize;
        size_t held;
    };
    const size_t large = 12u << 20;
    const Row rows[] = {
        {"more messages than the store holds", SampleOrganisation::kMaxHeldMessages + 50, 8,
         SampleOrganisation::kMaxHeldMessages},
        {"more bytes than the store holds", 6, large, SampleOrganisation::kMaxHeldBytes / large},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto alice = SignIn("alice");
        std::vector<Stanza> answers;
        for (size_t i = 0; i < row.count; ++i) {
            std::string body = std::to_string(i) + ":";
            body.resize(row.bodySize, 'x');
            ASSERT_TRUE(alice->send("<message to=\"bob@example.org\" type=\"chat\" flag=\"offline\"><body><![CDATA[" +
                                    body + "]]></body></message>"));
            // Every few messages (and after the last) what came back so far.
            if (i % 50 == 49 || i + 1 == row.count)
                for (Stanza& s : Until(*alice, "r" + std::to_string(i)))
                    if (s.attr("type") == "error")
                        answers.push_back(std::move(s));
        }
        ASSERT_EQ(answers.size(), row.count - row.held);
        for (const Stanza& refusal : answers) {
            EXPECT_EQ(refusal.root, "message");
            EXPECT_EQ(refusal.attr("type"), "error");
            EXPECT_EQ(refusal.attr("to"), "bob@example.org");
            EXPECT_EQ(refusal.text("error"), std::to_string(SampleOrganisation::kOfflineStoreFull));
        }
        // Bob gets the first ones, whole and in order.
        auto bob = SignIn("bob");
        std::vector<std::string> heads;
        for (const Stanza& s : Until(*bob, "b1"))
            if (s.root == "message" && s.attr("type") == "chat") {
                const std::string body = s.text("body");
                EXPECT_EQ(body.size(), row.bodySize);
                heads.push_back(body.substr(0, body.find(':')));
            }
        ASSERT_EQ(heads.size(), row.held);
        for (size_t i = 0; i < heads.size(); ++i)
            EXPECT_EQ(heads[i], std::to_string(i));
        bob->close();
        alice->close();
        ASSERT_TRUE(server.waitForDisconnect(10s));
    }
}

// ---- Many clients ----

namespace {

// Descriptors this process holds open.
size_t OpenDescriptors()
{
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
        --count;   // the listing's own
    }
    return count;
}

} // namespace

// Clients connecting all at once all sign in, and once they have left the
// server holds none of their descriptors.
TEST_F(ImServerTest, ManyClientsAtOnceSignInAndLeaveNothingOpen)
{
    constexpr int kClients = 400;
    organisation.Generate(kClients);
    const size_t before = OpenDescriptors();
    // Every connection is made before the first is answered: the server
    // takes them from its accept queue while they keep arriving.
    std::vector<std::unique_ptr<FrameClient>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<FrameClient>(server.port()));
    int signedIn = 0;
    for (int i = 0; i < kClients; ++i) {
        char uid[16];
        std::snprintf(uid, sizeof uid, "u%06d", i + 1);
        signedIn += clients[i]->auth(uid, std::string(uid) + "-pw").attr("type") == "ok";
    }
    EXPECT_EQ(signedIn, kClients);
    ASSERT_TRUE(server.waitForClient(5s, kClients));
    const int last = server.latestConnection();
    clients.clear();
    for (int connection = 1; connection <= last; ++connection)
        ASSERT_TRUE(server.waitForDisconnect(30s, connection)) << connection;
    EXPECT_EQ(OpenDescriptors(), before);
    // And it still serves.
    FrameClient late(server.port());
    EXPECT_EQ(late.auth("alice", "alice-pw").attr("type"), "ok");
}

// Out of descriptors, a new peer is turned away (its connection closed at
// once) rather than left waiting in the accept queue; once descriptors are
// free again the server accepts as before.
TEST_F(ImServerTest, OutOfDescriptorsNewPeersAreClosedNotLeftWaiting)
{
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // Each signed-in client takes two descriptors of this process (its own
    // and the server's); an odd number free leaves exactly one for the
    // last client's own socket and none for the server to accept it with.
    int highest = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            highest = std::max(highest, std::atoi(entry->d_name));
        ::closedir(dir);
    }
    const rlim_t open = OpenDescriptors();
    rlim_t limit = std::max<rlim_t>(static_cast<rlim_t>(highest) + 1, open + 9);
    if ((limit - open) % 2 == 0)
        ++limit;
    rlimit lowered = original;
    lowered.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<std::unique_ptr<FrameClient>> clients;
    for (rlim_t i = 0; i < (limit - open) / 2; ++i) {
        clients.push_back(std::make_unique<FrameClient>(server.port()));
        EXPECT_EQ(clients.back()->auth("alice", "alice-pw").attr("type"), "ok") << i;
    }
    // This one's own socket takes the last descriptor.
    platform::UniqueFd refused = platform::ConnectTcp("127.0.0.1", server.port(), 10s);
    const bool connected = refused.valid();
    bool closedByServer = false;
    if (connected && platform::PollFd(refused.get(), POLLIN, 30s) > 0) {
        char byte;
        closedByServer = ::recv(refused.get(), &byte, 1, 0) == 0;
    }
    refused.reset();
    // Back to the usual limit before any thread ends: the sanitizers' checks
    // at a thread's end need descriptors of their own.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(closedByServer);
    FrameClient after(server.port());
    EXPECT_EQ(after.auth("bob", "bob-pw").attr("type"), "ok") << "the server still accepts";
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

// The members of the asked departments with their statuses, in the order
// the departments were asked and their members stand in the structure; ids
// the organisation does not hold are passed over, and names with markup
// characters come back as they were.
TEST(GeneratedOrganisation, DepartmentStatusReplyListsTheAskedDepartmentsMembers)
{
    testsupport::TempDir folder;
    for (const char* file : {"accounts.xml", "structure.xml", "rosters.xml"}) {
        std::string text = testsupport::ReadFile(SampleOrganisation::DefaultFolder() + "/" + file);
        if (std::string_view(file) == "structure.xml") {
            const size_t at = text.find("赵大伟");
            ASSERT_NE(at, std::string::npos);
            text.replace(at, std::string_view("赵大伟").size(), "赵&amp;&lt;大&quot;伟&gt;");
        }
        testsupport::WriteFile(folder.path() / file, text);
    }
    SampleOrganisation organisation;
    std::string error;
    ASSERT_TRUE(organisation.Load(folder.path().string(), &error)) << error;
    organisation.Generate(200);
    ScriptedServer server;
    organisation.Install(server);
    organisation.SetPresence(server, "u000003@example.org", "away");
    organisation.SetPresence(server, "dave@example.org", "dnd");

    pugi::xml_document structure;
    ASSERT_TRUE(structure.load_string(organisation.StructureReply().c_str()));
    const std::vector<std::string> asked = {"3", "nosuch", "1003", "1", "1004"};
    std::vector<std::string> expected;   // uid, realname, status of each member
    for (const std::string& id : asked) {
        const pugi::xpath_node group = structure.select_node(("//group[@id='" + id + "']").c_str());
        if (!group)
            continue;
        for (pugi::xml_node user : group.node().children("user")) {
            const std::string uid = user.attribute("uid").value();
            expected.push_back(uid + " " + user.attribute("name").value() + " " +
                               (uid == "u000003@example.org" ? "away" : uid == "dave@example.org" ? "dnd" : "unavailable"));
        }
    }
    ASSERT_GT(expected.size(), 4u);

    const struct {
        std::vector<std::string> departments;
        size_t members;
    } cases[] = {{asked, expected.size()}, {{"nosuch"}, 0}, {{}, 0}};
    for (const auto& c : cases) {
        const std::string reply = organisation.DepartmentStatusReply("7", c.departments);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(reply.c_str())) << reply;
        const pugi::xml_node iq = doc.document_element();
        EXPECT_STREQ(iq.name(), "iq");
        EXPECT_STREQ(iq.attribute("type").value(), "ok");
        EXPECT_STREQ(iq.attribute("id").value(), "7");
        EXPECT_STREQ(iq.attribute("method").value(), "structure");
        std::vector<std::string> listed;
        for (pugi::xml_node user : iq.children("user"))
            listed.push_back(std::string(user.attribute("uid").value()) + " " + user.attribute("realname").value() +
                             " " + user.attribute("status").value());
        EXPECT_EQ(listed.size(), c.members);
        if (c.members) {
            EXPECT_EQ(listed, expected);
        }
    }
    EXPECT_NE(std::find(expected.begin(), expected.end(), "dave@example.org 赵&<大\"伟> dnd"), expected.end());
}

} // namespace
