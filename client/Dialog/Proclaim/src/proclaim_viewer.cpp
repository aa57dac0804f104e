/*
 * Shows one announcement and pages through the pane's list. The viewer keeps no index of its own:
 * it asks the pane for the current row, has SelectProclaimAt mark the new one as read, and then
 * moves the pane's index. The pane therefore has to outlive it. Closing hides the window, and the
 * pane shows the same one again.
 */
#include "proclaim/proclaim_dialogs.h"

#include "proclaim/proclaim_logic.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

CRecvproclaimDialog::CRecvproclaimDialog(CProclaimDialog* pane) : QDialog(nullptr), m_pane(pane)
{
    setWindowTitle(QStringLiteral("查看公告"));
    if (!m_pane->Context().windowIcon.isNull())
        setWindowIcon(m_pane->Context().windowIcon);
    resize(374, 324);
    QFont font(QStringLiteral("新宋体"));
    font.setPointSize(9);
    setFont(font);

    sender = new QLineEdit(this);
    published = new QLineEdit(this);
    deadline = new QLineEdit(this);
    subject = new QLineEdit(this);
    body = new QTextEdit(this);
    previous = new QPushButton(QStringLiteral("上一页"), this);
    next = new QPushButton(QStringLiteral("下一页"), this);
    for (QLineEdit* field : {sender, published, deadline, subject}) {
        field->setReadOnly(true);
        QPalette palette = field->palette();
        // The button colour as background tells the user that these fields cannot be edited.
        palette.setColor(QPalette::Base, palette.color(QPalette::Button));
        field->setPalette(palette);
    }
    body->setReadOnly(true);
    for (QPushButton* button : {previous, next}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("发送者："), this), 0, 0);
    grid->addWidget(sender, 0, 1);
    grid->addWidget(previous, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("发布时间："), this), 1, 0);
    grid->addWidget(published, 1, 1);
    grid->addWidget(next, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("截止时间："), this), 2, 0);
    grid->addWidget(deadline, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("主题："), this), 3, 0);
    grid->addWidget(subject, 3, 1, 1, 2);
    grid->addWidget(body, 4, 0, 1, 3);
    grid->setRowStretch(4, 1);

    connect(previous, &QPushButton::clicked, this, [this] { OnPrevious(); });
    connect(next, &QPushButton::clicked, this, [this] { OnNext(); });
    // Asks the pane for its list, so the pane must have built that before it creates a viewer.
    UpdatePageButtons();
}

void CRecvproclaimDialog::ShowProclaim(const ProclaimListItem& item)
{
    sender->setText(QString::fromStdWString(item.sender));
    published->setText(FormatProclaimTime(item.published));
    deadline->setText(FormatProclaimTime(item.deadline));
    subject->setText(QString::fromStdWString(item.title));
    // Set as plain text, so markup in an announcement appears as typed and is not interpreted.
    body->setPlainText(QString::fromStdWString(item.content));
}

// To be called after the current index has moved, as the pane does after opening an entry and Page
// does after turning.
void CRecvproclaimDialog::UpdatePageButtons()
{
    const PageButtons buttons = ProclaimPageButtons(m_pane->CurrentIndex(), m_pane->List()->LastIndex());
    previous->setEnabled(buttons.previous);
    next->setEnabled(buttons.next);
}

void CRecvproclaimDialog::OnPrevious()
{
    Page(-1);
}

void CRecvproclaimDialog::OnNext()
{
    Page(+1);
}

// With 5 entries and row 2 current, a step of +1 gives row 3: it is marked read and shown, becomes
// the current row, and both buttons stay enabled. At either end there is no target and nothing
// changes.
void CRecvproclaimDialog::Page(int step)
{
    const std::optional<int> index = ProclaimPageTarget(m_pane->CurrentIndex(), m_pane->List()->count(), step);
    if (!index)
        return;
    const std::optional<ProclaimListItem> item = m_pane->SelectProclaimAt(*index);
    // A row without a record leaves the previous text standing.
    if (item)
        ShowProclaim(*item);
    if (*index >= 0 && *index < m_pane->List()->count())
        m_pane->SetCurrentIndex(*index);
    // Last, because the buttons depend on the index set just above.
    UpdatePageButtons();
}

// Escape and the title bar's close button end here as well; the keyboard focus goes back to the
// pane.
void CRecvproclaimDialog::reject()
{
    hide();
    m_pane->setFocus();
}

void CRecvproclaimDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();   // Enter does nothing here
        return;
    }
    QDialog::keyPressEvent(event);
}
