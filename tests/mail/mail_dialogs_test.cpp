// The mail dialogs without a mail server: the send-result tip, the texts the
// composer builds, the mail settings page and immst.mst, the signature
// editor, the composer driving a mail library made of test functions, and
// its letter-paper chooser.
#include "mail_dialog_fixture.h"

#include "cards/card_cache.h"
#include "common/codec.h"
#include "controls/buttons.h"
#include "controls/control_support.h"
#include "controls/edits.h"
#include "controls/link_controls.h"
#include "controls/member_lists.h"
#include "controls/panels.h"
#include "event/client_log.h"
#include "mail/letter_paper_dlg.h"
#include "mail/mail_files.h"
#include "mail/mail_hooks.h"
#include "mail/mail_set.h"
#include "mail/send_mail_dlg.h"
#include "mail/send_mail_tip.h"
#include "mail/sign_dialog.h"
#include "message/stanza_readers.h"
#include "ovikmail/mail_html.h"
#include "platform/log.h"
#include "richedit/html_edit.h"
#include "settings/setting_dialog.h"
#include "testsupport/event_loop.h"
#include "testsupport/message_box_watch.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <functional>

using testsupport::ArtefactDir;
using testsupport::ReadFile;

namespace {

// ---- A mail library made of test functions ----

struct FakeMail {
    int inits = 0;
    int releases = 0;
    int sends = 0;
    // Kept by FakeInit so that FakeSend can hand the same pointer back to the status callback.
    void* owner = nullptr;
    std::vector<std::pair<int, std::string>> options;
    std::string user, password, subject, body;
};
// The fake functions are free functions without an object of their own, so what they record has to
// live in a global. MailComposerTest::SetUp resets it.
FakeMail fake;

// The handle is the running count, so the first send gets 1 and the next 2. Comparing inits with
// releases then shows whether each handle was given back.
int FakeInit(const char*, int, void* owner)
{
    fake.owner = owner;
    return ++fake.inits;
}
// Records the login as it reaches the library, which may differ from what the settings file holds:
// the sign-in password arrives here while the file keeps an empty one.
int FakeBind(int, const char* user, const char* password)
{
    fake.user = user;
    fake.password = password;
    return 0;
}
// Options are kept in call order as pairs of field and text, so a test searches for a pair instead
// of relying on a position. The copy-row test looks for field 2 with the copy address.
int FakeOption(int, int field, const char* text)
{
    fake.options.emplace_back(field, text);
    return 0;
}
// Reports the begin status from inside the call and then returns success. No final status follows
// by itself: the test supplies it with Finish, and until then the composer is in the middle of a
// send.
int FakeSend(int, const char* subject, const char* body, MailStatusCallback callback)
{
    ++fake.sends;
    fake.subject = subject;
    fake.body = body;
    callback(MAIL_STATUS_BEGIN, fake.owner);
    return 0;
}
// Counts without looking at the handle, so a test can tell how many were released but not which
// one.
int FakeRelease(int)
{
    ++fake.releases;
    return 0;
}

// Adds a composer that talks to the fake library and collects its messages and questions in
// vectors. The functions it installs hold the fixture's address, so a composer must be gone before
// the fixture is; the tests ensure this by keeping it in a local unique_ptr.
class MailComposerTest : public MailDialogTest {
protected:
    void SetUp() override
    {
        MailDialogTest::SetUp();
        // The record is global and outlives a test. Without this reset, counts such as fake.sends
        // would start from the previous test's values.
        fake = FakeMail{};
    }
    // A composer whose library loads are counted and whose messages are
    // answered by the test.
    std::unique_ptr<CSendMailDlg> MakeComposer(const std::wstring& to = L"boss@example.org")
    {
        auto composer = std::make_unique<CSendMailDlg>(session, to);
        // Each call builds a new library object over the same five functions and raises loads.
        // Tests read loads to see whether a send got as far as asking for the library, and whether
        // a second send reused it.
        composer->loadLibrary = [this](const std::string&, std::string&) {
            ++loads;
            CMailLibrary::Exports exports;
            exports.initSmtp = FakeInit;
            exports.mailUserBind = FakeBind;
            exports.setMailOption = FakeOption;
            exports.sendMail = FakeSend;
            exports.releaseSmtp = FakeRelease;
            return std::make_unique<CMailLibrary>(exports);
        };
        composer->showMessage = [this](const QString&, const QString& text) { messages.push_back(text); };
        composer->askQuestion = [this](const QString&, const QString& text) {
            // The answer is looked up when the question comes, so a test can change it between two
            // sends of one composer.
            questions.push_back(text);
            return answer;
        };
        // Shown here because Qt reports a child as visible only while its parents are shown, and
        // several tests check isVisible or click on children.
        composer->show();
        return composer;
    }
    // Finishes the send the fake library started: the final status as the
    // library's thread would report it.
    static void Finish(CSendMailDlg& composer, int status)
    {
        // Lets the begin status through first, so that the final status meets a composer that has
        // already put up its tip.
        QCoreApplication::processEvents();   // status 1
        // A negative status turns into a very large unsigned value on the way, so -3 travels as
        // the largest value minus 2. The receiver gets -3 back only by converting to a signed
        // type.
        platform::PostMessage(composer.GetSafeHwnd(), WM_MAIL_SEND_STATUS, static_cast<uintptr_t>(status), 0);
        // The message above was posted, not sent, so nothing happens until the queue is run here.
        QCoreApplication::processEvents();
    }
    std::string SparseFile(const std::string& name, uint64_t size)
    {
        const std::string path = files.str() + name;
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns a string.
        EXPECT_GE(fd, 0);
        // Sets the length without writing data, so even a file of more than 4 GiB needs almost no
        // disk space where the file system supports sparse files. An existing file of the same
        // name is cut or grown to the new size.
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
        return path;
    }

    testsupport::TempDir files;
    int loads = 0;
    bool answer = true;
    std::vector<QString> messages, questions;
};

} // namespace

// ---- Texts ----

TEST(MailTexts, ChatTextBecomesEscapedMailHtml)
{
    // The leading line end is dropped, the brackets and the ampersand are escaped, and the inner
    // line end becomes a br tag. Escaping has to cover the typed text but not the inserted tag.
    EXPECT_EQ(PlainTextToMailHtml(L"\r\n<b>&x\r\nline two"), L"&lt;b&gt;&amp;x<br>line two");
    EXPECT_EQ(PlainTextToMailHtml(L"\r\n\r\na"), L"<br>a");   // only one leading line end goes
    EXPECT_EQ(PlainTextToMailHtml(L""), L"");
}

