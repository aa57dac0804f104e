// The decisions of the add-contact dialogs, without widgets: the checks of a
// typed or chosen address, the splitting of an address list, the submit of
// the add dialog, the group choices, filing an accepted friend, the answer
// to one of the user's own requests, the request dialog's text layout and
// the texts of a search row. UI thread (they read the friend list).
#pragma once

#include "addcontact/contact_stanzas.h"
#include "addcontact/pending_requests.h"
#include "controls/search_list.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CFrindListMgr;
class CUserStore;

inline constexpr wchar_t kContactNoticeCaption[] = L"提示";
inline constexpr wchar_t kChooseGroupEntry[] = L"选择一个组";
inline constexpr wchar_t kMessagePlaceholder[] = L"输入发送给此联系人的消息";
inline constexpr wchar_t kChooseGroupMessage[] = L"请选择您新增好友所在组！";

// What the checks read: the signed-in account, the friend list and the
// organisation directory's store. Missing pointers read as empty.
struct ContactContext {
    std::wstring account;
    CFrindListMgr* friends = nullptr;
    const CUserStore* directory = nullptr;
};

// A check that failed: the message box to show. An empty caption means the
// application's own title.
struct Refusal {
    std::wstring text;
    std::wstring caption = kContactNoticeCaption;
};

// One address before the wizard hands it on: empty, no "@", already a
// friend in any group, the own account (exact), unknown to the directory.
// `chosen`: picked from the results ("选择"), else typed ("输入"). Not trimmed.
std::optional<Refusal> CheckSingleAddress(const std::wstring& address, bool chosen, const ContactContext& context);

// The add dialog's address text: trimmed of " " and "*" at both ends, split
// at ";" (empty parts skipped; only separators: the whole text is one part),
// each part checked for "@", for the chosen group (a group the friend list
// lacks holds nobody) and against the own account.
struct AddressList {
    std::optional<Refusal> refusal;
    std::vector<std::wstring> addresses;
};
AddressList ValidateAddresses(const std::wstring& group, const std::wstring& text, const ContactContext& context);

// The add dialog's submit. `groupIndex` 0 is "选择一个组".
struct SubmitInput {
    int groupIndex = 0;
    std::wstring group;
    std::wstring addresses;
    std::wstring message;   // the edit's text (the placeholder counts as empty)
};
struct SubmitResult {
    enum class Focus { None, Group, Address };
    bool ok = false;
    std::optional<Refusal> refusal;
    Focus focus = Focus::None;
    int sent = 0;           // subscribes that went out
};
// Sends one subscribe per address in order through `send` (-1: failed, which
// stops the rest) and records each sent one in `pending`.
SubmitResult SubmitAddContact(const SubmitInput& input, const ContactContext& context,
                              const std::function<int(const std::wstring&)>& send, CPendingContactRequests* pending);

// The group combo's entries: "选择一个组", "联系人", then the friend list's
// groups in display order except system groups and "联系人" itself.
std::vector<std::wstring> GroupComboEntries(const CFrindListMgr* friends);

// Files `uid` into `group` of the friend list; a group the list no longer
// has gives way to "联系人", which is made when missing. A new entry takes
// the names, gender and presence `directory` (the organisation's store)
// holds for the uid, else `name` as both its names. The group it went into,
// or nothing when it could not be filed. `added` tells whether a new entry
// was made (false when the group listed it already).
struct FiledFriend {
    std::wstring group;
    std::wstring groupId;
    bool added = false;
};
std::optional<FiledFriend> FileFriend(CFrindListMgr& friends, const std::wstring& uid, const std::wstring& name,
                                      const std::wstring& group, const CUserStore* directory = nullptr);

// An answer to one of the user's own requests. A "both" counts only for a
// target the pending set holds and files the friend into the group recorded
// there; anything else is ignored. A "cancel" ends the pending request.
struct AnswerOutcome {
    enum class Kind { Ignored, Accepted, Refused };
    Kind kind = Kind::Ignored;
    std::optional<FiledFriend> filed;
    std::wstring notice;    // from + "接受了您的好友请求" / "拒绝了您的好友请求"
};
AnswerOutcome ApplyContactAnswer(const ContactAnswer& answer, CPendingContactRequests& pending,
                                 CFrindListMgr* friends, const std::wstring& displayName,
                                 const CUserStore* directory = nullptr);

// The request dialog's message layout: lines needed for a text `width`
// pixels wide in `available` pixels (1 when it fits or nothing is
// available), and the height the dialog grows by for n lines of height h.
int RequestLineCount(int width, int available);
int RequestExtraHeight(int lines, int lineHeight);

// Texts of a search row.
bool SearchRowOnline(const SearchResultRow& row);   // "available", "away", "dnd"
std::wstring SearchRowGender(const SearchResultRow& row);
std::wstring SearchRowAge(const SearchResultRow& row, int currentYear);
