#include "utility/feedback_mail.h"

#include "platform/log.h"
#include "platform/mail.h"
#include "platform/settings.h"

void HandleSmtpStatus::OnStatus(const char* text)
{
    corvan::Write_LogA(0, 3, 0, __FILE__, __LINE__, "%s\n", text);
}

int SendFeedbackMail(const std::string& login, const std::string& password, const std::string& subject,
                     const std::string& body)
{
    CPostrel mail;
    HandleSmtpStatus receiver;
    // The mail layer reports through a plain callback; the receiver keeps
    // its slot shape through this signal.
    sigslot::signal1<const char*> statusSignal;
    statusSignal.connect(&receiver, &HandleSmtpStatus::OnStatus);
    mail.SetStatusCallback([&statusSignal](const std::string& text) { statusSignal.emit(text.c_str()); });

    const std::string host = corvan::GetSetting("feedback", "smtp_host", "smtp.ovikim.com");
    const int port = corvan::GetSettingInt("feedback", "smtp_port", 465);
    mail.SetSMTPServer(host, static_cast<uint16_t>(port > 0 && port < 65536 ? port : 465), true);
    mail.SetSecurityType(USE_SSL);
    const std::string caFile = corvan::GetSetting("feedback", "ca_file", "");
    if (!caFile.empty())
        mail.SetCaFile(caFile);
    mail.SetLogin(login);
    mail.SetPassword(password);
    mail.SetSenderName("im用户反馈信息");
    mail.SetSenderMail(login);
    mail.SetSubject(subject);
    mail.AddRecipient(corvan::GetSetting("feedback", "recipient", "imfeedback@ovikim.com"));
    mail.SetXPriority(XPRIORITY_NORMAL);
    mail.SetXMailer(corvan::GetSetting("feedback", "mailer", "OvikIM Feedback"));
    mail.AddMsgLine(body);
    mail.AddAttachment("");
    bool sent = mail.Send();
    statusSignal.disconnect(&receiver);
    if (!sent)
        corvan::Write_LogA(0, 1, 1, __FILE__, __LINE__, "feedback mail not sent: %s", mail.LastError().c_str());
    return sent ? 0 : 1;
}
