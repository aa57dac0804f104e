#include "mainwnd/ovikim_dlg.h"

#include "qt_text.h"
#include "mainwnd/main_login.h"
#include "mainwnd/main_presence.h"
#include "mainwnd/main_menus.h"
#include "mainwnd/main_targets.h"
#include "mainwnd/skin_chooser.h"

#include "app/user_app.h"
#include "avatars/avatar_pictures.h"
#include "chat/chat_dialog.h"
#include "controls/busy_progress.h"
#include "common/window_place.h"
#include "controls/window_placer.h"
#include "dialog/manager_dialog.h"
#include "event/app_event.h"
#include "event/client_log.h"
#include "friendlist/friend_search_dlg.h"
#include "friendlist/frind_list_ctrl.h"
#include "mainwnd/main_wiring.h"
#include "mainwnd/about_dlg.h"
#include "mainwnd/main_search.h"
#include "mainwnd/tray_dock.h"
#include "message/im_config.h"
#include "message/stanza_readers.h"
#include "module/request.h"
#include "module/state_manager.h"
#include "msgflow/message.h"
#include "orgview/org_search.h"
#include "orgview/recent_talk_panel.h"
#include "orgview/user_orga_ctrl.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "proclaim/proclaim_dialogs.h"
#include "richedit/small_edits.h"
#include "skinres/skin_icons.h"
#include "skinres/skin_res.h"
#include "trayext/varn.h"
#include "utility/login_record.h"
#include "utility/user_set.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <climits>
#include <shared_mutex>

using namespace mainwnd;

int mainwnd::CurrentState()
{
    CUserApp* app = CUserApp::Existing();
    return app && app->GetStateManager() ? app->GetStateManager()->CurrentState() : kStateDisconnected;
}

namespace {

// Mouse messages of the tray notification.
constexpr intptr_t kTrayMouseMove = 512;
constexpr intptr_t kTrayLeftUp = 514;
constexpr intptr_t kTrayDoubleClick = 515;

using main_text::Q;
std::wstring W(const QString& text) { return text.toStdWString(); }

IAppUser* CurrentUser()
{
    CUserApp* app = CUserApp::Existing();
    return app ? app->GetUser() : nullptr;
}

struct OwnSettings {
    std::wstring account, nickname, mood, gender, avatarId;
};

std::optional<OwnSettings> ReadOwnSettings()
{
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    if (!settings)
        return std::nullopt;
    std::shared_lock lock(SettingsMutex());
    return OwnSettings{settings->account, settings->nickname, settings->mood, settings->gender, settings->avatarId};
}

// The main window's own sign-in steps; the program may wrap them.
COvikIMDlg::Seams DefaultSeams()
{
    COvikIMDlg::Seams seams;
    seams.selectAccount = [](COvikIMDlg& window, const std::wstring& account) {
        if (account == kOtherAccountEntry) {
            window.AccountEdit()->clear();
            window.PasswordEdit()->clear();
            window.SetSelectedAccount(L"");
            return;
        }
        window.AccountEdit()->setText(Q(account));
        window.SetSelectedAccount(account);
    };
    seams.startLogin = [](COvikIMDlg& window, const std::wstring& account, const std::wstring& password, int status) {
        if (account.empty())
            return false;
        if (CDUIMain* frontEnd = window.FrontEnd())
            frontEnd->ShowSigningIn();
        const bool started = window.StartSignIn(account, password, status);
        if (!started && window.FrontEnd())
            window.FrontEnd()->ShowLogin();
        return started;
    };
    seams.checkUnlock = [](COvikIMDlg&, const std::wstring& password) -> intptr_t {
        CUserApp* app = CUserApp::Existing();
        StateManager* state = app ? app->GetStateManager() : nullptr;
        return state && !password.empty() && state->Password() == password ? 0 : 1;
    };
    return seams;
}

} // namespace

// ---------------------------------------------------------------------------

bool AltF4Filter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only the press itself, not the repeats of a held F4: each would
        // post another close request and stack a close question per repeat.
        if (key->key() == Qt::Key_F4 && !key->isAutoRepeat())
            ProcessMessageFilter(WM_SYSKEYDOWN_CODE, VK_F4_CODE, key->modifiers() & Qt::AltModifier);
    }
    return QObject::eventFilter(watched, event);
}

CMainWindowWidget::CMainWindowWidget(COvikIMDlg& owner)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), m_owner(owner)
{
    setObjectName(QStringLiteral("OvikIMMain"));
}

void CMainWindowWidget::closeEvent(QCloseEvent* event)
{
    if (!m_owner.OnClose())
        event->ignore();
    else
        QWidget::closeEvent(event);
}

