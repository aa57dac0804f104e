/*
 * Lets the user edit the mail signature and choose between the card signature, an own one and
 * none. The constructor builds the controls, selects the stored choice and loads the signature
 * file into the editor. Accepting writes the editor's body to that file and the choice to the
 * session's user set, from which the composer later decides whether to start with a signature.
 * Without a user set the dialog still opens, but nothing is loaded or stored.
 */
#include "mail/sign_dialog.h"

#include "dialog_units.h"

#include "controls/panels.h"
#include "mail/mail_files.h"
#include "mail/mail_hooks.h"
#include "platform/text.h"
#include "richedit/html_edit.h"
#include "utility/user_set.h"

#include <QAction>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolBar>

namespace {
using mail_layout::Dlu;
} // namespace

CDlgSign::CDlgSign(const SettingsSession& session, QWidget* parent) : QDialog(parent), m_session(session)
{
    setWindowTitle(QStringLiteral("编辑签名"));
    setFixedSize(Dlu(0, 0, 273, 242).size());
    CreateWindowHandle();
    auto* frame = new QGroupBox(QStringLiteral("签名文本"), this);
    frame->setGeometry(10, 8, width() - 20, 230);
    auto* hint = new QLabel(QStringLiteral("该文本将包含在待发邮件中"), this);
    hint->setGeometry(20, 30, 300, 20);

    editor = new CExtHtmlEditCtrl(this);
    // A QRect made from two points includes both, so the editor is 371 wide and 143 high.
    editor->setGeometry(QRect(QPoint(20, 86), QPoint(390, 228)));
    editor->CreateContextMenu();

    toolbar = BuildMailToolbar(this, editor,
                               {kToolFontName, kToolFontSize, kToolSeparator, kToolBold, kToolItalic, kToolUnderline,
                                kToolSeparator, kToolLeft, kToolCenter, kToolRight, kToolSeparator, kToolForeColor,
                                kToolLink},
                               false);
    // The toolbar's buttons and combos stand 28 pixels high here, so its
    // band starts at 56 rather than 64 to end where the editor begins (86).
    toolbar.bar->setGeometry(20, 56, 370, 28);
    toolbar.fontName->setFont(font());
    toolbar.fontSize->setFont(font());
    connect(toolbar.actions[kToolForeColor], &QAction::triggered, this, [this] {
        QWidget* button = toolbar.bar->widgetForAction(toolbar.actions[kToolForeColor]);
        const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : QPoint();
        // The popup starts from colour 0 each time, since this dialog does not remember the last
        // choice.
        if (MailHooks().openColourPopup)
            MailHooks().openColourPopup(0, this, at, GetSafeHwnd());
    });

    card = new QRadioButton(QStringLiteral("使用电子名片作为签名档"), this);
    card->setGeometry(20, 244, 300, 20);
    own = new QRadioButton(QStringLiteral("用户自定义签名档"), this);
    own->setGeometry(20, 266, 300, 20);
    none = new QRadioButton(QStringLiteral("不使用签名档"), this);
    none->setGeometry(20, 288, 300, 20);
    auto* group = new QButtonGroup(this);
    group->addButton(card, 1135);
    group->addButton(own, 1136);
    group->addButton(none, 1137);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setGeometry(width() - 180, height() - 34, 75, 24);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setGeometry(width() - 95, height() - 34, 75, 24);
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(card, &QRadioButton::clicked, this, [this] { InsertCardSignature(); });

    showMessage = [this](const QString& title, const QString& text) {
        QMessageBox::warning(this, title, text);
    };

    const int choice = m_session.userSet ? m_session.userSet->mailSignature : 0;
    m_openedWithCard = choice == 2;
    (choice == 2 ? card : choice == 1 ? own : none)->setChecked(true);
    LoadSignature();
}

CDlgSign::~CDlgSign() { DestroyWindowHandle(); }

// Loads the file whatever the choice is, so a signature that is switched off can still be seen and
// edited. With no file to read the editor stays empty.
void CDlgSign::LoadSignature()
{
    if (!m_session.userSet)
        return;
    if (auto text = ReadSignatureFile(m_session.userSet->account))
        editor->SetDocumentHtml(platform::UTF82W(*text));
}

// Replaces the editor's content with text made from the account's card. If the dialog was opened
// with the card already chosen, it does nothing, so edits made to that text are not lost by
// clicking the button again.
void CDlgSign::InsertCardSignature()
{
    if (m_openedWithCard || !m_session.userSet)
        return;
    const std::wstring text = CardSignatureText(m_session.userSet->account);
    // The file is written at once rather than on OK, so Cancel does not bring back the earlier
    // text.
    WriteSignatureFile(m_session.userSet->account, text);
    editor->SetBodyHtml(text);
}

void CDlgSign::accept()
{
    std::wstring body;
    editor->GetBodyHtml(body);
    // The length is that of the HTML, so markup counts towards the limit as well as the visible
    // text. A body of exactly the limit passes; a longer one keeps the dialog open for editing.
    if (body.size() > size_t(kMaxSignatureChars)) {
        showMessage(QStringLiteral("系统提示"), QStringLiteral("您输入的内容超过4096字符的限制。"));
        return;
    }
    if (m_session.userSet) {
        // The text is stored even when no signature is chosen, so it is there if the user turns it
        // on later.
        WriteSignatureFile(m_session.userSet->account, body);
        m_session.userSet->mailSignature = card->isChecked() ? 2 : own->isChecked() ? 1 : 0;
    }
    QDialog::accept();
}

intptr_t CDlgSign::WindowProc(uint32_t message, uintptr_t wParam, intptr_t)
{
    // The colour can only be meant for text here, as this toolbar has no background colour button.
    if (message == WM_COLOUR_CHOSEN)
        editor->ExecIntCommand(L"ForeColor", static_cast<int>(wParam));
    return 0;
}
