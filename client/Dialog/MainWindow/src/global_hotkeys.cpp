// Global hot keys over X11 key grabs.
#include "mainwnd/global_hotkeys.h"

#include "mainwnd/main_timers.h"

#include "event/client_log.h"
#include "platform/log.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace mainwnd {

namespace {

// Key symbols of the virtual-key numbers that have one.
std::optional<uint32_t> KeysymForVirtualKey(int vk)
{
    // Letters and digits have virtual-key numbers equal to their ASCII codes, so 'C' (67) gives
    // 0x61 + 2 = 0x63, the symbol of the small c, while '5' goes through the next test unchanged
    // as 0x35.
    if (vk >= 'A' && vk <= 'Z')
        return 0x61 + (vk - 'A');   // the small letter: the key's first symbol
    if (vk >= '0' && vk <= '9')
        return static_cast<uint32_t>(vk);
    if (vk >= 112 && vk <= 123)
        return 0xffbe + (vk - 112);   // F1..F12
    if (vk >= 96 && vk <= 105)
        return 0xffb0 + (vk - 96);    // keypad 0..9
    switch (vk) {
    case 106: return 0xffaa;   // keypad *
    case 107: return 0xffab;   // keypad +
    case 108: return 0xffac;   // keypad separator
    case 109: return 0xffad;   // keypad -
    case 110: return 0xffae;   // keypad .
    case 111: return 0xffaf;   // keypad /
    case 8: return 0xff08;     // Backspace
    case 9: return 0xff09;     // Tab
    case 13: return 0xff0d;    // Return
    case 19: return 0xff13;    // Pause
    case 27: return 0xff1b;    // Escape
    case 32: return 0x20;      // space
    case 33: return 0xff55;    // Page up
    case 34: return 0xff56;    // Page down
    case 35: return 0xff57;    // End
    case 36: return 0xff50;    // Home
    case 37: return 0xff51;    // Left
    case 38: return 0xff52;    // Up
    case 39: return 0xff53;    // Right
    case 40: return 0xff54;    // Down
    case 45: return 0xff63;    // Insert
    case 46: return 0xffff;    // Delete
    case 186: return 0x3b;     // ;
    case 187: return 0x3d;     // =
    case 188: return 0x2c;     // ,
    case 189: return 0x2d;     // -
    case 190: return 0x2e;     // .
    case 191: return 0x2f;     // /
    case 192: return 0x60;     // `
    case 219: return 0x5b;     // [
    case 220: return 0x5c;     // backslash
    case 221: return 0x5d;     // ]
    case 222: return 0x27;     // '
    // A number without a symbol ends the registration before any request for it goes to the X
    // server: GrabForVirtualKey passes the empty result on and RegisterHotKey returns false.
    default: return std::nullopt;
    }
}

// The key code that gives `keysym` on this keyboard, 0 when none does.
uint8_t KeycodeFor(xcb_connection_t* connection, uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const uint8_t first = setup->min_keycode;
    // The range counts both ends: key codes 8 to 255 give 248.
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    // This waits for the server's answer. The reply is allocated for the caller, hence the free
    // below.
    xcb_get_keyboard_mapping_reply_t* mapping =
        xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, first, count), nullptr);
    if (!mapping)
        return 0;
    // The symbols lie inside the reply, so it may be freed only after the search.
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    const int perCode = mapping->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(mapping);
    uint8_t found = 0;
    // The table holds perCode symbols for each key code in turn, so the index divided by perCode
    // is the key's offset. With first 8 and 7 symbols per key, index 212 gives 8 + 30 = 38. The
    // lowest key code carrying the symbol in any column wins, and testing perCode keeps the
    // division from meeting zero.
    for (int i = 0; i < total && perCode > 0; ++i)
        if (symbols[i] == keysym) {
            found = static_cast<uint8_t>(first + i / perCode);
            break;
        }
    std::free(mapping);
    return found;
}

constexpr uint16_t kLockBits = kModLock | kModNumLock;

} // namespace

std::optional<HotKeyGrab> GrabForVirtualKey(int virtualKey)
{
    const std::optional<uint32_t> keysym = KeysymForVirtualKey(virtualKey);
    if (!keysym)
        return std::nullopt;
    return HotKeyGrab{*keysym, HotKeyNeedsCtrlAlt(virtualKey) ? uint16_t(kModControl | kModAlt) : uint16_t(0)};
}

// An X key grab matches the modifier state exactly, so a grab on the bare combination would miss
// the press while Caps Lock or Num Lock is on. Grabbing and releasing both go through this list,
// which keeps them symmetrical.
std::vector<uint16_t> ModifierVariants(uint16_t modifiers)
{
    return {modifiers, uint16_t(modifiers | kModLock), uint16_t(modifiers | kModNumLock),
            uint16_t(modifiers | kModLock | kModNumLock)};
}

