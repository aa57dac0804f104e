/*
 * Builds a fixed-size dialog for choosing letter paper, with a list on the left and a preview on
 * the right. The list holds one entry, the blank paper at row 0, and the default button selects it
 * and brings its plain preview back. OK and cancel just close the dialog, so a caller reads the
 * choice through SelectedPaper, where -1 means that nothing is selected.
 */
#include "mail/letter_paper_dlg.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

CPreviewHtml::CPreviewHtml(QWidget* parent) : CExtHtmlEditCtrl(parent)
{
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
}

CDlgLetterPaper::CDlgLetterPaper(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("信纸选取器"));
    setFixedSize(420, 270);

    auto* caption = new QLabel(QStringLiteral("信纸"), this);
    caption->setGeometry(12, 10, 120, 18);
    papers = new QListWidget(this);
    papers->setGeometry(12, 30, 130, 190);
    papers->addItem(QStringLiteral("空白"));
    newPaper = new QPushButton(QStringLiteral("新建..."), this);
    newPaper->setGeometry(12, 230, 75, 26);

    previewArea = new QLabel(QStringLiteral("空白"), this);
    previewArea->setGeometry(154, 30, 254, 190);
    previewArea->setAlignment(Qt::AlignCenter);
    previewArea->setFrameShape(QFrame::Box);
    previewArea->setAutoFillBackground(true);
    previewArea->setBackgroundRole(QPalette::Base);
    // The HTML preview covers the area and stays hidden until a paper with
    // content is shown in it.
    preview = new CPreviewHtml(this);
    preview->setGeometry(previewArea->geometry());
    preview->hide();

    defaultButton = new QPushButton(QStringLiteral("默认值"), this);
    defaultButton->setGeometry(154, 230, 75, 26);
    ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setGeometry(252, 230, 75, 26);
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setGeometry(333, 230, 75, 26);

    connect(defaultButton, &QPushButton::clicked, this, [this] { OnDefault(); });
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// Asks for the selected items rather than the current row, because a list widget can have a
// current item that is not selected.
int CDlgLetterPaper::SelectedPaper() const
{
    const QList<QListWidgetItem*> selected = papers->selectedItems();
    return selected.isEmpty() ? -1 : papers->row(selected.front());
}

void CDlgLetterPaper::OnDefault()
{
    // With the blank paper already selected there is nothing to switch, so both preview widgets
    // are left as they are.
    if (SelectedPaper() == 0)
        return;
    papers->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    previewArea->show();
    preview->hide();
}