// The hidden-paint count is taken when the window is shown: Qt gives no
// message for the painting of a frame, and a show is the first moment the
// window would be seen. With the tray off the window hides again at once
// while the count lasts.
void CMainWindowWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_owner.OnPaintShown())
        QMetaObject::invokeMethod(this, [this] { hide(); }, Qt::QueuedConnection);
}

// The window is frameless: it has no system menu whose about item would open
// the about box (the main menu's command does), and while minimised the
// window manager draws its icon, so painting is the form's alone.
void CMainWindowWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
}

bool CMainWindowWidget::event(QEvent* event)
{
    // F1 opens no help here (the help page is a menu command).
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1)
        return true;
    return QWidget::event(event);
}

// ---------------------------------------------------------------------------

COvikIMDlg::COvikIMDlg(StartupRequest startup)
    : m_seams(DefaultSeams()),
      m_window(std::make_unique<CMainWindowWidget>(*this)),
      m_busy(std::make_unique<CKCBusyProgressCtrl>()),
      m_varn(std::make_unique<CVarn>())
{
    m_controller.ApplyStartup(startup);
    // The windows the program opens keep clear of this one.
    windowplace::SetMainWindow(m_window.get());
    LoadIcons();
    m_wiring = std::make_unique<CMainWiring>(*this);
    // The contact menus, commands and launchers of the main view.
    mainmenu::InstallMainMenus(*this);
    InstallSkinChooser(*this);
    // The sign-in, the close request with its question, and quitting.
    m_login = std::make_unique<MainLogin>(*this);
}

COvikIMDlg::~COvikIMDlg()
{
    m_ownSlots.reset();
    Release();
    m_login.reset();
    // The dialogs and panels of other libraries first.
    m_wiring.reset();
    m_trayDock.reset();
    m_search.reset();
    // Children first, the windows they sit in last; the busy indicator sits
    // in the organisation tree while it shows.
    m_busy.reset();
    m_msgTip.reset();
    m_noticeTip.reset();
    m_frontEnd.reset();
    m_orgTree.reset();
    m_orgSearch.reset();
    m_recent.reset();
    m_friendList.reset();
    m_friendSearch.reset();
    m_tipApp = nullptr;
    m_varn.reset();
    DestroyIcons();
    if (windowplace::MainWindow() == m_window.get())
        windowplace::SetMainWindow(nullptr);
    m_window.reset();
}

void COvikIMDlg::LoadIcons()
{
    CSkinRes* resources = GetAppSkinRes();
    const auto& sources = MainWindowController::TrayIconSources();
    for (size_t i = 0; i < sources.size(); ++i) {
        // The icon file first; a file that is missing or unreadable gives
        // way to the skin's image.
        const QString path = Q(sources[i].file);
        QImageReader reader(path);
        const QImage image = QFileInfo(path).isFile() ? reader.read() : QImage();
        if (!image.isNull()) {
            m_icons[i] = clientext::CreateIconHandle(QIcon(QPixmap::fromImage(image)));
            m_iconFromFile[i] = true;
        } else if (resources) {
            m_icons[i] = CreateIconFromBitmap(resources->GetImageName(sources[i].fallbackImage));
            m_iconFromFile[i] = false;
        }
    }
    if (resources)
        m_windowIcon = CreateIconFromBitmap(resources->GetImageName(kWindowIconImage));
    m_currentIcon = m_windowIcon;
    if (m_windowIcon)
        m_window->setWindowIcon(clientext::IconFromHandle(m_windowIcon));
}

void COvikIMDlg::DestroyIcons()
{
    for (IconHandle& icon : m_icons) {
        if (icon)
            clientext::DestroyIconHandle(icon);
        icon = 0;
    }
    if (m_windowIcon)
        clientext::DestroyIconHandle(m_windowIcon);
    m_windowIcon = 0;
    m_currentIcon = 0;
}

int COvikIMDlg::CreateWnd()
{
    if (m_created)
        return 0;
    if (CMainWindowCore::CreateWnd() != 0)
        return 1;
    if (OnCreate() != 0) {
        CMainWindowCore::Release();
        return 1;
    }
    m_created = true;
    OnInitDialog();
    return 0;
}

int COvikIMDlg::OnCreate()
{
    if (!m_frontEnd) {
        m_frontEnd = std::make_unique<CDUIMain>();
        if (!m_frontEnd->Init(m_window.get(), GetSafeHwnd())) {
            m_frontEnd.reset();
            return -1;
        }
    }
    RefreshSkin();
    if (CreateLoginEdits() != 0) {
        m_frontEnd.reset();
        return -1;
    }
    return 0;
}

