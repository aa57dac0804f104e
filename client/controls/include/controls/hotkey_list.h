// The hot-key list of the settings: six fixed rows, one per action, with the
// key combination in column 1 and "正常" or "冲突" in column 2. A click on a
// key cell opens an in-place editor that turns the next key press into the
// combination's text, re-registers the row's global hot key at once and
// marks conflicts.
//
// Keys are virtual-key numbers, the form in which the user settings store
// them (CUserSet::hkSendMsg and the five after it); 0 is no key, shown "无".
// The rules live in EditListRules, tested without a screen; CEditList and
// CEditItem are the widgets over them.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QTableWidget>

#include <array>
#include <cstdint>

namespace hotkey {

constexpr int kRows = 6;
// Row order: send message, close chat window, get message, screenshot,
// show/hide main window, unlock.
constexpr std::array<int, kRows> kDefaultKeys = {'S', 'C', 'X', 'D', 'B', 'I'};
// The global hot key of each row; 0 for the rows that have none.
constexpr std::array<int, kRows> kGlobalIds = {0, 0, 1003, 1002, 1001, 0};

// Virtual-key numbers the rules look at.
constexpr int VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18,
              VK_PAUSE = 19, VK_CAPITAL = 20, VK_ESCAPE = 27, VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34,
              VK_END = 35, VK_HOME = 36, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_DELETE = 46,
              VK_NUMPAD0 = 96, VK_DECIMAL = 110, VK_F1 = 112, VK_F12 = 123, VK_NUMLOCK = 144, VK_SCROLL = 145;

// The name of a key that gives no character ("F1", "Page down", "left"...);
// empty for the keys the table does not name.
QString KeyName(int vk);

// The virtual-key number of a Qt key; `keypad` tells a keypad key apart.
// 0 for keys that have none. The hot-key settings page uses the same table.
int VirtualKeyFromQt(int qtKey, bool keypad);

// The character the keyboard gives for a key (letters, digits, Space,
// keypad digits and signs, punctuation), or a null character when it gives
// none.
QChar KeyCharacter(int vk);

// Whether a global hot key of this key is registered with Ctrl+Alt: every
// key except F1-F12 and the keypad keys, which are registered alone.
bool UsesCtrlAlt(int vk);

struct KeyEntry {
    QString text;
    int key = 0;
};
// What the editor of `row` shows for a press of `vk`, and the key it keeps.
KeyEntry KeyText(int row, int vk);

// How the main window registers the global hot keys (X11 key grabs where
// the display has them). Register reports whether the key was taken.
class IHotKeyRegistrar {
public:
    virtual ~IHotKeyRegistrar() = default;
    virtual bool RegisterHotKey(int id, int vk) = 0;
    virtual void UnregisterHotKey(int id) = 0;
};

// Whether the global hot key 1001, 1002 or 1003 is currently registered,
// shared with the main window.
bool& HotKeyRegistered(int id);

extern const QString kNormal;     // "正常"
extern const QString kConflict;   // "冲突"
extern const QString kNone;       // "无"

// The decisions of the list. The owner fills texts (column 1), points
// storedKeys at the keys of the user settings (null while they are not
// available) and gives the registrar.
class EditListRules {
public:
    std::array<int, kRows> keys = kDefaultKeys;   // what the settings page reads when it applies
    std::array<QString, kRows> texts;             // column 1
    std::array<QString, kRows> statuses;          // column 2
    const std::array<int, kRows>* storedKeys = nullptr;
    IHotKeyRegistrar* registrar = nullptr;

    // An accepted key in the editor of `row` showing `editorText`.
    void ValidateRow(int row, const QString& editorText, int editorKey);
    // Puts back the default key of every row whose stored key differs.
    void RestoreDefaultHotKeys();

private:
    bool SameAs(const QString& editorText, int row) const { return editorText == texts[row]; }
    bool Register(int row, int key);
};

} // namespace hotkey

class CEditList;

// The in-place editor of a key cell.
class CEditItem : public QLineEdit {
public:
    CEditItem(CEditList* list, int row, const QString& initialText);

    int Row() const { return m_row; }
    int Key() const { return m_key; }

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    friend class CEditList;
    CEditList* m_list;
    int m_row;
    int m_key = 0;
    bool m_closing = false;
};

class CEditList : public QTableWidget {
public:
    explicit CEditList(QWidget* parent = nullptr);
    ~CEditList() override;

    hotkey::EditListRules rules;

    // Fills a row's label and key text; statuses start "正常".
    void SetRow(int row, const QString& label, const QString& keyText);
    // Opens the editor on a key cell; null when the row is not visible.
    CEditItem* BeginEdit(int row, int column);
    CEditItem* Editor() const { return m_editor; }
    void ValidateRow();
    void RestoreDefaultHotKeys();
    // Shows the rules' texts and statuses.
    void Refresh();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    friend class CEditItem;
    void EditorClosed(CEditItem* editor);

    int m_currentRow = -1;
    CEditItem* m_editor = nullptr;
};
