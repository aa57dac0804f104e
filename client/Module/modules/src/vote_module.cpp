/*
 * Sends vote requests and turns the replies into signals on the view. Each request takes a packet
 * id, registers a reply handler under it and then sends its stanza. The handler runs on the parse
 * thread, copies what is needed into a Reply and queues the rest for the UI thread, where the
 * result is matched with m_ballots or m_creations by packet id and announced through notice. A
 * list reply is compared with the ids from SetKnownIds, which must be set beforehand, and leads to
 * further detail requests.
 */
#include "modules/vote_module.h"

#include "message/stanza_readers.h"
#include "module/request.h"
#include "stanza_util.h"

#include <algorithm>

using modules::AddElement;

// Everything a vote reply handler needs, read on the parse thread.
struct CVoteModule::Reply {
    // True when the attribute is present, even with an empty value, which the text in type alone
    // could not tell apart.
    bool hasType = false;
    std::wstring type;
    bool hasId = false;
    bool hasError = false;
    std::wstring error;
    bool listOk = false;
    std::vector<std::wstring> expired;
    std::vector<std::wstring> current;
    bool voteOk = false;
    VoteRecord vote;
    // The id the server gave a created vote; the rest of that vote comes from m_creations.
    std::wstring newVoteId;
    int packetId = 0;
};

namespace {

enum class ReplyKind { List, Detail, Cast, Create, Delete };

// Copies everything out of the document, because the UI thread works on the result after the parse
// handler has returned. Cast and delete replies need just the common fields.
std::shared_ptr<CVoteModule::Reply> ReadReply(CXmlDocument& document, ReplyKind kind, int packetId)
{
    auto reply = std::make_shared<CVoteModule::Reply>();
    reply->packetId = packetId;
    const XmlNode root = document.Root();
    reply->hasType = root && !root.attribute("type").empty();
    document.GetRootNodeAttribute(L"type", reply->type);
    reply->hasId = root && !root.attribute("id").empty();
    // GetErrorCode reports success with 0, so this is true when a code was read.
    reply->hasError = document.GetErrorCode(reply->error) == 0;
    switch (kind) {
    case ReplyKind::List:
        reply->listOk = UnPackVoteList(document, reply->expired, reply->current);
        break;
    case ReplyKind::Detail:
        reply->voteOk = UnPackVote(document, reply->vote);
        break;
    case ReplyKind::Create:
        document.GetSubNodeAttribute(L"vote", L"id", reply->newVoteId);
        break;
    default:
        break;
    }
    return reply;
}

// What the handler tells the registry; the module's own work follows on the
// UI thread.
bool HandlerResult(ReplyKind kind, const CVoteModule::Reply& reply)
{
    switch (kind) {
    case ReplyKind::List:
        if (!reply.hasType)
            return false;
        if (reply.type != L"ok")
            return true;
        return reply.listOk;
    case ReplyKind::Detail:
        // A detail reply counts as handled only if it is ok and the vote could be read.
        return reply.type == L"ok" && reply.voteOk;
    case ReplyKind::Cast:
        if (!reply.hasType)
            return false;
        // An error reply must also carry a readable code; other types pass.
        return reply.type != L"error" || reply.hasError;
    case ReplyKind::Create:
        if (!reply.hasType)
            return false;
        if (reply.type == L"ok")
            return reply.hasId;
        return reply.type != L"error";
    case ReplyKind::Delete:
        return reply.hasType;
    }
    return true;
}

// Keeps the order of what remains: ids {a, b, c} with known {b} become {a, c}.
void RemoveKnown(std::vector<std::wstring>& ids, const std::vector<std::wstring>& known)
{
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [&](const std::wstring& id) {
                                 return std::find(known.begin(), known.end(), id) != known.end();
                             }),
              ids.end());
}

// The opposite view to RemoveKnown: known {a, b} against listed {b, c} gives {a}, the votes the
// server no longer has in that list.
std::vector<std::wstring> Missing(const std::vector<std::wstring>& known, const std::vector<std::wstring>& listed)
{
    std::vector<std::wstring> missing;
    for (const std::wstring& id : known)
        if (std::find(listed.begin(), listed.end(), id) == listed.end())
            missing.push_back(id);
    return missing;
}

