// Where the program's windows appear, through the program's own assembly:
// every window it opens stands inside the screen's available area and clear
// of the main window, which may stay on top; quitting with a room open
// leaves the room.
#include "signed_in_fixture.h"

#include "../controls/framing_desktop.h"
#include "testsupport/qt_app.h"

#include "mainwnd/conversation_links.h"
#include "mainwnd/msg_tip_dlg.h"

#include "addcontact/add_contact_dialogs.h"
#include "controls/window_placer.h"

#include "chat/chat_environment.h"
#include "chat/chat_ui.h"
#include "groupchat/mul_chat_ui.h"

#include "contacts/select_user_dlg.h"
#include "mainwnd/about_dlg.h"
#include "mainwnd/close_question.h"
#include "mainwnd/skin_chooser.h"
#include "mainwnd/tray_dock.h"
#include "utility/user_set.h"
#include "faces/face_panel.h"
#include "friendlist/frind_list_ctrl.h"
#include "controls/panels.h"
#include "mail/send_mail_dlg.h"
#include "proclaim/sms_dialogs.h"
#include "richedit/vis_rich_edit.h"
#include "settings/setting_dialog.h"
#include "settings/setting_page_widgets.h"
#include "sysmsg/check_box_list_dlg.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QRadioButton>
#include <QPixmap>
#include <QScreen>

#include <fstream>
#include <memory>
#include <shared_mutex>
#include <vector>
#include <QPointer>
#include <QTest>
#include <QTimer>

using namespace mwtest;
using imtest::Expect;
using imtest::SampleId;

namespace {

template <class T>
T* ShownTopLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<T*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

class WindowPlaceTest : public SignedInTest {
protected:
    // dave asks to add alice; the request dialog that opens for it, or null.
    CAddUserRequestDlg* RequestFromDave(COvikIMDlg& window, imtest::FrameClient& dave)
    {
        const std::string request = "<presence to=\"" + SampleId("alice") + "\" type=\"subscribe\" from=\"" +
                                    SampleId("dave") + "\"><item><uid>" + SampleId("dave") +
                                    "</uid><group>我的好友</group><text>加个好友</text></item></presence>";
        CContactDialogs& dialogs = window.wiring().ContactDialogs();
        if (!dave.send(request) ||
            !PumpUntil([&] { return dialogs.FindRequestDialog(SampleId(L"dave")) != nullptr; }))
            return nullptr;
        return dialogs.FindRequestDialog(SampleId(L"dave"));
    }

    // The frame of the modal window `act` opens, and whether it stands
    // above the others; the window is then turned down.
    std::pair<QRect, bool> ModalOpenedBy(const std::function<void()>& act)
    {
        m_modalWatch.stop();
        QRect frame;
        bool above = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!modal || !modal->isVisible())
                return;
            answer.stop();
            frame = modal->frameGeometry();
            above = modal->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            modal->reject();
        });
        answer.start(5);
        act();
        EXPECT_TRUE(PumpUntil([&] { return !frame.isNull(); }));
        m_modalWatch.start(50);
        return {frame, above};
    }

    // Signed in with bob online, the main window standing on top at the
    // right of the screen, where a window centred on the screen or on the
    // main window would fall partly under it.
    COvikIMDlg& SignInOnTop()
    {
        COvikIMDlg& window = SignIn();
        m_bob = Other("bob");
        EXPECT_TRUE(PumpUntil([] {
            const chat::PeerLookup peer = ChatEnvironment().LookUpPeer(SampleId(L"bob"));
            return peer.friendEntry ? peer.friendEntry->status != 0
                                    : peer.directoryEntry && peer.directoryEntry->status != 0;
        }));
        window.SetTopMost(true);
        QWidget& main = window.Window();
        const QRect area = main.screen()->availableGeometry();
        main.move(area.right() - 230, area.top() + 20);
        Pump();
        return window;
    }
    // The window lies inside the available area and shares no pixel with
    // the main window, or (with no room beside it) stands above it.
    static void ExpectInSight(COvikIMDlg& window, QWidget* placed, const char* what)
    {
        ASSERT_NE(placed, nullptr) << what;
        Pump();
        const QRect area = placed->screen()->availableGeometry();
        const QRect frame = placed->frameGeometry();
        const QRect main = window.Window().frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << what << ": " << frame.x() << "," << frame.y() << " " << frame.width()
                                          << "x" << frame.height();
        // One with no room beside the main window stands above it.
        const bool above = placed->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(!frame.intersects(main) || above) << what << " at " << frame.x() << "," << frame.y() << " "
                                             << frame.width() << "x" << frame.height() << ", main window at "
                                             << main.x() << "," << main.y();
    }
    // A new room with bob, made from their chat window's picker; null when
    // it did not open.
    CMulChatDialog* StartRoom(CChatDialog& chat)
    {
        // A click on the window's buttons reaches the window as a posted
        // message; a picker closed before stays held, hidden, until the
        // click puts a new one in its place.
        const QPointer<SelectUserDlg> earlier = mainwnd::HeldPicker(&chat);
        ClickElement(*chat.FrontEnd(), L"BtnChatFind");
        if (!PumpUntil([&] { return earlier.isNull() && mainwnd::HeldPicker(&chat) != nullptr; }))
            return nullptr;
        SelectUserDlg* picker = mainwnd::HeldPicker(&chat);
        QWidget* topic = picker->TopicEdit();
        topic->setFocus();
        QTest::keyClick(topic, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(topic, QStringLiteral("Plan"));
        QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
        CMulChatDialog* room = nullptr;
        PumpUntil([&] {
            room = Room(L"7001");
            return room && room->isVisible();
        });
        return room;
    }
    std::unique_ptr<imtest::FrameClient> m_bob;
};

