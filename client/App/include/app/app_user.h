// What the application singleton and the login sequence need of the
// logged-in user, and the user the program makes until the full user object
// takes its place. The singleton makes its user through the factory set
// here, so a fuller user class is plugged in by setting its factory at
// start-up, without changes to the singleton.
#pragma once

#include "app/stand_ins.h"

#include <functional>
#include <memory>
#include <string>

class CLogin;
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

    virtual CFrindListMgr* GetFriendListMgr() = 0;
    virtual CUserOrgCtrlManager* GetOrgManager() = 0;
    // The login sequence; null before the first connect.
    virtual CLogin* GetLogin() = 0;
    virtual std::wstring Account() const = 0;
};

using AppUserFactory =
    std::function<std::shared_ptr<IAppUser>(const std::wstring& account, const std::wstring& password, bool loginLink)>;

// The factory the singleton uses; none set: CBasicUser. Set it before the
// first sign-in. UI thread.
void SetAppUserFactory(AppUserFactory factory);
std::shared_ptr<IAppUser> MakeAppUser(const std::wstring& account, const std::wstring& password, bool loginLink);

// The user object of this program: login texts, the login sequence, the
// friend list and organisation directory, and the presence handler that ends
// the sign-in on an error stanza. Threads as IAppUser.
class CBasicUser : public IAppUser {
public:
    CBasicUser(const std::wstring& account, const std::wstring& password, bool loginLink);
    ~CBasicUser() override;

    int SetLoginInfo(const std::wstring& account, const std::wstring& password, const std::wstring& thirdText,
                     int presence, bool loginLink) override;
    int Login() override;
    bool OnHandleUserPresence(CXmlDocument& document) override;
    int GetUserAvatar(const std::wstring& uid, const std::wstring& avatarId) override;
    CFrindListMgr* GetFriendListMgr() override { return &m_friends; }
    CUserOrgCtrlManager* GetOrgManager() override { return &m_org; }
    CLogin* GetLogin() override { return m_login.get(); }
    std::wstring Account() const override { return m_account; }

private:
    std::wstring m_account;
    std::wstring m_password;
    std::wstring m_thirdText;
    bool m_loginLink = false;
    int m_presence = 0;
    std::shared_ptr<CLogin> m_login;
    CUserOrgCtrlManager m_org;
    CFrindListMgr m_friends;
};
