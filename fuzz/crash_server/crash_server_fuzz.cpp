// What a client sends the crash-report server, through the server itself: a
// connection carries the input (a hello, then dump headers and dumps) and is
// closed for writing; the server must end the connection, and every dump it
// keeps must be no larger than the channel allows and made of the bytes sent.
#include "../fuzz_check.h"
#include "crash/crash_channel.h"
#include "service/crash_server.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
std::vector<std::string> g_dumps;
fs::path g_root;

void RemoveRoot()
{
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
}

ovikservice::CrashServer& Server()
{
    static ovikservice::CrashServer* server = [] {
        std::string pattern = (fs::temp_directory_path() / "ovik-crash-fuzz-XXXXXX").string();
        Require(::mkdtemp(pattern.data()) != nullptr);
        g_root = pattern;
        std::atexit(RemoveRoot);
        ::setenv("OVIK_HOME", pattern.c_str(), 1);
        auto* made = new ovikservice::CrashServer(pattern + "/crash.sock", pattern + "/dumps",
                                                  [](const ovikservice::CrashClientInfo& client, const std::string& path) {
                                                      Require(client.entries.size() <= ovikcrash::kMaxInfoEntries);
                                                      std::lock_guard lock(g_mutex);
                                                      g_dumps.push_back(path);
                                                  });
        Require(made->Start());
        return made;
    }();
    return *server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Server();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Require(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (g_root / "crash.sock").string();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    Require(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    // The server may close the connection before it has read everything.
    for (size_t sent = 0; sent < size;) {
        ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The server ends the connection once the input has run out.
    char buffer[256];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> dumps;
    {
        std::lock_guard lock(g_mutex);
        dumps.swap(g_dumps);
    }
    for (const std::string& dump : dumps) {
        std::ifstream in(dump, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Require(bytes.size() <= ovikcrash::kMaxDumpBytes);
        Require(input.find(bytes) != std::string_view::npos);
        ::unlink(dump.c_str());
    }
    return 0;
}
