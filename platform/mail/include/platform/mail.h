// The SMTP sender: collects one mail (server, login, sender, recipients,
// text lines, attachments) and sends it synchronously over SMTP, SMTP with
// STARTTLS or SMTP over SSL, verifying the server's certificate. Texts are
// narrow (UTF-8); header texts outside ASCII are encoded per RFC 2047.
//
// Progress and failures are reported as short status texts through a plain
// callback rather than a signal, so that this layer needs nothing of the
// client; a caller that wants a signal emits it from the callback. Status
// texts never contain the password.
//
// One thread at a time per object; separate objects may send in parallel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How the connection is protected.
enum SMTP_SECURITY_TYPE {
    NO_SECURITY = 0, // plain SMTP
    USE_TLS = 1,     // plain connect, then STARTTLS (required)
    USE_SSL = 2,     // TLS from the first byte (port 465)
};

// The X-Priority header's value.
enum CSmptXPriority {
    XPRIORITY_HIGH = 2,
    XPRIORITY_NORMAL = 3,
    XPRIORITY_LOW = 4,
};

class CPostrel {
public:
    // Why the last Send failed, for callers that tell the user more than
    // "failed".
    enum class Failure {
        None,
        Connect,            // no connection to the server
        Login,              // the server refused the login
        TooManyRecipients,  // a recipient was refused for their number (452)
        RecipientRefused,   // a recipient address was refused
        Other,
    };

    using StatusCallback = std::function<void(const std::string& status)>;

    CPostrel();
    ~CPostrel();
    CPostrel(const CPostrel&) = delete;
    CPostrel& operator=(const CPostrel&) = delete;

    // `ssl` asks for TLS from the first byte; it is the same as
    // SetSecurityType(USE_SSL) and is overridden by a later SetSecurityType.
    void SetSMTPServer(const std::string& host, uint16_t port, bool ssl);
    void SetSecurityType(SMTP_SECURITY_TYPE type);
    // An empty login sends without AUTH.
    void SetLogin(const std::string& login);
    void SetPassword(const std::string& password);
    void SetSenderName(const std::string& name);
    void SetSenderMail(const std::string& address);
    void SetSubject(const std::string& subject);
    // An empty display name writes the bare address.
    void AddRecipient(const std::string& address, const std::string& name = {});
    void SetXPriority(CSmptXPriority priority);
    void SetXMailer(const std::string& mailer);
    // A copy recipient (a "Cc" header and an envelope recipient).
    void AddCopy(const std::string& address);
    // One line of the plain-text body (without its line break).
    void AddMsgLine(const std::string& line);
    // An HTML body instead of the text lines. With it, the inline parts
    // travel beside the HTML in one multipart/related part.
    void SetHtmlBody(const std::string& html);
    // A file the HTML body refers to as "cid:<contentId>"; an empty path
    // adds nothing.
    void AddInlinePart(const std::string& path, const std::string& contentId);
    // A file sent as an attachment under its own name; an empty path adds
    // nothing.
    void AddAttachment(const std::string& path);

    // A file of trusted certificates (PEM) used instead of the system's
    // store, for an organisation whose mail server's certificate comes from
    // its own authority. Certificates are checked either way.
    void SetCaFile(const std::string& path);

    // Time limits of one Send: the connect, and the whole exchange.
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);

    void SetStatusCallback(StatusCallback callback);

    // Sends the mail; true when the server accepted it. On failure
    // LastError() says why (a missing sender or recipient, an unreadable
    // attachment, a refused login, a certificate that does not check out,
    // a connection failure or time-out).
    bool Send();
    const std::string& LastError() const { return m_lastError; }
    Failure LastFailure() const { return m_failure; }

private:
    // The header block Send writes; curl adds the MIME part headers.
    std::vector<std::string> BuildHeaders() const;
    void status(const std::string& text);
    bool fail(const std::string& text);

    std::string m_host;
    uint16_t m_port = 25;
    SMTP_SECURITY_TYPE m_security = NO_SECURITY;
    std::string m_login;
    std::string m_password;
    std::string m_senderName;
    std::string m_senderMail;
    std::string m_subject;
    struct Recipient {
        std::string address;
        std::string name;
    };
    std::vector<Recipient> m_recipients;
    std::vector<std::string> m_copies;
    std::string m_html;
    bool m_hasHtml = false;
    struct InlinePart {
        std::string path;
        std::string contentId;
    };
    std::vector<InlinePart> m_inline;
    Failure m_failure = Failure::None;
    CSmptXPriority m_priority = XPRIORITY_NORMAL;
    std::string m_mailer;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_attachments;
    std::string m_caFile;
    std::chrono::milliseconds m_connectTimeout{10000};
    std::chrono::milliseconds m_totalTimeout{120000};
    StatusCallback m_statusCallback;
    std::string m_lastError;
};
