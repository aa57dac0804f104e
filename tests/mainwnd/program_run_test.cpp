// The program's run as main() runs it (QApplication::exec inside the
// assembly) against the scripted IM server: closing dialogs leaves it
// running, quitting ends it from any state; the login view's keys, the
// wrong-password message and the lock key; the settings pages' hooks as the
// program binds them (picture chooser, own details editor, vCard and mood
// presence, always on top); a new own avatar reaching the open chat
// windows; the signature edit committing on focus loss.
#include "signed_in_fixture.h"

#include "mainwnd/main_login.h"
#include "mainwnd/main_wiring.h"
#include "mainwnd/user_services.h"

#include "cards/head_picture_dialog.h"
#include "cards/head_pictures.h"
#include "cards/public_info.h"
#include "chat/chat_dialog.h"
#include "chat/chat_ui.h"
#include "controls/member_lists.h"
#include "controls/picture_controls.h"
#include "module/state_manager.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "settings/setting_dialog.h"
#include "settings/setting_page_widgets.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

using namespace mwtest;
using imtest::Expect;

namespace {

// Exit statuses the test's own timers give the loop.
constexpr int kStillRunning = 7;
constexpr int kGaveUp = 99;

template <class T>
T* TopLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<T*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

QPushButton* Button(QWidget& parent, const QString& text)
{
    for (QPushButton* button : parent.findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

class ProgramRunTest : public SignedInTest {
protected:
    // Runs the application's event loop as the program does, with `act`
    // run inside it. The loop's status: 0 when the program quit, or
    // kStillRunning when it was still running after `act` and every event
    // `act` caused (the posted quit of a last window closing among them).
    static int RunLoop(const std::function<void()>& act)
    {
        int idleTurns = 0;
        QTimer idle;
        QObject::connect(&idle, &QTimer::timeout, [&idleTurns] {
            if (++idleTurns == 50)
                QCoreApplication::exit(kStillRunning);
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kGaveUp); });
        QTimer::singleShot(0, [&] {
            act();
            guard.start(20000);
            idle.start(0);
        });
        return QApplication::exec();
    }

    CCSettingDialogDlg* OpenSettings(COvikIMDlg& window)
    {
        ClickElement(*window.FrontEnd(), L"BtnMainSet");
        CCSettingDialogDlg* dialog = nullptr;
        EXPECT_TRUE(PumpUntil([&] { return (dialog = TopLevel<CCSettingDialogDlg>()) != nullptr; }));
        return dialog;
    }
    template <class Page>
    Page* ShowPage(CCSettingDialogDlg& dialog, int row, SettingsPageKind kind)
    {
        dialog.PageList()->setCurrentRow(row);
        Pump();
        return dynamic_cast<Page*>(dialog.Page(kind));
    }
    // Answers the next modal window of type T with `answer` once it shows
    // (the fixture's watch for unexpected modal windows is stopped: both
    // timers are due when the window's loop starts).
    template <class T>
    void WhenModalShows(std::function<void(T&)> answer)
    {
        m_modalWatch.stop();
        auto* timer = new QTimer(&m_menuTimers);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
            auto* modal = dynamic_cast<T*>(QApplication::activeModalWidget());
            if (!modal)
                return;
            timer->stop();
            timer->deleteLater();
            answer(*modal);
        });
        timer->start(5);
    }
    size_t Received(const Expect& expected) { return server.count(expected); }
};

// ---- closing and quitting ----

TEST_F(ProgramRunTest, ClosingTheSettingsDialogLeavesTheProgramRunning)
{
    struct Row {
        const char* what;
        std::function<void(CCSettingDialogDlg&)> close;
    };
    const Row rows[] = {
        {"OK", [](CCSettingDialogDlg& d) { QTest::mouseClick(Button(d, QStringLiteral("确定")), Qt::LeftButton); }},
        {"Cancel", [](CCSettingDialogDlg& d) { QTest::mouseClick(Button(d, QStringLiteral("取消")), Qt::LeftButton); }},
        {"the window's close", [](CCSettingDialogDlg& d) { d.close(); }},
    };
    COvikIMDlg& window = SignIn();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The main window is a tool window: the dialog is the only normal one.
        CCSettingDialogDlg* dialog = OpenSettings(window);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(RunLoop([&] { row.close(*dialog); }), kStillRunning);
        EXPECT_FALSE(TopLevel<CCSettingDialogDlg>());
        EXPECT_TRUE(window.Window().isVisible());
    }
}

