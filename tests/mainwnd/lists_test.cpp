// The lists and hints of the client as the program assembles it, signed in
// as alice against the scripted IM server: both friend views take the view
// modes and drop friends who go offline (by presence or with the
// connection), the new-message tip is the notice list and follows the
// unread index while it shows, the announcement cards name and picture
// their senders from the directory, and the login edits' hints show in the
// hint window.
#include "signed_in_fixture.h"

#include "controls/control_support.h"
#include "controls/hyper_list.h"
#include "controls/member_lists.h"
#include "controls/picture_controls.h"
#include "dialog/manager_dialog.h"
#include "directory/friend_list.h"
#include "friendlist/friend_search_dlg.h"
#include "friendlist/frind_list_ctrl.h"
#include "imtest/sample_org.h"
#include "mainwnd/dui_main.h"
#include "mainwnd/main_search.h"
#include "mainwnd/msg_tip_dlg.h"
#include "mainwnd/tray_dock.h"
#include "module/request.h"
#include "msgflow/msg_cache.h"
#include "orgview/user_orga_ctrl.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "proclaim/proclaim_dialogs.h"
#include "richedit/small_edits.h"
#include "trayext/varn.h"

#include <QCursor>
#include <QTest>

#include <filesystem>
#include <fstream>

using namespace mwtest;
using imtest::SampleId;

namespace {

class ListsTest : public SignedInTest {
protected:
    static IAppUser& User() { return *CUserApp::Existing()->GetUser(); }
    static IMMsgCacheMgr& Index() { return *CUserApp::Existing()->GetMsgCacheMgr(); }
    static bool Shows(const CFrindListCtrl& list, const std::wstring& uid)
    {
        for (const auto& row : list.Rows())
            if (!row.group && row.uid == uid)
                return true;
        return false;
    }
    static std::string ChatFrom(const std::string& text)
    {
        return "<message to=\"alice\" type=\"chat\"><body>" + text + "</body></message>";
    }
    // alice's stored settings before she signs in.
    static void StoreSettings(const std::string& lines)
    {
        const std::filesystem::path folder = platform::W2UTF8(platform::PersonalDirFor(kAlice));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "userset.ini") << "[" << platform::W2UTF8(kAlice) << "]\n" << lines;
    }
    // The mean colour of a part of a picture.
    static QColor Mean(const QImage& image)
    {
        qint64 r = 0, g = 0, b = 0, n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c(image.pixel(x, y));
                r += c.red();
                g += c.green();
                b += c.blue();
                ++n;
            }
        return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
    }
    static int Distance(const QColor& a, const QColor& b)
    {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    }
};

} // namespace

// With "online only" and "detail" stored, both friend views start in those
// modes and both are told of the model's changes; a friend who signs out
// leaves the list at once, and so does every friend when the connection
// goes.
TEST_F(ListsTest, BothFriendViewsFollowTheModesAndOfflineFriendsLeaveAnOnlineOnlyList)
{
    StoreSettings("bShowOnline=1\nbDetail=1\n");
    COvikIMDlg& window = SignIn();
    const int aliceConnection = server.latestConnection();
    CFrindListCtrl& list = *window.FriendList();
    CFriendSearchDlg& search = *window.FriendSearchList();
    EXPECT_TRUE(list.avatarMode());
    EXPECT_TRUE(search.avatarMode()) << "the search view shows the stored mode too";
    const std::vector<platform::WindowHandle>& views = User().GetFriendListMgr()->ViewWindows();
    EXPECT_NE(std::find(views.begin(), views.end(), list.GetSafeHwnd()), views.end());
    EXPECT_NE(std::find(views.begin(), views.end(), search.GetSafeHwnd()), views.end())
        << "the search view is registered for the model's messages";

    const std::wstring bob = SampleId(L"bob"), carol = SampleId(L"carol");
    EXPECT_FALSE(Shows(list, bob)) << "offline friends are not listed";
    auto bobClient = Other("bob");
    auto carolClient = Other("carol");
    ASSERT_TRUE(PumpUntil([&] { return Shows(list, bob) && Shows(list, carol); }));

    // bob signs out: his row goes at once.
    ASSERT_TRUE(bobClient->send("<presence id=\"901\"><status>unavailable</status></presence>"));
    ASSERT_TRUE(PumpUntil([&] { return !Shows(list, bob); }));
    EXPECT_TRUE(Shows(list, carol));

    // The connection goes: carol, online until then, goes with it.
    server.drop(aliceConnection);
    ASSERT_TRUE(PumpUntil([&] { return !Shows(list, carol); }));
}

