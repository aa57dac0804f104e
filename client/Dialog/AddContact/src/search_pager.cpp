/*
 * Runs a paged user search: it asks for one page at a time, shows the reply and keeps pages
 * already seen in temporary files. NewSearch resets everything and loads page zero; PrevPage and
 * NextPage move m_page and call LoadPage, which tries the saved file first and otherwise sends a
 * request. Replies are parsed in the handler, passed through m_poster to ApplyReply and matched by
 * id against m_pending. The first good reply fixes the total and the search time, which later page
 * counts and file names depend on. Close drops registrations, pending requests and files.
 */
#include "addcontact/search_pager.h"

#include "event/client_log.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Log(const wchar_t* text)
{
    platform::Write_LogW(ClientLog(), 1, 1, "Dialog/AUSHResultDlg", __LINE__, L"%ls", text);
}

// The account becomes part of a file name, so separators, line breaks, NUL and the two dot names
// are refused.
bool PlainFileName(const std::wstring& text)
{
    return !text.empty() && text != L"." && text != L".." && text.find_first_of(L"/\r\n") == std::wstring::npos &&
           text.find(L'\0') == std::wstring::npos;
}

long ParseId(const std::wstring& id)
{
    return std::wcstol(id.c_str(), nullptr, 10);
}

std::string CachePath(const std::wstring& name)
{
    return platform::W2UTF8(SearchPageCacheFolder() + L"~" + name);
}

} // namespace

std::wstring SearchPageCacheName(const std::wstring& account, int64_t searchTime, uint32_t offset)
{
    if (!PlainFileName(account))
        return {};
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(searchTime & 0xFFFFFFFF));
    return account + L"_" + std::to_wstring(low) + L"_" + std::to_wstring(offset) + L".rsp";
}

std::wstring SearchPageCacheFolder()
{
    const std::wstring folder = platform::GetTempDir();
    platform::MakeDirs(platform::W2UTF8(folder), true);
    return folder;
}

bool WriteSearchPageCache(const std::wstring& name, const std::string& utf8)
{
    if (name.empty())
        return false;
    platform::AtomicWriteOptions options;
    // Search replies hold personal details, so only the file's owner may read or write it.
    options.mode = 0600;
    return platform::WriteFileAtomically(CachePath(name), utf8, options);
}

// The output is replaced only on success; a missing, empty or oversized file returns false and
// leaves it untouched.
bool ReadSearchPageCache(const std::wstring& name, std::string& utf8)
{
    if (name.empty())
        return false;
    std::ifstream in(CachePath(name), std::ios::binary);
    if (!in)
        return false;
    std::string bytes;
    char buffer[16384];
    // The last read usually comes up short and fails, yet gcount still reports its bytes; testing
    // both keeps the tail of the file.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
        if (bytes.size() > kSearchPageCacheMax)
            return false;
    }
    if (bytes.empty())
        return false;
    utf8 = std::move(bytes);
    return true;
}

CSearchPager::CSearchPager(Peer peer, Poster poster)
    : m_peer(std::move(peer)),
      m_poster(std::move(poster)),
      m_alive(std::make_shared<CSearchPager*>(this)),
      m_rows(std::make_shared<std::vector<SearchResultRow>>())
{
}

CSearchPager::~CSearchPager()
{
    Close();
}

int CSearchPager::CurrentYear() const
{
    if (m_peer.currentYear)
        return m_peer.currentYear();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900.
    return local.tm_year + 1900;
}

void CSearchPager::Close()
{
    // Registrations first: a handler under way is waited for, and none runs after.
    m_owner.dropAll();
    // A reply already handed over to the UI thread finds the token changed.
    m_alive = std::make_shared<CSearchPager*>(this);
    m_pending.clear();
    DeleteCacheFiles();
}

int64_t CSearchPager::SteadyMs() const
{
    if (m_peer.steadyMs)
        return m_peer.steadyMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Drops each request that has waited kReplyTimeoutMs or longer, along with its registration, so a
// late reply no longer matches. However many expire in one call, the label changes and the
// listener is told once.
bool CSearchPager::CheckTimeouts()
{
    const int64_t now = SteadyMs();
    bool expired = false;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (now - it->sentAtMs < kReplyTimeoutMs) {
            ++it;
            continue;
        }
        if (m_peer.unregister)
            m_peer.unregister(static_cast<int>(ParseId(it->id)));
        it = m_pending.erase(it);
        expired = true;
    }
    if (expired) {
        Log(L"查找用户超时");
        m_label = kSearchErrorText;
        Changed();
    }
    return expired;
}

void CSearchPager::NewSearch()
{
    // Comes before the resets because the old files are deleted by the names in m_cacheFiles, and
    // replies to the previous search must not land in the new one.
    Close();
    m_page = 0;
    m_total = 0;
    m_searchTime = 0;
    if (onRowsReplacing)
        onRowsReplacing();
    // A new vector instead of clearing the old one, so anybody still holding the old pointer keeps
    // its rows intact.
    m_rows = std::make_shared<std::vector<SearchResultRow>>();
    m_prevEnabled = false;
    // The number of pages is unknown until the first reply: "下页" waits
    // for it. A page asked for before then would be shown with "上页" off
    // once that reply fixed the total, and an empty one could not be left.
    m_nextEnabled = false;
    LoadPage();
    Changed();
}