TEST(MailTexts, StatusesMapToTipTexts)
{
    struct Case { int status; const wchar_t* text; };
    // Four statuses have a text of their own or share one by meaning; -5, -1 and the positive 2
    // all fall back to the general failure text.
    const Case cases[] = {{-2, L"连接服务器失败。"}, {-3, L"请检查您的用户名或密码是否正确。"},
                          {-7, L"邮件发送失败。请确认您的收件人个数是否超过系统限制"},
                          {-8, L"邮件发送失败。请确认您的收件人地址是否正确"},
                          {-5, L"邮件发送失败。"}, {2, L"邮件发送失败。"}, {-1, L"邮件发送失败。"}};
    // Runs both steps, status to tip code and tip code to text, so a change to either table shows
    // up here. The composer test pins one pair: status -8 gives code 8.
    for (const auto& c : cases)
        EXPECT_EQ(SendTipText(SendStatusToTipCode(c.status)), c.text) << c.status;
    // Code 5 has no text although status -5 has one, so a tip code is not simply the status with
    // its sign removed.
    EXPECT_EQ(SendTipText(5), L"");
}

TEST(MailTexts, AttachmentTotalsAre64BitAndCappedAt20MiB)
{
    AttachmentList list;
    // Add returns a number of zero or more on success and -1 on refusal. Two files of 10485760
    // bytes add up to 20971520, exactly the limit, which is still accepted; one byte more is not.
    EXPECT_GE(list.Add("a", 10485760), 0);
    int second = list.Add("b", 10485760);
    EXPECT_GE(second, 0);
    EXPECT_EQ(list.Total(), 20971520u);
    EXPECT_EQ(list.Add("c", 1), -1);
    // Remove takes the number that Add returned, and the size of that entry is free again for
    // later files.
    list.Remove(second);
    EXPECT_EQ(list.Total(), 10485760u);
    // 4 GiB + 1 byte would pass a 32-bit sum as 1 byte.
    EXPECT_EQ(list.Add("huge", (1ULL << 32) + 1), -1);
    // The refused files left no entry behind: of the four names tried, just "a" is still listed.
    EXPECT_EQ(list.Entries().size(), 1u);
    // With one entry the row is 0, with three it is 1. That is why the composer lists a third
    // attachment ahead of the second.
    EXPECT_EQ(AttachmentList::RowFor(1), 0);
    EXPECT_EQ(AttachmentList::RowFor(3), 1);
}

// ---- Send-result tip ----

TEST_F(MailDialogTest, TipShowsWaitingSuccessAndEachFailure)
{
    QWidget composer;
    composer.resize(400, 200);
    int closes = 0;
    // All three tips share one counter, so a callback that runs at the wrong moment in any of them
    // spoils the count checked below.
    CSendMailTip waiting(&composer, 0, [&] { ++closes; });
    waiting.show();
    EXPECT_FALSE(waiting.okButton->isVisible());
    ASSERT_TRUE(waiting.grab().save(ArtefactDir() + "/send_tip_waiting.png"));

    CSendMailTip success(&composer, 0, [&] { ++closes; });
    success.show();
    success.ShowSuccess();
    EXPECT_TRUE(success.okButton->isVisible());
    EXPECT_FALSE(success.continueButton->isVisible());
    ASSERT_TRUE(success.grab().save(ArtefactDir() + "/send_tip_success.png"));
    QTest::mouseClick(success.okButton, Qt::LeftButton);
    // One click, one call. The value also shows that neither showing the tips nor ShowSuccess ran
    // the callback by itself.
    EXPECT_EQ(closes, 1);

    CSendMailTip failure(&composer, 0, [&] { ++closes; });
    failure.show();
    // After a failure both buttons are there, one to end the composer and one to go back to the
    // mail; success offers OK alone.
    failure.ShowFailure(8);
    EXPECT_TRUE(failure.Finished());
    EXPECT_EQ(failure.ResultCode(), 8);
    EXPECT_TRUE(failure.okButton->isVisible());
    EXPECT_TRUE(failure.continueButton->isVisible());
    ASSERT_TRUE(failure.grab().save(ArtefactDir() + "/send_tip_failure.png"));
}

// ---- Mail settings page ----

