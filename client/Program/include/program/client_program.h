// The client program put together: the application singleton, the main
// window with its commands, seams and observers, the pooled windows of the
// other libraries, the program-wide hooks, the session services, hot keys
// and key filter. `main()` calls RunClient; tests that sign a client in
// build it through the same ClientAssembly, so they see the program's own
// wiring and never set a hook the program must set. UI thread.
#pragma once

#include "app/client_start.h"
#include "app/main_window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class COvikIMDlg;
namespace mainwnd {
class MainSession;
}

namespace program {

// What the command line asks of this run.
struct ProgramOptions {
    std::wstring account;  // --login: sign in at once as this account
    std::wstring password; // read from standard input with --login
    int status = 1;        // the presence to sign in with
    std::optional<ClientLoginLink> link;
    bool notray = false;
    // The whole command line as one text (the edition record reads it).
    std::wstring rawCommandLine;
    // Login events, presence changes and service pushes are printed on
    // standard output (the program does; tests may turn it off).
    bool printEvents = true;
};

// Parses the start arguments; false with a message on standard error (and
// a usage line) when they are refused.
bool ParseProgramOptions(int argc, char** argv, ProgramOptions& options);

// One assembled client. Made before the start-up creates the main window;
// MakeMainWindow is the dialog manager's factory for it, Assemble wires the
// made window into the rest of the program, Disassemble undoes it after the
// event loop.
class ClientAssembly {
public:
    explicit ClientAssembly(ProgramOptions options);
    ~ClientAssembly();
    ClientAssembly(const ClientAssembly&) = delete;
    ClientAssembly& operator=(const ClientAssembly&) = delete;

    // The main window with its commands and start-up seams.
    COvikIMDlg* MakeMainWindow();
    // The program around the created main window: pooled windows, hooks,
    // services, observers, session, hot keys. Shows nothing.
    void Assemble(COvikIMDlg& window);
    // Signs out and releases what Assemble made.
    void Disassemble();
    // The program's quit (the tray's "退出"): signs out, closes the main
    // window and ends the event loop with status 0.
    void Quit();

    COvikIMDlg* Window() const { return m_window; }
    // The session part made by Assemble (null before and after).
    mainwnd::MainSession* Session() const;
    const ProgramOptions& Options() const { return m_options; }

    // The hooks and subscribers the running program depends on that are
    // left empty, by name; logged at the end of every sign-in.
    std::vector<std::string> EmptyHooks() const;

private:
    struct Parts;
    void InstallCard();
    void ReportEmptyHooks() const;

    ProgramOptions m_options;
    COvikIMDlg* m_window = nullptr;
    std::unique_ptr<Parts> m_parts;
    std::wstring m_cardAccount;
};

// The whole client: start-up, the assembly, `loop` (the event loop; the
// program passes one that runs until quit), sign-out and shutdown. The
// exit status: 0 when the main window ran.
int RunClient(ProgramOptions options, const std::function<void(ClientAssembly&)>& loop);

} // namespace program
