/*
 * Holds the state of a vote window with three tabs and paints it from that state. ItemMgrInit has
 * to run first for the items to exist: slot and option give null without a manager, and the
 * methods that change items then leave them alone. Vote data comes in through dataStatus, detail
 * and detailOne, while setLabel picks the tab and whether it shows its list or its results. Draw
 * reads the tab, its status and its detail bit to choose the content, then paints the items on
 * top. Single choice is shared through State().voteChoiceOne, which detail sets and setCheck
 * obeys.
 */
#include "panels.h"

#include <algorithm>
#include <cstdio>

#include "state.h"

namespace skeid {

namespace {

// Manager slots run 0 to 2 for the tab labels, 3 for the multiple-choice box, 4 to 8 for the
// options, then 9 and 10 for the window buttons.
constexpr int kMultiSlot = 3;
constexpr int kFirstOption = 4;

// The pattern must take exactly one int. The one used here gives at most 12 characters, well
// inside the 32 of the buffer.
std::wstring format(const wchar_t* pattern, int value)
{
    wchar_t text[32];
    std::swprintf(text, 32, pattern, value);
    return text;
}

} // namespace

// The total must not be 0; drawResults checks that before it calls. For example 3 of 8 gives
// "37.5%", while 2 of 8 prints as "25.0%" and comes back as "25%".
std::wstring FormatShare(int count, int total)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.1f%%", count * 100.0 / total);
    std::string value = text;
    // With one decimal printed, ".0" can only stand right before the percent sign, so erasing two
    // characters never cuts into other digits.
    const size_t zero = value.find(".0");
    if (zero != std::string::npos)
        value.erase(zero, 2);
    return std::wstring(value.begin(), value.end());
}

CThemeVotePanel::CThemeVotePanel() = default;

// These bitmaps are loaded plain, so a colour change need not touch them; the themed frame is
// loaded in ReloadImage instead. The check image lives in the shared state and is loaded only
// while it is still null.
void CThemeVotePanel::Init()
{
    LoadPlainBitmap("VotePanel_Btn.bmp", m_pictureBtn);
    LoadPlainBitmap("VotePanel_LeftBar.bmp", m_leftBar);
    LoadPlainBitmap("VotePanel_Label.bmp", m_label);
    LoadPlainBitmap("VotePanel_listBar.bmp", m_listBar);
    LoadPlainBitmap("warn_icon.bmp", m_warnIcon);
    if (State().shared.check.isNull())
        LoadPlainBitmap("VotePanel_check.bmp", State().shared.check);
}

void CThemeVotePanel::ReloadImage()
{
    LoadThemedBitmap("DialogFrame.bmp", m_bitmap);
}

// Builds the whole set of items and installs it at the end, which frees an earlier manager;
// pointers taken from slot or option before that must not be kept.
void CThemeVotePanel::ItemMgrInit(IThemeWindow* owner)
{
    auto mgr = std::make_unique<CItemMgr>(owner, 11);
    const wchar_t* labels[3] = {L"新建投票", L"当前投票", L"历史投票"};
    // The first label starts with no width (188 to 188), so it is hidden and the second label
    // takes its place until showVote widens it.
    const ThemeRect labelRects[3] = {{188, 38, 188, 62}, {188, 38, 268, 62}, {268, 38, 348, 62}};
    for (int i = 0; i < 3; ++i) {
        auto label = std::make_unique<CItemVoteLabel>();
        // Item ids are separate from slot numbers: labels have 70 to 72, the multiple-choice box
        // 74 and the options 75 to 79.
        label->id = 70 + i;
        label->text = labels[i];
        label->rect = labelRects[i];
        mgr->put(i, std::move(label));
    }
    auto multi = std::make_unique<CItemCheckButton>();
    multi->id = 74;
    multi->text = L"允许多选";
    multi->rect = ThemeRect{234, 108, 234, 127};
    multi->data = 0x0F;
    mgr->put(kMultiSlot, std::move(multi));
    for (int i = 0; i < kOptionSlots; ++i) {
        auto opt = std::make_unique<CItemCheckButton>();
        opt->id = 75 + i;
        // Rows are 46 pixels apart, the same step drawResults uses, so option 2 spans y 190 to 211
        // and lines up with its result bar. Equal left and right edges keep the row without width
        // until it is filled.
        opt->rect = ThemeRect{190, 98 + 46 * i, 190, 119 + 46 * i};
        mgr->put(kFirstOption + i, std::move(opt));
    }
    auto minimise = std::make_unique<CItemSysButton>();
    minimise->id = 1;
    minimise->rect = ThemeRect{488, 3, 504, 19};
    mgr->put(9, std::move(minimise));
    auto close = std::make_unique<CItemSysButton>();
    close->id = 3;
    close->rect = ThemeRect{505, 3, 521, 19};
    mgr->put(10, std::move(close));
    m_itemMgr = std::move(mgr);
}

