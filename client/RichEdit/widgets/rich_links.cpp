// The links of the rich edit: appended texts with a link format, one record
// per link, and what a click on one does.
#include "richedit/vis_rich_edit.h"

#include "richedit/small_edits.h"

#include "platform/text.h"

#include <QApplication>
#include <QRegularExpression>
#include <QStringView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <filesystem>

namespace {

constexpr int kLinkFaceTwips = 180;
const QColor kLinkColour(0, 0, 255);
const QColor kDisabledLinkColour(84, 84, 84);

QTextCharFormat PlainFormat()
{
    QTextCharFormat format;
    format.setFontFamilies({QStringLiteral("微软雅黑")});
    format.setFontPointSize(kLinkFaceTwips / 20.0);
    format.setFontWeight(QFont::Normal);
    format.setFontItalic(false);
    format.setFontUnderline(false);
    format.setFontStrikeOut(false);
    format.setForeground(QColor(Qt::black));
    format.setAnchor(false);
    format.setAnchorHref(QString());
    return format;
}

// What the link text is inserted in: the look of the text at the end it
// follows (slant, strike-out and background stay; the link's face, size,
// weight, line and colour are then set over it), never what marks an
// object there.
QTextCharFormat EndTextFormat(const QTextCursor& end)
{
    // What the link's own format leaves as it was.
    static constexpr int kKept[] = {QTextFormat::FontItalic, QTextFormat::FontStrikeOut, QTextFormat::BackgroundBrush};
    const QTextCharFormat at = end.charFormat();
    QTextCharFormat format;
    for (int property : kKept)
        if (at.hasProperty(property))
            format.setProperty(property, at.property(property));
    return format;
}

// Wait cursor while a click is handled.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

bool IsAddressCharacter(QChar c)
{
    // The characters of an address as written (RFC 3986): the address
    // pattern of LinkAddresses matches runs of them.
    static const QString kMarks = QStringLiteral("-._~:/?#[]@!$&'()*+,;=%");
    return (c.unicode() < 0x80 && c.isLetterOrNumber()) || kMarks.contains(c);
}

} // namespace

void CVisRichEditCtrl::ApplyLinkFormat(int start, int end)
{
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setFontFamilies({QStringLiteral("微软雅黑")});
    format.setFontPointSize(kLinkFaceTwips / 20.0);
    format.setFontWeight(QFont::Normal);
    format.setAnchor(true);
    format.setAnchorHref(QStringLiteral("link"));
    format.setFontUnderline(true);
    format.setForeground(kLinkColour);
    cursor.mergeCharFormat(format);
}

void CVisRichEditCtrl::AppendLinkRecord(const std::wstring& text, const LinkRecord& given)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const int start = cursor.position();
    cursor.insertText(QString::fromStdWString(text), EndTextFormat(cursor));
    const int end = cursor.position();
    cursor.insertText(QStringLiteral(" "), PlainFormat());
    ApplyLinkFormat(start, end);
    setTextCursor(cursor);
    ScrollToBottom();

    LinkRecord record = given;
    record.start = start;
    record.length = end - start;
    m_links.push_back(std::move(record));
}

void CVisRichEditCtrl::MarkLink(int start, int end, const LinkRecord& given)
{
    const int last = document()->characterCount() - 1;
    start = std::clamp(start, 0, last);
    end = std::clamp(end, start, last);
    if (end == start)
        return;
    ApplyLinkFormat(start, end);
    LinkRecord record = given;
    record.start = start;
    record.length = end - start;
    m_links.push_back(std::move(record));
}

