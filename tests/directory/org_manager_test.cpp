// The organisation directory: parsing the organisation document, queries,
// presence, the three requests' stanzas and replies, and logout.
#include "directory/org_manager.h"
#include "message/records.h"
#include "platform/folders.h"
#include "platform/text.h"

#include "testsupport/small_stack.h"
#include "window_recorder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

using dirtest::RecordingWindow;

namespace {

pugi::xml_document Parse(const std::string& xml)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    return doc;
}

const char kThreeLevels[] =
    "<iq type=\"ok\" id=\"3\" method=\"structure\"><structure>"
    "<group id=\"1\" name=\"总部\" pos=\"2\">"
    "<group id=\"11\" name=\"销售\" pos=\"1\">"
    "<group id=\"111\" name=\"北区\" pos=\"7x\"><user uid=\"n1\" name=\"北一\" gender=\"M\" nickname=\"N\"/></group>"
    "<user uid=\"s1\" name=\"销一\" gender=\"F\"/><user uid=\"s2\" gender=\"\"/><user name=\"no uid\"/>"
    "<user uid=\"s3\" name=\"after the gap\"/>"
    "</group>"
    "<group id=\"12\" name=\"研发\"><user uid=\"r1\" gender=\"0\"/><note uid=\"x\"/><user uid=\"r1\" gender=\"M\"/></group>"
    "<user uid=\"boss\" name=\"老板\" gender=\"X\"/>"
    "</group>"
    "<group id=\"2\" name=\"分部\"><group id=\"11\" name=\"listed twice\"><user uid=\"dup\"/></group></group>"
    "<group id=\"\" name=\"no id\"><user uid=\"lost1\"/></group>"
    "<group id=\"3\"><user uid=\"lost2\"/></group>"
    "</structure></iq>";

std::vector<std::wstring> UidsOf(const std::vector<UserEntry*>& entries)
{
    std::vector<std::wstring> out;
    for (const UserEntry* e : entries)
        out.push_back(e->uid);
    return out;
}

PresenceRecord Presence(const std::wstring& from, const std::wstring& status)
{
    PresenceRecord record;
    record.from = from;
    record.status = status;
    record.present = PresenceRecord::kStatus;
    return record;
}

} // namespace

