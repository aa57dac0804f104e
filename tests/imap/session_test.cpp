// The session against a scripted IMAP peer on loopback: what it sends, what it
// makes of the replies, and what reaches the host's callbacks. Time is a
// ManualClock; the peer waits for each line the session sends.
#include "imapFile/CImapSession.h"
#include "imapFile/ImapNotice.h"

#include "imap_support.h"
#include "testsupport/waits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>

using namespace vortel;
using namespace imaptest;

namespace {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_session = std::make_unique<CImapSession>(m_clock, ImapTiming{});
        m_session->SetMailCallBack(&m_notices, reinterpret_cast<void*>(&Notices::OnMail));
        m_session->SetRevCallBack(&m_notices, reinterpret_cast<void*>(&Notices::OnCount));
    }

    void TearDown() override { m_session.reset(); }

    void ConnectAndGreet()
    {
        auto connected = std::async(std::launch::async, [&] { return m_session->Connect("127.0.0.1", m_peer.Port()); });
        ASSERT_TRUE(m_peer.Accept());
        m_peer.Send("* OK [CAPABILITY IMAP4rev1] Test server ready.\r\n");
        ASSERT_TRUE(connected.get());
        EXPECT_EQ(m_session->State(), CONNECTED_STATE);
    }

    // Reads the next line and checks it is the next tagged command `text`;
    // returns its tag.
    std::string Expect(const std::string& text)
    {
        std::string tag = "COMMAND" + std::to_string(++m_tag);
        EXPECT_EQ(m_peer.ReadLine(), tag + " " + text);
        return tag;
    }

    // Logs in and answers SELECT (split inside a line, as a slow network
    // delivers it), the baseline fetch and the unread search.
    void LoginAndSelect(uint32_t exists, uint32_t newestUid, const std::string& unseenNumbers)
    {
        ConnectAndGreet();
        auto loggedIn = std::async(std::launch::async, [&] { return m_session->LogIn("u", "p"); });
        std::string tag = Expect("login \"u\" \"p\"");
        m_peer.Send(tag + " OK [CAPABILITY IMAP4rev1] Logged in\r\n");
        ASSERT_TRUE(loggedIn.get());
        tag = Expect("select inbox");
        const std::string reply = "* FLAGS (\\Answered \\Seen)\r\n* " + std::to_string(exists) +
                                  " EXISTS\r\n* 0 RECENT\r\n* OK [UIDNEXT " + std::to_string(newestUid + 1) +
                                  "] Predicted next UID\r\n" + tag + " OK [READ-WRITE] Select completed.\r\n";
        const size_t cut = reply.find("EXISTS") + 3;
        m_peer.Send(reply.substr(0, cut));
        m_peer.Send(reply.substr(cut));
        if (exists > 0) {
            tag = Expect("fetch " + std::to_string(exists) + " uid");
            m_peer.Send("* " + std::to_string(exists) + " FETCH (UID " + std::to_string(newestUid) + ")\r\n" + tag +
                        " OK Fetch completed.\r\n");
        }
        tag = Expect("search unseen");
        m_peer.Send("* SEARCH " + unseenNumbers + "\r\n" + tag + " OK Search completed.\r\n");
        ASSERT_TRUE(m_notices.WaitCounts(1));
        EXPECT_EQ(m_session->State(), SELECTED_STATE);
    }

    // Lets 30.1 s pass and answers the NOOP that follows.
    void Poll(const std::string& untagged)
    {
        m_clock.advance(30100);
        std::string tag = Expect("noop");
        m_peer.Send(untagged + tag + " OK NOOP completed.\r\n");
    }

    platform::ManualClock m_clock;
    ScriptedPeer m_peer;
    Notices m_notices;
    std::unique_ptr<CImapSession> m_session;
    int m_tag = 0;
};

} // namespace

TEST_F(SessionTest, LoginSendsQuotedStringsAndRefusesLineBreaks)
{
    ConnectAndGreet();
    // A user name that would smuggle in a second command is refused before
    // anything is sent: the next command still gets the first tag.
    EXPECT_FALSE(m_session->LogIn("x\r\nA2 DELETE inbox", "p", std::chrono::milliseconds(100)));
    EXPECT_FALSE(m_session->LogIn("x", "p\n", std::chrono::milliseconds(100)));
    EXPECT_FALSE(m_session->LogIn(std::string("x\0y", 3), "p", std::chrono::milliseconds(100)));
    auto loggedIn = std::async(std::launch::async, [&] { return m_session->LogIn("ann lee\"", "p\\w d"); });
    std::string tag = Expect("login \"ann lee\\\"\" \"p\\\\w d\"");
    m_peer.Send(tag + " OK Logged in\r\n");
    EXPECT_TRUE(loggedIn.get());
}

