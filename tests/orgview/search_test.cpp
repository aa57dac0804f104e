// The organisation search page over the sample organisation: what it asks
// the server, the result tree it shows, and its notices.
#include "orgview/org_search.h"

#include "event/client_log.h"
#include "imtest/sample_org.h"
#include "platform/log.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "skinres/skin_res.h"
#include "testsupport/event_loop.h"

#include "testsupport/qt_app.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace {

using imtest::SampleId;
using testsupport::ArtefactDir;

// Makes a flat department whose uids carry the department id and a running number, as in u10_0,
// u10_1. A query can then pick a known share of them by prefix, and a test can work out each uid
// again.
std::string Department(int id, int users)
{
    std::string xml = "<group id=\"" + std::to_string(id) + "\" name=\"部门" + std::to_string(id) + "\" pos=\"1\">";
    for (int i = 0; i < users; ++i)
        xml += "<user uid=\"u" + std::to_string(id) + "_" + std::to_string(i) + "\" name=\"用户\"/>";
    return xml + "</group>";
}

// Runs the search page without a server. The sender keeps each request and its reply handler, and
// a test plays the server by passing XML to Reply when it chooses, which lets it look at the page
// between request and answer.
class OrgSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::TestApplication("orgview_tests");
        imtest::SampleOrganisation org;
        ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder()));
        Load(org.StructureReply());
    }
    // Fills the directory first and then builds the page over it. The page gets a pointer to the
    // directory, not a copy, so status changes made in a test reach the same users the search
    // shows.
    void Load(const std::string& xml)
    {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        ASSERT_TRUE(directory.ParseDocument(doc));
        const char* bin = std::getenv("OVIK_BIN_DIR");
        platform::SetAppPath(platform::UTF82W(bin ? bin : ".") + L"/");
        skin = std::make_unique<CSkinRes>();
        OrgTreeStyle style = skin->Open() == 0 ? OrgTreeStyle::FromSkin(*skin) : OrgTreeStyle();
        dialog = std::make_unique<COrgSearchDlg>(&directory, style);
        dialog->resize(260, 300);
        // The return value tells the page whether the request left: 0 for sent, anything else for
        // refused. A refused request is still recorded.
        dialog->SetSender([this](const std::vector<std::wstring>& ids, std::function<bool(CXmlDocument&)> handler) {
            requested.push_back(ids);
            this->handler = std::move(handler);
            return refuse ? 1 : 0;
        });
    }
    // The server's answer, handed to the handler as the parse thread would.
    bool Reply(const std::string& body)
    {
        // The document has to be loaded before the handler can walk it.
        CXmlDocument doc(body);
        doc.Load();
        const bool read = handler(doc);
        // The handler may only queue its work for the page. Running the pending events here lets
        // the strip, the notice and the tree reach their new state before the caller checks them.
        QCoreApplication::processEvents();
        return read;
    }
    // A directory of its own, from a structure reply.
    static void LoadInto(CUserOrgCtrlManager& into, const std::string& xml)
    {
        // Being static, this touches neither the fixture's directory nor its dialog. A failed
        // assertion leaves this helper only, not the test that called it.
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        ASSERT_TRUE(into.ParseDocument(doc));
    }
    // A page of its own whose requests leave their reply handler to Reply.
    void KeepHandler(COrgSearchDlg& page)
    {
        // Accepts each request and puts its handler in the fixture's one slot, so Reply answers
        // whichever page asked last.
        page.SetSender([this](const std::vector<std::wstring>&, std::function<bool(CXmlDocument&)> h) {
            handler = std::move(h);
            return 0;
        });
    }

    // Declared before the dialog, so it is destroyed after the page that points to it.
    CUserOrgCtrlManager directory;
    std::unique_ptr<CSkinRes> skin;
    std::unique_ptr<COrgSearchDlg> dialog;
    std::vector<std::vector<std::wstring>> requested;
    std::function<bool(CXmlDocument&)> handler;
    bool refuse = false;
};

