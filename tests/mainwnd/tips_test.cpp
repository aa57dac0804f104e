// The new-message tip over a real unread index, and the notice tip.
#include "mainwnd_fixture.h"

#include "mainwnd/msg_tip_dlg.h"

#include "common/xml_document.h"
#include "message/records.h"
#include "msgflow/message.h"
#include "msgflow/msg_cache.h"

#include <algorithm>

#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <thread>

using namespace mwtest;

namespace {

// Records the pending list each time the index changes.
class ChangeRecorder : public sigslot::has_slots {
public:
    explicit ChangeRecorder(IMMsgCacheMgr& cache) : m_cache(cache) { cache.changed.connect(this, &ChangeRecorder::OnChanged); }
    void OnChanged() { snapshots.push_back(m_cache.GetPendingSenders()); }
    std::vector<std::vector<std::wstring>> snapshots;

private:
    IMMsgCacheMgr& m_cache;
};

class MsgTipTest : public SkinFolderTest {
protected:
    void SetUp() override
    {
        SkinFolderTest::SetUp();
        tip = std::make_unique<CMsgTipDlg>();
        tip->services().cache = [this] { return &cache; };
        tip->services().workArea = [this] { return work; };
        tip->services().screenHeight = [] { return 768; };
        tip->SetAnchor(500, 740);
    }
    void TearDown() override
    {
        tip.reset();
        SkinFolderTest::TearDown();
    }
    void Wait(const std::vector<std::wstring>& senders)
    {
        for (const std::wstring& sender : senders)
            cache.Store(sender);
    }
    // A click on a link, inside the tip.
    void ClickAt(const QRect& link) { QTest::mouseClick(tip.get(), Qt::LeftButton, {}, link.center()); }

