// The hot-key list: key texts, conflicts and registration of the three
// global hot keys, then the list and its in-place editor.
#include "controls/hotkey_list.h"

#include "event/client_log.h"
#include "platform/log.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

namespace hotkey {

// These texts are state as well as display: ValidateRow recognises a row without a key by
// comparing the editor's text with kNone.
const QString kNormal = QStringLiteral("正常");
const QString kConflict = QStringLiteral("冲突");
const QString kNone = QStringLiteral("无");

// Gives the names of keys that print no character, and an empty string for the rest. VK_F1 is 112,
// so code 121 gives 121 - 112 + 1 = 10, "F10".
QString KeyName(int vk)
{
    // "F1" to "F12" ("F10" and "F11" among them) from the key's number.
    if (vk >= VK_F1 && vk <= VK_F12)
        return QStringLiteral("F%1").arg(vk - VK_F1 + 1);
    switch (vk) {
    case VK_PRIOR: return QStringLiteral("Page up");
    case VK_NEXT: return QStringLiteral("Page down");
    case VK_END: return QStringLiteral("End");
    case VK_HOME: return QStringLiteral("Home");
    case VK_LEFT: return QStringLiteral("left");
    case VK_UP: return QStringLiteral("up");
    case VK_RIGHT: return QStringLiteral("right");
    case VK_DOWN: return QStringLiteral("down");
    case VK_NUMLOCK: return QStringLiteral("Num Lock");
    case VK_SCROLL: return QStringLiteral("Scroll Lock");
    case VK_CAPITAL: return QStringLiteral("Caps Lock");
    default: return {};
    }
}

// Returns 0 for a key with no code here, which callers must handle before using the result.
int VirtualKeyFromQt(int qtKey, bool keypad)
{
    // Qt reports the same key number for a digit on the keypad and on the main row, so only the
    // flag tells them apart: Key_5 gives VK_NUMPAD0 + 5 = 101 with it and 53 without. The keypad
    // cases must therefore come first.
    if (keypad) {
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
            return VK_NUMPAD0 + (qtKey - Qt::Key_0);
        switch (qtKey) {
        case Qt::Key_Asterisk: return 106;
        case Qt::Key_Plus: return 107;
        case Qt::Key_Minus: return 109;
        // Which of the two the decimal key sends depends on the keyboard layout.
        case Qt::Key_Period: case Qt::Key_Comma: return VK_DECIMAL;
        case Qt::Key_Slash: return 111;
        case Qt::Key_Enter: return VK_RETURN;
        default: break;   // keypad arrows and the like map as the plain keys
        }
    }
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return qtKey;   // same numbers: 65-90
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return qtKey;   // 48-57
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return VK_F1 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: case Qt::Key_AltGr: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Semicolon: return 186;
    case Qt::Key_Equal: return 187;
    case Qt::Key_Comma: return 188;
    case Qt::Key_Minus: return 189;
    case Qt::Key_Period: return 190;
    case Qt::Key_Slash: return 191;
    case Qt::Key_QuoteLeft: return 192;
    case Qt::Key_BracketLeft: return 219;
    case Qt::Key_Backslash: return 220;
    case Qt::Key_BracketRight: return 221;
    case Qt::Key_Apostrophe: return 222;
    default: return 0;
    }
}

// A null QChar means the key prints nothing, and KeyText then falls back on KeyName. Letters come
// back in lower case; keypad and main-row digits give the same character, so the caller adds "Num"
// to tell them apart.
QChar KeyCharacter(int vk)
{
    if (vk >= 'A' && vk <= 'Z')
        return QChar(vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9')
        return QChar(vk);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9)
        return QChar('0' + vk - VK_NUMPAD0);
    switch (vk) {
    case VK_SPACE: return QChar(' ');
    case 106: return QChar('*');
    case 107: return QChar('+');
    case 109: return QChar('-');
    case VK_DECIMAL: return QChar('.');
    case 111: return QChar('/');
    case 186: return QChar(';');
    case 187: return QChar('=');
    case 188: return QChar(',');
    case 189: return QChar('-');
    case 190: return QChar('.');
    case 191: return QChar('/');
    case 192: return QChar('`');
    case 219: return QChar('[');
    case 220: return QChar('\\');
    case 221: return QChar(']');
    case 222: return QChar('\'');
    default: return {};
    }
}

