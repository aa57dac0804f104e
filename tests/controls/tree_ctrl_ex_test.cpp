// The multi-select tree: the selection algebra over a small fake tree (the
// table of clicks and keys, the hidden anchor, collapse), and the widget
// under real clicks and keys reporting to its owner.
#include "controls_support.h"

#include "controls/tree_ctrl_ex.h"

#include <string>

using namespace controlstest;

namespace {

// A tree of named nodes: a (b1 b2 (c1 c2) b3) d e. Items are node pointers.
class FakeTree : public ITreeItems {
public:
    // The parent is an index into nodes, with -1 for a top-level item, so climbing from any node
    // ends at -1.
    struct Node {
        std::string name;
        int parent;
        bool expanded = true;
        bool selected = false;
    };
    // The rows are listed parent first, in the order the tree displays them: b2 is row 2, so c1
    // and c2 give 2 as their parent. The visibility walks below depend on this order, because they
    // take the next row for the next item.
    FakeTree()
    {
        nodes = {{"a", -1}, {"b1", 0}, {"b2", 0}, {"c1", 2}, {"c2", 2}, {"b3", 0}, {"d", -1}, {"e", -1}};
    }
    // The handle is the node's address inside nodes. An unknown name gives null, which N and Index
    // must not be given.
    TreeItem I(const char* name) const
    {
        for (const Node& n : nodes)
            if (n.name == name)
                return &n;
        return nullptr;
    }
    // A handle is read back as a pointer to a const node, so changing a flag through it needs the
    // cast. The nodes themselves are not const in a non-const tree.
    Node& N(TreeItem item) { return *const_cast<Node*>(static_cast<const Node*>(item)); }
    const Node& N(TreeItem item) const { return *static_cast<const Node*>(item); }
    // Subtracting the start of the array turns a handle back into its row; this holds just for
    // handles taken from this tree's own nodes.
    int Index(TreeItem item) const { return static_cast<int>(static_cast<const Node*>(item) - nodes.data()); }
    // An item's own expanded flag does not count, only those of its ancestors: with b2 collapsed,
    // c1 and c2 are hidden while b2 itself still shows.
    bool Shown(int i) const
    {
        for (int p = nodes[i].parent; p >= 0; p = nodes[p].parent)
            if (!nodes[p].expanded)
                return false;
        return true;
    }
    std::vector<TreeItem> VisibleList() const
    {
        std::vector<TreeItem> out;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (Shown(static_cast<int>(i)))
                out.push_back(&nodes[i]);
        return out;
    }
    // Row 0 has no parent, so no collapse can hide it.
    TreeItem FirstVisible() const override { return &nodes[0]; }
    TreeItem NextVisible(TreeItem item) const override
    {
        // Hidden rows are stepped over: with b2 collapsed, the search from row 2 passes rows 3 and
        // 4 and returns b3 at row 5. After the last visible row the answer is null.
        for (size_t i = Index(item) + 1; i < nodes.size(); ++i)
            if (Shown(static_cast<int>(i)))
                return &nodes[i];
        return nullptr;
    }
    TreeItem PreviousVisible(TreeItem item) const override
    {
        // The counter is signed so that the loop can end below zero; from row 0 it starts at -1
        // and the answer is null at once.
        for (int i = Index(item) - 1; i >= 0; --i)
            if (Shown(i))
                return &nodes[i];
        return nullptr;
    }
    TreeItem PageFrom(TreeItem caret, bool down) const override
    {
        // A page is three visible rows here. At either end the walk stays on the last item it
        // reached and does not return null: from d a page down ends on e.
        TreeItem to = caret;
        for (int step = 0; step < 3; ++step)
            if (TreeItem n = down ? NextVisible(to) : PreviousVisible(to))
                to = n;
        return to;
    }
    bool IsSelected(TreeItem item) const override { return N(item).selected; }
    void SetSelected(TreeItem item, bool selected) override { N(item).selected = selected; }
    TreeItem Caret() const override { return caret; }
    void MoveCaret(TreeItem item) override { caret = item; }
    std::vector<TreeItem> Descendants(TreeItem item) const override
    {
        std::vector<TreeItem> out;
        // Each node climbs its own ancestors, starting at its parent, so the item itself is left
        // out and grandchildren are included: a gives b1 b2 c1 c2 b3. Expanded flags are not
        // consulted, so the children of a collapsed item are still found.
        for (size_t i = 0; i < nodes.size(); ++i)
            for (int p = nodes[i].parent; p >= 0; p = nodes[p].parent)
                if (p == Index(item)) {
                    out.push_back(&nodes[i]);
                    break;
                }
        return out;
    }
    // The selected names, all nodes in order, hidden ones too.
    std::string Selected() const
    {
        std::string out;
        for (const Node& n : nodes)
            if (n.selected)
                out += (out.empty() ? "" : " ") + n.name;
        return out;
    }

