/*
 * Runs the main window's search box, reads the keys pressed in its edits and places the contact
 * cards beside their rows. Typed text reaches OnSearchChanged; on page 100 a timer then leads to
 * RunFriendSearch, while on page 200 the text is only kept until a key starts StartOrgSearch.
 * Either search swaps its result view for the ordinary list, and the matching end method swaps it
 * back. Both rely on m_shownList naming the view that is attached, so it has to change together
 * with each attach. Keys pass through FilterKey, which collects the situation, lets DecideKey
 * choose and carries out the choice.
 */
#include "mainwnd/main_search.h"

#include "app/user_app.h"
#include "cards/popup_card.h"
#include "directory/user_store.h"
#include "event/client_log.h"
#include "friendlist/friend_search_dlg.h"
#include "mainwnd/ovikim_dlg.h"
#include "mainwnd/tray_dock.h"
#include "message/im_config.h"
#include "controls/hotkey_list.h"
#include "module/state_manager.h"
#include "orgview/org_search.h"
#include "orgview/recent_talk_panel.h"
#include "orgview/user_orga_ctrl.h"
#include "platform/log.h"
#include "platform/winmsg.h"
#include "utility/user_set.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>

#include <deque>
#include <shared_mutex>

using namespace mainwnd;

namespace {

// The main and the keypad Enter are one key here. Whatever becomes Other is normally let through
// by FilterKey without further work.
KeyName NameOf(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return KeyName::Enter;
    case Qt::Key_Escape: return KeyName::Escape;
    case Qt::Key_Down: return KeyName::Down;
    default: return KeyName::Other;
    }
}

} // namespace

CMainSearch::CMainSearch(COvikIMDlg& window, const platform::Clock& clock)
    : openChat([](const std::wstring& uid) { return OpenChatDialog(uid); }), m_window(window), m_timing(clock)
{
    if (QLineEdit* box = window.SearchEdit()) {
        connect(box, &QLineEdit::textChanged, this, [this] { OnSearchChanged(); });
        box->installEventFilter(this);
        // The box's place shows the search hint while the box is closed; a
        // click there opens it, as the hint's own click does.
        if (QWidget* host = box->parentWidget(); host && host != &window.Window())
            host->installEventFilter(this);
    }
    if (QLineEdit* account = window.AccountEdit())
        connect(account, &QLineEdit::textChanged, this, [this] { OnAccountChanged(); });
    // The main window is filtered as well as its edits, so a key that reaches the window itself
    // also gets to FilterKey, where it counts as KeyPlace::Other.
    for (QWidget* edit : {static_cast<QWidget*>(window.UnlockEdit()), static_cast<QWidget*>(window.SignatureEdit()),
                          static_cast<QWidget*>(window.AccountEdit()), static_cast<QWidget*>(window.PasswordEdit()),
                          &window.Window()})
        if (edit)
            edit->installEventFilter(this);
    window.SetTimerHandler(kSearchTimer, [this] { OnSearchTimer(); });
    // The dock is looked up on every tick rather than captured, because the window may have none
    // at that moment.
    window.SetTimerHandler(kSlideTimer, [this] {
        if (CTrayDock* dock = m_window.TrayDock())
            dock->OnSlideStep();
    });
    window.SetTimerHandler(kHideCheckTimer, [this] {
        if (CTrayDock* dock = m_window.TrayDock())
            dock->OnHideCheck();
    });
    window.SetHandler(mainmsg::kSearch, [this](uintptr_t open, intptr_t) -> intptr_t {
        OpenSearchBox(open != 0);
        return 0;
    });
    window.SetHandler(WM_SHOW_HOVER_CARD, [this](uintptr_t row, intptr_t kind) -> intptr_t {
        const std::wstring kindText = kind ? reinterpret_cast<const wchar_t*>(kind) : L"";
        // The card is shown once, already level with the row: shown first
        // elsewhere and moved, it could stand for a moment under the
        // pointer, whose leaving would take it away again.
        auto* card = dynamic_cast<CPopupCard*>(&m_window.Card());
        int itemTop = -1;
        if (QWidget* view = card && !card->IsPinned() ? HoveredRowView(kindText, itemTop) : nullptr)
            card->ShowNextBeside(view->mapToGlobal(QPoint(0, itemTop)).y());
        // The qualified call runs the base class's handling directly, past any override. It has to
        // come between the two placing steps: the height is announced before the card shows, and
        // PlaceContactCard works only on a card that is already visible.
        const intptr_t result = m_window.CMainWindowCore::WindowProc(WM_SHOW_HOVER_CARD, row, kind);
        PlaceContactCard(reinterpret_cast<const RosterItemData*>(row), kindText);
        return result;
    });
}

