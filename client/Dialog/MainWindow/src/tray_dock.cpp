#include "mainwnd/tray_dock.h"

#include "app/user_app.h"
#include "controls/busy_progress.h"
#include "controls/window_placer.h"
#include "event/client_log.h"
#include "message/im_config.h"
#include "mainwnd/dui_main.h"
#include "mainwnd/main_search.h"
#include "mainwnd/ovikim_dlg.h"
#include "module/state_manager.h"
#include "msgflow/msg_cache.h"
#include "orgview/user_orga_ctrl.h"
#include "platform/log.h"
#include "platform/winmsg.h"
#include "trayext/varn.h"
#include "utility/user_set.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindowStateChangeEvent>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <shared_mutex>
#include <string>
#include <utility>

using namespace mainwnd;

namespace {

IMMsgCacheMgr* Cache()
{
    CUserApp* app = CUserApp::Existing();
    return app ? app->GetMsgCacheMgr() : nullptr;
}

// The X11 atom of the tray selection of the display's default screen
// (_NET_SYSTEM_TRAY_S<n>), 0 when it cannot be had.
int DefaultScreen()
{
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = 0;
    std::free(host);
    return screen;
}

uint32_t InternAtom(xcb_connection_t* connection, const std::string& name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    const uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

// The root window of the display's default screen, 0 when there is none.
uint32_t DefaultRoot(xcb_connection_t* connection)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int n = DefaultScreen(); n > 0 && screens.rem > 1; --n)
        xcb_screen_next(&screens);
    return screens.rem ? screens.data->root : 0;
}

uint32_t TraySelection(xcb_connection_t* connection)
{
    const int screen = DefaultScreen();
    return InternAtom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
}

// Adds structure events of the window to those this connection already
// takes from it (the toolkit takes some of the root window's itself). A
// window that is gone already is no error: its end is then told by the
// selection's owner having changed.
void ListenToStructure(xcb_connection_t* connection, uint32_t window)
{
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    if (!attributes)
        return;
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    std::free(attributes);
    std::free(xcb_request_check(connection,
                                xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &mask)));
}

} // namespace

mainwnd::TrayWatch::TrayWatch(xcb_connection_t* connection, uint32_t root, uint32_t selection,
                              std::function<void()> changed)
    : m_connection(connection), m_selection(selection), m_changed(std::move(changed))
{
    m_manager = InternAtom(connection, "MANAGER");
    ListenToStructure(connection, root);
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installNativeEventFilter(this);
}

mainwnd::TrayWatch::~TrayWatch()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

void mainwnd::TrayWatch::Follow(uint32_t owner)
{
    if (owner == m_owner)
        return;
    m_owner = owner;
    if (owner != 0)
        ListenToStructure(m_connection, owner);
}

bool mainwnd::TrayWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        // MANAGER: data32[0] the time, [1] the selection now owned.
        const auto* notice = static_cast<const xcb_client_message_event_t*>(message);
        if (m_manager != 0 && notice->type == m_manager && notice->format == 32 &&
            notice->data.data32[1] == m_selection)
            m_changed();
        break;
    }
    case XCB_DESTROY_NOTIFY:
        if (m_owner != 0 && static_cast<const xcb_destroy_notify_event_t*>(message)->window == m_owner)
            m_changed();
        break;
    default:
        break;
    }
    // The toolkit sees them as well.
    return false;
}

CTrayDock::CTrayDock(COvikIMDlg& window) : m_window(window)
{
    // Where the window system places windows itself, a program cannot dock.
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        m_dockingOn = false;
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"edge docking off: the window system places windows");
    }
    window.Window().installEventFilter(this);
    window.SetHandler(WM_TRAY_NOTIFY, [this](uintptr_t, intptr_t mouse) { return OnTrayNotify(mouse); });
    window.SetHandler(WM_TRAY_STATUS, [this](uintptr_t status, intptr_t) { return OnTrayStatus(int(status)); });
    window.SetHandler(WM_TRAY_SHOW, [this](uintptr_t, intptr_t) { return OnTrayShow(); });
    window.SetTimerHandler(kTrayTipTimer, [this] { OnTipWatch(); });
    // A tray that comes after the icon was made, or a panel started again,
    // is told as the registered "TaskbarCreated". The tray there is now is
    // the one the icon is about to be made in.
    m_taskbarCreated = platform::RegisterWindowMessage(std::string_view("TaskbarCreated"));
    window.SetHandler(m_taskbarCreated, [this](uintptr_t, intptr_t) { return OnTaskbarCreated(); });
    if (m_window.controller().TrayEnabled()) {
        // The tray is looked at again when X tells that it changed; without
        // X nothing tells it, and it is not watched.
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr) {
            m_trayAtom = TraySelection(connection);
            const uint32_t root = DefaultRoot(connection);
            if (m_trayAtom != 0 && root != 0)
                m_trayWatch = std::make_unique<mainwnd::TrayWatch>(connection, root, m_trayAtom,
                                                                   [this] { LookAtTray(); });
        }
        const uint64_t owner = TrayOwner();
        if (m_trayWatch)
            m_trayWatch->Follow(static_cast<uint32_t>(owner));
        m_trayReturn = mainwnd::TrayReturn(owner);
    }
    OnSignedIn();
}

