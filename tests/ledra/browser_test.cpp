/*
 * Checks the conversation tree, the paged history views and the filters behind searching and
 * deleting. The BrowserTest cases share one small store written in SetUp; they steer a
 * CHistoryBrowser with calls such as OpenNode, OpenRoom, RunSearch and RunDelete, then read the
 * result from Page() and Pager(). A search or an opened room puts the view before it on a back
 * stack, which Back() takes off again. Cases that need no store hand fixed choices and a fixed
 * time to the functions that build the filters.
 */
#include "ledra_support.h"

using namespace ledratest;

namespace {

// Searches depth first, a node before its children, and gives the first match or null. The result
// points into the vectors passed in, so it is good only while that tree lives and is not changed.
const TreeNodeModel* Find(const std::vector<TreeNodeModel>& nodes, const std::wstring& data)
{
    // Bound by reference because the address of the node is returned; a copy would be gone when
    // the function ends.
    for (const TreeNodeModel& node : nodes) {
        if (node.data == data)
            return &node;
        if (const TreeNodeModel* inner = Find(node.children, data))
            return inner;
    }
    return nullptr;
}

// Lists one level only; the texts of nested children need a call of their own.
std::vector<std::wstring> Texts(const std::vector<TreeNodeModel>& nodes)
{
    std::vector<std::wstring> out;
    for (const TreeNodeModel& node : nodes)
        out.push_back(node.text);
    return out;
}

// The store the cases count on. Their page counts, hit counts and age limits follow from the
// numbers of records and the ages chosen in SetUp, so a record added here can change what several
// tests expect.
class BrowserTest : public LedraFixture {
protected:
    void SetUp() override
    {
        LedraFixture::SetUp();
        // With 20 entries to a page, 41 messages make pages of 20, 20 and 1: enough for a first, a
        // middle and a last page that is not full. Their texts run from "msg 0" to "msg 40".
        std::vector<his_feild_st> records = Chat(L"u1", 41, m_now - 10 * kDay);
        // A peer who only ever received own messages; a peer with no name.
        records.push_back(Record(L"single", m_now - 9 * kDay, L"me", L"u2", TextBody(L"hi u2")));
        records.push_back(Record(L"single", m_now - 9 * kDay + 5, L"zz", L"me", TextBody(L"hi from zz")));
        // The conversation itself is a "room" record with an empty body; its messages are "multi"
        // records tied to it by the same id, 501.
        his_feild_st room = Record(L"room", m_now - 2 * kDay, L"u1", L"me;u1;u4;", L"");
        room.id = 501;
        room.subject = L"周会";
        records.push_back(room);
        // Messages 0 and 2 come from u4 and message 1 from me, each a second after the one before,
        // so their order by time is fixed.
        for (int i = 0; i < 3; ++i) {
            his_feild_st msg = Record(L"multi", m_now - 2 * kDay + 10 + i, i % 2 ? L"me" : L"u4", L"me;u1;u4;",
                                      TextBody(L"room msg " + std::to_wstring(i)));
            msg.id = 501;
            msg.subject = L"周会";
            records.push_back(msg);
        }
        // 400 days lies between the limits the tests use: too old for the 360 days of sys_year and
        // caught by a deletion at 365 days, but inside the 7200 days of the "all" folders and
        // spared by a deletion at 1095.
        his_feild_st sys = Record(L"system", m_now - 400 * kDay, L"admin", L"me", TextBody(L"old notice"));
        sys.subject = L"通知";
        records.push_back(sys);
        Write(records);
        m_reader = std::make_unique<CHistoryReader>(DataFolder(), AppFolder());
        // The clock reads m_now when it is called, so the tests can compare time limits exactly
        // instead of allowing for seconds that pass.
        m_browser = std::make_unique<CHistoryBrowser>(*m_reader, m_parser, L"me", [this] { return m_now; });
    }

