// The announcement pane, its viewer and its composer against the scripted
// IM server: list and details, read marks on disk, the tab picture, delete
// on the server's confirmation, paging, and publishing.
#include "proclaim/proclaim_dialogs.h"
#include "proclaim/proclaim_logic.h"

#include "controls/buttons.h"
#include "controls/panels.h"
#include "controls/picture_controls.h"
#include "modules_support.h"
#include "platform/text.h"
#include "testsupport/fixtures.h"
#include "testsupport/qt_app.h"
#include "utility/user_set.h"

#include <QDateEdit>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <deque>
#include <filesystem>
#include <functional>

namespace {

using namespace modtest;
using imtest::Expect;
using imtest::Stanza;
using testsupport::TempDir;

struct Entry {
    std::string id, sender, time, deadline, subject, body;
};

Expect Proclamation(const char* type)
{
    return Expect::Root("iq").Method("proclamation").Attr("type", type);
}

std::string ListReply(const std::vector<Entry>& entries)
{
    std::string body = "<iq method=\"proclamation\" type=\"ok\" id=\"{id}\"><list>";
    for (const Entry& e : entries)
        body += "<id>" + e.id + "</id>";
    return body + "</list></iq>";
}

std::string ItemReply(const Entry& e)
{
    return "<iq method=\"proclamation\" type=\"ok\" id=\"{id}\"><proclamation id=\"" + e.id + "\"><sender>" + e.sender +
           "</sender><time>" + e.time + "</time><expire-time>" + e.deadline + "</expire-time><subject>" + e.subject +
           "</subject><body>" + e.body + "</body></proclamation></iq>";
}

struct Box {
    QString caption, text;
};

class PaneTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        m_user.account = L"me";
        m_user.nickname = L"我";
        m_storePath = m_dir.path() / "ProclaimDB.xml";
        SetFeatureMessageBoxHook([this](QWidget*, const QString& caption, const QString& text, BoxButtons buttons) {
            m_boxes.push_back({caption, text});
            if (buttons == BoxButtons::Ok)
                return BoxAnswer::Ok;
            BoxAnswer answer = m_answers.empty() ? BoxAnswer::Yes : m_answers.front();
            if (!m_answers.empty())
                m_answers.pop_front();
            return answer;
        });
        m_main.hook = [this](uint32_t message, uintptr_t wParam, intptr_t) {
            if (message == WM_NOTICE_TAB_STATE)
                m_posted.push_back(reinterpret_cast<const wchar_t*>(wParam));
        };
    }
    void TearDown() override
    {
        m_pane.reset();
        SetFeatureMessageBoxHook({});
        ServerFixture::TearDown();
    }

    void Open(bool signedIn = true)
    {
        ProclaimPaneContext context;
        context.storePath = platform::UTF82W(m_storePath.string());
        context.userSet = [this, signedIn]() -> const CUserSet* { return signedIn ? &m_user : nullptr; };
        context.mainWindow = m_main.handle();
        context.now = m_now;
        context.setNoticeTabState = [this](const std::wstring& state) { m_tab.push_back(state); };
        context.pickDepartments = [this](QWidget*, std::vector<PickedGroup>& chosen) {
            chosen = m_departments;
            return !m_departments.empty();
        };
        m_pane = CreateProclaimPane(nullptr, std::move(context));
        m_pane->resize(227, 420);
    }

    // Answers the pane's next list request and the details it asks for.
    void Serve(const std::vector<Entry>& entries, size_t expectedDetails)
    {
        m_server.reply(Expect(Proclamation("list")), ListReply(entries));
        for (size_t i = 0; i < expectedDetails; ++i) {
            Stanza get = Expect(Proclamation("get"));
            for (const Entry& e : entries)
                if (e.id == get.text("proclamation/id"))
                    m_server.reply(get, ItemReply(e));
        }
    }
    void ServeAndWait(const std::vector<Entry>& entries)
    {
        const int before = m_pane->List()->count();
        size_t fresh = 0;
        for (const Entry& e : entries)
            fresh += m_pane->HasProclaim(platform::UTF82W(e.id)) ? 0 : 1;
        Serve(entries, fresh);
        ASSERT_TRUE(PumpUntil([&] { return m_pane->List()->count() == before + static_cast<int>(fresh); }));
        Drain();
    }

    std::vector<std::wstring> Ids()
    {
        std::vector<std::wstring> ids;
        for (int row = 0; row < m_pane->List()->count(); ++row)
            ids.push_back(m_pane->List()->Record(row)->id);
        return ids;
    }
    std::wstring State(int row) { return m_pane->List()->Record(row)->readState; }
    QString CountText() { return m_pane->CountText()->Text(); }

    // A real click on a card's link.
    void ClickLink(int row, bool remove)
    {
        CHyperListBox* list = m_pane->List();
        if (!m_pane->isVisible()) {
            m_pane->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pane.get()));
        }
        list->viewport()->grab();   // the cards lay out their links when painted
        const ProclaimLinks links = LayoutProclaimLinks(list->visualItemRect(list->item(row)), true);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          (remove ? links.remove : links.view).center());
    }

    TempDir m_dir;
    std::filesystem::path m_storePath;
    CUserSet m_user;
    RecordingWindow m_main;
    std::vector<std::wstring> m_tab;
    std::vector<std::wstring> m_posted;
    std::vector<Box> m_boxes;
    std::deque<BoxAnswer> m_answers;
    std::vector<PickedGroup> m_departments;
    std::function<int64_t()> m_now;   // empty: the system clock
    std::unique_ptr<CProclaimDialog> m_pane;
};

