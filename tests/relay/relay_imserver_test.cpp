// An IM-kind client of the relay, relayed to the scripted IM server with its
// sample organisation: the relay signs in on the client's behalf and carries
// the conversation both ways.
#include "relay_peers.h"

#include "imtest/sample_org.h"
#include "imtest/scripted_server.h"
#include "relay/relay.h"

#include <gtest/gtest.h>

using namespace relaytest;

namespace {

class RelayToImServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), &error)) << error;
        org.Install(server);
        brisel::RelayOptions options;
        options.port = 0;
        options.logPath = std::string(std::getenv("OVIK_HOME")) + "/Brisel-imserver.txt";
        options.keepAliveFirstMs = 60000;
        ASSERT_TRUE(brisel::StartRelay(options));
        port = brisel::RelayPort();
    }
    void TearDown() override { brisel::StopRelay(); }

    // The organisation outlives the server, whose threads call into it.
    imtest::SampleOrganisation org;
    imtest::ScriptedServer server;
    uint16_t port = 0;
};

} // namespace

TEST_F(RelayToImServer, SignsInAndRelaysChat)
{
    const std::string pw = imtest::SampleOrganisation::EncodePassword(org.account("alice")->password);
    Client alice(port);
    ASSERT_TRUE(alice.send(login("ovikim", "alice", pw, "127.0.0.1", server.port(), "iq:message:presence", "false", "31")));
    auto reply = alice.next();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("type=\"ok\""), std::string::npos) << *reply;
    EXPECT_NE(reply->find("id=\"31\""), std::string::npos) << "the server's own answer reaches the client";

    // A second, direct client of the server chats with alice through the relay.
    Client bob(server.port());
    ASSERT_TRUE(bob.send("<iq method=\"auth\" id=\"5\"><username>bob</username><password>" +
                         imtest::SampleOrganisation::EncodePassword(org.account("bob")->password) +
                         "</password></iq>"));
    ASSERT_TRUE(bob.next());
    ASSERT_TRUE(bob.send("<message to=\"alice\" type=\"chat\"><body>hello through the relay</body></message>"));
    std::optional<std::string> chat;
    while ((chat = alice.next()) && chat->find("hello through the relay") == std::string::npos) {
    }
    ASSERT_TRUE(chat) << "the message reaches the relayed client";

    ASSERT_TRUE(alice.send("<message to=\"bob\" type=\"chat\"><body>and back</body></message>"));
    std::optional<std::string> back;
    while ((back = bob.next()) && back->find("and back") == std::string::npos) {
    }
    EXPECT_TRUE(back);
}

TEST_F(RelayToImServer, WrongPasswordIsTheServersRefusal)
{
    Client alice(port);
    ASSERT_TRUE(alice.send(login("ovikim", "alice", "wrong", "127.0.0.1", server.port(), "iq", "false", "9")));
    auto reply = alice.next();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("<error>511</error>"), std::string::npos) << *reply;
}
