/*
 * Collects feedback in a fixed-size form and mails it from the signed-in user's account. The UI
 * thread validates the input, copies what the mail needs and starts one worker thread. The worker
 * posts the numeric result back to the UI thread, where zero closes the dialog and anything else
 * leaves it open for another try. The busy flag spans that round trip and blocks both a second
 * send and closing.
 */
#include "mail/smtp_mail_dlg.h"

#include "event/client_log.h"
#include "platform/log.h"
#include "platform/text.h"
#include "utility/feedback_mail.h"
#include "utility/user_set.h"

#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

namespace {
// Scales dialog units to pixels, 1.5 across and 1.6 down, dropping fractions: (7, 5, 256, 140)
// becomes (10, 8, 384, 224).
QRect SmtpDlu(int x, int y, int w, int h) { return QRect(int(x * 1.5), int(y * 1.6), int(w * 1.5), int(h * 1.6)); }
} // namespace

CSmtpMailDlg::CSmtpMailDlg(const SettingsSession& session, QWidget* parent) : QDialog(parent), m_session(session)
{
    setWindowTitle(QStringLiteral("IM用户反馈"));
    if (!m_session.windowIcon.isNull())
        setWindowIcon(m_session.windowIcon);
    QFont face(QStringLiteral("MS Shell Dlg"));
    face.setPointSize(8);
    setFont(face);
    setFixedSize(SmtpDlu(0, 0, 270, 170).size());
    auto* frame = new QGroupBox(QStringLiteral("反馈信息"), this);
    frame->setGeometry(SmtpDlu(7, 5, 256, 140));
    auto* thanks = new QLabel(QStringLiteral("感谢您花费宝贵时间为我们提供宝贵的建议和意见！您留下的每个字都将被用来改进我们服务和产品。"), this);
    thanks->setWordWrap(true);
    thanks->setGeometry(SmtpDlu(15, 15, 240, 22));
    auto* moduleLabel = new QLabel(QStringLiteral("请选择反馈信息所在模块"), this);
    moduleLabel->setGeometry(SmtpDlu(15, 40, 100, 12));
    module = new QComboBox(this);
    module->setGeometry(SmtpDlu(118, 38, 90, 14));
    for (const char* name : {"安装卸载", "登录", "主界面", "好友列表", "组织架构", "公告功能", "个人设置", "单人会话",
                             "多人会话", "文件传输", "发送邮件"})
        module->addItem(QString::fromUtf8(name));
    module->setCurrentIndex(0);
    auto* textLabel = new QLabel(QStringLiteral("请填写信息"), this);
    textLabel->setGeometry(SmtpDlu(15, 57, 100, 12));
    text = new QTextEdit(this);
    text->setGeometry(SmtpDlu(15, 70, 240, 70));
    text->setAcceptRichText(false);
    QFont big = text->font();
    // 9.05 points; the fractional size needs setPointSizeF, as setPointSize takes whole points.
    big.setPointSizeF(181 / 20.0);
    text->setFont(big);
    state = new QLabel(this);
    state->setGeometry(SmtpDlu(10, 151, 180, 12));
    send = new QPushButton(QStringLiteral("发送"), this);
    send->setGeometry(SmtpDlu(213, 150, 50, 14));
    send->setDefault(true);
    connect(send, &QPushButton::clicked, this, [this] { OnSend(); });

    sender = [](const FeedbackServer& server, const std::string& login, const std::string& password,
                const std::string& subject,
                const std::string& body) { return SendFeedbackMail(server, login, password, subject, body); };
    showMessage = [this](const QString& title, const QString& message) {
        QMessageBox box(QMessageBox::NoIcon, title, message, QMessageBox::Ok, this);
        box.exec();
    };
}

// Destroying a std::thread that is still joinable ends the program, so the join comes first; it
// blocks the UI thread meanwhile.
CSmtpMailDlg::~CSmtpMailDlg()
{
    // A send under way ends within the mail layer's time limit.
    if (m_worker.joinable())
        m_worker.join();
}

void CSmtpMailDlg::OnSend()
{
    if (m_busy)
        return;
    CUserSet* userSet = m_session.userSet;
    if (!userSet) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    const QString remark = text->toPlainText();
    if (remark.isEmpty()) {
        showMessage(QStringLiteral("提示"), QStringLiteral("请填写反馈信息"));
        text->setFocus();
        return;
    }
    const QString moduleText = module->currentText();
    // The three-argument arg() fills all places in one pass, so a "%1" typed by the user stays
    // literal text.
    const QString body = QStringLiteral("这是一封来自于%1的反馈信息邮件，反馈模块是：%2, 反馈内容是：%3。")
                             .arg(QString::fromStdWString(userSet->account), moduleText, remark);
    // A finished thread stays joinable, and assigning over it would end the program. With the busy
    // flag clear, the earlier worker has already posted its result, so this wait is short.
    if (m_worker.joinable())
        m_worker.join();
    m_busy = true;
    send->setEnabled(false);
    module->setEnabled(false);
    text->setReadOnly(true);
    state->setText(QStringLiteral("正在发送反馈信息，请稍候..."));
    const FeedbackServer server = m_session.imSet ? FeedbackServerOf(*m_session.imSet) : FeedbackServer{};
    QPointer<CSmtpMailDlg> self(this);
    // Values are captured by copy and converted here, so the worker reads neither widgets nor
    // settings. The lambda is mutable so that it can overwrite its own password copy after
    // sending.
    m_worker = std::thread([self, sender = sender, server, login = platform::W2UTF8(userSet->account),
                            password = platform::W2UTF8(userSet->password), subject = moduleText.toStdString(),
                            body = body.toStdString()]() mutable {
        const int result = sender(server, login, password, subject, body);
        std::fill(password.begin(), password.end(), '\0');
        // The dialog waits for this thread before it goes, so the queued
        // call finds it alive.
        QMetaObject::invokeMethod(self.data(), [self, result] {
            if (self)
                self->OnResult(result);
        }, Qt::QueuedConnection);
    });
}

void CSmtpMailDlg::OnResult(int result)
{
    // Cleared before the message box, whose exec() runs a nested event loop: the form is usable
    // again by then.
    m_busy = false;
    state->clear();
    send->setEnabled(true);
    module->setEnabled(true);
    text->setReadOnly(false);
    if (result == 0) {
        showMessage(QStringLiteral("提示"), QStringLiteral("反馈发送成功"));
        // The dialog ends with the Rejected code even after a successful send, so exec()'s result
        // does not tell the two apart.
        QDialog::reject();
    } else {
        showMessage(QStringLiteral("提示"), QStringLiteral("反馈发送失败，请稍后再试"));
    }
}

// Escape and the window's close button both arrive here, since QDialog's close handling calls
// reject() on a visible dialog.
void CSmtpMailDlg::reject()
{
    // Closing waits until the send has ended.
    if (m_busy)
        return;
    QDialog::reject();
}
