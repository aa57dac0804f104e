// The link to the background service: the packets it writes, the pushes it
// reads, and its life against a fake command port.
#include "app_support.h"

#include "app/sso_login.h"
#include "service_test_support.h"
#include "servicepacket/command_packet.h"
#include "utility/user_set.h"
#include "testsupport/waits.h"

using namespace apptest;

namespace {

// A packet is a two-byte type, a two-byte length and the text, padded with zeros to a fixed size.
// Both numbers are little-endian, and the length counts the text's closing zero, so 30 characters
// give 31 (0x1f).
TEST(ServicePacket, RegistrationTextAndPacketLayout)
{
    std::string text;
    ASSERT_TRUE(FormatRegisterText(L"alice", L"10.0.0.5", 4242, text));
    EXPECT_EQ(text, "alice 10.0.0.5 3.0.2.7265 4242");
    EXPECT_EQ(text.size(), 30u);
    const std::string packet = BuildServiceCommandPacket(SERVICE_CMD_REGISTER, text);
    ASSERT_EQ(packet.size(), SERVICE_PACKET_SIZE);
    // The explicit 4 is needed because the header holds zero bytes; built from a plain literal,
    // the expected string would end after the first byte.
    EXPECT_EQ(packet.substr(0, 4), std::string("\x05\x00\x1f\x00", 4)) << "type 5, length 31";
    EXPECT_EQ(packet.substr(4, 30), text);
    // The text ends at 4 + 30 = 34, and from there on the packet must hold nothing but zeros.
    EXPECT_EQ(packet.find_first_not_of('\0', 34), std::string::npos);

    EXPECT_FALSE(FormatRegisterText(L"", L"10.0.0.5", 1, text));
    EXPECT_FALSE(FormatRegisterText(L"alice", L"", 1, text));

    // Each text is cut to 255 bytes, the whole to the 511 the packet carries.
    ASSERT_TRUE(FormatRegisterText(std::wstring(300, L'a'), L"h", 7, text));
    EXPECT_EQ(text, std::string(255, 'a') + " h 3.0.2.7265 7");
    ASSERT_TRUE(FormatRegisterText(std::wstring(300, L'a'), std::wstring(300, L'h'), 7, text));
    // 255 + 1 + 255 is already 511, so the version and the process id drop out and the text ends
    // with the host.
    EXPECT_EQ(text, (std::string(255, 'a') + " " + std::string(255, 'h')).substr(0, 511));
    const std::string longPacket = BuildServiceCommandPacket(SERVICE_CMD_UNREGISTER, std::string(600, 'x'));
    ASSERT_EQ(longPacket.size(), SERVICE_PACKET_SIZE);
    EXPECT_EQ(longPacket.substr(0, 4), std::string("\x06\x00\x00\x02", 4)) << "length 512";
    EXPECT_EQ(longPacket.back(), '\0');
}

// The decoder takes at most 260 bytes and stops at the first zero. An id needs no zero at its end,
// and an empty result is possible when the zero comes first.
TEST(ServicePush, OneReceiveIsOnePush)
{
    struct Row {
        const char* what;
        std::string received;
        std::string text;
    };
    // Rows with a zero byte give their length explicitly, since the literal alone would lose that
    // byte and what follows it.
    const Row rows[] = {
        {"an id alone, as the service writes it", "bob", "bob"},
        {"an id ended by a zero byte", std::string("bob\0", 4), "bob"},
        {"what follows the first zero is not text", std::string("bob\0carol", 9), "bob"},
        {"nothing before the zero", std::string("\0dave", 5), ""},
        {"the longest id the service sends", std::string(258, 'x'), std::string(258, 'x')},
        {"a whole receive of 260 bytes is one push", std::string(260, 'y'), std::string(260, 'y')},
        {"more than one receive holds is cut", std::string(300, 'x'), std::string(260, 'x')},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ovikservice::DecodeServicePush(row.received), row.text) << row.what;
}

// Keeps the pushes a link hands to its handler. waitPushes blocks the test thread without pumping
// events, so it works only for a handler called from another thread; pushes sent to the window
// need PumpUntil instead.
class ServiceLinkTest : public AppFixture {
protected:
    // A singleton with server settings and the user's settings, as after the auth.
    CUserApp* MakeSignedInApp(bool withWindow)
    {
        // Written before the sign-in, because the registration text takes its host from these
        // settings and its account from the login below.
        WriteImset(1, "10.0.0.5");
        CUserApp* app = withWindow ? MakeApp() : CUserApp::Instance();
        EXPECT_EQ(app->Init(), 0);
        EXPECT_EQ(app->Login(L"alice", L"alice-pw", 1, L"", false), 0);
        return app;
    }