TEST_F(WindowPlaceTest, WindowsTheProgramOpensStandClearOfTheMainWindow)
{
    COvikIMDlg& window = SignInOnTop();

    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    ExpectInSight(window, chat, "chat window");

    ClickElement(*window.FrontEnd(), L"BtnMainSet");
    CCSettingDialogDlg* settings = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (settings = ShownTopLevel<CCSettingDialogDlg>()) != nullptr; }));
    ExpectInSight(window, settings, "settings dialog");
    settings->close();

    ClickElement(*window.FrontEnd(), L"BtnMainSysMsg");
    CCheckBoxListDlg* composer = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (composer = ShownTopLevel<CCheckBoxListDlg>()) != nullptr; }));
    ExpectInSight(window, composer, "system-message composer");
    composer->close();

    // A click on the window's buttons reaches the window as a posted message.
    ClickElement(*chat->FrontEnd(), L"BtnChatFind");
    ASSERT_TRUE(PumpUntil([&] { return mainwnd::HeldPicker(chat) != nullptr; }));
    ExpectInSight(window, mainwnd::HeldPicker(chat), "group-chat picker of the chat window");
    mainwnd::HeldPicker(chat)->close();

    CMulChatDialog* room = StartRoom(*chat);
    ASSERT_NE(room, nullptr);
    ExpectInSight(window, room, "new group window");

    ClickElement(*room->FrontEnd(), L"BtnChatsFind");
    ASSERT_TRUE(PumpUntil([&] { return mainwnd::HeldPicker(room) != nullptr; }));
    ExpectInSight(window, mainwnd::HeldPicker(room), "invite dialog of the room");
}

TEST_F(WindowPlaceTest, AddContactWindowsAndBoxesStandInsideTheWorkAreaClearOfTheMainWindow)
{
    // The main window on top in the top left corner of the work area, where
    // the request dialog asks to stand.
    COvikIMDlg& window = SignInOnTop();
    QWidget& main = window.Window();
    const QRect area = main.screen()->availableGeometry();
    main.move(area.topLeft());
    Pump();
    auto dave = Other("dave");

    ClickElement(*window.FrontEnd(), L"BtnAddFriend");
    CAddUserBaseDlg* wizard = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (wizard = ShownTopLevel<CAddUserBaseDlg>()) != nullptr; }));
    ExpectInSight(window, wizard, "add-contact wizard");
    wizard->Close();

    CContactDialogs& dialogs = window.wiring().ContactDialogs();
    ASSERT_NE(dialogs.OpenAddContactDialog(SampleId(L"dave"), 2), nullptr);
    CAddUserDlg* add = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (add = ShownTopLevel<CAddUserDlg>()) != nullptr; }));
    ExpectInSight(window, add, "add-contact dialog");
    // alice asks dave, whose answer comes below.
    add->group->setCurrentIndex(1);
    QTest::mouseClick(add->add, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return ShownTopLevel<CAddUserDlg>() == nullptr; }));

    CAddUserRequestDlg* request = RequestFromDave(window, *dave);
    ASSERT_NE(request, nullptr);
    ExpectInSight(window, request, "contact request dialog");

    // Confirming without a group says so in a box over the request dialog.
    request->accept->setChecked(true);
    request->group->setCurrentIndex(0);
    const auto [boxFrame, boxAbove] = ModalOpenedBy([&] { QTest::mouseClick(request->ok, Qt::LeftButton); });
    EXPECT_TRUE(area.contains(boxFrame)) << boxFrame.x() << "," << boxFrame.y();
    EXPECT_FALSE(boxFrame.intersects(main.frameGeometry())) << boxFrame.x() << "," << boxFrame.y();
    EXPECT_TRUE(boxAbove) << "the main window stays on top: so does the box";
    request->Close();

    // dave turns alice's request down: the notice in the corner of the work
    // area.
    ASSERT_TRUE(dave->send("<presence to=\"" + SampleId("alice") + "\" type=\"cancel\" from=\"" + SampleId("dave") +
                           "\"/>"));
    CNotifyTipDlg* notice = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (notice = ShownTopLevel<CNotifyTipDlg>()) != nullptr; }));
    ExpectInSight(window, notice, "accepted notice");
}

