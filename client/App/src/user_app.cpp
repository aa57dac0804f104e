#include "app/user_app.h"

#include "msgflow/chat_packets.h"
#include "msgflow/context.h"
#include "msgflow/message.h"
#include "msgflow/msg_cache.h"
#include "msgflow/trans_message.h"
#include "platform/history_store.h"
#include "dialog/dialog_pool.h"
#include "dialog/manager_dialog.h"

#include "app/login.h"
#include "event/client_log.h"
#include "module/request.h"
#include "module/session.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/text.h"
#include "utility/imset.h"
#include "utility/user_set.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <thread>
#include <signal.h>
#include <unistd.h>

namespace {

std::shared_ptr<CUserApp> g_app;
std::mutex g_appMutex;

std::mutex g_boxMutex;
MessageBoxHandler g_boxHandler;

std::mutex g_logMutex;

std::mutex g_skinMutex;
AppSkinFactory g_skinFactory;

void Log(int level, int kind, const char* file, int line, const wchar_t* text)
{
    platform::Write_LogW(ClientLog(), level, kind, file, line, L"%ls", text);
}

// imserverport read as a decimal number: its leading digits (leading blanks
// skipped), 0 when there are none. A number beyond 65535 also gives 0: cut
// to 16 bits it would name some other port.
int ParsePort(const std::wstring& text)
{
    wchar_t* end = nullptr;
    errno = 0;
    const long value = std::wcstol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < 0 || value > 65535)
        return 0;
    return static_cast<int>(value);
}

// The singleton as the messaging layer sees it. Thread-safe: it only reads
// members that stay in place while the session runs.
class AppMsgFlowContext : public IMsgFlowContext {
public:
    explicit AppMsgFlowContext(CUserApp& app) : m_app(app) {}

    history* GetHistory() override { return m_app.GetHistory(); }
    IMMsgCacheMgr* GetMsgCacheMgr() override { return m_app.GetMsgCacheMgr(); }
    CSingleChatMsgMgr* GetSingleChatMsgMgr() override { return m_app.GetSingleChatMsgMgr(); }
    CMulChatMsgMgr* GetMulChatMsgMgr() override { return m_app.GetMulChatMsgMgr(); }
    CMessage* GetMessageParser() override { return m_app.GetMessageParser(); }
    const CUserSet* GetUserSet() override { return m_app.GetUserSet(); }
    bool IsLocked() override { return m_app.m_locked.load(); }
    std::wstring Account() override
    {
        const CUserSet* settings = m_app.GetUserSet();
        return settings ? settings->account : std::wstring();
    }
    int CurrentPresence() override
    {
        StateManager* state = m_app.GetStateManager();
        return state ? state->CurrentState() : STATE_DISCONNECTED;
    }
    platform::WindowHandle MainWindow() override { return m_app.MainWindow(); }
    platform::WindowHandle RecentTalkWindow() override { return m_app.RecentTalkWindow(); }
    // Icons come from the skin the program opened (none without one).
    IconHandle CreateSkinIcon(int image) override
    {
        IAppSkin* skin = m_app.GetSkinRes();
        return skin ? skin->CreateSkinIcon(image) : 0;
    }
    IconHandle CreateAvatarIcon(const std::wstring& path) override
    {
        IAppSkin* skin = m_app.GetSkinRes();
        return skin ? skin->CreateAvatarIcon(path) : 0;
    }
    void DestroyIcon(IconHandle icon) override
    {
        if (IAppSkin* skin = m_app.GetSkinRes())
            skin->DestroyIcon(icon);
    }
    bool HasDialogManager() override { return m_app.GetManagerDialog() != nullptr; }
    IMsgWindow* FindWindow(int type, const std::wstring& key) override
    {
        CManagerDialog* dialogs = m_app.GetManagerDialog();
        return dialogs ? dynamic_cast<IMsgWindow*>(dialogs->Find(type, key)) : nullptr;
    }
    IMsgWindow* GetOrCreateWindow(int type, const std::wstring& key) override
    {
        CManagerDialog* dialogs = m_app.GetManagerDialog();
        return dialogs ? dynamic_cast<IMsgWindow*>(dialogs->GetOrCreate(type, key)) : nullptr;
    }
    std::optional<ContactInfo> FindFriend(const std::wstring& uid) override
    {
        IAppUser* user = m_app.GetUser();
        std::vector<UserEntry> entries;
        if (!user || user->GetFriendListMgr()->GetUserEntries(uid, entries) == 0)
            return std::nullopt;
        return ContactInfo{entries.front().status.load(), entries.front().avatar};
    }
    std::optional<ContactInfo> FindDirectoryUser(const std::wstring& uid) override
    {
        IAppUser* user = m_app.GetUser();
        UserEntry entry;
        if (!user || !user->GetOrgManager()->store().FindUser(uid, entry))
            return std::nullopt;
        return ContactInfo{entry.status.load(), entry.avatar};
    }
    std::wstring GetDisplayName(const std::wstring& uid) override
    {
        IAppUser* user = m_app.GetUser();
        UserEntry entry;
        if (user && user->GetOrgManager()->store().FindUser(uid, entry) && !entry.realName.empty())
            return entry.realName;
        return uid;
    }

private:
    CUserApp& m_app;
};

} // namespace

