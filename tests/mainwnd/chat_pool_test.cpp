// Many senders of unread chat messages: the client keeps at most the chat
// pool's limit of windows, and a sender whose hidden window made room still
// shows its messages when the user opens it from the pending list. A window
// taken back from another sender, or made again, opens with the whole
// layout of a new one.
#include "signed_in_fixture.h"

#include "../controls/framing_desktop.h"
#include "testsupport/qt_app.h"

#include "chat/chat_logic.h"
#include "chat/chat_ui.h"
#include "chat/held_messages.h"
#include "controls/window_position_sync.h"
#include "conversation/conversation_window.h"
#include "mainwnd/msg_tip_dlg.h"
#include "mainwnd/tray_dock.h"
#include "msgflow/message.h"
#include "msgflow/msg_cache.h"
#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"

#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QtMath>
#include <QTextCursor>
#include <QTextDocument>
#include <QWindow>

#include <algorithm>
#include <ctime>
#include <optional>

namespace mwtest {
namespace {

std::string ChatStanza(const std::string& from, const std::string& text)
{
    return "<message from=\"" + from + "\" to=\"" + imtest::SampleId("alice") + "\" type=\"chat\"><body color=\"0\" height=\"-12\" "
           "facename=\"微软雅黑\">" + text + "</body></message>";
}

// The frame of a shown window where the user sees it, once the window
// system has placed it; nothing before. On xcb that is once the window is
// mapped by the window manager, and the place is the X server's: Qt's own may still be
// the window's place inside its new frame, taken from the reparenting (its
// frame then reads 0,0), until the position sync tells it the server's, and
// a busy machine lets the test read it in between. Elsewhere Qt's frame is
// the place at once.
std::optional<QRect> PlacedFrame(const QWidget& window)
{
    if (!window.isVisible())
        return std::nullopt;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return window.frameGeometry();
    const QWindow* handle = window.windowHandle();
    if (!handle || !handle->isExposed())
        return std::nullopt;
    // Margins read before the window manager framed the window may be
    // nonsense (negative, from the window's first 1x1 size); a chat window
    // draws its own caption and has none.
    const QMargins margins = handle->frameMargins();
    if (margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0)
        return std::nullopt;
    int x = 0, y = 0;
    if (!controls::ServerPosition(*handle, x, y))
        return std::nullopt;
    return QRect(QPoint(x - margins.left(), y - margins.top()), window.size().grownBy(margins));
}

// What PlacedFrame looks at, for a failure's message.
std::string PlaceFacts(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    const QMargins m = handle ? handle->frameMargins() : QMargins();
    int x = -1, y = -1;
    const bool known = handle && controls::ServerPosition(*handle, x, y);
    const QRect at = window.geometry();
    return "visible " + std::to_string(window.isVisible()) + ", exposed " +
           std::to_string(handle && handle->isExposed()) + ", margins " + std::to_string(m.left()) + "," +
           std::to_string(m.top()) + "," + std::to_string(m.right()) + "," + std::to_string(m.bottom()) +
           ", server " + (known ? std::to_string(x) + "," + std::to_string(y) : std::string("unknown")) + ", Qt " +
           std::to_string(at.x()) + "," + std::to_string(at.y());
}

class ChatPoolTest : public SignedInTest {
protected:
    // The frames of the windows in the order they were opened: bob's first
    // (with `bobFirst`), then those of `senders` senders who wrote to
    // alice, `fromTheTip` opened from the tip, the rest with 全部显示.
    std::vector<QRect> OpenOneAfterTheOther(COvikIMDlg& window, int senders, int fromTheTip, bool bobFirst)
    {
        std::vector<QRect> opened;
        IMMsgCacheMgr* pending = CUserApp::Existing()->GetMsgCacheMgr();
        EXPECT_NE(pending, nullptr);
        if (!pending)
            return opened;
        if (bobFirst) {
            CChatDialog* bob = OpenChat(imtest::SampleId(L"bob"));
            EXPECT_NE(bob, nullptr);
            if (!bob)
                return opened;
            std::optional<QRect> frame;
            EXPECT_TRUE(PumpUntil([&] { return (frame = PlacedFrame(*bob)).has_value(); })) << "bob's window placed: " << PlaceFacts(*bob);
            opened.push_back(frame.value_or(bob->frameGeometry()));
        }
        for (int i = 0; i < senders; ++i) {
            const std::string from = "sender" + std::to_string(i);
            server.send(ChatStanza(from, "hello from " + from));
        }
        EXPECT_TRUE(PumpUntil([&] { return pending->GetPendingSenders().size() == size_t(senders); }));
        const std::vector<std::wstring> order = pending->GetPendingSenders();
        const auto openedNow = [&](const std::wstring& sender) {
            CChatDialog* chat = Chat(sender);
            const std::optional<QRect> frame = chat ? PlacedFrame(*chat) : std::nullopt;
            if (frame)
                opened.push_back(*frame);
            return frame.has_value();
        };
        CMsgTipDlg* tip = window.MsgTip();
        EXPECT_NE(tip, nullptr);
        if (!tip)
            return opened;
        for (int i = 0; i < fromTheTip && i < int(order.size()); ++i) {
            if (!tip->isVisible())
                window.WindowProc(WM_TRAY_NOTIFY, 0, kTrayMove);
            EXPECT_TRUE(tip->isVisible());
            QWidget* rows = tip->List()->viewport();
            QTest::mouseMove(rows, QPoint(30, 12));
            QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(30, 12));
            EXPECT_TRUE(PumpUntil([&] { return openedNow(order[size_t(i)]); }))
                << i << ": " << (Chat(order[size_t(i)]) ? PlaceFacts(*Chat(order[size_t(i)])) : "no window");
        }
        if (!tip->isVisible())
            window.WindowProc(WM_TRAY_NOTIFY, 0, kTrayMove);
        EXPECT_TRUE(tip->isVisible());
        QTest::mouseClick(tip, Qt::LeftButton, {}, tip->ShowAllLinkRect().center());
        EXPECT_TRUE(PumpUntil([&] { return pending->GetPendingSenders().empty(); }));
        Pump();
        std::vector<CChatDialog*> shown;
        for (size_t i = size_t(fromTheTip); i < order.size(); ++i)
            if (CChatDialog* chat = Chat(order[i]); chat && chat->isVisible())
                shown.push_back(chat);
        EXPECT_TRUE(PumpUntil([&] {
            return std::all_of(shown.begin(), shown.end(), [](CChatDialog* chat) { return PlacedFrame(*chat); });
        })) << "every window shown placed";
        for (CChatDialog* chat : shown)
            EXPECT_TRUE(PlacedFrame(*chat)) << PlaceFacts(*chat);
        for (CChatDialog* chat : shown)
            opened.push_back(PlacedFrame(*chat).value_or(chat->frameGeometry()));
        EXPECT_EQ(opened.size(), order.size() + (bobFirst ? 1 : 0)) << "every sender's window shows";
        return opened;
    }