TEST_F(MailDialogTest, PageReadsTheFileAndSaveWritesItBack)
{
    MailSettings stored;
    stored.t = L"2";
    stored.orset = L"0";
    stored.s = L"smtp.example.org";
    stored.pt = L"587";
    stored.u = account;                                // the login account ...
    stored.p = EncryptSavedPassword(L"other-password");  // ... with another password
    ASSERT_TRUE(WriteMailSettings(MailFile(), stored));
    {
        MailSet page(session);
        EXPECT_TRUE(page.web->isChecked());
        EXPECT_FALSE(page.useDefault->isChecked());
        EXPECT_TRUE(page.server->isEnabled());
        EXPECT_EQ(page.server->text(), QStringLiteral("smtp.example.org"));
        // The stored user is the login account, so the page shows the session's password and
        // ignores the different one in the file.
        EXPECT_EQ(page.password->text(), QStringLiteral("login-secret"));
        // Built-in client, own settings, a new password.
        page.show();
        // Clicked 6 pixels from the left edge, where the round mark is. Without a position the
        // click goes to the middle of the widget, which can lie beyond the text of a wide radio
        // button and would then change nothing.
        QTest::mouseClick(page.builtin, Qt::LeftButton, {}, QPoint(6, page.builtin->height() / 2));
        page.user->setText(QStringLiteral("mailer@example.org"));
        page.password->setText(QStringLiteral("mail-password"));
        EXPECT_EQ(page.Save(), 0);
    }
    auto written = ReadMailSettings(MailFile());
    ASSERT_TRUE(written);
    // The type went from "2" for web to "1" for the built-in client. Server and port below were
    // not touched on the page and have to survive that switch.
    EXPECT_EQ(written->t, L"1");
    EXPECT_EQ(written->orset, L"0");
    EXPECT_EQ(written->s, L"smtp.example.org");
    EXPECT_EQ(written->pt, L"587");
    EXPECT_EQ(written->u, L"mailer@example.org");
    EXPECT_EQ(DecryptSavedPassword(written->p), L"mail-password");
    // Save updates the session's settings as well as the file: 1124 is the value that goes with
    // the built-in client, and the flag follows orset "0".
    EXPECT_EQ(userSet.sendMailType, L"1124");
    EXPECT_FALSE(userSet.bmailOrgset);
    // Masked with perms::all so that just the nine access bits are compared. The file may hold a
    // saved password, so group and others get no access: mode 0600.
    EXPECT_EQ(std::filesystem::status(platform::W2UTF8(MailFile())).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A long password comes back whole.
    const std::wstring longPassword(100, L'p');
    written->p = EncryptSavedPassword(longPassword);
    // The user has to differ from the login account here. Otherwise the page would show the
    // session's password, as above, and the stored one would go untested.
    written->u = L"someone";
    ASSERT_TRUE(WriteMailSettings(MailFile(), *written));
    MailSet again(session);
    EXPECT_EQ(again.password->text().toStdWString(), longPassword);
}

TEST_F(MailDialogTest, DefaultSettingsShowTheServerAndLoginAndKeepTheLoginPasswordOutOfTheFile)
{
    MailSet page(session);   // no file: built-in client, defaults on
    page.show();
    EXPECT_TRUE(page.builtin->isChecked());
    EXPECT_TRUE(page.useDefault->isChecked());
    EXPECT_FALSE(page.server->isEnabled());
    // With the defaults on, the locked field shows the host from the session's imSet, which the
    // fixture set to 127.0.0.1.
    EXPECT_EQ(page.server->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(page.user->text().toStdWString(), account);
    QTest::mouseClick(page.web, Qt::LeftButton, {}, QPoint(6, page.web->height() / 2));
    // Web mail needs no server, so the field is emptied and the defaults box is locked. Switching
    // back to the built-in client afterwards has to bring the defaults back, which the saved file
    // confirms.
    EXPECT_TRUE(page.server->text().isEmpty());
    EXPECT_FALSE(page.useDefault->isEnabled());
    QTest::mouseClick(page.builtin, Qt::LeftButton, {}, QPoint(6, page.builtin->height() / 2));
    EXPECT_EQ(page.Save(), 0);
    auto written = ReadMailSettings(MailFile());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->orset, L"1");
    EXPECT_EQ(written->u, account);
    EXPECT_EQ(written->p, L"");   // the sign-in password is not copied
    // An empty stored password for the login account means that the sign-in password is used. This
    // is how a send still gets login-secret although the file does not contain it.
    EXPECT_EQ(MailPassword(*written, account, L"login-secret"), L"login-secret");

    // Not signed in: everything off, Save writes nothing.
    presence = 0;
    // The file saved in the first half has to go, or the last check would find it and say nothing
    // about this Save.
    std::filesystem::remove(platform::W2UTF8(MailFile()));
    MailSet signedOut(session);
    EXPECT_FALSE(signedOut.builtin->isEnabled());
    EXPECT_TRUE(signedOut.user->text().isEmpty());
    // Save returns 0 here too, so a result of 0 does not prove that a file was written.
    EXPECT_EQ(signedOut.Save(), 0);
    EXPECT_FALSE(MailSettingsExists(MailFile()));
}

TEST_F(MailDialogTest, SettingsShellShowsTheMailPage)
{
    imSet.imserver = L"im.example.org";
    imSet.ftserver_host = L"ft.example.org";
    // A factory is passed for the mail page alone, yet the list still shows all nine rows; the
    // mail page is reached through row 6.
    CCSettingDialogDlg dialog(session, {{SettingsPageKind::Mail, MakeMailSetPage}});
    dialog.CreateModeless();
    ASSERT_EQ(dialog.PageList()->count(), 9);
    dialog.PageList()->setCurrentRow(6);
    // The cast gives null if the page was not built or is of another type, and the assertion stops
    // the test before it is used.
    auto* page = dynamic_cast<MailSet*>(dialog.Page(SettingsPageKind::Mail));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    QTest::mouseClick(page->useDefault, Qt::LeftButton);   // own settings: enables Apply
    EXPECT_TRUE(dialog.ApplyEnabled());
    // Enter is dropped before the page's widgets see it: an edit does not
    // take it as its input done, and the dialog neither applies nor closes.
    if (!page->server->isEnabled())   // the page's own server and login
        QTest::mouseClick(page->useDefault, Qt::LeftButton, {}, QPoint(6, page->useDefault->height() / 2));
    ASSERT_TRUE(page->server->isEnabled());
    // QLineEdit emits returnPressed when it handles the key itself, so a count of 0 shows that the
    // key was taken away earlier.
    QSignalSpy entered(page->server, &QLineEdit::returnPressed);
    page->server->setFocus();
    QTest::keyClick(page->server, Qt::Key_Return);
    // Return is the main key and Enter the one on the number pad. Qt gives them different codes,
    // so each needs its own check.
    QTest::keyClick(page->server, Qt::Key_Enter);
    page->builtin->setFocus();
    QTest::keyClick(page->builtin, Qt::Key_Return);
    EXPECT_EQ(entered.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
    // No file yet means that Enter did not apply the page. The click on Apply further down then
    // writes it, which shows that the page did have something to save.
    EXPECT_FALSE(MailSettingsExists(MailFile()));
    ASSERT_TRUE(dialog.grab().save(ArtefactDir() + "/settings_mail_page.png"));
    QTest::mouseClick(dialog.ApplyButton(), Qt::LeftButton);
    EXPECT_TRUE(MailSettingsExists(MailFile()));
}

// ---- Signature editor ----

TEST_F(MailDialogTest, SignatureOf4096CharactersIsAcceptedAnd4097Refused)
{
    CDlgSign dialog(session);
    std::vector<QString> refusals;
    dialog.showMessage = [&](const QString&, const QString& text) { refusals.push_back(text); };
    // The body HTML of k characters of text is k plus a fixed wrapping.
    dialog.editor->setPlainText(QStringLiteral("x"));
    std::wstring html;
    dialog.editor->GetBodyHtml(html);
    // One character was typed, so the rest of the HTML is wrapping. If that were 96, a text of
    // 4001 characters would give 4097 and be refused, while 4000 would give exactly 4096 and pass.
    const int overhead = static_cast<int>(html.size()) - 1;
    dialog.editor->setPlainText(QString(CDlgSign::kMaxSignatureChars - overhead + 1, QLatin1Char('x')));
    dialog.accept();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0], QStringLiteral("您输入的内容超过4096字符的限制。"));
    // A refused signature leaves no file, so the reads after the second accept can only see the
    // accepted text.
    EXPECT_FALSE(ReadSignatureFile(account));
    dialog.editor->setPlainText(QString(CDlgSign::kMaxSignatureChars - overhead, QLatin1Char('x')));
    dialog.own->setChecked(true);
    dialog.accept();
    EXPECT_EQ(refusals.size(), 1u);
    ASSERT_TRUE(ReadSignatureFile(account));
    // Compares the size of the stored text with a number of characters, which works because the
    // typed text is plain ASCII; Chinese text would take several bytes per character.
    EXPECT_EQ(ReadSignatureFile(account)->size(), size_t(CDlgSign::kMaxSignatureChars));
    EXPECT_EQ(userSet.mailSignature, 1);
}

