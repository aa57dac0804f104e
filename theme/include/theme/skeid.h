// libSkeid: draws the skinned surfaces of the client (login, main, chat, tip,
// vote and calendar windows) from a packed theme file, owns the drawn buttons
// ("items") with their hover and pressed states, and reports clicks back to
// the host through its windows.
//
// The host owns the windows. A window is handed to the library as an
// IThemeWindow: the library asks it for its client size, invalidates parts
// of it, starts and kills its timers and sends it messages. A drawing surface
// is a QImage that the library paints with QPainter for the length of a call.
//
// UI thread only: every export, and every IThemeWindow call the library
// makes, runs on the host's user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QImage;

#define SKEID_EXPORT __attribute__((visibility("default")))

// A rectangle in client coordinates; right and bottom are exclusive.
struct ThemeRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

class IThemeWindow;

// One message as the host's message loop saw it (for the tooltip relay).
struct ThemeMsg {
    IThemeWindow* window = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// Messages the library sends to its windows (numbers the windows expect).
enum ThemeMessage : uint32_t {
    THEME_WM_USER = 1024,
    THEME_WM_COMMAND = THEME_WM_USER + 1,      // wParam: item id (20 also: hover on the card button)
    THEME_WM_PICKER = THEME_WM_USER + 2,       // colour picker clicked; lParam 1: "other colour"
    THEME_WM_HIDECARD = THEME_WM_USER + 3,     // hide the contact card
    THEME_WM_SYSCOMMAND = 0x0112,              // wParam: one of the THEME_SC_ values
    THEME_WM_MOUSEMOVE = 0x0200,
    THEME_WM_LBUTTONDOWN = 0x0201,
    THEME_WM_LBUTTONUP = 0x0202,
    THEME_WM_MOUSELEAVE = 0x02A3,
};
enum ThemeSysCommand : uintptr_t {
    THEME_SC_MINIMIZE = 0xF020,
    THEME_SC_MAXIMIZE = 0xF030,
    THEME_SC_CLOSE = 0xF060,
    THEME_SC_RESTORE = 0xF120,
};
// wParam bit of the mouse messages: the left button is down.
constexpr uintptr_t THEME_MK_LBUTTON = 0x0001;

// The host's window as the library uses it. The library keeps these
// pointers in its item managers; when a window object is destroyed its base
// destructor tells the library, which drops everything it kept for it (item
// managers of chat windows, the colour picker), so a closed window is never
// reached again.
class SKEID_EXPORT IThemeWindow {
public:
    IThemeWindow() = default;
    IThemeWindow(const IThemeWindow&) = delete;
    IThemeWindow& operator=(const IThemeWindow&) = delete;
    virtual ~IThemeWindow();

