// The system-message viewer through its pool and its skin: messages arriving
// as the message layer delivers them, paging with real clicks, the lock, the
// pop-up rule, the focus, the record text and a skin without a page button.
#include "sysmsg_fixture.h"

#include "sysmsg/dlg_sys_message.h"
#include "sysmsg/sysmsg_ui.h"

#include "message/records.h"
#include "msgflow/message.h"
#include "msgflow/msg_cache.h"
#include "platform/text.h"
#include "richedit/vis_rich_edit.h"

#include <QApplication>
#include <QLineEdit>
#include <QRect>
#include <QTest>
#include <QTextCursor>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// Builds the five-string record a delivery carries. The digit in n runs through each field, so
// Message(L"2", L"no") gives sender admin2, time 18:02, subject 2 and body 2, and a page can be
// told by its text. A single digit keeps the time well formed.
std::unique_ptr<FiveStringRecord> Message(const std::wstring& n, const std::wstring& popup)
{
    auto record = std::make_unique<FiveStringRecord>();
    record->s1 = L"admin" + n;
    record->s2 = L"subject " + n;
    record->s3 = L"2026-12-12 18:0" + n;
    record->s4 = L"body " + n;
    record->s5 = popup;
    return record;
}

// The view's text with its paragraph breaks written as the record writes them.
std::wstring ViewText(CDlgSysMessage& viewer)
{
    // Both break forms are first brought to one "\n" and then widened to "\r\n". A break therefore
    // counts two characters here but one position in the document, so an offset found in this text
    // is a document position only while no break stands before it.
    return viewer.ContentView()->toPlainText().replace(QChar(0x2029), "\n").replace("\n", "\r\n").toStdWString();
}

class SysMessageTest : public WindowTest {
protected:
    void SetUp() override
    {
        // A failed ASSERT in the base SetUp returns from that function only, so Register still
        // runs; gtest then skips the test body.
        WindowTest::SetUp();
        CDlgSysMessage::Register(manager);
    }
    // Looks the window up afresh on each call and gives null while the pool holds none, which is
    // the state before a test's first delivery.
    CDlgSysMessage* Viewer()
    {
        return dynamic_cast<CDlgSysMessage*>(manager.Find(DLG_SYSMESSAGE, kSysMessageKey));
    }
    // Delivers as the message layer does and runs the posted message.
    CDlgSysMessage* Deliver(const std::wstring& n, const std::wstring& popup = L"no")
    {
        EXPECT_EQ(DeliverSysMessage(Message(n, popup)), 0);
        CDlgSysMessage* viewer = Viewer();
        // The count is taken after the delivery call but before the posted message has run, as the
        // call itself may already have made the window. With one record stored, before is 1 and
        // the pump waits for 2. The pump's result is not checked here; callers see a lost message
        // in the pointer or the count.
        const int before = viewer ? viewer->Store().Count() : 0;
        PumpUntil([&] { return Viewer() && Viewer()->Store().Count() > before; });
        return Viewer();
    }
    bool Enabled(CDlgSysMessage& viewer, const wchar_t* name)
    {
        // The explicit failure matters for callers that expect false: a button that is not found
        // also returns false and would otherwise pass as a disabled one.
        QWidget* widget = ElementWidget(*viewer.FrontEnd(), name);
        EXPECT_NE(widget, nullptr);
        return widget && widget->isEnabled();
    }
};

