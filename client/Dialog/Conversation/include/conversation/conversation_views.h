// What both conversation windows put into their views and input box: the
// text faces of the views and of the user's own messages, the file picture,
// the built-in faces, and the read-only notice strip.
#pragma once

#include "richedit/rules.h"

#include <QImage>
#include <QString>
#include <QTextCharFormat>

#include <cstdint>
#include <string>

class CMultilineEdit;
class CUserSet;
class CVisRichEditCtrl;
class QWidget;

// The conversation views' text face (the chat view and the history pane)
// in the given colour.
QTextCharFormat ConversationTextFormat(uint32_t color);
// The user's chat font from the settings, as the rich edit takes it.
richedit::CharFormatRecord UserFont(const CUserSet& settings);
// The small file picture the conversation views put before a file's line.
QImage ConversationFilePicture();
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
// The read-only notice strip of a conversation window, not yet placed.
CMultilineEdit* MakeNoticeStrip(QWidget* parent, const QString& objectName);