// Loads the page m_page points at, so callers change m_page first. A saved page is shown at once
// without a request; if its file cannot be read or parsed, the code falls through to the network.
void CSearchPager::LoadPage()
{
    const std::wstring account = m_peer.account ? m_peer.account() : std::wstring();
    const uint32_t offset = m_page * kPageSize;
    if (!m_cacheFiles.empty()) {
        const std::wstring name = SearchPageCacheName(account, m_searchTime, offset);
        std::string text;
        if (std::find(m_cacheFiles.begin(), m_cacheFiles.end(), name) != m_cacheFiles.end()
            && ReadSearchPageCache(name, text)) {
            const SearchReplyPage page = ParseSearchReplyText(text);
            if (page.parsed && !page.error) {
                ShowPage(page);
                Changed();
                return;
            }
        }
    }
    const int idNumber = m_peer.nextId ? m_peer.nextId() : 0;
    const std::wstring id = std::to_wstring(idNumber);
    const std::wstring request = AddSearchLimit(WithRequestId(m_condition, id), static_cast<int32_t>(offset),
                                                kPageSize);
    // Reads the finished request back, which catches a failure in either building step before
    // anything is registered.
    const std::optional<FindRequestInfo> info = ReadFindRequest(request);
    if (!info || info->id.empty()) {
        Log(L"iq_Process error");
        return;
    }
    const int column = OrderByColumn(info->orderBy);
    if (column >= 0)
        m_sortColumn = column;
    // Forgets the oldest request when full; its reply will find no entry in ApplyReply and be
    // ignored.
    if (m_pending.size() >= kMaxPending)
        m_pending.erase(m_pending.begin());
    // The offset is kept with the id because m_page may have moved by the time the reply arrives.
    m_pending.push_back({id, offset, SteadyMs()});
    std::weak_ptr<CSearchPager*> alive = m_alive;
    Poster poster = m_poster;
    auto handler = [alive, poster](CXmlDocument& reply) {
        SearchReplyPage page = ParseSearchReply(reply);
        if (page.id.empty())
            return false;
        poster([alive, page = std::move(page)]() mutable {
            if (auto self = alive.lock())
                (*self)->ApplyReply(std::move(page));
        });
        return true;
    };
    if (!m_peer.registerResult || m_peer.registerResult(idNumber, handler, &m_owner) != 0) {
        Log(L"注册OnSearchResult失败");
        // The entry just added is the last one, so this undoes only the current attempt.
        m_pending.pop_back();
        return;
    }
    if (!m_peer.send || m_peer.send(request) < 0) {
        Log(L"发送AUSHResult失败");
        if (m_peer.unregister)
            m_peer.unregister(idNumber);
        m_pending.pop_back();
        return;
    }
    m_label = kSearchBusyText;
    Changed();
}

void CSearchPager::ApplyReply(SearchReplyPage page)
{
    // An id no longer listed has timed out, been evicted or belongs to a closed search.
    auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) { return p.id == page.id; });
    if (it == m_pending.end())
        return;
    const Pending entry = *it;
    m_pending.erase(it);
    if (page.error) {
        m_label = kSearchErrorText;
        Changed();
        return;
    }
    if (!page.parsed)
        return; // the rows on show stay as they are
    // A zero total marks the first reply of a search. The search time must be set before the file
    // name below is built, because LoadPage rebuilds the same name from it.
    if (m_total == 0) {
        m_total = page.total;
        m_prevEnabled = false;
        m_nextEnabled = kPageSize < m_total;
        m_searchTime = m_peer.now ? m_peer.now() : static_cast<int64_t>(std::time(nullptr));
    }
    ShowPage(page);
    const std::wstring account = m_peer.account ? m_peer.account() : std::wstring();
    const std::wstring name = SearchPageCacheName(account, m_searchTime, entry.offset);
    if (WriteSearchPageCache(name, page.xml)
        && std::find(m_cacheFiles.begin(), m_cacheFiles.end(), name) == m_cacheFiles.end())
        m_cacheFiles.push_back(name);
    Changed();
}

// Sets the label and rows but leaves the Changed call to the caller.
bool CSearchPager::ShowPage(const SearchReplyPage& page)
{
    m_label = page.rows.empty() ? kSearchNoneText : kSearchFoundText;
    SetRows(page.rows);
    return true;
}

void CSearchPager::SetRows(std::vector<SearchResultRow> rows)
{
    // Called while m_rows still points at the old rows, so a listener can let go of them before
    // the swap.
    if (onRowsReplacing)
        onRowsReplacing();
    m_rows = std::make_shared<std::vector<SearchResultRow>>(std::move(rows));
}

bool CSearchPager::PrevPage()
{
    if (m_page == 0)
        return false;
    --m_page;
    LoadPage();
    if (m_page == 0)
        m_prevEnabled = false;
    m_nextEnabled = true;
    Changed();
    return true;
}

// Returns false until a first reply has fixed a positive total, and on the last page. The page
// count is rounded up: with a page size of 10, 45 rows make (45 + 9) / 10 = 5 pages, so m_page
// stops at 4.
bool CSearchPager::NextPage()
{
    if (m_total <= 0)
        return false;
    const uint32_t pages = (static_cast<uint32_t>(m_total) + kPageSize - 1) / kPageSize;
    if (m_page + 1 >= pages)
        return false;
    ++m_page;
    LoadPage();
    if (m_page + 1 == pages)
        m_nextEnabled = false;
    m_prevEnabled = true;
    Changed();
    return true;
}

// A file that is already gone does no harm: the unlink result is ignored and the list is emptied
// regardless.
void CSearchPager::DeleteCacheFiles()
{
    for (const std::wstring& name : m_cacheFiles)
        ::unlink(CachePath(name).c_str());
    m_cacheFiles.clear();
}

void CSearchPager::Changed()
{
    if (onChanged)
        onChanged();
}
