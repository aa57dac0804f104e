// The sample organisation: accounts, an organisation tree and rosters read
// from fixture files (or generated), served over a ScriptedServer. It
// answers every request the client sends: sign-in, server configuration,
// roster and friend-group changes, vCards (read and changed), presence,
// contact requests and their answers (relayed between the two users), user
// search in pages, the organisation structure with its status and
// online-count requests, announcements, votes, SMS, system messages and
// keep-alive; it relays chat, event and file messages, keeps group-chat
// rooms (creation, invitations, subject changes, removals by the moderator,
// departures, room messages) and pushes mail notices. Anything else can be
// pushed to a signed-in user with Push. tests/support/README.md lists every
// request and how it is answered.
//
// Thread-safe (the server's reader threads call into it).
#pragma once

#include "imtest/scripted_server.h"

#include <pugixml.hpp>

#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace imtest {

// The mail domain of the sample organisation's accounts (sample/accounts.xml).
inline constexpr std::string_view kSampleDomain = "example.org";

// The uid of a sample account named by its local part, as the server and a
// signed-in client know it: SampleId("bob") is "bob@example.org". A name
// that already holds an '@' is returned as it is, so tests may pass either.
inline std::string SampleId(std::string_view name)
{
    std::string uid(name);
    if (uid.find('@') == std::string::npos)
        uid.append("@").append(kSampleDomain);
    return uid;
}
inline std::wstring SampleId(std::wstring_view name)
{
    std::wstring uid(name);
    if (uid.find(L'@') == std::wstring::npos) {
        uid += L'@';
        uid.append(kSampleDomain.begin(), kSampleDomain.end());
    }
    return uid;
}

struct SampleAccount {
    // uid is the account's mail address in the organisation's domain, the
    // id the client signs in with and compares its own id against.
    std::string uid, password, name, realname, gender, department, duty, email, telephone, extension, mobilephone, mood;
    std::string birthday;           // "YYYY-MM-DD"
    uint32_t rights = 0;            // bits of Permissions() granted (others are sent as not granted)
    int unreadMail = 0;             // told after sign-in as the unread mail count
};

// One friend-list group of a roster.
struct RosterGroup {
    struct Item {
        std::string uid, name, realname;
    };
    std::string name, type, pos;
    std::vector<Item> items;
};

class SampleOrganisation {
public:
    // Reads accounts.xml, structure.xml and rosters.xml of a folder; false
    // with a reason when one is missing or malformed.
    bool Load(const std::string& folder, std::string* error = nullptr);
    // The fixtures in the source tree (OVIK_SOURCE_DIR, else the build's source folder).
    static std::string DefaultFolder();

    // Replaces the accounts and the organisation with `users` generated
    // members in departments several levels deep (Chinese names, ids
    // "u000001@<domain>", passwords "u000001-pw"); deterministic. The
    // fixture accounts stay and keep their places.
    void Generate(int users);

    // Installs the rules that answer every stanza the client sends. One
    // server per organisation; Push needs the server to be alive.
    void Install(ScriptedServer& server);
    // Sends a stanza to every connection of a signed-in user; false with a
    // reason when the stanza is not one XML element or nobody of that uid
    // is signed in.
    bool Push(const std::string& uid, const std::string& xml, std::string* error = nullptr);
    // A new mail for a signed-in user: the new-mail notice, then the
    // unread count one higher.
    bool NotifyNewMail(const std::string& uid, const std::string& from, const std::string& subject,
                       const std::string& body, std::string* error = nullptr);
    // The clock that stamps announcements, votes, room messages and system
    // messages and decides expiry, in seconds since 1970-01-01 UTC (default:
    // the system's). Set it before Install.
    void SetClock(std::function<std::time_t()> now);
    // The file relay node's address, sent in the configuration reply's
    // ftserver group (port 0: none).
    void SetFileRelay(const std::string& host, uint16_t port);
    // Turns one of the configuration reply's panel switches (its "panel"
    // group, such as enabled_mail_sso or enabled_sendsms) on or off; false
    // for a name the reply does not carry.
    bool SetPanelSwitch(const std::string& name, bool on);

    // The permission names the configuration reply carries, in its order;
    // an account's rights hold bit i for the name at i.
    static const std::vector<std::string>& Permissions();
    static uint32_t RightBit(const std::string& name);

    // What the client sends as password: Base64 of the password's bytes.
    static std::string EncodePassword(const std::string& password);

