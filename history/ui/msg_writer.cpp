#include "msg_writer.h"
#include "qt_text.h"

#include "common/history_body.h"
#include "platform/bounded_picture.h"
#include "richedit/picture_objects.h"

#include <QTextBlockFormat>
#include <QTextBoundaryFinder>
#include <QRegularExpression>
#include <QTextCharFormat>
#include <QUrl>

#include <algorithm>

namespace {

constexpr double kTwipsPerPixel = 15.0;

using ledra_text::Q;

} // namespace

QString ViewText(const std::wstring& text)
{
    QString out = Q(text);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QChar(u'\r'), QChar(u'\n'));
    return out;
}

namespace {

// Where a paragraph cut out of `line` from `start` may end: the last
// line-break opportunity after `start` among the characters just before
// `limit`, else `limit` (never inside a surrogate pair).
qsizetype PartEnd(QStringView line, qsizetype start, qsizetype limit)
{
    if (limit >= line.size())
        return line.size();
    constexpr qsizetype kLookBack = 256;
    const qsizetype windowStart = std::max(start, limit - kLookBack);
    // One character past the limit, so that whether a line may end at the
    // limit is known.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, line.constData() + windowStart,
                               limit + 1 - windowStart);
    finder.setPosition(limit - windowStart);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    if (finder.position() > 0)
        return windowStart + finder.position();
    return line.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
}

} // namespace

QString ViewTextInParts(const std::wstring& text)
{
    const QString whole = ViewText(text);
    if (whole.size() <= CMsgWriter::kLongTextChars)
        return whole;
    QString out;
    out.reserve(whole.size() + whole.size() / CMsgWriter::kPartChars + 1);
    qsizetype lineStart = 0;
    while (lineStart <= whole.size()) {
        qsizetype lineEnd = whole.indexOf(QChar(u'\n'), lineStart);
        if (lineEnd < 0)
            lineEnd = whole.size();
        const QStringView line = QStringView(whole).mid(lineStart, lineEnd - lineStart);
        if (line.size() <= CMsgWriter::kLongTextChars) {
            out += line;
        } else {
            for (qsizetype at = 0; at < line.size();) {
                const qsizetype end = PartEnd(line, at, at + CMsgWriter::kPartChars);
                if (at > 0)
                    out += QChar(u'\n');
                out += line.mid(at, end - at);
                at = end;
            }
        }
        if (lineEnd < whole.size())
            out += QChar(u'\n');
        lineStart = lineEnd + 1;
    }
    return out;
}

QString LeftOutNotice(size_t leftOut)
{
    return ViewText(history_body::LeftOutNotice(leftOut));
}

QColor CMsgWriter::FromColorRef(uint32_t color)
{
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

QString CMsgWriter::LinkHref(int start, int end)
{
    return QStringLiteral("ledra-link:%1-%2").arg(start).arg(end);
}

bool CMsgWriter::ParseLinkHref(const QString& href, int& start, int& end)
{
    static const QString kPrefix = QStringLiteral("ledra-link:");
    if (!href.startsWith(kPrefix))
        return false;
    const QStringList parts = href.mid(kPrefix.size()).split(u'-');
    if (parts.size() != 2)
        return false;
    bool ok1 = false, ok2 = false;
    start = parts[0].toInt(&ok1);
    end = parts[1].toInt(&ok2);
    return ok1 && ok2;
}

void CMsgWriter::SetZoom(int numerator, int denominator)
{
    m_zoomNum = numerator;
    m_zoomDen = denominator;
}

double CMsgWriter::Scaled(int points) const
{
    if (m_zoomNum <= 0 || m_zoomDen <= 0)
        return points;
    return static_cast<double>(points) * m_zoomNum / m_zoomDen;
}

QString CMsgWriter::SafeWebAddress(const QString& href)
{
    const QUrl url(href.startsWith(QStringLiteral("www."), Qt::CaseInsensitive) ? QStringLiteral("http://") + href
                                                                                  : href);
    static const QStringList kSchemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
                                         QStringLiteral("mailto")};
    if (!url.isValid() || !kSchemes.contains(url.scheme().toLower()) ||
        (url.scheme().toLower() != QStringLiteral("mailto") && url.host().isEmpty()))
        return {};
    return url.toString();
}

