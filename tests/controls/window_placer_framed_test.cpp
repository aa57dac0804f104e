// Windows placed when shown, on a desktop whose window manager frames them:
// a private X server (Xvfb) with openbox. The placement runs before the
// window manager has framed the window; once framed, the frame must stand
// wholly inside the work area. The windows are shown by a second run of
// this program on that display, as an application on xcb.
#include "controls/window_placer.h"

#include "framing_desktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr char kOnDisplay[] = "WindowPlacerOnAFramingDesktop.DISABLED_ShownOnTheDisplay";
constexpr char kFramedLateOnDisplay[] = "WindowPlacerOnAFramingDesktop.DISABLED_FramedLateOnTheDisplay";
constexpr char kShownAgainOnDisplay[] = "WindowPlacerOnAFramingDesktop.DISABLED_ShownAgainOnTheDisplay";

std::string FrameText(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

} // namespace

using framingdesktop::RunOnFramingDesktop;

TEST(WindowPlacerOnAFramingDesktop, WindowsPlacedAtTheAreasEdgesStandInsideItOnceFramed)
{
    RunOnFramingDesktop(kOnDisplay);
}

TEST(WindowPlacerOnAFramingDesktop, WindowsWhoseFrameGrowsLateUnderAWindowOnTopStandClearAgain)
{
    RunOnFramingDesktop(kFramedLateOnDisplay);
}

TEST(WindowPlacerOnAFramingDesktop, AWindowShownAgainStandsWhereItStood)
{
    RunOnFramingDesktop(kShownAgainOnDisplay);
}

// Run by the first case above in a program of its own on the display.
TEST(WindowPlacerOnAFramingDesktop, DISABLED_ShownOnTheDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    windowplace::PlaceOnShowFilter filter;
    qApp->installEventFilter(&filter);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A window asking to be placed, whose frame as estimated is as tall as
    // the work area: centred, it stands flush with the area's top and
    // bottom, where a frame taller than estimated (above or below) reaches
    // past the area.
    QWidget window(nullptr, Qt::Window);
    window.setWindowTitle(QStringLiteral("placed"));
    const QMargins allowance = windowplace::FrameAllowance(window);
    window.resize(area.width() / 2, area.height() - allowance.top() - allowance.bottom());
    windowplace::PlaceWhenShown(window);
    window.show();
    // Framed, and (once placed again with the real frame) inside.
    const bool framed = QTest::qWaitFor([&] { return !window.windowHandle()->frameMargins().isNull(); }, 20000);
    ASSERT_TRUE(framed);
    // The frame as the X server has it (the widget's keeps the extents read
    // at its last move or resize).
    const auto serverFrame = [&] { return window.windowHandle()->frameGeometry(); };
    const bool inside = QTest::qWaitFor([&] { return area.contains(serverFrame()); }, 20000);
    EXPECT_TRUE(inside) << "frame at " << FrameText(serverFrame()) << ", work area " << FrameText(area);
    qApp->removeEventFilter(&filter);
}

