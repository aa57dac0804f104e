// The global hot keys: which key grabs what, what a press does, the results
// the settings page reads, the failure where the display has no key grabs
// (offscreen), and real grabs on a private X server (Xvfb) where another
// program holding the key refuses ours and a pressed key reaches us.
#include "mainwnd_fixture.h"

#include "mainwnd/global_hotkeys.h"
#include "mainwnd/main_hotkeys.h"
#include "mainwnd/ovikim_dlg.h"

#include "controls/hotkey_list.h"
#include "faces/screenshot_view.h"

#include "testsupport/xvfb.h"
#include "testsupport/waits.h"

#include <poll.h>

#include <xcb/xcb.h>

#include <chrono>
#include <set>

using namespace mwtest;
using mainwnd::CGlobalHotKeys;
using mainwnd::HotKeyAction;
using mainwnd::HotKeyGrab;

namespace {

constexpr int kF5 = 116;
constexpr uint16_t kCtrlAlt = mainwnd::kModControl | mainwnd::kModAlt;

// Records registrations; refuses the keys in `taken`.
class FakeRegistrar : public hotkey::IHotKeyRegistrar {
public:
    bool RegisterHotKey(int id, int vk) override
    {
        calls.push_back("+" + std::to_string(id) + ":" + std::to_string(vk));
        return taken.count(vk) == 0;
    }
    void UnregisterHotKey(int id) override { calls.push_back("-" + std::to_string(id)); }
    std::vector<std::string> calls;
    std::set<int> taken;
};

class NoScreen : public faces::ScreenSource {
public:
    bool Available() const override { return false; }
    QImage Grab() override { return {}; }
};

} // namespace

TEST(MainHotKeyRules, KeysAndModifiersOfTheGrabs)
{
    const struct {
        int vk;
        std::optional<HotKeyGrab> grab;
    } cases[] = {
        {kF5, HotKeyGrab{0xffc2, 0}},          // F5 bare
        {112, HotKeyGrab{0xffbe, 0}},          // F1
        {123, HotKeyGrab{0xffc9, 0}},          // F12
        {'Z', HotKeyGrab{0x7a, kCtrlAlt}},     // Ctrl+Alt+Z, the key's small letter
        {'B', HotKeyGrab{0x62, kCtrlAlt}},     // the default show/hide key
        {'7', HotKeyGrab{0x37, kCtrlAlt}},
        {96, HotKeyGrab{0xffb0, 0}},           // keypad 0 bare
        {110, HotKeyGrab{0xffae, 0}},          // keypad . bare
        {111, HotKeyGrab{0xffaf, kCtrlAlt}},   // keypad / is outside the bare range
        {33, HotKeyGrab{0xff55, kCtrlAlt}},    // Page up
        {186, HotKeyGrab{0x3b, kCtrlAlt}},     // ;
        {0, std::nullopt},                     // no key
        {17, std::nullopt},                    // Ctrl itself
    };
    for (const auto& c : cases)
        EXPECT_EQ(mainwnd::GrabForVirtualKey(c.vk), c.grab) << c.vk;
    EXPECT_EQ(mainwnd::ModifierVariants(kCtrlAlt), (std::vector<uint16_t>{kCtrlAlt, kCtrlAlt | 2, kCtrlAlt | 16, kCtrlAlt | 18}))
        << "Caps Lock and Num Lock do not stop a hot key";
}

