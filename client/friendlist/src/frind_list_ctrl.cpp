/*
 * Paints and drives the friend list as one widget. m_groups holds the group rows, which own their
 * user rows, and VisibleRows() flattens them into (group, user) references shared by painting, hit
 * testing, scrolling and keys. m_first is the index of the top row in that flat list, so code that
 * changes rows, expansion or height has to clamp it and refresh the scroll bar. Model news arrives
 * through WindowProc(), while menus and hover cards are requested from the main window by message.
 * Indices shift when rows are sorted, so the address of a row's RosterItemData serves as its
 * lasting identity.
 */
#include "friendlist/frind_list_ctrl.h"

#include "friendlist/group_option_dlg.h"
#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "msgflow/context.h"
#include "avatars/avatar_pictures.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "utility/user_set.h"
#include "platform/text.h"
#include "skinres/skin_res.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace {

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

// A plain picture for an image the skin lacks: a filled circle.
QPixmap PlainIcon(const QColor& colour, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour.darker(130));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return pixmap;
}

} // namespace

// Gives the status and avatar slots a drawn fallback, so FromSkin() only has to replace what the
// skin supplies. The pictures are QPixmaps, which need a running QGuiApplication, so a style
// cannot be built before that exists.
FriendListStyle::FriendListStyle()
{
    font = QFont(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
    online = PlainIcon(QColor(76, 175, 80), 16);
    busy = PlainIcon(QColor(229, 57, 53), 16);
    away = PlainIcon(QColor(255, 179, 0), 16);
    offline = PlainIcon(QColor(189, 189, 189), 16);
    maleAvatar = PlainIcon(QColor(100, 149, 237), 48);
    femaleAvatar = PlainIcon(QColor(240, 128, 128), 48);
    offlineAvatar = PlainIcon(QColor(200, 200, 200), 48);
}

FriendListStyle FriendListStyle::FromSkin(CSkinRes& skin)
{
    FriendListStyle style;
    // An image the skin cannot supply leaves the slot alone, and the circle drawn by the
    // constructor stays in use.
    auto take = [&](QPixmap& slot, int id) {
        const QPixmap image = skin.GetBitmap(skin.GetImageName(id));
        if (!image.isNull())
            slot = image;
    };
    take(style.online, 4);
    take(style.busy, 8);
    take(style.away, 10);
    take(style.offline, 6);
    take(style.maleAvatar, 0);
    take(style.femaleAvatar, 1);
    take(style.offlineAvatar, 2);
    // The overlays the sign-in loaded (none before it, or in a skin without
    // the images).
    if (!skin.GetBusyOverlayIcon().isNull())
        style.busyOverlay = skin.GetBusyOverlayIcon().pixmap(12, 12);
    if (!skin.GetAwayOverlayIcon().isNull())
        style.awayOverlay = skin.GetAwayOverlayIcon().pixmap(12, 12);
    return style;
}

CFrindListCtrl::CFrindListCtrl(CFrindListMgr* model, FriendListStyle style, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_style(std::move(style)),
      m_clock(&platform::Clock::system()),
      m_hover(platform::Clock::system()),
      m_openChat([](const std::wstring& uid) { OpenChatDialog(uid); })
{
    // Paired with DestroyWindowHandle() in the destructor.
    CreateWindowHandle();
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background under this attribute, so paintEvent() has to cover the
    // whole widget itself; it does so by filling its buffer first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(m_style.font);
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->hide();
    // The bar's values are pixels but the list scrolls by whole rows, so the bar's actions are
    // translated into changes of m_first instead of letting Qt's value decide the offset.
    connect(m_scrollBar, &QScrollBar::actionTriggered, this, [this](int action) {
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: ScrollBy(Scroll::LineDown); break;
        case QAbstractSlider::SliderSingleStepSub: ScrollBy(Scroll::LineUp); break;
        case QAbstractSlider::SliderPageStepAdd: ScrollBy(Scroll::PageDown); break;
        case QAbstractSlider::SliderPageStepSub: ScrollBy(Scroll::PageUp); break;
        case QAbstractSlider::SliderMove: {
            // Thumb track: the row at the track position becomes the first.
            const int position = m_scrollBar->sliderPosition();
            const std::vector<Ref> rows = VisibleRows();
            // Finds the row that covers the pixel position. With row heights of 20, 30 and 30 and
            // position 25, the first row ends at 20 and the second at 50, so index becomes 1 and
            // the second row goes to the top.
            int top = 0, index = 0;
            for (; index < static_cast<int>(rows.size()); ++index) {
                const int h = RowHeight(rows[static_cast<size_t>(index)]);
                if (top + h > position)
                    break;
                top += h;
            }
            m_first = index;
            ClampFirst();
            update();
            break;
        }
        default: break;
        }
        // When this signal comes, Qt has moved sliderPosition but not yet value. Putting it back
        // drops Qt's own move, and UpdateScrollBar() then places the thumb where m_first says.
        m_scrollBar->setSliderPosition(m_scrollBar->value());
        UpdateScrollBar();
    });
    m_hoverTimer.setSingleShot(true);
    // A coarse timer may fire a little early, before the hover logic's
    // clock says the second has passed, and the card would never show.
    m_hoverTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_hoverTimer, &QTimer::timeout, this, [this] { OnHoverTick(mapFromGlobal(QCursor::pos())); });
    // Avatar() asks the store again on the next paint, so a plain repaint is enough to bring in a
    // picture that has just arrived.
    if (AvatarPictures* store = AvatarPictures::Instance())
        connect(store, &AvatarPictures::PictureReady, this, [this] { update(); });

    // Plain boxes without an icon; the copy and move refusals stand alone,
    // the others belong to the view.
    m_services.notice = [this](const std::wstring& text, const std::wstring& caption) {
        QMessageBox box(QMessageBox::NoIcon, Q(caption), Q(text), QMessageBox::Ok, m_noticeOwned ? this : nullptr);
        box.exec();
    };
    m_services.confirm = [this](const std::wstring& text, const std::wstring& caption) {
        // Cancel is the default button, so a stray Enter refuses, and closing the box counts as a
        // refusal too.
        return QMessageBox::question(this, Q(caption), Q(text), QMessageBox::Ok | QMessageBox::Cancel,
                                     QMessageBox::Cancel)
               == QMessageBox::Ok;
    };
    m_services.sendFile = [](const std::wstring& uid) { SendFileThroughChatWindow(uid); };
    // The composers and webmail are wired by the main window; until then
    // nothing can be made and the actions end quietly.
    SetGroupOpsPeer(GroupOpsPeer::Client());
    // Replies that never come are undone after their time-out: looked at
    // every second while a request awaits its reply, not at all otherwise.
    m_groupOpTimer.setObjectName(QStringLiteral("groupOpTimer"));
    m_groupOpTimer.setInterval(1000);
    connect(&m_groupOpTimer, &QTimer::timeout, this, [this] {
        // Expiry runs before the test for pending requests, so the tick that undoes the last
        // overdue one also stops the timer.
        if (m_groupOps)
            m_groupOps->ExpireOverdue();
        if (!m_groupOps || m_groupOps->Pending().empty())
            m_groupOpTimer.stop();
    });
}

