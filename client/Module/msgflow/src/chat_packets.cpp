// Chat and group-chat stanzas, room creation and the history bodies.
#include "msgflow/chat_packets.h"

#include "common/xml_document.h"
#include "log_util.h"
#include "message/stanza_readers.h"
#include "module/request.h"
#include "msgflow/context.h"
#include "platform/history_store.h"
#include "utility/user_set.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

// "]]>" cannot stand inside one CDATA section, so the text is cut after each
// "]]" and continued in the next section.
void AppendCDataText(pugi::xml_document& doc, XmlNode body, const std::wstring& text)
{
    // The text "a]]>b" gives two sections, "a]]" and ">b", which a reader joins back into the same
    // text. Empty text still gets one empty section, since the final append runs in any case.
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(L"]]>", start);
        if (end == std::wstring::npos) {
            AppendXmlChild(body, CreateXmlCDATASection(doc, std::wstring_view(text).substr(start)));
            return;
        }
        // The cut falls between "]]" and ">", so neither section holds the closing mark. The next
        // search starts at the ">", past the "]]" just written, so the same match cannot come up
        // again and the loop ends.
        AppendXmlChild(body, CreateXmlCDATASection(doc, std::wstring_view(text).substr(start, end + 2 - start)));
        start = end + 2;
    }
}

namespace {

// Shared by the one-to-one and the room message, which differ in root name, type and flag. A null
// flag leaves the attribute out altogether. The text goes in as CDATA, so markup typed by the user
// stays text.
std::wstring BodyPack(const wchar_t* rootName, const std::wstring& to, const wchar_t* type, const wchar_t* flag,
                      const std::wstring& text, const FontRecord& font, uint32_t color)
{
    pugi::xml_document doc;
    XmlNode root = CreateXmlElement(doc, rootName);
    SetNodeAttribute(to, root, L"to");
    SetNodeAttribute(type, root, L"type");
    if (flag)
        SetNodeAttribute(flag, root, L"flag");
    XmlNode body = CreateXmlElement(doc, L"body");
    AppendCDataText(doc, body, text);
    SetMsgFontAttributes(body, font, color);
    AppendXmlChild(root, body);
    return GetNodeXml(root);
}

// A null extraName means the stanza has no further attribute and extraValue is ignored, as
// LeaveRoom uses it. The subject change and the kick-out each pass one name and value.
std::wstring RoomPresence(const std::wstring& room, const wchar_t* type, const wchar_t* extraName,
                          const std::wstring& extraValue)
{
    pugi::xml_document doc;
    XmlNode root = CreateXmlElement(doc, L"cpresence");
    SetNodeAttribute(room, root, L"muc");
    SetNodeAttribute(type, root, L"type");
    if (extraName)
        SetNodeAttribute(extraValue, root, extraName);
    return GetNodeXml(root);
}

} // namespace

// Both the stanzas sent and the text history bodies get their font from here, so changing a name
// or a form changes the wire format and the stored history together. The three style flags are
// written as the words true and false, not as numbers.
void SetMsgFontAttributes(pugi::xml_node body, const FontRecord& font, uint32_t color)
{
    SetNodeAttributeInt64(body, L"color", color);
    SetNodeAttributeInt64(body, L"height", font.height);
    SetNodeAttributeInt64(body, L"width", font.width);
    SetNodeAttributeInt64(body, L"escp", font.escapement);
    SetNodeAttributeInt64(body, L"ort", font.orientation);
    SetNodeAttributeInt64(body, L"weight", font.weight);
    SetNodeAttributeInt64(body, L"charset", font.charset);
    SetNodeAttribute(font.FaceName(), body, L"facename");
    SetNodeAttribute(font.italic ? L"true" : L"false", body, L"italic");
    SetNodeAttribute(font.strikeout ? L"true" : L"false", body, L"strikeout");
    SetNodeAttribute(font.underline ? L"true" : L"false", body, L"underline");
}

// Each id is followed by a semicolon, the last one too: "a" and "b" give "a;b;". No members give
// an empty string.
std::wstring JoinMemberList(const std::vector<std::wstring>& members)
{
    std::wstring list;
    for (const std::wstring& member : members) {
        list += member;
        list += L';';
    }
    return list;
}

// ---- History bodies -------------------------------------------------------------

