// The service program run as a process: single instance, command packets
// over loopback, the login-link HTTP server, crash dumps mailed through a
// real SMTP server, and the order of its shutdown.
#include "service_test_support.h"

#include "platform/single_instance.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <cstring>

using namespace servicetest;
using namespace std::chrono_literals;

namespace {

fs::path BinDir()
{
    const char* dir = std::getenv("OVIK_BIN_DIR");
    return dir ? fs::path(dir) : fs::path();
}

// One service in a folder of its own: its program and relay library copied
// there (so its log and pages sit beside it), a private home, free ports,
// and a stand-in client program that reports its arguments to the test.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bin = m_root.path() / "bin";
        m_home = m_root.path() / "home";
        fs::create_directories(m_bin);
        fs::create_directories(m_home);
        fs::create_directories(m_root.path() / "user");
        for (const char* file : {"ovikservice", "libBrisel.so"})
            fs::copy_file(BinDir() / file, m_bin / file);
        m_commandPort = FreePort();
        m_httpPort = FreePort();
        m_relayPort = FreePort();
        m_clientListener = platform::ListenTcp("127.0.0.1", 0);
        WriteFile(m_bin / "OvikIM",
                  "#!/bin/bash\nexec > /dev/tcp/127.0.0.1/$OVIK_TEST_CLIENT_PORT\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
        fs::permissions(m_bin / "OvikIM", fs::perms(0755));
        WriteFile(m_bin / "ovikimsuccess.html", "<html>success</html>");
        WriteFile(m_bin / "ovikimfaild.html", "<html>failed</html>");
        // The client's server settings: login links may name h.
        WriteFile(m_bin / "imset.ini", "[IMSET]\nimserver=h\nimserverport=5222\n");
        writeSettings("");
    }

    void writeSettings(const std::string& extra)
    {
        WriteFile(m_root.path() / "settings.ini",
                  "[service]\ncommand_port=" + std::to_string(m_commandPort) + "\nhttp_port=" +
                      std::to_string(m_httpPort) + "\n[relay]\nport=" + std::to_string(m_relayPort) + "\n" + extra);
    }

    std::vector<std::string> env() const
    {
        return {"OVIK_HOME=" + m_home.string(),
                "OVIK_SETTINGS=" + (m_root.path() / "settings.ini").string(),
                "HOME=" + (m_root.path() / "user").string(),
                "XDG_DATA_HOME=" + (m_root.path() / "xdg").string(),
                "XDG_DATA_DIRS=" + (m_root.path() / "xdg-system").string(),
                "OVIK_TEST_CLIENT_PORT=" + std::to_string(platform::LocalPort(m_clientListener.get()))};
    }

    std::unique_ptr<Child> launch() { return std::make_unique<Child>(std::vector<std::string>{(m_bin / "ovikservice").string()}, env()); }

    // Starts the service and waits until its last listener, the relay,
    // answers. The relay connection stays open until the service stops: a
    // relay peer that hangs up at once is not what these tests are about.
    void start()
    {
        m_service = launch();
        m_relayPeer = ConnectWhenUp(m_relayPort);
        ASSERT_TRUE(m_relayPeer) << "the service did not come up";
    }

    int stop()
    {
        SendPacket(m_commandPort, ovikservice::kStopServiceCommand, "");
        return m_service->wait();
    }

    // The arguments of the next start of the stand-in client program.
    std::vector<std::string> nextClientStart()
    {
        if (platform::PollFd(m_clientListener.get(), POLLIN, kPatience) <= 0)
            return {"<not started>"};
        platform::UniqueFd conn(::accept(m_clientListener.get(), nullptr, nullptr));
        std::string bytes = ReadUntilClosed(conn.get());
        std::vector<std::string> args;
        for (size_t start = 0; start < bytes.size();) {
            size_t end = bytes.find('\0', start);
            args.push_back(bytes.substr(start, end - start));
            start = end == std::string::npos ? bytes.size() : end + 1;
        }
        return args;
    }

    // Registers a client and waits until the service has taken it, by
    // asking for a push on the kept connection.
    platform::UniqueFd registerClient(const std::string& id, const std::string& ip, const std::string& version, int pid)
    {
        platform::UniqueFd conn = SendPacket(m_commandPort, ovikservice::kRegisterCommand,
                                           id + " " + ip + " " + version + " " + std::to_string(pid));
        SendPacket(m_commandPort, ovikservice::kOpenImCommand, "host=" + ip + "&uid=" + id + "&chattoid=ping");
        EXPECT_EQ(ReadSome(conn.get(), 4), "ping");
        return conn;
    }

