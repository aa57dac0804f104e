#include "orgview/org_search.h"

#include "common/xml_document.h"
#include "event/client_log.h"
#include "module/request.h"
#include "platform/log.h"
#include "platform/text.h"

#include <QPainter>
#include <QResizeEvent>

#include <cwctype>
#include <system_error>
#include <thread>

namespace {

void SearchLog(int line, const wchar_t* text)
{
    platform::Write_LogW(ClientLog(), 1, 1, "Dialog/OrgSearchDlg", line, L"%ls", text);
}

// The presence word of a reply as a status, read from the reply's own
// bytes: the same words as PresenceStatusOf, without widening each one.
int StatusOfWord(const char* word)
{
    switch (word[0]) {
    case 'a':
        if (NameIs(word, "available"))
            return kStatusOnline;
        if (NameIs(word, "away"))
            return kStatusAway;
        break;
    case 'd':
        if (NameIs(word, "dnd"))
            return kStatusBusy;
        break;
    default: break;
    }
    return kStatusOffline;
}

} // namespace

OrgSearch::~OrgSearch()
{
    JoinIndexer();
}

void OrgSearch::JoinIndexer()
{
    if (m_indexer.joinable())
        m_indexer.join();
}

std::vector<std::wstring> OrgSearch::Start(const std::wstring& text, const IdsFound& idsFound)
{
    JoinIndexer();
    m_text = platform::TrimSpaces(text);
    for (wchar_t& c : m_text)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');

    std::lock_guard lock(m_lock);
    m_found.Clear();
    m_results.Destroy();
    m_unindexed.clear();
    std::vector<std::wstring> ids;
    // The ids are known (and handed on) before the store builds the result
    // tree, so a request for their statuses is on its way meanwhile.
    m_store.Search(m_results, m_unindexed, m_text.c_str(), [&](const std::vector<const GroupInfo*>& groups) {
        ids.reserve(groups.size());
        for (const GroupInfo* group : groups)
            ids.push_back(group->id);
        if (idsFound)
            idsFound(ids);
    });
    return ids;
}

void OrgSearch::IndexMatches()
{
    std::lock_guard lock(m_lock);
    IndexMatchesLocked();
}

void OrgSearch::IndexMatchesAside()
{
    // Below this many matches the index is made in well under a millisecond.
    constexpr size_t kAsideFrom = 4096;
    JoinIndexer();
    {
        std::lock_guard lock(m_lock);
        if (m_unindexed.size() < kAsideFrom) {
            IndexMatchesLocked();
            return;
        }
    }
    try {
        m_indexer = std::thread([this] { IndexMatches(); });
    } catch (const std::system_error&) {
        IndexMatches();   // no thread to be had: made here, as a small result is
    }
}

void OrgSearch::IndexMatchesLocked()
{
    if (m_unindexed.empty())
        return;
    // uid → entry, the entry visited last standing for its uid.
    m_found.AddEach(m_unindexed);
    m_unindexed.clear();
}

bool OrgSearch::ApplyReply(CXmlDocument& reply, bool* changed)
{
    if (changed)
        *changed = false;
    if (!reply.IsLoaded())
        reply.Load();
    const XmlNode root = reply.Root();
    if (root.empty() || std::wstring_view(GetNodeName(root)) != L"iq")
        return false;
    std::lock_guard lock(m_lock);
    IndexMatchesLocked();
    // The store's lock once for the whole reply rather than once per user
    // (it is recursive: each status change takes it again at no cost).
    const auto storeLock = m_store.ReadLock();
    // A reply lists every member of the asked departments. The two values
    // of each are taken in one pass over the nodes, then looked up as a
    // batch (see UidIndex::FindEachUtf8), ASCII uids as they stand.
    struct Values {
        const char* uid;
        const char* status;
    };
    // A reply for every member of a large directory has a hundred
    // thousand elements: each is named by one call and its two values
    // found by one call each.
    std::vector<Values> users;
    users.reserve(m_found.Size());
    for (XmlNode user = root.first_child(); user; user = user.next_sibling()) {
        // Only elements have a name here: text beside them has none, and
        // the reply is parsed without declarations, instructions and
        // comments.
        if (!NameIs(user.name(), "user"))
            continue;
        // The first attribute of each name counts.
        users.push_back({user.attribute("uid").value(), user.attribute("status").value()});
    }
    // The statuses go to the store a batch at a time, while the entries
    // the lookups fetched are still at hand (the store's lock is held
    // already, so each batch takes it again at no cost).
    constexpr size_t kBatch = 256;
    std::vector<CUserStore::EntryStatus> batch;
    batch.reserve(kBatch);
    int moved = 0;
    m_found.FindEachUtf8(
        users.size(), [&](size_t i) { return users[i].uid; },
        [&](size_t i, const UidEntries* entries) {
            if (!entries)
                return;
            batch.push_back({entries->Last(), StatusOfWord(users[i].status)});
            if (batch.size() == kBatch) {
                moved += m_store.SetEntryStatuses(batch);
                batch.clear();
            }
        });
    moved += m_store.SetEntryStatuses(batch);
    if (changed)
        *changed = moved > 0;
    return true;
}