    // Members are destroyed in reverse order: the browser, built on references to the other two,
    // goes before the reader and the parser.
    CHistoryMsgParser m_parser;
    std::unique_ptr<CHistoryReader> m_reader;
    std::unique_ptr<CHistoryBrowser> m_browser;
};

TEST_F(BrowserTest, TreeHoldsFoldersPeersAndOrganisation)
{
    const ConversationTree tree = BuildConversationTree(*m_reader, L"me");
    ASSERT_EQ(tree.status, ConversationTree::kOk);
    ASSERT_EQ(tree.top.size(), 4u);

    // Peers by uid, each once, never the own account; named by name first.
    const TreeNodeModel* friends = Find(tree.top, L"frd_msg");
    ASSERT_NE(friends, nullptr);
    // The order is that of the uids u1, u2 and zz, not of the texts shown. zz has no name, so its
    // uid stands in.
    EXPECT_EQ(Texts(friends->children), (std::vector<std::wstring>{L"张三丰", L"小李", L"zz"}));
    // A node's data is the folder's key, a "*" and the uid; this is the string OpenNode takes to
    // show the contact.
    EXPECT_EQ(friends->children[0].data, L"frd_msg*u1");

    // Age folders are leaves even when the file gives them children.
    const TreeNodeModel* week = Find(tree.top, L"mul_week");
    ASSERT_NE(week, nullptr);
    EXPECT_FALSE(week->folder);
    EXPECT_TRUE(week->children.empty());

    // Groups nest as in org.xml; members come later, once per group.
    const TreeNodeModel* org = Find(tree.top, L"org_msg");
    ASSERT_NE(org, nullptr);
    EXPECT_EQ(Texts(org->children), (std::vector<std::wstring>{L"总部", L"分部"}));
    EXPECT_EQ(Texts(org->children[0].children), (std::vector<std::wstring>{L"研发部", L"空部门"}));
    CGroupFiller filler;
    const std::vector<TreeNodeModel> members = filler.TakeMembers(*m_reader, L"10");
    // Nickname first in the organisation folder (u1's last entry in org.xml
    // has no nickname, so its name shows).
    EXPECT_EQ(Texts(members), (std::vector<std::wstring>{L"张三丰", L"小李"}));
    // The same person has another key here than under frd_msg: the prefix names the folder the
    // node stands in.
    EXPECT_EQ(members[1].data, L"org_msg*u2");
    // The filler remembers which groups it has handed out, so asking twice cannot add the members
    // twice. A group id that does not exist gives an empty list as well, not an error.
    EXPECT_TRUE(filler.TakeMembers(*m_reader, L"10").empty());
    EXPECT_TRUE(filler.TakeMembers(*m_reader, L"404").empty());
}

TEST_F(BrowserTest, MissingOrBrokenFolderFileIsReported)
{
    // Well-formed XML with another root element counts as malformed, which is told apart from a
    // file that is not there.
    WriteRoot(L"<other/>");
    {
        // Each half builds a reader of its own, so nothing read from the first state of the file
        // can answer for the second.
        CHistoryReader reader(DataFolder(), AppFolder());
        EXPECT_EQ(BuildConversationTree(reader, L"me").status, ConversationTree::kRootMalformed);
    }
    fs::remove(m_app / "skin" / "history_skin" / "root.xml");
    CHistoryReader reader(DataFolder(), AppFolder());
    EXPECT_EQ(BuildConversationTree(reader, L"me").status, ConversationTree::kRootMissing);
}

TEST_F(BrowserTest, ContactViewOpensOnLastPageAndPages)
{
    ASSERT_TRUE(m_browser->OpenNode(L"frd_msg*u1"));
    // A reference on purpose: moving between pages changes this same state, and the checks below
    // see the new page without asking again. The pager's look, in contrast, is a copy that shows
    // one moment.
    const PageState& page = m_browser->Page();
    EXPECT_EQ(page.mode, VIEW_CONTACT);
    EXPECT_EQ(m_browser->CurrentContact(), L"u1");
    EXPECT_EQ(page.pageCount, 3);
    EXPECT_EQ(page.page, 3);
    ASSERT_EQ(page.entries.size(), 1u);
    PagerLook look = m_browser->Pager();
    // The label holds the total only; the current page is not part of it.
    EXPECT_EQ(look.sumLabel, L"页/3页");
    EXPECT_TRUE(look.firstPrevEnabled);
    EXPECT_FALSE(look.nextLastEnabled);
    EXPECT_FALSE(look.pageReadOnly);
    EXPECT_FALSE(look.returnVisible);
    EXPECT_FALSE(m_browser->NextPageKey());

    // Typed pages are held to 1..3. Text without a number goes to page 1, " 2x" is read as 2, and
    // a number too big for an integer lands on the last page. "abc" follows "2", so its jump to 1
    // cannot be mistaken for staying put, and the closing "1" sets up the key checks below.
    struct Case {
        const wchar_t* typed;
        int page;
    } cases[] = {{L"0", 1},   {L"-4", 1},         {L"99", 3}, {L"2", 2}, {L"abc", 1},
                 {L" 2x", 2}, {L"99999999999999999999999", 3}, {L"1", 1}};
    for (const Case& c : cases) {
        m_browser->GoTo(c.typed);
        EXPECT_EQ(page.page, c.page) << platform::W2UTF8(c.typed);
    }
    EXPECT_EQ(page.entries.size(), 20u);
    // The page keys tell by their result whether they moved: false on the first page going back,
    // as on the last page going forward.
    EXPECT_FALSE(m_browser->PreviousPageKey());
    EXPECT_TRUE(m_browser->NextPageKey());
    EXPECT_EQ(page.page, 2);
    m_browser->Last();
    EXPECT_EQ(page.page, 3);
    m_browser->Prev();
    EXPECT_EQ(page.page, 2);
    m_browser->First();
    EXPECT_EQ(page.page, 1);
    EXPECT_EQ(page.entries.front().record.items.front().text, L"msg 0");
}

TEST_F(BrowserTest, EmptyAndUnknownViews)
{
    // An unknown contact still opens, as an empty view. Its page is 0, meaning there is no page at
    // all.
    ASSERT_TRUE(m_browser->OpenNode(L"frd_msg*nobody"));
    EXPECT_EQ(m_browser->Page().page, 0);
    PagerLook look = m_browser->Pager();
    EXPECT_EQ(look.sumLabel, L"页/0页");
    EXPECT_FALSE(look.hasPages);
    EXPECT_TRUE(look.pageReadOnly);
    EXPECT_FALSE(look.firstPrevEnabled);
    EXPECT_FALSE(look.nextLastEnabled);
    // Moving in an empty view must leave page 0 alone; holding the typed 5 to at least 1 would
    // show a page that does not exist.
    m_browser->Next();
    m_browser->GoTo(L"5");
    EXPECT_EQ(m_browser->Page().page, 0);

    // A group node or a top folder shows nothing; the two age parents are
    // ignored altogether.
    ASSERT_TRUE(m_browser->OpenNode(L"frd_msg*u1"));
    // OpenNode gives false in both cases below, but with different effects: sys_msg leaves the
    // contact's view standing, while the group "10" clears it to VIEW_NONE. The result alone does
    // not tell whether the view changed.
    EXPECT_FALSE(m_browser->OpenNode(L"sys_msg"));
    EXPECT_EQ(m_browser->Page().mode, VIEW_CONTACT);
    EXPECT_FALSE(m_browser->OpenNode(L"10"));
    EXPECT_EQ(m_browser->Page().mode, VIEW_NONE);
    EXPECT_TRUE(m_browser->Page().entries.empty());
}

TEST_F(BrowserTest, AgeFoldersSelectByDays)
{
    // Opening succeeds even though the 400-day-old notice is beyond the 360 days: an empty folder
    // is still a view.
    ASSERT_TRUE(m_browser->OpenNode(L"sys_year"));
    EXPECT_EQ(m_browser->Page().mode, VIEW_SYSTEM);
    EXPECT_EQ(m_browser->Page().filter.time, m_now - 360 * kDay);
    EXPECT_EQ(m_browser->Page().pageCount, 0);
    ASSERT_TRUE(m_browser->OpenNode(L"sys_all"));
    EXPECT_EQ(m_browser->Page().entries.size(), 1u);
    ASSERT_TRUE(m_browser->OpenNode(L"mul_week"));
    EXPECT_EQ(m_browser->Page().mode, VIEW_ROOMS);
    EXPECT_EQ(m_browser->Page().filter.time, m_now - 7 * kDay);
    // The list holds conversations, not messages: one entry for room 501, although three messages
    // belong to it.
    ASSERT_EQ(m_browser->Page().entries.size(), 1u);
    EXPECT_EQ(m_browser->Page().entries[0].record.id, 501);

    // Only the listed age keys have their days; any other key of the two
    // kinds reaches back one day.
    const struct {
        const wchar_t* key;
        ViewMode mode;
        int days;
    } cases[] = {{L"mul_onem", VIEW_ROOMS, 30},  {L"sys_threem", VIEW_SYSTEM, 90}, {L"mul_sixm", VIEW_ROOMS, 180},
                 {L"mul_all", VIEW_ROOMS, 7200}, {L"sys_decade", VIEW_SYSTEM, 1},  {L"oldmul_week", VIEW_ROOMS, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::W2UTF8(c.key));
        ASSERT_TRUE(m_browser->OpenNode(c.key));
        EXPECT_EQ(m_browser->Page().mode, c.mode);
        EXPECT_EQ(m_browser->Page().filter.time, m_now - c.days * kDay);
    }
}

TEST_F(BrowserTest, RoomDrillDownAndBackWithoutReadingTheStore)
{
    ASSERT_TRUE(m_browser->OpenNode(L"mul_all"));
    // The 7 is the scroll position of the list being left. It is kept with that list and comes
    // back as firstVisible after Back().
    m_browser->OpenRoom(501, 7);
    EXPECT_EQ(m_browser->Page().mode, VIEW_ROOM_MESSAGES);
    EXPECT_EQ(m_browser->Page().entries.size(), 3u);
    EXPECT_TRUE(m_browser->Pager().returnVisible);
    EXPECT_EQ(m_browser->BackDepth(), 1u);

    // The kept list comes back even when the store has changed meanwhile.
    his_feild_st all;
    // This marker in the string field makes Remove take everything; MakeDeleteRequest sets the
    // same one when both kind and age are "全部".
    all.string = L"DEL_ALL";
    ASSERT_GT(m_reader->Remove(all), 0);
    ASSERT_TRUE(m_browser->Back());
    EXPECT_EQ(m_browser->Page().mode, VIEW_ROOMS);
    EXPECT_EQ(m_browser->Page().firstVisible, 7);
    ASSERT_EQ(m_browser->Page().entries.size(), 1u);
    EXPECT_EQ(m_browser->Page().entries[0].record.subject, L"周会");
    // The one kept view has been used up, so a further step back reports false.
    EXPECT_FALSE(m_browser->Back());
}

TEST(SearchChoiceTest, FilterByKindAndRange)
{
    const int64_t now = 2'000'000'000;
    // A search reaches back a little further than its name says: one month is 31 days and half an
    // hour, so with this clock the limit is 2000000000 - 2678400 - 1800 = 1997319800. "全部" and an
    // unknown range give 0, no limit, and an unknown kind leaves the type empty.
    struct Case {
        const wchar_t* kind;
        const wchar_t* range;
        const wchar_t* type;
        const wchar_t* from;
        int64_t time;
        bool roomMode;
    } cases[] = {
        {L"当前联系人", L"最近一个月", L"single", L"u1", now - 31 * 86400 - 1800, false},
        {L"单人会话", L"最近三个月", L"single", L"", now - 91 * 86400 - 1800, false},
        {L"多人会话", L"最近一年", L"multi", L"", now - 366 * 86400 - 1800, true},
        {L"系统消息", L"全部", L"system", L"", 0, false},
        {L"别的", L"别的", L"", L"", 0, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so the check fails if MakeSearchFilter does
        // not set it.
        bool roomMode = !c.roomMode;
        const his_feild_st filter = MakeSearchFilter({c.kind, c.range, L"合同"}, L"u1", now, roomMode);
        SCOPED_TRACE(platform::W2UTF8(c.kind));
        EXPECT_EQ(filter.type, c.type);
        EXPECT_EQ(filter.from, c.from);
        EXPECT_EQ(filter.time, c.time);
        EXPECT_EQ(filter.content, L"合同");
        EXPECT_EQ(roomMode, c.roomMode);
    }
}

// The search dialog tells why it cannot look for a keyword instead of
// searching for a part of it or failing inside the store.
TEST(SearchChoiceTest, KeywordsTheSearchCannotTakeAreRefusedWithTheReason)
{
    const struct {
        // A std::wstring built with an explicit length, since a plain literal would end at its
        // first NUL and the two NUL rows would test something else.
        std::wstring keyword;
        const wchar_t* refusal;
    } cases[] = {
        {L"", kEmptyKeywordText},
        {std::wstring(L"合\0同", 3), kNulKeywordText},
        {std::wstring(1, L'\0'), kNulKeywordText},
        {std::wstring(kMaxHistoryKeyword + 1, L'合'), kLongKeywordText},
        {std::wstring(kMaxHistoryKeyword, L'合'), nullptr},
        {L"合同", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword.size());
        const wchar_t* refusal = KeywordRefusal(c.keyword);
        // A null result means the keyword is accepted. It is turned into an empty string first,
        // because a std::wstring must not be built from null.
        EXPECT_EQ(refusal ? std::wstring(refusal) : std::wstring(), c.refusal ? std::wstring(c.refusal) : std::wstring());
    }
}

TEST(DeleteChoiceTest, RequestByKindAndAge)
{
    const int64_t now = 2'000'000'000;
    // A group deletion asks for type "room", where a group search asks for "multi". An unknown age
    // falls back to the longest limit, 1095 days, which deletes the least.
    struct Case {
        const wchar_t* kind;
        const wchar_t* age;
        // True only when both kind and age are "全部". All kinds with an age limit become
        // DEL_TIMESPAN, and one kind of any age becomes a limit of now.
        bool everything;
        const wchar_t* type;
        const wchar_t* string;
        int64_t ct;
    } cases[] = {
        {L"全部", L"全部", true, L"", L"DEL_ALL", 0},
        {L"单人会话", L"一月之前的消息", false, L"single", L"", now - 30 * 86400},
        {L"多人会话", L"一年之前的消息", false, L"room", L"", now - 365 * 86400},
        {L"系统消息", L"半年之前的消息", false, L"system", L"", now - 183 * 86400},
        {L"全部", L"三月之前的消息", false, L"", L"DEL_TIMESPAN", now - 91 * 86400},
        {L"单人会话", L"全部", false, L"single", L"", now},
        {L"单人会话", L"别的", false, L"single", L"", now - 1095 * 86400},
    };
    for (const Case& c : cases) {
        const DeleteRequest request = MakeDeleteRequest({c.kind, c.age}, now);
        SCOPED_TRACE(platform::W2UTF8(std::wstring(c.kind) + L"/" + c.age));
        EXPECT_EQ(request.everything, c.everything);
        EXPECT_EQ(request.filter.type, c.type);
        EXPECT_EQ(request.filter.string, c.string);
        EXPECT_EQ(request.filter.ct, c.ct);
        // Deletions put their limit in ct, the end of what goes; time, where a search puts the
        // start of what it wants, stays 0.
        EXPECT_EQ(request.filter.time, 0);
    }
    // A limit before 1970 is 0, not a negative time.
    EXPECT_EQ(MakeDeleteRequest({L"单人会话", L"三年之前的消息"}, 1000).filter.ct, 0);
}

TEST_F(BrowserTest, SearchStacksOnceAndReturnsToTheViewBefore)
{
    ASSERT_TRUE(m_browser->OpenNode(L"frd_msg*u1"));
    // The 3 is the scroll position of the contact's view, kept for the way back.
    m_browser->RunSearch({L"当前联系人", L"全部", L"msg 1"}, 3);
    EXPECT_TRUE(m_browser->Searching());
    EXPECT_TRUE(m_browser->Highlight());
    EXPECT_EQ(m_browser->Page().mode, VIEW_SEARCH);
    EXPECT_EQ(m_browser->Page().filter.from, L"u1");
    // "msg 1", "msg 10".."msg 19": 11 hits, opened on page 1.
    EXPECT_EQ(m_browser->Page().page, 1);
    EXPECT_EQ(m_browser->Page().entries.size(), 11u);
    EXPECT_TRUE(m_browser->Pager().returnVisible);

    // A search from the results keeps nothing of the first one.
    m_browser->RunSearch({L"单人会话", L"全部", L"hi"}, 0);
    // Still 1: the second search took the place of the first, so one step back leads to the
    // contact and not to the old results.
    EXPECT_EQ(m_browser->BackDepth(), 1u);
    EXPECT_EQ(m_browser->Page().filter.from, L"");
    // "hi u2" and "hi from zz": with no contact in the filter, the hits come from two
    // conversations.
    EXPECT_EQ(m_browser->Page().entries.size(), 2u);

    ASSERT_TRUE(m_browser->Back());
    EXPECT_FALSE(m_browser->Searching());
    EXPECT_FALSE(m_browser->Highlight());
    EXPECT_EQ(m_browser->Page().mode, VIEW_CONTACT);
    EXPECT_EQ(m_browser->Page().page, 3);
    EXPECT_EQ(m_browser->Page().firstVisible, 3);
}

// With its count asked for elsewhere, a search shows its first page at
// once and its pager when its own count comes back; a count that comes back
// for a search the user has replaced or left changes nothing shown.
TEST_F(BrowserTest, SearchShowsItsFirstPageBeforeItsCount)
{
    // 20 more group messages: a group search of more than a page.
    std::vector<his_feild_st> more;
    // Together with the three messages from SetUp, room 501 now has 23, so a group search for
    // "room msg" needs two pages.
    for (int i = 0; i < 20; ++i) {
        his_feild_st msg = Record(L"multi", m_now - 2 * kDay + 20 + i, L"u4", L"me;u1;u4;",
                                  TextBody(L"room msg " + std::to_wstring(10 + i)));
        msg.id = 501;
        more.push_back(msg);
    }
    Write(more);
    // The test plays the part of whoever counts: requests collect here, and CountArrived is called
    // by hand with the ticket of the one to answer.
    std::vector<std::pair<uint64_t, his_feild_st>> asked;
    CHistoryBrowser browser(*m_reader, m_parser, L"me", [this] { return m_now; },
                            [&](uint64_t ticket, const his_feild_st& filter) { asked.emplace_back(ticket, filter); });
    // Reads the page afresh on each call and leaves out entries without items, such as the header
    // of a conversation.
    const auto shown = [&] {
        std::vector<std::wstring> texts;
        for (const MsgEntry& entry : browser.Page().entries)
            if (!entry.record.items.empty())
                texts.push_back(entry.record.items[0].text);
        return texts;
    };

    // A contact's view opens on its last page: counted at once.
    ASSERT_TRUE(browser.OpenNode(L"frd_msg*u1"));
    EXPECT_TRUE(asked.empty());

    // 41 hits: the first 20 are shown, the pager waits for the count.
    browser.RunSearch({L"单人会话", L"全部", L"msg"}, 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].second.content, L"msg");
    EXPECT_EQ(asked[0].second.type, L"single");
    ASSERT_EQ(browser.Page().entries.size(), 20u);
    EXPECT_EQ(shown().front(), L"msg 0");
    EXPECT_EQ(browser.Page().page, 1);
    PagerLook look = browser.Pager();
    EXPECT_EQ(look.sumLabel, kCountingLabel);
    EXPECT_TRUE(look.hasPages);
    EXPECT_TRUE(look.returnVisible);
    // Until the total is known there is no last page to stop at, so moving on is refused by the
    // button, the page field and the key alike.
    EXPECT_FALSE(look.nextLastEnabled);
    EXPECT_FALSE(look.firstPrevEnabled);
    EXPECT_TRUE(look.pageReadOnly);
    EXPECT_FALSE(browser.NextPageKey());

    // Replaced before its count came: 11 hits, a page not full, counted by
    // the page itself. The first search's count then lands nowhere.
    browser.RunSearch({L"单人会话", L"全部", L"msg 1"}, 0);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(browser.Pager().sumLabel, L"页/1页");
    EXPECT_FALSE(browser.CountArrived(asked[0].first, 41));
    EXPECT_EQ(browser.Page().pageCount, 1);
    EXPECT_EQ(browser.Page().entries.size(), 11u);

    // Its own count fills the pager in, once.
    browser.RunSearch({L"单人会话", L"全部", L"msg"}, 0);
    ASSERT_EQ(asked.size(), 2u);
    // The filter is the same as in the first search; the ticket alone tells a late answer from the
    // one being waited for.
    EXPECT_NE(asked[1].first, asked[0].first);
    EXPECT_FALSE(browser.CountArrived(asked[0].first, 5));
    EXPECT_EQ(browser.Pager().sumLabel, kCountingLabel);
    EXPECT_TRUE(browser.CountArrived(asked[1].first, 41));
    look = browser.Pager();
    EXPECT_EQ(look.sumLabel, L"页/3页");
    EXPECT_TRUE(look.nextLastEnabled);
    EXPECT_FALSE(look.pageReadOnly);
    // A ticket is spent once it has been answered. Were it taken again, the count of 1 would
    // shrink the pager from three pages to one.
    EXPECT_FALSE(browser.CountArrived(asked[1].first, 1));
    EXPECT_EQ(browser.Page().pageCount, 3);
    browser.Last();
    EXPECT_EQ(shown().back(), L"msg 40");

    // A count that failed (0) never takes away the page on screen.
    browser.RunSearch({L"单人会话", L"全部", L"msg"}, 0);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(browser.CountArrived(asked[2].first, 0));
    EXPECT_EQ(browser.Page().pageCount, 1);
    EXPECT_EQ(browser.Page().entries.size(), 20u);

    // A group search left for one of its conversations gets its count on
    // the back stack, and the way back shows it.
    browser.RunSearch({L"多人会话", L"全部", L"room msg"}, 0);
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[3].second.type, L"multi");
    browser.OpenRoom(501, 0);
    // False because the page on screen does not change, yet the count is stored with the search
    // waiting on the back stack.
    EXPECT_FALSE(browser.CountArrived(asked[3].first, 23));
    EXPECT_EQ(browser.Page().mode, VIEW_ROOM_MESSAGES);
    // This is the room's own total, 23 messages on two pages. That the search got its count shows
    // only in the label after Back().
    EXPECT_EQ(browser.Page().pageCount, 2);
    ASSERT_TRUE(browser.Back());
    EXPECT_EQ(browser.Page().mode, VIEW_SEARCH);
    EXPECT_EQ(browser.Pager().sumLabel, L"页/2页");
}

