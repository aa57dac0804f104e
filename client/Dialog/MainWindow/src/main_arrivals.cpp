// What arrives reaches the user.
#include "mainwnd/main_arrivals.h"

#include "app/user_app.h"
#include "event/app_event.h"
#include "friendlist/frind_list_ctrl.h"
#include "mainwnd/msg_tip_dlg.h"
#include "mainwnd/ovikim_dlg.h"
#include "mainwnd/tray_dock.h"
#include "msgflow/msg_cache.h"
#include "msgflow/node_intake.h"
#include "orgview/recent_talk_panel.h"

namespace mainwnd {

// Shared with the window's observer, which outlives this object: the
// observer does nothing once `window` is cleared.
struct MainArrivals::State {
    COvikIMDlg* window = nullptr;
};

MainArrivals::MainArrivals(COvikIMDlg& window) : m_state(std::make_shared<State>())
{
    m_state->window = &window;
    CMainWindowCore::Observer observer;
    std::weak_ptr<State> weak = m_state;
    observer.signInPrepared = [this, weak] {
        if (auto state = weak.lock(); state && state->window)
            ConnectIndex();
    };
    observer.loginEvent = [this, weak](uint32_t subId, int32_t) {
        // The recent-contacts panel is made with the roster.
        if (auto state = weak.lock(); state && state->window && subId == EVENT_SUB_ROSTER_OK)
            ConnectRecentContacts();
    };
    observer.servicePush = [weak](const std::wstring& uid, bool known) {
        // Only a user of the friend list or the directory is talked to.
        if (auto state = weak.lock(); state && state->window && known)
            OpenChatDialog(uid);
    };
    window.AddObserver(std::move(observer));
    // A window that signed in before the assembly was made.
    ConnectIndex();
    ConnectRecentContacts();
}

MainArrivals::~MainArrivals()
{
    CUserApp* app = CUserApp::Existing();
    CRecentTalkDlg* recent = m_state->window->RecentPanel();
    if (app && recent && app->RecentTalkWindow() == recent->GetSafeHwnd())
        app->SetRecentTalkWindow(0);
    if (CMsgTipDlg* tip = m_state->window->MsgTip())
        if (IMMsgCacheMgr* cache = app ? app->GetMsgCacheMgr() : nullptr)
            cache->node.disconnect(tip);
    m_state->window = nullptr;
}

void MainArrivals::ConnectIndex()
{
    CUserApp* app = CUserApp::Existing();
    IMMsgCacheMgr* cache = app ? app->GetMsgCacheMgr() : nullptr;
    if (!cache)
        return;
    if (CMsgTipDlg* tip = m_state->window->MsgTip())
        ConnectNodeSubscriber(*cache, *tip);
    if (CTrayDock* tray = m_state->window->TrayDock())
        tray->OnSignedIn();
}

void MainArrivals::ConnectRecentContacts()
{
    CUserApp* app = CUserApp::Existing();
    if (CRecentTalkDlg* recent = m_state->window->RecentPanel(); app && recent)
        app->SetRecentTalkWindow(recent->GetSafeHwnd());
}

} // namespace mainwnd