CFrindListCtrl::~CFrindListCtrl()
{
    // Reset by hand so that the group operations are gone while the window handle and the rows
    // still exist; as a plain member it would outlive the handle.
    m_groupOps.reset();
    if (m_hover.hovered())
        m_hover.MouseLeave();
    DestroyWindowHandle();
}

void CFrindListCtrl::SetOptions(int orderBy, int viewLabel)
{
    m_orderBy = orderBy;
    m_viewLabel = viewLabel;
    // The order applies to the friends inside a group, so a new sort is needed for it; the label
    // choice is read at paint time and needs just the repaint.
    SortGroupMembers();
    update();
}

void CFrindListCtrl::SetClock(const platform::Clock& clock)
{
    // The address is kept, so the clock has to outlive this control. The hover logic is handed the
    // same clock to keep both on one time.
    m_clock = &clock;
    m_hover.SetClock(clock);
    SetGroupOpsPeer(m_groupOpsPeer);
}

// ---- Building ----------------------------------------------------------------------

int CFrindListCtrl::BuildTree(const GroupNode* root)
{
    // Group rows are made only while there are none. A later call keeps them, with their expanded
    // state, and merely refills the users; 0 means that there was nothing to build from.
    if (m_groups.empty()) {
        if (!root || !m_model)
            return 0;
        std::vector<std::wstring> names;
        bool hasDefault = false;
        for (const GroupNode* node = m_model->GetFirstChildGroup(root); node; node = node->nextSibling) {
            if (!node->group)
                continue;
            if (node->group->name == kDefaultGroupName)
                hasDefault = true;
            else
                names.push_back(node->group->name);
        }
        for (const std::wstring& name : names)
            AddGroup(name);
        // The default group is added after the others, wherever the model has it: groups A,
        // default, B become rows A, B, default. Once text order is switched on, AddGroup() sorts
        // it in with the rest.
        if (hasDefault)
            AddGroup(kDefaultGroupName);
    }
    FillUsers();
    return 1;
}

int CFrindListCtrl::AddGroup(const std::wstring& name)
{
    // The row keeps the model's GroupInfo pointer, not a copy, so the group has to stay alive in
    // the model as long as its row. A name the model does not know makes no row and gives -1.
    GroupInfo* info = m_model ? m_model->FindGroup(name) : nullptr;
    if (!info)
        return -1;
    GroupRow row;
    row.data = std::make_unique<RosterItemData>();
    row.data->flags = RosterItemData::kGroup;
    row.data->group = info;
    row.text = name;
    // The data sits on the heap, so this address survives both the move into m_groups and the sort
    // below. It finds the row again, and the returned index is therefore its place after ordering.
    const RosterItemData* added = row.data.get();
    m_groups.push_back(std::move(row));
    SortGroupMembers();
    // Once the rows are in text order, a group made later takes its place in
    // that order, the place it gets when the list is built again at the next
    // sign-in, rather than the end: going offline and online again reads the
    // roster anew and must not move the groups.
    if (m_groupRowsSorted)
        OrderGroupRowsByText();
    UpdateScrollBar();
    update();
    for (size_t g = 0; g < m_groups.size(); ++g)
        if (m_groups[g].data.get() == added)
            return static_cast<int>(g);
    return -1;
}

bool CFrindListCtrl::ShouldShow(const UserEntry& entry, bool onlineOnly) const
{
    return !onlineOnly || entry.status.load() != kStatusOffline;
}

// Appends at the end without sorting, repainting or testing for duplicates; the callers see to
// those. The entry is borrowed from the model, while the RosterItemData belongs to the row.
void CFrindListCtrl::InsertUser(GroupRow& group, UserEntry* entry)
{
    UserRow row;
    row.data = std::make_unique<RosterItemData>();
    row.data->flags = RosterItemData::kUser;
    row.data->user = entry;
    // This text is what Rows() and RowRect() work with, and it is fixed when the row is made. The
    // painted label comes from GetDisplayLabel() at paint time instead.
    row.text = entry->nickname.empty() ? entry->uid.str() : entry->nickname;
    group.users.push_back(std::move(row));
}

int CFrindListCtrl::FillUsers()
{
    if (!m_model)
        return 0;
    // The old user rows go first, which also ends a selection on a friend. The new set may be
    // shorter, so m_first is clamped below before the scroll bar reads it.
    DeleteUserItems();
    for (GroupRow& group : m_groups) {
        GroupInfo* info = group.data->group ? m_model->FindGroup(group.data->group->name) : nullptr;
        if (!info)
            continue;
        std::vector<UserEntry*> users;
        m_model->store().GetUsers(info->id, -1, users);
        for (UserEntry* entry : users)
            if (ShouldShow(*entry, m_onlineOnly))
                InsertUser(group, entry);
    }
    SortGroupMembers();
    ClampFirst();
    UpdateScrollBar();
    update();
    return 1;
}

