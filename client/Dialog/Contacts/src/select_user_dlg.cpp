/*
 * Runs the picker from opening to OK or Cancel. Initialise clears the window and either builds the
 * group tree at once, fills the friend tree, or asks for the online users and waits for their
 * message in WindowProc. Tree items and, in the group modes, chosen rows carry raw pointers into
 * m_records, so items and records have to be cleared together. Selection handlers switch the
 * buttons, AddSelected copies from the visible tree into the chosen list, and accept reads its
 * result from that list. Close empties the window but leaves the object ready for another Open.
 */
#include "contacts/select_user_dlg.h"
#include "controls/window_placer.h"

#include "controls/control_support.h"
#include "controls/edits.h"
#include "controls/picture_controls.h"
#include "controls/tree_ctrl_ex.h"
#include "directory/friend_list.h"
#include "directory/org_manager.h"
#include "msgflow/chat_packets.h"
#include "richedit/vis_rich_edit.h"
#include "skinres/skin_res.h"
#include "utility/user_set.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTreeWidget>

#include <algorithm>
#include <functional>

namespace {

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

// Search hits keep an index into m_foundUids under this role, apart from Qt::UserRole, under which
// the main tree keeps record pointers.
constexpr int kFoundIndexRole = Qt::UserRole + 1;

// A 16 x 16 picture: the program's bitmap resource with magenta as
// transparent, or a plain drawing when the resource is missing.
QIcon ResourceIcon(int id, bool group)
{
    QImage image(ProgramResourcePath(id, "bmp"));
    if (!image.isNull()) {
        // The conversion gives the picture an alpha channel. In a bitmap with a colour table,
        // setPixel with 0 would choose table entry 0 instead of writing a transparent pixel. The
        // mask in the comparison drops the alpha byte, so an opaque 0xFFFF00FF still counts as
        // magenta.
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == 0xFF00FF)
                    image.setPixel(x, y, 0);
        return QIcon(QPixmap::fromImage(image.scaled(16, 16)));
    }
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (group) {
        painter.setPen(QColor(184, 134, 11));
        painter.setBrush(QColor(255, 206, 84));
        painter.drawRect(1, 4, 13, 10);
        painter.drawRect(1, 2, 6, 2);
    } else {
        // A dark outline keeps the figure visible on the selection colour.
        painter.setPen(QPen(QColor(30, 80, 40), 1));
        painter.setBrush(QColor(120, 200, 110));
        painter.drawEllipse(QRectF(4.5, 0.5, 7, 7));
        painter.drawRoundedRect(QRectF(1.5, 8.5, 13, 7), 3, 3);
    }
    return QIcon(pixmap);
}

std::wstring Trimmed(const std::wstring& text) { return Q(text).trimmed().toStdWString(); }

// Every item of a tree in pre-order.
void ForEachItem(QTreeWidgetItem* item, const std::function<void(QTreeWidgetItem*)>& visit)
{
    // An explicit stack replaces recursion. Children are pushed last to first, so the first child
    // is popped first and the visits follow the order on screen. The children are read after the
    // visit, so a visitor must not delete the item it is given.
    std::vector<QTreeWidgetItem*> stack{item};
    while (!stack.empty()) {
        QTreeWidgetItem* current = stack.back();
        stack.pop_back();
        visit(current);
        for (int i = current->childCount() - 1; i >= 0; --i)
            stack.push_back(current->child(i));
    }
}

} // namespace

// The picker lives only for this call. Initialise is called by hand because exec merely shows the
// dialog; OK ends exec with Accepted after accept has filled the two result lists, and Cancel ends
// it through Close with Rejected.
std::optional<PickedGroups> PickOrganisationGroups(int mode, PickerContext context, QWidget* parent)
{
    if (!IsGroupMode(mode))
        return std::nullopt;
    SelectUserDlg picker(mode, nullptr, std::move(context), parent);
    picker.Initialise();
    if (picker.exec() != QDialog::Accepted)
        return std::nullopt;
    return PickedGroups{picker.chosenGroupIds, picker.chosenGroupNames};
}