    std::string log() const { return ReadFile(m_bin / "servicelog.txt"); }
    fs::path dataDir() const { return m_home / "data"; }
    fs::path dumpDir() const { return m_home / "cache" / "tmp" / "OvikIM" / "report"; }

    TempDir m_root;
    fs::path m_bin, m_home;
    uint16_t m_commandPort = 0, m_httpPort = 0, m_relayPort = 0;
    platform::UniqueFd m_clientListener;
    std::unique_ptr<Child> m_service;
    platform::UniqueFd m_relayPeer;
};

TEST_F(ServiceTest, SecondCopyEndsWith183AndWritesNothing)
{
    start();
    registerClient("u", "h", "2.0", 1);
    std::string before = log();
    auto second = launch();
    EXPECT_EQ(second->wait(), 183);
    EXPECT_EQ(log(), before);
    EXPECT_EQ(stop(), 0);
}

TEST_F(ServiceTest, RegisteredClientGetsChatRequestsUntilItUnregisters)
{
    start();
    platform::UniqueFd first = registerClient("u", "h", "2.0", 100);

    // The same account and host again: one entry, with the new connection;
    // the old one is closed.
    platform::UniqueFd second = registerClient("u", "h", "2.0", 200);
    EXPECT_TRUE(ClosedByPeer(first.get()));

    // Another host is another entry.
    platform::UniqueFd other = registerClient("u", "h2", "2.0", 300);
    SendPacket(m_commandPort, ovikservice::kOpenImCommand, "autologin=1&host=h&uid=u&chattoid=v");
    EXPECT_EQ(ReadSome(second.get(), 1), "v");

    // Unregistering by pid closes that client's connection.
    platform::UniqueFd unregister = SendPacket(m_commandPort, ovikservice::kUnregisterCommand, "u h 2.0 200");
    EXPECT_TRUE(ClosedByPeer(second.get()));
    EXPECT_TRUE(ClosedByPeer(unregister.get()));

    // Unknown types and malformed registrations are dropped, their
    // connections closed.
    for (int16_t type : {0, 3, 8, -1}) {
        platform::UniqueFd dropped = SendPacket(m_commandPort, type, "u h 2.0 1");
        EXPECT_TRUE(ClosedByPeer(dropped.get())) << type;
    }
    platform::UniqueFd malformed = SendPacket(m_commandPort, ovikservice::kRegisterCommand, "u h 2.0");
    EXPECT_TRUE(ClosedByPeer(malformed.get()));
    // The text has no line break of its own: the next entry follows on its line.
    EXPECT_NE(log().find("未知的任务类型....... type = 8未知的任务类型....... type = -1"), std::string::npos) << log();
    EXPECT_NE(log().find("解析IM注册信息失败：u h 2.0\n"), std::string::npos);

    // Nobody takes the link now: the client program is started with it.
    SendPacket(m_commandPort, ovikservice::kOpenImCommand, "autologin=1&host=h&uid=u&chattoid=v");
    EXPECT_EQ(nextClientStart(),
              std::vector<std::string>{"ovikim://interface/login?autologin=1&host=h&uid=u&chattoid=v"});
    EXPECT_EQ(stop(), 0);
    EXPECT_TRUE(ClosedByPeer(other.get())); // closed at shutdown
}

TEST_F(ServiceTest, LoginLinkReachesTheClientAsOneCleanArgument)
{
    start();
    // Unknown keys are dropped, shell characters are only data, and the
    // link stays one argument.
    SendPacket(m_commandPort, ovikservice::kOpenImCommand,
               "autologin=1&evil=$(touch /tmp/x)&uid=\"a b;c\"&host=h");
    EXPECT_EQ(nextClientStart(),
              std::vector<std::string>{"ovikim://interface/login?autologin=1&uid=%22a%20b;c%22&host=h"});
    EXPECT_EQ(stop(), 0);
}

TEST_F(ServiceTest, ClientProgramFromTheLinkHandlerEntry)
{
    // The desktop entry that handles ovikim: links names the client program.
    fs::path other = m_root.path() / "elsewhere" / "OvikIM";
    fs::create_directories(other.parent_path());
    fs::copy_file(m_bin / "OvikIM", other);
    fs::permissions(other, fs::perms(0755));
    fs::remove(m_bin / "OvikIM");
    WriteFile(m_root.path() / "xdg" / "applications" / "ovikim.desktop",
              "[Desktop Entry]\nType=Application\nName=OvikIM\nExec=\"" + other.string() +
                  "\" %u\nMimeType=x-scheme-handler/ovikim;\n");
    start();
    SendPacket(m_commandPort, ovikservice::kOpenImCommand, "autologin=0");
    EXPECT_EQ(nextClientStart(), std::vector<std::string>{"ovikim://interface/login?autologin=0"});
    EXPECT_EQ(stop(), 0);
}