CUserOrgaCtrl::NodeCounts OrgSearch::Counts() const
{
    CUserOrgaCtrl::NodeCounts counts;
    if (!m_results.root())
        return counts;
    // Post-order without recursion: children are counted before their parent.
    std::vector<std::pair<const GroupNode*, bool>> stack;
    for (const GroupNode* n = m_results.root()->firstChild; n; n = n->nextSibling)
        stack.emplace_back(n, false);
    while (!stack.empty()) {
        auto [node, visited] = stack.back();
        stack.pop_back();
        if (node->kind != GroupNode::kGroup)
            continue;
        if (!visited) {
            stack.emplace_back(node, true);
            for (const GroupNode* c = node->firstChild; c; c = c->nextSibling)
                if (c->kind == GroupNode::kGroup)
                    stack.emplace_back(c, false);
            continue;
        }
        std::pair<int, int> own{0, 0};
        // The statuses of the users a few rows ahead are fetched meanwhile:
        // a large result's entries lie apart in memory.
        const GroupNode* ahead = node->firstChild;
        for (int i = 0; i < 8 && ahead; ++i)
            ahead = ahead->nextSibling;
        for (const GroupNode* c = node->firstChild; c; c = c->nextSibling) {
            if (ahead) {
                if (ahead->kind == GroupNode::kUser && ahead->user)
                    __builtin_prefetch(&ahead->user->status);
                ahead = ahead->nextSibling;
            }
            if (c->kind == GroupNode::kUser && c->user) {
                own.second += 1;
                own.first += c->user->status.load() != kStatusOffline ? 1 : 0;
            } else if (const auto it = counts.find(c); it != counts.end()) {
                own.first += it->second.first;
                own.second += it->second.second;
            }
        }
        counts[node] = own;
    }
    return counts;
}

int OrgSearch::MatchedTotal() const
{
    // Every user row stands in exactly one top-level department (the root
    // holds departments only), so the top-level totals add up to the user
    // rows of the whole tree.
    if (!m_results.root())
        return 0;
    return m_results.CountKind(m_results.root(), GroupNode::kUser);
}

void OrgSearch::Clear()
{
    JoinIndexer();
    std::lock_guard lock(m_lock);
    // The search is over: the index of its matches gives its room back (a
    // search of everyone fills it with the whole directory).
    m_found.Release();
    std::vector<UserEntry*>().swap(m_unindexed);
    m_results.Destroy();
}

// ---- The page ----

COrgSearchDlg::COrgSearchDlg(CUserOrgCtrlManager* directory, OrgTreeStyle style, QWidget* parent)
    : QWidget(parent), m_search(directory->store())
{
    CreateWindowHandle();
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    m_tree = new CUserOrgaCtrl(directory, true, std::move(style), this);
    m_tree->hide();
    m_busy = new CKCBusyProgressCtrl(this);
    m_busy->hide();
    m_sender = [this](const std::vector<std::wstring>& ids, std::function<bool(CXmlDocument&)> handler) {
        const int id = NextPacketId();
        const auto pack = GetUpdateOrgInfoPack(std::to_wstring(id), ids);
        if (!pack) {
            SearchLog(__LINE__, L"strLogoutPack 失败");
            return 1;
        }
        if (RegIQResult(id, std::move(handler), &m_replies) != 0) {
            SearchLog(__LINE__, L"注册GetUpdateOrgInfoResult失败");
            return 1;
        }
        if (SendPacket(*pack) == -1) {
            SearchLog(__LINE__, L"发送登录包失败");
            platform::UnReg_IQ_Result(id);
            return 1;
        }
        return 0;
    };
}

COrgSearchDlg::~COrgSearchDlg()
{
    DestroyWindowHandle();
}

QRect COrgSearchDlg::BusyStrip(bool widened) const
{
    return widened ? QRect(-1, 0, width() + 3, 30) : QRect(0, 0, width(), 30);
}

