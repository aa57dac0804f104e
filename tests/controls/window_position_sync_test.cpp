// A window moved while hidden and shown again, on a desktop whose window
// manager frames windows (a private X server with openbox): the places the
// accessibility layer reports for its controls are where the window stands.
// The window is shown by a second run of this program on that display, as
// an application on xcb.
#include "controls/window_position_sync.h"

#include "testsupport/xvfb.h"

#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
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

constexpr char kSyncOpenbox[] = "/usr/bin/openbox";
constexpr char kSyncOnDisplay[] = "WindowPositionOnAFramingDesktop.DISABLED_ShownAgainOnTheDisplay";

pid_t SpawnForSync(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

std::vector<std::string> SyncEnvironment(const std::string& display)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    return env;
}

// Waits until a window manager says it runs on the display (the root's
// _NET_SUPPORTING_WM_CHECK); false if none does within the safety bound.
bool WaitForSyncManager(const std::string& display)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> hold(connection, xcb_disconnect);
    if (xcb_connection_has_error(connection))
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr), &std::free);
    if (!atom)
        return false;
    const auto present = [&] {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr),
            &std::free);
        return reply && xcb_get_property_value_length(reply.get()) > 0;
    };
    pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (!present()) {
        if (poll(&ready, 1, 30000) <= 0)
            return false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            std::free(event);
        if (xcb_connection_has_error(connection))
            return false;
    }
    return true;
}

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

} // namespace

TEST(WindowPositionOnAFramingDesktop, AWindowShownAgainReportsItsControlsWhereItStands)
{
    if (::access(kSyncOpenbox, X_OK) != 0)
        GTEST_SKIP() << "no openbox";
    testsupport::PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb";
    const std::vector<std::string> env = SyncEnvironment(display.name());
    const pid_t openbox = SpawnForSync({kSyncOpenbox}, env);
    ASSERT_GT(openbox, 0);
    const bool managed = WaitForSyncManager(display.name());
    pid_t child = -1;
    if (managed)
        child = SpawnForSync({"/proc/self/exe", "--gtest_also_run_disabled_tests", std::string("--gtest_filter=") + kSyncOnDisplay},
                      env);
    int status = -1;
    if (child > 0)
        waitpid(child, &status, 0);
    kill(openbox, SIGTERM);
    waitpid(openbox, nullptr, 0);
    ASSERT_TRUE(managed) << "openbox did not start on " << display.name();
    ASSERT_GT(child, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run on the display failed (its output above)";
}

// Run by the case above in a program of its own on the display.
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
