// The mail library: handles of pending mails, each sent on a thread of its
// own through the SMTP sender (every send ends within its time limits).
#include "mail/ovikmail.h"

#include "ovikmail/mail_html.h"
#include "platform/mail.h"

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
    post.SetSenderMail(ovikmail::Trim(mail->sender));
    post.SetSubject(subject);
    post.SetXMailer("OvikIM");
    for (const auto& address : ovikmail::SplitAddresses(mail->to))
        post.AddRecipient(address);
    for (const auto& address : ovikmail::SplitAddresses(mail->cc))
        post.AddCopy(address);
    std::vector<ovikmail::InlinePicture> pictures;
    post.SetHtmlBody(ovikmail::EmbedLocalPictures(body, pictures));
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
