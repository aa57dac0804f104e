// The contact views of the client as the program assembles it, signed in as
// alice against the scripted IM server: the hover card opens for a pointer
// that comes to rest where it arrived and shows the mood the list shows, and
// goes when a double click opens the contact's chat, and its mail link
// opens the composer or webmail as the user's mail type says; a contact whose request alice accepts is listed under its name and with
// its presence at once; an account signs in in its own skin; damaged
// settings and history files are told to the user, once each.
#include "signed_in_fixture.h"

#include "addcontact/add_contact_dialogs.h"
#include "cards/popup_card.h"
#include "friendlist/frind_list_ctrl.h"
#include "orgview/user_orga_ctrl.h"
#include "imtest/sample_org.h"
#include "mail/send_mail_dlg.h"
#include "controls/edits.h"
#include "utility/imset.h"
#include "platform/folders.h"
#include "platform/history_store.h"
#include "ui/ini_warning_box.h"
#include "skinres/skin_res.h"
#include "utility/login_record.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QCursor>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace mwtest;
using imtest::SampleId;

namespace {

class ContactsTest : public SignedInTest {
protected:
    static IAppUser& User() { return *CUserApp::Existing()->GetUser(); }
    static int FriendStatus(const std::wstring& uid)
    {
        std::vector<UserEntry> entries;
        User().GetFriendListMgr()->GetUserEntries(uid, entries);
        return entries.empty() ? -1 : entries.front().status.load();
    }
    static std::wstring RowText(CFrindListCtrl& list, const std::wstring& uid)
    {
        for (const auto& row : list.Rows())
            if (!row.group && row.uid == uid)
                return row.text;
        return L"(no row)";
    }
    // The boxes of one name that show from now on are read and clicked away
    // (instead of being reported as unexpected).
    void CatchBoxes(const char* name)
    {
        m_modalWatch.stop();
        QObject::connect(&m_boxWatch, &QTimer::timeout, &m_boxWatch, [this, name] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            if (box->objectName() == QLatin1String(name)) {
                told.push_back(box->text());
                icons.push_back(box->icon());
                buttons.push_back(box->standardButtons());
            }
            else
                ADD_FAILURE() << "unexpected box: " << box->text().toStdString();
            box->accept();
        });
        m_boxWatch.start(20);
    }
    QTimer m_boxWatch;
    std::vector<QString> told;
    std::vector<QMessageBox::Icon> icons;
    std::vector<QMessageBox::StandardButtons> buttons;
};

TEST_F(ContactsTest, TheCardOpensForAPointerRestingWhereItArrivedWithTheMood)
{
    COvikIMDlg& window = SignIn();
    {
        std::unique_lock lock(SettingsMutex());
        Settings().bShowCard = true;
    }
    auto carol = Other("carol");
    ASSERT_TRUE(PumpUntil([] { return FriendStatus(SampleId(L"carol")) == 1; }));
    auto* card = dynamic_cast<CPopupCard*>(&window.Card());
    ASSERT_NE(card, nullptr);

    // Her row in the organisation tree: the pointer arrives on her status
    // picture (two levels down) and rests.
    CDUIMain& ui = *window.FrontEnd();
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(200)), Qt::LeftButton);
    Pump();
    CUserOrgaCtrl& tree = *window.OrgTree();
    if (tree.RowRect(L"市场部").isEmpty())
        QTest::mouseClick(&tree, Qt::LeftButton, {}, tree.RowRect(L"示例公司").center());
    if (tree.RowRect(L"张晓燕").isEmpty())
        QTest::mouseClick(&tree, Qt::LeftButton, {}, tree.RowRect(L"市场部").center());
    // Once the members' statuses are in, carol (signed in) is sorted first.
    ASSERT_TRUE(PumpUntil([&] {
        return !tree.RowRect(L"张晓燕").isEmpty() && tree.RowRect(L"张晓燕").top() == tree.RowRect(L"市场部").bottom() + 1;
    }));
    const QPoint onIcon(22 + 2 * 16 - 12, tree.RowRect(L"张晓燕").center().y());
    QCursor::setPos(tree.mapToGlobal(onIcon));
    QTest::mouseMove(&tree, onIcon);
    ASSERT_TRUE(PumpUntil([&] { return window.Card().IsShown(); }));
    EXPECT_EQ(window.Card().ShownUid(), SampleId(L"carol"));
    EXPECT_EQ(card->MoodPage()->mood->toPlainText().toStdWString(), L"出差中") << "the organisation's row";
    QCursor::setPos(QPoint(0, 0));
    window.Card().Close();
    ASSERT_FALSE(window.Card().IsShown());
    card->MoodPage()->mood->clear();
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(100)), Qt::LeftButton);
    Pump();

    CFrindListCtrl& list = *window.FriendList();
    if (list.RowRect(SampleId(L"carol")).isEmpty())
        QTest::mouseClick(&list, Qt::LeftButton, {}, list.RowRect(L"我的好友").center());
    const QRect row = list.RowRect(SampleId(L"carol"));
    ASSERT_FALSE(row.isEmpty());

    // One move onto the row, then nothing.
    const QPoint rest(row.left() + 25, row.center().y());
    QCursor::setPos(list.mapToGlobal(rest));
    QTest::mouseMove(&list, rest);
    ASSERT_TRUE(PumpUntil([&] { return window.Card().IsShown(); }));
    EXPECT_EQ(window.Card().ShownUid(), SampleId(L"carol"));

    // The mood page says what the list says of carol.
    std::vector<UserEntry> entries;
    User().GetFriendListMgr()->GetUserEntries(SampleId(L"carol"), entries);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().mood, L"出差中");
    EXPECT_EQ(card->MoodPage()->mood->toPlainText().toStdWString(), L"出差中");
    window.Card().Close();
}