void CFrindListCtrl::SetOnlineOnly(bool on)
{
    if (on == m_onlineOnly)
        return;
    m_onlineOnly = on;
    // Friends hidden by the filter have no row at all, so a change of the filter has to rebuild
    // the user rows; a repaint alone would not bring them back.
    FillUsers();
}

void CFrindListCtrl::SetAvatarMode(bool on)
{
    if (on == m_avatarMode)
        return;
    m_avatarMode = on;
    // User rows change height with the mode, and FillUsers() also brings m_first and the scroll
    // bar into line with the new heights.
    FillUsers();
    update();
}

void CFrindListCtrl::SetOverlayIcons(const QIcon& busy, const QIcon& away)
{
    // A null icon empties the slot, and DrawUser() then leaves the overlay out.
    m_style.busyOverlay = busy.isNull() ? QPixmap() : busy.pixmap(12, 12);
    m_style.awayOverlay = away.isNull() ? QPixmap() : away.pixmap(12, 12);
    update();
}

int CFrindListCtrl::FindGroupRow(const std::wstring& name) const
{
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].data->group && m_groups[i].data->group->name == name)
            return static_cast<int>(i);
    return -1;
}

int CFrindListCtrl::FindGroupRowById(const std::wstring& id) const
{
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].data->group && m_groups[i].data->group->id == id)
            return static_cast<int>(i);
    return -1;
}

// Gives 0 only when the group has no row. A friend who is unknown to the model, already shown or
// filtered out adds nothing but still gives 1, and the members are sorted again.
int CFrindListCtrl::AddOneFriend(const std::wstring& groupName, const std::wstring& uid)
{
    const int index = FindGroupRow(groupName);
    if (index < 0)
        return 0;
    GroupRow& group = m_groups[static_cast<size_t>(index)];
    UserEntry* entry = m_model->FindUserInGroup(uid, group.data->group->id);
    const bool shown = std::any_of(group.users.begin(), group.users.end(),
                                   [&](const UserRow& row) { return row.data->user && row.data->user->uid == uid; });
    // A friend already shown in the group keeps its one row.
    if (entry && !shown && ShouldShow(*entry, m_onlineOnly))
        InsertUser(group, entry);
    else if (entry && !ShouldShow(*entry, m_onlineOnly))
        platform::Write_LogW(ClientLog(), 1, 1, "frindlistCtrl/FrindListCtrl", __LINE__, L"%ls",
                             L"CFrindListCtrl::AddOneFriend 不显示非在线好友，所以，你懂得....");
    SortGroupMembers();
    UpdateScrollBar();
    update();
    return 1;
}

void CFrindListCtrl::SortGroupMembers()
{
    for (GroupRow& group : m_groups) {
        // SortRosterItems() orders bare pointers, and the owning rows are then moved to match
        // them. It has to give back the same set of pointers, since a row whose pointer is missing
        // would be lost when the vector is replaced.
        std::vector<RosterItemData*> order;
        for (UserRow& row : group.users)
            order.push_back(row.data.get());
        SortRosterItems(order, m_orderBy);
        std::vector<UserRow> sorted;
        sorted.reserve(group.users.size());
        for (RosterItemData* data : order)
            for (UserRow& row : group.users)
                if (row.data.get() == data) {
                    // Moving empties the source row's data pointer, so that slot cannot match
                    // again. For rows A, B, C and order C, A, B the passes pick slots 2, 0 and 1.
                    sorted.push_back(std::move(row));
                    break;
                }
        group.users = std::move(sorted);
    }
}

void CFrindListCtrl::SortGroupRowsByText()
{
    // The flag stays set, so groups that AddGroup() makes later are put in text order as well.
    m_groupRowsSorted = true;
    OrderGroupRowsByText();
}

void CFrindListCtrl::OrderGroupRowsByText()
{
    // m_selected is a pair of indices, which the sort can make stale. The data address travels
    // with its row, so the selection is looked up again by it afterwards.
    const RosterItemData* selected = m_hasSelection ? DataOf(m_selected) : nullptr;
    // Case is ignored, so "Team" and "team" compare equal and the stable sort keeps them in their
    // earlier order.
    std::stable_sort(m_groups.begin(), m_groups.end(), [](const GroupRow& a, const GroupRow& b) {
        return QString::compare(Q(a.text), Q(b.text), Qt::CaseInsensitive) < 0;
    });
    if (selected)
        for (size_t g = 0; g < m_groups.size(); ++g) {
            if (m_groups[g].data.get() == selected)
                m_selected = Ref{static_cast<int>(g), -1};
            for (size_t u = 0; u < m_groups[g].users.size(); ++u)
                if (m_groups[g].users[u].data.get() == selected)
                    m_selected = Ref{static_cast<int>(g), static_cast<int>(u)};
        }
    update();
}

int CFrindListCtrl::RemoveUserItem(const std::wstring& uid, const std::wstring& groupId)
{
    const int index = FindGroupRowById(groupId);
    if (index < 0)
        return 0;
    GroupRow& group = m_groups[static_cast<size_t>(index)];
    for (auto it = group.users.begin(); it != group.users.end(); ++it) {
        if (!it->data->user || it->data->user->uid != uid)
            continue;
        // The hover logic knows rows by address. It has to forget this one before the erase frees
        // it, or a new row allocated at the same address could pass for the hovered one.
        m_hover.Forget(reinterpret_cast<uintptr_t>(it->data.get()));
        if (m_hasSelection && DataOf(m_selected) == it->data.get())
            m_hasSelection = false;
        group.users.erase(it);
        ClampFirst();
        UpdateScrollBar();
        update();
        return 1;
    }
    return 0;
}