TEST_F(OrgSearchTest, ABlankQueryMatchesEveryoneAndTheCountsStayOnTheResult)
{
    // The count is set by hand to a number no reply here could produce, so any write from the
    // search into the directory's own group would show.
    GroupInfo* research = directory.store().FindGroup(L"2")->group;
    research->online = 7; // what the main tree shows from the server's counts
    // Blanks count as no query, which matches every user and so asks for all three departments.
    dialog->searchText = L"   ";
    dialog->StartSearch();
    EXPECT_TRUE(dialog->busyShown());
    EXPECT_EQ(dialog->busy().caption, kSearchSyncing);
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0], (std::vector<std::wstring>{L"1", L"2", L"3"}));
    QImage waiting = dialog->grab().toImage();
    waiting.save(ArtefactDir() + "/orgsearch-busy.png");

    // Four different cases in one reply: two known status words, one unknown word, and a uid that
    // isn't in the directory and must not disturb the rest.
    EXPECT_TRUE(Reply("<iq type=\"result\" id=\"9\">"
                      "<user uid=\"alice@example.org\" realname=\"x\" status=\"available\"/>"
                      "<user uid=\"bob@example.org\" status=\"dnd\"/>"
                      "<user uid=\"carol@example.org\" status=\"sleeping\"/>"
                      "<user uid=\"zed\" status=\"available\"/></iq>"));
    EXPECT_FALSE(dialog->busyShown());
    EXPECT_TRUE(dialog->resultTree().isVisible());
    std::map<std::wstring, std::wstring> labels;
    for (const auto& row : dialog->resultTree().Rows())
        if (row.group)
            labels[row.groupId] = row.label;
    // The parent's count takes in its sub-departments: two of two in department 2 and none of two
    // in department 3 make 2/4.
    EXPECT_EQ(labels[L"1"], L"示例公司 (2/4)");
    EXPECT_EQ(labels[L"2"], L"研发部 (2/2)");
    EXPECT_EQ(labels[L"3"], L"市场部 (0/2)") << "an unknown status counts as offline";
    EXPECT_EQ(research->online.load(), 7) << "the directory's own counts are untouched";
    // Users, unlike the group counts, are shared with the directory, so a status from the reply is
    // stored there too.
    EXPECT_EQ(directory.store().FindUser(SampleId(L"bob"))->status.load(), 2);
    for (const auto& row : dialog->resultTree().Rows())
        EXPECT_TRUE(row.visible) << "a small result is shown expanded";
    dialog->grab().toImage().save(ArtefactDir() + "/orgsearch-results.png");
}

// Labels of the result tree's department rows by department id.
std::map<std::wstring, std::wstring> DepartmentLabels(CUserOrgaCtrl& tree)
{
    std::map<std::wstring, std::wstring> labels;
    for (const auto& row : tree.Rows())
        if (row.group)
            labels[row.groupId] = row.label;
    return labels;
}

