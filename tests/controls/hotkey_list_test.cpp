// The hot-key list: key texts, the conflict rules of the three row groups,
// registration through the main window's registrar, restore, and the list
// with its editor under real clicks and keys.
#include "controls_support.h"

#include "controls/hotkey_list.h"

#include <map>

using namespace hotkey;
using namespace controlstest;

namespace {

class FakeRegistrar : public IHotKeyRegistrar {
public:
    bool RegisterHotKey(int id, int vk) override
    {
        registered.push_back({id, vk});
        if (refused.count(vk))
            return false;
        active[id] = vk;
        return true;
    }
    void UnregisterHotKey(int id) override { active.erase(id); }

    std::vector<std::pair<int, int>> registered;
    std::set<int> refused;
    std::map<int, int> active;
};

const std::array<QString, kRows> kDefaultTexts = {
    QStringLiteral("Alt + S"), QStringLiteral("Alt + C"), QStringLiteral("Ctrl + Alt + X"),
    QStringLiteral("Ctrl + Alt + D"), QStringLiteral("Ctrl + Alt + B"), QStringLiteral("Ctrl + Alt + I")};

struct Fixture {
    Fixture()
    {
        rules.texts = kDefaultTexts;
        rules.statuses.fill(kNormal);
        rules.storedKeys = &stored;
        rules.registrar = &registrar;
    }
    // The editor of `row` takes key `vk`; its text then goes into the cell.
    void Type(int row, int vk)
    {
        const KeyEntry entry = KeyText(row, vk);
        rules.ValidateRow(row, entry.text, entry.key);
        rules.texts[row] = entry.text;
    }
    std::array<int, kRows> stored = kDefaultKeys;
    FakeRegistrar registrar;
    EditListRules rules;
};

TEST(HotKeyText, EachRowGroupNamesKeysAsTheSettingsShowThem)
{
    struct Case { int row; int vk; const char* text; int key; };
    const Case cases[] = {
        {0, 'S', "Alt + S", 'S'},
        {1, '5', "无", 0},                   // rows 0 and 1 take letters only
        {0, VK_F1 + 4, "无", 0},
        {3, VK_F1 + 4, "F5", VK_F1 + 4},     // F-keys bare
        {2, VK_NUMPAD0 + 7, "Num 7", VK_NUMPAD0 + 7},
        {2, VK_NEXT, "Ctrl + Alt + Page down", VK_NEXT},
        {4, 'q' - 'a' + 'A', "Ctrl + Alt + Q", 'Q'},
        {5, '1', "Ctrl + Alt + 1", '1'},
        {2, VK_DELETE, "无", 0},
        {5, VK_ESCAPE, "无", 0},
        {2, VK_SPACE, "无", 0},
        {3, VK_F12, "F12", VK_F12},
    };
    for (const Case& c : cases) {
        const KeyEntry entry = KeyText(c.row, c.vk);
        EXPECT_EQ(entry.text, QString::fromUtf8(c.text)) << c.row << " " << c.vk;
        EXPECT_EQ(entry.key, c.key) << c.row << " " << c.vk;
    }
    EXPECT_EQ(VirtualKeyFromQt(Qt::Key_7, true), VK_NUMPAD0 + 7);
    EXPECT_EQ(VirtualKeyFromQt(Qt::Key_7, false), '7');
    EXPECT_EQ(VirtualKeyFromQt(Qt::Key_F5, false), 116);
    EXPECT_EQ(VirtualKeyFromQt(Qt::Key_S, false), 83);
    EXPECT_FALSE(UsesCtrlAlt(VK_F1));
    EXPECT_FALSE(UsesCtrlAlt(VK_NUMPAD0 + 3));
    EXPECT_TRUE(UsesCtrlAlt('X'));
}

TEST(HotKeyRules, ConflictsAreJudgedWithinEachGroup)
{
    {   // rows 0 and 1 look at each other
        Fixture f;
        f.Type(1, 'S');
        EXPECT_EQ(f.rules.statuses[1], kConflict);
        f.Type(0, 'A');
        EXPECT_EQ(f.rules.statuses[0], kNormal);
        EXPECT_EQ(f.rules.statuses[1], kNormal);
        EXPECT_EQ(f.rules.keys[0], 'A');
    }
    {   // row 5 against rows 2-4, but row 2 only against rows 3 and 4
        Fixture f;
        f.Type(5, 'X');
        EXPECT_EQ(f.rules.statuses[5], kConflict);
        Fixture g;
        g.Type(2, 'I');
        EXPECT_EQ(g.rules.statuses[2], kNormal);
        EXPECT_EQ(g.rules.keys[2], 'I');
        EXPECT_TRUE(g.registrar.refused.empty());
        EXPECT_EQ(g.registrar.active.at(1003), 'I');
        EXPECT_TRUE(HotKeyRegistered(1003));
    }
    {   // rows 2-4 among themselves
        Fixture f;
        f.Type(3, 'B');
        EXPECT_EQ(f.rules.statuses[3], kConflict);
        EXPECT_EQ(f.rules.statuses[4], kNormal);
    }
    {   // a refused registration is a conflict and clears the shared flag
        Fixture f;
        f.registrar.refused.insert('Z');
        f.Type(4, 'Z');
        EXPECT_EQ(f.rules.statuses[4], kConflict);
        EXPECT_FALSE(HotKeyRegistered(1001));
    }
    {   // the key already stored is not registered again; none clears the key only
        Fixture f;
        f.rules.statuses[3] = kConflict;
        f.Type(3, 'D');
        EXPECT_TRUE(f.registrar.registered.empty());
        EXPECT_EQ(f.rules.statuses[3], kConflict);
        f.Type(3, VK_BACK);
        EXPECT_EQ(f.rules.keys[3], 0);
        EXPECT_EQ(f.rules.statuses[3], kNormal);
        EXPECT_TRUE(f.registrar.registered.empty());
    }
    {   // without the user settings nothing changes
        Fixture f;
        f.rules.storedKeys = nullptr;
        f.Type(1, 'S');
        EXPECT_EQ(f.rules.statuses[1], kNormal);
        EXPECT_EQ(f.rules.keys[1], 'C');
    }
}

TEST(HotKeyRules, RestoreTouchesOnlyRowsWhoseStoredKeyDiffers)
{
    Fixture f;
    f.stored = {'Q', 'C', 'X', 'Y', 'B', 'J'};
    f.rules.keys = f.stored;
    f.rules.statuses.fill(kConflict);
    f.registrar.refused.insert('D');
    f.rules.RestoreDefaultHotKeys();
    EXPECT_EQ(f.rules.keys, kDefaultKeys);
    const std::array<QString, kRows> expected = {kNormal, kConflict, kConflict, kConflict, kConflict, kNormal};
    EXPECT_EQ(f.rules.statuses, expected);
    ASSERT_EQ(f.registrar.registered.size(), 1u);   // row 3 only
    EXPECT_EQ(f.registrar.registered[0], std::make_pair(1002, int('D')));
    EXPECT_FALSE(HotKeyRegistered(1002));
}

struct ListWindow {
    ListWindow()
    {
        list = new CEditList(&owner);
        list->setGeometry(0, 0, 360, 200);
        owner.resize(380, 220);
        list->rules.storedKeys = &stored;
        list->rules.registrar = &registrar;
        const char* labels[] = {"发送消息", "聊天窗口关闭", "提取消息", "截图", "主界面显示/隐藏", "解锁IM"};
        for (int row = 0; row < kRows; ++row)
            list->SetRow(row, QString::fromUtf8(labels[row]), kDefaultTexts[row]);
        list->setHorizontalHeaderLabels({QStringLiteral("功能"), QStringLiteral("快捷键"), QStringLiteral("状态")});
        list->setColumnWidth(0, 120);
        list->setColumnWidth(1, 140);
        ShowAndActivate(&owner);
    }
    QPoint Cell(int row, int column) { return list->visualRect(list->model()->index(row, column)).center(); }
    QPoint InList(int row, int column) { return list->viewport()->mapTo(list, Cell(row, column)); }
    void ClickCell(int row, int column)
    {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, Cell(row, column));
        Deliver();
    }