TEST_F(WindowPlaceTest, AWindowSetAboveTheMainWindowForWantOfRoomStepsBackWhenTheUserTurnsToIt)
{
    COvikIMDlg& window = SignInOnTop();
    QWidget& main = window.Window();
    // A window too large for any place beside the main window.
    QWidget wide;
    const QRect area = main.screen()->availableGeometry();
    wide.resize(area.width() - 40, area.height() / 2);
    windowplace::PlaceCentred(wide);
    wide.show();
    Pump();
    ASSERT_TRUE(wide.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "above the main window while new";
    // The user clicks the main window's list.
    CFrindListCtrl& list = *window.FriendList();
    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(list.width() / 2, list.height() - 4));
    EXPECT_TRUE(PumpUntil([&] { return !wide.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }))
        << "it no longer hides the main window's buttons";
    EXPECT_TRUE(wide.isVisible());
}

TEST_F(WindowPlaceTest, AWindowAboveForWantOfRoomStaysAboveWhenTheFocusFallsBackToTheMainWindow)
{
    COvikIMDlg& window = SignInOnTop();
    QWidget& main = window.Window();
    const QRect area = main.screen()->availableGeometry();
    // The window the user was at (a wizard's first page) opens the next one,
    // too large for any place beside the main window, and closes: the focus
    // falls back to the main window.
    QWidget first;
    first.show();
    QApplication::setActiveWindow(&first);
    Pump();
    QWidget next;
    next.resize(area.width() - 40, area.height() / 2);
    windowplace::PlaceCentred(next);
    next.show();
    Pump();
    ASSERT_TRUE(next.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "above the main window while new";
    first.hide();
    main.activateWindow();
    QApplication::setActiveWindow(&main);
    Pump();
    EXPECT_TRUE(next.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "the user has not turned to the main window";
    EXPECT_TRUE(next.isVisible());
}

// Windows the user must see or answer, on a desktop shared with other
// users' clients that stay on top beside alice's. Windows of the test stand
// for those clients: the placer counts every window on top it is told of,
// this program's own as the window manager's.
class DesktopPlaceTest : public WindowPlaceTest {
protected:
    // alice's main window on top in the work area's top left corner, half
    // as tall as the area, and a client on top beside it as long as one
    // fits: the free room left is below them.
    COvikIMDlg& SignInBesideOtherClients(int clients)
    {
        COvikIMDlg& window = SignInOnTop();
        QWidget& main = window.Window();
        m_area = main.screen()->availableGeometry();
        main.resize(main.width(), m_area.height() / 2);
        main.move(m_area.topLeft());
        Pump();
        const QRect frame = main.frameGeometry();
        for (int i = 1; i <= clients; ++i) {
            auto other = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
            other->setWindowTitle(QStringLiteral("another client"));
            other->resize(main.size());
            other->move(frame.topLeft() + QPoint(i * (frame.width() + 8), 0));
            other->show();
            m_clients.push_back(std::move(other));
        }
        Pump();
        return window;
    }
    // Inside the work area, and no window on top (alice's main window too,
    // unless the window drops down over it) covers any of it.
    void ExpectUncovered(COvikIMDlg& window, const QRect& frame, const char* what, bool overMain = false)
    {
        EXPECT_TRUE(m_area.contains(frame)) << what << " at " << Show(frame);
        std::vector<QRect> onTop;
        if (!overMain)
            onTop.push_back(window.Window().frameGeometry());
        for (const auto& other : m_clients)
            onTop.push_back(other->frameGeometry());
        for (const QRect& top : onTop)
            EXPECT_FALSE(frame.intersects(top)) << what << " at " << Show(frame) << " under a window on top at "
                                                << Show(top);
    }
    // Centred over alice's main window as far as the work area lets it.
    void ExpectOverMain(COvikIMDlg& window, const QRect& frame, const char* what)
    {
        const QRect main = window.Window().frameGeometry();
        QRect centred(QPoint(0, 0), frame.size());
        centred.moveCenter(main.center());
        centred.moveLeft(std::clamp(centred.left(), m_area.left(), m_area.right() + 1 - centred.width()));
        centred.moveTop(std::clamp(centred.top(), m_area.top(), m_area.bottom() + 1 - centred.height()));
        EXPECT_TRUE(m_area.contains(frame)) << what << " at " << Show(frame);
        EXPECT_LE((frame.topLeft() - centred.topLeft()).manhattanLength(), 2)
            << what << " at " << Show(frame) << ", the main window at " << Show(main);
    }
    // Inside the work area, and either no window on top (alice's main window
    // too) covers any of it or, with no such place left, it stands above
    // them.
    void ExpectInSightOfClients(COvikIMDlg& window, QWidget& placed, const char* what)
    {
        const QRect frame = placed.frameGeometry();
        EXPECT_TRUE(m_area.contains(frame)) << what << " at " << Show(frame);
        if (placed.windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            return;
        ExpectUncovered(window, frame, what);
    }
    // Chooses the command from bob's row's menu with real clicks, his
    // group opened first when it is closed; whether his row was shown.
    bool ChooseOnBobsRow(COvikIMDlg& window, int command)
    {
        CFrindListCtrl& list = *window.FriendList();
        if (list.RowRect(SampleId(L"bob")).isEmpty())
            QTest::mouseClick(&list, Qt::LeftButton, {}, list.RowRect(L"我的好友").center());
        const bool shown = !list.RowRect(SampleId(L"bob")).isEmpty();
        ChooseWhenMenuShows(command);
        QTest::mouseClick(&list, Qt::RightButton, {}, list.RowRect(SampleId(L"bob")).center());
        return shown;
    }
    static std::string Show(const QRect& r)
    {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    }
    QRect m_area;
    std::vector<std::unique_ptr<QWidget>> m_clients;
};

TEST_F(DesktopPlaceTest, WindowsToSeeOrAnswerStandWhereNoClientOnTopCoversThem)
{
    COvikIMDlg& window = SignInBesideOtherClients(2);
    auto dave = Other("dave");

    // dave asks to add alice: the request, wanted in the screen's corner
    // under alice's own client, stands where no client covers it, and
    // above them, as it waits for her answer.
    CAddUserRequestDlg* request = RequestFromDave(window, *dave);
    ASSERT_NE(request, nullptr);
    Pump();
    ExpectUncovered(window, request->frameGeometry(), "contact request");
    EXPECT_TRUE(request->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "above the clients on top";
    request->Close();

    ClickElement(*window.FrontEnd(), L"BtnAddFriend");
    CAddUserBaseDlg* wizard = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (wizard = ShownTopLevel<CAddUserBaseDlg>()) != nullptr; }));
    ExpectUncovered(window, wizard->frameGeometry(), "add-contact wizard");
    wizard->Close();

    ClickElement(*window.FrontEnd(), L"BtnChg");
    CDlgColor* chooser = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (chooser = ShownTopLevel<CDlgColor>()) != nullptr; }));
    ExpectUncovered(window, chooser->frameGeometry(), "skin chooser", true);
    chooser->hide();

    // Boxes of the main window's own stand over it, above the clients on
    // top beside it that they reach, not sent away from it.
    const auto [about, aboutAbove] = ModalOpenedBy([&] { window.WindowProc(2059, 0, 0); });
    ExpectOverMain(window, about, "about box");
    EXPECT_TRUE(aboutAbove);

    {
        std::unique_lock lock(SettingsMutex());
        Settings().bShowTipClose = true;
    }
    const auto [question, questionAbove] = ModalOpenedBy([&] { window.WindowProc(mainmsg::kClose, 0, 0); });
    ExpectOverMain(window, question, "close question");
    EXPECT_TRUE(questionAbove) << "it holds the client up: above the clients on top";
    ASSERT_TRUE(window.Window().isVisible()) << "turned down: the client stays";

    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    Pump();
    // Qt's file dialog, which the window opens through Qt's call, is too
    // large for the room below the clients: inside the work area, above them.
    const auto [chooseFile, fileAbove] = ModalOpenedBy([&] { ClickElement(*chat->FrontEnd(), L"BtnChatOpen"); });
    EXPECT_TRUE(m_area.contains(chooseFile)) << Show(chooseFile);
    EXPECT_TRUE(fileAbove);
    // The chat has no free place either and stands above the clients: a
    // dialog of its own, small enough for that room, stays over it, above
    // with it, not sent away from it.
    ASSERT_TRUE(chat->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "the chat has no free place";
    QFileDialog save(chat, QStringLiteral("另存为"));
    save.setAcceptMode(QFileDialog::AcceptSave);
    save.resize(m_area.width() / 2, m_area.height() / 4);
    const auto [saveFrame, saveAbove] = ModalOpenedBy([&] { save.open(); });
    EXPECT_TRUE(m_area.contains(saveFrame)) << Show(saveFrame);
    EXPECT_LE((saveFrame.center() - chat->frameGeometry().center()).manhattanLength(), 2)
        << "at " << Show(saveFrame) << ", the chat at " << Show(chat->frameGeometry());
    EXPECT_TRUE(saveAbove) << "above with the chat";
}

