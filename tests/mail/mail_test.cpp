// The SMTP sender against a real SMTP server (aiosmtpd) on loopback: what
// arrives (envelope, headers, body, attachment), refused logins, refused
// certificates, and mails that are refused before any connection.
#include "platform/mail.h"
#include "smtp_peer.h"
#include "testsupport/fixtures.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>

#include <filesystem>

namespace fs = std::filesystem;
using testsupport::PythonPeer;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

using mailtest::SmtpServer;

// Sends mails with CPostrel to a scripted loopback server and compares the parts it stored with
// what was put in, then checks that refused mails leave nothing stored and an error text behind.
// Each server has a fresh folder, so the number of its entries tells how many mails it accepted.
// SendSimple serves the tests that vary just port, login and security, and hands back the result,
// the error and the status texts together. A sender is configured completely before Send, whose
// return value is the outcome, so no event loop is needed.
struct Outcome {
    bool sent = false;
    // Copied from LastError() whatever the result; the tests require a text only when the send
    // failed.
    std::string error;
    std::vector<std::string> statuses;
};

// Sends one small mail from user@example.org to boss@example.org.
Outcome SendSimple(uint16_t port, const std::string& login, const std::string& password,
                   SMTP_SECURITY_TYPE security = NO_SECURITY)
{
    CPostrel mail;
    Outcome outcome;
    // Registered before Send so that the texts of the whole exchange are collected, in the order
    // they come.
    mail.SetStatusCallback([&](const std::string& text) { outcome.statuses.push_back(text); });
    // The last argument is true only for USE_SSL, where TLS starts with the first byte. STARTTLS
    // begins in plain text and is upgraded later, so USE_TLS passes false and relies on the
    // security type.
    mail.SetSMTPServer("127.0.0.1", port, security == USE_SSL);
    mail.SetSecurityType(security);
    mail.SetLogin(login);
    mail.SetPassword(password);
    mail.SetSenderMail("user@example.org");
    mail.SetSubject("hello");
    mail.AddRecipient("boss@example.org");
    mail.AddMsgLine("text");
    // The limits keep a server that stops answering from holding up the run.
    mail.SetTimeouts(std::chrono::seconds(10), std::chrono::seconds(30));
    outcome.sent = mail.Send();
    outcome.error = mail.LastError();
    return outcome;
}

} // namespace

TEST(Mail, WholeMailArrivesWithHeadersBodyAndAttachment)
{
    SmtpServer server("open");
    TempDir files;
    static const char bytes[] = "PK\x03\x04\0\xff binary \r\n.\r\n tail";
    // The size comes from the array, less its closing zero. The data has a zero after
    // "PK\x03\x04", so strlen would stop after 4 bytes.
    std::string attachment(bytes, sizeof bytes - 1);
    WriteFile(files.path() / "report.bin", attachment);

    CPostrel mail;
    std::vector<std::string> statuses;
    mail.SetStatusCallback([&](const std::string& text) { statuses.push_back(text); });
    mail.SetSMTPServer("127.0.0.1", server.peer.port(), false);
    mail.SetSecurityType(NO_SECURITY);
    // The sender name, the subject and one body line hold text outside ASCII, which must read back
    // as the same UTF-8 after its trip through the mail format.
    mail.SetSenderName("im用户反馈信息");
    mail.SetSenderMail("user@example.org");
    mail.SetSubject("登录模块 feedback");
    mail.AddRecipient("boss@example.org");
    mail.AddRecipient("second@example.org", "Second Person");
    mail.SetXPriority(XPRIORITY_NORMAL);
    mail.SetXMailer("OvikIM feedback");
    mail.AddMsgLine("first line");
    // SMTP doubles a dot at the start of a line and the receiver removes one. The body check below
    // expects exactly one, so a missing or a repeated escape would show.
    mail.AddMsgLine(".a line that starts with a dot");
    mail.AddMsgLine("第三行");
    mail.AddAttachment((files.path() / "report.bin").string());
    mail.AddAttachment(""); // adds nothing
    ASSERT_TRUE(mail.Send()) << mail.LastError();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "Mail sent");

    auto messages = server.messages();
    ASSERT_EQ(messages.size(), 1u);
    const fs::path& m = messages[0];
    EXPECT_EQ(ReadFile(m / "mail_from"), "user@example.org");
    // The envelope holds bare addresses; the display name of the second recipient appears only in
    // the To header.
    EXPECT_EQ(ReadFile(m / "rcpt_tos"), "boss@example.org\nsecond@example.org");
    EXPECT_EQ(ReadFile(m / "From"), "im用户反馈信息 <user@example.org>");
    EXPECT_EQ(ReadFile(m / "To"), "boss@example.org, Second Person <second@example.org>");
    EXPECT_EQ(ReadFile(m / "Subject"), "登录模块 feedback");
    EXPECT_EQ(ReadFile(m / "X-Priority"), "3");
    EXPECT_EQ(ReadFile(m / "X-Mailer"), "OvikIM feedback");
    EXPECT_EQ(ReadFile(m / "MIME-Version"), "1.0");
    // The lines are joined with CR LF, and no break is left after the last one.
    EXPECT_EQ(ReadFile(m / "body"), "first line\r\n.a line that starts with a dot\r\n第三行");
    EXPECT_EQ(ReadFile(m / "attachment-report.bin"), attachment);
    // SetLogin was never called, so no login name may have reached the server.
    EXPECT_EQ(ReadFile(m / "auth_login"), "");
}

