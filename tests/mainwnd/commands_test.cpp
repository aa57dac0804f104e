// The main window's commands: the view options menu per page and what each
// option command changes, the transparency toggle, the help file, and the
// commands that refuse while signed out.
#include "mainwnd_fixture.h"

#include "mainwnd/main_commands.h"
#include "mainwnd/ovikim_dlg.h"
#include "utility/user_set.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace maincmd;

// The settings are built by hand, so each checked flag below can be traced to one field. The sort
// and label fields act as indexes into their submenus: frdOrderBy = 1 ticks children[1],
// frdViewLabel = 2 ticks children[2].
TEST(ViewOptionsTest, MenuPerPageWithTheSettingsChecked)
{
    CUserSet s;
    s.bDetail = true;
    s.bShowOnline = false;
    s.bShowCard = true;
    s.frdOrderBy = 1;
    s.frdViewLabel = 2;
    s.orgOrderBy = 0;
    s.orgViewLabel = 1;
    // Pages other than 100 and 200, here 300 and 800, must give an empty menu.
    EXPECT_TRUE(ViewOptionsMenu(300, s).empty());
    EXPECT_TRUE(ViewOptionsMenu(800, s).empty());

    const auto friends = ViewOptionsMenu(100, s);
    // A fatal check, because the lines after it index up to friends[4].
    ASSERT_EQ(friends.size(), 5u);
    EXPECT_EQ(friends[0].command, kDetail);
    EXPECT_TRUE(friends[0].checked);
    EXPECT_FALSE(friends[1].checked);
    EXPECT_EQ(friends[1].text, L"显示在线联系人");
    EXPECT_TRUE(friends[2].checked);
    EXPECT_EQ(friends[3].text, L"排序方式");
    ASSERT_EQ(friends[3].children.size(), 3u);
    EXPECT_EQ(friends[3].children[1].command, 1558);
    EXPECT_TRUE(friends[3].children[1].checked);
    EXPECT_FALSE(friends[3].children[0].checked);
    EXPECT_EQ(friends[4].text, L"显示方式");
    EXPECT_EQ(friends[4].children[2].text, L"按照用户昵称显示");
    EXPECT_TRUE(friends[4].children[2].checked);

    // The organisation page has no detail or online entry, so its submenus sit at 1 and 2 instead
    // of 3 and 4.
    const auto org = ViewOptionsMenu(200, s);
    ASSERT_EQ(org.size(), 3u);
    EXPECT_EQ(org[0].command, kShowCard);
    EXPECT_EQ(org[1].children[0].command, 1560);
    EXPECT_TRUE(org[1].children[0].checked);
    EXPECT_EQ(org[2].children[1].command, 1567);
    EXPECT_TRUE(org[2].children[1].checked);
}

TEST(ViewOptionsTest, CommandsChangeTheirSetting)
{
    CUserSet s;
    s.bDetail = false;
    // Applied twice to prove a toggle: the result names the setting touched, not its new value, so
    // it is the same both times.
    EXPECT_EQ(ApplyViewOption(1552, s), OptionChange::Detail);
    EXPECT_TRUE(s.bDetail);
    EXPECT_EQ(ApplyViewOption(1552, s), OptionChange::Detail);
    EXPECT_FALSE(s.bDetail);
    // These two start from the CUserSet defaults, so the test compares with the earlier value
    // instead of a fixed one.
    const bool online = s.bShowOnline, card = s.bShowCard;
    EXPECT_EQ(ApplyViewOption(1553, s), OptionChange::OnlineOnly);
    EXPECT_NE(s.bShowOnline, online);
    EXPECT_EQ(ApplyViewOption(1554, s), OptionChange::Card);
    EXPECT_NE(s.bShowCard, card);
    struct Case {
        int command;
        OptionChange change;
        // A pointer to member lets one loop check four different fields.
        int32_t CUserSet::*field;
        int value;
    };
    // The stored value is the command's offset within its group: 1557 gives 0 and 1559 gives 2.
    // All cases share one settings object.
    const Case cases[] = {
        {1557, OptionChange::FriendSort, &CUserSet::frdOrderBy, 0}, {1559, OptionChange::FriendSort, &CUserSet::frdOrderBy, 2},
        {1561, OptionChange::OrgSort, &CUserSet::orgOrderBy, 1},    {1563, OptionChange::FriendLabel, &CUserSet::frdViewLabel, 0},
        {1568, OptionChange::OrgLabel, &CUserSet::orgViewLabel, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplyViewOption(c.command, s), c.change) << c.command;
        EXPECT_EQ(s.*c.field, c.value) << c.command;
    }
    const CUserSet before = s;
    // An id that belongs to no option reports None and leaves the friend order alone.
    EXPECT_EQ(ApplyViewOption(1555, s), OptionChange::None);
    EXPECT_EQ(s.frdOrderBy, before.frdOrderBy);
    EXPECT_EQ(NextTransparency(254), 200);
    EXPECT_EQ(NextTransparency(200), 254);
}

TEST(ViewOptionsTest, HelpFileOnlyWhenReadable)
{
    QTemporaryDir dir;
    // The trailing slash matters, as the expected path is this string with Help/Help.html appended
    // directly.
    const std::wstring app = dir.path().toStdWString() + L"/";
    EXPECT_TRUE(HelpFilePath(app).empty());
    QDir(dir.path()).mkpath("Help");
    QFile file(dir.path() + "/Help/Help.html");
    // Opening for writing creates the file; it stays empty, so existence and readability are
    // enough.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(HelpFilePath(app), app + L"Help/Help.html");
}

TEST(MainCommandsTest, SignedOutAddContactOnlyTellsAndTransparencyToggles)
{
    mwtest::App();
    COvikIMDlg window;
    std::vector<std::pair<std::wstring, std::wstring>> notices;
    int wizards = 0;
    CommandServices services;
    // Both callbacks capture locals by reference, so the installed commands may only run while
    // this test's scope lives.
    services.notice = [&](const std::wstring& text, const std::wstring& caption) { notices.emplace_back(text, caption); };
    services.openAddContact = [&] { ++wizards; };
    InstallMainCommands(window, services);
    // The refusal still returns 1; what shows it is the single notice and the wizard count staying
    // 0.
    EXPECT_EQ(window.WindowProc(mainmsg::kAddContact, 0, 0), 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], std::make_pair(std::wstring(L"离线状态不能添加好友"), std::wstring(L"提示")));
    EXPECT_EQ(wizards, 0);

    window.WindowProc(2056, 0, 0);
    // The tolerance absorbs rounding of the opacity to steps of 1/255, about 0.004, yet separates
    // 200 (0.784) from 254 (0.996).
    EXPECT_NEAR(window.Window().windowOpacity(), 200 / 255.0, 0.01);
    window.WindowProc(2056, 0, 0);
    EXPECT_NEAR(window.Window().windowOpacity(), 254 / 255.0, 0.01);
    EXPECT_EQ(window.WindowProc(2063, 0, 0), 0);
    EXPECT_EQ(window.WindowProc(2067, 0, 0), 1);
}