CMainSearch::~CMainSearch()
{
    platform::KillTimer(m_window.GetSafeHwnd(), kSearchTimer);
    for (uintptr_t id : {kSearchTimer, kSlideTimer, kHideCheckTimer})
        m_window.SetTimerHandler(id, nullptr);
}

void CMainSearch::ShowSearchButtons(bool on)
{
    if (CDUIMain* frontEnd = m_window.FrontEnd())
        frontEnd->ShowSearchButtons(on ? 1 : 0);
}

// Goes by the text in the box, not by what is on screen. During the wait after the first letter it
// already returns the result list, although that list is still hidden; FilterKey therefore asks
// for its visibility separately.
QWidget* CMainSearch::FriendView() const
{
    QLineEdit* box = m_window.SearchEdit();
    if (box && !box->text().isEmpty())
        return m_window.FriendSearchList();
    return m_window.FriendList();
}

void CMainSearch::OnSearchChanged()
{
    QLineEdit* box = m_window.SearchEdit();
    if (!box)
        return;
    const int page = m_window.CurrentPage();
    // Emptying the box ends the search of the current page at once, without waiting for the timer.
    if (box->text().isEmpty()) {
        if (page == 100) {
            EndFriendSearch();
            m_window.m_friendSearchText.clear();
        } else if (page == 200) {
            EndOrgSearch();
            m_window.m_orgSearchText.clear();
        }
        ShowSearchButtons(true);
        return;
    }
    m_idle = false;
    box->show();
    box->setFocus();
    ShowSearchButtons(false);
    // Only the friend search waits: m_timing notes the change, and the timer asks it through
    // OnSearchTimer whether the text is due.
    if (page == 100) {
        m_window.m_friendSearchText = box->text().toStdWString();
        m_timing.OnTextChanged();
        platform::SetTimer(m_window.GetSafeHwnd(), kSearchTimer, kSearchDelayMs);
    } else if (page == 200) {
        m_window.m_orgSearchText = box->text().toStdWString();
    }
}

// A box that still holds text stays open, so its results keep their search text beside them. Only
// an empty one gives its place back to the buttons.
void CMainSearch::OnSearchFocusLost()
{
    QLineEdit* box = m_window.SearchEdit();
    if (!box || !box->text().isEmpty())
        return;
    m_idle = true;
    ShowSearchButtons(true);
    box->hide();
}

// Commits by sending kSignatureEditor with 0; MainSession opens the editor for 5 and commits for
// other values. A loss to a popup, such as the edit's own context menu, is passed over, as the
// user is still editing.
void CMainSearch::OnSignatureFocusLost(Qt::FocusReason reason)
{
    QLineEdit* edit = m_window.SignatureEdit();
    // A commit disables the edit before hiding it, and disabling moves the
    // focus away: that loss must not commit a second time.
    if (!edit || !edit->isEnabled() || reason == Qt::PopupFocusReason)
        return;
    m_window.WindowProc(mainmsg::kSignatureEditor, 0, 0);
}

// A changed account drops the password typed for the previous one. While the edit is hidden
// nothing happens, so text set by the program at that time leaves the password alone.
void CMainSearch::OnAccountChanged()
{
    QLineEdit* account = m_window.AccountEdit();
    if (!account || !account->isVisible())
        return;
    if (QLineEdit* password = m_window.PasswordEdit())
        password->clear();
    if (account->text().isEmpty() && m_window.FrontEnd())
        if (ISkinElement* remove = m_window.FrontEnd()->Element(L"BtnDeleteAccount"))
            remove->SetVisible(false, -1, 0);
}

void CMainSearch::OnSearchTimer()
{
    // Stops a timer that has nothing left to wait for, but the tick still goes on to
    // RunFriendSearch. The second test below is needed because that call may have used up the
    // pending text.
    if (!m_timing.Pending())
        platform::KillTimer(m_window.GetSafeHwnd(), kSearchTimer);
    RunFriendSearch();
    if (!m_timing.Pending())
        platform::KillTimer(m_window.GetSafeHwnd(), kSearchTimer);
}

