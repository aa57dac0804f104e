// A window moved while hidden and shown again, on a desktop whose window
// manager frames windows (a private X server with openbox): the places the
// accessibility layer reports for its controls are where the window stands.
// The window is shown by a second run of this program on that display, as
// an application on xcb.
#include "controls/window_position_sync.h"

#include "framing_desktop.h"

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

constexpr char kSyncOnDisplay[] = "WindowPositionOnAFramingDesktop.DISABLED_ShownAgainOnTheDisplay";
constexpr char kMovesOnDisplay[] = "WindowPositionOnAFramingDesktop.DISABLED_MovedTwiceOnTheDisplay";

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
