// The main window's sign-in and quitting.
#include "mainwnd/main_login.h"

#include "qt_text.h"

#include "mainwnd/close_question.h"
#include "mainwnd/main_presence.h"
#include "mainwnd/main_search.h"
#include "mainwnd/ovikim_dlg.h"
#include "mainwnd/skin_chooser.h"
#include "mainwnd/user_services.h"
#include "skinres/skin_res.h"

#include "app/client_start.h"
#include "app/user_app.h"
#include "contactview/contact_view.h"
#include "controls/busy_progress.h"
#include "dialog/manager_dialog.h"
#include "event/app_event.h"
#include "event/client_log.h"
#include "friendlist/friend_search_dlg.h"
#include "friendlist/frind_list_ctrl.h"
#include "message/im_config.h"
#include "module/state_manager.h"
#include "orgview/org_search.h"
#include "orgview/recent_talk_panel.h"
#include "orgview/user_orga_ctrl.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/result_registry.h"
#include "platform/settings.h"
#include "settings/setting_pages.h"
#include "skin/item_row.h"
#include "trayext/varn.h"
#include "utility/imset.h"
#include "utility/login_record.h"
#include "utility/sound.h"
#include "utility/user_set.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>

#include <mutex>
#include <shared_mutex>

namespace mainwnd {

namespace {

using main_text::Q;

// The main panel's buttons that RebuildButtonBar places; the menu button
// stays where the form puts it, the others follow it in a row.
constexpr const wchar_t* kPlacedButtons[] = {L"BtnMainGroup", L"BtnMainSns",  L"BtnMainWeb",   L"BtnMainSet",
                                             L"BtnMainSysMsg", L"BtnMainVote", L"BtnMainWeibo", L"BtnMainOa"};
constexpr int kButtonRowLeft = 34;
constexpr int kButtonWidth = 24;
constexpr int kButtonGap = 4;

// The pooled close question, run modally; true when confirmed.
bool AskCloseQuestion()
{
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager) {
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    COvikIMDialogBase* pooled = nullptr;
    {
        std::lock_guard lock(manager->Lock());
        pooled = manager->GetOrCreate(DLG_TIPCLOSE, kTipCloseKey);
    }
    auto* question = dynamic_cast<CTipCloseDialog*>(pooled);
    if (!question) {
        OVIK_LOG_PV(ClientLog());
        return false;
    }
    const bool confirmed = question->Run() == QDialog::Accepted;
    manager->Recycle(question, DLG_TIPCLOSE);
    return confirmed;
}

} // namespace

int RelayPort() { return platform::GetSettingPort("relay", "port", kDefaultRelayPort); }

MainLogin::MainLogin(COvikIMDlg& window) : m_window(window)
{
    // The run ends without asking the other windows: a conversation window
    // turns a close into going back to its pool, and QCoreApplication::quit
    // gives up when any window keeps itself open.
    m_services.endRun = [] { QCoreApplication::exit(0); };
    m_services.askClose = AskCloseQuestion;

    COvikIMDlg::Seams& seams = m_window.seams();
    seams.selectAccount = [this](COvikIMDlg&, const std::wstring& name) { SelectAccount(name); };
    seams.startLogin = [this](COvikIMDlg&, const std::wstring& account, const std::wstring& password, int status) {
        return StartLogin(account, password, status) == 0;
    };
    seams.dispatchLoginEvent = [this](COvikIMDlg&, uint32_t subId, intptr_t value) {
        return DispatchLoginEvent(subId, value);
    };
    auto earlier = seams.afterMessage;
    // Pieces made after this one chain it, so it may outlive this object:
    // it checks first.
    seams.afterMessage = [this, earlier, alive = std::weak_ptr<bool>(m_alive)](COvikIMDlg& w, uint32_t message,
                                                                           uintptr_t wParam, intptr_t lParam) {
        if (earlier)
            earlier(w, message, wParam, lParam);
        if (alive.expired())
            return;
        if (message == WM_PRESENCE_CHANGED)
            ApplyStatus(static_cast<int>(static_cast<intptr_t>(wParam)));
        else if (message == WM_ORG_PARSED)
            HideBusy();
    };

    m_window.SetHandler(mainmsg::kRemoveAccount, [this](uintptr_t, intptr_t) { return intptr_t(RemoveAccount()); });
    m_window.SetHandler(kAccountEditEmpty, [this](uintptr_t, intptr_t) {
        return intptr_t(m_window.AccountEdit() && m_window.AccountEdit()->text().isEmpty() ? 1 : 0);
    });
    m_window.SetHandler(kPasswordEditEmpty, [this](uintptr_t, intptr_t) {
        return intptr_t(m_window.PasswordEdit() && m_window.PasswordEdit()->text().isEmpty() ? 1 : 0);
    });
    m_window.SetHandler(mainmsg::kCancelLogin, [this](uintptr_t, intptr_t) {
        CancelLogin();
        return intptr_t(0);
    });
    m_window.SetHandler(mainmsg::kClose, [this](uintptr_t, intptr_t) { return intptr_t(OnCloseRequest()); });
    m_window.SetHandler(mainmsg::kQuit, [this](uintptr_t, intptr_t) { return intptr_t(Quit()); });

    // The handler table: the slots of the other sub ids stay empty.
    m_table.Clear();
    const auto nothing = [](uint32_t, intptr_t) { return intptr_t(0); };
    m_table.Set(EVENT_SUB_AUTH_OK, [this](uint32_t, intptr_t) { return intptr_t(OnLoginOk()); });
    m_table.Set(EVENT_SUB_CONFIG_OK, [this](uint32_t, intptr_t) { return intptr_t(OnConfigReceived()); });
    m_table.Set(EVENT_SUB_STRUCTURE_OK, [this](uint32_t, intptr_t) { return intptr_t(OnStructureReceived()); });
    m_table.Set(EVENT_SUB_VCARD_OK, [this](uint32_t, intptr_t) { return intptr_t(OnCardReceived()); });
    // The error boxes, the state and the re-login of these are the
    // session's (main_session.h); the roster's lists are filled by the
    // window before its core reports the roster. A refused roster or own
    // card ends the sign-in (the login sequence asks for nothing more), so
    // the core takes such a sign-in back to disconnected rather than leave
    // it connecting for good; nothing more is done here.
    for (uint32_t subId : {EVENT_SUB_AUTH_FAILED, EVENT_SUB_CONFIG_FAILED, EVENT_SUB_ROSTER_OK, EVENT_SUB_ROSTER_FAILED,
                           EVENT_SUB_STRUCTURE_FAILED, EVENT_SUB_PRESENCE_ERROR, EVENT_SUB_HISTORY_CLOSED,
                           EVENT_SUB_VCARD_FAILED, EVENT_SUB_CONNECTION_LOST})
        m_table.Set(subId, nothing);
}

MainLogin::~MainLogin()
{
    for (uint32_t message : {mainmsg::kRemoveAccount, kAccountEditEmpty, kPasswordEditEmpty, mainmsg::kCancelLogin,
                             mainmsg::kClose, mainmsg::kQuit})
        m_window.SetHandler(message, nullptr);
    COvikIMDlg::Seams& seams = m_window.seams();
    seams.dispatchLoginEvent = nullptr;
    seams.selectAccount = nullptr;
    seams.startLogin = nullptr;
}

// ---- the login view ----

int MainLogin::SelectAccount(const std::wstring& name)
{
    CDUIMain* ui = m_window.FrontEnd();
    QLineEdit* account = m_window.AccountEdit();
    QLineEdit* password = m_window.PasswordEdit();
    if (!ui || !account || !password) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    std::optional<SavedAccount> saved;
    if (!name.empty() && name != kOtherAccountEntry) {
        if (LoginUserRecord* record = LoadGlobalUserRecord(name))
            saved = SavedAccount{record->password, record->savePassword, record->autoLogin};
    }
    const AccountSelection selection = SelectAccountFor(name, saved);
    account->setText(Q(selection.accountEdit));
    password->setText(Q(selection.passwordEdit));
    if (ISkinElement* remove = ui->Element(L"BtnDeleteAccount"))
        remove->SetVisible(selection.showDelete, -1, 0);
    m_window.SetSelectedAccount(selection.showDelete ? name : std::wstring());
    if (!selection.showDelete || !saved)
        return selection.result;
    ui->SetSavePassword(selection.savePasswordBox ? 1 : 0);
    ui->SetAutoLogin(selection.autoLoginBox ? 1 : 0);
    if (selection.startSignIn)
        platform::PostMessage(m_window.GetSafeHwnd(), mainmsg::kLogin, 0, 0);
    return selection.result;
}

int MainLogin::RemoveAccount()
{
    const std::wstring account = m_window.AccountEdit() ? m_window.AccountEdit()->text().toStdWString() : L"";
    if (account.empty() || account == kOtherAccountEntry)
        return 1;
    RemoveGlobalUserRecord(account);
    if (CDUIMain* ui = m_window.FrontEnd())
        ui->RemoveAccountItem(account);
    SelectAccount(L"");
    return 0;
}

bool MainLogin::ValidateLoginInput(const std::wstring& account, const std::wstring& password)
{
    const std::wstring problem = LoginInputProblem(account, password);
    if (problem.empty())
        return true;
    // A plain prompt: OK and no icon.
    ShowClientMessage(problem, kPromptCaption, MessageBoxIcon::None);
    return false;
}

void MainLogin::ShowNote(const std::wstring& text)
{
    m_note = text;
    if (CDUIMain* ui = m_window.FrontEnd())
        if (ISkinElement* note = ui->Element(kLoginNoteElement)) {
            note->SetText(text);
            note->SetVisible(!text.empty(), -1, 0);
        }
}

bool MainLogin::LinkRelay(const std::wstring& account)
{
    CVarn& varn = m_window.Varn();
    // The relay lives in the background service. A start from the command
    // line signs in before the service the start launched listens, so the
    // service is started here at the latest and waited for, bounded.
    StartBackgroundService();
    // The relay link uses only the host and the port; the password is
    // never needed there, so an empty one is given (a null one refuses).
    if (!varn.Init(account.c_str(), L"", kRelayHost, RelayPort()) ||
        !AwaitStartedService([&varn] { return varn.StartNet(); }, kServiceStartBound)) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"the local relay cannot be reached on %ls:%d",
                           kRelayHost, RelayPort());
        return false;
    }
    if (CVARNTipApp* tip = m_window.TipApp())
        tip->AddToSockApp();
    if (!varn.StartTipApp()) {
        // The tip application was freed with its tray icon: the window gets
        // a fresh one, so the tray stays and no pointer to the old is kept.
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"the tray's tip client cannot log in to the relay");
        m_window.SetTipApp(varn.CreateTipApp(m_window.GetSafeHwnd(), m_window.Icon(kIconOffline), 0, false,
                                             WM_TRAY_NOTIFY, kNotSignedInTip));
    }
    return true;
}