// Function keys and the keypad range stand alone, and other keys are combined with Ctrl and Alt.
// The ranges must agree with those in KeyText, or the text shown would name another combination
// than this answer: 101 is shown as "Num 5", 53 as "Ctrl + Alt + 5".
bool UsesCtrlAlt(int vk)
{
    return !((vk >= VK_F1 && vk <= VK_F12) || (vk >= VK_NUMPAD0 && vk <= VK_DECIMAL));
}

// Turns a key code into the text to show and the code to keep; a refused key gives kNone with code
// 0. The first two rows take letters only, combined with Alt. For row 2 and code 88, KeyCharacter
// gives "x", which is put in upper case as "Ctrl + Alt + X" and returned with 88.
KeyEntry KeyText(int row, int vk)
{
    switch (vk) {
    // These keys are refused in whichever row they are pressed.
    case VK_BACK: case VK_TAB: case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_PAUSE:
    case VK_ESCAPE: case VK_SPACE: case VK_DELETE:
        return {kNone, 0};
    default:
        break;
    }
    const bool letter = vk >= 'A' && vk <= 'Z';
    // The rows' default keys come out as "Alt + S", "Alt + C",
    // "Ctrl + Alt + X", "Ctrl + Alt + D", "Ctrl + Alt + B" and "Ctrl + Alt + I".
    if (row <= 1)
        return letter ? KeyEntry{QStringLiteral("Alt + %1").arg(QChar(vk)), vk} : KeyEntry{kNone, 0};
    const QChar c = KeyCharacter(vk);
    const QString name = c.isNull() ? KeyName(vk) : QString(c);
    if (vk >= VK_NUMPAD0 && vk <= VK_DECIMAL)
        return {QStringLiteral("Num %1").arg(name), vk};
    if (letter)
        return {QStringLiteral("Ctrl + Alt + %1").arg(name.toUpper()), vk};
    if (vk >= VK_F1 && vk <= VK_F12)
        return {name, vk};
    return {QStringLiteral("Ctrl + Alt + %1").arg(name), vk};
}

// Returns a reference, so the same call reads and sets a flag. An id outside 1001 to 1003 gets a
// spare flag that is reset on each call, so what is written there is not kept.
bool& HotKeyRegistered(int id)
{
    static bool flags[3] = {false, false, false};
    static bool unused = false;
    if (id >= 1001 && id <= 1003)
        return flags[id - 1001];
    unused = false;
    return unused;
}

bool EditListRules::Register(int row, int key)
{
    const int id = kGlobalIds[row];
    bool ok = false;
    if (registrar) {
        // The id may still hold the row's previous key, so it is released before the new one is
        // claimed. With no registrar ok stays false, which callers show as a conflict.
        registrar->UnregisterHotKey(id);
        ok = registrar->RegisterHotKey(id, key);
    }
    HotKeyRegistered(id) = ok;
    return ok;
}

