/*
 * Shows votes as rows, in one class used for both the current and the expired list, with refresh
 * and delete buttons in the current one only. A row keeps its title, date and id; the full record
 * is fetched from the window by a synchronous message each time a row is clicked or opened. A
 * click puts a summary in the status line and a double click opens the detail panel. Refresh and
 * delete only send requests: the rows themselves change when the window calls AddRow or RemoveRow.
 */
#include "vote/vote_dialog.h"

#include "vote_skin.h"

#include "vote/vote_dlg_ui.h"

#include "controls/buttons.h"
#include "event/client_log.h"
#include "platform/log.h"
#include "skinres/skin_res.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QTreeWidget>

namespace {

constexpr int kListId = 3000;
constexpr int kRefreshId = 1000;
constexpr int kDeleteId = 1001;
constexpr int kIdRole = Qt::UserRole;

using vote_skin::SkinBitmap;

QFont PanelTextFont()
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    return font;
}

} // namespace

// The refresh and delete buttons exist in kCurrent mode only, which is why shared methods test
// m_delete before using it.
CVote_ShowHistoryListDlg::CVote_ShowHistoryListDlg(CVoteDialog* owner, int mode) : CVotePanel(owner), m_mode(mode)
{
    m_titleImage = SkinBitmap(L"VOTE_HISTORYLISTTITLE.spp");
    m_buttonImage = SkinBitmap(L"VotePanel_button.spp");

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("VoteList%1").arg(kListId));
    // The current list ends at 282 to leave room for the buttons, which run from 285 to 304. The
    // history list has none and goes on to 302.
    const int bottom = mode == kCurrent ? 282 : 302;
    m_list->setGeometry(3, 42, 321 - 3, bottom - 42);
    m_list->setColumnCount(2);
    // The column titles are a picture painted above the list by paintEvent, so the tree's own
    // header would repeat them.
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The two columns, 228 and 90, add up to the list's width of 318, so no horizontal scrolling
    // is needed.
    m_list->setColumnWidth(0, 228);
    m_list->setColumnWidth(1, 90);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
    font.setWeight(QFont::Thin);
    m_list->setFont(font);
    connect(m_list, &QTreeWidget::itemClicked, this, [this] { OnRowClicked(); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnRowDoubleClicked(); });

    if (mode == kCurrent) {
        auto makeButton = [this](const QString& caption, int id, int x) {
            auto* button = new CImageButton(this);
            button->setObjectName(QStringLiteral("VoteListButton%1").arg(id));
            button->controlId = id;
            button->setText(caption);
            // The button holds the address of the panel's pixmap, not a copy, so m_buttonImage has
            // to stay in place while the buttons paint.
            button->bitmap = &m_buttonImage;
            button->cellWidth = 48;
            button->cellHeight = 19;
            button->captionColour = QColor(40, 60, 90);
            button->setGeometry(x, 285, 48, 19);
            return button;
        };
        m_refresh = makeButton(QStringLiteral("刷新"), kRefreshId, 270);
        m_delete = makeButton(QStringLiteral("删除"), kDeleteId, 220);
        // Delete stays hidden until OnRowClicked finds a vote owned by the signed-in user.
        m_delete->hide();
        connect(m_refresh, &QAbstractButton::clicked, this, [this] { OnRefresh(); });
        connect(m_delete, &QAbstractButton::clicked, this, [this] { OnDelete(); });
    }
}

// Appends a row unless the id is already listed. A repeated vote is dropped, not merged, so the
// existing row keeps its title and date; this lets a refresh report known votes again.
void CVote_ShowHistoryListDlg::AddRow(const VoteRecord& vote)
{
    const QString id = QString::fromStdWString(vote.id);
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->data(0, kIdRole).toString() == id)
            return;
    auto* row = new QTreeWidgetItem(m_list);
    row->setText(0, QString::fromStdWString(vote.title));
    row->setText(1, QString::fromStdWString(FormatVoteDate(vote.expireTime)));
    // The row keeps the id itself: the controller may drop its record while
    // the row still shows.
    row->setData(0, kIdRole, id);
}

void CVote_ShowHistoryListDlg::RemoveRow(const std::wstring& id)
{
    const QString wanted = QString::fromStdWString(id);
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        if (m_list->topLevelItem(i)->data(0, kIdRole).toString() == wanted) {
            // takeTopLevelItem gives up the tree's ownership, so the item must be deleted here.
            // AddRow keeps ids unique, so the search can stop at the first match; an unknown id
            // changes nothing.
            delete m_list->takeTopLevelItem(i);
            return;
        }
    }
}

int CVote_ShowHistoryListDlg::RowCount() const
{
    return m_list->topLevelItemCount();
}

std::vector<std::wstring> CVote_ShowHistoryListDlg::RowIds() const
{
    std::vector<std::wstring> ids;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        ids.push_back(m_list->topLevelItem(i)->data(0, kIdRole).toString().toStdWString());
    return ids;
}

// Without effect on the history list, which has no delete button.
void CVote_ShowHistoryListDlg::EnableDelete(bool enabled)
{
    if (m_delete)
        m_delete->setEnabled(enabled);
}

