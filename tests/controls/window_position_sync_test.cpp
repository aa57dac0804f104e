// A window moved while hidden and shown again, on a desktop whose window
// manager frames windows (a private X server with openbox): the places the
// accessibility layer reports for its controls are where the window stands.
// The tray icon, which a tray reparents into a slot of its panel, stays in
// that slot. The windows are shown by a second run of this program on that
// display, as an application on xcb. Which windows are kept in step (and
// placed) at all.
#include "controls/window_position_sync.h"

#include "framing_desktop.h"

#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QPixmap>
#include <QIcon>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr char kSyncOnDisplay[] = "WindowPositionOnAFramingDesktop.DISABLED_ShownAgainOnTheDisplay";
constexpr char kMovesOnDisplay[] = "WindowPositionOnAFramingDesktop.DISABLED_MovedTwiceOnTheDisplay";
constexpr char kTrayOnDisplay[] = "WindowPositionOnAFramingDesktop.DISABLED_DockedInATrayOnTheDisplay";

// True when the window is a child of the root window again (no frame of
// the window manager holds it).
bool Withdrawn(const QWidget& window)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, static_cast<xcb_window_t>(window.winId())),
                             nullptr),
        &std::free);
    return tree && tree->parent == tree->root;
}

// Sees the window manager set the window's WM_STATE, the last step of its
// taking the window in: what it sent about the reparenting came before.
class WindowStateWatch : public QAbstractNativeEventFilter {
public:
    WindowStateWatch(xcb_window_t window, xcb_atom_t atom) : m_window(window), m_atom(atom) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (property->window == m_window && property->atom == m_atom)
                seen = true;
        }
        return false;
    }
    bool seen = false;

private:
    xcb_window_t m_window;
    xcb_atom_t m_atom;
};

xcb_atom_t Atom(const char* name)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return XCB_ATOM_NONE;
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window's WM_STATE says it is shown (NormalState), as the window
// manager sets it when it has taken the window in.
bool NormalState(const QWidget& window)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    const xcb_atom_t state = Atom("WM_STATE");
    if (!connection || state == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, static_cast<xcb_window_t>(window.winId()), state, state, 0, 1),
            nullptr),
        &std::free);
    return reply && xcb_get_property_value_length(reply.get()) >= 4 &&
           *static_cast<const uint32_t*>(xcb_get_property_value(reply.get())) == 1;
}

// A tray as a panel keeps one, on a connection of its own: it owns the
// tray selection with a panel that the window manager does not frame, and
// docks an icon that asks by reparenting it into a slot of that panel.
class Tray {
public:
    static constexpr int kPanelX = 490, kPanelY = 776;

    Tray() : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_opcode = Intern("_NET_SYSTEM_TRAY_OPCODE");
        m_xembed = Intern("_XEMBED");
        m_panel = xcb_generate_id(m_connection);
        const uint32_t values[] = {1, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_panel, screen->root, kPanelX, kPanelY, 24, 24, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        m_slot = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_slot, m_panel, 1, 1, 22, 22, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(m_connection, m_slot);
        xcb_map_window(m_connection, m_panel);
        const xcb_atom_t selection = Intern("_NET_SYSTEM_TRAY_S0");
        xcb_set_selection_owner(m_connection, m_panel, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t notice{};
        notice.response_type = XCB_CLIENT_MESSAGE;
        notice.format = 32;
        notice.window = screen->root;
        notice.type = Intern("MANAGER");
        notice.data.data32[1] = selection;
        notice.data.data32[2] = m_panel;
        xcb_send_event(m_connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&notice));
        xcb_flush(m_connection);
    }
    ~Tray() { xcb_disconnect(m_connection); }
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    bool Running() const { return m_panel != 0; }
    // Reads what reached the tray; an icon asking to dock goes into the slot
    // and is told it is embedded there.
    void Serve()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                // A window made anew (Qt makes the icon's again for the
                // tray's visual) asks again.
                if (message->type == m_opcode && message->data.data32[1] == 0)
                    Dock(message->data.data32[2]);
            }
            std::free(event);
        }
    }
    // Takes a window in as a tray takes an icon in.
    void Dock(xcb_window_t icon)
    {
        xcb_reparent_window(m_connection, icon, m_slot, 0, 0);
        xcb_map_window(m_connection, icon);
        xcb_client_message_event_t embedded{};
        embedded.response_type = XCB_CLIENT_MESSAGE;
        embedded.format = 32;
        embedded.window = icon;
        embedded.type = m_xembed;
        embedded.data.data32[0] = XCB_CURRENT_TIME;
        embedded.data.data32[1] = 0; // XEMBED_EMBEDDED_NOTIFY
        embedded.data.data32[3] = m_slot;
        xcb_send_event(m_connection, 0, icon, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&embedded));
        xcb_flush(m_connection);
        docked = icon;
    }
    xcb_window_t docked = 0;