void CMsgWriter::MarkAddresses(int start, const QString& text)
{
    if (!m_detectAddresses)
        return;
    // Addresses become links, as the rich edit's automatic URL detection
    // does.
    static const QRegularExpression kAddress(
        QStringLiteral(R"((?:https?://|ftp://|mailto:|www\.)[^\s<>"]+)"), QRegularExpression::CaseInsensitiveOption);
    for (auto it = kAddress.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QTextCursor range(m_doc);
        range.setPosition(start + static_cast<int>(match.capturedStart()));
        range.setPosition(start + static_cast<int>(match.capturedEnd()), QTextCursor::KeepAnchor);
        QTextCharFormat link;
        link.setAnchor(true);
        link.setAnchorHref(match.captured());
        link.setFontUnderline(true);
        range.mergeCharFormat(link);
    }
}

void CMsgWriter::SetHighlight(bool on, const std::wstring* keyword)
{
    m_highlight = on;
    if (keyword)
        m_keyword = *keyword;
}

int CMsgWriter::Length() const
{
    // The document always ends in one paragraph mark that cannot be written
    // over; positions run from 0 to characterCount() - 1.
    return m_doc->characterCount() - 1;
}

void CMsgWriter::ToEnd()
{
    m_cursor = QTextCursor(m_doc);
    m_cursor.movePosition(QTextCursor::End);
}