TEST_F(ProgramRunTest, QuitEndsTheRunWithAChatAndARoomOpen)
{
    COvikIMDlg& window = SignIn();
    auto bob = Other("bob");
    CChatDialog* chat = OpenChat(imtest::SampleId(L"bob"));
    ASSERT_TRUE(chat);
    chat->show();
    ASSERT_TRUE(window.wiring().CreateGroupChat(L"Quit test", {imtest::SampleId(L"bob")}));
    ASSERT_TRUE(PumpUntil([] { return Room(L"7001") && Room(L"7001")->isVisible(); }));

    // The tray's "退出" posts 2054.
    EXPECT_EQ(RunLoop([&] { platform::PostMessage(window.GetSafeHwnd(), mainmsg::kQuit, 0, 0); }), 0);
    EXPECT_FALSE(window.Window().isVisible());
    CUserApp* app = CUserApp::Existing();
    EXPECT_LE(app->GetStateManager()->CurrentState(), mainwnd::kStateOffline) << "signed out";
}

TEST_F(ProgramRunTest, QuitEndsTheRunFromTheLoginViewWithTheSettingsOpen)
{
    ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), nullptr));
    org.Install(server);
    WriteImset(server.port());
    COvikIMDlg& window = AssembleClient();
    window.Window().show();
    Pump();
    // The main menu's settings entry (the login view has no settings button).
    window.WindowProc(mainmsg::kSettings, 0, 0);
    ASSERT_TRUE(PumpUntil([] { return TopLevel<CCSettingDialogDlg>() != nullptr; }));
    EXPECT_EQ(RunLoop([&] { platform::PostMessage(window.GetSafeHwnd(), mainmsg::kQuit, 0, 0); }), 0);
}

// ---- the login view and the lock view ----

class EnterSignsInTest : public ProgramRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EnterSignsInTest, EnterInTheLoginEditSignsIn)
{
    ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), nullptr));
    org.Install(server);
    WriteImset(server.port());
    COvikIMDlg& window = AssembleClient();
    window.Window().show();
    Pump();
    window.AccountEdit()->setText(QStringLiteral("alice"));
    window.PasswordEdit()->setText(QStringLiteral("alice-pw"));
    QTest::keyClick(GetParam() ? window.AccountEdit() : window.PasswordEdit(), Qt::Key_Return);
    EXPECT_TRUE(waitEvent("2011/0")) << ::testing::PrintToString(events());
}

INSTANTIATE_TEST_SUITE_P(AccountOrPassword, EnterSignsInTest, ::testing::Bool());

TEST_F(ProgramRunTest, AWrongPasswordShowsItsMessage)
{
    ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), nullptr));
    // The server refuses the password with the protocol's code for it.
    server.on(Expect::Root("iq").Method("auth"), [](imtest::ScriptedServer& s, const imtest::Stanza& auth) {
        s.send("<iq method=\"auth\" type=\"error\" id=\"" + auth.id() + "\" from=\"\"><error>511</error></iq>",
               auth.connection);
    });
    org.Install(server);
    WriteImset(server.port());
    COvikIMDlg& window = AssembleClient();
    window.Window().show();
    Pump();
    QString shown;
    WhenModalShows<QMessageBox>([&shown](QMessageBox& box) {
        shown = box.text();
        box.accept();
    });
    window.AccountEdit()->setText(QStringLiteral("alice"));
    window.PasswordEdit()->setText(QStringLiteral("not-alice-pw"));
    ClickElement(*window.FrontEnd(), L"BtnLogin");
    ASSERT_TRUE(PumpUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringLiteral("用户名或是密码无效"));
    EXPECT_EQ(CUserApp::Existing()->GetStateManager()->CurrentState(), mainwnd::kStateDisconnected);
}

