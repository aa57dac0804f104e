// The main window's part in signing in and out, without any widget: the
// sign-in start, the connect request (2121), the application events (2028,
// handled as 2096 on the window's own thread), presence changes (2095),
// service pushes (2123), presence pushes into both directories (5084), the
// organisation's end of parsing (5875), the contact card's show and hide
// (58, 59) and sign-out. The program's main window derives from
// it and shows what the observer hooks report; tests drive it directly.
#pragma once

#include "app/app_parts.h"
#include "dialog/dialog_pool.h"
#include "event/login_event.h"
#include "platform/winmsg.h"

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

class CMessage;

constexpr uint32_t WM_USER_ADD_RET = 5040;   // 0x13B0: lParam a CXmlDocument copy of a subscription stanza
constexpr uint32_t WM_USER_SHOW_POPWND = 5084; // 0x13DC: lParam a PresenceRecord
constexpr uint32_t WM_USER_SHOW_HEADUI = 5085; // 0x13DD: no record
constexpr uint32_t WM_APP_EVENT_LOCAL = 2096; // 0x830: an application event on the window's own thread
constexpr uint32_t WM_PRESENCE_CHANGED = 2095; // 0x82F: wParam the new current state

// The main window's key in its pool.
inline const wchar_t* const kMainWindowKey = L"OvikIM Application";

// UI thread (the thread that made it), except the posts it receives.
class CMainWindowCore : public COvikIMDialogBase, public platform::CWindowBase {
public:
    struct Observer {
        std::function<void(uint32_t subId, int32_t value)> loginEvent;
        std::function<void(int state)> stateChanged;
        // A user id pushed by the service (2123: the user asked for a chat
        // with them in a browser), and whether it is a known user.
        std::function<void(const std::wstring& uid, bool known)> servicePush;
        // One of the user's named signals arrived (5040, 5084 or 5085).
        std::function<void(uint32_t message)> userEvent;
        // The user asked to close the client (Alt+F4); true when it came from Alt+F4.
        std::function<void(bool altF4)> closeRequested;
        // The organisation directory has been parsed into its store (5875).
        std::function<void()> organisationParsed;
        // A sign-in is about to connect: the application's managers exist
        // (the pending-message index among them) and no session runs yet,
        // so what must hear every incoming message connects here.
        std::function<void()> signInPrepared;
    };

    CMainWindowCore();
    ~CMainWindowCore() override;

    // Makes the window handle and tells the singleton it is the main window.
    int CreateWnd() override;
    int Release() override;

    // Observers are told in the order they were added.
    void AddObserver(Observer observer) { m_observers.push_back(std::move(observer)); }

    // The sign-in start: personal folders, CUserApp::Init, the database
    // migration when needed, history store, event registrations, presence
    // callback, login texts, then the requested presence (1 when 0 or less).
    // The personal folder is the account's own below the data folder, or
    // `personalFolder` when one is given (the saved record's). False when
    // the sign-in could not start.
    bool StartSignIn(const std::wstring& account, const std::wstring& password, int presence,
                     const std::wstring& thirdText = L"", bool loginLink = false,
                     const std::wstring& personalFolder = L"");
    // Connects the window to the signed-in user's three named signals, each
    // received as a posted message; earlier receivers are dropped first.
    void ConnectUserEventReceivers();
    // Reply handlers dropped, history closed, service unregistered, event
    // registrations removed, network side taken down.
    void SignOut();

    // Starts the stress-test program (program folder + "Casmer") with six
    // separate arguments: own account, IM server, IM port and the three
    // stress-test texts; logged. False when there is no account, the port
    // or a stress-test text is not a decimal number, the program is not in
    // the program folder (logged) or it did not start.
    bool StartStressTestProgram();
    // Ends the stress-test program this window started (its process id
    // only, never another program of the same name). When it could not be
    // ended, shows "无法终止指定的进程！" and gives false (the process id is
    // kept for a later try); true when none runs.
    bool EndStressTest();
    pid_t StressTestPid() const { return m_stressPid; }

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // The contact card the friend views ask for (58 show, 59 hide): a
    // record of whom it would show until the program's window sets the
    // widget card.
    const IContactCard& Card() const { return *m_card; }
    IContactCard& Card() { return *m_card; }
    void SetCard(std::unique_ptr<IContactCard> card) { m_card = card ? std::move(card) : std::make_unique<CRecordedCard>(); }

private:
    static void OnStateChange(class StateManager* state);
    // What a sign-in keeps in the current personal folder: temporaries a
    // killed save left are removed and an old application.db is migrated.
    // False when the migration failed.
    bool PreparePersonalFolder(const std::wstring& account);
    void OpenHistoryStore();
    // The server confirmed `confirmed` as the user id of the sign-in started
    // with `typed`: the personal folder, the settings and the own id become
    // the confirmed id's. A folder under the typed name that the confirmed
    // id has none of becomes its folder. False when the folders cannot be
    // made current.
    bool AdoptIdentity(const std::wstring& typed, const std::wstring& confirmed);
    void OnAppEvent(uint32_t subId, int32_t value);
    void OnPresenceChanged(int state);
    // Sign-out: both directories offline, every count 0.
    void ResetDirectories();
    // The signed-in user's own presence (1 to 3) in the organisation's counts.
    void CountOwnPresence(int state);
    void Disconnect();

    // Calls the member on every observer that set it.
    template <typename Member, typename... Args>
    void Notify(Member member, Args&&... args)
    {
        for (const Observer& observer : m_observers)
            if (observer.*member)
                (observer.*member)(args...);
    }
    std::vector<Observer> m_observers;
    std::unique_ptr<IContactCard> m_card = std::make_unique<CRecordedCard>();
    std::unique_ptr<CLoginEvent> m_loginEvent;
    class UserEventReceiver;
    std::vector<std::unique_ptr<UserEventReceiver>> m_userReceivers;
    // The message parser of this window, made with its handle.
    std::shared_ptr<CMessage> m_message;
    bool m_eventsRegistered = false;
    // Whether the personal folder of the current sign-in was there before it.
    bool m_personalFolderExisted = false;
    pid_t m_stressPid = -1;
};

// The stress-test program's six arguments; nothing when the account or the
// host is empty, or the port or a stress-test text is not a decimal number.
std::optional<std::vector<std::string>> StressTestArguments(const std::string& account, const std::string& host,
                                                            const std::string& port, const std::string& count,
                                                            const std::string& period, const std::string& strategy);