void CMainSearch::RunFriendSearch(bool now)
{
    CFriendSearchDlg* results = m_window.FriendSearchList();
    // Flush serves Enter, which does not wait; Tick serves the timer and may give no text yet. The
    // text is asked for before the page is tested, so m_timing sees the tick even if another page
    // is open and the text is then dropped.
    const auto text = now ? m_timing.Flush(m_window.GetSearchText()) : m_timing.Tick(m_window.GetSearchText());
    if (!text || !results || m_window.CurrentPage() != 100)
        return;
    results->Search(*text);
    CDUIMain* frontEnd = m_window.FrontEnd();
    if (CFrindListCtrl* list = m_window.FriendList()) {
        list->hide();
        // Only a list that is really attached is detached. When "a" grows to "ab", the second run
        // finds the results already in m_shownList and neither detaches nor attaches anything.
        if (frontEnd && m_window.m_shownList == list)
            frontEnd->DetachMainList(list);
    }
    if (frontEnd && m_window.m_shownList != results)
        frontEnd->AttachMainList(results);
    results->show();
    m_window.m_shownList = results;
}

// Undoes RunFriendSearch and may be called when no search ran: the comparisons with m_shownList
// then skip the swap. The kept search text is not touched here; the callers clear it.
void CMainSearch::EndFriendSearch()
{
    m_timing.End();
    // The timer is stopped before the lists are swapped, as a later tick could put the results
    // back over the contact list.
    platform::KillTimer(m_window.GetSafeHwnd(), kSearchTimer);
    CDUIMain* frontEnd = m_window.FrontEnd();
    if (CFriendSearchDlg* results = m_window.FriendSearchList()) {
        results->hide();
        if (frontEnd && m_window.m_shownList == results)
            frontEnd->DetachMainList(results);
        // The result rows are deleted only after the view has been hidden and detached.
        results->DeleteUserItems();
    }
    if (CFrindListCtrl* list = m_window.FriendList()) {
        if (frontEnd && m_window.m_shownList != list)
            frontEnd->AttachMainList(list);
        list->show();
        m_window.m_shownList = list;
    }
}

void CMainSearch::EndOrgSearch()
{
    CDUIMain* frontEnd = m_window.FrontEnd();
    COrgSearchDlg* search = m_window.OrgSearch();
    if (search) {
        search->hide();
        if (frontEnd && m_window.m_shownList == search)
            frontEnd->DetachMainList(search);
        // FilterKey hands this flag to DecideKey as orgResultsShowing, so it must fall together
        // with the view.
        search->searchActive = false;
    }
    if (CUserOrgaCtrl* tree = m_window.OrgTree()) {
        if (frontEnd && m_window.m_shownList != tree)
            frontEnd->AttachMainList(tree);
        tree->show();
        m_window.m_shownList = tree;
    }
    RefreshOrgCounts();
}

void CMainSearch::RefreshOrgCounts()
{
    CUserOrgaCtrl* tree = m_window.OrgTree();
    CUserApp* app = CUserApp::Existing();
    IAppUser* user = app ? app->GetUser() : nullptr;
    CUserOrgCtrlManager* directory = user ? user->GetOrgManager() : nullptr;
    if (!tree || !directory)
        return;
    CUserStore& store = directory->store();
    // The counts of the selected group, or of the selected user's group; an
    // item of neither kind asks for the whole organisation's.
    if (const RosterItemData* selected = tree->SelectedItemData()) {
        const GroupNode* group = nullptr;
        if ((selected->flags & RosterItemData::kGroup) && selected->group)
            group = store.FindGroup(selected->group->id);
        else if ((selected->flags & RosterItemData::kUser) && selected->user && !selected->user->groupId.empty())
            group = store.FindGroup(selected->user->groupId);
        if (tree->services().requestOnlineCounts)
            tree->services().requestOnlineCounts(tree->GetSafeHwnd(), group);
    }
    // Every group below the root holds the number of users of its subtree.
    {
        // The read lock covers the whole walk, since the queue holds bare pointers to nodes of the
        // store.
        auto lock = store.ReadLock();
        std::deque<GroupNode*> queue;
        if (GroupNode* root = store.Root())
            for (GroupNode* child = root->firstChild; child; child = child->nextSibling)
                queue.push_back(child);
        // Walks level by level: if the root has groups A and B, and A has C, the order is A, B, C.
        // A node that is not a group is dropped together with whatever hangs below it.
        while (!queue.empty()) {
            GroupNode* node = queue.front();
            queue.pop_front();
            if (node->kind == GroupNode::kGroup && node->group) {
                node->group->userTotal.store(store.CountUsers(node->group->id));
                for (GroupNode* child = node->firstChild; child; child = child->nextSibling)
                    queue.push_back(child);
            }
        }
    }
    // The repaint is requested after the lock's block has ended, so the lock is not held for it.
    tree->update();
}

