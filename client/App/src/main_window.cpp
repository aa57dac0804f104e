#include "app/main_window.h"

#include "msgflow/chat_packets.h"
#include "msgflow/context.h"
#include "msgflow/message.h"
#include "msgflow/msg_cache.h"
#include "msgflow/trans_message.h"
#include "platform/history_store.h"
#include "dialog/dialog_pool.h"
#include "dialog/manager_dialog.h"

#include "app/client_start.h"
#include "app/login.h"
#include "app/sso_login.h"
#include "app/user_app.h"
#include "common/sigslot.h"
#include "common/xml_document.h"
#include "event/client_log.h"
#include "message/records.h"
#include "message/user.h"
#include "module/state_manager.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "message/im_config.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/result_registry.h"
#include "platform/text.h"
#include "utility/imset.h"
#include "utility/login_record.h"
#include "utility/user_set.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <utility>
#include <shared_mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The views' hover messages: wParam the hovered row's RosterItemData.
constexpr uint32_t kShowHoverCard = 58;
constexpr uint32_t kHideHoverCard = 59;

bool FileExists(const std::wstring& path)
{
    struct stat st {};
    return ::stat(platform::W2UTF8(path).c_str(), &st) == 0;
}

bool IsSignInRefusal(uint32_t subId)
{
    return subId == EVENT_SUB_AUTH_FAILED || subId == EVENT_SUB_CONFIG_FAILED || subId == EVENT_SUB_ROSTER_FAILED ||
           subId == EVENT_SUB_VCARD_FAILED;
}

} // namespace

// Receives one of the user's named signals (on the thread that emits it) and
// posts it to the window; a record that cannot be delivered is freed. One
// class serves the three signals (added user, presence toast, own avatar):
// they differ only in the message posted and in how its record is freed.
class CMainWindowCore::UserEventReceiver : public sigslot::has_slots {
public:
    UserEventReceiver(platform::WindowHandle window, uint32_t message, platform::RecordDeleter deleter)
        : m_window(window), m_message(message), m_deleter(deleter)
    {
    }
    void OnSignal(std::uintptr_t first, std::intptr_t second)
    {
        platform::PostMessage(m_window, m_message, first, second, m_deleter);
    }

private:
    platform::WindowHandle m_window;
    uint32_t m_message;
    platform::RecordDeleter m_deleter;
};

CMainWindowCore::CMainWindowCore() : COvikIMDialogBase(DLG_MAIN) {}

CMainWindowCore::~CMainWindowCore()
{
    m_userReceivers.clear();
    Release();
}

void CMainWindowCore::ConnectUserEventReceivers()
{
    m_userReceivers.clear();
 // One receiver class serves the three named signals: each receiver posts
 // its own message, so no class per signal is needed.
    struct Wiring {
        const wchar_t* name;
        uint32_t message;
        platform::RecordDeleter deleter;
    };
    const Wiring wirings[] = {
        {SIGNAL_ADD_USER_RET, WM_USER_ADD_RET, [](intptr_t p) { delete reinterpret_cast<CXmlDocument*>(p); }},
        {SIGNAL_SHOW_POPWND, WM_USER_SHOW_POPWND, [](intptr_t p) { delete reinterpret_cast<PresenceRecord*>(p); }},
        {SIGNAL_SHOW_HEADUI, WM_USER_SHOW_HEADUI, nullptr},
    };
    for (const Wiring& wiring : wirings) {
        auto receiver = std::make_unique<UserEventReceiver>(GetSafeHwnd(), wiring.message, wiring.deleter);
        bool found = false;
        if (sigslot::NamedSignal* signal = sigslot::FindNamedSignal(sigslot::GetNamedSignalMap(), wiring.name, found))
            signal->connect(receiver.get(), &UserEventReceiver::OnSignal);
        m_userReceivers.push_back(std::move(receiver));
    }
}

int CMainWindowCore::CreateWnd()
{
    const platform::WindowHandle handle = CreateWindowHandle();
    if (handle == 0)
        return 1;
    if (!m_message)
        m_message = std::make_shared<CMessage>(handle);
    if (CUserApp* app = CUserApp::Existing()) {
        app->SetMainWindow(handle);
        app->SetMessageParser(m_message.get());
    }
    return 0;
}

int CMainWindowCore::Release()
{
    EndStressTest();
    if (CUserApp* app = CUserApp::Existing()) {
        if (app->MainWindow() == GetSafeHwnd() && GetSafeHwnd() != 0)
            app->SetMainWindow(0);
        if (app->GetMessageParser() == m_message.get())
            app->SetMessageParser(nullptr);
    }
    DestroyWindowHandle();
    return 0;
}

