// What the group-chat window decides, without a screen: the room states
// and what they allow, the layout of the history toggle and the size
// limits, the notice strip's text, and the one network-error notice per
// loss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace groupchat {

// Where the user stands in the room.
enum RoomState : int32_t {
    kInRoom = 0,
    kOffline = 1, // the client went offline
    kLeft = 2,    // the user has left (offline, then online again)
    kRemoved = 3, // the moderator removed the user
};

inline constexpr const wchar_t* kNoticeLeftRoom = L" 您已经离开该会话。";
inline constexpr const wchar_t* kNoticeOffline = L"您已经处于离线状态！";
inline constexpr const wchar_t* kNoticeLeftOnSend = L" 您已经离开该会话！";
inline constexpr const wchar_t* kNoticeRemovedOnSend = L" 您已经被请出该会话！";
inline constexpr int kRoomNoticePicture = 154;
inline constexpr int kFileNoticePicture = 158;
inline constexpr uint32_t kNoticeColor = 0x00744F1B; // RGB(27, 79, 116)
// How much held text a room window lays out in one turn of the event loop
// when it is first shown (characters; a larger message goes alone).
inline constexpr size_t kHeldCharsPerTurn = 64 * 1024;

// The line in place of held messages the client's store could not keep
// (they are in the history, which the window's 消息记录 button opens).
std::wstring LeftOutNotice(size_t count);

// Only a user still in the room leaves it when the window closes.
bool LeavesOnClose(RoomState state, const std::wstring& roomId, bool hasRoomManager);

// The state a send attempt finds: offline turns into "left" once the
// client is online again (the room did not keep the user).
RoomState StateOnSend(RoomState state, bool online);
// The notice for a state that blocks sending; empty for kInRoom.
std::wstring SendRefusal(RoomState state);

// ---- Layout ----------------------------------------------------------------------

inline constexpr int kGroupWidth = 600;
inline constexpr int kGroupHeight = 492;
inline constexpr int kHistoryExtra = 191;
inline constexpr int kHistoryMinWidth = 731;

// Where the parts of the window go after the history toggle, for the new
// window width.
struct ToggleLayout {
    int width = 0;       // new window width
    int edge = 0;        // right edge of "UIFChatLeftFrame", left edge of "UifHotPic"
    int paneLeft = 0;    // the history pane or the member list
    int paneRight = 0;
    int bottomExtra = 0; // below "UifHotPic"'s bottom (the list reaches 2 pixels further)
};
// Showing the history widens the window by 191 pixels unless it is already
// screen-wide; hiding it narrows the window by 191.
ToggleLayout HistoryToggleLayout(int width, int screenWidth, bool showHistory);

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};
// The size a resize ends at: no wider or higher than the screen, and at
// least 731 pixels wide while the history pane shows.
Size LimitSize(Size size, Size screen, bool historyShown);

// ---- Notice strip ------------------------------------------------------------------

// The strip above the conversation: its own text, or for 5 seconds the
// notices shown since the first of them, one a line. Plain class.
class CRoomNoticeStrip {
public:
    static constexpr uint32_t kTimerId = 126;
    static constexpr uint32_t kDurationMs = 5000;
    static constexpr size_t kSavedLimit = 4095;

    // The text a notice would show; nullopt when the strip already holds it.
    std::optional<std::wstring> Compose(const std::wstring& current, const std::wstring& notice) const;
    // The notice is shown (the caller's timer runs): the strip's text before
    // the first notice is kept for later.
    void Shown(const std::wstring& previous);
    // The timer ran out: the text to write back.
    std::wstring End();
    void Clear();

    bool Showing() const { return m_showing; }
    const std::wstring& Saved() const { return m_saved; }

private:
    bool m_showing = false;
    std::wstring m_saved;
};

// Strip heights for a line count: 0, 20 or 34 pixels.
int SignatureHeight(int lines);

} // namespace groupchat
