/*
 * Shows the announcements in a list and ties that list to the server module, the store of read
 * marks, the composer and the viewer. Requests go out through RefreshList, and entries come back
 * as window messages that WindowProc hands to OnProclaimItem. Whatever changes an entry or its
 * read state is followed by Recount and TellMainWindow, which keep the count line and the main
 * window's tab in step. Initialise has to follow the constructor, because it makes the window
 * handle that the module and the timer need.
 */
#include "proclaim/proclaim_dialogs.h"

#include "proclaim/proclaim_logic.h"

#include "controls/panels.h"
#include "controls/picture_controls.h"
#include "controls/window_placer.h"
#include "module/request.h"
#include "utility/user_set.h"

#include <QFont>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <ctime>

namespace {

// wParam of 5055: static texts, so the posted pointer outlives the post.
const wchar_t* TabStateText(bool unread)
{
    return unread ? proclaim_text::kTabNews : proclaim_text::kTabNoNews;
}

} // namespace

CProclaimDialog::CProclaimDialog(ProclaimPaneContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_store(m_context.storePath)
{
    // From here on userSet can be called without a test, here and in the composer; it may still
    // return null.
    if (!m_context.userSet)
        m_context.userSet = CurrentUserSet;
    setAutoFillBackground(false);
    QFont face(QStringLiteral("宋体"));
    face.setPointSize(9);
    setFont(face);
    resize(227, 282);

    m_add = new CHyperButton(this);
    m_add->setText(QStringLiteral("增加"));
    m_add->setGeometry(8, 10, 38, 21);
    m_refresh = new CHyperButton(this);
    m_refresh->setText(QStringLiteral("刷新"));
    m_refresh->setGeometry(45, 10, 38, 21);
    for (CHyperButton* link : {m_add, m_refresh}) {
        link->backgroundColour = Qt::white;
        link->backgroundGiven = true;
        link->handCursor = true;
    }
    m_count = new CColorStatic(this);
    m_count->fillColour = Qt::white;
    m_count->textColour = Qt::black;
    m_count->setGeometry(90, 14, 130, 16);
    // The count starts at the true "0条未读/共0条公告" rather than the
    // template's sample "15条未读/共110条公告", and follows every entry that
    // arrives.
    m_count->SetText(QString::fromStdWString(ProclaimCountText(0, 0)));

    m_list = new CHyperListBox(this);
    if (const CUserSet* user = m_context.userSet())
        m_list->ownId = user->account;
    m_list->setGeometry(0, m_add->height() + 10, width(), height() - m_add->height() - 12);
    m_list->nameFor = m_context.senderName;
    m_list->avatarFor = m_context.senderPicture;
    m_list->genderFor = m_context.senderGender;

    connect(m_add, &QAbstractButton::clicked, this, [this] { OnAddProclaim(); });
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { RefreshList(); });

    // Loaded before Initialise sends the first request, so the read marks are in memory when
    // entries arrive.
    m_store.Load();
}

// The order matters. The timer and the module are cut off first, so they no longer work with a
// pane that is going away. Composer and viewer go next, while the list and context they reach
// through their pane pointer still exist. The window handle goes last, and if Initialise never ran
// there is no timer to stop.
CProclaimDialog::~CProclaimDialog()
{
    if (GetSafeHwnd())
        platform::KillTimer(GetSafeHwnd(), kProclaimRefreshTimer);
    m_module.Init(0, nullptr);
    m_composer.reset();
    m_viewer.reset();
    m_list->DeleteAllItemData();
    DestroyWindowHandle();
}

void CProclaimDialog::Initialise()
{
    const platform::WindowHandle self = CreateWindowHandle();
    m_module.Init(self, this);
    // Asked again because the user may have changed since the constructor ran.
    if (const CUserSet* user = m_context.userSet())
        m_list->ownId = user->account;
    RefreshList();
    platform::SetTimer(self, kProclaimRefreshTimer, kProclaimRefreshMs);
    m_list->setFocus();
}

// The pane gets a Qt parent and a unique_ptr as well. The pointer has to be released before the
// main window is destroyed, or the pane would be deleted twice.
std::unique_ptr<CProclaimDialog> CreateProclaimPane(QWidget* mainWindow, ProclaimPaneContext context)
{
    auto pane = std::make_unique<CProclaimDialog>(std::move(context), mainWindow);
    pane->hide();
    pane->Initialise();
    return pane;
}

int64_t CProclaimDialog::Now() const
{
    return m_context.now ? m_context.now() : static_cast<int64_t>(std::time(nullptr));
}

bool CProclaimDialog::HasProclaim(const std::wstring& id)
{
    return m_list->HasProclaimId(id);
}

