/*
 * Builds and runs the form in which a user writes a new vote: subject, multiple-choice tick,
 * closing date and three to five options. Reset puts the form in its starting state, while the add
 * button and the calendar change only which option rows are visible. OnOk works on a snapshot from
 * Form, has it checked, lets the user pick the participants, and then hands a finished record to
 * the vote controller's module. Cancelling, a cancelled picker and a sent vote all leave through
 * OnCancel to the list of current votes.
 */
#include "vote/vote_dialog.h"

#include "vote_skin.h"

#include "controls/buttons.h"
#include "controls/date_controls.h"
#include "skinres/skin_res.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>

namespace {

// Rows lie 28 pixels apart. The last two tops, 184 and 212, are also the two places of the add
// button, which gives way as rows appear.
constexpr int kOptionTops[5] = {100, 128, 156, 184, 212};
// The gap at 7 is the add button's number; the object names and control ids of this panel share
// one sequence.
constexpr int kOptionIds[5] = {5, 6, 8, 9, 10};

using vote_skin::SkinBitmap;

QFont PanelFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    font.setWeight(QFont::Thin);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont LabelFont()
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    return font;
}

} // namespace

// The images are loaded before the buttons because each button keeps a pointer to the pixmap
// member, not a copy. The panel is the Qt parent of every control, so none is deleted by hand.
CVote_CreateVoteDlg::CVote_CreateVoteDlg(CVoteDialog* owner) : CVotePanel(owner)
{
    setFont(PanelFont());
    m_buttonImage = SkinBitmap(L"VotePanel_button.spp");
    m_addImage = SkinBitmap(L"VotePanel_addOpt.spp");

    m_subject = new QLineEdit(this);
    m_subject->setObjectName(QStringLiteral("VoteCreate1"));
    m_subject->setGeometry(46, 13, 246 - 46, 33 - 13);
    m_subject->setFrame(false);

    m_multiple = new QCheckBox(this);
    m_multiple->setObjectName(QStringLiteral("VoteCreate2"));
    m_multiple->setGeometry(46, 51, 56 - 46 + 4, 63 - 51 + 2);

    m_dateBox = new CCalComboSel(this);
    m_dateBox->setObjectName(QStringLiteral("VoteCreate3"));
    m_dateBox->setEditable(true);
    m_dateBox->setGeometry(200, 46, 286 - 200, 66 - 46);
    // The box is narrow: a smaller face keeps a full date such as
    // "2027-12-31" readable beside the drop-down arrow.
    QFont dateFont = PanelFont();
    dateFont.setPixelSize(12);
    m_dateBox->setFont(dateFont);

    // All five edits exist from the start; adding an option only reveals one, so Form can read
    // them without asking how many are in use.
    for (int i = 0; i < 5; ++i) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("VoteCreate%1").arg(kOptionIds[i]));
        edit->setGeometry(3, kOptionTops[i], 292 - 3, 20);
        edit->setFrame(false);
        m_options[size_t(i)] = edit;
    }

    auto makeButton = [this](const QString& caption, const QPixmap* image, int width, int height, int id) {
        auto* button = new CImageButton(this);
        button->setObjectName(QStringLiteral("VoteCreate%1").arg(id));
        button->controlId = id;
        button->setText(caption);
        button->bitmap = image;
        button->cellWidth = width;
        button->cellHeight = height;
        button->captionColour = QColor(40, 60, 90);
        button->resize(width, height);
        return button;
    };
    // Only the size is given here; Reset, at the end of the constructor, sets the position.
    m_add = makeButton(QString(), &m_addImage, 93, 20, 7);
    m_ok = makeButton(QStringLiteral("确定"), &m_buttonImage, 48, 19, 11);
    m_ok->move(3, 268);
    m_cancel = makeButton(QStringLiteral("取消"), &m_buttonImage, 48, 19, 12);
    m_cancel->move(83, 268);
    connect(m_add, &QAbstractButton::clicked, this, [this] { OnAddOption(); });
    connect(m_ok, &QAbstractButton::clicked, this, [this] { OnOk(); });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });

    // Made last, so that it lies above the option rows it covers.
    m_calendar = new CDateSelCalCtrl(this);
    m_calendar->setObjectName(QStringLiteral("VoteCreate4"));
    // Reaches from y 68 to 242, over the option heading and all rows, but leaves OK and Cancel at
    // y 268 uncovered.
    m_calendar->setGeometry(0, 68, 306, 242 - 68);
    m_calendar->hide();

    // Must come last: it touches every control made above. It also calls the owner's wallTime, so
    // the owner's services have to be in place before this panel is made.
    Reset();
}