TEST_F(SessionTest, LoginResultComesFromTheTaggedLine)
{
    ConnectAndGreet();
    auto loggedIn = std::async(std::launch::async, [&] { return m_session->LogIn("u", "bad"); });
    std::string tag = Expect("login \"u\" \"bad\"");
    m_peer.Send("* OK [ALERT] NO worries, all OK\r\n" + tag + " NO [AUTHENTICATIONFAILED] LOGIN completed: not OK\r\n");
    EXPECT_FALSE(loggedIn.get());
    EXPECT_EQ(m_session->State(), CONNECTED_STATE);

    // A mailbox called "OK" in an untagged line does not complete anything either.
    loggedIn = std::async(std::launch::async, [&] { return m_session->LogIn("u", "p"); });
    tag = Expect("login \"u\" \"p\"");
    m_peer.Send("* LIST () \"/\" \"OK\"\r\n* LIST () \"/\" \"" + tag + " OK\"\r\n");
    m_peer.Send(tag + " OK Logged in\r\n");
    EXPECT_TRUE(loggedIn.get());
}

TEST_F(SessionTest, NewUnseenMailIsFetchedAndNotified)
{
    LoginAndSelect(5, 120, "2 4 5");
    auto counts = m_notices.Counts();
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(NoticeField(counts[0], "num"), "3");
    EXPECT_EQ(m_notices.CountLengths()[0], static_cast<int>(std::strlen(counts[0].c_str())));

    Poll("* 7 EXISTS\r\n* 1 RECENT\r\n");
    std::string uidTag = Expect("fetch 1:7 uid");
    std::string searchTag = Expect("search unseen");
    std::string uids;
    const uint32_t uidOf[] = {0, 116, 117, 118, 119, 120, 121, 122};
    for (int seq = 1; seq <= 7; ++seq)
        uids += "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uidOf[seq]) + ")\r\n";
    // The reply arrives in two reads that cut a line in half.
    std::string reply = uids + uidTag + " OK Fetch completed.\r\n* SEARCH 2 4 5 6 7\r\n" + searchTag + " OK done\r\n";
    size_t cut = reply.find("(UID 121") + 4;
    m_peer.Send(reply.substr(0, cut));
    m_peer.Send(reply.substr(cut));

    std::string flagsTag = Expect("fetch 6,7 (flags uid)");
    m_peer.Send("* 6 FETCH (FLAGS (\\Seen) UID 121)\r\n* 3 FETCH (FLAGS (\\Answered))\r\n"
                "* 7 FETCH (FLAGS (\\Recent) UID 122)\r\n" + flagsTag + " OK Fetch completed.\r\n");

    std::string envTag = Expect("fetch 7 (uid envelope)");
    const std::string subject = "Plan (v2) =?gbk?B?xOO6ww==?=";
    m_peer.Send("* 7 FETCH (UID 122 ENVELOPE (\"Fri, 5 Dec 2008 16:20:01 +0800\" {" + std::to_string(subject.size()) +
                "}\r\n" + subject + " ((\"Ann\" NIL \"ann\" \"example.com\")) NIL NIL NIL NIL NIL NIL NIL))\r\n" + envTag +
                " OK Fetch completed.\r\n");
    ASSERT_TRUE(m_notices.WaitMails(1));
    const std::string mail = m_notices.Mails()[0];
    EXPECT_EQ(NoticeField(mail, "subject"), "Plan (v2) \xE4\xBD\xA0\xE5\xA5\xBD");
    EXPECT_EQ(NoticeField(mail, "name"), "Ann");
    EXPECT_EQ(NoticeField(mail, "time"), "Fri, 5 Dec 2008 16:20:01");
    EXPECT_EQ(NoticeField(mail, "num"), "5");

    // The unread number rose from 3 to 5: the host is told.
    const auto after = m_notices.Counts();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(NoticeField(after[1], "num"), "5");

    // The seen message got no envelope fetch: the next thing sent is the next poll.
    Poll("");
    EXPECT_EQ(m_notices.Mails().size(), 1u);
}