    std::array<int, kRows> stored = kDefaultKeys;
    FakeRegistrar registrar;
    Owner owner;
    CEditList* list;
};

TEST(HotKeyList, ClickOpensEditorAndKeysBecomeTheCellText)
{
    ListWindow w;
    w.ClickCell(2, 0);
    EXPECT_EQ(w.list->Editor(), nullptr);   // only column 1 edits
    w.ClickCell(3, 1);
    CEditItem* editor = w.list->Editor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_F5);
    EXPECT_EQ(editor->text(), QStringLiteral("F5"));
    EXPECT_EQ(w.list->rules.keys[3], 116);
    EXPECT_EQ(w.registrar.active.at(1002), 116);
    QTest::keyClick(editor, Qt::Key_B, Qt::ControlModifier);   // with Ctrl held, still the editor's
    EXPECT_EQ(editor->text(), QStringLiteral("Ctrl + Alt + B"));
    EXPECT_EQ(w.list->item(3, 2)->text(), kConflict);
    QTest::keyClick(editor, Qt::Key_Return);   // closes the editor, text into the cell
    Deliver();
    EXPECT_EQ(w.list->Editor(), nullptr);
    EXPECT_EQ(w.list->item(3, 1)->text(), QStringLiteral("Ctrl + Alt + B"));
    QImage shot = w.owner.grab().toImage();
    EXPECT_TRUE(shot.save(ArtifactPath(QStringLiteral("hotkey_list.png"))));
}

