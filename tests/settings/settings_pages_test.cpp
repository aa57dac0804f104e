// The eight settings pages: their rules without a screen, and the widgets
// under the offscreen platform with real clicks, against per-test folders.
#include "settings/setting_dialog.h"
#include "settings/setting_page_widgets.h"

#include "app/sso_login.h"
#include "controls/buttons.h"
#include "controls/hotkey_list.h"
#include "controls/member_lists.h"
#include "event/client_log.h"
#include "platform/log.h"
#include "platform/folders.h"
#include "platform/result_registry.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "message/user.h"
#include "richedit/vis_rich_edit.h"
#include "service/commands.h"
#include "utility/imset.h"
#include "utility/login_record.h"
#include "utility/sound.h"
#include "utility/user_set.h"

#include "testsupport/fixtures.h"
#include "testsupport/message_box_watch.h"
#include "testsupport/qt_app.h"
#include "testsupport/waits.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QFile>
#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace {

using testsupport::ReadFile;

// A failed check in here returns from the helper only; the calling test runs on, so later checks
// may fail for the same reason.
void Click(QAbstractButton* button)
{
    // The second half accepts a button whose window is not on screen, as long as neither the
    // button nor a parent below the window was hidden.
    ASSERT_TRUE(button->isVisible() || button->isVisibleTo(button->window()));
    // The click lands 8 pixels from the left edge, half way down. A check box or radio button
    // reacts only on its mark and caption, so the centre of a wide one could miss.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // caller reads it. An existing file is replaced, and the parent folder has to exist already.
    std::ofstream(path, std::ios::binary) << text;
}

// A signed-in user with per-test personal and program folders, a login
// record and the services recording what the pages asked for.
class SettingsPageTest : public ::testing::Test {
protected:
    // Builds the signed-in state in steps: home and folders first, then user and session, then the
    // login record, then the hooks. A test changes these members before it calls Make, so that the
    // page starts from them.
    void SetUp() override
    {
        testsupport::TestApplication("settings_pages_tests");
        setenv("OVIK_HOME", (dir.path() / "home").c_str(), 1);
        personalDir = dir.path() / "personal";
        std::filesystem::create_directories(personalDir);
        // The program folder is the temporary one too, so program files such as global.xml, the
        // res pictures and the Sound paths resolve below it.
        platform::SetAppPath(platform::UTF82W(dir.str()));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against folders
        // that were not created.
        ASSERT_TRUE(platform::CreateIMDirsBy(platform::UTF82W(personalDir.string() + "/")));
        user.account = L"me";
        user.nickname = L"Me";
        session.userSet = &user;
        session.imSet = &imSet;
        // The hook reads the member on each call, so a test signs the user out by assigning
        // presence.
        session.presenceState = [this] { return presence; };
        session.saveUserSet = [this] { ++userSaves; };
        CreateLoginUserRecord();
        // The record and the user carry the same account. A folder move checks the account before
        // it is applied, and one made for another account counts as stale.
        GetLoginUserRecord()->account = L"me";
        services = std::make_shared<SettingsPageServices>();
        // Caption and text are joined with a bar, so one comparison covers both, and no modal box
        // stops the test.
        services->showMessage = [this](QWidget*, const QString& caption, const QString& text) {
            messages.push_back(caption + "|" + text);
        };
        services->askOkCancel = [this](QWidget*, const QString&, const QString& text) {
            questions.push_back(text);
            return answer;
        };
    }
    // Objects given to deleteLater are destroyed here, while the fixture's members still exist;
    // without a running event loop they would otherwise outlive the test.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Makes a page without a dialog around it, at the size of the dialog's page area, so clicks at
    // fixed positions hit the same spots. The caller owns the page; it has no parent that would
    // delete it.
    template <class Page>
    std::unique_ptr<Page> Make()
    {
        auto page = std::make_unique<Page>(session, services, nullptr);
        page->resize(SettingsPageRect().size());
        page->show();
        return page;
    }

    // Declared first and so destroyed last: the members below are gone before the folder object
    // is.
    testsupport::TempDir dir;
    std::filesystem::path personalDir;
    CUserSet user;
    CIMSet imSet;
    SettingsSession session;
    // 1 is signed in; the tests use 0 and -2 for signed out.
    int presence = 1;
    int userSaves = 0;
    // Shared with the pages and with a folder move under way. One folder test waits for the use
    // count to fall back to 1 to know that both are finished.
    std::shared_ptr<SettingsPageServices> services;
    std::vector<QString> messages;
    std::vector<QString> questions;
    // What the question hook returns. It is read when the question is asked, so a test can change
    // it between two saves.
    bool answer = true;
};

// ---- Personal information ----

TEST_F(SettingsPageTest, PersonalNameRulesAndTheVCard)
{
    // The right is given before the page is made; without it the name box is disabled, as a later
    // test checks.
    PermissionItem nick{L"allow_edit_nick", L"yes", L""};
    user.SetOption(nick);
    user.mood = L"old";
    int vcards = 0;
    services->sendVCard = [&] { ++vcards; };
    auto page = Make<CPersonalInfoDlg>();
    EXPECT_TRUE(page->name->isEnabled());
    EXPECT_EQ(page->name->maxLength(), 64);

    // An empty name makes Save return 1 and stop before anything is stored: the old nickname stays
    // and no card goes out.
    page->name->clear();
    EXPECT_EQ(page->Save(), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QStringLiteral("个人设置|昵称不可以为空，请重新输入"));
    EXPECT_EQ(user.nickname, L"Me");
    EXPECT_EQ(vcards, 0);

    // Blanks are a name and are kept as typed.
    page->name->setText(QStringLiteral("   "));
    EXPECT_EQ(page->Save(), 0);
    EXPECT_EQ(user.nickname, L"   ");
    EXPECT_EQ(vcards, 1);

    // The mood alone still sends the card; nothing changed sends nothing.
    page->mood->setPlainText(QStringLiteral("new mood"));
    EXPECT_EQ(page->Save(), 0);
    EXPECT_EQ(user.mood, L"new mood");
    EXPECT_EQ(vcards, 2);
    // Save compares the boxes with what the previous Save stored, so a second one without an edit
    // leaves the count at 2.
    EXPECT_EQ(page->Save(), 0);
    EXPECT_EQ(vcards, 2);

    // The mood is held to 50 characters.
    page->mood->setPlainText(QString(60, 'm'));
    // Text set by a program is cut as well: 60 characters go in and 50 remain. Only the mood
    // loaded when the page opens may be longer, as the next test shows.
    EXPECT_EQ(page->mood->toPlainText().size(), 50);
}

