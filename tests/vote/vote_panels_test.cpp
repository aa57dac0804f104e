// The panels of the vote window with real clicks and keys: the lists, the
// new-vote form and the detail panel, and the screenshots of each view.
#include "vote_fixture.h"

#include "controls/buttons.h"
#include "controls/date_controls.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

using namespace votetest;

namespace {

std::wstring StatusText(CVoteDialog& window)
{
    ISkinElement* status = window.FrontEnd()->Element(L"VoteSta2");
    return status ? status->GetText() : L"<none>";
}

// A record holder as the controller posts it.
intptr_t Posted(VoteRecord record)
{
    // The shared pointer itself is put on the heap because a message argument holds only one
    // integer. Nothing in these tests deletes that holder, so make a new one for each message and
    // never pass the same value twice. The record comes in by value, so a test can post one local
    // record several times.
    return reinterpret_cast<intptr_t>(new VoteRecordPtr(std::make_shared<VoteRecord>(std::move(record))));
}

// Opens the window on five stored votes: three running and two ended. Their owners, kinds and
// option counts differ on purpose, and the tests rely on them: v1 is alice's and single choice, v2
// and v3 are multiple choice, and v3 has six options, one more than the panel has buttons for.
class VotePanelsTest : public VoteWindowTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The store is then written before the window opens, so
        // the votes are already known when the list reply names them.
        VoteWindowTest::SetUp();
        WriteStore(StoredVote("v1", "午饭吃什么", "alice", TestNow() + 86400 * 3, {1, 3}) +
                   StoredVote("v2", "周末去哪儿", "bob", TestNow() + 86400 * 10, {2, 2, 1}, false) +
                   StoredVote("v3", "年会节目", "carol", TestNow() + 86400 * 20, {0, 0, 0, 0, 0, 0}, false) +
                   StoredVote("e1", "团建地点", "carol", TestNow() - 86400, {1, 1, 1}) +
                   StoredVote("e2", "新年礼物", "alice", TestNow() - 86400 * 30, {0, 0}));
        // The reply names exactly the stored ids, so opening the window asks for no vote details.
        // Tests that count "get" requests start from zero because of this. An assertion that fails
        // here also keeps googletest from running the test body, so tests use the pointer without
        // checking it.
        window = OpenAndList({"v1", "v2", "v3"}, {"e1", "e2"});
        ASSERT_NE(window, nullptr);
    }
    // Goes through the tab as a user would, because the click is also what resets the form. Tests
    // that loop over several inputs depend on that reset.
    CVote_CreateVoteDlg* OpenForm()
    {
        Click(*window->FrontEnd(), L"TButtonNewLeft");
        return window->CreatePanel();
    }
    // Fills the form: subject, options by edit, date box text.
    void Fill(CVote_CreateVoteDlg* form, const QString& subject, std::vector<std::pair<int, QString>> options,
              const QString& date)
    {
        TypeText(form->SubjectEdit(), subject);
        // Each pair names an edit by its index, so a test can leave gaps between the filled
        // options. Edits that aren't named are not touched.
        for (const auto& [edit, text] : options)
            TypeText(form->OptionEdit(edit), text);
        // The text is set directly and not picked from the calendar, so malformed and impossible
        // dates can be entered too.
        form->DateBox()->setEditText(date);
    }
    CVoteDialog* window = nullptr;
};

// ---- Lists --------------------------------------------------------------------

TEST_F(VotePanelsTest, AVoteReportedTwiceIsListedOnce)
{
    // The record shares only its id with the stored vote. The title differs so that the test can
    // tell an ignored report from an overwritten row.
    VoteRecord again;
    again.id = L"v1";
    again.title = L"another title";
    window->WindowProc(WM_VOTE_NEW_CURRENT, 0, Posted(again));
    window->WindowProc(WM_VOTE_NEW_EXPIRED, 0, Posted(again));
    EXPECT_EQ(window->CurrentPanel()->RowIds(), (std::vector<std::wstring>{L"v1", L"v2", L"v3"}));
    // The row keeps its first title: a second report of a known id is dropped, not taken as an
    // update.
    EXPECT_EQ(window->CurrentPanel()->List()->topLevelItem(0)->text(0).toStdWString(), L"午饭吃什么");
    EXPECT_EQ(window->HistoryPanel()->RowIds(), (std::vector<std::wstring>{L"e1", L"e2", L"v1"}))
        << "the lists are separate";
}

