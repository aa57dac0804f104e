// End to end against the scripted IM server: a session carries the peer's
// stanzas into the message layer, which posts a chat for a closed window to
// the main window; the main window's router opens the real chat window
// through the dialog manager, which shows the message (the record freed
// once: the sanitizer build checks). The user's answer, nudge and typing
// notices leave through the same session to the server.
#include "chat_fixture.h"

#include "chat/held_messages.h"
#include "chat/chat_file_pane.h"
#include "chat/main_router.h"

#include "message/records.h"
#include "platform/text.h"
#include "richedit/rich_format.h"
#include "richedit/vis_rich_edit.h"

#include "../msgflow/msgflow_support.h"

#include <QDir>
#include <QImage>
#include <QTest>

#include <fstream>

namespace {

// The messaging tests' context with the real chat window behind DLG_CHAT.
class ChatContext : public msgtest::TestContext {
public:
    IMsgWindow* FindWindow(int type, const std::wstring& key) override
    {
        if (type != DLG_CHAT)
            return msgtest::TestContext::FindWindow(type, key);
        return dynamic_cast<IMsgWindow*>(GetAppDialogManager()->Find(type, key));
    }
    IMsgWindow* GetOrCreateWindow(int type, const std::wstring& key) override
    {
        if (type != DLG_CHAT)
            return msgtest::TestContext::GetOrCreateWindow(type, key);
        return dynamic_cast<IMsgWindow*>(GetAppDialogManager()->GetOrCreate(type, key));
    }
    // The chat windows' clock stamps what arrives too.
    std::time_t Now() override { return now ? *now : msgtest::TestContext::Now(); }
    const std::time_t* now = nullptr;
};

// The main window as far as the router needs it here.
class MainHost : public IMainRouterHost {
public:
    explicit MainHost(ChatContext& context) : m_context(context) {}
    bool HasMessageParser() override { return m_context.parser != nullptr; }
    platform::WindowHandle MainWindow() override { return m_context.main->Handle(); }
    CUserSet* UserSet() override { return &m_context.settings; }
    bool HasUser() override { return true; }
    bool IsLocked() override { return false; }
    bool SetMailCount(int) override { return true; }
    bool PlaySound(SoundEvent) override { return true; }
    std::vector<UserEntry> FriendEntries(const std::wstring&) override { return {}; }
    bool IsDirectoryUser(const std::wstring&) override { return true; }
    std::wstring OrganisationName(const std::wstring& uid) override { return uid; }
    bool AddFriend(const std::wstring&, const std::wstring&, const std::wstring&) override { return false; }
    std::optional<UserEntry> FindFriendInGroup(const std::wstring&, const std::wstring&) override { return {}; }
    void PostToFriendList(uintptr_t, std::unique_ptr<UserEntry>) override {}
    void ApplyPresence(const PresenceRecord&) override {}
    bool HasRequestWindow(const std::wstring&, const std::wstring&) override { return false; }
    void OpenRequestWindow(const FourStringRecord&) override {}
    void ShowNoticeTip(const std::wstring&) override {}
    int ToastCount() override { return 0; }
    bool HasToastManager() override { return true; }
    bool ShowToast(const std::wstring&, const std::wstring&) override { return true; }
    void MessageBox(const std::wstring&, const std::wstring&) override {}
    void OpenSmsComposer(const std::wstring&) override {}
    bool CreateGroupChat(const std::wstring&, const std::vector<std::wstring>&) override { return false; }

private:
    ChatContext& m_context;
};

class ChatEndToEndTest : public ChatWindowTest {
protected:
    void SetUp() override
    {
        ChatWindowTest::SetUp();
        env.useSession = true;
        context = std::make_unique<ChatContext>();
        context->now = &env.now;
        mainHost = std::make_unique<MainHost>(*context);
        router = std::make_unique<CMainMessageRouter>(*mainHost, nullptr);
        // The main window's procedure: the router first, as the main window wires it.
        context->main->handler = [this](uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
            intptr_t result = 0;
            if (router->Handle(message, wParam, lParam, result)) {
                routed.push_back(message);
                return result;
            }
            FreePostedRecord(message, wParam, lParam);
            return 0;
        };
        tip = std::make_unique<msgtest::TipWindow>(*context);
        host = std::make_unique<msgtest::SessionHost>(*context);
        env.layerBuilder = &context->single;
    }
    void TearDown() override
    {
        host.reset();
        tip.reset();
        manager.DestroyAll();
        context.reset();
        ChatWindowTest::TearDown();
    }
    CChatDialog* Chat(const std::wstring& peer) { return dynamic_cast<CChatDialog*>(manager.Find(DLG_CHAT, peer)); }
    std::optional<imtest::Stanza> Expect(const imtest::Expect& expected)
    {
        return msgtest::ExpectPumping(host->server, expected);
    }

