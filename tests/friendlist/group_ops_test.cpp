// The friend-group operations against the scripted IM server over a real
// session: the stanzas each kind sends, what is applied before and after the
// reply, the undo of refused, unsent and unanswered operations, and the
// limit on pending creates and renames.
#include "directory/friend_group_ops.h"

#include "event/app_event.h"
#include "imtest/scripted_server.h"
#include "message/records.h"
#include "module/client_host.h"
#include "module/request.h"
#include "module/session.h"
#include "platform/text.h"
#include "testsupport/event_loop.h"
#include "testsupport/session_host.h"
#include "testsupport/qt_app.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using imtest::Expect;
using imtest::ScriptedServer;
using imtest::Stanza;
using testsupport::PumpUntil;
using namespace std::chrono_literals;

// The friend view as the operations see it: rows by group, and what it was told.
class RecordingView : public IFriendGroupView {
public:
    void Notice(const std::wstring& text, const std::wstring& caption, bool) override
    {
        notices.push_back(caption + L"|" + text);
    }
    bool Confirm(const std::wstring& text, const std::wstring&) override
    {
        questions.push_back(text);
        return confirmAnswer;
    }
    // operator[] makes an empty name for an id that was given none. The operations take an empty
    // name as nothing entered: they send nothing and show no notice.
    std::wstring EnteredName(const GroupEditRequest& request) override { return names[request.editId]; }
    void AddFriendRow(const std::wstring& group, const std::wstring& uid) override
    {
        // A friend is added only under a group that has a row, and the set drops a uid it already
        // holds, so a repeated add changes nothing.
        if (rows.count(group))
            rows[group].insert(uid);
    }
    void RemoveFriendRow(const std::wstring& group, const std::wstring& uid) override { rows[group].erase(uid); }
    void AddGroupRow(const std::wstring& name) override { rows[name]; }
    std::vector<std::wstring> RemoveGroupRow(const std::wstring& name) override
    {
        // The uids are gathered before the erase, which destroys the set they are read from.
        std::vector<std::wstring> uids(rows[name].begin(), rows[name].end());
        rows.erase(name);
        return uids;
    }
    void RenameGroupRow(const std::wstring& oldName, const std::wstring& newName) override
    {
        // Re-keys the map node, so the members move to the new name without being copied. The old
        // name must have a row: otherwise extract gives an empty handle, whose key may not be
        // touched.
        auto node = rows.extract(oldName);
        node.key() = newName;
        rows.insert(std::move(node));
    }
    void RecentTalkRefresh(const std::wstring& uid) override { refreshed.push_back(uid); }
    void Repaint() override {}

    std::vector<std::wstring> notices, questions, refreshed;
    std::map<std::wstring, std::wstring> names;   // edit id → name entered
    std::map<std::wstring, std::set<std::wstring>> rows;
    bool confirmAnswer = true;
};

// 同事 is laid out for the delete test: carol is in 联系人 already, bob and dave are not. 黑名单 is marked
// as the system group by its type. 联系人 has no such mark, yet it cannot be renamed or deleted
// either.
constexpr char kRoster[] =
    "<iq type=\"ok\" id=\"2\">"
    "<group name=\"同事\" pos=\"1\"><item uid=\"bob\" name=\"Bob\" realname=\"王博\"/>"
    "<item uid=\"carol\" name=\"Carol\" realname=\"李卡\"/><item uid=\"dave\" name=\"Dave\" realname=\"赵伟\"/></group>"
    "<group name=\"朋友\" pos=\"2\"><item uid=\"erin\" name=\"Erin\" realname=\"艾琳\"/></group>"
    "<group name=\"联系人\" pos=\"3\"><item uid=\"carol\" name=\"Carol\" realname=\"李卡\"/></group>"
    "<group name=\"黑名单\" type=\"sys\" pos=\"-1\"><item uid=\"mallory\" name=\"M\" realname=\"M\"/></group>"
    "</iq>";

class GroupOpsServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::TestApplication("friendlist_tests");
        ASSERT_EQ(host.m_socket.Start(), 0);
        ASSERT_TRUE(host.m_socket.ConnectServer(L"127.0.0.1", server.port()));
        // Both ends are awaited, first the client's own flag and then the server's side. A request
        // made earlier could go out before there is a session to carry it.
        ASSERT_TRUE(PumpUntil([&] { return host.connected.load(); }));
        ASSERT_TRUE(server.waitForClient());
        CXmlDocument doc{std::string(kRoster)};
        doc.Load();
        ASSERT_TRUE(model.LoadList(doc));
        // Mirrors the model's members into the recording view, so both start equal and a later
        // difference comes from an operation.
        for (const wchar_t* group : {L"同事", L"朋友", L"联系人", L"黑名单"}) {
            std::vector<UserEntry*> users;
            model.GetGroupUsers(group, users);
            for (const UserEntry* user : users)
                view.rows[group].insert(user->uid);
        }
        ops = std::make_unique<CFriendGroupOps>(model, view, L"alice@example.com", GroupOpsPeer::Client(), clock);
    }

    Stanza Expect(const char* type)
    {
        // Inside this method Expect followed by :: still means the class, because that lookup
        // ignores functions. A missing stanza is reported and then replaced by an empty one, as a
        // fatal check cannot be used in a function that returns a value.
        auto stanza = server.expect(Expect::Root("iq").Method("group").Attr("type", type));
        EXPECT_TRUE(stanza) << type;
        return stanza.value_or(Stanza{});
    }
    void Reply(const Stanza& request, const char* type)
    {
        const std::string body = type ? std::string("<iq type=\"") + type + "\" id=\"{id}\"/>" : "<iq id=\"{id}\"/>";
        ASSERT_TRUE(server.reply(request, body));
        // Waits until no operation at all is pending, not just this one. Others still open must be
        // answered before the call, or the wait runs out and the check fails.
        ASSERT_TRUE(PumpUntil([&] { return ops->Pending().empty(); }));
    }
    bool InGroup(const std::wstring& uid, const std::wstring& group) const
    {
        const GroupInfo* info = model.FindGroup(group);
        return info && model.FindUserInGroup(uid, info->id);
    }
    const UserEntry* Entry(const std::wstring& uid, const std::wstring& group) const
    {
        // Unlike InGroup, which gives false for an unknown group, this reads through the found
        // group, so the group must exist.
        return model.FindUserInGroup(uid, model.FindGroup(group)->id);
    }
    std::wstring Create(const std::wstring& name)
    {
        const std::wstring editId = ops->NewEditRequest(GroupEditRequest::kCreate);
        // The name has to be in place before OnGroupNameEntered, which asks the view for it during
        // the call. The id goes back to the caller so that a refused request can be tried again.
        view.names[editId] = name;
        ops->OnGroupNameEntered(editId);
        return editId;
    }
    void Rename(const std::wstring& from, const std::wstring& to)
    {
        const auto editId = ops->BeginRename(*model.FindGroup(from));
        ASSERT_TRUE(editId);
        view.names[*editId] = to;
        ops->OnGroupNameEntered(*editId);
    }

    // Declared before the host and so destroyed after it: the client side goes away while the
    // server is still there.
    ScriptedServer server;
    testsupport::SessionHost host;
    CFrindListMgr model;
    RecordingView view;
    platform::ManualClock clock;
    // Declared last and so destroyed first: it works on the model, the view and the clock above,
    // which have to outlive it.
    std::unique_ptr<CFriendGroupOps> ops;
};