// Back on the organisation page with no search results to show, the search
// box is closed and the online counts of the selected user's department are
// asked for again; the friend page without a search left closes it too.
TEST_F(ListsTest, ReturningToTheOrganisationClosesTheSearchBoxAndAsksForTheCounts)
{
    COvikIMDlg& window = SignIn();
    CDUIMain& ui = *window.FrontEnd();
    auto clickTab = [&](int page) {
        QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(page)), Qt::LeftButton);
        EXPECT_TRUE(PumpUntil([&] { return window.CurrentPage() == page; })) << page;
        Pump();
    };
    clickTab(200);
    CUserOrgaCtrl& tree = *window.OrgTree();
    // -1: no such row; else whether it is open.
    auto open = [&](const std::wstring& text) {
        for (const auto& shown : tree.Rows())
            if (shown.text == text)
                return shown.expanded ? 1 : 0;
        return -1;
    };
    auto click = [&](const std::wstring& text) {
        const QRect rect = tree.RowRect(text);
        ASSERT_FALSE(rect.isEmpty()) << platform::W2UTF8(text);
        QTest::mouseClick(&tree, Qt::LeftButton, {}, QPoint(120, rect.center().y()));
        Pump();
    };
    if (open(L"示例公司") != 1)
        click(L"示例公司");
    click(L"研发部");
    ASSERT_EQ(open(L"李明"), 0);
    click(L"李明");

    // The box opened and a name typed, but no search run.
    ClickElement(ui, L"BtnMianFind");
    QLineEdit* box = window.SearchEdit();
    ASSERT_TRUE(PumpUntil([&] { return box->isVisible(); }));
    QTest::keyClicks(box, QStringLiteral("Dave"));
    EXPECT_FALSE(window.Search()->SearchIdle());

    clickTab(100);
    EXPECT_FALSE(box->isVisible()) << "no friend search to return to";
    EXPECT_TRUE(window.Search()->SearchIdle());
    const int first = CurrentPacketId() + 1;
    ClickElement(ui, L"BtnMianFind");
    ASSERT_TRUE(PumpUntil([&] { return box->isVisible(); }));
    clickTab(200);
    EXPECT_FALSE(box->isVisible());
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_TRUE(window.Search()->SearchIdle());
    EXPECT_TRUE(ui.Element(L"BtnMianFind")->IsVisible());
    EXPECT_FALSE(ui.Element(L"BtnDel")->IsVisible());
    EXPECT_TRUE(tree.isVisible());
    // The request for 李明's department goes out as the switch's own.
    auto asked = [&] {
        for (const imtest::Stanza& stanza : server.received())
            if (stanza.root == "iq" && stanza.attr("type") == "online_count" &&
                std::atoi(stanza.id().c_str()) >= first &&
                stanza.xml.find("<group id=\"1\"><group id=\"2\"/></group>") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(PumpUntil(asked));
}

// Enter on an organisation user opens the chat only while the organisation
// page is the main panel's page: under a tab without a page of its own the
// list stays shown, and Enter there does nothing.
TEST_F(ListsTest, EnterOnAnOrganisationUserChatsOnlyOnTheOrganisationPage)
{
    COvikIMDlg& window = SignIn();
    CDUIMain& ui = *window.FrontEnd();
    QTest::mouseClick(ElementWidget(ui, ui.Element(L"TabLeft")->GetItem(200)), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return window.CurrentPage() == 200; }));
    CUserOrgaCtrl& tree = *window.OrgTree();
    auto row = [&](const std::wstring& text) {
        for (const auto& shown : tree.Rows())
            if (shown.text == text)
                return shown;
        return CUserOrgaCtrl::RowInfo{};
    };
    auto click = [&](const std::wstring& text) {
        const QRect rect = tree.RowRect(text);
        ASSERT_FALSE(rect.isEmpty()) << platform::W2UTF8(text);
        QTest::mouseClick(&tree, Qt::LeftButton, {}, QPoint(120, rect.center().y()));
        Pump();
    };
    if (!row(L"示例公司").expanded)
        click(L"示例公司");
    click(L"研发部");
    click(L"李明");
    const std::wstring uid = row(L"李明").uid;
    ASSERT_FALSE(uid.empty());
    auto chat = [&] {
        CManagerDialog* manager = GetAppDialogManager();
        return manager ? manager->Find(DLG_CHAT, uid) : nullptr;
    };

    // A tab without a page of its own: the tree stays, Enter does nothing.
    platform::SendMessage(window.GetSafeHwnd(), mainmsg::kPage, 400, 0);
    ASSERT_EQ(window.CurrentPage(), 400);
    tree.setFocus();
    QTest::keyClick(&tree, Qt::Key_Return);
    Pump();
    EXPECT_EQ(chat(), nullptr);

    platform::SendMessage(window.GetSafeHwnd(), mainmsg::kPage, 200, 0);
    tree.setFocus();
    QTest::keyClick(&tree, Qt::Key_Return);
    EXPECT_TRUE(PumpUntil([&] { return chat() != nullptr; }));
}

