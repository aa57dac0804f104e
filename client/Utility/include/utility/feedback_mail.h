// The feedback mail: the text of the feedback dialog sent as an e-mail to the
// organisation's feedback address, signed in with the user's own account.
// The server is one of the organisation's service hosts in imset.ini
// (feedback_host and feedback_port, else its smtp_host); the recipient, the
// mailer name and an optional trusted certificate file are settings
// (section "feedback": recipient, mailer, ca_file). The connection always
// uses SSL with checked certificates.
// Any thread; blocks until the SMTP exchange ends, so windows call it from a
// worker.
#pragma once

#include <string>

#include "common/sigslot.h"

#include <cstdint>

class CIMSet;

// Where the feedback mail goes: an SMTP server spoken to over SSL.
struct FeedbackServer {
    std::string host;   // UTF-8; empty: none set
    uint16_t port = 465;
};

// The feedback server of the server settings: feedback_host (else
// smtp_host) with feedback_port (465 when empty or not a port).
FeedbackServer FeedbackServerOf(const CIMSet& imset);

// Receives the mail layer's status texts and writes them to the debug log.
// One thread: the sender's.
class HandleSmtpStatus : public sigslot::has_slots {
public:
    void OnStatus(const char* text);
};

// Sends one mail through `server` from `login` (also the sender address)
// with `subject` and `body`; narrow texts are UTF-8. 0 when the server
// accepted the mail, 1 when it did not (no server set, refused login, no
// connection, certificate, ...).
int SendFeedbackMail(const FeedbackServer& server, const std::string& login, const std::string& password,
                     const std::string& subject, const std::string& body);
