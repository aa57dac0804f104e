/*
 * Runs the vote window: four stacked panels, of which showPanel shows one at a time, a status line
 * and the controller that fetches votes. CreateWnd builds them in a fixed order, handle first,
 * because the front end, the controller and the refresh timer are all given that handle. From then
 * on tab clicks, list changes and voting results arrive as messages in WindowProc, which updates
 * the lists, the shown panel and the status text. Closing hands the window back to the dialog
 * manager's pool instead of destroying it directly.
 */
#include "vote/vote_dialog.h"
#include "controls/control_support.h"
#include "controls/window_placer.h"

#include "vote/vote_dlg_ui.h"

#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "platform/log.h"
#include "skinres/skin_res.h"
#include "ui/return_to_pool.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>

namespace {

// The form's size, which the window takes.
constexpr int kVoteWindowWidth = 340;
constexpr int kVoteWindowHeight = 480;
constexpr uintptr_t kRefreshTimer = 1;
// Controller ids of the panels, as child windows of the vote window.
constexpr int kPanelIds[4] = {1, 2, 3, 4};

// The set lives in a function-local static, so it is built on first use and can be filled before
// any window exists.
VoteServices& StoredServices()
{
    static VoteServices services;
    return services;
}

QString Q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

} // namespace

// Replaces the whole set, not single entries. A dialog takes its services in its constructor, so a
// later call does not reach a window already made.
void SetVoteServices(VoteServices services)
{
    StoredServices() = std::move(services);
}

// Fills the gaps in a copy and leaves the stored set as it was, so callers get a set in which the
// five entries tested here can be used without a null test.
VoteServices VoteServicesInUse()
{
    VoteServices services = StoredServices();
    // An empty name stands for nobody signed in; the list panel then skips its owner test.
    if (!services.signedInUser)
        services.signedInUser = [] { return std::wstring(); };
    if (!services.tell)
        services.tell = [](const std::wstring& text, const std::wstring& caption, bool warning) {
            QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::NoIcon, Q(caption), Q(text),
                            QMessageBox::Ok);
            // exec runs its own event loop until the box is closed, so messages can reach the vote
            // window while a caller waits in tell.
            box.exec();
        };
    if (!services.confirm)
        services.confirm = [](const std::wstring& text, const std::wstring& caption) {
            QMessageBox box(QMessageBox::Warning, Q(caption), Q(text), QMessageBox::Ok | QMessageBox::Cancel);
            // Only the Ok button counts as consent; Cancel and closing the box both give false.
            return box.exec() == QMessageBox::Ok;
        };
    if (!services.clock)
        services.clock = &platform::Clock::system();
    if (!services.wallTime)
        services.wallTime = [] { return std::time(nullptr); };
    return services;
}

// Brings up the one vote window, reusing the one the manager holds under the key if there is one.
// Returns null when there is no manager or no usable window, so callers must test the result.
CVoteDialog* OpenVoteWindow()
{
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager) {
        OVIK_LOG_PV(ClientLog());
        return nullptr;
    }
    COvikIMDialogBase* window = manager->Find(DLG_VOTE, kVoteDialogKey);
    if (!window)
        window = manager->GetOrCreate(DLG_VOTE, kVoteDialogKey);
    // dynamic_cast of a null pointer gives null, so the single test below covers a failed creation
    // as well as a window of another class.
    auto* dialog = dynamic_cast<CVoteDialog*>(window);
    if (!dialog) {
        OVIK_LOG_PV(ClientLog());
        return nullptr;
    }
    // showNormal also restores a minimised window, which raise and activateWindow alone would
    // leave minimised.
    dialog->showNormal();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

// ---- CVotePanel ---------------------------------------------------------------

CVotePanel::CVotePanel(CVoteDialog* owner) : QWidget(owner), m_owner(owner)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    setPalette(colours);
    // An explicit hide keeps the panel hidden when its parent is shown; without it Qt would show
    // all the child panels together with the window.
    hide();
    // A window of the message layer, so that its controls report to it.
    CreateWindowHandle();
}

CVotePanel::~CVotePanel()
{
    DestroyWindowHandle();
}

