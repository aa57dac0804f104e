/*
 * Connects the vote module, the local store and the dialog. A signal from the module enters
 * CVoteControl::OnModuleSignal, which picks a handler by kind; the handler updates the current or
 * expired list and the store, and passes the result to CVoteView, which turns it into window
 * messages. The intptr_t value travelling along has a different meaning for each kind and flag: a
 * record, a shared pointer, an id list, a text or a plain number. Sender and receiver must agree
 * on it, because the casts check nothing.
 */
#include "modules/vote_control.h"

namespace {

// Frees the heap-allocated shared pointer made by postRecord. That drops one reference; the record
// itself lives on while a list still holds it.
void DeleteRecordHolder(intptr_t lParam)
{
    delete reinterpret_cast<VoteRecordPtr*>(lParam);
}

const VoteRecordPtr* AsRecord(intptr_t value)
{
    return reinterpret_cast<const VoteRecordPtr*>(value);
}

// Keeps the order of the list. The entries are dereferenced unchecked, so the list must hold no
// null pointers.
std::vector<std::wstring> Ids(const VoteList& list)
{
    std::vector<std::wstring> ids;
    ids.reserve(list.size());
    for (const VoteRecordPtr& record : list)
        ids.push_back(record->id);
    return ids;
}

} // namespace

// The receiving end of postRecord: it takes over the holder and deletes it, so it may be called
// just once for a message. A zero lParam gives an empty pointer, as after a cast result without a
// known vote. It must not be used on a cast result with a non-zero flag, where lParam is a reason
// number and not an address.
VoteRecordPtr TakeVoteRecord(intptr_t lParam)
{
    if (!lParam)
        return {};
    std::unique_ptr<VoteRecordPtr> holder(reinterpret_cast<VoteRecordPtr*>(lParam));
    return *holder;
}

// ---- CVoteView --------------------------------------------------------------

CVoteView::CVoteView(platform::WindowHandle dialog) : m_dialog(dialog)
{
    // A list notice is accepted but produces no window message.
    m_handlers[kVoteListNotice] = [](unsigned, intptr_t) { return 0; };
    m_handlers[kVoteCreated] = [this](unsigned flag, intptr_t value) { return PostCreateVoteResult(flag, value); };
    m_handlers[kVoteCurrentDetail] = [this](unsigned flag, intptr_t value) { return PostNewCurrentVote(flag, value); };
    m_handlers[kVoteExpiredDetail] = [this](unsigned flag, intptr_t value) { return PostNewExpiredVote(flag, value); };
    m_handlers[kVoteExpiredRemoved] = [this](unsigned flag, intptr_t value) {
        return SendExpiredVotesRemoved(flag, value);
    };
    m_handlers[kVoteCurrentRemoved] = [this](unsigned flag, intptr_t value) {
        return SendCurrentVotesRemoved(flag, value);
    };
    m_handlers[kVoteCastResult] = [this](unsigned flag, intptr_t value) { return PostCastVoteResult(flag, value); };
    m_handlers[kVoteTotalsChanged] = [this](unsigned flag, intptr_t value) { return PostVoteTotalsChanged(flag, value); };
}

// Only the flag is passed on. On failure the module's value is the address of an error text inside
// the reply, which may be gone by the time a posted message is handled.
int CVoteView::PostCreateVoteResult(unsigned flag, intptr_t)
{
    if (platform::IsWindow(m_dialog))
        platform::PostMessage(m_dialog, WM_VOTE_CREATE_RESULT, flag, 0);
    return 0;
}

int CVoteView::PostNewCurrentVote(unsigned, intptr_t value) { return postRecord(WM_VOTE_NEW_CURRENT, value); }

int CVoteView::PostNewExpiredVote(unsigned, intptr_t value) { return postRecord(WM_VOTE_NEW_EXPIRED, value); }

int CVoteView::SendExpiredVotesRemoved(unsigned, intptr_t value) { return sendIds(WM_VOTE_EXPIRED_REMOVED, value); }

int CVoteView::SendCurrentVotesRemoved(unsigned, intptr_t value) { return sendIds(WM_VOTE_CURRENT_REMOVED, value); }

