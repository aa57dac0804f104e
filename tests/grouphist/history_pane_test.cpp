// The history pane on the offscreen platform, inside the one-to-one chat
// window and over a store the fixture fills: pages, the pager's buttons and
// page edit, file links, header colours and the history manager's start.
#include "grouphist_fixture.h"

#include "chat/chat_file_pane.h"
#include "chat/chat_ui.h"
#include "chat/history_page_reader.h"
#include "chat/show_history_ui.h"
#include "controls/edits.h"
#include "richedit/vis_rich_edit.h"

#include "testsupport/client_log_capture.h"
#include "testsupport/event_loop.h"
#include "testsupport/read_gate.h"
#include "testsupport/sqlite_file_layer.h"
#include "testsupport/text_clicks.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// A file layer over SQLite's default one (registered as the default, once,
// for the test program's life) whose gate, while shut, holds back every
// read the history pane's reader thread makes, until it is opened again.
// Other threads read as ever.
class HeldReads : public testsupport::SqliteFileLayer, public testsupport::ReadGate {
public:
    static HeldReads& Get()
    {
        static HeldReads* const layer = new HeldReads;
        return *layer;
    }
    using ReadGate::Open; // the gate's, not the layer's file opening

private:
    HeldReads()
        : SqliteFileLayer("held-reads")
    {
    }
    static bool OnReader()
    {
        char name[16] = "";
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        return std::strcmp(name, chat::CHistoryPageReader::kThreadName) == 0;
    }
    void BeforeRead() override
    {
        if (OnReader())
            Hold();
    }
};

class HistoryPaneTest : public GroupHistTest {
protected:
    // The chat window with bob, its history pane open through the button.
    CDlgShowHistory* OpenHistory(CChatDialog*& window)
    {
        window = Open(L"bob");
        if (!window)
            return nullptr;
        Click(*window->FrontEnd(), L"BtnChatRecord");
        PumpEvents();
        auto* pane = dynamic_cast<CDlgShowHistory*>(window->HistoryPane());
        if (pane)
            WaitForPage(*pane);
        return pane;
    }
    // The page asked for read apart and put into the view.
    static void WaitForPage(CDlgShowHistory& pane)
    {
        EXPECT_TRUE(PumpUntil([&] { return !pane.PageLoading(); })) << "the page was not shown";
    }
    static void ClickPane(CDlgShowHistory& pane, const wchar_t* name)
    {
        Click(*pane.FrontEnd(), name);
        PumpEvents();
        WaitForPage(pane);
    }
    static void TypePage(CDlgShowHistory& pane, const char* text)
    {
        pane.PageEdit()->selectAll();
        QTest::keyClicks(pane.PageEdit(), text);
        QTest::keyClick(pane.PageEdit(), Qt::Key_Return);
        PumpEvents();
        WaitForPage(pane);
    }
    // Stores chats with bob, a minute apart, as the chat window writes
    // them: all from bob, or (with `turns`) from bob and alice in turn.
    void StoreChats(const std::vector<std::wstring>& bodies, bool turns)
    {
        history store;
        ASSERT_TRUE(store.open(paneEnv.personal + L"history.db"));
        CChatMsgMgr writer;
        FontRecord font;
        font.height = -12;
        std::vector<his_feild_st> records;
        for (size_t at = 0; at < bodies.size(); ++at) {
            const bool fromAlice = turns && at % 2;
            records.push_back(MakeHistoryRecord(L"single", 1773000000 + 60 * int64_t(at), fromAlice ? L"alice" : L"bob",
                                                fromAlice ? L"bob" : L"alice",
                                                writer.GetTextHistoryXml(bodies[at], font, 0)));
        }
        ASSERT_TRUE(store.write_batch(records.data(), records.size()));
    }
    // The colour of the first character of the line that starts with `start`.
    static QColor LineColour(CDlgShowHistory& pane, const QString& start)
    {
        for (QTextBlock block = pane.View()->document()->begin(); block.isValid(); block = block.next()) {
            if (block.text().startsWith(start)) {
                QTextCursor cursor(block);
                cursor.movePosition(QTextCursor::NextCharacter);
                return cursor.charFormat().foreground().color();
            }
        }
        return {};
    }
};

