/*
 * Runs the main panel: a row of buttons, a column of seven tabs, the texts over them and a colour
 * picker. ItemMgrInit fills slots 0 to 13 with buttons and 14 to 20 with hidden tabs, ItemRepos
 * ties some buttons to the right edge, and setLayout shows the tabs. Optional buttons are placed
 * by MailDiff, SnsDiff, WebStoreDiff and SysDiff in that order, the last three counting the ones
 * before them, and mailTip then makes room for the mail count. A click in the picker applies a
 * colour and is reported to the picker window.
 */
#include "panels.h"

#include <cstdio>

#include <QFontMetrics>

#include "state.h"

namespace skeid {

namespace {

struct MainButton {
    int id;
    const char* image;
    const wchar_t* tip;
    ThemeRect rect; // right < 0: the owner's width plus it
    // 0 for the mail button and slots 11 to 13, which stay hidden until their Diff method shows
    // them.
    int visible;
};

// Slots 0 to 13; a right edge below zero is counted from the owner's width.
const MainButton kButtons[14] = {
    {20, nullptr, L"查看您的联系人卡片", {10, 0, 52, 42}, 1},
    {21, nullptr, L"我的状态", {60, 0, -20, 19}, 1},
    {22, nullptr, L"我的心情", {60, 20, -20, 39}, 1},
    {23, "MainPanel_Mail.png", L"进入邮箱", {0, 56, 0, 75}, 0},
    {24, "MainPanel_Group.png", L"创建多人会话", {9, 56, 33, 75}, 1},
    {25, "MainPanel_Set.png", L"系统设置", {36, 56, 60, 75}, 1},
    {26, "MainPanel_Menu.png", L"显示菜单", {0, 56, 0, 75}, 1},
    {28, "MainPanel_AddF.png", L"添加联系人", {0, 87, 0, 105}, 1},
    {29, "MainPanel_View.png", L"更改联系人显示方式", {0, 87, 0, 105}, 1},
    {30, nullptr, L"", {37, 86, 0, 107}, 1},
    {27, "MainPanel_Color.png", L"更改外观", {0, 56, 0, 75}, 1},
    {32, "MainPanel_Sns.png", L"我的空间", {0, 56, 0, 75}, 0},
    {33, "MainPanel_WebStore.png", L"网络存储", {0, 56, 0, 75}, 0},
    {31, "MainPanel_Sysmsg.png", L"发送系统通知", {0, 56, 0, 75}, 0},
};

const wchar_t* const kTabTips[7] = {L"联系人", L"组织架构", L"公告", L"日历", L"MSN", L"登录通", L"界面管理器"};

constexpr int kFirstTabSlot = 14;
constexpr int kMailSlot = 3;
// The buttons that sit right of the mail button and move with its count.
constexpr int kAfterMail[5] = {4, 5, 11, 12, 13};

void setSpan(CItemBase* item, int left, int right)
{
    if (item) {
        item->rect.left = left;
        item->rect.right = right;
    }
}

} // namespace

// Swatches 0 to 11 form a grid of four by three, each 30 square. Number 12 is the strip below; its
// colour 0 is never applied, as pickerMouse handles that index apart.
CThemeMainPanel::CThemeMainPanel()
    : m_mood(L"<更新签名，分享心情>"),
      m_swatches{{10, 10, 40, 40, 0x0886C3},   {40, 10, 70, 40, 0x804040},   {70, 10, 100, 40, 0xBC1212},
                 {100, 10, 130, 40, 0x88D000}, {10, 40, 40, 70, 0xFF9627},   {40, 40, 70, 70, 0x955DFC},
                 {70, 40, 100, 70, 0xCCCCCC},  {100, 40, 130, 70, 0xFF4637}, {10, 70, 40, 100, 0x0F78B5},
                 {40, 70, 70, 100, 0xD98152},  {70, 70, 100, 100, 0x893576}, {100, 70, 130, 100, 0xFF9EB5},
                 {10, 105, 130, 123, 0}}
{
}

void CThemeMainPanel::Init()
{
    // Loaded plain, so the picker looks the same under each theme colour.
    if (State().package.contains("ColorPanel.bmp"))
        LoadPlainBitmap("ColorPanel.bmp", m_pickerImage);
    LoadThemedBitmap("MainPanel_Type.bmp", State().shared.tabSprite);
}

void CThemeMainPanel::ItemMgrInit(IThemeWindow* owner)
{
    const int w = owner && owner->exists() ? owner->clientWidth() : 0;
    auto mgr = std::make_unique<CItemMgr>(owner, 21);
    for (int i = 0; i < 14; ++i) {
        const MainButton& b = kButtons[i];
        auto item = std::make_unique<CItemBtn>();
        item->id = b.id;
        item->tip = b.tip;
        item->rect = b.rect;
        // With a width of 300, -20 becomes 280. Rectangles with both edges at 0 stay without width
        // until ItemRepos or one of the Diff methods places them.
        if (item->rect.right < 0)
            item->rect.right += w;
        item->visible = b.visible;
        if (b.image && State().package.contains(b.image))
            LoadPicture(b.image, item->image);
        mgr->put(i, std::move(item));
    }
    for (int i = 0; i < 7; ++i) {
        auto tab = std::make_unique<CItemPanBtn>();
        tab->id = 6 + i;
        tab->tip = kTabTips[i];
        tab->visible = 0;
        mgr->put(kFirstTabSlot + i, std::move(tab));
    }
    m_itemMgr = std::move(mgr);
    m_itemMgr->CreateToolTip();
    LoadThemedBitmap("MainPanel_Btn_Hot.bmp", State().shared.mainBtnHot);
}

void CThemeMainPanel::ReloadExtras()
{
    LoadThemedBitmap("MainPanel_Type.bmp", State().shared.tabSprite);
    LoadThemedBitmap("MainPanel_Btn_Hot.bmp", State().shared.mainBtnHot);
}

void CThemeMainPanel::ReloadImage()
{
    LoadThemedBitmap("MainPanel.bmp", m_bitmap);
}

// Sets horizontal edges alone; the heights from kButtons stay. At cx 300 the search box, slot 9,
// ends at 223 and slot 10 runs from 233 to 257.
void CThemeMainPanel::ItemRepos(int cx, int)
{
    if (!m_itemMgr)
        return;
    if (CItemBase* mood = slot(2))
        mood->rect.right = cx - 20;
    setSpan(slot(6), cx - 40, cx - 8);
    setSpan(slot(7), cx - 45, cx - 28);
    setSpan(slot(8), cx - 22, cx - 5);
    if (CItemBase* search = slot(9))
        search->rect.right = cx - 77;
    setSpan(slot(10), cx - 67, cx - 43);
}

bool CThemeMainPanel::slotVisible(int i) const
{
    const CItemBase* item = slot(i);
    return item && item->visible;
}

// Optional buttons are 24 wide at a pitch of 27 from x 63, after the
// buttons already shown.
void CThemeMainPanel::placeOptional(int index, int shown)
{
    CItemBase* item = slot(index);
    if (!item)
        return;
    // The span is absolute and holds no allowance for the mail count, so buttons are to be placed
    // before mailTip reports one. With two shown the button runs from 117 to 141.
    setSpan(item, 63 + 27 * shown, 87 + 27 * shown);
    item->visible = 1;
}

void CThemeMainPanel::MailDiff()
{
    if (!m_itemMgr)
        return;
    // Mail takes the place of slot 4, and slots 4 and 5 move right by 27. That fills the row up to
    // 87, which is why a visible mail button counts as one when the optional buttons are placed.
    setSpan(slot(3), 9, 33);
    setSpan(slot(4), 36, 60);
    setSpan(slot(5), 63, 87);
    slot(3)->visible = 1;
}

void CThemeMainPanel::SnsDiff()
{
    placeOptional(11, slotVisible(3) ? 1 : 0);
}

void CThemeMainPanel::WebStoreDiff()
{
    placeOptional(12, (slotVisible(3) ? 1 : 0) + (slotVisible(11) ? 1 : 0));
}

void CThemeMainPanel::SysDiff()
{
    placeOptional(13, (slotVisible(3) ? 1 : 0) + (slotVisible(11) ? 1 : 0) + (slotVisible(12) ? 1 : 0));
}

// Returns 1 for a changed count that is not zero, and 0 when it is zero or the same.
int CThemeMainPanel::mailTip(int count)
{
    if (count == m_mailCount)
        return 0;
    // Room is made only on leaving zero, and m_mailWidth keeps the amount so that the return to
    // zero takes off exactly as much. A change from 3 to 5 in between moves nothing.
    if (m_mailCount == 0) {
        wchar_t text[32];
        std::swprintf(text, 32, L"(%d)", count);
        m_mailWidth = QFontMetrics(DefaultGuiFont()).horizontalAdvance(QString::fromWCharArray(text));
        if (CItemBase* mail = slot(kMailSlot))
            mail->rect.right += m_mailWidth;
        for (int i : kAfterMail)
            if (CItemBase* item = slot(i))
                setSpan(item, item->rect.left + m_mailWidth, item->rect.right + m_mailWidth);
    } else if (count == 0) {
        if (CItemBase* mail = slot(kMailSlot))
            mail->rect.right -= m_mailWidth;
        for (int i : kAfterMail)
            if (CItemBase* item = slot(i))
                setSpan(item, item->rect.left - m_mailWidth, item->rect.right - m_mailWidth);
        m_mailWidth = 0;
    }
    m_mailCount = count;
    return count != 0 ? 1 : 0;
}

// The bitmap itself is the flag: Draw shows the mark while it is not null, and switching off
// empties it.
void CThemeMainPanel::activeProclaim(int active)
{
    if (active) {
        if (m_proclaimMark.isNull())
            LoadThemedBitmap("MainPanel_proclaimNew.bmp", m_proclaimMark);
    } else {
        m_proclaimMark = QImage();
    }
}

void CThemeMainPanel::setLayout(const int* ids, int count)
{
    if (!ids || count <= 0 || !m_itemMgr)
        return;
    for (int i = 0; i < 7; ++i) {
        CItemBase* tab = slot(kFirstTabSlot + i);
        tab->visible = 0;
        tab->rect = ThemeRect{};
    }
    for (int i = 0; i < count; ++i) {
        const int id = ids[i];
        // A skipped id still uses up its place, as the position comes from i, so a gap of 40
        // remains in the column.
        if (id < 6 || id > 12)
            continue;
        // Ids 6 to 12 land on slots 14 to 20; an id given twice ends at its later place.
        CItemBase* tab = slot(id + 8);
        tab->visible = 1;
        tab->rect = ThemeRect{0, 82 + 40 * i, 29, 122 + 40 * i};
    }
}

void CThemeMainPanel::Draw(Dc& dc, int cx, int cy)
{
    const QImage& bmp = m_bitmap;
    dc.fill(0, 108, cx, cy, 0xFFFFFF);

    dc.blit(0, 0, 130, 83, bmp, 0, 0);
    for (int x = 130; x < cx - 120; x += 3)
        dc.blit(x, 0, 3, 83, bmp, 130, 0);
    dc.blit(cx - 120, 0, 120, 83, bmp, 133, 0);

    dc.blit(29, 83, 10, 25, bmp, 29, 83);
    for (int x = 39; x < cx - 75; x += 3)
        dc.blit(x, 83, 3, 25, bmp, 40, 83);
    dc.blit(cx - 75, 83, 75, 25, bmp, 178, 83);

    for (int y = 82; y < cy; y += 5)
        dc.blit(0, y, 29, 5, bmp, 0, 83);

    dc.setFont(DefaultGuiFont());
    if (m_itemMgr)
        m_itemMgr->DrawItems(dc);

    // Slot 16 is the tab with id 8; when that tab is current the part of the mark from column 29
    // is used.
    const CItemBase* announcements = slot(16);
    if (!m_proclaimMark.isNull() && announcements && announcements->visible)
        dc.blit(announcements->rect.left, announcements->rect.top, 29, 40, m_proclaimMark,
                State().currentTab == 8 ? 29 : 0, 0);

    const uint32_t textColour = State().shifts.textColour;
    if (const CItemBase* name = slot(1)) {
        dc.setTextColor(textColour);
        const ThemeRect r = name->rect;
        dc.drawText(ThemeRect{r.left + 2, r.top, r.right + 2, r.bottom}, m_name, kTextVCenter | kTextEllipsis);
    }
    if (const CItemBase* mood = slot(2); mood && !m_mood.empty()) {
        dc.setTextColor(textColour);
        const ThemeRect r = mood->rect;
        dc.drawText(ThemeRect{r.left + 2, r.top, r.right + 2, r.bottom}, m_mood, kTextVCenter | kTextEllipsis);
    }
    dc.setTextColor(0x808080);
    dc.textOut(43, 91, L"搜索联系人...");
    if (const CItemBase* mail = slot(kMailSlot); mail && m_mailCount > 0) {
        wchar_t text[32];
        std::swprintf(text, 32, L"(%d)", m_mailCount);
        dc.setTextColor(textColour);
        dc.drawText(ThemeRect{mail->rect.left + 22, mail->rect.top, mail->rect.right, mail->rect.bottom}, text,
                    kTextVCenter);
    }
}

int CThemeMainPanel::swatchAt(int x, int y) const
{
    // Right and bottom edges are exclusive, so x 40 on the border of swatches 0 and 1 belongs to
    // 1.
    for (size_t i = 0; i < m_swatches.size(); ++i) {
        const ColorSwatch& s = m_swatches[i];
        if (x >= s.left && x < s.right && y >= s.top && y < s.bottom)
            return int(i);
    }
    return -1;
}

void CThemeMainPanel::paintPicker(Dc& dc)
{
    if (m_pickerImage.isNull())
        return;
    dc.blit(0, 0, 140, 127, m_pickerImage, 0, 0);
    if (m_hoverSwatch < 0)
        return;
    const ColorSwatch& s = m_swatches[size_t(m_hoverSwatch)];
    // A sunken 3-D frame, then a light frame one pixel inside it.
    const uint32_t topLeft = 0x99A7AD, bottomRight = 0xD3D7D8, inner = 0xF1F1F1;
    dc.fill(s.left, s.top, s.right - 1, s.top + 1, topLeft);
    dc.fill(s.left, s.top, s.left + 1, s.bottom - 1, topLeft);
    // Drawn after the first two lines, which stop one pixel short, so the shared corners take the
    // lower right colour.
    dc.fill(s.right - 1, s.top, s.right, s.bottom, bottomRight);
    dc.fill(s.left, s.bottom - 1, s.right, s.bottom, bottomRight);
    dc.fill(s.left + 1, s.top + 1, s.right - 1, s.top + 2, inner);
    dc.fill(s.left + 1, s.bottom - 2, s.right - 1, s.bottom - 1, inner);
    dc.fill(s.left + 1, s.top + 1, s.left + 2, s.bottom - 1, inner);
    dc.fill(s.right - 2, s.top + 1, s.right - 1, s.bottom - 1, inner);
}

void CThemeMainPanel::pickerMouse(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // The cast to 16 bits keeps the sign, so a position just left of the window arrives as -1 for
    // 0xFFFF and matches no swatch.
    const int x = int16_t(lParam & 0xFFFF);
    const int y = int16_t((lParam >> 16) & 0xFFFF);
    if (message == THEME_WM_MOUSEMOVE) {
        // While the button is held the hover stays put, so a release elsewhere differs from it and
        // chooses nothing.
        if (wParam & THEME_MK_LBUTTON)
            return;
        const int hit = swatchAt(x, y);
        if (hit != m_hoverSwatch) {
            m_hoverSwatch = hit;
            if (m_picker && m_picker->exists())
                m_picker->invalidate(nullptr, false);
        }
    } else if (message == THEME_WM_LBUTTONUP) {
        const int hit = swatchAt(x, y);
        if (hit == -1 || hit != m_hoverSwatch)
            return;
        // The picker window is told, as the one whose click this was.
        IThemeWindow* picker = m_picker;
        // The strip sends 1 and changes no colour; the other swatches send 0 after the colour is
        // applied.
        if (hit == 12) {
            if (picker && picker->exists())
                picker->sendMessage(THEME_WM_PICKER, 0, 1);
            return;
        }
        SetThemeColour(m_swatches[size_t(hit)].colour);
        AdjustThemeColour();
        if (picker && picker->exists())
            picker->sendMessage(THEME_WM_PICKER, 0, 0);
    }
}

void CThemeMainPanel::WindowGone(IThemeWindow* window)
{
    // Any other window leaves the picker alone; once cleared, the tests of m_picker stop further
    // messages to it.
    if (m_picker == window)
        m_picker = nullptr;
}

} // namespace skeid