bool CProclaimDialog::IsProclaimRead(const std::wstring& id)
{
    return m_store.IsRead(id);
}

void CProclaimDialog::RefreshList()
{
    // A request sent during a sign-in would go out among the sign-in's own,
    // before the server has the session: it waits for the sign-in's end.
    if (m_context.signedIn && !m_context.signedIn()) {
        // A flag and not a counter: three refreshes held during one sign-in become one request
        // afterwards.
        m_refreshHeld = true;
        return;
    }
    m_refreshHeld = false;
    m_module.RequestProclaimList(std::to_wstring(NextPacketId()));
}

void CProclaimDialog::OnSignInFinished()
{
    if (m_refreshHeld)
        RefreshList();
}

// Takes over the record and frees it on return. Only row 0 is compared, so the entry goes on top
// when its time is later than that of the present first row.
void CProclaimDialog::OnProclaimItem(std::unique_ptr<SevenStringRecord> record, int)
{
    if (!record)
        return;
    const ProclaimListItem* first = m_list->count() > 0 ? m_list->Record(0) : nullptr;
    const bool atTop = ProclaimGoesOnTop(record->s3, first ? &first->published : nullptr);
    m_list->AddProclaimItem(record->s1, record->s2, record->s3, record->s4, record->s5, record->s6, record->s7,
                            atTop);
    m_list->setFocus();
    Recount();
    TellMainWindow(true);
}

int CProclaimDialog::UnreadCount() const
{
    // "0" is the one unread state; "1" and "2" both count as read.
    int unread = 0;
    for (int row = 0; row < m_list->count(); ++row)
        if (const ProclaimListItem* item = m_list->Record(row); item && item->readState == L"0")
            ++unread;
    return unread;
}

void CProclaimDialog::Recount()
{
    m_count->SetText(QString::fromStdWString(ProclaimCountText(UnreadCount(), m_list->count())));
    m_count->update();
}

// Either posts the state, to be handled later, or calls the main window's function at once.
// Without such a function the direct way does nothing.
void CProclaimDialog::TellMainWindow(bool posted)
{
    const wchar_t* state = TabStateText(UnreadCount() > 0);
    if (posted)
        platform::PostMessage(m_context.mainWindow, WM_NOTICE_TAB_STATE, reinterpret_cast<uintptr_t>(state), 0);
    else if (m_context.setNoticeTabState)
        m_context.setNoticeTabState(state);
}

// The first opening turns "0" into "1" and stores the mark; a later one sets "2" and leaves the
// store alone. m_current has to be set before the viewer is touched, because its page buttons are
// worked out from it.
void CProclaimDialog::OnOpenProclaim(int index)
{
    ProclaimListItem* item = m_list->Record(index);
    if (!item)
        return;
    m_current = index;
    if (item->readState == L"0") {
        item->readState = L"1";
        m_store.MarkRead(item->id);
    } else {
        item->readState = L"2";
    }
    Recount();
    TellMainWindow(false);
    m_list->viewport()->update();

    if (!m_viewer)
        m_viewer = std::make_unique<CRecvproclaimDialog>(this);
    if (m_viewer->isMinimized())
        m_viewer->showNormal();
    m_viewer->ShowProclaim(*item);
    // Qt hides a window when its flags change and does nothing when they stay the same. The
    // visibility test and show() therefore come after this line.
    m_viewer->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Opened over the pane, clear of the windows on top; one already open
    // stays where the user has it.
    if (!m_viewer->isVisible())
        windowplace::PlaceOver(*m_viewer, window());
    m_viewer->show();
    m_viewer->raise();
    m_viewer->activateWindow();
    m_viewer->UpdatePageButtons();
}

// Serves the viewer's paging. It returns a copy, so the viewer holds no pointer into the list, and
// it leaves m_current for the caller to move.
std::optional<ProclaimListItem> CProclaimDialog::SelectProclaimAt(int index)
{
    ProclaimListItem* item = m_list->Record(index);
    if (!item)
        return std::nullopt;
    item->readState = L"1";
    m_store.MarkRead(item->id);
    Recount();
    m_list->viewport()->update();
    TellMainWindow(false);
    return *item;
}

// Returns -1 when the user does not agree and 0 once the request has been handed over; 0 does not
// mean that the entry is gone. OnProclaimDeleted removes it later.
int CProclaimDialog::OnDeleteProclaim(int index, const std::wstring& id)
{
    (void)index;   // rows move while the server answers: the id names the entry
    const BoxAnswer answer =
        ShowFeatureMessage(this, QString::fromWCharArray(proclaim_text::kDeleteCaption),
                           QString::fromWCharArray(proclaim_text::kDeleteQuestion), BoxButtons::YesNo);
    if (answer != BoxAnswer::Yes)
        return -1;
    // The entry stays until the server confirms: a refused delete loses
    // nothing, and a delete the server never answers can be asked again.
    m_module.DeleteProclaim(id);
    return 0;
}

