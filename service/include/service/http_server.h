// The local HTTP server for browser login links: HTTP/1.0, one request per
// connection, loopback only. A login link becomes a type-4 packet on the
// command port; the two result pages beside the program are the only files
// it serves.
#pragma once

#include "platform/socket.h"
#include "utility/imset.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace ovikservice {

// What the server reads of a request: the request line's first two words,
// the Host header and the headers that name the page a request came from.
struct HttpRequest {
    std::string method;
    std::string path;
    std::string host;
    bool hasHost = false;
    bool duplicateHost = false;
    std::string origin, referer, fetchSite; // Origin, Referer, Sec-Fetch-Site
    bool hasOrigin = false, hasReferer = false, hasFetchSite = false;
    bool duplicateSource = false;            // one of those three twice
    // A head no browser sends: a zero byte in it, or a header line folded
    // onto the one before (starting with a blank). Answered 400.
    bool malformed = false;
};

// False when the request line has fewer than two words. Reads at most the
// given bytes; header lines after the request line are optional.
bool ParseHttpRequest(std::string_view request, HttpRequest& out);

// "localhost", an IPv4 address in 127.0.0.0/8 or "[::1]", with an optional
// port. Browsers always send Host, and a name that is not loopback means a
// page elsewhere reached us through its own DNS name.
bool IsLoopbackHost(std::string_view host);

bool IsLoginLink(std::string_view path);

// The host of an Origin or Referer value ("http[s]://host[:port]/..."), in
// small letters; empty when it names none (such as "null") or is not in the
// form a browser sends: another scheme, user information ("@"), a
// backslash, a blank, a control or non-ASCII byte.
std::string UrlHost(std::string_view url);
// Whether a login link may come from the page that sent it. Login links come
// from the organisation's pages: a request that names its page (Origin,
// Referer) must name the host of the configured server or of a link_servers
// entry. One that names none is taken when the browser says the user made
// it (Sec-Fetch-Site "none": typed, or opened from another program) or says
// nothing (older browsers, other programs); a request a page made while
// hiding which page (a referrer policy of none) is refused.
bool FromLinkServerSite(const HttpRequest& request, const CIMSet& settings);

// The longest path taken: the packet's text holds 511 bytes.
constexpr size_t kMaxRequestPath = 512;
// The most read of one request (its line and headers); a request whose
// headers do not end within it is answered 431 unread.
constexpr size_t kMaxRequestBytes = 8192;

// Thread-safe (each connection thread sends its own packet).
class CHttpResponse {
public:
    // Sends the path (without its first character) as a type-4 packet to the
    // command port; true when the packet was delivered.
    static bool SendInfoToService(std::string_view path, uint16_t commandPort);
};

// The accept thread and one thread per connection, at most kMaxConnections
// at once. When all are taken, the oldest connection still sending its
// request is closed for the new one. Start and Stop from one thread.
class CSimpleHttpServer {
public:
    // `pageFolder` ends with "/" and holds ovikimsuccess.html and ovikimfaild.html.
    CSimpleHttpServer(std::string pageFolder, uint16_t commandPort);
    ~CSimpleHttpServer();

    static constexpr int kMaxConnections = 32;

    // Listens on the port (0: a free one). False, told on standard error and
    // in the log, when the port cannot be opened.
    bool Start(uint16_t port);
    // The port listened on; 0 when none.
    uint16_t port() const { return m_port; }
    // Clears the run flag, closes the listener and waits for every thread.
    void Stop();

    // Parses and answers one request on `conn`; used by each connection
    // thread (and by tests).
    void HandleRequest(std::string_view request, int conn);

private:
    // One connection's place; `reading` until its request is in.
    struct Slot {
        int fd = -1;
        bool reading = true;
        bool evicted = false;
    };
    using SlotList = std::list<Slot>;

    void StartServer(platform::UniqueFd listener);
    void WorkThread(platform::UniqueFd conn, SlotList::iterator slot);
    void SendFile(const char* name, int conn);
    // Makes room for one more connection; false when every place is busy
    // answering. Under m_mutex.
    bool makeRoom();

    std::string m_pageFolder;
    uint16_t m_commandPort;
    std::atomic<bool> m_run{true};
    int m_wake[2] = {-1, -1};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    SlotList m_slots;   // in the order of their accept
    int m_live = 0;     // slots not evicted
    uint16_t m_port = 0;
};

} // namespace ovikservice
