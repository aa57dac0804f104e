// The sign-in's requests on the wire, through the program's own assembly,
// against a strict peer: a server that answers each sign-in request once, in
// the order auth, configuration, roster, own card, presence (then the
// organisation), and counts anything else as a fault. Also the attempt whose
// step never gets its reply: it ends as a lost connection instead of waiting
// for ever, and the next attempt signs in. And the announcements, asked for
// only once a sign-in has finished, never in the middle of one.
#include "signed_in_fixture.h"

#include "mainwnd/main_login.h"
#include "mainwnd/main_session.h"
#include "mainwnd/main_signin.h"
#include "mainwnd/main_timers.h"
#include "mainwnd/main_wiring.h"
#include "mainwnd/ovikim_dlg.h"
#include "controls/picture_controls.h"
#include "proclaim/proclaim_dialogs.h"

#include "app/login.h"
#include "module/state_manager.h"
#include "platform/folders.h"

#include <QMessageBox>

#include <algorithm>
#include <memory>
#include <mutex>

using namespace mwtest;
using imtest::Expect;
using imtest::ScriptedServer;
using imtest::Stanza;

namespace {

// Answers the sign-in of one client as the sample organisation would, each
// request once and in order; a sign-in request out of order, twice, or
// naming another user is a fault (not answered). What the windows ask
// meanwhile on their own (a friend group, the announcements) is no sign-in
// request: it is kept apart and left unanswered, as are keep-alives.
// Connections after the first start the sign-in again.
class StrictSignInPeer {
public:
    // The server's rule shares the peer, so it lives as long as the server
    // may still answer with it.
    static std::shared_ptr<StrictSignInPeer> Install(ScriptedServer& server, const imtest::SampleOrganisation& org,
                                                     std::string uid)
    {
        auto peer = std::shared_ptr<StrictSignInPeer>(new StrictSignInPeer(org, std::move(uid)));
        server.on(Expect::Any(), [peer](ScriptedServer& s, const Stanza& stanza) { peer->Answer(s, stanza); });
        return peer;
    }

    // Requests that are not the sign-in's, as received.
    std::vector<std::string> others() const
    {
        std::lock_guard lock(m_mutex);
        return m_others;
    }
    // The sign-in requests of each connection, by step name, in arrival order.
    std::vector<std::vector<std::string>> steps() const
    {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }
    // Everything each connection carried (keep-alives aside), in arrival
    // order: a sign-in step by its name, anything else as "root method type".
    std::vector<std::vector<std::string>> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::vector<std::string> faults() const
    {
        std::lock_guard lock(m_mutex);
        return m_faults;
    }
    // Connection `n` (counted from 0) gets no answer from `step` on.
    void StopAnsweringAt(int connection, std::string step)
    {
        std::lock_guard lock(m_mutex);
        m_silentConnection = connection;
        m_silentStep = std::move(step);
    }

private:
    StrictSignInPeer(const imtest::SampleOrganisation& org, std::string uid) : m_org(org), m_uid(std::move(uid)) {}

    // The step a stanza is, or empty when it is none of the sign-in's.
    std::string StepOf(const Stanza& s) const
    {
        const std::string method = s.attr("method");
        if (s.root == "presence") // "unavailable" is a sign-in given up, not one made
            return s.text("status") == "unavailable" ? std::string() : "presence";
        if (s.root != "iq")
            return {};
        if (method == "vcard" && s.attr("to") != m_uid && s.attr("to") != "alice")
            return {}; // another user's card
        if (method == "auth" || method == "imset" || method == "roster" || method == "vcard" || method == "avatar" ||
            method == "structure")
            return method;
        return {};
    }

