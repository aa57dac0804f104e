/*
 * Draws the tree of departments and users and turns mouse, key and command input into chats, mail
 * and messages to the main window. Rows live in m_items and refer to each other by index; they are
 * only appended until DeleteItemData clears them all, so an index holds until then. The tree is
 * filled from the directory, where opening a group adds its users, or from a search result, whose
 * users may wait in pendingUsers. VisibleRows flattens the open part, and painting, hit testing
 * and scrolling count in its positions, not in item indexes.
 */
#include "orgview/user_orga_ctrl.h"

#include "skinres/skin_res.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <deque>

namespace {

constexpr uint32_t kWmCommand = 0x0111;

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

// Each '#' is a painted point. DrawGlyph reads exactly 6 lines of 9 and 9 lines of 6, so a mask of
// another size needs other loop bounds there.
const char* const kExpandedMask[] = {"##.....##", "###...###", ".###.###.", "..#####..", "...###...", "....#...."};
const char* const kCollapsedMask[] = {"##....", "###...", ".###..", "..###.", "...###",
                                      "..###.", ".###..", "###...", "##...."};

} // namespace

OrgTreeStyle::OrgTreeStyle()
{
    font.setFamily(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
}

OrgTreeStyle OrgTreeStyle::FromSkin(CSkinRes& skin)
{
    OrgTreeStyle style;
    // The slots follow OrgStatusIcon, which adds 2 for male and 1 for offline: slot 1, offline and
    // not male, takes image 6, and slot 2, online and male, takes image 5.
    const int images[4] = {4, 6, 5, 7};
    for (int i = 0; i < 4; ++i) {
        const QPixmap image = skin.GetBitmap(skin.GetImageName(images[i]));
        if (!image.isNull())
            style.statusIcons[static_cast<size_t>(i)] = image;
    }
    return style;
}

CUserOrgaCtrl::CUserOrgaCtrl(CUserOrgCtrlManager* directory, bool searchResultTree, OrgTreeStyle style,
                             QWidget* parent)
    : QWidget(parent),
      m_directory(directory),
      m_isSearchResultTree(searchResultTree),
      m_style(std::move(style)),
      m_hover(platform::Clock::system())
{
    CreateWindowHandle();
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent covers the whole widget with its own buffer, so Qt needn't clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->hide();
    // m_first and the bar mirror each other: moving the bar sets m_first here, and UpdateScrollBar
    // writes m_first back to the bar.
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        m_first = value;
        update();
    });
    m_hoverTimer.setSingleShot(true);
    // A coarse timer may fire a little early, before the hover logic's
    // clock says the second has passed, and the card would never show.
    m_hoverTimer.setTimerType(Qt::PreciseTimer);
    m_hoverTimer.setInterval(kHoverCardDelayMs);
    connect(&m_hoverTimer, &QTimer::timeout, this, [this] { OnHoverTick(mapFromGlobal(QCursor::pos())); });
    // Press starts this timer, and OnDragCheck then decides whether the press was meant as a drag.
    m_dragTimer.setSingleShot(true);
    m_dragTimer.setInterval(kOrgDragCheckMs);
    connect(&m_dragTimer, &QTimer::timeout, this, [this] { OnDragCheck(); });
    // The card closes a moment after the mouse left, without holding up the UI.
    m_leaveTimer.setSingleShot(true);
    m_leaveTimer.setInterval(kOrgLeaveCloseMs);
    connect(&m_leaveTimer, &QTimer::timeout, this, [this] {
        // The host window takes the message if one is set, otherwise the main window does.
        const platform::WindowHandle host = m_hostWindow ? m_hostWindow : m_mainWindow;
        if (host)
            platform::SendMessage(host, WM_HIDE_HOVER_CARD, 0, 0);
    });

    // The callbacks keep the bare pointer, so the directory must live for as long as they can be
    // called.
    if (directory) {
        m_services.requestOnlineCounts = [directory](platform::WindowHandle w, const GroupNode* node) {
            return directory->RequestOnlineCounts(w, node);
        };
        m_services.requestGroupStatus = [directory](platform::WindowHandle w, const std::vector<std::wstring>& ids) {
            return directory->RequestGroupStatus(w, ids);
        };
    }
    m_services.openChat = [](const std::wstring& uid) { OpenChatDialog(uid); };
    m_services.sendFile = [](const std::wstring& uid) { OpenChatDialog(uid); };
    // Plain OK boxes on the view, without an icon.
    m_services.notice = [this](const std::wstring& text, const std::wstring& caption) {
        QMessageBox box(QMessageBox::NoIcon, Q(caption), Q(text), QMessageBox::Ok, this);
        box.exec();
    };
    m_services.startDrag = [this](const std::wstring& uid) {
        // The id travels as plain text in the platform's narrow encoding (UTF-8).
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("text/plain"), QByteArray::fromStdString(platform::W2UTF8(uid)));
        // The drag takes over the mime data, and Qt deletes the drag object itself once the
        // operation is over, so neither is deleted here.
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->exec(Qt::CopyAction);
    };
}

CUserOrgaCtrl::~CUserOrgaCtrl()
{
    DestroyWindowHandle();
}