TEST(HotKeyList, DeleteWithEditorShowsNoneAndWithoutRemovesNoRow)
{
    ListWindow w;
    w.ClickCell(4, 0);   // selects row 4, no editor
    ASSERT_EQ(w.list->Editor(), nullptr);
    QTest::keyClick(w.list, Qt::Key_Delete);
    EXPECT_EQ(w.list->rowCount(), kRows);
    EXPECT_EQ(w.list->item(5, 1)->text(), kDefaultTexts[5]);

    w.ClickCell(0, 1);
    ASSERT_NE(w.list->Editor(), nullptr);
    QTest::keyClick(w.list->Editor(), Qt::Key_Delete);
    EXPECT_EQ(w.list->Editor()->text(), kNone);
    EXPECT_EQ(w.list->rules.keys[0], 0);
    w.ClickCell(1, 0);   // focus moves on: the editor's text lands in the cell
    EXPECT_EQ(w.list->item(0, 1)->text(), kNone);

    // The letter rows take only letters: any other key, one without a key
    // code too, clears the row; the other rows ignore a key without a code.
    const std::pair<int, Qt::Key> otherKeys[] = {{1, Qt::Key_Meta}, {1, Qt::Key_F5}, {2, Qt::Key_Meta}};
    for (const auto& [row, key] : otherKeys) {
        w.ClickCell(row, 1);
        ASSERT_NE(w.list->Editor(), nullptr) << row;
        QTest::keyClick(w.list->Editor(), key);
        EXPECT_EQ(w.list->Editor()->text(), row <= 1 ? kNone : kDefaultTexts[row]) << row << " " << key;
        EXPECT_EQ(w.list->rules.keys[row], row <= 1 ? 0 : kDefaultKeys[row]) << row << " " << key;
        w.ClickCell(5, 0);
    }
    EXPECT_EQ(w.list->rowCount(), kRows);
    w.ClickCell(2, 1);   // left open: the list goes with its editor
    EXPECT_NE(w.list->Editor(), nullptr);
}

} // namespace
