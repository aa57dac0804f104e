#include "notify/ui_notify.h"

bool CUIBaseNotify::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) const
{
    return platform::PostMessage(m_owner, message, wParam, lParam);
}

intptr_t CUIBaseNotify::Send(uint32_t message, uintptr_t wParam, intptr_t lParam) const
{
    return platform::SendMessage(m_owner, message, wParam, lParam);
}

bool CUIBaseNotify::PostPoint(uint32_t message, uintptr_t wParam, int x, int y) const
{
    auto point = std::make_unique<NotifyPoint>();
    point->x = x;
    point->y = y;
    return platform::PostRecord(m_owner, message, wParam, std::move(point));
}

bool CUIBaseNotify::PostRect(uint32_t message, const NotifyRect& rect) const
{
    auto* record = new NotifyRect(rect);
    const auto address = reinterpret_cast<uintptr_t>(record);
    // The layer frees lParam through the deleter whenever the message is not
    // handled, and never when it is; the receiver frees wParam, which is the
    // same record.
    return platform::PostMessage(m_owner, message, address, static_cast<intptr_t>(address),
                               [](intptr_t p) { delete reinterpret_cast<NotifyRect*>(p); });
}
