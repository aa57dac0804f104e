// Drawn items (buttons, tabs, labels, check boxes that are not windows) and
// the item manager that finds the item under the mouse, moves items between
// their normal, hot and pressed states, keeps the tooltip text and reports
// clicks to the owner window. UI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dc.h"
#include "package.h"
#include "theme/skeid.h"

namespace skeid {

enum ItemState { kNormal = 0, kPressed = 1, kHot = 2, kFixed = 3, kDisabled = 4 };

// The tip whose item opens the contact card after the mouse rests on it.
extern const wchar_t* const kCardTip;
// Timer id of the hover timer on the owner window.
constexpr int kHoverTimerId = 0x5E1D;
constexpr int kHoverDelayMs = 1000;
// Tooltip texts wrap past this width.
constexpr int kToolTipMaxWidth = 200;

inline bool RectEmpty(const ThemeRect& r) { return r.right <= r.left || r.bottom <= r.top; }
inline bool RectContains(const ThemeRect& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// One drawn item; owned by its manager. UI thread.
class CItemBase {
public:
    virtual ~CItemBase() = default;
    // Base items are the chat image templates: red while pressed, white while hot.
    virtual void Draw(Dc& dc);

    int state = kNormal;
    int id = 0;
    ThemeRect rect;
    Picture image;
    Picture greyImage;
    std::wstring text;
    std::wstring tip;
    int data = 0;
    int visible = 1;
};

class CItemBtn : public CItemBase {
public:
    void Draw(Dc& dc) override;
};
class CItemPanBtn : public CItemBase {
public:
    void Draw(Dc& dc) override;
};
class CItemToolBtn : public CItemBase {
public:
    void Draw(Dc& dc) override;
};
class CItemMiniToolBtn : public CItemBase {
public:
    void Draw(Dc& dc) override;
};
class CItemVoteLabel : public CItemBase {
public:
    void Draw(Dc& dc) override;
};
// Data 0x0F / 0xFF: a check box; any other data: a vote option (0 unticked).
class CItemCheckButton : public CItemBase {
public:
    void Draw(Dc& dc) override;
};
class CItemSysButton : public CItemBase {
public:
    void Draw(Dc& dc) override;
};

// The items of one window and their mouse states. UI thread; its hover
// timer runs on the owner window's timers, so on the UI thread too.
class CItemMgr {
public:
    CItemMgr(IThemeWindow* owner, int slotCount);
    ~CItemMgr();
    CItemMgr(const CItemMgr&) = delete;
    CItemMgr& operator=(const CItemMgr&) = delete;

    void CreateToolTip();
    bool hasToolTip() const { return m_toolTip; }
    int HitTest(int x, int y) const;
    void SetItemState(int index, int state);
    // `tipSource` holds the tooltip texts at the same indexes.
    int OnMouse(uint32_t message, uintptr_t wParam, intptr_t lParam, const CItemMgr& tipSource);
    void DrawItems(Dc& dc);
    void DrawItemsWith(Dc& dc, const CItemMgr& templ);
    bool GetItemRect(int id, ThemeRect& out) const;
    intptr_t RelayEvent(ThemeMsg* msg);

    int size() const { return int(m_slots.size()); }
    CItemBase* item(int index) const;
    template <class T>
    T* put(int index, std::unique_ptr<T> item)
    {
        T* raw = item.get();
        m_slots.at(size_t(index)) = std::move(item);
        return raw;
    }
    int hot() const { return m_hot; }
    IThemeWindow* owner() const { return m_owner; }
    // The owner window object is being destroyed: nothing is sent to it again.
    void ownerGone() { m_owner = nullptr; }

private:
    bool ownerAlive() const { return m_owner && m_owner->exists(); }
    void send(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void setToolTipText(const std::wstring& text);
    void killHoverTimer();
    static std::wstring tipAt(const CItemMgr& source, int index);

    IThemeWindow* m_owner;
    int m_hot = -1;
    bool m_toolTip = false;
    std::vector<std::unique_ptr<CItemBase>> m_slots;
    bool m_tracking = false;
    bool m_timerRunning = false;
};

} // namespace skeid
