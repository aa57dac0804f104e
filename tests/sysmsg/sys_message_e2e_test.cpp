// End to end: the scripted IM server pushes system messages over a real
// session to a signed-in client; the message layer makes the real viewer
// through the dialog manager, which stores the quiet ones and pops up the
// "yes" one.
#include "sysmsg_fixture.h"

#include "sysmsg/dlg_sys_message.h"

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

    std::unique_ptr<ViewerContext> viewerContext;
    std::unique_ptr<msgtest::TipWindow> tip;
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

} // namespace