TEST_F(OrgSearchTest, TheMatchesShowAtOnceAndTheServersStatusesFillThemAgain)
{
    // What presence pushes told the directory before the search.
    ASSERT_EQ(directory.store().SetUserStatus(kStatusOnline, SampleId(L"bob")), 0);
    dialog->searchText = L"   ";
    dialog->StartSearch();
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_TRUE(dialog->resultTree().isVisible()) << "shown before the server answers";
    EXPECT_TRUE(dialog->busyShown()) << "the strip runs until the statuses are in";
    // Only bob is known to be online so far, from the push above, so the first list counts 1 of 2.
    EXPECT_EQ(DepartmentLabels(dialog->resultTree())[L"2"], L"研发部 (1/2)");

    // The server knows better: the list is filled again with its statuses.
    EXPECT_TRUE(Reply("<iq type=\"result\" id=\"9\">"
                      "<user uid=\"alice@example.org\" status=\"available\"/>"
                      "<user uid=\"bob@example.org\" status=\"dnd\"/></iq>"));
    EXPECT_FALSE(dialog->busyShown());
    EXPECT_TRUE(dialog->resultTree().isVisible());
    // alice has come online and bob is now busy. Busy counts as online, so both are in.
    EXPECT_EQ(DepartmentLabels(dialog->resultTree())[L"2"], L"研发部 (2/2)");
    EXPECT_EQ(DepartmentLabels(dialog->resultTree())[L"1"], L"示例公司 (2/4)");

    // A reply that moves nobody leaves the list as it is and ends the strip.
    dialog->StartSearch();
    const size_t rows = dialog->resultTree().Rows().size();
    // alice already has this status from the reply before. The strip has to end even though there
    // is nothing to fill again.
    EXPECT_TRUE(Reply("<iq type=\"result\" id=\"10\"><user uid=\"alice@example.org\" status=\"available\"/></iq>"));
    EXPECT_FALSE(dialog->busyShown());
    EXPECT_EQ(dialog->resultTree().Rows().size(), rows);
    EXPECT_EQ(DepartmentLabels(dialog->resultTree())[L"2"], L"研发部 (2/2)");
}

TEST_F(OrgSearchTest, AnEarlierRequestsReplyDoesNotEndTheLatestSearch)
{
    dialog->searchText = L"example";
    dialog->StartSearch();
    // The second search overwrites the fixture's handler, so the first one is copied out before it
    // is lost.
    auto earlier = handler;
    dialog->StartSearch();
    ASSERT_EQ(requested.size(), 2u);
    CXmlDocument late("<iq type=\"result\" id=\"11\"><user uid=\"carol@example.org\" status=\"away\"/></iq>");
    late.Load();
    // An overtaken reply is still read and its statuses are stored and shown. What it must not do
    // is end the strip, which belongs to the second request.
    EXPECT_TRUE(earlier(late));
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->busyShown()) << "the latest request is still unanswered";
    EXPECT_EQ(DepartmentLabels(dialog->resultTree())[L"3"], L"市场部 (1/2)")
        << "the statuses it brought are shown at once";
    // A reply that names nobody is still a valid answer and ends the waiting.
    EXPECT_TRUE(Reply("<iq/>"));
    EXPECT_FALSE(dialog->busyShown());
    EXPECT_TRUE(dialog->resultTree().isVisible());
}

TEST_F(OrgSearchTest, NoMatchSendsNothingAndSaysSo)
{
    // The query is put into lower case before matching, and the page's own field holds the changed
    // text afterwards.
    dialog->searchText = L"NOBODY";
    dialog->StartSearch();
    // Without a match there is no department to ask about, so the sender isn't called and the
    // notice appears without any reply.
    EXPECT_TRUE(requested.empty());
    EXPECT_FALSE(dialog->busyShown());
    EXPECT_EQ(dialog->noticeText(), kNoSearchMatch);
    EXPECT_EQ(dialog->searchText, L"nobody");
}

TEST_F(OrgSearchTest, ARefusedRequestOrAnUnreadableReplyStopsTheStripAndSaysSo)
{
    refuse = true;
    dialog->searchText = L"ali";
    dialog->StartSearch();
    // The refusal comes back as the sender's return value, so the strip is already stopped when
    // StartSearch returns. No Reply is needed.
    EXPECT_FALSE(dialog->busyShown());
    EXPECT_EQ(dialog->noticeText(), kSearchStatusFailed);

    refuse = false;
    dialog->StartSearch();
    EXPECT_TRUE(dialog->busyShown());
    // A new search clears the notice the last one left.
    EXPECT_TRUE(dialog->noticeText().empty());
    // The root element decides here: "<iq/>" is accepted even when empty, while any document under
    // "<reply/>" makes the handler return false.
    EXPECT_FALSE(Reply("<reply/>"));
    EXPECT_FALSE(dialog->busyShown());
    EXPECT_EQ(dialog->noticeText(), kSearchStatusFailed);
    EXPECT_FALSE(dialog->resultTree().isVisible()) << "the list shown while asking goes";
}

