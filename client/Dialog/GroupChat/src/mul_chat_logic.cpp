/*
 * Works out a room window's state changes, refusal texts, sizes and notices from plain values,
 * without touching a widget. The notice strip alone keeps state between calls. Its Compose only
 * proposes a text; Shown then records what was replaced, and End hands that back.
 */
#include "groupchat/mul_chat_logic.h"

namespace groupchat {

bool LeavesOnClose(RoomState state, const std::wstring& roomId, bool hasRoomManager)
{
    return hasRoomManager && !roomId.empty() && state == kInRoom;
}

// Once online, kOffline becomes kLeft, so SendRefusal answers with kNoticeLeftOnSend; other states
// pass through unchanged.
RoomState StateOnSend(RoomState state, bool online)
{
    return online && state == kOffline ? kLeft : state;
}

std::wstring SendRefusal(RoomState state)
{
    switch (state) {
    case kOffline: return kNoticeOffline;
    case kLeft: return kNoticeLeftOnSend;
    case kRemoved: return kNoticeRemovedOnSend;
    default: return {};
    }
}

ToggleLayout HistoryToggleLayout(int width, int screenWidth, bool showHistory)
{
    ToggleLayout layout;
    if (showHistory) {
        layout.width = width + (width == screenWidth ? 0 : kHistoryExtra);
        layout.edge = layout.width - 338;
        layout.paneLeft = layout.width - 337;
        layout.paneRight = layout.width - 1;
    } else {
        layout.width = width - kHistoryExtra;
        layout.edge = layout.width - 147;
        layout.paneLeft = layout.width - 146;
        layout.paneRight = layout.width - 1;
        layout.bottomExtra = 2;
    }
    return layout;
}

Size LimitSize(Size size, Size screen, bool historyShown)
{
    if (screen.width > 0 && size.width > screen.width)
        size.width = screen.width;
    if (screen.height > 0 && size.height > screen.height)
        size.height = screen.height;
    // Applied last, so the history minimum wins even over a narrower screen.
    if (historyShown && size.width < kHistoryMinWidth)
        size.width = kHistoryMinWidth;
    return size;
}

std::optional<std::wstring> CRoomNoticeStrip::Compose(const std::wstring& current, const std::wstring& notice) const
{
    // A notice already contained in the current text, or an empty one, yields nullopt.
    if (current.find(notice) != std::wstring::npos)
        return std::nullopt;
    return m_showing ? current + L"\n" + notice : notice;
}

void CRoomNoticeStrip::Shown(const std::wstring& previous)
{
    // Only the first notice saves the text; later ones would overwrite it with notices.
    if (!m_showing)
        m_saved = previous.substr(0, kSavedLimit);
    m_showing = true;
}

std::wstring CRoomNoticeStrip::End()
{
    // m_saved survives here; Clear drops it too.
    m_showing = false;
    return m_saved;
}

void CRoomNoticeStrip::Clear()
{
    m_showing = false;
    m_saved.clear();
}

int SignatureHeight(int lines)
{
    if (lines <= 0)
        return 0;
    return lines == 1 ? 20 : 34;
}

std::wstring LeftOutNotice(size_t count)
{
    return L"有" + std::to_wstring(count) + L"条较早的消息未在此显示，请在消息记录中查看";
}

} // namespace groupchat