SelectUserDlg::SelectUserDlg(int mode, const std::vector<std::wstring>* preselected, PickerContext context,
                             QWidget* parent)
    : QDialog(parent), m_mode(mode), m_preselected(preselected), m_context(std::move(context))
{
    // The handle is what Initialise passes along with the request for online users, and the
    // messages that WindowProc handles are addressed to it.
    CreateWindowHandle();
    // The default request is filled in only when the caller gave none and there is a directory.
    // The lambda keeps the bare pointer, so the directory has to outlive the picker's requests.
    if (!m_context.requestOnlineUsers && m_context.org) {
        CUserOrgCtrlManager* org = m_context.org;
        m_context.requestOnlineUsers = [org](platform::WindowHandle window) { return org->RequestOnlineUsers(window); };
    }
    setFixedSize(560, 440);
    m_groupIcon = ResourceIcon(145, true);
    m_userIcon = ResourceIcon(133, false);

    m_orgRadio = new QRadioButton(QStringLiteral("组织架构"), this);
    m_orgRadio->setGeometry(12, 8, 96, 22);
    m_friendRadio = new QRadioButton(QStringLiteral("用户好友"), this);
    m_friendRadio->setGeometry(112, 8, 96, 22);
    auto* separator = new CSeparater(this);
    separator->setGeometry(12, 34, 536, 2);
    m_label = new QLabel(QStringLiteral("查找联系人或从列表中选择："), this);
    m_label->setGeometry(12, 40, 260, 20);
    m_search = new CSearchEdit(this);
    m_search->setGeometry(12, 62, 228, 23);
    m_tree = new CTreeCtrlEx(this);
    m_tree->setGeometry(12, 90, 228, 272);
    m_searchTree = new CTreeCtrlEx(this);
    m_searchTree->setGeometry(12, 90, 228, 272);
    for (CTreeCtrlEx* tree : {m_tree, m_searchTree}) {
        tree->setHeaderHidden(true);
        tree->setIconSize(QSize(16, 16));
    }
    m_loadingPicture = new CVisRichEditCtrl(this);
    m_loadingPicture->setGeometry(94, 170, 64, 40);
    m_loadingText = new CVisRichEditCtrl(this);
    m_loadingText->setGeometry(56, 214, 150, 26);
    for (CVisRichEditCtrl* edit : {m_loadingPicture, m_loadingText}) {
        edit->SetReadOnlyMode();
        edit->setFrameShape(QFrame::NoFrame);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->hide();
    }
    m_add = new QPushButton(QStringLiteral("添加 >"), this);
    m_add->setGeometry(250, 170, 72, 26);
    m_remove = new QPushButton(QStringLiteral("< 删除"), this);
    m_remove->setGeometry(250, 210, 72, 26);
    m_list = new QTreeWidget(this);
    m_list->setGeometry(332, 62, 216, 300);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setIconSize(QSize(16, 16));
    m_list->setMouseTracking(true);
    m_topic = new CVisRichEditCtrl(this);
    m_topic->setGeometry(12, 370, 536, 26);
    m_topic->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_topic->setAcceptRichText(false);
    m_topic->installEventFilter(this);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setGeometry(396, 404, 72, 26);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setGeometry(476, 404, 72, 26);

    if (m_context.skin) {
        const QPixmap icon = m_context.skin->GetBitmap(m_context.skin->GetImageName(40));
        if (!icon.isNull())
            setWindowIcon(QIcon(icon));
        m_searchBackground = m_context.skin->GetBitmap(L"MainPanel_Search.spp");
        // The search box gets the address of the member, not a copy of the picture, so
        // m_searchBackground must not be replaced by a temporary.
        if (!m_searchBackground.isNull())
            m_search->background = &m_searchBackground;
    }

    connect(m_friendRadio, &QRadioButton::clicked, this, [this] { SwitchTab(2); });
    connect(m_orgRadio, &QRadioButton::clicked, this, [this] { SwitchTab(1); });
    connect(m_add, &QPushButton::clicked, this, [this] { AddSelected(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { RemoveSelected(); });
    connect(m_ok, &QPushButton::clicked, this, &SelectUserDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &SelectUserDlg::reject);
    // The buttons follow the selection alone: a click is reported after the
    // selection it makes, so turning add off on a click would undo it.
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] { OnMainSelection(); });
    connect(m_searchTree, &QTreeWidget::itemSelectionChanged, this, [this] { OnSearchSelection(); });
    // Selecting a chosen row makes remove the possible action and turns add off; the two tree
    // handlers do the reverse. An emptied selection changes nothing here.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!m_list->selectedItems().isEmpty()) {
            m_remove->setEnabled(true);
            m_add->setEnabled(false);
        }
    });
    // What the user types into the topic is held to 20 characters. A longer
    // room topic shown at opening stays whole (cutting it would send the cut
    // topic as a new one on OK); the limit follows it down as it is shortened.
    // The edit's own limit refuses what is typed or pasted past it and
    // never takes away what the topic holds.
    m_topic->SetTextLimit(kTopicLimit);
    // characterCount includes the closing paragraph mark, hence the 1 taken off. A room topic of
    // 26 characters starts with limit 26; shortened to 23 it gets limit 23, and shortened to 15 it
    // gets 20, below which the limit does not go.
    connect(m_topic, &QTextEdit::textChanged, this, [this] {
        const int characters = m_topic->document()->characterCount() - 1;
        if (characters < m_topic->TextLimit())
            m_topic->SetTextLimit(std::max(kTopicLimit, characters));
    });
}

SelectUserDlg::~SelectUserDlg()
{
    // The children go after this part of the object: they must not call back.
    for (QObject* child : std::initializer_list<QObject*>{m_tree, m_searchTree, m_list, m_topic, m_orgRadio,
                                                          m_friendRadio, m_add, m_remove, m_ok, m_cancel})
        child->blockSignals(true);
    m_topic->removeEventFilter(this);
    DestroyWindowHandle();
}

// ---- Names and records --------------------------------------------------------------------

std::wstring SelectUserDlg::OwnUid() const { return m_context.settings ? m_context.settings->account : L""; }

// Falls back to the uid when there is no directory, the user is unknown or the real name is empty,
// so callers always have something to show for a non-empty uid.
std::wstring SelectUserDlg::OrgName(const std::wstring& uid) const
{
    UserEntry entry;
    if (m_context.org && m_context.org->store().FindUser(uid, entry) && !entry.realName.empty())
        return entry.realName;
    return uid;
}

