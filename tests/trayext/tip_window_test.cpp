/*
 * Runs the whole CVARNTipApp with real Qt widgets. Tray mouse messages enter through
 * TrayIconNotify, tips through the core's HandleTipMessage, and clicks as Qt events sent straight
 * to the list or the window. Parts() gives access to the core, model and window that the app
 * shares, where the results are checked. The last test covers how Qt's tray activations are
 * translated into those mouse messages.
 */
#include "qt_env.h"
#include "trayext_support.h"

#include "msg_tip_dlg.h"
#include "tip_app_parts.h"
#include "trayext/varn.h"

#include "common/xml_document.h"
#include "platform/winmsg.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPixmap>
#include <QSystemTrayIcon>

using namespace trayexttest;

namespace {

// Supplies a real window handle to own the tray icon. The number it matches is the one the test
// below passes to CVARNTipApp.
class Owner : public platform::CWindowBase {
public:
    intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t lParam) override
    {
        if (message == 0x0400 + 100)
            mouse.push_back(static_cast<int>(lParam));
        return 0;
    }
    std::vector<int> mouse;
};

// Goes through the message handler, which also sets the tray flickering, so no separate refresh is
// needed. The keys become imu0, imu1 and so on.
void AddTips(TipAppCore& core, int n)
{
    for (int i = 0; i < n; ++i) {
        CXmlDocument doc{"<tip method=\"add\" client_type=\"im\" id=\"u" + std::to_string(i) + "\" tipstr=\"用户 " +
                         std::to_string(i) + "\" icon_type=\"icon\" icon_info=\"0\"/>"};
        doc.Load();
        ASSERT_EQ(core.HandleTipMessage(doc), 1);
    }
}

// sendEvent delivers before it returns, so the effect of a click can be checked on the next line
// without an event loop. The widgets act on the press; no release follows.
void Press(QWidget* widget, QPoint pos)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), QPointF(widget->mapToGlobal(pos)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

// Registered while statics are initialised, so the Qt environment is set up before any test
// creates a pixmap or widget. GoogleTest owns the object.
[[maybe_unused]] auto* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment("trayext_tests"));

TEST(TipWindow, MouseOverTheTrayShowsFiveRowsAndTheLinksAnswer)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkGreen);
    // The handle stays the test's own. The app lives in the inner scope, so it is gone before the
    // handle is destroyed at the end.
    const IconHandle normal = clientext::CreateIconHandle(QIcon(pixmap));
    {
        CVARNTipApp app(0, normal, 0, false, 0, L"OvikIM");
        TipAppParts& parts = *app.Parts();
        EXPECT_EQ(app.TrayIconNotify(0x0200, 1000, 1060), 0) << "no tip: the window is made, hidden";
        ASSERT_TRUE(parts.window);
        EXPECT_FALSE(parts.window->isVisible());

        AddTips(parts.core, 7);
        EXPECT_TRUE(app.IsFlicking());
        app.TrayIconNotify(0x0200, 1000, 1060);
        // This reference is used through all the hiding and showing below, so the app must keep
        // one window and not build a new one per visit.
        CMsgTipDlg& window = *parts.window;
        ASSERT_TRUE(window.isVisible());
        EXPECT_EQ(window.height(), 168);
        EXPECT_EQ(window.ListBox()->height(), 5 * 24);
        // QRect::bottom() is the last row inside, hence the + 1. The list ends at 144, leaving 24
        // pixels below it for the links.
        EXPECT_EQ(window.ListBox()->geometry().bottom() + 1, 168 - 24);
        EXPECT_TRUE(window.Watching());
        window.grab().save(QString::fromUtf8(std::getenv("OVIK_HOME")) + "/trayext-tiplist.png");

        // The close mark of the hovered second row removes that tip only.
        parts.model.SetHoveredRow(1);
        Press(window.ListBox(), window.ListBox()->CloseMarkRect(1).center());
        auto keys = parts.core.Store().Keys();
        EXPECT_EQ(keys.size(), 6u);
        EXPECT_EQ(std::count(keys.begin(), keys.end(), L"imu1"), 0);
        EXPECT_TRUE(window.isVisible());
        // A click on a row's text opens that row's tip.
        Press(window.ListBox(), QPoint(40, 24 * 2 + 10));
        keys = parts.core.Store().Keys();
        EXPECT_EQ(keys.size(), 5u);
        EXPECT_EQ(std::count(keys.begin(), keys.end(), L"imu3"), 0);
        EXPECT_EQ(window.ListBox()->height(), 5 * 24) << "the sixth and seventh tips move up";

        // The cursor watcher hides the window once the cursor moved.
        window.KeepCursor(QPoint(5, 5));
        window.WatchTick(QPoint(5, 5));
        EXPECT_TRUE(window.isVisible());
        window.WatchTick(QPoint(6, 5));
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(window.Watching());

        app.TrayIconNotify(0x0200, 1000, 1060);
        ASSERT_TRUE(window.isVisible());
        // The argument is the widget the mouse went to; null stands for somewhere outside the
        // application's widgets.
        window.LeftWindow(window.ListBox());
        EXPECT_TRUE(window.isVisible()) << "moving onto the own list is no leaving";
        window.LeftWindow(nullptr);
        EXPECT_FALSE(window.isVisible());

        app.TrayIconNotify(0x0200, 1000, 1060);
        ASSERT_TRUE(window.isVisible());
        // Sent to the window itself, so its own test for the links decides and not the list's.
        Press(&window, window.IgnoreLinkRect().center() + QPoint(0, -30));
        EXPECT_TRUE(window.isVisible()) << "a click beside the links does nothing but refresh the tray";
        EXPECT_EQ(parts.core.Store().Size(), 5u);
        Press(&window, window.ShowAllLinkRect().center());
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(parts.core.Store().Size(), 0u);
        EXPECT_FALSE(app.IsFlicking());
    }
    clientext::DestroyIconHandle(normal);
}