int CVisRichEditCtrl::LinkAddresses(int start, int end, int maxChars)
{
    // The characters of an address as written (RFC 3986), so that the
    // words after one, Chinese ones included, stay plain.
    static const QRegularExpression kAddress(
        QStringLiteral(R"((?:https?://|mailto:)[A-Za-z0-9\-._~:/?#\[\]@!$&'()*+,;=%]+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QString kSentenceEnd = QStringLiteral(".,;:!?')");
    end = std::min(end, document()->characterCount() - 1);
    maxChars = std::max(maxChars, 1);
    QTextCursor edit(document());
    edit.beginEditBlock();
    int position = std::max(start, 0);
    for (int spent = 0; position < end && spent < maxChars;) {
        const QTextBlock block = document()->findBlock(position);
        if (!block.isValid()) {
            position = end;
            break;
        }
        // The paragraph is read a character or a window at a time, never
        // copied whole, so that a long one costs each step only its window.
        const QTextDocument* doc = document();
        const int blockStart = block.position();
        const int blockSize = block.length() - 1;
        const auto text = [doc, blockStart](int offset) { return doc->characterAt(blockStart + offset); };
        const int from = position - blockStart;
        const int stop = std::min(blockSize, end - blockStart);
        // What this step looks at of the paragraph ends after a character
        // no address holds, so that no address is cut by the step's end;
        // a run of address characters longer than the bound is taken
        // whole.
        int windowEnd = stop;
        if (stop - from > maxChars - spent) {
            windowEnd = from + (maxChars - spent);
            int cut = windowEnd;
            while (cut > from && IsAddressCharacter(text(cut - 1)))
                --cut;
            if (cut > from) {
                windowEnd = cut;
            } else {
                while (windowEnd < stop && IsAddressCharacter(text(windowEnd)))
                    ++windowEnd;
            }
        }
        QTextCursor span(document());
        span.setPosition(blockStart + from);
        span.setPosition(blockStart + windowEnd, QTextCursor::KeepAnchor);
        const QString window = span.selectedText();
        for (auto it = kAddress.globalMatch(window); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            QString address = match.captured();
            while (!address.isEmpty() && kSentenceEnd.contains(address.back()))
                address.chop(1);
            const int linkFrom = blockStart + from + int(match.capturedStart());
            const int linkTo = linkFrom + int(address.size());
            if (linkFrom < start || linkTo > end || !IsWebOrMailAddress(address))
                continue;
            QTextCursor range(document());
            range.setPosition(linkFrom);
            range.setPosition(linkTo, QTextCursor::KeepAnchor);
            QTextCharFormat link;
            link.setAnchor(true);
            link.setAnchorHref(QStringLiteral("link"));
            link.setFontUnderline(true);
            link.setForeground(kLinkColour);
            range.mergeCharFormat(link);
        }
        // The paragraph's end counts one, so that many empty ones are
        // bounded too.
        spent += windowEnd - from + 1;
        position = (windowEnd < stop || stop < blockSize) ? blockStart + windowEnd : blockStart + block.length();
    }
    edit.endEditBlock();
    return std::min(position, end);
}

void CVisRichEditCtrl::AppendLink(const std::wstring& text, int kind, int value, const std::wstring& target)
{
    if (!target.empty()) {
        LinkRecord record;
        record.kind = kind;
        record.value = value;
        record.target = target;
        AppendLinkRecord(text, record);
        return;
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const int start = cursor.position();
    cursor.insertText(QString::fromStdWString(text), EndTextFormat(cursor));
    const int end = cursor.position();
    cursor.insertText(QStringLiteral(" "), PlainFormat());
    ApplyLinkFormat(start, end);
    setTextCursor(cursor);
    ScrollToBottom();
}

void CVisRichEditCtrl::DeleteLinkTempFiles()
{
    for (const LinkRecord& record : m_links) {
        if (record.kind != 1 || record.target.empty())
            continue;
        std::error_code ec;
        std::filesystem::remove(platform::W2UTF8(record.target), ec);
    }
}

void CVisRichEditCtrl::UnlinkRange(int start, int end)
{
    QTextCursor cursor(document());
    cursor.setPosition(std::clamp(start, 0, document()->characterCount() - 1));
    cursor.setPosition(std::clamp(end, 0, document()->characterCount() - 1), QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setAnchor(false);
    format.setAnchorHref(QString());
    format.setFontUnderline(true);
    format.setForeground(kDisabledLinkColour);
    cursor.mergeCharFormat(format);
    setTextCursor(EndCursor());
}

void CVisRichEditCtrl::UnlinkGroup(int value)
{
    // Every link of the group is disabled, not only the run of records from
    // the first: one left active without its record would open its own text.
    for (const LinkRecord& record : m_links)
        if (record.value == value)
            UnlinkRange(record.start, record.start + record.length);
    m_links.erase(std::remove_if(m_links.begin(), m_links.end(),
                                 [value](const LinkRecord& record) { return record.value == value; }),
                  m_links.end());
}

bool CVisRichEditCtrl::IsLinkAt(int position) const
{
    if (position < 0 || position >= document()->characterCount() - 1)
        return false;
    // The format of the character at the position itself; a cursor would
    // report the next line's first character for a line's end.
    const QTextBlock block = document()->findBlock(position);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.isValid() && fragment.contains(position))
            return fragment.charFormat().isAnchor();
    }
    return false;
}

std::pair<int, int> CVisRichEditCtrl::LinkRange(int position) const
{
    int first = position;
    while (first > 0 && IsLinkAt(first - 1))
        --first;
    int end = position;
    while (IsLinkAt(end))
        ++end;
    return {first, end};
}

bool CVisRichEditCtrl::SendFileAsOfflineObject(const std::wstring& path, const std::wstring& zipFolder)
{
    std::wstring fileName;
    const richedit::WriteResult result = richedit::WriteOfflineFileObject(path, zipFolder, fileName);
    if (result.status != richedit::WriteStatus::Body) {
        if (m_showMessage)
            m_showMessage(QString::fromStdWString(result.text));
        return false;
    }
    // The parent answers 0 when it could not send the file: the links stay.
    return SendToParent(richedit::kMsgOfflineFile, reinterpret_cast<uintptr_t>(fileName.c_str()),
                        reinterpret_cast<intptr_t>(result.text.c_str())) != 0;
}

int CVisRichEditCtrl::OnLink(int position)
{
    if (!IsLinkAt(position))
        return 0;
    WaitCursor wait;
    const auto [first, end] = LinkRange(position);
    QTextCursor selection(document());
    selection.setPosition(first);
    selection.setPosition(end, QTextCursor::KeepAnchor);
    setTextCursor(selection);

    const auto found = std::find_if(m_links.begin(), m_links.end(),
                                    [first = first](const LinkRecord& record) { return record.start == first; });
    if (found == m_links.end()) {
        // Only web and mail addresses are opened from text without a record:
        // the text may come from a peer.
        const QString text = selection.selectedText();
        if (IsWebOrMailAddress(text) && m_openUrl)
            m_openUrl(text.trimmed().toStdString());
        return 1;
    }
    // The record is copied: the actions below may remove it from the list.
    const LinkRecord record = *found;
    auto target = reinterpret_cast<intptr_t>(record.target.c_str());
    switch (record.kind) {
    case 1:
        SendToParent(richedit::kMsgLinkAction, static_cast<uintptr_t>(record.extra), target);
        break;
    case 2:
        if (SendFileAsOfflineObject(record.target, record.second))
            UnlinkGroup(record.value);
        break;
    case 3:
        SendToParent(richedit::kMsgLinkCancel, 0, target);
        UnlinkGroup(record.value);
        break;
    case 4:
        SendToParent(richedit::kMsgLinkAccept, 0, target);
        UnlinkGroup(record.value);
        break;
    case 5:
        if (SendToParent(richedit::kMsgLinkSaveAs, 0, target) == 0)
            UnlinkGroup(record.value);
        break;
    case 6:
        SendToParent(richedit::kMsgLinkRefuse, 0, target);
        UnlinkGroup(record.value);
        break;
    case 7:
        SendToParent(richedit::kMsgLinkPosition, 0, record.start);
        break;
    case 8: {
        std::error_code ec;
        if (!std::filesystem::exists(platform::W2UTF8(record.target), ec)) {
            if (m_showMessage)
                m_showMessage(QStringLiteral("文件不存在"));
        } else if (m_openUrl) {
            m_openUrl(platform::W2UTF8(record.target));
        }
        break;
    }
    case 9:
        if (m_openUrl)
            m_openUrl(platform::W2UTF8(record.target));
        break;
    case 10:
        SendToParent(richedit::kMsgLinkSettings, 0, target);
        break;
    default:
        break;
    }
    return 0;
}