private:
    xcb_atom_t Intern(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
                nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t* m_connection;
    xcb_atom_t m_opcode = XCB_ATOM_NONE;
    xcb_atom_t m_xembed = XCB_ATOM_NONE;
    xcb_window_t m_panel = 0;
    xcb_window_t m_slot = 0;
};

// Where the X server has the window on the screen, asked of the server
// itself on a connection of its own (not of what Qt holds).
bool PlaceOnScreen(xcb_window_t window, QPoint& place)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> hold(connection, xcb_disconnect);
    if (xcb_connection_has_error(connection))
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> reply(
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, window, root, 0, 0),
                                        nullptr),
        &std::free);
    if (!reply)
        return false;
    place = QPoint(reply->dst_x, reply->dst_y);
    return true;
}

} // namespace

TEST(WindowPositionSync, ActsOnlyOnWindowsTheWindowManagerFrames)
{
    struct Row {
        const char* what;
        Qt::WindowFlags flags;
        bool framed;
    } rows[] = {
        {"a window", Qt::Window, true},
        {"a dialog", Qt::Dialog, true},
        {"a frameless notice on top", Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint, true},
        {"a tray icon", Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint, false},
        {"a window that bypasses the window manager", Qt::Window | Qt::X11BypassWindowManagerHint, false},
        {"a popup", Qt::Popup, false},
        {"a tool tip", Qt::ToolTip, false},
        {"a child window", Qt::Widget, false},
        {"a foreign window", Qt::ForeignWindow, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(controls::FramedByWindowManager(row.flags), row.framed) << row.what;
        QWindow window;
        window.setFlags(row.flags);
        EXPECT_EQ(controls::FramedByWindowManager(window), row.framed) << row.what;
    }
    // A window embedded in another (of this program or, through a foreign
    // window, of another's) stands inside it; a dialog that belongs to a
    // window stands on the desktop.
    QWindow host;
    QWindow embedded(&host);
    embedded.setFlags(Qt::Window);
    EXPECT_FALSE(controls::FramedByWindowManager(embedded));
    QWindow dialog;
    dialog.setFlags(Qt::Dialog);
    dialog.setTransientParent(&host);
    EXPECT_TRUE(controls::FramedByWindowManager(dialog));
    QWidget shell;
    QWidget inner(&shell);
    EXPECT_TRUE(controls::FramedByWindowManager(shell));
    EXPECT_FALSE(controls::FramedByWindowManager(inner));
    QWidget tip(nullptr, Qt::ToolTip);
    EXPECT_FALSE(controls::FramedByWindowManager(tip));
}

TEST(WindowPositionOnAFramingDesktop, ATrayIconStaysInTheSlotOfItsTray)
{
    framingdesktop::RunOnFramingDesktop(kTrayOnDisplay);
}

TEST(WindowPositionOnAFramingDesktop, AWindowShownAgainReportsItsControlsWhereItStands)
{
    framingdesktop::RunOnFramingDesktop(kSyncOnDisplay);
}

TEST(WindowPositionOnAFramingDesktop, AWindowMovedTwiceInARowStandsAtTheSecondPlace)
{
    framingdesktop::RunOnFramingDesktop(kMovesOnDisplay);
}

// Run by the first case above in a program of its own on the display.
TEST(WindowPositionOnAFramingDesktop, DISABLED_ShownAgainOnTheDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    controls::InstallWindowPositionSync();
    ASSERT_TRUE(controls::WindowPositionSyncInstalled());
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    auto* button = new QPushButton(QStringLiteral("接收"), &window);
    button->setGeometry(20, 30, 60, 24);
    window.resize(120, 80);
    window.move(10, 10);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    // Hidden (a chat window given back to its pool), placed elsewhere while
    // hidden and shown again (for a file offer); Qt takes the wrong place
    // only now and then, so the window goes round several times.
    const QPoint places[] = {{150, 100}, {40, 120}, {150, 100}, {40, 120}, {150, 100}, {40, 120}, {150, 100}, {40, 120}};
    for (const QPoint& place : places) {
        SCOPED_TRACE(std::to_string(place.x()) + "," + std::to_string(place.y()));
        WindowStateWatch left(static_cast<xcb_window_t>(window.winId()), Atom("WM_STATE"));
        qApp->installNativeEventFilter(&left);
        window.hide();
        // Withdrawn once the window manager has taken it out of its frame,
        // and Qt has had the window manager's news of it.
        const bool withdrawn =
            QTest::qWaitFor([&] { return left.seen && Withdrawn(window) && !NormalState(window); }, 30000);
        qApp->removeNativeEventFilter(&left);
        ASSERT_TRUE(withdrawn);
        window.move(place);
        WindowStateWatch taken(static_cast<xcb_window_t>(window.winId()), Atom("WM_STATE"));
        qApp->installNativeEventFilter(&taken);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        // Once the window manager has framed it, the window stands where it
        // was put; Qt and the accessibility layer are to say so too.
        int x = -1, y = -1;
        const bool placed = QTest::qWaitFor(
            [&] { return controls::ServerPosition(*window.windowHandle(), x, y) && QPoint(x, y) == place; }, 30000);
        ASSERT_TRUE(placed) << "the window stands at " << x << "," << y;
        // Once the window manager has taken the window in, what it sent about
        // the reparenting has reached Qt: from then on, a place Qt holds
        // wrongly stays wrong unless the program mends it.
        const bool takenIn = QTest::qWaitFor([&] { return taken.seen && NormalState(window); }, 30000);
        qApp->removeNativeEventFilter(&taken);
        ASSERT_TRUE(takenIn);
        const QPoint expected = place + QPoint(20, 30);
        ASSERT_TRUE(QTest::qWaitFor([&] { return accessible->rect().topLeft() == expected; }, 30000))
            << "the button is reported at " << accessible->rect().x() << "," << accessible->rect().y()
            << ", not at " << expected.x() << "," << expected.y();
        EXPECT_EQ(window.pos(), place);
    }
}

// Run by the second case above in a program of its own on the display. The
// program moves a framed window twice in a row, as the placer does when the
// window manager's first answer is off: the window manager's answer to the
// first move comes after the second has gone, and the place kept in step
// with the X server must not ask for it again.
TEST(WindowPositionOnAFramingDesktop, DISABLED_MovedTwiceOnTheDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    controls::InstallWindowPositionSync();
    QWidget window(nullptr, Qt::Window);
    window.setWindowTitle(QStringLiteral("moved"));
    window.resize(120, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.windowHandle()->isExposed() && !window.windowHandle()->frameMargins().isNull(); },
        30000));
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const QPoint places[][2] = {{{100, 120}, {101, 119}}, {{60, 90}, {61, 89}}, {{100, 120}, {99, 121}},
                                {{60, 90}, {60, 91}},     {{100, 120}, {101, 121}}, {{60, 90}, {59, 89}}};
    for (const auto& pair : places) {
        const QPoint second = pair[1];
        SCOPED_TRACE(std::to_string(second.x()) + "," + std::to_string(second.y()));
        window.setGeometry(QRect(pair[0], window.size()));
        window.setGeometry(QRect(second, window.size()));
        int x = -1, y = -1;
        const auto standsThere = [&] {
            return controls::ServerPosition(*window.windowHandle(), x, y) && QPoint(x, y) == second &&
                   window.windowHandle()->position() == second;
        };
        ASSERT_TRUE(QTest::qWaitFor(standsThere, 30000)) << "the window stands at " << x << "," << y;
        // Whatever the program asked for after the answers came has reached
        // the window manager, and its answer the program, twice over.
        for (int round = 0; round < 2; ++round) {
            free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(QTest::qWaitFor(standsThere, 30000)) << "the window stands at " << x << "," << y;
        EXPECT_TRUE(controls::ServerPosition(*window.windowHandle(), x, y) && QPoint(x, y) == second)
            << "the window went on to " << x << "," << y;
    }
}