// A uid can have several friend entries; the first one supplies the nickname. Without an entry or
// a nickname the uid itself is returned.
std::wstring SelectUserDlg::FriendName(const std::wstring& uid) const
{
    std::vector<UserEntry> entries;
    if (m_context.friends && m_context.friends->GetUserEntries(uid, entries) > 0 && !entries.front().nickname.empty())
        return entries.front().nickname;
    return uid;
}

// Each record is allocated on its own, so its address stays the same while the vector grows and
// items can store it as a number. It is valid until m_records is cleared; removing an item alone
// does not free its record.
PickerItemData* SelectUserDlg::NewRecord(int32_t kind, const std::wstring& id)
{
    m_records.push_back(std::make_unique<PickerItemData>(PickerItemData{0, id, kind}));
    return m_records.back().get();
}

PickerItemData* SelectUserDlg::DataOf(const QTreeWidgetItem* item)
{
    // An item without a stored pointer, such as a friend group or the placeholder, yields 0 here
    // and thus null. Callers use that null to tell such items from groups and users with a record.
    return item ? reinterpret_cast<PickerItemData*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

QTreeWidgetItem* SelectUserDlg::NewItem(QTreeWidgetItem* parent, const std::wstring& text, bool group)
{
    // Both constructors append the item behind its existing siblings, so the order of the calls is
    // the order on screen. Without a parent the item becomes a top-level one of the main tree.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
    item->setText(0, Q(text));
    item->setIcon(0, group ? m_groupIcon : m_userIcon);
    return item;
}

// ---- Opening -----------------------------------------------------------------------------

void SelectUserDlg::Open()
{
    // A visible picker is only brought to the front, which keeps the chosen users and the topic
    // typed so far. A hidden one is initialised again and starts afresh.
    if (isVisible()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        activateWindow();
        return;
    }
    Initialise();
    windowplace::PlaceOver(*this, parentWidget());
    show();
    activateWindow();
}

void SelectUserDlg::Initialise()
{
    // The items go before the records they point to, and m_groupItems is emptied because clearing
    // the tree deletes the items it lists. Clearing a tree that has a selection also reports a
    // selection change, and the handler for it may still read a record.
    m_groupItems.clear();
    m_tree->clear();
    m_searchTree->clear();
    m_list->clear();
    m_records.clear();
    m_searchMode = false;
    m_noOnlineUsers = false;
    setWindowTitle(Q(PickerCaption(m_mode)));
    m_searchTree->hide();
    m_tree->show();
    // Switched off only after the trees are cleared: the selection change reported by clearing
    // would otherwise turn add on again.
    m_add->setEnabled(false);
    m_remove->setEnabled(false);
    ShowLoading(false);

    // The group modes need no online users: the tree comes straight from the directory and the
    // function ends here. OK stays off until AddSelected has put a group into the list.
    if (IsGroupMode(m_mode)) {
        m_orgRadio->setChecked(true);
        // Only organisation groups can be chosen: the friends tab would let
        // friends be added as receiving groups under their uids.
        m_friendRadio->setEnabled(false);
        m_search->setEnabled(false);
        m_list->setHeaderLabels({QStringLiteral("组织名称")});
        m_list->setColumnWidth(0, 205);
        BuildGroupTree(true);
        m_ok->setEnabled(false);
        m_topic->hide();
        return;
    }
    m_topic->show();
    // Only an invitation takes over a topic, that of its room. An empty topic is shown as the
    // placeholder, which is real text in the edit, so eventFilter and accept have to recognise it.
    std::wstring topic = m_mode == kPickInvite && m_context.room ? m_context.room->GetTopic() : std::wstring();
    SetTopicText(topic.empty() ? kTopicPlaceholder : topic);
    m_list->setHeaderLabels({QStringLiteral("昵称"), QStringLiteral("用户ID")});
    m_list->setColumnWidth(0, 100);
    m_list->setColumnWidth(1, 105);
    if (m_preselected && !m_preselected->empty())
        AddChosenUsers(*m_preselected);
    // The caller's vector need not live any longer, so the pointer is dropped after one use. A
    // later Open of the same picker starts with no preselected users.
    m_preselected = nullptr;

    if (m_context.settings && m_context.settings->enable_struct) {
        // A window made afresh waits for a fresh online list.
        m_currentTab = 1;
        m_orgOnlineLoaded = false;
        // This list must be empty before the request goes out, because OnOnlineUsers ignores its
        // message while uids are still held.
        m_onlineUserIds.clear();
        m_orgRadio->setEnabled(true);
        m_orgRadio->show();
        // setChecked does not emit clicked, so SwitchTab does not run and m_currentTab has to be
        // set separately, as is done above.
        m_orgRadio->setChecked(true);
        ShowLoading(true);
        if (m_context.requestOnlineUsers)
            m_context.requestOnlineUsers(GetSafeHwnd());
    } else {
        m_orgRadio->hide();
        m_orgRadio->setEnabled(false);
        m_friendRadio->setChecked(true);
        m_currentTab = 2;
        // Nothing is requested from the organisation in this case, so the list counts as loaded
        // and no waiting state is shown.
        m_orgOnlineLoaded = true;
        FillFriendTree();
        ShowPlaceholderIfEmpty();
    }
}

void SelectUserDlg::ShowLoading(bool shown)
{
    // Picture and text are emptied before they are filled, so repeated calls do not pile up
    // content and a failure note from an earlier attempt disappears. Both lie over the area of the
    // main tree, which is why they are raised above it.
    if (shown) {
        m_loadingPicture->ClearContent();
        // The program folder's "Face/gifres/inittree.gif", where Windows joins
        // "Face\gifres\inittree.gif".
        m_loadingPicture->InsertAnimatedImage(std::nullopt, m_context.programFolder + L"Face/gifres/inittree.gif");
        m_loadingText->ClearContent();
        m_loadingText->AppendText(kLoadingUsers);
    }
    m_loadingPicture->setVisible(shown);
    m_loadingText->setVisible(shown);
    if (shown) {
        m_loadingPicture->raise();
        m_loadingText->raise();
    }
}

// isVisible also depends on the dialog: before the picker is shown this returns false even if
// ShowLoading(true) has run.
bool SelectUserDlg::LoadingShown() const { return m_loadingText->isVisible(); }

void SelectUserDlg::AddChosenUsers(const std::vector<std::wstring>& uids)
{
    // Each row goes in at index 0, so the list ends up reversed: A, B, C are shown as C, B, A. The
    // uid is kept as text in column 1 and no record is attached, so these rows do not depend on
    // m_records.
    for (const std::wstring& uid : uids) {
        auto* row = new QTreeWidgetItem();
        row->setIcon(0, m_userIcon);
        row->setText(0, Q(FriendName(uid)));
        row->setText(1, Q(uid));
        m_list->insertTopLevelItem(0, row);
    }
}

void SelectUserDlg::AppendChosenUser(int row, const std::wstring& uid)
{
    auto* item = new QTreeWidgetItem();
    item->setIcon(0, m_userIcon);
    item->setText(0, Q(FriendName(uid)));
    item->setText(1, Q(uid));
    m_list->insertTopLevelItem(row, item);
}

std::vector<std::wstring> SelectUserDlg::ChosenUids() const
{
    std::vector<std::wstring> out;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        out.push_back(m_list->topLevelItem(i)->text(1).toStdWString());
    return out;
}

// Compares column 1 exactly, including case. Group rows have no text there and are looked up by
// record with HasChosenGroup instead.
bool SelectUserDlg::HasChosenUid(const std::wstring& uid) const
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->text(1).toStdWString() == uid)
            return true;
    return false;
}

