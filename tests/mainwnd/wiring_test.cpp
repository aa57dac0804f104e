// The main window connected to the windows of the other libraries, driven
// through the real window against the scripted IM server: an incoming
// message opens the chat window, an accepted contact request files the
// friend only when the user asked, the add-contact command opens the
// wizard, the notices tab shows the announcements panel, and the mail
// composer's recipient picker answers in the composer's form.
#include "signed_in_fixture.h"

#include "chat/held_messages.h"

#include "mainwnd/main_hotkeys.h"
#include "mainwnd/main_wiring.h"
#include "mainwnd/ovikim_dlg.h"

#include "../client_app/app_support.h"

#include "addcontact/add_contact_dialogs.h"
#include "chat/chat_dialog.h"
#include "dialog/manager_dialog.h"
#include "friendlist/frind_list_ctrl.h"
#include "imtest/sample_org.h"
#include "mail/mail_hooks.h"
#include "proclaim/proclaim_dialogs.h"
#include "proclaim/receiver_picker.h"
#include "richedit/vis_rich_edit.h"
#include "utility/login_record.h"

#include <QGuiApplication>
#include <QScreen>
#include <QApplication>

#include <algorithm>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace mwtest;
using imtest::SampleId;
using imtest::SampleOrganisation;
using imtest::ScriptedServer;

namespace {

class WiringTest : public ProgramFolderTest {
protected:
    void TearDown() override
    {
        CloseWindows();
        ProgramFolderTest::TearDown();
    }

    // The window created as the start-up does, with the chat window class
    // registered, signed in as alice against the scripted server.
    COvikIMDlg& SignIn()
    {
        EXPECT_TRUE(org.Load(SampleOrganisation::DefaultFolder(), nullptr));
        org.Install(server);
        WriteImset(server.port());
        COvikIMDlg& window = CreateMainWindow();
        if (CManagerDialog* manager = GetAppDialogManager())
            mainwnd::RegisterWiredWindows(*manager);
        SignInAsAlice(window);
        return window;
    }
    static CChatDialog* Chat(const std::wstring& peer)
    {
        CManagerDialog* manager = GetAppDialogManager();
        return manager ? dynamic_cast<CChatDialog*>(manager->Find(DLG_CHAT, peer)) : nullptr;
    }
    static size_t FriendEntries(const std::wstring& uid)
    {
        std::vector<UserEntry> entries;
        CUserApp::Existing()->GetUser()->GetFriendListMgr()->GetUserEntries(uid, entries);
        return entries.size();
    }
    static std::string Answer(const std::string& type, const std::string& from)
    {
        return "<presence to=\"alice@example.org\" type=\"" + type + "\" from=\"" + from + "\"><item><uid>" + from +
               "</uid><group>我的好友</group></item><item><uid>alice@example.org</uid><group>我的好友</group></item>"
               "</presence>";
    }

