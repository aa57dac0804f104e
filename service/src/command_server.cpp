// The command server thread of the local command port.
#include "service/commands.h"

#include "service/service_log.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>

namespace ovikservice {
namespace {

// A sender writes its whole packet at once; one that stalls is given up on
// after this, so that it cannot hold the port.
constexpr int kPacketTimeoutMs = 3000;

// Reads up to one whole packet: until 516 bytes, the end of the stream or
// the time-out. False on a receive error.
bool readPacket(int fd, std::string& bytes)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPacketTimeoutMs);
    char buffer[kPacketSize];
    while (bytes.size() < kPacketSize) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0)
            return true;
        ssize_t n = ::recv(fd, buffer, kPacketSize - bytes.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

} // namespace

CommandServer::~CommandServer() { Join(); }

bool CommandServer::Start(uint16_t port)
{
    // The port is open before Start returns, so whoever starts the service
    // next finds it listening.
    corvan::UniqueFd listener = corvan::ListenTcp("127.0.0.1", port, 2);
    if (!listener) {
        const int error = errno;
        LogA("绑定socket失败! command port %u: %s\n", static_cast<unsigned>(port), std::strerror(error));
        std::fprintf(stderr, "ovikservice: the command port %u cannot be opened: %s\n", static_cast<unsigned>(port),
                     std::strerror(error));
        return false; // no thread: Join returns at once
    }
    m_thread = std::thread([this, l = std::move(listener)]() mutable { ReadNetData(std::move(l)); });
    return true;
}

void CommandServer::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CommandServer::ReadNetData(corvan::UniqueFd listener)
{
    bool stop = false;
    while (!stop) {
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            LogA("accept() 返回 socket句柄错误！\n");
            continue;
        }
        corvan::UniqueFd conn(fd);
        // Only the user's own programs may command the service.
        if (!corvan::PeerIsSameUser(conn.get())) {
            LogA("拒绝其他用户的连接 sock = %d\n", conn.get());
            continue;
        }
        handleConnection(std::move(conn), stop);
    }
    LogA("ReadNetData() 线程退出循环\n");
}

void CommandServer::handleConnection(corvan::UniqueFd conn, bool& stop)
{
    std::string bytes;
    if (!readPacket(conn.get(), bytes)) {
        LogA("ReadNetData线程函数接受数据出现错误！\n");
        return;
    }
    ServiceCommandPacket packet = DecodeCommandPacket(bytes);
    if (packet.type == kStopServiceCommand) {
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