TEST_F(OrgSearchTest, TheReplysStatusWordsMapExactlyAnythingElseIsOffline)
{
    struct Case {
        const char* word;
        int status;
    };
    // Only the first three words are known. The others come close by capital letter, extra letter,
    // cut end or trailing blank, and each has to give offline.
    const Case cases[] = {
        {"available", kStatusOnline}, {"dnd", kStatusBusy},       {"away", kStatusAway},
        {"Available", kStatusOffline}, {"availablex", kStatusOffline}, {"awa", kStatusOffline},
        {"", kStatusOffline},          {"在线", kStatusOffline},      {"dnd ", kStatusOffline},
    };
    dialog->searchText = L"";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // Each case starts from a status it must move away from.
        const int before = c.status == kStatusOnline ? kStatusAway : kStatusOnline;
        directory.store().SetUserStatus(before, SampleId(L"alice"));
        // Confirms that the starting status took hold, since otherwise a reply that changed
        // nothing could pass.
        ASSERT_EQ(directory.store().FindUser(SampleId(L"alice"))->status.load(), before);
        dialog->StartSearch();
        EXPECT_TRUE(Reply(std::string("<iq type=\"result\" id=\"9\"><user uid=\"") + SampleId("alice") +
                          "\" status=\"" + c.word + "\"/></iq>"));
        // The page and the directory are reused for all the words, so each round has to go through
        // a full search and reply of its own.
        EXPECT_EQ(directory.store().FindUser(SampleId(L"alice"))->status.load(), c.status);
    }
}

TEST_F(OrgSearchTest, UidsBeyondAsciiAreFoundInTheReply)
{
    CUserOrgCtrlManager local;
    // One uid outside ASCII on both sides of the @, one in plain ASCII and one with an accented
    // first letter, so lookups over one, two and three byte UTF-8 characters are all tried.
    LoadInto(local, "<iq><structure><group id=\"10\" name=\"部门\" pos=\"1\">"
                    "<user uid=\"张三@例子.cn\" name=\"张三\"/><user uid=\"zhao@example.org\" name=\"赵\"/>"
                    "<user uid=\"é@example.org\" name=\"E\"/></group></structure></iq>");
    COrgSearchDlg page(&local);
    KeepHandler(page);
    page.searchText = L"";
    page.StartSearch();
    // The last uid begins and ends like the first but lacks a character. It belongs to nobody, and
    // its status must not reach the user it resembles.
    EXPECT_TRUE(Reply("<iq><user uid=\"张三@例子.cn\" status=\"dnd\"/><user uid=\"zhao@example.org\" status=\"away\"/>"
                      "<user uid=\"é@example.org\" status=\"available\"/><user uid=\"张@例子.cn\" status=\"available\"/></iq>"));
    EXPECT_EQ(local.store().FindUser(L"张三@例子.cn")->status.load(), kStatusBusy);
    EXPECT_EQ(local.store().FindUser(L"zhao@example.org")->status.load(), kStatusAway);
    EXPECT_EQ(local.store().FindUser(L"é@example.org")->status.load(), kStatusOnline);
}

TEST_F(OrgSearchTest, AReplyReadBeforeTheRequestCallReturnsFindsTheMatches)
{
    // A sender whose answer is read at once, inside the call.
    dialog->SetSender([](const std::vector<std::wstring>&, std::function<bool(CXmlDocument&)> handler) {
        // The handler runs while StartSearch is still inside the sender. The page must therefore
        // have its matches ready for lookup before it sends, or carol's status would find nobody.
        CXmlDocument reply("<iq type=\"result\" id=\"9\"><user uid=\"" + SampleId("carol") +
                           "\" status=\"away\"/></iq>");
        reply.Load();
        return handler(reply) ? 0 : 1;
    });
    dialog->searchText = L"carol";
    dialog->StartSearch();
    // The reply was read inside the call, but the page may take up its result only when events
    // run.
    QCoreApplication::processEvents();
    EXPECT_EQ(directory.store().FindUser(SampleId(L"carol"))->status.load(), kStatusAway);
    EXPECT_FALSE(dialog->busyShown());
    // One match, and away counts as online, so 1 of 1.
    EXPECT_EQ(DepartmentLabels(dialog->resultTree())[L"3"], L"市场部 (1/1)");
}