void CFrindListCtrl::DeleteUserItems()
{
    for (GroupRow& group : m_groups) {
        for (UserRow& row : group.users) {
            m_hover.Forget(reinterpret_cast<uintptr_t>(row.data.get()));
            row.data->flags = RosterItemData::kFreed;
        }
        group.users.clear();
    }
    // A selected group row is still there and stays selected; a reference to a friend would now
    // index into an empty vector.
    if (m_hasSelection && m_selected.user >= 0)
        m_hasSelection = false;
}

int CFrindListCtrl::GetOnlyUser(std::wstring& uid) const
{
    std::vector<std::vector<std::wstring>> uids;
    // Goes through the rows of collapsed groups too, so the answer covers what the list holds and
    // not just what is open.
    for (const GroupRow& group : m_groups) {
        uids.emplace_back();
        for (const UserRow& row : group.users)
            if (row.data->user)
                uids.back().push_back(row.data->user->uid);
    }
    // The leading :: picks the free function, which the member of the same name would otherwise
    // hide.
    return ::GetOnlyUser(uids, uid);
}

// ---- Geometry ----------------------------------------------------------------------

std::vector<CFrindListCtrl::Ref> CFrindListCtrl::VisibleRows() const
{
    // A group row is written as user -1 and its friends follow if it is expanded. Group 0 open
    // with two friends and group 1 closed give {0,-1}, {0,0}, {0,1}, {1,-1}. Indices into this
    // list go stale as soon as a group is toggled or rows change, so callers build it afresh.
    std::vector<Ref> rows;
    for (size_t g = 0; g < m_groups.size(); ++g) {
        rows.push_back(Ref{static_cast<int>(g), -1});
        if (m_groups[g].expanded)
            for (size_t u = 0; u < m_groups[g].users.size(); ++u)
                rows.push_back(Ref{static_cast<int>(g), static_cast<int>(u)});
    }
    return rows;
}

int CFrindListCtrl::RowHeight(const Ref& ref) const
{
    if (ref.user < 0)
        return kGroupRowHeight;
    return m_avatarMode ? kAvatarRowHeight : kSmallRowHeight;
}

RosterItemData* CFrindListCtrl::DataOf(const Ref& ref) const
{
    // An index out of range gives null, for the group as for the user, so a reference that has
    // outlived its row can be asked about.
    if (ref.group < 0 || ref.group >= static_cast<int>(m_groups.size()))
        return nullptr;
    const GroupRow& group = m_groups[static_cast<size_t>(ref.group)];
    if (ref.user < 0)
        return group.data.get();
    if (ref.user >= static_cast<int>(group.users.size()))
        return nullptr;
    return group.users[static_cast<size_t>(ref.user)].data.get();
}

QRect CFrindListCtrl::RowRectOf(int visibleIndex) const
{
    const std::vector<Ref> rows = VisibleRows();
    // Rows above m_first get an empty rectangle. Rows past the bottom edge still get one, lying
    // beyond height(), so a caller that cares has to test the bottom, as keyPressEvent() does.
    if (visibleIndex < m_first || visibleIndex >= static_cast<int>(rows.size()))
        return {};
    int top = 0;
    for (int i = m_first; i < visibleIndex; ++i)
        top += RowHeight(rows[static_cast<size_t>(i)]);
    const int right = width() - (m_scrollBar->isVisible() ? m_scrollBar->width() : 0);
    return QRect(0, top, right, RowHeight(rows[static_cast<size_t>(visibleIndex)]));
}

QRect CFrindListCtrl::LabelRect(const Ref& ref, const QRect& row) const
{
    const int left = ref.user < 0 ? m_style.groupLabelLeft : m_style.userLabelLeft;
    return QRect(left, row.top(), std::max(0, row.right() - left), row.height());
}

int CFrindListCtrl::HitTest(QPoint position) const
{
    const std::vector<Ref> rows = VisibleRows();
    // Positions are counted from the top row m_first, but the result is an index into the full
    // VisibleRows() list, or -1 below the last row.
    int top = 0;
    for (int i = m_first; i < static_cast<int>(rows.size()); ++i) {
        const int h = RowHeight(rows[static_cast<size_t>(i)]);
        // The lower edge belongs to the next row: with 20-pixel rows, y 19 hits the first and y 20
        // the second.
        if (position.y() >= top && position.y() < top + h)
            return i;
        top += h;
        if (top > height())
            break;
    }
    return -1;
}

int CFrindListCtrl::ContentHeightNow() const
{
    std::vector<FriendRowView> rows;
    // The user count is passed for closed groups as well; ContentHeight() leaves it out when
    // expanded is false.
    for (const GroupRow& group : m_groups)
        rows.push_back(FriendRowView{true, group.expanded, static_cast<int>(group.users.size())});
    return ContentHeight(rows, m_avatarMode);
}

bool CFrindListCtrl::LastRowFits() const
{
    const std::vector<Ref> rows = VisibleRows();
    if (rows.empty())
        return true;
    // Sums from m_first down, so the answer changes with scrolling: it is true once the last row
    // is wholly visible.
    int bottom = 0;
    for (int i = m_first; i < static_cast<int>(rows.size()); ++i)
        bottom += RowHeight(rows[static_cast<size_t>(i)]);
    return bottom <= height();
}

// The last first-row index at which the rows below still fill the control.
int CFrindListCtrl::MaxFirst() const
{
    // Walks up from the last row while the rows still fit. Five rows of 20 in a height of 50 give
    // 20, then 40, and 60 is too much, so index ends at 3. If not even the last row fits, the
    // final min() keeps the index on that row, and an empty list gives 0.
    const std::vector<Ref> rows = VisibleRows();
    int below = 0;
    int index = static_cast<int>(rows.size());
    while (index > 0) {
        const int h = RowHeight(rows[static_cast<size_t>(index - 1)]);
        if (below + h > height())
            break;
        below += h;
        --index;
    }
    return std::min(index, std::max(0, static_cast<int>(rows.size()) - 1));
}