CItemBase* CThemeVotePanel::option(int index) const
{
    if (index < 0 || index >= kOptionSlots)
        return nullptr;
    return slot(kFirstOption + index);
}

// The width of the first label tells whether it is shown, so no separate flag can disagree with
// the layout. Showing it moves the other two labels 80 pixels right, from 188 and 268 to 268 and
// 348; hiding it moves them back. Without a manager even the tab stays as it is.
void CThemeVotePanel::showVote(int show)
{
    CItemBase* fresh = slot(0);
    if (!fresh)
        return;
    const bool shown = fresh->rect.right > fresh->rect.left;
    // Asking for the state the label already has changes only the tab, so
    // repeated calls never push the other labels further.
    if (show && !shown) {
        fresh->rect.right = 268;
        for (int i : {1, 2}) {
            slot(i)->rect.left += 80;
            slot(i)->rect.right += 80;
        }
        slot(kMultiSlot)->rect.right += 70;
    } else if (!show && shown) {
        fresh->rect.right = 188;
        for (int i : {1, 2}) {
            slot(i)->rect.left -= 80;
            slot(i)->rect.right -= 80;
        }
        slot(kMultiSlot)->rect.right -= 70;
    }
    m_tab = show ? 0 : 1;
}

// Tab -1 resets to tab 1 with all detail bits clear and leaves the items alone. Otherwise mode 1
// clears the tab's bit, -1 keeps it, and other values set it. With tab 2 and mode 0, m_detail
// gains 1 << 2 = 4, the bit Draw tests to show the history results.
void CThemeVotePanel::setLabel(int tab, int mode)
{
    if (tab == -1) {
        m_tab = 1;
        m_detail = 0;
        return;
    }
    m_tab = tab;
    // Only the three tabs have a detail bit; other values leave the flags.
    if (tab >= 0 && tab <= 2 && mode != -1) {
        if (mode == 1)
            m_detail &= ~(1 << tab);
        else
            m_detail |= 1 << tab;
    }
    if (CItemBase* multi = slot(kMultiSlot)) {
        // The multiple-choice box belongs to tab 0 in its non-detail state only; width and
        // visibility are switched together.
        const bool show = tab == 0 && !(m_detail & 1);
        multi->rect.right = show ? 304 : 234;
        multi->visible = show ? 1 : 0;
    }
}

// Status 0 makes Draw show the notice for an empty tab and 1 the list or results. Other values,
// such as the initial -1, leave the content area without either.
void CThemeVotePanel::dataStatus(int which, int status)
{
    if (which == 1)
        m_currentStatus = status;
    else if (which == 2)
        m_historyStatus = status;
}

