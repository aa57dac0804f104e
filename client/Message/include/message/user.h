// The signed-in user's operations on the server: fetching contacts' avatars
// into the avatar cache, setting the own avatar, vCard and business card,
// and handling presence stanzas (updates, subscription requests, and the
// error stanza that ends the sign-in). It also answers display-name, avatar
// and gender questions about contacts for the windows.
//
// Threads: the setters and GetUserAvatar run on the UI thread; the reply and
// presence handlers on the session's parse thread. The login texts are kept
// under a lock; the contact directory and settings pointers are set before
// the session starts and stay until the user goes away.
#pragma once

#include "common/xml_document.h"
#include "message/records.h"
#include "platform/result_registry.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

class CUserSet;

// Names of the user's named signals (two arguments each: 0 and a pointer or 0).
inline constexpr wchar_t SIGNAL_ADD_USER_RET[] = L"SIGNAL_ADD_USER_RET"; // a new CXmlDocument; the receiver owns it
inline constexpr wchar_t SIGNAL_SHOW_POPWND[] = L"SIGNAL_SHOW_POPWND";   // a new PresenceRecord; the receiver owns it
inline constexpr wchar_t SIGNAL_SHOW_HEADUI[] = L"SIGNAL_SHOW_HEADUI";   // nothing: repaint the pictures

// What the user needs of the contact models and the windows: the friend
// list, the organisation directory and the open one-to-one chat windows.
// Thread-safe: called from the UI and the parse thread.
class IUserContacts {
public:
    virtual ~IUserContacts() = default;

    struct Friend {
        std::wstring name;
        std::wstring avatar;
        bool male = false;
    };
    // The first friend-list entry of the uid; false when there is none.
    virtual bool FindFriend(const std::wstring& uid, Friend& entry) = 0;
    // The organisation directory's name of the uid; false when it has no entry.
    virtual bool FindOrgUserName(const std::wstring& uid, std::wstring& name) = 0;
    // A friend-list entry holding only uid and name, in the named group; 1
    // when it was added or was there already, 0 when not.
    virtual int AddFriend(const std::wstring& uid, const std::wstring& name, const std::wstring& group) = 0;
    // Every friend-list entry of the uid now shows this avatar.
    virtual void UpdateFriendAvatar(const std::wstring& uid, const std::wstring& avatarId) = 0;
    // The open chat window of the uid, if any, repaints its peer's picture
    // (through its own thread).
    virtual void RefreshChatPeer(const std::wstring& uid) = 0;
};

class CUser {
public:
    // Sends one stanza; the bytes queued or -1 (SendPacket by default).
    using Sender = std::function<int(std::wstring_view)>;

    // Registers the three named signals in the process's map.
    CUser(const std::wstring& account, const std::wstring& password, uint8_t loginFlag);
    ~CUser();
    CUser(const CUser&) = delete;
    CUser& operator=(const CUser&) = delete;

    // 0; 1 (logged "p = v") when a text is missing.
    int SetLoginInfo(const wchar_t* account, const wchar_t* password, const wchar_t* thirdText, int presence,
                     uint8_t loginFlag);
    std::wstring Account() const;
    // The account becomes the id the server confirmed at sign-in.
    void SetAccount(const std::wstring& account);
    int Presence() const;

    // Wiring, before the session starts. None of them is owned.
    void SetUserSet(CUserSet* userset) { m_userset = userset; }
    void SetContacts(IUserContacts* contacts) { m_contacts = contacts; }
    void SetSender(Sender sender) { m_sender = std::move(sender); }

    // Shows the cached avatar of the uid, or asks the server for it. 1 when
    // either text is missing or the id is no avatar id; else 0.
    int GetUserAvatar(const std::wstring& uid, const std::wstring& avatarId);
    // Stores a picture file (written by the picture helper, in the avatar
    // folder) in the cache and sends it as the own avatar. 1 when it cannot
    // be stored (`avatarId` stays empty), else 0 with the new id.
    int SetUserAvatar(std::wstring& avatarId, const std::wstring& user, const std::wstring& pictureFile);
    bool OnGetUserAvatarResult(CXmlDocument& reply);
    bool OnSetUserAvatarPackResult(CXmlDocument& reply);

    // The own nickname and gender from the settings.
    void SetUserVCard();
    bool SetBusinessCard(const std::wstring& uid, const std::wstring& department, const std::wstring& realname,
                         const std::wstring& name, const std::wstring& duty, const std::wstring& email,
                         const std::wstring& telephone, const std::wstring& mobilephone);
    // The settings pages saved: SettingsChanged of the user's settings.
    void NotifyUserSetChanged();

    // Every presence and error stanza of the session. Always true.
    bool OnHandleUserPresence(CXmlDocument& document);

    // The friend list's answer to adding the entry (IUserContacts::AddFriend);
    // 0 without a friend list.
    int AddFriend(const std::wstring& uid, const std::wstring& name, const std::wstring& group);
    // Kind 1: the organisation directory's name; kind 2: the friend list's.
    // The uid itself when there is no name; empty for other kinds or no uid.
    std::wstring GetDisplayName(const std::wstring& uid, int kind);
    std::wstring GetFriendAvatar(const std::wstring& uid);
    // "M", "F", or empty when the uid has no friend-list entry.
    std::wstring GetFriendGender(const std::wstring& uid);

private:
    int Send(std::wstring_view stanza);
    static bool HasReceiver(const wchar_t* name);
    void EmitSignal(const wchar_t* name, std::uintptr_t first, std::intptr_t second);
    void ShowAvatar(const std::wstring& uid, const std::wstring& avatarId);
    void UpdatePresences(CXmlDocument& document);

    mutable std::mutex m_mutex; // the login texts
    std::wstring m_account;
    std::wstring m_password;
    std::wstring m_thirdText;
    uint8_t m_loginFlag = 0;
    int m_presence = 0;

    CUserSet* m_userset = nullptr;
    IUserContacts* m_contacts = nullptr;
    Sender m_sender;
    // Drops the reply handlers of this user's requests when it goes away.
    platform::ResultOwner m_replies;
};