    // Checks the cascade of the frames; returns how many diagonals the
    // windows stand on before the run first comes back to its start (all
    // of them, when it never does).
    static int ExpectCascade(const std::vector<QRect>& opened, const QRect& area)
    {
        constexpr int kStep = kCascadeStep;
        int diagonals = opened.empty() ? 0 : 1;
        bool cameBack = false;
        for (size_t i = 1; i < opened.size(); ++i) {
            const QRect& first = opened[0];
            const QRect& last = opened[i - 1];
            const QRect& now = opened[i];
            const QPoint step = now.topLeft() - last.topLeft();
            // The left edge of the top of the last one's diagonal.
            const int diagonal = last.left() - (last.top() - first.top());
            const bool down = step.x() > 0 && step.x() == step.y();
            const bool beside = now.top() == first.top() && now.left() > diagonal;
            const bool back = now.topLeft() == first.topLeft() &&
                              diagonal + kStep > area.right() + 1 - now.width();
            EXPECT_TRUE(down || beside || back)
                << "window " << i << " at " << now.x() << "," << now.y() << " after " << last.x() << ","
                << last.y();
            cameBack = cameBack || back;
            if (!cameBack) {
                diagonals += beside && !down;
                for (size_t j = 0; j < i; ++j)
                    EXPECT_NE(now.topLeft(), opened[j].topLeft())
                        << "window " << i << " stands on window " << j << " at " << now.x() << "," << now.y();
            }
        }
        for (const QRect& frame : opened)
            EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y();
        return diagonals;
    }