    // Every handle points into this vector, so it must not grow or be reordered once a handle has
    // been taken.
    std::vector<Node> nodes;
    // Null until the first MoveCaret, which lets a case begin with a key press and no caret.
    TreeItem caret = nullptr;
};

// The kind decides how target is read: an item name for clicks, collapse and expand, a key name
// for the two key kinds.
struct Step {
    enum Kind { Click, CtrlClick, ShiftClick, Key, ShiftKey, Collapse, Expand } kind;
    const char* target;   // item name, or the key: "up", "down", "pgdn"
};

// Windows virtual-key codes. Any name not listed falls through to 0x21, so a further key needs a
// branch of its own.
int KeyCode(const std::string& k) { return k == "up" ? 0x26 : k == "down" ? 0x28 : k == "pgdn" ? 0x22 : 0x21; }

// Turns each step into the calls a user's action would cause. A click is a press and a release,
// since a press on a selected item leaves its work to the release. Both happen at the same point,
// so no click turns into a drag.
void Play(FakeTree& tree, TreeSelectionRules& rules, const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        switch (s.kind) {
        case Step::Click: case Step::CtrlClick: case Step::ShiftClick:
            rules.LeftDown(tree.I(s.target), true, s.kind == Step::ShiftClick, s.kind == Step::CtrlClick, {});
            rules.LeftUp(s.kind == Step::ShiftClick, s.kind == Step::CtrlClick, {});
            break;
        case Step::Key: case Step::ShiftKey:
            rules.Key(KeyCode(s.target), s.kind == Step::ShiftKey);
            break;
        case Step::Collapse:
            // The flag changes first, so that the tree already answers as collapsed when the rules
            // are told.
            tree.N(tree.I(s.target)).expanded = false;
            rules.Collapse(tree.I(s.target));
            break;
        case Step::Expand:
            tree.N(tree.I(s.target)).expanded = true;
            break;
        }
    }
}