TEST_F(HistoryPaneTest, OpensOnTheLastPageAndPagesThroughTheConversation)
{
    FillChat(41);
    CChatDialog* window = nullptr;
    CDlgShowHistory* pane = OpenHistory(window);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(window->PaneMode(), 2);
    EXPECT_EQ(pane->Pages(), 3);
    EXPECT_EQ(pane->CurrentPage(), 3);
    EXPECT_EQ(pane->ShownRecords(), 1) << "page 3 holds only the record at offset 40";
    EXPECT_NE(PaneText(*pane).find(L"message 40"), std::wstring::npos);
    EXPECT_EQ(pane->PagesText(), L"/3页");
    EXPECT_EQ(pane->PageEdit()->text(), QStringLiteral("3"));
    SaveArtefact(*window, "chat_history_last_page");

    ClickPane(*pane, L"BtnBack");
    EXPECT_EQ(pane->CurrentPage(), 3) << "the next page from the last does nothing";
    ClickPane(*pane, L"BtnFront");
    EXPECT_EQ(pane->CurrentPage(), 2);
    EXPECT_EQ(pane->ShownRecords(), 20);
    EXPECT_NE(PaneText(*pane).find(L"message 20 "), std::wstring::npos);
    EXPECT_EQ(PaneText(*pane).find(L"message 40"), std::wstring::npos);
    EXPECT_EQ(PaneText(*pane).find(L"carol's words"), std::wstring::npos) << "another peer's record";
    ClickPane(*pane, L"BtnFarFront");
    EXPECT_EQ(pane->CurrentPage(), 1);
    EXPECT_EQ(pane->PageEdit()->text(), QStringLiteral("1"));
    ClickPane(*pane, L"BtnFront");
    EXPECT_EQ(pane->CurrentPage(), 1) << "the previous page from the first does nothing";
    ClickPane(*pane, L"BtnFarBack");
    EXPECT_EQ(pane->CurrentPage(), 3);
    ClickPane(*pane, L"BtnFarFront");
    ClickPane(*pane, L"BtnBack");
    EXPECT_EQ(pane->CurrentPage(), 2);
    EXPECT_EQ(pane->PageEdit()->text(), QStringLiteral("2"));
    EXPECT_GT(pane->View()->Pictures().Count(), 0u) << "faces and pictures of the bodies are shown";

    // The close button gives the chat window its normal pane back.
    ClickPane(*pane, L"BtnCloseHistory");
    EXPECT_FALSE(pane->isVisible());
    EXPECT_EQ(window->PaneMode(), 0);
}

// The pane counts and reads its page apart from the window thread: while
// the store's reads are held back, the window goes on answering (the pane
// closes and opens again), and the page asked for last is shown once the
// reads go on; the one asked for before is dropped.
TEST_F(HistoryPaneTest, AStoreThatHoldsBackItsReadsNeverHoldsTheWindow)
{
    FillChat(41);
    HeldReads& reads = HeldReads::Get();
    CChatDialog* window = Open(L"bob");
    ASSERT_NE(window, nullptr);
    reads.Shut();
    Click(*window->FrontEnd(), L"BtnChatRecord");
    PumpEvents();
    auto* pane = dynamic_cast<CDlgShowHistory*>(window->HistoryPane());
    ASSERT_NE(pane, nullptr);
    const bool held = reads.WaitHeld();
    if (!held)
        reads.Open();
    ASSERT_TRUE(held) << "the pane read nothing apart from the window thread";
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(pane->PageLoading());
    EXPECT_EQ(pane->ShownRecords(), 0);

    Click(*pane->FrontEnd(), L"BtnCloseHistory");
    PumpEvents();
    EXPECT_FALSE(pane->isVisible()) << "the close button answered while the page was read";
    Click(*window->FrontEnd(), L"BtnChatRecord");
    PumpEvents();
    EXPECT_TRUE(pane->isVisible());
    reads.Open();
    WaitForPage(*pane);
    EXPECT_EQ(pane->Pages(), 3);
    EXPECT_EQ(pane->CurrentPage(), 3);
    EXPECT_EQ(pane->ShownRecords(), 1);
    EXPECT_EQ(PaneText(*pane).find(L"message 39"), std::wstring::npos) << "a page shown twice or another page";
    EXPECT_NE(PaneText(*pane).find(L"message 40"), std::wstring::npos);
}