// Appends a row, links it under its parent, or among the roots if parent is negative, and answers
// its index.
int CUserOrgaCtrl::AddItem(int parent, std::wstring text, const RosterItemData& data)
{
    Item item;
    item.data = RowRecord(data);
    item.text = std::move(text);
    item.parent = parent;
    // The depth comes from the parent's row, so a parent must be added before its children.
    item.depth = parent < 0 ? 0 : m_items[static_cast<size_t>(parent)].depth + 1;
    m_items.push_back(std::move(item));
    const int index = static_cast<int>(m_items.size()) - 1;
    (parent < 0 ? m_roots : m_items[static_cast<size_t>(parent)].children).push_back(index);
    return index;
}

// Builds rows for departments only; InsertGroupUsers adds the users when a group is opened.
// Answers 0 without a top node or directory and 1 otherwise, also when rows already exist: the
// tree is not built a second time until DeleteItemData has emptied it.
int CUserOrgaCtrl::BuildTree(const GroupNode* top)
{
    if (!top || !m_directory)
        return 0;
    if (!m_roots.empty())
        return 1;
    // Held for the whole walk, so a writer can't change the sibling and child links halfway.
    auto lock = m_directory->store().ReadLock();
    std::deque<std::pair<const GroupNode*, int>> queue;
    // The children of the top node become the roots; the top node itself gets no row.
    for (const GroupNode* n = m_directory->GetFirstChildGroup(top); n; n = n->nextSibling)
        if (n->kind == GroupNode::kGroup && n->group)
            queue.emplace_back(n, -1);
    // Breadth first: a group has its item index before its children are queued, and they carry
    // that index along as their parent.
    while (!queue.empty()) {
        const auto [node, parent] = queue.front();
        queue.pop_front();
        RosterItemData data;
        data.flags = RosterItemData::kGroup;
        data.group = node->group;
        const int item = AddItem(parent, OrgGroupText(*node->group), data);
        for (const GroupNode* c = m_directory->GetFirstChildGroup(node); c; c = c->nextSibling)
            if (c->kind == GroupNode::kGroup && c->group)
                queue.emplace_back(c, item);
    }
    UpdateScrollBar();
    update();
    return 1;
}

std::wstring CUserOrgaCtrl::GroupLabelOf(const Item& item) const
{
    // Counts that came with a search result win over the live ones: stored counts of 2 and 5 show
    // as (2/5) whatever the group holds now.
    const int online = item.counts ? item.counts->first : item.data->group->online.load();
    const int total = item.counts ? item.counts->second : item.data->group->userTotal.load();
    return TextOf(item) + L" (" + std::to_wstring(online) + L"/" + std::to_wstring(total) + L")";
}

// Turns the waiting users of one item into rows, or those of all items if item is negative.
// Calling it again does nothing, since a list once taken is empty.
void CUserOrgaCtrl::MakePendingRows(int item)
{
    const size_t first = item < 0 ? 0 : static_cast<size_t>(item);
    // The end is fixed before rows are added; the new rows are users without pending users of
    // their own and need no visit.
    const size_t end = item < 0 ? m_items.size() : first + 1;
    for (size_t i = first; i < end && i < m_items.size(); ++i) {
        if (m_items[i].pendingUsers.empty())
            continue;
        // The list is taken out of the item first, so the item no longer counts as waiting while
        // its rows are appended.
        const std::vector<UserEntry*> users = std::move(m_items[i].pendingUsers);
        m_items[i].pendingUsers.clear();
        m_items[i].children.reserve(m_items[i].children.size() + users.size());
        for (UserEntry* user : users) {
            RosterItemData data;
            data.flags = RosterItemData::kUser;
            data.user = user;
            AddItem(static_cast<int>(i), {}, data);
        }
    }
}

std::wstring CUserOrgaCtrl::TextOf(const Item& item)
{
    // A user row is added with an empty text and reads its name from the entry each time, so a
    // changed real name shows without touching the row.
    if ((item.data->flags & RosterItemData::kUser) && item.data->user)
        return OrgUserText(*item.data->user);
    return item.text;
}

void CUserOrgaCtrl::ExpandAll()
{
    // The rows must exist before the children are tested, or a group whose users are all still
    // waiting would stay closed.
    MakePendingRows(-1);
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i].expanded = !m_items[i].children.empty();
    UpdateScrollBar();
    update();
}

// Builds groups and users from a search result and answers 0 if it has no root. Unlike BuildTree
// it does not check for existing rows, so a caller that wants a fresh tree calls DeleteItemData
// first.
int CUserOrgaCtrl::BuildFromResultTree(const GroupTree& result, const NodeCounts& counts)
{
    if (!result.root())
        return 0;
    // Breadth first: a plain list read from its front (every node of the
    // result passes through it once).
    std::vector<std::pair<const GroupNode*, int>> queue;
    for (const GroupNode* n = result.root()->firstChild; n; n = n->nextSibling)
        queue.emplace_back(n, -1);
    // A large result holds thousands of users whose entries lie apart in
    // memory: the entry a few rows ahead is fetched into the cache while
    // this row is made.
    constexpr size_t kAhead = 8;
    for (size_t next = 0; next < queue.size(); ++next) {
        if (queue.size() > next + kAhead)
            if (const GroupNode* ahead = queue[next + kAhead].first; ahead->kind == GroupNode::kUser && ahead->user)
                __builtin_prefetch(ahead->user);
        // Copied and not bound by reference, because emplace_back below may move the storage of
        // the queue.
        const auto [node, parent] = queue[next];
        RosterItemData data;
        if (node->kind == GroupNode::kUser && node->user) {
            data.flags = RosterItemData::kUser;
            data.user = node->user;
            AddItem(parent, {}, data);
        } else if (node->group) {
            data.flags = RosterItemData::kGroup;
            data.group = node->group;
            const int item = AddItem(parent, node->group->name, data);
            Item& row = m_items[static_cast<size_t>(item)];
            // A group missing from counts keeps no stored pair, and GroupLabelOf then shows the
            // live numbers.
            if (const auto it = counts.find(node); it != counts.end())
                row.counts = it->second;
            // Users that follow every department among the children wait
            // until the row is opened: appended then, they stand where
            // they would have stood. Any other order is made at once.
            bool usersLast = true;
            bool userSeen = false;
            for (const GroupNode* c = node->firstChild; c && usersLast; c = c->nextSibling) {
                const bool user = c->kind == GroupNode::kUser && c->user;
                // Department, user, user keeps usersLast true; department, user, department turns
                // it false at the last one, because a user came before it.
                usersLast = user || !userSeen;
                userSeen = userSeen || user;
            }
            // Waiting users don't enter the queue, so they get their rows only through
            // MakePendingRows. If the order is mixed, all children are queued and keep their
            // places.
            for (const GroupNode* c = node->firstChild; c; c = c->nextSibling) {
                if (usersLast && c->kind == GroupNode::kUser && c->user)
                    row.pendingUsers.push_back(c->user);
                else
                    queue.emplace_back(c, item);
            }
        }
    }
    UpdateScrollBar();
    update();
    return 1;
}

