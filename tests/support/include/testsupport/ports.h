// A TCP port for a test listener that is handed to the code under test
// before anything binds it.
//
// The port cannot stay bound here, so it must not come from the kernel's
// automatic range: that range hands a just-released port to the next
// outgoing connection of any test running beside this one, and the
// listener's bind then fails. Ports are taken below that range, in a block
// chosen by this process's id so that test programs running in parallel do
// not pick the same one, and each is checked free before it is returned.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testsupport {

inline bool PortIsFree(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

inline uint16_t FreePort()
{
    static int next = 0;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        int slot = (static_cast<int>(::getpid()) * 8 + next++) % 12000;
        auto port = static_cast<uint16_t>(20000 + slot);
        if (PortIsFree(port))
            return port;
    }
    return 0;
}

} // namespace testsupport
