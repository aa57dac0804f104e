/*
 * Connects the main window's views, hover cards and commands to mail, SMS, chat, web pages and
 * settings by filling their service structs with callbacks. WireViews does this for the friend,
 * organisation and recent views and then applies the view settings, while ProgramCommandServices
 * builds the set for the commands. Mail opened through CMailDlgHolder::OpenMail goes either to a
 * built-in composer or to the program's one webmail object, depending on the stored mail type.
 * User settings are looked up when needed and read under a shared lock on SettingsMutex. Callbacks
 * that capture the window hold a plain pointer, so the window must outlive them.
 */
#include "mainwnd/main_targets.h"

#include "app/user_app.h"
#include "cards/popup_card_logic.h"
#include "controls/window_placer.h"
#include "directory/friend_list.h"
#include "directory/org_manager.h"
#include "event/client_log.h"
#include "friendlist/friend_search_dlg.h"
#include "friendlist/frind_list_ctrl.h"
#include "mail/send_mail_dlg.h"
#include "mail/smtp_mail_dlg.h"
#include "mainwnd/main_wiring.h"
#include "mainwnd/ovikim_dlg.h"
#include "message/im_config.h"
#include "modules/webmail_sso.h"
#include "orgview/org_search.h"
#include "orgview/recent_talk_panel.h"
#include "orgview/user_orga_ctrl.h"
#include "platform/log.h"
#include "proclaim/sms_dialogs.h"
#include "settings/setting_dialog.h"
#include "sysmsg/check_box_list_dlg.h"
#include "utility/imset.h"
#include "utility/user_set.h"
#include "vote/vote_dialog.h"

#include <QObject>

#include <functional>

#include <mutex>
#include <optional>
#include <shared_mutex>

namespace {

// Null when there is no application object or it has no settings, so callers test the result
// before they lock and read. The pointer is fetched anew for each use and not kept.
CUserSet* CurrentSettings()
{
    CUserApp* app = CUserApp::Existing();
    return app ? app->GetUserSet() : nullptr;
}

void OpenWebMailOf(const std::wstring& account, const std::wstring& recipients)
{
    // An empty list is passed on as a null pointer, the same form command 2033 uses to open the
    // mailbox without a recipient.
    mainwnd::OpenProgramWebMail(account, recipients.empty() ? nullptr : &recipients);
}

std::unique_ptr<CSendMailDlg> MakeMailComposer(const std::wstring& recipients)
{
    auto composer = std::make_unique<CSendMailDlg>(mainwnd::SettingsSessionFromApp(), recipients);
    composer->setWindowIcon(mainwnd::CMainWiring::WindowIcon());
    return composer;
}

} // namespace

// ---- webmail ----

namespace {

// Told by the token request when it ends; a failure is said where the user
// asked for the mailbox, not only in the log.
class WebMailResultWindow : public platform::CWindowBase {
public:
    static constexpr uint32_t kResult = 0x7F21;
    // The handle exists from construction on, so ProgramWebMail can pass it to the webmail object
    // at once.
    WebMailResultWindow() { CreateWindowHandle(); }
    ~WebMailResultWindow() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t) override
    {
        // A wParam other than 0 marks a failure; 0 is ignored. Until SayWebMailFailures has set
        // onFailure, a failure is dropped here.
        if (message == kResult && wParam != 0 && onFailure)
            onFailure();
        return 0;
    }
    std::function<void()> onFailure;
};

WebMailResultWindow& WebMailResults()
{
    // Created at the first call and then shared: SayWebMailFailures sets its callback, and
    // ProgramWebMail hands its handle to the token requests.
    static WebMailResultWindow window;
    return window;
}

} // namespace

