// The relay's listener, its accept loop and the exported start and stop.
#include "relay/relay.h"

#include "relay_log.h"
#include "relay_server.h"

#include "platform/settings.h"
#include "platform/socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace brisel {
namespace {

struct Relay {
    RelayOptions options;
    corvan::UniqueFd listener;
    int wakeRead = -1;
    int wakeWrite = -1;
    uint16_t port = 0;
    std::unique_ptr<CSockMgr> mgr;
    std::thread acceptThread;
};

std::mutex g_relayMutex;
std::unique_ptr<Relay> g_relay;

void AcceptLoop(Relay& relay)
{
    pollfd fds[2] = {{relay.listener.get(), POLLIN, 0}, {relay.wakeRead, POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            WriteLog("CMsgServer::StartServer() select() 函数错误！\n");
            continue;
        }
        if (fds[1].revents)
            return; // stop requested
        if (!(fds[0].revents & POLLIN))
            continue;
        int sock = ::accept4(relay.listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) {
            WriteLog("CMsgServer::StartServer accept() 函数错误！error code = %d\n", errno);
            continue;
        }
        // Only processes of the user who runs the relay may talk to it.
        if (relay.options.requireSameUser && !corvan::PeerIsSameUser(sock)) {
            WriteLog("拒绝其他用户的连接 sock = %d\n", sock);
            ::close(sock);
            continue;
        }
        corvan::SetNoDelay(sock);
        relay.mgr->AddClientFlow(sock);
    }
}

} // namespace

RelayOptions DefaultRelayOptions()
{
    RelayOptions options;
    options.port = static_cast<uint16_t>(corvan::GetSettingInt("relay", "port", 11001));
    return options;
}

bool StartRelay(const RelayOptions& options)
{
    std::lock_guard lock(g_relayMutex);
    if (g_relay)
        return false;
    OpenRelayLog(options.logPath);
    WriteLog("启动IM SERVECES 消息流服务器！\n");
    auto relay = std::make_unique<Relay>();
    relay->options = options;
    relay->listener = corvan::ListenTcp(options.host, options.port, 10);
    if (!relay->listener) {
        WriteLog("CMsgServer::MakeServerSocket bind失败.\n");
        return false;
    }
    relay->port = corvan::LocalPort(relay->listener.get());
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    relay->wakeRead = pipeFds[0];
    relay->wakeWrite = pipeFds[1];
    relay->mgr = std::make_unique<CSockMgr>(options);
    Relay* raw = relay.get();
    relay->acceptThread = std::thread([raw] { AcceptLoop(*raw); });
    g_relay = std::move(relay);
    return true;
}

uint16_t RelayPort()
{
    std::lock_guard lock(g_relayMutex);
    return g_relay ? g_relay->port : 0;
}

void StopRelay()
{
    std::unique_ptr<Relay> relay;
    {
        std::lock_guard lock(g_relayMutex);
        relay = std::move(g_relay);
    }
    if (!relay)
        return;
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(relay->wakeWrite, &byte, 1);
    if (relay->acceptThread.joinable())
        relay->acceptThread.join();
    relay->mgr->Shutdown();
    relay->mgr.reset();
    ::close(relay->wakeRead);
    ::close(relay->wakeWrite);
    WriteLog("停止IM SERVECES 消息流服务器！\n");
    CloseRelayLog();
}

} // namespace brisel

extern "C" BRISEL_EXPORT bool StartServiceMsgFlowServer()
{
    // Starting may block on name lookups and must not hold up the host.
    std::thread([] { brisel::StartRelay(brisel::DefaultRelayOptions()); }).detach();
    return false;
}

extern "C" BRISEL_EXPORT bool StopServiceMsgFlowServer()
{
    brisel::StopRelay();
    return true;
}
