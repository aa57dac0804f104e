// The recent-contacts panel: what 5425 and 5426 do to the list, the list box
// and URC.xml, and the panel's actions.
#include "orgview/recent_talk_panel.h"

#include "platform/folders.h"
#include "platform/text.h"
#include "skinres/skin_res.h"
#include "testsupport/fixtures.h"

#include "testsupport/qt_app.h"

#include "testsupport/event_loop.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testsupport::ArtefactDir;

// Plays the main window for the panel: it answers 0 to whatever arrives and keeps the message
// numbers in order, so a test can look at the last one.
class MainStub : public platform::CWindowBase {
public:
    MainStub() { CreateWindowHandle(); }
    ~MainStub() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t lParam) override
    {
        sent.push_back(message);
        // lParam points to the sender's text. It is copied into a string here, so the check made
        // after the call doesn't depend on how long the sender keeps it.
        if (message == WM_RECENT_HISTORY)
            history = reinterpret_cast<const wchar_t*>(lParam);
        return 0;
    }
    std::vector<uint32_t> sent;
    std::wstring history;
};

// Gives each test a fresh panel over four known users and an empty folder, with the panel's
// services replaced by lambdas that write down what was asked.
class RecentPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt widgets need an application object, so this has to come before the panel is made.
        testsupport::TestApplication("orgview_tests");
        for (auto [uid, real, nick, status] : {std::tuple{L"alice", L"王小丽", L"小丽", 1}, {L"bob", L"李明", L"", 2},
                                              {L"carol", L"张晓燕", L"", 0}, {L"me", L"我", L"", 1}}) {
            // The map holds the entries through unique_ptr, so the raw pointers findUser hands out
            // stay good while other users are added. Erasing a user ends its entry.
            auto e = std::make_unique<UserEntry>();
            e->uid = uid;
            e->realName = real;
            e->nickname = nick;
            e->status = status;
            users[uid] = std::move(e);
        }
        const char* bin = std::getenv("OVIK_BIN_DIR");
        platform::SetAppPath(platform::UTF82W(bin ? bin : ".") + L"/");
        skin = std::make_unique<CSkinRes>();
        // When the skin doesn't open, the panel takes the default style, so the tests can run
        // without the skin's files.
        panel = std::make_unique<CRecentTalkDlg>(skin->Open() == 0 ? RecentListStyle::FromSkin(*skin) : RecentListStyle());
        auto& s = panel->services();
        // A null answer is how a peer without a record looks to the panel. Tests add to or erase
        // from the users map to change that answer in mid-test.
        s.findUser = [this](const std::wstring& uid) -> UserEntry* {
            const auto it = users.find(uid);
            return it == users.end() ? nullptr : it->second.get();
        };
        // The action and the uid go into one list, so a single comparison checks what was done,
        // for whom and in which order.
        s.openChat = [this](const std::wstring& uid) { actions.push_back(L"chat " + uid); };
        s.openMail = [this](const std::wstring& uid) { actions.push_back(L"mail " + uid); };
        s.openWebMail = [this](const std::wstring& uid) { actions.push_back(L"webmail " + uid); };
        s.openSms = [this](const std::wstring& uid) { actions.push_back(L"sms " + uid); };
        // Reads the member at the moment of the call, so a test can change the mail type between
        // two sends.
        s.sendMailType = [this] { return mailType; };
        panel->SetMainWindow(main.GetSafeHwnd());
        // The click positions and the count of visible entries in the tests below rely on this
        // size.
        panel->resize(240, 300);
    }
    // Sends the message and returns the panel's own answer: 0 when the peer has a record, 1 when
    // it has none. The uid travels as a pointer, the time as the number itself.
    intptr_t Talk(const wchar_t* uid, int64_t time)
    {
        return platform::SendMessage(panel->GetSafeHwnd(), WM_RECENT_TALK_ADD, reinterpret_cast<uintptr_t>(uid),
                                   static_cast<intptr_t>(time));
    }
    std::string File() const { return testsupport::ReadFile(dir.path() / "URC.xml"); }
    // URC.xml once the panel's coalesced write has made it hold `text`.
    std::string FileOnceItHolds(const std::string& text) const
    {
        // The write is delayed, so events have to be pumped for it to happen. Waiting for a text
        // that only the newest state contains avoids comparing an older file.
        testsupport::PumpUntil([&] { return File().find(text) != std::string::npos; });
        return File();
    }

    // The folder and the users are declared before the panel and so are destroyed after it, which
    // leaves a place for the last write the panel makes when it goes.
    testsupport::TempDir dir;
    std::map<std::wstring, std::unique_ptr<UserEntry>> users;
    std::unique_ptr<CSkinRes> skin;
    std::unique_ptr<CRecentTalkDlg> panel;
    MainStub main;
    std::vector<std::wstring> actions;
    std::wstring mailType;
};