// The mood and the nickname hold what the user types or pastes to their
// limits, and never take away what they hold: a key at the start of a full
// mood is refused, a paste keeps what fits at the caret, and a longer mood
// or nickname stored before is shown and saved whole.
TEST_F(SettingsPageTest, PersonalLimitsHoldTypingAndKeepWhatIsThere)
{
    PermissionItem nick{L"allow_edit_nick", L"yes", L""};
    user.SetOption(nick);
    // Both stored texts exceed their limits, 60 against 50 for the mood and 70 against 64 for the
    // name, so trimming on load would show at once.
    const std::wstring longMood(60, L'旧');
    const std::wstring longName = std::wstring(70, L'名');
    user.mood = longMood;
    user.nickname = longName;
    auto page = Make<CPersonalInfoDlg>();
    EXPECT_EQ(page->mood->toPlainText().toStdWString(), longMood);
    EXPECT_EQ(page->name->text().toStdWString(), longName);
    page->mood->setFocus();
    page->mood->moveCursor(QTextCursor::Start);
    // The keys go in at the start on purpose. A limit that cut the end after each key would leave
    // "ab" and 48 old characters, losing stored text; here the keys themselves have to be refused.
    QTest::keyClicks(page->mood, QStringLiteral("ab"));
    EXPECT_EQ(page->mood->toPlainText().toStdWString(), longMood) << "typed into a mood longer than the limit";
    page->name->setFocus();
    page->name->setCursorPosition(0);
    QTest::keyClicks(page->name, QStringLiteral("ab"));
    EXPECT_EQ(page->name->text().toStdWString(), longName);
    EXPECT_EQ(page->Save(), 0);
    EXPECT_EQ(user.mood, longMood);
    EXPECT_EQ(user.nickname, longName);

    // A full mood: a key at its start is refused and its end stays.
    const QString full = QString(49, QLatin1Char('m')) + QLatin1Char('z');
    page->mood->setFocus();
    page->mood->selectAll();
    // The whole text is selected, so the first key replaces the 60 old characters and the rest are
    // typed into a nearly empty box, ending at exactly 50.
    QTest::keyClicks(page->mood, full);
    ASSERT_EQ(page->mood->toPlainText(), full);
    page->mood->moveCursor(QTextCursor::Start);
    QTest::keyClicks(page->mood, QStringLiteral("ab"));
    EXPECT_EQ(page->mood->toPlainText(), full);
    // Room for ten: a paste of thirty keeps its first ten at the caret.
    page->mood->selectAll();
    QTest::keyClicks(page->mood, QString(40, QLatin1Char('k')));
    QTextCursor middle = page->mood->textCursor();
    // 40 characters leave room for 10. With the caret at 20, the expected text is 20 old ones, the
    // first 10 pasted and the other 20 old ones, which makes 50 again.
    middle.setPosition(20);
    page->mood->setTextCursor(middle);
    QGuiApplication::clipboard()->setText(QString(30, QLatin1Char('p')));
    QTest::keyClick(page->mood, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(page->mood->toPlainText(),
              QString(20, QLatin1Char('k')) + QString(10, QLatin1Char('p')) + QString(20, QLatin1Char('k')));
    // The paste undoes in one step.
    QTest::keyClick(page->mood, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(page->mood->toPlainText(), QString(40, QLatin1Char('k')));
}

// Without a message hook (as the program runs) the page's notes are plain
// boxes with an OK button; Enter types no new line into the mood.
TEST_F(SettingsPageTest, PersonalNotesArePlainBoxesAndEnterIsDropped)
{
    // The fixture's hook is removed so that the page opens its own box.
    services->showMessage = nullptr;
    user.mood = L"calm";
    auto page = Make<CPersonalInfoDlg>();
    page->mood->setFocus();
    page->mood->moveCursor(QTextCursor::End);
    // Return is the main key and Enter the one on the number pad. Qt gives them different codes,
    // so both need a check.
    QTest::keyClick(page->mood, Qt::Key_Return);
    QTest::keyClick(page->mood, Qt::Key_Enter);
    EXPECT_EQ(page->mood->toPlainText(), QStringLiteral("calm"));

    // The watch has to be running before the click: a modal box runs its own event loop inside the
    // click, which returns only when the box has been closed.
    testsupport::MessageBoxWatch boxes;   // no avatar permission
    boxes.CloseOtherModalsAfterSafetyWait();
    Click(page->changePicture);
    boxes.Stop();
    // Fatal, because the next line takes the first element and would read past the end of an empty
    // list.
    ASSERT_FALSE(boxes.Seen().empty());
    const testsupport::MessageBoxWatch::Box& box = boxes.Seen()[0];
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.title, QStringLiteral("消息管理器"));
    EXPECT_EQ(box.text, QStringLiteral("您没有修改个人头像的权限"));
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

TEST_F(SettingsPageTest, PersonalWithoutNickPermissionOnlyTheMoodIsEditable)
{
    auto page = Make<CPersonalInfoDlg>();
    EXPECT_FALSE(page->name->isEnabled());
    EXPECT_TRUE(page->mood->isEnabled());
}

TEST_F(SettingsPageTest, PersonalAvatarChangesAtOnceAndCancelKeepsIt)
{
    // Built here but given to the user only further down, so the first click happens without the
    // right.
    PermissionItem avatarRight{L"allow_edit_avatar", L"yes", L""};
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(Qt::red);
    std::vector<QImage> sent;
    // The chooser's answer has three forms: no value means cancelled, an empty QImage means the
    // file was no image, and anything else is the picture.
    services->choosePicture = [&](QWidget*) { return std::optional<QImage>(picture); };
    // Returns the name under which the picture was stored; an empty name means that storing
    // failed.
    services->setAvatar = [&](const QImage& image) {
        sent.push_back(image);
        return std::wstring(L"abc.png");
    };
    auto page = Make<CPersonalInfoDlg>();

    // Without the right the chooser is not even opened.
    Click(page->changePicture);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QStringLiteral("消息管理器|您没有修改个人头像的权限"));
    EXPECT_TRUE(sent.empty());

    // The page is already open when the right arrives and the next click succeeds, so the right is
    // looked up at each click and not kept from the start.
    user.SetOption(avatarRight);
    Click(page->changePicture);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(page->avatar->Image().pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(user.avatarId, L"abc.png");
    // The avatar was stored by the click itself and not by Save, so Cancel has nothing to take
    // back.
    page->Cancel();
    EXPECT_EQ(user.avatarId, L"abc.png");

    // A picture that could not be stored keeps the old name.
    services->setAvatar = [](const QImage&) { return std::wstring(); };
    Click(page->changePicture);
    EXPECT_EQ(messages.back(), QStringLiteral("消息管理器|文件长度有误或者文件名太长"));
    EXPECT_EQ(user.avatarId, L"abc.png");

    // A chosen picture that is no image, and a page that lost its settings,
    // each leave one log line and change nothing; a cancelled chooser none.
    const std::string base = dir.str() + "/avatar_log";
    const platform::LogHandle log = platform::CreateLogA(base);
    ASSERT_NE(log, 0);
    // The client log is one handle for the whole process. The old one is put back before the
    // test's log is closed, so later code does not write to a closed handle.
    const platform::LogHandle before = ClientLog();
    SetClientLog(log);
    const size_t shown = messages.size();
    // The cases run in order: a cancelled chooser adds no line, an empty image one, and a page
    // without user settings one, which gives the 2 counted below.
    services->choosePicture = [](QWidget*) { return std::optional<QImage>(); };
    Click(page->changePicture);
    services->choosePicture = [](QWidget*) { return std::optional<QImage>(QImage()); };
    Click(page->changePicture);
    session.userSet = nullptr;
    // Built directly and not through Make, so the page is never shown and the handler is called by
    // hand.
    auto lost = std::make_unique<CPersonalInfoDlg>(session, services, nullptr);
    lost->OnChangeAvatar();
    SetClientLog(before);
    platform::CloseLog(log);
    // Read only after CloseLog, so that what was logged is in the file.
    const std::string logged = ReadFile(base + ".log");
    size_t lines = 0;
    for (size_t at = logged.find("p = v"); at != std::string::npos; at = logged.find("p = v", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << logged;
    EXPECT_NE(logged.find("PersonalInfoDlg"), std::string::npos) << logged;
    EXPECT_EQ(messages.size(), shown);
    EXPECT_EQ(user.avatarId, L"abc.png");
}

// The page bound to a real user object: what goes out to the server.
TEST_F(SettingsPageTest, PersonalSendsTheVCardAndTheAvatarThroughTheUser)
{
    // The result registry is shared by the whole process. Clearing it here and at the end keeps
    // requests of this test apart from those of others.
    platform::UnRegAllResult();
    std::filesystem::create_directories(platform::W2UTF8(platform::GetAvatarDir()));
    CUser me(L"me", L"", 0);
    me.SetUserSet(&user);
    std::vector<std::string> sent;
    // Takes the place of the connection: each outgoing stanza is kept as UTF-8 text in the order
    // it was sent.
    me.SetSender([&](std::wstring_view stanza) {
        sent.push_back(platform::W2UTF8(stanza));
        return 1;
    });
    int changes = 0;
    // A slot object that adds one for each signal. The user lives longer than this local object,
    // and the has_slots base disconnects it when it is destroyed. The count pointer has no value
    // until it is set, so that comes before connect.
    struct Counter : sigslot::has_slots {
        int* count;
        void On() { ++*count; }
    } counter;
    counter.count = &changes;
    user.SettingsChanged.connect(&counter, &Counter::On);
    user.SetOption({L"allow_edit_avatar", L"yes", L""});
    BindUserServices(*services, me, L"me");
    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // Set after BindUserServices, so that the test's chooser is the one in force and no file
    // dialog opens.
    services->choosePicture = [&](QWidget*) { return std::optional<QImage>(picture); };
    auto page = Make<CPersonalInfoDlg>();

    page->mood->setPlainText(QStringLiteral("busy"));
    EXPECT_EQ(page->Save(), 0);
    // One Save with a changed mood gives exactly one signal and one stanza, and the card carries
    // the nickname although only the mood was edited.
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("method=\"vcard\""), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("<name>Me</name>"), std::string::npos) << sent[0];

    Click(page->changePicture);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].find("method=\"avatar\""), std::string::npos);
    EXPECT_FALSE(user.avatarId.empty());
    // The name kept in the user's settings and the one sent out have to be the same.
    EXPECT_NE(sent[1].find(platform::W2UTF8(user.avatarId)), std::string::npos);
    page->Cancel();
    EXPECT_FALSE(user.avatarId.empty());
    platform::UnRegAllResult();
}

TEST(SettingsPageRules, CardLinkTextAndDefaultAvatar)
{
    CardLink link;
    SetCardLinkText(&link, L"a@b.c");
    EXPECT_EQ(link.linkText, L"a@b.c");
    EXPECT_EQ(link.linkLength, 5u);
    // A null text clears the link: the text from the call before is gone and the length is 0
    // again, not left at 5.
    SetCardLinkText(&link, nullptr);
    EXPECT_EQ(link.linkText, L"");
    EXPECT_EQ(link.linkLength, 0u);
    EXPECT_EQ(DefaultAvatarResource(L"F"), 136);
    EXPECT_EQ(DefaultAvatarResource(L"M"), 135);
}

// ---- General ----

TEST_F(SettingsPageTest, GeneralKeepsTheHiddenMailSwitchAndAppliesTopMostAtOnce)
{
    // With mail sign-on switched off the mail tip is hidden. Save still writes it, with the value
    // read when the page was made, so the true set below turns back into false.
    user.enable_mailsso = false;
    user.bEmailTip = false;
    user.bCloseSetMin = false;
    std::vector<bool> topMost;
    services->setMainWindowTopMost = [&](bool on) { topMost.push_back(on); };
    auto page = Make<CNormalDlg>();
    EXPECT_FALSE(page->emailTip->isVisible());
    EXPECT_FALSE(page->closeToTray->isChecked());
    EXPECT_TRUE(page->closeExits->isChecked());

    user.bEmailTip = true;   // whatever is in memory, the loaded state is written back
    // Puts the box into a known state, so that the following click turns it on. The list compared
    // at the end shows that this line itself calls no service.
    page->topMost->setChecked(false);
    Click(page->topMost);
    EXPECT_EQ(page->Save(), 0);
    EXPECT_FALSE(user.bEmailTip);
    EXPECT_TRUE(user.bTopMost);
    Click(page->topMost);
    Click(page->closeToTray);
    EXPECT_EQ(page->Save(), 0);
    EXPECT_FALSE(user.bTopMost);
    EXPECT_TRUE(user.bCloseSetMin);
    // Exactly two calls, one for each click: the effect comes from the click, and neither Save
    // repeats it.
    EXPECT_EQ(topMost, (std::vector<bool>{true, false}));
}

TEST_F(SettingsPageTest, GeneralMailIntervalOnlyWithTheMailChecker)
{
    // The index is found by the exact text: 30 is entry 0, 90 entry 2 and 120 entry 3. A value
    // between entries, such as 45, is not rounded but gives -1, as does an empty text.
    EXPECT_EQ(MailIntervalIndex(L"90"), 2);
    EXPECT_EQ(MailIntervalIndex(L"45"), -1);
    EXPECT_EQ(MailIntervalIndex(L""), -1);
    user.enable_mailsso = true;
    user.mailNoticeInterval = L"60";
    {
        auto page = Make<CNormalDlg>();
        EXPECT_TRUE(page->emailTip->isVisible());
        EXPECT_FALSE(page->mailInterval->isVisible());
        page->Save();
        // Without the mail checker the interval box is hidden and Save empties the stored
        // interval, so it has to be set to 60 again for the second half.
        EXPECT_EQ(user.mailNoticeInterval, L"");
    }
    user.mailNoticeInterval = L"60";
    services->mailCheckerActive = [] { return true; };
    auto page = Make<CNormalDlg>();
    ASSERT_TRUE(page->mailInterval->isVisible());
    EXPECT_EQ(page->mailInterval->currentText(), QStringLiteral("60"));
    page->mailInterval->setCurrentIndex(3);
    page->Save();
    EXPECT_EQ(user.mailNoticeInterval, L"120");
    // OK saves every page made, also one the user has switched away from.
    page->mailInterval->setCurrentIndex(0);
    page->hide();
    page->Save();
    EXPECT_EQ(user.mailNoticeInterval, L"30");
}

TEST_F(SettingsPageTest, PagesWithoutSignInAreInertAndSaveNothing)
{
    presence = 0;
    user.nickname = L"kept";
    auto personal = Make<CPersonalInfoDlg>();
    EXPECT_FALSE(personal->name->isEnabled());
    EXPECT_TRUE(personal->name->text().isEmpty());
    // Save returns 1 and leaves the user alone. The name box of a signed-out page is empty, so a
    // Save that went ahead would wipe the stored nickname.
    EXPECT_EQ(personal->Save(), 1);
    EXPECT_EQ(user.nickname, L"kept");
    auto general = Make<CNormalDlg>();
    EXPECT_FALSE(general->topMost->isEnabled());
    EXPECT_EQ(general->Save(), 1);
    auto message = Make<CSettingMSG>();
    EXPECT_EQ(message->list->count(), 0);
    EXPECT_EQ(message->Save(), 1);
    auto folders = Make<CMyFolderDlg>();
    EXPECT_FALSE(folders->changePersonal->isEnabled());
    EXPECT_EQ(folders->Save(), 1);
    // The connection page works before sign-in.
    auto connection = Make<KeySetDlg>();
    EXPECT_TRUE(connection->imHost->isEnabled());
}

// ---- Hot keys ----

TEST(SettingsPageRules, FormatHotKeyText)
{
    // Function keys and number pad digits stand alone; other codes get Ctrl + Alt in front. The
    // prefix stays even when the code has no name, so 7 gives the prefix and nothing after it.
    const struct {
        uint32_t code;
        const wchar_t* text;
    } cases[] = {
        {113, L"F2"},
        {97, L"Num 1"},
        {65, L"Ctrl + Alt + A"},
        {36, L"Ctrl + Alt + Home"},
        {144, L"Ctrl + Alt + Num Lock"},
        {32, L"Ctrl + Alt +  "},   // Space gives its own character
        {123, L"F12"},
        {7, L"Ctrl + Alt + "},   // neither a character nor a named key
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatHotKeyText(c.code), c.text) << c.code;
    // The row decides the prefix: row 0 uses Alt and row 3 Ctrl + Alt. A key of 0 gives the word
    // for none, without a prefix.
    EXPECT_EQ(HotKeyRowText(0, 83), L"Alt + S");
    EXPECT_EQ(HotKeyRowText(3, 68), L"Ctrl + Alt + D");
    EXPECT_EQ(HotKeyRowText(4, 0), L"无");
}

TEST(SettingsPageRules, HotKeyStatuses)
{
    const std::array<bool, 3> allRegistered{true, true, true};
    // Rows 0 and 1 both hold 83, so both are in conflict, while 73 in row 5 occurs once and is
    // normal.
    auto s = HotKeyStatuses({83, 83, 88, 68, 66, 73}, allRegistered);
    EXPECT_EQ(s[0], L"冲突");
    EXPECT_EQ(s[1], L"冲突");
    EXPECT_EQ(s[5], L"正常");
    // Now 68 stands in rows 3 and 5, so the conflict moves to row 5, and row 0 is normal again
    // because 83 occurs only once.
    s = HotKeyStatuses({83, 67, 88, 68, 66, 68}, allRegistered);
    EXPECT_EQ(s[0], L"正常");
    EXPECT_EQ(s[5], L"冲突");
    // Refused registrations conflict; an empty key never does.
    s = HotKeyStatuses({0, 0, 88, 0, 66, 0}, {false, false, true});
    EXPECT_EQ(s[0], L"正常");
    EXPECT_EQ(s[2], L"冲突");
    EXPECT_EQ(s[3], L"正常");
    EXPECT_EQ(s[4], L"正常");
}

// Writes each call down as text, so one comparison of the list checks the kind of call, the id,
// the key and the order together. Registration always succeeds here, so no row is refused.
class FakeRegistrar : public hotkey::IHotKeyRegistrar {
public:
    bool RegisterHotKey(int id, int vk) override
    {
        calls.push_back("reg " + std::to_string(id) + " " + std::to_string(vk));
        return true;
    }
    void UnregisterHotKey(int id) override { calls.push_back("unreg " + std::to_string(id)); }
    std::vector<std::string> calls;
};

TEST_F(SettingsPageTest, HotKeyCancelRegistersOnlyChangedKeysAgain)
{
    FakeRegistrar registrar;
    // The services get a bare pointer. The registrar is declared before the pages, so it outlives
    // those that use it.
    services->hotKeyRegistrar = &registrar;
    {
        auto page = Make<CHotKeyDlg>();
        EXPECT_EQ(page->list->item(0, 1)->text(), QStringLiteral("Alt + S"));
        EXPECT_EQ(page->list->item(3, 1)->text(), QStringLiteral("Ctrl + Alt + D"));
        EXPECT_EQ(page->Cancel(), 0);
        // The list is still empty after opening and cancelling, so opening the page registers
        // nothing either.
        EXPECT_TRUE(registrar.calls.empty());
    }
    auto page = Make<CHotKeyDlg>();
    page->list->rules.keys[3] = 'Q';   // what the list keeps after an edit
    EXPECT_EQ(page->Cancel(), 0);
    // Only row 3 differs from what was loaded. Its id is released first and then registered again
    // with the loaded key, 68, which is D; the other rows cause no calls.
    EXPECT_EQ(registrar.calls, (std::vector<std::string>{"unreg 1002", "reg 1002 68"}));

    // A page that loaded nothing (signed out) registers nothing on Cancel.
    registrar.calls.clear();
    presence = 0;
    auto inert = Make<CHotKeyDlg>();
    EXPECT_EQ(inert->Cancel(), 0);
    EXPECT_TRUE(registrar.calls.empty());

    // Without the user's settings Cancel keeps the page and says so in the log.
    const std::string base = dir.str() + "/hotkey_log";
    const platform::LogHandle log = platform::CreateLogA(base);
    ASSERT_NE(log, 0);
    const platform::LogHandle before = ClientLog();
    SetClientLog(log);
    // This page differs from the signed-out one: without user settings Cancel returns -1 and not
    // 0, and it logs a line.
    session.userSet = nullptr;
    auto lost = Make<CHotKeyDlg>();
    EXPECT_EQ(lost->Cancel(), -1);
    SetClientLog(before);
    platform::CloseLog(log);
    const std::string logged = ReadFile(base + ".log");
    EXPECT_NE(logged.find("p = v"), std::string::npos) << logged;
    EXPECT_NE(logged.find("HotKeyDlg"), std::string::npos) << logged;
    EXPECT_TRUE(registrar.calls.empty());
}

TEST_F(SettingsPageTest, HotKeySaveStoresKeysAndSendKeyAndRestoresDefaults)
{
    FakeRegistrar registrar;
    services->hotKeyRegistrar = &registrar;
    // Starts with a key other than the default D, so that the restore further down has something
    // to change.
    user.hkSnap = 'Q';
    user.bCtrlEnter = true;
    auto page = Make<CHotKeyDlg>();
    EXPECT_TRUE(page->ctrlEnter->isChecked());
    Click(page->enter);
    EXPECT_EQ(page->Save(), 0);
    EXPECT_FALSE(user.bCtrlEnter);
    // Save writes the choice in two places: the user's setting, and a static flag of the edit
    // control, 0 for Enter and 1 for Ctrl+Enter.
    EXPECT_EQ(CVisRichEditCtrl::SendKeyFlag(), 0);
    EXPECT_EQ(userSaves, 1);

    Click(page->restore);
    // The row shows the default as soon as the button is clicked; the user's own key is checked
    // only after the Save that follows.
    EXPECT_EQ(page->list->item(3, 1)->text(), QStringLiteral("Ctrl + Alt + D"));
    EXPECT_EQ(page->Save(), 0);
    EXPECT_EQ(user.hkSnap, 'D');
    Click(page->ctrlEnter);
    page->Save();
    EXPECT_EQ(CVisRichEditCtrl::SendKeyFlag(), 1);
}

// The list's notices of a change come with a new selection too: a row
// selected enables the dialog's Apply.
TEST_F(SettingsPageTest, HotKeySelectingARowEnablesApply)
{
    CCSettingDialogDlg dialog(session, MakeSettingsPages(services));
    // Modeless, so the call returns and the test can go on clicking. OnCancel at the end closes
    // the dialog.
    dialog.CreateModeless();
    CListboxSetting* pageList = dialog.PageList();
    QTest::mouseClick(pageList->viewport(), Qt::LeftButton, {}, pageList->visualItemRect(pageList->item(2)).center());
    auto* page = dynamic_cast<CHotKeyDlg*>(dialog.Page(SettingsPageKind::HotKey));
    ASSERT_NE(page, nullptr);
    // Checked before the row is clicked: if merely opening the page enabled Apply, the last check
    // would prove nothing.
    ASSERT_FALSE(dialog.ApplyEnabled());
    QTest::mouseClick(page->list->viewport(), Qt::LeftButton, {},
                      page->list->visualItemRect(page->list->item(4, 0)).center());
    EXPECT_TRUE(dialog.ApplyEnabled());
    dialog.OnCancel();
}

// ---- Login: start with the desktop ----

TEST(SettingsPageRules, AutostartEntryQuotesTheProgram)
{
    const std::string entry = AutostartEntryText("/opt/Ovik IM/bin/ovikim");
    // The program is quoted because its path holds a blank, which would otherwise split it into
    // two arguments.
    EXPECT_NE(entry.find("Exec=\"/opt/Ovik IM/bin/ovikim\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    // Quote, dollar and percent are escaped; a backslash twice over.
    const std::string odd = AutostartEntryText("/a\"b$c%d\\e");
    // Two layers of escaping add up. Inside the quotes a backslash goes before the quote, the
    // dollar and the backslash, and the file format then doubles each backslash. So a quote has
    // two in front, a dollar two, and one backslash becomes four. Percent is simply doubled.
    EXPECT_NE(odd.find("Exec=\"/a\\\\\"b\\\\$c%%d\\\\\\\\e\"\n"), std::string::npos) << odd;
}

TEST_F(SettingsPageTest, LoginWritesAndRemovesTheAutostartEntryOnlyOnChange)
{
    // The folder is not created here, so Save has to make it before it can write the entry.
    services->autostartDir = (dir.path() / "autostart").string();
    services->programPath = "/opt/Ovik IM/ovikim";
    const std::filesystem::path entry = dir.path() / "autostart" / "ovikim.desktop";
    auto page = Make<CLoginDlg>();
    EXPECT_FALSE(page->autoLogin->isEnabled());   // no saved password

    Click(page->autoRun);
    EXPECT_EQ(page->Save(), 0);
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_NE(ReadFile(entry).find("Exec=\"/opt/Ovik IM/ovikim\""), std::string::npos);
    EXPECT_TRUE(user.bAutoRun);

    // Unchanged: the entry is not touched (a removed file stays removed).
    std::filesystem::remove(entry);
    EXPECT_EQ(page->Save(), 0);
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Changing only the start with the desktop does not write the login record; the next test
    // shows that automatic login does.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "global.xml"));

    // Puts back the entry removed above, so that its absence after the next Save is the work of
    // that Save.
    SetAutoRunAt(services->autostartDir, services->programPath, true, nullptr);
    Click(page->autoRun);
    EXPECT_EQ(page->Save(), 0);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(user.bAutoRun);
}

TEST_F(SettingsPageTest, LoginAutoLoginNeedsASavedPasswordAndWritesTheRecord)
{
    // Set before the page is made, because the automatic login box is enabled only when a password
    // is saved.
    GetLoginUserRecord()->savePassword = true;
    auto page = Make<CLoginDlg>();
    ASSERT_TRUE(page->autoLogin->isEnabled());
    Click(page->autoLogin);
    EXPECT_EQ(page->Save(), 0);
    EXPECT_TRUE(GetLoginUserRecord()->autoLogin);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "global.xml"));
}

TEST_F(SettingsPageTest, LoginReportsAnAutostartFolderThatCannotBeMade)
{
    // A plain file stands where a parent folder is needed, so the folder cannot be created,
    // whatever rights the test runs with.
    WriteText(dir.path() / "file", "x");
    services->autostartDir = (dir.path() / "file" / "autostart").string();
    auto page = Make<CLoginDlg>();
    Click(page->autoRun);
    EXPECT_EQ(page->Save(), 0);
    ASSERT_EQ(messages.size(), 1u);
    // Only the start is compared, since an error text follows that can differ between systems.
    // Save still returns 0, and the user's choice is kept although no entry was written.
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("OvikIM|set autorun in reg failed: "))) << messages[0].toStdString();
    EXPECT_TRUE(user.bAutoRun);
}

