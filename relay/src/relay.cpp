// The relay's listener, its accept loop and the exported start and stop.
#include "relay/relay.h"

#include "relay_log.h"
#include "relay_server.h"

#include "platform/settings.h"
#include "platform/socket.h"
#include "platform/sync.h"

#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace brisel {
namespace {

struct Relay {
    RelayOptions options;
    platform::UniqueFd listener;
    int wakeRead = -1;
    int wakeWrite = -1;
    platform::UniqueFd spare; // given up to close a peer when descriptors run out
    uint16_t port = 0;
    std::unique_ptr<CSockMgr> mgr;
    std::thread acceptThread;
};

std::mutex g_relayMutex;
std::unique_ptr<Relay> g_relay;

// The loop sleeps in poll on the listener and a wake pipe instead of polling
// a run flag every 200 microseconds: StopRelay wakes it at once, and an idle
// relay costs no processor time.
void AcceptLoop(Relay& relay)
{
    pollfd fds[2] = {{relay.listener.get(), POLLIN, 0}, {relay.wakeRead, POLLIN, 0}};
    const auto interval = std::chrono::milliseconds(std::max(relay.options.watchIntervalMs, 1));
    auto nextCheck = std::chrono::steady_clock::now() + interval;
    for (;;) {
        int n = ::poll(fds, 2, static_cast<int>(interval.count()));
        // Time-outs are measured on the relay's clock, looked at about once
        // an interval however busy the listener is.
        if (std::chrono::steady_clock::now() >= nextCheck) {
            relay.mgr->CheckTimeouts();
            nextCheck = std::chrono::steady_clock::now() + interval;
        }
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
        // Out of descriptors, the waiting peer is closed rather than left
        // in the backlog.
        int sock = platform::AcceptConnection(relay.listener.get(), relay.spare);
        if (sock < 0) {
            WriteLog("CMsgServer::StartServer accept() 函数错误！error code = %d\n", errno);
            continue;
        }
        // Local clients are capped: past the cap a new connection is closed
        // at once, so a flood of connections cannot use up the descriptors
        // and threads every connection costs.
        if (relay.mgr->clientCount() >= static_cast<size_t>(std::max(relay.options.maxConnections, 0))) {
            WriteLog("连接数已达上限%d，关闭新连接 sock = %d\n", relay.options.maxConnections, sock);
            ::close(sock);
            continue;
        }
        // Only processes of the user who runs the relay may talk to it.
        if (relay.options.requireSameUser && !platform::PeerIsSameUser(sock)) {
            WriteLog("拒绝其他用户的连接 sock = %d\n", sock);
            ::close(sock);
            continue;
        }
        platform::SetNoDelay(sock);
        relay.mgr->AddClientFlow(sock);
    }
}

size_t sizeSetting(const char* key, size_t fallback)
{
    int value = platform::GetSettingInt("relay", key, 0);
    return value > 0 ? static_cast<size_t>(value) : fallback;
}

} // namespace

RelayOptions DefaultRelayOptions()
{
    RelayOptions options;
    options.port = platform::GetSettingPort("relay", "port", 11001);
    options.maxConnections =
        static_cast<int>(sizeSetting("max_connections", static_cast<size_t>(options.maxConnections)));
    options.sendQueueBytes = sizeSetting("send_queue_bytes", options.sendQueueBytes);
    options.receiveQueueBytes = sizeSetting("receive_queue_bytes", options.receiveQueueBytes);
    return options;
}

bool StartRelay(const RelayOptions& options)
{
    std::lock_guard lock(g_relayMutex);
    if (g_relay)
        return false;
    OpenRelayLog(options.logPath);
    WriteLog("启动IM SERVECES 消息流服务器！\n");
    // Sockets need no library start-up here, so no socket version is asked
    // for before the listener is made.
    auto relay = std::make_unique<Relay>();
    relay->options = options;
    platform::ListenFailure failure = platform::ListenFailure::None;
    // The backlog is the system's largest rather than 10: many local helpers
    // starting together must not find their connections refused.
    relay->listener = platform::ListenTcp(options.host, options.port, platform::SystemListenBacklog(), &failure);
    if (!relay->listener) {
        WriteLog(failure == platform::ListenFailure::Listen ? "CMsgServer::MakeServerSocket 套接字listen失败.\n"
                                                             : "CMsgServer::MakeServerSocket bind失败.\n");
        return false;
    }
    relay->port = platform::LocalPort(relay->listener.get());
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    relay->wakeRead = pipeFds[0];
    relay->wakeWrite = pipeFds[1];
    relay->spare = platform::OpenSpareDescriptor();
    relay->mgr = std::make_unique<CSockMgr>(options);
    WriteLog("CStopFow::StartWork() TID = 0x%x\n", relay->mgr->managerThreadId());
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

RelayQueueStats GetRelayQueueStats()
{
    std::lock_guard lock(g_relayMutex);
    RelayQueueStats stats;
    if (!g_relay)
        return stats;
    QueueAccount& account = g_relay->mgr->account();
    stats.queued = account.queued();
    stats.peak = account.peak();
    stats.largestQueue = account.largestQueue();
    stats.fullQueueCuts = account.cuts();
    stats.clients = g_relay->mgr->clientCount();
    return stats;
}

void StopRelay()
{
    std::unique_ptr<Relay> relay;
    {
        std::lock_guard lock(g_relayMutex);
        relay = std::move(g_relay);
    }
    if (!relay) {
        // A relay whose start failed still says it was stopped; with no log
        // open (never started, or stopped before) the line goes nowhere.
        WriteLog("停止IM SERVECES 消息流服务器！\n");
        CloseRelayLog();
        return;
    }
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

namespace {
// The thread the exported start runs the relay's start on. The exported stop
// waits for it first, so a stop that comes at once still finds the relay it
// must stop rather than one that starts after it.
struct Starter {
    std::mutex mutex;
    std::thread thread;
    std::atomic<bool> running{false};
};

// Never destroyed: a destructor run at exit would wait for a start still
// under way after other files' statics it uses (the log, the settings) are
// gone. The exported stop is what waits for the start.
Starter& TheStarter()
{
    static Starter* const starter = new Starter;
    return *starter;
}
} // namespace

extern "C" BRISEL_EXPORT bool StartServiceMsgFlowServer()
{
    // Starting may block on name lookups and must not hold up the host.
    Starter& starter = TheStarter();
    std::lock_guard lock(starter.mutex);
    // A start still under way is left to run: it is not waited for here, and
    // a second relay would be refused anyway.
    if (starter.running)
        return false;
    if (starter.thread.joinable())
        starter.thread.join(); // the earlier start has finished
    starter.running = true;
    try {
        starter.thread = std::thread([&starter] {
            brisel::StartRelay(brisel::DefaultRelayOptions());
            starter.running = false;
        });
    } catch (const std::system_error&) {
        starter.running = false;
    }
    return false;
}

extern "C" BRISEL_EXPORT bool StopServiceMsgFlowServer()
{
    {
        Starter& starter = TheStarter();
        std::lock_guard lock(starter.mutex);
        if (starter.thread.joinable())
            starter.thread.join();
    }
    brisel::StopRelay();
    return true;
}