// The friend groups keep one order: a group made during the session stands
// where the next sign-in puts it, so going offline and online again (the
// roster read anew from the server) shows the groups in the same order.
TEST_F(ListsTest, FriendGroupsKeepTheirOrderThroughOfflineAndOnline)
{
    COvikIMDlg& window = SignIn();
    const auto groups = [&window] {
        std::vector<std::wstring> names;
        for (const auto& row : window.FriendList()->Rows())
            if (row.group)
                names.push_back(row.text);
        return names;
    };
    const auto has = [&](const wchar_t* name) {
        const auto all = groups();
        return std::find(all.begin(), all.end(), name) != all.end();
    };
    // The default group is made on the server at the first sign-in.
    ASSERT_TRUE(PumpUntil([&] { return has(L"联系人"); })) << ::testing::PrintToString(groups());
    const auto stored = [&] { return server.count(imtest::Expect::Root("iq").Method("group")); };
    const size_t before = stored();
    window.FriendList()->CreateGroup(L"新组甲");
    ASSERT_TRUE(PumpUntil([&] { return stored() == before + 1 && groups().size() == 4; }));
    // The reply has come when nothing awaits one any more.
    ASSERT_TRUE(PumpUntil([&] { return window.FriendList()->groupOps().Pending().empty(); }));
    const std::vector<std::wstring> shown = groups();
    ASSERT_EQ(shown.size(), 4u) << ::testing::PrintToString(shown);

    window.FrontEnd()->OnMainMenuCommand(41); // 我的状态 → 离线
    ASSERT_TRUE(PumpUntil([] { return mainwnd::CurrentState() == mainwnd::kStateOffline; }));
    clearRecords();
    window.FrontEnd()->OnMainMenuCommand(43); // 我的状态 → 联机
    ASSERT_TRUE(waitEvent("2011/0"));
    ASSERT_TRUE(PumpUntil([&] { return groups().size() == 4; })) << ::testing::PrintToString(groups());
    EXPECT_EQ(groups(), shown);
}

