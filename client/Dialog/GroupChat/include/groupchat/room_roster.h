// What a room's events and messages do to the group-chat window, without a
// screen: who is in the room and who moderates it, the join records and the
// notices each event brings, who may invite, what a sent or received message
// becomes, the mail of a room and the checks of a file offered to the room.
// The window carries out the steps these functions return.
#pragma once

#include "groupchat/mul_chat_logic.h"
#include "msgflow/chat_packets.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RoomEventRecord;

namespace groupchat {

inline constexpr const wchar_t* kNoRightsToInvite = L" 您没有发起人权限邀请用户！";
inline constexpr const wchar_t* kOnlineUsersOnly = L" 多人会话仅支持在线用户！";
inline constexpr const wchar_t* kKickedSelf = L" 您已经被请出该会话。";
inline constexpr const wchar_t* kTipCaption = L"提示";
inline constexpr const wchar_t* kUntitledRoom = L"多人会话";
inline constexpr const wchar_t* kTopicPrefix = L"主题: ";

// A history record of type "room" the window writes for a join.
struct RoomRecord {
    std::wstring from;    // the moderator's own start; empty for an invited member
    std::wstring to;      // the invited member
    std::wstring subject;
    int32_t number = 0;
};

// One notice line of the conversation view.
enum class NoticeKind { Started, Invited, Left, Kicked, KickedSelf };
struct RoomNotice {
    NoticeKind kind;
    std::wstring member;
};

// What one room event asks of the window, in order: the removals first,
// then the join with its record, notice and list row.
struct EventSteps {
    std::optional<RoomNotice> notice;
    std::optional<std::wstring> removed; // the member leaving the list (its row)
    int removedRow = -1;
    std::optional<RoomRecord> record;
    std::optional<std::wstring> joined;  // the member getting a list row
    bool joinedIsModerator = false;
    bool setModeratorFlag = false;       // the list box may offer removal from now on
    bool reenableInput = false;          // a removed member came back
    bool repaint = false;
};

// The room as the window knows it. Plain class; UI thread.
class CRoomRoster {
public:
    // Applies one event for the signed-in user `ownId`.
    EventSteps Apply(const RoomEventRecord& event, const std::wstring& ownId);

    const std::vector<std::wstring>& Members() const { return m_members; }
    const std::vector<std::wstring>& HistoryMembers() const { return m_historyMembers; }
    const std::vector<std::wstring>& Removed() const { return m_removed; }
    const std::wstring& Moderator() const { return m_moderator; }
    const std::wstring& Topic() const { return m_topic; }
    int32_t Number() const { return m_number; }
    RoomState State() const { return m_state; }
    void SetState(RoomState state) { m_state = state; }

    // The member id at a list position; empty outside the list.
    std::wstring MemberAt(int row) const;
    int IndexOf(const std::wstring& member) const;
    // "多人会话", or "主题: " and the topic.
    std::wstring Title() const;
    // The history member ids sorted (they stay sorted), joined by ";".
    std::wstring JoinMemberIds();
    // The members an invitation starts from: every member but the user.
    std::vector<std::wstring> OthersThan(const std::wstring& ownId) const;
    bool MayInvite(const std::wstring& ownId) const { return !ownId.empty() && m_moderator == ownId; }

    // The user is out of the room (the connection was lost): the room no
    // longer knows who is in it, so it lists no one, the user included,
    // until an event lists members again. The members who took part stay
    // in the history's list.
    void LeaveAll() { m_members.clear(); }

    void Reset();

private:
    void Remove(const std::wstring& member);

    std::vector<std::wstring> m_members;
    std::vector<std::wstring> m_historyMembers;
    std::vector<std::wstring> m_removed;
    std::wstring m_moderator;
    std::wstring m_topic;
    int32_t m_number = 0;
    RoomState m_state = kInRoom;
};

// The notice line's text for a member's display name; empty when the name is.
std::wstring NoticeText(NoticeKind kind, const std::wstring& name);

// ---- Dropping a user onto the window ----------------------------------------------

struct DropCandidate {
    bool known = false;                // in the user store
    bool friendEntry = false;          // in the friend list (with an entry)
    int friendStatus = 0;
    bool directoryOnline = false;      // the store's record shows the user online
};
enum class DropOutcome { Nothing, NoRights, OfflineFriendNotice, OfflineUserBox, Invite };
DropOutcome DecideDrop(const std::wstring& uid, const CRoomRoster& roster, const std::wstring& ownId,
                       const DropCandidate& candidate);

// ---- Messages -----------------------------------------------------------------------

// The number a room id's leading digits make (the message layer's, which
// files received messages under it too).
using ::ParseRoomNumber;

// " 发送消息中包含的图片大小超过" + limit + "M, 请重新选择一个。"
std::wstring PictureRefusal(int32_t limitMb);
// "name  hh:mm:ss" in local time.
std::wstring MessageHeader(const std::wstring& name, int64_t secondsSince1970);
// The nudge notice: the name and "发送了一个闪屏振动" with no blank between.
std::wstring NudgeNotice(const std::wstring& name);

// ---- Mail ---------------------------------------------------------------------------

// Every member but the user, each followed by ";".
std::wstring MailRecipients(const std::vector<std::wstring>& members, const std::wstring& ownId);

// ---- Offline files in rooms ------------------------------------------------------------

// The size limit in megabytes: below 0 or above 12 counts as 3.
int32_t RoomFileLimit(int32_t granted);
// The name as the notices show it: whole below 9 ANSI bytes, else the first
// four characters of the stem, "~1" and the extension.
std::wstring ShortFileName(const std::wstring& name);

struct FileFacts {
    bool locked = false;   // opening failed with a sharing violation
    bool opened = false;   // it could be opened for reading
    bool folder = false;
    uint64_t size = 0;
};
struct FileVerdict {
    bool pass = false;
    std::wstring notice;     // for the notice strip
    std::wstring messageBox; // caption "提示"
};
// `path` with "/" or "\" separators.
FileVerdict CheckFileForSending(const std::wstring& path, const FileFacts& facts, int32_t grantedLimit);

} // namespace groupchat