// ---- Messages ----

TEST(SettingsPageRules, AutoReplySelectionAndIdleNote)
{
    // The second argument is the number of texts: tip 7 of 3 falls back to the last index, 2, and
    // an empty list gives -1.
    EXPECT_EQ(ClampAutoReplyTip(7, 3), 2);
    EXPECT_EQ(ClampAutoReplyTip(1, 3), 1);
    EXPECT_EQ(ClampAutoReplyTip(0, 0), -1);
    EXPECT_EQ(ClampAutoReplyTip(-1, 3), -1) << "a tip below 0 selects nothing";
    // The arguments are the deleted row and the number of rows left. The selection stays at the
    // same row, now the next text, or moves up to the last one: row 2 with 2 left gives 1, and
    // none left gives -1.
    EXPECT_EQ(SelectionAfterDelete(1, 2), 1);   // the middle of three
    EXPECT_EQ(SelectionAfterDelete(2, 2), 1);   // the last of three
    EXPECT_EQ(SelectionAfterDelete(0, 0), -1);
    EXPECT_EQ(IdleNote(L"300"), QStringLiteral("注：IM将在鼠标键盘无输入300秒后自动转为离开状态"));
    EXPECT_EQ(IdleNote(L"60"), QStringLiteral("注：IM将在鼠标键盘无输入60秒后自动转为离开状态"));
    EXPECT_TRUE(IdleNote(L"45").isEmpty());
    EXPECT_TRUE(IdleNote(L"").isEmpty());
    // The index counts from 0 and the shown number from 1, so index 2 is drawn as 3.
    EXPECT_EQ(AutoReplyLine(2, QStringLiteral("x")), QStringLiteral("3、x"));
}

