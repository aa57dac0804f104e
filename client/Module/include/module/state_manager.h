// The client's own presence: disconnected, connecting, offline, or online
// with one of three presences. The main window asks for a state; a fixed
// table decides whether the request is taken and what it takes (sign-in, a
// presence stanza, going offline). Every completed change is reported
// through the change callback, which may run on the parse thread and must
// therefore only post to the window.
//
// Thread-safe: ChangeState and SetLoginInfo run on the UI thread, the reply
// handler and CompleteLogin on the parse thread.
#pragma once

#include "platform/result_registry.h"

#include <mutex>
#include <string>

enum PresenceState {
    STATE_DISCONNECTED = -2,
    STATE_CONNECTING = -1,
    STATE_OFFLINE = 0,
    STATE_AVAILABLE = 1,
    STATE_DND = 2,
    STATE_AWAY = 3,
};

// The name of a state in presence stanzas; empty for states that have none.
std::wstring PresenceName(int state);
// `<presence id="N"><status>NAME</status></presence>`.
std::wstring BuildPresencePacket(int id, const std::wstring& statusName);

class StateManager {
public:
    using ChangeCallback = void (*)(StateManager*);

    StateManager() = default;

    // True when the request was taken (and, for a sign-in, when it could start).
    bool ChangeState(int requested);
    // Stores the sign-in texts, each cut to 255 characters; always true.
    bool SetLoginInfo(const std::wstring& account, const std::wstring& password, const std::wstring& thirdText,
                      bool loginLink);
    // The account becomes the id the server confirmed at sign-in, so a
    // later sign-in of this run uses it.
    void SetAccount(const std::wstring& account);
    // Asks the host to sign in with the stored texts; true when it returned 0.
    bool Login(int presence);
    // Sends the presence stanza of state 0..3 with its reply handler.
    int SendPresence(int state);
    // The presence reply: the requested state becomes current. Always true.
    bool OnHandleStateChange();
    // The login sequence's completion: requested becomes current, notify on, callback.
    void CompleteLogin();

    void SetChangeCallback(ChangeCallback callback);

    int CurrentState() const;
    int RequestedState() const;
    bool NotifyFlag() const;
    std::wstring Account() const;
    std::wstring Password() const;
    std::wstring ThirdText() const;
    bool LoginLink() const;

    static constexpr size_t kTextLimit = 255;

private:
    void Notify();

    mutable std::mutex m_mutex;
    int m_current = STATE_DISCONNECTED;
    int m_requested = 0;
    bool m_notify = true;
    ChangeCallback m_callback = nullptr;
    std::wstring m_account;
    std::wstring m_password;
    std::wstring m_third;
    bool m_loginLink = false;
    // Drops the presence reply handlers when this object goes away.
    platform::ResultOwner m_replies;
};