TEST_F(ProgramRunTest, AltWithTheLockKeyOpensTheLockViewsPasswordBox)
{
    struct Row {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    };
    // The lock key is the setting's default, 73 (I).
    const Row rows[] = {
        {"Alt with the lock key", Qt::Key_I, Qt::AltModifier, true},
        {"the lock key alone", Qt::Key_I, Qt::NoModifier, false},
        {"Alt with another key", Qt::Key_J, Qt::AltModifier, false},
    };
    COvikIMDlg& window = SignIn();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        window.WindowProc(mainmsg::kLock, 0, 0);
        Pump();
        ASSERT_TRUE(window.controller().Locked());
        window.WindowProc(mainmsg::kUnlock, 0, 0);  // the password box hidden
        QTest::keyClick(&window.Window(), row.key, row.modifiers);
        Pump();
        EXPECT_EQ(window.UnlockEdit()->isVisible(), row.opens);
        window.UnlockEdit()->setText(QStringLiteral("alice-pw"));
        ASSERT_EQ(window.WindowProc(mainmsg::kUnlock, 1, 0), 0);
    }
}

// ---- the settings pages as the program binds them ----

TEST_F(ProgramRunTest, PersonalPageSendsTheVCardAndMoodAndOpensTheChooserAndEditor)
{
    COvikIMDlg& window = SignIn();
    // The assembly's check finds these hooks set.
    for (const std::string& empty : m_assembly->EmptyHooks())
        for (const char* mine : {"settings pages:", "main window: own", "application:"})
            EXPECT_NE(empty.rfind(mine, 0), 0u) << empty;
    CCSettingDialogDlg* dialog = OpenSettings(window);
    ASSERT_TRUE(dialog);
    auto* page = ShowPage<CPersonalInfoDlg>(*dialog, 0, SettingsPageKind::Personal);
    ASSERT_TRUE(page);

    // "更改图片...": the picture chooser; its first picture is sent.
    bool chooser = false;
    WhenModalShows<CShowHeadPicDialog>([&chooser](CShowHeadPicDialog& d) {
        chooser = true;
        QTest::mouseClick(d.ok, Qt::LeftButton);
    });
    QTest::mouseClick(page->changePicture, Qt::LeftButton);
    EXPECT_TRUE(chooser);
    EXPECT_TRUE(PumpUntil([&] { return Received(Expect::Root("iq").Method("avatar").Attr("type", "set")) == 1; }));

    // "编辑个人资料": the own details editor on alice's card; OK sends the
    // business card and the vCard.
    QString editorEmail;
    std::vector<std::string> cutInPreview;
    WhenModalShows<CPublicInfo>([&editorEmail, &cutInPreview](CPublicInfo& d) {
        editorEmail = d.email->text();
        d.duty->setText(QStringLiteral("Lead"));
        // The card preview shows an office number, its extension and a
        // mobile number whole.
        d.telephone->setText(QStringLiteral("010-62000001"));
        d.extension->setText(QStringLiteral("8001"));
        d.mobile->setText(QStringLiteral("13800000000"));
        for (QLineEdit* box : {d.preview->telephone, d.preview->extension, d.preview->mobile}) {
            const int needed = box->fontMetrics().horizontalAdvance(box->text()) + 2 * 2 + 1;
            if (needed > box->contentsRect().width() || box->cursorPosition() != 0)
                cutInPreview.push_back(box->text().toStdString());
        }
        d.accept();
    });
    QTest::mouseClick(page->editProfile, Qt::LeftButton);
    EXPECT_EQ(editorEmail, QStringLiteral("alice@example.org"));
    EXPECT_TRUE(cutInPreview.empty()) << ::testing::PrintToString(cutInPreview);
    EXPECT_TRUE(PumpUntil([&] {
        return Received(Expect::Root("iq").Method("vcard").Attr("type", "set").Attr("to", imtest::SampleId("alice"))) == 1;
    }));

    // A new name and mood: OK sends the vCard with the name and the mood
    // presence, and the main window shows them.
    page->name->setText(QStringLiteral("Alice W"));
    page->mood->setPlainText(QStringLiteral("shipping"));
    QTest::mouseClick(Button(*dialog, QStringLiteral("确定")), Qt::LeftButton);
    // The sign-in's own vCard and presence came earlier: wait for the ones
    // that carry the new name and mood.
    bool named = false, moodSent = false;
    EXPECT_TRUE(PumpUntil([&] {
        for (const imtest::Stanza& s : server.received()) {
            named |= s.root == "iq" && s.attr("method") == "vcard" && s.text("name") == "Alice W";
            moodSent |= s.root == "presence" && s.text("mood") == "shipping" && s.text("vcard/name") == "Alice W";
        }
        return named && moodSent;
    }));
    EXPECT_TRUE(named);
    EXPECT_TRUE(moodSent);
    EXPECT_TRUE(PumpUntil([&] { return window.SignatureEdit()->text() == QStringLiteral("shipping"); }))
        << window.SignatureEdit()->text().toStdString();
}