void CUserOrgaCtrl::DeleteItemData()
{
    // Goes first, because it resets a flag in the hovered row, which must still exist.
    ClearHover(false);
    m_items.clear();
    m_roots.clear();
    // These hold item indexes, which mean nothing once the rows are gone.
    m_selected = m_hovered = m_lastHoverItem = -1;
    m_first = 0;
    m_dragPending = false;
    UpdateScrollBar();
    update();
}

// Appends the users the store gives for this group, unless the row has waiting users or a user
// child already; that check keeps a second opening from listing them twice. A group that got no
// users is asked for again at its next opening. The answer is 1 on each path, so it does not tell
// whether rows were added.
int CUserOrgaCtrl::InsertGroupUsers(int row)
{
    if (row < 0 || row >= ItemCount())
        return 1;
    Item& item = m_items[static_cast<size_t>(row)];
    if (!item.pendingUsers.empty())
        return 1;
    for (int child : item.children)
        if (m_items[static_cast<size_t>(child)].data->flags & RosterItemData::kUser)
            return 1;
    if (!(item.data->flags & RosterItemData::kGroup) || !item.data->group || !m_directory)
        return 1;
    std::vector<UserEntry*> users;
    m_directory->store().GetUsers(item.data->group->id, -1, users);
    for (UserEntry* user : users) {
        RosterItemData data;
        data.flags = RosterItemData::kUser;
        data.user = user;
        AddItem(row, {}, data);
    }
    return 1;
}

// Sorts the children of all rows, with the roots only if topLevel is set, or without all just the
// children of the selected row. Waiting users become rows first, or they would later be appended
// unsorted behind the rest.
void CUserOrgaCtrl::SortChildren(bool all, bool topLevel)
{
    auto sortList = [this](std::vector<int>& list) {
        // Only the index lists are reordered and m_items stays as it is, so the selected and
        // hovered indexes still mean the same rows. The stable sort leaves rows that compare equal
        // in their former order.
        std::stable_sort(list.begin(), list.end(), [this](int a, int b) {
            return RosterOrder(m_items[static_cast<size_t>(a)].data.get(), m_items[static_cast<size_t>(b)].data.get(),
                               m_options.orderBy) < 0;
        });
    };
    if (all) {
        MakePendingRows(-1);
        if (topLevel)
            sortList(m_roots);
        for (size_t i = 0; i < m_items.size(); ++i)
            sortList(m_items[i].children);
    } else if (m_selected >= 0) {
        MakePendingRows(m_selected);
        sortList(m_items[static_cast<size_t>(m_selected)].children);
    }
    update();
}

// Walks the open part depth first with a stack. Children are pushed in reverse, so the first child
// is popped next: an open root A with children B and C, followed by a root D, gives A, B, C, D.
std::vector<int> CUserOrgaCtrl::VisibleRows() const
{
    std::vector<int> out;
    std::vector<int> stack(m_roots.rbegin(), m_roots.rend());
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        out.push_back(i);
        const Item& item = m_items[static_cast<size_t>(i)];
        if (item.expanded)
            stack.insert(stack.end(), item.children.rbegin(), item.children.rend());
    }
    return out;
}

// item is an index into m_items and visibleIndex a position in VisibleRows. With m_first at 3,
// position 5 begins two row heights down; a position before m_first gets a negative top.
QRect CUserOrgaCtrl::LabelRect(int item, int visibleIndex) const
{
    const int top = (visibleIndex - m_first) * kOrgRowHeight;
    const int left = m_style.labelLeft + m_items[static_cast<size_t>(item)].depth * m_style.indent;
    return QRect(left, top, std::max(0, width() - left), kOrgRowHeight);
}

QRect CUserOrgaCtrl::IconRect(const QRect& label) const
{
    // Starting 20 pixels to the left with a width of 16 leaves 4 pixels between the icon and the
    // label.
    return QRect(label.left() - 20, label.top() + (label.height() - 16) / 2, 16, 16);
}