void CThemeVotePanel::detail(int which, const wchar_t* title, int total, const VoteOption* options, int count)
{
    // A null array counts as no options, and the count is held to 0 to 5, so the loops never read
    // past the option slots.
    const int n = options ? std::clamp(count, 0, kOptionSlots) : 0;
    if (which == 1) {
        m_currentCounts.clear();
        m_currentTitle = title ? title : L"";
        m_currentTotal = total;
        m_currentOptions = n;
        for (int i = 0; i < n; ++i) {
            if (CItemBase* opt = option(i)) {
                opt->rect.right = 512;
                opt->text = options[i].text ? options[i].text : L"";
                opt->visible = 1;
            }
            // Counts are stored in option order, because detailOne later finds them by the same
            // index.
            m_currentCounts.push_back(options[i].votes);
        }
        // The first option's flag decides for the whole vote whether setCheck allows a single
        // tick. With no options the previous setting stays.
        if (n >= 1)
            State().voteChoiceOne = options[0].flag;
    } else if (which == 2) {
        m_historyTexts.clear();
        m_historyCounts.clear();
        for (int i = 0; i < n; ++i) {
            m_historyTexts.push_back(options[i].text ? options[i].text : L"");
            m_historyCounts.push_back(options[i].votes);
        }
        m_historyTitle = title ? title : L"";
        m_historyTotal = total;
        m_historyOptions = n;
    }
}

// Adds one voter to the current vote without a full refresh. The total rises by one however many
// options were picked, so shares are per participant and may add up to more than 100%. With a
// total of 4 and indexes 0 and 2, the total becomes 5 and both counts gain 1. Null indexes still
// count the voter, and indexes out of range are skipped.
void CThemeVotePanel::detailOne(const int* indexes, int count)
{
    m_currentTotal += 1;
    if (!indexes)
        return;
    for (int i = 0; i < count; ++i) {
        const int index = indexes[i];
        if (index >= 0 && index < int(m_currentCounts.size()))
            m_currentCounts[size_t(index)] += 1;
    }
}

// Returns 1 when the selected tab has options. Only tab 1 has items to show or hide; the history
// texts are painted by drawResults, so tab 2 just reports.
int CThemeVotePanel::showOpts(int show)
{
    if (m_tab == 1) {
        for (int i = 0; i < m_currentOptions; ++i) {
            if (CItemBase* opt = option(i)) {
                opt->visible = show ? 1 : 0;
                opt->rect.right = show ? 512 : 190;
            }
        }
        return m_currentOptions > 0 ? 1 : 0;
    }
    if (m_tab == 2)
        return m_historyOptions > 0 ? 1 : 0;
    return 0;
}

void CThemeVotePanel::deleteOpts(int which)
{
    if (which == 1) {
        // Goes through all five slots and not just m_currentOptions, so rows left from a longer
        // vote are emptied too.
        for (int i = 0; i < kOptionSlots; ++i) {
            if (CItemBase* opt = option(i)) {
                opt->visible = 0;
                opt->rect.right = 190;
                opt->text.clear();
                opt->data = 0;
            }
        }
        m_currentTitle.clear();
        m_currentTotal = 0;
        m_currentOptions = 0;
        m_currentCounts.clear();
    } else if (which == 2) {
        m_historyTexts.clear();
        m_historyCounts.clear();
        m_historyTitle.clear();
        m_historyTotal = 0;
        m_historyOptions = 0;
    }
}

void CThemeVotePanel::setCheck(int index, int checked)
{
    CItemBase* target = option(index);
    if (!target)
        return; // no such option: nothing is ticked or unticked
    // In single-choice mode the options act as radio buttons: the others are cleared and the
    // target is ticked even when checked is 0. A non-null target means the manager exists, and
    // ItemMgrInit filled every option slot.
    if (State().voteChoiceOne) {
        for (int i = 0; i < kOptionSlots; ++i)
            option(i)->data = 0;
        target->data = 1;
    } else {
        target->data = checked ? 1 : 0;
    }
}

int CThemeVotePanel::isCheck(int index) const
{
    const CItemBase* target = option(index);
    return target && target->data == 1 ? 1 : 0;
}