TEST_F(SessionTest, UidJumpTakesTheBaselineAgain)
{
    LoginAndSelect(1, 120, "");
    Poll("* 2 EXISTS\r\n");
    std::string uidTag = Expect("fetch 1:2 uid");
    std::string searchTag = Expect("search unseen");
    m_peer.Send("* 1 FETCH (UID 120)\r\n* 2 FETCH (UID 2000)\r\n" + uidTag + " OK done\r\n* SEARCH 2\r\n" + searchTag +
                " OK done\r\n");
    // No flags fetch for the jump; the next poll finds UID 2001 above the new baseline.
    Poll("* 3 EXISTS\r\n");
    uidTag = Expect("fetch 1:3 uid");
    searchTag = Expect("search unseen");
    m_peer.Send("* 1 FETCH (UID 120)\r\n* 2 FETCH (UID 2000)\r\n* 3 FETCH (UID 2001)\r\n" + uidTag +
                " OK done\r\n* SEARCH 2 3\r\n" + searchTag + " OK done\r\n");
    std::string flagsTag = Expect("fetch 3 (flags uid)");
    m_peer.Send("* 3 FETCH (FLAGS () UID 2001)\r\n" + flagsTag + " OK done\r\n");
    std::string envTag = Expect("fetch 3 (uid envelope)");
    m_peer.Send("* 3 FETCH (UID 2001 ENVELOPE (NIL \"after the jump\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n" + envTag +
                " OK done\r\n");
    ASSERT_TRUE(m_notices.WaitMails(1));
    EXPECT_EQ(NoticeField(m_notices.Mails()[0], "subject"), "after the jump");
}

TEST_F(SessionTest, FullCheckOnEveryNthPollAndCountNoticeWhenUnreadFalls)
{
    m_session->SetPollsPerFullCheck(2);
    LoginAndSelect(3, 30, "1 2 3");
    auto fullCheck = [&](const std::string& unseen) {
        std::string uidTag = Expect("fetch 1:3 uid");
        std::string searchTag = Expect("search unseen");
        m_peer.Send("* 1 FETCH (UID 28)\r\n* 2 FETCH (UID 29)\r\n* 3 FETCH (UID 30)\r\n" + uidTag + " OK done\r\n* SEARCH " +
                    unseen + "\r\n" + searchTag + " OK done\r\n");
    };
    Poll("");       // first poll: no full check, the next line is the next NOOP
    Poll("");       // second: full check
    fullCheck("1"); // unread fell from 3 to 1: notice
    ASSERT_TRUE(m_notices.WaitCounts(2));
    Poll("");
    Poll("");
    fullCheck("1"); // unchanged: no notice
    Poll("");
    Poll("");
    fullCheck("");  // fell to 0: notice
    ASSERT_TRUE(m_notices.WaitCounts(3));
    auto counts = m_notices.Counts();
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(NoticeField(counts[0], "num"), "3");
    EXPECT_EQ(NoticeField(counts[1], "num"), "1");
    EXPECT_EQ(NoticeField(counts[2], "num"), "0");
}

// A poll's NOOP reply may be read only after the next poll has counted: the
// full check belongs to the NOOP it was decided for, not to the count at the
// time its reply comes, so it goes out once.
TEST_F(SessionTest, ALateNoopReplyRunsOnlyTheFullCheckItsPollWasFor)
{
    m_session->SetPollsPerFullCheck(2);
    LoginAndSelect(3, 30, "1 2 3");
    m_clock.advance(30100);
    const std::string first = Expect("noop");
    m_clock.advance(30100);
    const std::string second = Expect("noop"); // the second poll: a full check
    m_peer.Send(first + " OK NOOP completed.\r\n" + second + " OK NOOP completed.\r\n");
    const std::string uidTag = Expect("fetch 1:3 uid");
    const std::string searchTag = Expect("search unseen");
    m_peer.Send("* 1 FETCH (UID 28)\r\n* 2 FETCH (UID 29)\r\n* 3 FETCH (UID 30)\r\n" + uidTag + " OK done\r\n* SEARCH 1\r\n" +
                searchTag + " OK done\r\n");
    ASSERT_TRUE(m_notices.WaitCounts(2));
    EXPECT_TRUE(m_peer.Quiet(300ms)) << "one full check for the two replies";
}

