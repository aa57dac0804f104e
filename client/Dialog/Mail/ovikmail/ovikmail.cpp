// The mail library: handles of pending mails, each sent on a thread of its
// own through the SMTP sender (every send ends within its time limits).
#include "mail/ovikmail.h"

#include "platform/mail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <system_error>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The lock of every handle's fields.
std::mutex& mailMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct Mail {
    std::string host;
    int port = 0;
    void* owner = nullptr;
    std::string user;
    std::string password;
    std::string sender;
    std::string to;
    std::string cc;
    std::vector<std::string> attachments;
    bool sending = false;

    ~Mail() { std::fill(password.begin(), password.end(), '\0'); }
};

// The handles of the mails not yet given back. Sends run on detached
// threads that hold what they need themselves, so giving a handle back or
// unloading never waits for a server; the library stays mapped while the
// process runs (the composer loads it with RTLD_NODELETE) and the registry
// is never destroyed, so a send still running at exit touches nothing freed.
class Registry {
public:
    int Add(std::shared_ptr<Mail> mail)
    {
        std::lock_guard lock(m_mutex);
        if (m_next == 0x7FFFFFFF)
            return -1;
        int handle = ++m_next;
        m_mails[handle] = std::move(mail);
        return handle;
    }
    std::shared_ptr<Mail> Find(int handle)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_mails.find(handle);
        return it == m_mails.end() ? nullptr : it->second;
    }
    bool Remove(int handle)
    {
        std::lock_guard lock(m_mutex);
        return m_mails.erase(handle) > 0;
    }

private:
    std::mutex m_mutex;
    int m_next = 0;
    std::map<int, std::shared_ptr<Mail>> m_mails;
};

Registry& registry()
{
    static Registry* instance = new Registry();
    return *instance;
}

std::string trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// "a@x.org; Name <b@y.org>,c@z.org" -> the bare addresses.
std::vector<std::string> splitAddresses(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of(",;", start);
        if (end == std::string::npos)
            end = list.size();
        std::string item = trim(list.substr(start, end - start));
        size_t open = item.find('<');
        size_t close = item.find('>', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && close != std::string::npos)
            item = trim(item.substr(open + 1, close - open - 1));
        if (!item.empty())
            out.push_back(item);
        start = end + 1;
    }
    return out;
}

bool readableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The local file a picture source names, or empty.
std::string localPath(const std::string& source)
{
    std::string path = source;
    if (path.rfind("file://", 0) == 0) {
        path = path.substr(7);
        std::string decoded;
        for (size_t i = 0; i < path.size(); ++i) {
            if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 && hexValue(path[i + 2]) >= 0) {
                decoded += static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
                i += 2;
            } else {
                decoded += path[i];
            }
        }
        path = decoded;
    }
    if (path.empty() || path[0] != '/' || !readableFile(path))
        return {};
    return path;
}

struct Picture {
    std::string path;
    std::string contentId;
};

// Rewrites the sources of local pictures to "cid:" references and lists
// the files. Sources that are not local files stay as they are.
std::string embedPictures(const std::string& html, std::vector<Picture>& pictures)
{
    static std::atomic<unsigned> serial{0};
    std::random_device random;
    const unsigned stamp = random();
    std::string out;
    size_t at = 0;
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const std::string low = lower(html);
    while (true) {
        size_t tag = low.find("<img", at);
        if (tag == std::string::npos)
            break;
        size_t tagEnd = low.find('>', tag);
        if (tagEnd == std::string::npos)
            break;
        size_t src = low.find("src=", tag);
        if (src == std::string::npos || src > tagEnd) {
            out += html.substr(at, tagEnd + 1 - at);
            at = tagEnd + 1;
            continue;
        }
        size_t valueStart = src + 4;
        char quote = html[valueStart];
        size_t valueEnd;
        if (quote == '"' || quote == '\'') {
            ++valueStart;
            valueEnd = html.find(quote, valueStart);
        } else {
            valueEnd = html.find_first_of(" \t\r\n>", valueStart);
        }
        if (valueEnd == std::string::npos || valueEnd > tagEnd) {
            out += html.substr(at, tagEnd + 1 - at);
            at = tagEnd + 1;
            continue;
        }
        std::string source = html.substr(valueStart, valueEnd - valueStart);
        std::string path = localPath(source);
        out += html.substr(at, valueStart - at);
        if (path.empty()) {
            out += source;
        } else {
            auto known = std::find_if(pictures.begin(), pictures.end(), [&](const Picture& p) { return p.path == path; });
            if (known == pictures.end()) {
                char id[64];
                std::snprintf(id, sizeof id, "part%u.%08x@ovikim", serial++, stamp);
                pictures.push_back({path, id});
                known = pictures.end() - 1;
            }
            out += "cid:" + known->contentId;
        }
        at = valueEnd;
    }
    out += html.substr(at);
    return out;
}