// A live chat longer than the conversation view shows, but within what the
// history pane shows: the view's notice names 消息记录, and one click there
// shows the chat whole.
TEST_F(HistoryPaneTest, ALongChatsNoticeNamesThePaneThatShowsItWhole)
{
    std::wstring text;
    while (text.size() < 20000)
        text += L"会议纪要abc";
    text.resize(20000);
    ASSERT_NO_FATAL_FAILURE(StoreChats({text}, false));
    CChatDialog* window = Open(L"bob");
    ASSERT_NE(window, nullptr);
    PostChat(*window, L"bob", L"<OvikRichEditFormat><Object type=\"0\">" + text + L"</Object></OvikRichEditFormat>");
    const std::wstring notice = L"……（此条消息过长，以下 " +
                                std::to_wstring(text.size() - CVisRichEditCtrl::kShownMessageChars) +
                                L" 个字未显示，点击“消息记录”可查看全文）";
    ASSERT_TRUE(PumpUntil([&] { return ViewText(*window).find(notice) != std::wstring::npos; }))
        << "the view's notice: " << platform::W2UTF8(ViewText(*window).substr(0, 200));

    Click(*window->FrontEnd(), L"BtnChatRecord");
    PumpEvents();
    auto* pane = dynamic_cast<CDlgShowHistory*>(window->HistoryPane());
    ASSERT_NE(pane, nullptr);
    WaitForPage(*pane);
    // Read as copied: the paragraphs a long line was cut into joined again.
    std::wstring shown;
    for (const richedit::ContentPiece& piece : pane->View()->Content())
        shown += piece.text;
    EXPECT_NE(shown.find(text), std::wstring::npos) << "the chat whole in the pane";
    EXPECT_EQ(shown.find(L"此条消息过长"), std::wstring::npos);
}

TEST_F(HistoryPaneTest, ATypedPageOutsideThePagesIsRefused)
{
    FillChat(41);
    CChatDialog* window = nullptr;
    CDlgShowHistory* pane = OpenHistory(window);
    ASSERT_NE(pane, nullptr);
    for (const char* typed : {"0", "4"}) {
        paneEnv.boxes.clear();
        TypePage(*pane, typed);
        EXPECT_EQ(paneEnv.boxes, std::vector<std::wstring>{L"请输入正确的页码"}) << typed;
        EXPECT_EQ(pane->CurrentPage(), 3) << typed << ": the page does not change";
        EXPECT_FALSE(pane->PageEdit()->hasSelectedText());
    }
    paneEnv.boxes.clear();
    TypePage(*pane, "1");
    EXPECT_TRUE(paneEnv.boxes.empty());
    EXPECT_EQ(pane->CurrentPage(), 1);
    EXPECT_NE(PaneText(*pane).find(L"message 0 "), std::wstring::npos);
}

TEST_F(HistoryPaneTest, NoRecordsShowNothing)
{
    CChatDialog* window = nullptr;
    CDlgShowHistory* pane = OpenHistory(window);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->Pages(), 0);
    EXPECT_EQ(pane->CurrentPage(), 0);
    EXPECT_EQ(pane->ShownRecords(), 0);
    EXPECT_TRUE(PaneText(*pane).empty());
    EXPECT_EQ(pane->PagesText(), L"/0页");
    ClickPane(*pane, L"BtnFront");
    ClickPane(*pane, L"BtnBack");
    EXPECT_EQ(pane->CurrentPage(), 0);
    EXPECT_EQ(pane->PageEdit()->text(), QStringLiteral("0"));
}