// Answers 0 to each message. The list panel takes its input through Qt signals and needs nothing
// here.
intptr_t CVotePanel::WindowProc(uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

// ---- CVoteDialog --------------------------------------------------------------

CVoteDialog::CVoteDialog() : COvikIMDialogBase(DLG_VOTE), m_services(VoteServicesInUse()) {}

CVoteDialog::~CVoteDialog()
{
    // The controller first: its module withdraws its reply handlers before
    // anything they report to goes. Then the front end, which stops the
    // form's events; the panels go with the widgets.
    m_control.reset();
    m_frontEnd.reset();
    DestroyWindowHandle();
}

// The factory makes a bare object with no handle, panels or controller; those come with CreateWnd.
void CVoteDialog::Register(CManagerDialog& manager)
{
    manager.SetWindowClass(DLG_VOTE, []() -> COvikIMDialogBase* { return new CVoteDialog; });
}

// Returns 0 when the background was set and 1 when the skin resources or the form element are
// missing, which includes a call made before CreateWnd has built the front end.
int CVoteDialog::RefreshSkin()
{
    CSkinRes* resources = GetAppSkinRes();
    ISkinElement* background = m_frontEnd ? m_frontEnd->Element(L"UIFVote") : nullptr;
    if (!resources || !background) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    resources->SetControlImage(resources->GetBackgroundName(resources->GetCurrentSkin()), background);
    return 0;
}

// Returns 0 on success and 1 on failure, the reverse of the front end's InitView and Init, where a
// non-zero result means success.
int CVoteDialog::CreateWnd()
{
    // The frameless window has no system buttons, so minimising and closing come from the skin as
    // WM_VOTE_MINIMISE and WM_VOTE_CLOSE.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("投票"));
    resize(kVoteWindowWidth, kVoteWindowHeight);
    const platform::WindowHandle handle = CreateWindowHandle();
    if (!handle) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    m_history = new CVote_ShowHistoryListDlg(this, CVote_ShowHistoryListDlg::kHistory);
    m_current = new CVote_ShowHistoryListDlg(this, CVote_ShowHistoryListDlg::kCurrent);
    m_create = new CVote_CreateVoteDlg(this);
    m_detail = new CVote_RWDetailVoteDlg(this);
    // The order history, current, create, detail is a shared index: showPanel, VisiblePanel and
    // the front end's host names use the same positions 0 to 3, so a change here has to be made in
    // all of them.
    const std::array<QWidget*, 4> panels{m_history, m_current, m_create, m_detail};
    for (size_t i = 0; i < panels.size(); ++i) {
        panels[i]->setObjectName(QStringLiteral("VotePanel%1").arg(kPanelIds[i]));
        panels[i]->setGeometry(0, 0, kVoteWindowWidth, kVoteWindowHeight);
    }
    if (!m_frontEnd)
        m_frontEnd = std::make_unique<CVoteDlgUI>();
    if (!m_frontEnd->Init(this, handle, m_history, m_current, m_create, m_detail)) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"p = FALSE");
        // Dropping the failed front end lets RefreshSkin, setStatus and showPanel take their
        // no-front-end path.
        m_frontEnd.reset();
        return 1;
    }
    // SelectTab changes only the tab faces and showPanel only the panels, so both calls are needed
    // to keep them in step.
    m_frontEnd->SelectTab(1);
    showPanel(kVoteCurrentPanel);

    // Made after the panels, so the lists exist before the controller can report votes to this
    // handle.
    if (!m_control)
        m_control = std::make_unique<CVoteControl>(handle, m_services.storePath, m_services.storeTime);
    windowplace::PlaceCentred(*this);
    // The first refresh runs once the window is made and handed out.
    platform::SetTimer(handle, kRefreshTimer, 1);
    return 0;
}

// The window's diagnostic lines (here and in its panels) go to the client
// log at its debug level, the stand-in for a debugger's output.
int CVoteDialog::Release()
{
    // Release drops the handle but does not delete the object. The destructor calls
    // DestroyWindowHandle as well, so that call can come twice for one window.
    platform::Write_LogW(ClientLog(), 3, 3, __FILE__, __LINE__, L"CVoteDialog::Release\r\n");
    hide();
    DestroyWindowHandle();
    return 0;
}

int CVoteDialog::OnRecycle()
{
    // Nothing is reset: the rows, the shown panel, the status text and the controller stay as they
    // are.
    platform::Write_LogW(ClientLog(), 3, 3, __FILE__, __LINE__, L"CVoteDialog::OnRecycle\r\n");
    return 0;
}

// Returns 0 for handled and ignored codes alike, so the caller cannot tell them apart.
int CVoteDialog::Notify(int code, int value)
{
    if (code != NOTIFY_SHOW_WINDOW)
        return 0;
    // The value is a show command of the window layer's numbering.
    ApplyShowCommand(this, value);
    return 0;
}

int CVoteDialog::ReturnToPool()
{
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager)
        return 0;
    // May delete this window: nothing after it touches a member.
    manager->Recycle(this, DLG_VOTE);
    return 0;
}

// closeEvent and WM_VOTE_CLOSE use this instead of ReturnToPool because they are still running on
// the window, which Recycle may delete.
void CVoteDialog::returnToPoolLater() { ui::ReturnToPoolLater(this); }

