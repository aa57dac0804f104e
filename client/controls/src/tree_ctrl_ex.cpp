// The multi-select tree's selection algebra and its QTreeWidget.
#include "controls/tree_ctrl_ex.h"

#include "controls/hotkey_list.h"
#include "platform/winmsg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>

#include <cstdlib>

namespace {
constexpr int kPageUp = 0x21, kPageDown = 0x22, kUp = 0x26, kDown = 0x28;
}

bool TreeSelectionRules::Visible(TreeItem item) const
{
    if (!item)
        return false;
    for (TreeItem i = m_tree.FirstVisible(); i; i = m_tree.NextVisible(i))
        if (i == item)
            return true;
    return false;
}

void TreeSelectionRules::Send(int code, TreeItem itemNew, TreeItem itemOld, int action, QPoint point, int key)
{
    // While the control changes the selection itself, the tree's own
    // "changed" notice stays inside; the control sends one when it is done.
    if (!notify || (code == TVN_SELCHANGED_CODE && !m_selectionComplete))
        return;
    TreeNotify n;
    n.code = code;
    n.itemNew = itemNew;
    n.itemOld = itemOld;
    n.action = action;
    n.point = point;
    n.key = key;
    notify(n);
}

unsigned TreeSelectionRules::GetSelectedCount() const
{
    unsigned count = 0;
    for (TreeItem i = m_tree.FirstVisible(); i; i = m_tree.NextVisible(i))
        count += m_tree.IsSelected(i);
    return count;
}

TreeItem TreeSelectionRules::GetFirstSelectedItem() const
{
    for (TreeItem i = m_tree.FirstVisible(); i; i = m_tree.NextVisible(i))
        if (m_tree.IsSelected(i))
            return i;
    return nullptr;
}

TreeItem TreeSelectionRules::GetNextSelectedItem(TreeItem item) const
{
    if (!item)
        return nullptr;
    for (TreeItem i = m_tree.NextVisible(item); i; i = m_tree.NextVisible(i))
        if (m_tree.IsSelected(i))
            return i;
    return nullptr;
}

void TreeSelectionRules::SetCaret(TreeItem item)
{
    const TreeItem old = m_tree.Caret();
    if (old && old != item)
        m_tree.SetSelected(old, false);
    m_tree.MoveCaret(item);
    if (item)
        m_tree.SetSelected(item, true);
}

void TreeSelectionRules::DefaultKey(int vk, TreeItem to)
{
    // The tree's own handling of a key: it reports the key, and a key that
    // moves the caret selects the new caret in place of the old one, by
    // keyboard (action 2).
    Send(TVN_KEYDOWN_CODE, nullptr, nullptr, 0, {}, vk);
    const TreeItem old = m_tree.Caret();
    if (!to || to == old)
        return;
    Send(TVN_SELCHANGING_CODE, to, old, 2);
    SetCaret(to);
    Send(TVN_SELCHANGED_CODE, to, old, 2);
}

bool TreeSelectionRules::SelectRange(TreeItem from, TreeItem to)
{
    const bool fromVisible = Visible(from), toVisible = Visible(to);
    if (!fromVisible && !toVisible)
        return false;
    // A bound that is not among the visible items stands for the other one,
    // so a range never runs open to the end of the tree.
    if (!fromVisible)
        from = to;
    if (!toVisible)
        to = from;
    SetCaret(to);
    bool inside = false;
    for (TreeItem i = m_tree.FirstVisible(); i; i = m_tree.NextVisible(i)) {
        const bool bound = i == from || i == to;
        const bool start = bound && !inside;
        if (start)
            inside = true;
        const bool selected = inside;
        if (bound && (!start || from == to))
            inside = false;
        if (m_tree.IsSelected(i) != selected)
            m_tree.SetSelected(i, selected);
    }
    return true;
}

void TreeSelectionRules::DeselectAll()
{
    for (TreeItem i = m_tree.FirstVisible(); i; i = m_tree.NextVisible(i))
        if (m_tree.IsSelected(i))
            m_tree.SetSelected(i, false);
}

