/*
 * Makes the rich edit's decisions that need no widget and keeps no state between calls. The edit
 * asks ChoosePaste what to take from the clipboard; a picture then goes through MakeBmpFile, and
 * HTML through PlanPastedMarkup, which decides whether it is cheap enough to parse with its
 * formatting. The font functions carry a format between the font record, the twips-based character
 * record and Qt's text format. The rest pick a menu, a save format, the meaning of Enter and a
 * paragraph's direction from plain values, so callers gather the facts first and act on the
 * answer.
 */
#include "richedit/rules.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QTextCharFormat>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

namespace richedit {
namespace {

// Low byte first whatever the host's byte order, as BMP fields need: 0x1234 goes out as 34 12.
void PutU16(std::string& out, uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// Same order for four bytes: 3780 (0x0EC4) goes out as C4 0E 00 00.
void PutU32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

} // namespace

// RouteOwnerCommand returns false at once for a command not listed here, so a new command for the
// focused edit must be added here as well as in ExecuteCommand. kCmdSend is not listed.
bool IsOwnerRoutedCommand(uint32_t command)
{
    switch (command) {
    case kCmdSaveAs:
    case kCmdSendPicturePath:
    case kCmdCopy:
    case kCmdCut:
    case kCmdPaste:
    case kCmdSelectAll:
    case kCmdUndo:
        return true;
    default:
        return false;
    }
}

// With flag 1, Ctrl+Enter sends and plain Enter breaks the line; every other value, the initial 0
// included, swaps the two.
bool EnterSends(int sendKeyFlag, bool ctrlHeld) { return sendKeyFlag == 1 ? ctrlHeld : !ctrlHeld; }

// The order of the tests is the precedence, since a clipboard often offers the same content in
// several forms at once.
PasteChoice ChoosePaste(bool hasRichFormat, bool hasLocalFiles, bool hasImage, bool hasFormattedText, bool hasText)
{
    // Tested first, so this format pastes nothing even when text or a picture is offered beside
    // it.
    if (hasRichFormat)
        return PasteChoice::Nothing;
    // Ahead of the image test, so a copied picture file goes in by its path and is not written out
    // again as a new bitmap.
    if (hasLocalFiles)
        return PasteChoice::FirstFile;
    if (hasImage)
        return PasteChoice::Image;
    if (hasFormattedText)
        return PasteChoice::FormattedText;
    if (hasText)
        return PasteChoice::PlainText;
    return PasteChoice::Nothing;
}

// One selected character beside the pictures is enough for the edit menu: 2 objects and 0
// characters give the picture menu, 2 objects and 1 character the edit menu. PrepareContextMenu
// counts a selected paragraph break as a character.
ContextMenuChoice ChooseContextMenu(int selectedObjects, int selectedTextCharacters)
{
    return selectedObjects > 0 && selectedTextCharacters == 0 ? ContextMenuChoice::PictureMenu
                                                              : ContextMenuChoice::EditMenu;
}

// Computes a * b / c rounded to the nearest whole number, halves away from zero: (5, 1, 2) gives
// (5 + 1) / 2 = 3 and (-5, 1, 2) gives -3. A zero divisor gives -1, which callers cannot tell from
// a real -1.
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // The product of two ints can exceed an int, so it is formed in 64 bits.
    const long long product = static_cast<long long>(a) * b;
    const long long half = std::llabs(static_cast<long long>(c)) / 2;
    // The sign is set aside and put back at the end, so that adding half rounds the same way on
    // both sides of zero.
    const bool negative = (product < 0) != (c < 0);
    const long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// Expects the negative heights that CharFormatToLogFont writes. At 96 dpi a height of -12 gives
// MulDiv(-12, 72, 96) = -9 points, hence 180 twips.
CharFormatRecord LogFontToCharFormat(const FontRecord& font, int dpiY)
{
    CharFormatRecord format;
    format.face = font.FaceName();
    format.charset = font.charset;
    // Exactly 700 counts as bold. Any other weight becomes plain here and 400 on the way back.
    format.bold = font.weight == 700;
    format.italic = font.italic != 0;
    format.underline = font.underline != 0;
    format.strikeout = font.strikeout != 0;
    // Rounded to whole points before the step to twips, so at 96 dpi a height of -14 (10.5 points)
    // becomes 11 points, or 220 twips.
    format.heightTwips = -20 * MulDiv(font.height, 72, dpiY);
    format.color = 0;
    return format;
}

// The way back from LogFontToCharFormat, except that the colour is dropped. 180 twips at 96 dpi
// give 180 * 96 / 1440 = 12, stored as -12.
FontRecord CharFormatToLogFont(const CharFormatRecord& format, int dpiY)
{
    FontRecord font;
    font.SetFaceName(format.face);
    font.charset = format.charset;
    font.weight = format.bold ? 700 : 400;
    font.italic = format.italic ? 1 : 0;
    font.underline = format.underline ? 1 : 0;
    font.strikeout = format.strikeout ? 1 : 0;
    font.height = -MulDiv(format.heightTwips, dpiY, 1440);
    return font;
}

// An empty face or a height of zero or less is left unset, so the document's own font shows
// through. Weight, slant, lines and colour are set in every case and override what the result is
// merged over. The charset is not carried.
QTextCharFormat ToTextCharFormat(const CharFormatRecord& format)
{
    QTextCharFormat out;
    if (!format.face.empty())
        out.setFontFamilies({QString::fromStdWString(format.face)});
    if (format.heightTwips > 0)
        out.setFontPointSize(format.heightTwips / 20.0);
    out.setFontWeight(format.bold ? QFont::Bold : QFont::Normal);
    out.setFontItalic(format.italic);
    out.setFontUnderline(format.underline);
    out.setFontStrikeOut(format.strikeout);
    // Red is the lowest byte and blue the third: 0x0000FF is pure red.
    out.setForeground(QColor(format.color & 0xFF, (format.color >> 8) & 0xFF, (format.color >> 16) & 0xFF));
    return out;
}

CharFormatRecord FromTextCharFormat(const QTextCharFormat& format)
{
    CharFormatRecord out;
    const QStringList families = format.fontFamilies().toStringList();
    if (!families.isEmpty())
        out.face = families.first().toStdWString();
    // Adding 0.5 rounds to the nearest twip. A format without a point size reads as 0, which
    // ToTextCharFormat takes as unset again.
    out.heightTwips = static_cast<int>(format.fontPointSize() * 20.0 + 0.5);
    // Weights above Bold count as bold too, unlike in LogFontToCharFormat, which compares with 700
    // alone.
    out.bold = format.fontWeight() >= QFont::Bold;
    out.italic = format.fontItalic();
    out.underline = format.fontUnderline();
    out.strikeout = format.fontStrikeOut();
    const QColor colour = format.foreground().color();
    out.color = static_cast<uint32_t>(colour.red()) | static_cast<uint32_t>(colour.green()) << 8
                | static_cast<uint32_t>(colour.blue()) << 16;
    return out;
}

// Returns the bytes of an uncompressed 24-bit BMP: a 14-byte file header, a 40-byte info header,
// then the pixels. A null image gives an empty string.
std::string MakeBmpFile(const QImage& image)
{
    if (image.isNull())
        return {};
    // Brings every source format to three bytes per pixel in the order red, green, blue, which the
    // pixel loop indexes directly. Transparency is lost here.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const uint32_t width = static_cast<uint32_t>(rgb.width());
    const uint32_t height = static_cast<uint32_t>(rgb.height());
    // A BMP row takes a multiple of four bytes. A width of 5 needs 15, and (15 + 3) & ~3 makes it
    // 16.
    const uint32_t stride = (width * 3 + 3) & ~3u;
    const uint32_t imageSize = stride * height;
    constexpr uint32_t kHeaderSize = 40;
    constexpr uint32_t kColourTable = 0; // 24 bits per pixel: none
    std::string out;
    out.reserve(14 + kHeaderSize + imageSize);
    out += "BM";
    // The size of the whole file, while the field after the two reserved ones is the offset of the
    // pixels. A 2 x 2 picture has a stride of 8 and 16 pixel bytes, so the size is 70 and the
    // offset 54.
    PutU32(out, kHeaderSize + kColourTable + imageSize + 14);
    PutU16(out, 0);
    PutU16(out, 0);
    PutU32(out, kHeaderSize + kColourTable + 14);
    PutU32(out, kHeaderSize);
    PutU32(out, width);
    PutU32(out, height); // positive: bottom-up rows
    PutU16(out, 1);      // planes
    PutU16(out, 24);     // bits per pixel
    PutU32(out, 0);      // BI_RGB
    PutU32(out, imageSize);
    PutU32(out, 3780); // 96 dpi in pixels per metre
    PutU32(out, 3780);
    PutU32(out, 0); // colours used
    PutU32(out, 0); // colours important
    // Last row first, as the positive height promises. The test comes before the decrement, so the
    // unsigned counter reaches the body as height - 1 down to 0.
    for (uint32_t row = height; row-- > 0;) {
        const uchar* line = rgb.constScanLine(static_cast<int>(row));
        for (uint32_t x = 0; x < width; ++x) {
            out += static_cast<char>(line[x * 3 + 2]); // blue
            out += static_cast<char>(line[x * 3 + 1]); // green
            out += static_cast<char>(line[x * 3]);     // red
        }
        // Fills the row up to its stride; without it every following row would be read shifted.
        out.append(stride - width * 3, '\0');
    }
    return out;
}

// A GIF is copied as it is, whatever name was chosen, because converting it would lose its
// animation. Otherwise only the last extension counts, in any case: "a.b.JPG" gives JPEG, while
// "a.jpeg" or a name without a dot gives BMP.
SaveFormat ChooseSaveFormat(bool sourceIsGif, std::wstring_view chosenPath)
{
    if (sourceIsGif)
        return SaveFormat::CopyFile;
    const size_t dot = chosenPath.rfind(L'.');
    if (dot != std::wstring_view::npos) {
        std::wstring extension(chosenPath.substr(dot + 1));
        for (wchar_t& c : extension)
            if (c >= L'A' && c <= L'Z')
                c = static_cast<wchar_t>(c - L'A' + L'a');
        if (extension == L"jpg")
            return SaveFormat::Jpeg;
    }
    return SaveFormat::Bmp;
}

// The first strongly directional character decides, and digits, blanks and punctuation are passed
// over. Auto means that none was found, on which SettleParagraphDirections goes on to the
// paragraph's next fragment.
Qt::LayoutDirection FirstStrongDirection(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text[i].unicode();
        // Direction belongs to the whole character, so both halves of a pair are joined before it
        // is looked up.
        if (QChar::isHighSurrogate(code) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        switch (QChar::direction(code)) {
        case QChar::DirL:
            return Qt::LeftToRight;
        case QChar::DirR:
        case QChar::DirAL:
            return Qt::RightToLeft;
        default:
            break;
        }
    }
    return Qt::LayoutDirectionAuto;
}

// ---- Pasted markup ----------------------------------------------------------------

namespace {

bool IsAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The colon keeps a prefixed name such as "o:p" whole, so it is not taken for an element "o".
bool IsNameChar(QChar c) { return IsAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u':'; }

// Compares exactly, so the name must already be in lower case, as PlanPastedMarkup makes it.
bool OneOf(QStringView name, std::initializer_list<const char16_t*> names)
{
    return std::any_of(names.begin(), names.end(), [name](const char16_t* one) { return name == QStringView(one); });
}

// Elements that never hold others.
bool IsVoidElement(QStringView name)
{
    // PlanPastedMarkup does not put these on its stack of open elements: no end tag would take
    // them off, and a run of them would look like deep nesting.
    return OneOf(name, {u"br", u"img", u"hr", u"meta", u"link", u"input", u"col", u"area", u"base", u"embed",
                        u"param", u"source", u"track", u"wbr"});
}

// Elements whose text starts a line of their own in the markup's text.
bool IsBlockElement(QStringView name)
{
    return OneOf(name, {u"p", u"div", u"li", u"tr", u"table", u"ul", u"ol", u"dl", u"dt", u"dd", u"blockquote",
                        u"pre", u"h1", u"h2", u"h3", u"h4", u"h5", u"h6", u"center", u"hr"});
}

// The character an entity at `at` ('&') stands for, and its length; a null
// character when it is none read here (the '&' is then text itself).
std::pair<char32_t, qsizetype> ReadEntity(QStringView html, qsizetype at)
{
    // Looked for only as far as the longest entity read here reaches, so
    // that a markup of many '&' is still read in one pass.
    constexpr qsizetype kLongest = 12;
    // For "&amp;" at 0 the ';' is found at 3 of the slice, so the end is 4, the name is "amp" and
    // the length handed back is 5, both marks included.
    const qsizetype found = html.sliced(at + 1, std::min(kLongest, html.size() - at - 1)).indexOf(u';');
    if (found < 0)
        return {0, 0};
    const qsizetype end = at + 1 + found;
    const QStringView name = html.sliced(at + 1, end - at - 1);
    if (name.startsWith(u'#')) {
        bool ok = false;
        const uint value = name.size() > 1 && (name.at(1) == u'x' || name.at(1) == u'X')
                               ? name.sliced(2).toUInt(&ok, 16)
                               : name.sliced(1).toUInt(&ok, 10);
        // Zero, half a surrogate pair and values past the last Unicode character are no
        // characters, so such a reference stays as the text it was written in.
        if (!ok || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return {0, 0};
        return {char32_t(value), end - at + 1};
    }
    static constexpr std::pair<const char16_t*, char32_t> kNamed[] = {
        {u"amp", U'&'}, {u"lt", U'<'}, {u"gt", U'>'}, {u"quot", U'"'}, {u"apos", U'\''}, {u"nbsp", U' '},
    };
    for (const auto& [known, character] : kNamed)
        if (name == QStringView(known))
            return {character, end - at + 1};
    return {0, 0};
}

} // namespace

// Reads the markup once and builds two results side by side: its plain text, and the part of it
// worth parsing. Passing a limit sets `over`, which is never reset; the scan then goes on for the
// text alone, and the plan comes back with formatted false and no markup. PasteFormattedText falls
// back on the text in that case.
PastedMarkup PlanPastedMarkup(QStringView html, int room)
{
    // A markup this long is read for its text no further.
    constexpr qsizetype kScanChars = qsizetype(1) << 20;
    // Counted text past the room, so that what the parser joins or drops
    // of it (blanks, a cell's end) never leaves it short of the room.
    constexpr int kSlack = 64;
    PastedMarkup plan;
    bool over = html.size() > kScanChars;
    const qsizetype scanEnd = std::min(html.size(), kScanChars);
    // With room for 100 characters the scan goes on until more than 164 are counted. A negative
    // room counts as none.
    const qsizetype enough = qsizetype(std::max(room, 0)) + kSlack;
    // Counts characters that are not blank, plus one for each br and each table cell.
    qsizetype counted = 0;
    // Where the part of the source not yet copied to plan.markup starts; moving it past a tag
    // leaves that tag out.
    qsizetype copiedTo = 0;
    qsizetype tags = 0, tables = 0, listItems = 0, styleChars = 0;
    int tableDepth = 0;
    int preDepth = 0;
    bool inHead = false;
    // The names of the open elements, innermost last, kept up only until `over` is set.
    std::vector<QString> open;
    bool blank = false; // blanks seen since the last text character
    const auto textEndsLine = [&plan] {
        return plan.text.isEmpty() || plan.text.endsWith(u'\n') || plan.text.endsWith(u'\t');
    };
    const auto lineBreak = [&plan] {
        if (!plan.text.isEmpty() && !plan.text.endsWith(u'\n'))
            plan.text += u'\n';
    };
    // Outside pre a run of blanks is only remembered, and written as one space when the next
    // character comes. "a", blanks, "b" thus gives "a b", and blanks at either end of a line
    // vanish.
    const auto addText = [&](char32_t c) {
        if (inHead)
            return;
        const bool isBlank = c < 0x10000 && QChar(char16_t(c)).isSpace();
        if (isBlank && preDepth == 0) {
            blank = true;
            return;
        }
        if (blank && !textEndsLine())
            plan.text += u' ';
        blank = false;
        plan.text += QString::fromUcs4(&c, 1);
        if (!isBlank)
            ++counted;
    };
    // Elements leave the stack only here, which keeps tableDepth and preDepth in step with it.
    const auto closeTo = [&](size_t size) {
        while (open.size() > size) {
            if (open.back() == QStringView(u"table"))
                --tableDepth;
            else if (open.back() == QStringView(u"pre"))
                --preDepth;
            if (IsBlockElement(open.back()))
                lineBreak();
            open.pop_back();
        }
    };
    qsizetype i = 0;
    while (i < scanEnd && counted <= enough) {
        const QChar c = html.at(i);
        if (c == u'&') {
            const auto [character, length] = ReadEntity(html, i);
            if (length > 0) {
                addText(character);
                i += length;
                continue;
            }
        }
        // A '<' followed by anything else, as in "a < b", is ordinary text.
        const bool tagStart = c == u'<' && i + 1 < scanEnd
                              && (IsAsciiLetter(html.at(i + 1)) || html.at(i + 1) == u'/' || html.at(i + 1) == u'!'
                                  || html.at(i + 1) == u'?');
        if (!tagStart) {
            if (c.isHighSurrogate() && i + 1 < scanEnd && html.at(i + 1).isLowSurrogate()) {
                addText(QChar::surrogateToUcs4(c, html.at(i + 1)));
                i += 2;
            } else {
                // A lone half of a pair is no valid character, so the replacement character stands
                // in for it.
                addText(c.isSurrogate() ? U'\uFFFD' : char32_t(c.unicode()));
                ++i;
            }
            continue;
        }
        if (html.sliced(i).startsWith(u"<!--")) {
            const qsizetype end = html.indexOf(u"-->", i + 4);
            i = end < 0 ? scanEnd : end + 3;
            // A comment's characters are parsed too, so they count against
            // the bound like any other markup.
            over = over || i > kPastedMarkupChars;
            continue;
        }
        const QChar second = html.at(i + 1);
        if (second == u'!' || second == u'?') {
            const qsizetype end = html.indexOf(u'>', i);
            i = end < 0 ? scanEnd : end + 1;
            over = over || i > kPastedMarkupChars;
            continue;
        }
        const bool closing = second == u'/';
        const qsizetype nameStart = i + (closing ? 2 : 1);
        qsizetype nameEnd = nameStart;
        while (nameEnd < scanEnd && IsNameChar(html.at(nameEnd)))
            ++nameEnd;
        const QString name = html.sliced(nameStart, nameEnd - nameStart).toString().toLower();
        const auto is = [&name](const char16_t* one) { return QStringView(name) == QStringView(one); };
        // The tag's end, past quoted attribute values.
        qsizetype end = nameEnd;
        // A null character means outside quotes. Within them a '>' is part of the value, as in
        // alt="a>b".
        QChar quote;
        for (; end < scanEnd; ++end) {
            const QChar at = html.at(end);
            if (!quote.isNull()) {
                if (at == quote)
                    quote = QChar();
            } else if (at == u'"' || at == u'\'') {
                quote = at;
            } else if (at == u'>') {
                break;
            }
        }
        if (end >= scanEnd) {
            // A tag the markup never ends: the parser takes no text after it.
            i = scanEnd;
            break;
        }
        const qsizetype tagEnd = end + 1;
        ++tags;
        if (closing) {
            if (is(u"head"))
                inHead = false;
            // Closes the innermost element of that name with all that is open inside it: with div,
            // p, b open, "</p>" takes off b and p. An end tag that matches nothing leaves the
            // stack alone.
            if (!over)
                for (size_t at = open.size(); at > 0; --at)
                    if (open[at - 1] == name) {
                        closeTo(at - 1);
                        break;
                    }
            if (IsBlockElement(name))
                lineBreak();
        } else if (is(u"link")) {
            plan.markup += html.sliced(copiedTo, i - copiedTo);
            copiedTo = tagEnd;
        } else if (is(u"script") || is(u"style") || is(u"title")) {
            // Their content is no text of the markup's.
            const qsizetype close = html.indexOf(QString(QStringLiteral("</") + name), tagEnd, Qt::CaseInsensitive);
            const qsizetype contentEnd = close < 0 ? scanEnd : close;
            if (is(u"style"))
                styleChars += contentEnd - tagEnd;
            const qsizetype after = close < 0 ? -1 : html.indexOf(u'>', close);
            i = after < 0 ? scanEnd : after + 1;
            // The limits are checked here too, because `continue` passes by the check at the end
            // of the loop.
            over = over || styleChars > kPastedStyleChars || i > kPastedMarkupChars;
            continue;
        } else {
            if (is(u"head"))
                inHead = true;
            else if (is(u"body"))
                inHead = false;
            // Adds a line break even after another one, unlike lineBreak, so blank lines made with
            // br survive.
            if (is(u"br")) {
                plan.text += u'\n';
                blank = false;
                ++counted;
            } else if (is(u"td") || is(u"th")) {
                // A tab parts a cell from the one before it; the first cell of a row starts on a
                // fresh line and gets none.
                if (!textEndsLine())
                    plan.text += u'\t';
                blank = false;
                // Empty cells count as well, so a table of nothing else still brings the scan to
                // its end.
                ++counted;
            } else if (IsBlockElement(name)) {
                lineBreak();
                blank = false;
            }
            if (is(u"table"))
                ++tables;
            else if (is(u"li"))
                ++listItems;
            const bool selfClosed = html.at(end - 1) == u'/';
            if (!over && !IsVoidElement(name) && !selfClosed) {
                // An open paragraph, item or cell ends where the next one starts.
                if (!open.empty() && open.back() == name
                    && OneOf(name, {u"p", u"li", u"td", u"th", u"tr", u"dt", u"dd", u"option"}))
                    closeTo(open.size() - 1);
                if (open.size() >= size_t(kPastedDepth)) {
                    over = true;
                } else {
                    open.push_back(name);
                    if (is(u"table"))
                        ++tableDepth;
                    else if (is(u"pre"))
                        ++preDepth;
                }
            }
        }
        i = tagEnd;
        over = over || tags > kPastedTags || tables > kPastedTables || tableDepth > kPastedTableDepth
               || listItems > kPastedListItems || i > kPastedMarkupChars;
    }
    while (!plan.text.isEmpty() && plan.text.back().isSpace())
        plan.text.chop(1);
    plan.formatted = !over;
    // Ends where the scan stopped, so markup past the room is not parsed. Elements still open
    // there are left for the parser to close.
    if (plan.formatted)
        plan.markup += html.sliced(copiedTo, i - copiedTo);
    else
        plan.markup.clear();
    return plan;
}

} // namespace richedit