TEST_F(DesktopPlaceTest, WindowsOpenedFromTheContactMenuAndQtsDialogsStandWhereNoClientOnTopCoversThem)
{
    ASSERT_TRUE(org.SetPanelSwitch("enabled_sendsms", true));
    COvikIMDlg& window = SignInBesideOtherClients(2);
    struct Row {
        const char* what;
        int command;
        QWidget* (*shown)();
    } rows[] = {
        {"SMS composer", kCmdFriendSms, [] { return static_cast<QWidget*>(ShownTopLevel<CSendPhoneMsgDlg>()); }},
        {"mail composer", kCmdFriendMail, [] { return static_cast<QWidget*>(ShownTopLevel<CSendMailDlg>()); }},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(ChooseOnBobsRow(window, row.command)) << row.what;
        QWidget* composer = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return (composer = row.shown()) != nullptr; })) << row.what;
        Pump();
        ExpectInSightOfClients(window, *composer, row.what);
        composer->close();
        Pump();
    }

    // Dialogs a window opens through Qt's calls: the link dialog of an
    // edit, the font dialog.
    QWidget owner;
    owner.resize(200, 100);
    owner.move(m_area.center());
    owner.show();
    Pump();
    const std::pair<const char*, std::function<void()>> dialogs[] = {
        {"link dialog", [&] { QInputDialog::getText(&owner, QString(), QStringLiteral("URL:")); }},
        {"font dialog", [&] {
             bool ok = false;
             QFontDialog::getFont(&ok, &owner);
         }},
    };
    for (const auto& [what, open] : dialogs) {
        const auto [frame, above] = ModalOpenedBy(open);
        EXPECT_TRUE(m_area.contains(frame)) << what << " at " << Show(frame);
        if (!above)
            ExpectUncovered(window, frame, what);
    }
}