TEST_F(MailDialogTest, NoSignatureStillWritesTheFileAndTheComposerAddsNothing)
{
    userSet.mailSignature = 1;
    {
        CDlgSign dialog(session);
        dialog.show();
        EXPECT_TRUE(dialog.own->isChecked());
        dialog.editor->setPlainText(QStringLiteral("Best regards"));
        // Choosing no signature sets the setting to 0 but does not discard the editor's text. It
        // is still saved, so the user finds it again when choosing the own signature later.
        QTest::mouseClick(dialog.none, Qt::LeftButton, {}, QPoint(6, dialog.none->height() / 2));
        dialog.accept();
    }
    EXPECT_EQ(userSet.mailSignature, 0);
    ASSERT_TRUE(ReadSignatureFile(account));
    EXPECT_NE(ReadSignatureFile(account)->find("Best regards"), std::string::npos);
    CSendMailDlg composer(session, L"");
    EXPECT_EQ(composer.editor->toPlainText(), QString());
    // With the own signature chosen the composer starts with it.
    userSet.mailSignature = 1;
    // A new composer is built for the changed setting, and its text is checked right after
    // construction, without showing it or sending a message. The signature is set off from the
    // mail by a dashed line.
    CSendMailDlg signedComposer(session, L"");
    EXPECT_TRUE(signedComposer.editor->toPlainText().contains(QStringLiteral("----------------")));
    EXPECT_TRUE(signedComposer.editor->toPlainText().contains(QStringLiteral("Best regards")));
}

TEST_F(MailDialogTest, CardChoiceWritesTheCardTextAtOnce)
{
    OwnCardFields own;
    // The brackets in the name are there to show that card fields are escaped before they go into
    // the signature's HTML.
    own.name = L"王<五>";
    own.duty = L"经理";
    own.email = L"wang@example.org";
    own.telephone = L"010-1234";
    own.mobile = L"13900000000";
    ASSERT_TRUE(WriteOwnCardCache(BusinessCardCachePath(account), account, own));
    {
        CDlgSign dialog(session);
        dialog.editor->setPlainText(QStringLiteral("old text"));
        dialog.show();
        QTest::mouseClick(dialog.card, Qt::LeftButton, {}, QPoint(6, dialog.card->height() / 2));
        const std::string written = *ReadSignatureFile(account);
        // The five fields come in a fixed order, each with its label, joined by br tags. The file
        // already holds them although the dialog has not been accepted.
        EXPECT_EQ(written, "姓名: 王&lt;五&gt;<br>职位: 经理<br>电子邮件: wang@example.org<br>电话: 010-1234<br>手机: 13900000000");
        EXPECT_FALSE(dialog.editor->toPlainText().contains(QStringLiteral("old text")));
        EXPECT_TRUE(dialog.editor->toPlainText().contains(QStringLiteral("职位: 经理")));
        ASSERT_TRUE(dialog.grab().save(ArtefactDir() + "/signature_editor.png"));
        dialog.reject();   // the file stays written
    }
    EXPECT_TRUE(ReadSignatureFile(account));
    // Cancelling keeps the written file but not the choice: the setting is still 0 and not 2, the
    // value for the card.
    EXPECT_EQ(userSet.mailSignature, 0);
    // Opened with the card choice, clicking the card again rebuilds nothing.
    userSet.mailSignature = 2;
    // This text differs from the card's, so a rebuild would overwrite it and be noticed. The card
    // button is already checked when the dialog opens, and clicking it again must leave the file
    // alone.
    ASSERT_TRUE(WriteSignatureFile(account, L"edited"));
    CDlgSign again(session);
    again.show();
    QTest::mouseClick(again.card, Qt::LeftButton, {}, QPoint(6, again.card->height() / 2));
    EXPECT_EQ(*ReadSignatureFile(account), "edited");
}

// ---- Composer with a library of test functions ----

TEST_F(MailComposerTest, AttachmentsUpTo20MiBAndTheThirdListedBetweenTheFirstAndSecond)
{
    auto composer = MakeComposer();
    EXPECT_TRUE(composer->attachmentList->isHidden());
    // Kept to check at the end that hiding the list gives back exactly the height that showing it
    // added.
    const int height = composer->height();
    EXPECT_TRUE(composer->AddAttachmentFile(SparseFile("first.bin", 10485760)));
    EXPECT_FALSE(composer->attachmentList->isHidden());
    EXPECT_GT(composer->height(), height);
    // A row shows the program's picture 1217.
    const QImage picture(ProgramResourcePath(1217, "png"));
    ASSERT_FALSE(picture.isNull());
    // Two QImages of different formats compare as unequal even with the same pixels, so the icon
    // is converted to the picture's format first.
    EXPECT_EQ(composer->attachmentList->item(0)->icon().pixmap(16, 16).toImage().convertToFormat(picture.format()),
              picture);
    EXPECT_TRUE(composer->AddAttachmentFile(SparseFile("second.bin", 10485760)));
    // The two files fill the limit of 20971520 bytes exactly, so a single byte is already too
    // much. Each refused file brings its own message and leaves the total as it was.
    EXPECT_FALSE(composer->AddAttachmentFile(SparseFile("one-more.bin", 1)));
    EXPECT_FALSE(composer->AddAttachmentFile(SparseFile("huge.bin", (4ULL << 30) + 1)));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], QStringLiteral("上传附件大小超过系统限制。"));
    EXPECT_EQ(composer->Attachments().Total(), 20971520u);

    // Removing the second frees its size; the third then lands between.
    composer->attachmentList->item(1)->setSelected(true);
    composer->RemoveSelectedAttachments();
    EXPECT_EQ(composer->Attachments().Total(), 10485760u);
    // Reuses the path of the removed file and cuts it to 5 bytes. The total becomes 10485765, then
    // 10485770 with the third, well within the limit.
    EXPECT_TRUE(composer->AddAttachmentFile(SparseFile("second.bin", 5)));
    EXPECT_TRUE(composer->AddAttachmentFile(SparseFile("third.bin", 5)));
    ASSERT_EQ(composer->attachmentList->count(), 3);
    EXPECT_EQ(composer->attachmentList->item(0)->text(), QStringLiteral("first.bin"));
    // The newest of the three stands at row 1, as AttachmentList::RowFor(3) says. Code that maps a
    // selected row to its entry cannot assume that rows follow the order of adding.
    EXPECT_EQ(composer->attachmentList->item(1)->text(), QStringLiteral("third.bin"));
    EXPECT_EQ(composer->attachmentList->item(2)->text(), QStringLiteral("second.bin"));
    // A missing file adds nothing; removing every row hides the list.
    EXPECT_FALSE(composer->AddAttachmentFile(files.str() + "missing"));
    composer->attachmentList->selectAll();
    composer->RemoveSelectedAttachments();
    EXPECT_TRUE(composer->attachmentList->isHidden());
    EXPECT_EQ(composer->height(), height);
}