TEST_F(SettingsPageTest, MessageTextsUpToTenWithDeleteReselection)
{
    user.autoReplyTexts = {L"a", L"b", L"c"};
    user.autoReplyTip = 7;
    imSet.idletime = L"300";
    std::optional<QString> next = QStringLiteral("   ");
    // Reads the variable at each click, so the test decides what the editor returns by assigning
    // it; no value would mean the editor was cancelled.
    services->editAutoReply = [&](QWidget*, const QString&) { return next; };
    auto page = Make<CSettingMSG>();
    // The stored tip 7 is beyond the three texts, so row 2 is selected, and the Save below stores
    // that corrected value.
    EXPECT_EQ(page->list->currentRow(), 2);
    EXPECT_FALSE(page->idleNote->text().isEmpty());
    EXPECT_EQ(page->Save(), 0);
    EXPECT_EQ(user.autoReplyTip, 2);

    page->list->setCurrentRow(1);
    // From a, b, c the middle goes and c moves up to row 1, which stays selected. The second click
    // removes c, now the last row, so the selection moves up to a in row 0.
    Click(page->remove);
    EXPECT_EQ(page->list->currentRow(), 1);
    EXPECT_EQ(page->list->item(1)->text(), QStringLiteral("c"));
    Click(page->remove);
    EXPECT_EQ(page->list->currentRow(), 0);

    // Blanks are a text; ten is the most.
    while (page->list->count() < 10)
        Click(page->add);
    EXPECT_EQ(page->list->item(1)->text(), QStringLiteral("   "));
    Click(page->add);
    EXPECT_EQ(page->list->count(), 10);
    EXPECT_EQ(messages.back(), QStringLiteral("提示|自动回复已达到最大限制10个，不能再添加"));

    next = QStringLiteral("changed");
    page->list->setCurrentRow(4);
    Click(page->modify);
    EXPECT_EQ(page->list->item(4)->text(), QStringLiteral("changed"));
    EXPECT_EQ(page->Save(), 0);
    EXPECT_EQ(user.autoReplyTexts.size(), 10u);
    EXPECT_EQ(user.autoReplyTexts[4], L"changed");
    // The saved tip is the row selected at the time, here the text that was just changed.
    EXPECT_EQ(user.autoReplyTip, 4);
}

