// The sample organisation served by the scripted IM server, driven by plain
// frame clients over loopback, and the ovik-imserver program.
#include "imtest/sample_org.h"
#include "imtest/frame_client.h"

#include "common/frame.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

using namespace std::chrono_literals;
using imtest::SampleOrganisation;
using imtest::ScriptedServer;
using imtest::Stanza;

namespace {

using imtest::FrameClient;

// The server answers from the organisation's data once Install has run. The organisation is
// declared first and so destroyed last, which keeps it alive for as long as the server runs.
class SampleOrgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against an
        // organisation that did not load.
        ASSERT_TRUE(organisation.Load(SampleOrganisation::DefaultFolder(), &error)) << error;
        organisation.Install(server);
    }
    SampleOrganisation organisation;
    ScriptedServer server;
};

TEST_F(SampleOrgTest, AuthChecksAccountAndPassword)
{
    struct Row {
        const char* uid;
        const char* password;
        const char* type;
        const char* error;
    };
    // A wrong password (511) and an unknown account (518) give different error codes.
    const Row rows[] = {
        {"alice", "alice-pw", "ok", ""},
        {"alice", "wrong", "error", "511"},
        {"nobody", "x", "error", "518"},
    };
    for (const Row& row : rows) {
        // Each row gets its own connection, so the outcome of one sign-in cannot affect the next.
        FrameClient client(server.port());
        Stanza reply = client.auth(row.uid, row.password);
        EXPECT_EQ(reply.root, "iq") << row.uid;
        EXPECT_EQ(reply.attr("type"), row.type) << row.uid;
        EXPECT_EQ(reply.text("error"), row.error) << row.uid;
    }
    // Before auth nothing else is answered but with an error.
    FrameClient early(server.port());
    // The id stands both in the stanza and in the second argument, which names the reply to wait
    // for; the two must agree here and in the other requests.
    Stanza refused = early.request("<iq method=\"imset\" type=\"get\" id=\"5\"></iq>", "5");
    EXPECT_EQ(refused.attr("type"), "error");
    EXPECT_EQ(refused.text("error"), std::to_string(SampleOrganisation::kNotSignedIn));
}