    // The organisation outlives the server whose threads call it.
    SampleOrganisation org;
    ScriptedServer server;
};

TEST_F(WiringTest, AnIncomingMessageOpensTheChatWindowThroughTheMainWindow)
{
    COvikIMDlg& window = SignIn();
    ASSERT_EQ(Chat(SampleId(L"bob")), nullptr);
    ASSERT_TRUE(server.send("<message from=\"bob@example.org\" to=\"alice@example.org\" type=\"chat\">"
                            "<body>hello from bob</body></message>"));
    // The window is made hidden; the message waits unread until it shows.
    const std::wstring account = CUserApp::Existing()->GetUserSet()->account;
    ASSERT_TRUE(PumpUntil([&] {
        return Chat(SampleId(L"bob")) && chat::HeldMessages().Count(account, SampleId(L"bob")) == 1;
    }));
    CChatDialog* chat = Chat(SampleId(L"bob"));
    EXPECT_EQ(chat->PeerId(), SampleId(L"bob"));
    // A second message goes to the same window.
    ASSERT_TRUE(server.send("<message from=\"bob@example.org\" type=\"chat\"><body>second line</body></message>"));
    ASSERT_TRUE(PumpUntil([&] { return chat::HeldMessages().Count(account, SampleId(L"bob")) == 2; }));
    EXPECT_EQ(Chat(SampleId(L"bob")), chat);
    chat->show();
    Pump();
    EXPECT_TRUE(chat->HistoryView()->toPlainText().contains(QStringLiteral("hello from bob")));
    EXPECT_TRUE(chat->HistoryView()->toPlainText().contains(QStringLiteral("second line")))
        << chat->HistoryView()->toPlainText().toStdString();

    // A contact whose details changed refreshes its open window's header
    // through the hook the program installs (posted to the main window).
    mainwnd::InstallProgramHooks();
    static_cast<CAppUser*>(CUserApp::Existing()->GetUser())->RefreshChatPeer(SampleId(L"bob"));
    Pump();
    EXPECT_EQ(Chat(SampleId(L"bob")), chat);
    window.SignOut();
}

TEST_F(WiringTest, AnAcceptedRequestFilesTheFriendOnlyWhenTheUserAskedForIt)
{
    COvikIMDlg& window = SignIn();
    ASSERT_EQ(FriendEntries(SampleId(L"dave")), 0u);

    // A "both" nobody asked for adds nobody and shows nothing.
    ASSERT_TRUE(server.send(Answer("both", SampleId("dave"))));
    // A refusal of an open request ends it and shows its notice; it is the
    // marker that the earlier answer has been handled.
    window.wiring().Pending().Add(SampleId(L"carol"), L"我的好友");
    ASSERT_TRUE(server.send(Answer("cancel", SampleId("carol"))));
    ASSERT_TRUE(PumpUntil([&] { return window.NoticeTip() != nullptr; }));
    EXPECT_EQ(FriendEntries(SampleId(L"dave")), 0u);
    EXPECT_FALSE(window.wiring().Pending().Contains(SampleId(L"carol")));

    // The user's own request to dave, answered "both": dave is filed into
    // the group recorded with the request and shown in the friend list.
    window.wiring().Pending().Add(SampleId(L"dave"), L"我的好友");
    ASSERT_TRUE(server.send(Answer("both", SampleId("dave"))));
    ASSERT_TRUE(PumpUntil([&] { return FriendEntries(SampleId(L"dave")) == 1; }));
    EXPECT_FALSE(window.wiring().Pending().Contains(SampleId(L"dave")));
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& row : window.FriendList()->Rows())
            if (!row.group && row.uid == SampleId(L"dave") && row.groupName == L"我的好友")
                return true;
        return false;
    }));
    // The notice stands inside the screen's free area, in its bottom right
    // corner, on top of the main window.
    ASSERT_NE(window.NoticeTip(), nullptr);
    QWidget* tip = window.NoticeTip();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(tip->frameGeometry())) << tip->x() << "," << tip->y();
    EXPECT_EQ(tip->frameGeometry().bottomRight(), area.bottomRight());
    EXPECT_TRUE(tip->windowFlags() & Qt::WindowStaysOnTopHint);
    window.SignOut();
}

TEST_F(WiringTest, TheAddContactCommandOpensTheWizardAndARequestItsDialog)
{
    COvikIMDlg& window = SignIn();
    ClickElement(*window.FrontEnd(), L"BtnAddFriend");
    Pump();
    ASSERT_NE(window.wiring().ContactDialogs().Wizard(), nullptr);
    EXPECT_TRUE(window.wiring().ContactDialogs().Wizard()->isVisible());

    // A contact request from the server opens one request dialog.
    const std::string request = "<presence to=\"alice@example.org\" type=\"subscribe\" from=\"dave@example.org\">"
                                "<item><uid>dave@example.org</uid>"
                                "<group>我的好友</group><text>加个好友</text></item></presence>";
    ASSERT_TRUE(server.send(request));
    ASSERT_TRUE(PumpUntil([&] { return window.wiring().ContactDialogs().RequestDialogCount() == 1; }));
    window.SignOut();
}

TEST_F(WiringTest, TheNoticesTabShowsTheAnnouncementsPanel)
{
    COvikIMDlg& window = SignIn();
    ASSERT_NE(window.wiring().Notices(), nullptr);
    EXPECT_FALSE(window.wiring().Notices()->isVisible());
    CDUIMain& ui = *window.FrontEnd();
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(mainwnd::kNoticesPage)), Qt::LeftButton);
    Pump();
    EXPECT_EQ(window.CurrentPage(), mainwnd::kNoticesPage);
    EXPECT_TRUE(window.wiring().Notices()->isVisible());
    EXPECT_FALSE(window.FriendList()->isVisible());
    SaveScreenshot(window.Window(), "notices_page");

    // The panel's unread state reaches the tab (5055, a static text).
    EXPECT_EQ(platform::SendMessage(window.GetSafeHwnd(), mainwnd::WM_NOTICE_TAB_STATE,
                                  reinterpret_cast<uintptr_t>(L"TRUE"), 0),
              1);
    EXPECT_EQ(platform::SendMessage(window.GetSafeHwnd(), mainwnd::WM_NOTICE_TAB_STATE, 0, 0), 1);

    // Back to the friends: the panel gives way to the friend list.
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(100)), Qt::LeftButton);
    Pump();
    EXPECT_FALSE(window.wiring().Notices()->isVisible());
    EXPECT_TRUE(window.FriendList()->isVisible());
    window.SignOut();
}

// The composer reads the picker's answer as plain character pointers.
class ComposerStandIn : public platform::CWindowBase {
public:
    ComposerStandIn() { CreateWindowHandle(); }
    ~ComposerStandIn() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        if (message == WM_MAIL_RECEIVERS) {
            to = wParam ? reinterpret_cast<const wchar_t*>(wParam) : L"(null)";
            copies = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"(null)";
        }
        return 0;
    }
    std::wstring to, copies;
};

