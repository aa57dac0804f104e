// The sign-in as a chain of requests, each sent by the reply handler of the
// one before, each once: auth, server configuration, roster (saved as
// list.xml), the user's own business card, presence, and the organisation
// structure when the user has it enabled. The configuration names the
// organisation's domain: an account typed without one ("alice") is the
// server's user id "alice@<domain>", and before the roster is asked for the
// main window settles that identity (WM_IDENTITY_CONFIRMED): the personal
// folders, settings and own id become the user id's, whatever form of the
// account was typed. Every step raises its login event; a step whose request
// cannot be built, registered or sent raises that step's refusal event with
// LOGIN_ERROR_NOT_SENT, and a step whose reply does not come within the
// reply time ends the attempt as a lost connection (LOGIN_ERROR_TIMED_OUT),
// so the sign-in never hangs half-way. The auth event is raised once the
// identity is settled, just before the configuration's, so that what the
// window sets up for the signed-in user is the user id's.
#pragma once

#include "platform/result_registry.h"
#include "platform/task.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CKeepLive;
class CSsoLogin;
class CXmlDocument;

// Posted by the parse thread to the main window when the configuration
// shows that the typed account is not the server's user id; lParam an
// IdentityConfirmation. The window settles the identity and then calls
// CLogin::ContinueSignIn with the configuration.
constexpr uint32_t WM_IDENTITY_CONFIRMED = 2125; // 0x84D

struct IdentityConfirmation {
    std::wstring typed;     // the account the sign-in was started with
    std::wstring confirmed; // the user id the server uses for it
    std::wstring config;    // the configuration reply, read once the identity is settled
    uint64_t attempt = 0;   // the sign-in it belongs to (CLogin::IsCurrent)
};

// The user id of an account typed as `typed`, given the "ok" configuration
// reply: an account with a domain ("@") is the id as it is; one without is
// that name at the reply's domain (iq/domain). The typed account when the
// reply names no domain or the id could not name a personal folder
// (PersonalDirFor).
std::wstring ConfirmedUserId(CXmlDocument& config, const std::wstring& typed);

// Values of refusal events that did not come from the server.
constexpr int LOGIN_ERROR_NO_CODE = -1;        // the server's reply carried no code
constexpr int LOGIN_ERROR_NOT_SENT = -2;       // the request could not be built, registered or sent
constexpr int LOGIN_ERROR_PASSWORD_CHARS = -3; // the password holds characters the auth format cannot carry
constexpr int LOGIN_ERROR_TIMED_OUT = -4;      // a sign-in step's reply did not come in time (EVENT_SUB_CONNECTION_LOST)

// How long a sign-in step waits for its reply. A server that answers later
// is taken as gone: the attempt ends as a lost connection and the main
// window's re-login tries again.
constexpr std::chrono::milliseconds kLoginReplyTimeout{30000};
// The reply time of the sign-ins of this process (kLoginReplyTimeout unless
// set); a test that waits for a step to time out sets a shorter one.
std::chrono::milliseconds LoginReplyTimeout();
void SetLoginReplyTimeout(std::chrono::milliseconds timeout);

// The auth password: Base64 of the password as single bytes (every character
// up to U+00FF becomes the byte of its value). Nothing when a character
// cannot be carried that way.
std::optional<std::wstring> EncodeLoginPassword(const std::wstring& password);

// Stanza builders; nothing when the stanza cannot be built.
std::optional<std::wstring> GetLoginPack(int id, const std::wstring& account, const std::wstring& encodedPassword);
std::wstring GetConfigPack(int id);
std::wstring GetUserRosterPack();
std::wstring BuildVCardRequest(const std::wstring& account, int id);
// S is "dnd" for 2, "away" for 3 and "available" otherwise.
std::optional<std::wstring> GetStatePack(int id, int presence, const std::wstring& mood, const std::wstring& avatarMd5,
                                         const std::wstring& nickname, const std::wstring& gender);
std::optional<std::wstring> GetStructurePack();