// The pointer rests on carol's row until her card is up, then a double click
// opens her chat: the card goes, and none comes up over the chat window
// while the pointer stays where it was.
TEST_F(ContactsTest, OpeningAChatByDoubleClickPutsTheCardAway)
{
    COvikIMDlg& window = SignIn();
    {
        std::unique_lock lock(SettingsMutex());
        Settings().bShowCard = true;
    }
    auto carol = Other("carol");
    ASSERT_TRUE(PumpUntil([] { return FriendStatus(SampleId(L"carol")) == 1; }));
    CFrindListCtrl& list = *window.FriendList();
    if (list.RowRect(SampleId(L"carol")).isEmpty())
        QTest::mouseClick(&list, Qt::LeftButton, {}, list.RowRect(L"我的好友").center());
    const QRect row = list.RowRect(SampleId(L"carol"));
    ASSERT_FALSE(row.isEmpty());
    // The pointer comes from elsewhere (an earlier test may have left it
    // where it is going now, and a move to where it stands is no move).
    QCursor::setPos(QPoint(0, 0));
    Pump();
    const QPoint rest(row.left() + 25, row.center().y());
    QCursor::setPos(list.mapToGlobal(rest));
    QTest::mouseMove(&list, rest);
    ASSERT_TRUE(PumpUntil([&] { return window.Card().IsShown(); }));

    QTest::mouseDClick(&list, Qt::LeftButton, {}, rest);
    ASSERT_TRUE(PumpUntil([] {
        CChatDialog* chat = Chat(SampleId(L"carol"));
        return chat && chat->isVisible();
    }));
    EXPECT_TRUE(PumpUntil([&] { return !window.Card().IsShown(); })) << "the card lay over the new chat window";
    EXPECT_FALSE(list.hover().armed()) << "a card would come up over the chat window once the delay ran";
    QCursor::setPos(QPoint(0, 0));
}

