// The main window's update check and its auxiliary programs.
#include "mainwnd/main_update.h"

#include "mainwnd/dui_main.h"
#include "mainwnd/main_window_controller.h"
#include "mainwnd/ovikim_dlg.h"

#include "common/ini_helper.h"
#include "event/client_log.h"
#include "module/request.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"

#include <QMessageBox>

#include <cwctype>
#include <filesystem>
#include <system_error>

namespace mainwnd {

namespace {

std::string ProgramFileName()
{
    const std::string path = platform::CurrentExecutablePath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool DefaultAsk(const std::wstring& text, const std::wstring& caption)
{
    // Yes and No, without an icon.
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdWString(caption), QString::fromStdWString(text),
                    QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool DefaultWarn(const std::wstring& text, const std::wstring& caption)
{
    return QMessageBox::warning(nullptr, QString::fromStdWString(caption), QString::fromStdWString(text),
                                QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

} // namespace

// ---- the edition record ----

std::wstring RawCommandLine(const std::vector<std::string>& argv)
{
    std::wstring raw;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::wstring word = platform::UTF82W(argv[i]);
        raw += i == 0 ? L"\"" + word + L"\"" : L" " + word;
    }
    return raw;
}

std::optional<std::wstring> EditionFromCommandLine(const std::wstring& raw)
{
    // The program path is quoted; what follows it is the rest of the line.
    if (raw.empty() || raw[0] != L'"')
        return std::nullopt;
    const size_t close = raw.find(L'"', 1);
    if (close == std::wstring::npos)
        return std::nullopt;
    const std::wstring rest = platform::TrimSpaces(raw.substr(close + 1));
    static constexpr std::wstring_view kMarker = L"edition = ";
    const size_t at = rest.find(kMarker);
    if (at == std::wstring::npos)
        return std::nullopt;
    return rest.substr(at + kMarker.size());
}

bool StoreEdition(const std::wstring& raw, const std::wstring& programDir)
{
    const std::optional<std::wstring> edition = EditionFromCommandLine(raw);
    if (!edition)
        return false;
    const std::wstring path = programDir + L"version.dat";
    IniPtr ini = CreateIni();
    if (!ini)
        return false;
    // Other keys of the file stay as they are.
    LoadIni(path, ini.get());
    if (!SetIniValue(ini.get(), *edition, L"vs", L"IMVersion"))
        return false;
    std::string bytes;
    if (ini->Save(bytes) < 0)
        return false;
    std::string error;
    if (!platform::WriteFileAtomically(platform::W2UTF8(path), bytes, {}, &error)) {
        platform::Write_LogA(ClientLog(), platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__,
                           "version.dat was not written: %s", error.c_str());
        return false;
    }
    return true;
}

// ---- the auxiliary programs ----

bool StartSwapHelper(const std::string& programDir)
{
    std::error_code ignored;
    if (!std::filesystem::exists(programDir + kNewUpdaterFile, ignored))
        return false;
    platform::SpawnOptions options;
    options.workingDir = programDir;
    options.detach = true;
    options.quiet = true;
    return platform::SpawnProcess(programDir + kSwapProgram, {}, options) > 0;
}

ProgramLaunch UpdaterLaunch(const std::string& programDir, const std::string& programName,
                            const std::string& version)
{
    // The configured server of the file, never one a login link named for
    // this run only.
    std::string host, port;
    IniPtr ini = CreateIni();
    if (ini && LoadIni(platform::UTF82W(programDir) + L"imset.ini", ini.get())) {
        host = ini->GetValue("IMSET", "IMSERVER", "");
        port = ini->GetValue("IMSET", "HTTPD_PORT", "");
    }
    host = host.substr(0, 128);
    port = port.substr(0, 128);
    return {programDir + kUpdaterProgram, UpdaterArguments(host, port, programDir, programName, version)};
}

pid_t StartUpdater()
{
    std::wstring version;
    GetClientVersion(version);
    const ProgramLaunch launch =
        UpdaterLaunch(platform::W2UTF8(platform::GetAppPath()), ProgramFileName(), platform::W2UTF8(version));
    platform::SpawnOptions options;
    options.detach = true;
    const pid_t pid = platform::SpawnProcess(launch.program, launch.args, options);
    if (pid <= 0)
        platform::Write_LogA(ClientLog(), platform::LOG_ERROR, platform::LOG_FAIL, __FILE__, __LINE__,
                           "the updater %s could not start", launch.program.c_str());
    return pid;
}

// ---- the update checks ----

MainUpdate::MainUpdate() : MainUpdate(Services{}) {}

MainUpdate::MainUpdate(Services services) : m_services(std::move(services))
{
    if (!m_services.ask)
        m_services.ask = DefaultAsk;
    if (!m_services.warn)
        m_services.warn = DefaultWarn;
    if (!m_services.startUpdater)
        m_services.startUpdater = [] { return StartUpdater() > 0; };
    m_queue.Attach();
}

MainUpdate::~MainUpdate() = default;

bool MainUpdate::StartCheck(CUpdateCheck& check, void (MainUpdate::*handler)(const UpdateCheckResult&))
{
    // The previous check has handed over its result: its worker is ending.
    check.Wait();
    std::wstring version;
    GetClientVersion(version);
    // The worker posts; the handler runs on this thread. The queue drops
    // what is still queued when this object goes.
    return check.Start(
        version,
        [this, handler](const UpdateCheckResult& result) {
            m_queue.Post([this, handler, result] { (this->*handler)(result); });
        },
        m_services.host, m_services.port);
}

bool MainUpdate::CheckForUpdate()
{
    if (m_promptRunning)
        return false;
    m_promptRunning = StartCheck(m_promptCheck, &MainUpdate::OnPrompt);
    return m_promptRunning;
}

void MainUpdate::OnPrompt(const UpdateCheckResult& result)
{
    m_promptRunning = false;
    if (result.request != CHttpUpDate::REQUEST_OK || !result.newer)
        return;
    switch (m_modes.OnNewerVersion(result.mode)) {
    case UpdateAction::Ask:
        if (m_services.ask(kUpdateAskText, kUpdateAskCaption))
            StartUpdate();
        break;
    case UpdateAction::Start:
        StartUpdate();
        break;
    case UpdateAction::Nothing:
        break;
    }
}

bool MainUpdate::CheckForcedUpdate(std::function<bool()> proceed, std::function<void()> refused)
{
    if (!m_modes.ForcedCheckRuns())
        return proceed ? proceed() : false;
    m_proceed = std::move(proceed);
    m_refused = std::move(refused);
    if (m_gateRunning)
        return true;
    m_gateRunning = StartCheck(m_gateCheck, &MainUpdate::OnGate);
    if (!m_gateRunning) {
        // No check could start: the sign-in is not held up by it.
        auto go = std::move(m_proceed);
        m_proceed = nullptr;
        m_refused = nullptr;
        return go ? go() : false;
    }
    return true;
}

void MainUpdate::CancelWaitingSignIn()
{
    m_proceed = nullptr;
    m_refused = nullptr;
}

void MainUpdate::OnGate(const UpdateCheckResult& result)
{
    m_gateRunning = false;
    auto proceed = std::move(m_proceed);
    auto refused = std::move(m_refused);
    m_proceed = nullptr;
    m_refused = nullptr;
    if (result.request != CHttpUpDate::REQUEST_OK || !result.newer) {
        if (proceed)
            proceed();
        return;
    }
    // The mode is kept as every check keeps it: after a "yes" or "no" the
    // next sign-in is not held up again.
    m_modes.OnNewerVersion(result.mode);
    if (!proceed)
        return;   // the sign-in was cancelled meanwhile
    if (refused)
        refused();
    if (m_services.warn(kUpdateForcedText, kUpdateForcedCaption))
        StartUpdate();
}

bool MainUpdate::StartUpdate() { return m_services.startUpdater && m_services.startUpdater(); }

void MainUpdate::InstallSignInGate(COvikIMDlg& window)
{
    COvikIMDlg::Seams& seams = window.seams();
    seams.startLogin = [this, earlier = seams.startLogin](COvikIMDlg& w, const std::wstring& account,
                                                          const std::wstring& password, int status) {
        if (!earlier)
            return false;
        if (m_modes.ForcedCheckRuns() && w.FrontEnd())
            w.FrontEnd()->ShowSigningIn();
        // Whether this is the login link's own sign-in is settled now, when
        // it is asked for: the check may let it start only later, after the
        // link's start-up step has ended, and it must still start as the
        // link's (a sign-in that replaces it while it waits keeps its own).
        const bool linkSignIn = w.controller().LinkSignIn();
        // A sign-in refused before it starts (an empty field, say) brings
        // the login view back: the signing-in panel may already show.
        auto start = [&w, earlier, account, password, status, linkSignIn] {
            MainWindowController& controller = w.controller();
            const bool outer = controller.LinkSignIn();
            controller.SetLinkSignIn(linkSignIn);
            const bool started = earlier(w, account, password, status);
            controller.SetLinkSignIn(outer);
            if (!started && CurrentState() == kStateDisconnected && w.FrontEnd())
                w.FrontEnd()->ShowLogin();
            return started;
        };
        return CheckForcedUpdate(start,
                                 [&w] {
                                     if (w.FrontEnd())
                                         w.FrontEnd()->ShowLogin();
                                 });
    };
    // Cancelling (2026) drops a sign-in that waits for the check, then goes
    // on to the window's own cancel: a handler of the sign-in part, or the
    // front end's (seen after it by afterMessage).
    if (COvikIMDlg::Handler cancel = window.GetHandler(mainmsg::kCancelLogin)) {
        window.SetHandler(mainmsg::kCancelLogin, [this, cancel](uintptr_t wParam, intptr_t lParam) {
            CancelWaitingSignIn();
            return cancel(wParam, lParam);
        });
        return;
    }
    seams.afterMessage = [this, earlier = seams.afterMessage](COvikIMDlg& w, uint32_t message, uintptr_t wParam,
                                                              intptr_t lParam) {
        if (earlier)
            earlier(w, message, wParam, lParam);
        if (message == mainmsg::kCancelLogin)
            CancelWaitingSignIn();
    };
}

void MainUpdate::WaitIdle()
{
    m_promptCheck.Wait();
    m_gateCheck.Wait();
}

} // namespace mainwnd