void TreeSelectionRules::SelectByClick(TreeItem item, bool shift, bool ctrl, QPoint point)
{
    const TreeItem caret = m_tree.Caret();
    TreeItem old = caret;
    m_selectionComplete = false;
    if (shift) {
        // No anchor yet, or one hidden in a collapsed branch: the range runs
        // from the caret (here and for Shift with the keys), not from the
        // clicked item to the end of the tree.
        if (!Visible(m_anchor))
            m_anchor = caret ? caret : item;
        SelectRange(m_anchor, item);
    } else if (ctrl) {
        const bool itemSelected = m_tree.IsSelected(item);
        const bool caretSelected = caret && m_tree.IsSelected(caret);
        Send(TVN_SELCHANGING_CODE, item, nullptr, 1, point);
        old = nullptr;
        if (itemSelected) {
            m_tree.SetSelected(item, false);   // toggled off; the caret stays
        } else {
            SetCaret(item);
            m_tree.SetSelected(item, true);
        }
        if (caretSelected && caret != item)
            m_tree.SetSelected(caret, true);   // moving the caret cleared it
        if (!m_anchor)
            m_anchor = item;
    } else {
        DeselectAll();
        SetCaret(item);
        m_anchor = item;
    }
    m_selectionComplete = true;
    Send(TVN_SELCHANGED_CODE, item, old);
}

bool TreeSelectionRules::LeftDown(TreeItem item, bool onLabel, bool shift, bool ctrl, QPoint point)
{
    if (!shift && !ctrl && editLabels && item && onLabel && item == m_tree.Caret()) {
        DeselectAll();
        SetCaret(item);
        m_editLabelPending = true;
        if (startEditTimer)
            startEditTimer();
        return false;
    }
    m_editLabelPending = false;
    if (!item)
        return true;
    m_clickedItem = item;
    m_clickPoint = point;
    if (m_tree.IsSelected(item)) {
        m_selectPending = true;   // applied on button-up, so the selection can be dragged
    } else {
        SelectByClick(item, shift, ctrl, point);
        m_selectPending = false;
    }
    return false;
}

void TreeSelectionRules::LeftUp(bool shift, bool ctrl, QPoint point)
{
    if (m_selectPending && m_clickedItem)
        SelectByClick(m_clickedItem, shift, ctrl, point);
    m_selectPending = false;
    m_clickedItem = nullptr;
}

void TreeSelectionRules::MouseMove(QPoint point)
{
    if (!m_clickedItem)
        return;
    if (std::abs(point.x() - m_clickPoint.x()) <= dragDistance && std::abs(point.y() - m_clickPoint.y()) <= dragDistance)
        return;
    m_selectPending = false;
    if (!dragDisabled)
        Send(TVN_BEGINDRAG_CODE, m_clickedItem, nullptr, 0, point);
    m_clickedItem = nullptr;
}

void TreeSelectionRules::RightDown(TreeItem item)
{
    if (item && GetSelectedCount() < 2)
        SetCaret(item);
}

void TreeSelectionRules::EditTimer()
{
    if (m_editLabelPending && editLabel && m_tree.Caret())
        editLabel(m_tree.Caret());
    m_editLabelPending = false;
}