TEST_F(DesktopPlaceTest, AFailedMailTokenIsSaidAsTheMainWindowsNoticesAre)
{
    COvikIMDlg& window = SignInBesideOtherClients(2);
    {
        std::unique_lock lock(SettingsMutex());
        Settings().sendMailType = L"1125";   // the mailbox on the web
    }
    ChooseOnBobsRow(window, kCmdFriendMail);
    // No mail server gives the sample organisation a token.
    CNotifyTipDlg* notice = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (notice = ShownTopLevel<CNotifyTipDlg>()) != nullptr; }));
    Pump();
    ExpectUncovered(window, notice->frameGeometry(), "mail token notice");
    EXPECT_TRUE(notice->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "above with the main window";
}

TEST_F(DesktopPlaceTest, APickerOfAChatKeptAboveForWantOfRoomStandsAboveToo)
{
    COvikIMDlg& window = SignInBesideOtherClients(8);
    // The clients fill the work area from top to bottom: no place is free.
    window.Window().resize(window.Window().width(), m_area.height() - 40);
    for (const auto& other : m_clients)
        other->resize(other->width(), m_area.height() - 40);
    Pump();
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    Pump();
    ASSERT_TRUE(chat->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "the chat has no free place";
    ClickElement(*chat->FrontEnd(), L"BtnChatFace");
    ASSERT_TRUE(PumpUntil([&] { return chat->FacePickerShown(); }));
    faces::CFaceSelectDialog* picker = faces::ChatFacePickerSlot().get();
    ASSERT_TRUE(picker && picker->isVisible());
    EXPECT_TRUE(picker->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "above with its chat, not under it";
}

TEST_F(DesktopPlaceTest, ARequestThatCameWhileTheMainWindowWasInTheTrayStaysInSightWhenItIsShown)
{
    COvikIMDlg& window = SignInBesideOtherClients(0);
    auto dave = Other("dave");
    // In the tray: the request goes to the corner where the main window
    // stood.
    window.Window().hide();
    Pump();
    CAddUserRequestDlg* request = RequestFromDave(window, *dave);
    ASSERT_NE(request, nullptr);
    Pump();
    const QRect main = window.Window().frameGeometry();
    ASSERT_TRUE(request->frameGeometry().intersects(main)) << "where the hidden main window stands";

    // Opened from the tray as the tray's click opens it.
    window.WindowProc(WM_TRAY_SHOW, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !request->frameGeometry().intersects(window.Window().frameGeometry()); }))
        << "the request at " << Show(request->frameGeometry()) << " stays under the main window at "
        << Show(window.Window().frameGeometry());
    ExpectUncovered(window, request->frameGeometry(), "contact request after the tray");
    EXPECT_TRUE(request->isVisible());
}