TEST_F(SettingsPageTest, MessageDeletingTheLastTextTurnsAutoReplyOff)
{
    user.autoReplyTexts = {L"only"};
    user.bAutoReply = true;
    imSet.idletime = L"45";
    auto page = Make<CSettingMSG>();
    EXPECT_TRUE(page->idleNote->text().isEmpty());
    // With no text left there is nothing to reply with, so the box is unticked and the buttons
    // that need a selected text are disabled. Adding a text enables the buttons again.
    Click(page->remove);
    EXPECT_FALSE(page->autoReply->isChecked());
    EXPECT_FALSE(page->modify->isEnabled());
    EXPECT_FALSE(page->remove->isEnabled());
    services->editAutoReply = [](QWidget*, const QString&) { return std::optional<QString>(QStringLiteral("x")); };
    Click(page->add);
    EXPECT_TRUE(page->modify->isEnabled());
    EXPECT_TRUE(page->remove->isEnabled());
}

// A stored tip below 0 selects nothing and saves as 0; Enter neither adds
// a text (on the focused button) nor types a new line in the editor.
TEST_F(SettingsPageTest, MessagePageTipBelowZeroAndEnterIsDropped)
{
    user.autoReplyTexts = {L"a", L"b", L"c"};
    user.autoReplyTip = -1;
    int edits = 0;
    // Counts how often the editor is opened; the empty result stands for a cancelled editor, so no
    // text would be added in any case.
    services->editAutoReply = [&](QWidget*, const QString&) {
        ++edits;
        return std::optional<QString>();
    };
    auto page = Make<CSettingMSG>();
    EXPECT_EQ(page->list->currentRow(), -1);
    page->add->setFocus();
    QTest::keyClick(page->add, Qt::Key_Return);
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(page->Save(), 0);
    EXPECT_EQ(user.autoReplyTip, 0);

    CAutoReplyDlg editor(QStringLiteral("away"), services->showMessage);
    editor.show();
    editor.edit->moveCursor(QTextCursor::End);
    QTest::keyClick(editor.edit, Qt::Key_Return);
    EXPECT_EQ(editor.edit->toPlainText(), QStringLiteral("away"));
    EXPECT_TRUE(editor.isVisible());
    // Each button gets the focus in turn, because a dialog can let Return press the focused push
    // button, which could accept or cancel the editor.
    for (QPushButton* button : editor.findChildren<QPushButton*>()) {
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
    }
    EXPECT_TRUE(editor.isVisible());
    // 0 is the result both before a dialog ends and after a rejection, so the visibility check
    // above is needed to tell that it is still open.
    EXPECT_EQ(editor.result(), 0);
}

TEST_F(SettingsPageTest, AutoReplyEditorRefusesAnEmptyText)
{
    CAutoReplyDlg editor(QString(), services->showMessage);
    editor.show();
    // Called directly, as the confirming button would do. The empty text is refused with a message
    // and the editor stays open, while a single blank passes below.
    editor.accept();
    EXPECT_EQ(editor.result(), 0);
    EXPECT_TRUE(editor.isVisible());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QStringLiteral("请注意|自动回复不能为空。"));
    QTest::keyClicks(editor.edit, QStringLiteral(" "));
    editor.accept();
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_EQ(editor.Text(), QStringLiteral(" "));
}

// ---- Sounds ----

TEST_F(SettingsPageTest, SoundRowsWithoutAFileAreTheDefaultsAllOn)
{
    // This file is never written, so the rows consist of defaults only: four sounds, all on, with
    // paths in the program folder. The second argument adds a fifth row.
    const std::wstring file = platform::UTF82W((personalDir / "theme").string());
    auto rows = ReadSoundRows(file, false);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].path, platform::GetAppPath() + L"Sound/winks.wav");
    EXPECT_EQ(rows[3].key, L"shake");
    for (const SoundRow& row : rows)
        EXPECT_EQ(row.state, 1);
    EXPECT_FALSE(AllMutedOnLoad(rows));
    EXPECT_EQ(ReadSoundRows(file, true).size(), 5u);
}

TEST_F(SettingsPageTest, SoundStatesReadOneCharacter)
{
    const std::filesystem::path file = personalDir / "theme";
    // The section name has to be spelled exactly as here to be found. Only the first character
    // counts: 0 is off, x is off because it is not 1, and 10 is on because it starts with 1.
    WriteText(file, "[soundStaus]\nlogon=0\nmsg=x\nmulti=10\nshake=0\n");
    auto rows = ReadSoundRows(platform::UTF82W(file.string()), false);
    EXPECT_EQ(rows[0].state, 0);
    EXPECT_EQ(rows[1].state, 0);
    EXPECT_EQ(rows[2].state, 1);
    EXPECT_EQ(rows[3].state, 0);
    EXPECT_FALSE(AllMutedOnLoad(rows));
    // multi was the last row still on; with it off, all four are 0 and the page counts as muted.
    rows[2].state = 0;
    EXPECT_TRUE(AllMutedOnLoad(rows));
}

TEST_F(SettingsPageTest, SoundMuteAllWritesZeroForShownRowsAndKeepsMailAndVoice)
{
    const std::filesystem::path file = personalDir / "theme";
    // mail and voice are in the file but have no row on this page. Save has to carry them over
    // unchanged while it writes the other rows.
    WriteText(file, "[sound]\nmail=/x/mail.wav\nvoice=/x/v.wav\n[soundStaus]\nmail=1\nvoice=1\n");
    std::vector<std::wstring> played;
    services->playSound = [&](const std::wstring& path) { played.push_back(path); };
    auto page = Make<CSoundDlg>();
    ASSERT_EQ(page->list->rows.size(), 4u);
    EXPECT_FALSE(page->muteAll->isChecked());

    // The play zone of row 2 (x 99-113).
    QTest::mouseClick(page->list, Qt::LeftButton, {}, QPoint(105, 2 * 28 + 14));
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0], platform::GetAppPath() + L"Sound/msg.wav");

    Click(page->muteAll);
    EXPECT_EQ(page->Save(), 0);
    const std::string text = ReadFile(file);
    for (const char* key : {"logon", "msg", "multi", "shake"})
        EXPECT_NE(text.find(std::string(key) + " = 0"), std::string::npos) << key << "\n" << text;
    EXPECT_NE(text.find("mail = 1"), std::string::npos) << text;
    EXPECT_NE(text.find("voice = /x/v.wav"), std::string::npos) << text;
    // Save also refreshes the sound settings held in memory, so the change counts without a
    // restart.
    EXPECT_EQ(GetSoundSettings().flags[SOUND_MSG], 0);
    EXPECT_NE(GetSoundSettings().flags[SOUND_MAIL], 0);

    // Toggling one row on again (state zone x 140-154) unticks the box.
    QTest::mouseClick(page->list, Qt::LeftButton, {}, QPoint(146, 1 * 28 + 14));
    EXPECT_FALSE(page->muteAll->isChecked());
    // The second click turns the row off again. All four are then off, and the box ticks itself
    // without being clicked.
    QTest::mouseClick(page->list, Qt::LeftButton, {}, QPoint(146, 1 * 28 + 14));
    EXPECT_TRUE(page->muteAll->isChecked());
}

TEST_F(SettingsPageTest, SoundRowsDrawTheProgramsPlayAndStatePictures)
{
    // Solid stand-ins for pictures 151 (play), 152 (on) and 153 (off).
    std::filesystem::create_directories(dir.path() / "res");
    const std::pair<int, QColor> marks[] = {{151, Qt::blue}, {152, Qt::green}, {153, Qt::red}};
    for (const auto& [id, colour] : marks) {
        // The sizes matter for the edge checks below: 7 by 12 pixels for the play picture, 12 by
        // 12 for the two state pictures.
        QImage mark(id == 151 ? 7 : 12, 12, QImage::Format_RGB32);
        mark.fill(colour);
        ASSERT_TRUE(mark.save(QString::fromStdString((dir.path() / "res" / (std::to_string(id) + ".png")).string())));
    }
    auto page = Make<CSoundDlg>();
    // Set in the data directly, without a click; grab paints the list anew and so picks it up.
    page->list->rows[1].state = 0;
    const QImage shot = page->list->grab().toImage();
    const int first = 28, second = 2 * 28;
    // Play at x 103, state at x 141, both 5 pixels below the row's top.
    EXPECT_EQ(shot.pixelColor(103, first + 5), QColor(Qt::blue));
    // The 7 pixels starting at x 103 end at 109, and the 12 rows starting at 5 end at 16. The
    // pixel right of the picture and the one above it must not be blue, which pins its exact
    // place.
    EXPECT_EQ(shot.pixelColor(109, first + 16), QColor(Qt::blue));
    EXPECT_NE(shot.pixelColor(110, first + 5), QColor(Qt::blue));
    EXPECT_NE(shot.pixelColor(103, first + 4), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(141, first + 5), QColor(Qt::green));
    // The state picture starts at x 141 and is 12 wide, so 152 is its last column.
    EXPECT_EQ(shot.pixelColor(152, first + 16), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(146, second + 10), QColor(Qt::red));
}

