// What the conversation windows reach outside their own library, wired for
// the program: the user picker (a group chat started from a one-to-one chat
// in mode 0 with the peer chosen; an invitation into a room in mode 1), the
// mail composer each window holds, web mail with the signed-in user's
// settings, and a chat with a room member. Each window holds at most one
// picker and one composer; both are children of the window (separate
// top-level windows that go with it). UI thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

class CSendMailDlg;
class SelectUserDlg;

namespace mainwnd {

// One modeless mail composer, kept for its owner window.
class CMailDlgHolder {
public:
    // 1 without the application or its settings. Send-mail type other than
    // "1124": web mail to the recipients, 0. Otherwise the held composer is
    // shown and made active (a new one for the recipients when none is held
    // or the held one was closed); 0.
    int OpenMail(QWidget* owner, const std::wstring& recipients);
    // As OpenMail, but 1 for a type other than "1124"; the composer's body
    // becomes `html`.
    int OpenMailWithText(QWidget* owner, const std::wstring& recipients, const std::wstring& html);
    CSendMailDlg* Composer() const;

private:
    CSendMailDlg* GetOrMake(QWidget* owner, const std::wstring& recipients);

    QPointer<CSendMailDlg> m_composer;
};

// Installs the program's group-chat and chat-link environments (replacing
// the stand-ins that only log).
void InstallConversationLinks();
// The picker and the composer a window holds now; null when none.
SelectUserDlg* HeldPicker(QObject* owner);
CSendMailDlg* HeldComposer(QObject* owner);

} // namespace mainwnd