// The folder copy answers with a result code; the client restarts only after
// a complete copy.
TEST_F(ServiceTest, FolderCopyTellsTheClientWhatHappened)
{
    fs::path source = dataDir() / "old";
    fs::path destination = dataDir() / "new";
    WriteFile(source / "global.xml", "<ovikim/>");
    WriteFile(source / "alice" / "userset.ini", "[a]\n");
    fs::create_directories(destination);
    start();

    auto copy = [&](const std::string& dest, const std::string& src) {
        platform::UniqueFd conn = SendPacket(m_commandPort, ovikservice::kChangeCfgPathCommand,
                                           ovikservice::BuildChangeCfgPathText(dest, src));
        return ovikservice::ParseChangeCfgPathReply(ReadUntilClosed(conn.get()));
    };

    EXPECT_EQ(copy(destination.string() + "/", source.string() + "/"), ovikservice::kChangeCfgPathDone);
    EXPECT_EQ(ReadFile(destination / "alice" / "userset.ini"), "[a]\n");
    EXPECT_EQ(ReadFile(destination / "global.xml"), "<ovikim/>");
    EXPECT_EQ(nextClientStart(), std::vector<std::string>{});

    // A single file that cannot be copied (a folder stands in its place).
    fs::path blocked = dataDir() / "blocked";
    fs::create_directories(blocked / "global.xml");
    EXPECT_EQ(copy(blocked.string(), source.string()), ovikservice::kChangeCfgPathCopyFailed);

    // Folders outside the user's data, a copy into itself, no separator.
    fs::path outside = m_root.path() / "outside";
    fs::create_directories(outside);
    EXPECT_EQ(copy(outside.string(), source.string()), ovikservice::kChangeCfgPathRefused);
    EXPECT_EQ(copy(destination.string(), outside.string()), ovikservice::kChangeCfgPathRefused);
    EXPECT_EQ(copy((source / "alice").string(), source.string()), ovikservice::kChangeCfgPathRefused);
    EXPECT_TRUE(fs::is_empty(outside));
    {
        platform::UniqueFd conn = SendPacket(m_commandPort, ovikservice::kChangeCfgPathCommand, "no separator here");
        EXPECT_EQ(ovikservice::ParseChangeCfgPathReply(ReadUntilClosed(conn.get())), ovikservice::kChangeCfgPathRefused);
    }
    EXPECT_EQ(stop(), 0);
}

// A raw HTTP exchange: the whole answer.
std::string HttpExchange(uint16_t port, const std::string& request)
{
    platform::UniqueFd fd = ConnectWhenUp(port);
    platform::SendAll(fd.get(), request);
    return ReadUntilClosed(fd.get());
}