    // bob's window and 40 senders' on a screen of the common size: every
    // one on a place of its own, down several diagonals.
    void FortyOneWindows()
    {
        COvikIMDlg& window = SignIn();
        QWidget& main = window.Window();
        const QRect area = main.screen()->availableGeometry();
        // At the screen's left edge, where the chat windows keep clear of it.
        main.move(area.topLeft());
        Pump();
        const std::vector<QRect> opened = OpenOneAfterTheOther(window, 40, 5, true);
        ASSERT_EQ(opened.size(), 41u);
        Pump();
        // The whole desktop as the user sees it then.
        main.screen()->grabWindow(0).save(testsupport::ArtefactDir() + QStringLiteral("/chat_cascade_41.png"));
        const int diagonals = ExpectCascade(opened, area);
        EXPECT_GE(diagonals, 2) << "the cascade starts new diagonals";
        const bool backAtTheStart = std::any_of(opened.begin() + 1, opened.end(),
                                                [&](const QRect& frame) { return frame.topLeft() == opened[0].topLeft(); });
        EXPECT_FALSE(backAtTheStart) << "41 windows have room on the screen";
    }
};


TEST_F(ChatPoolTest, ManySendersStayWithinTheLimitAndKeepTheirMessages)
{
    SignIn();
    IMMsgCacheMgr* pending = CUserApp::Existing()->GetMsgCacheMgr();
    ASSERT_NE(pending, nullptr);
    const int senders = 3 * CManagerDialog::kChatWindowLimit;
    for (int i = 0; i < senders; ++i) {
        const std::string from = "sender" + std::to_string(i);
        server.send(ChatStanza(from, "first from " + from));
        server.send(ChatStanza(from, "second from " + from));
    }
    const std::wstring last = L"sender" + std::to_wstring(senders - 1);
    // The last sender's hidden window has both its messages, waiting in
    // the store of unread messages until it is shown.
    ASSERT_TRUE(PumpUntil([&] {
        return pending->GetUnreadCount(last) == 2 && Chat(last)
               && chat::HeldMessages().Count(Settings().account, last) == 2;
    }));
    CManagerDialog* manager = GetAppDialogManager();
    EXPECT_LE(manager->GetCount(DLG_CHAT), CManagerDialog::kChatWindowLimit);
    EXPECT_EQ(pending->GetPendingSenders().size(), static_cast<size_t>(senders));

    // The first sender's window went long ago; opening it from the pending
    // list shows both its messages, in order, and nobody else's.
    EXPECT_EQ(Chat(L"sender0"), nullptr);
    pending->OpenSender(L"sender0");
    Pump();
    CChatDialog* first = Chat(L"sender0");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    const QString text = first->HistoryView()->toPlainText();
    const qsizetype one = text.indexOf(QStringLiteral("first from sender0"));
    const qsizetype two = text.indexOf(QStringLiteral("second from sender0"));
    EXPECT_GE(one, 0) << text.toStdString();
    EXPECT_GT(two, one) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("sender1"))) << text.toStdString();
    EXPECT_FALSE(pending->IsPending(L"sender0"));
    EXPECT_LE(manager->GetCount(DLG_CHAT), CManagerDialog::kChatWindowLimit);

    // Once the user ignores every pending sender, their hidden windows make
    // room for the next one.
    pending->IgnoreAll();
    server.send(ChatStanza("latecomer", "late"));
    ASSERT_TRUE(PumpUntil([&] { return pending->IsPending(L"latecomer") && Chat(L"latecomer"); }));
    EXPECT_LE(manager->GetCount(DLG_CHAT), CManagerDialog::kChatWindowLimit);
    EXPECT_NE(Chat(L"sender0"), nullptr); // the open window stays
}