// Builds the outer element shared by the document-built requests. A null `to` leaves that
// attribute out. The returned node lives inside doc, so doc must outlast its use.
XmlNode VoteRequestRoot(CXmlDocument& doc, const wchar_t* type, const std::wstring* to, int packetId)
{
    XmlNode iq = AddElement(doc.Document(), doc.Document(), L"iq");
    SetNodeAttribute(L"vote", iq, L"method");
    SetNodeAttribute(type, iq, L"type");
    if (to)
        SetNodeAttribute(*to, iq, L"to");
    SetNodeAttributeInt64(iq, L"id", packetId);
    return iq;
}

} // namespace

CVoteModule::CVoteModule(IModuleView* view) : m_view(view)
{
    // The queue needs its window before the first request, since Post refuses calls without one.
    m_queue.Attach();
}

CVoteModule::~CVoteModule()
{
    // The reply handlers capture this, so they are dropped before the members they use are
    // destroyed.
    m_handlers.dropAll();
}

// The value often points to a local variable of the calling method, so a receiver must copy
// whatever it wants to keep after the signal.
void CVoteModule::notice(int kind, unsigned flag, intptr_t value)
{
    if (m_view)
        m_view->m_signal.emit(kind, flag, value);
}

void CVoteModule::SetKnownIds(std::vector<std::wstring> current, std::vector<std::wstring> expired)
{
    m_knownCurrent = std::move(current);
    m_knownExpired = std::move(expired);
}

// Joins the two threads: the inner handler reads the reply on the parse thread, and onUiThread
// gets it on the UI thread. The module's maps and id lists are touched only in the second part,
// which is why they need no lock. The kind comes in as an int because ReplyKind is local to this
// source.
int CVoteModule::registerReply(int id, int kind, std::function<void(Reply&)> onUiThread)
{
    const auto replyKind = static_cast<ReplyKind>(kind);
    return RegIQResult(
        id,
        [this, id, replyKind, onUiThread = std::move(onUiThread)](CXmlDocument& document) {
            auto reply = ReadReply(document, replyKind, id);
            // The reply is held by a shared pointer because it must outlive this handler and
            // because std::function needs a callable that can be copied.
            m_queue.Post([reply, onUiThread] { onUiThread(*reply); });
            return HandlerResult(replyKind, *reply);
        },
        &m_handlers);
}

// Returns 1 on every path, so the result says nothing about success. A failed registration is
// announced as a notice, and a failed send is logged.
int CVoteModule::RequestVoteList()
{
    const int id = NextPacketId();
    // Plain text is enough here, as the only inserted value is a number.
    const std::wstring stanza = L"<iq method=\"vote\" type=\"list\" id=\"" + std::to_wstring(id) + L"\"/>";
    const int registered =
        registerReply(id, static_cast<int>(ReplyKind::List), [this](Reply& reply) { OnHandleVoteListResult(reply); });
    if (registered != 0) {
        OVIK_CLIENT_LOG(L"注册 OnHandleVoteListResult 失败");
        notice(kVoteListNotice, 1, 1);
        return 1;
    }
    if (SendPacket(stanza) == -1)
        OVIK_CLIENT_LOG(L"发送请求包失败");
    return 1;
}

int CVoteModule::RequestVoteDetail(const std::wstring& voteId, int mode)
{
    if (voteId.empty())
        return 1;
    // The mode is not sent to the server. It decides the kind under which the answer is announced,
    // and so which list the vote ends up in.
    const int kind = mode == 0 ? kVoteCurrentDetail : kVoteExpiredDetail;
    const int id = NextPacketId();
    // Registered before sending, so that even a very quick reply finds its handler.
    const int registered =
        registerReply(id, static_cast<int>(ReplyKind::Detail), [this, kind](Reply& reply) { OnHandleVoteElementResult(kind, reply); });
    if (registered != 0) {
        OVIK_CLIENT_LOG(L"注册 OnHandleVoteElementResult 失败");
        notice(kind, 1, 1);
        return 1;
    }
    // Built as a document, so a vote id cannot add markup to the request.
    CXmlDocument doc;
    XmlNode iq = VoteRequestRoot(doc, L"get", nullptr, id);
    SetNodeAttribute(voteId, AddElement(doc.Document(), iq, L"vote"), L"id");
    if (SendPacket(GetNodeXml(iq)) == -1) {
        OVIK_CLIENT_LOG(L"发送请求包失败");
        return 1;
    }
    return 0;
}

