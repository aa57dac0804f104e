#include "richedit/rules.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QTextCharFormat>

#include <cstdlib>

namespace richedit {
namespace {

void PutU16(std::string& out, uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void PutU32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

} // namespace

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

bool EnterSends(int sendKeyFlag, bool ctrlHeld) { return sendKeyFlag == 1 ? ctrlHeld : !ctrlHeld; }

PasteChoice ChoosePaste(bool hasRichFormat, bool hasLocalFiles, bool hasImage, bool hasFormattedText, bool hasText)
{
    if (hasRichFormat)
        return PasteChoice::Nothing;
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

ContextMenuChoice ChooseContextMenu(int selectedObjects, int selectedTextCharacters)
{
    return selectedObjects > 0 && selectedTextCharacters == 0 ? ContextMenuChoice::PictureMenu
                                                              : ContextMenuChoice::EditMenu;
}

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const long long product = static_cast<long long>(a) * b;
    const long long half = std::llabs(static_cast<long long>(c)) / 2;
    const bool negative = (product < 0) != (c < 0);
    const long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

CharFormatRecord LogFontToCharFormat(const FontRecord& font, int dpiY)
{
    CharFormatRecord format;
    format.face = font.FaceName();
    format.charset = font.charset;
    format.bold = font.weight == 700;
    format.italic = font.italic != 0;
    format.underline = font.underline != 0;
    format.strikeout = font.strikeout != 0;
    format.heightTwips = -20 * MulDiv(font.height, 72, dpiY);
    format.color = 0;
    return format;
}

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
    out.setForeground(QColor(format.color & 0xFF, (format.color >> 8) & 0xFF, (format.color >> 16) & 0xFF));
    return out;
}

CharFormatRecord FromTextCharFormat(const QTextCharFormat& format)
{
    CharFormatRecord out;
    const QStringList families = format.fontFamilies().toStringList();
    if (!families.isEmpty())
        out.face = families.first().toStdWString();
    out.heightTwips = static_cast<int>(format.fontPointSize() * 20.0 + 0.5);
    out.bold = format.fontWeight() >= QFont::Bold;
    out.italic = format.fontItalic();
    out.underline = format.fontUnderline();
    out.strikeout = format.fontStrikeOut();
    const QColor colour = format.foreground().color();
    out.color = static_cast<uint32_t>(colour.red()) | static_cast<uint32_t>(colour.green()) << 8
                | static_cast<uint32_t>(colour.blue()) << 16;
    return out;
}

std::string MakeBmpFile(const QImage& image)
{
    if (image.isNull())
        return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const uint32_t width = static_cast<uint32_t>(rgb.width());
    const uint32_t height = static_cast<uint32_t>(rgb.height());
    const uint32_t stride = (width * 3 + 3) & ~3u;
    const uint32_t imageSize = stride * height;
    constexpr uint32_t kHeaderSize = 40;
    constexpr uint32_t kColourTable = 0; // 24 bits per pixel: none
    std::string out;
    out.reserve(14 + kHeaderSize + imageSize);
    out += "BM";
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
    for (uint32_t row = height; row-- > 0;) {
        const uchar* line = rgb.constScanLine(static_cast<int>(row));
        for (uint32_t x = 0; x < width; ++x) {
            out += static_cast<char>(line[x * 3 + 2]); // blue
            out += static_cast<char>(line[x * 3 + 1]); // green
            out += static_cast<char>(line[x * 3]);     // red
        }
        out.append(stride - width * 3, '\0');
    }
    return out;
}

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

Qt::LayoutDirection FirstStrongDirection(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text[i].unicode();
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

} // namespace richedit
