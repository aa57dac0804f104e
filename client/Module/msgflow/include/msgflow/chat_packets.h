// Builders of the one-to-one and group-chat stanzas and of the history
// bodies under which chat traffic is stored, and the room-creation flow
// (create, wait for the room id, invite).
#pragma once

#include "common/xml_document.h"
#include "message/records.h"
#include "platform/result_registry.h"

#include <pugixml.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

class CXmlDocument;
class CUserSet;
struct ChatCharFormat;
struct his_feild_st;

// Any thread; no state.
class CChatMsgMgr {
public:
    virtual ~CChatMsgMgr() = default;
    // historymessage type "TEXT_MSG": an empty title, then the body with the
    // text and the font attributes.
    std::wstring GetTextHistoryXml(const std::wstring& text, const FontRecord& font, uint32_t color) const;
    // historymessage type "FILE_MSG" with one body holding the notice text.
    std::wstring GetFileHistoryXml(const std::wstring& text) const;
};

// Any thread. Keeps, per peer, how many of the user's messages went out
// that the server may still refuse.
class CSingleChatMsgMgr : public CChatMsgMgr {
public:
    // The chat stanza. With both requests set the flag is "offline".
    std::wstring GetChatMessagePack(const std::wstring& peer, const std::wstring& text, const FontRecord& font,
                                    uint32_t color, bool autoReply, bool offline) const;
    std::wstring GetNudgePack(const std::wstring& peer) const;
    std::wstring GetTypingPack(const std::wstring& peer) const;

    // A chat message to the peer went out.
    void NoteSent(const std::wstring& peer);
    // A refusal of a message to the peer: true, and that message is settled,
    // when one went out that no refusal has answered yet; false otherwise.
    bool TakeRefusal(const std::wstring& peer);

    // How many peers and messages per peer are remembered; beyond them the
    // oldest peer is forgotten and a peer's count stays at the cap.
    static constexpr size_t kMaxPeers = 256;
    static constexpr unsigned kMaxPerPeer = 1000;

private:
    mutable std::mutex m_sentMutex;
    std::map<std::wstring, unsigned> m_sent;     // by peer
    std::vector<std::wstring> m_sentOrder;       // peers, oldest first
};

// Thread-safe: creation and the room stanzas run on the UI thread, the
// creation reply on the parse thread. Each creation keeps its own members
// and subject until its reply comes, so two creations in flight never mix.
class CMulChatMsgMgr : public CChatMsgMgr {
public:
    // 0 when the creation request was sent.
    int CreateMulChat(const std::wstring& subject, const std::vector<std::wstring>& members);
    // The creation reply of request `requestId`.
    bool OnCreateMulChat(int requestId, CXmlDocument& reply);
    // Sends the invitation and writes the room record; false when the send failed.
    bool InviteUsers(const std::vector<std::wstring>& members, const std::wstring& room);
    void ModifySubject(const std::wstring& room, const std::wstring& subject);
    void KickOut(const std::wstring& room, const std::wstring& member);
    void LeaveRoom(const std::wstring& room);
    std::wstring GetGroupMessagePack(const std::wstring& room, const std::wstring& text, const FontRecord& font,
                                     uint32_t color) const;
    // The subject the room is known under (its creation, the last change
    // made or announced); empty when unknown.
    void SetRoomSubject(const std::wstring& room, const std::wstring& subject);
    std::wstring RoomSubject(const std::wstring& room) const;
    // Whom a room's message records name and the number they are filed
    // under, as the room's window last learnt them from the room's events
    // (UI thread); the reader writes received messages with them. Dropped
    // with the window: a room without one has no members known and the
    // number its id gives.
    void SetRoomHistoryMembers(const std::wstring& room, const std::wstring& joinedIds, int32_t number);
    void DropRoomHistoryMembers(const std::wstring& room);
    // The "multi" record of a message in the room: from `sender`, at `time`
    // (seconds since 1970), its body the text in the user's chat font.
    his_feild_st RoomHistoryRecord(const std::wstring& room, const std::wstring& sender, const std::wstring& text,
                                   int64_t time, const CUserSet* settings) const;
    // Creation requests still waiting for their reply.
    size_t PendingCreations() const;

private:
    struct Creation {
        std::vector<std::wstring> members;
        std::wstring subject;
    };
    mutable std::mutex m_mutex;
    std::map<int, Creation> m_creations;          // by request id
    std::map<std::wstring, std::wstring> m_subjects; // by room id
    struct HistoryMembers {
        std::wstring joinedIds;
        int32_t number = 0;
    };
    std::map<std::wstring, HistoryMembers> m_historyMembers; // by room id
    platform::ResultOwner m_replies;
};

// Sets the font attributes of a message body, in the order every builder
// writes them (color, height, width, escp, ort, weight, charset, facename,
// italic, strikeout, underline).
void SetMsgFontAttributes(pugi::xml_node body, const FontRecord& font, uint32_t color);

// Appends the text to a body as CDATA; a "]]>" inside is split across two
// sections, which readers join back into the same text.
void AppendCDataText(pugi::xml_document& doc, pugi::xml_node body, const std::wstring& text);

// The number a room id's leading digits make; 0 when it has none or is too large.
int32_t ParseRoomNumber(const std::wstring& text);

// The user's chat font as a message's font attributes give it, at `dpiY`.
FontRecord ChatFontRecord(const ChatCharFormat& format, int dpiY);
// Rooms give their fonts at this resolution.
inline constexpr int kRoomFontDpi = 96;

// A received room message's history record, written on the reader as a
// chat's is (held and written with the burst's others); nudges and empty
// bodies write nothing. The store's success flag (true when nothing is due).
bool WriteRoomHistory(const RoomMessageRecord& record);

// The member list of an invitation: every id followed by ";".
std::wstring JoinMemberList(const std::vector<std::wstring>& members);
