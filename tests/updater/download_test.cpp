// The downloader against a real HTTP server on loopback.
#include "support.h"

#include "updater/downloader.h"
#include "updater/update_log.h"

#include "testsupport/waits.h"

#include <set>
#include <sys/stat.h>

using namespace updater;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Serves one temporary folder over HTTP and downloads into another. Members are built in the order
// of declaration, so m_served must stand before m_server, whose constructor argument is its path.
class DownloadTest : public ::testing::Test {
protected:
    DownloadTest() : m_server(m_served.path().string())
    {
        // The server is already running at this point, so it has to look for files when a request
        // comes in.
        WriteFile(m_served.path() / "im/pkg.zip", std::string(200000, 'z'));
        m_settings.connectTimeoutMs = 5000;
        m_settings.totalTimeoutMs = 5000;
    }

    struct Outcome {
        // -1 is neither of the results a download gives: 0 for success, 1 for failure.
        int result = -1;
        std::vector<int> done;
        std::vector<std::pair<int, std::string>> errors;
        double lastTotal = 0, lastNow = 0;
    };
    // Runs one download and records its signals. Changes to m_settings must be made before the
    // call, because the downloader is built inside it.
    Outcome fetch(const std::string& url, const std::string& folder)
    {
        Outcome outcome;
        PackageDownloader downloader(url, folder, m_settings);
        // The result arrives through a pointer; the value is copied, so nothing depends on that
        // pointer after the call.
        downloader.onDone = [&](const char*, int* result) { outcome.done.push_back(*result); };
        downloader.onError = [&](int code, const char* text) {
            EXPECT_EQ(outcome.done.size(), 1u) << "completion comes before the error";
            outcome.errors.emplace_back(code, text);
        };
        // Later reports overwrite earlier ones, so the state at the end of the transfer is what
        // remains.
        downloader.onProgress = [&](const char*, double total, double now) {
            outcome.lastTotal = total;
            outcome.lastNow = now;
        };
        outcome.result = downloader.Download();
        return outcome;
    }

    testsupport::TempDir m_served;
    testsupport::TempDir m_out;
    testsupport::TestServer m_server;
    DownloadSettings m_settings;
};

TEST_F(DownloadTest, StoresTheBodyAndReportsProgress)
{
    Outcome outcome = fetch(m_server.base() + "/im/pkg.zip", m_out.str());
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.done, std::vector<int>{0});
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(ReadFile(m_out.path() / "pkg.zip"), std::string(200000, 'z'));
    EXPECT_EQ(outcome.lastTotal, 200000);
    EXPECT_EQ(outcome.lastNow, 200000);
    // The finished file must not leave a partial one beside it.
    EXPECT_FALSE(std::filesystem::exists(m_out.path() / "pkg.zip.part"));

    PackageDownloader size(m_server.base() + "/im/pkg.zip", "", m_settings);
    EXPECT_EQ(size.QueryContentLength(), 200000);
    PackageDownloader missing(m_server.base() + "/im/missing.zip", "", m_settings);
    // A failed size query gives 0 and not a negative number, so 0 cannot be read as proof of an
    // empty package.
    EXPECT_EQ(missing.QueryContentLength(), 0);
}

TEST_F(DownloadTest, FailuresLeaveNoFileAndSayWhy)
{
    struct Row {
        const char* why;
        std::string url;
        std::string folder;
        int code;  // libcurl code carried by the error signal
    } rows[] = {
        {"404 error page", m_server.base() + "/status/404", m_out.str(), 22},
        {"500 error page", m_server.base() + "/status/500", m_out.str(), 22},
        {"empty body", m_server.base() + "/empty", m_out.str(), 0},
        {"too many redirects", m_server.base() + "/redirect/21/im/pkg.zip", m_out.str(), 47},
        {"connection refused", "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/im/pkg.zip",
         m_out.str(), 7},
        {"folder missing", m_server.base() + "/im/pkg.zip", m_out.str() + "nowhere/", 23},
        {"other protocol", "file:///etc/passwd", m_out.str(), 1},
    };
    // Each row must give result 1, one completion carrying 1, and then one error. The libcurl
    // codes are 22 for an HTTP error status, 47 for too many redirects, 7 for a refused
    // connection, 23 for a write error and 1 for an unsupported protocol.
    for (const auto& row : rows) {
        Outcome outcome = fetch(row.url, row.folder);
        EXPECT_EQ(outcome.result, 1) << row.why;
        EXPECT_EQ(outcome.done, std::vector<int>{1}) << row.why;
        ASSERT_EQ(outcome.errors.size(), 1u) << row.why;
        EXPECT_EQ(outcome.errors[0].first, row.code) << row.why << ": " << outcome.errors[0].second;
        // An empty body is no error to libcurl, so the code is 0 although the download failed; the
        // text is what tells the reason.
        if (row.code == 0) {
            EXPECT_EQ(outcome.errors[0].second, "curl_easy_perform is ok,but open file failed");
        }
    }
    // Covers partial files too, since the folder must be entirely empty after seven failures.
    EXPECT_TRUE(std::filesystem::is_empty(m_out.path()));
}

TEST_F(DownloadTest, FollowsUpToTwentyRedirects)
{
    // Twenty is the last number allowed; 21 fails with code 47 in the table above.
    Outcome outcome = fetch(m_server.base() + "/redirect/20/im/pkg.zip", m_out.str());
    EXPECT_EQ(outcome.result, 0);
    // The file is named after the requested URL's last part.
    EXPECT_EQ(ReadFile(m_out.path() / "pkg.zip").size(), 200000u);
}

