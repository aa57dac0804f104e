#include "utility/feedback_mail.h"

#include "platform/log.h"
#include "platform/mail.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "utility/imset.h"

// The mail layer's status texts go to the client log, the stand-in for a
// debugger's output here.
void HandleSmtpStatus::OnStatus(const char* text)
{
    platform::Write_LogA(0, 3, 0, __FILE__, __LINE__, "%s\n", text);
}

FeedbackServer FeedbackServerOf(const CIMSet& imset)
{
    FeedbackServer server;
    server.host = platform::W2UTF8(imset.feedback_host.empty() ? imset.smtp_host : imset.feedback_host);
    const std::string port = platform::W2UTF8(imset.feedback_port);
    if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos) {
        const int value = std::stoi(port);
        if (value > 0 && value < 65536)
            server.port = static_cast<uint16_t>(value);
    }
    return server;
}

// 0 when the mail was sent, 1 when it was not (no server, or the exchange
// failed): the dialog must not tell the user that feedback left when it did
// not. The server, recipient and mailer come from the settings.
int SendFeedbackMail(const FeedbackServer& server, const std::string& login, const std::string& password,
                     const std::string& subject, const std::string& body)
{
    if (server.host.empty()) {
        platform::Write_LogA(0, 1, 1, __FILE__, __LINE__, "feedback mail not sent: no mail server is set");
        return 1;
    }
    CPostrel mail;
    HandleSmtpStatus receiver;
    // The mail layer reports through a plain callback; the receiver keeps
    // its slot shape through this signal.
    sigslot::signal1<const char*> statusSignal;
    statusSignal.connect(&receiver, &HandleSmtpStatus::OnStatus);
    mail.SetStatusCallback([&statusSignal](const std::string& text) { statusSignal.emit(text.c_str()); });

    mail.SetSMTPServer(server.host, server.port, true);
    mail.SetSecurityType(USE_SSL);
    const std::string caFile = platform::GetSetting("feedback", "ca_file", "");
    if (!caFile.empty())
        mail.SetCaFile(caFile);
    mail.SetLogin(login);
    mail.SetPassword(password);
    mail.SetSenderName("im用户反馈信息");
    mail.SetSenderMail(login);
    mail.SetSubject(subject);
    mail.AddRecipient(platform::GetSetting("feedback", "recipient", "imfeedback@ovikim.com"));
    mail.SetXPriority(XPRIORITY_NORMAL);
    mail.SetXMailer(platform::GetSetting("feedback", "mailer", "OvikIM Feedback"));
    mail.AddMsgLine(body);
    mail.AddAttachment("");
    bool sent = mail.Send();
    statusSignal.disconnect(&receiver);
    if (!sent)
        platform::Write_LogA(0, 1, 1, __FILE__, __LINE__, "feedback mail not sent: %s", mail.LastError().c_str());
    return sent ? 0 : 1;
}
