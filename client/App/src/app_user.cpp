#include "app/app_user.h"

#include "app/login.h"
#include "common/xml_document.h"
#include "module/request.h"

#include <mutex>

namespace {
std::mutex g_factoryMutex;
AppUserFactory g_factory;
} // namespace

void SetAppUserFactory(AppUserFactory factory)
{
    std::lock_guard lock(g_factoryMutex);
    g_factory = std::move(factory);
}

std::shared_ptr<IAppUser> MakeAppUser(const std::wstring& account, const std::wstring& password, bool loginLink)
{
    AppUserFactory factory;
    {
        std::lock_guard lock(g_factoryMutex);
        factory = g_factory;
    }
    if (factory)
        return factory(account, password, loginLink);
    return std::make_shared<CAppUser>(account, password, loginLink);
}

CAppUser::CAppUser(const std::wstring& account, const std::wstring& password, bool loginLink)
    : m_user(account, password, loginLink ? 1 : 0), m_account(account), m_password(password), m_loginLink(loginLink)
{
    m_user.SetContacts(this);
}

CAppUser::~CAppUser()
{
    // Whatever may still be called goes before what it uses: the login
    // sequence (its reply handlers use the user and the managers), then the
    // user with its own handlers (dropped, waiting for one under way), and
    // the friend list and the directory last (members in reverse order).
    m_login.reset();
}

int CAppUser::SetLoginInfo(const std::wstring& account, const std::wstring& password, const std::wstring& thirdText,
                           int presence, bool loginLink)
{
    if (m_user.SetLoginInfo(account.c_str(), password.c_str(), thirdText.c_str(), presence, loginLink ? 1 : 0) != 0)
        return 1;
    // An empty account or password counts as missing too: no connection is
    // made for a sign-in whose auth could not be sent.
    if (account.empty() || password.empty()) {
        LogNullPointer();
        return 1;
    }
    std::lock_guard lock(m_loginMutex);
    m_account = account;
    m_password = password;
    m_presence = presence;
    m_loginLink = loginLink;
    return 0;
}

void CAppUser::SetAccount(const std::wstring& account)
{
    m_user.SetAccount(account);
    std::lock_guard lock(m_loginMutex);
    m_account = account;
}

int CAppUser::Login()
{
    std::wstring account, password;
    int presence = 0;
    bool loginLink = false;
    {
        std::lock_guard lock(m_loginMutex);
        account = m_account;
        password = m_password;
        presence = m_presence;
        loginLink = m_loginLink;
    }
    if (!m_login)
        m_login = std::make_shared<CLogin>();
    m_login->Login(account, password, presence, loginLink);
    return 0;
}

bool CAppUser::OnHandleUserPresence(CXmlDocument& document) { return m_user.OnHandleUserPresence(document); }

int CAppUser::GetUserAvatar(const std::wstring& uid, const std::wstring& avatarId)
{
    return m_user.GetUserAvatar(uid, avatarId);
}

bool CAppUser::FindFriend(const std::wstring& uid, Friend& entry)
{
    std::vector<UserEntry> entries;
    if (m_friends.GetUserEntries(uid, entries) == 0)
        return false;
    entry.name = entries.front().nickname;
    entry.avatar = entries.front().avatar;
    entry.male = entries.front().male != 0;
    return true;
}

bool CAppUser::FindOrgUserName(const std::wstring& uid, std::wstring& name)
{
    UserEntry entry;
    if (!m_org.store().FindUser(uid, entry))
        return false;
    name = entry.realName;
    return true;
}

int CAppUser::AddFriend(const std::wstring& uid, const std::wstring& name, const std::wstring& group)
{
    UserEntry entry;
    entry.uid = uid;
    entry.nickname = name;
    return m_friends.AddUser(entry, group) ? 1 : 0;
}

void CAppUser::UpdateFriendAvatar(const std::wstring& uid, const std::wstring& avatarId)
{
    m_friends.UpdateUserAvatar(uid, avatarId);
}

namespace {
std::function<void(const std::wstring&)>& ChatPeerHook()
{
    static std::function<void(const std::wstring&)> hook;
    return hook;
}
} // namespace

void CAppUser::SetChatPeerHook(std::function<void(const std::wstring& uid)> hook) { ChatPeerHook() = std::move(hook); }

// The contact's open chat window refreshes its header (through the hook).
void CAppUser::RefreshChatPeer(const std::wstring& uid)
{
    if (const auto& hook = ChatPeerHook())
        hook(uid);
}