// A reply names every member of a department, matched or not, some twice,
// among uids nobody has: each matched user takes the status its last
// mention gives, the others keep theirs, and the list counts the statuses
// stored. The large department's matches are indexed beside the page and
// its reply read in two halves, the second mention of u10_150 in the
// other half from its first.
TEST_F(OrgSearchTest, AReplySetsExactlyTheMatchedUsersItNames)
{
    struct Case {
        // Users with numbers from 0 to users - 1 are made, and those whose number begins with 1
        // match. For 700 that is 1 + 10 + 100 = 111, for 40000 it is 1 + 10 + 100 + 1000 + 10000 =
        // 11111.
        int users;
        int matches;   // u10_1, u10_10 to u10_19, u10_100 to u10_199, ...
    };
    for (const Case c : {Case{700, 111}, Case{40000, 11111}}) {
        SCOPED_TRACE(c.users);
        CUserOrgCtrlManager big;
        LoadInto(big, "<iq><structure>" + Department(10, c.users) + "</structure></iq>");
        COrgSearchDlg page(&big);
        KeepHandler(page);
        CUserStore& store = big.store();
        auto uid = [](int i) { return "u10_" + std::to_string(i); };
        auto status = [&](int i) { return store.FindUser(platform::UTF82W(uid(i)))->status.load(); };
        // Works out the match from the number alone, apart from the search, so the two can be held
        // against each other.
        auto matched = [](int i) { return std::to_string(i).front() == '1'; };
        // u10_2 doesn't match the query, but the reply names it with "dnd". It starts as away so
        // that a status wrongly taken over would be seen.
        ASSERT_EQ(store.SetUserStatus(kStatusAway, L"u10_2"), 0);
        ASSERT_EQ(store.SetUserStatus(kStatusAway, L"u10_150"), 0);
        // The words stand at the index of their status value, so i % 4 picks the word for the
        // reply and is also the status expected later.
        static const char* const kWords[] = {"unavailable", "available", "dnd", "away"};
        std::string reply = "<iq type=\"result\" id=\"9\">";
        for (int i = 0; i < c.users; ++i) {
            reply += "<user uid=\"" + uid(i) + "\" realname=\"用户\" status=\"" + kWords[i % 4] + "\"/>";
            // Every seventh user is followed by a uid that no entry has, which mixes failed
            // lookups in among the good ones.
            if (i % 7 == 0)
                reply += "<user uid=\"nobody" + std::to_string(i) + "\" status=\"available\"/>";
        }
        // u10_150 named again: the second word stands.
        reply += "<user status=\"dnd\" uid=\"u10_150\"/></iq>";
        page.searchText = L"u10_1";
        page.StartSearch();
        // If this count were off, the checks of the single users below would measure the wrong
        // set.
        ASSERT_EQ(page.search().MatchedTotal(), c.matches);
        EXPECT_TRUE(Reply(reply));
        int online = 0;
        for (int i = 0; i < c.users; ++i) {
            SCOPED_TRACE(uid(i));
            // Read from left to right: the user named twice is busy, a match has the status of its
            // word, u10_2 keeps what it was given, and everyone else stays offline though the
            // reply named them.
            const int expected = i == 150 ? kStatusBusy : matched(i) ? i % 4 : i == 2 ? kStatusAway : kStatusOffline;
            ASSERT_EQ(status(i), expected);
            // Only matches are counted, because the label speaks of the result and not of the
            // whole department.
            online += matched(i) && expected != kStatusOffline ? 1 : 0;
        }
        EXPECT_FALSE(page.busyShown());
        EXPECT_EQ(DepartmentLabels(page.resultTree())[L"10"],
                  L"部门10 (" + std::to_wstring(online) + L"/" + std::to_wstring(c.matches) + L")");
    }
}