// Writes the edited key to keys and the verdict to statuses, while storedKeys serves only for
// comparison. Conflicts are looked for within groups: rows 0 and 1 against each other, rows 2 to 4
// among themselves and with the system through Register, and the last row against rows 2 to 4
// without registering it.
void EditListRules::ValidateRow(int row, const QString& editorText, int editorKey)
{
    if (!storedKeys) {
        platform::Write_LogW(ClientLog(), 1, 1, "SkinRes/EditList", __LINE__, L"p = v");
        return;
    }
    if (row < 0 || row >= kRows)
        return;
    // Tested before the group rules, so two rows that both show kNone do not count as a conflict.
    const bool none = editorText == kNone;
    if (none) {
        keys[row] = 0;
        statuses[row] = kNormal;
        return;
    }
    switch (row) {
    case 0:
    case 1: {
        // Swaps 0 and 1.
        const int other = 1 - row;
        keys[row] = editorKey;
        if (SameAs(editorText, other)) {
            statuses[row] = kConflict;
        } else {
            // Both rows are reset, because the earlier conflict may have been marked on the other
            // one and this change has just resolved it.
            statuses[0] = kNormal;
            statuses[1] = kNormal;
        }
        return;
    }
    case 2:
    case 3:
    case 4: {
        if (editorKey == (*storedKeys)[row])
            return;
        keys[row] = editorKey;
        // Registration finds keys that the system refuses, and the loop finds rows of this list
        // showing the same text. Either is enough for a conflict.
        bool conflict = !Register(row, editorKey);
        for (int other = 2; other <= 4; ++other)
            if (other != row && SameAs(editorText, other))
                conflict = true;
        statuses[row] = conflict ? kConflict : kNormal;
        return;
    }
    default: {
        if (editorKey == (*storedKeys)[row])
            return;
        keys[row] = editorKey;
        const bool conflict = SameAs(editorText, 2) || SameAs(editorText, 3) || SameAs(editorText, 4);
        statuses[row] = conflict ? kConflict : kNormal;
        return;
    }
    }
}

void EditListRules::RestoreDefaultHotKeys()
{
    if (!storedKeys) {
        platform::Write_LogW(ClientLog(), 1, 1, "SkinRes/EditList", __LINE__, L"p = v");
        return;
    }
    for (int row = 0; row < kRows; ++row) {
        if ((*storedKeys)[row] == kDefaultKeys[row])
            continue;
        keys[row] = kDefaultKeys[row];
        // A row with id 0 has no global hot key to claim, so its default is simply normal; for the
        // others the outcome of the registration decides.
        if (kGlobalIds[row] == 0)
            statuses[row] = kNormal;
        else
            statuses[row] = Register(row, kDefaultKeys[row]) ? kNormal : kConflict;
    }
}

} // namespace hotkey

using namespace hotkey;

// The editor is a child of the viewport, so the cell rectangle from visualRect can be used as its
// geometry unchanged. It starts with the stored key, so Key() matches the row before anything is
// typed. The row must be a valid index, as it is not checked here.
CEditItem::CEditItem(CEditList* list, int row, const QString& initialText)
    : QLineEdit(list->viewport()), m_list(list), m_row(row)
{
    if (list->rules.storedKeys)
        m_key = (*list->rules.storedKeys)[row];
    setFont(list->font());
    setText(initialText);
    selectAll();
}

bool CEditItem::event(QEvent* e)
{
    // Every key reaches the editor, with Ctrl held too: no shortcut of the
    // dialog takes it first.
    if (e->type() == QEvent::ShortcutOverride) {
        e->accept();
        return true;
    }
    return QLineEdit::event(e);
}

// The base class is not called, so typing inserts nothing: each accepted key replaces the whole
// text. Pressing S in row 0 gives code 83, the text "Alt + S" and m_key 83.
void CEditItem::keyPressEvent(QKeyEvent* e)
{
    const int vk = VirtualKeyFromQt(e->key(), e->modifiers() & Qt::KeypadModifier);
    if (vk == VK_RETURN) {
        // Moving the focus is what closes the editor: focusOutEvent then hands the text to the
        // list.
        m_list->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A key with no code here (Meta, a media key) is still "any other key"
    // for the two letter rows, which then show "无"; the other rows have no
    // name or code to register for it and keep what they show.
    if (vk == 0 && m_row > 1)
        return;
    const KeyEntry entry = KeyText(m_row, vk);
    setText(entry.text);
    m_key = entry.key;
    // The list reads text and key back from this editor, so both must be set before the call.
    m_list->ValidateRow();
}

void CEditItem::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    // Hiding or deleting the editor can bring a further focus change; the flag lets the closing
    // steps run once only.
    if (m_closing)
        return;
    m_closing = true;
    m_list->EditorClosed(this);
    hide();
    // Deletion waits for the event loop, because this code still runs inside the editor's own
    // event handler.
    deleteLater();
}

