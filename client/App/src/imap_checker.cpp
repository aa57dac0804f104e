// The mail checker over the IMAP checker library.
#include "app/app_parts.h"

#include "app/main_window.h"
#include "app/user_app.h"
#include "event/app_event.h"
#include "event/client_log.h"
#include "message/im_config.h"
#include "message/records.h"
#include "msgflow/context.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"
#include "utility/imset.h"
#include "utility/user_set.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

#include <pugixml.hpp>

#include <algorithm>
#include <shared_mutex>

namespace {

using CountCallback = void (*)(void*, const char*, int);
using MailCallback = void (*)(void*, const char*);

// Gets back the object pointer that Start registered and passes the notice on to it; a plain
// function, because a member function cannot be handed over as void*.
void OnCount(void* self, const char* notice, int)
{
    if (self)
        static_cast<CImapUer*>(self)->OnCountNotice(notice);
}

void OnMail(void* self, const char* notice)
{
    if (self)
        static_cast<CImapUer*>(self)->OnMailNotice(notice);
}

// The library takes a dotted IPv4 address only.
std::string ResolveIPv4(const std::string& host)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, host.c_str(), &parsed) == 1)
        return host;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The hints ask for IPv4 only, which makes the cast to sockaddr_in below valid. Of several
    // addresses the first is used.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // Converted before the list is freed, because address points into it.
    const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    return ok ? std::string(text) : std::string();
}

std::string Child(const pugi::xml_node& root, const char* name) { return root.child(name).text().as_string(); }

void Wipe(std::string& secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

} // namespace

// Entry points filled in by loadLibrary. dlsym checks no types, so each signature here has to
// match the library by hand. The first void* the others take is the session that ini returned.
struct CImapUer::Exports {
    void* handle = nullptr;
    void* (*ini)() = nullptr;
    bool (*connect)(void*, const char*) = nullptr;
    bool (*logIn)(void*, const char*, const char*) = nullptr;
    bool (*logOut)(void*) = nullptr;
    bool (*setMailCallBack)(void*, void*, void*) = nullptr;
    bool (*setRevCallBack)(void*, void*, void*) = nullptr;
    bool (*setGetMailTime)(void*, int) = nullptr;
    bool (*release)(void*) = nullptr;
};

CImapUer::CImapUer() = default;

CImapUer::~CImapUer()
{
    Stop();
}

// m_lib is set only when every function was found, so a failed try leaves it empty and the next
// Start tries again.
bool CImapUer::loadLibrary()
{
    if (m_lib)
        return true;
    const std::string path = platform::W2UTF8(platform::GetAppPath()) + "libVortel.so";
    // Never unloaded: its threads are gone once every session is released,
    // but the process keeps it rather than guess.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "mail checker unavailable: %s", ::dlerror());
        return false;
    }
    auto lib = std::make_unique<Exports>();
    lib->handle = handle;
    auto bind = [handle](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        return function != nullptr;
    };
    // The count-slot setter is exported under its C++ name only.
    if (!bind(lib->ini, "IMAP_C_Ini") || !bind(lib->connect, "IMAP_C_Connect") || !bind(lib->logIn, "IMAP_C_LogIn") ||
        !bind(lib->logOut, "IMAP_C_LogOut") || !bind(lib->setMailCallBack, "IMAP_C_SetMailCallBack") ||
        !bind(lib->setRevCallBack, "_Z21IMAP_C_SetRevCallBackPvS_S_") ||
        !bind(lib->setGetMailTime, "IMAP_C_SetGetMailTime") || !bind(lib->release, "IMAP_C_Release")) {
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "mail checker library lacks its functions");
        return false;
    }
    m_lib = std::move(lib);
    return true;
}

