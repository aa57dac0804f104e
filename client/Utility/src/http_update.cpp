/*
 * Talks HTTP over plain sockets for two uses: a sign-on exchange that collects raw reply bytes,
 * and an update check that reads a version list from XML. The update check sends a GET, reads
 * until the reply is complete, normalises it to head and body, then judges the status, follows
 * local redirects and parses the entries. A background wrapper runs this on one thread at a time
 * and passes the result to a callback. A shared deadline and a cancel flag bound the waiting for
 * replies.
 */
#include "utility/http_update.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include <pugixml.hpp>

#include "common/codec.h"
#include "platform/log.h"
#include "platform/text.h"
#include "utility/imset.h"
#include "utility/text_convert.h"

namespace {

using Clock = std::chrono::steady_clock;

// No sign-on answer or update description comes near this; a larger reply
// is refused rather than held in memory.
constexpr size_t kMaxReply = 1024 * 1024;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Waits for the socket to be readable, in short slices so that a cancel is
// seen soon. 1 readable, 0 deadline passed or cancelled, -1 error.
int waitReadable(int fd, Clock::time_point deadline, const std::atomic<bool>* cancelled)
{
    for (;;) {
        if (cancelled && *cancelled)
            return 0;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast cuts fractions, so less than a millisecond left already counts as passed.
        if (left.count() <= 0)
            return 0;
        // With 250 ms left the waits are at most 100, 100 and 50 ms, with the cancel flag looked
        // at before each.
        int events = platform::PollFd(fd, POLLIN, std::min(left, std::chrono::milliseconds(100)));
        if (events < 0)
            return -1;
        if (events)
            return 1;
    }
}

} // namespace

// ---- Reply readers -----------------------------------------------------------

bool HttpReplyComplete(const std::string& reply, std::string& head, std::string& body)
{
    // False means incomplete or refused, and requestOnce reads on in both cases until its own
    // limits stop it.
    size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    // The head keeps the line end of its last header, so each header can be found by the line
    // break before it and ends with one.
    head = reply.substr(0, end + 2);
    const std::string headers = lower(head);
    const std::string rest = reply.substr(end + 4);
    size_t at = headers.find("\r\ncontent-length:");
    if (at != std::string::npos) {
        // 17 is the length of the searched text, its leading line break included. A value without
        // digits reads as 0 and makes the body empty.
        long long length = std::strtoll(headers.c_str() + at + 17, nullptr, 10);
        if (length < 0 || static_cast<unsigned long long>(length) > kMaxReply)
            return false;
        if (rest.size() < static_cast<size_t>(length))
            return false;
        body = rest.substr(0, static_cast<size_t>(length));
        return true;
    }
    at = headers.find("\r\ntransfer-encoding:");
    // The word must stand on this header's own line; at + 2 skips the line break that starts the
    // match.
    if (at != std::string::npos && headers.find("chunked", at) < headers.find("\r\n", at + 2)) {
        std::string decoded;
        size_t pos = 0;
        // For "4\r\nabcd\r\n0\r\n\r\n" the first size is 4 and the data starts at 3; pos then
        // moves to 3 + 4 + 2 = 9, where size 0 ends the body. Anything after that size line is
        // ignored.
        for (;;) {
            size_t line = rest.find("\r\n", pos);
            if (line == std::string::npos)
                return false;
            char* stop = nullptr;
            unsigned long long size = std::strtoull(rest.c_str() + pos, &stop, 16);
            // No hex digit at pos means broken framing. The size limit also keeps the sum below
            // from overflowing.
            if (stop == rest.c_str() + pos || size > kMaxReply)
                return false;
            pos = line + 2;
            if (size == 0) {
                body = decoded;
                return true;
            }
            if (rest.size() < pos + size + 2)
                return false;
            decoded.append(rest, pos, size);
            pos += size + 2;
        }
    }
    // With neither header the length is unknown, and only the server closing the connection ends
    // the reply.
    return false;
}