TEST_F(VotePanelsTest, ClickShowsTheSummaryAndTheDeleteButtonForOwnVotesOnly)
{
    CVote_ShowHistoryListDlg* current = window->CurrentPanel();
    EXPECT_FALSE(current->DeleteButton()->isVisible());
    ClickRow(*current, 0);
    EXPECT_TRUE(current->DeleteButton()->isVisible()) << "alice's own vote";
    EXPECT_EQ(current->SelectedVoteId(), L"v1");
    // The count is the sum of the option totals, 1 + 3 = 4. The dates go through the same
    // formatter as the window's, so the expected text doesn't depend on the time zone.
    EXPECT_EQ(StatusText(*window), L"主题：午饭吃什么\r\n发起人：alice\r\n参与人数：4\r\n创建日期：" +
                                       FormatVoteDate(std::to_wstring(TestNow() - 86400)) + L"\r\n有效期至：" +
                                       FormatVoteDate(std::to_wstring(TestNow() + 86400 * 3)));
    ClickRow(*current, 1);
    EXPECT_FALSE(current->DeleteButton()->isVisible()) << "bob's vote";
    EXPECT_EQ(current->SelectedVoteId(), L"v2");

    // Nobody signed in: the button and the selection stay as they were.
    signedIn.clear();
    // The panel still holds v2 from the click before, with the button hidden. Had this click on v1
    // been taken as a selection, the id below would read v1.
    ClickRow(*current, 0);
    EXPECT_FALSE(current->DeleteButton()->isVisible());
    EXPECT_EQ(current->SelectedVoteId(), L"v2");
    EXPECT_NE(StatusText(*window).find(L"午饭吃什么"), std::wstring::npos) << "the summary all the same";
}

// The status line keeps up with what it shows: the count of the shown list
// as rows come and go, and a vote's summary when its fresh details arrive.
TEST_F(VotePanelsTest, TheStatusLineFollowsTheListAndTheFreshDetails)
{
    // Showing the list puts its row count in the status line, which gives the starting value of 3
    // for the steps below.
    window->ShowCurrentList();
    EXPECT_EQ(StatusText(*window), L"当前投票:3个");
    VoteRecord late;
    late.id = L"v4";
    late.title = L"迟到的投票";
    window->WindowProc(WM_VOTE_NEW_CURRENT, 0, Posted(late));
    EXPECT_EQ(StatusText(*window), L"当前投票:4个") << "a row that came after the list was shown";
    // The history list now has three rows, e1, e2 and v4. A status line that followed the wrong
    // list would therefore read 3 and not 4.
    window->WindowProc(WM_VOTE_NEW_EXPIRED, 0, Posted(late));
    EXPECT_EQ(StatusText(*window), L"当前投票:4个") << "the history list is not the one shown";
    const std::wstring gone = L"v4";
    // A removal carries the address of a plain id string, not a record holder. A local string will
    // do because WindowProc is called directly and returns before the string goes out of scope.
    window->WindowProc(WM_VOTE_CURRENT_REMOVED, 0, reinterpret_cast<intptr_t>(&gone));
    EXPECT_EQ(StatusText(*window), L"当前投票:3个");

    // A summary stays when rows change, and takes the vote's fresh numbers.
    ClickRow(*window->CurrentPanel(), 0);
    ASSERT_NE(StatusText(*window).find(L"参与人数：4\r\n"), std::wstring::npos);
    // v4 was removed above, so this adds a row again. The count changes, but the status line holds
    // a vote's summary by now and must not fall back to the count.
    window->WindowProc(WM_VOTE_NEW_CURRENT, 0, Posted(late));
    ASSERT_NE(StatusText(*window).find(L"参与人数：4\r\n"), std::wstring::npos);
    VoteRecord other;
    other.id = L"v2";
    other.title = L"周末去哪儿";
    // A total of 9 differs from the 4 on show, so a summary that took any vote's details would be
    // caught.
    other.total = 9;
    window->WindowProc(WM_VOTE_TOTALS_CHANGED, 0, Posted(other));
    EXPECT_NE(StatusText(*window).find(L"参与人数：4\r\n"), std::wstring::npos) << "another vote's details";
    VoteRecord fresh;
    fresh.id = L"v1";
    fresh.title = L"午饭吃什么";
    fresh.owner = L"alice";
    fresh.total = 10;
    fresh.optionTotals = {4, 6};
    // This time the id is that of the summarised vote, so the line is rewritten with the new
    // total, 4 + 6 = 10.
    window->WindowProc(WM_VOTE_TOTALS_CHANGED, 0, Posted(fresh));
    EXPECT_NE(StatusText(*window).find(L"参与人数：10\r\n"), std::wstring::npos);
    // The detail panel takes the new record as well, although no row was double-clicked to open
    // it.
    EXPECT_EQ(window->DetailPanel()->Vote().total, 10);
}

