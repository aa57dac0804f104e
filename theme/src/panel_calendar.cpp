/*
 * Paints the calendar panel's frame, headings and labels from bitmaps and keeps its check boxes in
 * a ten-slot item manager. The boxes open and close by their right edges: setMode moves the
 * reminder's, week those of the seven days. Item ids 90 to 97 belong to slots 0 to 7, which check
 * and isCheck rely on. ItemMgrInit must have run before there are boxes to change, and Draw paints
 * the items last, on top of the rest.
 */
#include "panels.h"

#include "state.h"

namespace skeid {

namespace {

constexpr int kReminderSlot = 0;
constexpr int kFirstDay = 1;
constexpr int kLastDay = 7;
constexpr int kFirstCheckId = 90;
constexpr int kLastCheckId = 97;

} // namespace

void CThemeCalendarPanel::Init()
{
    LoadThemedBitmap("Calendar_barTitle.bmp", m_barTitle);
    LoadThemedBitmap("Calendar_dateTitle.bmp", m_dateTitle);
    LoadThemedBitmap("VotePanel_Label.bmp", m_label);
    // The check mark is shared, so it is loaded just while none is there; as a plain bitmap it
    // does not follow the theme colour.
    if (State().shared.check.isNull())
        LoadPlainBitmap("VotePanel_check.bmp", State().shared.check);
}

void CThemeCalendarPanel::ReloadExtras()
{
    LoadThemedBitmap("Calendar_barTitle.bmp", m_barTitle);
    LoadThemedBitmap("Calendar_dateTitle.bmp", m_dateTitle);
    LoadThemedBitmap("VotePanel_Label.bmp", m_label);
}

void CThemeCalendarPanel::ItemMgrInit(IThemeWindow* owner)
{
    auto mgr = std::make_unique<CItemMgr>(owner, 10);
    auto box = [&](int slot, int id, const wchar_t* text, ThemeRect rect) {
        auto item = std::make_unique<CItemCheckButton>();
        item->id = id;
        item->text = text;
        item->rect = rect;
        // The high four bits hold the tick and start clear, which isCheck reads as 0.
        item->data = 0x0F;
        mgr->put(slot, std::move(item));
    };
    // Left and right edges are equal, here and for the days, so a box has no width until setMode
    // or week moves its right edge.
    box(kReminderSlot, 90, L"定时提醒:", {407, 248, 407, 267});
    const wchar_t* days[5] = {L"一", L"二", L"三", L"四", L"五"};
    for (int i = 0; i < 5; ++i)
        box(1 + i, 91 + i, days[i], {449 + 39 * i, 360, 449 + 39 * i, 379});
    box(6, 96, L"六", {449, 381, 449, 400});
    box(7, 97, L"日", {488, 381, 488, 400});
    auto minimise = std::make_unique<CItemSysButton>();
    minimise->id = 1;
    minimise->rect = ThemeRect{606, 3, 622, 19};
    mgr->put(8, std::move(minimise));
    auto close = std::make_unique<CItemSysButton>();
    close->id = 3;
    close->rect = ThemeRect{623, 3, 639, 19};
    mgr->put(9, std::move(close));
    m_itemMgr = std::move(mgr);
}

// The mode is stored before the slot is looked up, so Draw follows it even without items. Leaving
// detail mode also folds the day boxes; entering it leaves them to a separate week call.
void CThemeCalendarPanel::setMode(int detail)
{
    m_detailMode = detail;
    CItemBase* reminder = slot(kReminderSlot);
    if (!reminder)
        return;
    if (detail) {
        reminder->rect.right = 487;
        reminder->visible = 1;
    } else {
        reminder->rect.right = 407;
        reminder->visible = 0;
        week(0);
    }
}

// Opens or folds the seven day boxes, and a repeated call changes nothing: 449 is below 450 and
// grows to 482, which a second showing leaves alone, and hiding takes the 33 off again.
void CThemeCalendarPanel::week(int show)
{
    CItemBase* monday = slot(kFirstDay);
    if (!monday)
        return;
    // Slot 1's right edge tells whether the boxes are already wide.
    int grow = 0;
    if (show && monday->rect.right < 450)
        grow = 33;
    else if (!show && monday->rect.right != 449)
        grow = -33;
    // ItemMgrInit fills these slots together, so finding Monday's is enough for all seven; with
    // grow at 0 the loop does not start.
    for (int i = kFirstDay; i <= kLastDay && grow; ++i)
        slot(i)->rect.right += grow;
}

void CThemeCalendarPanel::check(int itemId, int checked)
{
    if (itemId < kFirstCheckId || itemId > kLastCheckId)
        return;
    if (CItemBase* box = slot(itemId - kFirstCheckId))
        box->data = checked ? 0xFF : 0x0F;
}

int CThemeCalendarPanel::isCheck(int itemId) const
{
    if (itemId < kFirstCheckId || itemId > kLastCheckId)
        return 0;
    const CItemBase* box = slot(itemId - kFirstCheckId);
    // check stores 0xFF or 0x0F and the test looks at the high bits alone: 0xFF & 0xF0 is 0xF0,
    // while 0x0F & 0xF0 is 0.
    return box && (box->data & 0xF0) == 0xF0 ? 1 : 0;
}

void CThemeCalendarPanel::uninit()
{
    week(0);
    m_repeatType = -1;
    m_detailMode = 0;
}

void CThemeCalendarPanel::Draw(Dc& dc, int cx, int cy)
{
    const QImage& f = State().shared.frame;
    dc.fill(0, 0, cx, cy, 0xFFFFFF);

    dc.blit(0, 0, 370, 30, f, 0, 0);
    // The last tile may run past the middle, and the right piece drawn next covers it: with cx 642
    // the tile at 481 reaches to 484, while that piece starts at 482.
    for (int x = 370; x < cx - 160; x += 3)
        dc.blit(x, 0, 3, 30, f, 370, 0);
    dc.blit(cx - 160, 0, 160, 30, f, 370, 0);

    dc.blit(0, 30, 3, 87, f, 0, 30);
    dc.blit(cx - 3, 30, 3, 87, f, 527, 30);
    for (int y = 117; y < cy - 16; y += 3) {
        dc.blit(0, y, 3, 3, f, 0, 114);
        dc.blit(cx - 3, y, 3, 3, f, 527, 114);
    }

    dc.blit(0, cy - 16, 370, 16, f, 0, 117);
    for (int x = 370; x < cx - 160; x += 3)
        dc.blit(x, cy - 16, 3, 16, f, 30, 117);
    dc.blit(cx - 160, cy - 16, 160, 16, f, 370, 117);

    if (const Picture& head = State().shared.head)
        dc.drawImage(11, 5, *head);

    if (!m_dateTitle.isNull()) {
        const int end = m_detailMode ? cx - 257 : cx - 7;
        dc.blit(196, 62, 3, 22, m_dateTitle, 0, 0);
        for (int x = 199; x < end; x += 3)
            dc.blit(x, 62, 3, 22, m_dateTitle, 3, 0);
        dc.blit(end, 62, 3, 22, m_dateTitle, 6, 0);
    }

    dc.setFont(TitleFont());
    dc.setTextColor(0xFFFFFF);
    dc.drawText(ThemeRect{30, 0, 100, 30}, L"我的日历", kTextVCenter);
    dc.setFont(DefaultGuiFont());
    // The labels below are black whether or not the bars are drawn: without
    // the bar picture they would keep the title's white and vanish on the
    // white ground.
    dc.setTextColor(0);

    const bool bars = !m_barTitle.isNull();
    if (bars) {
        dc.blit(3, 60, 187, 25, m_barTitle, 0, 0);
        dc.drawText(ThemeRect{13, 60, 190, 85}, L"日历", kTextVCenter);
        dc.blit(3, 254, 187, 25, m_barTitle, 0, 0);
        dc.drawText(ThemeRect{13, 254, 190, 279}, L"日历", kTextVCenter);
        // Sampled from the target after the bar is drawn over that point, so the lines match the
        // bar's colour; this has to stay below the blit.
        const uint32_t pen = PixelColorRef(dc.image(), 3, 64);
        dc.line(3, 85, 3, cy - 8, pen);
        dc.line(194, 60, m_detailMode ? cx - 253 : cx - 3, 60, pen);
        dc.line(189, 85, 189, cy - 3, pen);
        dc.line(194, 60, 194, cy - 3, pen);
    }

    dc.blit(194, 37, 80, 24, m_label, 0, 0);

    if (m_detailMode) {
        if (bars) {
            // The 245 wide heading is put together from 100, 48 and 97 pixels, as the bar picture
            // is used up to 187 wide; the last two pieces both start at its column 90.
            dc.blit(cx - 248, 60, 100, 25, m_barTitle, 0, 0);
            dc.blit(cx - 148, 60, 48, 25, m_barTitle, 90, 0);
            dc.blit(cx - 100, 60, 97, 25, m_barTitle, 90, 0);
            dc.drawText(ThemeRect{cx - 235, 60, cx - 3, 85}, L"详细", kTextVCenter);
            const uint32_t pen = PixelColorRef(dc.image(), 3, 64);
            dc.line(cx - 4, 85, cx - 4, cy - 8, pen);
            dc.line(cx - 253, 60, cx - 253, cy - 3, pen);
            dc.line(cx - 248, 85, cx - 248, cy - 3, pen);
        }
        dc.textOut(cx - 241, 96, L"主题: ");
        dc.textOut(cx - 241, 123, L"地点: ");
        dc.textOut(cx - 241, 150, L"内容: ");
        switch (m_repeatType) {
        case 0:
            dc.textOut(424, 280, L"日    期: ");
            dc.textOut(424, 308, L"时    间: ");
            break;
        case 1:
            dc.textOut(424, 280, L"开始时间: ");
            dc.textOut(424, 308, L"结束时间: ");
            dc.textOut(424, 336, L"时    间: ");
            dc.textOut(424, 364, L"周: ");
            break;
        case 2:
            dc.textOut(424, 280, L"开始时间: ");
            dc.textOut(424, 308, L"结束时间: ");
            break;
        default:
            break;
        }
    }

    if (m_itemMgr)
        m_itemMgr->DrawItems(dc);
}

} // namespace skeid