// The personal folder's list.xml (UTF-16LE, no byte-order mark).
std::wstring RosterFilePath();

// Login() on the UI thread; every reply handler on the session's parse
// thread. The object outlives its handlers: they are dropped (waiting for
// one under way) before it goes.
class CLogin {
public:
    CLogin();
    ~CLogin();
    CLogin(const CLogin&) = delete;
    CLogin& operator=(const CLogin&) = delete;

    // 0 when the auth request went out; stores the presence in every case.
    int Login(const std::wstring& account, const std::wstring& password, int presence, bool loginLink);
    int RequestOwnVCard();
    // UI thread, once the identity is settled: goes on with the auth event,
    // the service link, the configuration `config` (the reply text) and the
    // roster request.
    void ContinueSignIn(const std::wstring& config);
    // Whether `attempt` is the sign-in under way: a later Login or Abandon
    // makes it stale.
    bool IsCurrent(uint64_t attempt) const { return attempt == m_attempt.load(); }
    // Sign-out: a reply of the sign-in under way that is still on its way
    // to the window leads to nothing.
    void Abandon()
    {
        m_attempt.fetch_add(1);
        m_deadline.store(0);
    }

    bool OnLoginResult(CXmlDocument& reply);
    bool OnGetConfigResult(CXmlDocument& reply);
    bool OnGetUserRosterResult(CXmlDocument& reply);
    bool OnGetVCardResult(CXmlDocument& reply);
    bool OnLoginPresenceResult(CXmlDocument& reply);
    bool OnGetStructureResult(CXmlDocument& reply);

    // The step under way has waited past its reply time: ends the attempt
    // (a lost connection with LOGIN_ERROR_TIMED_OUT) and gives true, once.
    // Called by the sign-in's watch on the session's output thread.
    bool CheckReplyTime(std::chrono::steady_clock::time_point now);
    // How long from `now` until the awaited reply is late (0 when it is);
    // platform::ITask::kUntilWoken while nothing is awaited.
    std::chrono::milliseconds ReplyTimeLeft(std::chrono::steady_clock::time_point now) const;

    int RequestedPresence() const { return m_presence.load(); }
    CSsoLogin* GetSsoLogin() const;
    CKeepLive* GetKeepLive() const;

private:
    // The client log's lines of a step whose reply handler could not be
    // registered, and of one that could not be sent.
    struct StepLines {
        const wchar_t* notRegistered;
        const wchar_t* notSent;
    };
    // Registers `handler` for the reply `id` and sends `packet`; on either
    // failure writes the step's line, takes the registration back and, when
    // `failEvent` is not 0, raises it with LOGIN_ERROR_NOT_SENT. True once
    // sent. A `timed` request's reply is awaited within the reply time.
    bool SendRequest(int id, platform::ResultHandler handler, const std::wstring& packet, int failEvent,
                     StepLines lines, bool timed = true);
    // What follows a configuration reply once the identity is settled.
    void ApplyConfig(CXmlDocument& reply);
    void StartKeepAlive();
    void StartWatch();
    void StartServiceLink();
    void RegisterPresenceHandler();
    // The reply of the step just sent is awaited from now / has come.
    void AwaitReply();
    void ReplyCame() { m_deadline.store(0); }

    mutable std::mutex m_mutex; // the two pointers and the typed account
    std::wstring m_typedAccount; // the account of the current sign-in's auth
    std::shared_ptr<CKeepLive> m_keepLive;
    std::shared_ptr<CSsoLogin> m_ssoLogin;
    std::shared_ptr<platform::ITask> m_watch; // the reply-time check on the session's output thread
    std::atomic<int> m_presence{0};
    std::atomic<uint64_t> m_attempt{0};
    std::atomic<platform::TaskManagerHandle> m_keepAliveManager{0};
    std::atomic<platform::TaskManagerHandle> m_watchManager{0};
    // When the awaited reply is late (steady clock, nanoseconds since its
    // epoch); 0 while nothing is awaited.
    std::atomic<int64_t> m_deadline{0};
    platform::ResultOwner m_replies;
};
