/*
 * Holds one mail's settings in an object and turns them into a single blocking libcurl transfer.
 * The setters only store values; Send checks addresses, content ids and files before it contacts
 * the server, then builds the envelope, the header lines and the MIME tree, runs the transfer and
 * sorts a failure into a category. Process-wide state shared by all objects counts the transfers
 * under way, so that an exit handler can ask them to abort and wait for them for a limited time.
 * libcurl's global setup and that handler's registration happen once, on the first Send that
 * passes its checks.
 */
#include "platform/mail.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>

namespace {

// Sends still under way when the process exits. The TLS library frees its
// state in an exit handler, and a send left running on a thread of its own
// (a mail client gives the window back without waiting for a slow server)
// would then read freed memory; so at exit every send is told to stop and is
// waited for, briefly.
struct RunningSends {
    std::mutex mutex;
    // Notified after every decrement of count; the exit handler waits on it.
    std::condition_variable ended;
    // Guarded by mutex.
    int count = 0;
    // Set once at exit and never cleared. It is atomic because the transfer callback reads it
    // without taking the mutex.
    std::atomic<bool> exiting{false};
};

// The object is never deleted: a send that outlasts the exit wait still locks this mutex and reads
// this flag, so destroying them at exit would pull them from under it.
RunningSends& runningSends()
{
    static RunningSends* sends = new RunningSends;   // used from exit handlers
    return *sends;
}

// Upper limit, so a stuck transfer cannot hold up the exit for ever. It has to stay well above the
// second or so that can pass before a quiet transfer asks abortWhenExiting.
constexpr auto kExitWait = std::chrono::seconds(5);

// Sets the flag before taking the mutex, while Send counts itself first and reads the flag
// afterwards. Whichever gets the mutex first, either this wait sees the send in count or the send
// sees the flag and gives up. With no send under way it returns at once.
void stopSendsAtExit()
{
    RunningSends& sends = runningSends();
    sends.exiting = true;
    std::unique_lock lock(sends.mutex);
    sends.ended.wait_for(lock, kExitWait, [&] { return sends.count == 0; });
}

// Counts one send from before its transfer handle exists until after it is gone.
class SendInProgress {
public:
    SendInProgress()
    {
        std::lock_guard lock(runningSends().mutex);
        ++runningSends().count;
    }
    ~SendInProgress()
    {
        RunningSends& sends = runningSends();
        std::lock_guard lock(sends.mutex);
        --sends.count;
        // Notifies with the mutex still held, so the waiting exit handler can go on only once this
        // destructor has released it.
        sends.ended.notify_all();
    }
    SendInProgress(const SendInProgress&) = delete;
    SendInProgress& operator=(const SendInProgress&) = delete;
};

// libcurl asks about once a second, and on every transfer of data.
int abortWhenExiting(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero result makes libcurl abort the transfer, so curl_easy_perform returns an error and
    // Send unwinds normally.
    return runningSends().exiting ? 1 : 0;
}

// Threads sending for the first time together wait here until the setup is complete. Exit handlers
// run in reverse order of registration, so the atexit call must stay after curl_global_init.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Registered after the TLS library's own exit handler, so it runs
        // before that handler frees what a running send still uses.
        std::atexit(stopSendsAtExit);
    });
}

// Header values never carry line breaks: a subject or name taken from the
// user could otherwise add headers of its own.
std::string oneLine(const std::string& text)
{
    // Each CR and each LF becomes one space, so "a\r\nb" turns into "a", two spaces and "b", and
    // the length stays the same.
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        out += (c == '\r' || c == '\n') ? ' ' : c;
    return out;
}

bool isAscii(const std::string& text)
{
    // The cast matters where char is signed: a UTF-8 byte above 0x7F would be negative there and
    // pass as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string base64(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, which would wrap round for inputs shorter
    // than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes are left over. The single byte "a" (0x61) gives v = 0x610000, whose top two
    // groups of six bits are 24 and 16, so the result is "YQ=="; two bytes give three letters and
    // one "=".
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= uint8_t(bytes[i + 1]) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// RFC 2047 encoded word for text outside ASCII; ASCII passes unchanged.
std::string encodeWord(const std::string& text)
{
    // Line breaks are replaced before the ASCII test because ASCII text is returned as it is, with
    // no encoding that would hide them.
    std::string line = oneLine(text);
    if (isAscii(line))
        return line;
    return "=?UTF-8?B?" + base64(line) + "?=";
}

// A display name and address as a header value.
std::string mailbox(const std::string& name, const std::string& address)
{
    // The address is inserted unchanged, so callers must have passed it through validAddress; Send
    // does this for the sender, the recipients and the copies before it builds headers.
    if (name.empty())
        return "<" + address + ">";
    std::string shown = oneLine(name);
    // An ASCII name becomes a quoted string, so commas or brackets in it cannot be read as address
    // syntax; a quote or backslash gets a backslash before it. The name A"B is written as "A\"B".
    // An encoded word must stay outside quotes, since mail readers do not decode it inside them.
    if (isAscii(shown)) {
        std::string quoted = "\"";
        for (char c : shown) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        return quoted + "\" <" + address + ">";
    }
    return encodeWord(shown) + " <" + address + ">";
}

// An address fit for the envelope and the headers: no spaces, angle
// brackets, separators or control characters. A bare local part ("user") is
// allowed: accounts of some organisations' mail servers have no domain.
bool validAddress(const std::string& address)
{
    if (address.empty() || address.size() > 254 || address.front() == '@' || address.back() == '@')
        return false;
    for (char c : address) {
        // Unsigned, so that bytes of UTF-8 text are not taken for control characters by the u <=
        // 0x20 test.
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == ',' || c == ';' || c == '"')
            return false;
    }
    return true;
}

