// The session side of the main window.
#include "mainwnd/main_session.h"

#include "mainwnd/dui_main.h"
#include "mainwnd/main_login.h"
#include "mainwnd/main_presence.h"
#include "mainwnd/ovikim_dlg.h"
#include "mainwnd/tray_dock.h"

#include "app/user_app.h"
#include "dialog/manager_dialog.h"
#include "event/client_log.h"
#include "message/im_config.h"
#include "module/request.h"
#include "module/state_manager.h"
#include "platform/history_store.h"
#include "platform/log.h"
#include "msgflow/context.h"
#include "msgflow/lock_message.h"
#include "msgflow/trans_message.h"
#include "platform/text.h"
#include "platform/winmsg.h"
#include "trayext/varn.h"
#include "utility/idle_time.h"
#include "utility/imset.h"
#include "utility/user_set.h"

#include <QLineEdit>
#include <QMessageBox>

#include <shared_mutex>

namespace mainwnd {

namespace {

int CurrentStateOf(CUserApp* app) { return app ? app->GetStateManager()->CurrentState() : kStateDisconnected; }

} // namespace

MainSession::MainSession(COvikIMDlg& window, Services services)
    : m_window(window), m_services(std::move(services)),
      m_autoAway(m_services.idle ? m_services.idle : AutoAway::IdleSource([] { return int64_t(GetIdleMilliseconds()); }))
{
    if (!m_services.showError)
        m_services.showError = [this](const LoginErrorBox& box) { ShowErrorBox(box); };
    if (m_services.updateModes)
        m_modes = m_services.updateModes;
    for (int id : {kTimerRelogin, kTimerAutoAway, kTimerUpdate})
        m_window.SetTimerHandler(static_cast<uintptr_t>(id), [this, id] { OnTimer(id); });
    m_window.SetHandler(mainmsg::kStatusChoice, [this](uintptr_t choice, intptr_t) {
        if (const auto state = StateForMenuChoice(static_cast<int>(choice)))
            RequestStatus(*state);
        return intptr_t(0);
    });
    m_window.SetHandler(mainmsg::kSignatureEditor, [this](uintptr_t, intptr_t lParam) {
        EditSignature(lParam);
        return intptr_t(1);
    });
    m_window.SetHandler(mainmsg::kAutoAway, [this](uintptr_t on, intptr_t) {
        m_autoAway.SetEnabled(on != 0);
        return intptr_t(0);
    });
    m_earlierUnlock = m_window.seams().checkUnlock;
    m_window.seams().checkUnlock = [this](COvikIMDlg&, const std::wstring& typed) { return CheckUnlock(typed); };
    m_earlierAfter = m_window.seams().afterMessage;
    m_window.seams().afterMessage = [this, earlier = m_earlierAfter](COvikIMDlg& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
        if (earlier)
            earlier(w, message, wParam, lParam);
        After(message, wParam, lParam);
    };
}

MainSession::~MainSession()
{
    // The window may outlive the session: nothing of it is called any more.
    for (int id : {kTimerRelogin, kTimerAutoAway, kTimerUpdate})
        m_window.SetTimerHandler(static_cast<uintptr_t>(id), nullptr);
    m_window.SetHandler(mainmsg::kStatusChoice, nullptr);
    m_window.SetHandler(mainmsg::kAutoAway, nullptr);
    m_window.SetHandler(mainmsg::kSignatureEditor, nullptr);
    m_window.seams().checkUnlock = m_earlierUnlock;
    m_window.seams().afterMessage = m_earlierAfter;
    platform::KillTimer(m_window.GetSafeHwnd(), kTimerRelogin);
    platform::KillTimer(m_window.GetSafeHwnd(), kTimerAutoAway);
    platform::KillTimer(m_window.GetSafeHwnd(), kTimerUpdate);
    if (m_lockBuffer)
        m_lockBuffer->WaitIdle();
}

bool MainSession::RequestStatus(int target)
{
    CUserApp* app = CUserApp::Existing();
    if (!app)
        return false;
    StateManager* states = app->GetStateManager();
    switch (RequestStatusAction(states->CurrentState(), target)) {
    case StatusAction::Refused:
        return false;
    case StatusAction::StartSignIn: {
        auto& start = m_window.seams().startLogin;
        return start && m_window.AccountEdit() &&
               start(m_window, m_window.AccountEdit()->text().toStdWString(),
                     m_window.PasswordEdit()->text().toStdWString(), target);
    }
    case StatusAction::InitThenChange:
        if (app->Init() != 0)
            return false;
        return states->ChangeState(target);
    case StatusAction::Change:
        return states->ChangeState(target);
    case StatusAction::CancelSignIn:
        m_window.WindowProc(mainmsg::kCancelLogin, 0, 0);
        return true;
    }
    return false;
}

void MainSession::OnTimer(int id)
{
    CUserApp* app = CUserApp::Existing();
    switch (id) {
    case kTimerRelogin:
        if (m_wasOnline)
            RequestStatus(kStateOnline);
        break;
    case kTimerAutoAway: {
        if (!app)
            break;
        std::wstring idleText;
        if (CIMSet* imset = app->GetIMSet()) {
            std::shared_lock lock(SettingsMutex());
            idleText = imset->idletime;
        }
        if (const auto next = m_autoAway.Tick(CurrentStateOf(app), ParseIdleSeconds(idleText)))
            RequestStatus(*next);
        break;
    }
    case kTimerUpdate:
        platform::KillTimer(m_window.GetSafeHwnd(), kTimerUpdate);
        if (m_modes->Timer17Checks() && m_services.checkUpdate)
            m_services.checkUpdate();
        break;
    default:
        break;
    }
}

void MainSession::ShowLoginError(int code)
{
    const LoginErrorBox box = LoginErrorFor(code);
    if (box.clearsWasOnline)
        m_wasOnline = false;
    // The state itself follows in the core (a sign-in under way ends as
    // disconnected, a signed-in client goes offline). The lock stays: only
    // the right password lifts it. The re-login is set going first, so that
    // nothing the box does can hold it up.
    platform::SetTimer(m_window.GetSafeHwnd(), kTimerRelogin, kReloginPeriodMs);
    if (box.shown) {
        m_services.showError(box);
    } else {
        // A code without a box of its own (a refused or unreachable server
        // gives the socket's error) is still said where the user looks: in
        // the login view the failed sign-in returns to.
        platform::Write_LogW(ClientLog(), 3, 1, __FILE__, __LINE__, L"%ls", box.text.c_str());
        m_window.login().ShowNote(box.text);
    }
}

QMessageBox* MainSession::ErrorBox() const
{
    return m_errorBox;
}

void MainSession::ShowErrorBox(const LoginErrorBox& box)
{
    // One box at a time: a later error (a re-login that failed as well)
    // takes the place of one still open rather than piling up boxes.
    if (m_errorBox)
        m_errorBox->close();
    // Owned by the main window, so the window manager keeps it above the
    // main window even when that stays on top, and placed by the program's
    // rule for boxes. open()/show() instead of exec(): the box has no event
    // loop of its own, and everything behind it (the re-login above all)
    // goes on while it waits for the user.
    auto* message = new QMessageBox(box.systemModalWarning ? QMessageBox::Warning : QMessageBox::NoIcon,
                                    QString::fromStdWString(box.caption), QString::fromStdWString(box.text),
                                    QMessageBox::Ok, &m_window.Window());
    message->setAttribute(Qt::WA_DeleteOnClose);
    m_errorBox = message;
    if (box.systemModalWarning) {
        message->setWindowModality(Qt::ApplicationModal);
        message->show();
    } else {
        message->open();
    }
}

void MainSession::OnLoginEvent(uint32_t subId, intptr_t value)
{
    switch (subId) {
    case 2002:   // authentication failed
    case 2004:   // configuration failed
        ShowLoginError(static_cast<int>(value));
        break;
    case 2009:   // logged off
        if (value != 0)
            ShowLoginError(static_cast<int>(value));
        break;
    case 2099:   // connection lost
        platform::Write_LogA(ClientLog(), 3, 1, __FILE__, __LINE__, "OnHandleNetError wp=%d lp=%d",
                             static_cast<int>(subId), static_cast<int>(value));
        if (CUserApp* app = CUserApp::Existing())
            if (CManagerDialog* dialogs = app->GetManagerDialog())
                dialogs->NotifyAll(2099, static_cast<int>(value));
        // Code 100 (the server cannot be reached) shows no box. As for every
        // lost connection the core takes a signed-in client offline, not
        // back to the login view, and the re-login brings it back once the
        // server answers; a sign-in under way ends disconnected.
        if (value != 100)
            ShowLoginError(static_cast<int>(value));
        else
            platform::SetTimer(m_window.GetSafeHwnd(), kTimerRelogin, kReloginPeriodMs);
        break;
    case 2013:   // history.db was damaged: set aside (0) or not replaceable (-1)
        // A warning, as the history viewer gives the same notice.
        ShowClientMessage(DamagedHistoryNotice(value == 0), L"", MessageBoxIcon::Warning);
        break;
    case 2011: { // own card: the signed-in main view is complete
        CUserApp* app = CUserApp::Existing();
        if (CurrentStateOf(app) == kStateAway)
            m_autoAway.SetEnabled(false);
        m_autoAway.CountFromNow();
        platform::SetTimer(m_window.GetSafeHwnd(), kTimerAutoAway, kAutoAwayPeriodMs);
        platform::SetTimer(m_window.GetSafeHwnd(), kTimerUpdate, kUpdatePeriodMs);
        break;
    }
    default:
        break;
    }
}

void MainSession::ApplyTray(int state)
{
    std::wstring account, gender;
    if (CUserApp* app = CUserApp::Existing())
        if (CUserSet* settings = app->GetUserSet()) {
            std::shared_lock lock(SettingsMutex());
            account = settings->account;
            gender = settings->gender;
        }
    const StatusDisplay display = DisplayFor(state, gender, account);
    if (!display.valid)
        return;
    m_trayText = display.tooltip;
    if (CVARNTipApp* tray = m_window.TipApp(); tray && m_window.controller().TrayEnabled()) {
        if (const IconHandle icon = m_window.Icon(display.icon))
            tray->SetIcon(icon);
        tray->SetTooltipText(m_trayText.c_str());
    }
}

void MainSession::After(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_APP_EVENT_LOCAL:
        OnLoginEvent(static_cast<uint32_t>(wParam), lParam);
        break;
    case WM_PRESENCE_CHANGED: {
        const int state = static_cast<int>(static_cast<intptr_t>(wParam));
        if (state > kStateOffline) {
            m_wasOnline = true;
            platform::KillTimer(m_window.GetSafeHwnd(), kTimerRelogin);
        }
        // A locked client keeps saying so in the tray whatever its state
        // does meanwhile (the lock outlasts errors and lost connections).
        ApplyTray(m_window.controller().Locked() ? kDisplayLocked : state);
        break;
    }
    case mainmsg::kLock: {
        CUserApp* app = CUserApp::Existing();
        if (!app || !m_window.controller().Locked())
            break;
        CMessage* parser = app->GetMessageParser();
        if (parser && !m_lockBuffer) {
            CLockMessage::Delay delay = m_services.replayDelay;
            m_lockBuffer = std::make_unique<CLockMessage>(parser, std::move(delay));
        }
        if (m_lockBuffer)
            m_lockBuffer->Lock();
        app->m_locked = true;
        if (CManagerDialog* dialogs = app->GetManagerDialog())
            dialogs->NotifyAll(5125, 0);
        ApplyTray(kDisplayLocked);
        // Waiting messages are not announced while locked.
        if (CVARNTipApp* tray = m_window.TipApp(); tray && m_window.controller().TrayEnabled() && tray->IsFlicking())
            tray->StopFlick();
        break;
    }
    default:
        break;
    }
}