int MainLogin::StartLogin(const std::wstring& typedAccount, const std::wstring& typedPassword, int status)
{
    CDUIMain* ui = m_window.FrontEnd();
    // 1-2: the input, and only from the signed-out states.
    if (!ValidateLoginInput(typedAccount, typedPassword))
        return 1;
    CUserApp* app = CUserApp::Existing();
    if (!app || CurrentState() >= kStateOnline)
        return 1;
    ShowNote(L"");
    // 3-5: the account trimmed and in small letters; its saved record.
    const std::wstring account = NormaliseAccount(typedAccount);
    LoginUserRecord* record = GetLoginUserRecord();
    if (!record) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    if (account != m_window.SelectedAccount()) {
        // A new account starts from an empty record, not the previous one's
        // folders, flags and skin: the record is the selected account's
        // until the loader finds this one's entry.
        const LoginUserRecord* found = LoadGlobalUserRecord(account);
        if (!found || found->account != account)
            *record = LoginUserRecord{};
    }
    // The account signs in in its own skin, not in the one the previous
    // account (or the start-up's choice) left; a stored index below 1 is
    // the default skin's.
    if (record->skinIndex < 1)
        record->skinIndex = kDefaultSkinIndex;
    CSkinRes* resources = GetAppSkinRes();
    CManagerDialog* dialogs = GetAppDialogManager();
    if (resources && dialogs && resources->GetCurrentSkin() != record->skinIndex)
        ShowSkin(record->skinIndex, *resources, *dialogs);
    // Only the login link's own sign-in uses its credential; a password the
    // user typed is an ordinary sign-in's, kept like any other.
    const bool loginLink = m_window.controller().LinkSignIn();
    record->account = account;
    if (!loginLink)
        record->password = typedPassword;
    if (ui) {
        record->savePassword = ui->GetSavePassword() == 1;
        record->autoLogin = ui->GetAutoLogin() == 1;
    }
    // 6: the tray's link to the local relay; without it the user is told.
    if (m_window.controller().TrayEnabled() && !LinkRelay(account)) {
        if (ui)
            ui->ShowLogin();
        ShowNote(kRelayUnreachableText);
        return 1;
    }
    // 10 (before the session can report anything): the skin's icons.
    LoadSkinIcons();
    // 7-12: personal folders, the session, the history store, the events,
    // the presence callback and the requested presence.
    if (ui)
        ui->ShowSigningIn();
    const int presence = SignInStatus(status, ui ? ui->GetLoginStatus() : 0);
    if (!m_window.StartSignIn(account, typedPassword, presence, m_window.controller().LinkTimestamp(), loginLink,
                              record->infoPath)) {
        if (ui && CurrentState() == kStateDisconnected)
            ui->ShowLogin();
        return 1;
    }
    record->infoPath = platform::GetPersonalDir();
    if (record->fileTransPath.empty())
        record->fileTransPath = platform::GetMyIMFilesDir();
    bool topMost = false;
    if (CUserSet* settings = app->GetUserSet()) {
        std::shared_lock lock(SettingsMutex());
        topMost = settings->bTopMost;
    }
    m_window.SetTopMost(topMost);
    return 0;
}