TEST(OrgManager, ParsesDepartmentsLevelByLevelWithTheirMembers)
{
    CUserOrgCtrlManager manager;
    ASSERT_TRUE(manager.ParseDocument(Parse(kThreeLevels)));
    CUserStore& store = manager.store();

    EXPECT_EQ(manager.GetGroupPath(L"111"), L"总部\\销售\\北区\\");
    EXPECT_EQ(manager.GetGroupPath(L"unknown"), L"");
    EXPECT_EQ(store.FindGroup(L"111")->group->pos, 7) << "leading digits";
    EXPECT_EQ(store.FindGroup(L"12")->group->pos, 0);

    // A member without uid ends its department's member list.
    std::vector<UserEntry*> sales;
    store.GetUsers(L"11", -1, sales);
    EXPECT_EQ(UidsOf(sales), (std::vector<std::wstring>{L"s1", L"s2"}));
    EXPECT_EQ(store.FindUser(L"s3"), nullptr);
    // A department listed twice is read at its first occurrence only.
    EXPECT_EQ(store.FindGroup(L"11")->group->name, L"销售");
    EXPECT_EQ(store.FindUser(L"dup"), nullptr);
    // Other elements among the members are neither members nor their end.
    EXPECT_EQ(store.FindUser(L"x"), nullptr);
    // Departments without id or name are dropped with their members.
    EXPECT_EQ(store.FindUser(L"lost1"), nullptr);
    EXPECT_EQ(store.FindUser(L"lost2"), nullptr);
    // Every user element with a uid counts, also a second r1.
    EXPECT_EQ(manager.UserCount(), 6);

    struct Gender {
        const wchar_t* uid;
        uint8_t male;
    };
    for (const Gender& g : {Gender{L"n1", 1}, Gender{L"s1", 0}, Gender{L"s2", 0}, Gender{L"r1", 1}, Gender{L"boss", 1}})
        EXPECT_EQ(store.FindUser(g.uid)->male, g.male) << platform::W2UTF8(g.uid);
    EXPECT_EQ(store.FindUser(L"n1")->nickname, L"N");
    EXPECT_EQ(store.FindUser(L"n1")->realName, L"北一");

    std::wstring name, groupId, groupName;
    ASSERT_TRUE(manager.GetUserGroupInfo(L"n1", name, groupId, groupName));
    EXPECT_EQ(name, L"北一");
    EXPECT_EQ(groupId, L"111");
    EXPECT_EQ(groupName, L"北区");
    EXPECT_FALSE(manager.GetUserGroupInfo(L"nobody", name, groupId, groupName));
    EXPECT_TRUE(manager.IsUserInGroupTree(L"n1", L"1"));
    EXPECT_TRUE(manager.IsUserInGroupTree(L"n1", L"111"));
    EXPECT_FALSE(manager.IsUserInGroupTree(L"n1", L"12"));

    std::vector<std::wstring> subtree;
    manager.GetSubtreeUserIds(subtree, L"1", -1);
    // Each department's own members, then its next siblings' subtrees, then its children.
    EXPECT_EQ(subtree, (std::vector<std::wstring>{L"boss", L"s1", L"s2", L"r1", L"n1"}));
    std::vector<GroupInfo*> following;
    manager.CollectFollowingGroups(L"11", following);
    std::vector<std::wstring> followingIds;
    for (const GroupInfo* g : following)
        followingIds.push_back(g->id);
    EXPECT_EQ(followingIds, (std::vector<std::wstring>{L"12", L"111"}));

    // Parsing the same document again changes nothing.
    manager.ParseDocument(Parse(kThreeLevels));
    EXPECT_EQ(store.EntryCount(), 5u);
}

TEST(OrgManager, GroupUsersByModeAndPresence)
{
    CUserOrgCtrlManager manager;
    manager.ParseDocument(Parse(
        "<iq><structure><group id=\"1\" name=\"A\"><user uid=\"a\"/><user uid=\"b\"/><user uid=\"c\"/><user uid=\"d\"/>"
        "</group></structure></iq>"));
    RecordingWindow window;
    manager.ApplyPresence(Presence(L"c", L"available"), window.handle());
    manager.ApplyPresence(Presence(L"a", L"away"), window.handle());
    manager.ApplyPresence(Presence(L"b", L"dnd"), window.handle());
    manager.ApplyPresence(Presence(L"d", L"no such status"), window.handle());
    manager.ApplyPresence(Presence(L"stranger", L"available"), window.handle());
    PresenceRecord noStatus = Presence(L"c", L"");
    noStatus.present = PresenceRecord::kMood;
    manager.ApplyPresence(noStatus, window.handle());
    manager.ApplyPresence(Presence(L"c", L"available"), window.handle());
    window.drain();
    EXPECT_EQ(window.messages(), std::vector<uint32_t>(7, WM_ORG_STATUS_APPLIED)) << "told even for a stranger";

    std::vector<UserEntry*> online;
    manager.GetGroupUsers(online, L"1", 99);
    EXPECT_EQ(UidsOf(online), (std::vector<std::wstring>{L"c", L"b", L"a"})) << "online, busy, then away";
    std::vector<UserEntry*> none;
    EXPECT_EQ(manager.GetGroupUsers(none, L"1", 4), 0);
    EXPECT_EQ(manager.GetGroupUsers(none, L"", -1), 0);
    std::vector<std::wstring> offline;
    manager.GetGroupUserIds(0, L"", offline);
    EXPECT_EQ(offline, (std::vector<std::wstring>{L"d"}));
}

