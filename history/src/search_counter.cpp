#include "history/search_counter.h"

#include "history/log_file.h"
#include "platform/text.h"

#include <utility>

CSearchCounter::CSearchCounter(std::wstring storePath, Done done)
    : m_path(std::move(storePath)), m_done(std::move(done))
{
}

CSearchCounter::~CSearchCounter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_pending.reset();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CSearchCounter::Start(uint64_t ticket, const his_feild_st& filter)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = Request{ticket, filter};
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
    }
    m_wake.notify_all();
}

void CSearchCounter::Run()
{
    // One store object per thread: this one belongs to the counter's thread.
    // It has no damage handler: the reader of the window's thread sets a
    // damaged file aside, and this connection follows it to the fresh one.
    history store;
    // A count gives up once a newer request waits or the owner goes away
    // (set once the store is open, so that an open is never given up).
    const auto superseded = [this] {
        std::lock_guard lock(m_mutex);
        return m_stopping || m_pending.has_value();
    };
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || m_pending.has_value(); });
            if (m_stopping)
                return;
            request = std::move(*m_pending);
            m_pending.reset();
        }
        if (!store.is_open()) {
            store.set_index_catch_up(false); // the client's work, as for the window's reader
            if (store.open(m_path)) {
                store.set_cancel_check(superseded);
            } else {
                HistoryLog().Write(6, L"history store cannot be opened for counting: %ls",
                                   platform::UTF82W(store.last_error()).c_str());
                store.close();
            }
        }
        const int count = store.is_open() ? store.count_query(request.filter) : 0;
        {
            std::lock_guard lock(m_mutex);
            // Stopped early for a newer request: that one is reported instead.
            if (m_stopping || m_pending.has_value())
                continue;
        }
        m_done(request.ticket, count);
    }
}
