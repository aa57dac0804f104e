// The panels of the registry: each draws one kind of host window from its
// panel bitmap and owns that window's items. UI thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dc.h"
#include "items.h"

namespace skeid {

// One registry slot's panel: its bitmap, its items, and the operations the
// exports and a colour change reach it through. UI thread.
class CThemeBaseDraw {
public:
    // Virtual because the registry owns panels through pointers to this base, and freeing one must
    // run the derived destructor.
    virtual ~CThemeBaseDraw();
    // Loads the shared head image when no panel has yet.
    virtual void Init();
    // Panels that have items build m_itemMgr here for the given window; the default leaves it
    // null, so code reaching items must allow for that.
    virtual void ItemMgrInit(IThemeWindow* owner) { (void)owner; }
    // On a colour change AdjustThemeColour calls this first, then ReloadImage, then ReloadExtras,
    // for each panel in the registry.
    void FreeImage() { m_bitmap = QImage(); }
    // Runs after ReloadImage, so an override may rely on the panel bitmap having been reloaded
    // already.
    virtual void ReloadExtras() {}
    virtual void SysDiff() {}
    virtual void SnsDiff() {}
    virtual void MailDiff() {}
    virtual void WebStoreDiff() {}
    virtual void ChlDraw(Dc& dc, const ThemeRect& rect) { (void)dc; (void)rect; }
    virtual uint32_t GetColor(int which) { (void)which; return 0; }
    virtual void ReloadImage() {}
    virtual void ItemRepos(int cx, int cy) { (void)cx; (void)cy; }
    virtual CItemMgr* GetSysBtnItems() { return nullptr; }
    virtual void Draw(Dc& dc, int cx, int cy) { (void)dc; (void)cx; (void)cy; }
    // A window object is being destroyed.
    virtual void WindowGone(IThemeWindow* window) { (void)window; }

    // Becomes null in FreeImage and is filled again by ReloadImage; a panel that does not override
    // ReloadImage is left with a null image after a colour change.
    QImage m_bitmap;
    std::unique_ptr<CItemMgr> m_itemMgr;
};

// Second base of the calendar panel: makes sure the shared frame is loaded.
class CFrameBaseDraw {
public:
    // Runs as part of constructing the panel, before its Init, and loads the frame only while the
    // shared image is null.
    CFrameBaseDraw();
};

// Second base of the login panel: the minimise, maximise and close buttons.
class CThemeSysBtnDraw {
public:
    // May be called again: the buttons are created once, and only shared images that are still
    // null are loaded.
    void Build(IThemeWindow* owner);
    // Sets the horizontal edges only, from the window width; it does nothing before Build.
    void Place(int cx);

    std::unique_ptr<CItemMgr> m_sysBtns;
};

// The plain tip window.
class CThemeTipPanel : public CThemeBaseDraw {
public:
    void ReloadImage() override;
    void Draw(Dc& dc, int cx, int cy) override;
};

// The tip window with its own close button.
class CThemeTipStatePanel : public CThemeBaseDraw {
public:
    void ItemMgrInit(IThemeWindow* owner) override;
    uint32_t GetColor(int which) override;
    void ReloadImage() override;
    void Draw(Dc& dc, int cx, int cy) override;

    // 0 stands for not sampled yet; GetColor then reads the colour from the panel bitmap, so the
    // bitmap has to be loaded first.
    uint32_t m_colour = 0;
};

// Has two item managers: the inherited m_itemMgr and the m_sysBtns of its second base, which
// callers reach through GetSysBtnItems.
class CThemeLoginPanel : public CThemeBaseDraw, public CThemeSysBtnDraw {
public:
    void Init() override;
    void ItemMgrInit(IThemeWindow* owner) override;
    void ReloadExtras() override;
    void ReloadImage() override;
    uint32_t GetColor(int which) override;
    void ItemRepos(int cx, int cy) override;
    CItemMgr* GetSysBtnItems() override { return m_sysBtns.get(); }
    void ChlDraw(Dc& dc, const ThemeRect& rect) override;
    void Draw(Dc& dc, int cx, int cy) override;

    void setWaiting(int waiting);

    int m_step = 0;
    int m_waiting = 0;
    int m_locked = 0;
    Picture m_logo;
    QImage m_progress;
    uint32_t m_colour = 0;

private:
    void drawProgress(Dc& dc, int x);
    void sample();
};

// A square of the colour picker, in picker window coordinates.
struct ColorSwatch {
    int left, top, right, bottom;
    uint32_t colour; // 0x00RRGGBB
};

class CThemeMainPanel : public CThemeBaseDraw {
public:
    CThemeMainPanel();
    void Init() override;
    void ItemMgrInit(IThemeWindow* owner) override;
    void ReloadExtras() override;
    void ReloadImage() override;
    void SysDiff() override;
    void SnsDiff() override;
    void MailDiff() override;
    void WebStoreDiff() override;
    void ItemRepos(int cx, int cy) override;
    void Draw(Dc& dc, int cx, int cy) override;
    void WindowGone(IThemeWindow* window) override;

    int mailTip(int count);
    void activeProclaim(int active);
    void setLayout(const int* ids, int count);
    void paintPicker(Dc& dc);
    void pickerMouse(uint32_t message, uintptr_t wParam, intptr_t lParam);

