// The update check: replies judged as a table, version comparison, and
// whole checks against a real web server on loopback (redirects, keep-alive,
// chunked replies, stalls) including the worker that runs them.
#include "utility/http_update.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/codec.h"
#include "settings_fixture.h"
#include "testsupport/waits.h"

using testsupport::PythonPeer;
using testsupport::ReadFile;
using testsupport::WriteFile;
using namespace std::chrono_literals;

namespace {

// An update description around the given entries, list mode `mode`.
std::string Description(const std::string& mode, const std::string& entries)
{
    // Texts go into the XML unescaped. That lets a case pass whole elements in `entries`, but a
    // version or mode holding & or < would break the description.
    return "<?xml version=\"1.0\"?><update><OvikIM-Client><list mode=\"" + mode + "\">" + entries +
           "</list></OvikIM-Client></update>";
}

std::string Entry(const std::string& version, const std::string& extra = {})
{
    return "<item><version>" + version + "</version><url>http://dl/" + version + ".zip</url>" + extra + "</item>";
}

// The head states neither a length nor chunks, so over a connection such a reply ends only when
// the server closes it.
std::string Reply200(const std::string& body) { return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body; }

// Tests put a bare body below web/ for the server to wrap in a reply of its own, or a whole reply
// with its status line below web/raw/. The path asked for and logged is the same in both cases,
// without "raw". The server is already running when a test writes these files.
class UpdateServerTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        web = root.path() / "web";
        std::filesystem::create_directories(web);
        server = std::make_unique<PythonPeer>(std::string(OVIK_SOURCE_DIR) + "/tests/client_settings/update_server.py",
                                              std::vector<std::string>{web.string()});
    }
    // The first request of every check asks for /im/update.xml.
    void rawFirstReply(const std::string& bytes) { WriteFile(web / "raw/im/update.xml", bytes); }
    std::string requests() const { return ReadFile(web / "requests.log"); }
    // A check that ends well should never come near the default total time. A test that wants the
    // time-out to strike passes a short one.
    int check(CHttpUpDate& update, std::chrono::milliseconds total = testsupport::kSafetyWait)
    {
        update.SetServer(L"127.0.0.1", server->port());
        update.SetTimeouts(2s, total);
        return update.Request();
    }

    std::filesystem::path web;
    // Declared last and so destroyed first: the peer is gone before `web` and before the temporary
    // folder of the base class.
    std::unique_ptr<PythonPeer> server;
};

} // namespace