void CFrindListCtrl::ClampFirst()
{
    // After rows vanish or the widget grows, this pulls the list down so that no blank space is
    // left under the last row while rows are hidden above.
    m_first = std::clamp(m_first, 0, std::max(0, MaxFirst()));
    if (LastRowFits() && m_first > MaxFirst())
        m_first = MaxFirst();
}

void CFrindListCtrl::UpdateScrollBar()
{
    const int content = ContentHeightNow();
    const bool needed = content > height();
    m_scrollBar->setVisible(needed);
    if (!needed) {
        // With everything in view there is nothing to scroll, so the list goes back to its first
        // row.
        m_first = 0;
        return;
    }
    m_scrollBar->setGeometry(width() - m_scrollBar->sizeHint().width(), 0, m_scrollBar->sizeHint().width(), height());
    const std::vector<Ref> rows = VisibleRows();
    // Turns the row index m_first into the pixel offset the bar works with.
    int position = 0;
    for (int i = 0; i < m_first && i < static_cast<int>(rows.size()); ++i)
        position += RowHeight(rows[static_cast<size_t>(i)]);
    // The bar is being made to follow m_first, not asked to scroll, so its signals are held back
    // during the update.
    m_scrollBar->blockSignals(true);
    m_scrollBar->setRange(0, std::max(0, content - height()));
    m_scrollBar->setPageStep(height());
    m_scrollBar->setSingleStep(kGroupRowHeight);
    // The bar limits the value to its range. With five rows of 20 in a height of 50 and m_first at
    // 3, position is 60 but the range ends at 50, so the thumb rests at the end.
    m_scrollBar->setValue(position);
    m_scrollBar->blockSignals(false);
}

void CFrindListCtrl::ScrollBy(Scroll request)
{
    const std::vector<Ref> rows = VisibleRows();
    switch (request) {
    // Page and line requests alike move by one row, and since m_first counts rows, the top row is
    // drawn whole.
    case Scroll::LineUp:
    case Scroll::PageUp:
        if (m_first > 0)
            --m_first;
        break;
    case Scroll::LineDown:
    case Scroll::PageDown:
        // Scrolling down ends when the last row is wholly visible, and the index test keeps
        // m_first on an existing row.
        if (!LastRowFits() && m_first + 1 < static_cast<int>(rows.size()))
            ++m_first;
        break;
    }
    UpdateScrollBar();
    update();
}

void CFrindListCtrl::resizeEvent(QResizeEvent*)
{
    // The clamp comes first because UpdateScrollBar() works out the thumb position from m_first.
    ClampFirst();
    UpdateScrollBar();
}

// ---- Input -------------------------------------------------------------------------

void CFrindListCtrl::SendToMain(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Without a main window the message is simply dropped, so callers need not test for one.
    if (m_mainWindow)
        platform::SendMessage(m_mainWindow, message, wParam, lParam);
}

// Takes a valid group index and leaves m_first and the scroll bar alone; the callers clamp and
// refresh afterwards, since the number of visible rows has changed.
void CFrindListCtrl::Toggle(int group)
{
    GroupRow& row = m_groups[static_cast<size_t>(group)];
    if (row.users.empty())
        return;
    row.expanded = !row.expanded;
    // Closing hides a selected friend, so the selection moves up to the group row. Otherwise it
    // would name a row missing from VisibleRows(), and the keys would find no current row to start
    // from.
    if (!row.expanded && m_hasSelection && m_selected.group == group && m_selected.user >= 0)
        m_selected = Ref{group, -1};
}

void CFrindListCtrl::mousePressEvent(QMouseEvent* event)
{
    // A click on the view ends a rename in progress (its focus loss commits).
    if (m_renameEdit && m_renameEdit->isVisible() && event->button() == Qt::LeftButton) {
        OnRenameKillFocus();
        m_renameEdit->hide();
    }
    setFocus();
    // Hit and row list are taken together, after a rename has ended, because hit is an index into
    // exactly this list.
    const int hit = HitTest(event->position().toPoint());
    const std::vector<Ref> rows = VisibleRows();
    if (event->button() == Qt::RightButton) {
        if (hit < 0)
            return;
        // The row is selected before the menu is requested, so the menu and the highlighted row
        // agree. For a friend the message carries the address of the row's data, which is good
        // only as long as the row exists.
        m_selected = rows[static_cast<size_t>(hit)];
        m_hasSelection = true;
        update();
        if (m_selected.user < 0)
            SendToMain(WM_FRIEND_GROUP_MENU, MenuSource(), 0);
        else
            SendToMain(WM_FRIEND_CONTEXT_MENU, MenuSource(), reinterpret_cast<intptr_t>(DataOf(m_selected)));
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // A click: select the row (none clears), toggle a group with rows, keep
    // the first visible row where it was.
    const int first = m_first;
    m_hasSelection = hit >= 0;
    if (hit >= 0) {
        m_selected = rows[static_cast<size_t>(hit)];
        if (m_selected.user < 0)
            Toggle(m_selected.group);
    }
    m_first = first;
    // Closing a group can leave fewer rows than m_first allows for, so the restored value is still
    // clamped.
    ClampFirst();
    UpdateScrollBar();
    update();
}

void CFrindListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The row under the cursor is the selected one (its first click selected it).
    const int hit = HitTest(event->position().toPoint());
    const std::vector<Ref> rows = VisibleRows();
    if (hit >= 0 && rows[static_cast<size_t>(hit)].user >= 0) {
        m_selected = rows[static_cast<size_t>(hit)];
        m_hasSelection = true;
        update();
        // A chat is about to open, so a card still waiting for its delay is cancelled and one
        // already shown is taken down first.
        m_hoverTimer.stop();
        if (m_hover.WindowOpened() == FriendHoverLogic::Action::CloseCard)
            SendToMain(WM_HIDE_HOVER_CARD, 0, 0);
        if (m_openChat)
            m_openChat(DataOf(m_selected)->user->uid);
        return;
    }
    mousePressEvent(event); // a quick second click on a group toggles it again
}

