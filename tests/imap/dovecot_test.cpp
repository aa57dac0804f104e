// The exported functions and the session against a real Dovecot on
// loopback. Dovecot must be installed (CI installs dovecot-imapd): without it
// these tests fail with the reason.
#include "vortel/vortel.h"

#include "imapFile/CImapSession.h"

#include "platform/sync.h"

#include "imap_support.h"
#include "testsupport/waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace imaptest;

namespace {

// Builds a complete message with CRLF line ends. The subject goes in unchanged, so a test can pass
// encoded words or raw GBK bytes. The Date is fixed, which lets tests compare the time of a notice
// with a constant.
std::string Mail(const std::string& subjectHeader, const std::string& from = "Ann <ann@example.com>")
{
    return "From: " + from + "\r\nTo: u@example.com\r\nSubject: " + subjectHeader +
           "\r\nDate: Fri, 5 Dec 2008 16:20:01 +0800\r\nMessage-ID: <" + std::to_string(std::rand()) +
           "@example.com>\r\n\r\nbody\r\n";
}

// Reads the log afresh on each call, so two calls show what was written between them. A log that
// does not exist yet gives an empty string, which counts as no occurrences.
std::string LogText()
{
    const char* home = std::getenv("OVIK_HOME");
    std::ifstream in(std::string(home ? home : "") + "/cache/log/IMap.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search moves on by one character after each hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A session of the library that is released when the test ends, also when
// an assertion ends it early.
struct Session {
    void* handle = IMAP_C_Ini();
    ~Session()
    {
        // A test that releases the session itself must set handle to null afterwards, or it would
        // be released a second time here.
        if (handle)
            IMAP_C_Release(handle);
    }
    // Lets a Session be passed straight to the exports, which take the session as void*.
    operator void*() const { return handle; }
};

class DovecotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        m_dovecot = Dovecot::Get(error);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // m_dovecot without checking it.
        ASSERT_NE(m_dovecot, nullptr) << error;
        // Before the library reads its settings for the first time.
        PointLibraryAtPort(m_dovecot->Port());
    }

    // Shared by the whole test program and not owned here. Mail therefore stays from one test to
    // the next, and tests that count mails call Empty() first.
    Dovecot* m_dovecot = nullptr;
};

// Callback target that tries to release the session from within its own notification and records
// the answer.
struct ReleaseFromCallback {
    void* session = nullptr;
    std::atomic<int> calls{0};
    // Starts as true, the opposite of what the test expects, so the check can pass only if the
    // callback ran and the release was refused.
    std::atomic<bool> released{true};
    platform::Event called{true};
    static void OnCount(void* self, const char*, int)
    {
        auto* me = static_cast<ReleaseFromCallback*>(self);
        me->released = IMAP_C_Release(me->session);
        ++me->calls;
        // Set last, so that whoever waits on the event finds released and calls already written.
        me->called.set();
    }
};

} // namespace

TEST(VortelExports, NullSessionDoesNothing)
{
    int user = 0;
    EXPECT_FALSE(IMAP_C_Connect(nullptr, "127.0.0.1"));
    EXPECT_FALSE(IMAP_C_DisConnect(nullptr));
    EXPECT_FALSE(IMAP_C_LogIn(nullptr, "u", "p"));
    EXPECT_FALSE(IMAP_C_LogOut(nullptr));
    EXPECT_FALSE(IMAP_C_SetMailCallBack(nullptr, &user, reinterpret_cast<void*>(&Notices::OnMail)));
    EXPECT_FALSE(IMAP_C_SetRevCallBack(nullptr, &user, reinterpret_cast<void*>(&Notices::OnCount)));
    EXPECT_FALSE(IMAP_C_SetGetMailTime(nullptr, 45));
    EXPECT_FALSE(IMAP_C_Release(nullptr));
}

