// The small dialog in which the user names a new friend group. The friend
// list sets its title, request id, window to notify and name before showing
// it; OK with a name that is not blank posts 4935 (wParam 0, lParam the
// address of the request-id text) to that window and hides the dialog, which
// lives on (its owner deletes it) so the receiver can read its name.
// UI thread.
#pragma once

#include "platform/winmsg.h"

#include <QDialog>

#include <functional>
#include <string>

class QLineEdit;
class QObject;
class QValidator;
class QLabel;
class QPushButton;

constexpr uint32_t WM_GROUP_NAME_CONFIRMED = 4935;   // 0x1347
constexpr int kGroupNameEditId = 5162;
constexpr int kGroupNameFirstLimit = 10;    // characters (code points)
constexpr int kGroupNameLaterLimit = 64;    // after an empty name was refused
inline constexpr wchar_t kEnterGroupName[] = L"请输入组名!";

// The name as the dialog keeps it: space characters removed at both ends
// (other white space stays).
std::wstring TrimGroupName(const std::wstring& text);
// A validator that accepts texts of at most `limit` characters, counted as
// code points (a QLineEdit's own limit counts UTF-16 units).
QValidator* MakeCodePointLimit(int limit, QObject* parent);

class CGroupOptionDlg : public QDialog {
public:
    explicit CGroupOptionDlg(QWidget* parent = nullptr);
    ~CGroupOptionDlg() override;

    // Set by the opener before the window is shown.
    std::wstring requestId;
    platform::WindowHandle notifyWindow = 0;
    std::wstring name;   // the edit's first text; after OK the trimmed name
    // The empty-name message (a message box unless replaced, e.g. by tests).
    std::function<void(const std::wstring& text)> notice;

    // Puts the name into the edit, limits it to 10 characters and focuses
    // it (the dialog's initialisation).
    void Initialise();
    QLineEdit* Edit() const { return m_edit; }
    int EditLimit() const { return m_limit; }

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetLimit(int limit);

    QLabel* m_label;
    QLineEdit* m_edit;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    int m_limit = kGroupNameFirstLimit;
};