// Clears the flag on the friends of closed groups too, so setting it on one row afterwards leaves
// exactly one marked.
void CFrindListCtrl::ClearHover()
{
    for (GroupRow& group : m_groups)
        for (UserRow& row : group.users)
            row.data->flags &= ~RosterItemData::kHover;
}

void CFrindListCtrl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    const int hit = HitTest(position);
    const std::vector<Ref> rows = VisibleRows();
    if (hit >= 0 && rows[static_cast<size_t>(hit)].user >= 0) {
        RosterItemData* data = DataOf(rows[static_cast<size_t>(hit)]);
        ClearHover();
        data->flags |= RosterItemData::kHover;
        if (m_hover.MouseOverUser(reinterpret_cast<uintptr_t>(data), position) == FriendHoverLogic::Action::CloseCard)
            SendToMain(WM_HIDE_HOVER_CARD, 0, 0);
        // Starting a running QTimer restarts it, so while the hover logic is armed the delay
        // counts from the latest move and the pointer has to come to rest.
        if (m_hover.armed())
            m_hoverTimer.start(kHoverCardDelayMs);
    } else if (hit >= 0) {
        SendToMain(WM_HIDE_HOVER_CARD, 0, 0);
    } else {
        // Below the last row: the card of the row just left goes with it.
        if (m_hover.hovered())
            SendToMain(WM_HIDE_HOVER_CARD, 0, 0);
        ClearHover();
        m_hover.MouseOverNothing();
    }
    update();
}

void CFrindListCtrl::leaveEvent(QEvent*)
{
    m_hoverTimer.stop();
    ClearHover();
    if (m_hover.MouseLeave() == FriendHoverLogic::Action::CloseCard)
        SendToMain(WM_HIDE_HOVER_CARD, 0, 0);
    update();
}

QRect CFrindListCtrl::HoveredRowRect() const
{
    const std::vector<Ref> rows = VisibleRows();
    // hovered() is the address of the row's data, or 0 for none. The second test keeps a null data
    // pointer from matching that 0.
    for (int i = m_first; i < static_cast<int>(rows.size()); ++i)
        if (reinterpret_cast<uintptr_t>(DataOf(rows[static_cast<size_t>(i)])) == m_hover.hovered() && m_hover.hovered())
            return RowRectOf(i);
    return {};
}

// Called when the single-shot delay ends, with the pointer's present place in widget coordinates.
// The row's rectangle is worked out anew, since the list may have scrolled since the hover began.
void CFrindListCtrl::OnHoverTick(QPoint cursor)
{
    // The card opens wherever the pointer rests on the contact's row, not
    // only on its small status picture.
    if (m_hover.Tick(cursor, HoveredRowRect()) == FriendHoverLogic::Action::ShowCard)
        SendToMain(WM_SHOW_HOVER_CARD, m_hover.hovered(), reinterpret_cast<intptr_t>(kFriendListItem));
}

void CFrindListCtrl::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // Accepted before the early returns below, so a wheel turn that moves nothing here does not go
    // on to scroll a parent widget.
    event->accept();
    if (delta == 0)
        return;
    if (LastRowFits() && delta < 0)
        return; // towards the user with everything below shown
    if (ContentHeightNow() < height())
        return;
    setFocus();
    // One event moves one row whatever the size of delta; 120 and 240 have the same effect.
    ScrollBy(delta < 0 ? Scroll::LineDown : Scroll::LineUp);
}

void CFrindListCtrl::keyPressEvent(QKeyEvent* event)
{
    event->accept(); // every key is the tree's; only three do something
    const std::vector<Ref> rows = VisibleRows();
    // Stays -1 when nothing is selected or the selected row is not in the visible list.
    int current = -1;
    if (m_hasSelection)
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == m_selected)
                current = static_cast<int>(i);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (current < 0)
            return;
        const RosterItemData* data = DataOf(m_selected);
        if (data && data->user) {
            if (m_openChat)
                m_openChat(data->user->uid);
        } else {
            Toggle(m_selected.group);
            ClampFirst();
            UpdateScrollBar();
        }
        break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // With no current row, Up and Down both go to the first one. At either end next falls out
        // of range and the key does nothing; the selection does not wrap round.
        int next = current < 0 ? 0 : current + (event->key() == Qt::Key_Up ? -1 : 1);
        if (rows.empty() || next < 0 || next >= static_cast<int>(rows.size()))
            return;
        m_selected = rows[static_cast<size_t>(next)];
        m_hasSelection = true;
        // Keep the selection in view.
        if (next < m_first)
            m_first = next;
        // Scrolls down a row at a time until the new row ends inside the widget. With 20-pixel
        // rows, height 50, m_first 0 and next 3, the bottom goes 79, 59, 39 and m_first stops at
        // 2. A row taller than the widget ends the loop once it is at the top.
        while (RowRectOf(next).isEmpty() || RowRectOf(next).bottom() >= height()) {
            if (m_first >= next)
                break;
            ++m_first;
        }
        UpdateScrollBar();
        break;
    }
    default:
        return;
    }
    update();
}

// ---- Messages from the model -------------------------------------------------------

