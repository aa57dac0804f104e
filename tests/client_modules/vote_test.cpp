// Votes against the scripted IM server: the module's requests and notices,
// then the controller with its store and a stand-in vote dialog window.
#include "modules/vote_control.h"

#include "module/request.h"
#include "modules_support.h"
#include "platform/text.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace modtest;
using imtest::Expect;
using imtest::Stanza;

namespace {

namespace fs = std::filesystem;

// The controller gets this as its clock, and the replies' expiry times are set relative to it.
constexpr int64_t kNow = 1700000000;

// Matches requests by method and type only, so a test that cares about the rest compares the
// stanza's xml itself.
Expect Vote(const char* type)
{
    return Expect::Root("iq").Method("vote").Attr("type", type);
}

// The open votes are written before the expired ones, and is-expire tells them apart. The tests on
// request order depend on this sequence.
std::string ListReply(std::initializer_list<const char*> current, std::initializer_list<const char*> expired)
{
    std::string body = "<iq method=\"vote\" type=\"ok\" id=\"{id}\"><list>";
    for (const char* id : current)
        body += std::string("<vote-id is-expire=\"n\">") + id + "</vote-id>";
    for (const char* id : expired)
        body += std::string("<vote-id is-expire=\"y\">") + id + "</vote-id>";
    return body + "</list></iq>";
}

// The vote's total is always a + b, so a caller changes it through the options. The options carry
// no id, which leaves their order to say which is which.
std::string DetailReply(const std::string& id, int64_t expires, int a, int b)
{
    return "<iq method=\"vote\" type=\"ok\" id=\"{id}\"><vote id=\"" + id + "\" title=\"去哪儿\" owner=\"alice\" "
           "create-time=\"2023-11-14\" expire-time=\"" + std::to_string(expires) + "\" total=\"" +
           std::to_string(a + b) + "\" option=\"single\"><option total=\"" + std::to_string(a) +
           "\">山</option><option total=\"" + std::to_string(b) + "\">海</option></vote></iq>";
}

std::string Narrow(const std::wstring& text)
{
    return platform::W2UTF8(text);
}

// A view that records the module's notices as text.
class RecordingView : public IModuleView {
public:
    // The view connects its own signal to onNotice, so a notice raised by a module that was given
    // this view ends up in `notices`.
    RecordingView() { m_signal.connect(this, &RecordingView::onNotice); }
    int Dispatch(int, unsigned, intptr_t) override { return 0; }
    // What `value` holds depends on both kind and flag: a pointer to a record, a list of ids or a
    // string, or a plain number. The branches must match what the module sends, since a wrong cast
    // would read the number as an address. The text is built during the call, so no pointer is
    // kept.
    void onNotice(int kind, unsigned flag, intptr_t value)
    {
        std::string text = std::to_string(kind) + "/" + std::to_string(flag) + "/";
        if (flag == 0 && (kind == kVoteCurrentDetail || kind == kVoteExpiredDetail || kind == kVoteCreated)) {
            const auto* record = reinterpret_cast<const VoteRecord*>(value);
            text += record ? Narrow(record->id) : "null";
            // The number of totals is noted for created votes because the module has to supply
            // them; the caller's record has none.
            if (record && kind == kVoteCreated)
                text += " totals " + std::to_string(record->optionTotals.size());
        } else if (flag == 0 && (kind == kVoteExpiredRemoved || kind == kVoteCurrentRemoved)) {
            // Each id is followed by a comma, so removing e1 from the current votes reads
            // "6/0/e1,".
            for (const std::wstring& id : *reinterpret_cast<const std::vector<std::wstring>*>(value))
                text += Narrow(id) + ",";
        } else if (flag == 0 && kind == kVoteCastResult) {
            text += Narrow(*reinterpret_cast<const std::wstring*>(value));
        } else if (flag == 1 && kind == kVoteCreated) {
            // A refused creation carries the server's error code as a string, as in "2/1/461".
            text += Narrow(*reinterpret_cast<const std::wstring*>(value));
        } else {
            // The remaining notices carry a number, for example "1/1/2" for a reply that is not of
            // type ok.
            text += std::to_string(value);
        }
        notices.push_back(text);
    }
    std::vector<std::string> notices;
};

class VoteModuleTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        m_module = std::make_unique<CVoteModule>(&m_view);
    }
    // The module holds a pointer to m_view, so it is destroyed here while the view still exists.
    // m_view is also declared before it for the same reason.
    void TearDown() override
    {
        m_module.reset();
        ServerFixture::TearDown();
    }
    // Waits for at least `count` notices. Surplus ones are not lost, because the tests compare the
    // whole list afterwards.
    bool Notices(size_t count)
    {
        return PumpUntil([&] { return m_view.notices.size() >= count; });
    }
    // Requests the list and answers it.
    void List(std::initializer_list<const char*> current, std::initializer_list<const char*> expired)
    {
        // RequestVoteList returns 1 when the request was sent, whereas the detail, cast, create
        // and delete calls return 0 for that.
        EXPECT_EQ(m_module->RequestVoteList(), 1);
        m_server.reply(Expect(Vote("list")), ListReply(current, expired));
    }
    // The vote ids of the next `count` detail requests.
    std::vector<std::string> Details(size_t count)
    {
        std::vector<std::string> ids;
        for (size_t i = 0; i < count; ++i) {
            Stanza request = Expect(Vote("get"));
            m_details.push_back(request);
            // The text is cut from "<vote" onwards, which drops the iq tag with its changing
            // packet id. The tag's method=\"vote\" does not match because the search includes the
            // angle bracket.
            ids.push_back(request.xml.substr(request.xml.find("<vote")));
        }
        return ids;
    }

    RecordingView m_view;
    std::unique_ptr<CVoteModule> m_module;
    std::vector<Stanza> m_details;
};