    std::unique_ptr<ChatContext> context;
    std::unique_ptr<MainHost> mainHost;
    std::unique_ptr<CMainMessageRouter> router;
    std::unique_ptr<msgtest::TipWindow> tip;
    std::unique_ptr<msgtest::SessionHost> host;
    std::vector<uint32_t> routed;
};

TEST_F(ChatEndToEndTest, AMessageForAClosedWindowOpensItAndTheAnswerGoesOut)
{
    // The peer's message with a face, as the peer's client writes it.
    CVisRichEditCtrl peerInput;
    peerInput.setPlainText(QStringLiteral("hi alice "));
    peerInput.moveCursor(QTextCursor::End);
    const std::wstring face = (dir.path() + "/face/3.gif").toStdWString();
    peerInput.InsertAnimatedImage(richedit::PictureInfo(face, 9003, 1, L"3.gif"), face);
    const std::wstring body = peerInput.GetContentXml(dir.path().toStdWString(), dir.path().toStdWString(), 0).text;
    ASSERT_TRUE(host->server.send("<message from=\"bob\" to=\"alice\" type=\"chat\"><body color=\"0\" height=\"-12\" "
                                  "facename=\"Sans\"><![CDATA[" + platform::W2UTF8(body) + "]]></body></message>"));
    // The window is made hidden, and keeps the message unread until shown.
    ASSERT_TRUE(PumpUntil([&] { return Chat(L"bob") && chat::HeldMessages().Count(env.settings.account, L"bob") == 1; }));
    CChatDialog* window = Chat(L"bob");
    // The message layer had the main window make the window (6579, the
    // unread path) or hand it the record (2031).
    EXPECT_TRUE(std::find(routed.begin(), routed.end(), WM_PREPARE_WINDOW) != routed.end() ||
                std::find(routed.begin(), routed.end(), WM_MSG_TO_MAIN) != routed.end());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ViewText(*window).find(L"hi alice"), std::wstring::npos);
    window->show();
    PumpEvents();
    EXPECT_NE(ViewText(*window).find(L"hi alice"), std::wstring::npos);
    EXPECT_FALSE(window->HistoryView()->Pictures().Count() == 0) << "the face is in the view";
    EXPECT_EQ(chat::HeldMessages().Count(env.settings.account, L"bob"), 0u);

    // A second message goes straight to the open window.
    ASSERT_TRUE(host->server.send("<message from=\"bob\" type=\"chat\"><body>again</body></message>"));
    ASSERT_TRUE(PumpUntil([&] { return ViewText(*window).find(L"again") != std::wstring::npos; }));

    // The answer.
    window->InputBox()->setFocus();
    QTest::keyClicks(window->InputBox(), "see you at four");
    auto typing = Expect(imtest::Expect::Root("message").Attr("type", "event").Attr("to", "bob"));
    ASSERT_TRUE(typing);
    EXPECT_NE(typing->xml.find("method=\"typing\""), std::string::npos);
    // With a face and a picture.
    platform::SendMessage(window->Handle(), WM_CHAT_FACE_CHOSEN, 0, 9002);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(dir.filePath("answer.png"), "PNG"));
    env.picture = dir.filePath("answer.png");
    platform::SendMessage(window->Handle(), WM_CHAT_PICTURE, 0, 0);
    Click(*window->FrontEnd(), L"BtnChatSend");
    auto chat = Expect(imtest::Expect::Root("message").Attr("type", "chat").Attr("to", "bob"));
    ASSERT_TRUE(chat);
    EXPECT_NE(chat->xml.find("see you at four"), std::string::npos);
    EXPECT_NE(chat->xml.find("OvikRichEditFormat"), std::string::npos) << "the face and picture travel as objects";
    EXPECT_NE(ViewText(*window).find(L"see you at four"), std::wstring::npos);
    EXPECT_GE(window->HistoryView()->Pictures().Count(), 3u) << "the peer's face, our face and picture";
}

