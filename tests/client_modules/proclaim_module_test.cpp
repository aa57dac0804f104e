// Announcements against the scripted IM server: list, details, publish and
// delete, with a stand-in for the announcement list dialog.
#include "modules/proclaim_module.h"

#include "module/request.h"
#include "modules_support.h"
#include "platform/text.h"

#include <set>
#include <thread>

using namespace modtest;
using imtest::Expect;
using imtest::Stanza;

namespace {

// Records what the module hands to the dialog, and on which thread.
class FakeProclaimDialog : public IProclaimDialog {
public:
    // An id in `listed` counts as already shown, so the module leaves it out of its detail
    // requests when a list reply names it.
    bool HasProclaim(const std::wstring& id) override { return listed.count(id) > 0; }
    bool IsProclaimRead(const std::wstring& id) override { return read.count(id) > 0; }
    // The record arrives by unique_ptr and dies when this returns, so a copy is kept for the tests
    // to read later.
    void OnProclaimItem(std::unique_ptr<SevenStringRecord> record, int flag) override
    {
        EXPECT_EQ(std::this_thread::get_id(), uiThread);
        EXPECT_EQ(flag, 0);
        items.push_back(*record);
    }
    void RefreshList() override
    {
        EXPECT_EQ(std::this_thread::get_id(), uiThread);
        ++refreshes;
    }
    void OnProclaimDeleted(const std::wstring& id, bool deleted) override
    {
        EXPECT_EQ(std::this_thread::get_id(), uiThread);
        deletions.emplace_back(id, deleted);
    }

    std::set<std::wstring> listed;
    std::set<std::wstring> read;
    std::vector<SevenStringRecord> items;
    int refreshes = 0;
    std::vector<std::pair<std::wstring, bool>> deletions;
    // Taken while the fixture is constructed, thus on the test's own thread. The checks in the
    // callbacks fail if the module calls the dialog straight from another thread.
    std::thread::id uiThread = std::this_thread::get_id();
};

// Describes a request to wait for or to count; the same matcher serves Expect() and
// m_server.count().
Expect Proclamation(const char* type)
{
    return Expect::Root("iq").Method("proclamation").Attr("type", type);
}

// Ids go in unescaped and duplicates are kept, so a test can name one id twice in a single list.
// The {id} text is left for reply(), which is also given the request being answered.
std::string ListReply(std::initializer_list<const char*> ids)
{
    std::string body = "<iq method=\"proclamation\" type=\"ok\" id=\"{id}\"><list>";
    for (const char* id : ids)
        body += std::string("<id>") + id + "</id>";
    return body + "</list></iq>";
}

// The `id` argument names the announcement and is separate from the packet's {id}, so a reply can
// answer one request while naming another announcement.
std::string ItemReply(const std::string& id)
{
    return "<iq method=\"proclamation\" type=\"ok\" id=\"{id}\"><proclamation id=\"" + id +
           "\"><sender>admin</sender><time>2023-11-14 10:00:00</time><expire-time>1700099999</expire-time>"
           "<subject>停电通知</subject><body>明天停电</body></proclamation></iq>";
}

class ProclaimTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        m_module = std::make_unique<CProclaimModule>();
        m_module->Init(0x1234, &m_dialog);
    }
    // The module goes first, which removes its reply handlers while the fixture's session side is
    // still in place.
    void TearDown() override
    {
        m_module.reset();
        ServerFixture::TearDown();
    }
    // Asks for the list and answers it.
    void List(std::initializer_list<const char*> ids)
    {
        // This call takes its packet id from the caller as text. A fresh number for each call
        // keeps the handlers of repeated lists apart.
        m_module->RequestProclaimList(std::to_wstring(NextPacketId()));
        m_server.reply(Expect(Proclamation("list")), ListReply(ids));
    }
    // Waits for `count` detail requests in the order they arrive. The stanzas are appended to
    // m_details across calls: after DetailIds(2), a further DetailIds(1) puts its request at
    // m_details[2].
    std::vector<std::string> DetailIds(size_t count)
    {
        std::vector<std::string> ids;
        for (size_t i = 0; i < count; ++i) {
            Stanza request = Expect(Proclamation("get"));
            ids.push_back(request.text("proclamation/id"));
            m_details.push_back(request);
        }
        return ids;
    }
    // Waits for an exact number, so Pending(0) waits until the module has let go of every id.
    bool Pending(size_t count)
    {
        return PumpUntil([&] { return m_module->PendingIds().size() == count; });
    }

    FakeProclaimDialog m_dialog;
    std::unique_ptr<CProclaimModule> m_module;
    std::vector<Stanza> m_details;
};