// True means only that the sign-in was started; its result comes later through flag or
// WaitStarted. The account is taken by value so that its password can be wiped here on each way
// out.
bool CImapUer::Start(Account account)
{
    // Ends an earlier session and joins its worker, since assigning to a std::thread that is still
    // joinable would end the process.
    Stop();
    if (account.server.empty() || account.user.empty() || account.password.empty() || !loadLibrary()) {
        Wipe(account.password);
        return false;
    }
    void* session = m_lib->ini();
    if (!session) {
        Wipe(account.password);
        return false;
    }
    // Set before the callbacks are registered, so that the first notice already finds its window.
    m_notify.store(account.notify);
    // The mail slot first: the library stores that pair in both slots, and
    // the count setter then replaces the count slot.
    m_lib->setMailCallBack(session, this, reinterpret_cast<void*>(&OnMail));
    m_lib->setRevCallBack(session, this, reinterpret_cast<void*>(&OnCount));
    if (account.intervalSeconds > 0)
        m_lib->setGetMailTime(session, account.intervalSeconds);
    {
        std::lock_guard lock(m_mutex);
        m_session = session;
        m_loggedIn = false;
    }
    // Connecting and logging in wait for the server, up to about 2 s each,
    // and a host name may wait for the resolver: never on the UI thread.
    m_worker = std::thread([this, session, account = std::move(account)]() mutable {
        // The worker uses session and m_lib without the lock; this works because Stop joins it
        // before releasing the session.
        const std::string address = ResolveIPv4(account.server);
        bool ok = !address.empty() && m_lib->connect(session, address.c_str());
        if (ok)
            ok = m_lib->logIn(session, account.user.c_str(), account.password.c_str());
        Wipe(account.password);
        {
            std::lock_guard lock(m_mutex);
            m_loggedIn = ok;
        }
        flag.store(ok ? 1 : 0);
        platform::Write_LogA(ClientLog(), ok ? 3 : 1, ok ? 0 : 1, __FILE__, __LINE__, "mail checker %s %s (%s)",
                           ok ? "watches" : "could not sign in to", account.server.c_str(),
                           address.empty() ? "no address" : address.c_str());
    });
    return true;
}

// Blocks until the sign-in attempt is over, then gives its result; false when nothing was started
// or Stop came since. The join takes no lock, so this, Start and Stop must not overlap on
// different threads.
bool CImapUer::WaitStarted()
{
    if (m_worker.joinable())
        m_worker.join();
    std::lock_guard lock(m_mutex);
    return m_loggedIn;
}

void CImapUer::Stop()
{
    // Joined without holding m_mutex: the worker takes it to store its result, and the two would
    // wait for each other. This can last as long as the connect and login do.
    if (m_worker.joinable())
        m_worker.join();
    void* session = nullptr;
    bool loggedIn = false;
    {
        std::lock_guard lock(m_mutex);
        // Taking the session out under the lock hides it from SetInterval, and a second Stop finds
        // nothing left to release.
        std::swap(session, m_session);
        std::swap(loggedIn, m_loggedIn);
    }
    // Comes after the join, or the worker could set flag again. With the window cleared, mail
    // notices that still arrive before the release are dropped.
    flag.store(0);
    m_notify.store(0);
    if (!session || !m_lib)
        return;
    if (loggedIn)
        m_lib->logOut(session);
    // Stops the session's threads before it frees it: no callback follows.
    m_lib->release(session);
}

void CImapUer::SetInterval(int seconds)
{
    // Held during the library call too, so Stop cannot release the session in the middle of it.
    std::lock_guard lock(m_mutex);
    if (m_session && m_lib && seconds > 0)
        m_lib->setGetMailTime(m_session, seconds);
}