    IMMsgCacheMgr cache;
    TipRect work{0, 0, 1024, 728};   // the taskbar at the bottom
    std::unique_ptr<CMsgTipDlg> tip;
};

TEST_F(MsgTipTest, NobodyWaitingLeavesTheTipAlone)
{
    EXPECT_EQ(tip->Prepare(), 0);
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(MsgTipTest, SevenSendersShowFiveRowsAndAfterARemovalSixAreListed)
{
    Wait({L"a", L"b", L"c", L"d", L"e", L"f", L"g"});
    ASSERT_EQ(tip->Prepare(), 1);
    EXPECT_EQ(tip->Rows(), 5);
    EXPECT_EQ(tip->RowData().size(), 5u);
    EXPECT_EQ(tip->height(), 5 * 24 + 48);
    EXPECT_EQ(tip->List()->geometry(), QRect(1, 24, CMsgTipDlg::kWidth - 3, 120));

    tip->RemoveRow(0);
    ASSERT_EQ(tip->RowData().size(), 6u) << "every waiting sender is listed";
    EXPECT_EQ(tip->RowData()[0].sender, L"b");
    EXPECT_EQ(tip->RowData()[5].sender, L"g");
    EXPECT_EQ(tip->Rows(), 5);
    EXPECT_EQ(tip->height(), 168) << "five rows show";
    EXPECT_EQ(tip->List()->height(), 120);
    EXPECT_EQ(cache.GetUnreadCount(L"a"), -1) << "the removed sender left the index";
}

TEST_F(MsgTipTest, TheLastRemovedRowHidesTheTip)
{
    Wait({L"a"});
    ASSERT_EQ(tip->Prepare(), 1);
    tip->show();
    platform::SendMessage(tip->GetSafeHwnd(), WM_TIP_REMOVE_ROW, 0, 0);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_TRUE(cache.GetPendingSenders().empty());
}

TEST_F(MsgTipTest, TheTipSitsAgainstTheTaskbarEdgeOfTheWorkArea)
{
    Wait({L"a", L"b"});
    struct Case {
        const char* what;
        TipRect work;
        int x, y;
        QRect expected;
    } cases[] = {
        // Taskbar at the bottom, the pointer 10 pixels from the right edge:
        // the tip's right edge is the work area's.
        {"bottom, near the right edge", {0, 0, 1024, 728}, 1014, 740, QRect(1024 - 198, 728 - 96, 198, 96)},
        {"bottom, centred on the pointer", {0, 0, 1024, 728}, 500, 740, QRect(500 - 99, 728 - 96, 198, 96)},
        {"top", {0, 40, 1024, 768}, 500, 20, QRect(401, 40, 198, 96)},
        {"left", {60, 0, 1024, 768}, 30, 300, QRect(60, 300 - 48, 198, 96)},
        {"right", {0, 0, 964, 768}, 990, 760, QRect(964 - 198, 768 - 96, 198, 96)},
    };
    for (const Case& c : cases) {
        work = c.work;
        tip->SetAnchor(c.x, c.y);
        ASSERT_EQ(tip->Prepare(), 1);
        EXPECT_EQ(tip->geometry(), c.expected) << c.what;
    }
}

TEST_F(MsgTipTest, ShowAllOpensEverySenderInArrivalOrderAndEmptiesTheTip)
{
    Wait({L"carol", L"alice", L"bob"});
    ASSERT_EQ(tip->Prepare(), 1);
    tip->show();
    Pump();
    ChangeRecorder changes(cache);
    ClickAt(tip->ShowAllLinkRect());
    EXPECT_FALSE(tip->isVisible());
    EXPECT_TRUE(tip->RowData().empty());
    EXPECT_TRUE(cache.GetPendingSenders().empty());
    // Each opening takes its sender off the front of the list.
    ASSERT_GE(changes.snapshots.size(), 3u);
    EXPECT_EQ(changes.snapshots[0], (std::vector<std::wstring>{L"alice", L"bob"}));
    EXPECT_EQ(changes.snapshots[1], (std::vector<std::wstring>{L"bob"}));
    EXPECT_EQ(cache.GetUnreadCount(L"carol"), -1) << "opened: its count is gone";
}

TEST_F(MsgTipTest, IgnoreEmptiesTheTipWithoutOpeningAnything)
{
    Wait({L"alice", L"bob"});
    ASSERT_EQ(tip->Prepare(), 1);
    tip->show();
    Pump();
    ClickAt(tip->IgnoreLinkRect());
    EXPECT_FALSE(tip->isVisible());
    EXPECT_TRUE(cache.GetPendingSenders().empty());
    EXPECT_EQ(cache.GetUnreadCount(L"alice"), 1) << "nothing was opened";
    EXPECT_EQ(cache.GetUnreadCount(L"bob"), 1);
}

// Each row says how many of its sender's messages wait.
TEST_F(MsgTipTest, RowsShowTheWaitingCount)
{
    Wait({L"alice", L"bob", L"alice", L"alice", L"sysmessage"});
    ASSERT_EQ(tip->Prepare(), 1);
    ASSERT_EQ(tip->RowData().size(), 3u);
    std::vector<std::wstring> texts;
    for (int row = 0; row < 3; ++row)
        texts.push_back(tip->RowText(row));
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"alice (3)", L"bob (1)", L"系统消息 (1)"}));
    EXPECT_EQ(tip->RowText(3), L"") << "past the rows";
}

TEST_F(MsgTipTest, ClickingARowOpensItsSenderAndTheMarkOnlyDropsIt)
{
    Wait({L"alice", L"bob", L"carol"});
    ASSERT_EQ(tip->Prepare(), 1);
    tip->show();
    Pump();
    CMsgTipListBox* list = tip->List();
    // The close cross of row 1 (bob), reached by the pointer.
    QTest::mouseMove(list->viewport(), list->CloseRect(1).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->CloseRect(1).center());
    EXPECT_EQ(cache.GetPendingSenders(), (std::vector<std::wstring>{L"alice", L"carol"}));
    // A plain click on row 0 (alice).
    QTest::mouseMove(list->viewport(), QPoint(30, 12));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(30, 12));
    ASSERT_TRUE(PumpUntil([&] { return cache.GetPendingSenders() == std::vector<std::wstring>{L"carol"}; }));
    ASSERT_EQ(tip->RowData().size(), 1u);
    EXPECT_EQ(tip->RowData()[0].sender, L"carol");
    EXPECT_TRUE(tip->isVisible());
}