void CVoteDialog::closeEvent(QCloseEvent* event)
{
    // An accepted close would let Qt hide the window at once; ignoring it leaves the window to the
    // deferred return.
    event->ignore();
    returnToPoolLater();
}

// Switches both layers, the skin's host elements and the panel widgets inside them. An index
// outside 0 to 3 hides all the panels and shows none.
void CVoteDialog::showPanel(int panel)
{
    const std::array<QWidget*, 4> panels{m_history, m_current, m_create, m_detail};
    for (int i = 0; i < 4; ++i) {
        if (m_frontEnd)
            if (ISkinElement* host = m_frontEnd->Host(i))
                host->SetVisible(i == panel, i == panel ? -1 : 0);
    }
    // The others are hidden before the chosen one is shown, so two panels do not lie over each
    // other in between.
    for (int i = 0; i < 4; ++i)
        if (panels[size_t(i)] && i != panel)
            panels[size_t(i)]->hide();
    if (panel >= 0 && panel < 4 && panels[size_t(panel)])
        panels[size_t(panel)]->show();
}

int CVoteDialog::VisiblePanel() const
{
    const std::array<QWidget*, 4> panels{m_history, m_current, m_create, m_detail};
    // isVisibleTo asks whether the panel would show if this window did, so the answer holds while
    // the window itself is hidden, as it is just after CreateWnd. isVisible would give -1 then.
    for (int i = 0; i < 4; ++i)
        if (panels[size_t(i)] && panels[size_t(i)]->isVisibleTo(this))
            return i;
    return -1;
}

void CVoteDialog::setStatus(const std::wstring& text)
{
    // Any new text ends a summary, which lets refreshCount write to the line again.
    m_summaryId.clear();
    if (m_frontEnd)
        m_frontEnd->SetStatusText(text);
}

void CVoteDialog::ShowVoteSummary(const VoteRecord& vote)
{
    // setStatus clears m_summaryId, so the id has to be set after it. A record with an empty id,
    // as for a vote no longer known, leaves the line open to the next count.
    setStatus(VoteSummaryText(vote));
    m_summaryId = vote.id;
}

void CVoteDialog::refreshCount(const CVote_ShowHistoryListDlg* list)
{
    // The line shows a list's count while that list is the shown view and
    // no summary has replaced the count. A refresh's rows arrive after the
    // view was chosen, so the count follows them rather than staying at the
    // number the list held when it was shown.
    if (!list || !m_summaryId.empty())
        return;
    // Both tests are needed: with a detail open over the current list, m_shownList is still 1 but
    // VisiblePanel gives the detail panel, and the count must not be written.
    if (list == m_current && m_shownList == 1 && VisiblePanel() == kVoteCurrentPanel)
        setStatus(CurrentCountText(m_current->RowCount()));
    else if (list == m_history && m_shownList == 0 && VisiblePanel() == kVoteHistoryPanel)
        setStatus(HistoryCountText(m_history->RowCount()));
}

void CVoteDialog::ShowCurrentList()
{
    setStatus(CurrentCountText(m_current ? m_current->RowCount() : 0));
    m_shownList = 1;
    showPanel(kVoteCurrentPanel);
}

void CVoteDialog::ShowHistoryList()
{
    setStatus(HistoryCountText(m_history ? m_history->RowCount() : 0));
    m_shownList = 0;
    showPanel(kVoteHistoryPanel);
}

void CVoteDialog::ShowCreateForm()
{
    setStatus(L"");
    // The value 2 matches neither list, so refreshCount leaves the line blank and a double click
    // in a list opens nothing while the form is chosen.
    m_shownList = 2;
    if (m_create)
        m_create->Reset();
    showPanel(kVoteCreatePanel);
}

void CVoteDialog::ShowDetail()
{
    showPanel(kVoteDetailPanel);
    // show does nothing for a panel already visible, so update asks for the repaint when new
    // totals arrive for an open detail.
    if (m_detail)
        m_detail->update();
}

// Switches the panel only; the status text, m_shownList and the tab faces stay as they are, unlike
// in ShowCurrentList and ShowHistoryList.
void CVoteDialog::ShowListPanel(int mode)
{
    showPanel(mode == CVote_ShowHistoryListDlg::kCurrent ? kVoteCurrentPanel : kVoteHistoryPanel);
}

void CVoteDialog::BackToCurrentVotes()
{
    if (m_frontEnd) {
        // The order matters: CloseNewVoteTab hides the tab, and SelectTab shows it again if it was
        // opened from the left button. Reversed, the tab would stay hidden.
        m_frontEnd->CloseNewVoteTab();
        m_frontEnd->SelectTab(1);
    }
    ShowCurrentList();
}

