// The mail library the composer loads by name ("libOvikMail.so" in the
// program folder, where Windows loads "OvikMail.dll"): plain C functions
// over the SMTP sender. A handle holds
// one mail (server, login, sender, recipients, copies, attachments);
// SendMail sends it on a thread of the library and reports through the
// status callback from that thread: first 1 (sending begins), then once the
// result. Texts are UTF-8.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define OVIKMAIL_API __attribute__((visibility("default")))

// Fields of SetMailOption.
enum {
    MAIL_OPTION_SENDER = 0,      // the sender address
    MAIL_OPTION_TO = 1,          // recipients, separated by "," or ";"
    MAIL_OPTION_CC = 2,          // copies, the same way
    MAIL_OPTION_ATTACHMENT = 6,  // one attachment path per call
};

// Statuses given to the callback.
enum {
    MAIL_STATUS_BEGIN = 1,
    MAIL_STATUS_SENT = 0,
    MAIL_STATUS_FAILED = -1,           // any other failure
    MAIL_STATUS_CONNECT = -2,          // no connection to the server
    MAIL_STATUS_LOGIN = -3,            // user name or password refused
    MAIL_STATUS_TOO_MANY = -7,         // too many recipients
    MAIL_STATUS_RECIPIENT = -8,        // a recipient address refused
};

typedef void (*MailStatusCallback)(int status, void* owner);

// A new handle for a server; -1 for an empty host or a port outside
// 1..65535. `owner` is handed back to the callback.
OVIKMAIL_API int InitSmtp(const char* host, int port, void* owner);
// The SMTP login; an empty user sends without login. 0, or -1 for an
// unknown handle or a handle that is sending.
OVIKMAIL_API int MailUserBind(int handle, const char* user, const char* password);
// One field (see above); 0, or -1 for an unknown field or handle.
OVIKMAIL_API int SetMailOption(int handle, int field, const char* text);
// Sends the mail with `subject` and the HTML `body`. Local pictures the body
// shows (an <img> whose source is an absolute path or a file: address of a
// readable file) travel inside the mail as inline parts. 0 when the send
// was started (the callback then runs twice), -1 otherwise (no callback).
OVIKMAIL_API int SendMail(int handle, const char* subject, const char* body, MailStatusCallback callback);
// Gives the handle back. A send in progress finishes first; the handle's
// memory (with the password) is wiped and freed when it ends.
OVIKMAIL_API int ReleaseSmtp(int handle);

#ifdef __cplusplus
}
#endif
