// Interfaces through which the program hands the application singleton the
// parts it makes itself: the contact card (with CRecordedCard, the card of a
// main window without widgets), the skin resources (IAppSkin, with
// CPlainSkin for a singleton without a skin) and the mail checker the
// singleton keeps. UI thread.
#pragma once

#include "app/pop_wnd.h"
#include "cards/contact_card.h"
#include "common/xml_document.h"
#include "directory/friend_list.h"
#include "directory/org_manager.h"

#include "platform/winmsg.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The contact card while no window shows one (the main window without
// widgets, and its tests): it remembers whom it would show. UI thread.
class CRecordedCard : public IContactCard {
public:
    int ShowUser(const UserEntry& entry) override
    {
        m_uid = entry.uid;
        m_shown = true;
        return 1;
    }
    void Close() override { m_shown = false; }
    bool IsShown() const override { return m_shown; }
    const std::wstring& ShownUid() const override { return m_uid; }

private:
    std::wstring m_uid;
    bool m_shown = false;
};

// The mail checker: watches the signed-in user's IMAP inbox through the
// IMAP checker library beside the program (libVortel.so, bound by its
// exported names) and hands the unread count and each new mail to the main
// window as the server's mail notices are (message 2097). The flag byte is
// set while the checker is logged in to the inbox; the general settings page
// offers the mail notice interval only then. UI thread, except the
// library's callbacks, which only post.
class CImapUer {
public:
    struct Account {
        std::string server;      // IMAP host: a dotted IPv4 address or a name
        std::string user;        // UTF-8
        std::string password;    // UTF-8; wiped once the login is done
        int intervalSeconds = 0; // the mail notice interval; 0: the library's
        platform::WindowHandle notify = 0; // receives 2097
    };

    CImapUer();
    ~CImapUer();
    CImapUer(const CImapUer&) = delete;
    CImapUer& operator=(const CImapUer&) = delete;

    // Stops a running check, then connects and logs in on a worker thread
    // (the library waits up to about 2 s for each). False when the library
    // cannot be loaded or the account is incomplete.
    bool Start(Account account);
    // Logs out and releases the session; waits for a start under way.
    void Stop();
    // Every (seconds / 30)-th poll also looks for new mail.
    void SetInterval(int seconds);
    // Blocks until the worker of the last Start has finished; true when it
    // logged in.
    bool WaitStarted();

    // The library's notices, as the callbacks receive them (UTF-8 XML).
    void OnCountNotice(const char* notice);
    void OnMailNotice(const char* notice);

    // Set while logged in.
    std::atomic<uint8_t> flag{0};

private:
    bool loadLibrary();

    struct Exports;
    std::unique_ptr<Exports> m_lib;
    std::mutex m_mutex;          // guards the session handle
    void* m_session = nullptr;
    std::atomic<platform::WindowHandle> m_notify{0};
    std::thread m_worker;
    bool m_loggedIn = false;
};

// The mail checker's account from the signed-in user's settings: runs only
// with enable_mailsso on and an IMAP host in the server settings. Starts or
// stops the application singleton's checker accordingly. UI thread.
void StartMailCheckerFromApp();
void StopMailCheckerFromApp();

class CMainWindowCore;
// The program's mail checker follows the main window's sign-ins: it starts
// once a sign-in is complete and stops when the connection is lost or the
// user signs out. UI thread.
void InstallMailChecker(CMainWindowCore& window);


// The skin resources as the start-up uses them: open the skin and choose the
// skin index. The program wraps its skin engine's resources in this; without
// one the singleton uses CPlainSkin, which opens nothing. UI thread.
class IAppSkin {
public:
    virtual ~IAppSkin() = default;
    // 0 when the skin could be opened.
    virtual int Open() = 0;
    // After Open: why the skin's own images were refused and built-in ones
    // taken instead; empty when they were not.
    virtual std::wstring OpenNotice() const { return {}; }
    // Keeps the current index as the previous one and takes `index`.
    virtual void SelectSkin(int index) = 0;
    virtual int CurrentSkin() const = 0;
    virtual int PreviousSkin() const = 0;
    // Icons for the tray extension's icon table: of the skin image with this
    // id, and of a picture file; 0 when there is none. DestroyIcon gives
    // one back.
    virtual intptr_t CreateSkinIcon(int image) { (void)image; return 0; }
    virtual intptr_t CreateAvatarIcon(const std::wstring& path) { (void)path; return 0; }
    virtual void DestroyIcon(intptr_t icon) { (void)icon; }
};

class CPlainSkin : public IAppSkin {
public:
    int Open() override { return 0; }
    void SelectSkin(int index) override
    {
        m_previous = m_current;
        m_current = index;
    }
    int CurrentSkin() const override { return m_current; }
    int PreviousSkin() const override { return m_previous; }

private:
    int m_current = 0;
    int m_previous = -1;
};

// Makes the singleton's skin resources with a naming style; none set:
// CPlainSkin. Set before the singleton is built.
using AppSkinFactory = std::function<std::shared_ptr<IAppSkin>(int namingStyle)>;
void SetAppSkinFactory(AppSkinFactory factory);