// dave, signed in and not yet alice's friend, asks to be one; alice accepts.
TEST_F(ContactsTest, AnAcceptedContactShowsItsNameAndPresenceAtOnce)
{
    COvikIMDlg& window = SignIn();
    auto dave = Other("dave");
    ASSERT_TRUE(PumpUntil([] {
        UserEntry entry;
        return User().GetOrgManager()->store().FindUser(SampleId(L"dave"), entry) && entry.status.load() == 1;
    }));
    ASSERT_EQ(FriendStatus(SampleId(L"dave")), -1);
    ASSERT_TRUE(dave->send("<presence to=\"" + SampleId("alice") + "\" type=\"subscribe\" from=\"" + SampleId("dave") +
                           "\"><item><uid>" + SampleId("dave") +
                           "</uid><group>我的好友</group><text>加个好友</text></item></presence>"));
    CContactDialogs& dialogs = window.wiring().ContactDialogs();
    ASSERT_TRUE(PumpUntil([&] { return dialogs.FindRequestDialog(SampleId(L"dave")) != nullptr; }));
    CAddUserRequestDlg* request = dialogs.FindRequestDialog(SampleId(L"dave"));
    request->accept->setChecked(true);
    request->group->setCurrentIndex(request->group->findText(QStringLiteral("我的好友")));
    ASSERT_GT(request->group->currentIndex(), 0);
    request->OnConfirm();

    ASSERT_TRUE(PumpUntil([&] { return RowText(*window.FriendList(), SampleId(L"dave")) != L"(no row)"; }));
    EXPECT_EQ(RowText(*window.FriendList(), SampleId(L"dave")), L"Dave");
    EXPECT_EQ(FriendStatus(SampleId(L"dave")), 1) << "online, as the directory knows";
    const GroupInfo* group = User().GetFriendListMgr()->FindGroup(L"我的好友");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->online.load(), 1) << "dave; carol and bob are not signed in";
    std::vector<UserEntry> entries;
    User().GetFriendListMgr()->GetUserEntries(SampleId(L"dave"), entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().realName, L"赵大伟");
    EXPECT_EQ(entries.front().male, 1);
}

// bob changed his skin and was the last to sign in, so the start-up chose
// his; alice, whose stored index is 0, then signs in on the same machine.
TEST_F(ContactsTest, AnAccountSignsInInItsOwnSkin)
{
    LoginUserRecord* record = GetLoginUserRecord();
    *record = LoginUserRecord{};
    record->account = kAlice;
    record->skinIndex = 0;
    ASSERT_TRUE(SaveGlobalUserRecord());
    *record = LoginUserRecord{};
    record->account = SampleId(L"bob");
    record->skinIndex = 7;
    ASSERT_TRUE(SaveGlobalUserRecord());
    resources.SelectSkin(7);

    SignIn();
    EXPECT_EQ(resources.GetCurrentSkin(), 201);
    EXPECT_EQ(LoadGlobalUserRecord(SampleId(L"bob"))->skinIndex, 7) << "bob's own choice stays his";
}

// A crash left alice's userset.ini full of zero bytes: she signs in with
// default settings, and is told so once.
TEST_F(ContactsTest, DamagedSettingsAreToldOnce)
{
    const std::filesystem::path folder = platform::W2UTF8(platform::PersonalDirFor(kAlice));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "userset.ini", std::ios::binary) << std::string("[user]\nnickname=x\n\0\0\0\0", 22);
    CatchBoxes(kIniWarningBoxName);
    SignIn();
    ASSERT_TRUE(PumpUntil([&] { return !told.empty(); }));
    EXPECT_TRUE(told[0].contains(QStringLiteral("userset.ini"))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("userset.ini.damaged-"))) << told[0].toStdString();
    // Later loads and saves of the settings find a sound file.
    Settings().Save();
    Pump();
    EXPECT_EQ(told.size(), 1u);
}

// alice's userset.ini was emptied (a crash before the file system wrote
// it back, a tool that truncated it): her settings are gone, and she is told
// so once, as for a file of zero bytes.
TEST_F(ContactsTest, EmptiedSettingsAreToldOnce)
{
    const std::filesystem::path folder = platform::W2UTF8(platform::PersonalDirFor(kAlice));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "userset.ini", std::ios::binary).flush();
    ASSERT_EQ(std::filesystem::file_size(folder / "userset.ini"), 0u);
    CatchBoxes(kIniWarningBoxName);
    SignIn();
    ASSERT_TRUE(PumpUntil([&] { return !told.empty(); }));
    EXPECT_TRUE(told[0].contains(QStringLiteral("userset.ini"))) << told[0].toStdString();
    Settings().Save();
    Pump();
    EXPECT_EQ(told.size(), 1u);
}

