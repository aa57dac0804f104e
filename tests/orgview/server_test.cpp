// The organisation tree against the scripted IM server over loopback:
// opening a department sends its online-count request and then the status
// request of its users, with their exact stanzas, on a real session; the
// replies come back on the parse thread and reach the tree and the store.
#include "orgview/user_orga_ctrl.h"

#include "event/app_event.h"
#include "imtest/sample_org.h"
#include "imtest/scripted_server.h"
#include "module/client_host.h"
#include "module/request.h"
#include "module/session.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "testsupport/event_loop.h"
#include "testsupport/session_host.h"
#include "testsupport/qt_app.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using imtest::Expect;
using imtest::SampleId;
using imtest::ScriptedServer;
using testsupport::PumpUntil;

// The main window as the status replies reach it.
class MainWindowStub : public platform::CWindowBase {
public:
    MainWindowStub() { CreateWindowHandle(); }
    ~MainWindowStub() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t) override
    {
        received.push_back(message);
        return 0;
    }
    std::vector<uint32_t> received;
};

TEST(OrgViewServer, OpeningADepartmentAsksCountsThenStatusesAndTheRepliesReachTheTree)
{
    testsupport::TestApplication("orgview_tests");
    ScriptedServer server;
    testsupport::SessionHost host;
    ASSERT_EQ(host.m_socket.Start(), 0);
    ASSERT_TRUE(host.m_socket.ConnectServer(L"127.0.0.1", server.port()));
    ASSERT_TRUE(PumpUntil([&] { return host.connected.load(); }));
    ASSERT_TRUE(server.waitForClient());

    imtest::SampleOrganisation org;
    ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder()));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(org.StructureReply().c_str()));
    CUserOrgCtrlManager directory;
    ASSERT_TRUE(directory.ParseDocument(doc));
    MainWindowStub main;
    // The view's own services: the requests go out through the directory.
    CUserOrgaCtrl view(&directory, false);
    view.SetMainWindow(main.GetSafeHwnd());
    view.resize(260, 300);
    ASSERT_EQ(view.BuildTree(directory.store().Root()), 1);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // The company, then its research department: counts along the path, then
    // the statuses of the opened department alone.
    QTest::mouseClick(&view, Qt::LeftButton, {}, view.RowRect(L"示例公司").center());
    QTest::mouseClick(&view, Qt::LeftButton, {}, view.RowRect(L"研发部").center());
    std::vector<imtest::Stanza> sent;
    for (int i = 0; i < 4; ++i) {
        auto stanza = server.expect(Expect::Root("iq").Attr("method", "structure"));
        ASSERT_TRUE(stanza) << "request " << i;
        sent.push_back(*stanza);
    }
    const std::string id[4] = {sent[0].id(), sent[1].id(), sent[2].id(), sent[3].id()};
    EXPECT_EQ(sent[0].xml, "<iq method=\"structure\" type=\"online_count\" id=\"" + id[0] +
                               "\"><group id=\"1\"/></iq>");
    EXPECT_EQ(sent[1].xml, "<iq method=\"structure\" type=\"status\" id=\"" + id[1] +
                               "\"><group><item>1</item></group></iq>");
    EXPECT_EQ(sent[2].xml, "<iq method=\"structure\" type=\"online_count\" id=\"" + id[2] +
                               "\"><group id=\"1\"><group id=\"2\"/></group></iq>");
    EXPECT_EQ(sent[3].xml, "<iq method=\"structure\" type=\"status\" id=\"" + id[3] +
                               "\"><group><item>2</item></group></iq>");
    EXPECT_EQ(view.ItemCount(), 5) << "the department's two users were inserted";

    // The replies: counts for the path, then the department's statuses.
    ASSERT_TRUE(server.send("<iq type=\"ok\" id=\"" + id[2] +
                            "\"><group id=\"1\" online=\"1\"><group id=\"2\" online=\"1\"/></group></iq>"));
    ASSERT_TRUE(server.send("<iq type=\"ok\" id=\"" + id[3] +
                            "\"><user uid=\"alice@example.org\" status=\"available\"/>"
                            "<user uid=\"bob@example.org\" status=\"dnd\"/></iq>"));
    ASSERT_TRUE(PumpUntil([&] {
        return std::count(main.received.begin(), main.received.end(), WM_ORG_STATUS_APPLIED) == 1;
    }));
    EXPECT_EQ(directory.store().FindUser(SampleId(L"alice"))->status.load(), kStatusOnline);
    EXPECT_EQ(directory.store().FindUser(SampleId(L"bob"))->status.load(), kStatusBusy);
    // The department's own statuses, newer than the count, say two.
    EXPECT_EQ(directory.store().FindGroup(L"2")->group->online.load(), 2);
    EXPECT_EQ(directory.store().FindUser(SampleId(L"carol"))->status.load(), kStatusOffline) << "another department";
}

} // namespace