TEST_F(BrowserTest, SearchForCurrentContactWithoutOneIsEmpty)
{
    // No contact is open, so there is no uid to search by and the from field stays empty.
    m_browser->RunSearch({L"当前联系人", L"全部", L"msg"}, 0);
    EXPECT_EQ(m_browser->Page().filter.type, L"single");
    EXPECT_EQ(m_browser->Page().filter.from, L"");
}

TEST_F(BrowserTest, GroupSearchAddsAHeaderPerConversation)
{
    m_browser->RunSearch({L"多人会话", L"全部", L"room msg"}, 0);
    const std::vector<MsgEntry>& entries = m_browser->Page().entries;
    // One header and three hits. The header is the room's record, added though its empty body does
    // not match the keyword.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].record.type, L"room");
    EXPECT_EQ(entries[0].record.id, 501);
    EXPECT_EQ(entries[0].record.subject, L"周会");
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].record.type, L"multi");
}

TEST_F(BrowserTest, DeleteEntryDropsItFromPageAndSavedViews)
{
    ASSERT_TRUE(m_browser->OpenNode(L"frd_msg*u1"));
    m_browser->First();
    // Copied out before the search replaces the page it is read from.
    const int64_t id = m_browser->Page().entries[0].record.id;
    m_browser->RunSearch({L"当前联系人", L"全部", L"msg 0"}, 0);
    ASSERT_EQ(m_browser->Page().entries.size(), 1u);
    ASSERT_EQ(m_browser->Page().entries[0].record.id, id);

    ASSERT_TRUE(m_browser->DeleteEntry(L"single", id));
    EXPECT_TRUE(m_browser->Page().entries.empty());
    ASSERT_TRUE(m_browser->Back());
    // 19 and not 20: the kept view loses the entry but is not filled up from the next page, so it
    // comes back as it was left otherwise.
    EXPECT_EQ(m_browser->Page().entries.size(), 19u);
    for (const MsgEntry& entry : m_browser->Page().entries)
        EXPECT_NE(entry.record.id, id);

    // A record the store no longer has: reported, the page unchanged.
    EXPECT_FALSE(m_browser->DeleteEntry(L"single", id));
    EXPECT_EQ(m_browser->Page().entries.size(), 19u);
}