// The seconds between full checks become whole polls of 30 s, cut toward
// zero; 0 or less makes every poll a full check.
TEST(VortelExports, MailTimeSetsThePollsPerFullCheck)
{
    void* handle = IMAP_C_Ini();
    ASSERT_NE(handle, nullptr);
    // The opaque handle is the CImapSession itself, which lets the test read a value that the
    // exports do not return.
    auto* session = static_cast<vortel::CImapSession*>(handle);
    EXPECT_EQ(session->PollsPerFullCheck(), 1) << "before any call";
    const struct {
        int seconds;
        // With 30 s a poll, 89 s is 2 whole polls and 20 s is none. -45 s gives -1, where rounding
        // down would give -2.
        int polls;
    } cases[] = {{45, 1}, {20, 0}, {60, 2}, {89, 2}, {0, 0}, {-45, -1}};
    for (const auto& c : cases) {
        EXPECT_TRUE(IMAP_C_SetGetMailTime(handle, c.seconds));
        EXPECT_EQ(session->PollsPerFullCheck(), c.polls) << c.seconds << " s";
    }
    EXPECT_TRUE(IMAP_C_Release(handle));
}

// A refused login on an unconnected session writes one known line, which serves as a probe for
// whether the log is open.
TEST(VortelExports, LogIsSharedUntilTheLastSessionIsReleased)
{
    void* a = IMAP_C_Ini();
    void* b = IMAP_C_Ini();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::string line = "SessionState is NON_STATE";
    // Counted relative to this start value, because earlier sessions may have left the same line
    // in the log.
    const size_t before = Occurrences(LogText(), line);
    EXPECT_FALSE(IMAP_C_LogIn(a, "u", "p")) << "not connected";
    EXPECT_EQ(Occurrences(LogText(), line), before + 1);
    EXPECT_TRUE(IMAP_C_Release(a));
    EXPECT_FALSE(IMAP_C_LogIn(b, "u", "p"));
    EXPECT_EQ(Occurrences(LogText(), line), before + 2) << "the other session still logs";
    EXPECT_TRUE(IMAP_C_Release(b));
    void* c = IMAP_C_Ini();
    EXPECT_FALSE(IMAP_C_LogIn(c, "u", "p"));
    EXPECT_EQ(Occurrences(LogText(), line), before + 3) << "opened again by the next session";
    EXPECT_TRUE(IMAP_C_Release(c));
}

// Walks through the exports in the order a client uses them, with calls that come too early or
// carry bad input in between. Those must fail without spoiling the session for the next step.
TEST_F(DovecotTest, ExportsLogInReportTheUnreadCountAndLogOut)
{
    m_dovecot->Empty("u1");
    m_dovecot->Deliver("u1", Mail("one"));
    m_dovecot->Deliver("u1", Mail("two"));
    // Delivered as seen, so the count expected below is 2 although the inbox holds three mails.
    m_dovecot->Deliver("u1", Mail("read already"), true);

    Notices notices;
    Session session;
    ASSERT_NE(session.handle, nullptr);
    EXPECT_FALSE(IMAP_C_Connect(session, "localhost")) << "dotted addresses only";
    ASSERT_TRUE(IMAP_C_Connect(session, "127.0.0.1"));
    EXPECT_FALSE(IMAP_C_LogOut(session)) << "not logged in yet";
    // Both callbacks are registered before the login, since the login is what leads to the first
    // count.
    EXPECT_TRUE(IMAP_C_SetMailCallBack(session, &notices, reinterpret_cast<void*>(&Notices::OnMail)));
    EXPECT_TRUE(IMAP_C_SetRevCallBack(session, &notices, reinterpret_cast<void*>(&Notices::OnCount)));
    EXPECT_TRUE(IMAP_C_SetGetMailTime(session, 45));
    // The line break in the user name would put a second command, "X LOGOUT", on the wire. The
    // login must be refused, and the next one succeeds on the same connection.
    EXPECT_FALSE(IMAP_C_LogIn(session, "u1\r\nX LOGOUT", "secret"));
    ASSERT_TRUE(IMAP_C_LogIn(session, "u1", "secret"));
    ASSERT_TRUE(notices.WaitCounts(1));
    const std::string count = notices.Counts()[0];
    EXPECT_EQ(NoticeField(count, "num"), "2");
    // The length passed with a notice is its size in bytes without the terminating zero.
    EXPECT_EQ(notices.CountLengths()[0], static_cast<int>(count.size()));
    EXPECT_TRUE(IMAP_C_LogOut(session));
    EXPECT_TRUE(IMAP_C_Release(session));
    session.handle = nullptr;
}