TEST_F(SessionTest, FirstMailIntoAnEmptyInboxIsNotified)
{
    LoginAndSelect(0, 41, "");
    Poll("* 1 EXISTS\r\n");
    std::string uidTag = Expect("fetch 1:1 uid");
    std::string searchTag = Expect("search unseen");
    m_peer.Send("* 1 FETCH (UID 42)\r\n" + uidTag + " OK done\r\n* SEARCH 1\r\n" + searchTag + " OK done\r\n");
    std::string flagsTag = Expect("fetch 1 (flags uid)");
    m_peer.Send("* 1 FETCH (FLAGS (\\Recent) UID 42)\r\n" + flagsTag + " OK done\r\n");
    std::string envTag = Expect("fetch 1 (uid envelope)");
    m_peer.Send("* 1 FETCH (UID 42 ENVELOPE (NIL \"first\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n" + envTag + " OK done\r\n");
    ASSERT_TRUE(m_notices.WaitMails(1));
}

TEST_F(SessionTest, LogoutReplyEndsPolling)
{
    LoginAndSelect(1, 5, "");
    EXPECT_TRUE(m_session->LogOut());
    std::string tag = Expect("logout");
    m_peer.Send("* BYE Logging out\r\n" + tag + " OK Logout completed.\r\n");
    ASSERT_TRUE(m_session->WaitForState(CONNECTED_STATE, testsupport::kSafetyWait));
    EXPECT_FALSE(m_session->LogOut()) << "not logged in any more";
    m_clock.advance(30100);
    EXPECT_TRUE(m_peer.Quiet(300ms)) << "no NOOP after the logout reply";
    m_peer.Close(); // the server hangs up after BYE
    EXPECT_TRUE(m_session->WaitForState(NON_STATE, testsupport::kSafetyWait));
    EXPECT_EQ(m_notices.Counts().size(), 1u) << "the end after a LOGOUT is no lost connection";
    EXPECT_FALSE(m_session->LogIn("u", "p", 100ms)) << "nothing to log in on";
}

TEST_F(SessionTest, DisconnectClosesTheConnectionAndStopsPolling)
{
    LoginAndSelect(1, 5, "1");
    EXPECT_TRUE(m_session->Disconnect());
    EXPECT_TRUE(m_peer.WaitClosed());
    EXPECT_EQ(m_session->State(), NON_STATE);
    EXPECT_FALSE(m_session->Disconnect()) << "nothing left to disconnect";
    EXPECT_FALSE(m_session->LogIn("u", "p", 100ms));
}

TEST_F(SessionTest, ServerHangingUpEndsTheSessionAndTellsTheHost)
{
    LoginAndSelect(1, 5, "1");
    m_peer.Close();
    EXPECT_TRUE(m_session->WaitForState(NON_STATE, testsupport::kSafetyWait));
    EXPECT_FALSE(m_session->LogOut());
    ASSERT_TRUE(m_notices.WaitCounts(2));
    EXPECT_EQ(m_notices.Counts()[1], BuildLostNotice());
    EXPECT_NE(BuildLostNotice().find("<message type=\"mail_lost\""), std::string::npos);
}

// A server that stops answering is cut off once a command has waited the
// time-out, and the host hears it exactly as a server that hung up.
TEST_F(SessionTest, ServerSilentAfterLoginIsCutOffAndReported)
{
    ConnectAndGreet();
    auto loggedIn = std::async(std::launch::async, [&] { return m_session->LogIn("u", "p"); });
    std::string tag = Expect("login \"u\" \"p\"");
    m_peer.Send(tag + " OK Logged in\r\n");
    ASSERT_TRUE(loggedIn.get());
    Expect("select inbox"); // never answered
    m_clock.advance(ImapTiming{}.commandTimeout.count() - 1);
    EXPECT_TRUE(m_peer.Quiet(300ms)) << "not cut off before the time-out";
    EXPECT_EQ(m_session->State(), LOGIN_STATE);
    m_clock.advance(1);
    EXPECT_TRUE(m_peer.WaitClosed());
    EXPECT_TRUE(m_session->WaitForState(NON_STATE, testsupport::kSafetyWait));
    ASSERT_TRUE(m_notices.WaitCounts(1));
    EXPECT_EQ(m_notices.Counts(), std::vector<std::string>{BuildLostNotice()});
    EXPECT_FALSE(m_session->LogIn("u", "p", 100ms)) << "nothing to log in on";
}

