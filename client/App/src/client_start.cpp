#include "app/client_start.h"

#include "msgflow/chat_packets.h"
#include "msgflow/context.h"
#include "msgflow/message.h"
#include "msgflow/msg_cache.h"
#include "msgflow/trans_message.h"
#include "platform/history_store.h"
#include "dialog/dialog_pool.h"
#include "dialog/manager_dialog.h"

#include "app/user_app.h"
#include "event/client_log.h"
#include "module/request.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"
#include "app/heap_give_back_timer.h"
#include "utility/login_record.h"

#include "crash/crash_handler.h"
#include "servicepacket/command_packet.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <utility>
#include <unistd.h>

namespace {

// Starts the background service once the first window has painted: its
// start would otherwise compete with the client's own for the processor
// and the disk while the user waits for the login view. One use; removes
// itself.
class ServiceStartAfterFirstPaint : public QObject {
public:
    explicit ServiceStartAfterFirstPaint(QCoreApplication& application) : QObject(&application)
    {
        application.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || m_fired)
            return false;
        m_fired = true;
        // After the paint is done; a failure is shown as at any start.
        QTimer::singleShot(0, this, [this] {
            StartBackgroundService();
            deleteLater();
        });
        return false;
    }

private:
    bool m_fired = false;
};

// Crash reports: a signal handler writes the dump, handed over a Unix socket
// to the service's crash server; the product and version go with it so the
// report mail can name them. The socket takes the place of the Windows pipe
// "\\.\pipe\BreakpadCrashServices\OvikIMCrashServer", and the dumps go to
// "OvikIM/report/" of the temporary folder where Windows joins "\report\".
bool InstallCrashReports()
{
    ovikcrash::CrashHandlerOptions options;
    options.dumpFolder = ovikservice::CrashDumpFolder();
    options.channelPath = ovikservice::CrashChannelPath();
    std::wstring version;
    GetClientVersion(version);
    options.info = {{"prod", "OvikIM"}, {"ver", platform::W2UTF8(version)}};
    return ovikcrash::InstallCrashHandler(options);
}

void UninstallCrashReports()
{
    ovikcrash::UninstallCrashHandler();
}

} // namespace

bool AltF4Pressed = false;

std::optional<ClientLoginLink> ParseClientCommandLine(const std::wstring& lastArgument)
{
    static const std::wstring kMarker = L"interface/login?";
    const size_t at = lastArgument.find(kMarker);
    if (at == std::wstring::npos)
        return std::nullopt;
    ClientLoginLink link;
    const std::wstring query = lastArgument.substr(at + kMarker.size());
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find(L'&', start);
        if (end == std::wstring::npos)
            end = query.size();
        const std::wstring pair = query.substr(start, end - start);
        const size_t equals = pair.find(L'=');
        if (equals != std::wstring::npos) {
            const std::wstring key = pair.substr(0, equals);
            const std::wstring value = pair.substr(equals + 1);
            if (key == L"host")
                link.host = value;
            else if (key == L"port")
                link.port = value;
            else if (key == L"uid")
                link.uid = value;
            else if (key == L"authid")
                link.authid = value;
            else if (key == L"timestamp")
                link.timestamp = value;
            else if (key == L"autologin")
                link.autologin = value;
            else if (key == L"chattoid")
                link.chattoid = value;
        }
        start = end + 1;
    }
    return link;
}

void ApplyTrayArgument(const std::wstring& lastArgument) { SetTrayInUse(lastArgument != L"notray"); }

bool ProcessMessageFilter(uint32_t message, uint32_t key, bool altDown)
{
    if (message != WM_SYSKEYDOWN_CODE || key != VK_F4_CODE || !altDown)
        return false;
    CUserApp* app = CUserApp::Existing();
    platform::PostMessage(app ? app->MainWindow() : 0, WM_ALT_F4, 0, 0);
    AltF4Pressed = true;
    return true;
}

CClientStartup::~CClientStartup()
{
    if (m_crashHandler)
        UninstallCrashReports();
}

int CClientStartup::ChooseSkinIndex()
{
    std::vector<std::wstring> accounts;
    LoginUserRecord* record = nullptr;
    if (LoadGlobalUserList(accounts) && !accounts.empty())
        record = LoadGlobalUserRecord(accounts.front());
    if (record) {
        if (record->skinIndex < 1)
            record->skinIndex = kDefaultSkinIndex;
        return record->skinIndex;
    }
    if (LoginUserRecord* empty = GetLoginUserRecord())
        empty->skinIndex = kDefaultSkinIndex;
    return kDefaultSkinIndex;
}

