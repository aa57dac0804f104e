// The client's skin engine: forms described in the form file (XML) are built
// as Qt widgets on a host window, their elements are found by name, and user
// actions on them come back as events to the form's sink. Images come from
// the image package (a zip of PNG files) and are looked up by name.
//
// Objects are owned by the engine: a form (and every element of it) lives as
// long as its host widget; images live as long as the engine or the last form
// made from it. Callers keep plain pointers and never delete them.
//
// Every object here belongs to the UI thread.
#pragma once

#include <QPixmap>
#include <QRect>

#include <cstdint>
#include <string>

class QWidget;

// Kinds for ISkinEngine::FindObject.
constexpr int SKIN_KIND_ELEMENT = 90000;
constexpr int SKIN_KIND_BITMAP = 100;
constexpr int SKIN_KIND_IMAGE = 101;

// Event codes of IEventBase::OnEvent and what `param` carries.
constexpr int SKIN_EVENT_PRESS = 1027;          // mouse press in the form: the element (or 0)
constexpr int SKIN_EVENT_CLICK = 1028;          // click: the element
constexpr int SKIN_EVENT_COMBO_SELECT = 2817;   // combo selection: the combo
constexpr int SKIN_EVENT_TAB_CHANGED = 3078;    // tab item chosen: the item id
constexpr int SKIN_EVENT_LIST = 3200;           // list event: a SkinListEvent*
constexpr int SKIN_EVENT_MENU_COMMAND = 5152;   // command of a shown popup menu: its id

// Sub-codes of a list event.
constexpr int SKIN_LIST_SELECTION = 6;
constexpr int SKIN_LIST_ROW_BUTTON = 11;

// Element states for SetStateImage and menu items' SetState.
constexpr int SKIN_STATE_NORMAL = 0;
constexpr int SKIN_STATE_HOVER = 1;
constexpr int SKIN_STATE_PRESSED = 2;
constexpr int SKIN_STATE_DISABLED = 3;   // a menu item in this state is grey

class ISkinElement;
class ISkinForm;

// A list event, valid only during the OnEvent call that carries it.
struct SkinListEvent {
    int subCode = 0;              // SKIN_LIST_SELECTION or SKIN_LIST_ROW_BUTTON
    ISkinElement* list = nullptr;
    uint16_t row = 0;
    const wchar_t* buttonName = L"";   // the row button pressed (row-button events)
};

// Receiver of a form's events; every skin front end is one. The result is
// ignored by the engine.
class IEventBase {
public:
    virtual ~IEventBase() = default;
    virtual int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) = 0;
};

// A rectangle in pixels. GetRect gives the element's place in its form;
// GetLayout gives its live layout, which Relayout applies: right and bottom
// values of zero or less (and negative left and top values) count from the
// far edge of the parent.
class ISkinRect {
public:
    virtual ~ISkinRect() = default;
    virtual int GetLeft() const = 0;
    virtual void PutLeft(int value) = 0;
    virtual int GetRight() const = 0;
    virtual void PutRight(int value) = 0;
    virtual int GetTop() const = 0;
    virtual void PutTop(int value) = 0;
    virtual int GetBottom() const = 0;
    virtual void PutBottom(int value) = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
};

// A rectangle a front end owns: a copy of an element's rectangle to change
// and write back with PutRect (the engine keeps no rectangle it hands out).
class CSkinRect : public ISkinRect {
public:
    explicit CSkinRect(const ISkinRect& from)
        : m_left(from.GetLeft()), m_top(from.GetTop()), m_right(from.GetRight()), m_bottom(from.GetBottom())
    {
    }
    int GetLeft() const override { return m_left; }
    void PutLeft(int value) override { m_left = value; }
    int GetRight() const override { return m_right; }
    void PutRight(int value) override { m_right = value; }
    int GetTop() const override { return m_top; }
    void PutTop(int value) override { m_top = value; }
    int GetBottom() const override { return m_bottom; }
    void PutBottom(int value) override { m_bottom = value; }
    int GetWidth() const override { return m_right - m_left; }
    int GetHeight() const override { return m_bottom - m_top; }

private:
    int m_left, m_top, m_right, m_bottom;
};

// One image of the package.
class ISkinImage {
public:
    virtual ~ISkinImage() = default;
    // The image as a pixmap (null when it cannot be decoded).
    virtual QPixmap GetHBitmap(int reserved = -1, int flags = 0) = 0;
    // The image drawn to fill a rectangle of the given size.
    virtual QPixmap Draw(const QRect& rect, int flags = 0) = 0;
};

// The selection of a list.
class ISkinSelection {
public:
    virtual ~ISkinSelection() = default;
    virtual int GetIndex() const = 0;   // the selected row, or -1
};

// One element of a form. Every element answers every call; a call that does
// not apply to the element's kind does nothing and returns 1 (or an empty
// value). Methods returning int give 0 for done unless they say otherwise.
class ISkinElement {
public:
    virtual ~ISkinElement() = default;

