/*
 * Tracks the client's presence and drives its changes, both sign-in and switching between online
 * states. ChangeState checks a request against the current state, records it as requested, then
 * hands it to Login or SendPresence. The requested state becomes current later, when the reply to
 * the presence packet arrives or CompleteLogin is called; going offline or giving up a sign-in
 * sets it at once. The fields are shared under m_mutex, which is released before packets, the
 * host's login or the change callback run.
 */
#include "module/state_manager.h"

#include "common/xml_document.h"
#include "event/client_log.h"
#include "module/client_host.h"
#include "module/request.h"

#include <chrono>
#include <thread>

// States without a wire name, such as STATE_CONNECTING, give an empty text.
std::wstring PresenceName(int state)
{
    switch (state) {
    case STATE_OFFLINE: return L"unavailable";
    case STATE_AVAILABLE: return L"available";
    case STATE_DND: return L"dnd";
    case STATE_AWAY: return L"away";
    default: return {};
    }
}

// With id 7 and "dnd" the result is a presence element whose id attribute is 7, holding a status
// child with the text dnd. The id must be the one the reply handler is registered under, or the
// reply cannot be matched.
std::wstring BuildPresencePacket(int id, const std::wstring& statusName)
{
    pugi::xml_document doc;
    XmlNode presence = CreateXmlElement(doc, L"presence");
    AppendXmlChild(doc, presence);
    SetNodeAttribute(std::to_wstring(id), presence, L"id");
    XmlNode status = CreateXmlElement(doc, L"status");
    SetNodeText(status, statusName);
    AppendXmlChild(presence, status);
    return GetNodeXml(presence);
}

void StateManager::SetChangeCallback(ChangeCallback callback)
{
    std::lock_guard lock(m_mutex);
    m_callback = callback;
}

int StateManager::CurrentState() const
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

int StateManager::RequestedState() const
{
    std::lock_guard lock(m_mutex);
    return m_requested;
}

bool StateManager::NotifyFlag() const
{
    std::lock_guard lock(m_mutex);
    return m_notify;
}

std::wstring StateManager::Account() const
{
    std::lock_guard lock(m_mutex);
    return m_account;
}

std::wstring StateManager::Password() const
{
    std::lock_guard lock(m_mutex);
    return m_password;
}

std::wstring StateManager::ThirdText() const
{
    std::lock_guard lock(m_mutex);
    return m_third;
}

bool StateManager::LoginLink() const
{
    std::lock_guard lock(m_mutex);
    return m_loginLink;
}

// Copies the callback under the lock and calls it after release, so the callback may use the
// getters or ChangeState, which lock m_mutex themselves. Callers must not hold the lock either.
void StateManager::Notify()
{
    ChangeCallback callback;
    {
        std::lock_guard lock(m_mutex);
        callback = m_callback;
    }
    if (callback)
        callback(this);
}

// True means the request was passed on, not that the new presence is in force. From available to
// away, for example, m_requested becomes away at once, while m_current stays available until
// OnHandleStateChange runs.
bool StateManager::ChangeState(int requested)
{
    std::unique_lock lock(m_mutex);
    const int current = m_current;
    if (requested == current)
        return false;
    // Only a request that is taken becomes the requested state: a refused
    // one (say "do not disturb" while connecting) must not become current
    // when the sign-in under way completes with the presence it was started for.
    const int previous = m_requested;
    m_requested = requested;
    // Call only while the lock is held, since it writes m_requested back.
    auto refuse = [&] {
        m_requested = previous;
        return false;
    };

    // Going offline or giving up a sign-in: "unavailable" first, then the state.
    auto leave = [&](int target, bool pause) {
        lock.unlock();
        SendPresence(STATE_OFFLINE);
        if (pause)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lock.lock();
        m_current = target;
        const bool notify = m_notify;
        // Cleared so that the reply to the "unavailable" packet, which also reaches
        // OnHandleStateChange, does not report the same change a second time.
        m_notify = false;
        lock.unlock();
        if (notify)
            Notify();
        return true;
    };

    if (requested == STATE_DISCONNECTED)
        return current == STATE_CONNECTING ? leave(STATE_DISCONNECTED, false) : refuse();
    if (requested == STATE_OFFLINE) {
        if (current == STATE_DISCONNECTED)
            return refuse();
        return leave(STATE_OFFLINE, true);
    }
    if (requested < STATE_DISCONNECTED || requested == STATE_CONNECTING)
        return refuse();

    // requested >= 1
    switch (current) {
    case STATE_DISCONNECTED:
        m_current = STATE_CONNECTING;
        m_notify = true;
        // Released first because Notify and Login both lock m_mutex. Observers hear of the
        // connecting state before the sign-in starts.
        lock.unlock();
        Notify();
        return Login(requested);
    case STATE_CONNECTING:
        return refuse();
    // Unlike the disconnected case, m_current stays offline and nothing is announced while this
    // sign-in runs.
    case STATE_OFFLINE:
        m_notify = true;
        lock.unlock();
        return Login(requested);
    default:
        if (requested > STATE_AWAY)
            return refuse();
        m_notify = true;
        lock.unlock();
        SendPresence(requested);
        return true;
    }
}

// One lock covers all four values, so Login cannot read a mix of old and new ones. Texts longer
// than kTextLimit are cut, shorter or empty ones kept whole.
bool StateManager::SetLoginInfo(const std::wstring& account, const std::wstring& password,
                                const std::wstring& thirdText, bool loginLink)
{
    std::lock_guard lock(m_mutex);
    m_account = account.substr(0, kTextLimit);
    m_password = password.substr(0, kTextLimit);
    m_third = thirdText.substr(0, kTextLimit);
    m_loginLink = loginLink;
    return true;
}

void StateManager::SetAccount(const std::wstring& account)
{
    std::lock_guard lock(m_mutex);
    m_account = account.substr(0, kTextLimit);
}

// Works on copies, so the lock is not held during the host's call. The host reports success as 0;
// without a host the result is false.
bool StateManager::Login(int presence)
{
    IClientHost* host = GetClientHost();
    if (!host)
        return false;
    std::wstring account, password, third;
    bool link;
    {
        std::lock_guard lock(m_mutex);
        account = m_account;
        password = m_password;
        third = m_third;
        link = m_loginLink;
    }
    return host->Login(account, password, presence, third, link) == 0;
}

int StateManager::SendPresence(int state)
{
    const int id = NextPacketId();
    const std::wstring packet = BuildPresencePacket(id, PresenceName(state));
    // Registered before sending, so that even a quick reply finds its handler.
    if (RegPresenceResult(id, [this](CXmlDocument&) { return OnHandleStateChange(); }, &m_replies) != 0)
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"注册OnHandleStateChange失败");
    return SendPacket(packet);
}

bool StateManager::OnHandleStateChange()
{
    bool notify;
    {
        std::lock_guard lock(m_mutex);
        m_current = m_requested;
        notify = m_notify;
    }
    if (notify)
        Notify();
    return true;
}

// Sets m_notify as well, so replies to later presence packets are also reported until leave clears
// it.
void StateManager::CompleteLogin()
{
    {
        std::lock_guard lock(m_mutex);
        m_current = m_requested;
        m_notify = true;
    }
    Notify();
}
