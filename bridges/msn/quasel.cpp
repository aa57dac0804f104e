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
// from the receive threads; the keep-alive thread pings once a second.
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
    };
    std::shared_ptr<KeepAlive> keepAlive;
    std::thread keepAliveThread;
};

namespace {

void keepAliveLoop(std::shared_ptr<MsnBridge::KeepAlive> state, std::shared_ptr<CMsnLoginClient> client)
{
    auto interval = std::chrono::milliseconds(5); // the first ping follows sign-in at once
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            if (state->wake.wait_for(lock, interval, [&] { return state->stop; }))
                return;
        }
        client->SendPing();
        interval = std::chrono::milliseconds(1000);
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
    if (thread.joinable())
        thread.join();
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
        if (event == MSN_EVENT_STATUS && value == MSN_STATUS_ONLINE)
            startKeepAlive(bridge);
        callback = bridge->callback;
        userData = bridge->userData;
    }
    // The handle is not touched after the call: the host may release it there.
    if (callback && userData) {
        try {
            callback(userData, event, text, value);
        } catch (...) {
            // The host's failure must not stop the bridge.
        }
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