// Answers an index into m_items, or -1 beside the widget or below the last row. The x position
// within a row makes no difference, so a click left of the label hits the row too.
int CUserOrgaCtrl::HitTest(QPoint position) const
{
    if (position.y() < 0 || position.x() < 0 || position.x() >= width())
        return -1;
    const std::vector<int> rows = VisibleRows();
    const int index = m_first + position.y() / kOrgRowHeight;
    return index < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(index)] : -1;
}

const RosterItemData* CUserOrgaCtrl::Selected() const
{
    return m_selected >= 0 ? m_items[static_cast<size_t>(m_selected)].data.get() : nullptr;
}

const UserEntry* CUserOrgaCtrl::SelectedUser() const
{
    const RosterItemData* data = Selected();
    // Only the bit is tested, because a hovered user row carries kHover as well.
    return data && (data->flags & RosterItemData::kUser) ? data->user : nullptr;
}

const GroupInfo* CUserOrgaCtrl::SelectedGroup() const
{
    const RosterItemData* data = Selected();
    // The whole flag word is compared, which works for groups because SetHover is called for user
    // rows only. If groups were ever highlighted through kHover, this test would have to look at
    // the bit alone.
    return data && data->flags == RosterItemData::kGroup ? data->group : nullptr;
}

// True means that a row is selected, not that id was written: for a selected user row id keeps its
// former value.
bool CUserOrgaCtrl::GetSelectedGroupId(std::wstring& id) const
{
    if (!Selected())
        return false;
    if (const GroupInfo* group = SelectedGroup())
        id = group->id;
    return true;
}

bool CUserOrgaCtrl::GetSelectedUserId(std::wstring& uid) const
{
    const UserEntry* user = SelectedUser();
    if (!user)
        return false;
    uid = user->uid;
    return true;
}

// Searches all rows and not just the visible ones, so a group inside a closed parent is found too;
// -1 if there is none.
int CUserOrgaCtrl::FindGroupItem(const std::wstring& groupId) const
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        const RosterItemData* data = m_items[i].data.get();
        if (data && (data->flags & RosterItemData::kGroup) && data->group && data->group->id == groupId)
            return static_cast<int>(i);
    }
    return -1;
}

// Closes the row and all groups beneath it, so that opening it again shows one level only.
void CUserOrgaCtrl::CollapseSubtree(int item)
{
    if (item < 0 || item >= static_cast<int>(m_items.size()))
        return;
    std::vector<int> stack{item};
    while (!stack.empty()) {
        Item& current = m_items[static_cast<size_t>(stack.back())];
        stack.pop_back();
        if (current.children.empty())
            continue;
        current.expanded = false;
        stack.insert(stack.end(), current.children.begin(), current.children.end());
    }
    UpdateScrollBar();
    update();
}

void CUserOrgaCtrl::SendToMain(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (m_mainWindow)
        platform::SendMessage(m_mainWindow, message, wParam, lParam);
}

void CUserOrgaCtrl::Select(int item)
{
    m_selected = item;
    // A row inside a closed group isn't among the visible ones; it is then selected without any
    // scrolling.
    EnsureVisible(item);
    update();
}

// Refreshes a group that is being opened: asks for its online counts, adds its user rows and asks
// for its status. A right click sets withFollowing, which puts the groups from
// CollectFollowingGroups into the status request; a left click and Enter ask for this group alone.
void CUserOrgaCtrl::OpenGroup(int item, bool withFollowing)
{
    const GroupInfo* group = m_items[static_cast<size_t>(item)].data->group;
    if (!group || !m_directory)
        return;
    const std::wstring id = group->id;
    // The counts are asked for with this view's own handle, whereas the status request below names
    // the main window.
    if (const GroupNode* node = m_directory->store().FindGroup(id); node && m_services.requestOnlineCounts)
        m_services.requestOnlineCounts(GetSafeHwnd(), node);
    InsertGroupUsers(item);
    std::vector<std::wstring> ids{id};
    if (withFollowing) {
        std::vector<GroupInfo*> following;
        m_directory->CollectFollowingGroups(id, following);
        for (const GroupInfo* g : following)
            ids.push_back(g->id);
    }
    if (m_services.requestGroupStatus)
        m_services.requestGroupStatus(m_mainWindow, ids);
}

// Serves the single and the double left click. Both select the row; a group is then opened or
// closed, while a user row opens a chat on a double click and otherwise arms the drag check. item
// must be a valid index.
void CUserOrgaCtrl::Press(int item, bool doubleClick)
{
    Select(item);
    Item& row = m_items[static_cast<size_t>(item)];
    if (row.data->flags & RosterItemData::kGroup) {
        if (row.expanded) {
            row.expanded = false;
        } else {
            // Rows of a search result aren't filled from the directory; only the users that came
            // with the result are turned into rows.
            if (!m_isSearchResultTree)
                OpenGroup(item, false);
            MakePendingRows(item);
            // A group with nothing under it stays collapsed, as a tree item
            // without children does: its mark keeps pointing right.
            row.expanded = !row.children.empty();
        }
        setFocus();
        // Opening or closing changed the number of visible rows, so the range and the scroll
        // position must be worked out again.
        UpdateScrollBar();
        update();
        return;
    }
    if (doubleClick) {
        // The card's timer is stopped and an open card hidden before the chat starts.
        m_hoverTimer.stop();
        if (m_hover.WindowOpened() == FriendHoverLogic::Action::CloseCard)
            SendToMain(WM_HIDE_HOVER_CARD, 0, 0);
        OpenChatWithSelected();
        return;
    }
    // The press alone starts no drag. OnDragCheck later compares this point with the last known
    // mouse position, and m_released tells it whether the button went up meanwhile.
    m_dragStart = m_lastMouse;
    m_dragPending = true;
    m_released = false;
    m_dragTimer.start();
}

