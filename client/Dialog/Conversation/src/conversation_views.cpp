/*
 * Helpers for the conversation views: drawing small pictures, appending text, inserting faces, and
 * moving the user's font between the settings and a format record. The appending functions write
 * through a cursor of their own at the document's end, wherever the user's cursor is. Those named
 * Follow then make it the view's cursor, while AppendNotice scrolls the view instead. A message is
 * built in order: AppendMessageHeader, the body, then EndMessageBody, which takes the indent away
 * again.
 */
#include "conversation/conversation_views.h"

#include "controls/file_dialogs.h"
#include "faces/face_panel.h"
#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"
#include "utility/user_set.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>

QTextCharFormat ConversationTextFormat(uint32_t color)
{
    richedit::CharFormatRecord record;
    record.face = L"微软雅黑";
    // 9 points at 20 twips each.
    record.heightTwips = 180;
    record.color = color;
    return richedit::ToTextCharFormat(record);
}

// Text lines sit at y = 5, 8 and 11. Only the third is short, ending at x = 9 instead of 11, so a
// picture with one or two lines has full ones only.
QImage ConversationFilePicture(bool antialiased, int lines)
{
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    if (antialiased)
        painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::white);
    painter.setPen(QColor(0x5B, 0x83, 0xB5));
    // With antialiasing, the half coordinates put the one-pixel outline exactly on whole pixels;
    // whole coordinates would smear it over two.
    painter.drawRect(QRectF(3.5, 1.5, 9, 13));
    // Full lines of text, the last one shorter.
    for (int line = 0; line < lines; ++line)
        painter.drawLine(5, 5 + 3 * line, line == 2 ? 9 : 11, 5 + 3 * line);
    return icon;
}

QImage NoticeRulePicture()
{
    QImage rule(48, 12, QImage::Format_ARGB32);
    rule.fill(Qt::transparent);
    QPainter painter(&rule);
    painter.setPen(QColor(0xB5, 0xC9, 0xE0));
    painter.drawLine(0, 6, 47, 6);
    return rule;
}

QImage NoticeInfoPicture()
{
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x2F, 0x6F, 0xC4));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    painter.setPen(QPen(Qt::white, 2));
    painter.drawPoint(QPointF(8, 4.5));
    painter.drawLine(QPointF(8, 7), QPointF(8, 12));
    return icon;
}

QImage BuiltInFaceStill(int number) { return QImage(faces::BuiltInFacePath(number)); }

// Ids from 9000 up are built-in faces, so 9003 means number 3; lower ids are looked up among the
// face picker's items. An id not found there, or a picker not yet made, inserts nothing, but the
// input box still takes the focus.
void InsertFaceIntoInput(CVisRichEditCtrl& input, int faceId)
{
    if (faceId >= 9000) {
        // An absolute path: the process's current folder is never changed.
        const std::wstring path = faces::BuiltInFacePath(faceId - 9000).toStdWString();
        const richedit::PictureInfo record(path, faceId, 1,
                                           QFileInfo(QString::fromStdWString(path)).fileName().toStdWString());
        // When the animation cannot be inserted, a still of the same file goes in under the same
        // record, so the face keeps its id. A file that does not load gives a null image and
        // nothing is inserted.
        if (!input.InsertAnimatedImage(record, path)) {
            const QImage still = BuiltInFaceStill(faceId - 9000);
            if (!still.isNull())
                input.InsertBitmap(still, record, path);
        }
    } else if (const auto& picker = faces::ChatFacePickerSlot(); picker && picker->Panel()) {
        for (const faces::CFacePanel::FaceItem& item : picker->Panel()->Items()) {
            if (item.id == faceId) {
                const std::wstring path = item.path.toStdWString();
                input.InsertAnimatedImage(richedit::PictureInfo(path, faceId, 2, L""), path);
                break;
            }
        }
    }
    input.setFocus();
}

// The reverse of StoreChosenFont. The effect bits are read without consulting dwMask.
richedit::CharFormatRecord UserFont(const CUserSet& settings)
{
    const ChatCharFormat& font = settings.charFormat;
    richedit::CharFormatRecord record;
    record.heightTwips = font.yHeight;
    record.face = font.szFaceName;
    record.charset = font.bCharSet;
    record.bold = font.dwEffects & CFE_BOLD;
    record.italic = font.dwEffects & CFE_ITALIC;
    record.underline = font.dwEffects & CFE_UNDERLINE;
    record.strikeout = font.dwEffects & CFE_STRIKEOUT;
    record.color = font.crTextColor;
    return record;
}

CMultilineEdit* MakeNoticeStrip(QWidget* parent, const QString& objectName)
{
    auto* strip = new CMultilineEdit(parent);
    strip->setObjectName(objectName);
    strip->setReadOnly(true);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = strip->palette();
    // Base is the role a text edit fills its background with.
    palette.setColor(QPalette::Base, QColor(223, 230, 247));
    strip->setPalette(palette);
    return strip;
}

// Does not ask the view to scroll, so a caller adding several pieces decides when to move.
void AppendToView(CVisRichEditCtrl& view, const std::wstring& text, const QTextCharFormat& format)
{
    QTextCursor cursor(view.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdWString(text), format);
}

void AppendIndentedBreak(CVisRichEditCtrl& view, int indentTwips)
{
    constexpr int kDpi = 96;
    QTextCursor cursor(view.document());
    cursor.movePosition(QTextCursor::End);
    QTextBlockFormat block;
    // 1440 twips make an inch, so 300 twips are 20 pixels at 96 dpi. The floating divisor keeps
    // fractions.
    block.setLeftMargin(indentTwips * kDpi / 1440.0);
    // The new paragraph takes this format, not the previous one's, so the margin affects only what
    // follows the break.
    cursor.insertBlock(block);
}