bool CMainWindowCore::StartSignIn(const std::wstring& account, const std::wstring& password, int presence,
                                  const std::wstring& thirdText, bool loginLink, const std::wstring& personalFolder)
{
    CUserApp* app = CUserApp::Existing();
    if (!app || GetSafeHwnd() == 0)
        return false;
    // The login window's part: the account's personal folders become current.
    {
        const std::wstring folder = personalFolder.empty() ? platform::PersonalDirFor(account) : personalFolder;
        std::error_code error;
        m_personalFolderExisted = !folder.empty() && std::filesystem::exists(platform::W2UTF8(folder), error);
    }
    if (!(personalFolder.empty() ? platform::CreateIMDirs(account) : platform::CreateIMDirsBy(personalFolder))) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"the personal folders cannot be made");
        return false;
    }
    // The record names the personal folder from here on (the migration and
    // the history store look there). An account without a received-files
    // folder of its own stores offline files in the personal folder's
    // default one.
    if (LoginUserRecord* record = GetLoginUserRecord()) {
        record->infoPath = platform::GetPersonalDir();
        if (record->fileTransPath.empty())
            record->fileTransPath = platform::GetMyIMFilesDir();
    }
    if (app->Init() != 0)
        return false;
    if (!PreparePersonalFolder(account)) {
        app->Uninit();
        return false;
    }
    // Sign-out removes every reply handler, these two included, so each
    // sign-in registers them again.
    std::weak_ptr<CMessage> parser = m_message;
    app->RegisterMessageHandler([parser](CXmlDocument& d) {
        auto message = parser.lock();
        return message ? message->OnMessagePacket(&d) : true;
    });
    app->RegisterGroupMessageHandler([parser](CXmlDocument& d) {
        auto message = parser.lock();
        return message ? message->OnGroupPacket(&d) : true;
    });

    if (!m_loginEvent)
        m_loginEvent = std::make_unique<CLoginEvent>(GetSafeHwnd(), [] {
            if (CUserApp* a = CUserApp::Existing())
                if (history* store = a->GetHistory())
                    store->close();
        });
    if (!m_eventsRegistered) {
        if (app->RegisterEvent(EVENT_LOGIN, m_loginEvent->Handler()) != 0)
            platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"注册EVENT_LOGIN失败");
        if (app->RegisterEvent(EVENT_LOGOUT, m_loginEvent->Handler()) != 0)
            platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"注册EVENT_LOGOUT失败");
        if (app->RegisterEvent(EVENT_QUIT, m_loginEvent->Handler()) != 0)
            platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"注册EVENT_QUIT失败");
        m_eventsRegistered = true;
    }
    // Opened once the events reach the window, so a damaged store found here
    // is told as well.
    OpenHistoryStore();
    Notify(&Observer::signInPrepared);
    StateManager* state = app->GetStateManager();
    state->SetChangeCallback(&CMainWindowCore::OnStateChange);
    state->SetLoginInfo(account, password, thirdText, loginLink);
    const bool started = state->ChangeState(presence > 0 ? presence : 1);
    // The user (and with it its named signals) exists once the sign-in started.
    if (IAppUser* user = app->GetUser()) {
        ConnectUserEventReceivers();
        user->GetOrgManager()->SetNotifyWindow(GetSafeHwnd());
    }
    if (started)
        return true;
    // A sign-in that could not start would otherwise leave the client
    // "connecting", where no further sign-in is taken.
    if (state->CurrentState() == STATE_CONNECTING)
        state->ChangeState(STATE_DISCONNECTED);
    return false;
}

namespace {

// The signed-in account's personal folder as its login record names it; the
// current personal folder when there is no record.
std::wstring PersonalInfoFolder()
{
    std::wstring folder;
    if (!GetLoginInfoPath(folder) || folder.empty())
        folder = platform::GetPersonalDir();
    return folder;
}

} // namespace

bool CMainWindowCore::PreparePersonalFolder(const std::wstring& account)
{
    const std::wstring personal = PersonalInfoFolder();
    // What a save killed half-way left in the personal folder (list.xml,
    // userset.ini, VoteDB.xml and the rest) goes before any of them is read.
    platform::RemoveStaleTemporaries(platform::W2UTF8(personal));
    const std::wstring oldDatabase = personal + L"application.db";
    const std::wstring newDatabase = personal + L"history.db";
    return !(FileExists(oldDatabase) && !FileExists(newDatabase) &&
             RunUpgradeProgram(oldDatabase, newDatabase, account) != 0);
}