// All requests run over one connection and build on each other: auth opens it to requests, and the
// presence sent midway is what the later status and count checks see.
TEST_F(SampleOrgTest, AnswersTheWholeLoginSequence)
{
    FrameClient client(server.port());
    ASSERT_EQ(client.auth("alice", "alice-pw").attr("type"), "ok");

    Stanza config = client.request("<iq method=\"imset\" type=\"get\" id=\"102\"></iq>", "102");
    EXPECT_EQ(config.attr("type"), "ok");
    EXPECT_EQ(config.text("domain"), "example.org");
    EXPECT_EQ(config.text("panel/enabled_structure"), "yes");
    EXPECT_EQ(config.text("imserver/stress_test_count"), "4");

    Stanza roster = client.request("<iq method=\"roster\" type=\"get\" id=\"2\"/>", "2");
    EXPECT_EQ(roster.attr("type"), "ok");
    // The reply is parsed again because these checks count repeated groups and read attributes of
    // nested nodes.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(roster.xml.c_str()));
    auto groups = doc.document_element().children("group");
    ASSERT_EQ(std::distance(groups.begin(), groups.end()), 2);
    // In pugixml a missing node or attribute reads as an empty string, so a wrong structure fails
    // the comparison instead of crashing. The same holds for the chained lookups in the structure
    // reply below.
    EXPECT_STREQ(doc.document_element().child("group").child("item").attribute("uid").value(), "bob@example.org");
    EXPECT_STREQ(doc.document_element().last_child().attribute("type").value(), "sys");

    Stanza vcard = client.request("<iq type=\"get\" to=\"alice\" method=\"vcard\" id=\"103\"/>", "103");
    EXPECT_EQ(vcard.attr("type"), "ok");
    EXPECT_EQ(vcard.text("vcard/name"), "小丽");
    EXPECT_EQ(vcard.text("vcard/realname"), "王小丽");
    EXPECT_EQ(vcard.text("vcard/department"), "研发部");
    EXPECT_EQ(vcard.text("vcard/telephone"), "010-62000001");

    // This makes alice available. Without it, the online status, the counts and the signedIn check
    // further down would have nothing to find.
    Stanza presence = client.request("<presence id=\"104\"><status>available</status><mood/><avatar/><vcard><name>小丽</name><gender>1</gender></vcard></presence>", "104");
    EXPECT_EQ(presence.root, "presence");
    EXPECT_EQ(presence.attr("type"), "ok");

    Stanza structure = client.request("<iq method=\"structure\" type=\"get\" id=\"3\" cache=\"\"/>", "3");
    EXPECT_EQ(structure.attr("type"), "ok");
    {
        // iq > structure > group (id, name, pos) > group / user (uid, name, gender, pos, nickname)
        pugi::xml_document org;
        ASSERT_TRUE(org.load_string(structure.xml.c_str()));
        const pugi::xml_node top = org.document_element().child("structure").child("group");
        EXPECT_STREQ(top.attribute("id").value(), "1");
        EXPECT_STREQ(top.attribute("name").value(), "示例公司");
        // The lookup sees direct children only, so department 3 must sit right under the company,
        // and dave right inside the department.
        const pugi::xml_node sales = top.find_child_by_attribute("group", "id", "3");
        EXPECT_STREQ(sales.attribute("name").value(), "市场部");
        EXPECT_STREQ(sales.attribute("pos").value(), "2");
        const pugi::xml_node dave = sales.find_child_by_attribute("user", "uid", "dave@example.org");
        EXPECT_STREQ(dave.attribute("name").value(), "赵大伟");
        EXPECT_STREQ(dave.attribute("gender").value(), "M");
        EXPECT_STREQ(dave.attribute("nickname").value(), "Dave");
    }

    // The directory's status and online-count requests of method "structure".
    Stanza members = client.request("<iq method=\"structure\" type=\"status\" id=\"106\"><status>online</status></iq>", "106");
    // The searched text stops before the end of the tag, so the server may add further attributes
    // after groupid without breaking the check.
    EXPECT_NE(members.xml.find("<user uid=\"alice@example.org\" status=\"available\" groupid=\"2\""), std::string::npos) << members.xml;
    // Counts include the groups below: alice is the one person online and belongs to group 2, so
    // she is counted there and again in group 1.
    Stanza counts = client.request("<iq method=\"structure\" type=\"online_count\" id=\"107\"><group id=\"1\"><group id=\"2\"/></group></iq>", "107");
    EXPECT_NE(counts.xml.find("<group id=\"1\" online=\"1\"><group id=\"2\" online=\"1\""), std::string::npos) << counts.xml;
    // Asking by department also lists people who are not signed in, so carol appears as
    // unavailable, with her real name.
    Stanza departments = client.request("<iq method=\"structure\" type=\"status\" id=\"108\"><group><item>3</item></group></iq>", "108");
    EXPECT_NE(departments.xml.find("<user uid=\"carol@example.org\" realname=\"张晓燕\" status=\"unavailable\""), std::string::npos) << departments.xml;

    // Keep-alives get no answer; an unknown request an error.
    client.send("<iq method=\"keepalive\" />");
    // The keep-alive carries no id to match an answer to; this request after it shows that the
    // connection is still being served.
    Stanza unknown = client.request("<iq method=\"nosuch\" type=\"get\" id=\"105\"/>", "105");
    EXPECT_EQ(unknown.text("error"), "501");
    // Alice signed in by her short name, but the table is keyed by the full address. A missing key
    // makes at() throw, which fails the test.
    EXPECT_EQ(organisation.signedIn().at("alice@example.org"), "available");
}