void CUserOrgaCtrl::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    m_lastMouse = at;
    const int item = HitTest(at);
    if (item < 0)
        return;
    if (event->button() == Qt::LeftButton) {
        Press(item, false);
    } else if (event->button() == Qt::RightButton) {
        // contextMenuEvent takes its target from the selection, so the row under the pointer must
        // be selected before the menu is asked for.
        Select(item);
        if ((m_items[static_cast<size_t>(item)].data->flags & RosterItemData::kGroup) && !m_isSearchResultTree)
            OpenGroup(item, true);
    }
}

void CUserOrgaCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    // OnDragCheck reads this to tell a finished click from a button that is still held.
    if (event->button() == Qt::LeftButton)
        m_released = true;
}

void CUserOrgaCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int item = HitTest(event->position().toPoint());
    if (item >= 0 && event->button() == Qt::LeftButton)
        Press(item, true);
}

void CUserOrgaCtrl::OnDragCheck()
{
    // The rows may have been cleared or the view hidden since the press.
    if (!m_dragPending || !isVisible() || m_roots.empty())
        return;
    // Cleared before the drag starts, because the drag runs its own event loop and one press may
    // start only one.
    m_dragPending = false;
    // A press at (10, 10) still held there starts a drag; if the pointer has gone to (11, 10) by
    // the time of the check, none starts.
    if (!ShouldStartDrag(m_released, m_dragStart, m_lastMouse))
        return;
    std::wstring uid;
    // A group row gives no uid, so only users are dragged.
    if (GetSelectedUserId(uid) && m_services.startDrag)
        m_services.startDrag(uid);
}

void CUserOrgaCtrl::contextMenuEvent(QContextMenuEvent*)
{
    const RosterItemData* data = Selected();
    if (!data)
        return;
    // A group in a search result gets no menu.
    if (data->flags & RosterItemData::kGroup) {
        if (!m_isSearchResultTree)
            SendToMain(WM_ORG_GROUP_MENU, reinterpret_cast<uintptr_t>(data), 0);
    } else if (data->user) {
        // Without an isFriend service the user counts as no friend, and the menu message carries
        // 0.
        const bool isFriend = m_services.isFriend && m_services.isFriend(data->user->uid);
        SendToMain(WM_ORG_USER_MENU, reinterpret_cast<uintptr_t>(data), isFriend ? 1 : 0);
    }
}

// Keeps kHover on one row at a time: the old row loses the flag before the new one gets it. item
// must be a valid index, since it is used unchecked.
void CUserOrgaCtrl::SetHover(int item)
{
    if (m_hovered >= 0 && m_hovered != item)
        m_items[static_cast<size_t>(m_hovered)].data->flags &= ~RosterItemData::kHover;
    m_hovered = item;
    m_items[static_cast<size_t>(item)].data->flags |= RosterItemData::kHover;
}

// Takes the highlight away and tells the hover logic that no user is under the pointer. closeCard
// is false where the card needs no message at once, as in leaveEvent, which leaves that to a
// timer.
void CUserOrgaCtrl::ClearHover(bool closeCard)
{
    if (m_hovered < 0)
        return;
    m_items[static_cast<size_t>(m_hovered)].data->flags &= ~RosterItemData::kHover;
    m_hovered = -1;
    m_hover.MouseOverNothing();
    if (closeCard)
        SendToMain(WM_HIDE_HOVER_CARD, 0, 0);
}

void CUserOrgaCtrl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    m_lastMouse = at;
    // The pointer is back over the view, so the closing that leaveEvent had scheduled is called
    // off.
    m_leaveTimer.stop();
    const int item = HitTest(at);
    // Only user rows take the highlight and the card; over a group or empty space an existing
    // hover is cleared and its card closed.
    const bool user = item >= 0 && (m_items[static_cast<size_t>(item)].data->flags & RosterItemData::kUser);
    if (user) {
        SetHover(item);
        // The index is passed plus one, so that row 0 isn't handed over as 0.
        if (m_hover.MouseOverUser(static_cast<uintptr_t>(item) + 1, at) == FriendHoverLogic::Action::CloseCard)
            SendToMain(WM_HIDE_HOVER_CARD, 0, 0);
        // Each move over a user restarts the delay for as long as the logic stays armed, so the
        // timer runs out only once the pointer rests.
        if (m_hover.armed())
            m_hoverTimer.start();
        m_lastHoverItem = item;
    } else {
        ClearHover(true);
    }
    update();
}

void CUserOrgaCtrl::OnHoverTick(QPoint cursor)
{
    if (!isVisible() || m_roots.empty() || m_hovered < 0 || m_lastHoverItem < 0)
        return;
    const std::vector<int> rows = VisibleRows();
    // The view may have been scrolled or a group closed since the last move, so the row's place is
    // worked out afresh; a row that is no longer visible gets no card.
    const auto at = std::find(rows.begin(), rows.end(), m_lastHoverItem);
    if (at == rows.end())
        return;
    const QRect icon = IconRect(LabelRect(m_lastHoverItem, static_cast<int>(at - rows.begin())));
    if (m_hover.Tick(cursor, icon) == FriendHoverLogic::Action::ShowCard)
        SendToMain(WM_SHOW_HOVER_CARD, reinterpret_cast<uintptr_t>(m_items[static_cast<size_t>(m_hovered)].data.get()),
                   reinterpret_cast<intptr_t>(kOrgaItem));
}

