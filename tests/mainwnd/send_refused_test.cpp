// A message the server does not pass on, through the program's own assembly
// against the sample server: the chat window that showed it as sent says
// that it did not reach the peer.
#include "signed_in_fixture.h"

#include "chat/chat_logic.h"
#include "chat/chat_ui.h"
#include "richedit/vis_rich_edit.h"

using namespace mwtest;
using imtest::SampleId;
using imtest::SampleOrganisation;

namespace {

class SendRefusedTest : public SignedInTest {
protected:
    static bool ViewHas(const CChatDialog& chat, const std::wstring& text)
    {
        return chat.HistoryView()->toPlainText().toStdWString().find(text) != std::wstring::npos;
    }
};

// bob is not signed in and the server already holds as many messages for him
// as it takes: alice's message is refused, and her window says so in its
// notice strip and in the conversation, below the message it echoed.
TEST_F(SendRefusedTest, AMessageTheFullOfflineStoreRefusesIsToldInTheChatWindow)
{
    SignIn();
    auto carol = Other("carol");
    for (size_t i = 0; i < SampleOrganisation::kMaxHeldMessages; ++i)
        ASSERT_TRUE(carol->send("<message to=\"" + SampleId("bob") + "\" type=\"chat\" flag=\"offline\"><body>held " +
                                std::to_string(i) + "</body></message>"));
    // The server takes one connection's stanzas in order: once this is
    // answered, carol's messages are held.
    ASSERT_EQ(carol->request("<iq type=\"get\" method=\"vcard\" id=\"77\"/>", "77").id(), "77");

    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    QTest::keyClicks(chat->InputBox(), QStringLiteral("one too many"));
    ClickElement(*chat->FrontEnd(), L"BtnChatSend");
    const std::wstring notice = chat::SendRefusedNotice(SampleOrganisation::kOfflineStoreFull);
    ASSERT_TRUE(PumpUntil([&] { return ViewHas(*chat, notice); })) << chat->HistoryView()->toPlainText().toStdString();
    EXPECT_EQ(chat->Strip().Text(), notice);
    const std::wstring view = chat->HistoryView()->toPlainText().toStdWString();
    EXPECT_LT(view.find(L"one too many"), view.find(notice)) << "told below the message it concerns";
}

} // namespace
