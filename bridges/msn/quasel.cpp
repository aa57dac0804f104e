// The plain C exports of the MSN bridge over CMsnLoginClient, with the event
// dispatcher and the keep-alive thread.
#include "quasel/quasel.h"

#include "msn_client.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using quasel::CMsnLoginClient;
using quasel::MsnSettings;

// The object behind a handle. Exports run on the host's thread; events come
// from the receive threads and the timer thread. The timer thread runs from
// the login on: it lets the client check its time-outs ten times a second
// and, once signed in, pings once a second.
struct MsnBridge {
    std::mutex mutex; // guards everything below but `enabled`
    std::shared_ptr<CMsnLoginClient> client;
    std::string account;
    std::string password;
    std::string host;
    uint16_t port = 1863;
    void* userData = nullptr;
    QUASEL_CALLBACK callback = nullptr;
    std::atomic<bool> enabled{false};

    struct KeepAlive {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
        bool online = false; // signed in: the first ping goes at once
    };
    std::shared_ptr<KeepAlive> keepAlive;
    std::thread keepAliveThread;
};

namespace {

constexpr std::chrono::milliseconds kTick(100);
constexpr std::chrono::milliseconds kPingInterval(1000);

// Nesting of host callbacks on this thread: a logout from inside one must not
// wait for the timer thread, which may itself wait for that callback to end.
thread_local int t_inCallback = 0;

void keepAliveLoop(std::shared_ptr<MsnBridge::KeepAlive> state, std::shared_ptr<CMsnLoginClient> client)
{
    using Steady = std::chrono::steady_clock;
    Steady::time_point nextPing = Steady::time_point::max();
    bool online = false;
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            if (state->wake.wait_for(lock, kTick, [&] { return state->stop || state->online != online; }) &&
                state->stop)
                return;
            if (state->online && !online)
                nextPing = Steady::now(); // the first ping follows sign-in at once
            online = state->online;
        }
        client->CheckTimeouts();
        if (online && Steady::now() >= nextPing) {
            client->SendPing();
            nextPing = Steady::now() + kPingInterval;
        }
    }
}

// With the bridge's mutex held.
void startKeepAlive(MsnBridge* bridge)
{
    if (bridge->keepAliveThread.joinable() || !bridge->client)
        return;
    bridge->keepAlive = std::make_shared<MsnBridge::KeepAlive>();
    bridge->keepAliveThread = std::thread(keepAliveLoop, bridge->keepAlive, bridge->client);
}

void stopKeepAlive(MsnBridge* bridge)
{
    std::thread thread;
    std::shared_ptr<MsnBridge::KeepAlive> state;
    {
        std::lock_guard lock(bridge->mutex);
        thread = std::move(bridge->keepAliveThread);
        state = std::move(bridge->keepAlive);
    }
    if (state) {
        std::lock_guard lock(state->mutex);
        state->stop = true;
        state->wake.notify_all();
    }
    if (thread.joinable()) {
        if (t_inCallback > 0 || thread.get_id() == std::this_thread::get_id())
            thread.detach(); // it holds what it uses and ends at its next look at `stop`
        else
            thread.join();
    }
}

// The login client's event function.
void DispatchEvent(void* owner, int event, const char* text, int value)
{
    auto* bridge = static_cast<MsnBridge*>(owner);
    if (!bridge || !bridge->enabled)
        return;
    QUASEL_CALLBACK callback;
    void* userData;
    {
        std::lock_guard lock(bridge->mutex);
        if (event == MSN_EVENT_STATUS && value == MSN_STATUS_ONLINE && bridge->keepAlive) {
            std::lock_guard keepAliveLock(bridge->keepAlive->mutex);
            bridge->keepAlive->online = true;
            bridge->keepAlive->wake.notify_all();
        }
        callback = bridge->callback;
        userData = bridge->userData;
    }
    // The handle is not touched after the call: the host may release it there.
    if (callback && userData) {
        ++t_inCallback;
        try {
            callback(userData, event, text, value);
        } catch (...) {
            // The host's failure must not stop the bridge.
        }
        --t_inCallback;
    }
}

std::shared_ptr<CMsnLoginClient> clientOf(MsnBridge* bridge)
{
    std::lock_guard lock(bridge->mutex);
    return bridge->client;
}

void logOut(MsnBridge* bridge)
{
    bridge->enabled = false;
    std::shared_ptr<CMsnLoginClient> client = clientOf(bridge);
    if (!client)
        return;
    client->SetEventFunction(nullptr, nullptr);
    stopKeepAlive(bridge);
    client->SignOut();
    std::lock_guard lock(bridge->mutex);
    bridge->client.reset();
}

std::string text(const char* value)
{
    return value ? std::string(value) : std::string();
}

} // namespace

extern "C" {

MsnBridge* QUASEL_C_Ini(void)
{
    try {
        auto* bridge = new MsnBridge;
        MsnSettings settings = MsnSettings::Load();
        bridge->host = settings.notificationHost;
        bridge->port = settings.notificationPort;
        return bridge;
    } catch (...) {
        return nullptr;
    }
}

void QUASEL_C_LogIn(MsnBridge* handle, const char* account, const char* password)
{
    if (!handle)
        return;
    try {
        std::shared_ptr<CMsnLoginClient> client;
        std::string host;
        uint16_t port;
        {
            std::lock_guard lock(handle->mutex);
            if (!handle->client)
                handle->client = CMsnLoginClient::Create(MsnSettings::Load());
            client = handle->client;
            startKeepAlive(handle);
            handle->account = text(account);
            handle->password = text(password);
            host = handle->host;
            port = handle->port;
        }
        handle->enabled = true;
        client->SetEventFunction(handle, DispatchEvent);
        client->SetLogin(text(account), text(password), host, port);
        client->StartLogin();
    } catch (...) {
    }
}

void QUASEL_C_LogOut(MsnBridge* handle)
{
    if (!handle)
        return;
    try {
        logOut(handle);
    } catch (...) {
    }
}

void QUASEL_C_SendMsg(MsnBridge* handle, const char* account, const char* message)
{
    if (!handle)
        return;
    try {
        if (auto client = clientOf(handle))
            client->SendToContact(text(account), text(message));
    } catch (...) {
    }
}

void QUASEL_C_ChangeState(MsnBridge* handle, int state)
{
    if (!handle)
        return;
    try {
        if (auto client = clientOf(handle))
            client->ChangeState(state);
    } catch (...) {
    }
}

void QUASEL_C_SetMsnCallBack(MsnBridge* handle, void* userData, QUASEL_CALLBACK callback)
{
    if (!handle)
        return;
    std::lock_guard lock(handle->mutex);
    handle->userData = userData;
    handle->callback = callback;
}

void QUASEL_C_RenameMyName(MsnBridge* handle, const char* name)
{
    if (!handle)
        return;
    try {
        if (auto client = clientOf(handle))
            client->Rename(text(name));
    } catch (...) {
    }
}

void QUASEL_C_AnswerAddRequest(MsnBridge* handle, const char* account, int allow)
{
    if (!handle)
        return;
    try {
        if (auto client = clientOf(handle))
            client->AnswerAddRequest(text(account), allow != 0);
    } catch (...) {
    }
}

void QUASEL_C_Release(MsnBridge* handle)
{
    if (!handle)
        return;
    try {
        logOut(handle);
        stopKeepAlive(handle);
    } catch (...) {
    }
    delete handle;
}

} // extern "C"