bool SelectUserDlg::HasChosenGroup(const std::wstring& id) const
{
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (const PickerItemData* data = DataOf(m_list->topLevelItem(i)); data && data->id == id)
            return true;
    return false;
}

// ---- Trees -------------------------------------------------------------------------------

void SelectUserDlg::BuildGroupTree(bool checkRights)
{
    // Walks the directory in pre-order with a stack of nodes and the items that will hold them.
    // With top groups A and B, where A holds A1, the stack is B, A; A is popped and pushes A1, so
    // items are made in the order A, A1, B. m_groupItems ends up in that same order.
    m_tree->clear();
    m_groupItems.clear();
    if (!m_context.org)
        return;
    if (checkRights) {
        const CUserSet* settings = m_context.settings;
        // Missing settings count as a missing right, so the tree stays empty. The calls that show
        // online users pass false and skip this check.
        const bool all = settings
                         && settings->HasPermission(m_mode == kPickVoteGroups ? L"allow_alldepartment_vote"
                                                                              : L"allow_send_proclaim");
        // With only the own-department right ("allow_userdepartment_vote" or
        // "allow_userdepartment_proclaim") nothing is offered (which groups
        // that should be is not settled); without rights neither.
        if (!all)
            return;
    }
    // The lock is held to the end of the walk because the stack holds raw pointers to the store's
    // nodes and follows their sibling links.
    auto lock = m_context.org->store().Lock();
    std::vector<std::pair<const GroupNode*, QTreeWidgetItem*>> stack;
    std::vector<const GroupNode*> top;
    for (const GroupNode* node = m_context.org->GetFirstChildGroup(m_context.org->store().Root()); node;
         node = node->nextSibling)
        top.push_back(node);
    // Pushed in reverse, since the stack returns the last entry first; the directory's sibling
    // order is kept that way. The same is done for the children below.
    for (auto it = top.rbegin(); it != top.rend(); ++it)
        stack.emplace_back(*it, nullptr);
    while (!stack.empty()) {
        const auto [node, parent] = stack.back();
        stack.pop_back();
        // Skipping a node also skips what lies below it, because its children are never pushed.
        if (node->kind != GroupNode::kGroup || !node->group)
            continue;
        QTreeWidgetItem* item = NewItem(parent, node->group->name, true);
        item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(
                                           reinterpret_cast<quintptr>(NewRecord(1, node->group->id))));
        m_groupItems.push_back(item);
        std::vector<const GroupNode*> children;
        for (const GroupNode* c = m_context.org->GetFirstChildGroup(node); c; c = c->nextSibling)
            children.push_back(c);
        for (auto c = children.rbegin(); c != children.rend(); ++c)
            stack.emplace_back(*c, item);
    }
    if (m_tree->topLevelItemCount() > 0)
        m_tree->topLevelItem(0)->setExpanded(true);
}

