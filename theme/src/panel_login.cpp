/*
 * Paints the login panel in two parts: Draw does the frame, logo, caption and system buttons, and
 * ChlDraw a separate surface of field labels with a progress bar. Both use m_colour, a pixel taken
 * from the panel bitmap, so ReloadImage must run before ReloadExtras samples it again. The bar's
 * position advances by painting: each ChlDraw while waiting moves it one step.
 */
#include "panels.h"

#include "state.h"

namespace skeid {

void CThemeLoginPanel::Init()
{
    CThemeBaseDraw::Init();
    // The result is dropped: the call is made to fill m_colour, which Draw and ChlDraw read
    // directly.
    GetColor(0);
    if (State().package.contains("LoginPanel_icon.png"))
        LoadPicture("LoginPanel_icon.png", m_logo);
    State().caption = L"IM";
}

void CThemeLoginPanel::ItemMgrInit(IThemeWindow* owner)
{
    Build(owner);
    if (State().package.contains("progress.bmp"))
        LoadPlainBitmap("progress.bmp", m_progress);
}

void CThemeLoginPanel::sample()
{
    m_colour = PixelColorRef(m_bitmap, 20, 160);
}

void CThemeLoginPanel::ReloadExtras()
{
    ReloadSysButtons();
    sample();
}

void CThemeLoginPanel::ReloadImage()
{
    LoadThemedBitmap("LoginPanel.bmp", m_bitmap);
}

uint32_t CThemeLoginPanel::GetColor(int)
{
    // 0 stands for not yet sampled, so a bitmap whose pixel is really black is sampled at each
    // call.
    if (m_colour == 0)
        sample();
    return m_colour;
}

void CThemeLoginPanel::ItemRepos(int cx, int)
{
    Place(cx);
}

void CThemeLoginPanel::setWaiting(int waiting)
{
    m_waiting = waiting;
    // Only ending the wait rewinds the bar; a repeated nonzero value lets it run on.
    if (waiting == 0)
        m_step = 0;
}

void CThemeLoginPanel::Draw(Dc& dc, int cx, int cy)
{
    const QImage& bmp = m_bitmap;
    dc.blit(0, 0, 132, 160, bmp, 0, 0);
    for (int x = 132; x < cx - 124; x += 3)
        dc.blit(x, 0, 3, 160, bmp, 132, 0);
    dc.blit(cx - 124, 0, 124, 160, bmp, 135, 0);

    if (const Picture& head = State().shared.head)
        dc.drawImage(8, 5, *head);

    const int bottom = cy - 32;
    for (int y = 160; y < bottom; y += 10) {
        dc.blit(0, y, 3, 10, bmp, 0, 150);
        dc.blit(cx - 3, y, 3, 10, bmp, 256, 150);
    }

    dc.blit(0, bottom, 156, 32, bmp, 0, 160);
    for (int x = 156; x < cx - 100; x += 3)
        dc.blit(x, bottom, 3, 32, bmp, 156, 160);
    dc.blit(cx - 100, bottom, 100, 32, bmp, 159, 160);

    // When locked, white starts at 30 and covers the lower part of the top picture; otherwise the
    // colour starts below that picture and the logo goes on top.
    if (m_locked) {
        dc.fill(3, 30, cx - 3, bottom, 0xFFFFFF);
    } else {
        dc.fill(3, 160, cx - 3, bottom, m_colour);
        if (m_logo)
            dc.drawImage((cx - m_logo->width()) / 2 - 8, 59, *m_logo);
    }

    if (!State().caption.empty()) {
        dc.setFont(DefaultGuiFont());
        dc.setTextColor(State().shifts.textColour);
        dc.drawText(ThemeRect{28, 0, cx - 70, 28}, State().caption, kTextVCenter | kTextEllipsis);
    }

    if (m_sysBtns)
        m_sysBtns->DrawItems(dc);
}

void CThemeLoginPanel::ChlDraw(Dc& dc, const ThemeRect& rect)
{
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return;
    QImage memory(width, height, QImage::Format_RGB32);
    {
        Dc mem(memory);
        // A new QImage has undefined content, so the whole area is filled first.
        mem.fill(0, 0, width, height, m_colour);
        mem.setFont(DefaultGuiFont());
        mem.setTextColor(0xFFFFFF);
        mem.textOut(0, 0, L"电子邮件地址(E)：");
        mem.textOut(0, 48, L"密码(W)：");
        mem.textOut(0, 96, L"状态(u)：");
        if (m_waiting)
            drawProgress(mem, (width - 97) / 2);
    }
    dc.blit(0, 0, width, height, memory, 0, 0);
}

void CThemeLoginPanel::drawProgress(Dc& dc, int x)
{
    dc.fill(x, 166, x + 97, 167, 0xDED0BF);
    dc.fill(x, 167, x + 97, 168, 0xE5D7C9);
    dc.fill(x, 168, x + 97, 169, 0xEADFD1);
    dc.fill(x, 169, x + 97, 176, 0xEFE4D7);

    int at, width, sx = 0;
    // A 34 wide block moves 12 to the right per step inside a track of 97. Steps 0 and 1 show its
    // right-hand 15 and 27 pixels, step 6 runs from x + 53 to x + 87, and steps 7 to 9 cut it off
    // at x + 97.
    if (m_step == 0) {
        at = x; width = 15; sx = 19;
    } else if (m_step == 1) {
        at = x; width = 27; sx = 7;
    } else if (m_step <= 6) {
        at = x + 12 * m_step - 19; width = 34;
    } else if (m_step == 7) {
        at = x + 65; width = 32;
    } else if (m_step == 8) {
        at = x + 77; width = 20;
    } else {
        at = x + 89; width = 8;
    }
    dc.blit(at, 166, width, 10, m_progress, sx, 0);
    m_step = m_step <= 8 ? m_step + 1 : 0;
}

} // namespace skeid
