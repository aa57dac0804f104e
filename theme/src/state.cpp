#include "state.h"

#include "items.h"
#include "panels.h"

namespace skeid {

namespace {
// False once the state is gone at unload: a host window destroyed after
// that has nothing to be forgotten by.
bool g_stateAlive = false;
} // namespace

SkeidState::SkeidState()
{
    g_stateAlive = true;
}

SkeidState::~SkeidState()
{
    g_stateAlive = false;
    // Panels go first: their managers still reach into this state.
    for (auto& panel : registry)
        panel.reset();
}

SkeidState& State()
{
    static SkeidState state;
    return state;
}

CThemeBaseDraw* PanelOf(int type)
{
    if (type < 0 || type >= kPanelTypes)
        return nullptr;
    return State().registry[size_t(type)].get();
}

void ResetState()
{
    SkeidState& s = State();
    for (auto& panel : s.registry)
        panel.reset();
    s.package.close();
    s.working = QImage();
    s.shared = SharedImages();
    s.caption.clear();
    s.currentTab = 6;
    s.voteChoiceOne = 1;
    s.themeColour = kBaseColour;
    s.shifts = ThemeShifts();
    s.hoverFlag = 0;
}

uint32_t SetThemeColour(uint32_t colour)
{
    SkeidState& s = State();
    s.themeColour = colour;
    s.shifts = ComputeShifts(colour);
    return s.shifts.textColour;
}

void AdjustThemeColour()
{
    SkeidState& s = State();
    for (auto& panel : s.registry) {
        if (!panel)
            continue;
        panel->FreeImage();
        panel->ReloadImage();
        panel->ReloadExtras();
    }
    LoadThemedBitmap("DialogFrame.bmp", s.shared.frame);
}

void ForgetWindow(IThemeWindow* window)
{
    if (!g_stateAlive || !window)
        return;
    SkeidState& s = State();
    // Managers first stop reaching the window; only then are the chat
    // window's own managers freed.
    for (CItemMgr* mgr : s.managers)
        if (mgr->owner() == window)
            mgr->ownerGone();
    for (auto& panel : s.registry)
        if (panel)
            panel->WindowGone(window);
}

} // namespace skeid
