// What the conversation windows reach outside their own library, wired for
// the program: the user picker (a group chat started from a one-to-one chat
// in mode 0 with the peer chosen; an invitation into a room in mode 1), the
// mail composer each window holds, web mail with the signed-in user's
// settings, and a chat with a room member. Each window holds at most one
// picker (a child of the window, a separate top-level window) and one
// composer (a CMailDlgHolder's); both go with the window. UI thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

class CSendMailDlg;
class SelectUserDlg;

namespace mainwnd {

// Installs the program's group-chat and chat-link environments (replacing
// the stand-ins that only log).
void InstallConversationLinks();
// The picker and the composer a window holds now; null when none.
SelectUserDlg* HeldPicker(QObject* owner);
CSendMailDlg* HeldComposer(QObject* owner);

} // namespace mainwnd
