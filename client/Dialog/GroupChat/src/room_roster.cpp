/*
 * Keeps the member list of a group chat room in step with incoming room events, and decides texts
 * and verdicts for invitations, mail and file sending. Apply changes the roster and returns an
 * EventSteps value describing what follows from the event: a notice, a removed row, a record or a
 * joined member. Two id lists are kept side by side: one gives the row order, the other is sorted
 * when the ids are joined into a string. The free functions further down leave the roster
 * unchanged and work from their arguments.
 */
#include "groupchat/room_roster.h"

#include "message/records.h"
#include "platform/decimal.h"

#include <algorithm>
#include <cwchar>
#include <cstdint>
#include <ctime>
#include <optional>

namespace groupchat {

namespace {

// Bytes of the text in the system's multibyte encoding (UTF-8 here).
size_t MultibyteLength(const std::wstring& text)
{
    size_t bytes = 0;
    for (wchar_t c : text) {
        // The unsigned cast keeps a negative wchar_t from passing as below 0x80. For example, "é"
        // counts 2 and "中" counts 3.
        const auto u = static_cast<uint32_t>(c);
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
    }
    return bytes;
}

// The room number an event carries, read as a decimal value is read
// (leading blanks, a sign, the digits up to the first other character);
// 0 without digits or beyond what a room number holds.
int32_t EventRoomNumber(const std::wstring& muc)
{
    const std::optional<long long> value = platform::LeadingDecimal(muc);
    // The range is tested before narrowing: 2147483648 gives 0 instead of a wrapped negative
    // number.
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        return 0;
    return static_cast<int32_t>(*value);
}

std::wstring AfterLastSeparator(const std::wstring& path)
{
    // Both separators count, so "a/b\c.txt" gives "c.txt". A path ending in a separator gives an
    // empty name.
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

} // namespace

// ---- Roster ---------------------------------------------------------------------------

EventSteps CRoomRoster::Apply(const RoomEventRecord& event, const std::wstring& ownId)
{
    EventSteps steps;
    // The moderator is updated before the type is looked at, because the join branch below
    // compares the sender with m_moderator to choose between Started and Invited.
    if (event.role == L"moderator")
        m_moderator = event.from;
    if (!ownId.empty() && m_moderator == ownId)
        steps.setModeratorFlag = true;

    auto listed = [this](const std::wstring& id) { return IndexOf(id) >= 0; };
    if (event.type == L"modify") {
        m_topic = event.subject;
    } else if (event.type == L"leave") {
        // A leave from someone not listed produces no notice and no removal, so a repeated event
        // is harmless to the rows.
        if (listed(event.from)) {
            steps.notice = RoomNotice{NoticeKind::Left, event.from};
            // The row must be taken before Remove, since afterwards IndexOf would return -1.
            steps.removedRow = IndexOf(event.from);
            steps.removed = event.from;
            Remove(event.from);
        }
    } else if (event.type == L"kickout") {
        if (listed(event.to)) {
            // Remembered so that a later join by the same id can set reenableInput.
            m_removed.push_back(event.to);
            if (event.to == ownId) {
                steps.notice = RoomNotice{NoticeKind::KickedSelf, event.to};
                m_state = kRemoved;
            } else {
                steps.notice = RoomNotice{NoticeKind::Kicked, event.to};
            }
            steps.removedRow = IndexOf(event.to);
            steps.removed = event.to;
            Remove(event.to);
            steps.repaint = true;
        }
    } else {
        // Any type other than modify, leave and kickout lands here as a join. Number, topic and
        // state are refreshed even if the sender is already listed; the record and notice are made
        // just for a new member.
        m_number = EventRoomNumber(event.muc);
        m_topic = event.subject;
        m_state = kInRoom;
        if (!listed(event.from)) {
            m_members.push_back(event.from);
            m_historyMembers.push_back(event.from);
            RoomRecord record;
            record.number = m_number;
            // The moderator's own entry fills the record's from and subject, while an invited
            // member fills its to.
            if (event.from == m_moderator) {
                record.from = event.from;
                record.subject = event.subject;
                steps.notice = RoomNotice{NoticeKind::Started, event.from};
            } else {
                record.to = event.from;
                steps.notice = RoomNotice{NoticeKind::Invited, event.from};
                // A member removed earlier and now back may type again.
                steps.reenableInput =
                    std::find(m_removed.begin(), m_removed.end(), event.from) != m_removed.end();
            }
            steps.record = record;
            steps.joined = event.from;
            steps.joinedIsModerator = event.from == m_moderator;
        }
    }
    return steps;
}

void CRoomRoster::Remove(const std::wstring& member)
{
    // Both lists are searched separately, because sorting can leave the same id at different
    // positions in each.
    if (auto it = std::find(m_members.begin(), m_members.end(), member); it != m_members.end())
        m_members.erase(it);
    if (auto it = std::find(m_historyMembers.begin(), m_historyMembers.end(), member); it != m_historyMembers.end())
        m_historyMembers.erase(it);
}

std::wstring CRoomRoster::MemberAt(int row) const
{
    // Out-of-range rows, including the -1 that IndexOf returns for an unknown member, give an
    // empty id.
    if (row < 0 || static_cast<size_t>(row) >= m_members.size())
        return {};
    return m_members[static_cast<size_t>(row)];
}

int CRoomRoster::IndexOf(const std::wstring& member) const
{
    for (size_t i = 0; i < m_members.size(); ++i)
        if (m_members[i] == member)
            return static_cast<int>(i);
    return -1;
}

std::wstring CRoomRoster::Title() const
{
    return m_topic.empty() ? std::wstring(kUntitledRoom) : kTopicPrefix + m_topic;
}

std::wstring CRoomRoster::JoinMemberIds()
{
    // Sorting makes the result independent of join order: members "b" then "a" give "a;b".
    // m_members is left alone, so row numbers stay valid.
    std::sort(m_historyMembers.begin(), m_historyMembers.end());
    std::wstring joined;
    for (const std::wstring& id : m_historyMembers) {
        if (!joined.empty())
            joined += L';';
        joined += id;
    }
    return joined;
}

std::vector<std::wstring> CRoomRoster::OthersThan(const std::wstring& ownId) const
{
    std::vector<std::wstring> others;
    for (const std::wstring& id : m_members)
        if (id != ownId)
            others.push_back(id);
    return others;
}

// Assigning a fresh roster also forgets the removed ids.
void CRoomRoster::Reset() { *this = CRoomRoster(); }

std::wstring NoticeText(NoticeKind kind, const std::wstring& name)
{
    // Tested before the empty-name check because this text needs no name.
    if (kind == NoticeKind::KickedSelf)
        return kKickedSelf;
    if (name.empty())
        return {};
    switch (kind) {
    case NoticeKind::Started:
        return L" " + name + L" 发起多人聊天。";
    case NoticeKind::Invited:
        return L" " + name + L" 已被邀请进多人会话。";
    case NoticeKind::Left:
        return L" " + name + L" 已退出该会话。";
    case NoticeKind::Kicked:
        return L" " + name + L" 已被请出该会话。";
    default:
        return {};
    }
}

DropOutcome DecideDrop(const std::wstring& uid, const CRoomRoster& roster, const std::wstring& ownId,
                       const DropCandidate& candidate)
{
    // The order of tests matters: an unknown candidate is ignored silently even when the user
    // lacks the right to invite. For a friend entry friendStatus decides and directoryOnline is
    // not consulted.
    if (uid.empty() || !candidate.known)
        return DropOutcome::Nothing;
    if (!roster.MayInvite(ownId))
        return DropOutcome::NoRights;
    if (candidate.friendEntry)
        return candidate.friendStatus == 0 ? DropOutcome::OfflineFriendNotice : DropOutcome::Invite;
    return candidate.directoryOnline ? DropOutcome::Invite : DropOutcome::OfflineUserBox;
}

// ---- Messages -----------------------------------------------------------------------------

std::wstring PictureRefusal(int32_t limitMb)
{
    return L" 发送消息中包含的图片大小超过" + std::to_wstring(limitMb) + L"M, 请重新选择一个。";
}

std::wstring MessageHeader(const std::wstring& name, int64_t secondsSince1970)
{
    const std::time_t when = static_cast<std::time_t>(secondsSince1970);
    std::tm local{};
    localtime_r(&when, &local);
    // Eight characters of time plus the terminator fit in 16. The time is in the local zone, as in
    // "Ann  09:05:03".
    wchar_t clock[16];
    std::swprintf(clock, 16, L"%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return name + L"  " + clock;
}

std::wstring NudgeNotice(const std::wstring& name) { return name + L"发送了一个闪屏振动"; }

// ---- Mail -----------------------------------------------------------------------------------

std::wstring MailRecipients(const std::vector<std::wstring>& members, const std::wstring& ownId)
{
    std::wstring recipients;
    for (const std::wstring& id : members)
        if (id != ownId)
            recipients += id + L";";
    return recipients;
}

// ---- Offline files ----------------------------------------------------------------------------

int32_t RoomFileLimit(int32_t granted) { return granted < 0 || granted > 12 ? 3 : granted; }

std::wstring ShortFileName(const std::wstring& name)
{
    // The threshold is in bytes but the cut below is in characters. "report.docx" has 11 bytes and
    // becomes "repo~1.docx"; "a.tar.gz" has 8 and stays whole.
    if (MultibyteLength(name) < 9)
        return name;
    const size_t dot = name.rfind(L'.');
    const std::wstring stem = dot == std::wstring::npos ? name : name.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
    return stem.substr(0, 4) + L"~1" + extension;
}

FileVerdict CheckFileForSending(const std::wstring& path, const FileFacts& facts, int32_t grantedLimit)
{
    FileVerdict verdict;
    const std::wstring name = AfterLastSeparator(path);
    const std::wstring shown = ShortFileName(name);
    // The first matching refusal wins, so a locked file with an overlong name is reported as
    // locked.
    if (facts.locked) {
        verdict.notice = L"“" + shown + L"”正在被其他程序占用！无法发送该文件。";
        return verdict;
    }
    // The full name is measured, not the shortened one. 200 bytes still pass, while 67 Chinese
    // characters of 3 bytes make 201 and are refused.
    if (MultibyteLength(name) >= 201) {
        verdict.notice = L" 文件名太长，发送失败。";
        return verdict;
    }
    if (facts.folder) {
        verdict.notice = L" 不支持文件夹操作，发送失败。";
        return verdict;
    }
    // A grant outside 0 to 12 becomes 3, so the limit is never negative when cast to unsigned
    // below.
    const int32_t limit = RoomFileLimit(grantedLimit);
    if (facts.opened && facts.size == 0) {
        verdict.notice = L"“" + shown + L"”为空文件，无法发送，请您重新选择。";
        return verdict;
    }
    // A file that cannot be read is refused whatever the limit: there is
    // nothing to send.
    if (facts.opened && (limit == 0 || facts.size <= static_cast<uint64_t>(limit) * 1048576u)) {
        verdict.pass = true;
        return verdict;
    }
    verdict.messageBox = L" 文件大小超过" + std::to_wstring(limit) + L"M, 请重新选择一个。";
    return verdict;
}

} // namespace groupchat
