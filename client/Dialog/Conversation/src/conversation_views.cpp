#include "conversation/conversation_views.h"

#include "faces/face_panel.h"
#include "richedit/small_edits.h"
#include "richedit/vis_rich_edit.h"
#include "utility/user_set.h"

#include <QFileInfo>
#include <QPainter>
#include <QTextBlockFormat>
#include <QTextCursor>

QTextCharFormat ConversationTextFormat(uint32_t color)
{
    richedit::CharFormatRecord record;
    record.face = L"微软雅黑";
    record.heightTwips = 180;
    record.color = color;
    return richedit::ToTextCharFormat(record);
}

QImage ConversationFilePicture()
{
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setBrush(Qt::white);
    painter.setPen(QColor(0x5B, 0x83, 0xB5));
    painter.drawRect(QRectF(3.5, 1.5, 9, 13));
    painter.drawLine(5, 5, 11, 5);
    painter.drawLine(5, 8, 11, 8);
    painter.drawLine(5, 11, 9, 11);
    return icon;
}

QImage BuiltInFaceStill(int number) { return QImage(faces::BuiltInFacePath(number)); }

void InsertFaceIntoInput(CVisRichEditCtrl& input, int faceId)
{
    if (faceId >= 9000) {
        // An absolute path: the process's current folder is never changed.
        const std::wstring path = faces::BuiltInFacePath(faceId - 9000).toStdWString();
        const richedit::PictureInfo record(path, faceId, 1,
                                           QFileInfo(QString::fromStdWString(path)).fileName().toStdWString());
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
    palette.setColor(QPalette::Base, QColor(223, 230, 247));
    strip->setPalette(palette);
    return strip;
}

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
    block.setLeftMargin(indentTwips * kDpi / 1440.0);
    cursor.insertBlock(block);
}