// No known ids have been set, so each id in the reply is fetched. The second request is left
// unanswered, which shows that the e1 details do not wait for those of c2.
TEST_F(VoteModuleTest, FirstListFetchesEveryVoteInReplyOrder)
{
    List({"c1", "c2"}, {"e1"});
    EXPECT_EQ(Details(3), (std::vector<std::string>{"<vote id=\"c1\"/></iq>", "<vote id=\"c2\"/></iq>",
                                                     "<vote id=\"e1\"/></iq>"}));
    EXPECT_EQ(m_details[0].xml, "<iq method=\"vote\" type=\"get\" id=\"" + m_details[0].id() + "\"><vote id=\"c1\"/></iq>");
    m_server.reply(m_details[0], DetailReply("c1", kNow + 10, 1, 2));
    m_server.reply(m_details[2], DetailReply("e1", kNow - 10, 0, 0));
    ASSERT_TRUE(Notices(2));
    EXPECT_EQ(m_view.notices, (std::vector<std::string>{"3/0/c1", "4/0/e1"}));
}

// The server gives the same answer in each row: c1 open, e1 expired. What changes is what the
// module already knows. An e1 known as current is reported as removed there and fetched again as
// expired, while "gone" is in neither list and is reported as removed from the expired votes.
TEST_F(VoteModuleTest, ListAgainstKnownIds)
{
    struct Row {
        const char* what;
        std::vector<std::wstring> knownCurrent, knownExpired;
        std::vector<std::string> notices;
        size_t details;
    };
    const Row rows[] = {
        {"the same as known", {L"c1"}, {L"e1"}, {}, 0},
        {"a current vote that closed", {L"c1", L"e1"}, {}, {"6/0/e1,"}, 1},
        {"an expired vote gone", {L"c1"}, {L"e1", L"gone"}, {"5/0/gone,"}, 0},
    };
    for (const Row& row : rows) {
        m_view.notices.clear();
        // The server counts over the whole test, so each row is measured against the count before
        // it.
        const size_t detailsBefore = m_server.count(Vote("get"));
        m_module->SetKnownIds(row.knownCurrent, row.knownExpired);
        EXPECT_EQ(m_module->RequestVoteList(), 1);
        Stanza list = Expect(Vote("list"));
        m_server.reply(list, ListReply({"c1"}, {"e1"}));
        // The first row expects silence, so there is no notice to wait for; Sync lets the reply
        // take effect first.
        Sync();
        EXPECT_EQ(m_view.notices, row.notices) << row.what;
        if (row.details) {
            EXPECT_EQ(Details(row.details), std::vector<std::string>{"<vote id=\"e1\"/></iq>"}) << row.what;
        }
        EXPECT_EQ(m_server.count(Vote("get")), detailsBefore + row.details) << row.what;
    }
}

