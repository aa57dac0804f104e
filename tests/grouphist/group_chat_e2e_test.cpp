// The group-chat window against the scripted IM server: closing leaves the
// room only while the user is in it, and the offline notice leaves every
// open room, after which a send attempt is refused.
#include "grouphist_fixture.h"

#include "groupchat/mul_chat_ui.h"
#include "richedit/small_edits.h"

#include <set>

#include "../msgflow/msgflow_support.h"

namespace {

class GroupChatEndToEndTest : public GroupHistTest {
protected:
    void SetUp() override
    {
        GroupHistTest::SetUp();
        context = std::make_unique<msgtest::TestContext>();
        host = std::make_unique<msgtest::SessionHost>(*context);
    }
    void TearDown() override
    {
        manager.DestroyAll();
        PumpEvents();
        host.reset();
        context.reset();
        GroupHistTest::TearDown();
    }
    // The next room leave the server receives; its room id, empty on time-out.
    std::string NextLeave()
    {
        auto leave = msgtest::ExpectPumping(host->server, imtest::Expect::Root("cpresence").Attr("type", "leave"));
        return leave ? leave->attr("muc") : std::string();
    }
    void Close(CMulChatDialog* window)
    {
        const std::wstring room = window->GetRoomId();
        Click(*window->FrontEnd(), L"BtnChatsHotClose");
        PumpUntil([&] { return manager.Find(DLG_MULCHAT, room) == nullptr; });
    }

    std::unique_ptr<msgtest::TestContext> context;
    std::unique_ptr<msgtest::SessionHost> host;
};

TEST_F(GroupChatEndToEndTest, ClosingLeavesTheRoomOnlyWhileTheUserIsInIt)
{
    struct Row {
        const char* room;
        groupchat::RoomState state;
    };
    // The rooms the user is no longer in come first: the first leave the
    // server sees must be the last room's.
    for (const Row& row : {Row{"101", groupchat::kOffline}, Row{"102", groupchat::kLeft},
                           Row{"103", groupchat::kRemoved}, Row{"104", groupchat::kInRoom}}) {
        CMulChatDialog* window = OpenRoom(platform::UTF82W(row.room));
        ASSERT_NE(window, nullptr) << row.room;
        window->SetState(row.state);
        Close(window);
        EXPECT_EQ(manager.Find(DLG_MULCHAT, platform::UTF82W(row.room)), nullptr) << row.room << ": handed back";
    }
    EXPECT_EQ(NextLeave(), "104");
    EXPECT_EQ(manager.GetCount(DLG_MULCHAT), 0) << "no idle group-chat window is kept";
}

TEST_F(GroupChatEndToEndTest, GoingOfflineLeavesEveryRoomAndALaterSendIsRefused)
{
    CMulChatDialog* first = OpenRoom(L"201");
    CMulChatDialog* second = OpenRoom(L"202");
    ASSERT_TRUE(first && second);
    manager.NotifyAll(NOTIFY_OFFLINE, 0);
    std::set<std::string> left{NextLeave(), NextLeave()};
    EXPECT_EQ(left, (std::set<std::string>{"201", "202"}));
    EXPECT_EQ(first->State(), groupchat::kOffline);
    EXPECT_EQ(second->State(), groupchat::kOffline);

    // While still offline a send says so.
    env.signedIn = false;
    Click(*second->FrontEnd(), L"BtnChatsHotSend");
    PumpEvents();
    EXPECT_EQ(second->State(), groupchat::kOffline);
    EXPECT_EQ(second->NoticeStrip()->toPlainText().toStdWString(), L"您已经处于离线状态！");

    // Online again: the send is refused and says why.
    env.signedIn = true;
    Click(*first->FrontEnd(), L"BtnChatsHotSend");
    PumpEvents();
    EXPECT_EQ(first->State(), groupchat::kLeft);
    EXPECT_EQ(first->NoticeStrip()->toPlainText().toStdWString(), L" 您已经离开该会话！");

    // Closing a room already left sends nothing more; another room still in
    // use would.
    Close(first);
    CMulChatDialog* third = OpenRoom(L"203");
    ASSERT_NE(third, nullptr);
    Close(third);
    EXPECT_EQ(NextLeave(), "203");
}

} // namespace