// The settings are given to the object again at each call, so a change takes effect the next time
// a page is opened. Returns null, with a log entry, while the user's or the program's settings are
// not there.
CWebMailSso* mainwnd::ProgramWebMail()
{
    // One object for the program: its destructor waits for token requests
    // still running, which a throwaway object would make the window do.
    static CWebMailSso sso;
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    CIMSet* imset = app ? app->GetIMSet() : nullptr;
    if (!settings || !imset) {
        OVIK_LOG_PV(ClientLog());
        return nullptr;
    }
    {
        // Both settings objects are read under this lock, which ends with the block, before the
        // result window is touched.
        std::shared_lock lock(SettingsMutex());
        sso.SetSettings(WebMailSettings::From(*imset, *settings));
    }
    sso.SetResultWindow(WebMailResults().GetSafeHwnd(), WebMailResultWindow::kResult);
    return &sso;
}

void mainwnd::OpenProgramWebMail(const std::wstring& account, const std::wstring* recipients)
{
    // On null nothing opens; ProgramWebMail has already logged it.
    if (CWebMailSso* sso = ProgramWebMail())
        sso->OpenWebMail(account, recipients);
}

// There is one callback for the whole program, so a later call replaces the window that shows the
// notice.
void mainwnd::SayWebMailFailures(COvikIMDlg& window)
{
    COvikIMDlg* target = &window;
    // Said as every notice of the main window is: in the corner of the work
    // area, clear of the windows on top, and above with the main window.
    WebMailResults().onFailure = [target] { target->wiring().ShowNoticeTip(kWebMailTokenFailed); };
}

// ---- CMailDlgHolder ----

CMailDlgHolder::CMailDlgHolder()
{
    // Both callbacks are only defaults and can be replaced from outside. They may also be empty,
    // since ShowComposer, OpenMail and CardMailOpener test them before the call.
    makeComposer = [](const std::wstring& recipients) { return MakeMailComposer(recipients); };
    openWebMail = [](const std::wstring& account, const std::wstring& recipients) {
        OpenWebMailOf(account, recipients);
    };
}

CMailDlgHolder::~CMailDlgHolder() = default;

// The recipients reach only a composer made by this call; one still open keeps its own and is just
// brought to the front. The holder keeps ownership of the returned pointer, which is null when no
// composer could be made.
CSendMailDlg* CMailDlgHolder::ShowComposer(const std::wstring& recipients)
{
    // The object can outlast its window, so a destroyed one is released and built again instead of
    // being shown.
    if (!m_composer || m_composer->IsDestroyed()) {
        m_composer.reset();
        if (makeComposer)
            m_composer = makeComposer(recipients);
        if (!m_composer) {
            OVIK_LOG_PV(ClientLog());
            return nullptr;
        }
    }
    // Restoring also makes the window visible, so a minimised composer skips the centring below
    // and returns to its own place.
    if (m_composer->isMinimized())
        m_composer->showNormal();
    // Opened on the screen's middle, clear of the windows on top; one
    // already open stays where the user has it.
    if (!m_composer->isVisible())
        windowplace::PlaceCentred(*m_composer);
    m_composer->show();
    m_composer->raise();
    m_composer->activateWindow();
    return m_composer.get();
}

// Releasing the held composer first forces ShowComposer to build a new one, which is what makes
// these recipients count.
CSendMailDlg* CMailDlgHolder::ShowNewComposer(const std::wstring& recipients)
{
    m_composer.reset();
    return ShowComposer(recipients);
}

// Returns 1 only when there are no settings. 0 means the request was passed on, even if no
// composer or web page came up.
int CMailDlgHolder::OpenMail(const std::wstring& recipients)
{
    CUserSet* settings = CurrentSettings();
    if (!settings) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    std::wstring type, account;
    {
        // The values are copied out and the lock is released before anything opens. The default
        // openWebMail ends in ProgramWebMail, which locks the same mutex, and a std::shared_mutex
        // must not be locked twice by one thread.
        std::shared_lock lock(SettingsMutex());
        type = settings->sendMailType;
        account = settings->account;
    }
    if (!UsesBuiltInMailComposer(type)) {
        if (openWebMail)
            openWebMail(account, recipients);
        return 0;
    }
    ShowComposer(recipients);
    return 0;
}