// A type that is missing or not ok gives code 2, and an ok reply without its content gives code 3.
// Failed detail requests use the same notice kind as failed lists.
TEST_F(VoteModuleTest, BadRepliesAreReportedAsListNotices)
{
    struct Row {
        const char* what;
        const char* request;
        std::string reply;
        std::string notice;
    };
    const Row rows[] = {
        {"list reply of type error", "list", "<iq method=\"vote\" type=\"error\" id=\"{id}\"/>", "1/1/2"},
        {"list reply without type", "list", "<iq method=\"vote\" id=\"{id}\"/>", "1/1/2"},
        {"list reply without a list", "list", "<iq method=\"vote\" type=\"ok\" id=\"{id}\"/>", "1/1/3"},
        {"details of type error", "get", "<iq method=\"vote\" type=\"error\" id=\"{id}\"/>", "1/1/2"},
        {"details without a vote", "get", "<iq method=\"vote\" type=\"ok\" id=\"{id}\"/>", "1/1/3"},
    };
    for (const Row& row : rows) {
        m_view.notices.clear();
        if (std::string(row.request) == "list")
            m_module->RequestVoteList();
        else
            EXPECT_EQ(m_module->RequestVoteDetail(L"v", 0), 0);
        m_server.reply(Expect(Vote(row.request)), row.reply);
        ASSERT_TRUE(Notices(1)) << row.what;
        EXPECT_EQ(m_view.notices, std::vector<std::string>{row.notice}) << row.what;
    }
}

TEST_F(VoteModuleTest, CastingBallots)
{
    // Both calls are refused with 1 before anything is sent, so the first "vote" request the
    // server sees belongs to the loop.
    EXPECT_EQ(m_module->CastVote(L"v1", {}), 1) << "no option chosen";
    EXPECT_EQ(m_module->CastVote(L"", {0}), 1) << "no vote";
    struct Row {
        const char* what;
        std::string reply;
        std::vector<std::string> notices;
    };
    // Error 460 becomes code 4 and another code becomes 5. Without an error element no notice is
    // raised at all.
    const Row rows[] = {
        {"counted", "<iq method=\"vote\" type=\"ok\" id=\"{id}\"/>", {"7/0/v1"}},
        {"voted already", "<iq method=\"vote\" type=\"error\" id=\"{id}\"><error>460</error></iq>", {"7/1/4"}},
        {"another error", "<iq method=\"vote\" type=\"error\" id=\"{id}\"><error>500</error></iq>", {"7/1/5"}},
        {"an error without a code", "<iq method=\"vote\" type=\"error\" id=\"{id}\"/>", {}},
    };
    for (const Row& row : rows) {
        m_view.notices.clear();
        // The options are sent in the order given, 2 before 0, and are not sorted.
        EXPECT_EQ(m_module->CastVote(L"v1", {2, 0}), 0);
        Stanza cast = Expect(Vote("vote"));
        EXPECT_EQ(cast.xml, "<iq method=\"vote\" type=\"vote\" id=\"" + cast.id() +
                                "\"><vote id=\"v1\"><option id=\"2\"/><option id=\"0\"/></vote></iq>");
        m_server.reply(cast, row.reply);
        Sync();
        EXPECT_EQ(m_view.notices, row.notices) << row.what;
    }
    // All four replies, including the one that raised no notice, must have removed their entry.
    EXPECT_EQ(m_module->OutstandingBallots(), 0u);
}

