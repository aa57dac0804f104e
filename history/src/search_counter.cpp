#include "history/search_counter.h"

#include "history/log_file.h"
#include "platform/text.h"

#include <utility>

CSearchCounter::CSearchCounter(std::wstring storePath, Done done)
    : m_path(std::move(storePath))
    , m_done(std::move(done))
    , m_worker("ovik-histcount", [this] { m_store.close(); })
{
}

CSearchCounter::~CSearchCounter() = default;

void CSearchCounter::Start(uint64_t ticket, const his_feild_st& filter)
{
    m_worker.Post([this, ticket, filter] {
        const int count = Count(filter);
        // Stopped early for a newer request: that one is reported instead.
        if (!m_worker.Stopped())
            m_done(ticket, count);
    });
}

int CSearchCounter::Count(const his_feild_st& filter)
{
    if (!m_store.is_open()) {
        m_store.set_index_catch_up(false); // the client's work, as for the window's reader
        if (m_store.open(m_path)) {
            // A count gives up once a newer request waits or the owner goes
            // away (set once the store is open, so that an open is never
            // given up).
            m_store.set_cancel_check([this] { return m_worker.Stopped(); });
        } else {
            HistoryLog().Write(6, L"history store cannot be opened for counting: %ls",
                               platform::UTF82W(m_store.last_error()).c_str());
            m_store.close();
        }
    }
    return m_store.is_open() ? m_store.count_query(filter) : 0;
}