TEST_F(SampleOrgTest, RelaysMessagesAndPresenceBetweenSignedInClients)
{
    FrameClient alice(server.port()), bob(server.port());
    ASSERT_EQ(alice.auth("alice", "alice-pw").attr("type"), "ok");
    // Waiting for this reply makes sure the server has alice as available before bob signs in.
    // Otherwise his presence might not reach her, and his list might not show her.
    ASSERT_EQ(alice.request("<presence id=\"110\"><status>available</status></presence>", "110").attr("type"), "ok");
    ASSERT_EQ(bob.auth("bob", "bob-pw").attr("type"), "ok");
    // Sent without waiting, so anything the server returns for it stays among the stanzas that the
    // loop over bob.next() below has to pass over.
    bob.send("<presence id=\"111\"><status>dnd</status></presence>");

    // Alice hears of bob as one presence (after her unread mail count); bob
    // is told who is there already as a list.
    Stanza heard = alice.expect(imtest::Expect::Root("presence"));
    EXPECT_EQ(heard.root, "presence");
    EXPECT_EQ(heard.attr("from"), "bob@example.org");
    EXPECT_EQ(heard.text("status"), "dnd");
    EXPECT_EQ(heard.text("user/status"), "") << "not a list";
    Stanza list;
    // A stanza with an empty root ends the loop, so if no list ever comes, list stays empty and
    // the check after the loop fails instead of hanging.
    for (Stanza s = bob.next(); !s.root.empty(); s = bob.next())
        if (s.attr("type") == "list") {
            list = s;
            break;
        }
    EXPECT_EQ(list.text("user/status"), "available");

    // A message to bob arrives with the sender the server knows, not the one written.
    alice.send("<message to=\"bob\" from=\"carol\" type=\"chat\"><body>下午开会</body></message>");
    Stanza message = bob.expect(imtest::Expect::Root("message").Attr("type", "chat"));
    EXPECT_EQ(message.root, "message");
    EXPECT_EQ(message.attr("from"), "alice@example.org");
    EXPECT_EQ(message.text("body"), "下午开会");

    // Bob leaves: alice sees him go.
    bob.close();
    Stanza gone = alice.expect(imtest::Expect::Root("presence"));
    EXPECT_EQ(gone.attr("from"), "bob@example.org");
    EXPECT_EQ(gone.text("status"), "unavailable");
}

TEST_F(SampleOrgTest, KeepsRoomsForSignedInMembers)
{
    FrameClient alice(server.port()), bob(server.port());
    ASSERT_EQ(alice.auth("alice", "alice-pw").attr("type"), "ok");
    ASSERT_EQ(bob.auth("bob", "bob-pw").attr("type"), "ok");
    // Picks the next stanza with the given root and passes over others, so calls in a row for one
    // client check the order in which such stanzas arrive.
    const auto room = [](FrameClient& client, const char* root) { return client.expect(imtest::Expect::Root(root)); };

    // The creator gets the room's number and her own join as moderator.
    Stanza created = alice.request("<ciq type=\"set\" method=\"muc\" id=\"120\" subject=\"Q&amp;A\"/>", "120");
    EXPECT_EQ(created.attr("type"), "ok");
    const std::string number = created.attr("muc");
    // Fatal, because the later room stanzas are built from this number.
    ASSERT_FALSE(number.empty());
    Stanza own = room(alice, "cpresence");
    EXPECT_EQ(own.attr("role"), "moderator");
    EXPECT_EQ(own.attr("subject"), "Q&A");

    // dave is not signed in: only bob joins, first told of alice.
    alice.send("<ciq to=\"dave;bob;\" type=\"invite\" muc=\"" + number + "\" id=\"121\"/>");
    EXPECT_EQ(room(bob, "cpresence").attr("from"), "alice@example.org");
    EXPECT_EQ(room(bob, "cpresence").attr("from"), "bob@example.org");
    EXPECT_EQ(room(alice, "cpresence").attr("from"), "bob@example.org");

    // Only the moderator removes: bob's attempt is dropped; a message reaches
    // the others with the sender and time the server knows.
    bob.send("<cpresence muc=\"" + number + "\" type=\"kickout\" to=\"alice\"/>");
    // Sent after the kickout on the same connection, so by the time alice hears it, the server has
    // already dealt with that attempt. The from names carol to show that the written sender is
    // replaced.
    bob.send("<cmessage to=\"" + number + "\" type=\"muc\" from=\"carol\"><body>hi</body></cmessage>");
    Stanza said = room(alice, "cmessage");
    EXPECT_EQ(said.attr("from"), "bob@example.org");
    EXPECT_FALSE(said.attr("time").empty());
    EXPECT_EQ(said.text("body"), "hi");
    alice.send("<cpresence muc=\"" + number + "\" type=\"kickout\" to=\"bob\"/>");
    // The removed member is told as well, with his full address in place of the short name alice
    // wrote.
    Stanza kicked = room(bob, "cpresence");
    EXPECT_EQ(kicked.attr("type"), "kickout");
    EXPECT_EQ(kicked.attr("to"), "bob@example.org");
    EXPECT_EQ(room(alice, "cpresence").attr("type"), "kickout") << "the kickout, not bob's refused one";
    // Out of the room, bob's messages go nowhere: the next alice hears from
    // him is the chat message he sends after it.
    bob.send("<cmessage to=\"" + number + "\" type=\"muc\"><body>still here</body></cmessage>");
    bob.send("<message to=\"alice\" type=\"chat\"><body>after</body></message>");
    // Uses next() and not a search by root, because a room message relayed by mistake would arrive
    // first and must not be passed over.
    Stanza next = alice.next();
    EXPECT_EQ(next.root, "message");
    EXPECT_EQ(next.text("body"), "after");
}

