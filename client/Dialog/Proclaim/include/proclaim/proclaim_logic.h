// The announcement dialogs' decisions, without a screen: where a new entry
// goes, the count text, the viewer's page buttons, the composer's deadline
// and the order in which the composer checks its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The texts of the announcement dialogs.
namespace proclaim_text {
inline constexpr wchar_t kTabNews[] = L"TRUE";
inline constexpr wchar_t kTabNoNews[] = L"FALSE";
inline constexpr wchar_t kDeleteQuestion[] = L"您是否真的要删除此公告？";
inline constexpr wchar_t kDeleteCaption[] = L"消息管理器";
inline constexpr wchar_t kDeleteFailed[] = L"公告删除失败，请稍后再试。";
inline constexpr wchar_t kNoPermission[] = L"您没有发送公告的权限！";
inline constexpr wchar_t kHint[] = L"提示";
inline constexpr wchar_t kSendCaption[] = L"发送公告";
inline constexpr wchar_t kSendFailed[] = L"公告发送失败";
inline constexpr wchar_t kSendOk[] = L"公告发送成功";
inline constexpr wchar_t kNeedSubjectAndBody[] = L"请填入公告的标题和内容";
inline constexpr wchar_t kBadDeadline[] = L"请选择正确的截止日期！";
inline constexpr wchar_t kSubjectTooLong[] = L"公告标题字数超过60个字！";
inline constexpr wchar_t kNeedGroups[] = L"请选择发送组！";
} // namespace proclaim_text

// A new entry goes to the top when its publish-time text is greater, code
// unit by code unit, than the first entry's; otherwise (and into an empty
// list) it is appended.
bool ProclaimGoesOnTop(const std::wstring& published, const std::wstring* firstPublished);

// "<unread>条未读/共<total>条公告".
std::wstring ProclaimCountText(int unread, int total);

// The viewer's page buttons from the list's current and last index.
struct PageButtons {
    bool previous = false;
    bool next = false;
};
PageButtons ProclaimPageButtons(int current, int last);
// The index the previous (-1) or next (+1) button moves to; nothing when
// the button does nothing: previous from below 1, next from below 0 or from
// the entry before the end (count - 1) or later.
std::optional<int> ProclaimPageTarget(int current, int count, int step);

// The deadline the server expects: 23:59:59 local time of the day (the
// system decides daylight saving), as decimal seconds since 1970 computed
// in 64 bits. Empty when the day cannot be converted or when it is earlier
// than `now`; equal to `now` is valid.
std::wstring ProclaimDeadlineText(int year, int month, int day, int64_t now);

// What stops a send, checked in this order.
enum class ProclaimFault { None, MissingSubjectOrBody, BadDeadline, SubjectTooLong, NoGroups };
inline constexpr size_t kProclaimSubjectMax = 60;   // what a send accepts
inline constexpr int kProclaimSubjectBox = 20;      // what the subject box takes
ProclaimFault CheckProclaim(const std::wstring& subject, const std::wstring& body, const std::wstring& deadline,
                            const std::wstring& groupsField);
// The message box of a fault: text and caption.
const wchar_t* ProclaimFaultText(ProclaimFault fault);
const wchar_t* ProclaimFaultCaption(ProclaimFault fault);