    void Answer(ScriptedServer& server, const Stanza& s)
    {
        if (s.root == "iq" && s.attr("method") == "keepalive")
            return;
        std::string reply;
        {
            std::lock_guard lock(m_mutex);
            if (s.connection != m_connection) {
                m_connection = s.connection;
                m_steps.emplace_back();
                m_seen.emplace_back();
                m_next = 0;
                m_done = false;
            }
            const int connectionIndex = static_cast<int>(m_steps.size()) - 1;
            const std::string step = StepOf(s);
            m_seen.back().push_back(step.empty() ? s.root + " " + s.attr("method") + " " + s.attr("type") : step);
            if (m_done)
                return; // signed in: what the windows ask later is not the sign-in's
            if (step.empty()) {
                m_others.push_back(s.xml);
                return;
            }
            // Signed in once the card came: only the organisation request is
            // still the sign-in's; what the windows ask meanwhile is theirs.
            if (m_next == 5 && !(step == "structure" && s.id() == "3"))
                return;
            m_steps.back().push_back(step);
            // The order and shape each step must have.
            static const char* const kOrder[] = {"auth", "imset", "roster", "vcard", "presence", "structure"};
            const bool avatarAllowed = step == "avatar" && m_next == 4; // between the card and the presence
            if (!avatarAllowed && (m_next >= 6 || step != kOrder[m_next])) {
                m_faults.push_back("connection " + std::to_string(connectionIndex) + ": unexpected " + s.xml);
                return;
            }
            std::string fault;
            if (step == "imset" && s.attr("type") != "get")
                fault = "configuration request without type get";
            else if (step == "roster" && (s.attr("type") != "get" || s.id() != "2"))
                fault = "roster request not get with id 2";
            else if (step == "vcard" && (s.attr("type") != "get" || s.attr("to") != m_uid))
                fault = "card request for " + s.attr("to") + " instead of " + m_uid;
            else if (step == "presence" && s.text("status").empty())
                fault = "presence without status";
            else if (step == "structure" && s.id() != "3")
                fault = "structure request without id 3";
            if (!fault.empty()) {
                m_faults.push_back("connection " + std::to_string(connectionIndex) + ": " + fault);
                return;
            }
            if (!avatarAllowed)
                ++m_next;
            if (connectionIndex == m_silentConnection && !m_silentStep.empty() &&
                (step == m_silentStep || m_silent)) {
                m_silent = true;
                return;
            }
            if (step == "auth")
                reply = "<iq method=\"auth\" type=\"ok\" id=\"" + s.id() + "\" from=\"\"></iq>";
            else if (step == "imset")
                reply = m_org.ConfigReply(s.id());
            else if (step == "roster")
                reply = m_org.RosterReply(m_uid);
            else if (step == "vcard")
                reply = m_org.VCardReply(s.id(), m_uid);
            else if (step == "avatar")
                reply = "<iq method=\"avatar\" type=\"error\" id=\"" + s.id() + "\"><error>404</error></iq>";
            else if (step == "presence")
                reply = "<presence type=\"ok\" id=\"" + s.id() + "\"/>";
            else if (step == "structure") {
                reply = m_org.StructureReply("3");
                m_done = true;
            }
        }
        server.send(reply, s.connection);
    }

    const imtest::SampleOrganisation& m_org;
    const std::string m_uid;
    mutable std::mutex m_mutex;
    int m_connection = -1;
    int m_next = 0;
    bool m_done = false;
    int m_silentConnection = -1;
    std::string m_silentStep;
    bool m_silent = false;
    std::vector<std::vector<std::string>> m_steps;
    std::vector<std::vector<std::string>> m_seen;
    std::vector<std::string> m_faults;
    std::vector<std::string> m_others;
};

class SignInWireTest : public SignedInTest {
protected:
    void SetUp() override
    {
        SignedInTest::SetUp();
        if (HasFatalFailure())
            return;
        std::string error;
        ASSERT_TRUE(org.Load(imtest::SampleOrganisation::DefaultFolder(), &error)) << error;
        WriteImset(server.port());
    }
    void TearDown() override
    {
        SetLoginReplyTimeout(kLoginReplyTimeout);
        SignedInTest::TearDown();
    }
    // Types the account and password into the login view and clicks the
    // login button.
    void ClickLogin(COvikIMDlg& window, const std::wstring& account)
    {
        window.Window().show();
        Pump();
        window.AccountEdit()->setText(QString::fromStdWString(account));
        window.PasswordEdit()->setText(QStringLiteral("alice-pw"));
        ClickElement(*window.FrontEnd(), L"BtnLogin");
    }

