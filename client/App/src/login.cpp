#include "app/login.h"

#include "app/sso_login.h"
#include "app/user_app.h"
#include "common/codec.h"
#include "common/xml_document.h"
#include "event/app_event.h"
#include "event/client_log.h"
#include "message/im_config.h"
#include "message/stanza_readers.h"
#include "module/request.h"
#include "module/session.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"
#include "utility/imset.h"
#include "utility/user_set.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <shared_mutex>

namespace {

void Log(const char* file, int line, const wchar_t* text)
{
    platform::Write_LogW(ClientLog(), 1, 1, file, line, L"%ls", text);
}

// "ok" is success, another value a refusal with the reply's error code, a
// reply without type is ignored.
enum class Verdict { Ok, Refused, Ignored };

Verdict Judge(CXmlDocument& reply, int32_t& code)
{
    std::wstring type;
    reply.GetRootNodeAttribute(L"type", type);
    if (type.empty())
        return Verdict::Ignored;
    if (type == L"ok")
        return Verdict::Ok;
    code = LOGIN_ERROR_NO_CODE;
    UnPackErrorCode(reply, code);
    return Verdict::Refused;
}

void Raise(uint32_t subId, int32_t value) { PostLoginEvent(EVENT_LOGIN, subId, value); }

std::wstring Format(const wchar_t* format, int id)
{
    wchar_t buffer[1024];
    std::swprintf(buffer, 1024, format, id);
    return buffer;
}

} // namespace

// ---- Builders ----------------------------------------------------------------------

std::optional<std::wstring> EncodeLoginPassword(const std::wstring& password)
{
    std::string bytes;
    bytes.reserve(password.size());
    for (wchar_t c : password) {
        if (static_cast<uint32_t>(c) > 0xFF)
            return std::nullopt;
        bytes.push_back(static_cast<char>(static_cast<unsigned char>(c)));
    }
    return Base64EncodeString(std::string_view(bytes));
}