    std::string domain() const { return m_domain; }
    size_t memberCount() const;   // members in the organisation structure
    std::vector<std::string> accounts() const;
    const SampleAccount* account(const std::string& uid) const;
    // A member signed in elsewhere (without a connection to this server):
    // the directory's replies count it, and every signed-in client is told
    // ("unavailable" signs it out again).
    void SetPresence(ScriptedServer& server, const std::string& uid, const std::string& status);
    // Accounts signed in now, with their presence status texts.
    std::map<std::string, std::string> signedIn() const;
    // The connections signed in as the account.
    std::vector<int> ConnectionsOf(const std::string& uid) const;
    // The reply bodies, for tests that check a client against them.
    std::string ConfigReply(const std::string& id) const;
    std::string RosterReply(const std::string& uid) const;
    std::string VCardReply(const std::string& id, const std::string& uid) const;
    // The organisation document: iq > structure > group > group / user.
    std::string StructureReply(const std::string& id = "3") const;
    // Replies to the three directory requests of method "structure": every
    // signed-in member with its status and department; the online counts of
    // a path of departments (each nested in the one before, counting members
    // signed in anywhere below it); the members of chosen departments with
    // their status ("unavailable" when not signed in).
    std::string OnlineMembersReply(const std::string& id) const;
    std::string OnlineCountReply(const std::string& id, const std::vector<std::string>& path) const;
    std::string DepartmentStatusReply(const std::string& id, const std::vector<std::string>& departments) const;

    // The roster of a user as it is now (after friend-group changes).
    std::vector<RosterGroup> roster(const std::string& uid) const;
    // Search: the rows of one page and the total of all matching members.
    // `limit` is "offset,count" (empty: everything).
    static constexpr int kSearchPage = 50;

    // Server error codes of refused requests. The sign-in codes are the
    // ones the client's sign-in window explains.
    static constexpr int kBadPassword = 511;
    static constexpr int kUnknownAccount = 518;
    static constexpr int kNotSignedIn = 520;
    static constexpr int kUnknownRequest = 501;
    static constexpr int kNotAllowed = 525;
    static constexpr int kBadRequest = 400;
    static constexpr int kNotFound = 404;
    static constexpr int kAlreadyVoted = 460;
    // A message that would not fit in a frame once the server adds its
    // sender: answered with this code instead of being relayed.
    static constexpr int kTooLarge = 413;
    // A chat message for a receiver who is not online is held until the
    // receiver is, up to this many messages and bytes per receiver; one that
    // would not fit is answered with kOfflineStoreFull instead of being
    // held, and the messages held already stay.
    static constexpr size_t kMaxHeldMessages = 200;
    static constexpr size_t kMaxHeldBytes = 64u << 20;
    static constexpr int kOfflineStoreFull = 507;
    // The group of a system message meant for the whole organisation.
    static constexpr std::string_view kAllGroups = "all-group";
    // Broadcasts to all users kept for those not online when they were sent.
    static constexpr size_t kMaxBroadcasts = 100;

private:
    struct Proclamation {
        std::string id, sender, subject, body;
        std::string time, expireTime;         // decimal seconds since 1970-01-01 UTC
        std::vector<std::string> receivers;   // department ids; empty: everyone
    };
    // A system message to all users (of the organisation, or of a department
    // and those below it), kept for those who were not online.
    struct Broadcast {
        std::string department;       // empty: everyone
        std::string xml;              // the stanza as delivered
        std::set<std::string> reached; // users who have had it (or were online when it was sent)
    };
    struct Vote {
        std::string id, title, owner;
        std::string createTime, expireTime;   // decimal seconds since 1970-01-01 UTC
        bool single = true;
        std::vector<std::string> options;
        std::vector<int> totals;
        std::set<std::string> voters;
        std::vector<std::string> participants;   // empty: everyone
    };