    // Signs in as `typed` against a strict peer: each sign-in request once,
    // in order, and the client signed in as alice's user id.
    void SignInStrictly(const std::wstring& typed)
    {
        const auto peer = StrictSignInPeer::Install(server, org, platform::W2UTF8(kAlice));
        COvikIMDlg& window = AssembleClient();
        ClickLogin(window, typed);
        ASSERT_TRUE(waitEvent("2011/0")) << ::testing::PrintToString(events());
        ASSERT_TRUE(waitOrganisation());
        ASSERT_TRUE(waitState(mainwnd::kStateOnline));

        EXPECT_EQ(peer->faults(), std::vector<std::string>{});
        const auto steps = peer->steps();
        ASSERT_EQ(steps.size(), 1u) << "one connection";
        EXPECT_EQ(steps.front(), kSignIn);
        // The auth carried the account as typed; everything after is the id's.
        EXPECT_EQ(server.received().front().text("username"), platform::W2UTF8(typed));
        EXPECT_EQ(CUserApp::Existing()->GetUserSet()->account, kAlice);
        EXPECT_EQ(platform::GetPersonalDir(), platform::PersonalDirFor(kAlice));
    }

    const std::vector<std::string> kSignIn{"auth", "imset", "roster", "vcard", "presence", "structure"};
};

// Whether the user id or only its local part is typed, the wire carries the
// same chain, each request once, and the client ends signed in as the id.
TEST_F(SignInWireTest, AStrictPeerSignsInTheUserIdTypedWithEachRequestOnceInOrder) { SignInStrictly(kAlice); }

TEST_F(SignInWireTest, AStrictPeerSignsInTheLocalPartTypedAsTheUserId) { SignInStrictly(L"alice"); }

// A step whose reply never comes ends the attempt as a lost connection with
// its own code and a note in the login view; the client drops the
// connection, and the next attempt, answered, signs in.
TEST_F(SignInWireTest, AStepWithoutReplyEndsTheAttemptAndTheNextOneSignsIn)
{
    SetLoginReplyTimeout(std::chrono::seconds(3));
    const auto peer = StrictSignInPeer::Install(server, org, platform::W2UTF8(kAlice));
    peer->StopAnsweringAt(0, "roster");
    COvikIMDlg& window = AssembleClient();
    ClickLogin(window, kAlice);
    ASSERT_TRUE(waitEvent("2099/" + std::to_string(LOGIN_ERROR_TIMED_OUT))) << ::testing::PrintToString(events());
    ASSERT_TRUE(waitState(mainwnd::kStateDisconnected));
    EXPECT_FALSE(hasEvent("2011/0"));
    EXPECT_TRUE(server.waitForDisconnect()) << "the client leaves the connection that went silent";
    EXPECT_EQ(window.login().LoginNote(), mainwnd::LoginErrorFor(LOGIN_ERROR_TIMED_OUT).text)
        << "the user is told in the login view";
    EXPECT_NE(window.login().LoginNote().find(L"超时"), std::wstring::npos);
    ASSERT_EQ(peer->steps().size(), 1u);
    EXPECT_EQ(peer->steps().front(), (std::vector<std::string>{"auth", "imset", "roster"}));

    clearRecords();
    ClickLogin(window, kAlice);
    ASSERT_TRUE(waitEvent("2011/0")) << ::testing::PrintToString(events());
    // The presence and the structure request follow the card's event.
    ASSERT_TRUE(waitOrganisation());
    ASSERT_TRUE(waitState(mainwnd::kStateOnline));
    EXPECT_FALSE(hasEvent("2099/" + std::to_string(LOGIN_ERROR_TIMED_OUT)));
    EXPECT_EQ(peer->faults(), std::vector<std::string>{});
    ASSERT_EQ(peer->steps().size(), 2u);
    EXPECT_EQ(peer->steps().back(), kSignIn);
}

// The announcements are asked for only once a sign-in has finished: the
// notices panel's refresh time that comes while a sign-in again waits for
// its configuration sends nothing on that connection, and the list is asked
// for once the next sign-in has made the presence current.
TEST_F(SignInWireTest, TheAnnouncementsAreAskedForOnlyAfterASignInHasFinished)
{
    const auto peer = StrictSignInPeer::Install(server, org, platform::W2UTF8(kAlice));
    peer->StopAnsweringAt(1, "imset");
    COvikIMDlg& window = AssembleClient();
    ClickLogin(window, kAlice);
    ASSERT_TRUE(waitEvent("2011/0")) << ::testing::PrintToString(events());
    ASSERT_TRUE(waitState(mainwnd::kStateOnline));
    CProclaimDialog* notices = window.wiring().Notices();
    ASSERT_NE(notices, nullptr);
    const std::string listRequest = "iq proclamation list";
    // Where on a connection's traffic the list request stands: after the
    // presence (the sign-in's last step but the organisation), or -1.
    const auto listAfterPresence = [&](size_t connection) {
        const auto seen = peer->seen();
        if (seen.size() <= connection)
            return -1;
        const auto& on = seen[connection];
        const auto presence = std::find(on.begin(), on.end(), "presence");
        const auto list = std::find(on.begin(), on.end(), listRequest);
        if (list == on.end())
            return -1;
        return presence < list ? 1 : 0;
    };
    ASSERT_TRUE(PumpUntil([&] { return listAfterPresence(0) >= 0; }));
    EXPECT_EQ(listAfterPresence(0), 1) << ::testing::PrintToString(peer->seen());

    // The connection is cut; the re-sign-in's configuration never comes.
    m_modalWatch.stop();
    server.reset(server.latestConnection());
    ASSERT_TRUE(PumpUntil([] { return mainwnd::CurrentState() == mainwnd::kStateOffline; }));
    if (QMessageBox* box = m_assembly->Session()->ErrorBox())
        box->accept();
    clearRecords();
    m_assembly->Session()->OnTimer(mainwnd::kTimerRelogin);
    ASSERT_TRUE(PumpUntil([&] {
        const auto steps = peer->steps();
        return steps.size() == 2 && steps[1].size() == 2;
    })) << ::testing::PrintToString(peer->steps());
    // The panel's refresh time, and the user's refresh link, while it waits.
    platform::SendMessage(notices->GetSafeHwnd(), platform::WM_TIMER, kProclaimRefreshTimer, 0);
    notices->RefreshLink()->click();
    EXPECT_TRUE(notices->RefreshHeld());

    // The re-login's time comes again: a new sign-in leaves the silent one,
    // and is answered.
    clearRecords();
    m_assembly->Session()->OnTimer(mainwnd::kTimerRelogin);
    ASSERT_TRUE(waitEvent("2011/0")) << ::testing::PrintToString(events());
    ASSERT_TRUE(waitState(mainwnd::kStateOnline));
    ASSERT_EQ(window.wiring().Notices(), notices) << "the same user keeps the panel";
    ASSERT_TRUE(PumpUntil([&] { return listAfterPresence(2) >= 0; })) << ::testing::PrintToString(peer->seen());
    EXPECT_EQ(listAfterPresence(2), 1) << ::testing::PrintToString(peer->seen());
    const auto third = peer->seen().at(2);
    EXPECT_EQ(std::count(third.begin(), third.end(), listRequest), 1) << "the held request goes once";
    EXPECT_FALSE(notices->RefreshHeld());
    EXPECT_EQ(peer->seen().at(1), (std::vector<std::string>{"auth", "imset"})) << "nothing during that sign-in";
    EXPECT_EQ(peer->faults(), std::vector<std::string>{});
}

} // namespace