TEST(GroupRequest, EachKindBuildsItsStanzaWithAttributesAndChildrenInOrder)
{
    struct Row {
        // The values are kind, source group, new group and uid. A create keeps its name in the
        // new-group slot, yet the stanza carries it as group, while a rename sends the two slots
        // as group and new-group. The last row shows that names are escaped.
        GroupOpRecord record;
        const wchar_t* xml;
    } rows[] = {
        {{GroupOpRecord::kCopy, L"同事", L"朋友", L"bob"},
         L"<iq id=\"7\" method=\"group\" from=\"me\" type=\"copy\"><uid>bob</uid><group>同事</group>"
         L"<new-group>朋友</new-group></iq>"},
        {{GroupOpRecord::kMove, L"同事", L"朋友", L"bob"},
         L"<iq id=\"7\" method=\"group\" from=\"me\" type=\"move\"><uid>bob</uid><group>同事</group>"
         L"<new-group>朋友</new-group></iq>"},
        {{GroupOpRecord::kDeleteUser, L"同事", L"", L"bob"},
         L"<iq id=\"7\" method=\"group\" from=\"me\" type=\"delete-user\"><uid>bob</uid><group>同事</group></iq>"},
        {{GroupOpRecord::kCreate, L"", L"新组", L""},
         L"<iq id=\"7\" method=\"group\" from=\"me\" type=\"create\"><group>新组</group></iq>"},
        {{GroupOpRecord::kRename, L"旧", L"新", L""},
         L"<iq id=\"7\" method=\"group\" from=\"me\" type=\"rename\"><group>旧</group><new-group>新</new-group></iq>"},
        {{GroupOpRecord::kDeleteGroup, L"<a&b>", L"", L""},
         L"<iq id=\"7\" method=\"group\" from=\"me\" type=\"delete-group\"><group>&lt;a&amp;b&gt;</group></iq>"},
    };
    for (const Row& row : rows) {
        std::wstring xml = BuildGroupRequest(L"7", L"me", row.record);
        std::erase(xml, L'\n');
        std::erase(xml, L'\t');
        EXPECT_EQ(xml, row.xml) << row.record.kind;
    }
    // A kind that matches no operation gives no stanza at all, not a half-built one.
    EXPECT_EQ(BuildGroupRequest(L"7", L"me", GroupOpRecord{9, L"", L"", L""}), L"");
}

TEST_F(GroupOpsServerTest, CopyCreateAndRenameShowBeforeTheReplyAndStayOnSuccess)
{
    ops->CopyContact(L"同事", L"朋友", L"bob", model.FindGroup(L"朋友"), Entry(L"bob", L"同事"));
    // No turn of the event loop lies between the call and this check, so the copy has to be
    // applied inside CopyContact itself.
    EXPECT_TRUE(InGroup(L"bob", L"朋友"));
    EXPECT_TRUE(view.rows[L"朋友"].count(L"bob"));
    const Stanza copy = Expect("copy");
    EXPECT_EQ(copy.attr("from"), "alice@example.com");
    EXPECT_EQ(copy.text("uid"), "bob");
    EXPECT_EQ(copy.text("group"), "同事");
    EXPECT_EQ(copy.text("new-group"), "朋友");
    std::vector<std::string> names;
    for (const auto& [name, value] : copy.attributes)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "method", "from", "type"}));
    Reply(copy, "ok");
    EXPECT_TRUE(InGroup(L"bob", L"朋友"));
    EXPECT_TRUE(InGroup(L"bob", L"同事"));

    Create(L"项目");
    EXPECT_TRUE(model.FindGroup(L"项目"));
    EXPECT_TRUE(view.rows.count(L"项目"));
    const Stanza create = Expect("create");
    EXPECT_EQ(create.text("group"), "项目");
    Reply(create, "ok");
    EXPECT_TRUE(model.FindGroup(L"项目"));

    Rename(L"朋友", L"好友");
    EXPECT_TRUE(model.FindGroup(L"好友"));
    EXPECT_FALSE(model.FindGroup(L"朋友"));
    EXPECT_TRUE(view.rows.count(L"好友"));
    const Stanza rename = Expect("rename");
    EXPECT_EQ(rename.text("group"), "朋友");
    EXPECT_EQ(rename.text("new-group"), "好友");
    Reply(rename, "ok");
    EXPECT_TRUE(model.FindGroup(L"好友"));
    EXPECT_TRUE(view.notices.empty());
}

TEST_F(GroupOpsServerTest, MoveAndDeletesApplyOnlyWhenTheServerConfirms)
{
    ops->MoveContact(L"同事", L"朋友", L"bob", model.FindGroup(L"朋友"), Entry(L"bob", L"同事"));
    const Stanza move = Expect("move");
    // The server holds the request by now and the list is still unchanged, so a refusal would
    // leave nothing to undo.
    EXPECT_TRUE(InGroup(L"bob", L"同事"));
    EXPECT_FALSE(InGroup(L"bob", L"朋友"));
    Reply(move, nullptr); // a reply without a type counts as success
    EXPECT_FALSE(InGroup(L"bob", L"同事"));
    EXPECT_TRUE(InGroup(L"bob", L"朋友"));
    EXPECT_TRUE(view.rows[L"朋友"].count(L"bob"));
    EXPECT_FALSE(view.rows[L"同事"].count(L"bob"));

    ops->DeleteContact(L"erin", L"朋友");
    const Stanza remove = Expect("delete-user");
    EXPECT_TRUE(InGroup(L"erin", L"朋友"));
    Reply(remove, "ok");
    EXPECT_FALSE(InGroup(L"erin", L"朋友"));
    // Just erin is listed: a confirmed delete refreshes the recent talks, while the move before it
    // did not.
    EXPECT_EQ(view.refreshed, std::vector<std::wstring>{L"erin"});
    EXPECT_TRUE(view.notices.empty());
}