// The reader counts a sender as pending and has the main window prepare his
// hidden window, but before it posts his record the windows' thread hands
// that window on, as many times as the pool keeps windows (other senders
// prepared meanwhile). His record then goes through the main window, which
// makes his window again: it stays hidden with the message held, and the
// sender stays counted and listed for the tray and the tip until the user
// opens it.
TEST_F(ChatPoolTest, ASenderWhoseWindowWentBeforeHisRecordStaysCountedAndHidden)
{
    COvikIMDlg& main = SignIn();
    IMMsgCacheMgr* pending = CUserApp::Existing()->GetMsgCacheMgr();
    CMessage* parser = MsgFlowContext().GetMessageParser();
    ASSERT_NE(pending, nullptr);
    ASSERT_NE(parser, nullptr);
    // What the reader does first for an unread message: count, then prepare.
    const auto countAndPrepare = [&](const std::wstring& sender) {
        pending->Store(sender);
        platform::SendMessage(main.GetSafeHwnd(), WM_PREPARE_WINDOW, DLG_CHAT,
                              reinterpret_cast<intptr_t>(sender.c_str()));
    };
    const std::wstring late = L"late";
    countAndPrepare(late);
    ASSERT_NE(Chat(late), nullptr);
    for (int i = 0; i < CManagerDialog::kChatWindowLimit; ++i)
        countAndPrepare(L"other" + std::to_wstring(i));
    ASSERT_EQ(Chat(late), nullptr) << "late's window was handed on";

    // Now the reader posts late's record.
    CXmlDocument stanza(ChatStanza("late", "hello from late"));
    stanza.LoadInPlace();
    ASSERT_TRUE(parser->ParseByType(stanza));
    ASSERT_TRUE(PumpUntil([&] { return parser->Batch().Waiting() == 0 && Chat(late); }));
    Pump();
    CChatDialog* chat = Chat(late);
    EXPECT_FALSE(chat->isVisible()) << "a pending sender's window pops up";
    EXPECT_EQ(pending->GetUnreadCount(late), 1);
    EXPECT_TRUE(pending->IsPending(late));
    const std::vector<std::wstring> listed = pending->GetPendingSenders();
    EXPECT_NE(std::find(listed.begin(), listed.end(), late), listed.end());
    EXPECT_EQ(chat::HeldMessages().Count(Settings().account, late), 1u);

    // Opened from the pending list, it shows the message.
    pending->OpenSender(late);
    ASSERT_TRUE(PumpUntil([&] {
        CChatDialog* opened = Chat(late);
        return opened && opened->isVisible() &&
               opened->HistoryView()->toPlainText().contains(QStringLiteral("hello from late"));
    }));
    EXPECT_FALSE(pending->IsPending(late));
}

// Where a shown chat window's conversation view stands in its form.
struct ViewPlace {
    QRect view;     // the view's host
    QRect strip;    // the notice strip above it
    QRect splitter; // the bar below it
    bool fills = false; // the history view fills its host
};

ViewPlace PlaceOfView(CChatDialog& chat)
{
    CChatDlgUI& ui = *chat.FrontEnd();
    QWidget* form = ui.GetForm()->GetWidget();
    const auto at = [&](ISkinElement* element) {
        QWidget* widget = ElementWidget(ui, element);
        return widget ? QRect(widget->mapTo(form, QPoint(0, 0)), widget->size()) : QRect();
    };
    ViewPlace place{at(ui.GetHndInterface()), at(ui.GetHndChatSign()), at(ui.GetSplitterBar())};
    place.fills = chat.HistoryView()->size() == place.view.size();
    return place;
}

// The view lies between the strip and the splitter bar, as the form lays
// it out: a few pixels under the strip, right over the bar.
void ExpectFullView(const ViewPlace& place)
{
    EXPECT_TRUE(place.fills);
    const int belowStrip = place.view.top() - (place.strip.top() + place.strip.height());
    EXPECT_GE(belowStrip, 0);
    EXPECT_LE(belowStrip, 5);
    const int aboveBar = place.splitter.top() - (place.view.top() + place.view.height());
    EXPECT_GE(aboveBar, 0);
    EXPECT_LE(aboveBar, 2);
}

// Whether the text shows whole within the visible part of the view.
bool InSight(CVisRichEditCtrl& view, const QString& text)
{
    const QTextCursor found = view.document()->find(text);
    if (found.isNull())
        return false;
    QTextCursor start(found);
    start.setPosition(found.selectionStart());
    const QRect first = view.cursorRect(start);
    const QRect last = view.cursorRect(found);
    const QRect visible = view.viewport()->rect();
    return visible.contains(first) && visible.contains(last);
}

// A taller window gives the view all the height it gains.
void ExpectGrowsWithTheWindow(CChatDialog& chat)
{
    const int before = PlaceOfView(chat).view.height();
    chat.resize(chat.width(), chat.height() + 60);
    ASSERT_TRUE(PumpUntil([&] { return PlaceOfView(chat).view.height() != before; }));
    EXPECT_EQ(PlaceOfView(chat).view.height(), before + 60);
    ExpectFullView(PlaceOfView(chat));
}