const Entry kA{"a1", "admin", "1700000100", "1702000000", "五一放假通知", "五月一日至五日放假。"};
const Entry kB{"b2", "me", "1700000300", "1702000000", "周会改期", "本周例会改到周四。"};
const Entry kC{"c3", "hr", "1700000200", "1702000000", "体检安排", "下周二体检。"};

TEST_F(PaneTest, FirstStartListsEverythingUnreadAndPlacesByTheFirstEntry)
{
    ASSERT_FALSE(std::filesystem::exists(m_storePath));
    Open();
    EXPECT_TRUE(std::filesystem::exists(m_storePath)) << "the first start makes the store";
    // One at a time, so the insert rule meets each in turn: b2 is newer than
    // a1 and goes on top; c3 is older than b2 (the first) and goes last.
    ServeAndWait({kA});
    m_pane->RefreshList();
    ServeAndWait({kA, kB});
    m_pane->RefreshList();
    ServeAndWait({kA, kB, kC});
    EXPECT_EQ(Ids(), (std::vector<std::wstring>{L"b2", L"a1", L"c3"}));
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(State(row), L"0");
    EXPECT_EQ(CountText(), QStringLiteral("3条未读/共3条公告"));
    ASSERT_TRUE(PumpUntil([&] { return m_posted.size() == 3; }));
    EXPECT_EQ(m_posted.back(), L"TRUE");
    EXPECT_EQ(m_server.count(Proclamation("get")), 3u) << "a listed id is never asked for again";
}

TEST_F(PaneTest, OpeningMarksReadOnceAndTheTabFollowsTheUnreadEntries)
{
    Open();
    ServeAndWait({kA, kB});
    const std::vector<std::wstring> ids = Ids();
    ClickLink(0, false);
    EXPECT_EQ(State(0), L"1");
    EXPECT_EQ(CountText(), QStringLiteral("1条未读/共2条公告"));
    ASSERT_FALSE(m_tab.empty());
    EXPECT_EQ(m_tab.back(), L"TRUE");
    ASSERT_NE(m_pane->Viewer(), nullptr);
    EXPECT_TRUE(m_pane->Viewer()->isVisible());
    EXPECT_EQ(m_pane->Store().Marks(), std::vector<std::wstring>{ids[0]});
    m_pane->grab().save(testsupport::ArtefactDir() + "/proclaim_pane.png");

    ClickLink(0, false);
    EXPECT_EQ(State(0), L"2");
    ClickLink(0, false);
    EXPECT_EQ(State(0), L"2") << "a third opening stays at 2";
    EXPECT_EQ(m_pane->Store().Marks().size(), 1u) << "opening again writes nothing";

    ClickLink(1, false);
    EXPECT_EQ(CountText(), QStringLiteral("0条未读/共2条公告"));
    EXPECT_EQ(m_tab.back(), L"FALSE");

    // A restart finds both marks: the entries arrive read.
    m_pane.reset();
    Open();
    ServeAndWait({kA, kB});
    EXPECT_EQ(State(0), L"1");
    EXPECT_EQ(State(1), L"1");
    EXPECT_EQ(CountText(), QStringLiteral("0条未读/共2条公告"));
}