void MainLogin::LoadSkinIcons()
{
    CSkinRes* resources = GetAppSkinRes();
    if (!resources) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    // Loaded afresh at each sign-in: the skin may have changed since.
    resources->LoadStatusIcons();
    resources->LoadOverlayIcons();
    for (CFrindListCtrl* list : {m_window.FriendList(), static_cast<CFrindListCtrl*>(m_window.FriendSearchList())})
        if (list)
            list->SetOverlayIcons(resources->GetBusyOverlayIcon(), resources->GetAwayOverlayIcon());
}

// ---- the login events ----

intptr_t MainLogin::DispatchLoginEvent(uint32_t subId, intptr_t value) { return m_table.Dispatch(subId, value); }

int MainLogin::OnLoginOk()
{
    if (!m_window.FrontEnd()) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    // The account is remembered for the next start (under the user id the
    // server signed in once the configuration has settled it).
    KeepRecordUnderSignedInId();
    if (!SaveGlobalUserRecord())
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"global.xml cannot be written");
    // The own name, mood and picture follow the settings from now on.
    m_window.ConnectOwnSettings();
    // The desktop's autostart entry follows the account's setting.
    if (CUserSet* settings = UserSettings()) {
        bool autoRun = false;
        {
            std::shared_lock lock(SettingsMutex());
            autoRun = settings->bAutoRun;
        }
        SetAutoRun(autoRun);
    }
    LoadSoundSettings(platform::GetPersonalDir() + L"theme");
    // The global hot keys are registered by MainHotKeys on the same event.
    m_window.ShowOwnInfo();
    return 0;
}