// alice's history.db is no database: the client sets it aside and tells her.
TEST_F(ContactsTest, ADamagedHistoryIsTold)
{
    const std::filesystem::path folder = platform::W2UTF8(platform::PersonalDirFor(kAlice));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "history.db", std::ios::binary) << std::string(8192, '\x5a');
    CatchBoxes(kClientMessageBoxName);
    SignIn();
    ASSERT_TRUE(PumpUntil([&] { return !told.empty(); }));
    EXPECT_EQ(told[0], QString::fromStdWString(DamagedHistoryNotice(true)));
    EXPECT_EQ(icons[0], QMessageBox::Warning);
    EXPECT_EQ(buttons[0], QMessageBox::StandardButtons(QMessageBox::Ok));
    Pump();
    EXPECT_EQ(told.size(), 1u);
}

// The composers on the screen.
std::vector<CSendMailDlg*> OpenComposers()
{
    std::vector<CSendMailDlg*> open;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* composer = dynamic_cast<CSendMailDlg*>(widget); composer && composer->isVisible())
            open.push_back(composer);
    return open;
}

// The desktop's opener replaced, while it lives, by a script first on PATH
// that appends its argument to a file.
class RecordingOpener {
public:
    explicit RecordingOpener(const std::filesystem::path& folder) : m_log(folder / "opened.txt")
    {
        std::filesystem::create_directories(folder);
        const std::filesystem::path script = folder / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << m_log.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        ::setenv("PATH", (folder.string() + ":" + m_oldPath).c_str(), 1);
    }
    ~RecordingOpener() { ::setenv("PATH", m_oldPath.c_str(), 1); }
    std::vector<std::string> Opened() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::filesystem::path m_log;
    std::string m_oldPath;
};

// The card's mail link opens what the user's mail type chooses: the
// built-in composer for the shown address (made anew for each click, the
// one before going), else the webmail page with a new mail.
TEST_F(ContactsTest, TheCardsMailLinkOpensTheComposerOrWebmail)
{
    COvikIMDlg& window = SignIn();
    {
        std::unique_lock lock(SettingsMutex());
        Settings().enable_sendmail = true;
        Settings().enabled_show_mail_addr = true;
        Settings().sendMailType = L"1124";
    }
    auto* card = dynamic_cast<CPopupCard*>(&window.Card());
    ASSERT_NE(card, nullptr);
    UserEntry carol;
    carol.uid = SampleId(L"carol");
    carol.nickname = L"carol";
    carol.status = 1;
    card->ShowUser(carol);
    CVisHyperLink* link = card->CardPage()->mailLink;
    // The server's card gives the address.
    ASSERT_TRUE(PumpUntil([&] { return link->isVisible() && !link->LinkText().isEmpty(); }));
    const QString address = link->LinkText();

    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(PumpUntil([] { return OpenComposers().size() == 1; }));
    QPointer<CSendMailDlg> first = OpenComposers().front();
    EXPECT_EQ(first->toEdit->text(), address);
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(PumpUntil([&] { return !first && OpenComposers().size() == 1; })) << "the card keeps one composer";
    EXPECT_EQ(OpenComposers().front()->toEdit->text(), address);
    OpenComposers().front()->close();
    ASSERT_TRUE(PumpUntil([] { return OpenComposers().empty(); }));

    RecordingOpener opener(m_folder / "opener");
    {
        std::unique_lock lock(SettingsMutex());
        Settings().sendMailType = L"1125";
        CUserApp::Existing()->GetIMSet()->mailversion = L"v4";
    }
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(PumpUntil([&] { return !opener.Opened().empty(); }));
    const std::string url = opener.Opened().front();
    EXPECT_NE(url.find("userid=alice"), std::string::npos) << url;
    EXPECT_NE(url.find("jumpto=/cgi-bin/compose?"), std::string::npos) << "a new mail, not the inbox: " << url;
    EXPECT_TRUE(OpenComposers().empty());
    // The card's own address (the card decides it) opens the inbox.
    ASSERT_TRUE(card->openMail);
    card->openMail(MailAction::WebmailInbox, kAlice);
    ASSERT_TRUE(PumpUntil([&] { return opener.Opened().size() == 2; }));
    EXPECT_EQ(opener.Opened()[1].find("jumpto="), std::string::npos) << "the inbox: " << opener.Opened()[1];
    card->Close();
}

} // namespace
