/*
 * Turns a rich text widget into an HTML editor driven by command names. The menu entries, the Exec
 * functions and the link and font calls end in Run, which resolves a value, asking the user if
 * told to, and changes the document at the cursor. HTML goes in through setHtml and comes out
 * through toHtml, cut down to the body by FindBody. Pasted markup first passes
 * richedit::PlanPastedMarkup, which decides whether it goes in as HTML or as plain text. The
 * editor's own context menu appears only after CreateContextMenu has run.
 */
#include "richedit/html_edit.h"

#include "controls/file_dialogs.h"
#include "richedit/rules.h"

#include <QContextMenuEvent>
#include <algorithm>
#include <QInputDialog>
#include <QMenu>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QUrl>

#include <limits>

namespace {

// The body element of an exported document: [start of "<body", end of its
// opening tag) and [start of "</body>", end of it); nullopt without a body.
struct BodySpan {
    qsizetype open = 0;
    qsizetype innerStart = 0;
    qsizetype innerEnd = 0;
    qsizetype close = 0;
};

// Offsets count from the start of the string: "<body x>ab</body>" gives open 0, innerStart 8,
// innerEnd 10 and close 17. GetBodyHtml cuts at the inner pair, GetStyledHtml at the outer one.
std::optional<BodySpan> FindBody(const QString& html)
{
    BodySpan span;
    span.open = html.indexOf(QLatin1String("<body"), 0, Qt::CaseInsensitive);
    if (span.open < 0)
        return std::nullopt;
    const qsizetype tagEnd = html.indexOf(QLatin1Char('>'), span.open);
    span.innerEnd = html.lastIndexOf(QLatin1String("</body>"), -1, Qt::CaseInsensitive);
    // A missing closing tag leaves innerEnd at -1, below any tagEnd, so this one comparison covers
    // it as well as a wrong order.
    if (tagEnd < 0 || span.innerEnd < tagEnd)
        return std::nullopt;
    span.innerStart = tagEnd + 1;
    // 7 is the length of "</body>".
    span.close = span.innerEnd + 7;
    return span;
}

// HTML font sizes 1 to 7 in pixels.
int HtmlSizePixels(int size)
{
    static const int kPixels[] = {10, 13, 16, 18, 24, 32, 48};
    // Out-of-range sizes take the nearest end: 0, which toInt also gives for text that is no
    // number, becomes 10 pixels, and 9 becomes 48. Size 3 reads index 2, 16 pixels.
    return kPixels[std::clamp(size, 1, 7) - 1];
}

// Red sits in the lowest byte: 255 is pure red and 0xFF0000 pure blue. The top byte is ignored.
QColor FromColorRef(int value)
{
    const auto v = static_cast<uint32_t>(value);
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

} // namespace

CExtHtmlEditCtrl::CExtHtmlEditCtrl(QWidget* parent) : QTextEdit(parent)
{
    // The sheet again in lower case: the document's CSS matches element
    // names as written.
    document()->setDefaultStyleSheet(QString::fromWCharArray(kStyleSheet) + QLatin1Char(' ') + QString::fromWCharArray(kStyleSheet).toLower());
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
    document()->setDefaultFont(font);
    setAcceptRichText(true);
    // Run calls this with the command name as its caller spelled it, hence the comparison without
    // case. An empty answer, which the URL prompt gives when cancelled, makes Run drop the
    // command.
    m_askValue = [this](const QString& command) {
        if (command.compare(QLatin1String("InsertImage"), Qt::CaseInsensitive) == 0)
            return filedialog::OpenFile(this, QString(),
                                        QString::fromWCharArray(L"(图像文件) (*.gif *.jpg *.jpeg *.png *.bmp)"));
        return QInputDialog::getText(this, QStringLiteral("插入/编辑超链接"), QStringLiteral("URL:"));
    };
}

void CExtHtmlEditCtrl::CreateContextMenu()
{
    // A second call keeps the first menu, so entries and the connection below are never doubled.
    if (m_menu)
        return;
    m_menu = new QMenu(this);
    // A null text marks a separator; its 0 is never used as a command.
    const std::pair<int, const wchar_t*> items[] = {
        {kCmdCut, L"剪切(&T)"}, {kCmdCopy, L"复制(&C)"}, {kCmdPaste, L"粘贴(&P)"}, {0, nullptr}, {kCmdInsertImage, L"插入图像(&I)..."}};
    for (const auto& [command, text] : items) {
        if (!text) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(QString::fromWCharArray(text));
        // The id travels in the action's data, so one connection serves the whole menu.
        action->setData(command);
    }
    connect(m_menu, &QMenu::triggered, this, [this](QAction* action) { ExecuteMenuCommand(action->data().toInt()); });
}

void CExtHtmlEditCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_menu) {
        QTextEdit::contextMenuEvent(event);
        return;
    }
    // popup returns at once; the choice arrives later through the triggered signal.
    m_menu->popup(event->globalPos());
    event->accept();
}

