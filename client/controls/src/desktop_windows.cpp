#include "controls/desktop_windows.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace windowplace {
namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// The atoms of the names, asked together (XCB_ATOM_NONE for a name the
// server does not know: no window then has the property).
template <size_t N>
std::array<xcb_atom_t, N> Atoms(xcb_connection_t* connection, const std::array<std::string_view, N>& names)
{
    std::array<xcb_intern_atom_cookie_t, N> cookies;
    for (size_t i = 0; i < N; ++i)
        cookies[i] = xcb_intern_atom(connection, 1, static_cast<uint16_t>(names[i].size()), names[i].data());
    std::array<xcb_atom_t, N> atoms;
    for (size_t i = 0; i < N; ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    return atoms;
}

// The values of a 32-bit property (atoms, cardinals, windows); empty when
// the window has none or the reply is not 32-bit.
std::vector<uint32_t> Values(xcb_connection_t* connection, xcb_get_property_cookie_t cookie)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->format != 32)
        return {};
    // No more values than the reply carries: its length counts the 4-byte
    // units that follow its header.
    const size_t count = std::min<size_t>(reply->value_len, reply->length);
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + count);
}

xcb_get_property_cookie_t Ask(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                              xcb_atom_t type)
{
    // 1024 values: more than any list of windows or states on one desktop.
    return xcb_get_property(connection, 0, window, property, type, 0, 1024);
}

} // namespace

std::vector<DesktopWindow> WindowsOnTopOfDesktop()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return WindowsOnTopOfDesktop(x11 ? x11->connection() : nullptr);
}

std::vector<DesktopWindow> WindowsOnTopOfDesktop(xcb_connection_t* connection)
{
    if (!connection || xcb_connection_has_error(connection))
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto [clients, state, above, hidden, extents, desktop, currentDesktop] =
        Atoms<7>(connection, {"_NET_CLIENT_LIST_STACKING", "_NET_WM_STATE", "_NET_WM_STATE_ABOVE",
                              "_NET_WM_STATE_HIDDEN", "_NET_FRAME_EXTENTS", "_NET_WM_DESKTOP",
                              "_NET_CURRENT_DESKTOP"});
    if (clients == XCB_ATOM_NONE || state == XCB_ATOM_NONE || above == XCB_ATOM_NONE)
        return {};   // no window manager that tells
    const std::vector<uint32_t> windows = Values(connection, Ask(connection, root, clients, XCB_ATOM_WINDOW));
    const std::vector<uint32_t> current = Values(connection, Ask(connection, root, currentDesktop, XCB_ATOM_CARDINAL));

    // Every question is sent before the first answer is read: one round
    // trip for the whole desktop.
    struct Asked {
        xcb_window_t window;
        xcb_get_property_cookie_t state, extents, desktop;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
    };
    std::vector<Asked> asked;
    asked.reserve(windows.size());
    for (const uint32_t window : windows)
        asked.push_back({window, Ask(connection, window, state, XCB_ATOM_ATOM),
                         Ask(connection, window, extents, XCB_ATOM_CARDINAL),
                         Ask(connection, window, desktop, XCB_ATOM_CARDINAL),
                         xcb_get_window_attributes(connection, window), xcb_get_geometry(connection, window),
                         xcb_translate_coordinates(connection, window, root, 0, 0)});

    std::vector<DesktopWindow> found;
    for (const Asked& a : asked) {
        const std::vector<uint32_t> states = Values(connection, a.state);
        const std::vector<uint32_t> frame = Values(connection, a.extents);
        const std::vector<uint32_t> onDesktop = Values(connection, a.desktop);
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, a.attributes, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, a.geometry, nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(connection, a.origin, nullptr));
        const bool onTop = std::find(states.begin(), states.end(), above) != states.end() &&
                           std::find(states.begin(), states.end(), hidden) == states.end();
        // 0xFFFFFFFF: on every desktop.
        const bool here = onDesktop.empty() || current.empty() || onDesktop[0] == 0xFFFFFFFFu ||
                          onDesktop[0] == current[0];
        if (!onTop || !here || !attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !geometry ||
            !origin)
            continue;
        // The extents are any 32-bit numbers a client set; a frame wider
        // than the server's whole coordinate range covers no more than one
        // that wide, and within it every sum below stays small.
        auto extent = [&](size_t side) { return frame.size() == 4 ? int(std::min<uint32_t>(frame[side], 0xFFFF)) : 0; };
        const int left = extent(0), right = extent(1), top = extent(2), bottom = extent(3);
        found.push_back({a.window, QRect(origin->dst_x - left, origin->dst_y - top, geometry->width + left + right,
                                         geometry->height + top + bottom)});
    }
    return found;
}

} // namespace windowplace