int COvikIMDlg::CreateLoginEdits()
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(12);
    auto make = [&](int id, bool password) {
        auto* edit = new QLineEdit(m_window.get());
        edit->setObjectName(QStringLiteral("edit%1").arg(id));
        edit->setFont(font);
        if (password)
            edit->setEchoMode(QLineEdit::Password);
        return edit;
    };
    if (!m_tooltip)
        m_tooltip = std::make_unique<CHintTooltip>();
    m_passwordEdit = make(IDC_PASSWORD_EDIT, true);
    AddControlTooltip(m_passwordEdit, m_tooltip.get(), kPasswordHint);
    m_passwordEdit->setMaxLength(kPasswordLimit);
    m_accountEdit = make(IDC_ACCOUNT_EDIT, false);
    AddControlTooltip(m_accountEdit, m_tooltip.get(), kAccountHint);
    m_searchEdit = new CSpecialEdit(m_window.get());
    m_searchEdit->setObjectName(QStringLiteral("edit%1").arg(IDC_SEARCH_EDIT));
    m_searchEdit->setFont(font);
    m_searchEdit->setPlaceholderText(QStringLiteral("搜索联系人…"));
    m_unlockEdit = make(IDC_UNLOCK_EDIT, true);
    m_signatureEdit = make(IDC_SIGNATURE_EDIT, false);
    m_signatureEdit->setMaxLength(kSignatureLimit);
    m_accountEdit->show();
    m_passwordEdit->show();
    // Enter in either edit signs in with the login view's presence, from
    // the signed-out state only (the lock view's keys are filtered first).
    for (QLineEdit* edit : {m_accountEdit.data(), m_passwordEdit.data()})
        QObject::connect(edit, &QLineEdit::returnPressed, m_window.get(), [this] {
            if (CurrentState() == kStateDisconnected)
                WindowProc(mainmsg::kLogin, 0, 0);
        });
    m_signatureEdit->setEnabled(false);
    m_signatureEdit->hide();
    m_unlockEdit->hide();
    const bool handed = m_frontEnd && m_frontEnd->AttachAccountEdit(m_accountEdit) == 0 &&
                        m_frontEnd->AttachPasswordEdit(m_passwordEdit) == 0 &&
                        m_frontEnd->AttachLockPasswordEdit(m_unlockEdit) == 0 &&
                        m_frontEnd->AttachSignatureEdit(m_signatureEdit) == 0 &&
                        m_frontEnd->AttachSearchEdit(m_searchEdit) == 0;
    // Attach shows what it hosts; these two wait for their turn.
    m_signatureEdit->hide();
    if (!handed) {
        OVIK_LOG_PV(ClientLog());
        for (QPointer<QLineEdit>* edit : {&m_passwordEdit, &m_accountEdit, &m_searchEdit, &m_unlockEdit, &m_signatureEdit})
            delete edit->data();
        return 1;
    }
    return 0;
}

int COvikIMDlg::OnInitDialog()
{
    // 1: the command line was read into the controller at construction.
    // 2: the command-line part's steps, then the login handler table.
    if (m_seams.beforeLoginTable)
        m_seams.beforeLoginTable(*this);
    if (!m_search)
        m_search = std::make_unique<CMainSearch>(*this);
    if (!m_trayDock)
        m_trayDock = std::make_unique<CTrayDock>(*this);
    // 3: the accounts that signed in before; the first one is selected.
    std::vector<std::wstring> accounts;
    LoadGlobalUserList(accounts);
    // Without one the view starts empty (and offers no account to delete).
    if (m_seams.selectAccount) {
        const auto first = MainWindowController::FirstAccount(accounts);
        m_seams.selectAccount(*this, first ? *first : std::wstring());
    }
    if (m_frontEnd)
        for (const std::wstring& item : MainWindowController::AccountListItems(accounts))
            m_frontEnd->AddAccount(item);
    if (AvatarPictures* store = AvatarPictures::Instance()) {
        QObject::connect(store, &AvatarPictures::PictureReady, &Window(), [this](const QString& path) {
            const auto own = ReadOwnSettings();
            if (own && !own->avatarId.empty() && path.toStdWString() == platform::GetAvatarDir() + own->avatarId)
                RefreshOwnAvatar();
        });
    }
    // 4: the windows that need no signed-in user; the roster windows come
    // with the user's directory (ShowRoster).
    if (IAppUser* user = CurrentUser(); user && !m_orgSearch)
        m_orgSearch = std::make_unique<COrgSearchDlg>(user->GetOrgManager());
    if (!m_msgTip) {
        m_msgTip = std::make_unique<CMsgTipDlg>();
        CMsgTipDlg::Services& services = m_msgTip->services();
        services.cache = [] {
            CUserApp* app = CUserApp::Existing();
            return app ? app->GetMsgCacheMgr() : nullptr;
        };
        services.dispatcher = [] {
            CUserApp* app = CUserApp::Existing();
            return app ? app->GetMessageParser() : nullptr;
        };
        // A sender's name: the friend list's first entry, else the
        // organisation directory's; empty when in neither.
        services.senderName = [](const std::wstring& sender) -> std::wstring {
            IAppUser* user = CurrentUser();
            if (!user)
                return {};
            std::vector<UserEntry> friends;
            if (user->GetFriendListMgr()->GetUserEntries(sender, friends) > 0)
                return friends.front().nickname;
            UserEntry entry;
            if (user->GetOrgManager()->store().FindUser(sender, entry))
                return entry.nickname;
            return {};
        };
        services.mainWindow = GetSafeHwnd();
        m_msgTip->hide();
    }
    // 5: the tray icon.
    if (m_controller.TrayEnabled()) {
        m_currentIcon = m_icons[kIconOffline];
        m_tipApp = m_varn->CreateTipApp(GetSafeHwnd(), m_icons[kIconOffline], 0, false, WM_TRAY_NOTIFY, kNotSignedInTip);
    }
    // 6: a sign-in asked for on the command line.
    ApplyCommandLine();
    // 7: no taskbar button (a tool window); an empty title.
    m_window->setWindowFlag(Qt::Tool, true);
    if (m_frontEnd)
        m_frontEnd->SetCaption(L"");
    m_window->setWindowTitle(QString());
    PlaceFromSettings();
    return 1;
}

