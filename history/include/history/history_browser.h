// What the history manager's main window shows and which state follows each
// user action: the conversation tree built from the skin's folder file, the
// organisation and the store; the current page of records with its pager;
// the back stack of earlier views; the search and delete requests. The
// windows only wire their events to these classes and paint the results.
#pragma once

#include "history/history_reader.h"
#include "history/msg_parser.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

// ---------------------------------------------------------------- tree

// One node of the conversation tree: its caption and its node data.
struct TreeNodeModel {
    std::wstring text;
    std::wstring data;
    bool folder = false;        // shows an expander
    std::vector<TreeNodeModel> children;
};

struct ConversationTree {
    enum Status { kOk = 0, kRootMissing = 1, kRootMalformed = 2 };
    Status status = kOk;
    std::vector<TreeNodeModel> top;
};

// Message box texts when the folder file is missing or malformed.
inline constexpr const wchar_t* kRootMissingText = L"初始化文件丢失";
inline constexpr const wchar_t* kRootMalformedText = L"初始化文件格式错误";
inline constexpr const wchar_t* kErrorCaption = L"错误";

// Builds the tree: the folders of root.xml, the peers of one-to-one history
// under "frd_msg" and the organisation's groups under "org_msg" (members are
// added later, group by group). UI thread only (uses the reader).
ConversationTree BuildConversationTree(CHistoryReader& reader, const std::wstring& ownAccount);

// Hands out the member leaves of an organisation group once per group.
// UI thread only.
class CGroupFiller {
public:
    // The members of group `id` that are known contacts, by uid; empty on
    // every call after the first for the same group.
    std::vector<TreeNodeModel> TakeMembers(const CHistoryReader& reader, const std::wstring& id);

private:
    std::set<std::wstring> m_done;
};

// ---------------------------------------------------------------- pages

enum ViewMode { VIEW_NONE = 0, VIEW_CONTACT = 1, VIEW_ROOMS = 2, VIEW_ROOM_MESSAGES = 3, VIEW_SYSTEM = 4, VIEW_SEARCH = 5 };

struct LinkInfo {
    int64_t id = 0;
    int start = 0;
    int end = 0;
    std::wstring kind;   // "room", "FILE_LINK", "PATH_LINK"
    std::wstring text;
};

struct MsgEntry {
    int start = 0;
    int end = 0;
    MsgRecord record;
    LinkInfo link;
};

struct PageState {
    int page = 0;        // 1-based; 0 when there is nothing
    int pageCount = 0;
    int firstVisible = 0;
    his_feild_st filter;
    std::vector<MsgEntry> entries;
    ViewMode mode = VIEW_NONE;
    // A search page shown before its count: the count asked for under this
    // ticket is still to come, and the pager waits for it.
    bool counting = false;
    uint64_t countTicket = 0;
};

// The pager as the window shows it.
struct PagerLook {
    std::wstring sumLabel;   // "页/%d页"
    std::wstring pageText;
    bool pageReadOnly = true;
    bool hasPages = false;   // background: messages or the "no messages" picture
    bool firstPrevEnabled = false;
    bool nextLastEnabled = false;
    bool returnVisible = false;
};

// The choices of the search dialog and of the delete dialog, as their combo
// box texts.
struct SearchChoice {
    std::wstring kind;      // "当前联系人", "单人会话", "多人会话", "系统消息"
    std::wstring range;     // "最近一个月", "最近三个月", "最近一年", "全部"
    std::wstring keyword;
};

struct DeleteChoice {
    std::wstring kind;      // "单人会话", "多人会话", "系统消息", "全部"
    std::wstring age;       // "一月之前的消息" ... "三年之前的消息", "全部"
};

inline constexpr const wchar_t* kSearchKinds[] = {L"当前联系人", L"单人会话", L"多人会话", L"系统消息"};
inline constexpr const wchar_t* kSearchRanges[] = {L"最近一个月", L"最近三个月", L"最近一年", L"全部"};
inline constexpr const wchar_t* kDeleteKinds[] = {L"单人会话", L"多人会话", L"系统消息", L"全部"};
inline constexpr const wchar_t* kDeleteAges[] = {L"一月之前的消息", L"三月之前的消息", L"半年之前的消息",
                                                 L"一年之前的消息", L"三年之前的消息", L"全部"};
inline constexpr const wchar_t* kEmptyKeywordText = L"请输入关键字";
inline constexpr const wchar_t* kNulKeywordText = L"关键字不能含有空字符";
inline constexpr const wchar_t* kLongKeywordText = L"关键字不能超过1000个字符";
static_assert(kMaxHistoryKeyword == 1000, "kLongKeywordText names the longest keyword");
// The pager's page count while a search's count is still to come.
inline constexpr const wchar_t* kCountingLabel = L"页/…页";

