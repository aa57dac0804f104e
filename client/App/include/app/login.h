// The sign-in as a chain of requests, each sent by the reply handler of the
// one before: auth, the own business card that names the user id the server
// signed in (the identity), server configuration, roster (saved as
// list.xml), the user's own business card, presence, and the organisation
// structure when the user has it enabled. Between the identity and the
// configuration the main window settles the identity (WM_IDENTITY_CONFIRMED):
// the personal folders, settings and own id become those of the server's
// user id, whatever form of the account was typed. Every step raises its login event; a step whose
// request cannot be built, registered or sent raises that step's refusal
// event with LOGIN_ERROR_NOT_SENT, so the sign-in never hangs half-way.
#pragma once

#include "platform/result_registry.h"
#include "platform/task.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CKeepLive;
class CSsoLogin;
class CXmlDocument;

// Posted by the parse thread to the main window once the server has named
// the signed-in user id; lParam an IdentityConfirmation. The window settles
// the identity and then calls CLogin::ContinueSignIn.
constexpr uint32_t WM_IDENTITY_CONFIRMED = 2125; // 0x84D

struct IdentityConfirmation {
    std::wstring typed;     // the account the sign-in was started with
    std::wstring confirmed; // the user id the server uses for it
    uint64_t attempt = 0;   // the sign-in it belongs to (CLogin::IsCurrent)
};

// The user id an own business-card reply names: its vcard/uid when the reply
// is "ok" and the id can name a personal folder (PersonalDirFor); else the
// typed account, so a server that does not say keeps the sign-in as typed.
std::wstring ConfirmedUserId(CXmlDocument& reply, const std::wstring& typed);

// Values of refusal events that did not come from the server.
constexpr int LOGIN_ERROR_NO_CODE = -1;        // the server's reply carried no code
constexpr int LOGIN_ERROR_NOT_SENT = -2;       // the request could not be built, registered or sent
constexpr int LOGIN_ERROR_PASSWORD_CHARS = -3; // the password holds characters the auth format cannot carry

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
    // UI thread, once the identity is settled: raises the auth event and
    // goes on with the configuration request, the service link and the
    // presence handler.
    void ContinueSignIn();
    // Whether `attempt` is the sign-in under way: a later Login or Abandon
    // makes it stale.
    bool IsCurrent(uint64_t attempt) const { return attempt == m_attempt.load(); }
    // Sign-out: a reply of the sign-in under way that is still on its way
    // to the window leads to nothing.
    void Abandon() { m_attempt.fetch_add(1); }

    bool OnLoginResult(CXmlDocument& reply);
    bool OnIdentityResult(CXmlDocument& reply);
    bool OnGetConfigResult(CXmlDocument& reply);
    bool OnGetUserRosterResult(CXmlDocument& reply);
    bool OnGetVCardResult(CXmlDocument& reply);
    bool OnLoginPresenceResult(CXmlDocument& reply);
    bool OnGetStructureResult(CXmlDocument& reply);

    int RequestedPresence() const { return m_presence.load(); }
    CSsoLogin* GetSsoLogin() const;
    CKeepLive* GetKeepLive() const;

private:
    // Registers `handler` for the reply `id` and sends `packet`; on either
    // failure logs it (naming `what`), takes the registration back and, when
    // `failEvent` is not 0, raises it with LOGIN_ERROR_NOT_SENT. True once sent.
    bool SendRequest(int id, platform::ResultHandler handler, const std::wstring& packet, int failEvent,
                     const wchar_t* what);
    void StartKeepAlive();
    void StartServiceLink();
    void RegisterPresenceHandler();

    mutable std::mutex m_mutex; // the two pointers and the typed account
    std::wstring m_typedAccount; // the account of the current sign-in's auth
    std::shared_ptr<CKeepLive> m_keepLive;
    std::shared_ptr<CSsoLogin> m_ssoLogin;
    std::atomic<int> m_presence{0};
    std::atomic<uint64_t> m_attempt{0};
    std::atomic<platform::TaskManagerHandle> m_keepAliveManager{0};
    platform::ResultOwner m_replies;
};
