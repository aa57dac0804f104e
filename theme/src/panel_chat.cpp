/*
 * Lays out and paints the chat windows. One template manager, made on the first ItemMgrInit, holds
 * the pictures and tips, while each window gets a manager of its own with ids, rectangles and
 * states; drawWindow uses the two together. The window type decides which buttons appear and how
 * far the side area reaches to the left. reposition follows a change of size, and WindowGone or
 * the sweep in ItemMgrInit drops what is kept for a window.
 */
#include "panels.h"

#include "state.h"

namespace skeid {

namespace {

struct TemplateEntry {
    const char* image;
    const char* grey;
    const wchar_t* tip;
};

// The index is the slot number, in the template and in each window's manager alike, so an entry
// cannot be moved without moving its button.
const TemplateEntry kTemplate[16] = {
    {"ChatPanel_Invite.png", "ChatPanel_GreyInvite.png", L"邀请联系人进行多人会话"},
    {"ChatPanel_File.png", "ChatPanel_GreyFile.png", L"传送文件"},
    {"ChatPanel_Email.png", nullptr, L"发送邮件"},
    {"ChatPanel_Voice.png", "ChatPanel_GreyVoice.png", L"开始语音会话"},
    {"ChatPanel_Video.png", "ChatPanel_GreyVideo.png", L"开始视频聊天"},
    {"ChatPanel_DisAssist.png", "ChatPanel_GreyDisAssist.png", L"远程协助"},
    {"ChatPanel_Set.png", nullptr, L"系统设置"},
    {"ChatPanel_Help.png", nullptr, L"帮助"},
    {"ChatPanel_Font.png", "ChatPanel_GreyFont.png", L"设置字体颜色和格式"},
    {"ChatPanel_Face.png", "ChatPanel_GreyFace.png", L"选择表情"},
    {"ChatPanel_Shake.png", "ChatPanel_GreyShake.png", L"向联系人发送窗口抖动"},
    {"ChatPanel_Pic.png", "ChatPanel_GreyPic.png", L"发送图片"},
    {"ChatPanel_Screenshots.png", "ChatPanel_GreyScreenshots.png", L"屏幕截图"},
    {"ChatPanel_Sound.png", "ChatPanel_GreySound.png", L"语音留言"},
    {"ChatPanel_Log.png", nullptr, L"显示聊天记录"},
    {"ChatPanel_vote.png", nullptr, L"投票"},
};

constexpr int kTemplateSlots = 20;
constexpr int kHistorySlot = 14;
// Kept out of kInputRow because reposition moves it only while the voice button is not hidden.
constexpr int kVoiceSlot = 13;
// The small buttons above the input that follow the window's height.
constexpr int kInputRow[6] = {8, 9, 10, 11, 12, 15};

// How far the side area (and the history button) sits left for a window type.
int sideShift(int type)
{
    // For type 3 and a width of 800 the separator falls at 800 - 158 - 180 = 462 instead of 642.
    return type == 2 ? 60 : type == 3 ? 180 : 0;
}

void loadChatBackgrounds()
{
    SharedImages& s = State().shared;
    LoadThemedBitmap("ChatPanel_ToolBtn_Hot.bmp", s.chatToolHot);
    LoadThemedBitmap("ChatPanel_MiniToolBtn_Hot.bmp", s.chatMiniHot);
    LoadThemedBitmap("ChatPanel_MiniToolBtn_Down.bmp", s.chatMiniDown);
}

template <class T>
void add(CItemMgr& mgr, int slot, int id, ThemeRect rect)
{
    auto item = std::make_unique<T>();
    item->id = id;
    item->rect = rect;
    mgr.put(slot, std::move(item));
}

} // namespace

CThemeChatPanel::~CThemeChatPanel() = default;

// Samples the loaded bitmap, so ReloadImage has to come first; ReloadExtras calls it again for the
// colours of a changed theme.
void CThemeChatPanel::Init()
{
    m_colours[0] = PixelColorRef(m_bitmap, 10, 87);
    m_colours[1] = PixelColorRef(m_bitmap, 372, 86);
}

uint32_t CThemeChatPanel::GetColor(int which)
{
    return which == 0 || which == 1 ? m_colours[which] : 0;
}

void CThemeChatPanel::ReloadImage()
{
    LoadThemedBitmap("ChatPanel.bmp", m_bitmap);
}

void CThemeChatPanel::ReloadExtras()
{
    loadChatBackgrounds();
    Init();
}

CItemMgr* CThemeChatPanel::managerOf(IThemeWindow* window) const
{
    auto it = m_windows.find(window);
    return it == m_windows.end() ? nullptr : it->second.get();
}

// A window without a recorded type counts as type 0 and gets that layout.
int CThemeChatPanel::typeOf(IThemeWindow* window) const
{
    auto it = m_types.find(window);
    return it == m_types.end() ? 0 : it->second;
}

void CThemeChatPanel::WindowGone(IThemeWindow* window)
{
    m_windows.erase(window);
    m_types.erase(window);
}

// Asks each key itself whether it exists, so the window objects must still be alive here;
// WindowGone removes an entry without touching the window.
void CThemeChatPanel::dropClosedWindows()
{
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (!it->first->exists()) {
            // The type goes first, while the iterator still gives the key; erasing the window
            // entry ends that.
            m_types.erase(it->first);
            it = m_windows.erase(it);
        } else {
            ++it;
        }
    }
}