void CMainWindowCore::OpenHistoryStore()
{
    CUserApp* app = CUserApp::Existing();
    if (history* store = app ? app->GetHistory() : nullptr;
        store && !store->open(PersonalInfoFolder() + L"history.db"))
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "history.db cannot be opened: %s",
                             store->last_error().c_str());
}

bool CMainWindowCore::AdoptIdentity(const std::wstring& typed, const std::wstring& confirmed)
{
    CUserApp* app = CUserApp::Existing();
    if (!app || confirmed.empty() || confirmed == typed)
        return true;
    platform::Write_LogW(ClientLog(), 3, 1, __FILE__, __LINE__, L"signed in as %ls for the account %ls",
                         confirmed.c_str(), typed.c_str());
    const std::wstring current = platform::GetPersonalDir();
    const std::wstring target = platform::PersonalDirFor(confirmed);
    // Only the typed name's own folder moves; a folder the user chose for
    // the account stays the account's.
    if (current == platform::PersonalDirFor(typed) && current != target) {
        if (history* store = app->GetHistory())
            store->close();
        const auto withoutSlash = [](const std::wstring& folder) {
            std::string path = platform::W2UTF8(folder);
            while (path.size() > 1 && path.back() == '/')
                path.pop_back();
            return std::filesystem::path(path);
        };
        const std::filesystem::path from = withoutSlash(current), to = withoutSlash(target);
        std::error_code error;
        if (!std::filesystem::exists(to, error)) {
            // Everything kept under the typed name (history, roster, settings,
            // pictures) becomes the confirmed id's.
            std::filesystem::rename(from, to, error);
            if (error)
                platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "%s cannot be moved to %s: %s",
                                     from.c_str(), to.c_str(), error.message().c_str());
        } else if (!m_personalFolderExisted) {
            // Made by this sign-in and holding nothing of the user's yet.
            std::filesystem::remove_all(from, error);
        } else {
            platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__,
                                 "%s is left as it is: the signed-in user's folder is %s", from.c_str(), to.c_str());
        }
        if (!platform::CreateIMDirs(confirmed)) {
            platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"the personal folders cannot be made");
            return false;
        }
        if (LoginUserRecord* record = GetLoginUserRecord()) {
            record->infoPath = platform::GetPersonalDir();
            if (record->fileTransPath.empty() || record->fileTransPath == current + L"MyIMFiles/")
                record->fileTransPath = platform::GetMyIMFilesDir();
        }
        if (!PreparePersonalFolder(confirmed))
            return false;
        OpenHistoryStore();
    }
    // The settings are the confirmed id's section when the folder has one;
    // otherwise those read under the typed name go on under the confirmed id.
    if (CUserSet* settings = app->GetUserSet()) {
        const bool ownSection = CUserSet::HasSection(confirmed);
        std::unique_lock lock(SettingsMutex());
        settings->account = confirmed;
        if (ownSection)
            settings->Load(confirmed);
    }
    if (IAppUser* user = app->GetUser())
        user->SetAccount(confirmed);
    app->GetStateManager()->SetAccount(confirmed);
    return true;
}

void CMainWindowCore::SignOut()
{
    CUserApp* app = CUserApp::Existing();
    platform::UnRegAllResult();
    if (!app)
        return;
    // A client still online says so before it goes; the change is reported
    // here rather than through the callback, whose message would arrive
    // after a sign-in that may follow at once.
    StateManager* state = app->GetStateManager();
    state->SetChangeCallback(nullptr);
    const int current = state->CurrentState();
    if (current != STATE_DISCONNECTED && current != STATE_OFFLINE) {
        // The open windows hear of it as of any going offline: a room
        // window leaves its room, so its other members stop listing the
        // user. The leave goes out before the session stops.
        if (CManagerDialog* dialogs = app->GetManagerDialog())
            dialogs->NotifyAll(NOTIFY_OFFLINE, 0);
        if (state->ChangeState(STATE_OFFLINE))
            Notify(&Observer::stateChanged, STATE_OFFLINE);
    }
    if (IAppUser* user = app->GetUser())
        if (CLogin* login = user->GetLogin()) {
            login->Abandon();
            if (CSsoLogin* link = login->GetSsoLogin())
                link->Unregister();
        }
    if (m_eventsRegistered) {
        if (CAppEvent* events = app->GetAppEvent()) {
            events->Remove(EVENT_LOGIN);
            events->Remove(EVENT_LOGOUT);
            events->Remove(EVENT_QUIT);
        }
        m_eventsRegistered = false;
    }
    app->Uninit();
    ResetDirectories();
    // Closed once the session has stopped, so no message of the parse thread
    // is being written meanwhile.
    if (history* store = app->GetHistory())
        store->close();
}

