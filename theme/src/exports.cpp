// The library's C boundary: every export finds its panel in the registry and
// does nothing (returning 0 or null) when the slot is empty or holds another
// kind of panel.
#include "theme/skeid.h"

#include <memory>

#include "items.h"
#include "panels.h"
#include "state.h"

using namespace skeid;

namespace {

// Indexed by panel type. THEME_init handles the calendar before it reads this table, because that
// panel is built without a package bitmap.
const char* const kPanelEntries[kPanelTypes] = {
    "LoginPanel.bmp", "MainPanel.bmp", "ChatPanel.bmp", "TipPanel.bmp", "DialogFrame.bmp", nullptr, "TipStatePanel.bmp",
};

std::unique_ptr<CThemeBaseDraw> makePanel(int type)
{
    switch (type) {
    case THEME_PANEL_LOGIN: return std::make_unique<CThemeLoginPanel>();
    case THEME_PANEL_MAIN: return std::make_unique<CThemeMainPanel>();
    case THEME_PANEL_CHAT: return std::make_unique<CThemeChatPanel>();
    case THEME_PANEL_TIP: return std::make_unique<CThemeTipPanel>();
    case THEME_PANEL_VOTE: return std::make_unique<CThemeVotePanel>();
    case THEME_PANEL_CALENDAR: return std::make_unique<CThemeCalendarPanel>();
    case THEME_PANEL_TIPSTATE: return std::make_unique<CThemeTipStatePanel>();
    default: return nullptr;
    }
}

// These lookups run afresh on every call and the result is not kept, because THEME_unInit can
// destroy a panel between two exports.
CThemeMainPanel* mainPanel() { return PanelAs<CThemeMainPanel>(THEME_PANEL_MAIN); }
CThemeChatPanel* chatPanel() { return PanelAs<CThemeChatPanel>(THEME_PANEL_CHAT); }
CThemeLoginPanel* loginPanel() { return PanelAs<CThemeLoginPanel>(THEME_PANEL_LOGIN); }
CThemeVotePanel* votePanel() { return PanelAs<CThemeVotePanel>(THEME_PANEL_VOTE); }
CThemeCalendarPanel* calendarPanel() { return PanelAs<CThemeCalendarPanel>(THEME_PANEL_CALENDAR); }

} // namespace

IThemeWindow::~IThemeWindow()
{
    // Item managers hold a raw pointer to their owner window, so its end has to be reported. The
    // derived part of the object is already gone here, so `this` serves as an address to match and
    // not as a window to call.
    ForgetWindow(this);
}