// Run by the tray case above in a program of its own on the display: the
// tray reparents the icon into its slot, where the icon is to stay (and be
// seen and clicked) after Qt and the place kept in step have had every
// word of the docking.
TEST(WindowPositionOnAFramingDesktop, DISABLED_DockedInATrayOnTheDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    controls::InstallWindowPositionSync();
    Tray tray;
    ASSERT_TRUE(tray.Running());
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30000));
    QPixmap picture(22, 22);
    picture.fill(Qt::darkGreen);
    QSystemTrayIcon icon{QIcon(picture)};
    icon.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            tray.Serve();
            return tray.docked != 0;
        },
        30000))
        << "the icon did not ask to dock";
    // The icon's window is docked, mapped and exposed in its slot.
    QWindow* shown = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            tray.Serve();
            shown = nullptr;
            for (QWindow* window : QGuiApplication::allWindows())
                if (window->handle() && window->winId() == tray.docked)
                    shown = window;
            return shown && shown->isExposed();
        },
        30000))
        << (shown ? "the icon's window is not exposed" : "no window of the program is the icon");
    EXPECT_FALSE(controls::FramedByWindowManager(*shown));
    const QPoint slot(Tray::kPanelX + 1, Tray::kPanelY + 1);
    QPoint place;
    ASSERT_TRUE(QTest::qWaitFor([&] { return PlaceOnScreen(tray.docked, place) && place == slot; }, 30000))
        << "the icon stands at " << place.x() << "," << place.y();
    // Every word of the docking has reached Qt, and what the program did
    // about it has reached the server, twice over.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    for (int round = 0; round < 3; ++round) {
        free(xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()), nullptr));
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(PlaceOnScreen(tray.docked, place));
    EXPECT_EQ(place, slot) << "the icon went on to " << place.x() << "," << place.y();
}
