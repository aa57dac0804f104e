// The own-details editor ("个人资料") with its business-card preview. The
// decisions are in own_details.h; these widgets show and collect. UI thread.
#pragma once

#include "cards/own_details.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QRadioButton;

// The preview of the own card: seven read-only boxes inside a red frame.
// Enter and Esc do nothing here.
class CChildcardDialog : public QWidget {
public:
    explicit CChildcardDialog(QWidget* parent = nullptr);
    // Without settings (nothing given) the account and department stay empty.
    bool Init(const std::optional<std::pair<std::wstring, std::wstring>>& accountAndDepartment);

    QLineEdit *name, *department, *duty, *email, *telephone, *extension, *mobile;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// What the editor needs from the signed-in user.
struct PublicInfoContext {
    std::wstring ownUid, nickname, department, gender;
    std::wstring cacheFile;
    bool mayEdit = true;  // the right "allow_edit_vcard"
    OwnDetailsSink sink;
};

class CPublicInfo : public QDialog {
public:
    // Without a context (no settings) the fields stay empty and OK closes
    // without sending or writing.
    CPublicInfo(std::optional<PublicInfoContext> context, QWidget* parent = nullptr);

    // Shows a refusal (caption, text); a message box unless replaced (tests do).
    std::function<void(const QString& caption, const QString& text)> showMessage;

    QLineEdit *name, *department, *duty, *email, *telephone, *extension, *mobile;
    QRadioButton *male, *female;
    CChildcardDialog* preview = nullptr;
    bool DetailsModified() const { return m_modified; }

    void accept() override;

private:
    std::optional<PublicInfoContext> m_context;
    bool m_modified = false;
};