// The names come from fixed tables, so the result is English in any locale. Time 0 gives "Thu, 01
// Jan 1970 00:00:00 +0000": tm_wday is 4, tm_mon counts from 0 and tm_year from 1900.
std::string rfc5322Date(std::time_t now)
{
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // gmtime_r fills the caller's struct, where gmtime would share one between sends running in
    // parallel.
    gmtime_r(&now, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Used for failure texts, which thus name a file without its directory: "/tmp/a.txt" gives
// "a.txt".
std::string baseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One deleter for the three kinds of libcurl object; the pointer's type selects the function that
// releases it.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

} // namespace

CPostrel::CPostrel() = default;

CPostrel::~CPostrel()
{
    // The password does not outlive the object in freed memory.
    std::fill(m_password.begin(), m_password.end(), '\0');
}

// Also resets the security type: with ssl false it becomes NO_SECURITY, so a USE_TLS chosen
// earlier is lost. Call SetSecurityType after this method.
void CPostrel::SetSMTPServer(const std::string& host, uint16_t port, bool ssl)
{
    m_host = host;
    m_port = port;
    m_security = ssl ? USE_SSL : NO_SECURITY;
}

void CPostrel::SetSecurityType(SMTP_SECURITY_TYPE type) { m_security = type; }
void CPostrel::SetLogin(const std::string& login) { m_login = login; }
void CPostrel::SetPassword(const std::string& password) { m_password = password; }
void CPostrel::SetSenderName(const std::string& name) { m_senderName = name; }
void CPostrel::SetSenderMail(const std::string& address) { m_senderMail = address; }
void CPostrel::SetSubject(const std::string& subject) { m_subject = subject; }

// Stored unchecked; Send refuses the whole mail if one address is bad. An address added twice is
// listed and sent to the server twice.
void CPostrel::AddRecipient(const std::string& address, const std::string& name)
{
    m_recipients.push_back({address, name});
}

void CPostrel::AddCopy(const std::string& address) { m_copies.push_back(address); }

void CPostrel::SetHtmlBody(const std::string& html)
{
    m_html = html;
    // A flag of its own, so that even an empty HTML text selects the HTML form. The lines from
    // AddMsgLine are then left out of the mail.
    m_hasHtml = true;
}

// The parts travel only in a mail with an HTML body, but Send checks their files and content ids
// either way.
void CPostrel::AddInlinePart(const std::string& path, const std::string& contentId)
{
    if (!path.empty())
        m_inline.push_back({path, contentId});
}

void CPostrel::SetXPriority(CSmptXPriority priority) { m_priority = priority; }
void CPostrel::SetXMailer(const std::string& mailer) { m_mailer = mailer; }
void CPostrel::AddMsgLine(const std::string& line) { m_lines.push_back(line); }

void CPostrel::AddAttachment(const std::string& path)
{
    if (!path.empty())
        m_attachments.push_back(path);
}

void CPostrel::SetCaFile(const std::string& path) { m_caFile = path; }

// Both values go to libcurl, where 0 has a special meaning: its own default limit for the connect,
// and no limit at all for the whole exchange.
void CPostrel::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total)
{
    m_connectTimeout = connect;
    m_totalTimeout = total;
}

void CPostrel::SetStatusCallback(StatusCallback callback) { m_statusCallback = std::move(callback); }

// The callback runs on the thread that called Send, which goes on only when it returns.
void CPostrel::status(const std::string& text)
{
    if (m_statusCallback)
        m_statusCallback(text);
}

bool CPostrel::fail(const std::string& text)
{
    m_lastError = text;
    // Keeps a category that Send has already set; failures found before the transfer have none yet
    // and become Other. The text is stored before the callback runs, so the callback can already
    // read LastError.
    if (m_failure == Failure::None)
        m_failure = Failure::Other;
    status("Send failed: " + text);
    return false;
}