// Messages wait from bob; the tip opened over the tray icon is the notice
// list, and while it shows it follows the unread index: carol's message adds
// her row, bob's second message moves him behind her with his new count; the
// cross drops carol unopened,
// a click on bob's row opens him.
TEST_F(ListsTest, TheNewMessageTipIsTheNoticeListAndFollowsArrivals)
{
    COvikIMDlg& window = SignIn();
    CVARNTipApp* tray = window.TipApp();
    ASSERT_NE(tray, nullptr);
    auto bob = Other("bob");
    auto carol = Other("carol");
    const std::wstring bobId = SampleId(L"bob"), carolId = SampleId(L"carol");
    ASSERT_TRUE(bob->send(ChatFrom("first")));
    ASSERT_TRUE(PumpUntil([&] { return Index().GetUnreadCount(bobId) == 1 && tray->IsFlicking(); }));

    // The pointer rests on the tray icon.
    window.WindowProc(WM_TRAY_NOTIFY, 0, kTrayMove);
    CMsgTipDlg& tip = *window.MsgTip();
    ASSERT_TRUE(tip.isVisible());
    // The tip's rows are the control library's notice list.
    CMsgTipListBox* list = tip.List();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    // bob's friend-list name and his count.
    EXPECT_EQ(tip.RowText(0), L"阿明 (1)");

    ASSERT_TRUE(carol->send(ChatFrom("hello")));
    ASSERT_TRUE(PumpUntil([&] { return Index().GetUnreadCount(carolId) == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return list->count() == 2; }))
        << "a new sender joins the open tip; shown: " << tip.isVisible() << ", rows " << list->count();
    EXPECT_EQ(tip.height(), 2 * 24 + 48);
    // bob's second message puts him behind carol in the index, and the tip
    // lists them in that order, his row with his new count.
    ASSERT_TRUE(bob->send(ChatFrom("second")));
    const auto listed = [&] {
        std::vector<std::wstring> senders;
        for (const MsgTipRow& row : tip.RowData())
            senders.push_back(row.sender);
        return senders;
    };
    ASSERT_TRUE(PumpUntil([&] { return listed() == std::vector<std::wstring>{carolId, bobId}; }))
        << "the rows follow the index";
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(tip.RowText(0), L"Carol (1)");
    EXPECT_EQ(tip.RowText(1), L"阿明 (2)") << "the count follows";

    // The cross of carol's row, reached by the pointer.
    const QRect cross = list->CloseRect(0);
    QTest::mouseMove(list->viewport(), cross.center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cross.center());
    ASSERT_TRUE(PumpUntil([&] { return list->count() == 1; }));
    EXPECT_EQ(Index().GetPendingSenders(), std::vector<std::wstring>{bobId});
    EXPECT_EQ(Chat(carolId) ? Chat(carolId)->isVisible() : false, false) << "dropped, not opened";

    // A click on bob's row opens his window, and the tip goes with the last row.
    const QPoint onRow = list->visualItemRect(list->item(0)).center();
    QTest::mouseMove(list->viewport(), onRow);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onRow);
    ASSERT_TRUE(PumpUntil([&] { return Chat(bobId) && Chat(bobId)->isVisible(); }));
    ASSERT_TRUE(PumpUntil([&] { return !tip.isVisible(); }));
    EXPECT_TRUE(Index().GetPendingSenders().empty());
}

