// The main window's update check and its auxiliary programs: the edition
// record (version.dat), the swap helper that puts a new updater in place,
// the updater itself, and the update checks. A check runs on a worker
// thread (CUpdateCheck); its result is posted back to the UI thread, where
// the prompt or the waiting sign-in continues. The plain functions work on
// any thread; MainUpdate is UI-thread only.
#pragma once

#include "mainwnd/main_timers.h"
#include "modules/ui_queue.h"
#include "utility/http_update.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class COvikIMDlg;

namespace mainwnd {

// ---- the edition record ----
// The raw command line of a start: the program quoted, then the arguments
// separated by single blanks.
std::wstring RawCommandLine(const std::vector<std::string>& argv);
// The edition named on a raw command line: the text after the quoted
// program path, trimmed at both ends, read after "edition = ". Nothing when
// the line has no quoted program path or no such marker.
std::optional<std::wstring> EditionFromCommandLine(const std::wstring& raw);
// Writes the edition as key "vs" of section "IMVersion" of version.dat in
// `programDir` (whole or not at all). False when the command line names no
// edition or the file could not be written.
bool StoreEdition(const std::wstring& raw, const std::wstring& programDir);

// ---- the auxiliary programs ----
// Windows names them "Ravlin.exe", "Hollin.exe" and "UpDate.exe" (the updater),
// and the client "OvikIM.exe"; programs here carry no suffix, and the updater
// is "update".
inline constexpr char kNewUpdaterFile[] = "Ravlin";   // a new updater waiting to be put in place
inline constexpr char kSwapProgram[] = "Hollin";      // puts it in place
inline constexpr char kUpdaterProgram[] = "update";
// When a new updater waits in the program folder, starts the swap program
// of that folder there (it works in its current directory), without
// arguments and without output. True when it was started. The program
// folder is looked at, not the client's current directory: a client
// started from a desktop entry or a shell runs elsewhere.
bool StartSwapHelper(const std::string& programDir);

struct ProgramLaunch {
    std::string program;
    std::vector<std::string> args;
};
// The updater of `programDir` with its arguments: the web server's host and
// port from imset.ini in that folder (at most 128 characters each), the
// download folder, the program folder and name, and the running version.
ProgramLaunch UpdaterLaunch(const std::string& programDir, const std::string& programName,
                            const std::string& version);
// Starts the updater of the running program's folder, shown normally and
// not waited for (it restarts the client when it is done). The process id,
// or -1 when it could not start.
pid_t StartUpdater();

// ---- the update checks ----
class MainUpdate {
public:
    struct Services {
        // Yes/No question; true for Yes (default: a message box).
        std::function<bool(const std::wstring& text, const std::wstring& caption)> ask;
        // OK/Cancel warning; true for OK (default: a message box).
        std::function<bool(const std::wstring& text, const std::wstring& caption)> warn;
        // Starts the update (default: StartUpdater); true when it started.
        std::function<bool()> startUpdater;
        // The web server to ask; empty: imset.ini's (tests set one).
        std::wstring host;
        int port = 0;
    };

    MainUpdate();
    explicit MainUpdate(Services services);
    ~MainUpdate();
    MainUpdate(const MainUpdate&) = delete;
    MainUpdate& operator=(const MainUpdate&) = delete;

    // The update modes the checks store (the session's timer 17 reads them).
    UpdateModes& Modes() { return m_modes; }

    // The check of timer 17: a newer version with mode "yes" asks, "force"
    // starts the update, anything else does nothing. False when a check is
    // still running.
    bool CheckForUpdate();
    // The version gate before a sign-in: when the stored mode is "yes" or
    // "no", `proceed` runs at once. Otherwise the check runs first; a newer
    // version shows the warning (OK starts the update) and `refused` runs
    // instead of `proceed`; no newer version or a failed check lets
    // `proceed` run. A gate asked for while one waits replaces the waiting
    // sign-in. True when `proceed` ran or waits for the check.
    bool CheckForcedUpdate(std::function<bool()> proceed, std::function<void()> refused = {});
    // Drops a sign-in waiting for the gate (the user cancelled it).
    void CancelWaitingSignIn();
    bool GateRunning() const { return m_gateRunning; }
    bool PromptRunning() const { return m_promptRunning; }

    // The sign-in of `window` passes the gate first: wraps its startLogin
    // seam, and a cancelled sign-in (2026) drops a waiting one.
    void InstallSignInGate(COvikIMDlg& window);

    // Waits for running checks (tests).
    void WaitIdle();

private:
    void OnPrompt(const UpdateCheckResult& result);
    void OnGate(const UpdateCheckResult& result);
    bool StartUpdate();
    bool StartCheck(CUpdateCheck& check, void (MainUpdate::*handler)(const UpdateCheckResult&));

    Services m_services;
    UpdateModes m_modes;
    std::function<bool()> m_proceed;
    std::function<void()> m_refused;
    bool m_gateRunning = false;
    bool m_promptRunning = false;
    // The queue outlives the checks, whose workers post into it.
    UiQueue m_queue;
    CUpdateCheck m_promptCheck;
    CUpdateCheck m_gateCheck;
};

} // namespace mainwnd