std::wstring CChatMsgMgr::GetTextHistoryXml(const std::wstring& text, const FontRecord& font, uint32_t color) const
{
    pugi::xml_document doc;
    XmlNode root = CreateXmlElement(doc, L"historymessage");
    SetNodeAttribute(L"TEXT_MSG", root, L"type");
    XmlNode body = CreateXmlElement(doc, L"body");
    XmlNode title = CreateXmlElement(doc, L"title");
    SetMsgFontAttributes(body, font, color);
    SetNodeText(body, text);
    SetNodeText(title, L"");
    // The title goes in before the body, although it was made after it, so the stored element
    // order is title, then body.
    AppendXmlChild(root, title);
    AppendXmlChild(root, body);
    return GetNodeXml(root);
}

std::wstring CChatMsgMgr::GetFileHistoryXml(const std::wstring& text) const
{
    // Unlike the text form, a file entry has neither a title nor font attributes, just the type
    // and the text.
    pugi::xml_document doc;
    XmlNode root = CreateXmlElement(doc, L"historymessage");
    SetNodeAttribute(L"FILE_MSG", root, L"type");
    XmlNode body = CreateXmlElement(doc, L"body");
    SetNodeText(body, text);
    AppendXmlChild(root, body);
    return GetNodeXml(root);
}

// ---- One-to-one -----------------------------------------------------------------

std::wstring CSingleChatMsgMgr::GetChatMessagePack(const std::wstring& peer, const std::wstring& text,
                                                   const FontRecord& font, uint32_t color, bool autoReply,
                                                   bool offline) const
{
    // Both requests write the one flag; the offline request comes last.
    const wchar_t* flag = offline ? L"offline" : autoReply ? L"autoreply" : nullptr;
    return BodyPack(L"message", peer, L"chat", flag, text, font, color);
}

// The values put into the fixed stanzas are escaped: an id holding a quote,
// "<" or "&" must not change the stanza. Ordinary ids go as they are. A
// stanza is built whole, never cut to a buffer of fixed size, so a long id
// or subject never leaves it unclosed.
std::wstring CSingleChatMsgMgr::GetNudgePack(const std::wstring& peer) const
{
    return L"<message to=\"" + XmlEscape(peer) + L"\" type=\"event\"><x method=\"nudge\"/></message>";
}

std::wstring CSingleChatMsgMgr::GetTypingPack(const std::wstring& peer) const
{
    return L"<message to=\"" + XmlEscape(peer) + L"\" type=\"event\"><x method=\"typing\"/></message>";
}

// Counts messages sent to a peer so that TakeRefusal can match refusals against them. m_sent holds
// the counts and m_sentOrder the same peers by when they were first noted; both change together
// under m_sentMutex.
void CSingleChatMsgMgr::NoteSent(const std::wstring& peer)
{
    std::lock_guard lock(m_sentMutex);
    auto [it, added] = m_sent.try_emplace(peer, 0u);
    if (added) {
        // The new peer is in m_sent already but not yet in m_sentOrder, so the front is an older
        // peer and never the one being added. Its count is erased first because the key is read
        // from the front of the order list. `it` is used afterwards, so m_sent must be a container
        // whose iterators survive the erasing of another entry.
        if (m_sentOrder.size() >= kMaxPeers) {
            m_sent.erase(m_sentOrder.front());
            m_sentOrder.erase(m_sentOrder.begin());
        }
        m_sentOrder.push_back(peer);
    }
    // The count stops at kMaxPerPeer. Messages beyond it are not remembered, so no more than that
    // many refusals in a row are matched.
    if (it->second < kMaxPerPeer)
        ++it->second;
}

// Uses up one noted message: after two sends to a peer, two calls give true and a third gives
// false.
bool CSingleChatMsgMgr::TakeRefusal(const std::wstring& peer)
{
    std::lock_guard lock(m_sentMutex);
    auto it = m_sent.find(peer);
    if (it == m_sent.end())
        return false;
    // An entry is removed when it reaches zero, from both containers, so a stored count is at
    // least 1 here and the decrement cannot go below zero. It also frees a place under kMaxPeers.
    if (--it->second == 0) {
        m_sent.erase(it);
        m_sentOrder.erase(std::find(m_sentOrder.begin(), m_sentOrder.end(), peer));
    }
    return true;
}

// ---- Rooms ----------------------------------------------------------------------