TEST(OrgManager, RequestStanzasWriteMethodTypeIdInOrder)
{
    EXPECT_EQ(*GetOnlineUserPack(L"105"), L"<iq method=\"structure\" type=\"status\" id=\"105\"><status>online</status></iq>");
    EXPECT_EQ(*GetOnlineNumPack(L"106", {L"1", L"11", L"111"}),
              L"<iq method=\"structure\" type=\"online_count\" id=\"106\"><group id=\"1\"><group id=\"11\"><group id=\"111\"/>"
              L"</group></group></iq>");
    EXPECT_EQ(*GetOnlineNumPack(L"107", {}), L"<iq method=\"structure\" type=\"online_count\" id=\"107\"/>");
    EXPECT_EQ(*GetUpdateOrgInfoPack(L"108", {L"3", L"1"}),
              L"<iq method=\"structure\" type=\"status\" id=\"108\"><group><item>3</item><item>1</item></group></iq>");
    EXPECT_FALSE(GetOnlineUserPack(L""));
}

TEST(OrgManager, RepliesApplyStatusesAndCounts)
{
    CUserOrgCtrlManager manager;
    manager.ParseDocument(Parse(kThreeLevels));
    RecordingWindow window;
    struct Row {
        const char* what;
        const char* reply;
        bool (CUserOrgCtrlManager::*handler)(CXmlDocument&, platform::WindowHandle);
        bool result;
        std::vector<uint32_t> told;
    };
    const Row rows[] = {
        {"online members", "<iq type=\"ok\" id=\"5\"><user uid=\"s1\" status=\"available\" groupid=\"11\"/></iq>",
         &CUserOrgCtrlManager::GetOnlineUserResult, true, {WM_ORG_ONLINE_USERS}},
        {"online members refused", "<iq type=\"error\" id=\"5\"><user uid=\"s2\" status=\"available\"/></iq>",
         &CUserOrgCtrlManager::GetOnlineUserResult, false, {}},
        {"department status", "<iq id=\"6\"><user uid=\"n1\" realname=\"x\" status=\"dnd\"/></iq>",
         &CUserOrgCtrlManager::GetUpdateOrgInfoResult, true, {WM_ORG_STATUS_APPLIED}},
        {"online counts", "<iq type=\"ok\" id=\"7\"><group id=\"1\" online=\"5\"><group id=\"11\" online=\"3\">"
                          "<group id=\"111\" online=\"x\"/></group><group id=\"nope\" online=\"9\"/></group></iq>",
         &CUserOrgCtrlManager::GetOnlineUserNumResult, true, {WM_ORG_COUNTS_APPLIED}},
        {"online counts refused", "<iq type=\"error\" id=\"8\"><group id=\"1\" online=\"99\"/></iq>",
         &CUserOrgCtrlManager::GetOnlineUserNumResult, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        window.received.clear();
        CXmlDocument reply(row.reply);
        reply.Load();
        EXPECT_EQ((manager.*row.handler)(reply, window.handle()), row.result);
        window.drain();
        EXPECT_EQ(window.messages(), row.told);
    }
    CUserStore& store = manager.store();
    EXPECT_EQ(store.FindUser(L"s1")->status.load(), 1);
    EXPECT_EQ(store.FindUser(L"s2")->status.load(), 0);
    EXPECT_EQ(store.FindUser(L"n1")->status.load(), 2);
    EXPECT_EQ(store.FindGroup(L"1")->group->online.load(), 5);
    EXPECT_EQ(store.FindGroup(L"11")->group->online.load(), 3);
    EXPECT_EQ(store.FindGroup(L"111")->group->online.load(), 0);

    // Logout: every member offline, every count 0, nobody told.
    window.received.clear();
    manager.SetAllOffline();
    window.drain();
    EXPECT_TRUE(window.received.empty());
    for (const wchar_t* uid : {L"s1", L"n1"})
        EXPECT_EQ(store.FindUser(uid)->status.load(), 0);
    for (const wchar_t* id : {L"1", L"11", L"111", L"12"})
        EXPECT_EQ(store.FindGroup(id)->group->online.load(), 0);
    std::vector<UserEntry*> online;
    EXPECT_EQ(manager.GetGroupUsers(online, L"11", 99), 0);
}

// The structure reply is saved as org.xml, UTF-16LE without a byte-order
// mark, and parsed on the manager's task, which tells the notify window.
TEST(OrgManager, LoadOrgDocumentSavesTheReplyAndParsesItOnItsTask)
{
    testsupport::App();
    ASSERT_TRUE(platform::CreateIMDirs(L"orgtest"));
    const std::string path = platform::W2UTF8(platform::GetPersonalDir() + L"org.xml");
    CXmlDocument reply(kThreeLevels);
    reply.Load();
    const std::wstring replyXml = reply.GetXml();

    RecordingWindow window;
    CUserOrgCtrlManager manager;
    manager.SetNotifyWindow(window.handle());
    ASSERT_TRUE(manager.LoadOrgDocument(reply));
    // The task took the reply's tree.
    EXPECT_FALSE(reply.IsLoaded());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !window.received.empty(); }));
    EXPECT_EQ(window.messages(), std::vector<uint32_t>{WM_ORG_PARSED});
    EXPECT_NE(manager.store().FindUser(L"n1"), nullptr);

    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, platform::ToUtf16LE(replyXml));
    EXPECT_EQ(bytes.substr(0, 4), std::string("<\0i\0", 4));

    // Once the window closed the task manager, later loads are refused.
    manager.CloseTaskManager();
    CXmlDocument again(kThreeLevels);
    again.LoadInPlace();
    EXPECT_FALSE(manager.LoadOrgDocument(again));
}

