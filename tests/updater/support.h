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

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/updatertest.XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp");
        m_path = pattern;
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }
    std::string str() const { return m_path.string() + "/"; }

private:
    fs::path m_path;
};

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
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string script = std::string(OVIK_SOURCE_DIR) + "/tests/updater/http_server.py";
        std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), script.data(), const_cast<char*>(folder.c_str())};
        if (!certificate.empty()) {
            argv.push_back(const_cast<char*>(certificate.c_str()));
            argv.push_back(const_cast<char*>(key.c_str()));
        }
        argv.push_back(nullptr);
        int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0)
            throw std::runtime_error("cannot start the test server");
        // The first line is the port; the time-out only guards a broken server.
        std::string line;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fds[0]);
        m_port = std::atoi(line.c_str());
        if (m_port <= 0)
            throw std::runtime_error("the test server did not start");
    }
    ~TestServer()
    {
        kill(m_pid, SIGTERM);
        int status;
        waitpid(m_pid, &status, 0);
    }
    int port() const { return m_port; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    pid_t m_pid = -1;
    int m_port = 0;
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