void CExtHtmlEditCtrl::ExecuteMenuCommand(int command)
{
    switch (command) {
    case kCmdCut: Run(QStringLiteral("Cut"), std::nullopt, false); break;
    case kCmdCopy: Run(QStringLiteral("Copy"), std::nullopt, false); break;
    case kCmdPaste: Run(QStringLiteral("Paste"), std::nullopt, false); break;
    case kCmdInsertImage: Run(QStringLiteral("InsertImage"), std::nullopt, true); break;
    default: break;
    }
}

// Reached by a paste or a drop. Content without HTML keeps the base class's handling.
void CExtHtmlEditCtrl::insertFromMimeData(const QMimeData* source)
{
    if (!source->hasHtml()) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    // The editor takes text without a limit: the markup is bounded only by
    // what parsing it costs.
    const richedit::PastedMarkup plan =
        richedit::PlanPastedMarkup(source->html(), std::numeric_limits<int>::max());
    if (!plan.formatted) {
        // The source's own plain text is preferred; the text taken from the markup stands in when
        // that is absent or empty.
        insertPlainText(source->hasText() && !source->text().isEmpty() ? source->text() : plan.text);
        return;
    }
    // Carries just the planned markup and the plain text, so the base class never sees the
    // source's original HTML or its other formats.
    QMimeData bounded;
    bounded.setHtml(plan.markup);
    if (source->hasText())
        bounded.setText(source->text());
    QTextEdit::insertFromMimeData(&bounded);
}

// Both paths replace the whole document, which also resets the undo history; the first call
// additionally records that a document is loaded.
int CExtHtmlEditCtrl::SetDocumentHtml(const std::wstring& html)
{
    if (!m_loaded) {
        setHtml(QString::fromStdWString(html));
        m_loaded = true;
        return 1;
    }
    SetBodyHtml(html);
    return 1;
}

void CExtHtmlEditCtrl::SetBodyHtml(const std::wstring& html)
{
    setHtml(QString::fromStdWString(html));
}

// Returns 0 and leaves html untouched when the export has no complete body element.
int CExtHtmlEditCtrl::GetBodyHtml(std::wstring& html) const
{
    const QString exported = toHtml();
    const std::optional<BodySpan> span = FindBody(exported);
    if (!span)
        return 0;
    html = exported.mid(span->innerStart, span->innerEnd - span->innerStart).toStdWString();
    return 1;
}

int CExtHtmlEditCtrl::GetStyledHtml(std::wstring& html) const
{
    const QString exported = toHtml();
    const std::optional<BodySpan> span = FindBody(exported);
    if (!span)
        return 0;
    // The cut drops the exported head, so the style sheet is put in front of the body element,
    // whose own tags and attributes stay.
    html = L"<STYLE>" + std::wstring(kStyleSheet) + L"</STYLE>"
           + exported.mid(span->open, span->close - span->open).toStdWString();
    return 1;
}

void CExtHtmlEditCtrl::ExecCommand(const std::wstring& name) { Run(QString::fromStdWString(name), std::nullopt, false); }

void CExtHtmlEditCtrl::ExecBoolCommand(const std::wstring& name)
{
    Run(QString::fromStdWString(name), QStringLiteral("1"), false);
}

// The number travels as decimal text: forecolor with 255 arrives in Run as "255", is parsed back
// and becomes red.
void CExtHtmlEditCtrl::ExecIntCommand(const std::wstring& name, int value)
{
    Run(QString::fromStdWString(name), QString::number(value), false);
}

void CExtHtmlEditCtrl::SetFontName(const std::wstring& face)
{
    Run(QStringLiteral("FontName"), QString::fromStdWString(face), false);
}

// A missing text makes Run ask for one. An empty text counts as given: nothing is asked, and the
// link and image commands then do nothing.
void CExtHtmlEditCtrl::ExecTextCommand(const std::optional<std::wstring>& text, const std::wstring& name)
{
    Run(QString::fromStdWString(name), text ? std::optional<QString>(QString::fromStdWString(*text)) : std::nullopt,
        !text);
}

void CExtHtmlEditCtrl::CreateLink() { Run(QStringLiteral("CreateLink"), std::nullopt, true); }

void CExtHtmlEditCtrl::MergeFormat(const QTextCharFormat& format)
{
    // With nothing selected the format applies to what is typed next.
    mergeCurrentCharFormat(format);
}

