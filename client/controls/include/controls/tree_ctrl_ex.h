// The multi-select tree: plain, Ctrl and Shift clicks, a range anchor, a
// press on a selected item that waits for the button-up so the whole
// selection can be dragged, delayed label editing, and keys. The selection
// algebra is TreeSelectionRules, over the visible items of any tree that
// implements ITreeItems; CTreeCtrlEx is the QTreeWidget over it and reports
// to its owner with WM_NOTIFY.
#pragma once

#include "controls/control_support.h"

#include <QItemSelectionModel>
#include <QPoint>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <vector>

using TreeItem = const void*;

// The tree notification codes the control sends.
constexpr int TVN_SELCHANGING_CODE = -450;
constexpr int TVN_SELCHANGED_CODE = -451;
constexpr int TVN_BEGINDRAG_CODE = -456;
constexpr int TVN_KEYDOWN_CODE = -412;
constexpr uint32_t WM_NOTIFY_MESSAGE = 0x004E;

// What a notification carries (lParam of WM_NOTIFY, valid during the send;
// wParam is the control id).
struct TreeNotify {
    intptr_t from = 0;   // the tree
    int id = 0;
    int code = 0;
    int action = 0;      // 1: by mouse
    TreeItem itemOld = nullptr;
    TreeItem itemNew = nullptr;
    QPoint point;
    int key = 0;         // TVN_KEYDOWN: the virtual key
};

// The tree as the rules see it. Visible items are those whose ancestors are
// all expanded, in display order.
class ITreeItems {
public:
    virtual ~ITreeItems() = default;
    virtual TreeItem FirstVisible() const = 0;
    virtual TreeItem NextVisible(TreeItem item) const = 0;
    virtual TreeItem PreviousVisible(TreeItem item) const = 0;
    // The item a page key moves the caret to.
    virtual TreeItem PageFrom(TreeItem caret, bool down) const = 0;
    virtual bool IsSelected(TreeItem item) const = 0;
    virtual void SetSelected(TreeItem item, bool selected) = 0;
    virtual TreeItem Caret() const = 0;
    // Moves the caret alone; the selection stays as it is.
    virtual void MoveCaret(TreeItem item) = 0;
    // Every item below `item`, depth first.
    virtual std::vector<TreeItem> Descendants(TreeItem item) const = 0;
};

class TreeSelectionRules {
public:
    explicit TreeSelectionRules(ITreeItems& tree) : m_tree(tree) {}

    std::function<void(const TreeNotify&)> notify;   // to the owner
    std::function<void()> startEditTimer;            // the double-click time
    std::function<void(TreeItem)> editLabel;
    bool editLabels = false;      // the tree lets labels be edited
    bool dragDisabled = false;
    int dragDistance = 4;

    unsigned GetSelectedCount() const;
    TreeItem GetFirstSelectedItem() const;
    TreeItem GetNextSelectedItem(TreeItem item) const;
    bool SelectRange(TreeItem from, TreeItem to);
    void DeselectAll();
    void SelectByClick(TreeItem item, bool shift, bool ctrl, QPoint point);

    // Input. The bool results say whether the tree's default handling runs.
    bool LeftDown(TreeItem item, bool onLabel, bool shift, bool ctrl, QPoint point);
    void LeftUp(bool shift, bool ctrl, QPoint point);
    void MouseMove(QPoint point);
    void DoubleClick() { m_editLabelPending = false; }
    void RightDown(TreeItem item);
    void EditTimer();
    bool Key(int vk, bool shift, bool ctrl = false);
    void Collapse(TreeItem item);

    // The caret as the tree's own caret moves it: the old one loses its
    // selection and the new one gains it.
    void SetCaret(TreeItem item);
    // The tree's own handling of key `vk`, moving the caret to `to` (null:
    // the key moves nothing).
    void DefaultKey(int vk, TreeItem to);

    TreeItem Anchor() const { return m_anchor; }
    bool SelectPending() const { return m_selectPending; }
    bool EditLabelPending() const { return m_editLabelPending; }
    bool SelectionComplete() const { return m_selectionComplete; }

private:
    bool Visible(TreeItem item) const;
    void Send(int code, TreeItem itemNew, TreeItem itemOld = nullptr, int action = 0, QPoint point = {}, int key = 0);

    ITreeItems& m_tree;
    bool m_selectPending = false;
    QPoint m_clickPoint;
    TreeItem m_clickedItem = nullptr;
    TreeItem m_anchor = nullptr;
    bool m_selectionComplete = true;
    bool m_editLabelPending = false;
};

// A Qt tree in place of the common tree control "SysTreeView32".
class CTreeCtrlEx : public QTreeWidget, private ITreeItems {
public:
    explicit CTreeCtrlEx(QWidget* parent = nullptr);

    int controlId = 0;   // wParam and id of every WM_NOTIFY to the owner

    TreeSelectionRules& Rules() { return m_rules; }
    unsigned GetSelectedCount() const { return m_rules.GetSelectedCount(); }
    QTreeWidgetItem* GetFirstSelectedItem() const { return Item(m_rules.GetFirstSelectedItem()); }
    QTreeWidgetItem* GetNextSelectedItem(QTreeWidgetItem* item) const
    {
        return Item(m_rules.GetNextSelectedItem(item));
    }
    static QTreeWidgetItem* Item(TreeItem item) { return const_cast<QTreeWidgetItem*>(static_cast<const QTreeWidgetItem*>(item)); }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    TreeItem FirstVisible() const override;
    TreeItem NextVisible(TreeItem item) const override;
    TreeItem PreviousVisible(TreeItem item) const override;
    TreeItem PageFrom(TreeItem caret, bool down) const override;
    bool IsSelected(TreeItem item) const override { return Item(item)->isSelected(); }
    void SetSelected(TreeItem item, bool selected) override { Item(item)->setSelected(selected); }
    TreeItem Caret() const override { return currentItem(); }
    void MoveCaret(TreeItem item) override;
    std::vector<TreeItem> Descendants(TreeItem item) const override;

    TreeSelectionRules m_rules;
    QTimer m_editTimer;
};