// Copies the vote into the caller's record. On failure it returns false and leaves *out untouched,
// so the caller has to start with an empty record.
bool CVoteDialog::findVote(bool expired, const std::wstring* id, VoteRecord* out) const
{
    if (!id || id->empty() || !out || !m_control)
        return false;
    VoteRecordPtr found;
    if (!FindVoteInList(expired ? m_control->ExpiredVotes() : m_control->CurrentVotes(), *id, &found) || !found)
        return false;
    *out = *found;
    return true;
}

intptr_t CVoteDialog::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case platform::WM_TIMER:
        if (wParam == kRefreshTimer) {
            // A timer repeats until it is killed, so this makes the first refresh a single one.
            platform::KillTimer(GetSafeHwnd(), kRefreshTimer);
            if (m_control)
                m_control->RefreshVotes();
        }
        return 0;
    case WM_VOTE_SHOW_CURRENT:
        ShowCurrentList();
        return 0;
    case WM_VOTE_SHOW_HISTORY:
        ShowHistoryList();
        return 0;
    case WM_VOTE_SHOW_CREATE:
        ShowCreateForm();
        return 0;
    case WM_VOTE_MINIMISE:
        showMinimized();
        return 0;
    case WM_VOTE_CLOSE:
        returnToPoolLater();
        return 0;
    case WM_VOTE_NEW_CURRENT:
    case WM_VOTE_NEW_EXPIRED: {
        // The row copies the title, date and id, so the record need not outlive this case. An id
        // already listed adds no row, and the count is simply written again.
        const VoteRecordPtr record = TakeVoteRecord(lParam);
        if (!record)
            return 1;
        CVote_ShowHistoryListDlg* list = message == WM_VOTE_NEW_CURRENT ? m_current : m_history;
        if (list) {
            list->AddRow(*record);
            refreshCount(list);
        }
        return 0;
    }
    case WM_VOTE_CURRENT_REMOVED:
    case WM_VOTE_EXPIRED_REMOVED: {
        // The id is borrowed from the sender: it is read here and not freed, and has to stay alive
        // until this call returns.
        const auto* id = reinterpret_cast<const std::wstring*>(lParam);
        if (!id)
            return 1;
        CVote_ShowHistoryListDlg* list = message == WM_VOTE_CURRENT_REMOVED ? m_current : m_history;
        if (list) {
            list->RemoveRow(*id);
            refreshCount(list);
        }
        // OnDelete turns the button off when it asks for a deletion; a removal from the current
        // list turns it on again, whichever vote it names.
        if (message == WM_VOTE_CURRENT_REMOVED && m_current)
            m_current->EnableDelete(true);
        return 0;
    }
    // wParam points to the id and lParam to the sender's own record, so this must be sent, not
    // posted. The result is 0 even when nothing is found; the sender can tell by the record's
    // empty id.
    case WM_VOTE_FIND_EXPIRED:
    case WM_VOTE_FIND_CURRENT:
        findVote(message == WM_VOTE_FIND_EXPIRED, reinterpret_cast<const std::wstring*>(wParam),
                 reinterpret_cast<VoteRecord*>(lParam));
        return 0;
    // lParam has two meanings: with wParam 0 it carries the vote's record, otherwise a failure
    // code. Codes 4 and 5 have a text; other codes pass silently.
    case WM_VOTE_CAST_RESULT:
        if (wParam == 0) {
            // The counted vote's record, held until the fresh details are
            // asked for.
            const VoteRecordPtr record = TakeVoteRecord(lParam);
            m_services.tell(L"投票成功", L"提示", false);
            if (record && m_control)
                m_control->RequestVoteDetail(&record->id);
        } else if (lParam == 4) {
            m_services.tell(L"您已参与过此投票，请勿重复投票!", L"提示", false);
        } else if (lParam == 5) {
            m_services.tell(L"该投票不存在或程序遇到未知错误,请重新刷新投票列表!", L"提示", false);
        }
        return 0;
    // New totals bring up the detail panel even if another panel is showing. m_shownList is left
    // alone, so the window still knows which list was chosen.
    case WM_VOTE_TOTALS_CHANGED: {
        const VoteRecordPtr record = TakeVoteRecord(lParam);
        if (!record || !m_detail)
            return 0;
        m_detail->SetVote(*record);
        m_detail->SetVoting(true);
        m_detail->ShowButtons(true, true, true);
        ShowDetail();
        // A summary of this vote in the status line takes the new numbers.
        if (!m_summaryId.empty() && m_summaryId == record->id)
            ShowVoteSummary(*record);
        return 0;
    }
    case WM_VOTE_CREATE_RESULT:
        m_services.tell(wParam == 0 ? L"创建投票成功!" : L"创建投票失败!", L"提示", false);
        return 0;
    default:
        return 0;
    }
}