TEST_F(SysMessageTest, QuietMessagesWaitUntilOpenedThenPageWithClicks)
{
    Deliver(L"1");
    Deliver(L"2");
    CDlgSysMessage* viewer = Deliver(L"3");
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->Store().Count(), 3);
    EXPECT_FALSE(viewer->isVisible());
    // Three deliveries under one key share one window; the records pile up in its store.
    EXPECT_EQ(manager.GetCount(DLG_SYSMESSAGE), 1);
    // The waiting messages are one pending entry of the unread list.
    IMMsgCacheMgr cache;
    context.cache = &cache;
    // The deliveries ran while context.cache was null, so the unread entry is put in by hand
    // before the viewer is shown.
    cache.Store(kSysMessageKey);
    ASSERT_EQ(cache.GetPendingSenders().size(), 1u);

    viewer->ShowCurrentMessage();
    EXPECT_TRUE(cache.GetPendingSenders().empty());
    // Once the entry has been taken out, the count expected for the key is -1, not 0.
    EXPECT_EQ(cache.GetUnreadCount(kSysMessageKey), -1);
    EXPECT_TRUE(viewer->isVisible());
    // Opening starts at the oldest waiting record, not the newest, so Previous is off and Next is
    // on.
    EXPECT_EQ(viewer->Store().CurrentIndex(), 0);
    EXPECT_EQ(ViewText(*viewer), L"发送人：admin1\r\n时间：2026-12-12 18:01\r\n标题：subject 1\r\n内容：body 1");
    EXPECT_FALSE(Enabled(*viewer, L"BtnPrev"));
    EXPECT_TRUE(Enabled(*viewer, L"BtnNext"));

    Click(*viewer->FrontEnd(), L"BtnNext");
    // Waits for the index instead of reading it straight after the click, so the test does not
    // depend on when the page request is handled. It is an ASSERT because the text and button
    // checks below describe this page only.
    ASSERT_TRUE(PumpUntil([&] { return viewer->Store().CurrentIndex() == 1; }));
    EXPECT_NE(ViewText(*viewer).find(L"subject 2"), std::wstring::npos);
    EXPECT_TRUE(Enabled(*viewer, L"BtnPrev"));
    EXPECT_TRUE(Enabled(*viewer, L"BtnNext"));
    SaveScreenshot(*viewer, "viewer_middle_page");

    Click(*viewer->FrontEnd(), L"BtnNext");
    ASSERT_TRUE(PumpUntil([&] { return viewer->Store().CurrentIndex() == 2; }));
    // Index 2 is the last of three records, so there is nothing to page on to.
    EXPECT_FALSE(Enabled(*viewer, L"BtnNext"));
    Click(*viewer->FrontEnd(), L"BtnPrev");
    ASSERT_TRUE(PumpUntil([&] { return viewer->Store().CurrentIndex() == 1; }));
    EXPECT_NE(ViewText(*viewer).find(L"subject 2"), std::wstring::npos);

    // Close: the window goes back to its pool, which keeps none idle.
    Click(*viewer->FrontEnd(), L"PopBtnClose");
    // A count of 0 means the manager no longer holds the window, so viewer is not used after this.
    ASSERT_TRUE(PumpUntil([&] { return manager.GetCount(DLG_SYSMESSAGE) == 0; }));
    // The cache is a local of this test, while TearDown still destroys windows and pumps events
    // with the context installed; the pointer is cleared before the cache goes.
    context.cache = nullptr;
}

TEST_F(SysMessageTest, PopUpMessageBecomesCurrentAndShown)
{
    Deliver(L"1");
    Deliver(L"2");
    CDlgSysMessage* viewer = Deliver(L"3");
    viewer->ShowCurrentMessage();
    // Fixes the starting page, so that index 3 below can only come from the fourth message.
    ASSERT_EQ(viewer->Store().CurrentIndex(), 0);

    Deliver(L"4", L"yes");
    // The viewer jumps from index 0 over the unread second and third records to the new one. They
    // stay reachable backwards, which is why Previous is on and Next is off.
    EXPECT_EQ(viewer->Store().CurrentIndex(), 3);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_NE(ViewText(*viewer).find(L"subject 4"), std::wstring::npos);
    EXPECT_FALSE(Enabled(*viewer, L"BtnNext"));
    EXPECT_TRUE(Enabled(*viewer, L"BtnPrev"));
}

TEST_F(SysMessageTest, PopUpRuleAndLock)
{
    struct Case {
        const char* what;
        const wchar_t* popup;
        bool locked;
        bool shown;
    };
    const Case cases[] = {
        {"yes pops up", L"yes", false, true},
        {"capitals do not", L"YES", false, false},
        {"empty does not", L"", false, false},
        {"locked: stored, hidden", L"yes", true, false},
    };
    // Each case needs an empty pool: the delivery makes a new viewer, and the window is handed
    // back at the end of the round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        context.locked = c.locked;
        CDlgSysMessage* viewer = Deliver(L"1", c.popup);
        ASSERT_NE(viewer, nullptr);
        // Holds for the locked case too, where the record is kept though nothing is shown. A count
        // of 1 also shows that no record of the previous case was carried over.
        EXPECT_EQ(viewer->Store().Count(), 1);
        EXPECT_EQ(viewer->isVisible(), c.shown);
        viewer->ReturnToPool();
        ASSERT_EQ(manager.GetCount(DLG_SYSMESSAGE), 0);
    }
}