// Departments large and small, side by side and nested, each keep exactly
// their own members with their names, whichever way their lists fall
// against the room the parse reads them into; a uid listed twice in a large
// department is counted as read but held once.
TEST(OrgManager, LargeDepartmentsKeepEveryMember)
{
    const struct {
        const char* id;
        const char* parent;   // "" at the top
        int members;
    } departments[] = {
        {"a", "", 700}, {"b", "", 3000}, {"c", "", 1}, {"d", "b", 1500}, {"e", "", 0}, {"f", "d", 2100},
    };
    auto uid = [](const std::string& id, int n) { return id + "-" + std::to_string(n); };
    // Each department's children: its members, then its sub-departments
    // (a breadth-first parse reads the top level first).
    std::function<std::string(const std::string&)> group = [&](const std::string& id) {
        std::string xml = "<group id=\"" + id + "\" name=\"部" + id + "\">";
        for (const auto& d : departments) {
            if (d.id != id)
                continue;
            for (int n = 0; n < d.members; ++n)
                xml += "<user uid=\"" + uid(id, n) + "\" name=\"名" + std::to_string(n) + "\" nickname=\"" + id + "\"/>";
            if (d.members > 1000)
                xml += "<user uid=\"" + uid(id, 7) + "\" name=\"again\"/>";
        }
        for (const auto& d : departments)
            if (d.parent == id)
                xml += group(d.id);
        return xml + "</group>";
    };
    std::string xml = "<iq><structure>";
    for (const auto& d : departments)
        if (!*d.parent)
            xml += group(d.id);
    xml += "</structure></iq>";

    CUserOrgCtrlManager manager;
    ASSERT_TRUE(manager.ParseDocument(Parse(xml)));
    CUserStore& store = manager.store();
    int read = 0;
    for (const auto& d : departments) {
        SCOPED_TRACE(d.id);
        read += d.members + (d.members > 1000 ? 1 : 0);
        const std::wstring id = platform::UTF82W(d.id);
        std::vector<UserEntry*> entries;
        store.GetUsers(id, 0, entries);
        ASSERT_EQ(entries.size(), size_t(d.members));
        for (int n = 0; n < d.members; ++n) {
            const UserEntry* entry = store.FindUserInGroup(id, platform::UTF82W(uid(d.id, n)));
            ASSERT_NE(entry, nullptr) << n;
            EXPECT_EQ(entry->realName, platform::UTF82W("名" + std::to_string(n)));
            EXPECT_EQ(entry->nickname, id);
        }
    }
    EXPECT_EQ(manager.UserCount(), read);
    EXPECT_EQ(store.EntryCount(), size_t(700 + 3000 + 1 + 1500 + 2100));
    EXPECT_EQ(store.CountUsers(L"b"), 3000 + 1500 + 2100);
}