TEST_F(VoteModuleTest, CreatingAVote)
{
    // A null record is refused with 1, and no request goes out.
    EXPECT_EQ(m_module->CreateVote(L"bob;", nullptr), 1);
    VoteRecord vote;
    vote.title = L"T & \"q\"";
    vote.expireTime = L"1700009999";
    vote.optionTexts = {L"a", L"b", L"c"};
    // Zero means multiple choice, sent here as type=\"multiple\". The vote store writes the same
    // state as option=\"multi\", so the two spellings must not be mixed up.
    vote.single = 0;
    EXPECT_EQ(m_module->CreateVote(L"bob;carol;", &vote), 0);
    Stanza create = Expect(Vote("set"));
    EXPECT_EQ(create.xml, "<iq method=\"vote\" type=\"set\" to=\"bob;carol;\" id=\"" + create.id() +
                              "\"><vote type=\"multiple\" expire-time=\"1700009999\" title=\"T &amp; &quot;q&quot;\">"
                              "<option id=\"0\">a</option><option id=\"1\">b</option><option id=\"2\">c</option></vote></iq>");
    m_server.reply(create, "<iq method=\"vote\" type=\"ok\" id=\"{id}\"><vote id=\"new-1\"/></iq>");
    ASSERT_TRUE(Notices(1));
    // The reply contains nothing but the new id. The rest of the record comes from what the module
    // kept since the request, with one total for each of the three options.
    EXPECT_EQ(m_view.notices, std::vector<std::string>{"2/0/new-1 totals 3"});
    EXPECT_EQ(m_module->OutstandingCreations(), 0u);

    m_view.notices.clear();
    EXPECT_EQ(m_module->CreateVote(L"bob;", &vote), 0);
    m_server.reply(Expect(Vote("set")), "<iq method=\"vote\" type=\"error\" id=\"{id}\"><error>461</error></iq>");
    ASSERT_TRUE(Notices(1));
    EXPECT_EQ(m_view.notices, std::vector<std::string>{"2/1/461"});
}

TEST_F(VoteModuleTest, DeletingAVote)
{
    EXPECT_EQ(m_module->DeleteVote(L""), 1);
    EXPECT_EQ(m_module->DeleteVote(L"v1"), 0);
    Stanza refused = Expect(Vote("del"));
    EXPECT_EQ(refused.xml, "<iq method=\"vote\" type=\"del\" id=\"" + refused.id() + "\"><vote id=\"v1\"/></iq>");
    m_server.reply(refused, "<iq method=\"vote\" type=\"error\" id=\"{id}\"><error>500</error></iq>");
    Sync();
    EXPECT_TRUE(m_view.notices.empty());
    // Deletions are tracked together with the ballots, so a refused delete shows up in this count.
    EXPECT_EQ(m_module->OutstandingBallots(), 1u) << "an error keeps the entry";

    // The entry left by the refused delete does not block another attempt for the same vote.
    // Success is reported as the removal of a current vote.
    EXPECT_EQ(m_module->DeleteVote(L"v1"), 0);
    m_server.reply(Expect(Vote("del")), "<iq method=\"vote\" type=\"ok\" id=\"{id}\"/>");
    ASSERT_TRUE(Notices(1));
    EXPECT_EQ(m_view.notices, std::vector<std::string>{"6/0/v1,"});
}

// The quote and the opening angle bracket are escaped, so the text stays inside the id attribute.
// The closing bracket may remain as it is, since it has no special meaning within a quoted value.
TEST_F(VoteModuleTest, VoteIdsCannotAddMarkupToARequest)
{
    EXPECT_EQ(m_module->RequestVoteDetail(L"", 0), 1);
    EXPECT_EQ(m_module->RequestVoteDetail(L"x\"/><evil a=\"", 1), 0);
    Stanza request = Expect(Vote("get"));
    EXPECT_EQ(request.xml.substr(request.xml.find("<vote")), "<vote id=\"x&quot;/>&lt;evil a=&quot;\"/></iq>");
}