TEST(UpdateReply, RepliesAreJudgedAsDocumented)
{
    const std::string good = Description("force", Entry("3.0.2.7300"));
    struct Case {
        const char* what;
        std::string reply;
        // What the cases show: 0 is a description that was read, 1 a server error (5xx) or a 200
        // without the client's element, 2 a redirect to follow, and 3 any other refusal. Only a 2
        // moves the path.
        int result;
        std::wstring path; // after the evaluation
    };
    const Case cases[] = {
        {"a description is read", Reply200(good), 0, L"/im/update.xml"},
        {"a 302 to a path of the same server", "HTTP/1.1 302 Found\r\nlocation: /im/new.xml\r\n\r\n", 2, L"/im/new.xml"},
        {"the header name in any case", "HTTP/1.1 302 Found\r\nLocation:  /im/new.xml  \r\n\r\n", 2, L"/im/new.xml"},
        {"backslashes read as slashes", "HTTP/1.1 301 Moved\r\nlocation: \\im\\new.xml\r\n\r\n", 2, L"/im/new.xml"},
        {"a relative location is not followed", "HTTP/1.1 302 Found\r\nlocation: up/update.xml\r\n\r\n", 3, L"/im/update.xml"},
        {"an absolute URL is not followed", "HTTP/1.1 302 Found\r\nlocation: http://other/im/x.xml\r\n\r\n", 3, L"/im/update.xml"},
        {"nor an https one", "HTTP/1.1 302 Found\r\nlocation: https://other/im/x.xml\r\n\r\n", 3, L"/im/update.xml"},
        {"nor a scheme-relative one", "HTTP/1.1 302 Found\r\nlocation: //other/im/x.xml\r\n\r\n", 3, L"/im/update.xml"},
        {"backslashes that would make a scheme", "HTTP/1.1 302 Found\r\nLocation:/:\\\\\r\n\r\n", 3, L"/im/update.xml"},
        {"or make one inside the path", "HTTP/1.1 302 Found\r\nLocation: /a:\\\\b\r\n\r\n", 3, L"/im/update.xml"},
        {"or name another server", "HTTP/1.1 302 Found\r\nLocation: \\/other/x\r\n\r\n", 3, L"/im/update.xml"},
        {"a redirect without location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", 3, L"/im/update.xml"},
        {"a location only in the body is no header", "HTTP/1.1 302 Found\r\n\r\n\r\nlocation: /x\r\n", 3, L"/im/update.xml"},
        {"status line without reason phrase", "HTTP/1.1 200\r\n\r\n" + good, 3, L"/im/update.xml"},
        {"no status line at all", "garbage", 3, L"/im/update.xml"},
        {"the code read as a decimal value", "HTTP/1.1 0302x Found\r\nlocation: /im/new.xml\r\n\r\n", 2, L"/im/new.xml"},
        {"a code without digits", "HTTP/1.1 abc OK\r\n\r\n" + good, 3, L"/im/update.xml"},
        {"500 is the server's failure", "HTTP/1.1 500 Internal Error\r\n\r\n" + good, 1, L"/im/update.xml"},
        {"503 as well", "HTTP/1.1 503 Busy\r\n\r\n", 1, L"/im/update.xml"},
        {"404 is another failure", "HTTP/1.1 404 Not Found\r\n\r\n", 3, L"/im/update.xml"},
        {"1xx is another failure", "HTTP/1.1 100 Continue\r\n\r\n", 3, L"/im/update.xml"},
        {"200 without the client's element", Reply200("<update/>"), 1, L"/im/update.xml"},
        {"an unknown field refuses the description", Reply200(Description("yes", Entry("3.0.2.7300", "<size>5</size>"))), 3, L"/im/update.xml"},
        {"restart-os is accepted", Reply200(Description("yes", Entry("3.0.2.7300", "<restart-os>1</restart-os>"))), 0, L"/im/update.xml"},
        {"a list without entries", Reply200(Description("yes", "")), 3, L"/im/update.xml"},
        {"an element that is not closed", Reply200("<OvikIM-Client><list mode=\"yes\">"), 3, L"/im/update.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh object for each case, because an accepted redirect changes the path and the next
        // case would start from there instead of /im/update.xml.
        CHttpUpDate update;
        EXPECT_EQ(update.EvaluateReply(c.reply), c.result);
        EXPECT_EQ(update.Path(), c.path);
    }
}

// A received reply becomes the head and body joined, decoded from chunks or
// cut to its length where it says so, and read as text up to a NUL byte.
TEST(UpdateReply, ReceivedBytesBecomeTheReplyText)
{
    using namespace std::string_literals;
    // The cases with a NUL need the s suffix: a plain literal would be cut at the NUL while the
    // string is built, and the case would then test nothing. Content-Length 3 cuts "abcdef" to
    // "abc", and a text without a head gets a line end added.
    const struct {
        const char* what;
        std::string received, text;
    } cases[] = {
        {"a body of the stated length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
        {"a reply the server ended", "HTTP/1.1 200 OK\r\n\r\n<update/>", "HTTP/1.1 200 OK\r\n\r\n<update/>"},
        {"a NUL in the body", "HTTP/1.1 200 OK\r\n\r\n<up\0date/>"s, "HTTP/1.1 200 OK\r\n\r\n<up"},
        {"a NUL in the head", "HTTP/1.1 200\0 OK\r\n\r\n<update/>"s, "HTTP/1.1 200"},
        {"no head at all", "garbage", "garbage\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateReplyText(c.received), c.text) << c.what;
}

TEST(UpdateReply, EntriesModeAndDescription)
{
    std::string text = "修复了若干问题";
    // The description travels as Base64 in the XML. Chinese text shows that the decoded bytes are
    // also read as UTF-8, not one character per byte.
    std::string description = platform::W2UTF8(Base64EncodeString(text));
    CHttpUpDate update;
    ASSERT_EQ(update.EvaluateReply(Reply200(Description(
                  "force", Entry("3.0.2.7300", "<description>" + description + "</description>") + Entry("3.0.3.1")))),
              0);
    EXPECT_EQ(update.UpdateMode(), L"force");
    ASSERT_EQ(update.Entries().size(), 2u);
    EXPECT_EQ(update.Entries()[0].version, L"3.0.2.7300");
    EXPECT_EQ(update.Entries()[0].url, L"http://dl/3.0.2.7300.zip");
    EXPECT_EQ(update.Entries()[0].description, L"修复了若干问题");
    // The second entry has no description and is still read, in the order of the list.
    EXPECT_EQ(update.Entries()[1].version, L"3.0.3.1");
}

TEST(UpdateReply, NewerVersionsAreFoundAndOlderOnesDropped)
{
    struct Case {
        const char* what;
        std::vector<std::string> versions;
        std::wstring current;
        // The return value of HasNewerVersion, which is 1 or 0 and not a count of newer entries.
        int newer;
        std::wstring first; // first entry left, empty when none
    };
    const Case cases[] = {
        {"a newer fourth number", {"3.0.2.7300"}, L"3.0.2.7265", 1, L"3.0.2.7300"},
        {"an equal entry is dropped for the next", {"3.0.2.7265", "3.0.3.1"}, L"3.0.2.7265", 1, L"3.0.3.1"},
        {"only older or equal entries", {"3.0.2.7000", "3.0.2.7265"}, L"3.0.2.7265", 0, L""},
        {"a version without a dot counts as 2.9.3.27", {"3"}, L"3.0.2.7265", 0, L""},
        {"and so does a current version without a dot", {"2.9.3.28"}, L"3", 1, L"2.9.3.28"},
        {"the minor number weighs more than the rest", {"3.1.0.0"}, L"3.0.9.9999", 1, L"3.1.0.0"},
        {"no current version", {"9.9.9.9"}, L"", 0, L"9.9.9.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string entries;
        for (const auto& v : c.versions)
            entries += Entry(v);
        CHttpUpDate update;
        ASSERT_EQ(update.EvaluateReply(Reply200(Description("yes", entries))), 0);
        update.SetCurrentVersion(c.current);
        // This call also removes the entries that are not newer, so the list must be looked at
        // after it, not before.
        EXPECT_EQ(update.HasNewerVersion(), c.newer);
        EXPECT_EQ(update.Entries().empty() ? L"" : update.Entries().front().version, c.first);
    }
}

TEST(UpdateReply, VersionTexts)
{
    struct Case {
        std::wstring text;
        UpdateVersion version;
    };
    const Case cases[] = {
        {L"3.0.2.7265", {3, 0, 2, 7265}}, {L"", {2, 9, 3, 27}},     {L"3", {2, 9, 3, 27}},
        {L"3.1", {3, 1, 0, 0}},           {L"4.x.1.2", {4, 0, 1, 2}}, {L"1.2.3.4.5", {1, 2, 3, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateVersion::Parse(c.text), c.version) << platform::W2UTF8(c.text);
}

TEST_F(UpdateServerTest, ServerAddressComesFromImset)
{
    // The fixture has made `app` the program folder, and that is where LoadServerAddress finds
    // this file. The empty port entry must give the default, 8000.
    WriteFile(app / "imset.ini", "[IMSET]\nIMSERVER=im.example.org\nHTTPD_PORT=\n");
    CHttpUpDate update;
    update.LoadServerAddress();
    EXPECT_EQ(update.Host(), L"im.example.org");
    EXPECT_EQ(update.Port(), 8000);
    EXPECT_EQ(update.Path(), L"/im/update.xml");

    // The second load must replace the host of the first with an empty one. The port is that of
    // the running server, so a request sent to loopback all the same would show up in its log.
    WriteFile(app / "imset.ini", "[IMSET]\nIMSERVER=\nHTTPD_PORT=" + std::to_string(server->port()) + "\n");
    update.LoadServerAddress();
    EXPECT_EQ(update.Request(), 3);
    EXPECT_EQ(requests(), "") << "no traffic without a host";
}

TEST_F(UpdateServerTest, DescriptionOnAKeptOpenConnectionIsReadWhenComplete)
{
    WriteFile(web / "im/update.xml", Description("force", Entry("3.0.2.7300")));
    CHttpUpDate update;
    // The server keeps the connection open: only a reader that stops at the
    // end of the reply finishes before the time-out.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(check(update, testsupport::kSafetyWait), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::kSafetyWait) << "ended before its time-out";
    update.SetCurrentVersion(L"3.0.2.7265");
    EXPECT_EQ(update.HasNewerVersion(), 1);
    EXPECT_EQ(update.UpdateMode(), L"force");
}

TEST_F(UpdateServerTest, RedirectsAndReplies)
{
    const std::string description = Description("yes", Entry("3.0.2.7300"));
    // The one file serves both redirect targets: the server also answers for it below /chunked,
    // there with a chunked reply.
    WriteFile(web / "im/new.xml", description);
    struct Case {
        const char* what;
        std::string firstReply;
        int result;
        // The server's log, one path a line in the order asked. A redirect that was refused shows
        // as a single line.
        std::string requests;
    };
    // Request follows redirects itself, so the 2 that EvaluateReply gives for one does not come
    // out here. The endless case logs six lines, the first request and five followed redirects,
    // and then fails with 3.
    const Case cases[] = {
        {"302 to a path is followed on the same server", "HTTP/1.1 302 Found\r\nlocation: /im/new.xml\r\n\r\n", 0,
         "/im/update.xml\n/im/new.xml\n"},
        {"backslashes in the location", "HTTP/1.1 302 Found\r\nlocation: \\im\\new.xml\r\n\r\n", 0,
         "/im/update.xml\n/im/new.xml\n"},
        {"a chunked reply", "HTTP/1.1 302 Found\r\nlocation: /chunked/im/new.xml\r\n\r\n", 0,
         "/im/update.xml\n/chunked/im/new.xml\n"},
        {"a relative location", "HTTP/1.1 302 Found\r\nlocation: up/update.xml\r\n\r\n", 3, "/im/update.xml\n"},
        {"an absolute location", "HTTP/1.1 302 Found\r\nlocation: http://127.0.0.1/im/new.xml\r\n\r\n", 3,
         "/im/update.xml\n"},
        {"a reply that ends with the connection", Reply200(description), 0, "/im/update.xml\n"},
        {"a server error", "HTTP/1.1 500 Internal Server Error\r\n\r\n", 1, "/im/update.xml\n"},
        {"a reply without the client's element", Reply200("<html>hello</html>"), 1, "/im/update.xml\n"},
        {"not found", "HTTP/1.1 404 Not Found\r\n\r\n", 3, "/im/update.xml\n"},
        {"redirects without end stop after five", "HTTP/1.1 302 Found\r\nlocation: /loop\r\n\r\n", 3,
         "/im/update.xml\n/loop\n/loop\n/loop\n/loop\n/loop\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One server answers all the cases, so without this the log would still hold the requests
        // of the cases before.
        std::filesystem::remove(web / "requests.log");
        rawFirstReply(c.firstReply);
        CHttpUpDate update;
        EXPECT_EQ(check(update), c.result);
        EXPECT_EQ(requests(), c.requests);
    }
}

TEST_F(UpdateServerTest, StalledReplyEndsAtTheTotalTimeOut)
{
    // The first reply itself comes at once; the redirect leads the check to the path where the
    // server stalls.
    rawFirstReply("HTTP/1.1 302 Found\r\nlocation: /slow\r\n\r\n");
    CHttpUpDate update;
    auto start = std::chrono::steady_clock::now();
    // The total of 300 ms ends the check although the other time-out, 2 s, has not passed yet.
    EXPECT_EQ(check(update, 300ms), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(UpdateServerTest, NothingListeningFails)
{
    server.reset(); // its port is free now
    CHttpUpDate update;
    // Port 1 and not the one just given up, which another program may have taken by now.
    update.SetServer(L"127.0.0.1", 1);
    update.SetTimeouts(2s, 5s);
    EXPECT_EQ(update.Request(), 3);
}

TEST_F(UpdateServerTest, WorkerReportsTheResultThroughTheCallback)
{
    // Start gets no host in this test, so the worker has to take the server from this file.
    WriteFile(app / "imset.ini", "[IMSET]\nIMSERVER=127.0.0.1\nHTTPD_PORT=" + std::to_string(server->port()) + "\n");
    WriteFile(web / "im/update.xml", Description("force", Entry("3.0.2.7265") + Entry("3.0.3.1")));
    std::mutex mutex;
    std::condition_variable done;
    std::optional<UpdateCheckResult> result;
    std::thread::id worker;
    // Declared after everything the callback captures by reference, so it is destroyed first, and
    // an early return from a failed ASSERT does not leave the worker with dead variables.
    CUpdateCheck check;
    ASSERT_TRUE(check.Start(L"3.0.2.7265", [&](const UpdateCheckResult& r) {
        std::lock_guard lock(mutex);
        result = r;
        worker = std::this_thread::get_id();
        done.notify_all();
    }));
    {
        std::unique_lock lock(mutex);
        // The condition is checked before waiting, so a callback that ran before this point is not
        // missed.
        ASSERT_TRUE(done.wait_for(lock, 30s, [&] { return result.has_value(); }));
    }
    // From here on the worker is done, and `result` and `worker` can be read without the mutex.
    check.Wait();
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(result->request, 0);
    EXPECT_TRUE(result->newer);
    EXPECT_EQ(result->mode, L"force");
    ASSERT_FALSE(result->entries.empty());
    EXPECT_EQ(result->entries.front().version, L"3.0.3.1");
}

TEST_F(UpdateServerTest, DestroyingTheWorkerCancelsAStalledCheck)
{
    rawFirstReply("HTTP/1.1 302 Found\r\nlocation: /slow\r\n\r\n");
    // A plain bool is enough: it is read only after the inner block has destroyed the worker, so
    // no other thread can still write it.
    bool called = false;
    auto start = std::chrono::steady_clock::now();
    {
        CUpdateCheck check;
        // Host and port are passed directly here, so no imset.ini is needed.
        ASSERT_TRUE(check.Start(L"3.0.2.7265", [&](const UpdateCheckResult&) { called = true; }, L"127.0.0.1",
                                server->port()));
        // Wait until the stall has begun, so that the cancel meets a request
        // in its receive loop.
        for (int i = 0; i < 2000 && requests().find("/slow") == std::string::npos; ++i)
            std::this_thread::yield();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // A cancelled check ends without a report; its callback is not run with a failure instead.
    EXPECT_FALSE(called);
}

TEST_F(UpdateServerTest, SignOnClientReadsUntilTheSessionId)
{
    // Only a body, so the server sends it on a connection it keeps open. The three raw replies
    // below state no length and end when the server closes.
    WriteFile(web / "token/keep.xml", "<reply><SessionId>abc</SessionId></reply>");
    WriteFile(web / "raw/token/closed", "HTTP/1.1 200 OK\r\n\r\n<reply><SessionId>def</SessionId>");
    WriteFile(web / "raw/token/partial", "HTTP/1.1 200 OK\r\n\r\n<reply><Session");
    WriteFile(web / "raw/token/short", "HTTP/1");
    struct Case {
        const char* what;
        std::string path;
        std::string expected; // what the reply ends with or holds; empty: an empty reply
    };
    const Case cases[] = {
        {"a kept-open connection ends at the session id", "/token/keep.xml", "<SessionId>abc</SessionId>"},
        {"a reply that ends with the connection", "/token/closed", "<SessionId>def</SessionId>"},
        {"a reply without a session id ends with the connection", "/token/partial", "<Session"},
        {"a reply that ends before its status could be checked", "/token/short", ""},
        {"a status other than 200", "/token/missing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CHttpSocket http;
        http.SetTimeout(testsupport::kSafetyWait);
        ASSERT_EQ(http.Connect(L"127.0.0.1", server->port()), 0);
        std::string request = "POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
        // Replaces the four letters of POST and keeps the space after them, so the request starts
        // with "GET /token/". It becomes one byte shorter, which is why this must come before its
        // size is taken.
        request.replace(0, 4, "GET");
        ASSERT_EQ(http.Send(request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
        auto start = std::chrono::steady_clock::now();
        std::vector<char> reply = http.RecvResponse();
        // Matters most for the kept-open connection, where a reader that waited for the server to
        // close would only stop at its time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::kSafetyWait) << "ended before its time-out";
        std::string text(reply.begin(), reply.end());
        if (c.expected.empty())
            EXPECT_TRUE(text.empty()) << text;
        else
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_EQ(http.Close(), 0);
        // The first Close gave up the socket, so a second one has nothing to close and says so
        // with -1.
        EXPECT_EQ(http.Close(), -1);
    }
    // A client that was never connected must fail at once: Send reports -1, and RecvResponse
    // returns an empty reply instead of waiting.
    CHttpSocket http;
    EXPECT_EQ(http.Send("x", 1), -1) << "no socket";
    EXPECT_TRUE(http.RecvResponse().empty());
}
