// What the rich text widgets decide, as plain functions tested without a
// screen: message numbers, the send key, paste precedence, the context
// menus, the font conversions in twips, the BMP file and save-as.
#pragma once

#include "common/font_record.h"

#include <QString>
#include <QStringView>
#include <Qt>

#include <cstdint>
#include <string>
#include <string_view>

class QImage;
class QTextCharFormat;

namespace richedit {

// ---- Messages to the parent window --------------------------------------------
constexpr uint32_t kWmCommand = 0x0111;      // wParam: the command id
constexpr uint32_t kCmdSend = 3001;          // kWmCommand: the send key was pressed
constexpr uint32_t kMsgLinkAction = 2353;    // kind 1: wParam extra, lParam const wchar_t* target
constexpr uint32_t kMsgOfflineFile = 2354;   // wParam const wchar_t* file name, lParam const wchar_t* document
constexpr uint32_t kMsgLinkCancel = 2355;    // lParam const wchar_t* target
constexpr uint32_t kMsgLinkAccept = 2356;
constexpr uint32_t kMsgLinkRefuse = 2357;
constexpr uint32_t kMsgLinkSaveAs = 2358;    // the parent's 0 disables the group
constexpr uint32_t kMsgLinkPosition = 2359;  // lParam the link's start position
constexpr uint32_t kMsgSelectedPicture = 2360; // lParam const wchar_t* path (empty: none)
constexpr uint32_t kMsgLinkSettings = 2361;  // lParam const wchar_t* target

// Commands of the edit's menus and of its owner.
enum EditCommand : uint32_t {
    kCmdSaveAs = 100,
    kCmdSendPicturePath = 101,
    kCmdCopy = 57634,
    kCmdCut = 57635,
    kCmdPaste = 57637,
    kCmdSelectAll = 57642,
    kCmdUndo = 57643,
};
bool IsOwnerRoutedCommand(uint32_t command);

// The clipboard type of the rich format, a mime type, as the desktop's
// clipboard names its formats (not a registered format name); data of this
// type pastes nothing.
inline constexpr const char* kRichFormatMimeType = "application/x-ovikricheditformat";

// ---- Keys ---------------------------------------------------------------------
// Send-key flag 0: Enter sends, Ctrl+Enter breaks the line; 1: the reverse.
bool EnterSends(int sendKeyFlag, bool ctrlHeld);

// ---- Paste --------------------------------------------------------------------
// Formatted text (the clipboard's HTML) goes before its plain text: the
// standard paste takes the richest text the edit can show.
enum class PasteChoice { Nothing, FirstFile, Image, FormattedText, PlainText };
PasteChoice ChoosePaste(bool hasRichFormat, bool hasLocalFiles, bool hasImage, bool hasFormattedText, bool hasText);

// Pasted markup is outside input, and what the document's parser spends on
// it grows much faster than its length: thousands of nested elements or
// list items held the window for seconds to minutes. One pass over the
// markup, linear in its length, decides what of it is parsed:
// - only a start of it: the markup up to where its text already holds more
//   characters than `room` (the edit's room for them), as counted here
//   (non-blank text outside the head, style sheets and scripts, an entity
//   as one, a cell or a line break as one, which the parser's text holds at
//   least), since no more of it can go in;
// - without its "link" elements, which name style sheets that are never
//   read, and which the parser takes for elements holding the rest of the
//   markup, hidden (a selection with one showed nothing);
// - and only when that start stays within the bounds below; otherwise
//   `formatted` is false and the text goes in without its look.
// `text` is the markup's own text (tags left out, entities read, blocks and
// line breaks as line breaks, blanks joined), at least `room` characters of
// it when it has them: for a clipboard that has markup and no plain text.
struct PastedMarkup {
    bool formatted = false;
    QString markup;
    QString text;
};
// The bounds of the markup parsed (each measured to cost at most tens of
// milliseconds to parse).
constexpr qsizetype kPastedMarkupChars = 256 * 1024;
constexpr int kPastedTags = 8192; // start and end tags
constexpr int kPastedDepth = 256;
constexpr int kPastedTables = 128;
constexpr int kPastedTableDepth = 16;
constexpr int kPastedListItems = 1024;
constexpr qsizetype kPastedStyleChars = 32 * 1024;
PastedMarkup PlanPastedMarkup(QStringView html, int room);

// ---- Context menu -------------------------------------------------------------
enum class ContextMenuChoice { EditMenu, PictureMenu };
// The picture menu only for a selection of objects without text.
ContextMenuChoice ChooseContextMenu(int selectedObjects, int selectedTextCharacters);

// ---- Fonts ----------------------------------------------------------------------
// A character format as the edit keeps it: size in twips (1/20 point).
struct CharFormatRecord {
    int heightTwips = 0;
    std::wstring face;
    uint8_t charset = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    uint32_t color = 0; // COLORREF 0x00BBGGRR
};

// Rounded a * b / c, halves away from zero; -1 when c is 0.
int MulDiv(int a, int b, int c);
// height in twips = -20 * MulDiv(font height, 72, dpiY); bold exactly at 700.
CharFormatRecord LogFontToCharFormat(const FontRecord& font, int dpiY);
// height = -MulDiv(twips, dpiY, 1440); weight 700 or 400.
FontRecord CharFormatToLogFont(const CharFormatRecord& format, int dpiY);
QTextCharFormat ToTextCharFormat(const CharFormatRecord& format);
CharFormatRecord FromTextCharFormat(const QTextCharFormat& format);

// ---- Pictures -------------------------------------------------------------------
// A 24-bit bottom-up BMP file: the 14-byte file header {"BM", file size =
// 40 + colour table + image + 14, 0, 0, bits offset = 40 + colour table + 14},
// the 40-byte header, then rows padded to 4 bytes. Empty for a null image.
std::string MakeBmpFile(const QImage& image);

enum class SaveFormat { CopyFile, Jpeg, Bmp };
// A GIF picture is copied as it is; any other is written as JPEG when the
// chosen name ends in "jpg" (any case) and as BMP otherwise.
SaveFormat ChooseSaveFormat(bool sourceIsGif, std::wstring_view chosenPath);

// ---- Paragraphs -----------------------------------------------------------------
// The direction of the first strong character of `text`, as the text layout
// finds a paragraph's: right to left for a Hebrew or Arabic letter, left to
// right for any other letter; LayoutDirectionAuto when it has none.
Qt::LayoutDirection FirstStrongDirection(QStringView text);

} // namespace richedit
