/*
 * Shows one vote with a result bar for each option and, when it was opened for voting, the buttons
 * to choose with. SetVote and SetVoting store the state and recompute which choice buttons are
 * visible; they may be called in either order. Painting works purely from the stored record.
 * Voting and refreshing go out through the owner's controller and share one throttle, and going
 * back clears the choices and returns to the list that the voting flag points to.
 */
#include "vote/vote_dialog.h"

#include "vote/vote_dlg_ui.h"

#include "controls/buttons.h"
#include "event/client_log.h"
#include "platform/log.h"
#include "skinres/skin_res.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QPainter>
#include <QRadioButton>

namespace {

const QColor kUpperBand(209, 209, 209);
const QColor kLowerBand(193, 193, 193);

QFont TextFont()
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    return font;
}

// Text whose top-left corner is at `at`, as the panel places its texts.
void DrawTextAt(QPainter& painter, QPoint at, const QString& text)
{
    // Measured with the painter's current font, so the font has to be set before the first call.
    const QFontMetrics metrics = painter.fontMetrics();
    painter.drawText(QRect(at, metrics.size(Qt::TextSingleLine, text)), Qt::AlignLeft | Qt::AlignTop, text);
}

} // namespace

CVote_RWDetailVoteDlg::CVote_RWDetailVoteDlg(CVoteDialog* owner) : CVotePanel(owner)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    font.setWeight(QFont::Thin);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    if (CSkinRes* resources = GetAppSkinRes())
        m_buttonImage = resources->GetBitmap(L"VotePanel_button.spp");

    m_radioGroup = new QButtonGroup(this);
    m_radioGroup->setExclusive(true);
    // Each option gets a radio button and a check box in the same place; updateChoices shows at
    // most one of them. Object names run from 1 to 5 for the radios and 6 to 10 for the checks,
    // followed by 11 to 13 for the push buttons.
    for (int i = 0; i < kVoteChoiceButtons; ++i) {
        const QRect place = VoteOptionPlaces(i).choice;
        auto* radio = new QRadioButton(this);
        radio->setObjectName(QStringLiteral("VoteDetail%1").arg(1 + i));
        radio->setGeometry(place);
        radio->hide();
        // The group id is the option's index, which lets OnVote use checkedId() directly as the
        // choice.
        m_radioGroup->addButton(radio, i);
        m_radios[size_t(i)] = radio;
        auto* check = new QCheckBox(this);
        check->setObjectName(QStringLiteral("VoteDetail%1").arg(6 + i));
        check->setGeometry(place.adjusted(0, 0, -4, 0));
        check->hide();
        m_checks[size_t(i)] = check;
    }
    auto makeButton = [this](const QString& caption, int id, int x) {
        auto* button = new CImageButton(this);
        button->setObjectName(QStringLiteral("VoteDetail%1").arg(id));
        button->controlId = id;
        button->setText(caption);
        // The button points at the panel's own pixmap; without skin resources that pixmap is
        // simply null.
        button->bitmap = &m_buttonImage;
        button->cellWidth = 48;
        button->cellHeight = 19;
        button->captionColour = QColor(40, 60, 90);
        button->setGeometry(x, 270, 48, 19);
        return button;
    };
    m_voteButton = makeButton(QStringLiteral("投票"), 11, 3);
    m_refreshButton = makeButton(QStringLiteral("刷新"), 12, 60);
    m_backButton = makeButton(QStringLiteral("返回"), 13, 270);
    connect(m_voteButton, &QAbstractButton::clicked, this, [this] { OnVote(); });
    connect(m_refreshButton, &QAbstractButton::clicked, this, [this] { OnRefresh(); });
    connect(m_backButton, &QAbstractButton::clicked, this, [this] { OnBack(); });
}

// Keeps its own copy of the record. Ticks are not cleared here, so a choice the user has begun
// survives when the same vote is set again with new figures.
void CVote_RWDetailVoteDlg::SetVote(const VoteRecord& vote)
{
    m_vote = vote;
    // The panel is painted: a screen reader reads the same figures here.
    setAccessibleName(QString::fromStdWString(VoteDetailText(m_vote)));
    updateChoices();
    update();
}

void CVote_RWDetailVoteDlg::SetVoting(bool voting)
{
    m_voting = voting;
    updateChoices();
    update();
}

void CVote_RWDetailVoteDlg::ShowButtons(bool vote, bool refresh, bool back)
{
    m_voteButton->setVisible(vote);
    m_refreshButton->setVisible(refresh);
    m_backButton->setVisible(back);
}

void CVote_RWDetailVoteDlg::updateChoices()
{
    const int options = static_cast<int>(m_vote.optionTexts.size());
    // The loop covers the buttons, not the options: with three options, buttons 3 and 4 are
    // hidden, and a sixth option is painted but gets no button.
    for (int i = 0; i < kVoteChoiceButtons; ++i) {
        const ChoiceKind kind = VoteChoiceKind(m_voting, m_vote.single != 0, i, options);
        m_radios[size_t(i)]->setVisible(kind == ChoiceKind::Radio);
        m_checks[size_t(i)]->setVisible(kind == ChoiceKind::Check);
    }
}