TEST_F(MailComposerTest, OptionsPlainTextAndSecondRichEditStandHiddenAndDoNothing)
{
    auto composer = MakeComposer();
    // Stops here if one of the controls is missing, since the lines below use the pointers
    // directly.
    ASSERT_TRUE(composer->optionButton && composer->plainTextLink && composer->hiddenRichEdit);
    EXPECT_EQ(composer->optionButton->text(), QStringLiteral("选项"));
    EXPECT_EQ(composer->plainTextLink->text(), QStringLiteral("纯文本"));
    EXPECT_EQ(composer->plainTextLink->controlId, 1155);
    EXPECT_EQ(composer->plainTextLink->normalColour, ColorRef(0x8E8275));
    EXPECT_EQ(composer->plainTextLink->hoverColour, ColorRef(0x734B17));
    // The three pointers have different types, and the list in the loop needs a single one, hence
    // the casts to the common base.
    for (QWidget* hidden : {static_cast<QWidget*>(composer->optionButton), static_cast<QWidget*>(composer->plainTextLink),
                            static_cast<QWidget*>(composer->hiddenRichEdit)}) {
        // isHidden asks whether the widget itself was hidden, whereas isVisible would also be
        // false for a control in a window not yet shown.
        EXPECT_TRUE(hidden->isHidden());
        EXPECT_EQ(hidden->parentWidget(), composer->content);
    }
    // A click reported for the plain-text link changes nothing.
    int chosen = 0;
    // Counts calls and returns an empty name, so a click that wrongly led to the attachment
    // command would show up in chosen without a file dialog blocking the test.
    composer->chooseFile = [&chosen] {
        ++chosen;
        return std::string();
    };
    const int height = composer->height();
    // Registering the same name gives the same message number, so this reaches the composer just
    // as a click reported by the link control would, with the control's id 1155 as first
    // parameter.
    platform::SendMessage(composer->GetSafeHwnd(), platform::RegisterWindowMessage("WM_LINK_CLICKED"), 1155, 0);
    EXPECT_FALSE(composer->CopyRowShown());
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(composer->height(), height);
    EXPECT_TRUE(composer->optionButton->isHidden());
}

TEST_F(MailComposerTest, FontCombosDropListsAtMost121PixelsHigh)
{
    auto composer = MakeComposer();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(composer.get()));
    for (QComboBox* combo : {static_cast<QComboBox*>(composer->toolbar.fontName), composer->toolbar.fontSize}) {
        combo->showPopup();
        // The view sits inside a popup window of its own. The limit of 121 pixels is for that
        // whole window, frame included, so it is measured instead of the view.
        QWidget* list = combo->view()->window();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return list->isVisible(); }));
        EXPECT_LE(list->height(), 121) << combo->count() << " entries";
        EXPECT_GT(list->height(), 0);
        combo->hidePopup();
    }
    EXPECT_EQ(composer->toolbar.fontName->count(), 12);
}

TEST_F(MailComposerTest, CopyRowIsSentOnlyWhileShownAndClearedWhenHidden)
{
    auto composer = MakeComposer();
    const int height = composer->height();
    QTest::mouseClick(composer->copyLink, Qt::LeftButton);   // "WM_LINK_CLICKED" 1148
    EXPECT_TRUE(composer->CopyRowShown());
    EXPECT_EQ(composer->copyLink->text(), QStringLiteral("取消抄送"));
    EXPECT_EQ(composer->height(), height + 25);
    composer->copyEdit->setText(QStringLiteral("not an address"));
    composer->subjectEdit->setText(QStringLiteral("s"));
    composer->OnSend();
    EXPECT_EQ(loads, 0);   // refused before anything else
    // A widget can have the focus only in the active window, and some test platforms do not
    // activate windows. The focus is therefore checked only if the composer is active.
    EXPECT_TRUE(composer->copyEdit->hasFocus() || !composer->isActiveWindow());
    composer->copyEdit->setText(QStringLiteral("copy@example.org"));
    composer->OnSend();
    Finish(*composer, 0);
    EXPECT_NE(std::find(fake.options.begin(), fake.options.end(), std::make_pair(2, std::string("copy@example.org"))),
              fake.options.end());
    QTest::mouseClick(composer->Tip()->okButton, Qt::LeftButton);
    // The dialog's window is destroyed, but the C++ object still belongs to the unique_ptr, so it
    // can be asked about its state.
    EXPECT_TRUE(composer->IsDestroyed());
    composer = MakeComposer();
    QTest::mouseClick(composer->copyLink, Qt::LeftButton);
    composer->copyEdit->setText(QStringLiteral("copy@example.org"));
    QTest::mouseClick(composer->copyLink, Qt::LeftButton);
    EXPECT_FALSE(composer->CopyRowShown());
    // The second click hides the row and empties the field as well, so showing the row again does
    // not bring back an address the user had withdrawn.
    EXPECT_TRUE(composer->copyEdit->text().isEmpty());
    EXPECT_EQ(composer->height(), height);
}

TEST_F(MailComposerTest, FirstSendWritesTheSettingsFileLoadsOnceAndReleasesEachHandle)
{
    ASSERT_FALSE(MailSettingsExists(MailFile()));
    // Starts with a value other than 1124, so that the change made by the first send can be seen.
    userSet.sendMailType = L"1125";
    auto composer = MakeComposer();
    composer->subjectEdit->setText(QStringLiteral("hello"));
    composer->OnSend();
    auto written = ReadMailSettings(MailFile());
    ASSERT_TRUE(written);
    // With no file there, the send writes one from the session's defaults: the server and port of
    // imSet and the login account, with orset "1".
    EXPECT_EQ(written->s, L"127.0.0.1");
    EXPECT_EQ(written->pt, L"2525");
    EXPECT_EQ(written->u, account);
    EXPECT_EQ(written->p, L"");
    EXPECT_EQ(written->t, L"1");
    EXPECT_EQ(written->orset, L"1");
    EXPECT_EQ(userSet.sendMailType, L"1124");
    // Searches the raw file for the password, which also covers a copy in some field other than
    // the parsed one checked above.
    EXPECT_EQ(ReadFile(platform::W2UTF8(MailFile())).find("login-secret"), std::string::npos);
    // The signed-in password reaches the server, not the file.
    EXPECT_EQ(fake.user, platform::W2UTF8(account));
    EXPECT_EQ(fake.password, "login-secret");
    Finish(*composer, 0);
    ASSERT_NE(composer->Tip(), nullptr);
    EXPECT_TRUE(composer->Tip()->Succeeded());

    // A second composer send after giving the composer back.
    platform::SendMessage(composer->GetSafeHwnd(), WM_MAIL_CONTINUE, 0, 0);
    // The library stays loaded between sends while each send takes a handle of its own, hence one
    // load against two inits. The second send fails with -3 and its handle is released all the
    // same, so the release does not depend on the result.
    composer->OnSend();
    Finish(*composer, -3);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(fake.inits, 2);
    EXPECT_EQ(fake.releases, 2);
    EXPECT_EQ(fake.sends, 2);
}

