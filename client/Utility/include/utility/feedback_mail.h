// The feedback mail: the text of the feedback dialog sent as an e-mail to the
// organisation's feedback address, signed in with the user's own account.
// The server, port, recipient, mailer name and an optional trusted
// certificate file are settings (section "feedback": smtp_host, smtp_port,
// recipient, mailer, ca_file); the connection always uses SSL with checked
// certificates.
// Any thread; blocks until the SMTP exchange ends, so windows call it from a
// worker.
#pragma once

#include <string>

#include "common/sigslot.h"

// Receives the mail layer's status texts and writes them to the debug log.
// One thread: the sender's.
class HandleSmtpStatus : public sigslot::has_slots {
public:
    void OnStatus(const char* text);
};

// Sends one mail from `login` (also the sender address) with `subject` and
// `body`; narrow texts are UTF-8. 0 when the server accepted the mail, 1
// when it did not (refused login, no connection, certificate, ...).
int SendFeedbackMail(const std::string& login, const std::string& password, const std::string& subject,
                     const std::string& body);
