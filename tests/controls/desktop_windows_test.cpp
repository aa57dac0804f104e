// The windows on top of the desktop as another program on the same X server
// declares them: its frames are read as it states them, and values no
// window can have (frame extents of any 32-bit number, lists naming no
// window) are held to what the server's coordinates allow.
#include "controls/desktop_windows.h"

#include "common/window_place.h"
#include "testsupport/xvfb.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Another program on the display: it makes windows, marks them above and
// writes the desktop's list of windows, as any client of the server may.
class Neighbour {
public:
    explicit Neighbour(const std::string& display) : m_connection(xcb_connect(display.c_str(), nullptr))
    {
        if (!xcb_connection_has_error(m_connection))
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~Neighbour() { xcb_disconnect(m_connection); }
    Neighbour(const Neighbour&) = delete;
    Neighbour& operator=(const Neighbour&) = delete;

    bool ok() const { return m_root != 0; }

    xcb_atom_t Atom(const std::string& name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.c_str()), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    // A shown window above the others at the place, with the frame extents
    // given (none when empty).
    xcb_window_t Window(int16_t x, int16_t y, uint16_t width, uint16_t height, const std::vector<uint32_t>& extents)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, x, y, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t above = Atom("_NET_WM_STATE_ABOVE");
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1,
                            &above);
        if (!extents.empty())
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, Atom("_NET_FRAME_EXTENTS"),
                                XCB_ATOM_CARDINAL, 32, uint32_t(extents.size()), extents.data());
        xcb_map_window(m_connection, window);
        return window;
    }

    void List(const std::vector<uint32_t>& windows)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, Atom("_NET_CLIENT_LIST_STACKING"),
                            XCB_ATOM_WINDOW, 32, uint32_t(windows.size()), windows.data());
        // A round trip: the server has done all of the above.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
};

struct Connection {
    explicit Connection(const std::string& display) : connection(xcb_connect(display.c_str(), nullptr)) {}
    ~Connection() { xcb_disconnect(connection); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    xcb_connection_t* connection;
};

TEST(DesktopWindows, FramesAsAnotherProgramStatesThemHeldToTheServersCoordinates)
{
    testsupport::PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb here";
    Neighbour neighbour(display.name());
    ASSERT_TRUE(neighbour.ok());
    Connection reader(display.name());
    ASSERT_EQ(xcb_connection_has_error(reader.connection), 0);

    // The widest frame the reader gives: the largest window the server
    // knows, with a frame as wide again on each side.
    constexpr int kMost = 0xFFFF;
    struct Case {
        const char* what;
        std::vector<uint32_t> extents;
        QRect frame;
    } cases[] = {
        {"a frame of a few pixels", {1, 2, 3, 4}, QRect(9, 17, 103, 57)},
        {"no frame", {}, QRect(10, 20, 100, 50)},
        {"extents that are not four values", {1, 2, 3}, QRect(10, 20, 100, 50)},
        {"extents of the largest int", {2147483647u, 2147483647u, 2147483647u, 2147483647u},
         QRect(10 - kMost, 20 - kMost, 100 + 2 * kMost, 50 + 2 * kMost)},
        {"extents of the largest 32-bit number", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
         QRect(10 - kMost, 20 - kMost, 100 + 2 * kMost, 50 + 2 * kMost)},
        {"one side of the largest int", {0, 2147483647u, 0, 0}, QRect(10, 20, 100 + kMost, 50)},
    };
    std::vector<uint32_t> listed;
    for (const Case& c : cases)
        listed.push_back(neighbour.Window(10, 20, 100, 50, c.extents));
    // Names of windows that do not exist are passed over.
    listed.insert(listed.begin() + 2, {0x7FFFFFFFu, 0xFFFFFFFFu});
    neighbour.List(listed);

    const std::vector<windowplace::DesktopWindow> found = windowplace::WindowsOnTopOfDesktop(reader.connection);
    ASSERT_EQ(found.size(), std::size(cases));
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i].frame, cases[i].frame) << cases[i].what;

    // The rule places a window clear of the small frames where one is free,
    // or above them all: none of these frames overflows it.
    std::vector<windowplace::Box> onTop;
    for (const windowplace::DesktopWindow& window : found)
        onTop.push_back(windowplace::Box{window.frame.left(), window.frame.top(),
                                         window.frame.left() + window.frame.width(),
                                         window.frame.top() + window.frame.height()});
    const windowplace::SightPlacement placed =
        windowplace::SightRule(windowplace::Box{0, 0, 320, 240}, windowplace::Box{}, false, onTop)
            .Place(windowplace::Box{60, 60, 260, 160});
    EXPECT_FALSE(placed.clear);
    EXPECT_TRUE(placed.above);
    EXPECT_EQ(placed.rect, (windowplace::Box{60, 60, 260, 160}));
}

} // namespace