TEST_F(SessionTest, ServerSilentOnAPollIsCutOffAndReported)
{
    m_session->SetPollsPerFullCheck(100); // plain NOOPs only
    LoginAndSelect(1, 5, "1");
    Poll(""); // answered polls keep the session going
    m_clock.advance(30100);
    Expect("noop"); // never answered
    m_clock.advance(ImapTiming{}.commandTimeout.count());
    EXPECT_TRUE(m_peer.WaitClosed());
    EXPECT_TRUE(m_session->WaitForState(NON_STATE, testsupport::kSafetyWait));
    ASSERT_TRUE(m_notices.WaitCounts(2));
    EXPECT_EQ(m_notices.Counts()[1], BuildLostNotice());
}

TEST_F(SessionTest, ASilentGreetingEndsTheConnectionQuietly)
{
    auto connected =
        std::async(std::launch::async, [&] { return m_session->Connect("127.0.0.1", m_peer.Port(), 300ms); });
    ASSERT_TRUE(m_peer.Accept());
    EXPECT_FALSE(connected.get());
    m_clock.advance(ImapTiming{}.commandTimeout.count());
    EXPECT_TRUE(m_peer.WaitClosed());
    EXPECT_TRUE(m_notices.Counts().empty()) << "the host was never logged in";
}

TEST_F(SessionTest, ConnectNeedsAnOkGreetingAndADottedAddress)
{
    auto connected =
        std::async(std::launch::async, [&] { return m_session->Connect("127.0.0.1", m_peer.Port(), 300ms); });
    ASSERT_TRUE(m_peer.Accept());
    m_peer.Send("* BYE Too many connections, ready later\r\n");
    EXPECT_FALSE(connected.get());
    EXPECT_EQ(m_session->State(), NON_STATE);
    EXPECT_FALSE(m_session->Connect("localhost", m_peer.Port(), 300ms)) << "no name lookup";
}

// The greeting's status decides, not its wording: servers word it as they
// like (and let their administrators change it).
TEST_F(SessionTest, AnOkGreetingWithoutTheWordReadyIsAWelcome)
{
    auto connected = std::async(std::launch::async, [&] { return m_session->Connect("127.0.0.1", m_peer.Port()); });
    ASSERT_TRUE(m_peer.Accept());
    m_peer.Send("* OK [CAPABILITY IMAP4rev1] mail.example.org IMAP4rev1 2007f.404 at Tue, 15 Dec 2026 22:00:00\r\n");
    EXPECT_TRUE(connected.get());
    EXPECT_EQ(m_session->State(), CONNECTED_STATE);
}

TEST_F(SessionTest, ResponsePastTheSizeCapDropsTheConnection)
{
    ImapTiming small;
    small.maxResponse = 1024;
    m_session = std::make_unique<CImapSession>(m_clock, small);
    ConnectAndGreet();
    m_peer.Send("* OK " + std::string(2000, 'x'));
    EXPECT_TRUE(m_peer.WaitClosed());
    EXPECT_TRUE(m_session->WaitForState(NON_STATE, testsupport::kSafetyWait));
}

TEST(SessionDecisions, DetectNewMail)
{
    struct Row {
        const char* what;
        std::vector<UidEntry> list;
        uint32_t baseline;
        bool expected;
        std::vector<UidEntry> keptList;
        uint32_t newBaseline;
    } rows[] = {
        {"two new messages", {{1, 118}, {2, 119}, {3, 120}, {4, 121}, {5, 122}}, 120, true, {{4, 121}, {5, 122}}, 122},
        {"nothing above the baseline", {{1, 118}, {2, 120}}, 120, false, {}, 120},
        {"nothing at or above the baseline", {{1, 10}}, 120, false, {{1, 10}}, 120},
        {"a jump of exactly 1000 is new mail", {{1, 120}, {2, 1120}}, 120, true, {{2, 1120}}, 1120},
        {"a jump of more than 1000 takes the baseline again", {{1, 120}, {2, 1200}}, 120, false, {}, 1200},
        {"empty list", {}, 7, false, {}, 7},
    };
    for (auto& row : rows) {
        uint32_t baseline = row.baseline;
        EXPECT_EQ(CImapSession::DetectNewMail(row.list, baseline), row.expected) << row.what;
        EXPECT_EQ(row.list, row.keptList) << row.what;
        EXPECT_EQ(baseline, row.newBaseline) << row.what;
    }
    EXPECT_EQ(CImapSession::SequenceSet({{3, 1}, {4, 2}, {5, 3}}), "3,4,5");
}
