/*
 * Builds the formatting toolbar for an HTML mail editor from a list of command numbers, and holds
 * the hooks through which popups are opened. BuildMailToolbar walks the list in order, taking each
 * button's tooltip and editor command from one table and its picture from ToolIcon. Buttons with
 * an editor command, the two combos, and the link and image buttons act on the editor directly.
 * The two colour buttons and the face button get no connection here, so the caller has to connect
 * them through the returned actions. MailHooks hands out one shared set of hooks.
 */
#include "mail/mail_toolbar.h"

#include "controls/panels.h"
#include "mail/mail_hooks.h"
#include "richedit/html_edit.h"

#include <QAction>
#include <QColorDialog>
#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>
#include <QPainterPath>

namespace {

// Ties a button's command number to its tooltip and editor command. Link and image also have a
// null command, yet BuildMailToolbar connects them itself.
struct ToolInfo {
    int command;
    const char* tooltip;
    const wchar_t* editorCommand;   // null: the owner handles it
};

// The order of the buttons comes from the layout list, not from this table. A new button needs a
// row here, or it is skipped, and a case in ToolIcon, or its picture stays empty.
const ToolInfo kTools[] = {
    {kToolCut, "剪切", L"Cut"},
    {kToolCopy, "复制", L"Copy"},
    {kToolPaste, "粘贴", L"Paste"},
    {kToolBold, "加粗", L"Bold"},
    {kToolItalic, "倾斜", L"Italic"},
    {kToolUnderline, "下划线", L"Underline"},
    {kToolForeColor, "文本颜色", nullptr},
    {kToolBackColor, "背景颜色", nullptr},
    {kToolLeft, "左对齐", L"JustifyLeft"},
    {kToolCenter, "居中对齐", L"JustifyCenter"},
    {kToolRight, "右对齐", L"JustifyRight"},
    {kToolOrderedList, "插入/删除编号列表", L"InsertOrderedList"},
    {kToolUnorderedList, "插入/删除项目列表", L"InsertUnorderedList"},
    {kToolOutdent, "减少缩进量", L"Outdent"},
    {kToolIndent, "增加缩进量", L"Indent"},
    {kToolLink, "插入/编辑超链接", nullptr},
    {kToolImage, "插入/编辑图像", nullptr},
    {kToolFace, "插入表情", nullptr},
};

const ToolInfo* Info(int command)
{
    for (const auto& tool : kTools)
        if (tool.command == command)
            return &tool;
    return nullptr;
}

// The 16-pixel picture of a button, drawn here rather than cut from a
// picture strip: several are letters (B, I, U, A), drawn with the fonts of
// the system the program runs on.
QIcon ToolIcon(int command)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter dc(&pixmap);
    dc.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x33, 0x44, 0x66);
    dc.setPen(QPen(ink, 1.3));
    QFont font(QStringLiteral("Sans"));
    font.setPixelSize(12);
    auto letter = [&](const QString& text, bool bold, bool italic, bool underline) {
        font.setBold(bold);
        font.setItalic(italic);
        font.setUnderline(underline);
        dc.setFont(font);
        dc.drawText(QRect(0, 0, 16, 15), Qt::AlignCenter, text);
    };
    auto lines = [&](int align) {
        const int widths[] = {12, 8, 12, 8};
        for (int i = 0; i < 4; ++i) {
            int w = widths[i];
            // The strokes keep to the span from 2 to 14. For an 8-pixel stroke, x is 2 on the
            // left, (16 - 8) / 2 = 4 in the centre and 14 - 8 = 6 on the right.
            int x = align == 0 ? 2 : align == 1 ? (16 - w) / 2 : 14 - w;
            dc.drawLine(x, 3 + i * 3, x + w, 3 + i * 3);
        }
    };
    switch (command) {
    case kToolCut:
        dc.drawEllipse(QRectF(2, 10, 4, 4));
        dc.drawEllipse(QRectF(10, 10, 4, 4));
        dc.drawLine(5, 10, 11, 2);
        dc.drawLine(11, 10, 5, 2);
        break;
    case kToolCopy:
        dc.drawRect(QRectF(2.5, 2.5, 8, 9));
        dc.setBrush(Qt::white);
        dc.drawRect(QRectF(5.5, 5.5, 8, 9));
        break;
    case kToolPaste:
        dc.setBrush(QColor(0xC8, 0xA0, 0x60));
        dc.drawRect(QRectF(2.5, 3.5, 9, 11));
        dc.setBrush(Qt::white);
        dc.drawRect(QRectF(6.5, 6.5, 7, 8));
        break;
    case kToolBold: letter(QStringLiteral("B"), true, false, false); break;
    case kToolItalic: letter(QStringLiteral("I"), false, true, false); break;
    case kToolUnderline: letter(QStringLiteral("U"), false, false, true); break;
    case kToolForeColor:
        letter(QStringLiteral("A"), true, false, false);
        dc.fillRect(QRect(2, 13, 12, 3), QColor(0xD0, 0x20, 0x20));
        break;
    case kToolBackColor:
        dc.fillRect(QRect(1, 1, 14, 11), QColor(0xFF, 0xE0, 0x40));
        letter(QStringLiteral("a"), true, false, false);
        break;
    case kToolLeft: lines(0); break;
    case kToolCenter: lines(1); break;
    case kToolRight: lines(2); break;
    case kToolOrderedList:
    case kToolUnorderedList:
        for (int i = 0; i < 3; ++i) {
            if (command == kToolOrderedList) {
                // The rows are 5 pixels apart, so the digits get a 5-pixel font to fit their
                // boxes.
                font.setPixelSize(5);
                dc.setFont(font);
                dc.drawText(QRect(0, 1 + i * 5, 5, 5), Qt::AlignCenter, QString::number(i + 1));
            } else {
                dc.setBrush(ink);
                dc.drawEllipse(QRectF(1.5, 2.5 + i * 5, 2, 2));
            }
            dc.drawLine(6, 3 + i * 5, 15, 3 + i * 5);
        }
        break;
    case kToolOutdent:
    case kToolIndent:
        // The two middle lines start at 7 and leave room on the left for the arrow, whose tip is
        // at x 4 for indent and x 1 for outdent.
        for (int i = 0; i < 4; ++i)
            dc.drawLine(i == 1 || i == 2 ? 7 : 2, 3 + i * 3, 14, 3 + i * 3);
        if (command == kToolIndent) {
            dc.drawLine(1, 6, 4, 7);
            dc.drawLine(1, 9, 4, 7);
        } else {
            dc.drawLine(4, 6, 1, 7);
            dc.drawLine(4, 9, 1, 7);
        }
        break;
    case kToolLink:
        dc.drawRoundedRect(QRectF(1.5, 5.5, 8, 5), 2.5, 2.5);
        dc.drawRoundedRect(QRectF(6.5, 5.5, 8, 5), 2.5, 2.5);
        break;
    case kToolImage:
        dc.drawRect(QRectF(1.5, 2.5, 13, 11));
        dc.setBrush(QColor(0x50, 0x90, 0x40));
        dc.drawPolygon(QPolygonF({QPointF(2, 13), QPointF(7, 7), QPointF(10, 10), QPointF(14, 6), QPointF(14, 13)}));
        break;
    case kToolFace:
        dc.setBrush(QColor(0xFF, 0xD0, 0x30));
        dc.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        dc.setBrush(ink);
        dc.drawEllipse(QRectF(5, 5, 1.6, 1.6));
        dc.drawEllipse(QRectF(9.5, 5, 1.6, 1.6));
        dc.setBrush(Qt::NoBrush);
        // Qt measures arcs in sixteenths of a degree, anticlockwise from three o'clock. Starting
        // at 200 and sweeping 140 degrees ends at 340, along the bottom of the ellipse, which
        // makes the smile.
        dc.drawArc(QRectF(4.5, 6, 7, 5), 200 * 16, 140 * 16);
        break;
    default: break;
    }
    return QIcon(pixmap);
}