// Returns 0 once the request is sent and 1 otherwise; the outcome of the vote follows as
// kVoteCastResult. Options {0, 2} become two option elements with the ids 0 and 2 inside the vote
// element.
int CVoteModule::CastVote(const std::wstring& voteId, const std::vector<int>& options)
{
    if (voteId.empty() || options.empty())
        return 1;
    const int id = NextPacketId();
    CXmlDocument doc;
    XmlNode iq = VoteRequestRoot(doc, L"vote", nullptr, id);
    XmlNode vote = AddElement(doc.Document(), iq, L"vote");
    SetNodeAttribute(voteId, vote, L"id");
    for (int option : options)
        SetNodeAttributeInt64(AddElement(doc.Document(), vote, L"option"), L"id", option);
    const std::wstring stanza = GetNodeXml(iq);
    const int registered =
        registerReply(id, static_cast<int>(ReplyKind::Cast), [this](Reply& reply) { GetToVoteResult(reply); });
    if (registered != 0) {
        OVIK_CLIENT_LOG(L"注册__GetToVoteResult失败");
        return 1;
    }
    // The reply is read without a vote id, so the id is kept under the packet id for
    // GetToVoteResult.
    m_ballots[id] = voteId;
    if (SendPacket(stanza) == -1) {
        OVIK_CLIENT_LOG(L"发送请求VOTE TO失败");
        return 1;
    }
    return 0;
}

int CVoteModule::CreateVote(const std::wstring& to, const VoteRecord* record)
{
    if (!record)
        return 1;
    const int id = NextPacketId();
    CXmlDocument doc;
    XmlNode iq = VoteRequestRoot(doc, L"set", &to, id);
    XmlNode vote = AddElement(doc.Document(), iq, L"vote");
    // The request says "multiple" where the vote store writes "multi"; the two words are not
    // interchangeable.
    SetNodeAttribute(record->single != 0 ? L"single" : L"multiple", vote, L"type");
    SetNodeAttribute(record->expireTime, vote, L"expire-time");
    SetNodeAttribute(record->title, vote, L"title");
    for (size_t i = 0; i < record->optionTexts.size(); ++i) {
        XmlNode option = AddElement(doc.Document(), vote, L"option");
        // An option's id is its index, so the texts {Yes, No} go out with the ids 0 and 1.
        SetNodeAttributeInt64(option, L"id", static_cast<int64_t>(i));
        SetNodeText(option, record->optionTexts[i]);
    }
    const std::wstring stanza = GetNodeXml(iq);
    const int registered =
        registerReply(id, static_cast<int>(ReplyKind::Create), [this](Reply& reply) { OnCreateVoteResult(reply); });
    if (registered != 0) {
        OVIK_CLIENT_LOG(L"注册__GetToVoteResult失败");
        return 1;
    }
    // The new vote has no ballots yet: one total of 0 per option.
    auto pending = std::make_unique<VoteRecord>(*record);
    pending->optionTotals.assign(pending->optionTexts.size(), 0);
    // The reply brings just the new id, so the whole record waits here until OnCreateVoteResult
    // completes it.
    m_creations[id] = std::move(pending);
    if (SendPacket(stanza) == -1) {
        OVIK_CLIENT_LOG(L"发送请求VOTE TO失败");
        return 1;
    }
    return 0;
}

int CVoteModule::DeleteVote(const std::wstring& voteId)
{
    if (voteId.empty())
        return 1;
    const int id = NextPacketId();
    CXmlDocument doc;
    XmlNode iq = VoteRequestRoot(doc, L"del", nullptr, id);
    SetNodeAttribute(voteId, AddElement(doc.Document(), iq, L"vote"), L"id");
    const std::wstring stanza = GetNodeXml(iq);
    const int registered =
        registerReply(id, static_cast<int>(ReplyKind::Delete), [this](Reply& reply) { OnDeleteVoteResult(reply); });
    if (registered != 0) {
        OVIK_CLIENT_LOG(L"注册__GetToVoteResult失败");
        return 1;
    }
    // Shares the map with CastVote. The handler registered for the packet id decides how the entry
    // is used.
    m_ballots[id] = voteId;
    if (SendPacket(stanza) == -1) {
        OVIK_CLIENT_LOG(L"发送请求VOTE TO失败");
        return 1;
    }
    return 0;
}