// ---- Folders ----

TEST(SettingsPageRules, FolderMovePacket)
{
    const std::string text = FolderMoveText(L"/home/u/IM/", L"/home/u/Data/");
    EXPECT_EQ(text, "/home/u/IM/ b94364ff0fd3 /home/u/Data/");
    const std::string packet = BuildServiceCommandPacket(7, text);
    // 4 bytes of head and 512 for the text, whatever the text's length.
    ASSERT_EQ(packet.size(), 516u);
    EXPECT_EQ(packet[0], 7);
    EXPECT_EQ(packet[1], 0);
    // Bytes 2 and 3 hold the length, low byte first, with the closing zero counted. The text here
    // has 11 + 14 + 13 = 38 characters, so they are 39 and 0.
    EXPECT_EQ(static_cast<unsigned char>(packet[2]) | (static_cast<unsigned char>(packet[3]) << 8),
              static_cast<int>(text.size() + 1));
    EXPECT_EQ(packet.substr(4, text.size()), text);
    EXPECT_EQ(packet[4 + text.size()], '\0');
    // Too long for the packet: refused before any connection.
    EXPECT_FALSE(SendFolderMoveCommand(std::string(512, 'a')).has_value());
    // Replies 0 and 3 both mean that the folder was copied; 1, 2 and no reply at all mean that it
    // was not.
    EXPECT_TRUE(FolderMoveCopied(0));
    EXPECT_TRUE(FolderMoveCopied(3));
    EXPECT_FALSE(FolderMoveCopied(1));
    EXPECT_FALSE(FolderMoveCopied(2));
    EXPECT_FALSE(FolderMoveCopied(std::nullopt));
}

// Adds to the signed-in user the two stored folders, a counter in place of the real sign-out, and
// on request a command server with its own folder.
class SettingsFolderPageTest : public SettingsPageTest {
protected:
    void SetUp() override
    {
        // Has to come first: it creates the login record and the services changed below.
        SettingsPageTest::SetUp();
        LoginUserRecord* record = GetLoginUserRecord();
        record->infoPath = L"/old/personal/";
        record->fileTransPath = L"/old/files/";
        services->signOutAndClose = [this] { ++signOuts; };
    }
    // Points the service command port at `port` for this process.
    void UseCommandPort(uint16_t port)
    {
        const std::filesystem::path ini = dir.path() / "settings.ini";
        WriteText(ini, "[service]\ncommand_port=" + std::to_string(port) + "\n");
        setenv("OVIK_SETTINGS", ini.string().c_str(), 1);
        // Setting the variable alone is not enough; the settings are read again here, so the new
        // port is in force before the page connects.
        platform::ReloadSettings();
    }
    // Lets the UI thread run until the page's move has been answered.
    static bool WaitForAnswer(CMyFolderDlg* page)
    {
        return QTest::qWaitFor([page] { return !page->Moving(); }, 30000);
    }
    // A real command server whose copies are checked against the per-test
    // data folder; it "restarts the client" through `launcher`.
    void StartService(ovikservice::ProgramLauncher launcher)
    {
        const std::filesystem::path serviceDir = dir.path() / "service";
        std::filesystem::create_directories(serviceDir);
        // The client program beside the service, so that a copy ends in a
        // restart through the launcher.
        WriteText(serviceDir / "ovikim", "#!/bin/sh\n");
        std::filesystem::permissions(serviceDir / "ovikim", std::filesystem::perms::owner_all);
        context.clients = &clients;
        context.serviceFolder = serviceDir.string() + "/";
        // The launcher often refers to local variables of a test, so the server has to be stopped
        // before the test returns.
        context.launcher = std::move(launcher);
        server = std::make_unique<ovikservice::CommandServer>(context);
        // Port 0 lets the system choose a free one, so tests do not collide. The real number is
        // known only after Start.
        ASSERT_TRUE(server->Start(0));
        UseCommandPort(server->port());
    }
    // Ends the server the way a client would, by sending the stop command over a connection, and
    // then waits for it to finish.
    void StopService()
    {
        platform::UniqueFd stop = platform::ConnectTcp("127.0.0.1", server->port(), testsupport::kSafetyWait);
        platform::SendAll(stop.get(), ovikservice::EncodeCommandPacket(ovikservice::kStopServiceCommand, ""));
        server->Join();
    }
    // An old personal folder with a record in it and a new one, both in the
    // data folder; the record names the old one.
    void MakeDataFolders()
    {
        const std::filesystem::path data = platform::W2UTF8(platform::GetDataDir());
        oldFolder = data / "me";
        newFolder = data / "moved";
        for (const auto& folder : {oldFolder, newFolder})
            std::filesystem::create_directories(folder);
        WriteText(oldFolder / "history.db", "records");
        GetLoginUserRecord()->infoPath = platform::UTF82W(oldFolder.string() + "/");
    }
    int signOuts = 0;
    ovikservice::RegisteredClients clients;
    ovikservice::CommandContext context;
    // Declared after the clients and the context, so it is destroyed before them; the context
    // points to the clients.
    std::unique_ptr<ovikservice::CommandServer> server;
    std::filesystem::path oldFolder, newFolder;
};

TEST_F(SettingsFolderPageTest, OnlyTheReceivedFolderChangedIsWrittenAtOnce)
{
    services->chooseFolder = [](QWidget*, const QString&) { return QStringLiteral("/new/files"); };
    auto page = Make<CMyFolderDlg>();
    Click(page->changeReceived);
    // The chosen folder came without a closing slash and the page adds it; the login record stores
    // the same form.
    EXPECT_EQ(page->received->text(), QStringLiteral("/new/files/"));
    EXPECT_EQ(page->Save(), 0);
    // Only a change of the personal folder asks a question and goes through the service.
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(GetLoginUserRecord()->fileTransPath, L"/new/files/");
    EXPECT_NE(ReadFile(dir.path() / "global.xml").find("/new/files/"), std::string::npos);
}

TEST_F(SettingsFolderPageTest, CancelAsksAgainAndADeafServiceKeepsTheOldFolder)
{
    // Opens a listener to learn a free port and closes it again, so that a connection to that
    // number finds no server.
    platform::UniqueFd probe = platform::ListenTcp("127.0.0.1", 0);
    const uint16_t closedPort = platform::LocalPort(probe.get());
    probe.reset();   // nothing listens there now
    UseCommandPort(closedPort);
    services->chooseFolder = [](QWidget*, const QString&) { return QStringLiteral("/new/personal/"); };
    auto page = Make<CMyFolderDlg>();
    Click(page->changePersonal);
    answer = false;
    // Refusing the question changes nothing, and Save still returns 0. The chosen folder stays
    // pending, which is why the second Save asks again.
    EXPECT_EQ(page->Save(), 0);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(GetLoginUserRecord()->infoPath, L"/old/personal/");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "global.xml"));

    answer = true;
    EXPECT_EQ(page->Save(), 0);
    EXPECT_EQ(questions.size(), 2u);
    // Save returned while the answer was still outstanding, so the record and the message mean
    // something only after this wait.
    ASSERT_TRUE(WaitForAnswer(page.get()));
    EXPECT_EQ(GetLoginUserRecord()->infoPath, L"/old/personal/");
    EXPECT_EQ(signOuts, 0);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), QStringLiteral("更改目录|后台服务没有响应，个人文件夹没有转移。"));
}

TEST_F(SettingsFolderPageTest, ATextTooLongIsRefusedBeforeSending)
{
    int sends = 0;
    // Would report a successful copy if it were called, so the unchanged counters below show that
    // the text was refused first.
    services->sendFolderMove = [&](const std::string&) { return ++sends, std::optional<int>(0); };
    const QString longFolder = "/" + QString(500, 'x') + "/";
    services->chooseFolder = [&](QWidget*, const QString&) { return longFolder.left(250); };
    auto page = Make<CMyFolderDlg>();
    // The old path has 302 characters, the mark with its blanks 14 and the new path at least 250.
    // That makes 566, more than the 512 the packet can take.
    GetLoginUserRecord()->infoPath = L"/" + std::wstring(300, L'o') + L"/";
    Click(page->changePersonal);
    EXPECT_EQ(page->Save(), 0);
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(messages.back(), QStringLiteral("更改目录|个人文件夹路径太长，个人文件夹没有转移。"));
    EXPECT_EQ(signOuts, 0);
}