TEST_F(DovecotTest, WrongPasswordAndDisconnect)
{
    Session session;
    ASSERT_TRUE(IMAP_C_Connect(session, "127.0.0.1"));
    EXPECT_FALSE(IMAP_C_LogIn(session, "u2", "wrong"));
    // The refused login leaves the connection open, so there is still something to disconnect.
    EXPECT_TRUE(IMAP_C_DisConnect(session));
    EXPECT_FALSE(IMAP_C_DisConnect(session)) << "already disconnected";
    EXPECT_FALSE(IMAP_C_LogIn(session, "u2", "secret")) << "no connection left";
}

TEST_F(DovecotTest, ReleaseInsideACallbackIsRefused)
{
    // Declared before the session and so destroyed after it: the session holds a pointer to host
    // for its callback.
    ReleaseFromCallback host;
    Session session;
    host.session = session;
    ASSERT_TRUE(IMAP_C_Connect(host.session, "127.0.0.1"));
    IMAP_C_SetRevCallBack(host.session, &host, reinterpret_cast<void*>(&ReleaseFromCallback::OnCount));
    ASSERT_TRUE(IMAP_C_LogIn(host.session, "u5", "secret"));
    // Without this wait the disconnect could come before the first count, and the callback would
    // never have run.
    ASSERT_TRUE(host.called.wait(testsupport::kSafetyWait));
    EXPECT_TRUE(IMAP_C_DisConnect(host.session)); // waits for the callback to return
    EXPECT_EQ(host.calls, 1);
    EXPECT_FALSE(host.released);
}

// The session with its clock in the test's hand, so that polls come at once.
class DovecotSessionTest : public DovecotTest {
protected:
    // Logs in and returns once the first count is in. Mail delivered before this call belongs to
    // the baseline and is not notified; mail delivered after it is new.
    void LogIn(const std::string& user)
    {
        m_session = std::make_unique<vortel::CImapSession>(m_clock, vortel::ImapTiming{});
        m_session->SetMailCallBack(&m_notices, reinterpret_cast<void*>(&Notices::OnMail));
        m_session->SetRevCallBack(&m_notices, reinterpret_cast<void*>(&Notices::OnCount));
        ASSERT_TRUE(m_session->Connect("127.0.0.1", m_dovecot->Port()));
        ASSERT_TRUE(m_session->LogIn(user, "secret"));
        ASSERT_TRUE(m_notices.WaitCounts(1)); // selected, baseline fetched, unread counted
    }

    // Moves the clock just past the 30 s poll interval, so that a poll is due without real
    // waiting.
    void Poll() { m_clock.advance(30100); }

    // A multiset leaves the order of the notices open but still shows a mail that was notified
    // twice.
    std::multiset<std::string> MailSubjects()
    {
        std::multiset<std::string> subjects;
        for (const auto& mail : m_notices.Mails())
            subjects.insert(NoticeField(mail, "subject"));
        return subjects;
    }

    // The clock and the notices come before m_session, so the session that uses them is destroyed
    // first.
    platform::ManualClock m_clock;
    Notices m_notices;
    std::unique_ptr<vortel::CImapSession> m_session;
};