TEST_F(VotePanelsTest, AnUnknownVoteShowsEmptyTextsAndTimeZero)
{
    // The posted message adds a row, but the controller has no such vote in its store. That sets
    // the title in the row apart from what a lookup by id returns.
    VoteRecord ghost;
    ghost.id = L"ghost";
    ghost.title = L"幽灵";
    window->WindowProc(WM_VOTE_NEW_CURRENT, 0, Posted(ghost));
    CVote_ShowHistoryListDlg* current = window->CurrentPanel();
    // Rows 0 to 2 are v1 to v3, so the ghost is row 3.
    ClickRow(*current, 3);
    const std::wstring epoch = FormatVoteDate(L"0");
    // The subject is empty although the row was given a title, which shows that the summary comes
    // from the looked-up record and not from the row. Its zero times are formatted as dates like
    // any other.
    EXPECT_EQ(StatusText(*window),
              L"主题：\r\n发起人：\r\n参与人数：0\r\n创建日期：" + epoch + L"\r\n有效期至：" + epoch);
    EXPECT_FALSE(current->DeleteButton()->isVisible());
    EXPECT_EQ(current->SelectedVoteId(), L"") << "nothing unknown can be deleted";
}

TEST_F(VotePanelsTest, HistoryDoubleClickOpensTheDetailWithoutVotingAndSendsNothing)
{
    Click(*window->FrontEnd(), L"TButtonOld");
    // The last argument makes it a double click, which opens the detail panel; a single click only
    // selects the row.
    ClickRow(*window->HistoryPanel(), 0, true);
    ASSERT_EQ(window->VisiblePanel(), kVoteDetailPanel);
    CVote_RWDetailVoteDlg* detail = window->DetailPanel();
    EXPECT_EQ(detail->Vote().id, L"e1");
    EXPECT_FALSE(detail->Voting());
    EXPECT_FALSE(detail->VoteButton()->isVisible());
    EXPECT_FALSE(detail->RefreshButton()->isVisible());
    EXPECT_TRUE(detail->BackButton()->isVisible());
    // Both kinds of button are checked at all five places, since an ended vote must offer neither
    // kind.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(detail->Radio(i)->isVisible()) << i;
        EXPECT_FALSE(detail->Check(i)->isVisible()) << i;
    }
    // Requests leave asynchronously, so a count of zero means something only after the sync. A
    // running vote asks for fresh details when it is opened; an ended one doesn't.
    Sync();
    EXPECT_EQ(m_server.count(Vote("get")), 0u);

    // Back returns to the list the vote was opened from, here the history and not the current
    // votes. The hosts are checked as well as the panel id, so that just one of the two is on
    // show.
    ClickButton(detail->BackButton());
    EXPECT_EQ(window->VisiblePanel(), kVoteHistoryPanel);
    EXPECT_TRUE(window->FrontEnd()->Host(kVoteHistoryPanel)->IsVisible());
    EXPECT_FALSE(window->FrontEnd()->Host(kVoteDetailPanel)->IsVisible());
}

TEST_F(VotePanelsTest, RefreshIsThrottledToOnePerThirtySeconds)
{
    CVote_ShowHistoryListDlg* current = window->CurrentPanel();
    ClickButton(current->RefreshButton());
    // The first request is answered, so only the interval can hold back the next click.
    m_server.reply(Expect(Vote("list")), ListReply({"v1", "v2", "v3"}, {"e1", "e2"}));
    // One millisecond short of the interval. Together with the single step below this pins the
    // limit: 29999 is refused and 30000 goes through.
    clock.advance(29999);
    ClickButton(current->RefreshButton());
    Sync();
    EXPECT_EQ(m_server.count(Vote("list")), 2u) << "the opening's and the first click's";
    clock.advance(1);
    // This click also shows that the refused one did not restart the interval; otherwise only 1 ms
    // would have passed.
    ClickButton(current->RefreshButton());
    Expect(Vote("list"));
    // The request has not been answered yet, and the old rows stay in the list meanwhile.
    EXPECT_EQ(current->RowCount(), 3);
}

// ---- The new-vote form --------------------------------------------------------