// Needs the items of a BuildGroupTree run just before, since it finds the group by its id in
// m_groupItems. Users without group information or whose group has no item are left out. They are
// appended after the subgroups, which already exist by then.
void SelectUserDlg::PlaceUsers()
{
    if (!m_context.org)
        return;
    for (const std::wstring& uid : m_onlineUserIds) {
        std::wstring name, groupId, groupName;
        if (!m_context.org->GetUserGroupInfo(uid, name, groupId, groupName))
            continue;
        auto it = std::find_if(m_groupItems.begin(), m_groupItems.end(),
                               [&](QTreeWidgetItem* item) { return DataOf(item)->id == groupId; });
        if (it == m_groupItems.end())
            continue;
        const std::wstring text = Trimmed(name);
        QTreeWidgetItem* user = NewItem(*it, text.empty() ? uid : text, false);
        user->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(NewRecord(2, uid))));
        // The user counts for the group and for each group above it. One user in a subgroup of A
        // gives both the subgroup and A a count of 1, so PruneEmptyGroups keeps the whole path
        // down to that user.
        for (QTreeWidgetItem* group = *it; group; group = group->parent())
            if (PickerItemData* data = DataOf(group))
                ++data->onlineCount;
    }
}

// Must run after PlaceUsers, whose counts decide what stays. Groups are gathered first and deleted
// afterwards, so the walk never touches a deleted item. The walk does not go below an empty group,
// so no item in the list lies inside another one and none is deleted twice.
void SelectUserDlg::PruneEmptyGroups()
{
    std::vector<QTreeWidgetItem*> empty;
    std::vector<QTreeWidgetItem*> stack;
    for (int i = m_tree->topLevelItemCount() - 1; i >= 0; --i)
        stack.push_back(m_tree->topLevelItem(i));
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        const PickerItemData* data = DataOf(item);
        if (!data || data->itemKind != 1)
            continue;
        if (data->onlineCount == 0) {
            empty.push_back(item); // its branch goes with it
            continue;
        }
        for (int i = item->childCount() - 1; i >= 0; --i)
            stack.push_back(item->child(i));
    }
    for (QTreeWidgetItem* item : empty) {
        // The pointers to the group and its subgroups leave m_groupItems before the delete,
        // because deleting an item deletes its children too.
        ForEachItem(item, [&](QTreeWidgetItem* gone) { std::erase(m_groupItems, gone); });
        delete item;
    }
}

// Lists the friends who are not offline, group by group. The group items get no record, so DataOf
// returns null for them and only the friends below count as users.
void SelectUserDlg::FillFriendTree()
{
    m_tree->clear();
    if (!m_context.friends)
        return;
    std::vector<GroupInfo*> groups;
    m_context.friends->GetGroupsInOrder(groups);
    for (const GroupInfo* group : groups) {
        std::vector<UserEntry*> users;
        m_context.friends->store().GetUsers(group->id, -1, users);
        if (users.empty())
            continue;
        // The item starts with a blank label because the number of friends shown is known only
        // after the loop. It then becomes, for example, \"name(3)\", or is deleted when all its
        // friends are offline.
        QTreeWidgetItem* item = NewItem(nullptr, L" ", true);
        int shown = 0;
        for (const UserEntry* user : users) {
            if (user->status.load() == kStatusOffline)
                continue;
            QTreeWidgetItem* row = NewItem(item, user->nickname.empty() ? user->uid.str() : user->nickname, false);
            row->setData(0, Qt::UserRole,
                         QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(NewRecord(2, user->uid))));
            ++shown;
        }
        if (shown > 0)
            item->setText(0, Q(FriendGroupLabel(group->name, shown)));
        else
            delete item;
    }
}

// Call it after the tree is filled: an empty tree gets a single notice item, and the flag keeps
// OnMainSelection and AddSelected from treating that item as a user. The flag is worked out anew
// on each call, so a later filled tree clears it.
void SelectUserDlg::ShowPlaceholderIfEmpty()
{
    m_noOnlineUsers = m_tree->topLevelItemCount() == 0;
    if (m_noOnlineUsers)
        NewItem(nullptr, kNoOnlineUsersItem, true);
}

void SelectUserDlg::OnOnlineUsers()
{
    // Once the list is filled, further messages change nothing. Initialise and Close empty it, so
    // the answer to the next request is taken again.
    if (!m_onlineUserIds.empty() || !m_context.org)
        return;
    std::vector<std::wstring> ids;
    m_context.org->store().GetGroupIds(ids);
    for (const std::wstring& id : ids) {
        std::vector<UserEntry*> users;
        m_context.org->GetGroupUsers(users, id, 99);
        for (const UserEntry* user : users)
            m_onlineUserIds.push_back(user->uid);
    }
    RemoveFirst(m_onlineUserIds, OwnUid());
    m_orgOnlineLoaded = true;
    ShowLoading(false);
    // While the friends tab is shown the list is kept for the organisation
    // tab, which builds its tree from it when chosen.
    if (m_currentTab == 1) {
        // The order matters: the group items must exist before users are placed, the counts must
        // be complete before empty groups go, and only then does an empty tree mean that nobody is
        // online.
        BuildGroupTree(false);
        PlaceUsers();
        PruneEmptyGroups();
        ShowPlaceholderIfEmpty();
    }
    // The group's users replace what the list held, preselected users included. The id is reset so
    // that it applies to one arriving list only.
    if (pendingGroupId != 0) {
        std::vector<std::wstring> uids;
        m_context.org->GetSubtreeUserIds(uids, std::to_wstring(pendingGroupId), 99);
        RemoveFirst(uids, OwnUid());
        m_list->clear();
        AddChosenUsers(uids);
        pendingGroupId = 0;
    }
}

