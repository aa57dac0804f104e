/*
 * Shows the outcome of a friend search in the same painted list that the friend view uses.
 * Search() drops the old rows and result, has the model's store fill m_result, then turns that
 * tree into rows. The result tree decides which groups and friends appear and supplies the counts,
 * while the rows themselves point at the model's own groups and entries. Presence messages are
 * consumed here and leave the rows as they are.
 */
#include "friendlist/friend_search_dlg.h"

#include "platform/text.h"

#include <QPainter>

#include <map>

int CompareGroupName(const std::wstring& name, const GroupNode* node)
{
    // A node that is no named group also gives -1, so only the value 0 tells a caller something
    // certain: the names match.
    if (!node || node->kind != GroupNode::kGroup || !node->group || node->group->name.empty())
        return -1;
    const int order = platform::CompareUtf16(name, node->group->name);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

CFriendSearchDlg::CFriendSearchDlg(CFrindListMgr* model, FriendListStyle style, QWidget* parent)
    : CFrindListCtrl(model, std::move(style), parent)
{
}

CFriendSearchDlg::~CFriendSearchDlg() { m_result.Destroy(); }

int CFriendSearchDlg::Search(const std::wstring& text)
{
    CFrindListMgr* model = Model();
    if (!model)
        return 0;
    DeleteAllRows();
    m_result.Destroy();
    // Blanks around the typed text are cut off before the search, so " ann " looks for "ann".
    const std::wstring query = QString::fromStdWString(text).trimmed().toStdWString();
    std::map<std::wstring, UserEntry*> found;
    model->store().Search(m_result, found, query.c_str());
    FillResultTree();
    ExpandAllRows();
    update();
    return 1;
}

void CFriendSearchDlg::FillResultTree()
{
    const GroupNode* root = m_result.root();
    if (!root)
        return;
    for (const GroupNode* node = root->firstChild; node; node = node->nextSibling)
        if (node->kind == GroupNode::kGroup && node->group)
            AddGroup(node->group->name);
    // Group rows must stand before this call, since FillUsers() looks them up by id and leaves out
    // users whose group has no row.
    FillUsers();
}

int CFriendSearchDlg::FillUsers()
{
    DeleteUserItems();
    const GroupNode* root = m_result.root();
    if (!root)
        return 1;
    for (const GroupNode* group = root->firstChild; group; group = group->nextSibling) {
        if (group->kind != GroupNode::kGroup)
            continue;
        for (const GroupNode* user = group->firstChild; user && user->kind == GroupNode::kUser;
             user = user->nextSibling) {
            if (!user->user)
                continue;
            // The row is found by the user's own group id, and its GroupInfo then supplies the
            // name AddOneFriend() expects.
            const GroupInfo* row = GroupOfRow(FindGroupRowById(user->user->groupId));
            if (row)
                AddOneFriend(row->name, user->user->uid);
        }
    }
    return 1;
}

void CFriendSearchDlg::SetOnlineOnly(bool on)
{
    // Kept for the friend view's sake; a search shows offline friends anyway.
    setOnlineOnlyFlag(on);
}

std::wstring CFriendSearchDlg::CountResultGroup(const std::wstring& name) const
{
    GroupNode* root = m_result.root();
    if (!root)
        return {};
    // The root itself is tested first, then the tree below it is searched from there.
    const GroupNode* node = CompareGroupName(name, root) == 0
                                ? root
                                : m_result.FindFrom([&](const GroupNode& n) { return CompareGroupName(name, &n) == 0; },
                                                    root);
    if (!node)
        return {};
    int total = 0, online = 0;
    for (const GroupNode* child = node->firstChild; child; child = child->nextSibling) {
        // Counts direct children of the found group: three children, one of them offline, give
        // "(2/3)".
        ++total;
        if (child->user && child->user->status.load() != kStatusOffline)
            ++online;
    }
    return L"(" + std::to_wstring(online) + L"/" + std::to_wstring(total) + L")";
}

std::wstring CFriendSearchDlg::GroupCountsText(const GroupInfo& group) const
{
    return L" " + CountResultGroup(group.name);
}

void CFriendSearchDlg::PaintOverlay(QPainter& painter)
{
    // Without a result tree, as before the first search, the notice is drawn over the empty list.
    if (m_result.root())
        return;
    painter.setPen(QColor(0, 0, 0));
    painter.drawText(QRect(10, 10, std::max(0, width() - 10), 20), Qt::AlignLeft | Qt::AlignTop,
                     QString::fromStdWString(kNoSearchMatch));
}

intptr_t CFriendSearchDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == WM_FRIEND_PRESENCE) {
        // The search does not follow presence; the posted record is still ours to free.
        std::unique_ptr<FriendChange> change(reinterpret_cast<FriendChange*>(lParam));
        return 1;
    }
    return CFrindListCtrl::WindowProc(message, wParam, lParam);
}
