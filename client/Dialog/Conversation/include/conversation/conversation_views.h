// What both conversation windows put into their views and input box: the
// text faces of the views and of the user's own messages, the notice and
// file pictures, the built-in faces, the lines appended to a view, the
// read-only notice strip, the chat font and the menus of commands.
#pragma once

#include "conversation/font_choice.h"

#include "richedit/rules.h"

#include <QFont>
#include <QImage>
#include <QString>
#include <QTextCharFormat>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

class CMultilineEdit;
class CUserSet;
class CVisRichEditCtrl;
class QMenu;
class QWidget;

// The conversation views' text face (the chat view and the history pane)
// in the given colour.
QTextCharFormat ConversationTextFormat(uint32_t color);
// The user's chat font from the settings, as the rich edit takes it.
richedit::CharFormatRecord UserFont(const CUserSet& settings);
// The small file picture the conversation views put before a file's line:
// a page with `lines` lines of text, drawn smooth when `antialiased` (the
// notices' look) or pixel-exact (the history pane's and an offered file's).
QImage ConversationFilePicture(bool antialiased = false, int lines = 3);
// The rule drawn on its own line above a notice.
QImage NoticeRulePicture();
// The information mark before a notice (nudges, offline, room notices).
QImage NoticeInfoPicture();
// A built-in face's still picture, for a view that cannot animate it.
QImage BuiltInFaceStill(int number);
// Puts face `faceId` into a conversation window's input box: a built-in face
// (9000 and up) by its absolute path, animated or else still; a custom face
// from the face picker's panel. The box takes the focus.
void InsertFaceIntoInput(CVisRichEditCtrl& input, int faceId);
// Appends text in the format at the end of a conversation view.
void AppendToView(CVisRichEditCtrl& view, const std::wstring& text, const QTextCharFormat& format);
// Starts a new paragraph at the end of a conversation view, indented by
// `indentTwips` at the views' design resolution of 96 dots per inch.
void AppendIndentedBreak(CVisRichEditCtrl& view, int indentTwips);
// Ends a received message's body: the next block starts unindented on a
// line of its own; after a body that only carried a file, on the body's
// line, still empty, so that the file's block follows the header without an
// empty line between them.
void EndMessageBody(CVisRichEditCtrl& view, bool carriedFile);
// Appends text, or starts a plain new paragraph, at the end of a view and
// puts the view's cursor there (where the next link goes).
void AppendAndFollow(CVisRichEditCtrl& view, const QString& text, const QTextCharFormat& format);
void BreakAndFollow(CVisRichEditCtrl& view);
// Appends a picture at the end of a view.
void AppendPicture(CVisRichEditCtrl& view, const QImage& picture);
// A message's header line in `color` (the views' text face), and the
// paragraph of its body, indented by `indentTwips`.
void AppendMessageHeader(CVisRichEditCtrl& view, const std::wstring& header, uint32_t color, int indentTwips);
// A notice in the view: the rule on a line of its own when `separator`,
// then the picture and the text in the format on one line; the view
// scrolls to its end.
void AppendNotice(CVisRichEditCtrl& view, const QImage& picture, const std::wstring& text,
                  const QTextCharFormat& format, bool separator);
// Scrolls a view to its end.
void ScrollViewToEnd(CVisRichEditCtrl& view);
// The read-only notice strip of a conversation window, not yet placed.
CMultilineEdit* MakeNoticeStrip(QWidget* parent, const QString& objectName);

// Makes the font chosen in the font dialog the user's chat font, whole:
// face, size, effects and colour (ApplyChosenFont's rules). Not saved here.
void StoreChosenFont(CUserSet& settings, const richedit::CharFormatRecord& font);

// A pop-up menu of checkable commands, each action holding its command;
// choosing one calls `chosen` with it.
QMenu* MakeCommandMenu(QWidget* parent, std::initializer_list<std::pair<uint32_t, QString>> commands,
                       std::function<void(uint32_t)> chosen);
// Ticks the action of `command` and clears the others.
void TickCommand(QMenu& menu, uint32_t command);

// The file dialogs of a conversation: any file to send, and where to save a
// received one (the dialog asks before replacing an existing file). Saving
// proposes the stored file's path: the dialog starts in its folder (the
// received-files folder) with its name filled in. Empty when the user
// cancels.
std::wstring ChooseAnyFile(QWidget* parent);
std::wstring ChooseSaveFile(QWidget* parent, const std::wstring& storedPath);