TEST_F(SysMessageTest, ShowingKeepsTheFocusWhereItWas)
{
    QWidget other;
    auto* edit = new QLineEdit(&other);
    other.show();
    other.activateWindow();
    edit->setFocus();
    // The edit must really own the focus first; without this the final checks would say nothing
    // about the viewer.
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == edit; }));

    CDlgSysMessage* viewer = Deliver(L"1", L"yes");
    ASSERT_TRUE(viewer->isVisible());
    // Lets activation or focus events queued by the showing run, so that a late change of focus is
    // caught as well.
    PumpEvents();
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(QApplication::activeWindow(), &other);
}

// Every address the viewer shows as a link opens on a click, a "www." one
// as a web address; what no click could open (a bare mail address, other
// schemes, an address that is not well-formed) is plain text. A link is
// marked where the address stands: the record's text is unchanged.
TEST_F(SysMessageTest, AddressesShownAsLinksOpenOnAClick)
{
    // The first run is the text before the address. The bare mail address starts no run of its own
    // and stays inside the third.
    const std::vector<TextRun> runs = SplitAddresses(L"见 http://intra.example/notice 或 mail ops@example.com。");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].text, L"http://intra.example/notice");
    EXPECT_TRUE(runs[1].address);
    EXPECT_EQ(runs[2].text, L" 或 mail ops@example.com。");
    EXPECT_FALSE(runs[2].address);

    const struct {
        const wchar_t* address;
        const char* opens; // empty: shown as plain text
    } cases[] = {
        {L"http://intra.example/notice", "http://intra.example/notice"},
        {L"HTTPS://intra.example/a?b=1", "HTTPS://intra.example/a?b=1"},
        {L"www.example.com/news", "http://www.example.com/news"},
        {L"WWW.example.com", "http://WWW.example.com"},
        {L"ftp://files.example/pub/a.zip", "ftp://files.example/pub/a.zip"},
        {L"mailto:ops@example.com", "mailto:ops@example.com"},
        {L"ops@example.com", ""},
        {L"file:///etc/passwd", ""},
        {L"telnet://host.example", ""},
        {L"http://", ""},
        {L"http://bad%zzhost/", ""},
    };
    CDlgSysMessage* viewer = Deliver(L"1", L"yes");
    CVisRichEditCtrl* view = viewer->ContentView();
    std::vector<std::string> opened;
    // Records the addresses instead of opening them. The lambda holds opened by reference, so
    // clicks on links must stay within this test's body.
    view->SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::W2UTF8(c.address));
        SysMsgPageRecord record;
        record.body = std::wstring(L"see ") + c.address + L" now";
        // Puts the record straight into the view without a delivery, so one viewer serves all
        // cases.
        viewer->ShowRecord(record);
        const std::wstring text = ViewText(*viewer);
        EXPECT_EQ(text, FormatSysMessageRecord(record)) << "a link adds nothing to the text";
        // A missing address gives npos, which becomes -1 here and is stopped by the next line.
        const auto at = static_cast<int>(text.find(c.address));
        ASSERT_GE(at, 0);
        EXPECT_EQ(view->IsLinkAt(at + 1), *c.opens != '\0');
        EXPECT_FALSE(view->IsLinkAt(1));
        // For a 15-character address found at 4, the link is probed at position 5 and the text
        // behind it at 20. Position 19 is the boundary where the address ends, so the probe goes
        // one further, past the space.
        EXPECT_FALSE(view->IsLinkAt(at + static_cast<int>(std::wcslen(c.address)) + 1)) << "the text after it";

        // A left click in the middle of the address's second character.
        QTextCursor cursor(view->document());
        cursor.setPosition(at + 2);
        view->setTextCursor(cursor);
        // Scrolling comes before the rectangles are read, because cursorRect answers in viewport
        // coordinates and a later scroll would shift them.
        view->ensureCursorVisible();
        const QRect after = view->cursorRect(cursor);
        cursor.setPosition(at + 1);
        const QRect before = view->cursorRect(cursor);
        opened.clear();
        // The two caret rectangles stand on either side of the second character; halfway between
        // them is clear of both edges.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          QPoint((before.left() + after.left()) / 2, before.center().y()));
        EXPECT_EQ(opened, *c.opens ? std::vector<std::string>{c.opens} : std::vector<std::string>{});
    }
}

