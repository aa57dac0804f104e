// The sample organisation: accounts, an organisation tree and rosters read
// from fixture files, served over a ScriptedServer. It answers auth, server
// configuration, roster, vCard, presence, the organisation structure and
// its status and online-count requests, and keep-alive, and
// relays chat messages and presence between signed-in clients. It also
// keeps group-chat rooms: creation (the creator moderates), invitations of
// signed-in users, subject changes, removals by the moderator, departures
// and room messages, each told to the room's members as the room's events.
//
// Thread-safe (the server's reader threads call into it).
#pragma once

#include "imtest/scripted_server.h"

#include <pugixml.hpp>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace imtest {

struct SampleAccount {
    std::string uid, password, name, realname, gender, department, duty, email, telephone, extension, mobilephone, mood;
};

class SampleOrganisation {
public:
    // Reads accounts.xml, structure.xml and rosters.xml of a folder; false
    // with a reason when one is missing or malformed.
    bool Load(const std::string& folder, std::string* error = nullptr);
    // The fixtures in the source tree (OVIK_SOURCE_DIR, else the build's source folder).
    static std::string DefaultFolder();

    // Installs the rules that answer every stanza the client sends.
    void Install(ScriptedServer& server);

    // What the client sends as password: Base64 of the password's bytes.
    static std::string EncodePassword(const std::string& password);

    std::string domain() const { return m_domain; }
    std::vector<std::string> accounts() const;
    const SampleAccount* account(const std::string& uid) const;
    // A member signed in elsewhere (without a connection to this server):
    // the directory's replies count it, and every signed-in client is told
    // ("unavailable" signs it out again).
    void SetPresence(ScriptedServer& server, const std::string& uid, const std::string& status);
    // Accounts signed in now, with their presence status texts.
    std::map<std::string, std::string> signedIn() const;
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

    // Server error codes of refused requests.
    static constexpr int kBadPassword = 401;
    static constexpr int kUnknownAccount = 404;
    static constexpr int kNotSignedIn = 403;
    static constexpr int kUnknownRequest = 501;

private:
    void OnStanza(ScriptedServer& server, const Stanza& stanza);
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
    std::vector<int> ConnectionsOf(const std::string& uid) const;

    mutable std::mutex m_mutex;
    std::string m_domain;
    std::map<std::string, SampleAccount> m_accounts;
    std::vector<std::string> m_order;
    std::string m_structure;                        // the structure element's XML
    pugi::xml_document m_structureDoc;              // the same, parsed
    std::map<std::string, std::string> m_rosters;   // uid → groups' XML
    std::map<int, std::string> m_sessions;          // connection → uid
    std::map<std::string, std::string> m_status;    // uid → presence status
    struct Room {
        std::string subject;
        std::string moderator;
        std::vector<std::string> members;   // in joining order
    };
    std::map<std::string, Room> m_rooms;            // room number → room
    int m_lastRoom = 7000;
};

} // namespace imtest
