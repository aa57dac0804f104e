/*
 * Decides whether contacts may be added, sends the subscribe requests, and files a friend once the
 * other side accepts. SubmitAddContact validates the whole address list before it sends anything,
 * and records each sent request with its group in the pending list. ApplyContactAnswer later takes
 * that group back out by the answering address and hands it to FileFriend, which updates the
 * friend list. The remaining functions turn search rows and request texts into values for display.
 * Rules that fail come back as a Refusal holding the message for the user.
 */
#include "addcontact/contact_rules.h"

#include "directory/friend_list.h"
#include "directory/user_store.h"
#include "event/client_log.h"
#include "platform/log.h"

namespace {

const wchar_t* Verb(bool chosen) { return chosen ? L"选择" : L"输入"; }

bool IsFriend(const ContactContext& context, const std::wstring& uid)
{
    if (!context.friends)
        return false;
    std::vector<UserEntry> entries;
    return context.friends->GetUserEntries(uid, entries) > 0;
}

// Strips characters of the set from both ends only; text made up entirely of them gives an empty
// string.
std::wstring Trim(const std::wstring& text, const wchar_t* set)
{
    const size_t first = text.find_first_not_of(set);
    if (first == std::wstring::npos)
        return {};
    const size_t last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

} // namespace

// The first failing check decides the message: empty, no '@', already a friend, own account, then
// unknown to the directory. A null directory refuses the address as unknown, whereas a null friend
// list merely skips the friend check. nullopt means the address passed.
std::optional<Refusal> CheckSingleAddress(const std::wstring& address, bool chosen, const ContactContext& context)
{
    const std::wstring verb = Verb(chosen);
    if (address.empty())
        return Refusal{L"您要添加的联系人不能为空, 请重新" + verb + L"！"};
    if (address.find(L'@') == std::wstring::npos)
        return Refusal{L"您输入的联系人地址'" + address + L"'不是合法地址, 请重新" + verb + L"！"};
    if (IsFriend(context, address))
        return Refusal{L"联系人'" + address + L"'已经在好友列表中, 请重新" + verb + L"！"};
    if (address == context.account)
        return Refusal{L"您不能添加自己为好友, 请重新" + verb + L"！"};
    UserEntry found;
    if (!context.directory || !context.directory->FindUser(address, found))
        return Refusal{L"此联系人不存在！", L""};
    return std::nullopt;
}

// One bad address refuses the list, and parts accepted before it stay in out.addresses, so callers
// must test refusal first. Unlike CheckSingleAddress, this looks for the contact in the chosen
// group only, so a friend filed elsewhere passes, and it does not consult the directory.
AddressList ValidateAddresses(const std::wstring& group, const std::wstring& text, const ContactContext& context)
{
    AddressList out;
    const std::wstring trimmed = Trim(text, L" *");
    if (trimmed.empty()) {
        out.refusal = Refusal{L"您要添加的联系人不能为空, 请重新输入！"};
        return out;
    }
    std::vector<std::wstring> parts;
    size_t start = 0;
    // The bound includes size() so that a trailing separator ends cleanly: for "a@x;" the second
    // pass starts at 4, finds an empty part and breaks. Empty parts are skipped, so "a@x;;b@x"
    // gives two addresses.
    while (start <= trimmed.size()) {
        const size_t end = trimmed.find(L';', start);
        const std::wstring part = trimmed.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!part.empty())
            parts.push_back(part);
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    // Text of separators alone, such as ";;", yields no parts; keeping it whole lets the '@' check
    // below refuse it instead of returning an empty list without a refusal.
    if (parts.empty())
        parts.push_back(trimmed);
    // A group the friend list lacks holds nobody, so it is no reason to refuse.
    const GroupInfo* chosenGroup = context.friends ? context.friends->FindGroup(group) : nullptr;
    for (const std::wstring& part : parts) {
        if (part.find(L'@') == std::wstring::npos) {
            out.refusal = Refusal{L"您输入的联系人地址'" + part + L"'不是合法地址, 请重新输入！"};
            return out;
        }
        if (chosenGroup && context.friends->IsInGroup(part, group)) {
            out.refusal = Refusal{L"联系人'" + part + L"'已经在组'" + group + L"'中, 请重新输入！"};
            return out;
        }
        if (part == context.account) {
            out.refusal = Refusal{L"您不能添加自己为好友, 请重新输入！"};
            return out;
        }
        out.addresses.push_back(part);
    }
    return out;
}

SubmitResult SubmitAddContact(const SubmitInput& input, const ContactContext& context,
                              const std::function<int(const std::wstring&)>& send, CPendingContactRequests* pending)
{
    SubmitResult result;
    // Index 0 is the prompt that GroupComboEntries puts first, not a real group.
    if (input.groupIndex == 0) {
        result.refusal = Refusal{kChooseGroupMessage};
        result.focus = SubmitResult::Focus::Group;
        return result;
    }
    AddressList list = ValidateAddresses(input.group, input.addresses, context);
    if (list.refusal) {
        result.refusal = list.refusal;
        result.focus = SubmitResult::Focus::Address;
        return result;
    }
    // An untouched placeholder must not travel as the user's own message.
    const std::wstring message = input.message == kMessagePlaceholder ? std::wstring() : input.message;
    for (const std::wstring& address : list.addresses) {
        const std::wstring stanza = BuildSubscribeRequest(address, context.account, input.group, message);
        // The first failure ends the loop without setting ok. Requests already sent stay counted
        // and pending: if the second of three fails, only the first was sent.
        if (stanza.empty() || !send || send(stanza) < 0) {
            platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"发送添加好友请求失败: %ls",
                               address.c_str());
            return result;
        }
        ++result.sent;
        if (pending)
            pending->Add(address, input.group);
    }
    result.ok = true;
    return result;
}