void SelectUserDlg::SwitchTab(int tab)
{
    // A radio button reports clicked even when it is already checked; without this test a second
    // click would clear the search and rebuild the tree.
    if (tab == m_currentTab)
        return;
    if (QLineEdit* edit = m_search->InnerEdit()) {
        edit->clear();
        edit->setFocus();
    }
    m_searchTree->hide();
    m_tree->show();
    m_searchMode = false;
    m_add->setEnabled(false);
    m_remove->setEnabled(false);
    m_currentTab = tab;
    // The item pointers are dropped along with the tree that owns the items. The friends tab
    // leaves the list empty; only BuildGroupTree fills it.
    m_groupItems.clear();
    m_tree->clear();
    if (tab == 2) {
        FillFriendTree();
        // The request for online users keeps running while the friends are shown; only its loading
        // display is hidden. Returning to the organisation tab before the answer shows it again.
        if (!m_orgOnlineLoaded)
            ShowLoading(false);
    } else if (m_orgOnlineLoaded) {
        BuildGroupTree(false);
        PlaceUsers();
        PruneEmptyGroups();
        ShowLoading(false);
    } else {
        ShowLoading(true);
    }
    ShowPlaceholderIfEmpty();
}

// ---- Search ------------------------------------------------------------------------------

void SelectUserDlg::RunSearch()
{
    // On the organisation tab there is nothing to search before the online users arrive. The
    // friends tab does not depend on them.
    if (!m_orgOnlineLoaded && m_currentTab != 2)
        return;
    m_add->setEnabled(false);
    m_remove->setEnabled(false);
    const std::wstring text = m_search->SearchText().toStdWString();
    const std::wstring lowered = LowerText(text);
    m_tree->hide();
    m_searchTree->show();
    m_searchMode = true;
    m_searchTree->clear();
    // An emptied search box ends the search and brings back the main tree, scrolled to its top.
    // The results were already cleared above.
    if (text.empty()) {
        m_tree->scrollToTop();
        m_tree->verticalScrollBar()->setValue(0);
        m_tree->show();
        m_searchTree->hide();
        m_searchMode = false;
        return;
    }
    auto* root = new QTreeWidgetItem(m_searchTree);
    m_searchResultCount = 0;
    // Tests the organisation name, the uid and the friend name but shows the organisation name, so
    // a hit's label need not contain the query. Each hit stores its position in m_foundUids; as
    // that vector is never shortened, the positions stay valid across searches.
    auto consider = [&](const std::wstring& uid) {
        if (!PickerMatches(lowered, OrgName(uid), uid, FriendName(uid)))
            return;
        const std::wstring name = OrgName(uid);
        auto* hit = new QTreeWidgetItem(root);
        hit->setText(0, Q(name.empty() ? uid : name));
        hit->setIcon(0, m_userIcon);
        m_foundUids.push_back(uid);
        hit->setData(0, kFoundIndexRole, static_cast<qulonglong>(m_foundUids.size() - 1));
        ++m_searchResultCount;
    };
    if (m_currentTab == 1) {
        const std::wstring own = OwnUid();
        for (const std::wstring& uid : m_onlineUserIds)
            if (uid != own)
                consider(uid);
    } else if (m_context.friends) {
        std::vector<GroupInfo*> groups;
        m_context.friends->GetGroupsInOrder(groups);
        // A friend can belong to several groups. Uids that matched are remembered here, so such a
        // friend appears once in the results and is counted once.
        std::vector<std::wstring> listed;
        for (const GroupInfo* group : groups) {
            std::vector<UserEntry*> users;
            m_context.friends->store().GetUsers(group->id, -1, users);
            for (const UserEntry* user : users) {
                if (user->status.load() == kStatusOffline
                    || std::find(listed.begin(), listed.end(), user->uid) != listed.end())
                    continue;
                const int before = m_searchResultCount;
                consider(user->uid);
                if (m_searchResultCount != before)
                    listed.push_back(user->uid);
            }
        }
    }
    root->setText(0, Q(SearchRootLabel(m_searchResultCount)));
    root->setExpanded(true);
}

// ---- Adding and removing -------------------------------------------------------------------