TEST(TreeSelection, ClicksAndKeysGiveTheSelectionOfTheTable)
{
    using S = Step;
    // The selected names are expected in tree order, whatever order they were clicked in.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* selected;
        const char* caret;
    };
    // A second Shift-click replaces the range: from the anchor c1, e gives c1 to e, then a gives a
    // to c1 and drops the rest. Ctrl-clicking an item off leaves the caret on d while d is still
    // selected, but puts it on b1 when b1 was the only one. Page down from b1 takes three rows and
    // ends on c2.
    const Case cases[] = {
        {"plain click", {{S::Click, "b2"}}, "b2", "b2"},
        {"plain click replaces", {{S::Click, "b2"}, {S::Click, "d"}}, "d", "d"},
        {"ctrl adds", {{S::Click, "b1"}, {S::CtrlClick, "d"}}, "b1 d", "d"},
        {"ctrl on the only selected clears it", {{S::Click, "b1"}, {S::CtrlClick, "b1"}}, "", "b1"},
        {"ctrl toggles one of many off", {{S::Click, "b1"}, {S::CtrlClick, "d"}, {S::CtrlClick, "b1"}}, "d", "d"},
        {"shift range", {{S::Click, "b1"}, {S::ShiftClick, "d"}}, "b1 b2 c1 c2 b3 d", "d"},
        {"shift range upwards", {{S::Click, "d"}, {S::ShiftClick, "b2"}}, "b2 c1 c2 b3 d", "b2"},
        {"shift keeps the anchor", {{S::Click, "c1"}, {S::ShiftClick, "e"}, {S::ShiftClick, "a"}}, "a b1 b2 c1", "a"},
        {"shift after keys runs from the keyed caret", {{S::Key, "down"}, {S::Key, "down"}, {S::ShiftClick, "c1"}},
         "b1 b2 c1", "c1"},
        {"collapse clears hidden selections", {{S::Click, "c1"}, {S::CtrlClick, "d"}, {S::Collapse, "b2"}}, "d", "d"},
        // The anchor c1 is hidden: the range runs from the caret d, not from
        // the clicked item to the end.
        {"hidden anchor counts as none",
         {{S::Click, "c1"}, {S::CtrlClick, "d"}, {S::Collapse, "b2"}, {S::ShiftClick, "b1"}}, "b1 b2 b3 d", "b1"},
        {"down moves a single selection", {{S::Click, "b3"}, {S::Key, "down"}}, "d", "d"},
        {"down leaves a multiple selection", {{S::Click, "b1"}, {S::CtrlClick, "d"}, {S::Key, "down"}}, "e", "e"},
        {"up at the first item stays", {{S::Click, "a"}, {S::Key, "up"}}, "a", "a"},
        {"shift down extends", {{S::Click, "b3"}, {S::ShiftKey, "down"}, {S::ShiftKey, "down"}}, "b3 d e", "e"},
        {"shift up moves back inside", {{S::Click, "b3"}, {S::ShiftKey, "down"}, {S::ShiftKey, "down"},
                                        {S::ShiftKey, "up"}}, "b3 d", "d"},
        {"shift page down", {{S::Click, "b1"}, {S::ShiftKey, "pgdn"}}, "b1 b2 c1 c2", "c2"},
    };
    for (const Case& c : cases) {
        // A new tree and new rules for each case, so no anchor, caret or selection carries over
        // from the one before.
        FakeTree tree;
        TreeSelectionRules rules(tree);
        Play(tree, rules, c.steps);
        EXPECT_EQ(tree.Selected(), c.selected) << c.what;
        // N must not be given a null handle, so a missing caret is compared as an empty name.
        EXPECT_EQ(tree.caret ? tree.N(tree.caret).name : std::string(), c.caret) << c.what;
    }
}

// One tree and one set of rules serve the whole test, and each part starts from the selection and
// caret the part before left. Moving a part changes what the later ones must expect.
TEST(TreeSelection, PressOnSelectedWaitsForReleaseAndDragKeepsTheSelection)
{
    FakeTree tree;
    TreeSelectionRules rules(tree);
    std::vector<TreeNotify> sent;
    rules.notify = [&](const TreeNotify& n) { sent.push_back(n); };
    Play(tree, rules, {{Step::Click, "b1"}, {Step::CtrlClick, "b3"}});
    sent.clear();
    // Both b1 and b3 are selected. Acting on the press would reduce them to b1 before it is known
    // whether a drag follows, so the choice stays pending.
    EXPECT_FALSE(rules.LeftDown(tree.I("b1"), true, false, false, QPoint(10, 10)));
    EXPECT_TRUE(rules.SelectPending());
    rules.MouseMove(QPoint(12, 11));   // within the drag distance
    EXPECT_TRUE(sent.empty());
    // Twenty pixels from the press at (10, 10) is a drag. The release after it must not carry out
    // the pending click, so the begin-drag notice stays the only one and b1 b3 stay selected.
    rules.MouseMove(QPoint(30, 10));
    rules.LeftUp(false, false, QPoint(30, 10));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, TVN_BEGINDRAG_CODE);
    EXPECT_EQ(sent[0].itemNew, tree.I("b1"));
    EXPECT_EQ(tree.Selected(), "b1 b3");

    // A right click inside the multiple selection keeps it and the caret.
    rules.RightDown(tree.I("e"));
    // The item pressed, e, is not one of the two selected, and still neither the caret nor the
    // selection moves.
    EXPECT_EQ(tree.caret, tree.I("b3"));
    EXPECT_EQ(tree.Selected(), "b1 b3");

    // Ctrl-click: changing first (by mouse), then changed with no old item;
    // a plain click's changed carries the old caret.
    sent.clear();
    Play(tree, rules, {{Step::CtrlClick, "e"}});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, TVN_SELCHANGING_CODE);
    EXPECT_EQ(sent[0].action, 1);
    EXPECT_EQ(sent[1].code, TVN_SELCHANGED_CODE);
    EXPECT_EQ(sent[1].itemOld, nullptr);
    sent.clear();
    // The Ctrl-click left the caret on e, hence the old item. One notice is expected here, where
    // the Ctrl-click sent two.
    Play(tree, rules, {{Step::Click, "a"}});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].itemOld, tree.I("e"));
    sent.clear();
    // Shift+Down from a: the key notice comes last, after the one sent before it.
    rules.Key(0x28, true);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].code, TVN_KEYDOWN_CODE);
    EXPECT_EQ(sent[1].key, 0x28);

    // Label editing waits for the double-click time; a double click cancels.
    int timers = 0;
    TreeItem edited = nullptr;
    rules.editLabels = true;
    // The timer is just counted; the test calls EditTimer itself to play its expiry, so nothing
    // waits for real time.
    rules.startEditTimer = [&] { ++timers; };
    rules.editLabel = [&](TreeItem item) { edited = item; };
    Play(tree, rules, {{Step::Click, "d"}});
    // The click before selected d and started no timer. This press finds d already selected, and
    // that is what starts the first one.
    rules.LeftDown(tree.I("d"), true, false, false, {});
    EXPECT_EQ(timers, 1);
    rules.DoubleClick();
    rules.EditTimer();
    EXPECT_EQ(edited, nullptr);
    // The same press without a double click: now the expiry does open the label of d.
    rules.LeftDown(tree.I("d"), true, false, false, {});
    rules.EditTimer();
    EXPECT_EQ(edited, tree.I("d"));
}

