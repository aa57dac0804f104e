#include "chat/history_page_reader.h"

#include "chat/history_pane_logic.h"

#include "event/client_log.h"
#include "platform/log.h"
#include "platform/text.h"

#include <utility>

namespace chat {

CHistoryPageReader::CHistoryPageReader(Done done, Damaged damaged)
    : m_done(std::move(done))
    , m_damaged(std::move(damaged))
    , m_worker(kThreadName, [this] { m_store.close(); })
{
    // A count or a read of a request no longer wanted stops within
    // milliseconds, so the next one, or the pane's close, waits for none of it.
    m_store.set_cancel_check([this] { return m_worker.Stopped(); });
    // What the client's writes left out of the search indexes is the
    // client's own store's to add; a page's reader adds none of it.
    m_store.set_index_catch_up(false);
}

CHistoryPageReader::~CHistoryPageReader() = default;

void CHistoryPageReader::Request(HistoryPageRequest request)
{
    m_worker.Post([this, request = std::move(request)] {
        HistoryPage page = Read(request);
        if (!m_worker.Stopped())
            m_done(std::move(page));
    });
}

void CHistoryPageReader::Cancel() { m_worker.Cancel(); }

HistoryPage CHistoryPageReader::Read(const HistoryPageRequest& request)
{
    HistoryPage page;
    page.serial = request.serial;
    // The last page of a store that cannot be opened: none.
    if (!request.page)
        page.records = 0;
    // The store is opened here, at the first page asked for (and again for
    // another personal folder), not when the pane is made: the connection
    // belongs to this thread.
    if (!m_store.is_open() || request.storePath != m_storePath) {
        m_store.close();
        m_storePath = request.storePath;
        // A damaged file is set aside and replaced here as in the client's
        // own store; whichever store meets the damage first does it, once.
        m_store.set_damage_handler(m_damaged);
        if (!m_store.open(request.storePath)) {
            platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"history open failed");
            return page;
        }
    }
    page.opened = true;
    if (request.page) {
        page.page = *request.page;
    } else {
        page.records = m_store.count_query(request.filter);
        CHistoryPaging paging;
        paging.SetRecordCount(page.records);
        page.page = paging.Pages();
    }
    // Page 0 (no records) asks for nothing: a negative offset would read
    // the first records of the store.
    if (page.page < 1)
        return page;
    // The bodies are read apart, as stored, one at a time: a body may hold
    // megabytes, of which the pane shows a bounded part.
    const history::query_handle query =
        m_store.open_query(request.filter, CHistoryPaging::OffsetOf(page.page), history::bodies::apart);
    if (query == 0)
        return page;
    for (int i = 0; i < kHistoryPageSize && !m_worker.Stopped(); ++i) {
        const his_feild_st* record = m_store.read_query(query);
        if (!record)
            break;
        HistoryPageEntry entry;
        entry.from = record->from;
        entry.time = record->time;
        const long long id = record->id;
        std::string stored;
        bool damaged = true;
        std::optional<HistoryMessage> message;
        if (m_store.read_body(query, stored))
            message = ParseHistoryMessage(std::move(stored), damaged);
        if (!message && damaged) {
            // A record that cannot be read is not left out without a word:
            // its header and a notice stand in its place.
            platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"history record %lld cannot be read", id);
            entry.unreadable = true;
            page.entries.push_back(std::move(entry));
            continue;
        }
        // A chat whose body is empty shows nothing.
        if (!message)
            continue;
        if (message->file) {
            // A received file's path is shown whole.
            entry.file = true;
            entry.filePath = platform::UTF82W(message->bodyUtf8);
        } else {
            entry.font = message->font;
            entry.color = message->color;
            entry.steps = richedit::ReadHistoryBodyUtf8(std::move(message->bodyUtf8), request.folders,
                                                        request.textLimit);
        }
        page.entries.push_back(std::move(entry));
    }
    m_store.close_query(query);
    return page;
}

} // namespace chat