extern "C" {

int SkeidInitialize()
{
    // Qt's drawing needs no start-up of its own; the host's QGuiApplication
    // provides the fonts.
    State().initialized = true;
    // Zero is the normal result here, while THEME_load and THEME_init return 1 for success.
    return 0;
}

void SkeidUnInitialize()
{
    // Only the flag changes. Panels stay in the registry until THEME_unInit is called for their
    // type.
    State().initialized = false;
}

int THEME_load(const char* path)
{
    if (!path)
        return 0;
    return State().package.open(path, PackagePassword()) ? 1 : 0;
}

int THEME_init(int type)
{
    if (type < 0 || type >= kPanelTypes)
        return 0;
    SkeidState& state = State();
    // A second call for a loaded type succeeds without reading the bitmap again. To rebuild a
    // panel, call THEME_unInit first.
    if (state.registry[size_t(type)])
        return 1;
    if (type == THEME_PANEL_CALENDAR) {
        auto panel = makePanel(type);
        panel->Init();
        state.registry[size_t(type)] = std::move(panel);
        return 1;
    }
    const char* entry = kPanelEntries[type];
    if (!state.package.contains(entry))
        return 0;
    auto panel = makePanel(type);
    panel->FreeImage();
    // A failed load drops the local panel and leaves the slot empty, so the call can be repeated
    // once the package can supply the bitmap.
    if (!LoadThemedBitmap(entry, panel->m_bitmap))
        return 0;
    // Init runs with the bitmap in place but before the panel is registered, so a registry lookup
    // made during Init would still find the slot empty.
    panel->Init();
    state.registry[size_t(type)] = std::move(panel);
    return 1;
}

void THEME_unInit(int type)
{
    // Destroys the panel, so pointers handed out earlier by exports such as THEME_lockApp are
    // dangling afterwards.
    if (type >= 0 && type < kPanelTypes)
        State().registry[size_t(type)].reset();
}

void THEME_getHBitmap(const char* name, QImage** out, int recolour)
{
    if (!out)
        return;
    // Loading into a local image keeps the caller's old picture intact when the load fails.
    QImage image;
    const bool ok = recolour ? LoadThemedBitmap(name, image) : LoadPlainBitmap(name, image);
    if (!ok)
        return;
    // `*out` must be null or an image made with new, since it is deleted here. The caller owns the
    // replacement and has to delete it.
    delete *out;
    *out = new QImage(std::move(image));
}

void THEME_setCaption(const wchar_t* text)
{
    State().caption = text ? text : L"";
}

int THEME_setRGB(uint32_t colour)
{
    return int(SetThemeColour(colour));
}

uint32_t THEME_getRGB()
{
    return State().themeColour;
}

int THEME_RGBAdjustment()
{
    AdjustThemeColour();
    return 0;
}

uint32_t THEME_getColor(int type, int which)
{
    CThemeBaseDraw* panel = PanelOf(type);
    return panel ? panel->GetColor(which) : 0;
}

void THEME_drawImpl(QImage* dc, const ThemeRect* rect, int type, int buffered)
{
    CThemeBaseDraw* panel = PanelOf(type);
    if (!panel || !dc || dc->isNull() || !rect)
        return;
    // The subtraction is done in 64 bits so that extreme coordinates cannot overflow: right =
    // 2147483647 with left = -1 gives 2147483648, which SaneSize then refuses. Only the size of
    // the rectangle is used; its left and top do not move the drawing, which starts at (0, 0) of
    // `dc`.
    const int64_t w64 = int64_t(rect->right) - rect->left;
    const int64_t h64 = int64_t(rect->bottom) - rect->top;
    if (!SaneSize(w64, h64))
        return;
    const int width = int(w64);
    const int height = int(h64);
    // Unbuffered drawing goes straight onto the host's image, so whatever the panel leaves
    // unpainted keeps its old content. An empty size still reaches Draw on this path, while the
    // buffered path returns early.
    if (!buffered) {
        Dc target(*dc);
        panel->Draw(target, width, height);
        return;
    }
    if (width <= 0 || height <= 0)
        return;
    QImage memory(width, height, dc->format());
    if (memory.isNull())
        return;
    // A new QImage holds undefined pixels. After this fill, areas the panel does not paint come
    // out black on the target, because the final blit replaces everything it covers.
    memory.fill(Qt::black);
    {
        // The inner scope ends the painter on `memory` before that image is read as the source of
        // the blit.
        Dc offscreen(memory);
        panel->Draw(offscreen, width, height);
    }
    Dc target(*dc);
    target.blit(0, 0, width, height, memory, 0, 0);
}

int THEME_drawMultiImpl(QImage* dc, IThemeWindow* chatWnd)
{
    CThemeChatPanel* chat = chatPanel();
    if (!chat || !dc || dc->isNull())
        return 0;
    Dc target(*dc);
    return chat->drawWindow(target, chatWnd);
}

void THEME_chlDraw(QImage* dc, const ThemeRect* rect)
{
    if (!dc || dc->isNull() || !rect || !SaneSize(int64_t(rect->right) - rect->left, int64_t(rect->bottom) - rect->top))
        return;
    for (auto& panel : State().registry) {
        if (panel) {
            // Each panel gets its own Dc, so a font, text colour or painter setting chosen by one
            // does not carry over to the next.
            Dc target(*dc);
            panel->ChlDraw(target, *rect);
        }
    }
}

void THEME_sysDiff(int type)
{
    if (CThemeBaseDraw* panel = PanelOf(type))
        panel->SysDiff();
}

void THEME_snsDiff(int type)
{
    if (CThemeBaseDraw* panel = PanelOf(type))
        panel->SnsDiff();
}

void THEME_mailDiff(int type)
{
    if (CThemeBaseDraw* panel = PanelOf(type))
        panel->MailDiff();
}

void THEME_WebStoreDiff(int type)
{
    if (CThemeBaseDraw* panel = PanelOf(type))
        panel->WebStoreDiff();
}

int THEME_itemMgrInit(IThemeWindow* owner, int type)
{
    CThemeBaseDraw* panel = PanelOf(type);
    // Tip panels are refused here even when one is loaded, so 0 does not prove that the slot is
    // empty.
    if (!panel || type == THEME_PANEL_TIP)
        return 0;
    panel->ItemMgrInit(owner);
    return 1;
}

int THEME_mouseAction(IThemeWindow* wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, int type)
{
    CThemeBaseDraw* panel = PanelOf(type);
    if (!panel)
        return 0;
    // Each chat window has its own manager with its own mouse states, while the tooltip texts come
    // from the panel's shared m_itemMgr at the same indexes. Both must exist before a message is
    // handled.
    if (auto* chat = dynamic_cast<CThemeChatPanel*>(panel)) {
        CItemMgr* mgr = chat->managerOf(wnd);
        if (!mgr || !chat->m_itemMgr)
            return 0;
        return mgr->OnMouse(msg, wParam, lParam, *chat->m_itemMgr);
    }
    // A handled message may have closed the window and the panel with it;
    // nothing of the panel is touched after that.
    if (CItemMgr* sys = panel->GetSysBtnItems(); sys && sys->OnMouse(msg, wParam, lParam, *sys))
        return 1;
    // OnMouse sends nothing to the owner on the paths that return 0, so the panel is still there
    // when its own items are asked. Here the manager serves as its own source of tooltip texts.
    if (CItemMgr* own = panel->m_itemMgr.get())
        return own->OnMouse(msg, wParam, lParam, *own);
    return 0;
}

intptr_t THEME_relayEvent(IThemeWindow* wnd, ThemeMsg* msg, int type)
{
    CThemeBaseDraw* panel = PanelOf(type);
    if (!panel)
        return 0;
    if (auto* chat = dynamic_cast<CThemeChatPanel*>(panel)) {
        CItemMgr* mgr = chat->managerOf(wnd);
        return mgr ? mgr->RelayEvent(msg) : 0;
    }
    // Panels other than chat have a single manager, so `wnd` plays no part in the choice.
    return panel->m_itemMgr ? panel->m_itemMgr->RelayEvent(msg) : 0;
}

void THEME_itemRepos(IThemeWindow* wnd, int cx, int cy, int type)
{
    if (type < 0 || type > 2 || !SaneSize(cx, cy))
        return;
    CThemeBaseDraw* panel = PanelOf(type);
    if (!panel)
        return;
    // A chat panel serves several windows and needs to know which one was resized; the others are
    // laid out from the size alone.
    if (auto* chat = dynamic_cast<CThemeChatPanel*>(panel))
        chat->reposition(wnd, cx, cy);
    else
        panel->ItemRepos(cx, cy);
}

void THEME_getRect(IThemeWindow* wnd, int itemId, ThemeRect* out, int type)
{
    CThemeBaseDraw* panel = PanelOf(type);
    if (!panel || !out)
        return;
    CItemMgr* mgr = nullptr;
    if (auto* chat = dynamic_cast<CThemeChatPanel*>(panel))
        mgr = chat->managerOf(wnd);
    else
        mgr = panel->m_itemMgr.get();
    // `out` is left untouched when there is no manager or no item has this id, so the caller
    // should set it beforehand.
    if (mgr)
        mgr->GetItemRect(itemId, *out);
}

void THEME_itemHide(int type)
{
    if (type != THEME_PANEL_CHAT)
        return;
    if (CThemeChatPanel* chat = chatPanel())
        chat->m_voiceHidden = 1;
}

void THEME_setLayout(const int* tabIds, int count)
{
    if (CThemeMainPanel* panel = mainPanel())
        panel->setLayout(tabIds, count);
}

void THEME_setPanel(int tabId)
{
    // The tab is kept in the shared state and not in the main panel, so it can be set before that
    // panel is loaded and outlives its removal. CItemPanBtn::Draw compares it with the item's id
    // to pick the selected picture. No repaint is requested here.
    State().currentTab = tabId;
}

int THEME_getPanel()
{
    return State().currentTab;
}

void THEME_setName(const wchar_t* text)
{
    // A null pointer clears the name, since a std::wstring cannot be assigned from null. The text
    // is copied, so the caller's buffer may be released after the call.
    if (CThemeMainPanel* panel = mainPanel())
        panel->m_name = text ? text : L"";
}

void THEME_setMood(const wchar_t* text)
{
    if (CThemeMainPanel* panel = mainPanel())
        panel->m_mood = text ? text : L"";
}

int THEME_mailTip(int count)
{
    CThemeMainPanel* panel = mainPanel();
    return panel ? panel->mailTip(count) : 0;
}

void THEME_activeProclaim(int active)
{
    if (CThemeMainPanel* panel = mainPanel())
        panel->activeProclaim(active);
}

void* THEME_panColorHwnd(IThemeWindow* picker)
{
    CThemeMainPanel* panel = mainPanel();
    if (!panel)
        return nullptr;
    // The picker is kept as a raw pointer, and passing null clears it. The returned panel address
    // stays owned by the registry and must not be deleted.
    panel->m_picker = picker;
    return panel;
}

void THEME_panColor(QImage* dc)
{
    CThemeMainPanel* panel = mainPanel();
    if (!panel || !dc || dc->isNull())
        return;
    Dc target(*dc);
    panel->paintPicker(target);
}

int THEME_panColorOnMouse(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
    if (CThemeMainPanel* panel = mainPanel())
        panel->pickerMouse(msg, wParam, lParam);
    // The result is 0 whether or not a main panel took the message, so it cannot tell the host
    // that the message was handled.
    return 0;
}

void THEME_chatPanType(IThemeWindow* chatWnd, int type)
{
    if (CThemeChatPanel* chat = chatPanel(); chat && chatWnd)
        chat->setType(chatWnd, type);
}

int THEME_chatPanGender(int male)
{
    if (!chatPanel())
        return 0;
    const char* entry = male ? "mainfrm_icon.png" : "mainfrm_iconfemale.png";
    // Checking the package first means a missing entry leaves the current head picture as it is.
    // The picture sits in the shared state, so one call changes it for whatever draws from there.
    if (!State().package.contains(entry))
        return 0;
    return LoadPicture(entry, State().shared.head) ? 1 : 0;
}

void* THEME_voteTip()
{
    // The login panel's address is returned, or null when that panel is not loaded. The registry
    // keeps ownership.
    return loginPanel();
}

void* THEME_waitLogging(int waiting)
{
    CThemeLoginPanel* panel = loginPanel();
    if (panel)
        panel->setWaiting(waiting);
    // The pointer also tells the host whether the state was applied: null means no login panel was
    // there to take it.
    return panel;
}

void* THEME_lockApp(int locked)
{
    CThemeLoginPanel* panel = loginPanel();
    if (panel)
        panel->m_locked = locked;
    return panel;
}

void THEME_showVote(int show)
{
    if (CThemeVotePanel* panel = votePanel())
        panel->showVote(show);
}

void THEME_setVoteLabel(int tab, int mode)
{
    if (CThemeVotePanel* panel = votePanel())
        panel->setLabel(tab, mode);
}

void THEME_voteDataStaus(int which, int status)
{
    if (CThemeVotePanel* panel = votePanel())
        panel->dataStatus(which, status);
}

void THEME_voteDetail(int which, const wchar_t* title, int total, const VoteOption* options, int count)
{
    // The call is dropped when the vote panel is not loaded; nothing is stored for later.
    // THEME_init for that type therefore has to come before the vote data.
    if (CThemeVotePanel* panel = votePanel())
        panel->detail(which, title, total, options, count);
}

void THEME_voteDetailOne(const int* optionIndexes, int count)
{
    if (CThemeVotePanel* panel = votePanel())
        panel->detailOne(optionIndexes, count);
}

int THEME_voteShowOpts(int show)
{
    CThemeVotePanel* panel = votePanel();
    return panel ? panel->showOpts(show) : 0;
}

void THEME_voteDeleteOpts(int which)
{
    if (CThemeVotePanel* panel = votePanel())
        panel->deleteOpts(which);
}

void THEME_voteSetCheck(int index, int checked)
{
    if (CThemeVotePanel* panel = votePanel())
        panel->setCheck(index, checked);
}

int THEME_voteIsCheck(int index)
{
    CThemeVotePanel* panel = votePanel();
    // A missing panel also reads as 0, so this result alone does not show that the option exists.
    return panel ? panel->isCheck(index) : 0;
}

void THEME_checkMulti(int checked)
{
    if (CThemeVotePanel* panel = votePanel())
        panel->checkMulti(checked);
}

int THEME_isMulti()
{
    CThemeVotePanel* panel = votePanel();
    return panel ? panel->isMulti() : 0;
}

void THEME_uninitVote()
{
    // Unlike THEME_unInit, this leaves the panel in its registry slot, so later vote exports still
    // find it.
    if (CThemeVotePanel* panel = votePanel())
        panel->uninit();
}

void THEME_calendarMode(int detail)
{
    if (CThemeCalendarPanel* panel = calendarPanel())
        panel->setMode(detail);
}

void THEME_calendarCheck(int itemId, int checked)
{
    if (CThemeCalendarPanel* panel = calendarPanel())
        panel->check(itemId, checked);
}

int THEME_calendarIsCheck(int itemId)
{
    CThemeCalendarPanel* panel = calendarPanel();
    return panel ? panel->isCheck(itemId) : 0;
}

void* THEME_calendarRptType(int repeatType)
{
    CThemeCalendarPanel* panel = calendarPanel();
    if (panel)
        panel->m_repeatType = repeatType;
    // Non-null means that the repeat type was stored; the value itself is kept as given, without a
    // range check.
    return panel;
}

void THEME_calendarWeek(int show)
{
    if (CThemeCalendarPanel* panel = calendarPanel())
        panel->week(show);
}

void THEME_uninitCalendar()
{
    if (CThemeCalendarPanel* panel = calendarPanel())
        panel->uninit();
}

} // extern "C"
