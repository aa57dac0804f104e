// The desktop's tray watched on a private X server (Xvfb): a tray that
// starts for our screen's selection, and the end of the tray window
// followed, reach the watch through the application's native event filters;
// a tray of another screen does not.
#include "mainwnd_fixture.h"

#include "mainwnd/tray_dock.h"

#include "testsupport/waits.h"
#include "testsupport/xvfb.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <poll.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

struct Connection {
    explicit Connection(const std::string& display) : connection(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(connection) == 0)
            root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    ~Connection() { xcb_disconnect(connection); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    uint32_t Atom(const std::string& name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        const uint32_t atom = reply ? reply->atom : 0;
        std::free(reply);
        return atom;
    }

    // A tray as a tray program starts: it takes the selection with a window
    // of its own and tells every client on the root window.
    uint32_t StartTray(uint32_t selection)
    {
        const uint32_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(connection, window, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t notice{};
        notice.response_type = XCB_CLIENT_MESSAGE;
        notice.format = 32;
        notice.window = root;
        notice.type = Atom("MANAGER");
        notice.data.data32[0] = XCB_CURRENT_TIME;
        notice.data.data32[1] = selection;
        notice.data.data32[2] = window;
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&notice));
        xcb_flush(connection);
        return window;
    }

    // Hands the connection's events to the application's native event
    // filters, as the toolkit does with its own, until `done` holds.
    bool DeliverUntil(const std::function<bool()>& done)
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&ready, 1, 100);
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                qintptr result = 0;
                dispatcher->filterNativeEvent(QByteArrayLiteral("xcb_generic_event_t"), event, &result);
                std::free(event);
            }
        }
        return true;
    }

    xcb_connection_t* connection = nullptr;
    uint32_t root = 0;
};

} // namespace

TEST(TrayWatchTest, ATrayStartedAndTheFollowedTrayEndedAreChanges)
{
    testsupport::PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb";
    mwtest::App();
    ASSERT_NE(QAbstractEventDispatcher::instance(), nullptr);
    Connection ours(display.name());
    Connection desktop(display.name());
    ASSERT_NE(ours.root, 0u);
    ASSERT_NE(desktop.root, 0u);
    const uint32_t selection = ours.Atom("_NET_SYSTEM_TRAY_S0");
    const uint32_t otherScreen = ours.Atom("_NET_SYSTEM_TRAY_S1");

    int changes = 0;
    mainwnd::TrayWatch watch(ours.connection, ours.root, selection, [&] { ++changes; });

    // The other screen's tray comes first; the events arrive in order.
    desktop.StartTray(otherScreen);
    const uint32_t tray = desktop.StartTray(selection);
    ASSERT_TRUE(ours.DeliverUntil([&] { return changes > 0; })) << "the started tray was not told";
    EXPECT_EQ(changes, 1) << "another screen's tray is no change";

    watch.Follow(tray);
    xcb_destroy_window(desktop.connection, tray);
    xcb_flush(desktop.connection);
    ASSERT_TRUE(ours.DeliverUntil([&] { return changes > 1; })) << "the end of the tray was not told";
    EXPECT_EQ(changes, 2);
}