    std::wstring m_name;
    std::wstring m_mood;
    QImage m_proclaimMark;
    // A plain pointer that does not own the picker window, so it must not be used once that window
    // is destroyed.
    IThemeWindow* m_picker = nullptr;
    std::vector<ColorSwatch> m_swatches;
    QImage m_pickerImage;
    int m_hoverSwatch = -1;
    int m_mailCount = 0;
    int m_mailWidth = 0;

private:
    // Gives null until ItemMgrInit has built the manager, so callers can run before the window has
    // items.
    CItemBase* slot(int i) const { return m_itemMgr ? m_itemMgr->item(i) : nullptr; }
    bool slotVisible(int i) const;
    void placeOptional(int index, int shown);
    int swatchAt(int x, int y) const;
};

// One panel object serves several chat windows, so managers and types are kept per window and not
// in the single inherited m_itemMgr.
class CThemeChatPanel : public CThemeBaseDraw {
public:
    ~CThemeChatPanel() override;
    void Init() override;
    void ItemMgrInit(IThemeWindow* owner) override;
    void ReloadExtras() override;
    void ReloadImage() override;
    uint32_t GetColor(int which) override;
    void WindowGone(IThemeWindow* window) override;

    CItemMgr* managerOf(IThemeWindow* window) const;
    // Adds the window or overwrites its type. It does not need a manager, so a type can be set
    // before the window has one.
    void setType(IThemeWindow* window, int type) { m_types[window] = type; }
    int typeOf(IThemeWindow* window) const;
    void reposition(IThemeWindow* window, int cx, int cy);
    int drawWindow(Dc& dc, IThemeWindow* window);
    bool hasManager(IThemeWindow* window) const { return m_windows.count(window) != 0; }

    int m_voiceHidden = 0;
    // Owns the managers but not the windows used as keys. ForgetWindow calls ownerGone on a
    // window's managers before WindowGone, so they no longer reach the window when they are freed.
    std::map<IThemeWindow*, std::unique_ptr<CItemMgr>> m_windows;
    std::map<IThemeWindow*, int> m_types;
    uint32_t m_colours[2] = {0, 0};

private:
    void dropClosedWindows();
};

class CThemeVotePanel : public CThemeBaseDraw {
public:
    CThemeVotePanel();
    void Init() override;
    void ItemMgrInit(IThemeWindow* owner) override;
    void ReloadImage() override;
    void Draw(Dc& dc, int cx, int cy) override;

    // Tied to the slot layout in ItemMgrInit: options fill slots 4 to 8 and the window buttons sit
    // at 9 and 10 of 11. A larger value would run into the buttons unless those numbers change
    // too.
    static constexpr int kOptionSlots = 5;
    CItemBase* slot(int i) const { return m_itemMgr ? m_itemMgr->item(i) : nullptr; }
    // Takes an option index from 0 to 4 and returns null outside that range or without a manager,
    // so callers have to test the result.
    CItemBase* option(int index) const;

    void showVote(int show);
    void setLabel(int tab, int mode);
    void dataStatus(int which, int status);
    void detail(int which, const wchar_t* title, int total, const VoteOption* options, int count);
    void detailOne(const int* indexes, int count);
    int showOpts(int show);
    void deleteOpts(int which);
    void setCheck(int index, int checked);
    int isCheck(int index) const;
    void checkMulti(int checked);
    int isMulti() const;
    void uninit();

    // 0, 1 and 2 match the label slots: new vote, current vote and history. The start value is 1
    // because the first label begins hidden.
    int m_tab = 1;
    // One bit per tab, 1 << tab. For tabs 1 and 2 a set bit (2 or 4) shows the results in place of
    // the list; for tab 0 it hides the multiple-choice box.
    int m_detail = 0;
    int m_currentStatus = -1;
    int m_historyStatus = -1;
    // Has one entry per option of the current vote, and its size is the limit detailOne checks
    // indexes against.
    std::vector<int> m_currentCounts;
    std::vector<int> m_historyCounts;
    // Runs parallel to m_historyCounts; detail fills both in the same loop and they must be
    // cleared together.
    std::vector<std::wstring> m_historyTexts;
    // Number of participants, not the sum of the counts; it is the divisor for bar widths and
    // shares, and 0 makes each row show 0%.
    int m_currentTotal = 0;
    int m_historyTotal = 0;
    std::wstring m_currentTitle;
    std::wstring m_historyTitle;
    int m_currentOptions = 0;
    int m_historyOptions = 0;
    QImage m_pictureBtn, m_leftBar, m_label, m_warnIcon, m_listBar;

private:
    void drawListHeader(Dc& dc, int cx);
    void drawResults(Dc& dc, int cx, const std::vector<int>& counts, int total, const std::vector<std::wstring>* texts);
};

// The second base loads the shared frame during construction, so the panel has no need to load it
// itself.
class CThemeCalendarPanel : public CThemeBaseDraw, public CFrameBaseDraw {
public:
    void Init() override;
    void ItemMgrInit(IThemeWindow* owner) override;
    void ReloadExtras() override;
    void Draw(Dc& dc, int cx, int cy) override;

    CItemBase* slot(int i) const { return m_itemMgr ? m_itemMgr->item(i) : nullptr; }
    void setMode(int detail);
    void week(int show);
    void check(int itemId, int checked);
    int isCheck(int itemId) const;
    void uninit();

    QImage m_barTitle, m_dateTitle, m_label;
    int m_repeatType = -1;
    int m_detailMode = 0;
};

// Loads the three system-button bitmaps again (themed).
void ReloadSysButtons();

// Vote result percentage as shown: one decimal, with a ".0" dropped.
std::wstring FormatShare(int count, int total);

} // namespace skeid