TEST_F(HistoryPaneTest, FileRecordsLinkTheFileAndItsFolder)
{
    FillChat(5); // record 4 is a received file
    const int numberedBefore = NextFileLinkId();
    CChatDialog* window = nullptr;
    CDlgShowHistory* pane = OpenHistory(window);
    ASSERT_NE(pane, nullptr);
    const std::wstring text = PaneText(*pane);
    EXPECT_NE(text.find(L"接收文件：" + receivedFile + L"\n打开文件 打开文件夹 \n\n"), std::wstring::npos)
        << "the links on the line after the file's, then a blank line";
    std::vector<std::string> opened;
    pane->View()->SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    const std::vector<LinkRecord>& links = pane->View()->Links();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].kind, 8);
    EXPECT_EQ(links[1].kind, 9);
    EXPECT_EQ(links[0].value, links[1].value) << "one link group";
    EXPECT_GT(links[0].value, numberedBefore) << "numbered with the conversation views' received-file links";
    // A click in the middle of each link.
    for (const LinkRecord& link : std::vector<LinkRecord>(links)) {
        QTextCursor cursor(pane->View()->document());
        cursor.setPosition(link.start + link.length / 2);
        const QRect at = pane->View()->cursorRect(cursor);
        QTest::mouseClick(pane->View()->viewport(), Qt::LeftButton, {}, at.center());

        PumpEvents();
    }
    const std::string file = platform::W2UTF8(receivedFile);
    EXPECT_EQ(opened, (std::vector<std::string>{file, file.substr(0, file.rfind('/') + 1)}));
}

// Web and mail addresses in a chat are links a click opens; the words
// around them, and what is no address, stay plain.
TEST_F(HistoryPaneTest, AddressesInAChatOpenOnAClick)
{
    ASSERT_NO_FATAL_FAILURE(StoreChats({L"看https://example.com/a?b=1，好的", L"mail mailto:bob@example.com.",
                                        L"see (http://example.org/x) or www.example.net or file:///etc/passwd"},
                                       false));
    CChatDialog* window = nullptr;
    CDlgShowHistory* pane = OpenHistory(window);
    ASSERT_NE(pane, nullptr);
    CVisRichEditCtrl& view = *pane->View();
    std::vector<std::string> opened;
    view.SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    for (const char* text : {"example.com/a", "bob@example", "example.org/x", "好的", "www.example.net", "etc/passwd"})
        ASSERT_NO_FATAL_FAILURE(testsupport::ClickText(view, QString::fromUtf8(text)));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a?b=1", "mailto:bob@example.com",
                                                "http://example.org/x"}));
}

// The links of the text in the view, each counted once.
int LinkCount(const QTextDocument& text)
{
    int links = 0;
    for (QTextBlock block = text.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            links += it.fragment().charFormat().isAnchor() ? 1 : 0;
    return links;
}

// A chat made of thousands of addresses: every one becomes a link a click
// opens, linked a bounded step a turn, so that the window answers between
// the steps: a call the first step posts to the event loop runs while some
// of the addresses are linked and others not yet.
TEST_F(HistoryPaneTest, AChatOfManyAddressesIsLinkedAStepATurn)
{
    constexpr int kAddresses = 2000;
    std::wstring chat;
    for (int i = 0; i < kAddresses; ++i)
        chat += L"http://example.com/p" + std::to_wstring(i) + L"\n";
    ASSERT_NO_FATAL_FAILURE(StoreChats({chat}, false));
    HeldReads& reads = HeldReads::Get();
    CChatDialog* window = Open(L"bob");
    ASSERT_NE(window, nullptr);
    // The page is held back until the view is watched.
    reads.Shut();
    Click(*window->FrontEnd(), L"BtnChatRecord");
    PumpEvents();
    auto* pane = dynamic_cast<CDlgShowHistory*>(window->HistoryPane());
    const bool held = reads.WaitHeld();
    if (!pane || !held)
        reads.Open();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(held);
    CVisRichEditCtrl& view = *pane->View();
    QTextDocument& text = *view.document();
    int linkedWhenLoopRan = -1;
    bool posted = false;
    const QMetaObject::Connection watch =
        QObject::connect(&text, &QTextDocument::contentsChange, pane, [&](int, int, int) {
            if (posted || LinkCount(text) == 0)
                return;
            posted = true;
            QMetaObject::invokeMethod(
                pane, [&] { linkedWhenLoopRan = LinkCount(text); }, Qt::QueuedConnection);
        });
    reads.Open();
    WaitForPage(*pane);
    QObject::disconnect(watch);
    ASSERT_TRUE(PumpUntil([&] { return !view.HasDeferredText(); }));

    EXPECT_EQ(LinkCount(text), kAddresses) << "every address a link";
    EXPECT_GT(linkedWhenLoopRan, 0);
    EXPECT_LT(linkedWhenLoopRan, kAddresses) << "the event loop ran only once every address was linked";
    std::vector<std::string> opened;
    view.SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    for (const char* address : {"example.com/p0", "example.com/p1000", "example.com/p1999"})
        ASSERT_NO_FATAL_FAILURE(testsupport::ClickText(view, QString::fromUtf8(address)));
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.com/p0", "http://example.com/p1000",
                                                "http://example.com/p1999"}));
}