int HttpStatusCode(const std::string& reply)
{
    size_t end = reply.find("\r\n");
    if (end == std::string::npos)
        return -1;
    std::string line = trim(reply.substr(0, end));
    size_t first = line.find(' ');
    if (first == std::string::npos)
        return -1;
    // A second blank is required: "HTTP/1.1 200 OK" has blanks at 8 and 12 and yields "200", while
    // "HTTP/1.1 200" gives -1.
    size_t second = line.find(' ', first + 1);
    if (second == std::string::npos)
        return -1;
    // The code is read as a decimal value: a sign and the digits up to the
    // first other character; text without digits reads as 0, which no
    // status range takes.
    const std::string code = line.substr(first + 1, second - first - 1);
    const long long value = std::strtoll(code.c_str(), nullptr, 10);
    // Clamping before the cast keeps a huge number from wrapping round into a valid status.
    return static_cast<int>(std::clamp<long long>(value, -1, 1000));
}

// Rebuilds the reply with exactly one blank line between head and body and without chunk framing,
// so EvaluateReply can search it as plain text.
std::string UpdateReplyText(const std::string& received)
{
    std::string head, body;
    if (!HttpReplyComplete(received, head, body)) {
        // Ended by the server: what came is the reply.
        size_t end = received.find("\r\n\r\n");
        // Without a blank line everything received counts as head.
        head = end == std::string::npos ? received : received.substr(0, end + 2);
        body = end == std::string::npos ? std::string() : received.substr(end + 4);
    }
    // The reply was read as text up to its first NUL byte.
    std::string whole = head + "\r\n" + body;
    whole.erase(std::find(whole.begin(), whole.end(), '\0'), whole.end());
    return whole;
}

// ---- CHttpSocket -----------------------------------------------------------

int CHttpSocket::Connect(const std::wstring& host, uint16_t port)
{
    Close();
    m_socket = platform::ConnectTcp(platform::W2UTF8(host), port, m_timeout);
    return m_socket ? 0 : -1;
}

int CHttpSocket::Send(const char* bytes, int count)
{
    if (!m_socket || count < 0)
        return -1;
    return platform::SendAll(m_socket.get(), bytes, static_cast<size_t>(count)) ? count : -1;
}

// Collects a reply until the closing session tag arrives or the server ends the connection. An
// empty result stands for a time-out, an error or a status other than 200.
std::vector<char> CHttpSocket::RecvResponse()
{
    std::vector<char> reply;
    if (!m_socket)
        return reply;
    const auto deadline = Clock::now() + m_timeout;
    char chunk[1024];
    for (;;) {
        int ready = waitReadable(m_socket.get(), deadline, nullptr);
        // A time-out becomes -1 without calling recv, so it shares the error path; errno is
        // consulted only after a real recv.
        ssize_t n = ready > 0 ? ::recv(m_socket.get(), chunk, sizeof chunk, 0) : -1;
        if (n < 0 && ready > 0 && errno == EINTR)
            continue;
        if (n < 0) {
            platform::Write_LogA(0, 1, 1, __FILE__, __LINE__, "recv error");
            reply.clear();
            return reply;
        }
        if (n == 0) {
            platform::Write_LogA(0, 2, 0, __FILE__, __LINE__, "recv end");
            // A reply that ended before its status line could be checked is
            // no 200 reply.
            if (reply.size() < 12)
                reply.clear();
            return reply;
        }
        reply.insert(reply.end(), chunk, chunk + n);
        // A first chunk shorter than the status prefix is judged once more
        // has arrived.
        static const char prefix[] = "http/1.1 200";
        // Leaving out the terminating NUL makes the prefix 12 bytes; after 5 received bytes only
        // "http/" is compared.
        size_t compare = std::min(reply.size(), sizeof prefix - 1);
        bool matches = true;
        for (size_t i = 0; i < compare && matches; ++i)
            matches = std::tolower(static_cast<unsigned char>(reply[i])) == prefix[i];
        if (!matches) {
            std::string status(reply.begin(), std::find(reply.begin(), reply.end(), '\r'));
            platform::Write_LogA(0, 1, 1, __FILE__, __LINE__, "recv error [%.*s]", 64, status.c_str());
            reply.clear();
            return reply;
        }
        if (reply.size() > kMaxReply) {
            platform::Write_LogA(0, 1, 1, __FILE__, __LINE__, "recv error [reply too large]");
            reply.clear();
            return reply;
        }
        static const std::string_view end = "</SessionId>";
        // The whole reply is searched each time, because the tag may be split across two reads.
        if (std::search(reply.begin(), reply.end(), end.begin(), end.end()) != reply.end())
            return reply;
    }
}