// "更改图片...": the avatar goes to the server, and into the avatar cache
// under the MD5 of its bytes, in the image format of the picture chosen: a
// built-in picture as JPEG, a bitmap of the own picture folder as BMP, a GIF
// (which Qt cannot write) as PNG.
TEST_F(ProgramRunTest, ChosenPictureIsStoredAndSentInItsOwnFormat)
{
    COvikIMDlg& window = SignIn();
    const QDir own(QString::fromStdWString(platform::GetMyHeaderDir()));
    QImage square(30, 30, QImage::Format_RGB32);
    square.fill(Qt::darkGreen);
    ASSERT_TRUE(square.save(own.filePath(QStringLiteral("square.bmp")), "BMP"));
    {
        // One transparent pixel.
        static const char kDot[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00"
                                   "\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;";
        QFile dot(own.filePath(QStringLiteral("dot.gif")));
        ASSERT_TRUE(dot.open(QIODevice::WriteOnly));
        ASSERT_EQ(dot.write(kDot, sizeof kDot - 1), qint64(sizeof kDot - 1));
    }
    CCSettingDialogDlg* dialog = OpenSettings(window);
    ASSERT_TRUE(dialog);
    auto* page = ShowPage<CPersonalInfoDlg>(*dialog, 0, SettingsPageKind::Personal);
    ASSERT_TRUE(page);

    struct Row {
        QString entry;     // the chooser's row
        QByteArray magic;  // how the stored file begins
    };
    const Row rows[] = {
        {BuiltInPictureName(0), QByteArray("\xff\xd8\xff")},
        {QStringLiteral("square.bmp"), QByteArray("BM")},
        {QStringLiteral("dot.gif"), QByteArray("\x89PNG")},
    };
    const Expect avatarSet = Expect::Root("iq").Method("avatar").Attr("type", "set");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry.toStdString());
        bool picked = false;
        WhenModalShows<CShowHeadPicDialog>([&](CShowHeadPicDialog& d) {
            const QList<QListWidgetItem*> found = d.list->findItems(row.entry, Qt::MatchExactly);
            if (!found.isEmpty()) {
                d.list->scrollToItem(found.front());
                QTest::mouseClick(d.list->viewport(), Qt::LeftButton, {}, d.list->visualItemRect(found.front()).center());
                picked = d.list->currentItem() == found.front();
            }
            QTest::mouseClick(d.ok, Qt::LeftButton);
        });
        const size_t before = Received(avatarSet);
        const size_t first = server.received().size();
        QTest::mouseClick(page->changePicture, Qt::LeftButton);
        ASSERT_TRUE(picked);
        ASSERT_TRUE(PumpUntil([&] { return Received(avatarSet) == before + 1; }));
        std::string md5, data;
        for (const imtest::Stanza& s : server.received())
            if (s.root == "iq" && s.attr("method") == "avatar" && s.attr("type") == "set") {
                md5 = s.text("md5");
                data = s.text("data");
            }
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(data));
        EXPECT_TRUE(bytes.startsWith(row.magic)) << bytes.left(8).toHex().toStdString();
        EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString(), md5);
        QFile cached(QString::fromStdWString(platform::GetAvatarDir()) + QString::fromStdString(md5));
        ASSERT_TRUE(cached.open(QIODevice::ReadOnly)) << md5;
        EXPECT_EQ(cached.readAll(), bytes);
        // The server's acceptance is announced to the contacts with the new
        // id: the presence that follows the avatar set carries it.
        std::optional<std::string> announced;
        ASSERT_TRUE(PumpUntil([&] {
            const std::vector<imtest::Stanza> all = server.received();
            bool setSeen = false;
            for (size_t i = first; i < all.size() && !announced; ++i) {
                if (avatarSet.Matches(all[i]))
                    setSeen = true;
                else if (setSeen && all[i].root == "presence" && all[i].xml.find("<avatar") != std::string::npos)
                    announced = all[i].text("avatar");
            }
            return announced.has_value();
        }));
        EXPECT_EQ(*announced, md5);
        std::shared_lock lock(SettingsMutex());
        EXPECT_EQ(Settings().avatarId, platform::UTF82W(md5));
    }
}