std::vector<std::string> CPostrel::BuildHeaders() const
{
    std::vector<std::string> headers;
    headers.push_back("Date: " + rfc5322Date(std::time(nullptr)));
    headers.push_back("From: " + mailbox(m_senderName, m_senderMail));
    std::string to = "To: ";
    for (size_t i = 0; i < m_recipients.size(); ++i)
        to += (i ? ", " : "") + mailbox(m_recipients[i].name, m_recipients[i].address);
    headers.push_back(to);
    if (!m_copies.empty()) {
        std::string cc = "Cc: ";
        for (size_t i = 0; i < m_copies.size(); ++i)
            cc += (i ? ", " : "") + mailbox({}, m_copies[i]);
        headers.push_back(cc);
    }
    headers.push_back("Subject: " + encodeWord(m_subject));

    // Shared by all objects and atomic, since sends may run in parallel. It tells apart mails made
    // within the same second, and the random number does so across processes.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    char id[96];
    size_t at = m_senderMail.find('@');
    // The part after the first "@" of the sender, so "a@b" gives "b"; a sender without a domain
    // gives "localhost". Send has refused a sender that ends in "@", so the domain is not empty.
    std::string domain = at == std::string::npos ? "localhost" : m_senderMail.substr(at + 1);
    std::snprintf(id, sizeof id, "%lld.%u.%08x", static_cast<long long>(std::time(nullptr)), counter++,
                  static_cast<unsigned>(random()));
    headers.push_back("Message-ID: <" + std::string(id) + "@" + domain + ">");
    headers.push_back("X-Priority: " + std::to_string(static_cast<int>(m_priority)));
    if (!m_mailer.empty())
        headers.push_back("X-Mailer: " + oneLine(m_mailer));
    headers.push_back("MIME-Version: 1.0");
    return headers;
}