bool MainLogin::KeepRecordUnderSignedInId()
{
    // "alice" typed in the login view or on the command line and
    // "alice@example.org" are one account and keep one entry: the one of
    // the user id the server signed in. An entry kept under the typed form
    // (and its saved password) goes.
    LoginUserRecord* record = GetLoginUserRecord();
    CUserSet* settings = UserSettings();
    if (!record || !settings)
        return false;
    std::wstring signedIn;
    {
        std::shared_lock lock(SettingsMutex());
        signedIn = settings->account;
    }
    if (signedIn.empty() || signedIn == record->account)
        return false;
    const LoginUserRecord current = *record;
    // The user id's own entry keeps its received-files folder and skin; the
    // rest is this sign-in's (password, boxes, status, personal folder).
    const LoginUserRecord* stored = LoadGlobalUserRecord(signedIn);
    const bool found = stored && stored->loaded == 1 && stored->account == signedIn;
    const std::wstring keptFolder = found ? stored->fileTransPath : std::wstring();
    const int32_t keptSkin = found ? stored->skinIndex : 0;
    *record = current;
    if (!keptFolder.empty())
        record->fileTransPath = keptFolder;
    if (keptSkin >= 1)
        record->skinIndex = keptSkin;
    if (!current.account.empty()) {
        RemoveGlobalUserRecord(current.account);
        DeleteSavedPasswordFile(current.account);
    }
    record->account = signedIn;
    return true;
}

