// The feedback dialog "IM用户反馈": a module and a remark, mailed through
// the feedback mail sender on a worker thread while the dialog shows that
// it is busy; the real result is shown. Modal. UI thread.
#pragma once

#include "settings/setting_impl.h"
#include "utility/feedback_mail.h"

#include <QDialog>

#include <functional>
#include <string>
#include <thread>

class QComboBox;
class QLabel;
class QPushButton;
class QTextEdit;

class CSmtpMailDlg : public QDialog {
public:
    // The sender: server, login, password, subject, body (UTF-8); 0 when the
    // mail went out. Runs on the worker.
    using Sender = std::function<int(const FeedbackServer&, const std::string&, const std::string&, const std::string&,
                                     const std::string&)>;

    CSmtpMailDlg(const SettingsSession& session, QWidget* parent = nullptr);
    ~CSmtpMailDlg() override;

    void OnSend();
    bool Busy() const { return m_worker.joinable() && m_busy; }

    // The feedback mail sender unless replaced (tests do).
    Sender sender;
    // Shows a notice (title, text); a message box unless replaced.
    std::function<void(const QString& title, const QString& text)> showMessage;

    QComboBox* module = nullptr;     // 1541
    QTextEdit* text = nullptr;       // 1543
    QPushButton* send = nullptr;     // 1542
    QLabel* state = nullptr;         // the busy line

protected:
    void reject() override;
    void accept() override { OnSend(); }

private:
    void OnResult(int result);

    SettingsSession m_session;
    std::thread m_worker;
    bool m_busy = false;
};
