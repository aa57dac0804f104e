// What the application singleton and the login sequence need of the
// logged-in user, and the user the program makes until the full user object
// takes its place. The singleton makes its user through the factory set
// here, so a fuller user class is plugged in by setting its factory at
// start-up, without changes to the singleton.
#pragma once

#include "app/app_parts.h"
#include "message/user.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CLogin;
class CUserSet;
class CXmlDocument;

// UI thread for the sign-in calls; the presence handler and the managers'
// loads run on the session's parse thread.
class IAppUser {
public:
    virtual ~IAppUser() = default;

    // Stores the login texts, presence and flag; 1 when a text is missing.
    virtual int SetLoginInfo(const std::wstring& account, const std::wstring& password, const std::wstring& thirdText,
                             int presence, bool loginLink) = 0;
    // Starts the login sequence (made on first use); 0 when it started.
    virtual int Login() = 0;
    // Every presence stanza and every error stanza of the session. Always true.
    virtual bool OnHandleUserPresence(CXmlDocument& document) = 0;
    // Asks the server for a user's avatar; 1 when the uid or the id is missing.
    virtual int GetUserAvatar(const std::wstring& uid, const std::wstring& avatarId) = 0;

    // The user's settings, once the singleton has made them.
    virtual void SetUserSet(CUserSet* settings) = 0;
    virtual CFrindListMgr* GetFriendListMgr() = 0;
    virtual CUserOrgCtrlManager* GetOrgManager() = 0;
    // The login sequence; null before the first connect.
    virtual CLogin* GetLogin() = 0;
    virtual std::wstring Account() const = 0;
    // The logged-in user: its names, avatars and genders of contacts.
    virtual CUser& user() = 0;
    // The account becomes the id the server confirmed; later sign-ins of
    // this user go out with it.
    virtual void SetAccount(const std::wstring& account) = 0;
};

using AppUserFactory =
    std::function<std::shared_ptr<IAppUser>(const std::wstring& account, const std::wstring& password, bool loginLink)>;

// The factory the singleton uses; none set: CAppUser. Set it before the
// first sign-in. UI thread.
void SetAppUserFactory(AppUserFactory factory);
std::shared_ptr<IAppUser> MakeAppUser(const std::wstring& account, const std::wstring& password, bool loginLink);

// The user object of this program: the logged-in user (CUser) with the
// login sequence it starts and the contact models it answers from. They are
// held here beside CUser, made with it and gone with it, because CUser's
// library knows neither the models nor the login (only IUserContacts).
// Threads as IAppUser; the contact answers are thread-safe.
class CAppUser : public IAppUser, public IUserContacts {
public:
    CAppUser(const std::wstring& account, const std::wstring& password, bool loginLink);
    ~CAppUser() override;

    int SetLoginInfo(const std::wstring& account, const std::wstring& password, const std::wstring& thirdText,
                     int presence, bool loginLink) override;
    int Login() override;
    bool OnHandleUserPresence(CXmlDocument& document) override;
    int GetUserAvatar(const std::wstring& uid, const std::wstring& avatarId) override;
    void SetUserSet(CUserSet* settings) override { m_user.SetUserSet(settings); }
    CFrindListMgr* GetFriendListMgr() override { return &m_friends; }
    CUserOrgCtrlManager* GetOrgManager() override { return &m_org; }
    CLogin* GetLogin() override { return m_login.get(); }
    std::wstring Account() const override { return m_user.Account(); }
    void SetAccount(const std::wstring& account) override;
    CUser& user() override { return m_user; }

    bool FindFriend(const std::wstring& uid, Friend& entry) override;
    bool FindOrgUserName(const std::wstring& uid, std::wstring& name) override;
    int AddFriend(const std::wstring& uid, const std::wstring& name, const std::wstring& group) override;
    void UpdateFriendAvatar(const std::wstring& uid, const std::wstring& avatarId) override;
    void RefreshChatPeer(const std::wstring& uid) override;
    // Where RefreshChatPeer goes (the program sets it: this library has no
    // windows). Called on the thread that noticed the change; set once at
    // start, before any sign-in.
    static void SetChatPeerHook(std::function<void(const std::wstring& uid)> hook);

private:
    CUserOrgCtrlManager m_org;
    CFrindListMgr m_friends;
    CUser m_user;
    std::mutex m_loginMutex; // the texts below, which the sequence is started with
    std::wstring m_account;
    std::wstring m_password;
    int m_presence = 0;
    bool m_loginLink = false;
    std::shared_ptr<CLogin> m_login;
};