bool CClientStartup::InitInstance(MainWindowFactory factory, ModalRun run)
{
    // The log first, so that a start that fails is in it too.
    CreateClientLog();
    // No window without a service to start; the start itself waits for
    // the login view (at the latest, sign-in starts it).
    if (!BackgroundServiceStartable())
        return false;
    QPointer<ServiceStartAfterFirstPaint> serviceStart;
    if (QCoreApplication* application = QCoreApplication::instance())
        serviceStart = new ServiceStartAfterFirstPaint(*application);
    else if (!StartBackgroundService())
        return false;
 // The client's lock is a lock file (flock) in the user's runtime folder;
 // it goes with the process however the process ends.
    // A second copy of the client starts all the same; the lock only tells
    // others that a client runs.
    m_clientLock = std::make_unique<platform::SingleInstanceLock>(ovikservice::kClientInstanceLock);
    m_clientLock->tryLock();
    m_crashHandler = InstallCrashReports();
    QPointer<HeapGiveBackTimer> heapGiveBack;
    if (QCoreApplication* application = QCoreApplication::instance())
        heapGiveBack = new HeapGiveBackTimer(*application);
    m_dropServiceStart = [serviceStart, heapGiveBack] {
        delete serviceStart.data();
        delete heapGiveBack.data();
    };
    const bool ran = RunMain(std::move(factory), std::move(run));
    EndRun();
    return ran;
}

void CClientStartup::EndRun()
{
    if (m_running) {
        if (CUserApp* app = CUserApp::Existing(); app && app->GetManagerDialog())
            app->GetManagerDialog()->Recycle(m_running, DLG_MAIN);
        m_running = nullptr;
    }
    if (!m_dropServiceStart)
        return;
    std::exchange(m_dropServiceStart, nullptr)();
    // The history manager program does not outlive the client ("Ledra.exe"
    // on Windows; programs carry no suffix here).
    const std::wstring ledra = platform::GetAppPath() + L"Ledra";
    if (IsProcessRunning(ledra))
        TerminateProcessesByPath(ledra);
    if (m_crashHandler) {
        UninstallCrashReports();
        m_crashHandler = false;
    }
}

bool CClientStartup::RunMain(MainWindowFactory factory, ModalRun run)
{
    const std::string folder = platform::W2UTF8(platform::GetAppPath());
    if (::chdir(folder.c_str()) != 0)
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "the program folder cannot be made current");
    // The dialogs' texts and images are built into the program and the skin
    // files, so there is no resource library to load ("%sMirelo.dll", nor its
    // "Load Mirelo.dll ERROR"), and Qt needs no OLE, COM, "RICHED20.DLL" or
    // common-control set-up before the first window. Settings live in files,
    // not under the registry key "Local AppWizard-Generated Applications".
    CUserApp* app = CUserApp::Instance();
    m_madeSingleton = true;
    if (!app || !app->GetSkinRes())
        return false;
    if (app->GetSkinRes()->Open() != 0) {
        const std::string text = "the skin files cannot be opened: " + folder + "skin/OvikIm.dui and " + folder +
                                 "skin/BlueIce.skn must ship beside the program";
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "%s", text.c_str());
        std::fprintf(stderr, "%s\n", text.c_str());
        return false;
    }
    // A skin package refused for its size: the client goes on with the
    // built-in images and tells the user why, in a warning as for the
    // settings files that cannot be used.
    if (const std::wstring notice = app->GetSkinRes()->OpenNotice(); !notice.empty())
        ShowClientMessage(notice, L"OvikIM", MessageBoxIcon::Warning);
    if (!CreateLoginUserRecord()) {
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "the account list cannot be read");
        std::fprintf(stderr, "the account list cannot be read\n");
        return false;
    }
    app->GetSkinRes()->SelectSkin(ChooseSkinIndex());
    CManagerDialog* dialogs = app->GetManagerDialog();
    if (!dialogs) {
        LogNullPointer();
        return false;
    }
    dialogs->SetWindowClass(DLG_MAIN, [factory]() -> COvikIMDialogBase* { return factory(); });
    COvikIMDialogBase* window = dialogs->Find(DLG_MAIN, kMainWindowKey);
    if (!window)
        window = dialogs->GetOrCreate(DLG_MAIN, kMainWindowKey);
    auto* mainWindow = dynamic_cast<CMainWindowCore*>(window);
    if (!mainWindow) {
        LogNullPointer();
        return false;
    }
    mainWindow->SetKey(kMainWindowKey);
    m_running = mainWindow;
    run(*mainWindow);
    return true;
}

void CClientStartup::ExitInstance()
{
    if (m_madeSingleton)
        CUserApp::Release();
    m_madeSingleton = false;
}