size_t CollectBody(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

TEST_F(ServiceTest, BrowserLoginLinkReachesTheRegisteredClient)
{
    start();
    platform::UniqueFd client = registerClient("u", "h", "2.0", 100);

    std::string body;
    long status = 0;
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(m_httpPort) +
                      "/autologin=1&host=h&port=5222&uid=u&authid=x&timestamp=1&chattoid=w";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    EXPECT_EQ(status, 200);
    EXPECT_STREQ(type, "text/html; charset=utf-8");
    EXPECT_EQ(body, "<html>success</html>");
    curl_easy_cleanup(curl);
    EXPECT_EQ(ReadSome(client.get(), 1), "w");
    EXPECT_EQ(stop(), 0);
}

TEST_F(ServiceTest, HttpServerAnswersOnlyItsOwnPagesToLoopbackNames)
{
    start();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(m_httpPort) + "\r\n";
    struct Row {
        const char* what;
        std::string request;
        std::string answer; // its start
    } rows[] = {
        {"a missing path is 404 with its name", "GET /nothing HTTP/1.0\r\n" + host + "\r\n",
         "HTTP/1.0 404 Not Found\r\nContent-type: text/plain\r\n\r\nNot found:  /nothing"},
        {"no local file is served", "GET /etc/passwd HTTP/1.0\r\n" + host + "\r\n", "HTTP/1.0 404 Not Found"},
        {"traversal to the program's own folder", "GET /../bin/servicelog.txt HTTP/1.0\r\n" + host + "\r\n",
         "HTTP/1.0 404 Not Found"},
        {"the result pages are served", "GET /ovikimfaild.html HTTP/1.0\r\n" + host + "\r\n",
         "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 19\r\n\r\n<html>failed</html>"},
        {"another method is 501", "POST /nothing HTTP/1.0\r\n" + host + "\r\n",
         "HTTP/1.0 501 Not Implemented\r\nContent-type: text/plain\r\n\r\nThe command is not yet completed\r\n"},
        {"a foreign host name is refused", "GET /autologin=0 HTTP/1.0\r\nHost: evil.example:8910\r\n\r\n",
         "HTTP/1.0 403 Forbidden"},
        {"a request without Host is refused", "GET /autologin=0 HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Forbidden"},
        {"localhost is a loopback name", "GET /x HTTP/1.0\r\nHost: localhost\r\n\r\n", "HTTP/1.0 404"},
        {"an over-long path is refused", "GET /" + std::string(600, 'a') + " HTTP/1.0\r\n" + host + "\r\n",
         "HTTP/1.0 414"},
        {"a one-word request is 404 with no name", "GARBAGE\r\n" + host + "\r\n",
         "HTTP/1.0 404 Not Found\r\nContent-type: text/plain\r\n\r\nNot found:  "},
    };
    for (const auto& row : rows) {
        std::string answer = HttpExchange(m_httpPort, row.request);
        EXPECT_EQ(answer.substr(0, row.answer.size()), row.answer) << row.what;
    }
    // A refused link never reached the command port: nothing was started.
    EXPECT_EQ(platform::PollFd(m_clientListener.get(), POLLIN, 0ms), 0);
    // A login link by POST is still a link.
    std::string answer = HttpExchange(m_httpPort, "POST /autologin=0 HTTP/1.0\r\n" + host + "\r\n");
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_EQ(nextClientStart(), std::vector<std::string>{"ovikim://interface/login?autologin=0"});
    EXPECT_EQ(stop(), 0);
}

// A stand-in client that stays until the test lets it go: it reports its
// process id and arguments on a connection of its own, then waits for that
// connection to end.
class LinkClientTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        WriteFile(m_bin / "OvikIM", "#!/bin/bash\nexec 3<>/dev/tcp/127.0.0.1/$OVIK_TEST_CLIENT_PORT\n"
                                    "printf '%s\\0' $$ \"$@\" >&3\nprintf '\\n' >&3\nread -r -u 3 line\n");
        fs::permissions(m_bin / "OvikIM", fs::perms(0755));
    }

    struct Started {
        platform::UniqueFd conn; // the client ends when this closes
        pid_t pid = 0;
        std::vector<std::string> args;
    };
    // The next start of the stand-in client, or none within the patience.
    Started nextStart(std::chrono::milliseconds patience = kPatience)
    {
        Started started;
        if (platform::PollFd(m_clientListener.get(), POLLIN, patience) <= 0)
            return started;
        started.conn = platform::UniqueFd(::accept(m_clientListener.get(), nullptr, nullptr));
        std::string bytes;
        while (bytes.empty() || bytes.back() != '\n') {
            std::string more = ReadSome(started.conn.get(), 1);
            if (more.empty())
                break;
            bytes += more;
        }
        std::vector<std::string> words;
        for (size_t start = 0; start + 1 < bytes.size();) {
            size_t end = bytes.find('\0', start);
            if (end == std::string::npos)
                break;
            words.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        if (!words.empty()) {
            started.pid = std::atoi(words.front().c_str());
            started.args.assign(words.begin() + 1, words.end());
        }
        return started;
    }
    // Lets the client go and waits until its process has ended.
    void end(Started& client)
    {
        int process = static_cast<int>(::syscall(SYS_pidfd_open, client.pid, 0));
        client.conn.reset();
        if (process >= 0) {
            EXPECT_GT(platform::PollFd(process, POLLIN, kPatience), 0) << "the stand-in client did not end";
            ::close(process);
        }
    }
    size_t count(const std::string& text) const
    {
        const std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    std::string link(const std::string& host) const
    {
        return "GET /autologin=0&host=" + host + "&uid=u HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_httpPort) +
               "\r\n\r\n";
    }
};

// Links from a page of any site started a new client each, for any server:
// a link for a server the client would not use starts nothing, and while a
// client runs no link starts another; the running one takes a link when it
// has registered for the link's account and server.
TEST_F(LinkClientTest, LinksStartOneClientAndOnlyForTheClientsServers)
{
    WriteFile(m_bin / "imset.ini", "[IMSET]\nimserver=h\nimserverport=5222\nlink_servers=other.example:6000\n");
    start();
    struct Row {
        const char* what;
        std::string query;
    } refused[] = {
        {"a server named nowhere", "host=evil.example&uid=u"},
        {"the configured server on another port", "host=h&port=5223&uid=u"},
        {"a listed server on another port", "host=other.example&uid=u"},
        {"the client reads the first host key", "host=evil.example&host=h&uid=u"},
        {"a longer key that ends in host", "uid=u&xhost=h&host=evil.example"},
    };
    const std::string localhost = " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    for (const auto& row : refused) {
        EXPECT_NE(HttpExchange(m_httpPort, "GET /autologin=0&" + row.query + localhost).find("<html>failed</html>"),
                  std::string::npos)
            << row.what;
        // Straight to the command port, too.
        SendPacket(m_commandPort, ovikservice::kOpenImCommand, "autologin=0&" + row.query);
    }
    const std::string serverRefused = "login link refused: its server is neither";
    const size_t expected = std::size(refused) * 2;
    EXPECT_TRUE(WaitUntil([&] { return count(serverRefused) == expected; })) << log();
    EXPECT_EQ(platform::PollFd(m_clientListener.get(), POLLIN, 0ms), 0) << "a client was started";

    // Ten links for the configured server: one client.
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(HttpExchange(m_httpPort, link("H")).find("<html>success</html>"), std::string::npos);
    Started first = nextStart();
    EXPECT_EQ(first.args, std::vector<std::string>{"ovikim://interface/login?autologin=0&host=H&uid=u"});
    const std::string notTaken = "login link not taken: a client runs";
    EXPECT_TRUE(WaitUntil([&] { return count(notTaken) == 9; })) << log();
    EXPECT_EQ(platform::PollFd(m_clientListener.get(), POLLIN, 0ms), 0) << "a second client was started";

    // Once it has registered, it takes its links.
    platform::UniqueFd registered = registerClient("u", "H", "2.0", first.pid);
    HttpExchange(m_httpPort, "GET /autologin=0&host=H&uid=u&chattoid=w HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(ReadSome(registered.get(), 1), "w");

    // When it has gone, a listed server's link starts the next one.
    end(first);
    HttpExchange(m_httpPort, link("other.example&port=6000"));
    Started second = nextStart();
    EXPECT_EQ(second.args, std::vector<std::string>{"ovikim://interface/login?autologin=0&host=other.example&port=6000&uid=u"});
    end(second);
    EXPECT_EQ(stop(), 0);
}

// A client the user started (it holds the client lock) counts as running.
TEST_F(LinkClientTest, AClientTheUserStartedTakesTheLinksPlace)
{
    start();
    const fs::path lock = m_home / "run" / (std::string(ovikservice::kClientInstanceLock) + ".lock");
    platform::UniqueFd held(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    HttpExchange(m_httpPort, link("h"));
    EXPECT_TRUE(WaitUntil([&] { return count("login link not taken: a client runs") == 1; })) << log();
    held.reset();
    HttpExchange(m_httpPort, link("h"));
    Started client = nextStart();
    EXPECT_EQ(client.args, std::vector<std::string>{"ovikim://interface/login?autologin=0&host=h&uid=u"});
    end(client);
    EXPECT_EQ(stop(), 0);
}

// Login links come from the organisation's pages: a request that names a
// page of another site, or hides the page it came from, is refused before
// the command port hears of it.
TEST_F(LinkClientTest, LinksFromPagesOfOtherSitesAreRefused)
{
    WriteFile(m_bin / "imset.ini", "[IMSET]\nimserver=im.example.org\nimserverport=5222\nlink_servers=web.example.org\n");
    start();
    const std::string request = "GET /autologin=0&host=im.example.org&uid=u HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Row {
        const char* what;
        std::string headers;
        bool taken;
    } rows[] = {
        {"a page of another site", "Referer: https://evil.example/page\r\n", false},
        {"a script of another site", "Origin: https://evil.example\r\nSec-Fetch-Site: cross-site\r\n", false},
        {"a sandboxed page", "Origin: null\r\n", false},
        {"another site's page behind the server's name",
         "Referer: https://im.example.org.evil.example/\r\n", false},
        {"a page that hides where it is", "Sec-Fetch-Site: cross-site\r\n", false},
        {"a server page with a foreign origin", "Referer: https://im.example.org/\r\nOrigin: https://evil.example\r\n",
         false},
        {"two referers", "Referer: https://im.example.org/\r\nReferer: https://evil.example/\r\n", false},
        {"a backslash before the server's name (a browser's host is evil.example)",
         "Referer: http://evil.example\\@im.example.org/\r\n", false},
        {"user information before the server's name", "Origin: https://evil.example@im.example.org\r\n", false},
        {"a script link naming the server", "Referer: javascript://im.example.org/\r\n", false},
        {"the configured server's page", "Referer: https://IM.example.org:8443/links?a=b\r\nSec-Fetch-Site: cross-site\r\n",
         true},
        {"a listed site's script", "Origin: http://web.example.org\r\n", true},
        {"typed by the user", "Sec-Fetch-Site: none\r\n", true},
        {"a program that names nothing", "", true},
    };
    for (const auto& row : rows) {
        const std::string answer = HttpExchange(m_httpPort, request + row.headers + "\r\n");
        if (!row.taken) {
            EXPECT_EQ(answer.substr(0, 22), "HTTP/1.0 403 Forbidden") << row.what;
            continue;
        }
        EXPECT_NE(answer.find("<html>success</html>"), std::string::npos) << row.what;
        Started client = nextStart();
        EXPECT_EQ(client.args.size(), 1u) << row.what;
        end(client);
    }
    EXPECT_EQ(platform::PollFd(m_clientListener.get(), POLLIN, 0ms), 0);
    EXPECT_EQ(count("login link refused: sent by a page of another site"), 10u);
    EXPECT_EQ(stop(), 0);
}

// A head the server cannot read as a browser's is refused whole, never
// judged by the part it could read: a zero byte, a bare carriage return or
// a folded line in it, or headers beyond what it reads (an Origin after a
// megabyte of others).
TEST_F(LinkClientTest, HeadsNotReadWholeAreRefused)
{
    WriteFile(m_bin / "imset.ini", "[IMSET]\nimserver=im.example.org\nimserverport=5222\n");
    start();
    using namespace std::string_literals;
    const std::string request = "GET /autologin=0&host=im.example.org&uid=u HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Row {
        const char* what;
        std::string headers;
        const char* answer;
    } rows[] = {
        {"a zero byte ending the Origin early", "Origin: https://im.example.org\0.evil.example\r\n"s,
         "HTTP/1.0 400 Bad Request"},
        {"a zero byte hiding the Origin", "X-A: \0\r\nOrigin: https://evil.example\r\n"s, "HTTP/1.0 400 Bad Request"},
        {"an Origin folded onto a second line", "Origin: https://im.example.org\r\n .evil.example\r\n",
         "HTTP/1.0 400 Bad Request"},
        {"a bare carriage return hiding the Origin", "X-A: a\rOrigin: https://evil.example\r\n",
         "HTTP/1.0 400 Bad Request"},
        {"an Origin after a megabyte of headers",
         "X-Pad: " + std::string(1 << 20, 'a') + "\r\nOrigin: https://evil.example\r\n",
         "HTTP/1.0 431 Request Header Fields Too Large"},
    };
    for (const auto& row : rows) {
        platform::UniqueFd fd = ConnectWhenUp(m_httpPort);
        // The server answers before it has read all of a large head, and
        // reads the rest only to drop it: the whole is sent all the same.
        platform::SendAll(fd.get(), request + row.headers + "\r\n");
        ::shutdown(fd.get(), SHUT_WR);
        const std::string answer = ReadUntilClosed(fd.get());
        EXPECT_EQ(answer.substr(0, std::strlen(row.answer)), row.answer) << row.what;
    }
    EXPECT_EQ(platform::PollFd(m_clientListener.get(), POLLIN, 0ms), 0) << "no client was started";
    EXPECT_EQ(stop(), 0);
}