TEST_F(VotePanelsTest, FormChecksBeforeThePicker)
{
    const QString today = QString::fromStdWString(FormatDateBox(LocalDay(TestNow())));
    // Each row breaks a single rule and is valid otherwise, so the box that comes up identifies
    // the check that stopped it.
    struct Row {
        const char* what;
        QString subject;
        std::vector<std::pair<int, QString>> options;
        QString date;
        std::vector<Box> boxes;
    };
    // The lone option sits in edit 2, so the check counts filled edits wherever they are. Today is
    // an accepted deadline and the day before is not. A month of 13 is caught here, while a day
    // the month doesn't have passes this stage and is found only after the picker.
    const std::vector<Row> rows = {
        {"no subject", "", {{0, "a"}, {1, "b"}}, today, {{L"请填写投票主题!", L"请注意", true}}},
        {"one option", "s", {{2, "a"}}, today, {{L"至少要输入两个选项内容!", L"请注意", true}}},
        {"yesterday", "s", {{0, "a"}, {1, "b"}}, "2027-1-9", {{L"请输入有效的截止日期", L"提示", false}}},
        {"no dash", "s", {{0, "a"}, {1, "b"}}, "20270120", {{L"请输入有效的截止日期", L"提示", false}}},
        {"month 13", "s", {{0, "a"}, {1, "b"}}, "2027-13-1", {{L"请输入有效的截止日期", L"提示", false}}},
    };
    for (const Row& row : rows) {
        boxes.clear();
        // The form is still open from the row before, and the click has to empty it all the same.
        // Without that, "one option" would still find the texts of edits 0 and 1 from the first
        // row.
        CVote_CreateVoteDlg* form = OpenForm();
        Fill(form, row.subject, row.options, row.date);
        ClickButton(form->OkButton());
        // Comparing the whole list also rules out a second message after the first.
        EXPECT_EQ(boxes, row.boxes) << row.what;
        EXPECT_EQ(pickerRuns, 0) << row.what;
        EXPECT_EQ(window->VisiblePanel(), kVoteCreatePanel) << row.what << ": the form stays";
        EXPECT_EQ(form->SubjectEdit()->text(), row.subject) << row.what;
    }
    // Nobody signed in: no message, no picker.
    boxes.clear();
    // Kept to the end because the cleared name stays cleared for the rest of the test.
    signedIn.clear();
    CVote_CreateVoteDlg* form = OpenForm();
    Fill(form, "s", {{0, "a"}, {1, "b"}}, today);
    ClickButton(form->OkButton());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(pickerRuns, 0);
    // The zero below covers the whole test, the refused rows as well as the attempt with nobody
    // signed in.
    Sync();
    EXPECT_EQ(m_server.count(Vote("set")), 0u);
}

