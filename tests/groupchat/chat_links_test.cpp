// The chat window's ways out of the conversation, with real clicks: a group
// chat started with the peer (each start replaces the picker), the mail
// button by send-mail type and signed-in state, the placeholders and the
// settings link.
#include "../chat/chat_fixture.h"

#include "chat/chat_links.h"
#include "chat/chat_ui.h"

#include "richedit/rules.h"
#include "richedit/vis_rich_edit.h"
#include "utility/user_set.h"

#include <QMenu>
#include <QTimer>

namespace {

// Records each request in call order instead of opening anything, so the tests can check both what
// was asked for and how often.
class FakeLinks : public IChatLinksEnvironment {
public:
    platform::WindowHandle MainWindow() override { return 0; }
    bool OpenGroupPicker(QWidget*, const std::vector<std::wstring>& preselected) override
    {
        pickers.push_back(preselected);
        return true;
    }
    void OpenWebMail(const std::wstring& account, const std::wstring& peer) override { webmail.push_back(account + L"|" + peer); }
    void OpenMail(QWidget*, const std::wstring& recipients, const std::wstring* body) override
    {
        mails.push_back({recipients, body ? *body : L"<none>"});
    }
    void Placeholder(QWidget*, const std::wstring& text) override { placeholders.push_back(text); }

    std::vector<std::vector<std::wstring>> pickers;
    std::vector<std::wstring> webmail;
    std::vector<std::pair<std::wstring, std::wstring>> mails;
    std::vector<std::wstring> placeholders;
};

class ChatLinksTest : public ChatWindowTest {
protected:
    void SetUp() override
    {
        ChatWindowTest::SetUp();
        // Only a pointer to a member of this fixture is registered, so TearDown has to take it
        // back before the fixture is destroyed.
        SetChatLinksEnvironment(&links);
        env.settings.SetOption({L"allow_muc_invite", L"yes", L""});
    }
    void TearDown() override
    {
        SetChatLinksEnvironment(nullptr);
        ChatWindowTest::TearDown();
    }
    // Closes the mail menu once it shows (its exec runs a loop of its own).
    void CloseMailMenuWhenShown(CChatDialog* window)
    {
        // Parented to the fixture's closer, so a timer whose menu never shows still ends with the
        // test. It polls every 5 ms, and the null check covers the ticks before the menu exists.
        auto* timer = new QTimer(&closer);
        QObject::connect(timer, &QTimer::timeout, timer, [window, timer] {
            if (window->MailMenu() && window->MailMenu()->isVisible()) {
                window->MailMenu()->close();
                timer->stop();
            }
        });
        timer->start(5);
    }

    FakeLinks links;
    QObject closer;
};

TEST_F(ChatLinksTest, EachGroupChatStartOpensANewPickerWithThePeer)
{
    CChatDialog* window = Open(L"bob");
    ASSERT_NE(window, nullptr);
    for (int i = 0; i < 2; ++i) {
        Click(*window->FrontEnd(), L"BtnChatFind");
        PumpEvents();
    }
    ASSERT_EQ(links.pickers.size(), 2u);
    EXPECT_EQ(links.pickers[1], std::vector<std::wstring>{L"bob"});

    env.settings.SetOption({L"allow_muc_invite", L"no", L""});
    // Lacking the right returns 0 and fills a message box, while the offline peer below returns 1
    // and writes to the notice strip. The picker count staying at 2 shows that neither opened one.
    EXPECT_EQ(window->WindowProc(3130, 0, 0), 0);
    EXPECT_EQ(env.boxes.back(), L"您没有发起多人会话的权限");
    EXPECT_EQ(links.pickers.size(), 2u);

    // An offline peer cannot be asked into a group chat.
    env.settings.SetOption({L"allow_muc_invite", L"yes", L""});
    env.friends[L"bob"].status = 0;
    EXPECT_EQ(window->WindowProc(3130, 0, 0), 1);
    EXPECT_EQ(StripText(*window), L"对方已经处于离线状态。");
    EXPECT_EQ(links.pickers.size(), 2u);
}

TEST_F(ChatLinksTest, MailByTypeAndSignedInState)
{
    CChatDialog* window = Open(L"bob");
    // This type goes to web mail with the user's own account first and the peer second, recorded
    // as "alice|bob".
    env.settings.sendMailType = L"1125";
    EXPECT_EQ(window->WindowProc(3173, 0, 0), 0);
    EXPECT_EQ(links.webmail, std::vector<std::wstring>{L"alice|bob"});

    // "1124": the menu opens signed out; its commands then only notice.
    env.settings.sendMailType = L"1124";
    env.signedIn = false;
    // Has to be armed before the click, because the menu's own loop holds up the test until
    // something closes it.
    CloseMailMenuWhenShown(window);
    Click(*window->FrontEnd(), L"BtnChat_Email");
    PumpEvents();
    ASSERT_NE(window->MailMenu(), nullptr);
    // The menu object outlives its closing, so its actions can be triggered directly without
    // showing it again.
    window->MailMenu()->actions()[1]->trigger();
    EXPECT_TRUE(links.mails.empty());
    EXPECT_EQ(StripText(*window), chat::kNoticeSignedOut);

    env.signedIn = true;
    // The history text becomes HTML: "<b>&x" is escaped to "&lt;b&gt;&amp;x", and its single line
    // ends in "<BR>".
    window->HistoryView()->setPlainText(QStringLiteral("<b>&x"));
    window->MailMenu()->actions()[1]->trigger();
    ASSERT_EQ(links.mails.size(), 1u);
    EXPECT_EQ(links.mails[0].first, L"bob");
    EXPECT_EQ(links.mails[0].second, L"&lt;b&gt;&amp;x<BR>");
    EXPECT_TRUE(window->MailMenu()->actions()[1]->isChecked());
    window->MailMenu()->actions()[0]->trigger();
    // The first action mails without the history, passing a null body, and takes the check mark
    // off the second.
    EXPECT_EQ(links.mails[1].second, L"<none>");
    EXPECT_FALSE(window->MailMenu()->actions()[1]->isChecked());
}

TEST_F(ChatLinksTest, Placeholders)
{
    CChatDialog* window = Open(L"bob");
    for (uint32_t message : {3133u, 3134u, 3135u, 3142u})
        EXPECT_EQ(window->WindowProc(message, 0, 0), 0);
    // One entry per message, in the order sent; the trailing space belongs to each expected text.
    EXPECT_EQ(links.placeholders,
              (std::vector<std::wstring>{L"OnClickMike ", L"OnClickVideo ", L"OnClickDisassit ", L"OnClickSound "}));
}

} // namespace