int MainLogin::OnConfigReceived()
{
    // The identity is settled before the configuration is read: an account
    // typed in another form is remembered under the user id from now on.
    if (KeepRecordUnderSignedInId() && !SaveGlobalUserRecord())
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"global.xml cannot be written");
    CUserApp* app = CUserApp::Existing();
    CIMSet* imset = app ? app->GetIMSet() : nullptr;
    if (!imset || !m_window.FrontEnd()) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    std::wstring domain;
    {
        std::shared_lock lock(SettingsMutex());
        domain = imset->domain;
    }
    m_window.Window().setWindowTitle(Q(domain));
    m_window.FrontEnd()->SetCaption(domain);
    RebuildButtonBar();
    return 0;
}

void MainLogin::RebuildButtonBar()
{
    CDUIMain* ui = m_window.FrontEnd();
    CUserSet* settings = UserSettings();
    if (!ui || !settings) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    for (const wchar_t* name : {L"BtnMailBox", L"BtnMainMeun"})
        if (ISkinElement* button = ui->Element(name))
            button->SetVisible(true, -1, 0);
    for (const wchar_t* name : kPlacedButtons)
        if (ISkinElement* button = ui->Element(name))
            button->SetVisible(false, -1, 0);
    ButtonBarSettings bar;
    {
        std::shared_lock lock(SettingsMutex());
        bar.allowMucInvite = settings->HasPermission(L"allow_muc_invite");
        bar.enableSns = settings->enable_sns;
        bar.enableWebstoreSso = settings->enable_webstore_sso;
        bar.allowSystemMessage = settings->HasPermission(L"allow_system_message");
        bar.enableWeibo = settings->enable_show_weibo;
        bar.enableOa = settings->enable_show_oa;
    }
    SkinItemRow row;
    row.firstLeft = kButtonRowLeft;
    row.itemWidth = kButtonWidth;
    row.gap = kButtonGap;
    for (const std::wstring& name : ButtonBar(bar))
        if (ISkinElement* button = ui->Element(name))
            row.items.push_back(button);
    ArrangeItemsInRow(row);
}

int MainLogin::OnStructureReceived()
{
    // Nothing to fold: the tree is built afresh from the parsed
    // organisation with every item closed (ShowOrganisation).
    HideBusy();
    return 0;
}

void MainLogin::HideBusy()
{
    CKCBusyProgressCtrl& busy = m_window.BusyIndicator();
    if (!busy.isVisible())
        return;
    busy.StopTimer();
    busy.StopWorker();
    busy.hide();
}