TEST(MainHotKeyRules, WhatAPressDoes)
{
    const struct {
        int id;
        bool visible, locked;
        HotKeyAction action;
    } cases[] = {
        {1001, true, false, HotKeyAction::HideWindow},
        {1001, false, false, HotKeyAction::ShowWindow},
        {1001, false, true, HotKeyAction::ShowWindow},   // shows the lock view
        {1002, true, false, HotKeyAction::Screenshot},
        {1003, true, false, HotKeyAction::OpenPendingSender},
        {1003, true, true, HotKeyAction::Nothing},        // the lock keeps messages closed
        {1004, true, false, HotKeyAction::Nothing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mainwnd::HotKeyActionFor(c.id, c.visible, c.locked), c.action) << c.id << c.visible << c.locked;
}

TEST(MainHotKeyRules, RegistrationResultsReachTheSettingsPageFlags)
{
    FakeRegistrar registrar;
    registrar.taken = {kF5};
    const auto keys = mainwnd::GlobalHotKeyCodes('B', 0, kF5);
    EXPECT_EQ(keys, (std::array<int, 3>{'B', 0, kF5}));
    EXPECT_EQ(mainwnd::RegisterGlobalHotKeys(registrar, keys), (std::array<bool, 3>{true, false, false}));
    EXPECT_EQ(registrar.calls, (std::vector<std::string>{"-1001", "+1001:66", "-1002", "-1003", "+1003:116"}))
        << "each id released first; no key, no registration";
    EXPECT_TRUE(hotkey::HotKeyRegistered(1001));
    EXPECT_FALSE(hotkey::HotKeyRegistered(1002));
    EXPECT_FALSE(hotkey::HotKeyRegistered(1003));
    mainwnd::UnregisterGlobalHotKeys(registrar);
    EXPECT_FALSE(hotkey::HotKeyRegistered(1001));
}

TEST(MainHotKeyLayer, NoKeyGrabsWithoutAnX11Display)
{
    App();
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    CGlobalHotKeys keys;
    EXPECT_FALSE(keys.Available());
    EXPECT_FALSE(keys.RegisterHotKey(1001, kF5));
    EXPECT_FALSE(keys.RegisterHotKey(1002, 'Z'));
    EXPECT_FALSE(keys.Registered(1001));
    EXPECT_EQ(mainwnd::RegisterGlobalHotKeys(keys, {kF5, 'D', 'X'}), (std::array<bool, 3>{false, false, false}));
    EXPECT_FALSE(hotkey::HotKeyRegistered(1002));
    EXPECT_EQ(keys.OnKeyPress(71, 0), 0);
}

TEST(MainHotKeyWindow, ShowHideAndScreenshotWithoutAScreen)
{
    App();
    COvikIMDlg window;
    FakeRegistrar registrar;
    NoScreen screen;
    std::vector<std::wstring> inserted;
    mainwnd::MainHotKeys::Services services;
    services.registrar = &registrar;
    services.screen = &screen;
    services.insertImage = [&](const std::wstring& path) { inserted.push_back(path); };
    {
        mainwnd::MainHotKeys hotKeys(window, services);
        EXPECT_EQ(mainwnd::ProgramHotKeyRegistrar(), &registrar) << "the settings page registers through it";
        window.Window().show();
        Pump();
        hotKeys.OnHotKey(1001);
        EXPECT_FALSE(window.Window().isVisible());
        hotKeys.OnHotKey(1001);
        Pump();
        EXPECT_TRUE(window.Window().isVisible());
        // A display that refuses reading the screen opens no viewer.
        EXPECT_FALSE(hotKeys.TakeScreenshot());
        hotKeys.OnHotKey(1002);
        EXPECT_TRUE(inserted.empty());
        EXPECT_FALSE(faces::IsCaptureRunning());
        // No conversation shown: the picture goes nowhere.
        EXPECT_FALSE(mainwnd::InsertCapturedImage(L"/tmp/none.bmp"));
        window.Window().hide();
    }
    EXPECT_EQ(mainwnd::ProgramHotKeyRegistrar(), nullptr);
}

#ifdef OVIK_HAVE_XTEST
bool PressKeysOn(const std::string& display, const std::vector<unsigned long>& keysyms);

namespace {

using testsupport::PrivateDisplay;

// One client of the display with its root window.
struct Client {
    explicit Client(const std::string& display)
    {
        connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection) == 0)
            root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    ~Client() { xcb_disconnect(connection); }
    bool ok() const { return root != 0; }
    // The ids of the hot keys whose presses arrive within the time-out.
    std::vector<int> Presses(CGlobalHotKeys& keys, size_t expected)
    {
        std::vector<int> ids;
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kSafetyWait;
        while (ids.size() < expected && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&ready, 1, 100);
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                    const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                    lastKeycode = press->detail;
                    lastState = press->state;
                    if (const int id = keys.OnKeyPress(press->detail, press->state))
                        ids.push_back(id);
                }
                std::free(event);
            }
        }
        return ids;
    }
    xcb_connection_t* connection = nullptr;
    uint32_t root = 0;
    uint8_t lastKeycode = 0;
    uint16_t lastState = 0;
};

} // namespace

TEST(MainHotKeyLayer, RealGrabsOnAnXServer)
{
    PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb";
    Client ours(display.name());
    Client other(display.name());
    ASSERT_TRUE(ours.ok() && other.ok());
    CGlobalHotKeys keys(ours.connection, ours.root);
    CGlobalHotKeys theirs(other.connection, other.root);
    std::vector<int> pressed;
    keys.SetPressed([&](int id) { pressed.push_back(id); });
    ASSERT_TRUE(keys.Available());
    EXPECT_TRUE(keys.RegisterHotKey(1001, kF5));
    EXPECT_TRUE(keys.RegisterHotKey(1002, 'Z'));
    EXPECT_FALSE(keys.RegisterHotKey(1003, 17)) << "a key without a key symbol";

    // Another program cannot take what we hold, and we cannot take what it
    // holds: the result says so.
    EXPECT_FALSE(theirs.RegisterHotKey(1001, kF5));
    EXPECT_TRUE(theirs.RegisterHotKey(1003, 'X'));
    EXPECT_FALSE(keys.RegisterHotKey(1003, 'X'));
    EXPECT_FALSE(keys.Registered(1003));

    // Pressed on the display: F5 alone, Ctrl+Alt+Z; Z alone is no hot key.
    ASSERT_TRUE(PressKeysOn(display.name(), {0xffc2}));
    ASSERT_TRUE(PressKeysOn(display.name(), {0x7a}));
    ASSERT_TRUE(PressKeysOn(display.name(), {0xffe3, 0xffe9, 0x7a}));   // Control_L, Alt_L, z
    EXPECT_EQ(ours.Presses(keys, 2), (std::vector<int>{1001, 1002}));
    EXPECT_EQ(pressed, (std::vector<int>{1001, 1002}));

    // With Num Lock on the press carries its bit; the grab's variant still
    // catches it. A press with Shift added is another combination.
    pressed.clear();
    ASSERT_TRUE(PressKeysOn(display.name(), {0xff7f}));   // Num_Lock on
    ASSERT_TRUE(PressKeysOn(display.name(), {0xffc2}));
    ASSERT_TRUE(PressKeysOn(display.name(), {0xff7f}));   // and off
    EXPECT_EQ(ours.Presses(keys, 1), std::vector<int>{1001});
    EXPECT_NE(ours.lastState & mainwnd::kModNumLock, 0) << "the press came with Num Lock";
    EXPECT_EQ(keys.OnKeyPress(ours.lastKeycode, mainwnd::kModLock), 1001);
    EXPECT_EQ(keys.OnKeyPress(ours.lastKeycode, mainwnd::kModShift), 0);

    // Released, the key is free for the other program.
    keys.UnregisterHotKey(1001);
    EXPECT_TRUE(theirs.RegisterHotKey(1001, kF5));
    theirs.UnregisterAll();
    keys.UnregisterAll();
}
#endif