bool CPostrel::Send()
{
    m_lastError.clear();
    m_failure = Failure::None;
    if (m_host.empty() || m_port == 0)
        return fail("no mail server");
    if (!validAddress(m_senderMail))
        return fail("bad sender address");
    if (m_recipients.empty())
        return fail("no recipient");
    for (const auto& recipient : m_recipients)
        if (!validAddress(recipient.address))
            return fail("bad recipient address");
    for (const auto& copy : m_copies)
        if (!validAddress(copy))
            return fail("bad recipient address");
    // The content id is copied as it stands into a header line between angle brackets, so
    // characters that would end either are refused.
    for (const auto& part : m_inline)
        for (char c : part.contentId)
            if (static_cast<unsigned char>(c) <= 0x20 || c == '<' || c == '>' || c == 0x7F)
                return fail("bad content id");
    std::vector<std::string> files = m_attachments;
    for (const auto& part : m_inline)
        files.push_back(part.path);
    for (const auto& path : files) {
        // stat follows symbolic links, so a link to a regular file passes, while a directory, a
        // device or a missing file is refused before any connection is made.
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), R_OK) != 0)
            return fail("cannot read attachment " + baseName(path));
    }

    initCurlOnce();
    // Declared before the curl handle, so it is destroyed after it and the count drops only when
    // the handle is gone. It must also come before the check of exiting; see stopSendsAtExit.
    const SendInProgress counted;
    if (runningSends().exiting)
        return fail("the program is ending");
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return fail("out of memory");
    CURL* c = curl.get();

    std::string url = (m_security == USE_SSL ? "smtps://" : "smtp://") + m_host + ":" + std::to_string(m_port);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which is needed because sends may run on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abortWhenExiting);
    // Progress reports are off by default; without this line abortWhenExiting would not be called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(m_totalTimeout.count()));
    // The certificate is always checked; STARTTLS, when asked for, is required.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to carry the name of the host connected to, not merely
    // to be validly signed.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, m_caFile.c_str());
    // curl_easy_setopt takes variable arguments and reads a long here, so the enum value must be
    // cast.
    if (m_security == USE_TLS)
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!m_login.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, m_login.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, m_password.c_str());
    }
    // Starts empty, so a failure for which libcurl writes no detail can be recognised below.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

    std::string from = "<" + m_senderMail + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    std::unique_ptr<curl_slist, CurlDeleter> recipients;
    std::vector<std::string> envelope;
    for (const auto& recipient : m_recipients)
        envelope.push_back(recipient.address);
    // The server delivers by the envelope, not by the headers, so copies must be added here as
    // well as to the "Cc" line.
    envelope.insert(envelope.end(), m_copies.begin(), m_copies.end());
    for (const auto& address : envelope) {
        curl_slist* next = curl_slist_append(recipients.get(), ("<" + address + ">").c_str());
        if (!next)
            return fail("out of memory");
        // From the second call on, append returns the same head pointer. Calling reset alone would
        // then free the list it is meant to keep, so ownership is released first. When append
        // fails, the old list is untouched and still freed by its owner.
        recipients.release();
        recipients.reset(next);
    }
    // libcurl keeps the pointer and does not copy the list, so it must live until the transfer has
    // ended. One refused recipient fails the whole transfer.
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());

    std::unique_ptr<curl_slist, CurlDeleter> headers;
    for (const auto& header : BuildHeaders()) {
        curl_slist* next = curl_slist_append(headers.get(), header.c_str());
        if (!next)
            return fail("out of memory");
        headers.release();
        headers.reset(next);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    std::unique_ptr<curl_mime, CurlDeleter> mime(curl_mime_init(c));
    // Lines are joined with CRLF and none follows the last: "a" and "b" give "a\r\nb".
    std::string body;
    for (size_t i = 0; i < m_lines.size(); ++i)
        body += (i ? "\r\n" : "") + m_lines[i];
    // Header lists of the inline parts; curl keeps pointers to them until
    // the transfer ends.
    std::vector<std::unique_ptr<curl_slist, CurlDeleter>> partHeaders;
    if (!m_hasHtml) {
        curl_mimepart* text = curl_mime_addpart(mime.get());
        curl_mime_data(text, body.data(), body.size());
        curl_mime_type(text, "text/plain; charset=UTF-8");
        // Base64 keeps UTF-8 bytes and overlong lines out of the transmitted text.
        curl_mime_encoder(text, "base64");
    } else {
        // multipart/related: the HTML first, then the pictures it shows.
        curl_mime* related = curl_mime_init(c);
        curl_mimepart* html = curl_mime_addpart(related);
        curl_mime_data(html, m_html.data(), m_html.size());
        curl_mime_type(html, "text/html; charset=UTF-8");
        curl_mime_encoder(html, "base64");
        for (const auto& picture : m_inline) {
            curl_mimepart* part = curl_mime_addpart(related);
            if (curl_mime_filedata(part, picture.path.c_str()) != CURLE_OK) {
                // Until curl_mime_subparts hands it over, nothing owns related, so each early
                // return in this loop has to free it.
                curl_mime_free(related);
                return fail("cannot read attachment " + baseName(picture.path));
            }
            curl_mime_encoder(part, "base64");
            curl_slist* list = curl_slist_append(nullptr, ("Content-ID: <" + picture.contentId + ">").c_str());
            curl_slist* more = list ? curl_slist_append(list, "Content-Disposition: inline") : nullptr;
            // When the second append fails, list still holds the first entry and is freed here; on
            // success more is the same list, now with both entries.
            if (!more) {
                curl_slist_free_all(list);
                curl_mime_free(related);
                return fail("out of memory");
            }
            partHeaders.emplace_back(more);
            // The 0 leaves ownership of the list with partHeaders; passing 1 would have it freed
            // twice.
            curl_mime_headers(part, more, 0);
        }
        curl_mimepart* holder = curl_mime_addpart(mime.get());
        curl_mime_subparts(holder, related);   // the holder owns it now
        curl_mime_type(holder, "multipart/related");
    }
    // Attachments go into the outer part, beside the text or the multipart/related holder.
    // curl_mime_filedata also sets the file name shown to the recipient, without its directory.
    for (const auto& path : m_attachments) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (curl_mime_filedata(part, path.c_str()) != CURLE_OK)
            return fail("cannot read attachment " + baseName(path));
        curl_mime_type(part, "application/octet-stream");
        curl_mime_encoder(part, "base64");
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

    status("Connecting to " + m_host + ":" + std::to_string(m_port));
    // Blocks until the server has answered, a time limit has passed or the process is exiting.
    CURLcode result = curl_easy_perform(c);
    if (result != CURLE_OK) {
        std::string reason = curl_easy_strerror(result);
        // Adds libcurl's detail in brackets unless it is empty or merely repeats the general text.
        if (errorText[0] && reason != errorText)
            reason += std::string(" (") + errorText + ")";
        // The recipient cases are told apart by the start of libcurl's message, so they depend on
        // its wording. The 452 test must come first because the general prefix matches it too:
        // "RCPT failed: 452" gives TooManyRecipients, "RCPT failed: 550" gives RecipientRefused.
        // Whatever matches no case is set to Other by fail.
        const std::string detail = errorText;
        if (result == CURLE_LOGIN_DENIED)
            m_failure = Failure::Login;
        else if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST)
            m_failure = Failure::Connect;
        else if (detail.rfind("RCPT failed: 452", 0) == 0)
            m_failure = Failure::TooManyRecipients;
        else if (detail.rfind("RCPT failed", 0) == 0)
            m_failure = Failure::RecipientRefused;
        return fail(reason);
    }
    status("Mail sent");
    return true;
}
