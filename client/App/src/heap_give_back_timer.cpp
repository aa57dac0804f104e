/*
 * Runs the work of a HeapGiveBack once the program has been left alone. An event filter on the
 * whole application sees released keys and buttons, wheel turns and closes, and arms a single-shot
 * timer unless it is already running. When that fires, the heap object says how long is still to
 * wait: the timer is set for the rest, or Tick runs.
 */
#include "app/heap_give_back_timer.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

HeapGiveBackTimer::HeapGiveBackTimer(QCoreApplication& application)
    : HeapGiveBackTimer(application, std::make_unique<HeapGiveBack>())
{
}

HeapGiveBackTimer::HeapGiveBackTimer(QCoreApplication& application, HeapGiveBack::Hooks hooks)
    : HeapGiveBackTimer(application, std::make_unique<HeapGiveBack>(std::move(hooks)))
{
}

HeapGiveBackTimer::HeapGiveBackTimer(QCoreApplication& application, std::unique_ptr<HeapGiveBack> heap)
    : QObject(&application), m_application(application), m_heap(std::move(heap))
{
    m_look.setSingleShot(true);
    m_look.setParent(this);
    connect(&m_look, &QTimer::timeout, this, [this] { Look(); });
    m_application.installEventFilter(this);
}

HeapGiveBackTimer::~HeapGiveBackTimer() { m_application.removeEventFilter(this); }

void HeapGiveBackTimer::Arm()
{
    // One look for a whole burst of input or closed windows.
    if (!m_look.isActive())
        m_look.start(int(HeapGiveBack::kIdleMilliseconds));
}

void HeapGiveBackTimer::Look()
{
    m_look.stop();
    // Input during the wait does not restart the timer, so time may remain: a rest of 400 means
    // another look 400 ms later.
    if (const int64_t rest = m_heap->UntilAway(); rest > 0) {
        m_look.start(int(rest));
        return;
    }
    m_heap->Tick();
}

bool HeapGiveBackTimer::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyRelease:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
    case QEvent::Close:
        Arm();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
