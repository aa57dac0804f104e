// The letter-paper chooser "信纸选取器": a list of letter papers (only the
// blank paper exists), a preview area and a button that goes back to the
// default paper. It stores nothing: the composer opens it for command 1203
// and does not use its answer. Modal. UI thread.
#pragma once

#include "richedit/html_edit.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

// The HTML view a chosen paper would be previewed in; made hidden.
class CPreviewHtml : public CExtHtmlEditCtrl {
public:
    explicit CPreviewHtml(QWidget* parent = nullptr);
};

class CDlgLetterPaper : public QDialog {
public:
    explicit CDlgLetterPaper(QWidget* parent = nullptr);

    // The row of the selected paper, -1 when none is selected.
    int SelectedPaper() const;
    // "默认值": selects the first paper, unless it is already the selected
    // one, and shows the plain preview area instead of the HTML preview.
    void OnDefault();

    QListWidget* papers = nullptr;       // 1086
    QPushButton* newPaper = nullptr;     // 1174, no action
    QLabel* previewArea = nullptr;       // 1175
    CPreviewHtml* preview = nullptr;     // over 1175, hidden
    QPushButton* defaultButton = nullptr;   // 1176
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
};
