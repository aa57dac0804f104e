// The composer and the feedback dialog against a real SMTP server on
// loopback (tests/mail/smtp_server.py): what arrives, and what the user is
// shown when the server refuses.
#include "mail_dialog_fixture.h"

#include "controls/buttons.h"
#include "controls/edits.h"
#include "controls/link_controls.h"
#include "mail/mail_files.h"
#include "mail/mail_hooks.h"
#include "mail/send_mail_dlg.h"
#include "mail/send_mail_tip.h"
#include "mail/smtp_mail_dlg.h"
#include "platform/settings.h"
#include "richedit/html_edit.h"
#include "smtp_peer.h"
#include "testsupport/event_loop.h"
#include "testsupport/message_box_watch.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;
using testsupport::ArtefactDir;
using testsupport::PythonPeer;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

using mailtest::SmtpServer;

// Drives the composer and the feedback dialog through their own widgets, then compares what a
// loopback SMTP server stored, or what the user is shown, with the expected texts. The fixture
// writes the account settings to the mail file before it creates a composer, so a test needs its
// server's port first. A send completes while the Qt event loop turns, so the tests wait with a
// time limit before they read the tip or the server's folders. The last test puts a bare listening
// socket in the server's place, so that its send cannot complete.
class MailSendTest : public MailDialogTest {
protected:
    // A composer set up for the server: own settings in immst.mst.
    std::unique_ptr<CSendMailDlg> Composer(uint16_t port, const std::wstring& user, const std::wstring& password,
                                           const std::wstring& to)
    {
        MailSettings settings;
        settings.t = L"1";
        settings.orset = L"0";
        settings.s = L"127.0.0.1";
        settings.pt = std::to_wstring(port);
        settings.u = user;
        // The settings take the result of StoredMailPassword, derived from the mail user, the
        // account and the sign-in password as well, not the bare argument.
        settings.p = StoredMailPassword(user, password, account, userSet.password);
        // The settings are on disk before the composer exists, so it finds this server whenever it
        // reads them.
        EXPECT_TRUE(WriteMailSettings(MailFile(), settings));
        auto composer = std::make_unique<CSendMailDlg>(session, to);
        // A message here means the composer objected to its input. It becomes a test failure
        // instead of a modal box that would block the run, and questions are answered yes.
        composer->showMessage = [](const QString&, const QString& text) { ADD_FAILURE() << text.toStdString(); };
        composer->askQuestion = [](const QString&, const QString&) { return true; };
        composer->show();
        return composer;
    }
    static bool Finished(CSendMailDlg& composer)
    {
        // Tip() is null until a send has got far enough to create it, hence the null test first.
        // The 60 seconds are a limit, not a fixed wait. A true result also tells the caller that
        // Tip() can be dereferenced.
        return QTest::qWaitFor([&] { return composer.Tip() && composer.Tip()->Finished(); }, 60000);
    }
};

} // namespace