TEST_F(DownloadTest, StalledTransferTimesOut)
{
    // Replaces the 5000 ms of the constructor, so the stalled transfer ends after about 0.3 s.
    m_settings.totalTimeoutMs = 300;
    Outcome outcome = fetch(m_server.base() + "/slow", m_out.str());
    EXPECT_EQ(outcome.result, 1);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0].first, 28);  // operation timed out
    EXPECT_TRUE(std::filesystem::is_empty(m_out.path()));
}

TEST_F(DownloadTest, BodyLargerThanAllowedIsRefused)
{
    // The body has 200000 bytes against a limit of 1000. Not even the part below the limit may
    // stay in the folder.
    m_settings.maxBytes = 1000;
    Outcome outcome = fetch(m_server.base() + "/im/pkg.zip", m_out.str());
    EXPECT_EQ(outcome.result, 1);
    EXPECT_TRUE(std::filesystem::is_empty(m_out.path()));
}

TEST(DownloadTls, UntrustedCertificateIsRefused)
{
    // A self-signed certificate is not among the system's trusted ones, so
    // the package must not be fetched from that server.
    testsupport::TempDir dir;
    // str() ends in a slash, so file names are joined straight to it.
    std::string cert = dir.str() + "cert.pem", key = dir.str() + "key.pem";
    std::string command = "/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " +
                          key + " -out " + cert + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "openssl cannot make a test certificate";
    WriteFile(dir.path() / "served/im/pkg.zip", "bytes");
    testsupport::TestServer server((dir.path() / "served").string(), cert, key);
    DownloadSettings settings;
    // Only a hang reaches this bound: the refusal comes with the handshake,
    // which a loaded machine can take seconds to reach.
    settings.totalTimeoutMs =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(testsupport::kSafetyWait).count());
    PackageDownloader downloader("https://127.0.0.1:" + std::to_string(server.port()) + "/im/pkg.zip", dir.str(),
                                 settings);
    // Not a libcurl code, so an onError that is not called shows up in the comparison with 60.
    int code = -1;
    downloader.onError = [&](int c, const char*) { code = c; };
    EXPECT_EQ(downloader.Download(), 1);
    EXPECT_EQ(code, 60);  // peer certificate cannot be authenticated
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pkg.zip"));
}

// The local name is the last path part of the URL without its query. A URL that ends in a slash, a
// last part of ".." and a text without a slash give an empty name, which keeps ".." from naming
// the parent folder.
TEST(DownloadNames, LocalFileName)
{
    struct Row {
        const char* url;
        const char* local;
    } rows[] = {
        {"http://h:1/im/a/b.zip", "/d/b.zip"},
        {"http://h:1/im/b.zip?x=1", "/d/b.zip"},
        {"http://h:1/im/", ""},
        {"http://h:1/im/..", ""},
        {"nothing", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(PackageDownloader(row.url, "/d/").LocalFileName(), row.local) << row.url;
}

TEST_F(DownloadTest, TheLogNamesEveryOptionTheDownloadSet)
{
    testsupport::TempDir logDir;
    UpdateLog log;
    ASSERT_TRUE(log.Open(logDir.str()));
    PackageDownloader downloader(m_server.base() + "/im/pkg.zip", m_out.str(), m_settings, &log);
    ASSERT_EQ(downloader.Download(), 0);
    std::string text = ReadFile(logDir.path() / "update.log");
    // Each option's line carries a site number of its own.
    std::set<std::string> sites;
    for (const char* option : {"CURLOPT_URL", "CURLOPT_FOLLOWLOCATION", "CURLOPT_MAXREDIRS", "CURLOPT_WRITEFUNCTION",
                               "CURLOPT_WRITEDATA", "CURLOPT_NOPROGRESS", "CURLOPT_XFERINFOFUNCTION",
                               "CURLOPT_XFERINFODATA"}) {
        // The match begins at the bracket that closes the site number. For "[12] setopt ..." with
        // the opening bracket at 0, at is 3, and substr(1, 2) gives "12".
        const size_t at = text.find(std::string("] setopt ") + option + ". result = No error");
        ASSERT_NE(at, std::string::npos) << option << "\n" << text;
        const size_t open = text.rfind('[', at);
        ASSERT_NE(open, std::string::npos);
        sites.insert(text.substr(open + 1, at - open - 1));
    }
    // Eight options were looked up, so eight entries in the set mean that no two lines share a
    // number.
    EXPECT_EQ(sites.size(), 8u) << text;
}

TEST(UpdateLogFile, EveryRunStartsAFreshLog)
{
    testsupport::TempDir dir;
    WriteFile(dir.path() / "update.log", "old run\n");
    UpdateLog log;
    // Without an open log the line is lost; it is not kept back and written after Open.
    log.Write(1, "dropped while no log is open");
    ASSERT_TRUE(log.Open(dir.str()));
    log.Write(7, "hello %s", "world");
    // The log is still open here, so Write has to get its line into the file without waiting for
    // the log to close.
    std::string text = ReadFile(dir.path() / "update.log");
    EXPECT_EQ(text.find("old run"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    // The site number stands in brackets before the formatted text, and a space comes before the
    // line end.
    EXPECT_NE(text.find(" [7] hello world \n"), std::string::npos) << text;
}

TEST(UpdateLogFile, IsTheUsersOnly)
{
    testsupport::TempDir dir;
    // Under this mask a file created with the usual 0666 would end as 0644, so 0600 below shows
    // that the log asks for its own mode. The mask belongs to the whole process and is therefore
    // put back.
    mode_t oldMask = ::umask(022);
    UpdateLog log;
    ASSERT_TRUE(log.Open(dir.str()));
    log.Write(1, "line");
    ::umask(oldMask);
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(dir.path() / "update.log").permissions()), 0600u);
}

} // namespace
