// Many senders of unread chat messages: the client keeps at most the chat
// pool's limit of windows, and a sender whose hidden window made room still
// shows its messages when the user opens it from the pending list.
#include "signed_in_fixture.h"

#include "chat/held_messages.h"
#include "msgflow/msg_cache.h"
#include "richedit/vis_rich_edit.h"

namespace mwtest {
namespace {

class ChatPoolTest : public SignedInTest {};

std::string ChatStanza(const std::string& from, const std::string& text)
{
    return "<message from=\"" + from + "\" to=\"" + imtest::SampleId("alice") + "\" type=\"chat\"><body color=\"0\" height=\"-12\" "
           "facename=\"微软雅黑\">" + text + "</body></message>";
}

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

} // namespace
} // namespace mwtest