TEST_F(VotePanelsTest, FormsThatReachTheServer)
{
    struct Row {
        const char* what;
        QString subject;
        std::vector<std::pair<int, QString>> options;
        bool multiple;
        QString date;
        std::string vote; // the <vote> element sent
    };
    // Deadlines are computed with the helper and not written as numbers, so they follow the local
    // time zone of the machine.
    const std::string leapDay = std::to_string(DeadlineSeconds({2028, 2, 29}));
    const std::string today = std::to_string(DeadlineSeconds(LocalDay(TestNow())));
    // Options are renumbered without gaps: edits 0 and 2 are sent as ids 0 and 1. A subject of
    // spaces counts as filled in and is sent untrimmed. The second date has a leading zero in its
    // month, which the form accepts too.
    const std::vector<Row> rows = {
        {"a subject of spaces, options in edits 1 and 3", "   ", {{0, "山"}, {2, "海"}}, false, "2027-1-10",
         "<vote type=\"single\" expire-time=\"" + today + "\" title=\"   \"><option id=\"0\">山</option>"
         "<option id=\"1\">海</option></vote>"},
        {"29 February of a leap year, multiple choice", "x", {{0, "a"}, {1, "b"}, {2, "c"}}, true, "2028-02-29",
         "<vote type=\"multiple\" expire-time=\"" + leapDay + "\" title=\"x\"><option id=\"0\">a</option>"
         "<option id=\"1\">b</option><option id=\"2\">c</option></vote>"},
    };
    // Without an answer the picker counts as cancelled and nothing would be sent.
    pickerAnswer = std::vector<std::wstring>{L"bob"};
    for (const Row& row : rows) {
        CVote_CreateVoteDlg* form = OpenForm();
        Fill(form, row.subject, row.options, row.date);
        // Single choice is what a freshly opened form has, so only the multiple rows need a click.
        if (row.multiple)
            ClickButton(form->MultipleChoice());
        ClickButton(form->OkButton());
        imtest::Stanza create = Expect(Vote("set"));
        EXPECT_NE(create.xml.find(row.vote), std::string::npos) << row.what << "\n" << create.xml;
        // Each receiver is followed by a semicolon, the last one included.
        EXPECT_NE(create.xml.find("to=\"bob;\""), std::string::npos) << row.what;
        // No reply has been given at this point: the window returns to the current votes as soon
        // as the request is out.
        EXPECT_EQ(window->VisiblePanel(), kVoteCurrentPanel) << row.what;
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(VotePanelsTest, DayOfMonthIsCheckedAfterThePicker)
{
    pickerAnswer = std::vector<std::wstring>{L"bob"};
    // 2100 is divisible by 100 but not by 400, so it is no leap year and a plain divide-by-four
    // rule would let its 29 February through. The other two are an ordinary February and a month
    // of 30 days.
    for (const QString& date : {QStringLiteral("2100-2-29"), QStringLiteral("2027-2-29"), QStringLiteral("2027-4-31")}) {
        boxes.clear();
        pickerRuns = 0;
        CVote_CreateVoteDlg* form = OpenForm();
        Fill(form, "s", {{0, "a"}, {1, "b"}}, date);
        ClickButton(form->OkButton());
        // One run of the picker shows that these dates got past the first check, unlike month 13,
        // which stops before it.
        EXPECT_EQ(pickerRuns, 1) << date.toStdString();
        EXPECT_EQ(boxes, (std::vector<Box>{{L"请输入有效的截止日期", L"提示", false}})) << date.toStdString();
        EXPECT_EQ(window->VisiblePanel(), kVoteCreatePanel) << date.toStdString();
        EXPECT_EQ(form->DateBox()->currentText(), QStringLiteral("2027-1-10")) << "the date box is back at today";
        // Only the date is put back. The subject stays, so the user can correct the day without
        // typing the form again.
        EXPECT_EQ(form->SubjectEdit()->text(), QStringLiteral("s"));
    }
    Sync();
    EXPECT_EQ(m_server.count(Vote("set")), 0u);
}

TEST_F(VotePanelsTest, CancellingThePickerDiscardsTheForm)
{
    // No picker answer is set in this test, which makes the picker report a cancel.
    CVote_CreateVoteDlg* form = OpenForm();
    Fill(form, "s", {{0, "a"}, {1, "b"}}, "2027-2-1");
    ClickButton(form->OkButton());
    EXPECT_EQ(pickerRuns, 1);
    EXPECT_EQ(window->VisiblePanel(), kVoteCurrentPanel);
    EXPECT_TRUE(window->FrontEnd()->NewVoteTabOpened()) << "an opened new-vote tab stays opened";
    // The form is opened again to see that its texts are gone and not just hidden with the panel.
    form = OpenForm();
    EXPECT_TRUE(form->SubjectEdit()->text().isEmpty());
    EXPECT_TRUE(form->OptionEdit(0)->text().isEmpty());
    Sync();
    EXPECT_EQ(m_server.count(Vote("set")), 0u);
}

TEST_F(VotePanelsTest, AddOptionUpToFive)
{
    CVote_CreateVoteDlg* form = OpenForm();
    // Reads the visibility of all five edits at once, so each step compares the whole row of edits
    // and not only the one that changed.
    auto shown = [&] {
        std::vector<bool> visible;
        for (int i = 0; i < 5; ++i)
            visible.push_back(form->OptionEdit(i)->isVisible());
        return visible;
    };
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, false, false}));
    // The button sits below the last shown option and moves down by one option's height with each
    // click, from 184 to 212, that is by 28 pixels.
    EXPECT_EQ(form->AddButton()->pos(), QPoint(3, 184));
    ClickButton(form->AddButton());
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, true, false}));
    EXPECT_EQ(form->AddButton()->pos(), QPoint(3, 212));
    ClickButton(form->AddButton());
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, true, true}));
    // With five edits shown there is nothing left to add, so the button goes away instead of
    // moving on.
    EXPECT_FALSE(form->AddButton()->isVisible());
    // Shown again, the form is reset.
    Click(*window->FrontEnd(), L"TButtonCurr");
    // The form is reached by its other button here, and the reset has to happen on that way as
    // well.
    Click(*window->FrontEnd(), L"TButtonNewRight");
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, false, false}));
    EXPECT_TRUE(form->AddButton()->isVisible());
}

