/*
 * Supplies the parts panels have in common and the two tip windows. Images used by several panels
 * live in the shared state and are loaded only when missing, while the reload functions load
 * theirs again each time. For the system buttons, Build creates the items and Place must then give
 * them their horizontal position, since they start without width.
 */
#include "panels.h"

#include "state.h"

namespace skeid {

CThemeBaseDraw::~CThemeBaseDraw() = default;

void CThemeBaseDraw::Init()
{
    if (!State().shared.head)
        LoadPicture("mainfrm_icon.png", State().shared.head);
}

CFrameBaseDraw::CFrameBaseDraw()
{
    if (State().shared.frame.isNull())
        LoadThemedBitmap("DialogFrame.bmp", State().shared.frame);
}

namespace {
const char* const kSysButtonNames[3] = {"sysbtn_minimiz.bmp", "sysbtn_maximize.bmp", "sysbtn_close.bmp"};
}

void CThemeSysBtnDraw::Build(IThemeWindow* owner)
{
    if (!m_sysBtns) {
        m_sysBtns = std::make_unique<CItemMgr>(owner, 3);
        for (int i = 0; i < 3; ++i) {
            auto button = std::make_unique<CItemSysButton>();
            // The ids 1, 2 and 3 follow the order of kSysButtonNames: minimise, maximise, close.
            button->id = i + 1;
            button->rect = ThemeRect{0, 3, 0, 19};
            m_sysBtns->put(i, std::move(button));
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (State().shared.sysButton[i].isNull())
            LoadThemedBitmap(kSysButtonNames[i], State().shared.sysButton[i]);
    }
}

void CThemeSysBtnDraw::Place(int cx)
{
    if (!m_sysBtns)
        return;
    for (int i = 0; i < 3; ++i) {
        CItemBase* button = m_sysBtns->item(i);
        // Buttons are 16 pixels wide and 17 apart. With cx 530 they span 471 to 487, 488 to 504
        // and 505 to 521.
        button->rect.left = cx + 17 * i - 59;
        button->rect.right = cx + 17 * i - 43;
    }
}

void ReloadSysButtons()
{
    for (int i = 0; i < 3; ++i)
        LoadThemedBitmap(kSysButtonNames[i], State().shared.sysButton[i]);
}

void CThemeTipPanel::ReloadImage()
{
    LoadThemedBitmap("TipPanel.bmp", m_bitmap);
}

void CThemeTipPanel::Draw(Dc& dc, int cx, int cy)
{
    dc.blit(0, 0, cx, cy, m_bitmap, 0, 0);
}

void CThemeTipStatePanel::ItemMgrInit(IThemeWindow* owner)
{
    m_itemMgr = std::make_unique<CItemMgr>(owner, 1);
    auto close = std::make_unique<CItemSysButton>();
    close->id = 3;
    close->rect = ThemeRect{384, 6, 400, 22};
    m_itemMgr->put(0, std::move(close));
}

uint32_t CThemeTipStatePanel::GetColor(int)
{
    // Sampled on first use, so ReloadImage must have run before.
    if (m_colour == 0)
        m_colour = PixelColorRef(m_bitmap, 10, 89);
    return m_colour;
}

void CThemeTipStatePanel::ReloadImage()
{
    LoadThemedBitmap("TipStatePanel.bmp", m_bitmap);
}

void CThemeTipStatePanel::Draw(Dc& dc, int, int)
{
    // The close button is part of the panel image; only its clicks are items.
    dc.blit(0, 0, 408, 107, m_bitmap, 0, 0);
}

} // namespace skeid