TEST_F(PaneTest, TheViewerPagesMarksAgainAndShowsLocalTimes)
{
    Open();
    ServeAndWait({kA, kB, kC});   // b2, a1, c3
    ClickLink(0, false);
    CRecvproclaimDialog* viewer = m_pane->Viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->sender->text(), QStringLiteral("me"));
    EXPECT_EQ(viewer->subject->text(), QStringLiteral("周会改期"));
    EXPECT_EQ(viewer->published->text(),
              QDateTime::fromSecsSinceEpoch(1700000300).toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    EXPECT_EQ(viewer->deadline->text().size(), 19);
    EXPECT_FALSE(viewer->previous->isEnabled()) << "the top entry";
    EXPECT_TRUE(viewer->next->isEnabled());
    viewer->grab().save(testsupport::ArtefactDir() + "/proclaim_viewer.png");

    QTest::mouseClick(viewer->next, Qt::LeftButton);
    EXPECT_EQ(m_pane->CurrentIndex(), 1);
    EXPECT_EQ(viewer->subject->text(), QStringLiteral("五一放假通知"));
    EXPECT_EQ(State(1), L"1");
    EXPECT_EQ(CountText(), QStringLiteral("1条未读/共3条公告"));
    QTest::mouseClick(viewer->next, Qt::LeftButton);
    EXPECT_FALSE(viewer->next->isEnabled()) << "the entry with the last index";
    QTest::mouseClick(viewer->previous, Qt::LeftButton);
    QTest::mouseClick(viewer->previous, Qt::LeftButton);
    EXPECT_FALSE(viewer->previous->isEnabled());
    EXPECT_EQ(State(0), L"1") << "paging back makes a 2 a 1 again";
    // Paging marks again even where the id is stored already.
    EXPECT_EQ(m_pane->Store().Marks(), (std::vector<std::wstring>{L"b2", L"a1", L"c3", L"a1", L"b2"}));
    EXPECT_EQ(m_tab.back(), L"FALSE");

    // Closing hides the viewer; opening another entry shows it again.
    QTest::keyClick(viewer, Qt::Key_Escape);
    EXPECT_FALSE(viewer->isVisible());
    ClickLink(2, false);
    EXPECT_EQ(m_pane->Viewer(), viewer);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->subject->text(), QStringLiteral("体检安排"));
}

TEST_F(PaneTest, ADeleteWaitsForTheServerAndARefusalKeepsTheEntry)
{
    Open();
    Entry mine = kB, mine2 = kB;
    mine2.id = "b9";
    mine2.time = "1600000000";
    ServeAndWait({kA, mine, mine2});   // b2, a1, b9
    ASSERT_EQ(Ids(), (std::vector<std::wstring>{L"b2", L"a1", L"b9"}));

    m_answers = {BoxAnswer::No};
    ClickLink(0, true);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("您是否真的要删除此公告？"));
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("消息管理器"));
    EXPECT_EQ(m_server.count(Proclamation("del")), 0u);

    // Refused: the entry stays, with a notice.
    ClickLink(0, true);
    Stanza del = Expect(Proclamation("del"));
    EXPECT_EQ(del.text("proclamation/id"), "b2");
    EXPECT_EQ(Ids().size(), 3u) << "nothing is removed before the server answers";
    m_server.reply(del, "<iq method=\"proclamation\" type=\"error\" id=\"{id}\"><error>403</error></iq>");
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.size() == 3; }));
    EXPECT_EQ(m_boxes[2].text, QString::fromWCharArray(proclaim_text::kDeleteFailed));
    EXPECT_EQ(Ids(), (std::vector<std::wstring>{L"b2", L"a1", L"b9"}));

    // Confirmed: the entry goes, the counts follow, the store keeps its mark.
    ClickLink(0, false);   // read b2 first
    ClickLink(0, true);
    m_server.reply(Expect(Proclamation("del")), "<iq method=\"proclamation\" type=\"ok\" id=\"{id}\"/>");
    ASSERT_TRUE(PumpUntil([&] { return m_pane->List()->count() == 2; }));
    EXPECT_EQ(Ids(), (std::vector<std::wstring>{L"a1", L"b9"}));
    EXPECT_EQ(CountText(), QStringLiteral("2条未读/共2条公告"));
    EXPECT_EQ(m_pane->Store().Marks(), std::vector<std::wstring>{L"b2"});

    // A later list still naming it does not bring it back.
    m_pane->RefreshList();
    Serve({kA, mine, mine2}, 0);
    Sync();
    EXPECT_EQ(m_pane->List()->count(), 2);
    EXPECT_EQ(m_server.count(Proclamation("get")), 3u);

    // The last index stays where it was: "下一页" is enabled on the bottom
    // entry and does nothing there.
    ClickLink(1, false);
    CRecvproclaimDialog* viewer = m_pane->Viewer();
    EXPECT_TRUE(viewer->next->isEnabled());
    QTest::mouseClick(viewer->next, Qt::LeftButton);
    EXPECT_EQ(m_pane->CurrentIndex(), 1);
    EXPECT_EQ(viewer->subject->text(), QStringLiteral("周会改期"));
}