TEST_F(SysMessageTest, MainWindowEntryShowAndHideNoticesAndWindowButtons)
{
    // Opened from the main window before any message: an empty viewer.
    CDlgSysMessage* viewer = ShowSysMessageViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    // A second request gives back the open window instead of making another.
    EXPECT_EQ(ShowSysMessageViewer(), viewer);
    Deliver(L"1");
    EXPECT_EQ(viewer->Store().Count(), 1);

    // The broadcast show notice: hidden (show state 2), shown again, and
    // ignored while the window is held back.
    manager.NotifyAll(NOTIFY_SHOW_WINDOW, 0);
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_EQ(viewer->GetShowState(), 2);
    manager.NotifyAll(NOTIFY_SHOW_WINDOW, 5);
    EXPECT_TRUE(viewer->isVisible());
    // The qualified call runs the base class's own SetShowState, whatever the viewer may override.
    // State -1 is the held-back one, and the hide notice that worked above now leaves the window
    // visible.
    viewer->COvikIMDialogBase::SetShowState(-1);
    manager.NotifyAll(NOTIFY_SHOW_WINDOW, 0);
    EXPECT_TRUE(viewer->isVisible());

    Click(*viewer->FrontEnd(), L"CbkMax");
    // The second click waits for the maximised state, since Click reads the button's rectangle at
    // the time of the call and resizing may have moved it.
    ASSERT_TRUE(PumpUntil([&] { return viewer->isMaximized(); }));
    Click(*viewer->FrontEnd(), L"CbkMax");
    ASSERT_TRUE(PumpUntil([&] { return !viewer->isMaximized(); }));
    Click(*viewer->FrontEnd(), L"BtnMin");
    ASSERT_TRUE(PumpUntil([&] { return viewer->isMinimized(); }));
}

// A skin whose viewer form has no previous-page button.
class SysMessageNoPrevTest : public SysMessageTest {
protected:
    void SetUp() override
    {
        // The form keeps the close button, the content host and the Next button under their usual
        // names, so the absent BtnPrev is the only one of the names clicked or queried in paging
        // that is gone.
        UseForms(R"(<?xml version="1.0" encoding="utf-8"?>
<skin>
  <form name="DUISysMessage" width="300" height="200" bgcolor="#ffffff">
    <layout name="UIFSysMessage" rect="0,0,0,0">
      <button name="PopBtnClose" rect="-24,4,-4,24" text="x"/>
      <host name="HwndContent" rect="4,30,-4,-40"/>
      <button name="BtnNext" rect="-80,-34,-6,-10" text="next"/>
    </layout>
  </form>
</skin>)");
        SysMessageTest::SetUp();
    }
};

TEST_F(SysMessageNoPrevTest, PagingWorksWithoutTheButton)
{
    Deliver(L"1");
    CDlgSysMessage* viewer = Deliver(L"2");
    viewer->ShowCurrentMessage();
    EXPECT_EQ(FindUIControl(L"BtnPrev", viewer->FrontEnd()), nullptr);
    Click(*viewer->FrontEnd(), L"BtnNext");
    ASSERT_TRUE(PumpUntil([&] { return viewer->Store().CurrentIndex() == 1; }));
    EXPECT_FALSE(Enabled(*viewer, L"BtnNext"));
    // A previous-page request still pages.
    platform::SendMessage(viewer->Handle(), WM_SYSMSG_PREV, 0, 0);
    // Read at once without pumping: the request is sent, not posted, so it has been handled when
    // the call returns.
    EXPECT_EQ(viewer->Store().CurrentIndex(), 0);
}

} // namespace

namespace {

// A skin without the viewer's form.
class SysMessageNoFormTest : public WindowTest {
protected:
    void SetUp() override
    {
        // The layout name is the viewer's but the form name is not, so the form lookup is what
        // fails.
        UseForms(R"(<?xml version="1.0" encoding="utf-8"?>
<skin><form name="DUIOther" width="100" height="100"><layout name="UIFSysMessage" rect="0,0,0,0"/></form></skin>)");
        WindowTest::SetUp();
        // The type is still registered, so the failure tested here comes from the skin and not
        // from an unknown window type.
        CDlgSysMessage::Register(manager);
    }
};

TEST_F(SysMessageNoFormTest, NoViewerIsHandedOutAndTheMessageIsFreed)
{
    // Delivery reports 1 where a viewer would have given 0, and the count of 0 shows that no
    // half-made window stays in the pool. The record goes in as a unique_ptr, so the caller has
    // nothing left to free.
    EXPECT_EQ(DeliverSysMessage(Message(L"1", L"yes")), 1);
    EXPECT_EQ(manager.GetCount(DLG_SYSMESSAGE), 0);
    EXPECT_EQ(ShowSysMessageViewer(), nullptr);
}

} // namespace