void COvikIMDlg::PlaceFromSettings()
{
    // [window] left and top of the program settings give the main window's
    // first place (two clients on one desktop stand side by side); kept
    // inside the screen's available area. Without them the window system
    // places the window.
    const int left = platform::GetSettingInt("window", "left", INT_MIN);
    const int top = platform::GetSettingInt("window", "top", INT_MIN);
    if (left == INT_MIN || top == INT_MIN)
        return;
    const QRect wanted(QPoint(left, top), m_window->size());
    const QRect area = windowplace::AvailableAreaAt(*m_window, wanted.topLeft());
    const auto box = [](const QRect& r) {
        return windowplace::Box{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    };
    const windowplace::Box placed = windowplace::FitInside(box(wanted), box(area));
    m_window->move(placed.left, placed.top);
}

void COvikIMDlg::ApplyCommandLine()
{
    switch (m_controller.CommandLineMode()) {
    case 2:
        // A sign-in the link's step starts uses the link's credential.
        if (m_seams.loginLink) {
            m_controller.SetLinkSignIn(true);
            m_seams.loginLink(*this);
            m_controller.SetLinkSignIn(false);
        }
        break;
    case 3: {
        const StartupRequest& request = m_controller.Startup();
        const LoginEdits edits = MainWindowController::EditsForCommandLine(request.account, request.password);
        m_accountEdit->setText(Q(edits.account));
        m_passwordEdit->setText(Q(edits.password));
        m_window->hide();
        if (m_seams.startLogin)
            m_seams.startLogin(*this, W(m_accountEdit->text()), W(m_passwordEdit->text()), 1);
        break;
    }
    default:
        break;
    }
}

int COvikIMDlg::RefreshSkin()
{
    if (!m_frontEnd) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    return m_frontEnd->RefreshBackground(L"UifBackground");
}

int COvikIMDlg::Release()
{
    if (m_created) {
        m_created = false;
        OnDestroy();
    }
    return CMainWindowCore::Release();
}

void COvikIMDlg::OnDestroy()
{
    if (LoginUserRecord* record = GetLoginUserRecord())
        *record = LoginUserRecord{};
    if (m_frontEnd) {
        if (m_friendList)
            m_frontEnd->DetachMainList(m_friendList.get());
    }
    m_friendList.reset();
    m_friendSearch.reset();
    // The tip application goes first, detached from the relay link, and the
    // link after it.
    if (m_controller.TrayEnabled() && m_varn->IsNetStart()) {
        m_varn->StopTipApp();
        m_tipApp = nullptr;
        m_varn->StopNet();
    }
    m_window->hide();
}

// ---- refreshes ----

void COvikIMDlg::UpdateNameLine()
{
    if (!m_frontEnd) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    const auto own = ReadOwnSettings();
    if (!own)
        return;
    m_frontEnd->SetUserName(MainWindowController::NameLine(own->nickname, own->account, CurrentState()));
}

int COvikIMDlg::ShowOwnInfo()
{
    const auto own = ReadOwnSettings();
    if (!m_frontEnd || !own) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    UpdateNameLine();
    const std::wstring signature = MainWindowController::SignatureLine(own->mood);
    m_frontEnd->SetSignature(signature);
    m_signatureEdit->setText(Q(signature));
    m_window->update();
    return 0;
}

int COvikIMDlg::RefreshOwnInfo()
{
    if (ShowOwnInfo() != 0)
        return 1;
    // Contacts see the new name and mood at once.
    SendMoodPresence();
    return 0;
}

int COvikIMDlg::SendMoodPresence()
{
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    if (!settings)
        return -1;
    std::wstring mood;
    MoodOwner owner;
    {
        std::shared_lock lock(SettingsMutex());
        mood = settings->mood;
        owner.avatar = settings->avatarId;
        owner.nickname = settings->nickname;
        owner.gender = settings->gender;
    }
    SendPacket(BuildMoodPresence(NextPacketId(), mood, owner));
    return 0;
}

void COvikIMDlg::SetTopMost(bool on)
{
    // Told to the window system as it is, without hiding and showing the
    // window: a window shown again is put back where Qt holds it, which
    // just after the window was framed may still be the place inside the
    // frame rather than the one on the screen.
    windowplace::SetAbove(*m_window, on);
}

void COvikIMDlg::ConnectOwnSettings()
{
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    if (!settings) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    if (!m_ownSlots)
        m_ownSlots = std::make_unique<OwnSettingsSlots>(*this);
    settings->AvatarChanged.disconnect(m_ownSlots.get());
    settings->SettingsChanged.disconnect(m_ownSlots.get());
    settings->AvatarChanged.connect(m_ownSlots.get(), &OwnSettingsSlots::OnAvatarChanged);
    settings->SettingsChanged.connect(m_ownSlots.get(), &OwnSettingsSlots::OnInfoChanged);
}

// The avatar reply arrives on the session's thread: both refreshes run on
// the window's thread. The main window is the signal's one receiver and
// hands the change on to the open chat windows there, so that they connect
// to nothing another thread emits.
void COvikIMDlg::OwnSettingsSlots::OnAvatarChanged()
{
    platform::PostMessage(m_owner.GetSafeHwnd(), WM_USER_SHOW_HEADUI, 0, 0);
    QMetaObject::invokeMethod(
        &m_owner.Window(),
        [] {
            if (CManagerDialog* manager = GetAppDialogManager())
                CChatDialog::ShowNewOwnAvatar(*manager);
        },
        Qt::QueuedConnection);
}

void COvikIMDlg::OwnSettingsSlots::OnInfoChanged()
{
    QWidget& window = m_owner.Window();
    if (QThread::currentThread() == window.thread())
        m_owner.RefreshOwnInfo();
    else
        QMetaObject::invokeMethod(&window, [owner = &m_owner] { owner->RefreshOwnInfo(); }, Qt::QueuedConnection);
}

int COvikIMDlg::RefreshOwnAvatar()
{
    const auto own = ReadOwnSettings();
    CSkinRes* resources = GetAppSkinRes();
    if (!m_frontEnd || !own || !resources) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    // The default picture also while the avatar store decodes the avatar;
    // the avatar replaces it when it arrives.
    const std::wstring path = platform::GetAvatarDir() + own->avatarId;
    if (!own->avatarId.empty() && m_frontEnd->LoadAvatar(path) == 0)
        return 0;
    const int image = MainWindowController::DefaultAvatarImage(own->gender);
    m_frontEnd->SetAvatarBitmap(resources->GetBitmap(resources->GetImageName(image)));
    return 0;
}

std::wstring COvikIMDlg::GetSearchText() const { return m_searchEdit ? W(m_searchEdit->text()) : std::wstring(); }

// ---- views and pages ----

void COvikIMDlg::RefreshNoticeNames()
{
    if (CProclaimDialog* notices = m_wiring ? m_wiring->Notices() : nullptr)
        notices->List()->RefreshNames();
}

void COvikIMDlg::ApplyView(View view)
{
    if (!m_frontEnd)
        return;
    switch (view) {
    case View::Login:
        m_frontEnd->ShowLogin();
        m_unlockEdit->hide();
        break;
    case View::SigningIn:
        m_frontEnd->ShowLogin();
        m_frontEnd->ShowSigningIn();
        break;
    case View::Main:
        m_frontEnd->ShowMainFrame();
        m_unlockEdit->hide();
        if (m_currentPage == 0)
            SwitchPage(100);
        break;
    case View::Locked:
        m_frontEnd->SetLocked(true);
        break;
    }
}

QWidget* COvikIMDlg::PageWindow(int page) const
{
    switch (page) {
    case 100: return m_friendList.get();
    case 200: return m_orgTree.get();
    case 800: return m_recent.get();
    case kNoticesPage: return m_wiring ? m_wiring->NoticesPane() : nullptr;
    default: return nullptr;
    }
}

void COvikIMDlg::SwitchPage(int page)
{
    if (!m_frontEnd)
        return;
    // The search text of the list being left is kept for when it returns.
    if (m_currentPage == 100)
        m_friendSearchText = GetSearchText();
    else if (m_currentPage == 200)
        m_orgSearchText = GetSearchText();
    m_currentPage = page;
    const bool listPage = page == 100 || page == 200;
    if (!listPage && page != kNoticesPage && page != 800) {
        // The other tabs have no page of their own: the list stays.
        if (page >= 400 && page <= 700 && m_searchEdit)
            m_searchEdit->hide();
        return;
    }
    // A search the user left shows its results again.
    const bool friendResults = page == 100 && !m_friendSearchText.empty() && m_friendSearch;
    const bool orgResults = page == 200 && m_orgSearch && m_orgSearch->searchActive;
    QWidget* next = friendResults ? m_friendSearch.get() : orgResults ? m_orgSearch.get() : PageWindow(page);
    // A panel page not made yet leaves the list where it is.
    if (listPage || next) {
        if (m_shownList && m_shownList != next) {
            m_frontEnd->DetachMainList(m_shownList);
            m_shownList->hide();
        }
        if (next && m_shownList != next)
            m_frontEnd->AttachMainList(next);
        m_shownList = next;
    }
    m_frontEnd->ShowFriendBar(listPage);
    if (!m_searchEdit)
        return;
    if (!listPage) {
        m_searchEdit->hide();
        return;
    }
    // The box's hover hint ("press Enter to search") is for the organisation
    // page only: the friend list searches as one types.
    if (auto* special = dynamic_cast<CSpecialEdit*>(m_searchEdit.data()))
        special->SetHintEnabled(page == 200);
    if (friendResults || orgResults) {
        m_searchEdit->setText(Q(page == 100 ? m_friendSearchText : m_orgSearchText));
        m_searchEdit->selectAll();
        m_searchEdit->show();
        m_searchEdit->setFocus();
        m_frontEnd->ShowSearchButtons(0);
        return;
    }
    if (page == 200 && !m_orgTree)
        return;
    // No search to return to: the box closes, and the organisation's
    // online counts, stale while another page showed, are asked for again.
    m_searchEdit->clear();
    m_searchEdit->hide();
    if (m_search) {
        m_search->OpenSearchBox(false);
        if (page == 200)
            m_search->RefreshOrgCounts();
    }
}

void COvikIMDlg::ShowRoster()
{
    IAppUser* user = CurrentUser();
    CUserApp* app = CUserApp::Existing();
    if (!user || !app)
        return;
    CSkinRes* skin = GetAppSkinRes();
    CFrindListMgr* model = user->GetFriendListMgr();
    if (!m_friendList) {
        m_friendList = std::make_unique<CFrindListCtrl>(model, skin ? FriendListStyle::FromSkin(*skin) : FriendListStyle());
        m_friendList->SetMainWindow(GetSafeHwnd());
        m_friendList->hide();
        m_friendSearch =
            std::make_unique<CFriendSearchDlg>(model, skin ? FriendListStyle::FromSkin(*skin) : FriendListStyle());
        m_friendSearch->SetMainWindow(GetSafeHwnd());
        m_friendSearch->hide();
    }
    // The group requests go out from the signed-in account.
    m_friendList->SetUserSet(app->GetUserSet());
    m_friendSearch->SetUserSet(app->GetUserSet());
    // Both friend views show the user's view modes, and both are told of
    // the model's changes (the search view repaints on 5226 and lets 5225 go).
    if (CUserSet* settings = app->GetUserSet()) {
        std::shared_lock lock(SettingsMutex());
        for (CFrindListCtrl* view : {m_friendList.get(), static_cast<CFrindListCtrl*>(m_friendSearch.get())}) {
            view->SetOnlineOnly(settings->bShowOnline);
            view->SetAvatarMode(settings->bDetail);
        }
    }
    m_friendList->BuildTree(model->store().Root());
    m_friendList->SortGroupRowsByText();
    model->AddViewWindow(m_friendList->GetSafeHwnd());
    model->AddViewWindow(m_friendSearch->GetSafeHwnd());
    m_friendList->EnsureDefaultGroup();
    if (!m_orgTree) {
        m_orgTree = std::make_unique<CUserOrgaCtrl>(user->GetOrgManager(), false,
                                                    skin ? OrgTreeStyle::FromSkin(*skin) : OrgTreeStyle());
        m_orgTree->SetMainWindow(GetSafeHwnd());
        m_orgTree->SetHostWindow(GetSafeHwnd());
        m_orgTree->hide();
    }
    if (!m_orgSearch)
        m_orgSearch = std::make_unique<COrgSearchDlg>(user->GetOrgManager());
    if (!m_recent) {
        m_recent = std::make_unique<CRecentTalkDlg>(skin ? RecentListStyle::FromSkin(*skin) : RecentListStyle());
        m_recent->SetMainWindow(GetSafeHwnd());
        m_recent->services().findUser = [](const std::wstring& uid) -> UserEntry* {
            IAppUser* current = CurrentUser();
            if (!current)
                return nullptr;
            if (UserEntry* entry = current->GetFriendListMgr()->store().FindUser(uid))
                return entry;
            return current->GetOrgManager()->store().FindUser(uid);
        };
        m_recent->hide();
        const auto own = ReadOwnSettings();
        m_recent->LoadRecentList(platform::GetPersonalDir(), own ? own->account : std::wstring());
    }
    // What the views' actions open, and the options of the settings.
    mainmenu::WireViews(*this);
    // The list of the page shown now is attached afresh.
    const int page = m_currentPage == 0 ? 100 : m_currentPage;
    if (m_shownList && m_frontEnd)
        m_frontEnd->DetachMainList(m_shownList);
    m_shownList = nullptr;
    m_currentPage = 0;
    SwitchPage(page);
}

void COvikIMDlg::ShowOrganisation()
{
    IAppUser* user = CurrentUser();
    if (!user)
        return;
    if (!m_orgTree)
        ShowRoster();
    if (!m_orgTree)
        return;
    // Built afresh from every parse, not only while empty: a later sign-in
    // shows the organisation as the server sends it now, not the first one.
    m_orgTree->DeleteItemData();
    m_orgTree->BuildTree(user->GetOrgManager()->store().Root());
}

CNotifyTipDlg* COvikIMDlg::ShowNotice(const std::wstring& text)
{
    m_noticeTip.reset();
    m_noticeTip = std::make_unique<CNotifyTipDlg>(text);
    m_noticeTip->show();
    return m_noticeTip.get();
}

// ---- closing and painting ----

bool COvikIMDlg::OnClose() { return !m_controller.SwallowClose(AltF4Pressed); }

bool COvikIMDlg::OnPaintShown() { return !m_controller.TakeHiddenPaint(); }

// ---- messages ----

intptr_t COvikIMDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == platform::WM_TIMER) {
        if (auto it = m_timerHandlers.find(wParam); it != m_timerHandlers.end()) {
            // Copied: a handler may remove itself.
            const std::function<void()> handler = it->second;
            handler();
            return 0;
        }
    }
    if (auto it = m_handlers.find(message); it != m_handlers.end() && it->second)
        return it->second(wParam, lParam);
    // Incoming messages and notices go to their windows.
    if (intptr_t routed = 0; m_wiring && m_wiring->Route(message, wParam, lParam, routed))
        return routed;
    bool handled = false;
    const intptr_t result = OnFrontEndMessage(message, wParam, lParam, handled);
    if (handled) {
        if (m_seams.afterMessage)
            m_seams.afterMessage(*this, message, wParam, lParam);
        return result;
    }
    // The lists are filled before the core tells its observer of the roster.
    if (message == WM_APP_EVENT_LOCAL && wParam == EVENT_SUB_ROSTER_OK) {
        ShowRoster();
        m_wiring->OnSignedIn();
        if (m_trayDock)
            m_trayDock->OnSignedIn();
    }
    intptr_t core = CMainWindowCore::WindowProc(message, wParam, lParam);
    if (message == WM_APP_EVENT_LOCAL && m_seams.dispatchLoginEvent)
        core = m_seams.dispatchLoginEvent(*this, static_cast<uint32_t>(wParam), lParam);
    // What the window shows follows what the core did.
    switch (message) {
    case WM_PRESENCE_CHANGED: {
        const int state = static_cast<int>(static_cast<intptr_t>(wParam));
        ApplyView(m_controller.OnStateChanged(state));
        UpdateNameLine();
        // Disconnected and connecting show the offline picture as well.
        if (m_frontEnd && state >= kStateDisconnected)
            m_frontEnd->SetStateImage(std::max(state, int(kStateOffline)));
        const auto own = ReadOwnSettings();
        const IconHandle icon = m_icons[MainWindowController::TrayIconFor(state, own ? own->gender : L"")];
        if (m_tipApp && m_controller.TrayEnabled() && icon) {
            m_currentIcon = icon;
            m_tipApp->SetIcon(icon);
        }
        if (m_wiring)
            m_wiring->OnPresenceChanged();
        break;
    }
    case WM_APP_EVENT_LOCAL:
        if (wParam == EVENT_SUB_VCARD_OK) {
            ShowOwnInfo();
            RefreshOwnAvatar();
            RefreshNoticeNames();
        }
        break;
    case WM_ORG_PARSED:
        // The organisation is here: the busy indicator is done for good.
        m_busyAlive = false;
        m_busy->StopWorker();
        m_busy->StopTimer();
        m_busy->hide();
        ShowOrganisation();
        // The announcements name their senders by the organisation's names.
        RefreshNoticeNames();
        break;
    case WM_USER_SHOW_HEADUI:
        RefreshOwnAvatar();
        break;
    default:
        break;
    }
    if (m_seams.afterMessage)
        m_seams.afterMessage(*this, message, wParam, lParam);
    return core;
}

