// The library's process-wide state: the package, the panel registry, the
// images several panels share, the theme colour and the small values the
// exports set. Made when the library is loaded, freed when it is unloaded.
// UI thread.
#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>

#include <QImage>

#include "colour.h"
#include "package.h"
#include "theme/skeid.h"

namespace skeid {

class CItemMgr;
class CThemeBaseDraw;

constexpr int kPanelTypes = 7;

struct SharedImages {
    QImage frame;        // "DialogFrame.bmp", themed
    QImage sysButton[3]; // minimise, maximise, close; themed
    Picture head;        // "mainfrm_icon.png" or the female variant
    QImage check;        // "VotePanel_check.bmp", plain
    QImage tabSprite;    // "MainPanel_Type.bmp", themed
    QImage mainBtnHot;   // "MainPanel_Btn_Hot.bmp", themed
    QImage chatToolHot;  // "ChatPanel_ToolBtn_Hot.bmp", themed
    QImage chatMiniHot;  // "ChatPanel_MiniToolBtn_Hot.bmp", themed
    QImage chatMiniDown; // "ChatPanel_MiniToolBtn_Down.bmp", themed
};

struct SkeidState {
    SkeidState();
    ~SkeidState();

    // Every live item manager, so that a destroyed window can be forgotten.
    // Declared before the registry: the panels' managers leave it as the
    // registry is freed.
    std::set<CItemMgr*> managers;
    ThemePackage package;
    QImage working;
    SharedImages shared;
    std::wstring caption;
    int currentTab = 6;
    int voteChoiceOne = 1;
    uint32_t themeColour = kBaseColour;
    ThemeShifts shifts;
    int hoverFlag = 0;
    bool initialized = false;
    std::array<std::unique_ptr<CThemeBaseDraw>, kPanelTypes> registry;
};

SkeidState& State();

// The panel of a type, or null (also for a type outside 0..6).
CThemeBaseDraw* PanelOf(int type);
template <class T>
T* PanelAs(int type)
{
    return dynamic_cast<T*>(PanelOf(type));
}

// Back to the state of a freshly loaded library (tests).
void ResetState();

// Stores the theme colour and derives the shifts; returns the text colour.
uint32_t SetThemeColour(uint32_t colour);
// Reloads and recolours every panel's images and the shared frame.
void AdjustThemeColour();
// A host window object is being destroyed: forget it everywhere.
void ForgetWindow(IThemeWindow* window);

} // namespace skeid