// Called by the library, so it only changes atomics and posts to the window. A mail_ddr message
// whose num is 3 posts the text "3", not a number; text that is not valid XML is ignored.
void CImapUer::OnCountNotice(const char* notice)
{
    pugi::xml_document document;
    if (!notice || !document.load_string(notice))
        return;
    const pugi::xml_node root = document.child("message");
    const std::string type = root.attribute("type").as_string();
    if (type == "mail_lost") {
        // The server went away: the checker no longer watches.
        flag.store(0);
        platform::Write_LogA(ClientLog(), 1, 1, __FILE__, __LINE__, "mail checker lost its connection");
        return;
    }
    if (type != "mail_ddr")
        return;
    // Read once, so the test and the post use the same window even if Stop clears it in between.
    const platform::WindowHandle notify = m_notify.load();
    if (notify)
        platform::PostRecord(notify, WM_MAIL_NOTICE, 0, std::make_unique<std::wstring>(platform::UTF82W(Child(root, "num"))));
}

void CImapUer::OnMailNotice(const char* notice)
{
    pugi::xml_document document;
    if (!notice || !document.load_string(notice))
        return;
    const pugi::xml_node root = document.child("message");
    if (std::string(root.attribute("type").as_string()) != "mail_ddr")
        return;
    // As the server's new-mail notice: from, subject, time, body, "yes".
    auto record = std::make_unique<FiveStringRecord>();
    record->s1 = platform::UTF82W(Child(root, "name"));
    record->s2 = platform::UTF82W(Child(root, "subject"));
    record->s3 = platform::UTF82W(Child(root, "time"));
    record->s4 = platform::UTF82W(Child(root, "body"));
    record->s5 = L"yes";
    const platform::WindowHandle notify = m_notify.load();
    // The 1 tells the receiver that the record is a FiveStringRecord; the count notice sends 0
    // with a plain wstring.
    if (notify)
        platform::PostRecord(notify, WM_MAIL_NOTICE, 1, std::move(record));
}

void StartMailCheckerFromApp()
{
    CUserApp* app = CUserApp::Existing();
    CImapUer* checker = app ? app->GetImapUer() : nullptr;
    CUserSet* settings = app ? app->GetUserSet() : nullptr;
    CIMSet* imset = app ? app->GetIMSet() : nullptr;
    if (!checker)
        return;
    if (!settings || !imset) {
        checker->Stop();
        return;
    }
    CImapUer::Account account;
    {
        std::shared_lock lock(SettingsMutex());
        if (!settings->enable_mailsso || imset->imap_host.empty()) {
            // Unlocked first, because Stop may wait for a worker and would keep writers of the
            // settings waiting as well.
            lock.unlock();
            checker->Stop();
            return;
        }
        account.server = platform::W2UTF8(imset->imap_host);
        account.user = platform::W2UTF8(settings->account);
        account.password = platform::W2UTF8(settings->password);
        const std::wstring& interval = settings->mailNoticeInterval;
        // At most five digits, so stoi cannot throw: "300" gives 300 and the largest value is
        // 99999, while an empty text, "5m" or "100000" keeps the account's default.
        if (!interval.empty() && interval.size() < 6 && interval.find_first_not_of(L"0123456789") == std::wstring::npos)
            account.intervalSeconds = std::stoi(interval);
    }
    account.notify = app->MainWindow();
    checker->Start(std::move(account));
}

void StopMailCheckerFromApp()
{
    CUserApp* app = CUserApp::Existing();
    if (CImapUer* checker = app ? app->GetImapUer() : nullptr)
        checker->Stop();
}

void InstallMailChecker(CMainWindowCore& window)
{
    // Its functions capture nothing and look up the singleton at each call, so they hold no
    // pointer that could outlive the checker.
    CMainWindowCore::Observer observer;
    // The user's settings and the server's are complete once the own card
    // has arrived; a lost connection or a sign-out ends the check.
    observer.loginEvent = [](uint32_t subId, int32_t) {
        // Start ends an earlier session first, so a repeated event restarts the checker with the
        // current settings.
        if (subId == EVENT_SUB_VCARD_OK)
            StartMailCheckerFromApp();
        else if (subId == EVENT_SUB_CONNECTION_LOST)
            StopMailCheckerFromApp();
    };
    observer.stateChanged = [](int state) {
        if (state <= 0)
            StopMailCheckerFromApp();
    };
    window.AddObserver(std::move(observer));
}