bool CMainWindowCore::StartStressTestProgram()
{
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    CIMSet* imset = app ? app->GetIMSet() : nullptr;
    if (!settings || !imset)
        return false;
    std::string account, host, port;
    {
        std::shared_lock lock(SettingsMutex());
        account = platform::W2UTF8(settings->account);
        host = platform::W2UTF8(imset->imserver);
        port = platform::W2UTF8(imset->imserverport);
    }
    const StressTestTexts texts = GetStressTestTexts();
    const auto args = StressTestArguments(account, host, port, platform::W2UTF8(texts.count),
                                          platform::W2UTF8(texts.period), platform::W2UTF8(texts.strategy));
    if (!args)
        return false;
    EndStressTest();
    // An outside program that is not always installed: without it the
    // client goes on without a stress test.
    const std::string program = platform::W2UTF8(platform::GetAppPath() + L"Casmer");
    if (::access(program.c_str(), X_OK) != 0) {
        platform::Write_LogA(ClientLog(), 3, 0, __FILE__, __LINE__, "no stress-test program: %s", program.c_str());
        return false;
    }
    // Windows starts "Casmer.exe" and logs "Casmer.exe %s"; programs here
    // carry no suffix.
    std::string line = "Casmer";
    for (const std::string& arg : *args)
        line += " " + arg;
    platform::Write_LogA(ClientLog(), 3, 0, __FILE__, __LINE__, "%s", line.c_str());
    // A child of this window, reaped only by EndStressTest: until then its
    // process id cannot pass to another program.
    m_stressPid = platform::SpawnProcess(program, *args);
    if (m_stressPid < 0)
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "the stress-test program did not start: %s",
                             program.c_str());
    return m_stressPid >= 0;
}

bool CMainWindowCore::EndStressTest()
{
    if (m_stressPid <= 0)
        return true;
    const pid_t pid = m_stressPid;
    bool ended = false;
    if (::kill(pid, SIGTERM) != 0) {
        // Gone already (ESRCH); any other refusal (it now runs with rights
        // this client lacks) leaves it running.
        ended = errno == ESRCH;
        if (ended)
            platform::WaitProcess(pid, std::chrono::milliseconds(0));
    } else {
        // Reaped here; a child that ignores the request is killed.
        ended = platform::WaitProcess(pid, std::chrono::milliseconds(2000)).has_value();
        if (!ended) {
            ::kill(pid, SIGKILL);
            ended = platform::WaitProcess(pid, std::chrono::milliseconds(2000)).has_value();
        }
    }
    if (!ended) {
        // Kept, so a later call can still end and reap it.
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "the stress-test program %d could not be ended",
                             static_cast<int>(pid));
        ShowClientMessage(L"无法终止指定的进程！", L"", MessageBoxIcon::None, MessageBoxButtons::OkCancel);
        return false;
    }
    m_stressPid = -1;
    return true;
}

std::optional<std::vector<std::string>> StressTestArguments(const std::string& account, const std::string& host,
                                                            const std::string& port, const std::string& count,
                                                            const std::string& period, const std::string& strategy)
{
    const auto decimal = [](const std::string& text) {
        if (text.empty() || text.size() > 18)
            return false;
        for (char c : text)
            if (c < '0' || c > '9')
                return false;
        return true;
    };
    if (account.empty() || host.empty() || !decimal(port) || !decimal(count) || !decimal(period) ||
        !decimal(strategy))
        return std::nullopt;
    return std::vector<std::string>{account, host, port, count, period, strategy};
}

void CMainWindowCore::ResetDirectories()
{
    CUserApp* app = CUserApp::Existing();
    if (IAppUser* user = app ? app->GetUser() : nullptr) {
        user->GetOrgManager()->SetAllOffline();
        user->GetFriendListMgr()->SetAllOffline();
    }
}

void CMainWindowCore::OnStateChange(StateManager* state)
{
    CUserApp* app = CUserApp::Existing();
    if (app && state)
        platform::PostMessage(app->MainWindow(), WM_PRESENCE_CHANGED, static_cast<uintptr_t>(state->CurrentState()), 0);
}