// bob publishes an announcement; alice's notices page shows it under the
// organisation's name of bob and with the picture of his gender (he has no
// avatar file), not a drawn stand-in.
TEST_F(ListsTest, AnnouncementCardsNameAndPictureTheirSenders)
{
    // The gender pictures lie beside the program, as installed.
    const std::filesystem::path res = std::filesystem::path(BuiltSkinDir().toStdString()).parent_path() / "res";
    std::filesystem::create_directories(m_folder / "res");
    for (const char* file : {"135.png", "136.png"})
        std::filesystem::copy_file(res / file, m_folder / "res" / file, std::filesystem::copy_options::overwrite_existing);
    COvikIMDlg& window = SignIn();
    auto bob = Other("bob");
    const std::wstring bobId = SampleId(L"bob");
    const auto published =
        bob->request("<iq type=\"set\" method=\"proclamation\" id=\"77\"><expire-time>4102444800</expire-time>"
                     "<subject>停电通知</subject><body>今晚停电</body></iq>",
                     "77");
    ASSERT_EQ(published.attr("type"), "ok");
    CProclaimDialog* notices = window.wiring().Notices();
    ASSERT_NE(notices, nullptr);
    notices->resize(300, 400);
    notices->show();
    QTest::mouseClick(notices->RefreshLink(), Qt::LeftButton);
    CHyperListBox& list = *notices->List();
    ASSERT_TRUE(PumpUntil([&] { return list.count() == 1; }));
    ASSERT_EQ(list.Record(0)->sender, bobId);

    // The organisation's real name, read as the card is drawn.
    const QString name = list.nameFor(bobId);
    EXPECT_EQ(name, QStringLiteral("李明"));
    EXPECT_EQ(name.toStdWString(), User().user().GetDisplayName(bobId, 1));
    EXPECT_TRUE(list.item(0)->data(Qt::AccessibleTextRole).toString().contains(QStringLiteral("发送者：李明")));
    EXPECT_EQ(list.nameFor(L"nobody@example.org"), QStringLiteral("nobody@example.org"))
        << "a sender the directory does not know shows as the uid";

    // The picture of the friend list's gender for bob.
    const bool female = User().user().GetFriendGender(bobId) == L"F";
    // The list lays its items out on a zero timer after they are added; the
    // card's place is asked first, which lays them out, so the picture read
    // is the one a user sees.
    const QRect card = list.visualItemRect(list.item(0));
    QImage shown = list.viewport()->grab().toImage();
    const QColor drawn = Mean(shown.copy(QRect(card.left() + 4, card.top() + 4, 35, 35)));
    const QColor male = Mean(QImage(ProgramResourcePath(135, "png")).scaled(35, 35).convertToFormat(QImage::Format_RGB32));
    const QColor woman = Mean(QImage(ProgramResourcePath(136, "png")).scaled(35, 35).convertToFormat(QImage::Format_RGB32));
    ASSERT_GT(Distance(male, woman), 20) << "the two pictures differ";
    const QColor expected = female ? woman : male;
    const QColor other = female ? male : woman;
    EXPECT_LT(Distance(drawn, expected), Distance(drawn, other));
    EXPECT_LT(Distance(drawn, expected), 30);
}

// The login edits' hints show, when the pointer rests on an edit, in the
// main window's hint window with the hint's two lines.
TEST_F(ListsTest, LoginHintsShowInTheHintWindow)
{
    COvikIMDlg& window = AssembleClient();
    window.Window().show();
    window.Window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.Window()));
    CHintTooltip* tooltip = window.Tooltip();
    ASSERT_NE(tooltip, nullptr);
    QLineEdit* account = window.AccountEdit();
    const QPoint inside = account->rect().center();
    QCursor::setPos(account->mapToGlobal(inside));
    QTest::mouseMove(account, inside);
    ASSERT_TRUE(PumpUntil([&] { return tooltip->HintWindow() && tooltip->HintWindow()->isVisible(); }))
        << "the pointer rested on the account edit";
    EXPECT_EQ(tooltip->ShownFor(), account);
    EXPECT_EQ(tooltip->HintWindow()->accessibleName(), QStringLiteral("输入您的邮箱账号\n它将作为您的唯一ID使用"));
    EXPECT_TRUE(account->toolTip().isEmpty()) << "no second, plain tooltip";
    EXPECT_EQ(tooltip->HintOf(window.PasswordEdit()), QStringLiteral("输入您的密码\n该密码与您的邮箱密码是相同的"));
    SaveScreenshot(*tooltip->HintWindow(), "login_hint");
    QTest::mouseClick(account, Qt::LeftButton, {}, inside);
    EXPECT_FALSE(tooltip->HintWindow()->isVisible()) << "a click puts the hint away";
}