TEST_F(PaneTest, TheTimerTheLinkAndTheMessagesRefresh)
{
    Open();
    Expect(Proclamation("list"));   // the first request at the start
    platform::SendMessage(m_pane->GetSafeHwnd(), platform::WM_TIMER, kProclaimRefreshTimer, 0);
    Expect(Proclamation("list"));
    QTest::mouseClick(m_pane->RefreshLink(), Qt::LeftButton);
    Expect(Proclamation("list"));
    EXPECT_EQ(platform::SendMessage(m_pane->GetSafeHwnd(), WM_PROCLAIM_REFRESH_NOW, 0, 0), 1);
    Expect(Proclamation("list"));
    EXPECT_EQ(m_server.count(Proclamation("list")), 4u);

    // Enter and Escape do not close the pane.
    m_pane->show();
    QTest::keyClick(m_pane.get(), Qt::Key_Escape);
    QTest::keyClick(m_pane.get(), Qt::Key_Return);
    EXPECT_TRUE(m_pane->isVisible());

    int read = -1;
    const std::wstring id = L"x";
    m_pane->Store().MarkRead(id);
    platform::SendMessage(m_pane->GetSafeHwnd(), WM_PROCLAIM_QUERY_READ, reinterpret_cast<uintptr_t>(&id),
                        reinterpret_cast<intptr_t>(&read));
    EXPECT_EQ(read, 1);
}

TEST_F(PaneTest, ADamagedStoreIsKeptAside)
{
    testsupport::WriteFile(m_storePath, "<data><ID>a1</ID>");
    Open();
    ASSERT_FALSE(m_pane->Store().KeptAside().empty());
    EXPECT_EQ(testsupport::ReadFile(m_pane->Store().KeptAside()), "<data><ID>a1</ID>");
    ServeAndWait({kA});
    EXPECT_EQ(State(0), L"0");
}

TEST_F(PaneTest, OnlyAUserWithAPermissionGetsTheComposer)
{
    Open();
    QTest::mouseClick(m_pane->AddLink(), Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("您没有发送公告的权限！"));
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(m_pane->Composer(), nullptr);

    m_user.SetOption({L"allow_userdepartment_proclaim", L"yes", L""});
    QTest::mouseClick(m_pane->AddLink(), Qt::LeftButton);
    ASSERT_NE(m_pane->Composer(), nullptr);
    EXPECT_TRUE(m_pane->Composer()->isVisible());
}