intptr_t CMainWindowCore::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_CONNECT_SERVER: {
        std::unique_ptr<ConnectServerRequest> request(reinterpret_cast<ConnectServerRequest*>(lParam));
        CUserApp* app = CUserApp::Existing();
        if (!app)
            return 0;
        if (!request || request->host.empty() || request->port <= 0) {
            // Nothing to connect to: say why instead of only going offline.
            const std::wstring reason = L"no IM server is configured: set imserver and imserverport in " +
                                        CIMSet::FilePath();
            platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"%ls", reason.c_str());
            std::fprintf(stderr, "%s\n", platform::W2UTF8(reason).c_str());
            app->GetStateManager()->ChangeState(STATE_DISCONNECTED);
            return 0;
        }
        if (app->ConnectServer(request->host, request->port) != 0)
            OnAppEvent(EVENT_SUB_CONNECTION_LOST, -1);
        return 0;
    }
    case WM_IDENTITY_CONFIRMED: {
        std::unique_ptr<IdentityConfirmation> identity(reinterpret_cast<IdentityConfirmation*>(lParam));
        CUserApp* app = CUserApp::Existing();
        IAppUser* user = app ? app->GetUser() : nullptr;
        CLogin* login = user ? user->GetLogin() : nullptr;
        // A sign-in given up or ended meanwhile goes no further.
        if (!identity || !login || !login->IsCurrent(identity->attempt) ||
            app->GetStateManager()->CurrentState() == STATE_DISCONNECTED)
            return 0;
        if (!AdoptIdentity(identity->typed, identity->confirmed)) {
            OnAppEvent(EVENT_SUB_CONFIG_FAILED, LOGIN_ERROR_NOT_SENT);
            return 0;
        }
        login->ContinueSignIn(identity->config);
        return 0;
    }
    case WM_APP_EVENT:
        platform::PostMessage(GetSafeHwnd(), WM_APP_EVENT_LOCAL, wParam, lParam);
        return 0;
    case WM_APP_EVENT_LOCAL:
        OnAppEvent(static_cast<uint32_t>(wParam), static_cast<int32_t>(lParam));
        return 0;
    case WM_ALT_F4: {
        const bool altF4 = AltF4Pressed;
        AltF4Pressed = false;
        Notify(&Observer::closeRequested, altF4);
        return 0;
    }
    case WM_TIP_CLOSE_MAIN:
        // The outside tip client asks the client to sign out and end.
        Notify(&Observer::closeRequested, false);
        return 0;
    case WM_PRESENCE_CHANGED:
        OnPresenceChanged(static_cast<int>(static_cast<intptr_t>(wParam)));
        return 0;
    case WM_SERVICE_PUSH: {
        std::unique_ptr<std::wstring> uid(reinterpret_cast<std::wstring*>(lParam));
        if (!uid)
            return 0;
        bool known = false;
        if (CUserApp* app = CUserApp::Existing()) {
            if (IAppUser* user = app->GetUser()) {
                UserEntry entry;
                std::vector<UserEntry> entries;
                known = user->GetOrgManager()->store().FindUser(*uid, entry) ||
                        user->GetFriendListMgr()->GetUserEntries(*uid, entries) > 0;
            }
        }
        Notify(&Observer::servicePush, *uid, known);
        return 0;
    }
    case WM_USER_SHOW_POPWND: {
        // A presence push: both directories take it; the record is the window's.
        std::unique_ptr<PresenceRecord> record(reinterpret_cast<PresenceRecord*>(lParam));
        CUserApp* app = CUserApp::Existing();
        if (IAppUser* user = app && record ? app->GetUser() : nullptr) {
            user->GetFriendListMgr()->OnPresence(record->from, *record);
            user->GetOrgManager()->ApplyPresence(*record, GetSafeHwnd());
        }
        Notify(&Observer::userEvent, message);
        return 0;
    }
    case WM_ORG_PARSED: {
        // The organisation is in its store: its task manager is done.
        CUserApp* app = CUserApp::Existing();
        if (IAppUser* user = app ? app->GetUser() : nullptr)
            user->GetOrgManager()->CloseTaskManager();
        Notify(&Observer::organisationParsed);
        return 0;
    }
    case kShowHoverCard: {
        // A friend view's hovered row: its card, while online, when cards are
        // on, and never for the signed-in user.
        const auto* data = reinterpret_cast<const RosterItemData*>(wParam);
        CUserApp* app = CUserApp::Existing();
        CUserSet* settings = app ? app->GetUserSet() : nullptr;
        if (!app || app->GetStateManager()->CurrentState() <= 0)
            return 0;
        bool showCard = true;
        std::wstring account;
        if (settings) {
            std::shared_lock lock(SettingsMutex());
            showCard = settings->bShowCard;
            account = settings->account;
        }
        if (!showCard)
            return 0;
        if (!data || !data->user) {
            OVIK_LOG_PV(ClientLog());
            return 0;
        }
        if (data->user->uid != account)
            m_card->ShowUser(*data->user);
        return 0;
    }
    case kHideHoverCard:
        m_card->Close();
        return 0;
    case WM_USER_ADD_RET:
    case WM_USER_SHOW_HEADUI:
        // The program's main window takes these before they reach here: a
        // contact request or answer (5040) goes to the add-contact dialogs
        // and the notice tip, 5085 refreshes the own avatar. A window of this
        // class alone only frees the record.
        if (message == WM_USER_ADD_RET)
            delete reinterpret_cast<CXmlDocument*>(lParam);
        Notify(&Observer::userEvent, message);
        return 0;
    case WM_MSG_TO_MAIN:
    case WM_ROOM_TO_MAIN:
    case WM_SYSMSG_TO_MAIN:
        // The record goes to its conversation window through the dialog manager.
        DeliverToWindow(message, wParam, lParam);
        return 0;
    case WM_MAIL_NOTICE:
    case WM_TIP_SHOW_CHAT:
    case WM_TIP_SHOW_MULCHAT:
    case WM_TIP_SHOW_SMS:
        // No mail indicator or tip windows in this program yet: the record is freed.
        FreePostedRecord(message, wParam, lParam);
        return 0;
    default:
        return 0;
    }
}

