// What the message layer posted to a sender's hidden chat window before the
// pool handed that window to the next sender reaches the first sender's own
// window, whatever kind it is, and nothing of it shows in the window under
// the next sender's name. Through the program's own assembly: the pool full
// of hidden windows of senders who wrote, a record posted for the oldest as
// the layer posts it (in its batch for the windows' thread), then, before
// the windows' thread takes it, the main window prepares a window for a new
// sender, which takes the oldest one.
#include "signed_in_fixture.h"

#include "chat/chat_logic.h"
#include "chat/chat_ui.h"
#include "chat/held_messages.h"
#include "message/records.h"
#include "msgflow/message.h"
#include "msgflow/msg_cache.h"
#include "richedit/vis_rich_edit.h"

#include <functional>

namespace mwtest {
namespace handedon {
namespace {

std::string ChatStanza(const std::string& from, const std::string& text)
{
    return "<message from=\"" + from + "\" to=\"" + imtest::SampleId("alice") + "\" type=\"chat\"><body color=\"0\" "
           "height=\"-12\" facename=\"微软雅黑\">" + text + "</body></message>";
}

bool Shows(const CChatDialog& chat, const std::wstring& text)
{
    return chat.HistoryView()->toPlainText().toStdWString().find(text) != std::wstring::npos;
}

constexpr const wchar_t* kFirst = L"poster0";
constexpr const wchar_t* kNext = L"newcomer";
constexpr int32_t kRefusal = 503;

// The record the layer posts to the window, as it posts it.
template <typename T>
void PostForFirst(platform::WindowHandle window, uint32_t message, uintptr_t wParam, std::unique_ptr<T> record)
{
    CMessage* parser = MsgFlowContext().GetMessageParser();
    ASSERT_NE(parser, nullptr);
    parser->Batch().Post(window, message, wParam, reinterpret_cast<intptr_t>(record.release()),
                         [](intptr_t p) { delete reinterpret_cast<T*>(p); });
}

struct HandedOnRow {
    const char* name;
    // The first sender's window made again (opened from the pending list)
    // between the hand-on and the delivery.
    bool reopened;
    std::function<void(platform::WindowHandle)> post;
    // True once the first sender's own window shows what was posted.
    std::function<bool()> reachedOwn;
};
void PrintTo(const HandedOnRow& row, std::ostream* out) { *out << row.name; }

class ChatHandedOnTest : public SignedInTest, public ::testing::WithParamInterface<HandedOnRow> {
protected:
    // The store is the process's: what a row left unread is not the next one's.
    void TearDown() override
    {
        SignedInTest::TearDown();
        chat::HeldMessages().Clear();
    }
};

TEST_P(ChatHandedOnTest, WhatWasPostedForTheFirstSenderReachesOnlyHisOwnWindow)
{
    const HandedOnRow& row = GetParam();
    COvikIMDlg& main = SignIn();
    Settings().bNodgeTip = true;
    IMMsgCacheMgr* pending = CUserApp::Existing()->GetMsgCacheMgr();
    ASSERT_NE(pending, nullptr);
    // As many hidden windows as the pool keeps, each holding its poster's
    // unread chat; the first poster's window was handed out first.
    const int posters = CManagerDialog::kChatWindowLimit;
    for (int i = 0; i < posters; ++i)
        server.send(ChatStanza("poster" + std::to_string(i), "hello from poster" + std::to_string(i)));
    const std::wstring last = L"poster" + std::to_wstring(posters - 1);
    ASSERT_TRUE(PumpUntil([&] {
        return pending->GetUnreadCount(last) == 1 && Chat(last) &&
               chat::HeldMessages().Count(Settings().account, last) == 1;
    }));
    CChatDialog* window = Chat(kFirst);
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(window->isVisible());

    row.post(window->GetSafeHwnd());
    // Before the windows' thread takes the record: a new sender's window is
    // prepared, as for his unread message, and the pool hands him the first
    // poster's window.
    const std::wstring next = kNext;
    pending->Store(next);
    platform::SendMessage(main.GetSafeHwnd(), WM_PREPARE_WINDOW, DLG_CHAT, reinterpret_cast<intptr_t>(next.c_str()));
    ASSERT_EQ(Chat(kNext), window) << "the first poster's window is handed on";
    ASSERT_EQ(Chat(kFirst), nullptr);
    if (row.reopened) {
        pending->OpenSender(kFirst);
        ASSERT_NE(Chat(kFirst), nullptr);
        ASSERT_NE(Chat(kFirst), window);
    }

    ASSERT_TRUE(PumpUntil(row.reachedOwn)) << "the first poster's own window did not get it";
    Pump();
    // Nothing of it in the window now the newcomer's: no text, no notice,
    // no transfer, no typing, not popped up.
    ASSERT_EQ(Chat(kNext), window);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->HasFilePane());
    EXPECT_EQ(window->Typing().Step(), 0);
    EXPECT_EQ(chat::HeldMessages().Count(Settings().account, kNext), 0u);
    for (const std::wstring& text : {std::wstring(L"poster0"), std::wstring(chat::kNoticeNudgeReceived),
                                     chat::SendRefusedNotice(kRefusal), std::wstring(L"f7.txt")})
        EXPECT_FALSE(Shows(*window, text)) << platform::W2UTF8(text);
    EXPECT_FALSE(window->FrontEnd()->TitleText().find(L"poster0") != std::wstring::npos);
    EXPECT_TRUE(pending->IsPending(kNext));
}

// The fixture's look-ups, for the rows.
struct Lookups : SignedInTest {
    using SignedInTest::Chat;
    using SignedInTest::Settings;
};
CChatDialog* Own() { return Lookups::Chat(kFirst); }
size_t HeldFor(const wchar_t* sender) { return chat::HeldMessages().Count(Lookups::Settings().account, sender); }

std::unique_ptr<ChatEventRecord> Event(const wchar_t* method)
{
    auto record = std::make_unique<ChatEventRecord>();
    record->from = kFirst;
    record->method = method;
    return record;
}

const HandedOnRow kRows[] = {
    {"Chat", false,
     [](platform::WindowHandle window) {
         auto record = std::make_unique<ChatMessageRecord>();
         record->from = kFirst;
         record->body = L"later from poster0";
         PostForFirst(window, WM_CHAT_MESSAGE, 0, std::move(record));
     },
     // Held for his window, hidden as the one it was posted to.
     [] { return HeldFor(kFirst) == 2 && Own() && !Own()->isVisible(); }},
    {"ChatToAWindowMadeAgain", true,
     [](platform::WindowHandle window) {
         auto record = std::make_unique<ChatMessageRecord>();
         record->from = kFirst;
         record->body = L"later from poster0";
         PostForFirst(window, WM_CHAT_MESSAGE, 0, std::move(record));
     },
     [] { return Own() && Shows(*Own(), L"later from poster0"); }},
    {"Nudge", false, [](platform::WindowHandle window) { PostForFirst(window, WM_CHAT_EVENT, 0, Event(L"nudge")); },
     [] { return Own() && Own()->isVisible() && Shows(*Own(), chat::kNoticeNudgeReceived); }},
    {"Typing", true, [](platform::WindowHandle window) { PostForFirst(window, WM_CHAT_EVENT, 0, Event(L"typing")); },
     [] { return Own() && Own()->Typing().Step() != 0; }},
    // A typing notice for a window that is gone opens none.
    {"TypingWithoutAWindow", false,
     [](platform::WindowHandle window) { PostForFirst(window, WM_CHAT_EVENT, 0, Event(L"typing")); },
     [] { return MsgFlowContext().GetMessageParser()->Batch().Waiting() == 0 && !Own(); }},
    {"FileOffer", false,
     [](platform::WindowHandle window) {
         auto record = std::make_unique<FiveStringRecord>(FiveStringRecord{kFirst, L"7", L"ab12", L"f7.txt", L"12"});
         PostForFirst(window, WM_CHAT_FILE, KIND_FILE_SEND, std::move(record));
     },
     [] { return Own() && Own()->HasFilePane(); }},
    // An answer to a transfer and the peer's connection details: the
    // window made again has no transfer for them; they are dropped.
    {"FileAnswer", true,
     [](platform::WindowHandle window) {
         auto record = std::make_unique<FileResultRecord>();
         record->from = kFirst;
         record->id = L"7";
         record->result = L"ok";
         PostForFirst(window, WM_CHAT_FILE, KIND_FILE_RESULT, std::move(record));
     },
     [] { return MsgFlowContext().GetMessageParser()->Batch().Waiting() == 0; }},
    {"ConnectionDetails", false,
     [](platform::WindowHandle window) {
         auto record = std::make_unique<SevenStringRecord>(
             SevenStringRecord{kFirst, L"192.0.2.7", L"4000", L"10.0.0.7", L"4001", L"1", L"u7"});
         PostForFirst(window, WM_CHAT_FILE, KIND_STUN_INFO, std::move(record));
     },
     [] { return MsgFlowContext().GetMessageParser()->Batch().Waiting() == 0 && !Own(); }},
    {"Refusal", false,
     [](platform::WindowHandle window) {
         auto record = std::make_unique<MessageErrorRecord>();
         record->to = kFirst;
         record->code = kRefusal;
         PostForFirst(window, WM_CHAT_SEND_ERROR, 0, std::move(record));
     },
     [] { return Own() && Shows(*Own(), chat::SendRefusedNotice(kRefusal)); }},
};

// A chat posted to bob's open window just before the user closed it, when
// the pool already kept a spare window and so released bob's: it reaches a
// window of bob's, not nobody.
class ChatReleasedTest : public SignedInTest {};

TEST_F(ChatReleasedTest, AChatPostedToAWindowThePoolReleasedOpensBobsWindow)
{
    SignIn();
    const std::wstring carol = imtest::SampleId(L"carol");
    const std::wstring bob = imtest::SampleId(L"bob");
    CChatDialog* spare = OpenChat(carol);
    ASSERT_NE(spare, nullptr);
    CChatDialog* window = OpenChat(bob);
    ASSERT_NE(window, nullptr);
    ClickElement(*spare->FrontEnd(), L"BtnCloseChat");
    ASSERT_TRUE(PumpUntil([&] { return !Chat(carol); }));

    // The reader parses bob's chat and posts it to his open window.
    CXmlDocument stanza(ChatStanza(imtest::SampleId("bob"), "just before you closed"));
    stanza.LoadInPlace();
    CMessage* parser = MsgFlowContext().GetMessageParser();
    ASSERT_NE(parser, nullptr);
    ASSERT_TRUE(parser->ParseByType(stanza));
    ASSERT_EQ(parser->Batch().Waiting(), 1u);
    // As closing gives it back; the pool keeps one spare window only.
    ASSERT_EQ(GetAppDialogManager()->Recycle(window, DLG_CHAT), 1) << "bob's window is released, not kept";
    ASSERT_EQ(Chat(bob), nullptr);

    ASSERT_TRUE(PumpUntil([&] {
        CChatDialog* own = Chat(bob);
        return own && own->isVisible() && Shows(*own, L"just before you closed");
    }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChatHandedOnTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<HandedOnRow>& info) { return std::string(info.param.name); });

} // namespace
} // namespace handedon
} // namespace mwtest