std::pair<int, int> CMsgWriter::InsertFormatted(const QString& text, const Style& style)
{
    QTextCharFormat format;
    format.setFontFamilies({style.face});
    format.setFontPointSize(Scaled(style.points));
    m_points = style.points;
    format.setForeground(FromColorRef(style.color));
    format.setFontWeight(style.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(style.italic);
    format.setFontUnderline(style.underline);
    format.setAnchor(false);
    const int start = m_cursor.position();
    m_cursor.insertText(text, format);
    SetIndent(start, m_cursor.position(), style.indent);
    MarkAddresses(start, text);
    return {start, m_cursor.position()};
}

std::pair<int, int> CMsgWriter::InsertLink(const QString& text, int indent, bool keepStyle)
{
    QTextCharFormat format = keepStyle ? m_cursor.charFormat() : QTextCharFormat();
    if (!keepStyle) {
        format.setFontFamilies({QStringLiteral("微软雅黑")});
        format.setFontPointSize(Scaled(9));
        format.setForeground(QColor(0, 0, 0));
    }
    const int start = m_cursor.position();
    const int end = start + static_cast<int>(text.size());
    format.setAnchor(true);
    format.setAnchorHref(LinkHref(start, end));
    format.setFontUnderline(true);
    format.setFontWeight(QFont::Normal);
    m_cursor.insertText(text, format);
    SetIndent(start, end, indent);
    // Text after the link must not continue it.
    QTextCharFormat after = format;
    after.setAnchor(false);
    after.setAnchorHref(QString());
    after.setFontUnderline(false);
    m_cursor.setCharFormat(after);
    return {start, end};
}

void CMsgWriter::InsertPlain(const QString& text)
{
    QTextCharFormat format = m_cursor.charFormat();
    format.setAnchor(false);
    format.setAnchorHref(QString());
    const int start = m_cursor.position();
    m_cursor.insertText(text, format);
    MarkAddresses(start, text);
}

void CMsgWriter::SetIndent(int twips)
{
    QTextBlockFormat block = m_cursor.blockFormat();
    block.setLeftMargin(twips / kTwipsPerPixel);
    m_cursor.setBlockFormat(block);
}

void CMsgWriter::SetIndent(int start, int end, int twips)
{
    // Every paragraph the written range touches takes the indent, also the
    // first lines of a text that holds line breaks.
    QTextCursor range(m_doc);
    range.setPosition(start);
    range.setPosition(end, QTextCursor::KeepAnchor);
    QTextBlockFormat block;
    block.setLeftMargin(twips / kTwipsPerPixel);
    range.mergeBlockFormat(block);
}

void CMsgWriter::InsertPicture(const std::wstring& path)
{
    // A face that cannot be loaded is left out; the rest of the entry stays.
    if (m_pictures)
        m_pictures->Insert(m_cursor, path);
}

CMsgWriter::LineSoFar CMsgWriter::BeforeCursor() const
{
    if (m_cursor.atBlockStart())
        return LineSoFar::Nothing;
    const QChar before = m_doc->characterAt(m_cursor.position() - 1);
    if (before == QChar::LineSeparator)
        return LineSoFar::Nothing;
    if (before == QChar::ObjectReplacementCharacter) {
        // The format of the character before a position is the position's.
        QTextCursor probe(m_doc);
        probe.setPosition(m_cursor.position());
        if (probe.charFormat().verticalAlignment() == QTextCharFormat::AlignTop)
            return LineSoFar::Pictures;
    }
    return LineSoFar::Text;
}

void CMsgWriter::EndPictureLine()
{
    // The break takes no font of its own: it ends a line of pictures, which
    // are written without one.
    if (BeforeCursor() == LineSoFar::Pictures)
        m_cursor.insertText(QString(QChar::LineSeparator), QTextCharFormat());
}

void CMsgWriter::SetPictureLine(int at, LineSoFar before)
{
    QTextCursor picture(m_doc);
    picture.setPosition(at);
    picture.setPosition(at + 1, QTextCursor::KeepAnchor);
    QTextCharFormat top;
    top.setVerticalAlignment(QTextCharFormat::AlignTop);
    picture.mergeCharFormat(top);
    if (before != LineSoFar::Text)
        return;
    // The break ends the text's line in the text's own format, so that
    // line keeps its height; a link does not run on over it.
    QTextCursor end(m_doc);
    end.setPosition(at);
    QTextCharFormat format = end.charFormat();
    format.setAnchor(false);
    format.setAnchorHref(QString());
    end.insertText(QString(QChar::LineSeparator), format);
}

void CMsgWriter::InsertBodyText(const std::wstring& text, const MsgFont& font, int indent, size_t leftOut)
{
    Style style;
    const std::wstring face = font.FaceName();
    if (!face.empty())
        style.face = Q(face);
    // Only a positive height changes the size; otherwise the current one stays.
    style.points = font.height > 0 ? font.height : m_points;
    style.color = font.color;
    style.bold = font.weight == 700;
    style.italic = font.italic != 0;
    style.underline = font.underline != 0;
    style.indent = indent;
    QString shown = ViewTextInParts(text);
    if (leftOut > 0)
        shown += LeftOutNotice(leftOut);
    const auto [start, end] = InsertFormatted(shown, style);
    if (!m_highlight || m_keyword.empty())
        return;
    const QString keyword = ViewText(m_keyword);
    const qsizetype at = shown.indexOf(keyword);
    if (at < 0)
        return;
    QTextCursor mark(m_doc);
    mark.setPosition(start + static_cast<int>(at));
    mark.setPosition(start + static_cast<int>(at + keyword.size()), QTextCursor::KeepAnchor);
    // The keyword is written again in the record's font, in amber letters.
    QTextCharFormat amber;
    amber.setForeground(FromColorRef(kKeywordColor));
    mark.mergeCharFormat(amber);
    // The keyword is written with a start indent of 0, which its paragraph
    // takes on.
    QTextBlockFormat block = mark.blockFormat();
    block.setLeftMargin(0);
    mark.setBlockFormat(block);
    (void)end;
}

void CMsgWriter::WriteBody(const MsgRecord& record)
{
    // The entry's pictures share one budget of decoded pixels, and the
    // page's pictures one more (the picture objects'), each costed from its
    // header before it is decoded: one past what is left shows as its
    // placeholder text, so an entry and a page cost a bounded amount of
    // memory whatever their pictures claim.
    const auto message = std::make_shared<PicturesOfMessage>();
    platform::PictureBudget& budget = message->pixels;
    for (const BodyItem& item : record.items) {
        if (item.kind == L"0") {
            EndPictureLine();
            InsertBodyText(item.text, record.font, 200, item.leftOut);
        } else if (item.kind == L"4") {
            EndPictureLine();
            InsertPlain(ViewText(L"接收文件 : " + item.text));
            SetIndent(0);
            InsertPlain(QStringLiteral("\n"));
            SetIndent(0);
            const auto [fs, fe] = InsertLink(QStringLiteral("打开文件"), 500, true);
            if (m_fileLink)
                m_fileLink({0, fs, fe, L"FILE_LINK", item.text});
            InsertPlain(QStringLiteral("\t"));
            const auto [ps, pe] = InsertLink(QStringLiteral("打开文件夹"), 500, true);
            if (m_fileLink)
                m_fileLink({0, ps, pe, L"PATH_LINK", item.text});
        } else if (item.kind == L"1") {
            // A face of the program's own face folder plays in its control.
            if (!m_pictures)
                continue;
            // A face stands in the text's line, as a letter does.
            EndPictureLine();
            const int64_t cost = platform::PictureCost(QString::fromStdWString(item.text),
                                                       platform::ShownPictureLimits(), platform::kMessagePicturePixels);
            if (!m_pictures->TakeCost(budget, cost))
                InsertBodyText(kPictureText, record.font, 200);
            else
                InsertPicture(item.text);
        } else if (item.kind == L"2" || item.kind == L"3" || item.kind == L"6") {
            // A picture a peer sent: placed at once in the box it is shown
            // in and decoded on a worker; one that is no picture is left
            // out.
            if (!m_pictures)
                continue;
            const LineSoFar before = BeforeCursor();
            const int at = m_cursor.position();
            CPictureObjects::ReceivedResult result;
            std::wstring notShown = kPictureText;
            if (!item.data.empty()) {
                // Kept packed in the history: unpacked, stored and decoded
                // on a worker, so a page shows at once whatever it holds.
                // One that cannot be unpacked or decoded is found out only
                // there, where it shows as the placeholder text, as one past
                // the budget does, rather than as nothing: its place was
                // taken when the page was written, and taking it away then
                // would move every position the page recorded (its entries,
                // its links).
                result = m_pictures->InsertPacked(m_cursor, {item.data, L"", item.text}, L"", message, std::nullopt,
                                                  ViewText(kPictureText));
                if (result == CPictureObjects::ReceivedResult::Refused)
                    result = CPictureObjects::ReceivedResult::NotShown;
            } else {
                result = m_pictures->InsertReceived(m_cursor, item.text, false, budget, std::nullopt);
                if (item.kind == L"2")
                    notShown = kCustomFaceText;
            }
            if (result == CPictureObjects::ReceivedResult::Placed) {
                SetPictureLine(at, before);
            } else if (result == CPictureObjects::ReceivedResult::NotShown) {
                EndPictureLine();
                InsertBodyText(notShown, record.font, 200);
            }
        }
    }
}

void CMsgWriter::Write(MsgEntry& entry, const std::wstring& senderId, const std::wstring& ownAccount)
{
    if (!m_doc)
        return;
    ToEnd();
    entry.start = Length();
    const std::wstring& type = entry.record.type;
    if (type == L"single" || type == L"multi")
        WriteChat(entry, senderId, ownAccount);
    else if (type == L"system")
        WriteSystem(entry);
    else if (type == L"room")
        WriteRoom(entry);
}

void CMsgWriter::WriteChat(MsgEntry& entry, const std::wstring& senderId, const std::wstring& ownAccount)
{
    Style header;
    header.color = senderId == ownAccount ? kOwnColor : kOtherColor;
    InsertFormatted(Q(entry.record.from + L"    " + entry.record.time), header);
    InsertPlain(QStringLiteral("\n"));
    m_detectAddresses = true;
    WriteBody(entry.record);
    InsertPlain(QStringLiteral("\n"));
    entry.end = Length() - 1;
    SetIndent(0);
}

void CMsgWriter::WriteSystem(MsgEntry& entry)
{
    Style bold;
    bold.bold = true;
    Style plain;
    Style time;
    time.color = kOwnColor;
    InsertFormatted(QStringLiteral("发送者： "), bold);
    InsertFormatted(Q(entry.record.from + L"   "), plain);
    InsertFormatted(Q(entry.record.time), time);
    InsertPlain(QStringLiteral("\n"));
    InsertFormatted(QStringLiteral("主   题： "), bold);
    InsertFormatted(Q(entry.record.subject), plain);
    InsertPlain(QStringLiteral("\n"));
    m_detectAddresses = true;
    WriteBody(entry.record);
    InsertBodyText(L"\n", entry.record.font, 200);
    InsertPlain(QStringLiteral("\n"));
    entry.end = Length() - 1;
    SetIndent(0);
}

void CMsgWriter::WriteRoom(MsgEntry& entry)
{
    Style bold;
    bold.bold = true;
    Style plain;
    Style time;
    time.color = kOwnColor;
    InsertFormatted(QStringLiteral("发起者： "), bold);
    InsertFormatted(Q(entry.record.from + L"        "), plain);
    InsertFormatted(Q(entry.record.time), time);
    const auto [start, end] = InsertLink(QStringLiteral("查看"), 0, false);
    entry.link = {entry.record.id, start, end, L"room", L"查看"};
    InsertPlain(QStringLiteral("\n"));
    InsertFormatted(QStringLiteral("主   题： "), bold);
    InsertFormatted(Q(entry.record.subject), plain);
    InsertPlain(QStringLiteral("\n"));
    InsertFormatted(QStringLiteral("参与者： "), bold);
    InsertFormatted(Q(entry.record.to), plain);
    InsertPlain(QStringLiteral("\n"));
    entry.end = Length() - 1;
    InsertPlain(QStringLiteral("\n"));
}
