// The client program's start-up and shutdown without its widgets: make sure
// the background service runs, take the "ovikim" lock, install the crash
// handler, build the application singleton, choose the skin of the account
// that signed in last, get the main window from the dialog manager, run it
// until it closes, then end the history manager program and drop the
// singleton. The program supplies the main window's class and its run.
// Main thread only.
#pragma once

#include "app/main_window.h"
#include "platform/single_instance.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Set when Alt+F4 was pressed on any window of the client; the main window
// reads and clears it when it handles the close request. UI thread.
extern bool AltF4Pressed;

constexpr uint32_t WM_SYSKEYDOWN_CODE = 0x104;
constexpr uint32_t VK_F4_CODE = 0x73;
constexpr uint32_t WM_ALT_F4 = 2034; // 0x7F2: the close request to the main window

// The program's key filter: Alt+F4 on any window posts the close request to
// the main window and sets AltF4Pressed before the key is handled. True when
// it did so; the key goes on to its window in every case. UI thread.
bool ProcessMessageFilter(uint32_t message, uint32_t key, bool altDown);

// A browser login link handed to the client as its last argument
// ("ovikim://interface/login?host=..&port=..&uid=..&authid=..&timestamp=..
// &autologin=..&chattoid=.."); other keys are ignored.
struct ClientLoginLink {
    std::wstring host, port, uid, authid, timestamp, autologin, chattoid;
};
// Nothing when the argument holds no "interface/login?".
std::optional<ClientLoginLink> ParseClientCommandLine(const std::wstring& lastArgument);

// The tray flag of the messaging layer: off when the command line's last
// word is exactly "notray". UI thread, at start.
void ApplyTrayArgument(const std::wstring& lastArgument);

// The skin index used when no earlier account chose one.
constexpr int kDefaultSkinIndex = 201;

// The start-up keeps no update-check flag for the main window: it would be
// 1 from start to end, as nothing clears it, so the update timer checks
// without asking one.
class CClientStartup {
public:
    // Makes a main window (a CMainWindowCore) for the dialog manager.
    using MainWindowFactory = std::function<CMainWindowCore*()>;
    // Runs the main window until it closes (the program's event loop).
    using ModalRun = std::function<void(CMainWindowCore& mainWindow)>;

    CClientStartup() = default;
    ~CClientStartup();

    // The whole start-up; false when it ended before the main window ran.
    bool InitInstance(MainWindowFactory factory, ModalRun run);
    // What follows the main window's run, in this order: the main window
    // goes back to the dialog manager, the history manager program is
    // ended, the crash reports are uninstalled. InitInstance does it when
    // the run returns; a run that cannot return (the display went away
    // under the toolkit's loop) does it itself. Once only.
    void EndRun();
    // Drops the singleton when one was made.
    void ExitInstance();

    // The skin index chosen from global.xml (for tests).
    static int ChooseSkinIndex();

private:
    bool RunMain(MainWindowFactory factory, ModalRun run);

    std::unique_ptr<platform::SingleInstanceLock> m_clientLock;
    bool m_crashHandler = false;
    bool m_madeSingleton = false;
    // While the main window runs: it, and the service start waiting for its
    // first paint and the heap's give-back timer (objects of the
    // application, dropped when the run ends or gone with the application).
    CMainWindowCore* m_running = nullptr;
    std::function<void()> m_dropServiceStart;
};
