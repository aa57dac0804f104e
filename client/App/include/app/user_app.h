// The application singleton: the one object through which every part of the
// client reaches its long-lived managers (session, user, settings, events,
// skin, dialogs, message managers, history store, presence). Init brings up
// the log and the session, Login makes the user objects and asks the main
// window to connect, ConnectServer starts the connect, Uninit takes the
// network side down again at sign-out. It is also the session's host.
//
// UI thread, except the accessors, which the parse thread and other workers
// call too: they read members that stay in place from Init to program end.
#pragma once

#include <chrono>

#include "app/app_user.h"
#include "app/app_parts.h"
#include "event/app_event.h"
#include "module/client_host.h"
#include "module/state_manager.h"
#include "platform/result_registry.h"
#include "platform/winmsg.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class CEventSocket;
class CIMSet;
class CUserSet;
class CManagerDialog;
class CMulChatMsgMgr;
class CSingleChatMsgMgr;
class history;
class IMMsgCacheMgr;
class CTransMessage;
class CMessage;
class IMsgFlowContext;

constexpr uint32_t WM_CONNECT_SERVER = 2121; // 0x849: lParam a ConnectServerRequest

// What CUserApp::Login asks the main window to connect to.
struct ConnectServerRequest {
    std::wstring host;
    int port = 0; // 0 when imserverport is not a number
};

// The icon a client message box carries: a plain notice or prompt shows
// none (as the program's boxes do unless they say otherwise), a warning
// about the user's files the warning icon.
enum class MessageBoxIcon { Information, Warning, None };
// Its buttons. The answer is not asked for: OK and Cancel both close it.
enum class MessageBoxButtons { Ok, OkCancel };

// The message boxes of the client core go through this hook, which the
// program points at its windows; by default they are logged and written to
// standard error. Thread-safe.
using MessageBoxHandler = std::function<void(const std::wstring& text, const std::wstring& title,
                                             MessageBoxIcon icon, MessageBoxButtons buttons)>;
void SetMessageBoxHandler(MessageBoxHandler handler);
bool HasMessageBoxHandler();
void ShowClientMessage(const std::wstring& text, const std::wstring& title = L"",
                       MessageBoxIcon icon = MessageBoxIcon::None,
                       MessageBoxButtons buttons = MessageBoxButtons::Ok);

// The service program beside the client (program folder + "ovikservice").
std::wstring BackgroundServicePath();
// True when the service runs (its single-instance lock is held) or was
// started; otherwise shows the failure message and gives false. A service
// this client started that is still coming up is not started again.
bool StartBackgroundService();
// For a caller that needs the service to serve (the relay it hosts): true
// as soon as `ready` holds. While a service this client started is still
// coming up, `ready` is tried again every `retry` until it holds, the
// service has ended or `bound` has passed (false); without such a start
// there is nothing to wait for and a failed `ready` gives false at once.
// UI thread.
bool AwaitStartedService(const std::function<bool()>& ready, std::chrono::milliseconds bound,
                         std::chrono::milliseconds retry = std::chrono::milliseconds(25));
// True when the service runs or its program is there to be started;
// otherwise shows the same failure message and gives false. Starts nothing.
bool BackgroundServiceStartable();
// Opens the client log (log folder + "OvikIM", level 1) once.
void CreateClientLog();
// Starts the migration program (program folder + "upgrade") with
// -s OLD -d NEW -u ACCOUNT as separate arguments and waits for it: its exit
// code, or -1 when it did not start or its code cannot be read.
int RunUpgradeProgram(const std::wstring& oldDatabase, const std::wstring& newDatabase, const std::wstring& account);

class CUserApp : public IClientHost {
public:
    // Builds the singleton on first use.
    static CUserApp* Instance();
    // The singleton when it exists, without building it.
    static CUserApp* Existing();
    // Drops the singleton; it is destroyed when nothing else holds it.
    static void Release();

    ~CUserApp() override;
    CUserApp(const CUserApp&) = delete;
    CUserApp& operator=(const CUserApp&) = delete;

