/*
 * Holds the decisions and texts behind the organisation tree: labels, icon index, recipient
 * string, group chat and drag checks. The functions keep no state and touch no widget; the view
 * gathers their input and acts on the answer.
 */
#include "orgview/org_tree_logic.h"

#include "platform/text.h"

#include <cwctype>

std::wstring OrgGroupText(const GroupInfo& group)
{
    return group.name.empty() ? group.id : group.name;
}

std::wstring OrgGroupLabel(const GroupInfo& group)
{
    return OrgGroupText(group) + L" (" + std::to_wstring(group.online.load()) + L"/"
           + std::to_wstring(group.userTotal.load()) + L")";
}

std::wstring OrgUserText(const UserEntry& user)
{
    return user.realName.empty() ? user.uid.str() : user.realName;
}

std::wstring OrgUserLabel(const UserEntry& user, int viewLabel)
{
    auto orUid = [&](const std::wstring& text) {
        // A name that is empty after trimming falls back to the uid, so the row doesn't go blank.
        std::wstring trimmed = platform::TrimSpaces(text);
        return trimmed.empty() ? user.uid.str() : trimmed;
    };
    switch (viewLabel) {
    case kNoSettings:
    case 0: return user.uid;
    case 1: return orUid(user.realName);
    case 2: return orUid(user.nickname);
    default: return {};
    }
}

int OrgStatusIcon(const UserEntry& user)
{
    const int offline = user.status.load() == kStatusOffline ? 1 : 0;
    // A male user who is offline gives 2 + 1 = 3, an online user who is not male gives 0.
    return (user.male ? 2 : 0) + offline;
}

std::wstring SmsRecipients(const std::vector<std::wstring>& uids)
{
    std::wstring out;
    for (const auto& uid : uids)
        out += uid + L";";
    return out;
}

// Skips white space, takes one optional sign and reads digits up to the first other character:
// "12a" gives 12, "a12" gives 0.
int ParseGroupNumber(const std::wstring& id)
{
    size_t i = 0;
    while (i < id.size() && std::iswspace(static_cast<wint_t>(id[i])))
        ++i;
    bool negative = false;
    if (i < id.size() && (id[i] == L'+' || id[i] == L'-'))
        negative = id[i++] == L'-';
    long long value = 0;
    for (; i < id.size() && id[i] >= L'0' && id[i] <= L'9'; ++i) {
        value = value * 10 + (id[i] - L'0');
        // Capping after each digit keeps long input from overflowing, yet leaves room for
        // -2147483648, whose magnitude is one above the largest int.
        if (value > 2147483648LL)
            value = 2147483648LL;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        value = 2147483647LL;
    return static_cast<int>(value);
}

GroupChatDecision DecideGroupChat(bool allowMucInvite, const std::wstring& groupId,
                                  const std::vector<std::wstring>& onlineUids, std::optional<int> limit)
{
    GroupChatDecision d;
    if (!allowMucInvite) {
        d.kind = GroupChatDecision::Kind::Notice;
        d.text = kNoGroupChatRight;
        d.caption = kMessengerCaption;
        return d;
    }
    const int number = ParseGroupNumber(groupId);
    if (number == 0)
        return d;
    if (onlineUids.empty()) {
        d.kind = GroupChatDecision::Kind::Notice;
        d.text = kNoOnlineUsers;
        d.caption = kNoticeCaption;
        return d;
    }
    // A missing limit counts as 0, so a single online user already exceeds it.
    const int max = limit.value_or(0);
    if (static_cast<long long>(onlineUids.size()) > max) {
        d.kind = GroupChatDecision::Kind::Notice;
        d.text = L"多人会话人数最多支持" + std::to_wstring(max) + L"人";
        d.caption = kMessengerCaption;
        return d;
    }
    d.kind = GroupChatDecision::Kind::Start;
    d.groupId = number;
    return d;
}

bool ShouldStartDrag(bool released, QPoint pressedAt, QPoint now)
{
    return !released && pressedAt == now;
}