// bob writes first, then `others` other users one long chat each; none of
// the windows is shown.
struct LateOpenRow {
    const char* name;
    int others;
    bool fromContactList; // else from the pending list, as the message tip opens it
};
void PrintTo(const LateOpenRow& row, std::ostream* out) { *out << row.name; }

class ChatPoolLateOpenTest : public ChatPoolTest, public ::testing::WithParamInterface<LateOpenRow> {};

TEST_P(ChatPoolLateOpenTest, TheFirstSendersWindowOpensWholeWithItsMessageInSight)
{
    const LateOpenRow& row = GetParam();
    SignIn();
    IMMsgCacheMgr* pending = CUserApp::Existing()->GetMsgCacheMgr();
    ASSERT_NE(pending, nullptr);
    const std::wstring bob = imtest::SampleId(L"bob");
    server.send(ChatStanza(imtest::SampleId("bob"), "hello from bob"));
    ASSERT_TRUE(PumpUntil([&] { return pending->IsPending(bob) && Chat(bob); }));
    const std::string longText(2000, 'x');
    for (int i = 0; i < row.others; ++i)
        server.send(ChatStanza("writer" + std::to_string(i), longText));
    const std::wstring last = L"writer" + std::to_wstring(row.others - 1);
    ASSERT_TRUE(PumpUntil([&] { return pending->IsPending(last) && Chat(last); }));

    CChatDialog* chat = nullptr;
    if (row.fromContactList) {
        chat = OpenChat(bob);
    } else {
        pending->OpenSender(bob);
        Pump();
        chat = Chat(bob);
    }
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(chat->isVisible());
    CVisRichEditCtrl& view = *chat->HistoryView();
    ASSERT_TRUE(PumpUntil([&] { return view.toPlainText().contains(QStringLiteral("hello from bob")); }))
        << view.toPlainText().toStdString();
    Pump();
    ExpectFullView(PlaceOfView(*chat));
    EXPECT_TRUE(InSight(view, QStringLiteral("hello from bob")));
    ExpectGrowsWithTheWindow(*chat);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ChatPoolLateOpenTest,
    ::testing::Values(LateOpenRow{"FewerThanThePoolKeeps", CManagerDialog::kChatWindowLimit - 1, true},
                      LateOpenRow{"AsManyAsThePoolKeeps", CManagerDialog::kChatWindowLimit, false},
                      LateOpenRow{"OneMoreThanThePoolKeeps", CManagerDialog::kChatWindowLimit + 1, true},
                      LateOpenRow{"ManyMoreThanThePoolKeeps", 5 * CManagerDialog::kChatWindowLimit, false}),
    [](const ::testing::TestParamInfo<LateOpenRow>& info) { return std::string(info.param.name); });