// A record whose body cannot be read is not left out without a word: its
// header and the history manager's notice stand in its place, and the log
// says which record it was; the records around it show as ever.
TEST_F(HistoryPaneTest, ARecordThatCannotBeReadIsShownAsSuchAndLogged)
{
    ASSERT_NO_FATAL_FAILURE(StoreChats({L"before words"}, false));
    {
        history store;
        ASSERT_TRUE(store.open(paneEnv.personal + L"history.db"));
        std::vector<his_feild_st> records{
            MakeHistoryRecord(L"single", 1773000600, L"bob", L"alice", L"<historymessage type=\"TEXT_MSG\"><bo"),
            MakeHistoryRecord(L"single", 1773000660, L"bob", L"alice",
                              CChatMsgMgr().GetTextHistoryXml(L"after words", FontRecord{}, 0))};
        ASSERT_TRUE(store.write_batch(records.data(), records.size()));
    }
    testsupport::ClientLogCapture log("history_pane_unreadable_log", 1);
    CChatDialog* window = nullptr;
    CDlgShowHistory* pane = OpenHistory(window);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->ShownRecords(), 3);
    const std::wstring text = PaneText(*pane);
    const size_t before = text.find(L"before words");
    const size_t notice = text.find(chat::kHistoryUnreadable);
    const size_t after = text.find(L"after words");
    ASSERT_NE(notice, std::wstring::npos) << platform::W2UTF8(text);
    EXPECT_LT(before, notice);
    EXPECT_LT(notice, after);
    EXPECT_NE(text.rfind(L"Bob ", notice), std::wstring::npos) << "the record's header";
    EXPECT_EQ(text.find(L"<bo"), std::wstring::npos) << "the damaged body itself";
    EXPECT_NE(log.Text().find("history record"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("cannot be read"), std::string::npos) << log.Text();
}

TEST_F(HistoryPaneTest, HeadersShowWhoSpokeInTheirColour)
{
    FillChat(2); // record 0 from bob, record 1 from alice
    CChatDialog* window = nullptr;
    CDlgShowHistory* pane = OpenHistory(window);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(LineColour(*pane, QStringLiteral("Bob ")), QColor(0, 0, 255)) << "the peer, by display name";
    EXPECT_EQ(LineColour(*pane, QStringLiteral("alice ")), QColor(0, 128, 64)) << "the user's own, by id";
}

TEST_F(HistoryPaneTest, AHugeBodyShowsABoundedPartWithTheNoticeAndTheRestOfThePage)
{
    // A peer may send 16 MiB in one line: the page shows the first 64 Ki
    // characters of each such run and then says how many it left out, as
    // the history manager does; the records around it show whole.
    std::wstring huge;
    huge.reserve((size_t(16) << 20) / 2);
    while (huge.size() * 2 < (size_t(16) << 20)) // "中文ab": 8 bytes, 4 characters
        huge += L"中文ab";
    const std::wstring rich = L"<OvikRichEditFormat><Object type=\"0\">" + std::wstring(200000, L'字') +
                              L"</Object><Object type=\"0\">tail words</Object></OvikRichEditFormat>";
    ASSERT_NO_FATAL_FAILURE(StoreChats({L"before words", huge, rich, L"after words"}, false));
    CChatDialog* window = nullptr;
    CDlgShowHistory* pane = OpenHistory(window);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->ShownRecords(), 4);
    const std::wstring text = PaneText(*pane);
    for (const wchar_t* shown : {L"before words", L"after words", L"tail words", L"中文ab中文ab"})
        EXPECT_NE(text.find(shown), std::wstring::npos) << platform::W2UTF8(shown);
    const auto notice = [](size_t leftOut) {
        return L"……（此条消息过长，以下 " + std::to_wstring(leftOut) + L" 个字未显示，导出聊天记录可得全文）";
    };
    EXPECT_NE(text.find(notice(huge.size() - 65536)), std::wstring::npos) << "the 16 MiB line";
    EXPECT_NE(text.find(notice(200000 - 65536)), std::wstring::npos) << "a long text object of the rich format";
    EXPECT_LT(text.size(), size_t(3 * 65536)) << "the page holds two bounded runs and a few short lines";
}