// alice's roster has no "联系人" group: once it arrives the group is made,
// in the model and as a row of the friend list, and created at the server.
TEST_F(WiringTest, ARosterWithoutTheDefaultGroupGetsIt)
{
    const imtest::Expect create = imtest::Expect::Root("iq").Method("group").Attr("type", "create");
    server.answer(create, {"<iq type=\"ok\" id=\"{id}\"/>"});
    COvikIMDlg& window = SignIn();
    CFrindListCtrl* friends = window.FriendList();
    ASSERT_NE(friends, nullptr);
    IAppUser* user = CUserApp::Existing()->GetUser();
    ASSERT_NE(user, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return server.count(create) == 1; }));
    const auto sent = server.received();
    const auto request = std::find_if(sent.begin(), sent.end(), [&](const auto& s) { return create.Matches(s); });
    ASSERT_NE(request, sent.end());
    EXPECT_NE(request->xml.find("联系人"), std::string::npos);
    Pump();
    EXPECT_NE(user->GetFriendListMgr()->FindGroup(kDefaultGroupName), nullptr);
    int rows = 0;
    for (const auto& row : friends->Rows())
        rows += row.group && row.text == kDefaultGroupName ? 1 : 0;
    EXPECT_EQ(rows, 1);
    EXPECT_FALSE(friends->EnsureDefaultGroup()) << "made once";
}

// A server that refuses the creation takes the group away again, without a
// box: the user asked for nothing (an unexpected box fails the test).
TEST_F(WiringTest, ARefusedDefaultGroupGoesQuietly)
{
    const imtest::Expect create = imtest::Expect::Root("iq").Method("group").Attr("type", "create");
    server.answer(create, {"<iq type=\"error\" id=\"{id}\"><error>500</error></iq>"});
    SignIn();
    IAppUser* user = CUserApp::Existing()->GetUser();
    ASSERT_TRUE(PumpUntil([&] { return server.count(create) == 1; }));
    EXPECT_TRUE(PumpUntil([&] { return user->GetFriendListMgr()->FindGroup(kDefaultGroupName) == nullptr; }));
}

TEST_F(WiringTest, TheMailRecipientPickerAnswersTheComposerInItsForm)
{
    SignIn();
    mainwnd::InstallProgramHooks();
    ASSERT_TRUE(MailHooks().openReceiverPicker);
    ComposerStandIn composer;
    bool sawPicker = false;
    QTimer::singleShot(0, [&] {
        auto* picker = dynamic_cast<CDlgSelectReceiver*>(QApplication::activeModalWidget());
        sawPicker = picker != nullptr;
        if (picker)
            QTest::mouseClick(picker->okButton, Qt::LeftButton);
    });
    MailHooks().openReceiverPicker({L"RECVER", L"carol", L"bob", L"添加抄送"}, nullptr, composer.GetSafeHwnd());
    ASSERT_TRUE(sawPicker);
    // The texts the composer handed over come back to it on OK.
    EXPECT_EQ(composer.to, L"bob");
    EXPECT_EQ(composer.copies, L"carol");
}

} // namespace

namespace {

// The screenshot's picture goes into the input box of the conversation whose
// box had the focus last, while that window is shown.
TEST_F(WiringTest, ACapturedPictureGoesIntoTheLastUsedConversation)
{
    COvikIMDlg& window = SignIn();
    const QString picture = QString::fromStdString((m_folder / "shot.png").string());
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picture));
    const std::wstring path = picture.toStdWString();
    EXPECT_FALSE(mainwnd::InsertCapturedImage(path)) << "no conversation yet";

    ASSERT_TRUE(server.send("<message from=\"bob@example.org\" to=\"alice@example.org\" type=\"chat\">"
                            "<body>hi</body></message>"));
    ASSERT_TRUE(PumpUntil([&] { return Chat(SampleId(L"bob")) != nullptr; }));
    CChatDialog* chat = Chat(SampleId(L"bob"));
    chat->show();
    chat->activateWindow();
    QTest::mouseClick(chat->InputBox()->viewport(), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return LastFocusedChat() == chat; }));
    window.Window().activateWindow();
    Pump();

    const auto objects = [&] { return chat->InputBox()->toPlainText().count(QChar::ObjectReplacementCharacter); };
    chat->HistoryView()->setFocus();
    ASSERT_EQ(chat->focusWidget(), chat->HistoryView());
    ASSERT_TRUE(mainwnd::InsertCapturedImage(path));
    EXPECT_EQ(objects(), 1);
    Pump();
    EXPECT_EQ(chat->focusWidget(), chat->InputBox()) << "the box takes the focus";
    SaveScreenshot(*chat, "captured_picture_in_chat");

    chat->hide();
    EXPECT_FALSE(mainwnd::InsertCapturedImage(path)) << "a hidden conversation takes nothing";
    EXPECT_EQ(objects(), 1);
    window.SignOut();
}

} // namespace
