/*
 * Keeps one handler per event id in a map guarded by a mutex, and passes each fired event to its
 * handler. Fire looks the handler up under the lock but calls it after release, on the firing
 * thread.
 */
#include "event/app_event.h"

#include "event/client_log.h"

int CAppEvent::Register(int eventId, AppEventHandler handler)
{
    std::lock_guard lock(m_mutex);
    if (m_handlers.count(eventId)) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"此事件ID[%d]已经注册过", eventId);
        return 1;
    }
    // An empty handler is not stored, so the id stays free for a later Register.
    if (handler) {
        m_handlers.emplace(eventId, std::move(handler));
        platform::Write_LogW(ClientLog(), 3, 0, __FILE__, __LINE__, L"注册事件ID[%d]成功", eventId);
    }
    return 0;
}

int CAppEvent::Fire(int eventId, uint32_t subId, int32_t value)
{
    AppEventHandler handler;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_handlers.find(eventId);
        if (it == m_handlers.end()) {
            platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"此事件ID[%d]没有注册过", eventId);
            return 1;
        }
        // The copy lets the handler call back into this registry without deadlocking on the
        // non-recursive mutex. It also means a call already under way can outlast Remove.
        handler = it->second;
    }
    if (!handler)
        return 0;
    return handler(subId, value);
}

int CAppEvent::Remove(int eventId)
{
    std::lock_guard lock(m_mutex);
    // Gives the same result as an unknown id; only the log line differs.
    if (m_handlers.empty()) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"没有相关的事件记录");
        return 1;
    }
    auto it = m_handlers.find(eventId);
    if (it == m_handlers.end()) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"此事件ID[%d]没有注册过", eventId);
        return 1;
    }
    m_handlers.erase(it);
    platform::Write_LogW(ClientLog(), 3, 0, __FILE__, __LINE__, L"移除事件ID[%d]成功", eventId);
    return 0;
}