// The value has three forms here: a reason number when the flag is set, zero when the vote is not
// in the list, and otherwise the address of a shared pointer.
int CVoteView::PostCastVoteResult(unsigned flag, intptr_t value)
{
    if (!platform::IsWindow(m_dialog))
        return 0;
    // The number goes out as it is; treating it as a pointer in postRecord would read from a bogus
    // address.
    if (flag != 0) {
        platform::PostMessage(m_dialog, WM_VOTE_CAST_RESULT, flag, value);
        return 0;
    }
    if (!value) {
        platform::PostMessage(m_dialog, WM_VOTE_CAST_RESULT, 0, 0);
        return 0;
    }
    return postRecord(WM_VOTE_CAST_RESULT, value);
}

int CVoteView::PostVoteTotalsChanged(unsigned, intptr_t value) { return postRecord(WM_VOTE_TOTALS_CHANGED, value); }

// Kinds outside the table and kinds without a handler are ignored with 0.
int CVoteView::Dispatch(int kind, unsigned flag, intptr_t value)
{
    if (kind < 0 || kind >= static_cast<int>(m_handlers.size()) || !m_handlers[kind])
        return 0;
    return m_handlers[kind](flag, value);
}

// The value is the address of the caller's shared pointer, often a local variable, while the
// message is handled later. So a new shared pointer is put on the heap and its address posted. It
// shares the record instead of copying it, which means that totals changed in the meantime show up
// when the dialog reads it.
int CVoteView::postRecord(uint32_t message, intptr_t value)
{
    const VoteRecordPtr* record = AsRecord(value);
    if (!record || !*record || !platform::IsWindow(m_dialog))
        return 0;
    auto* holder = new VoteRecordPtr(*record);
    platform::PostMessage(m_dialog, message, 0, reinterpret_cast<intptr_t>(holder), DeleteRecordHolder);
    return 0;
}

// These messages are sent, not posted, and carry the address of a string in the caller's list. A
// dialog that wants to keep an id must copy it while handling the message.
int CVoteView::sendIds(uint32_t message, intptr_t value)
{
    const auto* ids = reinterpret_cast<const std::vector<std::wstring>*>(value);
    if (!ids)
        return 0;
    for (const std::wstring& id : *ids) {
        // Checked again for each id, since handling the previous message may have closed the
        // dialog.
        if (!platform::IsWindow(m_dialog))
            break;
        platform::SendMessage(m_dialog, message, 0, reinterpret_cast<intptr_t>(&id));
    }
    return 0;
}

// ---- CVoteControl -----------------------------------------------------------

CVoteControl::CVoteControl(platform::WindowHandle dialog, std::wstring storePath, VoteStore::TimeSource now)
    : m_view(std::make_unique<CVoteView>(dialog)),
      m_module(std::make_unique<CVoteModule>(m_view.get())),
      m_store(std::make_unique<VoteStore>(std::move(storePath), std::move(now)))
{
    // The table below has no entry for kVoteTotalsChanged: that kind is raised by
    // OnCurrentVoteDetail, straight at the view.
    m_view->m_signal.connect(this, &CVoteControl::OnModuleSignal);
    m_handlers[kVoteListNotice] = [this](unsigned flag, intptr_t value) { return OnVoteListNotice(flag, value); };
    m_handlers[kVoteCreated] = [this](unsigned flag, intptr_t value) { return OnCreateVoteResult(flag, value); };
    m_handlers[kVoteCurrentDetail] = [this](unsigned flag, intptr_t value) { return OnCurrentVoteDetail(flag, value); };
    m_handlers[kVoteExpiredDetail] = [this](unsigned flag, intptr_t value) { return OnExpiredVoteDetail(flag, value); };
    m_handlers[kVoteExpiredRemoved] = [this](unsigned flag, intptr_t value) { return OnExpiredVotesRemoved(flag, value); };
    m_handlers[kVoteCurrentRemoved] = [this](unsigned flag, intptr_t value) { return OnCurrentVotesRemoved(flag, value); };
    m_handlers[kVoteCastResult] = [this](unsigned flag, intptr_t value) { return OnCastVoteResult(flag, value); };
}

CVoteControl::~CVoteControl()
{
    // The order matters. Disconnecting first keeps late signals away from members being torn down,
    // and the module goes before the view because it holds a plain pointer to it.
    disconnect_all();
    m_current.clear();
    m_expired.clear();
    m_module.reset();
    m_view.reset();
    if (m_store)
        m_store->Close();
    m_store.reset();
}

