/*
 * Connects group rooms and chat windows to the user picker, the mail composer and other windows.
 * InstallConversationLinks registers two environment objects whose methods end in OpenPicker and
 * OpenHeldMail or in program-wide helpers. What a window has open is kept in one map keyed by that
 * window; HeldFor adds the entry and drops it when the window is destroyed, while HeldPicker and
 * HeldComposer just look.
 */
#include "mainwnd/conversation_links.h"

#include "mainwnd/main_targets.h"
#include "mainwnd/main_wiring.h"

#include "app/user_app.h"
#include "chat/chat_links.h"
#include "contacts/select_user_dlg.h"
#include "event/client_log.h"
#include "friendlist/frind_list_ctrl.h"
#include "groupchat/mul_chat_dialog.h"
#include "mail/send_mail_dlg.h"
#include "platform/log.h"

#include <map>
#include <memory>

namespace mainwnd {

namespace {

// A room as the invitation picker reads it; goes with the picker.
class PickerRoom : public QObject, public IPickerRoom {
public:
    // QPointer turns null when the room is destroyed, so the picker then reads empty texts and no
    // members instead of a dead object.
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
        it = all.try_emplace(owner).first;
        // Connected just when the entry is new, so there is one handler per window. References to
        // other entries stay valid, since std::map does not move its nodes.
        QObject::connect(owner, &QObject::destroyed, [owner] { HeldByWindow().erase(owner); });
    }
    return it->second;
}

// Replaces the window's picker by a new one in `mode` with the users chosen
// already, shown and active.
bool OpenPicker(QWidget& owner, int mode, const std::vector<std::wstring>& preselected, CMulChatDialog* room)
{
    Held& held = HeldFor(&owner);
    // A window holds at most one picker. The QPointer is null if the old picker is already gone,
    // and deleting null does nothing.
    delete held.picker.data();
    PickerContext context = PickerContextFromApp();
    PickerRoom* adapter = room ? new PickerRoom(*room) : nullptr;
    context.room = adapter;
    // A picker that cannot be allocated throws std::bad_alloc like every
    // allocation; no text of its own ("Create Dialog Fail") is thrown.
    auto* picker = new SelectUserDlg(mode, &preselected, std::move(context), &owner);
    // Ties the adapter's life to the picker, whose context holds a plain pointer to it.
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

// The window's own composer, with the body when there is one.
void OpenHeldMail(QWidget* owner, const std::wstring& recipients, const std::wstring* htmlBody)
{
    // The composer is kept in the owner's entry, so without an owner there is no place to hold
    // one.
    if (!owner)
        return;
    CMailDlgHolder& mail = HeldFor(owner).mail;
    if (htmlBody)
        mail.OpenMailWithText(recipients, *htmlBody);
    else
        mail.OpenMail(recipients);
}

class ProgramGroupChatEnvironment : public IGroupChatEnvironment {
public:
    bool OpenInvitePicker(CMulChatDialog& room, const std::vector<std::wstring>& preselected) override
    {
        return OpenPicker(room, kPickInvite, preselected, &room);
    }
    void OpenChatWith(const std::wstring& uid) override { OpenChatDialog(uid); }
    void OpenWebMail(const std::wstring& ownId, const std::wstring& room) override { OpenProgramWebMail(ownId, &room); }
    void OpenMail(QWidget* owner, const std::wstring& recipients, const std::wstring* htmlBody) override
    {
        OpenHeldMail(owner, recipients, htmlBody);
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
        OpenHeldMail(owner, recipients, htmlBody);
    }
};

} // namespace

// ---- Installation ----

void InstallConversationLinks()
{
    // Static because the setters get the objects' addresses, which must hold after this function
    // returns; a second call installs the same two objects.
    static ProgramGroupChatEnvironment rooms;
    static ProgramChatLinks links;
    SetGroupChatEnvironment(&rooms);
    SetChatLinksEnvironment(&links);
}

SelectUserDlg* HeldPicker(QObject* owner)
{
    // A plain lookup: HeldFor would create an entry for a window that is merely asked about.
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