void COrgSearchDlg::StartSearch()
{
    show();
    m_busy->ShowAt(this, BusyStrip(true));
    m_busy->RestartWorker();
    m_busy->StartTimer();
    m_busy->caption = kSearchSyncing;
    m_busy->update();

    m_tree->DeleteItemData();
    m_tree->hide();
    searchActive = true;
    const platform::WindowHandle self = GetSafeHwnd();
    const intptr_t serial = ++m_serial;
    bool sent = false;
    // The status request leaves as soon as the matched departments are
    // known, before the store builds the result tree.
    const std::vector<std::wstring> ids = m_search.Start(searchText, [&](const std::vector<std::wstring>& found) {
        auto handler = [this, self, serial](CXmlDocument& reply) {
            bool changed = false;
            const bool read = m_search.ApplyReply(reply, &changed);
            platform::PostMessage(self, WM_SEARCH_STATUS_APPLIED, !read ? 1 : changed ? 2 : 0, serial);
            return read;
        };
        sent = m_sender(found, std::move(handler)) == 0;
        // The thread that writes the request was just woken, often onto
        // this thread's core: it is let run now, so the request leaves
        // before the tree is made rather than after.
        if (sent)
            std::this_thread::yield();
    });
    searchText = m_search.searchText();
    if (ids.empty()) {
        StopBusy();
        m_notice = kNoSearchMatch;
        update();
        return;
    }
    m_notice.clear();
    if (!sent) {
        // Nothing will answer: say so instead of leaving the strip running
        // for ever over an empty page.
        StopBusy();
        m_notice = kSearchStatusFailed;
        update();
        return;
    }
    // The request is out: the matches are indexed for the reply beside this
    // thread while it fills the page's tree, so the index is ready before
    // the reply is read rather than made while it is parsed.
    m_search.IndexMatchesAside();
    // The matches are shown at once with the statuses the directory holds
    // (kept current by presence pushes), so a status reply that is late or
    // never comes (nothing waits for it with a time-out) does not hold back
    // what the directory already has; the strip goes on until the server's
    // statuses are in, and the tree is filled again only when they moved a
    // matched user.
    ShowResults();
}

void COrgSearchDlg::StopBusy()
{
    m_busy->StopTimer();
    m_busy->StopWorker();
    m_busy->hide();
}

void COrgSearchDlg::SortTree()
{
    m_tree->SortChildren(true);
    m_tree->ExpandAll();
}

void COrgSearchDlg::ShowResults()
{
    m_tree->DeleteItemData();
    m_tree->BuildFromResultTree(m_search.results(), m_search.Counts());
    // A small result is sorted and opened below its top-level departments,
    // which stay in the directory's order.
    if (m_search.MatchedTotal() <= kSearchExpandLimit) {
        m_tree->SortChildren(true, false);
        m_tree->ExpandAll();
    }
    m_tree->setGeometry(rect());
    m_tree->show();
    // The strip stays above the tree while the statuses are asked.
    if (m_busy->isVisible())
        m_busy->raise();
}

void COrgSearchDlg::StatusApplied(uintptr_t outcome, intptr_t serial)
{
    if (serial != m_serial) {
        // An earlier request's reply: its statuses reached the current
        // matches too, so a tree showing them is filled again.
        if (outcome == 2 && m_search.results().root())
            ShowResults();
        return;
    }
    if (outcome == 1) {
        // A reply that cannot be read: the user is told, rather than left
        // with a strip that runs for ever.
        m_tree->DeleteItemData();
        m_tree->hide();
        m_search.Clear();
        StopBusy();
        m_notice = kSearchStatusFailed;
        update();
        return;
    }
    if (outcome == 2)
        ShowResults();
    StopBusy();
    // The rows point into the directory, not into the result, which is
    // emptied after this event, so the strip's end is not held up by
    // freeing a large result. A search started meanwhile keeps its own.
    QMetaObject::invokeMethod(
        this,
        [this, serial] {
            if (serial == m_serial)
                m_search.Clear();
        },
        Qt::QueuedConnection);
}

intptr_t COrgSearchDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == WM_SEARCH_STATUS_APPLIED)
        StatusApplied(wParam, lParam);
    return 0;
}

void COrgSearchDlg::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (m_notice.empty())
        return;
    QPainter painter(this);
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
    painter.setFont(font);
    painter.drawText(QPoint(10, 10 + painter.fontMetrics().ascent()), QString::fromStdWString(m_notice));
}

void COrgSearchDlg::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!searchActive)
        return;
    m_tree->setGeometry(rect());
    if (m_busy->isVisible()) {
        m_busy->ShowAt(this, BusyStrip(false));
        m_busy->RestartWorker();
        m_busy->StartTimer();
        m_busy->caption = kSearchProcessing;
        m_busy->update();
    }
}