// A hidden window handed from one sender to the next is laid out for its
// peer only when it is shown: opened then, it is as whole as one laid out
// at once, titled for its own peer with its tool buttons, and shows the
// peer's held messages in order, each headed with the time it came.
TEST_F(ChatPoolTest, AWindowLaidOutWhenOpenedShowsItsPeerAndItsHeldMessages)
{
    SignIn();
    IMMsgCacheMgr* pending = CUserApp::Existing()->GetMsgCacheMgr();
    ASSERT_NE(pending, nullptr);
    const int senders = CManagerDialog::kChatWindowLimit + 2;
    const std::time_t before = std::time(nullptr);
    for (int i = 0; i < senders; ++i) {
        const std::string from = "peer" + std::to_string(i);
        server.send(ChatStanza(from, "first from " + from));
        server.send(ChatStanza(from, "second from " + from));
    }
    const std::wstring last = L"peer" + std::to_wstring(senders - 1);
    ASSERT_TRUE(PumpUntil([&] {
        return pending->GetUnreadCount(last) == 2 && Chat(last)
               && chat::HeldMessages().Count(Settings().account, last) == 2;
    }));
    const std::time_t came = std::time(nullptr);
    CChatDialog* chat = Chat(last);
    ASSERT_NE(chat, nullptr);
    EXPECT_FALSE(chat->isVisible());
    EXPECT_TRUE(chat->PrepareDue()) << "a hidden window is not laid out for its peer";
    EXPECT_TRUE(chat->HistoryView()->document()->isEmpty());

    // Opened in a later second than its messages came.
    ASSERT_TRUE(PumpUntil([&] { return std::time(nullptr) > came; }));
    const std::time_t opened = std::time(nullptr);
    pending->OpenSender(last);
    CVisRichEditCtrl& view = *chat->HistoryView();
    const QString second = QStringLiteral("second from ") + QString::fromStdWString(last);
    ASSERT_TRUE(PumpUntil([&] { return view.toPlainText().contains(second); })) << view.toPlainText().toStdString();
    Pump();
    ASSERT_EQ(Chat(last), chat);
    EXPECT_TRUE(chat->isVisible());
    EXPECT_FALSE(chat->PrepareDue());
    EXPECT_EQ(chat->FrontEnd()->TitleText(), last);
    EXPECT_EQ(chat->windowTitle().toStdWString(), last);
    for (const wchar_t* button : {L"BtnChatFind", L"BtnFileSend", L"BtnChatFont", L"BtnChatFace", L"BtnChatRecord"}) {
        ISkinElement* element = chat->FrontEnd()->Element(button);
        ASSERT_NE(element, nullptr) << platform::W2UTF8(button);
        EXPECT_TRUE(element->IsVisible()) << platform::W2UTF8(button);
    }
    ExpectFullView(PlaceOfView(*chat));
    EXPECT_TRUE(InSight(view, second));

    const std::wstring text = view.toPlainText().toStdWString();
    const std::time_t now = std::time(nullptr);
    // The nearest header before a message, whichever second of the sending
    // it carries: the two messages may come on either side of a second. A
    // header says the date unless it is of the day the window laid it out,
    // somewhere between `opened` and `now`: midnight may fall between them.
    const auto headedAt = [&](size_t until) {
        size_t nearest = std::wstring::npos;
        for (std::time_t t = before; t <= came; ++t)
            for (const std::time_t laidOut : {opened, now}) {
                const size_t at = text.rfind(chat::MessageHeader(last, chat::FormatMessageTime(t, laidOut)), until);
                if (at != std::wstring::npos && (nearest == std::wstring::npos || at > nearest))
                    nearest = at;
            }
        return nearest;
    };
    const size_t one = text.find(L"first from " + last);
    const size_t two = text.find(L"second from " + last);
    ASSERT_NE(one, std::wstring::npos) << platform::W2UTF8(text);
    ASSERT_NE(two, std::wstring::npos) << platform::W2UTF8(text);
    EXPECT_LT(one, two) << platform::W2UTF8(text);
    const size_t oneHeader = headedAt(one);
    const size_t twoHeader = headedAt(two);
    EXPECT_NE(oneHeader, std::wstring::npos) << "headed with the time it came:\n" << platform::W2UTF8(text);
    EXPECT_NE(twoHeader, std::wstring::npos) << "headed with the time it came:\n" << platform::W2UTF8(text);
    EXPECT_GT(twoHeader, one) << "each message under its own header:\n" << platform::W2UTF8(text);
    size_t messages = 0;
    for (size_t at = text.find(L"from peer"); at != std::wstring::npos; at = text.find(L"from peer", at + 1))
        ++messages;
    EXPECT_EQ(messages, 2u) << "nothing of the window's earlier peers:\n" << platform::W2UTF8(text);
}

// A window the user closed goes back to the pool and is handed to the next
// sender: it opens as whole as a new one, its strip and view where they
// belong, whatever the last peer's strip showed.
TEST_F(ChatPoolTest, AWindowHandedOnFromAnotherPeerOpensWhole)
{
    SignIn();
    IMMsgCacheMgr* pending = CUserApp::Existing()->GetMsgCacheMgr();
    ASSERT_NE(pending, nullptr);
    const std::wstring carol = imtest::SampleId(L"carol");
    CChatDialog* first = OpenChat(carol);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->isVisible());
    ExpectFullView(PlaceOfView(*first));
    ClickElement(*first->FrontEnd(), L"BtnCloseChat");
    ASSERT_TRUE(PumpUntil([&] { return !Chat(carol); }));

    const std::wstring bob = imtest::SampleId(L"bob");
    server.send(ChatStanza(imtest::SampleId("bob"), "hello from bob"));
    ASSERT_TRUE(PumpUntil([&] { return pending->IsPending(bob) && Chat(bob); }));
    EXPECT_EQ(Chat(bob), first) << "the closed window is handed on";
    pending->OpenSender(bob);
    Pump();
    CChatDialog* chat = Chat(bob);
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(chat->isVisible());
    CVisRichEditCtrl& view = *chat->HistoryView();
    ASSERT_TRUE(PumpUntil([&] { return view.toPlainText().contains(QStringLiteral("hello from bob")); }));
    Pump();
    ExpectFullView(PlaceOfView(*chat));
    EXPECT_TRUE(InSight(view, QStringLiteral("hello from bob")));
    ExpectGrowsWithTheWindow(*chat);
}