// The close question stands over the main window each time it is asked,
// not only the first: the pooled question is handed out again for the
// second, after the first sent the main window to the tray and the user
// brought it back. Where a window manager frames the windows (Xvfb with
// openbox), the second stood clear of the main window, below or beside it.
class CloseQuestionPlaceTest : public WindowPlaceTest {
protected:
    // Asks the question twice, each time answered OK with the choice to go
    // to the tray, the main window brought back between; each stands over
    // the main window, centred on it as far as the work area lets it. With
    // `besideOnTop`, the main window stays on top at the work area's corner,
    // as several clients side by side along the screen's top stand, and
    // another client's window on top stands right beside it, where the
    // question, wider than the main window, reaches.
    void AskTwice(bool besideOnTop = false)
    {
        COvikIMDlg& window = SignIn();
        QWidget& main = window.Window();
        const QRect area = main.screen()->availableGeometry();
        std::unique_ptr<QWidget> beside;
        if (besideOnTop) {
            window.SetTopMost(true);
            main.move(area.topLeft());
            Pump();
            // Another client's main window, skinned without a frame as
            // this one's.
            beside = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint |
                                                            Qt::WindowStaysOnTopHint);
            beside->setWindowTitle(QStringLiteral("dave"));
            beside->setGeometry(QRect(main.frameGeometry().topRight() + QPoint(1, 0), main.size()));
            beside->show();
            ASSERT_TRUE(PumpUntil([&] {
                return beside->windowHandle()->isExposed() &&
                       beside->frameGeometry().left() == main.frameGeometry().right() + 1;
            })) << "the window beside at " << beside->frameGeometry().x() << "," << beside->frameGeometry().y()
                << ", the main window at " << main.frameGeometry().x() << "," << main.frameGeometry().y() << " "
                << main.frameGeometry().width() << "x" << main.frameGeometry().height();
        } else {
            main.resize(main.width(), area.height() - 100);
            main.move(area.topLeft() + QPoint(100, 10));
        }
        Pump();
        {
            std::unique_lock lock(SettingsMutex());
            Settings().bShowTipClose = true;
            Settings().bCloseSetMin = true;
        }
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE(time);
            m_modalWatch.stop();
            QRect frame;
            bool above = false;
            QTimer answer;
            QObject::connect(&answer, &QTimer::timeout, [&] {
                auto* question = dynamic_cast<CTipCloseDialog*>(QApplication::activeModalWidget());
                if (!question || !question->isVisible() || !question->windowHandle()->isExposed())
                    return;
                answer.stop();
                frame = question->frameGeometry();
                above = question->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                if (QGuiApplication::platformName() == QStringLiteral("xcb"))
                    // The whole desktop as the user sees it then.
                    question->screen()->grabWindow(0).save(
                        testsupport::ArtefactDir() +
                        QStringLiteral("/close_question%1_%2.png").arg(beside ? "_beside_on_top" : "").arg(time));
                // OK, with the choice to go to the tray.
                ClickElement(*question->FrontEnd(), L"BtnTipClose_OK");
            });
            answer.start(5);
            window.WindowProc(mainmsg::kClose, 0, 0);
            ASSERT_TRUE(PumpUntil([&] { return !frame.isNull() && !main.isVisible(); }));
            m_modalWatch.start(50);
            const QRect over = main.frameGeometry();
            EXPECT_TRUE(area.contains(frame));
            // Centred over the main window, then moved inside the work area.
            QRect centred(QPoint(0, 0), frame.size());
            centred.moveCenter(over.center());
            centred.moveLeft(std::clamp(centred.left(), area.left(), area.right() + 1 - centred.width()));
            centred.moveTop(std::clamp(centred.top(), area.top(), area.bottom() + 1 - centred.height()));
            EXPECT_LE((frame.topLeft() - centred.topLeft()).manhattanLength(), 2)
                << "at " << frame.x() << "," << frame.y() << ", the main window at " << over.x() << ","
                << over.y() << " " << over.width() << "x" << over.height();
            if (beside && frame.intersects(beside->frameGeometry())) {
                EXPECT_TRUE(above) << "under the window on top beside the main window";
            }
            // Back from the tray, as a double click on its icon brings it.
            main.show();
            ASSERT_TRUE(PumpUntil([&] { return main.isVisible(); }));
            Pump();
        }
    }
};

TEST_F(CloseQuestionPlaceTest, TheCloseQuestionStandsOverTheMainWindowEachTime)
{
    AskTwice();
}