TEST_F(VotePanelsTest, TheCalendarCoversTheOptionsWhileOpen)
{
    CVote_CreateVoteDlg* form = OpenForm();
    // A fourth option is added first, so that closing the calendar has to bring back the number
    // shown before and not the initial three.
    ClickButton(form->AddButton());
    EXPECT_EQ(form->DateBox()->currentText(), QStringLiteral("2027-1-10"));
    // A click on the date box asks the panel for the calendar.
    QTest::mouseClick(form->DateBox(), Qt::LeftButton, {}, form->DateBox()->rect().center());
    // The request for the calendar is handled by the event loop, so the test pumps until it shows.
    ASSERT_TRUE(modtest::PumpUntil([&] { return form->Calendar()->isVisible(); }));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(form->OptionEdit(i)->isVisible()) << i;
    EXPECT_FALSE(form->AddButton()->isVisible());

    // Setting the date from code stands for the user's pick, and the message that reports a
    // changed selection is then delivered by hand. The box gets the date without leading zeros.
    form->Calendar()->setSelectedDate(QDate(2027, 3, 9));
    form->WindowProc(WM_CALENDAR_SELCHANGE, 0, 0);
    EXPECT_EQ(form->DateBox()->currentText(), QStringLiteral("2027-3-9"));

    QTest::mouseClick(form->DateBox(), Qt::LeftButton, {}, form->DateBox()->rect().center());
    // A second click on the box closes the calendar. Edit 3 must return while edit 4 stays hidden,
    // which is the state from before it opened.
    ASSERT_TRUE(modtest::PumpUntil([&] { return !form->Calendar()->isVisible(); }));
    EXPECT_EQ(form->OptionEdit(3)->isVisible(), true);
    EXPECT_EQ(form->OptionEdit(4)->isVisible(), false);
    EXPECT_TRUE(form->AddButton()->isVisible());
}

// ---- The detail panel ---------------------------------------------------------

TEST_F(VotePanelsTest, ChoiceButtonsByListAndKind)
{
    CVote_RWDetailVoteDlg* detail = window->DetailPanel();
    // Radios and checks exclude each other by the kind of vote, and "offered" is how many of the
    // five places are in use.
    struct Row {
        const char* what;
        int row;
        bool radios;
        bool checks;
        int offered;
    };
    const Row rows[] = {
        {"single choice", 0, true, false, 2},
        {"multiple choice", 1, false, true, 3},
        {"six options: five can be chosen", 2, false, true, 5},
    };
    // v3 has six options but five places, so its last option can't be picked.
    for (const Row& row : rows) {
        ClickRow(*window->CurrentPanel(), row.row, true);
        ASSERT_EQ(window->VisiblePanel(), kVoteDetailPanel) << row.what;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(detail->Radio(i)->isVisible(), row.radios && i < row.offered) << row.what << " " << i;
            EXPECT_EQ(detail->Check(i)->isVisible(), row.checks && i < row.offered) << row.what << " " << i;
        }
        // Going back is needed before the next round, since the next row is clicked in the list
        // and not in the detail panel.
        ClickButton(detail->BackButton());
        EXPECT_EQ(window->VisiblePanel(), kVoteCurrentPanel) << row.what;
    }
}

TEST_F(VotePanelsTest, ChecksAreSentInOrderAndBackClearsThem)
{
    CVote_RWDetailVoteDlg* detail = window->DetailPanel();
    ClickRow(*window->CurrentPanel(), 1, true);
    // The boxes are ticked in reverse, 2 before 0, so ids in the order of clicking would not match
    // the text expected below.
    ClickButton(detail->Check(2));
    ClickButton(detail->Check(0));
    ClickButton(detail->VoteButton());
    imtest::Stanza cast = Expect(Vote("vote"));
    EXPECT_NE(cast.xml.find("<vote id=\"v2\"><option id=\"0\"/><option id=\"2\"/></vote>"), std::string::npos)
        << cast.xml;
    ClickButton(detail->BackButton());
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(detail->Check(i)->isChecked()) << i;
    // Radios get a round of their own. An auto-exclusive Qt radio button stays checked when it is
    // told to uncheck itself, so code that clears the check boxes would not be enough for them.
    ClickRow(*window->CurrentPanel(), 0, true);
    ClickButton(detail->Radio(1));
    ClickButton(detail->BackButton());
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(detail->Radio(i)->isChecked()) << i;
}

TEST_F(VotePanelsTest, AnEmptyChoiceGoesToTheModuleAndHoldsTheThrottle)
{
    CVote_RWDetailVoteDlg* detail = window->DetailPanel();
    ClickRow(*window->CurrentPanel(), 0, true);
    Expect(Vote("get"));
    // The returned optional has two empty-looking states. A value with no entries means the vote
    // was let through with nothing chosen; no value at all means the interval held it back.
    // Opening the vote has just asked for details, and that request doesn't use up the interval.
    const std::optional<std::vector<int>> sent = detail->OnVote();
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(sent->empty());
    // Voting and refreshing share one interval.
    EXPECT_FALSE(detail->OnRefresh());
    EXPECT_FALSE(detail->OnVote().has_value());
    Sync();
    // The one request is from opening the vote; the refused refresh added none.
    EXPECT_EQ(m_server.count(Vote("get")), 1u);
    clock.advance(30000);
    EXPECT_TRUE(detail->OnRefresh());
    Expect(Vote("get"));
}