// An open tip follows the index: a new message from a listed sender keeps
// the rows (and the row under the pointer) and shows the new count, a new
// sender adds a row and grows the window, and the tip goes with the last
// sender. A hidden tip is left as it is.
TEST_F(MsgTipTest, AnOpenTipFollowsTheIndex)
{
    Wait({L"alice"});
    ASSERT_EQ(tip->Prepare(), 1);
    tip->Refresh();
    EXPECT_FALSE(tip->isVisible()) << "a hidden tip stays hidden";
    tip->show();
    Pump();
    CMsgTipListBox* list = tip->List();
    QListWidgetItem* aliceRow = list->item(0);

    Wait({L"alice"});
    tip->Refresh();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0), aliceRow) << "the row stays";
    EXPECT_EQ(tip->RowText(0), L"alice (2)");
    EXPECT_EQ(aliceRow->data(Qt::AccessibleTextRole).toString(), QStringLiteral("alice (2)"));

    Wait({L"bob"});
    tip->Refresh();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(tip->RowText(1), L"bob (1)");
    EXPECT_EQ(tip->height(), 2 * 24 + 48);
    EXPECT_EQ(tip->List()->geometry(), QRect(1, 24, CMsgTipDlg::kWidth - 3, 48));

    cache.IgnoreAll();
    tip->Refresh();
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(list->count(), 0);
}