    void recordPush(const std::wstring& uid)
    {
        std::lock_guard lock(m_pushMutex);
        m_received.push_back(platform::W2UTF8(uid));
        m_pushCv.notify_all();
    }
    // The count is the total since the test began, not the number of new pushes, so one that came
    // before the call is not missed. Gives false when the wait runs out.
    bool waitPushes(size_t count)
    {
        std::unique_lock lock(m_pushMutex);
        return m_pushCv.wait_for(lock, testsupport::kSafetyWait, [&] { return m_received.size() >= count; });
    }

    std::mutex m_pushMutex;
    std::condition_variable m_pushCv;
    std::vector<std::string> m_received;
};

TEST_F(ServiceLinkTest, RegistersReceivesPushesAndUnregisters)
{
    CUserApp* app = MakeSignedInApp(false);
    CSsoLogin link;
    // Set before Register, so that no push can arrive without a handler. The link is local to the
    // test and goes before the fixture members the handler writes to.
    link.SetPushHandler([this](const std::wstring& uid) { recordPush(uid); });
    ASSERT_TRUE(link.Register());
    ASSERT_TRUE(m_commandPort.waitPackets(1));
    // A copy of the packets so far: it does not grow with later ones and is read again below
    // before indexes 1 and 2 are used.
    auto packets = m_commandPort.packets();
    EXPECT_EQ(packets[0].type, SERVICE_CMD_REGISTER);
    EXPECT_EQ(packets[0].text, "alice 10.0.0.5 3.0.2.7265 " + std::to_string(::getpid()));

    // Each push is delivered when it arrives, not when the next one does.
    ASSERT_TRUE(m_commandPort.push(packets[0].connection, "bob"));
    ASSERT_TRUE(waitPushes(1));
    ASSERT_TRUE(m_commandPort.push(packets[0].connection, "carol"));
    ASSERT_TRUE(waitPushes(2));
    EXPECT_EQ(m_received, (std::vector<std::string>{"bob", "carol"}));

    // Registering again replaces the kept connection.
    ASSERT_TRUE(link.Register());
    ASSERT_TRUE(m_commandPort.waitPackets(2));
    // Still the first copy, so this is the connection of the first registration.
    EXPECT_TRUE(m_commandPort.waitClosed(packets[0].connection));

    ASSERT_TRUE(link.Unregister());
    ASSERT_TRUE(m_commandPort.waitPackets(3));
    packets = m_commandPort.packets();
    EXPECT_EQ(packets[2].type, SERVICE_CMD_UNREGISTER);
    // The unregister packet repeats the registration text; only the type tells the two apart.
    EXPECT_EQ(packets[2].text, packets[0].text);
    // The unregister packet travels on a new connection, and the one kept for pushes is closed as
    // well.
    EXPECT_NE(packets[2].connection, packets[1].connection);
    EXPECT_TRUE(m_commandPort.waitClosed(packets[1].connection));
    EXPECT_FALSE(link.IsConnected());
    app->Uninit();
}

// A push that fills the whole receive is one chat request, cut to the 259
// characters the window's text holds; nothing of it is left over to read as
// a second request.
TEST_F(ServiceLinkTest, FullReceiveIsOnePushCutToTheWindowText)
{
    CUserApp* app = MakeSignedInApp(false);
    CSsoLogin link;
    link.SetPushHandler([this](const std::wstring& uid) { recordPush(uid); });
    ASSERT_TRUE(link.Register());
    ASSERT_TRUE(m_commandPort.waitPackets(1));
    const auto connection = m_commandPort.packets()[0].connection;
    ASSERT_TRUE(m_commandPort.push(connection, std::string(260, 'z')));
    // Waiting here keeps the two pushes apart: sent back to back, they could arrive in one receive
    // and count as one push.
    ASSERT_TRUE(waitPushes(1));
    ASSERT_TRUE(m_commandPort.push(connection, "bob"));
    ASSERT_TRUE(waitPushes(2));
    // The decoder lets all 260 characters through, so the last one is dropped later, on the way to
    // the handler. Were it left over, a lone "z" would stand before "bob".
    EXPECT_EQ(m_received, (std::vector<std::string>{std::string(259, 'z'), "bob"}));
    link.Unregister();
    app->Uninit();
}

// With no push handler set, the push goes to the main window, which is why this test needs the app
// with its window.
TEST_F(ServiceLinkTest, PushReachesTheMainWindow)
{
    MakeSignedInApp(true);
    CSsoLogin link;
    ASSERT_TRUE(link.Register());
    ASSERT_TRUE(m_commandPort.waitPackets(1));
    ASSERT_TRUE(m_commandPort.push(m_commandPort.packets()[0].connection, std::string("dave\0", 5)));
    // The window gets the push through the event loop of this thread, so the loop has to be pumped
    // while waiting.
    ASSERT_TRUE(PumpUntil([&] { return !pushes().empty(); }));
    EXPECT_EQ(pushes(), std::vector<std::string>{"dave:unknown"});
    link.Unregister();
}

// The service program itself and the client's own reader: a browser login
// link for a signed-in user reaches that client's handler at once, one
// request after the other.
TEST_F(ServiceLinkTest, RealServicePushesEachChatRequestAtOnce)
{
    namespace st = servicetest;
    // Without the built program the test is skipped, not failed.
    const char* binDir = std::getenv("OVIK_BIN_DIR");
    if (!binDir || !std::filesystem::exists(std::filesystem::path(binDir) / "ovikservice"))
        GTEST_SKIP() << "the service program is not built";
    // The service in a folder of its own (its log sits beside it), with a
    // home of its own, so the fixture's service lock does not stop it.
    st::TempDir root;
    const std::filesystem::path bin = root.path() / "bin";
    std::filesystem::create_directories(bin);
    for (const char* file : {"ovikservice", "libBrisel.so"})
        std::filesystem::copy_file(std::filesystem::path(binDir) / file, bin / file);
    // Free ports keep this service clear of the fixture's fake command port and of a service
    // already running on the machine.
    const uint16_t commandPort = st::FreePort(), httpPort = st::FreePort(), relayPort = st::FreePort();
    st::WriteFile(root.path() / "settings.ini", "[service]\ncommand_port=" + std::to_string(commandPort) +
                                                   "\nhttp_port=" + std::to_string(httpPort) + "\n[relay]\nport=" +
                                                   std::to_string(relayPort) + "\n");
    st::Child service({(bin / "ovikservice").string()},
                      {"OVIK_HOME=" + (root.path() / "home").string(),
                       "OVIK_SETTINGS=" + (root.path() / "settings.ini").string(),
                       "HOME=" + (root.path() / "user").string(), "XDG_DATA_HOME=" + (root.path() / "xdg").string()});
    // The relay is the service's last listener: once it answers, all do.
    platform::UniqueFd relayPeer = st::ConnectWhenUp(relayPort);
    ASSERT_TRUE(relayPeer) << "the service did not come up";
    // Points the client at the real service in place of the fake port. The reload must come before
    // Register, which connects to the configured port.
    std::ofstream(m_settings) << "[service]\ncommand_port=" << commandPort << "\n";
    platform::ReloadSettings();

    CUserApp* app = MakeSignedInApp(false);
    CSsoLogin link;
    link.SetPushHandler([this](const std::wstring& uid) { recordPush(uid); });
    ASSERT_TRUE(link.Register());
    // The last id has 258 characters, the longest the service sends, and stays below the cut at
    // 259, so it must arrive whole.
    const std::vector<std::string> partners = {"bob", "carol", std::string(258, 'p')};
    for (size_t i = 0; i < partners.size(); ++i) {
        st::SendPacket(commandPort, ovikservice::kOpenImCommand,
                       "autologin=1&host=10.0.0.5&uid=alice&chattoid=" + partners[i]);
        // Each request must be delivered before the next is sent; one held back until its
        // successor came would fail here.
        ASSERT_TRUE(waitPushes(i + 1)) << "request " << i << " was not delivered";
    }
    EXPECT_EQ(m_received, partners);

    // Only an EXPECT, so that a failure still lets the stop command below reach the service and
    // end it.
    EXPECT_TRUE(link.Unregister());
    st::SendPacket(commandPort, ovikservice::kStopServiceCommand, "");
    EXPECT_EQ(service.wait(), 0);
    app->Uninit();
}

TEST_F(ServiceLinkTest, ServiceNotThereOrGone)
{
    MakeSignedInApp(false);
    CSsoLogin link;
    ASSERT_TRUE(link.Register());
    // The registration must have arrived before the listener closes, so that the link holds a
    // working connection when the port goes away.
    ASSERT_TRUE(m_commandPort.waitPackets(1));
    m_commandPort.closeListener();
    EXPECT_FALSE(link.Unregister()) << "no connection for the unregister packet";
    EXPECT_FALSE(link.IsConnected()) << "the kept connection is closed all the same";
    EXPECT_FALSE(link.Register()) << "nothing listens any more";
    EXPECT_FALSE(link.IsConnected());
}

TEST_F(ServiceLinkTest, NothingIsSentWithoutAccountOrHost)
{
    // The singleton exists but has had neither Init nor Login, so there is no account or host to
    // build the text from.
    CUserApp* app = CUserApp::Instance();
    CSsoLogin link;
    EXPECT_FALSE(link.Register()) << "no settings yet";
    EXPECT_FALSE(link.Unregister());
    // Both calls must fail before anything is written, so the port has not seen even an incomplete
    // registration.
    EXPECT_TRUE(m_commandPort.packets().empty());
    (void)app;
}

} // namespace
