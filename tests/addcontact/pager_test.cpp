// The search results' paging and page cache over the real result registry:
// replies are handed in on a thread of their own, as the parse task does.
#include "addcontact_fixture.h"

#include "addcontact/search_pager.h"
#include "platform/folders.h"
#include "platform/text.h"

#include <QMetaObject>

#include <filesystem>
#include <sys/stat.h>

using namespace actest;
using testsupport::PumpUntil;

namespace {

// Builds a page of the result from first and count: 45, 30, 15 gives u30 to u44 out of 45 hits.
// The type is free, so the same body can also come as an error.
std::string Reply(const std::wstring& id, int total, int first, int count, const char* type = "ok")
{
    std::string xml = "<iq type=\"" + std::string(type) + "\" id=\"" + platform::W2UTF8(id) + "\"><result total=\"" +
                      std::to_string(total) + "\">";
    for (int i = first; i < first + count; ++i)
        xml += "<item uid=\"u" + std::to_string(i) + "@corp\" name=\"N" + std::to_string(i) +
               "\" status=\"available\" gender=\"M\" birthday=\"1980-01-01\"/>";
    return xml + "</result></iq>";
}

// Drives the pager through a Peer whose clocks and sender belong to the test, while registration
// goes to the real registry. Replies change the pager only when events are pumped, so a test can
// stop between the delivery of a reply and its effect.
class PagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        CSearchPager::Peer peer;
        // The account is part of the cache file names. With the process id in it, two test runs at
        // the same time don't touch each other's files.
        peer.account = [] { return std::wstring(L"pager-") + std::to_wstring(::getpid()) + L"@corp"; };
        peer.nextId = [this] { return ++log.nextId; };
        peer.registerResult = [this](int id, platform::ResultHandler h, platform::ResultOwner* owner) {
            // Notes the id before passing it on, so the back of this list is the id of the latest
            // request. LastId and Answer depend on that.
            log.registered.push_back(id);
            return platform::Reg_IQ_Result(id, std::move(h), owner);
        };
        peer.unregister = [](int id) { platform::UnReg_IQ_Result(id); };
        peer.send = log.Sender();
        // now goes into the names of the cache files and steadyMs measures how long a reply has
        // been awaited. Both are plain fields, so a test moves time by assigning to them.
        peer.now = [this] { return now; };
        peer.steadyMs = [this] { return steadyMs; };
        pager = std::make_unique<CSearchPager>(peer, [](std::function<void()> fn) {
            // A queued call runs later from the event loop even when it is made on the UI thread
            // itself, so a reply is not applied inside Deliver.
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
        });
        UserFindCondition c;
        c.from = L"me@corp";
        c.status = L"all";
        c.orderBy = L"realname";
        pager->SetSearchCondition(BuildUserFindRequest(c, L"101"));
    }
    void TearDown() override
    {
        // The pager goes first and the queue is drained afterwards, so work posted by this test
        // runs here with its pager gone and not in the middle of the next test.
        pager.reset();
        QCoreApplication::processEvents();
    }
    // The id of the last request sent.
    std::wstring LastId() const { return std::to_wstring(log.registered.back()); }
    // Delivers a reply and waits until the UI thread applied it.
    void Answer(const std::string& xml)
    {
        // Waits for the pending count to drop, because errors and replies that can't be parsed
        // also take their request off it. A request must be out when this is called.
        const size_t before = pager->PendingCount();
        ASSERT_TRUE(log.Deliver(log.registered.back(), xml));
        ASSERT_TRUE(PumpUntil([&] { return pager->PendingCount() < before; }));
    }
    // Builds the path from the same account, time and offset as the pager does. The offset counts
    // hits and not pages, so the second page is 30. now must still have the value it had when the
    // search began.
    std::string CachePath(uint32_t offset) const
    {
        return platform::W2UTF8(SearchPageCacheFolder() + L"~" +
                              SearchPageCacheName(std::wstring(L"pager-") + std::to_wstring(::getpid()) + L"@corp",
                                                  now, offset));
    }

    StanzaLog log;
    int64_t now = 1700000000;
    int64_t steadyMs = 0;
    std::unique_ptr<CSearchPager> pager;
};

