/*
 * Queries the vCard of one contact and merges the reply into the details on show. A search row can
 * seed m_members first; RequestVCard then registers a reply handler and sends the stanza, and the
 * handler unpacks the card and passes it through m_poster to RefreshFromCard. m_pendingId ties a
 * card to the latest request, and the m_alive token ties it to an object that has not been closed
 * since.
 */
#include "addcontact/contact_details_logic.h"

#include "common/xml_document.h"
#include "event/client_log.h"
#include "message/stanza_readers.h"
#include "platform/log.h"

CContactDetailsLogic::CContactDetailsLogic(std::wstring uid, Peer peer, Poster poster)
    : m_uid(std::move(uid)), m_peer(std::move(peer)), m_poster(std::move(poster)),
      m_alive(std::make_shared<CContactDetailsLogic*>(this))
{
    m_members.account = m_uid;
    m_shown.account = m_uid;
}

CContactDetailsLogic::~CContactDetailsLogic()
{
    Close();
}

void CContactDetailsLogic::Close()
{
    m_owner.dropAll();
    // Replacing the token expires the weak_ptr held by closures already posted, so they do
    // nothing, while the object can still make new requests.
    m_alive = std::make_shared<CContactDetailsLogic*>(this);
    m_pendingId = 0;
}

void CContactDetailsLogic::FillFromSearchRow(const SearchResultRow& row)
{
    m_members.nickname = row.name;
    m_members.fullName = row.realname;
    m_members.gender = row.gender == L"F" ? L"女" : L"男";
    m_members.birthday = row.birthday;
}

bool CContactDetailsLogic::RequestVCard()
{
    if (m_uid.empty() || !m_peer.nextId || !m_peer.registerResult || !m_peer.send)
        return false;
    const int id = m_peer.nextId();
    const std::wstring request = L"<iq type=\"get\" to=\"" + XmlEscape(m_uid) + L"\" method=\"vcard\" id=\""
                                 + std::to_wstring(id) + L"\"/>";
    const std::wstring account = m_peer.account ? m_peer.account() : std::wstring();
    std::weak_ptr<CContactDetailsLogic*> alive = m_alive;
    Poster poster = m_poster;
    auto handler = [alive, poster, account, id](CXmlDocument& reply) {
        if (!reply.IsLoaded())
            reply.Load();
        if (!reply.IsLoaded())
            return false;
        std::wstring type;
        reply.GetRootNodeAttribute(L"type", type);
        if (type != L"ok")
            return true;
        SevenStringRecord card;
        UnPackBusinessCard(reply, card, account);
        poster([alive, card = std::move(card), id]() {
            auto self = alive.lock();
            // A card that answers an earlier request carries another id and is dropped here.
            if (self && (*self)->m_pendingId == id)
                (*self)->RefreshFromCard(card);
        });
        return true;
    };
    if (m_peer.registerResult(id, handler, &m_owner) != 0) {
        platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"注册QueryVCard失败");
        return false;
    }
    // Set before sending, so that a reply can match as soon as the request is out.
    m_pendingId = id;
    if (m_peer.send(request) < 0) {
        if (m_peer.unregister)
            m_peer.unregister(id);
        m_pendingId = 0;
        return false;
    }
    return true;
}

// Nickname, gender and birthday are not taken from the card and keep their search-row values; they
// reach m_shown here, together with the card's fields.
void CContactDetailsLogic::RefreshFromCard(const SevenStringRecord& card)
{
    m_members.fullName = card.s1;
    m_members.department = card.s2;
    m_members.duty = card.s3;
    m_members.email = card.s4;
    m_members.telephone = card.s5;
    m_members.mobile = card.s6;
    m_shown = m_members;
    m_pendingId = 0;
    if (onChanged)
        onChanged();
}
