// The program's mail checker: with mail single sign-on switched on by the
// server's configuration, the signed-in client watches the user's IMAP
// inbox through the IMAP checker library beside the program, shows its
// unread count and logs out at sign-out.
#include "signed_in_fixture.h"

#include "app/app_parts.h"
#include "platform/settings.h"
#include "utility/imset.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <fstream>

using namespace mwtest;

namespace {

// An IMAP server that answers the checker's commands from a script: an
// inbox of five messages, three of them unseen, the newest with UID 120.
class ScriptedImap {
public:
    ScriptedImap()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket* connection = m_server.nextPendingConnection();
            connection->write("* OK scripted server ready\r\n");
            QObject::connect(connection, &QTcpSocket::readyRead, connection, [this, connection] {
                while (connection->canReadLine())
                    Answer(*connection, connection->readLine().trimmed().toStdString());
            });
        });
    }
    uint16_t Port() const { return m_server.serverPort(); }
    bool Saw(const std::string& command) const
    {
        for (const std::string& line : lines)
            if (line.find(" " + command) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    void Answer(QTcpSocket& connection, std::string line)
    {
        // The login's user name and password arrive quoted.
        line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
        lines.push_back(line);
        const std::string tag = line.substr(0, line.find(' '));
        std::string reply;
        if (line.find(" login ") != std::string::npos)
            reply = line == tag + " login " + imtest::SampleId("alice") + " alice-pw" ? tag + " OK LOGIN completed\r\n"
                                                                                    : tag + " NO LOGIN failed\r\n";
        else if (line.find(" select ") != std::string::npos)
            reply = "* 5 EXISTS\r\n* 0 RECENT\r\n* OK [UNSEEN 3] first unseen\r\n" + tag +
                    " OK [READ-WRITE] SELECT completed\r\n";
        else if (line.find(" fetch ") != std::string::npos)
            reply = "* 5 FETCH (UID 120)\r\n" + tag + " OK FETCH completed\r\n";
        else if (line.find(" search unseen") != std::string::npos)
            reply = "* SEARCH 3 4 5\r\n" + tag + " OK SEARCH completed\r\n";
        else if (line.find(" noop") != std::string::npos)
            reply = tag + " OK NOOP completed\r\n";
        else if (line.find(" logout") != std::string::npos)
            reply = "* BYE\r\n" + tag + " OK LOGOUT completed\r\n";
        connection.write(reply.c_str());
    }
    QTcpServer m_server;
};

class MailCheckerTest : public SignedInTest {
protected:
    // Signs alice in with the server's configuration turning mail single
    // sign-on on; the IMAP library lies beside the program.
    COvikIMDlg& SignInWithMail(uint16_t imapPort)
    {
        EXPECT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), nullptr));
        server.on(imtest::Expect::Root("iq").Attr("method", "imset"), [this](imtest::ScriptedServer& s,
                                                                           const imtest::Stanza& stanza) {
            std::string reply = org.ConfigReply(stanza.id());
            const std::string off = "<enabled_mail_sso>no</enabled_mail_sso>";
            reply.replace(reply.find(off), off.size(), "<enabled_mail_sso>yes</enabled_mail_sso>");
            s.send(reply, stanza.connection);
        });
        org.Install(server);
        WriteImset(server.port());
        std::ofstream(m_settings, std::ios::app) << "[Vortel]\nPort=" << imapPort << "\n";
        platform::ReloadSettings();
        const char* bin = std::getenv("OVIK_BIN_DIR");
        EXPECT_NE(bin, nullptr);
        std::filesystem::create_symlink(std::filesystem::path(bin ? bin : ".") / "libVortel.so", m_folder / "libVortel.so");
        COvikIMDlg& window = AssembleClient();
        SignInAsAlice(window);
        return window;
    }
    static CImapUer* Checker() { return CUserApp::Existing()->GetImapUer(); }
};

TEST_F(MailCheckerTest, TheInboxIsWatchedFromSignInToSignOut)
{
    ScriptedImap imap;
    COvikIMDlg& window = SignInWithMail(imap.Port());
    ASSERT_NE(Checker(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Checker()->flag.load() == 1; }));
    EXPECT_TRUE(imap.Saw("login " + imtest::SampleId("alice") + " alice-pw"));
    // The unread count of the inbox reaches the main window as a mail count.
    ASSERT_TRUE(PumpUntil([&] { return Settings().unreadEmail == 3; }));
    // The checker fetched the newest message's UID as its starting point.
    EXPECT_TRUE(PumpUntil([&] { return imap.Saw("fetch 5 uid"); }));

    window.SignOut();
    EXPECT_EQ(Checker()->flag.load(), 0);
    EXPECT_TRUE(PumpUntil([&] { return imap.Saw("logout"); }));
}

} // namespace