// A member of several departments has an entry in each. A load indexes the
// uids of all departments together at its end: the index must hold every
// entry, and find for each uid what a walk of the groups finds, also when
// the store held members before the load.
TEST(OrgManager, LoadIndexesMembersOfSeveralDepartments)
{
    const char kShared[] =
        "<iq><structure>"
        "<group id=\"b\" name=\"乙\"><user uid=\"both\"/><user uid=\"only-b\"/>"
        "<group id=\"c\" name=\"丙\"><user uid=\"all\"/><user uid=\"both\"/></group></group>"
        "<group id=\"a\" name=\"甲\"><user uid=\"all\"/><user uid=\"both\"/><user uid=\"all\"/></group>"
        "<group id=\"d\" name=\"丁\"><user uid=\"all\"/></group>"
        "</structure></iq>";
    CUserOrgCtrlManager manager;
    CUserStore& store = manager.store();
    // A member added before the load shares its uid with loaded ones.
    GroupInfo early;
    early.id = L"early";
    early.name = L"早";
    store.AddGroup(early);
    UserEntry before;
    before.uid = L"all";
    ASSERT_NE(store.AddUser(before, L"early"), nullptr);
    ASSERT_TRUE(manager.ParseDocument(Parse(kShared)));

    const struct {
        const wchar_t* uid;
        std::vector<std::wstring> groups;   // of its entries, in group id order
    } rows[] = {
        {L"all", {L"a", L"c", L"d", L"early"}},
        {L"both", {L"a", L"b", L"c"}},
        {L"only-b", {L"b"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(platform::W2UTF8(row.uid));
        std::vector<UserEntry*> entries;
        store.GetEntriesOf(row.uid, entries);
        std::vector<std::wstring> groups;
        for (const UserEntry* entry : entries)
            groups.push_back(entry->groupId);
        EXPECT_EQ(groups, row.groups);
        EXPECT_EQ(store.FindUser(row.uid), store.FindUserByWalk(row.uid));
    }
    EXPECT_EQ(store.EntryCount(), 8u);
    EXPECT_EQ(manager.UserCount(), 8) << "a second \"all\" in one department counts as read";

    // Presence reaches a loaded entry through the index.
    manager.ApplyPresence(Presence(L"only-b", L"available"), 0);
    EXPECT_EQ(store.FindUser(L"only-b")->status.load(), kStatusOnline);
    EXPECT_EQ(store.FindGroup(L"b")->group->online.load(), 1);
}

// A document 20,000 departments deep is parsed, and its tree freed, without
// recursion: on a stack that one frame per level would overflow.
TEST(OrgManager, DeepDocumentParsesIteratively)
{
    constexpr int kDepth = 20000;
    static_assert(kDepth * 16 > testsupport::kSmallStackBytes, "deeper than the stack holds return addresses");
    std::string xml = "<iq><structure>";
    for (int i = 0; i < kDepth; ++i)
        xml += "<group id=\"" + std::to_string(i) + "\" name=\"d\">";
    xml += "<user uid=\"deep\"/>";
    for (int i = 0; i < kDepth; ++i)
        xml += "</group>";
    xml += "</structure></iq>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    testsupport::RunOnSmallStack([&] {
        CUserOrgCtrlManager manager;
        ASSERT_TRUE(manager.ParseDocument(doc));
        EXPECT_EQ(manager.store().FindUser(L"deep")->groupId, std::to_wstring(kDepth - 1));
        EXPECT_EQ(manager.store().CountUsers(L"0"), 1);
    });
}
