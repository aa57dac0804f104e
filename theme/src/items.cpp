/*
 * Mouse messages enter through OnMouse, which hit-tests the slots, keeps one hot index and changes
 * item states. A state change only asks the owner to invalidate the item's rectangle; the picture
 * changes when a later paint runs DrawItems or DrawItemsWith and each item picks its look from its
 * state. Bitmaps, the current tab and the hover flag are shared through State(). The owner window
 * can disappear between calls, so it is checked before use, and messages that may close it are
 * sent last.
 */
#include "items.h"

#include "state.h"

namespace skeid {

// OnMouse compares tips with this by content, so an item becomes a card item simply by carrying
// exactly this text.
const wchar_t* const kCardTip = L"查看您的联系人卡片";

namespace {

// Left cap, repeated 3-pixel columns, right cap: the stretchable buttons.
void drawStretched(Dc& dc, const QImage& bg, const ThemeRect& r, int leftW, int rightW, int h, int columnSrcX,
                   int rightSrcX)
{
    // The right cap must be drawn last. For a button from 0 to 50 with 12-pixel caps, columns
    // start at 12, 15 and so on up to 36; the last one spills onto pixel 38, which the cap then
    // covers.
    dc.blit(r.left, r.top, leftW, h, bg, 0, 0);
    for (int x = r.left + leftW; x < r.right - rightW; x += 3)
        dc.blit(x, r.top, 3, h, bg, columnSrcX, 0);
    dc.blit(r.right - rightW, r.top, rightW, h, bg, rightSrcX, 0);
}

} // namespace

void CItemBase::Draw(Dc& dc)
{
    if (state == kPressed)
        dc.fill(rect.left, rect.top, rect.right, rect.bottom, 0x0000FF);
    else if (state == kHot)
        dc.fill(rect.left, rect.top, rect.right, rect.bottom, 0xFFFFFF);
}

void CItemBtn::Draw(Dc& dc)
{
    const QImage& bg = State().shared.mainBtnHot;
    if (state != kHot || bg.isNull())
        return;
    // The repeated column and the right cap both start at source x = 12, so the middle is built
    // from the cap's first three pixels.
    drawStretched(dc, bg, rect, 12, 12, 19, 12, 12);
}

void CItemPanBtn::Draw(Dc& dc)
{
    // The comparison relies on the order of ItemState: fixed and disabled tabs lie above kHot and
    // are skipped.
    if (!visible || state > kHot)
        return;
    const int sx = id == State().currentTab ? 58 : 0;
    // The sprite has one 40-pixel row per tab, starting at id 6, so id 8 reads from y = 80.
    dc.blit(rect.left, rect.top, 29, 40, State().shared.tabSprite, sx, (id - 6) * 40);
}

void CItemToolBtn::Draw(Dc& dc)
{
    const QImage& bg = State().shared.chatToolHot;
    if (state != kHot || bg.isNull())
        return;
    drawStretched(dc, bg, rect, 23, 20, 35, 23, 23);
}

void CItemMiniToolBtn::Draw(Dc& dc)
{
    const QImage* bg = nullptr;
    if (state == kPressed)
        bg = &State().shared.chatMiniDown;
    else if (state == kHot)
        bg = &State().shared.chatMiniHot;
    if (!bg || bg->isNull())
        return;
    drawStretched(dc, *bg, rect, 12, 12, 23, 12, 12);
}

void CItemVoteLabel::Draw(Dc& dc)
{
    if (state == kNormal)
        dc.setTextColor(0x996633);
    else if (state == kPressed || state == kHot)
        dc.setTextColor(0x007EFF);
    dc.drawText(rect, text, kTextHCenter | kTextVCenter);
}

void CItemCheckButton::Draw(Dc& dc)
{
    if (!visible || RectEmpty(rect))
        return;
    if (state == kNormal)
        dc.setTextColor(0x555555);
    else if (state == kPressed || state == kHot)
        dc.setTextColor(0);
    const QImage& sprite = State().shared.check;
    int textLeft;
    // A low nibble of all ones marks a check box, and the high nibble is its tick: 0x0F reads the
    // sprite at x = 0, 0xFF at x = 13. For vote options any non-zero data is a tick, and
    // voteChoiceOne selects the sprite row.
    if ((data & 0x0F) == 0x0F) {
        dc.blit(rect.left + 1, rect.top + 3, 13, 13, sprite, (data & 0xF0) ? 13 : 0, 0);
        textLeft = rect.left + 17;
    } else {
        dc.blit(rect.left + 8, rect.top + 4, 13, 13, sprite, data ? 13 : 0, State().voteChoiceOne ? 13 : 0);
        textLeft = rect.left + 28;
    }
    dc.drawText(ThemeRect{textLeft, rect.top, rect.right, rect.bottom}, text, kTextVCenter);
}

void CItemSysButton::Draw(Dc& dc)
{
    // The id check also guards the array index below, since ids 1 to 3 map to entries 0 to 2.
    if (id < 1 || id > 3 || (state != kHot && state != kPressed))
        return;
    const QImage& bitmap = State().shared.sysButton[id - 1];
    const int offset = state == kPressed ? 1 : 0;
    dc.blit(rect.left + offset, rect.top + offset, 16, 16, bitmap, 16, 0);
}

CItemMgr::CItemMgr(IThemeWindow* owner, int slotCount) : m_owner(owner), m_slots(size_t(slotCount))
{
    State().managers.insert(this);
}

CItemMgr::~CItemMgr()
{
    // The timer callback captures `this`, so it has to be stopped before the manager goes away.
    killHoverTimer();
    if (m_toolTip && ownerAlive())
        m_owner->toolTipText(std::wstring());
    State().managers.erase(this);
}

CItemBase* CItemMgr::item(int index) const
{
    if (index < 0 || index >= size())
        return nullptr;
    return m_slots[size_t(index)].get();
}

void CItemMgr::CreateToolTip()
{
    // The tooltip lives in the owner window; it can only be made while the
    // window is there.
    if (!ownerAlive())
        return;
    m_toolTip = true;
    m_owner->toolTipText(std::wstring());
    m_owner->toolTipMaxWidth(kToolTipMaxWidth);
}

int CItemMgr::HitTest(int x, int y) const
{
    // Where items overlap, the lowest index wins. Fixed items can still be hit and clicked,
    // although SetItemState never changes them.
    for (int i = 0; i < size(); ++i) {
        const CItemBase* it = m_slots[size_t(i)].get();
        if (it && it->state != kDisabled && RectContains(it->rect, x, y))
            return i;
    }
    return -1;
}

void CItemMgr::SetItemState(int index, int state)
{
    CItemBase* it = item(index);
    if (!it || it->state == kFixed || it->state == kDisabled)
        return;
    it->state = state;
    if (ownerAlive())
        m_owner->invalidate(&it->rect, true);
}

std::wstring CItemMgr::tipAt(const CItemMgr& source, int index)
{
    const CItemBase* it = source.item(index);
    return it ? it->tip : std::wstring();
}

void CItemMgr::send(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (ownerAlive())
        m_owner->sendMessage(message, wParam, lParam);
}

void CItemMgr::setToolTipText(const std::wstring& text)
{
    if (m_toolTip && ownerAlive())
        m_owner->toolTipText(text);
}

void CItemMgr::killHoverTimer()
{
    if (!m_timerRunning)
        return;
    m_timerRunning = false;
    if (ownerAlive())
        m_owner->killTimer(kHoverTimerId);
}

int CItemMgr::OnMouse(uint32_t message, uintptr_t wParam, intptr_t lParam, const CItemMgr& tipSource)
{
    // The casts keep the sign of each 16-bit half: 0x0014FFFB gives x = -5 and y = 20.
    const int x = int16_t(lParam & 0xFFFF);
    const int y = int16_t((lParam >> 16) & 0xFFFF);
    switch (message) {
    case THEME_WM_MOUSEMOVE: {
        // Moves with the left button held are ignored, so the pressed item stays hot until the
        // button is released.
        if (!ownerAlive() || (wParam & THEME_MK_LBUTTON))
            return 0;
        if (!m_tracking)
            m_tracking = m_owner->trackMouseLeave();
        const int hit = HitTest(x, y);
        if (hit == m_hot)
            return 0;
        if (m_hot != -1)
            SetItemState(m_hot, kNormal);
        if (hit == -1) {
            State().hoverFlag = 0;
            killHoverTimer();
            setToolTipText(std::wstring());
            m_hot = -1;
            return 1;
        }
        SetItemState(hit, kHot);
        m_hot = hit;
        if (m_toolTip) {
            const std::wstring tip = tipAt(tipSource, hit);
            if (tip != kCardTip) {
                State().hoverFlag = 0;
                killHoverTimer();
                setToolTipText(tip);
                // The card's hide notice goes after the manager's own steps,
                // and `hot` is set before it: the host may close the window,
                // and this manager with it, while it handles the notice.
                send(THEME_WM_HIDECARD, 0, 0);
            } else {
                State().hoverFlag = 1;
                m_timerRunning = true;
                m_owner->setTimer(kHoverTimerId, kHoverDelayMs, [this] {
                    // One shot: the timer is spent once it fires.
                    m_timerRunning = false;
                    // Leaving the window clears hoverFlag without stopping the timer, so the flag
                    // is tested again here to keep the card from opening late.
                    if (State().hoverFlag)
                        send(THEME_WM_COMMAND, 20, 0);
                });
            }
        }
        return 1;
    }
    case THEME_WM_LBUTTONDOWN:
        // A press acts on the item found by the last move and does no hit test of its own.
        if (m_hot == -1)
            return 0;
        SetItemState(m_hot, kPressed);
        return 1;
    case THEME_WM_LBUTTONUP: {
        const int hit = HitTest(x, y);
        if (hit == -1)
            return 0;
        SetItemState(hit, kHot);
        // Releasing over an item that was not hot only moves the highlight; no command is sent.
        if (hit != m_hot) {
            if (m_hot != -1)
                SetItemState(m_hot, kNormal);
            m_hot = hit;
            return 1;
        }
        // Sent last: the owner may close itself, and this manager with it,
        // while it handles the message.
        const int id = m_slots[size_t(hit)]->id;
        // Ids 1 to 3 are reserved for the window buttons. Any other id reaches the owner as a
        // command with that number.
        if (id == 1)
            send(THEME_WM_SYSCOMMAND, THEME_SC_MINIMIZE, 0);
        else if (id == 2)
            send(THEME_WM_SYSCOMMAND, ownerAlive() && m_owner->isMaximized() ? THEME_SC_RESTORE : THEME_SC_MAXIMIZE, 0);
        else if (id == 3)
            send(THEME_WM_SYSCOMMAND, THEME_SC_CLOSE, 0);
        else
            send(THEME_WM_COMMAND, uintptr_t(id), 0);
        return 1;
    }
    case THEME_WM_MOUSELEAVE: {
        State().hoverFlag = 0;
        // Tracking has ended with this message, so the next move must request it again.
        m_tracking = false;
        if (m_hot == -1)
            return 1;
        SetItemState(m_hot, kNormal);
        // The tip is read while m_hot is still valid, and m_hot is reset before the send because
        // the host may destroy this manager while handling it.
        const bool card = tipAt(tipSource, m_hot) == kCardTip;
        m_hot = -1;
        if (card)
            send(THEME_WM_HIDECARD, 0, 0);
        return 1;
    }
    default:
        return 0;
    }
}

void CItemMgr::DrawItems(Dc& dc)
{
    for (auto& slot : m_slots) {
        CItemBase* it = slot.get();
        if (!it)
            continue;
        if (it->state == kDisabled) {
            if (it->greyImage)
                dc.drawImage(it->rect.left, it->rect.top, *it->greyImage);
            continue;
        }
        it->Draw(dc);
        if (it->visible && it->image)
            dc.drawImage(it->rect.left, it->rect.top, *it->image);
    }
}

void CItemMgr::DrawItemsWith(Dc& dc, const CItemMgr& templ)
{
    for (int i = 0; i < size(); ++i) {
        CItemBase* it = m_slots[size_t(i)].get();
        // Position and state come from this manager, pictures and visibility from the template at
        // the same index, so both must use the same slot order.
        const CItemBase* t = templ.item(i);
        if (!it || RectEmpty(it->rect) || !t)
            continue;
        if (it->state == kDisabled) {
            if (t->greyImage)
                dc.drawImage(it->rect.left, it->rect.top, *t->greyImage);
            continue;
        }
        if (!t->visible)
            continue;
        it->Draw(dc);
        if (t->image)
            dc.drawImage(it->rect.left, it->rect.top, *t->image);
    }
}

bool CItemMgr::GetItemRect(int id, ThemeRect& out) const
{
    for (const auto& slot : m_slots) {
        if (slot && slot->id == id) {
            out = slot->rect;
            return true;
        }
    }
    return false;
}

intptr_t CItemMgr::RelayEvent(ThemeMsg* msg)
{
    if (!m_toolTip || !msg || !ownerAlive())
        return 0;
    return m_owner->toolTipRelay(*msg);
}

} // namespace skeid