// ---- The controller ------------------------------------------------------------

// The vote dialog's stand-in: keeps the records and ids it is given.
struct DialogEvent {
    uint32_t message;
    uintptr_t wParam;
    std::string id; // the record's or the removed vote's id; empty for none
    // Keeps a share in the record, so a test can compare it with the controller's own and read it
    // after the controller has dropped it.
    VoteRecordPtr record;
    // Stays 0 unless the hook sets it, so an event without a record or a number shows 0 in
    // Summary.
    intptr_t code = 0;
};

class VoteControlTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        m_dir = fs::path(::testing::TempDir()) /
                ("votecontrol-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // The window and its hook come before the controller, which needs the window's handle. The
        // hook reads m_control only when a message arrives, by which time it is set.
        m_dialog = std::make_unique<RecordingWindow>();
        m_dialog->hook = [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
            DialogEvent event{message, wParam, {}, {}, 0};
            if (message == WM_VOTE_CURRENT_REMOVED || message == WM_VOTE_EXPIRED_REMOVED) {
                // For the removal messages lParam points to the id's text. It is copied at once,
                // because the event outlives the message.
                event.id = Narrow(*reinterpret_cast<const std::wstring*>(lParam));
                // Sent before the controller lets go of the record.
                event.code = FindVoteInList(message == WM_VOTE_CURRENT_REMOVED ? m_control->CurrentVotes()
                                                                                : m_control->ExpiredVotes(),
                                            platform::UTF82W(event.id));
            } else if (message == WM_VOTE_CREATE_RESULT || (message == WM_VOTE_CAST_RESULT && wParam != 0)) {
                // A creation result and a failed cast carry a plain number, which must not be
                // treated as a record.
                event.code = lParam;
            } else {
                // TakeVoteRecord turns lParam back into a record. The result can be null, as for a
                // successful cast on a vote the controller does not know, and then the id stays
                // empty.
                event.record = TakeVoteRecord(lParam);
                if (event.record)
                    event.id = Narrow(event.record->id);
            }
            m_events.push_back(event);
        };
        m_control = std::make_unique<CVoteControl>(m_dialog->handle(), StorePath(), [] { return kNow; });
    }
    // The controller goes first, while its window still exists, and the folder is removed once no
    // store uses it.
    void TearDown() override
    {
        m_control.reset();
        m_dialog.reset();
        fs::remove_all(m_dir);
        ServerFixture::TearDown();
    }
    std::wstring StorePath() const { return platform::UTF82W((m_dir / "VoteDB.xml").string()); }
    std::string StoreFile() const
    {
        std::ifstream in(m_dir / "VoteDB.xml");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Tests call this after SetUp has built the controller but before the first refresh, which is
    // when the stored votes have to be found.
    void WriteStore(const std::string& xml) const { std::ofstream(m_dir / "VoteDB.xml") << xml; }
    bool Events(size_t count)
    {
        return PumpUntil([&] { return m_events.size() >= count; });
    }
    // Each event becomes message:wParam:id, with the code in place of an empty id. A known vote's
    // cast result reads "4851:0:v1" and an unknown one's "4851:0:0".
    std::vector<std::string> Summary() const
    {
        std::vector<std::string> out;
        for (const DialogEvent& e : m_events)
            out.push_back(std::to_string(e.message) + ":" + std::to_string(e.wParam) + ":" +
                          (e.id.empty() ? std::to_string(e.code) : e.id));
        return out;
    }
    // Refreshes and answers the list request, then each details request in turn.
    void RefreshWithServer(std::initializer_list<const char*> current, std::initializer_list<const char*> expired,
                           const std::vector<std::string>& detailReplies = {})
    {
        // The replies are used in the order of the detail requests, so detailReplies must follow
        // the order in which the list names the new votes.
        m_control->RefreshVotes();
        m_server.reply(Expect(Vote("list")), ListReply(current, expired));
        for (const std::string& reply : detailReplies)
            m_server.reply(Expect(Vote("get")), reply);
    }

    fs::path m_dir;
    std::unique_ptr<RecordingWindow> m_dialog;
    std::unique_ptr<CVoteControl> m_control;
    std::vector<DialogEvent> m_events;
};