TEST_F(ServiceTest, StopPacketShutsDownInOrder)
{
    start();
    platform::UniqueFd registered = registerClient("u", "h", "2.0", 100);
    // The lock lives in the service's runtime folder.
    std::string ownHome = std::getenv("OVIK_HOME") ? std::getenv("OVIK_HOME") : "";
    ::setenv("OVIK_HOME", m_home.c_str(), 1);
    EXPECT_TRUE(platform::SingleInstanceLock::isHeld("ovikservice"));

    EXPECT_EQ(stop(), 0);
    // Every listener and connection ended with it.
    EXPECT_TRUE(ClosedByPeer(registered.get()));
    EXPECT_TRUE(ClosedByPeer(m_relayPeer.get()));
    EXPECT_FALSE(platform::ConnectTcp("127.0.0.1", m_httpPort, 1000ms));
    std::string text = log();
    size_t commandEnd = text.find("ReadNetData() 线程退出循环\n");
    size_t httpEnd = text.find("停止web服务器执行完成!\n");
    ASSERT_NE(commandEnd, std::string::npos);
    ASSERT_NE(httpEnd, std::string::npos);
    EXPECT_LT(commandEnd, httpEnd);
    EXPECT_NE(ReadFile(m_bin / "Brisel.txt").find("停止IM SERVECES 消息流服务器！"), std::string::npos);
    EXPECT_FALSE(platform::SingleInstanceLock::isHeld("ovikservice"));
    ::setenv("OVIK_HOME", ownHome.c_str(), 1);
    // A new copy starts.
    start();
    EXPECT_EQ(stop(), 0);
}