TEST_F(BrowserTest, DeletingOneGroupMessageKeepsTheConversations)
{
    ASSERT_TRUE(m_browser->OpenNode(L"mul_all"));
    m_browser->OpenRoom(501, 0);
    ASSERT_EQ(m_browser->Page().entries.size(), 3u);
    // On a page, a group message's id is that of its own record, whereas the id it was written
    // with is the room's, 501. Deleting by this number must therefore hit one record and not a
    // conversation that shares it.
    const int64_t victim = m_browser->Page().entries[1].record.id;
    // Another conversation whose room id happens to equal that record's id.
    his_feild_st other = Record(L"room", m_now - kDay, L"u4", L"me;u4;", L"");
    other.id = victim;
    his_feild_st otherMsg = Record(L"multi", m_now - kDay + 1, L"u4", L"me;u4;", TextBody(L"keep me"));
    otherMsg.id = victim;
    Write({other, otherMsg});

    ASSERT_TRUE(m_browser->DeleteEntry(L"multi", victim));
    EXPECT_EQ(m_browser->Page().entries.size(), 2u);
    // Opened again to read from the store, which shows the message is gone there and not just from
    // the page.
    m_browser->OpenRoom(501, 0);
    EXPECT_EQ(m_browser->Page().entries.size(), 2u);
    m_browser->OpenRoom(victim, 0);
    ASSERT_EQ(m_browser->Page().entries.size(), 1u);
    EXPECT_EQ(m_browser->Page().entries[0].record.items.front().text, L"keep me");
}