// Set against kNow, v1 runs for another 500 seconds and is current, while v0 expires exactly now
// and so counts as expired.
const std::string kStoredVotes =
    "<data><Vote id=\"v1\" total=\"3\" owner=\"alice\" option=\"single\" create-time=\"\" expire-time=\"1700000500\" "
    "title=\"t1\"><option id=\"0\" total=\"1\">山</option><option id=\"1\" total=\"2\">海</option></Vote>"
    "<Vote id=\"v0\" total=\"0\" owner=\"alice\" option=\"multi\" create-time=\"\" expire-time=\"1700000000\" "
    "title=\"t0\"/></data>";

// The first two events come from the file, v1 as current and v0 as expired. Both ids are known to
// the module by the time the list is answered, so v2 is the only one fetched.
TEST_F(VoteControlTest, RefreshShowsStoredVotesThenFetchesNewOnes)
{
    WriteStore(kStoredVotes);
    RefreshWithServer({"v1", "v2"}, {"v0"}, {DetailReply("v2", kNow + 900, 0, 1)});
    ASSERT_TRUE(Events(3));
    EXPECT_EQ(Summary(), (std::vector<std::string>{"4845:0:v1", "4846:0:v0", "4845:0:v2"}));
    EXPECT_EQ(m_control->CurrentVotes().size(), 2u);
    EXPECT_NE(StoreFile().find("id=\"v2\""), std::string::npos);

    // A second refresh shows nothing twice and asks only for the list.
    m_events.clear();
    m_control->RefreshVotes();
    Stanza list = Expect(Vote("list"));
    m_server.reply(list, ListReply({"v1", "v2"}, {"v0"}));
    Sync();
    // The first refresh left all three votes known. Showing the stored votes again would put
    // duplicates in the dialog.
    EXPECT_TRUE(m_events.empty());
    EXPECT_EQ(m_control->CurrentVotes().size(), 2u);
    EXPECT_EQ(m_control->ExpiredVotes().size(), 1u);
}

// The total decides whether anything changed: 1 + 2 equals the stored 3 and is ignored, while 4 +
// 5 = 9 updates both the record and the file.
TEST_F(VoteControlTest, NewTotalsUpdateTheKnownRecordAndTheStore)
{
    WriteStore(kStoredVotes);
    RefreshWithServer({"v1"}, {"v0"});
    ASSERT_TRUE(Events(2));
    // Held on purpose: the later comparison shows that the controller changes this very record and
    // does not replace it with a new one.
    VoteRecordPtr shown = m_events[0].record;
    m_events.clear();

    const std::wstring v1 = L"v1";
    // The same total changes nothing.
    m_control->RequestVoteDetail(&v1);
    Stanza same = Expect(Vote("get"));
    m_server.reply(same, DetailReply("v1", kNow + 500, 1, 2));
    Sync();
    EXPECT_TRUE(m_events.empty());

    // A null id still leads to a detail request. The reply names v1, and it is the reply's id that
    // picks the record to update.
    m_control->RequestVoteDetail(nullptr);
    m_server.reply(Expect(Vote("get")), DetailReply("v1", kNow + 500, 4, 5));
    ASSERT_TRUE(Events(1));
    EXPECT_EQ(Summary(), std::vector<std::string>{"4852:0:v1"});
    EXPECT_EQ(m_events[0].record, shown) << "the stored record itself";
    EXPECT_EQ(shown->total, 9);
    EXPECT_EQ(shown->optionTotals, (std::vector<int32_t>{4, 5}));
    EXPECT_NE(StoreFile().find("<Vote id=\"v1\" total=\"9\""), std::string::npos);
    EXPECT_NE(StoreFile().find("<option id=\"1\" total=\"5\">"), std::string::npos);
}