// Run by the second case above in a program of its own on the display. On
// a busy machine the window manager frames a window as late as it gets to,
// and may change its frame after the window's first moves and exposures: a
// frame that then reaches under a window on top is placed again, however
// late.
TEST(WindowPlacerOnAFramingDesktop, DISABLED_FramedLateOnTheDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    windowplace::PlaceOnShowFilter filter;
    qApp->installEventFilter(&filter);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A window on top over the area's lower half.
    QWidget onTop(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    const QRect top(area.left(), area.center().y(), area.width(), area.bottom() - area.center().y() + 1);
    onTop.setGeometry(top);
    onTop.show();
    // Put where asked once mapped (the window manager may map it elsewhere).
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&onTop, 20000));
    onTop.setGeometry(top);
    ASSERT_TRUE(QTest::qWaitFor([&] { return onTop.windowHandle()->isExposed() && onTop.frameGeometry() == top; },
                                20000))
        << "the window on top stands at " << FrameText(onTop.frameGeometry());

    QWidget window(nullptr, Qt::Window);
    window.setWindowTitle(QStringLiteral("placed"));
    const QSize size(area.width() / 4, area.height() / 8);
    window.resize(size);
    windowplace::PlaceWhenShown(window);
    window.show();
    // Where the X server has the frame: the window's position with the
    // extents it was last told. The widget's own frame keeps the extents
    // read at its last move or resize.
    const auto serverFrame = [&] { return window.windowHandle()->frameGeometry(); };
    const auto framedClear = [&] {
        return !window.windowHandle()->frameMargins().isNull() && window.windowHandle()->isExposed() &&
               window.width() >= size.width() && window.height() >= size.height() &&
               area.contains(serverFrame()) && !serverFrame().intersects(top);
    };
    ASSERT_TRUE(QTest::qWaitFor(framedClear, 20000))
        << "frame at " << FrameText(serverFrame()) << ", window on top at " << FrameText(top);

    // The window grows after its first looks (its own layout, late on a
    // busy machine), three times, its frame reaching under the window on top
    // just below each time.
    for (int grown = 0; grown < 3; ++grown) {
        const QRect placed = serverFrame();
        ASSERT_LT(placed.bottom(), top.top()) << "grown " << grown << ": frame at " << FrameText(placed)
                                              << ", window on top at " << FrameText(top);
        // Never so tall that the room above the window on top has none to
        // spare for the frame's growth below.
        const int grow = std::min(top.top() - placed.bottom() + 4, top.top() - area.top() - placed.height() - 12);
        window.resize(window.width(), window.height() + grow);
        EXPECT_TRUE(QTest::qWaitFor(framedClear, 20000)) << "grown " << grown << ": frame at "
                                                           << FrameText(serverFrame()) << ", window on top at "
                                                           << FrameText(top);
    }

    // The window manager changes the frame around the window where it
    // stands, after the window's first looks: a frame that grows at the
    // bottom, as when a resize handle is added, reaches under the window on
    // top just below. Stood in for by a second client of the X server
    // setting the frame's extents.
    const QRect placed = serverFrame();
    ASSERT_LT(placed.bottom(), top.top()) << "frame at " << FrameText(placed) << ", window on top at "
                                          << FrameText(top);
    const QMargins margins = window.windowHandle()->frameMargins();
    // Never taller than the room above the window on top.
    const uint32_t grow =
        uint32_t(std::max(1, std::min(top.top() - placed.bottom() + 10, top.top() - area.top() - placed.height())));
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> hold(connection, xcb_disconnect);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    constexpr char kExtents[] = "_NET_FRAME_EXTENTS";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kExtents - 1, kExtents), nullptr);
    ASSERT_TRUE(atom);
    const xcb_atom_t extents = atom->atom;
    free(atom);
    const uint32_t wider[] = {uint32_t(margins.left()), uint32_t(margins.right()), uint32_t(margins.top()),
                              uint32_t(margins.bottom()) + grow};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), extents,
                        XCB_ATOM_CARDINAL, 32, 4, wider);
    xcb_flush(connection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.windowHandle()->frameMargins().bottom() > margins.bottom(); },
                                20000))
        << "the frame's new extents did not arrive";
    EXPECT_TRUE(QTest::qWaitFor(framedClear, 20000))
        << "frame at " << FrameText(serverFrame()) << ", window on top at " << FrameText(top);

    qApp->removeEventFilter(&filter);
}

// Run by the third case above in a program of its own on the display. A
// window is placed when shown, before the window manager has framed it: the
// one given a place before it was made (whose frame the window manager then
// puts where asked) as the one that was not. Framed once and hidden, it is
// shown again and placed before the window manager frames it anew: it
// stands where it stood.
TEST(WindowPlacerOnAFramingDesktop, DISABLED_ShownAgainOnTheDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    windowplace::PlaceOnShowFilter filter;
    qApp->installEventFilter(&filter);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const bool movedFirst : {false, true}) {
        QWidget window(nullptr, Qt::Window);
        window.setWindowTitle(QStringLiteral("placed"));
        window.resize(area.width() / 4, area.height() / 4);
        if (movedFirst)
            window.move(area.topLeft() + QPoint(10, 10));
        windowplace::PlaceWhenShown(window);
        const auto serverFrame = [&] { return window.windowHandle()->frameGeometry(); };
        const auto framed = [&] {
            return !window.windowHandle()->frameMargins().isNull() && window.windowHandle()->isExposed();
        };
        QRect first;
        for (int shown = 0; shown < 3; ++shown) {
            window.show();
            ASSERT_TRUE(QTest::qWaitFor(framed, 20000)) << "shown " << shown;
            if (shown == 0) {
                // Where the program put it, or centred on the work area, off
                // by no more than the estimate of the frame's margins was.
                first = serverFrame();
                const QPoint off = movedFirst ? first.topLeft() - (area.topLeft() + QPoint(10, 10))
                                              : first.center() - area.center();
                EXPECT_LE(std::max(std::abs(off.x()), std::abs(off.y())), 10)
                    << "moved first: " << movedFirst << ", frame at " << FrameText(first) << ", work area "
                    << FrameText(area);
            }
            EXPECT_TRUE(QTest::qWaitFor([&] { return serverFrame() == first; }, 20000))
                << "moved first: " << movedFirst << ", shown " << shown << ": frame at " << FrameText(serverFrame())
                << ", first at " << FrameText(first);
            window.hide();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !window.windowHandle()->isExposed(); }, 20000));
        }
    }
    qApp->removeEventFilter(&filter);
}
