// The main window's decisions, without a screen.
#include "mainwnd/main_window_controller.h"

#include <gtest/gtest.h>

using namespace mainwnd;

namespace {

// Checks the controller's answers by calling it directly and comparing the returned view, icon or
// text with fixed values. Where a test follows a series of events, one controller lives through it
// and the calls must keep their order, because the state and lock left by earlier calls decide the
// later answers. The text, picture and account helpers are static and need no instance. The first
// test hands state and lock over together and expects the lock to win: online gives Main when
// unlocked and Locked when locked, and connecting behaves the same way.
TEST(MainWindowControllerTest, ViewFollowsStateAndLock)
{
    struct Case {
        int state;
        bool locked;
        View view;
    } cases[] = {
        {kStateDisconnected, false, View::Login}, {kStateConnecting, false, View::SigningIn},
        {kStateOffline, false, View::Main},       {kStateOnline, false, View::Main},
        {kStateBusy, false, View::Main},          {kStateAway, false, View::Main},
        {kStateOnline, true, View::Locked},       {kStateConnecting, true, View::Locked},
    };
    MainWindowController controller;
    for (const Case& c : cases)
        EXPECT_EQ(controller.ViewFor(c.state, c.locked), c.view) << c.state << " " << c.locked;
}

TEST(MainWindowControllerTest, UnlockingReturnsToTheMainViewAndSignOutKeepsTheLock)
{
    MainWindowController controller;
    // The refused lock must not be remembered either: the connecting step that follows would then
    // answer Locked, as the table above expects for that pair, instead of SigningIn.
    EXPECT_EQ(controller.OnLocked(true), View::Login) << "nothing to lock before sign-in";
    EXPECT_EQ(controller.OnStateChanged(kStateConnecting), View::SigningIn);
    EXPECT_EQ(controller.OnStateChanged(kStateOnline), View::Main);
    EXPECT_EQ(controller.OnLocked(true), View::Locked);
    EXPECT_EQ(controller.OnStateChanged(kStateBusy), View::Locked) << "a presence change keeps the lock";
    EXPECT_EQ(controller.OnLocked(false), View::Main);
    // Only sets the lock again, so that the three state changes below start from a locked client.
    controller.OnLocked(true);
    // A lost connection or a login error must not open a locked client.
    EXPECT_EQ(controller.OnStateChanged(kStateOffline), View::Locked);
    EXPECT_EQ(controller.OnStateChanged(kStateDisconnected), View::Locked);
    EXPECT_EQ(controller.OnStateChanged(kStateOnline), View::Locked) << "a re-login keeps it";
    EXPECT_TRUE(controller.Locked());
    // The state kept moving behind the lock. Its last value was online, so unlocking leads to Main
    // and not to the login view.
    EXPECT_EQ(controller.OnLocked(false), View::Main);
}

TEST(MainWindowControllerTest, NameLine)
{
    // The nickname comes first and the account stands in when it is empty, as in the second row.
    // States 0 to 3 add " - " and a word; the negative states leave the name alone.
    struct Case {
        const wchar_t* nickname;
        const wchar_t* account;
        int state;
        const wchar_t* line;
    } cases[] = {
        {L"小丽", L"alice@example.org", 1, L"小丽 - 联机"},
        {L"", L"alice@example.org", 2, L"alice@example.org - 忙碌"},
        {L"小丽", L"a", 3, L"小丽 - 离开"},
        {L"小丽", L"a", 0, L"小丽 - 离线"},
        {L"小丽", L"a", -1, L"小丽"},
        {L"小丽", L"a", -2, L"小丽"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainWindowController::NameLine(c.nickname, c.account, c.state), c.line) << c.state;
    EXPECT_EQ(MainWindowController::SignatureLine(L""), L"<设置签名，分享心情>");
    EXPECT_EQ(MainWindowController::SignatureLine(L"出差中"), L"出差中");
}

TEST(MainWindowControllerTest, PicturesAndIconsByGender)
{
    // Only "F" selects picture 1; an empty gender is treated like "M".
    EXPECT_EQ(MainWindowController::DefaultAvatarImage(L"M"), 0);
    EXPECT_EQ(MainWindowController::DefaultAvatarImage(L""), 0);
    EXPECT_EQ(MainWindowController::DefaultAvatarImage(L"F"), 1);
    EXPECT_EQ(MainWindowController::TrayIconFor(kStateOnline, L"F"), kIconOnlineFemale);
    EXPECT_EQ(MainWindowController::TrayIconFor(kStateBusy, L""), kIconBusy);
    EXPECT_EQ(MainWindowController::TrayIconFor(kStateAway, L"F"), kIconAwayFemale);
    EXPECT_EQ(MainWindowController::TrayIconFor(kStateConnecting, L"F"), kIconOffline);
    // The table is indexed by the icon constants, so its entries must stay in the order of those
    // constants.
    const auto& sources = MainWindowController::TrayIconSources();
    EXPECT_EQ(std::wstring(sources[kIconOnline].file), L"skin/tray_online.ico");
    EXPECT_EQ(sources[kIconOnline].fallbackImage, 20);
    EXPECT_EQ(sources[kIconBusy].fallbackImage, 16);
    EXPECT_EQ(sources[kIconOffline].fallbackImage, 22);
}

TEST(MainWindowControllerTest, CommandLine)
{
    MainWindowController controller;
    EXPECT_EQ(controller.CommandLineMode(), 0);
    EXPECT_TRUE(controller.TrayEnabled());
    EXPECT_FALSE(controller.TakeHiddenPaint()) << "with a tray the window shows at once";

    controller.ApplyStartup({L"alice@example.org", L"pw", true, false});
    EXPECT_EQ(controller.CommandLineMode(), 3);
    EXPECT_FALSE(controller.TrayEnabled());
    // Each call uses up one of the swallowed paints, so an extra call here would shift the answers
    // below.
    EXPECT_TRUE(controller.TakeHiddenPaint());
    EXPECT_TRUE(controller.TakeHiddenPaint());
    EXPECT_FALSE(controller.TakeHiddenPaint()) << "only the first two paints are swallowed";

    // A second start on the same controller replaces the mode: 3 becomes 2.
    controller.ApplyStartup({L"", L"", false, true});
    EXPECT_EQ(controller.CommandLineMode(), 2);

    const LoginEdits mail = MainWindowController::EditsForCommandLine(L"alice@example.org", L"pw");
    EXPECT_EQ(mail.account, L"alice@example.org");
    EXPECT_EQ(mail.password, L"pw");
    const LoginEdits plain = MainWindowController::EditsForCommandLine(L"alice", L"pw");
    EXPECT_EQ(plain.account, L"alice") << "taken as the login view takes it";
    EXPECT_EQ(plain.password, L"pw");
}

TEST(MainWindowControllerTest, AccountList)
{
    // The entry for another account closes the list even when nothing is saved. FirstAccount looks
    // at the saved accounts alone and gives no value for none, so that entry is never taken for an
    // account.
    EXPECT_EQ(MainWindowController::AccountListItems({}), std::vector<std::wstring>{L"使用其他帐号登录"});
    EXPECT_EQ(MainWindowController::AccountListItems({L"a@x", L"b@x"}),
              (std::vector<std::wstring>{L"a@x", L"b@x", L"使用其他帐号登录"}));
    EXPECT_FALSE(MainWindowController::FirstAccount({}).has_value());
    EXPECT_EQ(MainWindowController::FirstAccount({L"a@x", L"b@x"}), L"a@x");
}

TEST(MainWindowControllerTest, OnlyTheCloseRightAfterAltF4IsSwallowed)
{
    MainWindowController controller;
    bool pending = true;
    // The flag is passed by reference and cleared by the first call, which is why the same
    // variable lets the second close through.
    EXPECT_TRUE(controller.SwallowClose(pending));
    EXPECT_FALSE(pending);
    EXPECT_FALSE(controller.SwallowClose(pending));
}

} // namespace