bool TreeSelectionRules::Key(int vk, bool shift, bool ctrl)
{
    const TreeItem caret = m_tree.Caret();
    // With Ctrl (and without Shift) the tree's own handling scrolls and
    // leaves the caret where it is.
    const bool scrollOnly = ctrl && !shift;
    if (vk == kPageUp || vk == kPageDown) {
        const TreeItem to = m_tree.PageFrom(caret, vk == kPageDown);
        if (!shift) {
            if (GetSelectedCount() > 1)
                DeselectAll();
            DefaultKey(vk, scrollOnly ? nullptr : to);
            m_anchor = m_tree.Caret();
            return false;
        }
        m_selectionComplete = false;
        if (!Visible(m_anchor))
            m_anchor = caret;
        DefaultKey(vk, to);
        SelectRange(m_anchor, m_tree.Caret());
        m_selectionComplete = true;
        Send(TVN_SELCHANGED_CODE, m_tree.Caret());
        return false;
    }
    if (vk == kUp || vk == kDown) {
        const TreeItem next = caret ? (vk == kUp ? m_tree.PreviousVisible(caret) : m_tree.NextVisible(caret))
                                    : m_tree.FirstVisible();
        if (!shift) {
            if (GetSelectedCount() > 1)
                DeselectAll();
            if (next)
                DefaultKey(vk, scrollOnly ? nullptr : next);
            m_anchor = m_tree.Caret();
            return false;
        }
        if (next) {
            m_selectionComplete = false;
            if (!Visible(m_anchor))
                m_anchor = caret ? caret : next;
            SetCaret(next);
            SelectRange(m_anchor, next);
            m_selectionComplete = true;
            Send(TVN_SELCHANGED_CODE, next);
        }
        Send(TVN_KEYDOWN_CODE, nullptr, nullptr, 0, {}, vk);
        return false;
    }
    return true;
}

void TreeSelectionRules::Collapse(TreeItem item)
{
    for (TreeItem i : m_tree.Descendants(item))
        if (m_tree.IsSelected(i))
            m_tree.SetSelected(i, false);
}

// ---- CTreeCtrlEx ----

CTreeCtrlEx::CTreeCtrlEx(QWidget* parent) : QTreeWidget(parent), m_rules(*this)
{
    setSelectionMode(QAbstractItemView::MultiSelection);
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_rules.dragDistance = QApplication::startDragDistance();
    m_editTimer.setSingleShot(true);
    QObject::connect(&m_editTimer, &QTimer::timeout, this, [this] { m_rules.EditTimer(); });
    m_rules.startEditTimer = [this] { m_editTimer.start(QApplication::styleHints()->mouseDoubleClickInterval()); };
    m_rules.editLabel = [this](TreeItem item) { editItem(Item(item), 0); };
    m_rules.notify = [this](const TreeNotify& n) {
        TreeNotify sent = n;
        sent.from = ControlHandle(this);
        sent.id = controlId;
        platform::SendMessage(ParentWindow(this), WM_NOTIFY_MESSAGE, static_cast<uintptr_t>(controlId),
                              reinterpret_cast<intptr_t>(&sent));
    };
    QObject::connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        m_rules.Collapse(item);
        viewport()->update();
    });
}

TreeItem CTreeCtrlEx::FirstVisible() const { return topLevelItemCount() ? topLevelItem(0) : nullptr; }
TreeItem CTreeCtrlEx::NextVisible(TreeItem item) const { return itemBelow(Item(item)); }
TreeItem CTreeCtrlEx::PreviousVisible(TreeItem item) const { return itemAbove(Item(item)); }

TreeItem CTreeCtrlEx::PageFrom(TreeItem caret, bool down) const
{
    if (!caret)
        return FirstVisible();
    auto* self = const_cast<CTreeCtrlEx*>(this);
    self->selectionModel()->setCurrentIndex(indexFromItem(Item(caret)), QItemSelectionModel::NoUpdate);
    const QModelIndex to = self->moveCursor(down ? MovePageDown : MovePageUp, Qt::NoModifier);
    return to.isValid() ? itemFromIndex(to) : nullptr;
}

void CTreeCtrlEx::MoveCaret(TreeItem item)
{
    selectionModel()->setCurrentIndex(item ? indexFromItem(Item(item)) : QModelIndex(), QItemSelectionModel::NoUpdate);
}

std::vector<TreeItem> CTreeCtrlEx::Descendants(TreeItem item) const
{
    std::vector<TreeItem> out;
    std::vector<QTreeWidgetItem*> stack{Item(item)};
    while (!stack.empty()) {
        QTreeWidgetItem* i = stack.back();
        stack.pop_back();
        for (int c = i->childCount() - 1; c >= 0; --c) {
            out.push_back(i->child(c));
            stack.push_back(i->child(c));
        }
    }
    return out;
}