CEditList::CEditList(QWidget* parent) : QTableWidget(kRows, 3, parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Qt's own cell editing is off, since BeginEdit places a CEditItem over the cell instead.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(22);
    horizontalHeader()->setStretchLastSection(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Each cell gets its item here, which is why SetRow and Refresh can use item() without a null
    // test.
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < 3; ++column)
            setItem(row, column, new QTableWidgetItem);
}

CEditList::~CEditList()
{
    // An editor still open goes first, while the list it writes to exists.
    if (m_editor) {
        // Keeps a focus loss during deletion from calling EditorClosed and queuing a second
        // deletion.
        m_editor->m_closing = true;
        delete m_editor;
    }
}

void CEditList::SetRow(int row, const QString& label, const QString& keyText)
{
    if (row < 0 || row >= kRows)
        return;
    item(row, 0)->setText(label);
    rules.texts[row] = keyText;
    rules.statuses[row] = kNormal;
    Refresh();
}

// The rules hold the truth and the table only shows it, so changes to texts or statuses become
// visible through this copy. Labels in column 0 are not touched.
void CEditList::Refresh()
{
    for (int row = 0; row < kRows; ++row) {
        item(row, 1)->setText(rules.texts[row]);
        item(row, 2)->setText(rules.statuses[row]);
    }
}

// Returns null, with no editor opened, when there are no stored keys or the cell is out of sight.
// The caller is expected to have closed an earlier editor, since m_editor is overwritten.
CEditItem* CEditList::BeginEdit(int row, int column)
{
    if (!rules.storedKeys) {
        platform::Write_LogW(ClientLog(), 1, 1, "SkinRes/EditItem", __LINE__, L"p = v");
        return nullptr;
    }
    const QRect cell = visualRect(model()->index(row, column));
    if (cell.isEmpty() || !viewport()->rect().intersects(cell))
        return nullptr;
    QRect r = cell;
    // Cuts a partly hidden cell at the viewport: with a cell from 100 to 260 and a viewport ending
    // at 219, the editor ends at 219.
    r.setRight(std::min(r.right(), viewport()->rect().right()));
    auto* editor = new CEditItem(this, row, rules.texts[row]);
    editor->setGeometry(r);
    editor->show();
    editor->setFocus(Qt::MouseFocusReason);
    m_editor = editor;
    return editor;
}

// Called by the editor after each accepted key. The rules get the text from the editor, because
// texts[row] keeps the old one until EditorClosed stores it.
void CEditList::ValidateRow()
{
    if (!m_editor)
        return;
    rules.ValidateRow(m_currentRow, m_editor->text(), m_editor->Key());
    Refresh();
}

void CEditList::RestoreDefaultHotKeys()
{
    rules.RestoreDefaultHotKeys();
    Refresh();
}

void CEditList::EditorClosed(CEditItem* editor)
{
    if (editor->Row() >= 0 && editor->Row() < kRows)
        rules.texts[editor->Row()] = editor->text();
    // Only the editor on record is forgotten, so a late close of another one leaves the current
    // pointer alone.
    if (m_editor == editor)
        m_editor = nullptr;
    Refresh();
}

void CEditList::mousePressEvent(QMouseEvent* e)
{
    QTableWidget::mousePressEvent(e);
    if (!hasFocus() && !m_editor)
        setFocus(Qt::MouseFocusReason);
    const QModelIndex index = indexAt(e->position().toPoint());
    if (!index.isValid() || index.column() != 1)
        return;
    if (m_editor) {   // one editor at a time: the open one writes its text first
        // The focus loss is handled within this call: focusOutEvent runs EditorClosed, which
        // clears m_editor before BeginEdit sets it to the new editor.
        m_editor->clearFocus();
        setFocus(Qt::MouseFocusReason);
    }
    // Set only on success, so that ValidateRow judges the row whose editor is open.
    if (BeginEdit(index.row(), 1))
        m_currentRow = index.row();
}

void CEditList::keyPressEvent(QKeyEvent* e)
{
    // The six rows are fixed: Delete in the list (no editor open) removes
    // nothing, or later rows would stand for the wrong actions.
    if (e->key() == Qt::Key_Delete)
        return;
    QTableWidget::keyPressEvent(e);
}