TEST_F(PagerTest, FortyFiveHitsMakeTwoPagesAndPageZeroComesBackFromTheCache)
{
    pager->NewSearch();
    ASSERT_EQ(log.sent.size(), 1u);
    EXPECT_NE(log.sent[0].find(L"<limit>0,30</limit>"), std::wstring::npos);
    EXPECT_EQ(pager->Label(), kSearchBusyText);
    EXPECT_FALSE(pager->NextEnabled()) << "the number of pages is not known yet";
    // Before the first reply the total is unknown, so the call itself refuses too, and not just
    // the enabled state of the link.
    EXPECT_FALSE(pager->NextPage()) << "and the link does nothing";
    EXPECT_EQ(log.sent.size(), 1u);

    Answer(Reply(LastId(), 45, 0, 30));
    EXPECT_EQ(pager->Rows().size(), 30u);
    EXPECT_EQ(pager->Label(), kSearchFoundText);
    EXPECT_EQ(pager->SortColumn(), 2) << "realname";
    EXPECT_TRUE(pager->NextEnabled());
    EXPECT_FALSE(pager->PrevEnabled());
    ASSERT_EQ(pager->CacheFiles().size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(CachePath(0).c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // nobody else has access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(pager->NextPage());
    ASSERT_EQ(log.sent.size(), 2u);
    EXPECT_NE(log.sent[1].find(L"<limit>30,30</limit>"), std::wstring::npos);
    EXPECT_NE(log.registered[0], log.registered[1]) << "every page request has an id of its own";
    Answer(Reply(LastId(), 45, 30, 15));
    EXPECT_EQ(pager->Rows().size(), 15u);
    EXPECT_FALSE(pager->NextEnabled());
    EXPECT_TRUE(pager->PrevEnabled());

    // No Answer follows this call. The thirty rows are there when it returns, which is possible
    // only because page 0 was stored when its reply came.
    ASSERT_TRUE(pager->PrevPage());
    EXPECT_EQ(log.sent.size(), 2u) << "page 0 was read from its file";
    ASSERT_EQ(pager->Rows().size(), 30u);
    EXPECT_EQ(pager->Rows()[0].uid, L"u0@corp");
    EXPECT_FALSE(pager->PrevEnabled());
    EXPECT_TRUE(pager->NextEnabled());

    // A new search deletes the files of the last one.
    pager->NewSearch();
    EXPECT_TRUE(pager->CacheFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(CachePath(0)));
    // Both pages of the old search must be gone, not just the one on show. The total also falls
    // back to 0 until the new reply brings one.
    EXPECT_FALSE(std::filesystem::exists(CachePath(30)));
    EXPECT_EQ(pager->Total(), 0);
}

TEST_F(PagerTest, ThirtyOrFewerAndNone)
{
    pager->NewSearch();
    // The boundary case: 30 hits fill one page exactly, so no second page is offered.
    Answer(Reply(LastId(), 30, 0, 30));
    EXPECT_FALSE(pager->NextEnabled());
    EXPECT_FALSE(pager->PrevEnabled());

    pager->NewSearch();
    Answer(Reply(LastId(), 0, 0, 0));
    EXPECT_EQ(pager->Label(), kSearchNoneText);
    EXPECT_TRUE(pager->Rows().empty());
    EXPECT_FALSE(pager->NextEnabled());
    EXPECT_FALSE(pager->PrevEnabled());
}

TEST_F(PagerTest, AReplyIsCachedAsThePageItAnswers)
{
    pager->NewSearch();
    Answer(Reply(LastId(), 45, 0, 30));
    // Page 1 is asked for and not yet answered; page 0's file goes missing,
    // so going back asks for page 0 again: two requests are out, page 1's first.
    ASSERT_TRUE(pager->NextPage());
    // Kept now, because the next request changes the back of the list and this reply is delivered
    // last.
    const int pageOne = log.registered.back();
    // With its file in place page 0 would come from the cache without a request. Removing the file
    // is what puts the second request on its way.
    std::filesystem::remove(CachePath(0));
    ASSERT_TRUE(pager->PrevPage());
    ASSERT_EQ(log.sent.size(), 3u);
    const int pageZero = log.registered.back();
    ASSERT_EQ(pager->PendingCount(), 2u);

    // The page-0 reply arrives first: it lands in page 0's file only.
    ASSERT_TRUE(log.Deliver(pageZero, Reply(std::to_wstring(pageZero), 45, 0, 30)));
    ASSERT_TRUE(PumpUntil([&] { return pager->PendingCount() == 1; }));
    EXPECT_TRUE(std::filesystem::exists(CachePath(0)));
    EXPECT_FALSE(std::filesystem::exists(CachePath(30))) << "a page-0 reply is never page 1's file";

    ASSERT_TRUE(log.Deliver(pageOne, Reply(std::to_wstring(pageOne), 45, 30, 15)));
    ASSERT_TRUE(PumpUntil([&] { return pager->PendingCount() == 0; }));
    // Reads the file for offset 30 back and parses it. By then the pager had gone back to page 0,
    // so fifteen rows starting at u30 prove that a reply is filed under the page it was asked for
    // and not under the page on show.
    const SearchReplyPage cached = [&] {
        std::string text;
        ReadSearchPageCache(SearchPageCacheName(std::wstring(L"pager-") + std::to_wstring(::getpid()) + L"@corp", now, 30),
                            text);
        return ParseSearchReplyText(text);
    }();
    ASSERT_EQ(cached.rows.size(), 15u);
    EXPECT_EQ(cached.rows[0].uid, L"u30@corp");
}

TEST_F(PagerTest, ErrorsAndUnparsableRepliesKeepTheRows)
{
    pager->NewSearch();
    Answer(Reply(LastId(), 45, 0, 30));
    // Keeps the address of the first row and not its contents, so rows rebuilt with equal values
    // would be noticed too.
    const SearchResultRow* shown = &pager->Rows().front();
    ASSERT_TRUE(pager->NextPage());
    // Well-formed XML without a result in it. The request still counts as answered, or Answer
    // would wait in vain, but rows and total stay as they were.
    Answer("<iq type=\"ok\" id=\"" + platform::W2UTF8(LastId()) + "\"><nothing/></iq>");
    ASSERT_EQ(pager->Rows().size(), 30u);
    EXPECT_EQ(&pager->Rows().front(), shown) << "the rows on show stay alive";
    EXPECT_EQ(pager->Total(), 45);

    pager->NewSearch();
    // An error reply sets the error text and leaves no cache file, even though its body has the
    // form of an empty result.
    Answer(Reply(LastId(), 0, 0, 0, "error"));
    EXPECT_EQ(pager->Label(), kSearchErrorText);
    EXPECT_TRUE(pager->CacheFiles().empty());
}

TEST_F(PagerTest, RepliesAfterCloseReachNothing)
{
    pager->NewSearch();
    const int id = log.registered.back();
    pager->Close();
    EXPECT_FALSE(log.Deliver(id, Reply(std::to_wstring(id), 45, 0, 30))) << "the registration went with it";

    // A reply parsed already and handed over, then the pager goes.
    pager->NewSearch();
    const int second = log.registered.back();
    // Delivery succeeds and the reply waits in the event queue when the pager is destroyed. The
    // queued function must then find nobody to serve: if it still did its work, the file of page 0
    // would appear.
    ASSERT_TRUE(log.Deliver(second, Reply(std::to_wstring(second), 45, 0, 30)));
    pager.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(std::filesystem::exists(CachePath(0)));
}

TEST_F(PagerTest, AnUnansweredRequestIsGivenUp)
{
    pager->NewSearch();
    const int id = log.registered.back();
    // The search began at steady time 0, so this value is the time waited. One millisecond short
    // of the limit is still in time, and the limit itself is too late. The test calls the check by
    // hand, with no timer involved.
    steadyMs = CSearchPager::kReplyTimeoutMs - 1;
    EXPECT_FALSE(pager->CheckTimeouts());
    EXPECT_EQ(pager->Label(), kSearchBusyText);
    steadyMs = CSearchPager::kReplyTimeoutMs;
    EXPECT_TRUE(pager->CheckTimeouts());
    EXPECT_EQ(pager->Label(), kSearchErrorText);
    EXPECT_EQ(pager->PendingCount(), 0u);
    EXPECT_FALSE(log.Deliver(id, Reply(std::to_wstring(id), 45, 0, 30))) << "its handler was withdrawn";
}

TEST(SearchPageCache, NamesStayInsideTheFolder)
{
    // The time is cut to its low 32 bits and written as a signed number: 0x100000005 becomes 5,
    // and 0xFFFFFFFF becomes -1.
    EXPECT_EQ(SearchPageCacheName(L"me@corp", 0x1'0000'0005LL, 30), L"me@corp_5_30.rsp");
    EXPECT_EQ(SearchPageCacheName(L"me@corp", 0xFFFFFFFFLL, 0), L"me@corp_-1_0.rsp");
    EXPECT_EQ(SearchPageCacheName(L"../x", 1, 0), L"");
    EXPECT_EQ(SearchPageCacheName(L"", 1, 0), L"");
    std::string text;
    EXPECT_FALSE(ReadSearchPageCache(L"", text));
    EXPECT_EQ(SearchPageCacheFolder(), platform::GetTempDir());
}

} // namespace
