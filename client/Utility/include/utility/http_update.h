// Plain HTTP in two places: CHttpSocket, the small blocking client the
// webmail sign-on posts its token request with, and CHttpUpDate, the update
// check that asks the IM server's web server for the update description and
// compares the offered versions with the running one. CUpdateCheck runs the
// check on a worker thread so that no window waits for the network.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

// One request on a blocking socket: Connect, Send, RecvResponse, Close.
// One thread at a time.
class CHttpSocket {
public:
    ~CHttpSocket() { Close(); }

    // 0 connected, -1 failure. The port is 80 except in tests.
    int Connect(const std::wstring& host, uint16_t port = 80);
    // `count`, or -1 when the connection failed.
    int Send(const char* bytes, int count);
    // The reply's bytes up to and including "</SessionId>"; empty when the
    // reply is not "HTTP/1.1 200", on a receive error, a time-out, or a
    // reply larger than any sign-on answer.
    std::vector<char> RecvResponse();
    // -1 when there is no socket.
    int Close();

    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

private:
    platform::UniqueFd m_socket;
    std::chrono::milliseconds m_timeout{30000};
};

// Readers of the update check's HTTP reply, as it arrives off the socket.
// True once `reply` holds a whole HTTP reply: the headers and, by
// Content-Length or chunked framing, the whole body. `body` then receives the
// body without chunk framing. A reply without either framing is complete
// only when the connection ends.
bool HttpReplyComplete(const std::string& reply, std::string& head, std::string& body);
// The status code of a reply (-1 when the status line is unusable).
int HttpStatusCode(const std::string& reply);
// The text CHttpUpDate::EvaluateReply judges, from the bytes received when
// the reply was complete or the server ended the connection: the headers, a
// blank line and the body without chunk framing, up to the first NUL byte.
std::string UpdateReplyText(const std::string& received);

// major.minor.third.fourth; texts without a dot read as 2.9.3.27.
struct UpdateVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t third = 0;
    int32_t fourth = 0;

    static UpdateVersion Parse(const std::wstring& text);
    auto operator<=>(const UpdateVersion&) const = default;
};

struct UpdateEntry {
    std::wstring version;
    std::wstring url;
    std::wstring description;
};

// One update check. One thread at a time; made for one check and dropped.
class CHttpUpDate {
public:
    enum Result { REQUEST_OK = 0, REQUEST_SERVER_FAILED = 1, REQUEST_REDIRECT = 2, REQUEST_FAILED = 3 };
    // More redirects than this in one request fail it.
    static constexpr int kMaxRedirects = 5;

    CHttpUpDate() = default;
    virtual ~CHttpUpDate() = default;

    // Host and web-server port from imset.ini (8000 when the port is empty);
    // the path starts at "/im/update.xml".
    void LoadServerAddress();
    // Blocking; 0 the description was read, 1 the server answered with an
    // error or without the client's element, 3 any other failure. Bounded by
    // the time-outs; stops reading as soon as the reply is complete.
    int Request();
    void SetCurrentVersion(const std::wstring& version) { m_currentVersion = version; }
    // 1 when an entry newer than the current version exists (it is then the
    // first entry), else 0. Drops the older entries it passes.
    int HasNewerVersion();

    const std::wstring& UpdateMode() const { return m_updateMode; }
    const std::vector<UpdateEntry>& Entries() const { return m_entries; }
    const std::wstring& Path() const { return m_path; }
    const std::wstring& Host() const { return m_host; }
    int Port() const { return m_port; }

    // Where to ask; LoadServerAddress sets these from imset.ini.
    void SetServer(const std::wstring& host, int port);
    // Per address for the connect; for the whole request, redirects included.
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);
    // Makes a running Request give up soon (from any thread).
    void Cancel() { m_cancelled = true; }

    // Evaluates one whole reply (headers and body): 0 read, 1 server-side
    // failure, 2 redirect (the path is then the new one), 3 other failure.
    int EvaluateReply(const std::string& reply);

private:
    bool readClientElement(const std::string& xml);
    int requestOnce(std::chrono::steady_clock::time_point deadline, std::string& reply);

    std::wstring m_currentVersion;
    std::wstring m_host;
    int m_port = 0;
    std::wstring m_path = L"/im/update.xml";
    std::wstring m_updateMode = L"yes";
    std::vector<UpdateEntry> m_entries;
    std::chrono::milliseconds m_connectTimeout{2000};
    std::chrono::milliseconds m_totalTimeout{30000};
    std::atomic<bool> m_cancelled{false};
};

// What an update check found.
struct UpdateCheckResult {
    int request = CHttpUpDate::REQUEST_FAILED; // CHttpUpDate::Request's result
    bool newer = false;                        // HasNewerVersion gave 1
    std::wstring mode;                         // the update mode ("yes", "force", "no", ...)
    std::vector<UpdateEntry> entries;          // the newer entry first when `newer`
};

// Runs one update check on its own thread. The callback runs on that worker
// thread: the caller posts the result to its window from there. Destroying
// the object cancels a check still running and waits for it; the callback is
// then not called; it must not destroy the object itself. Owned by one
// thread.
class CUpdateCheck {
public:
    using Done = std::function<void(const UpdateCheckResult&)>;

    ~CUpdateCheck();
    // False when a check is still running. The server address comes from
    // imset.ini unless `host` is given.
    bool Start(const std::wstring& currentVersion, Done done, const std::wstring& host = {}, int port = 0);
    // Waits for the running check, if any.
    void Wait();

private:
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::unique_ptr<CHttpUpDate> m_check; // the running check, for cancelling
    std::atomic<bool> m_cancelled{false};
};
