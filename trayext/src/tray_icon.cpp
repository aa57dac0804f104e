#include "tray_icon.h"

#include <algorithm>

CTrayIcon::CTrayIcon(std::unique_ptr<TrayBackend> backend, IconHandle normalIcon, IconHandle flickerIcon, bool flicker,
                     const std::wstring& tooltip, platform::Clock& clock, bool flickerThread)
    : m_backend(std::move(backend))
    , m_clock(clock)
    , m_useThread(flickerThread)
    , m_normalIcon(normalIcon)
    , m_flickerIcon(flickerIcon)
    , m_tooltip(tooltip)
{
    if (m_backend) {
        std::lock_guard lock(m_mutex);
        m_added = m_backend->Add(m_normalIcon, TipLocked());
    }
    if (flicker)
        StartFlick(0);
}

CTrayIcon::~CTrayIcon()
{
    StopFlick();
    std::lock_guard lock(m_mutex);
    if (m_added && !m_removed)
        m_backend->Delete();
}

int CTrayIcon::SetTooltipText(const std::wstring& text)
{
    std::lock_guard lock(m_mutex);
    m_tooltip = text;
    // The icon data keeps the icon shown last; only the tip changes.
    if (m_added)
        m_backend->Modify(m_flickering ? m_currentFlickerIcon : m_normalIcon, TipLocked());
    return 1;
}

int CTrayIcon::SetIcon(IconHandle icon)
{
    std::lock_guard lock(m_mutex);
    if (m_flickering) {
        // Shown once the flicker stops.
        m_flickerIcon = icon;
        m_normalIcon = icon;
        return 1;
    }
    // Kept also while no tray holds the icon: a tray that comes later shows
    // the icon of the state the client is in.
    if (m_added && !m_backend->Modify(icon, TipLocked()))
        DebugOutput("修改托盘图标失败！\n");
    m_normalIcon = icon;
    return 1;
}

void CTrayIcon::StartFlick(IconHandle icon)
{
    std::lock_guard control(m_control);
    std::lock_guard lock(m_mutex);
    if (icon)
        m_flickerIcon = icon;
    m_currentFlickerIcon = m_flickerIcon;
    if (m_stop) {
        m_lastToggle = m_clock.nowMs();
        m_stop = false;
        if (m_useThread)
            m_thread = std::thread([this] { ThreadMain(); });
        m_flickering = true;
    }
}

void CTrayIcon::StopFlick()
{
    std::lock_guard control(m_control);
    std::unique_lock lock(m_mutex);
    m_flickering = false;
    if (m_stop)
        return;
    m_stop = true;
    m_wake.notify_all();
    lock.unlock();
    // The flicker thread sleeps on m_wake, so it ends at once and the join
    // needs no time limit; StartFlick waits on m_control meanwhile, so the
    // flicker cannot have started again by the time the normal icon returns.
    if (m_thread.joinable())
        m_thread.join();
    lock.lock();
    if (m_added && !m_backend->Modify(m_normalIcon, TipLocked()))
        DebugOutput("修改托盘图标失败！\n");
}

bool CTrayIcon::IsFlicking() const
{
    std::lock_guard lock(m_mutex);
    return m_flickering;
}

IconHandle CTrayIcon::GetOldIcon() const
{
    std::lock_guard lock(m_mutex);
    return m_normalIcon;
}

IconHandle CTrayIcon::GetOldFlickerIcon() const
{
    std::lock_guard lock(m_mutex);
    return m_flickerIcon;
}

std::wstring CTrayIcon::GetToolTipText() const
{
    std::lock_guard lock(m_mutex);
    return m_tooltip;
}

void CTrayIcon::ShowTrayIcon(int command)
{
    std::lock_guard lock(m_mutex);
    if (command == 5 && m_added && m_removed) {
        m_backend->Add(m_flickering ? m_currentFlickerIcon : m_normalIcon, TipLocked());
        m_removed = false;
    } else if (command == 0 && m_added && !m_removed) {
        m_backend->Delete();
        m_removed = true;
    }
}

void CTrayIcon::TrayCreated()
{
    std::lock_guard lock(m_mutex);
    if (!m_backend || m_removed)
        return;
    m_added = m_backend->Add(m_flickering ? m_currentFlickerIcon : m_normalIcon, TipLocked());
}

void CTrayIcon::Tick()
{
    std::lock_guard lock(m_mutex);
    if (m_stop)
        return;
    const int64_t now = m_clock.nowMs();
    if (now - m_lastToggle < kToggleMs)
        return;
    m_lastToggle = now;
    // A hidden icon is not brought back by the flicker.
    if (m_added && !m_removed)
        m_backend->Modify(m_toggleOn ? m_currentFlickerIcon : 0, TipLocked());
    m_toggleOn = !m_toggleOn;
}

int64_t CTrayIcon::FlickerWaitMs() const
{
    std::lock_guard lock(m_mutex);
    return WaitLocked();
}

int64_t CTrayIcon::WaitLocked() const
{
    return std::clamp<int64_t>(m_lastToggle + kToggleMs - m_clock.nowMs(), 1, kToggleMs);
}

bool CTrayIcon::IsAdded() const
{
    std::lock_guard lock(m_mutex);
    return m_added;
}

bool CTrayIcon::IsRemoved() const
{
    std::lock_guard lock(m_mutex);
    return m_removed;
}

bool CTrayIcon::FlickerRunning() const
{
    std::lock_guard lock(m_mutex);
    return !m_stop;
}

void CTrayIcon::ThreadMain()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        m_wake.wait_for(lock, std::chrono::milliseconds(WaitLocked()), [this] { return m_stop; });
        if (m_stop)
            break;
        lock.unlock();
        Tick();
        lock.lock();
    }
}
