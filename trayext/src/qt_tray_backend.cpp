#include "qt_tray_backend.h"

#include "mouse_messages.h"

#include "trayext/varn.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMetaObject>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QThread>

namespace {

constexpr uintptr_t kTrayId = 1024;

} // namespace

// The desktop reports no hovering over a tray icon; a click stands for the
// mouse having come onto it, so a mouse move goes first.
std::vector<uint32_t> TrayMouseMessages(int reason)
{
    switch (static_cast<QSystemTrayIcon::ActivationReason>(reason)) {
    case QSystemTrayIcon::Trigger:
        return {kMouseMove, kLButtonUp};
    case QSystemTrayIcon::DoubleClick:
        return {kLButtonDblClk};
    case QSystemTrayIcon::Context:
        return {kRButtonUp};
    case QSystemTrayIcon::MiddleClick:
        return {kMButtonUp};
    default:
        return {};
    }
}

QtTrayBackend::QtTrayBackend(platform::WindowHandle owner, uint32_t callbackMessage)
    : m_owner(owner)
    , m_callbackMessage(callbackMessage)
    , m_context(new QObject)
{
}

QtTrayBackend::~QtTrayBackend()
{
    delete m_tray;
    delete m_context;
}

bool QtTrayBackend::Add(IconHandle icon, const std::wstring& tooltip)
{
    if (!QGuiApplication::instance() || !QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_visible = true;
        m_icon = icon;
        m_tooltip = tooltip;
        ++m_added;
    }
    Schedule();
    return true;
}

bool QtTrayBackend::Modify(IconHandle icon, const std::wstring& tooltip)
{
    {
        std::lock_guard lock(m_mutex);
        m_icon = icon;
        m_tooltip = tooltip;
    }
    Schedule();
    return true;
}

void QtTrayBackend::Delete()
{
    {
        std::lock_guard lock(m_mutex);
        m_visible = false;
    }
    Schedule();
}

void QtTrayBackend::Schedule()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_pending)
            return;
        m_pending = true;
    }
    QMetaObject::invokeMethod(m_context, [this] { Apply(); }, Qt::QueuedConnection);
}

void QtTrayBackend::Apply()
{
    bool visible;
    IconHandle icon;
    std::wstring tooltip;
    uint64_t added;
    {
        std::lock_guard lock(m_mutex);
        m_pending = false;
        visible = m_visible;
        icon = m_icon;
        tooltip = m_tooltip;
        added = m_added;
    }
    // Added again since the icon was made: a tray that was started again
    // has lost it, and showing the same object once more would not bring it
    // back there. A new one docks in the tray there is now.
    if (m_tray && visible && added != m_appliedAdd) {
        delete m_tray;
        m_tray = nullptr;
    }
    m_appliedAdd = added;
    if (!m_tray) {
        if (!visible)
            return;
        m_tray = new QSystemTrayIcon;
        QObject::connect(m_tray, &QSystemTrayIcon::activated, m_context,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             for (uint32_t mouse : TrayMouseMessages(static_cast<int>(reason)))
                                 platform::PostMessage(m_owner, m_callbackMessage, kTrayId, mouse);
                         });
    }
    QIcon shown = clientext::IconFromHandle(icon);
    if (shown.isNull()) {
        // The off phase of the flicker (or a tip without picture) shows an
        // empty square: a tray icon without any icon is not shown at all.
        QPixmap blank(16, 16);
        blank.fill(Qt::transparent);
        shown = QIcon(blank);
    }
    m_tray->setIcon(shown);
    m_tray->setToolTip(QString::fromStdWString(tooltip));
    m_tray->setVisible(visible);
}