void CVoteControl::OnModuleSignal(int kind, unsigned flag, intptr_t value)
{
    if (kind >= 0 && kind < static_cast<int>(m_handlers.size()) && m_handlers[kind])
        m_handlers[kind](flag, value);
}

// Opens the store on first use and tries again on later calls if that failed, so one failed open
// does not rule out saving later on.
bool CVoteControl::storeReady()
{
    if (!m_store)
        return false;
    if (!m_store->IsOpen())
        m_store->Open();
    return m_store->IsOpen();
}

int CVoteControl::RefreshVotes()
{
    // Only what the lists do not hold yet is added and shown, so a second
    // refresh while the dialog is open shows no vote twice.
    VoteList freshCurrent;
    VoteList freshExpired;
    // If the store cannot be opened, both fresh lists stay empty and the votes come from the
    // server alone.
    if (storeReady()) {
        VoteList stored;
        m_store->LoadVotes(stored, VoteStore::kCurrent);
        for (VoteRecordPtr& record : stored)
            if (!FindVoteInList(m_current, record->id) && !FindVoteInList(freshCurrent, record->id))
                freshCurrent.push_back(std::move(record));
        stored.clear();
        m_store->LoadVotes(stored, VoteStore::kExpired);
        for (VoteRecordPtr& record : stored)
            if (!FindVoteInList(m_expired, record->id) && !FindVoteInList(freshExpired, record->id))
                freshExpired.push_back(std::move(record));
    }
    // The stored votes must be in the lists before RequestVoteList runs, because it reports their
    // ids as known. Otherwise the details of all of them would be fetched again, and votes gone
    // from the server would not be noticed.
    m_current.insert(m_current.end(), freshCurrent.begin(), freshCurrent.end());
    m_expired.insert(m_expired.end(), freshExpired.begin(), freshExpired.end());
    ShowVotes(freshCurrent, freshExpired);
    RequestVoteList();
    return 1;
}

void CVoteControl::ShowVotes(const VoteList& current, const VoteList& expired)
{
    for (const VoteRecordPtr& record : current)
        m_view->Dispatch(kVoteCurrentDetail, 0, reinterpret_cast<intptr_t>(&record));
    for (const VoteRecordPtr& record : expired)
        m_view->Dispatch(kVoteExpiredDetail, 0, reinterpret_cast<intptr_t>(&record));
}

// The known ids are a snapshot taken before the request; the reply is compared with them to find
// both new and vanished votes.
void CVoteControl::RequestVoteList()
{
    m_module->SetKnownIds(Ids(m_current), Ids(m_expired));
    m_module->RequestVoteList();
}

// A null pointer asks for the details of all current votes, for example to refresh their totals.
// Mode 0 makes the answers arrive as current votes.
int CVoteControl::RequestVoteDetail(const std::wstring* voteId)
{
    if (voteId)
        return m_module ? m_module->RequestVoteDetail(*voteId, 0) : 1;
    const std::vector<std::wstring> ids = Ids(m_current);
    for (const std::wstring& id : ids)
        m_module->RequestVoteDetail(id, 0);
    return 0;
}

int CVoteControl::OnVoteListNotice(unsigned, intptr_t)
{
    return m_view ? 0 : 1;
}

// Handles both a new vote and fresh numbers for a listed one. A changed total is the sign of news:
// with 3 stored and 5 arriving, the totals are replaced, shown and saved; with 3 arriving, nothing
// happens. Title, options and times of a listed vote are left alone.
int CVoteControl::OnCurrentVoteDetail(unsigned flag, intptr_t value)
{
    if (!m_view)
        return 1;
    if (flag != 0)
        return 0;
    const auto* incoming = reinterpret_cast<const VoteRecord*>(value);
    if (!incoming)
        return 1;
    VoteRecordPtr stored;
    if (!incoming->id.empty() && FindVoteInList(m_current, incoming->id, &stored)) {
        // The pointer found is the one the list holds, so writing through it updates the list
        // entry as well.
        if (stored->total != incoming->total) {
            stored->total = incoming->total;
            stored->optionTotals = incoming->optionTotals;
            m_view->Dispatch(kVoteTotalsChanged, 0, reinterpret_cast<intptr_t>(&stored));
            if (storeReady())
                m_store->UpdateTotals(stored.get());
        }
        return 0;
    }
    // The incoming record belongs to the module's reply and ends with it, so the list needs its
    // own copy.
    auto copy = std::make_shared<VoteRecord>(*incoming);
    m_current.push_back(copy);
    m_view->Dispatch(kVoteCurrentDetail, 0, reinterpret_cast<intptr_t>(&copy));
    if (storeReady())
        m_store->AddVote(copy.get());
    return 0;
}