void CProclaimDialog::OnProclaimDeleted(const std::wstring& id, bool deleted)
{
    if (!deleted) {
        ShowFeatureMessage(this, QString::fromWCharArray(proclaim_text::kDeleteCaption),
                           QString::fromWCharArray(proclaim_text::kDeleteFailed));
        return;
    }
    for (int row = 0; row < m_list->count(); ++row) {
        const ProclaimListItem* item = m_list->Record(row);
        if (item && item->id == id) {
            // takeItem gives up the list's ownership, so the item is deleted here. If the current
            // row is 3 and row 1 goes, m_current becomes 2 and paging continues from the same
            // entry.
            delete m_list->takeItem(row);
            if (m_current > row)
                --m_current;
            break;
        }
    }
    Recount();
    TellMainWindow(false);
}

// Either of the two permissions is enough; with nobody signed in the answer is the same refusal.
void CProclaimDialog::OnAddProclaim()
{
    const CUserSet* user = m_context.userSet();
    const bool allowed = user && (user->HasPermission(L"allow_send_proclaim") ||
                                  user->HasPermission(L"allow_userdepartment_proclaim"));
    if (!allowed) {
        ShowFeatureMessage(this, QString::fromWCharArray(proclaim_text::kHint),
                           QString::fromWCharArray(proclaim_text::kNoPermission));
        return;
    }
    if (!m_composer)
        m_composer = std::make_unique<SendProdialog>(this);
    // A hidden composer is emptied before it is shown, while a visible one keeps what has been
    // typed.
    if (!m_composer->isVisible())
        m_composer->OpenWindow();
    if (m_composer->isMinimized())
        m_composer->showNormal();
    m_composer->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (!m_composer->isVisible())
        windowplace::PlaceOver(*m_composer, window());
    m_composer->show();
    m_composer->raise();
    m_composer->activateWindow();
}

// Pointers travel in the parameters, each under its own rule. The id of a delete is borrowed, and
// its string must live until the call returns, which includes the time the question is on screen.
// The record of WM_PROCLAIM_ITEM is handed over and freed here. The answer to
// WM_PROCLAIM_QUERY_READ is written through lParam, and the return value is 0 whatever the answer.
intptr_t CProclaimDialog::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_PROCLAIM_VIEW:
        OnOpenProclaim(static_cast<int>(wParam));
        return 0;
    case WM_PROCLAIM_DELETE:
        return OnDeleteProclaim(static_cast<int>(wParam),
                                lParam ? *reinterpret_cast<const std::wstring*>(lParam) : std::wstring());
    case WM_PROCLAIM_SENDER:
        // No window acts on a sender click yet: the parent is told without
        // the text, so no record waits for an owner that would free it.
        platform::PostMessage(ParentWindow(this), WM_PROCLAIM_SENDER_CLICKED, 0, 0);
        return 0;
    case WM_PROCLAIM_REFRESH_NOW:
    case WM_PROCLAIM_REFRESH_TOO:
        RefreshList();
        return 1;
    case WM_PROCLAIM_ITEM:
        OnProclaimItem(std::unique_ptr<SevenStringRecord>(reinterpret_cast<SevenStringRecord*>(wParam)), 0);
        return 0;
    case WM_PROCLAIM_REFRESH:
        RefreshList();
        return 0;
    case WM_PROCLAIM_QUERY_READ:
        if (wParam && lParam)
            *reinterpret_cast<int*>(lParam) = IsProclaimRead(*reinterpret_cast<const std::wstring*>(wParam)) ? 1 : 0;
        return 0;
    case platform::WM_TIMER:
        if (wParam == kProclaimRefreshTimer)
            RefreshList();
        return 0;
    default:
        return 0;
    }
}

void CProclaimDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // With a button height of 21 the list starts at 31, and a pane 282 high leaves it 249, the
    // same as in the constructor. The lower bound stops a very small pane from giving a negative
    // height.
    m_list->setGeometry(0, m_add->height() + 10, width(), std::max(0, height() - 2 - (m_add->height() + 10)));
}

void CProclaimDialog::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    // The constructor turned off automatic filling, so the white ground has to be painted here.
    dc.fillRect(rect(), Qt::white);
}

void CProclaimDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape do not close the pane.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