void CMainSearch::CollapseOrgItem(int item)
{
    if (CUserOrgaCtrl* tree = m_window.OrgTree())
        tree->CollapseSubtree(item);
}

// Opening leaves the page's list as it is until text is typed. Closing ends the search of page 100
// or 200; on other pages it only empties and hides the box.
void CMainSearch::OpenSearchBox(bool open)
{
    QLineEdit* box = m_window.SearchEdit();
    if (!box)
        return;
    if (open) {
        box->show();
        box->setFocus();
    } else if (m_window.CurrentPage() == 100) {
        EndFriendSearch();
        m_window.m_friendSearchText.clear();
    } else if (m_window.CurrentPage() == 200) {
        EndOrgSearch();
        m_window.m_orgSearchText.clear();
    }
    ShowSearchButtons(!open);
    m_idle = !open;
    if (!open) {
        // Clearing a filled box raises textChanged, so OnSearchChanged ends the same search a
        // second time. The end methods must therefore bear a repeated call.
        box->clear();
        box->hide();
    }
}

void CMainSearch::StartOrgSearch()
{
    COrgSearchDlg* search = m_window.OrgSearch();
    QLineEdit* box = m_window.SearchEdit();
    if (!search || !box || box->text().isEmpty())
        return;
    CDUIMain* frontEnd = m_window.FrontEnd();
    if (CUserOrgaCtrl* tree = m_window.OrgTree()) {
        tree->hide();
        if (frontEnd && m_window.m_shownList == tree)
            frontEnd->DetachMainList(tree);
    }
    if (frontEnd && m_window.m_shownList != search)
        frontEnd->AttachMainList(search);
    search->show();
    m_window.m_shownList = search;
    // StartSearch takes no argument, so the text has to be in place before it is called.
    search->searchText = box->text().toStdWString();
    search->StartSearch();
    search->update();
    // Showing the results must not cost the user the cursor: the focus returns to the box for
    // further typing.
    box->setFocus();
    search->searchActive = true;
}

// Returns 1 only if exactly one result was found and its chat opened. FilterKey then closes the
// search; on 0 the text and results stay.
int CMainSearch::OpenOnlyResult()
{
    CFriendSearchDlg* results = m_window.FriendSearchList();
    std::wstring uid;
    if (!results || !results->GetOnlyUser(uid) || uid.empty())
        return 0;
    // Only a chat window that was had counts as opened: without one the box
    // stays as it is.
    return openChat && openChat(uid) ? 1 : 0;
}

QWidget* CMainSearch::HoveredRowView(const std::wstring& kind, int& itemTop) const
{
    QWidget* view = nullptr;
    itemTop = -1;
    if (kind == kFriendListItem) {
        // The cast holds only as long as both widgets FriendView can return are CFrindListCtrl
        // objects.
        auto* list = static_cast<CFrindListCtrl*>(FriendView());
        view = list;
        if (list)
            for (const auto& r : list->Rows())
                if (r.hovered) {
                    itemTop = r.rect.top();
                    break;
                }
    } else if (kind == kOrgaItem) {
        COrgSearchDlg* search = m_window.OrgSearch();
        // A visible search view hides the ordinary tree, so the hovered row is then looked for in
        // its result tree.
        CUserOrgaCtrl* tree = search && search->isVisible() ? &search->resultTree() : m_window.OrgTree();
        if (tree && tree->isVisible()) {
            view = tree;
            for (const auto& r : tree->Rows())
                if (r.hovered) {
                    itemTop = tree->RowRect(r.text).top();
                    break;
                }
        }
    }
    // A row scrolled partly above the view has a negative top, for example -6, and counts as no
    // row, so the card is not placed beside it.
    return view && itemTop >= 0 ? view : nullptr;
}