// Senders past the pool's limit opened one after the other: from the
// tray's tip, its first row each time, then every sender left at once
// (全部显示). Each window, made anew or handed on from another sender's,
// stands a cascade step right of and below the one opened before it while
// the screen has room down the diagonal, else at the top of a new diagonal
// a step right of the last one's, as desktops cascade, and back where the
// run began only when no new diagonal fits: no two stand on one place
// before that.

TEST_F(ChatPoolTest, WindowsOpenedOneAfterTheOtherCascade)
{
    COvikIMDlg& window = SignIn();
    const std::vector<QRect> opened = OpenOneAfterTheOther(window, 3 * CManagerDialog::kChatWindowLimit, 4, false);
    ExpectCascade(opened, window.Window().screen()->availableGeometry());
}

TEST(CascadeOnAFramingDesktop, FortyOneWindowsEachStandOnAPlaceOfTheirOwn)
{
    framingdesktop::RunOnFramingDesktop("ChatPoolTest.DISABLED_FortyOneWindowsOnTheDisplay", "1280x800x24");
}

// Run by the case above in a program of its own on the display.
TEST_F(ChatPoolTest, DISABLED_FortyOneWindowsOnTheDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    FortyOneWindows();
}

// Where the notice strip shows its first line: the part of the document in
// sight (scrolled to `scroll`, `height` pixels) and the line's top and
// bottom in the document.
struct StripLine {
    QString text;
    int scroll = 0;
    int height = 0;
    int top = 0;
    int bottom = 0;
    bool operator==(const StripLine&) const = default;
};
void PrintTo(const StripLine& line, std::ostream* out)
{
    *out << line.text.toStdString() << " scrolled " << line.scroll << " of " << line.height << " px, line "
         << line.top << ".." << line.bottom;
}

StripLine StripLineOf(CChatDialog& chat)
{
    CMultilineEdit& strip = *chat.NoticeStrip();
    StripLine line;
    line.text = strip.toPlainText();
    line.scroll = strip.verticalScrollBar()->value();
    line.height = strip.viewport()->height();
    const QTextBlock block = strip.document()->firstBlock();
    if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0) {
        const QRectF rect = layout->lineAt(0).rect().translated(layout->position());
        line.top = qFloor(rect.top());
        line.bottom = qCeil(rect.bottom());
    }
    return line;
}

// bob's window closed and opened again for him shows the strip's line
// (his name and address) where the first opening did, whole.
TEST_F(ChatPoolTest, AReopenedWindowShowsItsStripLineWhereItsFirstOpeningDid)
{
    SignIn();
    const std::wstring bob = imtest::SampleId(L"bob");
    CChatDialog* first = OpenChat(bob);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !StripLineOf(*first).text.isEmpty(); }));
    Pump();
    const StripLine opened = StripLineOf(*first);
    EXPECT_TRUE(opened.text.contains(QString::fromStdWString(bob))) << opened.text.toStdString();
    EXPECT_GE(opened.top, opened.scroll) << "the line's top is cut off";
    EXPECT_LE(opened.bottom, opened.scroll + opened.height) << "the line's bottom is cut off";

    ClickElement(*first->FrontEnd(), L"BtnCloseChat");
    ASSERT_TRUE(PumpUntil([&] { return !Chat(bob); }));
    CChatDialog* again = OpenChat(bob);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, first) << "the pooled window is handed out again";
    ASSERT_TRUE(PumpUntil([&] { return !StripLineOf(*again).text.isEmpty(); }));
    Pump();
    EXPECT_EQ(StripLineOf(*again), opened);
}

} // namespace
} // namespace mwtest