TEST_F(MailComposerTest, EmptySubjectIsAskedOncePerSendAndCancelKeepsTheComposer)
{
    auto composer = MakeComposer();
    answer = false;
    composer->OnSend();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], QStringLiteral("确定真的不需要写主题吗？"));
    EXPECT_EQ(fake.sends, 0);
    // Compares the two counts instead of expecting a fixed number, so it holds whether the handle
    // is taken before the question or after it.
    EXPECT_EQ(fake.releases, fake.inits);   // the unused handle went back
    answer = true;
    composer->OnSend();
    // The question comes again with the next send: an earlier answer is not remembered. This time
    // it is accepted, and the mail goes out with an empty subject.
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(fake.sends, 1);
    EXPECT_EQ(fake.subject, "");
    Finish(*composer, 0);
}

TEST_F(MailComposerTest, FailedSendKeepsTheComposerAndItsText)
{
    auto composer = MakeComposer();
    composer->subjectEdit->setText(QStringLiteral("report"));
    composer->editor->setPlainText(QStringLiteral("the typed mail"));
    QTest::mouseClick(composer->sendButton, Qt::LeftButton);
    // The click starts the send, but the tip appears only when the begin status is handled in the
    // queue.
    QCoreApplication::processEvents();
    ASSERT_NE(composer->Tip(), nullptr);
    // The fields are locked while a send runs, so the text cannot change under it and a second
    // send cannot be started from them.
    EXPECT_FALSE(composer->content->isEnabled());
    Finish(*composer, -8);
    CSendMailTip* tip = composer->Tip();
    EXPECT_EQ(tip->ResultCode(), 8);
    ASSERT_TRUE(tip->continueButton->isVisible());
    QTest::mouseClick(tip->continueButton, Qt::LeftButton);
    // processEvents does not reliably carry out deleteLater, so pending deletions are run here by
    // name. The pointer tip is not used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(composer->content->isEnabled());
    EXPECT_FALSE(composer->IsDestroyed());
    EXPECT_EQ(composer->editor->toPlainText(), QStringLiteral("the typed mail"));
    EXPECT_EQ(composer->subjectEdit->text(), QStringLiteral("report"));

    // OK after a failure ends the composer.
    composer->OnSend();
    Finish(*composer, -2);
    QTest::mouseClick(composer->Tip()->okButton, Qt::LeftButton);
    EXPECT_TRUE(composer->IsDestroyed());
}

TEST_F(MailComposerTest, MessagesFillTheFieldsAndChatTextArrivesAsText)
{
    auto composer = MakeComposer(L"");
    const std::wstring to = L"a@example.org", copies = L"c@example.org";
    // SendMessage returns after the message has been handled, so plain pointers to local strings
    // are enough. With PostMessage they could be gone by the time the composer reads them.
    platform::SendMessage(composer->GetSafeHwnd(), WM_MAIL_RECEIVERS, reinterpret_cast<uintptr_t>(to.c_str()),
                        reinterpret_cast<intptr_t>(copies.c_str()));
    EXPECT_EQ(composer->toEdit->text(), QStringLiteral("a@example.org"));
    EXPECT_EQ(composer->copyEdit->text(), QStringLiteral("c@example.org"));
    const std::wstring chat = L"\r\n<b>&x\r\nsecond";
    platform::SendMessage(composer->GetSafeHwnd(), WM_MAIL_TEXT_BODY, reinterpret_cast<uintptr_t>(L"b@example.org"),
                        reinterpret_cast<intptr_t>(chat.c_str()));
    // The tag typed in the chat stays visible as text and does not make anything bold. The leading
    // line end is gone and the inner one is kept.
    EXPECT_EQ(composer->editor->toPlainText(), QStringLiteral("<b>&x\nsecond"));
    EXPECT_EQ(composer->toEdit->text(), QStringLiteral("b@example.org"));
    // A colour chosen in the popup formats the selection.
    composer->editor->selectAll();
    // The colour has red in its lowest byte: 0x0000FF arrives as 255, 0, 0. Reading it in the
    // usual web order would give blue.
    platform::SendMessage(composer->GetSafeHwnd(), WM_COLOUR_CHOSEN, 0x0000FF, 0);
    EXPECT_EQ(composer->editor->textCursor().charFormat().foreground().color(), QColor(255, 0, 0));
}