// A new own avatar chosen on the personal page shows at once in every open
// chat window, once the server has taken it. The third change goes back to
// the first picture, which the avatar store has decoded already: no
// decoded-picture notice stands in for the avatar change there.
TEST_F(ProgramRunTest, ANewOwnAvatarShowsInEveryOpenChatWindow)
{
    COvikIMDlg& window = SignIn();
    const QDir own(QString::fromStdWString(platform::GetMyHeaderDir()));
    for (const auto& [name, colour] : {std::pair{"red.bmp", Qt::red}, std::pair{"blue.bmp", Qt::blue}}) {
        QImage square(30, 30, QImage::Format_RGB32);
        square.fill(colour);
        ASSERT_TRUE(square.save(own.filePath(QString::fromLatin1(name)), "BMP"));
    }
    CChatDialog* chats[] = {OpenChat(imtest::SampleId(L"bob")), OpenChat(imtest::SampleId(L"carol"))};
    for (CChatDialog* chat : chats) {
        ASSERT_TRUE(chat);
        ASSERT_TRUE(chat->NormalPane());
        ASSERT_TRUE(PumpUntil([chat] { return chat->isVisible(); }));
    }
    CCSettingDialogDlg* dialog = OpenSettings(window);
    ASSERT_TRUE(dialog);
    auto* page = ShowPage<CPersonalInfoDlg>(*dialog, 0, SettingsPageKind::Personal);
    ASSERT_TRUE(page);

    const Expect avatarSet = Expect::Root("iq").Method("avatar").Attr("type", "set");
    for (const char* entry : {"red.bmp", "blue.bmp", "red.bmp"}) {
        SCOPED_TRACE(entry);
        WhenModalShows<CShowHeadPicDialog>([entry](CShowHeadPicDialog& d) {
            const QList<QListWidgetItem*> found = d.list->findItems(QString::fromLatin1(entry), Qt::MatchExactly);
            if (!found.isEmpty()) {
                d.list->scrollToItem(found.front());
                QTest::mouseClick(d.list->viewport(), Qt::LeftButton, {}, d.list->visualItemRect(found.front()).center());
            }
            QTest::mouseClick(d.ok, Qt::LeftButton);
        });
        const size_t before = Received(avatarSet);
        QTest::mouseClick(page->changePicture, Qt::LeftButton);
        ASSERT_TRUE(PumpUntil([&] { return Received(avatarSet) == before + 1; }));
        std::wstring id;
        {
            std::shared_lock lock(SettingsMutex());
            id = Settings().avatarId;
        }
        ASSERT_FALSE(id.empty());
        const std::wstring shown = L"file:" + platform::GetAvatarDir() + id;
        for (CChatDialog* chat : chats) {
            EXPECT_TRUE(PumpUntil([&] { return chat->NormalPane()->FrontEnd()->Shown(false) == shown; }))
                << chat->PeerId() << " shows " << chat->NormalPane()->FrontEnd()->Shown(false);
        }
    }
}

// The message page's "添加" opens the program's own editor; the text it
// takes, with the auto-reply switch, is in userset.ini after OK. Enter in
// the editor types no new line.
TEST_F(ProgramRunTest, MessagePageAddsATextThroughItsEditorAndOkWritesIt)
{
    COvikIMDlg& window = SignIn();
    CCSettingDialogDlg* dialog = OpenSettings(window);
    ASSERT_TRUE(dialog);
    auto* page = ShowPage<CSettingMSG>(*dialog, 4, SettingsPageKind::Message);
    ASSERT_TRUE(page);
    // Make room for one more text: "删除" removes the selected row, so a
    // row is selected before each click (a stored choice may select none).
    for (int pass = 0; pass <= kMaxAutoReplies && page->list->count() >= kMaxAutoReplies; ++pass) {
        const int count = page->list->count();
        page->list->setCurrentRow(count - 1);
        QTest::mouseClick(page->remove, Qt::LeftButton);
        ASSERT_EQ(page->list->count(), count - 1);
    }
    ASSERT_LT(page->list->count(), kMaxAutoReplies);
    const int before = page->list->count();
    bool edited = false;
    WhenModalShows<CAutoReplyDlg>([&edited](CAutoReplyDlg& d) {
        edited = true;
        QTest::keyClicks(d.edit, QStringLiteral("back soon"));
        QTest::keyClick(d.edit, Qt::Key_Return);
        QTest::mouseClick(Button(d, QStringLiteral("确定")), Qt::LeftButton);
    });
    QTest::mouseClick(page->add, Qt::LeftButton);
    EXPECT_TRUE(edited);
    ASSERT_EQ(page->list->count(), before + 1);
    EXPECT_EQ(page->list->currentRow(), before);
    if (!page->autoReply->isChecked())
        QTest::mouseClick(page->autoReply, Qt::LeftButton, {}, QPoint(6, page->autoReply->height() / 2));
    QTest::mouseClick(Button(*dialog, QStringLiteral("确定")), Qt::LeftButton);

    CUserSet* settings = mainwnd::UserSettings();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->bAutoReply);
    ASSERT_FALSE(settings->autoReplyTexts.empty());
    EXPECT_EQ(settings->autoReplyTexts.back(), L"back soon");
    EXPECT_EQ(settings->autoReplyTip, before);
    QFile file(QString::fromStdWString(CUserSet::FilePath()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(QStringLiteral("back soon")));
}

