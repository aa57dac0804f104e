// The vote feature's controller and its view. The controller owns the
// module, the view and the local store, keeps the client's lists of current
// and expired votes, decides what each module notice changes and tells the
// view, which turns it into window messages for the vote dialog.
//
// Records reach the dialog as shared references: a posted message carries a
// heap std::shared_ptr<VoteRecord> (take it with TakeVoteRecord), so the
// record stays valid until the dialog drops it, even when the controller has
// removed it from its list meanwhile. The removal messages are sent, with a
// pointer to the vote id that is valid during the call.
#pragma once

#include "modules/vote_module.h"
#include "modules/vote_store.h"
#include "platform/winmsg.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Messages to the vote dialog.
constexpr uint32_t WM_VOTE_NEW_CURRENT = 4845;     // lParam: record holder
constexpr uint32_t WM_VOTE_NEW_EXPIRED = 4846;     // lParam: record holder
constexpr uint32_t WM_VOTE_CURRENT_REMOVED = 4847; // sent; lParam: const std::wstring* vote id
constexpr uint32_t WM_VOTE_EXPIRED_REMOVED = 4848; // sent; lParam: const std::wstring* vote id
constexpr uint32_t WM_VOTE_CAST_RESULT = 4851;     // wParam 0: lParam record holder or 0; wParam 1: lParam 4 or 5
constexpr uint32_t WM_VOTE_TOTALS_CHANGED = 4852;  // lParam: record holder
constexpr uint32_t WM_VOTE_CREATE_RESULT = 4853;   // wParam: 0 created, 1 failed

// The receiver of a posted vote record takes its reference back (null for 0).
VoteRecordPtr TakeVoteRecord(intptr_t lParam);

using VoteHandler = std::function<int(unsigned flag, intptr_t value)>;
using VoteHandlerTable = std::array<VoteHandler, 50>;

// UI thread.
class CVoteView : public IModuleView {
public:
    explicit CVoteView(platform::WindowHandle dialog);
    int Dispatch(int kind, unsigned flag, intptr_t value) override;
    platform::WindowHandle DialogWindow() const { return m_dialog; }

private:
    int PostCreateVoteResult(unsigned flag, intptr_t value);
    int PostNewCurrentVote(unsigned flag, intptr_t value);
    int PostNewExpiredVote(unsigned flag, intptr_t value);
    int SendExpiredVotesRemoved(unsigned flag, intptr_t value);
    int SendCurrentVotesRemoved(unsigned flag, intptr_t value);
    int PostCastVoteResult(unsigned flag, intptr_t value);
    int PostVoteTotalsChanged(unsigned flag, intptr_t value);
    int postRecord(uint32_t message, intptr_t value);
    int sendIds(uint32_t message, intptr_t value);

    platform::WindowHandle m_dialog;
    VoteHandlerTable m_handlers;
};

// UI thread: the vote dialog makes it when it initialises and keeps it.
class CVoteControl : public sigslot::has_slots {
public:
    // An empty store path means VoteDB.xml in the personal folder.
    explicit CVoteControl(platform::WindowHandle dialog, std::wstring storePath = {},
                          VoteStore::TimeSource now = {});
    ~CVoteControl() override;
    CVoteControl(const CVoteControl&) = delete;
    CVoteControl& operator=(const CVoteControl&) = delete;

    void OnModuleSignal(int kind, unsigned flag, intptr_t value);
    // Loads the stored votes the lists do not hold yet, shows those to the
    // dialog and asks the server for its list. Returns 1.
    int RefreshVotes();
    // With an id: its details as a current vote (the module's result); with
    // null: the details of every current vote, 0.
    int RequestVoteDetail(const std::wstring* voteId);

    // The dialog's pages cast, create and delete through the module.
    CVoteModule* Module() const { return m_module.get(); }
    const VoteList& CurrentVotes() const { return m_current; }
    const VoteList& ExpiredVotes() const { return m_expired; }
    const std::vector<std::wstring>& RemovedCurrentIds() const { return m_removedCurrent; }
    const std::vector<std::wstring>& RemovedExpiredIds() const { return m_removedExpired; }
    VoteStore* Store() const { return m_store.get(); }

private:
    int OnVoteListNotice(unsigned flag, intptr_t value);
    int OnCreateVoteResult(unsigned flag, intptr_t value);
    int OnCurrentVoteDetail(unsigned flag, intptr_t value);
    int OnExpiredVoteDetail(unsigned flag, intptr_t value);
    int OnExpiredVotesRemoved(unsigned flag, intptr_t value);
    int OnCurrentVotesRemoved(unsigned flag, intptr_t value);
    int votesRemoved(int kind, unsigned flag, intptr_t value);
    int OnCastVoteResult(unsigned flag, intptr_t value);
    bool storeReady();
    void ShowVotes(const VoteList& current, const VoteList& expired);
    void RequestVoteList();

    std::unique_ptr<CVoteView> m_view;
    std::unique_ptr<CVoteModule> m_module;
    std::unique_ptr<VoteStore> m_store;
    VoteHandlerTable m_handlers;
    VoteList m_current;
    VoteList m_expired;
    std::vector<std::wstring> m_removedCurrent;
    std::vector<std::wstring> m_removedExpired;
};
