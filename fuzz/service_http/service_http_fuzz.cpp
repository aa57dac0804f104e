// The login-link HTTP server's request reader and its answer to any request:
// an answer is always a well-formed HTTP/1.0 status line (or nothing), and no
// request is ever answered with a file other than the result pages.
#include "service/http_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace ovikservice;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    HttpRequest request;
    if (ParseHttpRequest(bytes, request)) {
        check(!request.method.empty() && !request.path.empty());
        check(request.method.size() + request.path.size() <= size);
        IsLoopbackHost(request.host);
        IsLoginLink(request.path);
        // The page's host is a piece of what the page named.
        for (const std::string* named : {&request.origin, &request.referer})
            check(UrlHost(*named).size() <= named->size());
    }

    // The whole answer, with no pages to serve and a command port that
    // refuses at once (port 1 on loopback).
    static CSimpleHttpServer server("/nonexistent-ovik-pages/", 1);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    std::string text(bytes.substr(0, std::min(size, kMaxRequestBytes)));
    server.HandleRequest(std::string_view(text.c_str()), pair[0]);
    ::close(pair[0]);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pair[1], buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(pair[1]);
    if (!answer.empty()) {
        check(answer.rfind("HTTP/1.0 ", 0) == 0);
        check(answer.find("\r\n\r\n") != std::string::npos);
        check(answer.size() < 1024); // only short error answers without pages
    }
    return 0;
}
