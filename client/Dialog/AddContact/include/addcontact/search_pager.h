// The user-search results page's decisions, without widgets: it asks the
// server for the found users 30 at a time, keeps every received page in a
// cache file of its own so paging back reads the file instead of asking
// again, and decides what the page shows (rows, status text, which paging
// links work).
//
// Every page request carries an id of its own, so a reply is matched to the
// page it answers. Replies are parsed on the session's parse thread into a
// new page and handed to the UI thread, where the rows are swapped; a reply
// that does not parse leaves the rows as they are. Registrations go with
// the pager (Close or destruction), so a late reply reaches nothing.
//
// UI thread, except OnSearchResult (the parse thread).
#pragma once

#include "addcontact/contact_stanzas.h"
#include "addcontact/server_peer.h"
#include "platform/result_registry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr wchar_t kSearchFoundText[] = L"以下是为您查找到的用户:";
inline constexpr wchar_t kSearchNoneText[] = L"未找到符合条件的用户！";
inline constexpr wchar_t kSearchErrorText[] = L"查找用户错误！";
inline constexpr wchar_t kSearchBusyText[] = L"正在查找...............";

// The cache file of one page: "~<account>_<time>_<offset>.rsp" (time: the low
// 32 bits of the search's start, signed). Empty when the account cannot be
// part of a file name (empty, a "/", a line break, "." or "..").
std::wstring SearchPageCacheName(const std::wstring& account, int64_t searchTime, uint32_t offset);
// The folder of the cache files: the user's own temporary folder (made
// private when missing).
std::wstring SearchPageCacheFolder();
// Whole-file write (atomic, readable by the user alone) and read of a name
// in that folder; reads refuse files larger than kSearchPageCacheMax.
inline constexpr size_t kSearchPageCacheMax = 4 * 1024 * 1024;
bool WriteSearchPageCache(const std::wstring& name, const std::string& utf8);
bool ReadSearchPageCache(const std::wstring& name, std::string& utf8);

// The requests in flight (Pending, at most kMaxPending) and the page on show
// (SearchReplyPage) are the pager's own members rather than separate pending
// and page objects; each unanswered request is given up after its time-out.
class CSearchPager {
public:
    static constexpr int kPageSize = 30;
    // Requests in flight kept at most (each answers a click).
    static constexpr size_t kMaxPending = 64;
    // A page request unanswered this long is given up (see CheckTimeouts).
    static constexpr int64_t kReplyTimeoutMs = 30000;

    struct Peer : ServerPeer {
        std::function<int64_t()> now; // seconds since 1970
        std::function<int()> currentYear;
    };
    // Runs a function on the UI thread later; dropped when the pager is gone.
    using Poster = std::function<void(std::function<void()>)>;

    CSearchPager(Peer peer, Poster poster);
    ~CSearchPager();
    CSearchPager(const CSearchPager&) = delete;
    CSearchPager& operator=(const CSearchPager&) = delete;

    // The request text the conditions page built (without limit).
    void SetSearchCondition(const std::wstring& request) { m_condition = request; }
    const std::wstring& SearchCondition() const { return m_condition; }
    // Starts over: page 0, total unknown, earlier files deleted, replies of
    // the earlier search dropped; then loads page 0.
    void NewSearch();
    // Shows the current page from its cache file or asks the server for it.
    void LoadPage();
    // The paging links. False when the link does nothing now.
    bool PrevPage();
    bool NextPage();
    // Replies dropped, cache files deleted. The pager stays usable.
    void Close();
    // Gives up the page requests unanswered for kReplyTimeoutMs: their
    // handlers are withdrawn and the status shows the search error. The
    // page calls it from a timer while requests are out. True when one was
    // given up.
    bool CheckTimeouts();

    // UI thread: a parsed reply. The handler registered for each page
    // request (parse thread) parses the reply into a new page and posts it
    // here; it never touches the pager itself.
    void ApplyReply(SearchReplyPage page);

    const std::vector<SearchResultRow>& Rows() const { return *m_rows; }
    // Changes whenever the rows are replaced (the list then fills anew).
    const void* RowsIdentity() const { return m_rows.get(); }
    const std::wstring& Label() const { return m_label; }
    bool PrevEnabled() const { return m_prevEnabled; }
    bool NextEnabled() const { return m_nextEnabled; }
    uint32_t PageNumber() const { return m_page; }
    int32_t Total() const { return m_total; }
    int SortColumn() const { return m_sortColumn; }
    size_t PendingCount() const { return m_pending.size(); }
    const std::vector<std::wstring>& CacheFiles() const { return m_cacheFiles; }
    int CurrentYear() const;

    // Called on the UI thread after the rows, the label or the links changed.
    std::function<void()> onChanged;
    // Called before the rows are replaced, so a list showing them can let go.
    std::function<void()> onRowsReplacing;

private:
    struct Pending {
        std::wstring id;
        uint32_t offset = 0;
        int64_t sentAtMs = 0;
    };
    int64_t SteadyMs() const;
    bool ShowPage(const SearchReplyPage& page);
    void SetRows(std::vector<SearchResultRow> rows);
    void DeleteCacheFiles();
    void Changed();

    Peer m_peer;
    Poster m_poster;
    platform::ResultOwner m_owner;
    std::shared_ptr<CSearchPager*> m_alive;

    std::wstring m_condition;
    std::vector<Pending> m_pending;
    std::vector<std::wstring> m_cacheFiles;
    std::shared_ptr<std::vector<SearchResultRow>> m_rows;
    int64_t m_searchTime = 0;
    uint32_t m_page = 0;
    int32_t m_total = 0;
    int m_sortColumn = 0;
    std::wstring m_label;
    bool m_prevEnabled = false;
    bool m_nextEnabled = false;
};