void SelectUserDlg::AddSelected()
{
    if (IsGroupMode(m_mode)) {
        for (QTreeWidgetItem* item = m_tree->GetFirstSelectedItem(); item; item = m_tree->GetNextSelectedItem(item)) {
            PickerItemData* data = DataOf(item);
            if (!data || HasChosenGroup(data->id))
                continue;
            auto* row = new QTreeWidgetItem(m_list);
            row->setIcon(0, m_groupIcon);
            row->setText(0, item->text(0));
            // The row shares the record of the tree item rather than copying it. It must therefore
            // not be read after m_records is cleared, which is why accept copies the ids first.
            row->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(data)));
        }
    } else {
        // The mode is read again from the search box, so the text in it decides which tree the
        // selection is taken from.
        m_searchMode = !m_search->SearchText().isEmpty();
        int rowCount = m_list->topLevelItemCount();
        // Uids already in the list are skipped, including those added a moment ago in the same
        // run: selecting a group together with one of its users adds that user once. rowCount
        // grows only for rows really added, so new rows follow the existing ones without gaps.
        auto add = [&](const std::wstring& uid) {
            if (uid.empty() || HasChosenUid(uid))
                return;
            AppendChosenUser(rowCount++, uid);
        };
        // Gives an empty uid for groups and for items without a record, and add ignores an empty
        // uid. The callers need not check the kind themselves.
        auto uidOf = [](const QTreeWidgetItem* item) {
            const PickerItemData* data = DataOf(item);
            return data && data->itemKind == 2 ? data->id : std::wstring();
        };
        if (m_searchMode) {
            for (QTreeWidgetItem* item = m_searchTree->GetFirstSelectedItem(); item;
                 item = m_searchTree->GetNextSelectedItem(item)) {
                std::vector<QTreeWidgetItem*> hits;
                // Selecting the result root stands for all hits below it. With three hits,
                // selecting the root and one hit still adds three users, as the repeated one is
                // skipped.
                if (!item->parent())
                    for (int i = 0; i < item->childCount(); ++i)
                        hits.push_back(item->child(i));
                else
                    hits.push_back(item);
                for (QTreeWidgetItem* hit : hits) {
                    const size_t index = hit->data(0, kFoundIndexRole).toULongLong();
                    if (index < m_foundUids.size())
                        add(m_foundUids[index]);
                }
            }
        } else if (!m_noOnlineUsers) {
            for (QTreeWidgetItem* item = m_tree->GetFirstSelectedItem(); item; item = m_tree->GetNextSelectedItem(item)) {
                // Organisation groups nest, so the whole branch is walked and its leaves are
                // taken. Friend groups are one level deep, so their direct children are enough.
                if (m_currentTab == 1) {
                    ForEachItem(item, [&](QTreeWidgetItem* below) {
                        if (below->childCount() == 0)
                            add(uidOf(below));
                    });
                } else if (item->childCount() > 0) {
                    for (int i = 0; i < item->childCount(); ++i)
                        add(uidOf(item->child(i)));
                } else {
                    add(uidOf(item));
                }
            }
        }
    }
    m_ok->setEnabled(m_list->topLevelItemCount() > 0);
    m_add->setEnabled(false);
    m_remove->setEnabled(false);
}

void SelectUserDlg::RemoveSelected()
{
    // Goes from the last row to the first, so taking a row out does not shift the ones still to be
    // checked. takeTopLevelItem hands the row over to the caller, who has to delete it.
    for (int i = m_list->topLevelItemCount() - 1; i >= 0; --i)
        if (m_list->topLevelItem(i)->isSelected())
            delete m_list->takeTopLevelItem(i);
    if (m_list->topLevelItemCount() == 0)
        m_ok->setEnabled(false);
    // Set last, because taking rows out can change the selection, and the list's handler turns
    // remove on while something is selected.
    m_remove->setEnabled(false);
}

void SelectUserDlg::OnMainSelection()
{
    if (m_noOnlineUsers)
        return;
    m_remove->setEnabled(false);
    m_add->setEnabled(true);
    // Only the current item is looked at, not the whole selection. Other selected entries that are
    // already chosen leave add on, and AddSelected skips them.
    QTreeWidgetItem* item = m_tree->currentItem();
    // A user already chosen, or in the group modes a group already chosen,
    // cannot be added again: add stays off for it.
    if (item && item->childCount() == 0)
        if (const PickerItemData* data = DataOf(item))
            if (IsGroupMode(m_mode) ? HasChosenGroup(data->id) : HasChosenUid(data->id))
                m_add->setEnabled(false);
}

void SelectUserDlg::OnSearchSelection()
{
    m_remove->setEnabled(false);
    m_add->setEnabled(true);
    QTreeWidgetItem* item = m_searchTree->currentItem();
    if (!item)
        return;
    // The root is handled before any index is read: it has none, and a missing value would read as
    // 0, which is a valid position in m_foundUids. With no hits below the root there is nothing to
    // add.
    if (!item->parent()) {
        if (m_searchResultCount == 0)
            m_add->setEnabled(false);
        return;
    }
    const size_t index = item->data(0, kFoundIndexRole).toULongLong();
    if (index < m_foundUids.size() && HasChosenUid(m_foundUids[index]))
        m_add->setEnabled(false);
}

// ---- Topic ---------------------------------------------------------------------------------

std::wstring SelectUserDlg::TopicText() const { return m_topic->toPlainText().toStdWString(); }

void SelectUserDlg::SetTopicText(const std::wstring& text)
{
    // The limit is set between clearing and filling. Clearing lets the textChanged handler lower
    // the limit to 20, so a 26-character topic needs it raised to 26 again before the text goes
    // in.
    m_topic->ClearContent();
    const QString topic = Q(text);
    m_topic->SetTextLimit(std::max<int>(kTopicLimit, topic.size()));
    m_topic->setPlainText(topic);
}