// Returns 0 only after the text has been sent to a composer; with 1 the caller still has to deal
// with it.
int CMailDlgHolder::OpenMailWithText(const std::wstring& recipients, const std::wstring& text)
{
    CUserSet* settings = CurrentSettings();
    if (!settings) {
        OVIK_LOG_PV(ClientLog());
        return 1;
    }
    std::wstring type;
    {
        std::shared_lock lock(SettingsMutex());
        type = settings->sendMailType;
    }
    // The webmail callback takes an account and recipients but no text, so this type is turned
    // down before anything opens.
    if (!UsesBuiltInMailComposer(type))
        return 1;
    CSendMailDlg* composer = ShowComposer(recipients);
    if (!composer)
        return 1;
    // Sent: the text lives during the call.
    platform::SendMessage(composer->GetSafeHwnd(), WM_MAIL_HTML_BODY, reinterpret_cast<uintptr_t>(text.c_str()), 0);
    return 0;
}

// ---- the hover card ----

std::optional<std::wstring> mainwnd::SignedInAccount()
{
    CUserSet* settings = CurrentSettings();
    if (!settings) {
        OVIK_LOG_PV(ClientLog());
        return std::nullopt;
    }
    // The account is copied into the result while the lock is still held, so the caller gets its
    // own string.
    std::shared_lock lock(SettingsMutex());
    return settings->account;
}

std::function<void(MailAction, const std::wstring&)> mainwnd::CardMailOpener()
{
    // The returned function owns this holder, and copies of the function share it. It is separate
    // from the main window's holder, so a composer opened from a card does not replace the one
    // opened from the views.
    auto mail = std::make_shared<CMailDlgHolder>();
    return [mail](MailAction action, const std::wstring& address) {
        if (action == MailAction::Composer) {
            // The card has already chosen the kind of mail, so the stored mail type is not asked.
            // A new composer is made each time, because a reused one would keep the recipients of
            // the previous card.
            mail->ShowNewComposer(address);
            return;
        }
        if (action != MailAction::WebmailInbox && action != MailAction::WebmailCompose)
            return;
        const std::optional<std::wstring> account = mainwnd::SignedInAccount();
        if (!account)
            return;
        // The inbox is asked for with an empty string, which the default callback turns into a
        // null recipient pointer.
        if (mail->openWebMail)
            mail->openWebMail(*account, action == MailAction::WebmailInbox ? std::wstring() : address);
    };
}

// ---- the views ----