// The store request of a delete choice: everything, or a filter.
struct DeleteRequest {
    bool everything = false;
    his_feild_st filter;
};

// What the user is told when the search dialog cannot look for a keyword
// (empty, holding a NUL or too long), or null when it can.
const wchar_t* KeywordRefusal(const std::wstring& keyword);

// Search filter for a choice; `roomMode` is set for group conversations.
his_feild_st MakeSearchFilter(const SearchChoice& choice, const std::wstring& currentContact, int64_t now,
                              bool& roomMode);
DeleteRequest MakeDeleteRequest(const DeleteChoice& choice, int64_t now);

// The paging and view logic of the main window. UI thread only.
class CHistoryBrowser {
public:
    static constexpr int kPageSize = 20;
    // Asks for a search's count elsewhere (another thread); the answer comes
    // back through CountArrived with the same ticket.
    using CountRequest = std::function<void(uint64_t ticket, const his_feild_st& filter)>;

    // `now` gives seconds since 1970 (injected for tests). With
    // `countRequest` a search shows its first page at once and its count
    // (and so its pager) when CountArrived brings it; without, it counts
    // first, on the calling thread.
    CHistoryBrowser(CHistoryReader& reader, const CHistoryMsgParser& parser, std::wstring ownAccount,
                    std::function<int64_t()> now, CountRequest countRequest = {});

    // The count asked for under `ticket`. True when it filled in the pager
    // of the page shown; a count of a search the user has left or replaced
    // changes nothing shown (one of a search kept on the back stack is kept
    // there for the way back).
    bool CountArrived(uint64_t ticket, int count);

    // Opens the view of a tree node's data; false when the data names no
    // view (the page is then reset or, for "sys_msg"/"mul_msg", untouched).
    bool OpenNode(const std::wstring& data);

    void First();
    void Next();
    void Prev();
    void Last();
    // The number typed into the page box.
    void GoTo(const std::wstring& typed);
    // Alt+Left / Alt+Right; false when there is no such page.
    bool PreviousPageKey();
    bool NextPageKey();

    // A "查看" link of a group-conversation entry: opens its messages and
    // keeps the list on the back stack. `firstVisible` is the view's scroll
    // position to come back to.
    void OpenRoom(int64_t roomId, int firstVisible);
    // "return": the previous view, redrawn from its kept entries.
    bool Back();

    void RunSearch(const SearchChoice& choice, int firstVisible);
    // Returns false when nothing was removed (the view stays as it is).
    bool RunDelete(const DeleteChoice& choice);
    // Removes one record shown on the page; false (and the log line) when
    // the store removes nothing.
    bool DeleteEntry(const std::wstring& type, int64_t id);
    // Removes all one-to-one history with the contact and empties the view.
    void DeleteContact(const std::wstring& uid);
    // How many records DeleteContact would remove now.
    int CountContactRecords(const std::wstring& uid);

    const PageState& Page() const { return m_page; }
    PageState& Page() { return m_page; }
    PagerLook Pager() const;
    bool Searching() const { return m_search; }
    bool Highlight() const { return m_highlight; }
    const std::wstring& Keyword() const { return m_keyword; }
    const std::wstring& CurrentContact() const { return m_contact; }
    void SetCurrentContact(std::wstring uid) { m_contact = std::move(uid); }
    size_t BackDepth() const { return m_back.size(); }
    const std::wstring& OwnAccount() const { return m_own; }

private:
    void ResetPage();
    his_feild_st ContactFilter(const std::wstring& uid) const;
    void SaveView(int firstVisible);
    void StartPaging();
    // A search's first page, read before its count; the count is asked for
    // only when the page is full.
    void LoadFirstSearchPage();
    // Sets the page count of `page` from a count of records; a page that
    // was shown is never taken away by a count that cannot be right.
    static void SetCount(PageState& page, int count);
    // Returns the number of records read (room headers aside).
    int LoadPage(int page);
    // `body`: the start of the stored body that the log line holds.
    void LogRecord(const MsgRecord& record, const std::wstring& body) const;

    CHistoryReader& m_reader;
    const CHistoryMsgParser& m_parser;
    std::wstring m_own;
    std::function<int64_t()> m_now;
    CountRequest m_countRequest;
    uint64_t m_lastTicket = 0;
    PageState m_page;
    std::vector<PageState> m_back;
    bool m_search = false;
    bool m_roomMode = false;
    bool m_highlight = false;
    std::wstring m_keyword;
    std::wstring m_contact;
};
