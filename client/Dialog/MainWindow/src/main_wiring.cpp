#include "mainwnd/main_wiring.h"

#include "qt_text.h"
#include "mainwnd/main_hotkeys.h"

#include "addcontact/add_contact_dialogs.h"
#include "addcontact/contact_rules.h"
#include "app/app_user.h"
#include "app/pop_wnd.h"
#include "app/user_app.h"
#include "avatars/avatar_pictures.h"
#include "chat/chat_dialog.h"
#include "contacts/select_user_dlg.h"
#include "controls/window_placer.h"
#include "dialog/manager_dialog.h"
#include "directory/org_manager.h"
#include "directory/user_store.h"
#include "event/client_log.h"
#include "friendlist/frind_list_ctrl.h"
#include "groupchat/mul_chat_dialog.h"
#include "mail/mail_hooks.h"
#include "message/im_config.h"
#include "mail/mail_set.h"
#include "mainwnd/conversation_links.h"
#include "mainwnd/main_window_rules.h"
#include "mainwnd/ovikim_dlg.h"
#include "mainwnd/toasts.h"
#include "mainwnd/user_services.h"
#include "module/state_manager.h"
#include "msgflow/chat_packets.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "proclaim/proclaim_dialogs.h"
#include "proclaim/receiver_picker.h"
#include "proclaim/sms_dialogs.h"
#include "settings/setting_pages.h"
#include "skinres/skin_res.h"
#include "utility/user_set.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <mutex>
#include <shared_mutex>

namespace mainwnd {

namespace {

using main_text::Q;

// The organisation tree's add-as-friend (orgview: WM_ORG_ADD_FRIEND), sent with
// lParam the uid text (";"-joined for a group). Named here because the tree's
// header and the add-contact dialogs' both define a notice caption.
constexpr uint32_t kOrgAddFriend = 4925;

CUserApp* App() { return CUserApp::Existing(); }

IAppUser* CurrentUser()
{
    CUserApp* app = App();
    return app ? app->GetUser() : nullptr;
}

// The used chat window of a contact, or null.
CChatDialog* FindChatWindow(const std::wstring& uid)
{
    CManagerDialog* manager = GetAppDialogManager();
    if (!manager)
        return nullptr;
    std::lock_guard lock(manager->Lock());
    CDialogPool* pool = manager->GetPool(DLG_CHAT);
    return pool ? dynamic_cast<CChatDialog*>(pool->FindUsed(uid)) : nullptr;
}

// The recipient picker answers 5026 with the two texts as std::wstring
// pointers; the mail composer reads plain character pointers. This window
// takes the picker's answer during the modal run and hands it on in the
// composer's form.
class ReceiverRelay : public platform::CWindowBase {
public:
    explicit ReceiverRelay(platform::WindowHandle composer) : m_composer(composer) { CreateWindowHandle(); }
    ~ReceiverRelay() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        if (message != WM_RECEIVERS_CHOSEN)
            return 0;
        const auto* to = reinterpret_cast<const std::wstring*>(wParam);
        const auto* copies = reinterpret_cast<const std::wstring*>(lParam);
        return platform::SendMessage(m_composer, WM_MAIL_RECEIVERS, reinterpret_cast<uintptr_t>(to ? to->c_str() : nullptr),
                                   reinterpret_cast<intptr_t>(copies ? copies->c_str() : nullptr));
    }

private:
    platform::WindowHandle m_composer;
};

std::unique_ptr<IReceiverDirectory> DirectoryOfApp()
{
    CUserApp* app = App();
    IAppUser* user = CurrentUser();
    if (!app || !user)
        return nullptr;
    return MakeReceiverDirectory(app->GetUserSet(), *user->GetOrgManager(), *user->GetFriendListMgr());
}

} // namespace

// ---------------------------------------------------------------------------

CMainWiring::CMainWiring(COvikIMDlg& window) : m_window(window) { Install(); }

CMainWiring::~CMainWiring()
{
    m_sms.reset();
    m_notices.reset();
    if (m_contacts)
        m_contacts->DestroyAll();
    m_contacts.reset();
}