TEST_F(PaneTest, TheComposerChecksInOrderAndPublishes)
{
    m_user.SetOption({L"allow_send_proclaim", L"yes", L""});
    // The composer's "today" is the pane's clock; a fixed one, so that no
    // midnight passes between choosing today and sending.
    const QDateTime noon(QDate(2027, 1, 10), QTime(12, 0));
    m_now = [noon] { return static_cast<int64_t>(noon.toSecsSinceEpoch()); };
    const QDate today = noon.date();
    Open();
    Expect(Proclamation("list"));
    QTest::mouseClick(m_pane->AddLink(), Qt::LeftButton);
    SendProdialog* composer = m_pane->Composer();
    ASSERT_NE(composer, nullptr);
    auto lastBox = [&] { return m_boxes.empty() ? QString() : m_boxes.back().text; };

    QTest::mouseClick(composer->sendButton, Qt::LeftButton);
    EXPECT_EQ(lastBox(), QStringLiteral("请填入公告的标题和内容"));
    composer->subjectEdit->insert(QString(25, QChar(u'题')));   // typed or pasted alike
    EXPECT_EQ(composer->subjectEdit->text().size(), 20) << "the box takes 20 characters";
    QTest::mouseClick(composer->sendButton, Qt::LeftButton);
    EXPECT_EQ(lastBox(), QStringLiteral("请填入公告的标题和内容"));
    composer->contentEdit->insertPlainText(QStringLiteral("明天停电 <注意> & 备份"));

    composer->deadlineEdit->setDate(today.addDays(-1));
    QTest::mouseClick(composer->sendButton, Qt::LeftButton);
    EXPECT_EQ(lastBox(), QStringLiteral("请选择正确的截止日期！"));
    composer->deadlineEdit->setDate(today);
    QTest::mouseClick(composer->sendButton, Qt::LeftButton);
    EXPECT_EQ(lastBox(), QStringLiteral("请选择发送组！"));

    m_departments = {{L"2", L"研发部"}, {L"3", L"市场部"}};
    QTest::mouseClick(composer->groupsButton, Qt::LeftButton);
    EXPECT_EQ(composer->groupsField->text(), QStringLiteral("研发部;市场部;"));
    EXPECT_EQ(composer->ChosenIds(), L"2;3;");
    composer->grab().save(testsupport::ArtefactDir() + "/proclaim_composer.png");

    const size_t boxes = m_boxes.size();
    QTest::mouseClick(composer->sendButton, Qt::LeftButton);
    Stanza set = Expect(Proclamation("set"));
    EXPECT_EQ(set.attr("to"), "2;3;");
    EXPECT_EQ(platform::UTF82W(set.text("subject")), std::wstring(20, L'题'));
    EXPECT_EQ(set.text("body"), "明天停电 <注意> & 备份");
    EXPECT_NE(set.xml.find("&lt;注意&gt; &amp;"), std::string::npos);
    EXPECT_EQ(set.text("expire-time"), platform::W2UTF8(composer->GetDeadlineText()));
    ASSERT_EQ(m_boxes.size(), boxes + 1);
    EXPECT_EQ(lastBox(), QStringLiteral("公告发送成功"));
    EXPECT_FALSE(composer->isVisible());
    // The server's acceptance refreshes the pane.
    m_server.reply(set, "<iq method=\"proclamation\" type=\"ok\" id=\"{id}\"/>");
    Expect(Proclamation("list"));

    // A new window starts empty: the departments must be chosen again.
    QTest::mouseClick(m_pane->AddLink(), Qt::LeftButton);
    EXPECT_EQ(m_pane->Composer(), composer);
    EXPECT_TRUE(composer->subjectEdit->text().isEmpty());
    EXPECT_TRUE(composer->groupsField->text().isEmpty());
    QTest::keyClicks(composer->subjectEdit, QStringLiteral("s"));
    QTest::keyClicks(composer->contentEdit, QStringLiteral("b"));
    QTest::keyClick(composer, Qt::Key_Return);
    EXPECT_TRUE(composer->isVisible()) << "Enter does nothing";
    QTest::mouseClick(composer->sendButton, Qt::LeftButton);
    EXPECT_EQ(lastBox(), QStringLiteral("请选择发送组！"));
    QTest::mouseClick(composer->cancelButton, Qt::LeftButton);
    EXPECT_FALSE(composer->isVisible());
}

TEST_F(PaneTest, WithoutASessionTheComposerKeepsItsWindow)
{
    m_user.SetOption({L"allow_send_proclaim", L"yes", L""});
    Open();
    QTest::mouseClick(m_pane->AddLink(), Qt::LeftButton);
    SendProdialog* composer = m_pane->Composer();
    m_departments = {{L"2", L"研发部"}};
    QTest::mouseClick(composer->groupsButton, Qt::LeftButton);
    QTest::keyClicks(composer->subjectEdit, QStringLiteral("s"));
    QTest::keyClicks(composer->contentEdit, QStringLiteral("b"));
    m_host.m_socket.Shutdown();
    QTest::mouseClick(composer->sendButton, Qt::LeftButton);
    EXPECT_EQ(m_boxes.back().text, QStringLiteral("公告发送失败"));
    EXPECT_TRUE(composer->isVisible());
    EXPECT_EQ(composer->subjectEdit->text(), QStringLiteral("s"));
}

TEST_F(PaneTest, SignedOutTheComposerRefusesAndCloses)
{
    m_user.SetOption({L"allow_send_proclaim", L"yes", L""});
    bool signedIn = true;
    ProclaimPaneContext context;
    context.storePath = platform::UTF82W(m_storePath.string());
    context.userSet = [&]() -> const CUserSet* { return signedIn ? &m_user : nullptr; };
    m_pane = CreateProclaimPane(nullptr, std::move(context));
    QTest::mouseClick(m_pane->AddLink(), Qt::LeftButton);
    SendProdialog* composer = m_pane->Composer();
    ASSERT_NE(composer, nullptr);
    signedIn = false;
    QTest::mouseClick(composer->sendButton, Qt::LeftButton);
    EXPECT_EQ(m_boxes.back().text, QStringLiteral("公告发送失败"));
    EXPECT_FALSE(composer->isVisible());
}

} // namespace