void CThemeVotePanel::checkMulti(int checked)
{
    // The ticked state of this box is held in the high four bits, unlike the 0 or 1 of the
    // options. isMulti tests those bits with 0xF0, so 0x0F reads as off and 0xFF as on.
    if (CItemBase* multi = slot(kMultiSlot))
        multi->data = checked ? 0xFF : 0x0F;
}

int CThemeVotePanel::isMulti() const
{
    const CItemBase* multi = slot(kMultiSlot);
    return multi && (multi->data & 0xF0) ? 1 : 0;
}

void CThemeVotePanel::uninit()
{
    m_tab = 1;
    m_detail = 0;
    m_currentStatus = -1;
    m_historyStatus = -1;
    m_currentCounts.clear();
    m_historyCounts.clear();
    m_historyTexts.clear();
    m_currentTotal = 0;
    m_historyTotal = 0;
    m_currentTitle.clear();
    m_historyTitle.clear();
}

void CThemeVotePanel::drawListHeader(Dc& dc, int cx)
{
    int x = 190;
    // Tiles 5-pixel pieces and leaves x where the end cap goes. With cx 530 the last tile starts
    // at 500 and the cap at 505. The column divider is drawn afterwards, since the tiles would
    // cover it.
    for (; x < cx - 26; x += 5)
        dc.blit(x, 92, 5, 20, m_listBar, 0, 0);
    dc.blit(x, 92, 7, 20, m_listBar, 0, 0);
    dc.blit(cx - 109, 92, 7, 20, m_listBar, 5, 0);
    dc.setTextColor(0x603800);
    dc.textOut(200, 97, L"主题");
    dc.textOut(430, 97, L"截止日期");
}

void CThemeVotePanel::drawResults(Dc& dc, int cx, const std::vector<int>& counts, int total,
                                  const std::vector<std::wstring>* texts)
{
    static const uint32_t kBar[12] = {0x3F91CB, 0x8BD5F3, 0x78D9F9, 0x54D1F9, 0x34C8F9, 0x1EBEF9,
                                      0x0BB1F8, 0x009EF5, 0x0097F1, 0x0090ED, 0x0182DD, 0x085F9F};
    const int n = int(counts.size());
    dc.fill(190, 97, 190 + 320, 97 + n * 21 - 5, 0xFBF8F3);
    // Everything of the rows, option texts included, is written in 0x555555.
    dc.setTextColor(0x555555);
    for (int i = 0; i < n; ++i) {
        const int y0 = 137 + 46 * i;
        dc.fill(190, 97 + 46 * i, 512, 120 + 46 * i, 0xEDEDED);
        if (texts && i < int(texts->size()))
            dc.drawText(ThemeRect{203, 98 + 46 * i, 512, 119 + 46 * i}, (*texts)[size_t(i)], kTextVCenter);
        dc.textOut(cx - 50, y0 - 35, format(L"%d票", counts[size_t(i)]));
        dc.fill(190, 120 + 46 * i, 512, 143 + 46 * i, 0xCCCCCC);
        if (total > 0) {
            // The product is formed in 64 bits because a large count times 250 can overflow int. A
            // full share is 250 pixels; 3 of 8 gives 93 after truncation, which puts the
            // percentage text at x 307.
            const int width = int(int64_t(counts[size_t(i)]) * 250 / total);
            for (int row = 0; row < 12; ++row)
                dc.fill(208, y0 - 11 + row, 208 + width, y0 - 10 + row, kBar[row]);
            dc.textOut(width + 214, y0 - 12, FormatShare(counts[size_t(i)], total));
        } else {
            dc.textOut(214, y0 - 11, L"0%");
        }
    }
}