// ---- Pictures -----------------------------------------------------------------

TEST_F(VotePanelsTest, ResultBarsAreDrawnToScale)
{
    ClickRow(*window->CurrentPanel(), 0, true);
    CVote_RWDetailVoteDlg* detail = window->DetailPanel();
    // The pixel positions below are worked out from these totals, so the test stops here if the
    // record is another one.
    ASSERT_EQ(detail->Vote().optionTotals, (std::vector<int32_t>{1, 3}));
    // Pending events are handled before the grab, so the picture shows the opened vote.
    modtest::Drain();
    const QImage picture = detail->grab().toImage();
    // The colours are indexed by the pixel row within a bar, with 0 at its top edge.
    const QColor top = VoteBarColours()[0];
    // Option 0: 1 of 4 votes, 75 pixels from x 13; option 1: 225 pixels.
    const int bar0 = VoteOptionPlaces(0).barTop;
    const int bar1 = VoteOptionPlaces(1).barTop;
    EXPECT_EQ(picture.pixelColor(13, bar0), top);
    // A full bar is 300 pixels wide, so a quarter covers x 13 to 87. Testing the last coloured
    // pixel and the first grey one at 88 catches an error of a single pixel.
    EXPECT_EQ(picture.pixelColor(13 + 74, bar0), top);
    EXPECT_EQ(picture.pixelColor(13 + 75, bar0), QColor(193, 193, 193));
    EXPECT_EQ(picture.pixelColor(13 + 224, bar1), top);
    EXPECT_EQ(picture.pixelColor(13 + 225, bar1), QColor(193, 193, 193));
    // Eleven rows further down the colour is entry 11, which shows that the bar is drawn row by
    // row and not in one flat colour.
    EXPECT_EQ(picture.pixelColor(13 + 100, bar1 + 11), VoteBarColours()[11]);
}

// The detail panel is painted; what it paints reaches a screen reader as the
// panel's accessible name, and follows a vote whose totals changed.
TEST_F(VotePanelsTest, TheDetailReadsAsItsFiguresOverAccessibility)
{
    ClickRow(*window->CurrentPanel(), 0, true);
    CVote_RWDetailVoteDlg* detail = window->DetailPanel();
    ASSERT_EQ(window->VisiblePanel(), kVoteDetailPanel);
    EXPECT_EQ(detail->accessibleName().toStdWString(),
              L"主题：午饭吃什么\n参与人数：4\n选项1：1票 25%\n选项2：3票 75%");

    // Starting from the panel's own record keeps the id and title, so the message is taken as news
    // of the shown vote.
    VoteRecord counted = detail->Vote();
    // The shares are taken anew from the new total: 2 of 5 is 40% and 3 of 5 is 60%.
    counted.optionTotals = {2, 3};
    counted.total = 5;
    window->WindowProc(WM_VOTE_TOTALS_CHANGED, 0, Posted(counted));
    EXPECT_EQ(detail->accessibleName().toStdWString(),
              L"主题：午饭吃什么\n参与人数：5\n选项1：2票 40%\n选项2：3票 60%");
}