int CHttpSocket::Close()
{
    if (!m_socket)
        return -1;
    ::shutdown(m_socket.get(), SHUT_RDWR);
    // The descriptor is released from its owner first, so that it is not closed twice.
    int result = ::close(m_socket.release());
    return result;
}

// ---- UpdateVersion ----------------------------------------------------------

UpdateVersion UpdateVersion::Parse(const std::wstring& text)
{
    // Text without a dot counts as version 2.9.3.27.
    if (text.empty() || text.find(L'.') == std::wstring::npos)
        return {2, 9, 3, 27};
    UpdateVersion version;
    int32_t* fields[] = {&version.major, &version.minor, &version.third, &version.fourth};
    size_t start = 0;
    for (int32_t* field : fields) {
        // After a trailing dot start equals the text size, which substr accepts; that empty part
        // reads as 0. Parts beyond the fourth are ignored, and missing ones keep their initial
        // value.
        if (start > text.size())
            break;
        size_t dot = text.find(L'.', start);
        std::wstring part = text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
        long long value = std::wcstoll(part.c_str(), nullptr, 10);
        *field = static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
        if (dot == std::wstring::npos)
            break;
        start = dot + 1;
    }
    return version;
}

// ---- CHttpUpDate --------------------------------------------------------------

void CHttpUpDate::LoadServerAddress()
{
    CIMSet settings;
    settings.Load();
    m_host = settings.imserver;
    // A port setting without digits reads as 0, which Request refuses.
    m_port = settings.httpd_port.empty() ? 8000 : static_cast<int>(std::wcstol(settings.httpd_port.c_str(), nullptr, 10));
    m_path = L"/im/update.xml";
}

void CHttpUpDate::SetServer(const std::wstring& host, int port)
{
    m_host = host;
    m_port = port;
}

void CHttpUpDate::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total)
{
    m_connectTimeout = connect;
    m_totalTimeout = total;
}

// Makes one GET on a connection of its own, which closes on return. On success reply holds the
// normalised text, not the raw bytes.
int CHttpUpDate::requestOnce(Clock::time_point deadline, std::string& reply)
{
    reply.clear();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || m_cancelled)
        return REQUEST_FAILED;
    // Connecting may take no longer than its own limit or what is left of the whole deadline,
    // whichever is shorter.
    platform::UniqueFd socket = platform::ConnectTcp(platform::W2UTF8(m_host), static_cast<uint16_t>(m_port),
                                                 std::min(left, m_connectTimeout));
    if (!socket)
        return REQUEST_FAILED;
    std::string request = "GET " + platform::W2UTF8(m_path) + " HTTP/1.1\r\n" + "Host: " + platform::W2UTF8(m_host) +
                          "\r\n" + "Accept: */*\r\n" + "Accept-Charset:UTF-8\r\n" + "Connection: Keep-Alive\r\n" + "\r\n";
    // The request goes out in UTF-8 without a trailing NUL: a keep-alive
    // server would read the NUL as the start of a broken next request. No
    // pause follows it; the reply is read as it comes and judged once whole
    // (by its length or chunks), not when the server closes the connection.
    if (!platform::SendAll(socket.get(), request))
        return REQUEST_FAILED;

    std::string head, body;
    char chunk[2050];
    for (;;) {
        // Checking before each wait ends the loop at once for a whole reply, although a keep-alive
        // server leaves the connection open.
        if (HttpReplyComplete(reply, head, body))
            break;
        int ready = waitReadable(socket.get(), deadline, &m_cancelled);
        if (ready <= 0)
            return REQUEST_FAILED; // time-out, cancel or error: no half reply is judged
        ssize_t n = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return REQUEST_FAILED;
        if (n == 0)
            break; // ended by the server: what came is the reply
        reply.append(chunk, static_cast<size_t>(n));
        // The limit counts raw bytes, headers and chunk framing included.
        if (reply.size() > kMaxReply)
            return REQUEST_FAILED;
    }
    reply = UpdateReplyText(reply);
    return REQUEST_OK;
}