TEST_F(CloseQuestionPlaceTest, TheCloseQuestionStandsOverTheMainWindowBesideAnotherWindowOnTop)
{
    AskTwice(true);
}

TEST(CloseQuestionOnAFramingDesktop, TheCloseQuestionStandsOverTheMainWindowEachTime)
{
    framingdesktop::RunOnFramingDesktop("CloseQuestionPlaceTest.DISABLED_OnTheDisplay", "1280x800x24");
}

TEST(CloseQuestionOnAFramingDesktop, TheCloseQuestionStandsOverTheMainWindowBesideAnotherWindowOnTop)
{
    framingdesktop::RunOnFramingDesktop("CloseQuestionPlaceTest.DISABLED_BesideAWindowOnTopOnTheDisplay",
                                        "1280x800x24");
}

// Run by the cases above in a program of their own on the display.
TEST_F(CloseQuestionPlaceTest, DISABLED_OnTheDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    AskTwice();
}

TEST_F(CloseQuestionPlaceTest, DISABLED_BesideAWindowOnTopOnTheDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    AskTwice(true);
}

TEST_F(WindowPlaceTest, QuittingWithARoomOpenLeavesTheRoom)
{
    COvikIMDlg& window = SignInOnTop();
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    CMulChatDialog* room = StartRoom(*chat);
    ASSERT_NE(room, nullptr);
    const Expect leave = Expect::Root("cpresence").Attr("type", "leave");
    ASSERT_EQ(server.count(leave), 0u);

    // The program's quit, inside its event loop as the tray's "退出" runs it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    QTimer::singleShot(0, [&] {
        guard.start(20000);
        window.WindowProc(mainmsg::kQuit, 0, 0);
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(PumpUntil([&] { return server.count(leave) == 1; }))
        << "the room's other members are told the user left";
}

TEST_F(WindowPlaceTest, TheMainWindowStandsWhereTheSettingsPutIt)
{
    // Two clients on one desktop are given places side by side; a place
    // past the screen's edge is pulled back inside.
    struct Row {
        const char* what;
        int left, top;
        QPoint expected;
    } rows[] = {
        {"second client", 360, 40, QPoint(360, 40)},
        {"past the right edge", 5000, 40, QPoint(-1, 40)},
    };
    for (const Row& row : rows) {
        std::ofstream(m_settings, std::ios::app) << "[window]\nleft=" << row.left << "\ntop=" << row.top << "\n";
        platform::ReloadSettings();
        COvikIMDlg& window = AssembleClient();
        QWidget& main = window.Window();
        main.show();
        Pump();
        const QRect area = main.screen()->availableGeometry();
        const QPoint expected(row.expected.x() < 0 ? area.right() + 1 - main.frameGeometry().width() : row.expected.x(),
                              row.expected.y());
        EXPECT_EQ(main.frameGeometry().topLeft(), expected) << row.what;
        EXPECT_TRUE(area.contains(main.frameGeometry())) << row.what;
        m_assembly.reset();
        m_window.reset();
        WriteSettings();
    }
}

TEST_F(WindowPlaceTest, StayingOnTopOrNotLeavesTheMainWindowShownWhereItStands)
{
    // Sign-in, the settings and the end of a docked window's slide set
    // whether the main window stays on top. Hiding the window to change it
    // and showing it again put the window back where Qt held it, which just
    // after the window manager framed it may still be the place inside the
    // frame: the window stood at 0,0.
    struct HideCount : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            hides += event->type() == QEvent::Hide;
            return false;
        }
        int hides = 0;
    } count;
    std::ofstream(m_settings, std::ios::app) << "[window]\nleft=360\ntop=0\n";
    platform::ReloadSettings();
    COvikIMDlg& window = AssembleClient();
    QWidget& main = window.Window();
    main.show();
    Pump();
    const QPoint place = main.frameGeometry().topLeft();
    ASSERT_EQ(place, QPoint(360, 0));
    main.installEventFilter(&count);
    for (const bool on : {true, false, true}) {
        window.SetTopMost(on);
        Pump();
        EXPECT_EQ(main.windowFlags().testFlag(Qt::WindowStaysOnTopHint), on);
        ASSERT_NE(main.windowHandle(), nullptr);
        EXPECT_EQ(main.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), on) << "told to the window system";
        EXPECT_TRUE(main.isVisible());
        EXPECT_EQ(main.frameGeometry().topLeft(), place);
    }
    main.removeEventFilter(&count);
    EXPECT_EQ(count.hides, 0) << "the main window was hidden to change whether it stays on top";
}

