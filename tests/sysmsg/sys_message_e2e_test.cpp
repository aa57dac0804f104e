// End to end: the scripted IM server pushes system messages over a real
// session to a signed-in client; the message layer makes the real viewer
// through the dialog manager, which stores the quiet ones and pops up the
// "yes" one. The composer's message goes through the sample server, which
// delivers it and answers it.
#include "sysmsg_fixture.h"

#include "sysmsg/check_box_list_dlg.h"
#include "sysmsg/dlg_sys_message.h"

#include "imtest/frame_client.h"
#include "imtest/sample_org.h"
#include "module/request.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "richedit/vis_rich_edit.h"

#include "../msgflow/msgflow_support.h"

namespace {

// The messaging tests' context with the real viewer behind DLG_SYSMESSAGE.
class ViewerContext : public msgtest::TestContext {
public:
    IMsgWindow* FindWindow(int type, const std::wstring& key) override
    {
        if (type != DLG_SYSMESSAGE)
            return msgtest::TestContext::FindWindow(type, key);
        return dynamic_cast<IMsgWindow*>(GetAppDialogManager()->Find(type, key));
    }
    IMsgWindow* GetOrCreateWindow(int type, const std::wstring& key) override
    {
        if (type != DLG_SYSMESSAGE)
            return msgtest::TestContext::GetOrCreateWindow(type, key);
        return dynamic_cast<IMsgWindow*>(GetAppDialogManager()->GetOrCreate(type, key));
    }
};

class SysMessageEndToEndTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        CDlgSysMessage::Register(manager);
        viewerContext = std::make_unique<ViewerContext>();
        // The message tip parses what pops up at once, on this thread.
        tip = std::make_unique<msgtest::TipWindow>(*viewerContext);
        host = std::make_unique<msgtest::SessionHost>(*viewerContext);
    }
    void TearDown() override
    {
        host.reset();
        tip.reset();
        manager.DestroyAll();
        viewerContext.reset();
        WindowTest::TearDown();
    }
    CDlgSysMessage* Viewer() { return dynamic_cast<CDlgSysMessage*>(manager.Find(DLG_SYSMESSAGE, kSysMessageKey)); }

    // Serves the sample organisation on the session's server and signs the
    // session in as alice, present.
    void ServeOrganisation()
    {
        std::string error;
        ASSERT_TRUE(organisation.Load(imtest::SampleOrganisation::DefaultFolder(), &error)) << error;
        organisation.Install(host->server);
        std::atomic<int> answered{0};
        const int id = NextPacketId();
        RegIQResult(id, [&answered](CXmlDocument& reply) {
            answered = GetNodeAttribute(reply.Root(), L"type") == L"ok" ? 1 : 2;
            return true;
        });
        const std::string password = imtest::SampleOrganisation::EncodePassword("alice-pw");
        ASSERT_NE(SendPacket(L"<iq method=\"auth\" id=\"" + std::to_wstring(id) +
                             L"\"><username>alice</username><password>" +
                             std::wstring(password.begin(), password.end()) + L"</password></iq>"),
                  -1);
        ASSERT_TRUE(PumpUntil([&] { return answered.load() != 0; }));
        ASSERT_EQ(answered.load(), 1);
        ASSERT_NE(SendPacket(L"<presence><status>available</status></presence>"), -1);
    }

    std::unique_ptr<ViewerContext> viewerContext;
    std::unique_ptr<msgtest::TipWindow> tip;
    imtest::SampleOrganisation organisation;   // outlives the session host, whose server calls it
    std::unique_ptr<msgtest::SessionHost> host;
};

TEST_F(SysMessageEndToEndTest, PushedMessagesReachTheViewer)
{
    ASSERT_TRUE(host->server.send("<message from=\"admin\" type=\"sys\"><subject>检修</subject><body>first</body>"
                                  "<time>2026-01-02 03:04</time></message>"));
    ASSERT_TRUE(PumpUntil([&] { return Viewer() && Viewer()->Store().Count() == 1; }));
    CDlgSysMessage* viewer = Viewer();
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_EQ(viewerContext->cache->GetUnreadCount(kSysMessageKey), 1);

    ASSERT_TRUE(host->server.send("<message from=\"admin\" type=\"sys\"><subject>紧急</subject><body>second</body>"
                                  "<time>2026-01-02 03:05</time><directpopup>yes</directpopup></message>"));
    ASSERT_TRUE(PumpUntil([&] { return viewer->Store().Count() == 2; }));
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->Store().CurrentIndex(), 1);
    EXPECT_EQ(viewer->ContentView()->toPlainText().toStdWString(),
              L"发送人：admin\n时间：2026-01-02 03:05\n标题：紧急\n内容：second");
    // Showing it took the pending entry off the unread list.
    EXPECT_TRUE(viewerContext->cache->GetPendingSenders().empty());
}

// The composer's broadcast reaches the others through the server, and the
// composer tells success only on the server's answer; a message the server
// refuses is told as failed and keeps the window.
TEST_F(SysMessageEndToEndTest, ComposerIsAnsweredByTheServer)
{
    ServeOrganisation();
    imtest::FrameClient bob(host->server.port());
    ASSERT_EQ(bob.auth("bob", "bob-pw").attr("type"), "ok");
    ASSERT_EQ(bob.request("<presence id=\"90\"><status>available</status></presence>", "90").root, "presence");

    std::vector<std::wstring> told;
    CCheckBoxListDlg::Services services;
    services.hasPermission = [](const std::wstring&) { return true; };
    services.tell = [&told](const std::wstring& text, const std::wstring&) { told.push_back(text); };
    struct Row {
        const char* what;
        const wchar_t* target;
        const wchar_t* groupId;
        const wchar_t* told;
        bool closes;
    };
    const Row rows[] = {
        {"the whole organisation", L"", L"", L"系统消息发送成功", true},
        {"a department the server does not know", L"示例公司\\财务部\\", L"99", L"系统消息发送失败", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        told.clear();
        CCheckBoxListDlg composer(nullptr, row.target, row.groupId, services);
        composer.Open();
        composer.TitleEdit()->setText(QString::fromUtf8(row.what));
        composer.BodyEdit()->setPlainText(QStringLiteral("今晚检修"));
        QTest::mouseClick(composer.SendButton(), Qt::LeftButton);
        ASSERT_TRUE(PumpUntil([&] { return !told.empty(); }));
        EXPECT_EQ(told.back(), row.told);
        EXPECT_EQ(composer.isVisible(), !row.closes);
    }
    imtest::Stanza broadcast = bob.expect(imtest::Expect::Root("message").Attr("type", "sys"));
    EXPECT_EQ(broadcast.attr("from"), "alice@example.org");
    EXPECT_EQ(broadcast.text("subject"), rows[0].what);
}

} // namespace
