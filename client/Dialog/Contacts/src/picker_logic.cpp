/*
 * Works on its arguments alone and keeps no state, so results depend only on the input; the dialog
 * passes in texts, counts and uid lists.
 */
#include "contacts/picker_logic.h"

#include <QString>

#include <algorithm>

std::wstring PickerCaption(int mode) { return IsGroupMode(mode) ? L"选择组" : L"邀请"; }

std::wstring FriendGroupLabel(const std::wstring& name, int online)
{
    return name + L"(" + std::to_wstring(online) + L")";
}

std::wstring SearchRootLabel(int count) { return L"好友搜索结果(" + std::to_wstring(count) + L")"; }

std::wstring LowerText(const std::wstring& text) { return QString::fromStdWString(text).toLower().toStdWString(); }

bool PickerMatches(const std::wstring& loweredQuery, const std::wstring& orgName, const std::wstring& uid,
                   const std::wstring& friendName)
{
    // The caller lowers the query; the three texts are lowered here. An empty query is found at
    // position 0 and so matches.
    for (const std::wstring* text : {&orgName, &uid, &friendName})
        if (LowerText(*text).find(loweredQuery) != std::wstring::npos)
            return true;
    return false;
}

std::optional<std::wstring> GroupChatLimitRefusal(size_t count, std::optional<int> limit)
{
    // A missing limit refuses even one user. A negative one is compared as 0, since the cast would
    // make it huge. With limit 10, 10 users pass and 11 are refused.
    const int most = limit.value_or(0);
    if (count > static_cast<size_t>(std::max(most, 0)))
        return L"多人会话人数最多支持" + std::to_wstring(most) + L"人";
    return std::nullopt;
}

std::vector<std::wstring> UsersToInvite(const std::vector<std::wstring>& chosen,
                                        const std::vector<std::wstring>& members)
{
    std::vector<std::wstring> out;
    for (const std::wstring& uid : chosen)
        if (std::find(members.begin(), members.end(), uid) == members.end())
            out.push_back(uid);
    return out;
}

void RemoveFirst(std::vector<std::wstring>& uids, const std::wstring& uid)
{
    if (auto it = std::find(uids.begin(), uids.end(), uid); it != uids.end())
        uids.erase(it);
}