namespace mainmenu {

// Takes no lock itself: the caller must hold SettingsMutex, as ApplyViewSettings does.
OrgViewOptions OrgOptionsFrom(const CUserSet& settings)
{
    OrgViewOptions options;
    options.orderBy = settings.orgOrderBy;
    options.viewLabel = settings.orgViewLabel;
    options.allowMucInvite = settings.HasPermission(L"allow_muc_invite");
    int32_t limit = 0;
    // The limit is copied only when the permission carries one; otherwise the default of
    // OrgViewOptions stays.
    if (settings.GetPermissionLimit(L"limit_muc_invite", limit))
        options.mucInviteLimit = limit;
    options.selfUid = settings.account;
    return options;
}

// Only passes options on and sets no callbacks, so it can run without WireViews. Without settings
// the views keep the options they have.
void ApplyViewSettings(COvikIMDlg& window)
{
    CUserSet* settings = CurrentSettings();
    if (!settings)
        return;
    // Held until the end of the function, across the SetOptions calls, so nothing they run may
    // lock SettingsMutex again.
    std::shared_lock lock(SettingsMutex());
    // The casts give both pointers the one type a braced list needs. Either list may be missing,
    // hence the test in the loop.
    for (CFrindListCtrl* list : {static_cast<CFrindListCtrl*>(window.FriendList()),
                                 static_cast<CFrindListCtrl*>(window.FriendSearchList())})
        if (list)
            list->SetOptions(settings->frdOrderBy, settings->frdViewLabel);
    const OrgViewOptions options = OrgOptionsFrom(*settings);
    if (window.OrgTree())
        window.OrgTree()->SetOptions(options);
    if (window.OrgSearch())
        window.OrgSearch()->resultTree().SetOptions(options);
}

namespace {

// These views receive composers through a unique_ptr and own them, so they do not share the
// window's mail holder.
void WireFriendView(COvikIMDlg& window, CFrindListCtrl* view)
{
    if (!view)
        return;
    FriendViewServices& services = view->services();
    services.makeMailComposer = [](const std::wstring& recipients) -> std::unique_ptr<QWidget> {
        return MakeMailComposer(recipients);
    };
    services.makeSmsComposer = [](const std::wstring& recipients) -> std::unique_ptr<QWidget> {
        return mainwnd::MakeSmsComposer(recipients);
    };
    services.openWebMail = [](const std::wstring& account, const std::wstring& recipients) {
        OpenWebMailOf(account, recipients);
    };
    COvikIMDlg* w = &window;
    services.searchText = [w] { return w->GetSearchText(); };
}

void WireOrgView(COvikIMDlg& window, CUserOrgaCtrl* view, const std::shared_ptr<CMailDlgHolder>& mail)
{
    if (!view)
        return;
    OrgViewServices& services = view->services();
    COvikIMDlg* w = &window;
    services.sendFile = [](const std::wstring& uid) { SendFileThroughChatWindow(uid); };
    // Each callback holds a share of the holder, so it stays alive as long as a view can still
    // call it.
    services.openMail = [mail](const std::wstring& recipients) { mail->OpenMail(recipients); };
    services.openSms = [w](const std::wstring& recipients) { w->wiring().OpenSmsComposer(recipients); };
    // Enter on a user opens the chat only while the organisation page is the
    // main panel's page (the list stays shown under some other tabs).
    view->SetOrgPageShown([w] { return w->CurrentPage() == 200; });
    // The user is looked up at each call, so the answer follows whoever is signed in. One entry in
    // the friend list is enough; without a user the answer is false.
    services.isFriend = [](const std::wstring& uid) {
        CUserApp* app = CUserApp::Existing();
        IAppUser* user = app ? app->GetUser() : nullptr;
        std::vector<UserEntry> entries;
        return user && user->GetFriendListMgr()->GetUserEntries(uid, entries) > 0;
    };
}

// The main window's one mail composer holder: kept with the window, so
// views wired again at the next sign-in keep an open composer.
class MailHolderObject : public QObject {
public:
    // The parent deletes this object with the window. The class has no Q_OBJECT macro, so
    // findChild can tell it from other direct children by name alone, and no other child may use
    // that name.
    explicit MailHolderObject(QObject* parent) : QObject(parent) { setObjectName(kName); }
    static constexpr const char* kName = "OvikMailDlgHolder";
    std::shared_ptr<CMailDlgHolder> holder = std::make_shared<CMailDlgHolder>();
};

// The first call creates the object as a child of the window, and later calls find it again and
// return the same holder.
std::shared_ptr<CMailDlgHolder> WindowMailHolder(COvikIMDlg& window)
{
    auto* kept = window.Window().findChild<MailHolderObject*>(MailHolderObject::kName, Qt::FindDirectChildrenOnly);
    if (!kept)
        kept = new MailHolderObject(&window.Window());
    return kept->holder;
}

} // namespace

// Running it again sets the same callbacks anew. Views that do not exist are skipped, so it has to
// run after the views it should reach have been created.
void WireViews(COvikIMDlg& window)
{
    WireFriendView(window, window.FriendList());
    WireFriendView(window, window.FriendSearchList());
    // The organisation views and the recent panel share one mail composer.
    const std::shared_ptr<CMailDlgHolder> mail = WindowMailHolder(window);
    WireOrgView(window, window.OrgTree(), mail);
    if (window.OrgSearch())
        WireOrgView(window, &window.OrgSearch()->resultTree(), mail);
    if (CRecentTalkDlg* recent = window.RecentPanel()) {
        RecentServices& services = recent->services();
        COvikIMDlg* w = &window;
        services.openChat = [](const std::wstring& uid) { OpenChatDialog(uid); };
        services.sendFile = [](const std::wstring& uid) { SendFileThroughChatWindow(uid); };
        services.openSms = [w](const std::wstring& recipients) { w->wiring().OpenSmsComposer(recipients); };
        services.openMail = [mail](const std::wstring& recipients) { mail->OpenMail(recipients); };
        // The account is read at the moment of the call, not when the views are wired. The inner
        // block ends the lock before the page opens, because opening it locks the same mutex.
        services.openWebMail = [](const std::wstring& recipients) {
            CUserSet* settings = CurrentSettings();
            if (!settings)
                return;
            std::wstring account;
            {
                std::shared_lock lock(SettingsMutex());
                account = settings->account;
            }
            OpenWebMailOf(account, recipients);
        };
        // Without settings the type is an empty string.
        services.sendMailType = [] {
            CUserSet* settings = CurrentSettings();
            if (!settings)
                return std::wstring();
            std::shared_lock lock(SettingsMutex());
            return settings->sendMailType;
        };
    }
    // Must come before the sort below, which would otherwise still use the previous order.
    ApplyViewSettings(window);
    // The friends' order follows the sort option from the start.
    for (CFrindListCtrl* list : {static_cast<CFrindListCtrl*>(window.FriendList()),
                                 static_cast<CFrindListCtrl*>(window.FriendSearchList())})
        if (list)
            list->SortGroupMembers();
}

} // namespace mainmenu