void CVote_CreateVoteDlg::Reset()
{
    m_subject->clear();
    m_multiple->setChecked(false);
    m_dateBox->setEditText(QString::fromStdWString(FormatDateBox(LocalDay(m_owner->Services().wallTime()))));
    m_calendar->hide();
    // Hidden rows are emptied too, because Form reads all five edits and would otherwise pick up
    // text from an earlier vote.
    for (int i = 0; i < 5; ++i) {
        m_options[size_t(i)]->clear();
        m_options[size_t(i)]->setVisible(i < 3);
    }
    m_add->setGeometry(3, 184, 93, 20);
    m_add->show();
    update();
}

// The first click shows row 4 at y 184 and moves the button to 212; the second shows row 5 at 212
// and hides the button. isHidden looks at the row's own state, so this works even while the panel
// itself is not on screen.
void CVote_CreateVoteDlg::OnAddOption()
{
    if (m_options[3]->isHidden()) {
        m_add->move(3, 212);
        m_options[3]->show();
    } else if (m_options[4]->isHidden()) {
        m_options[4]->show();
        m_add->hide();
    }
    update();
}

// An entry of m_hiddenForCalendar is true when that widget was showing. With four rows in use,
// opening stores true, true, true, true, false, true, and closing brings back just those. Opening
// twice in a row would store six times false and lose the rows, so callers open it only while it
// is hidden.
void CVote_CreateVoteDlg::showCalendar(bool shown)
{
    std::array<QWidget*, 6> covered{m_options[0], m_options[1], m_options[2], m_options[3], m_options[4], m_add};
    if (shown) {
        for (size_t i = 0; i < covered.size(); ++i) {
            m_hiddenForCalendar[i] = !covered[i]->isHidden();
            covered[i]->hide();
        }
        m_calendar->show();
        m_calendar->raise();
    } else {
        m_calendar->hide();
        for (size_t i = 0; i < covered.size(); ++i)
            if (m_hiddenForCalendar[i])
                covered[i]->show();
    }
    update();
}

void CVote_CreateVoteDlg::OnDateBoxClicked()
{
    showCalendar(m_calendar->isHidden());
}

// Only the text changes; the calendar stays open for another pick. The date box text is the sole
// store of the deadline, read back by Form.
void CVote_CreateVoteDlg::OnCalendarSelected()
{
    const QDate date = m_calendar->selectedDate();
    m_dateBox->setEditText(QString::fromStdWString(FormatDateBox({date.year(), date.month(), date.day()})));
}

void CVote_CreateVoteDlg::OnCalendarClosed()
{
    // The calendar hid itself on the double click; the rows come back.
    showCalendar(false);
}

NewVoteForm CVote_CreateVoteDlg::Form() const
{
    NewVoteForm form;
    form.subject = m_subject->text().toStdWString();
    // Includes rows that the calendar hides at the moment, so pressing OK with the calendar open
    // loses no option.
    for (int i = 0; i < 5; ++i)
        form.optionEdits[size_t(i)] = m_options[size_t(i)]->text().toStdWString();
    form.multipleChoice = m_multiple->isChecked();
    form.dateBox = m_dateBox->currentText().toStdWString();
    return form;
}

