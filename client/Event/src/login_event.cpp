/*
 * Routes each sub id through a table of 100 slots to a function that posts it to the window; the
 * sub id for a closed session closes the history store first.
 */
#include "event/login_event.h"

CLoginEvent::CLoginEvent(platform::WindowHandle window, std::function<void()> closeHistory)
    : m_window(window)
    , m_closeHistory(std::move(closeHistory))
{
    // The slots capture this, as does the function from Handler, so the object must stay in place
    // and outlive any registration.
    auto post = [this](uint32_t subId, int32_t value) { return PostToWindow(subId, value); };
    for (uint32_t sub : {2001u, 2002u, 2003u, 2004u, 2005u, 2006u, 2007u, 2008u, 2009u, 2011u, 2012u, 2013u, 2099u})
        m_slots[sub - 2000] = post;
    m_slots[2010 - 2000] = [this](uint32_t subId, int32_t value) { return CloseHistoryAndPost(subId, value); };
}

int CLoginEvent::Dispatch(uint32_t subId, int32_t value)
{
    if (subId < 2000 || subId > 2099)
        return 1;
    // Sub id 2099 maps to slot 99, the last one; unassigned ids such as 2050 find an empty slot.
    const AppEventHandler& slot = m_slots[subId - 2000];
    if (!slot)
        return 1;
    return slot(subId, value);
}

AppEventHandler CLoginEvent::Handler()
{
    return [this](uint32_t subId, int32_t value) { return Dispatch(subId, value); };
}

int CLoginEvent::PostToWindow(uint32_t subId, int32_t value)
{
    // A window already gone drops the event silently.
    if (platform::IsWindow(m_window))
        platform::PostMessage(m_window, WM_APP_EVENT, subId, value);
    return 0;
}

int CLoginEvent::CloseHistoryAndPost(uint32_t subId, int32_t value)
{
    // Runs on the dispatching thread and finishes before the post, so the window learns of it only
    // afterwards.
    if (m_closeHistory)
        m_closeHistory();
    return PostToWindow(subId, value);
}