TEST_F(RecentPanelTest, ConversationsMoveToTheTopAndAreSavedWithTheirWholeTime)
{
    panel->LoadRecentList(platform::UTF82W(dir.str()), L"me");
    EXPECT_EQ(Talk(L"alice", 100), 0);
    EXPECT_EQ(Talk(L"bob", 200), 0);
    EXPECT_EQ(Talk(L"carol", 200), 0);
    EXPECT_EQ(panel->recentList().Uids(), (std::vector<std::wstring>{L"carol", L"bob", L"alice"}))
        << "the later of two equal times is listed first";
    // The value is above 2147483647, the largest signed 32-bit number, so it is kept only if each
    // step on the way to the file carries 64 bits.
    EXPECT_EQ(Talk(L"alice", 4102444800LL), 0) << "a time after 2038";
    EXPECT_EQ(panel->recentList().Uids(), (std::vector<std::wstring>{L"alice", L"carol", L"bob"}));
    EXPECT_EQ(FileOnceItHolds("4102444800"),
              "<recent_talk><Item time=\"4102444800\">alice</Item><Item time=\"200\">carol</Item>"
              "<Item time=\"200\">bob</Item></recent_talk>");

    EXPECT_EQ(Talk(L"stranger", 300), 1) << "a peer without a record is not shown";
    EXPECT_NE(FileOnceItHolds("stranger").find("stranger"), std::string::npos) << "but is saved";
    // Also a peer without a record, with a time that would fall between those of bob and alice,
    // yet the list box stays as it was.
    EXPECT_EQ(Talk(L"dave", 150), 1);
    EXPECT_EQ(panel->recentList().Uids(), (std::vector<std::wstring>{L"alice", L"carol", L"bob"}));

    // A later sign-in shows the stranger once it has a record, but not the account itself.
    auto e = std::make_unique<UserEntry>();
    // A uid alone makes a record. The names stay empty.
    e->uid = L"stranger";
    users[L"stranger"] = std::move(e);
    // The account itself has a record, so the answer is 0, but the reloaded list below must leave
    // it out.
    EXPECT_EQ(Talk(L"me", 50), 0);
    panel->recentList().RemoveAll();
    CRecentTalkDlg again;
    // The second panel looks users up in the same map, so it sees the record just added for the
    // stranger.
    again.services() = panel->services();
    again.LoadRecentList(platform::UTF82W(dir.str()), L"me");
    // Equal times are read back latest-read first.
    EXPECT_EQ(again.recentList().Uids(), (std::vector<std::wstring>{L"alice", L"stranger", L"bob", L"carol"}));
}