    // False once the window is closed though the object lives on (pooled).
    virtual bool exists() const { return true; }
    virtual int clientWidth() const = 0;
    virtual int clientHeight() const = 0;
    virtual bool isMaximized() const { return false; }
    // Delivered at once, on the calling (UI) thread.
    virtual intptr_t sendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // `rect` null: the whole client area.
    virtual void invalidate(const ThemeRect* rect, bool erase) = 0;
    // Asks for one THEME_WM_MOUSELEAVE when the mouse leaves; true when granted.
    virtual bool trackMouseLeave() { return true; }
    // One-shot timer by id on this window; starting an id again replaces it.
    virtual void setTimer(int id, int milliseconds, std::function<void()> callback) = 0;
    virtual void killTimer(int id) = 0;
    // The tooltip the library keeps for the window: its text changed (empty:
    // nothing to show), and a message relayed to it (the answer is returned
    // by THEME_relayEvent).
    virtual void toolTipText(const std::wstring& text) { (void)text; }
    // The widest the tooltip may grow before its text wraps, in pixels.
    virtual void toolTipMaxWidth(int pixels) { (void)pixels; }
    virtual intptr_t toolTipRelay(const ThemeMsg& msg) { (void)msg; return 0; }
};

// One option of a vote as the host holds it.
struct VoteOption {
    const wchar_t* text;   // null: empty text
    int32_t votes;
    int32_t flag;          // first record: non-zero means one choice only
};

// Panel types (registry slots).
enum ThemePanelType {
    THEME_PANEL_LOGIN = 0,
    THEME_PANEL_MAIN = 1,
    THEME_PANEL_CHAT = 2,
    THEME_PANEL_TIP = 3,
    THEME_PANEL_VOTE = 4,
    THEME_PANEL_CALENDAR = 5,
    THEME_PANEL_TIPSTATE = 6,
};

extern "C" {

// Library lifetime and package.
SKEID_EXPORT int SkeidInitialize();
SKEID_EXPORT void SkeidUnInitialize();
// Opens the theme package (a zip file; its password is the setting
// [Theme] PackagePassword). 1 opened, 0 failed or path null.
SKEID_EXPORT int THEME_load(const char* path);
SKEID_EXPORT int THEME_init(int type);
SKEID_EXPORT void THEME_unInit(int type);
// *out receives a new image the caller deletes; untouched when the entry is
// missing or unreadable. An image already in *out is deleted first.
SKEID_EXPORT void THEME_getHBitmap(const char* name, QImage** out, int recolour);
SKEID_EXPORT void THEME_setCaption(const wchar_t* text);

// Theme colour (0x00RRGGBB); sampled colours are COLORREF (0x00BBGGRR).
SKEID_EXPORT int THEME_setRGB(uint32_t colour);
SKEID_EXPORT uint32_t THEME_getRGB();
SKEID_EXPORT int THEME_RGBAdjustment();
SKEID_EXPORT uint32_t THEME_getColor(int type, int which);

// Drawing.
SKEID_EXPORT void THEME_drawImpl(QImage* dc, const ThemeRect* rect, int type, int buffered);
SKEID_EXPORT int THEME_drawMultiImpl(QImage* dc, IThemeWindow* chatWnd);
SKEID_EXPORT void THEME_chlDraw(QImage* dc, const ThemeRect* rect);
SKEID_EXPORT void THEME_sysDiff(int type);
SKEID_EXPORT void THEME_snsDiff(int type);
SKEID_EXPORT void THEME_mailDiff(int type);
SKEID_EXPORT void THEME_WebStoreDiff(int type);

// Items and input.
SKEID_EXPORT int THEME_itemMgrInit(IThemeWindow* owner, int type);
SKEID_EXPORT int THEME_mouseAction(IThemeWindow* wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, int type);
SKEID_EXPORT intptr_t THEME_relayEvent(IThemeWindow* wnd, ThemeMsg* msg, int type);
SKEID_EXPORT void THEME_itemRepos(IThemeWindow* wnd, int cx, int cy, int type);
SKEID_EXPORT void THEME_getRect(IThemeWindow* wnd, int itemId, ThemeRect* out, int type);
SKEID_EXPORT void THEME_itemHide(int type);

// Main panel.
SKEID_EXPORT void THEME_setLayout(const int* tabIds, int count);
SKEID_EXPORT void THEME_setPanel(int tabId);
SKEID_EXPORT int THEME_getPanel();
SKEID_EXPORT void THEME_setName(const wchar_t* text);
SKEID_EXPORT void THEME_setMood(const wchar_t* text);
SKEID_EXPORT int THEME_mailTip(int count);
SKEID_EXPORT void THEME_activeProclaim(int active);
SKEID_EXPORT void* THEME_panColorHwnd(IThemeWindow* picker);
SKEID_EXPORT void THEME_panColor(QImage* dc);
SKEID_EXPORT int THEME_panColorOnMouse(uint32_t msg, uintptr_t wParam, intptr_t lParam);

// Chat panel.
SKEID_EXPORT void THEME_chatPanType(IThemeWindow* chatWnd, int type);
SKEID_EXPORT int THEME_chatPanGender(int male);

// Login panel; the pointers returned are only to be tested against null.
SKEID_EXPORT void* THEME_voteTip();
SKEID_EXPORT void* THEME_waitLogging(int waiting);
SKEID_EXPORT void* THEME_lockApp(int locked);

// Vote panel.
SKEID_EXPORT void THEME_showVote(int show);
SKEID_EXPORT void THEME_setVoteLabel(int tab, int mode);
SKEID_EXPORT void THEME_voteDataStaus(int which, int status);
SKEID_EXPORT void THEME_voteDetail(int which, const wchar_t* title, int total, const VoteOption* options, int count);
SKEID_EXPORT void THEME_voteDetailOne(const int* optionIndexes, int count);
SKEID_EXPORT int THEME_voteShowOpts(int show);
SKEID_EXPORT void THEME_voteDeleteOpts(int which);
SKEID_EXPORT void THEME_voteSetCheck(int index, int checked);
SKEID_EXPORT int THEME_voteIsCheck(int index);
SKEID_EXPORT void THEME_checkMulti(int checked);
SKEID_EXPORT int THEME_isMulti();
SKEID_EXPORT void THEME_uninitVote();

// Calendar panel.
SKEID_EXPORT void THEME_calendarMode(int detail);
SKEID_EXPORT void THEME_calendarCheck(int itemId, int checked);
SKEID_EXPORT int THEME_calendarIsCheck(int itemId);
SKEID_EXPORT void* THEME_calendarRptType(int repeatType);
SKEID_EXPORT void THEME_calendarWeek(int show);
SKEID_EXPORT void THEME_uninitCalendar();

} // extern "C"