void CMainSearch::PlaceContactCard(const RosterItemData* row, const std::wstring& kind)
{
    auto* card = dynamic_cast<CPopupCard*>(&m_window.Card());
    if (!card || !row || !row->user || !card->isVisible() || card->IsPinned())
        return;
    // The visible card may still belong to another user; moving it to this row would tie it to the
    // wrong contact.
    if (card->ShownUid() != row->user->uid)
        return;
    int itemTop = -1;
    if (QWidget* view = HoveredRowView(kind, itemTop))
        PlaceCard(view, itemTop);
}

// The height is announced before ShowUser and the final place is set after it, the same order as
// for a hovered row. Without a view the card is shown but not placed.
void CMainSearch::ShowCard(const UserEntry& entry, QWidget* view, int itemTop)
{
    auto* card = dynamic_cast<CPopupCard*>(&m_window.Card());
    if (card && view && !card->IsPinned())
        card->ShowNextBeside(view->mapToGlobal(QPoint(0, itemTop)).y());
    m_window.Card().ShowUser(entry);
    if (view)
        PlaceCard(view, itemTop);
}

// The callers make sure that view is not null. A pinned card stays where the user left it.
void CMainSearch::PlaceCard(QWidget* view, int itemTop)
{
    auto* card = dynamic_cast<CPopupCard*>(&m_window.Card());
    if (!card || card->IsPinned())
        return;
    QRect area;
    if (CTrayDock* dock = m_window.TrayDock())
        area = dock->WorkArea();
    else if (QScreen* screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // Only the height comes from the row: with the view's top at 200 on the screen and itemTop 60,
    // the card is lined up with 260. The area limits where it may stand.
    card->ShowBesideRow(view->mapToGlobal(QPoint(0, itemTop)).y(), area);
}

void CMainSearch::ShowRecentCard()
{
    CUserApp* app = CUserApp::Existing();
    CRecentTalkDlg* panel = m_window.RecentPanel();
    // States of zero or less, such as a lost or unfinished sign-in, show no card.
    if (!app || !app->GetStateManager() || app->GetStateManager()->CurrentState() <= 0 || !panel)
        return;
    // The setting can only forbid the card; if there are no settings, it is shown. The lock is
    // released before the list is read.
    if (CUserSet* settings = app->GetUserSet()) {
        std::shared_lock lock(SettingsMutex());
        if (!settings->bShowCard)
            return;
    }
    CRecentList& list = panel->recentList();
    const UserEntry* entry = list.GetSelectedEntry();
    if (!entry)
        return;
    // The recent panel keeps no flag of its own for a card it asked for:
    // nothing would read it.
    ShowCard(*entry, &list, list.Selected() * kRecentRowHeight);
}

// Compares the key alone; FilterKey has already required Alt. A stored 0 means that no hot key is
// set and matches nothing.
bool CMainSearch::IsLockHotKey(const QKeyEvent* key) const
{
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    if (!settings)
        return false;
    int lockKey = 0;
    {
        std::shared_lock lock(SettingsMutex());
        // Copied out under the lock, so that the comparison runs without holding it.
        lockKey = settings->hkLockMainWnd;
    }
    return lockKey != 0 && hotkey::VirtualKeyFromQt(key->key(), key->modifiers() & Qt::KeypadModifier) == lockKey;
}

// As a click on the lock view's "StaLock": its password box, and the
// window restored.
void CMainSearch::OpenLockPassword()
{
    CDUIMain* frontEnd = m_window.FrontEnd();
    if (UILockFrame* lock = frontEnd ? frontEnd->LockView() : nullptr)
        lock->ShowPassword(true);
    // Posted rather than sent, so the prompt is handled after the current key event has been dealt
    // with.
    platform::PostMessage(m_window.GetSafeHwnd(), mainmsg::kUnlockPrompt, 0, 5);
    m_window.Window().showNormal();
}

// The result goes back to Qt through eventFilter: true stops the key here, false lets the edit
// receive it.
bool CMainSearch::FilterKey(QWidget* target, QKeyEvent* key)
{
    KeyContext context;
    context.key = NameOf(key->key());
    // Enter typed before the search's wait ended searches at once, so the
    // only match opens as it does after the wait.
    if (context.key == KeyName::Enter && target == m_window.SearchEdit() && m_window.CurrentPage() == 100 &&
        m_timing.Pending()) {
        // This must run before the context is filled: the search shows the result list, and
        // friendResultsVisible below has to see it already shown.
        platform::KillTimer(m_window.GetSafeHwnd(), kSearchTimer);
        RunFriendSearch(true);
    }
    context.locked = m_window.controller().Locked();
    context.lockHotKey = (key->modifiers() & Qt::AltModifier) && IsLockHotKey(key);
    // Ordinary typing leaves here. Of the keys without a name of their own, only the lock hot key
    // of a locked window goes on.
    if (context.key == KeyName::Other && !(context.lockHotKey && context.locked))
        return false;
    QLineEdit* box = m_window.SearchEdit();
    context.place = target == box                          ? KeyPlace::SearchBox
                    : target == m_window.UnlockEdit()      ? KeyPlace::UnlockEdit
                    : target == m_window.SignatureEdit()   ? KeyPlace::SignatureEdit
                                                           : KeyPlace::Other;
    context.page = m_window.CurrentPage();
    context.boxHasText = box && !box->text().isEmpty();
    QWidget* friendView = FriendView();
    context.friendViewVisible = friendView && friendView->isVisible();
    context.friendResultsVisible = m_window.FriendSearchList() && m_window.FriendSearchList()->isVisible();
    COrgSearchDlg* search = m_window.OrgSearch();
    // Stays false when there is no search view, whatever the tree shows.
    context.orgResultsShowing = search && search->searchActive;
    context.orgViewVisible = m_window.OrgTree() && m_window.OrgTree()->isVisible();
    const KeyDecision decision = DecideKey(context);
    // The lock hot key opens the lock view's password box first; the key
    // itself then goes on as any other.
    if (decision.hotKeyOpensLock)
        OpenLockPassword();
    CDUIMain* frontEnd = m_window.FrontEnd();
    switch (decision.action) {
    case KeyAction::OpenLockPassword:
        OpenLockPassword();
        break;
    case KeyAction::ConfirmUnlock:
        // Zero is the answer for success, as in MainSession::CheckUnlock, which gives 1 for a
        // wrong or absent password. Only then does the front end leave its lock view.
        if (m_window.WindowProc(mainmsg::kUnlock, 1, 0) == 0 && frontEnd)
            frontEnd->SetLocked(false);
        break;
    case KeyAction::OpenOnlyResult:
        // If no chat opened, the box keeps its text so that the user can go on refining it.
        if (OpenOnlyResult() == 1) {
            m_idle = true;
            box->clear();
            box->hide();
            EndFriendSearch();
            m_window.m_friendSearchText.clear();
            ShowSearchButtons(true);
        }
        break;
    case KeyAction::StartOrgSearch:
        StartOrgSearch();
        break;
    case KeyAction::CommitSignature:
        m_window.WindowProc(mainmsg::kSignatureEditor, 0, 0);
        break;
    case KeyAction::FocusOrgResults:
        search->resultTree().setFocus();
        break;
    case KeyAction::FocusFriendResults:
        m_window.FriendSearchList()->setFocus();
        break;
    case KeyAction::None:
        break;
    }
    return decision.consumed;
}

// Only key presses can be stopped by this filter's own decision. Focus and mouse events are merely
// noticed and then handed to the base class.
bool CMainSearch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress)
        return FilterKey(qobject_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event));
    if (event->type() == QEvent::FocusOut && watched == m_window.SearchEdit())
        OnSearchFocusLost();
    if (event->type() == QEvent::FocusOut && watched == m_window.SignatureEdit())
        OnSignatureFocusLost(static_cast<QFocusEvent*>(event)->reason());
    // Once the box is open, the same click does nothing special, as isHidden is true only for a
    // box that was hidden itself or not yet shown.
    if (event->type() == QEvent::MouseButtonPress && m_window.SearchEdit() &&
        watched == m_window.SearchEdit()->parentWidget() && m_window.SearchEdit()->isHidden())
        OpenSearchBox(true);
    return QObject::eventFilter(watched, event);
}