TEST(TipWindow, DoubleClickOpensTheOldestTip)
{
    CVARNTipApp app(0, 0, 0, false, 0, L"t");
    AddTips(app.Parts()->core, 2);
    // 0x0203 is the double click. It needs no earlier mouse move, so u0 is opened without the list
    // ever being shown.
    app.TrayIconNotify(0x0203, 0, 0);
    EXPECT_EQ(app.Parts()->core.Store().Keys(), (std::vector<std::wstring>{L"imu1"}));
}

// Holds on desktops with and without a tray: IsAdded is compared with what Qt reports, and the
// state calls must work in both cases.
TEST(TipWindow, ATrayTheDesktopLacksIsHandledQuietly)
{
    Owner owner;
    const platform::WindowHandle handle = owner.CreateWindowHandle();
    CVARNTipApp app(handle, 0, 0, true, 0x0400 + 100, L"OvikIM");
    EXPECT_EQ(app.Parts()->core.Tray()->IsAdded(), QSystemTrayIcon::isSystemTrayAvailable());
    app.SetIcon(5);
    app.SetTooltipText(L"new");
    app.ShowTrayIcon(0);
    app.ShowTrayIcon(5);
    app.StopFlick();
    EXPECT_FALSE(app.IsFlicking());
    // Lets anything the calls above posted to the event loop run while the app still exists.
    QCoreApplication::processEvents();
    EXPECT_STREQ(app.GetToolTipText(), L"new");
}

} // namespace

namespace {

// Qt has no activation for a mouse merely resting on the icon, so a click stands for both: 0x0200
// first, which brings up the list, then the button's 0x0202. The order within the list therefore
// matters. A reason without a counterpart yields no message.
TEST(TrayNotifications, ActivationsBecomeTheOwnersMouseMessages)
{
    struct Row {
        const char* what;
        QSystemTrayIcon::ActivationReason reason;
        std::vector<uint32_t> messages;
    } rows[] = {
        {"a click: the mouse came onto the icon, then the button", QSystemTrayIcon::Trigger, {0x0200, 0x0202}},
        {"a double click opens the oldest tip", QSystemTrayIcon::DoubleClick, {0x0203}},
        {"the context menu request", QSystemTrayIcon::Context, {0x0205}},
        {"the middle button", QSystemTrayIcon::MiddleClick, {0x0208}},
        {"unknown", QSystemTrayIcon::Unknown, {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TrayMouseMessages(row.reason), row.messages) << row.what;
}

} // namespace