TEST_F(VoteControlTest, RemovedVotesAreAnnouncedBeforeTheyGo)
{
    WriteStore(kStoredVotes);
    RefreshWithServer({"v1"}, {"v0"});
    ASSERT_TRUE(Events(2));
    VoteRecordPtr shown = m_events[0].record;
    m_events.clear();

    // An empty list from the server means that both known votes are gone. The expired removal is
    // announced before the current one.
    RefreshWithServer({}, {});
    ASSERT_TRUE(Events(2));
    // Each id is sent while its record is still listed.
    EXPECT_EQ(Summary(), (std::vector<std::string>{"4848:0:v0", "4847:0:v1"}));
    // The hook searched the controller's lists while handling the message, so 1 shows that the
    // vote was still there at that moment.
    EXPECT_EQ(m_events[0].code, 1);
    EXPECT_EQ(m_events[1].code, 1);
    EXPECT_TRUE(m_control->CurrentVotes().empty());
    EXPECT_TRUE(m_control->ExpiredVotes().empty());
    // Only ids removed from the current votes are remembered here; v0 was an expired one and does
    // not appear.
    EXPECT_EQ(m_control->RemovedCurrentIds(), std::vector<std::wstring>{L"v1"});
    EXPECT_EQ(StoreFile(), "<data/>");
    // An empty removal (a delete reply nobody asked for) changes nothing.
    m_events.clear();
    const std::vector<std::wstring> none;
    m_control->OnModuleSignal(kVoteCurrentRemoved, 0, reinterpret_cast<intptr_t>(&none));
    Sync();
    EXPECT_TRUE(m_events.empty());
    EXPECT_EQ(m_control->RemovedCurrentIds(), std::vector<std::wstring>{L"v1"});
    // The dialog's share keeps the record alive although both lists and the file are empty.
    EXPECT_EQ(shown->title, L"t1") << "what the dialog holds stays valid";
}

// A counted ballot for a listed vote delivers its record. For an unknown vote the dialog still
// gets the message, but without a record, and an error passes on the module's code 4.
TEST_F(VoteControlTest, CastResults)
{
    WriteStore(kStoredVotes);
    RefreshWithServer({"v1"}, {"v0"});
    ASSERT_TRUE(Events(2));
    m_events.clear();

    struct Row {
        const char* what;
        std::wstring vote;
        std::string reply;
        std::string shown;
    };
    const Row rows[] = {
        {"a known vote", L"v1", "<iq method=\"vote\" type=\"ok\" id=\"{id}\"/>", "4851:0:v1"},
        {"an unknown vote", L"nope", "<iq method=\"vote\" type=\"ok\" id=\"{id}\"/>", "4851:0:0"},
        {"voted already", L"v1", "<iq method=\"vote\" type=\"error\" id=\"{id}\"><error>460</error></iq>", "4851:1:4"},
    };
    for (const Row& row : rows) {
        // Clearing for each row lets Events(1) wait for this row's message and not be satisfied by
        // the last one.
        m_events.clear();
        EXPECT_EQ(m_control->Module()->CastVote(row.vote, {0}), 0);
        m_server.reply(Expect(Vote("vote")), row.reply);
        ASSERT_TRUE(Events(1)) << row.what;
        EXPECT_EQ(Summary(), std::vector<std::string>{row.shown}) << row.what;
    }
}