// ---- the commands' services ----

namespace maincmd {

// Besides building the callbacks this makes the given window the one that shows webmail failures.
// The services keep a pointer to the window and must not be used after it is gone.
CommandServices ProgramCommandServices(COvikIMDlg& window)
{
    CommandServices services;
    mainwnd::SayWebMailFailures(window);
    services.openWebPage = [](uint32_t message, const std::wstring& account) {
        CWebMailSso* sso = mainwnd::ProgramWebMail();
        if (!sso)
            return;
        // An id not listed here opens nothing.
        switch (message) {
        case 2033: sso->OpenWebMail(account, nullptr); break;
        case 2048: sso->OpenMailLoginPage(account); break;
        case 2049: sso->OpenWebMailStorage(account); break;
        case 2100: sso->OpenServerWebPage(); break;
        case 2101: sso->OpenAuthorizeSso(account); break;
        default: break;
        }
    };
    COvikIMDlg* w = &window;
    services.openVote = [] { OpenVoteWindow(); };
    services.openSettings = [w](const std::wstring& page) {
        // Only two page names select a page; with any other the dialog stays as OpenSettings
        // returned it.
        CCSettingDialogDlg* dialog = w->wiring().OpenSettings();
        if (!dialog) {
            OVIK_LOG_PV(ClientLog());
            return;
        }
        if (page == L"set_history")
            dialog->SelectMessagePage();
        else if (page == L"set_file_transport_addr")
            dialog->SelectDefaultPage();
    };
    // The command refused the signed-out states before it gets here.
    services.openAddContact = [w] { w->wiring().OpenAddContactWizard(); };
    services.openFeedback = [w] {
        // Lives on the stack: exec returns only when the dialog is closed, and each call starts
        // with an empty form.
        CSmtpMailDlg feedback(mainwnd::SettingsSessionFromApp(), &w->Window());
        feedback.setWindowIcon(mainwnd::CMainWiring::WindowIcon());
        feedback.exec();
    };
    // One composer, reused with the new target.
    auto composer = std::make_shared<std::unique_ptr<CCheckBoxListDlg>>();
    // std::function needs a callable that can be copied, which a captured unique_ptr would
    // prevent. The shared_ptr around it lets all copies of the service use the same dialog,
    // created at the first broadcast.
    services.openBroadcast = [composer](const std::wstring& path, const std::wstring& groupId) {
        if (*composer) {
            (*composer)->SetTargetGroup(path, groupId);
        } else {
            *composer = std::make_unique<CCheckBoxListDlg>(nullptr, path, groupId);
            (*composer)->setWindowIcon(mainwnd::CMainWiring::WindowIcon());
        }
        CCheckBoxListDlg* dialog = composer->get();
        // A dialog left minimised from an earlier broadcast is restored first, so the new target
        // is seen.
        if (dialog->isMinimized())
            dialog->showNormal();
        dialog->Open();
        dialog->raise();
        dialog->activateWindow();
    };
    return services;
}

} // namespace maincmd
