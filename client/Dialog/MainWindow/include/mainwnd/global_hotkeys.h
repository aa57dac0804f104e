// Global hot keys over X11 key grabs: a key (a virtual-key number, the form
// the user settings keep) is grabbed on the root window of an X connection,
// together with its variants under Caps Lock and Num Lock, so that its press
// reaches this program whichever window has the focus. Where the display is
// not X11 (offscreen, Wayland) every registration fails and one line is
// logged. The key presses come from the connection's event stream (the Qt
// application's, through a native event filter, or one a test reads).
// UI thread only.
#pragma once

#include "controls/hotkey_list.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace mainwnd {

// X modifier bits.
constexpr uint16_t kModShift = 1, kModLock = 2, kModControl = 4, kModAlt = 8, kModNumLock = 16;

// What one hot key grabs: the key symbol and the modifiers held with it.
struct HotKeyGrab {
    uint32_t keysym = 0;
    uint16_t modifiers = 0;
    bool operator==(const HotKeyGrab&) const = default;
};
// The grab of a virtual-key number: bare for F1-F12 and the keypad, with
// Ctrl+Alt for every other key. Nothing for keys without a key symbol.
std::optional<HotKeyGrab> GrabForVirtualKey(int virtualKey);
// The modifier sets grabbed for `modifiers`: alone and with Caps Lock, Num
// Lock and both, so that the lock keys do not stop the hot key.
std::vector<uint16_t> ModifierVariants(uint16_t modifiers);

class CGlobalHotKeys : public hotkey::IHotKeyRegistrar {
public:
    using Pressed = std::function<void(int id)>;

    // On the Qt application's X connection when it has one; otherwise every
    // registration fails.
    CGlobalHotKeys();
    // On a connection the caller owns (tests); null: no X11.
    CGlobalHotKeys(xcb_connection_t* connection, uint32_t root);
    ~CGlobalHotKeys() override;
    CGlobalHotKeys(const CGlobalHotKeys&) = delete;
    CGlobalHotKeys& operator=(const CGlobalHotKeys&) = delete;

    bool Available() const { return m_connection != nullptr; }
    void SetPressed(Pressed pressed) { m_pressed = std::move(pressed); }

    // Grabs `virtualKey` for `id`, replacing what `id` had. False when the
    // display has no key grabs, the key has no key code on this keyboard,
    // or another program holds the combination.
    bool RegisterHotKey(int id, int virtualKey) override;
    void UnregisterHotKey(int id) override;
    void UnregisterAll();
    bool Registered(int id) const { return m_grabs.count(id) != 0; }

    // A key press read from the connection: calls Pressed with the hot key's
    // id and gives it back; 0 when it is none of ours.
    int OnKeyPress(uint8_t keycode, uint16_t state);

private:
    struct Grabbed {
        uint8_t keycode = 0;
        uint16_t modifiers = 0;
    };
    class EventFilter;
    void Ungrab(const Grabbed& grab);
    void LogUnavailable();

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    std::map<int, Grabbed> m_grabs;
    Pressed m_pressed;
    std::unique_ptr<EventFilter> m_filter;
    bool m_logged = false;
};

} // namespace mainwnd