// Copies the fields out of each notice while it is being handled and keeps no pointer to it, then
// lets the base class have the message too.
class TreeOwner : public Owner {
public:
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        if (message == WM_NOTIFY_MESSAGE) {
            const auto* notice = reinterpret_cast<const TreeNotify*>(lParam);
            codes.push_back(notice->code);
            ids.push_back(static_cast<int>(wParam));
            ids.push_back(notice->id);
        }
        return Owner::WindowProc(message, wParam, lParam);
    }
    std::vector<int> codes;
    std::vector<int> ids;   // wParam and the header's id of every notice
};

TEST(TreeCtrlEx, RealClicksAndKeysSelectSeveralItems)
{
    TreeOwner owner;
    owner.resize(220, 200);
    auto* tree = new CTreeCtrlEx(&owner);
    tree->controlId = 1013;
    tree->setGeometry(0, 0, 200, 180);
    auto* group = new QTreeWidgetItem(tree, {QStringLiteral("研发部")});
    QList<QTreeWidgetItem*> people;
    for (const char* name : {"张三", "李四", "王五"})
        people.push_back(new QTreeWidgetItem(group, {QString::fromUtf8(name)}));
    auto* other = new QTreeWidgetItem(tree, {QStringLiteral("市场部")});
    people.push_back(new QTreeWidgetItem(other, {QStringLiteral("赵六")}));
    // A row under a collapsed parent has no rectangle on screen, so the clicks below need every
    // group open.
    tree->expandAll();
    ShowAndActivate(&owner);

    // The rectangle is asked for at each click, so it follows the layout as it is then.
    auto at = [&](QTreeWidgetItem* item) { return tree->visualItemRect(item).center(); };
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at(people[0]));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier, at(people[2]));
    EXPECT_EQ(tree->GetSelectedCount(), 2u);
    EXPECT_EQ(tree->GetFirstSelectedItem(), people[0]);
    EXPECT_EQ(tree->GetNextSelectedItem(people[0]), people[2]);
    // The range runs from 张三, the plain click, and not from the Ctrl-clicked 王五, which would give
    // three rows instead of five.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ShiftModifier, at(people[3]));
    EXPECT_EQ(tree->GetSelectedCount(), 5u);   // 张三 through 赵六, the group row included
    // The moving end goes back from 赵六 to the group row 市场部, leaving four.
    QTest::keyClick(tree, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(tree->GetSelectedCount(), 4u);
    owner.grab().save(ArtifactPath(QStringLiteral("tree_ctrl_ex.png")));
    // Three of the four selected rows are children of this group and are hidden by the collapse.
    // The group does not become selected in their place.
    tree->collapseItem(group);
    EXPECT_EQ(tree->GetSelectedCount(), 1u);   // 市场部 is still selected
    for (QTreeWidgetItem* p : people.mid(0, 3))
        EXPECT_FALSE(p->isSelected());
    EXPECT_NE(std::find(owner.codes.begin(), owner.codes.end(), TVN_SELCHANGING_CODE), owner.codes.end());
    EXPECT_NE(std::find(owner.codes.begin(), owner.codes.end(), TVN_KEYDOWN_CODE), owner.codes.end());
    // all_of is true for an empty list, so the check below would prove nothing without this one.
    ASSERT_FALSE(owner.ids.empty());
    EXPECT_TRUE(std::all_of(owner.ids.begin(), owner.ids.end(), [](int id) { return id == 1013; }))
        << "every notice names the tree by its control id";
}

} // namespace

