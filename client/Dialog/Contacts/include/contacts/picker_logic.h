// What the user picker decides, as plain functions tested without a screen:
// its captions, the search match, the friend group label, the group-chat
// limit and the users a room invitation still needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The picker's purposes.
constexpr int kPickGroupChat = 0;        // start a group chat (modeless)
constexpr int kPickInvite = 1;           // invite into an open group chat (modeless)
constexpr int kPickVoteGroups = 2;       // organisation groups for a vote (modal)
constexpr int kPickProclaimGroups = 3;   // organisation groups for an announcement (modal)

inline bool IsGroupMode(int mode) { return mode == kPickVoteGroups || mode == kPickProclaimGroups; }

inline constexpr wchar_t kTopicPlaceholder[] = L"请在这里输入会话主题";
inline constexpr wchar_t kDefaultTopic[] = L"默认主题";
inline constexpr wchar_t kNoOnlineUsersItem[] = L"当前没有在线用户";
inline constexpr wchar_t kLoadingUsers[] = L"初始化用户列表";
inline constexpr int kTopicLimit = 20;   // characters (code points)

// "选择组" for the group modes, "邀请" for the others.
std::wstring PickerCaption(int mode);
// A friend group with `online` friends shown: "name(online)".
std::wstring FriendGroupLabel(const std::wstring& name, int online);
// The search result root: "好友搜索结果(count)".
std::wstring SearchRootLabel(int count);
// Lower-cases a text (every letter, not only A-Z).
std::wstring LowerText(const std::wstring& text);
// A candidate matches when the lowered query is part of its lowered
// organisation name, uid or friend-list name.
bool PickerMatches(const std::wstring& loweredQuery, const std::wstring& orgName, const std::wstring& uid,
                   const std::wstring& friendName);
// Nothing when `count` users may start a group chat under the limit
// ("limit_muc_invite"; nullopt counts as 0); else the refusal text.
std::optional<std::wstring> GroupChatLimitRefusal(size_t count, std::optional<int> limit);
// The chosen uids that are not members of the room yet, in their order.
std::vector<std::wstring> UsersToInvite(const std::vector<std::wstring>& chosen,
                                        const std::vector<std::wstring>& members);
// Removes the first occurrence of `uid`.
void RemoveFirst(std::vector<std::wstring>& uids, const std::wstring& uid);
