// The chat window's ways out of the conversation: a group chat started with
// the peer, mail to the peer (web mail or the mail composer, with the whole
// conversation if asked), the settings window and its pages, and the
// buttons that only show a placeholder. What they need of the client is
// behind IChatLinksEnvironment; tests install their own.
#pragma once

#include "platform/winmsg.h"

#include <functional>
#include <string>
#include <vector>

class CVisRichEditCtrl;
class QTextDocument;
class QWidget;

// UI thread.
class IChatLinksEnvironment {
public:
    virtual ~IChatLinksEnvironment() = default;
    // The application's main window; 0 when there is none.
    virtual platform::WindowHandle MainWindow();
    // The user picker in group-chat mode with the users preselected,
    // replacing one still open; false when none could be opened.
    virtual bool OpenGroupPicker(QWidget* parent, const std::vector<std::wstring>& preselected);
    virtual void OpenWebMail(const std::wstring& account, const std::wstring& peer);
    // The mail composer `owner` holds, to the recipients, with an HTML body
    // when given.
    virtual void OpenMail(QWidget* owner, const std::wstring& recipients, const std::wstring* htmlBody);
    // A box with only an OK button and no caption.
    virtual void Placeholder(QWidget* parent, const std::wstring& text);
};
void SetChatLinksEnvironment(IChatLinksEnvironment* environment); // null: the default
IChatLinksEnvironment& ChatLinksEnvironment();

namespace chat {

// A conversation view as an HTML mail body: pictures as
// "<IMG  src=\"file:///path\">" (a blank for one without a file), "<BR>"
// after each line, every text and path escaped so that message text never
// becomes markup.
std::wstring ViewAsHtml(const QTextDocument& view);
// The same body with the files the view's own pictures give a mail: a BMP
// picture as a JPEG copy in the user's temporary folder, made on a worker. `done`
// gets the body on this thread, of the view as it was when asked, once the
// copies are made; not when the view went meanwhile.
void ViewAsHtmlLater(CVisRichEditCtrl& view, std::function<void(std::wstring)> done);
std::wstring EscapeHtml(const std::wstring& text);

} // namespace chat
