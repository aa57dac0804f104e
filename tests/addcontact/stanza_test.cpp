// The stanzas of adding contacts and of the user search, exactly as they go
// out, and the readers of requests, answers and result pages.
#include "addcontact/contact_stanzas.h"

#include <gtest/gtest.h>

namespace {

// Parses the document and hands it on in one expression. The result of Load() is not checked, so
// the broken documents below reach the readers too. The pointer is to the caller's document, which
// has to outlive its use.
CXmlDocument* Loaded(CXmlDocument& doc)
{
    doc.Load();
    return &doc;
}

TEST(ContactStanzas, RequestReplies)
{
    // The second argument ends up as the group of the requester's item and the third as the group
    // of the replier's own item, which is written first.
    EXPECT_EQ(BuildRequestReply(L"bob@corp", L"同事", L"朋友", true, L"me@corp"),
              L"<presence to=\"bob@corp\" type=\"both\" from=\"me@corp\">"
              L"<item><uid>me@corp</uid><group>朋友</group></item>"
              L"<item><uid>bob@corp</uid><group>同事</group></item></presence>");
    // A refusal carries no items, so the two groups passed in leave no trace.
    EXPECT_EQ(BuildRequestReply(L"bob@corp", L"同事", L"朋友", false, L"me@corp"),
              L"<presence to=\"bob@corp\" type=\"cancel\" from=\"me@corp\"/>");
    // Texts are escaped, never spliced into the markup.
    EXPECT_EQ(BuildSubscribeRequest(L"a\"b@c", L"me@corp", L"<g>", L"x&y"),
              L"<presence to=\"a&quot;b@c\" type=\"subscribe\" from=\"me@corp\"><item><uid>me@corp</uid>"
              L"<group>&lt;g&gt;</group><text>x&amp;y</text></item></presence>");
}

TEST(ContactStanzas, ReadsRequestsAndAnswers)
{
    CXmlDocument request("<presence to=\"me@corp\" type=\"subscribe\" from=\"bob@corp\"><item><uid>bob@corp</uid>"
                         "<group>同事</group><text>你好</text></item></presence>");
    const auto record = ReadContactRequest(*Loaded(request));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->from, L"bob@corp");
    EXPECT_EQ(record->to, L"me@corp");
    EXPECT_EQ(record->group, L"同事");
    EXPECT_EQ(record->text, L"你好");

    // The sender alone is enough for a request; the addressee, group and text may be missing.
    CXmlDocument bare("<presence type=\"subscribe\" from=\"bob@corp\"/>");
    ASSERT_TRUE(ReadContactRequest(*Loaded(bare)));
    // Without a sender there is nobody to answer, so no record comes back even though the type
    // fits.
    CXmlDocument anonymous("<presence type=\"subscribe\"><item/></presence>");
    EXPECT_FALSE(ReadContactRequest(*Loaded(anonymous)));
    // The root must be a presence; a matching type and sender on another element do not count.
    CXmlDocument other("<iq type=\"subscribe\" from=\"x\"/>");
    EXPECT_FALSE(ReadContactRequest(*Loaded(other)));
    CXmlDocument broken("<presence type=");
    EXPECT_FALSE(ReadContactRequest(*Loaded(broken)));

    // Neither kind of answer needs items: "both" reads as accepted and "cancel" as refused.
    CXmlDocument both("<presence to=\"me@corp\" type=\"both\" from=\"bob@corp\"/>");
    const auto answer = ReadContactAnswer(*Loaded(both));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->accepted);
    CXmlDocument cancel("<presence type=\"cancel\" from=\"bob@corp\"/>");
    ASSERT_TRUE(ReadContactAnswer(*Loaded(cancel)));
    EXPECT_FALSE(ReadContactAnswer(*Loaded(cancel))->accepted);
    // A subscribe is no answer, so a caller can try the request reader and the answer reader in
    // turn on the same presence.
    CXmlDocument subscribe("<presence type=\"subscribe\" from=\"bob@corp\"/>");
    EXPECT_FALSE(ReadContactAnswer(*Loaded(subscribe)));
}