void CMainWiring::Install()
{
    m_window.SetHandler(mainmsg::kAddContact, [this](uintptr_t, intptr_t) -> intptr_t {
        return ContactDialogs().OnAddFriendCommand(CurrentState());
    });
    m_window.SetHandler(kOrgAddFriend, [this](uintptr_t, intptr_t lParam) -> intptr_t {
        // Sent: the text stays the tree's.
        const auto* uids = reinterpret_cast<const wchar_t*>(lParam);
        if (!uids || CurrentState() <= 0)
            return 1;
        return ContactDialogs().OpenAddContactDialog(uids, 0) ? 0 : 1;
    });
    m_window.SetHandler(WM_NOTICE_TAB_STATE, [this](uintptr_t wParam, intptr_t) -> intptr_t {
        const auto* state = reinterpret_cast<const wchar_t*>(wParam);
        return SetNoticeTabState(state ? state : L"");
    });
    m_window.SetHandler(WM_REFRESH_CHAT_PEER, [](uintptr_t, intptr_t lParam) -> intptr_t {
        std::unique_ptr<std::wstring> uid(reinterpret_cast<std::wstring*>(lParam));
        if (!uid)
            return 0;
        if (CChatDialog* chat = FindChatWindow(*uid))
            chat->RefreshPeerStatus();
        return 0;
    });
}

bool CMainWiring::Route(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    return m_router.Handle(message, wParam, lParam, result);
}

void CMainWiring::OnSignedIn()
{
    if (!CurrentUser())
        return;
    std::wstring account;
    if (CUserApp* app = App(); app && app->GetUserSet()) {
        std::shared_lock lock(SettingsMutex());
        account = app->GetUserSet()->account;
    }
    // The pane holds one user's announcements: another user gets a new one.
    if (m_notices && account == m_noticesAccount)
        return;
    m_notices.reset();
    m_noticesAccount = account;
    ProclaimPaneContext context;
    // A sender's card: the own account shows the own nickname (or the
    // account), avatar and gender setting; others the organisation's name
    // (the uid while unknown), the friend list's avatar and gender.
    const auto own = [](const std::wstring& uid, const std::function<void(const CUserSet&)>& read) {
        CUserApp* app = App();
        const CUserSet* settings = app ? app->GetUserSet() : nullptr;
        if (!settings)
            return false;
        std::shared_lock lock(SettingsMutex());
        if (uid != settings->account)
            return false;
        read(*settings);
        return true;
    };
    context.senderName = [own](const std::wstring& uid) -> QString {
        std::wstring name;
        if (own(uid, [&](const CUserSet& s) { name = s.nickname.empty() ? s.account : s.nickname; }))
            return QString::fromStdWString(name);
        IAppUser* user = CurrentUser();
        return QString::fromStdWString(user ? user->user().GetDisplayName(uid, 1) : uid);
    };
    context.senderPicture = [own](const std::wstring& uid) -> QImage {
        std::wstring path;
        if (!own(uid, [&](const CUserSet& s) { path = s.avatarId.empty() ? std::wstring() : s.GetAvatarPath(); })) {
            IAppUser* user = CurrentUser();
            const std::wstring avatar = user ? user->user().GetFriendAvatar(uid) : std::wstring();
            if (!avatar.empty())
                path = platform::GetAvatarDir() + avatar;
        }
        // Decoded by the avatar store, never here: null (the gender's
        // picture) until it is there.
        AvatarPictures* store = AvatarPictures::Instance();
        return path.empty() || !store ? QImage() : store->Picture(QString::fromStdWString(path));
    };
    context.senderGender = [own](const std::wstring& uid) -> std::wstring {
        std::wstring gender;
        if (own(uid, [&](const CUserSet& s) { gender = s.gender; }))
            return gender;
        IAppUser* user = CurrentUser();
        return user ? user->user().GetFriendGender(uid) : std::wstring();
    };
    context.mainWindow = m_window.GetSafeHwnd();
    // Signed in once the presence is current: the sign-in's last step.
    context.signedIn = [] { return CurrentState() > kStateOffline; };
    context.setNoticeTabState = [this](const std::wstring& state) { SetNoticeTabState(state); };
    context.pickDepartments = [](QWidget* parent, std::vector<PickedGroup>& chosen) {
        const std::optional<PickedGroups> picked =
            PickOrganisationGroups(kPickProclaimGroups, PickerContextFromApp(), parent);
        if (!picked)
            return false;
        chosen.clear();
        for (size_t i = 0; i < picked->ids.size(); ++i)
            chosen.push_back({picked->ids[i], i < picked->names.size() ? picked->names[i] : std::wstring()});
        return true;
    };
    context.windowIcon = WindowIcon();
    m_notices = CreateProclaimPane(&m_window.Window(), std::move(context));
    if (m_notices)
        m_notices->hide();
    // A sender's avatar decoded meanwhile replaces the gender's picture.
    if (AvatarPictures* store = AvatarPictures::Instance(); store && m_notices && m_notices->List()) {
        CHyperListBox* list = m_notices->List();
        QObject::connect(store, &AvatarPictures::PictureReady, list, [list] { list->viewport()->update(); });
    }
}