intptr_t MainSession::CheckUnlock(const std::wstring& typed)
{
    CUserApp* app = CUserApp::Existing();
    std::wstring password;
    if (app)
        if (CUserSet* settings = app->GetUserSet()) {
            std::shared_lock lock(SettingsMutex());
            password = settings->password;
        }
    // No stored password (none is known to this run) never unlocks: an
    // empty box would otherwise lift the lock.
    if (password.empty() || typed != password)
        return 1;
    app->m_locked = false;
    // The client opens on its first tab, the contacts, whichever page showed
    // when it was locked: the tab is selected and its page shown as a click
    // on it would.
    if (CDUIMain* ui = m_window.FrontEnd()) {
        ui->SelectFirstTab();
        m_window.WindowProc(mainmsg::kPage, 100, 0);
    }
    if (CManagerDialog* dialogs = app->GetManagerDialog())
        dialogs->NotifyAll(5125, 5);
    if (m_lockBuffer)
        m_lockBuffer->StartReplay();
    ApplyTray(CurrentStateOf(app));
    // What waited while locked is announced again: the own tray icon
    // flickers once the window has left its lock (after this handler), an
    // outside tip client is sent the pending senders.
    if (m_window.controller().TrayEnabled()) {
        COvikIMDlg* window = &m_window;
        QMetaObject::invokeMethod(
            &m_window.Window(),
            [window] {
                if (CTrayDock* tray = window->TrayDock())
                    tray->RefreshTrayFlicker();
            },
            Qt::QueuedConnection);
    } else if (!TrayInUse()) {
        SendTipAdd();
        SendTipGetMsg();
    }
    return 0;
}