// Leaves an empty, unindented paragraph at the end for the next header. If a file has already left
// an empty last paragraph, that one is reused with its margin reset, since another break would
// show as a blank line. A paragraph holding just a picture is not empty: the picture counts as a
// character.
void EndMessageBody(CVisRichEditCtrl& view, bool carriedFile)
{
    QTextCursor end(view.document());
    end.movePosition(QTextCursor::End);
    if (carriedFile && end.block().text().isEmpty()) {
        QTextBlockFormat block = end.blockFormat();
        block.setLeftMargin(0);
        end.setBlockFormat(block);
        return;
    }
    AppendIndentedBreak(view, 0);
}

void AppendAndFollow(CVisRichEditCtrl& view, const QString& text, const QTextCharFormat& format)
{
    QTextCursor cursor(view.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, format);
    // Setting the cursor scrolls it into view and also drops whatever selection the user had in
    // this view.
    view.setTextCursor(cursor);
}

void BreakAndFollow(CVisRichEditCtrl& view)
{
    QTextCursor cursor(view.document());
    cursor.movePosition(QTextCursor::End);
    // The default block format keeps an indent of the paragraph before from carrying over.
    cursor.insertBlock(QTextBlockFormat());
    view.setTextCursor(cursor);
}

void AppendPicture(CVisRichEditCtrl& view, const QImage& picture)
{
    QTextCursor cursor(view.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertImage(picture);
}

void AppendMessageHeader(CVisRichEditCtrl& view, const std::wstring& header, uint32_t color, int indentTwips)
{
    AppendToView(view, header, ConversationTextFormat(color));
    // The break comes after the header, so the indent applies to the body and the header keeps the
    // margin of the paragraph it was written into.
    AppendIndentedBreak(view, indentTwips);
}

void AppendNotice(CVisRichEditCtrl& view, const QImage& picture, const std::wstring& text,
                  const QTextCharFormat& format, bool separator)
{
    if (separator) {
        AppendPicture(view, NoticeRulePicture());
        AppendIndentedBreak(view, 0);
    }
    AppendPicture(view, picture);
    AppendToView(view, text, format);
    AppendIndentedBreak(view, 0);
    // Last, because the scroll bar's maximum grows with the text; an earlier call would stop short
    // of the end.
    ScrollViewToEnd(view);
}

// Moves the scroll bar alone, so the user's cursor and selection stay.
void ScrollViewToEnd(CVisRichEditCtrl& view) { view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum()); }

// ApplyChosenFont works in points, hence the division: 210 twips go in as 10.5. The charset has no
// field in ChosenFont and comes straight from the record.
void StoreChosenFont(CUserSet& settings, const richedit::CharFormatRecord& font)
{
    ChosenFont chosen;
    chosen.face = font.face;
    chosen.points = font.heightTwips / 20.0;
    chosen.bold = font.bold;
    chosen.italic = font.italic;
    chosen.underline = font.underline;
    chosen.strikeout = font.strikeout;
    chosen.color = font.color;
    const FontChoiceResult result = ApplyChosenFont(chosen);
    ChatCharFormat& format = settings.charFormat;
    format.szFaceName = result.face;
    format.yHeight = result.heightTwips;
    format.bCharSet = font.charset;
    format.crTextColor = result.color;
    // A chosen colour is the text's own, no longer the automatic one.
    format.dwMask |= CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_FACE | CFM_COLOR | CFM_SIZE;
    // Assigned whole, while the mask above only gains bits: effects that were switched off must
    // disappear, and so must the automatic colour bit, which would override crTextColor.
    format.dwEffects = (result.bold ? CFE_BOLD : 0) | (result.italic ? CFE_ITALIC : 0) |
                       (result.underline ? CFE_UNDERLINE : 0) | (result.strikeout ? CFE_STRIKEOUT : 0);
}

QMenu* MakeCommandMenu(QWidget* parent, std::initializer_list<std::pair<uint32_t, QString>> commands,
                       std::function<void(uint32_t)> chosen)
{
    auto* menu = new QMenu(parent);
    for (const auto& [command, text] : commands) {
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        action->setData(command);
        // The handler holds copies of the callback and the command because it runs long after this
        // function has returned. With the menu as context, the connection ends when the menu is
        // deleted.
        QObject::connect(action, &QAction::triggered, menu, [chosen, command = command] { chosen(command); });
    }
    return menu;
}

// A checkable action flips its own tick when triggered. Setting every tick from the command clears
// stale ones; a command not in the menu leaves none ticked.
void TickCommand(QMenu& menu, uint32_t command)
{
    for (QAction* action : menu.actions())
        action->setChecked(action->data().toUInt() == command);
}

// Windows filters "所有文件 (*.*)|*.*||"; Qt writes a filter as a name and
// its patterns, and "*" also matches the many files here without a dot.
std::wstring ChooseAnyFile(QWidget* parent)
{
    return filedialog::OpenFile(parent, QString(), QStringLiteral("所有文件 (*)")).toStdWString();
}

std::wstring ChooseSaveFile(QWidget* parent, const std::wstring& storedPath)
{
    return filedialog::SaveFile(parent, QString(), QStringLiteral("所有文件 (*)"), QString::fromStdWString(storedPath))
        .toStdWString();
}
