// SEAM: what the session, the request functions and the presence state
// machine reach through the application singleton. The singleton
// (CUserApp) implements this interface and installs itself with
// SetClientHost; until then, or when a member is missing, every call
// reports "not there" and the callers behave as the client does without a
// singleton. Tests install their own host.
#pragma once

#include <string>

class CAppEvent;
class CEventSocket;
class CXmlDocument;

class IClientHost {
public:
    virtual ~IClientHost() = default;

    // The session socket owner; null before the session is made.
    virtual CEventSocket* GetEventSocket() { return nullptr; }
    // The application event registry; null when there is none.
    virtual CAppEvent* GetAppEvent() { return nullptr; }

    // The socket has connected: the logged-in user starts the login
    // sequence. UI thread. 0 when it started; 1 when there is no user or it
    // failed.
    virtual int OnServerConnected() { return 1; }

    // Sign-in asked for by the presence state machine (user objects, then the
    // request to connect). UI thread. 0 on success.
    virtual int Login(const std::wstring& account, const std::wstring& password, int presence,
                      const std::wstring& thirdText, bool loginLink)
    {
        (void)account, (void)password, (void)presence, (void)thirdText, (void)loginLink;
        return 1;
    }

    // A translate_im or tipall document for the translate handler. Parse thread.
    virtual void HandleTranslatePacket(CXmlDocument& document) { (void)document; }
};

// Thread-safe. The host must outlive every thread that may still use it:
// uninstall it (nullptr) only after the session has stopped.
void SetClientHost(IClientHost* host);
IClientHost* GetClientHost();
