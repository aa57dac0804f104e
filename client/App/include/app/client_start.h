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

#include <functional>
#include <memory>

// The skin index used when no earlier account chose one.
constexpr int kDefaultSkinIndex = 201;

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
    // Drops the singleton when one was made.
    void ExitInstance();

    // The skin index chosen from global.xml (for tests).
    static int ChooseSkinIndex();

private:
    bool RunMain(MainWindowFactory factory, ModalRun run);

    std::unique_ptr<corvan::SingleInstanceLock> m_clientLock;
    bool m_crashHandler = false;
    bool m_madeSingleton = false;
};