// The real command server of the background service copies the folder
// and answers; only then does the page switch the folder and sign out. A
// destination the service refuses keeps the old folder.
TEST_F(SettingsFolderPageTest, TheServiceCopiesTheFolderBeforeThePageSwitches)
{
    MakeDataFolders();
    // The folder exists, so the copy is refused for where it lies, outside the data folder, and
    // not because it is missing.
    const std::filesystem::path outside = dir.path() / "outside";
    std::filesystem::create_directories(outside);
    int restarts = 0;
    StartService([&](const std::string&, const std::vector<std::string>&) { return ++restarts, true; });

    QString chosen = QString::fromStdString(outside.string());
    services->chooseFolder = [&](QWidget*, const QString&) { return chosen; };
    auto page = Make<CMyFolderDlg>();
    Click(page->changePersonal);
    EXPECT_EQ(page->Save(), 0);
    ASSERT_TRUE(WaitForAnswer(page.get()));
    EXPECT_EQ(GetLoginUserRecord()->infoPath, platform::UTF82W(oldFolder.string() + "/"));
    EXPECT_EQ(signOuts, 0);
    EXPECT_EQ(messages.back(), QStringLiteral("更改目录|个人文件夹复制失败，个人文件夹没有转移。"));
    // After a failure the page can be used again, so the second attempt below runs on the same
    // page.
    EXPECT_TRUE(page->changePersonal->isEnabled());

    chosen = QString::fromStdString(newFolder.string());
    Click(page->changePersonal);
    EXPECT_EQ(page->Save(), 0);
    ASSERT_TRUE(WaitForAnswer(page.get()));
    EXPECT_EQ(GetLoginUserRecord()->infoPath, platform::UTF82W(newFolder.string() + "/"));
    EXPECT_EQ(signOuts, 1);
    // Only the successful copy restarts the client; the refused one did not reach the launcher.
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(ReadFile(newFolder / "history.db"), "records");
    EXPECT_NE(ReadFile(dir.path() / "global.xml").find(newFolder.string()), std::string::npos);
    StopService();
}

// While the service copies (its answer held back by a latch in the
// restart), the UI thread goes on handling events, the page shows the busy
// line and the dialog can be neither saved nor closed; the answer then
// switches the folder.
TEST_F(SettingsFolderPageTest, TheUiKeepsRunningWhileTheServiceCopies)
{
    MakeDataFolders();
    // Two latches: copied tells the test that the service has reached the restart, and release
    // lets it answer. A promise can be set only once, so the launcher may run only once in this
    // test.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> copied;
    StartService([gate, &copied](const std::string&, const std::vector<std::string>&) {
        copied.set_value();
        gate.wait();
        return true;
    });
    services->chooseFolder = [this](QWidget*, const QString&) { return QString::fromStdString(newFolder.string()); };
    CCSettingDialogDlg dialog(session, MakeSettingsPages(services));
    dialog.CreateModeless();
    CListboxSetting* list = dialog.PageList();
    // Looks the page up by its caption, so the test does not depend on its place in the list. Page
    // numbers start at 1 and list rows at 0; 0 means not found.
    const int folders = [&] {
        for (const auto& [number, caption] : dialog.PageMap())
            if (caption == L"文件管理")
                return number;
        return 0;
    }();
    ASSERT_GT(folders, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(folders - 1)).center());
    auto* page = dynamic_cast<CMyFolderDlg*>(dialog.Page(SettingsPageKind::Folders));
    ASSERT_NE(page, nullptr);
    Click(page->changePersonal);
    QPushButton *ok = nullptr, *cancel = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("确定"))
            ok = button;
        if (button->text() == QStringLiteral("取消"))
            cancel = button;
    }
    ASSERT_TRUE(ok && cancel);
    Click(ok);   // saves the pages: the move starts, the dialog stays
    ASSERT_TRUE(page->Moving());
    // This wait blocks the UI thread without handling events. It can end only because sending and
    // copying run on other threads.
    ASSERT_EQ(copied.get_future().wait_for(testsupport::kSafetyWait), std::future_status::ready);

    // The service holds its answer: the UI thread still runs its events.
    bool ran = false;
    // A timer of 0 fires as soon as the event loop runs, so it shows whether the UI thread is
    // free.
    QTimer::singleShot(0, &dialog, [&] { ran = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 10000));
    EXPECT_TRUE(page->Moving());
    EXPECT_TRUE(page->moveStatus->isVisible());
    EXPECT_FALSE(page->changePersonal->isEnabled());
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_FALSE(dialog.ApplyButton()->isEnabled());
    // Both ways of closing without a button are tried, since disabling OK and Cancel does not
    // cover them.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    EXPECT_FALSE(dialog.Ended());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(QFile::exists(QString::fromStdString((oldFolder / "history.db").string())));
    EXPECT_TRUE(dialog.grab().save(testsupport::ArtefactDir() + "/settings_folder_move_busy.png"));
    EXPECT_EQ(GetLoginUserRecord()->infoPath, platform::UTF82W(oldFolder.string() + "/"));
    EXPECT_EQ(signOuts, 0);

    // Has to come before the waits below: the server is held inside the launcher, and neither the
    // answer nor StopService could finish.
    release.set_value();
    ASSERT_TRUE(WaitForAnswer(page));
    EXPECT_EQ(GetLoginUserRecord()->infoPath, platform::UTF82W(newFolder.string() + "/"));
    EXPECT_EQ(signOuts, 1);
    EXPECT_FALSE(page->moveStatus->isVisible());
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_TRUE(messages.empty());
    dialog.OnCancel();
    StopService();
}

// The page closed while the service copies: a copied folder is still
// recorded and the client signed out; a failed one changes nothing, and no
// message is shown for a page that is gone.
TEST_F(SettingsFolderPageTest, AnAnswerAfterThePageClosedStillDecides)
{
    const struct {
        std::optional<int> reply;
        bool moved;
    } cases[] = {{0, true}, {3, true}, {1, false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply ? *c.reply : -1);
        GetLoginUserRecord()->infoPath = L"/old/personal/";
        signOuts = 0;
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        const std::optional<int> reply = c.reply;
        // The gate and the reply are captured by value, because the call goes on after the page
        // that started it has been destroyed.
        services->sendFolderMove = [gate, reply](const std::string&) {
            gate.wait();
            return reply;
        };
        services->chooseFolder = [](QWidget*, const QString&) { return QStringLiteral("/new/personal/"); };
        auto page = Make<CMyFolderDlg>();
        Click(page->changePersonal);
        EXPECT_EQ(page->Apply(), 1);   // a running move keeps the dialog open
        ASSERT_TRUE(page->Moving());
        // Destroyed before the gate opens, so the reply is certain to arrive when no page is left.
        page.reset();
        release.set_value();
        // The answer holds the services until it has been handled.
        ASSERT_TRUE(QTest::qWaitFor([this] { return services.use_count() == 1; }, 30000));
        // The expected folder follows the reply alone: 0 and 3 switch it and sign out once, 1 and
        // no reply leave both as they were.
        EXPECT_EQ(GetLoginUserRecord()->infoPath, c.moved ? L"/new/personal/" : L"/old/personal/");
        EXPECT_EQ(signOuts, c.moved ? 1 : 0);
        EXPECT_TRUE(messages.empty());
    }
}

// Uses no fixture, so it starts the application and creates the login record itself.
TEST(SettingsPageRules, AnAnswerForAnotherAccountChangesNothing)
{
    testsupport::TestApplication("settings_pages_tests");
    CreateLoginUserRecord();
    GetLoginUserRecord()->account = L"other";
    GetLoginUserRecord()->infoPath = L"/old/";
    const FolderMoveRequest request{L"me", L"/old/", L"/new/", "text"};
    // The copy succeeded, but the request is for me while other is signed in, so the record stays
    // as it is. A failed copy or a missing answer is reported as such even though the accounts
    // differ.
    EXPECT_EQ(ApplyFolderMoveAnswer(request, 0), FolderMoveOutcome::Stale);
    EXPECT_EQ(GetLoginUserRecord()->infoPath, L"/old/");
    EXPECT_EQ(ApplyFolderMoveAnswer(request, 2), FolderMoveOutcome::CopyFailed);
    EXPECT_EQ(ApplyFolderMoveAnswer(request, std::nullopt), FolderMoveOutcome::NoAnswer);
}

// ---- Connection ----

TEST(SettingsPageRules, PortsAndResultTexts)
{
    // The leading number counts and the rest is dropped, so 80ab gives 80. Text without a leading
    // number gives 0, and a sign counts only when a digit follows directly, so "- 5" gives 0.
    // Negative values come through unchanged.
    EXPECT_EQ(PortNumber(L"8001"), 8001);
    EXPECT_EQ(PortNumber(L"80ab"), 80);
    EXPECT_EQ(PortNumber(L"abc"), 0);
    EXPECT_EQ(PortNumber(L""), 0);
    EXPECT_EQ(PortNumber(L"  8010"), 8010) << "leading blanks are skipped";
    EXPECT_EQ(PortNumber(L"+21 x"), 21);
    EXPECT_EQ(PortNumber(L"-5"), -5);
    EXPECT_EQ(PortNumber(L"- 5"), 0);
    EXPECT_EQ(ConnectionTestText(true, true), QStringLiteral("IM服务器连接成功，文件传输服务器连接成功"));
    EXPECT_EQ(ConnectionTestText(false, true), QStringLiteral("IM服务器连接失败，文件传输服务器连接成功"));
    EXPECT_EQ(ConnectionTestText(true, false), QStringLiteral("IM服务器连接成功，文件传输服务器连接失败"));
    EXPECT_EQ(ConnectionTestText(false, false), QStringLiteral("IM服务器连接失败，文件传输服务器连接失败"));
}