// Example: known current votes are {a, b}, and the server lists {b, c} as current and {a} as
// expired. Then a is announced as removed from the current votes, c is requested as a current
// vote, and a is requested again as an expired one. On failure the notice carries 2 for a reply
// that is not ok and 3 for a list that could not be read.
void CVoteModule::OnHandleVoteListResult(const Reply& reply)
{
    if (!reply.hasType || reply.type != L"ok") {
        notice(kVoteListNotice, 1, 2);
        return;
    }
    if (!reply.listOk) {
        notice(kVoteListNotice, 1, 3);
        return;
    }
    m_expiredIds = reply.expired;
    m_currentIds = reply.current;
    std::vector<std::wstring> goneExpired = Missing(m_knownExpired, m_expiredIds);
    if (!goneExpired.empty())
        notice(kVoteExpiredRemoved, 0, reinterpret_cast<intptr_t>(&goneExpired));
    // Removals must be announced before details are requested. A receiver that deletes by id would
    // otherwise throw away a vote that has just moved from current to expired.
    std::vector<std::wstring> goneCurrent = Missing(m_knownCurrent, m_currentIds);
    if (!goneCurrent.empty())
        notice(kVoteCurrentRemoved, 0, reinterpret_cast<intptr_t>(&goneCurrent));
    RemoveKnown(m_currentIds, m_knownCurrent);
    // The loop runs over a copy, because a failing request emits a notice, and whatever that
    // triggers must not disturb the iteration.
    const std::vector<std::wstring> newCurrent = m_currentIds;
    for (const std::wstring& id : newCurrent)
        if (!id.empty())
            RequestVoteDetail(id, 0);
    RemoveKnown(m_expiredIds, m_knownExpired);
    const std::vector<std::wstring> newExpired = m_expiredIds;
    for (const std::wstring& id : newExpired)
        if (!id.empty())
            RequestVoteDetail(id, 1);
}

// Failures are announced as kVoteListNotice with the same numbers as for the list, not under the
// kind asked for. On success the record belongs to the reply and is valid only during the signal.
void CVoteModule::OnHandleVoteElementResult(int kind, Reply& reply)
{
    if (reply.type != L"ok") {
        notice(kVoteListNotice, 1, 2);
        return;
    }
    if (!reply.voteOk) {
        notice(kVoteListNotice, 1, 3);
        return;
    }
    notice(kind, 0, reinterpret_cast<intptr_t>(&reply.vote));
}

void CVoteModule::GetToVoteResult(const Reply& reply)
{
    if (!reply.hasType)
        return;
    std::wstring voteId;
    // The entry is removed for success and error alike, as the request is finished either way. A
    // packet id without an entry leaves voteId empty.
    if (auto it = m_ballots.find(reply.packetId); it != m_ballots.end()) {
        voteId = it->second;
        m_ballots.erase(it);
    }
    if (reply.type == L"ok") {
        notice(kVoteCastResult, 0, reinterpret_cast<intptr_t>(&voteId));
    } else if (reply.type == L"error" && reply.hasError) {
        // With the flag set, the value is a number and not an address: 4 for the code 460, 5 for
        // other codes.
        notice(kVoteCastResult, 1, reply.error == L"460" ? 4 : 5);
    }
}

void CVoteModule::OnCreateVoteResult(Reply& reply)
{
    if (!reply.hasType)
        return;
    if (reply.type == L"ok") {
        if (!reply.hasId)
            return;
        // Stays null if no creation is waiting under this packet id, and the success is then
        // announced without a record. Otherwise the record is freed when this block ends, so
        // receivers need their own copy.
        std::unique_ptr<VoteRecord> record;
        if (auto it = m_creations.find(reply.packetId); it != m_creations.end()) {
            record = std::move(it->second);
            m_creations.erase(it);
            record->id = reply.newVoteId;
        }
        notice(kVoteCreated, 0, reinterpret_cast<intptr_t>(record.get()));
    } else if (reply.type == L"error" && reply.hasError) {
        // Here the value is the address of the error text, unlike the number used for a failed
        // cast.
        notice(kVoteCreated, 1, reinterpret_cast<intptr_t>(&reply.error));
    }
}

void CVoteModule::OnDeleteVoteResult(const Reply& reply)
{
    if (reply.type != L"ok")
        return;
    // Stays empty for an unknown packet id; the notice still goes out, and receivers have to
    // accept an empty list.
    std::vector<std::wstring> deleted;
    if (auto it = m_ballots.find(reply.packetId); it != m_ballots.end()) {
        deleted.push_back(it->second);
        m_ballots.erase(it);
    }
    notice(kVoteCurrentRemoved, 0, reinterpret_cast<intptr_t>(&deleted));
}