// Returns true once a row with an id is selected, even if the window no longer knows the vote;
// vote is then empty, while id still holds the row's own id.
bool CVote_ShowHistoryListDlg::selectedRecord(VoteRecord& vote, std::wstring& id) const
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return false;
    const QVariant data = selected.front()->data(0, kIdRole);
    if (!data.isValid())
        return false;
    id = data.toString().toStdWString();
    // Cleared first because the window leaves the record untouched when it finds nothing, and an
    // old vote would then pass for the answer.
    vote = VoteRecord();
    // SendMessage returns after the window has filled the record, so pointers to the caller's
    // variables stay valid throughout.
    platform::SendMessage(m_owner->GetSafeHwnd(), m_mode == kHistory ? WM_VOTE_FIND_EXPIRED : WM_VOTE_FIND_CURRENT,
                        reinterpret_cast<uintptr_t>(&id), reinterpret_cast<intptr_t>(&vote));
    return true;
}

void CVote_ShowHistoryListDlg::OnRowClicked()
{
    VoteRecord vote;
    std::wstring id;
    if (!selectedRecord(vote, id))
        return;
    if (m_mode == kCurrent) {
        const std::wstring user = m_owner->Services().signedInUser();
        if (!user.empty()) {
            // For a vote no longer known the owner is empty and cannot equal a non-empty user, so
            // the button is hidden.
            if (m_delete)
                m_delete->setVisible(vote.owner == user);
            // The record's id: empty when the vote is no longer known, so
            // that nothing unknown can be deleted.
            m_selectedId = vote.id;
        }
    }
    m_owner->ShowVoteSummary(vote);
}

void CVote_ShowHistoryListDlg::OnRowDoubleClicked()
{
    VoteRecord vote;
    std::wstring id;
    if (m_list->selectedItems().isEmpty())
        return;
    CVote_RWDetailVoteDlg* detail = m_owner->DetailPanel();
    if (!detail)
        return;
    const int shown = m_owner->ShownList();
    // The window's shown list decides, and only the panel of that list
    // answers: a list left showing under another tab (after a detail came
    // back from the server) would look its row up in the other list and
    // open an empty vote.
    if (shown == 0) {
        if (m_mode != kHistory || !selectedRecord(vote, id))
            return;
        // An expired vote opens for reading: voting is off and only the last of the three buttons
        // is shown.
        detail->SetVote(vote);
        detail->SetVoting(false);
        detail->ShowButtons(false, false, true);
        m_owner->ShowDetail();
    } else if (shown == 1) {
        if (m_mode != kCurrent || !selectedRecord(vote, id))
            return;
        // The known record is shown at once, then fresh details are asked for; new totals reach
        // the panel through WM_VOTE_TOTALS_CHANGED.
        detail->SetVote(vote);
        detail->SetVoting(true);
        detail->ShowButtons(true, true, true);
        m_owner->ShowDetail();
        if (CVoteControl* control = m_owner->Control())
            control->RequestVoteDetail(&id);
    }
}

// Returns false only when the throttle turns the click down; true does not mean that a controller
// was there to refresh. The window's first timed refresh does not pass through this throttle.
bool CVote_ShowHistoryListDlg::OnRefresh()
{
    // Keeps the low 32 bits of the clock, so the tick starts again from 0 after 4,294,967,296 ms,
    // about 49.7 days.
    const auto tick = static_cast<uint32_t>(m_owner->Services().clock->nowMs());
    if (!m_throttle.Accept(tick)) {
        platform::Write_LogW(ClientLog(), 3, 3, __FILE__, __LINE__, L"刷新过于频繁\r\n");
        return false;
    }
    if (CVoteControl* control = m_owner->Control())
        control->RefreshVotes();
    return true;
}

// Asks the module to delete the selected vote but leaves the row in place; it goes when
// WM_VOTE_CURRENT_REMOVED arrives.
void CVote_ShowHistoryListDlg::OnDelete()
{
    if (m_selectedId.empty())
        return;
    if (!m_owner->Services().confirm(L"确实要删除该投票吗？", L"我的投票"))
        return;
    // Fetched after the question is answered, because the default box lets other events run while
    // it is open.
    CVoteControl* control = m_owner->Control();
    if (!control || !control->Module())
        return;
    control->Module()->DeleteVote(m_selectedId);
    // Off until the window reports a removal, so a second click cannot send the same request
    // again.
    if (m_delete)
        m_delete->setEnabled(false);
}

void CVote_ShowHistoryListDlg::paintEvent(QPaintEvent* event)
{
    CVotePanel::paintEvent(event);
    QPainter painter(this);
    painter.setFont(PanelTextFont());
    const QString hint = m_mode == kCurrent ? QStringLiteral("您可以双击参与投票并查看投票结果。")
                                            : QStringLiteral("您可以双击查看投票结果。");
    // The box is measured with the painter's font, so setFont has to come first or the hint could
    // be cut off.
    const QRect box(QPoint(3, 5), painter.fontMetrics().size(Qt::TextSingleLine, hint));
    painter.fillRect(box, Qt::white);
    painter.setPen(QColor(192, 192, 192));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, hint);
    // The title strip covers y 20 to 40, just above the list at 42. If the picture did not load,
    // the strip stays blank.
    if (!m_titleImage.isNull())
        painter.drawPixmap(QRect(3, 20, 318, 20), m_titleImage);
}