int MainLogin::OnCardReceived()
{
    CDUIMain* ui = m_window.FrontEnd();
    CUserSet* settings = UserSettings();
    if (!ui || !settings) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    bool structure = false, skinChange = true;
    int unreadMail = 0;
    std::wstring account;
    {
        std::shared_lock lock(SettingsMutex());
        structure = settings->enable_struct;
        skinChange = settings->enable_skinchange;
        unreadMail = settings->unreadEmail;
        account = settings->account;
    }
    // 1: the search box hidden in its place; the tabs of features this
    // client does not have hidden; the first tab chosen.
    if (QLineEdit* search = m_window.SearchEdit()) {
        search->hide();
        ui->AttachSearchEdit(search);
        search->hide();
    }
    for (int tab : {400, 500, 600, 700})
        ui->HideTab(1, tab);
    ui->SelectFirstTab();
    ui->SetTabText(100, kContactsTabText);
    // 2: the organisation tab, with the busy indicator until its tree fills.
    if (structure) {
        ui->HideTab(0, 200);
        ui->SetTabText(200, kStructureTabText);
        CUserOrgaCtrl* tree = m_window.OrgTree();
        if (tree && tree->Rows().empty()) {
            // A strip 30 pixels high at the top of the tree, as wide as the
            // main window less 1 pixel on the left and 43 on the right; it
            // shows with the tree's page.
            CKCBusyProgressCtrl& busy = m_window.BusyIndicator();
            busy.ShowAt(tree, QRect(1, 0, std::max(0, m_window.Window().width() - 1 - 43), 30));
            busy.RestartWorker();
            busy.StartTimer();
            busy.caption = kDownloadingText;
            busy.update();
        }
    } else {
        ui->HideTab(1, 200);
    }
    // 3: the skin button, the other tab texts and the main view (unless the
    // client is locked: the lock view stays until the right password).
    if (ISkinElement* skin = ui->Element(L"BtnChg"))
        skin->SetVisible(skinChange, -1, 0);
    ui->SetTabText(800, kRecentTabText);
    ui->SetTabText(300, kNoticesTabText);
    if (!m_window.controller().Locked())
        ui->ShowMainFrame();
    // 4: the stored unread mail count (timer 12 and the auto-away switch
    // are the session's).
    ui->SetMailCount(unreadMail);
    // 5: the chat a login link asked for, once its client has signed in
    // (once per run: a sign-in after a lost connection opens nothing).
    if (m_window.controller().CommandLineMode() == 2)
        if (const std::wstring chatTo = m_window.controller().TakeChatTo(); !chatTo.empty())
            if (!OpenChatDialog(chatTo))
                platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"no chat window for %ls",
                                     chatTo.c_str());
    // 6: the stress-test program beside the client, when there is one; the
    // recent contacts again from the personal folder.
    m_window.StartStressTestProgram();
    if (CRecentTalkDlg* recent = m_window.RecentPanel())
        recent->LoadRecentList(platform::GetPersonalDir(), account);
    return 0;
}

// ---- presence ----

void MainLogin::ApplyStatus(int state)
{
    // The views stay behind the lock view until the right password: no
    // state change (a lost connection, a login error) shows them.
    if (m_window.controller().Locked())
        return;
    switch (state) {
    case kStateDisconnected:
        ShowLoginView();
        break;
    case kStateConnecting:
        // The signing-in panel shows; the edits hide behind it.
        if (m_window.AccountEdit())
            m_window.AccountEdit()->hide();
        if (m_window.PasswordEdit())
            m_window.PasswordEdit()->hide();
        break;
    case kStateOffline:
        SetAllContactsOffline();
        break;
    default:
        break;
    }
}

void MainLogin::CancelLogin()
{
    CUserApp* app = CUserApp::Existing();
    StateManager* states = app ? app->GetStateManager() : nullptr;
    // Only a sign-in under way is given up: "unavailable" goes out, the state
    // becomes disconnected and its change brings the login view back. A
    // signed-in client's requested state is left alone: set to disconnected,
    // the next presence reply would make the client disconnected without
    // the session ever being torn down.
    if (!states || states->CurrentState() != kStateConnecting)
        return;
    states->ChangeState(kStateDisconnected);
}