    void OnStanza(ScriptedServer& server, const Stanza& stanza);
    void OnSearch(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    void OnGroupChange(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    void OnContactRequest(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    void OnVCardSet(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    void OnAvatar(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    void OnSystemMessage(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    void OnSms(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    void OnProclamation(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    void OnVote(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    void SendMailCount(ScriptedServer& server, const std::string& uid, int connection);
    // Tells the sender that its message was not passed on: the stanza's root
    // with type "error", its id and the receiver it named, and the code.
    void RefuseMessage(ScriptedServer& server, const Stanza& stanza, int code) const;
    void RefuseTooLarge(ScriptedServer& server, const Stanza& stanza) const { RefuseMessage(server, stanza, kTooLarge); }
    bool HasDepartment(const std::string& id) const;
    std::time_t NowSeconds() const;
    std::string ConfigReplyFor(const std::string& id, const std::string& uid) const;
    bool HasRight(const std::string& uid, const std::string& right) const;
    // The department ids a user belongs to, with every department above them.
    std::set<std::string> DepartmentsOf(const std::string& uid) const;
    std::string RosterXml(const std::string& uid) const;
    // The uid of an account named by its uid or by its local part; empty when unknown.
    std::string Canonical(const std::string& name) const;
    void OnAuth(ScriptedServer& server, const Stanza& stanza);
    void OnPresence(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    void OnMessage(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    void OnStructure(ScriptedServer& server, const Stanza& stanza);
    void OnDisconnect(ScriptedServer& server, int connection);
    void OnRoomRequest(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    void OnRoomPresence(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    void OnRoomMessage(ScriptedServer& server, const Stanza& stanza, const std::string& uid);
    // Sends `xml` to every connection of every user in `uids`.
    void SendToUsers(ScriptedServer& server, const std::vector<std::string>& uids, const std::string& xml) const;
    // One presence as a "user" element of a list, or as a whole "presence".
    std::string PresenceItem(const std::string& uid, const std::string& status, const char* element = "user") const;
    std::string UserOf(int connection) const;
    std::vector<int> ConnectionsOfLocked(const std::string& uid) const; // m_mutex held
    // The status the account has from its sessions still online; empty when
    // none is.
    std::string AccountStatusLocked(const std::string& uid) const; // m_mutex held
    void ForgetSessionStatusLocked(int connection);                 // m_mutex held

    mutable std::mutex m_mutex;
    std::string m_domain;
    std::map<std::string, SampleAccount> m_accounts;
    std::vector<std::string> m_order;
    std::string m_structure;                        // the structure element's XML
    pugi::xml_document m_structureDoc;              // the same, parsed
    // Each department's direct members as the status reply writes them, up
    // to the status's value: made whenever the structure is set
    // (StructureChanged, m_mutex held), so that a request for every
    // department, the first one included, copies text instead of walking
    // the tree.
    struct MemberText {
        std::string head;   // <user uid="…" realname="…" status="
        std::string uid;    // the status map's key
    };
    std::unordered_map<std::string, std::vector<MemberText>> m_memberText;
    void StructureChanged();
    std::map<std::string, std::vector<RosterGroup>> m_rosters;   // uid → friend-list groups
    std::map<std::string, std::string> m_avatars;   // avatar md5 → Base64 data
    std::map<std::string, std::string> m_avatarOf;  // uid → avatar md5
    std::set<std::pair<std::string, std::string>> m_contactRequests;   // requester, asked
    static constexpr size_t kMaxContactRequests = 10000;
    std::function<std::time_t()> m_now;             // empty: the system clock
    std::deque<Broadcast> m_broadcasts;             // the newest kMaxBroadcasts
    std::vector<Proclamation> m_proclamations;
    int m_lastProclamation = 100;
    std::map<std::string, Vote> m_votes;            // vote id → vote
    int m_lastVote = 200;
    std::string m_relayHost;
    uint16_t m_relayPort = 0;
    std::map<std::string, bool> m_panel;            // panel switch → on, where it differs from the default
    ScriptedServer* m_server = nullptr;
    std::map<int, std::string> m_sessions;          // connection → uid
    std::map<std::string, std::string> m_status;    // uid → presence status
    // The status each session last told, for the sessions that are online;
    // an account is online while one of its sessions is, with the status
    // the last of them told.
    std::map<int, std::string> m_sessionStatus;     // connection → presence status
    std::vector<int> m_sessionOrder;                // online connections, the last to tell a status last
    // Messages for users who were offline, delivered when they next come
    // online; bounded per user by count and bytes (kMaxHeldMessages,
    // kMaxHeldBytes).
    struct HeldMessages {
        std::deque<std::string> stanzas;
        size_t bytes = 0;
    };
    std::map<std::string, HeldMessages> m_held;     // receiver uid → messages
    std::set<std::string> m_away;                   // connected, presence unavailable
    struct Room {
        std::string subject;
        std::string moderator;
        std::vector<std::string> members;   // in joining order
    };
    std::map<std::string, Room> m_rooms;            // room number → room
    int m_lastRoom = 7000;
};

} // namespace imtest
