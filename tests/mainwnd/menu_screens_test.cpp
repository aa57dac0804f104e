// The contact menus on the skin: the entry states reach the form's menus
// (signed out, SMS without the right, the own card), and a picture of each
// menu, the plain friend menu and the view options menu.
#include "mainwnd_fixture.h"

#include "directory/user_store.h"
#include "mainwnd/main_commands.h"
#include "mainwnd/main_menus.h"
#include "platform/text.h"
#include "utility/user_set.h"

#include <QApplication>
#include <QMenu>
#include <QTimer>

using namespace mwtest;
using namespace mainmenu;

namespace {

// Everything allowed and signed in; each case then switches off the one condition it is about.
MenuContext Full()
{
    MenuContext ctx;
    ctx.signedIn = ctx.hasSettings = ctx.enableMail = ctx.enableFile = ctx.enableSms = ctx.showCard = true;
    ctx.allowSms = ctx.allowSystemMessage = true;
    return ctx;
}

// Shows the skin menu at a point, saves its picture and closes it; the
// shown entries' texts with whether they are enabled.
std::map<std::wstring, bool> Snapshot(ISkinElement* menu, const std::string& name, QWidget* owner)
{
    // The timer's lambda fills this map by reference, which works because TrackPopup returns only
    // after the popup has closed.
    std::map<std::wstring, bool> shown;
    QTimer::singleShot(0, [name, &shown] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(popup);
        // Hidden entries are left out, so a missing key means hidden, while a key with the value
        // false means visible but disabled.
        for (QAction* action : popup->actions())
            if (action->isVisible() && !action->isSeparator())
                shown[action->text().toStdWString()] = action->isEnabled();
        SaveScreenshot(*popup, name);
        popup->close();
    });
    menu->TrackPopup(1, 40, 40, owner);
    return shown;
}

void Snapshot(QMenu& menu, const std::string& name)
{
    // Queued before exec, which blocks until the menu is closed from inside its own loop.
    QTimer::singleShot(0, [&menu, name] {
        SaveScreenshot(menu, name);
        menu.close();
    });
    menu.exec(QPoint(40, 40));
}

class MenuScreensTest : public FrontEndTest {
protected:
    // Finds a menu by its skin name and attaches it to the form before it is used. A missing menu
    // gives null, which the test asserts on before going further.
    ISkinElement* Menu(const wchar_t* name)
    {
        ISkinElement* menu = ui->Element(name);
        if (menu)
            menu->AttachToForm(ui->GetForm());
        return menu;
    }
};

} // namespace

TEST_F(MenuScreensTest, StatesReachTheSkinMenusAndEachMenuIsPictured)
{
    ISkinElement* group = Menu(L"PopupMenuOrcGroup");
    ISkinElement* user = Menu(L"PopupMenuOrcItem");
    ISkinElement* friends = Menu(L"PopupMenuLinkers");
    ASSERT_TRUE(group && user && friends);

    // Only the SMS right is missing here, so entries that do not depend on it, such as the group
    // conversation, must stay enabled.
    MenuContext noSms = Full();
    noSms.allowSms = false;
    ApplyEntryStates(group, OrgGroupMenuStates(noSms, true, 3));
    auto shown = Snapshot(group, "menu_org_group", host.get());
    EXPECT_EQ(shown[L"群发短信"], false);
    EXPECT_EQ(shown[L"发起多人会话"], true);
    ApplyEntryStates(user, OrgUserMenuStates(noSms, false, true));
    shown = Snapshot(user, "menu_org_user_self", host.get());
    // Presence is checked first, because operator[] would add a missing entry as false and make a
    // hidden entry look like a disabled one.
    EXPECT_EQ(shown.count(L"查看名片"), 1u);
    EXPECT_FALSE(shown[L"查看名片"]);
    EXPECT_FALSE(shown[L"发送短信"]);
    ApplyEntryStates(friends, FriendGroupMenuStates(noSms, false));
    shown = Snapshot(friends, "menu_friend_group_search", host.get());
    // With the second argument false the rename entry is hidden rather than greyed; the same menu
    // with true brings it back, so states can be applied again to one menu.
    EXPECT_EQ(shown.count(L"重命名分组"), 0u);
    ApplyEntryStates(friends, FriendGroupMenuStates(noSms, true));
    shown = Snapshot(friends, "menu_friend_group", host.get());
    EXPECT_TRUE(shown[L"重命名分组"]);

    MenuContext out = Full();
    out.signedIn = false;
    ApplyEntryStates(user, OrgUserMenuStates(out, false, false));
    shown = Snapshot(user, "menu_org_user_signed_out", host.get());
    // An empty map would let the loop below pass without checking anything.
    ASSERT_FALSE(shown.empty());
    for (const auto& [text, enabled] : shown)
        EXPECT_FALSE(enabled) << platform::W2UTF8(text);

    // The system group sits between two ordinary ones, so the menu is built from a mixed list.
    GroupInfo work, system, family;
    work.name = L"同事";
    system.name = L"系统";
    system.system = 1;
    family.name = L"家人";
    QMenu plain;
    FillMenu(plain, FriendUserMenu(noSms, {&work, &system, &family}));
    ASSERT_FALSE(plain.actions().isEmpty());
    Snapshot(plain, "menu_friend_user");

    CUserSet settings;
    QMenu options;
    maincmd::FillOptionsMenu(options, maincmd::ViewOptionsMenu(100, settings));
    Snapshot(options, "menu_view_options");
    // Page 100 has view options to picture, while page 300 must leave the menu without entries.
    QMenu empty;
    maincmd::FillOptionsMenu(empty, maincmd::ViewOptionsMenu(300, settings));
    EXPECT_TRUE(empty.actions().isEmpty());
}
