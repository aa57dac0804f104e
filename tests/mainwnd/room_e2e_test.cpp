// Three clients in one room against the scripted IM server serving the
// sample organisation: alice is the whole program signed in with its
// windows and driven with real clicks; bob and carol are frame clients (one
// test process holds one signed-in program), which speak the room protocol
// the way a desktop client does. Alice starts a group chat with bob from
// their chat window, invites carol through the room's picker, bob changes
// the subject, everyone talks, carol nudges, alice removes carol through the
// member list's menu, bob leaves and alice closes the room. Screenshots of
// alice's room after each kind of event.
#include "signed_in_fixture.h"

#include "mainwnd/conversation_links.h"

#include "chat/chat_environment.h"
#include "chat/chat_ui.h"
#include "contacts/select_user_dlg.h"
#include "controls/member_lists.h"
#include "controls/tree_ctrl_ex.h"
#include "msgflow/context.h"
#include "platform/history_store.h"
#include "groupchat/mul_chat_ui.h"
#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"

#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace mwtest;
using imtest::SampleId;
using imtest::Expect;
using imtest::FrameClient;
using imtest::Stanza;

namespace {

class RoomEndToEndTest : public SignedInTest {
protected:
    static bool Online(const std::wstring& uid)
    {
        const chat::PeerLookup peer = ChatEnvironment().LookUpPeer(uid);
        return peer.friendEntry ? peer.friendEntry->status != 0 : peer.directoryEntry && peer.directoryEntry->status != 0;
    }
    static std::wstring ViewText(CMulChatDialog& room) { return room.HistoryView()->toPlainText().toStdWString(); }
    static bool ViewHas(CMulChatDialog& room, const std::wstring& text)
    {
        return ViewText(room).find(text) != std::wstring::npos;
    }
    static std::vector<std::wstring> Members(CMulChatDialog& room)
    {
        std::vector<std::wstring> members;
        room.GetMemberList(members);
        return members;
    }
    // The room's event or message for a frame client, skipping the rest.
    static Stanza NextRoom(FrameClient& client, const std::string& root, const std::string& type = {})
    {
        Expect expected = Expect::Root(root);
        if (!type.empty())
            expected.Attr("type", type);
        // Frame clients read with a time-out; alice's program meanwhile runs
        // its own event loop only when pumped, so pump between short reads.
        for (int i = 0; i < 100; ++i) {
            Stanza s = client.expect(expected, std::chrono::milliseconds(50));
            if (!s.root.empty())
                return s;
            Pump();
        }
        return {};
    }
    // Saves alice's room as "<artefacts>/mainwnd/room_<name>.png".
    static void Shot(CMulChatDialog& room, const std::string& name) { SaveScreenshot(room, "room_" + name); }
    // The text body of a room message as a desktop client sends it.
    static std::string RoomMessage(const std::string& room, const std::string& type, const std::string& text)
    {
        return "<cmessage to=\"" + room + "\" type=\"" + type +
               "\"><body color=\"0\" height=\"-12\" width=\"0\" escp=\"0\" ort=\"0\" weight=\"400\" charset=\"0\" "
               "facename=\"Noto Sans\" italic=\"0\" strikeout=\"0\" underline=\"0\"><![CDATA[" +
               text + "]]></body></cmessage>";
    }
};

TEST_F(RoomEndToEndTest, ThreeClientsCreateInviteTalkNudgeRemoveAndLeave)
{
    SignIn();
    auto bob = Other("bob");
    auto carol = Other("carol");
    ASSERT_TRUE(PumpUntil([] { return Online(SampleId(L"bob")) && Online(SampleId(L"carol")); }));

    // ---- Create: from the chat with bob, through the picker. ----
    CChatDialog* chat = OpenChat(SampleId(L"bob"));
    ASSERT_NE(chat, nullptr);
    chat->show();
    Pump();
    // A click on the window's buttons reaches the window as a posted message.
    ClickElement(*chat->FrontEnd(), L"BtnChatFind");
    ASSERT_TRUE(PumpUntil([&] { return mainwnd::HeldPicker(chat) != nullptr; }));
    SelectUserDlg* picker = mainwnd::HeldPicker(chat);
    ASSERT_NE(picker, nullptr);
    QWidget* topic = picker->TopicEdit();
    topic->setFocus();
    QTest::keyClick(topic, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(topic, QStringLiteral("Launch plan"));
    QTest::mouseClick(picker->OkButton(), Qt::LeftButton);

    // The server makes the room (its first is 7001); alice's window opens
    // on her own join.
    CMulChatDialog* room = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        room = Room(L"7001");
        return room && Members(*room).size() == 2;
    }));
    const std::wstring number = room->GetRoomId();
    const std::string number8 = platform::W2UTF8(number);
    EXPECT_EQ(Members(*room), (std::vector<std::wstring>{SampleId(L"alice"), SampleId(L"bob")}));
    EXPECT_EQ(room->FrontEnd()->TitleText(), L"主题: Launch plan");
    EXPECT_TRUE(room->isVisible());
    EXPECT_TRUE(room->MemberList()->mayRemoveMembers) << "alice moderates";
    // bob hears of alice (the moderator) and of himself.
    Stanza moderator = NextRoom(*bob, "cpresence");
    EXPECT_EQ(moderator.attr("from"), SampleId("alice"));
    EXPECT_EQ(moderator.attr("role"), "moderator");
    EXPECT_EQ(NextRoom(*bob, "cpresence").attr("from"), SampleId("bob"));
    Shot(*room, "created");

    // ---- Invite: carol through the room's picker. ----
    room->activateWindow();
    ClickElement(*room->FrontEnd(), L"BtnChatsFind");
    ASSERT_TRUE(PumpUntil([&] { return mainwnd::HeldPicker(room) != nullptr; }));
    SelectUserDlg* invite = mainwnd::HeldPicker(room);
    ASSERT_NE(invite, nullptr);
    EXPECT_EQ(invite->mode(), kPickInvite);
    EXPECT_EQ(invite->ChosenUids(), std::vector<std::wstring>{SampleId(L"bob")});
    // The organisation's online users arrive; carol is the one online in
    // 市场部: a click on the department and "添加" choose her.
    ASSERT_TRUE(PumpUntil([&] { return !invite->LoadingShown(); }));
    QTreeWidget* tree = invite->MainTree();
    const auto found = tree->findItems(QStringLiteral("市场部"), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(found.isEmpty());
    tree->scrollToItem(found.front());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(found.front()).center());
    QTest::mouseClick(invite->AddButton(), Qt::LeftButton);
    EXPECT_EQ(invite->ChosenUids(), (std::vector<std::wstring>{SampleId(L"bob"), SampleId(L"carol")}));
    SaveScreenshot(*invite, "room_invite_picker");
    QTest::mouseClick(invite->OkButton(), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return Members(*room).size() == 3; }));
    EXPECT_EQ(Members(*room).back(), SampleId(L"carol"));
    EXPECT_EQ(NextRoom(*bob, "cpresence").attr("from"), SampleId("carol"));
    // carol learns who is there, then of herself.
    EXPECT_EQ(NextRoom(*carol, "cpresence").attr("role"), "moderator");
    EXPECT_EQ(NextRoom(*carol, "cpresence").attr("from"), SampleId("bob"));
    EXPECT_EQ(NextRoom(*carol, "cpresence").attr("from"), SampleId("carol"));
    EXPECT_EQ(server.count(Expect::Root("cpresence").Attr("type", "modify")), 0u) << "the subject stayed";
    Shot(*room, "invited");

    // ---- Subject: bob changes it. ----
    bob->send("<cpresence muc=\"" + number8 + "\" type=\"modify\" subject=\"Launch day\"/>");
    ASSERT_TRUE(PumpUntil([&] { return room->FrontEnd()->TitleText() == L"主题: Launch day"; }));
    EXPECT_EQ(NextRoom(*carol, "cpresence", "modify").attr("subject"), "Launch day");
    Shot(*room, "subject");

    // ---- Messages both ways. ----
    QTest::keyClicks(room->InputBox(), QStringLiteral("hello both"));
    ClickElement(*room->FrontEnd(), L"BtnChatsHotSend");
    for (FrameClient* other : {bob.get(), carol.get()}) {
        Stanza heard = NextRoom(*other, "cmessage");
        EXPECT_EQ(heard.attr("from"), SampleId("alice"));
        EXPECT_EQ(heard.attr("to"), number8);
        EXPECT_NE(heard.xml.find("hello both"), std::string::npos);
    }
    EXPECT_TRUE(room->InputBox()->toPlainText().isEmpty());
    bob->send(RoomMessage(number8, "muc", "hi from bob"));
    ASSERT_TRUE(PumpUntil([&] { return ViewHas(*room, L"hi from bob"); }));
    EXPECT_NE(NextRoom(*carol, "cmessage").xml.find("hi from bob"), std::string::npos);
    // Both messages are in alice's history of the room.
    const auto roomRecords = [] {
        his_feild_st filter;
        filter.type = L"multi";
        filter.id = 7001;
        history* store = MsgFlowContext().GetHistory();
        return store ? store->count_query(filter) : -1;
    };
    EXPECT_EQ(roomRecords(), 2);
    Shot(*room, "messages");

    // ---- A nudge from carol: a notice, no record. ----
    carol->send(RoomMessage(number8, "nudge", "nudge"));
    ASSERT_TRUE(PumpUntil([&] { return ViewHas(*room, L"发送了一个闪屏振动"); }));
    EXPECT_EQ(roomRecords(), 2) << "a nudge leaves no record";
    Shot(*room, "nudge");

    // ---- An offline file: alice drops one and sends it; bob passes it on. ----
    Settings().SetOption({L"allow_muc_send_file", L"yes", L""});
    const QString agenda = QString::fromStdString((m_folder / "agenda.txt").string());
    {
        QFile file(agenda);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("09:00 launch\n");
    }
    room->OnFilesDropped({agenda.toStdWString()});
    const auto linkOf = [&](int kind) -> const LinkRecord* {
        for (const LinkRecord& record : room->HistoryView()->Links())
            if (record.kind == kind)
                return &record;
        return nullptr;
    };
    ASSERT_NE(linkOf(2), nullptr);
    Shot(*room, "file_offered");
    room->HistoryView()->OnLink(linkOf(2)->start);
    // (bob has carol's nudge before it.)
    Stanza carried;
    for (int i = 0; i < 3 && carried.attr("from") != SampleId("alice"); ++i)
        carried = NextRoom(*bob, "cmessage");
    EXPECT_EQ(carried.attr("from"), SampleId("alice"));
    ASSERT_NE(carried.xml.find("agenda.txt"), std::string::npos);
    ASSERT_TRUE(PumpUntil([&] { return ViewHas(*room, L"已经发送完毕"); })) << platform::W2UTF8(ViewText(*room));
    const size_t body = carried.xml.find("<body");
    const size_t end = carried.xml.rfind("</cmessage>");
    ASSERT_TRUE(body != std::string::npos && end != std::string::npos);
    bob->send("<cmessage to=\"" + number8 + "\" type=\"muc\">" + carried.xml.substr(body, end - body) + "</cmessage>");
    ASSERT_TRUE(PumpUntil([&] { return ViewHas(*room, L"另存为"); }));
    EXPECT_NE(linkOf(4), nullptr) << "the receive link";
    Shot(*room, "file_received");

    // ---- Remove: alice takes carol out through the member list's menu. ----
    CExtListBox* list = room->MemberList();
    const QPoint carolRow = list->visualItemRect(list->item(2)).center();
    QTest::mouseClick(list->viewport(), Qt::RightButton, Qt::NoModifier, carolRow);
    ASSERT_EQ(list->RightClickIndex(), 2);
    ChooseWhenMenuShows(ID_MEMBER_REMOVE);
    list->OpenContextMenu(list->viewport()->mapToGlobal(carolRow));
    Stanza kicked = NextRoom(*carol, "cpresence", "kickout");
    EXPECT_EQ(kicked.attr("to"), SampleId("carol"));
    ASSERT_TRUE(PumpUntil([&] { return Members(*room).size() == 2; }));
    EXPECT_EQ(Members(*room), (std::vector<std::wstring>{SampleId(L"alice"), SampleId(L"bob")}));
    EXPECT_TRUE(ViewHas(*room, L"已被请出该会话。"));
    Shot(*room, "removed");

    // ---- Leave: bob leaves; alice closes the room, which leaves it. ----
    bob->send("<cpresence muc=\"" + number8 + "\" type=\"leave\"/>");
    ASSERT_TRUE(PumpUntil([&] { return Members(*room).size() == 1; }));
    EXPECT_TRUE(ViewHas(*room, L"已退出该会话。"));
    Shot(*room, "left");
    ClickElement(*room->FrontEnd(), L"BtnChatsHotClose");
    ASSERT_TRUE(PumpUntil([&] {
        return server.count(Expect::Root("cpresence").Attr("type", "leave")) == 2;
    }));
    // The closed window goes back to its pool on a later turn of the loop.
    EXPECT_TRUE(PumpUntil([&] { return Room(number) == nullptr; }));
}

} // namespace