// Both combos drop a list at most 121 pixels high, scrolling beyond it.
constexpr int kComboListHeight = 121;
void LimitListHeight(QComboBox* combo)
{
    // The list's window is sized when it drops; its largest height holds it.
    combo->view()->window()->setMaximumHeight(kComboListHeight);
}

} // namespace

// BuildMailToolbar picks its starting font by position, index 7 counted from zero, which is 宋体.
// Inserting a name before it changes that font.
const std::vector<QString>& MailFontNames()
{
    static const std::vector<QString> names = {
        QStringLiteral("Arial"),  QStringLiteral("Arial Black"), QStringLiteral("Comic Sans MS"),
        QStringLiteral("Courier New"), QStringLiteral("Times New Roman"), QStringLiteral("Verdana"),
        QStringLiteral("Tahoma"), QStringLiteral("宋体"), QStringLiteral("隶书"),
        QStringLiteral("黑体"), QStringLiteral("幼圆"), QStringLiteral("楷体_GB2312")};
    return names;
}

// The hooks are made on the first call and the same object is returned by reference from then on,
// so a function assigned through it, as InstallMailFacePicker does, is seen by later callers.
MailWindowHooks& MailHooks()
{
    static MailWindowHooks hooks = [] {
        MailWindowHooks made;
        // Stand-in of the colour popup: the desktop's colour dialog.
        made.openColourPopup = [](uint32_t initial, QWidget* parent, QPoint, platform::WindowHandle notify) {
            // The initial colour has red in its low byte. The dialog is modal, and cancelling it
            // gives an invalid colour, in which case no message is sent.
            const QColor chosen = QColorDialog::getColor(
                QColor(initial & 0xFF, (initial >> 8) & 0xFF, (initial >> 16) & 0xFF), parent);
            if (chosen.isValid()) {
                // Packs the colour in the same order as the initial one: red 0x11, green 0x22 and
                // blue 0x33 give 0x332211.
                const uint32_t ref = uint32_t(chosen.red()) | (uint32_t(chosen.green()) << 8) |
                                     (uint32_t(chosen.blue()) << 16);
                platform::SendMessage(notify, WM_COLOUR_CHOSEN, ref, 0);
            }
        };
        return made;
    }();
    return hooks;
}

