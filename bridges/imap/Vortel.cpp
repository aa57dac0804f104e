// The library's exported functions over CImapSession.
#include "vortel/vortel.h"

#include "imapFile/CImapSession.h"
#include "imapFile/ImapLog.h"

#include "platform/settings.h"

#include <new>

namespace {

vortel::CImapSession* AsSession(void* session)
{
    return static_cast<vortel::CImapSession*>(session);
}

// The IMAP port; a setting so that a site (or a test) can point elsewhere.
uint16_t ImapPort()
{
    return platform::GetSettingPort("Vortel", "Port", 143);
}

} // namespace

extern "C" {

void* IMAP_C_Ini(void)
{
    auto* session = new (std::nothrow) vortel::CImapSession();
    if (session)
        vortel::AcquireImapLog();
    return session;
}

// A null text argument is refused like a null session rather than read.
bool IMAP_C_Connect(void* session, const char* serverAddress)
{
    if (!session || !serverAddress)
        return false;
    return AsSession(session)->Connect(serverAddress, ImapPort());
}

// Ends the connection and its threads. A call that only answered true and
// left the connection polling gave a host no way to stop the checker short
// of releasing it; a host that connects again gets a fresh session state.
bool IMAP_C_DisConnect(void* session)
{
    if (!session)
        return false;
    return AsSession(session)->Disconnect();
}

bool IMAP_C_LogIn(void* session, const char* user, const char* password)
{
    if (!session || !user || !password)
        return false;
    return AsSession(session)->LogIn(user, password);
}

bool IMAP_C_LogOut(void* session)
{
    if (!session)
        return false;
    return AsSession(session)->LogOut();
}

bool IMAP_C_SetMailCallBack(void* session, void* userData, void* function)
{
    if (!session)
        return false;
    AsSession(session)->SetMailCallBack(userData, function);
    return true;
}

bool IMAP_C_SetGetMailTime(void* session, int seconds)
{
    if (!session)
        return false;
    AsSession(session)->SetPollsPerFullCheck(seconds / 30);
    return true;
}

bool IMAP_C_Release(void* session)
{
    if (!session)
        return false;
    // From inside a callback the receive thread would have to wait for
    // itself; the session stays and the host may release it later.
    if (AsSession(session)->InCallback())
        return false;
    delete AsSession(session);
    vortel::ReleaseImapLog();
    return true;
}

} // extern "C"

bool IMAP_C_SetRevCallBack(void* session, void* userData, void* function)
{
    if (!session)
        return false;
    AsSession(session)->SetRevCallBack(userData, function);
    return true;
}
