#include "mainwnd/conversation_links.h"

#include "mainwnd/main_wiring.h"

#include "app/user_app.h"
#include "chat/chat_links.h"
#include "contacts/select_user_dlg.h"
#include "event/client_log.h"
#include "friendlist/frind_list_ctrl.h"
#include "groupchat/mul_chat_dialog.h"
#include "mail/send_mail_dlg.h"
#include "message/im_config.h"
#include "modules/webmail_sso.h"
#include "platform/log.h"
#include "utility/user_set.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace mainwnd {

namespace {

constexpr const wchar_t* kOwnComposer = L"1124";

struct MailSettings {
    std::wstring account;
    std::wstring sendMailType;
};

std::optional<MailSettings> CurrentMailSettings()
{
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    if (!settings)
        return std::nullopt;
    std::shared_lock lock(SettingsMutex());
    return MailSettings{settings->account, settings->sendMailType};
}

// Web mail with the signed-in user's settings. One object for the program:
// a token request it started runs on after the call returns.
void OpenProgramWebMail(const std::wstring& account, const std::wstring* recipients)
{
    static CWebMailSso sso;
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    CIMSet* imset = app ? app->GetIMSet() : nullptr;
    if (!settings || !imset) {
        OVIK_LOG_PV(ClientLog());
        return;
    }
    {
        std::shared_lock lock(SettingsMutex());
        sso.SetSettings(WebMailSettings::From(*imset, *settings));
    }
    sso.OpenWebMail(account, recipients);
}

// A room as the invitation picker reads it; goes with the picker.
class PickerRoom : public QObject, public IPickerRoom {
public:
    explicit PickerRoom(CMulChatDialog& room) : m_room(&room) {}
    std::wstring GetTopic() const override { return m_room ? m_room->GetTopic() : std::wstring(); }
    std::wstring GetRoomId() const override { return m_room ? m_room->GetRoomId() : std::wstring(); }
    void GetMemberList(std::vector<std::wstring>& members) const override
    {
        members.clear();
        if (m_room)
            m_room->GetMemberList(members);
    }

private:
    QPointer<CMulChatDialog> m_room;
};

// What each conversation window holds, by window; an entry goes with its window.
struct Held {
    QPointer<SelectUserDlg> picker;
    CMailDlgHolder mail;
};

std::map<QObject*, Held>& HeldByWindow()
{
    static std::map<QObject*, Held> held;
    return held;
}

Held& HeldFor(QObject* owner)
{
    auto& all = HeldByWindow();
    auto it = all.find(owner);
    if (it == all.end()) {
        it = all.emplace(owner, Held{}).first;
        QObject::connect(owner, &QObject::destroyed, [owner] { HeldByWindow().erase(owner); });
    }
    return it->second;
}

// Replaces the window's picker by a new one in `mode` with the users chosen
// already, shown and active.
bool OpenPicker(QWidget& owner, int mode, const std::vector<std::wstring>& preselected, CMulChatDialog* room)
{
    Held& held = HeldFor(&owner);
    delete held.picker.data();
    PickerContext context = PickerContextFromApp();
    PickerRoom* adapter = room ? new PickerRoom(*room) : nullptr;
    context.room = adapter;
    auto* picker = new SelectUserDlg(mode, &preselected, std::move(context), &owner);
    if (adapter)
        adapter->setParent(picker);
    picker->setWindowFlag(Qt::Window);
    picker->setWindowIcon(CMainWiring::WindowIcon());
    held.picker = picker;
    picker->Open();
    picker->raise();
    picker->activateWindow();
    return true;
}

class ProgramGroupChatEnvironment : public IGroupChatEnvironment {
public:
    bool OpenInvitePicker(CMulChatDialog& room, const std::vector<std::wstring>& preselected) override
    {
        return OpenPicker(room, kPickInvite, preselected, &room);
    }
    void OpenChatWith(const std::wstring& uid) override { OpenChatDialog(uid); }
    void OpenWebMail(const std::wstring& ownId, const std::wstring&) override { OpenProgramWebMail(ownId, nullptr); }
    void OpenMail(QWidget* owner, const std::wstring& recipients, const std::wstring* htmlBody) override
    {
        if (!owner)
            return;
        CMailDlgHolder& mail = HeldFor(owner).mail;
        if (htmlBody)
            mail.OpenMailWithText(owner, recipients, *htmlBody);
        else
            mail.OpenMail(owner, recipients);
    }
};

class ProgramChatLinks : public IChatLinksEnvironment {
public:
    bool OpenGroupPicker(QWidget* parent, const std::vector<std::wstring>& preselected) override
    {
        return parent && OpenPicker(*parent, kPickGroupChat, preselected, nullptr);
    }
    void OpenWebMail(const std::wstring& account, const std::wstring& peer) override { OpenProgramWebMail(account, &peer); }
    void OpenMail(QWidget* owner, const std::wstring& recipients, const std::wstring* htmlBody) override
    {
        if (!owner)
            return;
        CMailDlgHolder& mail = HeldFor(owner).mail;
        if (htmlBody)
            mail.OpenMailWithText(owner, recipients, *htmlBody);
        else
            mail.OpenMail(owner, recipients);
    }
};

} // namespace

// ---- CMailDlgHolder ----

CSendMailDlg* CMailDlgHolder::Composer() const { return m_composer.data(); }

CSendMailDlg* CMailDlgHolder::GetOrMake(QWidget* owner, const std::wstring& recipients)
{
    // A composer closed by the user is hidden, not gone: it gives way to a new one.
    if (m_composer && m_composer->IsDestroyed())
        delete m_composer.data();
    if (!m_composer) {
        m_composer = new CSendMailDlg(SettingsSessionFromApp(), recipients, owner);
        m_composer->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    if (m_composer->isMinimized())
        m_composer->setWindowState(m_composer->windowState() & ~Qt::WindowMinimized);
    return m_composer.data();
}

int CMailDlgHolder::OpenMail(QWidget* owner, const std::wstring& recipients)
{
    const std::optional<MailSettings> settings = CurrentMailSettings();
    if (!settings)
        return 1;
    if (settings->sendMailType != kOwnComposer) {
        OpenProgramWebMail(settings->account, &recipients);
        return 0;
    }
    CSendMailDlg* composer = GetOrMake(owner, recipients);
    composer->show();
    composer->raise();
    composer->activateWindow();
    return 0;
}

int CMailDlgHolder::OpenMailWithText(QWidget* owner, const std::wstring& recipients, const std::wstring& html)
{
    const std::optional<MailSettings> settings = CurrentMailSettings();
    if (!settings || settings->sendMailType != kOwnComposer)
        return 1;
    CSendMailDlg* composer = GetOrMake(owner, recipients);
    corvan::SendMessage(composer->GetSafeHwnd(), WM_MAIL_HTML_BODY, reinterpret_cast<uintptr_t>(html.c_str()), 0);
    composer->show();
    composer->raise();
    composer->activateWindow();
    return 0;
}

// ---- Installation ----

void InstallConversationLinks()
{
    static ProgramGroupChatEnvironment rooms;
    static ProgramChatLinks links;
    SetGroupChatEnvironment(&rooms);
    SetChatLinksEnvironment(&links);
}

SelectUserDlg* HeldPicker(QObject* owner)
{
    auto& all = HeldByWindow();
    auto it = all.find(owner);
    return it == all.end() ? nullptr : it->second.picker.data();
}

CSendMailDlg* HeldComposer(QObject* owner)
{
    auto& all = HeldByWindow();
    auto it = all.find(owner);
    return it == all.end() ? nullptr : it->second.mail.Composer();
}

} // namespace mainwnd
