// The signature editor "编辑签名": the user's own signature in an HTML
// editor, the business card as signature, or none. Writes the signature
// file and the user's signature choice. Modal. UI thread.
#pragma once

#include "mail/mail_toolbar.h"
#include "platform/winmsg.h"
#include "settings/setting_impl.h"

#include <QDialog>

#include <functional>

class CExtHtmlEditCtrl;
class QRadioButton;

class CDlgSign : public QDialog, public platform::CWindowBase {
public:
    static constexpr int kMaxSignatureChars = 4096;

    CDlgSign(const SettingsSession& session, QWidget* parent = nullptr);
    ~CDlgSign() override;

    // Radio 1135: the card text replaces the editor's and is written at once.
    void InsertCardSignature();
    void accept() override;   // OnOK

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Shows a refusal (title, text); a message box unless replaced (tests do).
    std::function<void(const QString& title, const QString& text)> showMessage;

    CExtHtmlEditCtrl* editor = nullptr;
    MailToolbar toolbar;
    QRadioButton* card = nullptr;    // 1135
    QRadioButton* own = nullptr;     // 1136
    QRadioButton* none = nullptr;    // 1137

private:
    void LoadSignature();

    SettingsSession m_session;
    bool m_openedWithCard = false;
};
