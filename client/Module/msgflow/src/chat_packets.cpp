// Chat and group-chat stanzas, room creation and the history bodies.
#include "msgflow/chat_packets.h"

#include "common/xml_document.h"
#include "log_util.h"
#include "message/stanza_readers.h"
#include "module/request.h"
#include "msgflow/context.h"
#include "platform/history_store.h"

#include <algorithm>
#include <ctime>

// "]]>" cannot stand inside one CDATA section, so the text is cut after each
// "]]" and continued in the next section.
void AppendCDataText(pugi::xml_document& doc, XmlNode body, const std::wstring& text)
{
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(L"]]>", start);
        if (end == std::wstring::npos) {
            AppendXmlChild(body, CreateXmlCDATASection(doc, std::wstring_view(text).substr(start)));
            return;
        }
        AppendXmlChild(body, CreateXmlCDATASection(doc, std::wstring_view(text).substr(start, end + 2 - start)));
        start = end + 2;
    }
}

namespace {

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
    AppendXmlChild(root, title);
    AppendXmlChild(root, body);
    return GetNodeXml(root);
}

std::wstring CChatMsgMgr::GetFileHistoryXml(const std::wstring& text) const
{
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

std::wstring CSingleChatMsgMgr::GetNudgePack(const std::wstring& peer) const
{
    return L"<message to=\"" + XmlEscape(peer) + L"\" type=\"event\"><x method=\"nudge\"/></message>";
}

std::wstring CSingleChatMsgMgr::GetTypingPack(const std::wstring& peer) const
{
    return L"<message to=\"" + XmlEscape(peer) + L"\" type=\"event\"><x method=\"typing\"/></message>";
}

void CSingleChatMsgMgr::NoteSent(const std::wstring& peer)
{
    std::lock_guard lock(m_sentMutex);
    auto [it, added] = m_sent.try_emplace(peer, 0u);
    if (added) {
        if (m_sentOrder.size() >= kMaxPeers) {
            m_sent.erase(m_sentOrder.front());
            m_sentOrder.erase(m_sentOrder.begin());
        }
        m_sentOrder.push_back(peer);
    }
    if (it->second < kMaxPerPeer)
        ++it->second;
}

bool CSingleChatMsgMgr::TakeRefusal(const std::wstring& peer)
{
    std::lock_guard lock(m_sentMutex);
    auto it = m_sent.find(peer);
    if (it == m_sent.end())
        return false;
    if (--it->second == 0) {
        m_sent.erase(it);
        m_sentOrder.erase(std::find(m_sentOrder.begin(), m_sentOrder.end(), peer));
    }
    return true;
}

// ---- Rooms ----------------------------------------------------------------------

int CMulChatMsgMgr::CreateMulChat(const std::wstring& subject, const std::vector<std::wstring>& members)
{
    const int id = NextPacketId();
    {
        std::lock_guard lock(m_mutex);
        m_creations[id] = Creation{members, subject};
    }
    const std::wstring stanza = L"<ciq type=\"set\" method=\"muc\" id=\"" + std::to_wstring(id) + L"\" subject=\"" +
                                XmlEscape(subject) + L"\"/>";
    auto forget = [this, id] {
        std::lock_guard lock(m_mutex);
        m_creations.erase(id);
    };
    if (RegCIQResult(id, [this, id](CXmlDocument& reply) { return OnCreateMulChat(id, reply); }, &m_replies) != 0) {
        OVIK_CLIENT_LOG(L"注册OnCreateMulChat失败");
        forget();
        return 1;
    }
    if (SendPacket(stanza) == -1) {
        OVIK_CLIENT_LOG(L"发送strAvatarPack失败");
        platform::UnRegResult(platform::ResultKind::CIQ, id);
        forget();
        return 1;
    }
    return 0;
}

bool CMulChatMsgMgr::OnCreateMulChat(int requestId, CXmlDocument& reply)
{
    Creation creation;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_creations.find(requestId);
        if (it == m_creations.end())
            return false;
        creation = std::move(it->second);
        m_creations.erase(it);
    }
    std::wstring type;
    if (reply.GetRootNodeAttribute(L"type", type) != 0 || type != L"ok")
        return false;
    std::wstring room;
    reply.GetRootNodeAttribute(L"muc", room);
    SetRoomSubject(room, creation.subject);
    return InviteUsers(creation.members, room);
}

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
    record.subject = RoomSubject(room);
    record.id = ParseDecimal64(room);
    WriteHistoryRecord(record);
    return true;
}

void CMulChatMsgMgr::ModifySubject(const std::wstring& room, const std::wstring& subject)
{
    if (SendPacket(RoomPresence(room, L"modify", L"subject", subject)) >= 0)
        SetRoomSubject(room, subject);
}

void CMulChatMsgMgr::KickOut(const std::wstring& room, const std::wstring& member)
{
    SendPacket(RoomPresence(room, L"kickout", L"to", member));
}

void CMulChatMsgMgr::LeaveRoom(const std::wstring& room)
{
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

std::wstring CMulChatMsgMgr::RoomSubject(const std::wstring& room) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_subjects.find(room);
    return it == m_subjects.end() ? std::wstring() : it->second;
}

size_t CMulChatMsgMgr::PendingCreations() const
{
    std::lock_guard lock(m_mutex);
    return m_creations.size();
}