void MainSession::EditSignature(intptr_t lParam)
{
    QLineEdit* edit = m_window.SignatureEdit();
    CDUIMain* ui = m_window.FrontEnd();
    if (!edit || !ui)
        return;
    if (lParam == 5) {
        edit->setEnabled(true);
        edit->show();
        edit->setFocus();
        edit->setText(QString::fromStdWString(SignatureForEditing(ui->GetSignature())));
        edit->selectAll();
        return;
    }
    if (edit->isVisible())
        CommitSignatureEdit();
}

int MainSession::CommitSignatureEdit()
{
    QLineEdit* edit = m_window.SignatureEdit();
    CDUIMain* ui = m_window.FrontEnd();
    if (!edit || !ui)
        return -1;
    edit->setEnabled(false);
    edit->hide();
    const SignatureCommit commit = CommitSignature(edit->text().toStdWString());
    edit->setText(QString::fromStdWString(commit.shown));
    ui->SetSignature(commit.shown);
    if (!commit.save)
        return -1;
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    if (!settings)
        return -1;
    {
        std::unique_lock lock(SettingsMutex());
        settings->mood = commit.mood;
    }
    if (!settings->Save())
        return -1;
    return SendMoodPresence();
}

int MainSession::SendMoodPresence() { return m_window.SendMoodPresence(); }

} // namespace mainwnd