std::optional<std::wstring> GetLoginPack(int id, const std::wstring& account, const std::wstring& encodedPassword)
{
    try {
        pugi::xml_document doc;
        XmlNode root = CreateXmlElement(doc, L"iq");
        SetNodeAttribute(L"auth", root, L"method");
        SetNodeAttribute(std::to_wstring(id), root, L"id");
        XmlNode user = CreateXmlElement(doc, L"username");
        SetNodeText(user, account);
        AppendXmlChild(root, user);
        XmlNode password = CreateXmlElement(doc, L"password");
        SetNodeText(password, encodedPassword);
        AppendXmlChild(root, password);
        return GetNodeXml(root);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The requests are fixed text around an id and cannot fail to build, so
// "ConfigPack 失败" and "strUserRosterPack 失败" have no place.
std::wstring GetConfigPack(int id) { return Format(L"<iq method=\"imset\" type=\"get\" id=\"%d\"></iq>", id); }

std::wstring GetUserRosterPack() { return Format(L"<iq method=\"roster\" type=\"get\" id=\"%d\"/>", ID_ROSTER); }

std::wstring BuildVCardRequest(const std::wstring& account, int id)
{
    // The account goes in as an attribute value: escape it through the DOM
    // rather than formatting it in raw.
    pugi::xml_document doc;
    XmlNode root = CreateXmlElement(doc, L"iq");
    SetNodeAttribute(L"get", root, L"type");
    SetNodeAttribute(account, root, L"to");
    SetNodeAttribute(L"vcard", root, L"method");
    SetNodeAttribute(std::to_wstring(id), root, L"id");
    return GetNodeXml(root);
}

std::optional<std::wstring> GetStatePack(int id, int presence, const std::wstring& mood, const std::wstring& avatarMd5,
                                         const std::wstring& nickname, const std::wstring& gender)
{
    const wchar_t* status = presence == 2 ? L"dnd" : presence == 3 ? L"away" : L"available";
    try {
        pugi::xml_document doc;
        XmlNode root = CreateXmlElement(doc, L"presence");
        SetNodeAttribute(std::to_wstring(id), root, L"id");
        auto child = [&](XmlNode parent, const wchar_t* name, const std::wstring& text) {
            XmlNode node = CreateXmlElement(doc, name);
            SetNodeText(node, text);
            AppendXmlChild(parent, node);
            return node;
        };
        child(root, L"status", status);
        child(root, L"mood", mood);
        child(root, L"avatar", avatarMd5);
        XmlNode vcard = child(root, L"vcard", L"");
        child(vcard, L"name", nickname);
        child(vcard, L"gender", gender);
        return GetNodeXml(root);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::wstring> GetStructurePack()
{
    try {
        pugi::xml_document doc;
        XmlNode root = CreateXmlElement(doc, L"iq");
        SetNodeAttribute(L"structure", root, L"method");
        SetNodeAttribute(L"get", root, L"type");
        SetNodeAttribute(std::to_wstring(ID_STRUCTURE), root, L"id");
        SetNodeAttribute(L"", root, L"cache");
        return GetNodeXml(root);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The personal folder ends in its separator, so "list.xml" is joined to it
// where Windows joins "\list.xml".
std::wstring RosterFilePath() { return platform::GetPersonalDir() + L"list.xml"; }

std::wstring ConfirmedUserId(CXmlDocument& config, const std::wstring& typed)
{
    if (typed.find(L'@') != std::wstring::npos)
        return typed;
    std::wstring domain;
    try {
        domain = GetSubNodeText(config.Root(), L"domain");
    } catch (const std::exception&) {
        return typed;
    }
    if (domain.empty())
        return typed;
    const std::wstring uid = typed + L"@" + domain;
    // The id names a folder on this machine: one that cannot is not taken.
    if (platform::PersonalDirFor(uid).empty())
        return typed;
    return uid;
}

namespace {

std::atomic<int64_t> g_replyTimeoutMs{kLoginReplyTimeout.count()};

} // namespace

std::chrono::milliseconds LoginReplyTimeout() { return std::chrono::milliseconds(g_replyTimeoutMs.load()); }

void SetLoginReplyTimeout(std::chrono::milliseconds timeout) { g_replyTimeoutMs.store(timeout.count()); }

namespace {

// Looks at the sign-in's reply time on the session's output thread, which
// runs its tasks at least every idle interval.
class LoginWatch : public platform::ITask {
public:
    explicit LoginWatch(CLogin& login) : m_login(login) {}
    int Run() override
    {
        m_login.CheckReplyTime(std::chrono::steady_clock::now());
        return 1;
    }
    // Nothing to check while no reply is awaited; AwaitReply wakes the
    // manager when one is.
    std::optional<std::chrono::milliseconds> RunAgainWithin() const override
    {
        return m_login.ReplyTimeLeft(std::chrono::steady_clock::now());
    }

private:
    CLogin& m_login;
};

} // namespace

// ---- The sequence ------------------------------------------------------------------

CLogin::CLogin() = default;

CLogin::~CLogin()
{
    m_replies.dropAll();
    std::shared_ptr<CSsoLogin> link;
    std::shared_ptr<CKeepLive> keepAlive;
    std::shared_ptr<platform::ITask> watch;
    {
        std::lock_guard lock(m_mutex);
        link.swap(m_ssoLogin);
        keepAlive.swap(m_keepLive);
        watch.swap(m_watch);
    }
    // Detaching waits for a check under way, which uses this object.
    if (watch && m_watchManager.load() != 0)
        platform::DetachTask(m_watchManager.load(), watch.get());
    link.reset();
    if (keepAlive && m_keepAliveManager.load() != 0)
        platform::DetachTask(m_keepAliveManager.load(), keepAlive.get());
}

CSsoLogin* CLogin::GetSsoLogin() const
{
    std::lock_guard lock(m_mutex);
    return m_ssoLogin.get();
}

CKeepLive* CLogin::GetKeepLive() const
{
    std::lock_guard lock(m_mutex);
    return m_keepLive.get();
}

int CLogin::Login(const std::wstring& account, const std::wstring& password, int presence, bool loginLink)
{
    m_presence.store(presence);
    m_attempt.fetch_add(1);
    ReplyCame(); // nothing of an earlier attempt is awaited any more
    if (account.empty() || password.empty()) {
        // Told to the window like any failed step, so the view leaves its
        // connecting state.
        Raise(EVENT_SUB_AUTH_FAILED, LOGIN_ERROR_NOT_SENT);
        return 1;
    }
    const int id = NextPacketId();
    if (loginLink) {
        ShowClientMessage(L"NOT IMPLEMENTED!!!!", L"", MessageBoxIcon::None);
        Log(__FILE__, __LINE__, L"Pack 失败");
        // Told to the window as well, so the view leaves its connecting state.
        Raise(EVENT_SUB_AUTH_FAILED, LOGIN_ERROR_NOT_SENT);
        return 1;
    }
    const std::optional<std::wstring> encoded = EncodeLoginPassword(password);
    if (!encoded) {
        // Sending the password with characters dropped would only earn a
        // refusal that hides the real cause.
        Log(__FILE__, __LINE__, L"the password holds characters the sign-in format cannot carry");
        std::fprintf(stderr, "sign-in refused before sending: the password holds a character above U+00FF, "
                             "which the sign-in cannot carry\n");
        Raise(EVENT_SUB_AUTH_FAILED, LOGIN_ERROR_PASSWORD_CHARS);
        return 1;
    }
    const std::optional<std::wstring> pack = GetLoginPack(id, account, *encoded);
    {
        std::lock_guard lock(m_mutex);
        m_typedAccount = account;
    }
    if (!pack) {
        Log(__FILE__, __LINE__, L"Pack 失败");
        Raise(EVENT_SUB_AUTH_FAILED, LOGIN_ERROR_NOT_SENT);
        return 1;
    }
    StartWatch();
    if (!SendRequest(id, [this](CXmlDocument& reply) { return OnLoginResult(reply); }, *pack, EVENT_SUB_AUTH_FAILED,
                     {L"注册loginresult失败", L"发送登录包失败"}))
        return 1;
    return 0;
}

bool CLogin::OnLoginResult(CXmlDocument& reply)
{
    int32_t code = 0;
    const Verdict verdict = Judge(reply, code);
    if (verdict != Verdict::Ignored) // a reply without a verdict leaves the step waiting
        ReplyCame();
    switch (verdict) {
    case Verdict::Ignored:
        return true;
    case Verdict::Refused:
        Raise(EVENT_SUB_AUTH_FAILED, code);
        return true;
    case Verdict::Ok:
        break;
    }
    // The auth event waits for the identity (ApplyConfig): what the window
    // sets up for the signed-in user then is the user id's.
    const int id = NextPacketId();
    if (!SendRequest(id, [this](CXmlDocument& r) { return OnGetConfigResult(r); }, GetConfigPack(id),
                     EVENT_SUB_CONFIG_FAILED, {L"注册OnGetConfigResult失败", L"发送ConfigPack失败"}))
        return true;
    StartKeepAlive();
    RegisterPresenceHandler();
    return true;
}

void CLogin::ContinueSignIn(const std::wstring& config)
{
    CXmlDocument reply{std::wstring_view(config)};
    reply.Load();
    ApplyConfig(reply);
}

void CLogin::StartWatch()
{
    std::shared_ptr<platform::ITask> task;
    {
        std::lock_guard lock(m_mutex);
        if (!m_watch)
            m_watch = std::make_shared<LoginWatch>(*this);
        task = m_watch;
    }
    IClientHost* host = GetClientHost();
    CEventSocket* owner = host ? host->GetEventSocket() : nullptr;
    CC2SSession* session = owner ? owner->session() : nullptr;
    const platform::TaskManagerHandle manager = session ? session->OutputManager() : 0;
    // A check still attached from an earlier sign-in is taken back first
    // (nothing happens when its manager has closed it).
    if (const platform::TaskManagerHandle previous = m_watchManager.load(); previous != 0)
        platform::DetachTask(previous, task.get());
    // Known before the watch runs, so that a reply awaited from now on
    // wakes it (AwaitReply).
    m_watchManager.store(manager);
    if (AttachTaskToManager(task.get()) != 0) {
        Log(__FILE__, __LINE__, L"the sign-in's reply-time check could not be started");
        m_watchManager.store(0);
        return;
    }
}

void CLogin::AwaitReply()
{
    const auto due = std::chrono::steady_clock::now() + LoginReplyTimeout();
    m_deadline.store(std::max<int64_t>(1, due.time_since_epoch().count()));
    // The watch sleeps while nothing is awaited: it learns the new due time.
    if (const platform::TaskManagerHandle manager = m_watchManager.load(); manager != 0)
        platform::WakeTaskManager(manager);
}

std::chrono::milliseconds CLogin::ReplyTimeLeft(std::chrono::steady_clock::time_point now) const
{
    const int64_t due = m_deadline.load();
    if (due == 0)
        return platform::ITask::kUntilWoken;
    const auto left = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(due)) - now;
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

bool CLogin::CheckReplyTime(std::chrono::steady_clock::time_point now)
{
    int64_t due = m_deadline.load();
    if (due == 0 || now.time_since_epoch().count() < due)
        return false;
    // Only the first to see it late ends the attempt.
    if (!m_deadline.compare_exchange_strong(due, 0))
        return false;
    m_attempt.fetch_add(1);
    Log(__FILE__, __LINE__, L"the server did not answer a sign-in request in time; the attempt ends");
    std::fprintf(stderr, "sign-in ended: the server did not answer a sign-in request within %lld ms\n",
                 static_cast<long long>(LoginReplyTimeout().count()));
    PostLoginEvent(EVENT_LOGOUT, EVENT_SUB_CONNECTION_LOST, LOGIN_ERROR_TIMED_OUT);
    return true;
}

void CLogin::StartKeepAlive()
{
    std::shared_ptr<CKeepLive> task;
    {
        std::lock_guard lock(m_mutex);
        if (!m_keepLive)
            m_keepLive = std::make_shared<CKeepLive>();
        task = m_keepLive;
    }
    IClientHost* host = GetClientHost();
    CEventSocket* owner = host ? host->GetEventSocket() : nullptr;
    CC2SSession* session = owner ? owner->session() : nullptr;
    const platform::TaskManagerHandle manager = session ? session->OutputManager() : 0;
    // A task still attached from an earlier sign-in is taken back first
    // (nothing happens when it is not attached).
    if (const platform::TaskManagerHandle previous = m_keepAliveManager.load(); previous != 0)
        platform::DetachTask(previous, task.get());
    if (AttachTaskToManager(task.get()) != 0) {
        Log(__FILE__, __LINE__, L"附加心跳程序失败");
        return;
    }
    m_keepAliveManager.store(manager);
}

void CLogin::StartServiceLink()
{
    std::shared_ptr<CSsoLogin> link;
    {
        std::lock_guard lock(m_mutex);
        if (!m_ssoLogin)
            m_ssoLogin = std::make_shared<CSsoLogin>();
        link = m_ssoLogin;
    }
    link->Register();
}

void CLogin::RegisterPresenceHandler()
{
    CUserApp* app = CUserApp::Existing();
    IAppUser* user = app ? app->GetUser() : nullptr;
    if (!user) {
        Log(__FILE__, __LINE__, L"无法注册Presence解析程序");
        return;
    }
    // A handler left from an earlier sign-in of this run is replaced.
    platform::UnReg_Presence_Result(ID_USER_PRESENCE);
    if (RegPresenceResult(ID_USER_PRESENCE, [user](CXmlDocument& d) { return user->OnHandleUserPresence(d); },
                          &m_replies) != 0)
        Log(__FILE__, __LINE__, L"注册OnHandleUserPresence失败");
}

bool CLogin::OnGetConfigResult(CXmlDocument& reply)
{
    int32_t code = 0;
    const Verdict verdict = Judge(reply, code);
    if (verdict != Verdict::Ignored)
        ReplyCame();
    switch (verdict) {
    case Verdict::Ignored:
        return true;
    case Verdict::Refused:
        Raise(EVENT_SUB_AUTH_OK, 0);
        Raise(EVENT_SUB_CONFIG_FAILED, code);
        return true;
    case Verdict::Ok:
        break;
    }
    std::wstring typed;
    {
        std::lock_guard lock(m_mutex);
        typed = m_typedAccount;
    }
    const std::wstring confirmed = ConfirmedUserId(reply, typed);
    if (confirmed == typed) {
        ApplyConfig(reply);
        return true;
    }
    // The main window settles the identity on its own thread, where the
    // personal folders and the history store are used, and then goes on.
    auto confirmation = std::make_unique<IdentityConfirmation>();
    confirmation->typed = typed;
    confirmation->confirmed = confirmed;
    confirmation->config = reply.GetXml();
    confirmation->attempt = m_attempt.load();
    AwaitReply(); // the window's answer counts as this step's
    CUserApp* app = CUserApp::Existing();
    if (!app || !platform::PostRecord(app->MainWindow(), WM_IDENTITY_CONFIRMED, 0, std::move(confirmation))) {
        ReplyCame();
        Log(__FILE__, __LINE__, L"no main window to settle the identity");
        Raise(EVENT_SUB_CONFIG_FAILED, LOGIN_ERROR_NOT_SENT);
    }
    return true;
}

void CLogin::ApplyConfig(CXmlDocument& reply)
{
    ReplyCame();
    Raise(EVENT_SUB_AUTH_OK, 0);
    // The service link names the signed-in user: made once the identity is settled.
    StartServiceLink();
    CUserApp* app = CUserApp::Existing();
    if (!UnPackIMConfig(reply, app ? app->GetIMSet() : nullptr, app ? app->GetUserSet() : nullptr))
        Log(__FILE__, __LINE__, L"UnPackIMConfig error");
    Raise(EVENT_SUB_CONFIG_OK, 0);
    platform::UnReg_IQ_Result(ID_ROSTER); // a roster request of an earlier sign-in that never got its reply
    SendRequest(ID_ROSTER, [this](CXmlDocument& r) { return OnGetUserRosterResult(r); }, GetUserRosterPack(),
                EVENT_SUB_ROSTER_FAILED, {L"注册OnGetUserRosterResult失败", L"发送strUserRosterPack失败"});
}

bool CLogin::OnGetUserRosterResult(CXmlDocument& reply)
{
    {
        std::string error;
        if (!platform::WriteFileAtomically(platform::W2UTF8(RosterFilePath()), platform::ToUtf16LE(reply.GetXml()), {},
                                         &error))
            Log(__FILE__, __LINE__, (L"list.xml was not saved: " + platform::UTF82W(error)).c_str());
    }
    int32_t code = 0;
    const Verdict verdict = Judge(reply, code);
    if (verdict != Verdict::Ignored)
        ReplyCame();
    switch (verdict) {
    case Verdict::Ignored:
        return true;
    case Verdict::Refused:
        Raise(EVENT_SUB_ROSTER_FAILED, code);
        return true;
    case Verdict::Ok:
        break;
    }
    CUserApp* app = CUserApp::Existing();
    if (!app) {
        Log(__FILE__, __LINE__, L"UserApp is null");
        return true;
    }
    IAppUser* user = app->GetUser();
    if (!user) {
        Log(__FILE__, __LINE__, L"User is null");
        return true;
    }
    user->GetFriendListMgr()->LoadList(reply);
    Raise(EVENT_SUB_ROSTER_OK, 0);
    if (!app->GetIMSet()) {
        Log(__FILE__, __LINE__, L"pIMSet is NULL");
        return true;
    }
    if (RequestOwnVCard() != 0)
        Raise(EVENT_SUB_VCARD_FAILED, LOGIN_ERROR_NOT_SENT);
    return true;
}

int CLogin::RequestOwnVCard()
{
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    if (!settings)
        return 1;
    std::wstring account;
    {
        std::shared_lock lock(SettingsMutex());
        account = settings->account;
    }
    const int id = NextPacketId();
    return SendRequest(id, [this](CXmlDocument& r) { return OnGetVCardResult(r); }, BuildVCardRequest(account, id), 0,
                       {L"注册OnGetVCardResult失败", L"发送OnGetVCardResult失败"})
               ? 0
               : 1;
}

bool CLogin::OnGetVCardResult(CXmlDocument& reply)
{
    int32_t code = 0;
    const Verdict verdict = Judge(reply, code);
    if (verdict != Verdict::Ignored)
        ReplyCame();
    switch (verdict) {
    case Verdict::Ignored:
        return true;
    case Verdict::Refused:
        Raise(EVENT_SUB_VCARD_FAILED, code);
        return true;
    case Verdict::Ok:
        break;
    }
    CUserApp* app = CUserApp::Existing();
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    std::wstring account;
    if (settings) {
        std::shared_lock lock(SettingsMutex());
        account = settings->account;
    }
    SevenStringRecord card;
    if (!UnPackBusinessCard(reply, card, account))
        Log(__FILE__, __LINE__, L"UnPackBusinessCard error");
    FiveStringRecord vcard;
    if (!UnPackVCard(reply, vcard))
        Log(__FILE__, __LINE__, L"UnPackVCard error");

    if (!app) {
        Log(__FILE__, __LINE__, L"UserApp is NULL");
    } else if (!app->GetUser()) {
        return true;
    } else if (!settings) {
        Log(__FILE__, __LINE__, L"UserSet is NULL");
    } else {
        std::wstring mood;
        {
            std::unique_lock lock(SettingsMutex());
            settings->nickname = vcard.s1;
            settings->avatarId = vcard.s2;
            settings->department = vcard.s4;
            settings->gender = vcard.s5;
            mood = settings->mood;
        }
        app->GetUser()->GetUserAvatar(account, vcard.s2);
        const int id = NextPacketId();
        const std::optional<std::wstring> pack = GetStatePack(id, m_presence.load(), mood, vcard.s2, vcard.s1, vcard.s5);
        if (!pack) {
            Log(__FILE__, __LINE__, L"GetStatePack 失败");
            Raise(EVENT_SUB_VCARD_FAILED, LOGIN_ERROR_NOT_SENT);
            return true;
        }
        // The presence reply completes nothing, so a failed registration
        // does not hold the stanza back.
        if (RegPresenceResult(id, [this](CXmlDocument& r) { return OnLoginPresenceResult(r); }, &m_replies) != 0)
            Log(__FILE__, __LINE__, L"注册OnLoginPresenceResult失败");
        if (SendPacket(*pack) == -1) {
            Log(__FILE__, __LINE__, L"发送GetStatePack失败");
            platform::UnReg_Presence_Result(id);
            Raise(EVENT_SUB_VCARD_FAILED, LOGIN_ERROR_NOT_SENT);
            return true;
        }
    }
    Raise(EVENT_SUB_VCARD_OK, 0);
    if (StateManager* state = app ? app->GetStateManager() : nullptr)
        state->CompleteLogin();

    bool structure = false;
    if (settings) {
        std::shared_lock lock(SettingsMutex());
        structure = settings->enable_struct;
    }
    if (!structure)
        return true;
    const std::optional<std::wstring> pack = GetStructurePack();
    if (!pack) {
        Log(__FILE__, __LINE__, L"GetStructurePack 失败");
        Raise(EVENT_SUB_STRUCTURE_FAILED, LOGIN_ERROR_NOT_SENT);
        return true;
    }
    platform::UnReg_IQ_Result(ID_STRUCTURE);
    // The sign-in is complete: the organisation loads while the user is
    // signed in, however long a large one takes, so its reply has no time.
    SendRequest(ID_STRUCTURE, [this](CXmlDocument& r) { return OnGetStructureResult(r); }, *pack,
                EVENT_SUB_STRUCTURE_FAILED, {L"注册OnGetStructureResult失败", L"发送GetStructurePack失败"}, false);
    return true;
}

// A step whose handler cannot be registered is not sent (its reply would
// find no handler), and a step that cannot be registered or sent ends the
// attempt with its failure event: a sign-in stopped without one would leave
// the user at the connecting view with nothing to read.
bool CLogin::SendRequest(int id, platform::ResultHandler handler, const std::wstring& packet, int failEvent,
                         StepLines lines, bool timed)
{
    const auto fail = [&](const wchar_t* line) {
        Log(__FILE__, __LINE__, line);
        if (failEvent != 0)
            Raise(failEvent, LOGIN_ERROR_NOT_SENT);
        return false;
    };
    if (RegIQResult(id, std::move(handler), &m_replies) != 0)
        return fail(lines.notRegistered);
    // Armed before the send: the reply may come before SendPacket returns.
    if (timed)
        AwaitReply();
    if (SendPacket(packet) == -1) {
        if (timed)
            ReplyCame();
        platform::UnReg_IQ_Result(id);
        return fail(lines.notSent);
    }
    return true;
}

bool CLogin::OnLoginPresenceResult(CXmlDocument&) { return true; }

bool CLogin::OnGetStructureResult(CXmlDocument& reply)
{
    int32_t code = 0;
    switch (Judge(reply, code)) {
    case Verdict::Ignored:
        return true;
    case Verdict::Refused:
        Raise(EVENT_SUB_STRUCTURE_FAILED, code);
        return true;
    case Verdict::Ok:
        break;
    }
    CUserApp* app = CUserApp::Existing();
    IAppUser* user = app ? app->GetUser() : nullptr;
    if (user)
        user->GetOrgManager()->LoadOrgDocument(reply);
    Raise(EVENT_SUB_STRUCTURE_OK, 0);
    return true;
}