// A last page that holds a huge chat opens at its end, as any other page
// does: the huge chat's notice and the newer chats after it are in sight
// once the page is laid out. The view keeps to its end only while the user
// leaves it there.
TEST_F(HistoryPaneTest, ALastPageWithAHugeChatOpensAtTheNewest)
{
    std::string huge;
    while (huge.size() < (size_t(16) << 20))
        huge += "中文ab "; // 9 bytes, 5 characters
    std::vector<std::wstring> chats;
    for (int i = 0; i < 3; ++i)
        chats.push_back(L"older words " + std::to_wstring(i));
    chats.push_back(platform::UTF82W(huge));
    for (int i = 0; i < 6; ++i)
        chats.push_back(L"newer words " + std::to_wstring(i));
    ASSERT_NO_FATAL_FAILURE(StoreChats(chats, true));
    CChatDialog* window = nullptr;
    CDlgShowHistory* pane = OpenHistory(window);
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(pane->ShownRecords(), 10);
    CVisRichEditCtrl& view = *pane->View();
    // The page's text all in and laid out.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !view.HasDeferredText(); }));
    QTextDocument& text = *view.document();
    text.documentLayout()->blockBoundingRect(text.lastBlock());
    PumpEvents();

    const QScrollBar& bar = *view.verticalScrollBar();
    EXPECT_EQ(bar.value(), bar.maximum()) << "of " << bar.maximum();
    // The newest chat and the notice are in sight.
    for (const QString& wanted : {QStringLiteral("newer words 5"), QStringLiteral("导出聊天记录可得全文")}) {
        const QTextCursor found = text.find(wanted);
        ASSERT_FALSE(found.isNull()) << wanted.toStdString();
        EXPECT_TRUE(view.viewport()->rect().contains(view.cursorRect(found))) << wanted.toStdString();
    }

    // Moved off its end, the view stays where the user put it as its text
    // grows taller; moved back to the end, it follows the end again.
    const auto narrower = [&] {
        view.resize(view.width() - 40, view.height());
        text.documentLayout()->blockBoundingRect(text.lastBlock());
        PumpEvents();
    };
    QTest::keyClick(&view, Qt::Key_Home);
    ASSERT_EQ(bar.value(), 0);
    const int before = bar.maximum();
    narrower();
    ASSERT_GT(bar.maximum(), before) << "the text grew taller";
    EXPECT_EQ(bar.value(), 0);
    QTest::keyClick(&view, Qt::Key_End);
    ASSERT_EQ(bar.value(), bar.maximum());
    narrower();
    EXPECT_EQ(bar.value(), bar.maximum());
}

TEST_F(HistoryPaneTest, MoreHistoryStartsTheManagerWithAnArgumentVector)
{
    const std::wstring peer = L"bo\"b x";
    auto* window = dynamic_cast<CChatDialog*>(manager.GetOrCreate(DLG_CHAT, peer));
    ASSERT_NE(window, nullptr);
    window->show();
    Click(*window->FrontEnd(), L"BtnChatRecord");
    PumpEvents();
    auto* pane = dynamic_cast<CDlgShowHistory*>(window->HistoryPane());
    ASSERT_NE(pane, nullptr);
    ClickPane(*pane, L"BtnHistoryMore");
    ASSERT_EQ(paneEnv.started.size(), 1u);
    EXPECT_EQ(paneEnv.started[0], (std::vector<std::string>{"-s", platform::W2UTF8(paneEnv.personal), "-u", "alice",
                                                            "-q", "bo\"b x", "-o", "1"}));
}

} // namespace
