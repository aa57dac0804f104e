// The protocol side of votes: asks the server for the ids of the current and
// expired votes, works out which the client does not know yet and which it
// holds but the server no longer lists, fetches details, casts ballots,
// creates and deletes votes. Every result leaves as a notice on the view's
// signal (kind, flag, value); it never touches a window or the store.
//
// Reply handlers only read the reply on the session's parse thread; the
// module's state changes and the notices happen on the UI thread through a
// queued call. The handlers belong to the module and go with it.
#pragma once

#include "common/sigslot.h"
#include "message/records.h"
#include "modules/ui_queue.h"
#include "platform/result_registry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Notice kinds.
enum VoteNoticeKind {
    kVoteListNotice = 1,   // flag 1; value 1 not registered, 2 bad reply type, 3 unreadable
    kVoteCreated = 2,      // flag 0: VoteRecord* (or 0); flag 1: std::wstring* error code
    kVoteCurrentDetail = 3, // flag 0: VoteRecord*; flag 1: value 1 not registered
    kVoteExpiredDetail = 4, // likewise
    kVoteExpiredRemoved = 5, // std::vector<std::wstring>*
    kVoteCurrentRemoved = 6, // likewise; also the vote just deleted
    kVoteCastResult = 7,   // flag 0: std::wstring* vote id; flag 1: 4 voted already, 5 other error
    kVoteTotalsChanged = 8, // controller to view only
};

// Pointers travel as intptr_t and are valid only while the notice is
// delivered; receivers copy what they keep.
using VoteSignal = sigslot::signal3<int, unsigned, intptr_t>;

// The channel between the module and its controller, and the controller's
// way back to the dialog. UI thread.
class IModuleView : public sigslot::has_slots {
public:
    VoteSignal m_signal;
    virtual int Dispatch(int kind, unsigned flag, intptr_t value) = 0;
};

// UI thread (made, used and destroyed there).
class CVoteModule {
public:
    explicit CVoteModule(IModuleView* view);
    ~CVoteModule();
    CVoteModule(const CVoteModule&) = delete;
    CVoteModule& operator=(const CVoteModule&) = delete;

    // Always 1.
    int RequestVoteList();
    // mode 0 current, 1 expired. 0 sent, 1 not sent.
    int RequestVoteDetail(const std::wstring& voteId, int mode);
    // Option positions counted from 0. 0 sent, 1 not sent.
    int CastVote(const std::wstring& voteId, const std::vector<int>& options);
    int CreateVote(const std::wstring& to, const VoteRecord* record);
    int DeleteVote(const std::wstring& voteId);

    // The ids the controller holds, written before each list request.
    void SetKnownIds(std::vector<std::wstring> current, std::vector<std::wstring> expired);

    // For tests and the controller.
    const std::vector<std::wstring>& CurrentIds() const { return m_currentIds; }
    const std::vector<std::wstring>& ExpiredIds() const { return m_expiredIds; }
    size_t OutstandingBallots() const { return m_ballots.size(); }
    size_t OutstandingCreations() const { return m_creations.size(); }

    // A reply as the parse thread read it.
    struct Reply;

private:
    // Registers the reply handler of request `id`: the parse thread reads the
    // reply, `onUiThread` handles it on the UI thread. 0 when registered.
    int registerReply(int id, int kind, std::function<void(Reply&)> onUiThread);
    void notice(int kind, unsigned flag, intptr_t value);
    void OnHandleVoteListResult(const Reply& reply);
    void OnHandleVoteElementResult(int kind, Reply& reply);
    // The cast reply's handler; its usual name begins with "__", which C++
    // keeps for the implementation.
    void GetToVoteResult(const Reply& reply);
    void OnCreateVoteResult(Reply& reply);
    void OnDeleteVoteResult(const Reply& reply);

    IModuleView* m_view;
    std::vector<std::wstring> m_currentIds;
    std::vector<std::wstring> m_expiredIds;
    std::vector<std::wstring> m_knownCurrent;
    std::vector<std::wstring> m_knownExpired;
    std::map<int, std::wstring> m_ballots; // cast and delete requests by packet id
    std::map<int, std::unique_ptr<VoteRecord>> m_creations;
    UiQueue m_queue;
    platform::ResultOwner m_handlers; // dropped first on destruction
};
