#include "app/app_user.h"

#include "app/login.h"
#include "common/xml_document.h"
#include "event/app_event.h"
#include "event/client_log.h"
#include "message/stanza_readers.h"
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
    return std::make_shared<CBasicUser>(account, password, loginLink);
}

CBasicUser::CBasicUser(const std::wstring& account, const std::wstring& password, bool loginLink)
    : m_account(account), m_password(password), m_loginLink(loginLink)
{
}

CBasicUser::~CBasicUser()
{
    // The sequence's reply handlers use the managers below: they go first.
    m_login.reset();
}

int CBasicUser::SetLoginInfo(const std::wstring& account, const std::wstring& password, const std::wstring& thirdText,
                             int presence, bool loginLink)
{
    if (account.empty() || password.empty()) {
        LogNullPointer();
        return 1;
    }
    m_account = account;
    m_password = password;
    m_thirdText = thirdText;
    m_presence = presence;
    m_loginLink = loginLink;
    return 0;
}

int CBasicUser::Login()
{
    if (!m_login)
        m_login = std::make_shared<CLogin>();
    m_login->Login(m_account, m_password, m_presence, m_loginLink);
    return 0;
}

bool CBasicUser::OnHandleUserPresence(CXmlDocument& document)
{
    std::wstring root;
    document.GetRootNodeName(root);
    if (root == L"error") {
        // The server ends this sign-in.
        int32_t code = -1;
        UnPackStanzaError(document, code);
        PostLoginEvent(EVENT_LOGOUT, EVENT_SUB_PRESENCE_ERROR, code);
    }
    return true;
}

int CBasicUser::GetUserAvatar(const std::wstring& uid, const std::wstring& avatarId)
{
    return uid.empty() || avatarId.empty() ? 1 : 0;
}