// The signature edit, opened by its front-end button, commits what was typed
// when the focus leaves it, however it leaves: the mood is shown and sent
// once, also when Enter committed it first.
TEST_F(ProgramRunTest, TheSignatureEditCommitsWhenItLosesTheFocus)
{
    COvikIMDlg& window = SignIn();
    QWidget& main = window.Window();
    main.activateWindow();
    QApplication::setActiveWindow(&main);
    QLineEdit* edit = window.SignatureEdit();
    QWidget other;
    other.resize(60, 60);
    const auto moodsSent = [this](const std::string& mood) {
        size_t n = 0;
        for (const imtest::Stanza& s : server.received())
            n += s.root == "presence" && s.text("mood") == mood && s.xml.find("<status") == std::string::npos;
        return n;
    };
    const struct {
        const char* typed;
        const char* leave;
        std::function<void()> moveFocus;
    } rows[] = {
        {"in the garden", "a click into the friend list",
         [&] {
             CFrindListCtrl* list = window.FriendList();
             QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(list->width() / 2, list->height() - 4));
         }},
        {"on the road", "another window taking the activation",
         [&] {
             other.show();
             other.activateWindow();
             QApplication::setActiveWindow(&other);
         }},
        {"at home", "Enter, then a click elsewhere",
         [&] {
             QTest::keyClick(edit, Qt::Key_Return);
             CFrindListCtrl* list = window.FriendList();
             QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(list->width() / 2, list->height() - 4));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.leave);
        if (!main.isActiveWindow()) {
            main.activateWindow();
            QApplication::setActiveWindow(&main);
        }
        ClickElement(*window.FrontEnd(), L"BtnPersonalSign");
        ASSERT_TRUE(PumpUntil([&] { return edit->isVisible() && edit->hasFocus(); }));
        QTest::keyClicks(edit, QString::fromUtf8(row.typed));
        row.moveFocus();
        EXPECT_TRUE(PumpUntil([&] { return moodsSent(row.typed) >= 1; }));
        EXPECT_FALSE(edit->isVisible());
        EXPECT_EQ(window.FrontEnd()->GetSignature(), platform::UTF82W(row.typed));
        EXPECT_EQ(CUserApp::Existing()->GetUserSet()->mood, platform::UTF82W(row.typed));
    }
    // Each commit sent one presence: a second one would have arrived before
    // the next row's.
    for (const auto& row : rows)
        EXPECT_EQ(moodsSent(row.typed), 1u) << row.leave;
}

TEST_F(ProgramRunTest, AlwaysOnTopAppliesWhenTheGeneralPageIsSaved)
{
    COvikIMDlg& window = SignIn();
    CCSettingDialogDlg* dialog = OpenSettings(window);
    ASSERT_TRUE(dialog);
    auto* page = ShowPage<CNormalDlg>(*dialog, 1, SettingsPageKind::General);
    ASSERT_TRUE(page);
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "ticked" : "unticked");
        if (page->topMost->isChecked() != on)
            QTest::mouseClick(page->topMost, Qt::LeftButton, {}, QPoint(4, page->topMost->height() / 2));
        ASSERT_EQ(page->topMost->isChecked(), on);
        QTest::mouseClick(dialog->ApplyButton(), Qt::LeftButton);
        EXPECT_EQ(window.Window().windowFlags().testFlag(Qt::WindowStaysOnTopHint), on);
        EXPECT_TRUE(window.Window().isVisible());
    }
}

} // namespace
