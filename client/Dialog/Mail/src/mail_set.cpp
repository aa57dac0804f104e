/*
 * Shows the mail page of the settings window and stores its choices. The constructor builds the
 * controls, loads the settings file and then runs the same handlers that clicks run. OnUseDefault
 * fills the edits either from the signed-in session or from the file, and SaveToFile writes what
 * the page shows to the file and copies the client choice and the default switch into the
 * session's user settings. Without a signed-in session the page is cleared and disabled, and the
 * settings file is neither read nor written.
 */
#include "mail/mail_set.h"

#include "dialog_units.h"

#include "common/codec.h"
#include "controls/control_support.h"
#include "event/client_log.h"
#include "mail/mail_files.h"
#include "mail/sign_dialog.h"
#include "platform/log.h"
#include "utility/imset.h"
#include "utility/user_set.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QRadioButton>

namespace {

using mail_layout::Dlu;


} // namespace

MailSet::MailSet(const SettingsSession& session, QWidget* parent) : QWidget(parent), m_session(session)
{
    auto* frame = new QGroupBox(QStringLiteral("邮件"), this);
    frame->setGeometry(Dlu(0, 0, 256, 234));
    auto label = [this](const QString& text, QRect where) {
        auto* l = new QLabel(text, this);
        l->setGeometry(where);
        return l;
    };
    label(QStringLiteral("选择发送"), Dlu(10, 14, 120, 10));
    builtin = new QRadioButton(QStringLiteral("IM内置邮件发送客户端(推荐)"), this);
    builtin->setGeometry(Dlu(18, 28, 200, 12));
    web = new QRadioButton(QStringLiteral("网页版邮件发送客户端"), this);
    web->setGeometry(Dlu(18, 42, 200, 12));
    auto* group = new QButtonGroup(this);
    group->addButton(builtin, 1102);
    group->addButton(web, 1103);
    label(QStringLiteral("登录设置"), Dlu(10, 62, 120, 10));
    useDefault = new QCheckBox(QStringLiteral("使用默认设置"), this);
    useDefault->setGeometry(Dlu(18, 76, 150, 12));
    label(QStringLiteral("发送邮件服务器:"), Dlu(18, 94, 64, 10));
    server = new QLineEdit(this);
    server->setGeometry(Dlu(84, 92, 150, 13));
    label(QStringLiteral("端  口:"), Dlu(18, 112, 64, 10));
    port = new QLineEdit(this);
    port->setGeometry(Dlu(84, 110, 60, 13));
    label(QStringLiteral("用户名:"), Dlu(18, 130, 64, 10));
    user = new QLineEdit(this);
    user->setGeometry(Dlu(84, 128, 150, 13));
    label(QStringLiteral("密  码:"), Dlu(18, 148, 64, 10));
    password = new QLineEdit(this);
    password->setGeometry(Dlu(84, 146, 150, 13));
    password->setEchoMode(QLineEdit::Password);
    label(QStringLiteral("签名"), Dlu(10, 168, 60, 10))->hide();
    signature = new QPushButton(QStringLiteral("签名..."), this);
    signature->setGeometry(Dlu(18, 180, 50, 14));
    signature->hide();
    auto* autoClose = new QCheckBox(QStringLiteral("邮件发送成功后自动关闭发件窗口"), this);
    autoClose->setGeometry(Dlu(18, 200, 200, 12));
    autoClose->hide();

    // The signature editor opens through this stored function, which OnSignature checks for being
    // empty. The dialog runs modally, so the call returns only after it closes.
    openSignatureEditor = [this](QWidget* parent) {
        CDlgSign dialog(m_session, parent);
        dialog.exec();
    };

    connect(builtin, &QRadioButton::clicked, this, [this] { OnBuiltinClient(); });
    connect(web, &QRadioButton::clicked, this, [this] { OnWebClient(); });
    connect(useDefault, &QCheckBox::clicked, this, [this] { OnUseDefault(); });
    connect(signature, &QPushButton::clicked, this, [this] { OnSignature(); });
    // textEdited fires for the user's edits only, so the setText calls in the handlers do not
    // enable Apply by this path.
    for (QLineEdit* edit : {server, port, user, password})
        connect(edit, &QLineEdit::textEdited, this, [this] { EnableSettingsApply(this); });
    // Enter neither ends an edit's input nor closes the settings dialog.
    DropEnterKeys(this);

    if (!m_session.SignedIn()) {
        DisableAll();
        return;
    }
    m_path = MailSettingsPath();
    // A missing or unreadable file counts as settings with every field empty.
    const MailSettings stored = ReadMailSettings(m_path).value_or(MailSettings{});
    if (!MailSwitchOn(stored.t)) {
        web->setChecked(true);
        OnWebClient();
    } else {
        builtin->setChecked(true);
        OnBuiltinClient();
    }
    // setChecked emits no clicked signal, so the handler is called by hand here, as it was for the
    // radio buttons above.
    useDefault->setChecked(MailSwitchOn(stored.orset));
    OnUseDefault();
}

