// The organisation search: the directory searched for users whose id, name
// or nickname holds a text, the status of the matched users asked from the
// server, and the result shown in a result tree of its own under a busy
// strip. OrgSearch holds the decisions (no screen); COrgSearchDlg is the
// page that shows them.
#pragma once

#include "controls/busy_progress.h"
#include "directory/org_manager.h"
#include "orgview/user_orga_ctrl.h"

#include <QWidget>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Shared with the other search view; defined once for a file that uses both.
#ifndef OVIK_NO_SEARCH_MATCH_TEXT
#define OVIK_NO_SEARCH_MATCH_TEXT
inline constexpr wchar_t kNoSearchMatch[] = L"没有符合您搜索条件的联系人";
#endif
inline constexpr wchar_t kSearchStatusFailed[] = L"联系人状态获取失败，请稍后再试";
inline constexpr wchar_t kSearchSyncing[] = L"数据同步中......";
inline constexpr wchar_t kSearchProcessing[] = L"数据处理中......";
constexpr int kSearchExpandLimit = 500;   // more matched users stay collapsed and unsorted

// Posted to the dialog by the reply handler: wParam 0 statuses stored and
// none of the matched users' changed, 2 stored with a change, 1 the reply
// could not be read; lParam the number of the request it answers.
constexpr uint32_t WM_SEARCH_STATUS_APPLIED = WM_ORG_STATUS_APPLIED;

// The search's state. Start and Counts on the UI thread; ApplyReply on the
// session's parse thread (it takes the search's lock, then the store's).
class OrgSearch {
public:
    explicit OrgSearch(CUserStore& store) : m_store(store) {}
    ~OrgSearch();
    OrgSearch(const OrgSearch&) = delete;
    OrgSearch& operator=(const OrgSearch&) = delete;

    // Trims the text, lower-cases A-Z and searches. Returns the ids of every
    // department of the result (depth first, a department before its
    // children); empty when nothing matched. When something matched,
    // `idsFound` (when given) is called with the same ids as soon as they
    // are known, before the result tree is built, so their statuses can be
    // asked meanwhile; a reply read inside that call is stored (the
    // search's lock is held, and taken again by ApplyReply).
    using IdsFound = std::function<void(const std::vector<std::wstring>&)>;
    std::vector<std::wstring> Start(const std::wstring& text, const IdsFound& idsFound = {});
    // IndexMatches for the page, once the status request is on its way: a
    // large result is indexed on a thread of its own while the page fills
    // its tree and reads the reply (the reply handler waits for it through
    // the lock); a small one at once. The next Start, Clear and the
    // destructor wait for that thread.
    void IndexMatchesAside();
    // Stores the statuses of the matched users ("user" children of "iq";
    // an unknown status word is offline). False when the reply has no iq.
    // `changed` (when given) tells whether a matched user's status moved.
    bool ApplyReply(CXmlDocument& reply, bool* changed = nullptr);
    // Per department node of the result: online and total matched users
    // below it. Kept with the result rows, not written into the directory's
    // departments, whose counts the main tree shows from the server.
    CUserOrgaCtrl::NodeCounts Counts() const;
    // The matched users in all (the top-level totals added up).
    int MatchedTotal() const;

    const GroupTree& results() const { return m_results; }
    const std::wstring& searchText() const { return m_text; }
    void Clear();

private:
    CUserStore& m_store;
    // Guards m_found against the reply handler; recursive, as a reply may
    // be read inside Start's idsFound.
    mutable std::recursive_mutex m_lock;
    GroupTree m_results{false};
    UidIndex m_found;            // the matched entries by uid
    std::vector<UserEntry*> m_unindexed;   // matched, not yet in m_found
    std::thread m_indexer;       // IndexMatchesAside's; UI thread only
    // Indexes the matched users by uid for the reply; a reply read first
    // makes the index itself.
    void IndexMatches();
    void IndexMatchesLocked();
    void JoinIndexer();
    std::wstring m_text;
};

// Sends the status request for the department ids; 0 when sent. The reply
// handler is given the reply. The default builds GetUpdateOrgInfoPack,
// registers the handler under a fresh id and sends it.
using SearchStatusSender = std::function<int(const std::vector<std::wstring>&, std::function<bool(CXmlDocument&)>)>;

class COrgSearchDlg : public QWidget, public platform::CWindowBase {
public:
    COrgSearchDlg(CUserOrgCtrlManager* directory, OrgTreeStyle style = {}, QWidget* parent = nullptr);
    ~COrgSearchDlg() override;

    void SetSender(SearchStatusSender sender) { m_sender = std::move(sender); }
    CUserOrgaCtrl& resultTree() { return *m_tree; }
    CKCBusyProgressCtrl& busy() { return *m_busy; }
    OrgSearch& search() { return m_search; }

    // Set by the main window before StartSearch.
    std::wstring searchText;
    bool searchActive = false;

    void StartSearch();
    // Sorts the result rows in display order and opens those with children.
    void SortTree();
    const std::wstring& noticeText() const { return m_notice; }
    bool busyShown() const { return m_busy->isVisible(); }

    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void StopBusy();
    // Fills the result tree from the search's result with the statuses the
    // directory holds and shows it.
    void ShowResults();
    // The status reply of request `serial` was handled (`outcome` as the
    // message's wParam).
    void StatusApplied(uintptr_t outcome, intptr_t serial);
    QRect BusyStrip(bool widened) const;

    OrgSearch m_search;
    CUserOrgaCtrl* m_tree;
    CKCBusyProgressCtrl* m_busy;
    std::wstring m_notice;
    SearchStatusSender m_sender;
    intptr_t m_serial = 0;   // the number of the latest status request
    platform::ResultOwner m_replies;
};
