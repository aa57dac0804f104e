// The MSN bridge's session with the service: the notification connection
// (sign-in, redirect, Passport, challenges, presence, friendly name), the
// contact list, and one switchboard connection per contact for chats.
// Thread-safe: the host's thread, the keep-alive thread and the receive
// threads all call in; one lock guards the state and the sends, and events
// are delivered outside it, one at a time, in the order they were raised.
#pragma once

#include "msn_reader.h"
#include "msn_tcp.h"

#include "platform/sync.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quasel {

// Values of the outside service; read from the program settings (section
// "MSN") so that they can change without a new build.
struct MsnSettings {
    std::string notificationHost;
    uint16_t notificationPort = 1863;
    std::string clientId;
    std::string clientCode;
    std::string passportUrls[3];   // by the Passport host selector
    std::string passportCaFile;
    std::string messengerSite;
    std::string htmlFolder;        // where MainPage.htm lives
    std::string linkHost;          // contact links in the page
    std::string userAgent;

    static MsnSettings Load();
};

// How long the notification server may leave a step of the sign-in (VER,
// CVR, USR) or, once signed in, a ping unanswered before the connection
// counts as lost. The Passport request has its own limits.
struct MsnTiming {
    std::chrono::milliseconds reply{30000};
};

// Called with (owner, event, text or null, value); see quasel.h.
using MsnEventFunction = void (*)(void* owner, int event, const char* text, int value);

constexpr int kMaxContacts = 200;
constexpr int kNoPendingContact = 99999;

class CMsnLoginClient : public std::enable_shared_from_this<CMsnLoginClient> {
public:
    static std::shared_ptr<CMsnLoginClient> Create(const MsnSettings& settings);
    static std::shared_ptr<CMsnLoginClient> Create(const MsnSettings& settings, platform::Clock& clock,
                                                   MsnTiming timing);
    ~CMsnLoginClient();
    CMsnLoginClient(const CMsnLoginClient&) = delete;
    CMsnLoginClient& operator=(const CMsnLoginClient&) = delete;

    // Waits for an event in progress on another thread before it returns, so
    // a cleared function is never called afterwards.
    void SetEventFunction(void* owner, MsnEventFunction function);
    void SetLogin(const std::string& account, const std::string& password, const std::string& host, uint16_t port);

    void StartLogin();
    void SignOut();
    void ChangeState(int state);
    void Rename(const std::string& name);
    // -2 when not signed in, -1 without a connection, 0 when sent.
    int SendPing();
    // Ends the notification connection when the server has left a sign-in
    // step or a ping unanswered for longer than the reply time-out, and
    // reports status 0 as for any lost connection. A switchboard request
    // left unanswered, or a switchboard session the peer has not joined,
    // for that long frees its contact (its texts stay queued for the next
    // session). The owner calls it regularly (the bridge's timer thread);
    // any thread.
    void CheckTimeouts();
    // Sends a chat text to the first contact whose account matches without
    // regard to case. False when there is no such contact.
    bool SendToContact(const std::string& account, const std::string& text);
    void AnswerAddRequest(const std::string& account, bool allow);
    // -1 without a connection, -2 when not signed in, 0 otherwise.
    int DoCommand(const std::string& command, int number);
    int DispMainPage();

private:
    struct NsConnection;
    struct SbConnection;
    struct CMsnUser;
    struct MsnGroup {
        std::string name;
        std::string id;
    };
    struct PendingEvent {
        int event;
        std::string text;
        bool hasText;
        int value;
    };
    // Blocking work a handler leaves for after the lock is released.
    struct Followup {
        enum Kind { None, Passport, Redirect, ConnectSwitchboard } kind = None;
        std::string challenge;
        std::shared_ptr<CMsnUser> contact;
        std::shared_ptr<SbConnection> connection;
        std::string host;
        uint16_t port = 0;
    };

    CMsnLoginClient(const MsnSettings& settings, platform::Clock& clock, MsnTiming timing);

