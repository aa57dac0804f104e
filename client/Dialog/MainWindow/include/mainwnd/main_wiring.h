// What connects the main window to the windows of the other libraries: the
// routing of incoming messages and notices to the conversation windows
// (CMainMessageRouter, for which this is the host), the add-contact dialogs
// with the set of contact requests the user sent, the announcements panel
// on the notices page (300) with its tab picture, and the program-wide hooks
// (the chat window class, a contact's refreshed chat header, the settings
// pages and the mail composer's recipient picker). UI thread.
#pragma once

#include "addcontact/pending_requests.h"
#include "chat/main_router.h"
#include "platform/winmsg.h"
#include "settings/setting_dialog.h"
#include "settings/setting_impl.h"

#include <QIcon>

#include <map>
#include <memory>
#include <string>

class COvikIMDlg;
struct SettingsPageServices;
class CContactDialogs;
class CManagerDialog;
class CProclaimDialog;
class CSendPhoneMsgDlg;
class QWidget;

namespace mainwnd {

// Sent by the notices panel: wParam the static text "TRUE" (unread notices)
// or "FALSE".
constexpr uint32_t WM_NOTICE_TAB_STATE = 5055;
// Posted to the main window when a contact's avatar or details changed:
// lParam the contact's id (a std::wstring the receiver owns).
constexpr uint32_t WM_REFRESH_CHAT_PEER = 6600;
// The notices page of the main view.
constexpr int kNoticesPage = 300;

// The add-contact dialogs' set seen as the router's pending requests.
class PendingRequestsAdapter : public IPendingContactRequests {
public:
    explicit PendingRequestsAdapter(CPendingContactRequests& set) : m_set(set) {}
    std::optional<std::wstring> TakePendingRequest(const std::wstring& uid) override { return m_set.Take(uid); }

private:
    CPendingContactRequests& m_set;
};

class CMainWiring : public IMainRouterHost {
public:
    // Installs the window's handlers for the add-contact command (2055), the
    // organisation tree's add-as-friend (4925), the notices tab (5055) and
    // the chat header refresh.
    explicit CMainWiring(COvikIMDlg& window);
    ~CMainWiring() override;

    // The router's messages; true when handled (records freed).
    bool Route(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result);
    // The signed-in user's directory exists: the notices panel is made once.
    void OnSignedIn();
    // The presence changed (a sign-in that ends makes it current): what the
    // notices panel held back during a sign-in goes out once one has finished.
    void OnPresenceChanged();
    // Sign-out: the requests sent in this session are forgotten.
    void OnSignedOut();

    // The notices page's window (null before the first sign-in).
    QWidget* NoticesPane() const;
    CProclaimDialog* Notices() const { return m_notices.get(); }
    CPendingContactRequests& Pending() { return m_pending; }
    // The add-contact dialogs, made on first use.
    CContactDialogs& ContactDialogs();
    // The add-contact wizard of a signed-in user (the command checked the state).
    void OpenAddContactWizard();
    // "TRUE": the notices tab shows new notices; "FALSE": no news; other
    // texts change nothing. 1 (0 without the front end).
    int SetNoticeTabState(const std::wstring& state);
    // The settings dialog with every page, brought to the front when open;
    // null when it cannot be made.
    CCSettingDialogDlg* OpenSettings();
    // The skin's window icon (image 40) for dialogs of other libraries.
    static QIcon WindowIcon();

    // ---- IMainRouterHost ----
    bool HasMessageParser() override;
    platform::WindowHandle MainWindow() override;
    CUserSet* UserSet() override;
    bool HasUser() override;
    bool IsLocked() override;
    bool SetMailCount(int count) override;
    bool PlaySound(SoundEvent event) override;
    std::vector<UserEntry> FriendEntries(const std::wstring& uid) override;
    bool IsDirectoryUser(const std::wstring& uid) override;
    std::wstring OrganisationName(const std::wstring& uid) override;
    bool AddFriend(const std::wstring& uid, const std::wstring& name, const std::wstring& group) override;
    std::optional<UserEntry> FindFriendInGroup(const std::wstring& groupName, const std::wstring& uid) override;
    void PostToFriendList(uintptr_t code, std::unique_ptr<UserEntry> entry) override;
    void ApplyPresence(const PresenceRecord& record) override;
    bool HasRequestWindow(const std::wstring& from, const std::wstring& text) override;
    void OpenRequestWindow(const FourStringRecord& request) override;
    void ShowNoticeTip(const std::wstring& text) override;
    int ToastCount() override;
    bool HasToastManager() override;
    bool ShowToast(const std::wstring& from, const std::wstring& text) override;
    void MessageBox(const std::wstring& text, const std::wstring& caption) override;
    void OpenSmsComposer(const std::wstring& recipient) override;
    bool CreateGroupChat(const std::wstring& subject, const std::vector<std::wstring>& members) override;

private:
    void Install();

    COvikIMDlg& m_window;
    CPendingContactRequests m_pending;
    PendingRequestsAdapter m_pendingAdapter{m_pending};
    CMainMessageRouter m_router{*this, &m_pendingAdapter};
    std::unique_ptr<CContactDialogs> m_contacts;
    std::unique_ptr<CProclaimDialog> m_notices;
    std::wstring m_noticesAccount; // whose announcements m_notices holds
    std::unique_ptr<CSendPhoneMsgDlg> m_sms;
    CSettingDialogManager m_settings;
    // The group an accepted contact was filed into (a group gone since the
    // request falls back to the default group).
    std::map<std::wstring, std::wstring> m_filedGroup;
};

// ---- program-wide wiring (client start) ----

// An SMS composer for the recipients, with the signed-in user's directory
// for its recipient picker (made, not shown).
std::unique_ptr<CSendPhoneMsgDlg> MakeSmsComposer(const std::wstring& recipients);
// The pooled windows of this wiring (the chat and group-chat windows).
void RegisterWiredWindows(CManagerDialog& manager);
// A contact's changed details reach its open chat window (posted to the
// application's main window from whichever thread noticed the change), and
// the mail composer's recipient picker is the announcements' picker; the
// conversation windows' picker, composer and web mail (conversation_links.h).
void InstallProgramHooks();
// The settings dialog's pages: the eight settings pages and the mail page,
// their hooks bound to the program (user_services.h) and the main window.
SettingsPageTable ProgramSettingsPages(COvikIMDlg& window);
// The hooks those pages share.
std::shared_ptr<SettingsPageServices> ProgramSettingsServices(COvikIMDlg& window);
// The signed-in user's settings session, from the application.
SettingsSession SettingsSessionFromApp();

} // namespace mainwnd