// The new vote is shown first and the result reported second, so the dialog already has the record
// when it learns of the success.
TEST_F(VoteControlTest, ACreatedVoteIsShownStoredAndReported)
{
    VoteRecord vote;
    vote.title = L"新投票";
    vote.expireTime = std::to_wstring(kNow + 3600);
    vote.optionTexts = {L"是", L"否"};
    vote.single = 1;
    EXPECT_EQ(m_control->Module()->CreateVote(L"bob;", &vote), 0);
    m_server.reply(Expect(Vote("set")), "<iq method=\"vote\" type=\"ok\" id=\"{id}\"><vote id=\"n1\"/></iq>");
    ASSERT_TRUE(Events(2));
    EXPECT_EQ(Summary(), (std::vector<std::string>{"4845:0:n1", "4853:0:0"}));
    // The vote was created without totals, so zeros are filled in, one for each of the two
    // options. Its empty owner is stored as an empty attribute.
    EXPECT_EQ(m_events[0].record->optionTotals, (std::vector<int32_t>{0, 0}));
    EXPECT_NE(StoreFile().find("<Vote id=\"n1\" total=\"0\" owner=\"\" option=\"single\""), std::string::npos);

    m_events.clear();
    EXPECT_EQ(m_control->Module()->CreateVote(L"bob;", &vote), 0);
    m_server.reply(Expect(Vote("set")), "<iq method=\"vote\" type=\"error\" id=\"{id}\"><error>500</error></iq>");
    ASSERT_TRUE(Events(1));
    // The dialog learns that the creation failed through wParam 1; the server's code 500 is not
    // passed on to it.
    EXPECT_EQ(Summary(), std::vector<std::string>{"4853:1:0"});
}

// The second reply carries the same vote again. The controller finds e1 in its expired list, so it
// neither adds a record nor sends another message.
TEST_F(VoteControlTest, AnExpiredVoteIsListedOnce)
{
    RefreshWithServer({}, {"e1"}, {DetailReply("e1", kNow - 5, 1, 1)});
    ASSERT_TRUE(Events(1));
    m_control->Module()->RequestVoteDetail(L"e1", 1);
    Stanza again = Expect(Vote("get"));
    m_server.reply(again, DetailReply("e1", kNow - 5, 1, 1));
    Sync();
    EXPECT_EQ(m_control->ExpiredVotes().size(), 1u);
    EXPECT_EQ(m_events.size(), 1u);
}

// The controller keeps a handle to a window that is gone. Its lists and the file must not depend
// on a message being delivered.
TEST_F(VoteControlTest, WithoutTheDialogWindowListsAndStoreStillChange)
{
    m_dialog.reset();
    RefreshWithServer({"c1"}, {}, {DetailReply("c1", kNow + 60, 0, 0)});
    // No event will come without the window, so the test waits on the controller's own list.
    ASSERT_TRUE(PumpUntil([&] { return m_control->CurrentVotes().size() == 1; }));
    EXPECT_TRUE(m_events.empty());
    EXPECT_NE(StoreFile().find("id=\"c1\""), std::string::npos);
}

TEST_F(VoteControlTest, ListFailuresReachNeitherDialogNorStore)
{
    m_control->RefreshVotes();
    m_server.reply(Expect(Vote("list")), "<iq method=\"vote\" type=\"error\" id=\"{id}\"><error>500</error></iq>");
    Sync();
    EXPECT_TRUE(m_events.empty());
    // The refresh has created the empty file even though the list request failed, and the error
    // adds nothing to it.
    EXPECT_EQ(StoreFile(), "<data/>");
}

// Destroying the controller takes its module and the reply handler with it, so the late list finds
// no one to act on it and no detail request follows.
TEST_F(VoteControlTest, ALateReplyAfterTheDialogClosedReachesNobody)
{
    m_control->RefreshVotes();
    // The request is kept so that it can still be answered, and its packet id looked up, after the
    // controller is gone.
    Stanza list = Expect(Vote("list"));
    m_control.reset();
    EXPECT_FALSE(platform::Get_IQ_Func(std::stoi(list.id())));
    m_server.reply(list, ListReply({"c1"}, {}));
    Sync();
    EXPECT_EQ(m_server.count(Vote("get")), 0u);
    EXPECT_TRUE(m_events.empty());
}

} // namespace