void SetAppSkinFactory(AppSkinFactory factory)
{
    std::lock_guard lock(g_skinMutex);
    g_skinFactory = std::move(factory);
}

void SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard lock(g_boxMutex);
    g_boxHandler = std::move(handler);
}

bool HasMessageBoxHandler()
{
    std::lock_guard lock(g_boxMutex);
    return bool(g_boxHandler);
}

void ShowClientMessage(const std::wstring& text, const std::wstring& title, MessageBoxIcon icon,
                       MessageBoxButtons buttons)
{
    MessageBoxHandler handler;
    {
        std::lock_guard lock(g_boxMutex);
        handler = g_boxHandler;
    }
    if (handler) {
        // The box itself logs the text to standard error; the client's log
        // file keeps it as well.
        if (ClientLog() != 0)
            platform::Write_LogW(ClientLog(), 1, 0, __FILE__, __LINE__, L"%ls", text.c_str());
        handler(text, title, icon, buttons);
        return;
    }
    // Without a display the text goes to standard error, once: before the
    // client's log file exists the log itself writes to standard error.
    if (ClientLog() != 0)
        platform::Write_LogW(ClientLog(), 1, 0, __FILE__, __LINE__, L"%ls", text.c_str());
    std::string line = platform::W2UTF8(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::wstring BackgroundServicePath() { return platform::GetAppPath() + L"ovikservice"; }

namespace {
// Programs carry no ".exe" here, so the message names the service as the
// user finds it in the program folder, where Windows names "ovikservice.exe"
// and says "启动应用程序失败,关闭 ovikservice.exe 后重试\n".
const wchar_t kServiceStartFailed[] = L"启动应用程序失败,关闭 ovikservice 后重试\n";

// The service this client started last (-1: none): it takes a moment
// between its start and serving its ports.
std::mutex g_serviceMutex;
pid_t g_startedService = -1;

// Whether the service this client started is still running (its reaper
// collects it as soon as it ends).
bool StartedServiceRuns()
{
    std::lock_guard lock(g_serviceMutex);
    return g_startedService > 0 && ::kill(g_startedService, 0) == 0;
}
} // namespace

bool BackgroundServiceStartable()
{
    if (platform::SingleInstanceLock::isHeld("ovikservice") ||
        ::access(platform::W2UTF8(BackgroundServicePath()).c_str(), X_OK) == 0)
        return true;
    ShowClientMessage(kServiceStartFailed, L"", MessageBoxIcon::None);
    return false;
}

// Whether the service runs is told by its lock file; it is started as a
// program with no arguments, never through a shell.
bool StartBackgroundService()
{
    if (platform::SingleInstanceLock::isHeld("ovikservice") || StartedServiceRuns())
        return true;
    platform::SpawnOptions options;
    options.detach = true;
    options.quiet = true;
    const pid_t pid = platform::SpawnProcess(platform::W2UTF8(BackgroundServicePath()), {}, options);
    if (pid < 0) {
        ShowClientMessage(kServiceStartFailed, L"", MessageBoxIcon::None);
        return false;
    }
    std::lock_guard lock(g_serviceMutex);
    g_startedService = pid;
    return true;
}

bool AwaitStartedService(const std::function<bool()>& ready, std::chrono::milliseconds bound,
                         std::chrono::milliseconds retry)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (ready())
            return true;
        if (!StartedServiceRuns() || std::chrono::steady_clock::now() + retry > deadline)
            return false;
        // The service cannot announce that it listens: it is asked again.
        std::this_thread::sleep_for(retry);
    }
}

void CreateClientLog()
{
    std::lock_guard lock(g_logMutex);
    if (ClientLog() != 0)
        return;
    std::wstring path = platform::GetIMLogDir() + L"OvikIM";
    if (path.size() > 260)
        path.resize(260);
    platform::SetLevel(1);
    SetClientLog(platform::CreateLogW(path));
}

