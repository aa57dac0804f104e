/*
 * Collects an announcement from the user and hands it to the pane's module. The constructor builds
 * the controls and ends in OpenWindow, which empties them. OnChooseGroups fills the group field
 * together with the id list behind it, and OnSend has CheckProclaim judge the fields before
 * anything goes out. Closing hides the dialog and empties it, so the same object serves the next
 * announcement. User, clock and module are reached through a raw pointer to the pane, which
 * therefore has to outlive the dialog.
 */
#include "proclaim/proclaim_dialogs.h"

#include "proclaim/feature_context.h"
#include "proclaim/proclaim_logic.h"

#include "controls/buttons.h"
#include "module/request.h"

#include <QDateEdit>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

QString Q(const wchar_t* text)
{
    return QString::fromWCharArray(text);
}

} // namespace

SendProdialog::SendProdialog(CProclaimDialog* pane) : QDialog(nullptr), m_pane(pane)
{
    setWindowTitle(Q(proclaim_text::kSendCaption));
    if (!m_pane->Context().windowIcon.isNull())
        setWindowIcon(m_pane->Context().windowIcon);
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(9);
    setFont(font);
    // The units are measured from the font just set. They are at least 1.5 by 1.625 pixels, so 228
    // by 186 units give a window of at least 342 by 302.
    const FeatureDialogUnits dlu(font);
    setFixedSize(dlu(0, 0, 228, 186).size());
    m_deadline = QDateTime::fromSecsSinceEpoch(m_pane->Now()).date();

    deadlineEdit = new QDateEdit(this);
    deadlineEdit->setCalendarPopup(true);
    deadlineEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    groupsButton = new CMailTextButton(this);
    groupsButton->setText(QStringLiteral("选择组："));
    groupsButton->textColour = QColor(68, 68, 68);
    groupsField = new QLineEdit(this);
    // Disabled, so the names shown come from the picker and stay in step with m_chosenIds.
    groupsField->setEnabled(false);
    subjectEdit = new QLineEdit(this);
    subjectEdit->setMaxLength(kProclaimSubjectBox);
    contentEdit = new QPlainTextEdit(this);
    sendButton = new QPushButton(QStringLiteral("发送"), this);
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    // A push button in a QDialog is auto-default unless told otherwise, and Enter in a one-line
    // field would then press it.
    for (QPushButton* button : {sendButton, cancelButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // The template's places, in dialog units.
    auto place = [&dlu](QWidget* control, int x, int y, int w, int h) { control->setGeometry(dlu(x, y, w, h)); };
    auto label = [this, &place](const QString& text, int y) {
        auto* caption = new QLabel(text, this);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        place(caption, 2, y, 42, 14);
    };
    label(QStringLiteral("截止日期："), 9);
    place(deadlineEdit, 46, 9, 60, 15);
    place(groupsButton, 7, 26, 36, 15);
    place(groupsField, 46, 27, 172, 13);
    label(QStringLiteral("主题："), 43);
    place(subjectEdit, 46, 43, 172, 14);
    label(QStringLiteral("内容："), 59);
    place(contentEdit, 46, 59, 172, 104);
    place(sendButton, 121, 165, 50, 14);
    place(cancelButton, 170, 165, 50, 14);

    connect(groupsButton, &QAbstractButton::clicked, this, [this] { OnChooseGroups(); });
    connect(sendButton, &QPushButton::clicked, this, [this] { OnSend(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { reject(); });
    OpenWindow();
}

// m_chosenIds is left alone here. The emptied group field is enough, because CheckProclaim refuses
// an empty one until a new choice replaces both.
void SendProdialog::OpenWindow()
{
    deadlineEdit->setDate(m_deadline);
    groupsField->clear();
    subjectEdit->clear();
    contentEdit->clear();
    subjectEdit->setFocus();
}

void SendProdialog::OnChooseGroups()
{
    if (!m_pane->Context().userSet())
        return;
    if (!m_pane->Context().pickDepartments) {
        FeatureLog(__FILE__, L"no department picker is wired to the announcement composer");
        return;
    }
    std::vector<PickedGroup> chosen;
    // A false return keeps the earlier choice. Otherwise names and ids are rebuilt together, each
    // entry closed by ";": ids 12 and 15 become "12;15;".
    if (!m_pane->Context().pickDepartments(this, chosen))
        return;
    m_chosenIds.clear();
    std::wstring names;
    for (const PickedGroup& group : chosen) {
        m_chosenIds += group.id + L";";
        names += group.name + L";";
    }
    groupsField->setText(QString::fromStdWString(names));
}

// An empty result stands for a day that cannot be used; CheckProclaim reports it as BadDeadline.
std::wstring SendProdialog::GetDeadlineText() const
{
    const QDate day = deadlineEdit->date();
    if (!day.isValid())
        return {};
    return ProclaimDeadlineText(day.year(), day.month(), day.day(), m_pane->Now());
}

void SendProdialog::OnSend()
{
    // Without a signed-in user the window closes and the typed text is dropped. The refusals
    // further down leave it open with its fields intact.
    if (!m_pane->Context().userSet()) {
        ShowFeatureMessage(this, Q(proclaim_text::kSendCaption), Q(proclaim_text::kSendFailed));
        CloseWindow();
        return;
    }
    const std::wstring packetId = std::to_wstring(NextPacketId());
    const std::wstring subject = subjectEdit->text().toStdWString();
    const std::wstring body = contentEdit->toPlainText().toStdWString();
    // Remembered before the check, and put back by OpenWindow: after a send dated 2030-05-01 the
    // next empty composer starts on that day again.
    m_deadline = deadlineEdit->date();
    const std::wstring deadline = GetDeadlineText();
    const ProclaimFault fault = CheckProclaim(subject, body, deadline, groupsField->text().toStdWString());
    if (fault != ProclaimFault::None) {
        ShowFeatureMessage(this, Q(ProclaimFaultCaption(fault)), Q(ProclaimFaultText(fault)));
        return;
    }
    if (m_pane->Module().SendProclaim(deadline, packetId, m_chosenIds, subject, body)) {
        ShowFeatureMessage(this, Q(proclaim_text::kSendCaption), Q(proclaim_text::kSendOk));
        CloseWindow();
    } else {
        ShowFeatureMessage(this, Q(proclaim_text::kSendCaption), Q(proclaim_text::kSendFailed));
    }
}

void SendProdialog::CloseWindow()
{
    hide();
    OpenWindow();   // the next opening shows empty fields
}

// Escape and the title bar's close button arrive here too, so they empty the fields just as the
// cancel button does.
void SendProdialog::reject()
{
    CloseWindow();
}

// Enter typed in the body does not get this far, since the text edit takes it as a new line.
void SendProdialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();   // Enter does nothing here
        return;
    }
    QDialog::keyPressEvent(event);
}