TEST_F(GroupOpsServerTest, ARefusedOperationIsReportedAndWhatWasAppliedIsUndone)
{
    // start and check are functions so that groups and entries are looked up when their row runs.
    // The rows share one model and rely on each other's undo: the copy and move rows need 朋友 back
    // after the refused rename.
    struct Row {
        const char* name;
        std::function<void()> start;
        const char* type;
        std::wstring notice;
        std::function<void()> check;
    } rows[] = {
        {"create", [&] { Create(L"临时"); }, "create", L"操作失败|创建组'临时'失败!",
         [&] {
             EXPECT_FALSE(model.FindGroup(L"临时"));
             EXPECT_FALSE(view.rows.count(L"临时"));
         }},
        {"rename", [&] { Rename(L"朋友", L"伙伴"); }, "rename", L"操作失败|重命名组'朋友'失败!",
         [&] {
             EXPECT_TRUE(model.FindGroup(L"朋友"));
             EXPECT_FALSE(model.FindGroup(L"伙伴"));
             EXPECT_TRUE(view.rows.count(L"朋友"));
         }},
        // A copy the server refused does not stay in the list.
        {"copy", [&] { ops->CopyContact(L"同事", L"朋友", L"dave", model.FindGroup(L"朋友"), Entry(L"dave", L"同事")); },
         "copy", L"操作失败|复制好友'dave'失败!",
         [&] {
             EXPECT_FALSE(InGroup(L"dave", L"朋友"));
             EXPECT_FALSE(view.rows[L"朋友"].count(L"dave"));
             EXPECT_TRUE(InGroup(L"dave", L"同事"));
         }},
        {"move", [&] { ops->MoveContact(L"同事", L"朋友", L"bob", model.FindGroup(L"朋友"), Entry(L"bob", L"同事")); },
         "move", L"操作失败|移动好友'bob'失败!", [&] { EXPECT_TRUE(InGroup(L"bob", L"同事")); }},
        {"delete-user", [&] { ops->DeleteContact(L"bob", L"同事"); }, "delete-user", L"操作失败|删除好友'bob'失败!",
         [&] { EXPECT_TRUE(InGroup(L"bob", L"同事")); }},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        view.notices.clear();
        row.start();
        Reply(Expect(row.type), "error");
        EXPECT_EQ(view.notices, std::vector<std::wstring>{row.notice});
        row.check();
    }
}

TEST_F(GroupOpsServerTest, DefaultAndSystemGroupsCanBeNeitherRenamedNorDeleted)
{
    for (const wchar_t* name : {L"联系人", L"黑名单"}) {
        view.notices.clear();
        EXPECT_FALSE(ops->BeginRename(*model.FindGroup(name)));
        ops->DeleteGroup(*model.FindGroup(name));
        EXPECT_EQ(view.notices, (std::vector<std::wstring>{L"组操作|该组不可重命名!", L"组操作|该组不可删除!"}));
    }
    // No question was asked, so the kind of group is checked before the user is troubled.
    EXPECT_TRUE(view.questions.empty());
    // That nothing was sent can be seen only by waiting: 100 ms without a stanza is taken as
    // proof.
    EXPECT_FALSE(server.next(100ms));
}