int RunUpgradeProgram(const std::wstring& oldDatabase, const std::wstring& newDatabase, const std::wstring& account)
{
    // "upgrade.exe" on Windows; programs carry no suffix here.
    const std::string program = platform::W2UTF8(platform::GetAppPath() + L"upgrade");
    const pid_t pid = platform::SpawnProcess(program,
                                           {"-s", platform::W2UTF8(oldDatabase), "-d", platform::W2UTF8(newDatabase), "-u",
                                            platform::W2UTF8(account)},
                                           {});
    if (pid < 0)
        return -1;
    const std::optional<int> code = platform::WaitProcess(pid);
    return code ? *code : -1;
}

// ---- The singleton ---------------------------------------------------------------

CUserApp* CUserApp::Instance()
{
    std::lock_guard lock(g_appMutex);
    if (!g_app) {
        // A run that ends without Release (exit() from inside the toolkit
        // when the display goes away) releases the application here: this
        // handler is registered after the objects the teardown uses (the
        // login record among them), so it runs before their destructors,
        // where the application's own static destructor would not.
        static const bool releasedAtExit = std::atexit([] { CUserApp::Release(); }) == 0;
        (void)releasedAtExit;
        g_app.reset(new CUserApp());
    }
    return g_app.get();
}

CUserApp* CUserApp::Existing()
{
    std::lock_guard lock(g_appMutex);
    return g_app.get();
}

void CUserApp::Release()
{
    std::shared_ptr<CUserApp> app;
    {
        std::lock_guard lock(g_appMutex);
        app.swap(g_app);
    }
    app.reset();
}

CUserApp::CUserApp()
{
    {
        std::lock_guard lock(g_skinMutex);
        if (g_skinFactory)
            m_skinRes = g_skinFactory(2);
    }
    if (!m_skinRes)
        m_skinRes = std::make_shared<CPlainSkin>();
    m_managerDialog = std::make_shared<CManagerDialog>();
    SetAppDialogManager(m_managerDialog.get());
    m_imSet = std::make_shared<CIMSet>();
    m_imSet->Load();
    m_stateManager = std::make_shared<StateManager>();
    m_msgFlowContext = std::make_unique<AppMsgFlowContext>(*this);
    SetMsgFlowContext(m_msgFlowContext.get());
    SetClientHost(this);
}

CUserApp::~CUserApp()
{
    // The session's threads reach the managers through the host: stop them
    // before anything they use goes away.
    if (m_eventSocket)
        m_eventSocket->Shutdown();
    // The login sequence's handlers and the service link go with the user;
    // drop them while the settings they read are still there.
    m_user.reset();
    if (GetClientHost() == this)
        SetClientHost(nullptr);
    if (&MsgFlowContext() == m_msgFlowContext.get())
        SetMsgFlowContext(nullptr);
    if (GetAppDialogManager() == m_managerDialog.get())
        SetAppDialogManager(nullptr);
    m_transMessage.reset();
    m_msgCache.reset();
    m_msgFlowContext.reset();
    m_stateManager.reset();
    m_popWnd.reset();
    m_history.reset();
    m_singleChat.reset();
    m_mulChat.reset();
    m_imapUer.reset();
    if (m_managerDialog)
        m_managerDialog->DestroyAll();
    m_managerDialog.reset();
    m_skinRes.reset();
    m_imSet.reset();
    m_appEvent.reset();
    m_userSet.reset();
    m_eventSocket.reset();
}

int CUserApp::Init()
{
    CreateClientLog();
    if (InitNetwork() != 0) {
        Log(1, 1, __FILE__, __LINE__, L"初始化网络失败");
        return 1;
    }
    if (InitResource() != 0) {
        Log(1, 1, __FILE__, __LINE__, L"InitResource失败");
        return 1;
    }
    return 0;
}

// Sockets need no start-up of their own here, so "初始化网络组件失败" has no
// place; the step stays so sign-in keeps its order and its failure path.
int CUserApp::InitNetwork() { return 0; }