TEST_F(DovecotSessionTest, NewMailsAreNotifiedWithDecodedSubjects)
{
    m_dovecot->Empty("u3");
    m_dovecot->Deliver("u3", Mail("old mail"));
    LogIn("u3");
    m_dovecot->Deliver("u3", Mail("=?gb2312?B?08q8/rLiytQ=?="));                       // 邮件测试
    m_dovecot->Deliver("u3", Mail("\xC4\xE3\xBA\xC3 raw GBK"));                         // 你好 as raw bytes
    m_dovecot->Deliver("u3", Mail("=?utf-8?Q?=E4=BD=A0=E5=A5=BD?= and (parentheses)"), false);
    m_dovecot->Deliver("u3", Mail("Meeting (Friday)", "\"Li (Sales)\" <li@example.com>"));
    // Already seen when the poll finds it, so it must not appear among the expected subjects.
    m_dovecot->Deliver("u3", Mail("seen elsewhere"), true);
    Poll();
    ASSERT_TRUE(m_notices.WaitMails(4)) << "notices so far: " << m_notices.Mails().size();
    // Whatever the encoding in the header, the notices carry the subjects in UTF-8.
    const std::multiset<std::string> expected = {
        "\xE9\x82\xAE\xE4\xBB\xB6\xE6\xB5\x8B\xE8\xAF\x95",
        "\xE4\xBD\xA0\xE5\xA5\xBD raw GBK",
        "\xE4\xBD\xA0\xE5\xA5\xBD and (parentheses)",
        "Meeting (Friday)",
    };
    EXPECT_EQ(MailSubjects(), expected);
    for (const auto& mail : m_notices.Mails()) {
        // The notice drops the zone: "+0800" from the Date header is missing here.
        EXPECT_EQ(NoticeField(mail, "time"), "Fri, 5 Dec 2008 16:20:01") << mail;
        const std::string name = NoticeField(mail, "name");
        EXPECT_TRUE(name == "Ann" || name == "Li (Sales)") << mail;
    }
}

// The count follows the inbox after every poll, up as mail arrives as well
// as down; each mail notice carries the number of unseen mails with it.
TEST_F(DovecotSessionTest, TheUnreadCountFollowsTheInboxBothWays)
{
    m_dovecot->Empty("u7");
    m_dovecot->Deliver("u7", Mail("read"), true);
    m_dovecot->Deliver("u7", Mail("first"));
    m_dovecot->Deliver("u7", Mail("second"));
    LogIn("u7");
    EXPECT_EQ(NoticeField(m_notices.Counts()[0], "num"), "2");
    m_dovecot->Deliver("u7", Mail("third"));
    Poll();
    ASSERT_TRUE(m_notices.WaitCounts(2));
    EXPECT_EQ(NoticeField(m_notices.Counts()[1], "num"), "3");
    ASSERT_TRUE(m_notices.WaitMails(1));
    EXPECT_EQ(NoticeField(m_notices.Mails()[0], "num"), "3");
}

// An empty inbox is reported too, as 0, so the count after the poll is the second one.
TEST_F(DovecotSessionTest, TheFirstMailIntoAnEmptyInboxCountsOne)
{
    m_dovecot->Empty("u8");
    LogIn("u8");
    EXPECT_EQ(NoticeField(m_notices.Counts()[0], "num"), "0");
    m_dovecot->Deliver("u8", Mail("only"));
    Poll();
    ASSERT_TRUE(m_notices.WaitCounts(2));
    EXPECT_EQ(NoticeField(m_notices.Counts()[1], "num"), "1");
}

TEST_F(DovecotSessionTest, AfterAUidJumpLaterMailIsStillReported)
{
    m_dovecot->Empty("u4");
    m_dovecot->Deliver("u4", Mail("old mail"));
    LogIn("u4");
    // Works only after the login: Empty() removed the UID list, and Dovecot writes it again when
    // the inbox is opened.
    ASSERT_TRUE(m_dovecot->BumpNextUid("u4", 5000));
    m_dovecot->Deliver("u4", Mail("after the jump"));
    Poll();
    // The jump becomes the new baseline; nothing to wait on but the baseline itself.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
    // The mail at the jump brings no notice, so the baseline is watched instead. Delivering
    // "later" before it has moved could make that mail part of the jump.
    while (m_session->Baseline() < 5000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(m_session->Baseline(), 5000u) << "Dovecot did not take the raised UID";
    m_dovecot->Deliver("u4", Mail("later"));
    Poll();
    ASSERT_TRUE(m_notices.WaitMails(1));
    // Only "later" is notified; the mail that carried the UID past 5000 just set the baseline.
    EXPECT_EQ(MailSubjects(), (std::multiset<std::string>{"later"}));
}