// The pictures of each view: the panel of the view shows in the window and
// draws something, the lists differ, the new-vote form holds the typed
// options and its calendar opens under the date box, and the detail shows
// each option's bar in the bar colours.
TEST_F(VotePanelsTest, Screenshots)
{
    // Saves the picture for people to look at and returns a grab of the window for the checks.
    auto shoot = [&](const std::string& name) {
        SaveScreenshot(*window, name);
        return window->grab().toImage();
    };
    // Cuts the widget's area out of the window's picture, so the check sees what the window really
    // shows there. Widget sizes are logical and image copies count device pixels, so the two agree
    // at a scale of 1.
    auto regionOf = [&](const QImage& shot, QWidget* widget) {
        return shot.copy(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
    };
    // Tells a blank area from a drawn one by comparing each pixel with the first. An empty picture
    // counts as uniform, so a failed grab doesn't pass as something drawn.
    auto uniform = [](const QImage& picture) {
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixel(x, y) != picture.pixel(0, 0))
                    return false;
        return true;
    };
    // The bars of the detail's options with votes, at their place in the window.
    auto expectBars = [&](const QImage& shot) {
        CVote_RWDetailVoteDlg* detail = window->DetailPanel();
        const VoteRecord& vote = detail->Vote();
        // A failed assertion leaves only this lambda, not the test, and needs it to return void.
        // An empty vote is refused because the loop would then check nothing.
        ASSERT_FALSE(vote.optionTotals.empty());
        for (size_t i = 0; i < vote.optionTotals.size(); ++i) {
            // An option without votes has a bar of no width, so there is no colour to look for.
            if (vote.optionTotals[i] == 0)
                continue;
            const int top = VoteOptionPlaces(int(i)).barTop;
            EXPECT_EQ(shot.pixelColor(detail->mapTo(window, QPoint(13, top))), VoteBarColours()[0]) << "option " << i;
            EXPECT_EQ(shot.pixelColor(detail->mapTo(window, QPoint(13, top + 11))), VoteBarColours()[11])
                << "option " << i;
        }
    };

    Click(*window->FrontEnd(), L"TButtonCurr");
    ClickRow(*window->CurrentPanel(), 0);
    const QImage current = shoot("current");
    ASSERT_TRUE(window->CurrentPanel()->isVisible());
    EXPECT_FALSE(window->HistoryPanel()->isVisible());
    EXPECT_FALSE(uniform(regionOf(current, window->CurrentPanel()->List())));

    Click(*window->FrontEnd(), L"TButtonOld");
    const QImage history = shoot("history");
    ASSERT_TRUE(window->HistoryPanel()->isVisible());
    EXPECT_FALSE(window->CurrentPanel()->isVisible());
    const QImage historyList = regionOf(history, window->HistoryPanel()->List());
    EXPECT_FALSE(uniform(historyList));
    EXPECT_NE(historyList, regionOf(current, window->CurrentPanel()->List())) << "the lists hold other votes";

    CVote_CreateVoteDlg* form = OpenForm();
    Fill(form, "部门聚餐", {{0, "火锅"}, {1, "烤肉"}, {2, "西餐"}}, "2027-1-20");
    ClickButton(form->AddButton());
    const QImage create = shoot("create");
    ASSERT_TRUE(form->isVisible());
    // Only the three typed options must show text; the fourth was added empty and is just checked
    // to be there.
    for (int i = 0; i < 3; ++i) {
        QWidget* edit = form->OptionEdit(i);
        ASSERT_TRUE(edit->isVisible()) << i;
        // Three pixels are trimmed from each side so that the frame of the edit alone can't pass
        // for typed text.
        EXPECT_FALSE(uniform(regionOf(create, edit).copy(edit->rect().adjusted(3, 3, -3, -3)))) << "option " << i;
    }
    EXPECT_TRUE(form->OptionEdit(3)->isVisible()) << "the added option";

    QTest::mouseClick(form->DateBox(), Qt::LeftButton, {}, form->DateBox()->rect().center());
    ASSERT_TRUE(modtest::PumpUntil([&] { return form->Calendar()->isVisible(); }));
    SaveScreenshot(*window, "create_calendar");
    // Both rectangles are taken in screen coordinates, which makes them comparable whatever the
    // parents of the two widgets are.
    const QRect box(form->DateBox()->mapToGlobal(QPoint(0, 0)), form->DateBox()->size());
    const QRect calendar(form->Calendar()->mapToGlobal(QPoint(0, 0)), form->Calendar()->size());
    // A small overlap is allowed. For a box from y 100 with a height of 20, Qt's bottom is 119, so
    // the calendar may start at 117 or lower.
    EXPECT_GE(calendar.top(), box.bottom() - 2) << "the calendar opens under the date box";
    EXPECT_FALSE(uniform(form->Calendar()->grab().toImage()));

    Click(*window->FrontEnd(), L"TButtonCurr");
    // v2 is multiple choice with votes on all three options, so the picture shows a ticked check
    // box and the loop skips no bar.
    ClickRow(*window->CurrentPanel(), 1, true);
    ClickButton(window->DetailPanel()->Check(1));
    const QImage detail = shoot("detail");
    ASSERT_TRUE(window->DetailPanel()->isVisible());
    expectBars(detail);

    Click(*window->FrontEnd(), L"TButtonOld");
    // The same panel serves ended votes, and its bars have to be drawn there too, without the
    // choice buttons.
    ClickRow(*window->HistoryPanel(), 0, true);
    const QImage detailHistory = shoot("detail_history");
    ASSERT_TRUE(window->DetailPanel()->isVisible());
    expectBars(detailHistory);
}

} // namespace