void CMainWiring::OnPresenceChanged()
{
    if (m_notices)
        m_notices->OnSignInFinished();
}

void CMainWiring::OnSignedOut()
{
    m_pending.Clear();
    m_filedGroup.clear();
}

QWidget* CMainWiring::NoticesPane() const { return m_notices.get(); }

void CMainWiring::OpenAddContactWizard() { ContactDialogs().OnAddFriendCommand(kStateOnline); }

CContactDialogs& CMainWiring::ContactDialogs()
{
    if (!m_contacts) {
        AddContactServices services = SessionServices();
        services.context = [] {
            ContactContext context;
            CUserApp* app = App();
            IAppUser* user = CurrentUser();
            if (CUserSet* settings = app ? app->GetUserSet() : nullptr) {
                std::shared_lock lock(SettingsMutex());
                context.account = settings->account;
            }
            if (user) {
                context.friends = user->GetFriendListMgr();
                context.directory = &user->GetOrgManager()->store();
            }
            return context;
        };
        services.pending = &m_pending;
        // A requester the user accepted is shown in the friend list through
        // the router's 2124 (wParam 2, the new entry).
        services.friendAdded = [this](const std::wstring& uid, const FiledFriend& filed) {
            IAppUser* user = CurrentUser();
            UserEntry* entry = user ? user->GetFriendListMgr()->FindUserInGroup(uid, filed.groupId) : nullptr;
            if (entry)
                platform::PostRecord(m_window.GetSafeHwnd(), WM_FRIEND_ENTRY_ADDED, 2, std::make_unique<UserEntry>(*entry));
        };
        services.windowIcon = [] { return WindowIcon(); };
        m_contacts = std::make_unique<CContactDialogs>(std::move(services));
    }
    return *m_contacts;
}

int CMainWiring::SetNoticeTabState(const std::wstring& state)
{
    CDUIMain* frontEnd = m_window.FrontEnd();
    if (!frontEnd)
        return 1;
    if (state == L"TRUE")
        frontEnd->SetNoticeTabImage(2);
    else if (state == L"FALSE")
        frontEnd->SetNoticeTabImage(1);
    m_window.Window().update();
    return 1;
}

QIcon CMainWiring::WindowIcon()
{
    CSkinRes* skin = GetAppSkinRes();
    return skin ? QIcon(skin->GetBitmap(skin->GetImageName(kWindowIconImage))) : QIcon();
}

// ---- IMainRouterHost ----

bool CMainWiring::HasMessageParser()
{
    CUserApp* app = App();
    return app && app->GetMessageParser() != nullptr;
}

platform::WindowHandle CMainWiring::MainWindow() { return m_window.GetSafeHwnd(); }

CUserSet* CMainWiring::UserSet()
{
    CUserApp* app = App();
    return app ? app->GetUserSet() : nullptr;
}

bool CMainWiring::HasUser() { return CurrentUser() != nullptr; }

bool CMainWiring::IsLocked()
{
    CUserApp* app = App();
    return m_window.controller().Locked() || (app && app->m_locked.load());
}

bool CMainWiring::SetMailCount(int count)
{
    CDUIMain* frontEnd = m_window.FrontEnd();
    return frontEnd && frontEnd->SetMailCount(count) == 0;
}

bool CMainWiring::PlaySound(SoundEvent event) { return PlayEventSound(event); }

std::vector<UserEntry> CMainWiring::FriendEntries(const std::wstring& uid)
{
    std::vector<UserEntry> entries;
    if (IAppUser* user = CurrentUser())
        user->GetFriendListMgr()->GetUserEntries(uid, entries);
    return entries;
}

bool CMainWiring::IsDirectoryUser(const std::wstring& uid)
{
    IAppUser* user = CurrentUser();
    UserEntry copy;
    return user && user->GetOrgManager()->store().FindUser(uid, copy);
}