TEST_F(MailSendTest, MailWithHtmlInlineFaceCopiesAndAttachmentsArrives)
{
    SmtpServer server("auth");
    TempDir files;
    // The face the picker inserts: <program folder>face/mail/<n>.gif.
    TempDir program;
    fs::create_directories(program.path() / "face/mail");
    const unsigned char gifBytes[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0,
                                      ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
    // The length is given explicitly because the data holds zero bytes, and a plain C string would
    // end at the first one.
    const std::string gif(reinterpret_cast<const char*>(gifBytes), sizeof gifBytes);
    WriteFile(program.path() / "face/mail/3.gif", gif);
    // The 19 bytes are 9 characters up to the space, the zero, the 0xff, 7 more for " binary" and
    // the literal's closing zero. The check at the end uses the same length.
    WriteFile(files.path() / "report.pdf", std::string("%PDF-1.4 \0\xff binary", 19));
    // In SMTP a line holding a lone dot ends the message data, so this file arrives whole only if
    // the sender encodes or escapes it.
    WriteFile(files.path() / "notes.txt", "line one\r\n.\r\nline three");

    auto composer = Composer(server.peer.port(), L"user", L"secret", L"boss@example.org; second@example.org");
    QTest::mouseClick(composer->copyLink, Qt::LeftButton);
    composer->copyEdit->setText(QStringLiteral("copy@example.org"));
    composer->subjectEdit->setText(QStringLiteral("季度报告"));
    QTest::keyClicks(composer->editor, QStringLiteral("Hello "));
    composer->editor->selectAll();
    composer->editor->ExecBoolCommand(L"Bold");
    // Moving the cursor to the end drops the selection, so inserting the face does not act on the
    // bold text.
    composer->editor->moveCursor(QTextCursor::End);
    // The program folder is switched only around the face message. Its last argument, 3, picks
    // 3.gif from the temporary folder.
    platform::SetAppPath(platform::UTF82W(program.str()));
    platform::SendMessage(composer->GetSafeHwnd(), WM_MAIL_FACE, 0, 3);
    // Puts the program folder back before anything else uses it, with "." standing in when the
    // variable is unset. The slash is appended because file names are joined straight onto this
    // path.
    const char* bin = std::getenv("OVIK_BIN_DIR");
    platform::SetAppPath(platform::UTF82W(std::string(bin ? bin : ".") + "/"));
    ASSERT_TRUE(composer->AddAttachmentFile((files.path() / "report.pdf").string()));
    ASSERT_TRUE(composer->AddAttachmentFile((files.path() / "notes.txt").string()));
    ASSERT_TRUE(composer->grab().save(ArtefactDir() + "/mail_composer.png"));

    QTest::mouseClick(composer->sendButton, Qt::LeftButton);
    ASSERT_TRUE(Finished(*composer));
    EXPECT_TRUE(composer->Tip()->Succeeded());
    ASSERT_TRUE(composer->Tip()->grab().save(ArtefactDir() + "/mail_composer_sent.png"));

    auto found = server.messages();
    ASSERT_EQ(found.size(), 1u);
    const fs::path mail = found[0];
    EXPECT_EQ(ReadFile(mail / "auth_login"), "user");
    EXPECT_EQ(ReadFile(mail / "mail_from"), "user");
    // The envelope lists the copy recipient after the two main ones, while the headers below keep
    // them apart. The semicolon typed between the two addresses comes out as a comma in To.
    EXPECT_EQ(ReadFile(mail / "rcpt_tos"), "boss@example.org\nsecond@example.org\ncopy@example.org");
    EXPECT_EQ(ReadFile(mail / "To"), "boss@example.org, second@example.org");
    EXPECT_EQ(ReadFile(mail / "Cc"), "copy@example.org");
    EXPECT_EQ(ReadFile(mail / "Subject"), "季度报告");
    const std::string html = ReadFile(mail / "html");
    EXPECT_NE(html.find("Hello"), std::string::npos);
    EXPECT_NE(html.find("font-weight"), std::string::npos);
    EXPECT_EQ(html.find("face/mail"), std::string::npos);   // no local path leaves the machine
    const auto cid = html.find("cid:");
    ASSERT_NE(cid, std::string::npos);
    // Cuts the id out of the quoted attribute. With "cid:abc" found at 10 and its closing quote at
    // 17, the cut starts at 14 and takes 17 - 10 - 4 = 3 characters.
    const std::string contentId = html.substr(cid + 4, html.find('"', cid) - cid - 4);
    // Looking the part up by the id from the HTML shows that the reference and the inline image
    // belong together.
    EXPECT_EQ(ReadFile(mail / ("inline-" + contentId)), gif);
    EXPECT_EQ(ReadFile(mail / "attachment-report.pdf"), std::string("%PDF-1.4 \0\xff binary", 19));
    EXPECT_EQ(ReadFile(mail / "attachment-notes.txt"), "line one\r\n.\r\nline three");
}

TEST_F(MailSendTest, RefusedLoginAndRefusedRecipientShowTheirTexts)
{
    struct Case {
        const char* mode;
        const wchar_t* to;
        int code;
        const char* shot;
    };
    // The last two cases share a server mode, and the address decides the code: nobody gives 8,
    // full gives 7. A null shot means that no screenshot is saved.
    const Case cases[] = {{"refuse", L"boss@example.org", 3, "send_tip_login_refused.png"},
                          {"rcpt", L"boss@example.org, nobody@example.org", 8, "send_tip_recipient_refused.png"},
                          {"rcpt", L"full@example.org", 7, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SmtpServer server(c.mode);
        // Declared after the server, so the composer is destroyed first at the end of each round.
        auto composer = Composer(server.peer.port(), L"user", L"secret", c.to);
        composer->subjectEdit->setText(QStringLiteral("s"));
        composer->OnSend();
        ASSERT_TRUE(Finished(*composer));
        EXPECT_EQ(composer->Tip()->ResultCode(), c.code);
        EXPECT_TRUE(composer->Tip()->continueButton->isVisible());
        if (c.shot) {
            ASSERT_TRUE(composer->Tip()->grab().save(ArtefactDir() + "/" + c.shot));
        }
        EXPECT_TRUE(server.messages().empty());
        EXPECT_FALSE(composer->Sending());   // the handle went back
    }
}

TEST_F(MailSendTest, FeedbackWithoutTextIsRefusedInABoxWithoutIconAndTheTextTakesTheFocus)
{
    // The dialog's own box, as users see it: nothing replaces showMessage.
    CSmtpMailDlg dialog(session);
    bool sent = false;
    // Stands in for the real sender and only records that it was called, so the flag shows whether
    // the empty text was stopped beforehand.
    dialog.sender = [&](const FeedbackServer&, const std::string&, const std::string&, const std::string&,
                        const std::string&) {
        sent = true;
        return 0;
    };
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The watch starts before the click so that a box opened during the click is noticed.
    testsupport::MessageBoxWatch boxes;
    // The focus starts on the button, so finding it on the text field later shows that the dialog
    // moved it.
    dialog.send->setFocus();
    QTest::mouseClick(dialog.send, Qt::LeftButton);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !boxes.Seen().empty(); }));
    boxes.Stop();
    const testsupport::MessageBoxWatch::Box& seen = boxes.Seen()[0];
    EXPECT_EQ(seen.title, QStringLiteral("提示"));
    EXPECT_EQ(seen.text, QStringLiteral("请填写反馈信息"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(dialog.focusWidget(), dialog.text);
    EXPECT_FALSE(sent);
    EXPECT_TRUE(dialog.isVisible());
    // The remark is written in the dialog's face at 181 twips.
    EXPECT_EQ(dialog.text->font().family(), QStringLiteral("MS Shell Dlg"));
    // A twip is a twentieth of a point, so 181 twips are 9.05 points.
    EXPECT_DOUBLE_EQ(dialog.text->font().pointSizeF(), 181 / 20.0);
}

TEST_F(MailSendTest, FeedbackDialogShowsTheRealResult)
{
    TempDir tls;
    const std::string cert = (tls.path() / "cert.pem").string(), key = (tls.path() / "key.pem").string();
    // Makes a self-signed certificate for the loopback address. The -nodes option leaves the key
    // without a passphrase, so the server can load it unattended.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                                " >/dev/null 2>&1";
    // A non-zero status also covers a machine without openssl, where the test is skipped rather
    // than failed.
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "openssl cannot make a test certificate";
    struct Case {
        const char* mode;
        const wchar_t* password;
        const char* shown;
        bool closes;
    };
    // The password is the same in both cases, so the server's mode alone decides the outcome.
    const Case cases[] = {{"refuse", L"secret", "反馈发送失败，请稍后再试", false}, {"auth", L"secret", "反馈发送成功", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SmtpServer server(c.mode, {cert, key});
        const fs::path settingsFile = tls.path() / "settings.ini";
        // Being self-signed, the certificate has to be named as its own authority for the
        // connection to be verified.
        WriteFile(settingsFile, "[feedback]\nrecipient=feedback@example.org\nca_file=" + cert + "\n");
        // The feedback server is a service host of the server settings.
        imSet.feedback_host = L"127.0.0.1";
        imSet.feedback_port = std::to_wstring(server.peer.port());
        // The variable must be set before the reload, which picks up the new file. Both steps are
        // undone at the end of the round.
        setenv("OVIK_SETTINGS", settingsFile.c_str(), 1);
        platform::ReloadSettings();
        userSet.account = L"user";
        userSet.password = c.password;

        CSmtpMailDlg dialog(session);
        std::vector<QString> shown;
        dialog.showMessage = [&](const QString&, const QString& text) { shown.push_back(text); };
        dialog.show();
        QTest::mouseClick(dialog.send, Qt::LeftButton);   // empty: refused before sending
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], QStringLiteral("请填写反馈信息"));
        dialog.module->setCurrentIndex(dialog.module->count() - 1);
        dialog.text->setPlainText(QStringLiteral("按钮太小"));
        if (!c.closes) {
            ASSERT_TRUE(dialog.grab().save(ArtefactDir() + "/feedback_dialog.png"));
        }
        QTest::mouseClick(dialog.send, Qt::LeftButton);
        EXPECT_FALSE(dialog.send->isEnabled());   // busy while the worker sends
        // The first entry is the refusal of the empty text, so the result of the real send is the
        // second.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 60000));
        EXPECT_EQ(shown[1], QString::fromUtf8(c.shown));
        // After a failure the dialog stays open with the remark, so the user can try again.
        EXPECT_EQ(dialog.isVisible(), !c.closes);
        EXPECT_TRUE(dialog.send->isEnabled());
        if (c.closes) {
            auto found = server.messages();
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(ReadFile(found[0] / "Subject"), "发送邮件");
            EXPECT_NE(ReadFile(found[0] / "body").find("按钮太小"), std::string::npos);
        } else {
            EXPECT_TRUE(server.messages().empty());
        }
        unsetenv("OVIK_SETTINGS");
        platform::ReloadSettings();
    }
}

TEST_F(MailSendTest, ClosingTheComposerDuringASendDoesNotWaitForTheServer)
{
    // A server that takes the connection and never greets.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing here calls accept: the kernel completes the connection from the backlog, so the
    // client connects and then waits for a greeting.
    ASSERT_EQ(::listen(listener, 4), 0);
    // The port was left at 0 for bind, so the kernel chose one. getsockname reads it back in
    // network byte order, hence the ntohs below.
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    auto composer = Composer(ntohs(address.sin_port), L"user", L"secret", L"boss@example.org");
    composer->subjectEdit->setText(QStringLiteral("s"));
    composer->OnSend();
    ASSERT_TRUE(QTest::qWaitFor([&] { return composer->Tip() != nullptr; }, 60000));
    // Makes sure that the close below really falls into a running send.
    EXPECT_FALSE(composer->Tip()->Finished());
    composer->close();
    // Checked before the reset, while the C++ object still exists although its window is already
    // gone.
    EXPECT_TRUE(composer->IsDestroyed());
    composer.reset();   // returns while the send still waits for its greeting
    ::close(listener);  // the send then fails into a window that is gone
}