TEST_F(MsgTipTest, LeavingOntoItsOwnListKeepsTheTipAndLeavingElsewhereHidesIt)
{
    Wait({L"alice", L"bob"});
    ASSERT_EQ(tip->Prepare(), 1);
    tip->show();
    Pump();
    QTest::mouseMove(tip.get(), QPoint(20, 6));
    EXPECT_TRUE(tip->Tracking());

    QCursor::setPos(tip->List()->mapToGlobal(QPoint(20, 10)));
    QEvent onList(QEvent::Leave);
    QApplication::sendEvent(tip.get(), &onList);
    EXPECT_TRUE(tip->isVisible());

    QCursor::setPos(tip->mapToGlobal(QPoint(-200, -200)));
    QEvent away(QEvent::Leave);
    QApplication::sendEvent(tip.get(), &away);
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(MsgTipTest, LeavingTheListHidesTheTipOnlyWhenThePointerIsNotInIt)
{
    Wait({L"alice"});
    ASSERT_EQ(tip->Prepare(), 1);
    tip->show();
    QTest::mouseMove(tip.get(), QPoint(20, 6));   // tracking: the pointer is in the tip
    platform::PostMessage(tip->GetSafeHwnd(), WM_TIP_LIST_LEFT, 0, 0);
    Pump();
    EXPECT_TRUE(tip->isVisible());
    // Out of the tip onto its list: no longer tracking, so leaving the list hides it.
    QCursor::setPos(tip->List()->mapToGlobal(QPoint(20, 10)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tip.get(), &leave);
    EXPECT_TRUE(tip->isVisible());
    platform::PostMessage(tip->GetSafeHwnd(), WM_TIP_LIST_LEFT, 0, 0);
    Pump();
    EXPECT_FALSE(tip->isVisible());
}

// A window standing for the main window: takes system messages the viewer
// did not (2090) and frees them.
class MainWindowStandIn : public platform::CWindowBase {
public:
    MainWindowStandIn() { CreateWindowHandle(); }
    ~MainWindowStandIn() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t lParam) override
    {
        if (message == 2090) {
            std::unique_ptr<FiveStringRecord> record(reinterpret_cast<FiveStringRecord*>(lParam));
            if (record)
                bodies.push_back(record->s1 + L"|" + record->s2 + L"|" + record->s3 + L"|" + record->s4 + L"|" + record->s5);
        }
        return 0;
    }
    std::vector<std::wstring> bodies;
};

TEST_F(MsgTipTest, AStoredSystemMessageHandedBackIsOpenedAndDispatched)
{
    MainWindowStandIn main;
    CMessage dispatcher(main.GetSafeHwnd());
    tip->services().dispatcher = [&] { return &dispatcher; };
    Wait({kSysMessageSender, L"alice"});

    auto stanza = std::make_unique<CXmlDocument>(std::wstring(
        L"<message from=\"admin\" type=\"sys\"><subject>检修</subject><body>今晚停机</body>"
        L"<time>2026-01-02 03:04</time></message>"));
    ASSERT_EQ(stanza->Load(), 0);
    // The index emits its node on the parse thread; the tip parses it there
    // and the caller's document may go at once.
    std::thread parse([&] { tip->OnNode(stanza.get()); });
    parse.join();
    stanza.reset();
    ASSERT_TRUE(PumpUntil([&] { return !main.bodies.empty(); }));
    ASSERT_EQ(main.bodies.size(), 1u);
    EXPECT_NE(main.bodies[0].find(L"今晚停机"), std::wstring::npos);
    EXPECT_EQ(cache.GetPendingSenders(), std::vector<std::wstring>{L"alice"}) << "the system messages were opened";
}

TEST_F(MsgTipTest, ANodeForAGoneTipIsFreed)
{
    CXmlDocument stanza(std::wstring(L"<message type=\"chat\" from=\"bob\"><body>x</body></message>"));
    ASSERT_EQ(stanza.Load(), 0);
    tip->OnNode(&stanza);
    tip.reset();   // nothing of the stanza stays with the window (the sanitizer checks it)
    Pump();
}

TEST_F(MsgTipTest, Screenshot)
{
    Wait({L"alice", kSysMessageSender, L"bob"});
    tip->services().senderName = [](const std::wstring& uid) { return uid == L"alice" ? L"王小丽" : L"李明"; };
    ASSERT_EQ(tip->Prepare(), 1);
    tip->show();
    Pump();
    // The pointer on the cross of the middle row: that row is the hot one
    // and its cross lights up.
    CMsgTipListBox* list = tip->List();
    const QRect cross = list->CloseRect(1);
    QTest::mouseMove(list->viewport(), cross.center());
    SaveScreenshot(*tip, "msg_tip");

    // What the rows look like, read back from the painted list.
    const QImage shot = list->viewport()->grab().toImage();
    const auto colourAt = [&](QPoint at) { return shot.pixelColor(at).rgb(); };
    const QRect hotRow = list->visualItemRect(list->item(1));
    const QRect plainRow = list->visualItemRect(list->item(0));
    EXPECT_EQ(colourAt(QPoint(hotRow.left() + 4, hotRow.top() + 1)), QColor(0xD2, 0xEA, 0xF6).rgb()) << "the hot row";
    EXPECT_EQ(colourAt(QPoint(plainRow.left() + 4, plainRow.top() + 1)), QColor(Qt::white).rgb()) << "a plain row";
    // The crosses: the hot one red, the others black.
    const auto anyPixel = [&](const QRect& box, auto&& test) {
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (test(shot.pixelColor(x, y)))
                    return true;
        return false;
    };
    EXPECT_TRUE(anyPixel(cross, [](const QColor& c) { return c.red() >= 200 && c.green() < 60 && c.blue() < 60; }))
        << "the hot cross is red";
    EXPECT_TRUE(anyPixel(list->CloseRect(0), [](const QColor& c) { return c.lightness() < 40; }))
        << "another row's cross is black";
    EXPECT_FALSE(anyPixel(list->CloseRect(0), [](const QColor& c) { return c.red() >= 200 && c.green() < 60; }));
}

TEST_F(SkinFolderTest, NoticeTipShowsItsTextAndCloses)
{
    CNotifyTipDlg notice(L"张晓燕 同意了您的好友请求");
    EXPECT_EQ(notice.windowTitle(), QStringLiteral("通知"));
    auto* label = notice.findChild<QLabel*>(QStringLiteral("notice"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("张晓燕 同意了您的好友请求"));
    EXPECT_FALSE(notice.windowIcon().isNull());
    notice.show();
    SaveScreenshot(notice, "notice_tip");
    QTest::mouseClick(notice.findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
    EXPECT_FALSE(notice.isVisible());
}

} // namespace