TEST(UserFindRequest, ConditionsInTheirOrder)
{
    struct Case {
        const char* what;
        UserFindCondition condition;
        std::wstring id;
        std::wstring expected;
    };
    // The base for the other cases. Its unset fields must leave no element at all, while status
    // and order-by are still written.
    UserFindCondition empty;
    empty.from = L"me@corp";
    empty.status = L"all";
    empty.orderBy = L"uid";
    // Two optional fields with others unset between them show that the gaps close and the order
    // stays: telephone, then gender.
    UserFindCondition phone = empty;
    phone.telephone = L"123";
    phone.gender = L"F";
    phone.status = L"online";
    phone.orderBy = L"name";
    UserFindCondition all = empty;
    all.uid = L"u";
    all.name = L"n";
    all.nativeplace = L"np";
    all.email = L"e";
    all.favor = L"f";
    all.telephone = L"1";
    all.department = L"d";
    all.duty = L"du";
    all.gender = L"M";
    all.realname = L"r";
    // Without a sender the builder returns an empty string instead of a request that lacks "from".
    UserFindCondition nobody = empty;
    nobody.from.clear();
    const Case cases[] = {
        {"all fields empty", empty, L"101",
         L"<iq method=\"user\" type=\"find\" id=\"101\" from=\"me@corp\"><condition><status>all</status>"
         L"<order-by>uid</order-by></condition></iq>"},
        {"telephone and gender only", phone, L"7",
         L"<iq method=\"user\" type=\"find\" id=\"7\" from=\"me@corp\"><condition><telephone>123</telephone>"
         L"<gender>F</gender><status>online</status><order-by>name</order-by></condition></iq>"},
        {"every field", all, L"8",
         L"<iq method=\"user\" type=\"find\" id=\"8\" from=\"me@corp\"><condition><uid>u</uid><name>n</name>"
         L"<nativeplace>np</nativeplace><email>e</email><favor>f</favor><telephone>1</telephone>"
         L"<department>d</department><duty>du</duty><gender>M</gender><realname>r</realname>"
         L"<status>all</status><order-by>uid</order-by></condition></iq>"},
        {"no account", nobody, L"9", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildUserFindRequest(c.condition, c.id), c.expected) << c.what;
}

TEST(UserFindRequest, LimitsAndFreshIds)
{
    UserFindCondition c;
    c.from = L"me@corp";
    c.status = L"all";
    c.orderBy = L"department";
    const std::wstring request = BuildUserFindRequest(c, L"101");
    const std::wstring first = AddSearchLimit(request, 0, 30);
    // The limit belongs after the condition but still inside the iq, written as offset and count.
    EXPECT_NE(first.find(L"</condition><limit>0,30</limit></iq>"), std::wstring::npos);
    // The original request is unchanged by the first call, so every page can be built from it;
    // with 30 rows a page, offset 60 is the third page.
    EXPECT_NE(AddSearchLimit(request, 60, 30).find(L"<limit>60,30</limit>"), std::wstring::npos);
    EXPECT_EQ(AddSearchLimit(L"not xml", 0, 30), L"");
    // The old id must be replaced, not joined by a second one, so that a repeated search can be
    // told apart from the earlier one.
    const std::wstring renamed = WithRequestId(first, L"202");
    EXPECT_EQ(renamed.find(L"id=\"101\""), std::wstring::npos);
    const auto info = ReadFindRequest(renamed);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, L"202");
    EXPECT_EQ(info->orderBy, L"department");
    EXPECT_EQ(OrderByColumn(info->orderBy), 3);
    // An unknown sort key gives -1, which is no column.
    EXPECT_EQ(OrderByColumn(L"unknown"), -1);
    EXPECT_FALSE(ReadFindRequest(L""));
}

TEST(SearchReply, PagesErrorsAndJunk)
{
    const SearchReplyPage page = ParseSearchReplyText(
        "<iq type=\"ok\" id=\"5\"><result total=\"45\"><item uid=\"a@x\" name=\"A\" status=\"away\" gender=\"F\" "
        "birthday=\"1980-01-02\"/><item uid=\"b@x\"/></result></iq>");
    EXPECT_TRUE(page.parsed);
    EXPECT_EQ(page.id, L"5");
    // The total is the number of all matches, not of the rows in this page: 45 here against two
    // items.
    EXPECT_EQ(page.total, 45);
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.rows[0].status, L"away");
    // Missing attributes read as empty text, and the row is kept.
    EXPECT_EQ(page.rows[1].name, L"");
    EXPECT_FALSE(page.xml.empty());

    const SearchReplyPage error = ParseSearchReplyText("<iq type=\"error\" id=\"6\"><error>500</error></iq>");
    EXPECT_TRUE(error.error);
    // An error reply keeps its id, so it can still be matched to the search that caused it.
    EXPECT_EQ(error.id, L"6");
    const SearchReplyPage noResult = ParseSearchReplyText("<iq type=\"ok\" id=\"7\"/>");
    // A well-formed reply without a result does not count as parsed, but its id is still read.
    // Text that is not XML yields neither.
    EXPECT_FALSE(noResult.parsed);
    EXPECT_EQ(noResult.id, L"7");
    const SearchReplyPage junk = ParseSearchReplyText("<<<");
    EXPECT_FALSE(junk.parsed);
    EXPECT_TRUE(junk.id.empty());
    const SearchReplyPage negative = ParseSearchReplyText("<iq id=\"8\"><result total=\"-4\"/></iq>");
    // A negative total is raised to 0, so code that counts pages does not have to deal with values
    // below zero.
    EXPECT_EQ(negative.total, 0);
}

} // namespace