// Unlike a current vote, a listed expired one does not get new totals.
int CVoteControl::OnExpiredVoteDetail(unsigned flag, intptr_t value)
{
    if (!m_view)
        return 1;
    if (flag != 0)
        return 0;
    const auto* incoming = reinterpret_cast<const VoteRecord*>(value);
    if (!incoming)
        return 1;
    // A vote already listed as expired is not added a second time: when two
    // list refreshes are in flight, each asks for a new vote's detail, and the
    // second answer would show it twice and hand the store a second copy.
    if (FindVoteInList(m_expired, incoming->id))
        return 0;
    auto copy = std::make_shared<VoteRecord>(*incoming);
    m_expired.push_back(copy);
    m_view->Dispatch(kVoteExpiredDetail, 0, reinterpret_cast<intptr_t>(&copy));
    if (storeReady())
        m_store->AddVote(copy.get());
    return 0;
}

int CVoteControl::OnExpiredVotesRemoved(unsigned flag, intptr_t value)
{
    return votesRemoved(kVoteExpiredRemoved, flag, value);
}

int CVoteControl::OnCurrentVotesRemoved(unsigned flag, intptr_t value)
{
    return votesRemoved(kVoteCurrentRemoved, flag, value);
}

// Shared by both removal kinds; the kind selects the list and the member that remembers the ids.
// The dialog is told first, then the store, and the list is trimmed last.
int CVoteControl::votesRemoved(int kind, unsigned flag, intptr_t value)
{
    const auto* ids = reinterpret_cast<const std::vector<std::wstring>*>(value);
    // An empty list (a delete reply for an unknown request) keeps the last
    // removed ids as they were.
    if (flag != 0 || !ids || ids->empty())
        return 0;
    std::vector<std::wstring>& removed = kind == kVoteExpiredRemoved ? m_removedExpired : m_removedCurrent;
    // Copied into a member, so the ids remain available after the module's own list is gone.
    removed = *ids;
    m_view->Dispatch(kind, 0, reinterpret_cast<intptr_t>(&removed));
    // The store deletes by id alone, without regard to whether the vote is current or expired.
    if (m_store)
        for (const std::wstring& id : removed)
            m_store->DeleteVote(id);
    VoteList& list = kind == kVoteExpiredRemoved ? m_expired : m_current;
    for (const std::wstring& id : removed) {
        for (auto it = list.begin(); it != list.end(); ++it) {
            if ((*it)->id == id) {
                list.erase(it);
                // Erasing invalidates the iterator, so the search must stop here; one entry is
                // removed for each id.
                break;
            }
        }
    }
    return 0;
}

int CVoteControl::OnCastVoteResult(unsigned flag, intptr_t value)
{
    if (!m_view)
        return 0;
    if (flag != 0) {
        m_view->Dispatch(kVoteCastResult, flag, value);
        return 0;
    }
    // On success the value is the address of the vote's id, and the view wants the record, so it
    // is looked up here. An id that is empty or not listed still reports success, with 0 in place
    // of the record.
    const auto* voteId = reinterpret_cast<const std::wstring*>(value);
    VoteRecordPtr found;
    if (voteId && !voteId->empty())
        FindVoteInList(m_current, *voteId, &found);
    m_view->Dispatch(kVoteCastResult, 0, found ? reinterpret_cast<intptr_t>(&found) : 0);
    return 0;
}

int CVoteControl::OnCreateVoteResult(unsigned flag, intptr_t value)
{
    if (!m_view)
        return 0;
    if (flag != 0) {
        m_view->Dispatch(kVoteCreated, flag, value);
        return 0;
    }
    // A created vote takes the same path as one fetched from the server: listed, shown and stored.
    // The dialog is therefore posted the new vote before the creation result. A null record adds
    // nothing, yet the result is still reported.
    OnCurrentVoteDetail(0, value);
    m_view->Dispatch(kVoteCreated, 0, 0);
    return 0;
}