void CThemeChatPanel::ItemMgrInit(IThemeWindow* owner)
{
    if (!owner)
        return;
    // A window the host closed keeps no manager behind: chat windows come
    // and go for as long as the client runs, and a later window at the same
    // address must not inherit a manager whose owner is gone, nor its type.
    dropClosedWindows();
    // Built once for all windows. Slots 16 to 19 get bare items, as the table has sixteen entries.
    if (!m_itemMgr) {
        m_itemMgr = std::make_unique<CItemMgr>(nullptr, kTemplateSlots);
        for (int i = 0; i < kTemplateSlots; ++i) {
            auto item = std::make_unique<CItemBase>();
            if (i < 16) {
                const TemplateEntry& e = kTemplate[i];
                item->tip = e.tip;
                if (State().package.contains(e.image))
                    LoadPicture(e.image, item->image);
                if (e.grey && State().package.contains(e.grey))
                    LoadPicture(e.grey, item->greyImage);
            }
            m_itemMgr->put(i, std::move(item));
        }
        loadChatBackgrounds();
    }

    const int type = typeOf(owner);
    const int w = owner->exists() ? owner->clientWidth() : 0;
    const int h = owner->exists() ? owner->clientHeight() : 0;
    // The same offsets stand in reposition and must agree: a height of 500 gives 376 and 399.
    const int t = h - 124, b = h - 101;
    const ThemeRect none{};
    auto mgr = std::make_unique<CItemMgr>(owner, kTemplateSlots);
    CItemMgr& m = *mgr;
    const bool one = type == 1;

    add<CItemToolBtn>(m, 0, 24, {9, 45, 52, 80});
    add<CItemToolBtn>(m, 1, 50, {54, 45, 97, 80});
    add<CItemToolBtn>(m, 2, 23, {99, 45, 148, 80});
    // Type 1 does without slots 3 to 5, yet they are filled with id 0 and an empty rectangle, so
    // the later slots keep their numbers; the buttons of 6 and 7 move left into the space.
    add<CItemToolBtn>(m, 3, one ? 0 : 51, one ? none : ThemeRect{150, 45, 193, 80});
    add<CItemToolBtn>(m, 4, one ? 0 : 60, one ? none : ThemeRect{195, 45, 238, 80});
    add<CItemToolBtn>(m, 5, one ? 0 : 61, one ? none : ThemeRect{240, 45, 283, 80});
    if (one)
        for (int i = 3; i <= 5; ++i)
            m.item(i)->visible = 0;
    add<CItemToolBtn>(m, 6, 25, one ? ThemeRect{150, 45, 193, 80} : ThemeRect{285, 45, 328, 80});
    add<CItemToolBtn>(m, 7, 52, one ? ThemeRect{195, 45, 238, 80} : ThemeRect{330, 45, 373, 80});

    add<CItemMiniToolBtn>(m, 8, 53, {6, t, 30, b});
    add<CItemMiniToolBtn>(m, 9, 54, {34, t, 58, b});
    if (type == 0) {
        add<CItemMiniToolBtn>(m, 10, 55, {62, t, 86, b});
        add<CItemMiniToolBtn>(m, 11, 56, {90, t, 114, b});
        add<CItemMiniToolBtn>(m, 12, 57, {118, t, 142, b});
        // Id 0 and an all-zero rectangle take the button out of the row; reposition skips the
        // slot, so it stays that way.
        if (m_voiceHidden)
            add<CItemMiniToolBtn>(m, kVoiceSlot, 0, none);
        else
            add<CItemMiniToolBtn>(m, kVoiceSlot, 58, {146, t, 170, b});
        add<CItemMiniToolBtn>(m, 15, 0, none);
    } else {
        // Without slot 10 the row closes up by 28: slot 11 moves from 90 to 62, slot 12 from 118
        // to 90, and slot 15 takes 118 unless the type is 4.
        add<CItemMiniToolBtn>(m, 10, 55, none);
        add<CItemMiniToolBtn>(m, 11, 56, {62, t, 86, b});
        add<CItemMiniToolBtn>(m, 12, 57, {90, t, 114, b});
        add<CItemMiniToolBtn>(m, kVoiceSlot, 58, none);
        if (type == 4)
            add<CItemMiniToolBtn>(m, 15, 0, none);
        else
            add<CItemMiniToolBtn>(m, 15, 41, {118, t, 142, b});
    }
    // Placed without the side shift, so types 2 and 3 need a reposition call to bring it beside
    // the separator.
    add<CItemMiniToolBtn>(m, kHistorySlot, 59, {w - 240, t, w - 160, b});
    add<CItemSysButton>(m, 16, 1, {w - 59, 3, w - 43, 19});
    add<CItemSysButton>(m, 17, 2, {w - 42, 3, w - 26, 19});
    add<CItemSysButton>(m, 18, 3, {w - 25, 3, w - 9, 19});

    if (type == 4)
        for (int i : {0, 1, 3, 4, 5, 8, 9, 10, 11, 12, 13})
            m.item(i)->state = kDisabled;

    mgr->CreateToolTip();
    // Stored last, once complete; a former manager of this window is destroyed here, so pointers
    // from managerOf do not outlast the call.
    m_windows[owner] = std::move(mgr);
}