TEST_F(WindowPlaceTest, APickedFaceClosesThePickerAndTypingGoesOnInTheInputBox)
{
    SignIn();
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    ClickElement(*chat->FrontEnd(), L"BtnChatFace");
    ASSERT_TRUE(PumpUntil([&] { return chat->FacePickerShown(); }));
    faces::CFaceSelectDialog* picker = faces::ChatFacePickerSlot().get();
    ASSERT_TRUE(picker && picker->isVisible());
    faces::CFacePanel* panel = picker->Panel();
    ASSERT_FALSE(panel->Items().empty());
    const faces::IntRect& first = panel->Items()[0].rect;
    const QPoint at((first.left + first.right) / 2, (first.top + first.bottom) / 2);
    QTest::mouseMove(panel, at);
    ASSERT_TRUE(PumpUntil([&] { return panel->HoverPosition() == 0; }));
    QTest::mouseClick(panel, Qt::LeftButton, {}, at);

    EXPECT_TRUE(PumpUntil([&] { return !picker->isVisible(); })) << "the picker closes after the pick";
    EXPECT_FALSE(chat->FacePickerShown());
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() != nullptr; }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hi"));
    EXPECT_TRUE(chat->InputBox()->toPlainText().contains(QStringLiteral("hi"))) << "typing goes on in the input box";
}

} // namespace

namespace {

// The modal dialog `act` opens: its frame, title and whether it stands
// above the others; it is then turned down.
struct ModalSeen {
    QRect frame;
    QString title;
    bool above = false;
};

// The fixture's watch for unexpected modal windows is held meanwhile.
ModalSeen ModalOf(QTimer& modalWatch, const std::function<void()>& act)
{
    modalWatch.stop();
    ModalSeen seen;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal || !modal->isVisible())
            return;
        answer.stop();
        seen.frame = modal->frameGeometry();
        seen.title = modal->windowTitle();
        seen.above = modal->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        modal->reject();
    });
    answer.start(5);
    act();
    EXPECT_TRUE(PumpUntil([&] { return !seen.frame.isNull(); }));
    modalWatch.start(50);
    return seen;
}

// The clients fill the work area but for a strip at its bottom, too low for
// the windows the user opens, which then stand above them: the dialogs
// those windows open (the composer's link dialog, the settings' auto-reply
// editor), small enough for the strip, stand over them, above with them,
// not in the strip far from them.
TEST_F(DesktopPlaceTest, DialogsOfWindowsStandingAboveStandOverThem)
{
    COvikIMDlg& window = SignInBesideOtherClients(8);
    const int strip = 200;
    window.Window().resize(window.Window().width(), m_area.height() - strip);
    for (const auto& other : m_clients)
        other->resize(other->width(), m_area.height() - strip);
    Pump();
    const auto expectOver = [&](const ModalSeen& seen, const QWidget& owner, const char* what) {
        EXPECT_TRUE(m_area.contains(seen.frame)) << what << " at " << Show(seen.frame);
        EXPECT_LE((seen.frame.center() - owner.frameGeometry().center()).manhattanLength(), 2)
            << what << " at " << Show(seen.frame) << ", its owner at " << Show(owner.frameGeometry());
        EXPECT_TRUE(seen.above) << what << " above with its owner";
    };

    ChooseOnBobsRow(window, kCmdFriendMail);
    CSendMailDlg* composer = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (composer = ShownTopLevel<CSendMailDlg>()) != nullptr; }));
    Pump();
    ASSERT_TRUE(composer->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "the composer has no free place";
    // The link button of the composer's toolbar, clicked.
    QWidget* button = composer->toolbar.bar->widgetForAction(composer->toolbar.actions.at(kToolLink));
    ASSERT_NE(button, nullptr);
    const ModalSeen link = ModalOf(m_modalWatch, [&] { QTest::mouseClick(button, Qt::LeftButton); });
    EXPECT_EQ(link.title, QStringLiteral("插入/编辑超链接"));
    expectOver(link, *composer, "the link dialog");
    composer->close();

    ClickElement(*window.FrontEnd(), L"BtnMainSet");
    CCSettingDialogDlg* settings = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (settings = ShownTopLevel<CCSettingDialogDlg>()) != nullptr; }));
    Pump();
    ASSERT_TRUE(settings->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "the settings have no free place";
    settings->SelectMessagePage();
    auto* page = dynamic_cast<CSettingMSG*>(settings->Page(SettingsPageKind::Message));
    ASSERT_NE(page, nullptr);
    Pump();
    const ModalSeen editor = ModalOf(m_modalWatch, [&] { QTest::mouseClick(page->add, Qt::LeftButton); });
    EXPECT_EQ(editor.title, QStringLiteral("自动回复"));
    expectOver(editor, *settings, "the auto-reply editor");
    settings->close();
}

} // namespace