    // --- all of these run with m_mutex held ---
    int nextTrId() { return ++m_trId; }
    bool sendNs(const std::string& line);
    void raise(int event, const std::string* text, int value);
    void raiseStatus(int code) { raise(0, nullptr, code); }
    void raiseText(int event, const std::string& text) { raise(event, &text, static_cast<int>(text.size())); }
    void parse(const std::string& line, Followup& followup);
    void onSignedIn(const std::string& line);
    void answerChallenge(const std::string& challenge);
    void handleLst(const std::string& line);
    bool parseContact(const std::string& line);
    std::string findGroupName(const std::string& id) const;
    void handlePresence(const std::string& line);
    void handleAdd(const std::string& line);
    void handleXfrSb(const std::string& line, Followup& followup);
    void handleRng(const std::string& line, Followup& followup);
    std::shared_ptr<CMsnUser> findContact(const std::string& account) const;
    int requestSwitchboard(CMsnUser& contact);
    int userInputMsg(CMsnUser& contact, const std::string& text);
    void flushQueued(CMsnUser& contact);
    bool prepareSbInit(const std::shared_ptr<CMsnUser>& contact, std::string_view address, std::string_view cookie,
                       std::string_view sessionId, Followup& followup);
    void doRecvedStr(CMsnUser& contact, const MsnItem& item);
    void doMsg(CMsnUser& contact, const std::string& payload);
    void resetSession();
    // The notification connection is gone while it was the current one:
    // drops it and the session built on it, and reports status 0, the
    // status after which the host shows the account signed out.
    void connectionLost();
    void endSession();
    // A sign-in step goes out: its answer is awaited from now on (taken
    // before the send, so that the answer never predates it).
    void awaitStep() { m_awaitingSince = m_clock.nowMs(); }
    bool sendSbMessage(CMsnUser& contact, const std::string& text);

    // --- these take the lock themselves ---
    void connectServer(const std::string& host, uint16_t port);
    void runFollowup(Followup& followup);
    void runPassport(const std::string& challenge);
    void connectSwitchboard(Followup& followup);
    void onNsData(const std::shared_ptr<NsConnection>& connection, const char* data, int length);
    void onSbData(const std::shared_ptr<CMsnUser>& contact, const std::shared_ptr<SbConnection>& connection,
                  const char* data, int length);
    // Delivers the queued events and drops retired connections, outside m_mutex.
    void flush();

    const MsnSettings m_settings;
    platform::Clock& m_clock;
    const MsnTiming m_timing;
    mutable std::recursive_mutex m_mutex;
    std::recursive_mutex m_dispatchMutex; // held while an event is delivered
    void* m_owner = nullptr;              // guarded by m_dispatchMutex
    MsnEventFunction m_eventFunction = nullptr;

    std::string m_host;
    uint16_t m_port = 1863;
    std::string m_account;
    std::string m_password;
    std::string m_friendlyName;
    std::string m_ticket;
    std::shared_ptr<NsConnection> m_ns;
    int m_trId = 1;
    bool m_signedIn = false;
    bool m_redirect = false;
    int m_presence = 0;
    int m_passportSelector = 2;
    int64_t m_awaitingSince = -1; // clock time of the oldest unanswered step or ping; -1: none
    std::vector<std::shared_ptr<CMsnUser>> m_contacts;
    std::vector<MsnGroup> m_groups;
    int m_expectedContacts = 0;
    int m_receivedContacts = 0;
    // Outstanding switchboard requests by their transaction id.
    std::map<int, std::shared_ptr<CMsnUser>> m_switchboardRequests;
    // Accounts that added this one and wait for the host's answer (lower case).
    std::map<std::string, std::string> m_addRequests;
    std::deque<PendingEvent> m_events;
    std::vector<std::shared_ptr<void>> m_retired; // connections to stop outside the lock
};

} // namespace quasel
