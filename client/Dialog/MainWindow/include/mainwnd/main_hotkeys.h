// The main window's global hot keys and the screenshot they can take: the
// three keys of the user settings (show or hide the main window, take a
// screenshot, open the next pending message) registered at each successful
// login and released when the client signs out or quits; the lock view's
// hint names the unlock key. A saved screenshot goes into the input box of
// the conversation used last. UI thread.
#pragma once

#include "mainwnd/global_hotkeys.h"
#include "mainwnd/main_timers.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

class COvikIMDlg;
class QWidget;
namespace hotkey {
class IHotKeyRegistrar;
}
namespace faces {
class ScreenSource;
class ScreenShotHotKey;
}

namespace mainwnd {

// What a press of a global hot key does. A locked client opens no
// conversation: the pending messages wait for the unlock.
enum class HotKeyAction { Nothing, HideWindow, ShowWindow, Screenshot, OpenPendingSender };
HotKeyAction HotKeyActionFor(int id, bool mainWindowVisible, bool locked);

// The keys of the three global hot keys in id order (1001, 1002, 1003)
// from the user settings' show/hide, screenshot and get-message keys.
std::array<int, 3> GlobalHotKeyCodes(int showMainWnd, int snap, int getMsg);

// Registers the three keys with `registrar` (each id released first) and
// stores each result in the id's flag that the hot-key settings page reads.
// A key of 0 is not registered. The three results in id order.
std::array<bool, 3> RegisterGlobalHotKeys(hotkey::IHotKeyRegistrar& registrar, const std::array<int, 3>& keys);
void UnregisterGlobalHotKeys(hotkey::IHotKeyRegistrar& registrar);

// The registrar the program's settings page uses (null: none).
hotkey::IHotKeyRegistrar* ProgramHotKeyRegistrar();
void SetProgramHotKeyRegistrar(hotkey::IHotKeyRegistrar* registrar);

// The picture of a screenshot as a picture of the input box of the
// conversation used last: the chat or group chat whose input box had the
// focus last, when it is shown, else the last one of the other kind; the box
// gets the focus. False when neither is shown.
bool InsertCapturedImage(const std::wstring& path);
// True when, of the two kinds, a group chat's input box had the focus last
// (followed from the first MainHotKeys on).
bool LastFocusedConversationIsGroupChat();

class MainHotKeys {
public:
    struct Services {
        // The hot-key layer (default: X11 key grabs on the application's
        // display, made here).
        hotkey::IHotKeyRegistrar* registrar = nullptr;
        // The screen of the screenshot (default: the running display's).
        faces::ScreenSource* screen = nullptr;
        // Where a saved screenshot goes (default: InsertCapturedImage).
        std::function<void(const std::wstring& path)> insertImage;
    };

    explicit MainHotKeys(COvikIMDlg& window);
    MainHotKeys(COvikIMDlg& window, Services services);
    ~MainHotKeys();
    MainHotKeys(const MainHotKeys&) = delete;
    MainHotKeys& operator=(const MainHotKeys&) = delete;

    // The user settings' keys registered (a successful login).
    std::array<bool, 3> RegisterFromSettings();
    void UnregisterAll();
    hotkey::IHotKeyRegistrar& Registrar() const { return *m_services.registrar; }
    // A press of hot key `id`.
    void OnHotKey(int id);
    // The screenshot viewer over the frozen screen, modal; its saved picture
    // goes to the conversation used last. False when no viewer ran.
    bool TakeScreenshot();

private:
    void After(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void FillLockHint();

    COvikIMDlg& m_window;
    Services m_services;
    std::unique_ptr<CGlobalHotKeys> m_own;
    std::unique_ptr<faces::ScreenSource> m_ownScreen;
    std::unique_ptr<faces::ScreenShotHotKey> m_screenshot;
    bool m_registered = false;
    std::function<void(COvikIMDlg&, uint32_t, uintptr_t, intptr_t)> m_earlierAfter;
};

} // namespace mainwnd