// Commands match without regard to case. An unknown name, or a command lacking the value it needs,
// falls through the chain and changes nothing.
void CExtHtmlEditCtrl::Run(const QString& name, const std::optional<QString>& given, bool ask)
{
    std::optional<QString> value = given;
    if (ask && m_askValue) {
        const QString answer = m_askValue(name);
        if (answer.isEmpty())
            return;
        value = answer;
    }
    const QString command = name.toLower();
    // The toggles below go by the format at the cursor position, so a selection of mixed
    // formatting is switched as a whole to the opposite of that one.
    const QTextCharFormat current = textCursor().charFormat();
    // Starts empty so that merging touches just the properties a branch sets: bold leaves colour
    // and font alone.
    QTextCharFormat format;
    if (command == QLatin1String("bold")) {
        format.setFontWeight(current.fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
        MergeFormat(format);
    } else if (command == QLatin1String("italic")) {
        format.setFontItalic(!current.fontItalic());
        MergeFormat(format);
    } else if (command == QLatin1String("underline")) {
        format.setFontUnderline(!current.fontUnderline());
        MergeFormat(format);
    } else if (command == QLatin1String("strikethrough")) {
        format.setFontStrikeOut(!current.fontStrikeOut());
        MergeFormat(format);
    } else if (command == QLatin1String("fontsize") && value) {
        format.setProperty(QTextFormat::FontPixelSize, HtmlSizePixels(value->toInt()));
        MergeFormat(format);
    } else if (command == QLatin1String("forecolor") && value) {
        // A leading '#' means a colour name such as "#ff0000"; anything else is read as a number
        // with red lowest.
        format.setForeground(value->startsWith(QLatin1Char('#')) ? QColor(*value) : FromColorRef(value->toInt()));
        MergeFormat(format);
    } else if (command == QLatin1String("backcolor") && value) {
        format.setBackground(value->startsWith(QLatin1Char('#')) ? QColor(*value) : FromColorRef(value->toInt()));
        MergeFormat(format);
    } else if (command == QLatin1String("fontname") && value) {
        format.setFontFamilies({*value});
        MergeFormat(format);
    } else if (command == QLatin1String("justifyleft")) {
        setAlignment(Qt::AlignLeft);
    } else if (command == QLatin1String("justifycenter")) {
        setAlignment(Qt::AlignHCenter);
    } else if (command == QLatin1String("justifyright")) {
        setAlignment(Qt::AlignRight);
    } else if (command == QLatin1String("justifyfull")) {
        setAlignment(Qt::AlignJustify);
    } else if (command == QLatin1String("insertorderedlist") || command == QLatin1String("insertunorderedlist")) {
        textCursor().createList(command == QLatin1String("insertorderedlist") ? QTextListFormat::ListDecimal
                                                                              : QTextListFormat::ListDisc);
    } else if (command == QLatin1String("indent") || command == QLatin1String("outdent")) {
        QTextCursor cursor = textCursor();
        QTextBlockFormat block = cursor.blockFormat();
        // Outdenting at level 0 gives max(0, -1), so the level stays 0.
        block.setIndent(std::max(0, block.indent() + (command == QLatin1String("indent") ? 1 : -1)));
        cursor.setBlockFormat(block);
    } else if (command == QLatin1String("removeformat")) {
        QTextCursor cursor = textCursor();
        // Set outright rather than merged, since merging an empty format would remove nothing. The
        // second call also clears the format for what is typed next.
        cursor.setCharFormat(QTextCharFormat());
        setCurrentCharFormat(QTextCharFormat());
    } else if (command == QLatin1String("cut")) {
        cut();
    } else if (command == QLatin1String("copy")) {
        copy();
    } else if (command == QLatin1String("paste")) {
        paste();
    } else if (command == QLatin1String("selectall")) {
        selectAll();
    } else if (command == QLatin1String("undo")) {
        undo();
    } else if (command == QLatin1String("redo")) {
        redo();
    } else if (command == QLatin1String("delete")) {
        // Removes the selection if there is one, otherwise the character after the cursor.
        textCursor().deleteChar();
    } else if (command == QLatin1String("inserthorizontalrule")) {
        textCursor().insertHtml(QStringLiteral("<hr/>"));
    } else if (command == QLatin1String("insertimage") && value && !value->isEmpty()) {
        QTextImageFormat image;
        // The file URL is both the image's name and the key of the resource added next, so the two
        // must stay equal for the document to find the picture. Exported HTML refers to this URL
        // and does not contain the picture itself.
        image.setName(QUrl::fromLocalFile(*value).toString());
        document()->addResource(QTextDocument::ImageResource, QUrl(image.name()), QImage(*value));
        textCursor().insertImage(image);
    } else if (command == QLatin1String("createlink") && value && !value->isEmpty()) {
        QTextCursor cursor = textCursor();
        format.setAnchor(true);
        format.setAnchorHref(*value);
        format.setFontUnderline(true);
        format.setForeground(QColor(0, 0, 255));
        // Selected text becomes the link and keeps its other formatting; with no selection the
        // address itself is inserted as the link's text.
        if (cursor.hasSelection())
            cursor.mergeCharFormat(format);
        else
            cursor.insertText(*value, format);
    }
}