TEST(SettingsPageRules, ConnectionTestAgainstLoopbackAndAnUnresolvableHost)
{
    // The test does not accept connections: the system completes them for a listening socket,
    // which is enough to count as reached.
    platform::UniqueFd listener = platform::ListenTcp("127.0.0.1", 0);
    const int port = platform::LocalPort(listener.get());
    // Names ending in .invalid are reserved and do not resolve, so this half fails without
    // depending on a real host.
    ConnectionTestRecord record{L"127.0.0.1", L"no-such-host.invalid", port, port};
    RunConnectionTest(record, nullptr);
    EXPECT_TRUE(record.imReached);
    EXPECT_FALSE(record.fileReached);
    // Port 0 cannot be connected to. The file server is still tried and reached, so one failure
    // does not stop the other check.
    ConnectionTestRecord zero{L"127.0.0.1", L"127.0.0.1", 0, port};
    RunConnectionTest(zero, nullptr);
    EXPECT_FALSE(zero.imReached);
    EXPECT_TRUE(zero.fileReached);
}

TEST_F(SettingsPageTest, ConnectionDefaultsAreShownAndSaved)
{
    const std::filesystem::path ini = dir.path() / "imset.ini";
    imSet.imserver = L"im.example.org";
    auto page = Make<KeySetDlg>();
    EXPECT_EQ(page->imPort->text(), QStringLiteral("8001"));
    EXPECT_EQ(page->filePort->text(), QStringLiteral("8010"));
    page->fileHost->setText(QStringLiteral("ft.example.org"));
    // The port is stored as typed, without a check. The file port was not touched, and its default
    // is written out as well.
    page->imPort->setText(QStringLiteral("abc"));
    EXPECT_EQ(page->Save(), 0);
    const std::string text = ReadFile(ini);
    EXPECT_NE(text.find("8010"), std::string::npos) << text;
    EXPECT_NE(text.find("abc"), std::string::npos) << text;
    EXPECT_NE(text.find("ft.example.org"), std::string::npos) << text;
}

TEST_F(SettingsPageTest, ConnectionTestPostsItsResultAndAnEmptyPortAsks)
{
    std::vector<std::pair<std::string, int>> probed;
    services->probeServer = [&](const std::string& host, int port) {
        probed.emplace_back(host, port);   // the worker finishes before the result is posted
        return port == 8001;
    };
    auto page = Make<KeySetDlg>();
    page->imHost->setText(QStringLiteral("a"));
    page->fileHost->setText(QStringLiteral("b"));
    // One empty box is enough to stop the test: the message asks for the data and nothing is
    // probed, as the exact list at the end confirms.
    page->filePort->clear();
    Click(page->test);
    EXPECT_EQ(messages.back(), QStringLiteral("提示|请先填入服务器IP和端口号才能进行测试"));
    EXPECT_TRUE(page->test->isEnabled());

    // Not empty, so the test starts, but no digit leads the text and the port becomes 0. The probe
    // refuses it, which gives the mixed result below.
    page->filePort->setText(QStringLiteral("x9"));
    // The result is shown while the controls are still disabled.
    bool enabledAtResult = true;
    // Copies the fixture's hook before it is replaced, so the new one can pass the message on
    // without calling itself.
    auto record = services->showMessage;
    services->showMessage = [&](QWidget* owner, const QString& caption, const QString& text) {
        enabledAtResult = page->test->isEnabled() || page->filePort->isEnabled();
        record(owner, caption, text);
    };
    Click(page->test);
    EXPECT_FALSE(page->imHost->isEnabled());
    // Handles events while it waits, which the posted result needs. The button is enabled again
    // only after the result has been shown.
    QTRY_VERIFY_WITH_TIMEOUT(page->test->isEnabled(), 10000);
    EXPECT_EQ(messages.back(), QStringLiteral("消息管理器|IM服务器连接成功，文件传输服务器连接失败"));
    EXPECT_FALSE(enabledAtResult);
    EXPECT_EQ(probed, (std::vector<std::pair<std::string, int>>{{"a", 8001}, {"b", 0}}));
}

TEST_F(SettingsPageTest, ClosingThePageDuringATestDropsTheResult)
{
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> finished;
    // Held by a shared pointer because a promise cannot be copied, while a std::function needs a
    // callable that can be.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> doneFuture = done->get_future();
    int calls = 0;
    // The first probe waits at the gate and the second reports that the worker is nearly done. The
    // counter is a local variable, so the test must not end before the second call.
    services->probeServer = [gate, done, &calls](const std::string&, int) {
        if (++calls == 2) {
            done->set_value();
            return true;
        }
        gate.wait();
        return true;
    };
    auto page = Make<KeySetDlg>();
    page->imHost->setText(QStringLiteral("a"));
    page->fileHost->setText(QStringLiteral("b"));
    Click(page->test);
    // The gate is still closed here, so closing the page must not wait for the worker, or the test
    // would hang.
    page.reset();
    release.set_value();
    ASSERT_EQ(doneFuture.wait_for(testsupport::kSafetyWait), std::future_status::ready);
    // Let the posted result arrive: it finds no page and shows nothing.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(0);
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(messages.empty());
}

// ---- The whole dialog: every page, signed in and signed out ----

class SettingsPageShots : public SettingsPageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SettingsPageShots, EveryPageShows)
{
    const bool signedIn = GetParam();
    // Signed out is -2 here, where the other tests use 0, so both values are covered.
    presence = signedIn ? 1 : -2;
    // The sound rows' pictures beside the program, as the build ships them.
    const char* bin = std::getenv("OVIK_BIN_DIR");
    const std::filesystem::path built =
        std::filesystem::path(bin ? bin : QCoreApplication::applicationDirPath().toStdString()) / "res";
    std::filesystem::create_directories(dir.path() / "res");
    for (const char* name : {"151.png", "152.png", "153.png"}) {
        std::error_code error;
        // The form with an error code does not throw, so a missing picture is reported by name.
        std::filesystem::copy_file(built / name, dir.path() / "res" / name,
                                   std::filesystem::copy_options::overwrite_existing, error);
        ASSERT_FALSE(error) << name << ": " << error.message();
    }
    user.enable_mailsso = true;
    user.autoReplyTexts = {L"我现在有事不在，一会再和您联系。", L"工作中，请勿打扰。", L"我去吃饭了，一会再联系。"};
    imSet.imserver = L"im.example.org";
    imSet.ftserver_host = L"ft.example.org";
    imSet.idletime = L"300";
    GetLoginUserRecord()->infoPath = L"/home/me/.local/share/OvikIM/me/";
    GetLoginUserRecord()->fileTransPath = L"/home/me/Downloads/";
    user.SetOption({L"allow_edit_nick", L"yes", L""});
    SettingsPageTable pages = MakeSettingsPages(services);
    CCSettingDialogDlg dialog(session, pages);
    dialog.CreateModeless();
    const auto map = dialog.PageMap();
    CListboxSetting* list = dialog.PageList();
    const QColor selected = DefaultMemberListStyle().settingSelected;
    // The page area of every page seen so far: each page looks different.
    std::vector<QImage> seen;
    for (const auto& [number, caption] : map) {
        SCOPED_TRACE(platform::W2UTF8(caption));
        QListWidgetItem* item = list->item(number - 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        ASSERT_EQ(dialog.CurrentPage(), number);
        const QImage shot = dialog.grab().toImage();
        const QString name = QStringLiteral("%1/settings_page_%2_%3.png")
                                 .arg(testsupport::ArtefactDir())
                                 .arg(number)
                                 .arg(signedIn ? "signed_in" : "signed_out");
        EXPECT_TRUE(shot.save(name));

        // The chosen row of the list is filled, the others are not.
        for (int row = 0; row < list->count(); ++row) {
            const QRect place = list->visualItemRect(list->item(row));
            // Right of the caption, which starts at the row's left edge.
            const QPoint at = list->viewport()->mapTo(&dialog, QPoint(place.right() - 5, place.center().y()));
            if (row == number - 1)
                EXPECT_EQ(shot.pixelColor(at), selected) << "row " << row;
            else
                EXPECT_NE(shot.pixelColor(at), selected) << "row " << row;
        }
        // Only this page shows, in the page area, and draws something there.
        int shown = 0;
        for (CSettingImpl* page : dialog.CreatedPages())
            shown += page->PageWidget()->isVisible();
        EXPECT_EQ(shown, 1);
        const QImage area = shot.copy(SettingsPageRect());
        QImage blank(area.size(), area.format());
        // A page that draws nothing has one colour throughout and would equal this picture, filled
        // with the colour of its own corner.
        blank.fill(area.pixel(0, 0));
        EXPECT_NE(area, blank) << "an empty page area";
        // Compared with all earlier pages and not just the last, so a page that shows an older
        // one's content is found too.
        for (const QImage& earlier : seen)
            EXPECT_NE(area, earlier) << "the page area did not change";
        seen.push_back(area);
    }
    dialog.OnCancel();
}

// Runs the test twice, with false and with true, which gives each page one picture signed out and
// one signed in.
INSTANTIATE_TEST_SUITE_P(SignedInAndOut, SettingsPageShots, ::testing::Bool());

} // namespace