void MailSet::SetEdits(bool enabled)
{
    for (QLineEdit* edit : {server, port, user, password})
        edit->setEnabled(enabled);
}

void MailSet::OnBuiltinClient()
{
    EnableSettingsApply(this);
    useDefault->setEnabled(true);
    if (useDefault->isChecked()) {
        SetEdits(false);
        // Switching to the web client cleared the edits, so the default values are filled in
        // again.
        OnUseDefault();
    } else {
        SetEdits(true);
    }
}

void MailSet::OnWebClient()
{
    EnableSettingsApply(this);
    for (QLineEdit* edit : {server, port, user, password}) {
        edit->clear();
        edit->setEnabled(false);
    }
    useDefault->setEnabled(false);
}

void MailSet::OnUseDefault()
{
    EnableSettingsApply(this);
    CUserSet* userSet = m_session.userSet;
    if (!userSet) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    if (useDefault->isChecked()) {
        if (!m_session.imSet) {
            OVIK_LOG_PV(ClientLog());
            return;
        }
        // The defaults are the login's own account and password with the mail host and port of the
        // session, and they are locked against editing.
        user->setText(QString::fromStdWString(userSet->account));
        password->setText(QString::fromStdWString(userSet->password));
        server->setText(QString::fromStdWString(m_session.imSet->smtp_host));
        port->setText(QString::fromStdWString(m_session.imSet->smtp_port));
        SetEdits(false);
    } else {
        // Reading the file again brings back the last saved values, which replace whatever the
        // edits held before the box was cleared.
        const MailSettings stored = ReadMailSettings(m_path).value_or(MailSettings{});
        server->setText(QString::fromStdWString(stored.s));
        port->setText(QString::fromStdWString(stored.pt));
        user->setText(QString::fromStdWString(stored.u));
        password->setText(QString::fromStdWString(MailPassword(stored, userSet->account, userSet->password)));
        if (stored.u == userSet->account)
            password->setText(QString::fromStdWString(userSet->password));
        SetEdits(true);
    }
}

void MailSet::OnSignature()
{
    if (openSignatureEditor)
        openSignatureEditor(this);
}

int MailSet::Save()
{
    SaveToFile(m_path);
    return 0;
}

void MailSet::SaveToFile(const std::wstring& path)
{
    CUserSet* userSet = m_session.userSet;
    if (!m_session.SignedIn() || !userSet) {
        DisableAll();
        return;
    }
    // The path is still empty if the page was built without a signed-in session, because the
    // constructor returned before setting it.
    if (!userSet->enable_sendmail || path.empty())
        return;
    MailSettings settings;
    settings.s = server->text().toStdWString();
    settings.pt = port->text().toStdWString();
    settings.u = user->text().toStdWString();
    // With the default box ticked the edits hold the login's own values, so for a non-empty
    // account the password is stored as an empty string and not as encrypted text.
    settings.p = StoredMailPassword(settings.u, password->text().toStdWString(), userSet->account, userSet->password);
    if (builtin->isChecked()) {
        settings.t = L"1";
        // The session copy changes along with the file, so code reading the user settings sees the
        // new client without loading the file.
        userSet->sendMailType = L"1124";
    } else {
        settings.t = L"0";
        userSet->sendMailType = L"1125";
    }
    settings.orset = useDefault->isChecked() ? L"1" : L"0";
    userSet->bmailOrgset = useDefault->isChecked();
    WriteMailSettings(path, settings);
}

void MailSet::DisableAll()
{
    for (QWidget* w : std::initializer_list<QWidget*>{builtin, web, signature, useDefault})
        w->setEnabled(false);
    for (QLineEdit* edit : {server, port, user, password}) {
        edit->clear();
        edit->setEnabled(false);
    }
}

void MailSet::keyPressEvent(QKeyEvent* event)
{
    // Esc stays inside the page (Enter never gets here).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape)
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// The page is a child of the shell and is also owned by the returned pointer, so that pointer must
// be destroyed before the shell; Qt then takes the page off its parent's child list.
std::unique_ptr<CSettingImpl> MakeMailSetPage(const SettingsSession& session, QWidget* shell)
{
    return std::make_unique<MailSet>(session, shell);
}