// Messages for a window not shown yet wait until it is: each is headed with
// the moment it came (or its delay stamp), not the moment the window first
// shows, and they keep the order they came in, a received file's block
// under its own message and before the next one.
TEST_F(ChatEndToEndTest, HeldMessagesShowTheTimeTheyCameInTheOrderTheyCame)
{
    ChatFileSettings files;
    files.receivedFolder = dir.filePath("received").toStdString();
    QDir().mkpath(dir.filePath("received"));
    SetChatFileSettings(&files);
    const std::string fileName = dir.filePath("agenda.txt").toStdString();
    std::ofstream(fileName, std::ios::binary) << "items";
    std::wstring shownName;
    const richedit::WriteResult packed =
        richedit::WriteOfflineFileObject(platform::UTF82W(fileName), dir.path().toStdWString() + L"/", shownName);
    ASSERT_EQ(packed.status, richedit::WriteStatus::Body);
    CVisRichEditCtrl peerInput;
    peerInput.setPlainText(QStringLiteral("pic "));
    peerInput.moveCursor(QTextCursor::End);
    const std::wstring face = (dir.path() + "/face/3.gif").toStdWString();
    peerInput.InsertAnimatedImage(richedit::PictureInfo(face, 9003, 1, L"3.gif"), face);
    const std::wstring picture = peerInput.GetContentXml(dir.path().toStdWString(), dir.path().toStdWString(), 0).text;

    const std::time_t first = env.now;
    const std::time_t stamped = first - 3600;
    struct Arrival {
        int secondsAfter; // the previous one
        std::string attributes;
        std::wstring body;
    } arrivals[] = {
        {0, "", L"b1"},
        {4, "", packed.text},
        {2, "", picture},
        {9, "", L"b4"},
        {3, " time=\"" + std::to_string(stamped) + "\"", L"stamped an hour ago"},
    };
    size_t held = 0;
    for (const Arrival& arrival : arrivals) {
        env.now += arrival.secondsAfter;
        ASSERT_TRUE(host->server.send("<message from=\"bob\" to=\"alice\" type=\"chat\"" + arrival.attributes +
                                      "><body><![CDATA[" + platform::W2UTF8(arrival.body) + "]]></body></message>"));
        ++held;
        ASSERT_TRUE(PumpUntil([&] { return Chat(L"bob") && chat::HeldMessages().Count(env.settings.account, L"bob") == held; }));
    }
    CChatDialog* window = Chat(L"bob");
    EXPECT_FALSE(window->isVisible());
    env.now = first + 40;
    window->show();
    const auto fileShown = [&] {
        for (const LinkRecord& link : window->HistoryView()->Links())
            if (link.kind == 4)
                return true;
        return false;
    };
    ASSERT_TRUE(PumpUntil([&] { return fileShown() && ViewText(*window).find(L"stamped") != std::wstring::npos; }));

    const std::wstring text = ViewText(*window);
    const auto header = [&](std::time_t when) { return L"Bob  " + chat::FormatMessageTime(when, env.now); };
    const std::vector<std::wstring> inOrder = {
        header(first),      L"b1",   header(first + 4), L"拒绝", L"接收",  L"另存为", header(first + 6),
        L"pic",             header(first + 15),         L"b4",  header(stamped), L"stamped an hour ago"};
    size_t at = 0;
    for (const std::wstring& piece : inOrder) {
        const size_t found = text.find(piece, at);
        ASSERT_NE(found, std::wstring::npos) << "\"" << platform::W2UTF8(piece) << "\" not after the pieces before it in\n"
                                             << platform::W2UTF8(text);
        at = found + piece.size();
    }
    EXPECT_EQ(text.find(header(first + 40)), std::wstring::npos) << "headed with the moment the window showed";
    EXPECT_EQ(chat::HeldMessages().Count(env.settings.account, L"bob"), 0u);
    SaveScreenshot(*window, "held_messages_in_order");
    SetChatFileSettings(nullptr);
}