// Departments whose own members stand before, between and after their
// sub-departments: every department with a match is asked, a department
// before the ones below it, siblings in order.
// The request leaves before the result tree is made, so the server works on
// it meanwhile.
TEST_F(OrgSearchTest, EveryDepartmentOfTheResultIsAskedInTreeOrderBeforeTheTreeIsMade)
{
    CUserOrgCtrlManager mixed;
    LoadInto(mixed, "<iq><structure><group id=\"1\" name=\"a\" pos=\"1\">"
                    "<user uid=\"x1\" name=\"x\"/>"
                    "<group id=\"2\" name=\"b\" pos=\"1\"><user uid=\"x2\" name=\"x\"/>"
                    "<group id=\"4\" name=\"d\" pos=\"1\"><user uid=\"x4\" name=\"x\"/></group>"
                    "<user uid=\"y2\" name=\"y\"/></group>"
                    "<user uid=\"y1\" name=\"y\"/>"
                    "<group id=\"3\" name=\"c\" pos=\"2\"><user uid=\"y3\" name=\"y\"/></group>"
                    "<group id=\"5\" name=\"e\" pos=\"3\"><user uid=\"x5\" name=\"x\"/></group>"
                    "</group></structure></iq>");
    COrgSearchDlg page(&mixed);
    std::vector<std::vector<std::wstring>> asked;
    // Runs inside StartSearch. For the second and third search the null root also shows that the
    // previous result is gone before the new request leaves.
    page.SetSender([&](const std::vector<std::wstring>& ids, std::function<bool(CXmlDocument&)>) {
        asked.push_back(ids);
        EXPECT_EQ(page.search().results().root(), nullptr) << "the tree is made after the request";
        return 0;
    });
    page.searchText = L" ";
    page.StartSearch();
    page.searchText = L"y";
    page.StartSearch();
    page.searchText = L"x4";
    page.StartSearch();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], (std::vector<std::wstring>{L"1", L"2", L"4", L"3", L"5"}));
    // Departments 4 and 5 have only x users and drop out. 2 comes before 3 because order follows
    // the tree and not the place of y1 between them.
    EXPECT_EQ(asked[1], (std::vector<std::wstring>{L"1", L"2", L"3"}));
    // The one match lives in department 4. Its parents 1 and 2 have no match of their own but are
    // asked as well, since the match lies below them.
    EXPECT_EQ(asked[2], (std::vector<std::wstring>{L"1", L"2", L"4"}));
    EXPECT_EQ(DepartmentLabels(page.resultTree()).size(), 3u);
}

TEST_F(OrgSearchTest, FiveHundredResultsAreSortedAndOpenedMoreStayClosed)
{
    // The two sizes sit on either side of the limit.
    for (const int users : {500, 501}) {
        SCOPED_TRACE(users);
        CUserOrgCtrlManager big;
        LoadInto(big, "<iq><structure>" + Department(10, users) + "</structure></iq>");
        COrgSearchDlg page(&big);
        KeepHandler(page);
        page.searchText = L"u10";
        page.StartSearch();
        Reply("<iq/>");
        const auto rows = page.resultTree().Rows();
        // One row for the department and one for each user. The limit is compared with the users
        // alone, so the extra row doesn't count towards it.
        ASSERT_EQ(rows.size(), static_cast<size_t>(users) + 1);
        EXPECT_EQ(rows[0].expanded, users <= kSearchExpandLimit);
    }
}