// Each creation keeps its own members and subject under its request id, so
// a second creation before the first reply does not make the first room
// invite the second room's people.
int CMulChatMsgMgr::CreateMulChat(const std::wstring& subject, const std::vector<std::wstring>& members)
{
    const int id = NextPacketId();
    {
        // The creation is stored before the handler is registered and the request sent, because
        // the reply may be handled before SendPacket returns. The lock ends with this block, since
        // `forget` and OnCreateMulChat take it themselves.
        std::lock_guard lock(m_mutex);
        m_creations[id] = Creation{members, subject};
    }
    const std::wstring stanza = L"<ciq type=\"set\" method=\"muc\" id=\"" + std::to_wstring(id) + L"\" subject=\"" +
                                XmlEscape(subject) + L"\"/>";
    auto forget = [this, id] {
        std::lock_guard lock(m_mutex);
        m_creations.erase(id);
    };
    // The handler carries the request id, which leads the reply to its own members and subject. It
    // must be registered before the send, or a quick reply would find no handler.
    if (RegCIQResult(id, [this, id](CXmlDocument& reply) { return OnCreateMulChat(id, reply); }, &m_replies) != 0) {
        OVIK_CLIENT_LOG(L"注册OnCreateMulChat失败");
        forget();
        return 1;
    }
    if (SendPacket(stanza) == -1) {
        OVIK_CLIENT_LOG(L"发送strAvatarPack失败");
        // The handler goes first, then the stored creation. A handler that ran in between would
        // still find its entry; one that ran later would find none and return false.
        platform::UnRegResult(platform::ResultKind::CIQ, id);
        forget();
        return 1;
    }
    return 0;
}

// Finishes a creation: remembers the new room's subject and invites the members kept for this
// request.
bool CMulChatMsgMgr::OnCreateMulChat(int requestId, CXmlDocument& reply)
{
    Creation creation;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_creations.find(requestId);
        if (it == m_creations.end())
            return false;
        // The entry is taken out before the reply is examined, so a refused creation leaves
        // nothing behind. Moving it into a local lets the lock go before SetRoomSubject, which
        // locks again, and before the invitation is sent.
        creation = std::move(it->second);
        m_creations.erase(it);
    }
    std::wstring type;
    if (reply.GetRootNodeAttribute(L"type", type) != 0 || type != L"ok")
        return false;
    std::wstring room;
    reply.GetRootNodeAttribute(L"muc", room);
    // This must come before InviteUsers, which reads the subject back through RoomSubject for its
    // history record.
    SetRoomSubject(room, creation.subject);
    return InviteUsers(creation.members, room);
}

// True means the invitation was sent, not that it was accepted: no handler is registered for its
// id. The history record is written only after the send, and a failed write does not change the
// result.
bool CMulChatMsgMgr::InviteUsers(const std::vector<std::wstring>& members, const std::wstring& room)
{
    const int id = NextPacketId();
    const std::wstring list = JoinMemberList(members);
    const std::wstring stanza = L"<ciq to=\"" + XmlEscape(list) + L"\" type=\"invite\" muc=\"" + XmlEscape(room) +
                                L"\" id=\"" + std::to_wstring(id) + L"\"/>";
    if (SendPacket(stanza) == -1) {
        OVIK_CLIENT_LOG(L"发送InviteUser失败");
        return false;
    }
    his_feild_st record;
    record.type = L"room";
    record.from = MsgFlowContext().Account();
    record.to = list;
    record.time = static_cast<int64_t>(std::time(nullptr));
    // The room's own subject, not that of the room created last.
    record.subject = RoomSubject(room);
    record.id = ParseDecimal64(room);
    WriteHistoryRecord(record);
    return true;
}

void CMulChatMsgMgr::ModifySubject(const std::wstring& room, const std::wstring& subject)
{
    // The local subject follows only when the send succeeds; no answer from the server is awaited.
    if (SendPacket(RoomPresence(room, L"modify", L"subject", subject)) >= 0)
        SetRoomSubject(room, subject);
}

void CMulChatMsgMgr::KickOut(const std::wstring& room, const std::wstring& member)
{
    SendPacket(RoomPresence(room, L"kickout", L"to", member));
}

void CMulChatMsgMgr::LeaveRoom(const std::wstring& room)
{
    // Only the notice is sent here. The room's history members are removed by
    // DropRoomHistoryMembers, a call of its own.
    SendPacket(RoomPresence(room, L"leave", nullptr, {}));
}

std::wstring CMulChatMsgMgr::GetGroupMessagePack(const std::wstring& room, const std::wstring& text,
                                                 const FontRecord& font, uint32_t color) const
{
    return BodyPack(L"cmessage", room, L"muc", nullptr, text, font, color);
}

void CMulChatMsgMgr::SetRoomSubject(const std::wstring& room, const std::wstring& subject)
{
    std::lock_guard lock(m_mutex);
    m_subjects[room] = subject;
}

// Returns a copy made under the lock, so a later subject change does not touch it. An unknown room
// gives an empty string.
std::wstring CMulChatMsgMgr::RoomSubject(const std::wstring& room) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_subjects.find(room);
    return it == m_subjects.end() ? std::wstring() : it->second;
}