// A flood of chats from many peers writes the list once, whole, after the
// flood rather than once a chat; what changed last is kept when the panel
// goes before its write was due.
TEST_F(RecentPanelTest, AFloodOfConversationsIsSavedInOneWholeWrite)
{
    panel->LoadRecentList(platform::UTF82W(dir.str()), L"me");
    // None of these peers has a record, so the flood goes to the saved list and not to the list
    // box.
    constexpr int kPeers = 2000;
    for (int i = 0; i < kPeers; ++i)
        Talk((L"peer" + std::to_wstring(i)).c_str(), 1000 + i);
    // No events have been pumped since the first chat, so a file here could only come from a write
    // made inside a message.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "URC.xml")) << "not written once a chat";
    // The closing tag is the last thing written, so finding it shows that the whole list is there.
    const std::string saved = FileOnceItHolds("</recent_talk>");
    // A reverse search limited to position 0 is a "starts with" check. The last peer has time 1000
    // + 1999 = 2999 and so leads the file.
    EXPECT_EQ(saved.rfind("<recent_talk><Item time=\"2999\">peer1999</Item>", 0), 0u) << saved.substr(0, 80);
    size_t items = 0;
    // Closing tags read "</Item" and don't match, so each entry counts once.
    for (size_t at = saved.find("<Item"); at != std::string::npos; at = saved.find("<Item", at + 1))
        ++items;
    EXPECT_EQ(items, static_cast<size_t>(kPeers));

    Talk(L"last", 5000);
    // Nothing is pumped between the chat and the reset, so the write that was still due has to be
    // made by the panel's destruction.
    panel.reset();
    EXPECT_EQ(File().rfind("<recent_talk><Item time=\"5000\">last</Item>", 0), 0u) << "written when the panel goes";
}

TEST_F(RecentPanelTest, RefreshReinsertsWithTheOldTimeAndUnknownPeersAnswerOne)
{
    panel->LoadRecentList(platform::UTF82W(dir.str()), L"me");
    Talk(L"alice", 100);
    Talk(L"bob", 300);
    Talk(L"carol", 200);
    // The refresh carries 0 where a chat carries its time. carol must keep 200 and stay between
    // 300 and 100; taking the 0 as a time would drop her below alice.
    EXPECT_EQ(platform::SendMessage(panel->GetSafeHwnd(), WM_RECENT_TALK_REFRESH,
                                  reinterpret_cast<uintptr_t>(L"carol"), 0),
              0);
    EXPECT_EQ(panel->recentList().Uids(), (std::vector<std::wstring>{L"bob", L"carol", L"alice"}));
    EXPECT_EQ(panel->nodes().FindRecentNode(L"carol")->time, 200);
    users.erase(L"carol");
    platform::SendMessage(panel->GetSafeHwnd(), WM_RECENT_TALK_REFRESH, reinterpret_cast<uintptr_t>(L"carol"), 0);
    EXPECT_EQ(panel->recentList().Uids(), (std::vector<std::wstring>{L"bob", L"alice"}))
        << "a peer without a record leaves the list box";
    // The node outlives the row, so the panel still knows the conversation after the record has
    // gone.
    EXPECT_NE(panel->nodes().FindRecentNode(L"carol"), nullptr);
    EXPECT_EQ(platform::SendMessage(panel->GetSafeHwnd(), WM_RECENT_TALK_REFRESH,
                                  reinterpret_cast<uintptr_t>(L"nobody"), 0),
              1);
}

TEST_F(RecentPanelTest, ClicksAndActions)
{
    panel->LoadRecentList(platform::UTF82W(dir.str()), L"me");
    Talk(L"alice", 300);
    Talk(L"bob", 200);
    Talk(L"carol", 100);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    CRecentList& list = panel->recentList();
    ASSERT_EQ(list.size(), QSize(240, 300));
    // Thirty pixels below the first row's end lies in the second row, index 1, which is bob with
    // time 200.
    ASSERT_EQ(list.ItemFromPoint(QPoint(120, kRecentRowHeight + 30)), 1);
    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(120, kRecentRowHeight + 30));
    ASSERT_EQ(list.Selected(), 1);
    QTest::mouseDClick(&list, Qt::LeftButton, {}, QPoint(120, kRecentRowHeight + 30));
    EXPECT_EQ(list.Selected(), 1);
    // One entry after a click and a double click: the click selects and nothing more, the double
    // click opens the chat.
    EXPECT_EQ(actions, (std::vector<std::wstring>{L"chat bob"}));
    // The right button also selects the row under it. That is why the sends below go to alice in
    // row 0 and no longer to bob.
    QTest::mouseClick(&list, Qt::RightButton, {}, QPoint(120, 30));
    EXPECT_EQ(main.sent.back(), WM_RECENT_CONTEXT_MENU);
    panel->SendMailToSelected();
    // The type is asked for at each send: before this line the mail goes to web mail, after it to
    // the built-in mail.
    mailType = kBuiltInMailType;
    panel->SendMailToSelected();
    panel->SendSmsToSelected();
    // History is asked of the main window by message and not through a service, so it shows up in
    // the stub and leaves no entry in actions.
    panel->ShowHistoryOfSelected();
    EXPECT_EQ(main.history, L"alice");
    EXPECT_EQ(actions, (std::vector<std::wstring>{L"chat bob", L"webmail alice", L"mail alice", L"sms alice"}));
    // A plain QDialog hides on Escape; the panel has to stay.
    QTest::keyClick(panel.get(), Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible());
    QTest::mouseMove(&list, QPoint(120, 2 * kRecentRowHeight + 30));
    ASSERT_TRUE(panel->grab().save(ArtefactDir() + "/recent-talk.png"));
}