std::wstring CMainWiring::OrganisationName(const std::wstring& uid)
{
    IAppUser* user = CurrentUser();
    UserEntry copy;
    if (!user || !user->GetOrgManager()->store().FindUser(uid, copy))
        return {};
    return copy.realName.empty() ? copy.nickname : copy.realName;
}

bool CMainWiring::AddFriend(const std::wstring& uid, const std::wstring& name, const std::wstring& group)
{
    IAppUser* user = CurrentUser();
    if (!user)
        return false;
    // A group deleted since the request was sent gives way to the default
    // group, made when missing.
    const std::optional<FiledFriend> filed =
        FileFriend(*user->GetFriendListMgr(), uid, name, group, &user->GetOrgManager()->store());
    if (!filed)
        return false;
    m_filedGroup[uid] = filed->group;
    return filed->added;
}

std::optional<UserEntry> CMainWiring::FindFriendInGroup(const std::wstring& groupName, const std::wstring& uid)
{
    IAppUser* user = CurrentUser();
    if (!user)
        return std::nullopt;
    std::wstring name = groupName;
    if (auto it = m_filedGroup.find(uid); it != m_filedGroup.end()) {
        name = it->second;
        m_filedGroup.erase(it);
    }
    CFrindListMgr* friends = user->GetFriendListMgr();
    const GroupInfo* group = friends->FindGroup(name);
    const UserEntry* entry = group ? friends->FindUserInGroup(uid, group->id) : nullptr;
    if (!entry)
        return std::nullopt;
    return *entry;
}

void CMainWiring::PostToFriendList(uintptr_t code, std::unique_ptr<UserEntry> entry)
{
    // The friend list's 5225 carries which entry changed (uid and group id),
    // not the entry itself.
    CFrindListCtrl* list = m_window.FriendList();
    if (!list || !entry)
        return;
    platform::PostRecord(list->GetSafeHwnd(), WM_FRIEND_LIST_UPDATE, code,
                       std::make_unique<FriendChange>(FriendChange{entry->uid, entry->groupId}));
}

void CMainWiring::ApplyPresence(const PresenceRecord& record)
{
    if (IAppUser* user = CurrentUser()) {
        user->GetFriendListMgr()->OnPresence(record.from, record);
        user->GetOrgManager()->ApplyPresence(record, m_window.GetSafeHwnd());
    }
}

bool CMainWiring::HasRequestWindow(const std::wstring&, const std::wstring&)
{
    // The request dialogs keep one window per sender and text themselves.
    return false;
}

void CMainWiring::OpenRequestWindow(const FourStringRecord& request)
{
    ContactRequestRecord record;
    record.group = request.s1;
    record.from = request.s2;
    record.to = request.s3;
    record.text = request.s4;
    if (record.from.empty())
        return;
    ContactDialogs().OnContactRequest(record);
}

void CMainWiring::ShowNoticeTip(const std::wstring& text)
{
    CNotifyTipDlg* tip = m_window.ShowNotice(text);
    if (!tip)
        return;
    // The main window may stay on top: the notice does too, and stands in
    // the bottom right corner of the main window's screen's work area, not
    // at the screen's top left, where a desktop panel or the main window
    // itself may cover it.
    QWidget& main = m_window.Window();
    QScreen* screen = main.screen() ? main.screen() : QGuiApplication::primaryScreen();
    if (!(tip->windowFlags() & Qt::WindowStaysOnTopHint)) {
        tip->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        tip->show();
    }
    if (screen) {
        // The frame (the window manager's, or the allowance for it before
        // the tip is framed) is what must fit: in the corner, inside the
        // work area and clear of the main window.
        const QRect area = screen->availableGeometry();
        QRect frame(QPoint(0, 0), tip->size().grownBy(windowplace::FrameAllowance(*tip)));
        frame.moveBottomRight(area.bottomRight());
        windowplace::PlaceWindow(*tip, frame);
    }
    tip->raise();
}

int CMainWiring::ToastCount()
{
    CManagerDialog* manager = GetAppDialogManager();
    return manager ? manager->GetCount(DLG_POPWND) : 0;
}

bool CMainWiring::HasToastManager()
{
    CUserApp* app = App();
    return app && app->GetPopWndMgr() != nullptr;
}