int CHttpUpDate::Request()
{
    if (m_host.empty() || m_port <= 0 || m_port > 65535)
        return REQUEST_FAILED;
    // One deadline covers all redirects, so a chain of them cannot stretch the total time.
    const auto deadline = Clock::now() + m_totalTimeout;
    for (int redirects = 0;; ++redirects) {
        std::string reply;
        if (requestOnce(deadline, reply) != REQUEST_OK)
            return REQUEST_FAILED;
        int result = EvaluateReply(reply);
        if (result != REQUEST_REDIRECT)
            return result;
        // The counter holds the redirects already followed, so at most kMaxRedirects + 1 requests
        // go out.
        if (redirects >= kMaxRedirects) {
            platform::Write_LogA(0, 1, 1, __FILE__, __LINE__, "update check: too many redirects");
            return REQUEST_FAILED;
        }
    }
}

// Turns a normalised reply into a result code. A redirect changes m_path, which the next pass of
// Request then asks for.
int CHttpUpDate::EvaluateReply(const std::string& reply)
{
    int code = HttpStatusCode(reply);
    if (code < 0)
        return REQUEST_FAILED;
    if (code >= 300 && code <= 399) {
        // Header names are matched without regard to case, within the headers.
        size_t headEnd = reply.find("\r\n\r\n");
        std::string headers = lower(reply.substr(0, headEnd == std::string::npos ? reply.size() : headEnd + 2));
        // Lowering works byte for byte, so an offset found in the copy also fits the reply, from
        // which the path is taken with its case intact.
        size_t at = headers.find("\r\nlocation:");
        if (at == std::string::npos)
            return REQUEST_FAILED;
        // 11 is the length of the searched text with its line break.
        at += 11;
        size_t end = reply.find("\r\n", at);
        if (end == std::string::npos)
            return REQUEST_FAILED;
        std::string location = trim(reply.substr(at, end - at));
        // Only a path on this server is followed, judged in the form it is
        // sent in: backslashes count as slashes and the text is decoded
        // first, so that nothing turns into "://" or "//host" after the check.
        std::replace(location.begin(), location.end(), '\\', '/');
        std::wstring path = platform::UTF82W(location);
        const std::string sent = platform::W2UTF8(path);
        // "/im/new.xml" passes, while "\\\\host/x" has become "//host/x" by now and is refused.
        if (sent.empty() || sent[0] != '/' || sent.rfind("//", 0) == 0 || sent.find("://") != std::string::npos)
            return REQUEST_FAILED;
        // A blank or control character would break up the request line that the path is put into.
        if (std::any_of(sent.begin(), sent.end(), [](unsigned char c) { return c < 0x21 || c == 0x7F; }))
            return REQUEST_FAILED;
        m_path = std::move(path);
        return REQUEST_REDIRECT;
    }
    if (code >= 500)
        return REQUEST_SERVER_FAILED;
    if (code >= 200 && code <= 299) {
        static const std::string open = "<OvikIM-Client>";
        static const std::string close = "</OvikIM-Client>";
        size_t start = reply.find(open);
        // A good status without the element counts as a server failure, but an element that starts
        // and never closes counts as a failed request.
        if (start == std::string::npos)
            return REQUEST_SERVER_FAILED;
        size_t end = reply.find(close, start);
        if (end == std::string::npos)
            return REQUEST_FAILED;
        return readClientElement(reply.substr(start, end + close.size() - start)) ? REQUEST_OK : REQUEST_FAILED;
    }
    return REQUEST_FAILED;
}