TEST_F(GroupOpsServerTest, NamesThatExistAreEmptyOrUnchangedSendNothing)
{
    const auto editId = ops->BeginRename(*model.FindGroup(L"朋友"));
    ASSERT_TRUE(editId);
    // An empty or unchanged name is dropped without a notice, and the edit request stays open. The
    // same id can therefore be given 同事 next, which does draw one.
    for (const wchar_t* name : {L"", L"朋友"}) {
        view.names[*editId] = name;
        ops->OnGroupNameEntered(*editId);
    }
    EXPECT_TRUE(view.notices.empty());
    view.names[*editId] = L"同事";
    ops->OnGroupNameEntered(*editId);
    EXPECT_EQ(view.notices, std::vector<std::wstring>{L"组操作|该组已经存在!"});
    // The request still waits for a name; copying into a group that holds the uid is refused too.
    EXPECT_EQ(ops->PendingEdits().size(), 1u);
    ops->CopyContact(L"同事", L"联系人", L"carol", model.FindGroup(L"联系人"), Entry(L"carol", L"同事"));
    ops->MoveContact(L"同事", L"联系人", L"carol", model.FindGroup(L"联系人"), Entry(L"carol", L"同事"));
    EXPECT_EQ(view.notices.back(), L"移动|移动人已经存在.");
    EXPECT_EQ(view.notices[1], L"复制|复制人已经存在.");
    EXPECT_FALSE(server.next(100ms));
}

TEST_F(GroupOpsServerTest, AFifthCreateWhileFourArePendingIsRefusedButCopiesAreNot)
{
    for (int i = 0; i < 4; ++i)
        Create(L"组" + std::to_wstring(i));
    for (int i = 0; i < 4; ++i)
        Expect("create");
    // Four creates are open, so the fifth is refused before it touches the model. The copy after
    // it goes through and makes five, since copies are not held to this limit.
    ASSERT_EQ(ops->Pending().size(), 4u);
    const std::wstring fifth = Create(L"组4");
    EXPECT_EQ(view.notices, std::vector<std::wstring>{L"组操作|您的组操作过于频繁, 请稍候再试!"});
    EXPECT_FALSE(model.FindGroup(L"组4"));
    ops->CopyContact(L"同事", L"朋友", L"bob", model.FindGroup(L"朋友"), Entry(L"bob", L"同事"));
    Expect("copy");
    EXPECT_EQ(ops->Pending().size(), 5u);
    // Once the replies are in, the same request goes through.
    for (const Stanza& stanza : server.received())
        if (stanza.attr("type") == "create" || stanza.attr("type") == "copy")
            server.reply(stanza, "<iq type=\"ok\" id=\"{id}\"/>");
    ASSERT_TRUE(PumpUntil([&] { return ops->Pending().empty(); }));
    // The refused request kept its id, and the view still has its name, so reporting the name
    // again is enough to send it.
    ops->OnGroupNameEntered(fifth);
    EXPECT_EQ(Expect("create").text("group"), "组4");
}

TEST_F(GroupOpsServerTest, DeletingAGroupCopiesMembersNotInTheDefaultGroupThenDeletesIt)
{
    ops->DeleteGroup(*model.FindGroup(L"同事"));
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(view.questions[0], L"\"同事\" 分组中的联系人将被移至\r\n\"联系人\" 组中, 确定要删除选定的组吗？");
    const Stanza first = Expect("copy");
    const Stanza second = Expect("copy");
    const Stanza remove = Expect("delete-group");
    // carol is in 联系人 already, so three members give two copies. They are compared as a set, which
    // leaves their order open.
    EXPECT_EQ(std::set<std::string>({first.text("uid"), second.text("uid")}), (std::set<std::string>{"bob", "dave"}));
    EXPECT_EQ(first.text("new-group"), "联系人");
    EXPECT_EQ(remove.text("group"), "同事");
    // The delete took its id before the copies took theirs.
    EXPECT_LT(std::stoi(remove.id()), std::stoi(first.id()));
    EXPECT_LT(std::stoi(first.id()), std::stoi(second.id()));
    // The copies and the delete have all reached the server, but the group stays until the delete
    // itself is confirmed.
    EXPECT_TRUE(model.FindGroup(L"同事"));
    server.reply(first, "<iq type=\"ok\" id=\"{id}\"/>");
    server.reply(second, "<iq type=\"ok\" id=\"{id}\"/>");
    Reply(remove, "ok");
    EXPECT_FALSE(model.FindGroup(L"同事"));
    EXPECT_FALSE(view.rows.count(L"同事"));
    for (const wchar_t* uid : {L"bob", L"carol", L"dave"})
        EXPECT_TRUE(InGroup(uid, L"联系人")) << uid;
    // carol is refreshed too, although no copy was sent for that uid: the refresh covers the
    // members the group had.
    EXPECT_EQ(std::set<std::wstring>(view.refreshed.begin(), view.refreshed.end()),
              (std::set<std::wstring>{L"bob", L"carol", L"dave"}));
}

