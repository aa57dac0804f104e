// The settings page "邮件": built-in mail client or webmail, and the SMTP
// server, port, user name and password of immst.mst. A page of the settings
// dialog (settings/setting_impl.h); make it with MakeMailSetPage. UI thread.
#pragma once

#include "settings/setting_impl.h"

#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class MailSet : public QWidget, public CSettingImpl {
public:
    MailSet(const SettingsSession& session, QWidget* parent = nullptr);

    // CSettingImpl: Save writes the file (when signed in and mail sending is
    // enabled) and the user's send-mail type and default switch; 0.
    int Save() override;
    QWidget* PageWidget() override { return this; }

    void OnBuiltinClient();
    void OnWebClient();
    void OnUseDefault();
    void OnSignature();
    void SaveToFile(const std::wstring& path);
    void DisableAll();

    // Runs the signature editor; replaced by tests.
    std::function<void(QWidget* parent)> openSignatureEditor;

    QRadioButton* builtin = nullptr;   // 1102
    QRadioButton* web = nullptr;       // 1103
    QCheckBox* useDefault = nullptr;   // 1104
    QLineEdit* server = nullptr;       // 1106
    QLineEdit* port = nullptr;         // 1108
    QLineEdit* user = nullptr;         // 1110
    QLineEdit* password = nullptr;     // 1112
    QPushButton* signature = nullptr;  // 1113 (hidden)

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetEdits(bool enabled);

    SettingsSession m_session;
    std::wstring m_path;
};

// The factory the settings dialog takes for its mail page.
std::unique_ptr<CSettingImpl> MakeMailSetPage(const SettingsSession& session, QWidget* shell);