TEST_F(BrowserTest, DeleteByKindAndAgeReloadsTheView)
{
    ASSERT_TRUE(m_browser->OpenNode(L"sys_all"));
    ASSERT_EQ(m_browser->Page().entries.size(), 1u);
    // Nothing older than three years: the view stays.
    EXPECT_FALSE(m_browser->RunDelete({L"系统消息", L"三年之前的消息"}));
    EXPECT_EQ(m_browser->Page().entries.size(), 1u);
    EXPECT_TRUE(m_browser->RunDelete({L"系统消息", L"一年之前的消息"}));
    EXPECT_EQ(m_browser->Page().pageCount, 0);
    EXPECT_TRUE(m_browser->Page().entries.empty());

    ASSERT_TRUE(m_browser->OpenNode(L"frd_msg*u1"));
    EXPECT_TRUE(m_browser->RunDelete({L"全部", L"全部"}));
    // Deleting everything closes the view instead of loading it again as an empty contact.
    EXPECT_EQ(m_browser->Page().mode, VIEW_NONE);
    EXPECT_EQ(m_reader->Count(), 0);
}

TEST_F(BrowserTest, DeleteContactEmptiesTheView)
{
    ASSERT_TRUE(m_browser->OpenNode(L"frd_msg*u2"));
    ASSERT_EQ(m_browser->Page().entries.size(), 1u);
    m_browser->DeleteContact(L"u2");
    EXPECT_EQ(m_browser->Page().page, 0);
    ASSERT_TRUE(m_browser->OpenNode(L"frd_msg*u2"));
    EXPECT_EQ(m_browser->Page().pageCount, 0);
    // The messages with u1 must survive: the deletion goes by the peer, not by the kind of
    // conversation.
    ASSERT_TRUE(m_browser->OpenNode(L"frd_msg*u1"));
    EXPECT_EQ(m_browser->Page().pageCount, 3);
}

