/*
 * Checks the readers for votes, user search, proclamations and mail against small stanzas parsed
 * by Stanza. Besides the values themselves, the tests fix how a reader treats what its output
 * already holds, which differs: the vote list is cleared first, search results are replaced only
 * on success, and proclamation ids are added to the end. Many outputs are therefore filled with
 * old content before the call. A caller that reuses a container has to know which of these rules
 * applies.
 */
#include "message/stanza_readers.h"
#include "stanza.h"

#include <gtest/gtest.h>

namespace {

using Texts = std::vector<std::wstring>;

// Only the exact mark "y" makes an id expired. "n", no mark and "Y" all count as current, and
// elements other than vote-id are passed over.
TEST(VoteListReader, SortsIdsByTheirExpiryMark)
{
    auto doc = Stanza(R"(<iq type="ok"><list><vote-id is-expire="y">7</vote-id><vote-id is-expire="n">8</vote-id>)"
                      R"(<vote-id>9</vote-id><vote-id is-expire="Y">10</vote-id><other>11</other></list></iq>)");
    Texts expired{L"stale"}, current{L"stale"};
    ASSERT_TRUE(UnPackVoteList(*doc, expired, current));
    EXPECT_EQ(expired, (Texts{L"7"}));
    EXPECT_EQ(current, (Texts{L"8", L"9", L"10"}));

    // Both lists are emptied even when the read fails, so the ids found above are gone.
    auto noList = Stanza("<iq type='ok'/>");
    EXPECT_FALSE(UnPackVoteList(*noList, expired, current));
    EXPECT_TRUE(expired.empty() && current.empty());
}

// The text and the total of an option share an index in two vectors. An option without a total
// must still add a 0, or later totals would move to the wrong text; here "Maybe" gets the 0 at
// index 2.
TEST(VoteReader, OptionsStayParallel)
{
    auto doc = Stanza(R"(<iq type="ok"><vote id="v1" title="Lunch?" owner="u1" create-time="2024-1-1" expire-time="1700000000")"
                      R"( total="8" option="single"><option total="3">Yes</option><option total="5">No</option>)"
                      R"(<option>Maybe</option></vote></iq>)");
    VoteRecord r;
    ASSERT_TRUE(UnPackVote(*doc, r));
    EXPECT_EQ(r.id, L"v1");
    EXPECT_EQ(r.title, L"Lunch?");
    EXPECT_EQ(r.owner, L"u1");
    EXPECT_EQ(r.createTime, L"2024-1-1");
    EXPECT_EQ(r.expireTime, L"1700000000");
    EXPECT_EQ(r.total, 8);
    EXPECT_EQ(r.single, 1);
    EXPECT_EQ(r.optionTexts, (Texts{L"Yes", L"No", L"Maybe"}));
    EXPECT_EQ(r.optionTotals, (std::vector<int32_t>{3, 5, 0}));

    // Totals follow the lenient number rule: " 4 votes" gives 4, and words without digits give 0
    // rather than a failure.
    auto words = Stanza("<iq><vote total='many'><option total='three'>a</option><option total=' 4 votes'>b</option></vote></iq>");
    VoteRecord w;
    ASSERT_TRUE(UnPackVote(*words, w));
    EXPECT_EQ(w.total, 0);
    EXPECT_EQ(w.optionTotals, (std::vector<int32_t>{0, 4}));

    // Anything but the exact word "single" leaves the field at 0. A vote without options is valid
    // and gives two empty vectors.
    for (const char* option : {"multi", "Single", ""}) {
        SCOPED_TRACE(option);
        auto other = Stanza(std::string("<iq><vote option='") + option + "'/></iq>");
        VoteRecord v;
        ASSERT_TRUE(UnPackVote(*other, v));
        EXPECT_EQ(v.single, 0);
        EXPECT_TRUE(v.optionTexts.empty() && v.optionTotals.empty());
    }

    auto noVote = Stanza("<iq type='ok'/>");
    VoteRecord untouched;
    EXPECT_FALSE(UnPackVote(*noVote, untouched));
    EXPECT_EQ(untouched.id, L"");
}

TEST(SearchReader, TheCountIsTheNumberOfRecordsHeld)
{
    SearchResultHolder holder;
    holder.items.push_back(std::make_unique<SearchResultRecord>());
    holder.items.back()->uid = L"stale";
    // The count is made to disagree with the single item held, so the test shows that the reader
    // sets both anew instead of adding to either.
    holder.itemCount = 5;

    auto doc = Stanza(R"(<iq type="ok"><result><item uid="u1" name="n1" realname="R1" department="D" status="online")"
                      R"( gender="F" birthday="1990-01-01"/><noise/><item uid="u2"/></result></iq>)");
    ASSERT_TRUE(UnPackSearchResult(*doc, holder));
    ASSERT_EQ(holder.itemCount, 2);
    ASSERT_EQ(holder.items.size(), 2u);
    const SearchResultRecord& first = *holder.items[0];
    EXPECT_EQ(first.uid, L"u1");
    EXPECT_EQ(first.name, L"n1");
    EXPECT_EQ(first.realname, L"R1");
    EXPECT_EQ(first.department, L"D");
    EXPECT_EQ(first.status, L"online");
    EXPECT_EQ(first.gender, L"F");
    EXPECT_EQ(first.birthday, L"1990-01-01");
    EXPECT_EQ(holder.items[1]->uid, L"u2");
    EXPECT_EQ(holder.items[1]->name, L"");

    // An empty result is a successful search without hits and clears the holder, unlike a missing
    // result element, which fails.
    auto none = Stanza("<iq type='ok'><result/></iq>");
    ASSERT_TRUE(UnPackSearchResult(*none, holder));
    EXPECT_EQ(holder.itemCount, 0);
    EXPECT_TRUE(holder.items.empty());
}

TEST(SearchReader, ParsesAnUnloadedDocumentAndKeepsTheHolderOnFailure)
{
    // Built directly and not through Stanza, so Load has not been called; the reader has to parse
    // the text by itself.
    CXmlDocument unloaded("<iq><result><item uid='u9'/></result></iq>");
    SearchResultHolder holder;
    ASSERT_TRUE(UnPackSearchResult(unloaded, holder));
    ASSERT_EQ(holder.itemCount, 1);
    EXPECT_EQ(holder.items[0]->uid, L"u9");

    // A failed read leaves the earlier hits in place, with count and items still in step.
    auto noResult = Stanza("<iq type='ok'/>");
    EXPECT_FALSE(UnPackSearchResult(*noResult, holder));
    EXPECT_EQ(holder.itemCount, 1);
    EXPECT_EQ(holder.items.size(), 1u);
}

TEST(ProclaimReaders, ListItemAndReply)
{
    // The id already present stays in front: this reader appends, so a caller wanting a fresh list
    // has to clear it first.
    Texts ids{L"0"};
    auto list = Stanza("<iq type='result'><list><id>3</id><id>4</id><x>5</x></list></iq>");
    ASSERT_TRUE(UnPackProclaimList(*list, ids));
    EXPECT_EQ(ids, (Texts{L"0", L"3", L"4"}));

    // The error type is decisive even though a usable list follows; id 9 must not be added.
    auto error = Stanza("<iq type='error'><list><id>9</id></list></iq>");
    EXPECT_FALSE(UnPackProclaimList(*error, ids));
    EXPECT_EQ(ids.size(), 3u);
    auto noList = Stanza("<iq type='result'/>");
    EXPECT_FALSE(UnPackProclaimList(*noList, ids));

    auto item = Stanza(R"(<iq type="result"><proclamation id="p1"><sender>boss</sender><time>t1</time>)"
                       R"(<expire-time>t2</expire-time><subject>S</subject><body>B</body></proclamation></iq>)");
    SevenStringRecord r;
    // The stanza has no source for s7. The reader leaves the slot as the caller set it.
    r.s7 = L"read";
    ASSERT_TRUE(UnPackProclaim(*item, r));
    EXPECT_EQ(r.s1, L"p1");
    EXPECT_EQ(r.s2, L"boss");
    EXPECT_EQ(r.s3, L"t1");
    EXPECT_EQ(r.s4, L"t2");
    EXPECT_EQ(r.s5, L"S");
    EXPECT_EQ(r.s6, L"B");
    EXPECT_EQ(r.s7, L"read");

    auto itemError = Stanza("<iq type='error'><proclamation id='p2'/></iq>");
    SevenStringRecord untouched;
    EXPECT_FALSE(UnPackProclaim(*itemError, untouched));
    EXPECT_EQ(untouched.s1, L"");

    // Any iq passes unless its type is "error", and a missing type passes too. The temporary
    // document lives until the end of the full expression, long enough for the call.
    EXPECT_TRUE(UnPackProclaimReply(*Stanza("<iq type='result'/>")));
    EXPECT_TRUE(UnPackProclaimReply(*Stanza("<iq/>")));
    EXPECT_FALSE(UnPackProclaimReply(*Stanza("<iq type='error'/>")));
    EXPECT_FALSE(UnPackProclaimReply(*Stanza("<message/>")));
}

TEST(MailReaders, CountAndNewMail)
{
    std::wstring count = L"old";
    ASSERT_TRUE(UnPackMailCount(*Stanza("<message type='mail'><count>12</count></message>"), count));
    EXPECT_EQ(count, L"12");
    // A mail message without a count still succeeds and empties the old value; only a wrong root
    // leaves it alone.
    ASSERT_TRUE(UnPackMailCount(*Stanza("<message type='mail'/>"), count));
    EXPECT_EQ(count, L"");
    count = L"kept";
    EXPECT_FALSE(UnPackMailCount(*Stanza("<iq/>"), count));
    EXPECT_EQ(count, L"kept");

    std::wstring from, subject, body, time;
    // Sender comes from an attribute, the other three from child elements.
    ASSERT_TRUE(UnPackNewMail(*Stanza("<message from='a@b' method='new'><subject>S</subject><body>B</body>"
                                      "<time>2024-01-01 10:00</time></message>"),
                              from, subject, body, time));
    EXPECT_EQ(from, L"a@b");
    EXPECT_EQ(subject, L"S");
    EXPECT_EQ(body, L"B");
    EXPECT_EQ(time, L"2024-01-01 10:00");
    EXPECT_FALSE(UnPackNewMail(*Stanza("<presence/>"), from, subject, body, time));
}

} // namespace