TEST_F(MailComposerTest, MissingSettingsStopTheSendWithTheirMessages)
{
    MailSettings settings;
    // Only the user is given, so the check for the server fails first. The later check for user
    // and password is reached once the server is filled in.
    settings.u = L"someone";
    ASSERT_TRUE(WriteMailSettings(MailFile(), settings));
    auto composer = MakeComposer();
    composer->OnSend();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QStringLiteral("请在个人设置里设置发送邮件服务器"));
    settings.s = L"127.0.0.1";
    settings.pt = L"25";
    // The same composer sees the changed file on its next send, so the settings are read at each
    // send and not kept from the first. The user is not the login account, so no sign-in password
    // fills the gap and the second message appears.
    ASSERT_TRUE(WriteMailSettings(MailFile(), settings));
    composer->OnSend();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], QStringLiteral("请在个人设置里设置用户名和密码"));
    EXPECT_EQ(fake.releases, fake.inits);
    EXPECT_EQ(fake.sends, 0);
    // A refused address stops before the library is loaded.
    composer->toEdit->setText(QStringLiteral("nobody"));
    composer->OnSend();
    // A refused address brings no message box: the count stays at 2.
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(MailComposerTest, SettingsRemindersAreBoxesWithoutIconAndTheAttachmentLimitAWarning)
{
    // The composer's own boxes, as users see them: nothing replaces showMessage.
    MailSettings settings;
    settings.u = L"someone";
    ASSERT_TRUE(WriteMailSettings(MailFile(), settings));
    auto model = MakeComposer();   // for its fake mail library only
    auto own = std::make_unique<CSendMailDlg>(session, L"boss@example.org");
    // The copied function holds the fixture and not the model, so it still works after the model
    // is deleted on the next line.
    own->loadLibrary = model->loadLibrary;
    model.reset();
    own->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(own.get()));
    testsupport::MessageBoxWatch boxes;
    // A reference and not a copy, because the waits below look for new entries as the watch adds
    // them.
    const std::vector<testsupport::MessageBoxWatch::Box>& seen = boxes.Seen();
    QTest::mouseClick(own->sendButton, Qt::LeftButton);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0].title, QStringLiteral("发送邮件"));
    EXPECT_EQ(seen[0].text, QStringLiteral("请在个人设置里设置发送邮件服务器"));
    EXPECT_EQ(seen[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // One byte over the limit is refused even though the list is empty, so the limit holds for a
    // single file as well as for the sum.
    EXPECT_FALSE(own->AddAttachmentFile(SparseFile("too-big.bin", kMaxAttachmentBytes + 1)));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1].title, QStringLiteral("添加附件"));
    EXPECT_EQ(seen[1].text, QStringLiteral("上传附件大小超过系统限制。"));
    EXPECT_EQ(seen[1].icon, QMessageBox::Warning);
    EXPECT_EQ(own->subjectLabel->palette().color(QPalette::WindowText), QColor(0x44, 0x44, 0x44));
}

// What stops a send before anything goes out is written to the client's
// log: a refused address and a mail library that cannot be loaded.
TEST_F(MailComposerTest, StoppedSendsLeaveTheirLinesInTheClientLog)
{
    // The log is opened by a name without an ending, and its text is read back from that name with
    // .log added.
    const std::string base = files.str() + "client";
    const platform::LogHandle log = platform::CreateLogA(base);
    ASSERT_NE(log, 0);
    // The client log is shared by the whole program. The previous handle is put back before the
    // new log is closed, so that later code does not write to a closed handle.
    const platform::LogHandle before = ClientLog();
    SetClientLog(log);
    auto composer = MakeComposer(L"not an address");
    composer->subjectEdit->setText(QStringLiteral("s"));
    composer->OnSend();
    composer->toEdit->setText(QStringLiteral("boss@example.org"));
    // Fails the way a loader does: no library object, and the reason in the second parameter. The
    // composer has to check for null and put this reason into its log line.
    composer->loadLibrary = [](const std::string&, std::string& error) {
        error = "no such file";
        return std::unique_ptr<CMailLibrary>();
    };
    composer->OnSend();
    SetClientLog(before);
    platform::CloseLog(log);
    const std::string logged = ReadFile(base + ".log");
    EXPECT_NE(logged.find("CheckEmailValid failed.not an address"), std::string::npos) << logged;
    // The line names both the path tried and the loader's reason, which is what tells a missing
    // file from one that does not load.
    EXPECT_NE(logged.find("LoadLibrary failed." + CMailLibrary::DefaultPath() + " error.no such file"), std::string::npos)
        << logged;
    EXPECT_EQ(fake.sends, 0);
}

TEST(MailHtml, OnlyLocalPicturesTravelInsideTheMail)
{
    testsupport::TempDir folder;
    const std::string gif = folder.str() + "face 1.gif", text = folder.str() + "secret.txt";
    // The length is given because the data contains zero bytes; without it the string would end
    // after 7 bytes, at the first of them.
    testsupport::WriteFile(gif, std::string("GIF89a\1\0\1\0\0\0\0;", 13));
    testsupport::WriteFile(text, "not a picture at all");
    // Five cases in one body: a plain path, the same file as a file address with its blank written
    // as %20, a text file, a web picture, and an image without a source.
    const std::string body = "<p><img src=\"" + gif + "\" /><img src='file://" + folder.str() + "face%201.gif'>" +
                             "<IMG SRC=\"" + text + "\"><img src=\"http://example.org/a.gif\"><img alt=x></p>";
    std::vector<ovikmail::InlinePicture> pictures;
    const std::string html = ovikmail::EmbedLocalPictures(body, pictures);
    ASSERT_EQ(pictures.size(), 1u);   // the same file twice travels once
    EXPECT_EQ(pictures[0].path, gif);
    // Just the two source values that name the picture are replaced, both with the same content
    // id. Quote style, the upper-case tag and the three other images come through unchanged, so
    // the text file is not pulled into the mail.
    EXPECT_EQ(html, "<p><img src=\"cid:" + pictures[0].contentId + "\" /><img src='cid:" + pictures[0].contentId +
                        "'><IMG SRC=\"" + text + "\"><img src=\"http://example.org/a.gif\"><img alt=x></p>");
    // Commas and semicolons both separate, blanks are trimmed, a display name is reduced to the
    // address in its brackets, and empty parts are dropped.
    EXPECT_EQ(ovikmail::SplitAddresses(" a@x.org; Name <b@y.org>,,c@z.org ;"),
              (std::vector<std::string>{"a@x.org", "b@y.org", "c@z.org"}));
}