int statusOf(CPostrel::Failure failure)
{
    switch (failure) {
    case CPostrel::Failure::None: return MAIL_STATUS_SENT;
    case CPostrel::Failure::Connect: return MAIL_STATUS_CONNECT;
    case CPostrel::Failure::Login: return MAIL_STATUS_LOGIN;
    case CPostrel::Failure::TooManyRecipients: return MAIL_STATUS_TOO_MANY;
    case CPostrel::Failure::RecipientRefused: return MAIL_STATUS_RECIPIENT;
    case CPostrel::Failure::Other: break;
    }
    return MAIL_STATUS_FAILED;
}

void send(std::shared_ptr<Mail> mail, std::string subject, std::string body, MailStatusCallback callback)
{
    callback(MAIL_STATUS_BEGIN, mail->owner);
    CPostrel post;
    post.SetSMTPServer(mail->host, static_cast<uint16_t>(mail->port), false);
    post.SetSecurityType(NO_SECURITY);
    post.SetLogin(mail->user);
    post.SetPassword(mail->password);
    post.SetSenderMail(trim(mail->sender));
    post.SetSubject(subject);
    post.SetXMailer("OvikIM");
    for (const auto& address : splitAddresses(mail->to))
        post.AddRecipient(address);
    for (const auto& address : splitAddresses(mail->cc))
        post.AddCopy(address);
    std::vector<Picture> pictures;
    post.SetHtmlBody(embedPictures(body, pictures));
    for (const auto& picture : pictures)
        post.AddInlinePart(picture.path, picture.contentId);
    for (const auto& path : mail->attachments)
        post.AddAttachment(path);
    post.SetTimeouts(std::chrono::seconds(15), std::chrono::seconds(300));
    int status = post.Send() ? MAIL_STATUS_SENT : statusOf(post.LastFailure());
    {
        // The handle may be sent again (a retry after a failure).
        std::lock_guard lock(mailMutex());
        mail->sending = false;
    }
    callback(status, mail->owner);
}

} // namespace

extern "C" {

OVIKMAIL_API int InitSmtp(const char* host, int port, void* owner)
{
    if (!host || !*host || port <= 0 || port > 65535)
        return -1;
    auto mail = std::make_shared<Mail>();
    mail->host = host;
    mail->port = port;
    mail->owner = owner;
    return registry().Add(std::move(mail));
}

OVIKMAIL_API int MailUserBind(int handle, const char* user, const char* password)
{
    auto mail = registry().Find(handle);
    if (!mail)
        return -1;
    std::lock_guard lock(mailMutex());
    if (mail->sending)
        return -1;
    mail->user = user ? user : "";
    std::fill(mail->password.begin(), mail->password.end(), '\0');
    mail->password = password ? password : "";
    return 0;
}

OVIKMAIL_API int SetMailOption(int handle, int field, const char* text)
{
    auto mail = registry().Find(handle);
    if (!mail)
        return -1;
    std::lock_guard lock(mailMutex());
    if (mail->sending)
        return -1;
    std::string value = text ? text : "";
    switch (field) {
    case MAIL_OPTION_SENDER: mail->sender = value; return 0;
    case MAIL_OPTION_TO: mail->to = value; return 0;
    case MAIL_OPTION_CC: mail->cc = value; return 0;
    case MAIL_OPTION_ATTACHMENT:
        if (!value.empty())
            mail->attachments.push_back(value);
        return 0;
    default: return -1;
    }
}

OVIKMAIL_API int SendMail(int handle, const char* subject, const char* body, MailStatusCallback callback)
{
    auto mail = registry().Find(handle);
    if (!mail || !callback)
        return -1;
    {
        std::lock_guard lock(mailMutex());
        if (mail->sending)
            return -1;
        mail->sending = true;
    }
    try {
        std::thread([mail, s = std::string(subject ? subject : ""), b = std::string(body ? body : ""), callback] {
            send(mail, s, b, callback);
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(mailMutex());
        mail->sending = false;
        return -1;
    }
    return 0;
}

OVIKMAIL_API int ReleaseSmtp(int handle) { return registry().Remove(handle) ? 0 : -1; }

} // extern "C"
