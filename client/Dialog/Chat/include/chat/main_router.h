// The main window's handling of incoming messages and notices: records the
// message layer posts for windows that were not open (2031, 2032, 2090),
// mail notices (2097), friend-list entries of accepted requests (2124),
// contact requests and answers (5040), contact presence with its toast
// (5084), and the commands of an outside tip client (6579-6584). A plain
// class: the main window hands it each message and supplies what it needs
// through IMainRouterHost; it finds and hands out the conversation windows
// through the application's dialog manager itself. Every posted record is
// freed on every path.
#pragma once

#include "directory/user_store.h"
#include "message/records.h"
#include "platform/winmsg.h"
#include "utility/sound.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CUserSet;
class CXmlDocument;

// Message numbers the router handles besides the message layer's
// (msgflow/context.h).
enum MainRouterMessage : uint32_t {
    WM_FRIEND_ENTRY_ADDED = 2124, // wParam the list update code, lParam a UserEntry
    WM_SUBSCRIPTION = 5040,       // lParam a CXmlDocument of a presence stanza
    WM_CONTACT_PRESENCE = 5084,   // wParam the single-presence flag, lParam a PresenceRecord
    WM_FRIEND_LIST_UPDATE = 5225, // to the friend list: wParam the code, lParam a UserEntry it owns
};

// The contact requests the user has sent and not yet seen answered (kept by
// the add-contact dialogs). Only an answer to one of them may add a friend.
class IPendingContactRequests {
public:
    virtual ~IPendingContactRequests() = default;
    // The friend-list group recorded for the request to `uid`, and the
    // request taken out of the set; nullopt when no request to `uid` waits.
    virtual std::optional<std::wstring> TakePendingRequest(const std::wstring& uid) = 0;
};

// A contact request or answer, as the stanza carries it.
struct SubscriptionAnswerRecord {
    std::wstring firstGroup;
    std::wstring from;
    std::wstring secondGroup;
    std::wstring to;
    bool accepted = false;
};
// "subscribe": group, from, to, text (FourStringRecord s1..s4 in that order).
bool ParseSubscriptionRequest(const CXmlDocument& document, FourStringRecord& record);
bool ParseSubscriptionAnswer(const CXmlDocument& document, SubscriptionAnswerRecord& record);

// What the main window supplies. UI thread.
class IMainRouterHost {
public:
    virtual ~IMainRouterHost() = default;

    // The main window holds its message dispatcher (between sign-in and sign-out).
    virtual bool HasMessageParser() = 0;
    virtual platform::WindowHandle MainWindow() = 0;
    virtual CUserSet* UserSet() = 0;
    virtual bool HasUser() = 0;
    virtual bool IsLocked() = 0;

    // The skin front end's mail counter (shows "99+" above 99); false without a front end.
    virtual bool SetMailCount(int count) = 0;
    virtual bool PlaySound(SoundEvent event) = 0;

    // Contacts.
    virtual std::vector<UserEntry> FriendEntries(const std::wstring& uid) = 0;
    virtual bool IsDirectoryUser(const std::wstring& uid) = 0;
    // The organisation's display name of a user (empty when unknown).
    virtual std::wstring OrganisationName(const std::wstring& uid) = 0;
    virtual bool AddFriend(const std::wstring& uid, const std::wstring& name, const std::wstring& group) = 0;
    // The entry of `uid` in the friend-list group named `groupName`.
    virtual std::optional<UserEntry> FindFriendInGroup(const std::wstring& groupName, const std::wstring& uid) = 0;
    // Message 5225 to the friend-list control, which owns the entry then.
    virtual void PostToFriendList(uintptr_t code, std::unique_ptr<UserEntry> entry) = 0;
    // The friend list and the directory take a presence.
    virtual void ApplyPresence(const PresenceRecord& record) = 0;

    // Windows.
    virtual bool HasRequestWindow(const std::wstring& from, const std::wstring& text) = 0;
    virtual void OpenRequestWindow(const FourStringRecord& request) = 0;
    // Replaces the notice window (if any) with a new one at the top left.
    virtual void ShowNoticeTip(const std::wstring& text) = 0;
    // Toasts: the windows of the toast pool, whether the application holds
    // its toast manager, and a new one (false without a toast manager).
    virtual int ToastCount() = 0;
    virtual bool HasToastManager() = 0;
    virtual bool ShowToast(const std::wstring& from, const std::wstring& text) = 0;
    virtual void MessageBox(const std::wstring& text, const std::wstring& caption) = 0;
    // The SMS composer for a recipient (the previous one replaced).
    virtual void OpenSmsComposer(const std::wstring& recipient) = 0;
    // CMulChatMsgMgr::CreateMulChat; false without the group-chat manager.
    virtual bool CreateGroupChat(const std::wstring& subject, const std::vector<std::wstring>& members) = 0;
};

// UI thread.
class CMainMessageRouter {
public:
    // `pending` may be null: then no answer adds a friend.
    CMainMessageRouter(IMainRouterHost& host, IPendingContactRequests* pending);

    // True when the message is one of the router's; `result` gets the
    // handler's result. Records of handled messages are freed here.
    bool Handle(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result);

    // The toast rule: a contact signing in, seen in a single presence.
    static bool ToastDue(const std::vector<UserEntry>& entries, bool singlePresence, const PresenceRecord& record);
    // The toast text: name and line break (when there is a name), "<", id, ">\n刚登录。".
    static std::wstring ToastText(const UserEntry& entry);

private:
    intptr_t OnMailNotice(uintptr_t wParam, intptr_t lParam);
    intptr_t OnSubscription(std::unique_ptr<CXmlDocument> document);
    intptr_t OnPresence(uintptr_t single, std::unique_ptr<PresenceRecord> record);
    intptr_t OnPrepareWindow(uintptr_t kind, intptr_t lParam);
    intptr_t OnTipAll(intptr_t show);
    intptr_t OnTipShowChat(std::unique_ptr<std::wstring> uid);
    intptr_t OnTipShowSys();

    IMainRouterHost& m_host;
    IPendingContactRequests* m_pending;
};