// Of the four ids in the reply, "shown" is on the dialog's list and the second "p1" is already
// pending, which leaves p1 and p2 to fetch.
TEST_F(ProclaimTest, ListAsksOnlyForUnknownIdsOnce)
{
    m_dialog.listed = {L"shown"};
    m_module->RequestProclaimList(L"4321");
    Stanza list = Expect(Proclamation("list"));
    EXPECT_EQ(list.xml, "<iq method=\"proclamation\" type=\"list\" id=\"4321\"/>");
    m_server.reply(list, ListReply({"shown", "p1", "p2", "p1"}));
    EXPECT_EQ(DetailIds(2), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(m_details[0].xml, "<iq method=\"proclamation\" type=\"get\" id=\"" + m_details[0].id() +
                                    "\"><proclamation><id>p1</id></proclamation></iq>");
    ASSERT_TRUE(Pending(2));

    // A second list before any details came: nothing new is asked for.
    List({"p1", "p2", "shown"});
    // p2 is still pending because no details were answered, so p3 alone is requested. The total is
    // 2 + 0 + 1 = 3 requests.
    List({"p2", "p3"});
    EXPECT_EQ(DetailIds(1), (std::vector<std::string>{"p3"}));
    EXPECT_EQ(m_server.count(Proclamation("get")), 3u);
}

// The read flag comes from IsProclaimRead and not from the server: the two replies differ in their
// id alone, yet s7 is "1" for "old" and "0" for "new".
TEST_F(ProclaimTest, DetailsReachTheDialogOnTheUiThreadWithTheirReadFlag)
{
    m_dialog.read = {L"old"};
    List({"old", "new"});
    DetailIds(2);
    m_server.reply(m_details[0], ItemReply("old"));
    m_server.reply(m_details[1], ItemReply("new"));
    ASSERT_TRUE(PumpUntil([&] { return m_dialog.items.size() == 2; }));
    const SevenStringRecord& first = m_dialog.items[0];
    EXPECT_EQ(first.s1, L"old");
    EXPECT_EQ(first.s2, L"admin");
    EXPECT_EQ(first.s3, L"2023-11-14 10:00:00");
    EXPECT_EQ(first.s4, L"1700099999");
    EXPECT_EQ(first.s5, L"停电通知");
    EXPECT_EQ(first.s6, L"明天停电");
    EXPECT_EQ(first.s7, L"1");
    EXPECT_EQ(m_dialog.items[1].s7, L"0");
    EXPECT_TRUE(m_module->PendingIds().empty());
}

// The id must leave the pending set on an error too; otherwise the second list would treat p1 as
// still under way and never fetch it.
TEST_F(ProclaimTest, AnErrorReplyLetsTheIdBeAskedForAgain)
{
    List({"p1"});
    DetailIds(1);
    ASSERT_TRUE(Pending(1));
    m_server.reply(m_details[0], "<iq method=\"proclamation\" type=\"error\" id=\"{id}\"><error>500</error></iq>");
    ASSERT_TRUE(Pending(0));
    EXPECT_TRUE(m_dialog.items.empty());
    List({"p1"});
    EXPECT_EQ(DetailIds(1), std::vector<std::string>{"p1"});
}

// The pending entry is tied to the request and not to the id in the reply. The dialog gets p9 as
// the server sent it, while p1 is the id released.
TEST_F(ProclaimTest, AReplyNamingAnotherIdStillFreesTheIdAskedFor)
{
    List({"p1"});
    DetailIds(1);
    ASSERT_TRUE(Pending(1));
    m_server.reply(m_details[0], ItemReply("p9"));
    ASSERT_TRUE(PumpUntil([&] { return m_dialog.items.size() == 1; }));
    EXPECT_EQ(m_dialog.items[0].s1, L"p9");
    EXPECT_TRUE(m_module->PendingIds().empty());
}

TEST_F(ProclaimTest, PublishRefreshesTheListOnlyWhenAccepted)
{
    // Returns 1 when the request went out and 0 when it did not, as the test without a session
    // shows.
    EXPECT_EQ(m_module->SendProclaim(L"1700099999", L"5000", L"dev;ops;", L"标题 & <x>", L"正文"), 1);
    Stanza publish = Expect(Proclamation("set"));
    EXPECT_EQ(publish.xml, "<iq method=\"proclamation\" type=\"set\" to=\"dev;ops;\" id=\"5000\">"
                           "<expire-time>1700099999</expire-time><subject>标题 &amp; &lt;x&gt;</subject>"
                           "<body>正文</body></iq>");
    m_server.reply(publish, "<iq method=\"proclamation\" type=\"ok\" id=\"{id}\"/>");
    ASSERT_TRUE(PumpUntil([&] { return m_dialog.refreshes == 1; }));

    EXPECT_EQ(m_module->SendProclaim(L"1700099999", L"5001", L"dev;", L"s", L"b"), 1);
    m_server.reply(Expect(Proclamation("set")), "<iq method=\"proclamation\" type=\"error\" id=\"{id}\"/>");
    // Nothing is expected to happen here, so there is no condition to pump for. Sync gives the
    // error reply time to take effect before the count is checked.
    Sync();
    EXPECT_EQ(m_dialog.refreshes, 1);
}

// Both answers end in OnProclaimDeleted, with false for the error and true for the ok. A deletion
// does not call RefreshList.
TEST_F(ProclaimTest, DeleteReportsWhatTheServerAnswered)
{
    m_module->DeleteProclaim(L"p9");
    Stanza del = Expect(Proclamation("del"));
    EXPECT_EQ(del.text("proclamation/id"), "p9");
    m_server.reply(del, "<iq method=\"proclamation\" type=\"error\" id=\"{id}\"/>");
    m_module->DeleteProclaim(L"p8");
    m_server.reply(Expect(Proclamation("del")), "<iq method=\"proclamation\" type=\"ok\" id=\"{id}\"/>");
    ASSERT_TRUE(PumpUntil([&] { return m_dialog.deletions.size() == 2; }));
    EXPECT_EQ(m_dialog.deletions[0], std::make_pair(std::wstring(L"p9"), false));
    EXPECT_EQ(m_dialog.deletions[1], std::make_pair(std::wstring(L"p8"), true));
    EXPECT_TRUE(m_dialog.items.empty());
    EXPECT_EQ(m_dialog.refreshes, 0);
}

TEST_F(ProclaimTest, ALateReplyReachesNoDestroyedModule)
{
    List({"p1"});
    DetailIds(1);
    // Handlers are looked up by packet id, so the number is saved to check the same entry before
    // and after the module is destroyed.
    const int id = std::stoi(m_details[0].id());
    ASSERT_TRUE(platform::Get_IQ_Func(id));
    m_module.reset();
    EXPECT_FALSE(platform::Get_IQ_Func(id)) << "the module's handlers go with it";
    m_server.reply(m_details[0], ItemReply("p1"));
    Sync();
    EXPECT_TRUE(m_dialog.items.empty());
}

// A plain TEST, without ServerFixture, so there is no server session to send through.
TEST(ProclaimWithoutSession, NothingSentNothingPending)
{
    App();
    // Handlers are reached through free functions and outlive a single test, so they are cleared
    // at both ends to keep tests apart.
    platform::UnRegAllResult();
    FakeProclaimDialog dialog;
    CProclaimModule module;
    module.Init(0, &dialog);
    // The first call has a usable packet id but no session, the second an id that is no number;
    // both give 0.
    EXPECT_EQ(module.SendProclaim(L"1", std::to_wstring(NextPacketId()), L"a;", L"s", L"b"), 0);
    EXPECT_EQ(module.SendProclaim(L"1", L"not a number", L"a;", L"s", L"b"), 0);
    module.RequestProclaimDetail(L"p1");
    EXPECT_TRUE(module.PendingIds().empty());
    // No request that failed to go out leaves a handler behind.
    const int listId = NextPacketId();
    module.RequestProclaimList(std::to_wstring(listId));
    EXPECT_FALSE(platform::Get_IQ_Func(listId));
    // A delete that cannot go out is reported as failed, after the call.
    module.DeleteProclaim(L"p1");
    // The failure is queued, so the dialog is not called from inside DeleteProclaim. Drain runs
    // the queued call.
    EXPECT_TRUE(dialog.deletions.empty());
    Drain();
    ASSERT_EQ(dialog.deletions.size(), 1u);
    EXPECT_FALSE(dialog.deletions[0].second);
    platform::UnRegAllResult();
}

} // namespace