TEST_F(GroupOpsServerTest, DeletingAnEmptyGroupAsksPlainlyAndCancelSendsNothing)
{
    Create(L"空组");
    // The roster has no empty group, so one is created and confirmed first. With no members to
    // move, the question does not mention the default group.
    Reply(Expect("create"), "ok");
    view.confirmAnswer = false;
    ops->DeleteGroup(*model.FindGroup(L"空组"));
    EXPECT_EQ(view.questions, std::vector<std::wstring>{L"您确定要删除该组?"});
    EXPECT_FALSE(server.next(100ms));
    EXPECT_TRUE(model.FindGroup(L"空组"));
}

TEST_F(GroupOpsServerTest, AnUnansweredOperationIsUndoneAfterItsTimeOutAndItsLateReplyIgnored)
{
    Create(L"慢组");
    const Stanza create = Expect("create");
    // One millisecond short of the limit the group stays. One more brings the age to exactly
    // kReplyTimeoutMs, and that already counts as overdue, so the comparison includes the limit.
    clock.advance(CFriendGroupOps::kReplyTimeoutMs - 1);
    ops->ExpireOverdue();
    EXPECT_TRUE(model.FindGroup(L"慢组"));
    clock.advance(1);
    ops->ExpireOverdue();
    EXPECT_TRUE(ops->Pending().empty());
    EXPECT_FALSE(model.FindGroup(L"慢组"));
    EXPECT_EQ(view.notices, std::vector<std::wstring>{L"操作失败|创建组'慢组'失败!"});
    server.reply(create, "<iq type=\"ok\" id=\"{id}\"/>");
    // A later request's reply proves the late one has been read and dropped.
    ops->DeleteContact(L"bob", L"同事");
    Reply(Expect("delete-user"), "ok");
    EXPECT_FALSE(model.FindGroup(L"慢组"));
    EXPECT_EQ(view.notices.size(), 1u);
}

TEST_F(GroupOpsServerTest, AnOperationThatCouldNotBeRegisteredOrSentIsUndoneAtOnce)
{
    struct Row {
        const char* name;
        bool registers;
        int sendResult;
    } rows[] = {{"registration refused", false, 10}, {"send failed", true, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingView local;
        // The second set of operations shares the model but reports to its own view, which
        // therefore starts from the same rows.
        local.rows = view.rows;
        int unregistered = 0;
        GroupOpsPeer peer = GroupOpsPeer::Client();
        // A result of 1 stands for a refused registration. In that row send would return 10, no
        // failure, so the undo can come only from the registration.
        peer.registerResult = [&](int id, platform::ResultHandler h, platform::ResultOwner* owner) {
            return row.registers ? RegIQResult(id, std::move(h), owner) : 1;
        };
        // Counts, then really unregisters: the handler belongs to operations that end with this
        // round and must not stay in the registry.
        peer.unregister = [&](int id) {
            ++unregistered;
            platform::UnReg_IQ_Result(id);
        };
        peer.send = [&](const std::wstring&) { return row.sendResult; };
        CFriendGroupOps failing(model, local, L"me", peer, clock);
        const std::wstring editId = failing.NewEditRequest(GroupEditRequest::kCreate);
        local.names[editId] = L"不通";
        failing.OnGroupNameEntered(editId);
        failing.CopyContact(L"同事", L"朋友", L"bob", model.FindGroup(L"朋友"), Entry(L"bob", L"同事"));
        EXPECT_TRUE(failing.Pending().empty());
        EXPECT_FALSE(model.FindGroup(L"不通"));
        EXPECT_FALSE(InGroup(L"bob", L"朋友"));
        EXPECT_FALSE(local.rows[L"朋友"].count(L"bob"));
        EXPECT_EQ(local.notices,
                  (std::vector<std::wstring>{L"操作失败|创建组'不通'失败!", L"操作失败|复制好友'bob'失败!"}));
        // With registration refused there is nothing to take back, so 0. When sending fails, the
        // create and the copy were each registered before and each must be withdrawn, so 2.
        EXPECT_EQ(unregistered, row.registers ? 2 : 0);
    }
}

} // namespace