void CUserOrgaCtrl::leaveEvent(QEvent* event)
{
    m_hoverTimer.stop();
    m_hover.MouseLeave();
    if (m_hovered >= 0) {
        // The highlight goes at once, but the message that closes the card waits for m_leaveTimer,
        // which a mouse move over the view can still stop.
        ClearHover(false);
        m_leaveTimer.start();
    }
    update();
    QWidget::leaveEvent(event);
}

void CUserOrgaCtrl::keyPressEvent(QKeyEvent* event)
{
    // Every key stops here; the view acts on Enter, Up and Down only.
    event->accept();
    if (m_selected < 0)
        return;
    const std::vector<int> rows = VisibleRows();
    // If the selected row is hidden in a closed group, this is the end of the list and neither Up
    // nor Down moves.
    const auto at = std::find(rows.begin(), rows.end(), m_selected);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        Item& item = m_items[static_cast<size_t>(m_selected)];
        if (item.data->flags & RosterItemData::kGroup) {
            if (!m_isSearchResultTree)
                OpenGroup(m_selected, false);
            MakePendingRows(m_selected);
            // A group without children has nothing to open and keeps its closed mark, as with a
            // click.
            if (!item.children.empty())
                item.expanded = !item.expanded;
            UpdateScrollBar();
            update();
        } else if (!m_orgPageShown || m_orgPageShown()) {
            // Reached if no page check is set or the check says that the page is shown.
            OpenChatWithSelected();
        }
        break;
    }
    case Qt::Key_Up:
        // The test against begin() keeps Up on the first row from stepping before the list; Down
        // has the matching test for the last row.
        if (at != rows.end() && at != rows.begin())
            Select(*(at - 1));
        break;
    case Qt::Key_Down:
        if (at != rows.end() && at + 1 != rows.end())
            Select(*(at + 1));
        break;
    default:
        break;
    }
}

void CUserOrgaCtrl::wheelEvent(QWheelEvent* event)
{
    // Without a visible bar all rows fit and there is nothing to scroll. A notch of 120 moves
    // three rows, 120 / 40; setValue keeps the result within the range.
    if (m_scrollBar->isVisible())
        m_scrollBar->setValue(m_scrollBar->value() - event->angleDelta().y() / 40);
    event->accept();
}

void CUserOrgaCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateScrollBar();
}

// Must run after each change to the height or to the set of visible rows, as it brings m_first and
// the bar back into range. 25 visible rows on a page of 10 give a range of 0 to 15; the bar hides
// itself if that range is empty.
void CUserOrgaCtrl::UpdateScrollBar()
{
    const int rows = static_cast<int>(VisibleRows().size());
    const int page = std::max(1, height() / kOrgRowHeight);
    const int max = std::max(0, rows - page);
    // After a group was closed the old position may lie past the new maximum, which would leave
    // empty space below the last row.
    m_first = std::clamp(m_first, 0, max);
    m_scrollBar->setGeometry(width() - m_scrollBar->sizeHint().width(), 0, m_scrollBar->sizeHint().width(), height());
    m_scrollBar->setRange(0, max);
    m_scrollBar->setPageStep(page);
    m_scrollBar->setValue(m_first);
    m_scrollBar->setVisible(max > 0);
}

// Scrolls only as far as needed: with a page of 10 rows and m_first at 0, position 12 moves
// m_first to 3, which puts the row at the bottom of the page.
void CUserOrgaCtrl::EnsureVisible(int item)
{
    const std::vector<int> rows = VisibleRows();
    const auto at = std::find(rows.begin(), rows.end(), item);
    if (at == rows.end())
        return;
    const int index = static_cast<int>(at - rows.begin());
    const int page = std::max(1, height() / kOrgRowHeight);
    if (index < m_first)
        m_first = index;
    else if (index >= m_first + page)
        m_first = index - page + 1;
    UpdateScrollBar();
}

void CUserOrgaCtrl::DrawGlyph(QPainter& painter, QPoint at, bool expanded)
{
    painter.setPen(m_style.glyph);
    if (expanded) {
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 9; ++x)
                if (kExpandedMask[y][x] == '#')
                    painter.drawPoint(at.x() + 2 + x, at.y() + 2 + y);
    } else {
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 6; ++x)
                if (kCollapsedMask[y][x] == '#')
                    painter.drawPoint(at.x() + 3 + x, at.y() + y);
    }
}

