#include "modules/proclaim_module.h"

#include "message/stanza_readers.h"
#include "module/request.h"
#include "stanza_util.h"

#include <algorithm>

using modules::AddElement;

namespace {

// The iq of every announcement request.
XmlNode AddRequestRoot(CXmlDocument& doc, const wchar_t* type, const std::wstring* to, const std::wstring& id)
{
    XmlNode iq = AddElement(doc.Document(), doc.Document(), L"iq");
    SetNodeAttribute(L"proclamation", iq, L"method");
    SetNodeAttribute(type, iq, L"type");
    if (to)
        SetNodeAttribute(*to, iq, L"to");
    SetNodeAttribute(id, iq, L"id");
    return iq;
}

std::wstring ProclamationIdStanza(const wchar_t* type, const std::wstring& packetId, const std::wstring& id)
{
    CXmlDocument doc;
    XmlNode iq = AddRequestRoot(doc, type, nullptr, packetId);
    XmlNode proclamation = AddElement(doc.Document(), iq, L"proclamation");
    SetNodeText(AddElement(doc.Document(), proclamation, L"id"), id);
    return GetNodeXml(iq);
}

} // namespace

CProclaimModule::CProclaimModule()
{
    m_queue.Attach();
}

CProclaimModule::~CProclaimModule()
{
    // Handlers first: a reply being read now finishes before the queue goes.
    m_handlers.dropAll();
}

void CProclaimModule::Init(platform::WindowHandle ownerWindow, IProclaimDialog* dialog)
{
    m_ownerWindow = ownerWindow;
    m_dialog = dialog;
}

void CProclaimModule::RequestProclaimList(const std::wstring& packetId)
{
    int id = 0;
    if (!modules::PacketIdValue(packetId, id))
        return;
    CXmlDocument doc;
    const std::wstring stanza = GetNodeXml(AddRequestRoot(doc, L"list", nullptr, packetId));
    const int registered = RegIQResult(
        id,
        [this](CXmlDocument& reply) {
            auto ids = std::make_shared<std::vector<std::wstring>>();
            if (!UnPackProclaimList(reply, *ids))
                return true;
            m_queue.Post([this, ids] { GetProclaimListResult(*ids); });
            return true;
        },
        &m_handlers);
    if (registered != 0) {
        OVIK_CLIENT_LOG(L"注册GetProclaimSendResult失败");
        return;
    }
    // As for every request here, one that did not go out takes its handler
    // back: no reply can come for it.
    if (SendPacket(stanza) == -1) {
        OVIK_CLIENT_LOG(L"发送strPack失败");
        platform::UnReg_IQ_Result(id);
    }
}

int CProclaimModule::SendProclaim(const std::wstring& expireTime, const std::wstring& packetId, const std::wstring& to,
                                  const std::wstring& subject, const std::wstring& body)
{
    int id = 0;
    if (!modules::PacketIdValue(packetId, id))
        return 0;
    CXmlDocument doc;
    XmlNode iq = AddRequestRoot(doc, L"set", &to, packetId);
    SetNodeText(AddElement(doc.Document(), iq, L"expire-time"), expireTime);
    SetNodeText(AddElement(doc.Document(), iq, L"subject"), subject);
    SetNodeText(AddElement(doc.Document(), iq, L"body"), body);
    const std::wstring stanza = GetNodeXml(iq);
    const int registered = RegIQResult(
        id,
        [this](CXmlDocument& reply) {
            if (!UnPackProclaimReply(reply))
                return false;
            m_queue.Post([this] {
                if (m_dialog)
                    m_dialog->RefreshList();
            });
            return true;
        },
        &m_handlers);
    if (registered != 0) {
        OVIK_CLIENT_LOG(L"注册GetProclaimSendResult失败");
        return 0;
    }
    // A request that did not go out takes its handler back: no reply can
    // come for it.
    if (SendPacket(stanza) == -1) {
        OVIK_CLIENT_LOG(L"发送strPack失败");
        platform::UnReg_IQ_Result(id);
        return 0;
    }
    return 1;
}

void CProclaimModule::RequestProclaimDetail(const std::wstring& proclaimId)
{
    const int id = NextPacketId();
    const std::wstring stanza = ProclamationIdStanza(L"get", std::to_wstring(id), proclaimId);
    m_pending.push_back(proclaimId);
    const int registered = RegIQResult(
        id,
        [this, proclaimId](CXmlDocument& reply) {
            auto record = std::make_unique<SevenStringRecord>();
            if (!UnPackProclaim(reply, *record))
                record.reset();
            // The record travels in a shared holder: a queued call must be copyable.
            auto holder = std::make_shared<std::unique_ptr<SevenStringRecord>>(std::move(record));
            m_queue.Post([this, proclaimId, holder] { GetProclaimItemResult(proclaimId, std::move(*holder)); });
            return true;
        },
        &m_handlers);
    if (registered != 0) {
        OVIK_CLIENT_LOG(L"注册GetProclaimItemResult失败");
        dropPending(proclaimId);
        return;
    }
    if (SendPacket(stanza) == -1) {
        // Nothing went out: the handler is taken back, since no reply can come,
        // and the id is free to be asked for again by the next list.
        OVIK_CLIENT_LOG(L"发送strPack失败");
        platform::UnReg_IQ_Result(id);
        dropPending(proclaimId);
    }
}

void CProclaimModule::DeleteProclaim(const std::wstring& proclaimId)
{
    const int id = NextPacketId();
    const std::wstring stanza = ProclamationIdStanza(L"del", std::to_wstring(id), proclaimId);
    auto report = [this, proclaimId](bool deleted) {
        m_queue.Post([this, proclaimId, deleted] {
            if (m_dialog)
                m_dialog->OnProclaimDeleted(proclaimId, deleted);
        });
    };
    const int registered = RegIQResult(
        id,
        [report](CXmlDocument& reply) {
            report(UnPackProclaimReply(reply));
            return true;
        },
        &m_handlers);
    if (registered != 0) {
        OVIK_CLIENT_LOG(L"注册GetProclaimDeleteResult失败");
        report(false);
        return;
    }
    if (SendPacket(stanza) == -1) {
        OVIK_CLIENT_LOG(L"发送strPack失败");
        platform::UnReg_IQ_Result(id);
        report(false);
    }
}

void CProclaimModule::GetProclaimListResult(const std::vector<std::wstring>& ids)
{
    for (const std::wstring& id : ids) {
        if (m_dialog && m_dialog->HasProclaim(id))
            continue;
        if (std::find(m_pending.begin(), m_pending.end(), id) != m_pending.end())
            continue;
        RequestProclaimDetail(id);
    }
}

void CProclaimModule::GetProclaimItemResult(const std::wstring& requestedId, std::unique_ptr<SevenStringRecord> record)
{
    if (!record) {
        // An error reply (its handler is already spent): the id may be asked
        // for again by a later list rather than stay pending for good.
        dropPending(requestedId);
        return;
    }
    record->s7 = (m_dialog && m_dialog->IsProclaimRead(record->s1)) ? L"1" : L"0";
    dropPending(record->s1);
    // A reply naming another id still answers this request: the id asked
    // for is freed too, or it would stay pending for good.
    if (record->s1 != requestedId)
        dropPending(requestedId);
    if (m_dialog)
        m_dialog->OnProclaimItem(std::move(record), 0);
}

void CProclaimModule::dropPending(const std::wstring& id)
{
    auto it = std::find(m_pending.begin(), m_pending.end(), id);
    if (it != m_pending.end())
        m_pending.erase(it);
}
