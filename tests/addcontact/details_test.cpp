// The contact details' texts: the search row's values appear together with
// the vCard reply; a reply after the dialog closed changes nothing.
#include "addcontact_fixture.h"

#include "addcontact/contact_details_logic.h"

#include <QMetaObject>

using namespace actest;
using testsupport::PumpUntil;

namespace {

// The lambdas hold the log by reference, so each test declares the log before the logic that uses
// this peer. Ids are incremented before they are returned: the first one is 5001.
CContactDetailsLogic::Peer Peer(StanzaLog& log)
{
    CContactDetailsLogic::Peer peer;
    peer.account = [] { return std::wstring(L"details-me@corp"); };
    peer.nextId = [&log] { return ++log.nextId; };
    peer.registerResult = [&log](int id, platform::ResultHandler h, platform::ResultOwner* owner) {
        log.registered.push_back(id);
        return platform::Reg_IQ_Result(id, std::move(h), owner);
    };
    peer.send = log.Sender();
    return peer;
}

// Queued even when called on the application's own thread: fn runs only once that thread processes
// events, so a test must pump before it can see the effect.
void Post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// The real name differs from the 戴夫 of the search rows, and there is no nickname, gender or
// birthday, so a test can tell which source supplied a text.
std::string Card(int id)
{
    return "<iq type=\"ok\" id=\"" + std::to_string(id) + "\"><vcard><uid>dave@corp</uid><realname>戴夫·真</realname>"
           "<department>研发部</department><duty>工程师</duty><email>d@corp</email><telephone>123</telephone>"
           "<mobilephone>139</mobilephone></vcard></iq>";
}

TEST(ContactDetails, SearchRowThenCard)
{
    App();
    StanzaLog log;
    CContactDetailsLogic logic(L"dave@corp", Peer(log), Post);
    SearchResultRow row{L"dave@corp", L"小戴", L"戴夫", L"", L"available", L"F", L"1980-02-03"};
    logic.FillFromSearchRow(row);
    ASSERT_TRUE(logic.RequestVCard());
    ASSERT_EQ(log.sent.size(), 1u);
    EXPECT_EQ(log.sent[0], L"<iq type=\"get\" to=\"dave@corp\" method=\"vcard\" id=\"" +
                               std::to_wstring(log.registered.back()) + L"\"/>");
    EXPECT_EQ(logic.Shown().account, L"dave@corp");
    EXPECT_EQ(logic.Shown().nickname, L"") << "before the reply only the account shows";
    // Members holds the row's values at once, while Shown waits for the reply.
    EXPECT_EQ(logic.Members().gender, L"女");

    ASSERT_TRUE(log.Deliver(log.registered.back(), Card(log.registered.back())));
    // Deliver returns when the handler has run, but the texts are applied by a call queued through
    // Post. The pending id going back to 0 marks that as done.
    ASSERT_TRUE(PumpUntil([&] { return logic.PendingRequest() == 0; }));
    const ContactDetailsTexts& t = logic.Shown();
    EXPECT_EQ(t.nickname, L"小戴");
    // The card's name replaces the row's 戴夫; nickname, gender and birthday, which the card lacks,
    // still come from the row.
    EXPECT_EQ(t.fullName, L"戴夫·真");
    EXPECT_EQ(t.gender, L"女");
    EXPECT_EQ(t.department, L"研发部");
    EXPECT_EQ(t.duty, L"工程师");
    EXPECT_EQ(t.mobile, L"139");
    EXPECT_EQ(t.email, L"d@corp");
    EXPECT_EQ(t.telephone, L"123");
    EXPECT_EQ(t.birthday, L"1980-02-03");
    EXPECT_EQ(t.nativePlace, L"");
    EXPECT_EQ(t.hobbies, L"");
    EXPECT_EQ(t.remark, L"");
}

TEST(ContactDetails, GenderTexts)
{
    App();
    StanzaLog log;
    CContactDetailsLogic logic(L"x@corp", Peer(log), Post);
    // Only the exact code F gives 女. An empty code gives 男, and so does the text 女 itself, since
    // it is not a code.
    for (const auto& [code, text] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"F", L"女"}, {L"M", L"男"}, {L"", L"男"}, {L"女", L"男"}}) {
        logic.FillFromSearchRow(SearchResultRow{L"x@corp", L"", L"", L"", L"", code, L""});
        EXPECT_EQ(logic.Members().gender, text);
    }
}

// Without a reply of type "ok" the pages show only the account: a refusal
// changes nothing, and an unanswered request stays registered until the
// dialog closes.
TEST(ContactDetails, OnlyAReplyShowsTheSearchRow)
{
    App();
    StanzaLog log;
    CContactDetailsLogic logic(L"dave@corp", Peer(log), Post);
    logic.FillFromSearchRow(SearchResultRow{L"dave@corp", L"小戴", L"戴夫", L"", L"", L"M", L""});
    ASSERT_TRUE(logic.RequestVCard());
    const int refused = log.registered.back();
    ASSERT_TRUE(log.Deliver(refused, "<iq type=\"error\" id=\"" + std::to_string(refused) + "\"/>"));
    // Runs whatever the refusal may have queued, so the checks below would catch an update that
    // arrived late.
    QCoreApplication::processEvents();
    EXPECT_EQ(logic.Shown().nickname, L"");
    EXPECT_EQ(logic.Shown().account, L"dave@corp");

    // A refusal does not block the logic: the same object can ask again, under a new id.
    ASSERT_TRUE(logic.RequestVCard());
    const int unanswered = log.registered.back();
    EXPECT_EQ(logic.PendingRequest(), unanswered);
    EXPECT_EQ(logic.Shown().nickname, L"");
    EXPECT_EQ(logic.Members().nickname, L"小戴") << "kept for the reply";
    logic.Close();
    EXPECT_FALSE(log.Deliver(unanswered, Card(unanswered))) << "closing withdrew its handler";
}

TEST(ContactDetails, ALateReplyChangesNothing)
{
    App();
    StanzaLog log;
    auto logic = std::make_unique<CContactDetailsLogic>(L"dave@corp", Peer(log), Post);
    ASSERT_TRUE(logic->RequestVCard());
    const int id = log.registered.back();
    logic->Close();
    EXPECT_FALSE(log.Deliver(id, Card(id)));
    EXPECT_EQ(logic->Shown().department, L"");

    // Close withdraws the request but does not end the object's use; a new request can still be
    // made and answered.
    ASSERT_TRUE(logic->RequestVCard());
    const int second = log.registered.back();
    ASSERT_TRUE(log.Deliver(second, Card(second))); // handed over, not yet applied
    // Destroyed between the handler's run and its queued call. No expectation follows the pump: a
    // call that still used the object would show up only as a crash or a memory checker's report.
    logic.reset();
    QCoreApplication::processEvents(); // the posted call finds nothing
}

} // namespace