intptr_t CFrindListCtrl::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_FRIEND_PRESENCE: {
        // The sender gives up the record with the message, and it is freed here on whichever path
        // is taken.
        std::unique_ptr<FriendChange> change(reinterpret_cast<FriendChange*>(lParam));
        if (!change)
            return 0;
        const int group = FindGroupRowById(change->groupId);
        const std::wstring groupName = group >= 0 ? m_groups[static_cast<size_t>(group)].text : std::wstring();
        // With the online filter on, a friend who was offline has no row, so wParam 1 has to add
        // one and wParam 0 has to take it away. Without the filter those two values leave the set
        // of rows alone and only sort and repaint.
        if (wParam == 2 || (wParam == 1 && m_onlineOnly)) {
            if (group >= 0)
                AddOneFriend(groupName, change->uid);
        } else if (wParam == 0 && m_onlineOnly) {
            RemoveUserItem(change->uid, change->groupId);
        } else {
            SortGroupMembers();
            update();
        }
        return 1;
    }
    case WM_FRIEND_REPAINT:
        update();
        return 0;
    case WM_GROUP_NAME_ENTERED: {
        // The id text belongs to the sender: copied before anything runs.
        const std::wstring editId = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
        m_groupOps->OnGroupNameEntered(editId);
        return 0;
    }
    case WM_GROUP_OP_RESULT: {
        // A null pointer becomes an empty text, and both texts are copied before the call, so
        // nothing here depends on the sender's buffers afterwards.
        const std::wstring type = wParam ? reinterpret_cast<const wchar_t*>(wParam) : L"";
        const std::wstring id = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
        m_groupOps->OnGroupOpResult(type, id);
        return 0;
    }
    default:
        return 0;
    }
}

std::vector<CFrindListCtrl::RowInfo> CFrindListCtrl::Rows() const
{
    // Lists the friends of closed groups as well. Those, like rows scrolled off the top, come with
    // an empty rectangle.
    std::vector<RowInfo> out;
    const std::vector<Ref> visible = VisibleRows();
    auto rectOf = [&](const Ref& ref) {
        for (size_t i = 0; i < visible.size(); ++i)
            if (visible[i] == ref)
                return RowRectOf(static_cast<int>(i));
        return QRect();
    };
    for (size_t g = 0; g < m_groups.size(); ++g) {
        const GroupRow& group = m_groups[g];
        RowInfo info;
        info.group = true;
        info.text = group.text;
        info.groupName = group.text;
        info.expanded = group.expanded;
        info.selected = m_hasSelection && m_selected == Ref{static_cast<int>(g), -1};
        info.rect = rectOf(Ref{static_cast<int>(g), -1});
        out.push_back(info);
        for (size_t u = 0; u < group.users.size(); ++u) {
            RowInfo user;
            user.text = group.users[u].text;
            user.uid = group.users[u].data->user ? group.users[u].data->user->uid.str() : std::wstring();
            user.groupName = group.text;
            user.selected = m_hasSelection && m_selected == Ref{static_cast<int>(g), static_cast<int>(u)};
            user.hovered = group.users[u].data->flags & RosterItemData::kHover;
            user.rect = rectOf(Ref{static_cast<int>(g), static_cast<int>(u)});
            out.push_back(user);
        }
    }
    return out;
}

QRect CFrindListCtrl::RowRect(const std::wstring& text) const
{
    // Matches a row's text or a friend's uid and passes over rows without a place, so a friend in
    // both a closed and an open group is found in the open one.
    for (const RowInfo& row : Rows())
        if ((row.text == text || (!row.group && row.uid == text)) && !row.rect.isEmpty())
            return row.rect;
    return {};
}

// ---- Painting ----------------------------------------------------------------------

void CFrindListCtrl::DrawGlyph(QPainter& painter, QPoint at, bool expanded)
{
    painter.setPen(m_style.glyph);
    if (expanded) {
        // The open glyph covers x 2 to 10 and y 2 to 7 from the given point, the closed one x 3 to
        // 8 and y 0 to 8, so both sit around nearly the same centre.
        for (size_t y = 0; y < kExpandedGlyph.size(); ++y)
            for (int x = 0; kExpandedGlyph[y][x]; ++x)
                if (kExpandedGlyph[y][x] == 'X')
                    painter.drawPoint(at.x() + 2 + x, at.y() + 2 + static_cast<int>(y));
    } else {
        for (size_t y = 0; y < kCollapsedGlyph.size(); ++y)
            for (int x = 0; kCollapsedGlyph[y][x]; ++x)
                if (kCollapsedGlyph[y][x] == 'X')
                    painter.drawPoint(at.x() + 3 + x, at.y() + static_cast<int>(y));
    }
}

const QImage* CFrindListCtrl::Avatar(const std::wstring& name)
{
    const std::wstring path = platform::GetAvatarDir() + name;
    auto it = m_avatars.find(path);
    if (it == m_avatars.end()) {
        // The avatar store decodes it elsewhere; until it has, the row
        // shows the status icon and is painted again when it arrives.
        AvatarPictures* store = AvatarPictures::Instance();
        const QImage avatar = store ? store->Picture(Q(path)) : QImage();
        // A missing picture is not put in the cache, so the next paint asks the store again.
        if (avatar.isNull())
            return nullptr;
        it = m_avatars.emplace(path, avatar).first;
    }
    return &it->second;
}