// Records of the same second keep the store's order (by id) in views and in
// search results, whichever index finds them.
TEST_F(BrowserTest, RecordsOfOneSecondKeepTheStoresOrder)
{
    const int64_t second = m_now - 3 * kDay;
    std::vector<his_feild_st> records;
    // The direction alternates, so the view has to merge sent and received records that share a
    // timestamp; listing one direction after the other would give 1, 3, 2, 4.
    for (int i = 1; i <= 4; ++i)
        records.push_back(Record(L"single", second, i % 2 ? L"me" : L"u7", i % 2 ? L"u7" : L"me",
                                 TextBody(L"同一秒的第" + std::to_wstring(i) + L"条")));
    for (int i = 1; i <= 4; ++i) {
        his_feild_st msg = Record(L"multi", second, L"u4", L"me;u4;", TextBody(L"群里同一秒第" + std::to_wstring(i) + L"条"));
        msg.id = 900;
        records.push_back(msg);
    }
    Write(records);
    // Leaves out the headers a group search adds, so that the messages alone are compared.
    const auto order = [this] {
        std::vector<std::wstring> texts;
        for (const MsgEntry& entry : m_browser->Page().entries)
            if (entry.record.type != L"room" && !entry.record.items.empty())
                texts.push_back(entry.record.items[0].text);
        return texts;
    };
    const std::vector<std::wstring> single = {L"同一秒的第1条", L"同一秒的第2条", L"同一秒的第3条", L"同一秒的第4条"};
    const std::vector<std::wstring> group = {L"群里同一秒第1条", L"群里同一秒第2条", L"群里同一秒第3条", L"群里同一秒第4条"};

    ASSERT_TRUE(m_browser->OpenNode(L"frd_msg*u7"));
    EXPECT_EQ(order(), single);
    // The cases vary the kind, the range and the length of the keyword, down to one character, and
    // expect the same order from all. The first one takes its contact, u7, from the view opened
    // above.
    struct Case {
        SearchChoice choice;
        std::vector<std::wstring> expected;
    } cases[] = {
        {{L"当前联系人", L"全部", L"同一秒"}, single},
        {{L"单人会话", L"最近一个月", L"条"}, single},
        {{L"单人会话", L"全部", L"同一秒的第"}, single},
        {{L"多人会话", L"全部", L"同一秒第"}, group},
        {{L"多人会话", L"最近一年", L"条"}, group},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::W2UTF8(c.choice.kind + L" " + c.choice.keyword));
        m_browser->RunSearch(c.choice, 0);
        EXPECT_EQ(order(), c.expected);
    }
}

} // namespace