// Expects the root's first child to be the list, with one child per entry. The list's first
// attribute is taken as the mode whatever its name.
bool CHttpUpDate::readClientElement(const std::string& xml)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
        return false;
    pugi::xml_node root = doc.document_element();
    if (!root)
        return false;
    pugi::xml_node list = root.first_child();
    if (!list || list.type() != pugi::node_element)
        return false;
    // The mode is stored even if an entry below is refused, whereas m_entries is replaced only
    // after all entries were read.
    if (pugi::xml_attribute mode = list.first_attribute())
        m_updateMode = platform::UTF82W(mode.value());
    pugi::xml_node entry = list.first_child();
    if (!entry)
        return false;
    std::vector<UpdateEntry> entries;
    for (; entry; entry = entry.next_sibling()) {
        UpdateEntry record;
        for (pugi::xml_node field : entry.children()) {
            // Loose text between the fields gets an empty name and so fails the whole list, as an
            // unknown element does.
            std::string_view name = field.type() == pugi::node_element ? field.name() : "";
            std::wstring text = platform::UTF82W(field.text().get());
            if (name == "version") {
                record.version = text;
            } else if (name == "url") {
                record.url = text;
            } else if (name == "description") {
                // Descriptions arrive as Base64 of ANSI text, unlike the other fields.
                record.description = AnsiToWString(Base64DecodeString(text));
            } else if (name != "restart-os") {
                return false;
            }
        }
        entries.push_back(std::move(record));
    }
    m_entries = std::move(entries);
    return true;
}

int CHttpUpDate::HasNewerVersion()
{
    if (m_currentVersion.empty())
        return 0;
    const UpdateVersion current = UpdateVersion::Parse(m_currentVersion);
    while (!m_entries.empty()) {
        if (UpdateVersion::Parse(m_entries.front().version) > current)
            return 1;
        m_entries.erase(m_entries.begin());
    }
    return 0;
}

// ---- CUpdateCheck --------------------------------------------------------------

CUpdateCheck::~CUpdateCheck()
{
    // The flag is set first to hold back a callback not yet begun; cancelling then cuts the wait
    // for a reply short, and the join comes last because the thread uses this object.
    m_cancelled = true;
    if (m_check)
        m_check->Cancel();
    Wait();
}

void CUpdateCheck::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool CUpdateCheck::Start(const std::wstring& currentVersion, Done done, const std::wstring& host, int port)
{
    if (m_running)
        return false;
    // The previous thread must be joined before m_check is replaced, since it works on that object
    // through a plain pointer.
    Wait();
    m_check = std::make_unique<CHttpUpDate>();
    m_check->LoadServerAddress();
    // Without a host the port argument is ignored and the configured server is used.
    if (!host.empty())
        m_check->SetServer(host, port);
    m_check->SetCurrentVersion(currentVersion);
    // Set before the thread starts, so that a quick worker's false is not overwritten.
    m_running = true;
    m_thread = std::thread([this, check = m_check.get(), done = std::move(done)] {
        UpdateCheckResult result;
        result.request = check->Request();
        if (result.request == CHttpUpDate::REQUEST_OK)
            result.newer = check->HasNewerVersion() == 1;
        result.mode = check->UpdateMode();
        result.entries = check->Entries();
        // The callback runs on the worker thread, for failed requests too. m_running is still true
        // then, so a Start from inside it returns false.
        if (!m_cancelled && done)
            done(result);
        m_running = false;
    });
    return true;
}