void CUserOrgaCtrl::paintEvent(QPaintEvent*)
{
    // The buffer is sized in device pixels, while its ratio lets the code below go on in widget
    // coordinates: 200 by 100 at a ratio of 2 makes 400 by 200.
    QImage buffer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    buffer.setDevicePixelRatio(devicePixelRatioF());
    buffer.fill(m_style.background);
    {
        // The inner scope ends this painter before the buffer itself is drawn onto the widget.
        QPainter painter(&buffer);
        painter.setFont(m_style.font);
        // Bands and texts end before the scroll bar while it is shown.
        const int right = width() - (m_scrollBar->isVisible() ? m_scrollBar->width() : 0);
        const std::vector<int> rows = VisibleRows();
        for (int v = m_first; v < static_cast<int>(rows.size()); ++v) {
            const int index = rows[static_cast<size_t>(v)];
            const Item& item = m_items[static_cast<size_t>(index)];
            const RosterItemData* data = item.data.get();
            // A row whose data is gone or marked as freed ends the loop, so the rows below it
            // aren't drawn either.
            if (!data || data->flags == 0 || data->flags == RosterItemData::kFreed)
                break;
            const QRect label = LabelRect(index, v);
            if (label.top() > height())
                break;
            const QRect band(1, label.top(), right - 2, label.height());
            // The selection colour wins over the hover colour if a row has both.
            if (index == m_selected)
                painter.fillRect(band, m_style.selectedFill);
            else if (data->flags & RosterItemData::kHover)
                painter.fillRect(band, m_style.hoverFill);
            std::wstring text;
            if (data->flags & RosterItemData::kGroup) {
                if (!data->group)
                    break;
                DrawGlyph(painter, QPoint(label.left() - 14, label.top() + (label.height() - 10) / 2), item.expanded);
                text = GroupLabelOf(item);
            } else {
                if (!data->user)
                    break;
                // OrgStatusIcon answers 0 to 3, which matches the four slots that FromSkin fills.
                const QPixmap& icon = m_style.statusIcons[static_cast<size_t>(OrgStatusIcon(*data->user))];
                if (!icon.isNull())
                    painter.drawPixmap(IconRect(label), icon);
                text = OrgUserLabel(*data->user, m_options.viewLabel);
            }
            painter.setPen(m_style.text);
            painter.drawText(QRect(label.left() + 2, label.top(), right - label.left() - 2, label.height()),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Q(text));
        }
    }
    QPainter(this).drawImage(0, 0, buffer);
}

// ---- Actions ----

void CUserOrgaCtrl::CloseCardForNewWindow()
{
    // The row's card would stand beside the new window until the pointer
    // moves again, and its timer would bring it back: both go.
    m_hoverTimer.stop();
    // The answer isn't needed here, because the message below goes out whether or not a card was
    // open.
    m_hover.WindowOpened();
    SendToMain(WM_HIDE_HOVER_CARD, 0, 0);
}

void CUserOrgaCtrl::OpenChatWithSelected()
{
    const UserEntry* user = SelectedUser();
    // Nothing is opened for the user's own row; sending a file has the same check.
    if (user && user->uid != m_options.selfUid && m_services.openChat)
        m_services.openChat(user->uid);
}

void CUserOrgaCtrl::SendMailToSelected()
{
    if (const UserEntry* user = SelectedUser(); user && m_services.openMail) {
        // Called only once a user and a mail service are known, so the card stays if no window is
        // going to open.
        CloseCardForNewWindow();
        m_services.openMail(user->uid);
    }
}

void CUserOrgaCtrl::SendFileToSelected()
{
    const UserEntry* user = SelectedUser();
    if (user && user->uid != m_options.selfUid && m_services.sendFile)
        m_services.sendFile(user->uid);
}

void CUserOrgaCtrl::AddSelectedAsFriend()
{
    if (const UserEntry* user = SelectedUser()) {
        // The copy keeps the text alive during the call; the receiver gets a bare pointer and must
        // copy what it wants to keep.
        const std::wstring uid = user->uid;
        SendToMain(WM_ORG_ADD_FRIEND, 0, reinterpret_cast<intptr_t>(uid.c_str()));
    }
}

void CUserOrgaCtrl::ShowHistoryOfSelected()
{
    if (const UserEntry* user = SelectedUser()) {
        const std::wstring uid = user->uid;
        SendToMain(WM_ORG_SHOW_HISTORY, reinterpret_cast<uintptr_t>(kHistoryFromOrg),
                   reinterpret_cast<intptr_t>(uid.c_str()));
    }
}

void CUserOrgaCtrl::SendSmsToSelected()
{
    if (const UserEntry* user = SelectedUser(); user && m_services.openSms) {
        CloseCardForNewWindow();
        m_services.openSms(user->uid);
    }
}

void CUserOrgaCtrl::SendSysMessageToSelectedGroup()
{
    const GroupInfo* group = SelectedGroup();
    if (!group || !m_directory)
        return;
    const std::wstring path = m_directory->GetGroupPath(group->id);
    SendToMain(WM_ORG_SYS_MESSAGE, reinterpret_cast<uintptr_t>(path.c_str()), 0);
}

void CUserOrgaCtrl::SendSmsToSelectedGroup()
{
    std::vector<std::wstring> uids;
    if (const GroupInfo* group = SelectedGroup(); group && m_directory)
        m_directory->GetSubtreeUserIds(uids, group->id, -1);
    // The composer opens even without a group or users, with an empty recipient text; the mail
    // action shows a notice instead.
    if (m_services.openSms)
        m_services.openSms(SmsRecipients(uids));
}

void CUserOrgaCtrl::SendMailToSelectedGroup()
{
    std::vector<std::wstring> uids;
    if (const GroupInfo* group = SelectedGroup(); group && m_directory)
        m_directory->GetSubtreeUserIds(uids, group->id, -1);
    // A missing group and a group without users end in the same notice.
    if (uids.empty()) {
        if (m_services.notice)
            m_services.notice(kNoMailUsers, kNoticeCaption);
        return;
    }
    if (m_services.openMail)
        m_services.openMail(MailRecipients(uids));
}