TEST_F(MailComposerTest, PickerColourAndFaceGoThroughTheirHooksAndAnswerByMessage)
{
    // The hooks are shared by the whole program, and the functions set below refer to local
    // variables of this test. The saved ones are put back at the end so that no later test calls
    // into variables that are gone.
    const MailWindowHooks saved = MailHooks();
    std::vector<MailPickerRequest> requests;
    MailHooks().openReceiverPicker = [&](const MailPickerRequest& request, QWidget*, platform::WindowHandle notify) {
        requests.push_back(request);
        const std::wstring to = L"picked@example.org", copy = L"copied@example.org";
        platform::SendMessage(notify, WM_MAIL_RECEIVERS, reinterpret_cast<uintptr_t>(to.c_str()),
                            reinterpret_cast<intptr_t>(copy.c_str()));
    };
    std::vector<uint32_t> initialColours;
    MailHooks().openColourPopup = [&](uint32_t initial, QWidget*, QPoint, platform::WindowHandle notify) {
        initialColours.push_back(initial);
        platform::SendMessage(notify, WM_COLOUR_CHOSEN, 0x00FF00, 0);
    };
    QRect facePlace;
    MailHooks().openFacePicker = [&](QWidget*, QRect place, platform::WindowHandle notify) {
        facePlace = place;
        platform::SendMessage(notify, WM_MAIL_FACE, 0, 7);
    };
    auto composer = MakeComposer(L"first@example.org");
    QTest::mouseClick(composer->toButton, Qt::LeftButton);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, L"RECVER");
    EXPECT_EQ(requests[0].receivers, L"first@example.org");
    // The request carries the link's current caption, which tells the picker that the copy row is
    // not shown at this moment.
    EXPECT_EQ(requests[0].copyLink, L"添加抄送");
    EXPECT_EQ(composer->toEdit->text(), QStringLiteral("picked@example.org"));

    composer->editor->setPlainText(QStringLiteral("colour"));
    composer->editor->selectAll();
    composer->toolbar.actions[kToolForeColor]->trigger();
    composer->toolbar.actions[kToolBackColor]->trigger();
    EXPECT_EQ(initialColours, (std::vector<uint32_t>{0, 0x00FF00}));   // the last chosen colour comes back
    // Both popups answer with the same message, so the composer has to remember which command
    // opened the last one. Here the text and its background each got the colour.
    EXPECT_EQ(composer->editor->textCursor().charFormat().foreground().color(), QColor(0, 255, 0));
    EXPECT_EQ(composer->editor->textCursor().charFormat().background().color(), QColor(0, 255, 0));

    // Moving the cursor drops the selection, so the face is added after the coloured text and does
    // not replace it.
    composer->editor->moveCursor(QTextCursor::End);
    composer->toolbar.actions[kToolFace]->trigger();
    EXPECT_EQ(facePlace.size(), QSize(309, 189));
    std::wstring html;
    composer->editor->GetBodyHtml(html);
    // Face number 7 from the message becomes the file 7.gif below the program's own folder.
    EXPECT_NE(html.find(platform::GetAppPath() + L"face/mail/7.gif"), std::wstring::npos);
    MailHooks() = saved;
}

// Command 1203 runs the letter-paper chooser modally over the composer; its
// buttons work by real clicks and its answer leaves the composer as it was.
TEST_F(MailComposerTest, CommandOpensTheLetterPaperChooserModally)
{
    auto composer = MakeComposer(L"first@example.org");
    // Collects what the chooser looked like while it was open, since the checks run after it has
    // closed. Each starting value is the opposite of what is expected, for instance 0 where -1
    // should come, so a run that never reached the chooser fails.
    struct Seen {
        bool modal = false;
        QWidget* parent = nullptr;
        QString title;
        QStringList papers;
        int selectedAtStart = 0;
        bool previewHiddenAtStart = false;
        bool areaShownAtStart = false;
        bool openAfterNew = false;
        int selectedAfterDefault = -1;
        bool areaShownAfterDefault = false;
        bool previewHiddenAfterDefault = false;
    };
    const auto runChooser = [&](const std::function<void(CDlgLetterPaper&)>& close) {
        Seen seen;
        // Set up before the message is sent, because the send does not return while the chooser is
        // open. The timer then fires inside the chooser's own event loop.
        QTimer::singleShot(0, [&] {
            auto* chooser = dynamic_cast<CDlgLetterPaper*>(QApplication::activeModalWidget());
            if (!chooser) {
                // If some other modal window came up, it is closed so that the send can return.
                // The test then fails on the starting values and does not hang.
                if (QWidget* other = QApplication::activeModalWidget())
                    other->close();
                return;
            }
            seen.modal = chooser->isModal();
            seen.parent = chooser->parentWidget();
            seen.title = chooser->windowTitle();
            for (int i = 0; i < chooser->papers->count(); ++i)
                seen.papers << chooser->papers->item(i)->text();
            seen.selectedAtStart = chooser->SelectedPaper();
            seen.previewHiddenAtStart = chooser->preview->isHidden();
            seen.areaShownAtStart = chooser->previewArea->isVisible();
            QTest::mouseClick(chooser->newPaper, Qt::LeftButton);
            // The paper count is checked along with visibility, so a paper added by the click
            // would be noticed too.
            seen.openAfterNew = chooser->isVisible() && chooser->papers->count() == 1;
            QTest::mouseClick(chooser->defaultButton, Qt::LeftButton);
            seen.selectedAfterDefault = chooser->SelectedPaper();
            seen.areaShownAfterDefault = chooser->previewArea->isVisible();
            seen.previewHiddenAfterDefault = chooser->preview->isHidden();
            // Has to come last: it ends the modal loop, and without it the send below would wait
            // forever.
            close(*chooser);
        });
        platform::SendMessage(composer->GetSafeHwnd(), ctl::WM_COMMAND, ID_LETTER_PAPER, 0);
        return seen;
    };

    const struct {
        const char* how;
        std::function<void(CDlgLetterPaper&)> close;
    } closings[] = {
        {"OK", [](CDlgLetterPaper& d) { QTest::mouseClick(d.ok, Qt::LeftButton); }},
        {"Cancel", [](CDlgLetterPaper& d) { QTest::mouseClick(d.cancel, Qt::LeftButton); }},
        {"Esc", [](CDlgLetterPaper& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    };
    for (const auto& closing : closings) {
        SCOPED_TRACE(closing.how);
        // The send returns only once the chooser closed.
        const Seen seen = runChooser(closing.close);
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.parent, composer.get());
        EXPECT_EQ(seen.title, QStringLiteral("信纸选取器"));
        EXPECT_EQ(seen.papers, QStringList{QStringLiteral("空白")});
        EXPECT_EQ(seen.selectedAtStart, -1);
        EXPECT_TRUE(seen.previewHiddenAtStart) << "the HTML preview is made hidden";
        EXPECT_TRUE(seen.areaShownAtStart);
        EXPECT_TRUE(seen.openAfterNew) << "\"新建...\" does nothing";
        EXPECT_EQ(seen.selectedAfterDefault, 0) << "\"默认值\" selects the blank paper";
        EXPECT_TRUE(seen.areaShownAfterDefault);
        EXPECT_TRUE(seen.previewHiddenAfterDefault);
        // No modal window may be left over, or the next round's timer could pick up the old
        // chooser.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(composer->isVisible());
        EXPECT_FALSE(composer->IsDestroyed());
        EXPECT_EQ(composer->toEdit->text(), QStringLiteral("first@example.org"));
    }

    // Other command ids open nothing.
    bool opened = false;
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = true;
            // Should a window open after all, closing it lets the send return, so the test reports
            // a failure instead of hanging.
            modal->close();
        }
    });
    platform::SendMessage(composer->GetSafeHwnd(), ctl::WM_COMMAND, 1204, 0);
    // When nothing opens, no inner event loop runs and the timer is still waiting. It has to fire
    // here: otherwise opened would be false without anything having been checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
}