    // Any element.
    virtual int SetVisible(bool visible, int reserved = -1, int flags = 0) = 0;
    virtual bool IsVisible() const = 0;
    virtual int SetEnabled(bool enabled, int reserved = -1) = 0;
    virtual int SetText(const std::wstring& text) = 0;
    virtual std::wstring GetText() const = 0;
    virtual int SetTipText(const std::wstring& text) = 0;
    virtual int Refresh() = 0;
    // Place in the form; PutRect moves the element there and makes that its
    // layout. The rectangle GetRect returns stays the element's.
    virtual ISkinRect* GetRect() = 0;
    virtual int PutRect(const ISkinRect* rect) = 0;
    virtual ISkinRect* GetLayout() = 0;
    virtual int PutLayout(const ISkinRect* layout) = 0;
    virtual int Relayout() = 0;
    // Background image of a container element (the skin's window
    // backgrounds), or a widget hosted in a host element, filling it. A
    // hosted widget becomes a child of the form: it goes with the form
    // unless it is detached first.
    virtual int Attach(ISkinImage* image) = 0;
    virtual int Attach(QWidget* window) = 0;
    // Both at once; either may be null.
    virtual int Attach(QWidget* window, ISkinImage* image) = 0;
    virtual int Detach(QWidget* window) = 0;
    // Image of a picture, a button, a tab item or a menu item.
    virtual int SetImage(ISkinImage* image, int reserved = -1) = 0;
    // Button and tab-item images per SKIN_STATE_*.
    virtual int SetStateImage(int state, ISkinImage* image) = 0;
    // Menu items: SKIN_STATE_NORMAL or SKIN_STATE_DISABLED.
    virtual int SetState(int state) = 0;

    // Picture.
    virtual int LoadFile(const std::wstring& path, bool keepAspect = true) = 0;
    virtual int SetBitmap(const QPixmap& bitmap, int flags = 0) = 0;

    // Checkbox and radio: 1 checked, 0 not.
    virtual int GetCheck() const = 0;
    virtual int SetCheck(int state, int reserved = -1) = 0;

    // Combo. AddItem returns the new index, or -1.
    virtual int AddItem(const std::wstring& text, intptr_t data = 0, int flags = 0) = 0;
    virtual std::wstring GetItemText(int index) const = 0;
    virtual int DeleteItem(int index) = 0;
    // Combo items, list rows.
    virtual int GetCount() const = 0;

    // Tab: the item with the id (null when none); list: the row at the
    // position (its GetForm finds the row's own elements).
    virtual ISkinElement* GetItem(int idOrRow) = 0;
    // Tab: chooses the item at the position without raising an event.
    virtual int Select(int index) = 0;

    // Menu. mode 0 finds an item by command id, mode 1 by position.
    virtual ISkinElement* FindItem(int number, int reserved = -1, int mode = 0) = 0;
    virtual int SetItemVisibleAt(int position, int reserved, bool visible) = 0;
    // The form whose sink receives the commands of ShowPopup.
    virtual int AttachToForm(ISkinForm* form) = 0;
    // Shows the menu at a screen point and returns at once; the chosen
    // command reaches the sink as SKIN_EVENT_MENU_COMMAND.
    virtual int ShowPopup(int flags, int x, int y, QWidget* owner) = 0;
    // Shows the menu and waits: the chosen command, 0 when dismissed.
    virtual int TrackPopup(int flags, int x, int y, QWidget* owner) = 0;

    // List. SetItemText sets the first cell of a row; with `add` set, a row
    // position equal to the count appends a row from the row template.
    // Returns 1 when done, 0 when not.
    virtual int SetItemText(int row, const std::wstring& text, bool add) = 0;
    virtual int SetItemTemplate(ISkinElement* rowTemplate) = 0;
    virtual int RemoveAt(int row) = 0;
    virtual int RemoveAll() = 0;
    virtual int SetCellText(int row, int column, const std::wstring& text, bool add) = 0;
    virtual std::wstring GetItemText(int row, int column) const = 0;
    virtual int SetItemData(int row, intptr_t data) = 0;
    virtual intptr_t GetItemData(int row) const = 0;
    virtual int RefreshList() = 0;
    virtual ISkinSelection* GetSelection() = 0;
    // List row: its elements.
    virtual ISkinForm* GetForm() = 0;
};

// A form opened on a host window.
class ISkinForm {
public:
    virtual ~ISkinForm() = default;
    // The named element of the form, or null. `extra` is unused.
    virtual ISkinElement* FindChild(const std::wstring& name, int extra = 0) = 0;
    virtual int SetEventSink(IEventBase* sink) = 0;
    // The widget the form is built on (a child of its host filling it).
    virtual QWidget* GetWidget() = 0;
};

class ISkinEngine {
public:
    virtual ~ISkinEngine() = default;
    // Builds the named form on `host`, filling it; null when the form file has
    // no such form or the host is null.
    virtual ISkinForm* OpenForm(const std::wstring& name, QWidget* host) = 0;
    // SKIN_KIND_ELEMENT: the element of `form`; SKIN_KIND_BITMAP and
    // SKIN_KIND_IMAGE: the ISkinImage of the package. Null when missing.
    virtual void* FindObject(int kind, const std::wstring& name, ISkinForm* form, int flags = 0xFFFF) = 0;
    // The image of a background being replaced: the engine drops what it
    // keeps decoded of it.
    virtual int ApplyImage(ISkinImage* image) = 0;
};

// Every image of a package stays in memory while the engine lives, so a
// package is bounded: an image of more than kMaxSkinImageBytes is left out,
// and a package declaring more images or more bytes in all than these is
// refused as a whole, before anything of it is unpacked. So is a package
// whose images, by their headers, decode to more than kMaxSkinDecodedBytes
// (the shipped skin decodes to about 13 MiB).
constexpr uint64_t kMaxSkinImageBytes = 16u << 20;
constexpr uint64_t kMaxSkinPackageBytes = 32u << 20;
constexpr uint64_t kMaxSkinImages = 4096;
constexpr uint64_t kMaxSkinDecodedBytes = 128u << 20;

// Opens the form file and the image package. Null when the form file cannot
// be read or parsed, or the package cannot be opened. A package refused for
// its size gives an engine with the built-in images (the package the program
// ships), and `refusal` (when given) receives the message for the user. The
// caller owns the engine.
ISkinEngine* OpenSkinW(const std::wstring& uiFile, const std::wstring& skinFile, int reserved1 = 0,
                       int reserved2 = 0, int flags = 1, std::wstring* refusal = nullptr);