void CVote_CreateVoteDlg::OnOk()
{
    const VoteServices& services = m_owner->Services();
    const NewVoteForm form = Form();
    const std::wstring user = services.signedInUser();
    // User and day are read once, before the modal picker, so the check and the later steps agree
    // even if midnight passes while it is open.
    const VoteDay today = LocalDay(services.wallTime());
    // Each failed check returns with the form untouched, so the user can correct it and press OK
    // again.
    switch (CheckNewVote(form, user, today)) {
    case NewVoteCheck::NoSubject:
        services.tell(L"请填写投票主题!", L"请注意", true);
        return;
    case NewVoteCheck::TooFewOptions:
        services.tell(L"至少要输入两个选项内容!", L"请注意", true);
        return;
    case NewVoteCheck::NotSignedIn:
        return;
    case NewVoteCheck::BadDeadline:
        services.tell(L"请输入有效的截止日期", L"提示", false);
        return;
    case NewVoteCheck::Ok:
        break;
    }
    std::vector<std::wstring> chosen;
    if (!services.pickParticipants || !services.pickParticipants(this, chosen)) {
        OnCancel();
        return;
    }
    const std::wstring recipients = JoinRecipients(chosen);
    // The dereference relies on the check above having refused text that does not parse. The value
    // comes from the snapshot, so resetting the box on the next line does not affect it.
    const VoteDay deadline = *ParseDateBox(form.dateBox);
    m_dateBox->setEditText(QString::fromStdWString(FormatDateBox(today)));
    // The first check allows any day up to 31, so 2027-2-31 gets past it and is stopped here. The
    // panel then stays open, with today in the date box.
    if (!DayFitsMonth(deadline)) {
        services.tell(L"请输入有效的截止日期", L"提示", false);
        return;
    }
    VoteRecord vote = BuildNewVote(form, user, deadline);
    // The server's reply names only the new vote's id, and later details
    // change only the totals of a vote the client holds: the creation time
    // is the moment of sending, so the summary never shows time 0.
    vote.createTime = std::to_wstring(static_cast<int64_t>(services.wallTime()));
    CVoteControl* control = m_owner->Control();
    if (control && control->Module())
        control->Module()->CreateVote(recipients, &vote);
    OnCancel();
}

void CVote_CreateVoteDlg::OnCancel()
{
    m_owner->BackToCurrentVotes();
}

// Turns the calendar messages into the matching handlers. Both parameters are ignored, since the
// handlers read the state from the controls themselves.
intptr_t CVote_CreateVoteDlg::WindowProc(uint32_t message, uintptr_t, intptr_t)
{
    switch (message) {
    case WM_CALENDAR_OPEN:
        OnDateBoxClicked();
        break;
    case WM_CALENDAR_SELCHANGE:
        OnCalendarSelected();
        break;
    case WM_CALENDAR_CHOSEN:
        OnCalendarClosed();
        break;
    default:
        break;
    }
    return 0;
}

void CVote_CreateVoteDlg::paintEvent(QPaintEvent* event)
{
    CVotePanel::paintEvent(event);
    QPainter painter(this);
    painter.setFont(LabelFont());
    const QFontMetrics metrics = painter.fontMetrics();
    struct Label {
        int x, y;
        const char* text;
    };
    static constexpr Label kLabels[] = {
        {3, 15, "标题"}, {3, 51, "设置"}, {61, 51, "允许多选"}, {146, 51, "有效期至:"}, {3, 84, "选项列表"}};
    for (const Label& label : kLabels) {
        const QString text = QString::fromUtf8(label.text);
        const QRect box(QPoint(label.x, label.y), metrics.size(Qt::TextSingleLine, text));
        painter.fillRect(box, Qt::white);
        painter.setPen(QColor(192, 192, 192));
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    }
    painter.setPen(QPen(QColor(209, 209, 209), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(45, 12), QPoint(246, 33)));
    // The edits have no frame of their own, so it is painted around them here. Hidden rows are
    // skipped, which is why whatever shows or hides a row also calls update().
    for (QLineEdit* edit : m_options) {
        if (edit->isHidden())
            continue;
        const QRect place = edit->geometry();
        painter.drawRect(QRect(QPoint(2, place.top() - 1), QPoint(292, place.bottom() + 1)));
    }
}