void CUserOrgaCtrl::AddSelectedGroupAsFriends()
{
    const GroupInfo* group = SelectedGroup();
    if (!group || !m_directory)
        return;
    std::vector<UserEntry*> users;
    // These are the users GetUsers gives for the group, whereas mail and SMS take theirs from
    // GetSubtreeUserIds.
    m_directory->store().GetUsers(group->id, -1, users);
    std::vector<std::wstring> uids;
    for (const UserEntry* user : users)
        uids.push_back(user->uid);
    const std::wstring text = MailRecipients(uids);
    // The main window takes the request for either tree.
    SendToMain(WM_ORG_ADD_FRIEND, 0, reinterpret_cast<intptr_t>(text.c_str()));
}

void CUserOrgaCtrl::StartGroupChatWithSelectedGroup()
{
    const GroupInfo* group = SelectedGroup();
    // Without the right to invite the method goes on even if no group is selected, because
    // DecideGroupChat then answers with its notice before it looks at the group id.
    if (m_options.allowMucInvite && (!group || !m_directory))
        return;
    std::vector<std::wstring> uids;
    // With the right given, group can't be null here. A number of 0 starts no chat, so the user
    // query is spared.
    if (m_options.allowMucInvite && ParseGroupNumber(group->id) != 0)
        m_directory->GetSubtreeUserIds(uids, group->id, 99);
    // On Start the main window gets the address of uids, a local, so the receiver must copy the
    // list if it needs it after the call.
    const GroupChatDecision d =
        DecideGroupChat(m_options.allowMucInvite, group ? group->id : std::wstring(), uids, m_options.mucInviteLimit);
    if (d.kind == GroupChatDecision::Kind::Notice && m_services.notice)
        m_services.notice(d.text, d.caption);
    else if (d.kind == GroupChatDecision::Kind::Start)
        SendToMain(WM_ORG_GROUP_CHAT, reinterpret_cast<uintptr_t>(&uids), d.groupId);
}

intptr_t CUserOrgaCtrl::WindowProc(uint32_t message, uintptr_t wParam, intptr_t)
{
    if (message == WM_ORG_COUNTS_APPLIED) {
        // Group labels read the live counts at each paint unless a search result stored its own,
        // so repainting is enough.
        update();
    } else if (message == kWmCommand) {
        // The command id is in the low 16 bits; whatever the upper bits carry is masked off.
        switch (wParam & 0xFFFF) {
        case kCmdChat: OpenChatWithSelected(); break;
        case kCmdMail: SendMailToSelected(); break;
        case kCmdFile: SendFileToSelected(); break;
        case kCmdAddFriend: AddSelectedAsFriend(); break;
        case kCmdHistory: ShowHistoryOfSelected(); break;
        case kCmdSms: SendSmsToSelected(); break;
        default: break;
        }
    }
    return 0;
}

// Describes all rows in tree order, those in closed groups included. Waiting users are listed from
// their entries without being made into rows, so the call leaves the tree unchanged.
std::vector<CUserOrgaCtrl::RowInfo> CUserOrgaCtrl::Rows() const
{
    std::vector<RowInfo> out;
    const std::vector<int> visible = VisibleRows();
    // An entry below zero stands for the rows still to be made of item
    // -entry - 1's users: they follow its other children, closed and hidden.
    std::vector<int> stack(m_roots.rbegin(), m_roots.rend());
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        if (i < 0) {
            // Item 4 is pushed as -5, and 5 - 1 gives 4 again. The extra one is needed for item 0,
            // which would otherwise look like an ordinary index.
            const Item& parent = m_items[static_cast<size_t>(-i - 1)];
            for (const UserEntry* user : parent.pendingUsers) {
                RowInfo row;
                row.depth = parent.depth + 1;
                row.text = OrgUserText(*user);
                row.uid = user->uid;
                row.label = OrgUserLabel(*user, m_options.viewLabel);
                out.push_back(std::move(row));
            }
            continue;
        }
        const Item& item = m_items[static_cast<size_t>(i)];
        RowInfo row;
        row.group = item.data->flags & RosterItemData::kGroup;
        row.depth = item.depth;
        row.text = TextOf(item);
        if (row.group && item.data->group) {
            row.groupId = item.data->group->id;
            row.label = GroupLabelOf(item);
        } else if (item.data->user) {
            row.uid = item.data->user->uid;
            row.label = OrgUserLabel(*item.data->user, m_options.viewLabel);
        }
        row.expanded = item.expanded;
        row.selected = i == m_selected;
        row.hovered = item.data->flags & RosterItemData::kHover;
        // Visible means here that all groups above the row are open; the row may still be scrolled
        // out of view.
        row.visible = std::find(visible.begin(), visible.end(), i) != visible.end();
        out.push_back(std::move(row));
        // Pushed before the children, so it is popped only after them and everything beneath them.
        if (!item.pendingUsers.empty())
            stack.push_back(-i - 1);
        stack.insert(stack.end(), item.children.rbegin(), item.children.rend());
    }
    return out;
}

// Finds the first row with this text from m_first downwards and answers its place across the full
// width. A row scrolled out above, hidden in a closed group or starting below the lower edge gives
// an empty rectangle.
QRect CUserOrgaCtrl::RowRect(const std::wstring& text) const
{
    const std::vector<int> rows = VisibleRows();
    for (int v = m_first; v < static_cast<int>(rows.size()); ++v) {
        const int i = rows[static_cast<size_t>(v)];
        if (TextOf(m_items[static_cast<size_t>(i)]) == text) {
            const QRect label = LabelRect(i, v);
            if (label.top() >= height())
                return {};
            return QRect(0, label.top(), width(), label.height());
        }
    }
    return {};
}