// A small result is sorted below its top-level departments only; the main
// window's sort (SortTree) puts those in display order too.
TEST_F(OrgSearchTest, TheTopLevelDepartmentsOfAResultKeepTheirOrderUntilSorted)
{
    CUserOrgCtrlManager two;
    // Both orders are reversed on purpose: the department with pos 5 comes before the one with pos
    // 1, and u20_b before u20_a. The result and the later sort can then be told apart by what each
    // puts right.
    LoadInto(two, "<iq><structure>"
                  "<group id=\"20\" name=\"后\" pos=\"5\"><user uid=\"u20_b\"/><user uid=\"u20_a\"/></group>"
                  "<group id=\"21\" name=\"前\" pos=\"1\"><user uid=\"u21_a\"/></group>"
                  "</structure></iq>");
    COrgSearchDlg page(&two);
    KeepHandler(page);
    page.searchText = L"u2";
    page.StartSearch();
    Reply("<iq/>");
    // Takes the id of a department row or the uid of a user row, so one list shows how both kinds
    // interleave.
    const auto order = [&page] {
        std::vector<std::wstring> keys;
        for (const auto& row : page.resultTree().Rows())
            keys.push_back(row.group ? row.groupId : row.uid);
        return keys;
    };
    // The users of department 20 are already in order, while 20 still stands before 21.
    EXPECT_EQ(order(), (std::vector<std::wstring>{L"20", L"u20_a", L"u20_b", L"21", L"u21_a"}));
    page.SortTree();
    EXPECT_EQ(order(), (std::vector<std::wstring>{L"21", L"u21_a", L"20", L"u20_a", L"u20_b"}));
}

// The rows as a reader sees them, without what opening changes.
std::vector<std::wstring> RowKeys(const CUserOrgaCtrl& tree)
{
    // The depth is part of the key, so a row that ended up under another parent would differ even
    // with the same texts.
    std::vector<std::wstring> keys;
    for (const auto& row : tree.Rows())
        keys.push_back(std::to_wstring(row.depth) + L"|" + row.text + L"|" + row.uid + L"|" + row.groupId);
    return keys;
}

std::vector<std::wstring> VisibleTexts(const CUserOrgaCtrl& tree)
{
    // Rows without a text are named by their uid, so a visible row never shows up as an empty
    // string.
    std::vector<std::wstring> texts;
    for (const auto& row : tree.Rows())
        if (row.visible)
            texts.push_back(row.text.empty() ? row.uid : row.text);
    return texts;
}