// Key presses of the application's X connection that our grabs caused.
class CGlobalHotKeys::EventFilter : public QAbstractNativeEventFilter {
public:
    explicit EventFilter(CGlobalHotKeys& owner) : m_owner(owner) {}
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        // The message is an xcb event only under this type name; the casts below depend on it.
        if (eventType != "xcb_generic_event_t" || !message)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client and is no part of the event type.
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
            return false;
        const auto* press = static_cast<const xcb_key_press_event_t*>(message);
        // A press grabbed on the root window is reported there.
        if (press->event != m_owner.m_root)
            return false;
        // True keeps Qt from handling the press further. Since 0 stands for no match, an id has to
        // be nonzero for its press to be consumed here.
        return m_owner.OnKeyPress(press->detail, press->state) != 0;
    }

private:
    CGlobalHotKeys& m_owner;
};

// Without an X11 connection the object stays usable but inert: m_connection remains null and
// RegisterHotKey reports failure. Otherwise the grabs go on the root window of the first screen.
CGlobalHotKeys::CGlobalHotKeys()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (!screens.rem)
        return;
    m_connection = connection;
    m_root = screens.data->root;
    m_filter = std::make_unique<EventFilter>(*this);
    qGuiApp->installNativeEventFilter(m_filter.get());
}

// No event filter is installed here, so presses count only when OnKeyPress is called directly.
CGlobalHotKeys::CGlobalHotKeys(xcb_connection_t* connection, uint32_t root) : m_connection(connection), m_root(root)
{
}

CGlobalHotKeys::~CGlobalHotKeys()
{
    UnregisterAll();
    if (m_filter && qGuiApp)
        qGuiApp->removeNativeEventFilter(m_filter.get());
}

void CGlobalHotKeys::LogUnavailable()
{
    if (m_logged)
        return;
    m_logged = true;
    const QString platform = qGuiApp ? QGuiApplication::platformName() : QStringLiteral("none");
    platform::Write_LogW(ClientLog(), platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__,
                       L"global hot keys are not available on this display (%ls)", platform.toStdWString().c_str());
}

// The id's former key is released first, so a false return leaves the id with no key at all.
bool CGlobalHotKeys::RegisterHotKey(int id, int virtualKey)
{
    UnregisterHotKey(id);
    if (!m_connection) {
        LogUnavailable();
        return false;
    }
    const std::optional<HotKeyGrab> grab = GrabForVirtualKey(virtualKey);
    if (!grab)
        return false;
    const uint8_t keycode = KeycodeFor(m_connection, grab->keysym);
    if (keycode == 0)
        return false;
    // Every variant is asked for and checked; one refused (another program
    // holds it) gives the key up whole.
    std::vector<xcb_void_cookie_t> cookies;
    // All four requests go out before the first answer is awaited, which saves a round trip for
    // each.
    for (uint16_t modifiers : ModifierVariants(grab->modifiers))
        cookies.push_back(xcb_grab_key_checked(m_connection, 1, m_root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    // The loop goes on after a refusal because every checked request needs its answer collected,
    // and each error is ours to free.
    for (xcb_void_cookie_t cookie : cookies)
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            refused = true;
            std::free(error);
        }
    const Grabbed grabbed{keycode, grab->modifiers};
    if (refused) {
        Ungrab(grabbed);
        return false;
    }
    m_grabs[id] = grabbed;
    return true;
}

void CGlobalHotKeys::Ungrab(const Grabbed& grab)
{
    // Releasing a variant another program holds does not touch its grab.
    for (uint16_t modifiers : ModifierVariants(grab.modifiers))
        xcb_ungrab_key(m_connection, grab.keycode, m_root, modifiers);
    // Ungrab requests are only buffered until the flush; without it the key could stay taken.
    xcb_flush(m_connection);
}

void CGlobalHotKeys::UnregisterHotKey(int id)
{
    const auto it = m_grabs.find(id);
    if (it == m_grabs.end())
        return;
    // Copied because erasing invalidates the iterator. The entry has to go before the search
    // below, or it would find itself and the key would never be released.
    const Grabbed grab = it->second;
    m_grabs.erase(it);
    // Two ids of ours on one combination share the grab: it stays while
    // the other holds it.
    for (const auto& [other, held] : m_grabs)
        if (held.keycode == grab.keycode && held.modifiers == grab.modifiers)
            return;
    if (m_connection)
        Ungrab(grab);
}

void CGlobalHotKeys::UnregisterAll()
{
    // Each pass removes one entry, so the loop ends. Going through UnregisterHotKey releases a
    // shared combination once, with its last id.
    while (!m_grabs.empty())
        UnregisterHotKey(m_grabs.begin()->first);
}

int CGlobalHotKeys::OnKeyPress(uint8_t keycode, uint16_t state)
{
    // Lock keys and mouse buttons in the state are dropped, as the stored modifiers hold neither.
    // What is left must be equal, so Shift held on top of Ctrl+Alt is no match.
    const uint16_t held = state & ~kLockBits & (kModShift | kModControl | kModAlt | 0xe0);
    // When two ids share a combination, only the first one met is reported.
    for (const auto& [id, grab] : m_grabs)
        if (grab.keycode == keycode && grab.modifiers == held) {
            if (m_pressed)
                m_pressed(id);
            return id;
        }
    return 0;
}

} // namespace mainwnd
