// The vote window against the scripted IM server: opening, the first
// refresh, the controller's reports (cast, create, delete, removals, record
// copies) and closing.
#include "vote_fixture.h"

#include "event/client_log.h"
#include "platform/log.h"
#include "platform/text.h"
#include "testsupport/fixtures.h"

#include <QTreeWidget>

using namespace votetest;

namespace {

// Writes two running votes and one ended vote, but leaves opening the window to each test, because
// some of them look at the opening itself or need it to fail.
class VoteWindowE2ETest : public VoteWindowTest {
protected:
    void SetUp() override
    {
        VoteWindowTest::SetUp();
        WriteStore(StoredVote("v1", "午饭", "alice", TestNow() + 86400, {1, 3}) +
                   StoredVote("v2", "周末", "bob", TestNow() + 86400, {2, 2, 1}, false) +
                   StoredVote("e1", "团建", "carol", TestNow() - 86400, {1, 1, 1}));
    }
};

TEST_F(VoteWindowE2ETest, OpeningTwiceShowsOneWindowWithTheCurrentVotes)
{
    CVoteDialog* window = OpenVoteWindow();
    ASSERT_NE(window, nullptr);
    // The first refresh goes out right after creation.
    imtest::Stanza list = Expect(Vote("list"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->VisiblePanel(), kVoteCurrentPanel);
    EXPECT_EQ(window->ShownList(), 1);
    // v1, v2 and e1 are in the store and v3 is not, so the reply leads to a single request for
    // details, that of v3.
    m_server.reply(list, ListReply({"v1", "v2", "v3"}, {"e1"}));
    // The deadline lies an hour ahead, which places the new vote among the current ones.
    m_server.reply(Expect(Vote("get")), DetailReply("v3", TestNow() + 3600, {0, 0}));
    ASSERT_TRUE(modtest::PumpUntil([&] { return window->CurrentPanel()->RowCount() == 3; }));
    EXPECT_EQ(window->CurrentPanel()->RowIds(), (std::vector<std::wstring>{L"v1", L"v2", L"v3"}));
    EXPECT_EQ(window->HistoryPanel()->RowIds(), std::vector<std::wstring>{L"e1"});
    QTreeWidgetItem* row = window->CurrentPanel()->List()->topLevelItem(0);
    EXPECT_EQ(row->text(0).toStdWString(), L"午饭");
    EXPECT_EQ(row->text(1).toStdWString(), FormatVoteDate(std::to_wstring(TestNow() + 86400)));

    // The same pointer comes back and the manager still counts one window, so a second opening
    // finds the existing window instead of creating another.
    EXPECT_EQ(OpenVoteWindow(), window);
    EXPECT_EQ(manager.GetCount(DLG_VOTE), 1);
    Sync();
    EXPECT_EQ(m_server.count(Vote("list")), 1u) << "the open window does not refresh again";
}

// The pool's show commands: hide, minimise, restore and show.
TEST_F(VoteWindowE2ETest, ShowCommandsHideMinimiseRestoreAndShow)
{
    CVoteDialog* window = OpenVoteWindow();
    ASSERT_NE(window, nullptr);
    m_server.reply(Expect(Vote("list")), ListReply({"v1"}, {"e1"}));
    // The commands are ordered so that each one has something to change: hidden comes before show,
    // and minimised before restore.
    window->Notify(NOTIFY_SHOW_WINDOW, 0);
    EXPECT_FALSE(window->isVisible());
    window->Notify(NOTIFY_SHOW_WINDOW, 5);
    EXPECT_TRUE(window->isVisible());
    window->Notify(NOTIFY_SHOW_WINDOW, 6);
    EXPECT_TRUE(window->isMinimized());
    window->Notify(NOTIFY_SHOW_WINDOW, 9);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    window->Notify(NOTIFY_SHOW_WINDOW, 12345);   // no command: nothing changes
    EXPECT_TRUE(window->isVisible());
}

TEST_F(VoteWindowE2ETest, AFormThatCannotBeBoundFailsTheWindowWithItsLogLine)
{
    const std::string base = dir.filePath("vote_log").toStdString();
    const platform::LogHandle log = platform::CreateLogA(base);
    ASSERT_NE(log, 0);
    // The client log is global to the process, so the old one is kept here and put back below.
    const platform::LogHandle before = ClientLog();
    SetClientLog(log);
    SetAppSkinRes(nullptr);   // no skin to open the form from
    CVoteDialog* window = OpenVoteWindow();
    // Skin and log are restored before the first check, so a failed expectation can't leave the
    // other tests without them. The log is closed before its file is read, so that what was
    // written is in it.
    SetAppSkinRes(&resources);
    SetClientLog(before);
    platform::CloseLog(log);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(Window(), nullptr);
    const std::string logged = testsupport::ReadFile(base + ".log");
    EXPECT_NE(logged.find("p = FALSE"), std::string::npos) << logged;
    // Creation failed before the first refresh, so the server never heard of the window.
    EXPECT_EQ(m_server.count(Vote("list")), 0u);
}

TEST_F(VoteWindowE2ETest, ClosingDestroysTheWindowAndReopeningRefreshesAgain)
{
    CVoteDialog* window = OpenAndList({"v1", "v2"}, {"e1"});
    ASSERT_NE(window, nullptr);
    // A refresh still unanswered when the window closes.
    clock.advance(30000);
    ASSERT_TRUE(window->CurrentPanel()->OnRefresh());
    imtest::Stanza late = Expect(Vote("list"));
    // QPointer turns null when the object is destroyed, which tells a deleted window from one that
    // is merely hidden.
    QPointer<QWidget> watched(window);
    Click(*window->FrontEnd(), L"VoteBtnClose");
    // The window is destroyed through the event loop and not within the click, so the test pumps
    // until it has gone.
    ASSERT_TRUE(modtest::PumpUntil([&] { return watched.isNull(); }));
    EXPECT_EQ(manager.GetCount(DLG_VOTE), 0);
    EXPECT_EQ(Window(), nullptr);
    // The controller went with the window and took its reply handler along:
    // the late answer reaches nobody.
    EXPECT_FALSE(platform::Get_IQ_Func(std::stoi(late.id())));
    // v9 is not in the store, so any controller that handled this reply would ask for its details.
    // The zero count of "get" below depends on that id.
    m_server.reply(late, ListReply({"v1", "v2", "v9"}, {"e1"}));
    Sync();
    EXPECT_EQ(m_server.count(Vote("get")), 0u);

    CVoteDialog* again = OpenVoteWindow();
    ASSERT_NE(again, nullptr);
    // The new window sends a first refresh of its own, and its list is built from this reply,
    // without the v9 of the late one.
    m_server.reply(Expect(Vote("list")), ListReply({"v1", "v2"}, {"e1"}));
    Sync();
    EXPECT_EQ(again->CurrentPanel()->RowIds(), (std::vector<std::wstring>{L"v1", L"v2"}));
    EXPECT_NE(again->Control(), nullptr);
}

TEST_F(VoteWindowE2ETest, CastResults)
{
    CVoteDialog* window = OpenAndList({"v1", "v2"}, {"e1"});
    ASSERT_NE(window, nullptr);
    ClickRow(*window->CurrentPanel(), 0, true);
    CVote_RWDetailVoteDlg* detail = window->DetailPanel();
    ASSERT_EQ(window->VisiblePanel(), kVoteDetailPanel);
    // Opening asks for fresh details.
    imtest::Stanza fresh = Expect(Vote("get"));
    EXPECT_NE(fresh.xml.find("<vote id=\"v1\"/>"), std::string::npos);

    struct Row {
        const char* what;
        std::string reply;
        Box box;
        bool detailsAsked;
    };
    // Only a counted vote leads to a request for fresh details. Error 460 has a message of its
    // own, and 500 stands for the other codes, which share one general message.
    const Row rows[] = {
        {"counted", "<iq method=\"vote\" type=\"ok\" id=\"{id}\"/>", {L"投票成功", L"提示", false}, true},
        {"voted already", "<iq method=\"vote\" type=\"error\" id=\"{id}\"><error>460</error></iq>",
         {L"您已参与过此投票，请勿重复投票!", L"提示", false}, false},
        {"another error", "<iq method=\"vote\" type=\"error\" id=\"{id}\"><error>500</error></iq>",
         {L"该投票不存在或程序遇到未知错误,请重新刷新投票列表!", L"提示", false}, false},
    };
    std::optional<imtest::Stanza> asked;
    for (const Row& row : rows) {
        boxes.clear();
        // Votes are throttled by the same 30 seconds as refreshes, so each round has to move the
        // clock first.
        clock.advance(30000);
        ClickButton(detail->Radio(1));
        ClickButton(detail->VoteButton());
        imtest::Stanza cast = Expect(Vote("vote"));
        EXPECT_NE(cast.xml.find("<vote id=\"v1\"><option id=\"1\"/></vote>"), std::string::npos) << row.what;
        // Counted after the cast has arrived but before it is answered, so any increase comes from
        // the reply.
        const size_t before = m_server.count(Vote("get"));
        m_server.reply(cast, row.reply);
        ASSERT_TRUE(modtest::PumpUntil([&] { return !boxes.empty(); })) << row.what;
        EXPECT_EQ(boxes, std::vector<Box>{row.box}) << row.what;
        // The fresh-details request follows the box through the window's
        // queue and the session's send thread: wait for it where one is due.
        if (row.detailsAsked) {
            EXPECT_TRUE(modtest::PumpUntil([&] { return m_server.count(Vote("get")) > before; })) << row.what;
        }
        // The sync matters most for the rows where no request is due: it gives a wrong one time to
        // arrive before the exact count is compared.
        Sync();
        EXPECT_EQ(m_server.count(Vote("get")), before + (row.detailsAsked ? 1 : 0)) << row.what;
        // The request is kept and answered only after the loop, so the totals don't change between
        // the rounds.
        if (row.detailsAsked)
            asked = Expect(Vote("get"));
    }

    // The fresh details arrive (4852) and the panel shows the new totals.
    ASSERT_TRUE(asked);
    EXPECT_NE(asked->xml.find("<vote id=\"v1\"/>"), std::string::npos);
    // The new totals are 1 + 4 = 5 where the store had 4, so waiting for a total of 5 proves that
    // the record came from this reply.
    m_server.reply(*asked, DetailReply("v1", TestNow() + 86400, {1, 4}));
    ASSERT_TRUE(modtest::PumpUntil([&] { return detail->Vote().total == 5; }));
    EXPECT_EQ(detail->Vote().optionTotals, (std::vector<int32_t>{1, 4}));
    // The update replaces the figures only: the panel stays open and is still in its voting state.
    EXPECT_TRUE(detail->Voting());
    EXPECT_EQ(window->VisiblePanel(), kVoteDetailPanel);
}

TEST_F(VoteWindowE2ETest, CreatingAVote)
{
    CVoteDialog* window = OpenAndList({"v1", "v2"}, {"e1"});
    ASSERT_NE(window, nullptr);
    struct Row {
        const char* what;
        std::string reply;
        Box box;
        size_t rows;
    };
    // The expected row counts build on each other. The first round adds n1 to v1 and v2, which
    // makes 3, and the refused round leaves those 3, so the order of the rows matters.
    const Row rows[] = {
        {"created", "<iq method=\"vote\" type=\"ok\" id=\"{id}\"><vote id=\"n1\"/></iq>",
         {L"创建投票成功!", L"提示", false}, 3},
        {"refused", "<iq method=\"vote\" type=\"error\" id=\"{id}\"><error>500</error></iq>",
         {L"创建投票失败!", L"提示", false}, 3},
    };
    // Two names show how the receivers are joined: each is followed by a semicolon, giving
    // "bob;carol;".
    pickerAnswer = std::vector<std::wstring>{L"bob", L"carol"};
    for (const Row& row : rows) {
        boxes.clear();
        Click(*window->FrontEnd(), L"TButtonNewLeft");
        CVote_CreateVoteDlg* form = window->CreatePanel();
        TypeText(form->SubjectEdit(), QStringLiteral("晚饭"));
        TypeText(form->OptionEdit(0), QStringLiteral("面"));
        TypeText(form->OptionEdit(1), QStringLiteral("饭"));
        ClickButton(form->OkButton());
        imtest::Stanza create = Expect(Vote("set"));
        EXPECT_NE(create.xml.find("to=\"bob;carol;\""), std::string::npos) << row.what;
        EXPECT_NE(create.xml.find("<option id=\"0\">面</option><option id=\"1\">饭</option>"), std::string::npos);
        // Checked before the reply is sent, so the form closes without waiting for the server.
        EXPECT_EQ(window->VisiblePanel(), kVoteCurrentPanel) << "back to the current votes";
        m_server.reply(create, row.reply);
        ASSERT_TRUE(modtest::PumpUntil([&] { return !boxes.empty(); })) << row.what;
        EXPECT_EQ(boxes, std::vector<Box>{row.box}) << row.what;
        // Read without any more pumping, so the new row has to be in the list by the time the box
        // appears.
        EXPECT_EQ(window->CurrentPanel()->RowCount(), int(row.rows)) << row.what;
    }
    // The created vote is summed up with the day it was made, not time 0.
    ClickRow(*window->CurrentPanel(), 2);
    const std::wstring summary = window->FrontEnd()->Element(L"VoteSta2")->GetText();
    EXPECT_NE(summary.find(L"主题：晚饭"), std::wstring::npos) << platform::W2UTF8(summary);
    // The server's reply holds nothing but the new id, so the subject and the creation day have to
    // come from the client's side.
    EXPECT_NE(summary.find(L"创建日期：" + FormatVoteDate(std::to_wstring(TestNow()))), std::wstring::npos)
        << platform::W2UTF8(summary);
}

TEST_F(VoteWindowE2ETest, DeletingOnesOwnVote)
{
    CVoteDialog* window = OpenAndList({"v1", "v2"}, {"e1"});
    ASSERT_NE(window, nullptr);
    CVote_ShowHistoryListDlg* current = window->CurrentPanel();
    ClickRow(*current, 0);
    // The vote is alice's own, which is what makes the button available.
    ASSERT_TRUE(current->DeleteButton()->isVisible());

    // The question is recorded in the same list as the messages, and this flag is the answer it
    // gets. A refusal must leave the server unasked.
    confirmAnswer = false;
    ClickButton(current->DeleteButton());
    EXPECT_EQ(boxes, (std::vector<Box>{{L"确实要删除该投票吗？", L"我的投票", true}}));
    Sync();
    EXPECT_EQ(m_server.count(Vote("del")), 0u) << "cancelled";

    confirmAnswer = true;
    ClickButton(current->DeleteButton());
    imtest::Stanza removal = Expect(Vote("del"));
    EXPECT_NE(removal.xml.find("<vote id=\"v1\"/>"), std::string::npos);
    // The disabled button keeps a second request for the same vote from going out while the first
    // is open.
    EXPECT_FALSE(current->DeleteButton()->isEnabled()) << "until the server answers";
    m_server.reply(removal, "<iq method=\"vote\" type=\"ok\" id=\"{id}\"/>");
    // The row goes only after the server has agreed, not at the click.
    ASSERT_TRUE(modtest::PumpUntil([&] { return current->RowCount() == 1; }));
    EXPECT_EQ(current->RowIds(), std::vector<std::wstring>{L"v2"});
    // The button must be usable again for the next vote, so the answer has to undo the disabling.
    EXPECT_TRUE(current->DeleteButton()->isEnabled());
}

TEST_F(VoteWindowE2ETest, RecordCopiesForThePanels)
{
    CVoteDialog* window = OpenAndList({"v1", "v2"}, {"e1"});
    ASSERT_NE(window, nullptr);
    // The id decides the lookup together with the list that the message names: e1 is found among
    // the ended votes and not among the current ones.
    struct Row {
        const char* what;
        uint32_t message;
        std::wstring id;
        std::wstring title;
    };
    const Row rows[] = {
        {"a current vote", WM_VOTE_FIND_CURRENT, L"v2", L"周末"},
        {"an ended vote", WM_VOTE_FIND_EXPIRED, L"e1", L"团建"},
        {"an ended vote is not current", WM_VOTE_FIND_CURRENT, L"e1", L""},
        {"unknown", WM_VOTE_FIND_EXPIRED, L"nope", L""},
        {"empty id", WM_VOTE_FIND_CURRENT, L"", L""},
    };
    for (const Row& row : rows) {
        // A new record for each row, so fields left from an earlier hit can't make a miss look
        // like a result.
        VoteRecord copy;
        // Both arguments are addresses of locals: the id to look up and the record to fill. That
        // works because SendMessage returns only after the message has been handled.
        platform::SendMessage(window->GetSafeHwnd(), row.message, reinterpret_cast<uintptr_t>(&row.id),
                            reinterpret_cast<intptr_t>(&copy));
        // A miss leaves the record as it was, with an empty title and id, which is how a caller
        // recognises it.
        EXPECT_EQ(copy.title, row.title) << row.what;
        EXPECT_EQ(copy.id, row.title.empty() ? L"" : row.id) << row.what;
    }
    const std::wstring id = L"v1";
    // A zero in place of the record's address gives the result 0 even though the vote exists.
    EXPECT_EQ(platform::SendMessage(window->GetSafeHwnd(), WM_VOTE_FIND_CURRENT, reinterpret_cast<uintptr_t>(&id), 0),
              0) << "no record to fill";
    VoteRecord copy;
    platform::SendMessage(window->GetSafeHwnd(), WM_VOTE_FIND_CURRENT, reinterpret_cast<uintptr_t>(&id),
                        reinterpret_cast<intptr_t>(&copy));
    EXPECT_EQ(copy.optionTotals, (std::vector<int32_t>{1, 3})) << "every field is copied";
    EXPECT_EQ(copy.owner, L"alice");
}

TEST_F(VoteWindowE2ETest, VotesTheServerDroppedLeaveTheLists)
{
    CVoteDialog* window = OpenAndList({"v1", "v2"}, {"e1"});
    ASSERT_NE(window, nullptr);
    // The refresh is asked for through the panel, so its 30-second interval must have passed.
    clock.advance(30000);
    ASSERT_TRUE(window->CurrentPanel()->OnRefresh());
    // v1 closed (current to ended), e1 went away.
    m_server.reply(Expect(Vote("list")), ListReply({"v2"}, {"v1"}));
    // v1 is in the store, yet its change from current to ended makes the client ask for its
    // details again. The deadline sent back lies ten seconds in the past.
    m_server.reply(Expect(Vote("get")), DetailReply("v1", TestNow() - 10, {1, 3}));
    // Comparing the whole list waits for both changes at once: e1 has left and v1 has moved in.
    ASSERT_TRUE(modtest::PumpUntil([&] { return window->HistoryPanel()->RowIds() == std::vector<std::wstring>{L"v1"}; }));
    EXPECT_EQ(window->CurrentPanel()->RowIds(), std::vector<std::wstring>{L"v2"});
}

TEST_F(VoteWindowE2ETest, NullRecordsAreRefused)
{
    CVoteDialog* window = OpenAndList({"v1", "v2"}, {"e1"});
    ASSERT_NE(window, nullptr);
    // For the two new-vote messages the zero stands for a missing record holder, for the two
    // removals for a missing id string. A result of 1 is the sign of refusal.
    for (uint32_t message : {WM_VOTE_NEW_CURRENT, WM_VOTE_NEW_EXPIRED, WM_VOTE_CURRENT_REMOVED, WM_VOTE_EXPIRED_REMOVED})
        EXPECT_EQ(platform::SendMessage(window->GetSafeHwnd(), message, 0, 0), 1) << message;
    // A counted vote without its record: the box, and no details asked for.
    platform::SendMessage(window->GetSafeHwnd(), WM_VOTE_CAST_RESULT, 0, 0);
    EXPECT_EQ(boxes, (std::vector<Box>{{L"投票成功", L"提示", false}}));
    Sync();
    EXPECT_EQ(m_server.count(Vote("get")), 0u);
    // Still v1 and v2, so none of the refused messages touched the list.
    EXPECT_EQ(window->CurrentPanel()->RowCount(), 2);
}

} // namespace
