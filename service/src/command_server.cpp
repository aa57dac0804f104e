// The command server thread of the local command port.
#include "service/commands.h"

#include "service/service_log.h"

#include "platform/settings.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>

namespace ovikservice {

// A connection whose packet is still arriving.
struct CommandServer::Pending {
    platform::UniqueFd conn;
    std::string bytes;
    int64_t acceptedMs = 0;
    bool complete = false;
};

namespace {

enum class ReadResult { More, Complete, Failed };

// Reads what has arrived of one packet: complete at 516 bytes or at the end
// of the stream (the rest of the packet stays zero).
ReadResult readSome(int fd, std::string& bytes)
{
    char buffer[kPacketSize];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, kPacketSize - bytes.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ReadResult::More;
        if (n < 0)
            return ReadResult::Failed;
        if (n == 0)
            return ReadResult::Complete;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() >= kPacketSize)
            return ReadResult::Complete;
    }
}

} // namespace

CommandPortLimits DefaultCommandPortLimits()
{
    CommandPortLimits limits;
    int cap = platform::GetSettingInt("service", "max_connections", limits.maxConnections);
    if (cap > 0)
        limits.maxConnections = cap;
    return limits;
}

CommandServer::CommandServer(CommandContext& context, CommandPortLimits limits)
    : m_context(context)
    , m_limits(limits)
    , m_clock(limits.clock ? *limits.clock : platform::Clock::system())
{
}

CommandServer::~CommandServer() { Join(); }

bool CommandServer::Start(uint16_t port)
{
    // The port is open before Start returns, so whoever starts the service
    // next finds it listening. The backlog is the system's largest rather
    // than 2, so clients and the HTTP server connecting at once are not
    // refused while a packet is handled.
    platform::ListenFailure failure = platform::ListenFailure::None;
    platform::UniqueFd listener =
        platform::ListenTcp("127.0.0.1", port, platform::SystemListenBacklog(), &failure);
    if (!listener) {
        const int error = errno;
        // The bind and listen lines have no line break of their own; the
        // port and the reason follow them, so whoever reads the log knows
        // which program holds the port.
        if (failure == platform::ListenFailure::Bind || failure == platform::ListenFailure::Listen)
            LogA("%s command port %u: %s\n", failure == platform::ListenFailure::Bind ? "绑定socket失败!" : "监听socket失败!",
                 static_cast<unsigned>(port), std::strerror(error));
        else
            LogA("创建socket失败 error code = %d!\n", error);
        std::fprintf(stderr, "ovikservice: the command port %u cannot be opened: %s\n", static_cast<unsigned>(port),
                     std::strerror(error));
        return false; // no thread: Join returns at once
    }
    platform::SetNonBlocking(listener.get(), true);
    m_port = platform::LocalPort(listener.get());
    m_thread = std::thread([this, l = std::move(listener)]() mutable { ReadNetData(std::move(l)); });
    return true;
}

void CommandServer::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CommandServer::acceptWaiting(int listener, std::vector<Pending>& pending, platform::UniqueFd& spare)
{
    for (;;) {
        int fd = platform::AcceptConnection(listener, spare);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                LogA("accept() 返回 socket句柄错误！\n");
            return;
        }
        platform::UniqueFd conn(fd);
        size_t held = pending.size() + (m_context.clients ? m_context.clients->size() : 0);
        if (held >= static_cast<size_t>(std::max(m_limits.maxConnections, 0))) {
            LogA("连接数已达上限%d，关闭新连接 sock = %d\n", m_limits.maxConnections, fd);
            continue;
        }
        // Only the user's own programs may command the service.
        if (!platform::PeerIsSameUser(fd)) {
            LogA("拒绝其他用户的连接 sock = %d\n", fd);
            continue;
        }
        pending.push_back({std::move(conn), std::string(), m_clock.nowMs(), false});
    }
}

void CommandServer::ReadNetData(platform::UniqueFd listener)
{
    platform::UniqueFd spare = platform::OpenSpareDescriptor();
    std::vector<Pending> pending; // in the order of their accept
    std::vector<pollfd> fds;
    bool stop = false;
    while (!stop) {
        fds.assign(1, pollfd{listener.get(), POLLIN, 0});
        for (const Pending& p : pending)
            fds.push_back({p.conn.get(), POLLIN, 0});
        int ready = ::poll(fds.data(), fds.size(), std::max(m_limits.watchIntervalMs, 1));
        if (ready < 0 && errno != EINTR)
            LogA("accept() 返回 socket句柄错误！\n");
        for (size_t i = 0; ready > 0 && i < pending.size(); ++i) {
            if (!fds[i + 1].revents)
                continue;
            ReadResult result = readSome(pending[i].conn.get(), pending[i].bytes);
            if (result == ReadResult::Failed) {
                LogA("ReadNetData线程函数接受数据出现错误！\n");
                pending[i].conn.reset();
            } else if (result == ReadResult::Complete) {
                pending[i].complete = true;
            }
        }
        // Whole packets are handled one after another, in the order their
        // connections came.
        const int64_t now = m_clock.nowMs();
        for (Pending& p : pending) {
            if (stop || !p.conn)
                continue;
            if (p.complete) {
                handlePacket(p.bytes, std::move(p.conn), stop);
            } else if (now - p.acceptedMs >= m_limits.packetTimeoutMs) {
                LogA("%d毫秒内未收到完整数据包，关闭连接 sock = %d\n", m_limits.packetTimeoutMs, p.conn.get());
                p.conn.reset();
            }
        }
        pending.erase(std::remove_if(pending.begin(), pending.end(), [](const Pending& p) { return !p.conn; }),
                      pending.end());
        if (!stop && ready > 0 && (fds[0].revents & POLLIN))
            acceptWaiting(listener.get(), pending, spare);
    }
    LogA("ReadNetData() 线程退出循环\n");
}

void CommandServer::handlePacket(const std::string& bytes, platform::UniqueFd conn, bool& stop)
{
    ServiceCommandPacket packet = DecodeCommandPacket(bytes);
    if (packet.type == kStopServiceCommand) {
        // The sender's connection closes half a second after its packet;
        // then the loop ends and the listener closes.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
        return;
    }
    auto command = CreateCommand(packet.type, m_context);
    if (!command) {
        LogA("未知的任务类型....... type = %d", packet.type);
        return;
    }
    command->Execute(packet, conn);
    // Whatever connection the command did not keep is closed here.
}

} // namespace ovikservice