void MainLogin::SetAllContactsOffline()
{
    // The directories were marked offline by the core; the search of the
    // page shown closes (its results give way to its list) and the box
    // empties, the search idle again.
    if (CMainSearch* search = m_window.Search())
        search->OpenSearchBox(false);
    if (QLineEdit* edit = m_window.SearchEdit()) {
        edit->clear();
        edit->hide();
    }
    // Nothing else tells the views that every contact went offline: each
    // orders its rows again and draws them anew, so no friend stays shown
    // online (a hidden view draws the stores when it shows).
    if (CFrindListCtrl* friends = m_window.FriendList()) {
        friends->SortGroupMembers();
        friends->update();
    }
    if (CUserOrgaCtrl* tree = m_window.OrgTree()) {
        tree->SortChildren(false);
        tree->update();
    }
    if (CRecentTalkDlg* recent = m_window.RecentPanel())
        recent->recentList().update();
}

int MainLogin::ShowLoginView()
{
    CDUIMain* ui = m_window.FrontEnd();
    if (!ui) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    if (m_window.AccountEdit())
        m_window.AccountEdit()->show();
    if (m_window.PasswordEdit())
        m_window.PasswordEdit()->show();
    ui->ShowLogin();
    if (QLineEdit* signature = m_window.SignatureEdit()) {
        signature->setEnabled(false);
        signature->hide();
    }
    SetAllContactsOffline();
    HideBusy();
    if (QWidget* list = m_window.FriendList())
        list->hide();
    if (QWidget* list = m_window.FriendSearchList())
        list->hide();
    if (QWidget* tree = m_window.OrgTree())
        tree->hide();
    if (QWidget* search = m_window.OrgSearch())
        search->hide();
    return 0;
}

// ---- closing ----

int MainLogin::OnCloseRequest()
{
    CUserSet* settings = UserSettings();
    bool ask = false, minimise = false;
    if (settings) {
        std::shared_lock lock(SettingsMutex());
        ask = settings->bShowTipClose;
        minimise = settings->bCloseSetMin;
    }
    const int state = settings ? CurrentState() : kStateDisconnected;
    CloseAction action = mainwnd::OnCloseRequest(state, ask, minimise);
    if (action == CloseAction::AskQuestion) {
        const bool confirmed = m_services.askClose && m_services.askClose();
        // The question may have changed the minimise bit.
        if (CUserSet* again = UserSettings()) {
            std::shared_lock lock(SettingsMutex());
            minimise = again->bCloseSetMin;
        }
        action = CloseAfterQuestion(confirmed, minimise);
    }
    switch (action) {
    case CloseAction::Hide:
        m_window.Window().hide();
        return 0;
    case CloseAction::Minimise:
        m_window.WindowProc(mainmsg::kMinimise, 0, 0);
        return 0;
    case CloseAction::Quit:
        AltF4Pressed = false;
        // Signed in: "unavailable" goes out before the session ends.
        if (state > kStateOffline)
            if (CUserApp* app = CUserApp::Existing())
                app->GetStateManager()->ChangeState(kStateOffline);
        return Quit();
    case CloseAction::AskQuestion:
    case CloseAction::Nothing:
        break;
    }
    return 0;
}

int MainLogin::Quit()
{
    if (m_quitting)
        return 0;
    m_quitting = true;
    // The service link, the session, every reply handler, the event
    // registrations and the history store (closed once the parse thread
    // has stopped, so no record is being written meanwhile).
    m_window.SignOut();
    if (CUserApp::Existing()) {
        platform::UnReg_Message_Result(-3);
        platform::UnReg_CMessage_Result(-4);
    } else {
        OVIK_LOG_PV(ClientLog());
    }
    if (CVARNTipApp* tray = m_window.TipApp(); tray && m_window.controller().TrayEnabled()) {
        tray->StopFlick();
        tray->ShowTrayIcon(0);
    }
    AltF4Pressed = false;
    m_window.Window().close();
    if (m_services.endRun)
        m_services.endRun();
    m_quitting = false;
    return 0;
}

} // namespace mainwnd