uint64_t CTrayDock::TrayOwner()
{
    // On X11 the tray is the owner of the tray selection, and a tray started
    // again is a new owner. Elsewhere only whether there is one is known.
    if (!qGuiApp)
        return 0;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return QSystemTrayIcon::isSystemTrayAvailable() ? 1 : 0;
    xcb_connection_t* connection = x11->connection();
    if (m_trayAtom == 0)
        m_trayAtom = TraySelection(connection);
    if (m_trayAtom == 0)
        return 0;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, m_trayAtom), nullptr);
    const uint64_t owner = reply ? reply->owner : 0;
    std::free(reply);
    return owner;
}

void CTrayDock::LookAtTray()
{
    // A tray window that ended before it could be followed is no loss: the
    // next tray announces itself all the same.
    const uint64_t owner = TrayOwner();
    if (m_trayWatch)
        m_trayWatch->Follow(static_cast<uint32_t>(owner));
    if (m_trayReturn.Seen(owner))
        platform::PostMessage(m_window.GetSafeHwnd(), m_taskbarCreated, 0, 0);
}

intptr_t CTrayDock::OnTaskbarCreated()
{
    // The tip application stays (with its relay link and the tips that
    // wait) rather than being made again; only its icon, tooltip and
    // flicker go into the new tray.
    if (!m_window.controller().TrayEnabled())
        return 0;
    if (CVARNTipApp* tip = m_window.TipApp()) {
        platform::Write_LogW(ClientLog(), 3, 1, __FILE__, __LINE__, L"a tray appeared: the tray icon is added to it");
        tip->TrayCreated();
    }
    return 0;
}

void CTrayDock::OnSignedIn()
{
    // The icon flickers while messages wait. The unread index is made at
    // the first sign-in and lives on; it is followed once, from before the
    // first session runs (its signal takes no lock).
    IMMsgCacheMgr* cache = Cache();
    if (!cache || cache == m_followed)
        return;
    cache->changed.disconnect(this);
    cache->changed.connect(this, &CTrayDock::OnUnreadChanged);
    m_followed = cache;
}

void CTrayDock::OnTipWatch()
{
    // Timer 15: the pointer left the tray icon without entering the tip
    // (the tip stops this timer itself once the pointer is in it).
    if (QCursor::pos() == m_lastTrayPoint)
        return;
    platform::KillTimer(m_window.GetSafeHwnd(), kTrayTipTimer);
    if (CMsgTipDlg* msgTip = m_window.MsgTip())
        msgTip->hide();
}

void CTrayDock::OnUnreadChanged()
{
    QMetaObject::invokeMethod(this, [this] {
        RefreshTrayFlicker();
        // An open new-message tip lists who waits now.
        if (CMsgTipDlg* msgTip = m_window.MsgTip())
            msgTip->Refresh();
    }, Qt::QueuedConnection);
}

CTrayDock::~CTrayDock()
{
    m_trayWatch.reset();
    m_window.SetHandler(m_taskbarCreated, nullptr);
    disconnect_all();
    m_window.SetTimerHandler(kTrayTipTimer, nullptr);
    platform::KillTimer(m_window.GetSafeHwnd(), kTrayTipTimer);
    platform::KillTimer(m_window.GetSafeHwnd(), kSlideTimer);
    platform::KillTimer(m_window.GetSafeHwnd(), kHideCheckTimer);
}

// ---- tray ----

