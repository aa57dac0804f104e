// What the organisation tree view decides, as plain functions tested
// without a screen: row texts and labels, status icons, recipient lists,
// the group-chat checks and the drag check. The display order is the one
// every contact view shares (contactview/contact_view.h).
#pragma once

#include "contactview/contact_view.h"
#include "directory/user_store.h"

#include <QPoint>

#include <optional>
#include <string>
#include <vector>

constexpr int kOrgRowHeight = 23;
constexpr int kOrgDragCheckMs = 5;
constexpr int kOrgLeaveCloseMs = 500;   // the card closes this long after the mouse left

// The item text of a group row: its name, or its id when the name is empty.
std::wstring OrgGroupText(const GroupInfo& group);
// The painted group label: the item text, a blank and "(online/total)".
std::wstring OrgGroupLabel(const GroupInfo& group);
// The item text of a user row: the real name, or the uid when it is empty.
std::wstring OrgUserText(const UserEntry& user);
// "ORGViewLabel": 0 uid, 1 real name, 2 nickname (trimmed; blank gives the
// uid), other modes empty; kNoSettings the uid.
std::wstring OrgUserLabel(const UserEntry& user, int viewLabel);

// Index of the status icon: 0 online, 1 offline (skin images 4, 6), 2 and 3
// the same for a male user (skin images 5, 7).
int OrgStatusIcon(const UserEntry& user);

// The SMS recipients: each uid followed by ";".
std::wstring SmsRecipients(const std::vector<std::wstring>& uids);
// The mail recipients: MailRecipients of contactview/contact_view.h.

inline constexpr wchar_t kNoticeCaption[] = L"提示";
inline constexpr wchar_t kMessengerCaption[] = L"消息管理器";
inline constexpr wchar_t kNoMailUsers[] = L"该组没有用户可以发送邮件";
inline constexpr wchar_t kNoGroupChatRight[] = L"您没有发起多人会话的权限";
inline constexpr wchar_t kNoOnlineUsers[] = L"该组没有在线用户可以发送消息";

// The group-chat checks in their order.
struct GroupChatDecision {
    enum class Kind { Start, Nothing, Notice } kind = Kind::Nothing;
    std::wstring text, caption;   // Notice
    int groupId = 0;              // Start
};
// `limit` empty when "limit_muc_invite" is not configured (counts as 0).
GroupChatDecision DecideGroupChat(bool allowMucInvite, const std::wstring& groupId,
                                  const std::vector<std::wstring>& onlineUids, std::optional<int> limit);

// Decimal like the C library's reading: white space, a sign, digits; 0 when none.
int ParseGroupNumber(const std::wstring& id);

// A press on a user starts a drag only when the button is still down and
// the pointer has not moved since the press.
bool ShouldStartDrag(bool released, QPoint pressedAt, QPoint now);