    int Init();          // 0 success, 1 failure
    int InitNetwork();   // 0 success, 1 failure
    int InitResource();  // 0 success, 1 failure
    int Uninit();        // always 0
    // User objects (kept across sign-ins), settings loaded, connect request
    // posted to the main window. 0 success, 1 failure.
    int Login(const std::wstring& account, const std::wstring& password, int presence, const std::wstring& thirdText,
              bool loginLink) override;
    // 0 when the connect was started.
    int ConnectServer(const std::wstring& host, int port);
    // 0 registered; 1 without a registry or when the id has a handler already.
    int RegisterEvent(int eventId, AppEventHandler handler);
    int RegisterMessageHandler(platform::ResultHandler handler);
    int RegisterGroupMessageHandler(platform::ResultHandler handler);

    // The session's host.
    CEventSocket* GetEventSocket() override { return m_eventSocket.get(); }
    CAppEvent* GetAppEvent() override { return m_appEvent.get(); }
    int OnServerConnected() override;
    void HandleTranslatePacket(CXmlDocument& document) override;

    IAppUser* GetUser() const { return m_user.get(); }
    CUserSet* GetUserSet() const { return m_userSet.get(); }
    CIMSet* GetIMSet() const { return m_imSet.get(); }
    IAppSkin* GetSkinRes() const { return m_skinRes.get(); }
    CManagerDialog* GetManagerDialog() const { return m_managerDialog.get(); }
    CImapUer* GetImapUer() const { return m_imapUer.get(); }
    CMulChatMsgMgr* GetMulChatMsgMgr() const { return m_mulChat.get(); }
    CSingleChatMsgMgr* GetSingleChatMsgMgr() const { return m_singleChat.get(); }
    history* GetHistory() const { return m_history.get(); }
    // What every store of history.db in the client does when it finds the
    // file damaged and has set it aside (history::set_damage_handler): logs
    // it and raises EVENT_SUB_HISTORY_DAMAGED. Any thread.
    void ReportHistoryDamage(const std::string& aside, const std::string& error);
    CPopWndMgr* GetPopWndMgr() const { return m_popWnd.get(); }
    StateManager* GetStateManager() const { return m_stateManager.get(); }
    IMMsgCacheMgr* GetMsgCacheMgr() const { return m_msgCache.get(); }
    CTransMessage* GetTransMessage() const { return m_transMessage.get(); }

    // The main window's message parser, which it sets while it exists.
    void SetMessageParser(CMessage* parser) { m_messageParser.store(parser); }
    CMessage* GetMessageParser() const { return m_messageParser.load(); }

    // The window that receives the connect request and the service pushes.
    void SetMainWindow(platform::WindowHandle window) { m_mainWindow.store(window); }
    platform::WindowHandle MainWindow() const { return m_mainWindow.load(); }
    // The main window's recent-contacts panel, told of every conversation (5425).
    void SetRecentTalkWindow(platform::WindowHandle window) { m_recentTalkWindow.store(window); }
    platform::WindowHandle RecentTalkWindow() const { return m_recentTalkWindow.load(); }

    // Set by the main window while the user has locked the client.
    std::atomic<bool> m_locked{false};

private:
    CUserApp();

    std::shared_ptr<CEventSocket> m_eventSocket;
    std::shared_ptr<IAppUser> m_user;
    std::shared_ptr<CUserSet> m_userSet;
    std::shared_ptr<CAppEvent> m_appEvent;
    std::shared_ptr<CIMSet> m_imSet;
    std::shared_ptr<IAppSkin> m_skinRes;
    std::shared_ptr<CManagerDialog> m_managerDialog;
    std::shared_ptr<CImapUer> m_imapUer;
    std::shared_ptr<CMulChatMsgMgr> m_mulChat;
    std::shared_ptr<CSingleChatMsgMgr> m_singleChat;
    std::shared_ptr<history> m_history;
    std::shared_ptr<CPopWndMgr> m_popWnd;
    std::shared_ptr<StateManager> m_stateManager;
    std::shared_ptr<IMMsgCacheMgr> m_msgCache;
    std::shared_ptr<CTransMessage> m_transMessage;
    std::atomic<platform::WindowHandle> m_mainWindow{0};
    std::atomic<platform::WindowHandle> m_recentTalkWindow{0};
    std::atomic<CMessage*> m_messageParser{nullptr};
    // What the messaging layer reaches through the singleton.
    std::unique_ptr<IMsgFlowContext> m_msgFlowContext;
};