intptr_t CTrayDock::OnTrayNotify(intptr_t mouse)
{
    CVARNTipApp* tip = m_window.TipApp();
    if (!tip || !m_window.controller().TrayEnabled())
        return 0;
    const bool locked = m_window.controller().Locked();
    QWidget& window = m_window.Window();
    switch (mouse) {
    case kTrayDouble: {
        IMMsgCacheMgr* cache = Cache();
        if (tip->IsFlicking() && !locked && cache) {
            const std::vector<std::wstring> senders = cache->GetPendingSenders(1);
            if (!senders.empty()) {
                cache->OpenSender(senders.front());
                if (CMsgTipDlg* msgTip = m_window.MsgTip())
                    msgTip->RemoveRow(0);
                return 0;
            }
        }
        window.show();
        window.raise();
        window.activateWindow();
        EnsureInsideWorkArea();
        return 0;
    }
    case kTrayMove: {
        CUserApp* app = CUserApp::Existing();
        const int state = app && app->GetStateManager() ? app->GetStateManager()->CurrentState() : -1;
        CMsgTipDlg* msgTip = m_window.MsgTip();
        if ((state > 0 || tip->IsFlicking()) && !locked) {
            const QPoint cursor = QCursor::pos();
            if (msgTip && !msgTip->isVisible()) {
                msgTip->SetAnchor(cursor.x(), cursor.y());
                if (msgTip->Prepare()) {
                    msgTip->show();
                    platform::SetTimer(m_window.GetSafeHwnd(), kTrayTipTimer, kTipWatchMs);
                }
            }
            m_lastTrayPoint = cursor;
        }
        return 0;
    }
    case kTrayRightUp:
        window.raise();
        if (CDUIMain* frontEnd = m_window.FrontEnd())
            frontEnd->ShowTaskbarMenu();
        return 0;
    default:
        return 0;
    }
}

intptr_t CTrayDock::OnTrayStatus(int status)
{
    // Going offline while locked would leave the lock: the window shows
    // its lock view instead.
    if (status == kStateOffline && m_window.controller().Locked()) {
        platform::PostMessage(m_window.GetSafeHwnd(), WM_TRAY_SHOW, 0, 0);
        return 1;
    }
    // The choice goes the way of the status menu's (command 4 is offline),
    // so that it signs in or starts the session where a change alone could
    // not.
    if (status >= kStateOffline && status <= kStateAway)
        m_window.WindowProc(mainmsg::kStatusChoice, static_cast<uintptr_t>(status == kStateOffline ? 4 : status), 0);
    return 1;
}

intptr_t CTrayDock::OnTrayShow()
{
    QWidget& window = m_window.Window();
    window.show();
    if (!window.isActiveWindow()) {
        window.raise();
        window.activateWindow();
    }
    EnsureInsideWorkArea();
    return 1;
}

void CTrayDock::RefreshTrayFlicker()
{
    CVARNTipApp* tip = m_window.TipApp();
    IMMsgCacheMgr* cache = Cache();
    if (!tip || !m_window.controller().TrayEnabled() || m_window.controller().Locked() || !cache)
        return;
    const std::vector<std::wstring> senders = cache->GetPendingSenders(1);
    if (!senders.empty()) {
        tip->StartFlick(cache->GetSenderIcon(senders.front()));
        tip->SetTooltipText(L"");
    } else {
        tip->StopFlick();
        tip->SetTooltipText(m_savedTooltip.c_str());
    }
}

// ---- docking ----