bool SelectUserDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_topic) {
        // The placeholder goes when the topic gets the focus. When the focus leaves, the text is
        // trimmed, and blank input turns back into the placeholder. The event is still passed on
        // below, so the edit handles its focus as usual.
        if (event->type() == QEvent::FocusIn && TopicText() == kTopicPlaceholder)
            SetTopicText(L"");
        else if (event->type() == QEvent::FocusOut) {
            const std::wstring trimmed = TopicText().empty() ? L"" : Trimmed(TopicText());
            SetTopicText(trimmed.empty() ? kTopicPlaceholder : trimmed);
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- OK and Cancel -------------------------------------------------------------------------

void SelectUserDlg::Notice(const std::wstring& text, const std::wstring& caption)
{
    if (m_context.notice)
        m_context.notice(text, caption);
    else
        QMessageBox::information(this, Q(caption), Q(text), QMessageBox::Ok);
}

void SelectUserDlg::accept()
{
    if (IsGroupMode(m_mode)) {
        chosenGroupIds.clear();
        chosenGroupNames.clear();
        // Ids and names are copied while the records still exist; the rows are cleared before the
        // records. Both lists get one entry per row, so they stay parallel.
        for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = m_list->topLevelItem(i);
            const PickerItemData* data = DataOf(row);
            chosenGroupIds.push_back(data ? data->id : std::wstring());
            chosenGroupNames.push_back(row->text(0).toStdWString());
        }
        m_list->clear();
        m_tree->clear();
        m_records.clear();
        ClearRichEdits();
        QDialog::accept();
        return;
    }
    std::wstring topic = Trimmed(TopicText());
    // A placeholder left in the edit means that no topic was given, so it takes the same path as
    // an empty one.
    if (topic == kTopicPlaceholder)
        topic.clear();
    if (topic.empty()) {
        const bool useDefault = m_context.askYesNo
                                    ? m_context.askYesNo(L"是否使用默认主题?", L"提示")
                                    : QMessageBox::question(this, QStringLiteral("提示"), QStringLiteral("是否使用默认主题?"),
                                                            QMessageBox::Yes | QMessageBox::No)
                                          == QMessageBox::Yes;
        // Answering No keeps the picker open with the topic text selected, so typing replaces it.
        // Nothing has been sent at this point.
        if (!useDefault) {
            m_topic->setFocus();
            m_topic->selectAll();
            return;
        }
        topic = kDefaultTopic;
        SetTopicText(topic);
    }
    const std::vector<std::wstring> uids = ChosenUids();
    if (m_mode == kPickGroupChat) {
        // With nobody chosen no chat is created and the picker simply closes.
        if (!uids.empty()) {
            int32_t limit = 0;
            const std::optional<int> configured =
                m_context.settings && m_context.settings->GetPermissionLimit(L"limit_muc_invite", limit)
                    ? std::optional<int>(limit)
                    : std::nullopt;
            // A refusal returns before anything is sent and leaves the picker open, so users can
            // be removed and OK pressed again. With a limit of 10, 11 chosen users are refused.
            if (const auto refusal = GroupChatLimitRefusal(uids.size(), configured)) {
                Notice(*refusal, L"提示");
                return;
            }
            if (m_context.groupChat)
                m_context.groupChat->CreateMulChat(topic, uids);
        }
    } else if (m_context.room) {
        const std::wstring room = m_context.room->GetRoomId();
        std::vector<std::wstring> members;
        m_context.room->GetMemberList(members);
        // Users already in the room are left out. The invitation and the new topic are sent
        // independently: either, both or none may go out, the topic only when it differs from the
        // room's.
        const std::vector<std::wstring> invite = UsersToInvite(uids, members);
        if (!invite.empty() && m_context.groupChat)
            m_context.groupChat->InviteUsers(invite, room);
        if (topic != m_context.room->GetTopic() && m_context.groupChat)
            m_context.groupChat->ModifySubject(room, topic);
    }
    Close();
}

void SelectUserDlg::reject() { Close(); }

void SelectUserDlg::closeEvent(QCloseEvent* event)
{
    // The event is refused so that Qt does not close the window itself. The title bar's close
    // button thus takes the same path as Cancel.
    event->ignore();
    Close();
}

void SelectUserDlg::ClearRichEdits()
{
    for (CVisRichEditCtrl* edit : {m_loadingPicture, m_loadingText, m_topic}) {
        edit->DeleteLinkTempFiles();
        edit->ClearContent();
    }
}

void SelectUserDlg::Close()
{
    ClearRichEdits();
    // The items are cleared before the records they point to. The chosen rows of the chat modes
    // hold only text and may stay until the next Initialise.
    m_tree->clear();
    m_searchTree->clear();
    m_records.clear();
    if (QLineEdit* edit = m_search->InnerEdit())
        edit->clear();
    // Left filled, this list would make OnOnlineUsers ignore the answer when the picker is opened
    // again.
    m_onlineUserIds.clear();
    if (m_currentTab == 1)
        m_groupItems.clear();
    if (IsGroupMode(m_mode))
        m_list->clear(); // its rows pointed at the records just freed
    // The modal picker has to end its exec with a rejected result. The chat picker is only hidden,
    // even after OK, and so reports neither accepted nor rejected.
    if (IsGroupMode(m_mode))
        QDialog::reject();
    else
        hide();
}

intptr_t SelectUserDlg::WindowProc(uint32_t message, uintptr_t, intptr_t)
{
    // The search box and the directory reach the picker through these messages.
    switch (message) {
    case WM_SEARCH_TEXT_CHANGED: RunSearch(); return 0;
    case WM_PICKER_ONLINE_USERS: OnOnlineUsers(); return 0;
    case WM_PICKER_LOAD_FAILED:
        // A failure is shown only while no online users are held. The word is appended to the
        // loading text, and both parts are shown again in case they were hidden.
        if (m_onlineUserIds.empty()) {
            m_loadingText->AppendText(L"失败");
            m_loadingPicture->show();
            m_loadingText->show();
        }
        return 0;
    default: return 0;
    }
}