// The prompt has to stay first because SubmitAddContact treats index 0 as no choice. The default
// group is listed even when the friend list lacks it, and is skipped in the loop so that it
// appears once.
std::vector<std::wstring> GroupComboEntries(const CFrindListMgr* friends)
{
    std::vector<std::wstring> entries{kChooseGroupEntry, kDefaultGroupName};
    if (!friends)
        return entries;
    std::vector<GroupInfo*> groups;
    friends->GetGroupsInOrder(groups);
    for (const GroupInfo* group : groups)
        if (group && !group->system && group->name != kDefaultGroupName)
            entries.push_back(group->name);
    return entries;
}

// Falls back to the default group, creating it if needed, when the wanted group is empty or gone.
// A uid already in the target group is reported with added false and left as it is; nullopt means
// that the group or the user could not be stored.
std::optional<FiledFriend> FileFriend(CFrindListMgr& friends, const std::wstring& uid, const std::wstring& name,
                                      const std::wstring& group, const CUserStore* directory)
{
    std::wstring target = group;
    if (target.empty() || !friends.FindGroup(target)) {
        target = kDefaultGroupName;
        if (!friends.FindGroup(target)) {
            GroupInfo info;
            info.id = CFrindListMgr::NextGroupId();
            info.name = target;
            info.pos = kDefaultGroupPos;
            friends.AddGroup(info);
        }
    }
    // Looked up again because target may have changed or just been created.
    const GroupInfo* info = friends.FindGroup(target);
    if (!info)
        return std::nullopt;
    FiledFriend filed;
    filed.group = target;
    filed.groupId = info->id;
    filed.added = friends.FindUserInGroup(uid, info->id) == nullptr;
    if (filed.added) {
        // The new friend is shown as the roster would show it and with the
        // presence already known: the directory's names, gender and status
        // when it lists the uid, else the name given under both labels.
        UserEntry entry;
        if (!directory || !directory->FindUser(uid, entry)) {
            entry.nickname = name;
            entry.realName = name;
        } else if (entry.nickname.empty()) {
            entry.nickname = entry.realName.empty() ? name : entry.realName;
        }
        // Set after the lookup, which may have filled the entry with the directory's own uid and
        // groupId.
        entry.uid = uid;
        entry.groupId.clear();
        if (!friends.AddUser(entry, target))
            return std::nullopt;
        friends.store().RefreshGroupOnline(info->id);
    }
    return filed;
}

AnswerOutcome ApplyContactAnswer(const ContactAnswer& answer, CPendingContactRequests& pending,
                                 CFrindListMgr* friends, const std::wstring& displayName, const CUserStore* directory)
{
    AnswerOutcome outcome;
    // Taken before the answer is examined, so a refusal clears the request as well, and a second
    // acceptance from the same address finds no group and is ignored.
    const std::optional<std::wstring> group = pending.Take(answer.from);
    if (!answer.accepted) {
        outcome.kind = AnswerOutcome::Kind::Refused;
        outcome.notice = answer.from + L"拒绝了您的好友请求";
        return outcome;
    }
    if (!group) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"未请求过的好友应答被忽略: %ls",
                           answer.from.c_str());
        return outcome;
    }
    outcome.kind = AnswerOutcome::Kind::Accepted;
    outcome.notice = answer.from + L"接受了您的好友请求";
    if (friends)
        outcome.filed = FileFriend(*friends, answer.from, displayName, *group, directory);
    return outcome;
}

// Divides rounding up: width 250 in 100 available gives 349 / 100 = 3 lines, and 200 gives 299 /
// 100 = 2. The guard also keeps a zero width from being a divisor.
int RequestLineCount(int width, int available)
{
    if (available <= 0 || width <= available)
        return 1;
    return (width + available - 1) / available;
}

// Height beyond the first line, each further line taking lineHeight + 6: three lines of 14 give 3
// * 20 - 14 - 6 = 40.
int RequestExtraHeight(int lines, int lineHeight)
{
    if (lines <= 1)
        return 0;
    return lines * (lineHeight + 6) - lineHeight - 6;
}

bool SearchRowOnline(const SearchResultRow& row)
{
    return row.status == L"available" || row.status == L"away" || row.status == L"dnd";
}

// Accepts both the letter codes and the labels, so an already converted value passes through
// unchanged; anything else gives an empty string.
std::wstring SearchRowGender(const SearchResultRow& row)
{
    if (row.gender == L"F" || row.gender == L"女")
        return L"女";
    if (row.gender == L"M" || row.gender == L"男")
        return L"男";
    return {};
}

// Subtracts years only, without regard to month or day: birth year 1990 seen in 2024 gives 34.
std::wstring SearchRowAge(const SearchResultRow& row, int currentYear)
{
    return std::to_wstring(currentYear - BirthYear(row.birthday));
}