TEST_F(ServiceTest, StopFromAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    start();
    pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0)
            ::_exit(3);
        platform::UniqueFd fd = platform::ConnectTcp("127.0.0.1", m_commandPort, testsupport::kSafetyWait);
        bool sent = fd && platform::SendAll(fd.get(), ovikservice::EncodeCommandPacket(ovikservice::kStopServiceCommand, ""));
        if (fd)
            ReadUntilClosed(fd.get()); // the service hangs up on us
        ::_exit(sent ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Still serving.
    registerClient("u", "h", "2.0", 100);
    EXPECT_NE(log().find("拒绝其他用户的连接"), std::string::npos);
    EXPECT_EQ(stop(), 0);
}

// The command port is opened first; when someone else holds it, the start
// is logged as failed (the port and the reason, each entry on a line of its
// own), the service goes through its usual shutdown (the HTTP server and the
// relay stopped) and ends with a failure. Missing login-link pages are named
// too.
TEST_F(ServiceTest, TakenCommandPortShutsTheServiceDownWithAFailureAndSaysWhich)
{
    fs::remove(m_bin / "ovikimfaild.html");
    platform::UniqueFd taken = platform::ListenTcp("127.0.0.1", m_commandPort);
    ASSERT_TRUE(taken);
    m_service = launch();
    EXPECT_EQ(m_service->wait(), 2) << "a failure is not a success";
    const std::string text = log();
    const size_t bindFailed =
        text.find("绑定socket失败! command port " + std::to_string(m_commandPort) + ": Address already in use\n");
    EXPECT_NE(bindFailed, std::string::npos) << text;
    const size_t httpStart = text.find("开始运行WEB服务器....\n");
    const size_t httpStopped = text.find("停止web服务器执行完成!\n");
    EXPECT_LT(bindFailed, httpStart) << "the command port comes first\n" << text;
    EXPECT_NE(httpStopped, std::string::npos) << text;
    EXPECT_LT(httpStart, httpStopped) << text;
    EXPECT_NE(ReadFile(m_bin / "Brisel.txt").find("停止IM SERVECES 消息流服务器！"), std::string::npos)
        << "the relay is stopped";
    EXPECT_NE(text.find("login-link page missing: " + m_bin.string() + "/ovikimfaild.html\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("ovikimsuccess.html"), std::string::npos) << "only the missing page is named";
}

// A taken HTTP port ends only the login-link server: it says so in the log,
// and the command port, the crash channel and the relay serve on until the
// stop packet.
TEST_F(ServiceTest, TakenHttpPortLeavesTheRestServing)
{
    platform::UniqueFd taken = platform::ListenTcp("127.0.0.1", m_httpPort);
    ASSERT_TRUE(taken);
    ASSERT_NO_FATAL_FAILURE(start());
    // start() saw the relay answer; the command port and the crash channel
    // answer as well.
    registerClient("u", "h", "2.0", 100);
    Child client(std::vector<std::string>{(BinDir() / "service_crash_victim").string(), "channel"}, env());
    EXPECT_EQ(client.readLine(), "connected=1");
    const std::string text = log();
    EXPECT_NE(text.find("socket bind faild: HTTP port " + std::to_string(m_httpPort) +
                        ": Address already in use\nStartServer()创建服务器socket失败\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(stop(), 0);
}

// --- crash reports --------------------------------------------------------

class CrashMailTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        m_sink = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", std::string(OVIK_SOURCE_DIR) + "/tests/service/smtp_sink.py"},
            std::vector<std::string>{});
        int port = std::atoi(m_sink->readLine().c_str());
        ASSERT_GT(port, 0) << "the SMTP sink did not start";
        writeSettings("[crash_mail]\nhost=127.0.0.1\nport=" + std::to_string(port) +
                      "\nsecurity=0\nlogin=\nsender=crash@example.org\nrecipient=reports@example.org\nmailer=OvikIM\n");
    }

    std::unique_ptr<Child> victim(const std::string& mode = "channel")
    {
        auto child = std::make_unique<Child>(
            std::vector<std::string>{(BinDir() / "service_crash_victim").string(), mode, "OvikIM", "3.0.2.7265"},
            env());
        EXPECT_EQ(child->readLine(), mode == "channel" ? "connected=1" : "connected=0");
        return child;
    }

    QJsonObject nextMail()
    {
        std::string line = m_sink->readLine();
        return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    }

    static std::string attachment(const QJsonObject& mail)
    {
        QJsonObject files = mail["attachments"].toObject();
        if (files.size() != 1)
            return {};
        return QByteArray::fromBase64(files.begin().value().toString().toLatin1()).toStdString();
    }

    std::unique_ptr<Child> m_sink;
};

TEST_F(CrashMailTest, DumpOfARegisteredClientIsMailedWithItsAccountAndDeleted)
{
    start();
    auto crashing = victim();
    platform::UniqueFd registration = registerClient("u", "h", "2.0", crashing->pid());
    crashing->write("x");
    EXPECT_EQ(crashing->wait(), 128 + SIGABRT);

    QJsonObject mail = nextMail();
    EXPECT_EQ(mail["subject"].toString().toStdString(), "这是一封来自于u的异常报告");
    EXPECT_EQ(mail["from_name"].toString().toStdString(), "u");
    EXPECT_EQ(mail["from"].toString().toStdString(), "crash@example.org");
    EXPECT_EQ(mail["rcpt"].toArray().first().toString().toStdString(), "reports@example.org");
    std::string body = mail["body"].toString().toStdString();
    EXPECT_NE(body.find("prod: OvikIM, ver: 3.0.2.7265"), std::string::npos) << body;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.pop_back();
    EXPECT_EQ(body.substr(body.size() - 9), ",ver :2.0") << body;
    std::string dump = attachment(mail);
    EXPECT_EQ(dump.rfind("OVIKDUMP 1\nsignal: 6\n", 0), 0u) << dump.substr(0, 64);
    EXPECT_NE(dump.find("maps:\n"), std::string::npos);

    EXPECT_EQ(stop(), 0); // waits for the mail callback to finish
    struct stat st {};
    ASSERT_EQ(::stat(dumpDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(dumpDir())) << "a mailed dump is deleted";
    EXPECT_EQ(ReadFile(m_bin / "servicelog.txt").find("morvelta"), std::string::npos);
}

TEST_F(CrashMailTest, DumpOfAnUnregisteredClientIsMailedAsNoName)
{
    start();
    auto crashing = victim();
    crashing->write("x");
    EXPECT_EQ(crashing->wait(), 128 + SIGABRT);
    QJsonObject mail = nextMail();
    EXPECT_EQ(mail["subject"].toString().toStdString(), "这是一封来自于NoName的异常报告");
    EXPECT_EQ(mail["body"].toString().toStdString().find(",ver :"), std::string::npos);
    EXPECT_FALSE(attachment(mail).empty());
    EXPECT_EQ(stop(), 0);
}

TEST_F(CrashMailTest, DumpThatCannotBeMailedStaysForTheUserOnly)
{
    writeSettings("[crash_mail]\nhost=127.0.0.1\nport=" + std::to_string(FreePort()) +
                  "\nsecurity=0\nsender=crash@example.org\nrecipient=reports@example.org\n");
    start();
    auto crashing = victim();
    pid_t pid = crashing->pid();
    crashing->write("x");
    EXPECT_EQ(crashing->wait(), 128 + SIGABRT);
    EXPECT_EQ(stop(), 0); // the dump sent before the stop is still taken
    std::vector<fs::path> dumps(fs::directory_iterator(dumpDir()), fs::directory_iterator{});
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].filename().string().rfind(std::to_string(pid) + "-", 0), 0u);
    EXPECT_EQ(ReadFile(dumps[0]).rfind("OVIKDUMP 1\n", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(dumps[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = log();
    EXPECT_NE(text.find("ShowClientConnected begin\r\n"), std::string::npos);
    EXPECT_NE(text.find("pid : " + std::to_string(pid) + " \r\nprod: OvikIM, ver: 3.0.2.7265\n \r\n"), std::string::npos);
}

TEST_F(CrashMailTest, WithoutTheServiceTheClientWritesItsDumpItself)
{
    auto crashing = victim("nochannel");
    pid_t pid = crashing->pid();
    crashing->write("x");
    EXPECT_EQ(crashing->wait(), 128 + SIGABRT);
    fs::path dump = dumpDir() / ("crash-" + std::to_string(pid) + ".dmp");
    EXPECT_EQ(ReadFile(dump).rfind("OVIKDUMP 1\nsignal: 6\n", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