TEST_F(OrgSearchTest, AClosedLargeResultOpensToTheSameRowsInTheSameOrder)
{
    // A department with a sub-department and users of its own, more than
    // the limit in all: shown closed, then opened by clicks, by Enter, and
    // sorted; each time the same rows in the same places.
    auto users = [](const std::string& prefix, int count) {
        // The prefix and number go into the name as well, so each row's text is unique and can be
        // used to tell rows apart.
        std::string xml;
        for (int i = 0; i < count; ++i)
            xml += "<user uid=\"" + prefix + std::to_string(i) + "\" name=\"用户" + prefix + std::to_string(i) + "\"/>";
        return xml;
    };
    const std::string xml = "<iq><structure><group id=\"10\" name=\"总部\" pos=\"1\">"
                            "<group id=\"11\" name=\"分部\" pos=\"1\">" + users("ub", 300) + "</group>" +
                            users("ua", 300) + "</group></structure></iq>";
    // Round 0 opens with a click, round 1 closes again and opens with Enter, round 2 sorts. Each
    // starts from a new directory and page, so no round inherits an open department.
    for (const int open : {0, 1, 2}) {
        SCOPED_TRACE(open);
        CUserOrgCtrlManager big;
        LoadInto(big, xml);
        COrgSearchDlg page(&big);
        // The clicks below need real row rectangles, so the page gets a size and is shown before
        // the search.
        page.resize(260, 400);
        KeepHandler(page);
        page.show();
        page.searchText = L"u";
        page.StartSearch();
        Reply("<iq/>");
        CUserOrgaCtrl& tree = page.resultTree();
        const std::vector<std::wstring> closed = RowKeys(tree);
        // Two departments and 600 users. Rows lists them all while the result is closed, and only
        // the top department is marked visible.
        ASSERT_EQ(closed.size(), 602u);
        EXPECT_EQ(VisibleTexts(tree), (std::vector<std::wstring>{L"总部"}));

        // A row that isn't drawn has an empty rectangle, and a click on its centre would land
        // somewhere else, so that is checked first.
        auto click = [&](const std::wstring& text) {
            const QRect rect = tree.RowRect(text);
            ASSERT_FALSE(rect.isEmpty()) << platform::W2UTF8(text);
            QTest::mouseClick(&tree, Qt::LeftButton, {}, rect.center());
        };
        if (open == 0) {
            click(L"总部");
        } else if (open == 1) {
            click(L"总部"); // opens and selects
            click(L"总部"); // closes
            // Enter acts on the selected row, which the earlier clicks made the top department.
            QTest::keyClick(&tree, Qt::Key_Return);
        } else {
            page.SortTree();
        }
        if (open == 2) {
            // Sorting orders the rows anew; none is made twice or lost.
            std::vector<std::wstring> sorted = RowKeys(tree), before = closed;
            // Both lists are sorted the same way, so they are equal only if they hold the same
            // rows equally often, whatever their order was.
            std::sort(sorted.begin(), sorted.end());
            std::sort(before.begin(), before.end());
            EXPECT_EQ(sorted, before);
            // Sorting also opens the tree down to the last level, without a click.
            EXPECT_EQ(VisibleTexts(tree).size(), 602u);
        } else {
            EXPECT_EQ(RowKeys(tree), closed) << "opening made no row, lost none and moved none";
            // The department's own users follow its sub-department, in the
            // search's order (the directory's, last first).
            std::vector<UserEntry*> own;
            // Gives the department's direct members only, 300 of the 600, as the size check
            // confirms.
            big.store().GetUsers(L"10", -1, own);
            ASSERT_EQ(own.size(), 300u);
            std::vector<std::wstring> expected{L"总部", L"分部"};
            // Walks the directory's list backwards, because the result shows these users in the
            // opposite order. The sub-department is still closed, so its name appears but none of
            // its users.
            for (auto it = own.rbegin(); it != own.rend(); ++it)
                expected.push_back((*it)->realName);
            EXPECT_EQ(VisibleTexts(tree), expected);
            // Opening the sub-department brings its 300 users into sight: 302 visible rows become
            // 602.
            click(L"分部");
            EXPECT_EQ(RowKeys(tree), closed);
            EXPECT_EQ(VisibleTexts(tree).size(), 602u);
        }
    }
}

TEST_F(OrgSearchTest, AStatusRequestThatCannotLeaveIsLogged)
{
    // The page's own sender, with no connection to the server: the request
    // cannot be sent, the log says so and the page says it has no statuses.
    const std::string base = ArtefactDir().toStdString() + "/org_search_log";
    // A log left by an earlier run could already contain the texts looked for below, so it is
    // removed first.
    std::remove((base + ".log").c_str());
    const platform::LogHandle log = platform::CreateLogA(base);
    ASSERT_NE(log, 0);
    // The client log is shared by the whole process. The former handle is kept so that later tests
    // log where they did before.
    const platform::LogHandle before = ClientLog();
    SetClientLog(log);
    {
        // No sender is set on this page, so its own one is used. The page lives in a block of its
        // own and is gone before the log is switched back.
        COrgSearchDlg page(&directory, OrgTreeStyle());
        page.searchText = L"ali";
        page.StartSearch();
        EXPECT_EQ(page.noticeText(), kSearchStatusFailed);
    }
    // The old log is put back before the new one is closed, so the process never has a closed
    // handle as its client log.
    SetClientLog(before);
    platform::CloseLog(log);
    std::ifstream in(base + ".log");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two texts have to be there: the message about the failed send and the name that tells which
    // part of the client wrote it.
    EXPECT_NE(text.find("发送登录包失败"), std::string::npos) << text;
    EXPECT_NE(text.find("OrgSearchDlg"), std::string::npos) << text;
}

} // namespace