MailToolbar BuildMailToolbar(QWidget* parent, CExtHtmlEditCtrl* editor, const std::vector<int>& layout, bool tooltips)
{
    MailToolbar toolbar;
    toolbar.bar = new CToolBarEx(parent);
    toolbar.bar->setIconSize(QSize(16, 16));
    toolbar.bar->setMovable(false);
    // Compact buttons, so the composer's whole row fits its width.
    toolbar.bar->setStyleSheet(QStringLiteral("QToolButton { padding: 1px; margin: 0px; }"));
    toolbar.bar->setContentsMargins(0, 0, 0, 0);
    for (int command : layout) {
        if (command == kToolSeparator) {
            toolbar.bar->addSeparator();
        } else if (command == kToolFontName) {
            toolbar.fontName = new CFontPreviewCombo(toolbar.bar);
            for (const QString& face : MailFontNames())
                toolbar.fontName->AddFont(face);
            toolbar.fontName->setCurrentIndex(7);
            toolbar.fontName->setFixedWidth(100);
            LimitListHeight(toolbar.fontName);
            toolbar.bar->addWidget(toolbar.fontName);
            // activated comes from a choice by the user and not from setCurrentIndex, so setting
            // up the combo leaves the editor's font alone. Naming the editor as context drops the
            // connection when the editor is destroyed.
            QObject::connect(toolbar.fontName, &QComboBox::activated, editor, [editor, combo = toolbar.fontName](int index) {
                if (index >= 0)
                    editor->SetFontName(combo->itemText(index).toStdWString());
            });
        } else if (command == kToolFontSize) {
            toolbar.fontSize = new QComboBox(toolbar.bar);
            for (int size = 1; size <= 7; ++size)
                toolbar.fontSize->addItem(QString::number(size));
            // The items start at size 1, so the index is one less than the size: index 1, the
            // starting choice, is size 2.
            toolbar.fontSize->setCurrentIndex(1);
            toolbar.fontSize->setFixedWidth(36);
            LimitListHeight(toolbar.fontSize);
            toolbar.bar->addWidget(toolbar.fontSize);
            QObject::connect(toolbar.fontSize, &QComboBox::activated, editor, [editor](int index) {
                if (index >= 0)
                    editor->ExecIntCommand(L"FontSize", index + 1);
            });
        } else if (const ToolInfo* info = Info(command)) {
            // Qt shows an action's text as its tooltip when no other is set, so an empty text
            // leaves the button without one.
            QAction* action = toolbar.bar->addAction(ToolIcon(command), tooltips ? QString::fromUtf8(info->tooltip) : QString());
            action->setData(command);
            // Keyed by command, so a number listed twice in the layout keeps only its last button
            // here.
            toolbar.actions[command] = action;
            if (info->editorCommand) {
                const std::wstring name = info->editorCommand;
                const bool plain = command == kToolCut || command == kToolCopy || command == kToolPaste;
                QObject::connect(action, &QAction::triggered, editor, [editor, name, plain] {
                    if (plain)
                        editor->ExecCommand(name);
                    else
                        editor->ExecBoolCommand(name);
                });
            } else if (command == kToolLink) {
                QObject::connect(action, &QAction::triggered, editor, [editor] { editor->CreateLink(); });
            } else if (command == kToolImage) {
                QObject::connect(action, &QAction::triggered, editor,
                                 [editor] { editor->ExecTextCommand(std::nullopt, L"InsertImage"); });
            }
        }
    }
    return toolbar;
}