void CFrindListCtrl::DrawUser(QPainter& painter, const Ref& ref, const QRect& row)
{
    // The reference has to name a friend's row with its user set; paintEvent() tests this before
    // calling.
    const UserEntry& entry = *DataOf(ref)->user;
    const QRect label = LabelRect(ref, row);
    const QRect icon = GetIconRect(label, m_avatarMode);
    // Read once, because the value is atomic and may change during painting; icon and overlay are
    // then chosen from the same status.
    const int status = entry.status.load();
    bool drawn = false;
    if (m_avatarMode && status != kStatusOffline) {
        std::vector<UserEntry*> entries;
        // The same uid can have several entries, and the avatar name is taken from the first one
        // the model returns, not from this row's entry.
        m_model->GetUserEntries(entry.uid, entries);
        if (!entries.empty() && !entries.front()->avatar.empty())
            if (const QImage* image = Avatar(entries.front()->avatar)) {
                painter.drawImage(icon, *image);
                drawn = true;
            }
    }
    if (!drawn) {
        // Stays null for a small icon with a status outside the four below, and then no picture is
        // drawn.
        const QPixmap* picture = nullptr;
        if (!m_avatarMode) {
            switch (status) {
            case kStatusOffline: picture = &m_style.offline; break;
            case kStatusOnline: picture = &m_style.online; break;
            case kStatusBusy: picture = &m_style.busy; break;
            case kStatusAway: picture = &m_style.away; break;
            default: break;
            }
        } else {
            picture = status == kStatusOffline ? &m_style.offlineAvatar
                                               : (entry.male ? &m_style.maleAvatar : &m_style.femaleAvatar);
        }
        if (picture)
            painter.drawPixmap(icon, *picture);
    }
    if (m_avatarMode && (status == kStatusBusy || status == kStatusAway)) {
        // The 12-pixel overlay sits in the lower right corner: an icon from x 0 to 47 gets it at
        // 36 to 47.
        const QPixmap& overlay = status == kStatusBusy ? m_style.busyOverlay : m_style.awayOverlay;
        if (!overlay.isNull())
            painter.drawPixmap(QRect(icon.right() + 1 - 12, icon.bottom() + 1 - 12, 12, 12), overlay);
    }

    const QString text = Q(GetDisplayLabel(entry, m_viewLabel));
    // QRect::right() is the last pixel inside, so +1 steps out of the icon and +2 is the gap. With
    // the label at 40, a small icon covers 24 to 39 and the text starts at 42; an avatar covers 24
    // to 71 and the text starts at 74.
    const int left = icon.right() + 1 + 2;
    const QFontMetrics metrics(painter.font());
    if (!m_avatarMode) {
        const int top = label.top() + (label.height() - 16) / 2;
        const int textWidth = metrics.horizontalAdvance(text);
        painter.setPen(m_style.text);
        painter.drawText(QRect(left, top, textWidth, label.bottom() - top), Qt::AlignLeft | Qt::AlignVCenter, text);
        // The mood gets what width the label leaves over, less a gap of 2 pixels, and is shortened
        // with an ellipsis to fit.
        if (!entry.mood.empty()) {
            painter.setPen(m_style.mood);
            painter.drawText(QRect(left + textWidth + 2, top, row.right() - left - textWidth - 2, label.bottom() - top),
                             Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(Q(entry.mood), Qt::ElideRight,
                                                                                    row.right() - left - textWidth - 2));
        }
        return;
    }
    painter.setPen(m_style.text);
    // Three lines of 16 pixels, for label, uid and mood, fill the avatar's height of 48.
    painter.drawText(QRect(left, icon.top(), row.right() - left, 16), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.drawText(QRect(left, icon.top() + 16, row.right() - left, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     Q(entry.uid));
    if (!entry.mood.empty()) {
        painter.setPen(m_style.mood);
        painter.drawText(QRect(left, icon.top() + 32, row.right() - left, 16), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(Q(entry.mood), Qt::ElideRight, row.right() - left));
    }
}

void CFrindListCtrl::paintEvent(QPaintEvent*)
{
    // Painted into one image and copied in one step.
    QImage buffer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    // The buffer is sized in device pixels, and the ratio lets the code below draw in widget
    // coordinates. At ratio 2 a widget of 200 by 300 gets an image of 400 by 600.
    buffer.setDevicePixelRatio(devicePixelRatioF());
    buffer.fill(m_style.background);
    {
        // The inner block ends this painter before the buffer is drawn to the screen, so the image
        // is finished by then.
        QPainter painter(&buffer);
        painter.setFont(m_style.font);
        const std::vector<Ref> rows = VisibleRows();
        int top = 0;
        const int right = width() - (m_scrollBar->isVisible() ? m_scrollBar->width() : 0);
        // The last row may be cut off by the bottom edge; the loop stops at the first row that
        // would start below it.
        for (int i = m_first; i < static_cast<int>(rows.size()) && top < height(); ++i) {
            const Ref& ref = rows[static_cast<size_t>(i)];
            RosterItemData* data = DataOf(ref);
            if (!data || data->flags == 0 || data->flags == RosterItemData::kFreed)
                break;
            const QRect row(0, top, right, RowHeight(ref));
            top += row.height();
            const QRect fill(1, row.top(), right - 2, row.height());
            // Selection wins over hover, so a selected row keeps its colour under the pointer.
            if (m_hasSelection && ref == m_selected)
                painter.fillRect(fill, m_style.selectedFill);
            else if (data->flags & RosterItemData::kHover)
                painter.fillRect(fill, m_style.hoverFill);
            const QRect label = LabelRect(ref, row);
            if (ref.user < 0) {
                GroupRow& group = m_groups[static_cast<size_t>(ref.group)];
                if (!data->group)
                    break;
                // Changing the state while painting does not upset the row list taken above,
                // because an empty group adds no friend rows to it whether open or closed.
                if (group.users.empty() && group.expanded)
                    group.expanded = false; // a group that lost its rows closes
                DrawGlyph(painter, QPoint(label.left() - 14, label.top() + (label.height() - 10) / 2), group.expanded);
                if (data->group->name.empty() && MenuSource() == 0)
                    continue; // the search view draws unnamed groups too
                // GroupCountsText() is where the search view puts in counts from its result
                // instead of the model's.
                const QString text = Q(data->group->name) + Q(GroupCountsText(*data->group));
                const int textTop = label.top() + (label.height() - 16) / 2;
                painter.setPen(m_style.text);
                painter.drawText(QRect(label.left(), textTop, right - label.left(), label.bottom() - textTop),
                                 Qt::AlignLeft | Qt::AlignVCenter, text);
                continue;
            }
            if (!data->user)
                break;
            DrawUser(painter, ref, row);
        }
    }
    QPainter screen(this);
    screen.drawImage(0, 0, buffer);
    screen.setFont(m_style.font);
    // Drawn on the widget after the buffer has been copied, so the overlay lies on top of the
    // rows.
    PaintOverlay(screen);
}

std::wstring CFrindListCtrl::GroupCountsText(const GroupInfo& group) const
{
    // The numbers come from the group's own counters, not from its rows, so the online filter does
    // not change them: 2 online of 5 gives " (2/5)".
    return L" (" + std::to_wstring(group.online.load()) + L"/" + std::to_wstring(group.userTotal.load()) + L")";
}