TEST_F(ChatEndToEndTest, ARecordPostedToTheMainWindowOpensTheChatWindow)
{
    auto record = std::make_unique<ChatMessageRecord>();
    record->from = L"carol";
    record->body = L"through the main window";
    ASSERT_TRUE(platform::PostRecord(context->main->Handle(), WM_MSG_TO_MAIN, KIND_CHAT_MESSAGE, std::move(record)));
    ASSERT_TRUE(PumpUntil([&] { return Chat(L"carol") != nullptr; }));
    EXPECT_NE(ViewText(*Chat(L"carol")).find(L"through the main window"), std::wstring::npos);
    EXPECT_EQ(routed, std::vector<uint32_t>{WM_MSG_TO_MAIN});

}

// The server's refusal of a message the user sent is told in the peer's
// chat window, by the code: through the main window when the window was
// closed meanwhile (it opens to say it), straight to it when it is open. It
// is no incoming message: nothing is counted pending. An error message that
// is not the server's answer to one of the user's messages is dropped.
TEST_F(ChatEndToEndTest, ARefusedMessageIsToldInThePeersChatWindow)
{
    const auto sendToBob = [&](CChatDialog& window, const char* text) {
        window.InputBox()->setFocus();
        QTest::keyClicks(window.InputBox(), text);
        Click(*window.FrontEnd(), L"BtnChatSend");
        return Expect(imtest::Expect::Root("message").Attr("type", "chat").Attr("to", "bob")).has_value();
    };
    CChatDialog* window = Open(L"bob");
    ASSERT_TRUE(sendToBob(*window, "first"));
    window->close();
    PumpUntil([&] { return Chat(L"bob") == nullptr; });
    ASSERT_EQ(Chat(L"bob"), nullptr);
    ASSERT_TRUE(host->server.send("<message type=\"error\" to=\"bob\"><error>507</error></message>"));
    ASSERT_TRUE(PumpUntil([&] {
        return Chat(L"bob") && ViewText(*Chat(L"bob")).find(chat::SendRefusedNotice(507)) != std::wstring::npos;
    }));
    window = Chat(L"bob");
    EXPECT_EQ(window->Strip().Text(), chat::SendRefusedNotice(507));
    EXPECT_EQ(routed, std::vector<uint32_t>{WM_MSG_TO_MAIN});

    const struct {
        int code;
        const wchar_t* says;
    } rows[] = {{413, L"消息太大"}, {507, L"离线消息已满"}, {999, L"999"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_NE(chat::SendRefusedNotice(row.code).find(row.says), std::wstring::npos);
        ASSERT_TRUE(sendToBob(*window, "again"));
        ASSERT_TRUE(host->server.send("<message type=\"error\" to=\"bob\"><error>" + std::to_string(row.code) +
                                      "</error></message>"));
        ASSERT_TRUE(PumpUntil([&] { return window->Strip().Text() == chat::SendRefusedNotice(row.code); }));
    }
    EXPECT_EQ(routed.size(), 1u) << "the open window took the others";
    EXPECT_EQ(context->cache->GetUnreadCount(L"bob"), -1) << "nothing pending";

    // Every message sent has had its answer. What follows is no answer to
    // one: another refusal of bob, a peer's error message (relayed with its
    // sender), one that names the user herself, one for a peer never
    // written to. None is told, and no window opens.
    ASSERT_TRUE(sendToBob(*window, "last"));
    const std::wstring viewBefore = ViewText(*window);
    const char* forged[] = {
        "<message from=\"mallory\" type=\"error\" to=\"bob\"><error>507</error></message>",
        "<message from=\"mallory\" type=\"error\" to=\"alice\"><error>507</error></message>",
        "<message type=\"error\" to=\"alice\"><error>507</error></message>",
        "<message type=\"error\" to=\"carol\"><error>507</error></message>",
    };
    for (const char* xml : forged)
        ASSERT_TRUE(host->server.send(xml));
    // The one true refusal after them is told: the forged ones did not use it up.
    ASSERT_TRUE(host->server.send("<message type=\"error\" to=\"bob\"><error>413</error></message>"));
    ASSERT_TRUE(PumpUntil([&] { return window->Strip().Text() == chat::SendRefusedNotice(413); }));
    ASSERT_TRUE(host->server.send("<message type=\"error\" to=\"bob\"><error>507</error></message>"));
    ASSERT_TRUE(host->server.send("<message from=\"bob\" type=\"chat\"><body>after all</body></message>"));
    ASSERT_TRUE(PumpUntil([&] { return ViewText(*window).find(L"after all") != std::wstring::npos; }));
    const std::wstring view = ViewText(*window);
    EXPECT_EQ(view.find(chat::SendRefusedNotice(507), viewBefore.size()), std::wstring::npos);
    EXPECT_EQ(window->Strip().Text(), chat::SendRefusedNotice(413));
    EXPECT_EQ(Chat(L"alice"), nullptr);
    EXPECT_EQ(Chat(L"carol"), nullptr);
    EXPECT_EQ(routed.size(), 1u);
}

// A server may answer from its own domain (the account's, in any case)
// instead of naming no sender: that refusal is told too. A user of that
// domain, a resource of it or another domain is not the server.
TEST_F(ChatEndToEndTest, ARefusalFromTheServersOwnDomainIsTold)
{
    context->account = L"alice@corp.example";
    CChatDialog* window = Open(L"bob@corp.example");
    const struct {
        const char* from;
        bool told;
    } rows[] = {
        {"mallory@corp.example", false}, {"corp.example/relay", false}, {"other.example", false},
        {"@corp.example", false},        {"example", false},            {"corp.example", true},
        {"Corp.Example", true},
    };
    int code = 400;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.from);
        window->InputBox()->setFocus();
        QTest::keyClicks(window->InputBox(), "hello");
        Click(*window->FrontEnd(), L"BtnChatSend");
        ASSERT_TRUE(Expect(imtest::Expect::Root("message").Attr("type", "chat").Attr("to", "bob@corp.example")));
        ++code;
        ASSERT_TRUE(host->server.send("<message from=\"" + std::string(row.from) +
                                      "\" type=\"error\" to=\"bob@corp.example\"><error>" + std::to_string(code) +
                                      "</error></message>"));
        // A message from bob after it shows that the refusal was handled.
        const std::string mark = "mark " + std::to_string(code);
        ASSERT_TRUE(host->server.send("<message from=\"bob@corp.example\" type=\"chat\"><body>" + mark +
                                      "</body></message>"));
        ASSERT_TRUE(PumpUntil([&] { return ViewText(*window).find(std::wstring(mark.begin(), mark.end())) != std::wstring::npos; }));
        EXPECT_EQ(ViewText(*window).find(chat::SendRefusedNotice(code)) != std::wstring::npos, row.told);
        if (!row.told) {
            // The message still awaits its answer: the server's own word
            // for it is told.
            ASSERT_TRUE(host->server.send("<message type=\"error\" to=\"bob@corp.example\"><error>" +
                                          std::to_string(++code) + "</error></message>"));
            ASSERT_TRUE(PumpUntil([&] { return window->Strip().Text() == chat::SendRefusedNotice(code); }));
        }
    }
}