void CVote_RWDetailVoteDlg::clearChoices()
{
    // An exclusive group keeps one button checked; it lets go of all of them
    // only while it is not exclusive.
    m_radioGroup->setExclusive(false);
    for (QRadioButton* radio : m_radios)
        radio->setChecked(false);
    m_radioGroup->setExclusive(true);
    for (QCheckBox* check : m_checks)
        check->setChecked(false);
}

// Uses the same throttle as OnRefresh: after a vote at tick 50000, a refresh at 60000 is refused
// and one at 80000 is taken. Refused clicks do not restart the wait. The owner's clock must be
// set, as it is used without a test.
std::optional<std::vector<int>> CVote_RWDetailVoteDlg::OnVote()
{
    const VoteServices& services = m_owner->Services();
    if (!m_throttle.Accept(static_cast<uint32_t>(services.clock->nowMs()))) {
        platform::Write_LogW(ClientLog(), 3, 3, __FILE__, __LINE__, L"点击过于频繁\r\n");
        return std::nullopt;
    }
    std::vector<int> chosen;
    if (m_vote.single != 0) {
        // checkedId() is -1 while nothing is selected, which leaves the choice empty; the third
        // option gives {2}.
        if (m_radioGroup->checkedId() >= 0)
            chosen.push_back(m_radioGroup->checkedId());
    } else {
        for (int i = 0; i < kVoteChoiceButtons; ++i)
            if (!m_checks[size_t(i)]->isHidden() && m_checks[size_t(i)]->isChecked())
                chosen.push_back(i);
    }
    CVoteControl* control = m_owner->Control();
    if (control && control->Module())
        control->Module()->CastVote(m_vote.id, chosen);
    return chosen;
}

bool CVote_RWDetailVoteDlg::OnRefresh()
{
    const VoteServices& services = m_owner->Services();
    if (!m_throttle.Accept(static_cast<uint32_t>(services.clock->nowMs()))) {
        platform::Write_LogW(ClientLog(), 3, 3, __FILE__, __LINE__, L"刷新过于频繁\r\n");
        return false;
    }
    if (CVoteControl* control = m_owner->Control())
        control->RequestVoteDetail(&m_vote.id);
    return true;
}

void CVote_RWDetailVoteDlg::OnBack()
{
    // The same buttons serve the next vote shown, which would otherwise open with this one's
    // choice already made.
    clearChoices();
    // The list the vote was opened from, without its status line: the tab
    // strip is left as it is.
    if (m_voting)
        m_owner->ShowListPanel(CVote_ShowHistoryListDlg::kCurrent);
    else
        m_owner->ShowListPanel(CVote_ShowHistoryListDlg::kHistory);
}

void CVote_RWDetailVoteDlg::paintEvent(QPaintEvent* event)
{
    CVotePanel::paintEvent(event);
    QPainter painter(this);
    painter.setFont(TextFont());
    painter.setPen(QColor(192, 192, 192));
    DrawTextAt(painter, {3, 15}, QStringLiteral("主题："));
    DrawTextAt(painter, {38, 15}, QString::fromStdWString(m_vote.title));
    DrawTextAt(painter, {238, 15}, QStringLiteral("参与人数："));
    // This is the record's own total, while the bars below are scaled by the sum of the option
    // counts. The two can differ when one person may choose several options.
    DrawTextAt(painter, {298, 15}, QString::number(m_vote.total));

    const int options = static_cast<int>(m_vote.optionTexts.size());
    // All bands are filled before any text is drawn, so that a later option's band cannot cover
    // what an earlier option has drawn.
    for (int i = 0; i < options; ++i) {
        const OptionPlaces places = VoteOptionPlaces(i);
        painter.fillRect(places.upper, kUpperBand);
        painter.fillRect(places.lower, kLowerBand);
    }
    // With counts 3, 2 and 1 the total is 6: the bars are 150, 100 and 50 pixels wide and the
    // shares read 50%, 33% and 16%. Cut-off fractions mean the shares need not add up to 100.
    const int64_t total = VoteTotal(m_vote);
    const auto& colours = VoteBarColours();
    for (int i = 0; i < options; ++i) {
        const OptionPlaces places = VoteOptionPlaces(i);
        const int64_t count = OptionCount(m_vote, size_t(i));
        painter.setPen(Qt::black);
        DrawTextAt(painter, places.text, QString::fromStdWString(m_vote.optionTexts[size_t(i)]));
        const int width = VoteBarWidth(count, total);
        // A small share can round down to no bar at all: 1 vote of 400 gives 0.75, hence width 0,
        // though its count is still printed.
        if (width > 0)
            for (int line = 0; line < 12; ++line)
                painter.fillRect(QRect(13, places.barTop + line, width, 1), colours[size_t(line)]);
        painter.setPen(Qt::black);
        DrawTextAt(painter, places.count, QString::fromStdWString(VoteCountText(count)));
        DrawTextAt(painter, places.percent, QString::fromStdWString(VotePercentText(count, total)));
    }
}
