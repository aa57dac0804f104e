// The webmail host's reply to the token request, as the sign-on reads it off
// a real connection: a local server takes the request and answers with the
// input in pieces of a size the first byte picks, then hangs up. A token is
// a piece of the reply without a zero byte, never longer than a reply may
// be, and the sign-in link made with it stays one URL of plain characters.
#include "../fuzz_check.h"
#include "modules/webmail_sso.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

struct Listener {
    int fd = -1;
    uint16_t port = 0;
};

const Listener& Server()
{
    static const Listener listener = [] {
        Listener made;
        made.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Require(made.fd >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Require(::bind(made.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        Require(::listen(made.fd, 4) == 0);
        socklen_t length = sizeof address;
        Require(::getsockname(made.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        made.port = ntohs(address.sin_port);
        return made;
    }();
    return listener;
}

// Reads the whole request (headers and the body its Content-Length gives),
// so that hanging up never resets the connection under the reply.
void ReadRequest(int fd)
{
    std::string request;
    char buffer[1024];
    for (;;) {
        const size_t head = request.find("\r\n\r\n");
        if (head != std::string::npos) {
            const size_t field = request.find("Content-Length: ");
            const size_t body = field == std::string::npos ? 0 : std::strtoul(request.c_str() + field + 16, nullptr, 10);
            if (request.size() >= head + 4 + body + 2)
                return;
        }
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 5000) <= 0)
            return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.append(buffer, size_t(n));
    }
}

void Answer(const std::string& reply, size_t step)
{
    const int fd = ::accept4(Server().fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    ReadRequest(fd);
    for (size_t sent = 0; sent < reply.size();) {
        const ssize_t n = ::send(fd, reply.data() + sent, std::min(step, reply.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    char drain[256];
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t step = size_t(data[0]) * 4 + 1;
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    CWebMailSso sso({}, [](const std::string&) { return true; }, [] { return int64_t(1700000000); });
    sso.SetTokenEndpoint(Server().port, std::chrono::seconds(10));
    std::thread server(Answer, reply, step);
    const std::string token = sso.RequestMailToken(L"me@example.com", L"key", L"secret", L"127.0.0.1");
    server.join();

    Require(token.size() <= kMaxTokenReply);
    Require(token.find('\0') == std::string::npos);
    Require(token.empty() || reply.find(token) != std::string::npos);
    const std::string url = sso.TokenLoginUrl(L"me@example.com", token, 1700000000);
    for (unsigned char c : url)
        Require(c > 0x20 && c < 0x7f && c != '#');
    return 0;
}