// More peers than the list's height shows: the wheel and the keys bring the
// others into sight, and clicks act on the entry drawn where they land.
TEST_F(RecentPanelTest, ALongListScrollsWithTheWheelAndTheKeys)
{
    panel->LoadRecentList(platform::UTF82W(dir.str()), L"me");
    std::vector<std::wstring> uids;
    for (int i = 0; i < 10; ++i) {
        uids.push_back(L"peer" + std::to_wstring(i));
        // Without a record the peers would be saved but not listed, and there would be nothing to
        // scroll.
        auto e = std::make_unique<UserEntry>();
        e->uid = uids.back();
        e->status = 1;
        users[uids.back()] = std::move(e);
    }
    // Added oldest first: peer9 stands at the top.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(Talk(uids[static_cast<size_t>(i)].c_str(), 100 + i), 0);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    CRecentList& list = panel->recentList();
    ASSERT_EQ(list.height(), 300);   // four whole entries
    const QPoint top(120, 30);

    // An angle delta of -120 is one notch towards the user. It moves the list three entries, from
    // 0 to 3 and then to 6. With ten entries and four in view 6 is the furthest top, so the third
    // notch changes nothing.
    QWheelEvent down(QPointF(top), list.mapToGlobal(QPointF(top)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&list, &down);
    EXPECT_EQ(list.TopIndex(), 3);
    QApplication::sendEvent(&list, &down);
    QApplication::sendEvent(&list, &down);
    EXPECT_EQ(list.TopIndex(), 6) << "no further than the last entry at the bottom";
    QTest::mouseDClick(&list, Qt::LeftButton, {}, top);
    // With entry 6 at the top, the same point now hits peer3, since peer9 is entry 0.
    EXPECT_EQ(actions, (std::vector<std::wstring>{L"chat peer3"}));

    QTest::keyClick(&list, Qt::Key_Home);
    EXPECT_EQ(list.Selected(), 0);
    EXPECT_EQ(list.TopIndex(), 0);
    QTest::keyClick(&list, Qt::Key_End);
    EXPECT_EQ(list.Selected(), 9);
    EXPECT_EQ(list.TopIndex(), 6);
    // The selection stops at the last entry and doesn't wrap to the first.
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.Selected(), 9);
    // Six steps lead from entry 9 to entry 3. The first three stay within view, and from then on
    // the top follows the selection upwards.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(&list, Qt::Key_Up);
    EXPECT_EQ(list.Selected(), 3);
    EXPECT_EQ(list.TopIndex(), 3);
    QTest::keyClick(&list, Qt::Key_Return);
    QTest::keyClick(&list, Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible()) << "Enter and Escape stay the panel's";
    // These are the two bottom entries. Eight remain, the furthest top is then 4, and a top of 3
    // can stay.
    panel->RemoveRecent(L"peer0");
    panel->RemoveRecent(L"peer1");
    EXPECT_EQ(list.TopIndex(), 3) << "still within the shorter list";
    panel->RemoveRecent(L"peer2");
    EXPECT_EQ(list.TopIndex(), 3);
    // Seven entries still allowed a top of 3. With six left the furthest is 2, so the list has to
    // move back by one.
    panel->RemoveRecent(L"peer3");
    EXPECT_EQ(list.TopIndex(), 2);
}

} // namespace