void CMainWindowCore::OnAppEvent(uint32_t subId, int32_t value)
{
    // A write that was still queued when the client went offline or
    // disconnected fails as a lost connection: nothing is lost any more.
    if (subId == EVENT_SUB_CONNECTION_LOST) {
        CUserApp* app = CUserApp::Existing();
        const int current = app ? app->GetStateManager()->CurrentState() : STATE_DISCONNECTED;
        if (current == STATE_DISCONNECTED || current == STATE_OFFLINE)
            return;
    }
    Notify(&Observer::loginEvent, subId, value);
    if (IsSignInRefusal(subId) || subId == EVENT_SUB_CONNECTION_LOST || subId == EVENT_SUB_PRESENCE_ERROR)
        Disconnect();
}

// The sign-in failed or the server is gone: a sign-in under way ends as
// disconnected, a signed-in client goes offline.
void CMainWindowCore::Disconnect()
{
    CUserApp* app = CUserApp::Existing();
    StateManager* state = app ? app->GetStateManager() : nullptr;
    if (!state)
        return;
    const int current = state->CurrentState();
    if (current == STATE_CONNECTING)
        state->ChangeState(STATE_DISCONNECTED);
    else if (current > STATE_OFFLINE)
        state->ChangeState(STATE_OFFLINE);
}

void CMainWindowCore::OnPresenceChanged(int state)
{
    CUserApp* app = CUserApp::Existing();
    if (app && state == STATE_DISCONNECTED) {
        app->Uninit();
        if (history* store = app->GetHistory())
            store->close();
    } else if (app && state == STATE_OFFLINE) {
        if (CManagerDialog* dialogs = app->GetManagerDialog())
            dialogs->NotifyAll(NOTIFY_OFFLINE, 0);
        app->Uninit();
    }
    if (state == STATE_DISCONNECTED || state == STATE_OFFLINE)
        ResetDirectories();
    else if (state >= STATE_AVAILABLE && state <= STATE_AWAY)
        CountOwnPresence(state);
    Notify(&Observer::stateChanged, state);
}

void CMainWindowCore::CountOwnPresence(int state)
{
    // The server pushes no presence of the signed-in user to the user, yet
    // the departments count the user among those signed in: the own state
    // goes into the organisation directory (held there until the structure
    // is parsed) as any colleague's presence would.
    CUserApp* app = CUserApp::Existing();
    IAppUser* user = app ? app->GetUser() : nullptr;
    if (!user || user->Account().empty())
        return;
    PresenceRecord own;
    own.from = user->Account();
    own.status = PresenceName(state);
    own.present = PresenceRecord::kStatus;
    user->GetOrgManager()->ApplyPresence(own, GetSafeHwnd());
}
