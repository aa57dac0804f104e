// The service's logic in-process: the packet and its texts, the login-link
// rules, the HTTP request reader, the folder copy and its limits, the crash
// channel and the crash mail's composition.
#include "service/commands.h"
#include "service/crash_server.h"
#include "service/http_server.h"
#include "service/service_log.h"

#include "crash/crash_channel.h"
#include "platform/folders.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "testsupport/waits.h"

#include <gtest/gtest.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;
using namespace ovikservice;
using namespace std::chrono_literals;

namespace {

// A scratch directory for one test: the constructor makes a new one and the destructor removes the
// whole tree. Declare it before any server that uses its path, so that the server is destroyed
// while the files still exist.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the final name over the six X's, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/oviksvccore.XXXXXX";
        // A constructor cannot use the ASSERT macros; the exception ends the test and is reported
        // as its failure.
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp");
        m_path = pattern;
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Reads in binary, so tests can compare CR LF and other control bytes exactly. A file that cannot
// be opened gives an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the missing parent folders and replaces an existing file. The temporary stream closes at
// the end of its statement, so the bytes can be read back from the next statement on.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(CommandPacket, EncodesAndDecodesTheFixedLayout)
{
    // The packet begins with a two-byte type, low byte first, followed by the length; the text
    // starts at byte 4 and has 512 bytes. For -1001 the 16-bit pattern is 65536 - 1001 = 64535 =
    // 0xfc17, so 0x17 comes before 0xfc.
    std::string packet = EncodeCommandPacket(kStopServiceCommand, "abc");
    ASSERT_EQ(packet.size(), kPacketSize);
    EXPECT_EQ(static_cast<unsigned char>(packet[0]), 0x17); // -1001 = 0xfc17
    EXPECT_EQ(static_cast<unsigned char>(packet[1]), 0xfc);
    EXPECT_EQ(packet[2], 4); // text bytes with the terminator
    ServiceCommandPacket decoded = DecodeCommandPacket(packet);
    EXPECT_EQ(decoded.type, kStopServiceCommand);
    EXPECT_EQ(decoded.text, "abc");

    // An over-long text is cut to 511 bytes; a closed connection reads as type 0.
    EXPECT_EQ(DecodeCommandPacket(EncodeCommandPacket(5, std::string(600, 'x'))).text.size(), 511u);
    EXPECT_EQ(DecodeCommandPacket("").type, 0);
    // A sender that fills all 512 text bytes gets at most 511 of them read.
    std::string full = EncodeCommandPacket(4, "") ;
    // The fill spares the four header bytes and leaves no terminator in the text. The length field
    // still describes the empty text, so a result of 511 shows that the decoder goes by the text
    // bytes and its own bound, not by that field.
    std::fill(full.begin() + 4, full.end(), 'y');
    EXPECT_EQ(DecodeCommandPacket(full).text.size(), 511u);
    // Only the first two bytes of a short packet.
    EXPECT_EQ(DecodeCommandPacket(std::string("\x05\x00", 2)).type, 5);
}

TEST(CommandTexts, GetUrlParam)
{
    // The key is passed with its equals sign, and the value runs to the next ampersand or to the
    // end. The return value says whether the key was there, because "uid=" with nothing behind it
    // counts as found with an empty value.
    struct Row {
        const char* text;
        const char* key;
        bool found;
        std::string value;
    } rows[] = {
        {"autologin=1&host=h&uid=u&chattoid=v", "uid=", true, "u"},
        {"autologin=1&host=h&uid=u&chattoid=v", "chattoid=", true, "v"},
        {"host=h", "uid=", false, ""},
        {"xuid=u2&host=h", "uid=", true, "u2"},  // a plain substring search
        {"uid=&host=h", "uid=", true, ""},
        {"uid=u&", "uid=", true, "u"},
    };
    for (const auto& row : rows) {
        // A fresh string for each row, so that a row without the key also shows that nothing was
        // written to the value.
        std::string value;
        EXPECT_EQ(GetUrlParam(row.text, row.key, value), row.found) << row.text;
        EXPECT_EQ(value, row.value) << row.text;
    }
    std::string value;
    // A value of 400 bytes is still reported as found, but only its first 258 bytes are handed
    // back.
    EXPECT_TRUE(GetUrlParam("uid=" + std::string(400, 'a'), "uid=", value));
    EXPECT_EQ(value.size(), 258u);
}

TEST(CommandTexts, LoginLinkKeepsOnlyKnownKeysAsSafeText)
{
    // Pairs keep their order, while unknown keys (a=1) and words without an equals sign (x) are
    // dropped. Escapes that are already there stay as they are, and raw bytes such as e5 bc a0
    // become %E5%BC%A0, so both spellings of a name give the same link. The base64 characters + /
    // = pass unchanged. The key must match as a whole here: xhost is dropped, although
    // GetUrlParam's substring search would find host= in it.
    struct Row {
        const char* text;
        const char* link;
    } rows[] = {
        {"autologin=1&host=h&uid=u&chattoid=v", "ovikim://interface/login?autologin=1&host=h&uid=u&chattoid=v"},
        {"?autologin=0", "ovikim://interface/login?autologin=0"},
        {"a=1&port=80&x&authid=Zm9v+/==&timestamp=1", "ovikim://interface/login?port=80&authid=Zm9v+/==&timestamp=1"},
        {"uid=a b\"c'd`e$(f)\n", "ovikim://interface/login?uid=a%20b%22c%27d%60e%24%28f%29%0A"},
        {"uid=%E5%BC%A0&host=\xe5\xbc\xa0", "ovikim://interface/login?uid=%E5%BC%A0&host=%E5%BC%A0"},
        {"", "ovikim://interface/login?"},
        // A key twice: the first pair only, the one the service judged.
        {"host=a&uid=u&host=b&xhost=c", "ovikim://interface/login?host=a&uid=u"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(BuildLoginLink(row.text), row.link) << row.text;
}

// Read as scanf reads three words of at most 259 bytes and a decimal pid.
TEST(CommandTexts, RegisterText)
{
    // A word of exactly the longest length. With "zz b 5" behind it the first word stops at 259
    // bytes, "zz" becomes the ip and "b" the version. In the last row the same split makes "a" the
    // ip and "b" the version, which leaves "c" where the pid should be, so the text is refused.
    const std::string a259(259, 'a');
    struct Row {
        std::string text;
        bool read;
        std::string id, ip, version;
        int pid;
    };
    // Numbers out of range stop at the limits of int instead of wrapping, and text after the
    // digits is ignored: 123x gives 123. A sign with no digit directly behind it is no number. The
    // lowest int is written as -2147483647 - 1 because 2147483648 itself does not fit an int.
    const Row rows[] = {
        {"alice 10.0.0.5 3.0.2.7265 4242", true, "alice", "10.0.0.5", "3.0.2.7265", 4242},
        {"  a\tb\nc  -7 extra", true, "a", "b", "c", -7},
        {"a b c +12", true, "a", "b", "c", 12},
        {"a b c 123x", true, "a", "b", "c", 123},
        {"a b c 99999999999", true, "a", "b", "c", 2147483647},
        {"a b c -99999999999", true, "a", "b", "c", -2147483647 - 1},
        // A longer word goes on as the next one.
        {a259 + "zz b 5", true, a259, "zz", "b", 5},
        {a259 + " b c 1", true, a259, "b", "c", 1},
        {"a b c", false, "", "", "", 0},
        {"", false, "", "", "", 0},
        {"a b c x", false, "", "", "", 0},
        {"a b c +", false, "", "", "", 0},
        {"a b c - 1", false, "", "", "", 0},
        {a259 + "a b c 1", false, "", "", "", 0},
    };
    for (const Row& row : rows) {
        auto parsed = ParseRegisterText(row.text);
        // Has to be an ASSERT: the fields below are read through the optional, which must hold a
        // value whenever the row expects one.
        ASSERT_EQ(parsed.has_value(), row.read) << row.text;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->id, row.id) << row.text;
        EXPECT_EQ(parsed->ip, row.ip) << row.text;
        EXPECT_EQ(parsed->version, row.version) << row.text;
        EXPECT_EQ(parsed->pid, row.pid) << row.text;
    }
}

TEST(CommandTexts, ChangeCfgPathText)
{
    // The destination comes first and the source second, both in the builder and in the result.
    // The closing slashes are gone after the round trip. Two paths with just a space between them
    // are not accepted as this text, and neither is a path of 300 characters.
    auto split = SplitChangeCfgPath(BuildChangeCfgPathText("/d/new/", "/d/old/"));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->destination, "/d/new");
    EXPECT_EQ(split->source, "/d/old");
    EXPECT_FALSE(SplitChangeCfgPath("/d/new /d/old"));
    EXPECT_FALSE(SplitChangeCfgPath(BuildChangeCfgPathText(std::string(300, 'a'), "/d")));
}

TEST(LoginLink, Recognised)
{
    // For autologin=0 nothing else is needed, while the autologin=1 link is no longer recognised
    // once its authid is missing. The comparison minds upper and lower case.
    struct Row {
        const char* path;
        bool link;
    } rows[] = {
        {"/autologin=0", true},
        {"/autologin=1&host=a&port=1&uid=u&authid=x&timestamp=1", true},
        {"/autologin=1&host=a&port=1&uid=u&timestamp=1", false}, // no authid
        {"/autologin", false},
        {"/autologin=", false},
        {"/index.html", false},
        {"/Autologin=0", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsLoginLink(row.path), row.link) << row.path;
}

TEST(HttpRequestReader, ReadsRequestLineAndHost)
{
    HttpRequest request;
    // The header name is matched in any case and the blanks around the value are removed, but the
    // port stays part of the host. What follows the blank line is not looked at.
    ASSERT_TRUE(ParseHttpRequest("GET /a HTTP/1.1\r\nUser-Agent: x\r\nhOsT:  localhost:8910 \r\n\r\nbody", request));
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/a");
    EXPECT_TRUE(request.hasHost);
    EXPECT_EQ(request.host, "localhost:8910");

    ASSERT_TRUE(ParseHttpRequest("GET /a HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", request));
    EXPECT_TRUE(request.duplicateHost);
    // Header lines after the blank line are body, not headers.
    ASSERT_TRUE(ParseHttpRequest("GET /a\r\n\r\nHost: 127.0.0.1\r\n", request));
    // The same request object held a Host from the calls before, so this also checks that each
    // parse starts by clearing the old result.
    EXPECT_FALSE(request.hasHost);
    // The request line has no path. The "/a" in the next line must not be taken for it, which
    // would happen if the reader looked for words across line ends.
    EXPECT_FALSE(ParseHttpRequest("GET\r\nHost: /a\r\n", request));
    EXPECT_FALSE(ParseHttpRequest("", request));
}

// The page a request names: what is a host, and what is not.
TEST(HttpRequestReader, HostOfTheSendingPage)
{
    HttpRequest request;
    ASSERT_TRUE(ParseHttpRequest("GET /a HTTP/1.1\r\nOrigin: null\r\nREFERER: https://x/\r\nSec-Fetch-Site: none\r\n\r\n",
                                 request));
    EXPECT_EQ(request.origin, "null");
    EXPECT_EQ(request.referer, "https://x/");
    EXPECT_EQ(request.fetchSite, "none");
    EXPECT_FALSE(request.duplicateSource);
    // The two names differ only in case and still count as the same header given twice.
    ASSERT_TRUE(ParseHttpRequest("GET /a HTTP/1.1\r\nOrigin: a\r\norigin: b\r\n\r\n", request));
    EXPECT_TRUE(request.duplicateSource);

    // UrlHost gives the host in lower case without its port, or an empty string when the text is
    // not a plain http or https address. Addresses with a user part or a backslash are refused
    // whole, because URL readers disagree on where the host ends in them. A question mark ends the
    // host just as a slash does. The literal with the two-byte letter is split because the c
    // behind \xbc would be read as another hex digit.
    struct Row {
        const char* url;
        const char* host;
    } rows[] = {
        {"https://IM.Example.org:8443/links?a=b#c", "im.example.org"},
        {"https://im.example.org@evil.example/", ""},
        {"http://evil.example\\@127.0.0.1/", ""},
        {"http://127.0.0.1\\@evil.example/", ""},
        {"javascript://127.0.0.1/", ""},
        {"file://127.0.0.1/", ""},
        {"HTTP://127.0.0.1:8080", "127.0.0.1"},
        {"http://127.0.0.1:80x/", ""},
        {"http://127.0.0.1 /", ""},
        {"http://127.0.0.1\t/", ""},
        {"http://b\xc3\xbc" "cher.example/", ""},
        {"http://evil.example?http://im.example.org/", "evil.example"},
        {"http://[::1]:8080/", "[::1]"},
        {"null", ""},
        {"im.example.org/page", ""},
        {"://im.example.org/", ""},
        {"http://[::1/", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(UrlHost(row.url), row.host) << row.url;
    // The length is given explicitly so that the view runs past the zero byte in the middle; made
    // from the pointer alone it would end there and name 127.0.0.1. The subtracted 1 leaves out
    // the literal's own terminator.
    const char withZero[] = "http://127.0.0.1\0.evil.example/";
    EXPECT_EQ(UrlHost(std::string_view(withZero, sizeof withZero - 1)), "");
}

// Heads no browser sends are marked for refusal, whatever they name.
TEST(HttpRequestReader, MalformedHeads)
{
    using namespace std::string_literals;
    // Requests with a zero byte carry the s suffix, since a string built from a plain literal
    // would stop at that byte. Only the head is judged: the same zero byte behind the blank line
    // is harmless, and line feeds without carriage returns are accepted as line ends.
    struct Row {
        const char* what;
        std::string request;
        bool malformed;
    } rows[] = {
        {"a plain request", "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n\r\n", false},
        {"a zero byte in the Origin", "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\0x\r\n\r\n"s,
         true},
        {"a zero byte hiding a later header",
         "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nX: \0\r\nOrigin: https://evil.example\r\n\r\n"s, true},
        {"a zero byte in the request line", "GET /a\0b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"s, true},
        {"an Origin folded onto two lines",
         "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n evil.example\r\n\r\n", true},
        {"a tab-folded line", "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\r\n\tOrigin: null\r\n\r\n", true},
        {"a bare carriage return hiding a later Origin",
         "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\rOrigin: https://evil.example\r\n\r\n", true},
        {"a bare carriage return ending a value", "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\r\r\n\r\n", true},
        {"a bare carriage return in the request line", "GET /a\rb HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
        {"lines ended by a line feed alone", "GET /a HTTP/1.1\nHost: 127.0.0.1\nOrigin: http://127.0.0.1\n\n", false},
        {"a zero byte in the body", "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n\0"s, false},
    };
    for (const auto& row : rows) {
        HttpRequest request;
        // A malformed head still parses and returns true. Callers therefore have to look at the
        // flag as well as the return value.
        ASSERT_TRUE(ParseHttpRequest(row.request, request)) << row.what;
        EXPECT_EQ(request.malformed, row.malformed) << row.what;
    }
}

TEST(HttpRequestReader, LoopbackHostNames)
{
    // Every address of the 127 block counts, provided that it has four parts of at most 255 each.
    // A port is optional, but once there is a colon it needs digits only and a possible number: an
    // empty port, 80x and the six digits of 123456 all fail. Names must match to the end, so
    // localhost.evil is not localhost.
    struct Row {
        const char* host;
        bool loopback;
    } rows[] = {
        {"localhost", true},       {"LOCALHOST:8910", true},  {"127.0.0.1", true},
        {"127.1.2.3:80", true},    {"[::1]:8910", true},      {"[::1]", true},
        {"evil.example", false},   {"127.0.0.1.evil", false}, {"localhost.evil", false},
        {"128.0.0.1", false},      {"127.0.0.256", false},    {"127.0.0.1:", false},
        {"127.0.0.1:80x", false},  {"", false},               {"[::2]", false},
        {"127.0.0", false},        {"localhost:123456", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsLoopbackHost(row.host), row.loopback) << row.host;
}

// Answers of the HTTP server to one request, written into a socket pair.
std::string Answer(CSimpleHttpServer& server, const std::string& request)
{
    // Returns everything the server wrote for the request. An empty string means that it wrote
    // nothing, or that the socket pair could not be made.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return {};
    // Nobody reads while this runs, so the answer has to fit into the socket's buffer; these tests
    // keep their pages tiny. The server's end is closed afterwards, because the read loop below
    // ends only when the writing side is gone.
    server.HandleRequest(request, pair[0]);
    ::close(pair[0]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pair[1], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    ::close(pair[1]);
    return out;
}

TEST(HttpServer, LoginLinkWithTheCommandPortDownGetsTheFailurePage)
{
    TempDir pages;
    WriteFile(pages.path() / "ovikimsuccess.html", "ok");
    WriteFile(pages.path() / "ovikimfaild.html", "failed");
    // Port 0 lets the kernel pick a free port. The number is read before the listener closes at
    // the end of the lambda, which leaves a port that was free a moment ago and on which nothing
    // listens now.
    uint16_t closedPort = [] {
        platform::UniqueFd fd = platform::ListenTcp("127.0.0.1", 0);
        return platform::LocalPort(fd.get());
    }();
    CSimpleHttpServer server(pages.path().string() + "/", closedPort);
    // The failure page is sent with status 200 like any other page; only its text tells the
    // browser's user that the login did not work.
    EXPECT_EQ(Answer(server, "GET /autologin=0 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 6\r\n\r\nfailed");
    // Pages are read as text: CR LF pairs become LF (a lone CR stays) and
    // the page ends at a Ctrl-Z byte.
    WriteFile(pages.path() / "ovikimfaild.html", "fail\r\ned\rx\x1a" "after");
    // The length counts the text after the conversion: "fail", LF, "ed", CR and "x" make 4 + 1 + 2
    // + 1 + 1 = 9, although the file itself is longer.
    EXPECT_EQ(Answer(server, "GET /autologin=0 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 9\r\n\r\nfail\ned\rx");
    // The 404 name is bounded.
    std::string answer = Answer(server, "GET /" + std::string(400, 'n') + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    // The request names 400 letters, yet the answer is just 236 bytes longer than its fixed text.
    EXPECT_EQ(answer.size(), std::string("HTTP/1.0 404 Not Found\r\nContent-type: text/plain\r\n\r\nNot found:  ").size() + 236);
    // No answer to nothing; a missing page closes without an answer.
    EXPECT_EQ(Answer(server, ""), "");
    fs::remove(pages.path() / "ovikimfaild.html");
    EXPECT_EQ(Answer(server, "GET /autologin=0 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"), "");
}

// --- the command port and the HTTP server under slow peers ------------------

platform::UniqueFd ConnectTo(uint16_t port)
{
    // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    // After a failed connect the test goes on with an empty descriptor.
    platform::UniqueFd fd = platform::ConnectTcp("127.0.0.1", port, testsupport::kSafetyWait);
    EXPECT_TRUE(fd);
    return fd;
}

// True when the other end closed the connection within the time-out (what
// arrived before is read and dropped).
bool ClosedWithin(int fd, std::chrono::milliseconds timeout)
{
    // The deadline is fixed once, so a peer that keeps sending cannot stretch the wait. A false
    // answer always costs the full time-out, which is why callers that expect an open connection
    // pass 50 or 100 ms and those that expect a close pass the long safety wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The rest is tested before it is used, since a negative time-out means waiting without
        // end to poll itself.
        if (left.count() <= 0 || platform::PollFd(fd, POLLIN, left) <= 0)
            return false;
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed.
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
}

// The next bytes that arrive, within the time-out.
std::string NextBytes(int fd)
{
    // Takes a single read, not a whole message. Two pushes sent close together could arrive as one
    // string, so tests read each push before they send the next. A time-out and a closed
    // connection both give an empty string, which then fails the caller's comparison.
    char buffer[600];
    if (platform::PollFd(fd, POLLIN, testsupport::kSafetyWait) <= 0)
        return {};
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Runs a real CommandServer on a loopback port, with its time-outs on a clock that the test moves
// by hand. A test calls start first, then registers a client and pushes to it over a second
// connection; what the client receives shows which packets were carried out.
class CommandPort : public ::testing::Test {
protected:
    void start(int maxConnections)
    {
        CommandPortLimits limits;
        limits.maxConnections = maxConnections;
        // Measured on the manual clock, so the tests pass this limit by calling advance and not by
        // sleeping.
        limits.packetTimeoutMs = 3000;
        limits.watchIntervalMs = 5;
        limits.clock = &clock;
        context.clients = &clients;
        // Starting a client program always fails here, so no test launches one and a push can only
        // show up on a registered connection.
        context.launcher = [](const std::string&, const std::vector<std::string>&) { return false; };
        server = std::make_unique<CommandServer>(context, limits);
        // Port 0 asks for any free port; the real number is known only after Start, and every
        // helper below connects to it.
        server->Start(0);
        port = server->port();
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        // The server is missing when a test never called start. Otherwise it is ended the way a
        // real sender would do it, with a stop packet over a normal connection, and only then
        // joined; Join alone would wait for a server that nobody told to stop.
        if (server) {
            platform::UniqueFd stop = platform::ConnectTcp("127.0.0.1", port, testsupport::kSafetyWait);
            platform::SendAll(stop.get(), EncodeCommandPacket(kStopServiceCommand, ""));
            server->Join();
        }
    }
    // A client that registers as u on h; its connection receives pushes.
    platform::UniqueFd registered()
    {
        // The caller must keep the returned descriptor, because dropping it closes the connection
        // that the pushes arrive on.
        platform::UniqueFd fd = ConnectTo(port);
        platform::SendAll(fd.get(), EncodeCommandPacket(kRegisterCommand, "u h 2.0 100"));
        return fd;
    }
    void push(const std::string& chattoid)
    {
        // The uid and host have to match the "u h" that registered() sends, or the push finds no
        // client; the chattoid is the text the client receives. The connection closes on return,
        // but the packet is already with the kernel by then.
        platform::UniqueFd fd = ConnectTo(port);
        platform::SendAll(fd.get(), EncodeCommandPacket(kOpenImCommand, "autologin=1&host=h&uid=u&chattoid=" + chattoid));
    }

    // The server holds pointers to the clock and the clients. Members are destroyed in reverse
    // order, so these two have to stay declared above the server.
    platform::ManualClock clock;
    RegisteredClients clients;
    CommandContext context;
    std::unique_ptr<CommandServer> server;
    uint16_t port = 0;
};

// Connections that send nothing, or half a packet, hold nobody up; on the
// port's clock they are closed after the packet time-out, and a half packet
// is never carried out.
TEST_F(CommandPort, StalledSendersHoldNobodyUpAndAreClosedUnheard)
{
    start(64);
    platform::UniqueFd idle = ConnectTo(port);
    platform::UniqueFd half = ConnectTo(port);
    std::string packet = EncodeCommandPacket(kOpenImCommand, "autologin=1&host=h&uid=u&chattoid=half");
    // The text is 38 bytes long and begins at byte 4, so these 100 bytes hold all of it and lack
    // only padding. A server that acted on what had arrived would really push "half".
    ASSERT_TRUE(platform::SendAll(half.get(), packet.substr(0, 100)));
    platform::UniqueFd client = registered();
    push("hello");
    // The clock has not moved yet, so both stalled connections are still open while this push gets
    // through.
    EXPECT_EQ(NextBytes(client.get()), "hello");

    // One millisecond short of the limit nothing may be closed; the next millisecond reaches
    // exactly 3000 and both must go. The 100 ms are real time, given to the server to show a close
    // that comes too early.
    clock.advance(2999);
    EXPECT_FALSE(ClosedWithin(idle.get(), 100ms));
    clock.advance(1);
    EXPECT_TRUE(ClosedWithin(idle.get(), testsupport::kSafetyWait));
    EXPECT_TRUE(ClosedWithin(half.get(), testsupport::kSafetyWait));
    // Had the half packet been carried out, its text would be read before this one. The push also
    // shows that a registered client outlives the packet time-out.
    push("after");
    EXPECT_EQ(NextBytes(client.get()), "after") << "the half packet was carried out";
}

// Beyond the cap (registered clients included) a new connection is closed at
// once; when the stalled ones are gone there is room again.
TEST_F(CommandPort, ConnectionsBeyondTheCapAreClosedAtOnce)
{
    start(2);
    platform::UniqueFd first = ConnectTo(port);
    platform::UniqueFd second = ConnectTo(port);
    platform::UniqueFd third = ConnectTo(port);
    // The third connection must be closed while the clock stands still, which proves that the cap
    // closed it and not the time-out.
    EXPECT_TRUE(ClosedWithin(third.get(), testsupport::kSafetyWait));
    EXPECT_FALSE(ClosedWithin(first.get(), 50ms));
    clock.advance(3000);
    // Both closes are awaited before a new client connects, since one that came earlier could
    // still find the port full. The client and the connection that pushes to it then use exactly
    // the two places.
    EXPECT_TRUE(ClosedWithin(first.get(), testsupport::kSafetyWait));
    EXPECT_TRUE(ClosedWithin(second.get(), testsupport::kSafetyWait));
    platform::UniqueFd client = registered();
    push("room");
    EXPECT_EQ(NextBytes(client.get()), "room");
}

// All 32 places held by connections that never send their request: a new
// request is answered, and the oldest idle connection makes way for it.
TEST(HttpServer, ANewRequestIsAnsweredWhileIdleConnectionsHoldEveryPlace)
{
    TempDir pages;
    WriteFile(pages.path() / "ovikimsuccess.html", "ok");
    // The request below asks for a page by name, so the command port plays no part and can be one
    // where no server is expected.
    CSimpleHttpServer server(pages.path().string() + "/", 1);
    server.Start(0);
    ASSERT_NE(server.port(), 0);
    std::vector<platform::UniqueFd> idle;
    // Takes every place in order, which makes the front of the vector the oldest connection. The
    // request that follows is one more than the server holds.
    for (int i = 0; i < CSimpleHttpServer::kMaxConnections; ++i)
        idle.push_back(ConnectTo(server.port()));
    platform::UniqueFd request = ConnectTo(server.port());
    ASSERT_TRUE(platform::SendAll(request.get(), "GET /ovikimsuccess.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    std::string answer;
    char buffer[1024];
    // The answer may come in several pieces, and its end is the server closing the connection, so
    // the loop reads until then.
    while (platform::PollFd(request.get(), POLLIN, testsupport::kSafetyWait) > 0) {
        ssize_t n = ::recv(request.get(), buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_EQ(answer.substr(answer.size() - 2), "ok");
    EXPECT_TRUE(ClosedWithin(idle.front().get(), testsupport::kSafetyWait)) << "the oldest idle connection";
    // Only one place was needed, so the second oldest connection has to be left alone.
    EXPECT_FALSE(ClosedWithin(idle[1].get(), 50ms));
    idle.clear(); // the rest end with their peers, so Stop need not wait out their time-out
    server.Stop();
}

// The accept queue the kernel grants a loopback TCP listener on `port`, as
// the socket diagnostics report it; -1 when no such listener is found.
int ListenBacklog(uint16_t port)
{
    // Asks the kernel itself over a netlink socket, because a program cannot read back the queue
    // limit of a listening socket through the ordinary socket options. The reply lists the IPv4
    // TCP listeners and the loop picks the one with the wanted port.
    platform::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd)
        return -1;
    // The kernel expects the header and the request directly behind each other in one message, and
    // nlmsg_len covers both. The braces zero the fields that are not set, which leaves the dump
    // without further filters.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // A mask with one bit for each TCP state; only sockets that listen are asked for.
    message.request.idiag_states = 1u << TCP_LISTEN;
    if (::send(fd.get(), &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message))
        return -1;
    // The buffer is read through nlmsghdr pointers, so it needs that type's alignment.
    alignas(nlmsghdr) char buffer[16384];
    // A dump can take several datagrams, each with several messages. NLMSG_NEXT also lowers n by
    // the size of the message it leaves, so NLMSG_OK always checks against the bytes that remain.
    // The end mark arrives only after all listeners, so reaching it means that the port was not
    // among them.
    for (;;) {
        if (platform::PollFd(fd.get(), POLLIN, testsupport::kSafetyWait) <= 0)
            return -1;
        ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0)
            return -1;
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
                return -1;
            const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // The kernel reports ports in network byte order.
            if (ntohs(diag->id.idiag_sport) == port)
                return static_cast<int>(diag->idiag_wqueue);   // a listener's queue limit
        }
    }
}

// The login-link server takes as many waiting connections as the system
// allows, like the command port and the relay.
TEST(HttpServer, ListensWithTheSystemsBacklog)
{
    TempDir pages;
    CSimpleHttpServer server(pages.path().string() + "/", 1);
    ASSERT_TRUE(server.Start(0));
    ASSERT_NE(server.port(), 0);
    // The kernel lowers a larger backlog to the system's limit without an error, so only the value
    // it granted tells whether the server asked for enough.
    EXPECT_EQ(ListenBacklog(server.port()), platform::SystemListenBacklog());
    server.Stop();
}

TEST(ClientProgram, PathFromTheHandlerCommand)
{
    // A quoted path may hold blanks, and \" inside it stands for a quote. The path must be
    // absolute and its last part must be exactly the client's name, so ovikim2 fails. An empty
    // result means that no client was found in the command.
    struct Row {
        const char* value;
        const char* path;
    } rows[] = {
        {"\"/opt/ovik im/OvikIM\" %u", "/opt/ovik im/OvikIM"},
        {"/usr/bin/ovikim %u", "/usr/bin/ovikim"},
        {"\"/opt/a\\\"b/OvikIM\"", "/opt/a\"b/OvikIM"},
        {"/usr/bin/other %u", ""},
        {"ovikim %u", ""},          // not a full path
        {"\"/opt/OvikIM", ""},      // no closing quote
        {"/usr/bin/ovikim2", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(GetClientProgramPath(row.value), row.path) << row.value;
}

TEST(ClientProgram, HandlerEntryFirstThenTheServiceFolder)
{
    TempDir root;
    // Both variables lead into the temporary folder, so a handler installed on the machine running
    // the test cannot be found. Nothing exists there yet, hence the first lookup fails.
    fs::path data = root.path() / "xdg";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root.path() / "none").c_str(), 1);
    std::string value;
    EXPECT_FALSE(ReadUrlProtocolKey(root.path().string() + "/", value));

    WriteFile(root.path() / "OvikIM", "#!/bin/sh\n");
    fs::permissions(root.path() / "OvikIM", fs::perms(0755));
    // Without a handler entry the program in the service's folder is used. It comes back as a
    // command too and not as a bare path, so it goes through GetClientProgramPath like an entry's
    // command.
    ASSERT_TRUE(ReadUrlProtocolKey(root.path().string() + "/", value));
    EXPECT_EQ(GetClientProgramPath(value), (root.path() / "OvikIM").string());

    // An entry that does not handle ovikim: links is not the handler.
    WriteFile(data / "applications" / "ovikim.desktop", "[Desktop Entry]\nExec=/usr/bin/ovikim %u\n");
    ASSERT_TRUE(ReadUrlProtocolKey(root.path().string() + "/", value));
    EXPECT_EQ(GetClientProgramPath(value), (root.path() / "OvikIM").string());
    // The file holds \s, the desktop entry escape for a blank, and the value read back has the
    // blank itself. The link type is the second in the list, so the whole list has to be searched.
    WriteFile(data / "applications" / "ovikim.desktop",
              "[Desktop Entry]\nExec=/usr/bin/ovikim\\s%u\nMimeType=text/plain;x-scheme-handler/ovikim;\n");
    ASSERT_TRUE(ReadUrlProtocolKey(root.path().string() + "/", value));
    EXPECT_EQ(value, "/usr/bin/ovikim %u");

    // The command is read into 260 bytes: one of 259 is taken whole, a
    // longer one not at all, never cut into a path that ends in the client's
    // name (here its first 260 bytes would be "/opt/x...x/ovikim").
    const std::string longest = "/opt/" + std::string(247, 'y') + "/ovikim";
    // The parts are 5 + 247 + 7 = 259 bytes; the check keeps the case exactly on the limit if the
    // path is ever edited.
    ASSERT_EQ(longest.size(), 259u);
    WriteFile(data / "applications" / "ovikim.desktop",
              "[Desktop Entry]\nExec=" + longest + "\nMimeType=x-scheme-handler/ovikim;\n");
    ASSERT_TRUE(ReadUrlProtocolKey(root.path().string() + "/", value));
    EXPECT_EQ(GetClientProgramPath(value), longest);
    // 5 + 248 + 7 makes 260, so a cut after 260 bytes would end right behind the client's name,
    // although the entry really names a program called other.
    const std::string cutHere = "/opt/" + std::string(248, 'x') + "/ovikim";
    WriteFile(data / "applications" / "ovikim.desktop",
              "[Desktop Entry]\nExec=" + cutHere + "/other %u\nMimeType=x-scheme-handler/ovikim;\n");
    ASSERT_TRUE(ReadUrlProtocolKey(root.path().string() + "/", value));
    EXPECT_EQ(GetClientProgramPath(value), (root.path() / "OvikIM").string()) << "the entry is passed over";
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
}

TEST(FolderCopy, CopiesTreesAndReportsEveryFailure)
{
    TempDir root;
    fs::path source = root.path() / "src", destination = root.path() / "dst";
    WriteFile(source / "a.txt", "a");
    WriteFile(source / "sub" / "deeper" / "b.txt", "b");
    // The link leads out of the tree to a file that exists, so a copy that followed it would leave
    // a regular file in the destination.
    fs::create_symlink("/etc/passwd", source / "link");
    fs::create_directories(destination);
    WriteFile(destination / "a.txt", "old");
    EXPECT_TRUE(CopyFolder(destination.string(), source.string()));
    EXPECT_EQ(ReadFile(destination / "a.txt"), "a");
    EXPECT_EQ(ReadFile(destination / "sub" / "deeper" / "b.txt"), "b");
    EXPECT_TRUE(fs::is_symlink(destination / "link")); // a link stays a link

    // A single file copied into a folder.
    EXPECT_TRUE(CopyFolder(destination.string(), (source / "a.txt").string()));
    EXPECT_FALSE(CopyFolder(destination.string(), (source / "missing").string()));

    // One failed file makes the whole copy fail, the rest is still copied.
    fs::path blocked = root.path() / "blocked";
    // A folder stands where the file a.txt should go. That makes this one copy fail for every
    // user, root included, which taking away write permission would not.
    fs::create_directories(blocked / "a.txt");
    EXPECT_FALSE(CopyFolder(blocked.string(), source.string()));
    EXPECT_EQ(ReadFile(blocked / "sub" / "deeper" / "b.txt"), "b");
}

TEST(FolderCopy, OnlyBetweenTheUsersOwnFolders)
{
    TempDir root;
    std::string ownHome = std::getenv("OVIK_HOME") ? std::getenv("OVIK_HOME") : "";
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("OVIK_HOME", (root.path() / "ovik").c_str(), 1);
    ::setenv("HOME", (root.path() / "user").c_str(), 1);
    // Asked for only after both variables point into the temporary folder, so the rows do not
    // touch the user's real data.
    fs::path data = platform::W2UTF8(platform::GetDataDir());
    fs::create_directories(root.path() / "user" / "docs");
    fs::create_directories(data / "old" / "inner");
    fs::create_directories(data / "new");
    fs::create_directories(root.path() / "outside");
    // By its name this folder lies inside the data folder, but its target does not. Only a check
    // that resolves links can tell the difference.
    fs::create_symlink(root.path() / "outside", data / "sneaky");

    // Source and destination both have to be absolute and lie in the user's folders once links and
    // dot-dot parts are resolved, and the destination must exist already. The two overlapping rows
    // are refused because such a copy would run into its own output.
    struct Row {
        const char* what;
        std::string destination, source;
        bool allowed;
    } rows[] = {
        {"inside the data folder", (data / "new").string(), (data / "old").string(), true},
        {"into the home folder", (root.path() / "user" / "docs").string(), (data / "old").string(), true},
        {"destination outside", (root.path() / "outside").string(), (data / "old").string(), false},
        {"source outside", (data / "new").string(), (root.path() / "outside").string(), false},
        {"through a link to outside", (data / "sneaky").string(), (data / "old").string(), false},
        {"dot-dot out of the data folder", (data / "new" / ".." / ".." / ".." / "outside").string(), (data / "old").string(), false},
        {"into itself", (data / "old" / "inner").string(), (data / "old").string(), false},
        {"onto itself", (data / "old").string(), (data / "old").string(), false},
        {"relative", "new", "old", false},
        {"missing destination", (data / "none").string(), (data / "old").string(), false},
    };
    for (const auto& row : rows) {
        CopyPaths paths{row.destination, row.source};
        EXPECT_EQ(CheckCopyPaths(paths), row.allowed) << row.what;
    }
    ::setenv("OVIK_HOME", ownHome.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
}

TEST(RegisteredClientTable, ReplacesClosesAndRemoves)
{
    RegisteredClients clients;
    // Index 0 of each pair is the server's end, which is handed to the table; index 1 stays here
    // as the client's end.
    int a[2], b[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    bool added = false;
    clients.registerClient("u", "h", "2.0", 1, platform::UniqueFd(a[0]), added);
    EXPECT_TRUE(added);
    // The same id and ip name the same client, so the entry is reused: pid and connection are
    // replaced, the version is not, and added is false.
    RegisteredClient entry = clients.registerClient("u", "h", "9.9", 2, platform::UniqueFd(b[0]), added);
    EXPECT_FALSE(added);
    EXPECT_EQ(entry.pid, 2);
    EXPECT_EQ(entry.IMversion, "2.0"); // the version stays
    EXPECT_EQ(clients.size(), 1u);
    char byte;
    // The read returns 0 only because the table closed the other end; if it kept the old
    // connection open, the read would block.
    EXPECT_EQ(::read(a[1], &byte, 1), 0) << "the replaced connection is closed";

    // There are three outcomes: true when the text was sent, false when the client is known but
    // the sending failed, and no value when no such client is registered.
    EXPECT_EQ(clients.pushTo("u", "h", "v"), std::optional<bool>(true));
    EXPECT_EQ(::read(b[1], &byte, 1), 1);
    EXPECT_EQ(clients.pushTo("u", "other", "v"), std::nullopt);
    // A client whose end has gone: the push fails.
    ::close(b[1]);
    // The table has to write without raising SIGPIPE, which would end the whole test program. The
    // failed push leaves the entry in place, as the unregistering below still finds it under the
    // newer pid 2.
    EXPECT_EQ(clients.pushTo("u", "h", "v"), std::optional<bool>(false));
    EXPECT_TRUE(clients.unregisterPid(2));
    EXPECT_FALSE(clients.unregisterPid(2));
    EXPECT_EQ(clients.size(), 0u);
    ::close(a[1]);
}

TEST(CrashChannel, HelloRoundTripAndBounds)
{
    std::vector<ovikcrash::CustomInfoEntry> entries = {{"prod", "OvikIM"}, {"ver", "3.0"}};
    std::string hello = ovikcrash::EncodeHello(entries);
    std::vector<ovikcrash::CustomInfoEntry> read;
    size_t consumed = 0;
    // Bytes of the dump may follow in the same read. The decoder leaves them alone, and consumed
    // tells the caller where they begin.
    ASSERT_EQ(ovikcrash::DecodeHello(hello + "DUMP", read, consumed), ovikcrash::DecodeStatus::Complete);
    EXPECT_EQ(consumed, hello.size());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].value, "3.0");
    // Every shorter piece, the empty one included, must ask for more and not be called invalid,
    // because a stream can break a hello at any byte.
    for (size_t cut = 0; cut < hello.size(); ++cut)
        EXPECT_EQ(ovikcrash::DecodeHello(hello.substr(0, cut), read, consumed), ovikcrash::DecodeStatus::NeedMore);

    // The encoder keeps to the limits: 8 entries, 64 characters.
    std::vector<ovikcrash::CustomInfoEntry> many(20, {std::string(100, 'n'), "张" + std::string(100, 'v')});
    ASSERT_EQ(ovikcrash::DecodeHello(ovikcrash::EncodeHello(many), read, consumed), ovikcrash::DecodeStatus::Complete);
    EXPECT_EQ(read.size(), ovikcrash::kMaxInfoEntries);
    EXPECT_EQ(read[0].name.size(), 64u);
    // The limit counts characters and not bytes: the first character takes three bytes, so the 64
    // that are kept are 66 bytes in UTF-8.
    EXPECT_EQ(platform::UTF82W(read[0].value).size(), 64u);

    // A decoder never trusts counts or lengths beyond the limits.
    auto raw = [](std::string body) { return std::string("OVCH\x01\x00", 6) + body; };
    // The body starts with a two-byte count, low byte first. Nine is one more than allowed and is
    // refused at once, although no entry has arrived.
    EXPECT_EQ(ovikcrash::DecodeHello(raw(std::string("\x09\x00", 2)), read, consumed), ovikcrash::DecodeStatus::Invalid);
    // A name length of 65535 must be invalid and not a request for more bytes, or the server would
    // go on collecting them.
    EXPECT_EQ(ovikcrash::DecodeHello(raw(std::string("\x01\x00\xff\xff", 4)), read, consumed), ovikcrash::DecodeStatus::Invalid);
    // The byte 0xff never occurs in UTF-8, so a name of the right length is still refused for its
    // content.
    EXPECT_EQ(ovikcrash::DecodeHello(raw(std::string("\x01\x00\x01\x00\xff", 5)), read, consumed), ovikcrash::DecodeStatus::Invalid);
    // 0x41 is 65, one above the longest name, and all 65 bytes are there, so only the limit can be
    // the reason.
    EXPECT_EQ(ovikcrash::DecodeHello(raw(std::string("\x01\x00\x41\x00", 4) + std::string(65, 'a')), read, consumed),
              ovikcrash::DecodeStatus::Invalid);
    EXPECT_EQ(ovikcrash::DecodeHello("XXXX", read, consumed), ovikcrash::DecodeStatus::Invalid);
    EXPECT_EQ(ovikcrash::DecodeHello(std::string("OVCH\x02\x00\x00\x00", 8), read, consumed), ovikcrash::DecodeStatus::Invalid);

    uint32_t size = 0;
    char header[ovikcrash::kDumpHeaderSize];
    ovikcrash::EncodeDumpHeader(ovikcrash::kMaxDumpBytes + 1, header);
    EXPECT_EQ(ovikcrash::DecodeDumpHeader(std::string_view(header, sizeof header), size), ovikcrash::DecodeStatus::Invalid);
    ovikcrash::EncodeDumpHeader(10, header);
    EXPECT_EQ(ovikcrash::DecodeDumpHeader(std::string_view(header, sizeof header), size), ovikcrash::DecodeStatus::Complete);
    EXPECT_EQ(size, 10u);
}

TEST(CrashMail, ComposedFromInformationAndRegistration)
{
    TempDir root;
    // The log path holds for the whole process and is therefore reset at the end; otherwise later
    // tests would log into a folder that is already removed.
    SetServiceLogPath((root.path() / "servicelog.txt").string());
    RegisteredClients clients;
    bool added;
    clients.registerClient("u", "h", "2.0", 42, platform::UniqueFd(), added);

    // The pid joins the two sources. 42 is registered as u, so the sender's name and the closing
    // ",ver :2.0" come from the registration, while "ver: 3.0" is what the crashed program said
    // about itself.
    auto mail = ComposeCrashMail({42, {{"prod", "OvikIM"}, {"ver", "3.0"}}}, clients);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->senderName, "u");
    EXPECT_EQ(mail->subject, "这是一封来自于u的异常报告");
    EXPECT_EQ(mail->body, "prod: OvikIM, ver: 3.0\n,ver :2.0");
    EXPECT_EQ(ReadFile(root.path() / "servicelog.txt"), "pid : 42 \r\nprod: OvikIM, ver: 3.0\n \r\n");

    // Nobody is registered under pid 7, so the name falls back to NoName and the body ends without
    // a registered version.
    mail = ComposeCrashMail({7, {{"prod", "OvikIM"}}}, clients);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->senderName, "NoName");
    EXPECT_EQ(mail->subject, "这是一封来自于NoName的异常报告");
    EXPECT_EQ(mail->body, "prod: OvikIM\n");

    // Without any information there is no mail, even for a registered pid.
    EXPECT_FALSE(ComposeCrashMail({42, {}}, clients));
    // Long information is cut to the report's 255 characters.
    std::vector<ovikcrash::CustomInfoEntry> big(8, {std::string(64, 'n'), std::string(64, 'v')});
    mail = ComposeCrashMail({7, big}, clients);
    ASSERT_TRUE(mail);
    // Uncut, each entry would take 64 + 2 + 64 = 130 characters, so the second one already reaches
    // past the limit.
    EXPECT_EQ(mail->body.size(), 255u);
    SetServiceLogPath("");
}

TEST(CrashMail, UnconfiguredMailIsNotSent)
{
    CrashMailSettings settings; // no host, no recipient
    EXPECT_FALSE(SendCrashMail({"u", "s", "b"}, "/nonexistent", settings));
}

// The server end of the channel in-process, with a hand-made client.
TEST(CrashServerChannel, DumpArrivesAsAPrivateFileWithThePeersPid)
{
    TempDir root;
    std::string channel = (root.path() / "channel").string();
    std::string folder = (root.path() / "dumps").string();
    // The callback runs while the test waits, and the event hands its results over: the test reads
    // them only after the wait has returned. These variables are declared before the server so
    // that they outlive it.
    platform::Event dumped;
    CrashClientInfo seen;
    std::string seenBytes;
    mode_t seenMode = 0;
    CrashServer server(channel, folder, [&](const CrashClientInfo& client, const std::string& path) {
        seen = client;
        seenBytes = ReadFile(path);
        struct stat st {};
        ::stat(path.c_str(), &st);
        seenMode = st.st_mode & 0777;
        // Set last, since the test may read everything above as soon as it wakes.
        dumped.set();
    });
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(server.Start()); // a second start does nothing
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    platform::UniqueFd client = platform::ConnectUnix(channel);
    ASSERT_TRUE(client);
    char header[ovikcrash::kDumpHeaderSize];
    ovikcrash::EncodeDumpHeader(5, header);
    // Hello and dump in pieces and together.
    std::string bytes = ovikcrash::EncodeHello({{"prod", "OvikIM"}}) + std::string(header, sizeof header) + "hello";
    // The first piece ends inside the hello's opening letters. The second brings the rest of the
    // hello, the header and the dump together, so the server must both gather a short read and
    // split a long one.
    ASSERT_TRUE(platform::SendAll(client.get(), bytes.substr(0, 3)));
    ASSERT_TRUE(platform::SendAll(client.get(), bytes.substr(3)));
    ASSERT_TRUE(dumped.wait(20s));
    // Nothing in the bytes sent names a process, so the pid has to come from the socket. Client
    // and server share this process, hence its own pid.
    EXPECT_EQ(seen.pid, ::getpid());
    ASSERT_EQ(seen.entries.size(), 1u);
    EXPECT_EQ(seen.entries[0].value, "OvikIM");
    EXPECT_EQ(seenBytes, "hello");
    EXPECT_EQ(seenMode, 0600u);

    // A client that claims an oversized dump is dropped without a callback.
    platform::UniqueFd liar = platform::ConnectUnix(channel);
    // Only the header is sent and none of the claimed bytes. The close that the read below sees
    // must therefore follow from the size alone.
    ovikcrash::EncodeDumpHeader(ovikcrash::kMaxDumpBytes + 1, header);
    ASSERT_TRUE(platform::SendAll(liar.get(), ovikcrash::EncodeHello({}) + std::string(header, sizeof header)));
    char byte;
    EXPECT_EQ(::read(liar.get(), &byte, 1), 0);
    server.Stop();
    EXPECT_FALSE(fs::exists(channel));
}

} // namespace