void CTreeCtrlEx::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    // An item view knows the item's cell, not its icon and label apart: a
    // press anywhere in the cell (right of the indentation and the expand
    // button) is on the item and on its label.
    QTreeWidgetItem* item = itemAt(pos);
    if (item && !visualItemRect(item).contains(pos))
        item = nullptr;
    if (e->button() == Qt::RightButton) {
        m_rules.RightDown(item);
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;   // the other buttons neither select nor move the caret
    const bool onLabel = item != nullptr;
    if (item)
        setFocus(Qt::MouseFocusReason);
    if (m_rules.LeftDown(item, onLabel, e->modifiers() & Qt::ShiftModifier, e->modifiers() & Qt::ControlModifier, pos)) {
        // Off the items (the expand buttons, empty space): the tree's own
        // handling, without letting it touch the selection.
        const QModelIndex index = indexAt(pos);
        if (index.isValid() && itemsExpandable()) {
            QTreeWidgetItem* under = itemFromIndex(index);
            if (under->childCount())
                under->setExpanded(!under->isExpanded());
        }
    }
}

void CTreeCtrlEx::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        m_rules.LeftUp(e->modifiers() & Qt::ShiftModifier, e->modifiers() & Qt::ControlModifier, e->position().toPoint());
}

void CTreeCtrlEx::mouseMoveEvent(QMouseEvent* e)
{
    if (e->buttons() & Qt::LeftButton)
        m_rules.MouseMove(e->position().toPoint());
}

void CTreeCtrlEx::mouseDoubleClickEvent(QMouseEvent* e)
{
    m_rules.DoubleClick();
    QTreeWidgetItem* item = itemAt(e->position().toPoint());
    if (item && item->childCount())
        item->setExpanded(!item->isExpanded());
    if (item)
        Q_EMIT itemDoubleClicked(item, 0);   // the owner's double-click notice
}

void CTreeCtrlEx::keyPressEvent(QKeyEvent* e)
{
    int vk = 0;
    switch (e->key()) {
    case Qt::Key_PageUp: vk = 0x21; break;
    case Qt::Key_PageDown: vk = 0x22; break;
    case Qt::Key_Up: vk = 0x26; break;
    case Qt::Key_Down: vk = 0x28; break;
    default: break;
    }
    const bool shift = e->modifiers() & Qt::ShiftModifier, ctrl = e->modifiers() & Qt::ControlModifier;
    if (vk && !m_rules.Key(vk, shift, ctrl)) {
        if (ctrl && !shift) {
            const bool page = vk == 0x21 || vk == 0x22, down = vk == 0x22 || vk == 0x28;
            verticalScrollBar()->triggerAction(page ? (down ? QAbstractSlider::SliderPageStepAdd
                                                            : QAbstractSlider::SliderPageStepSub)
                                                    : (down ? QAbstractSlider::SliderSingleStepAdd
                                                            : QAbstractSlider::SliderSingleStepSub));
        } else if (currentItem()) {
            scrollToItem(currentItem());
        }
        return;
    }
    // Every other key takes the tree's own handling, in which the selection
    // follows the caret: Home, End, Left, Right and typed letters select the
    // item they move to. Ctrl+A selects nothing, as Space toggles nothing.
    const int code = hotkey::VirtualKeyFromQt(e->key(), e->modifiers() & Qt::KeypadModifier);
    if (e->matches(QKeySequence::SelectAll)) {
        m_rules.DefaultKey(code, nullptr);
        return;
    }
    QTreeWidgetItem* before = currentItem();
    QTreeWidget::keyPressEvent(e);
    if (!e->isAccepted())
        return;   // Enter, Esc and the like belong to the dialog
    QTreeWidgetItem* after = currentItem();
    if (after != before)
        MoveCaret(before);
    m_rules.DefaultKey(code, after);
}

QItemSelectionModel::SelectionFlags CTreeCtrlEx::selectionCommand(const QModelIndex&, const QEvent*) const
{
    // The control alone sets the selection; Qt's item view changes none.
    return QItemSelectionModel::NoUpdate;
}