bool CMainWiring::ShowToast(const std::wstring& from, const std::wstring& text)
{
    CUserApp* app = App();
    CPopWndMgr* toasts = app ? app->GetPopWndMgr() : nullptr;
    if (!toasts)
        return false;
    // A click on the text opens the conversation with the toast's sender.
    toasts->Show(from.c_str(), new PopWndParam(text, [](const wchar_t* key) { OpenChatFromToast(key); }));
    return true;
}

void CMainWiring::MessageBox(const std::wstring& text, const std::wstring& caption)
{
    QMessageBox box(QMessageBox::NoIcon, Q(caption), Q(text), QMessageBox::Ok, &m_window.Window());
    box.exec();
}

std::unique_ptr<CSendPhoneMsgDlg> MakeSmsComposer(const std::wstring& recipients)
{
    SmsComposerContext context;
    context.directory = [] { return DirectoryOfApp(); };
    auto composer = std::make_unique<CSendPhoneMsgDlg>(recipients, std::move(context));
    composer->setWindowIcon(CMainWiring::WindowIcon());
    return composer;
}

void CMainWiring::OpenSmsComposer(const std::wstring& recipient)
{
    m_sms = MakeSmsComposer(recipient);
    m_sms->show();
    m_sms->raise();
    m_sms->activateWindow();
}

bool CMainWiring::CreateGroupChat(const std::wstring& subject, const std::vector<std::wstring>& members)
{
    CUserApp* app = App();
    CMulChatMsgMgr* rooms = app ? app->GetMulChatMsgMgr() : nullptr;
    return rooms && rooms->CreateMulChat(subject, members) == 0;
}

// ---------------------------------------------------------------------------

void RegisterWiredWindows(CManagerDialog& manager)
{
    CChatDialog::Register(manager);
    CMulChatDialog::Register(manager);
}

void InstallProgramHooks()
{
    CAppUser::SetChatPeerHook([](const std::wstring& uid) {
        CUserApp* app = App();
        const platform::WindowHandle main = app ? app->MainWindow() : 0;
        if (main)
            platform::PostRecord(main, WM_REFRESH_CHAT_PEER, 0, std::make_unique<std::wstring>(uid));
    });
    MailHooks().openReceiverPicker = [](const MailPickerRequest& request, QWidget* parent,
                                        platform::WindowHandle notify) {
        auto input = std::make_unique<ReceiverPickerInput>();
        input->target = request.target;
        input->copyText = request.copyText;
        input->receiverText = request.receivers;
        input->copyLinkText = request.copyLink;
        ReceiverRelay relay(notify);
        CDlgSelectReceiver picker(CDlgSelectReceiver::kMailMode, std::move(input), DirectoryOfApp(),
                                  relay.GetSafeHwnd(), parent);
        picker.setWindowIcon(CMainWiring::WindowIcon());
        picker.exec();
    };
    // The conversation windows' user picker, mail composer, web mail and
    // chat with a room member.
    InstallConversationLinks();
}

SettingsPageTable ProgramSettingsPages(COvikIMDlg& window)
{
    SettingsPageTable pages = MakeSettingsPages(ProgramSettingsServices(window));
    pages[SettingsPageKind::Mail] = MakeMailSetPage;
    return pages;
}

std::shared_ptr<SettingsPageServices> ProgramSettingsServices(COvikIMDlg& window)
{
    auto services = std::make_shared<SettingsPageServices>();
    // The hot-key page registers changed keys with the main window's layer.
    services->hotKeyRegistrar = ProgramHotKeyRegistrar();
    // The general page offers the mail notice interval while the mail
    // checker watches the inbox.
    services->mailCheckerActive = [] {
        CUserApp* app = App();
        CImapUer* checker = app ? app->GetImapUer() : nullptr;
        return checker && checker->flag.load() != 0;
    };
    BindProgramSettingsServices(*services, window);
    return services;
}

CCSettingDialogDlg* CMainWiring::OpenSettings()
{
    return OpenSettingsDialog(m_settings, SettingsSessionFromApp(), ProgramSettingsPages(m_window));
}

SettingsSession SettingsSessionFromApp()
{
    SettingsSession session;
    CUserApp* app = App();
    session.userSet = app ? app->GetUserSet() : nullptr;
    session.imSet = app ? app->GetIMSet() : nullptr;
    session.presenceState = [] { return CurrentState(); };
    session.windowIcon = CMainWiring::WindowIcon();
    return session;
}

} // namespace mainwnd