TEST(Mail, LineBreaksInHeaderTextsAddNoHeaders)
{
    SmtpServer server("open");
    CPostrel mail;
    mail.SetSMTPServer("127.0.0.1", server.peer.port(), false);
    mail.SetSenderName("Name\r\nBcc: victim@example.org");
    mail.SetSenderMail("user@example.org");
    mail.SetSubject("subject\r\nBcc: victim@example.org");
    // A bare line feed is tried here, as it could start a new header line just as the CR LF pairs
    // above could.
    mail.SetXMailer("mailer\nX-Evil: 1");
    mail.AddRecipient("boss@example.org");
    mail.AddMsgLine("text");
    ASSERT_TRUE(mail.Send()) << mail.LastError();
    auto messages = server.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The message is searched as it came over the wire, where an added header would stand on a
    // line of its own.
    std::string raw = ReadFile(messages[0] / "raw");
    // The leading line feed matters: "Bcc:" may remain as plain text within the subject or the
    // name, but must not begin a line.
    EXPECT_EQ(raw.find("\nBcc:"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("\nX-Evil:"), std::string::npos) << raw;
    EXPECT_EQ(ReadFile(messages[0] / "rcpt_tos"), "boss@example.org");
}

TEST(Mail, LoginIsCheckedAndRefusalReportedAsFailure)
{
    struct Case {
        const char* what;
        const char* mode;
        const char* login;
        const char* password;
        bool sent;
    };
    // The first two cases differ only in the password, so the refusal of the second comes from the
    // login check itself.
    const Case cases[] = {
        {"the right login is accepted", "auth", "user", "secret", true},
        {"a wrong password is refused", "auth", "user", "wrong-Pa55", false},
        {"a server that refuses every login", "refuse", "user", "secret", false},
        {"no login where the server requires one", "auth", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmtpServer server(c.mode);
        Outcome outcome = SendSimple(server.peer.port(), c.login, c.password);
        EXPECT_EQ(outcome.sent, c.sent) << outcome.error;
        EXPECT_EQ(server.messages().size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(ReadFile(server.messages()[0] / "auth_login"), c.login);
        } else {
            EXPECT_FALSE(outcome.error.empty());
        }
        // The password shows in no status text and no error.
        if (*c.password) {
            // Empty passwords are left out because searching for an empty string returns 0, not
            // npos, and the case without a login would then fail both checks.
            for (const auto& text : outcome.statuses)
                EXPECT_EQ(text.find(c.password), std::string::npos) << text;
            EXPECT_EQ(outcome.error.find(c.password), std::string::npos);
        }
    }
}

TEST(Mail, CertificatesAreChecked)
{
    TempDir keys;
    std::string cert = (keys.path() / "cert.pem").string();
    std::string key = (keys.path() / "key.pem").string();
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                          " -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "openssl cannot make a test certificate";
    // The trusted field decides whether the sender is given the certificate as its authority, and
    // sent is the result expected from that.
    struct Case {
        const char* what;
        SMTP_SECURITY_TYPE security;
        bool trusted;
        bool sent;
    };
    const Case cases[] = {
        {"SSL with an untrusted certificate is refused", USE_SSL, false, false},
        {"SSL with the certificate trusted", USE_SSL, true, true},
        {"STARTTLS with an untrusted certificate is refused", USE_TLS, false, false},
        {"STARTTLS with the certificate trusted", USE_TLS, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> tls = {cert, key};
        // Without the third argument the server is used for TLS from the first byte; with it the
        // connection starts in plain text and is upgraded.
        if (c.security == USE_TLS)
            tls.push_back("starttls");
        SmtpServer server("auth", tls);
        CPostrel mail;
        mail.SetSMTPServer("127.0.0.1", server.peer.port(), c.security == USE_SSL);
        mail.SetSecurityType(c.security);
        // The certificate is self-signed, so without this call no known authority vouches for it
        // and the connection must be refused.
        if (c.trusted)
            mail.SetCaFile(cert);
        mail.SetLogin("user");
        mail.SetPassword("secret");
        mail.SetSenderMail("user@example.org");
        mail.AddRecipient("boss@example.org");
        mail.AddMsgLine("text");
        mail.SetTimeouts(std::chrono::seconds(10), std::chrono::seconds(30));
        EXPECT_EQ(mail.Send(), c.sent) << mail.LastError();
        EXPECT_EQ(server.messages().size(), c.sent ? 1u : 0u);
        // The error has to mention the certificate, so a failure for another reason, such as a
        // refused login, does not pass as a certificate check.
        if (!c.sent)
            EXPECT_NE(mail.LastError().find("certificate"), std::string::npos) << mail.LastError();
        else
            EXPECT_EQ(ReadFile(server.messages()[0] / "auth_login"), "user");
    }
}

TEST(Mail, StartTlsRequiredByTheSenderIsNeverSkipped)
{
    // A server that offers no STARTTLS: the sender that asked for it stops
    // rather than sending the login in the clear.
    SmtpServer server("auth");
    // The same login is accepted by this server mode without TLS, so the missing STARTTLS is what
    // stops the mail.
    Outcome outcome = SendSimple(server.peer.port(), "user", "secret", USE_TLS);
    EXPECT_FALSE(outcome.sent);
    EXPECT_TRUE(server.messages().empty());
}

TEST(Mail, NoServerListeningIsAFailure)
{
    // A port that was free a moment ago: nothing answers there.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is 0 here, so the kernel picks a free one. It is read back with getsockname and
    // given up by the close; listen is never called on it.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    // No login is given, so the failure can only come from connecting.
    Outcome outcome = SendSimple(ntohs(address.sin_port), "", "");
    EXPECT_FALSE(outcome.sent);
    EXPECT_FALSE(outcome.error.empty());
}

TEST(Mail, MailsThatCannotBeSentAreRefusedBeforeConnecting)
{
    struct Case {
        const char* what;
        std::string sender;
        std::vector<std::string> recipients;
        std::string attachment;
    };
    // The fourth case holds a line break and a whole RCPT command. Written to the connection as it
    // stands, it would name a second recipient.
    const Case cases[] = {
        {"no sender", "", {"boss@example.org"}, ""},
        {"sender with a space", "us er@example.org", {"boss@example.org"}, ""},
        {"no recipient", "user@example.org", {}, ""},
        {"recipient that would add a command", "user@example.org", {"boss@example.org>\r\nRCPT TO:<x@y.z"}, ""},
        {"attachment that does not exist", "user@example.org", {"boss@example.org"}, "/nonexistent/file.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CPostrel mail;
        std::vector<std::string> statuses;
        mail.SetStatusCallback([&](const std::string& text) { statuses.push_back(text); });
        // Port 1 on loopback: a connection attempt would fail differently.
        mail.SetSMTPServer("127.0.0.1", 1, false);
        mail.SetSenderMail(c.sender);
        for (const auto& r : c.recipients)
            mail.AddRecipient(r);
        // An empty path adds nothing, so only the last case has an attachment. Its missing file
        // has to surface as a failed Send.
        mail.AddAttachment(c.attachment);
        mail.AddMsgLine("text");
        EXPECT_FALSE(mail.Send());
        EXPECT_FALSE(mail.LastError().empty());
        // rfind with position 0 is a prefix test: a status that begins with "Connecting" gives 0
        // and fails, while the same word further along gives npos.
        for (const auto& text : statuses)
            EXPECT_EQ(text.rfind("Connecting", 0), std::string::npos) << text;
    }
}
