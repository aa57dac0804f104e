// Fixtures of the updater's tests: a temporary folder, the loopback update
// server, packages made on the fly, and a byte-for-byte picture of a folder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include "testsupport/fixtures.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// Every file below a folder (relative name -> bytes and mode), to compare a
// folder before and after.
struct FileState {
    std::string bytes;
    fs::perms perms;
    bool operator==(const FileState&) const = default;
};
inline std::map<std::string, FileState> Snapshot(const fs::path& folder, const std::vector<std::string>& skip = {})
{
    std::map<std::string, FileState> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(entry.path(), folder).string();
        bool skipped = false;
        for (const auto& s : skip)
            skipped = skipped || name.rfind(s, 0) == 0;
        if (skipped)
            continue;
        if (entry.is_directory())
            files[name + "/"] = {};
        else
            files[name] = {ReadFile(entry.path()), entry.status().permissions()};
    }
    return files;
}

struct ZipItem {
    std::string name;
    std::string bytes;
    unsigned mode = 0644;
};
// A package written with libzip directly, so that hostile names and
// executable bits can be placed in it.
inline void MakeZip(const fs::path& path, const std::vector<ZipItem>& items)
{
    fs::create_directories(path.parent_path());
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const auto& item : items) {
        zip_source_t* source = zip_source_buffer(archive, item.bytes.data(), item.bytes.size(), 0);
        zip_int64_t index = zip_file_add(archive, item.name.c_str(), source, ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0);
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         (0100000u | item.mode) << 16);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// The loopback update server (http_server.py) over one folder.
class TestServer {
public:
    // With `certificate` and `key` the server speaks HTTPS.
    explicit TestServer(const std::string& folder, const std::string& certificate = {}, const std::string& key = {})
        : m_peer(std::string(OVIK_SOURCE_DIR) + "/tests/updater/http_server.py", arguments(folder, certificate, key))
    {
    }
    int port() const { return m_peer.port(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }

private:
    static std::vector<std::string> arguments(const std::string& folder, const std::string& certificate,
                                              const std::string& key)
    {
        std::vector<std::string> args{folder};
        if (!certificate.empty()) {
            args.push_back(certificate);
            args.push_back(key);
        }
        return args;
    }
    PythonPeer m_peer;
};

// A port nothing listens on: bound, then released.
inline int ClosedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace testsupport