// Runs the real program as a child process, learns its port from the first line it prints, signs
// in once, and then checks that it shuts down in order.
TEST(ImServerProgram, ServesTheSampleOrganisation)
{
    const char* binDir = std::getenv("OVIK_BIN_DIR");
    // The program is found through this environment variable, so the test fails at once where it
    // is not set.
    ASSERT_NE(binDir, nullptr);
    const std::string program = std::string(binDir) + "/ovik-imserver";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, standard output becomes the pipe. Port 0 lets the system choose a free port,
    // which is why it must be read back from the output. If exec fails, _exit leaves with 127
    // without running the test program's own exit handlers.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(program.c_str(), program.c_str(), "--port", "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    // Reads one byte at a time up to the line end, each wait bounded. If the child dies early,
    // read gives 0 and the loop ends, which works only because the parent closed its own write end
    // above.
    while (platform::PollFd(out[0], POLLIN, testsupport::kSafetyWait) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    // Takes the last colon at or before " (", so a line of the form "host:4100 (more: text)" gives
    // 4100: colons in the bracket are ignored, and atoi stops at the space.
    const size_t colon = line.rfind(':', line.find(" ("));
    ASSERT_NE(colon, std::string::npos) << line;
    const auto port = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
    {
        // The inner scope closes the client before the program is told to stop.
        FrameClient client(port);
        EXPECT_EQ(client.auth("carol", "carol-pw").attr("type"), "ok");
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A program that did not handle SIGTERM would be killed by it and WIFEXITED would be false, so
    // this demands a handled signal and exit status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace

// The real session against the sample organisation: a chain of requests in
// which each reply handler (on the parse thread) sends the next request, as
// the sign-in does, with two clients exchanging a message at the end.
#include "session_support.h"
#include "module/request.h"
#include "testsupport/waits.h"

namespace {

using namespace sessiontest;

// Sends `body` with a fresh id (in place of "{id}") and `next` as the
// handler of its reply.
void Request(const std::wstring& body, std::function<void(CXmlDocument&)> next)
{
    const int id = NextPacketId();
    std::wstring text = body;
    // The body must contain "{id}": without it find gives npos and replace throws. With id 105,
    // id="{id}" becomes id="105".
    text.replace(text.find(L"{id}"), 4, std::to_wstring(id));
    // Registered before sending, because the reply is handled on another thread and could
    // otherwise arrive before its handler exists. next is copied into the handler, since this
    // function has returned by then.
    RegIQResult(id, [next](CXmlDocument& doc) {
        next(doc);
        return true;
    });
    SendPacket(text);
}

std::string Type(CXmlDocument& doc)
{
    // Narrowing character by character is enough for plain ASCII values such as "ok"; text that
    // may hold Chinese goes through W2UTF8 instead.
    std::wstring type;
    doc.GetRootNodeAttribute(L"type", type);
    return std::string(type.begin(), type.end());
}

TEST(SampleOrgSession, SignInChainOverTheClientSession)
{
    App();
    // The registry is global, so handlers left by earlier tests are cleared before this chain
    // registers its own.
    platform::UnRegAllResult();
    SampleOrganisation organisation;
    ASSERT_TRUE(organisation.Load(SampleOrganisation::DefaultFolder()));
    ScriptedServer server;
    organisation.Install(server);

    TestHost host;
    ASSERT_EQ(host.m_socket.Start(), 0);
    ASSERT_TRUE(host.m_socket.ConnectServer(L"127.0.0.1", server.port()));
    // SendPacket refuses without a running session, so the chain starts only after the connection
    // has been reported.
    ASSERT_TRUE(host.connected.waitFor(1));

    Recorder steps;
    const std::wstring password = L"YWxpY2UtcHc="; // Base64 of "alice-pw"
    Request(L"<iq method=\"auth\" id=\"{id}\"><username>alice</username><password>" + password + L"</password></iq>",
            [&](CXmlDocument& auth) {
                steps.add("auth " + Type(auth));
                // This handler runs after the enclosing one has returned, so nested handlers may
                // use the test's own locals, such as steps, but not the outer handler's document.
                Request(L"<iq method=\"imset\" type=\"get\" id=\"{id}\"></iq>", [&](CXmlDocument& config) {
                    steps.add("config " + Type(config));
                    // The roster reply comes under a fixed id, the 2 in the stanza below, so it is
                    // registered directly and not through Request, again before sending.
                    RegIQResult(ID_ROSTER, [&](CXmlDocument& roster) {
                        std::wstring uid;
                        roster.GetSubNodeAttribute(L"group/item", L"uid", uid);
                        steps.add("roster " + Type(roster) + " " + std::string(uid.begin(), uid.end()));
                        Request(L"<iq type=\"get\" to=\"alice\" method=\"vcard\" id=\"{id}\"/>", [&](CXmlDocument& vcard) {
                            steps.add("vcard " + Type(vcard) + " " + platform::W2UTF8(GetSubNodeText(vcard.Root(), L"vcard/name")));
                        });
                        return true;
                    });
                    SendPacket(L"<iq method=\"roster\" type=\"get\" id=\"2\"/>");
                });
            });
    // Each step sends the next request, so four entries mean the whole chain ran, and their order
    // is fixed. An error reply is still recorded, for example as "auth error", and shows up in the
    // comparison.
    ASSERT_TRUE(steps.waitFor(4));
    EXPECT_EQ(steps.items(), (std::vector<std::string>{"auth ok", "config ok", "roster ok bob@example.org", "vcard ok 小丽"}));

    // Bob, a plain frame client, writes to alice; her default message handler gets it.
    Recorder messages;
    // In place before bob signs in, so his message cannot arrive ahead of its handler.
    RegMessageResult(ID_DEFAULT_MESSAGE, [&](CXmlDocument& doc) {
        std::wstring from;
        doc.GetRootNodeAttribute(L"from", from);
        messages.add(std::string(from.begin(), from.end()) + ": " + platform::W2UTF8(GetSubNodeText(doc.Root(), L"body")));
        return true;
    });
    FrameClient bob(server.port());
    ASSERT_EQ(bob.auth("bob", "bob-pw").attr("type"), "ok");
    ASSERT_TRUE(bob.send("<message to=\"alice\" type=\"chat\"><body>你好</body></message>"));
    ASSERT_TRUE(messages.waitFor(1));
    EXPECT_EQ(messages.items().front(), "bob@example.org: 你好");
    // The handlers refer to steps and messages, so they are removed while both still exist.
    platform::UnRegAllResult();
}

} // namespace