intptr_t COvikIMDlg::OnFrontEndMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled)
{
    handled = true;
    switch (message) {
    case mainmsg::kLogin:
    case mainmsg::kTraySignIn:
        // wParam: the presence asked for; 0 takes the login view's choice.
        if (m_seams.startLogin)
            m_seams.startLogin(*this, W(m_accountEdit->text()), W(m_passwordEdit->text()), static_cast<int>(wParam));
        return 0;
    case mainmsg::kCancelLogin:
        SignOut();
        ApplyView(m_controller.OnStateChanged(CurrentState()));
        return 0;
    case mainmsg::kMaximise:
        if (m_window->isMaximized())
            m_window->showNormal();
        else
            m_window->showMaximized();
        return 0;
    case mainmsg::kMinimise:
        // To the tray when there is one.
        if (m_controller.TrayEnabled())
            m_window->hide();
        else
            m_window->showMinimized();
        return 0;
    case mainmsg::kStatusChoice: {
        int requested = -1;
        switch (wParam) {
        case 1: case 43: requested = kStateOnline; break;
        case 2: case 44: requested = kStateBusy; break;
        case 3: case 45: requested = kStateAway; break;
        case 4: case 41: requested = kStateOffline; break;
        default: break;
        }
        CUserApp* app = CUserApp::Existing();
        if (requested >= 0 && app && CurrentState() > kStateOffline)
            app->GetStateManager()->ChangeState(requested);
        return 0;
    }
    case mainmsg::kLock:
        if (m_frontEnd) {
            const auto own = ReadOwnSettings();
            m_frontEnd->SetLockUserName(own ? own->account : L"");
            m_frontEnd->SetLockAvatar(own ? platform::GetAvatarDir() + own->avatarId : L"",
                                      own && MainWindowController::IsFemale(own->gender));
        }
        ApplyView(m_controller.OnLocked(true));
        return 0;
    case mainmsg::kUnlock: {
        if (wParam == 0) {
            // The box goes; the client stays locked (1, as for a refusal).
            m_unlockEdit->hide();
            m_unlockEdit->clear();
            if (ISkinElement* notice = m_frontEnd ? m_frontEnd->Element(L"Static1") : nullptr)
                notice->SetVisible(false, -1, 0);
            return 1;
        }
        const intptr_t refused = m_seams.checkUnlock ? m_seams.checkUnlock(*this, W(m_unlockEdit->text())) : 1;
        m_unlockEdit->clear();
        if (ISkinElement* notice = m_frontEnd ? m_frontEnd->Element(L"Static1") : nullptr)
            notice->SetVisible(refused != 0, -1, 0);
        if (refused == 0) {
            m_unlockEdit->hide();
            m_controller.OnLocked(false);
        }
        return refused;
    }
    case mainmsg::kUnlockPrompt:
        // A new prompt takes the last wrong-password note away; lParam is
        // the show command (0 hides the box).
        if (ISkinElement* notice = m_frontEnd ? m_frontEnd->Element(L"Static1") : nullptr)
            notice->SetVisible(false, -1, 0);
        m_unlockEdit->setVisible(lParam != 0);
        m_unlockEdit->setFocus();
        return 0;
    case mainmsg::kPage:
        SwitchPage(static_cast<int>(wParam));
        return 0;
    case mainmsg::kSelectAccount:
        if (wParam && m_seams.selectAccount)
            m_seams.selectAccount(*this, reinterpret_cast<const wchar_t*>(wParam));
        return 0;
    case mainmsg::kSavePassword:
        if (wParam == 0 && m_frontEnd)
            m_frontEnd->SetAutoLogin(0);
        return 0;
    case mainmsg::kAutoLogin:
        if (wParam == 1 && m_frontEnd)
            m_frontEnd->SetSavePassword(1);
        return 0;
    case mainmsg::kSignatureEditor:
        if (lParam == 5) {
            m_signatureEdit->setEnabled(true);
            m_signatureEdit->show();
            m_signatureEdit->setFocus();
        } else if (m_signatureEdit->isVisible()) {
            m_signatureEdit->setEnabled(false);
            m_signatureEdit->hide();
        }
        return 1;
    case mainmsg::kSearch:
        if (wParam == 0)
            m_searchEdit->clear();
        m_searchEdit->setFocus();
        return 0;
    case mainmsg::kAutoAway:
        m_autoAway = wParam != 0;
        return 0;
    case WM_TRAY_NOTIFY:
        if (lParam == kTrayMouseMove && m_msgTip && !m_msgTip->isVisible()) {
            const QPoint cursor = QCursor::pos();
            m_msgTip->SetAnchor(cursor.x(), cursor.y());
            if (m_msgTip->Prepare())
                m_msgTip->show();
        } else if (lParam == kTrayDoubleClick || lParam == kTrayLeftUp) {
            m_window->show();
            m_window->raise();
            m_window->activateWindow();
        }
        return 0;
    default:
        break;
    }
    handled = false;
    return 0;
}