namespace {

// Keys other than the page and arrow keys the control handles itself: the
// selection follows the caret, as the tree's own key handling does, and the
// owner hears of the change; Space and Ctrl+A select nothing.
TEST(TreeCtrlEx, OtherKeysSelectWhereTheCaretGoes)
{
    TreeOwner owner;
    owner.resize(220, 200);
    auto* tree = new CTreeCtrlEx(&owner);
    tree->controlId = 1241;
    tree->setGeometry(0, 0, 200, 180);
    auto* group = new QTreeWidgetItem(tree, {QStringLiteral("研发部")});
    auto* first = new QTreeWidgetItem(group, {QStringLiteral("张三")});
    auto* second = new QTreeWidgetItem(group, {QStringLiteral("李四")});
    auto* last = new QTreeWidgetItem(tree, {QStringLiteral("市场部")});
    tree->expandAll();
    ShowAndActivate(&owner);
    auto at = [&](QTreeWidgetItem* item) { return tree->visualItemRect(item).center(); };

    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at(first));
    // Drops the notices of the click, so that the count below belongs to the Down key alone.
    owner.codes.clear();
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(tree->GetSelectedCount(), 1u);
    EXPECT_TRUE(second->isSelected());
    EXPECT_EQ(std::count(owner.codes.begin(), owner.codes.end(), TVN_SELCHANGED_CODE), 1)
        << "a plain arrow key reports the new selection";

    // End and Home jump over rows, and the selection must move with the caret without gathering
    // the rows between: the count stays at one.
    QTest::keyClick(tree, Qt::Key_End);
    EXPECT_EQ(tree->currentItem(), last);
    EXPECT_EQ(tree->GetSelectedCount(), 1u);
    EXPECT_TRUE(last->isSelected());
    QTest::keyClick(tree, Qt::Key_Home);
    EXPECT_EQ(tree->GetFirstSelectedItem(), group);
    EXPECT_EQ(tree->GetSelectedCount(), 1u);
    QTest::keyClick(tree, Qt::Key_Right);   // into the expanded group
    EXPECT_EQ(tree->GetFirstSelectedItem(), first);
    EXPECT_EQ(tree->GetSelectedCount(), 1u);

    QTest::keyClick(tree, Qt::Key_Space);
    QTest::keyClick(tree, Qt::Key_A, Qt::ControlModifier);
    // The tree has four rows, so a Ctrl+A that selected them all would show here as 4.
    EXPECT_EQ(tree->GetSelectedCount(), 1u);
    EXPECT_TRUE(first->isSelected());
    EXPECT_NE(std::find(owner.codes.begin(), owner.codes.end(), TVN_KEYDOWN_CODE), owner.codes.end());

    // A middle click changes nothing either.
    QTest::mouseClick(tree->viewport(), Qt::MiddleButton, Qt::NoModifier, at(last));
    // The click was on 市场部, so a caret that followed it would no longer be on 张三.
    EXPECT_EQ(tree->currentItem(), first);
    EXPECT_EQ(tree->GetSelectedCount(), 1u);
    EXPECT_TRUE(first->isSelected());

    // Ctrl with an arrow or page key scrolls and leaves the caret.
    QTest::keyClick(tree, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(tree, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(tree->currentItem(), first);
    EXPECT_TRUE(first->isSelected());
    EXPECT_EQ(tree->GetSelectedCount(), 1u);
}

} // namespace