QRect CTrayDock::WorkArea() const
{
    if (m_area.isValid())
        return m_area;
    QScreen* screen = m_window.Window().screen() ? m_window.Window().screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

Rect CTrayDock::WindowRect() const
{
    const QRect g = m_window.Window().geometry();
    return Rect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

void CTrayDock::MoveWindow(int x, int y)
{
    m_moving = true;
    m_window.Window().move(x, y);
    m_moving = false;
}

void CTrayDock::OnMoved()
{
    if (!m_dockingOn || m_moving || Sliding())
        return;
    const QRect area = WorkArea();
    QWidget& window = m_window.Window();
    if (m_drag.savedWidth == 0) {
        m_drag.savedWidth = window.width();
        m_drag.savedHeight = window.height();
    }
    // The span a side-docked window takes is the work area's: the desktop
    // has no taskbar position to ask for, and its work area already leaves
    // out the panels on every edge.
    m_drag.dockBottom = area.height() - 1;
    Rect rect = WindowRect();
    const QPoint cursor = QCursor::pos();
    const int before = m_drag.state;
    const bool moveNow = m_drag.OnMoving(rect, {cursor.x(), cursor.y()}, area.width());
    // The pointer where the window docked is where the next move's
    // distances count from: one left from an earlier dock would undock it
    // again at once.
    if (before == kUndocked && m_drag.state != kUndocked)
        m_drag.lastPointer = {cursor.x(), cursor.y()};
    m_moving = true;
    if (moveNow || rect != WindowRect())
        window.setGeometry(rect.left, rect.top, rect.width(), rect.height());
    m_moving = false;
}

void CTrayDock::SlideDocked(bool hide)
{
    if (m_drag.state == kUndocked)
        return;
    // The 20 steps run on a timer, one per tick, rather than in a loop with
    // sleeps: the window thread keeps handling input and paints meanwhile.
    m_slide = SlidePositions(m_drag.state, hide, WindowRect(), WorkArea().width());
    m_step = 0;
    if (!m_slide.empty())
        platform::SetTimer(m_window.GetSafeHwnd(), kSlideTimer, kSlideStepMs);
}

void CTrayDock::OnSlideStep()
{
    if (!Sliding()) {
        platform::KillTimer(m_window.GetSafeHwnd(), kSlideTimer);
        return;
    }
    const Point at = m_slide[m_step++];
    MoveWindow(at.x, at.y);
    m_window.Window().repaint();
    if (!Sliding()) {
        platform::KillTimer(m_window.GetSafeHwnd(), kSlideTimer);
        bool topMost = false;
        if (CUserApp* app = CUserApp::Existing(); app && app->GetUserSet()) {
            std::shared_lock lock(SettingsMutex());
            topMost = app->GetUserSet()->bTopMost;
        }
        if (m_window.Window().testAttribute(Qt::WA_WState_Created))
            windowplace::SetAbove(m_window.Window(), topMost);
    }
}

void CTrayDock::EnsureInsideWorkArea()
{
    // The edges are measured against the work area's width, as the docking
    // and the slides are, not the whole desktop's: a right edge beyond a
    // side panel or on another monitor is no edge to dock at.
    if (m_drag.state == kUndocked)
        return;
    const QRect area = WorkArea();
    if (OutsideWorkArea(WindowRect(), area.width(), area.height()))
        SlideDocked(false);
}

void CTrayDock::OnHideCheck()
{
    platform::KillTimer(m_window.GetSafeHwnd(), kHideCheckTimer);
    if (m_drag.state == kUndocked || Sliding())
        return;
    CMainSearch* search = m_window.Search();
    if (search && !search->SearchIdle())
        return;
    if (m_window.Window().geometry().contains(QCursor::pos()))
        return;
    const QRect area = WorkArea();
    if (!OutsideWorkArea(WindowRect(), area.width(), area.height()))
        SlideDocked(true);
}

void CTrayDock::OnResized()
{
    QWidget& window = m_window.Window();
    if (m_dockingOn && !m_moving && !Sliding()) {
        m_drag.dockBottom = WorkArea().height() - 1;
        if (const auto side = SideDockLayout(m_drag.state, WindowRect(), m_drag.dockBottom);
            side && *side != WindowRect()) {
            m_moving = true;
            window.setGeometry(side->left, side->top, side->width(), side->height());
            m_moving = false;
        }
    }
    CUserOrgaCtrl* tree = m_window.OrgTree();
    if (!tree || !tree->isVisible() || !m_window.BusyIndicatorAlive())
        return;
    const QPoint origin = tree->mapTo(&window, QPoint(0, 0));
    const Rect strip = BusyStrip(Rect{origin.x(), origin.y(), origin.x() + tree->width(), origin.y() + tree->height()});
    CKCBusyProgressCtrl& busy = m_window.BusyIndicator();
    busy.ShowAt(&window, QRect(strip.left, strip.top, strip.width(), strip.height()));
    busy.RestartWorker();
    busy.StartTimer();
    busy.caption = L"数据下载中......";
    busy.raise();
    busy.update();
}

void CTrayDock::OnMinimised()
{
    // The client minimises to the tray: the window hides and comes back
    // from there in its normal state.
    QWidget& window = m_window.Window();
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.hide();
}

bool CTrayDock::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window.Window()) {
        switch (event->type()) {
        case QEvent::Resize:
            OnResized();
            break;
        case QEvent::WindowStateChange:
            // Without a tray icon a hidden window could not be brought
            // back: it stays minimised on the taskbar.
            if ((m_window.Window().windowState() & Qt::WindowMinimized) && m_window.controller().TrayEnabled())
                QMetaObject::invokeMethod(this, [this] { OnMinimised(); }, Qt::QueuedConnection);
            break;
        case QEvent::Move:
            // Only a drag docks; the window system's own placing does not.
            if (QGuiApplication::mouseButtons() & Qt::LeftButton)
                OnMoved();
            break;
        case QEvent::Enter:
            EnsureInsideWorkArea();
            break;
        // No end-of-drag notice reaches a Qt window, so a drag's end arms no
        // hide check of its own: a drag ends with the pointer on the window,
        // where the check would leave it, and the pointer's leaving arms it.
        case QEvent::Leave:
            if (m_drag.state != kUndocked) {
                const QPoint pointer = QCursor::pos();
                if (pointer.x() >= 0 && pointer.y() <= WorkArea().height())
                    platform::SetTimer(m_window.GetSafeHwnd(), kHideCheckTimer, 500);
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