void CThemeVotePanel::Draw(Dc& dc, int cx, int cy)
{
    const QImage& bmp = m_bitmap;
    dc.fill(0, 0, cx, cy, 0xFFFFFF);
    dc.blit(0, 0, 530, 30, bmp, 0, 0);
    dc.blit(0, 30, 3, 87, bmp, 0, 30);
    dc.blit(cx - 3, 30, 3, 87, bmp, 527, 30);
    // The last 3-pixel tile may run up to 2 pixels past cy - 16, so the bottom strip must be drawn
    // after this loop to cover it. The left bar below follows the same order.
    for (int y = 117; y < cy - 16; y += 3) {
        dc.blit(0, y, 3, 3, bmp, 0, 114);
        dc.blit(cx - 3, y, 3, 3, bmp, 527, 114);
    }
    dc.blit(0, cy - 16, 530, 16, bmp, 0, 117);

    dc.blit(11, 145, 163, 9, m_leftBar, 0, 0);
    for (int y = 151; y < cy - 36; y += 3)
        dc.blit(11, y, 163, 3, m_leftBar, 0, 7);
    dc.blit(11, cy - 36, 163, 9, m_leftBar, 0, 9);

    dc.setFont(TitleFont());
    dc.setTextColor(0xFFFFFF);
    dc.drawText(ThemeRect{27, 0, 100, 30}, L"我的投票", kTextVCenter);
    dc.setTextColor(0);
    dc.textOut(23, 155, L"详细信息");
    dc.setFont(DefaultGuiFont());

    dc.blit(11, 37, 164, 104, m_pictureBtn, 0, 0);
    dc.line(180, 61, cx - 6, 61, 0xBDBCBD);

    // The highlight takes its place and width from the label's own rectangle, so it follows the
    // shifts made by showVote. The range check keeps other tab values from picking a slot that is
    // not a label.
    if (const CItemBase* selected = m_tab >= 0 && m_tab <= 2 ? slot(m_tab) : nullptr) {
        const ThemeRect& r = selected->rect;
        dc.blit(r.left, r.top, r.right - r.left, r.bottom - r.top, m_label, 0, 0);
    }

    dc.setTextColor(0x666666);
    if (m_tab == 0) {
        dc.textOut(193, 80, L"标题：");
        dc.textOut(193, 112, L"设置：");
        dc.textOut(320, 112, L"有效期至：");
        dc.textOut(193, 144, L"选项列表：");
    } else if (m_tab == 1) {
        dc.setTextColor(0);
        if (m_currentStatus == 0) {
            dc.blit(270, 87, 16, 16, m_warnIcon, 0, 0);
            dc.textOut(290, 89, L"您当前暂时没有参与投票。");
        } else if (m_currentStatus == 1 && !(m_detail & 2)) {
            dc.textOut(190, 75, L"您可以双击参与投票并查看投票结果。");
            drawListHeader(dc, cx);
        } else if (m_currentStatus == 1) {
            dc.drawText(ThemeRect{190, 75, 418, 98}, L"主题：" + m_currentTitle, kTextEllipsis);
            dc.textOut(436, 75, L"参与人数：");
            // No texts are passed here because the option items carry them and are painted at the
            // end; the history has no items and hands over its own texts.
            drawResults(dc, cx, m_currentCounts, m_currentTotal, nullptr);
        }
    } else if (m_tab == 2) {
        if (m_historyStatus == 0) {
            dc.blit(277, 91, 16, 16, m_warnIcon, 0, 0);
            dc.setTextColor(0);
            dc.textOut(298, 93, L"您的历史投票记录为空。");
        } else if (m_historyStatus == 1 && !(m_detail & 4)) {
            dc.textOut(190, 75, L"您可以双击查看投票结果。");
            drawListHeader(dc, cx);
        } else if (m_historyStatus == 1) {
            dc.textOut(190, 75, L"主题：" + m_historyTitle);
            drawResults(dc, cx, m_historyCounts, m_historyTotal, &m_historyTexts);
        }
    }

    // Items come last, since the background and result rows painted above would otherwise cover
    // them.
    if (m_itemMgr)
        m_itemMgr->DrawItems(dc);
}

} // namespace skeid