TEST_F(ChatEndToEndTest, NudgesAndTypingNoticesBothWays)
{
    ASSERT_TRUE(host->server.send("<message from=\"bob\" type=\"chat\"><body>ping</body></message>"));
    ASSERT_TRUE(PumpUntil([&] { return Chat(L"bob") != nullptr; }));
    CChatDialog* window = Chat(L"bob");
    window->show();

    ASSERT_TRUE(host->server.send("<message from=\"bob\" type=\"event\"><x method=\"typing\"/></message>"));
    ASSERT_TRUE(PumpUntil([&] { return window->Typing().Step() == 1; }));
    EXPECT_EQ(window->FrontEnd()->TitleText(), L"Bob  输入中.");

    ASSERT_TRUE(host->server.send("<message from=\"bob\" type=\"event\"><x method=\"nudge\"/></message>"));
    ASSERT_TRUE(PumpUntil([&] { return window->Nudge().Shaking(); }));
    EXPECT_NE(ViewText(*window).find(chat::kNoticeNudgeReceived), std::wstring::npos);
    for (int i = 0; i <= chat::CNudgeImpl::kSteps; ++i)
        window->WindowProc(platform::WM_TIMER, chat::CNudgeImpl::kTimerId, 0);

    Click(*window->FrontEnd(), L"BtnChatShock");
    auto nudge = Expect(imtest::Expect::Root("message").Attr("type", "event").Attr("to", "bob"));
    ASSERT_TRUE(nudge);
    EXPECT_NE(nudge->xml.find("method=\"nudge\""), std::string::npos);
}

} // namespace