// Replaces the whole entry of the room. RoomHistoryRecord later takes the receivers and the record
// id from it.
void CMulChatMsgMgr::SetRoomHistoryMembers(const std::wstring& room, const std::wstring& joinedIds, int32_t number)
{
    std::lock_guard lock(m_mutex);
    m_historyMembers[room] = HistoryMembers{joinedIds, number};
}

void CMulChatMsgMgr::DropRoomHistoryMembers(const std::wstring& room)
{
    std::lock_guard lock(m_mutex);
    m_historyMembers.erase(room);
}

his_feild_st CMulChatMsgMgr::RoomHistoryRecord(const std::wstring& room, const std::wstring& sender,
                                               const std::wstring& text, int64_t time,
                                               const CUserSet* settings) const
{
    // RGB(27, 79, 116), as every room history body is written.
    constexpr uint32_t kHistoryColor = 0x00744F1B;
    his_feild_st record;
    record.type = L"multi";
    record.from = sender;
    record.time = time;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_historyMembers.find(room); it != m_historyMembers.end()) {
            record.to = it->second.joinedIds;
            record.id = it->second.number;
        }
    }
    // A room none of whose events was seen yet is known by its id alone.
    if (record.id == 0)
        record.id = ParseRoomNumber(room);
    // The font comes from the settings passed in, not from the message. Without settings a default
    // font record is written.
    const FontRecord font = settings ? ChatFontRecord(settings->charFormat, kRoomFontDpi) : FontRecord{};
    // The colour keeps red in its lowest byte: 0x1B is 27, 0x4F is 79 and 0x74 is 116.
    record.content = GetTextHistoryXml(text, font, kHistoryColor);
    return record;
}

// Counts creations still waiting for a reply; answered ones and those that failed to register or
// send are gone from the map.
size_t CMulChatMsgMgr::PendingCreations() const
{
    std::lock_guard lock(m_mutex);
    return m_creations.size();
}

// Reads the leading digits and stops at the first other character: "123@x" gives 123, while "abc"
// and an empty text give 0. Callers therefore take 0 as no number.
int32_t ParseRoomNumber(const std::wstring& text)
{
    int64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            break;
        value = value * 10 + (c - L'0');
        // Checked after each digit, so the 64-bit value never comes near overflowing however long
        // the text is. "2147483647" is kept and "2147483648" gives 0.
        if (value > INT32_MAX)
            return 0; // not a room number this client can hold
    }
    return static_cast<int32_t>(value);
}

FontRecord ChatFontRecord(const ChatCharFormat& format, int dpiY)
{
    FontRecord font;
    font.SetFaceName(format.szFaceName);
    font.charset = format.bCharSet;
    // Bold is all that is carried over of the weight: 700 with it, 400 without.
    font.weight = (format.dwEffects & CFE_BOLD) ? 700 : 400;
    font.italic = (format.dwEffects & CFE_ITALIC) ? 1 : 0;
    font.underline = (format.dwEffects & CFE_UNDERLINE) ? 1 : 0;
    font.strikeout = (format.dwEffects & CFE_STRIKEOUT) ? 1 : 0;
    // The height in pixels, negative (a character height): twips * dpi /
    // 1440, halves rounded away from zero.
    const int64_t product = static_cast<int64_t>(format.yHeight) * dpiY;
    // At 96 dpi, 180 twips give 17280; adding 720 and dividing by 1440 gives 12, so the height is
    // -12. 158 twips give 15168, which is 10.53 pixels and becomes 11. The product is 64-bit so
    // that a large height cannot overflow it.
    const int64_t pixels = (product < 0 ? -product + 720 : product + 720) / 1440;
    font.height = static_cast<int32_t>(product < 0 ? pixels : -pixels);
    return font;
}

// True also when nothing is due, so false means that the room manager is absent or the store
// failed.
bool WriteRoomHistory(const RoomMessageRecord& record)
{
    // A nudge is a notice, not a message; an empty body shows nothing.
    if (record.type == L"nudge" || record.body.empty())
        return true;
    IMsgFlowContext& context = MsgFlowContext();
    CMulChatMsgMgr* rooms = context.GetMulChatMsgMgr();
    if (!rooms)
        return false;
    // An arrival time of 0 counts as not set, and the current time is used instead.
    const int64_t time = record.arrived != 0 ? record.arrived : static_cast<int64_t>(context.Now());
    return WriteHistoryRecord(rooms->RoomHistoryRecord(record.to, record.from, record.body, time, context.GetUserSet()));
}