void CThemeChatPanel::reposition(IThemeWindow* window, int cx, int cy)
{
    CItemMgr* mgr = managerOf(window);
    if (!mgr)
        return;
    auto setRow = [&](int slot) {
        if (CItemBase* item = mgr->item(slot)) {
            item->rect.top = cy - 124;
            item->rect.bottom = cy - 101;
        }
    };
    for (int slot : kInputRow)
        setRow(slot);
    if (!m_voiceHidden)
        setRow(kVoiceSlot);
    if (CItemBase* history = mgr->item(kHistorySlot)) {
        const int shift = sideShift(typeOf(window));
        history->rect = ThemeRect{cx - 240 - shift, cy - 124, cx - 160 - shift, cy - 101};
    }
    // The spacing of 17 repeats the places given in ItemMgrInit: slot 18 runs from cx - 25 to cx -
    // 9.
    for (int i = 0; i < 3; ++i) {
        if (CItemBase* button = mgr->item(16 + i)) {
            button->rect.left = cx + 17 * i - 59;
            button->rect.right = cx + 17 * i - 43;
        }
    }
}

int CThemeChatPanel::drawWindow(Dc& dc, IThemeWindow* window)
{
    if (!window || !window->exists())
        return 0;
    const int w = window->clientWidth();
    const int h = window->clientHeight();
    if (!SaneSize(w, h))
        return 0;
    const QImage& bmp = m_bitmap;

    dc.fill(0, 0, w, h, 0xFFFFFF);
    dc.blit(0, 0, 370, 89, bmp, 0, 0);
    for (int x = 370; x < w - 160; x += 3)
        dc.blit(x, 0, 3, 89, bmp, 370, 0);
    dc.blit(w - 160, 0, 160, 89, bmp, 370, 0);

    dc.blit(0, 89, 5, 28, bmp, 0, 89);
    dc.blit(w - 5, 89, 5, 28, bmp, 525, 89);
    // Side tiles may reach into the last 16 rows; the bottom strip drawn after them covers that.
    for (int y = 117; y < h - 16; y += 3) {
        dc.blit(0, y, 5, 3, bmp, 0, 114);
        dc.blit(w - 5, y, 5, 3, bmp, 525, 114);
    }

    dc.blit(0, h - 16, 370, 16, bmp, 0, 117);
    for (int x = 370; x < w - 160; x += 3)
        dc.blit(x, h - 16, 3, 16, bmp, 30, 117);
    dc.blit(w - 160, h - 16, 160, 16, bmp, 370, 117);

    const int shift = sideShift(typeOf(window));
    const int separator = w - 158 - shift;
    const uint32_t side = PixelColorRef(bmp, 373, 86);
    // Both fills come after the frame and before the items. The second one lies behind the small
    // buttons, from two pixels above them to one below.
    dc.fill(w - 157 - shift, 89, w - 5, h - 16, side);
    dc.fill(5, h - 126, separator, h - 100, side);

    const uint32_t pen = PixelColorRef(bmp, 372, 117);
    dc.line(separator, 86, separator, h - 16, pen);
    dc.line(5, h - 100, separator, h - 100, pen);

    if (const Picture& head = State().shared.head)
        dc.drawImage(11, 5, *head);

    CItemMgr* mgr = managerOf(window);
    if (mgr && m_itemMgr)
        mgr->DrawItemsWith(dc, *m_itemMgr);

    if (const CItemBase* history = mgr ? mgr->item(kHistorySlot) : nullptr; history && !RectEmpty(history->rect)) {
        dc.setFont(DefaultGuiFont());
        dc.setTextColor(0);
        const ThemeRect r = history->rect;
        dc.drawText(ThemeRect{r.left + 26, r.top, r.right, r.bottom}, L"聊天记录", kTextVCenter);
    }
    return 0;
}

} // namespace skeid
