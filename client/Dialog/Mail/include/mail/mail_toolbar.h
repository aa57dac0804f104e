// The formatting toolbar the composer and the signature editor share: the
// font-name and font-size combos and buttons that run editor commands. UI
// thread.
#pragma once

#include <QString>

#include <map>
#include <vector>

class CExtHtmlEditCtrl;
class CFontPreviewCombo;
class CToolBarEx;
class QAction;
class QComboBox;
class QWidget;

// Commands of the toolbar buttons.
enum MailToolCommand {
    kToolCopy = 5139, kToolCut = 5140, kToolPaste = 5142, kToolBold = 5145, kToolItalic = 5146,
    kToolUnderline = 5147, kToolForeColor = 5148, kToolBackColor = 5149, kToolLeft = 5150, kToolCenter = 5151,
    kToolRight = 5152, kToolOrderedList = 5153, kToolUnorderedList = 5154, kToolOutdent = 5155,
    kToolIndent = 5156, kToolLink = 5157, kToolImage = 5158, kToolFace = 5159,
    kToolFontName = 1201, kToolFontSize = 1200, kToolSeparator = 0,
};

struct MailToolbar {
    CToolBarEx* bar = nullptr;
    CFontPreviewCombo* fontName = nullptr;
    QComboBox* fontSize = nullptr;
    std::map<int, QAction*> actions;   // by command
};

// The twelve face names of the font combo, and the seven sizes.
const std::vector<QString>& MailFontNames();

// Builds the toolbar with `layout` (commands in order, kToolSeparator for a
// separator); `tooltips` gives each button its tooltip. Buttons that run an
// editor command directly are connected to `editor`; the colour, face and
// picture buttons are left to the owner.
MailToolbar BuildMailToolbar(QWidget* parent, CExtHtmlEditCtrl* editor, const std::vector<int>& layout,
                             bool tooltips);