int CUserApp::InitResource()
{
    if (!StartBackgroundService()) {
        Log(1, 1, __FILE__, __LINE__, L"启动服务程序失败\n");
        Uninit();
        return 1;
    }
    if (!m_eventSocket)
        m_eventSocket = std::make_shared<CEventSocket>();
    if (m_eventSocket->Start() != 0) {
        Log(1, 1, __FILE__, __LINE__, L"start session error");
        Uninit();
        return 1;
    }
    if (!m_appEvent)
        m_appEvent = std::make_shared<CAppEvent>();
    if (!m_imapUer)
        m_imapUer = std::make_shared<CImapUer>();
    if (!m_mulChat)
        m_mulChat = std::make_shared<CMulChatMsgMgr>();
    if (!m_singleChat)
        m_singleChat = std::make_shared<CSingleChatMsgMgr>();
    if (!m_history) {
        m_history = std::make_shared<history>();
        // A damaged history.db is set aside and replaced rather than losing
        // every later message; the windows hear of it once per damage.
        m_history->set_damage_handler(
            [this](const std::string& aside, const std::string& error) { ReportHistoryDamage(aside, error); });
    }
    if (!m_popWnd)
        m_popWnd = std::make_shared<CPopWndMgr>();
    if (!m_msgCache)
        m_msgCache = std::make_shared<IMMsgCacheMgr>();
    if (!m_transMessage)
        m_transMessage = std::make_shared<CTransMessage>();
    return 0;
}

void CUserApp::ReportHistoryDamage(const std::string& aside, const std::string& error)
{
    if (aside.empty())
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__,
                           "history.db is damaged (%s) and could not be replaced: history is not kept", error.c_str());
    else
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__,
                           "history.db is damaged (%s); kept as %s, a fresh store is in use", error.c_str(),
                           aside.c_str());
    if (m_appEvent)
        m_appEvent->Fire(EVENT_LOGIN, EVENT_SUB_HISTORY_DAMAGED, aside.empty() ? -1 : 0);
}

int CUserApp::Uninit()
{
    if (m_eventSocket)
        m_eventSocket->Shutdown();
    std::lock_guard lock(g_logMutex);
    const platform::LogHandle log = ClientLog();
    if (log != 0) {
        SetClientLog(0);
        platform::CloseLog(log);
    }
    return 0;
}

int CUserApp::Login(const std::wstring& account, const std::wstring& password, int presence,
                    const std::wstring& thirdText, bool loginLink)
{
    if (!m_user)
        m_user = MakeAppUser(account, password, loginLink);
    if (!m_user) {
        LogNullPointer();
        return 1;
    }
    if (m_user->SetLoginInfo(account, password, thirdText, presence, loginLink) != 0) {
        LogNullPointer();
        return 1;
    }
    if (!m_userSet)
        m_userSet = std::make_shared<CUserSet>();
    m_userSet->account = account;
    m_userSet->password = password;
    m_userSet->Load(account);
    m_user->SetUserSet(m_userSet.get());

    auto request = std::make_unique<ConnectServerRequest>();
    request->host = m_imSet ? m_imSet->imserver : std::wstring();
    request->port = m_imSet ? ParsePort(m_imSet->imserverport) : 0;
    if (!platform::PostRecord(MainWindow(), WM_CONNECT_SERVER, 0, std::move(request)))
        Log(1, 1, __FILE__, __LINE__, L"no main window for the connect request");
    return 0;
}

int CUserApp::ConnectServer(const std::wstring& host, int port)
{
    if (!m_eventSocket || port < 0 || port > 65535 ||
        !m_eventSocket->ConnectServer(host, static_cast<uint16_t>(port))) {
        Log(1, 1, __FILE__, __LINE__, L"连接服务器失败");
        return 1;
    }
    return 0;
}

int CUserApp::RegisterEvent(int eventId, AppEventHandler handler)
{
    if (!m_appEvent)
        return 1;
    if (m_appEvent->Register(eventId, std::move(handler)) != 0) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"注册%d失败", eventId);
        // Told as a failure, not as success: the caller's handler will never
        // be called, and the caller is the one to know it.
        return 1;
    }
    return 0;
}

int CUserApp::RegisterMessageHandler(platform::ResultHandler handler)
{
    if (!handler)
        return LogNullPointer();
    return RegMessageResult(ID_DEFAULT_MESSAGE, std::move(handler));
}

int CUserApp::RegisterGroupMessageHandler(platform::ResultHandler handler)
{
    if (!handler)
        return LogNullPointer();
    return RegCMessageResult(std::move(handler));
}

int CUserApp::OnServerConnected()
{
    if (!m_user)
        return 1;
    return m_user->Login();
}

void CUserApp::HandleTranslatePacket(CXmlDocument& document)
{
    if (m_transMessage)
        m_transMessage->HandlePacket(document);
}
